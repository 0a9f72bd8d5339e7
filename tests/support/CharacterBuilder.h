#pragma once
// Characters built in code for the bone, pose and skinning tests. A character is a group
// holding a bone object (the skeleton: joints are its vertices, bones its lines) and the
// meshes it drives, directly or in subgroups. The builder adds the group to a parent (the
// document, or any group), which owns everything made; the builder only keeps pointers.
//
// Typical use:
//   CharacterBuilder c(&doc);
//   CrMVertex* hip = c.Joint({0, 0, 0}, CrMBoneObj::kRootJoint);
//   CrMVertex* knee = c.Joint({0, 1, 0});
//   CrMLine* thigh = c.Bone(hip, knee);
//   CrMMeshObj* body = c.Body();                 // then give it vertices and faces
//   c.MakeBoneRecords();                         // rest heads and tails := the joints now
//   c.Bind([&](int32_t i, const CrVec3& rest) {  // every driven vertex, binding order
//     return CharacterBuilder::Influence({{c.BoneIndex(thigh), 1.0, 0.5}});
//   });
// Binding order: the driven meshes depth-first in child order below the group, each along
// its vertex list; rest positions in the bone object's frame.
#include <cstdint>
#include <functional>
#include <initializer_list>

#include "engine/base/CrMUtils.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMMeshObj.h"

class CharacterBuilder {
 public:
  struct Item {
    int32_t bone;
    double weight;
    double param;
  };

  // A new group under parent holding a new, empty bone object.
  explicit CharacterBuilder(CrMGroupObj* parent);

  CrMGroupObj* group() const { return group_; }
  CrMBoneObj* bones() const { return bones_; }

  // A joint of the skeleton at p (the bone object's frame) with the given vertex flags.
  CrMVertex* Joint(const CrVec3& p, uint32_t flags = 0);
  // A bone from head to tail: a line without faces.
  CrMLine* Bone(CrMVertex* head, CrMVertex* tail);
  // A new driven mesh in into (the character group when null), with one material.
  CrMMeshObj* Body(CrMGroupObj* into = nullptr);
  // A new subgroup of the character group.
  CrMGroupObj* Subgroup();

  // One bone record per line of the skeleton, in line-list order: rest head and tail the
  // joints' positions now, the given joint blend distance, identity pose and deform
  // matrices, nothing locked.
  void MakeBoneRecords(double blendDistance = 0.0);
  // The index of line's bone record (MakeBoneRecords first); -1 when none.
  int32_t BoneIndex(const CrMLine* line) const;
  // Gives every driven vertex its rest position (its place now, carried into the bone
  // object's frame) and the influence influenceOf answers for it, in binding order.
  void Bind(const std::function<CrMBoneInfluence(int32_t index, const CrVec3& rest)>& influenceOf);

  // An influence of the given items (at most four).
  static CrMBoneInfluence Influence(std::initializer_list<Item> items, bool fixed = false);
  // A vertex's position carried from its mesh into the bone object's frame.
  CrVec3 InBoneFrame(CrMMeshObj* mesh, const CrVec3& p) const;
  // A point of the bone object's frame carried into mesh's frame.
  CrVec3 InMeshFrame(CrMMeshObj* mesh, const CrVec3& p) const;

 private:
  CrMGroupObj* group_ = nullptr;
  CrMBoneObj* bones_ = nullptr;
};

// Transforms for the characters' objects.
CrMatrix RotationX(double angle);
CrMatrix RotationY(double angle);
CrMatrix RotationZ(double angle);
CrMatrix Translation3(double x, double y, double z);
// a applied first, then b.
CrMatrix Then(const CrMatrix& a, const CrMatrix& b);

// A small but complete character under parent: the group moved and turned; a bone object
// (moved) with a chain of two bones, root -> knee (sharp) -> foot along y; a body mesh of
// two triangles over a square (moved) in the group; a subgroup (turned and moved) holding
// a second driven mesh, a tetrahedron (moved). Bound: every driven vertex has a rest
// position and an influence of its own kind (one bone, two bones, none, four items, some
// fixed); the lower bone is locked and twisted; the pin list holds a pin and two length
// factors; bones on, bound flag set.
struct SampleCharacter {
  CrMGroupObj* group = nullptr;
  CrMBoneObj* bones = nullptr;
  CrMVertex* root = nullptr;
  CrMVertex* knee = nullptr;
  CrMVertex* foot = nullptr;
  CrMLine* upper = nullptr;
  CrMLine* lower = nullptr;
  CrMMeshObj* body = nullptr;
  CrMGroupObj* subgroup = nullptr;
  CrMMeshObj* second = nullptr;
};
SampleCharacter AddSampleCharacter(CrMGroupObj* parent);

// A chain of three bones along y, joints at y = 0, 1, 2, 3 (the first a root), in the bone
// object's frame, and a body round it: a closed cylinder of rings of the given radius, one
// ring every spacing from y = 0 to y = 3, `around` vertices a ring starting on +x and
// turning toward +z, neighbouring rings joined by two triangles a quad. Its vertices stand
// ring by ring, so vertex k * around + i is vertex i of ring k (the binding order). Nothing
// is bound and no bone record made.
struct ChainCylinder {
  CrMGroupObj* group = nullptr;
  CrMBoneObj* bones = nullptr;
  CrMVertex* joints[4] = {};
  CrMLine* chain[3] = {};
  CrMMeshObj* body = nullptr;
  int32_t rings = 0;
  int32_t around = 0;
  double spacing = 0.0;
  double radius = 0.0;
};
ChainCylinder AddChainCylinder(CrMGroupObj* parent, double spacing = 0.1, int32_t around = 8, double radius = 0.3);

// A loose line a-b of mesh (a bone, in a bone object); null when it cannot be made.
CrMLine* AddLooseLine(CrMMeshObj* mesh, CrMVertex* a, CrMVertex* b);
// The same in the given colour (each 0 or 1), as the body editing tools read a line's
// colour class.
CrMLine* AddColouredLine(CrMMeshObj* mesh, CrMVertex* a, CrMVertex* b, const CrVec3& colour);
