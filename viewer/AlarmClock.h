#pragma once
// The alarm and the countdown: at a set time of day (the alarm) or a number of minutes
// from now (the countdown) the main window plays the chosen wave sound and makes the model
// act (AlarmAction). The settings come from the alarm dialog and the registry; timers 4
// and 8 of the main window drive them.
//
// Timer 4 does not tick every second all day: it looks at the clock every 30 minutes
// while the alarm is more than an hour away, every 30 seconds within the hour and every
// second in the last two minutes (the alarm state says which). The alarm fires when a
// look at the clock finds that the set minute has been reached since the look before, so
// a clock that jumps forward over it (daylight saving starts, the hour is skipped) still
// fires, once, as soon as the jump is seen. A clock that goes back (daylight saving ends)
// shows the same minute a second time; the alarm then does not fire again until the clock
// has gone on for half a day. The local time is read only through platform::LocalTimeOfDay.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Timers.h"

struct AlarmSettings {
  bool countdownOn = false;
  bool alarmOn = false;
  bool sound = false;           // play the wave file
  bool action = false;          // make the model act
  bool once = false;            // the alarm switches itself off after firing
  int32_t hour = 0;             // 0 to 23
  int32_t minute = 0;           // 0 to 59
  int32_t countdownLength = 1;  // minutes, 1 to 1439
  int32_t actionKind = 0;       // index into AlarmActionList
  std::string waveFile;
};

class AlarmClock {
 public:
  static constexpr uint32_t kTimerAlarm = 4;
  static constexpr uint32_t kTimerCountdown = 8;
  // How often timer 4 looks at the clock in each state.
  enum State : int32_t {
    kArmed = 0,       // armed just now (or fired): the next look chooses the state
    kNear = 1,        // less than two minutes away: every second
    kWithinHour = 2,  // 2 to 60 minutes away: every 30 seconds
    kFar = 3,         // more than an hour away: every 30 minutes
  };
  static constexpr uint32_t kNearMs = 1000;
  static constexpr uint32_t kWithinHourMs = 30000;
  static constexpr uint32_t kFarMs = 1800000;
  static constexpr uint32_t kStartMs = 100;  // the first look after start-up
  static constexpr int32_t kMinutesPerDay = 1440;

  explicit AlarmClock(platform::Timers& timers) : timers_(timers) {}

  AlarmSettings& Settings() { return settings_; }
  const AlarmSettings& Settings() const { return settings_; }
  State CurrentState() const { return state_; }

  // The defaults: everything off, 00:00, a countdown of one minute, no wave file.
  void Reset();
  // After the dialog's OK: timer 4 starts again from the armed state (its first look after
  // 1 ms) when the alarm is on; timer 8 runs the countdown's length when it is on and is
  // stopped when it is off.
  void Arm();
  // At start-up: timer 4's first look after 100 ms when the alarm is on.
  void Start();
  // Timer 4. True when the alarm fires now (the caller then runs the action); timer 4 then
  // looks again in 30 minutes, or, with "once", the alarm is switched off.
  bool OnAlarmTimer();
  // Timer 8: the countdown fires once and is switched off. Always true.
  bool OnCountdownTimer();

 private:
  // Back to the armed state with no look at the clock yet and no firing remembered.
  void ForgetLooks();
  // Moves to state (arming timer 4 with its interval) unless the alarm is in it already.
  void Enter(State state, uint32_t intervalMs);

  platform::Timers& timers_;
  AlarmSettings settings_;
  State state_ = kArmed;
  int32_t lastMinute_ = -1;              // minute of the day at the last look; -1 before the first
  int32_t sinceFired_ = kMinutesPerDay;  // minutes the clock has gone forward since the alarm fired
};

// The viewer actions that the alarm can run, in the dialog's order: "ポーズ%dに変更する" for
// each pose, "ポーズをランダムに変更する" with two poses or more, "アニメーションを開始する"
// with key poses. An action kind is an index into this list.
std::vector<std::string> AlarmActionList(int32_t poseCount, int32_t keyPoseCount);

// What an action kind does for a work with these counts.
enum class AlarmActionKind { kPose, kRandomPose, kAnimation, kNone };
AlarmActionKind ClassifyAlarmAction(int32_t kind, int32_t poseCount, int32_t keyPoseCount);

// The alarm dialog's controls as the user left them: texts of the three number fields, the
// check boxes, the wave file and the chosen action (-1 when none is chosen).
struct TimerDialogValues {
  bool alarmOn = false;
  bool once = false;
  bool countdownOn = false;
  bool sound = false;
  bool action = false;
  std::string hour;
  std::string minute;
  std::string countdown;
  std::string waveFile;
  int32_t actionIndex = -1;
};

// What the dialog shows when it opens: the flags, hour mod 24, minute mod 60, the countdown
// length mod 1440 (each as a number from 0 up), the wave file and the action kind.
TimerDialogValues TimerDialogStart(const AlarmSettings& settings);

// The field that keeps the dialog open after OK.
enum class TimerDialogField { kNone, kHour, kMinute, kCountdown, kWaveFile };

// The dialog's OK. Every number field must hold an integer in its range (hour 0 to 23,
// minute 0 to 59, countdown 1 to 1439); with the sound checked, the wave file must exist.
// Otherwise a message box says what is wrong and the field that must change is returned
// (the dialog stays open). When all is well the settings take the values and kNone is
// returned.
TimerDialogField AcceptTimerDialog(const TimerDialogValues& values, AlarmSettings& settings);
