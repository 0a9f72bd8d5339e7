// The bone-size tracker: the size value scaled by the mouse's fall against the window
// width, its two floors, drags measured from the press, presses that take nothing, and
// the release's passes and answers.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "engine/base/CrAlloc.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/track/CrQTrackBoneSize.h"
#include "tests/support/CharacterBuilder.h"
#include "tests/track/TrackViewTest.h"

namespace {

constexpr double kSizeTol = 1e-12;

// Two bones of length 1 along y, hip (a root) -> knee -> foot; the thigh's size 0.5, the
// shin's 0.1.
class CrQTrackBoneSizeTest : public TrackViewTest {
 protected:
  void SetUp() override {
    TrackViewTest::SetUp();
    build_.emplace(doc_.get());
    CharacterBuilder& c = *build_;
    bones_ = c.bones();
    hip_ = c.Joint({0, -1, 0}, CrMBoneObj::kRootJoint);
    knee_ = c.Joint({0, 0, 0});
    foot_ = c.Joint({0, 1, 0});
    thigh_ = c.Bone(hip_, knee_);
    shin_ = c.Bone(knee_, foot_);
    c.MakeBoneRecords(0.5);
    Record(shin_)->blendDistance = 0.1;
  }
  CrMBoneRecord* Record(CrMLine* line) { return bones_->FindBoneRecord(line); }
  CrQMousePoint Middle(CrMLine* line) {
    return PixelOf(CrVecScale(CrVecAdd(line->endA->position, line->endB->position), 0.5));
  }

  std::optional<CharacterBuilder> build_;
  CrMBoneObj* bones_ = nullptr;
  CrMVertex* hip_ = nullptr;
  CrMVertex* knee_ = nullptr;
  CrMVertex* foot_ = nullptr;
  CrMLine* thigh_ = nullptr;
  CrMLine* shin_ = nullptr;
};

TEST_F(CrQTrackBoneSizeTest, FallAgainstTheWindowWidthScalesTheSize) {
  Show();
  ASSERT_EQ(view_->GetViewportRect().Width(), kViewSide);
  struct Case {
    const char* what;
    bool onShin;
    int16_t dx, dy;
    double footY;  // where the foot stands during the drag
    double want;
  };
  const Case cases[] = {
      {"a whole width down: five times", false, 0, 80, 1, 2.5},
      {"a quarter width down: twice", false, 0, 20, 1, 1.0},
      {"an eighth up: half", false, 0, -10, 1, 0.25},
      {"a quarter up: the factor's floor", false, 0, -20, 1, 0.025},
      {"a whole width up: still the floor", false, 0, -80, 1, 0.025},
      {"sideways only: unchanged", false, 30, 0, 1, 0.5},
      {"shin an eighth up", true, 0, -10, 1, 0.05},
      {"shin a quarter up: 2 % of its length", true, 0, -20, 1, 0.02},
      {"shin stretched to 3: 2 % of the length it has now", true, 0, -20, 3, 0.06},
  };
  for (const Case& c : cases) {
    CrMLine* line = c.onShin ? shin_ : thigh_;
    const double other = Record(c.onShin ? thigh_ : shin_)->blendDistance;
    CrQTrackBoneSize tracker;
    const CrQMousePoint press = Middle(line);
    ASSERT_TRUE(tracker.Press(press, 0, view_.get(), doc_->TrackHost())) << c.what;
    ASSERT_EQ(tracker.Object(), bones_) << c.what;
    ASSERT_EQ(tracker.Line(), line) << c.what;
    const double atPress = Record(line)->blendDistance;
    EXPECT_EQ(tracker.SizeAtPress(), atPress) << c.what;
    foot_->SetPosition({0, c.footY, 0});
    EXPECT_TRUE(tracker.Drag({static_cast<int16_t>(press.x + c.dx), static_cast<int16_t>(press.y + c.dy)}, 0))
        << c.what;
    ASSERT_EQ(gEngine.errorState, 0) << c.what;
    EXPECT_NEAR(Record(line)->blendDistance, c.want, kSizeTol) << c.what;
    EXPECT_EQ(Record(c.onShin ? thigh_ : shin_)->blendDistance, other) << c.what;
    // The first constraint pair shows the size, the others nothing.
    int16_t codes[CrQTrack::kConstraintPairs];
    double values[CrQTrack::kConstraintPairs];
    tracker.GetConstraints(codes, values);
    EXPECT_EQ(codes[0], CrQTrackBoneSize::kSizeCode) << c.what;
    EXPECT_EQ(values[0], Record(line)->blendDistance) << c.what;
    for (int32_t i = 1; i < CrQTrack::kConstraintPairs; ++i) EXPECT_EQ(codes[i], 0) << c.what;
    // Every case starts from the same sizes and skeleton.
    Record(line)->blendDistance = atPress;
    foot_->SetPosition({0, 1, 0});
  }
}

TEST_F(CrQTrackBoneSizeTest, DragsScaleTheSizeAtPressAndSkipARepeatedPoint) {
  Show();
  CrQTrackBoneSize tracker;
  const CrQMousePoint press = Middle(thigh_);
  ASSERT_TRUE(tracker.Press(press, 0, view_.get(), doc_->TrackHost()));
  ASSERT_TRUE(tracker.Drag({press.x, static_cast<int16_t>(press.y + 20)}, 0));
  EXPECT_NEAR(Record(thigh_)->blendDistance, 1.0, kSizeTol);
  // A further quarter width: three times the size at the press, not twice the last size.
  ASSERT_TRUE(tracker.Drag({press.x, static_cast<int16_t>(press.y + 40)}, 0));
  EXPECT_NEAR(Record(thigh_)->blendDistance, 1.5, kSizeTol);
  EXPECT_EQ(tracker.LastPoint().y, press.y + 40);
  // The same point again is no drag.
  Record(thigh_)->blendDistance = 7.0;
  EXPECT_FALSE(tracker.Drag({press.x, static_cast<int16_t>(press.y + 40)}, 0));
  EXPECT_EQ(Record(thigh_)->blendDistance, 7.0);
  EXPECT_EQ(gEngine.errorState, 0);
}

TEST_F(CrQTrackBoneSizeTest, PressWithoutABoneRecordTakesNothing) {
  CrMLine* loose = PlainLine({2, -1, 0}, {2, 1, 0});
  Show();
  struct Case {
    const char* what;
    CrQMousePoint mouse;
    bool dropRecords;
  };
  const Case cases[] = {
      {"empty space", PixelOf({1, 0.5, 0}), false},
      {"a line of a plain mesh", PixelOf({2, 0, 0}), false},
      {"a bone without a record", Middle(thigh_), true},
  };
  ASSERT_NE(loose, nullptr);
  for (const Case& c : cases) {
    if (c.dropRecords) bones_->BoneRecords().Clear();
    CrQTrackBoneSize tracker;
    EXPECT_FALSE(tracker.Press(c.mouse, 0, view_.get(), doc_->TrackHost())) << c.what;
    EXPECT_EQ(gEngine.errorState, 0) << c.what;
    EXPECT_EQ(tracker.Object(), nullptr) << c.what;
    EXPECT_FALSE(tracker.Drag({c.mouse.x, static_cast<int16_t>(c.mouse.y + 20)}, 0)) << c.what;
    EXPECT_TRUE(tracker.Release()) << c.what;
    EXPECT_EQ(gEngine.errorState, 0) << c.what;
    if (!c.dropRecords) {
      EXPECT_EQ(Record(thigh_)->blendDistance, 0.5) << c.what;
      EXPECT_EQ(Record(shin_)->blendDistance, 0.1) << c.what;
    }
  }
}

TEST_F(CrQTrackBoneSizeTest, PressWithoutAViewIsDeclined) {
  CrQTrackBoneSize tracker;
  EXPECT_FALSE(tracker.Press({5, 5}, 0, nullptr, doc_->TrackHost()));
  EXPECT_EQ(gEngine.errorState, 1);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  EXPECT_EQ(tracker.Object(), nullptr);
  CrClearError();
  EXPECT_FALSE(tracker.Drag({5, 25}, 0));
  EXPECT_EQ(Record(thigh_)->blendDistance, 0.5);
  EXPECT_EQ(Record(shin_)->blendDistance, 0.1);
}

// The release brings a bound body along: the larger size lengthens the ramp at the sharp
// knee, and the body vertex bound inside it follows. Out of memory in a pass answers
// false; with the bound flag clear the body stays.
TEST_F(CrQTrackBoneSizeTest, ReleaseRefreshesABoundBody) {
  knee_->flags |= CrMVertex::kSharp;
  // A body vertex beside the thigh near the knee, bound to the thigh at 0.95: inside the
  // knee's ramp once the thigh's size is 0.1 (the ramp starts at 0.9), outside it at 0.02
  // (at 0.98).
  CrMVertex* v = build_->Body()->NewVertexAt({0.1, -0.1, 0});
  const int32_t thigh = build_->BoneIndex(thigh_);
  build_->Bind([&](int32_t, const CrVec3&) { return CharacterBuilder::Influence({{thigh, 1.0, 0.95}}); });
  Record(thigh_)->blendDistance = 0.02;
  Record(shin_)->blendDistance = 0.5;
  // The shin bent a quarter turn, the body vertex put where the bones now carry it. No
  // body pass has run yet: the first one gathers the driven meshes into a list that then
  // needs memory, which the failing case denies.
  foot_->SetPosition({1, 0, 0});
  bones_->UpdateBoneRecords(CrMBoneObj::ChangedBones::kEvery);
  ASSERT_EQ(gEngine.errorState, 0);
  // The step that bent it closed: the bones' matrices are saved as they stand, so that
  // only the body refresh, not the passes after a joint move, sees the size change.
  bones_->EndEdit(false);
  ASSERT_EQ(gEngine.errorState, 0);
  // Outside the knee's ramp the thigh alone, which has not moved, carries the vertex.
  const CrVec3 posed = bones_->DeformVertex(bones_->Influences()[0], bones_->RestPositions()[0]);
  EXPECT_LT(CrPointDistance(&posed, &v->position), 1e-12);
  Show();
  struct Case {
    bool bound;
    bool failing;
    bool answer;
  };
  const Case cases[] = {{true, true, false}, {true, false, true}, {false, false, true}};
  for (const Case& c : cases) {
    bones_->SetFlag(c.bound);
    v->SetPosition(posed);
    Record(thigh_)->blendDistance = 0.02;
    CrQTrackBoneSize tracker;
    const CrQMousePoint press = Middle(thigh_);
    ASSERT_TRUE(tracker.Press(press, 0, view_.get(), doc_->TrackHost())) << c.bound << c.failing;
    ASSERT_TRUE(tracker.Drag({press.x, static_cast<int16_t>(press.y + kViewSide)}, 0));
    EXPECT_NEAR(Record(thigh_)->blendDistance, 0.1, kSizeTol);
    bool answer = false;
    {
      CrScopedAllocFailure fail([&](std::size_t) { return c.failing; });
      answer = tracker.Release();
    }
    EXPECT_EQ(answer, c.answer) << c.bound << c.failing;
    EXPECT_EQ(gEngine.errorState, c.answer ? 0 : 2) << c.bound << c.failing;
    const double moved = CrPointDistance(&v->position, &posed);
    if (c.bound && !c.failing)
      EXPECT_GT(moved, 1e-3);
    else
      EXPECT_EQ(moved, 0.0) << c.bound << c.failing;
    CrClearError();
  }
}

}  // namespace
