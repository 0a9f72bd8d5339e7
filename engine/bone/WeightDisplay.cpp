// The bone weight display's data: the weights of the selected bones in the driven
// vertices' planarV, which the drawing (engine/draw/BoneWeightDrawing.cpp) writes on every
// draw, and the binding the display shows refreshed after the skeleton was edited.
#include "engine/bone/WeightDisplay.h"
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneObj.h"

namespace {

constexpr int32_t kWeightDisplayStyle = 2;

bool WeightDisplayOn() { return gEngine.settings && gEngine.settings->displayStyle == kWeightDisplayStyle; }

}  // namespace

void ComputeSelectedBoneWeights(CrMBoneObj& skeleton) {
  if (skeleton.BoneRecords().IsEmpty() || skeleton.Influences().IsEmpty()) return;
  CrMDrivenMeshes driven;
  skeleton.GatherDriven(&driven);
  if (CrErrorSet()) return;
  int32_t k = 0;
  for (CrMMeshObj* mesh : driven.meshes) {
    if (mesh->IsBoneObject()) continue;
    for (CrMVertex* v : *mesh->VertexList()) {
      if (k >= skeleton.Influences().Count()) return;
      const CrMBoneInfluence& influence = skeleton.Influences()[k++];
      double weight = 0.0;
      for (int32_t i = 0; i < influence.count && i < CrMBoneInfluence::kMaxItems; ++i) {
        const int32_t b = influence.bone[i];
        if (b < 0 || b >= skeleton.BoneRecords().Count()) continue;
        const CrMLine* line = skeleton.BoneRecords()[b].line;
        if (line && (line->flags & CrMLine::kSelected)) weight += influence.weight[i];
      }
      v->EditWork().planarV = weight;
    }
  }
}

void RefreshBonesForDisplay(CrMBoneObj& skeleton) {
  if (!WeightDisplayOn() || skeleton.GetFlag()) return;
  if (skeleton.BoneRecords().IsEmpty() || skeleton.RestPositions().IsEmpty() || !skeleton.RelinkBoneLines()) return;
  skeleton.BeginEdit();
  if (CrErrorSet()) return;
  for (CrMBoneRecord& record : skeleton.BoneRecords()) {
    record.restHead = record.line->endA->position;
    record.restTail = record.line->endB->position;
  }
  skeleton.RunBoneUpdatePair();
}
