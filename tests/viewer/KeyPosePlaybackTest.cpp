// The key-pose animation: one frame per tick of the animation timer, blending each key pose
// toward the next over its in-between frames, the last wrapping to the first.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/viewer/MainWindowTestSupport.h"
#include "viewer/PosePlayer.h"
#include "viewer/ViewerDlg.h"

namespace {

using viewertest::MainWindowTest;
using viewertest::SamePose;

class KeyPosePlaybackTest : public MainWindowTest {
 protected:
  // Whether the current pose is key a blended toward key b at t.
  bool ShowsBlend(int32_t a, int32_t b, double t) {
    PosePlayer expected;
    if (expected.Blend(dialog->KeyPose(a), dialog->KeyPose(b), t) != 0) return false;
    return SamePose(dialog->CurrentPose().GetPose(), expected.GetPose());
  }
};

struct Step {
  int32_t segment;
  double frame;
  int32_t from, to;  // the keys blended
  double t;
};

// Each case starts the work afresh, which loads the document and draws its first frame: a
// case is its own test, so that ctest runs the cases side by side in processes of their own.
struct SegmentCase {
  const char* name;
  std::map<std::string, std::string> def;
  std::vector<Step> steps;  // after each tick
};
const SegmentCase kSegmentCases[] = {
    {"TheTwoKeysAlternateWithoutInBetweens",
     {{"Number", "2"}, {"anime1", "0"}, {"anime2", "0"}},
     {{1, 0.0, 1, 0, 0.0}, {0, 0.0, 0, 1, 0.0}, {1, 0.0, 1, 0, 0.0}, {0, 0.0, 0, 1, 0.0}}},
    {"ThreeInBetweensAfterKey1",
     {{"Number", "2"}, {"anime1", "3"}, {"anime2", "0"}},
     {{0, 1.0, 0, 1, 0.25},
      {0, 2.0, 0, 1, 0.5},
      {0, 3.0, 0, 1, 0.75},
      {1, 0.0, 1, 0, 0.0},
      {0, 0.0, 0, 1, 0.0},
      {0, 1.0, 0, 1, 0.25}}},
    {"OneKeyBlendsWithItself", {{"Number", "1"}, {"anime1", "1"}}, {{0, 1.0, 0, 0, 0.5}, {0, 0.0, 0, 0, 0.0}}},
    {"TheDemosFourKeys", {}, {{0, 1.0, 0, 1, 1.0 / 9}, {0, 2.0, 0, 1, 2.0 / 9}}},
};

// gtest names the parameter by this in the test's listing and its failures.
void PrintTo(const SegmentCase& c, std::ostream* out) { *out << c.name; }

class KeyPoseSegmentTest : public KeyPosePlaybackTest, public testing::WithParamInterface<SegmentCase> {};

TEST_P(KeyPoseSegmentTest, FramesFollowTheSegmentsInOrder) {
  const SegmentCase& c = GetParam();
  EditDef(c.def);
  ASSERT_TRUE(StartPre());
  ASSERT_TRUE(dialog->Playing());
  int32_t index = dialog->CacheIndex();
  for (std::size_t k = 0; k < c.steps.size(); ++k) {
    SCOPED_TRACE(k);
    const Step& step = c.steps[k];
    ASSERT_TRUE(timers.Fire(ViewerDlg::kTimerAnimation));
    EXPECT_EQ(dialog->Live().segment, step.segment);
    EXPECT_EQ(dialog->Live().frame, step.frame);
    EXPECT_TRUE(ShowsBlend(step.from, step.to, step.t));
    EXPECT_EQ(dialog->CacheIndex(), ++index);
  }
}

INSTANTIATE_TEST_SUITE_P(EachDef, KeyPoseSegmentTest, testing::ValuesIn(kSegmentCases),
                         [](const testing::TestParamInfo<SegmentCase>& info) { return std::string(info.param.name); });

TEST_F(KeyPosePlaybackTest, StoppedAnimationDoesNotAdvance) {
  ASSERT_TRUE(StartPre());
  ASSERT_TRUE(timers.Fire(ViewerDlg::kTimerAnimation));
  dialog->OnCommand(10001);
  EXPECT_FALSE(dialog->Playing());
  ASSERT_TRUE(timers.IsSet(ViewerDlg::kTimerAnimation));
  const int32_t frames = dialog->FramesShown();
  ASSERT_TRUE(timers.Fire(ViewerDlg::kTimerAnimation));
  EXPECT_EQ(dialog->Live().frame, 0.0);
  EXPECT_EQ(dialog->FramesShown(), frames) << "idle is idle";
  EXPECT_TRUE(SamePose(dialog->CurrentPose().GetPose(), dialog->Pose(1).GetPose()));
}

TEST_F(KeyPosePlaybackTest, PlayingAgainGoesOnFromWhereItStopped) {
  ASSERT_TRUE(StartPre());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(timers.Fire(ViewerDlg::kTimerAnimation));
  dialog->OnCommand(40000);
  dialog->OnCommand(40000);
  ASSERT_TRUE(dialog->Playing());
  ASSERT_TRUE(timers.Fire(ViewerDlg::kTimerAnimation));
  EXPECT_EQ(dialog->Live().frame, 4.0);
  EXPECT_TRUE(ShowsBlend(0, 1, 4.0 / 9));
}

TEST_F(KeyPosePlaybackTest, SavedSegmentBeyondTheKeysIsLimited) {
  ASSERT_TRUE(StartWork());
  ASSERT_EQ(dialog->KeyPoseCount(), 4);
  dialog->Live().segment = 9;
  dialog->Live().frame = 2.0;
  dialog->Live().poseCommand = 0;  // the animation was the choice
  Close();
  ASSERT_TRUE(StartWork());
  EXPECT_EQ(dialog->Live().segment, 1);
  EXPECT_TRUE(ShowsBlend(1, 2, 2.0 / 7));
  ASSERT_TRUE(timers.Fire(ViewerDlg::kTimerAnimation));
  EXPECT_EQ(dialog->Live().segment, 1);
  EXPECT_EQ(dialog->Live().frame, 3.0);
  EXPECT_TRUE(ShowsBlend(1, 2, 3.0 / 7));
}

// Segment 1 has 6 in-between frames. The frame travels as a 32-bit float. Each case starts
// the work twice: a case is its own test, as above.
struct SavedFrameCase {
  const char* name;
  double saved;
  double started;
};
const SavedFrameCase kSavedFrameCases[] = {
    {"NoNumber", std::numeric_limits<double>::quiet_NaN(), 0.0},
    {"FarBelow", -1e30, 0.0},
    {"PastTheLastInBetween", 7.0, 0.0},
    {"Infinite", std::numeric_limits<double>::infinity(), 0.0},
    {"TheLastInBetween", 6.0, 6.0},
};

void PrintTo(const SavedFrameCase& c, std::ostream* out) { *out << c.name; }

class KeyPoseSavedFrameTest : public KeyPosePlaybackTest, public testing::WithParamInterface<SavedFrameCase> {};

TEST_P(KeyPoseSavedFrameTest, SavedFrameOutsideItsSegmentStartsTheSegment) {
  const SavedFrameCase& c = GetParam();
  ASSERT_TRUE(StartWork());
  ASSERT_EQ(dialog->KeyPoseCount(), 4);
  dialog->Live().segment = 1;
  dialog->Live().frame = c.saved;
  dialog->Live().poseCommand = 0;  // the animation was the choice
  Close();
  ASSERT_TRUE(StartWork());
  EXPECT_EQ(dialog->Live().segment, 1);
  EXPECT_EQ(dialog->Live().frame, c.started);
  EXPECT_TRUE(ShowsBlend(1, 2, c.started / 7));
  // The animation moves on from there.
  ASSERT_TRUE(timers.Fire(ViewerDlg::kTimerAnimation));
  const bool nextSegment = c.started + 1 > 6;
  EXPECT_EQ(dialog->Live().segment, nextSegment ? 2 : 1);
  EXPECT_EQ(dialog->Live().frame, nextSegment ? 0.0 : c.started + 1);
}

INSTANTIATE_TEST_SUITE_P(EachFrame, KeyPoseSavedFrameTest, testing::ValuesIn(kSavedFrameCases),
                         [](const testing::TestParamInfo<SavedFrameCase>& info) {
                           return std::string(info.param.name);
                         });

// One loop of the demo has 4 + 8 + 6 + 8 + 6 frames; with the cache on, the second loop
// comes from the cache.
TEST_F(KeyPosePlaybackTest, SecondLoopComesFromTheCache) {
  ASSERT_TRUE(StartPre());
  dialog->OnCommand(40005);
  ASSERT_TRUE(dialog->CacheOn());
  ASSERT_EQ(dialog->Cache().SlotCount(), 32);
  const int32_t cached = dialog->FramesFromCache();
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(timers.Fire(ViewerDlg::kTimerAnimation));
  EXPECT_EQ(dialog->FramesFromCache(), cached);
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(timers.Fire(ViewerDlg::kTimerAnimation));
  EXPECT_EQ(dialog->FramesFromCache(), cached + 32);
  EXPECT_EQ(dialog->Live().segment, 0);
  EXPECT_EQ(dialog->Live().frame, 0.0);
}

}  // namespace
