// The document's side of making characters and of their poses and pins: a character made
// from the selected objects, the copy buffer's pose put on the characters, the poses of
// a list of bone objects captured, and the pin commands on the bone object that holds the
// element selection.
#include <new>

#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/CrMPose.h"
#include "engine/document/CrMCopyBuffer.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/modeling/ElementValues.h"

namespace {

// The object that becomes the skeleton of a character made from the marked children of
// document: the one marked last (the first in child order among equal stamps). Null when
// fewer than two are marked, when the document is mirrored (a skeleton standing on the
// mirror plane would be halved), or when a marked object is or holds a bone object: a
// character inside a character would drive its body twice.
CrMObject* SkeletonOfSelection(CrMDocObj* document) {
  if (document->GetMirrorFlag() != 0) return nullptr;
  CrMObjectArray marked;
  CollectSelectedObjects(*document, &marked);
  if (CrFailed() || marked.Count() < 2) return nullptr;
  CrMObject* last = nullptr;
  for (CrMObject* object : marked) {
    CrMMeshArray meshes;
    document->CollectMeshObjects(object, &meshes);
    if (CrFailed()) return nullptr;
    for (CrMMeshObj* mesh : meshes)
      if (mesh->IsBoneObject()) return nullptr;
    if (!last || object->GetMarkTime() > last->GetMarkTime()) last = object;
  }
  return last;
}

// The first bone object among the meshes that hold an element selection; null when none.
CrMBoneObj* BoneObjectWithSelection(CrMDocObj* document) {
  CrMMeshArray meshes;
  CollectMeshesWithSelection(*document, document, &meshes);
  if (CrFailed()) return nullptr;
  for (CrMMeshObj* mesh : meshes)
    if (mesh->IsBoneObject()) return static_cast<CrMBoneObj*>(mesh);
  return nullptr;
}

// A pin command that answers 0 on success and 1 otherwise, on the bone object holding
// the selection; after a success the pin offsets are measured from the joints again.
int32_t RunPinCommand(CrMDocObj* document, int32_t (CrMBoneObj::*command)()) {
  CrMBoneObj* bones = BoneObjectWithSelection(document);
  if (!bones) return 1;
  int32_t result = (bones->*command)();
  if (!CrErrorSet()) bones->PrepareFillPose();
  if (CrErrorSet()) result = 1;
  return result;
}

}  // namespace

CrMGroupObj* CrMDocObj::MakeBoneObjectFromSelection(int32_t orientJoints) {
  CrMObject* skeleton = SkeletonOfSelection(this);
  if (!skeleton) return nullptr;
  if (skeleton->GetKind() == kCrObjMesh && static_cast<CrMMeshObj*>(skeleton)->HasMorphs()) {
    // Morph targets move vertices the skeleton's binding would no longer follow.
    CrSetError(kCrErrMorphsInBone);
    return nullptr;
  }
  CrMGroupObj* group = GroupSelected(skeleton, 1);
  if (CrErrorSet() || !group) return group;
  CrMBoneObj* bones = FindOwnerBoneObj(group);
  if (!bones) CrInternalErrorAt("CrMDocObjPoses", __LINE__);

  bones->BeginEdit();
  if (CrErrorSet()) return group;
  if (orientJoints != 0) {
    OrientComponentsFromRoots(*bones);
    if (CrErrorSet()) return group;
  }
  bones->CreateBinding();
  if (CrErrorSet()) return group;
  bones->TakeRestPose(CrMBoneObj::RestBlend::kFromLength);
  if (CrErrorSet()) return group;
  bones->RunBoneUpdatePair();
  return group;
}

int32_t CrMDocObj::PasteHeldPose() {
  const CrMPose* held = gCopyBuffer.GetHeldPose();
  if (!held) {
    CrSetNotice(kCrNoticeDeclined);
    return 0;
  }
  const int32_t result = ApplyPose(*held, nullptr, CrPoseGround::kKeepTransforms);
  return CrErrorSet() ? 0 : result;
}

void CrMDocObj::CapturePoses(CrMPtrArray<CrMPose>* poses, const CrMPtrArray<CrMBoneObj>& bones) {
  for (CrMBoneObj* b : bones) {
    b->PrepareFillPose();
    if (CrErrorSet()) return;
    CrMPose* pose = new (std::nothrow) CrMPose;
    if (!pose) {
      CrSetNoMemory();
      return;
    }
    b->FillPoseRecord(pose);
    if (CrErrorSet()) {
      delete pose;
      return;
    }
    pose->GetPin().SetFactorsInUse(true);
    if (!Append(poses, pose)) {
      delete pose;
      return;
    }
    b->RebuildAfterEdit();
    if (CrErrorSet()) return;
  }
}

int32_t CrMDocObj::RemoveSelectedPins() {
  CrMBoneObj* bones = BoneObjectWithSelection(this);
  return bones ? bones->RemoveSelectedPins() : 0;
}

int32_t CrMDocObj::SetAnchorFromSelection() { return RunPinCommand(this, &CrMBoneObj::SetAnchorFromSelection); }

int32_t CrMDocObj::AddPinFromSelection() { return RunPinCommand(this, &CrMBoneObj::AddPinFromSelection); }
