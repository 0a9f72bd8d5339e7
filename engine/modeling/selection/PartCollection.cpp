// Walks over one connected part of a mesh and the reversal of a set of lines.
//
// The part walk visits each vertex once, going depth first from line to line; it keeps
// its own stack instead of recursing, so that a long part cannot run the program out of
// stack, and every walk round a vertex or a ring is bounded by the elements in existence.
#include <utility>

#include "engine/base/CrMPtrArray.h"
#include "engine/base/EngineGlobals.h"
#include "engine/modeling/selection/PartCollection.h"

namespace {

constexpr const char* kSource = "CrMMeshObjSl";

// One vertex of the walk in progress: the ring member whose lines are being visited (the
// first member the vertex itself), and the line of that member to look at next.
struct PartFrame {
  CrMVertex* start;
  CrMVertex* member;
  CrMLine* next;      // null: the member's lines are not begun
  int32_t visited;    // lines of the member looked at, against a broken walk
  int32_t ringSteps;  // members gone through, against a broken ring
};

}  // namespace

void CollectPart(CrMMeshObj& mesh, CrMVertex* v, CrMPtrArray<CrMVertex>* vertices, CrMPtrArray<CrMLine>* lines,
                 CrMPtrArray<CrMFace>* faces, bool followRings) {
  const int32_t mark = mesh.GetRevision();
  CrMArray<PartFrame> stack;
  // Entering a ring member: it takes the mark and is appended.
  auto enter = [&](CrMVertex* member) {
    member->id = mark;
    return !vertices || vertices->AddOrFail(member);
  };
  if (!enter(v) || !stack.AddOrFail({v, v, nullptr, 0, 0})) return;
  const int32_t lineBudget = CrMLine::ExistingCount() + 1;
  while (!stack.IsEmpty()) {
    PartFrame& frame = stack[stack.Count() - 1];
    CrMVertex* member = frame.member;
    CrMLine* e = nullptr;
    if (!frame.next) {
      e = member->firstLine;
    } else if (frame.next != member->firstLine) {
      e = frame.next;
    }
    if (e && ++frame.visited > lineBudget) {
      CrSetError(kCrErrDamaged);
      return;
    }
    if (!e) {
      // The member's lines are done (a member already entered through a line is not
      // appended a second time): on to the next ring member, or the vertex is done.
      CrMVertex* following = member->ringNext;
      if (followRings && following && following != frame.start) {
        if (following->id != mark && !enter(following)) return;
        frame.member = following;
        frame.next = nullptr;
        frame.visited = 0;
        if (++frame.ringSteps > CrMVertex::ExistingCount()) {
          CrSetError(kCrErrDamaged);
          return;
        }
        continue;
      }
      stack.RemoveAt(stack.Count() - 1);
      continue;
    }
    if (!e->HasEnd(member)) {
      CrSetError(kCrErrDamaged);
      return;
    }
    frame.next = member->StepFrom(e);
    if (e->id == mark) continue;
    e->id = mark;
    if (lines && !lines->AddOrFail(e)) return;
    for (CrMFace* f : {e->faceAB, e->faceBA}) {
      if (!f || f->id == mark) continue;
      f->id = mark;
      if (faces && !faces->AddOrFail(f)) return;
    }
    CrMVertex* far = e->OtherEnd(member);
    if (far->id == mark) continue;
    if (!enter(far) || !stack.AddOrFail({far, far, nullptr, 0, 0})) return;
  }
}

void CollectPartWithRings(CrMMeshObj& mesh, CrMVertex* v, CrMPtrArray<CrMVertex>* vertices, CrMPtrArray<CrMLine>* lines,
                          CrMPtrArray<CrMFace>* faces) {
  CollectPart(mesh, v, vertices, lines, faces, true);
}

void CollectPartNoRings(CrMMeshObj& mesh, CrMVertex* v, CrMPtrArray<CrMVertex>* vertices, CrMPtrArray<CrMLine>* lines,
                        CrMPtrArray<CrMFace>* faces) {
  CollectPart(mesh, v, vertices, lines, faces, false);
}

void ReverseLines(CrMMeshObj& mesh, int32_t count, CrMLine* const* lines) {
  mesh.TouchRevision();
  const int32_t mark = mesh.GetRevision();
  mesh.TouchRevision();
  for (int32_t i = 0; i < count; ++i) {
    if (CrErrorSet()) return;
    CrMLine* l = lines[i];
    l->BackUp();
    if (CrFailed()) return;
    // The sides turn round: the faces swap, and each wing with its counterpart of the
    // other side at the same end.
    std::swap(l->faceAB, l->faceBA);
    std::swap(l->wingBeforeA, l->wingAfterA);
    std::swap(l->wingAfterB, l->wingBeforeB);
    for (CrMFace* f : {l->faceBA, l->faceAB}) {
      if (!f || f->id == mark || !f->HasTexture()) continue;
      f->id = mark;
      f->BackUp();
      if (CrFailed()) return;
      const CrMFaceTexCoords* coords = f->texCoords;
      if (!coords) CrInternalErrorAt(kSource, 299);
      const double turned[6] = {coords->uv[2], coords->uv[3], coords->uv[0],
                                coords->uv[1], coords->uv[4], coords->uv[5]};
      f->SetTexCoords(turned);
      if (CrFailed()) return;
    }
  }
}

void ReversePartOfVertex(CrMMeshObj& mesh, CrMVertex* v) {
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMFace> faces;
  mesh.TouchRevision();
  CollectPartNoRings(mesh, v, nullptr, &lines, &faces);
  mesh.TouchRevision();
  if (CrErrorSet()) return;
  ReverseLines(mesh, lines.Count(), lines.Data());
}
