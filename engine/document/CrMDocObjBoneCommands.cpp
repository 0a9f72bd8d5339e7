// The document's commands over its characters' bone objects: availability tests for the
// menus, releasing the skin and turning skeletons into plain meshes, poses put on several
// characters at once, the length factors of the pins and the pin operations, the red bone
// and locks of the selection, the rebuild after a skeleton's mesh was edited, and the
// body passes over every bone object of the document.
#include <memory>

#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/CrMPose.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/DocumentSelection.h"

namespace {

constexpr const char* kSource = "CrMDocObjBoneCommands";

bool FlagPasses(const CrMBoneObj* bones, CrMDocObj::BoneFlagFilter filter) {
  switch (filter) {
    case CrMDocObj::BoneFlagFilter::kAll:
    case CrMDocObj::BoneFlagFilter::kAllEvenUnselected: return true;
    case CrMDocObj::BoneFlagFilter::kFlagSet: return bones->GetFlag();
    case CrMDocObj::BoneFlagFilter::kFlagClear: return !bones->GetFlag();
  }
  return false;
}

bool IsKnownFilter(CrMDocObj::BoneFlagFilter filter) {
  const auto value = static_cast<int32_t>(filter);
  return value >= 0 && value <= static_cast<int32_t>(CrMDocObj::BoneFlagFilter::kAllEvenUnselected);
}

}  // namespace

bool CrMDocObj::HasBoneObject(BoneFlagFilter filter) {
  if (!IsKnownFilter(filter)) return false;
  CrMMeshArray meshes;
  if (filter == BoneFlagFilter::kAllEvenUnselected)
    CollectMeshObjects(this, &meshes);
  else
    CollectSelectedMeshObjects(*this, &meshes);
  if (CrErrorSet()) return false;
  for (CrMMeshObj* mesh : meshes)
    if (mesh->IsBoneObject() && FlagPasses(static_cast<CrMBoneObj*>(mesh), filter)) return true;
  return false;
}

bool CrMDocObj::SelectionTouchesBoneObject(bool onlyUnbound) {
  CrMMeshArray meshes;
  CollectMeshesWithSelection(*this, this, &meshes);
  if (CrErrorSet()) return false;
  for (CrMMeshObj* mesh : meshes) {
    if (mesh->IsBoneObject()) {
      if (!onlyUnbound || !static_cast<CrMBoneObj*>(mesh)->GetFlag()) return true;
      continue;
    }
    if (onlyUnbound) continue;
    for (CrMObject* up = mesh->GetParent(); up && up != this; up = up->GetParent())
      if (up->GetKind() == kCrObjGroup && static_cast<CrMGroupObj*>(up)->HoldsBoneObject()) return true;
  }
  return false;
}

void CrMDocObj::ConvertBoneObjectsToMeshes() {
  CrMObjectArray characters;
  CollectBoneObjects(BoneFlagFilter::kAll, &characters);
  if (CrErrorSet() || characters.Count() == 0) return;
  SetAllSelected(*this, 0);
  for (CrMObject* character : characters) {
    CrMBoneObj* bones = FindOwnerBoneObj(character);
    if (!bones) continue;
    std::unique_ptr<CrMMeshObj> mesh(new CrMMeshObj);
    if (!mesh) {
      if (!CrFailed()) CrSetNoMemory();
      return;
    }
    if (CrFailed()) return;
    // The mesh part alone: the skeleton's joints and bones become plain vertices and lines.
    bones->CrMMeshObj::CopyTo(mesh.get());
    if (CrErrorSet()) return;
    // A new object has nothing to undo inside it: the document's commit removes it whole.
    mesh->EndEdit(false);
    mesh->SetEditState(1);
    mesh->SetMarked(0);
    CrMatrix group, own, placed;
    character->GetTransform(&group);
    bones->GetTransform(&own);
    CrMatMultiply(&group, &own, &placed);
    mesh->SetTransform(&placed);
    AddChild(mesh.get());
    if (CrFailed()) return;
    RemoveObject(bones);
    if (CrErrorSet()) {
      // The skeleton stays: its copy goes again.
      RemoveChild(mesh.get());
      return;
    }
    mesh.release();
  }
  // Everything was deselected before the copies were made, so they come unselected too.
  // Not committed here: the step stays open, so that undo brings the skeleton back.
  SetDisplayCacheFlags(0, 0, 0);
  MarkShapeChanged();
}

void CrMDocObj::UnbindBoneObjects() {
  CrMObjectArray characters;
  CollectBoneObjects(BoneFlagFilter::kFlagSet, &characters);
  if (CrErrorSet()) return;
  for (CrMObject* character : characters) {
    CrMBoneObj* bones = FindOwnerBoneObj(character);
    if (!bones) continue;
    // A body edited since binding cannot be put back on rest positions it has not got.
    if (!bones->BindingFitsBody()) {
      if (!CrErrorSet()) CrSetNotice(kCrNoticeDeclined);
      return;
    }
    bones->ReturnToRest();
    if (CrErrorSet()) return;
    bones->SetFlag(false);
  }
  if (characters.Count() > 0) MarkShapeChanged();
}

int32_t CrMDocObj::ApplyPoses(const CrMPtrArray<CrMBoneObj>& bones, const CrMPtrArray<CrMPose>& poses) {
  // The animation code hands both arrays over from one list of its own.
  if (bones.Count() != poses.Count()) CrInternalErrorAt(kSource, __LINE__);
  for (int32_t i = 0; i < bones.Count(); ++i) {
    CrMBoneObj* object = bones[i];
    CrMDoubleArray factors;
    object->PinList().GetLengthFactors(&factors);
    if (CrErrorSet()) return CrErrorState();
    object->PinList().ClearLengthFactors();
    object->ApplyPose(TrackHost(), *poses[i]);
    // Whatever the application left, the pin gets its own factors back.
    const CrErrorTriple after = gEngineError;
    CrClearError();
    object->PinList().SetLengthFactors(factors);
    if (!CrErrorSet()) gEngineError = after;
    if (CrErrorSet()) return CrErrorState();
  }
  // As a single pose does: the caches rebuilt on the next frame, nothing committed.
  SetDisplayCacheFlags(0, 0, 0);
  MarkShapeChanged();
  return CrErrorState();
}

void CrMDocObj::ScanSelectedBoneObjects() {
  for (int32_t i = 0; i < children_.Count(); ++i) {
    CrMObject* child = children_[i];
    if (!child->IsMarked() || child->GetKind() != kCrObjGroup) continue;
    if (CrMBoneObj* bones = FindOwnerBoneObj(child)) bones->ScanBoneRecords();
  }
}

bool CrMDocObj::AnyBoneObjectWithMorphs() {
  CrMObjectArray characters;
  CollectBoneObjects(BoneFlagFilter::kFlagSet, &characters);
  if (CrErrorSet()) return false;
  for (CrMObject* character : characters) {
    const CrMBoneObj* bones = FindOwnerBoneObj(character);
    if (bones && bones->GetFlag() && bones->HasMorphs()) return true;
  }
  return false;
}

int32_t CrMDocObj::ClearPinLengthFactors() {
  CrMObjectArray characters;
  CollectBoneObjects(BoneFlagFilter::kFlagSet, &characters);
  if (CrErrorSet()) return 1;
  for (CrMObject* character : characters) {
    CrMBoneObj* bones = FindOwnerBoneObj(character);
    if (!bones) return 1;
    bones->PinList().ClearLengthFactors();
    bones->PrepareFillPose();
    if (CrErrorSet()) return 1;
  }
  return 0;
}

int32_t CrMDocObj::CountCharactersWithLengthFactors() {
  CrMObjectArray characters;
  CollectBoneObjects(BoneFlagFilter::kFlagSet, &characters);
  if (CrErrorSet()) return 0;
  int32_t count = 0;
  for (CrMObject* character : characters) {
    CrMBoneObj* bones = FindOwnerBoneObj(character);
    if (bones && bones->HasLengthFactors()) ++count;
  }
  return count;
}

namespace {

// Whether a bound character with its bone object is collected: false also after a
// failure (left recorded).
bool HasBoundCharacter(CrMDocObj* document) {
  CrMObjectArray characters;
  document->CollectBoneObjects(CrMDocObj::BoneFlagFilter::kFlagSet, &characters);
  if (CrErrorSet()) return false;
  for (CrMObject* character : characters)
    if (CrMDocObj::FindOwnerBoneObj(character)) return true;
  return false;
}

}  // namespace

void CrMDocObj::ApplyPinValue(int32_t /*value*/) {
  if (HasBoundCharacter(this)) CrSetNotice(kCrNoticeDeclined);
}

int32_t CrMDocObj::RunPinStep() {
  if (HasBoundCharacter(this)) CrSetNotice(kCrNoticeDeclined);
  return CrErrorSet() ? 1 : 0;
}

bool CrMDocObj::CanSetRedBone() {
  CrMMeshArray meshes;
  CollectMeshesWithSelection(*this, this, &meshes);
  if (CrErrorSet()) return false;
  for (CrMMeshObj* mesh : meshes) {
    if (!mesh->IsBoneObject()) continue;
    int32_t selected = 0;
    for (const CrMLine* line : *mesh->LineList())
      if ((line->flags & CrMLine::kSelected) && ++selected > 1) return false;
  }
  return true;
}

namespace {

// Runs step on every bone object among meshes, each after its edit step begins; stops at
// the first step that leaves the error state set.
template <class Step>
void EachBoneObjectAmong(CrMDocObj* document, const CrMMeshArray& meshes, Step step) {
  for (CrMMeshObj* mesh : meshes) {
    if (!mesh->IsBoneObject()) continue;
    mesh->BeginEdit();
    if (CrErrorSet()) break;
    step(static_cast<CrMBoneObj*>(mesh));
    if (CrErrorSet()) break;
  }
  document->MarkShapeChanged();
}

// The same over the meshes with selected elements.
template <class Step>
void EachSelectedBoneObject(CrMDocObj* document, Step step) {
  CrMMeshArray meshes;
  CollectMeshesWithSelection(*document, document, &meshes);
  if (CrErrorSet()) return;
  EachBoneObjectAmong(document, meshes, step);
}

// The same over every mesh of the document.
template <class Step>
void EachBoneObjectOfDocument(CrMDocObj* document, Step step) {
  CrMMeshArray meshes;
  document->CollectMeshObjects(document, &meshes);
  if (CrErrorSet()) return;
  EachBoneObjectAmong(document, meshes, step);
}

// Whether the document's meshes hold a bone object: false also after a failure (left
// recorded).
bool DocumentHasBoneObject(CrMDocObj* document) {
  CrMMeshArray meshes;
  document->CollectMeshObjects(document, &meshes);
  if (CrErrorSet()) return false;
  for (const CrMMeshObj* mesh : meshes)
    if (mesh->IsBoneObject()) return true;
  return false;
}

}  // namespace

void CrMDocObj::FitBodyProfilesAll(CrQView* view) {
  EachBoneObjectOfDocument(this, [view](CrMBoneObj* bones) { bones->FitBodyProfiles(view); });
}

void CrMDocObj::RebindMovedVerticesAll(bool chain) {
  EachBoneObjectOfDocument(this, [chain](CrMBoneObj* bones) { bones->RebindMovedVertices(chain); });
}

void CrMDocObj::RunBodyPipelineA(CrQView* /*view*/) {
  if (DocumentHasBoneObject(this)) CrSetNotice(kCrNoticeDeclined);
}

void CrMDocObj::RunBodyPipelineB(CrQView* /*view*/) {
  if (DocumentHasBoneObject(this)) CrSetNotice(kCrNoticeDeclined);
}

void CrMDocObj::SetRedBoneOnSelection() {
  EachSelectedBoneObject(this, [](CrMBoneObj* bones) { bones->SetRedBone(CrMBoneObj::BindMode::kSelection); });
}

void CrMDocObj::UnlockSelectedBonesAll() {
  EachSelectedBoneObject(this, [](CrMBoneObj* bones) { bones->UnlockSelectedBones(); });
}

bool CrMDocObj::HasBoundBoneObject(bool withSelectionOnly) {
  if (!withSelectionOnly) {
    const int32_t count = CollectBoneObjects(BoneFlagFilter::kFlagSet, nullptr);
    return !CrErrorSet() && count > 0;
  }
  CrMMeshArray meshes;
  CollectMeshesWithSelection(*this, this, &meshes);
  if (CrErrorSet()) return false;
  for (CrMMeshObj* mesh : meshes)
    if (mesh->IsBoneObject() && static_cast<CrMBoneObj*>(mesh)->GetFlag()) return true;
  return false;
}

void CrMDocObj::RebuildBoundBoneObjects() {
  CrMPtrArray<CrMBoneObj> targets;
  CrMObjectArray characters;
  CollectBoneObjects(BoneFlagFilter::kFlagSet, &characters);
  if (CrErrorSet()) return;
  for (CrMObject* character : characters)
    if (CrMBoneObj* bones = FindOwnerBoneObj(character); bones && !targets.AddOrFail(bones)) return;
  if (characters.Count() == 0) {
    CrMMeshArray meshes;
    CollectMeshesWithSelection(*this, this, &meshes);
    if (CrErrorSet()) return;
    for (CrMMeshObj* mesh : meshes)
      if (mesh->IsBoneObject() && !targets.AddOrFail(static_cast<CrMBoneObj*>(mesh))) return;
  }
  for (CrMBoneObj* bones : targets) {
    bones->BeginEdit();
    if (CrErrorSet()) break;
    bones->RebuildAfterMeshEdit();
    if (CrErrorSet()) break;
  }
  MarkShapeChanged();
}
