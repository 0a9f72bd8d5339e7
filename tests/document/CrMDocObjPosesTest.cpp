// Characters made from the selection (records, rest and binding worked out by hand, the
// joints oriented or kept as drawn, the selections refused), the copy buffer's pose
// pasted, poses captured and applied again, and the pin commands on the bone object that
// holds the element selection.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/CrMPose.h"
#include "engine/bone/Posing.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/CharacterPoses.h"
#include "engine/document/commands/Characters.h"
#include "engine/document/commands/PinCommands.h"
#include "engine/modeling/selection/Selection.h"
#include "platform/Clock.h"
#include "platform/Service.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/support/CharacterBuilder.h"
#include "tests/support/MeshBuilder.h"
#include "tests/support/PoseCharacter.h"
#include "tests/support/StepClock.h"

namespace {

constexpr double kPosesTol = 1e-9;
constexpr double kPosesQuarter = 1.57079632679489661923;

void ExpectPointNear(const CrVec3& got, const CrVec3& want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, kPosesTol) << what;
  EXPECT_NEAR(got.y, want.y, kPosesTol) << what;
  EXPECT_NEAR(got.z, want.z, kPosesTol) << what;
}

bool SamePoint(const CrVec3& a, const CrVec3& b) {
  return std::abs(a.x - b.x) < kPosesTol && std::abs(a.y - b.y) < kPosesTol && std::abs(a.z - b.z) < kPosesTol;
}

// The objects of a document as they stand: children in order with their marks.
std::vector<std::pair<CrMObject*, bool>> ChildrenOf(const CrMDocObj& doc) {
  std::vector<std::pair<CrMObject*, bool>> out;
  for (int32_t i = 0; i < doc.GetChildCount(); ++i) out.emplace_back(doc.GetChild(i), doc.GetChild(i)->IsMarked());
  return out;
}

class CrMDocObjPosesTest : public DocTest {
 protected:
  // A skeleton mesh of three joints a (0, 0, 0), b (0, 1, 0), c (0, 2, 0) standing at
  // (1, 0, 0), with a root flag on a and its two lines drawn from a toward c, or
  // (towardRoot) from c toward a; and a body mesh at the document's origin with one vertex
  // beside the middle of each bone, 0.2 off in x. The body is marked first, the skeleton
  // last.
  void BuildSkeletonAndBody(CrMDocObj* doc, bool towardRoot) {
    skeleton_ = AddChild<CrMMeshObj>(doc);
    // New vertices go to the front of the list: made last to first, they stand in order.
    c_ = skeleton_->NewVertexAt({0, 2, 0});
    b_ = skeleton_->NewVertexAt({0, 1, 0});
    a_ = skeleton_->NewVertexAt({0, 0, 0});
    a_->flags |= CrMBoneObj::kRootJoint;
    if (towardRoot) {
      MeshLine(skeleton_, c_, b_);
      MeshLine(skeleton_, b_, a_);
    } else {
      MeshLine(skeleton_, a_, b_);
      MeshLine(skeleton_, b_, c_);
    }
    skeleton_->ClearElementSelection();
    MoveTo(skeleton_, 1, 0, 0);
    body_ = AddChild<CrMMeshObj>(doc);
    body_->NewVertexAt({1.2, 1.5, 0});
    body_->NewVertexAt({1.2, 0.5, 0});
    body_->ClearElementSelection();
    body_->SetMarked(1);
    skeleton_->SetMarked(1);
    ASSERT_EQ(gEngine.errorState, 0);
  }

  StepClock clock_{10};
  platform::ScopedService<platform::Clock> scopedClock_{&clock_};
  CrMMeshObj* skeleton_ = nullptr;
  CrMMeshObj* body_ = nullptr;
  CrMVertex* a_ = nullptr;
  CrMVertex* b_ = nullptr;
  CrMVertex* c_ = nullptr;
};

TEST_F(CrMDocObjPosesTest, ACharacterMadeFromTheSelectionIsBoundAtItsRest) {
  CrMDocObj doc;
  BuildSkeletonAndBody(&doc, false);
  CrMGroupObj* group = MakeBoneObjectFromSelection(doc, JointOrientation::kAsDrawn);
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(doc.GetChildCount(), 2);
  EXPECT_EQ(doc.GetChild(1), group);
  EXPECT_TRUE(group->IsMarked());
  ASSERT_EQ(group->GetChildCount(), 2);
  CrMBoneObj* bones = FindOwnerBoneObj(group);
  ASSERT_NE(bones, nullptr);
  EXPECT_EQ(group->GetChild(1), body_);
  // Not yet bound for posing: the bind command sets the flag.
  EXPECT_FALSE(bones->GetFlag());

  // The rest: each bone from its joints as they stand, blend distance 0.3 x length 1.
  ASSERT_EQ(bones->BoneRecords().Count(), 2);
  const CrVec3 a = {0, 0, 0}, b = {0, 1, 0}, c = {0, 2, 0};
  int32_t lower = -1;
  for (int32_t i = 0; i < 2; ++i) {
    const CrMBoneRecord& r = bones->BoneRecords()[i];
    EXPECT_NEAR(r.blendDistance, 0.3, kPosesTol);
    if (SamePoint(r.restHead, a) && SamePoint(r.restTail, b)) {
      lower = i;
    } else {
      ExpectPointNear(r.restHead, b, "upper head");
      ExpectPointNear(r.restTail, c, "upper tail");
    }
  }
  ASSERT_NE(lower, -1);
  const int32_t upper = 1 - lower;
  for (CrMVertex* joint : *bones->VertexList()) EXPECT_TRUE(joint->flags & CrMVertex::kSharp);

  // The body in the bone object's frame (which stands at (1, 0, 0)), and each vertex
  // bound to the bone beside it alone, at its middle.
  ASSERT_EQ(bones->RestPositions().Count(), 2);
  ASSERT_EQ(bones->Influences().Count(), 2);
  ExpectPointNear(bones->RestPositions()[0], {0.2, 0.5, 0}, "rest 0");
  ExpectPointNear(bones->RestPositions()[1], {0.2, 1.5, 0}, "rest 1");
  const int32_t wantBone[2] = {lower, upper};
  for (int32_t i = 0; i < 2; ++i) {
    const CrMBoneInfluence& influence = bones->Influences()[i];
    ASSERT_EQ(influence.count, 1) << i;
    EXPECT_EQ(influence.bone[0], wantBone[i]) << i;
    EXPECT_NEAR(influence.weight[0], 1.0, kPosesTol) << i;
    EXPECT_NEAR(influence.param[0], 0.5, kPosesTol) << i;
  }
  // The body stays where it was.
  ExpectPointNear(body_->VertexList()->First()->position, {1.2, 0.5, 0}, "body");
}

TEST_F(CrMDocObjPosesTest, TheOptionOrientsTheBonesAwayFromTheRoot) {
  struct Case {
    bool towardRoot;
    JointOrientation orient;
    bool headsAtRootSide;  // every bone's head is its end nearer a
  };
  constexpr JointOrientation kAsDrawn = JointOrientation::kAsDrawn;
  constexpr JointOrientation kFromRoots = JointOrientation::kFromRoots;
  const Case cases[] = {
      {false, kAsDrawn, true}, {false, kFromRoots, true}, {true, kAsDrawn, false}, {true, kFromRoots, true}};
  for (const Case& k : cases) {
    const std::string label = std::string(k.towardRoot ? "drawn toward" : "drawn away from") + " the root, option " +
                              std::to_string(static_cast<int32_t>(k.orient));
    CrMDocObj doc;
    BuildSkeletonAndBody(&doc, k.towardRoot);
    CrMGroupObj* group = MakeBoneObjectFromSelection(doc, k.orient);
    ASSERT_NE(group, nullptr) << label;
    ASSERT_EQ(gEngine.errorState, 0) << label;
    CrMBoneObj* bones = FindOwnerBoneObj(group);
    ASSERT_EQ(bones->BoneRecords().Count(), 2) << label;
    for (const CrMBoneRecord& r : bones->BoneRecords()) {
      EXPECT_NEAR(std::abs(r.restTail.y - r.restHead.y), 1.0, kPosesTol) << label;
      EXPECT_EQ(r.restHead.y < r.restTail.y, k.headsAtRootSide) << label;
    }
    CrClearError();
  }
}

TEST_F(CrMDocObjPosesTest, TheObjectMarkedLastBecomesTheSkeleton) {
  // Marked in the other order, or at the same moment (the first in child order counts as
  // the later one): the body mesh is copied into the bone object and the skeleton driven.
  struct Case {
    bool skeletonFirst;
    int64_t step;
    bool bodyIsSkeleton;
  };
  const Case cases[] = {{false, 10, false}, {true, 10, true}, {true, 0, false}};
  for (const Case& k : cases) {
    const std::string label =
        std::string(k.skeletonFirst ? "skeleton" : "body") + " marked first, step " + std::to_string(k.step);
    CrMDocObj doc;
    BuildSkeletonAndBody(&doc, false);
    body_->SetMarked(0);
    skeleton_->SetMarked(0);
    clock_.step = k.step;
    (k.skeletonFirst ? skeleton_ : body_)->SetMarked(1);
    (k.skeletonFirst ? body_ : skeleton_)->SetMarked(1);
    clock_.step = 10;
    CrMGroupObj* group = MakeBoneObjectFromSelection(doc, JointOrientation::kAsDrawn);
    ASSERT_NE(group, nullptr) << label;
    ASSERT_EQ(gEngine.errorState, 0) << label;
    CrMBoneObj* bones = FindOwnerBoneObj(group);
    ASSERT_NE(bones, nullptr) << label;
    // The body has two vertices and no lines, the skeleton three joints and two bones.
    EXPECT_EQ(bones->BoneRecords().Count(), k.bodyIsSkeleton ? 0 : 2) << label;
    EXPECT_EQ(bones->RestPositions().Count(), k.bodyIsSkeleton ? 3 : 2) << label;
    ASSERT_EQ(group->GetChildCount(), 2) << label;
    CrMObject* driven = group->GetChild(0) == bones ? group->GetChild(1) : group->GetChild(0);
    EXPECT_EQ(driven, k.bodyIsSkeleton ? static_cast<CrMObject*>(skeleton_) : body_) << label;
    CrClearError();
  }
}

TEST_F(CrMDocObjPosesTest, AGroupMarkedLastIsMergedIntoTheSkeleton) {
  // The skeleton mesh moved into a group of its own, marked last: the character's bone
  // object holds its three joints and two bones, where they stood, and binds the body.
  CrMDocObj doc;
  BuildSkeletonAndBody(&doc, false);
  auto* group = AddChild<CrMGroupObj>(&doc);
  skeleton_->SetMarked(0);
  doc.RemoveChild(skeleton_);
  group->AddChild(skeleton_);
  group->SetMarked(1);
  ASSERT_EQ(gEngine.errorState, 0);

  CrMGroupObj* character = MakeBoneObjectFromSelection(doc, JointOrientation::kAsDrawn);
  ASSERT_NE(character, nullptr);
  ASSERT_EQ(gEngine.errorState, 0);
  CrMBoneObj* bones = FindOwnerBoneObj(character);
  ASSERT_NE(bones, nullptr);
  int32_t joints = 0, lines = 0;
  bones->CountElements(&joints, &lines, nullptr, nullptr);
  EXPECT_EQ(joints, 3);
  EXPECT_EQ(lines, 2);
  EXPECT_EQ(bones->BoneRecords().Count(), 2);
  ASSERT_EQ(bones->RestPositions().Count(), 2);
  // The bone object stands where the group stood, at the origin: the body's vertex
  // (1.2, 0.5, 0) rests there as it is.
  ExpectPointNear(bones->RestPositions()[0], {1.2, 0.5, 0}, "rest 0");
}

TEST_F(CrMDocObjPosesTest, SelectionsThatMakeNoCharacterLeaveTheDocumentAsItWas) {
  enum class Setup { kOneMarked, kMirrored, kMarkedCharacter, kSkeletonWithMorphs, kSkeletonIsAGroup };
  struct Case {
    Setup setup;
    const char* what;
    int32_t state;
    int32_t kind;
  };
  const Case cases[] = {
      {Setup::kOneMarked, "one object marked", kCrStateNone, 0},
      {Setup::kMirrored, "a mirrored document", kCrStateNone, 0},
      {Setup::kMarkedCharacter, "a character among the marked", kCrStateNone, 0},
      {Setup::kSkeletonWithMorphs, "a skeleton with morph targets", kCrStateFailed, kCrErrMorphsInBone},
      {Setup::kSkeletonIsAGroup, "a group with morph targets marked last", kCrStateFailed, kCrErrMorphsInBone},
  };
  for (const Case& k : cases) {
    CrMDocObj doc;
    if (k.setup == Setup::kMirrored) doc.SetMirrorFlag(1);
    BuildSkeletonAndBody(&doc, false);
    switch (k.setup) {
      case Setup::kOneMarked: body_->SetMarked(0); break;
      case Setup::kMarkedCharacter: {
        CharacterBuilder character(&doc);
        character.Bone(character.Joint({0, 0, 0}), character.Joint({0, 1, 0}));
        character.group()->SetMarked(1);
        break;
      }
      case Setup::kSkeletonWithMorphs: ASSERT_NE(skeleton_->NewMorphSet(), nullptr); break;
      case Setup::kSkeletonIsAGroup: {
        auto* group = AddChild<CrMGroupObj>(&doc);
        ASSERT_NE(AddChild<CrMMeshObj>(group)->NewMorphSet(), nullptr);
        group->SetMarked(1);
        break;
      }
      default: break;
    }
    const auto before = ChildrenOf(doc);
    int32_t joints = 0, lines = 0;
    skeleton_->CountElements(&joints, &lines, nullptr, nullptr);

    EXPECT_EQ(MakeBoneObjectFromSelection(doc, JointOrientation::kFromRoots), nullptr) << k.what;
    EXPECT_EQ(gEngine.errorState, k.state) << k.what;
    if (k.state != kCrStateNone) {
      EXPECT_EQ(gEngine.errorKind, k.kind) << k.what;
    }
    EXPECT_EQ(ChildrenOf(doc), before) << k.what;
    EXPECT_EQ(skeleton_->GetParent(), &doc) << k.what;
    int32_t jointsAfter = 0, linesAfter = 0;
    skeleton_->CountElements(&jointsAfter, &linesAfter, nullptr, nullptr);
    EXPECT_EQ(jointsAfter, joints) << k.what;
    EXPECT_EQ(linesAfter, lines) << k.what;
    CrClearError();
  }
}

// The sample character of the pose tests, in a document.
class CrMDocObjPosesCharacterTest : public DocTest {
 protected:
  void SetUp() override {
    DocTest::SetUp();
    doc_ = std::make_unique<CrMDocObj>();
    c_ = AddPoseCharacter(doc_.get());
    ASSERT_EQ(gEngine.errorState, 0);
  }
  void TearDown() override {
    doc_.reset();
    DocTest::TearDown();
  }

  // The character's record at rest with bone's angle about axis (0 y, 1 x, 2 z) set.
  std::unique_ptr<CrMPose> TurnedRecord(int32_t bone, int axis, double angle) {
    auto pose = std::make_unique<CrMPose>();
    FillPoseRecord(*c_.bones, pose.get());
    EXPECT_EQ(gEngine.errorState, 0);
    pose->GetBones()[bone].angles[axis] = angle;
    return pose;
  }

  std::array<CrVec3, PoseCharacter::kJoints> JointsNow() const {
    std::array<CrVec3, PoseCharacter::kJoints> j;
    for (int32_t i = 0; i < PoseCharacter::kJoints; ++i) j[i] = c_.joints[i]->position;
    return j;
  }

  void ExpectJoints(const std::array<CrVec3, PoseCharacter::kJoints>& want, const std::string& what) {
    for (int32_t i = 0; i < PoseCharacter::kJoints; ++i)
      ExpectPointNear(c_.joints[i]->position, want[i], what + " joint " + std::to_string(i));
  }

  // The spine's middle bone (J1 -> J2) turned a quarter about x: J2 and J3 lean toward z.
  static std::array<CrVec3, PoseCharacter::kJoints> LeaningSpine() {
    std::array<CrVec3, PoseCharacter::kJoints> j = PoseCharacter::kRest;
    j[2] = {0, 1, 1};
    j[3] = {0, 2, 1};
    return j;
  }

  void SelectJoints(std::initializer_list<int32_t> joints) {
    CrMPtrArray<CrMVertex> vertices;
    for (int32_t j : joints) ASSERT_TRUE(vertices.AddOrFail(c_.joints[j]));
    SelectElements(*c_.bones, nullptr, nullptr, &vertices);
    ASSERT_EQ(gEngine.errorState, 0);
  }

  std::unique_ptr<CrMDocObj> doc_;
  PoseCharacter c_;
};

TEST_F(CrMDocObjPosesCharacterTest, CapturedPosesPutTheCharactersBackWhereTheyStood) {
  auto turned = TurnedRecord(1, 1, kPosesQuarter);
  ASSERT_EQ(ApplyPose(*doc_, *turned, nullptr, CrPoseGround::kKeepTransforms), 0);
  ExpectJoints(LeaningSpine(), "posed");
  const CrVec3 skinBefore = c_.body->VertexList()->First()->position;

  CrMPtrArray<CrMPose> poses;
  CrMPtrArray<CrMBoneObj> bones;
  ASSERT_TRUE(bones.AddOrFail(c_.bones));
  CapturePoses(&poses, bones);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(poses.Count(), 1);
  std::unique_ptr<CrMPose> captured(poses[0]);
  // The record holds the turn that was put on, and its length factors count.
  ASSERT_EQ(captured->GetBones().Count(), PoseCharacter::kBones);
  for (int32_t b = 0; b < PoseCharacter::kBones; ++b)
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(captured->GetBones()[b].angles[k], b == 1 && k == 1 ? kPosesQuarter : 0.0, kPosesTol) << b << k;
  EXPECT_TRUE(captured->GetPin().FactorsInUse());
  EXPECT_FALSE(c_.bones->PinList().FactorsInUse());
  // The capture leaves the character at rest...
  ExpectJoints(PoseCharacter::kRest, "after the capture");
  // ...and the record puts it back, skin and all.
  EXPECT_EQ(ApplyPose(*doc_, *captured, nullptr, CrPoseGround::kKeepTransforms), 0);
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectJoints(LeaningSpine(), "applied again");
  ExpectPointNear(c_.body->VertexList()->First()->position, skinBefore, "skin");
}

TEST_F(CrMDocObjPosesCharacterTest, CapturingNoBoneObjectsGivesNoPoses) {
  CrMPtrArray<CrMPose> poses;
  CapturePoses(&poses, CrMPtrArray<CrMBoneObj>());
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(poses.Count(), 0);
}

TEST_F(CrMDocObjPosesCharacterTest, PastingTheHeldPosePosesEveryBoundCharacter) {
  auto turned = TurnedRecord(1, 1, kPosesQuarter);
  ASSERT_EQ(ApplyPose(*doc_, *turned, nullptr, CrPoseGround::kKeepTransforms), 0);
  CopyPose(*doc_);
  ASSERT_NE(gCopyBuffer.GetHeldPose(), nullptr);
  auto rest = TurnedRecord(1, 1, 0.0);
  ASSERT_EQ(ApplyPose(*doc_, *rest, nullptr, CrPoseGround::kKeepTransforms), 0);
  ExpectJoints(PoseCharacter::kRest, "at rest");

  EXPECT_EQ(PasteHeldPose(*doc_), 0);
  EXPECT_EQ(gEngine.errorState, 0);
  ExpectJoints(LeaningSpine(), "pasted");

  // A held pose of another skeleton fits no character, which stays as it is.
  gCopyBuffer.GetHeldPose()->Clear();
  EXPECT_EQ(PasteHeldPose(*doc_), kPoseFitsNone);
  EXPECT_EQ(gEngine.errorState, 0);
  ExpectJoints(LeaningSpine(), "a pose that does not fit");

  // Nothing held: declined, nothing moves.
  gCopyBuffer.Clear();
  EXPECT_EQ(PasteHeldPose(*doc_), 0);
  EXPECT_EQ(gEngine.errorState, kCrStateNotice);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  ExpectJoints(LeaningSpine(), "nothing held");
}

TEST_F(CrMDocObjPosesCharacterTest, PinCommandsNeedABoneObjectWithASelection) {
  // Nothing selected, then only the body's vertices: no bone object holds a selection.
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      CrMPtrArray<CrMVertex> vertices;
      ASSERT_TRUE(vertices.AddOrFail(c_.body->VertexList()->First()));
      SelectElements(*c_.body, nullptr, nullptr, &vertices);
    }
    EXPECT_EQ(RemoveSelectedPins(*doc_), 0) << round;
    EXPECT_EQ(SetAnchorFromSelection(*doc_), 1) << round;
    EXPECT_EQ(AddPinFromSelection(*doc_), 1) << round;
    EXPECT_EQ(gEngine.errorState, 0) << round;
    int32_t anchor = 0;
    c_.bones->PinList().GetTarget(nullptr, &anchor, nullptr);
    EXPECT_EQ(anchor, -1) << round;
    EXPECT_EQ(c_.bones->PinList().Count(), 0) << round;
  }
}

TEST_F(CrMDocObjPosesCharacterTest, PinsAndTheAnchorAreSetMeasuredAndRemovedFromTheSelection) {
  CrMatrix toDocument, fromDocument;
  GetObjectDocTransform(*doc_, c_.bones, &toDocument, &fromDocument);
  CrVec3 unitX = {1, 0, 0}, scaled;
  CrTransformDir(&toDocument, &unitX, &scaled);
  const double s = std::sqrt(scaled.x * scaled.x + scaled.y * scaled.y + scaled.z * scaled.z);

  // Two joints selected are no anchor.
  SelectJoints({3, 5});
  EXPECT_EQ(SetAnchorFromSelection(*doc_), 1);
  // A pin between them, its offset measured from the joints.
  EXPECT_EQ(AddPinFromSelection(*doc_), 0);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(c_.bones->PinList().Count(), 1);
  int32_t bone = 0, joint = 0, link = 0;
  double offset[3], weight = 0;
  c_.bones->PinList().GetEntry(0, &bone, &joint, &link, offset, &weight);
  EXPECT_EQ(bone, -1);
  ASSERT_TRUE((joint == 3 && link == 5) || (joint == 5 && link == 3));
  const CrVec3& k = PoseCharacter::kRest[joint];
  const CrVec3& r = PoseCharacter::kRest[link];
  ExpectPointNear({offset[0], offset[1], offset[2]}, {(k.x - r.x) * s, (k.y - r.y) * s, (k.z - r.z) * s}, "pin");

  // One joint: the anchor, at its place in the document.
  c_.bones->ClearSelection();
  SelectJoints({5});
  EXPECT_EQ(SetAnchorFromSelection(*doc_), 0);
  ASSERT_EQ(gEngine.errorState, 0);
  int32_t anchor = -1;
  double target[3];
  c_.bones->PinList().GetTarget(nullptr, &anchor, target);
  EXPECT_EQ(anchor, 5);
  CrVec3 place;
  CrTransformPoint(&toDocument, &PoseCharacter::kRest[5], &place);
  ExpectPointNear({target[0], target[1], target[2]}, place, "anchor");

  // Both joints selected: the pin and the anchor (on J5) go.
  SelectJoints({3, 5});
  EXPECT_EQ(RemoveSelectedPins(*doc_), 2);
  EXPECT_EQ(c_.bones->PinList().Count(), 0);
  c_.bones->PinList().GetTarget(nullptr, &anchor, nullptr);
  EXPECT_EQ(anchor, -1);
}

}  // namespace
