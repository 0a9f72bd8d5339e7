// Lines lying on faces: the mark spread over cut chains, the backups round the faces
// that hold such lines, and their removal.
#include "engine/modeling/construction/CutLines.h"

#include "engine/base/CrError.h"
#include "engine/base/CrMPtrArray.h"
#include "engine/model/CrMMeshObjLists.h"
#include "engine/modeling/selection/Selection.h"

namespace {

void Decline() {
  if (!CrErrorSet()) CrSetNotice(kCrNoticeDeclined);
}

// One pending step of the spread. The three operations call each other; instead of
// recursing they push what is left of their work, last part first, so that the steps run
// in the order the calls would have made them. A check that the calls made between two
// of their own calls ("when the line is not yet visited") becomes a step of its own that
// makes the check when its turn comes.
struct SpreadStep {
  enum Kind : int32_t { kFromVertex, kAroundVertex, kChain, kChainIfUnvisited };
  Kind kind;
  CrMVertex* vertex;
  CrMLine* line;
};

// The vertex before v in the list of vertices lying on line; null when v is the first
// or is not listed (a vertex taken off its line for a while).
CrMVertex* PreviousOnLine(const CrMLine* line, const CrMVertex* v) {
  CrMVertex* before = nullptr;
  int64_t budget = int64_t{CrMVertex::ExistingCount()} + 1;
  for (CrMVertex* u = line->Work().attached; u && budget > 0; u = u->Work().nextOnLine, --budget) {
    if (u == v) return before;
    before = u;
  }
  return nullptr;
}

class CutSpread {
 public:
  explicit CutSpread(int32_t mark) : mark_(mark) {}

  // Runs the spread from its first step until nothing is left or a failure is recorded.
  void Run(SpreadStep first) {
    if (!Push(first)) return;
    while (!steps_.IsEmpty() && !CrFailed()) {
      const SpreadStep step = steps_[steps_.Count() - 1];
      steps_.RemoveAt(steps_.Count() - 1);
      switch (step.kind) {
        case SpreadStep::kFromVertex: FromVertex(step.vertex); break;
        case SpreadStep::kAroundVertex: AroundVertex(step.vertex, step.line); break;
        case SpreadStep::kChainIfUnvisited:
          if (Visited(step.line)) break;
          [[fallthrough]];
        case SpreadStep::kChain: Chain(step.vertex, step.line); break;
      }
    }
  }

 private:
  bool Visited(const CrMElement* e) const { return e->id == mark_; }
  void Mark(CrMElement* e) {
    if (e) e->id = mark_;
  }
  bool Push(SpreadStep step) { return steps_.AddOrFail(step); }

  void FromVertex(CrMVertex* v) {
    CrMLine* e = v->firstLine;
    if (!e) return;
    CrMLine* p = e->FacePredecessorAt(v);
    // The line before the first is looked at once the chain along the first is done.
    if (p != e && !Push({SpreadStep::kChainIfUnvisited, v, p})) return;
    if (!Visited(e)) Push({SpreadStep::kChain, v, e});
  }

  void AroundVertex(CrMVertex* v, CrMLine* e) {
    Mark(e);
    Mark(e->faceAB);
    Mark(e->faceBA);
    if (Visited(v)) return;
    Mark(v);
    CrMPtrArray<CrMLine> around;
    v->CollectLines(&around);
    if (CrFailed()) return;
    // Pushed from the last line of the walk back, so that the first line is spread first.
    for (int32_t i = around.Count() - 1; i >= 0; --i) {
      CrMLine* l = around[i];
      if (l == e) continue;
      CrMVertex* first = nullptr;
      CrMVertex* last = nullptr;
      l->GetAttachedVertexRange(&first, &last);
      CrMVertex* nearest = l->endA == v ? first : last;
      const SpreadStep step = nearest ? SpreadStep{SpreadStep::kFromVertex, nearest, nullptr}
                                      : SpreadStep{SpreadStep::kAroundVertex, l->OtherEnd(v), l};
      if (!Push(step)) return;
    }
  }

  void Chain(CrMVertex* a, CrMLine* e) {
    Mark(e->GetLinkFace());
    CrMLine* c = e;
    CrMVertex* f = a;
    CrMLine* next = e;
    if (!(a->Work().lineOn && !Visited(a))) {
      // Along the chain through the vertices inside faces, up to the next vertex that
      // lies on a mesh line; a chain that runs into what is already marked ends here.
      CrMVertex* nearEnd = a;
      bool reachedLine = false;
      for (int64_t budget = int64_t{CrMLine::ExistingCount()} + 1; budget > 0; --budget) {
        Mark(c);
        f = c->OtherEnd(nearEnd);
        next = nearEnd == c->endA ? c->wingAfterB : c->wingBeforeA;
        if (f->Work().lineOn && !Visited(f)) {
          reachedLine = true;
          break;
        }
        if (!next || next == c || Visited(next)) return;
        if (!next->HasEnd(f)) {
          CrSetError(kCrErrDamaged);
          return;
        }
        nearEnd = f;
        c = next;
      }
      if (!reachedLine) {
        CrSetError(kCrErrDamaged);
        return;
      }
    }
    CrMLine* on = f->Work().lineOn;
    Mark(f);
    Mark(on);
    // Which way along the mesh line the marked side lies: the face the chain line lies on
    // against the mesh line's first face, the chain line's side code, and which of its
    // ends the chain reached.
    const int32_t s =
        (on->faceAB != c->GetLinkFace() ? 1 : -1) * (c->GetSideCode() == 1 ? -1 : 1) * (c->endA != f ? 1 : -1);
    CrMVertex* neighbour = s < 0 ? PreviousOnLine(on, f) : on->NextAttachedVertex(f);
    const SpreadStep along = neighbour ? SpreadStep{SpreadStep::kFromVertex, neighbour, nullptr}
                                       : SpreadStep{SpreadStep::kAroundVertex, s >= 0 ? on->endB : on->endA, on};
    if (!Push(along)) return;
    // The chain goes on past the mesh line first (next is e when the walk was skipped, and
    // the line itself, already marked, when nothing follows it).
    if (next && next->HasEnd(f)) Push({SpreadStep::kChainIfUnvisited, f, next});
  }

  int32_t mark_;
  CrMArray<SpreadStep> steps_;
};

}  // namespace

void MarkCutFromVertex(CrMMeshObj& mesh, CrMVertex* vertex, int32_t mark) {
  (void)mesh;
  if (!vertex) {
    Decline();
    return;
  }
  CutSpread(mark).Run({SpreadStep::kFromVertex, vertex, nullptr});
}

void MarkCutAroundVertex(CrMMeshObj& mesh, CrMVertex* vertex, CrMLine* line, int32_t mark) {
  (void)mesh;
  if (!vertex || !line || !line->HasEnd(vertex)) {
    Decline();
    return;
  }
  CutSpread(mark).Run({SpreadStep::kAroundVertex, vertex, line});
}

void MarkCutChain(CrMMeshObj& mesh, CrMVertex* from, CrMLine* line, int32_t mark) {
  (void)mesh;
  if (!from || !line || !line->HasEnd(from)) {
    Decline();
    return;
  }
  CutSpread(mark).Run({SpreadStep::kChain, from, line});
}

void BackUpLinkedFaceNeighbourhoods(CrMMeshObj& mesh) {
  mesh.BeginEdit();
  if (CrFailed()) return;
  CrMPtrArray<CrMFace> holding;
  for (CrMFace* f : *mesh.FaceList())
    if (f->Work().linkList && f->Work().linkList->First() && !holding.AddOrFail(f)) return;
  if (holding.IsEmpty()) return;
  CrMPtrArray<CrMFace> grown;
  GrowFaceSet(mesh, &holding, &grown);
  if (CrFailed()) return;
  BackUpNeighbourhoods(mesh, &grown, nullptr, nullptr);
}

void RemoveDrawnLine(CrMMeshObj& mesh, CrMLine* line) {
  mesh.TouchLineNeighbourhood(line);
  if (CrMFace* face = line->GetLinkFace()) face->BackUp();
  int64_t budget = int64_t{CrMVertex::ExistingCount()} + 1;
  for (CrMVertex* v = line->Work().attached; v && budget > 0 && !CrFailed(); v = v->Work().nextOnLine, --budget)
    v->Backup();
  if (CrFailed()) return;
  line->Remove(CrLoneVertex::kKeep);
}

void RemoveLinelessVertex(CrMVertex* vertex) {
  vertex->Backup();
  // Leaving the line it lies on changes that line's list and the vertex before it there.
  if (CrMLine* on = vertex->Work().lineOn) {
    on->BackUp();
    int64_t budget = int64_t{CrMVertex::ExistingCount()} + 1;
    for (CrMVertex* u = on->Work().attached; u && budget > 0 && !CrFailed(); u = u->Work().nextOnLine, --budget)
      u->Backup();
  }
  if (CrFailed()) return;
  // A mirror partner that keeps its lines must not point at a vertex that leaves.
  if (CrMVertex* partner = vertex->mirrorPartner; partner && CrIsLiveElement(partner) && partner->lineCount > 0) {
    partner->Backup();
    if (CrFailed()) return;
    partner->mirrorPartner = nullptr;
    vertex->mirrorPartner = nullptr;
  }
  vertex->Remove();
}

namespace {

void RemoveEveryLinelessVertex(CrMMeshObj& mesh) {
  CrForEachElement(mesh.VertexList(), [&](CrMVertex* v) {
    if (CrFailed() || v->lineCount > 0 || v->editState >= CrMElement::kSuspendedOffset) return;
    if (!CrIsLiveElement(v)) return;  // taken with its partner earlier in this pass
    RemoveLinelessVertex(v);
  });
}

}  // namespace

void RemoveLinkedLinesAndLooseVertices(CrMMeshObj& mesh) {
  mesh.BeginEdit();
  if (CrFailed()) return;
  CrForEachElement(mesh.LineList(), [&](CrMLine* l) {
    if (CrFailed() || !l->Work().faceLink || l->editState >= CrMElement::kSuspendedOffset) return;
    // A line with faces of its own is part of the surface; removing it would tear it.
    if (l->HasFace()) return;
    // Ends left without lines stay for the second pass, which takes every such vertex.
    RemoveDrawnLine(mesh, l);
  });
  if (CrFailed()) return;
  RemoveEveryLinelessVertex(mesh);
}

void RemoveLooseVertices(CrMMeshObj& mesh) {
  mesh.BeginEdit();
  if (CrFailed()) return;
  RemoveEveryLinelessVertex(mesh);
}
