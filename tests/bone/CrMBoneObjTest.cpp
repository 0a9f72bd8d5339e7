// The bone object's data: what a new one holds, copying and cloning, the edit step's
// saved copies and their exchange on undo and redo, the small operations on bones and
// joints, the factory's kind 6, and the bone update pair.
#include <gtest/gtest.h>

#include <memory>

#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/SkeletonEditing.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/CharacterBuilder.h"

namespace {

// Checks a bone object's stored data by building small skeletons, calling one operation and
// comparing what is left behind. Most tests hang their objects under a root group made anew for
// each test, through the sample character or the character builder, and then read and write the
// bone object's records, influences and rest positions directly. Values that are only copied or
// exchanged are compared with tolerance 0, since no arithmetic should have touched them. The
// engine's global error state is checked after the larger operations, because a failure is
// reported there and not by a return value.
class CrMBoneObjTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    root_ = std::make_unique<CrMGroupObj>();
  }
  // The group is destroyed before the base class tears down, the reverse of the order in SetUp, so
  // its destructor runs while the base's set-up still stands.
  void TearDown() override {
    root_.reset();
    ModelTest::TearDown();
  }
  // Held by pointer and not by value, so that its life lies inside the base's SetUp and TearDown
  // and not in the fixture's constructor and destructor.
  std::unique_ptr<CrMGroupObj> root_;
};

TEST_F(CrMBoneObjTest, NewBoneObjectIsAnUnboundMesh) {
  CrMBoneObj bones;
  EXPECT_TRUE(bones.IsBoneObject());
  // The kind alone cannot tell a bone object from a plain mesh, since both answer as a mesh;
  // IsBoneObject makes the difference.
  EXPECT_EQ(bones.GetKind(), kCrObjMesh);
  EXPECT_EQ(bones.GetBonesOn(), 1);
  EXPECT_FALSE(bones.GetFlag());
  EXPECT_EQ(bones.GetScale(), 1.0);
  EXPECT_EQ(bones.BoneRecords().Count(), 0);
  EXPECT_EQ(bones.CountInfluences(), 0);
  EXPECT_FALSE(bones.HasBinding());
  EXPECT_EQ(bones.PinList().Count(), 0);
  EXPECT_EQ(bones.CountDrivenMeshes(), 0);
  CrMMeshObj mesh;
  EXPECT_FALSE(mesh.IsBoneObject());
}

TEST_F(CrMBoneObjTest, FactoryMakesBoneObjectsForStoredKindSix) {
  // Registered before the factory is asked, so the test does not depend on another test having
  // done it.
  CrMBoneObj::RegisterKind();
  std::unique_ptr<CrMObject> made(CrCreateObjectOfKind(kCrObjBoneStored));
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->IsBoneObject());
  EXPECT_EQ(made->GetKind(), kCrObjMesh);
}

TEST_F(CrMBoneObjTest, CloneCopiesTheSkeletonBindingAndPins) {
  SampleCharacter s = AddSampleCharacter(root_.get());
  std::unique_ptr<CrMObject> made(s.bones->Clone());
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_TRUE(made->IsBoneObject());
  // The cast is unchecked and relies on the IsBoneObject assertion just before it.
  auto* copy = static_cast<CrMBoneObj*>(made.get());
  EXPECT_EQ(copy->GetEditState(), 0);
  EXPECT_TRUE(copy->GetFlag());
  EXPECT_EQ(copy->GetBonesOn(), s.bones->GetBonesOn());
  ASSERT_EQ(copy->BoneRecords().Count(), 2);
  // Each record names the copy's own line of the same place.
  int32_t i = 0;
  // List and records are walked in step, which also holds the rule that record i belongs to the
  // i-th line of the line list.
  for (CrMElement* e = copy->LineList()->First(); e; e = e->next, ++i) {
    EXPECT_EQ(copy->BoneRecords()[i].line, static_cast<CrMLine*>(e));
    EXPECT_NE(copy->BoneRecords()[i].line, s.bones->BoneRecords()[i].line);
    EXPECT_EQ(copy->BoneRecords()[i].locked, s.bones->BoneRecords()[i].locked);
    ExpectVecNear(copy->BoneRecords()[i].restTail, s.bones->BoneRecords()[i].restTail, 0);
  }
  ASSERT_EQ(copy->Influences().Count(), s.bones->Influences().Count());
  ASSERT_EQ(copy->RestPositions().Count(), s.bones->RestPositions().Count());
  ASSERT_EQ(copy->SavedRestPositions().Count(), s.bones->RestPositions().Count());
  for (int32_t k = 0; k < copy->Influences().Count(); ++k) {
    EXPECT_EQ(copy->Influences()[k].count, s.bones->Influences()[k].count);
    ExpectVecNear(copy->RestPositions()[k], s.bones->RestPositions()[k], 0);
    // The clone's saved copy is compared with the source's current positions, not with the
    // source's saved ones: a clone starts with both sides equal.
    ExpectVecNear(copy->SavedRestPositions()[k], s.bones->RestPositions()[k], 0);
  }
  EXPECT_EQ(copy->PinList().Count(), 1);
  // The copy is its own: changing it leaves the source alone.
  copy->RestPositions()[0] = {9, 9, 9};
  copy->BoneRecords()[0].twist = 5;
  EXPECT_NE(s.bones->RestPositions()[0].x, 9);
  EXPECT_NE(s.bones->BoneRecords()[0].twist, 5);
}

TEST_F(CrMBoneObjTest, UndoAndRedoExchangeTheBoneState) {
  SampleCharacter s = AddSampleCharacter(root_.get());
  CrMBoneObj* bones = s.bones;
  bones->EndEdit(false);  // settled: the saved copies hold the state now
  // Taken by value before the step opens, because the arrays are overwritten in place below.
  const CrVec3 rest0 = bones->RestPositions()[0];
  const double twist = bones->BoneRecords()[1].twist;
  const int32_t count = bones->Influences()[0].count;
  ASSERT_EQ(bones->SavedRestPositions()[0].x, rest0.x);

  // The step opens before the first write. The writes go straight into the arrays and announce
  // nothing, so undo has only the saved copies to go by.
  bones->BeginEdit();
  bones->SetFlag(false);
  bones->RestPositions()[0] = {7, 8, 9};
  bones->BoneRecords()[1].twist = 2.5;
  bones->BoneRecords()[1].restHead = {4, 4, 4};
  CrMBoneInfluence& influence = bones->Influences()[0];
  // The count and the item at index 1 change together, so that the second item counted has a bone
  // and a weight.
  influence.count = 2;
  influence.bone[1] = 1;
  influence.weight[1] = 0.5;
  influence.fixed = 1;
  ASSERT_EQ(gEngine.errorState, 0);

  // Undo: the state before the step.
  bones->SwapWithSavedLists(false);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_TRUE(bones->GetFlag());
  ExpectVecNear(bones->RestPositions()[0], rest0, 0);
  EXPECT_EQ(bones->BoneRecords()[1].twist, twist);
  EXPECT_EQ(bones->Influences()[0].count, count);
  EXPECT_EQ(bones->Influences()[0].fixed, 0);

  // Redo: the step's state again.
  bones->SwapWithSavedLists(true);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_FALSE(bones->GetFlag());
  // Undo had taken these values out of the current state, so they can return only if it exchanged
  // the two sides and did not just copy the saved one over.
  ExpectVecNear(bones->RestPositions()[0], {7, 8, 9}, 0);
  EXPECT_EQ(bones->BoneRecords()[1].twist, 2.5);
  ExpectVecNear(bones->BoneRecords()[1].restHead, {4, 4, 4}, 0);
  EXPECT_EQ(bones->Influences()[0].count, 2);
  EXPECT_EQ(bones->Influences()[0].fixed, 1);

  // Closing the step makes the saved copies equal the state.
  bones->EndEdit(true);
  // After the redo the saved side held the values from before the step, so 7, 8, 9 here shows that
  // closing the step refreshed it.
  ExpectVecNear(bones->SavedRestPositions()[0], {7, 8, 9}, 0);
  EXPECT_EQ(bones->BoneRecords()[1].savedTwist, 2.5);
  EXPECT_EQ(bones->Influences()[0].savedCount, 2);
}

TEST_F(CrMBoneObjTest, JointsAndBonesAnswerTheirNeighbours) {
  CharacterBuilder c(root_.get());
  CrMVertex* hip = c.Joint({0, 0, 0}, CrMBoneObj::kRootJoint);
  CrMVertex* knee = c.Joint({0, 1, 0});
  CrMVertex* ankle = c.Joint({0, 2, 0});
  CrMVertex* toe = c.Joint({1, 2, 0});
  CrMVertex* lone = c.Joint({5, 5, 5});
  CrMLine* thigh = c.Bone(hip, knee);
  CrMLine* shin = c.Bone(knee, ankle);
  CrMLine* foot = c.Bone(ankle, toe);
  c.MakeBoneRecords();
  CrMBoneObj* bones = c.bones();

  EXPECT_EQ(bones->FindBoneRecord(shin)->line, shin);
  EXPECT_EQ(bones->FindBoneRecord(nullptr), nullptr);
  EXPECT_EQ(ParentJoint(*bones, knee), hip);
  EXPECT_EQ(ParentJoint(*bones, hip), nullptr);
  // Hip and toe are both chain ends with a single line, yet only toe has a parent: hip was made as
  // the root joint.
  EXPECT_EQ(ParentJoint(*bones, toe), ankle);
  EXPECT_EQ(ChildJoint(*bones, knee), ankle);
  EXPECT_EQ(ChildJoint(*bones, hip), nullptr);  // one line only
  EXPECT_EQ(ChildJoint(*bones, lone), nullptr);

  // Locked: its own byte, or a bone meeting it at either joint.
  EXPECT_FALSE(bones->IsBoneLocked(bones->FindBoneRecord(thigh)));
  bones->FindBoneRecord(foot)->locked = 1;
  EXPECT_TRUE(bones->IsBoneLocked(bones->FindBoneRecord(foot)));
  EXPECT_TRUE(bones->IsBoneLocked(bones->FindBoneRecord(shin)));
  // A lock reaches one bone and does not spread. Foot's byte locks shin through the ankle they
  // share, but thigh meets only shin, whose own byte is still 0.
  EXPECT_FALSE(bones->IsBoneLocked(bones->FindBoneRecord(thigh)));
}

TEST_F(CrMBoneObjTest, SavedTransformsExchangeWithTheCurrentOnes) {
  CrMBoneRecord r = CrMBoneRecord::Blank();
  r.deform = Translation3(1, 2, 3);
  r.pose = RotationX(0.5);
  r.blendDistance = 0.3;
  r.twist = 0.7;
  r.locked = 1;
  r.restHead = {1, 1, 1};
  r.restTail = {2, 2, 2};
  CrMBoneObj bones;
  // The saved values live in the record itself, so a record on the stack that belongs to no
  // skeleton will do. Twist is saved as 0.7 and then set to 0; the swap gives twist 0.7 and
  // savedTwist 0.
  bones.SaveBoneTransforms(&r);
  r.deform = Translation3(0, 0, 0);
  r.twist = 0;
  r.locked = 0;
  r.restTail = {5, 5, 5};
  bones.SwapSavedTransforms(&r);
  // Element 13 is the y part of the translation, 2 in the saved matrix and 0 in the one that
  // replaced it.
  EXPECT_EQ(r.deform.m[13], 2.0);
  EXPECT_EQ(r.twist, 0.7);
  EXPECT_EQ(r.locked, 1);
  ExpectVecNear(r.restTail, {2, 2, 2}, 0);
  EXPECT_EQ(r.savedTwist, 0.0);
  ExpectVecNear(r.savedRestTail, {5, 5, 5}, 0);
}

TEST_F(CrMBoneObjTest, SmallValueOperations) {
  struct Colour {
    double r, g, b;
    uint8_t expected[3];
  };
  // Components are scaled by 255 and cut, not rounded: 0.5 gives 127.5 and so 127, 0.25 gives
  // 63.75 and so 63, 0.999 gives 254.745 and so 254.
  const Colour colours[] = {
      {1, 0, 0, {255, 0, 0}}, {0.5, 0.25, 0.999, {127, 63, 254}}, {2, -1, 0, {255, 0, 0}},  // held to the byte's range
  };
  CharacterBuilder c(root_.get());
  CrMLine* line = c.Bone(c.Joint({0, 0, 0}), c.Joint({0, 1, 0}));
  for (const Colour& k : colours) {
    SetLineColour(line, k.r, k.g, k.b);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(line->colour[i], k.expected[i]) << k.r << " " << k.g << " " << k.b;
  }

  struct Near {
    CrVec3 p, q;
    bool expected;
  };
  // The pairs bracket the tolerance: differences of 5e-9 still count as equal, one of 2e-8 on a
  // single axis does not.
  const Near pairs[] = {
      {{1, 2, 3}, {1, 2, 3}, true},
      {{1, 2, 3}, {1 + 5e-9, 2 - 5e-9, 3}, true},
      {{1, 2, 3}, {1, 2, 3 + 2e-8}, false},
  };
  for (const Near& k : pairs) EXPECT_EQ(CrVec3NearlyEqual(k.p, k.q), k.expected);

  c.MakeBoneRecords();
  // One body vertex is needed so that binding makes an influence 0, and the bone records come
  // first because that influence names bone 0.
  c.Body()->NewVertexAt({0, 0, 0});
  c.Bind([](int32_t, const CrVec3&) { return CharacterBuilder::Influence({{0, 1, 0.5}}); });
  EXPECT_FALSE(c.bones()->GetInfluenceFixed(0));
  c.bones()->SetInfluenceFixed(0, true);
  EXPECT_TRUE(c.bones()->GetInfluenceFixed(0));
}

TEST_F(CrMBoneObjTest, TheBoneUpdatePairRebindsEveryVertexThatIsNotFixed) {
  SampleCharacter s = AddSampleCharacter(root_.get());
  // A copy, not a reference, since the update may rewrite the influences it is compared with.
  const CrMBoneInfluence fixed = s.bones->Influences()[1];
  s.bones->RunBoneUpdatePair();
  EXPECT_EQ(gEngine.errorState, 0);
  // Vertex 1 is fixed and keeps its two items; vertex 2 had none and now has a bone.
  EXPECT_EQ(s.bones->Influences()[1].count, fixed.count);
  EXPECT_EQ(s.bones->Influences()[1].weight[0], fixed.weight[0]);
  EXPECT_EQ(s.bones->Influences()[2].count, 1);
  EXPECT_EQ(s.bones->Influences()[2].weight[0], 1.0);
}

TEST_F(CrMBoneObjTest, DrivenMeshesAreTheMeshesBelowTheParent) {
  SampleCharacter s = AddSampleCharacter(root_.get());
  EXPECT_EQ(s.bones->CountDrivenMeshes(), 2);
  CrMDrivenMeshes driven;
  CrGatherDrivenMeshes(s.group, &driven);
  // One more than the count above, because the gathered list also holds the bone object itself, in
  // first place.
  ASSERT_EQ(driven.meshes.Count(), 3);
  EXPECT_EQ(driven.meshes[0], s.bones);
  EXPECT_EQ(driven.meshes[1], s.body);
  EXPECT_EQ(driven.meshes[2], s.second);
  // The chains carry each mesh's points into the group's frame and back.
  const CrVec3 p = {0.3, -0.2, 0.9};
  const CrVec3 there = Apply(driven.forward[2], p);
  // The round trip shows only that the two matrices undo each other; the comparison at the end
  // pins down where the point really goes.
  ExpectVecNear(Apply(driven.inverse[2], there), p);
  CrMatrix sub, second;
  s.subgroup->GetTransform(&sub);
  s.second->GetTransform(&second);
  // The mesh's own transform applies first and the subgroup's second. The group's transform stays
  // out, as the chain ends in the group's frame.
  ExpectVecNear(there, Apply(sub, Apply(second, p)));
}

}  // namespace
