// The main window after start-up: the right-click and system menus, the commands, the
// timers they arm, the turning steps, drags and when a change draws.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "tests/viewer/MainWindowTestSupport.h"
#include "viewer/ViewerDlg.h"
#include "viewer/ViewerDlgSettings.h"

namespace {

using viewertest::MainWindowTest;

// The menu without its submenus, as "id:text" and "-" for separators.
std::vector<std::string> Outline(const PopupMenu& menu) {
  std::vector<std::string> lines;
  for (const MenuItem& item : menu) lines.push_back(item.separator ? "-" : std::to_string(item.id) + ":" + item.text);
  return lines;
}

std::vector<int32_t> CheckedIds(const PopupMenu& menu) {
  std::vector<int32_t> ids;
  for (const MenuItem& item : menu) {
    if (item.checked) ids.push_back(item.id);
    for (const MenuItem& sub : item.submenu)
      if (sub.checked) ids.push_back(sub.id);
  }
  return ids;
}

const char* const kCacheQuestion =
    "キャッシュを有効にすると、多くのメモリを消費するため、\n環境によっては、快適に動作しないことがあります\n\n"
    "キャッシュを有効にしてよろしいですか";

class ViewerDlgCommandsTest : public MainWindowTest {};

// The pixels of a frame that show something (alpha above 0).
int VisiblePixels(const platform::Bitmap& frame) {
  int count = 0;
  for (int32_t y = 0; y < frame.Height(); ++y)
    for (int32_t x = 0; x < frame.Width(); ++x) count += frame.Row(y)[4 * x + 3] != 0;
  return count;
}

// The middle of the model on a frame: the centre of its pixels weighted by their alpha.
struct Centre {
  double x = 0.0, y = 0.0;
};
Centre ModelCentre(const platform::Bitmap& frame) {
  double sum = 0.0, x = 0.0, y = 0.0;
  for (int32_t row = 0; row < frame.Height(); ++row)
    for (int32_t column = 0; column < frame.Width(); ++column) {
      const double alpha = frame.Row(row)[4 * column + 3];
      sum += alpha;
      x += alpha * column;
      y += alpha * row;
    }
  return sum > 0.0 ? Centre{x / sum, y / sum} : Centre{};
}

TEST_F(ViewerDlgCommandsTest, ContextMenuListsEveryCommandInItsPlace) {
  ASSERT_TRUE(StartPre());
  const PopupMenu menu = dialog->BuildContextMenu();
  const std::vector<std::string> expected = {"0:ポーズの変更",
                                             "0:ランダムにポーズ切り替え",
                                             "40000:アニメーション再生",
                                             "-",
                                             "0:自動回転",
                                             "40001:最初の表示角度に戻す",
                                             "-",
                                             "40002:ツールウィンドウ表示",
                                             "40005:キャッシュを有効にする",
                                             "-",
                                             "40004:タイマー設定",
                                             "40003:この作品について",
                                             "-",
                                             "57665:終了"};
  EXPECT_EQ(Outline(menu), expected);
  EXPECT_EQ(Outline(menu[0].submenu), (std::vector<std::string>{"10000:ポーズ1", "10001:ポーズ2", "10002:ポーズ3"}));
  EXPECT_EQ(Outline(menu[1].submenu), (std::vector<std::string>{"30000:1秒", "30001:10秒", "30002:5分", "30003:1時間",
                                                                "30004:起動時のみ切り替え"}));
  EXPECT_EQ(Outline(menu[4].submenu), (std::vector<std::string>{"20000:回転なし", "20001:左に回転", "20002:右に回転",
                                                                "20003:左にゆっくり", "20004:右にゆっくり"}));
  // After start: pose 1, no interval, the animation plays, no turning, the tool window
  // shows.
  EXPECT_EQ(CheckedIds(menu), (std::vector<int32_t>{10000, 40000, 20000, 40002}));
  for (const MenuItem& item : menu) EXPECT_FALSE(item.grayed) << item.text;
}

TEST_F(ViewerDlgCommandsTest, ContextMenuGreysWhatTheWorkLacks) {
  struct Case {
    const char* poses;
    const char* keyPoses;
    int32_t poseItems;
    bool posesGreyed;
    bool playGreyed;
  };
  const Case cases[] = {
      {"3", "4", 3, false, false},
      {"2", "0", 2, false, true},
      {"1", "4", 1, true, false},
      {"0", "0", 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.poses) + " poses, " + c.keyPoses + " key poses");
    EditDef({{"PoseNumber", c.poses}, {"Number", c.keyPoses}});
    ASSERT_TRUE(StartPre());
    const PopupMenu menu = dialog->BuildContextMenu();
    ASSERT_EQ(menu.size(), 14u);
    EXPECT_EQ(static_cast<int32_t>(menu[0].submenu.size()), c.poseItems);
    EXPECT_EQ(menu[0].grayed, c.posesGreyed);
    EXPECT_EQ(menu[1].grayed, c.posesGreyed);
    EXPECT_EQ(menu[2].grayed, c.playGreyed);
    EXPECT_EQ(menu[2].checked, !c.playGreyed) << "the animation plays from the start when there is one";
    Close();
  }
}

TEST_F(ViewerDlgCommandsTest, CheckMarksFollowTheChoices) {
  ASSERT_TRUE(StartPre());
  dialog->OnCommand(30001);
  dialog->OnCommand(20003);
  dialog->OnCommand(40005);  // the question is answered Yes
  EXPECT_EQ(CheckedIds(dialog->BuildContextMenu()), (std::vector<int32_t>{30001, 20003, 40002, 40005}));
  dialog->OnCommand(10002);
  dialog->OnCommand(40002);
  EXPECT_EQ(CheckedIds(dialog->BuildContextMenu()), (std::vector<int32_t>{10002, 20003, 40005}));
}

TEST_F(ViewerDlgCommandsTest, RightClickOpensTheMenuThereAndRunsTheChoice) {
  ASSERT_TRUE(StartPre());
  ui.answers = {20001, 0};
  dialog->OnContextMenu(300, 200);
  ASSERT_EQ(ui.menus.size(), 1u);
  EXPECT_EQ(ui.menuPoints[0], std::make_pair(300, 200));
  EXPECT_EQ(dialog->Live().rotationCommand, 20001);
  EXPECT_EQ(dialog->Live().rotationSpeed, 6000.0);
  // Nothing chosen: nothing changes.
  dialog->OnContextMenu(1, 2);
  EXPECT_EQ(ui.menus.size(), 2u);
  EXPECT_EQ(dialog->Live().rotationCommand, 20001);
}

TEST_F(ViewerDlgCommandsTest, StartArmsTheAnimationAndRotationTimers) {
  ASSERT_TRUE(StartPre());
  EXPECT_EQ(timers.Armed(), (std::map<uint32_t, uint32_t>{{2, 1000 / 12}, {16, 100}}));
}

// What each command leaves behind, from the state after start (pose 1, the animation
// playing at 12 frames a second, no turning).
// What each command leaves set, from the state start-up leaves. Every case starts the work
// afresh, which loads the document and draws its first frame: a case is its own test, so
// that ctest runs the cases side by side, each in its own process, instead of one process
// starting the work sixteen times in a row.
struct CommandCase {
  int32_t id;
  int32_t playRate, poseCommand, intervalCommand, rotationCommand;
  double speed;
  uint32_t timer1, timer2, timer16;  // 0: not armed
};
const CommandCase kCommandCases[] = {
    {10001, 0, 10001, 0, 20000, 0.0, 0, 83, 100},
    {10004, 0, 10004, 0, 20000, 0.0, 0, 83, 100},
    {20000, 12, 10000, 0, 20000, 0.0, 0, 83, 100},
    {20001, 12, 10000, 0, 20001, 6000.0, 0, 83, 100},
    {20002, 12, 10000, 0, 20002, -6000.0, 0, 83, 100},
    {20003, 12, 10000, 0, 20003, 30000.0, 0, 83, 100},
    {20004, 12, 10000, 0, 20004, -30000.0, 0, 83, 100},
    {30000, 0, 0, 30000, 20000, 0.0, 1000, 83, 100},
    {30001, 0, 0, 30001, 20000, 0.0, 10000, 83, 100},
    {30002, 0, 0, 30002, 20000, 0.0, 300000, 83, 100},
    {30003, 0, 0, 30003, 20000, 0.0, 3600000, 83, 100},
    {30004, 0, 0, 30004, 20000, 0.0, 0, 83, 100},
    {40000, 0, 0, 0, 20000, 0.0, 0, 0, 100},
    {40001, 0, 10000, 0, 20000, 0.0, 0, 0, 100},
    {40004, 12, 10000, 0, 20000, 0.0, 0, 83, 100},  // the alarm dialog is not here
    {12345, 12, 10000, 0, 20000, 0.0, 0, 83, 100},
};

// gtest names the parameter by this in the test's listing and its failures.
void PrintTo(const CommandCase& c, std::ostream* out) { *out << "command " << c.id; }

class ViewerDlgCommandStateTest : public MainWindowTest, public testing::WithParamInterface<CommandCase> {};

TEST_P(ViewerDlgCommandStateTest, CommandsSetTheStateAndTheirTimers) {
  const CommandCase& c = GetParam();
  ASSERT_TRUE(StartPre());
  dialog->OnCommand(c.id);
  const ViewState& live = dialog->Live();
  EXPECT_EQ(live.playRate, c.playRate);
  EXPECT_EQ(live.poseCommand, c.poseCommand);
  EXPECT_EQ(live.intervalCommand, c.intervalCommand);
  EXPECT_EQ(live.rotationCommand, c.rotationCommand);
  EXPECT_EQ(live.rotationSpeed, c.speed);
  EXPECT_EQ(Interval(1), c.timer1);
  EXPECT_EQ(Interval(2), c.timer2);
  EXPECT_EQ(Interval(16), c.timer16);
}

INSTANTIATE_TEST_SUITE_P(EachCommand, ViewerDlgCommandStateTest, testing::ValuesIn(kCommandCases),
                         [](const testing::TestParamInfo<CommandCase>& info) { return std::to_string(info.param.id); });

TEST_F(ViewerDlgCommandsTest, PlayTogglesTheAnimationAtTheWorksRate) {
  ASSERT_TRUE(StartPre());
  dialog->OnCommand(30000);
  dialog->OnCommand(40000);
  EXPECT_EQ(dialog->Live().playRate, 12);
  EXPECT_EQ(dialog->Live().intervalCommand, 0);
  EXPECT_EQ(Interval(1), 0u) << "the random pose stops";
  EXPECT_EQ(Interval(2), 83u);
  dialog->OnCommand(40000);
  EXPECT_EQ(dialog->Live().playRate, 0);
  EXPECT_FALSE(timers.IsSet(2));
}

TEST_F(ViewerDlgCommandsTest, PoseCommandShowsThePose) {
  ASSERT_TRUE(StartPre());
  dialog->OnCommand(10002);
  EXPECT_EQ(dialog->Live().poseIndex, 2);
  EXPECT_TRUE(viewertest::SamePose(dialog->CurrentPose().GetPose(), dialog->Pose(2).GetPose()));
  // Pose 5 of a work with three is its pose 5 mod 3.
  dialog->OnCommand(10004);
  EXPECT_EQ(dialog->Live().poseIndex, 1);
  EXPECT_TRUE(viewertest::SamePose(dialog->CurrentPose().GetPose(), dialog->Pose(1).GetPose()));
}

TEST_F(ViewerDlgCommandsTest, RandomPoseTimerShowsOneOfThePoses) {
  ASSERT_TRUE(StartPre());
  dialog->OnCommand(30000);
  for (int n = 0; n < 5; ++n) {
    ASSERT_TRUE(timers.Fire(1));
    const int32_t i = dialog->Live().poseIndex;
    ASSERT_TRUE(i >= 0 && i < 3);
    EXPECT_EQ(dialog->Live().poseCommand, 10000 + i);
    EXPECT_EQ(dialog->Live().intervalCommand, 30000);
    EXPECT_TRUE(viewertest::SamePose(dialog->CurrentPose().GetPose(), dialog->Pose(i).GetPose()));
  }
}

TEST_F(ViewerDlgCommandsTest, WithoutPosesThePoseCommandsChangeNoPose) {
  EditDef({{"PoseNumber", "0"}, {"Number", "0"}});
  ASSERT_TRUE(StartPre());
  dialog->OnCommand(10001);
  EXPECT_EQ(dialog->Live().poseCommand, 10001);
  EXPECT_EQ(dialog->Live().poseIndex, 0);
  dialog->OnCommand(30000);
  ASSERT_TRUE(timers.Fire(1));
  EXPECT_EQ(dialog->Live().poseIndex, 0);
}

TEST_F(ViewerDlgCommandsTest, CachedSlowTurnStepsASixtiethOfATurnEvery500Ms) {
  ASSERT_TRUE(StartPre());
  dialog->OnCommand(40000);  // stop the animation
  dialog->OnCommand(40005);  // Yes
  ASSERT_TRUE(dialog->CacheOn());
  dialog->OnCommand(20003);
  EXPECT_EQ(Interval(16), 500u);
  ViewState& live = dialog->Live();
  live.angles[0] = 0.0;
  const int32_t index = dialog->CacheIndex();
  ASSERT_TRUE(timers.Fire(16));
  EXPECT_EQ(live.angles[0], 0.10471666666666667);
  EXPECT_EQ(dialog->CacheIndex(), index + 1);
  live.angles[0] = 6.2;
  ASSERT_TRUE(timers.Fire(16));
  EXPECT_EQ(live.angles[0], 0.021716666666666384);
  EXPECT_EQ(dialog->CacheIndex(), index + 2);

  dialog->OnCommand(20004);
  EXPECT_EQ(Interval(16), 500u);
  live.angles[0] = -6.2;
  const int32_t right = dialog->CacheIndex();
  ASSERT_TRUE(timers.Fire(16));
  EXPECT_EQ(live.angles[0], -6.2 - 0.10471666666666667 + 6.283);
  ASSERT_EQ(right, 0) << "a new speed starts the cache again";
  EXPECT_EQ(dialog->CacheIndex(), FrameCache::kTurnSlots - 1) << "one step back from the first slot is the last";
  // The fast turns step every 100 ms by the same sixtieth.
  dialog->OnCommand(20001);
  EXPECT_EQ(Interval(16), 100u);
  live.angles[0] = 1.0;
  ASSERT_TRUE(timers.Fire(16));
  EXPECT_EQ(live.angles[0], 1.0 + 0.10471666666666667);
}

TEST_F(ViewerDlgCommandsTest, CachedTurnFromAnAngleFarOutComesBackAtOnce) {
  // Saved angles come back unchecked: far beyond a turn, a turn is lost below their
  // precision. The cached turn takes the remainder, and starts again from no number.
  ASSERT_TRUE(StartPre());
  dialog->OnCommand(40000);  // stop the animation
  dialog->OnCommand(40005);  // Yes
  ASSERT_TRUE(dialog->CacheOn());
  const double step = 0.10471666666666667;
  struct Case {
    int32_t command;
    double angle;
    double after;
  };
  const Case cases[] = {
      {20001, 1e9, std::fmod(1e9 + step, 6.283)},
      {20002, -1e9, std::fmod(-1e9 - step, 6.283)},
      {20003, 1e30, std::fmod(1e30, 6.283)},
      {20001, std::numeric_limits<double>::infinity(), 0.0},
      {20004, -std::numeric_limits<double>::infinity(), 0.0},
      {20001, std::numeric_limits<double>::quiet_NaN(), 0.0},
      {20001, 6.3, 6.3 + step - 6.283},  // within two turns: one turn at a time, as ever
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    dialog->OnCommand(c.command);
    dialog->Live().angles[0] = c.angle;
    ASSERT_TRUE(timers.Fire(16));
    EXPECT_EQ(dialog->Live().angles[0], c.after);
  }
}

TEST_F(ViewerDlgCommandsTest, UncachedTurnStepsBySpeedEvery100Ms) {
  ASSERT_TRUE(StartPre());
  const double speeds[] = {6000.0, -6000.0, 30000.0, -30000.0};
  for (int32_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(speeds[k]);
    dialog->OnCommand(20001 + k);
    EXPECT_EQ(Interval(16), 100u);
    dialog->Live().angles[0] = 6.2;
    ASSERT_TRUE(timers.Fire(16));
    EXPECT_EQ(dialog->Live().angles[0], 6.2 + 628.3000000000001 / speeds[k]) << "no wrap without the cache";
  }
  // No turning: the timer runs but turns nothing.
  dialog->OnCommand(20000);
  dialog->Live().angles[0] = 0.5;
  ASSERT_TRUE(timers.Fire(16));
  EXPECT_EQ(dialog->Live().angles[0], 0.5);
}

TEST_F(ViewerDlgCommandsTest, CacheQuestionAnsweredNoKeepsTheCacheOffAndAsksAgain) {
  ASSERT_TRUE(StartPre());
  dialog->OnCommand(20001);
  box.answers = {platform::kIdNo, platform::kIdNo};
  dialog->OnCommand(40005);
  ASSERT_EQ(box.shown.size(), 1u);
  EXPECT_EQ(box.shown[0].text, kCacheQuestion);
  EXPECT_EQ(box.shown[0].caption, "キャッシュの使用");
  EXPECT_EQ(box.shown[0].style, platform::kMbYesNo | platform::kMbIconQuestion);
  EXPECT_FALSE(dialog->CacheOn());
  EXPECT_FALSE(dialog->CacheNotice());
  EXPECT_EQ(Interval(16), 100u) << "the turn goes on";
  const double angle = dialog->Live().angles[0];
  ASSERT_TRUE(timers.Fire(16));
  EXPECT_NE(dialog->Live().angles[0], angle);

  dialog->OnCommand(40005);
  EXPECT_EQ(box.shown.size(), 2u) << "asked again";
  EXPECT_FALSE(dialog->CacheOn());

  // Yes switches it on; afterwards it toggles without a question.
  dialog->OnCommand(40005);
  EXPECT_EQ(box.shown.size(), 3u);
  EXPECT_TRUE(dialog->CacheOn());
  EXPECT_TRUE(dialog->CacheNotice());
  EXPECT_EQ(dialog->Cache().SlotCount(), 0) << "turning while the animation plays keeps no frames";
  dialog->OnCommand(40005);
  EXPECT_FALSE(dialog->CacheOn());
  dialog->OnCommand(40005);
  EXPECT_TRUE(dialog->CacheOn());
  EXPECT_EQ(box.shown.size(), 3u);
}

TEST_F(ViewerDlgCommandsTest, CacheSwitchesTheSlowTurnTo500Ms) {
  ASSERT_TRUE(StartPre());
  dialog->OnCommand(20004);
  EXPECT_EQ(Interval(16), 100u);
  dialog->OnCommand(40005);
  EXPECT_EQ(Interval(16), 500u);
  dialog->OnCommand(40005);
  EXPECT_EQ(Interval(16), 100u);
}

TEST_F(ViewerDlgCommandsTest, FirstAngleRestoresTheStartView) {
  ASSERT_TRUE(StartPre());
  dialog->OnCommand(20001);
  dialog->DragByMode(ViewerTool::kRotate, 40, 30);
  dialog->DragByMode(ViewerTool::kZoom, 0, 70);
  ASSERT_NE(dialog->Live().angles[1], dialog->Initial().angles[1]);
  dialog->OnCommand(40001);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(dialog->Live().angles[i], dialog->Initial().angles[i]);
    EXPECT_EQ(dialog->Live().position[i], dialog->Initial().position[i]);
  }
  EXPECT_EQ(dialog->Live().distance, dialog->Initial().distance);
  EXPECT_EQ(dialog->Live().rotationCommand, 20000);
  EXPECT_EQ(dialog->Live().rotationSpeed, 0.0) << "a still model keeps no turning speed";
  EXPECT_EQ(dialog->Live().playRate, 0);
  const double angle = dialog->Live().angles[0];
  ASSERT_TRUE(timers.Fire(16));
  EXPECT_EQ(dialog->Live().angles[0], angle) << "no more turning";
}

TEST_F(ViewerDlgCommandsTest, DragsActByMode) {
  ASSERT_TRUE(StartPre());
  dialog->OnCommand(40000);  // stand still
  ViewState& live = dialog->Live();

  // Resize: at least 32 each way; the next frame has the new size.
  dialog->DragByMode(ViewerTool::kResize, 20, -10);
  EXPECT_EQ(live.clientWidth, 260);
  EXPECT_EQ(live.clientHeight, 390);
  EXPECT_EQ(window.Frame().Width(), 260);
  dialog->DragByMode(ViewerTool::kResize, -1000, -385);
  EXPECT_EQ(live.clientWidth, 32);
  EXPECT_EQ(live.clientHeight, 32);
  EXPECT_EQ(window.Frame().Height(), 32);
  dialog->DragByMode(ViewerTool::kResize, 100, 200);
  EXPECT_EQ(live.clientWidth, 132);
  EXPECT_EQ(live.clientHeight, 232);

  // Rotate: by the size of the window, wrapping once.
  live.angles[0] = -6.2;
  live.angles[1] = 6.2;
  dialog->DragByMode(ViewerTool::kRotate, 20, -30);
  EXPECT_EQ(live.angles[0], -6.2 - 20 * 3.1415 / 132 + 6.283);
  EXPECT_EQ(live.angles[1], 6.2 + 30 * 3.1415 / 232 - 6.283);
  live.angles[0] = 0.5;
  dialog->DragByMode(ViewerTool::kRotate, 50, 0);
  EXPECT_EQ(live.angles[0], 0.5 - 50 * 3.1415 / 132);

  // Zoom: 100 pixels down add 1.0 to the distance.
  const double distance = live.distance;
  dialog->DragByMode(ViewerTool::kZoom, 7, 100);
  EXPECT_NEAR(live.distance, distance + 1.0, 1e-12);
  dialog->DragByMode(ViewerTool::kZoom, 0, -100);
  EXPECT_NEAR(live.distance, distance, 1e-12);
}

// However long a zoom drag is, the distance stays where the model shows: no nearer than
// half the work's own distance (nearer, the model can leave the picture; at 0 or below it
// shows nothing) and no farther than eight times it. A drag back from a limit zooms at
// once.
TEST_F(ViewerDlgCommandsTest, ZoomStaysWhereTheModelShows) {
  ASSERT_TRUE(StartPre());
  dialog->OnCommand(40000);  // stand still
  const double own = dialog->Initial().distance;
  ASSERT_GT(own, 0.0);
  ViewState& live = dialog->Live();
  const double nearest = own * ViewerDlg::kNearestZoom, farthest = own * ViewerDlg::kFarthestZoom;
  const int32_t toZero = -static_cast<int32_t>(std::lround(own * 100));
  const struct {
    double start;
    int32_t dy;
    double distance;
  } drags[] = {
      {own, -5, own - 0.05},                                  // within the limits: 100 pixels make 1.0
      {own, toZero, nearest},                                 // a drag that took the distance to 0
      {own, -100000, nearest}, {nearest, 10, nearest + 0.1},  // back at once
      {own, 100000, farthest}, {farthest, -10, farthest - 0.1},
  };
  for (const auto& d : drags) {
    SCOPED_TRACE(std::to_string(d.start) + " " + std::to_string(d.dy));
    live.distance = d.start;
    dialog->DragByMode(ViewerTool::kZoom, 0, d.dy);
    EXPECT_NEAR(live.distance, d.distance, 1e-12);
    // The model is still on the picture.
    EXPECT_GT(VisiblePixels(window.Frame()), 0);
  }
}

// A pan drag carries the model with the pointer, by as many pixels as the pointer moved,
// with and without supersampling.
TEST_F(ViewerDlgCommandsTest, PanMovesTheModelWithThePointer) {
  ASSERT_TRUE(StartPre());
  dialog->OnCommand(40000);  // stand still
  // Farther off, so that the figure stays clear of the window's edges while it moves: a
  // figure cut off at an edge would move its centre by less than the drag.
  dialog->Live().distance *= 2.0;
  for (const int32_t factor : {0, 2}) {
    SCOPED_TRACE(factor);
    dialog->Live().supersampling = factor;
    dialog->RenderFrame(true);
    const struct { int32_t dx, dy; } drags[] = {{40, 0}, {-25, 0}, {0, 30}, {-12, -18}};
    for (const auto& d : drags) {
      SCOPED_TRACE(std::to_string(d.dx) + ", " + std::to_string(d.dy));
      const Centre before = ModelCentre(window.Frame());
      dialog->DragByMode(ViewerTool::kPan, d.dx, d.dy);
      const Centre after = ModelCentre(window.Frame());
      EXPECT_NEAR(after.x - before.x, d.dx, 1.5);
      EXPECT_NEAR(after.y - before.y, d.dy, 1.5);
    }
  }
}

// However long a pan drag is, part of the model stays in the window, so that there is
// always something to drag back: 300 pixels right of a 240-pixel window used to leave an
// empty screen. A drag back from the edge pans at once.
TEST_F(ViewerDlgCommandsTest, PanOfAnyLengthLeavesTheModelInTheWindow) {
  ASSERT_TRUE(StartPre());
  dialog->OnCommand(40000);  // stand still
  const int whole = VisiblePixels(window.Frame());
  ASSERT_GT(whole, 0);
  const struct {
    int32_t dx, dy;
  } drags[] = {{300, 0}, {-300, 0}, {0, 450}, {0, -450}, {100000, -100000}, {-30000, 30000}};
  for (const auto& d : drags) {
    SCOPED_TRACE(std::to_string(d.dx) + ", " + std::to_string(d.dy));
    // Each drag starts from the work's own view.
    dialog->OnCommand(40001);  // the first view: angles, place and distance
    dialog->RenderFrame(true);
    ASSERT_EQ(VisiblePixels(window.Frame()), whole);
    dialog->DragByMode(ViewerTool::kPan, d.dx, d.dy);
    const int left = VisiblePixels(window.Frame());
    EXPECT_GT(left, whole / 10) << "the model left the window";
    // Back by 40 pixels: more of the model shows at once.
    dialog->DragByMode(ViewerTool::kPan, d.dx > 0 ? -40 : d.dx < 0 ? 40 : 0, d.dy > 0 ? -40 : d.dy < 0 ? 40 : 0);
    EXPECT_GT(VisiblePixels(window.Frame()), left);
  }
}

// Zooming in on a model panned to the window's edge, or making the window smaller, keeps
// part of it in the window too.
TEST_F(ViewerDlgCommandsTest, ZoomAndResizeAfterAPanLeaveTheModelInTheWindow) {
  ASSERT_TRUE(StartPre());
  dialog->OnCommand(40000);
  dialog->DragByMode(ViewerTool::kPan, 1000, 1000);
  ASSERT_GT(VisiblePixels(window.Frame()), 0);
  dialog->DragByMode(ViewerTool::kZoom, 0, -100000);
  EXPECT_GT(VisiblePixels(window.Frame()), 0);
  dialog->DragByMode(ViewerTool::kResize, -1000, -1000);
  EXPECT_GT(VisiblePixels(window.Frame()), 0);
  dialog->OnSizing(40, 600);
  EXPECT_GT(VisiblePixels(window.Frame()), 0);
}

TEST_F(ViewerDlgCommandsTest, PanAccumulatesUntilTheNextFrameAppliesIt) {
  ASSERT_TRUE(StartPre());
  dialog->OnCommand(40000);
  const double before[3] = {dialog->Live().position[0], dialog->Live().position[1], dialog->Live().position[2]};
  dialog->OnCommand(20001);  // turning: drags leave the drawing to the timer
  clock.step = 0;            // and no tick passes, so the frames asked for are skipped
  dialog->Live().lastFrameTick = static_cast<uint32_t>(clock.now);
  dialog->DragByMode(ViewerTool::kPan, 3, 4);
  dialog->DragByMode(ViewerTool::kPan, 5, -6);
  EXPECT_EQ(dialog->Live().panX, 8);
  EXPECT_EQ(dialog->Live().panY, -2);
  clock.step = 100;
  ASSERT_TRUE(timers.Fire(16));
  EXPECT_EQ(dialog->Live().panX, 0);
  EXPECT_EQ(dialog->Live().panY, 0);
  EXPECT_TRUE(dialog->Live().position[0] != before[0] || dialog->Live().position[1] != before[1] ||
              dialog->Live().position[2] != before[2]);
}

TEST_F(ViewerDlgCommandsTest, MoveDragMovesTheWindowAndTheToolWindowTogether) {
  ASSERT_TRUE(StartPre());
  dialog->OnCommand(40002);
  ASSERT_NE(ui.toolWindow, nullptr);
  const platform::Rect tool = ui.toolWindow->rect;
  const platform::Rect main = window.GetScreenRect();
  const int32_t frames = dialog->FramesShown();
  dialog->OnLButtonDown(500, 500);
  EXPECT_FALSE(timers.IsSet(2));
  EXPECT_FALSE(timers.IsSet(16));
  dialog->OnMouseMove(530, 480);
  dialog->OnMouseMove(535, 470);
  dialog->OnLButtonUp();
  EXPECT_EQ(window.GetScreenRect().left, main.left + 35);
  EXPECT_EQ(window.GetScreenRect().top, main.top - 30);
  EXPECT_EQ(ui.toolWindow->rect.left, tool.left + 35);
  EXPECT_EQ(ui.toolWindow->rect.top, tool.top - 30);
  EXPECT_EQ(ui.toolWindow->rect.bottom, window.GetScreenRect().top) << "still attached above";
  EXPECT_EQ(dialog->FramesShown(), frames + 1) << "only the button up draws";
  EXPECT_EQ(Interval(2), 83u);
  EXPECT_EQ(Interval(16), 100u);
}

TEST_F(ViewerDlgCommandsTest, MouseDragUsesTheToolMode) {
  ASSERT_TRUE(StartPre());
  dialog->SetToolMode(ViewerTool::kZoom);
  const double distance = dialog->Live().distance;
  dialog->OnMouseMove(10, 10);  // not dragging: nothing
  EXPECT_EQ(dialog->Live().distance, distance);
  dialog->OnLButtonDown(100, 100);
  EXPECT_TRUE(dialog->Dragging());
  dialog->OnMouseMove(100, 150);
  dialog->OnMouseMove(100, 130);
  dialog->OnLButtonUp();
  EXPECT_FALSE(dialog->Dragging());
  EXPECT_NEAR(dialog->Live().distance, distance + 0.3, 1e-12);
  dialog->OnMouseMove(100, 300);
  EXPECT_NEAR(dialog->Live().distance, distance + 0.3, 1e-12);
}

TEST_F(ViewerDlgCommandsTest, SizingTakesTheNewSizeAtLeastTheMinimum) {
  ASSERT_TRUE(StartPre());
  dialog->OnSizing(300, 10);
  EXPECT_EQ(dialog->Live().clientWidth, 300);
  EXPECT_EQ(dialog->Live().clientHeight, ViewerDlg::kMinTrackSize);
  EXPECT_EQ(Interval(2), 83u);
  EXPECT_EQ(Interval(16), 100u);
  dialog->OnCommand(40000);
  dialog->OnSizing(200, 150);
  EXPECT_EQ(window.Frame().Width(), 200);
  EXPECT_EQ(window.Frame().Height(), 150);
}

// When a change draws at once, and when it leaves the drawing to the timers.
TEST_F(ViewerDlgCommandsTest, RedrawRequestsDrawOnlyWhatTheTimersDoNot) {
  ASSERT_TRUE(StartPre());
  dialog->OnCommand(40000);  // still
  int32_t frames = dialog->FramesShown();
  auto drawn = [&] {
    const int32_t n = dialog->FramesShown() - frames;
    frames = dialog->FramesShown();
    return n;
  };
  dialog->RequestRedraw(false);
  EXPECT_EQ(drawn(), 1);
  dialog->RequestRedraw(true);
  EXPECT_EQ(drawn(), 1);
  // Idle is idle: the rotation and animation timers draw nothing.
  ASSERT_TRUE(timers.Fire(16));
  EXPECT_FALSE(timers.Fire(2));
  EXPECT_EQ(drawn(), 0);

  dialog->OnCommand(20001);
  drawn();
  dialog->RequestRedraw(false);
  EXPECT_EQ(drawn(), 0) << "turning: the timer draws";
  dialog->RequestRedraw(true);
  EXPECT_EQ(drawn(), 1);
  ASSERT_TRUE(timers.Fire(16));
  EXPECT_EQ(drawn(), 1);

  // With the clock standing still only forced frames are drawn: the timer's frames are
  // forced when the cache holds them.
  clock.step = 0;
  dialog->Live().lastFrameTick = static_cast<uint32_t>(clock.now);
  dialog->RequestRedraw(true);
  EXPECT_EQ(drawn(), 0);
  dialog->OnCommand(40005);
  drawn();
  dialog->RequestRedraw(true);
  EXPECT_EQ(drawn(), 1);
  dialog->RequestRedraw(false);
  EXPECT_EQ(drawn(), 0);
}

TEST_F(ViewerDlgCommandsTest, AnimationFramesDrawOnlyWithoutTurning) {
  ASSERT_TRUE(StartPre());
  int32_t frames = dialog->FramesShown();
  ASSERT_TRUE(timers.Fire(2));
  EXPECT_EQ(dialog->FramesShown(), frames + 1);
  dialog->OnCommand(20002);
  frames = dialog->FramesShown();
  ASSERT_TRUE(timers.Fire(2));
  EXPECT_EQ(dialog->FramesShown(), frames);
  ASSERT_TRUE(timers.Fire(16));
  EXPECT_EQ(dialog->FramesShown(), frames + 1);
}

TEST_F(ViewerDlgCommandsTest, SystemMenuItemsAndCommands) {
  const PopupMenu items = ViewerDlg::SystemMenuItems();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[0].separator);
  EXPECT_EQ(items[1].id, 16);
  EXPECT_EQ(items[1].text, "この作品について(&A)");
  EXPECT_EQ(items[2].id, 32);
  EXPECT_EQ(items[2].text, "設定を削除して終了(&X)");

  ASSERT_TRUE(StartPre());
  EXPECT_TRUE(dialog->OnSysCommand(16));
  ASSERT_EQ(ui.about.size(), 1u);
  EXPECT_EQ(ui.about[0].workName, "デモ人形 そらちゃん");
  EXPECT_EQ(ui.about[0].copyright, "Copyright (C) 2026 Quorvel デモ制作チーム");
  EXPECT_EQ(ui.about[0].url, "https://example.org/quorvel/demo/");
  EXPECT_FALSE(dialog->OnSysCommand(0xF060));
  EXPECT_EQ(ui.closeRequests, 0);
  EXPECT_TRUE(dialog->OnSysCommand(32));
  EXPECT_EQ(ui.closeRequests, 1);
}

TEST_F(ViewerDlgCommandsTest, AboutCommandShowsTheWorksTexts) {
  ASSERT_TRUE(StartPre());
  dialog->OnCommand(40003);
  ASSERT_EQ(ui.about.size(), 1u);
  EXPECT_EQ(ui.about[0].workName, dialog->GetAboutTexts().workName);
  EXPECT_EQ(ui.about[0].url, "https://example.org/quorvel/demo/");
}

TEST_F(ViewerDlgCommandsTest, ExitClosesThroughTheNormalPathAndSaves) {
  ASSERT_TRUE(StartWork());
  dialog->Live().angles[2] = 0.5;
  ui.answers = {57665};
  dialog->OnContextMenu(0, 0);
  EXPECT_EQ(ui.closeRequests, 1);
  EXPECT_TRUE(dialog->SaveSettingsFlag());
  Close();
  ViewerSettings s;
  ASSERT_TRUE(LoadViewerSettings(store, RegistrySection(work), 12, s));
  EXPECT_EQ(s.angle[2], 0.5);
}

TEST_F(ViewerDlgCommandsTest, DeleteSettingsCommandLeavesNone) {
  ASSERT_TRUE(StartWork());
  Close();
  platform::RegistryTree saved;
  store.Read(saved);
  ASSERT_NE(saved.Find(kRegistryProductKey), nullptr);

  ASSERT_TRUE(StartWork());
  dialog->OnCommand(40006);
  EXPECT_EQ(ui.closeRequests, 1);
  EXPECT_FALSE(dialog->SaveSettingsFlag());
  ASSERT_FALSE(box.shown.empty());
  EXPECT_EQ(box.shown.back().text, "レジストリ設定を削除しました");
  Close();
  platform::RegistryTree after;
  store.Read(after);
  EXPECT_EQ(after.Find(kRegistryProductKey), nullptr);
}

TEST_F(ViewerDlgCommandsTest, DeleteSettingsWithCtrlDeletesEveryCopys) {
  // Another copy's settings.
  ViewerSettings other;
  ASSERT_TRUE(SaveViewerSettings(store, "/elsewhere/viewer", other));
  ASSERT_TRUE(StartWork());
  keys.ctrl = true;
  dialog->OnCommand(40006);
  keys.ctrl = false;
  EXPECT_EQ(box.shown.back().text, "レジストリ設定を完全に削除しました");
  Close();
  platform::RegistryTree after;
  store.Read(after);
  EXPECT_EQ(after.Find(kRegistryProductKey), nullptr);
}

TEST_F(ViewerDlgCommandsTest, SavedIntervalArmsTheRandomPoseAtStart) {
  ASSERT_TRUE(StartWork());
  dialog->OnCommand(30001);
  Close();
  ASSERT_TRUE(StartWork());
  EXPECT_EQ(dialog->Live().intervalCommand, 30001);
  EXPECT_EQ(dialog->Live().playRate, 0);
  EXPECT_EQ(dialog->Live().poseCommand, 0);
  EXPECT_EQ(Interval(1), 10000u);
  EXPECT_EQ(Interval(16), 100u);
}

}  // namespace
