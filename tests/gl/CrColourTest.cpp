#include "engine/gl/CrColour.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/gl/CrGlLayer.h"
#include "platform/GlContext.h"

namespace {

class CrColourTest : public testing::Test {
 protected:
  void SetUp() override { gEngine.settings = &settings; }
  void TearDown() override { gEngine.settings = nullptr; }
  CrSettings settings;
};

TEST_F(CrColourTest, ColourCodesGiveTheirColourValues) {
  struct Case {
    int32_t code;
    uint32_t value;
  };
  // Default settings: first colour (255, 0, 0), eleventh (5, 220, 255), twelfth (255, 0, 0).
  const Case cases[] = {{1, 0x0000FF},  {2, 0x0000FF}, {3, 0x000000}, {4, 0xE90000}, {5, 0x0000E9},
                        {6, 0xFFDC05},  {7, 0x0000FF}, {8, 0x2626E9}, {9, 0x26E926}, {10, 0xE92626},
                        {11, 0x262626}, {0, 0},        {12, 0},       {-1, 0}};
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
  CrDCLine(dc, {-3e9, 2, 0}, {3e9, 2, 0});
  CrDCLine(dc, {1e12, -1e12, 0}, {2e12, -5e11, 0});  // wholly outside
  const std::vector<std::string> rows = Picture(bitmap, 0xFFFFFF);
  EXPECT_EQ(rows[2], "############");
  EXPECT_EQ(rows[1], "............");
}

// Frames whose rounded corners lie far outside (held at the ends of the int range) are
// clipped to the bitmap and cost no more than the visible part.
TEST_F(CrColourTest, CanvasFramesFarOutsideAreClipped) {
  platform::Bitmap bitmap;
  ASSERT_TRUE(bitmap.Create(12, 6, 24));
  platform::Canvas dc(bitmap);
  CrDCFrameRect(dc, {20, 1, 0}, {1e10, 1e10, 0}, 0xFFFFFF);      // wholly to the right
  CrDCFrameRect(dc, {-1e10, -1e10, 0}, {-1, 3e9, 0}, 0xFFFFFF);  // wholly to the left
  CrDCFrameRect(dc, {-1e10, 2, 0}, {8, 1e10, 0}, 0xFFFFFF);      // only its top and right edges show
  const std::vector<std::string> want = {
      "............",  //
      "............",  //
      "########....",  //
      ".......#....",  //
      ".......#....",  //
      ".......#....",
  };
  EXPECT_EQ(Picture(bitmap, 0xFFFFFF), want);
}

// Overlays drawn with OpenGL into a real off-screen context, inside a 2D pixel pass whose
// window coordinates count y from the top; the picture is read back through CrGLReadRect.
class CrColourGlTest : public CrColourTest {
 protected:
  static constexpr int32_t kW = 24, kH = 24;
  using Rgb = std::array<int, 3>;

  void SetUp() override {
    CrColourTest::SetUp();
    context_ = CrGlCreateContext(kW, kH);
    ASSERT_TRUE(context_);
    Clear({0, 0, 0});
  }
  void TearDown() override {
    CrGlEndPixelPass();
    if (context_) context_->Release();
    CrColourTest::TearDown();
  }

  // A fresh picture of one colour, with the line state back to its start.
  void Clear(const Rgb& background) {
    CrGlEndPixelPass();
    CrGlSetXorMode(false);
    CrGlLineWidth(1.0f);
    glViewport(0, 0, kW, kH);
    glClearColor(background[0] / 255.0f, background[1] / 255.0f, background[2] / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    CrGlBeginPixelPass(kW, kH);
  }

  // The whole picture, RGBA, rows as OpenGL stores them (bottom first).
  std::vector<uint8_t> Read() {
    std::vector<uint8_t> pixels(static_cast<size_t>(kW) * kH * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    CrGLReadRect(pixels.data(), {0, 0, kW, kH});
    return pixels;
  }
  // The colour at window pixel (x, y), y counted from the top.
  Rgb At(const std::vector<uint8_t>& pixels, int32_t x, int32_t y) const {
    const uint8_t* p = pixels.data() + (static_cast<size_t>(kH - 1 - y) * kW + x) * 4;
    return {p[0], p[1], p[2]};
  }
  // Rows from the top, '#' where the pixel differs from the background.
  std::vector<std::string> Shape(const Rgb& background) {
    const std::vector<uint8_t> pixels = Read();
    std::vector<std::string> rows;
    for (int32_t y = 0; y < kH; ++y) {
      std::string row;
      for (int32_t x = 0; x < kW; ++x) row += At(pixels, x, y) == background ? '.' : '#';
      rows.push_back(row);
    }
    return rows;
  }
  // Rows of column x that differ from the background, top first.
  std::vector<int32_t> LitRows(int32_t x, const Rgb& background) {
    const std::vector<uint8_t> pixels = Read();
    std::vector<int32_t> rows;
    for (int32_t y = 0; y < kH; ++y)
      if (At(pixels, x, y) != background) rows.push_back(y);
    return rows;
  }

  std::unique_ptr<platform::GlContext> context_;
};

TEST_F(CrColourGlTest, LinesTakeTheColourOfTheirCode) {
  struct Case {
    int32_t code;
    Rgb colour;
  };
  // An unknown code keeps the colour set before it (here code 9's).
  const Case cases[] = {{4, {0, 0, 233}}, {5, {233, 0, 0}},   {8, {233, 38, 38}}, {11, {38, 38, 38}},
                        {1, {255, 0, 0}}, {6, {5, 220, 255}}, {0, {38, 233, 38}}, {12, {38, 233, 38}}};
  for (const Case& c : cases) {
    Clear({0, 0, 0});
    CrGLColourByCode(9);
    CrGLColourByCode(c.code);
    CrGLLine2D({2, 10, 0}, {20, 10, 0});
    const std::vector<int32_t> rows = LitRows(12, {0, 0, 0});
    ASSERT_EQ(rows.size(), 1u) << c.code;
    EXPECT_NEAR(rows[0], 10, 1) << c.code;
    EXPECT_EQ(At(Read(), 12, rows[0]), c.colour) << c.code;
  }
}

TEST_F(CrColourGlTest, LinePointsAreRoundedAndKeptInShortRange) {
  CrGLColourByCode(3);
  Clear({90, 90, 90});
  CrGLLine2D({2, 6, 0}, {20, 6, 0});
  const std::vector<std::string> at6 = Shape({90, 90, 90});
  Clear({90, 90, 90});
  CrGLLine2D({2, 5, 0}, {20, 5, 0});
  const std::vector<std::string> at5 = Shape({90, 90, 90});
  ASSERT_NE(at5, at6);
  Clear({90, 90, 90});
  CrGLLine2D({2.4, 5.6, 0}, {20.4, 5.6, 0});
  EXPECT_EQ(Shape({90, 90, 90}), at6);

  // Points far outside the short range stop at its end: the line still reaches the edge
  // of the picture instead of wrapping round.
  Clear({90, 90, 90});
  CrGLLine2D({3, 12, 0}, {1e9, 12, 0});
  CrGLLine2D({-1e9, 18, 0}, {6, 18, 0});
  const std::vector<std::string> far = Shape({90, 90, 90});
  int lit = 0;
  for (int32_t y = 11; y <= 13; ++y) lit += far[y][kW - 1] == '#' ? 1 : 0;
  EXPECT_EQ(lit, 1);
  lit = 0;
  for (int32_t y = 17; y <= 19; ++y) lit += far[y][0] == '#' ? 1 : 0;
  EXPECT_EQ(lit, 1);
}

TEST_F(CrColourGlTest, RectangleOutlineOrdersItsCorners) {
  CrGLColourByCode(5);
  CrGLRect2D({5, 8, 0}, {10, 20, 0});
  const std::vector<std::string> ordered = Shape({0, 0, 0});
  Clear({0, 0, 0});
  CrGLRect2D({10, 20, 0}, {5, 8, 0});
  EXPECT_EQ(Shape({0, 0, 0}), ordered);
  Clear({0, 0, 0});
  const int16_t quad[4][2] = {{5, 8}, {10, 8}, {10, 20}, {5, 20}};
  CrGLQuad2D(quad);
  EXPECT_EQ(Shape({0, 0, 0}), ordered);

  // An outline: the middle of each side is drawn (within the pixel that a line on a
  // pixel edge may choose), the inside and everything beyond the corners is not.
  auto litNear = [&](int32_t x, int32_t y) {
    for (int32_t dy = -1; dy <= 0; ++dy)
      for (int32_t dx = -1; dx <= 0; ++dx)
        if (ordered[y + dy][x + dx] == '#') return true;
    return false;
  };
  EXPECT_TRUE(litNear(7, 8)) << "top";
  EXPECT_TRUE(litNear(7, 20)) << "bottom";
  EXPECT_TRUE(litNear(5, 14)) << "left";
  EXPECT_TRUE(litNear(10, 14)) << "right";
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t x = 0; x < kW; ++x) {
      const bool inside = x >= 6 && x <= 8 && y >= 9 && y <= 18;
      const bool beyond = x < 4 || x > 10 || y < 7 || y > 20;
      if (inside || beyond) {
        EXPECT_EQ(ordered[y][x], '.') << x << "," << y;
      }
    }
  }
}

TEST_F(CrColourGlTest, LineStyleSetsWidthColourAndXor) {
  const Rgb grey = {128, 128, 128};
  struct Case {
    const char* what;
    int32_t mode, keep;
    int16_t width;
    Rgb colour;
    size_t rows;
  };
  // The code colour (9) is set first; with width 0 or less nothing changes.
  const Case cases[] = {
      {"width 0", 1, 1, 0, {38, 233, 38}, 1},
      {"negative width", 2, 0, -3, {38, 233, 38}, 1},
      {"mode 1: black", 1, 1, 3, {0, 0, 0}, 3},
      {"mode 2: white", 2, 1, 1, {255, 255, 255}, 1},
      {"mode 2: white, two wide", 2, 1, 2, {255, 255, 255}, 2},
      {"other modes keep the colour", 4, 1, 2, {38, 233, 38}, 2},
      {"XOR: grey turns to its complement", 1, 0, 1, {127, 127, 127}, 1},
  };
  for (const Case& c : cases) {
    Clear(grey);
    CrGLColourByCode(9);
    CrGLLineStyle(static_cast<CrLineStyleColour>(c.mode), c.keep == 0 ? CrLineDrawing::kXor : CrLineDrawing::kPlain,
                  c.width);
    CrGLLine2D({2, 10, 0}, {20, 10, 0});
    const std::vector<int32_t> rows = LitRows(12, grey);
    ASSERT_EQ(rows.size(), c.rows) << c.what;
    EXPECT_EQ(At(Read(), 12, rows[0]), c.colour) << c.what;
  }

  // A rubber band drawn twice in XOR leaves no trace.
  Clear(grey);
  CrGLLineStyle(CrLineStyleColour::kWhite, CrLineDrawing::kXor, 2);
  CrGLLine2D({2, 10, 0}, {20, 10, 0});
  EXPECT_FALSE(LitRows(12, grey).empty());
  CrGLLine2D({2, 10, 0}, {20, 10, 0});
  EXPECT_TRUE(LitRows(12, grey).empty());
}

TEST_F(CrColourGlTest, XorModeColourSwitchesXorAndNamesTheColour) {
  struct Case {
    int32_t code, keep;
    uint32_t value;
    bool xorOn;
  };
  const Case cases[] = {{1, 0, 0, true}, {2, 0, 0xFFFFFF, true}, {3, 1, 0xFFFFFF, false},
                        {4, 0, 0, true}, {1, 1, 0, false},       {0, 5, 0, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(CrXorModeColour(c.code, c.keep), c.value) << c.code;
    EXPECT_EQ(glIsEnabled(GL_COLOR_LOGIC_OP) == GL_TRUE, c.xorOn) << c.code << " keep " << c.keep;
  }
}

TEST_F(CrColourGlTest, PixelRectanglesReadBackWhatWasDrawn) {
  // Three by two RGBA pixels, bottom row first as OpenGL takes them.
  const std::vector<uint8_t> block = {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255,
                                      11, 21, 31, 255, 41, 51, 61, 255, 71, 81, 91, 255};
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  CrGLDrawRect(block.data(), {4, 6, 7, 8});
  std::vector<uint8_t> back(block.size(), 0xEE);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  CrGLReadRect(back.data(), {4, 6, 7, 8});
  EXPECT_EQ(back, block);
  // The block's first pixel sits at GL column 4, row 6 counted from the bottom; its
  // neighbours outside the rectangle stay clear.
  const std::vector<uint8_t> pixels = Read();
  EXPECT_EQ(At(pixels, 4, kH - 1 - 6), (Rgb{10, 20, 30}));
  EXPECT_EQ(At(pixels, 6, kH - 1 - 7), (Rgb{71, 81, 91}));
  EXPECT_EQ(At(pixels, 3, kH - 1 - 6), (Rgb{0, 0, 0}));
  EXPECT_EQ(At(pixels, 7, kH - 1 - 6), (Rgb{0, 0, 0}));
  EXPECT_EQ(At(pixels, 4, kH - 1 - 8), (Rgb{0, 0, 0}));
}

}  // namespace
