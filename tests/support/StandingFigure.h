#pragma once
// A standing skeleton of two arms and two legs, as the landmark fitting recognises it,
// seen from the front (y up, x across the body), in the bone object's frame:
//
//   head top (0, 1)           neck (0, 0.85)        chest (0, 0.75)
//   spine (0, 0.6)            pelvis (0, 0.5)
//   shoulder +x (0.15, 0.75)  elbow +x (0.3, 0.75)  wrist +x (0.45, 0.75)  hand tip +x (0.55, 0.75)
//   hip +x (0.1, 0.45)        knee +x (0.1, 0.25)   ankle +x (0.1, 0.05)   foot tip +x (0.15, 0)
//   and the -x side mirrored; every z 0.
//
// The middle joints carry the mirror-plane flag. The skeleton is 1 high (head top over
// the midpoint of the foot tips). Joints are made in role order, so the vertex list holds
// them the other way round. Bones run from the pelvis outward; no bone record is made.
#include <array>

#include "engine/bone/CrMBoneObj.h"
#include "engine/model/CrMGroupObj.h"
#include "tests/support/CharacterBuilder.h"

struct StandingFigure {
  CrMGroupObj* group = nullptr;
  CrMBoneObj* bones = nullptr;
  // Indexed by CrMBoneObj::NamedJoint.
  std::array<CrMVertex*, CrMBoneObj::kNamedJoints> joints{};
};

// Where each role's joint stands, indexed by CrMBoneObj::NamedJoint.
extern const std::array<CrVec3, CrMBoneObj::kNamedJoints> kStandingFigureJoints;

// Builds the figure in a new character group under parent.
StandingFigure AddStandingFigure(CrMGroupObj* parent);
