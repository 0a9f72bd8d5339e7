#pragma once
// The engine's one clipboard for model data, shared by every document and mesh of the
// process:
// - the held set: the objects last copied or cut (clones the buffer owns), with the
//   mirror flag, mode byte and unit index of the document they came from, so that a
//   paste can adapt them to the document it lands in; and a copied pose and a copied
//   morph list, each owned by the buffer;
// - the saved set: a second slot into which the held objects, pose and morph list can be
//   moved aside and from which they can be brought back;
// - a remembered copy of a document's mode pair.
//
// Failures follow the engine convention: no memory records (2, 1) and runs the error
// hook unless a failure is already recorded; nothing throws.
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/model/CrMMorph.h"

class CrMPose;
class CrMObject;

class CrMCopyBuffer {
 public:
  // Empty sets and mode pair (1, 0.5).
  CrMCopyBuffer();
  // Deletes both sets and gives the empty element-pool blocks back.
  virtual ~CrMCopyBuffer();
  CrMCopyBuffer(const CrMCopyBuffer&) = delete;
  CrMCopyBuffer& operator=(const CrMCopyBuffer&) = delete;

  // ---- held set ----

  // Deletes every held object, the held pose and the held morph list; the saved set is
  // untouched.
  void Clear();
  // The buffer takes the object over. No memory: the object stays the caller's.
  void AddHeldObject(CrMObject* object);
  // Appends the held objects in copy order; they stay the buffer's (callers insert
  // clones). Stops at a failed append.
  void AppendHeldObjectsTo(CrMPtrArray<CrMObject>* array) const;
  int32_t GetHeldObjectCount() const { return heldObjects_.Count(); }
  // The copied pose and morph list (null: none). The setters hand the new one to the
  // buffer, which deletes the one it held before.
  CrMPose* GetHeldPose() const { return heldPose_; }
  void SetHeldPose(CrMPose* pose);
  CrMMorphList* GetHeldMorphs() const { return heldMorphs_; }
  void SetHeldMorphs(CrMMorphList* morphs);

  // ---- saved set ----

  // Deletes what was saved, then moves the held objects, pose and morph list into the
  // saved set without copying them; the held set is left empty.
  void SaveHeldSet();
  // Deletes the held set, then moves the saved objects, pose and morph list back.
  void RestoreHeldSet();
  void ClearSavedSet();
  int32_t GetSavedObjectCount() const { return savedObjects_.Count(); }
  CrMPose* GetSavedPose() const { return savedPose_; }
  CrMMorphList* GetSavedMorphs() const { return savedMorphs_; }

  // ---- facts of the source document, written by the document ----

  uint8_t copiedMirrorFlag = 0;
  uint8_t copiedModeByte = 0;
  int32_t copiedUnitIndex = 0;
  // A document's mode pair as last stored; documents load it back.
  uint8_t modePairFlag = 1;
  double modePairValue = 0.5;

 private:
  // Deletes the objects, the pose and the morph list of one set and leaves it empty.
  static void DeleteSet(CrMPtrArray<CrMObject>* objects, CrMPose** pose, CrMMorphList** morphs);

  CrMPtrArray<CrMObject> heldObjects_;
  CrMPose* heldPose_ = nullptr;
  CrMMorphList* heldMorphs_ = nullptr;
  CrMMorphList* savedMorphs_ = nullptr;
  CrMPose* savedPose_ = nullptr;
  CrMPtrArray<CrMObject> savedObjects_;
};

// The process's copy buffer, built before the program starts and destroyed at its end.
extern CrMCopyBuffer gCopyBuffer;
