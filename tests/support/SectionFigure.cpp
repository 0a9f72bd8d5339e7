/*
 * Builds a skeleton, a torso mesh and an arm ring, then optionally binds them, and compares mesh
 * states bit by bit. Joints and transforms come first, then vertices converted from the bone
 * object's frame, then faces, groups and lines, and the binding last because it counts the
 * finished vertices. The builder moves out with the figure, which needs it later to convert
 * positions back.
 */
#include "tests/support/SectionFigure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMGroup.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMShader.h"
#include "tests/support/MeshBuilder.h"

namespace {

// The corners of a square ring in turn: (+, +), (-, +), (-, -), (+, -).
constexpr double kCornerA[4] = {1, -1, -1, 1};
constexpr double kCornerB[4] = {1, 1, -1, -1};

// Looks for a line before making one, so a side the red faces already gave rows 2 and 3 is not
// made twice. Callers check the result for null before using it.
CrMLine* LineBetween(CrMMeshObj* mesh, CrMVertex* a, CrMVertex* b) {
  if (CrMLine* line = a->FindLineTo(b)) return line;
  return MeshLine(mesh, a, b);
}

}  // namespace

SectionFigure BuildSectionFigure(CrMGroupObj* root, const SectionShape& shape) {
  SectionFigure f;
  // The builder lives on the heap, so the reference below stays good and ownership passes to the
  // caller when f is returned.
  f.c = std::make_unique<CharacterBuilder>(root);
  CharacterBuilder& c = *f.c;
  f.bones = c.bones();

  CrMVertex* pelvis = c.Joint({0, 1, 0}, CrMBoneObj::kRootJoint);
  CrMVertex* spine = c.Joint({0, 2.5, 0});
  CrMVertex* chest = c.Joint({0, 4, 0});
  CrMVertex* neck = c.Joint({0, 5, 0});
  CrMVertex* head = c.Joint({0, 6, 0});
  CrMLine* lowerSpine = c.Bone(pelvis, spine);
  CrMLine* upperSpine = c.Bone(spine, chest);
  c.Bone(chest, neck);
  c.Bone(neck, head);
  for (const double side : {1.0, -1.0}) {
    CrMVertex* shoulder = c.Joint({side, 4, 0});
    CrMVertex* elbow = c.Joint({2 * side, 4, 0});
    CrMVertex* wrist = c.Joint({3 * side, 4, 0});
    CrMVertex* hand = c.Joint({4 * side, 4, 0});
    c.Bone(chest, shoulder);
    CrMLine* upper = c.Bone(shoulder, elbow);
    if (side > 0) f.upperArm = upper;
    c.Bone(elbow, wrist);
    c.Bone(wrist, hand);
    CrMVertex* hip = c.Joint({0.5 * side, 0.5, 0});
    CrMVertex* knee = c.Joint({0.5 * side, -1, 0});
    CrMVertex* ankle = c.Joint({0.5 * side, -2.5, 0});
    CrMVertex* foot = c.Joint({0.5 * side, -3, 0.5});
    c.Bone(pelvis, hip);
    c.Bone(hip, knee);
    c.Bone(knee, ankle);
    c.Bone(ankle, foot);
  }

  f.body = c.Body();
  f.arm = c.Body();
  // The transforms must stand before the first call of at, which converts into the mesh's frame;
  // moving them later would shift the vertices away from the skeleton.
  if (shape.placed) {
    const CrMatrix groupPlace = Then(RotationY(0.4), Translation3(3, -1, 2));
    c.group()->SetTransform(&groupPlace);
    const CrMatrix bonesPlace = Then(RotationZ(0.7), Translation3(0.5, 1.5, -2));
    f.bones->SetTransform(&bonesPlace);
    const CrMatrix bodyPlace = Then(RotationX(-0.3), Translation3(-1, 0, 0.25));
    f.body->SetTransform(&bodyPlace);
    const CrMatrix armPlace = Then(RotationY(1.1), Translation3(0, 2, 0));
    f.arm->SetTransform(&armPlace);
  }
  auto at = [&](CrMMeshObj* mesh, const CrVec3& p) { return mesh->NewVertexAt(c.InMeshFrame(mesh, p)); };

  for (int32_t r = 0; r < 5; ++r) {
    const double w = kSectionRowWidth[r];
    // Row 3 has w = 2, so its corner k = 1 lands at (-2, 3, 2).
    for (int32_t k = 0; k < 4; ++k) f.rows[r][k] = at(f.body, {w * kCornerA[k], double(r), w * kCornerB[k]});
  }
  // The red quads between rows 2 and 3, diagonals flagged.
  CrMShader* red = f.body->NewShader();
  red->diffuseColour[0] = 1;
  red->diffuseColour[1] = 0;
  red->diffuseColour[2] = 0;
  for (int32_t k = 0; k < 4; ++k) {
    CrMVertex* b0 = f.rows[2][k];
    CrMVertex* b1 = f.rows[2][(k + 1) % 4];
    CrMVertex* t0 = f.rows[3][k];
    CrMVertex* t1 = f.rows[3][(k + 1) % 4];
    // Each quad is two triangles sharing the diagonal b0 to t1; for k = 3 the next corner wraps to
    // 0. EXPECT is used because ASSERT needs a function returning void, so the build runs on after
    // a failure and later steps test for null.
    EXPECT_NE(f.body->NewFaceFromVertices(b0, b1, t1, red), nullptr);
    EXPECT_NE(f.body->NewFaceFromVertices(b0, t1, t0, red), nullptr);
    if (CrMLine* diagonal = b0->FindLineTo(t1)) diagonal->flags |= CrMLine::kQuadDiagonal;
  }
  // Indexed by row: entries 0 and 4 stay null, which leaves the bottom and top rows without a
  // group.
  CrMGroup* groups[5] = {};
  // New groups go to the front of the list: made backwards, they stand in row order.
  f.chest = groups[3] = f.body->NewGroup();
  f.band = groups[2] = f.body->NewGroup();
  f.waist = groups[1] = f.body->NewGroup();
  for (int32_t r = 0; r < 5; ++r) {
    for (int32_t k = 0; k < 4; ++k) {
      CrMLine* side = LineBetween(f.body, f.rows[r][k], f.rows[r][(k + 1) % 4]);
      if (side && groups[r]) side->group = groups[r];
      if (groups[r]) f.rows[r][k]->group = groups[r];
      if (r < 4) LineBetween(f.body, f.rows[r][k], f.rows[r + 1][k]);
    }
  }

  f.armGroup = f.arm->NewGroup();
  // x = 1.5 is halfway from shoulder (1) to elbow (2), matching the parameter 0.5 used when
  // binding. Corner 0 is (1.5, 4.4, 0.4).
  for (int32_t k = 0; k < 4; ++k) f.armRing[k] = at(f.arm, {1.5, 4 + 0.4 * kCornerA[k], 0.4 * kCornerB[k]});
  for (int32_t k = 0; k < 4; ++k) {
    CrMLine* side = LineBetween(f.arm, f.armRing[k], f.armRing[(k + 1) % 4]);
    if (side) side->group = f.armGroup;
    f.armRing[k]->group = f.armGroup;
  }
  EXPECT_FALSE(CrErrorSet());

  if (shape.bound) {
    c.MakeBoneRecords();
    const int32_t lower = c.BoneIndex(lowerSpine);
    const int32_t upper = c.BoneIndex(upperSpine);
    const int32_t arm = c.BoneIndex(f.upperArm);
    // Five rows of four corners. The body's vertices are numbered before the arm's, so 20 to 23
    // are the arm ring; adding a row means changing this count.
    const int32_t bodyCount = 20;
    c.Bind([&](int32_t i, const CrVec3& rest) {
      if (i >= bodyCount) return CharacterBuilder::Influence({{arm, 1.0, 0.5}});
      // The parameter is the height along a spine bone 1.5 long, starting at y = 1 or 2.5. Row 0
      // would give -0.67 and is clamped to 0, row 2 gives 0.67, and row 3 on the upper bone gives
      // 0.33.
      if (rest.y < 2.5) return CharacterBuilder::Influence({{lower, 1.0, std::clamp((rest.y - 1) / 1.5, 0.0, 1.0)}});
      return CharacterBuilder::Influence({{upper, 1.0, std::clamp((rest.y - 2.5) / 1.5, 0.0, 1.0)}});
    });
    f.bones->NumberBodyVertices();
  }
  for (CrMMeshObj* mesh : {f.body, f.arm}) mesh->EndEdit(false);
  f.bones->EndEdit(false);
  return f;
}

// Walks the body and then the arm in list order, so two snapshots match only if that order is
// unchanged too.
SectionSnapshot TakeSectionSnapshot(const SectionFigure& f) {
  SectionSnapshot out;
  for (CrMMeshObj* mesh : {f.body, f.arm}) {
    for (CrMVertex* v : *mesh->VertexList()) {
      out.positions.push_back(v->position);
      out.flags.push_back(v->flags);
    }
  }
  return out;
}

bool SameSnapshot(const SectionSnapshot& a, const SectionSnapshot& b) {
  // Equal sizes are settled first, which keeps the index into b in range below.
  if (a.positions.size() != b.positions.size() || a.flags != b.flags) return false;
  for (std::size_t i = 0; i < a.positions.size(); ++i)
    if (std::memcmp(&a.positions[i], &b.positions[i], sizeof(CrVec3)) != 0) return false;
  return true;
}
