// The OpenGL layer and the overlay drawing of the colour codes, drawn by the real
// off-screen renderer and read back.
#include "engine/view/CrGlLayer.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/base/CrColour.h"
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "platform/GlContext.h"

namespace {

// Checks the layer in two ways: by asking OpenGL for its state after a call, and by reading the
// picture back and testing which pixels are lit. The fixture gives each of its cases a new 32 x 32
// context cleared to opaque black, with XOR off and a pixel pass open, so a lit pixel comes from
// the case's own drawing. One test stays outside the fixture because it must see no current
// context. The lit-pixel list counts y from the top, while the block transfers count it from the
// bottom.
constexpr int kW = 32, kH = 32;

class CrGlLayerTest : public testing::Test {
 protected:
  void SetUp() override {
    gEngine.settings = &settings;
    context = platform::CreateOffscreenGlContext(kW, kH);
    // A fatal failure here skips the test body, but gtest still runs TearDown, which therefore
    // checks context before releasing it.
    ASSERT_TRUE(context && context->MakeCurrent());
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The layer's cache outlives contexts; start every case from a known "off".
    CrGlSetXorMode(false);
    // Ending before beginning closes a pass that might still be open, so each case starts with a
    // fresh one of the context's size.
    CrGlEndPixelPass();
    CrGlBeginPixelPass(kW, kH);
  }
  void TearDown() override {
    // The pass ends while the context is still current, since OpenGL calls need one; the settings
    // pointer is cleared before the fixture's member it points to is destroyed.
    CrGlEndPixelPass();
    if (context) context->Release();
    gEngine.settings = nullptr;
  }

  // The picture as lit (non-black) pixels, x and y counted from the top left.
  std::vector<std::array<int, 2>> LitPixels() {
    platform::Bitmap picture;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns a vector.
    EXPECT_TRUE(context->ReadPicture(picture));
    std::vector<std::array<int, 2>> lit;
    for (int y = 0; y < picture.Height(); ++y)
      for (int x = 0; x < picture.Width(); ++x) {
        // Three bytes per pixel, so pixel x starts at byte 3 * x of its row.
        const uint8_t* p = picture.Row(y) + 3 * x;
        if (p[0] || p[1] || p[2]) lit.push_back({x, y});
      }
    return lit;
  }

  static std::array<float, 4> CurrentColour() {
    std::array<float, 4> c{};
    glGetFloatv(GL_CURRENT_COLOR, c.data());
    return c;
  }

  CrSettings settings;
  std::unique_ptr<platform::GlContext> context;
};

TEST(CrGlTextureSideTest, FitsSidesToPowersOfTwoWithoutAContext) {
  // The result is 0 when the side was rounded up within the limits (65 to 128, 300 to 512). It is
  // 1 when the side already fits, as 64 does, or ends at a limit: 48 is raised to 64 and 600 is
  // held at 512.
  struct Case {
    int32_t side, out, result;
  };
  // Without a context OpenGL's maximum reads as nothing and 512 stands in for it.
  const Case cases[] = {{48, 64, 1},   {0, 64, 1},    {64, 64, 1},   {65, 128, 0},
                        {256, 256, 1}, {300, 512, 0}, {5000, 512, 1}, {600, 512, 1}};
  ASSERT_EQ(platform::CurrentGlContext(), nullptr);
  for (const Case& c : cases) {
    int32_t out = -1;
    EXPECT_EQ(CrGlTextureSide(c.side, &out), c.result) << c.side;
    EXPECT_EQ(out, c.out) << c.side;
  }
}

TEST_F(CrGlLayerTest, TextureSideFollowsTheContextsMaximum) {
  GLint maxSide = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
  // 1500 must round up to 2048 without meeting the maximum, otherwise the first result below would
  // be 1 instead of 0.
  ASSERT_GE(maxSide, 2048);
  int32_t out = 0;
  EXPECT_EQ(CrGlTextureSide(1500, &out), 0);
  EXPECT_EQ(out, 2048);
  EXPECT_EQ(CrGlTextureSide(maxSide * 4, &out), 1);
  EXPECT_EQ(out, maxSide);
}

TEST_F(CrGlLayerTest, ScaleImageUsesTheCurrentContextOrItsOwn) {
  const uint8_t in[2 * 1 * 4] = {200, 0, 0, 255, 0, 0, 100, 255};
  uint8_t out[4 * 2 * 4] = {};
  EXPECT_EQ(CrGlScaleImage(6, 2, 1, 0, in, 4, 2, out), 0);
  // GLU filters while it enlarges: the left end is mostly the red pixel, the right end
  // mostly the blue one.
  EXPECT_GT(out[0], 100);
  EXPECT_LT(out[2], 50);
  // Pixel 7 is the last of the 4 x 2 output, at the right end of the second row; its blue byte is
  // at 4 * 7 + 2 = 30.
  EXPECT_GT(out[4 * 7 + 2], 50);
  EXPECT_LT(out[4 * 7 + 0], 100);
  EXPECT_EQ(out[4 * 7 + 3], 255);
  EXPECT_TRUE(context->IsCurrent());  // the caller's context stays current

  // With no current context the call must still give the same bytes, and must leave none current
  // afterwards.
  context->Release();
  uint8_t again[4 * 2 * 4] = {};
  EXPECT_EQ(CrGlScaleImage(6, 2, 1, 0, in, 4, 2, again), 0);
  EXPECT_TRUE(std::equal(out, out + sizeof out, again));
  EXPECT_EQ(platform::CurrentGlContext(), nullptr);
}

TEST_F(CrGlLayerTest, XorModeSwitchesLogicOpAndDepthWrites) {
  EXPECT_FALSE(glIsEnabled(GL_COLOR_LOGIC_OP));
  CrGlColor3f(0.5f, 0.5f, 0.5f);
  CrGlSetXorMode(true);
  EXPECT_TRUE(CrGlXorMode());
  EXPECT_TRUE(glIsEnabled(GL_COLOR_LOGIC_OP));
  GLboolean depthWrites = GL_TRUE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
  EXPECT_FALSE(depthWrites);
  EXPECT_EQ(CurrentColour(), (std::array<float, 4>{1, 1, 1, 1}));
  // A repeated "on" only makes the colour white again.
  CrGlColor3f(0.5f, 0.5f, 0.5f);
  CrGlSetXorMode(true);
  EXPECT_EQ(CurrentColour(), (std::array<float, 4>{1, 1, 1, 1}));
  CrGlSetXorMode(false);
  EXPECT_FALSE(glIsEnabled(GL_COLOR_LOGIC_OP));
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
  EXPECT_TRUE(depthWrites);
}

TEST_F(CrGlLayerTest, AnXorLineDrawnTwiceVanishes) {
  CrGlSetXorMode(true);
  // No colour is set because switching XOR on made it white. White over black lights a pixel, and
  // white over white turns it black again, so the second identical line erases the first.
  CrGLLine2D({2.2, 10.4, 0}, {28.0, 10.0, 0});
  const std::vector<std::array<int, 2>> once = LitPixels();
  ASSERT_GE(once.size(), 20u);
  for (const auto& p : once) EXPECT_LE(std::abs(p[1] - 10), 1) << p[0] << "," << p[1];
  CrGLLine2D({2.2, 10.4, 0}, {28.0, 10.0, 0});
  EXPECT_TRUE(LitPixels().empty());
}

TEST_F(CrGlLayerTest, Line2DFlipsTheCallersPoints) {
  int16_t a[2] = {1, 5};
  int16_t b[2] = {9, 30};
  CrGlDrawLine2D(a, b);
  // The y values are rewritten in place, 5 to 27 and 30 to 2, so a caller that reuses its points
  // passes flipped ones.
  EXPECT_EQ(a[1], kH - 5);
  EXPECT_EQ(b[1], kH - 30);
  EXPECT_EQ(a[0], 1);
}

TEST_F(CrGlLayerTest, RectOutlineOrdersItsCorners) {
  CrGlColor3f(1, 1, 1);
  // The larger corner comes first on purpose; the outline must be the same as for ordered corners.
  CrGLRect2D({10, 20, 0}, {5, 8, 0});
  const std::vector<std::array<int, 2>> lit = LitPixels();
  ASSERT_FALSE(lit.empty());
  // Every lit pixel lies on (within a pixel of) the outline of (5, 8)-(10, 20), and each
  // of the four sides is drawn.
  bool left = false, right = false, top = false, bottom = false;
  for (const auto& p : lit) {
    const int x = p[0], y = p[1];
    const bool nearX = std::abs(x - 5) <= 1 || std::abs(x - 10) <= 1;
    const bool nearY = std::abs(y - 8) <= 1 || std::abs(y - 20) <= 1;
    EXPECT_TRUE((nearX && y >= 7 && y <= 21) || (nearY && x >= 4 && x <= 11)) << x << "," << y;
    // Each side is looked for only between the corners, here rows 11 to 17, so that the ends of
    // the neighbouring sides cannot count for it.
    left |= std::abs(x - 5) <= 1 && y > 10 && y < 18;
    right |= std::abs(x - 10) <= 1 && y > 10 && y < 18;
    top |= std::abs(y - 8) <= 1 && x > 6 && x < 9;
    bottom |= std::abs(y - 20) <= 1 && x > 6 && x < 9;
  }
  EXPECT_TRUE(left && right && top && bottom);
}

TEST_F(CrGlLayerTest, QuadOutlineDrawsFourSides) {
  CrGlColor3f(1, 1, 1);
  const int16_t quad[4][2] = {{4, 4}, {24, 4}, {24, 24}, {4, 24}};
  CrGLQuad2D(quad);
  const std::vector<std::array<int, 2>> lit = LitPixels();
  // Four sides of 20 pixels make about 80; the lower bound leaves room for how corners and line
  // ends are rasterised.
  EXPECT_GE(lit.size(), 70u);
  for (const auto& p : lit)
    EXPECT_TRUE(std::abs(p[0] - 4) <= 1 || std::abs(p[0] - 24) <= 1 || std::abs(p[1] - 4) <= 1 ||
                std::abs(p[1] - 24) <= 1)
        << p[0] << "," << p[1];
}

TEST_F(CrGlLayerTest, LineStyleSetsWidthColourAndXorOnlyForAPositiveWidth) {
  struct Case {
    int32_t mode, keep;
    int16_t width;
    float wantWidth;
    std::array<float, 4> wantColour;
    bool wantXor;
  };
  const std::array<float, 4> grey{0.25f, 0.25f, 0.25f, 1};
  const Case cases[] = {
      {1, 1, 0, 7, grey, false},                    // width 0: nothing changes
      {2, 0, -3, 7, grey, false},                   // negative width: nothing changes
      {1, 1, 3, 3, {0, 0, 0, 1}, false},            // black, XOR off
      {2, 1, 2, 2, {1, 1, 1, 1}, false},            // white
      {3, 0, 4, 4, {1, 1, 1, 1}, true},             // white, XOR on
      {5, 1, 5, 5, grey, false},                    // other modes keep the colour
  };
  for (const Case& c : cases) {
    // Mode 3 leaves XOR on, so it is reset for each case. Width 7 and grey are values that no
    // changing case asks for, which makes an untouched state recognisable.
    CrGlSetXorMode(false);
    glLineWidth(7);
    CrGlColor3f(0.25f, 0.25f, 0.25f);
    CrGLLineStyle(c.mode, c.keep, c.width);
    GLfloat width = 0;
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(width, c.wantWidth) << c.mode << "/" << c.width;
    EXPECT_EQ(CurrentColour(), c.wantColour) << c.mode << "/" << c.width;
    EXPECT_EQ(static_cast<bool>(glIsEnabled(GL_COLOR_LOGIC_OP)), c.wantXor) << c.mode << "/" << c.width;
  }
  // OpenGL reports the width it was given, so reading 1 shows that the layer itself raised 0.5.
  CrGlLineWidth(0.5f);
  GLfloat width = 0;
  glGetFloatv(GL_LINE_WIDTH, &width);
  EXPECT_EQ(width, 1.0f);
}

TEST_F(CrGlLayerTest, ColourCodesSetTheGlColour) {
  CrGLColourByCode(4);
  std::array<float, 4> c = CurrentColour();
  EXPECT_FLOAT_EQ(c[0], 0);
  EXPECT_FLOAT_EQ(c[2], 233 / 255.0f);
  CrGLColourByCode(6);  // the settings' eleventh colour (5, 220, 255)
  c = CurrentColour();
  EXPECT_FLOAT_EQ(c[1], 220 / 255.0f);
  CrGLColourByCode(99);  // unknown: the colour stays
  EXPECT_EQ(CurrentColour(), c);

  // The call returns a packed colour and also switches the logic op: on with a second argument of
  // 0, off with 1.
  EXPECT_EQ(CrXorModeColour(2, 0), 0xFFFFFFu);
  EXPECT_TRUE(glIsEnabled(GL_COLOR_LOGIC_OP));
  EXPECT_EQ(CrXorModeColour(1, 1), 0u);
  EXPECT_FALSE(glIsEnabled(GL_COLOR_LOGIC_OP));
  EXPECT_EQ(CrXorModeColour(3, 1), 0xFFFFFFu);
  EXPECT_EQ(CrXorModeColour(7, 1), 0u);
}

TEST_F(CrGlLayerTest, RectPixelsGoBackAndForth) {
  const uint8_t block[2 * 3 * 4] = {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255,
                                    1,  2,  3,  255, 4,  5,  6,  255, 7,  8,  9,  255};
  CrGLDrawRect(block, {3, 4, 5, 7});  // 2 wide, 3 high, lower left corner at (3, 4)
  uint8_t back[sizeof block] = {};
  CrGLReadRect(back, {3, 4, 5, 7});
  EXPECT_TRUE(std::equal(block, block + sizeof block, back));
  // Starts as ones so that a read that wrote nothing would fail. The pixel just right of the block
  // must still hold the clear colour, black with alpha 255, which shows that the rectangle's right
  // edge is exclusive.
  uint8_t beside[4] = {1, 1, 1, 1};
  CrGLReadRect(beside, {5, 4, 6, 5});
  EXPECT_EQ(beside[0], 0);
  EXPECT_EQ(beside[3], 255);
}

}  // namespace
