// Pin commands: length factors and pin operations on the bound characters, and the pin
// edits from the element selection of a bone object.
#include "engine/document/commands/PinCommands.h"

#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/Posing.h"
#include "engine/document/commands/Characters.h"
#include "engine/document/commands/DocumentSelection.h"

namespace {

// The first bone object among the meshes that hold an element selection; null when none.
CrMBoneObj* BoneObjectWithSelection(CrMDocObj& doc) {
  CrMMeshArray meshes;
  CollectMeshesWithSelection(doc, &doc, &meshes);
  if (CrFailed()) return nullptr;
  for (CrMMeshObj* mesh : meshes)
    if (mesh->IsBoneObject()) return static_cast<CrMBoneObj*>(mesh);
  return nullptr;
}

// A pin command that answers 0 on success and 1 otherwise, on the bone object holding
// the selection; after a success the pin offsets are measured from the joints again.
int32_t RunPinCommand(CrMDocObj& doc, int32_t (*command)(CrMBoneObj&)) {
  CrMBoneObj* bones = BoneObjectWithSelection(doc);
  if (!bones) return 1;
  int32_t result = command(*bones);
  if (!CrErrorSet()) PrepareFillPose(*bones);
  if (CrErrorSet()) result = 1;
  return result;
}

}  // namespace

int32_t ClearPinLengthFactors(CrMDocObj& doc) {
  CrMObjectArray characters;
  CollectBoneObjects(doc, BoneFlagFilter::kFlagSet, &characters);
  if (CrErrorSet()) return 1;
  for (CrMObject* character : characters) {
    CrMBoneObj* bones = FindOwnerBoneObj(character);
    if (!bones) return 1;
    bones->PinList().ClearLengthFactors();
    PrepareFillPose(*bones);
    if (CrErrorSet()) return 1;
  }
  return 0;
}

int32_t CountCharactersWithLengthFactors(CrMDocObj& doc) {
  CrMObjectArray characters;
  CollectBoneObjects(doc, BoneFlagFilter::kFlagSet, &characters);
  if (CrErrorSet()) return 0;
  int32_t count = 0;
  for (CrMObject* character : characters) {
    CrMBoneObj* bones = FindOwnerBoneObj(character);
    if (bones && HasLengthFactors(*bones)) ++count;
  }
  return count;
}

void ApplyPinValue(CrMDocObj& doc, int32_t value) {
  CrMObjectArray characters;
  CollectBoneObjects(doc, BoneFlagFilter::kFlagSet, &characters);
  if (CrErrorSet()) return;
  // A value the pin cannot take is refused before any character changes.
  if (value != 0 && value != 1) {
    if (characters.Count() > 0) CrSetNotice(kCrNoticeDeclined);
    return;
  }
  for (CrMObject* character : characters) {
    if (CrMBoneObj* bones = FindOwnerBoneObj(character)) ApplyPinValue(*bones, value);
    if (CrErrorSet()) return;
  }
}

int32_t RunPinStep(CrMDocObj& doc) {
  CrMObjectArray characters;
  CollectBoneObjects(doc, BoneFlagFilter::kFlagSet, &characters);
  if (CrErrorSet()) return 1;
  for (CrMObject* character : characters) {
    CrMBoneObj* bones = FindOwnerBoneObj(character);
    if (!bones) return 1;
    RunPinStep(*bones);
    if (CrErrorSet()) return 1;
  }
  return 0;
}

int32_t RemoveSelectedPins(CrMDocObj& doc) {
  CrMBoneObj* bones = BoneObjectWithSelection(doc);
  return bones ? RemoveSelectedPins(*bones) : 0;
}

int32_t SetAnchorFromSelection(CrMDocObj& doc) { return RunPinCommand(doc, &SetAnchorFromSelection); }

int32_t AddPinFromSelection(CrMDocObj& doc) { return RunPinCommand(doc, &AddPinFromSelection); }
