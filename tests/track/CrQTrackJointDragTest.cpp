// The joint-drag tracker: the joint's place on the circle (or sphere) where both of its
// bones keep their lengths, worked out by hand; the mouse road in a real view, which
// joints a press takes, Restart, and the release's answers.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>

#include "engine/base/CrAlloc.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/track/CrQTrackJointDrag.h"
#include "tests/support/CharacterBuilder.h"
#include "tests/track/TrackViewTest.h"

namespace {

constexpr double kJointTol = 1e-12;

void ExpectPoint(const CrVec3& got, const CrVec3& want, const char* what) {
  EXPECT_NEAR(got.x, want.x, kJointTol) << what;
  EXPECT_NEAR(got.y, want.y, kJointTol) << what;
  EXPECT_NEAR(got.z, want.z, kJointTol) << what;
}

TEST(CrQTrackJointDragPlaceTest, JointGoesToThePointOfItsCircleTowardTheTarget) {
  struct Case {
    const char* what;
    CrVec3 j, p, c;
    bool hasChild;
    CrVec3 target, want;
  };
  // P (0,0,0), C (2,0,0), J (1,1,0): both lengths sqrt 2, the circle round (1,0,0) of
  // radius 1 across x.
  const CrVec3 j = {1, 1, 0}, p = {0, 0, 0}, c = {2, 0, 0};
  const Case cases[] = {
      {"across the line", j, p, c, true, {1, 0, 5}, {1, 0, 1}},
      {"the part along the line dropped", j, p, c, true, {3, -2, 0}, {1, -1, 0}},
      {"beyond reach of both bones", j, p, c, true, {50, 0, 7}, {1, 0, 1}},
      {"folded onto the parent", j, p, c, true, {0.1, 0.2, 0}, {1, 1, 0}},
      {"on the line: stays", j, p, c, true, {1.5, 0, 0}, {1, 1, 0}},
      // Lengths 3 and 5 with |P - C| = 4: the circle round P itself, of radius 3.
      {"unequal lengths", {3, 0, 0}, {0, 0, 0}, {0, 4, 0}, true, {0, 1, -2}, {0, 0, -3}},
      // Lengths 1 and 1 with the parent and child at one point: the circle across x.
      {"parent on the child", {0, 1, 0}, {0, 0, 0}, {0, 0, 0}, true, {5, 0, 3}, {0, 0, 1}},
      // No child: the sphere of radius 2 round P toward the target.
      {"no child", {1, 3, 1}, {1, 1, 1}, {}, false, {4, 5, 1}, {2.2, 2.6, 1}},
  };
  for (const Case& k : cases) {
    const double lpj = CrPointDistance(&k.p, &k.j);
    const double lcj = k.hasChild ? CrPointDistance(&k.c, &k.j) : 0.0;
    const CrVec3 got = CrQTrackJointDrag::PlaceJoint(k.target, k.j, k.p, k.hasChild ? &k.c : nullptr, lpj, lcj);
    ExpectPoint(got, k.want, k.what);
    EXPECT_NEAR(CrPointDistance(&got, &k.p), lpj, kJointTol) << k.what;
    if (k.hasChild) {
      EXPECT_NEAR(CrPointDistance(&got, &k.c), lcj, kJointTol) << k.what;
    }
  }
}

// Whatever the target, both bones keep their lengths: seeded random chains and targets.
TEST(CrQTrackJointDragPlaceTest, BothBonesKeepTheirLengths) {
  std::mt19937 random(20261214);
  std::uniform_real_distribution<double> coordinate(-3.0, 3.0);
  auto point = [&] { return CrVec3{coordinate(random), coordinate(random), coordinate(random)}; };
  for (int32_t i = 0; i < 200; ++i) {
    const CrVec3 j = point(), p = point(), c = point(), target = point();
    const double lpj = CrPointDistance(&p, &j), lcj = CrPointDistance(&c, &j);
    const CrVec3 got = CrQTrackJointDrag::PlaceJoint(target, j, p, &c, lpj, lcj);
    EXPECT_NEAR(CrPointDistance(&got, &p), lpj, kJointTol) << i;
    EXPECT_NEAR(CrPointDistance(&got, &c), lcj, kJointTol) << i;
    const CrVec3 alone = CrQTrackJointDrag::PlaceJoint(target, j, p, nullptr, lpj, 0.0);
    EXPECT_NEAR(CrPointDistance(&alone, &p), lpj, kJointTol) << i;
  }
}

// A chain bent at the knee, seen along z: hip (a root) -> knee -> foot, the hip and the
// foot apart in z, so that the knee's circle faces the camera. Beside it a spine with an
// arm at its middle joint, which so has three bones.
class CrQTrackJointDragTest : public TrackViewTest {
 protected:
  void SetUp() override {
    TrackViewTest::SetUp();
    build_.emplace(doc_.get());
    CharacterBuilder& c = *build_;
    bones_ = c.bones();
    hip_ = c.Joint({-0.2, -0.4, -1}, CrMBoneObj::kRootJoint);
    knee_ = c.Joint({0.6, 0, 0});
    foot_ = c.Joint({0.2, 0.4, 1});
    thigh_ = c.Bone(hip_, knee_);
    shin_ = c.Bone(knee_, foot_);
    neck_ = c.Joint({-1.5, -1, 0}, CrMBoneObj::kRootJoint);
    chest_ = c.Joint({-1.5, 0, 0});
    belly_ = c.Joint({-1.5, 1, 0});
    hand_ = c.Joint({-0.8, 0.8, 0});
    c.Bone(neck_, chest_);
    c.Bone(chest_, belly_);
    c.Bone(chest_, hand_);
    c.MakeBoneRecords(0.0);
  }
  void ShowAlongZ() {
    Show();
    // Drags in the plane z = const through the joint: the plane facing the camera.
    view_->SetGuideAxis(3);
  }
  double ThighLength() const { return CrPointDistance(&hip_->position, &knee_->position); }
  double ShinLength() const { return CrPointDistance(&foot_->position, &knee_->position); }

  std::optional<CharacterBuilder> build_;
  CrMBoneObj* bones_ = nullptr;
  CrMVertex* hip_ = nullptr;
  CrMVertex* knee_ = nullptr;
  CrMVertex* foot_ = nullptr;
  CrMLine* thigh_ = nullptr;
  CrMLine* shin_ = nullptr;
  CrMVertex* neck_ = nullptr;
  CrMVertex* chest_ = nullptr;
  CrMVertex* belly_ = nullptr;
  CrMVertex* hand_ = nullptr;
};

TEST_F(CrQTrackJointDragTest, PressTakesAJointOfFewerThanThreeBonesWithAParent) {
  PlainLine({1.5, -1, 0}, {1.5, 1, 0});
  ShowAlongZ();
  struct Case {
    const char* what;
    CrVec3 at;
    CrMVertex* joint;  // taken, or null
    CrMVertex* parent;
    CrMVertex* child;
  };
  const Case cases[] = {
      {"a middle joint", knee_->position, knee_, hip_, foot_},
      {"the end of a chain", hand_->position, hand_, chest_, nullptr},
      {"a root", neck_->position, nullptr, nullptr, nullptr},
      {"a joint of three bones", chest_->position, nullptr, nullptr, nullptr},
      {"a vertex of a plain mesh", {1.5, 1, 0}, nullptr, nullptr, nullptr},
      {"empty space", {1.5, -2, 0}, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    CrQTrackJointDrag tracker;
    const CrQMousePoint mouse = PixelOf(c.at);
    EXPECT_EQ(tracker.Press(mouse, 0, view_.get(), doc_->TrackHost()), c.joint != nullptr) << c.what;
    EXPECT_EQ(gEngine.errorState, 0) << c.what;
    EXPECT_EQ(tracker.Object(), c.joint ? bones_ : nullptr) << c.what;
    EXPECT_EQ(tracker.Joint(), c.joint) << c.what;
    EXPECT_EQ(tracker.Parent(), c.parent) << c.what;
    EXPECT_EQ(tracker.Child(), c.child) << c.what;
    if (!c.joint) {
      // Drags then do nothing, and the release has nothing to finish.
      const CrVec3 before = chest_->position;
      EXPECT_FALSE(tracker.Drag({static_cast<int16_t>(mouse.x + 5), mouse.y}, 0)) << c.what;
      EXPECT_EQ(chest_->position.x, before.x) << c.what;
      EXPECT_TRUE(tracker.Release()) << c.what;
    }
    CrClearError();
  }
}

TEST_F(CrQTrackJointDragTest, PressWithoutAViewIsDeclined) {
  CrQTrackJointDrag tracker;
  EXPECT_FALSE(tracker.Press({5, 5}, 0, nullptr, doc_->TrackHost()));
  EXPECT_EQ(gEngine.errorState, 1);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  EXPECT_EQ(tracker.Object(), nullptr);
  CrClearError();
  EXPECT_FALSE(tracker.Drag({25, 5}, 0));
  EXPECT_EQ(knee_->position.x, 0.6);
}

TEST_F(CrQTrackJointDragTest, DragsKeepBothBonesAndShowThem) {
  ShowAlongZ();
  const double thigh = ThighLength(), shin = ShinLength();
  CrQTrackJointDrag tracker;
  const CrQMousePoint press = PixelOf(knee_->position);
  ASSERT_TRUE(tracker.Press(press, 0, view_.get(), doc_->TrackHost()));
  CrMArray<CrQView::GuideRecord>* guides = view_->GuideRecords();
  const int32_t guidesBefore = guides->Count();
  // Up the window (y counted downward) twice, then down below the press point: the knee
  // goes up and down its circle with the mouse.
  struct Move {
    int16_t dx, dy;
    bool up;
  };
  const Move moves[] = {{0, -8, true}, {3, -20, true}, {-2, 15, false}};
  CrVec3 last = knee_->position;
  CrQMousePoint mouse = press;
  for (const Move& m : moves) {
    mouse = {static_cast<int16_t>(press.x + m.dx), static_cast<int16_t>(press.y + m.dy)};
    ASSERT_TRUE(tracker.Drag(mouse, 0)) << m.dy;
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_NEAR(ThighLength(), thigh, kJointTol) << m.dy;
    EXPECT_NEAR(ShinLength(), shin, kJointTol) << m.dy;
    if (m.up)
      EXPECT_GT(knee_->position.y, last.y + 0.01) << m.dy;
    else
      EXPECT_LT(knee_->position.y, -0.01) << m.dy;
    last = knee_->position;
    // The parent and the child stay.
    ExpectPoint(hip_->position, {-0.2, -0.4, -1}, "hip");
    ExpectPoint(foot_->position, {0.2, 0.4, 1}, "foot");
    // The two bones as they stand now, replacing the last drag's.
    ASSERT_EQ(guides->Count(), guidesBefore + 2);
    const CrQView::GuideRecord a = guides->GetAt(guidesBefore), b = guides->GetAt(guidesBefore + 1);
    EXPECT_EQ(a.lineCode, CrQTrackJointDrag::kGuideCode);
    EXPECT_EQ(b.lineCode, CrQTrackJointDrag::kGuideCode);
    ExpectPoint(a.a, hip_->position, "first guide from the parent");
    ExpectPoint(a.b, knee_->position, "first guide to the joint");
    ExpectPoint(b.a, knee_->position, "second guide from the joint");
    ExpectPoint(b.b, foot_->position, "second guide to the child");
    const CrVec3 moved = CrVecSub(knee_->position, {0.6, 0, 0});
    ExpectPoint(tracker.Accumulated(), moved, "accumulated");
  }
  // The same point again is no drag.
  EXPECT_FALSE(tracker.Drag(mouse, 0));
}

TEST_F(CrQTrackJointDragTest, RestartMeasuresFromWhereTheJointNowStands) {
  ShowAlongZ();
  CrQTrackJointDrag tracker;
  const CrQMousePoint press = PixelOf(knee_->position);
  ASSERT_TRUE(tracker.Press(press, 0, view_.get(), doc_->TrackHost()));
  const CrQMousePoint first = {press.x, static_cast<int16_t>(press.y - 12)};
  ASSERT_TRUE(tracker.Drag(first, 0));
  const CrVec3 placed = knee_->position;
  tracker.Restart();
  EXPECT_EQ(tracker.PressPoint().x, first.x);
  EXPECT_EQ(tracker.PressPoint().y, first.y);
  ExpectPoint(tracker.WorkingPoint(), placed, "working point");
  ExpectPoint(tracker.Accumulated(), {0, 0, 0}, "accumulated");
  // One pixel further moves the knee a little from where it stands, not the whole way
  // again from where it stood at the press.
  ASSERT_TRUE(tracker.Drag({first.x, static_cast<int16_t>(first.y - 1)}, 0));
  const double step = CrPointDistance(&knee_->position, &placed);
  EXPECT_GT(step, 0.0);
  EXPECT_LT(step, 0.1);
  const CrVec3 kneeAtPress = {0.6, 0, 0};
  EXPECT_NEAR(ShinLength(), CrPointDistance(&kneeAtPress, &foot_->position), kJointTol);
}

// The release finishes as a bone drag's: a bound body follows the moved bones, the
// selection and the display caches are cleared; out of memory in a pass answers false.
TEST_F(CrQTrackJointDragTest, ReleaseRunsTheUpdatePasses) {
  CrMVertex* v = build_->Body()->NewVertexAt({0.5, 0.3, 0.6});
  const int32_t shin = build_->BoneIndex(shin_);
  build_->Bind([&](int32_t, const CrVec3&) { return CharacterBuilder::Influence({{shin, 1.0, 0.5}}); });
  ShowAlongZ();
  struct Case {
    bool failing;
    int16_t dy;  // each case drags elsewhere, so that the bones' matrices change in each
    bool answer;
  };
  // The failing case first: the first matrices pass of a bone object grows its list of
  // changed bones, which then needs memory.
  const Case cases[] = {{true, -20, false}, {false, -12, true}};
  for (const Case& c : cases) {
    bones_->SetFlag(true);
    knee_->SetPosition({0.6, 0, 0});
    v->SetPosition({0.5, 0.3, 0.6});
    const CrVec3 rest = v->position;
    CrQTrackJointDrag tracker;
    const CrQMousePoint press = PixelOf(knee_->position);
    ASSERT_TRUE(tracker.Press(press, 0, view_.get(), doc_->TrackHost()));
    ASSERT_TRUE(tracker.Drag({press.x, static_cast<int16_t>(press.y + c.dy)}, 0));
    hand_->flags |= CrMVertex::kSelected;
    bones_->InvalidateSelectionCache();
    ASSERT_TRUE(bones_->HasElementSelection());
    bool answer = false;
    {
      CrScopedAllocFailure fail([&](std::size_t) { return c.failing; });
      answer = tracker.Release();
    }
    EXPECT_EQ(answer, c.answer) << c.failing;
    EXPECT_EQ(gEngine.errorState, c.answer ? 0 : 2) << c.failing;
    if (c.answer) {
      EXPECT_GT(CrPointDistance(&v->position, &rest), 0.01);
      EXPECT_FALSE(bones_->HasElementSelection());
    } else {
      EXPECT_EQ(CrPointDistance(&v->position, &rest), 0.0);
    }
    CrClearError();
  }
}

}  // namespace
