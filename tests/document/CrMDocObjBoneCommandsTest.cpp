// The document's bone commands on characters built in code: the availability tests by
// mode and selection, releasing and binding the skin again, skeletons turned into plain
// meshes and back by undo, several poses applied with the pins' length factors kept,
// blend distances from stored lengths on the selected characters, the red bone and
// unlocking over the selection, the rebuild after a body changed, the pin step without
// memory, and the body passes over every bone object.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/CrMPose.h"
#include "engine/bone/Posing.h"
#include "engine/bone/SkeletonEditing.h"
#include "engine/document/commands/BoneCommands.h"
#include "engine/document/commands/CharacterPoses.h"
#include "engine/document/commands/Characters.h"
#include "engine/document/commands/PinCommands.h"
#include "engine/document/commands/SkinCommands.h"
#include "engine/view/CrQView.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/support/CharacterBuilder.h"
#include "tests/support/MeshBuilder.h"
#include "tests/support/PoseCharacter.h"

namespace {

constexpr double kBoneCmdTol = 1e-9;

void ExpectPointNear(const CrVec3& got, const CrVec3& want, int where) {
  EXPECT_NEAR(got.x, want.x, kBoneCmdTol) << where;
  EXPECT_NEAR(got.y, want.y, kBoneCmdTol) << where;
  EXPECT_NEAR(got.z, want.z, kBoneCmdTol) << where;
}

class CrMDocObjBoneCommandsTest : public DocTest {
 protected:
  void SetUp() override {
    DocTest::SetUp();
    doc_ = std::make_unique<CrMDocObj>();
    c_ = AddPoseCharacter(doc_.get());
  }
  void TearDown() override {
    doc_.reset();
    DocTest::TearDown();
  }

  // The record of the character at rest with bone 2 (J2 -> J3) turned a quarter about z,
  // which points it along +x: J3 at (1, 2, 0).
  std::unique_ptr<CrMPose> TurnedRecord() {
    auto pose = std::make_unique<CrMPose>();
    FillPoseRecord(*c_.bones, pose.get());
    EXPECT_EQ(gEngine.errorState, 0);
    pose->GetBones()[c_.bones->FindBoneRecord(c_.lines[2]) - &c_.bones->BoneRecords()[0]].angles[2] =
        1.57079632679489661923;
    return pose;
  }

  std::unique_ptr<CrMDocObj> doc_;
  PoseCharacter c_;
};

TEST_F(CrMDocObjBoneCommandsTest, HasBoneObjectByModeAndSelection) {
  using F = BoneFlagFilter;
  struct Case {
    bool marked;
    bool bound;
    F filter;
    bool answer;
  };
  const F beyond = static_cast<F>(4);
  const Case cases[] = {
      {true, true, F::kAll, true},        {true, true, F::kFlagSet, true},   {true, true, F::kFlagClear, false},
      {true, false, F::kFlagClear, true}, {true, false, F::kFlagSet, false}, {true, true, F::kAllEvenUnselected, true},
      {true, true, beyond, false},        {false, true, F::kAll, false},     {false, true, F::kAllEvenUnselected, true},
      {false, false, beyond, false},
  };
  for (const Case& c : cases) {
    c_.group->SetMarked(c.marked);
    c_.bones->SetFlag(c.bound);
    EXPECT_EQ(HasBoneObject(*doc_, c.filter), c.answer)
        << c.marked << c.bound << " filter " << static_cast<int32_t>(c.filter);
    EXPECT_EQ(gEngine.errorState, 0);
  }
}

TEST_F(CrMDocObjBoneCommandsTest, SelectionTouchesBoneObjectAndHasBoundBoneObject) {
  EXPECT_FALSE(SelectionTouchesBoneObject(*doc_, false));
  EXPECT_FALSE(HasBoundBoneObject(*doc_, true));
  EXPECT_TRUE(HasBoundBoneObject(*doc_, false));  // the one character, bound

  // A body vertex: under a group that holds a skeleton.
  c_.second->VertexList()->First()->flags |= CrMVertex::kSelected;
  c_.second->InvalidateSelectionCache();
  EXPECT_TRUE(SelectionTouchesBoneObject(*doc_, false));
  EXPECT_FALSE(SelectionTouchesBoneObject(*doc_, true));
  EXPECT_FALSE(HasBoundBoneObject(*doc_, true));

  // A joint of the bound skeleton, then of the released one.
  c_.joints[2]->flags |= CrMVertex::kSelected;
  c_.bones->InvalidateSelectionCache();
  EXPECT_TRUE(HasBoundBoneObject(*doc_, true));
  EXPECT_FALSE(SelectionTouchesBoneObject(*doc_, true));
  c_.bones->SetFlag(false);
  EXPECT_TRUE(SelectionTouchesBoneObject(*doc_, true));
  EXPECT_FALSE(HasBoundBoneObject(*doc_, true));
  EXPECT_FALSE(HasBoundBoneObject(*doc_, false));
}

TEST_F(CrMDocObjBoneCommandsTest, UnbindReturnsToRestAndBindingAgainBindsOnlyWhatIsFree) {
  // Posed: bone 2 turned, its body vertex gone with it.
  auto pose = TurnedRecord();
  ASSERT_EQ(ApplyPose(*doc_, *pose, nullptr, CrPoseGround::kKeepTransforms), 0);
  ExpectPointNear(c_.joints[3]->position, {1, 2, 0}, 3);
  CrMVertex* moved = nullptr;
  for (CrMVertex* v : *c_.body->VertexList())
    if (!CrVec3NearlyEqual(c_.bones->VertexBindVector(v), v->position)) moved = v;
  ASSERT_NE(moved, nullptr);

  // Binding a document whose only character is bound changes nothing.
  const CrVec3 posedJoint = c_.joints[3]->position;
  BindBoneObjects(*doc_);
  EXPECT_EQ(gEngine.errorState, 0);
  ExpectPointNear(c_.joints[3]->position, posedJoint, 3);

  UnbindBoneObjects(*doc_);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_FALSE(c_.bones->GetFlag());
  for (int k = 0; k < PoseCharacter::kJoints; ++k) ExpectPointNear(c_.joints[k]->position, PoseCharacter::kRest[k], k);
  EXPECT_TRUE(AllBonesAtRest(*c_.bones));
  EXPECT_FALSE(HasBoundBoneObject(*doc_, false));
  // Released twice: nothing to release.
  UnbindBoneObjects(*doc_);
  EXPECT_EQ(gEngine.errorState, 0);

  BindBoneObjects(*doc_);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_TRUE(c_.bones->GetFlag());
  EXPECT_EQ(c_.bones->Influences().Count(), 2 * PoseCharacter::kBones);
}

TEST_F(CrMDocObjBoneCommandsTest, ConvertBoneObjectsToMeshesPlacesThePlainMeshAndUndoBringsTheSkeletonBack) {
  CrMatrix groupPlace = Translation3(1, 2, 3);
  CrMatrix bonePlace = RotationZ(0.5);
  c_.group->SetTransform(&groupPlace);
  c_.bones->SetTransform(&bonePlace);
  doc_->InvalidateObjects(CrCommitMeshSteps::kDrop);
  const int32_t children = doc_->GetChildCount();

  ConvertBoneObjectsToMeshes(*doc_);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(doc_->GetChildCount(), children + 1);
  CrMObject* made = doc_->GetChild(children);
  ASSERT_EQ(made->GetKind(), kCrObjMesh);
  EXPECT_FALSE(made->IsBoneObject());
  CrMMeshObj* mesh = static_cast<CrMMeshObj*>(made);
  EXPECT_EQ(mesh->VertexList()->CountElements(), PoseCharacter::kJoints);
  EXPECT_EQ(mesh->LineList()->CountElements(), PoseCharacter::kBones);
  // Where the skeleton stood: a joint carried by the bone's and the group's placements.
  CrMatrix placed;
  mesh->GetTransform(&placed);
  CrMatrix expected;
  CrMatMultiply(&groupPlace, &bonePlace, &expected);
  EXPECT_TRUE(CrMatEqual(&placed, &expected));
  EXPECT_FALSE(c_.group->HoldsBoneObject());
  EXPECT_FALSE(made->IsMarked());

  doc_->UndoLastStep();
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(doc_->GetChildCount(), children);
  EXPECT_TRUE(c_.group->HoldsBoneObject());
}

TEST_F(CrMDocObjBoneCommandsTest, ConvertingWithoutMemoryKeepsTheSkeleton) {
  bool converted = false;
  for (int limit = 0; limit < 10000 && !converted; ++limit) {
    doc_ = std::make_unique<CrMDocObj>();
    c_ = AddPoseCharacter(doc_.get());
    doc_->InvalidateObjects(CrCommitMeshSteps::kDrop);
    const int32_t children = doc_->GetChildCount();
    {
      int allowed = limit;
      CrScopedAllocFailure fail([&](std::size_t) { return allowed-- <= 0; });
      ConvertBoneObjectsToMeshes(*doc_);
    }
    if (gEngine.errorState == 0) {
      converted = true;
      EXPECT_EQ(doc_->GetChildCount(), children + 1);
      EXPECT_FALSE(c_.group->HoldsBoneObject());
    } else {
      ASSERT_EQ(gEngine.errorKind, kCrErrNoMemory) << limit;
      EXPECT_EQ(doc_->GetChildCount(), children) << limit;
      EXPECT_TRUE(c_.group->HoldsBoneObject()) << limit;
    }
    CrClearError();
  }
  EXPECT_TRUE(converted);
}

TEST_F(CrMDocObjBoneCommandsTest, ApplyPosesKeepsEachPinsLengthFactors) {
  auto pose = TurnedRecord();
  CrMDoubleArray factors;
  for (double f : {1.0, 2.0, 0.5, 1.0, 1.0, 3.0}) ASSERT_TRUE(factors.AddOrFail(f));
  c_.bones->PinList().SetLengthFactors(factors);
  CrMPtrArray<CrMBoneObj> bones;
  CrMPtrArray<CrMPose> poses;
  ASSERT_TRUE(bones.AddOrFail(c_.bones));
  ASSERT_TRUE(poses.AddOrFail(pose.get()));

  EXPECT_EQ(ApplyPoses(*doc_, bones, poses), 0);
  ExpectPointNear(c_.joints[3]->position, {1, 2, 0}, 3);
  CrMDoubleArray after;
  c_.bones->PinList().GetLengthFactors(&after);
  ASSERT_EQ(after.Count(), factors.Count());
  for (int32_t i = 0; i < after.Count(); ++i) EXPECT_EQ(after[i], factors[i]) << i;

  // Nothing to pose: nothing happens, and nothing fails.
  CrMPtrArray<CrMBoneObj> none;
  CrMPtrArray<CrMPose> nothing;
  EXPECT_EQ(ApplyPoses(*doc_, none, nothing), 0);
}

TEST_F(CrMDocObjBoneCommandsTest, LengthFactorCommandsCountAndClear) {
  EXPECT_EQ(CountCharactersWithLengthFactors(*doc_), 0);
  c_.bones->PinList().ResetLengthFactors(PoseCharacter::kBones);
  EXPECT_EQ(CountCharactersWithLengthFactors(*doc_), 1);
  EXPECT_EQ(ClearPinLengthFactors(*doc_), 0);
  EXPECT_EQ(CountCharactersWithLengthFactors(*doc_), 0);
  EXPECT_FALSE(AnyBoneObjectWithMorphs(*doc_));
}

TEST_F(CrMDocObjBoneCommandsTest, ScanSelectedBoneObjectsTouchesOnlyMarkedCharacters) {
  PoseCharacter other = AddPoseCharacter(doc_.get());
  for (CrMBoneObj* bones : {c_.bones, other.bones})
    for (CrMLine* line : *bones->LineList()) line->SetSideCode(1000);
  const double before = other.bones->FindBoneRecord(other.lines[0])->blendDistance;
  c_.group->SetMarked(true);
  ScanSelectedBoneObjects(*doc_);
  EXPECT_EQ(gEngine.errorState, 0);
  for (int k = 0; k < PoseCharacter::kBones; ++k) {
    const CrMLine* line = c_.lines[k];
    const double length = CrPointDistance(&line->endA->position, &line->endB->position);
    EXPECT_NEAR(c_.bones->FindBoneRecord(line)->blendDistance, length / 3.0, 1e-12) << k;
  }
  EXPECT_EQ(other.bones->FindBoneRecord(other.lines[0])->blendDistance, before);
}

TEST_F(CrMDocObjBoneCommandsTest, RedBoneAndUnlockOverTheSelection) {
  c_.lines[1]->flags |= CrMLine::kSelected;
  c_.lines[4]->flags |= CrMLine::kSelected;
  c_.bones->InvalidateSelectionCache();
  EXPECT_FALSE(CanSetRedBone(*doc_));  // two selected bones
  c_.lines[4]->flags &= ~CrMLine::kSelected;
  c_.bones->InvalidateSelectionCache();
  EXPECT_TRUE(CanSetRedBone(*doc_));

  SetRedBoneOnSelection(*doc_);
  ASSERT_EQ(gEngine.errorState, 0);
  for (int k = 0; k < PoseCharacter::kBones; ++k) EXPECT_EQ(c_.bones->FindBoneRecord(c_.lines[k])->locked, k == 1) << k;
  EXPECT_TRUE(doc_->IsShapeChanged());

  UnlockSelectedBonesAll(*doc_);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_FALSE(c_.bones->FindBoneRecord(c_.lines[1])->locked);
}

TEST_F(CrMDocObjBoneCommandsTest, RebuildBoundBoneObjectsDeclinesABindingTheBodyOutgrew) {
  RebuildBoundBoneObjects(*doc_);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_TRUE(AllBonesAtRest(*c_.bones));

  // A vertex added to a body after binding: the binding no longer covers it.
  c_.body->NewVertexAt({0, 0, 5});
  const int32_t rest = c_.bones->RestPositions().Count();
  RebuildBoundBoneObjects(*doc_);
  EXPECT_EQ(gEngine.errorState, 1);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  CrClearError();
  EXPECT_EQ(c_.bones->RestPositions().Count(), rest);
  // Nor can the skin be released onto rest positions the new vertex has not got.
  UnbindBoneObjects(*doc_);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  CrClearError();
  EXPECT_TRUE(c_.bones->GetFlag());

  // Carried over, it rebuilds and releases.
  RenumberBinding(*c_.bones);
  ASSERT_EQ(gEngine.errorState, 0);
  RebuildBoundBoneObjects(*doc_);
  EXPECT_EQ(gEngine.errorState, 0);
  UnbindBoneObjects(*doc_);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_FALSE(c_.bones->GetFlag());
}

std::vector<CrVec3> BodyPositions(const CrMMeshObj* mesh) {
  std::vector<CrVec3> out;
  for (CrMVertex* v : *mesh->VertexList()) out.push_back(v->position);
  return out;
}

TEST_F(CrMDocObjBoneCommandsTest, PinStepAnswersOneWhenItCannotCollect) {
  // A collection that finds no memory is the failure the pin step answers 1 for.
  doc_->InvalidateObjects(CrCommitMeshSteps::kDrop);
  {
    CrScopedAllocFailure noMemory([](std::size_t) { return true; });
    EXPECT_EQ(RunPinStep(*doc_), 1);
  }
  EXPECT_TRUE(CrFailed());
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
  CrClearError();
}

// One bone A (0, 0, 0) -> B (0, 2, 0) seen along z, and a body of v0 (1, 0.5, 0),
// v1 (1, 1.5, 0) and v2 (-1, 1, 0), each bound to the bone at t = y / 2 alone (fixed).
struct OneBoneBody {
  CrMGroupObj* group = nullptr;
  CrMBoneObj* bones = nullptr;
  CrMMeshObj* body = nullptr;
  CrMLine* bone = nullptr;
  CrMVertex* v[3] = {};
};

OneBoneBody AddOneBoneBody(CrMGroupObj* parent, double shift) {
  OneBoneBody b;
  CharacterBuilder c(parent);
  b.group = c.group();
  b.bones = c.bones();
  const CrMatrix place = Translation3(shift, 0, 0);
  b.group->SetTransform(&place);
  CrMVertex* head = c.Joint({0, 0, 0}, CrMBoneObj::kRootJoint);
  CrMVertex* tail = c.Joint({0, 2, 0});
  b.bone = c.Bone(head, tail);
  b.body = c.Body();
  const CrVec3 at[3] = {{1, 0.5, 0}, {1, 1.5, 0}, {-1, 1, 0}};
  for (int32_t i = 0; i < 3; ++i) b.v[i] = b.body->NewVertexAt(at[i]);
  c.MakeBoneRecords();
  c.Bind([](int32_t, const CrVec3& rest) { return CharacterBuilder::Influence({{0, 1.0, rest.y / 2}}, true); });
  b.bones->SetFlag(true);
  return b;
}

TEST_F(CrMDocObjBoneCommandsTest, FittingBodyProfilesReachesEveryBoneObjectAndUndoesAsOneStep) {
  doc_ = std::make_unique<CrMDocObj>();
  OneBoneBody left = AddOneBoneBody(doc_.get(), -5);
  OneBoneBody right = AddOneBoneBody(doc_.get(), 5);
  doc_->InvalidateObjects(CrCommitMeshSteps::kDrop);
  // The user pulls v0 of each body out to x = 2; neither character is selected.
  for (OneBoneBody* b : {&left, &right}) {
    b->body->BeginEdit();
    b->v[0]->Backup();
    b->v[0]->SetPosition({2, 0.5, 0});
  }
  doc_->InvalidateObjects(CrCommitMeshSteps::kDrop);
  const std::vector<CrVec3> pulled = BodyPositions(left.body);

  CrQView view;
  view.SetAngles(0.0, 0.0, 0.0);
  FitBodyProfilesAll(*doc_, &view);
  ASSERT_EQ(gEngine.errorState, 0);
  // v0's ratio 2 on its side carries v1 out with it; v2 on the other side stays.
  const CrVec3 want[3] = {{2, 0.5, 0}, {2, 1.5, 0}, {-1, 1, 0}};
  for (OneBoneBody* b : {&left, &right}) {
    for (int32_t i = 0; i < 3; ++i) {
      ExpectPointNear(b->v[i]->position, want[i], i);
      ExpectPointNear(b->bones->VertexBindVector(b->v[i]), want[i], 10 + i);
    }
  }
  EXPECT_TRUE(doc_->IsShapeChanged());

  doc_->UndoLastStep();
  ASSERT_EQ(gEngine.errorState, 0);
  for (OneBoneBody* b : {&left, &right}) {
    const std::vector<CrVec3> now = BodyPositions(b->body);
    ASSERT_EQ(now.size(), pulled.size());
    for (size_t i = 0; i < now.size(); ++i) ExpectPointNear(now[i], pulled[i], static_cast<int>(i));
  }
}

TEST_F(CrMDocObjBoneCommandsTest, RebindingMovedVerticesFreesAndBindsWhatTheUserMoved) {
  doc_ = std::make_unique<CrMDocObj>();
  OneBoneBody b = AddOneBoneBody(doc_.get(), 0);
  b.bones->NumberBodyVertices();  // so that each vertex tells its influence
  doc_->InvalidateObjects(CrCommitMeshSteps::kDrop);
  // Nothing moved: nothing is freed.
  RebindMovedVerticesAll(*doc_, true);
  CrClearError();
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(b.bones->VertexInfluence(b.v[i])->fixed, 1) << i;

  b.body->BeginEdit();
  b.v[1]->Backup();
  b.v[1]->SetPosition({1.2, 1.5, 0});
  RebindMovedVerticesAll(*doc_, true);
  ASSERT_EQ(gEngine.errorState, 0);
  // Bound from where the user put it: a later pose carries it from there.
  ExpectPointNear(b.bones->VertexBindVector(b.v[1]), {1.2, 1.5, 0}, 11);
  ExpectPointNear(b.bones->VertexBindVector(b.v[0]), {1, 0.5, 0}, 10);
  EXPECT_TRUE(b.v[1]->flags & CrMVertex::kSelected);
  EXPECT_FALSE(b.v[0]->flags & CrMVertex::kSelected);
  const CrMBoneInfluence* moved = b.bones->VertexInfluence(b.v[1]);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->fixed, 0);
  ASSERT_EQ(moved->count, 1);
  EXPECT_EQ(moved->bone[0], 0);
  for (int32_t i : {0, 2}) EXPECT_EQ(b.bones->VertexInfluence(b.v[i])->fixed, 1) << i;
  EXPECT_TRUE(doc_->IsShapeChanged());

  // Undo takes the move and the new binding back together.
  doc_->UndoLastStep();
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectPointNear(b.v[1]->position, {1, 1.5, 0}, 1);
  b.bones->NumberBodyVertices();
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(b.bones->VertexInfluence(b.v[i])->fixed, 1) << i;
}

}  // namespace
