// Fitting the skeleton to the landmarks: recognising the joints of a standing figure by
// role, with ties and the shapes that are not such a figure, and a role table that never
// outlives its joints; scaling the model to the landmarks' height while they keep their
// places; putting the joints on the landmarks, worked by hand, and what is declined.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/FeatureSets.h"
#include "engine/bone/SkeletonFitting.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMVertex.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/CharacterBuilder.h"
#include "tests/support/StandingFigure.h"

namespace {

using J = CrMBoneObj::NamedJoint;
using CrMBoneObjSkeletonFitTest = ModelTest;

void ExpectAllRoles(const StandingFigure& f, const std::string& what) {
  for (int32_t role = 0; role < CrMBoneObj::kNamedJoints; ++role)
    EXPECT_EQ(f.bones->GetNamedJoint(role), f.joints[role]) << what << ", role " << role;
}

void ExpectNoRoles(const CrMBoneObj* bones, const std::string& what) {
  for (int32_t role = 0; role < CrMBoneObj::kNamedJoints; ++role)
    EXPECT_EQ(bones->GetNamedJoint(role), nullptr) << what << ", role " << role;
}

// A new end joint at p joined to joint by a bone.
CrMVertex* Sprout(CrMBoneObj* bones, CrMVertex* joint, const CrVec3& p) {
  CrMVertex* tip = bones->NewVertexAt(p);
  AddLooseLine(bones, joint, tip);
  return tip;
}

TEST_F(CrMBoneObjSkeletonFitTest, EveryRoleOfAStandingFigureIsFound) {
  CrMGroupObj root;
  StandingFigure f = AddStandingFigure(&root);
  ExpectNoRoles(f.bones, "before the search");
  FindNamedJoints(*f.bones);
  EXPECT_FALSE(CrErrorSet());
  ExpectAllRoles(f, "found");
  EXPECT_EQ(f.bones->GetNamedJoint(-1), nullptr);
  EXPECT_EQ(f.bones->GetNamedJoint(CrMBoneObj::kNamedJoints), nullptr);
}

// The joints stand in the vertex list the other way round from their roles, so the feet
// and the hand tips come before the head top.
TEST_F(CrMBoneObjSkeletonFitTest, TiesGoToTheFirstInTheListExceptForTheFeet) {
  {
    // The later foot on equal x is the +x foot: here the one made as foot tip +x.
    CrMGroupObj root;
    StandingFigure f = AddStandingFigure(&root);
    f.joints[J::kFootTipPlusX]->position.x = 0.0;
    f.joints[J::kFootTipMinusX]->position.x = 0.0;
    FindNamedJoints(*f.bones);
    EXPECT_FALSE(CrErrorSet());
    ExpectAllRoles(f, "feet on equal x");
  }
  {
    // A hand tip level with the head top comes first in the list and is taken for it;
    // from there the figure is no standing figure.
    CrMGroupObj root;
    StandingFigure f = AddStandingFigure(&root);
    f.joints[J::kHandTipPlusX]->position.y = 1.0;
    FindNamedJoints(*f.bones);
    EXPECT_EQ(CrErrorState(), kCrStateNotice);
    EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
    ExpectNoRoles(f.bones, "hand tip level with the head");
    CrClearError();
    f.joints[J::kHandTipPlusX]->position.y = 0.999;
    FindNamedJoints(*f.bones);
    EXPECT_FALSE(CrErrorSet());
    ExpectAllRoles(f, "hand tip just below the head");
  }
}

TEST_F(CrMBoneObjSkeletonFitTest, AnotherShapeIsDeclinedAndKeepsTheTableItHad) {
  struct Case {
    const char* what;
    int32_t at;  // the role of the joint that gets one more bone
    CrVec3 tip;  // where that bone's new end joint stands
  };
  const Case cases[] = {
      {"a neck of three lines", J::kNeck, {0.05, 0.9, 0}},
      {"a chest of five lines", J::kChest, {0.0, 0.7, 0.2}},
      {"a spine of three lines", J::kSpine, {0.0, 0.55, 0.2}},
      {"a pelvis of four lines", J::kPelvis, {0.0, 0.4, 0}},
      {"an elbow of three lines", J::kElbowPlusX, {0.3, 0.7, 0}},
      {"a wrist of three lines", J::kWristMinusX, {-0.45, 0.7, 0}},
      {"a knee of three lines", J::kKneeMinusX, {-0.1, 0.2, 0.1}},
      {"a hip of three lines", J::kHipPlusX, {0.2, 0.45, 0}},
      {"an ankle of three lines", J::kAnklePlusX, {0.1, 0.0, 0.1}},
  };
  for (const Case& c : cases) {
    CrMGroupObj root;
    StandingFigure f = AddStandingFigure(&root);
    FindNamedJoints(*f.bones);
    ASSERT_FALSE(CrErrorSet()) << c.what;
    Sprout(f.bones, f.joints[c.at], c.tip);
    FindNamedJoints(*f.bones);
    EXPECT_EQ(CrErrorState(), kCrStateNotice) << c.what;
    EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined) << c.what;
    ExpectAllRoles(f, c.what);
    CrClearError();
  }
  // Nothing to recognise at all.
  CrMBoneObj empty;
  FindNamedJoints(empty);
  EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
  ExpectNoRoles(&empty, "no joints");
}

TEST_F(CrMBoneObjSkeletonFitTest, AJointThatLeavesTheSkeletonLeavesTheTable) {
  CrMGroupObj root;
  StandingFigure f = AddStandingFigure(&root);
  FindNamedJoints(*f.bones);
  f.bones->EndEdit(true);
  f.bones->BeginEdit();
  f.joints[J::kHandTipMinusX]->firstLine->Remove(CrLoneVertex::kRemove);
  ASSERT_FALSE(CrErrorSet());
  EXPECT_EQ(f.bones->GetNamedJoint(J::kHandTipMinusX), nullptr);
  EXPECT_EQ(f.bones->GetNamedJoint(J::kWristMinusX), f.joints[J::kWristMinusX]);
  // Dropping every step frees the removed joint; its entry is gone for good, and a new
  // joint that may take its cell is not taken for it.
  f.bones->EndEdit(false);
  ASSERT_FALSE(CrErrorSet());
  CrMVertex* fresh = f.bones->NewVertexAt({-0.55, 0.75, 0});
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(f.bones->GetNamedJoint(J::kHandTipMinusX), nullptr);
  EXPECT_EQ(f.bones->GetNamedJoint(J::kHeadTop), f.joints[J::kHeadTop]);
}

TEST_F(CrMBoneObjSkeletonFitTest, ACopyFindsItsOwnJoints) {
  CrMGroupObj root;
  StandingFigure f = AddStandingFigure(&root);
  FindNamedJoints(*f.bones);
  std::unique_ptr<CrMObject> copy(f.bones->Clone());
  ASSERT_FALSE(CrErrorSet());
  auto* bones = dynamic_cast<CrMBoneObj*>(copy.get());
  ASSERT_NE(bones, nullptr);
  ExpectNoRoles(bones, "the copy");
  FindNamedJoints(*bones);
  EXPECT_FALSE(CrErrorSet());
  for (int32_t role = 0; role < CrMBoneObj::kNamedJoints; ++role) {
    ASSERT_NE(bones->GetNamedJoint(role), nullptr) << role;
    EXPECT_NE(bones->GetNamedJoint(role), f.joints[role]) << role;
    const CrVec3 p = bones->GetNamedJoint(role)->position;
    EXPECT_EQ(p.x, kStandingFigureJoints[role].x) << role;
    EXPECT_EQ(p.y, kStandingFigureJoints[role].y) << role;
  }
}

TEST_F(CrMBoneObjSkeletonFitTest, RunningOutOfMemoryIsRecordedAndFindsNothing) {
  bool found = false;
  int32_t failures = 0;
  for (int32_t n = 0; n < 100 && !found; ++n) {
    CrMGroupObj root;
    StandingFigure f = AddStandingFigure(&root);
    {
      int32_t calls = 0;
      CrScopedAllocFailure failing([&](std::size_t) { return calls++ == n; });
      FindNamedJoints(*f.bones);
    }
    if (!CrErrorSet()) {
      found = true;
      ExpectAllRoles(f, "after the failures");
      break;
    }
    ++failures;
    EXPECT_TRUE(CrFailed()) << n;
    EXPECT_EQ(gEngineError.errorKind, kCrErrNoMemory) << n;
    ExpectNoRoles(f.bones, "no memory");
    CrClearError();
  }
  EXPECT_TRUE(found);
  EXPECT_GT(failures, 0);
}

// ---- scaling the model ----

// Feature 1 twice as high above the midpoint of 35 and 36 as the figure's head top above
// its foot tips.
const std::vector<Landmark> kTwiceAsHigh = {{1, {0, 2, 0}}, {35, {0.3, 0, 0}}, {36, {-0.3, 0, 0}}, {9, {0, 1.7, 0}}};

CrMatrix ChainToRoot(CrMObject* object) {
  CrMatrix m;
  CrComposeObjectChainTransforms(object, nullptr, &m, nullptr);
  return m;
}

std::vector<CrVec3> PointsOf(const CrMBoneObj* bones) {
  const CrMBoneObj::FeatureSet& set = ActiveFeatureSet(*bones);
  return std::vector<CrVec3>(set.points, set.points + set.count);
}

CrVec3 Carried(const CrMatrix& m, const CrVec3& p) {
  CrVec3 out;
  CrTransformPoint(&m, &p, &out);
  return out;
}

// Hand-worked points: equal to twelve decimal places.
void ExpectWithin12Digits(const CrVec3& got, const CrVec3& want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, 1e-12) << what;
  EXPECT_NEAR(got.y, want.y, 1e-12) << what;
  EXPECT_NEAR(got.z, want.z, 1e-12) << what;
}

TEST_F(CrMBoneObjSkeletonFitTest, TheModelGrowsToTheLandmarksWhichKeepTheirPlaces) {
  struct Case {
    const char* what;
    CrMatrix group;  // the bone object's parent
    CrMatrix bones;
  };
  CrMatrix identity;
  CrMatIdentity(&identity);
  const Case cases[] = {
      {"every transform the identity", identity, identity},
      {"a moved parent and a turned, moved skeleton", Translation3(3, -1, 2),
       Then(RotationY(0.5), Translation3(0.5, 0.25, 0))},
  };
  for (const Case& c : cases) {
    CrMGroupObj root;
    StandingFigure f = AddStandingFigure(&root);
    f.group->SetTransform(&c.group);
    f.bones->SetTransform(&c.bones);
    FindNamedJoints(*f.bones);
    PlaceLandmarks(f.bones, kTwiceAsHigh);
    std::vector<CrVec3> before;
    for (const CrVec3& p : PointsOf(f.bones)) before.push_back(Carried(ChainToRoot(f.bones), p));

    FitModelToFeatures(*f.bones, &root);
    ASSERT_FALSE(CrErrorSet()) << c.what;
    // The parent takes a scale of 2 before its own transform.
    CrMatrix want;
    CrMatScale(&c.group, 2, 2, 2, &want);
    CrMatrix got;
    f.group->GetTransform(&got);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(got.m[i], want.m[i], 1e-12) << c.what << " element " << i;
    const std::vector<CrVec3> after = PointsOf(f.bones);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i)
      ExpectWithin12Digits(Carried(ChainToRoot(f.bones), after[i]), before[i], c.what);
  }
  // With every transform the identity the stored landmarks halve.
  CrMGroupObj root;
  StandingFigure f = AddStandingFigure(&root);
  FindNamedJoints(*f.bones);
  PlaceLandmarks(f.bones, kTwiceAsHigh);
  FitModelToFeatures(*f.bones, &root);
  ExpectWithin12Digits(PointsOf(f.bones)[0], {0, 1, 0}, "feature 1 halved");
  ExpectWithin12Digits(PointsOf(f.bones)[1], {0.15, 0, 0}, "feature 35 halved");
}

TEST_F(CrMBoneObjSkeletonFitTest, AModelThatCannotBeScaledIsDeclinedAndLeftAsItWas) {
  struct Case {
    const char* what;
    bool find = true;
    std::vector<Landmark> landmarks = kTwiceAsHigh;
    bool headOnFeet = false;
    int32_t document = 0;  // 0 the root, 1 the parent itself, 2 a group elsewhere, 3 none
  };
  const Case cases[] = {
      {.what = "before the joints are found", .find = false},
      {.what = "without feature 36", .landmarks = {{1, {0, 2, 0}}, {35, {0.3, 0, 0}}}},
      {.what = "without feature 1", .landmarks = {{35, {0.3, 0, 0}}, {36, {-0.3, 0, 0}}}},
      {.what = "landmarks of no height", .landmarks = {{1, {0, 0, 0}}, {35, {0.3, 0, 0}}, {36, {-0.3, 0, 0}}}},
      {.what = "a skeleton of no height", .headOnFeet = true},
      {.what = "the parent taken for the document", .document = 1},
      {.what = "a document that does not hold the model", .document = 2},
      {.what = "no document", .document = 3},
  };
  for (const Case& c : cases) {
    CrMGroupObj root;
    CrMGroupObj elsewhere;
    StandingFigure f = AddStandingFigure(&root);
    if (c.find) FindNamedJoints(*f.bones);
    if (c.headOnFeet) f.joints[J::kHeadTop]->position = {0, 0, 0};
    PlaceLandmarks(f.bones, c.landmarks);
    const std::vector<CrVec3> before = PointsOf(f.bones);
    CrMObject* documents[] = {&root, f.group, &elsewhere, nullptr};
    FitModelToFeatures(*f.bones, documents[c.document]);
    EXPECT_EQ(CrErrorState(), kCrStateNotice) << c.what;
    EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined) << c.what;
    CrMatrix t;
    f.group->GetTransform(&t);
    CrMatrix identity;
    CrMatIdentity(&identity);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(t.m[i], identity.m[i]) << c.what;
    const std::vector<CrVec3> after = PointsOf(f.bones);
    for (std::size_t i = 0; i < after.size(); ++i) ExpectWithin12Digits(after[i], before[i], c.what);
    CrClearError();
  }
  // A skeleton taken out of its character has no model to scale.
  CrMGroupObj root;
  StandingFigure f = AddStandingFigure(&root);
  FindNamedJoints(*f.bones);
  PlaceLandmarks(f.bones, kTwiceAsHigh);
  f.group->RemoveChild(f.bones);
  std::unique_ptr<CrMBoneObj> alone(f.bones);
  FitModelToFeatures(*alone, &root);
  EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
  ExpectWithin12Digits(PointsOf(alone.get())[0], {0, 2, 0}, "without a parent");
}

// ---- putting the joints on the landmarks ----

TEST_F(CrMBoneObjSkeletonFitTest, EveryJointGoesToItsBlendOfLandmarks) {
  CrMGroupObj root;
  StandingFigure f = AddStandingFigure(&root);
  FindNamedJoints(*f.bones);
  PlaceLandmarks(f.bones, kFigureLandmarks);
  PlaceJointsOnFeatures(*f.bones);
  ASSERT_FALSE(CrErrorSet());
  for (int32_t role = 0; role < CrMBoneObj::kNamedJoints; ++role)
    ExpectWithin12Digits(f.joints[role]->position, kPlacedJoints[role], "role " + std::to_string(role));
}

TEST_F(CrMBoneObjSkeletonFitTest, OffTheMirrorPlaneTheMiddleJointsTakeTheirBlendsInX) {
  CrMGroupObj root;
  StandingFigure f = AddStandingFigure(&root);
  for (int32_t role = 0; role <= J::kPelvis; ++role) f.joints[role]->flags &= ~CrMVertex::kOnMirrorPlane;
  FindNamedJoints(*f.bones);
  // Shoulders (1, 1.6) and (-1, 1.4): the chest 0.05 of their span across their line.
  std::vector<Landmark> landmarks = kFigureLandmarks;
  for (Landmark& l : landmarks) {
    if (l.id == 20 || l.id == 21) l.at = {1, 1.6, 5};
    if (l.id == 22 || l.id == 23) l.at = {-1, 1.4, 5};
  }
  PlaceLandmarks(f.bones, landmarks);
  PlaceJointsOnFeatures(*f.bones);
  ASSERT_FALSE(CrErrorSet());
  ExpectWithin12Digits(f.joints[J::kHeadTop]->position, {0.1, 1.9, 0}, "head top");
  ExpectWithin12Digits(f.joints[J::kNeck]->position, {0.1, 1.608, 0}, "neck");
  ExpectWithin12Digits(f.joints[J::kChest]->position, {0.01, 1.4, 0}, "chest");
  ExpectWithin12Digits(f.joints[J::kPelvis]->position, {0, 1.084, 0}, "pelvis");
  ExpectWithin12Digits(f.joints[J::kSpine]->position, {0.004, 1.2104, 0}, "spine");
}

TEST_F(CrMBoneObjSkeletonFitTest, LevelShouldersAndHipsPutChestPelvisAndSpineOnTheMiddle) {
  CrMGroupObj root;
  StandingFigure f = AddStandingFigure(&root);
  FindNamedJoints(*f.bones);
  // Hips at (±0.5, 0): 0.6 p(24) + 0.4 p(26) with p(26) at the origin.
  std::vector<Landmark> landmarks = kFigureLandmarks;
  for (Landmark& l : landmarks) {
    if (l.id == 20 || l.id == 21) l.at = {1, 1.5, 0};
    if (l.id == 22 || l.id == 23) l.at = {-1, 1.5, 0};
    if (l.id == 24) l.at = {0.5 / 0.6, 0, 0};
    if (l.id == 25) l.at = {-0.5 / 0.6, 0, 0};
    if (l.id == 26) l.at = {0, 0, 0};
  }
  PlaceLandmarks(f.bones, landmarks);
  PlaceJointsOnFeatures(*f.bones);
  ASSERT_FALSE(CrErrorSet());
  ExpectWithin12Digits(f.joints[J::kShoulderPlusX]->position, {1, 1.5, 0}, "shoulder +x");
  ExpectWithin12Digits(f.joints[J::kHipMinusX]->position, {-0.5, 0, 0}, "hip -x");
  ExpectWithin12Digits(f.joints[J::kChest]->position, {0, 1.4, 0}, "chest");
  ExpectWithin12Digits(f.joints[J::kPelvis]->position, {0, 0.6, 0}, "pelvis");
  ExpectWithin12Digits(f.joints[J::kSpine]->position, {0, 0.92, 0}, "spine");
}

TEST_F(CrMBoneObjSkeletonFitTest, AMissingLandmarkOrJointDeclinesBeforeAnyJointMoves) {
  struct Case {
    const char* what;
    std::vector<int32_t> dropped;  // ids left out of the landmarks
    bool find = true;
  };
  const Case cases[] = {
      {"the +x wrist without 13 and its fallback 80", {13}},
      {"the -x wrist without its fallback 81", {81}},
      {"the -x foot tip, a late step", {36}},
      {"the -x ankle without 33 and its fallback 87", {87}},
      {"the -x hip without the shared 26", {26}},
      {"the neck without 9", {9}},
      {"before the joints are found", {}, false},
  };
  for (const Case& c : cases) {
    CrMGroupObj root;
    StandingFigure f = AddStandingFigure(&root);
    if (c.find) FindNamedJoints(*f.bones);
    std::vector<Landmark> landmarks;
    for (const Landmark& l : kFigureLandmarks)
      if (std::find(c.dropped.begin(), c.dropped.end(), l.id) == c.dropped.end()) landmarks.push_back(l);
    PlaceLandmarks(f.bones, landmarks);
    PlaceJointsOnFeatures(*f.bones);
    EXPECT_EQ(CrErrorState(), kCrStateNotice) << c.what;
    EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined) << c.what;
    for (int32_t role = 0; role < CrMBoneObj::kNamedJoints; ++role)
      ExpectWithin12Digits(f.joints[role]->position, kStandingFigureJoints[role],
                           std::string(c.what) + " " + std::to_string(role));
    CrClearError();
  }
}

TEST_F(CrMBoneObjSkeletonFitTest, AnkleLinesOfNoDirectionPutTheAnkleOnTheFootLine) {
  // Ankle landmarks on one point: no direction, so the lines never meet and X is the
  // foot point itself: 0.4 (0.1, 0.2) + 0.6 (0.3, 0).
  CrMGroupObj root;
  StandingFigure f = AddStandingFigure(&root);
  FindNamedJoints(*f.bones);
  std::vector<Landmark> landmarks = kFigureLandmarks;
  for (Landmark& l : landmarks)
    if (l.id == 31 || l.id == 32) l.at = {0.1, 0.2, 7};
  PlaceLandmarks(f.bones, landmarks);
  PlaceJointsOnFeatures(*f.bones);
  ASSERT_FALSE(CrErrorSet());
  ExpectWithin12Digits(f.joints[J::kAnklePlusX]->position, {0.22, 0.08, 0}, "ankle +x");
}

}  // namespace
