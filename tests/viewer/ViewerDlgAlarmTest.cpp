// The main window's alarm on the demo work: start-up arms it from the saved settings, the
// alarm dialog's OK arms it anew, and each action does what its entry in the list says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/EngineGlobals.h"
#include "platform/Clock.h"
#include "platform/KeyState.h"
#include "platform/Sound.h"
#include "platform/headless/HeadlessLayeredWindow.h"
#include "platform/headless/HeadlessTimers.h"
#include "tests/viewer/MainWindowTestSupport.h"
#include "viewer/AlarmClock.h"
#include "viewer/ViewerApp.h"
#include "viewer/ViewerDlg.h"
#include "viewer/ViewerDlgSettings.h"

namespace {

using viewertest::WriteFile;

// Keeps the files it was asked to play; answers as a machine without the file or without
// a sound device would.
class RecordingSound final : public platform::Sound {
 public:
  bool PlayWave(const std::string& path) override {
    played.push_back(path);
    return false;
  }
  std::vector<std::string> played;
};

class ViewerDlgAlarmTest : public viewertest::MainWindowTest {
 protected:
  // Starts the main window on the demo content (settings are neither read nor saved).
  void StartOnDemo() {
    ASSERT_TRUE(StartPre());
    ASSERT_EQ(dialog->PoseCount(), 3);
    ASSERT_EQ(dialog->KeyPoseCount(), 4);
  }

  // The demo packed onto a stand-in program file, started with saved alarm settings.
  void StartPackedWith(const ViewerSettings& saved) {
    const std::string packed = PackWork();
    ASSERT_FALSE(packed.empty());
    ASSERT_TRUE(SaveViewerSettings(store, RegistrySection(packed), saved));
    ASSERT_TRUE(StartWork());
  }

  RecordingSound sound;
  platform::ScopedService<platform::Sound> scopedSound{&sound};
};

TEST_F(ViewerDlgAlarmTest, StartUpArmsTheSavedAlarm) {
  ViewerSettings saved;
  saved.width = 200;
  saved.height = 260;
  saved.menuPose = 10001;
  saved.menuAutoRot = 20000;
  saved.alarmOn = 1;
  saved.once = 1;
  saved.sound = 1;
  saved.action = 1;
  saved.timerAct = 4;
  saved.timerHour = 6;
  saved.timerMinute = 30;
  saved.timerWave = "/sounds/bell.wav";
  StartPackedWith(saved);
  const AlarmSettings& s = dialog->Alarm().Settings();
  EXPECT_TRUE(s.alarmOn && s.once && s.sound && s.action);
  EXPECT_FALSE(s.countdownOn);
  EXPECT_EQ(s.actionKind, 4);
  EXPECT_EQ(s.hour, 6);
  EXPECT_EQ(s.minute, 30);
  EXPECT_EQ(s.waveFile, "/sounds/bell.wav");
  EXPECT_EQ(timers.IntervalOf(ViewerDlg::kTimerAlarm), AlarmClock::kStartMs);
  EXPECT_FALSE(timers.IsSet(ViewerDlg::kTimerCountdown));

  // Saved again at close, the same values.
  dialog->Alarm().Settings().minute = 45;
  Close();
  ViewerSettings back;
  ASSERT_TRUE(LoadViewerSettings(store, RegistrySection(root / "work"), 12, back));
  EXPECT_EQ(back.alarmOn, 1);
  EXPECT_EQ(back.once, 1);
  EXPECT_EQ(back.sound, 1);
  EXPECT_EQ(back.action, 1);
  EXPECT_EQ(back.timerAct, 4);
  EXPECT_EQ(back.timerHour, 6);
  EXPECT_EQ(back.timerMinute, 45);
  EXPECT_EQ(back.timerWave, "/sounds/bell.wav");
}

TEST_F(ViewerDlgAlarmTest, StartUpLeavesTimerFourAloneWhenTheAlarmIsOff) {
  ViewerSettings saved;
  saved.width = 200;
  saved.height = 260;
  saved.sound = 1;
  saved.action = 1;
  StartPackedWith(saved);
  EXPECT_FALSE(timers.IsSet(ViewerDlg::kTimerAlarm));
  EXPECT_TRUE(dialog->Alarm().Settings().action);
}

TEST_F(ViewerDlgAlarmTest, AWorkWithoutPosesClearsTheActionAtStart) {
  WriteFile(content + "/def.txt", "[Viewer]\r\nName=x\r\nPoseNumber=0\r\n[Animation]\r\nNumber=0\r\n");
  ViewerSettings saved;
  saved.width = 200;
  saved.height = 260;
  saved.alarmOn = 1;
  saved.action = 1;
  StartPackedWith(saved);
  EXPECT_EQ(dialog->PoseCount(), 0);
  EXPECT_EQ(dialog->KeyPoseCount(), 0);
  EXPECT_FALSE(dialog->Alarm().Settings().action);
  EXPECT_TRUE(dialog->Alarm().Settings().alarmOn);
  EXPECT_TRUE(timers.IsSet(ViewerDlg::kTimerAlarm));
}

TEST_F(ViewerDlgAlarmTest, TheDialogsOkArmsTheAlarmAndTheCountdown) {
  StartOnDemo();
  EXPECT_FALSE(timers.IsSet(ViewerDlg::kTimerAlarm));
  // Cancel changes nothing.
  dialog->OnCommand(40004);
  ASSERT_EQ(ui.timerOffers.size(), 1u);
  EXPECT_EQ(ui.timerOffers[0], AlarmActionList(3, 4));
  EXPECT_FALSE(timers.IsSet(ViewerDlg::kTimerAlarm));
  EXPECT_FALSE(timers.IsSet(ViewerDlg::kTimerCountdown));

  ui.timerAnswer = [](AlarmSettings& s) {
    s.alarmOn = true;
    s.hour = 9;
    s.minute = 15;
    s.countdownOn = true;
    s.countdownLength = 2;
    return true;
  };
  dialog->OnCommand(40004);
  EXPECT_EQ(timers.IntervalOf(ViewerDlg::kTimerAlarm), 1u);
  EXPECT_EQ(dialog->Alarm().CurrentState(), AlarmClock::kArmed);
  EXPECT_EQ(timers.IntervalOf(ViewerDlg::kTimerCountdown), 120000u);
  // At 07:00 the alarm is far: it looks again in half an hour.
  timers.Fire(ViewerDlg::kTimerAlarm);
  EXPECT_EQ(dialog->Alarm().CurrentState(), AlarmClock::kFar);
  EXPECT_EQ(timers.IntervalOf(ViewerDlg::kTimerAlarm), AlarmClock::kFarMs);
}

// Each action on the demo (three poses, four key poses, 12 frames a second), fired by the
// countdown while the random pose timer and the animation run.
TEST_F(ViewerDlgAlarmTest, EachActionDoesWhatItsEntrySays) {
  StartOnDemo();
  const std::vector<std::string> actions = AlarmActionList(3, 4);
  ASSERT_EQ(actions.size(), 5u);
  for (int32_t kind = 0; kind < 5; ++kind) {
    SCOPED_TRACE(actions[static_cast<size_t>(kind)]);
    dialog->OnCommand(30000);  // a random pose every second
    ASSERT_TRUE(timers.IsSet(ViewerDlg::kTimerRandomPose));
    dialog->Live().playRate = 12;
    timers.Set(ViewerDlg::kTimerAnimation, 83);
    sound.played.clear();
    AlarmSettings& s = dialog->Alarm().Settings();
    s.action = true;
    s.sound = true;
    s.waveFile = root / "missing.wav";
    s.actionKind = kind;
    s.countdownOn = true;
    s.countdownLength = 3;
    dialog->Alarm().Arm();
    const int32_t framesBefore = dialog->FramesShown();
    ASSERT_TRUE(timers.Fire(ViewerDlg::kTimerCountdown));

    EXPECT_FALSE(timers.IsSet(ViewerDlg::kTimerCountdown));
    EXPECT_FALSE(dialog->Alarm().Settings().countdownOn);
    EXPECT_FALSE(timers.IsSet(ViewerDlg::kTimerRandomPose));
    EXPECT_EQ(dialog->Live().intervalCommand, 0);
    // The sound was asked for; that it could not play stops nothing.
    EXPECT_EQ(sound.played, std::vector<std::string>{root / "missing.wav"});
    if (kind < 3) {
      EXPECT_EQ(dialog->Live().poseIndex, kind);
      EXPECT_EQ(dialog->Live().poseCommand, 10000 + kind);
    } else if (kind == 3) {
      EXPECT_GE(dialog->Live().poseIndex, 0);
      EXPECT_LT(dialog->Live().poseIndex, 3);
      EXPECT_EQ(dialog->Live().poseCommand, 10000 + dialog->Live().poseIndex);
    }
    if (kind < 4) {
      EXPECT_EQ(dialog->Live().playRate, 0);
      EXPECT_FALSE(timers.IsSet(ViewerDlg::kTimerAnimation));
      EXPECT_GT(dialog->FramesShown(), framesBefore);  // the pose is drawn at once
    } else {
      EXPECT_EQ(dialog->Live().playRate, 12);
      EXPECT_EQ(dialog->Live().poseCommand, 0);
      EXPECT_EQ(timers.IntervalOf(ViewerDlg::kTimerAnimation), 1000u / 12u);
      EXPECT_TRUE(dialog->Playing());
    }
  }
}

TEST_F(ViewerDlgAlarmTest, ThePoseShownChangesThePicture) {
  StartOnDemo();
  dialog->OnCommand(10000);
  platform::Bitmap before;
  ASSERT_TRUE(before.CopyFrom(window.Frame()));
  AlarmSettings& s = dialog->Alarm().Settings();
  s.action = true;
  s.actionKind = 2;
  dialog->AlarmAction();
  const platform::Bitmap& after = window.Frame();
  ASSERT_EQ(before.Width(), after.Width());
  ASSERT_EQ(before.Height(), after.Height());
  int32_t differing = 0;
  for (int32_t y = 0; y < after.Height(); ++y)
    for (int32_t x = 0; x < after.Width() * 4; ++x) differing += before.Row(y)[x] != after.Row(y)[x];
  EXPECT_GT(differing, 100);
}

// Without the action flag the model goes on as it was; the chosen sound plays on its own.
TEST_F(ViewerDlgAlarmTest, WithoutTheActionOnlyTheSoundPlays) {
  StartOnDemo();
  dialog->OnCommand(30001);
  const int32_t pose = dialog->Live().poseIndex;
  AlarmSettings& s = dialog->Alarm().Settings();
  s.action = false;
  s.sound = true;
  s.waveFile = "/sounds/bell.wav";
  s.actionKind = 0;
  dialog->AlarmAction();
  EXPECT_EQ(sound.played, std::vector<std::string>{"/sounds/bell.wav"});
  EXPECT_TRUE(timers.IsSet(ViewerDlg::kTimerRandomPose));
  EXPECT_EQ(dialog->Live().intervalCommand, 30001);
  EXPECT_EQ(dialog->Live().poseIndex, pose);
  s.sound = false;
  dialog->AlarmAction();
  EXPECT_EQ(sound.played.size(), 1u);
}

// The alarm through timer 4 on the clock: at its minute it fires the action once.
TEST_F(ViewerDlgAlarmTest, TheAlarmFiresItsActionAtItsMinute) {
  StartOnDemo();
  clock.time = {6, 59};
  ui.timerAnswer = [](AlarmSettings& s) {
    s.alarmOn = true;
    s.once = true;
    s.action = true;
    s.hour = 7;
    s.minute = 0;
    s.actionKind = 1;
    return true;
  };
  dialog->OnCommand(40004);
  ASSERT_TRUE(timers.Fire(ViewerDlg::kTimerAlarm));
  EXPECT_EQ(timers.IntervalOf(ViewerDlg::kTimerAlarm), AlarmClock::kNearMs);
  EXPECT_EQ(dialog->Live().poseCommand, 10000);
  clock.time = {7, 0};
  ASSERT_TRUE(timers.Fire(ViewerDlg::kTimerAlarm));
  EXPECT_EQ(dialog->Live().poseIndex, 1);
  EXPECT_EQ(dialog->Live().poseCommand, 10001);
  EXPECT_FALSE(dialog->Alarm().Settings().alarmOn);
  EXPECT_FALSE(timers.IsSet(ViewerDlg::kTimerAlarm));
}

// With the cache on, the animation that the alarm starts gets a cache of its frames, not
// the one frame of the pose that stood before.
TEST_F(ViewerDlgAlarmTest, TheAnimationStartedByTheAlarmIsCachedFrameByFrame) {
  StartOnDemo();
  dialog->OnCommand(10000);
  dialog->SetCacheOn(true);
  dialog->ResetFrameCache();
  const int32_t stillSlots = dialog->Cache().SlotCount();
  AlarmSettings& s = dialog->Alarm().Settings();
  s.action = true;
  s.actionKind = 4;
  dialog->AlarmAction();
  EXPECT_EQ(dialog->Cache().SlotCount(), 4 + 8 + 6 + 8 + 6);
  EXPECT_NE(dialog->Cache().SlotCount(), stillSlots);
}

}  // namespace
