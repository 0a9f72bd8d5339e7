// The smooth surface's items, its two levels and the subdivision steps: every old point
// moves by the smooth, crease or corner rule, every old edge gets an edge point, every old
// face a face point and is cut into one quad per corner, and sharpness falls by one per
// step.
#include "engine/surface/CrMMetaSurf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/base/CrAlloc.h"
#include "engine/base/EngineGlobals.h"
#include "engine/surface/CrMMetaSurfPlan.h"

namespace {

constexpr const char* kSource = "CrMMetaSurf";
constexpr const char* kItemSource = "CrMSurfItem";
constexpr int64_t kMaxItems = std::numeric_limits<int32_t>::max();
// The most memory one surface may take: its result level, the work level beside it and
// the draw data. Far above any character's surface; a refinement asked beyond it (a huge
// level from a file) is refused before it is tried rather than left to exhaust memory.
constexpr int64_t kMaxSurfaceBytes = int64_t{4} << 30;
// Draw data per face: four corners of position, two normals and their reversed copies,
// and texture coordinates, plus the run order.
constexpr int64_t kDrawBytesPerFace = 4 * (3 * 4 + 2) * 4 + 2 * 4;
// How many items ahead a pass fetches the records its links lead to: far enough for the
// memory to answer, near enough for the records to stay in the cache.
constexpr int32_t kRingAhead = 16;
// Below this many old edges a step's level sits in the caches and fetching ahead only
// costs instructions.
constexpr int64_t kFetchAheadEdges = int64_t{1} << 16;

using crsurf::Add;
using crsurf::Mix;
using crsurf::Scaled;

}  // namespace

// ---- origins ----

CrMSurfOrigin::CrMSurfOrigin(CrMVertex* vertex, CrMLine* line, CrMFace* face) {
  const int named = (vertex != nullptr) + (line != nullptr) + (face != nullptr);
  if (named == 0) return;
  const uintptr_t address = vertex ? reinterpret_cast<uintptr_t>(vertex)
                            : line ? reinterpret_cast<uintptr_t>(line)
                                   : reinterpret_cast<uintptr_t>(face);
  if (named > 1 || (address & kTagMask) != 0) CrInternalErrorAt(kSource, __LINE__);
  word_ = address | (vertex ? kVertexTag : line ? kLineTag : kFaceTag);
}

// ---- arrays and levels ----

template <class T>
void CrMSurfArray<T>::Reset() {
  CrFreeLarge(data_, blockBytes_);
  data_ = nullptr;
  blockBytes_ = 0;
  count_ = 0;
  capacity_ = 0;
}

template <class T>
bool CrMSurfArray<T>::Reserve(int64_t n) {
  if (n <= capacity_) return true;
  if (n > kMaxItems) return false;
  const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(T);
  // A large block starts and ends on huge-page boundaries, so that every page of it can be
  // a huge one: from an address the allocator chose, the partial huge pages at either end
  // would be taken 4 KiB at a time, hundreds of fresh pages per block.
  T* block = static_cast<T*>(CrAllocLarge(bytes));
  if (!block) return false;
  if (count_ > 0) std::memcpy(block, data_, static_cast<std::size_t>(count_) * sizeof(T));
  CrFreeLarge(data_, blockBytes_);
  data_ = block;
  blockBytes_ = bytes;
  capacity_ = static_cast<int32_t>(n);
  return true;
}

template <class T>
bool CrMSurfArray<T>::CopyFrom(const CrMSurfArray& other) {
  count_ = 0;
  if (!Reserve(other.count_)) return false;
  if (other.count_ > 0) std::memcpy(data_, other.data_, static_cast<std::size_t>(other.count_) * sizeof(T));
  count_ = other.count_;
  return true;
}

template <class T>
void CrMSurfArray<T>::Swap(CrMSurfArray& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(blockBytes_, other.blockBytes_);
  std::swap(count_, other.count_);
  std::swap(capacity_, other.capacity_);
}

template class CrMSurfArray<CrMSurfVertex>;
template class CrMSurfArray<CrMSurfEdge>;
template class CrMSurfArray<CrMSurfFace>;
template class CrMSurfArray<CrMSurfTexCoords>;
template class CrMSurfArray<CrMSurfOrigin>;
template class CrMSurfArray<int32_t>;
template class CrMSurfArray<uint32_t>;
template class CrMSurfArray<CrVec3>;
template class CrMSurfArray<CrMSurfPlanStep>;
template class CrMSurfArray<CrMSurfVertexRecipe>;
template class CrMSurfArray<CrMSurfEdgeRecipe>;
template class CrMSurfArray<CrMSurfFaceRecipe>;
template class CrMSurfArray<CrSurfCornerRule>;
template class CrMSurfArray<CrMVertex*>;
template class CrMSurfArray<CrMLine*>;

void CrMSurfLevel::Free() {
  points.Reset();
  edges.Reset();
  faces.Reset();
  texCoords.Reset();
  pointOrigins.Reset();
  edgeOrigins.Reset();
  faceOrigins.Reset();
}

void CrMSurfLevel::Clear() {
  points.Clear();
  edges.Clear();
  faces.Clear();
  texCoords.Clear();
  pointOrigins.Clear();
  edgeOrigins.Clear();
  faceOrigins.Clear();
}

void CrMSurfLevel::Swap(CrMSurfLevel& other) noexcept {
  points.Swap(other.points);
  edges.Swap(other.edges);
  faces.Swap(other.faces);
  texCoords.Swap(other.texCoords);
  pointOrigins.Swap(other.pointOrigins);
  edgeOrigins.Swap(other.edgeOrigins);
  faceOrigins.Swap(other.faceOrigins);
}

// ---- the object ----

CrMMetaSurf::CrMMetaSurf() = default;

CrMMetaSurf::~CrMMetaSurf() {
  FreeResultLevel();
  FreeWorkLevel();
  delete plan_;
}

int32_t CrMMetaSurf::EdgeIndex(const CrMSurfEdge* edge) const {
  return static_cast<int32_t>(edge - result_.edges.Data());
}

int32_t CrMMetaSurf::FaceIndex(const CrMSurfFace* face) const {
  return static_cast<int32_t>(face - result_.faces.Data());
}

void CrMMetaSurf::FreeResultLevel() {
  FreeDrawData();
  FreePlan();
  result_.Free();
  FreeStepOrigins();
}

void CrMMetaSurf::FreeWorkLevel() {
  work_.Free();
  sideInner_.Reset();
}

bool CrMMetaSurf::OriginsComplete() const {
  const int64_t points = result_.pointOrigins.Count();
  const int64_t edges = result_.edgeOrigins.Count();
  if (points == result_.points.Count() && edges == result_.edges.Count()) return true;
  // Left with the level the last step read: the vertex points stored theirs, then one edge
  // point per old edge and one face point per old face; two halves per old edge, and the
  // inner edges name their face points.
  return points == 0 && edges == 0 && stepPointOrigins_.Count() == stepEdgePointBase_ &&
         int64_t{stepEdgePointBase_} + stepEdgeOrigins_.Count() + stepFaceOrigins_.Count() == result_.points.Count() &&
         2 * int64_t{stepEdgeOrigins_.Count()} <= result_.edges.Count();
}

void CrMMetaSurf::FreeLevels() {
  FreeResultLevel();
  FreeWorkLevel();
  tracked_.Reset();
}

void CrMMetaSurf::FreePoints() {
  result_.points.Reset();
  result_.pointOrigins.Reset();
}

void CrMMetaSurf::FreePointsAndOrigins() {
  FreePoints();
  result_.edgeOrigins.Reset();
  result_.faceOrigins.Reset();
  FreeStepOrigins();
}

void CrMMetaSurf::EmptyLevels() {
  InvalidateDrawData();
  replayed_ = false;
  if (resultIsPlanned_) {
    // The planned result level waits in kept_ for a replay; level 0 is filled into the
    // larger of the spare blocks.
    kept_.Swap(result_);
    if (work_.points.Capacity() > result_.points.Capacity()) result_.Swap(work_);
    resultIsPlanned_ = false;
  }
  result_.Clear();
  work_.Clear();
  FreeStepOrigins();
}

bool CrMMetaSurf::AllocLevel(int32_t points, int32_t edges, int32_t faces, int32_t texRecords) {
  EmptyLevels();
  auto room = [](int32_t n) { return n < 1 ? int64_t{5} : int64_t{n}; };
  levelZeroRoom_[0] = room(points);
  levelZeroRoom_[1] = room(edges);
  levelZeroRoom_[2] = room(faces);
  levelZeroRoom_[3] = room(texRecords);
  const bool ok =
      result_.points.Reserve(room(points)) && result_.edges.Reserve(room(edges)) &&
      result_.faces.Reserve(room(faces)) && result_.texCoords.Reserve(room(texRecords)) &&
      (!keepOrigins || (result_.pointOrigins.Reserve(room(points)) && result_.edgeOrigins.Reserve(room(edges)) &&
                        result_.faceOrigins.Reserve(room(faces))));
  if (!ok) {
    result_.Free();
    CrSetNoMemory();
  }
  return ok;
}

bool CrMMetaSurf::AllocLevelAsBefore() {
  if (levelZeroRoom_[0] == 0) return false;
  auto room = [](int64_t n) { return static_cast<int32_t>(std::min<int64_t>(n, kMaxItems)); };
  return AllocLevel(room(levelZeroRoom_[0]), room(levelZeroRoom_[1]), room(levelZeroRoom_[2]), room(levelZeroRoom_[3]));
}

void CrMMetaSurf::ExpectLevelZero(int64_t points, int64_t edges, int64_t faces, int64_t texRecords) {
  const int64_t counts[4] = {points, edges, faces, texRecords};
  for (int32_t i = 0; i < 4; ++i)
    levelZeroRoom_[i] = std::max(levelZeroRoom_[i], std::clamp<int64_t>(counts[i], 1, kMaxItems));
}

CrMSurfVertex* CrMMetaSurf::AppendPoint() {
  CrMSurfVertex* p = result_.points.Append();
  if (!p) CrSetNoMemory();
  return p;
}

CrMSurfEdge* CrMMetaSurf::AppendEdge() {
  CrMSurfEdge* e = result_.edges.Append();
  if (!e) CrSetNoMemory();
  return e;
}

CrMSurfFace* CrMMetaSurf::AppendFace() {
  CrMSurfFace* f = result_.faces.Append();
  if (!f) CrSetNoMemory();
  return f;
}

CrMSurfTexCoords* CrMMetaSurf::AppendTexCoords() {
  CrMSurfTexCoords* t = result_.texCoords.Append();
  if (!t) CrSetNoMemory();
  return t;
}

bool CrMMetaSurf::AppendOrigin(CrMSurfArray<CrMSurfOrigin>* origins, const CrMSurfOrigin& origin) {
  CrMSurfOrigin* o = origins->Append();
  if (!o) {
    CrSetNoMemory();
    return false;
  }
  *o = origin;
  return true;
}

// ---- rings ----

int32_t CrMMetaSurf::NextIn(const CrMSurfLevel& level, int32_t p, int32_t edge) {
  const CrMSurfEdge& e = level.edges[edge];
  if (e.endA == p) return e.nextA;
  if (e.endB == p) return e.nextB;
  CrInternalErrorAt(kItemSource, 24);
}

int32_t CrMMetaSurf::PrevIn(const CrMSurfLevel& level, int32_t p, int32_t edge) {
  const CrMSurfEdge& e = level.edges[edge];
  if (e.endA == p) return e.prevA;
  if (e.endB == p) return e.prevB;
  CrInternalErrorAt(kItemSource, 24);
}

void CrMMetaSurf::FinishLevelZero() {
  const int32_t nPoints = result_.points.Count();
  const int32_t nEdges = result_.edges.Count();
  // A level 0 that outgrew the room it was given sets the room of the next builds.
  ExpectLevelZero(nPoints, nEdges, result_.faces.Count(), result_.texCoords.Count());
  auto inPoints = [nPoints](int32_t i) { return i >= 0 && i < nPoints; };
  auto inEdges = [nEdges](int32_t i) { return i >= 0 && i < nEdges; };
  // The previous links are set in the same walk that checks the next ones.
  CrMSurfEdge* edges = result_.edges.Data();
  for (int32_t i = 0; i < nEdges; ++i) {
    const CrMSurfEdge& e = edges[i];
    if (!inPoints(e.endA) || !inPoints(e.endB) || e.endA == e.endB || !inEdges(e.nextA) || !inEdges(e.nextB))
      CrInternalErrorAt(kSource, 1464);
    CrMSurfEdge& a = edges[e.nextA];
    CrMSurfEdge& b = edges[e.nextB];
    if ((a.endA != e.endA && a.endB != e.endA) || (b.endA != e.endB && b.endB != e.endB))
      CrInternalErrorAt(kSource, 1471);
    (a.endA == e.endA ? a.prevA : a.prevB) = i;
    (b.endA == e.endB ? b.prevA : b.prevB) = i;
  }
  for (int32_t i = 0; i < result_.faces.Count(); ++i) {
    const CrMSurfFace& f = result_.faces[i];
    if (!inEdges(f.edge) || f.texCoords >= result_.texCoords.Count()) CrInternalErrorAt(kSource, 1514);
  }
  // Every ring comes back to its first edge within the number of edges.
  for (int32_t p = 0; p < nPoints; ++p) {
    const int32_t first = result_.points[p].firstEdge;
    if (first < 0) continue;
    if (!inEdges(first)) CrInternalErrorAt(kSource, 1464);
    int32_t e = first;
    int32_t steps = 0;
    do {
      e = NextIn(result_, p, e);
      if (++steps > nEdges) CrInternalErrorAt(kSource, 1471);
    } while (e != first);
  }
}

bool CrMMetaSurf::TrackAllPoints() {
  const int32_t count = result_.points.Count();
  tracked_.Clear();
  if (!tracked_.Resize(count)) {
    CrSetNoMemory();
    return false;
  }
  for (int32_t i = 0; i < count; ++i) tracked_[i] = i;
  return true;
}

// ---- counts ----

bool CrMMetaSurf::RefinedCounts(int32_t levels, int64_t* points, int64_t* edges, int64_t* faces) const {
  // Exact counts: a step makes one point per old point with edges, edge and face, two
  // edges per old edge and one per face corner, and one quad per face corner.
  int64_t v = 0;
  for (int32_t i = 0; i < result_.points.Count(); ++i)
    if (result_.points[i].firstEdge >= 0) ++v;
  int64_t e = result_.edges.Count();
  int64_t f = result_.faces.Count();
  int64_t corners = 0;
  for (int32_t i = 0; i < result_.faces.Count(); ++i) corners += FaceCorners(i, nullptr, nullptr);
  int64_t allPoints = result_.points.Count();
  for (int32_t step = 0; step < levels; ++step) {
    const int64_t nv = v + e + f;
    const int64_t ne = 2 * e + corners;
    const int64_t nf = corners;
    v = nv;
    e = ne;
    f = nf;
    allPoints = nv;
    corners = 4 * nf;
    if (v > kMaxItems || e > kMaxItems || f > kMaxItems || corners > 4 * kMaxItems) return false;
  }
  *points = allPoints;
  *edges = e;
  *faces = f;
  return true;
}

// ---- subdivision ----

void CrMMetaSurf::Subdivide(int32_t levels) {
  replayed_ = false;
  resultIsPlanned_ = false;
  if (!recording_) {
    if (plan_) plan_->Forget();
  }
  if (kept_.points.Capacity() > 0) {
    // A result level kept for a plan that no longer fits: its blocks serve this build.
    if (work_.points.Capacity() < kept_.points.Capacity()) work_.Swap(kept_);
    kept_.Free();
  }
  if (levels < 1) {
    work_.Clear();
    return;
  }
  int64_t points = 0, edges = 0, faces = 0;
  const bool fits = RefinedCounts(levels, &points, &edges, &faces);
  const int64_t levelBytes = points * int64_t{sizeof(CrMSurfVertex)} + edges * int64_t{sizeof(CrMSurfEdge)} +
                             faces * int64_t{sizeof(CrMSurfFace) + sizeof(CrMSurfTexCoords)};
  if (!fits || levelBytes + levelBytes / 4 + faces * kDrawBytesPerFace > kMaxSurfaceBytes) {
    // Refused before anything is allocated: the surface would not fit the item indices.
    FreeResultLevel();
    FreeWorkLevel();
    CrSetNoMemory();
    return;
  }
  FreeStepOrigins();
  for (int32_t step = 0; step < levels; ++step) {
    faceOriginsOut_ = keepOrigins && (keepFaceOrigins || step + 1 < levels);
    allOriginsOut_ = keepOrigins && (!originsFromStep || step + 1 < levels);
    SubdivideOnce();
    if (CrFailed()) {
      FreeResultLevel();
      FreeWorkLevel();
      return;
    }
  }
  if (keepOrigins && !allOriginsOut_) {
    // The origins the last step left with the level it read outlive that level. The vertex
    // points are the old points with edges in their order, so the old points' origins
    // close up in place to become theirs: a child never lies after its point.
    CrMSurfOrigin* origins = work_.pointOrigins.Data();
    const int32_t oldPoints = std::min(work_.points.Count(), work_.pointOrigins.Count());
    for (int32_t i = 0; i < oldPoints; ++i) {
      const int32_t child = work_.points[i].child;
      if (child >= 0) origins[child] = origins[i];
    }
    work_.pointOrigins.Resize(edgePointBase_);
    stepPointOrigins_.Swap(work_.pointOrigins);
    stepEdgeOrigins_.Swap(work_.edgeOrigins);
    stepFaceOrigins_.Swap(work_.faceOrigins);
    stepEdgePointBase_ = edgePointBase_;
  }
  // The work level's blocks wait for the next build.
  work_.Clear();
}

void CrMMetaSurf::SubdivideOnce() {
  InvalidateDrawData();
  segmentsPerEdge *= 2;
  result_.Swap(work_);
  result_.Clear();

  // After a first step every point has edges; before it the points without are left out.
  int64_t v = 0;
  if (segmentsPerEdge > 2) v = work_.points.Count();
  for (int32_t i = 0; i < work_.points.Count() && segmentsPerEdge <= 2; ++i)
    if (work_.points[i].firstEdge >= 0) ++v;
  const int64_t e = work_.edges.Count();
  const int64_t f = work_.faces.Count();
  int64_t corners = 0;
  // After a first step every face is a quad; before it the corners are counted through the
  // work level's own links.
  if (segmentsPerEdge > 2) corners = 4 * f;
  for (int32_t i = 0; i < work_.faces.Count() && segmentsPerEdge <= 2; ++i) {
    const CrMSurfFace& face = work_.faces[i];
    const CrMSurfEdge& side = work_.edges[face.edge];
    const int32_t c0 = face.reversed ? side.endB : side.endA;
    const int32_t c1 = face.reversed ? side.endA : side.endB;
    const int32_t next = NextIn(work_, c1, face.edge);
    const int32_t c2 = FarEnd(work_.edges[next], c1);
    const int32_t last = FarEnd(work_.edges[PrevIn(work_, c0, face.edge)], c0);
    corners += c2 == last ? 3 : 4;
  }
  // A level without texture records has no face that names one.
  int64_t tex = 0;
  for (int32_t i = 0; i < work_.faces.Count() && work_.texCoords.Count() > 0; ++i)
    if (work_.faces[i].texCoords >= 0) tex += 4;
  if (v + e + f > kMaxItems || 2 * e + corners > kMaxItems || corners > kMaxItems || tex > kMaxItems) {
    CrSetNoMemory();
    return;
  }
  const bool ok =
      result_.points.Reserve(v + e + f) && result_.edges.Reserve(2 * e + corners) && result_.faces.Reserve(corners) &&
      result_.texCoords.Reserve(tex) &&
      (!allOriginsOut_ || (result_.pointOrigins.Reserve(v + e + f) && result_.edgeOrigins.Reserve(2 * e + corners))) &&
      (!faceOriginsOut_ || result_.faceOrigins.Reserve(corners));
  if (!ok) {
    CrSetNoMemory();
    return;
  }
  facesFirst_ = !keepOrigins;
  fetchAhead_ = e >= kFetchAheadEdges;
  if (facesFirst_) {
    if (!sideInner_.Resize(2 * e)) {
      CrSetNoMemory();
      return;
    }
    std::fill_n(sideInner_.Data(), 2 * e, -1);
  }
  if (recording_) BeginPlanStep();
  MakeVertexPoints();
  if (CrFailed()) return;
  edgePointBase_ = result_.points.Count();
  if (facesFirst_) {
    SplitFaces();
    if (CrFailed()) return;
    SplitEdges();
    if (CrFailed()) return;
  } else {
    SplitEdges();
    if (CrFailed()) return;
    SplitFaces();
    if (CrFailed()) return;
  }
  if (recording_) EndPlanStep();
  // The passes set the previous links as they link the rings.
  if (keepOrigins) {
    // The followed points move on to their children.
    for (int32_t i = 0; i < tracked_.Count(); ++i) {
      const int32_t p = tracked_[i];
      tracked_[i] = p >= 0 && p < work_.points.Count() ? work_.points[p].child : -1;
    }
  }
}

// Pass 1: the new position of every old point that has edges.
void CrMMetaSurf::MakeVertexPoints() {
  const CrMSurfEdge* edges = work_.edges.Data();
  const CrMSurfVertex* points = work_.points.Data();
  const int32_t edgeCount = work_.edges.Count();
  // While a plan is recorded, every point a sum takes is written down in the order taken.
  CrMSurfPlan* plan = recording_ ? plan_ : nullptr;
  auto note = [plan](CrMSurfArray<int32_t>* list, int32_t value) {
    if (int32_t* slot = plan->Append(list)) *slot = value;
  };
  const int32_t pointCount = work_.points.Count();
  // The children are written through a local pointer and count (see SplitFaces); the step
  // has reserved room for them.
  if (result_.points.Capacity() - result_.points.Count() < pointCount &&
      !result_.points.Reserve(int64_t{result_.points.Count()} + pointCount)) {
    CrSetNoMemory();
    return;
  }
  CrMSurfVertex* children = result_.points.Data();
  int32_t childCount = result_.points.Count();
  CrMSurfVertex* workPoints = work_.points.Data();
  const bool fetchAhead = fetchAhead_;
  for (int32_t i = 0; i < pointCount; ++i) {
    // The ring walk below chases links from edge to edge and point to point, a cache
    // miss at every step on a large level; the rings of the points a few places ahead
    // are fetched while this one is summed.
    if (fetchAhead && i + kRingAhead < pointCount) {
      const int32_t first = points[i + kRingAhead].firstEdge;
      if (first >= 0) __builtin_prefetch(&edges[first]);
    }
    if (fetchAhead && i + kRingAhead / 2 < pointCount) {
      const int32_t first = points[i + kRingAhead / 2].firstEdge;
      if (first >= 0) {
        const CrMSurfEdge& f = edges[first];
        __builtin_prefetch(&edges[f.nextA]);
        __builtin_prefetch(&edges[f.nextB]);
        __builtin_prefetch(&edges[f.prevA]);
        __builtin_prefetch(&edges[f.prevB]);
        __builtin_prefetch(&points[f.endA]);
        __builtin_prefetch(&points[f.endB]);
      }
    }
    if (fetchAhead && i + kRingAhead / 4 < pointCount) {
      // By now the ring of the point a few places ahead is mostly at hand: the edges
      // before each of its edges round the far end and the far ends themselves, which
      // give the slots' fourth corners.
      const int32_t q = i + kRingAhead / 4;
      const int32_t first = points[q].firstEdge;
      int32_t e = first;
      for (int32_t k = 0; k < 8 && e >= 0; ++k) {
        const CrMSurfEdge& E = edges[e];
        const bool fromHere = E.endA == q;
        __builtin_prefetch(&edges[fromHere ? E.prevB : E.prevA]);
        __builtin_prefetch(&points[fromHere ? E.endB : E.endA]);
        e = fromHere ? E.nextA : E.nextB;
        if (e == first) break;
      }
    }
    CrMSurfVertex& P = workPoints[i];
    if (P.firstEdge < 0) {
      P.child = -1;
      continue;
    }
    const int32_t childIndex = childCount++;
    CrMSurfVertex* C = &children[childIndex];
    P.child = childIndex;
    C->sharpness = std::max(P.sharpness - 1.0, 0.0);
    C->mark = P.mark;
    C->child = -1;
    C->firstEdge = -1;
    if (allOriginsOut_ && !AppendOrigin(&result_.pointOrigins, work_.pointOrigins[i])) {
      result_.points.Resize(childCount);
      return;
    }

    CrMSurfVertexRecipe* recipe = plan ? plan->Append(&plan->vertices) : nullptr;
    if (recipe) {
      recipe->point = i;
      recipe->edgeFirst = plan->edgeEnds.Count();
      recipe->openFirst = plan->openEnds.Count();
      recipe->faceFirst = plan->faceSlots.Count();
    }
    int32_t n = 0, nOpen = 0, nFaces = 0;
    int32_t sharpCount = P.sharpness > 0.0 ? 3 : 0;
    const bool countEdges = sharpCount == 0;
    int32_t S1 = -1, S2 = -1;
    int32_t firstSharpSide = 0, secondSharpSide = 0;
    double sharpSum = 0.0;
    bool seam = false;
    CrVec3 edgeSum = {0, 0, 0}, openSum = {0, 0, 0}, faceSum = {0, 0, 0};
    const CrVec3& p = P.position;

    int32_t e = P.firstEdge;
    int32_t steps = 0;
    do {
      const CrMSurfEdge& E = edges[e];
      const int32_t e2 = E.endA == i ? E.nextA : E.nextB;
      const CrMSurfEdge& E2 = edges[e2];
      const bool startsHere = E.endA == i;
      const int32_t Q = startsHere ? E.endB : E.endA;
      const int32_t Q2 = E2.endA == i ? E2.endB : E2.endA;
      ++n;
      if (E.sharpness > 0.0) {
        ++sharpCount;
        sharpSum += E.sharpness;
        if (countEdges) {
          if (S1 < 0) {
            S1 = Q;
            firstSharpSide = E.sideCode;
          } else if (S2 < 0) {
            S2 = Q;
            secondSharpSide = E.sideCode;
          }
        }
      }
      bool absent = false;
      if (E.sideCode >= 2) {
        Add(&openSum, points[Q].position);
        if (plan) note(&plan->openEnds, Q);
        ++nOpen;
        seam = true;
        if ((!startsHere && E.sideCode == 3) || (startsHere && E.sideCode == 2)) absent = true;
      } else {
        Add(&edgeSum, points[Q].position);
        if (plan) note(&plan->edgeEnds, Q);
      }
      const bool nextStartsHere = E2.endA == i;
      if ((!nextStartsHere && E2.sideCode == 2) || (nextStartsHere && E2.sideCode == 3)) absent = true;
      if (!absent) {
        // The slot's fourth corner: the far end of the edge before e round Q.
        const int32_t before = E.endA == Q ? E.prevA : E.prevB;
        const CrMSurfEdge& B = edges[before];
        const int32_t R = B.endA == Q ? B.endB : B.endA;
        if (plan) {
          note(&plan->faceSlots, Q);
          note(&plan->faceSlots, R == Q2 ? -1 : R);
          note(&plan->faceSlots, Q2);
        }
        if (R == Q2) {
          CrVec3 c = p;
          Add(&c, points[Q].position);
          Add(&c, points[Q2].position);
          Add(&faceSum, Scaled(c, 0.3333333333333));
        } else {
          CrVec3 c = p;
          Add(&c, points[Q].position);
          Add(&c, points[R].position);
          Add(&c, points[Q2].position);
          Add(&faceSum, Scaled(c, 0.25));
        }
        ++nFaces;
      }
      e = e2;
      if (++steps > edgeCount) CrInternalErrorAt(kSource, 540);
    } while (e != P.firstEdge);

    if (!seam && nFaces + 0.5 < n) CrInternalErrorAt(kSource, 563);
    CrMSurfVertexRule rule;
    rule.n = n;
    rule.nOpen = nOpen;
    rule.sharpCount = sharpCount;
    rule.s1 = S1;
    rule.s2 = S2;
    rule.firstSharpSide = firstSharpSide;
    rule.secondSharpSide = secondSharpSide;
    rule.sharpSum = sharpSum;
    rule.pointSharpness = P.sharpness;
    rule.seam = seam ? 1 : 0;
    const CrVec3 result =
        CrSurfApplyVertexRule(rule, p, edgeSum, openSum, faceSum, S1 >= 0 ? &points[S1].position : nullptr,
                              S2 >= 0 ? &points[S2].position : nullptr);
    if (recipe) {
      recipe->rule = rule;
      recipe->edgeCount = plan->edgeEnds.Count() - recipe->edgeFirst;
      recipe->openCount = plan->openEnds.Count() - recipe->openFirst;
      recipe->faceCount = (plan->faceSlots.Count() - recipe->faceFirst) / 3;
    }
    C->position = result;
  }
  result_.points.Resize(childCount);
}

CrVec3 CrSurfApplyVertexRule(const CrMSurfVertexRule& rule, const CrVec3& p, const CrVec3& edgeSum,
                             const CrVec3& openSum, const CrVec3& faceSum, const CrVec3* s1, const CrVec3* s2) {
  const int32_t n = rule.n;
  const int32_t nOpen = rule.nOpen;
  const int32_t sharpCount = rule.sharpCount;
  const double sharpSum = rule.sharpSum;
  // The rules that do not depend on the mirror: a point on exactly two crease edges
  // follows them (blended with the smooth position while their sharpness adds up to
  // less than 2), and a point on more stays put (blended while their mean is below 1).
  auto TwoCreaseRule = [&](const CrVec3& smooth) {
    CrVec3 crease = Scaled(p, 6.0);
    Add(&crease, *s1);
    Add(&crease, *s2);
    crease = Scaled(crease, 0.125);
    if (!(sharpSum < 2.0)) return crease;
    const double t = sharpSum * 0.5;
    return Mix(crease, t, smooth, 1.0 - t);
  };
  auto CornerRule = [&](const CrVec3& smooth) {
    const double a = sharpSum / sharpCount;
    return a < 1.0 && rule.pointSharpness < 1.0 ? Mix(p, a, smooth, 1.0 - a) : p;
  };
  CrVec3 result;
  if (!rule.seam) {
    const double inv = 1.0 / n;
    const double inv2 = inv * inv;
    CrVec3 smooth = Scaled(p, (n - 2.0) / n);
    Add(&smooth, Scaled(edgeSum, inv2));
    Add(&smooth, Scaled(faceSum, inv2));
    if (sharpCount < 2) {
      result = smooth;
    } else if (sharpCount == 2) {
      result = TwoCreaseRule(smooth);
    } else {
      result = CornerRule(smooth);
    }
  } else {
    // The mirror image counted in: every edge off the plane has a twin across it.
    const int32_t m = 2 * (n - nOpen) + nOpen;
    const double inv = 1.0 / m;
    const double inv2 = inv * inv;
    const CrVec3 E = {openSum.x, 2.0 * edgeSum.y + openSum.y, 2.0 * edgeSum.z + openSum.z};
    const CrVec3 F = {0.0, 2.0 * faceSum.y, 2.0 * faceSum.z};
    CrVec3 smooth = Scaled(p, (m - 2.0) / m);
    Add(&smooth, Scaled(E, inv2));
    Add(&smooth, Scaled(F, inv2));
    if (sharpCount == 0) {
      result = smooth;
    } else if (sharpCount == 1 && rule.firstSharpSide == 0) {
      // The edge leaves the plane; its mirror image is the second crease edge.
      const CrVec3& s = *s1;
      const CrVec3 crease = {6.0 * p.x * 0.125, (6.0 * p.y + 2.0 * s.y) * 0.125, (6.0 * p.z + 2.0 * s.z) * 0.125};
      result = sharpSum < 1.0 ? Mix(crease, sharpSum, smooth, 1.0 - sharpSum) : crease;
    } else if (sharpCount == 1) {
      result = smooth;
    } else if (sharpCount == 2 && rule.s2 >= 0 && rule.firstSharpSide != 0 && rule.secondSharpSide != 0) {
      result = TwoCreaseRule(smooth);
    } else {
      result = CornerRule(smooth);
    }
  }
  return result;
}

// Pass 2: one point per old edge and the edge's two halves, made in one walk over the old
// edges so that each is read from memory once. The halves of edge j are 2j and 2j + 1.
void CrMMetaSurf::SplitEdges() {
  const int32_t oldEdges = work_.edges.Count();
  const CrMSurfEdge* old = work_.edges.Data();
  const CrMSurfVertex* points = work_.points.Data();
  // The new items are written through local pointers and counts (see SplitFaces); the
  // step has reserved room for them.
  // After the face pass the places of the edge points and halves lie inside the counts
  // it has set, and the counts stay as they are.
  const bool facesFirst = facesFirst_;
  if (!facesFirst) {
    if (result_.edges.Count() != 0) CrInternalErrorAt(kSource, 700);
    if ((result_.points.Capacity() - result_.points.Count() < oldEdges &&
         !result_.points.Reserve(int64_t{result_.points.Count()} + oldEdges)) ||
        !result_.edges.Reserve(int64_t{2} * oldEdges)) {
      CrSetNoMemory();
      return;
    }
  } else if (result_.points.Count() - edgePointBase_ < oldEdges || result_.edges.Count() < int64_t{2} * oldEdges) {
    CrInternalErrorAt(kSource, 700);
  }
  CrMSurfVertex* outPoints = result_.points.Data();
  CrMSurfEdge* halves = result_.edges.Data();
  const int32_t* sideInner = sideInner_.Data();
  const bool fetchAhead = fetchAhead_;
  int32_t pointCount = edgePointBase_;
  int32_t edgeCount = 0;
  auto sync = [&] {
    if (facesFirst) return;
    result_.points.Resize(pointCount);
    result_.edges.Resize(edgeCount);
  };
  auto prev = [old](int32_t p, int32_t edge) {
    const CrMSurfEdge& e = old[edge];
    if (e.endA == p) return e.prevA;
    if (e.endB == p) return e.prevB;
    CrInternalErrorAt(kItemSource, 24);
  };
  // The halves round each moved point, in the order of the old ring: the half of e
  // ending at X's child is followed there by the half of e's next edge at X.
  auto halfAt = [old](int32_t edge, int32_t x) { return old[edge].endA == x ? 2 * edge : 2 * edge + 1; };
  for (int32_t j = 0; j < oldEdges; ++j) {
    // The edges this one's links lead to, their far ends and the moved ends' children,
    // fetched a few edges ahead (see MakeVertexPoints).
    if (fetchAhead && j + kRingAhead < oldEdges) {
      const CrMSurfEdge& ahead = old[j + kRingAhead];
      for (const int32_t link : {ahead.nextA, ahead.nextB, ahead.prevA, ahead.prevB}) __builtin_prefetch(&old[link]);
      __builtin_prefetch(&points[ahead.endA]);
      __builtin_prefetch(&points[ahead.endB]);
    }
    if (fetchAhead && j + kRingAhead / 2 < oldEdges) {
      const CrMSurfEdge& ahead = old[j + kRingAhead / 2];
      __builtin_prefetch(&points[FarEnd(old[ahead.prevA], ahead.endA)]);
      __builtin_prefetch(&points[FarEnd(old[ahead.nextB], ahead.endB)]);
      __builtin_prefetch(&points[FarEnd(old[ahead.nextA], ahead.endA)]);
      __builtin_prefetch(&points[FarEnd(old[ahead.prevB], ahead.endB)]);
      __builtin_prefetch(&outPoints[points[ahead.endA].child], 1);
      __builtin_prefetch(&outPoints[points[ahead.endB].child], 1);
    }
    const CrMSurfEdge& e = old[j];

    // The edge point.
    const int32_t index = pointCount++;
    CrMSurfVertex* M = &outPoints[index];
    M->sharpness = 0.0;
    M->mark = e.sideCode;
    M->child = -1;
    M->firstEdge = -1;
    if (allOriginsOut_ && !AppendOrigin(&result_.pointOrigins, work_.edgeOrigins[j])) return sync();
    CrMSurfEdgeRecipe r = {e.endA, e.endB, -1, -1, -1, -1, e.sharpness, e.sideCode};
    if (!(e.sharpness >= 1.0)) {
      // The far corners of the faces on the sides the seam keeps.
      if (e.sideCode != 3) {
        r.c1 = FarEnd(old[e.prevA], e.endA);
        r.d1 = FarEnd(old[e.nextB], e.endB);
      }
      if (e.sideCode != 2) {
        r.c2 = FarEnd(old[e.nextA], e.endA);
        r.d2 = FarEnd(old[e.prevB], e.endB);
      }
    }
    M->position = CrSurfEdgePoint(r, [points](int32_t k) -> const CrVec3& { return points[k].position; });
    if (recording_)
      if (CrMSurfEdgeRecipe* record = plan_->Append(&plan_->edges)) *record = r;

    // The two halves, linked into the rings round the moved points.
    const int32_t i1 = 2 * j, i2 = 2 * j + 1;
    edgeCount += 2;
    CrMSurfEdge* h1 = &halves[i1];
    CrMSurfEdge* h2 = &halves[i2];
    for (CrMSurfEdge* h : {h1, h2}) {
      h->colour[0] = e.colour[0];
      h->colour[1] = e.colour[1];
      h->colour[2] = e.colour[2];
      h->colourIndex = e.colourIndex;
      h->kind = e.kind;
      h->endA = index;
    }
    h1->endB = points[e.endA].child;
    h2->endB = points[e.endB].child;
    // Any half ending at a moved point can start its ring; the last one made does.
    outPoints[h1->endB].firstEdge = i1;
    outPoints[h2->endB].firstEdge = i2;
    if (facesFirst) {
      // The inner edge of the face running A to B follows H1 and precedes H2 round the
      // edge point, the one of the face running B to A the other way round.
      const int32_t ab = sideInner[i1], ba = sideInner[i2];
      h1->nextA = ab >= 0 ? ab : i2;
      h2->nextA = ba >= 0 ? ba : i1;
      h1->prevA = ba >= 0 ? ba : i2;
      h2->prevA = ab >= 0 ? ab : i1;
    } else {
      h1->nextA = i2;
      h2->nextA = i1;
      h1->prevA = i2;
      h2->prevA = i1;
    }
    h1->nextB = halfAt(e.nextA, e.endA);
    h1->prevB = halfAt(e.prevA, e.endA);
    h2->nextB = halfAt(e.nextB, e.endB);
    h2->prevB = halfAt(e.prevB, e.endB);
    M->firstEdge = i1;
    // H1 runs against e, so the one-sided seam codes swap.
    h1->sideCode = e.sideCode < 2 ? e.sideCode : static_cast<uint8_t>(5 - e.sideCode);
    h2->sideCode = e.sideCode;
    if (allOriginsOut_ && (!AppendOrigin(&result_.edgeOrigins, work_.edgeOrigins[j]) ||
                           !AppendOrigin(&result_.edgeOrigins, work_.edgeOrigins[j])))
      return sync();

    // Semi-sharp crease rule: a crease that goes on through X with exactly one other
    // sharp edge there takes a share of that edge's sharpness.
    const double s = e.sharpness;
    if (s <= 0.0) {
      h1->sharpness = s;
      h2->sharpness = s;
    } else {
      auto halfSharpness = [&](int32_t X) {
        int32_t sharpOthers = 0;
        double m = 0.0;
        int32_t other = prev(X, j);
        int32_t steps = 0;
        while (other != j) {
          const double os = old[other].sharpness;
          if (os > 0.0) {
            ++sharpOthers;
            m = os;
          }
          other = prev(X, other);
          if (++steps > oldEdges) CrInternalErrorAt(kSource, 840);
        }
        const double t = (sharpOthers == 1 && points[X].sharpness <= 0.0) ? 0.75 * s + 0.25 * m : s;
        return std::max(t - 1.0, 0.0);
      };
      h1->sharpness = halfSharpness(e.endA);
      h2->sharpness = halfSharpness(e.endB);
    }
  }
  sync();
}

// Pass 3: a face point per old face and one quad per corner.
void CrMMetaSurf::SplitFaces() {
  const bool origins = allOriginsOut_;
  const bool faceOrigins = faceOriginsOut_;
  const int32_t faceCount = work_.faces.Count();
  const CrMSurfFace* faces = work_.faces.Data();
  const CrMSurfEdge* oldEdges = work_.edges.Data();
  const CrMSurfVertex* oldPoints = work_.points.Data();
  // The new items are written through local pointers and counts: the arrays' counts are
  // integers like the items' fields, so after every store into an item the compiler would
  // read them from memory again. The step has reserved room for every item; should a
  // count fall short, the arrays grow as an append would grow them.
  // Cut before the edges are split, the face points come after the places of the edge
  // points and the inner edges after those of the halves.
  const bool facesFirst = facesFirst_;
  const int32_t oldEdgeCount = work_.edges.Count();
  int32_t* sideInner = sideInner_.Data();
  const bool fetchAhead = fetchAhead_;
  if (facesFirst && (result_.points.Count() != edgePointBase_ || result_.edges.Count() != 0))
    CrInternalErrorAt(kSource, 700);
  CrMSurfVertex* outPoints = result_.points.Data();
  CrMSurfEdge* outEdges = result_.edges.Data();
  CrMSurfFace* outFaces = result_.faces.Data();
  int32_t pointCount = facesFirst ? edgePointBase_ + oldEdgeCount : result_.points.Count();
  int32_t edgeCount = facesFirst ? 2 * oldEdgeCount : result_.edges.Count();
  int32_t newFaces = result_.faces.Count();
  auto sync = [&] {
    result_.points.Resize(pointCount);
    result_.edges.Resize(edgeCount);
    result_.faces.Resize(newFaces);
  };
  auto room = [&](int32_t corners) {
    if (pointCount < result_.points.Capacity() && edgeCount + corners <= result_.edges.Capacity() &&
        newFaces + corners <= result_.faces.Capacity())
      return true;
    sync();
    auto grow = [](auto& array, int64_t need) {
      return need <= array.Capacity() || array.Reserve(std::max(need, int64_t{array.Capacity()} * 2));
    };
    if (!grow(result_.points, int64_t{pointCount} + 1) || !grow(result_.edges, int64_t{edgeCount} + corners) ||
        !grow(result_.faces, int64_t{newFaces} + corners)) {
      CrSetNoMemory();
      return false;
    }
    outPoints = result_.points.Data();
    outEdges = result_.edges.Data();
    outFaces = result_.faces.Data();
    return true;
  };
  auto next = [oldEdges](int32_t p, int32_t edge) {
    const CrMSurfEdge& e = oldEdges[edge];
    if (e.endA == p) return e.nextA;
    if (e.endB == p) return e.nextB;
    CrInternalErrorAt(kItemSource, 24);
  };
  auto prev = [oldEdges](int32_t p, int32_t edge) {
    const CrMSurfEdge& e = oldEdges[edge];
    if (e.endA == p) return e.prevA;
    if (e.endB == p) return e.prevB;
    CrInternalErrorAt(kItemSource, 24);
  };
  for (int32_t fi = 0; fi < faceCount; ++fi) {
    // The sides of the faces a few places ahead and the halves they were split into,
    // fetched while this face is cut (see MakeVertexPoints).
    if (fetchAhead && fi + kRingAhead < faceCount) __builtin_prefetch(&oldEdges[faces[fi + kRingAhead].edge]);
    if (fetchAhead && fi + kRingAhead / 2 < faceCount) {
      const CrMSurfEdge& ahead = oldEdges[faces[fi + kRingAhead / 2].edge];
      for (const int32_t link : {ahead.nextA, ahead.nextB, ahead.prevA, ahead.prevB}) {
        __builtin_prefetch(&oldEdges[link]);
        if (facesFirst)
          __builtin_prefetch(&sideInner[2 * link], 1);
        else
          __builtin_prefetch(&outEdges[2 * link], 1);
      }
    }
    if (fetchAhead && fi + kRingAhead / 4 < faceCount) {
      // With the sides' links at hand: the side across the face and the corners.
      const CrMSurfFace& af = faces[fi + kRingAhead / 4];
      const CrMSurfEdge& as = oldEdges[af.edge];
      const int32_t a0 = af.reversed ? as.endB : as.endA;
      const int32_t a1 = af.reversed ? as.endA : as.endB;
      const int32_t l1 = a1 == as.endA ? as.nextA : as.nextB;
      const int32_t l3 = a0 == as.endA ? as.prevA : as.prevB;
      const CrMSurfEdge& e1 = oldEdges[l1];
      const int32_t a2 = FarEnd(e1, a1);
      const int32_t across = a2 == e1.endA ? e1.nextA : e1.nextB;
      __builtin_prefetch(&oldEdges[across]);
      if (facesFirst) __builtin_prefetch(&sideInner[2 * across], 1);
      __builtin_prefetch(&oldPoints[a0]);
      __builtin_prefetch(&oldPoints[a1]);
      __builtin_prefetch(&oldPoints[a2]);
      __builtin_prefetch(&oldPoints[FarEnd(oldEdges[l3], a0)]);
    }
    const CrMSurfFace& f = faces[fi];
    int32_t c[4], s[4];
    const CrMSurfEdge& side = oldEdges[f.edge];
    c[0] = f.reversed ? side.endB : side.endA;
    c[1] = f.reversed ? side.endA : side.endB;
    s[0] = f.edge;
    s[1] = next(c[1], s[0]);
    c[2] = FarEnd(oldEdges[s[1]], c[1]);
    const int32_t lastSide = prev(c[0], s[0]);
    const int32_t last = FarEnd(oldEdges[lastSide], c[0]);
    int32_t n = 3;
    if (c[2] == last) {
      s[2] = lastSide;
    } else {
      n = 4;
      c[3] = last;
      s[2] = next(c[2], s[1]);
      if (FarEnd(oldEdges[s[2]], c[2]) != last) CrInternalErrorAt(kSource, 963);
      s[3] = lastSide;
    }
    if (!room(n)) return;

    const int32_t g = pointCount++;
    CrMSurfVertex* G = &outPoints[g];
    G->position = CrSurfFacePoint(c, n, [oldPoints](int32_t k) -> const CrVec3& { return oldPoints[k].position; });
    if (recording_) RecordFacePoint(c, n);
    G->sharpness = 0.0;
    G->mark = 0;
    G->child = -1;
    if (origins && !AppendOrigin(&result_.pointOrigins, work_.faceOrigins[fi])) return sync();

    const CrMSurfEdge& e0 = oldEdges[s[0]];
    const CrMSurfEdge& e1 = oldEdges[s[1]];
    const CrMSurfEdge& e2 = oldEdges[s[2]];
    const uint8_t sideCode = (e0.sideCode > 0 && e1.sideCode > 0 && e2.sideCode > 0) ? 1 : 0;
    const CrMSurfEdge* colourFrom = nullptr;
    for (int32_t k = 0; k < 3 && !colourFrom; ++k)
      if (oldEdges[s[k]].kind == 0) colourFrom = &oldEdges[s[k]];
    if (!colourFrom && n == 4) colourFrom = &oldEdges[s[3]];
    bool allKind2 = true;
    for (int32_t k = 0; k < n; ++k) allKind2 = allKind2 && oldEdges[s[k]].kind == 2;
    uint8_t colour[4] = {0, 0, 0, 0};
    if (colourFrom) {
      colour[0] = colourFrom->colour[0];
      colour[1] = colourFrom->colour[1];
      colour[2] = colourFrom->colour[2];
      colour[3] = colourFrom->colourIndex;
    }

    int32_t tex = -1;
    if (f.texCoords >= 0) tex = f.texCoords;
    const int32_t firstInner = edgeCount;
    for (int32_t k = 0; k < n; ++k) {
      const int32_t ik = edgeCount++;
      CrMSurfEdge* I = &outEdges[ik];
      const CrMSurfEdge& ek = oldEdges[s[k]];
      const int32_t m = edgePointBase_ + s[k];
      I->endA = m;
      I->endB = g;
      I->sharpness = 0.0;
      I->sideCode = sideCode;
      I->kind = allKind2 ? 2 : 0;
      I->colour[0] = colour[0];
      I->colour[1] = colour[1];
      I->colour[2] = colour[2];
      I->colourIndex = colour[3];
      I->nextB = k > 0 ? ik - 1 : -1;
      if (k > 0) outEdges[ik - 1].prevB = ik;
      if (origins && !AppendOrigin(&result_.edgeOrigins, work_.faceOrigins[fi])) return sync();

      // Into the ring of the edge point, between the half towards corner k's child and the
      // half towards corner k + 1's child.
      const int32_t cNext = c[k + 1 < n ? k + 1 : 0];
      const int32_t toThis = ek.endA == c[k] ? 2 * s[k] : 2 * s[k] + 1;
      const int32_t toNext = ek.endA == c[k] ? 2 * s[k] + 1 : 2 * s[k];
      I->nextA = toNext;
      I->prevA = toThis;
      if (facesFirst) {
        // The halves, written later, take their links from here.
        if (sideInner[toThis] >= 0) CrInternalErrorAt(kSource, 1098);
        sideInner[toThis] = ik;
      } else {
        CrMSurfEdge& ha = outEdges[toThis];
        if (ha.endB != oldPoints[c[k]].child) CrInternalErrorAt(kSource, 1093);
        if (outEdges[toNext].endB != oldPoints[cNext].child) CrInternalErrorAt(kSource, 1096);
        if (ha.nextA != toNext) CrInternalErrorAt(kSource, 1098);
        ha.nextA = ik;
        outEdges[toNext].prevA = ik;
      }

      CrMSurfFace* face = &outFaces[newFaces++];
      face->shader = f.shader;
      face->edge = ik;
      face->reversed = 1;
      face->texCoords = -1;
      if (faceOrigins && !AppendOrigin(&result_.faceOrigins, work_.faceOrigins[fi])) return sync();
      if (tex >= 0) {
        const int32_t t = result_.texCoords.Count();
        CrMSurfTexCoords* out = AppendTexCoords();
        if (!out) return sync();
        face->texCoords = t;
        const double* uv = work_.texCoords[tex].uv;
        double avgU = 0.0, avgV = 0.0;
        for (int32_t q = 0; q < n; ++q) {
          avgU += uv[2 * q];
          avgV += uv[2 * q + 1];
        }
        const int32_t k1 = (k + 1) % n, k2 = (k + 2) % n;
        out->uv[0] = avgU / n;
        out->uv[1] = avgV / n;
        out->uv[2] = (uv[2 * k] + uv[2 * k1]) * 0.5;
        out->uv[3] = (uv[2 * k + 1] + uv[2 * k1 + 1]) * 0.5;
        out->uv[4] = uv[2 * k1];
        out->uv[5] = uv[2 * k1 + 1];
        out->uv[6] = (uv[2 * k1] + uv[2 * k2]) * 0.5;
        out->uv[7] = (uv[2 * k1 + 1] + uv[2 * k2 + 1]) * 0.5;
      }
    }
    outEdges[firstInner].nextB = firstInner + n - 1;
    outEdges[firstInner + n - 1].prevB = firstInner;
    G->firstEdge = firstInner;
  }
  sync();
}

// ---- faces and normals ----

int32_t CrMMetaSurf::FaceCorners(int32_t face, int32_t corners[4], int32_t sides[4]) const {
  const CrMSurfFace& f = result_.faces[face];
  const CrMSurfEdge& side = result_.edges[f.edge];
  int32_t c[4], s[4];
  c[0] = f.reversed ? side.endB : side.endA;
  c[1] = f.reversed ? side.endA : side.endB;
  s[0] = f.edge;
  s[1] = NextEdge(c[1], s[0]);
  c[2] = FarEnd(result_.edges[s[1]], c[1]);
  const int32_t lastSide = PrevEdge(c[0], s[0]);
  const int32_t last = FarEnd(result_.edges[lastSide], c[0]);
  int32_t n = 4;
  if (c[2] == last) {
    n = 3;
    s[2] = lastSide;
    c[3] = c[0];
    s[3] = lastSide;
  } else {
    c[3] = last;
    s[2] = NextEdge(c[2], s[1]);
    s[3] = lastSide;
  }
  if (corners)
    for (int k = 0; k < 4; ++k) corners[k] = c[k];
  if (sides)
    for (int k = 0; k < 4; ++k) sides[k] = s[k];
  return n;
}

void CrSurfTriangleNormal(const CrVec3& p0, const CrVec3& p1, const CrVec3& p2, CrVec3* out) {
  *out = crsurf::TriangleNormal(p0, p1, p2);
}

void CrUnitTriangleNormal(const CrVec3& p0, const CrVec3& p1, const CrVec3& p2, CrVec3* out) {
  CrSurfTriangleNormal(p0, p1, p2, out);
  crsurf::MakeUnit(out);
}

CrVec3 CrMMetaSurf::CornerNormal(int32_t p, int32_t leaving, int32_t entering) const {
  const CrMSurfVertex& P = result_.points[p];
  const CrVec3& at = P.position;
  auto far = [&](int32_t e) -> const CrVec3& { return result_.points[FarEnd(result_.edges[e], p)].position; };
  CrVec3 n;
  if (P.sharpness > 0.0) {
    CrUnitTriangleNormal(at, far(leaving), far(entering), &n);
    return n;
  }
  // The fan of faces round p, from the corner's own face outwards both ways, up to the
  // first sharp or seam edge on either side. Each slot adds the normal of the triangle
  // of p and its two edges' far ends, turned as the face runs.
  auto stops = [&](int32_t e) { return result_.edges[e].sharpness > 0.0 || result_.edges[e].sideCode != 0; };
  CrVec3 sum = {0, 0, 0};
  int32_t triangles = 0;
  auto addSlot = [&](int32_t into, int32_t out) {
    CrVec3 t;
    CrSurfTriangleNormal(at, far(out), far(into), &t);
    Add(&sum, t);
    ++triangles;
  };
  addSlot(entering, leaving);
  const int32_t budget = result_.edges.Count();
  int32_t e = leaving;
  int32_t steps = 0;
  while (!stops(e)) {
    const int32_t next = NextEdge(p, e);
    addSlot(e, next);
    e = next;
    if (e == entering) break;
    if (++steps > budget) CrInternalErrorAt(kItemSource, 60);
  }
  if (e == entering && !stops(entering)) {
    // Round the whole point without meeting a sharp or seam edge.
    n = sum;
    CrVecNormalize(&n);
    return n;
  }
  int32_t seamStops = result_.edges[e].sideCode != 0 ? 1 : 0;
  int32_t back = entering;
  steps = 0;
  while (!stops(back)) {
    const int32_t before = PrevEdge(p, back);
    addSlot(before, back);
    back = before;
    if (++steps > budget) CrInternalErrorAt(kItemSource, 60);
  }
  if (result_.edges[back].sideCode != 0) ++seamStops;
  n = sum;
  CrVecNormalize(&n);
  if (seamStops > 0 && !(triangles == 1 && seamStops == 2)) {
    n.x = 0.0;
    CrVecNormalize(&n);
  }
  return n;
}
