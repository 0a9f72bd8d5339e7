/*
 * Checks the mapping from small integer codes to packed colour values, the conversions between
 * 16-bit and floating components, and drawing on an in-memory bitmap. The code lookup reads the
 * global gEngine.settings, which the fixture points at its own settings for the length of a test,
 * so a test may change those freely. The drawing tests paint through a Canvas and then compare
 * pixels read back from the bitmap.
 */
#include "engine/base/CrColour.h"

#include <gtest/gtest.h>

#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"

namespace {

class CrColourTest : public testing::Test {
 protected:
  void SetUp() override { gEngine.settings = &settings; }
  // The pointer is to a member of the fixture, which is destroyed after this, so it must not stay
  // in the global.
  void TearDown() override { gEngine.settings = nullptr; }
  CrSettings settings;
};

TEST_F(CrColourTest, ColourCodesGiveTheirColourValues) {
  struct Case {
    int32_t code;
    // Packed as 0xBBGGRR, with red in the lowest byte: (5, 220, 255) is 0xFFDC05. The codes tried
    // outside 1 to 11 give 0, the same as the black of code 3.
    uint32_t value;
  };
  // Default settings: first colour (255, 0, 0), eleventh (5, 220, 255), twelfth (255, 0, 0).
  const Case cases[] = {{1, 0x0000FF},  {2, 0x0000FF},  {3, 0x000000},  {4, 0xE90000}, {5, 0x0000E9},
                        {6, 0xFFDC05},  {7, 0x0000FF},  {8, 0x2626E9},  {9, 0x26E926}, {10, 0xE92626},
                        {11, 0x262626}, {0, 0},         {12, 0},        {-1, 0}};
  for (const Case& c : cases) EXPECT_EQ(CrColourRefByCode(c.code), c.value) << c.code;
}

TEST_F(CrColourTest, SettingsCodesFollowTheSettings) {
  settings.colours[0][0] = 1;
  settings.colours[0][1] = 2;
  settings.colours[0][2] = 3;
  settings.colours[10][2] = 0x40;
  settings.colours[11][1] = 0x50;
  settings.colours[11][0] = 0;
  EXPECT_EQ(CrColourRefByCode(1), 0x030201u);
  EXPECT_EQ(CrColourRefByCode(2), 0x030201u);
  EXPECT_EQ(CrColourRefByCode(6), 0x40DC05u);
  EXPECT_EQ(CrColourRefByCode(7), 0x005000u);
  // Without settings the codes that depend on them fail or give 0, while a fixed one such as 4
  // keeps its colour.
  gEngine.settings = nullptr;
  int32_t rgb[3] = {9, 9, 9};
  EXPECT_FALSE(CrColourOfCode(1, rgb));
  EXPECT_EQ(CrColourRefByCode(6), 0u);
  EXPECT_EQ(CrColourRefByCode(4), 0xE90000u);
}

TEST_F(CrColourTest, SixteenBitComponentsConvertBothWays) {
  const int32_t in[3] = {0, 65535, 32768};
  double d[3];
  CrColour16ToDouble(in, d);
  EXPECT_DOUBLE_EQ(d[0], 0.0);
  EXPECT_DOUBLE_EQ(d[1], 1.0);
  EXPECT_NEAR(d[2], 0.50000763, 1e-8);
  int32_t back[3];
  CrColourDoubleTo16(d, back);
  EXPECT_EQ(back[0], 0);
  EXPECT_EQ(back[1], 65535);
  EXPECT_EQ(back[2], 32768);
  const double half[3] = {0.5, 0.25, 1e-6};
  CrColourDoubleTo16(half, back);
  EXPECT_EQ(back[0], 32768);  // 32767.5 rounds up
  EXPECT_EQ(back[1], 16384);
  EXPECT_EQ(back[2], 0);
}

TEST_F(CrColourTest, NormalizeMaxScalesByTheLargestComponent) {
  double a[3] = {0.2, 0.4, 0.1};
  CrColourNormalizeMax(a);
  EXPECT_DOUBLE_EQ(a[0], 0.5);
  EXPECT_DOUBLE_EQ(a[1], 1.0);
  EXPECT_DOUBLE_EQ(a[2], 0.25);
  // All three lie so near 0 that scaling is given up and white returned, in place of a division by
  // almost nothing.
  double dark[3] = {0.00005, 0.0, 0.00009};
  CrColourNormalizeMax(dark);
  EXPECT_EQ(dark[0], 1.0);
  EXPECT_EQ(dark[1], 1.0);
  EXPECT_EQ(dark[2], 1.0);
}

// Draws on a 12 x 10 bitmap and returns which pixels have the colour, row by row.
std::vector<std::string> Picture(const platform::Bitmap& bitmap, uint32_t colour) {
  platform::Bitmap& b = const_cast<platform::Bitmap&>(bitmap);
  platform::Canvas reader(b);
  std::vector<std::string> rows;
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    std::string row;
    for (int32_t x = 0; x < bitmap.Width(); ++x) row += reader.GetPixel(x, y) == colour ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

TEST_F(CrColourTest, CanvasLinesAndFramesUseRoundedPoints) {
  platform::Bitmap bitmap;
  ASSERT_TRUE(bitmap.Create(12, 6, 24));
  platform::Canvas dc(bitmap);
  dc.SetPenColour(0x0000FF);
  // A horizontal line stops just before its end point.
  CrDCLine(dc, {1.4, 0.6, 0}, {5.5, 1.2, 0});
  // Corners given the wrong way round are ordered.
  CrDCFrameRect(dc, {10.2, 5.0, 0}, {7.0, 2.0, 0}, 0x0000FF);
  // (1.4, 0.6) rounds to (1, 1) and (5.5, 1.2) to (6, 1), so pixels 1 to 5 are set. The frame runs
  // from (7, 2) to (10, 5) and also stops short of its far corner: columns 7 to 9, rows 2 to 4.
  const std::vector<std::string> want = {
      "............",  //
      ".#####......",  //
      ".......###..",  //
      ".......#.#..",  //
      ".......###..",  //
      "............",
  };
  EXPECT_EQ(Picture(bitmap, 0x0000FF), want);
}

TEST_F(CrColourTest, CanvasFillsByCodeAndDrawsPolygons) {
  platform::Bitmap bitmap;
  ASSERT_TRUE(bitmap.Create(12, 6, 32));
  platform::Canvas dc(bitmap);
  // Fill codes are a list apart from the colour codes: here 1 is black, 2 white and 3 grey.
  CrDCFillByCode(dc, {0, 0, 12, 6}, 3);
  EXPECT_EQ(dc.GetPixel(11, 5), 0x808080u);
  CrDCFillByCode(dc, {0, 0, 2, 2}, 1);
  EXPECT_EQ(dc.GetPixel(1, 1), 0u);
  CrDCFillByCode(dc, {0, 0, 2, 2}, 9);  // not a fill code
  EXPECT_EQ(dc.GetPixel(1, 1), 0u);
  CrDCFillByCode(dc, {0, 0, 2, 2}, 2);
  EXPECT_EQ(dc.GetPixel(0, 0), 0xFFFFFFu);

  // A filled square: white inside, black outline.
  const CrVec3 square[4] = {{4, 1, 0}, {9, 1, 0}, {9, 5, 0}, {4, 5, 0}};
  CrDCPolygon(dc, 4, square);
  EXPECT_EQ(dc.GetPixel(6, 3), 0xFFFFFFu);
  EXPECT_EQ(dc.GetPixel(4, 3), 0u);
  EXPECT_EQ(dc.GetPixel(9, 5), 0u);
  EXPECT_EQ(dc.GetPixel(10, 3), 0x808080u);
  // Drawing changes the colour bytes only.
  EXPECT_EQ(bitmap.Row(3)[4 * 6 + 3], 0);
}

TEST_F(CrColourTest, CanvasClipsLinesFarOutside) {
  platform::Bitmap bitmap;
  ASSERT_TRUE(bitmap.Create(12, 6, 24));
  platform::Canvas dc(bitmap);
  dc.SetPenColour(0xFFFFFF);
  // 3e9 does not fit a 32-bit integer, so the ends have to be clipped before they become pixel
  // positions.
  CrDCLine(dc, {-3e9, 2, 0}, {3e9, 2, 0});
  CrDCLine(dc, {1e12, -1e12, 0}, {2e12, -5e11, 0});  // wholly outside
  const std::vector<std::string> rows = Picture(bitmap, 0xFFFFFF);
  EXPECT_EQ(rows[2], "############");
  EXPECT_EQ(rows[1], "............");
}

}  // namespace
