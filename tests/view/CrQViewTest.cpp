// The view's context, off-screen picture and render target, drawn by the real off-screen
// renderer and read back.
#include "engine/view/CrQView.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <utility>

#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/gl/CrGlLayer.h"
#include "platform/Bitmap.h"
#include "platform/GlContext.h"
#include "tests/view/ViewTestSupport.h"

namespace {

TEST(CrQViewTest, AnEmptyClientGetsA40x40PictureAndNoContextStaysCurrent) {
  ASSERT_EQ(platform::CurrentGlContext(), nullptr);
  CrQView view(Sized(0, 0));
  ASSERT_EQ(gEngine.errorState, 0);
  // No context until the view is first made current to draw.
  EXPECT_EQ(view.GetGlContext(), nullptr);
  EXPECT_EQ(view.GetOffscreenWidth(), 40);
  EXPECT_EQ(view.GetOffscreenHeight(), 40);
  EXPECT_EQ(platform::CurrentGlContext(), nullptr);
  EXPECT_EQ(view.GetTileBitmap(), nullptr);
  EXPECT_TRUE(view.IsViewportValid());
  ASSERT_TRUE(view.MakeCurrent(true));
  ASSERT_NE(view.GetGlContext(), nullptr);
  EXPECT_EQ(platform::CurrentGlContext(), view.GetGlContext());
  EXPECT_EQ(view.GetGlContext()->Width(), 40);
  EXPECT_EQ(view.GetGlContext()->Height(), 40);
  EXPECT_TRUE(view.MakeCurrent(false));
  EXPECT_EQ(platform::CurrentGlContext(), nullptr);

  CrQView negative(platform::Rect{10, 10, 5, 60});
  EXPECT_EQ(negative.GetOffscreenWidth(), 40);
  EXPECT_EQ(negative.GetOffscreenHeight(), 50);
}

TEST(CrQViewTest, ContextHasTrueColourAndADeepDepthBuffer) {
  CrQView view(Sized(16, 16));
  ASSERT_TRUE(view.MakeCurrent(true));
  GLint bits[4] = {};
  glGetIntegerv(GL_RED_BITS, &bits[0]);
  glGetIntegerv(GL_GREEN_BITS, &bits[1]);
  glGetIntegerv(GL_BLUE_BITS, &bits[2]);
  glGetIntegerv(GL_DEPTH_BITS, &bits[3]);
  EXPECT_EQ(bits[0] + bits[1] + bits[2], 24);
  EXPECT_GE(bits[3], 24);
  // The largest tile is the context's largest viewport.
  GLint dims[2] = {};
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
  int32_t w = 0, h = 0;
  view.GetMaxTileSize(&w, &h);
  EXPECT_EQ(w, dims[0]);
  EXPECT_EQ(h, dims[1]);
  view.MakeCurrent(false);
}

TEST(CrQViewTest, ClearsToTheBackgroundColourAndReadsItBack) {
  CrQView view(Sized(64, 48));
  ASSERT_TRUE(view.MakeCurrent(true));
  EXPECT_EQ(platform::CurrentGlContext(), view.GetGlContext());
  view.SetBackgroundColor(10, 200, 30);
  CrGlClear();
  platform::Bitmap picture;
  ASSERT_TRUE(view.GetGlContext()->ReadPicture(picture));
  ASSERT_EQ(picture.Width(), 64);
  ASSERT_EQ(picture.Height(), 48);
  for (const auto& [x, y] : {std::pair{0, 0}, {63, 0}, {0, 47}, {63, 47}, {31, 20}}) {
    const std::array<int, 3> p = RgbAt(picture, x, y);
    EXPECT_LE(std::abs(p[0] - 10), 1) << x << "," << y;
    EXPECT_LE(std::abs(p[1] - 200), 1) << x << "," << y;
    EXPECT_LE(std::abs(p[2] - 30), 1) << x << "," << y;
  }
  int32_t r, g, b;
  view.GetBackgroundColor(&r, &g, &b);
  EXPECT_EQ(r * 10000 + g * 100 + b, 10 * 10000 + 200 * 100 + 30);
  EXPECT_TRUE(view.MakeCurrent(false));
  EXPECT_EQ(platform::CurrentGlContext(), nullptr);
}

TEST(CrQViewTest, MakingAViewKeepsTheCallersContextCurrent) {
  std::unique_ptr<platform::GlContext> mine = platform::CreateOffscreenGlContext(8, 8);
  ASSERT_TRUE(mine && mine->MakeCurrent());
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  {
    CrQView view;
    EXPECT_EQ(view.GetOffscreenWidth(), 40);
    EXPECT_EQ(platform::CurrentGlContext(), mine.get());
  }
  EXPECT_EQ(platform::CurrentGlContext(), mine.get());
  // The view's set-up drew nothing into this context.
  platform::Bitmap picture;
  ASSERT_TRUE(mine->ReadPicture(picture));
  EXPECT_EQ(RgbAt(picture, 4, 4)[0], 255);
  mine->Release();
}

TEST(CrQViewTest, SwitchingViewsForgetsTheOtherContextsCachedState) {
  CrQView first(Sized(8, 8));
  CrQView second(Sized(8, 8));
  // Both contexts exist (each is made by its view's first MakeCurrent) before the
  // switching starts.
  ASSERT_TRUE(second.MakeCurrent(true));
  // Hidden-line wire and XOR drawing in the first view's context only.
  ASSERT_TRUE(first.MakeCurrent(true));
  CrGlSetDrawMode(CrDrawMode::kHiddenLineWire);
  CrGlSetXorMode(true);
  ASSERT_TRUE(glIsEnabled(GL_CULL_FACE));
  ASSERT_TRUE(glIsEnabled(GL_COLOR_LOGIC_OP));
  // The same requests in the second view must reach its context, which still draws
  // shaded without XOR: a cache left from the first would skip them.
  ASSERT_TRUE(second.MakeCurrent(true));
  EXPECT_EQ(CrGlDrawMode(), CrDrawMode::kNone);
  EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
  CrGlSetDrawMode(CrDrawMode::kHiddenLineWire);
  CrGlSetXorMode(true);
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  EXPECT_TRUE(glIsEnabled(GL_COLOR_LOGIC_OP));
  // Back in the first view, turning XOR off reaches it too.
  ASSERT_TRUE(first.MakeCurrent(true));
  CrGlSetXorMode(false);
  EXPECT_FALSE(glIsEnabled(GL_COLOR_LOGIC_OP));
  GLboolean depthWrites = GL_FALSE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
  EXPECT_TRUE(depthWrites);
  // Making the same view current again keeps what the layer knows of it.
  CrGlSetDrawMode(CrDrawMode::kWireWithDepth);
  ASSERT_TRUE(first.MakeCurrent(true));
  EXPECT_EQ(CrGlDrawMode(), CrDrawMode::kWireWithDepth);
  first.MakeCurrent(false);
}

TEST(CrQViewTest, ColourAndViewportReachOnlyTheViewsOwnContext) {
  std::unique_ptr<platform::GlContext> other = platform::CreateOffscreenGlContext(8, 8);
  CrQView view(Sized(16, 16));
  ASSERT_TRUE(other && other->MakeCurrent());
  glClearColor(1, 0, 0, 1);
  glViewport(0, 0, 8, 8);
  // A view set up while another context is current (as when views are read from a
  // document) keeps its values without touching that context.
  view.SetBackgroundColor(0, 0, 255);
  view.SetViewport(Sized(12, 10));
  GLfloat clear[4] = {};
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  EXPECT_EQ(clear[0], 1.0f);
  EXPECT_EQ(clear[2], 0.0f);
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 8);
  EXPECT_EQ(view.GetViewportRect().Width(), 12);
  other->Release();
  // The context that the first MakeCurrent makes takes the values stored before it.
  ASSERT_TRUE(view.MakeCurrent(true));
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  EXPECT_EQ(clear[0], 0.0f);
  EXPECT_EQ(clear[2], 1.0f);
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 12);
  EXPECT_EQ(viewport[3], 10);
  // In its own context the view's values apply.
  view.SetViewport(Sized(12, 10));
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  EXPECT_EQ(clear[0], 0.0f);
  EXPECT_EQ(clear[2], 1.0f);
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 12);
  EXPECT_EQ(viewport[3], 10);
  // An enlarged viewport that no picture could have saturates instead of wrapping round.
  view.SetSupersampling(4);
  view.SetViewport(platform::Rect{0, 0, 1000000000, 20});
  EXPECT_EQ(view.GetViewportRect().right, INT32_MAX);
  EXPECT_EQ(view.GetViewportRect().bottom, 80);
  view.MakeCurrent(false);
}

TEST(CrQViewTest, AFirstRenderTargetAsksAContextWhereTilingStarts) {
  // A view that never had a context does not tile at the default limit: its first render
  // target learns the largest viewport from a context first.
  struct Case {
    const char* what;
    platform::Rect rect;
    bool force;
  };
  const Case cases[] = {
      {"within the default limit", Sized(64, 32), false},
      {"beyond the default limit", Sized(CrQView::kDefaultMaxTileSide + 500, 16), false},
      {"forced tiles", Sized(64, 32), true},
  };
  for (const Case& c : cases) {
    CrQView view(Sized(8, 8));
    view.SetRenderTarget(c.rect, c.force);
    ASSERT_EQ(gEngine.errorState, 0) << c.what;
    ASSERT_NE(view.GetGlContext(), nullptr) << c.what;
    GLint dims[2] = {};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    int32_t w = 0, h = 0;
    view.GetMaxTileSize(&w, &h);
    EXPECT_EQ(w, dims[0]) << c.what;
    EXPECT_EQ(h, dims[1]) << c.what;
    const bool fits = c.rect.Width() <= dims[0] && c.rect.Height() <= dims[1];
    EXPECT_EQ(view.GetTileBitmap() != nullptr, c.force || !fits) << c.what;
    if (!c.force && fits) {
      EXPECT_EQ(view.GetGlContext()->Width(), c.rect.Width()) << c.what;
      EXPECT_EQ(view.GetGlContext()->Height(), c.rect.Height()) << c.what;
    }
    view.MakeCurrent(false);
  }
}

TEST(CrQViewTest, BackgroundOfANewViewComesFromTheSettings) {
  CrSettings settings;
  settings.groupE[0] = 12;
  settings.groupE[1] = 34;
  settings.groupE[2] = 56;
  gEngine.settings = &settings;
  CrQView view(Sized(4, 4));
  gEngine.settings = nullptr;
  int32_t r, g, b;
  view.GetBackgroundColor(&r, &g, &b);
  EXPECT_EQ(r, 12);
  EXPECT_EQ(g, 34);
  EXPECT_EQ(b, 56);
}

TEST(CrQViewTest, RenderTargetTilesAboveTheLargestTileAndWhenSupersampling) {
  struct Case {
    const char* what;
    int32_t w, h, supersampling;
    bool force;
    int32_t tiles, tileW, tileH;  // tileW, tileH: the off-screen picture
    bool bitmap;
    int32_t bitmapW, bitmapH;
  };
  const Case cases[] = {
      {"fits", 300, 200, 0, false, 1, 300, 200, false, 0, 0},
      {"fits exactly", 2000, 2000, 0, false, 1, 2000, 2000, false, 0, 0},
      {"empty", 0, 0, 0, false, 1, 40, 40, false, 0, 0},
      {"wide", 2500, 1000, 0, false, 2, 1250, 500, true, 2500, 1000},
      {"supersampled", 1000, 1000, 2, false, 2, 1000, 1000, true, 2000, 2000},
      {"supersampled small", 300, 200, 1, false, 1, 300, 200, true, 300, 200},
      {"forced", 300, 200, 0, true, 1, 300, 200, true, 300, 200},
      {"tiles round up", 4001, 10, 0, false, 3, 1334, 4, true, 4001, 10},
  };
  CrQView view(Sized(10, 10));
  ASSERT_EQ(gEngine.errorState, 0);
  view.SetMaxTileSize(2000, 2000);
  for (const Case& c : cases) {
    view.SetSupersampling(c.supersampling);
    view.SetSceneSize(5.0);
    view.SetRenderTarget(Sized(c.w, c.h), c.force);
    ASSERT_EQ(gEngine.errorState, 0) << c.what;
    EXPECT_EQ(view.GetTilesPerSide(), c.tiles) << c.what;
    EXPECT_EQ(view.GetOffscreenWidth(), c.tileW) << c.what;
    EXPECT_EQ(view.GetOffscreenHeight(), c.tileH) << c.what;
    ASSERT_NE(view.GetGlContext(), nullptr) << c.what;
    EXPECT_EQ(view.GetGlContext()->Width(), c.tileW) << c.what;
    EXPECT_EQ(view.GetGlContext()->Height(), c.tileH) << c.what;
    EXPECT_EQ(view.GetTileBitmap() != nullptr, c.bitmap) << c.what;
    if (c.bitmap && view.GetTileBitmap()) {
      EXPECT_EQ(view.GetTileRect().Width(), c.tileW) << c.what;
      EXPECT_EQ(view.GetTileRect().Height(), c.tileH) << c.what;
      EXPECT_EQ(view.GetTileBitmap()->Width(), c.bitmapW) << c.what;
      EXPECT_EQ(view.GetTileBitmap()->Height(), c.bitmapH) << c.what;
      EXPECT_EQ(view.GetTileBitmap()->BitsPerPixel(), 24) << c.what;
    }
    // The viewport covers the whole output, supersampled.
    const int32_t factor = c.supersampling > 0 ? c.supersampling : 1;
    EXPECT_EQ(view.GetViewportRect().Width(), c.w * factor) << c.what;
    EXPECT_EQ(view.GetViewportRect().Height(), c.h * factor) << c.what;
    EXPECT_EQ(view.GetSceneSize(), 100.0) << c.what;
    // The new context is current and drawable.
    EXPECT_EQ(platform::CurrentGlContext(), view.GetGlContext()) << c.what;
  }
  view.MakeCurrent(false);
}

TEST(CrQViewTest, ReleasingTheRenderTargetDropsContextAndTiles) {
  CrQView view(Sized(10, 10));
  view.SetRenderTarget(Sized(50, 50), true);
  ASSERT_NE(view.GetTileBitmap(), nullptr);
  view.ReleaseRenderTarget();
  EXPECT_EQ(view.GetGlContext(), nullptr);
  EXPECT_EQ(view.GetTileBitmap(), nullptr);
  EXPECT_EQ(platform::CurrentGlContext(), nullptr);
  EXPECT_FALSE(view.MakeCurrent(true));
  // A view still holding its tiles is freed with them (the leak checker watches).
  CrQView tiled(Sized(10, 10));
  tiled.SetRenderTarget(Sized(64, 64), true);
  ASSERT_NE(tiled.GetTileBitmap(), nullptr);
}

TEST(CrQViewTest, SupersampledViewportIsScaledAndSetInGl) {
  CrQView view(Sized(10, 10));
  view.SetSupersampling(3);
  view.SetRenderTarget(Sized(30, 20), false);
  ASSERT_EQ(gEngine.errorState, 0);
  const platform::Rect viewport = view.GetViewportRect();
  EXPECT_EQ(viewport.right, 90);
  EXPECT_EQ(viewport.bottom, 60);
  GLint gl[4] = {};
  glGetIntegerv(GL_VIEWPORT, gl);
  EXPECT_EQ(gl[2], 90);
  EXPECT_EQ(gl[3], 60);
  view.MakeCurrent(false);
}

}  // namespace
