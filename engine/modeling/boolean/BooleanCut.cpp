// The swept-polyline cut of the solid boolean: a ribbon swept from a polyline drawn over
// the view cuts a mesh (the solve in its cut-only code draws the crossing curves as lines
// on the mesh's faces, one entry of the cut-line list per curve), one piece is kept and
// the cut faces are divided along the curves. Also the face grid in two dimensions, over
// the vertices' second coordinate set, and the scoring of the cut loops.
//
// Pieces before the division. Until the faces are divided a cut loop is only a chain of
// lines lying on faces; the piece a loop stands for is that chain. Removing a loop's piece
// takes its chain away, so that the division that follows does not cut along it.
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMMeshObjLists.h"
#include "engine/modeling/boolean/Boolean.h"
#include "engine/modeling/construction/CutLines.h"
#include "engine/modeling/division/DegenerateCleanup.h"
#include "engine/modeling/division/DegenerateQuads.h"
#include "engine/modeling/division/FaceDivision.h"
#include "engine/modeling/selection/PartCollection.h"
#include "engine/modeling/selection/Selection.h"

namespace {

// Face lists start with room for twelve faces, as the boolean's own lists do.
constexpr int32_t kFaceListRoom = 12;
// The most polyline points a cut takes: far more than a drawn line or lasso ever has, and
// few enough that the ribbon's element counts stay far from the 32-bit limits.
constexpr int32_t kMaxCutPoints = 1 << 20;
// A ribbon triangle whose doubled area is below this share of the squared box size is
// degenerate: its points coincide or lie in one line.
constexpr double kFlatRibbonShare = 1e-12;
// The sweep must cross the ribbon's bounding planes: the sweep line's cosine against the
// direction may not be smaller than this.
constexpr double kLeastSweepCosine = 1e-6;

void Decline() {
  if (!CrErrorSet()) CrSetNotice(kCrNoticeDeclined);
}

bool HasDrawnLines(const CrMFace* face) { return face->Work().linkList && face->Work().linkList->First() != nullptr; }

// Calls visit(line) once for every line of the cut chain through start: along the chain
// from start's end B, and, when the chain ends before it comes round, from start's end A
// the other way. At each vertex the chain goes on along the next line round it
// (FacePredecessorAt), which on a chain of lines lying on faces is the chain's other line.
// A walk that neither ends nor comes round within the number of lines in existence records
// a damaged mesh and answers false.
template <class Visit>
bool ForEachChainLine(CrMLine* start, Visit&& visit) {
  visit(start);
  const int64_t bound = int64_t{CrMLine::ExistingCount()} + 1;
  for (CrMVertex* from : {start->endB, start->endA}) {
    CrMLine* line = start;
    CrMVertex* at = from;
    int64_t budget = bound;
    for (;;) {
      CrMLine* next = line->FacePredecessorAt(at);
      if (!next || next == line) break;  // the chain ends at this vertex
      if (next == start) return true;    // round the loop
      if (--budget <= 0) {
        CrSetError(kCrErrDamaged);
        return false;
      }
      visit(next);
      at = next->OtherEnd(at);
      line = next;
    }
  }
  return true;
}

// The chain's lines and, once each, their ends. False with the failure recorded.
bool CollectChain(CrMLine* start, CrMPtrArray<CrMLine>* lines, CrMPtrArray<CrMVertex>* vertices) {
  bool ok = true;
  const bool walked = ForEachChainLine(start, [&](CrMLine* l) {
    if (!ok) return;
    ok = lines->AddOrFail(l);
    for (CrMVertex* v : {l->endA, l->endB})
      if (ok && !vertices->Contains(v)) ok = vertices->AddOrFail(v);
  });
  return walked && ok;
}

// Removes the chain of cut lines through start, with the vertices it leaves without lines,
// each backed up with what its removal changes (the face the line lies on, the vertices on
// the line, the line a vertex lies on and the vertices listed there), in the open edit step.
void RemoveCutChain(CrMMeshObj& mesh, CrMLine* start) {
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMVertex> vertices;
  if (!CollectChain(start, &lines, &vertices)) return;
  for (CrMLine* l : lines) {
    // A line with faces of its own is part of the surface, not of a cut.
    if (l->HasFace() || !l->Work().faceLink) continue;
    RemoveDrawnLine(mesh, l);
    if (CrFailed()) return;
  }
  for (CrMVertex* v : vertices) {
    if (v->lineCount > 0 || !CrIsLiveElement(v)) continue;
    RemoveLinelessVertex(v);
    if (CrFailed()) return;
  }
}

// Keeps the first listed line of each cut chain: the solve may list several lines of one
// loop, and a loop must be scored and kept or removed once.
bool DropRepeatedLoops(CrMMeshObj& mesh, CrMPtrArray<CrMLine>* lines) {
  const int32_t mark = mesh.TakeFreshMark();
  CrMPtrArray<CrMLine> loops;
  for (CrMLine* line : *lines) {
    if (!CrIsLiveElement(line) || line->id == mark) continue;
    if (!loops.AddOrFail(line)) return false;
    if (!ForEachChainLine(line, [&](CrMLine* l) { l->id = mark; })) return false;
  }
  *lines = std::move(loops);
  return true;
}

// The box of the mesh's vertices as they stand (the mesh's cached box may predate them).
CrBox VertexBox(CrMMeshObj& mesh) {
  CrBox box = {};
  box.empty = 1;
  for (CrMVertex* v : *mesh.VertexList()) mesh.ExtendBox(&v->position, &box);
  return box;
}

// The index of a cell coordinate on one axis, held inside 0 .. n - 1: a face box starting
// exactly at the grid's upper bound belongs to the last cell, not to one past it.
int32_t CellIndex(double offset, double cell, int32_t n) {
  const double index = std::floor(offset / cell);
  if (!(index >= 0.0)) return 0;
  if (index >= n - 1) return n - 1;
  return static_cast<int32_t>(index);
}

// The cells of one axis that a face box [lo, hi] covers in a grid from gridLo to gridHi
// of n cells; false when the face lies outside (touching counts as inside).
bool CellRange(double lo, double hi, double gridLo, double gridHi, int32_t n, int32_t* first, int32_t* last) {
  if (!(hi >= gridLo) || !(lo <= gridHi)) return false;
  const double cell = (gridHi - gridLo) / n;
  *first = lo <= gridLo ? 0 : CellIndex(lo - gridLo, cell, n);
  *last = hi >= gridHi ? n - 1 : CellIndex(hi - gridLo, cell, n);
  return *first <= *last;
}

}  // namespace

// ---- the entry ----

int32_t CrMBoolean::CutAndKeepPart(CrMMeshObj* mesh, const CrMVec3Array* points2d, CrMVec3Array* nearPoints,
                                   CrMVec3Array* farPoints, const CrVec3& dir, bool closed, bool flip,
                                   const CrMatrix* m, bool thin) {
  // Everything that can refuse is checked before anything changes. A boolean object
  // serves one operation.
  // A character's skeleton or body keeps its binding only while its elements stay.
  if (!mesh || !points2d || !nearPoints || !farPoints || !m || firstFaces || secondFaces || cutLines_ ||
      !mesh->HasFaces() || CrIsSkeletonOrBody(mesh)) {
    Decline();
    return 0;
  }
  const int32_t n = nearPoints->Count();
  if (n < (closed ? 3 : 2) || n > kMaxCutPoints || farPoints->Count() != n || points2d->Count() != n ||
      !CrVecIsFinite(dir) || !CrMatIsFinite(*m)) {
    Decline();
    return 0;
  }
  for (int32_t i = 0; i < n; ++i) {
    if (!CrVecIsFinite((*nearPoints)[i]) || !CrVecIsFinite((*farPoints)[i]) || !CrVecIsFinite((*points2d)[i])) {
      Decline();
      return 0;
    }
  }

  firstFaces = new (std::nothrow) CrMPtrArray<CrMFace>;
  secondFaces = new (std::nothrow) CrMPtrArray<CrMFace>;
  if (!firstFaces || !secondFaces || !firstFaces->Reserve(kFaceListRoom) || !secondFaces->Reserve(kFaceListRoom)) {
    CrSetNoMemory();
    return 0;
  }
  workFirstFaces = firstFaces;
  workSecondFaces = secondFaces;

  std::unique_ptr<CrMMeshObj> cutter(new CrMMeshObj);
  if (!cutter) CrSetNoMemory();
  if (CrErrorSet()) return 0;
  firstMesh = workFirstMesh = mesh;
  secondMesh = workSecondMesh = cutter.get();
  // The cutter leaves with this call; nothing may keep pointing at it.
  auto dropCutter = [&] {
    if (secondMesh == cutter.get()) secondMesh = nullptr;
    if (workSecondMesh == cutter.get()) workSecondMesh = nullptr;
    if (workSecondFaces) workSecondFaces->Empty();
  };

  const CrBox box = VertexBox(*mesh);
  SetTolerance(box);
  mesh->SetTolerance(tolerance_);
  cutter->SetTolerance(tolerance_);

  CrVec3 sweep = dir;
  TransformCutInput(nearPoints, farPoints, &sweep, m);
  BuildCutter(points2d, nearPoints, farPoints, box, sweep, closed, flip, thin);
  if (CrErrorSet()) {
    dropCutter();
    return 0;
  }

  // A cut that fails part-way must not leave a half-cut mesh. When this call opens the
  // mesh's edit step, the step is taken back whole; inside a step the caller opened, the
  // construction lines go, so that the mesh is sound and the caller's step undoes the rest.
  const bool ownStep = mesh->GetEditState() == 0;
  auto failed = [&]() -> int32_t {
    dropCutter();
    const CrErrorTriple error = gEngineError;
    CrClearError();
    if (ownStep) {
      EndFaceTracking(*mesh);
      mesh->SwapWithSavedLists(false);
      mesh->EndEdit(true);
    } else {
      RemoveLinkedLinesAndLooseVertices(*mesh);
      PrepareDivision(*mesh);
    }
    if (!CrFailed()) gEngineError = error;
    return 0;
  };
  mesh->BeginEdit();
  if (CrErrorSet()) return failed();
  mesh->CollectFaces(firstFaces);
  if (!CrErrorSet()) cutter->CollectFaces(secondFaces);
  if (!CrErrorSet()) CutLineList();
  if (CrErrorSet()) return failed();

  operationCode = BooleanCode::kCutOnly;
  reverseSide = 0;
  classifySecond = 0;
  oneMesh = 0;
  Solve();
  if (CrErrorSet()) return failed();
  // The cutter has drawn what it had to; from here on only the mesh is worked on.
  dropCutter();

  // The mesh has no editing mode of its own in this program, so the piece is always
  // chosen: the pieces bounded by the best loop for a closed polyline, the best loop's
  // piece for an open one.
  if (closed) {
    KeepPartsByMark(sweep);
  } else {
    KeepBestPart(sweep);
  }
  if (CrErrorSet()) return failed();

  BackUpLinkedFaceNeighbourhoods(*mesh);
  if (!CrErrorSet()) SplitFacesAlongCuts(mesh);
  if (CrErrorSet()) return failed();
  SelectStoredFaces(*mesh);
  PrepareDivision(*mesh);
  if (!CrErrorSet()) RemoveLinelessVertices(*mesh);
  // The pieces cut away took single triangles of quads with them.
  if (!CrErrorSet()) ShowOpenDiagonals(*mesh);
  if (CrErrorSet()) return failed();
  return 0;
}

void CrMBoolean::TransformCutInput(CrMVec3Array* nearPoints, CrMVec3Array* farPoints, CrVec3* dir, const CrMatrix* m) {
  for (CrMVec3Array* list : {nearPoints, farPoints})
    for (CrVec3& p : *list) {
      const CrVec3 q = p;
      CrTransformPoint(m, &q, &p);
    }
  const CrVec3 origin = {0, 0, 0};
  CrVec3 tip, base;
  CrTransformPoint(m, dir, &tip);
  CrTransformPoint(m, &origin, &base);
  // A direction the transform flattens to nothing becomes (0, 0, 1).
  *dir = CrVecUnit(CrVecSub(tip, base));
}

void CrMBoolean::BuildCutter(const CrMVec3Array* points2d, CrMVec3Array* nearPoints, CrMVec3Array* farPoints,
                             const CrBox& meshBox, const CrVec3& dir, bool closed, bool flip, bool thin) {
  CrMMeshObj* cutter = workSecondMesh;
  const int32_t n = nearPoints->Count();
  // A closed ribbon of two columns would lie on itself.
  if (!cutter || n < (closed ? 3 : 2) || farPoints->Count() != n || points2d->Count() != n || meshBox.empty) {
    Decline();
    return;
  }

  // A flat side is widened by the box's diagonal at both ends, so that the ribbon passes
  // beyond a flat mesh on both sides; then the box grows by its own size all round.
  CrBox box = meshBox;
  const double diagonal = CrPointDistance(&box.min, &box.max);
  double* lo[3] = {&box.min.x, &box.min.y, &box.min.z};
  double* hi[3] = {&box.max.x, &box.max.y, &box.max.z};
  for (int k = 0; k < 3; ++k) {
    if (*hi[k] - *lo[k] < 1e-8) {
      *lo[k] -= diagonal;
      *hi[k] += diagonal;
    }
    const double side = *hi[k] - *lo[k];
    *lo[k] -= side;
    *hi[k] += side;
  }

  // The ribbon's extent along the sweep, with a tenth more on both sides.
  CrVec3 corners[8];
  CrBoxCorners(&box, corners);
  double low = CrVecDot(corners[0], dir);
  double high = low;
  for (const CrVec3& c : corners) {
    low = std::min(low, CrVecDot(c, dir));
    high = std::max(high, CrVecDot(c, dir));
  }
  const double margin = 0.1 * (high - low);
  low -= margin;
  high += margin;

  // Each point's sweep line meets the planes dir . p = low and dir . p = high; with thin
  // the ribbon starts just past the near point instead.
  std::vector<CrVec3> nearEnds(static_cast<size_t>(n));
  std::vector<CrVec3> farEnds(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const CrVec3 nearPoint = (*nearPoints)[i];
    const CrVec3 d = CrVecUnit(CrVecSub((*farPoints)[i], nearPoint));
    const double cosine = CrVecDot(d, dir);
    // A sweep line along the planes never reaches them.
    if (!(std::fabs(cosine) >= kLeastSweepCosine)) {
      Decline();
      return;
    }
    const double s = 1.0 / cosine;
    const double along = CrVecDot(nearPoint, dir);
    farEnds[i] = CrVecAdd(nearPoint, CrVecScale(d, (high - along) * s));
    nearEnds[i] = thin ? CrVecAdd(nearPoint, CrVecScale(d, (high - low) * 1e-8 * s))
                       : CrVecAdd(nearPoint, CrVecScale(d, (low - along) * s));
    if (!CrVecIsFinite(farEnds[i]) || !CrVecIsFinite(nearEnds[i])) {
      Decline();
      return;
    }
  }

  // Each quad between two columns becomes two triangles; flip turns them the other way.
  struct Tri {
    int32_t column[3];
    bool far[3];
  };
  const Tri plain[2] = {{{0, 0, 1}, {false, true, true}}, {{0, 1, 1}, {false, true, false}}};
  const Tri flipped[2] = {{{0, 1, 0}, {false, true, true}}, {{0, 1, 1}, {false, false, true}}};
  const Tri* tris = flip ? flipped : plain;
  const int32_t quads = closed ? n : n - 1;
  auto endOf = [&](int32_t column, bool far) -> const CrVec3& { return far ? farEnds[column] : nearEnds[column]; };
  // Points that coincide or lie in one line would make faces of no area: refused before
  // any vertex is made.
  const double scale = CrPointDistance(&box.min, &box.max);
  for (int32_t q = 0; q < quads; ++q) {
    const int32_t columns[2] = {q, (q + 1) % n};
    for (int t = 0; t < 2; ++t) {
      const CrVec3& a = endOf(columns[tris[t].column[0]], tris[t].far[0]);
      const CrVec3& b = endOf(columns[tris[t].column[1]], tris[t].far[1]);
      const CrVec3& c = endOf(columns[tris[t].column[2]], tris[t].far[2]);
      const CrVec3 normal = CrVecCross(CrVecSub(b, a), CrVecSub(c, a));
      if (!(CrVecLength(&normal) > kFlatRibbonShare * scale * scale)) {
        Decline();
        return;
      }
    }
  }

  CrMShader* material = cutter->NewShader();
  if (!material) {
    CrSetNoMemory();
    return;
  }
  std::vector<CrMVertex*> nearVertices(static_cast<size_t>(n));
  std::vector<CrMVertex*> farVertices(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    nearVertices[i] = cutter->NewVertexAt(nearEnds[i]);
    farVertices[i] = cutter->NewVertexAt(farEnds[i]);
    if (!nearVertices[i] || !farVertices[i]) {
      CrSetNoMemory();
      return;
    }
    const CrVec3& p = (*points2d)[i];
    nearVertices[i]->SetCoords2(p.x, p.y, 1.0);
    farVertices[i]->SetCoords2(p.x, p.y, 1.0);
    (*nearPoints)[i] = nearEnds[i];
    (*farPoints)[i] = farEnds[i];
  }
  for (int32_t q = 0; q < quads; ++q) {
    const int32_t columns[2] = {q, (q + 1) % n};
    for (int t = 0; t < 2; ++t) {
      CrMVertex* corner[3];
      for (int k = 0; k < 3; ++k) {
        const int32_t column = columns[tris[t].column[k]];
        corner[k] = tris[t].far[k] ? farVertices[column] : nearVertices[column];
      }
      if (!cutter->NewFaceFromVertices(corner[0], corner[1], corner[2], material)) {
        if (!CrErrorSet()) CrSetNoMemory();
        return;
      }
    }
  }
}

// ---- the face grid in two dimensions ----

void CrMBoolean::FaceCorners2(CrMFace* face, CrBox* box, CrVec3 points[3]) {
  CrMVertex* corners[3];
  face->GetVertices(corners);
  for (int k = 0; k < 3; ++k) points[k] = corners[k]->Work().coords2;
  CrBoxFromPoints(3, points, box);
}

void CrMBoolean::OverlapBox2(CrBox* out) {
  CrBox boxes[2];
  const CrMPtrArray<CrMFace>* lists[2] = {workFirstFaces, workSecondFaces};
  for (int k = 0; k < 2; ++k) {
    boxes[k] = {};
    boxes[k].empty = 1;
    if (!lists[k]) continue;
    for (CrMFace* face : *lists[k]) {
      CrBox faceBox;
      CrVec3 points[3];
      FaceCorners2(face, &faceBox, points);
      CrBoxUnion(&boxes[k], &faceBox, &boxes[k]);
    }
    // The grid is flat: only x and y of the second coordinate set count.
    boxes[k].min.z = 0.0;
    boxes[k].max.z = 0.0;
  }
  *out = {};
  if (boxes[0].empty || boxes[1].empty) {
    out->empty = 1;
    return;
  }
  out->min = {std::max(boxes[0].min.x, boxes[1].min.x), std::max(boxes[0].min.y, boxes[1].min.y), 0.0};
  out->max = {std::min(boxes[0].max.x, boxes[1].max.x), std::min(boxes[0].max.y, boxes[1].max.y), 0.0};
  out->empty = out->min.x > out->max.x || out->min.y > out->max.y ? 1 : 0;
}

void CrMBoolean::SizeGrid2(const CrBox& box, int32_t* nx, int32_t* ny) {
  *nx = 1;
  *ny = 1;
  double dx = box.max.x - box.min.x;
  double dy = box.max.y - box.min.y;
  const double least = 0.05 * (dx >= dy ? dx : dy);
  // A grid over nothing, or over values that are not numbers, is one cell.
  if (!(least > 0.0) || !std::isfinite(least)) return;
  dx = std::max(dx, least);
  dy = std::max(dy, least);
  const int64_t faces =
      int64_t{workFirstFaces ? workFirstFaces->Count() : 0} + int64_t{workSecondFaces ? workSecondFaces->Count() : 0};
  const double k = std::pow(static_cast<double>(faces) * dx / dy, 0.5);
  // The raised sides keep dx / dy within 20 either way, so both counts stay near the
  // square root of the face count.
  *nx = std::max<int32_t>(1, static_cast<int32_t>(std::min(k, 1e9)));
  *ny = std::max<int32_t>(1, static_cast<int32_t>(std::min(k * dy / dx, 1e9)));
}

bool CrMBoolean::BinFaces2(const CrBox& box, int32_t nx, int32_t ny, int32_t pass, CrMPtrArray<CrMIntArray>* cells) {
  const CrMPtrArray<CrMFace>* list = pass == 1 ? workSecondFaces : workFirstFaces;
  if (!list || !cells || nx < 1 || ny < 1 || int64_t{nx} * ny != cells->Count()) {
    Decline();
    return false;
  }
  if (pass == 0 && (candidateCount_.Count() != list->Count() || !workSecondFaces)) {
    Decline();
    return false;
  }
  const double margin = tolerance_;
  // Pass 0's marks: one per face of the second list, set while one face's cells are read.
  std::vector<uint8_t> marked;
  std::vector<int32_t> found;
  if (pass == 0) marked.assign(static_cast<size_t>(workSecondFaces->Count()), 0);
  for (int32_t f = 0; f < list->Count(); ++f) {
    CrBox faceBox;
    CrVec3 points[3];
    FaceCorners2((*list)[f], &faceBox, points);
    int32_t x0, x1, y0, y1;
    if (!CellRange(faceBox.min.x - margin, faceBox.max.x + margin, box.min.x, box.max.x, nx, &x0, &x1) ||
        !CellRange(faceBox.min.y - margin, faceBox.max.y + margin, box.min.y, box.max.y, ny, &y0, &y1))
      continue;
    if (pass == 1) {
      for (int32_t i = x0; i <= x1; ++i)
        for (int32_t j = y0; j <= y1; ++j)
          if (!(*cells)[j * nx + i]->AddOrFail(f)) return false;
      continue;
    }
    found.clear();
    for (int32_t i = x0; i <= x1; ++i)
      for (int32_t j = y0; j <= y1; ++j)
        for (int32_t index : *(*cells)[j * nx + i]) {
          if (marked[index]) continue;
          marked[index] = 1;
          found.push_back(index);
        }
    // Each candidate once, in the second list's order; only the marks set are cleared.
    std::sort(found.begin(), found.end());
    for (int32_t index : found) {
      marked[index] = 0;
      if (!AddCandidate(f, (*workSecondFaces)[index])) return false;
    }
  }
  return true;
}

void CrMBoolean::FindCandidates2() {
  if (!workFirstFaces || !workSecondFaces) {
    Decline();
    return;
  }
  // Every face of the first list has a candidate list, empty before the grid fills it.
  if (!MakeCandidateLists()) return;

  CrBox box;
  OverlapBox2(&box);
  // Operands whose boxes do not meet have no candidate pairs.
  if (box.empty) return;
  SetTolerance(box);
  int32_t nx = 1, ny = 1;
  SizeGrid2(box, &nx, &ny);
  CrMPtrArray<CrMIntArray> cells;
  auto freeCells = [&] {
    for (CrMIntArray* cell : cells) delete cell;
  };
  const int64_t cellCount = int64_t{nx} * ny;
  if (cellCount > INT32_MAX || !cells.Reserve(static_cast<int32_t>(cellCount))) {
    CrSetNoMemory();
    return;
  }
  for (int64_t c = 0; c < cellCount; ++c) {
    CrMIntArray* cell = new (std::nothrow) CrMIntArray;
    if (!cell || !cells.AddOrFail(cell)) {
      delete cell;
      freeCells();
      CrSetNoMemory();
      return;
    }
  }
  if (BinFaces2(box, nx, ny, 1, &cells)) BinFaces2(box, nx, ny, 0, &cells);
  freeCells();
}

// ---- the cut loops ----

CrMPtrArray<CrMLine>* CrMBoolean::CutLineList() {
  if (!cutLines_) {
    cutLines_ = new (std::nothrow) CrMPtrArray<CrMLine>;
    if (!cutLines_) CrSetNoMemory();
  }
  return cutLines_;
}

double CrMBoolean::ScorePart(CrMVertex* v, const CrVec3& dir) {
  double best = CrVecDot(v->position, dir);
  if (!v->firstLine) return best;
  ForEachChainLine(v->firstLine, [&](CrMLine* l) {
    best = std::min({best, CrVecDot(l->endA->position, dir), CrVecDot(l->endB->position, dir)});
  });
  return best;
}

int32_t CrMBoolean::BestPartIndex(const CrVec3& dir) {
  if (!cutLines_) return -1;
  int32_t best = -1;
  double bestScore = 0.0;
  for (int32_t i = 0; i < cutLines_->Count(); ++i) {
    const double score = ScorePart((*cutLines_)[i]->endA, dir);
    if (best < 0 || score < bestScore) {
      best = i;
      bestScore = score;
    }
  }
  return best;
}

void CrMBoolean::KeepBestPart(const CrVec3& dir) {
  if (!cutLines_ || cutLines_->Count() < 2 || !firstMesh) return;
  if (!DropRepeatedLoops(*firstMesh, cutLines_) || cutLines_->Count() < 2) return;
  const int32_t best = BestPartIndex(dir);
  if (CrErrorSet()) return;
  CrMLine* kept = (*cutLines_)[best];
  for (int32_t i = 0; i < cutLines_->Count(); ++i) {
    if (i == best) continue;
    RemoveCutChain(*firstMesh, (*cutLines_)[i]);
    if (CrErrorSet()) return;
  }
  cutLines_->Empty();
  cutLines_->AddOrFail(kept);
}

void CrMBoolean::KeepPartsByMark(const CrVec3& dir) {
  if (!cutLines_ || cutLines_->Count() < 2 || !firstMesh) return;
  CrMMeshObj& mesh = *firstMesh;
  if (!DropRepeatedLoops(mesh, cutLines_) || cutLines_->Count() < 2) return;
  for (CrMLine* line : *cutLines_) {
    CollectPartWithRings(mesh, line->endA, nullptr, nullptr, nullptr);
    mesh.TouchRevision();
    if (CrErrorSet()) return;
  }
  const int32_t best = BestPartIndex(dir);
  if (CrErrorSet()) return;
  const int32_t mark = mesh.GetRevision();
  mesh.TouchRevision();
  CrMLine* bestLine = (*cutLines_)[best];
  MarkCutFromVertex(mesh, bestLine->endA, mark);
  if (CrErrorSet()) return;
  CrMPtrArray<CrMLine> kept;
  for (CrMLine* line : *cutLines_) {
    if (!CrIsLiveElement(line)) continue;
    if (line->id == mark) {
      if (!kept.AddOrFail(line)) return;
      continue;
    }
    RemoveCutChain(mesh, line);
    if (CrErrorSet()) return;
  }
  *cutLines_ = std::move(kept);
}

void CrMBoolean::SplitFacesAlongCuts(CrMMeshObj* mesh) {
  if (!mesh) {
    Decline();
    return;
  }
  delete firstFaces;
  delete secondFaces;
  firstFaces = secondFaces = nullptr;
  workFirstFaces = workSecondFaces = nullptr;
  secondMesh = workSecondMesh = nullptr;
  firstMesh = workFirstMesh = mesh;
  firstFaces = new (std::nothrow) CrMPtrArray<CrMFace>;
  if (!firstFaces || !firstFaces->Reserve(kFaceListRoom)) {
    CrSetNoMemory();
    return;
  }
  workFirstFaces = firstFaces;
  mesh->CollectFaces(firstFaces);
  if (CrErrorSet()) return;
  operationCode = BooleanCode::kCutOnly;
  ClearMarks();
  BeginFaceTracking(*mesh);
  if (CrErrorSet()) return;
  // Every region is kept whichever side of the cuts it lies on, and no label passes to
  // the faces around: a cut has no inside and outside, and a polyline that folds back over
  // a face leaves regions with a cut on either side, which a labelling division refuses.
  for (CrMFace* face : *firstFaces) {
    // A face no cut crosses has nothing to divide along.
    if (!CrIsLiveElement(face) || !HasDrawnLines(face)) continue;
    DivideFace(*mesh, face, DivisorMode::kKeepAllQuiet);
    if (CrErrorSet()) return;
  }
  ZipHolesOff(*mesh);
}
