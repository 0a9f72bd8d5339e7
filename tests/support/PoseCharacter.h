#pragma once
// A character for the pose tests, with what posing must handle: a chain, a branching
// joint, smooth and sharp joints of two bones, two driven meshes (one in a subgroup) and
// transforms on the group, the bone object, both meshes and the subgroup.
//
// Skeleton (bone object's frame; bone i is line i):
//   J0 (0, 0, 0) root, smooth, two bones   B0 J0 -> J1   B5 J0 -> J6
//   J1 (0, 1, 0) branch, three bones       B1 J1 -> J2   B3 J1 -> J4
//   J2 (0, 2, 0) smooth, two bones         B2 J2 -> J3
//   J3 (0, 3, 0) end
//   J4 (1, 1, 0) sharp, two bones          B4 J4 -> J5
//   J5 (2, 1, 0) end
//   J6 (0, -1, 0) end
// Each mesh holds one vertex per bone, bone i's at its rest middle moved by (0.1, 0, 0.1)
// (the second mesh's by (-0.1, 0, 0.2)), bound to that bone alone at parameter 0.5, so
// that it follows the bone's deform matrix: p' = head' + A (p - rest head) for a bone
// turned by A whose length is kept.
#include <array>
#include <cstdint>

#include "tests/support/CharacterBuilder.h"

struct PoseCharacter {
  static constexpr int32_t kJoints = 7;
  static constexpr int32_t kBones = 6;
  static constexpr std::array<std::array<int32_t, 2>, kBones> kBoneEnds = {
      {{0, 1}, {1, 2}, {2, 3}, {1, 4}, {4, 5}, {0, 6}}};
  static const std::array<CrVec3, kJoints> kRest;

  CrMGroupObj* group = nullptr;
  CrMBoneObj* bones = nullptr;
  std::array<CrMVertex*, kJoints> joints{};
  std::array<CrMLine*, kBones> lines{};
  CrMMeshObj* body = nullptr;
  CrMMeshObj* second = nullptr;
  CrMGroupObj* subgroup = nullptr;
};

// Builds the character under parent, bound, bound flag set.
PoseCharacter AddPoseCharacter(CrMGroupObj* parent);
// The rest point in the bone object's frame of driven vertex i of mesh m (0 body,
// 1 second), i the bone.
CrVec3 PoseCharacterRestVertex(int32_t mesh, int32_t bone);
