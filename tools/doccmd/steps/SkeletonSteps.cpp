#include "tools/doccmd/StepTopics.h"

#include "engine/document/commands/BoneCommands.h"
#include "engine/document/commands/CharacterPoses.h"
#include "engine/document/commands/Characters.h"
#include "engine/document/commands/PinCommands.h"
#include "engine/document/commands/SkinCommands.h"
#include "tools/doccmd/StepSupport.h"

namespace doccmd {

namespace {

// Captures the poses of the named bone objects, which then stand at rest; answers how
// many records were made (they are not kept).
void CapturePosesStep(StepContext& step) {
  CrMPtrArray<CrMBoneObj> bones;
  for (size_t k = 0; k < step.At(0).paths.size(); ++k) {
    CrMObject* object = step.Object(0, k);
    if (!object) return;
    if (!object->IsBoneObject()) {
      step.Refuse(PathText(step.Document(), object) + " is not a bone object");
      return;
    }
    if (!bones.AddOrFail(static_cast<CrMBoneObj*>(object))) return;
  }
  CrMPtrArray<CrMPose> poses;
  CapturePoses(&poses, bones);
  const int32_t count = poses.Count();
  for (CrMPose* pose : poses) delete pose;
  if (!CrErrorSet()) step.Answer(std::to_string(count));
}

// The named bone objects into bones; false, with the usage error noted, when a path
// names something else.
bool NamedBoneObjects(StepContext& step, CrMPtrArray<CrMBoneObj>* bones) {
  for (size_t k = 0; k < step.At(0).paths.size(); ++k) {
    CrMObject* object = step.Object(0, k);
    if (!object) return false;
    if (!object->IsBoneObject()) {
      step.Refuse(PathText(step.Document(), object) + " is not a bone object");
      return false;
    }
    if (!bones->AddOrFail(static_cast<CrMBoneObj*>(object))) return false;
  }
  return true;
}

// Runs a document command that answers a number and says what it answered.
template <auto command>
void AnsweringStep(StepContext& step) {
  const int32_t result = std::invoke(command, step.Document());
  if (!CrErrorSet()) step.Answer(std::to_string(result));
}

// The same for a test that takes one flag.
template <auto test>
void YesNoFlagStep(StepContext& step) {
  const bool answer = std::invoke(test, step.Document(), step.At(0).integer != 0);
  if (!CrErrorSet()) step.Answer(answer ? "true" : "false");
}

}  // namespace

std::span<const Operation> SkeletonSteps() {
  static const Operation kSteps[] = {
      {"AddPinFromSelection", {}, Commit::kFirst, AnsweringStep<&AddPinFromSelection>},
      {"AllBoneObjectsAccept",
       {Paths("bones")},
       Commit::kNo,
       [](StepContext& s) {
         CrMPtrArray<CrMBoneObj> bones;
         if (!NamedBoneObjects(s, &bones)) return;
         const bool answer = AllBoneObjectsAccept(s.Document(), bones);
         if (!CrErrorSet()) s.Answer(answer ? "true" : "false");
       }},
      {"ApplyPinValue",
       {Int("value")},
       Commit::kFirst,
       [](StepContext& s) { ApplyPinValue(s.Document(), s.At(0).integer); }},
      {"BindBoneObjects", {}, Commit::kFirst, [](StepContext& s) { BindBoneObjects(s.Document()); }},
      {"CanSetRedBone", {}, Commit::kNo, YesNoStep<&CanSetRedBone>},
      {"CapturePoses", {Paths("bones")}, Commit::kFirst, CapturePosesStep},
      {"ClearPinLengthFactors", {}, Commit::kFirst, AnsweringStep<&ClearPinLengthFactors>},
      {"ConvertBoneObjectsToMeshes",
       {},
       Commit::kFirst,
       [](StepContext& s) { ConvertBoneObjectsToMeshes(s.Document()); }},
      // Each step of the smooth surface quadruples its faces: a few are all a document needs.
      {"CopyPose", {}, Commit::kNo, [](StepContext& s) { CopyPose(s.Document()); }},
      {"CountCharactersWithLengthFactors", {}, Commit::kNo, AnsweringStep<&CountCharactersWithLengthFactors>},
      {"HasBoneObject",
       {Int("mode")},
       Commit::kNo,
       [](StepContext& s) {
         const bool answer = HasBoneObject(s.Document(), static_cast<BoneFlagFilter>(s.At(0).integer));
         if (!CrErrorSet()) s.Answer(answer ? "true" : "false");
       }},
      {"HasBoundBoneObject", {Flag("selection")}, Commit::kNo, YesNoFlagStep<&HasBoundBoneObject>},
      {"MakeBoneObjectFromSelection",
       {Flag("orient")},
       Commit::kFirst,
       [](StepContext& s) {
         const JointOrientation orientation =
             s.At(0).integer != 0 ? JointOrientation::kFromRoots : JointOrientation::kAsDrawn;
         CrMGroupObj* group = MakeBoneObjectFromSelection(s.Document(), orientation);
         if (!CrErrorSet()) s.Answer(group ? PathText(s.Document(), group) : "null");
       }},
      {"PasteHeldPose", {}, Commit::kFirst, AnsweringStep<&PasteHeldPose>},
      {"PushOutMarkedSkin", {}, Commit::kFirst, [](StepContext& s) { PushOutMarkedSkin(s.Document()); }},
      // The vertices moved in the open step are the ones bound again: no commit before it.
      {"RebindMovedVerticesAll",
       {Flag("chain")},
       Commit::kNo,
       [](StepContext& s) { RebindMovedVerticesAll(s.Document(), s.At(0).integer != 0); }},
      {"RebuildBoundBoneObjects", {}, Commit::kFirst, [](StepContext& s) { RebuildBoundBoneObjects(s.Document()); }},
      {"RemoveSelectedPins", {}, Commit::kFirst, AnsweringStep<&RemoveSelectedPins>},
      {"RunBodyPipelineA", {}, Commit::kFirst, [](StepContext& s) { RunBodyPipelineA(s.Document(), nullptr); }},
      {"RunBodyPipelineB", {}, Commit::kFirst, [](StepContext& s) { RunBodyPipelineB(s.Document(), nullptr); }},
      // The edit pass takes up the body vertices moved in the open step: no commit before it.
      {"RunBoneEditOnBound", {}, Commit::kNo, [](StepContext& s) { RunBoneEditOnBound(s.Document()); }},
      {"RunBoneEditPass",
       {Paths("bones")},
       Commit::kNo,
       [](StepContext& s) {
         CrMPtrArray<CrMBoneObj> bones;
         if (NamedBoneObjects(s, &bones)) RunBoneEditPass(s.Document(), bones);
       }},
      {"RunPinStep", {}, Commit::kFirst, AnsweringStep<&RunPinStep>},
      {"ScanSelectedBoneObjects", {}, Commit::kFirst, [](StepContext& s) { ScanSelectedBoneObjects(s.Document()); }},
      {"SelectionTouchesBoneObject", {Flag("unbound")}, Commit::kNo, YesNoFlagStep<&SelectionTouchesBoneObject>},
      {"SetAnchorFromSelection", {}, Commit::kFirst, AnsweringStep<&SetAnchorFromSelection>},
      {"SetRedBoneOnSelection", {}, Commit::kFirst, [](StepContext& s) { SetRedBoneOnSelection(s.Document()); }},
      {"TraceEditFaces", {}, Commit::kFirst, [](StepContext& s) { TraceEditFacesAll(s.Document()); }},
      {"UnbindBoneObjects", {}, Commit::kFirst, [](StepContext& s) { UnbindBoneObjects(s.Document()); }},
      {"UnlockSelectedBonesAll", {}, Commit::kFirst, [](StepContext& s) { UnlockSelectedBonesAll(s.Document()); }},
      // The consistency check of every mesh, so that a run can assert from outside that its
      // edits left the document sound: a breach is the engine's internal error, which ends
      // the program with its own status.
  };
  return kSteps;
}

}  // namespace doccmd
