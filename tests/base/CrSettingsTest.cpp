/*
 * Exercises one settings object from construction through changes, group resets, a temporary swap
 * of its colour set, and the saving and restoring of a window's place. Most tests build their own
 * object and read its public fields directly. The colour test also depends on the global
 * gEngine.settings, which decides whose colours are changed, so the fixture clears that pointer
 * after each test. The window tests use headless windows and screens, so positions can be compared
 * as exact numbers, with left and top packed into one 32-bit value.
 */
#include "engine/base/CrSettings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "engine/base/EngineGlobals.h"
#include "platform/headless/HeadlessWindow.h"

namespace {

class CrSettingsTest : public testing::Test {
 protected:
  // A test may install an object that lives on its own stack. Clearing the pointer here keeps the
  // next test from reaching an object that no longer exists.
  void TearDown() override { gEngine.settings = nullptr; }
};

TEST_F(CrSettingsTest, DefaultsThatTheEngineReads) {
  const auto s = std::make_unique<CrSettings>();
  struct Case {
    const char* name;
    int32_t value;
    int32_t expected;
  };
  // The values are read once, while the table is built, so getters and plain fields can share one
  // loop and a failure still names its row.
  const Case cases[] = {
      {"GetTrackerValue", s->GetTrackerValue(), 12},
      {"clampTextures", s->clampTextures, 1},
      {"maxTextureWidth", s->maxTextureWidth, 512},
      {"maxTextureHeight", s->maxTextureHeight, 512},
      {"displayStyle", s->displayStyle, 1},
      {"smoothLevels", s->smoothLevels, 2},
      {"colourMode", s->colourMode, 2},
      {"initialMode", s->initialMode, 0},
      {"mirroredPass", s->mirroredPass, 0},
      {"pathBuildsShape", s->pathBuildsShape, 0},
      {"newMeshSmooth", s->newMeshSmooth, 0},
      {"axisMarks", s->axisMarks, 0},
      {"windowWidth", s->windowWidth, 0},
      {"windowHeight", s->windowHeight, 0},
      {"GetSwitchB", s->GetSwitchB(), 20},
      {"GetLimitA", s->GetLimitA(), 5},
      {"GetLimitB", s->GetLimitB(), 50},
      {"GetLimitC", s->GetLimitC(), 12},
      {"GetLimitD", s->GetLimitD(), 20},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;

  const int32_t colours[CrSettings::kColourCount][3] = {
      {255, 0, 0}, {0, 0, 0},   {0, 0, 255},    {73, 2, 84},   {89, 38, 38},  {0, 0, 0},
      {0, 0, 0},   {0, 255, 0}, {233, 255, 19}, {0, 255, 255}, {5, 220, 255}, {255, 0, 0},
  };
  // The array index starts at 0 but the message counts from 1, so a failure at colours[4] is
  // reported as colour 5.
  for (int i = 0; i < CrSettings::kColourCount; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(s->colours[i][c], colours[i][c]) << "colour " << i + 1;

  // GetRangeA writes through both pointers. The two arrays are uninitialised before the call, so
  // only what it fills in may be read afterwards.
  double range[9];
  int32_t switches[4];
  s->GetRangeA(range, switches);
  EXPECT_EQ(range[6], 100.0);
  EXPECT_EQ(range[0], 0.0);
  EXPECT_EQ(switches[2], 200);
  EXPECT_STREQ(s->letters, "vapnhirlcmzkdeytfgbowju");
}

// Values without a default of their own start at zero even where the memory held
// something else, so that a switch like newMeshSmooth is not on by accident.
TEST_F(CrSettingsTest, ValuesWithoutDefaultsStartAtZeroOnDirtyMemory) {
  // The object is built inside a buffer filled with 0xA5, so an int32_t that the constructor
  // leaves unset would show up as a non-zero value. The buffer needs the alignment of CrSettings
  // for placement new to be valid.
  alignas(CrSettings) unsigned char storage[sizeof(CrSettings)];
  std::memset(storage, 0xA5, sizeof storage);
  // There are no parentheses after the type on purpose: with them, a class without a user-provided
  // constructor would be zeroed by the language first, and the test would prove nothing.
  CrSettings* s = new (storage) CrSettings;
  struct Case {
    const char* name;
    int32_t value;
  };
  const Case cases[] = {
      {"newMeshSmooth", s->newMeshSmooth},
      {"axisMarks", s->axisMarks},
      {"windowWidth", s->windowWidth},
      {"windowHeight", s->windowHeight},
      {"viewValue", s->viewValue},
      {"valueI", s->valueI},
      {"valuesJ[0]", s->valuesJ[0]},
      {"valuesJ[67]", s->valuesJ[67]},
      {"valuesK[9]", s->valuesK[9]},
      {"colourModeBackup", s->colourModeBackup},
      {"colourBackup[2][2]", s->colourBackup[2][2]},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, 0) << c.name;
  EXPECT_EQ(s->sizeKeptWindow, nullptr);
  // Placement new has no matching delete, so the destructor is called by hand; the storage itself
  // belongs to the stack.
  s->~CrSettings();
}

// Each reset brings back the defaults of its own group and leaves the others alone.
TEST_F(CrSettingsTest, ResetsRestoreTheirGroup) {
  // Each row changes some values, resets them and asks isDefault twice. The predicate must be
  // false after change and true after reset, so change has to move at least one value that the
  // predicate looks at.
  struct Case {
    const char* name;
    std::function<void(CrSettings&)> change;
    std::function<void(CrSettings&)> reset;
    std::function<bool(const CrSettings&)> isDefault;
  };
  const Case cases[] = {
      {"ResetGroupC",
       [](CrSettings& s) {
         s.clampTextures = 0;
         s.maxTextureWidth = 64;
         s.maxTextureHeight = 32;
         s.pathBuildsShape = 5;
         s.SetSwitchA(0);
       },
       [](CrSettings& s) { s.ResetGroupC(); },
       [](const CrSettings& s) {
         return s.clampTextures == 1 && s.maxTextureWidth == 512 && s.maxTextureHeight == 512 &&
                s.pathBuildsShape == 0 && s.GetSwitchA() == 1;
       }},
      {"ResetColours",
       [](CrSettings& s) {
         // Indices [0][0] and [11][2] are the two ends of the 12 by 3 table, so a reset that stops
         // short is noticed.
         s.colours[0][0] = 1;
         s.colours[11][2] = 7;
         s.colourMode = 0;
         s.displayStyle = 2;
         s.smoothLevels = 4;
         s.mirroredPass = 1;
       },
       [](CrSettings& s) { s.ResetColours(); },
       [](const CrSettings& s) {
         return s.colours[0][0] == 255 && s.colours[11][2] == 0 && s.colourMode == 2 && s.displayStyle == 1 &&
                s.smoothLevels == 2 && s.mirroredPass == 0;
       }},
      {"ResetGroupD", [](CrSettings& s) { s.groupD[1] = 3; }, [](CrSettings& s) { s.ResetGroupD(); },
       [](const CrSettings& s) { return s.GetTrackerValue() == 12; }},
      {"ResetGroupG keeps its first value",
       [](CrSettings& s) {
         // Both values become 9, but only index 4 returns to 200. Index 0 is expected to hold 9
         // after the reset too, so the failing half before the reset is groupG[4].
         s.groupG[0] = 9;
         s.groupG[4] = 9;
       },
       [](CrSettings& s) { s.ResetGroupG(); },
       [](const CrSettings& s) { return s.groupG[0] == 9 && s.groupG[4] == 200; }},
      {"ResetGridB", [](CrSettings& s) { s.SetGridB(1.0, 2.0, 3, 4); }, [](CrSettings& s) { s.ResetGridB(); },
       [](const CrSettings& s) {
         double x, y;
         int32_t nx, ny;
         s.GetGridB(&x, &y, &nx, &ny);
         return x == 10.0 && y == 10.0 && nx == 8 && ny == 8;
       }},
      {"ResetRangeB",
       [](CrSettings& s) {
         const double v[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
         const int32_t w[2] = {0, 0};
         s.SetRangeB(v, w);
       },
       [](CrSettings& s) { s.ResetRangeB(); },
       [](const CrSettings& s) { return s.rangeB[0] == 0.0 && s.rangeB[8] == 100.0 && s.rangeBSwitches[0] == 1; }},
  };
  for (const Case& c : cases) {
    // A fresh object per row keeps one group's changes out of the next row.
    CrSettings s;
    c.change(s);
    EXPECT_FALSE(c.isDefault(s)) << c.name << ": the change must show";
    c.reset(s);
    EXPECT_TRUE(c.isDefault(s)) << c.name;
  }
  CrSettings s;
  s.clampTextures = 0;
  s.ResetColours();
  EXPECT_EQ(s.clampTextures, 0) << "ResetColours leaves the texture limit alone";
}

TEST_F(CrSettingsTest, ColourSetIsGreyedAndRestoredOnTheInstalledSettings) {
  CrSettings installed;
  // Neither value is a default (0 and 2), so a restore that merely reset the colours would fail
  // the comparison below.
  installed.colours[2][1] = 77;
  installed.colourMode = 3;
  gEngine.settings = &installed;
  int32_t before[CrSettings::kColourCount][3];
  std::memcpy(before, installed.colours, sizeof before);

  // The drawing code may call the pair on any settings object: the installed one changes.
  CrSettings caller;
  caller.SaveColourSet();
  // Saving also greys the set: entries 1 to 3 take the colour of entry 4, which is {89, 38, 38} by
  // default.
  for (int i = 1; i <= 3; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(installed.colours[i][c], installed.colours[4][c]) << i;
  EXPECT_EQ(installed.colourMode, 0);
  EXPECT_EQ(caller.colourMode, 2) << "the caller's own colours stay";
  caller.RestoreColourSet();
  EXPECT_EQ(std::memcmp(before, installed.colours, sizeof before), 0);
  EXPECT_EQ(installed.colourMode, 3);

  // Without an installed object the pair works on the object itself.
  gEngine.settings = nullptr;
  CrSettings alone;
  alone.SaveColourSet();
  // Entry 1 starts as {0, 0, 0}, so its first component goes from 0 to 89 and must come back to 0.
  EXPECT_EQ(alone.colours[1][0], 89);
  alone.RestoreColourSet();
  EXPECT_EQ(alone.colours[1][0], 0);
  EXPECT_EQ(alone.colourMode, 2);
}

TEST_F(CrSettingsTest, SaveWindowRectPacksThePlace) {
  CrSettings s;
  // The rectangle is left, top, right, bottom: 620 - (-20) gives the width 640 and 780 - 300 the
  // height 480.
  platform::HeadlessWindow main({-20, 300, 620, 780}, true);
  platform::HeadlessWindow tool({40, -5, 140, 95}, false);
  s.sizeKeptWindow = &main;
  // Both outputs start with values other than the expected ones, so a call that leaves them
  // untouched fails.
  uint32_t packed = 1;
  bool visible = false;
  s.SaveWindowRect(&main, &packed, &visible);
  EXPECT_EQ(packed, (0u << 16) | 300u) << "a negative left is kept as 0";
  EXPECT_TRUE(visible);
  EXPECT_EQ(s.windowWidth, 640);
  EXPECT_EQ(s.windowHeight, 480);

  // The tool window is 100 by 100; its top of -5 is packed as 0, just as a negative left is.
  s.SaveWindowRect(&tool, &packed, &visible);
  EXPECT_EQ(packed, (40u << 16) | 0u);
  EXPECT_FALSE(visible);
  EXPECT_EQ(s.windowWidth, 640) << "only the size-kept window's size is kept";
}

TEST_F(CrSettingsTest, RestoreWindowRectKeepsTheWindowOnScreen) {
  struct Case {
    int32_t screenW, screenH;
    uint32_t x, y;
    int32_t wantX, wantY;
  };
  // The far limit is the screen size less 30: 1024 - 30 = 994 and 768 - 30 = 738. Once one
  // coordinate is off, both are adjusted: with x = 1000, y = 10 moves to 30, although 0, 0 stays
  // where it is. On a 50 by 50 screen the far limit, 50 - 30 = 20, wins over the near margin of
  // 30.
  const Case cases[] = {
      {1024, 768, 100, 100, 100, 100},    // on screen: unchanged
      {1024, 768, 0, 0, 0, 0},            // the corner itself may touch the edge
      {1024, 768, 5000, 5000, 994, 738},  // far off: 30 pixels inside the nearest edges
      {1024, 768, 1000, 10, 994, 30},
      {1024, 768, 994, 500, 994, 500},  // (x + 30) just off the screen's right edge
      {50, 50, 100, 100, 20, 20},
      {20, 20, 100, 100, 200, 200},  // too small to hold the margins: the fixed place
  };
  for (const Case& c : cases) {
    platform::HeadlessScreen screen(c.screenW, c.screenH);
    // Declared after the screen, so it is destroyed first, while the screen it points to still
    // exists.
    platform::ScopedService<platform::Screen> scoped(&screen);
    CrSettings s;
    platform::HeadlessWindow other({1, 2, 101, 52}, false);
    // The shift binds tighter than the bitwise or, so x fills the high 16 bits and y the low ones.
    s.RestoreWindowRect(&other, c.x << 16 | c.y, false);
    const platform::ScreenRect r = other.GetScreenRect();
    EXPECT_EQ(r.left, c.wantX) << c.x << "," << c.y << " on " << c.screenW;
    EXPECT_EQ(r.top, c.wantY) << c.x << "," << c.y << " on " << c.screenW;
    EXPECT_EQ(r.Width(), 100) << "another window keeps its size";
    EXPECT_EQ(r.Height(), 50);
    EXPECT_FALSE(other.IsVisible());
  }

  CrSettings s;
  // The window starts at 10 by 10, so a final size of 640 by 480 can only come from the stored
  // width and height.
  platform::HeadlessWindow main({0, 0, 10, 10}, false);
  s.sizeKeptWindow = &main;
  s.windowWidth = 640;
  s.windowHeight = 480;
  s.RestoreWindowRect(&main, 120u << 16 | 90u, true);
  const platform::ScreenRect r = main.GetScreenRect();
  EXPECT_EQ(r.left, 120);
  EXPECT_EQ(r.top, 90);
  EXPECT_EQ(r.Width(), 640);
  EXPECT_EQ(r.Height(), 480);
  EXPECT_TRUE(main.IsVisible());
}

}  // namespace
