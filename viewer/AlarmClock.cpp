#include "viewer/AlarmClock.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/Clock.h"
#include "platform/MessageBox.h"

namespace {

constexpr int32_t kDay = AlarmClock::kMinutesPerDay;
// The longest step forward between two looks that still counts as the clock passing the
// alarm: the 30 minutes between looks while the alarm is far, an hour's jump when daylight
// saving starts, and room for a late timer. A longer step (the machine slept, the clock was
// set) passes the alarm without firing it.
constexpr int32_t kMaxStepThatFires = 120;
// A step of half a day or more "forward" is the clock going back.
constexpr int32_t kHalfDay = kDay / 2;

constexpr const char* kPoseAction = "ポーズ%dに変更する";
constexpr const char* kRandomPoseAction = "ポーズをランダムに変更する";
constexpr const char* kAnimationAction = "アニメーションを開始する";

constexpr const char* kFileCaption = "ファイルオープンエラー";
constexpr const char* kNoWaveFile = "サウンドファイルが指定されていません。";
// Follows the path in the text.
constexpr const char* kWaveFileMissing =
    "\nサウンドファイルが見つかりません。\n指定したファイル名が正しいかどうか確認してください。";
constexpr const char* kNotAnInteger = "整数を入力してください。";
constexpr const char* kOutOfRange = "%d から %d までの整数を入力してください。";

// value mod m, from 0 up.
int32_t FloorMod(int32_t value, int32_t m) {
  const int32_t r = value % m;
  return r < 0 ? r + m : r;
}

bool IsFile(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The integer in text (spaces around it allowed), or false.
bool ParseInteger(const std::string& text, int32_t* value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0') return false;
  *value = static_cast<int32_t>(parsed);
  return true;
}

// Reads one number field; shows why it is refused and returns false when it is.
bool ReadField(const std::string& text, int32_t low, int32_t high, int32_t* value) {
  if (!ParseInteger(text, value)) {
    platform::ShowMessageBox(kNotAnInteger, std::string(), platform::kMbOk | platform::kMbIconWarning);
    return false;
  }
  if (*value < low || *value > high) {
    char message[128];
    std::snprintf(message, sizeof message, kOutOfRange, low, high);
    platform::ShowMessageBox(message, std::string(), platform::kMbOk | platform::kMbIconWarning);
    return false;
  }
  return true;
}

}  // namespace

void AlarmClock::Reset() {
  settings_ = AlarmSettings();
  ForgetLooks();
}

void AlarmClock::ForgetLooks() {
  state_ = kArmed;
  lastMinute_ = -1;
  sinceFired_ = kDay;
}

void AlarmClock::Arm() {
  timers_.Kill(kTimerAlarm);
  if (settings_.alarmOn) {
    ForgetLooks();
    timers_.Set(kTimerAlarm, 1);
  }
  if (settings_.countdownLength < 1 || settings_.countdownLength >= kDay) {
    settings_.countdownOn = false;
    settings_.countdownLength = 1;
  }
  // A countdown switched off in the dialog must not fire any more.
  if (settings_.countdownOn)
    timers_.Set(kTimerCountdown, static_cast<uint32_t>(settings_.countdownLength) * 60000u);
  else
    timers_.Kill(kTimerCountdown);
}

void AlarmClock::Start() {
  ForgetLooks();
  if (settings_.alarmOn) timers_.Set(kTimerAlarm, kStartMs);
}

void AlarmClock::Enter(State state, uint32_t intervalMs) {
  if (state_ == state) return;
  state_ = state;
  timers_.Set(kTimerAlarm, intervalMs);
}

bool AlarmClock::OnAlarmTimer() {
  if (!settings_.alarmOn) {
    timers_.Kill(kTimerAlarm);
    return false;
  }
  const platform::TimeOfDay time = platform::LocalTimeOfDay();
  const int32_t now = FloorMod(FloorMod(time.hour, 24) * 60 + FloorMod(time.minute, 60), kDay);
  const int32_t target = FloorMod(settings_.hour, 24) * 60 + FloorMod(settings_.minute, 60);

  // The first look after arming counts the minute it sees as reached.
  const int32_t last = lastMinute_ < 0 ? FloorMod(now - 1, kDay) : lastMinute_;
  lastMinute_ = now;
  const int32_t step = FloorMod(now - last, kDay);
  bool fire = false;
  if (step < kHalfDay) {
    // The clock went forward by step minutes: the alarm is due when its minute lies in the
    // step and the clock has not shown that minute since it last fired.
    const int32_t ahead = FloorMod(target - last, kDay);
    fire = ahead >= 1 && ahead <= step && step <= kMaxStepThatFires && sinceFired_ + ahead >= kHalfDay;
    if (sinceFired_ < kDay) sinceFired_ += step;
  }
  // Otherwise the clock went back: the minutes it shows again have been seen already.

  if (fire) {
    timers_.Kill(kTimerAlarm);
    state_ = kArmed;
    sinceFired_ = 0;
    if (settings_.once)
      settings_.alarmOn = false;
    else
      timers_.Set(kTimerAlarm, kFarMs);  // tomorrow's alarm
    return true;
  }

  // How far the alarm is decides how soon to look again. A clock that went back can take
  // the alarm out of the last two minutes again, so every state is chosen afresh.
  const int32_t d = FloorMod(target - now, kDay);
  if (d < 2)
    Enter(kNear, kNearMs);
  else if (d <= 60)
    Enter(kWithinHour, kWithinHourMs);
  else
    Enter(kFar, kFarMs);
  return false;
}

bool AlarmClock::OnCountdownTimer() {
  timers_.Kill(kTimerCountdown);
  settings_.countdownLength = 1;
  settings_.countdownOn = false;
  return true;
}

std::vector<std::string> AlarmActionList(int32_t poseCount, int32_t keyPoseCount) {
  std::vector<std::string> list;
  for (int32_t i = 1; i <= poseCount; ++i) {
    char text[64];
    std::snprintf(text, sizeof text, kPoseAction, i);
    list.push_back(text);
  }
  if (poseCount >= 2) list.push_back(kRandomPoseAction);
  if (keyPoseCount > 0) list.push_back(kAnimationAction);
  return list;
}

AlarmActionKind ClassifyAlarmAction(int32_t kind, int32_t poseCount, int32_t keyPoseCount) {
  if (kind >= 0 && kind < poseCount) return AlarmActionKind::kPose;
  if (kind == poseCount && poseCount >= 2) return AlarmActionKind::kRandomPose;
  // Any other kind starts the animation; a work without key poses has none to start.
  return keyPoseCount > 0 ? AlarmActionKind::kAnimation : AlarmActionKind::kNone;
}

TimerDialogValues TimerDialogStart(const AlarmSettings& s) {
  TimerDialogValues v;
  v.alarmOn = s.alarmOn;
  v.once = s.once;
  v.countdownOn = s.countdownOn;
  v.sound = s.sound;
  v.action = s.action;
  v.hour = std::to_string(FloorMod(s.hour, 24));
  v.minute = std::to_string(FloorMod(s.minute, 60));
  v.countdown = std::to_string(FloorMod(s.countdownLength, kDay));
  v.waveFile = s.waveFile;
  v.actionIndex = s.actionKind;
  return v;
}

TimerDialogField AcceptTimerDialog(const TimerDialogValues& v, AlarmSettings& settings) {
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t countdown = 0;
  if (!ReadField(v.hour, 0, 23, &hour)) return TimerDialogField::kHour;
  if (!ReadField(v.minute, 0, 59, &minute)) return TimerDialogField::kMinute;
  // A day of 1440 minutes would come out of the minutes of the day as 0, which switches
  // the countdown off; the field stops one minute short of it instead.
  if (!ReadField(v.countdown, 1, kDay - 1, &countdown)) return TimerDialogField::kCountdown;
  if (v.sound && !IsFile(v.waveFile)) {
    if (v.waveFile.empty()) {
      platform::ShowMessageBox(kNoWaveFile, kFileCaption, platform::kMbOk | platform::kMbIconWarning);
    } else {
      platform::ShowMessageBox(v.waveFile + kWaveFileMissing, kFileCaption, platform::kMbOk | platform::kMbIconWarning);
    }
    return TimerDialogField::kWaveFile;
  }
  settings.waveFile = v.waveFile;
  settings.alarmOn = v.alarmOn;
  settings.countdownOn = v.countdownOn;
  settings.sound = v.sound;
  settings.action = v.action;
  settings.once = v.once;
  // The ranges above keep each value within its day, hour and clock face.
  settings.hour = hour;
  settings.minute = minute;
  settings.countdownLength = countdown;
  if (v.actionIndex >= 0) settings.actionKind = v.actionIndex;
  return TimerDialogField::kNone;
}
