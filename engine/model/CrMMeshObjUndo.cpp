// The mesh's edit steps and its undo ring.
#include <algorithm>

#include "engine/base/CrAlloc.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMMeshObjLists.h"
#include "engine/model/CrMRemovedOrder.h"
#include "platform/MessageBox.h"

namespace {

constexpr const char* kSource = "CrMMeshObj";

// The sound of an edit that could not be stored for undo.
void BeepFailure() { platform::MessageBeep(0xFFFFFFFFu); }

// Every element of list whose state is 6 (made and removed within the step) is deleted:
// it belongs to neither form of the step. The removed elements lie scattered over the
// pools, a wait for memory each on the walk, which meets them in the reverse order of the
// list's removal notes (each was pushed at the front as it was removed): the notes ask
// for each some elements ahead. Notes that do not match the list only ask in vain.
template <class T>
void DeleteMadeAndRemoved(CrMElemList<T>* list) {
  constexpr int32_t kAhead = 8;
  const CrMElementPairs& notes = list->Removals();
  int32_t expected = notes.IsBroken() ? -1 : notes.Count() - 1;
  for (int32_t k = expected; k >= 0 && k > expected - kAhead; --k) __builtin_prefetch(notes.At(k).element);
  CrForEachElement(list, [&](T* e) {
    if (expected >= 0 && notes.At(expected).element == e) {
      --expected;
      if (expected >= kAhead - 1) __builtin_prefetch(notes.At(expected - kAhead + 1).element);
    }
    if (e->editState != CrMElement::kCreatedRemoved) return;
    CrMElemList<T>::Unlink(e);
    delete e;
  });
}

void CopyPairs(const CrMElementPairs& from, CrMElementPairs* to) {
  to->Clear();
  if (from.IsBroken()) to->MarkBroken();
  for (const CrMElementPairs::Pair& p : from) to->Append(p.element, p.other);
}

}  // namespace

CrMMeshObj::UndoStep& CrMMeshObj::Slot(int32_t slot) {
  if (slot < 0 || slot >= undoDepth_) CrInternalErrorAt(kSource, __LINE__);
  return undoSteps_[slot];
}

void CrMMeshObj::ClearUndoStep(UndoStep* step) {
  for (CrMArray<StateRecord>& records : step->records) records.Clear();
  CrDeleteElemList(step->vertices);
  CrDeleteElemList(step->lines);
  CrDeleteElemList(step->faces);
  CrDeleteElemList(step->shaders);
  CrDeleteElemList(step->groups);
  *step = UndoStep{};
}

// ---- opening and closing a step ----

void CrMMeshObj::BeginEdit() {
  ResetSmoothSurface();
  const int32_t state = GetEditState();
  if (state == 4 || state == 1) return;
  if (state != 3) BackupTransform();
  SaveMorphTransforms();
  if (CrFailed()) return;
  SaveFields();
  SetEditState(4);
}

void CrMMeshObj::EndEdit(bool keep) {
  // The smooth surface shows the elements as they were: built again before it is drawn.
  ResetSmoothSurface();
  const bool wasSwapped = swapped_ != 0;
  bool settled = false;
  if (keep) {
    DropUndoSteps(UndoStepsToDrop::kRedo);
    if (!wasSwapped) {
      if (redoCount_ != 0) CrInternalErrorAt(kSource, __LINE__);
      PushUndoStep(true);
      if (CrFailed()) {
        BeepFailure();
        return;
      }
      settled = true;
      undoIndex_ = (undoIndex_ + undoDepth_ - 1) % undoDepth_;
      undoCount_ = std::min(undoCount_ + 1, undoDepth_ - 1);
    }
  } else {
    DropUndoSteps(UndoStepsToDrop::kEvery);
  }
  // A step swapped back to its before form is not kept: its way forward goes.
  if (!keep || wasSwapped) PurgeRemoved();

  swapped_ = 0;
  SaveTransform();
  // The step kept has its states settled as they were recorded.
  if (!settled) {
    auto settle = [](const auto* list) {
      for (CrMElement* e = list->First(); e; e = CrNextAsking(e)) e->editState = CrMElement::kUnchanged;
    };
    settle(vertices_);
    settle(lines_);
    settle(faces_);
    settle(shaders_);
    settle(groups_);
  }
  SetEditState(0);
}

// ---- the ring ----

void CrMMeshObj::ResetUndo() {
  for (UndoStep& step : undoSteps_) ClearUndoStep(&step);
  redoCount_ = 0;
  undoCount_ = 0;
  // The setting comes from outside the mesh; the ring has only so many records.
  undoDepth_ = std::clamp(gEngine.undoDepth, 1, kUndoSlots);
  undoIndex_ = undoDepth_ - 1;
  swapped_ = 0;
  for (int32_t i = 0; i < undoDepth_; ++i) {
    UndoStep& step = undoSteps_[i];
    step.vertices = CrNewElemList<CrMVertex>();
    step.lines = CrNewElemList<CrMLine>();
    step.faces = CrNewElemList<CrMFace>();
    step.shaders = CrNewElemList<CrMShader>();
    step.groups = CrNewElemList<CrMGroup>();
    if (!step.vertices || !step.lines || !step.faces || !step.shaders || !step.groups) {
      CrSetNoMemory();
      return;
    }
  }
}

void CrMMeshObj::ForgetRemovals() {
  removedVertices_->ForgetRemovals();
  removedLines_->ForgetRemovals();
  removedFaces_->ForgetRemovals();
  removedShaders_->ForgetRemovals();
  removedGroups_->ForgetRemovals();
}

void CrMMeshObj::PurgeRemoved() {
  UnlinkMorphEntries(removedVertices_);
  removedVertices_->Clear();
  removedLines_->Clear();
  removedFaces_->Clear();
  removedShaders_->Clear();
  removedGroups_->Clear();
}

bool CrMMeshObj::SaveStatesToSlot(int32_t slot, bool settle) {
  UndoStep& step = Slot(slot);
  for (CrMArray<StateRecord>& records : step.records) records.Clear();
  // Each list is walked once, its records growing as they come: a walk of a large mesh's
  // list waits for memory at every element, so neither a count first nor a walk of its
  // own to settle the states afterwards.
  auto record = [&](int32_t kind, const auto* list) {
    CrMArray<StateRecord>& records = step.records[kind];
    for (CrMElement* e = list->First(); e; e = CrNextAsking(e)) {
      if (!records.Add({e->editState, e->forward, e})) return false;
      if (settle) e->editState = CrMElement::kUnchanged;
    }
    // The room left over goes back when it is worth a copy.
    if (records.Capacity() - records.Count() > records.Count() / 8) records.ShrinkToFit();
    return true;
  };
  const bool recorded = record(kVertexKind, vertices_) && record(kLineKind, lines_) && record(kFaceKind, faces_) &&
                        record(kShaderKind, shaders_) && record(kGroupKind, groups_);
  if (recorded) return true;
  // The states settled so far come back from their records, which go.
  if (settle) RestoreStatesFromSlot(slot);
  for (CrMArray<StateRecord>& records : step.records) records.Clear();
  CrSetNoMemory();
  return false;
}

void CrMMeshObj::PlanRemovedOrders(int32_t slot) {
  UndoStep& step = Slot(slot);
  CrPlanRemovedOrder(*vertices_, removedVertices_->Removals(), &step.removedOrder[kVertexKind]);
  CrPlanRemovedOrder(*lines_, removedLines_->Removals(), &step.removedOrder[kLineKind]);
  CrPlanRemovedOrder(*faces_, removedFaces_->Removals(), &step.removedOrder[kFaceKind]);
  CrPlanRemovedOrder(*shaders_, removedShaders_->Removals(), &step.removedOrder[kShaderKind]);
  CrPlanRemovedOrder(*groups_, removedGroups_->Removals(), &step.removedOrder[kGroupKind]);
}

void CrMMeshObj::MoveRemovedToSlot(int32_t slot) {
  UndoStep& step = Slot(slot);
  // What was made and removed within the step has no part in either form of it, so it
  // never reaches the ring.
  DeleteMadeAndRemoved(removedVertices_);
  DeleteMadeAndRemoved(removedLines_);
  DeleteMadeAndRemoved(removedFaces_);
  DeleteMadeAndRemoved(removedShaders_);
  DeleteMadeAndRemoved(removedGroups_);
  ForgetRemovals();
  step.vertices->Splice(*removedVertices_);
  step.lines->Splice(*removedLines_);
  step.faces->Splice(*removedFaces_);
  step.shaders->Splice(*removedShaders_);
  step.groups->Splice(*removedGroups_);
}

void CrMMeshObj::MoveSlotToRemoved(int32_t slot) {
  UndoStep& step = Slot(slot);
  removedVertices_->Splice(*step.vertices);
  removedLines_->Splice(*step.lines);
  removedFaces_->Splice(*step.faces);
  removedShaders_->Splice(*step.shaders);
  removedGroups_->Splice(*step.groups);
}

void CrMMeshObj::StoreSlotFlags(int32_t slot) {
  UndoStep& step = Slot(slot);
  step.savedMirrored = savedMirrored_;
  for (int i = 0; i < 3; ++i) step.savedSelection[i] = savedSelectionCache_[i];
  step.savedRevision = savedRevision_;
  step.savedSmooth = savedSmooth_;
  step.savedExtraValue = savedExtraValue_;
  SaveFields();
}

void CrMMeshObj::LoadSlotFlags(int32_t slot) {
  const UndoStep& step = Slot(slot);
  savedMirrored_ = step.savedMirrored;
  for (int i = 0; i < 3; ++i) savedSelectionCache_[i] = step.savedSelection[i];
  savedRevision_ = step.savedRevision;
  savedSmooth_ = step.savedSmooth;
  savedExtraValue_ = step.savedExtraValue;
}

void CrMMeshObj::PushUndoStep(bool settle) {
  const int32_t slot = (undoIndex_ + undoDepth_ - 1) % undoDepth_;
  FreeUndoSlot(slot);
  // A step whose edit failed is not stored: it stays open, its states as they are.
  if (!CrFailed()) {
    // Where the removed elements go back on undo, worked out while the states still tell
    // what the step made and the elements made and removed in it, which the notes may
    // name, still exist.
    PlanRemovedOrders(slot);
    if (SaveStatesToSlot(slot, settle)) {
      MoveRemovedToSlot(slot);
      StoreSlotFlags(slot);
    } else {
      for (CrMElementPairs& order : Slot(slot).removedOrder) order.Release();
    }
  }
  if (CrFailed() && undoCount_ == undoDepth_) --undoCount_;
}

void CrMMeshObj::FreeUndoSlot(int32_t slot) {
  UndoStep& step = Slot(slot);
  for (int32_t k = 0; k < kKindCount; ++k) {
    step.records[k].Clear();
    step.removedOrder[k].Release();
  }
  if (!step.vertices) return;
  UnlinkMorphEntries(step.vertices);
  step.vertices->Clear();
  step.lines->Clear();
  step.faces->Clear();
  step.shaders->Clear();
  step.groups->Clear();
}

void CrMMeshObj::DropUndoSteps(UndoStepsToDrop which) {
  // The redo steps lie at index - 2, index - 3 ...; the scratch slot at index - 1 goes
  // with them, so that every one of them is freed.
  for (int32_t k = 0; k <= redoCount_ && k < undoDepth_ - undoCount_; ++k)
    FreeUndoSlot(((undoIndex_ - 1 - k) % undoDepth_ + undoDepth_) % undoDepth_);
  redoCount_ = 0;
  if (which == UndoStepsToDrop::kRedo) return;
  for (int32_t k = 0; k < undoCount_; ++k) FreeUndoSlot((undoIndex_ + k) % undoDepth_);
  undoCount_ = 0;
}

bool CrMMeshObj::CanUndoRedo(int32_t dir) const {
  if (dir == 0) return !swapped_ || undoCount_ > 0;
  if (dir == 1) return swapped_ || redoCount_ > 0;
  return false;
}

void CrMMeshObj::RestoreStatesFromSlot(int32_t slot) {
  const UndoStep& step = Slot(slot);
  for (const CrMArray<StateRecord>& records : step.records)
    for (const StateRecord& r : records) {
      r.element->editState = r.state;
      r.element->forward = r.forward;
    }
}

void CrMMeshObj::RestoreUndoSlot(int32_t slot) {
  RestoreStatesFromSlot(slot);
  MoveSlotToRemoved(slot);
  LoadSlotFlags(slot);
}

void CrMMeshObj::UndoRedo(int32_t dir) {
  if (dir == 0) {
    if (undoCount_ <= 0) CrInternalErrorAt(kSource, __LINE__);
    PushUndoStep(false);
    if (CrFailed()) {
      BeepFailure();
      return;
    }
    RestoreUndoSlot(undoIndex_);
    // The step's slot keeps its plan for an undo after a redo.
    for (int32_t k = 0; k < kKindCount; ++k) CopyPairs(Slot(undoIndex_).removedOrder[k], &exchangeOrder_[k]);
    redoCount_ = std::min(redoCount_ + 1, undoDepth_);
    undoIndex_ = (undoIndex_ + 1) % undoDepth_;
    undoCount_ = std::max(undoCount_ - 1, 0);
  } else {
    if (redoCount_ <= 0) CrInternalErrorAt(kSource, __LINE__);
    // The step comes back into the slot it was undone from: its undo plan stays with it,
    // since a redo removes the same elements from the same places again.
    const int32_t own = (undoIndex_ + undoDepth_ - 1) % undoDepth_;
    CrMElementPairs kept[kKindCount];
    for (int32_t k = 0; k < kKindCount; ++k) kept[k] = std::move(Slot(own).removedOrder[k]);
    PushUndoStep(false);
    for (int32_t k = 0; k < kKindCount; ++k) Slot(own).removedOrder[k] = std::move(kept[k]);
    if (CrFailed()) {
      BeepFailure();
      return;
    }
    RestoreUndoSlot((undoIndex_ + undoDepth_ - 2) % undoDepth_);
    undoIndex_ = (undoIndex_ + undoDepth_ - 1) % undoDepth_;
    redoCount_ = std::max(redoCount_ - 1, 0);
    undoCount_ = std::min(undoCount_ + 1, undoDepth_);
  }
}

void CrMMeshObj::SwapWithSavedLists(bool forward) {
  ResetSmoothSurface();
  for (CrMElementPairs& order : exchangeOrder_) order.Clear();
  if (forward && !swapped_) {
    UndoRedo(1);
    if (CrFailed()) return;
  } else if (!forward && swapped_) {
    UndoRedo(0);
    if (CrFailed()) return;
  } else if (!forward) {
    // The open step itself is undone: its removals are still noted on the removed lists.
    CrPlanRemovedOrder(*vertices_, removedVertices_->Removals(), &exchangeOrder_[kVertexKind]);
    CrPlanRemovedOrder(*lines_, removedLines_->Removals(), &exchangeOrder_[kLineKind]);
    CrPlanRemovedOrder(*faces_, removedFaces_->Removals(), &exchangeOrder_[kFaceKind]);
    CrPlanRemovedOrder(*shaders_, removedShaders_->Removals(), &exchangeOrder_[kShaderKind]);
    CrPlanRemovedOrder(*groups_, removedGroups_->Removals(), &exchangeOrder_[kGroupKind]);
  }
  // The notes describe the way from the form swapped away, which is gone now.
  ForgetRemovals();

  ExchangeGroupLists(groups_, removedGroups_, &exchangeOrder_[kGroupKind]);
  ExchangeShaderLists(shaders_, removedShaders_, &exchangeOrder_[kShaderKind]);
  ExchangeVertexLists(vertices_, removedVertices_, &exchangeOrder_[kVertexKind]);
  ExchangeLineLists(lines_, removedLines_, &exchangeOrder_[kLineKind]);
  ExchangeFaceLists(faces_, removedFaces_, &exchangeOrder_[kFaceKind]);
  for (CrMElementPairs& order : exchangeOrder_) order.Clear();
  RelinkFaceLineBacklinks();

  std::swap(mirrored_, savedMirrored_);
  for (int i = 0; i < 3; ++i) {
    const int32_t current = selectionCache_[i];
    selectionCache_[i] = savedSelectionCache_[i];
    savedSelectionCache_[i] = current != 0 ? 1 : 0;
  }
  // Marks written during the step must stay below every fresh mark.
  revision_ = std::max(revision_, savedRevision_);
  std::swap(smooth_, savedSmooth_);
  std::swap(extraValue_, savedExtraValue_);

  SwapSavedTransform();
  SwapMorphTransforms();
  MarkShapeChanged();
  swapped_ = forward ? 0 : 1;
}

// The backups round a vertex and round both ends of a line, which the quads take before
// they turn a diagonal and the modelling operations before they change a neighbourhood.
void CrMMeshObj::TouchVertexNeighbourhood(CrMVertex* v) {
  v->Backup();
  if (CrFailed()) return;
  v->ForEachLine([&](CrMLine* e, CrMLine*) {
    e->BackUp();
    CrMVertex* far = e->OtherEnd(v);
    far->Backup();
    if (CrMFace* f = e->FaceAt(v)) f->BackUp();
    if (CrFailed()) return false;
    far->ForEachLine([&](CrMLine* g, CrMLine*) {
      g->BackUp();
      return !CrFailed();
    });
    return !CrFailed();
  });
}

void CrMMeshObj::TouchLineNeighbourhood(CrMLine* line) {
  TouchVertexNeighbourhood(line->endA);
  if (CrFailed()) return;
  TouchVertexNeighbourhood(line->endB);
}
