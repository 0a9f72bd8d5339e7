// Fitting the skeleton to the landmarks: recognising the joints of a standing figure by
// role, with ties and the shapes that are not such a figure, and a role table that never
// outlives its joints.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneObj.h"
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
  CrMLine* nextAtA = nullptr;
  CrMLine* openAtA = nullptr;
  CrMLine* nextAtB = nullptr;
  CrMLine* openAtB = nullptr;
  joint->FindOpenWedgeToward(tip, &nextAtA, &openAtA);
  tip->FindOpenWedgeToward(joint, &nextAtB, &openAtB);
  bones->NewLineBetween(joint, tip, nextAtA, openAtA, openAtB, nextAtB);
  return tip;
}

TEST_F(CrMBoneObjSkeletonFitTest, EveryRoleOfAStandingFigureIsFound) {
  CrMGroupObj root;
  StandingFigure f = AddStandingFigure(&root);
  ExpectNoRoles(f.bones, "before the search");
  f.bones->FindNamedJoints();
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
    f.bones->FindNamedJoints();
    EXPECT_FALSE(CrErrorSet());
    ExpectAllRoles(f, "feet on equal x");
  }
  {
    // A hand tip level with the head top comes first in the list and is taken for it;
    // from there the figure is no standing figure.
    CrMGroupObj root;
    StandingFigure f = AddStandingFigure(&root);
    f.joints[J::kHandTipPlusX]->position.y = 1.0;
    f.bones->FindNamedJoints();
    EXPECT_EQ(CrErrorState(), kCrStateNotice);
    EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
    ExpectNoRoles(f.bones, "hand tip level with the head");
    CrClearError();
    f.joints[J::kHandTipPlusX]->position.y = 0.999;
    f.bones->FindNamedJoints();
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
    f.bones->FindNamedJoints();
    ASSERT_FALSE(CrErrorSet()) << c.what;
    Sprout(f.bones, f.joints[c.at], c.tip);
    f.bones->FindNamedJoints();
    EXPECT_EQ(CrErrorState(), kCrStateNotice) << c.what;
    EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined) << c.what;
    ExpectAllRoles(f, c.what);
    CrClearError();
  }
  // Nothing to recognise at all.
  CrMBoneObj empty;
  empty.FindNamedJoints();
  EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
  ExpectNoRoles(&empty, "no joints");
}

TEST_F(CrMBoneObjSkeletonFitTest, AJointThatLeavesTheSkeletonLeavesTheTable) {
  CrMGroupObj root;
  StandingFigure f = AddStandingFigure(&root);
  f.bones->FindNamedJoints();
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
  f.bones->FindNamedJoints();
  std::unique_ptr<CrMObject> copy(f.bones->Clone());
  ASSERT_FALSE(CrErrorSet());
  auto* bones = dynamic_cast<CrMBoneObj*>(copy.get());
  ASSERT_NE(bones, nullptr);
  ExpectNoRoles(bones, "the copy");
  bones->FindNamedJoints();
  EXPECT_FALSE(CrErrorSet());
  for (int32_t role = 0; role < CrMBoneObj::kNamedJoints; ++role) {
    ASSERT_NE(bones->GetNamedJoint(role), nullptr) << role;
    EXPECT_NE(bones->GetNamedJoint(role), f.joints[role]) << role;
    const CrVec3 p = bones->GetNamedJoint(role)->position;
    EXPECT_EQ(p.x, kStandingFigureJoints[role].x) << role;
    EXPECT_EQ(p.y, kStandingFigureJoints[role].y) << role;
  }
}

}  // namespace
