// The line operations the collapse relies on: re-hanging a line's end on another
// vertex, making a faceless line, splitting a vertex whose fan falls apart into coincident
// copies, tidying a coincident ring after a merge and removing the twin lines a merge
// leaves doubled.
//
// Walk order round a vertex v is the order of CrMVertex::ForEachLine: from a line e the
// next is e->FacePredecessorAt(v), and the face between e and the next is e->FaceAt(v).
// Putting a line x between p and q (p followed by q) sets p's predecessor and q's
// successor at v to x, and x's successor to p and predecessor to q.
#include "engine/modeling/division/CollapseLineOperations.h"
#include "engine/base/CrMPtrArray.h"
#include "engine/base/EngineGlobals.h"
#include "engine/modeling/construction/FacesFromLines.h"
#include "engine/modeling/division/Collapse.h"
#include "engine/modeling/selection/PartCollection.h"

namespace {

constexpr const char* kSource = "CrMMeshObjWr";

// Links p and q as neighbours in the walk round v: q follows p.
void LinkInWalk(CrMVertex* v, CrMLine* p, CrMLine* q) {
  p->SetFacePredecessorAt(v, q);
  q->SetFaceSuccessorAt(v, p);
}

// Replaces line's end v by w, keeping which end it is.
void ReplaceEnd(CrMLine* line, CrMVertex* v, CrMVertex* w, int lineNo) {
  if (line->endA == v)
    line->endA = w;
  else if (line->endB == v)
    line->endB = w;
  else
    CrInternalErrorAt(kSource, lineNo);
}

}  // namespace

void MoveLineEnd(CrMMeshObj& mesh, CrMVertex* v, CrMLine* line, CrMVertex* w) {
  if (!line->HasEnd(v)) CrInternalErrorAt(kSource, 273);
  CrMVertex* u = line->OtherEnd(v);
  if (u->FindLineTo(w)) {
    line->Remove(CrLoneVertex::kRemoveWithPartner);
    return;
  }
  if (CrFailed()) return;
  CrMLine* next = nullptr;
  CrMLine* first = nullptr;
  w->FirstLines(&next, &first);

  // Out of the walk round v: the line before it and the line after it become neighbours.
  CrMLine* before = line->FaceSuccessorAt(v);
  CrMLine* after = line->FacePredecessorAt(v);
  if (!before->HasEnd(v)) CrInternalErrorAt(kSource, 284);
  if (!after->HasEnd(v)) CrInternalErrorAt(kSource, 291);
  v->DetachLine(line, CrLoneVertex::kKeep);
  if (before != line) LinkInWalk(v, before, after);

  ReplaceEnd(line, v, w, 273);
  if (!first) {
    line->SetFaceSuccessorAt(w, line);
    line->SetFacePredecessorAt(w, line);
  } else {
    if (!first->HasEnd(w)) CrInternalErrorAt(kSource, 319);
    if (!next->HasEnd(w)) CrInternalErrorAt(kSource, 326);
    // Into the wedge after w's first line.
    LinkInWalk(w, first, line);
    LinkInWalk(w, line, next);
  }
  w->firstLine = line;
  ++w->lineCount;
}

CrMLine* MakeLine(CrMMeshObj& mesh, CrMVertex* a, CrMVertex* b) {
  CrMLine* nextA = nullptr;
  CrMLine* firstA = nullptr;
  CrMLine* nextB = nullptr;
  CrMLine* firstB = nullptr;
  a->FirstLines(&nextA, &firstA);
  b->FirstLines(&nextB, &firstB);
  // The new line follows each end's first line in the walk round that end.
  return mesh.NewLineBetween(a, b, nextA, firstA, firstB, nextB);
}

void SplitVertexAtGaps(CrMMeshObj& mesh, CrMVertex* start, CrMPtrArray<CrMVertex>* out) {
  CrMPtrArray<CrMVertex> pending;
  if (!pending.AddOrFail(start)) return;
  while (!pending.IsEmpty()) {
    CrMVertex* v = pending[pending.Count() - 1];
    pending.RemoveAt(pending.Count() - 1);
    // The first two gaps of the walk: lines with no face between them and the next.
    CrMLine* gap[2] = {nullptr, nullptr};
    CrMLine* afterGap[2] = {nullptr, nullptr};
    int32_t gaps = 0;
    const bool sound = v->ForEachLine([&](CrMLine* e, CrMLine* next) {
      if (e->FaceAt(v)) return true;
      gap[gaps] = e;
      afterGap[gaps] = next;
      return ++gaps < 2;
    });
    if (!sound || CrFailed()) return;
    if (gaps < 2) continue;
    // The fan from the line after the first gap to the second gap goes to a copy.
    CrMPtrArray<CrMLine> fan;
    for (CrMLine* e = afterGap[0];; e = e->FacePredecessorAt(v)) {
      if (!fan.AddOrFail(e)) return;
      if (e == gap[1]) break;
      if (fan.Count() > v->lineCount) {
        CrSetError(kCrErrDamaged);
        return;
      }
    }
    CrMVertex* copy = mesh.NewVertexCopy(v);
    if (!copy) return;
    for (CrMLine* e : fan) ReplaceEnd(e, v, copy, 560);
    LinkInWalk(v, gap[0], afterGap[1]);
    LinkInWalk(copy, gap[1], afterGap[0]);
    v->lineCount -= fan.Count();
    v->firstLine = afterGap[1];
    copy->lineCount = fan.Count();
    copy->firstLine = afterGap[0];
    if (out && !out->AddOrFail(copy)) return;
    v->JoinRing(copy);
    if (!pending.AddOrFail(v) || !pending.AddOrFail(copy)) return;
  }
}

CrMVertex* MergeLooseRingMembers(CrMMeshObj& mesh, CrMVertex* v) {
  CrMPtrArray<CrMVertex> loose;
  v->ForEachInRing([&](CrMVertex* m) { return m->FaceMix() != 1 || loose.AddOrFail(m); });
  if (CrFailed() || loose.Count() < 2) return v;
  CrMVertex* first = loose[0];
  for (int32_t i = 1; i < loose.Count(); ++i) {
    CrMVertex* m = loose[i];
    m->LeaveRing();
    CrMLine* joining = MakeLine(mesh, first, m);
    if (!joining) return first;
    CollapseSingleLine(mesh, joining, m, nullptr, nullptr, nullptr);
    if (CrFailed()) return first;
  }
  return first;
}

CrMVertex* GatherLooseLines(CrMMeshObj& mesh, CrMVertex* v) {
  CrMPtrArray<CrMVertex> mixed;
  v->ForEachInRing([&](CrMVertex* m) { return m->FaceMix() != 2 || mixed.AddOrFail(m); });
  if (CrFailed() || mixed.IsEmpty()) return v;
  CrMVertex* target = v->FindRingVertexWithoutFaces();
  if (!target) target = mesh.NewVertexCopy(v);
  if (!target) return v;
  CrMPtrArray<CrMLine> loose;
  for (CrMVertex* m : mixed) {
    loose.Clear();
    m->ForEachLine([&](CrMLine* e, CrMLine*) { return e->HasFace() || loose.AddOrFail(e); });
    if (CrFailed()) return target;
    for (CrMLine* e : loose) {
      MoveLineEnd(mesh, m, e, target);
      if (CrFailed()) return target;
    }
  }
  return target;
}

CrMVertex* CleanVertexRing(CrMMeshObj& mesh, CrMVertex* v) {
  CrMVertex* kept = MergeLooseRingMembers(mesh, v);
  if (CrFailed()) return kept;
  GatherLooseLines(mesh, kept);
  if (CrFailed()) return kept;
  // Members without lines stand apart: only members whose first line has faces split.
  CrMPtrArray<CrMVertex> faced;
  kept->ForEachInRing([&](CrMVertex* m) { return !m->firstLine || !m->firstLine->HasFace() || faced.AddOrFail(m); });
  for (CrMVertex* m : faced) {
    if (CrFailed()) break;
    SplitVertexAtGaps(mesh, m, nullptr);
  }
  return kept;
}

void TouchLineAndWings(CrMMeshObj& mesh, CrMLine* line) {
  for (CrMLine* e : {line, line->wingBeforeA, line->wingAfterA, line->wingAfterB, line->wingBeforeB}) {
    e->BackUp();
    if (CrFailed()) return;
  }
  line->endA->Backup();
  line->endB->Backup();
  if (CrFailed()) return;
  mesh.TouchVertexNeighbourhood(line->endA);
  if (CrFailed()) return;
  mesh.TouchVertexNeighbourhood(line->endB);
}

CrMLine* RemoveLineSmart(CrMMeshObj& mesh, CrMLine* line) {
  CrMPtrArray<CrMLine> twins;
  line->CollectTwinLines(&twins);
  if (CrFailed() || twins.Count() < 2) return line;
  CrMPtrArray<CrMLine> faceless;
  int32_t twoFaced = 0;
  int32_t oneFaced = 0;
  for (CrMLine* t : twins) {
    const int32_t faces = (t->faceAB ? 1 : 0) + (t->faceBA ? 1 : 0);
    if (faces == 0 && !faceless.AddOrFail(t)) return line;
    if (faces == 2) ++twoFaced;
    if (faces == 1) ++oneFaced;
  }
  CrMLine* kept = line;
  if (!faceless.IsEmpty()) {
    // When every twin is faceless one of them stays, or the two rings would lose the
    // only line between them.
    const int32_t from = faceless.Count() == twins.Count() ? 1 : 0;
    if (from == 1) kept = faceless[0];
    for (int32_t i = from; i < faceless.Count(); ++i) {
      TouchLineAndWings(mesh, faceless[i]);
      if (CrFailed()) return kept;
      faceless[i]->endA->BackupRing();
      faceless[i]->endB->BackupRing();
      if (CrFailed()) return kept;
    }
    for (int32_t i = from; i < faceless.Count(); ++i) faceless[i]->Remove(CrLoneVertex::kRemoveWithPartner);
    if (kept == line && !CrIsLiveElement(line)) {
      for (CrMLine* t : twins)
        if (CrIsLiveElement(t)) kept = t;
    }
  }
  if (twoFaced == 0 && oneFaced == 2) {
    // Two border lines along one seam: welded into one line with a face on each side.
    CrMLine* pair[2] = {nullptr, nullptr};
    for (CrMLine* t : twins)
      if (CrIsLiveElement(t) && t->HasFace()) pair[pair[0] ? 1 : 0] = t;
    CrMVertex* va = nullptr;
    CrMVertex* vb = nullptr;
    CrMVertex* turned = nullptr;
    if (!CanWeldBorderLines(pair[0], pair[1], &va, &vb)) {
      if (CrErrorState() == kCrStateNotice) {
        CrClearError();
        return kept;
      }
      if (CrErrorSet()) return kept;
      // The faces disagree in orientation: turn the first line's part round.
      turned = va;
      ReversePartOfVertex(mesh, turned);
      if (CrFailed()) return kept;
      if (!CanWeldBorderLines(pair[0], pair[1], &va, &vb)) {
        if (CrFailed()) return kept;
        CrClearError();
        // Both lines lie in the part that turned: put it back as it was.
        ReversePartOfVertex(mesh, turned);
        return kept;
      }
    }
    for (CrMLine* l : pair) {
      TouchLineAndWings(mesh, l);
      if (CrFailed()) return kept;
    }
    va->BackupRing();
    vb->BackupRing();
    if (CrFailed()) return kept;
    WeldBorderPair(mesh, pair[0], pair[1]);
    if (CrFailed()) return kept;
    if (CrErrorSet()) {
      // The ends cannot merge without pinching the surface: the seam stays open, as the
      // parts were.
      CrClearError();
      if (turned) ReversePartOfVertex(mesh, turned);
      return kept;
    }
    kept = CrIsLiveElement(pair[0]) ? pair[0] : pair[1];
  }
  return kept;
}

void RemoveVertexLines(CrMMeshObj& mesh, CrMVertex* v) {
  if (v->ringNext == v) return;
  CrMPtrArray<CrMLine> lines;
  v->ForEachInRing([&](CrMVertex* m) {
    m->ForEachLine([&](CrMLine* e, CrMLine*) { return lines.AddOrFail(e); });
    return !CrFailed();
  });
  for (CrMLine* e : lines) {
    if (CrFailed()) return;
    if (CrIsLiveElement(e)) RemoveLineSmart(mesh, e);
  }
}

void TidyVerticesAndLines(CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>* vertices, const CrMPtrArray<CrMLine>* lines) {
  const int32_t mark = mesh.TakeFreshMark();
  if (vertices) {
    for (CrMVertex* v : *vertices) {
      if (CrFailed()) return;
      if (!CrIsLiveElement(v) || v->id == mark) continue;
      CrMVertex* kept = CleanVertexRing(mesh, v);
      if (kept && CrIsLiveElement(kept)) kept->SetRingIds(mark);
    }
  }
  if (lines) {
    for (CrMLine* e : *lines) {
      if (CrFailed()) return;
      if (!CrIsLiveElement(e) || e->id == mark) continue;
      CrMLine* kept = RemoveLineSmart(mesh, e);
      if (kept && CrIsLiveElement(kept)) kept->SetIdWithTwins(mark);
    }
  }
}
