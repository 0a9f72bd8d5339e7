// The main window's alarm: the alarm dialog and what happens when the alarm or the
// countdown fires.
#include <cstdlib>

#include "platform/Sound.h"
#include "viewer/ViewerDlg.h"

void ViewerDlg::OnTimerSettings() {
  if (!ui_.RunTimerDialog(alarm_.Settings(), AlarmActionList(poseCount_, keyPoseCount_))) return;
  alarm_.Arm();
}

void ViewerDlg::AlarmAction() {
  const AlarmSettings& s = alarm_.Settings();
  // The dialog lets the sound be chosen without the action; it then plays on its own.
  if (!s.action) {
    if (s.sound) platform::PlayWaveFile(s.waveFile);
    return;
  }
  timers_.Kill(kTimerRandomPose);
  timers_.Kill(kTimerAnimation);
  live_.poseCommand = 0;
  live_.intervalCommand = 0;
  live_.playRate = 0;
  // Playing starts in the background; a missing or damaged file, or no sound device, plays
  // nothing and the model acts all the same.
  if (s.sound) platform::PlayWaveFile(s.waveFile);
  switch (ClassifyAlarmAction(s.actionKind, poseCount_, keyPoseCount_)) {
    case AlarmActionKind::kPose:
      ShowPose(s.actionKind);
      RequestRedraw(false);
      return;
    case AlarmActionKind::kRandomPose:
      ShowPose(std::rand() % poseCount_);
      RequestRedraw(false);
      return;
    case AlarmActionKind::kAnimation:
      // The animation plays at def.txt's rate. Cached frames of a pose standing still do
      // not show it.
      live_.playRate = initial_.playRate;
      if (live_.playRate <= 0) return;
      if (cacheOn_) ResetFrameCache();
      timers_.Set(kTimerAnimation, AnimationInterval());
      return;
    case AlarmActionKind::kNone: return;
  }
}
