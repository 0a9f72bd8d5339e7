// The main window after start-up: its timers, the commands of its menus, the right-click
// menu and left-button drags.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/Clock.h"
#include "platform/KeyState.h"
#include "platform/MessageBox.h"
#include "viewer/ViewHolder.h"
#include "viewer/ViewerDlg.h"
#include "viewer/ViewerDlgSettings.h"

namespace {

constexpr const char* kCacheQuestion =
    "キャッシュを有効にすると、多くのメモリを消費するため、\n環境によっては、快適に動作しないことがあります\n\n"
    "キャッシュを有効にしてよろしいですか";
constexpr const char* kCacheQuestionCaption = "キャッシュの使用";

// A slow turn is 30000.0 (left) or -30000.0 (right).
constexpr double kSlowSpeed = 30000.0;
// One cached turning step: sixty of them make one turn of kTurn.
constexpr double kCachedStep = 0.10471666666666667;
// The value is slightly below two pi, and the cached step and the wraps share it. Change them
// together, or sixty steps no longer end on the angle they began at.
constexpr double kTurn = 6.283;
// Without the cache a turn step is this divided by the speed.
constexpr double kUncachedStepFactor = 628.3000000000001;

constexpr int32_t kPoseFirst = 10000;
// A handler subtracts its group's first id to get a table index, so the order of the tables below
// must match the order of the ids.
constexpr int32_t kRotateFirst = 20000;
constexpr int32_t kIntervalFirst = 30000;
constexpr int32_t kChoices = 5;
constexpr int32_t kCmdPlay = 40000;
constexpr int32_t kCmdFirstAngle = 40001;
constexpr int32_t kCmdToolWindow = 40002;
constexpr int32_t kCmdAbout = 40003;
constexpr int32_t kCmdTimerSettings = 40004;
constexpr int32_t kCmdCache = 40005;
constexpr int32_t kCmdDeleteSettings = 40006;
constexpr int32_t kCmdExit = 57665;

// The sign gives the direction. Without the cache the size works as a divisor, so a larger number
// turns slower: 628.3 / 6000 is about 0.105 radians a step, 628.3 / 30000 about 0.021.
constexpr double kSpeeds[kChoices] = {0.0, 6000.0, -6000.0, kSlowSpeed, -kSlowSpeed};

// A cached turn's angle more than two turns out, as a hand-edited store may give it, comes
// back by the remainder: taking off one turn at a time would never end for an angle whose
// turn is below its precision. An angle that is no finite number starts the turn again.
double AngleNearTurn(double angle) {
  // Angles within two turns pass unchanged and are left to the caller's loop. For 20.0 the
  // remainder is 20.0 - 3 * 6.283 = 1.151. A NaN fails both comparisons and ends as 0.0 below.
  if (angle >= -2 * kTurn && angle <= 2 * kTurn) return angle;
  return std::isfinite(angle) ? std::fmod(angle, kTurn) : 0.0;
}
// Milliseconds for the first four interval choices. The fifth has no entry because it runs no
// timer, so check the index before reading.
constexpr uint32_t kPoseIntervals[4] = {1000, 10000, 300000, 3600000};

const char* const kRotateTexts[kChoices] = {"回転なし", "左に回転", "右に回転", "左にゆっくり", "右にゆっくり"};
const char* const kIntervalTexts[kChoices] = {"1秒", "10秒", "5分", "1時間", "起動時のみ切り替え"};

MenuItem Command(int32_t id, const char* text) {
  MenuItem item;
  item.id = id;
  item.text = text;
  return item;
}

MenuItem Separator() {
  MenuItem item;
  item.separator = true;
  return item;
}

}  // namespace

// The longer interval keeps a slow turn at the same pace with or without the cache: sixty cached
// steps of 500 ms and three hundred uncached steps of 100 ms both take 30 seconds.
uint32_t ViewerDlg::RotationInterval() const {
  const bool slow = live_.rotationSpeed == kSlowSpeed || live_.rotationSpeed == -kSlowSpeed;
  return cacheOn_ && slow ? 500u : 100u;
}

void ViewerDlg::ArmTimers() {
  // The check also protects AnimationInterval, which divides by the rate. The rotation timer is
  // armed even for a still model, and OnTimer then ignores its ticks.
  if (live_.playRate > 0) timers_.Set(kTimerAnimation, AnimationInterval());
  timers_.Set(kTimerRotation, RotationInterval());
}

void ViewerDlg::RequestRedraw(bool timerDriven) {
  if (timerDriven) {
    // While the model both turns and plays, the draw is not forced even with the cache on, so
    // RenderFrame may skip it.
    RenderFrame(cacheOn_ && !(Rotating() && Playing()));
  } else if (!Rotating() && !Playing()) {
    RenderFrame(false);
  }
}

// Callers bracket a change of motion or camera with a stop and a restart, so that no animation or
// rotation tick sees it half made. The random pose timer is not touched here; commands that must
// end it kill it themselves.
void ViewerDlg::SuspendTimers(bool stop) {
  if (stop) {
    timers_.Kill(kTimerAnimation);
    timers_.Kill(kTimerRotation);
    RequestRedraw(false);
    return;
  }
  // Counting restarts from now, so the time spent stopped is not taken for time since the last
  // frame.
  live_.lastFrameTick = static_cast<uint32_t>(platform::TickCount());
  ArmTimers();
  RequestRedraw(true);
}

void ViewerDlg::ShowPose(int32_t i) {
  if (cacheOn_) ResetFrameCache();
  live_.frame = 0.0;
  if (poseCount_ > 0) {
    // The remainder keeps the sign of i, so a negative one is lifted into range: with 3 poses, 7
    // gives 1 and -1 gives 2. The pose command below keeps i as it was passed.
    live_.poseIndex = i % poseCount_;
    if (live_.poseIndex < 0) live_.poseIndex += poseCount_;
    SetPose(live_.poseIndex);
  }
  live_.poseCommand = kPoseFirst + i;
}

// Only moves the state and the current player on; drawing is left to the caller. The segment is
// first brought into 0 .. n - 1, since the remainder below needs a valid start.
void ViewerDlg::AdvanceAnimation() {
  const int32_t n = keyPoseCount_;
  if (n <= 0) return;
  int32_t s = live_.segment % n;
  if (s < 0) s += n;
  live_.frame += 1.0;
  // The frame runs from 0 up to and including the in-between count: a count of 3 shows frames 0,
  // 1, 2 and 3, and the next tick starts the following segment at 0. After the last segment comes
  // the first.
  if (inBetween_[s] < live_.frame) {
    live_.frame = 0.0;
    s = (s + 1) % n;
  }
  live_.segment = s;
  SetAnimationPose();
}

void ViewerDlg::OnTimer(uint32_t id) {
  switch (id) {
    case kTimerRandomPose:
      // Without poses the remainder below would divide by zero.
      if (poseCount_ <= 0) return;
      ShowPose(std::rand() % poseCount_);
      RequestRedraw(false);
      return;
    case kTimerAnimation:
      // OnPoseCommand and OnIntervalCommand stop the animation by zeroing the rate and leave this
      // timer armed, so its later ticks must end here.
      if (!Playing()) return;
      ++cacheIndex_;
      AdvanceAnimation();
      // When the model also turns, the rotation timer draws and shows the new pose with its next
      // step; drawing here too would double the frames.
      if (live_.rotationCommand == kRotateFirst) RequestRedraw(true);
      return;
    case kTimerRotation:
      if (!Rotating()) return;
      if (cacheOn_) {
        // Sixty equal steps make a turn, so a cached turn repeats exactly.
        if (live_.rotationSpeed > 0.0) {
          // The angle is folded before the loop, so the loop has at most about one turn to take
          // off.
          live_.angles[0] = AngleNearTurn(live_.angles[0] + kCachedStep);
          while (live_.angles[0] > kTurn) live_.angles[0] -= kTurn;
          ++cacheIndex_;
        } else if (live_.rotationSpeed < 0.0) {
          live_.angles[0] = AngleNearTurn(live_.angles[0] - kCachedStep);
          while (live_.angles[0] < -kTurn) live_.angles[0] += kTurn;
          // A right turn walks through the cache slots backwards, a left turn forwards.
          --cacheIndex_;
        }
      } else if (live_.rotationSpeed != 0.0) {
        // The angle is not wrapped here and may grow past many turns; the cached branch folds it
        // if the cache is switched on later.
        live_.angles[0] += kUncachedStepFactor / live_.rotationSpeed;
      }
      RequestRedraw(true);
      return;
    case kTimerAlarm:
      if (alarm_.OnAlarmTimer()) AlarmAction();
      return;
    case kTimerCountdown:
      if (alarm_.OnCountdownTimer()) AlarmAction();
      return;
    default: return;
  }
}

// The handlers check their ranges again because they can also be called directly. An id outside
// the three groups goes to OnViewerCommand, which ignores those it does not know.
void ViewerDlg::OnCommand(int32_t id) {
  if (id >= kPoseFirst && id < kPoseFirst + kChoices) {
    OnPoseCommand(id);
  } else if (id >= kRotateFirst && id < kRotateFirst + kChoices) {
    OnRotateCommand(id);
  } else if (id >= kIntervalFirst && id < kIntervalFirst + kChoices) {
    OnIntervalCommand(id);
  } else {
    OnViewerCommand(id);
  }
}

void ViewerDlg::OnPoseCommand(int32_t id) {
  if (id < kPoseFirst || id >= kPoseFirst + kChoices) return;
  timers_.Kill(kTimerRandomPose);
  live_.intervalCommand = 0;
  live_.playRate = 0;
  // The pose goes on after the animation stopped, so that a cache reset sizes the cache
  // for what is shown from now on.
  if (poseCount_ > 0) ShowPose(id - kPoseFirst);
  // Set here as well because ShowPose is not called when there are no poses.
  live_.poseCommand = id;
  if (!Rotating()) RenderFrame(false);
}

// The new speed must be in place before the cache is reset, which sizes it for the turn, and
// before the timers restart, which take their interval from it.
void ViewerDlg::OnRotateCommand(int32_t id) {
  if (id < kRotateFirst || id >= kRotateFirst + kChoices) return;
  SuspendTimers(true);
  live_.rotationSpeed = kSpeeds[id - kRotateFirst];
  // The cached frames belong to the old motion: a turn's frames do not fit another speed
  // or a model standing still.
  if (cacheOn_ || live_.playRate != 0) ResetFrameCache();
  live_.rotationCommand = id;
  SuspendTimers(false);
}

void ViewerDlg::OnIntervalCommand(int32_t id) {
  if (id < kIntervalFirst || id >= kIntervalFirst + kChoices) return;
  timers_.Kill(kTimerRandomPose);
  live_.playRate = 0;
  // Id 30002 has index 2 and changes the pose every 300000 ms. Index 4 arms nothing, so the pose
  // then stays as it is.
  if (id - kIntervalFirst < 4) timers_.Set(kTimerRandomPose, kPoseIntervals[id - kIntervalFirst]);
  live_.intervalCommand = id;
  live_.poseCommand = 0;
}

void ViewerDlg::OnViewerCommand(int32_t id) {
  switch (id) {
    case kCmdPlay:
      SuspendTimers(true);
      // A random pose arriving later would replace the animation's pose.
      timers_.Kill(kTimerRandomPose);
      live_.poseCommand = 0;
      live_.intervalCommand = 0;
      live_.playRate = live_.playRate != 0 ? 0 : initial_.playRate;
      ResetFrameCache();
      SuspendTimers(false);
      return;
    case kCmdFirstAngle:
      SuspendTimers(true);
      for (int i = 0; i < 3; ++i) {
        live_.angles[i] = initial_.angles[i];
        live_.position[i] = initial_.position[i];
      }
      live_.distance = initial_.distance;
      live_.playRate = 0;
      live_.rotationCommand = kRotateFirst;
      // The model stands still: a speed left behind would size the cache for a turn.
      live_.rotationSpeed = 0.0;
      // The view holder has to be handed the restored centre; changing the live block alone does
      // not pass it on.
      if (viewHolder_) viewHolder_->SetPosition(live_.position);
      ResetFrameCache();
      RequestRedraw(true);
      SuspendTimers(false);
      return;
    case kCmdToolWindow:
      if (tool_) tool_->Show(!tool_->IsVisible());
      return;
    case kCmdAbout: ui_.RunAboutBox(GetAboutTexts()); return;
    case kCmdTimerSettings: OnTimerSettings(); return;
    case kCmdCache:
      // The timer stays off while the question is open, and each way out arms it again.
      timers_.Kill(kTimerRotation);
      if (!cacheNotice_ && !cacheOn_) {
        const int answer = platform::ShowMessageBox(kCacheQuestion, kCacheQuestionCaption,
                                                    platform::kMbYesNo | platform::kMbIconQuestion);
        if (answer != platform::kIdYes) {
          timers_.Set(kTimerRotation, RotationInterval());
          return;
        }
        // Set only on a yes, so a refusal brings the question back next time. Switching the cache
        // off asks nothing.
        cacheNotice_ = true;
      }
      cacheOn_ = !cacheOn_;
      if (cacheOn_)
        ResetFrameCache();
      else
        FreeFrameCache();
      // Must follow the switch, since the interval depends on whether the cache is on: a slow turn
      // changes between 100 and 500 ms.
      timers_.Set(kTimerRotation, RotationInterval());
      return;
    case kCmdDeleteSettings:
      if (platform::IsKeyDown(platform::kVkControl))
        DeleteAllViewerSettings(store_);
      else
        DeleteViewerSettings(store_, section_);
      // Otherwise shut-down would write back the settings just deleted.
      saveSettings_ = false;
      ui_.RequestClose();
      return;
    case kCmdExit: ui_.RequestClose(); return;
    default: return;
  }
}

PopupMenu ViewerDlg::BuildContextMenu() const {
  PopupMenu menu;
  // Headings of submenus carry id 0, which OnContextMenu takes as no choice.
  MenuItem poses = Command(0, "ポーズの変更");
  for (int32_t i = 0; i < poseCount_; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "ポーズ%d", i + 1);
    // The text counts from 1 and the id from 0, so the first pose is command 10000. OnCommand
    // accepts kChoices pose ids, so the pose count must not exceed that.
    MenuItem item = Command(kPoseFirst + i, text);
    item.checked = item.id == live_.poseCommand;
    poses.submenu.push_back(item);
  }
  poses.grayed = poseCount_ < 2;
  menu.push_back(poses);

  MenuItem intervals = Command(0, "ランダムにポーズ切り替え");
  for (int32_t i = 0; i < kChoices; ++i) {
    MenuItem item = Command(kIntervalFirst + i, kIntervalTexts[i]);
    item.checked = item.id == live_.intervalCommand;
    intervals.submenu.push_back(item);
  }
  intervals.grayed = poseCount_ < 2;
  menu.push_back(intervals);

  MenuItem play = Command(kCmdPlay, "アニメーション再生");
  play.checked = live_.playRate != 0;
  play.grayed = keyPoseCount_ == 0;
  menu.push_back(play);
  menu.push_back(Separator());

  MenuItem rotations = Command(0, "自動回転");
  for (int32_t i = 0; i < kChoices; ++i) {
    MenuItem item = Command(kRotateFirst + i, kRotateTexts[i]);
    item.checked = item.id == live_.rotationCommand;
    rotations.submenu.push_back(item);
  }
  menu.push_back(rotations);
  menu.push_back(Command(kCmdFirstAngle, "最初の表示角度に戻す"));
  menu.push_back(Separator());

  MenuItem tool = Command(kCmdToolWindow, "ツールウィンドウ表示");
  tool.checked = tool_ && tool_->IsVisible();
  menu.push_back(tool);
  MenuItem cache = Command(kCmdCache, "キャッシュを有効にする");
  cache.checked = cacheOn_;
  menu.push_back(cache);
  menu.push_back(Separator());
  menu.push_back(Command(kCmdTimerSettings, "タイマー設定"));
  menu.push_back(Command(kCmdAbout, "この作品について"));
  menu.push_back(Separator());
  menu.push_back(Command(kCmdExit, "終了"));
  return menu;
}

void ViewerDlg::OnContextMenu(int32_t x, int32_t y) {
  const int32_t chosen = ui_.TrackPopupMenu(BuildContextMenu(), x, y);
  if (chosen != 0) OnCommand(chosen);
}

PopupMenu ViewerDlg::SystemMenuItems() {
  return PopupMenu{Separator(), Command(kSysAbout, "この作品について(&A)"),
                   Command(kSysDeleteSettings, "設定を削除して終了(&X)")};
}

// Both items run the context menu's commands, so the two menus cannot drift apart.
bool ViewerDlg::OnSysCommand(int32_t id) {
  if (id == kSysAbout) {
    OnCommand(kCmdAbout);
    return true;
  }
  if (id == kSysDeleteSettings) {
    OnCommand(kCmdDeleteSettings);
    return true;
  }
  return false;
}

void ViewerDlg::SetToolMode(ViewerTool mode) {
  live_.toolMode = mode;
  if (tool_ && tool_->Frame()) tool_->Frame()->RedrawButtons();
}

void ViewerDlg::OnLButtonDown(int32_t x, int32_t y) {
  lastX_ = x;
  lastY_ = y;
  dragging_ = true;
  // The timers stay stopped until the button comes up, so during the drag the frames come from the
  // drag steps.
  SuspendTimers(true);
}

void ViewerDlg::OnMouseMove(int32_t x, int32_t y) {
  if (!dragging_) return;
  // Steps are measured from the previous point, not from where the drag began: from (100, 50) to
  // (103, 48) is a step of (3, -2).
  const int32_t dx = x - lastX_;
  const int32_t dy = y - lastY_;
  lastX_ = x;
  lastY_ = y;
  DragByMode(live_.toolMode, dx, dy);
}

void ViewerDlg::OnLButtonUp() {
  // A release without a press must not restart the timers.
  if (!dragging_) return;
  dragging_ = false;
  SuspendTimers(false);
}

void ViewerDlg::DragByMode(ViewerTool mode, int32_t dx, int32_t dy) {
  if (dx == 0 && dy == 0) {
    RequestRedraw(true);
    return;
  }
  switch (mode) {
    case ViewerTool::kResize:
      live_.clientWidth = std::max(live_.clientWidth + dx, kMinTrackSize);
      live_.clientHeight = std::max(live_.clientHeight + dy, kMinTrackSize);
      // The fit comes after the minimum size and may adjust both sides, so the cache reset below
      // must wait for it.
      ViewHolder::FitClientSize(&live_.clientWidth, &live_.clientHeight, live_.supersampling);
      break;
    case ViewerTool::kRotate:
      // A drag across the full width turns the model by about half a turn: 100 pixels in a window
      // 400 wide give 0.785 radians. The lower bound of 1 avoids a division by zero.
      live_.angles[0] -= dx * 3.1415 / std::max(live_.clientWidth, 1);
      live_.angles[1] -= dy * 3.1415 / std::max(live_.clientHeight, 1);
      for (int i = 0; i < 2; ++i) {
        if (live_.angles[i] > kTurn)
          live_.angles[i] -= kTurn;
        else if (live_.angles[i] < -kTurn)
          live_.angles[i] += kTurn;
      }
      break;
    case ViewerTool::kPan:
      live_.panX += dx;
      live_.panY += dy;
      break;
    case ViewerTool::kZoom: live_.distance = LimitedDistance(live_.distance + dy * 0.01); break;
    case ViewerTool::kMove:
    default: {
      const platform::ScreenRect rect = window_.GetScreenRect();
      window_.MoveTo(rect.left + dx, rect.top + dy);
      if (tool_) tool_->MoveBy(dx, dy);
      // Moving changes neither the camera nor the size, so the cached frames stay valid and the
      // reset below is skipped.
      return;
    }
  }
  keepModelInView_ = true;
  ResetFrameCache();
  RequestRedraw(true);
}

double ViewerDlg::LimitedDistance(double distance) const {
  const double own = initial_.distance;
  // Written as a negation so that a NaN is caught too; then, as for zero or infinity, the distance
  // passes unlimited.
  if (!(own > 0.0) || !std::isfinite(own)) return distance;
  if (std::isnan(distance)) return own;
  // With an own distance of 10.0 the range is 5.0 to 80.0: 3.0 becomes 5.0 and infinity 80.0. NaN
  // is handled above because clamping cannot order it.
  return std::clamp(distance, own * kNearestZoom, own * kFarthestZoom);
}

void ViewerDlg::OnSizing(int32_t width, int32_t height) {
  SuspendTimers(true);
  live_.clientWidth = std::max(width, kMinTrackSize);
  live_.clientHeight = std::max(height, kMinTrackSize);
  ViewHolder::FitClientSize(&live_.clientWidth, &live_.clientHeight, live_.supersampling);
  keepModelInView_ = true;
  ResetFrameCache();
  // Draws the new size at once for a still model; a moving one gets its frame from the restart
  // below.
  RequestRedraw(false);
  SuspendTimers(false);
}
