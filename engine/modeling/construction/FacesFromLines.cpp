// Faces from line loops, border welds and face deletion (see FacesFromLines.h).
//
// A vertex's "number" during a fill is its id word: 0 for a vertex no given line ends
// at, negative for a ring the search has not reached yet, positive once it has. Only
// vertices with a positive number are stepped onto, so a loop is found once all of its
// corners have been reached, and a loop found again (from another of its sides) is
// refused because the face made the first time already spans its corners.
#include "engine/modeling/construction/FacesFromLines.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "engine/base/CrError.h"
#include "engine/modeling/attributes/FaceMaterials.h"
#include "engine/modeling/division/Collapse.h"
#include "engine/modeling/division/CollapseLineOperations.h"
#include "engine/modeling/selection/PartCollection.h"
#include "engine/modeling/selection/Selection.h"

namespace {

constexpr const char* kSource = "CrMMeshObjWf";

// Report codes of this file's internal errors: fixed numbers that identify the report
// and must not change when the file is edited.
constexpr int kReportReplacedLineHasFace = 217;
constexpr int kReportFirstWeldLineFaceless = 234;
constexpr int kReportSecondWeldLineFaceless = 235;
constexpr int kReportWeldEndsApart = 309;
constexpr int kReportSideOffLoop = 744;
constexpr int kReportQuadDiagonalMissing = 797;
constexpr int kReportSideWithoutRecord = 805;
constexpr int kReportNewSideMissing = 809;
constexpr int kReportQuadClosingSideMissing = 931;

// Set on the far ends of the lines round a quad search's first corner.
constexpr uint32_t kLoopNeighbour = 0x40;
// Set on FillBetween's first list while it fills; a bridging loop must run along it.
constexpr uint32_t kBridgeRail = CrMLine::kBand;

bool HasTwoFaces(const CrMLine* l) { return l->faceAB && l->faceBA; }
bool HasOneFace(const CrMLine* l) { return (l->faceAB != nullptr) != (l->faceBA != nullptr); }

// A line a loop may run along: never a hidden diagonal, and never a line made by this
// fill (those have faces); lines made earlier in the open step only while bridging,
// whose caller made them to be filled.
bool IsUsable(const CrLoopFill& fill, const CrMLine* e) {
  if (e->flags & CrMLine::kQuadDiagonal) return false;
  if (e->GetEditState() != CrMElement::kCreated) return true;
  return fill.bridging && !e->HasFace();
}

int32_t RingNumber(const CrMVertex* v) { return std::abs(v->id); }

// Whether v is a member of the numbered ring of corner. Every member of a ring that holds
// an end of the fill's lines carries the ring's number (the copies a made face takes too),
// and no other vertex does, so the number answers without walking the ring, which after
// a fan of made faces holds a copy for each of them.
bool InRingOf(const CrMVertex* corner, const CrMVertex* v) {
  return corner->id != 0 && RingNumber(v) == RingNumber(corner);
}

// The triangle p, q, r has an area: its corners are apart and not in one line (the sine
// of the angle at p is not lost in rounding).
bool HasArea(const CrVec3& p, const CrVec3& q, const CrVec3& r) {
  const CrVec3 u = CrVecSub(q, p);
  const CrVec3 v = CrVecSub(r, p);
  const double lu = std::sqrt(CrVecDot(u, u));
  const double lv = std::sqrt(CrVecDot(v, v));
  const CrVec3 n = CrVecCross(u, v);
  return lu > 0.0 && lv > 0.0 && std::sqrt(CrVecDot(n, n)) > 1e-9 * lu * lv;
}

// Calls visit(member, line) for every line round every member of v's ring; visit answers
// false to stop. Stops on a failure too.
template <class Visit>
void ForEachRingLine(CrMVertex* v, Visit&& visit) {
  bool go = true;
  v->ForEachInRing([&](CrMVertex* m) {
    m->ForEachLine([&](CrMLine* e, CrMLine*) {
      go = visit(m, e) && !CrFailed();
      return go;
    });
    return go && !CrFailed();
  });
}

// As ForEachRingLine, over the members the search has reached (a positive number) only:
// the members without a usable line (ReachRing) and the copies a made face takes carry the
// ring's number negated, and a ring that holds many of them is walked past them rather
// than through all their lines.
template <class Visit>
void ForEachReachedRingLine(CrMVertex* v, Visit&& visit) {
  bool go = true;
  v->ForEachInRing([&](CrMVertex* m) {
    if (m->id < 1) return true;
    m->ForEachLine([&](CrMLine* e, CrMLine*) {
      go = visit(m, e) && !CrFailed();
      return go;
    });
    return go && !CrFailed();
  });
}

// The search reaches the ring of v: its members take the ring's number, positive, all but
// those without a line a loop may run along (the copies the faces made so far took, whose
// lines all have faces), which the quad search then walks past.
void ReachRing(const CrLoopFill& fill, CrMVertex* v) {
  const int32_t number = RingNumber(v);
  v->ForEachInRing([&](CrMVertex* m) {
    bool usable = false;
    m->ForEachLine([&](CrMLine* e, CrMLine*) {
      usable = IsUsable(fill, e);
      return !usable;
    });
    m->id = usable ? number : -number;
    return !CrFailed();
  });
}

// Every face of v's part (rings not followed) was made in the open edit step: turning
// the part round then changes no face that was there before.
bool PartIsNew(CrMMeshObj& mesh, CrMVertex* v) {
  CrMPtrArray<CrMFace> faces;
  mesh.TouchRevision();
  CollectPartNoRings(mesh, v, nullptr, nullptr, &faces);
  mesh.TouchRevision();
  if (CrFailed()) return false;
  for (CrMFace* f : faces)
    if (f->GetEditState() != CrMElement::kCreated) return false;
  return true;
}

// Asks CanWeldBorderLines and, when only the orientations disagree, turns one of the
// candidate vertices' parts round (the first whose faces are all new, unless any part
// may turn) and asks again. A refusal with the notice clears it. turned gets the vertex
// whose part turned, or null.
bool ResolveWeld(CrMMeshObj& mesh, CrMLine* a, CrMLine* b, CrMVertex* const* candidates, int32_t count,
                 bool onlyNewParts, CrMVertex** turned) {
  *turned = nullptr;
  CrMVertex* va = nullptr;
  CrMVertex* vb = nullptr;
  if (CanWeldBorderLines(a, b, &va, &vb)) return true;
  if (CrFailed()) return false;
  if (CrErrorSet()) {
    CrClearError();
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    CrMVertex* v = candidates[i];
    if (onlyNewParts && !PartIsNew(mesh, v)) {
      if (CrFailed()) return false;
      continue;
    }
    ReversePartOfVertex(mesh, v);
    if (CrFailed()) return false;
    *turned = v;
    if (CanWeldBorderLines(a, b, &va, &vb)) return true;
    *turned = nullptr;
    if (CrFailed()) return false;
    CrClearError();
    // Turning this part round did not help (both lines lie in it): put it back.
    ReversePartOfVertex(mesh, v);
    return false;
  }
  return false;
}

// Welds a pair ResolveWeld accepted; when the weld declines, a part turned for it is put
// back, so that a declined weld changes nothing.
void WeldResolvedPair(CrMMeshObj& mesh, CrMLine* a, CrMLine* b, CrMVertex* turned) {
  WeldBorderPair(mesh, a, b);
  if (CrFailed() || !CrErrorSet()) return;
  CrClearError();
  if (turned) ReversePartOfVertex(mesh, turned);
}

// Links p and q as neighbours in the walk round v: q follows p.
void LinkInWalk(CrMVertex* v, CrMLine* p, CrMLine* q) {
  p->SetFacePredecessorAt(v, q);
  q->SetFaceSuccessorAt(v, p);
}

// Where one end of a weld joins: at x the empty wedge beside a runs from u to w in the
// walk, at x' the empty wedge beside b from u2 to w2. Welded, the walk round x runs
// u, w2, ..., u2, w: b lands next to a with the empty wedge between them.
struct WeldEnd {
  CrMVertex* x = nullptr;
  CrMVertex* x2 = nullptr;
  CrMLine* u = nullptr;
  CrMLine* w = nullptr;
  CrMLine* u2 = nullptr;
  CrMLine* w2 = nullptr;
};

// The wedges beside a at x and beside b at x2; false when either side of the weld has
// its face where the other needs the empty wedge.
bool FindWeldEnd(CrMLine* a, CrMVertex* x, CrMLine* b, CrMVertex* x2, WeldEnd* end) {
  end->x = x;
  end->x2 = x2;
  if (!a->FaceAt(x)) {
    end->u = a;
    end->w = x->StepFrom(a);
    end->w2 = b;
    end->u2 = b->FaceSuccessorAt(x2);
    return end->w && end->u2 && !end->u2->FaceAt(x2);
  }
  end->w = a;
  end->u = a->FaceSuccessorAt(x);
  end->u2 = b;
  end->w2 = x2->StepFrom(b);
  return end->u && end->w2 && !end->u->FaceAt(x) && !b->FaceAt(x2);
}

// p and q lie next to each other round v with the empty wedge between them.
bool AdjacentAcrossGap(CrMVertex* v, CrMLine* p, CrMLine* q) {
  return (!p->FaceAt(v) && v->StepFrom(p) == q) || (!q->FaceAt(v) && v->StepFrom(q) == p);
}

// After the splice every line x and x2 both had to one vertex must lie next to its
// double across an empty wedge round both ends, so that the two become one; any other
// shared neighbour would leave two lines on the same two vertices.
bool SpliceIsClean(const WeldEnd& end, CrMLine* a, CrMLine* b) {
  CrMVertex* x = end.x;
  CrMVertex* x2 = end.x2;
  if (x == x2) return end.w == b || end.u == b;
  bool clean = true;
  x2->ForEachLine([&](CrMLine* e, CrMLine*) {
    CrMVertex* n = e->OtherEnd(x2);
    CrMLine* there = x->FindLineTo(n);
    if (!there) return true;
    if (e == b && there == a) return true;
    const bool closing = (e == end.w2 && there == end.u) || (e == end.u2 && there == end.w);
    clean = closing && AdjacentAcrossGap(n, e, there);
    return clean;
  });
  return clean && !CrFailed();
}

// Moves every line of x2 onto x, spliced into x's empty wedge; x2 then goes.
void SpliceEnd(const WeldEnd& end) {
  CrMVertex* x = end.x;
  CrMVertex* x2 = end.x2;
  if (x == x2) return;
  CrMPtrArray<CrMLine> moving;
  x2->CollectLines(&moving);
  if (CrFailed()) return;
  for (CrMLine* e : moving) {
    if (e->endA == x2)
      e->endA = x;
    else if (e->endB == x2)
      e->endB = x;
    else
      CrInternalErrorAt(kSource, kReportWeldEndsApart);
  }
  LinkInWalk(x, end.u, end.w2);
  LinkInWalk(x, end.u2, end.w);
  x->lineCount += x2->lineCount;
  x->MergeAttributes(x2);
  x2->lineCount = 0;
  x2->firstLine = nullptr;
  x2->Remove();
}

// Two lines round v joining the same two vertices with the empty wedge between them
// become one; the older line is kept. Answers whether one was absorbed.
bool AbsorbOneDuplicateAt(CrMMeshObj& mesh, CrMVertex* v) {
  CrMLine* kept = nullptr;
  CrMLine* gone = nullptr;
  v->ForEachLine([&](CrMLine* e, CrMLine* next) {
    if (e == next || e->FaceAt(v) || next->OtherEnd(v) != e->OtherEnd(v)) return true;
    const bool newer = e->GetEditState() == CrMElement::kCreated && next->GetEditState() != CrMElement::kCreated;
    kept = newer ? next : e;
    gone = newer ? e : next;
    return false;
  });
  if (!kept || CrFailed()) return false;
  if (TouchRingStars(mesh, kept->OtherEnd(v)) == kCrStateFailed) return false;
  return kept->AbsorbDuplicate(gone);
}

}  // namespace

// ---- deleting faces ----

void DeleteFaces(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>& faces) {
  const int32_t mark = mesh.TakeFreshMark();
  CrMPtrArray<CrMVertex> vertices;
  CrMPtrArray<CrMLine> lines;
  auto takeLine = [&](CrMLine* l) { return l->id == mark || (l->id = mark, lines.AddOrFail(l)); };
  for (CrMFace* f : faces) {
    if (!CrIsLiveElement(f)) continue;
    CrMVertex* corners[3];
    CrMLine* sides[3];
    f->GetVertices(corners);
    f->GetLines(sides);
    for (CrMVertex* c : corners)
      if (c->id != mark && (c->id = mark, !vertices.AddOrFail(c))) return;
    for (CrMLine* s : sides) {
      if (!takeLine(s)) return;
      // A hidden diagonal brings the other half's sides: they end a quad that is no more.
      if (!(s->flags & CrMLine::kQuadDiagonal)) continue;
      CrMFace* other = s->faceAB == f ? s->faceBA : s->faceAB;
      if (!other) continue;
      CrMLine* wings[3];
      other->GetLines(wings);
      for (CrMLine* w : wings)
        if (!takeLine(w)) return;
    }
  }
  for (CrMFace* f : faces)
    if (CrIsLiveElement(f)) f->Remove(CrLoneLine::kKeep);
  for (CrMLine* l : lines) {
    if (!CrIsLiveElement(l)) continue;
    if (!l->HasFace()) {
      // A point without lines would fail the mesh's consistency check: it goes too.
      l->Remove(CrLoneVertex::kRemove);
    } else if ((l->flags & CrMLine::kQuadDiagonal) && !HasTwoFaces(l)) {
      // Half a quad is a triangle: its side shows.
      l->BackUp();
      if (CrFailed()) return;
      l->flags &= ~CrMLine::kQuadDiagonal;
    }
  }
  TidyVerticesAndLines(mesh, &vertices, &lines);
}

namespace {

// Deletes the faces the collection gives, in an edit step, with their neighbourhoods
// backed up; none to delete declines.
template <class Collect>
void DeleteCollectedFaces(CrMMeshObj& mesh, Collect&& collect) {
  mesh.BeginEdit();
  if (CrFailed()) return;
  CrMPtrArray<CrMFace> faces;
  collect(&faces);
  if (CrFailed()) return;
  if (faces.IsEmpty()) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  BackUpNeighbourhoods(mesh, &faces, nullptr, nullptr);
  if (CrFailed()) return;
  DeleteFaces(mesh, faces);
}

}  // namespace

void DeleteAllFaces(CrMMeshObj& mesh) {
  DeleteCollectedFaces(mesh, [&](CrMPtrArray<CrMFace>* faces) { CollectAll(mesh, faces, nullptr, nullptr); });
}

void DeleteSelectedFaces(CrMMeshObj& mesh) {
  DeleteCollectedFaces(mesh, [&](CrMPtrArray<CrMFace>* faces) {
    CollectSelected(mesh, CollectMode::kSelected, faces, nullptr, nullptr);
  });
}

// ---- marks ----

void ResetLineIds(CrMMeshObj& mesh) {
  for (CrMLine* l : *mesh.LineList()) l->id = -1;
}

void ClearElementIds(CrMMeshObj& mesh) {
  for (CrMLine* l : *mesh.LineList()) l->id = 0;
  for (CrMVertex* v : *mesh.VertexList()) {
    v->id = 0;
    v->flags &= ~kLoopNeighbour;
  }
}

void CollectLoopVertices(CrMMeshObj& mesh, const CrMPtrArray<CrMLine>& lines, CrMPtrArray<CrMVertex>* out) {
  for (CrMVertex* v : *mesh.VertexList()) {
    v->id = 0;
    v->flags &= ~kLoopNeighbour;
  }
  int32_t number = 0;
  for (CrMLine* l : lines) {
    if (!CrIsLiveElement(l)) continue;
    for (CrMVertex* end : {l->endA, l->endB}) {
      if (end->id != 0) continue;
      if (!out->AddOrFail(end)) return;
      end->SetRingIds(--number);
      if (CrFailed()) return;
    }
  }
}

// ---- welding border lines ----

bool CanWeldBorderLines(CrMLine* a, CrMLine* b, CrMVertex** va, CrMVertex** vb) {
  if (!a->HasFace()) CrInternalErrorAt(kSource, kReportFirstWeldLineFaceless);
  if (!b->HasFace()) CrInternalErrorAt(kSource, kReportSecondWeldLineFaceless);
  *va = a->endA;
  *vb = nullptr;
  if (a == b || HasTwoFaces(a) || HasTwoFaces(b)) {
    CrSetNotice(kCrNoticeDeclined);
    return false;
  }
  bool sameWay = false;
  a->endA->ForEachInRing([&](CrMVertex* m) {
    if (m == b->endA) {
      sameWay = true;
      *vb = m;
    } else if (m == b->endB) {
      *vb = m;
    }
    return *vb == nullptr;
  });
  if (CrFailed()) return false;
  // Both ends must meet: only lines lying on top of each other are welded.
  CrMVertex* otherB = *vb == b->endA ? b->endB : b->endA;
  if (!*vb || !a->endB->RingContains(otherB) || CrFailed()) {
    if (!CrFailed()) CrSetNotice(kCrNoticeDeclined);
    return false;
  }
  const bool sameSide = (a->faceAB != nullptr) == (b->faceAB != nullptr);
  // Faces on the same side of lines running opposite ways, or on opposite sides of lines
  // running the same way, turn alike: welded, the line has one on each side.
  return sameSide ? !sameWay : sameWay;
}

void WeldBorderLines(CrMMeshObj& mesh, CrMLine* a, CrMLine* b) {
  // The ends of a stay: let them be the older ones, which callers may still hold.
  if (a->endA->GetEditState() == CrMElement::kCreated && b->endA->GetEditState() != CrMElement::kCreated)
    std::swap(a, b);
  CrMVertex* va = nullptr;
  CrMVertex* vb = nullptr;
  if (!CanWeldBorderLines(a, b, &va, &vb)) {
    if (!CrErrorSet()) CrSetNotice(kCrNoticeDeclined);
    return;
  }
  CrMVertex* wa = a->OtherEnd(va);
  CrMVertex* wb = b->OtherEnd(vb);
  WeldEnd ends[2];
  if (va->RingContains(wa) || va->FindLineTo(vb) || wa->FindLineTo(wb) || !FindWeldEnd(a, va, b, vb, &ends[0]) ||
      !FindWeldEnd(a, wa, b, wb, &ends[1]) || !SpliceIsClean(ends[0], a, b) || !SpliceIsClean(ends[1], a, b)) {
    if (!CrFailed()) CrSetNotice(kCrNoticeDeclined);
    return;
  }
  for (CrMVertex* v : {va, wa}) {
    if (TouchRingStars(mesh, v) == kCrStateFailed) return;
    v->BackupRing();
    if (CrFailed()) return;
  }
  for (const WeldEnd& end : ends) {
    SpliceEnd(end);
    if (CrFailed()) return;
  }
  // Lines the merged ends now join twice, a and b first among them, become one each.
  for (CrMVertex* v : {va, wa}) {
    for (int64_t budget = int64_t{v->lineCount}; budget > 0 && AbsorbOneDuplicateAt(mesh, v); --budget) {
    }
    if (CrFailed()) return;
  }
}

void WeldBorderPair(CrMMeshObj& mesh, CrMLine* a, CrMLine* b) {
  CrMVertex* va = nullptr;
  CrMVertex* vb = nullptr;
  if (!CanWeldBorderLines(a, b, &va, &vb)) {
    if (!CrErrorSet()) CrSetNotice(kCrNoticeDeclined);
    return;
  }
  // The ends are spliced together directly rather than by filling the zero-width gap
  // and collapsing its bridges: the fill would take the current material, which may add
  // a material to the mesh that no face keeps and no undo takes back.
  const uint32_t flagsA = a->flags;
  const uint32_t flagsB = b->flags;
  for (CrMLine* l : {a, b}) {
    if (!(l->flags & CrMLine::kQuadDiagonal)) continue;
    l->BackUp();
    if (CrFailed()) return;
    l->flags &= ~CrMLine::kQuadDiagonal;
  }
  WeldBorderLines(mesh, a, b);
  if (CrErrorSet() && !CrFailed()) {
    a->flags = flagsA;
    b->flags = flagsB;
  }
}

void CloseFaceGaps(CrMMeshObj& mesh, CrMLine* line) {
  if (!CrIsLiveElement(line) || !HasOneFace(line)) return;
  CrMPtrArray<CrMLine> twins;
  line->CollectTwinLines(&twins);
  if (CrFailed()) return;
  for (CrMLine* t : twins) {
    if (t == line || !CrIsLiveElement(t) || !HasOneFace(t)) continue;
    CrMVertex* const candidates[] = {line->endA};
    CrMVertex* turned = nullptr;
    if (!ResolveWeld(mesh, line, t, candidates, 1, true, &turned)) {
      if (CrFailed()) return;
      continue;
    }
    WeldResolvedPair(mesh, line, t, turned);
    return;
  }
}

void WeldBorderPairs(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>& faces, const CrSideRecords& records) {
  (void)faces;
  // A new side no other made face shares may lie on an old border line.
  for (int32_t i = 0; i < records.Count(); ++i) {
    if (records[i].count != 1) continue;
    CloseFaceGaps(mesh, records[i].first);
    if (CrFailed()) return;
  }
  // Two made faces along one old line: their new sides become one line.
  for (int32_t i = 0; i < records.Count(); ++i) {
    const CrSideRecord& r = records[i];
    if (r.count != 2 || !CrIsLiveElement(r.first) || !CrIsLiveElement(r.second)) continue;
    if (!HasOneFace(r.first) || !HasOneFace(r.second)) continue;
    // The newer part turns when the faces disagree: one made in this step before the
    // other, else the second.
    CrMVertex* first = r.first->endA;
    CrMVertex* second = r.second->endA;
    const bool firstNewer =
        first->GetEditState() == CrMElement::kCreated && second->GetEditState() != CrMElement::kCreated;
    CrMVertex* const candidates[] = {firstNewer ? first : second, firstNewer ? second : first};
    CrMVertex* turned = nullptr;
    if (!ResolveWeld(mesh, r.first, r.second, candidates, 2, true, &turned)) {
      if (CrFailed()) return;
      continue;
    }
    WeldResolvedPair(mesh, r.first, r.second, turned);
    if (CrFailed()) return;
  }
}

// ---- the loop search ----

bool HasFacedLineBetween(CrMVertex* a, CrMVertex* b) {
  CrMLine* line = a->FindLineBetweenRings(b);
  if (!line) return true;
  CrMPtrArray<CrMLine> twins;
  line->CollectTwinLines(&twins);
  for (CrMLine* t : twins)
    if (HasTwoFaces(t)) return false;
  return !CrFailed();
}

namespace {

// Whether a face at a member m of its ring turns from line e to the next line round m
// (a quad's hidden diagonal passed over) between the rings numbered p and q.
bool FaceSpansAt(CrMVertex* m, CrMLine* e, int32_t p, int32_t q) {
  if (!e->FaceAt(m) || (e->flags & CrMLine::kQuadDiagonal)) return false;
  CrMLine* next = m->StepFrom(e);
  for (int32_t budget = m->lineCount; next && (next->flags & CrMLine::kQuadDiagonal) && budget > 0; --budget)
    next = m->StepFrom(next);
  if (!next || next == e) return false;
  const int32_t f = RingNumber(e->OtherEnd(m));
  const int32_t g = RingNumber(next->OtherEnd(m));
  return (f == p && g == q) || (f == q && g == p);
}

// The members of v's ring and the lines round them, counted until the count passes limit.
int64_t RingWalkLength(CrMVertex* v, int64_t limit) {
  int64_t length = 0;
  v->ForEachInRing([&](CrMVertex* m) {
    length += 1 + m->lineCount;
    return length <= limit;
  });
  return length;
}

// Whether walking own's ring is no longer than walking the rings of the others (null
// for none). The counts grow in steps and stop as soon as one side is known to be the
// shorter, so that the answer costs about as much as the shorter walk.
bool RingWalkIsShorter(CrMVertex* own, CrMVertex* other, CrMVertex* another) {
  for (int64_t limit = 64;; limit *= 8) {
    const int64_t mine = RingWalkLength(own, limit);
    int64_t theirs = RingWalkLength(other, limit);
    if (another) theirs += RingWalkLength(another, limit);
    if (mine <= limit || theirs <= limit || CrFailed()) return mine <= theirs;
  }
}

// Whether a face is there already at corner's ring between the rings of before and
// after. Every line such a face turns from joins corner's ring to one of theirs: the
// shorter of walking corner's ring or the two others finds the same lines, and a fan of
// many faces made round one corner (a revolved profile touching the axis) is not walked
// for every loop beside it.
bool CornerIsSpanned(CrMVertex* corner, CrMVertex* before, CrMVertex* after) {
  const int32_t p = RingNumber(before);
  const int32_t q = RingNumber(after);
  bool spanned = false;
  if (RingWalkIsShorter(corner, before, after)) {
    ForEachRingLine(corner, [&](CrMVertex* m, CrMLine* e) {
      spanned = FaceSpansAt(m, e, p, q);
      return !spanned;
    });
    return spanned;
  }
  const int32_t number = RingNumber(corner);
  for (CrMVertex* side : {before, after}) {
    ForEachRingLine(side, [&](CrMVertex* x, CrMLine* e) {
      CrMVertex* m = e->OtherEnd(x);
      spanned = RingNumber(m) == number && FaceSpansAt(m, e, p, q);
      return !spanned;
    });
    if (spanned || CrFailed()) break;
  }
  return spanned;
}

// The lines between the rings of the corners a and b that run along FillBetween's first
// list: the first line between them and its twins, the lines that join the same two
// rings (none when both rings are single vertices). Counted from the ring shorter to
// walk round: every member of a fill's ring carries its number.
int32_t RailLinesBetween(CrMVertex* a, CrMVertex* b) {
  if (a->ringNext == a && b->ringNext == b) {
    const CrMLine* side = a->FindLineTo(b);
    return side && (side->flags & kBridgeRail) ? 1 : 0;
  }
  CrMVertex* from = a;
  CrMVertex* to = b;
  if (!RingWalkIsShorter(a, b, nullptr)) std::swap(from, to);
  const int32_t number = RingNumber(to);
  int32_t count = 0;
  ForEachRingLine(from, [&](CrMVertex* m, CrMLine* e) {
    if ((e->flags & kBridgeRail) && RingNumber(e->OtherEnd(m)) == number) ++count;
    return true;
  });
  return count;
}

}  // namespace

bool IsLoopAcceptable(const CrLoopFill& fill, int32_t n, CrMVertex* const* corners) {
  if (fill.bridging && !fill.trianglesAllowed && n == 3) return false;
  // A loop on coincident or collinear corners would make a face without area.
  if (!HasArea(corners[0]->position, corners[1]->position, corners[2]->position)) return false;
  if (n == 4 && !HasArea(corners[2]->position, corners[3]->position, corners[0]->position)) return false;
  for (int32_t i = 0; i < n; ++i) {
    if (CornerIsSpanned(corners[i], corners[(i + n - 1) % n], corners[(i + 1) % n]) || CrFailed()) return false;
  }
  if (!fill.bridging) return true;
  int32_t onRail = 0;
  for (int32_t i = 0; i < n; ++i) {
    onRail += RailLinesBetween(corners[i], corners[(i + 1) % n]);
    if (CrFailed()) return false;
  }
  return onRail >= 2;
}

CrMLine* FindLineToLoop(const CrLoopFill& fill, CrMVertex* from, CrMVertex* to) {
  CrMLine* found = nullptr;
  // Only the members reached have a usable line.
  ForEachReachedRingLine(from, [&](CrMVertex* m, CrMLine* e) {
    if (IsUsable(fill, e) && InRingOf(to, e->OtherEnd(m))) found = e;
    return !found;
  });
  return found;
}

void MakeLoopFaces(CrLoopFill& fill, int32_t n, CrMVertex* const* corners, CrMLine* const* sides) {
  CrMMeshObj& mesh = fill.mesh;
  CrMShader* material = CurrentShader(mesh, 0);
  if (!material) {
    if (!CrFailed()) CrSetNoMemory();
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    CrMVertex* here = corners[i];
    CrMVertex* there = corners[(i + 1) % n];
    CrMLine* s = sides[i];
    const bool joins =
        (InRingOf(here, s->endA) && InRingOf(there, s->endB)) || (InRingOf(here, s->endB) && InRingOf(there, s->endA));
    if (!joins) CrInternalErrorAt(kSource, kReportSideOffLoop);
  }
  for (int32_t i = 0; i < n; ++i) {
    if (sides[i]->id >= 0) continue;
    if (!fill.records.AddOrFail(CrSideRecord{})) return;
    sides[i]->id = fill.records.Count() - 1;
  }
  CrMVertex* copies[4] = {};
  for (int32_t i = 0; i < n; ++i) {
    copies[i] = mesh.NewVertexCopy(corners[i]);
    if (!copies[i]) {
      if (!CrFailed()) CrSetNoMemory();
      return;
    }
    copies[i]->id = -RingNumber(corners[i]);
  }
  CrMFace* face = mesh.NewFaceFromVertices(copies[0], copies[1], copies[2], material);
  if (!face || !fill.made.AddOrFail(face)) return;
  if (n == 4) {
    face = mesh.NewFaceFromVertices(copies[2], copies[3], copies[0], material);
    if (!face || !fill.made.AddOrFail(face)) return;
    CrMLine* diagonal = copies[2]->FindLineTo(copies[0]);
    if (!diagonal) CrInternalErrorAt(kSource, kReportQuadDiagonalMissing);
    diagonal->flags |= CrMLine::kQuadDiagonal;
  }
  for (int32_t i = 0; i < n; ++i) {
    const int32_t index = sides[i]->id;
    if (index < 0 || index >= fill.records.Count()) CrInternalErrorAt(kSource, kReportSideWithoutRecord);
    CrMLine* made = copies[i]->FindLineTo(copies[(i + 1) % n]);
    if (!made) CrInternalErrorAt(kSource, kReportNewSideMissing);
    if (sides[i]->IsCrease()) made->flags |= CrMLine::kSharp;
    CrSideRecord& r = fill.records[index];
    if (r.count == 0) r.first = made;
    if (r.count == 1) r.second = made;
    ++r.count;
  }
}

void FlagLoopNeighbours(const CrLoopFill& fill, CrMVertex* v, bool on) {
  ForEachReachedRingLine(v, [&](CrMVertex* m, CrMLine* e) {
    CrMVertex* far = e->OtherEnd(m);
    if (!IsUsable(fill, e) || far->id < 1) return true;
    far->ForEachInRing([&](CrMVertex* f) {
      if (on)
        f->flags |= kLoopNeighbour;
      else
        f->flags &= ~kLoopNeighbour;
      return true;
    });
    return true;
  });
}

void SearchQuadLoops(CrLoopFill& fill, CrMLine* line) {
  CrMVertex* a = line->endA;
  CrMVertex* b = line->endB;
  const int32_t numberA = a->id;
  const int32_t numberB = b->id;
  FlagLoopNeighbours(fill, a, true);
  if (CrFailed()) return;
  ForEachReachedRingLine(b, [&](CrMVertex* bm, CrMLine* e1) {
    if (!IsUsable(fill, e1)) return true;
    CrMVertex* c = e1->OtherEnd(bm);
    const int32_t numberC = c->id;
    if (numberC < 1 || numberC == numberA || numberC == numberB) return true;
    ForEachReachedRingLine(c, [&](CrMVertex* cm, CrMLine* e2) {
      if (!IsUsable(fill, e2)) return true;
      CrMVertex* d = e2->OtherEnd(cm);
      const int32_t numberD = d->id;
      if (numberD < 1 || numberD == numberA || numberD == numberB || numberD == numberC) return true;
      if (!(d->flags & kLoopNeighbour)) return true;
      CrMLine* closing = FindLineToLoop(fill, d, a);
      if (CrFailed()) return false;
      if (!closing) CrInternalErrorAt(kSource, kReportQuadClosingSideMissing);
      CrMVertex* const corners[4] = {a, b, c, d};
      CrMLine* const sides[4] = {line, e1, e2, closing};
      if (IsLoopAcceptable(fill, 4, corners) && HasFacedLineBetween(a, c) && HasFacedLineBetween(b, d))
        MakeLoopFaces(fill, 4, corners, sides);
      return !CrFailed();
    });
    return !CrFailed();
  });
  if (CrFailed()) return;
  FlagLoopNeighbours(fill, a, false);
}

void SearchLoops(CrLoopFill& fill, int32_t prevNumber, CrMVertex* v, int32_t steps, int32_t size, CrMVertex** corners,
                 CrMLine** sides) {
  if (steps == 0) {
    if (v->id != corners[0]->id) return;
    if (IsLoopAcceptable(fill, size, corners)) MakeLoopFaces(fill, size, corners, sides);
    return;
  }
  const int32_t depth = size - steps;
  corners[depth] = v;
  const int32_t number = v->id;
  ForEachRingLine(v, [&](CrMVertex* m, CrMLine* e) {
    if (!IsUsable(fill, e)) return true;
    CrMVertex* far = e->OtherEnd(m);
    if (far->id < 1 || far->id == prevNumber || far->id == number) return true;
    sides[depth] = e;
    SearchLoops(fill, number, far, steps - 1, size, corners, sides);
    // A deeper step may have made faces: this level's corner stays the vertex reached.
    corners[depth] = v;
    return !CrFailed();
  });
}

void RemoveReplacedLines(const CrLoopFill& fill) {
  for (CrMFace* f : fill.made) {
    if (!CrIsLiveElement(f)) continue;
    CrMLine* sides[3];
    f->GetLines(sides);
    for (CrMLine* s : sides) {
      for (int64_t budget = int64_t{CrMLine::ExistingCount()}; budget > 0; --budget) {
        CrMLine* old = s->endA->FindFacelessLineToRing(s->endB);
        if (CrFailed()) return;
        if (!old) break;
        if (old->HasFace()) CrInternalErrorAt(kSource, kReportReplacedLineHasFace);
        if (fill.bridging && (old->flags & CrMLine::kSelected)) {
          CrMPtrArray<CrMLine> twins;
          old->CollectTwinLines(&twins);
          if (CrFailed()) return;
          for (CrMLine* t : twins)
            if (t != old) t->flags |= CrMLine::kSelected;
        }
        old->Remove(CrLoneVertex::kRemove);
      }
    }
  }
}

// ---- filling ----

void FillLoops(CrLoopFill& fill, const CrMPtrArray<CrMLine>& lines, bool borderOnly) {
  CrMMeshObj& mesh = fill.mesh;
  ResetLineIds(mesh);
  for (int32_t size = 3; size <= 4 && !CrFailed(); ++size) {
    CrMPtrArray<CrMVertex> vertices;
    CollectLoopVertices(mesh, lines, &vertices);
    for (CrMLine* l : lines) {
      if (CrFailed()) break;
      if (!CrIsLiveElement(l) || !IsUsable(fill, l)) continue;
      if (borderOnly && HasTwoFaces(l)) continue;
      for (CrMVertex* end : {l->endA, l->endB})
        if (end->id < 0) ReachRing(fill, end);
      if (size == 3) {
        CrMVertex* corners[3] = {l->endA, nullptr, nullptr};
        CrMLine* sides[3] = {l, nullptr, nullptr};
        SearchLoops(fill, l->endA->id, l->endB, 2, 3, corners, sides);
      } else {
        SearchQuadLoops(fill, l);
      }
    }
  }
  if (!CrFailed()) RemoveReplacedLines(fill);
  if (!CrFailed()) WeldBorderPairs(mesh, fill.made, fill.records);
  ClearElementIds(mesh);
}

namespace {

// Backs the lines' neighbourhoods up and fills their loops; declines when no face came
// of it.
void FillLineSet(CrMMeshObj& mesh, const CrMPtrArray<CrMLine>& lines, bool borderOnly) {
  if (lines.IsEmpty()) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  BackUpNeighbourhoods(mesh, nullptr, &lines, nullptr);
  if (CrFailed()) return;
  CrLoopFill fill(mesh);
  FillLoops(fill, lines, borderOnly);
  if (!CrErrorSet() && fill.made.IsEmpty()) CrSetNotice(kCrNoticeDeclined);
}

}  // namespace

void FillAll(CrMMeshObj& mesh) {
  mesh.BeginEdit();
  if (CrFailed()) return;
  CrMPtrArray<CrMLine> lines;
  CollectAll(mesh, nullptr, &lines, nullptr);
  if (CrFailed()) return;
  FillLineSet(mesh, lines, true);
}

void FillSelected(CrMMeshObj& mesh) {
  mesh.BeginEdit();
  if (CrFailed()) return;
  CrMPtrArray<CrMLine> lines;
  CollectSelected(mesh, CollectMode::kSelected, nullptr, &lines, nullptr);
  if (CrFailed()) return;
  FillLineSet(mesh, lines, false);
}

void FillBetween(CrMMeshObj& mesh, const CrMPtrArray<CrMLine>& a, const CrMPtrArray<CrMLine>& b,
                 const CrMPtrArray<CrMLine>& c, bool triangles) {
  mesh.BeginEdit();
  if (CrFailed()) return;
  CrMPtrArray<CrMLine> collected;
  auto take = [&](CrMLine* l, uint32_t flag) {
    if (!CrIsLiveElement(l) || (flag != kBridgeRail && HasTwoFaces(l))) return true;
    l->BackUp();
    if (CrFailed()) return false;
    l->flags |= flag;
    return collected.AddOrFail(l);
  };
  const uint32_t sideFlag = triangles ? 0u : CrMLine::kSharp;
  for (CrMLine* l : c)
    if (!take(l, sideFlag)) return;
  for (CrMLine* l : a)
    if (!take(l, kBridgeRail)) return;
  for (CrMLine* l : b)
    if (!take(l, sideFlag)) return;
  SelectOnly(mesh, nullptr, &c, nullptr);
  BackUpNeighbourhoods(mesh, nullptr, &collected, nullptr);
  if (!CrFailed()) {
    CrLoopFill fill(mesh);
    fill.bridging = true;
    fill.trianglesAllowed = triangles;
    FillLoops(fill, collected, false);
  }
  for (CrMLine* l : a)
    if (CrIsLiveElement(l)) l->flags &= ~kBridgeRail;
}
