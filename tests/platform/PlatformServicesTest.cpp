// The system services that the viewer's windows use, in their headless form: numbered
// timers, web addresses, sounds, the clock and the layered window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/GlContext.h"
#include "platform/Sound.h"
#include "platform/WebBrowser.h"
#include "platform/headless/HeadlessLayeredWindow.h"
#include "platform/headless/HeadlessTimers.h"

namespace {

// The variable belongs to the whole process, so it is cleared at both ends: an inherited value
// would fail the first check, and a leftover "3" would reach later tests in the same process. The
// first call has to fill in "0", the second has to keep the user's "3".
TEST(PlatformServicesTest, RendererDrawsInTheCallingThreadUnlessTheUserChoseACount) {
  unsetenv("LP_NUM_THREADS");
  platform::PrepareGlEnvironment();
  EXPECT_STREQ(std::getenv("LP_NUM_THREADS"), "0");
  setenv("LP_NUM_THREADS", "3", 1);
  platform::PrepareGlEnvironment();
  EXPECT_STREQ(std::getenv("LP_NUM_THREADS"), "3");
  unsetenv("LP_NUM_THREADS");
}

TEST(PlatformServicesTest, HeadlessTimersFireOnlyWhileArmed) {
  std::vector<uint32_t> fired;
  // The handler records ids in firing order, so the single comparison with {16, 2} below also
  // proves that firing the unarmed 8 and the killed 16 called nothing.
  platform::HeadlessTimers timers([&](uint32_t id) { fired.push_back(id); });
  timers.Set(2, 66);
  timers.Set(16, 100);
  timers.Set(16, 500);  // arming again replaces the interval
  timers.Set(4, 0);     // 0 counts as 1 ms
  EXPECT_EQ(timers.IntervalOf(2), 66u);
  EXPECT_EQ(timers.IntervalOf(16), 500u);
  EXPECT_EQ(timers.IntervalOf(4), 1u);
  EXPECT_EQ(timers.IntervalOf(8), 0u);

  EXPECT_TRUE(timers.Fire(16));
  EXPECT_FALSE(timers.Fire(8));
  timers.Kill(16);
  timers.Kill(8);  // not armed: nothing happens
  EXPECT_FALSE(timers.IsSet(16));
  EXPECT_FALSE(timers.Fire(16));
  EXPECT_TRUE(timers.Fire(2));
  EXPECT_EQ(fired, (std::vector<uint32_t>{16, 2}));
  // Timers 2 and 4 are left: arming 16 twice made one timer, which was killed, and firing 2 did
  // not disarm it.
  EXPECT_EQ(timers.Armed().size(), 2u);
}

TEST(PlatformServicesTest, HeadlessTimerHandlerMayReArmItsOwnTimer) {
  // The handler needs the object whose constructor takes it, so it reaches it through this
  // pointer. The pointer is null until it is set after construction, so no timer may fire before
  // then.
  platform::HeadlessTimers* self = nullptr;
  int runs = 0;
  platform::HeadlessTimers timers([&](uint32_t id) {
    ++runs;
    // The timer is removed and armed again while its own Fire is still running. Fire must still
    // return true, call the handler once and leave the new interval, not the old 1.
    self->Kill(id);
    self->Set(id, 1800000);
  });
  self = &timers;
  timers.Set(4, 1);
  EXPECT_TRUE(timers.Fire(4));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(timers.IntervalOf(4), 1800000u);
}

TEST(PlatformServicesTest, OnlyWebAddressesAreOpened) {
  struct Case {
    const char* address;
    bool web;
  };
  const Case cases[] = {
      {"http://example.org/", true},    {"https://example.org/works?id=3", true},
      {"HTTPS://EXAMPLE.ORG", true},    {"http://", false},
      {"https:///etc/passwd", false},   {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},   {"ftp://example.org/", false},
      {"/usr/bin/xterm", false},        {"", false},
      {" http://example.org/", false},  {"http://example.org/a b", false},
      {"http://example.org/\n", false}, {"httpx://example.org/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::IsWebAddress(c.address), c.web) << c.address;

  class RecordingBrowser final : public platform::WebBrowser {
   public:
    // Answers true to everything, so a false from OpenWebAddress below comes from the address
    // check, and the opened list shows that refused addresses did not get this far.
    bool Open(const std::string& address) override {
      opened.push_back(address);
      return true;
    }
    std::vector<std::string> opened;
  } browser;
  platform::ScopedService<platform::WebBrowser> scoped(&browser);
  EXPECT_TRUE(platform::OpenWebAddress("https://example.org/"));
  EXPECT_FALSE(platform::OpenWebAddress("file:///etc/passwd"));
  EXPECT_FALSE(platform::OpenWebAddress(""));
  EXPECT_EQ(browser.opened, (std::vector<std::string>{"https://example.org/"}));
}

TEST(PlatformServicesTest, HeadlessDefaultsOpenNothingAndPlayNothing) {
  EXPECT_FALSE(platform::OpenWebAddress("https://example.org/"));
  EXPECT_FALSE(platform::PlayWaveFile("/nonexistent/alarm.wav"));
}

TEST(PlatformServicesTest, SystemClockGivesATimeOfDayAndTicksThatDoNotGoBack) {
  const uint32_t before = platform::TickCount();
  platform::SleepMs(2);
  const uint32_t after = platform::TickCount();
  // Unsigned difference, as the viewer measures: at least the pause, never "negative".
  EXPECT_GE(after - before, 2u);
  // A backward step of 1 would wrap to 0xFFFFFFFF and pass the lower bound, so this upper bound is
  // what catches it. A counter that wraps from 0xFFFFFFFF to 1 still gives the right difference,
  // 2.
  EXPECT_LT(after - before, 0x80000000u);
  const platform::TimeOfDay now = platform::LocalTimeOfDay();
  EXPECT_GE(now.hour, 0);
  EXPECT_LE(now.hour, 23);
  EXPECT_GE(now.minute, 0);
  EXPECT_LE(now.minute, 59);
}

TEST(PlatformServicesTest, HeadlessLayeredWindowKeepsTheLastFrameAndTakesItsSize) {
  platform::HeadlessLayeredWindow window(platform::ScreenRect{10, 70, 50, 90});
  platform::Bitmap frame;
  ASSERT_TRUE(frame.Create(3, 2, 32));
  frame.Row(0)[3] = 255;
  frame.Row(0)[2] = 200;
  ASSERT_TRUE(window.UpdateLayered(frame, platform::LayeredBlend::kPerPixelAlpha));
  const platform::ScreenRect rect = window.GetScreenRect();
  EXPECT_EQ(rect.left, 10);
  EXPECT_EQ(rect.top, 70);
  EXPECT_EQ(rect.Width(), 3);
  EXPECT_EQ(rect.Height(), 2);
  EXPECT_EQ(window.Frame().Row(0)[2], 200);
  EXPECT_EQ(window.Frame().Row(0)[3], 255);
  EXPECT_EQ(window.Blend(), platform::LayeredBlend::kPerPixelAlpha);

  platform::Bitmap rgb;
  ASSERT_TRUE(rgb.Create(5, 5, 24));
  // Both refused bitmaps come with kOpaque, unlike the accepted frame, so the checks that follow
  // would notice if a refused update had changed the blend, the size or the count.
  EXPECT_FALSE(window.UpdateLayered(rgb, platform::LayeredBlend::kOpaque));
  EXPECT_FALSE(window.UpdateLayered(platform::Bitmap(), platform::LayeredBlend::kOpaque));
  EXPECT_EQ(window.UpdateCount(), 1);
  EXPECT_EQ(window.GetScreenRect().Width(), 3);
  EXPECT_EQ(window.Blend(), platform::LayeredBlend::kPerPixelAlpha);

  window.MoveTo(-5, 7);
  window.Show();
  window.Raise();
  EXPECT_TRUE(window.IsVisible());
  EXPECT_EQ(window.RaiseCount(), 1);
  EXPECT_EQ(window.GetScreenRect().left, -5);
  EXPECT_EQ(window.GetScreenRect().Width(), 3);
}

}  // namespace
