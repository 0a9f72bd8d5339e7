/*
 * Implements the line of a mesh, the element that ties vertices and faces together. A line has two
 * ends, a face on each side, and at each end a link to the line before and after it, so that the
 * lines round a vertex form a closed ring. The constructors, AbsorbDuplicate, SplitSharedVertex,
 * ReattachLineEnd and Remove edit these rings and must leave the links mutual: the successor's
 * predecessor is the line itself. Data few lines need, such as attached vertices or a face link,
 * sits in a separate work record. Reading goes in two steps: Read keeps stored ids, and
 * ResolveIndices turns them into pointers once the other elements exist.
 */
#include "engine/model/CrMLine.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrMGeometry.h"
#include "engine/base/CrQFile.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMCopyRuns.h"
#include "engine/model/CrMElementPool.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMGroup.h"
#include "engine/model/CrMNewCopy.h"
#include "engine/model/CrMRecord.h"
#include "engine/model/CrMVertex.h"
#include "engine/model/CrMWorkRecords.h"

namespace {

constexpr const char* kSource = "CrMLine";
constexpr const char* kHeaderSource = "CrMLine.h";

// Report codes of this file's internal errors: fixed numbers that identify the report and
// must not change when the file is edited.
constexpr int kReportLineToItself = 83;
constexpr int kReportAlreadyJoinedToP = 168;
constexpr int kReportAlreadyJoinedToQ = 169;
constexpr int kReportHalfIsolatedAtQ = 188;
constexpr int kReportColourClassOutOfRange = 214;  // reported as kHeaderSource
constexpr int kReportRemoveWithFaces = 300;
constexpr int kReportRemoveWingBeforeA = 311;
constexpr int kReportRemoveWingAfterA = 319;
constexpr int kReportRemoveWingAfterB = 327;
constexpr int kReportRemoveWingBeforeB = 335;
constexpr int kReportRemoveWithoutList = 363;
constexpr int kReportSuspendWithoutFaceLink = 381;
constexpr int kReportSuspendInWrongState = 382;
constexpr int kReportSuspendPartnerAInWrongState = 400;
constexpr int kReportSuspendPartnerBInWrongState = 406;
constexpr int kReportResumeWithoutFaceLink = 414;
constexpr int kReportResumeNotSuspended = 415;
constexpr int kReportForwardAttachedRemoved = 495;
constexpr int kReportBackupWithoutList = 515;
constexpr int kReportRemoveFaceNotOnLine = 528;
constexpr int kReportSplitNoSharedVertex = 557;
constexpr int kReportSplitLostSharedEnd = 567;
constexpr int kReportSplitOtherLostEnd = 583;
constexpr int kReportAbsorbNotDuplicate = 615;
constexpr int kReportReattachNotAtEnd = 701;
constexpr int kReportReattachOtherNotAtEnd = 702;
constexpr int kReportSuccessorNotAtEnd = 1068;
constexpr int kReportPredecessorNotAtEnd = 1081;
constexpr int kReportSeveralDuplicates = 1107;
constexpr int kReportCheckRemoved = 1355;
constexpr int kReportCheckFirstAttachedRemoved = 1358;
constexpr int kReportCheckBadEnds = 1361;
constexpr int kReportCheckPredecessorNotAtEnd = 1366;
constexpr int kReportCheckPredecessorDisowns = 1368;
constexpr int kReportCheckSuccessorNotAtEnd = 1370;
constexpr int kReportCheckSuccessorDisowns = 1372;
constexpr int kReportCheckSameFaceBothSides = 1380;
constexpr int kReportCheckDuplicate = 1390;
constexpr int kReportCheckFaceLinkNotListed = 1420;
constexpr int kReportCheckAttachedElsewhere = 1430;
constexpr int kReportCheckAttachedRemoved = 1434;
constexpr int kReportCheckAttachedOutOfOrder = 1444;
constexpr int kReportUnlinkNotAttached = 1522;
constexpr int kReportPreviousNotAttached = 1582;
constexpr int kReportInsideWithoutCutFace = 1739;
constexpr int kReportLevelOutOfRange = 1774;
constexpr int kReportSideCodeNotAtEnd = 1905;

// The element an element's forward link leads to (its copy while a mesh is copied).
template <class T>
T* ForwardOf(T* element) {
  return element ? static_cast<T*>(element->forward) : nullptr;
}

// Calls visit(v) for each vertex of the attached list from first; visit answers false to
// stop. A list that runs longer than the vertices in existence records a damaged mesh.
template <class Visit>
bool ForEachAttached(CrMVertex* first, Visit&& visit) {
  CrMVertex* v = first;
  // The following link is fetched after visit returns, so a visitor that cuts or redirects v's
  // nextOnLine changes the rest of the walk. True means the list ended or the visitor stopped it;
  // false is kept for the overrun.
  for (int64_t budget = int64_t{CrMVertex::ExistingCount()} + 1; v; v = v->Work().nextOnLine) {
    if (--budget < 0) {
      CrSetError(kCrErrDamaged);
      return false;
    }
    if (!visit(v)) return true;
  }
  return true;
}

// Finds v in the attached list from first: true when it is there, with the vertex before
// it (null for the first) in *before.
bool FindAttached(CrMVertex* first, const CrMVertex* v, CrMVertex** before) {
  *before = nullptr;
  // When v is not found, *before ends as the last vertex visited, so it has meaning only together
  // with a true result.
  bool found = false;
  ForEachAttached(first, [&](CrMVertex* listed) {
    if (listed == v) {
      found = true;
      return false;
    }
    *before = listed;
    return true;
  });
  return found;
}

}  // namespace

// ---- construction ----

CrMLine::CrMLine() { Init(nullptr); }

// Joins a and b and enters the ring at each end between the two given neighbours. A null neighbour
// means that the line is alone at that end.
CrMLine::CrMLine(CrMVertex* a, CrMVertex* b, CrMLine* beforeA, CrMLine* afterA, CrMLine* afterB, CrMLine* beforeB,
                 CrMElemList<CrMLine>* removed) {
  if (a == b) CrInternalErrorAt(kSource, kReportLineToItself);
  Init(removed);
  endA = a;
  endB = b;
  // A missing neighbour is stored as the line itself, not as null, so a ring of one still closes
  // and walks need no special case.
  wingBeforeA = beforeA ? beforeA : this;
  wingAfterA = afterA ? afterA : this;
  wingAfterB = afterB ? afterB : this;
  wingBeforeB = beforeB ? beforeB : this;
  a->firstLine = this;
  ++a->lineCount;
  b->firstLine = this;
  ++b->lineCount;
  // The neighbours turn toward the new line: the line before it takes it as successor,
  // the line after it takes it as predecessor.
  if (beforeA) beforeA->SuccessorSlot(a) = this;
  if (afterA) afterA->PredecessorSlot(a) = this;
  if (afterB) afterB->PredecessorSlot(b) = this;
  if (beforeB) beforeB->SuccessorSlot(b) = this;
}

// Splits l at m: l, which ran from p to q, keeps the part from p to m, and this line becomes the
// part from m to q. Both run in l's old direction. Faces are not handed over: this line starts
// with none and l keeps its own.
CrMLine::CrMLine(CrMVertex* m, CrMLine* l, CrMElemList<CrMLine>* removed) {
  Init(removed);
  CrMVertex* p = l->endA;
  CrMVertex* q = l->endB;
  // If m already had a line to p or q, one half of the split would duplicate it.
  if (m->FindLineTo(p)) CrInternalErrorAt(kSource, kReportAlreadyJoinedToP);
  if (m->FindLineTo(q)) CrInternalErrorAt(kSource, kReportAlreadyJoinedToQ);
  // A line alone at an end is its own neighbour on both sides there. One self-link without the
  // other means a broken ring.
  const bool isolatedAtQ = l->wingAfterB == l;
  if (isolatedAtQ && l->wingBeforeB != l) CrInternalErrorAt(kSource, kReportHalfIsolatedAtQ);

  endA = m;
  endB = q;
  if (l->Work().faceLink) EditWork().faceLink = l->Work().faceLink;
  // The side code is told relative to the direction of the line, and since this half runs the same
  // way as l it carries over unchanged.
  SetSideCode(l->GetSideCode());
  flags = l->flags;
  group = l->group;
  std::copy(l->colour, l->colour + 3, colour);
  id = l->id;

  // Both wedges at m are found before anything changes, so that a conflict leaves the
  // mesh as it was and this line tied to nothing.
  const bool mHadLines = m->firstLine != nullptr;
  CrMLine* towardQ[2] = {nullptr, nullptr};  // the wedge's line i and the line after it
  CrMLine* towardP[2] = {nullptr, nullptr};
  if (mHadLines) {
    // When m already has lines, each half must enter m's ring in the gap its direction falls into,
    // seen in the plane coordinates.
    m->FindPlanarWedge(q, &towardQ[0], &towardQ[1]);
    if (CrFailed()) return;
    m->FindPlanarWedge(p, &towardP[0], &towardP[1]);
    if (CrFailed()) return;
    // Both halves in the same gap would each claim the same neighbours, and one insertion would
    // overwrite the other, so the split is refused.
    if (towardQ[0] == towardP[0] || towardQ[1] == towardP[1]) {
      CrSetError(kCrErrTopology);
      return;
    }
  }

  // At q this line takes l's place and inherits its neighbours. They must be read here, before l's
  // own wings at that end are overwritten below.
  wingAfterB = isolatedAtQ ? this : l->wingAfterB;
  wingBeforeB = isolatedAtQ ? this : l->wingBeforeB;
  // Inserted between the wedge's lines: after line i and before the line that follows it.
  wingAfterA = mHadLines ? towardQ[0] : l;
  wingBeforeA = mHadLines ? towardQ[1] : l;
  l->endB = m;
  // If m had no lines, the two halves become each other's neighbours on both sides, a ring of two.
  l->wingAfterB = mHadLines ? towardP[0] : this;
  l->wingBeforeB = mHadLines ? towardP[1] : this;

  m->firstLine = this;
  // m gains both halves, while q's count stays: it loses l and gains this line.
  m->lineCount += 2;
  q->firstLine = this;

  // The neighbours at q still point at l and are turned to this line. An isolated end has no
  // neighbour to turn.
  if (!isolatedAtQ) {
    wingAfterB->PredecessorSlot(q) = this;
    wingBeforeB->SuccessorSlot(q) = this;
  }
  // The wedge's lines at m are turned toward the two halves, which makes the links mutual. All
  // four slots are looked up by m, so l must already end there.
  if (mHadLines) {
    wingBeforeA->SuccessorSlot(m) = this;
    wingAfterA->PredecessorSlot(m) = this;
    l->wingAfterB->PredecessorSlot(m) = l;
    l->wingBeforeB->SuccessorSlot(m) = l;
  }
}

// Ids still waiting for ResolveIndices are kept outside the line under its address, so they have
// to go with it.
CrMLine::~CrMLine() {
  CrDropPendingIds(this);
  DropWork();
}

// ---- the working record ----

const CrMLineWork CrMLine::kNoWork{};

// When memory runs out, the caller gets a freshly cleared shared scratch record. It can write
// without a null test, and what it writes is lost, so callers depend on the error state to learn
// of the failure.
CrMLineWork& CrMLine::MakeWork() {
  work_ = CrMWorkRecords<CrMLineWork>::Make();
  if (work_) return *work_;
  CrSetError(kCrErrNoMemory);
  static CrMLineWork scratch;
  scratch = CrMLineWork{};
  return scratch;
}

void CrMLine::SetSideCode(int32_t code) {
  // Small codes live in one byte of the line and cost no work record. A code of 1000 exceeds the
  // byte's 127, so it goes to the work record and the byte holds the marker kSideInWork; a code
  // equal to or below the marker goes the same way, as it could not be told apart.
  if (code > kSideInWork && code <= INT8_MAX) {
    sideByte_ = static_cast<int8_t>(code);
    return;
  }
  EditWork().sideCode = code;
  sideByte_ = kSideInWork;
}

void CrMLine::DropWork() {
  CrMWorkRecords<CrMLineWork>::Free(work_);
  work_ = nullptr;
}

void CrMLine::Init(CrMElemList<CrMLine>* removed) {
  endA = endB = nullptr;
  wingBeforeA = wingAfterA = wingAfterB = wingBeforeB = nullptr;
  faceAB = faceBA = nullptr;
  flags = 0;
  group = nullptr;
  // An existing work record is cleared in place; a line without one does not get one just to hold
  // defaults.
  if (work_) *work_ = CrMLineWork{};
  sideByte_ = 0;
  std::copy(gEngine.newLineRGB, gEngine.newLineRGB + 3, colour);
  SetColourClass(gEngine.newElementColour);
  SetRemovedList(removed);
}

// ---- wings ----

CrMLine*& CrMLine::SuccessorSlot(const CrMVertex* v) {
  // The slot is returned by reference, so the same lookup serves reading and relinking. It is
  // chosen by the current ends: when an end is being replaced, the end must be changed before the
  // slot is asked for by the new vertex.
  if (v == endA) return wingAfterA;
  if (v == endB) return wingAfterB;
  CrInternalErrorAt(kSource, kReportSuccessorNotAtEnd);
}

CrMLine*& CrMLine::PredecessorSlot(const CrMVertex* v) {
  if (v == endA) return wingBeforeA;
  if (v == endB) return wingBeforeB;
  CrInternalErrorAt(kSource, kReportPredecessorNotAtEnd);
}

// The cast only lets the const reader share the slot lookup; nothing is written through it.
CrMLine* CrMLine::FaceSuccessorAt(const CrMVertex* v) const { return const_cast<CrMLine*>(this)->SuccessorSlot(v); }

CrMLine* CrMLine::FacePredecessorAt(const CrMVertex* v) const { return const_cast<CrMLine*>(this)->PredecessorSlot(v); }

void CrMLine::SetFaceSuccessorAt(const CrMVertex* v, CrMLine* line) { SuccessorSlot(v) = line; }

void CrMLine::SetFacePredecessorAt(const CrMVertex* v, CrMLine* line) { PredecessorSlot(v) = line; }

namespace {

// Walks round v with step from the line step gives for `from`: the first line that is no
// quad diagonal, null when the walk comes back to where it began. A walk longer than the
// lines in existence records a damaged mesh.
CrMLine* FirstVisible(const CrMLine* from, const CrMVertex* v, CrMLine* (CrMLine::*step)(const CrMVertex*) const) {
  // The walk begins one step past from and comes to from last. If the other lines at v are all
  // quad diagonals, from itself is the answer, unless it is a diagonal too, which gives null.
  CrMLine* const start = (from->*step)(v);
  CrMLine* e = start;
  for (int64_t budget = int64_t{CrMLine::ExistingCount()} + 1; budget > 0; --budget) {
    if (!(e->flags & CrMLine::kQuadDiagonal)) return e;
    e = (e->*step)(v);
    if (e == start) return nullptr;
  }
  CrSetError(kCrErrDamaged);
  return nullptr;
}

}  // namespace

CrMLine* CrMLine::VisibleSuccessorAt(const CrMVertex* v) const {
  return FirstVisible(this, v, &CrMLine::FaceSuccessorAt);
}

CrMLine* CrMLine::VisiblePredecessorAt(const CrMVertex* v) const {
  return FirstVisible(this, v, &CrMLine::FacePredecessorAt);
}

// ---- geometry ----

CrVec3 CrMLine::PointAt(double t) const {
  const CrVec3& a = endA->position;
  const CrVec3& b = endB->position;
  // t is not limited: 0 gives end A, 1 gives end B, and 1.5 lies half a length beyond B. Callers
  // clamp where they need to.
  return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
}

// This is the distance from end A over the length, not a projection. For A at the origin, B at (4,
// 0, 0) and p at (0, 3, 0) it gives 0.75, although the nearest point is A itself.
double CrMLine::DistanceRatio(const CrVec3& p) const {
  const double length = CrPointDistance(&endA->position, &endB->position);
  // A line of nearly no length would make the quotient meaningless or divide by zero, so the
  // middle is answered.
  if (length < 1e-8) return 0.5;
  return std::min(CrPointDistance(&p, &endA->position) / length, 1.0);
}

// Projects p onto the line. With A at the origin, B at (4, 0, 0) and p at (1, 2, 0), w·d is 4 and
// d·d is 16, so t is 0.25, the foot is (1, 0, 0) and the distance 2. Beyond the ends the exact end
// position is used, so no rounding from the interpolation enters.
double CrMLine::DistanceToPoint(const CrVec3& p, CrVec3* nearest) const {
  CrVec3 d, w;
  CrVecSub(&endB->position, &endA->position, &d);
  CrVecSub(&p, &endA->position, &w);
  const double length2 = CrVecDot(&d, &d);
  // A line without length has its one point as the nearest.
  const double t = length2 > 0.0 ? CrVecDot(&w, &d) / length2 : 0.0;
  CrVec3 foot;
  if (t > 1.0)
    foot = endB->position;
  else if (t < 0.0)
    foot = endA->position;
  else
    foot = PointAt(t);
  if (nearest) *nearest = foot;
  return CrPointDistance(&p, &foot);
}

double CrMLine::SquaredDistanceToPoint(const CrVec3& p, double* t) const {
  return CrPointSegmentDist2(&p, &endA->position, &endB->position, t);
}

CrVec3 CrMLine::GetNormal(const CrVec3& p) const {
  CrVec3 sum = {0, 0, 0};
  // A line without faces still gets a usable direction, the positive z axis.
  if (!faceAB && !faceBA) return {0, 0, 1};
  for (CrMFace* face : {faceAB, faceBA}) {
    if (!face) continue;
    const CrVec3 n = face->InterpolatedNormalAt(p);
    CrVecAdd(&sum, &n, &sum);
  }
  // Two faces count equally, whatever their size, and a line with one face takes that face's
  // direction.
  CrVecNormalize(&sum);
  return sum;
}

// For unit normals the result is the cosine of the angle between them: 1 for a flat join, 0 for a
// right angle, -1 for a full fold. False means there is no second side to compare with, and dot is
// then unset.
bool CrMLine::GetFaceNormalDot(double* dot) const {
  if (!faceAB && !faceBA) return false;
  CrVec3 n1, n2;
  if (faceAB && faceBA) {
    faceAB->GetNormal(&n1);
    faceBA->GetNormal(&n2);
  } else {
    // An open side on the mirror plane meets the mirror image of its face.
    if (!BothEndsOnMirrorPlane()) return false;
    (faceAB ? faceAB : faceBA)->GetNormal(&n1);
    // The mirror plane is x = 0, so the image of a normal has its x turned. A face normal of (0.6,
    // 0.8, 0) gives -0.36 + 0.64 = 0.28, while (0, 1, 0) is its own image and gives 1.
    n2 = {-n1.x, n1.y, n1.z};
  }
  *dot = CrVecDot(&n1, &n2);
  return true;
}

bool CrMLine::IsSharpAngle(double threshold, bool use) const {
  if (flags & kQuadDiagonal) return false;
  double dot = 0.0;
  if (!GetFaceNormalDot(&dot)) return false;
  // The threshold is a cosine, so a smaller dot means a sharper edge. The built-in 0.34 is about
  // 70 degrees between the normals, and it applies when use is false, whatever threshold holds.
  return dot < (use ? threshold : 0.34);
}

// Only sets the mark. A line that has become flat again keeps an earlier kSharp until something
// else clears it.
void CrMLine::MarkSharpByAngle(double threshold, bool use) {
  if (IsSharpAngle(threshold, use)) flags |= kSharp;
}

// ---- flags, level, colour ----

int32_t CrMLine::GetLevel() const {
  // A crease reports the top value whatever level its bits hold.
  if (IsCrease()) return 255;
  const int32_t high = static_cast<int32_t>((flags >> 24) & 0xf);
  const int32_t low = static_cast<int32_t>((flags >> 28) & 0xf);
  return (high * 8 + low) * 2;
}

// Packs the level into two bit fields in steps of 2. Level 100 gives high 6 and low 2, and
// GetLevel returns (6 * 8 + 2) * 2 = 100. Odd levels lose their last bit: 101 comes back as 100,
// and 255 as 254 unless the line is a crease.
void CrMLine::SetLevel(int32_t level) {
  if (level < 0 || level > 255) CrInternalErrorAt(kSource, kReportLevelOutOfRange);
  const uint32_t high = static_cast<uint32_t>(level / 16);
  const uint32_t low = static_cast<uint32_t>(std::min((level % 16) / 2, 7));
  flags = (flags & ~kLevelMask) | (high << 24) | (low << 28);
}

void CrMLine::SetColourClass(int32_t colourClass) {
  if (colourClass < 0 || colourClass > 255) CrInternalErrorAt(kHeaderSource, kReportColourClassOutOfRange);
  // The class fills the eight bits from bit 16, which is why 255 is the limit; a larger value
  // would run into the level bits above.
  flags = (flags & ~kColourClassMask) | (static_cast<uint32_t>(colourClass) << 16);
}

bool CrMLine::BothEndsOnMirrorPlane() const {
  return (endA->flags & CrMVertex::kOnMirrorPlane) && (endB->flags & CrMVertex::kOnMirrorPlane);
}

void CrMLine::CopyAttributesTo(CrMLine* other) const {
  other->flags = flags;
  other->group = group;
  std::copy(colour, colour + 3, other->colour);
}

// Leaves both lines with the same flags and group, so it does not matter which of them survives.
// The flags are united, and where both have a group this line's wins.
void CrMLine::MergeAttributes(CrMLine* other) {
  uint32_t merged = flags | other->flags;
  // A crease cannot stay hidden inside a quad.
  if ((merged & kSharp) && (merged & kQuadDiagonal) && !(merged & kNotCrease)) merged &= ~kQuadDiagonal;
  flags = other->flags = merged;
  CrMGroup* g = group ? group : other->group;
  group = other->group = g;
}

CrMFace* CrMLine::GetLinkFace() const { return Work().faceLink ? Work().faceLink->face : nullptr; }

int32_t CrMLine::SideCodeAt(const CrMVertex* v) const {
  const int32_t sideCode = GetSideCode();
  if (v == endA) return sideCode;
  if (v != endB) CrInternalErrorAt(kSource, kReportSideCodeNotAtEnd);
  // The stored code is told from end A. Seen from end B the sides change places, so 1 and 2 are
  // exchanged and other codes stay.
  return sideCode == 1 ? 2 : sideCode == 2 ? 1 : sideCode;
}

// Wings move together with their ends, so FaceSuccessorAt and FacePredecessorAt give the same line
// for the same vertex as before. The face slots change places because each is tied to a direction
// of travel.
void CrMLine::Reverse() {
  std::swap(endA, endB);
  std::swap(wingBeforeA, wingBeforeB);
  std::swap(wingAfterA, wingAfterB);
  std::swap(faceAB, faceBA);
}

// ---- twins and duplicates ----

template <class Visit>
void CrMLine::ForEachTwin(Visit&& visit) const {
  // Vertices are linked into rings through ringNext, and a twin joins a vertex of end A's ring
  // with one of end B's. If both ends are alone in their rings, the line can have no twin, which
  // spares the walk.
  if (endA->ringNext == endA && endB->ringNext == endB) return;
  // With both ends in one ring, the two sides could not be told apart, so such a line has no
  // twins.
  if (endA->RingContains(endB)) return;
  endA->ForEachInRing([&](const CrMVertex* a) {
    bool going = true;
    a->ForEachLine([&](CrMLine* e, CrMLine*) {
      if (e != this && endB->RingContains(e->OtherEnd(a))) going = visit(e);
      return going;
    });
    // A visitor's false has to end both the walk over the lines and the walk over the ring, so it
    // is carried out of the inner one.
    return going && !CrFailed();
  });
}

bool CrMLine::HasTwinLine() const {
  bool found = false;
  ForEachTwin([&](CrMLine*) {
    found = true;
    return false;
  });
  return found;
}

int32_t CrMLine::CountTwinLines() const {
  // The line counts itself, so a line without twins gives 1.
  int32_t n = 1;
  ForEachTwin([&](CrMLine*) {
    ++n;
    return true;
  });
  return n;
}

bool CrMLine::TouchesFace(const CrMFace* face) const {
  if (faceAB == face || faceBA == face) return true;
  bool found = false;
  ForEachTwin([&](CrMLine* twin) {
    found = twin->faceAB == face || twin->faceBA == face;
    return !found;
  });
  return found;
}

void CrMLine::CollectTwinLines(CrMPtrArray<CrMLine>* out) {
  if (!out->AddOrFail(this)) return;
  ForEachTwin([&](CrMLine* twin) { return out->AddOrFail(twin); });
}

void CrMLine::MarkTwinsWithId(int32_t mark, CrMPtrArray<CrMLine>* out) {
  auto markOne = [&](CrMLine* e) {
    // The id serves as the visited mark. Calling this for several lines with one mark and one list
    // enters each line once, even when they are twins of each other. Ids in use before must differ
    // from the mark, or those lines are skipped.
    if (e->id == mark) return true;
    e->id = mark;
    return out->AddOrFail(e);
  };
  if (!markOne(this)) return;
  ForEachTwin(markOne);
}

void CrMLine::SetIdWithTwins(int32_t mark) {
  id = mark;
  ForEachTwin([&](CrMLine* twin) {
    twin->id = mark;
    return true;
  });
}

CrMLine* CrMLine::FindDuplicateRound(const CrMVertex* end) const {
  const CrMVertex* const far = OtherEnd(end);
  CrMLine* found = nullptr;
  end->ForEachLine([&](CrMLine* e, CrMLine*) {
    if (e != this && e->OtherEnd(end) == far) {
      // One duplicate can arise during an edit and be absorbed; two of the same line mean the mesh
      // is already broken.
      if (found) CrInternalErrorAt(kSource, kReportSeveralDuplicates);
      found = e;
    }
    return true;
  });
  return found;
}

// Joins two lines between the same vertices that have an empty gap between them, and lets this one
// live. All conditions are tested before anything changes, so false leaves both lines as they
// were.
bool CrMLine::AbsorbDuplicate(CrMLine* other) {
  const bool sameDirection = other->endA == endA && other->endB == endB;
  if (!sameDirection && !(other->endA == endB && other->endB == endA))
    CrInternalErrorAt(kSource, kReportAbsorbNotDuplicate);

  // The side of this line that faces other: other must be its neighbour at both ends on
  // that side, with no face between them.
  bool facingAB;
  if (wingBeforeA == other && wingAfterB == other && !faceAB)
    facingAB = true;
  else if (wingAfterA == other && wingBeforeB == other && !faceBA)
    facingAB = false;
  else
    return false;
  // The side of other that faces this line: at end A of this line, the face between the
  // two runs along other into A when this line's AB side faces it, else away from A.
  const bool otherFacingAB = facingAB ? other->endA != endA : other->endA == endA;
  if (otherFacingAB) {
    if (other->wingBeforeA != this || other->wingAfterB != this || other->faceAB) return false;
  } else {
    if (other->wingAfterA != this || other->wingBeforeB != this || other->faceBA) return false;
  }

  // other's face on the far side runs along this line in the direction of this line's
  // free slot.
  CrMFace* far = otherFacingAB ? other->faceBA : other->faceAB;
  if (facingAB)
    faceAB = far;
  else
    faceBA = far;
  // The far face may start its own walk at other, which is about to go, so it is given this line
  // as its start.
  if (far && far->firstLine == other) far->firstLine = this;
  MergeAttributes(other);
  // Remove treats a line that still has faces as an internal error, and the far face is now held
  // by this line.
  other->faceAB = other->faceBA = nullptr;
  // Removing other splices it out round both ends, joining this line to other's outer
  // neighbours, which are the far face's sides.
  other->Remove(CrLoneVertex::kKeep);
  return true;
}

// ---- vertices lying on the line ----

void CrMLine::InsertAttachedVertex(CrMVertex* v) {
  // v's lineT must be set before the call, since the list is kept in rising order of it. Into a
  // list with 0.2 and 0.8, a vertex at 0.5 goes between the two; one with an equal value goes
  // behind those already there.
  v->EditWork().lineOn = this;
  CrMVertex* before = nullptr;
  CrMVertex* after = nullptr;
  const bool sound = ForEachAttached(Work().attached, [&](CrMVertex* listed) {
    if (listed->Work().lineT > v->Work().lineT) {
      after = listed;
      return false;
    }
    before = listed;
    return true;
  });
  if (!sound) return;
  v->EditWork().nextOnLine = after;
  if (before)
    before->EditWork().nextOnLine = v;
  else
    EditWork().attached = v;
}

// Takes v out of the list but leaves its lineOn pointing here; RemoveAttachedVertex clears that as
// well.
void CrMLine::UnlinkAttachedVertex(CrMVertex* v) {
  CrMVertex* before = nullptr;
  if (!FindAttached(Work().attached, v, &before)) CrInternalErrorAt(kSource, kReportUnlinkNotAttached);
  if (before)
    before->EditWork().nextOnLine = v->Work().nextOnLine;
  else
    EditWork().attached = v->Work().nextOnLine;
  v->EditWork().nextOnLine = nullptr;
}

void CrMLine::RemoveAttachedVertex(CrMVertex* v) {
  UnlinkAttachedVertex(v);
  v->EditWork().lineOn = nullptr;
}

void CrMLine::ClearAttachedVertices() {
  CrMVertex* v = Work().attached;
  // Written through work_ and not through EditWork, so that a line without a work record does not
  // get one only to store null.
  if (work_) work_->attached = nullptr;
  ForEachAttached(v, [&](CrMVertex* listed) {
    listed->EditWork().lineOn = nullptr;
    return true;
  });
  // The links are cut in a second pass: the first follows them.
  for (int64_t budget = int64_t{CrMVertex::ExistingCount()} + 1; v && budget > 0; --budget) {
    CrMVertex* following = v->Work().nextOnLine;
    v->EditWork().nextOnLine = nullptr;
    v = following;
  }
}

void CrMLine::GetAttachedVertexRange(CrMVertex** first, CrMVertex** last) const {
  *first = Work().attached;
  *last = nullptr;
  // The list is linked one way, so the last vertex is found by walking it all. For an empty list
  // both results are null.
  ForEachAttached(Work().attached, [&](CrMVertex* listed) {
    *last = listed;
    return true;
  });
}

CrMVertex* CrMLine::NextAttachedVertex(const CrMVertex* v) const { return v->Work().nextOnLine; }

CrMVertex* CrMLine::PrevAttachedVertex(const CrMVertex* v) const {
  CrMVertex* before = nullptr;
  if (!FindAttached(Work().attached, v, &before)) CrInternalErrorAt(kSource, kReportPreviousNotAttached);
  return before;
}

double CrMLine::InsideFraction() const {
  CrMVertex* first = Work().attached;
  if (!first) return -1.0;
  // The first cut vertex lies on a line E made inside the face being cut; E's side code,
  // seen from the cut vertex, tells on which side of E the inside lies.
  const CrMLine* e = first->firstLine;
  const CrMFace* face = e ? e->GetLinkFace() : nullptr;
  if (!face || (face != faceAB && face != faceBA)) CrInternalErrorAt(kSource, kReportInsideWithoutCutFace);
  const int32_t code = e->SideCodeAt(first);
  bool counted = face == faceAB ? code == 2 : code == 1;  // the piece after the first vertex
  double sum = 0.0;
  if (!counted) sum += first->Work().lineT;
  double from = first->Work().lineT;
  ForEachAttached(first->Work().nextOnLine, [&](CrMVertex* v) {
    if (counted) sum += v->Work().lineT - from;
    counted = !counted;
    from = v->Work().lineT;
    return true;
  });
  // After an even or odd number of cuts the state tells whether the last piece, up to end B at 1,
  // still belongs to the inside.
  if (counted) sum += 1.0 - from;
  return sum;
}

// Both lines' ends need their planar coordinates set beforehand. Lines that share an end are
// refused at once, as they meet there without crossing. The parameter runs along other, so u, v
// and the space point are all taken from other; out values are written only on a hit.
bool CrMLine::IntersectPlanar(const CrMLine* other, CrTouching touching, double* u, double* v, CrVec3* point) const {
  if (HasEnd(other->endA) || HasEnd(other->endB)) return false;
  const CrMVertex* p = other->endA;
  const CrMVertex* q = other->endB;
  double t = 0.0;
  if (!CrSegmentIntersect2D(p->Work().planarU, p->Work().planarV, q->Work().planarU, q->Work().planarV,
                            endA->Work().planarU, endA->Work().planarV, endB->Work().planarU, endB->Work().planarV,
                            touching, &t))
    return false;
  *u = p->Work().planarU + t * (q->Work().planarU - p->Work().planarU);
  *v = p->Work().planarV + t * (q->Work().planarV - p->Work().planarV);
  *point = other->PointAt(t);
  return true;
}

// ---- topology edits ----

void CrMLine::ReattachLineEnd(CrMVertex* v, CrMVertex* w, CrMLine* other) {
  // Moves other's end from w to v, so that the two lines meet at v. They become each other's
  // neighbour on both sides, a ring of two, so this line must have been alone at v; further lines
  // there would drop out of the ring.
  if (!HasEnd(v)) CrInternalErrorAt(kSource, kReportReattachNotAtEnd);
  if (!other->HasEnd(w)) CrInternalErrorAt(kSource, kReportReattachOtherNotAtEnd);
  // other leaves w first, while it still ends there, so that w can pick another first
  // line from other's wings.
  w->DetachLine(other, CrLoneVertex::kRemoveWithPartner);
  SuccessorSlot(v) = other;
  PredecessorSlot(v) = other;
  if (other->endA == w)
    other->endA = v;
  else
    other->endB = v;
  // Comes after the end is changed, since the slot lookup raises an internal error for a vertex
  // that is not an end.
  other->SuccessorSlot(v) = this;
  other->PredecessorSlot(v) = this;
  v->firstLine = other;
  ++v->lineCount;
}

// Undoes a meeting of two lines: other gets a new vertex at the same position, this line keeps the
// old one. Both are then alone at their vertex, so the shared vertex should hold just these two.
CrMVertex* CrMLine::SplitSharedVertex(CrMLine* other) {
  CrMVertex* v = other->HasEnd(endA) ? endA : other->HasEnd(endB) ? endB : nullptr;
  if (!v) CrInternalErrorAt(kSource, kReportSplitNoSharedVertex);
  // The new vertex is made first, so that no memory leaves the lines as they were.
  CrMVertex* split = new CrMVertex(v->position, v->GetRemovedList());
  if (!split) {
    CrSetNoMemory();
    return nullptr;
  }
  v->DetachLine(other, CrLoneVertex::kKeep);
  if (!HasEnd(v)) CrInternalErrorAt(kSource, kReportSplitLostSharedEnd);
  SuccessorSlot(v) = this;
  PredecessorSlot(v) = this;
  // The parameter lineT has to be copied before the insertion below, which sorts the new vertex by
  // it.
  split->EditWork().planarU = v->Work().planarU;
  split->EditWork().planarV = v->Work().planarV;
  split->EditWork().lineT = v->Work().lineT;
  split->mirrorPartner = v->mirrorPartner;
  v->CopyAttributesTo(split);
  // A copy lying on a line joins that line's list, so that it can leave it again.
  if (v->Work().lineOn) v->Work().lineOn->InsertAttachedVertex(split);
  if (other->endA == v)
    other->endA = split;
  else if (other->endB == v)
    other->endB = split;
  else
    CrInternalErrorAt(kSource, kReportSplitOtherLostEnd);
  other->SuccessorSlot(split) = other;
  other->PredecessorSlot(split) = other;
  split->firstLine = other;
  split->lineCount = 1;
  return split;
}

// The faces must have let go first. The line's attached vertices are released, the rings at both
// ends are closed over the gap, the ends and the face link are detached, and the line moves from
// the mesh's list to the removed list. It is not deleted here.
void CrMLine::Remove(CrLoneVertex lone) {
  if (faceAB || faceBA) CrInternalErrorAt(kSource, kReportRemoveWithFaces);
  ClearAttachedVertices();
  CrMLine* beforeA = wingBeforeA;
  CrMLine* afterA = wingAfterA;
  CrMLine* afterB = wingAfterB;
  CrMLine* beforeB = wingBeforeB;
  // Each neighbour must point back at this line before it is relinked, or the splice would spread
  // a broken ring. In a ring of two, the remaining line is both neighbours and becomes linked to
  // itself, the form of a lone line.
  if (beforeA->FaceSuccessorAt(endA) != this) CrInternalErrorAt(kSource, kReportRemoveWingBeforeA);
  beforeA->SuccessorSlot(endA) = afterA;
  if (afterA->FacePredecessorAt(endA) != this) CrInternalErrorAt(kSource, kReportRemoveWingAfterA);
  afterA->PredecessorSlot(endA) = beforeA;
  if (afterB->FacePredecessorAt(endB) != this) CrInternalErrorAt(kSource, kReportRemoveWingAfterB);
  afterB->PredecessorSlot(endB) = beforeB;
  if (beforeB->FaceSuccessorAt(endB) != this) CrInternalErrorAt(kSource, kReportRemoveWingBeforeB);
  beforeB->SuccessorSlot(endB) = afterB;

  endA->DetachLine(this, lone);
  endB->DetachLine(this, lone);

  if (Work().faceLink) {
    Work().faceLink->UnlinkAndDelete();
    EditWork().faceLink = nullptr;
  }
  CrMElemList<CrMLine>* removedList = GetRemovedList();
  if (!removedList) CrInternalErrorAt(kSource, kReportRemoveWithoutList);
  // Saved before Unlink takes the line out of its list, so that its former place can go with it to
  // the removed list.
  CrMElement* before = prev;
  CrMElemList<CrMLine>::Unlink(this);
  MarkRemoved();
  removedList->PushRemoved(this, before);
}

// The lone choice matters only when the last face has gone. Till then the line is still a side of
// the other face and stays.
void CrMLine::RemoveFace(CrMFace* face, CrLoneLine lone) {
  if (faceAB == face)
    faceAB = nullptr;
  else if (faceBA == face)
    faceBA = nullptr;
  else
    CrInternalErrorAt(kSource, kReportRemoveFaceNotOnLine);
  if (faceAB || faceBA) return;
  if (lone == CrLoneLine::kRemoveWithEnds)
    Remove(CrLoneVertex::kRemove);
  else if (lone != CrLoneLine::kKeep)
    Remove(CrLoneVertex::kKeep);
}

// Takes the line off its face's list but keeps a copy of the link, which remembers the face for
// ResumeFaceLink. States are raised by kSuspendedOffset, so the earlier state can be had back by
// subtraction.
void CrMLine::SuspendFaceLink() {
  if (!Work().faceLink) CrInternalErrorAt(kSource, kReportSuspendWithoutFaceLink);
  if (editState != kCreated && editState != kBackedUp) CrInternalErrorAt(kSource, kReportSuspendInWrongState);
  CrMVertex* partners[2] = {endA->mirrorPartner, endB->mirrorPartner};
  const int reports[2] = {kReportSuspendPartnerAInWrongState, kReportSuspendPartnerBInWrongState};
  for (int i = 0; i < 2; ++i) {
    const CrMVertex* p = partners[i];
    // A partner already raised by another line is accepted. All states are tested before anything
    // is changed.
    if (p && p->editState < kSuspendedOffset && p->editState != kCreated && p->editState != kBackedUp)
      CrInternalErrorAt(kSource, reports[i]);
  }
  // The copy is made before the original goes, so running out of memory leaves the line linked as
  // it was.
  CrMFaceLink* kept = Work().faceLink->CloneForBackup();
  if (!kept) return;
  Work().faceLink->UnlinkAndDelete();
  EditWork().faceLink = kept;
  editState += kSuspendedOffset;
  for (CrMVertex* p : partners) {
    // Both ends may share one partner; it goes up once.
    if (p && p->editState < kSuspendedOffset) p->editState += kSuspendedOffset;
  }
}

void CrMLine::ResumeFaceLink() {
  if (!Work().faceLink) CrInternalErrorAt(kSource, kReportResumeWithoutFaceLink);
  if (editState < kSuspendedOffset) CrInternalErrorAt(kSource, kReportResumeNotSuspended);
  CrMFaceLink* kept = Work().faceLink;
  // The face is read before the kept copy is deleted, and the line's link is emptied so that
  // AttachLine starts from a line without one.
  CrMFace* face = kept->face;
  EditWork().faceLink = nullptr;
  delete kept;
  if (face) face->AttachLine(this, nullptr);
  if (CrFailed()) return;
  editState -= kSuspendedOffset;
  for (CrMVertex* p : {endA->mirrorPartner, endB->mirrorPartner}) {
    // The test also covers both ends sharing one partner: after the first step down its state is
    // below the offset, so it is not lowered twice.
    if (p && p->editState >= kSuspendedOffset) p->editState -= kSuspendedOffset;
  }
}

void CrMLine::BackUp() {
  if (!NeedsBackup()) return;
  CrMElemList<CrMLine>* removedList = GetRemovedList();
  if (!removedList) CrInternalErrorAt(kSource, kReportBackupWithoutList);
  CrKeepBackup(this, CloneForBackup(), removedList);
}

CrMLine* CrMLine::CloneForBackup() {
  if (CrFailed()) return nullptr;
  CrMLine* copy = CrNewCopyOf<CrMLine>(*this);
  // The forward link lets others find the copy from the line; when no copy could be made, the old
  // link stays.
  if (copy) forward = copy;
  return copy;
}

// Copies the pointers as they are, so the copy names the same vertices, lines and faces as the
// source. When a whole mesh is copied, RebindToCopies must follow to turn them to the new
// elements.
void CrMLine::CopyTo(CrMLine* dst) const {
  CopyElementFieldsTo(dst);
  dst->endA = endA;
  dst->endB = endB;
  dst->wingBeforeA = wingBeforeA;
  dst->wingAfterA = wingAfterA;
  dst->wingAfterB = wingAfterB;
  dst->wingBeforeB = wingBeforeB;
  dst->faceAB = faceAB;
  dst->faceBA = faceBA;
  dst->flags = flags;
  dst->group = group;
  std::copy(colour, colour + 3, dst->colour);
  dst->sideByte_ = sideByte_;
  // A work record that dst had before must not survive a source without one, or dst would keep
  // foreign attached vertices or a foreign link.
  if (work_)
    dst->EditWork() = *work_;
  else
    dst->DropWork();
  dst->removedNumber = removedNumber;
}

void CrMLine::RebindToCopies(const CrMCopyMaps& maps) {
  endA = maps.vertices.CopyOf(endA);
  endB = maps.vertices.CopyOf(endB);
  wingBeforeA = maps.lines.CopyOf(wingBeforeA);
  wingAfterA = maps.lines.CopyOf(wingAfterA);
  wingAfterB = maps.lines.CopyOf(wingAfterB);
  wingBeforeB = maps.lines.CopyOf(wingBeforeB);
  faceAB = maps.faces.CopyOf(faceAB);
  faceBA = maps.faces.CopyOf(faceBA);
  // The group and the face link are found through their forward pointers, not through the maps, so
  // they must have been copied before this runs.
  group = ForwardOf(group.Get());
  if (work_) {
    work_->faceLink = ForwardOf(work_->faceLink);
    if (CrMVertex*& attached = work_->attached) {
      if (attached->id < 0) CrInternalErrorAt(kSource, kReportForwardAttachedRemoved);
      attached = maps.vertices.CopyOf(attached);
    }
  }
}

// ---- curve ----

void CrMLine::GetCurveControlPoints(bool* ok, CrVec3 points[4]) const {
  *ok = false;
  // Only lines without faces are drawn as curves here. *ok is already false, so each early return
  // means a straight line.
  if ((flags & (kNoCurve | kQuadDiagonal)) || faceAB || faceBA) return;
  // At a crease line the curve goes on along the one other crease line at each end (none
  // when there are more); otherwise along the line that is the only neighbour at the end.
  auto creaseNeighbour = [&](const CrMVertex* v) -> CrMLine* {
    CrMLine* found = nullptr;
    bool several = false;
    v->ForEachLine([&](CrMLine* e, CrMLine*) {
      if (e == this || !e->IsCrease()) return true;
      several = found != nullptr;
      found = e;
      return !several;
    });
    return several ? nullptr : found;
  };
  auto onlyNeighbour = [&](CrMLine* before, CrMLine* after) -> CrMLine* {
    // Before and after being the same line, and not this one, means a ring of two: just one other
    // line meets this end.
    return before && before == after && before != this ? before : nullptr;
  };
  CrMLine* atA;
  CrMLine* atB;
  if (IsCrease()) {
    atA = creaseNeighbour(endA);
    atB = creaseNeighbour(endB);
  } else {
    atA = onlyNeighbour(wingBeforeA, wingAfterA);
    atB = onlyNeighbour(wingBeforeB, wingAfterB);
  }
  // A sharp vertex stops the curve, so the neighbour beyond it gives no control point.
  if (endA->flags & CrMVertex::kSharp) atA = nullptr;
  if (endB->flags & CrMVertex::kSharp) atB = nullptr;
  const bool onPlane = BothEndsOnMirrorPlane();
  if (onPlane) {
    if (atA && atA->BothEndsOnMirrorPlane()) atA = nullptr;
    if (atB && atB->BothEndsOnMirrorPlane()) atB = nullptr;
  }
  if (!atA && !atB) return;
  // The four points are the neighbour's far end, end A, end B and the other neighbour's far end.
  // Where a side has no neighbour its end is repeated: with a line from P to A before this one and
  // nothing after B, they are P, A, B, B.
  points[0] = atA ? atA->OtherEnd(endA)->position : endA->position;
  points[1] = endA->position;
  points[2] = endB->position;
  points[3] = atB ? atB->OtherEnd(endB)->position : endB->position;
  // An end on the mirror plane continues into the mirror image of the line.
  if (!onPlane) {
    if (endA->flags & CrMVertex::kOnMirrorPlane) points[0] = {-endB->position.x, endB->position.y, endB->position.z};
    if (endB->flags & CrMVertex::kOnMirrorPlane) points[3] = {-endA->position.x, endA->position.y, endA->position.z};
  }
  *ok = true;
}

// ---- checks ----

void CrMLine::Verify(int32_t level) const {
  // At level 0 a line with a face link is passed over; from level 1 on it is checked like the
  // others.
  if (level == 0 && Work().faceLink) return;
  if (id < 0) CrInternalErrorAt(kSource, kReportCheckRemoved);
  if (Work().attached && Work().attached->id < 0) CrInternalErrorAt(kSource, kReportCheckFirstAttachedRemoved);
  if (!endA || !endB || endA == endB) CrInternalErrorAt(kSource, kReportCheckBadEnds);
  for (const CrMVertex* v : {endA, endB}) {
    const CrMLine* before = FacePredecessorAt(v);
    const CrMLine* after = FaceSuccessorAt(v);
    // The end test comes before the back link is read, because FaceSuccessorAt raises its own
    // report for a vertex that is not an end.
    if (!before || !before->HasEnd(v)) CrInternalErrorAt(kSource, kReportCheckPredecessorNotAtEnd);
    if (before->FaceSuccessorAt(v) != this) CrInternalErrorAt(kSource, kReportCheckPredecessorDisowns);
    if (!after || !after->HasEnd(v)) CrInternalErrorAt(kSource, kReportCheckSuccessorNotAtEnd);
    if (after->FacePredecessorAt(v) != this) CrInternalErrorAt(kSource, kReportCheckSuccessorDisowns);
  }
  if (faceAB && faceAB == faceBA) CrInternalErrorAt(kSource, kReportCheckSameFaceBothSides);
  if (level >= 1) {
    // The centre of a fan holds thousands of lines, each of whose rim ends holds a few. Once
    // every vertex's walk has closed on its own line count (the vertex checks come first and
    // set the error state when a walk breaks), both ends' walks hold the same lines between
    // the two, so the shorter one answers; after damage the walk goes from end A as always.
    const CrMVertex* round = !CrErrorSet() && endB->lineCount < endA->lineCount ? endB : endA;
    if (FindDuplicateRound(round)) CrInternalErrorAt(kSource, kReportCheckDuplicate);
  }
  if (Work().faceLink) {
    const CrMFace* face = Work().faceLink->face;
    bool listed = false;
    // The link must be in the face's own list and name this line, so that both directions agree.
    if (face && face->Work().linkList) {
      for (const CrMFaceLink* link = face->Work().linkList->First(); link && !listed;
           link = CrMFaceLinkList::Next(link))
        listed = link == Work().faceLink && link->line == this;
    }
    if (!listed) CrInternalErrorAt(kSource, kReportCheckFaceLinkNotListed);
  }
  double previousT = 0.0;
  bool firstListed = true;
  ForEachAttached(Work().attached, [&](CrMVertex* v) {
    if (v->Work().lineOn != this) CrInternalErrorAt(kSource, kReportCheckAttachedElsewhere);
    if (v->id < 0) CrInternalErrorAt(kSource, kReportCheckAttachedRemoved);
    // Values must rise strictly. The first vertex is exempt, because previousT starts at 0 and a
    // vertex lying right at end A would fail against it.
    if (!firstListed && !(v->Work().lineT > previousT)) CrInternalErrorAt(kSource, kReportCheckAttachedOutOfOrder);
    firstListed = false;
    previousT = v->Work().lineT;
    return true;
  });
}

// Tests the same ring rules as Verify, but answers with the damaged error in place of an internal
// one, so the caller can refuse the mesh and go on. Null ends and wings are ruled out before they
// are followed.
bool CrMLine::CheckLinks() const {
  bool sound = endA && endB && endA != endB && !(faceAB && faceAB == faceBA);
  for (const CrMVertex* v : {endA, endB}) {
    if (!sound) break;
    const CrMLine* before = FacePredecessorAt(v);
    const CrMLine* after = FaceSuccessorAt(v);
    sound = before && after && before->HasEnd(v) && after->HasEnd(v) && before->FaceSuccessorAt(v) == this &&
            after->FacePredecessorAt(v) == this;
  }
  if (!sound) CrSetError(kCrErrDamaged);
  return sound;
}

// ---- record ----

void CrMLine::Read(CrQFile* file) {
  if (CrFailed()) return;
  int32_t* record = CrMakePendingIds(this, kIndexRecordSize);
  if (!record) return;
  Read(file, record);
}

void CrMLine::Read(CrQFile* file, int32_t* record) {
  if (CrFailed()) return;
  CrMRecordBytes<14 * 4> bytes(file);
  int32_t storedId = 0;
  // The stored id is read to step over it; the line's own id is not set from it.
  bytes.Int32(&storedId);
  // The order is fixed by Write and taken up by ResolveIndices: entries 0 and 1 are the ends, 2 to
  // 5 the wings, 6 and 7 the faces, 8 the group. Entry 9, the link face, comes later in the file,
  // behind the flags.
  for (int i = 0; i < 9; ++i) bytes.Int32(&record[i]);  // ends, wings, faces, group
  bytes.Int32(&flags);
  bytes.Int32(&record[9]);  // link face
  int32_t sideCode = 0;
  bytes.Int32(&sideCode);
  int32_t packed = 0;
  bytes.Int32(&packed);
  const bool extension = CrHasExtensionBlocks();
  int32_t extensionLength = 0;
  if (extension) CrMRecordBytes<4>(file).Int32(&extensionLength);
  // Tested before any value is used, since a short read leaves the fields without real contents.
  if (CrFailIfTruncated(file)) return;
  if (extension) {
    CrSkipExtensionBytes(file, extensionLength);
    if (CrFailed()) return;
  }
  // The transient mark is never written: a record carrying it was not written by us.
  if (flags & kTransient) {
    CrSetError(kCrErrDamaged);
    return;
  }
  SetSideCode(sideCode);
  // Negative versions hold the colour as one number, red highest. 1056816 gives red 16, leaving
  // 8240, from which green is 32 and blue 48. For other versions the word is passed over and the
  // colour is black.
  if (gEngine.docVersion < 0) {
    const int64_t value = packed;
    const int64_t red = value / 65536;
    const int64_t green = (value - red * 65536) / 256;
    const int64_t blue = value - red * 65536 - green * 256;
    colour[0] = static_cast<uint8_t>(red);
    colour[1] = static_cast<uint8_t>(green);
    colour[2] = static_cast<uint8_t>(blue);
  } else {
    colour[0] = colour[1] = colour[2] = 0;
  }
  // Older documents know no colour class 0.
  if (gEngine.docVersion >= -1 && GetColourClass() == 0) SetColourClass(1);
}

void CrMLine::Write(CrQFile* file) const {
  // References are written as ids, with -1 for none. Elements must have been numbered before, in
  // the order they are written, because ResolveIndices takes these ids as positions in the lists.
  auto idOf = [](const CrMElement* e) { return e ? e->id : -1; };
  const int32_t words[] = {id,
                           idOf(endA),
                           idOf(endB),
                           idOf(wingBeforeA),
                           idOf(wingAfterA),
                           idOf(wingAfterB),
                           idOf(wingBeforeB),
                           idOf(faceAB),
                           idOf(faceBA),
                           idOf(group),
                           static_cast<int32_t>(flags & ~kTransient),
                           idOf(GetLinkFace()),
                           GetSideCode(),
                           (int32_t{colour[0]} << 16) + (int32_t{colour[1]} << 8) + int32_t{colour[2]}};
  for (const int32_t& w : words) file->WriteInt32BE(&w);
  if (CrHasExtensionBlocks()) CrWriteEmptyExtensionBlock(file);
}

void CrMLine::ResolveIndices(const CrMPtrArray<CrMVertex>* vertices, const CrMPtrArray<CrMLine>* lines,
                             const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMShader>*,
                             const CrMPtrArray<CrMGroup>* groups) {
  const int32_t* pending = CrPendingIds(this);
  if (!pending) return;
  int32_t r[kIndexRecordSize];
  for (int32_t i = 0; i < kIndexRecordSize; ++i) r[i] = pending[i];
  // The ids are copied out first, since dropping them frees the pending record; dropped here, they
  // are gone even when resolving fails.
  CrDropPendingIds(this);
  ResolveIndices(vertices, lines, faces, nullptr, groups, r);
}

// Turns the stored ids into pointers. The checks are chained, so the first bad index ends the work
// with the later fields untouched; only the two faces and the link face are passed as optional.
void CrMLine::ResolveIndices(const CrMPtrArray<CrMVertex>* vertices, const CrMPtrArray<CrMLine>* lines,
                             const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMShader>*,
                             const CrMPtrArray<CrMGroup>* groups, const int32_t* r) {
  CrMFace* linkFace = nullptr;
  bool sound = CrResolveStoredIndex(vertices, r[0], false, &endA) && CrResolveStoredIndex(vertices, r[1], false, &endB);
  if (sound && endA == endB) {
    CrSetError(kCrErrDamaged);
    sound = false;
  }
  sound = sound && CrResolveStoredIndex(lines, r[2], false, &wingBeforeA) &&
          CrResolveStoredIndex(lines, r[3], false, &wingAfterA) &&
          CrResolveStoredIndex(lines, r[4], false, &wingAfterB) &&
          CrResolveStoredIndex(lines, r[5], false, &wingBeforeB) && CrResolveStoredIndex(faces, r[6], true, &faceAB) &&
          CrResolveStoredIndex(faces, r[7], true, &faceBA) && CrResolveStoredIndex(faces, r[9], true, &linkFace);
  if (sound) {
    // A group id beyond the groups read means the last group.
    const int32_t count = groups ? groups->Count() : 0;
    // With 5 groups read, a stored 9 becomes 4, the last one. A stored -1, or no groups at all,
    // gives a negative index and so no group.
    const int32_t g = std::min(r[8], count - 1);
    group = g >= 0 ? groups->GetAt(g) : nullptr;
  }
  // Done last, so that a line with bad references is not entered in a face's list.
  if (sound && linkFace) linkFace->AttachLine(this, nullptr);
}

// ---- 2D segments ----

bool CrSegmentIntersect2D(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3,
                          CrTouching touching, double* t) {
  // Finds where two segments cross. For (0,0)-(4,0) and (1,-1)-(1,1), d is 4 * 2 = 8, onFirst is 2
  // / 8 = 0.25 and onSecond is 4 / 8 = 0.5: both lie within 0 to 1, so they cross a quarter of the
  // way along the first. t is written only for a crossing.
  const double eps = 1e-8;
  const double minX = std::min(x0, x1), maxX = std::max(x0, x1);
  const double minY = std::min(y0, y1), maxY = std::max(y0, y1);
  const bool degenerate = touching == CrTouching::kDegenerate;
  if (degenerate) {
    auto nearCorner = [&](double x, double y) {
      return (std::fabs(x - minX) < eps && std::fabs(y - minY) < eps) ||
             (std::fabs(x - maxX) < eps && std::fabs(y - maxY) < eps);
    };
    if (nearCorner(x2, y2) || nearCorner(x3, y3)) {
      CrSetNotice(kCrNoticeDegenerate2D);
      return false;
    }
  }
  // If the second segment lies wholly to one side of the first one's bounding box, they cannot
  // meet, which settles most distant pairs without a division.
  if ((x2 < minX && x3 < minX) || (x2 > maxX && x3 > maxX) || (y2 < minY && y3 < minY) || (y2 > maxY && y3 > maxY))
    return false;
  const double d = (x1 - x0) * (y3 - y2) - (y1 - y0) * (x3 - x2);
  // d is the cross product of the two directions. Near zero the segments are parallel or one has
  // no length, and the divisions below would blow up.
  if (d > -eps && d < eps) {
    if (degenerate && (CrPointLineDist2D(minX, minY, maxX, maxY, x2, y2) <= 1e-16 ||
                       CrPointLineDist2D(minX, minY, maxX, maxY, x3, y3) <= 1e-16))
      CrSetNotice(kCrNoticeDegenerate2D);
    return false;
  }
  const double onFirst = ((x2 - x0) * (y3 - y2) - (y2 - y0) * (x3 - x2)) / d;
  const double onSecond = ((x2 - x0) * (y1 - y0) - (y2 - y0) * (x1 - x0)) / d;
  if (degenerate) {
    auto nearEnd = [&](double u) { return std::fabs(u) < eps || std::fabs(u - 1.0) < eps; };
    // In the degenerate mode a crossing within 1e-8 of an end is no clear hit: it sets the notice
    // and answers false, leaving the caller to deal with the touching case.
    if (nearEnd(onFirst) || nearEnd(onSecond)) {
      CrSetNotice(kCrNoticeDegenerate2D);
      return false;
    }
  }
  // The limits are included, so outside the degenerate mode segments that just touch at an end
  // count as crossing.
  if (onFirst < 0.0 || onFirst > 1.0 || onSecond < 0.0 || onSecond > 1.0) return false;
  *t = onFirst;
  return true;
}
