// The solid boolean's set-up, its face grid and the solve loop with the classification
// and clean-up that follow it. The pair intersection lives in BooleanIntersection.cpp.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/base/CrOSUtils.h"
#include "engine/base/CrPrefetch.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMPrefetchAhead.h"
#include "engine/model/CrMVertex.h"
#include "engine/modeling/boolean/Boolean.h"
#include "engine/modeling/construction/CutLines.h"
#include "engine/modeling/construction/FacesFromLines.h"
#include "engine/modeling/division/DegenerateCleanup.h"
#include "engine/modeling/division/FaceDivision.h"

namespace {

constexpr int32_t kFaceListCapacity = 12;
constexpr int32_t kCandidateCapacity = 5;
constexpr int32_t kMaxAttempts = 6;
// How many times a run of unsettled attempts moves the second operand and starts again.
constexpr int32_t kMaxShifts = 2;
// A face box is grown by this many tolerances before it is binned, so that faces whose
// boxes just touch still meet in a cell.
constexpr double kBinMargin = 18.0;
// The grid never has more cells than this many per face (and at least one): a flat or
// thin overlap box cannot make the cell count run away.
constexpr int64_t kCellsPerFace = 4;

CrMPtrArray<CrMFace>* NewFaceList(int32_t capacity) {
  auto* list = new (std::nothrow) CrMPtrArray<CrMFace>;
  if (list && !list->Reserve(capacity)) {
    delete list;
    return nullptr;
  }
  return list;
}

void BusyCursor() {
  if (gEngine.cursors) gEngine.cursors->Set();
}

// Restores the arrow cursor on every way out of the solve.
struct CursorRestore {
  ~CursorRestore() {
    if (gEngine.cursors) gEngine.cursors->SetArrow();
  }
};

// Working arrays of the grid and of the labelling, kept from one boolean to the next: on
// operands of hundreds of thousands of faces they take megabytes, and memory fresh from
// the system costs a page fault for every 4 KiB first written, more than the walks that
// fill them. What stays once an operation is over is bounded (KeepWorkingArraysWithin).
struct WorkingArrays {
  std::vector<int32_t> blocks;     // the grid: each second-list face's block of cells
  std::vector<int32_t> stamp;      // the grid: the face whose candidates last met a face
  std::vector<int32_t> component;  // the labelling: each face's part
  std::vector<int32_t> part;       // the labelling: the faces of one part
};

WorkingArrays& KeptWorkingArrays() {
  static thread_local WorkingArrays arrays;
  return arrays;
}

// Arrays kept beyond this many bytes in all are given back, the largest first.
constexpr size_t kKeptWorkingBytes = size_t{96} << 20;

void KeepWorkingArraysWithin(size_t bytes) {
  WorkingArrays& work = KeptWorkingArrays();
  std::vector<int32_t>* all[] = {&work.blocks, &work.stamp, &work.component, &work.part};
  for (;;) {
    size_t total = 0;
    std::vector<int32_t>* largest = all[0];
    for (std::vector<int32_t>* v : all) {
      total += v->capacity() * sizeof(int32_t);
      if (v->capacity() > largest->capacity()) largest = v;
    }
    if (total <= bytes) return;
    std::vector<int32_t>().swap(*largest);
  }
}

// The grid's walks over the face lists read each face's corners, three links away from the
// face (its first side, the side after it, the corners), each a miss on large operands when
// taken one after the other. Each step asks for the next stage of the faces some places
// ahead: the face's cell, its first side, that side's ends and the side after it, the third
// corner; each stage reads only what an earlier one asked for.
constexpr int32_t kGridFaceAhead = 16;
constexpr int32_t kGridFirstSideAhead = 12;
constexpr int32_t kGridEndsAhead = 8;
constexpr int32_t kGridThirdCornerAhead = 4;

[[gnu::always_inline]] inline void PrefetchGridCornersAhead(const CrMPtrArray<CrMFace>& faces, int32_t i,
                                                            int32_t count) {
  if (i + kGridFaceAhead < count) CrPrefetchCell(faces[i + kGridFaceAhead]);
  if (i + kGridFirstSideAhead < count) CrPrefetchCell(faces[i + kGridFirstSideAhead]->firstLine);
  if (i + kGridEndsAhead < count) CrPrefetchFirstSideEnds(faces[i + kGridEndsAhead]);
  if (i + kGridThirdCornerAhead < count) CrPrefetchThirdCorner(faces[i + kGridThirdCornerAhead]);
}

int32_t IndexIn(double value, double lo, double cell, int32_t n) {
  if (!(cell > 0.0)) return 0;
  const double k = std::floor((value - lo) / cell);
  if (!(k >= 0.0)) return 0;
  if (k >= static_cast<double>(n - 1)) return n - 1;
  return static_cast<int32_t>(k);
}

double Side(const CrBox& box, int axis) {
  return axis == 0 ? box.max.x - box.min.x : axis == 1 ? box.max.y - box.min.y : box.max.z - box.min.z;
}
double Lo(const CrVec3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// Whether the ray from o along dir meets the triangle; t gets its parameter. degenerate is
// set when the ray passes within eps of an edge (in barycentric terms).
bool RayHitsTriangle(const CrVec3& o, const CrVec3& dir, const CrVec3 c[3], double* t, bool* degenerate) {
  const CrVec3 e1 = CrVecSub(c[1], c[0]);
  const CrVec3 e2 = CrVecSub(c[2], c[0]);
  const CrVec3 p = CrVecCross(dir, e2);
  const double det = CrVecDot(e1, p);
  const double scale = std::sqrt(CrVecDot(e1, e1) * CrVecDot(e2, e2)) * std::sqrt(CrVecDot(dir, dir));
  if (std::fabs(det) <= 1e-12 * scale) return false;
  const CrVec3 s = CrVecSub(o, c[0]);
  const double u = CrVecDot(s, p) / det;
  const CrVec3 q = CrVecCross(s, e1);
  const double v = CrVecDot(dir, q) / det;
  const double w = CrVecDot(e2, q) / det;
  constexpr double eps = 1e-9;
  if (u < -eps || v < -eps || u + v > 1.0 + eps || w <= 0.0) return false;
  if (u < eps || v < eps || u + v > 1.0 - eps) *degenerate = true;
  *t = w;
  return true;
}

// The signed volume the faces enclose (negative for a solid turned inside out).
double SignedVolume(const CrMPtrArray<CrMFace>& faces) {
  double volume = 0.0;
  for (CrMFace* f : faces) {
    if (!CrIsLiveElement(f)) continue;
    CrMVertex* c[3];
    f->GetVertices(c);
    volume += CrVecDot(c[0]->position, CrVecCross(c[1]->position, c[2]->position)) / 6.0;
  }
  return volume;
}

// Whether p lies inside the solid the faces bound, by the parity of a ray's crossings; a
// ray grazing an edge is cast again in another direction.
bool PointInsideFaces(const CrVec3& p, const CrMPtrArray<CrMFace>& faces) {
  const CrVec3 directions[] = {{0.5773, 0.5775, 0.5771},   {-0.3611, 0.8123, 0.4581}, {0.7071, -0.1234, -0.6963},
                               {-0.2357, -0.4714, 0.8498}, {0.9132, 0.3021, -0.2737}, {0.1111, -0.9876, 0.1107}};
  int32_t crossings = 0;
  for (const CrVec3& dir : directions) {
    crossings = 0;
    bool degenerate = false;
    for (CrMFace* f : faces) {
      if (!CrIsLiveElement(f)) continue;
      CrMVertex* v[3];
      f->GetVertices(v);
      const CrVec3 c[3] = {v[0]->position, v[1]->position, v[2]->position};
      double t = 0.0;
      if (RayHitsTriangle(p, dir, c, &t, &degenerate)) ++crossings;
      if (degenerate) break;
    }
    if (!degenerate) break;
  }
  return (crossings % 2) == 1;
}

}  // namespace

CrMBoolean::CrMBoolean() { relativeTransform.flag = 0; }

CrMBoolean::~CrMBoolean() {
  KeepWorkingArraysWithin(kKeptWorkingBytes);
  delete firstFaces;
  delete secondFaces;
  delete newVertices_;
  delete cutLines_;
}

void CrMBoolean::FreeCandidates() {
  candidateStart_.Clear();
  candidateCount_.Clear();
  candidates_.Clear();
  savedCandidates_.Clear();
}

CrMBoolean::CandidateList CrMBoolean::CandidatesOf(int32_t index) const {
  if (index < 0 || index >= candidateCount_.Count()) return {};
  const int32_t count = candidateCount_.GetAt(index);
  if (count == 0) return {};
  return {const_cast<CrMFace**>(candidates_.Data()) + candidateStart_.GetAt(index), count};
}

bool CrMBoolean::AddCandidate(int32_t face, CrMFace* candidate) {
  if (face < 0 || face >= candidateCount_.Count()) CrInternalErrorAt("CrMBoolean", __LINE__);
  int32_t& count = candidateCount_[face];
  if (count == 0)
    candidateStart_[face] = candidates_.Count();
  else if (candidateStart_.GetAt(face) + count != candidates_.Count())
    // A face's list must stay one run: the lists are filled face after face.
    CrInternalErrorAt("CrMBoolean", __LINE__);
  if (!candidates_.AddOrFail(candidate)) return false;
  ++count;
  return true;
}

CrMLine* CrMBoolean::PartnerOf(const CrMLine* line) const {
  auto found = partners_.find(line);
  return found != partners_.end() ? found->second : nullptr;
}

bool CrMBoolean::IsFirstFace(const CrMFace* face) const {
  const int32_t i = face->workValue;
  return workFirstFaces && i >= 0 && i < workFirstFaces->Count() && workFirstFaces->GetAt(i) == face;
}

void CrMBoolean::RemoveConstructionLines() {
  if (workFirstMesh) RemoveLinkedLinesAndLooseVertices(*workFirstMesh);
  if (workSecondMesh && workSecondMesh != workFirstMesh && !CrFailed())
    RemoveLinkedLinesAndLooseVertices(*workSecondMesh);
}

// ---- the grid ----

void CrMBoolean::FaceCorners(CrMFace* face, CrBox* box, CrVec3 points[3]) {
  CrMVertex* v[3];
  face->GetVertices(v);
  for (int k = 0; k < 3; ++k) points[k] = v[k]->position;
  CrBoxFromPoints(3, points, box);
}

void CrMBoolean::OverlapBox(CrBox* out) {
  CrBox boxes[2];
  CrMPtrArray<CrMFace>* lists[2] = {workFirstFaces, workSecondFaces};
  for (int l = 0; l < 2; ++l) {
    boxes[l].empty = 1;
    if (!lists[l]) continue;
    const CrMPtrArray<CrMFace>& list = *lists[l];
    const int32_t count = list.Count();
    for (int32_t i = 0; i < count; ++i) {
      PrefetchGridCornersAhead(list, i, count);
      CrBox fb;
      CrVec3 p[3];
      FaceCorners(list[i], &fb, p);
      CrBox grown;
      CrBoxUnion(&boxes[l], &fb, &grown);
      boxes[l] = grown;
    }
  }
  out->empty = 0;
  if (boxes[0].empty || boxes[1].empty) {
    out->empty = 1;
    out->min = out->max = {0, 0, 0};
    return;
  }
  out->min = {std::max(boxes[0].min.x, boxes[1].min.x), std::max(boxes[0].min.y, boxes[1].min.y),
              std::max(boxes[0].min.z, boxes[1].min.z)};
  out->max = {std::min(boxes[0].max.x, boxes[1].max.x), std::min(boxes[0].max.y, boxes[1].max.y),
              std::min(boxes[0].max.z, boxes[1].max.z)};
  if (out->min.x > out->max.x || out->min.y > out->max.y || out->min.z > out->max.z) out->empty = 1;
}

void CrMBoolean::SetTolerance(const CrBox& box) {
  const double tol = CrBoxTolerance(&box);
  // A box of no size (or one made of points that are not numbers) keeps the tolerance
  // there is: a zero tolerance would let every near-plane test pass.
  if (!(tol > 0.0) || !std::isfinite(tol)) return;
  tolerance_ = tol;
  wideTolerance_ = 3.0 * tol;
}

void CrMBoolean::SizeGrid(const CrBox& box, int32_t* nx, int32_t* ny, int32_t* nz) {
  *nx = *ny = *nz = 1;
  double d[3] = {Side(box, 0), Side(box, 1), Side(box, 2)};
  double longest = d[0];
  for (double s : d) longest = std::max(longest, s);
  if (!(longest > 0.0) || !std::isfinite(longest)) return;
  const double m = 0.05 * longest;
  for (double& s : d) s = std::max(s, m);
  const int64_t faces =
      int64_t{workFirstFaces ? workFirstFaces->Count() : 0} + int64_t{workSecondFaces ? workSecondFaces->Count() : 0};
  const double k = std::pow(static_cast<double>(faces) * d[0] * d[0] / (d[1] * d[2]), 0.3333333333333333);
  auto count = [](double value) {
    if (!(value >= 1.0)) return int64_t{1};
    return static_cast<int64_t>(std::min(value, 1e9));
  };
  int64_t n[3] = {count(k), count(k * d[1] / d[0]), count(k * d[2] / d[0])};
  // Rounding cannot make the grid much larger than one cell per face, but a huge face
  // count must not overflow the cell index either.
  const int64_t limit = std::max<int64_t>(1, kCellsPerFace * std::max<int64_t>(faces, 1));
  while (n[0] * n[1] * n[2] > limit) {
    int axis = 0;
    for (int a = 1; a < 3; ++a)
      if (n[a] > n[axis]) axis = a;
    n[axis] = std::max<int64_t>(1, n[axis] / 2);
  }
  *nx = static_cast<int32_t>(n[0]);
  *ny = static_cast<int32_t>(n[1]);
  *nz = static_cast<int32_t>(n[2]);
}

bool CrMBoolean::BinFaces(const CrBox& box, int32_t nx, int32_t ny, int32_t nz, int32_t pass, GridCells* cells) {
  CrMPtrArray<CrMFace>* list = pass == 1 ? workSecondFaces : workFirstFaces;
  if (!list || !cells) return true;
  const int32_t n[3] = {nx, ny, nz};
  const int64_t cellCount = int64_t{nx} * ny * nz;
  double c[3];
  for (int a = 0; a < 3; ++a) c[a] = Side(box, a) / n[a];
  const double margin = kBinMargin * tolerance_;
  const int32_t secondCount = workSecondFaces ? workSecondFaces->Count() : 0;
  // Each face's block of cells, or none when its grown box lies outside the grid.
  auto blockOf = [&](CrMFace* face, int32_t from[3], int32_t to[3]) {
    CrBox fb;
    CrVec3 p[3];
    FaceCorners(face, &fb, p);
    const CrVec3 lo = {fb.min.x - margin, fb.min.y - margin, fb.min.z - margin};
    const CrVec3 hi = {fb.max.x + margin, fb.max.y + margin, fb.max.z + margin};
    for (int a = 0; a < 3; ++a) {
      const double flo = Lo(lo, a);
      const double fhi = Lo(hi, a);
      const double glo = Lo(box.min, a);
      const double ghi = Lo(box.max, a);
      if (fhi < glo || flo > ghi || !std::isfinite(flo) || !std::isfinite(fhi)) return false;
      from[a] = flo > glo ? IndexIn(flo, glo, c[a], n[a]) : 0;
      to[a] = fhi < ghi ? IndexIn(fhi, glo, c[a], n[a]) : n[a] - 1;
    }
    return true;
  };
  auto forEachCell = [&](const int32_t from[3], const int32_t to[3], auto&& visit) {
    for (int32_t i = from[0]; i <= to[0]; ++i)
      for (int32_t j = from[1]; j <= to[1]; ++j)
        for (int32_t k = from[2]; k <= to[2]; ++k) visit((k * ny + j) * nx + i);
  };

  if (pass == 1) {
    // The cells as one block, filled by counting: each face's block is found once and
    // kept, every cell's entries counted, the counts summed into starts, the entries set.
    std::vector<int32_t>& blocks = KeptWorkingArrays().blocks;
    try {
      blocks.assign(static_cast<size_t>(list->Count()) * 6, 0);
    } catch (const std::bad_alloc&) {
      CrSetNoMemory();
      return false;
    }
    cells->start.Empty();
    if (!cells->start.Reserve(static_cast<int32_t>(cellCount + 1))) {
      CrSetNoMemory();
      return false;
    }
    for (int64_t i = 0; i <= cellCount; ++i) cells->start.Add(0);
    int32_t* start = cells->start.Data();
    int64_t total = 0;
    for (int32_t fi = 0; fi < list->Count(); ++fi) {
      PrefetchGridCornersAhead(*list, fi, list->Count());
      int32_t* from = &blocks[static_cast<size_t>(fi) * 6];
      int32_t* to = from + 3;
      if (!blockOf(list->GetAt(fi), from, to)) {
        // An empty block: from above to.
        from[0] = 1;
        to[0] = 0;
        continue;
      }
      forEachCell(from, to, [&](int32_t cell) { ++start[cell + 1]; });
      total += int64_t{to[0] - from[0] + 1} * (to[1] - from[1] + 1) * (to[2] - from[2] + 1);
    }
    if (total > INT32_MAX) {
      CrSetNoMemory();
      return false;
    }
    for (int64_t i = 0; i < cellCount; ++i) start[i + 1] += start[i];
    cells->entries.Empty();
    if (!cells->entries.Reserve(std::max(1, static_cast<int32_t>(total)))) {
      CrSetNoMemory();
      return false;
    }
    for (int64_t i = 0; i < total; ++i) cells->entries.Add(0);
    int32_t* entries = cells->entries.Data();
    // Each cell's next free entry, kept in the start of the cell after it while filling;
    // the starts are shifted back once every face is in.
    for (int32_t fi = 0; fi < list->Count(); ++fi) {
      const int32_t* from = &blocks[static_cast<size_t>(fi) * 6];
      const int32_t* to = from + 3;
      if (from[0] > to[0]) continue;
      forEachCell(from, to, [&](int32_t cell) { entries[start[cell]++] = fi; });
    }
    for (int64_t i = cellCount; i > 0; --i) start[i] = start[i - 1];
    start[0] = 0;
    return true;
  }

  if (cells->start.Count() != cellCount + 1) return true;
  // Room for a generous number of candidates a face at once, so that the block is seldom
  // copied as it grows: room reserved and never written costs no memory.
  const int32_t room = static_cast<int32_t>(std::min<int64_t>(INT32_MAX / 16, int64_t{list->Count()} * 16));
  if (!candidates_.Reserve(room)) {
    CrSetNoMemory();
    return false;
  }
  const int32_t* start = cells->start.Data();
  const int32_t* entries = cells->entries.Data();
  // Pass 0 gathers each face's candidates through one mark array for the whole pass,
  // stamped with the face's number, so that no face pays for the length of the list.
  std::vector<int32_t>& stamp = KeptWorkingArrays().stamp;
  std::vector<int32_t> found;
  try {
    stamp.assign(static_cast<size_t>(secondCount), -1);
  } catch (const std::bad_alloc&) {
    CrSetNoMemory();
    return false;
  }
  for (int32_t fi = 0; fi < list->Count(); ++fi) {
    PrefetchGridCornersAhead(*list, fi, list->Count());
    int32_t from[3];
    int32_t to[3];
    if (!blockOf(list->GetAt(fi), from, to)) continue;
    found.clear();
    forEachCell(from, to, [&](int32_t cell) {
      for (int32_t e = start[cell]; e < start[cell + 1]; ++e) {
        const int32_t other = entries[e];
        if (stamp[static_cast<size_t>(other)] == fi) continue;
        stamp[static_cast<size_t>(other)] = fi;
        found.push_back(other);
      }
    });
    if (found.empty()) continue;
    std::sort(found.begin(), found.end());
    for (int32_t other : found)
      if (!AddCandidate(fi, workSecondFaces->GetAt(other))) return false;
  }
  return true;
}

void CrMBoolean::FindCandidates() {
  if (candidateCount_.Count() != (workFirstFaces ? workFirstFaces->Count() : 0) && !MakeCandidateLists()) return;
  CrBox box;
  OverlapBox(&box);
  // Operands whose boxes are disjoint have no pair that could cross.
  if (box.empty) return;
  SetTolerance(box);
  int32_t nx = 1;
  int32_t ny = 1;
  int32_t nz = 1;
  SizeGrid(box, &nx, &ny, &nz);
  GridCells cells;
  if (BinFaces(box, nx, ny, nz, 1, &cells)) BinFaces(box, nx, ny, nz, 0, &cells);
}

bool CrMBoolean::MakeCandidateLists() {
  FreeCandidates();
  const int32_t firstCount = workFirstFaces ? workFirstFaces->Count() : 0;
  if (!candidateStart_.Reserve(std::max(1, firstCount)) || !candidateCount_.Reserve(std::max(1, firstCount))) {
    CrSetNoMemory();
    return false;
  }
  for (int32_t i = 0; i < firstCount; ++i) {
    candidateStart_.Add(0);
    candidateCount_.Add(0);
  }
  return true;
}

void CrMBoolean::SaveCandidates() {
  savedCandidates_.Empty();
  if (!savedCandidates_.Reserve(std::max(1, candidates_.Count()))) {
    CrSetNoMemory();
    return;
  }
  for (CrMFace* f : candidates_) savedCandidates_.Add(f);
}

void CrMBoolean::RestoreCandidates() {
  for (int32_t k = 0; k < candidates_.Count() && k < savedCandidates_.Count(); ++k)
    candidates_.SetAt(k, savedCandidates_.GetAt(k));
}

void CrMBoolean::OrderPair(CrMFace** a, CrMFace** b) const {
  if (operationCode == BooleanCode::kSelfIntersection && (*a)->workValue > (*b)->workValue) std::swap(*a, *b);
}

void CrMBoolean::DropOwnPairs() {
  // One mesh against itself lists every pair twice, and every face against itself and
  // the faces round it. Each pair is kept once, from the face with the lower index. A
  // face and one that shares a corner with it (a vertex, or one of its coincident copies)
  // are set aside: their corners lie on each other's planes, so the near-plane nudge
  // would fire on them in every attempt, and a crossing of two such faces would have to
  // start at the corner they share, where no curve can be drawn.
  if (!workFirstFaces) return;
  for (int32_t i = 0; i < candidateCount_.Count() && i < workFirstFaces->Count(); ++i) {
    CrMFace* a = workFirstFaces->GetAt(i);
    CrMVertex* ca[3];
    a->GetVertices(ca);
    const CandidateList list = CandidatesOf(i);
    for (int32_t k = 0; k < list.Count(); ++k) {
      CrMFace* b = list.GetAt(k);
      if (!b) continue;
      bool shared = b->workValue <= i;
      CrMVertex* cb[3];
      b->GetVertices(cb);
      for (int x = 0; x < 3 && !shared; ++x)
        for (int y = 0; y < 3 && !shared; ++y) shared = ca[x] == cb[y] || ca[x]->RingContains(cb[y]);
      if (shared) list.SetAt(k, nullptr);
    }
  }
}

void CrMBoolean::ClearCandidate(CrMFace* a, CrMFace* b) {
  OrderPair(&a, &b);
  const CandidateList list = CandidatesOf(a->workValue);
  if (IsFirstFace(a)) {
    for (int32_t k = 0; k < list.Count(); ++k)
      if (list.GetAt(k) == b) {
        list.SetAt(k, nullptr);
        return;
      }
  }
  RemoveConstructionLines();
  CrSetError(kCrErrBoolean);
}

void CrMBoolean::ClearMarks() {
  for (CrMPtrArray<CrMFace>* list : {workFirstFaces, workSecondFaces}) {
    if (!list) continue;
    for (CrMFace* f : *list) {
      if (CrIsLiveElement(f)) f->workValue16 = 0;
    }
  }
}

void CrMBoolean::RenumberItems() {
  // The second list first, so that in the self-intersection mode (one list twice) the
  // index is the same either way.
  for (CrMPtrArray<CrMFace>* list : {workSecondFaces, workFirstFaces}) {
    if (!list) continue;
    for (int32_t i = 0; i < list->Count(); ++i) list->GetAt(i)->workValue = i;
  }
}

// ---- classification ----

void CrMBoolean::LabelUncrossedParts() {
  // Parts of an operand that no crossing curve reaches (a solid wholly inside or outside
  // the other) get no label from any division: each such part is labelled by whether one
  // of its points lies inside the other operand. A reversed operand's inside is the rest
  // of space.
  CrMPtrArray<CrMFace>* lists[2] = {workFirstFaces, workSecondFaces};
  if (!lists[0] || !lists[1] || lists[0] == lists[1]) return;
  WorkingArrays& work = KeptWorkingArrays();
  for (int l = 0; l < 2; ++l) {
    if (l == 1 && !classifySecond) continue;
    CrMPtrArray<CrMFace>* own = lists[l];
    CrMPtrArray<CrMFace>* other = lists[1 - l];
    // Whether the other operand is turned inside out, summed over its faces only once a
    // part that needs it is met: most operands are crossed everywhere.
    int otherReversed = -1;
    // Component numbers through the workValue index: faces of one part reached over their
    // sides from the first face of the part. The part's faces are listed as they are
    // reached, and the list is walked as it grows.
    std::vector<int32_t>& component = work.component;
    std::vector<int32_t>& part = work.part;
    try {
      component.assign(static_cast<size_t>(own->Count()), -1);
      part.reserve(static_cast<size_t>(own->Count()));
    } catch (const std::bad_alloc&) {
      CrSetNoMemory();
      return;
    }
    for (int32_t start = 0; start < own->Count(); ++start) {
      if (component[static_cast<size_t>(start)] >= 0) continue;
      part.clear();
      part.push_back(start);
      component[static_cast<size_t>(start)] = start;
      bool crossed = false;
      for (size_t next = 0; next < part.size(); ++next) {
        CrMFace* f = own->GetAt(part[next]);
        if (f->Work().linkList && f->Work().linkList->First()) crossed = true;
        CrMLine* sides[3];
        f->GetLines(sides);
        for (CrMLine* s : sides) {
          CrMFace* beyond = s->faceAB == f ? s->faceBA : s->faceAB;
          if (!beyond || beyond == f) continue;
          const int32_t i = beyond->workValue;
          if (i < 0 || i >= own->Count() || own->GetAt(i) != beyond) continue;
          if (component[static_cast<size_t>(i)] >= 0) continue;
          component[static_cast<size_t>(i)] = start;
          part.push_back(i);
        }
      }
      if (crossed) continue;
      if (otherReversed < 0)
        otherReversed = SignedVolume(*other) * (l == 0 ? secondOrientation_ : firstOrientation_) < 0.0 ? 1 : 0;
      CrMVertex* c[3];
      own->GetAt(start)->GetVertices(c);
      const CrVec3 centre = CrVecScale(CrVecAdd(CrVecAdd(c[0]->position, c[1]->position), c[2]->position), 1.0 / 3.0);
      const bool inside = PointInsideFaces(centre, *other) != (otherReversed == 1);
      const int16_t label = inside ? 1 : 2;
      for (int32_t i : part) own->GetAt(i)->workValue16 = label;
    }
  }
}

// ---- welding ----

void CrMBoolean::WeldSeams(CrMMeshObj& mesh) {
  // The divisions leave every divided face's pieces on copies of their vertices, so the
  // kept pieces meet their neighbours and the other operand along seams. Each border line
  // lying on a border line of opposite orientation is welded to it, so that the result is
  // one surface whose lines have a face on each side wherever the operands close up.
  std::vector<CrMLine*> border;
  for (CrMLine* line : *mesh.LineList())
    if ((line->faceAB != nullptr) != (line->faceBA != nullptr)) border.push_back(line);
  CrMPtrArray<CrMLine> twins;
  for (CrMLine* a : border) {
    if (!CrIsLiveElement(a) || (a->faceAB != nullptr) == (a->faceBA != nullptr)) continue;
    twins.Empty();
    a->CollectTwinLines(&twins);
    if (CrFailed()) return;
    for (CrMLine* b : twins) {
      if (b == a || !CrIsLiveElement(b) || (b->faceAB != nullptr) == (b->faceBA != nullptr)) continue;
      CrMVertex* va = nullptr;
      CrMVertex* vb = nullptr;
      if (!CanWeldBorderLines(a, b, &va, &vb)) {
        if (CrFailed()) return;
        CrClearError();
        continue;
      }
      WeldBorderLines(mesh, a, b);
      if (CrFailed()) return;
      if (CrErrorSet()) {
        CrClearError();
        continue;
      }
      break;
    }
  }
}

bool CrMBoolean::DivisionsPossible() {
  for (int l = 0; l < 2; ++l) {
    CrMPtrArray<CrMFace>* list = l == 0 ? workFirstFaces : workSecondFaces;
    CrMMeshObj* mesh = l == 0 ? workFirstMesh : workSecondMesh;
    if (!list || !mesh || (l == 1 && !classifySecond)) continue;
    for (CrMFace* f : *list) {
      if (!CrIsLiveElement(f) || !f->Work().linkList || !f->Work().linkList->First()) continue;
      IntersectDrawnLines(*mesh, f, true, nullptr, FaceOwnership::kKnown);
      if (CrErrorSet()) return false;
    }
  }
  return true;
}

void CrMBoolean::ShiftSecondOperand() {
  if (!workSecondFaces) return;
  // A second mesh of its own (the cut-only kinds) moves inside a step of its own.
  if (workSecondMesh && workSecondMesh != workFirstMesh) workSecondMesh->BeginEdit();
  double offset[3];
  for (double& o : offset) o = (std::abs(std::rand()) % 50 + 50) * wideTolerance_;
  for (double& o : offset)
    if (std::abs(std::rand()) % 2 == 0) o = -o;
  const CrVec3 d = {offset[0], offset[1], offset[2]};
  std::vector<CrMVertex*> moved;
  for (CrMFace* f : *workSecondFaces) {
    CrMVertex* v[3];
    f->GetVertices(v);
    for (CrMVertex* c : v) moved.push_back(c);
  }
  std::sort(moved.begin(), moved.end());
  moved.erase(std::unique(moved.begin(), moved.end()), moved.end());
  for (CrMVertex* v : moved) {
    v->Backup();
    if (CrFailed()) return;
    v->SetPosition(CrVecAdd(v->position, d));
  }
  // The move is hundreds of tolerances, the grid's margin a few dozen: faces it brings
  // together may not be candidates yet. The lists are found again, at the tolerance the
  // meshes were given.
  const double tolerance = tolerance_;
  const double wide = wideTolerance_;
  if (!MakeCandidateLists()) return;
  FindCandidates();
  tolerance_ = tolerance;
  wideTolerance_ = wide;
  if (CrFailed()) return;
  if (operationCode == BooleanCode::kSelfIntersection) DropOwnPairs();
  SaveCandidates();
}

// ---- the solve ----

void CrMBoolean::Solve() {
  CursorRestore restore;
  const int32_t firstCount = workFirstFaces ? workFirstFaces->Count() : 0;
  if (!MakeCandidateLists()) return;
  RenumberItems();
  FindCandidates();
  if (CrFailed()) return;
  if (operationCode == BooleanCode::kSelfIntersection) DropOwnPairs();
  SaveCandidates();
  if (CrFailed()) return;
  for (CrMMeshObj* mesh : {workFirstMesh, workSecondMesh})
    if (mesh) mesh->SetTolerance(tolerance_);

  int32_t shifts = 0;
  for (int32_t attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    RemoveConstructionLines();
    if (CrFailed()) return;
    ends_.clear();
    partners_.clear();
    drawnPairs_.clear();
    if (newVertices_) newVertices_->Empty();
    bool unsettled = false;
    for (int32_t i = 0; i < firstCount && !unsettled; ++i) {
      CrMFace* a = workFirstFaces->GetAt(i);
      const CandidateList list = CandidatesOf(i);
      for (int32_t k = 0; k < list.Count(); ++k) {
        CrMFace* b = list.GetAt(k);
        if (!b) continue;
        IntersectPair(a, b);
        BusyCursor();
        if (!CrFailed()) continue;
        if (gEngineError.errorKind != kBooleanUnsettled) return;
        CrClearError();
        RestoreCandidates();
        if (cutLines_ && operationCode == BooleanCode::kCutOnly) cutLines_->Empty();
        unsettled = true;
        break;
      }
    }
    if (unsettled) {
      // Six attempts in a row left a pair unsettled: the nudges chase each other, a corner
      // pushed off one plane onto another's or back and forth between two faces of one
      // fan. The second operand then moves as a whole, which changes every near contact
      // at once, and the attempts start again. One mesh against itself has no second
      // operand to move.
      if (attempt == kMaxAttempts && shifts < kMaxShifts && operationCode != BooleanCode::kSelfIntersection) {
        ++shifts;
        ShiftSecondOperand();
        if (CrFailed()) return;
        attempt = 0;
      }
      continue;
    }
    if (operationCode == BooleanCode::kCutOnly) return;
    // Every face the curves cross must be one the division can cut. Curves that run
    // within a hair of each other's ends in a face (faces lying nearly in one plane,
    // edges nearly on edges) are not: the second operand then moves once more by an
    // offset like the first, and the attempt starts again.
    if (!DivisionsPossible()) {
      if (CrFailed()) return;
      CrClearError();
      // One mesh against itself has no second operand to move: the clean-up has no
      // answer.
      if (operationCode == BooleanCode::kSelfIntersection) {
        RemoveConstructionLines();
        if (!CrFailed()) CrSetError(kCrErrBoolean);
        return;
      }
      ShiftSecondOperand();
      if (CrFailed()) return;
      continue;
    }

    ClearMarks();
    if (CrFailed()) return;
    // The clean-up keeps every face: an uncrossed part needs no label.
    if (operationCode != BooleanCode::kSelfIntersection) LabelUncrossedParts();
    if (CrFailed()) return;
    DivisorMode mode = DivisorMode::kKeepSide2;
    DivisorModeFromInt(static_cast<int32_t>(operationCode), &mode);
    for (int l = 0; l < 2; ++l) {
      CrMPtrArray<CrMFace>* list = l == 0 ? workFirstFaces : workSecondFaces;
      CrMMeshObj* mesh = l == 0 ? workFirstMesh : workSecondMesh;
      if (!list || !mesh || (l == 1 && !classifySecond)) continue;
      for (CrMFace* f : *list) {
        // Only the faces the curves cross are divided; a face the division removed or
        // made in the meantime is no longer the list's.
        if (!CrIsLiveElement(f) || !f->Work().linkList || !f->Work().linkList->First()) continue;
        DivideFace(*mesh, f, mode, FaceLabelUndo::kScratch, FaceOwnership::kKnown);
        BusyCursor();
        if (CrErrorSet()) {
          // A division that refuses its face (drawn lines it cannot cut along, a region
          // on both sides, conflicting labels) leaves the boolean without an answer.
          if (gEngineError.errorKind != kCrErrNoMemory) {
            CrClearError();
            CrSetError(kCrErrBoolean);
          }
          return;
        }
      }
    }
    if (operationCode == BooleanCode::kUnion || operationCode == BooleanCode::kIntersection) {
      RemoveFacesWithLabel(*workFirstMesh, operationCode == BooleanCode::kUnion ? 1 : 2);
      if (CrFailed()) return;
    }
    RemoveLinelessVertices(*workFirstMesh);
    // The clean-up's pieces stand on their own vertices and leave no seam; the mesh's
    // own coincident borders are not its to weld.
    if (operationCode != BooleanCode::kSelfIntersection) WeldSeams(*workFirstMesh);
    if (CrFailed()) return;
    workFirstMesh->VerifyMesh(0);
    if (!CrFailed()) ZipHolesOff(*workFirstMesh);
    return;
  }
  RemoveConstructionLines();
  if (!CrFailed()) CrSetError(kCrErrBoolean);
}

// ---- the entry ----

CrMMeshObj* CrMBoolean::Execute(CrMMeshObj* first, CrMMeshObj* second, const CrMatrix* firstTransform,
                                const CrMatrix* secondTransform, int32_t kind) {
  const BooleanKind k = static_cast<BooleanKind>(kind);
  const bool self = k == BooleanKind::kSelfIntersection;
  const bool known = k == BooleanKind::kUnion || k == BooleanKind::kFirstMinusSecond ||
                     k == BooleanKind::kIntersection || k == BooleanKind::kSecondMinusFirst ||
                     k == BooleanKind::kCutOnly || k == BooleanKind::kCutReversed || self;
  // The self-intersection clean-up works on one mesh, given as the first (the second
  // null or the same mesh). Kinds without a meaning decline, and the caller keeps both
  // meshes.
  if (self && !second) second = first;
  if (!known || !first || !second || (first == second && !self)) {
    CrSetNotice(kCrNoticeDeclined);
    return nullptr;
  }
  firstMesh = first;
  secondMesh = second;
  auto fail = [&]() -> CrMMeshObj* {
    if (secondMesh && secondMesh != firstMesh) delete secondMesh;
    secondMesh = nullptr;
    if (k == BooleanKind::kCutOnly) return firstMesh;
    delete firstMesh;
    firstMesh = nullptr;
    return nullptr;
  };
  // The face lists take every face of their operands (both, for the clean-up of one mesh
  // that merges a second into it): room for all at once, so that they never grow.
  int32_t firstCount = 0;
  int32_t secondCount = 0;
  first->CountElements(nullptr, nullptr, &firstCount, nullptr);
  if (second != first) second->CountElements(nullptr, nullptr, &secondCount, nullptr);
  if (self) firstCount = secondCount = firstCount + secondCount;
  delete firstFaces;
  delete secondFaces;
  firstFaces = NewFaceList(std::max(kFaceListCapacity, firstCount));
  secondFaces = NewFaceList(std::max(kFaceListCapacity, secondCount));
  delete newVertices_;
  newVertices_ = new (std::nothrow) CrMPtrArray<CrMVertex>;
  if (!firstFaces || !secondFaces || !newVertices_ || !newVertices_->Reserve(kFaceListCapacity)) {
    CrSetNoMemory();
    return fail();
  }

  // Second's local frame into first's: T2 first, then the inverse of T1.
  CrMatrix inverse;
  CrMatrix identity;
  CrMatIdentity(&identity);
  CrMatInverse(firstTransform ? firstTransform : &identity, &inverse);
  CrMatMultiply(&inverse, secondTransform ? secondTransform : &identity, &relativeTransform);
  if (!CrMatIsFinite(relativeTransform)) {
    CrSetError(kCrErrBoolean);
    return fail();
  }

  CrBox box;
  first->GetLocalBox(&box);
  SetTolerance(box);
  first->SetTolerance(tolerance_);
  double jitter = wideTolerance_;
  second->GetLocalBox(&box);
  SetTolerance(box);
  second->SetTolerance(tolerance_);
  jitter = std::min(jitter, wideTolerance_);

  // The offset: three magnitudes, then three signs, each axis in x, y, z order.
  double offset[3];
  for (double& o : offset) o = (std::abs(std::rand()) % 50 + 50) * jitter;
  for (double& o : offset)
    if (std::abs(std::rand()) % 2 == 0) o = -o;
  const CrVec3 shift = {offset[0], offset[1], offset[2]};
  CrMatTranslate(&relativeTransform, &shift, &relativeTransform);

  // Which way each operand's faces turn, as given: a solid whose faces turn inward is
  // read with its normals turned round, so that only the reversal a difference makes
  // turns an operand inside out.
  {
    // The face lists hold each operand's faces for this only; they are filled again below.
    first->CollectFaces(firstFaces);
    const double firstVolume = SignedVolume(*firstFaces);
    firstFaces->Empty();
    second->CollectFaces(secondFaces);
    secondOrientation_ = SignedVolume(*secondFaces) < 0.0 ? -1.0 : 1.0;
    secondFaces->Empty();
    // An operand enclosing next to nothing (no faces, an open sheet, a sliver an earlier
    // boolean left) takes the other's way: the sign of its volume means nothing.
    CrBox firstBox;
    first->GetLocalBox(&firstBox);
    const double size = firstBox.empty ? 0.0
                                       : (firstBox.max.x - firstBox.min.x) + (firstBox.max.y - firstBox.min.y) +
                                             (firstBox.max.z - firstBox.min.z);
    const bool encloses = std::fabs(firstVolume) > 1e-6 * size * size * size;
    firstOrientation_ = !encloses ? secondOrientation_ : firstVolume < 0.0 ? -1.0 : 1.0;
    if (CrFailed()) return fail();
  }
  // Operands whose faces turn different ways would leave a result whose pieces disagree
  // along the seams: the second is turned to follow the first.
  if (secondOrientation_ != firstOrientation_) {
    second->EndEdit(false);
    second->ReverseOrientation();
    if (CrFailed()) return fail();
    secondOrientation_ = firstOrientation_;
  }
  // The operands' own steps are closed: their elements move or change for good here, and
  // the result starts a step of its own.
  first->EndEdit(false);
  second->EndEdit(false);
  switch (k) {
    case BooleanKind::kFirstMinusSecond: second->ReverseOrientation(); break;
    case BooleanKind::kSecondMinusFirst: first->ReverseOrientation(); break;
    default: break;
  }
  if (CrFailed()) return fail();
  first->EndEdit(false);
  second->EndEdit(false);

  if (k == BooleanKind::kCutOnly || k == BooleanKind::kCutReversed) {
    second->TransformAllVertices(&relativeTransform);
    first->CollectFaces(firstFaces);
    if (!CrFailed()) second->CollectFaces(secondFaces);
    operationCode = k == BooleanKind::kCutOnly ? BooleanCode::kCutOnly : BooleanCode::kIntersection;
    classifySecond = 0;
    oneMesh = 0;
    reverseSide = k == BooleanKind::kCutReversed ? 1 : 0;
    if (k == BooleanKind::kCutOnly && !CrFailed()) {
      delete cutLines_;
      cutLines_ = new (std::nothrow) CrMPtrArray<CrMLine>;
      if (!cutLines_) CrSetNoMemory();
    }
    second->EndEdit(false);
  } else if (self) {
    // Every face of the mesh in both lists. A second mesh of its own is merged in first,
    // so that the clean-up takes both meshes and loses neither.
    if (second != first) {
      first->MergeMesh(second, &relativeTransform, nullptr, nullptr);
      if (CrFailed()) return fail();
      delete second;
      secondMesh = first;
    }
    first->CollectFaces(firstFaces);
    if (!CrFailed()) first->CollectFaces(secondFaces);
    operationCode = BooleanCode::kSelfIntersection;
    classifySecond = 1;
    oneMesh = 1;
    reverseSide = 0;
  } else {
    first->MergeMesh(second, &relativeTransform, firstFaces, secondFaces);
    if (CrFailed()) return fail();
    delete second;
    secondMesh = first;
    operationCode = k == BooleanKind::kUnion ? BooleanCode::kUnion : BooleanCode::kIntersection;
    classifySecond = 1;
    oneMesh = 1;
    reverseSide = 0;
  }
  if (CrFailed()) return fail();

  first->BeginEdit();
  workFirstMesh = firstMesh;
  workSecondMesh = secondMesh;
  workFirstFaces = firstFaces;
  workSecondFaces = secondFaces;
  Solve();

  if (!CrFailed() && k != BooleanKind::kCutOnly) {
    CrMPtrArray<CrMVertex> made;
    for (CrMVertex* v : *first->VertexList())
      if (v->editState == 1 && !made.AddOrFail(v)) break;
    if (!CrFailed()) DissolveFlatVerticesOf(*first, made);
    if (!CrFailed()) RemoveDegenerateElementsRepeated(*first);
    if (!CrFailed()) first->VerifyMesh(1);
    if (!CrFailed()) first->MarkShapeChanged();
  }
  if (CrFailed()) return fail();
  if (secondMesh && secondMesh != firstMesh) delete secondMesh;
  secondMesh = nullptr;
  return firstMesh;
}
