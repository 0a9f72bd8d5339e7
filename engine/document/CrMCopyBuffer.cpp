/*
 * Keeps two sets of model data, held and saved, and frees both through one routine. A move between
 * them deletes what the destination had, then hands the pointers over, so that each object keeps
 * one owner.
 */
#include "engine/document/CrMCopyBuffer.h"

#include <utility>

#include "engine/base/CrError.h"
#include "engine/bone/CrMPose.h"
#include "engine/model/CrMElementPool.h"
#include "engine/model/CrMObject.h"

CrMCopyBuffer gCopyBuffer;

CrMCopyBuffer::CrMCopyBuffer() = default;

CrMCopyBuffer::~CrMCopyBuffer() {
  Clear();
  // The saved objects are the buffer's as much as the held ones.
  ClearSavedSet();
  // Comes last, as blocks can only be empty once the objects using them are gone.
  CrCompactElementPools();
}

// Takes the pointers by address to null the owner's fields, so a repeated call deletes nothing
// twice.
void CrMCopyBuffer::DeleteSet(CrMPtrArray<CrMObject>* objects, CrMPose** pose, CrMMorphList** morphs) {
  for (CrMObject* object : *objects) delete object;
  objects->Clear();
  delete *pose;
  *pose = nullptr;
  delete *morphs;
  *morphs = nullptr;
}

// ---- held set ----

void CrMCopyBuffer::Clear() { DeleteSet(&heldObjects_, &heldPose_, &heldMorphs_); }

void CrMCopyBuffer::SetHeldPose(CrMPose* pose) {
  // Without this, the delete would free the very pose being stored.
  if (pose == heldPose_) return;
  delete heldPose_;
  heldPose_ = pose;
}

void CrMCopyBuffer::SetHeldMorphs(CrMMorphList* morphs) {
  if (morphs == heldMorphs_) return;
  delete heldMorphs_;
  heldMorphs_ = morphs;
}

void CrMCopyBuffer::AddHeldObject(CrMObject* object) {
  if (!heldObjects_.Add(object) && !CrFailed()) CrSetNoMemory();
}

void CrMCopyBuffer::AppendHeldObjectsTo(CrMPtrArray<CrMObject>* array) const {
  for (CrMObject* object : heldObjects_) {
    if (!array->Add(object)) {
      if (!CrFailed()) CrSetNoMemory();
      // Objects appended before the failure stay in the array.
      return;
    }
  }
}

// ---- saved set ----
// The sets change places by handing their arrays over, which cannot run out of memory.

void CrMCopyBuffer::SaveHeldSet() {
  ClearSavedSet();
  savedObjects_ = std::move(heldObjects_);
  savedPose_ = std::exchange(heldPose_, nullptr);
  savedMorphs_ = std::exchange(heldMorphs_, nullptr);
}

void CrMCopyBuffer::RestoreHeldSet() {
  // With nothing saved, a restore just empties the held set.
  Clear();
  heldObjects_ = std::move(savedObjects_);
  heldPose_ = std::exchange(savedPose_, nullptr);
  heldMorphs_ = std::exchange(savedMorphs_, nullptr);
}

void CrMCopyBuffer::ClearSavedSet() { DeleteSet(&savedObjects_, &savedPose_, &savedMorphs_); }
