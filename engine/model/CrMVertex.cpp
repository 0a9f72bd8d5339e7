/*
 * Implements a mesh vertex that walks the lines round itself, sits in a ring of coincident
 * vertices linked through ringNext, and may pair with a mirror partner. Queries hand a lambda to
 * ForEachLine or ForEachInRing, and a lambda that returns false ends the walk. Planar coordinates
 * and the place on a line sit in a separate working record, read through Work() and written
 * through EditWork(). Remove moves a vertex to its removed list, and Backup files a copy with that
 * list. Loading takes two steps: Read keeps the stored ids, and ResolveIndices turns them into
 * pointers once the arrays they index exist.
 */
#include "engine/model/CrMVertex.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrQFile.h"
#include "engine/model/CrMCopyRuns.h"
#include "engine/model/CrMElementPool.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMGroup.h"
#include "engine/model/CrMNewCopy.h"
#include "engine/model/CrMRecord.h"
#include "engine/model/CrMWorkRecords.h"

namespace {

constexpr const char* kSource = "CrMVertex";

// Report codes of this file's internal errors: fixed numbers that identify the report and
// must not change when the file is edited.
constexpr int kReportRemoveWithLines = 95;
constexpr int kReportRemoveWithoutList = 106;
constexpr int kReportSuspendOffLine = 124;
constexpr int kReportSuspendInWrongState = 125;
constexpr int kReportResumeOffLine = 138;
constexpr int kReportResumeNotSuspended = 139;
constexpr int kReportBackupWithoutList = 219;
constexpr int kReportDetachLeftNoFirstLine = 270;
constexpr int kReportNoPlanarWedge = 485;
constexpr int kReportNoOpenWedge = 532;
constexpr int kReportLevelOutOfRange = 874;
constexpr int kReportPlanarNotEndOfFirstSide = 1012;
constexpr int kReportPlanarNotEndOfSecondSide = 1021;
constexpr int kReportPlanarLineNotSide = 1026;
constexpr int kReportPlanarNotEndOfThirdSide = 1031;
constexpr int kReportCheckRemoved = 1509;
constexpr int kReportCheckWithoutLines = 1514;
constexpr int kReportCheckLineCount = 1526;
constexpr int kReportCheckMixedFaces = 1531;
constexpr int kReportCheckNotListedOnLine = 1543;
constexpr int kReportCheckRingTooLong = 1551;

// Gives the element that forward names, and null for a null element. RemapLinks uses it for the
// group, so the group's forward must already name its copy when links are remapped.
template <class T>
T* ForwardOf(T* element) {
  return element ? static_cast<T*>(element->forward) : nullptr;
}

CrVec3 Difference(const CrVec3& a, const CrVec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

void AddTo(CrVec3* sum, const CrVec3& v) {
  sum->x += v.x;
  sum->y += v.y;
  sum->z += v.z;
}

// The vector normalised when it has a length, else fallback.
CrVec3 UnitOr(CrVec3 v, const CrVec3& fallback) {
  // The test is on the squared length, so 1e-16 means a length of 1e-8. Anything shorter has no
  // usable direction, and dividing by its length would only magnify rounding noise.
  if (CrVecLength2(&v) <= 1e-16) return fallback;
  CrVecNormalize(&v);
  return v;
}

}  // namespace

// ---- construction ----

CrMVertex::CrMVertex() { Init({0, 0, 0}, nullptr); }

CrMVertex::CrMVertex(const CrVec3& p, CrMElemList<CrMVertex>* removed) { Init(p, removed); }

CrMVertex::~CrMVertex() {
  CrDropPendingIds(this);
  DropWork();
}

// Resets the vertex to a state without lines. A working record that is already there is kept and
// cleared in place, not freed.
void CrMVertex::Init(const CrVec3& p, CrMElemList<CrMVertex>* removed) {
  position = p;
  if (work_) {
    // The screen and second coordinates stay as they were.
    work_->planarU = work_->planarV = 0.0;
    work_->lineT = 0.0;
    work_->lineOn = nullptr;
    work_->scratchLink = nullptr;
    work_->nextOnLine = nullptr;
  }
  firstLine = nullptr;
  lineCount = 0;
  flags = 0;
  group = nullptr;
  mirrorPartner = nullptr;
  // A vertex alone is a ring of one that points to itself. Ring walks rely on this: ringNext is
  // never null in a sound ring, so a null link counts as damage.
  ringNext = this;
  SetRemovedList(removed);
}

// ---- the working record ----

const CrMVertexWork CrMVertex::kNoWork{};

// Returns a reference that can be written to even when memory runs out: the error is set, work_
// stays null and the writes go to a static record. That record is wiped and shared by each failing
// call, so nothing stored there lasts and callers have to look at CrFailed().
CrMVertexWork& CrMVertex::MakeWork() {
  work_ = CrMWorkRecords<CrMVertexWork>::Make();
  if (work_) return *work_;
  CrSetError(kCrErrNoMemory);
  static CrMVertexWork scratch;
  scratch = CrMVertexWork{};
  return scratch;
}

void CrMVertex::DropWork() {
  CrMWorkRecords<CrMVertexWork>::Free(work_);
  work_ = nullptr;
}

// ---- the walk round the vertex ----

void CrMVertex::FirstLines(CrMLine** a, CrMLine** b) const {
  *a = *b = firstLine;
  // Without a line both results are null. With one line both name it, and otherwise b is the first
  // line and a the one that follows it in the walk.
  if (!firstLine) return;
  CrMLine* next = StepFrom(firstLine);
  if (next && next != firstLine) *a = next;
}

// Finds the line joining this vertex to another by walking the lines of one end. Null means there
// is none, and a vertex is never joined to itself. With 1000 lines here, an other end of up to 499
// lines is walked instead.
CrMLine* CrMVertex::FindLineTo(const CrMVertex* other) const {
  if (other == this) return nullptr;
  // The centre of a fan holds thousands of lines, and a fan is built by asking it for the
  // line to each rim vertex in turn. When the other end holds far fewer lines its walk
  // answers, as long as it closes and meets this vertex at most once (a second line
  // between the two is looked for as always, from this end); it sets no error of its own.
  if (other && lineCount > 8 && other->lineCount >= 0 && other->lineCount < lineCount / 2) {
    CrMLine* const first = other->firstLine;
    // A vertex of no line (a new rim vertex) meets none.
    if (!first && other->lineCount == 0) return nullptr;
    CrMLine* e = first;
    CrMLine* only = nullptr;
    int32_t meetings = 0;
    // The budget of one step more than lineCount ends the walk even if the links never lead back
    // to the first line. A broken step, a spent budget or a second meeting falls through to the
    // full walk below, so the short walk answers only when it is certain.
    for (int32_t budget = other->lineCount + 1; e && budget > 0 && meetings < 2; --budget) {
      CrMLine* const next = other->StepFrom(e);
      if (!next) break;
      if (e->OtherEnd(other) == this) {
        only = e;
        ++meetings;
      }
      if (next == first) {
        if (meetings < 2) return only;
        break;
      }
      e = next;
    }
  }
  CrMLine* found = nullptr;
  ForEachLine([&](CrMLine* e, CrMLine*) {
    if (e->OtherEnd(this) == other) found = e;
    return !found;
  });
  return found;
}

int32_t CrMVertex::CountLines() const {
  int32_t n = 0;
  ForEachLine([&](CrMLine*, CrMLine*) {
    ++n;
    return true;
  });
  return n;
}

// Returns the first line in walk order that is not the diagonal of a quad, or null when there is
// no such line.
CrMLine* CrMVertex::FirstVisibleLine() const {
  CrMLine* found = nullptr;
  ForEachLine([&](CrMLine* e, CrMLine*) {
    if (!(e->flags & CrMLine::kQuadDiagonal)) found = e;
    return !found;
  });
  return found;
}

bool CrMVertex::FirstLineFaceless() const { return !firstLine || !firstLine->HasFace(); }

// Returns 0 when each line here has a face, 1 when none has one and 2 when both kinds meet. A
// vertex without lines also gives 1, since the walk finds no face.
int32_t CrMVertex::FaceMix() const {
  bool some = false;
  bool none = false;
  ForEachLine([&](CrMLine* e, CrMLine*) {
    (e->HasFace() ? some : none) = true;
    return true;
  });
  if (!some) return 1;
  return none ? 2 : 0;
}

void CrMVertex::TestOpenAndCrease(bool* open, bool* crease) const {
  *open = *crease = false;
  ForEachLine([&](CrMLine* e, CrMLine*) {
    if (!e->FaceAt(this)) *open = true;
    if (e->IsCrease()) *crease = true;
    return true;
  });
}

// A vertex without a group answers false at once, whatever its lines hold. Otherwise the walk
// stops at the first line that has no group.
bool CrMVertex::HasUngroupedLine() const {
  if (!group) return false;
  bool found = false;
  ForEachLine([&](CrMLine* e, CrMLine*) {
    found = !e->group;
    return !found;
  });
  return found;
}

// AddOrFail returns false when the array cannot grow, which ends the walk. The array then holds
// only part of the neighbours, so callers check CrFailed() before trusting it. The two collectors
// below work the same way.
void CrMVertex::CollectNeighbours(CrMPtrArray<CrMVertex>* out) const {
  ForEachLine([&](CrMLine* e, CrMLine*) { return out->AddOrFail(e->OtherEnd(this)); });
}

void CrMVertex::CollectLines(CrMPtrArray<CrMLine>* out) const {
  ForEachLine([&](CrMLine* e, CrMLine*) { return out->AddOrFail(e); });
}

void CrMVertex::CollectFaces(CrMPtrArray<CrMFace>* out) const {
  ForEachLine([&](CrMLine* e, CrMLine*) {
    CrMFace* f = e->FaceAt(this);
    return !f || out->AddOrFail(f);
  });
}

// Takes one line off the count and, when it was the first, makes its predecessor the entry to the
// walk. The predecessor is found through the line itself, so the call has to come while the line's
// links still stand. When the last line goes, lone decides whether the vertex stays, is removed,
// or is removed with its mirror partner.
void CrMVertex::DetachLine(CrMLine* line, CrLoneVertex lone) {
  --lineCount;
  if (lineCount > 0) {
    if (firstLine == line) {
      firstLine = line->FacePredecessorAt(this);
      // Other lines are still counted here, so a predecessor equal to the line itself means that
      // the count and the links disagree.
      if (firstLine == line) CrInternalErrorAt(kSource, kReportDetachLeftNoFirstLine);
    }
    return;
  }
  if (lone == CrLoneVertex::kRemove) {
    Remove();
  } else if (lone == CrLoneVertex::kRemoveWithPartner) {
    // The partner goes through the same Remove, which reports an error if it still has lines. It
    // must therefore have lost its own lines before this point.
    if (mirrorPartner && IsLive(mirrorPartner)) mirrorPartner->Remove();
    Remove();
  } else {
    firstLine = nullptr;
  }
}

// Takes the vertex out of its line's attached list for a while and keeps lineOn, which
// ResumeOnLine needs to put it back. The offset added to editState marks the pause and preserves
// the state beneath it, so subtracting it restores kCreated or kBackedUp. Remove reads the same
// mark, so as not to unlink the vertex a second time.
void CrMVertex::SuspendFromLine() {
  CrMLine* const lineOn = Work().lineOn;
  if (!lineOn) CrInternalErrorAt(kSource, kReportSuspendOffLine);
  if (editState != kCreated && editState != kBackedUp) CrInternalErrorAt(kSource, kReportSuspendInWrongState);
  lineOn->UnlinkAttachedVertex(this);
  editState += kSuspendedOffset;
}

void CrMVertex::ResumeOnLine() {
  CrMLine* const lineOn = Work().lineOn;
  if (!lineOn) CrInternalErrorAt(kSource, kReportResumeOffLine);
  if (editState < kSuspendedOffset) CrInternalErrorAt(kSource, kReportResumeNotSuspended);
  lineOn->InsertAttachedVertex(this);
  editState -= kSuspendedOffset;
}

// ---- the coincident ring ----

void CrMVertex::JoinRing(CrMVertex* other) {
  // Swapping two successors merges separate rings but would split a ring that already holds both,
  // hence this test. RingContains also answers false for a damaged ring, and the error check keeps
  // such a ring from being relinked. For a>b>a and c>d>c, joining a and c gives a>d>c>b>a.
  if (RingContains(other) || CrFailed()) return;
  std::swap(ringNext, other->ringNext);
}

void CrMVertex::LeaveRing() {
  CrMVertex* previous = RingPrevious();
  if (previous == this) return;
  previous->ringNext = ringNext;
  ringNext = this;
}

// Links run one way, so the predecessor is found by going round the ring. The vertex itself comes
// back when it stands alone or when the walk ends without finding a link to it, and LeaveRing then
// changes nothing.
CrMVertex* CrMVertex::RingPrevious() {
  CrMVertex* previous = this;
  ForEachInRing([&](CrMVertex* m) {
    if (m->ringNext != this) return true;
    previous = m;
    return false;
  });
  return previous;
}

// Tells whether v lies in this vertex's ring. A ring of 3 asked about a ring of 5000 is settled
// within 3 steps. The budget covers rings that never return to their start, and such a ring sets
// the damage error and answers false, so a caller that must tell the cases apart checks
// CrFailed().
bool CrMVertex::RingContains(const CrMVertex* v) const {
  if (v == this) return true;
  // A ring is a cycle: v is in this one when this is in v's. The two walks go step for
  // step and the shorter ring answers, so that asking whether a vertex of a small ring
  // belongs to a ring of thousands of copies (the centre of a made fan) costs the small
  // one's length. This ring's walk alone stands for the answer when v's breaks off.
  const CrMVertex* a = this;
  const CrMVertex* b = v;
  for (int64_t budget = int64_t{ExistingCount()} + 1; budget > 0; --budget) {
    a = a->ringNext;
    if (!a) break;
    if (a == v) return true;
    if (a == this) return false;
    if (b) {
      b = b->ringNext;
      if (b == this) return true;
      if (b == v) return false;
    }
  }
  CrSetError(kCrErrDamaged);
  return false;
}

void CrMVertex::SetRingIds(int32_t value) {
  ForEachInRing([&](CrMVertex* m) {
    m->id = value;
    return true;
  });
}

void CrMVertex::SelectRing() {
  ForEachInRing([&](CrMVertex* m) {
    m->flags |= kSelected;
    return true;
  });
}

// If one member of the ring has kOnMirrorPlane, the others get it too. The first walk stops at the
// first holder, and a ring without one is left untouched.
void CrMVertex::SpreadMirrorFlag() {
  bool any = false;
  ForEachInRing([&](CrMVertex* m) {
    any = (m->flags & kOnMirrorPlane) != 0;
    return !any;
  });
  if (!any) return;
  ForEachInRing([&](CrMVertex* m) {
    m->flags |= kOnMirrorPlane;
    return true;
  });
}

// Writes only when the ring is mixed, with some members on the mirror plane and some not.
void CrMVertex::SpreadPartialMirrorFlag() {
  int32_t members = 0;
  int32_t held = 0;
  ForEachInRing([&](CrMVertex* m) {
    ++members;
    if (m->flags & kOnMirrorPlane) ++held;
    return true;
  });
  if (held > 0 && held < members) SpreadMirrorFlag();
}

// A vertex flagged as on the mirror plane keeps x at 0 whatever position is asked for, so (3, 1,
// 2) is stored as (0, 1, 2).
void CrMVertex::SetPosition(const CrVec3& p) {
  position = p;
  if (flags & kOnMirrorPlane) position.x = 0.0;
}

void CrMVertex::SetRingPosition(const CrVec3& p) {
  ForEachInRing([&](CrMVertex* m) {
    m->SetPosition(p);
    return true;
  });
}

// Moves the whole ring to the mean of its positions. One member on the mirror plane puts x at 0
// for the others as well, whereas SetRingPosition lets each member follow its own flag. This way
// the ring stays coincident.
void CrMVertex::AverageRingPosition() {
  CrVec3 sum = {0, 0, 0};
  int32_t members = 0;
  bool onPlane = false;
  ForEachInRing([&](CrMVertex* m) {
    AddTo(&sum, m->position);
    ++members;
    onPlane = onPlane || (m->flags & kOnMirrorPlane);
    return true;
  });
  CrVec3 mean;
  CrVecScale(&sum, 1.0 / members, &mean);
  if (onPlane) mean.x = 0.0;
  ForEachInRing([&](CrMVertex* m) {
    m->position = mean;
    return true;
  });
}

void CrMVertex::BackupRing() {
  ForEachInRing([&](CrMVertex* m) {
    m->Backup();
    return !CrFailed();
  });
}

void CrMVertex::CollectRing(CrMPtrArray<CrMVertex>* out) {
  ForEachInRing([&](CrMVertex* m) { return out->AddOrFail(m); });
}

// Uses id as a visited mark, so earlier ids are overwritten. Calling it for several vertices with
// one mark gathers each ring member once, provided no uncollected vertex already carries that
// value.
void CrMVertex::CollectRingOnce(int32_t mark, CrMPtrArray<CrMVertex>* out) {
  ForEachInRing([&](CrMVertex* m) {
    if (m->id == mark) return true;
    m->id = mark;
    return out->AddOrFail(m);
  });
}

void CrMVertex::CollectRingWithFaces(CrMPtrArray<CrMVertex>* out) {
  ForEachInRing([&](CrMVertex* m) { return m->FaceMix() == 1 || out->AddOrFail(m); });
}

// Looks only at each member's first line, so it is cheaper than FindRingVertexWithoutFaces, which
// walks the lines. The two agree as long as faces and bare lines do not meet at one vertex. A
// member without lines counts as faceless in both.
CrMVertex* CrMVertex::FindFacelessInRing() {
  CrMVertex* found = nullptr;
  ForEachInRing([&](CrMVertex* m) {
    if (m->FirstLineFaceless()) found = m;
    return !found;
  });
  return found;
}

CrMVertex* CrMVertex::FindRingVertexWithoutFaces() {
  CrMVertex* found = nullptr;
  ForEachInRing([&](CrMVertex* m) {
    if (m->FaceMix() == 1) found = m;
    return !found;
  });
  return found;
}

// Tries the members of one ring against those of the other until a line turns up, so the cost
// grows with the product of the two ring sizes. The b != a test matters when both vertices share a
// ring.
CrMLine* CrMVertex::FindLineBetweenRings(CrMVertex* other) {
  CrMLine* found = nullptr;
  ForEachInRing([&](CrMVertex* a) {
    other->ForEachInRing([&](CrMVertex* b) {
      if (b != a) found = a->FindLineTo(b);
      return !found;
    });
    return !found;
  });
  return found;
}

CrMLine* CrMVertex::FindFacelessLineBetweenRings(CrMVertex* other) {
  // A member is judged by its first line alone, which spares the search for members whose lines
  // carry faces. This relies on a vertex having either faces on its lines or bare lines, not both.
  auto offers = [](const CrMVertex* m) { return m->firstLine && !m->firstLine->HasFace(); };
  CrMLine* found = nullptr;
  ForEachInRing([&](CrMVertex* a) {
    if (!offers(a)) return true;
    other->ForEachInRing([&](CrMVertex* b) {
      if (b != a && offers(b)) found = a->FindLineTo(b);
      return !found;
    });
    return !found;
  });
  return found;
}

// Walks the lines of this ring and tests each far end for membership in the other ring, so each
// line is itself checked for faces. RingContains can fail on a damaged ring, which is why the
// outer walk also stops on CrFailed().
CrMLine* CrMVertex::FindFacelessLineToRing(CrMVertex* other) {
  CrMLine* found = nullptr;
  ForEachInRing([&](CrMVertex* a) {
    a->ForEachLine([&](CrMLine* e, CrMLine*) {
      if (!e->HasFace() && e->OtherEnd(a) != a && other->RingContains(e->OtherEnd(a))) found = e;
      return !found;
    });
    return !found && !CrFailed();
  });
  return found;
}

// ---- attributes and mirror partner ----

void CrMVertex::CopyAttributesTo(CrMVertex* dst) const {
  dst->flags = flags;
  dst->group = group;
  // When neither vertex has a working record there is nothing to carry over, and none is
  // allocated. If only dst has one, its planar coordinates are still overwritten, so that old
  // values do not survive the copy.
  if (work_ || dst->work_) {
    CrMVertexWork& to = dst->EditWork();
    to.planarU = Work().planarU;
    to.planarV = Work().planarV;
  }
}

// Leaves both vertices with the union of their flags and one common group. This vertex's group
// wins, and the other's is used only when this one has none.
void CrMVertex::MergeAttributes(CrMVertex* other) {
  flags = other->flags = flags | other->flags;
  CrMGroup* g = group ? group : other->group;
  group = other->group = g;
}

// Packs a level from 0 to 255 into two four-bit fields, sixteenths in bits 16 to 19 and half the
// remainder in bits 20 to 23. Level 100 gives 6 and 2, and GetLevel returns (6 * 8 + 2) * 2 = 100.
// The lowest bit is lost, so 101 also reads back as 100.
void CrMVertex::SetLevel(int32_t level) {
  if (level < 0 || level > 255) CrInternalErrorAt(kSource, kReportLevelOutOfRange);
  const uint32_t high = static_cast<uint32_t>(level / 16);
  const uint32_t low = static_cast<uint32_t>(std::min((level % 16) / 2, 7));
  flags = (flags & ~0x00ff0000u) | (high << 16) | (low << 20);
}

int32_t CrMVertex::GetLevel() const {
  // The sharp flag outranks the stored fields. They can give at most (15 * 8 + 7) * 2 = 254 for a
  // level that SetLevel packed, so 255 is reported only through this flag.
  if (flags & kSharp) return 255;
  const int32_t high = static_cast<int32_t>((flags >> 16) & 0xf);
  const int32_t low = static_cast<int32_t>((flags >> 20) & 0xf);
  return (high * 8 + low) * 2;
}

// Keeps the pairing mutual: the former partners of both sides are released before the two are
// linked. A null other just dissolves the pair. Each vertex is backed up before its field changes,
// and a failed backup returns at once, leaving the steps already taken for undo to restore.
void CrMVertex::SetMirrorPartner(CrMVertex* other) {
  if (CrMVertex* old = mirrorPartner) {
    old->Backup();
    if (CrFailed()) return;
    old->mirrorPartner = nullptr;
  }
  if (other) {
    if (CrMVertex* theirs = other->mirrorPartner) {
      theirs->Backup();
      if (CrFailed()) return;
      theirs->mirrorPartner = nullptr;
    }
    other->Backup();
    if (CrFailed()) return;
    other->mirrorPartner = this;
  }
  Backup();
  if (CrFailed()) return;
  mirrorPartner = other;
}

// ---- removal and undo ----

CrMElemList<CrMVertex>* CrMVertex::Remove() {
  if (lineCount > 0) CrInternalErrorAt(kSource, kReportRemoveWithLines);
  if (CrMLine* const lineOn = Work().lineOn; lineOn && editState < kSuspendedOffset) lineOn->UnlinkAttachedVertex(this);
  LeaveRing();
  CrMElemList<CrMVertex>* removedList = GetRemovedList();
  if (!removedList) CrInternalErrorAt(kSource, kReportRemoveWithoutList);
  // The neighbour has to be read before Unlink takes the vertex out of the list. PushRemoved
  // receives it as the place where the vertex stood.
  CrMElement* before = prev;
  CrMElemList<CrMVertex>::Unlink(this);
  MarkRemoved();
  removedList->PushRemoved(this, before);
  return removedList;
}

void CrMVertex::RemoveWithPartner() {
  if (mirrorPartner && IsLive(mirrorPartner)) mirrorPartner->Remove();
  Remove();
}

CrMVertex* CrMVertex::MakeBackupCopy() {
  if (CrFailed()) return nullptr;
  CrMVertex* copy = CrFillNewCopy(new CrMVertex, [this](CrMVertex* c) { CopyInto(c); });
  // forward is set only when the copy exists, so a failed allocation leaves the earlier value in
  // place.
  if (copy) forward = copy;
  return copy;
}

void CrMVertex::Backup() {
  if (!NeedsBackup()) return;
  CrMElemList<CrMVertex>* removedList = GetRemovedList();
  if (!removedList) CrInternalErrorAt(kSource, kReportBackupWithoutList);
  CrKeepBackup(this, MakeBackupCopy(), removedList);
}

// Copies the links as they are, so the copy still points to the original lines, ring and partner.
// RemapLinks redirects them when a copy is to stand among copied elements.
void CrMVertex::CopyInto(CrMVertex* dst) const {
  CopyElementFieldsTo(dst);
  dst->position = position;
  dst->firstLine = firstLine;
  dst->lineCount = lineCount;
  dst->flags = flags;
  dst->group = group;
  dst->ringNext = ringNext;
  dst->mirrorPartner = mirrorPartner;
  dst->normal = normal;
  dst->removedNumber = removedNumber;
  // The working record goes over whole but for the second coordinates, which stay dst's.
  if (work_ || dst->work_) {
    // Taken by value first, because the whole-record assignment below would overwrite it.
    const CrVec3 coords2 = dst->Work().coords2;
    CrMVertexWork& to = dst->EditWork();
    to = Work();
    to.coords2 = coords2;
  }
}

// Replaces links to originals with links to their copies. The maps must already cover the linked
// elements.
void CrMVertex::RemapLinks(const CrMCopyMaps& maps) {
  firstLine = maps.lines.CopyOf(firstLine);
  if (work_) {
    work_->lineOn = maps.lines.CopyOf(work_->lineOn);
    work_->nextOnLine = maps.vertices.CopyOf(work_->nextOnLine);
  }
  ringNext = maps.vertices.CopyOf(ringNext);
  group = ForwardOf(group.Get());
  // A partner in another mesh stays as it is, unless it is in the middle of a change.
  if (mirrorPartner)
    if (CrMVertex* copy = maps.vertices.CopyOf(mirrorPartner)) mirrorPartner = copy;
}

// ---- normals ----

void CrMVertex::ComputeNormal(CrVec3* out) const {
  CrVec3 sum = {0, 0, 0};
  int32_t count = 0;
  ForEachLine([&](CrMLine* e, CrMLine* next) {
    const CrMFace* f = e->FaceAt(this);
    if (!f) return true;
    CrVec3 n;
    f->GetNormal(&n);
    // Each triangle of a quad counts half, so that the quad counts once.
    if ((e->flags | next->flags) & CrMLine::kQuadDiagonal) CrVecScale(&n, 0.5, &n);
    AddTo(&sum, n);
    ++count;
    return true;
  });
  if (count == 0) {
    *out = {0, 0, 1};
    return;
  }
  if (CrVecLength2(&sum) > 1e-16) CrVecNormalize(&sum);
  *out = sum;
}

// Sets the corner normals of the surrounding faces in one of three ways: a sharp vertex marks the
// corners with 0, a closed fan without creases shares the vertex normal, and otherwise each run of
// faces between breaks gets a normal of its own.
void CrMVertex::UpdateFaceNormals() {
  if (!firstLine) return;
  if (flags & kSharp) {
    ForEachLine([&](CrMLine* e, CrMLine*) {
      if (CrMFace* f = e->FaceAt(this)) f->SetCornerByte(this, 0);
      return true;
    });
    return;
  }
  int32_t faces = 0;
  CrMLine* lastBreak = nullptr;
  const bool sound = ForEachLine([&](CrMLine* e, CrMLine*) {
    if (e->FaceAt(this)) ++faces;
    // A break is a crease or a line with no face on its far side, so a run of faces really begins
    // there. Starting from any other line would cut one run in two and give its halves different
    // normals.
    if (e->IsCrease() || !e->OtherFaceAt(this)) lastBreak = e;
    return true;
  });
  if (!sound || faces == 0) return;

  if (!lastBreak) {
    // One smooth closed fan: every corner uses the vertex normal.
    CrVec3 sum = {0, 0, 0};
    ForEachLine([&](CrMLine* e, CrMLine* next) {
      CrMFace* f = e->FaceAt(this);
      CrVec3 n;
      f->GetNormal(&n);
      if ((e->flags | next->flags) & CrMLine::kQuadDiagonal) CrVecScale(&n, 0.5, &n);
      AddTo(&sum, n);
      f->SetCornerByte(this, 2);
      return true;
    });
    normal = UnitOr(sum, {0, 1, 0});
    return;
  }

  // Runs of faces between crease lines and open sides share one corner normal. The walk
  // above proved the circle sound, so stepping round it ends.
  auto endsRun = [&](const CrMLine* e) { return e->IsCrease() || !e->FaceAt(this); };
  CrMLine* const start = lastBreak;
  CrMLine* runStart = start;
  // With lines l0 to l3, creases at l0 and l2 and faces all round, start is l2. The first run
  // covers l2 and l3 and stops at l0, the second covers l0 and l1 and stops at l2, which ends the
  // loop. A single crease gives one run round the whole circle.
  do {
    CrVec3 sum = {0, 0, 0};
    CrMLine* e = runStart;
    do {
      if (const CrMFace* f = e->FaceAt(this)) {
        CrVec3 n;
        f->GetNormal(&n);
        AddTo(&sum, n);
      }
      // The step comes before the test, so the break that opens the run does not end it at once.
      e = StepFrom(e);
    } while (e != start && !endsRun(e));
    // A run that meets the mirror plane along a smooth line keeps its normal in the plane,
    // unless the normal points almost along x.
    auto holdsToPlane = [](const CrMLine* bound) { return bound->BothEndsOnMirrorPlane() && !bound->IsCrease(); };
    if ((holdsToPlane(runStart) || holdsToPlane(e)) && sum.y * sum.y + sum.z * sum.z > 0.001) sum.x = 0.0;
    const CrVec3 runNormal = UnitOr(sum, {0, 1, 0});
    for (CrMLine* r = runStart; r != e; r = StepFrom(r)) {
      if (CrMFace* f = r->FaceAt(this)) f->SetCornerVector(this, 1, runNormal);
      if (CrFailed()) return;
    }
    runStart = e;
  } while (runStart != start);
}

double CrMVertex::MinNormalCosine() const {
  CrVec3 n;
  ComputeNormal(&n);
  double m = 1.0;
  double extra = 0.0;
  ForEachLine([&](CrMLine* e, CrMLine* next) {
    if (const CrMFace* f = e->FaceAt(this)) {
      CrVec3 fn;
      f->GetNormal(&fn);
      m = std::min(m, CrVecDot(&n, &fn));
      return true;
    }
    // An open side: how sharply the border turns here.
    CrVec3 d1 = Difference(position, e->OtherEnd(this)->position);
    CrVec3 d2 = Difference(next->OtherEnd(this)->position, position);
    CrVecNormalize(&d1);
    CrVecNormalize(&d2);
    // A straight border gives 0, a right-angled turn -1 and a full reversal -2. A flat vertex on a
    // border that turns by a right angle thus yields 1 + (0 - 1) = 0.
    extra = CrVecDot(&d1, &d2) - 1.0;
    return true;
  });
  return m + extra;
}

// ---- planar coordinates ----

void CrMVertex::PlanarCoordsFromLine(const CrMLine* l0, const CrMLine* l1, const CrMLine* l2, const CrMVertex* v0,
                                     const CrMVertex* v1, const CrMVertex* v2) {
  // Turns the parameter t along a side into coordinates where v0 is (0, 0), v1 is (1, 0) and v2 is
  // (0, 1). t runs from endA to endB, so the line's direction decides between t and 1 - t. On l1
  // with t = 0.25 the result is (0.75, 0.25) when v1 is endA and (0.25, 0.75) when it is endB.
  CrMVertexWork& work = EditWork();
  const CrMLine* on = work.lineOn;
  const double t = work.lineT;
  if (on == l0) {
    if (v0 == on->endA) {
      work.planarU = t;
    } else {
      if (v0 != on->endB) CrInternalErrorAt(kSource, kReportPlanarNotEndOfFirstSide);
      work.planarU = 1.0 - t;
    }
    work.planarV = 0.0;
  } else if (on == l1) {
    if (v1 == on->endA) {
      work.planarU = 1.0 - t;
      work.planarV = t;
    } else {
      if (v1 != on->endB) CrInternalErrorAt(kSource, kReportPlanarNotEndOfSecondSide);
      work.planarU = t;
      work.planarV = 1.0 - t;
    }
  } else if (on == l2) {
    work.planarU = 0.0;
    if (v2 == on->endA) {
      work.planarV = 1.0 - t;
    } else {
      if (v2 != on->endB) CrInternalErrorAt(kSource, kReportPlanarNotEndOfThirdSide);
      work.planarV = t;
    }
  } else {
    CrInternalErrorAt(kSource, kReportPlanarLineNotSide);
  }
}

// Moves the vertex 5e-8 toward the middle, so that it no longer sits exactly on a corner or border
// value. On a line only t moves and the planar pair is derived from it again, which keeps the
// vertex on that line. Values up to 0.5 grow and larger ones shrink.
void CrMVertex::NudgeInward(const CrMFace* face) {
  const double step = 5e-8;
  auto towardMiddle = [&](double* value) { *value += *value <= 0.5 ? step : -step; };
  CrMVertexWork& work = EditWork();
  if (work.lineOn) {
    towardMiddle(&work.lineT);
    CrMLine* lines[3];
    CrMVertex* corners[3];
    face->GetLines(lines);
    face->GetVertices(corners);
    PlanarCoordsFromLine(lines[0], lines[1], lines[2], corners[0], corners[1], corners[2]);
  } else {
    towardMiddle(&work.planarU);
    towardMiddle(&work.planarV);
  }
}

// Finds the two neighbouring lines between which the direction to target falls, using planar
// coordinates. These must be current on this vertex, the target and the far ends. With a single
// line both results name it.
void CrMVertex::FindPlanarWedge(const CrMVertex* target, CrMLine** a, CrMLine** b) const {
  *a = *b = nullptr;
  if (!firstLine) return;
  struct Spoke {
    CrMLine* line;
    double u, v;  // far end minus this vertex
  };
  CrMArray<Spoke> spokes;
  ForEachLine([&](CrMLine* e, CrMLine*) {
    const CrMVertex* far = e->OtherEnd(this);
    return spokes.AddOrFail({e, far->Work().planarU - Work().planarU, far->Work().planarV - Work().planarV});
  });
  if (CrFailed()) return;
  const int32_t n = spokes.Count();
  if (n == 1) {
    *a = *b = spokes[0].line;
    return;
  }
  const double du = target->Work().planarU - Work().planarU;
  const double dv = target->Work().planarV - Work().planarV;
  for (int32_t i = 0; i < n; ++i) {
    const Spoke& ei = spokes[i];
    const Spoke& ej = spokes[(i + 1) % n];
    // c1 is the turn from the first spoke to the target, c2 from the target to the second spoke
    // and c3 from spoke to spoke. Spokes (1, 0) and (0, 1) with direction (1, 1) give c1 = c2 = 1,
    // inside. Spokes (0, 1) and (1, 0) with direction (-1, 1) give 1, -1 and -1, which the
    // wide-wedge test accepts.
    const double c1 = ei.u * dv - ei.v * du;
    const double c2 = du * ej.v - dv * ej.u;
    const double c3 = ei.u * ej.v - ei.v * ej.u;
    // Inside a narrow wedge both turns are positive; a wedge wider than a half turn holds
    // every direction not inside its complement.
    if ((c1 >= 0.0 && c2 >= 0.0) || (c1 * c2 <= 0.0 && c3 < 0.0)) {
      *a = ei.line;
      *b = ej.line;
      return;
    }
  }
  CrInternalErrorAt(kSource, kReportNoPlanarWedge);
}

// Picks the gap between faces where a new line toward target fits best, and returns the line
// before the gap and the one after it. With a single line both results name it. A vertex with no
// gap at all is reported as an internal error.
void CrMVertex::FindOpenWedgeToward(const CrMVertex* target, CrMLine** next, CrMLine** line) const {
  *next = *line = nullptr;
  if (!firstLine) return;
  if (StepFrom(firstLine) == firstLine) {
    *next = *line = firstLine;
    return;
  }
  struct Side {
    CrMLine* line;
    CrMLine* next;
  };
  CrMArray<Side> open;
  ForEachLine([&](CrMLine* e, CrMLine* following) { return e->FaceAt(this) || open.AddOrFail({e, following}); });
  if (CrFailed()) return;
  if (open.IsEmpty()) CrInternalErrorAt(kSource, kReportNoOpenWedge);
  int32_t best = 0;
  if (open.Count() > 1) {
    const CrVec3 d = UnitOr(Difference(target->position, position), {0, 0, 1});
    auto along = [&](const CrMLine* e) { return UnitOr(Difference(e->OtherEnd(this)->position, position), {0, 0, 1}); };
    // An open wedge between two lines running the same way has no room for a line in any
    // other direction. It arises where a divided face's pieces stand along a side that the
    // face beyond still stands on; its two lines point wherever the side does, and so
    // would draw every new line close to that side into it.
    auto closed = [&](const Side& s) {
      const CrVec3 a = along(s.line);
      const CrVec3 b = along(s.next);
      return s.line != s.next && CrVecDot(&a, &b) > 1.0 - 1e-9;
    };
    // Wedges without room are passed over only when a roomy one exists. If they are all closed,
    // each stays a candidate, so the search still has a result.
    int32_t roomy = 0;
    for (const Side& s : open) roomy += closed(s) ? 0 : 1;
    double bestScore = 0.0;
    bool found = false;
    for (int32_t i = 0; i < open.Count(); ++i) {
      if (roomy > 0 && closed(open[i])) continue;
      const CrVec3 a = along(open[i].line);
      const CrVec3 b = along(open[i].next);
      // A wedge is as good as the worse of its two lines. Cosines of 0.9 and 0.2 score 0.2 and
      // lose to 0.5 and 0.4, which score 0.4.
      const double score = std::min(CrVecDot(&d, &a), CrVecDot(&d, &b));
      if (!found || score > bestScore) {
        best = i;
        bestScore = score;
        found = true;
      }
    }
  }
  *line = open[best].line;
  *next = open[best].next;
}

// ---- texture coordinates ----

int32_t CrMVertex::CornerIn(const CrMFace* face) const {
  CrMVertex* corners[3];
  face->GetVertices(corners);
  for (int32_t i = 0; i < 3; ++i)
    if (corners[i] == this) return i;
  return -1;
}

void CrMVertex::GetUVInFace(const CrMFace* face, double* u, double* v) const {
  *u = *v = 0.0;
  if (!face->HasTexture()) return;
  const int32_t corner = CornerIn(face);
  if (corner < 0) return;
  if (const CrMFaceTexCoords* record = face->GetTexCoords()) {
    *u = record->uv[2 * corner];
    *v = record->uv[2 * corner + 1];
  }
}

void CrMVertex::SetUVInFace(CrMFace* face, double u, double v) const {
  if (!face->HasTexture()) return;
  const int32_t corner = CornerIn(face);
  if (corner < 0) return;
  if (CrMFaceTexCoords* record = face->GetTexCoords()) {
    record->uv[2 * corner] = u;
    record->uv[2 * corner + 1] = v;
  }
}

void CrMVertex::SetUV(double u, double v) const {
  ForEachLine([&](CrMLine* e, CrMLine*) {
    if (CrMFace* f = e->FaceAt(this)) SetUVInFace(f, u, v);
    return true;
  });
}

// Takes the pair from the first textured face in walk order and stops there. Other faces may hold
// different values, which HasUniformUV finds out. Without a textured face the result is (0, 0).
void CrMVertex::GetUV(double* u, double* v) const {
  *u = *v = 0.0;
  ForEachLine([&](CrMLine* e, CrMLine*) {
    const CrMFace* f = e->FaceAt(this);
    if (!f || !f->HasTexture()) return true;
    GetUVInFace(f, u, v);
    return false;
  });
}

bool CrMVertex::HasUniformUV() const {
  bool seen = false;
  bool uniform = true;
  double u0 = 0.0, v0 = 0.0;
  ForEachLine([&](CrMLine* e, CrMLine*) {
    const CrMFace* f = e->FaceAt(this);
    if (!f || !f->HasTexture()) return true;
    double u, v;
    GetUVInFace(f, &u, &v);
    if (!seen) {
      seen = true;
      u0 = u;
      v0 = v;
    } else if (std::fabs(u - u0) > 1e-8 || std::fabs(v - v0) > 1e-8) {
      uniform = false;
    }
    return uniform;
  });
  return uniform;
}

// ---- checks ----

void CrMVertex::CheckConsistency(int32_t level) const {
  if (id < 0) CrInternalErrorAt(kSource, kReportCheckRemoved);
  if (level > 0 && (!firstLine || lineCount == 0)) CrInternalErrorAt(kSource, kReportCheckWithoutLines);
  // One walk counts the lines and, for the stricter check, sees whether faces and bare lines
  // meet here (a vertex without lines has been reported above at that level); the count is
  // reported first, as two walks over the same lines would.
  if (firstLine) {
    int32_t walked = 0;
    bool some = false;
    bool none = false;
    ForEachLine([&](CrMLine* e, CrMLine*) {
      ++walked;
      (e->HasFace() ? some : none) = true;
      return true;
    });
    if (walked != lineCount) CrInternalErrorAt(kSource, kReportCheckLineCount);
    if (level > 0 && some && none) CrInternalErrorAt(kSource, kReportCheckMixedFaces);
  }
  if (const CrMLine* lineOn = Work().lineOn) {
    bool listed = false;
    int64_t budget = int64_t{ExistingCount()} + 1;
    for (const CrMVertex* v = lineOn->Work().attached; v && !listed && budget > 0; v = v->Work().nextOnLine, --budget)
      listed = v == this;
    if (!listed) CrInternalErrorAt(kSource, kReportCheckNotListedOnLine);
  }
  int32_t members = 0;
  // The walk stops at the first member beyond the limit, so a ring of exactly kMaxRingSize passes
  // and an endless one cannot hold up the check.
  ForEachInRing([&](const CrMVertex*) { return ++members <= kMaxRingSize; });
  if (members > kMaxRingSize) CrInternalErrorAt(kSource, kReportCheckRingTooLong);
}

// The counterpart of CheckConsistency for data that may be damaged: it sets an error and returns
// false instead of reporting an internal error. The walk is cut off once it exceeds lineCount, and
// an error set earlier is not replaced.
bool CrMVertex::CheckLinks() const {
  bool sound;
  if (!firstLine) {
    sound = lineCount == 0;
  } else {
    int32_t walked = 0;
    sound = firstLine->HasEnd(this) && ForEachLine([&](CrMLine*, CrMLine*) { return ++walked <= lineCount; }) &&
            walked == lineCount;
  }
  if (!sound && !CrFailed()) CrSetError(kCrErrDamaged);
  return sound;
}

// Proves that the rings close without walking them. Each vertex has one successor inside the array
// and none may be the successor of two, so with n links for n vertices the links form cycles. In
// 0>1>2>1, vertex 1 gets a second predecessor and the data is rejected. The ids are left as array
// positions.
bool CrMVertex::CheckRings(const CrMPtrArray<CrMVertex>& vertices) {
  const int32_t n = vertices.Count();
  CrMIntArray predecessors;
  // The ids must be complete before the second loop, which reads the id of successors further
  // along in the array.
  for (int32_t i = 0; i < n; ++i) {
    vertices[i]->id = i;
    if (!predecessors.AddOrFail(0)) return false;
  }
  for (int32_t i = 0; i < n; ++i) {
    const CrMVertex* next = vertices[i]->ringNext;
    // Ring links come from this array or stand alone, so the id is a position in it.
    if (!next || next->id < 0 || next->id >= n || vertices[next->id] != next || ++predecessors[next->id] > 1) {
      CrSetError(kCrErrDamaged);
      return false;
    }
  }
  return true;
}

// ---- record ----

void CrMVertex::Read(CrQFile* file) {
  if (CrFailed()) return;
  int32_t* record = CrMakePendingIds(this, kIndexRecordSize);
  if (!record) return;
  Read(file, record);
}

void CrMVertex::Read(CrQFile* file, int32_t* r) {
  if (CrFailed()) return;
  // id, position, seven words, planar u and v, t
  CrMRecordBytes<4 + 3 * 8 + 7 * 4 + 3 * 8> record(file);
  int32_t storedId = 0;
  record.Int32(&storedId);
  record.F64(&position.x);
  record.F64(&position.y);
  record.F64(&position.z);
  record.Int32(&r[0]);  // first line
  record.Int32(&r[4]);  // group
  record.Int32(&lineCount);
  record.Int32(&flags);
  record.Int32(&r[1]);           // line on
  record.Int32(&r[2]);           // mirror partner
  record.Int32(&r[3]);           // ring next
  double planar[3] = {0, 0, 0};  // planar u and v, t
  for (double& value : planar) record.F64(&value);
  // Only a vertex that stored any of them (to the bit: -0.0 is written back as read) takes
  // a working record.
  if (std::bit_cast<uint64_t>(planar[0]) | std::bit_cast<uint64_t>(planar[1]) | std::bit_cast<uint64_t>(planar[2]) ||
      work_) {
    CrMVertexWork& work = EditWork();
    work.planarU = planar[0];
    work.planarV = planar[1];
    work.lineT = planar[2];
  }
  const bool extension = CrHasExtensionBlocks();
  int32_t extensionLength = 0;
  if (extension) CrMRecordBytes<4>(file).Int32(&extensionLength);
  if (CrFailIfTruncated(file)) return;
  if (extension) {
    // Extension bytes are skipped by their stored length, so a block with content leaves the file
    // at the start of the next record.
    CrSkipExtensionBytes(file, extensionLength);
    if (CrFailed()) return;
  }
  if (lineCount < 0) CrSetError(kCrErrDamaged);
  // A position that is no number would spread into every bound, normal, view and
  // skinned point reached from it; only a damaged file holds one.
  if (!CrVecIsFinite(position) && !CrFailed()) CrSetError(kCrErrDamaged);
}

// Links are stored as ids, with -1 for none. ResolveIndices uses them as array positions, so the
// elements must be numbered that way before writing. A null ring link is written as the vertex's
// own id, a ring of one.
void CrMVertex::Write(CrQFile* file) const {
  auto idOf = [](const CrMElement* e) { return e ? e->id : -1; };
  const int32_t storedId = id;
  file->WriteInt32BE(&storedId);
  file->WriteF64BE(&position.x);
  file->WriteF64BE(&position.y);
  file->WriteF64BE(&position.z);
  const int32_t words[] = {idOf(firstLine),
                           idOf(group),
                           lineCount,
                           static_cast<int32_t>(flags),
                           idOf(Work().lineOn),
                           idOf(mirrorPartner),
                           ringNext ? ringNext->id : id};
  for (const int32_t& w : words) file->WriteInt32BE(&w);
  const CrMVertexWork& work = Work();
  file->WriteF64BE(&work.planarU);
  file->WriteF64BE(&work.planarV);
  file->WriteF64BE(&work.lineT);
  if (CrHasExtensionBlocks()) CrWriteEmptyExtensionBlock(file);
}

void CrMVertex::ResolveIndices(const CrMPtrArray<CrMVertex>* vertices, const CrMPtrArray<CrMLine>* lines,
                               const CrMPtrArray<CrMFace>*, const CrMPtrArray<CrMShader>*,
                               const CrMPtrArray<CrMGroup>* groups) {
  const int32_t* pending = CrPendingIds(this);
  if (!pending) return;
  // The five ids are copied out first, because dropping the pending record ends its use.
  const int32_t r[kIndexRecordSize] = {pending[0], pending[1], pending[2], pending[3], pending[4]};
  CrDropPendingIds(this);
  ResolveIndices(vertices, lines, nullptr, nullptr, groups, r);
}

void CrMVertex::ResolveIndices(const CrMPtrArray<CrMVertex>* vertices, const CrMPtrArray<CrMLine>* lines,
                               const CrMPtrArray<CrMFace>*, const CrMPtrArray<CrMShader>*,
                               const CrMPtrArray<CrMGroup>* groups, const int32_t* r) {
  // Lines counted without a first line to walk from: the record is damaged.
  if (r[0] < 0 && lineCount != 0) {
    CrSetError(kCrErrDamaged);
    return;
  }
  CrMLine* on = nullptr;
  CrMVertex* partner = nullptr;
  CrMVertex* next = nullptr;
  // Line on, partner and ring link go into locals and are applied only after the four lookups
  // succeed, so a bad index does not leave the vertex attached to a line.
  if (!CrResolveStoredIndex(lines, r[0], true, &firstLine) || !CrResolveStoredIndex(lines, r[1], true, &on) ||
      !CrResolveStoredIndex(vertices, r[2], true, &partner) || !CrResolveStoredIndex(vertices, r[3], true, &next))
    return;
  // A group id beyond the groups read means the last group.
  const int32_t count = groups ? groups->Count() : 0;
  // With 3 groups a stored 7 becomes 2. A stored -1, or having no groups at all, gives a negative
  // number and so no group.
  const int32_t g = std::min(r[4], count - 1);
  group = g >= 0 ? groups->GetAt(g) : nullptr;
  if (on) on->InsertAttachedVertex(this);
  if (partner) mirrorPartner = partner;
  if (next) ringNext = next;
}
