/*
 * Assembles a small bound character through one CharacterBuilder that lives only inside
 * AddPoseCharacter, handing the caller plain pointers. Every transform is set before the vertices
 * of the mesh it affects, because rest points are given in the bone object's frame and converted
 * by InMeshFrame. Bone records and binding come last, once both meshes are filled.
 */
#include "tests/support/PoseCharacter.h"

#include <stdexcept>

const std::array<CrVec3, PoseCharacter::kJoints> PoseCharacter::kRest = {
    {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {1, 1, 0}, {2, 1, 0}, {0, -1, 0}}};

CrVec3 PoseCharacterRestVertex(int32_t mesh, int32_t bone) {
  const CrVec3& h = PoseCharacter::kRest[PoseCharacter::kBoneEnds[bone][0]];
  const CrVec3& t = PoseCharacter::kRest[PoseCharacter::kBoneEnds[bone][1]];
  const CrVec3 mid = {(h.x + t.x) / 2, (h.y + t.y) / 2, (h.z + t.z) / 2};
  // Bone 3 runs from (0, 1, 0) to (1, 1, 0), middle (0.5, 1, 0): mesh 0 gets (0.6, 1, 0.1), any
  // other value (0.4, 1, 0.2).
  return mesh == 0 ? CrVec3{mid.x + 0.1, mid.y, mid.z + 0.1} : CrVec3{mid.x - 0.1, mid.y, mid.z + 0.2};
}

PoseCharacter AddPoseCharacter(CrMGroupObj* parent) {
  PoseCharacter p;
  CharacterBuilder c(parent);
  p.group = c.group();
  p.bones = c.bones();
  const CrMatrix groupPlace = Then(RotationY(0.3), Translation3(1, 2, 3));
  p.group->SetTransform(&groupPlace);
  const CrMatrix bonePlace = Translation3(0.5, 0, -0.25);
  p.bones->SetTransform(&bonePlace);
  const uint32_t flags[PoseCharacter::kJoints] = {CrMBoneObj::kRootJoint, 0, 0, 0, CrMVertex::kSharp, 0, 0};
  // New vertices go to the front of the list: made last to first, they stand in order.
  for (int32_t j = PoseCharacter::kJoints - 1; j >= 0; --j) p.joints[j] = c.Joint(PoseCharacter::kRest[j], flags[j]);
  for (int32_t b = PoseCharacter::kBones - 1; b >= 0; --b)
    p.lines[b] = c.Bone(p.joints[PoseCharacter::kBoneEnds[b][0]], p.joints[PoseCharacter::kBoneEnds[b][1]]);

  p.body = c.Body();
  const CrMatrix bodyPlace = Translation3(0, 0.2, 0);
  p.body->SetTransform(&bodyPlace);
  p.subgroup = c.Subgroup();
  const CrMatrix subPlace = Then(RotationX(-0.2), Translation3(0.3, 0, 0));
  p.subgroup->SetTransform(&subPlace);
  p.second = c.Body(p.subgroup);
  const CrMatrix secondPlace = Then(RotationZ(0.4), Translation3(0, -0.1, 0.2));
  p.second->SetTransform(&secondPlace);
  for (int32_t m = 0; m < 2; ++m) {
    CrMMeshObj* mesh = m == 0 ? p.body : p.second;
    // Backwards again, so that vertex b in list order belongs to bone b.
    for (int32_t b = PoseCharacter::kBones - 1; b >= 0; --b)
      if (!mesh->NewVertexAt(c.InMeshFrame(mesh, PoseCharacterRestVertex(m, b)))) throw std::runtime_error("vertex");
  }
  c.MakeBoneRecords();
  // The index runs on through both meshes, so index 8 is vertex 2 of the later mesh and gets bone
  // 2. This needs exactly kBones vertices in each mesh.
  c.Bind([](int32_t i, const CrVec3&) { return CharacterBuilder::Influence({{i % PoseCharacter::kBones, 1.0, 0.5}}); });
  p.bones->SetFlag(true);
  return p;
}
