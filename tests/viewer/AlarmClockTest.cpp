// The alarm and the countdown on a clock the test sets and headless timers that the test
// fires, as the system would fire them at their intervals.
#include "viewer/AlarmClock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/headless/HeadlessTimers.h"
#include "tests/viewer/ViewerTestSupport.h"

namespace {

using viewertest::RecordingMessageBox;
using viewertest::TempDir;
using viewertest::WriteFile;

constexpr int64_t kMinuteMs = 60000;

// Wall time = real time + the time of day at the start, and from jumpAtMs on + jumpMinutes
// (daylight saving starting or ending).
class FakeClock final : public platform::Clock {
 public:
  int64_t Milliseconds() override { return realMs; }
  void Sleep(uint32_t ms) override { realMs += ms; }
  platform::TimeOfDay LocalTime() override {
    const int64_t wallMs = WallMs();
    const int64_t day = 24 * 60 * kMinuteMs;
    const int64_t minute = ((wallMs % day + day) % day) / kMinuteMs;
    return platform::TimeOfDay{static_cast<int32_t>(minute / 60), static_cast<int32_t>(minute % 60)};
  }
  int64_t WallMs() const {
    return startMs + realMs + (jumpAtMs >= 0 && realMs >= jumpAtMs ? jumpMinutes * kMinuteMs : 0);
  }
  int64_t realMs = 0;
  int64_t startMs = 0;
  int64_t jumpAtMs = -1;
  int64_t jumpMinutes = 0;
};

std::string Wall(const platform::TimeOfDay& t) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", t.hour, t.minute);
  return text;
}

int64_t At(int32_t hour, int32_t minute, int32_t second = 0) {
  return ((hour * 60 + minute) * 60 + second) * int64_t{1000};
}

struct Fire {
  std::string wall;     // the local time when it fired
  int64_t realMinutes;  // whole minutes of real time since the start
  bool operator==(const Fire& o) const { return wall == o.wall && realMinutes == o.realMinutes; }
};

void PrintTo(const Fire& f, std::ostream* os) { *os << f.wall << " after " << f.realMinutes << " min"; }

class AlarmClockTest : public testing::Test {
 protected:
  // Runs the armed timers for ms of real time: each fires when its interval has passed
  // since it was armed or last fired, as the system's timers do.
  void RunFor(int64_t ms) {
    const int64_t end = clock.realMs + ms;
    // Timers armed since the last run start now; timers killed since are gone.
    for (auto it = due.begin(); it != due.end();) it = timers.IsSet(it->first) ? std::next(it) : due.erase(it);
    for (const auto& [id, interval] : timers.Armed())
      if (due.count(id) == 0) due[id] = clock.realMs + interval;
    while (!due.empty()) {
      auto next = due.begin();
      for (auto it = due.begin(); it != due.end(); ++it)
        if (it->second < next->second) next = it;
      if (next->second > end) break;
      const uint32_t id = next->first;
      clock.realMs = next->second;
      timers.Fire(id);
      ++looks;
      // The timer that fired runs its interval again from now (also when its handler armed
      // it anew); a timer it killed stops. Neither handler touches the other's timer.
      if (timers.IsSet(id))
        due[id] = clock.realMs + timers.IntervalOf(id);
      else
        due.erase(id);
    }
    clock.realMs = end;
  }

  // Starts another run of a table's case at the given time of day: the clock back at
  // real time 0, no fires seen, no timers due and the settings as they start.
  void StartRun(int64_t startMs) {
    fires.clear();
    due.clear();
    clock.realMs = 0;
    clock.startMs = startMs;
    alarm.Reset();
  }

  FakeClock clock;
  platform::ScopedService<platform::Clock> scopedClock{&clock};
  platform::HeadlessTimers timers{[this](uint32_t id) {
    const bool fired = id == AlarmClock::kTimerAlarm ? alarm.OnAlarmTimer() : alarm.OnCountdownTimer();
    if (fired) fires.push_back({Wall(clock.LocalTime()), clock.realMs / kMinuteMs});
  }};
  AlarmClock alarm{timers};
  std::vector<Fire> fires;
  int64_t looks = 0;
  std::map<uint32_t, int64_t> due;  // when each armed timer fires next (real ms)
};

TEST_F(AlarmClockTest, StartsWithTheDefaults) {
  const AlarmSettings& s = alarm.Settings();
  EXPECT_FALSE(s.countdownOn || s.alarmOn || s.sound || s.action || s.once);
  EXPECT_EQ(s.hour, 0);
  EXPECT_EQ(s.minute, 0);
  EXPECT_EQ(s.countdownLength, 1);
  EXPECT_EQ(s.actionKind, 0);
  EXPECT_TRUE(s.waveFile.empty());
  alarm.Settings().alarmOn = true;
  alarm.Settings().hour = 5;
  alarm.Reset();
  EXPECT_FALSE(alarm.Settings().alarmOn);
  EXPECT_EQ(alarm.Settings().hour, 0);
}

// After arming, the first look decides how soon to look again by how far the alarm is.
TEST_F(AlarmClockTest, LooksAtTheClockMoreOftenAsTheAlarmComesNear) {
  struct Case {
    int32_t minutesAway;
    AlarmClock::State state;
    uint32_t intervalMs;
  };
  const Case cases[] = {
      {1, AlarmClock::kNear, 1000},         {2, AlarmClock::kWithinHour, 30000}, {30, AlarmClock::kWithinHour, 30000},
      {60, AlarmClock::kWithinHour, 30000}, {61, AlarmClock::kFar, 1800000},     {1439, AlarmClock::kFar, 1800000},
  };
  for (const Case& c : cases) {
    clock.startMs = At(10, 0, 20);
    clock.realMs = 0;
    alarm.Settings().alarmOn = true;
    alarm.Settings().hour = (600 + c.minutesAway) / 60 % 24;
    alarm.Settings().minute = (600 + c.minutesAway) % 60;
    alarm.Arm();
    EXPECT_EQ(alarm.CurrentState(), AlarmClock::kArmed);
    EXPECT_EQ(timers.IntervalOf(AlarmClock::kTimerAlarm), 1u);
    EXPECT_FALSE(alarm.OnAlarmTimer()) << c.minutesAway;
    EXPECT_EQ(alarm.CurrentState(), c.state) << c.minutesAway;
    EXPECT_EQ(timers.IntervalOf(AlarmClock::kTimerAlarm), c.intervalMs) << c.minutesAway;
  }
}

TEST_F(AlarmClockTest, StartUpLooksAfterATenthOfASecondOnlyWhenTheAlarmIsOn) {
  alarm.Start();
  EXPECT_FALSE(timers.IsSet(AlarmClock::kTimerAlarm));
  alarm.Settings().alarmOn = true;
  alarm.Start();
  EXPECT_EQ(timers.IntervalOf(AlarmClock::kTimerAlarm), AlarmClock::kStartMs);
  EXPECT_FALSE(timers.IsSet(AlarmClock::kTimerCountdown));
}

// Runs of a day or two on the fake clock, with the timers firing at their intervals.
TEST_F(AlarmClockTest, FiresOnceAtItsMinuteOnEachDay) {
  struct Case {
    const char* name;
    int64_t start;  // time of day at the start
    int32_t hour, minute;
    bool once;
    int64_t jumpAtMinutes;  // real minutes after the start when the clock jumps; -1: never
    int64_t jumpMinutes;
    int64_t runMinutes;
    std::vector<Fire> expected;
  };
  const Case cases[] = {
      {"half an hour away, every day", At(7, 30), 8, 0, false, -1, 0, 48 * 60, {{"08:00", 30}, {"08:00", 1470}}},
      {"once", At(7, 30), 8, 0, true, -1, 0, 48 * 60, {{"08:00", 30}}},
      {"07:00 set at 07:30 fires tomorrow", At(7, 30), 7, 0, false, -1, 0, 30 * 60, {{"07:00", 1410}}},
      {"set to the minute it is", At(7, 0, 30), 7, 0, false, -1, 0, 25 * 60, {{"07:00", 0}, {"07:00", 1439}}},
      {"23:59", At(23, 0), 23, 59, false, -1, 0, 120, {{"23:59", 59}}},
      {"midnight", At(23, 30), 0, 0, false, -1, 0, 120, {{"00:00", 30}}},
      {"one past midnight", At(23, 59, 50), 0, 1, false, -1, 0, 120, {{"00:01", 1}}},
      // Daylight saving starts: 02:00 becomes 03:00; the skipped 02:30 fires when the jump is seen.
      {"skipped by the hour forward", At(1, 0), 2, 30, false, 60, 60, 26 * 60, {{"03:00", 60}, {"02:30", 1470}}},
      // The alarm was far when the clock jumped: the first look after the jump fires it.
      {"passed by the hour forward", At(1, 15), 3, 10, false, 45, 60, 26 * 60, {{"03:15", 60}, {"03:10", 1495}}},
      {"the hour forward in the last minute", At(1, 50), 2, 0, false, 10, 60, 60, {{"03:00", 10}}},
      // Daylight saving ends: 02:00 becomes 01:00 again; 01:30 shows twice but fires once.
      {"shown twice by the hour back", At(0, 30), 1, 30, false, 90, -60, 27 * 60, {{"01:30", 60}, {"01:30", 1560}}},
      {"the hour back before it shows", At(1, 50), 2, 0, false, 10, -60, 20 * 60, {{"02:00", 70}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartRun(c.start);
    clock.jumpAtMs = c.jumpAtMinutes < 0 ? -1 : c.jumpAtMinutes * kMinuteMs;
    clock.jumpMinutes = c.jumpMinutes;
    alarm.Settings().alarmOn = true;
    alarm.Settings().hour = c.hour;
    alarm.Settings().minute = c.minute;
    alarm.Settings().once = c.once;
    alarm.Arm();
    RunFor(c.runMinutes * kMinuteMs);
    EXPECT_EQ(fires, c.expected);
    EXPECT_EQ(alarm.Settings().alarmOn, !c.once);
    EXPECT_EQ(timers.IsSet(AlarmClock::kTimerAlarm), !c.once);
    timers.Kill(AlarmClock::kTimerAlarm);
  }
}

// Far away the alarm looks twice an hour, not every second.
TEST_F(AlarmClockTest, LooksRarelyWhileTheAlarmIsFar) {
  clock.startMs = At(8, 0, 30);
  alarm.Settings().alarmOn = true;
  alarm.Settings().hour = 7;
  alarm.Settings().minute = 0;
  alarm.Arm();
  RunFor(22 * 60 * kMinuteMs);  // until 06:00:30
  EXPECT_TRUE(fires.empty());
  EXPECT_LE(looks, 46);
  EXPECT_EQ(alarm.CurrentState(), AlarmClock::kFar);
  RunFor(59 * kMinuteMs);  // until 06:59:30
  EXPECT_EQ(alarm.CurrentState(), AlarmClock::kNear);
  EXPECT_TRUE(fires.empty());
}

TEST_F(AlarmClockTest, AStoredTimeOutsideTheDayCountsWithinIt) {
  clock.startMs = At(1, 58, 10);
  alarm.Settings().alarmOn = true;
  alarm.Settings().hour = 25;    // 01
  alarm.Settings().minute = -1;  // 59
  alarm.Arm();
  RunFor(5 * kMinuteMs);
  EXPECT_EQ(fires, (std::vector<Fire>{{"01:59", 0}}));
}

TEST_F(AlarmClockTest, TheCountdownFiresOnceAfterItsMinutes) {
  for (const int32_t minutes : {1, 5, 1439}) {
    StartRun(At(12, 0));
    alarm.Settings().countdownOn = true;
    alarm.Settings().countdownLength = minutes;
    alarm.Arm();
    EXPECT_EQ(timers.IntervalOf(AlarmClock::kTimerCountdown), static_cast<uint32_t>(minutes) * 60000u);
    EXPECT_FALSE(timers.IsSet(AlarmClock::kTimerAlarm));
    RunFor(int64_t{minutes} * kMinuteMs - 1);
    EXPECT_TRUE(fires.empty()) << minutes;
    RunFor(3 * 24 * 60 * kMinuteMs);
    ASSERT_EQ(fires.size(), 1u) << minutes;
    EXPECT_EQ(fires[0].realMinutes, minutes);
    EXPECT_FALSE(alarm.Settings().countdownOn);
    EXPECT_EQ(alarm.Settings().countdownLength, 1);
    EXPECT_FALSE(timers.IsSet(AlarmClock::kTimerCountdown));
  }
}

TEST_F(AlarmClockTest, ArmingRunsWhatIsOnAndStopsWhatIsOff) {
  // A countdown switched off in the dialog no longer fires.
  alarm.Settings().countdownOn = true;
  alarm.Settings().countdownLength = 3;
  alarm.Arm();
  ASSERT_TRUE(timers.IsSet(AlarmClock::kTimerCountdown));
  alarm.Settings().countdownOn = false;
  alarm.Arm();
  EXPECT_FALSE(timers.IsSet(AlarmClock::kTimerCountdown));
  // A countdown of no minutes is switched off and becomes one minute long.
  alarm.Settings().countdownOn = true;
  alarm.Settings().countdownLength = 0;
  alarm.Arm();
  EXPECT_FALSE(alarm.Settings().countdownOn);
  EXPECT_EQ(alarm.Settings().countdownLength, 1);
  EXPECT_FALSE(timers.IsSet(AlarmClock::kTimerCountdown));
  // An alarm switched off stops timer 4.
  alarm.Settings().alarmOn = true;
  alarm.Arm();
  ASSERT_TRUE(timers.IsSet(AlarmClock::kTimerAlarm));
  alarm.Settings().alarmOn = false;
  alarm.Arm();
  EXPECT_FALSE(timers.IsSet(AlarmClock::kTimerAlarm));
}

TEST(AlarmActionListTest, ListsThePosesTheRandomPoseAndTheAnimation) {
  struct Case {
    int32_t poses, keyPoses;
    std::vector<std::string> expected;
  };
  const std::string random = "ポーズをランダムに変更する";
  const std::string animation = "アニメーションを開始する";
  const Case cases[] = {
      {0, 0, {}},
      {0, 4, {animation}},
      {1, 0, {"ポーズ1に変更する"}},
      {1, 2, {"ポーズ1に変更する", animation}},
      {2, 0, {"ポーズ1に変更する", "ポーズ2に変更する", random}},
      {2, 1, {"ポーズ1に変更する", "ポーズ2に変更する", random, animation}},
      {5,
       0,
       {"ポーズ1に変更する", "ポーズ2に変更する", "ポーズ3に変更する", "ポーズ4に変更する", "ポーズ5に変更する",
        random}},
      {5,
       8,
       {"ポーズ1に変更する", "ポーズ2に変更する", "ポーズ3に変更する", "ポーズ4に変更する", "ポーズ5に変更する", random,
        animation}},
  };
  for (const Case& c : cases) EXPECT_EQ(AlarmActionList(c.poses, c.keyPoses), c.expected) << c.poses << c.keyPoses;
}

TEST(AlarmActionListTest, EachKindDoesWhatItsEntrySays) {
  using K = AlarmActionKind;
  struct Case {
    int32_t kind, poses, keyPoses;
    AlarmActionKind expected;
  };
  const Case cases[] = {
      {0, 1, 2, K::kPose},       {1, 1, 2, K::kAnimation},  {0, 3, 0, K::kPose},       {2, 3, 0, K::kPose},
      {3, 3, 0, K::kRandomPose}, {3, 3, 4, K::kRandomPose}, {4, 3, 4, K::kAnimation},  {0, 0, 4, K::kAnimation},
      {0, 0, 0, K::kNone},       {7, 3, 0, K::kNone},       {-1, 3, 4, K::kAnimation},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClassifyAlarmAction(c.kind, c.poses, c.keyPoses), c.expected) << c.kind << " " << c.poses;
}

TEST(TimerDialogTest, OpensWithTheValuesWithinTheirRanges) {
  AlarmSettings s;
  s.alarmOn = true;
  s.sound = true;
  s.hour = 25;
  s.minute = -1;
  s.countdownLength = 1441;
  s.waveFile = "/x/bell.wav";
  s.actionKind = 2;
  const TimerDialogValues v = TimerDialogStart(s);
  EXPECT_TRUE(v.alarmOn && v.sound);
  EXPECT_FALSE(v.once || v.countdownOn || v.action);
  EXPECT_EQ(v.hour, "1");
  EXPECT_EQ(v.minute, "59");
  EXPECT_EQ(v.countdown, "1");
  EXPECT_EQ(v.waveFile, "/x/bell.wav");
  EXPECT_EQ(v.actionIndex, 2);
}

TEST(TimerDialogTest, OkRefusesNumbersOutOfRangeAndMissingSounds) {
  TempDir dir;
  const std::string wave = dir / "bell.wav";
  WriteFile(wave, "RIFF");
  struct Case {
    const char* hour;
    const char* minute;
    const char* countdown;
    bool sound;
    std::string waveFile;
    TimerDialogField field;
    std::string text;  // the box's text; empty: none
    std::string caption;
  };
  const std::string missing = dir / "none.wav";
  const Case cases[] = {
      {"7", "30", "10", false, "", TimerDialogField::kNone, "", ""},
      {"0", "0", "1", true, wave, TimerDialogField::kNone, "", ""},
      {"23", "59", "1439", false, "", TimerDialogField::kNone, "", ""},
      {"24", "0", "1", false, "", TimerDialogField::kHour, "0 から 23 までの整数を入力してください。", ""},
      {"-1", "0", "1", false, "", TimerDialogField::kHour, "0 から 23 までの整数を入力してください。", ""},
      {"x", "0", "1", false, "", TimerDialogField::kHour, "整数を入力してください。", ""},
      {"", "0", "1", false, "", TimerDialogField::kHour, "整数を入力してください。", ""},
      {"1", "60", "1", false, "", TimerDialogField::kMinute, "0 から 59 までの整数を入力してください。", ""},
      {"1", "5m", "1", false, "", TimerDialogField::kMinute, "整数を入力してください。", ""},
      {"1", "0", "0", false, "", TimerDialogField::kCountdown, "1 から 1439 までの整数を入力してください。", ""},
      {"1", "0", "1440", false, "", TimerDialogField::kCountdown, "1 から 1439 までの整数を入力してください。", ""},
      {"1", "0", "99999999999", false, "", TimerDialogField::kCountdown, "整数を入力してください。", ""},
      {"1", "0", "1", true, "", TimerDialogField::kWaveFile, "サウンドファイルが指定されていません。",
       "ファイルオープンエラー"},
      {"1", "0", "1", true, missing, TimerDialogField::kWaveFile,
       missing + "\nサウンドファイルが見つかりません。\n指定したファイル名が正しいかどうか確認してください。",
       "ファイルオープンエラー"},
      {"1", "0", "1", true, dir.path(), TimerDialogField::kWaveFile,
       dir.path() + "\nサウンドファイルが見つかりません。\n指定したファイル名が正しいかどうか確認してください。",
       "ファイルオープンエラー"},
      // Without the sound the wave file is not looked at.
      {"1", "0", "1", false, missing, TimerDialogField::kNone, "", ""},
  };
  for (const Case& c : cases) {
    RecordingMessageBox box;
    platform::ScopedService<platform::MessageBox> scopedBox(&box);
    AlarmSettings before;
    before.hour = 4;
    before.waveFile = "old";
    AlarmSettings s = before;
    TimerDialogValues v;
    v.hour = c.hour;
    v.minute = c.minute;
    v.countdown = c.countdown;
    v.sound = c.sound;
    v.waveFile = c.waveFile;
    EXPECT_EQ(AcceptTimerDialog(v, s), c.field) << c.hour << " " << c.minute << " " << c.countdown;
    if (c.text.empty()) {
      EXPECT_TRUE(box.shown.empty());
      EXPECT_EQ(s.waveFile, c.waveFile);
    } else {
      ASSERT_EQ(box.shown.size(), 1u);
      EXPECT_EQ(box.shown[0].text, c.text);
      EXPECT_EQ(box.shown[0].caption, c.caption);
      EXPECT_EQ(box.shown[0].style, platform::kMbOk | platform::kMbIconWarning);
      // A refused OK changes nothing.
      EXPECT_EQ(s.hour, before.hour);
      EXPECT_EQ(s.waveFile, before.waveFile);
    }
  }
}

TEST(TimerDialogTest, OkTakesEveryValue) {
  TempDir dir;
  const std::string wave = dir / "bell.wav";
  WriteFile(wave, "RIFF");
  AlarmSettings s;
  s.actionKind = 3;
  TimerDialogValues v;
  v.alarmOn = v.once = v.countdownOn = v.sound = v.action = true;
  v.hour = "6";
  v.minute = " 45 ";
  v.countdown = "90";
  v.waveFile = wave;
  v.actionIndex = 1;
  ASSERT_EQ(AcceptTimerDialog(v, s), TimerDialogField::kNone);
  EXPECT_TRUE(s.alarmOn && s.once && s.countdownOn && s.sound && s.action);
  EXPECT_EQ(s.hour, 6);
  EXPECT_EQ(s.minute, 45);
  EXPECT_EQ(s.countdownLength, 90);
  EXPECT_EQ(s.waveFile, wave);
  EXPECT_EQ(s.actionKind, 1);
  // No action chosen (an empty list) keeps the kind; the boxes switch everything off.
  v = TimerDialogValues();
  v.hour = v.minute = "0";
  v.countdown = "1";
  ASSERT_EQ(AcceptTimerDialog(v, s), TimerDialogField::kNone);
  EXPECT_FALSE(s.alarmOn || s.once || s.countdownOn || s.sound || s.action);
  EXPECT_EQ(s.actionKind, 1);
  EXPECT_TRUE(s.waveFile.empty());
}

}  // namespace
