// Skin commands: bind and unbind, skin push-out, the marked part fitted to the body, and
// the body passes over every bone object of the document.
#include "engine/document/commands/SkinCommands.h"

#include "engine/document/commands/CommandSupport.h"

#include "engine/bone/BodyEditing.h"
#include "engine/bone/BodyProfiles.h"
#include "engine/bone/BoneBinding.h"
#include "engine/bone/BoneEditPass.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/MarkedPartFitting.h"
#include "engine/bone/SkeletonEditing.h"
#include "engine/bone/SkinPushOut.h"
#include "engine/document/commands/Characters.h"

namespace {

// Runs step on every bone object of the document, each after its edit step begins;
// stops at the first step that leaves the error state set.
template <class Step>
void EachBoneObjectOfDocument(CrMDocObj& doc, Step step) {
  CrMMeshArray meshes;
  doc.CollectMeshObjects(&doc, &meshes);
  if (CrErrorSet()) return;
  EachBoneObjectAmong(doc, meshes, step);
}

}  // namespace

void BindBoneObjects(CrMDocObj& doc) {
  // The selected characters, or the only one when none is selected, as unbinding takes them.
  CrMObjectArray characters;
  CollectBoneObjects(doc, BoneFlagFilter::kFlagClear, &characters);
  if (CrErrorSet()) return;
  for (CrMObject* character : characters) {
    CrMBoneObj* bones = FindOwnerBoneObj(character);
    if (!bones || bones->GetFlag()) continue;
    bones->BeginEdit();
    if (CrErrorSet()) return;
    CrMDrivenMeshes driven;
    CrGatherDrivenMeshes(bones->GetParent(), &driven);
    if (CrErrorSet()) return;
    int64_t vertices = 0;
    for (CrMMeshObj* mesh : driven.meshes)
      if (!mesh->IsBoneObject()) vertices += mesh->VertexList()->CountElements();
    // A skeleton just made, or one whose body changed since it was last bound, binds from
    // where everything stands now.
    const bool fits = bones->BoneRecords().Count() == bones->LineList()->CountElements() &&
                      bones->RestPositions().Count() == vertices && bones->Influences().Count() == vertices;
    if (!fits || !bones->HasBinding()) {
      CreateBinding(*bones);
      if (CrErrorSet()) return;
      TakeRestPose(*bones, CrMBoneObj::RestBlend::kFromLength);
      if (CrErrorSet()) return;
    }
    RunBoneEditPass(*bones);
    if (CrErrorSet()) return;
    bones->RunBoneUpdatePair();
    if (CrErrorSet()) return;
    bones->SetFlag(true);
  }
  if (characters.Count() > 0) doc.MarkShapeChanged();
}

void UnbindBoneObjects(CrMDocObj& doc) {
  CrMObjectArray characters;
  CollectBoneObjects(doc, BoneFlagFilter::kFlagSet, &characters);
  if (CrErrorSet()) return;
  for (CrMObject* character : characters) {
    CrMBoneObj* bones = FindOwnerBoneObj(character);
    if (!bones) continue;
    // A body edited since binding cannot be put back on rest positions it has not got.
    if (!BindingFitsBody(*bones)) {
      if (!CrErrorSet()) CrSetNotice(kCrNoticeDeclined);
      return;
    }
    bones->ReturnToRest();
    if (CrErrorSet()) return;
    bones->SetFlag(false);
  }
  if (characters.Count() > 0) doc.MarkShapeChanged();
}

void PushOutMarkedSkin(CrMDocObj& doc) {
  CrMMeshArray meshes;
  doc.CollectMeshObjects(&doc, &meshes);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : meshes) {
    if (!mesh->IsBoneObject()) continue;
    CrMBoneObj* bones = static_cast<CrMBoneObj*>(mesh);
    bones->BeginEdit();
    if (CrErrorSet()) return;
    PushOutMarkedSkin(*bones);
    if (CrErrorSet()) return;
  }
  doc.MarkShapeChanged();
}

void FitMarkedPartToBody(CrMDocObj& doc) {
  CrMMeshArray meshes;
  doc.CollectMeshObjects(&doc, &meshes);
  if (CrErrorSet()) return;
  bool fitted = false;
  for (CrMMeshObj* mesh : meshes) {
    if (!mesh->IsBoneObject()) continue;
    CrMBoneObj* bones = static_cast<CrMBoneObj*>(mesh);
    bones->BeginEdit();
    if (CrErrorSet()) return;
    FitMarkedPartToBody(*bones);
    if (CrFailed()) return;
    // A character without landmarks or marks declines alone; the others still fit.
    if (CrErrorSet()) {
      CrClearError();
      continue;
    }
    fitted = true;
  }
  if (!fitted) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  doc.MarkShapeChanged();
}

void FitBodyProfilesAll(CrMDocObj& doc, CrQView* view) {
  EachBoneObjectOfDocument(doc, [view](CrMBoneObj* bones) { FitBodyProfiles(*bones, view); });
}

void RebindMovedVerticesAll(CrMDocObj& doc, bool chain) {
  EachBoneObjectOfDocument(doc, [chain](CrMBoneObj* bones) { RebindMovedVertices(*bones, chain); });
}

void TraceEditFacesAll(CrMDocObj& doc) {
  EachBoneObjectOfDocument(doc, [](CrMBoneObj* bones) { TraceEditFaces(*bones); });
}

void RunBodyPipelineA(CrMDocObj& doc, CrQView* /*view*/) {
  EachBoneObjectOfDocument(doc, [](CrMBoneObj* bones) { RebindFromMarks(*bones, true, true); });
}

void RunBodyPipelineB(CrMDocObj& doc, CrQView* /*view*/) {
  EachBoneObjectOfDocument(doc, [](CrMBoneObj* bones) { RebindFromMarks(*bones, true, false); });
}
