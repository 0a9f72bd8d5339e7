#include "tools/doccmd/StepTopics.h"


#include "engine/bone/SectionFitting.h"
#include "engine/bone/SkeletonFitting.h"
#include "engine/document/commands/SkinCommands.h"
#include "tools/doccmd/StepSupport.h"

namespace doccmd {

namespace {

// Runs one section fit of the bone object with its landmarks; the document's shape has
// changed unless the fit failed.
template <void (*fit)(CrMBoneObj&)>
void SectionFitStep(StepContext& step) {
  CrMBoneObj* bones = BonesWithLandmarks(step);
  if (!bones) return;
  bones->BeginEdit();
  if (CrErrorSet()) return;
  fit(*bones);
  if (!CrFailed()) step.Document().MarkShapeChanged();
}

std::vector<ArgForm> LandmarkForms() { return {Path("bones"), Name("features"), Points("points")}; }

// Appends the feature list file to the bone object's active set; answers its entries.
void LoadFeatureSetStep(StepContext& step) {
  CrMBoneObj* bones = StepBones(step);
  if (!bones) return;
  if (!ReadNamedFile(step, step.At(1).name, [bones](CrQFile& file) { LoadFeatureSet(*bones, &file); })) return;
  if (!CrErrorSet()) step.Answer(std::to_string(ActiveFeatureSet(*bones).count));
}

// Places the points one after another on the entries still to be placed, as a user
// places them; more points than entries remain is a usage error and places none. Placing
// runs from ResetFeatureSets until the last entry is placed.
void PlaceFeaturePointsStep(StepContext& step) {
  CrMBoneObj* bones = StepBones(step);
  if (!bones) return;
  const CrMBoneObj::FeatureSet& set = ActiveFeatureSet(*bones);
  const std::vector<CrVec3>& points = step.At(1).points;
  const int32_t remaining = set.stepping && set.current >= 0 ? set.count - set.current : 0;
  if (static_cast<int64_t>(points.size()) > remaining) {
    step.Refuse(std::to_string(points.size()) + " points for " + std::to_string(remaining) +
                " landmarks still to place (ResetFeatureSets starts placing a list anew)");
    return;
  }
  for (const CrVec3& p : points) {
    SetCurrentFeaturePoint(*bones, p);
    StepFeaturePoint(*bones);
  }
}

// Selects the landmark nearest the point; answers its position and feature id.
void PickFeaturePointStep(StepContext& step) {
  CrMBoneObj* bones = StepBones(step);
  if (!bones) return;
  PickFeaturePoint(*bones, step.At(1).point);
  const int32_t position = GetCurrentFeaturePosition(*bones);
  step.Answer(std::to_string(position) + " " + std::to_string(GetFeatureId(*bones, position)));
}

// Places the landmark at the current position again.
void SetCurrentFeaturePointStep(StepContext& step) {
  CrMBoneObj* bones = StepBones(step);
  if (!bones) return;
  const CrMBoneObj::FeatureSet& set = ActiveFeatureSet(*bones);
  if (set.current < 0 || set.current >= set.count) {
    step.Refuse("no landmark stands at the current position " + std::to_string(set.current));
    return;
  }
  SetCurrentFeaturePoint(*bones, step.At(1).point);
}

// Answers each role's joint: its name, its index in the vertex list and its position.
void FindNamedJointsStep(StepContext& step) {
  static constexpr const char* kRoles[CrMBoneObj::kNamedJoints] = {
      "head-top", "neck",       "chest",      "spine",   "pelvis",  "hand-tip+x", "wrist+x",
      "elbow+x",  "shoulder+x", "hand-tip-x", "wrist-x", "elbow-x", "shoulder-x", "hip+x",
      "knee+x",   "ankle+x",    "foot-tip+x", "hip-x",   "knee-x",  "ankle-x",    "foot-tip-x"};
  CrMBoneObj* bones = StepBones(step);
  if (!bones) return;
  FindNamedJoints(*bones);
  if (CrErrorSet()) return;
  for (int32_t role = 0; role < CrMBoneObj::kNamedJoints; ++role) {
    const CrMVertex* joint = bones->GetNamedJoint(role);
    int32_t index = 0;
    for (const CrMVertex* v : *bones->VertexList()) {
      if (v == joint) break;
      ++index;
    }
    step.Answer(std::string(kRoles[role]) + " " + std::to_string(index) + " " + PointText(joint->position));
  }
}

// Puts the named joints on the landmarks inside the skeleton's edit step, each joint
// backed up first, so that undo takes the placement back. The body follows when the
// bone object's passes next run.
void PlaceJointsOnFeaturesStep(StepContext& step) {
  CrMBoneObj* bones = StepBones(step);
  if (!bones) return;
  bones->BeginEdit();
  for (int32_t role = 0; role < CrMBoneObj::kNamedJoints && !CrFailed(); ++role)
    if (CrMVertex* joint = bones->GetNamedJoint(role)) joint->Backup();
  if (CrFailed()) return;
  PlaceJointsOnFeatures(*bones);
}

}  // namespace

std::span<const Operation> FittingSteps() {
  static const Operation kSteps[] = {
      {"FindNamedJoints", {Path("bones")}, Commit::kNo, FindNamedJointsStep},
      {"FitEndSections", LandmarkForms(), Commit::kFirst, SectionFitStep<&FitEndSections>},
      {"FitLimbSections", LandmarkForms(), Commit::kFirst, SectionFitStep<&FitLimbSections>},
      {"FitMarkedPartToBody", {}, Commit::kFirst, [](StepContext& s) { FitMarkedPartToBody(s.Document()); }},
      {"FitModelToFeatures",
       {Path("bones")},
       Commit::kFirst,
       [](StepContext& s) {
         if (CrMBoneObj* bones = StepBones(s)) FitModelToFeatures(*bones, &s.Document());
       }},
      {"FitSection100", LandmarkForms(), Commit::kFirst, SectionFitStep<&FitSection100>},
      {"LoadFeatureSet", {Path("bones"), Name("file")}, Commit::kNo, LoadFeatureSetStep},
      {"PickFeaturePoint", {Path("bones"), Point("point")}, Commit::kNo, PickFeaturePointStep},
      {"PlaceFeaturePoints", {Path("bones"), Points("points")}, Commit::kNo, PlaceFeaturePointsStep},
      {"PlaceJointsOnFeatures", {Path("bones")}, Commit::kFirst, PlaceJointsOnFeaturesStep},
      {"ResetFeatureSets",
       {Path("bones")},
       Commit::kNo,
       [](StepContext& s) {
         if (CrMBoneObj* bones = StepBones(s)) ResetFeatureSets(*bones);
       }},
      {"SetCurrentFeaturePoint", {Path("bones"), Point("point")}, Commit::kNo, SetCurrentFeaturePointStep},
      {"StoreEndSectionShapes",
       LandmarkForms(),
       Commit::kNo,
       [](StepContext& s) {
         if (CrMBoneObj* bones = BonesWithLandmarks(s)) StoreEndSectionShapes(*bones);
       }},
  };
  return kSteps;
}

}  // namespace doccmd
