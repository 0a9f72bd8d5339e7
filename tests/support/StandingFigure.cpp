#include "tests/support/StandingFigure.h"

#include "engine/model/CrMVertex.h"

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
