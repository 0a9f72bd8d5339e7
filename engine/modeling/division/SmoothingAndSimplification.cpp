// Smoothing vertices towards their neighbours and simplifying a region by cost-ordered
// line collapse.
#include "engine/modeling/division/SmoothingAndSimplification.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "engine/base/CrError.h"
#include "engine/base/CrPrefetch.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMPrefetchAhead.h"
#include "engine/model/CrMVertex.h"
#include "engine/modeling/construction/CutLines.h"
#include "engine/modeling/division/Collapse.h"
#include "engine/modeling/division/DegenerateCleanup.h"
#include "engine/modeling/selection/Selection.h"

namespace {

constexpr const char* kSource = "CrMMeshObjSm";
// A smoothing level outside 0 to 6.
constexpr int kReportUnknownSmoothingLevel = 96;
// A vertex whose address does not fit the marks table's word.
constexpr int kReportVertexAddressTooWide = 97;
// New marks for a vertex the marks table does not hold.
constexpr int kReportReplacedVertexNotEntered = 98;

// The closing pass of a simplification removes the triangles beside the collapsed lines
// whose twice area over their squared two sides from the first corner is below this.
constexpr double kSliverTolerance = 0.05;

double WeightOfLevel(int32_t level) {
  switch (level) {
    case 0:
    case 1: return 4.0;
    case 2:
    case 3: return 2.5;
    case 4:
    case 5:
    case 6: return 1.2;
    default: break;
  }
  CrInternalErrorAt(kSource, kReportUnknownSmoothingLevel);
}

void Decline() { CrSetNotice(kCrNoticeDeclined); }

// What the walks gathering the lines kept find out on the way.
struct LinesKept {
  int32_t ends = -1;           // as CountLineEnds over them counts; -1 after a failure
  bool drawnLines = false;     // a line lies on a face without faces of its own
  bool selected = false;       // a vertex or a line is selected
  bool looseVertices = false;  // a vertex has no line
};

// What the whole-mesh simplifications do first: the selection's neighbourhood backed up,
// linked lines and loose vertices removed, then every element backed up (the faces, the
// lines, the vertices, each in list order) and the lines, and the faces when asked for,
// gathered. Only the gathered kinds take an array: on a large mesh each is megabytes of
// fresh memory. False after a failure.
// kept null: what lines held is dropped and the lines left are gathered anew.
// kept given: the caller walked every vertex and line (CollectLinesKeptCountingEnds) and
// nothing has changed since. Without lines lying on faces only the loose vertices are
// looked for, when there are any, and lines holds every line in list order already
// (removing vertices without lines leaves the lines as they are); with nothing selected the
// mesh's selection answers need no walks of their own (on a large mesh each a read of
// megabytes from memory).
bool PrepareWholeMesh(CrMMeshObj& mesh, CrMPtrArray<CrMFace>* faces, CrMPtrArray<CrMLine>* lines,
                      const LinesKept* kept = nullptr) {
  const bool drawnLines = !kept || kept->drawnLines;
  if (kept && !kept->selected) {
    // The step opens as the backup of the selection's neighbourhood would open it, so that
    // the answers it saves for undo are the ones it would save.
    mesh.BeginEdit();
    if (CrFailed()) return false;
    mesh.NoteNothingSelected();
  }
  BackUpSelectionNeighbourhood(mesh);
  if (CrFailed()) return false;
  if (drawnLines)
    RemoveLinkedLinesAndLooseVertices(mesh);
  else if (kept->looseVertices)
    RemoveLooseVertices(mesh);
  if (CrFailed()) return false;
  if (drawnLines && lines) lines->Empty();
  CollectAll(mesh, faces, drawnLines ? lines : nullptr, nullptr);
  if (CrFailed()) return false;
  mesh.BeginEdit();
  if (CrFailed()) return false;
  // A backup goes to the removed list: the live lists stay as they are while walked.
  if (!faces) {
    for (CrMElement* e = mesh.FaceList()->First(); e; e = CrNextAsking(e))
      if (static_cast<CrMFace*>(e)->BackUp(), CrFailed()) return false;
  }
  if (BackUpElements(mesh, faces, lines, nullptr) == kCrStateFailed) return false;
  for (CrMElement* e = mesh.VertexList()->First(); e; e = CrNextAsking(e))
    if (static_cast<CrMVertex*>(e)->Backup(), CrFailed()) return false;
  return true;
}

template <class T>
bool HasNull(const CrMPtrArray<T>& array) {
  for (const T* e : array)
    if (!e) return true;
  return false;
}

bool IsBorderLine(const CrMLine* line) { return !line->faceAB || !line->faceBA; }

// The point v aims at: the mean of its two border neighbours on an open border (unless
// it has crease lines other than two), else the mean of all neighbours when it has no
// crease line, else the mean of its two crease neighbours; with any other number of
// crease lines, or no neighbour at all, its own place.
CrVec3 SmoothingTarget(const CrMVertex* v) {
  CrVec3 all = {0, 0, 0};
  CrVec3 sharp = {0, 0, 0};
  CrVec3 border = {0, 0, 0};
  int32_t n = 0;
  int32_t s = 0;
  int32_t b = 0;
  v->ForEachLine([&](CrMLine* e, CrMLine*) {
    const CrVec3& q = e->OtherEnd(v)->position;
    all = CrVecAdd(all, q);
    ++n;
    if (e->IsCrease()) {
      sharp = CrVecAdd(sharp, q);
      ++s;
    }
    if (IsBorderLine(e)) {
      border = CrVecAdd(border, q);
      ++b;
    }
    return true;
  });
  if (b == 2 && (s == 0 || s == 2)) return CrVecScale(border, 0.5);
  if (s == 0) return n > 0 ? CrVecScale(all, 1.0 / n) : v->position;
  if (s == 2) return CrVecScale(sharp, 0.5);
  return v->position;
}

// Whether the ratio leaves some vertex to remove: inside [0, 1) and a number.
bool IsUsableRatio(double ratio) { return ratio >= 0.0 && ratio < 1.0; }

// How many vertices a simplification of that many line ends removes.
int32_t CollapseTarget(int32_t ends, double ratio) {
  return static_cast<int32_t>(static_cast<double>(ends) * (1.0 - ratio));
}

// Adds to count each end of l not yet marked with mark, marking it: over a set of lines,
// the distinct vertices they end at.
void CountEndsOnce(const CrMLine* l, int32_t mark, int32_t* count) {
  for (CrMVertex* end : {l->endA, l->endB}) {
    if (end->id == mark) continue;
    end->id = mark;
    ++*count;
  }
}

// Visits the live lines in order until visit answers false. The lines' cells are asked
// for some places ahead, and what ask reads of a live line (its ends' or faces' fields)
// some places nearer, once its cell has come: on a large mesh each would be a wait.
template <class Ask, class Visit>
void ForEachLiveLineAsking(const CrMPtrArray<CrMLine>& lines, Ask&& ask, Visit&& visit) {
  constexpr int32_t kCellAhead = 16;
  constexpr int32_t kLinksAhead = 8;
  const int32_t count = lines.Count();
  for (int32_t i = 0; i < count; ++i) {
    if (i + kCellAhead < count) CrPrefetchCell(lines[i + kCellAhead]);
    if (i + kLinksAhead < count && CrIsLiveElement(lines[i + kLinksAhead])) ask(lines[i + kLinksAhead]);
    CrMLine* l = lines[i];
    if (CrIsLiveElement(l) && !visit(l)) return;
  }
}

// The lines that RemoveLinkedLinesAndLooseVertices keeps: all but the faceless lines
// lying inside faces. Counts their ends as CountLineEnds over them counts them, and
// leaves the ends' ids as it leaves them, in the same walk. Whether a line lies on a face
// is noted whatever its state, so that no line's state changing since can make a false
// drawnLines wrong. Notes too whether any vertex or line is selected, and whether any
// vertex has no line, as RemoveEveryLinelessVertex looks at it.
LinesKept CollectLinesKeptCountingEnds(CrMMeshObj& mesh, CrMPtrArray<CrMLine>* out) {
  LinesKept kept;
  // The vertices first, adding up the lines they hold: twice the lines. One block for every
  // line, on a large mesh tens of megabytes, where doubling would copy them and fault in
  // twice the memory. The sum only sizes the block: a block too large for the heap (line
  // counts a damaged mesh may hold) leaves the array to grow as it fills.
  int64_t lineEnds = 0;
  for (const CrMVertex* v : *mesh.VertexList()) {
    kept.selected = kept.selected || (v->flags & CrMVertex::kSelected);
    if (v->lineCount > 0)
      lineEnds += v->lineCount;
    else
      kept.looseVertices = true;
  }
  const int64_t room = std::numeric_limits<int32_t>::max() - out->Count();
  (void)out->Reserve(out->Count() + static_cast<int32_t>(std::min(lineEnds / 2, room)));
  const int32_t mark = mesh.TakeFreshMark();
  int32_t ends = 0;
  // The ends of lines next to each other lie apart: asked for some lines ahead.
  CrMElementAhead ahead(mesh.LineList()->First(), 8);
  for (CrMElement* e = mesh.LineList()->First(); e; e = CrNextAsking(e)) {
    if (const CrMLine* coming = ahead.Take<CrMLine>()) {
      __builtin_prefetch(&coming->endA->id);
      __builtin_prefetch(&coming->endB->id);
    }
    CrMLine* l = static_cast<CrMLine*>(e);
    kept.selected = kept.selected || (l->flags & CrMLine::kSelected);
    // A line's work record lies apart from it: read only for a line without faces.
    const bool drawn = !l->HasFace() && l->Work().faceLink;
    kept.drawnLines = kept.drawnLines || drawn;
    if (drawn && l->editState < CrMElement::kSuspendedOffset) continue;
    if (!out->AddOrFail(l)) return kept;
    CountEndsOnce(l, mark, &ends);
  }
  kept.ends = ends;
  return kept;
}

}  // namespace

// ---- smoothing ----

void InteriorVerticesOfFaces(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>& faces, CrMPtrArray<CrMVertex>* out) {
  if (HasNull(faces)) {
    Decline();
    return;
  }
  const int32_t faceMark = mesh.TakeFreshMark();
  for (CrMFace* f : faces)
    if (CrIsLiveElement(f)) f->id = faceMark;
  const int32_t vertexMark = mesh.TakeFreshMark();
  for (CrMFace* f : faces) {
    if (!CrIsLiveElement(f)) continue;
    CrMVertex* corners[3];
    f->GetVertices(corners);
    for (CrMVertex* c : corners) {
      if (c->id == vertexMark) continue;
      c->id = vertexMark;
      bool inside = true;
      int32_t visible = 0;
      c->ForEachLine([&](CrMLine* e, CrMLine*) {
        const CrMFace* g = e->FaceAt(c);
        if (g && g->id != faceMark) {
          inside = false;
          return false;
        }
        if (!(e->flags & CrMLine::kQuadDiagonal) && !IsBorderLine(e)) ++visible;
        return true;
      });
      if (CrFailed()) return;
      if (inside && visible > 1 && !out->AddOrFail(c)) return;
    }
  }
}

void SmoothVertices(CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>& vertices, int32_t level) {
  const double w = WeightOfLevel(level);
  if (vertices.IsEmpty() || HasNull(vertices)) {
    Decline();
    return;
  }
  for (const CrMVertex* v : vertices) {
    if (!CrIsLiveElement(v)) {
      Decline();
      return;
    }
  }
  mesh.BeginEdit();
  if (CrFailed()) return;
  // Every target from the old places first, so that the order of the set does not
  // matter; then every ring is backed up before the first vertex moves, so that a
  // failure leaves nothing half moved.
  CrMArray<CrVec3> places;
  if (!places.Reserve(vertices.Count())) {
    CrSetNoMemory();
    return;
  }
  const double k = 1.0 / (w + 1.0);
  for (const CrMVertex* v : vertices) {
    const CrVec3 t = SmoothingTarget(v);
    if (CrFailed()) return;
    places.Add(CrVecScale(CrVecAdd(CrVecScale(v->position, w), t), k));
  }
  for (CrMVertex* v : vertices) {
    v->BackupRing();
    if (CrFailed()) return;
  }
  for (int32_t i = 0; i < vertices.Count(); ++i) vertices[i]->SetRingPosition(places[i]);
  mesh.MarkShapeChanged();
}

void SmoothFaceRegion(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>& faces, int32_t level) {
  WeightOfLevel(level);
  if (faces.IsEmpty()) {
    Decline();
    return;
  }
  CrMPtrArray<CrMVertex> interior;
  InteriorVerticesOfFaces(mesh, faces, &interior);
  if (CrFailed()) return;
  SmoothVertices(mesh, interior, level);
}

// Smooths every vertex of the mesh, or the selected ones; nothing to smooth declines.
static void SmoothCollected(CrMMeshObj& mesh, int32_t level, bool selectedOnly) {
  WeightOfLevel(level);
  CrMPtrArray<CrMVertex> vertices;
  if (selectedOnly)
    CollectSelected(mesh, CollectMode::kSelected, nullptr, nullptr, &vertices);
  else
    CollectAll(mesh, nullptr, nullptr, &vertices);
  if (CrFailed()) return;
  if (vertices.IsEmpty()) {
    Decline();
    return;
  }
  BackUpSelectionNeighbourhood(mesh);
  if (CrFailed()) return;
  SmoothVertices(mesh, vertices, level);
}

void SmoothAll(CrMMeshObj& mesh, int32_t level) { SmoothCollected(mesh, level, false); }

void SmoothSelected(CrMMeshObj& mesh, int32_t level) { SmoothCollected(mesh, level, true); }

// ---- simplification ----

int32_t CountLineEnds(CrMMeshObj& mesh, const CrMPtrArray<CrMLine>& lines) {
  const int32_t mark = mesh.TakeFreshMark();
  int32_t count = 0;
  // The ends of lines next to each other lie apart: their marks are asked for ahead.
  const auto askEnds = [](const CrMLine* coming) {
    __builtin_prefetch(&coming->endA->id);
    __builtin_prefetch(&coming->endB->id);
  };
  ForEachLiveLineAsking(lines, askEnds, [&](CrMLine* l) {
    CountEndsOnce(l, mark, &count);
    return true;
  });
  return count;
}

static_assert(sizeof(CollapseVertexMarks::Entry) == 16, "four marks to a cache line");

bool CollapseVertexMarks::Clear(CrMArray<Entry>* table, int64_t size) {
  if (size > std::numeric_limits<int32_t>::max() / 2) {
    CrSetNoMemory();
    return false;
  }
  table->Empty();
  if (!table->Reserve(static_cast<int32_t>(size))) {
    CrSetNoMemory();
    return false;
  }
  for (int64_t i = 0; i < size; ++i) table->Add({uint64_t{kClearedGeneration} << kGenerationShift, 0.0});
  return true;
}

bool CollapseVertexMarks::Reset(int32_t lines) {
  entered_ = 0;
  // A closed surface of triangles has a vertex for about every three lines; a table of a
  // slot a line starts at most a third full, and one made for the worst case (two ends a
  // line) would be six times larger than a surface needs and probed all over. Other
  // shapes grow it.
  const int64_t wanted = std::max<int64_t>(lines, 8);
  int64_t size = 8;
  while (size < wanted) size *= 2;
  // A table of that size or larger already forgets its entries by taking the next
  // generation: a simplification's passes reset it for the same lines or fewer, and
  // writing every slot again would cost a pass over the whole table (megabytes on a large
  // mesh) each time. A larger table only spreads the same entries wider.
  if (table_.Count() >= size && generation_ != kLastGeneration) {
    ++generation_;
    return true;
  }
  generation_ = kClearedGeneration + 1;
  return Clear(&table_, size);
}

bool CollapseVertexMarks::Grow() {
  if (!Clear(&spare_, int64_t{table_.Count()} * 2)) return false;
  CrMArray<Entry> old = std::move(table_);
  table_ = std::move(spare_);
  spare_ = std::move(old);
  for (const Entry& e : spare_) {
    if (IsCurrent(e)) table_[SlotOf(e.Vertex())] = e;
  }
  return true;
}

int32_t CollapseVertexMarks::HomeSlotOf(const CrMVertex* v) const {
  // The lines are walked in list order, and neighbouring lines have their ends close
  // together in the pools: inside a stretch of 64 KiB the slot follows the address, so that
  // such ends meet near slots, and each stretch starts at a slot hashed from its number
  // (the top bits of a Fibonacci hash, which sends neighbouring stretches far apart).
  const uint32_t mask = static_cast<uint32_t>(table_.Count() - 1);
  const int shift = 64 - std::countr_zero(static_cast<uint32_t>(table_.Count()));
  const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(v));
  const uint64_t stretch = ((address >> 16) * 0x9E3779B97F4A7C15ull) >> shift;
  return static_cast<int32_t>((static_cast<uint32_t>(stretch) + static_cast<uint32_t>((address & 0xFFFF) >> 5)) & mask);
}

int32_t CollapseVertexMarks::SlotOf(const CrMVertex* v) const {
  const uint32_t mask = static_cast<uint32_t>(table_.Count() - 1);
  uint32_t slot = static_cast<uint32_t>(HomeSlotOf(v));
  while (IsCurrent(table_[static_cast<int32_t>(slot)]) && table_[static_cast<int32_t>(slot)].Vertex() != v)
    slot = (slot + 1) & mask;
  return static_cast<int32_t>(slot);
}

bool CollapseVertexMarks::Enter(const CrMVertex* v, double minCosine, bool border) {
  if (table_.IsEmpty()) {
    CrSetNoMemory();
    return false;
  }
  const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(v));
  // Vertices come from the engine's pools, which take their memory where the system
  // places it: never above 48 bits of address nor off an 8-byte boundary.
  if ((address & ~kAddressBits) != 0) CrInternalErrorAt(kSource, kReportVertexAddressTooWide);
  Entry* entry = &table_[SlotOf(v)];
  if (IsCurrent(*entry)) return true;
  if (int64_t{entered_ + 1} * 2 > table_.Count()) {
    if (!Grow()) return false;
    entry = &table_[SlotOf(v)];
  }
  *entry = {address | (border ? kBorderBit : 0) | (uint64_t{generation_} << kGenerationShift), minCosine};
  ++entered_;
  return true;
}

void CollapseVertexMarks::Replace(const CrMVertex* v, double minCosine, bool border) {
  if (table_.IsEmpty()) CrInternalErrorAt(kSource, kReportReplacedVertexNotEntered);
  Entry& entry = table_[SlotOf(v)];
  if (!IsCurrent(entry)) CrInternalErrorAt(kSource, kReportReplacedVertexNotEntered);
  entry = {(entry.word & ~kBorderBit) | (border ? kBorderBit : 0), minCosine};
}

void CollapseVertexMarks::Prefetch(const CrMVertex* v) const {
  if (!table_.IsEmpty()) __builtin_prefetch(table_.ElementAt(HomeSlotOf(v)));
}

const CollapseVertexMarks::Entry* CollapseVertexMarks::Find(const CrMVertex* v) const {
  if (table_.IsEmpty()) return nullptr;
  const Entry& entry = table_[SlotOf(v)];
  return IsCurrent(entry) ? &entry : nullptr;
}

namespace {

// What the marks keep of a vertex: MinNormalCosine, and whether TestOpenAndCrease finds
// an open side or a crease line, from one walk round the vertex instead of three, each
// face's normal taken once. The sums and comparisons run in the walk's order, as those
// functions run them, so that the results are the same to the bit; a fan of more faces
// than the walk keeps normals for takes MinNormalCosine itself.
struct EndMarks {
  double minCosine;
  bool border;
};

// The arithmetic below repeats that of the engine's vector functions operation for
// operation, inline: the walk round every end of every pass calls them millions of times.
inline CrVec3 Minus(const CrVec3& a, const CrVec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline double Dot(const CrVec3& a, const CrVec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// As CrVecNormalize.
inline void Normalize(CrVec3* v) {
  const double len2 = Dot(*v, *v);
  if (len2 <= 1e-16) {
    *v = {0.0, 0.0, 1.0};
    return;
  }
  const double s = 1.0 / std::sqrt(len2);
  *v = {v->x * s, v->y * s, v->z * s};
}

// As CrMFace::GetNormal: the corners from the first side on, as GetVertices gives them.
inline CrVec3 NormalOf(const CrMFace* f) {
  const CrMLine* e = f->firstLine;
  const bool alongAB = e->faceAB == f;
  const CrVec3& p0 = (alongAB ? e->endA : e->endB)->position;
  const CrVec3& p1 = (alongAB ? e->endB : e->endA)->position;
  const CrMLine* second = alongAB ? e->wingAfterB : e->wingAfterA;
  const CrVec3& p2 = (second->faceAB == f ? second->endB : second->endA)->position;
  const CrVec3 a = Minus(p1, p0);
  const CrVec3 b = Minus(p2, p0);
  CrVec3 n = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  Normalize(&n);
  return n;
}

// The normal of f, the face e has at v, next being the line after e round v: as NormalOf,
// but from the corners the walk round v knows, without reading the side of f across from
// v. f runs along e from v, and along next back to v, so that its corners in turn are v,
// e's far end q and next's far end r; GetVertices starts them at the start of f's first
// side: v for e, r for next, q for the side across. A face that does not run so (next
// not bordering it from r, a side with f on both hands, a repeated corner) takes NormalOf.
inline CrVec3 NormalAt(const CrMVertex* v, const CrMFace* f, const CrMLine* e, const CrMLine* next) {
  const CrMVertex* q = e->OtherEnd(v);
  const CrMVertex* r = next->OtherEnd(v);
  if (next->FaceAt(r) != f || e->faceAB == e->faceBA || next->faceAB == next->faceBA || q == r || q == v || r == v)
    return NormalOf(f);
  const CrMLine* first = f->firstLine;
  const CrMVertex* c0 = first == e ? v : first == next ? r : q;
  const CrMVertex* c1 = first == e ? q : first == next ? v : r;
  const CrMVertex* c2 = first == e ? r : first == next ? q : v;
  const CrVec3 a = Minus(c1->position, c0->position);
  const CrVec3 b = Minus(c2->position, c0->position);
  CrVec3 n = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  Normalize(&n);
  return n;
}

// The walks over the lines in list order read each line's ends, the ends' marks and the
// lines round the ends. Lines made next to each other lie near each other, their ends
// less so: those are asked for some lines ahead, in stages, each stage reading only what
// the stage before asked for (and the ends only of a live line, whose ends are live).
inline void PrefetchLinesAhead(const CrMPtrArray<CrMLine>& lines, int32_t i, const CollapseVertexMarks& marks) {
  constexpr int32_t kCellAhead = 16;
  constexpr int32_t kEndsAhead = 8;
  constexpr int32_t kFansAhead = 4;
  const int32_t count = lines.Count();
  if (i + kCellAhead < count) CrPrefetchCell(lines[i + kCellAhead]);
  if (i + kEndsAhead < count && CrIsLiveElement(lines[i + kEndsAhead])) {
    const CrMLine* l = lines[i + kEndsAhead];
    CrPrefetchCell(l->endA);
    CrPrefetchCell(l->endB);
  }
  if (i + kFansAhead < count && CrIsLiveElement(lines[i + kFansAhead])) {
    const CrMLine* l = lines[i + kFansAhead];
    for (const CrMVertex* v : {l->endA, l->endB}) {
      marks.Prefetch(v);
      CrPrefetchCell(v->firstLine);
    }
  }
}

// A line round a vertex and the line after it, as the walk round the vertex gives them.
struct FanSide {
  CrMLine* e;
  CrMLine* next;
};

// The sides a vertex's marks keep, and the normals of its faces, at most.
constexpr int32_t kKeptSides = 32;

// The marks of v from a walk round it: forEachSide(visit) calls visit(e, next) for each
// side in the walk's order.
template <class ForEachSide>
EndMarks MarksOver(const CrMVertex* v, ForEachSide&& forEachSide) {
  CrVec3 normals[kKeptSides];
  int32_t faces = 0;
  CrVec3 sum = {0, 0, 0};
  double extra = 0.0;
  bool border = false;
  forEachSide([&](CrMLine* e, CrMLine* next) {
    if (e->IsCrease()) border = true;
    if (const CrMFace* f = e->FaceAt(v)) {
      CrVec3 n = NormalAt(v, f, e, next);
      if (faces < kKeptSides) normals[faces] = n;
      ++faces;
      // Each triangle of a quad counts half in the vertex normal (ComputeNormal).
      if ((e->flags | next->flags) & CrMLine::kQuadDiagonal) n = {n.x * 0.5, n.y * 0.5, n.z * 0.5};
      sum.x += n.x;
      sum.y += n.y;
      sum.z += n.z;
      return true;
    }
    border = true;
    // An open side: how sharply the border turns here.
    const CrVec3& p = v->position;
    const CrVec3& q = e->OtherEnd(v)->position;
    const CrVec3& r = next->OtherEnd(v)->position;
    CrVec3 d1 = Minus(p, q);
    CrVec3 d2 = Minus(r, p);
    Normalize(&d1);
    Normalize(&d2);
    extra = Dot(d1, d2) - 1.0;
    return true;
  });
  if (faces > kKeptSides) return {v->MinNormalCosine(), border};
  CrVec3 normal = {0, 0, 1};
  if (faces > 0) {
    normal = sum;
    if (Dot(normal, normal) > 1e-16) Normalize(&normal);
  }
  double m = 1.0;
  for (int32_t i = 0; i < faces; ++i) m = std::min(m, Dot(normal, normals[i]));
  return {m + extra, border};
}

// The marks of v from its sides, gathered already: all of them, at most kKeptSides.
EndMarks MarksOfSides(const CrMVertex* v, const FanSide* sides, int32_t count) {
  return MarksOver(v, [&](auto&& visit) {
    for (int32_t i = 0; i < count; ++i) visit(sides[i].e, sides[i].next);
  });
}

EndMarks MarksOfEnd(const CrMVertex* v) {
  // The lines round v first, each face asked for from memory as it is met: the faces are
  // what the walk itself does not read, and asked for together their loads overlap
  // instead of each waiting for the last. A fan of more lines walks again.
  FanSide sides[kKeptSides];
  int32_t count = 0;
  bool fits = true;
  v->ForEachLine([&](CrMLine* e, CrMLine* next) {
    if (count == kKeptSides) {
      fits = false;
      return false;
    }
    if (const CrMFace* f = e->FaceAt(v)) __builtin_prefetch(f);
    sides[count++] = {e, next};
    return true;
  });
  if (fits) return MarksOfSides(v, sides, count);
  return MarksOver(v, [&](auto&& visit) { v->ForEachLine(visit); });
}

// Enters end unless it is there already; false after a failure.
bool MarkEnd(const CrMVertex* end, CollapseVertexMarks* marks) {
  if (marks->Find(end)) return true;
  const EndMarks found = MarksOfEnd(end);
  return !CrFailed() && marks->Enter(end, found.minCosine, found.border);
}

// The record of the live line l from its ends' entries (see above for the cost).
CollapseRecord RecordOf(CrMLine* l, const CollapseVertexMarks::Entry& a, const CollapseVertexMarks::Entry& b) {
  const CrVec3 d = Minus(l->endA->position, l->endB->position);
  const double length = std::sqrt(Dot(d, d));  // as CrPointDistance
  const double c = std::max(a.minCosine, b.minCosine);
  double cost = ((1.0 - (c + 2.0) / 3.0) + 0.1) * length;
  if (a.Border() && b.Border()) cost *= 4.0;
  // The sort needs an order among all costs.
  if (std::isnan(cost)) cost = std::numeric_limits<double>::infinity();
  CrMVertex* dissolve = nullptr;
  if (a.Border() != b.Border()) dissolve = a.Border() ? l->endB : l->endA;
  return {cost, l, dissolve};
}

// Visits each live line of lines in order, asking for the cells of lines ahead first;
// stops when visit answers false.
template <class Visit>
void ForEachLiveLineAhead(const CrMPtrArray<CrMLine>& lines, const CollapseVertexMarks& marks, Visit&& visit) {
  const int32_t count = lines.Count();
  for (int32_t i = 0; i < count; ++i) {
    PrefetchLinesAhead(lines, i, marks);
    CrMLine* l = lines[i];
    if (CrIsLiveElement(l) && !visit(l)) return;
  }
}

// The walks round vertices ahead of the work (EndWalks, FansAhead) cost work of their own
// and gain only where the cells they ask for would come from main memory: they run for
// this many lines or records and more (a record a line: some 12 MB of lines, faces and
// vertices), past what the caches near a core hold, and EndWalks only for lines out of
// the order their cells were handed out in (see ForEachLiveLineMarking).
constexpr int32_t kWalkAheadFrom = 1 << 16;

// One step of a walk round v ahead of the work that reads its lines: asks for the face e
// has at v and for e's far end, and answers the line after e round v (null when e does
// not end at v).
inline CrMLine* StepRoundAsking(const CrMVertex* v, const CrMLine* e) {
  if (const CrMFace* f = e->FaceAt(v)) CrPrefetchCell(f);
  CrPrefetchCell(e->OtherEnd(v));
  return v->StepFrom(e);
}

// Walks round the ends a chunk of lines meets first, a step of every walk at a time, each
// gathering the sides of its end as MarksOfEnd does: the waits for memory of the walks
// overlap. A walk that does not close within the sides kept, or breaks off, is left to
// MarksOfEnd, which walks again and reports a broken walk.
class EndWalks {
 public:
  static constexpr int32_t kMaxEnds = 64;
  // Forgets every walk; sides holds kMaxEnds * kKeptSides.
  void Reset(FanSide* sides) {
    sides_ = sides;
    count_ = 0;
    walking_ = 0;
    closed_ = 0;
  }
  // Starts a walk round v; at most kMaxEnds.
  void Add(const CrMVertex* v) {
    const int32_t k = count_++;
    ends_[k] = v;
    firstLines_[k] = v->firstLine;
    at_[k] = v->firstLine;
    counts_[k] = 0;
    if (at_[k]) {
      CrPrefetchCell(at_[k]);
      walking_ |= uint64_t{1} << k;
    } else {
      closed_ |= uint64_t{1} << k;
    }
  }
  bool Walking() const { return walking_ != 0; }
  // One step of every walk going on: the line it reached, asked for a step ago, its face
  // and far end asked for now.
  void Step() {
    for (uint64_t left = walking_; left; left &= left - 1) {
      const int k = std::countr_zero(left);
      const uint64_t bit = uint64_t{1} << k;
      const CrMVertex* v = ends_[k];
      CrMLine* e = at_[k];
      CrMLine* next = StepRoundAsking(v, e);
      if (!next || counts_[k] == kKeptSides) {
        walking_ &= ~bit;
        continue;
      }
      sides_[k * kKeptSides + counts_[k]++] = {e, next};
      if (next == firstLines_[k]) {
        walking_ &= ~bit;
        closed_ |= bit;
      } else {
        at_[k] = next;
        CrPrefetchCell(next);
      }
    }
  }
  int32_t Count() const { return count_; }
  const CrMVertex* End(int32_t k) const { return ends_[k]; }
  // The marks of walk k's end, once no walk is going on.
  EndMarks MarksOf(int32_t k) const {
    return (closed_ >> k & 1) ? MarksOfSides(ends_[k], sides_ + k * kKeptSides, counts_[k]) : MarksOfEnd(ends_[k]);
  }

 private:
  FanSide* sides_ = nullptr;
  const CrMVertex* ends_[kMaxEnds];
  CrMLine* firstLines_[kMaxEnds];
  CrMLine* at_[kMaxEnds];
  int32_t counts_[kMaxEnds];
  int32_t count_ = 0;
  uint64_t walking_ = 0;  // a bit a walk
  uint64_t closed_ = 0;   // the walks that came round within the sides kept
};

// Whether nearly all the lines stand one cell from the line before them, as the lines of a
// mesh made or read in one go stand (the pools hand out cells one after another). Reads
// the array alone, none of the cells.
bool LaidOutInOrder(const CrMPtrArray<CrMLine>& lines) {
  const int32_t count = lines.Count();
  int32_t oneCellApart = 0;
  for (int32_t i = 1; i < count; ++i) {
    const auto a = reinterpret_cast<std::uintptr_t>(lines[i - 1]);
    const auto b = reinterpret_cast<std::uintptr_t>(lines[i]);
    oneCellApart += (a < b ? b - a : a - b) == sizeof(CrMLine);
  }
  return oneCellApart >= count - count / 8;
}

// Enters the ends of the live lines in marks, as MarkEnd one line after another would,
// and then visits each line; stops when visit answers false or after a failure. On a large
// mesh whose lines edits have scattered, the walk round an end met for the first time
// waits for memory at almost every line. The lines go in chunks instead: the ends a chunk
// meets first are walked round together (EndWalks), a step of all the walks for each end
// whose marks the chunk before takes, and the rest once that chunk has visited its lines.
// Lines laid out in order (LaidOutInOrder) lie near the lines made with them, which the
// walk over the array has just read or the processor's own stream ahead of it brings: a
// walk round an end finds its lines in the caches, and the walks ahead would only cost
// (a third more time a line on a sphere of 200k triangles).
template <class Visit>
void ForEachLiveLineMarking(const CrMPtrArray<CrMLine>& lines, CollapseVertexMarks* marks, Visit&& visit) {
  if (lines.Count() < kWalkAheadFrom || LaidOutInOrder(lines)) {
    // Within the caches, or in order, the walks one by one are faster.
    ForEachLiveLineAhead(lines, *marks, [&](CrMLine* l) {
      // Both ends are entered before either entry is read: entering B may grow the table.
      return MarkEnd(l->endA, marks) && MarkEnd(l->endB, marks) && visit(l);
    });
    return;
  }
  constexpr int32_t kChunk = EndWalks::kMaxEnds / 2;
  CrMArray<FanSide> gathered;
  if (!gathered.Reserve(2 * EndWalks::kMaxEnds * kKeptSides)) {
    CrSetNoMemory();
    return;
  }
  EndWalks walks[2];
  const int32_t count = lines.Count();
  auto live = [&](int32_t i) -> CrMLine* {
    CrMLine* l = lines[i];
    return CrIsLiveElement(l) ? l : nullptr;
  };
  // Enters the ends chunk c meets first with no marks for now and starts the walks round
  // them; asks for the cells of the lines two chunks on, and for the ends and their marks
  // of the next chunk. False after a failure.
  auto start = [&](int32_t c) {
    EndWalks& w = walks[c % 2];
    w.Reset(gathered.Data() + (c % 2) * EndWalks::kMaxEnds * kKeptSides);
    const int32_t first = c * kChunk;
    const int32_t last = std::min(count, first + kChunk);
    for (int32_t i = last + kChunk; i < std::min(count, last + 2 * kChunk); ++i) CrPrefetchCell(lines[i]);
    for (int32_t i = last; i < std::min(count, last + kChunk); ++i) {
      if (const CrMLine* l = live(i)) {
        for (const CrMVertex* v : {l->endA, l->endB}) {
          CrPrefetchCell(v);
          marks->Prefetch(v);
        }
      }
    }
    for (int32_t i = first; i < last; ++i) {
      const CrMLine* l = live(i);
      if (!l) continue;
      for (const CrMVertex* v : {l->endA, l->endB}) {
        if (marks->Find(v)) continue;
        if (!marks->Enter(v, 0.0, false)) return false;
        w.Add(v);
      }
    }
    return true;
  };
  const int32_t chunks = (count + kChunk - 1) / kChunk;
  if (chunks == 0 || !start(0)) return;
  while (walks[0].Walking()) walks[0].Step();
  for (int32_t c = 0; c < chunks; ++c) {
    EndWalks& w = walks[c % 2];
    EndWalks& coming = walks[(c + 1) % 2];
    if (c + 1 < chunks) {
      if (!start(c + 1)) return;
    } else {
      coming.Reset(nullptr);
    }
    for (int32_t k = 0; k < w.Count(); ++k) {
      const EndMarks found = w.MarksOf(k);
      if (CrFailed()) return;
      marks->Replace(w.End(k), found.minCosine, found.border);
      coming.Step();
    }
    const int32_t first = c * kChunk;
    for (int32_t i = first; i < std::min(count, first + kChunk); ++i) {
      CrMLine* l = live(i);
      if (l && !visit(l)) return;
    }
    while (coming.Walking()) coming.Step();
  }
}

// One block for the records of a pass: on a large mesh tens of megabytes filled at once.
bool ReserveRecords(CrMArray<CollapseRecord>* out, int32_t lines) {
  if (out->Reserve(out->Count() + lines)) return true;
  CrSetNoMemory();
  return false;
}

}  // namespace

void MarkBorderVertices(CrMMeshObj& mesh, const CrMPtrArray<CrMLine>& lines, CollapseVertexMarks* marks) {
  (void)mesh;
  ForEachLiveLineMarking(lines, marks, [](CrMLine*) { return true; });
}

void MarkAndBuildCollapseRecords(CrMMeshObj& mesh, const CrMPtrArray<CrMLine>& lines, CollapseVertexMarks* marks,
                                 CrMArray<CollapseRecord>* out, LineEndCount* ends) {
  (void)mesh;
  if (!ReserveRecords(out, lines.Count())) return;
  ForEachLiveLineMarking(lines, marks, [&](CrMLine* l) {
    if (ends) {
      CountEndsOnce(l, ends->mark, &ends->count);
    }
    return out->AddOrFail(RecordOf(l, *marks->Find(l->endA), *marks->Find(l->endB)));
  });
}

void BuildCollapseRecords(CrMMeshObj& mesh, const CrMPtrArray<CrMLine>& lines, const CollapseVertexMarks& marks,
                          CrMArray<CollapseRecord>* out) {
  (void)mesh;
  if (!ReserveRecords(out, lines.Count())) return;
  ForEachLiveLineAhead(lines, marks, [&](CrMLine* l) {
    const CollapseVertexMarks::Entry* a = marks.Find(l->endA);
    const CollapseVertexMarks::Entry* b = marks.Find(l->endB);
    return !a || !b || out->AddOrFail(RecordOf(l, *a, *b));
  });
}

namespace {

// The sort key of a cost: unsigned integers in the order of the numbers, 0 and -0 alike.
uint64_t CostKey(double cost) {
  const uint64_t bits = cost == 0.0 ? 0 : std::bit_cast<uint64_t>(cost);
  constexpr uint64_t kSign = uint64_t{1} << 63;
  return (bits & kSign) ? ~bits : bits | kSign;
}

constexpr int kDigitBits = 11;
constexpr int kDigits = (64 + kDigitBits - 1) / kDigitBits;
constexpr uint32_t kBuckets = 1u << kDigitBits;

uint32_t DigitOf(uint64_t key, int digit) {
  return static_cast<uint32_t>(key >> (digit * kDigitBits)) & (kBuckets - 1);
}

}  // namespace

bool SortCollapseRecords(CrMArray<CollapseRecord>* records, CrMArray<CollapseRecord>* scratch) {
  const int32_t n = records->Count();
  if (n < 2) return true;
  CrMArray<uint32_t> counts;
  if (!scratch->Reserve(n) || !counts.Reserve(kDigits * kBuckets)) {
    CrSetNoMemory();
    return false;
  }
  // Every digit's counts from one read; a digit that all keys share moves nothing. Costs
  // of one surface lie within a few powers of two, so the top digits are mostly skipped.
  for (uint32_t i = 0; i < kDigits * kBuckets; ++i) counts.Add(0);
  for (const CollapseRecord& r : *records) {
    const uint64_t key = CostKey(r.cost);
    for (int d = 0; d < kDigits; ++d)
      ++counts[d * static_cast<int32_t>(kBuckets) + static_cast<int32_t>(DigitOf(key, d))];
  }
  // Least significant digit first, each pass stable: equal keys keep their order.
  CollapseRecord* from = records->Data();
  CollapseRecord* to = scratch->Data();
  for (int d = 0; d < kDigits; ++d) {
    uint32_t* count = counts.ElementAt(d * static_cast<int32_t>(kBuckets));
    if (count[DigitOf(CostKey(from[0].cost), d)] == static_cast<uint32_t>(n)) continue;
    uint32_t start = 0;
    for (uint32_t b = 0; b < kBuckets; ++b) {
      const uint32_t c = count[b];
      count[b] = start;
      start += c;
    }
    for (int32_t i = 0; i < n; ++i) to[count[DigitOf(CostKey(from[i].cost), d)]++] = from[i];
    std::swap(from, to);
  }
  if (from != records->Data())
    std::memcpy(static_cast<void*>(records->Data()), from, static_cast<std::size_t>(n) * sizeof(CollapseRecord));
  return true;
}

namespace {

// How far ahead of the collapse running the records' memory is asked for: the line of a
// record, then, once it is there, the walks round its ends (FansAhead, on large meshes),
// and the ends, faces and wings it names.
constexpr int32_t kLineAhead = 24;
constexpr int32_t kFanAhead = 16;
constexpr int32_t kNeighbourhoodAhead = 4;

// A walk round a vertex ahead of the work that reads its lines, one line a step: each step
// reads the line the last step asked for, and asks for the next line round the vertex and
// for the face beside it and the line's far end (the collapse reads the corners round
// both ends). Round a vertex every line is found only through the one before, so that one
// walk waits for memory at every step; walks round the ends of several coming records wait
// side by side and are done by the time their collapse runs. They step once for each
// record that is not passed over: the records passed over go by faster than memory
// answers, and a step reads what the step before asked for. A walk only reads: a line that
// a change in between took off the vertex stops it, and the memory of removed lines stays
// valid while the step is open.
class FanAhead {
 public:
  // From line, a line round end.
  void Start(const CrMLine* line, const CrMVertex* end) {
    end_ = end;
    first_ = line;
    at_ = line;
    steps_ = 0;
  }
  // One step; false when the walk is done.
  bool Step() {
    // The side of the face at the end across from it: moving the face rewires it.
    CrPrefetchCell(at_->endA == end_ ? at_->wingAfterB : at_->wingAfterA);
    const CrMLine* next = StepRoundAsking(end_, at_);
    if (!next || next == first_ || ++steps_ == kMaxSteps) return false;
    CrPrefetchCell(next);
    at_ = next;
    return true;
  }

 private:
  // A vertex of many lines is walked only this far ahead.
  static constexpr int32_t kMaxSteps = 16;
  const CrMVertex* end_ = nullptr;
  const CrMLine* first_ = nullptr;
  const CrMLine* at_ = nullptr;
  int32_t steps_ = 0;
};

// Walks round the ends of a window of coming records, two a record: a record's slot is
// taken again by the record that many ahead.
template <int32_t kAhead>
class FansAhead {
 public:
  static_assert(2 * kAhead <= 32);
  // Stops the walks of record i's slot, and starts walks round the ends of line that are
  // asked for.
  void Take(int32_t i, const CrMLine* line, bool walkA, bool walkB) {
    const int32_t at = 2 * (i % kAhead);
    walking_ &= ~(3u << at);
    if (walkA) {
      fans_[at].Start(line, line->endA);
      walking_ |= 1u << at;
    }
    if (walkB) {
      fans_[at + 1].Start(line, line->endB);
      walking_ |= 2u << at;
    }
  }
  // One step of every walk going on.
  void Step() {
    for (uint32_t left = walking_; left; left &= left - 1) {
      const int k = std::countr_zero(left);
      if (!fans_[k].Step()) walking_ &= ~(1u << k);
    }
  }

 private:
  FanAhead fans_[2 * kAhead];
  uint32_t walking_ = 0;  // a bit for each walk going on
};

// The neighbourhood a collapse of the line reads first. Only the line's own words are
// read (its memory stays valid while the step is open, removed or not).
inline void PrefetchCollapse(const CrMLine* line) {
  for (const CrMVertex* v : {line->endA, line->endB}) CrPrefetchCell(v);
  for (const CrMFace* f : {line->faceAB, line->faceBA}) CrPrefetchCell(f);
  for (const CrMLine* w : {line->wingBeforeA, line->wingAfterA, line->wingAfterB, line->wingBeforeB}) CrPrefetchCell(w);
}

}  // namespace

bool CollapseRecords(CrMMeshObj& mesh, const CrMArray<CollapseRecord>& records, int32_t pass, int32_t* remaining,
                     bool backedUp) {
  const int32_t mark = mesh.TakeFreshMark();
  const int32_t start = *remaining;
  if (start < 1) return true;
  const int32_t count = records.Count();
  // The records run in cost order, each collapse in its own corner of the mesh: every one
  // would wait for memory unless its neighbourhood is asked for some records before.
  FansAhead<kFanAhead> fans;
  const bool walkAhead = count >= kWalkAheadFrom;
  for (int32_t i = 0; i < count; ++i) {
    if (i + kLineAhead < count) CrPrefetchCell(records[i + kLineAhead].line);
    if (walkAhead && i + kFanAhead < count) {
      // The walks of record i, whose collapse runs now, go to record i + kFanAhead, unless
      // its line is passed over already.
      const CrMLine* ahead = records[i + kFanAhead].line;
      const bool walk = CrIsLiveElement(ahead) && ahead->id != mark;
      fans.Take(i, ahead, walk, walk);
    }
    if (i + kNeighbourhoodAhead < count) PrefetchCollapse(records[i + kNeighbourhoodAhead].line);
    const CollapseRecord& r = records[i];
    CrMLine* line = r.line;
    if (!CrIsLiveElement(line) || line->id == mark) continue;
    if (walkAhead) fans.Step();
    if (r.dissolve && (!CrIsLiveElement(r.dissolve) || !line->HasEnd(r.dissolve))) continue;
    if (!backedUp) {
      TouchForCollapse(mesh, line);
      if (CrFailed()) return true;
    }
    // A collapse the surface refuses changes nothing and is passed over; the notice some
    // refusals leave would otherwise make the whole simplification look declined.
    const CrErrorTriple before = gEngineError;
    CrMVertex* survivor = nullptr;
    const bool collapsed = CollapseLine(mesh, line, r.dissolve, &survivor, nullptr, nullptr);
    if (CrFailed()) return true;
    if (!collapsed) {
      gEngineError = before;
      continue;
    }
    if (--*remaining < 1) return true;
    if (pass < 3 && *remaining < start / 2) return false;
    if (survivor && CrIsLiveElement(survivor)) {
      survivor->ForEachLine([&](CrMLine* e, CrMLine*) {
        e->id = mark;
        return true;
      });
      if (CrFailed()) return true;
    }
  }
  return pass > 2;
}

namespace {

// Simplify, with backedUp as CollapseRecords takes it.
void SimplifyLines(CrMMeshObj& mesh, const CrMPtrArray<CrMLine>& lines, double ratio, bool backedUp) {
  if (!IsUsableRatio(ratio) || HasNull(lines)) {
    Decline();
    return;
  }
  // With every element backed up the step is open, and the BeginEdit below only drops a
  // smooth surface that the backups have dropped already: the first walk over the lines,
  // which reads every end anyway, counts the ends instead of a walk of its own, and a
  // count too small to remove a vertex declines after it, the same as before it.
  int32_t remaining = 0;
  LineEndCount ends;
  if (backedUp) {
    ends.mark = mesh.TakeFreshMark();
  } else {
    remaining = CollapseTarget(CountLineEnds(mesh, lines), ratio);
    if (remaining < 1) {
      Decline();
      return;
    }
  }
  mesh.BeginEdit();
  if (CrFailed()) return;
  CollapseVertexMarks marks;
  CrMArray<CollapseRecord> records;
  CrMArray<CollapseRecord> scratch;
  // A pass walks the lines the pass before found live, in the order of lines, and so does
  // the closing clean-up: the lines the collapses removed (half of them when the vertices
  // are halved) are not read again, which on a large mesh is a read from memory each.
  CrMPtrArray<CrMLine> live;
  const CrMPtrArray<CrMLine>* passLines = &lines;
  for (int32_t pass = 0;; ++pass) {
    if (!marks.Reset(passLines->Count())) return;
    records.Empty();
    const bool counting = backedUp && pass == 0;
    MarkAndBuildCollapseRecords(mesh, *passLines, &marks, &records, counting ? &ends : nullptr);
    if (CrFailed()) return;
    if (counting) {
      remaining = CollapseTarget(ends.count, ratio);
      if (remaining < 1) {
        Decline();
        return;
      }
    }
    // The records stand in the order of their lines until sorted (the walk over the lines
    // is done, and they may be the ones replaced here).
    if (!records.IsEmpty()) {
      live.Empty();
      if (!live.Reserve(records.Count())) {
        CrSetNoMemory();
        return;
      }
      for (const CollapseRecord& r : records) live.Add(r.line);
      passLines = &live;
    }
    // Equal costs keep the order of the lines, so that a run repeats exactly.
    if (!SortCollapseRecords(&records, &scratch)) return;
    if (CollapseRecords(mesh, records, pass, &remaining, backedUp)) break;
  }
  mesh.MarkShapeChanged();
  if (CrFailed()) return;
  CleanUpFaces(mesh, *passLines, kSliverTolerance, nullptr);
}

}  // namespace

void Simplify(CrMMeshObj& mesh, const CrMPtrArray<CrMLine>& lines, double ratio) {
  SimplifyLines(mesh, lines, ratio, false);
}

void SimplifyAll(CrMMeshObj& mesh, double ratio) {
  if (!IsUsableRatio(ratio)) {
    Decline();
    return;
  }
  CrMPtrArray<CrMLine> lines;
  const LinesKept kept = CollectLinesKeptCountingEnds(mesh, &lines);
  if (kept.ends < 0) return;
  if (CollapseTarget(kept.ends, ratio) < 1) {
    Decline();
    return;
  }
  // With lines lying on faces the preparation removes those left out here and gathers the
  // lines again; without, the lines gathered here are every line.
  if (!PrepareWholeMesh(mesh, nullptr, &lines, &kept)) return;
  // Every face, line and vertex is backed up now, and the elements the collapses make are
  // new in the step.
  SimplifyLines(mesh, lines, ratio, true);
}

void SimplifySelected(CrMMeshObj& mesh, double ratio) {
  if (!IsUsableRatio(ratio)) {
    Decline();
    return;
  }
  CrMPtrArray<CrMLine> lines;
  CollectSelected(mesh, CollectMode::kSelected, nullptr, &lines, nullptr);
  if (CrFailed()) return;
  if (lines.IsEmpty() || CollapseTarget(CountLineEnds(mesh, lines), ratio) < 1) {
    Decline();
    return;
  }
  BackUpSelectionNeighbourhood(mesh);
  if (CrFailed()) return;
  Simplify(mesh, lines, ratio);
}

void CleanUpFaces(CrMMeshObj& mesh, const CrMPtrArray<CrMLine>& lines, double tolerance, CrMPtrArray<CrMFace>* out) {
  if (lines.IsEmpty() || HasNull(lines) || !(tolerance >= 0.0) || !std::isfinite(tolerance)) {
    Decline();
    return;
  }
  mesh.BeginEdit();
  if (CrFailed()) return;
  // The faces are gathered before any goes: a removal reshapes the faces round it.
  const int32_t mark = mesh.TakeFreshMark();
  CrMPtrArray<CrMFace> faces;
  // Both walks chase links from cells far apart on a large mesh: each asks for what a
  // coming element's turn reads, in stages, every stage reading only what one before
  // asked for.
  const auto askFaces = [](const CrMLine* coming) {
    if (coming->faceAB) __builtin_prefetch(&coming->faceAB->id);
    if (coming->faceBA) __builtin_prefetch(&coming->faceBA->id);
  };
  ForEachLiveLineAsking(lines, askFaces, [&](CrMLine* l) {
    for (CrMFace* f : {l->faceAB, l->faceBA}) {
      if (!f || f->id == mark) continue;
      f->id = mark;
      if (!faces.AddOrFail(f)) return false;
    }
    return true;
  });
  if (CrFailed()) return;
  constexpr int32_t kCellAhead = 16;
  bool changed = false;
  constexpr int32_t kFirstSideAhead = 12;
  constexpr int32_t kSideEndsAhead = 8;
  constexpr int32_t kThirdCornerAhead = 4;
  const int32_t faceCount = faces.Count();
  for (int32_t i = 0; i < faceCount; ++i) {
    // A removal only takes faces out of the walk's way: the cells of the faces ahead stay
    // readable while the step is open, and a live one's links lead to live cells.
    auto ahead = [&](int32_t distance) -> const CrMFace* {
      if (i + distance >= faceCount) return nullptr;
      const CrMFace* g = faces[i + distance];
      return CrIsLiveElement(g) ? g : nullptr;
    };
    if (i + kCellAhead < faceCount) CrPrefetchCell(faces[i + kCellAhead]);
    if (const CrMFace* g = ahead(kFirstSideAhead)) CrPrefetchCell(g->firstLine);
    if (const CrMFace* g = ahead(kSideEndsAhead)) CrPrefetchFirstSideEnds(g);
    if (const CrMFace* g = ahead(kThirdCornerAhead)) CrPrefetchThirdCorner(g);
    CrMFace* f = faces[i];
    if (!CrIsLiveElement(f)) continue;
    CrMVertex* c[3];
    f->GetVertices(c);
    if (!IsSliverTriangle(mesh, c[0], c[1], c[2], true, tolerance)) continue;
    RemoveSliverFace(mesh, f, out);
    if (CrFailed()) return;
    changed = true;
  }
  if (changed) mesh.MarkShapeChanged();
}

void SimplifyFaces(CrMMeshObj& /*mesh*/, const CrMPtrArray<CrMFace>& /*faces*/, double /*ratio*/) {
  // The plain mesh has no face simplification of its own: its lines are what it collapses
  // (Simplify). The face entries below still do the preparation they share with it.
}

void SimplifyAllFaces(CrMMeshObj& mesh, double ratio) {
  if (!IsUsableRatio(ratio)) {
    Decline();
    return;
  }
  CrMPtrArray<CrMFace> faces;
  CrMPtrArray<CrMLine> lines;
  if (!PrepareWholeMesh(mesh, &faces, &lines)) return;
  SimplifyFaces(mesh, faces, ratio);
}

void SimplifySelectedFaces(CrMMeshObj& mesh, double ratio) {
  if (!IsUsableRatio(ratio)) {
    Decline();
    return;
  }
  CrMPtrArray<CrMFace> faces;
  CrMPtrArray<CrMLine> lines;
  CollectSelected(mesh, CollectMode::kSelected, &faces, &lines, nullptr);
  if (CrFailed()) return;
  if (faces.IsEmpty() && lines.IsEmpty()) {
    Decline();
    return;
  }
  BackUpSelectionNeighbourhood(mesh);
  if (CrFailed()) return;
  RemoveLinkedLinesAndLooseVertices(mesh);
  if (CrFailed()) return;
  SimplifyFaces(mesh, faces, ratio);
}
