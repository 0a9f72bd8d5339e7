// Selection walks and topology tests over the winged edges: inverting the selection
// with coincident copies, silhouettes, edge loops and rings, closed loops of lines, open
// edges, and collecting faces by material, lines by colour and rings once each.
//
// Selection operations change only the selected bits, which no edit step records. Visit
// marks are fresh values of the revision stamp written into element ids.
#include <cmath>

#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrMUtils.h"
#include "engine/base/CrOSUtils.h"
#include "engine/base/EngineGlobals.h"
#include "engine/modeling/selection/Selection.h"
#include "engine/modeling/selection/SelectionWalks.h"

namespace {

// Walks start from a line or vertex and step through line ends and face sides, setting selected
// bits or answering questions about the topology as they go. ExtendLineSelection drives the loop
// and ring walks, and HasLineCycle drives the cycle search. Each driver takes one fresh mark and
// shares it among its walks, so ground already covered is recognised through the element ids. The
// walks set only raw bits, so the selection passes must follow once they are done. Failures are
// reported through the engine error state, which has to be checked between walks.
constexpr const char* kWalkSource = "CrMMeshObjSelect2";

// Face flag bit of a hidden face.
constexpr uint8_t kHiddenFace = 1;
// The virtual key code of Shift.
constexpr int32_t kShiftKey = 16;

bool LineSelected(const CrMLine* l) { return (l->flags & CrMLine::kSelected) != 0; }

// The cosine of the turn at p1 of the path p0, p1, p2 (both legs normalised).
double TurnCosine(const CrVec3& p0, const CrVec3& p1, const CrVec3& p2) {
  // Both legs point along the direction of travel, so going straight on gives 1, a right angle 0
  // and doubling back -1.
  CrVec3 d1 = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
  CrVec3 d2 = {p2.x - p1.x, p2.y - p1.y, p2.z - p1.z};
  CrVecNormalize(&d1);
  CrVecNormalize(&d2);
  return CrVecDot(&d1, &d2);
}

}  // namespace

// Vertices and lines are flipped independently, so a vertex shared by a selected and an unselected
// line is first switched off, then selected again as an end of the newly selected line.
void InvertSelectionWithCopies(CrMMeshObj& mesh) {
  for (CrMElement* e = mesh.VertexList()->First(); e; e = CrNextAsking(e))
    static_cast<CrMVertex*>(e)->flags ^= CrMVertex::kSelected;
  for (CrMElement* e = mesh.LineList()->First(); e; e = CrNextAsking(e))
    static_cast<CrMLine*>(e)->flags ^= CrMLine::kSelected;
  mesh.SyncQuadDiagonalSelection();
  mesh.SelectLineEnds();
  mesh.SelectCoincidentCopies();
  mesh.InvalidateSelectionCache();
}

void SelectSilhouetteLines(CrMMeshObj& mesh) {
  // Shift is read once, so the clearing and the toggling below follow the same answer even if the
  // key changes during the walk.
  const bool shift = CrModifierKeyDown(kShiftKey);
  if (!shift) mesh.ClearSelection();
  for (CrMElement* e = mesh.LineList()->First(); e; e = CrNextAsking(e)) {
    CrMLine* l = static_cast<CrMLine*>(e);
    // A line lacking a face has no second orientation to compare, so borders are not taken as
    // silhouettes.
    if (!l->faceAB || !l->faceBA) continue;
    if (l->faceAB->ProjectedOrientation() == l->faceBA->ProjectedOrientation()) continue;
    if (shift && LineSelected(l))
      l->flags &= ~CrMLine::kSelected;
    else
      l->flags |= CrMLine::kSelected;
  }
  mesh.SyncQuadDiagonalSelection();
  mesh.SelectLineEnds();
  mesh.SelectCoincidentCopies();
  mesh.InvalidateSelectionCache();
}

void SelectLineLoop(CrMMeshObj& mesh, int32_t mark, CrMLine* line, CrMVertex* v) {
  CrMLine* l = line;
  for (int64_t budget = int64_t{CrMLine::ExistingCount()} + 1; budget > 0; --budget) {
    CrMVertex* w = l->OtherEnd(v);
    // Both ids must match. ExtendLineSelection walks a line a second time the other way: the line
    // is then already marked, but its other end is not unless the loop has closed, so the walk
    // goes on only when there is something left to cover.
    if (l->id == mark && w->id == mark) return;
    l->id = mark;
    w->id = mark;
    l->flags |= CrMLine::kSelected;
    const bool open = !l->faceAB || !l->faceBA;
    int32_t creases = 0, plains = 0;
    CrMLine* lastCrease = nullptr;
    CrMLine* lastPlain = nullptr;
    bool bordered = false;
    CrMLine* e = l;
    // The turn round w starts at l and counts l itself, so a count of 2 means exactly one other
    // line of that kind. Quad diagonals are passed over but still use up steps.
    for (int32_t steps = 0;; ++steps) {
      if (steps > w->lineCount || !e->HasEnd(w)) {
        CrSetError(kCrErrDamaged);
        return;
      }
      if (!(e->flags & CrMLine::kQuadDiagonal)) {
        if (e->IsCrease()) {
          ++creases;
          lastCrease = e;
        } else {
          ++plains;
          lastPlain = e;
        }
        if (!e->faceAB || !e->faceBA) bordered = true;
      }
      e = e->FaceSuccessorAt(w);
      if (e == l) break;
    }
    // A walk that began on a border line may follow the border; one coming from inside stops here,
    // with the line that reached it selected.
    if (!open && bordered) return;
    const bool plain = !l->IsCrease();
    if (plain ? plains < 2 : creases < 2) return;
    CrMLine* next = nullptr;
    // l was counted first, so with two of a kind the last one seen must be the other line.
    if (plain && plains == 2) {
      if (lastPlain == l) CrInternalErrorAt(kWalkSource, 2117);
      next = lastPlain;
    } else if (!plain && creases == 2) {
      if (lastCrease == l) CrInternalErrorAt(kWalkSource, 2123);
      next = lastCrease;
    } else {
      // The straightest continuation of the same kind.
      double best = 0.001;
      w->ForEachLine([&](CrMLine* c, CrMLine*) {
        if (c == l || (c->flags & CrMLine::kQuadDiagonal) || c->IsCrease() == plain) return true;
        const double turn = TurnCosine(v->position, w->position, c->OtherEnd(w)->position);
        if (turn > best) {
          best = turn;
          next = c;
        }
        return true;
      });
    }
    if (!next || CrFailed()) return;
    l = next;
    v = w;
  }
  CrSetError(kCrErrDamaged);
}

void SelectLineRing(CrMMeshObj& mesh, int32_t mark, CrMLine* line) {
  CrMPtrArray<CrMLine> pending;
  if (!pending.AddOrFail(line)) return;
  while (!pending.IsEmpty()) {
    CrMLine* l = pending[pending.Count() - 1];
    pending.RemoveAt(pending.Count() - 1);
    // Marking happens on removal, so a line may be queued twice but is handled once; this also
    // stops the step back across the face just crossed.
    if (l->id == mark) continue;
    l->flags |= CrMLine::kSelected;
    l->id = mark;
    for (CrMFace* f : {l->faceAB, l->faceBA}) {
      if (!f) continue;
      CrMFace* partner = nullptr;
      CrMLine* sides[5];
      CrMVertex* corners[4];
      // The ring ends at a face that is not part of a quad.
      if (CrGetFacePolygon(f, &partner, sides, corners, nullptr, nullptr, nullptr) != 4) continue;
      for (int32_t k = 0; k < 4; ++k) {
        if (sides[k] != l) continue;
        // The opposite side is two places on: side 1 leads to side 3, and side 3 to 5 % 4 = 1.
        if (!pending.AddOrFail(sides[(k + 2) % 4])) return;
        break;
      }
    }
  }
}

void ExtendLineSelection(CrMMeshObj& mesh, LineGrowth growth) {
  const int32_t mark = mesh.TakeFreshMark();
  // The starting lines are gathered first because the walks select more lines, which would
  // otherwise become starting points themselves.
  CrMPtrArray<CrMLine> selected;
  for (CrMElement* e = mesh.LineList()->First(); e; e = CrNextAsking(e))
    if (LineSelected(static_cast<CrMLine*>(e)) && !selected.AddOrFail(static_cast<CrMLine*>(e))) return;
  for (CrMLine* l : selected) {
    if (growth == LineGrowth::kRing) {
      SelectLineRing(mesh, mark, l);
    } else {
      SelectLineLoop(mesh, mark, l, l->endA);
      if (CrFailed()) return;
      SelectLineLoop(mesh, mark, l, l->endB);
    }
    if (CrFailed()) return;
  }
  if (growth == LineGrowth::kLoop) {
    for (CrMElement* e = mesh.VertexList()->First(); e; e = CrNextAsking(e)) {
      CrMVertex* v = static_cast<CrMVertex*>(e);
      // Vertices that a loop passed carry the mark and are left alone, as are vertices without
      // lines.
      if (!(v->flags & CrMVertex::kSelected) || v->id == mark || !v->firstLine) continue;
      bool lineSelected = false;
      v->ForEachLine([&](CrMLine* l, CrMLine*) {
        lineSelected = LineSelected(l);
        return !lineSelected;
      });
      if (lineSelected) continue;
      v->ForEachLine([&](CrMLine* l, CrMLine*) {
        l->flags |= CrMLine::kSelected;
        return true;
      });
    }
  }
  mesh.SyncQuadDiagonalSelection();
  mesh.SelectLineEnds();
  mesh.SelectCoincidentCopies();
  // The passes above can still change selected bits, so the cached answers are dropped last.
  mesh.InvalidateSelectionCache();
}

// A cycle shows as meeting a marked line other than the one just arrived by. In a triangle A, B, C
// the search marks AB, BC and CA, enters A again by CA, and finds AB already marked.
bool FindLineCycleFrom(CrMMeshObj& mesh, int32_t mark, CrMVertex* v, CrMLine* reachedBy) {
  // Depth first with a stack of its own: each frame is a vertex, the line it was reached
  // by and the next of its lines to look at.
  struct Frame {
    CrMVertex* vertex;
    CrMLine* reachedBy;
    CrMLine* next;  // null: not begun
    int32_t looked;
  };
  CrMArray<Frame> stack;
  v->id = mark;
  if (!stack.AddOrFail({v, reachedBy, nullptr, 0})) return false;
  while (!stack.IsEmpty()) {
    Frame& frame = stack[stack.Count() - 1];
    CrMVertex* at = frame.vertex;
    // Null means begin at the first line; being back at the first line means every line was looked
    // at and the frame is finished.
    CrMLine* l = !frame.next ? at->firstLine : frame.next != at->firstLine ? frame.next : nullptr;
    if (!l) {
      stack.RemoveAt(stack.Count() - 1);
      continue;
    }
    if (!l->HasEnd(at) || ++frame.looked > at->lineCount) {
      CrSetError(kCrErrDamaged);
      return false;
    }
    // The next line is stored before the push below, since growing the stack may move the frames
    // and leave this reference dangling.
    frame.next = at->StepFrom(l);
    if (l == frame.reachedBy) continue;
    if (l->id == mark) return true;
    l->id = mark;
    CrMVertex* far = l->OtherEnd(at);
    far->id = mark;
    if (!stack.AddOrFail({far, l, nullptr, 0})) return false;
  }
  return false;
}

bool HasLineCycle(CrMMeshObj& mesh) {
  const int32_t mark = mesh.TakeFreshMark();
  for (CrMElement* e = mesh.VertexList()->First(); e; e = CrNextAsking(e)) {
    CrMVertex* v = static_cast<CrMVertex*>(e);
    // A marked vertex belongs to a connected part already searched without finding a cycle, so one
    // mark serves the whole mesh.
    if (v->id == mark) continue;
    if (FindLineCycleFrom(mesh, mark, v, nullptr)) return true;
    // False also comes back on failure, so the error state tells that apart from a mesh without
    // cycles.
    if (CrFailed()) return false;
  }
  return false;
}

bool HasOpenEdge(CrMMeshObj& mesh, uint8_t allLines) {
  for (CrMElement* e = mesh.LineList()->First(); e; e = CrNextAsking(e)) {
    const CrMLine* l = static_cast<const CrMLine*>(e);
    if (!allLines && !LineSelected(l)) continue;
    if (!l->faceAB || !l->faceBA || l->HasTwinLine()) return true;
  }
  return false;
}

void CollectFacesWithShader(CrMMeshObj& mesh, const CrMShader* shader, CrMPtrArray<CrMFace>* out) {
  for (CrMElement* e = mesh.FaceList()->First(); e; e = CrNextAsking(e)) {
    CrMFace* f = static_cast<CrMFace*>(e);
    if ((f->flagByte & kHiddenFace) || !f->shader) continue;
    if (f->shader->Matches(*shader, false) && !out->AddOrFail(f)) return;
  }
}

void SelectLinesOfColour(CrMMeshObj& mesh, double colour) {
  // The cast drops the fraction, so 2.9 selects class 2; the number must fit in 32 bits.
  const int32_t wanted = static_cast<int32_t>(colour);
  CrMPtrArray<CrMLine> lines;
  for (CrMElement* e = mesh.LineList()->First(); e; e = CrNextAsking(e)) {
    CrMLine* l = static_cast<CrMLine*>(e);
    if (l->GetColourClass() == wanted && !lines.AddOrFail(l)) return;
  }
  // The matches join the current selection instead of replacing it.
  SelectElements(mesh, nullptr, &lines, nullptr);
}

void CollectRingsOnce(CrMMeshObj& mesh, CrMPtrArray<CrMVertex>* out) {
  CrMPtrArray<CrMVertex> all;
  CollectAll(mesh, nullptr, nullptr, &all);
  if (CrFailed()) return;
  const int32_t mark = mesh.TakeFreshMark();
  for (CrMVertex* v : all) {
    if (v->id == mark) continue;
    if (!out->AddOrFail(v)) return;
    // Marking the whole ring makes its later members skip: for the list a1, b, a2 with a1 and a2
    // coincident, the result is a1, b.
    v->SetRingIds(mark);
  }
}
