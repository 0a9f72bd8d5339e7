#include "engine/modeling/division/CurvedPatches.h"

#include <algorithm>
#include <cmath>

#include "engine/base/CrError.h"
#include "engine/modeling/construction/LineSplitsAndFlips.h"
#include "engine/modeling/division/Collapse.h"
#include "engine/modeling/division/DegenerateQuads.h"
#include "engine/modeling/division/PatchFaceBuilders.h"
#include "engine/modeling/selection/Selection.h"

namespace {

constexpr const char* kSource = "CrMMeshObjMd";
constexpr int kReportLinePatchNoLine = 229;
constexpr int kReportLinePatchNoFace = 235;
constexpr int kReportLinePatchNoSide = 240;
constexpr int kReportQuadPatchNoQuad = 260;
constexpr int kReportSidesApart = 1928;
constexpr int kReportSidePointWithoutPartner = 1935;
constexpr int kReportTriangleUndivided = 2032;
constexpr int kReportPolygonCorners = 2066;
constexpr int kReportQuadWithoutPartner = 2067;
constexpr int kReportQuadUndivided = 2084;
constexpr int kReportSidePieceMissing = 2130;
constexpr int kReportLineAlreadyDivided = 2364;

// The factor of an edge control point: a third, to seven decimals.
constexpr double kThird = 0.3333333;

// The normal a face uses at its corner i (vertex v): the face's own normal, its stored
// corner vector, or the vertex's normal, as the corner's byte says.
CrVec3 CornerNormal(const CrMFace* face, int32_t i, const CrMVertex* v) {
  CrVec3 faceNormal;
  face->GetNormal(&faceNormal);
  switch (face->CornerByte(i)) {
    case 0: return faceNormal;
    case 1: return face->Work().cornerVectors ? face->Work().cornerVectors->vectors[i] : faceNormal;
    default: return v->normal;
  }
}

bool IsCreaseEdge(const CrMLine* line) { return line && line->IsCrease(); }

// The side of the triangle that joins a and b.
CrMLine* SideJoining(CrMLine* const sides[3], const CrMVertex* a, const CrMVertex* b) {
  for (int32_t i = 0; i < 3; ++i)
    if (sides[i]->HasEnd(a) && sides[i]->HasEnd(b)) return sides[i];
  return nullptr;
}

// A side line's attributes, kept while the face is rebuilt.
struct SavedSide {
  CrMLine* line = nullptr;
  uint32_t flags = 0;
  CrMGroup* group = nullptr;
  uint8_t colour[3] = {0, 0, 0};
  bool collect = false;
};

// The face that runs from a along the line joining a and b, or null.
CrMFace* FaceRunningFrom(CrMVertex* a, CrMVertex* b) {
  CrMLine* line = a->FindLineTo(b);
  if (!line) return nullptr;
  return line->endA == a ? line->faceAB : line->faceBA;
}

// Closes the gap between a divided side's old line and its pieces (points from the old
// line's one end to the other, in the running direction of the face just rebuilt) with
// a fan of faces from the first point that run the other way round, each stamped with
// the division's seal mark.
void SealSide(CrMMeshObj& mesh, CrPatchDivision& division, const CrMPtrArray<CrMVertex>& points, CrMShader* shader) {
  if (division.sealMark == 0) division.sealMark = mesh.TakeFreshMark();
  CrMVertex* apex = points[0];
  for (int32_t j = points.Count() - 2; j >= 1; --j) {
    CrMFace* seal = mesh.NewFaceFromVertices(apex, points[j + 1], points[j], shader);
    if (!seal || CrFailed()) return;
    seal->id = division.sealMark;
  }
}

// Takes away the seal that the division of the face across left on a divided side: the
// faces that run along its pieces in this face's direction.
void Unseal(const CrPatchDivision& division, const CrMPtrArray<CrMVertex>& points) {
  if (division.sealMark == 0) return;
  for (int32_t j = 0; j + 1 < points.Count(); ++j) {
    CrMFace* seal = FaceRunningFrom(points[j], points[j + 1]);
    if (!seal || seal->id != division.sealMark) continue;
    seal->Remove(CrLoneLine::kRemoveKeepEnds);
    if (CrFailed()) return;
  }
}

bool CannotDivide(CrMLine* line) { return line->Work().attached != nullptr || line->GetLinkFace() != nullptr; }

// Whether line or one of its twins cannot be divided; the error state is set when the
// twins cannot be gathered.
bool TwinsCannotDivide(CrMLine* line) {
  CrMPtrArray<CrMLine> twins;
  line->CollectTwinLines(&twins);
  if (CrFailed()) return true;
  for (CrMLine* twin : twins)
    if (CannotDivide(twin)) return true;
  return false;
}

// Appends the faces on both sides of every line of the list that do not carry stamp,
// stamping them.
bool AppendFacesBeside(const CrMPtrArray<CrMLine>& lines, int32_t stamp, CrMPtrArray<CrMFace>* out) {
  for (CrMLine* line : lines)
    for (CrMFace* f : {line->faceAB, line->faceBA})
      if (f && f->id != stamp) {
        f->id = stamp;
        if (!out->AddOrFail(f)) return false;
      }
  return true;
}

// Divides line and stamps it with its twins, which the work list then holds.
bool DivideAndStamp(CrMMeshObj& mesh, CrPatchDivision& division, int32_t n, CrMLine* line, int32_t stamp,
                    CrMPtrArray<CrMLine>* work, CrMPtrArray<CrMLine>* newLines) {
  DivideLine(mesh, division, n, line, newLines);
  if (CrErrorSet()) return false;
  line->SetIdWithTwins(stamp);
  line->CollectTwinLines(work);
  return !CrFailed();
}

}  // namespace

// ---- patches ----

void EdgeControlPoint(CrVec3* out, const CrVec3& p0, const CrVec3& n, const CrVec3& p1, bool straight) {
  const CrVec3 e = CrVecSub(p1, p0);
  const double length = std::sqrt(CrVecDot(e, e));
  if (length < 1e-8) {
    *out = p0;
    return;
  }
  const CrVec3 c = CrVecCross(n, CrVecCross(e, n));
  const double cLength = std::sqrt(CrVecDot(c, c));
  if (cLength < 1e-16 || straight) {
    *out = CrVecAdd(p0, CrVecScale(e, kThird));
    return;
  }
  *out = CrVecAdd(p0, CrVecScale(c, kThird * length / cLength));
}

void TrianglePatch(CrMMeshObj& /*mesh*/, CrMFace* face, CrMBezierPatch* patch) {
  CrMVertex* c[3];
  CrMLine* sides[3];
  face->GetVertices(c);
  face->GetLines(sides);
  CrVec3 n[3];
  for (int32_t i = 0; i < 3; ++i) n[i] = CornerNormal(face, i, c[i]);
  const bool crease01 = IsCreaseEdge(SideJoining(sides, c[0], c[1]));
  const bool crease12 = IsCreaseEdge(SideJoining(sides, c[1], c[2]));
  const bool crease20 = IsCreaseEdge(SideJoining(sides, c[2], c[0]));
  patch->Init();
  CrVec3* p = patch->points;
  p[0] = c[0]->position;
  p[6] = c[1]->position;
  p[9] = c[2]->position;
  EdgeControlPoint(&p[1], p[0], n[0], p[6], crease01);
  EdgeControlPoint(&p[3], p[6], n[1], p[0], crease01);
  EdgeControlPoint(&p[7], p[6], n[1], p[9], crease12);
  EdgeControlPoint(&p[8], p[9], n[2], p[6], crease12);
  EdgeControlPoint(&p[5], p[9], n[2], p[0], crease20);
  EdgeControlPoint(&p[2], p[0], n[0], p[9], crease20);
  CrVec3 centre = {0, 0, 0};
  for (int32_t i : {1, 3, 7, 8, 5, 2}) centre = CrVecAdd(centre, p[i]);
  p[4] = CrVecScale(centre, 1.0 / 6.0);
}

void QuadPatch(CrMMeshObj& /*mesh*/, CrMFace* face, CrMBezierPatch* patch) {
  CrMFace* partner = nullptr;
  CrMLine* lines[5];
  CrMVertex* corners[4];
  uint8_t bytes[4];
  double vectors[12];
  if (CrGetFacePolygon(face, &partner, lines, corners, nullptr, bytes, vectors) != 4)
    CrInternalErrorAt(kSource, kReportQuadPatchNoQuad);
  CrVec3 faceNormal;
  face->GetNormal(&faceNormal);
  CrVec3 v[4], n[4];
  bool crease[4];
  for (int32_t i = 0; i < 4; ++i) {
    v[i] = corners[i]->position;
    n[i] = bytes[i] == 0   ? faceNormal
           : bytes[i] == 1 ? CrVec3{vectors[3 * i], vectors[3 * i + 1], vectors[3 * i + 2]}
                           : corners[i]->normal;
    crease[i] = IsCreaseEdge(lines[i]);
  }
  patch->Init();
  patch->fourSided = 1;
  CrVec3* p = patch->points;
  p[0] = v[0];
  p[12] = v[1];
  p[15] = v[2];
  p[3] = v[3];
  EdgeControlPoint(&p[4], v[0], n[0], v[1], crease[0]);
  EdgeControlPoint(&p[8], v[1], n[1], v[0], crease[0]);
  EdgeControlPoint(&p[13], v[1], n[1], v[2], crease[1]);
  EdgeControlPoint(&p[14], v[2], n[2], v[1], crease[1]);
  EdgeControlPoint(&p[11], v[2], n[2], v[3], crease[2]);
  EdgeControlPoint(&p[7], v[3], n[3], v[2], crease[2]);
  EdgeControlPoint(&p[2], v[3], n[3], v[0], crease[3]);
  EdgeControlPoint(&p[1], v[0], n[0], v[3], crease[3]);
  p[5] = CrVecSub(CrVecAdd(p[1], p[4]), p[0]);
  p[9] = CrVecSub(CrVecAdd(p[8], p[13]), p[12]);
  p[10] = CrVecSub(CrVecAdd(p[14], p[11]), p[15]);
  p[6] = CrVecSub(CrVecAdd(p[2], p[7]), p[3]);
}

void LinePatch(CrMMeshObj& mesh, CrMVertex* a, CrMVertex* b, CrMBezierPatch* patch) {
  CrMLine* line = a->FindLineTo(b);
  if (!line) CrInternalErrorAt(kSource, kReportLinePatchNoLine);
  CrMFace* face = line->faceAB ? line->faceAB : line->faceBA;
  if (!face) CrInternalErrorAt(kSource, kReportLinePatchNoFace);
  TrianglePatch(mesh, face, patch);
  if (CrErrorSet()) return;
  CrMVertex* c[3];
  face->GetVertices(c);
  for (int32_t i = 0; i < 3; ++i) {
    CrMVertex* from = c[i];
    CrMVertex* to = c[(i + 1) % 3];
    if (line->HasEnd(from) && line->HasEnd(to)) {
      patch->SetEdge(i, from == line->endA);
      return;
    }
  }
  CrInternalErrorAt(kSource, kReportLinePatchNoSide);
}

void CornerFrame(CrVec3* out, const CrVec3& a, const CrVec3& b, const CrVec3& o, const CrVec3& f) {
  const CrVec3 toA = CrVecSub(a, o), toB = CrVecSub(b, o);
  const double r = std::min(std::sqrt(CrVecDot(toA, toA)), std::sqrt(CrVecDot(toB, toB)));
  const CrVec3 toF = CrVecSub(f, o);
  const double reach = std::sqrt(CrVecDot(toF, toF));
  const CrVec3 unitA = CrVecUnit(toA);
  const CrVec3 u = CrVecUnit(CrVecAdd(unitA, CrVecUnit(toB)));
  const double cosine = CrVecDot(u, unitA);
  // Rounding can take the cosine a hair past 1.
  const double s = std::sqrt(std::max(0.0, 1.0 - cosine * cosine));
  double d = s < 1e-8 ? 0.0 : r / s;
  if (s < 1e-8 || 1.2 * d > reach) d = reach * 0.8333333333333334;
  *out = CrVecAdd(o, CrVecScale(u, d));
}

// ---- lines ----

void DivideLineStraight(CrMMeshObj& mesh, CrPatchDivision& division, int32_t n, CrMLine* line,
                        CrMPtrArray<CrMLine>* collect) {
  if (division.spacing > 0.0) return;
  const bool mirror = line->BothEndsOnMirrorPlane();
  const CrVec3 step = CrVecScale(CrVecSub(line->endA->position, line->endB->position), 1.0 / n);
  CrVec3 point = line->endB->position;
  for (int32_t k = 1; k < n; ++k) {
    point = CrVecAdd(point, step);
    CrMVertex* v = nullptr;
    CrMLine* piece = nullptr;
    SplitLineAt(mesh, line, point, &v, &piece);
    if (CrErrorSet()) return;
    if (mirror && v) {
      v->flags |= CrMVertex::kOnMirrorPlane;
      v->position.x = 0.0;
    }
    if (collect && piece && !collect->AddOrFail(piece)) return;
  }
}

void DivideLineCurved(CrMMeshObj& mesh, CrPatchDivision& division, int32_t n, CrMLine* line) {
  CrMPtrArray<CrMLine> twins;
  line->CollectTwinLines(&twins);
  if (CrFailed()) return;
  CrMBezierPatch patch;
  LinePatch(mesh, line->endA, line->endB, &patch);
  if (CrErrorSet()) return;
  for (CrMLine* twin : twins) {
    twin->BackUp();
    if (CrFailed()) return;
  }
  const CrVec3 a = line->endA->position, b = line->endB->position;
  const double length = std::sqrt(CrVecDot(CrVecSub(b, a), CrVecSub(b, a)));
  double d = division.spacing;
  if (2.4 * d > length) d = 0.4 * length;
  for (int32_t k = 1; k < n; ++k) {
    const double s = static_cast<double>(k) / n;
    CrVec3 p;
    if (division.spacing < 0.0) {
      patch.EdgePoint(&p, s);
    } else {
      const double t = length > 0.0 ? d / length : 0.0;
      p = s < 0.5 ? line->PointAt(t) : line->PointAt(1.0 - t);
    }
    CrMVertex* ring = nullptr;
    for (CrMLine* twin : twins) {
      const bool along = twin->endA->RingContains(line->endA);
      CrMVertex* attached = mesh.NewVertexAt(p);
      if (!attached || !division.points.AddOrFail(attached)) return;
      CrMVertex* partner = mesh.NewVertexAt(p);
      if (!partner || !division.points.AddOrFail(partner)) return;
      attached->EditWork().lineT = along ? s : 1.0 - s;
      twin->InsertAttachedVertex(attached);
      attached->EditWork().scratchLink = partner;
      partner->group = twin->group;
      if (twin->BothEndsOnMirrorPlane())
        for (CrMVertex* v : {attached, partner}) {
          v->flags |= CrMVertex::kOnMirrorPlane;
          v->position.x = 0.0;
        }
      // The points of a seam stand at one place on both sides of it.
      if (ring)
        ring->JoinRing(partner);
      else
        ring = partner;
    }
  }
}

void DivideLine(CrMMeshObj& mesh, CrPatchDivision& division, int32_t n, CrMLine* line, CrMPtrArray<CrMLine>* collect) {
  if (line->Work().attached) CrInternalErrorAt(kSource, kReportLineAlreadyDivided);
  if (!line->HasFace())
    DivideLineStraight(mesh, division, n, line, collect);
  else
    DivideLineCurved(mesh, division, n, line);
}

// ---- faces ----

void SidePoints(CrMLine* side, CrMLine* next, CrMPtrArray<CrMVertex>* out) {
  CrMVertex* last = next->HasEnd(side->endB) ? side->endB : next->HasEnd(side->endA) ? side->endA : nullptr;
  if (!last) CrInternalErrorAt(kSource, kReportSidesApart);
  CrMVertex* first = side->OtherEnd(last);
  out->Empty();
  if (!out->AddOrFail(first)) return;
  const int32_t start = out->Count();
  int64_t budget = int64_t{CrMVertex::ExistingCount()} + 1;
  for (CrMVertex* v = side->Work().attached; v && budget > 0; v = v->Work().nextOnLine, --budget) {
    if (!v->Work().scratchLink) CrInternalErrorAt(kSource, kReportSidePointWithoutPartner);
    if (!out->AddOrFail(v->Work().scratchLink)) return;
  }
  // The attached list runs from end A; a side that runs from end B takes it backwards.
  if (first != side->endA) std::reverse(out->begin() + start, out->end());
  out->AddOrFail(last);
}

void DivideFace(CrMMeshObj& mesh, CrPatchDivision& division, CrMFace* face, int32_t mark,
                CrMPtrArray<CrMFace>* newFaces, CrMPtrArray<CrMLine>* newLines) {
  CrMFace* partner = nullptr;
  CrMLine* lines[5] = {};
  CrMVertex* corners[4] = {};
  double quadUV[8] = {};
  const int32_t count = CrGetFacePolygon(face, &partner, lines, corners, quadUV, nullptr, nullptr);
  if (count != 3 && count != 4) CrInternalErrorAt(kSource, kReportPolygonCorners);
  if (count == 4 && !partner) CrInternalErrorAt(kSource, kReportQuadWithoutPartner);
  for (int32_t i = 0; i < count; ++i)
    if (TouchVertexStar(mesh, corners[i]) != 0) return;

  CrMPtrArray<CrMVertex> sideLists[4];
  CrMPtrArray<CrMVertex>* sides[4] = {&sideLists[0], &sideLists[1], &sideLists[2], &sideLists[3]};
  int32_t divided = 0;
  bool grouped = true;
  SavedSide saved[4];
  for (int32_t i = 0; i < count; ++i) {
    SidePoints(lines[i], lines[(i + 1) % count], sides[i]);
    if (CrFailed()) return;
    if (sides[i]->Count() > 2) ++divided;
    CrMLine* line = lines[i];
    grouped = grouped && line->group;
    saved[i].line = line;
    saved[i].flags = line->flags;
    saved[i].group = line->group;
    std::copy(line->colour, line->colour + 3, saved[i].colour);
    saved[i].collect = line->id == mark;
  }
  for (int32_t i = 0; i < count; ++i)
    if (sides[i]->Count() > 2) {
      Unseal(division, *sides[i]);
      if (CrFailed()) return;
    }
  CrMGroup* group = grouped ? lines[0]->group : nullptr;
  CrMPtrArray<CrMFace>* collect = face->id == mark || (partner && partner->id == mark) ? newFaces : nullptr;
  CrMShader* shader = face->GetShader();

  if (count == 3) {
    double triangleUV[6];
    const double* uv = nullptr;
    if (const CrMFaceTexCoords* record = face->GetTexCoords()) {
      std::copy(record->uv, record->uv + 6, triangleUV);
      uv = triangleUV;
    }
    if (divided == 0) CrInternalErrorAt(kSource, kReportTriangleUndivided);
    CrMBezierPatch patch;
    if (divided == 3) {
      TrianglePatch(mesh, face, &patch);
      if (CrErrorSet()) return;
    }
    face->Remove(CrLoneLine::kRemoveKeepEnds);
    if (CrFailed()) return;
    switch (divided) {
      case 1: DivideTriangleOneSide(mesh, uv, sides, shader, group, collect); break;
      case 2: DivideTriangleTwoSides(mesh, uv, sides, shader, group, collect); break;
      default:
        if (division.spacing < 0.0)
          DivideTriangleGridCurved(mesh, uv, patch, sides, shader, group, false, collect);
        else
          DivideTriangleGrid(mesh, division, sides, shader, collect);
        break;
    }
  } else {
    switch (divided) {
      case 0: CrInternalErrorAt(kSource, kReportQuadUndivided);
      case 1: DivideQuadOneSide(mesh, quadUV, face, partner, sides, shader, group, collect); break;
      case 2: DivideQuadTwoSides(mesh, quadUV, face, partner, sides, shader, group, collect); break;
      case 3: DivideQuadThreeSides(mesh, quadUV, face, partner, sides, shader, group, collect); break;
      default: {
        CrMBezierPatch patch;
        QuadPatch(mesh, face, &patch);
        if (CrErrorSet()) return;
        face->Remove(CrLoneLine::kRemoveKeepEnds);
        if (!CrFailed()) partner->Remove(CrLoneLine::kRemoveKeepEnds);
        if (CrFailed()) return;
        DivideQuadGrid(mesh, division, quadUV, patch, sides, shader, group, collect);
        break;
      }
    }
  }
  if (CrErrorSet()) return;

  // Every piece of a side keeps what its line carried: flags, group and colour. A side
  // line whose only face went is made anew by the builders, so undivided sides too.
  for (int32_t i = 0; i < count; ++i) {
    CrMPtrArray<CrMVertex>& points = *sides[i];
    for (int32_t j = 0; j + 1 < points.Count(); ++j) {
      CrMLine* piece = points[j]->FindLineTo(points[j + 1]);
      if (!piece) CrInternalErrorAt(kSource, kReportSidePieceMissing);
      if (piece == saved[i].line) continue;
      piece->BackUp();
      if (CrFailed()) return;
      piece->flags = saved[i].flags;
      piece->group = saved[i].group;
      std::copy(saved[i].colour, saved[i].colour + 3, piece->colour);
      if (points.Count() > 2 && saved[i].collect && newLines && !newLines->AddOrFail(piece)) return;
    }
  }
  for (int32_t i = 0; i < count; ++i)
    if (sides[i]->Count() > 2 && CrIsLiveElement(saved[i].line) && saved[i].line->HasFace()) {
      SealSide(mesh, division, *sides[i], shader);
      if (CrErrorSet()) return;
    }
}

void DivideFaces(CrMMeshObj& mesh, CrPatchDivision& division, const CrMPtrArray<CrMFace>* faces, int32_t mark,
                 CrMPtrArray<CrMFace>* newFaces, CrMPtrArray<CrMLine>* newLines) {
  for (CrMFace* face : *faces) {
    if (!CrIsLiveElement(face)) continue;
    DivideFace(mesh, division, face, mark, newFaces, newLines);
    if (CrErrorSet()) break;
  }
  ReleaseDivisionPoints(mesh, division);
}

void ReleaseDivisionPoints(CrMMeshObj& /*mesh*/, CrPatchDivision& division) {
  for (CrMVertex* v : division.points) {
    v->ClearScratchLink();
    if (CrIsLiveElement(v) && v->lineCount == 0) v->Remove();
  }
  division.points.Empty();
}

// ---- the division ----

bool CanDivideElements(CrMMeshObj& mesh, const CrPatchDivision& division, int32_t n, const CrMPtrArray<CrMFace>* faces,
                       const CrMPtrArray<CrMLine>* lines) {
  bool refuse = n < 2 || n > kMaxDivisionPieces || (division.spacing >= 0.0 && n != 3);
  if (!refuse) {
    // The faces the division rebuilds, each once: a whole mesh lists every face and every
    // line, and counting the lines' faces again would refuse meshes that fit.
    const int32_t counted = mesh.TakeFreshMark();
    int64_t rebuilt = 0;
    auto count = [&](CrMFace* f) {
      if (f && CrIsLiveElement(f) && f->id != counted) {
        f->id = counted;
        ++rebuilt;
      }
    };
    if (faces)
      for (CrMFace* f : *faces) count(f);
    if (lines)
      for (CrMLine* l : *lines)
        if (CrIsLiveElement(l)) {
          count(l->faceAB);
          count(l->faceBA);
        }
    refuse = rebuilt * n * n > kMaxDivisionFaces;
  }
  if (faces)
    for (int32_t i = 0; i < faces->Count() && !refuse; ++i) {
      CrMFace* face = faces->GetAt(i);
      if (!CrIsLiveElement(face)) continue;
      CrMFace* partner = nullptr;
      CrMLine* sides[5];
      CrMVertex* corners[4];
      const int32_t count = CrGetFacePolygon(face, &partner, sides, corners, nullptr, nullptr, nullptr);
      for (int32_t j = 0; j < count && !refuse; ++j) refuse = TwinsCannotDivide(sides[j]);
    }
  if (lines)
    for (int32_t i = 0; i < lines->Count() && !refuse; ++i) {
      CrMLine* line = lines->GetAt(i);
      if (CrIsLiveElement(line) && !(line->flags & CrMLine::kQuadDiagonal)) refuse = TwinsCannotDivide(line);
    }
  if (CrFailed()) return false;
  if (refuse) CrSetNotice(kCrNoticeDeclined);
  return !refuse;
}

void DivideLinesOfElements(CrMMeshObj& mesh, CrPatchDivision& division, int32_t n, const CrMPtrArray<CrMFace>* faces,
                           const CrMPtrArray<CrMLine>* lines, CrMPtrArray<CrMFace>* toDivide, int32_t* mark,
                           CrMPtrArray<CrMLine>* newLines) {
  const int32_t s1 = mesh.TakeFreshMark();
  const int32_t s2 = mesh.TakeFreshMark();
  const int32_t s3 = mesh.TakeFreshMark();
  *mark = s3;
  CrMPtrArray<CrMLine> work;
  if (faces) {
    for (CrMFace* face : *faces) {
      if (!CrIsLiveElement(face) || face->id == s1) continue;
      CrMFace* partner = nullptr;
      CrMLine* sides[5];
      CrMVertex* corners[4];
      const int32_t count = CrGetFacePolygon(face, &partner, sides, corners, nullptr, nullptr, nullptr);
      if (partner) partner->id = s1;
      for (int32_t i = 0; i < count; ++i)
        if (sides[i]->id != s1 && !DivideAndStamp(mesh, division, n, sides[i], s1, &work, newLines)) return;
    }
    if (!AppendFacesBeside(work, s2, toDivide)) return;
  }
  if (lines) {
    for (CrMLine* line : *lines) {
      if (!CrIsLiveElement(line) || line->id == s1 || (line->flags & CrMLine::kQuadDiagonal)) continue;
      work.Empty();
      if (!DivideAndStamp(mesh, division, n, line, s1, &work, newLines)) return;
      if (!AppendFacesBeside(work, s1, toDivide)) return;
    }
  }
  if (faces && !faces->IsEmpty()) {
    for (CrMFace* face : *faces)
      if (CrIsLiveElement(face)) face->id = s3;
  } else if (lines) {
    for (CrMLine* line : *lines)
      if (CrIsLiveElement(line)) line->id = s3;
  }
}

void SelectNewElements(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines) {
  const int32_t stamp = mesh.TakeFreshMark();
  CrMPtrArray<CrMFace> liveFaces;
  CrMPtrArray<CrMLine> liveLines;
  if (faces)
    for (CrMFace* f : *faces)
      if (CrIsLiveElement(f) && f->id != stamp) {
        f->id = stamp;
        if (!liveFaces.AddOrFail(f)) return;
      }
  if (lines)
    for (CrMLine* l : *lines)
      if (CrIsLiveElement(l) && l->id != stamp) {
        l->id = stamp;
        if (!liveLines.AddOrFail(l)) return;
      }
  SelectElements(mesh, &liveFaces, &liveLines, nullptr);
}

void CleanUpAfterDivision(CrMMeshObj& mesh) {
  // The builders pair triangles into quads; where a curved grid bent one flat or a fan
  // put two of its sides in line, the pair no longer reads as a quad.
  UnhideDegenerateDiagonals(mesh);
}

void FinishDivision(CrMMeshObj& mesh) {
  // Pieces of a selected side keep its selected flag: their new ends follow, and the
  // quad diagonals follow their outer lines.
  mesh.RefreshSelection();
  mesh.MarkShapeChanged();
}

void DivideElements(CrMMeshObj& mesh, int32_t n, const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines,
                    bool select) {
  CrPatchDivision division;
  const bool nothing = (!faces || faces->IsEmpty()) && (!lines || lines->IsEmpty());
  if (nothing) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  if (!CanDivideElements(mesh, division, n, faces, lines)) return;
  mesh.BeginEdit();
  if (CrErrorSet()) return;
  ForEachQuadDiagonalFace(mesh);
  if (CrErrorSet()) return;
  mesh.UpdateCornerNormals();
  if (CrErrorSet()) return;
  CrMPtrArray<CrMFace> toDivide, newFaces;
  CrMPtrArray<CrMLine> newLines;
  int32_t mark = 0;
  DivideLinesOfElements(mesh, division, n, faces, lines, &toDivide, &mark, &newLines);
  if (CrErrorSet()) {
    ReleaseDivisionPoints(mesh, division);
    return;
  }
  DivideFaces(mesh, division, &toDivide, mark, &newFaces, &newLines);
  if (CrErrorSet()) return;
  CleanUpAfterDivision(mesh);
  if (CrErrorSet()) return;
  if (select) {
    SelectNewElements(mesh, &newFaces, &newLines);
    if (CrErrorSet()) return;
  }
  FinishDivision(mesh);
}

namespace {

// The edit state of a mesh whose edit step is open.
constexpr int32_t kStepOpen = 4;

// Whether two live lines join the same two vertices. The face pass never should leave one;
// a division that did is treated as failed and put back rather than leave an unsound mesh.
bool HoldsDoubledLine(const CrMMeshObj& mesh) {
  for (const CrMElement* e = mesh.LineList()->First(); e; e = CrNextAsking(e))
    if (e->id >= 0 && static_cast<const CrMLine*>(e)->FindDuplicate()) return true;
  return false;
}

// A division that fails part way has already cut lines and faces; when the step was opened
// for it, the step is swapped back to the form the mesh had and closed, so that a failure
// never leaves a half-divided mesh behind. The failure recorded stays.
void PutBackFailedDivision(CrMMeshObj& mesh, bool stepWasOpen) {
  if (!CrFailed() || stepWasOpen || mesh.GetEditState() != kStepOpen) return;
  const CrErrorTriple failure = gEngineError;
  CrClearError();
  mesh.SwapWithSavedLists(false);
  if (!CrFailed()) mesh.EndEdit(true);
  mesh.MarkShapeChanged();
  if (!CrFailed()) gEngineError = failure;
}

}  // namespace

void DivideWholeMesh(CrMMeshObj& mesh, int32_t n) {
  const bool stepWasOpen = mesh.GetEditState() == kStepOpen;
  CrMPtrArray<CrMFace> faces;
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMVertex> vertices;
  CollectAll(mesh, &faces, &lines, &vertices);
  if (CrFailed()) return;
  // Refused before anything changes: the selection is cleared only for a division that runs.
  CrPatchDivision division;
  if ((faces.IsEmpty() && lines.IsEmpty()) || !CanDivideElements(mesh, division, n, &faces, &lines)) {
    if (!CrErrorSet()) CrSetNotice(kCrNoticeDeclined);
    return;
  }
  mesh.RefreshSelection();
  mesh.ClearElementSelection();
  if (BackUpElements(mesh, &faces, &lines, &vertices) == kCrStateFailed) return;
  DivideElements(mesh, n, &faces, &lines, false);
  if (!CrErrorSet() && HoldsDoubledLine(mesh)) CrSetError(kCrErrTopology);
  PutBackFailedDivision(mesh, stepWasOpen);
}

void DivideSelection(CrMMeshObj& mesh, int32_t n) {
  const bool stepWasOpen = mesh.GetEditState() == kStepOpen;
  mesh.RefreshSelection();
  CrMPtrArray<CrMFace> faces;
  CrMPtrArray<CrMLine> lines;
  CollectSelected(mesh, CollectMode::kFacesAndLines, &faces, &lines, nullptr);
  if (CrFailed()) return;
  DivideElements(mesh, n, &faces, &lines, true);
  if (!CrErrorSet() && HoldsDoubledLine(mesh)) CrSetError(kCrErrTopology);
  PutBackFailedDivision(mesh, stepWasOpen);
}
