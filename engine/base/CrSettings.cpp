/*
 * Puts the default values into the settings fields, copies groups of values in and out, and
 * carries a window's place between the screen and a packed integer. Setters store what they are
 * given without checking it, and getters write through every pointer they receive, so callers must
 * pass valid ones. A window's position travels in a 32-bit word that the caller keeps, while its
 * size stays in this object. The colour set calls act on the installed settings object but keep
 * their backup in the object they are called on, so both calls of a pair must go to the same one.
 */
#include "engine/base/CrSettings.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/base/EngineGlobals.h"
#include "platform/Window.h"

namespace {

// Rows are in the order of the colours field and ResetColours copies them as one block, so element
// type and shape must match it. The fifth row, {89, 38, 38}, is the grey-out colour that
// SaveColourSet spreads over rows two to four.
constexpr int32_t kDefaultColours[CrSettings::kColourCount][3] = {
    {255, 0, 0}, {0, 0, 0},   {0, 0, 255},    {73, 2, 84},   {89, 38, 38},  {0, 0, 0},
    {0, 0, 0},   {0, 255, 0}, {233, 255, 19}, {0, 255, 255}, {5, 220, 255}, {255, 0, 0},
};
constexpr double kDefaultRange[9] = {0, 0, 0, 0, 0, 0, 100.0, 100.0, 100.0};

// How far inside the screen edges a restored window's corner must lie.
constexpr int32_t kEdgeMargin = 30;
// After clamping, the corner and the point 28 pixels further in must both be on it.
constexpr int32_t kClampedReach = 28;
constexpr int32_t kFallbackPos = 200;

// The four integers of a group, stored and answered in their order.
void StoreFour(int32_t group[4], int32_t a, int32_t b, int32_t c, int32_t d) {
  group[0] = a;
  group[1] = b;
  group[2] = c;
  group[3] = d;
}

void LoadFour(const int32_t group[4], int32_t* a, int32_t* b, int32_t* c, int32_t* d) {
  *a = group[0];
  *b = group[1];
  *c = group[2];
  *d = group[3];
}

// A grid: its steps along x and y and its line counts along them.
void StoreGrid(double steps[2], int32_t counts[2], double stepX, double stepY, int32_t countX, int32_t countY) {
  steps[0] = stepX;
  steps[1] = stepY;
  counts[0] = countX;
  counts[1] = countY;
}

void LoadGrid(const double steps[2], const int32_t counts[2], double* stepX, double* stepY, int32_t* countX,
              int32_t* countY) {
  *stepX = steps[0];
  *stepY = steps[1];
  *countX = counts[0];
  *countY = counts[1];
}

}  // namespace

// The field initializers leave the colours at zero, so ResetColours is what gives them their
// defaults. The other resets repeat values that the initializers in the header also hold; change a
// default in both places.
CrSettings::CrSettings() {
  ResetColours();
  ResetRangeA();
  ResetRangeB();
}

// ---- window place ----

void CrSettings::SaveWindowRect(const platform::Window* window, uint32_t* packedPos, bool* visible) {
  // Negative edges are raised to 0 before the masking, because -8 would otherwise become 65528 in
  // its 16-bit half. Left 100 and top 50 pack to 100 << 16 | 50 = 6553650.
  const platform::ScreenRect rect = window->GetScreenRect();
  const uint32_t left = static_cast<uint32_t>(std::max(rect.left, 0)) & 0xFFFFu;
  const uint32_t top = static_cast<uint32_t>(std::max(rect.top, 0)) & 0xFFFFu;
  *packedPos = left << 16 | top;
  *visible = window->IsVisible();
  // Only this one window's size is remembered; the others get back their position alone. The sizes
  // are narrowed to 16 bits to fit their fields.
  if (window == sizeKeptWindow) {
    windowWidth = static_cast<int16_t>(rect.Width());
    windowHeight = static_cast<int16_t>(rect.Height());
  }
}

void CrSettings::RestoreWindowRect(platform::Window* window, uint32_t packedPos, bool show) {
  const platform::Screen& screen = platform::Service<platform::Screen>::Get();
  const platform::ScreenRect area{0, 0, screen.PrimaryWidth(), screen.PrimaryHeight()};
  // Both halves come back as 0 to 65535, so a restored corner is never negative.
  int32_t x = static_cast<int32_t>(packedPos >> 16);
  int32_t y = static_cast<int32_t>(packedPos & 0xFFFFu);
  // A corner that passes stays exactly where it was, even within 30 pixels of the left or top
  // edge. If either axis fails, both are clamped: on a 1920 x 1080 screen (10, 2000) becomes (30,
  // 1050).
  if (!(area.Contains(x, y) && area.Contains(x + kEdgeMargin, y + kEdgeMargin))) {
    // Bring the corner back inside the margin of the nearest edges; a screen too small
    // for that gets the fixed place.
    if (x < area.left + kEdgeMargin)
      x = area.left + kEdgeMargin;
    else if (x > area.right - kEdgeMargin)
      x = area.right - kEdgeMargin;
    if (y < area.top + kEdgeMargin)
      y = area.top + kEdgeMargin;
    else if (y > area.bottom - kEdgeMargin)
      y = area.bottom - kEdgeMargin;
    // On a screen 50 wide, x = 10 is raised to 30, and 30 + 28 lies beyond the right edge, so the
    // fixed place is taken for both axes.
    if (!(area.Contains(x, y) && area.Contains(x + kClampedReach, y + kClampedReach))) {
      x = kFallbackPos;
      y = kFallbackPos;
    }
  }
  // The kept size starts at 0 x 0, so SaveWindowRect must have run for this window, or the two
  // fields been set, before this branch is reached.
  if (window == sizeKeptWindow)
    window->MoveResize(x, y, windowWidth, windowHeight);
  else
    window->MoveTo(x, y);
  // A false show leaves the window's visibility as it is; it does not hide it.
  if (show) window->Show();
}

// ---- groups ----

void CrSettings::ResetGroupA() { std::fill(std::begin(groupA), std::end(groupA), 1); }

void CrSettings::SetGroupA(int32_t a, int32_t b, int32_t c, int32_t d) { StoreFour(groupA, a, b, c, d); }

void CrSettings::GetGroupA(int32_t* a, int32_t* b, int32_t* c, int32_t* d) const { LoadFour(groupA, a, b, c, d); }

void CrSettings::ResetGroupB() {
  switchB = 20;
  groupBValue = 1;
  groupBCount = 72;
  groupBFlag = 1;
}

// Besides its own values this restores switchA and the texture size limit, so a limit chosen
// earlier is lost here.
void CrSettings::ResetGroupC() {
  switchA = 1;
  groupCValues[0] = 1;
  groupCValues[1] = 1;
  groupCValue = 1;
  clampTextures = 1;
  maxTextureWidth = 512;
  maxTextureHeight = 512;
  shapeValue = 2;
  pathBuildsShape = 0;
  groupCResetValue = 0;
}

void CrSettings::ResetGroupD() {
  groupD[0] = 1;
  groupD[1] = 12;
  groupD[2] = 0;
  groupD[3] = 0;
  groupDValue = 9;
}

void CrSettings::ResetWindowDefaults() {
  initialMode = 0;
  windowDefaults[0] = 450;
  windowDefaults[1] = 400;
  windowDefaults[2] = 400;
  windowDefaults[3] = 570;
  std::fill(std::begin(windowDefaultFlags), std::end(windowDefaultFlags), 0);
}

// The backup of SaveColourSet is left alone, so a reset made between saving and restoring is
// undone for rows two to four and colourMode.
void CrSettings::ResetColours() {
  switchC = 1;
  std::memcpy(colours, kDefaultColours, sizeof colours);
  colourMode = 2;
  displayStyle = 1;
  displayValue = 1;
  mirroredPass = 0;
  smoothLevels = 2;
  colourValues[0] = 0;
  colourValues[1] = 1;
  colourValue = 0;
  colourResetValue = 0;
}

void CrSettings::ResetScaleA() {
  scaleA = 100.0;
  scaleAValue = 1;
}

void CrSettings::SetScaleA(double scale, int32_t value) {
  scaleA = scale;
  scaleAValue = value;
}

void CrSettings::GetScaleA(double* scale, int32_t* value) const {
  *scale = scaleA;
  *value = scaleAValue;
}

void CrSettings::ResetTiming() { SetTiming(60, 4, 0, 1.0); }

void CrSettings::SetTiming(int32_t a, int32_t b, int32_t c, double factor) {
  timing[0] = a;
  timing[1] = b;
  timing[2] = c;
  timingFactor = factor;
}

void CrSettings::GetTiming(int32_t* a, int32_t* b, int32_t* c, double* factor) const {
  *a = timing[0];
  *b = timing[1];
  *c = timing[2];
  *factor = timingFactor;
}

void CrSettings::ResetGroupE() { SetGroupE(100, 100, 100, 1); }

void CrSettings::GetGroupE(int32_t* a, int32_t* b, int32_t* c, int32_t* d) const { LoadFour(groupE, a, b, c, d); }

void CrSettings::SetGroupE(int32_t a, int32_t b, int32_t c, int32_t d) { StoreFour(groupE, a, b, c, d); }

void CrSettings::ResetRangeA() {
  static constexpr int32_t kSwitches[4] = {1, 1, 200, 100};
  SetRangeA(kDefaultRange, kSwitches);
}

// The array sizes in the parameters are not enforced by the compiler: the caller must supply room
// for nine doubles and four integers.
void CrSettings::GetRangeA(double values[9], int32_t switches[4]) const {
  std::copy(std::begin(rangeA), std::end(rangeA), values);
  std::copy(std::begin(rangeASwitches), std::end(rangeASwitches), switches);
}

void CrSettings::SetRangeA(const double values[9], const int32_t switches[4]) {
  std::copy(values, values + 9, rangeA);
  std::copy(switches, switches + 4, rangeASwitches);
}

void CrSettings::ResetRangeB() {
  static constexpr int32_t kSwitches[2] = {1, 1};
  SetRangeB(kDefaultRange, kSwitches);
}

void CrSettings::GetRangeB(double values[9], int32_t switches[2]) const {
  std::copy(std::begin(rangeB), std::end(rangeB), values);
  std::copy(std::begin(rangeBSwitches), std::end(rangeBSwitches), switches);
}

void CrSettings::SetRangeB(const double values[9], const int32_t switches[2]) {
  std::copy(values, values + 9, rangeB);
  std::copy(switches, switches + 2, rangeBSwitches);
}

void CrSettings::ResetGroupH() { SetGroupH(3, 1); }

void CrSettings::GetGroupH(int32_t* a, int32_t* b) const {
  *a = groupH[0];
  *b = groupH[1];
}

void CrSettings::SetGroupH(int32_t a, int32_t b) {
  groupH[0] = a;
  groupH[1] = b;
}

void CrSettings::ResetGroupF() {
  groupF[0] = 50;
  groupF[1] = 50;
  groupF[2] = 2;
}

void CrSettings::ResetGridA() { SetGridA(10.0, 10.0, 8, 8); }

void CrSettings::GetGridA(double* stepX, double* stepY, int32_t* countX, int32_t* countY) const {
  LoadGrid(gridA, gridACounts, stepX, stepY, countX, countY);
}

void CrSettings::SetGridA(double stepX, double stepY, int32_t countX, int32_t countY) {
  StoreGrid(gridA, gridACounts, stepX, stepY, countX, countY);
}

void CrSettings::ResetGridB() { SetGridB(10.0, 10.0, 8, 8); }

void CrSettings::GetGridB(double* stepX, double* stepY, int32_t* countX, int32_t* countY) const {
  LoadGrid(gridB, gridBCounts, stepX, stepY, countX, countY);
}

void CrSettings::SetGridB(double stepX, double stepY, int32_t countX, int32_t countY) {
  StoreGrid(gridB, gridBCounts, stepX, stepY, countX, countY);
}

// The first element is deliberately outside this reset and keeps its current value.
void CrSettings::ResetGroupG() {
  groupG[1] = 0;
  groupG[2] = 0;
  groupG[3] = 200;
  groupG[4] = 200;
}

// ---- colour set ----

void CrSettings::SaveColourSet() {
  // The installed object is the one changed; this object stands in when none is installed. The
  // installed object must not be exchanged before RestoreColourSet, or the colours go back into
  // the wrong one.
  CrSettings* target = gEngine.settings ? gEngine.settings : this;
  for (int i = 0; i < 3; ++i) {
    for (int c = 0; c < 3; ++c) {
      // Each component is saved before it is overwritten. The source row, index 4, lies outside
      // the rows 1 to 3 being changed, so it needs no backup. There is a single backup: a second
      // save before the restore would replace the real colours with the greyed ones.
      colourBackup[i][c] = target->colours[1 + i][c];
      target->colours[1 + i][c] = target->colours[4][c];
    }
  }
  colourModeBackup = target->colourMode;
  target->colourMode = 0;
}

// Needs an earlier SaveColourSet on this same object; without one the backup is all zeros, which
// would turn the three colours black and set colourMode to 0.
void CrSettings::RestoreColourSet() {
  CrSettings* target = gEngine.settings ? gEngine.settings : this;
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c) target->colours[1 + i][c] = colourBackup[i][c];
  target->colourMode = colourModeBackup;
}
