// The mesh's own selection state: the cached answers to whether anything is selected,
// and the passes that keep the selected bits consistent (quad diagonals with their outer
// lines, lines with their ends, coincident copies with each other). The mesh, its morph
// targets and the document's pass after a change run them; the selection operations of
// the modelling layer build on them.
//
// Selection changes are not part of any edit step.
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMMeshObjLists.h"

namespace {

enum Cache : int32_t { kVertexCache = 0, kLineCache = 1, kFaceCache = 2 };

bool IsSelected(const CrMVertex* v) { return (v->flags & CrMVertex::kSelected) != 0; }
bool IsSelected(const CrMLine* l) { return (l->flags & CrMLine::kSelected) != 0; }

void SelectLineAndEnds(CrMLine* l) {
  l->flags |= CrMLine::kSelected;
  l->endA->flags |= CrMVertex::kSelected;
  l->endB->flags |= CrMVertex::kSelected;
}

// A quad diagonal's four wings are all selected.
bool WingsSelected(const CrMLine* l) {
  return IsSelected(l->wingBeforeA) && IsSelected(l->wingAfterA) && IsSelected(l->wingAfterB) &&
         IsSelected(l->wingBeforeB);
}

}  // namespace

// ---- the cached answers ----

void CrMMeshObj::RecomputeSelectionCache() {
  for (int32_t& c : selectionCache_) c = 0;
  bool anyVertex = false;
  for (CrMElement* e = vertices_->First(); e; e = CrNextAsking(e)) {
    if (IsSelected(static_cast<CrMVertex*>(e))) {
      selectionCache_[kVertexCache] = 1;
      anyVertex = true;
      break;
    }
  }
  for (CrMElement* e = lines_->First(); e; e = CrNextAsking(e)) {
    if (IsSelected(static_cast<CrMLine*>(e))) {
      selectionCache_[kVertexCache] = 1;
      selectionCache_[kLineCache] = 1;
      break;
    }
  }
  // A face counts as selected when all its corners are, and its corners are vertices of
  // the list: with none of them selected no face can be, and the walk over the faces
  // (each one's corners and sides, the dearest of the three walks) would find nothing.
  if (!anyVertex) return;
  for (CrMElement* e = faces_->First(); e && selectionCache_[kFaceCache] == 0; e = CrNextAsking(e)) {
    CrMFace* partner = nullptr;
    CrMLine* lines[5];
    CrMVertex* corners[4];
    const int32_t n = CrGetFacePolygon(static_cast<CrMFace*>(e), &partner, lines, corners, nullptr, nullptr, nullptr);
    bool all = true;
    for (int32_t i = 0; i < n; ++i) all = all && IsSelected(corners[i]);
    if (all) selectionCache_[kFaceCache] = 1;
  }
}

void CrMMeshObj::NoteNothingSelected() {
  if (selectionCache_[kVertexCache] >= 0) return;
  for (int32_t& c : selectionCache_) c = 0;
}

int32_t CrMMeshObj::InvalidateSelectionCache() {
  for (int32_t& c : selectionCache_) c = -1;
  return -1;
}

bool CrMMeshObj::AnyVertexSelected() {
  if (selectionCache_[kVertexCache] < 0) RecomputeSelectionCache();
  return selectionCache_[kVertexCache] == 1;
}

bool CrMMeshObj::AnyFaceSelected() {
  if (selectionCache_[kFaceCache] < 0) RecomputeSelectionCache();
  return selectionCache_[kFaceCache] == 1;
}

bool CrMMeshObj::AnyLineSelected() {
  if (selectionCache_[kLineCache] < 0) RecomputeSelectionCache();
  return selectionCache_[kLineCache] == 1;
}

// ---- selecting ----

void CrMMeshObj::ClearSelection() { ClearElementSelection(); }

void CrMMeshObj::SyncQuadDiagonalSelection() {
  CrForEachElement(lines_, [](CrMLine* l) {
    if (!(l->flags & CrMLine::kQuadDiagonal) || !l->faceAB || !l->faceBA) return;
    const bool wings = WingsSelected(l);
    if (IsSelected(l) && !wings) l->flags &= ~CrMLine::kSelected;
    if (!IsSelected(l) && wings) l->flags |= CrMLine::kSelected;
  });
}

void CrMMeshObj::SelectLineEnds() {
  CrForEachElement(lines_, [](CrMLine* l) {
    if (IsSelected(l)) SelectLineAndEnds(l);
  });
}

void CrMMeshObj::SelectCoincidentCopies() {
  CrForEachElement(vertices_, [](CrMVertex* v) {
    if (IsSelected(v)) v->SelectRing();
  });
  CrForEachElement(lines_, [](CrMLine* l) {
    if (!IsSelected(l)) return;
    CrMVertex* a = l->endA;
    CrMVertex* b = l->endB;
    if (a->ringNext == a && b->ringNext == b) return;
    a->ForEachInRing([&](CrMVertex* ma) {
      if (ma == a && a->ringNext != a) return true;
      b->ForEachInRing([&](CrMVertex* mb) {
        if (mb == b && b->ringNext != b) return true;
        if (CrMLine* joining = ma->FindLineTo(mb)) {
          joining->flags |= CrMLine::kSelected;
          joining->flags &= ~CrMLine::kQuadDiagonal;
        }
        return true;
      });
      return true;
    });
  });
}
