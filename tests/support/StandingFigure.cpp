#include "tests/support/StandingFigure.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "engine/base/EngineGlobals.h"
#include "engine/bone/FeatureSets.h"
#include "engine/model/CrMVertex.h"
#include "tests/support/StreamFiles.h"

using J = CrMBoneObj::NamedJoint;

const std::array<CrVec3, CrMBoneObj::kNamedJoints> kStandingFigureJoints = {{
    {0, 1.0, 0},       // head top
    {0, 0.85, 0},      // neck
    {0, 0.75, 0},      // chest
    {0, 0.6, 0},       // spine
    {0, 0.5, 0},       // pelvis
    {0.55, 0.75, 0},   // hand tip +x
    {0.45, 0.75, 0},   // wrist +x
    {0.3, 0.75, 0},    // elbow +x
    {0.15, 0.75, 0},   // shoulder +x
    {-0.55, 0.75, 0},  // hand tip -x
    {-0.45, 0.75, 0},  // wrist -x
    {-0.3, 0.75, 0},   // elbow -x
    {-0.15, 0.75, 0},  // shoulder -x
    {0.1, 0.45, 0},    // hip +x
    {0.1, 0.25, 0},    // knee +x
    {0.1, 0.05, 0},    // ankle +x
    {0.15, 0.0, 0},    // foot tip +x
    {-0.1, 0.45, 0},   // hip -x
    {-0.1, 0.25, 0},   // knee -x
    {-0.1, 0.05, 0},   // ankle -x
    {-0.15, 0.0, 0},   // foot tip -x
}};

StandingFigure AddStandingFigure(CrMGroupObj* parent) {
  CharacterBuilder c(parent);
  StandingFigure f;
  f.group = c.group();
  f.bones = c.bones();
  for (int32_t role = 0; role < CrMBoneObj::kNamedJoints; ++role) {
    const bool middle = role <= J::kPelvis;
    uint32_t flags = middle ? CrMVertex::kOnMirrorPlane : 0u;
    if (role == J::kPelvis) flags |= CrMBoneObj::kRootJoint;
    f.joints[role] = c.Joint(kStandingFigureJoints[role], flags);
  }
  auto chain = [&](std::initializer_list<int32_t> roles) {
    const int32_t* r = roles.begin();
    for (std::size_t i = 0; i + 1 < roles.size(); ++i) c.Bone(f.joints[r[i]], f.joints[r[i + 1]]);
  };
  chain({J::kPelvis, J::kSpine, J::kChest, J::kNeck, J::kHeadTop});
  chain({J::kChest, J::kShoulderPlusX, J::kElbowPlusX, J::kWristPlusX, J::kHandTipPlusX});
  chain({J::kChest, J::kShoulderMinusX, J::kElbowMinusX, J::kWristMinusX, J::kHandTipMinusX});
  chain({J::kPelvis, J::kHipPlusX, J::kKneePlusX, J::kAnklePlusX, J::kFootTipPlusX});
  chain({J::kPelvis, J::kHipMinusX, J::kKneeMinusX, J::kAnkleMinusX, J::kFootTipMinusX});
  return f;
}

std::string FeatureListText(const std::vector<Landmark>& landmarks) {
  std::string text;
  for (const Landmark& l : landmarks) text += std::to_string(l.id) + "\n0\n0\n";
  return text;
}

void PlaceLandmarks(CrMBoneObj* bones, const std::vector<Landmark>& landmarks, int32_t placed) {
  const std::string text = FeatureListText(landmarks);
  StreamFiles files;
  files.Store("landmarks.txt", std::vector<uint8_t>(text.begin(), text.end()));
  std::unique_ptr<CrQFile> file = files.Open("landmarks.txt");
  ResetFeatureSets(*bones);
  LoadFeatureSet(*bones, file.get());
  if (CrErrorSet()) throw std::runtime_error("landmark list not loaded");
  const std::size_t n = placed < 0 ? landmarks.size() : static_cast<std::size_t>(placed);
  for (std::size_t i = 0; i < n && i < landmarks.size(); ++i) {
    SetCurrentFeaturePoint(*bones, landmarks[i].at);
    StepFeaturePoint(*bones);
  }
}

// Landmarks for every step; the -x wrist and knee and the +x elbow fall back to their
// single landmarks, the -x ankle to its fallback with the -x direction. z values that a
// joint must not take are 5.
const std::vector<Landmark> kFigureLandmarks = {
    {1, {0.1, 2, 5}},      {9, {0.1, 1.6, 5}},   {10, {1.2, 1.5, 5}},  {12, {1.0, 1.4, 5}},  {13, {1.0, 1.6, 5}},
    {20, {0.4, 1.5, 5}},   {21, {0.4, 1.6, 5}},  {82, {0.7, 1.5, 5}},  {11, {-1.2, 1.5, 5}}, {14, {-1.0, 1.4, 5}},
    {81, {-1.0, 1.45, 5}}, {22, {-0.4, 1.5, 5}}, {23, {-0.4, 1.6, 5}}, {18, {-0.7, 1.4, 5}}, {19, {-0.7, 1.6, 5}},
    {35, {0.3, 0, 5}},     {31, {0.1, 0.1, 5}},  {32, {0.3, 0.3, 5}},  {24, {0.2, 0.9, 5}},  {26, {0, 1.0, 5}},
    {27, {0.15, 0.5, 5}},  {28, {0.25, 0.5, 5}}, {36, {-0.3, 0, 5}},   {87, {-0.2, 0.1, 5}}, {25, {-0.2, 0.9, 5}},
    {85, {-0.2, 0.5, 5}},
};

// Where each joint goes, worked by hand. The middle joints stand on the mirror plane.
// The +x ankle: Q = (0.2, 0.2), u along (1, 1); the line through Q across u meets the
// line through the foot (0.3, 0) along u at X = (0.35, 0.05); 0.4 Q + 0.6 X. The -x
// ankle: Q = (-0.2, 0.1), u = (-1, 0), X = (-0.2, 0). Chest: shoulders (±0.4, 1.53),
// 0.05 of their span below their midpoint; pelvis: hips (±0.12, 0.94), 0.6 of their span
// above theirs; the spine 0.4 of the way from the pelvis to the chest.
const std::array<CrVec3, CrMBoneObj::kNamedJoints> kPlacedJoints = {{
    {0, 1.9, 0},       // head top
    {0, 1.608, 0},     // neck
    {0, 1.49, 0},      // chest
    {0, 1.2464, 0},    // spine
    {0, 1.084, 0},     // pelvis
    {1.2, 1.5, 0},     // hand tip +x
    {1.0, 1.5, 0},     // wrist +x
    {0.7, 1.5, 0},     // elbow +x
    {0.4, 1.53, 0},    // shoulder +x
    {-1.2, 1.5, 0},    // hand tip -x
    {-1.0, 1.45, 0},   // wrist -x
    {-0.7, 1.5, 0},    // elbow -x
    {-0.4, 1.53, 0},   // shoulder -x
    {0.12, 0.94, 0},   // hip +x
    {0.2, 0.5, 0},     // knee +x
    {0.29, 0.11, 0},   // ankle +x
    {0.3, 0, 0},       // foot tip +x
    {-0.12, 0.94, 0},  // hip -x
    {-0.2, 0.5, 0},    // knee -x
    {-0.2, 0.04, 0},   // ankle -x
    {-0.3, 0, 0},      // foot tip -x
}};
