/*
 * Fills a triangle or quad whose sides already carry division points with smaller triangles. The
 * quad builders for one, two or three divided sides cut the quad into triangles or a strip; for
 * triangles they assemble temporary side lists and pass them to the fan and ladder builders. The
 * grid builders work row by row, joining the previous row of vertices to the current one. Faces
 * are made first and the lines between them looked up afterwards for the group and the
 * hidden-diagonal flag, so marking must follow face creation. Failures are recorded globally, and
 * the builders test CrFailed between steps and return early.
 */
#include "engine/modeling/division/PatchFaceBuilders.h"

#include <utility>

#include "engine/base/CrError.h"
#include "engine/model/CrMFace.h"
#include "engine/modeling/division/CurvedPatches.h"

namespace {

constexpr const char* kSource = "CrMMeshObjMd";
// Report codes of the lines a builder must find inside the old face, and of side lists
// that do not fit the builder.
constexpr int kReportFanLine = 296;
constexpr int kReportLadderCounts = 345;
constexpr int kReportLadderDiagonal = 418;
constexpr int kReportLadderRung = 423;
constexpr int kReportGridCounts = 479;
constexpr int kReportGridRowLine = 644;
constexpr int kReportGridInnerLineA = 656;
constexpr int kReportGridInnerLineB = 662;
constexpr int kReportGridHiddenRow = 674;
constexpr int kReportStraightGridCounts = 698;
constexpr int kReportStraightGridPieces = 701;
constexpr int kReportQuadGridCounts = 835;
constexpr int kReportQuadGridPrevRow = 1097;
constexpr int kReportQuadGridRow = 1103;
constexpr int kReportQuadGridCell = 1113;
constexpr int kReportQuadGridColumn = 1123;
constexpr int kReportQuadGridHidden = 1138;
constexpr int kReportOneSideDiagonalA = 1268;
constexpr int kReportOneSideDiagonalB = 1332;
constexpr int kReportAdjacentDiagonal = 1417;
constexpr int kReportOppositeCounts = 1480;
constexpr int kReportOppositeDiagonal = 1493;
constexpr int kReportOppositeRung = 1499;
constexpr int kReportTwoSidesCount = 1530;
constexpr int kReportThreeSidesDiagonalA = 1647;
constexpr int kReportThreeSidesDiagonalB = 1679;
constexpr int kReportThreeSidesDiagonalC = 1714;
constexpr int kReportThreeSidesDiagonalD = 1746;
constexpr int kReportAlongNoDiagonal = 1789;
constexpr int kReportAlongCornerMissing = 1814;
constexpr int kReportAlongCounts = 1855;

struct UV {
  double u = 0.0;
  double v = 0.0;
};

// Reads the flat u, v pairs without a null test, so callers check uv first.
UV CornerUV(const double* uv, int32_t i) { return {uv[2 * i], uv[2 * i + 1]}; }
UV LerpUV(UV a, UV b, double t) { return {a.u + t * (b.u - a.u), a.v + t * (b.v - a.v)}; }

// Point j of m along the side from corner a to corner b.
UV SideUV(const double* uv, int32_t a, int32_t b, int32_t j, int32_t m) {
  // The cast keeps the division from being an integer one: step 1 of 4 gives t = 0.25, where 1 / 4
  // in integers would give 0. Steps 0 and m give the two corners' coordinates.
  return LerpUV(CornerUV(uv, a), CornerUV(uv, b), static_cast<double>(j) / m);
}

CrMVertex* At(CrSideLists sides, int32_t side, int32_t j) { return sides[side]->GetAt(j); }
int32_t CountOf(CrSideLists sides, int32_t side) { return sides[side]->Count(); }

// The face a, b, c with the material, its coordinates when given, appended to faces when
// given. Null with the failure recorded.
CrMFace* MakeFace(CrMMeshObj& mesh, CrMVertex* a, CrMVertex* b, CrMVertex* c, CrMShader* shader,
                  CrMPtrArray<CrMFace>* faces, const UV* coords) {
  // The vertex order a, b, c sets the face's running direction, and coords must come in the same
  // order. If a later step fails, the face has already been made in the mesh but null is returned,
  // so a null result does not mean that nothing was created.
  CrMFace* f = mesh.NewFaceFromVertices(a, b, c, shader);
  if (!f || CrFailed()) return nullptr;
  if (coords) {
    const double record[6] = {coords[0].u, coords[0].v, coords[1].u, coords[1].v, coords[2].u, coords[2].v};
    f->SetTexCoords(record);
    if (CrFailed()) return nullptr;
  }
  if (faces && !faces->AddOrFail(f)) return nullptr;
  return f;
}

// Callers use the result at once without a null test, so they rely on the internal error not
// coming back here. The line must already exist, which is why the faces on it are made first.
CrMLine* LineBetween(CrMVertex* a, CrMVertex* b, int report) {
  CrMLine* line = a->FindLineTo(b);
  if (!line) CrInternalErrorAt(kSource, report);
  return line;
}

// The line is backed up before the write so that the old group can be restored, and nothing is
// written when the backup fails. A null group is written like any other, so callers that must
// leave lines alone test the group themselves. Lines that already have the group cost nothing,
// which lets builders pass the same line twice.
void GiveGroup(CrMLine* line, CrMGroup* group) {
  if (line->group == group) return;
  line->BackUp();
  if (CrFailed()) return;
  line->group = group;
}

// Backs up before changing the flag, and returns early when the flag is already set, so a line
// shared by two grids can be marked from both.
void HideDiagonal(CrMLine* line) {
  if (line->flags & CrMLine::kQuadDiagonal) return;
  line->BackUp();
  if (CrFailed()) return;
  line->flags |= CrMLine::kQuadDiagonal;
}

// The planar mark the straight grids leave for the operations that run them.
void MarkVertex(CrMVertex* v, double mark) {
  // The exact comparison of doubles works because the marks are assigned as literal constants,
  // never computed.
  if (v->Work().planarU == mark) return;
  v->Backup();
  if (CrFailed()) return;
  v->EditWork().planarU = mark;
}

// A face counts as lying on the mirror plane only when all its corners do; one corner off the
// plane leaves the new inner points free.
bool CornersOnMirrorPlane(CrSideLists sides, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (!(At(sides, i, 0)->flags & CrMVertex::kOnMirrorPlane)) return false;
  return true;
}

// A new inner vertex at p with the group, held on the mirror plane when asked. Null with
// the failure recorded.
CrMVertex* InnerVertex(CrMMeshObj& mesh, const CrVec3& p, CrMGroup* group, bool mirror) {
  // The vertex is new, so its fields are written without a backup, unlike those of existing
  // vertices.
  CrMVertex* v = mesh.NewVertexAt(p);
  if (!v || CrFailed()) return nullptr;
  v->group = group;
  if (mirror) {
    v->flags |= CrMVertex::kOnMirrorPlane;
    // The mirror plane is x = 0. Setting the coordinate exactly removes any small offset from the
    // patch or frame arithmetic.
    v->position.x = 0.0;
  }
  return v;
}

// A side list of the two vertices a and b.
bool PairList(CrMPtrArray<CrMVertex>* list, CrMVertex* a, CrMVertex* b) {
  // The builders refill the same few lists for their second triangle, so the old pair has to go
  // first. A list may be refilled only after the builder that was given it has returned, since
  // side arrays hold pointers to it.
  list->Empty();
  return list->AddOrFail(a) && list->AddOrFail(b);
}

// The coordinates of three corners of a quad, or null when the quad has none.
const double* TriangleUV(const double* uv, int32_t a, int32_t b, int32_t c, double out[6]) {
  // The result points into the caller's buffer, so it holds only until that buffer is filled for
  // the next triangle. The corner order must match the order of the side lists passed with it.
  if (!uv) return nullptr;
  const int32_t corners[3] = {a, b, c};
  for (int32_t i = 0; i < 3; ++i) {
    out[2 * i] = uv[2 * corners[i]];
    out[2 * i + 1] = uv[2 * corners[i] + 1];
  }
  return out;
}

// The diagonal between the quad's corners a and b takes the group and, when asked, the
// hidden-diagonal flag.
void MarkSplitDiagonal(CrSideLists sides, int32_t a, int32_t b, CrMGroup* group, bool hide, int report) {
  // The diagonal is an outer side of both triangles it separates, so the fan and ladder builders
  // leave it unmarked and the quad builder does it here. It can be found only once a triangle
  // beside it has been made.
  CrMLine* diagonal = LineBetween(At(sides, a, 0), At(sides, b, 0), report);
  GiveGroup(diagonal, group);
  if (hide && !CrFailed()) HideDiagonal(diagonal);
}

void RemoveQuad(CrMFace* face, CrMFace* partner) {
  // The builders go on reading corners and division points from the side lists after this call, so
  // the removal must leave those vertices in place. A failure in the second removal is left for
  // the caller's own check.
  face->Remove(CrLoneLine::kRemoveKeepEnds);
  if (CrFailed()) return;
  if (partner) partner->Remove(CrLoneLine::kRemoveKeepEnds);
}

// With equal set, finds the first side with that count; otherwise the first side with a different
// one. For counts 2, 2, 5, 2 and count 2, equal gives side 0 and not equal gives side 2. Returns
// -1 when no side fits.
int32_t FirstSideWithCount(CrSideLists sides, int32_t count, int32_t sideCount, bool equal) {
  for (int32_t i = 0; i < sideCount; ++i)
    if ((CountOf(sides, i) == count) == equal) return i;
  return -1;
}

}  // namespace

// The unit vectors run a to x and x to b, so their dot products with the side a to b are the
// cosines at a and at b. For a = (0,0), b = (1,0), x = (0,1) this gives 0 + 0.707. An obtuse base
// angle has a negative cosine and pulls the score down: x = (-1,1) gives -0.707 + 0.894 = 0.187.
double BaseAngleScore(const CrVec3& a, const CrVec3& b, const CrVec3& x) {
  const CrVec3 toX = CrVecUnit(CrVecSub(x, a));
  const CrVec3 fromX = CrVecUnit(CrVecSub(b, x));
  const CrVec3 side = CrVecUnit(CrVecSub(b, a));
  return CrVecDot(CrVecAdd(toX, fromX), side);
}

// Only the first divided side is used; division points on the other two sides would be passed
// over. The quad builders also call this with three undivided sides, where k stays 0, m is 1 and
// the loop makes a single face.
void DivideTriangleOneSide(CrMMeshObj& mesh, const double* uv, CrSideLists sides, CrMShader* shader, CrMGroup* group,
                           CrMPtrArray<CrMFace>* faces) {
  int32_t k = 0;
  for (int32_t i = 0; i < 3; ++i)
    if (CountOf(sides, i) > 2) {
      k = i;
      break;
    }
  const int32_t k1 = (k + 1) % 3, k2 = (k + 2) % 3;
  CrMVertex* o = At(sides, k2, 0);
  const int32_t m = CountOf(sides, k) - 1;
  for (int32_t j = 0; j < m; ++j) {
    CrMVertex* p = At(sides, k, j);
    CrMVertex* q = At(sides, k, j + 1);
    UV coords[3];
    if (uv) coords[0] = CornerUV(uv, k2), coords[1] = SideUV(uv, k, k1, j, m), coords[2] = SideUV(uv, k, k1, j + 1, m);
    if (!MakeFace(mesh, o, p, q, shader, faces, uv ? coords : nullptr)) return;
    // The last q is corner k + 1, so its line to o is the triangle's own side and keeps its group.
    // With m = 3 the lines made at j = 0 and j = 1 are inner ones.
    if (j <= m - 2) {
      GiveGroup(LineBetween(o, q, kReportFanLine), group);
      if (CrFailed()) return;
    }
  }
}

// Side k is the undivided one, and the apex is the corner facing it. With three undivided sides k
// is 0 and m is 1, so only the apex triangle is made.
void DivideTriangleTwoSides(CrMMeshObj& mesh, const double* uv, CrSideLists sides, CrMShader* shader, CrMGroup* group,
                            CrMPtrArray<CrMFace>* faces) {
  const int32_t k = FirstSideWithCount(sides, 2, 3, true);
  if (k < 0) CrInternalErrorAt(kSource, kReportLadderCounts);
  const int32_t k1 = (k + 1) % 3, k2 = (k + 2) % 3;
  const int32_t n = CountOf(sides, k1);
  if (CountOf(sides, k2) != n) CrInternalErrorAt(kSource, kReportLadderCounts);
  const int32_t m = n - 1;
  // Points numbered from the apex (corner k + 2) down both divided sides.
  auto a = [&](int32_t i) { return At(sides, k1, m - i); };
  // Side k + 1 runs towards the apex and side k + 2 away from it, so only the first is read
  // backwards. Then a(i) and b(i) lie the same number of steps from the apex, and a(m), b(m) are
  // the ends of the undivided side.
  auto b = [&](int32_t i) { return At(sides, k2, i); };
  auto aUV = [&](int32_t i) { return uv ? LerpUV(CornerUV(uv, k2), CornerUV(uv, k1), double(i) / m) : UV{}; };
  auto bUV = [&](int32_t i) { return uv ? LerpUV(CornerUV(uv, k2), CornerUV(uv, k), double(i) / m) : UV{}; };
  CrMVertex* apex = At(sides, k2, 0);
  UV coords[3] = {aUV(1), uv ? CornerUV(uv, k2) : UV{}, bUV(1)};
  if (!MakeFace(mesh, a(1), apex, b(1), shader, faces, uv ? coords : nullptr)) return;
  // Step i fills the quad between rung i and rung i + 1 with two faces that share the line b(i) to
  // a(i + 1). For m = 3 the steps 1 and 2 add four faces to the apex triangle, five in all.
  for (int32_t i = 1; i < m; ++i) {
    const UV first[3] = {aUV(i), bUV(i), aUV(i + 1)};
    if (!MakeFace(mesh, a(i), b(i), a(i + 1), shader, faces, uv ? first : nullptr)) return;
    const UV second[3] = {bUV(i), bUV(i + 1), aUV(i + 1)};
    if (!MakeFace(mesh, b(i), b(i + 1), a(i + 1), shader, faces, uv ? second : nullptr)) return;
    CrMLine* diagonal = LineBetween(b(i), a(i + 1), kReportLadderDiagonal);
    HideDiagonal(diagonal);
    if (!CrFailed()) GiveGroup(diagonal, group);
    // Rung i already exists from the apex triangle or the step before. The rung at m is the
    // undivided side, which the loop never reaches, so it keeps its group.
    if (!CrFailed()) GiveGroup(LineBetween(a(i), b(i), kReportLadderRung), group);
    if (CrFailed()) return;
  }
}

// Row 0 is corner 0 and row m is side 1; row r holds r + 1 vertices, from side 0 across to side 2.
// The patch has to be set up so that its weights refer to the same corner order as the side lists,
// because the border points come from the lists and the inner ones from the patch.
void DivideTriangleGridCurved(CrMMeshObj& mesh, const double* uv, const CrMBezierPatch& patch, CrSideLists sides,
                              CrMShader* shader, CrMGroup* group, bool hideRows, CrMPtrArray<CrMFace>* faces) {
  const int32_t n = CountOf(sides, 0);
  if (CountOf(sides, 1) != n || CountOf(sides, 2) != n) CrInternalErrorAt(kSource, kReportGridCounts);
  const int32_t m = n - 1;
  const bool mirror = CornersOnMirrorPlane(sides, 3);
  auto pointUV = [&](int32_t row, int32_t j) {
    // Weights of the three corners, which add up to 1. For m = 4, row 2, j = 1 they are 0.5 for
    // corner 0, 0.25 for corner 1 and 0.25 for corner 2.
    const double w0 = 1.0 - double(row) / m, w2 = double(j) / m, w1 = 1.0 - w0 - w2;
    UV t0 = CornerUV(uv, 0), t1 = CornerUV(uv, 1), t2 = CornerUV(uv, 2);
    return UV{w0 * t0.u + w1 * t1.u + w2 * t2.u, w0 * t0.v + w1 * t1.v + w2 * t2.v};
  };
  CrMPtrArray<CrMVertex> prev, cur;
  if (!prev.AddOrFail(At(sides, 0, 0))) return;
  for (int32_t r = 1; r <= m; ++r) {
    cur.Empty();
    if (r < m) {
      if (!cur.AddOrFail(At(sides, 0, r))) return;
      for (int32_t k = 1; k < r; ++k) {
        CrVec3 p;
        // The two arguments are the weights pointUV gives corners 1 and 2 for the same point. For
        // m = 3 the one inner point, r = 2 and k = 1, gets 1/3 and 1/3.
        patch.PointNearEdge(&p, double(r - k) / m, double(k) / m);
        CrMVertex* v = InnerVertex(mesh, p, group, mirror);
        if (!v || !cur.AddOrFail(v)) return;
      }
      // Side 2 runs from corner 2 back to corner 0, so the point r steps from corner 0 has index m
      // - r.
      if (!cur.AddOrFail(At(sides, 2, m - r))) return;
    } else {
      for (int32_t j = 0; j < n; ++j)
        if (!cur.AddOrFail(At(sides, 1, j))) return;
    }
    // Row r gives r faces with their base on the current row and r - 1 with their base on the
    // previous one. For m = 3 that is 1 + 3 + 5 = 9.
    for (int32_t k = 0; k < r; ++k) {
      if (k > 0) {
        const UV c[3] = {uv ? pointUV(r - 1, k - 1) : UV{}, uv ? pointUV(r, k) : UV{}, uv ? pointUV(r - 1, k) : UV{}};
        if (!MakeFace(mesh, prev[k - 1], cur[k], prev[k], shader, faces, uv ? c : nullptr)) return;
      }
      const UV c[3] = {uv ? pointUV(r - 1, k) : UV{}, uv ? pointUV(r, k) : UV{}, uv ? pointUV(r, k + 1) : UV{}};
      if (!MakeFace(mesh, prev[k], cur[k], cur[k + 1], shader, faces, uv ? c : nullptr)) return;
    }
    if (group) {
      // The last row is side 1 itself and counts as an inner line only with hideRows.
      // DivideQuadAlongDiagonal passes the quad's diagonal as side 1, which lies inside the quad.
      if (hideRows || r < m)
        for (int32_t j = 0; j < r && !CrFailed(); ++j)
          GiveGroup(LineBetween(cur[j], cur[j + 1], kReportGridRowLine), group);
      // The bounds leave out prev[0] to cur[0] on side 0 and prev[r - 1] to cur[r] on side 2, so
      // the triangle's own sides keep their group. Row 1 has no slanted inner line, and the loop
      // does not run.
      for (int32_t j = 0; j + 2 <= r && !CrFailed(); ++j) {
        GiveGroup(LineBetween(prev[j], cur[j + 1], kReportGridInnerLineA), group);
        if (!CrFailed()) GiveGroup(LineBetween(prev[j + 1], cur[j + 1], kReportGridInnerLineB), group);
      }
    }
    if (hideRows)
      for (int32_t j = 0; j < r && !CrFailed(); ++j)
        HideDiagonal(LineBetween(cur[j], cur[j + 1], kReportGridHiddenRow));
    if (CrFailed()) return;
    // The current row becomes the previous one without copying; the older row now in cur is
    // emptied at the top of the loop.
    std::swap(prev, cur);
  }
}

void DivideTriangleGrid(CrMMeshObj& mesh, const CrPatchDivision& division, CrSideLists sides, CrMShader* shader,
                        CrMPtrArray<CrMFace>* faces) {
  const int32_t n = CountOf(sides, 0);
  if (CountOf(sides, 1) != n || CountOf(sides, 2) != n) CrInternalErrorAt(kSource, kReportStraightGridCounts);
  if (n != 4) CrInternalErrorAt(kSource, kReportStraightGridPieces);
  CrVec3 centre = {0, 0, 0};
  for (int32_t i = 0; i < 3; ++i) centre = CrVecAdd(centre, At(sides, i, 0)->position);
  centre = CrVecScale(centre, 0.3333333333333333);
  CrMVertex* inner[3];
  for (int32_t i = 0; i < 3; ++i) {
    CrVec3 p;
    // With three pieces per side, point 1 of side i and point 2 of the side before it are the two
    // neighbours of corner i, so each inner point is set from its own corner, those neighbours and
    // the shared centre.
    CornerFrame(&p, At(sides, i, 1)->position, At(sides, (i + 2) % 3, 2)->position, At(sides, i, 0)->position, centre);
    inner[i] = mesh.NewVertexAt(p);
    if (!inner[i] || CrFailed()) return;
  }
  for (int32_t i = 0; i < 3 && !CrFailed(); ++i) {
    MarkVertex(inner[i], 5.0);
    CrMVertex* corner = At(sides, i, 0);
    MarkVertex(corner, 1.0);
    bool named = false;
    // The two neighbours of a corner are marked only when RingContains accepts at least one vertex
    // of cornerMarks; without that list no side point is marked.
    if (division.cornerMarks)
      for (CrMVertex* v : *division.cornerMarks) named = named || corner->RingContains(v);
    if (named) {
      MarkVertex(At(sides, i, 1), 4.0);
      MarkVertex(At(sides, (i + 2) % 3, 2), 4.0);
    }
  }
  if (CrFailed()) return;
  for (int32_t i = 0; i < 3; ++i) {
    CrMVertex* s0 = At(sides, i, 0);
    CrMVertex* s1 = At(sides, i, 1);
    CrMVertex* s2 = At(sides, i, 2);
    CrMVertex* p = At(sides, (i + 2) % 3, 2);
    CrMVertex* in = inner[i];
    CrMVertex* next = inner[(i + 1) % 3];
    // The first two faces form the corner quad s0, s1, in, p, split by the line s0 to in. The
    // other two form the side quad s1, s2, next, in, split by s2 to in. Three rounds give 12
    // faces, and the centre triangle is the thirteenth.
    if (!MakeFace(mesh, s0, in, p, shader, faces, nullptr) || !MakeFace(mesh, s0, s1, in, shader, faces, nullptr) ||
        !MakeFace(mesh, s1, s2, in, shader, faces, nullptr) || !MakeFace(mesh, s2, next, in, shader, faces, nullptr))
      return;
    // These are the two splitting lines of this round's quads. A line that is not found is passed
    // over here without a report.
    for (CrMVertex* end : {s0, s2})
      if (CrMLine* line = in->FindLineTo(end)) {
        HideDiagonal(line);
        if (CrFailed()) return;
      }
  }
  MakeFace(mesh, inner[0], inner[1], inner[2], shader, faces, nullptr);
}

void DivideQuadGrid(CrMMeshObj& mesh, const CrPatchDivision& division, const double* uv, const CrMBezierPatch& patch,
                    CrSideLists sides, CrMShader* shader, CrMGroup* group, CrMPtrArray<CrMFace>* faces) {
  const int32_t n = CountOf(sides, 0);
  for (int32_t i = 1; i < 4; ++i)
    if (CountOf(sides, i) != n) CrInternalErrorAt(kSource, kReportQuadGridCounts);
  const int32_t m = n - 1;
  const bool mirror = CornersOnMirrorPlane(sides, 4);
  // The sign of the spacing chooses the method: below 0 the inner points come from the patch, at 0
  // from corner frames without marks, and above 0 from corner frames with marks.
  const bool marks = division.spacing > 0.0;
  // The centre the corner frames aim at; a spacing of exactly 0 uses it too, without
  // the marks.
  CrVec3 centre = {0, 0, 0};
  for (int32_t i = 0; i < 4; ++i) centre = CrVecAdd(centre, At(sides, i, 0)->position);
  centre = CrVecScale(centre, 0.25);
  if (marks) {
    for (int32_t i = 0; i < 4 && !CrFailed(); ++i) {
      CrMVertex* corner = At(sides, i, 0);
      MarkVertex(corner, 1.0);
      bool named = false;
      if (division.cornerMarks)
        for (CrMVertex* v : *division.cornerMarks) named = named || corner->RingContains(v);
      if (named && !CrFailed()) {
        MarkVertex(At(sides, i, 1), 4.0);
        MarkVertex(At(sides, (i + 3) % 4, 2), 4.0);
      }
    }
    if (CrFailed()) return;
  }
  // Blends the corner coordinates bilinearly: a runs from corner 0 to corner 1 and b from corner 0
  // to corner 3. So a = 1, b = 1 gives corner 2, and a = 1/3, b = 0 gives two parts corner 0 and
  // one part corner 1. It reads uv, so it is called only when uv is given.
  auto pointUV = [&](double a, double b) {
    const UV t0 = CornerUV(uv, 0), t1 = CornerUV(uv, 1), t2 = CornerUV(uv, 2), t3 = CornerUV(uv, 3);
    return UV{(1 - a) * ((1 - b) * t0.u + b * t3.u) + a * ((1 - b) * t1.u + b * t2.u),
              (1 - a) * ((1 - b) * t0.v + b * t3.v) + a * ((1 - b) * t1.v + b * t2.v)};
  };
  CrMPtrArray<CrMVertex> prev, cur;
  // Side 3 runs from corner 3 to corner 0, so it is read backwards to make row 0 start at corner 0
  // like the rows after it.
  for (int32_t j = m; j >= 0; --j)
    if (!prev.AddOrFail(At(sides, 3, j))) return;
  for (int32_t r = 1; r <= m; ++r) {
    cur.Empty();
    const double a = double(r) / m;
    if (r < m) {
      if (!cur.AddOrFail(At(sides, 0, r))) return;
      for (int32_t c = 1; c < m; ++c) {
        const double b = double(c) / m;
        CrVec3 p;
        if (division.spacing < 0.0) {
          patch.Evaluate(&p, a, b);
        } else {
          // Picks the corner of the quarter the point lies in. With three pieces per side, a = 1/3
          // and b = 2/3 pick corner 3.
          const int32_t q = a < 0.5 && b < 0.5 ? 0 : a > 0.5 && b < 0.5 ? 1 : a < 0.5 && b > 0.5 ? 3 : 2;
          CornerFrame(&p, At(sides, q, 1)->position, At(sides, (q + 3) % 4, 2)->position, At(sides, q, 0)->position,
                      centre);
        }
        CrMVertex* v = InnerVertex(mesh, p, group, mirror);
        if (!v || !cur.AddOrFail(v)) return;
        // The vertex was made in this loop, so the mark is written directly instead of through
        // MarkVertex and its backup.
        if (marks) v->EditWork().planarU = 5.0;
      }
      if (!cur.AddOrFail(At(sides, 2, m - r))) return;
    } else {
      for (int32_t j = 0; j < n; ++j)
        if (!cur.AddOrFail(At(sides, 1, j))) return;
    }
    const double aPrev = double(r - 1) / m;
    for (int32_t c = 1; c <= m; ++c) {
      const double b0 = double(c - 1) / m, b1 = double(c) / m;
      const UV first[3] = {uv ? pointUV(aPrev, b0) : UV{}, uv ? pointUV(a, b0) : UV{}, uv ? pointUV(aPrev, b1) : UV{}};
      if (!MakeFace(mesh, prev[c - 1], cur[c - 1], prev[c], shader, faces, uv ? first : nullptr)) return;
      const UV second[3] = {uv ? pointUV(aPrev, b1) : UV{}, uv ? pointUV(a, b0) : UV{}, uv ? pointUV(a, b1) : UV{}};
      if (!MakeFace(mesh, prev[c], cur[c - 1], cur[c], shader, faces, uv ? second : nullptr)) return;
    }
    if (group) {
      // Columns run from 0 to m, and rows include the first and last, so the quad's own sides take
      // the group too, unlike in the triangle grid. A row line shared by two rounds is met twice,
      // and GiveGroup returns early the second time.
      for (int32_t c = 1; c <= m && !CrFailed(); ++c) {
        GiveGroup(LineBetween(prev[c], prev[c - 1], kReportQuadGridPrevRow), group);
        if (!CrFailed()) GiveGroup(LineBetween(cur[c], cur[c - 1], kReportQuadGridRow), group);
        if (!CrFailed()) GiveGroup(LineBetween(prev[c], cur[c - 1], kReportQuadGridCell), group);
      }
      for (int32_t c = 0; c <= m && !CrFailed(); ++c)
        GiveGroup(LineBetween(prev[c], cur[c], kReportQuadGridColumn), group);
    }
    // Both faces of a cell share the line prev[c] to cur[c - 1]. It is hidden whether or not there
    // is a group.
    for (int32_t c = 1; c <= m && !CrFailed(); ++c)
      HideDiagonal(LineBetween(prev[c], cur[c - 1], kReportQuadGridHidden));
    if (CrFailed()) return;
    std::swap(prev, cur);
  }
}

// Two triangles are built over the chosen diagonal: one holds the divided side and becomes a fan,
// the other has three undivided sides and becomes one face.
void DivideQuadOneSide(CrMMeshObj& mesh, const double* uv, CrMFace* face, CrMFace* partner, CrSideLists sides,
                       CrMShader* shader, CrMGroup* group, CrMPtrArray<CrMFace>* faces) {
  RemoveQuad(face, partner);
  if (CrFailed()) return;
  const int32_t k = FirstSideWithCount(sides, 2, 4, false);
  if (k < 0) CrInternalErrorAt(kSource, kReportOneSideDiagonalA);
  const int32_t k1 = (k + 1) % 4, k2 = (k + 2) % 4, k3 = (k + 3) % 4;
  auto corner = [&](int32_t i) { return At(sides, i, 0); };
  const double score3 = BaseAngleScore(corner(k)->position, corner(k1)->position, corner(k3)->position);
  const double score2 = BaseAngleScore(corner(k)->position, corner(k1)->position, corner(k2)->position);
  CrMPtrArray<CrMVertex> x, y, z;
  double sub[6];
  // Compares the triangles that corners k + 3 and k + 2 form over the divided side. On a square
  // both score about 0.707, and a tie takes the else branch, which cuts from corner k to corner k
  // + 2.
  if (score3 > score2) {
    if (!PairList(&y, corner(k1), corner(k3)) || !PairList(&z, corner(k3), corner(k))) return;
    CrMPtrArray<CrMVertex>* fan[3] = {sides[k], &y, &z};
    DivideTriangleOneSide(mesh, TriangleUV(uv, k, k1, k3, sub), fan, shader, group, faces);
    if (CrFailed()) return;
    if (!PairList(&x, corner(k1), corner(k2)) || !PairList(&y, corner(k2), corner(k3)) ||
        !PairList(&z, corner(k3), corner(k1)))
      return;
    CrMPtrArray<CrMVertex>* rest[3] = {&x, &y, &z};
    DivideTriangleOneSide(mesh, TriangleUV(uv, k1, k2, k3, sub), rest, shader, group, faces);
    if (CrFailed()) return;
    MarkSplitDiagonal(sides, k1, k3, group, true, kReportOneSideDiagonalA);
  } else {
    if (!PairList(&y, corner(k1), corner(k2)) || !PairList(&z, corner(k2), corner(k))) return;
    CrMPtrArray<CrMVertex>* fan[3] = {sides[k], &y, &z};
    DivideTriangleOneSide(mesh, TriangleUV(uv, k, k1, k2, sub), fan, shader, group, faces);
    if (CrFailed()) return;
    if (!PairList(&x, corner(k), corner(k2)) || !PairList(&y, corner(k2), corner(k3)) ||
        !PairList(&z, corner(k3), corner(k)))
      return;
    CrMPtrArray<CrMVertex>* rest[3] = {&x, &y, &z};
    DivideTriangleOneSide(mesh, TriangleUV(uv, k, k2, k3, sub), rest, shader, group, faces);
    if (CrFailed()) return;
    MarkSplitDiagonal(sides, k, k2, group, true, kReportOneSideDiagonalB);
  }
}

// The ladder triangle has its undivided side on the diagonal, so its apex is corner s + 1. The old
// faces must already be gone, as DivideQuadTwoSides sees to.
void DivideQuadTwoAdjacentSides(CrMMeshObj& mesh, const double* uv, CrSideLists sides, CrMShader* shader,
                                CrMGroup* group, int32_t s, CrMPtrArray<CrMFace>* faces) {
  const int32_t s1 = (s + 1) % 4, s2 = (s + 2) % 4, s3 = (s + 3) % 4;
  auto corner = [&](int32_t i) { return At(sides, i, 0); };
  CrMPtrArray<CrMVertex> x, y, z;
  double sub[6];
  if (!PairList(&z, corner(s2), corner(s))) return;
  CrMPtrArray<CrMVertex>* ladder[3] = {sides[s], sides[s1], &z};
  DivideTriangleTwoSides(mesh, TriangleUV(uv, s, s1, s2, sub), ladder, shader, group, faces);
  if (CrFailed()) return;
  if (!PairList(&x, corner(s2), corner(s3)) || !PairList(&y, corner(s3), corner(s)) ||
      !PairList(&z, corner(s), corner(s2)))
    return;
  CrMPtrArray<CrMVertex>* rest[3] = {&x, &y, &z};
  DivideTriangleOneSide(mesh, TriangleUV(uv, s2, s3, s, sub), rest, shader, group, faces);
  if (CrFailed()) return;
  // The diagonal stays visible because it is the ladder's last rung, the edge of a quad already
  // paired over its own hidden diagonal. The face beyond it remains a triangle.
  MarkSplitDiagonal(sides, s2, s, group, false, kReportAdjacentDiagonal);
}

void DivideQuadTwoOppositeSides(CrMMeshObj& mesh, const double* uv, CrSideLists sides, CrMShader* shader,
                                CrMGroup* group, int32_t d, CrMPtrArray<CrMFace>* faces) {
  const int32_t d1 = (d + 1) % 4, d2 = (d + 2) % 4, d3 = (d + 3) % 4;
  const int32_t m = CountOf(sides, d) - 1;
  if (CountOf(sides, d2) != m + 1) CrInternalErrorAt(kSource, kReportOppositeCounts);
  auto s = [&](int32_t j) { return At(sides, d, j); };
  // Side d + 2 runs the opposite way round the quad, so it is read backwards to put r(j) opposite
  // s(j): r(0) is corner d + 3 and r(m) is corner d + 2.
  auto r = [&](int32_t j) { return At(sides, d2, m - j); };
  auto sUV = [&](int32_t j) { return uv ? SideUV(uv, d, d1, j, m) : UV{}; };
  auto rUV = [&](int32_t j) { return uv ? SideUV(uv, d3, d2, j, m) : UV{}; };
  for (int32_t j = 1; j <= m; ++j) {
    const UV first[3] = {sUV(j - 1), sUV(j), rUV(j - 1)};
    if (!MakeFace(mesh, s(j - 1), s(j), r(j - 1), shader, faces, uv ? first : nullptr)) return;
    const UV second[3] = {sUV(j), rUV(j), rUV(j - 1)};
    if (!MakeFace(mesh, s(j), r(j), r(j - 1), shader, faces, uv ? second : nullptr)) return;
    CrMLine* diagonal = LineBetween(r(j - 1), s(j), kReportOppositeDiagonal);
    HideDiagonal(diagonal);
    if (!CrFailed()) GiveGroup(diagonal, group);
    // The rung at j = 1 would be side d + 3, and the one at m, side d + 1, is never reached, so
    // both outer sides keep their group. For m = 4 the rungs 1 to 3 take it.
    if (j >= 2 && !CrFailed()) GiveGroup(LineBetween(s(j - 1), r(j - 1), kReportOppositeRung), group);
    if (CrFailed()) return;
  }
}

void DivideQuadTwoSides(CrMMeshObj& mesh, const double* uv, CrMFace* face, CrMFace* partner, CrSideLists sides,
                        CrMShader* shader, CrMGroup* group, CrMPtrArray<CrMFace>* faces) {
  RemoveQuad(face, partner);
  if (CrFailed()) return;
  int32_t divided[4];
  int32_t count = 0;
  for (int32_t i = 0; i < 4; ++i)
    if (CountOf(sides, i) > 2) divided[count++] = i;
  if (count != 2) CrInternalErrorAt(kSource, kReportTwoSidesCount);
  if (divided[1] == divided[0] + 2) {
    DivideQuadTwoOppositeSides(mesh, uv, sides, shader, group, divided[0], faces);
  } else {
    // The indices were collected in ascending order, so 0 and 3 is the one adjacent pair that
    // wraps round; there side 3 comes first and side 0 follows it.
    const int32_t s = divided[1] == divided[0] + 1 ? divided[0] : 3;
    DivideQuadTwoAdjacentSides(mesh, uv, sides, shader, group, s, faces);
  }
}

void DivideQuadThreeSides(CrMMeshObj& mesh, const double* uv, CrMFace* face, CrMFace* partner, CrSideLists sides,
                          CrMShader* shader, CrMGroup* group, CrMPtrArray<CrMFace>* faces) {
  RemoveQuad(face, partner);
  if (CrFailed()) return;
  // Here k is the undivided side, and the scores below judge the two possible triangles standing
  // on it.
  const int32_t k = FirstSideWithCount(sides, 2, 4, true);
  if (k < 0) CrInternalErrorAt(kSource, kReportThreeSidesDiagonalA);
  const int32_t k1 = (k + 1) % 4, k2 = (k + 2) % 4, k3 = (k + 3) % 4;
  auto corner = [&](int32_t i) { return At(sides, i, 0); };
  const double score3 = BaseAngleScore(corner(k)->position, corner(k1)->position, corner(k3)->position);
  const double score2 = BaseAngleScore(corner(k)->position, corner(k1)->position, corner(k2)->position);
  CrMPtrArray<CrMVertex> x, y;
  double sub[6];
  if (score3 > score2) {
    if (!PairList(&x, corner(k), corner(k1)) || !PairList(&y, corner(k1), corner(k3))) return;
    // The only divided side of this triangle is side k + 3, so the fan spreads from corner k + 1.
    // The ladder then takes sides k + 1 and k + 2 with its apex at corner k + 2.
    CrMPtrArray<CrMVertex>* fan[3] = {&x, &y, sides[k3]};
    DivideTriangleOneSide(mesh, TriangleUV(uv, k, k1, k3, sub), fan, shader, group, faces);
    if (CrFailed()) return;
    MarkSplitDiagonal(sides, k1, k3, group, false, kReportThreeSidesDiagonalA);
    if (CrFailed() || !PairList(&x, corner(k3), corner(k1))) return;
    CrMPtrArray<CrMVertex>* ladder[3] = {sides[k1], sides[k2], &x};
    DivideTriangleTwoSides(mesh, TriangleUV(uv, k1, k2, k3, sub), ladder, shader, group, faces);
    if (CrFailed()) return;
    MarkSplitDiagonal(sides, k1, k3, group, false, kReportThreeSidesDiagonalB);
  } else {
    if (!PairList(&x, corner(k), corner(k1)) || !PairList(&y, corner(k2), corner(k))) return;
    // In this split the divided side is k + 1 and the fan spreads from corner k; the ladder's apex
    // is corner k + 3.
    CrMPtrArray<CrMVertex>* fan[3] = {&x, sides[k1], &y};
    DivideTriangleOneSide(mesh, TriangleUV(uv, k, k1, k2, sub), fan, shader, group, faces);
    if (CrFailed()) return;
    MarkSplitDiagonal(sides, k, k2, group, false, kReportThreeSidesDiagonalC);
    if (CrFailed() || !PairList(&x, corner(k), corner(k2))) return;
    CrMPtrArray<CrMVertex>* ladder[3] = {&x, sides[k2], sides[k3]};
    DivideTriangleTwoSides(mesh, TriangleUV(uv, k, k2, k3, sub), ladder, shader, group, faces);
    if (CrFailed()) return;
    MarkSplitDiagonal(sides, k, k2, group, false, kReportThreeSidesDiagonalD);
  }
}

// The patches and the diagonal's direction are read from the old faces, so all of that comes
// before RemoveQuad. Both face and partner are needed, since each supplies the patch of one half.
void DivideQuadAlongDiagonal(CrMMeshObj& mesh, const double* uv, CrMFace* face, CrMFace* partner, CrSideLists sides,
                             CrMShader* shader, CrMGroup* group, CrMPtrArray<CrMFace>* faces) {
  auto corner = [&](int32_t i) { return At(sides, i, 0); };
  const bool mirror = CornersOnMirrorPlane(sides, 4);
  CrMLine* diagonal = corner(0)->FindLineTo(corner(2));
  if (!diagonal) CrInternalErrorAt(kSource, kReportAlongNoDiagonal);
  CrMBezierPatch beside, first, second;
  LinePatch(mesh, corner(0), corner(2), &beside);
  if (CrErrorSet()) return;
  // The triangle holding corner 1 fills from corner 1, the one holding corner 3 from
  // corner 3: each patch's grid starts at the corner after the diagonal's end.
  CrMFace* withCorner1 = face;
  CrMFace* withCorner3 = partner;
  CrMVertex* c[3];
  face->GetVertices(c);
  if (c[0] != corner(1) && c[1] != corner(1) && c[2] != corner(1)) std::swap(withCorner1, withCorner3);
  struct Half {
    CrMFace* face;
    CrMVertex* start;
    CrMBezierPatch* patch;
  };
  for (const Half& half : {Half{withCorner1, corner(0), &first}, Half{withCorner3, corner(2), &second}}) {
    TrianglePatch(mesh, half.face, half.patch);
    if (CrErrorSet()) return;
    half.face->GetVertices(c);
    int32_t i = 0;
    while (i < 3 && c[i] != half.start) ++i;
    if (i == 3) CrInternalErrorAt(kSource, kReportAlongCornerMissing);
    // The corner after the start is the one facing the diagonal: corner 1 in one half, corner 3 in
    // the other. If the vertices come as corner 2, corner 0, corner 1, the start corner 0 is at
    // index 1 and the call gets 2.
    half.patch->SetEdge((i + 1) % 3, true);
  }
  // Read now, while the diagonal is still known to exist; the old faces are removed next.
  const bool fromCorner0 = diagonal->endA == corner(0);
  RemoveQuad(face, partner);
  if (CrFailed()) return;
  const int32_t n = CountOf(sides, 0);
  const int32_t m = n - 1;
  CrMPtrArray<CrMVertex> along, backwards;
  if (!along.AddOrFail(corner(0))) return;
  for (int32_t k = 1; k < m; ++k) {
    // The patch runs along the line from its end A; the list runs from corner 0.
    const double t = double(k) / m;
    CrVec3 p;
    // With m = 4 and a line that starts at corner 2, the first point after corner 0 is taken at
    // 0.75 instead of 0.25.
    beside.EdgePoint(&p, fromCorner0 ? t : 1.0 - t);
    CrMVertex* v = InnerVertex(mesh, p, group, mirror);
    if (!v || !along.AddOrFail(v)) return;
  }
  if (!along.AddOrFail(corner(2))) return;
  for (int32_t i = 0; i < 4; ++i)
    if (CountOf(sides, i) != n) CrInternalErrorAt(kSource, kReportAlongCounts);
  if (along.Count() != n) CrInternalErrorAt(kSource, kReportAlongCounts);
  // Both grids use the same new vertices along the diagonal, one forwards and one backwards,
  // because each triangle's sides must run round it in order. Separate points would leave the
  // halves unconnected.
  for (int32_t j = n - 1; j >= 0; --j)
    if (!backwards.AddOrFail(along[j])) return;
  double sub[6];
  // The lists start at corner 1, which makes the diagonal side 1 of the grid. Rows therefore run
  // parallel to it, and hiding them joins faces across each row line, the diagonal included.
  CrMPtrArray<CrMVertex>* firstSides[3] = {sides[1], &backwards, sides[0]};
  DivideTriangleGridCurved(mesh, TriangleUV(uv, 1, 2, 0, sub), first, firstSides, shader, group, true, faces);
  if (CrFailed()) return;
  CrMPtrArray<CrMVertex>* secondSides[3] = {sides[3], &along, sides[2]};
  DivideTriangleGridCurved(mesh, TriangleUV(uv, 3, 0, 2, sub), second, secondSides, shader, group, true, faces);
}
