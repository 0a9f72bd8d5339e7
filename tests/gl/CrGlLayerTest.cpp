// The OpenGL layer and the overlay drawing of the colour codes, drawn by the real
// off-screen renderer and read back.
#include "engine/gl/CrGlLayer.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/gl/CrColour.h"
#include "platform/GlContext.h"

namespace {

constexpr int kW = 32, kH = 32;

class CrGlLayerTest : public testing::Test {
 protected:
  void SetUp() override {
    gEngine.settings = &settings;
    context = platform::CreateOffscreenGlContext(kW, kH);
    ASSERT_TRUE(context && context->MakeCurrent());
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The layer's cache outlives contexts; start every case from a known "off".
    CrGlSetXorMode(false);
    CrGlEndPixelPass();
    CrGlBeginPixelPass(kW, kH);
  }
  void TearDown() override {
    CrGlEndPixelPass();
    if (context) context->Release();
    gEngine.settings = nullptr;
  }

  // The picture as lit (non-black) pixels, x and y counted from the top left.
  std::vector<std::array<int, 2>> LitPixels() {
    platform::Bitmap picture;
    EXPECT_TRUE(context->ReadPicture(picture));
    std::vector<std::array<int, 2>> lit;
    for (int y = 0; y < picture.Height(); ++y)
      for (int x = 0; x < picture.Width(); ++x) {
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
  struct Case {
    int32_t side, out, result;
  };
  // Without a context OpenGL's maximum reads as nothing and 512 stands in for it.
  const Case cases[] = {{48, 64, 1},   {0, 64, 1},    {64, 64, 1},    {65, 128, 0},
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
  EXPECT_GT(out[4 * 7 + 2], 50);
  EXPECT_LT(out[4 * 7 + 0], 100);
  EXPECT_EQ(out[4 * 7 + 3], 255);
  EXPECT_TRUE(context->IsCurrent());  // the caller's context stays current

  context->Release();
  uint8_t again[4 * 2 * 4] = {};
  EXPECT_EQ(CrGlScaleImage(6, 2, 1, 0, in, 4, 2, again), 0);
  EXPECT_TRUE(std::equal(out, out + sizeof out, again));
  EXPECT_EQ(platform::CurrentGlContext(), nullptr);
}

TEST_F(CrGlLayerTest, ScaleImageRefusesPicturesWhoseByteCountPassesAnInt) {
  // GLU counts its working copies in two-byte channels in an int: 16400 x 16400 RGBA bytes
  // would be 2,151,680,000 bytes there. The refusal comes before anything is read, so the
  // tiny buffers stand for pictures of the sizes named.
  uint8_t in[4] = {1, 2, 3, 4};
  uint8_t out[4] = {9, 9, 9, 9};
  struct Case {
    int32_t format, type, inW, inH, outW, outH;
  };
  const Case cases[] = {
      {6, 0, 16400, 16400, 1, 1},  // RGBA bytes in
      {6, 0, 1, 1, 16400, 16400},  // RGBA bytes out
      {6, 0, 16384, 16384, 1, 1},  // exactly 2^31 bytes of working copy
      {5, 0, 19000, 19000, 1, 1},  // RGB
      {9, 7, 24000, 24000, 1, 1},  // one float channel: four bytes each
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CrGlScaleImage(c.format, c.inW, c.inH, c.type, in, c.outW, c.outH, out), GLU_OUT_OF_MEMORY)
        << c.inW << " x " << c.inH << " -> " << c.outW << " x " << c.outH;
    EXPECT_EQ(out[0], 9);
  }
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
  EXPECT_EQ(a[1], kH - 5);
  EXPECT_EQ(b[1], kH - 30);
  EXPECT_EQ(a[0], 1);
}

TEST_F(CrGlLayerTest, RectOutlineOrdersItsCorners) {
  CrGlColor3f(1, 1, 1);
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
      {1, 1, 0, 7, grey, false},          // width 0: nothing changes
      {2, 0, -3, 7, grey, false},         // negative width: nothing changes
      {1, 1, 3, 3, {0, 0, 0, 1}, false},  // black, XOR off
      {2, 1, 2, 2, {1, 1, 1, 1}, false},  // white
      {2, 0, 4, 4, {1, 1, 1, 1}, true},   // white, XOR on
      {5, 1, 5, 5, grey, false},          // other modes keep the colour
  };
  for (const Case& c : cases) {
    CrGlSetXorMode(false);
    glLineWidth(7);
    CrGlColor3f(0.25f, 0.25f, 0.25f);
    CrGLLineStyle(static_cast<CrLineStyleColour>(c.mode), c.keep == 0 ? CrLineDrawing::kXor : CrLineDrawing::kPlain,
                  c.width);
    GLfloat width = 0;
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(width, c.wantWidth) << c.mode << "/" << c.width;
    EXPECT_EQ(CurrentColour(), c.wantColour) << c.mode << "/" << c.width;
    EXPECT_EQ(static_cast<bool>(glIsEnabled(GL_COLOR_LOGIC_OP)), c.wantXor) << c.mode << "/" << c.width;
  }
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
  uint8_t beside[4] = {1, 1, 1, 1};
  CrGLReadRect(beside, {5, 4, 6, 5});
  EXPECT_EQ(beside[0], 0);
  EXPECT_EQ(beside[3], 255);
}

// ---- the rest of the layer ----

struct DrawModeState {
  GLint front, back;
  bool cull, lighting, light0, depth, blend;
};

DrawModeState CurrentDrawModeState() {
  GLint polygon[2] = {};
  glGetIntegerv(GL_POLYGON_MODE, polygon);
  return {polygon[0],
          polygon[1],
          static_cast<bool>(glIsEnabled(GL_CULL_FACE)),
          static_cast<bool>(glIsEnabled(GL_LIGHTING)),
          static_cast<bool>(glIsEnabled(GL_LIGHT0)),
          static_cast<bool>(glIsEnabled(GL_DEPTH_TEST)),
          static_cast<bool>(glIsEnabled(GL_BLEND))};
}

TEST_F(CrGlLayerTest, DrawModesSetTheirState) {
  struct Case {
    CrDrawMode mode;
    GLint front, back;
    int cull, lighting, depth, blend;  // -1: left as it was
  };
  const Case cases[] = {
      {CrDrawMode::kShaded, GL_FILL, GL_FILL, 0, 1, 1, -1},
      {CrDrawMode::kLinesNoDepth, GL_LINE, GL_LINE, 0, 0, 0, 0},
      {CrDrawMode::kFrontLinesBackPoints, GL_LINE, GL_POINT, -1, -1, -1, -1},
      {CrDrawMode::kFrontPointsBackLines, GL_POINT, GL_LINE, -1, -1, -1, -1},
      {CrDrawMode::kHiddenLineWire, GL_LINE, GL_LINE, 1, 0, 1, 0},
      {CrDrawMode::kWireWithDepth, GL_LINE, GL_LINE, 0, 0, 1, 0},
  };
  CrGlResetStateCache();
  for (const Case& c : cases) {
    // Start from the opposite of what the mode must leave alone or set.
    const DrawModeState before = CurrentDrawModeState();
    glEnable(GL_BLEND);
    CrGlSetDrawMode(c.mode);
    const int32_t mode = static_cast<int32_t>(c.mode);
    EXPECT_EQ(CrGlDrawMode(), c.mode);
    const DrawModeState got = CurrentDrawModeState();
    EXPECT_EQ(got.front, c.front) << mode;
    EXPECT_EQ(got.back, c.back) << mode;
    EXPECT_EQ(got.cull, c.cull < 0 ? before.cull : c.cull == 1) << mode;
    EXPECT_EQ(got.lighting, c.lighting < 0 ? before.lighting : c.lighting == 1) << mode;
    EXPECT_EQ(got.depth, c.depth < 0 ? before.depth : c.depth == 1) << mode;
    EXPECT_EQ(got.blend, c.blend < 0 ? true : c.blend == 1) << mode;
    if (c.mode == CrDrawMode::kShaded) {
      EXPECT_TRUE(got.light0 && glIsEnabled(GL_LIGHT1));
    }
    if (c.mode == CrDrawMode::kHiddenLineWire) {
      GLint func = 0, face = 0;
      glGetIntegerv(GL_DEPTH_FUNC, &func);
      glGetIntegerv(GL_CULL_FACE_MODE, &face);
      EXPECT_EQ(func, GL_LESS);
      EXPECT_EQ(face, GL_BACK);
    }
  }
}

TEST_F(CrGlLayerTest, RepeatingADrawModeOnlyTurnsLightingOff) {
  CrGlResetStateCache();
  CrGlSetDrawMode(CrDrawMode::kLinesNoDepth);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_LIGHTING);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  CrGlSetDrawMode(CrDrawMode::kLinesNoDepth);
  DrawModeState got = CurrentDrawModeState();
  EXPECT_FALSE(got.lighting);
  EXPECT_TRUE(got.depth);
  EXPECT_EQ(got.front, GL_FILL);
  // The shaded mode repeated touches nothing.
  CrGlSetDrawMode(CrDrawMode::kShaded);
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  CrGlSetDrawMode(CrDrawMode::kShaded);
  got = CurrentDrawModeState();
  EXPECT_FALSE(got.lighting);
  EXPECT_FALSE(got.depth);
}

TEST_F(CrGlLayerTest, AContextMadeThroughTheLayerStartsTheCachesAfresh) {
  CrGlSetDrawMode(CrDrawMode::kLinesNoDepth);
  CrGlSetXorMode(true);
  std::unique_ptr<platform::GlContext> fresh = CrGlCreateContext(8, 4);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->IsCurrent());
  EXPECT_EQ(CrGlDrawMode(), CrDrawMode::kNone);
  EXPECT_FALSE(CrGlXorMode());
  EXPECT_FALSE(CrGlPixelPassActive());
  // The first XOR request reaches the new context (a cache still saying "on" would not).
  CrGlSetXorMode(true);
  EXPECT_TRUE(glIsEnabled(GL_COLOR_LOGIC_OP));
  int32_t largest[2] = {};
  CrGlGetLargestViewport(largest);
  GLint dims[2] = {};
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
  EXPECT_EQ(largest[0], dims[0]);
  EXPECT_EQ(largest[1], dims[1]);
  fresh->Release();
  EXPECT_EQ(platform::CurrentGlContext(), nullptr);
  ASSERT_TRUE(context->MakeCurrent());
}

TEST(CrGlCodesTest, CodesMapToGlAndUnknownCodesPassThrough) {
  EXPECT_EQ(CrGlFormatOfCode(5), static_cast<uint32_t>(GL_RGB));
  EXPECT_EQ(CrGlFormatOfCode(8), static_cast<uint32_t>(GL_BGRA));
  EXPECT_EQ(CrGlFormatOfCode(10), static_cast<uint32_t>(GL_LUMINANCE_ALPHA));
  EXPECT_EQ(CrGlFormatOfCode(GL_RGBA), static_cast<uint32_t>(GL_RGBA));
  EXPECT_EQ(CrGlTypeOfCode(0), static_cast<uint32_t>(GL_UNSIGNED_BYTE));
  EXPECT_EQ(CrGlTypeOfCode(7), static_cast<uint32_t>(GL_FLOAT));
  EXPECT_EQ(CrGlTypeOfCode(8), 8u);
  EXPECT_EQ(CrGlTypeOfCode(GL_UNSIGNED_SHORT), static_cast<uint32_t>(GL_UNSIGNED_SHORT));
}

TEST_F(CrGlLayerTest, PixelsLeftOfTheWindowDrawThroughTheCentredPass) {
  uint8_t red[20 * 2 * 3] = {};
  for (int i = 0; i < 40; ++i) red[3 * i] = 200;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glEnable(GL_DEPTH_TEST);
  CrGlDrawPixels2D(5, -10, 5, 20, 2, red);
  EXPECT_FALSE(CrGlCentredPassActive());
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[0], 0);
  EXPECT_EQ(viewport[1], 0);
  EXPECT_EQ(viewport[2], kW);
  EXPECT_EQ(viewport[3], kH);
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  // The ten columns right of the window's edge show; nothing beyond them.
  uint8_t row[kW * 4] = {};
  for (const int y : {5, 6}) {
    glReadPixels(0, y, kW, 1, GL_RGBA, GL_UNSIGNED_BYTE, row);
    for (int x = 0; x < kW; ++x) EXPECT_EQ(row[4 * x], x < 10 ? 200 : 0) << x << "," << y;
  }
  glReadPixels(0, 7, kW, 1, GL_RGBA, GL_UNSIGNED_BYTE, row);
  EXPECT_EQ(row[0], 0);
}

TEST_F(CrGlLayerTest, TexturesArriveWithTheirColours) {
  // 2 x 2 texels, the first row at the bottom.
  const uint8_t texels[16] = {250, 0, 0, 255, 0, 240, 0, 255, 0, 0, 230, 255, 90, 80, 70, 255};
  const int16_t corners[4][2] = {{0, 0}, {kW, 0}, {kW, kH}, {0, kH}};
  const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (const int32_t noScale : {0, 1}) {
    glClear(GL_COLOR_BUFFER_BIT);
    CrGlTexImage(2, 2, 4, 6, 0, texels, 1, 1, 0, 0, 0, noScale);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S));
    CrGlColor3f(1, 1, 1);
    CrGlBeginQuads();
    CrGlQuadVertices2D(corners, uv);
    CrGlEnd();
    CrGlEnableTexture2D(false);
    struct Probe {
      int x, y, texel;
    };
    for (const Probe& p : {Probe{8, 8, 0}, Probe{24, 8, 1}, Probe{8, 24, 2}, Probe{24, 24, 3}}) {
      uint8_t got[4] = {};
      glReadPixels(p.x, p.y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, got);
      for (int k = 0; k < 3; ++k)
        EXPECT_LE(std::abs(got[k] - texels[4 * p.texel + k]), 1) << noScale << " texel " << p.texel << " channel " << k;
    }
  }
}

TEST_F(CrGlLayerTest, TextIsDrawnWithTheLayersOwnFont) {
  auto lit = [] {
    std::vector<std::array<int, 2>> pixels;
    std::vector<uint8_t> all(kW * kH * 4);
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, all.data());
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (all[4 * (y * kW + x)]) pixels.push_back({x, y});
    return pixels;
  };
  // "I": a stem of seven pixels in the glyph's third column with serifs on both sides
  // at its top and bottom row; the baseline is the raster position's row.
  std::vector<std::array<int, 2>> want;
  for (int y = 10; y <= 16; ++y) want.push_back({4, y});
  for (const int y : {10, 16})
    for (const int x : {3, 5}) want.push_back({x, y});
  // In the order of the read-back: row by row from the bottom.
  std::sort(want.begin(), want.end(),
            [](const auto& a, const auto& b) { return a[1] != b[1] ? a[1] < b[1] : a[0] < b[0]; });

  CrGlColor3f(1, 1, 1);
  CrGlDrawText2D(2, 10, "I");
  EXPECT_EQ(CrGlFontListBase(), kCrGlFontListBase);
  EXPECT_EQ(lit(), want);

  // A code without a glyph only advances the position.
  glClear(GL_COLOR_BUFFER_BIT);
  CrGlColor3f(1, 1, 1);
  CrGlDrawText2D(2, 10, "\x01I");
  for (auto& p : want) p[0] += kCrGlFontAdvance;
  EXPECT_EQ(lit(), want);

  // Descenders hang below the baseline; capitals do not.
  glClear(GL_COLOR_BUFFER_BIT);
  CrGlColor3f(1, 1, 1);
  CrGlDrawText2D(2, 10, "g");
  bool below = false;
  for (const auto& p : lit()) below |= p[1] < 10;
  EXPECT_TRUE(below);
}

TEST_F(CrGlLayerTest, ProjectAndUnProjectCountWindowYFromTheTop) {
  // The 2D pass: one unit per pixel, y up from the bottom.
  int32_t x = 0, y = 0;
  ASSERT_TRUE(CrGlProject(10.2, 20.2, 0, &x, &y));
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, kH - 21);

  // A perspective looking down -z: the ray under a window point runs from the near to
  // the far plane through the model point that projects there.
  CrGlPerspective(90.0, 1.0, 1.0, 100.0);
  EXPECT_FALSE(CrGlPixelPassActive());
  const double eye[3] = {0, 0, 0}, centre[3] = {0, 0, -1}, up[3] = {0, 1, 0};
  CrGlLookAt(eye, centre, up);
  ASSERT_TRUE(CrGlProject(1, 2, -5, &x, &y));
  EXPECT_EQ(x, 19);  // (0.2 + 1) / 2 x 32 = 19.2
  EXPECT_EQ(y, 9);   // 32 - (22.4 + 0.5)
  double a[3], b[3];
  ASSERT_TRUE(CrGlUnProject(19.2, kH - 22.4, 0.0, 1.0, a, b));
  const double wantA[3] = {0.2, 0.4, -1}, wantB[3] = {20, 40, -100};
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(a[k], wantA[k], 1e-4) << k;
    EXPECT_NEAR(b[k], wantB[k], 1e-2) << k;
  }
}

TEST_F(CrGlLayerTest, ProjectionLoadsEndThePassAndReturnToModelview) {
  ASSERT_TRUE(CrGlPixelPassActive());
  CrGlSetMatrixMode(1);
  CrGlOrtho(-1, 1, -2, 2, 0.5, 5);
  EXPECT_FALSE(CrGlPixelPassActive());
  GLint mode = 0;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  EXPECT_EQ(mode, GL_MODELVIEW);
  CrGlTranslate(3, 0, 0);
  double m[16];
  CrGlGetMatrix(m);
  EXPECT_EQ(m[12], 3.0);  // the modelview
  CrGlSetMatrixMode(1);
  CrGlGetMatrix(m);
  EXPECT_NEAR(m[5], 0.5, 1e-7);  // the projection: 2 / (top - bottom)
  CrGlSetMatrixMode(0);
  CrGlBeginPixelPass(kW, kH);
  EXPECT_TRUE(CrGlPixelPassActive());
}

TEST_F(CrGlLayerTest, StateHelpersSwitchWhatGoesWithThem) {
  glEnable(GL_DEPTH_TEST);
  CrGlSetLighting(false);
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
  CrGlSetLighting(true);
  EXPECT_TRUE(glIsEnabled(GL_LIGHTING) && glIsEnabled(GL_LIGHT0) && glIsEnabled(GL_LIGHT1));

  glDisable(GL_BLEND);
  CrGlSetPointSmooth(true);
  EXPECT_TRUE(glIsEnabled(GL_POINT_SMOOTH) && glIsEnabled(GL_BLEND));
  CrGlSetPointSmooth(false);
  EXPECT_FALSE(glIsEnabled(GL_POINT_SMOOTH));
  EXPECT_TRUE(glIsEnabled(GL_BLEND));

  const float opaque[4] = {0.5f, 0.5f, 0.5f, 1.0f}, seeThrough[4] = {0.5f, 0.5f, 0.5f, 0.4f};
  glDisable(GL_BLEND);
  CrGlSetMaterial(0, opaque, opaque, opaque, 10.0f, nullptr);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  CrGlSetMaterial(0, opaque, seeThrough, opaque, 10.0f, nullptr);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  float back[4] = {};
  glGetMaterialfv(GL_BACK, GL_DIFFUSE, back);
  EXPECT_EQ(back[3], 0.4f);  // the diffuse colour goes on both faces

  CrGlSetCullMode(2);
  GLint face = 0;
  glGetIntegerv(GL_CULL_FACE_MODE, &face);
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  EXPECT_EQ(face, GL_FRONT);
  CrGlSetCullMode(0);
  EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));

  CrGlViewport(0, 0, 0, 5);
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], kW);
}

}  // namespace
