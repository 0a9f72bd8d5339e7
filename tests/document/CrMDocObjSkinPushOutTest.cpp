// The document's skin push-out command: every character's magenta skin under a red face
// is pushed out, as one step that undo takes back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/SkeletonEditing.h"
#include "engine/bone/SkinPushOut.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/SkinCommands.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMVertex.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/support/CharacterBuilder.h"
#include "tests/support/MeshBuilder.h"

namespace {

// One bone (0, 0, 0) -> (0, 2, 0); a cover face (-1, 0, 1), (1, 0, 1), (-1, 2, 1) on red
// lines; skin v (0, 1, 0.9) under it joined by a magenta line to w (0, 1, -0.5); everything
// bound to the bone's middle. The group stands at offset.
struct MarkedCharacter {
  CrMGroupObj* group = nullptr;
  CrMMeshObj* skin = nullptr;
  CrMVertex* v = nullptr;
  CrMVertex* w = nullptr;
  CrVec3 restOfV;
};

MarkedCharacter AddMarkedCharacter(CrMGroupObj* parent, const CrVec3& offset) {
  CharacterBuilder c(parent);
  MarkedCharacter m;
  m.group = c.group();
  // The offset goes into the group's transform alone. Joints and skin get the same coordinates in
  // every character, which is why the test can expect the same numbers of the one at x = 5.
  const CrMatrix place = Translation3(offset.x, offset.y, offset.z);
  m.group->SetTransform(&place);
  CrMLine* bone = c.Bone(c.Joint({0, 0, 0}, CrMBoneObj::kRootJoint), c.Joint({0, 2, 0}));
  CrMMeshObj* cover = c.Body();
  // The path from the bone's middle (0, 1, 0) through v meets the plane z = 1 at (0, 1, 1),
  // halfway along the side from (1, 0, 1) to (-1, 2, 1). The expected push therefore relies on a
  // hit on the very edge counting as under the face.
  CrMVertex* corners[3] = {cover->NewVertexAt({-1, 0, 1}), cover->NewVertexAt({1, 0, 1}),
                           cover->NewVertexAt({-1, 2, 1})};
  CrMFace* face = cover->NewFaceFromVertices(corners[0], corners[1], corners[2], cover->ShaderList()->First());
  EXPECT_NE(face, nullptr);
  CrMLine* sides[3];
  face->GetLines(sides);
  for (CrMLine* side : sides) SetLineColour(side, 1, 0, 0);
  m.skin = c.Body();
  m.v = m.skin->NewVertexAt({0, 1, 0.9});
  m.w = m.skin->NewVertexAt({0, 1, -0.5});
  SetLineColour(MeshLine(m.skin, m.v, m.w), 1, 0, 1);
  // The records come before BoneIndex, whose result the binding below captures, and both bodies
  // have all their vertices by now, so that the binding covers v and w.
  c.MakeBoneRecords();
  const int32_t index = c.BoneIndex(bone);
  c.Bind([&](int32_t, const CrVec3&) { return CharacterBuilder::Influence({{index, 1.0, 0.5}}); });
  c.bones()->SetFlag(true);
  m.restOfV = m.v->position;
  return m;
}

// Compares bytes, so there is no tolerance, and 0.0 differs from -0.0.
bool SameBits(const CrVec3& a, const CrVec3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

using CrMDocObjSkinPushOutTest = DocTest;

TEST_F(CrMDocObjSkinPushOutTest, EveryCharacterIsPushedOutAndUndoTakesItBack) {
  auto doc = std::make_unique<CrMDocObj>();
  const MarkedCharacter characters[2] = {AddMarkedCharacter(doc.get(), {0, 0, 0}),
                                         AddMarkedCharacter(doc.get(), {5, 0, 0})};
  doc->InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  ASSERT_FALSE(CrErrorSet());

  PushOutMarkedSkin(*doc);
  ASSERT_FALSE(CrErrorSet());
  for (const MarkedCharacter& m : characters) {
    // (0, 1, 1) on the face, then the margin of 0.6 further along the path from the bone.
    EXPECT_NEAR(m.v->position.x, 0, 1e-12);
    EXPECT_NEAR(m.v->position.y, 1, 1e-12);
    EXPECT_NEAR(m.v->position.z, 1.6, 1e-12);
    // w ends the same magenta line, but it lies at z = -0.5, on the far side of the bone from the
    // cover, so it must not move at all.
    EXPECT_TRUE(SameBits(m.w->position, CrVec3{0, 1, -0.5}));
  }

  // The step undone must hold the push-out alone, since m.v is still read afterwards.
  doc->UndoLastStep();
  ASSERT_FALSE(CrErrorSet());
  for (const MarkedCharacter& m : characters) EXPECT_TRUE(SameBits(m.v->position, m.restOfV));
}

TEST_F(CrMDocObjSkinPushOutTest, RunningOutOfMemoryStopsTheCommandWithTheFailure) {
  auto doc = std::make_unique<CrMDocObj>();
  const MarkedCharacter m = AddMarkedCharacter(doc.get(), {0, 0, 0});
  doc->InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  ASSERT_FALSE(CrErrorSet());
  {
    // Every allocation is refused inside this block only; the document is built before it and the
    // checks run after it.
    CrScopedAllocFailure failing([](std::size_t) { return true; });
    PushOutMarkedSkin(*doc);
  }
  EXPECT_TRUE(CrFailed());
  EXPECT_EQ(gEngineError.errorKind, kCrErrNoMemory);
  // A failed command must not leave v partly pushed.
  EXPECT_TRUE(SameBits(m.v->position, m.restOfV));
}

}  // namespace
