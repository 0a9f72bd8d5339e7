// Bone commands over the bone objects holding the selection and over the selected or
// bound characters: the red bone, unlocking, the older documents' blend distances and the
// rebuild after a skeleton's mesh was edited.
#include "engine/document/commands/BoneCommands.h"

#include "engine/document/commands/CommandSupport.h"

#include "engine/bone/BoneEditPass.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/SkeletonEditing.h"
#include "engine/document/commands/Characters.h"
#include "engine/document/commands/DocumentSelection.h"

namespace {

// Runs step on every bone object among the meshes with selected elements, each after
// its edit step begins; stops at the first step that leaves the error state set.
template <class Step>
void EachSelectedBoneObject(CrMDocObj& doc, Step step) {
  CrMMeshArray meshes;
  CollectMeshesWithSelection(doc, &doc, &meshes);
  if (CrErrorSet()) return;
  EachBoneObjectAmong(doc, meshes, step);
}

}  // namespace

bool CanSetRedBone(CrMDocObj& doc) {
  CrMMeshArray meshes;
  CollectMeshesWithSelection(doc, &doc, &meshes);
  if (CrErrorSet()) return false;
  for (CrMMeshObj* mesh : meshes) {
    if (!mesh->IsBoneObject()) continue;
    int32_t selected = 0;
    for (const CrMLine* line : *mesh->LineList())
      if ((line->flags & CrMLine::kSelected) && ++selected > 1) return false;
  }
  return true;
}

void SetRedBoneOnSelection(CrMDocObj& doc) {
  EachSelectedBoneObject(doc, [](CrMBoneObj* bones) { SetRedBone(*bones, CrMBoneObj::BindMode::kSelection); });
}

void UnlockSelectedBonesAll(CrMDocObj& doc) {
  EachSelectedBoneObject(doc, [](CrMBoneObj* bones) { UnlockSelectedBones(*bones); });
}

void ScanSelectedBoneObjects(CrMDocObj& doc) {
  for (int32_t i = 0; i < doc.GetChildCount(); ++i) {
    CrMObject* child = doc.GetChild(i);
    if (!child->IsMarked() || child->GetKind() != kCrObjGroup) continue;
    if (CrMBoneObj* bones = FindOwnerBoneObj(child)) ScanBoneRecords(*bones);
  }
}

void RebuildBoundBoneObjects(CrMDocObj& doc) {
  CrMPtrArray<CrMBoneObj> targets;
  CrMObjectArray characters;
  CollectBoneObjects(doc, BoneFlagFilter::kFlagSet, &characters);
  if (CrErrorSet()) return;
  for (CrMObject* character : characters)
    if (CrMBoneObj* bones = FindOwnerBoneObj(character); bones && !targets.AddOrFail(bones)) return;
  if (characters.Count() == 0) {
    CrMMeshArray meshes;
    CollectMeshesWithSelection(doc, &doc, &meshes);
    if (CrErrorSet()) return;
    for (CrMMeshObj* mesh : meshes)
      if (mesh->IsBoneObject() && !targets.AddOrFail(static_cast<CrMBoneObj*>(mesh))) return;
  }
  for (CrMBoneObj* bones : targets) {
    bones->BeginEdit();
    if (CrErrorSet()) break;
    RebuildAfterMeshEdit(*bones);
    if (CrErrorSet()) break;
  }
  doc.MarkShapeChanged();
}

bool AllBoneObjectsAccept(CrMDocObj& /*doc*/, const CrMPtrArray<CrMBoneObj>& bones) {
  for (CrMBoneObj* skeleton : bones)
    if (!AllJointsAccepted(*skeleton)) return false;
  return true;
}

void RunBoneEditPass(CrMDocObj& doc, const CrMPtrArray<CrMBoneObj>& bones) {
  for (CrMBoneObj* skeleton : bones) {
    RunBoneEditPass(*skeleton);
    if (CrErrorSet()) break;
  }
  if (bones.Count() > 0) doc.MarkShapeChanged();
}

void RunBoneEditOnBound(CrMDocObj& doc) {
  CrMObjectArray characters;
  CollectBoneObjects(doc, BoneFlagFilter::kFlagSet, &characters);
  if (CrErrorSet()) return;
  for (CrMObject* character : characters) {
    CrMBoneObj* bones = FindOwnerBoneObj(character);
    if (!bones || !bones->GetFlag()) continue;
    bones->BeginEdit();
    if (CrErrorSet()) break;
    RunBoneEditPass(*bones);
    if (CrErrorSet()) break;
  }
  doc.MarkShapeChanged();
}
