// The view's camera matrix and projections: the frusta and boxes that reach OpenGL, the
// sub-frusta of tiles, changes of kind, angle and distance, and pictures drawn whole and in
// tiles by the real off-screen renderer.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>

#include "engine/base/CrMUtils.h"
#include "engine/base/EngineGlobals.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/view/CrQView.h"
#include "platform/Bitmap.h"
#include "tests/support/TestNumbers.h"
#include "tests/view/ViewTestSupport.h"

namespace {

// The six planes of a projection.
struct Volume {
  double left, right, bottom, top, zNear, zFar;
  bool ortho;
};

// Whether the projection loaded in GL is orthographic.
bool LoadedIsOrtho() {
  double p[16];
  glGetDoublev(GL_PROJECTION_MATRIX, p);
  return p[11] == 0.0;
}

// GL keeps the matrix in single precision, from which the planes cannot be taken back
// exactly (the far plane hardly at all), so the matrix that the wanted planes give is
// compared with the loaded one instead.
void ExpectVolume(const Volume& want, const std::string& what) {
  const double l = want.left, r = want.right, b = want.bottom, t = want.top, n = want.zNear, f = want.zFar;
  double m[16] = {};
  if (want.ortho) {
    m[0] = 2 / (r - l);
    m[5] = 2 / (t - b);
    m[10] = -2 / (f - n);
    m[12] = -(r + l) / (r - l);
    m[13] = -(t + b) / (t - b);
    m[14] = -(f + n) / (f - n);
    m[15] = 1;
  } else {
    m[0] = 2 * n / (r - l);
    m[5] = 2 * n / (t - b);
    m[8] = (r + l) / (r - l);
    m[9] = (t + b) / (t - b);
    m[10] = -(f + n) / (f - n);
    m[11] = -1;
    m[14] = -2 * f * n / (f - n);
  }
  double p[16];
  glGetDoublev(GL_PROJECTION_MATRIX, p);
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR(p[i], m[i], 1e-5 * std::max(1.0, std::fabs(m[i]))) << what << " [" << i << "]";
}

CrVec3 Through(const CrMatrix& m, CrVec3 p) {
  CrVec3 out;
  CrTransformPoint(&m, &p, &out);
  return out;
}

void ExpectVecNear(const CrVec3& got, const CrVec3& want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, 1e-9) << what;
  EXPECT_NEAR(got.y, want.y, 1e-9) << what;
  EXPECT_NEAR(got.z, want.z, 1e-9) << what;
}

class CrQViewCameraTest : public testing::Test {
 protected:
  void SetUp() override {
    CrLensFlag() = 0;
    view = std::make_unique<CrQView>(Sized(400, 200));
    ASSERT_EQ(gEngine.errorState, 0);
    ASSERT_TRUE(view->MakeCurrent(true));
  }
  void TearDown() override {
    if (view) view->MakeCurrent(false);
    CrLensFlag() = 0;
  }
  std::unique_ptr<CrQView> view;
};

TEST(CrQViewFreeFunctionsTest, DefaultViewAngleAndFocalLength) {
  EXPECT_EQ(CrDefaultViewAngle(), 81);
  EXPECT_EQ(CrFocalLength(81), 25);
  EXPECT_EQ(CrFocalLength(60), 37);
}

TEST_F(CrQViewCameraTest, ANewViewLooksFromTheDefaultPreset) {
  int32_t kind = 0;
  view->GetProjectionKind(&kind);
  EXPECT_EQ(kind, kCrProjectionViewAngle);
  EXPECT_EQ(view->GetViewAngle(), 81);
  EXPECT_NEAR(view->GetViewAngleFactor(), 0.99312, 1e-5);
  double yaw, pitch, roll, distance;
  view->GetAngles(&yaw, &pitch, &roll);
  view->GetDistance(&distance);
  EXPECT_EQ(yaw, 0.7);
  EXPECT_EQ(pitch, -0.4);
  EXPECT_EQ(roll, 0.0);
  EXPECT_EQ(view->GetEyeDistance(), 7.0);
  EXPECT_EQ(distance, 0.5);
  EXPECT_EQ(view->GetSceneSize(), 100.0);
  EXPECT_EQ(view->GetDisplayMode(), CrDisplayMode::kSmooth);
  EXPECT_EQ(CrGlDrawMode(), CrDrawMode::kShaded);
}

TEST_F(CrQViewCameraTest, CameraMovesTurnsAndPushesInThatOrder) {
  struct Case {
    const char* what;
    double yaw, pitch, roll;
    CrVec3 centre;
    int32_t kind;
    double eye;
    CrVec3 point, want;
  };
  const Case cases[] = {
      {"centre only", 0, 0, 0, {1, 2, 3}, 1601, 10, {2, 2, 3}, {1, 0, 10}},
      {"pitch", 0, kPi / 2, 0, {0, 0, 0}, 1601, 10, {0, 1, 0}, {0, 0, 11}},
      // Yaw turns first: x goes to z, which pitch then turns to -y.
      {"yaw before pitch", kPi / 2, kPi / 2, 0, {0, 0, 0}, 1600, 10, {1, 0, 0}, {0, -1, 10}},
      {"roll last", 0, 0, kPi / 2, {0, 0, 0}, 1602, 10, {0, 1, 0}, {1, 0, 10}},
      // Orthographic: pushed beyond five scene sizes, then scaled by 1 / eye distance.
      {"orthographic", 0, 0, 0, {0, 0, 0}, 1603, 2, {1, 0, 0}, {0.5, 0, 251}},
      {"orthographic scale capped", 0, 0, 0, {0, 0, 0}, 1603, 0.5, {1, 0, 0}, {1.2, 0, 600.6}},
  };
  for (const Case& c : cases) {
    view->SetProjectionKindRaw(c.kind);
    view->SetEyeDistance(c.eye);
    view->SetAngles(c.yaw, c.pitch, c.roll);
    view->SetLookAtCentre(c.centre);
    CrMatrix camera;
    view->GetCameraMatrix(&camera);
    ExpectVecNear(Through(camera, c.point), c.want, c.what);
  }
}

TEST_F(CrQViewCameraTest, CameraFollowsEverySetter) {
  CrMatrix before, after;
  view->SetOrientationPreset(2);
  view->GetCameraMatrix(&before);
  view->SetSceneSize(10.0);  // the orthographic push depends on it
  view->GetCameraMatrix(&after);
  EXPECT_NE(Through(before, {0, 0, 0}).z, Through(after, {0, 0, 0}).z);
  view->SetEyeDistance(3.0);
  view->GetCameraMatrix(&before);
  EXPECT_NEAR(Through(before, {1, 0, 0}).x, 1.0 / 3.0, 1e-12);
  view->SetMirrored(true);
  view->GetCameraMatrix(&after);
  EXPECT_NEAR(Through(after, {1, 0, 0}).x, -1.0 / 3.0, 1e-12);
}

TEST_F(CrQViewCameraTest, MirroredViewIsTheMirrorImageAcrossTheUpright) {
  // Looking with the upright in the middle of the picture (no yaw, no roll, centre on the
  // x = 0 plane) the mirrored camera puts every point where the plain one puts its mirror.
  view->SetAngles(0.0, 0.35, 0.0);
  view->SetLookAtCentre({0.0, 0.4, -0.3});
  CrMatrix plain, mirrored;
  view->GetCameraMatrix(&plain);
  view->SetMirrored(true);
  EXPECT_TRUE(view->IsMirrored());
  view->GetCameraMatrix(&mirrored);
  for (const CrVec3& p : {CrVec3{1, 2, 3}, CrVec3{-0.5, 0.1, 2}, CrVec3{0.3, -1, -1}}) {
    CrVec3 want = Through(plain, p);
    want.x = -want.x;
    ExpectVecNear(Through(mirrored, p), want, "mirrored");
  }
}

TEST_F(CrQViewCameraTest, ProjectionsOfEachKindReachGl) {
  const double f1601 = std::tan(81 * kPi / 360) / 0.86;
  struct Case {
    const char* what;
    int32_t kind;
    int32_t w, h;
    Volume want;
  };
  const Case cases[] = {
      {"wide", 1600, 400, 200, {-0.14, 0.14, -0.07, 0.07, 0.1, 1000, false}},
      {"narrow, tall", 1602, 200, 400, {-0.03, 0.03, -0.06, 0.06, 0.1, 1000, false}},
      {"view angle", 1601, 400, 200, {-f1601 * 0.1, f1601 * 0.1, -f1601 * 0.05, f1601 * 0.05, 0.1, 1000, false}},
      {"orthographic, tall", 1603, 200, 400, {-0.45, 0.45, -0.9, 0.9, 0.1, 1000, true}},
      {"orthographic, wide", 1603, 300, 100, {-1.35, 1.35, -0.45, 0.45, 0.1, 1000, true}},
  };
  for (const Case& c : cases) {
    view->SetProjectionKindRaw(c.kind);
    view->SetViewport(Sized(c.w, c.h));
    view->SetProjection(Sized(c.w, c.h), true, 0, 0, 0);
    ExpectVolume(c.want, c.what);
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW) << c.what;
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], c.w) << c.what;
    EXPECT_EQ(viewport[3], c.h) << c.what;
  }
  // The eye looks along +z with +y up.
  double modelview[16];
  glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
  EXPECT_NEAR(modelview[0], -1.0, 1e-12);  // +x of the model is the picture's left
  EXPECT_NEAR(modelview[5], 1.0, 1e-12);
  EXPECT_NEAR(modelview[10], -1.0, 1e-12);

  view->SetFixedOrthoSize(2.0, 3.0, true);
  view->SetProjection(Sized(200, 400), true, 0, 0, 0);
  ExpectVolume({-2, 2, -3, 3, 0.1, 1000, true}, "fixed orthographic size");
}

TEST_F(CrQViewCameraTest, LensFlagMovesNearAndFarWithTheEyeDistance) {
  CrLensFlag() = 1;
  const double hundredth = static_cast<double>(0.01f);
  struct Case {
    int32_t kind;
    double eye;
    Volume want;
  };
  const double k200 = 169.0 / 200.0 * hundredth, k50 = 0.01 / 50.0 * 60.0, k10 = 55.0 / 10.0 * hundredth;
  const Case cases[] = {
      {1603, 200, {-0.9, 0.9, -0.45, 0.45, 0.1 * k200, 1000 * k200, true}},
      {1603, 50, {-0.9, 0.9, -0.45, 0.45, 0.1 * k50, 1000 * k50, true}},
      {1603, 10, {-0.9, 0.9, -0.45, 0.45, 0.1 * k10, 1000 * k10, true}},
      // Far eyes push a perspective's near plane ten times out, and the far one too.
      {1600, 200, {-1.4, 1.4, -0.7, 0.7, 1, 10000, false}},
      {1600, 100, {-0.14, 0.14, -0.07, 0.07, 0.1, 1000, false}},
  };
  for (const Case& c : cases) {
    view->SetProjectionKindRaw(c.kind);
    view->SetEyeDistance(c.eye);
    view->SetProjection(Sized(400, 200), true, 0, 0, 0);
    ExpectVolume(c.want, std::to_string(c.kind) + " at " + std::to_string(c.eye));
  }
}

TEST_F(CrQViewCameraTest, TilesCoverTheirShareOfTheFrustum) {
  view->SetMaxTileSize(300, 300);
  view->SetRenderTarget(Sized(400, 200), false);
  ASSERT_EQ(view->GetTilesPerSide(), 2);
  ASSERT_EQ(view->GetTileRect().Width(), 200);
  ASSERT_EQ(view->GetTileRect().Height(), 100);
  struct Case {
    int32_t kind, column, row;
    Volume want;
  };
  const Case cases[] = {
      {1600, 0, 0, {-0.14, 0, -0.07, 0, 0.1, 1000, false}},
      {1600, 1, 1, {0, 0.14, 0, 0.07, 0.1, 1000, false}},
      {1600, 1, 0, {0, 0.14, -0.07, 0, 0.1, 1000, false}},
      {1603, 0, 1, {-0.9, 0, 0, 0.45, 0.1, 1000, true}},
  };
  for (const Case& c : cases) {
    view->SetProjectionKindRaw(c.kind);
    view->SetProjection(view->GetViewportRect(), true, c.column, c.row, 2);
    ExpectVolume(c.want, std::to_string(c.kind) + " tile " + std::to_string(c.column) + "," + std::to_string(c.row));
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 200);
    EXPECT_EQ(viewport[3], 100);
  }
}

TEST_F(CrQViewCameraTest, ChangingTheKindKeepsTheApparentSize) {
  view->SetProjectionKindRaw(1600);
  view->SetEyeDistance(10.0);
  view->SetProjectionKind(1602);
  EXPECT_NEAR(view->GetEyeDistance(), 10.0 * 1.4 / 0.6, 1e-12);
  view->SetProjectionKind(1600);
  EXPECT_NEAR(view->GetEyeDistance(), 10.0, 1e-12);
  view->SetProjectionKind(1601);
  EXPECT_NEAR(view->GetEyeDistance() * view->GetViewAngleFactor(), 14.0, 1e-12);
  view->SetProjectionKind(1603);
  EXPECT_NEAR(view->GetEyeDistance(), 14.0, 1e-12);

  // With a valid viewport and the view's context current the new kind is loaded at once.
  EXPECT_TRUE(LoadedIsOrtho());
  view->SetProjectionKind(1600);
  EXPECT_FALSE(LoadedIsOrtho());
  ExpectVolume({-0.14, 0.14, -0.07, 0.07, 0.1, 1000, false}, "reloaded");

  view->SaveProjectionKind();
  view->SetProjectionKind(1603);
  EXPECT_TRUE(view->RestoreProjectionKind());
  int32_t kind = 0;
  view->GetProjectionKind(&kind);
  EXPECT_EQ(kind, 1600);
  EXPECT_FALSE(view->RestoreProjectionKind());
}

TEST_F(CrQViewCameraTest, ChangingTheViewAngleKeepsTheApparentSizeInItsKind) {
  const double width = view->GetEyeDistance() * view->GetViewAngleFactor();
  view->SetViewAngle(40);
  EXPECT_EQ(view->GetViewAngle(), 40);
  EXPECT_NEAR(view->GetEyeDistance() * view->GetViewAngleFactor(), width, 1e-12);
  EXPECT_GT(view->GetEyeDistance(), 7.0);

  view->SetProjectionKind(1600);
  const double eye = view->GetEyeDistance();
  view->SetViewAngle(90);
  EXPECT_EQ(view->GetEyeDistance(), eye);

  // Angles that give no usable frustum are kept inside 1 to 179 degrees.
  for (const int32_t angle : {0, -5, 180, 255}) {
    view->SetViewAngle(angle);
    EXPECT_GE(view->GetViewAngle(), 1) << angle;
    EXPECT_LE(view->GetViewAngle(), 179) << angle;
    EXPECT_GT(view->GetViewAngleFactor(), 0.0) << angle;
    EXPECT_TRUE(std::isfinite(view->GetViewAngleFactor())) << angle;
  }
}

TEST_F(CrQViewCameraTest, DistanceScalesTheEyeAndNeverReachesZero) {
  view->SetDistance(1.0);
  EXPECT_NEAR(view->GetEyeDistance(), 14.0, 1e-12);
  for (const double bad : {0.0, -3.0, std::nan("")}) {
    view->SetDistance(bad);
    double distance = 0;
    view->GetDistance(&distance);
    EXPECT_EQ(distance, CrQView::kMinZoomDistance) << bad;
    EXPECT_GT(view->GetEyeDistance(), 0.0) << bad;
    CrMatrix camera;
    view->GetCameraMatrix(&camera);
    for (const double e : camera.m) EXPECT_TRUE(std::isfinite(e)) << bad;
    view->SetDistance(1.0);
    EXPECT_NEAR(view->GetEyeDistance(), 14.0, 1e-9) << bad;
  }
  // A zoom distance stored as zero gives no proportion: the eye distance stays.
  view->SetZoomDistanceRaw(0.0);
  view->SetDistance(2.0);
  EXPECT_NEAR(view->GetEyeDistance(), 14.0, 1e-9);
  double distance = 0;
  view->GetDistance(&distance);
  EXPECT_EQ(distance, 2.0);
}

TEST_F(CrQViewCameraTest, OrientationPresets) {
  struct Case {
    int32_t preset;
    double yaw, pitch;
    int32_t kind;
  };
  const Case cases[] = {
      {0, 0.7, -0.4, 1601}, {1, 0, -kPi / 2, 1603}, {2, 0, 0, 1603}, {3, kPi / 2, 0, 1603}, {7, 0.25, 0.5, 1603}};
  for (const Case& c : cases) {
    view->SetAngles(0.25, 0.5, 0.125);
    view->SetLookAtCentre({1, 2, 3});
    view->SetDistance(3.0);
    view->SetViewAngleParameter(4.0);
    view->SaveProjectionKind();
    view->SetOrientationPreset(c.preset);
    double yaw, pitch, roll, distance;
    view->GetAngles(&yaw, &pitch, &roll);
    EXPECT_EQ(yaw, c.yaw) << c.preset;
    EXPECT_EQ(pitch, c.pitch) << c.preset;
    EXPECT_EQ(roll, c.preset == 7 ? 0.125 : 0.0) << c.preset;
    int32_t kind;
    view->GetProjectionKind(&kind);
    EXPECT_EQ(kind, c.kind) << c.preset;
    CrVec3 centre;
    view->GetLookAtCentre(&centre);
    EXPECT_EQ(centre.x + centre.y + centre.z, 0.0) << c.preset;
    view->GetDistance(&distance);
    EXPECT_EQ(view->GetEyeDistance(), 7.0) << c.preset;
    EXPECT_EQ(distance, 0.5) << c.preset;
    EXPECT_EQ(view->GetViewAngleParameter(), 1.0) << c.preset;
    EXPECT_FALSE(view->RestoreProjectionKind()) << c.preset;
  }
}

// ---- pictures ----

// A few overlapping triangles with shaded colours and depth, spread over the picture.
void DrawTestScene(CrQView& view) {
  glDisable(GL_LIGHTING);
  glEnable(GL_DEPTH_TEST);
  glShadeModel(GL_SMOOTH);
  CrMatrix camera;
  view.GetCameraMatrix(&camera);
  CrGlMultModelview(camera.m);
  glBegin(GL_TRIANGLES);
  glColor3f(1, 0, 0);
  glVertex3d(-2.3, -1.7, 0.2);
  glColor3f(0, 1, 0);
  glVertex3d(2.1, -1.3, -0.4);
  glColor3f(0, 0, 1);
  glVertex3d(0.3, 2.2, 0.1);
  glColor3f(1, 1, 0);
  glVertex3d(-1.9, 1.6, -0.8);
  glColor3f(0, 1, 1);
  glVertex3d(1.7, 0.4, 0.9);
  glColor3f(1, 0, 1);
  glVertex3d(-0.2, -2.4, 0.6);
  glColor3f(1, 1, 1);
  glVertex3d(-0.05, -0.05, 1.5);
  glColor3f(0.5, 0.2, 0.1);
  glVertex3d(0.93, 0.11, -1.0);
  glColor3f(0.1, 0.6, 0.3);
  glVertex3d(0.21, 1.07, 0.0);
  glEnd();
}

TEST(CrQViewPictureTest, TiledPictureEqualsTheWholeOne) {
  constexpr int32_t kW = 160, kH = 120;
  for (const int32_t kind : {1601, 1603}) {
    CrQView whole(Sized(kW, kH));
    ASSERT_TRUE(whole.MakeCurrent(true));
    whole.SetProjectionKind(kind);
    whole.SetBackgroundColor(20, 40, 60);
    whole.SetProjection(whole.GetViewportRect(), true, 0, 0, 0);
    CrGlClear();
    DrawTestScene(whole);
    platform::Bitmap expected;
    ASSERT_TRUE(whole.GetGlContext()->ReadPicture(expected));
    whole.MakeCurrent(false);

    CrQView tiled(Sized(kW, kH));
    tiled.SetProjectionKind(kind);
    // A largest tile just below the picture's width forces 2 x 2 tiles of 80 x 60.
    tiled.SetMaxTileSize(150, 150);
    tiled.SetRenderTarget(Sized(kW, kH), false);
    ASSERT_EQ(gEngine.errorState, 0);
    ASSERT_EQ(tiled.GetTilesPerSide(), 2);
    const int32_t tw = tiled.GetTileRect().Width(), th = tiled.GetTileRect().Height();
    ASSERT_EQ(tw, 80);
    ASSERT_EQ(th, 60);
    tiled.SetBackgroundColor(20, 40, 60);
    platform::Bitmap* full = tiled.GetTileBitmap();
    ASSERT_NE(full, nullptr);
    for (int32_t c = 0; c < 2; ++c) {
      for (int32_t r = 0; r < 2; ++r) {
        tiled.ResetFrameState();
        tiled.SetProjection(tiled.GetViewportRect(), true, c, r, 2);
        CrGlClear();
        DrawTestScene(tiled);
        tiled.GetGlContext()->Finish();
        // Rows count from the bottom, the bitmap's y from the top.
        const platform::Rect target{c * tw, (1 - r) * th, (c + 1) * tw, (2 - r) * th};
        ASSERT_TRUE(platform::StretchBlt(*full, target, tiled.GetGlContext()->Surface(), platform::Rect{0, 0, tw, th},
                                         platform::StretchMode::kColorOnColor));
      }
    }
    tiled.MakeCurrent(false);

    // The tiles' sub-frusta reach the same window positions through differently rounded
    // matrices. Mesa's rasteriser gives the same picture pixel for pixel; another one may
    // shade a few pixels one level apart, but no pixel may change by more (a tile moved
    // or cut by a pixel changes whole edges).
    int differing = 0, worst = 0, background = 0;
    for (int32_t y = 0; y < kH; ++y) {
      for (int32_t x = 0; x < kW; ++x) {
        const uint8_t* a = expected.Row(y) + 3 * x;
        const uint8_t* b = full->Row(y) + 3 * x;
        int diff = 0;
        for (int k = 0; k < 3; ++k) diff = std::max(diff, std::abs(a[k] - b[k]));
        if (diff) ++differing;
        worst = std::max(worst, diff);
        if (a[0] == 60 && a[1] == 40 && a[2] == 20) ++background;
      }
    }
    EXPECT_LE(worst, 1) << kind;
    EXPECT_LE(differing, kW * kH / 100) << kind;
    // The scene covers a good part of the picture but not all of it.
    EXPECT_GT(background, kW * kH / 10) << kind;
    EXPECT_LT(background, kW * kH * 9 / 10) << kind;
  }
}

TEST(CrQViewPictureTest, TileZeroZeroIsTheLowerLeftQuarter) {
  CrQView whole(Sized(64, 64));
  ASSERT_TRUE(whole.MakeCurrent(true));
  whole.SetMaxTileSize(40, 40);
  whole.SetRenderTarget(Sized(64, 64), false);
  ASSERT_EQ(whole.GetTilesPerSide(), 2);
  whole.SetBackgroundColor(0, 0, 0);
  // A white square on the model's lower left (seen from the front, +x of the model on the
  // picture's left), small enough to lie inside one quarter.
  whole.SetOrientationPreset(2);
  whole.SetProjection(whole.GetViewportRect(), true, 0, 0, 2);
  CrGlClear();
  glDisable(GL_LIGHTING);
  CrMatrix camera;
  whole.GetCameraMatrix(&camera);
  CrGlMultModelview(camera.m);
  glColor3f(1, 1, 1);
  glBegin(GL_QUADS);
  glVertex3d(2.8, -2.8, 0);
  glVertex3d(0.3, -2.8, 0);
  glVertex3d(0.3, -0.3, 0);
  glVertex3d(2.8, -0.3, 0);
  glEnd();
  platform::Bitmap tile;
  ASSERT_TRUE(whole.GetGlContext()->ReadPicture(tile));
  int lit = 0;
  for (int y = 0; y < tile.Height(); ++y)
    for (int x = 0; x < tile.Width(); ++x) lit += tile.Row(y)[3 * x] > 128;
  EXPECT_GT(lit, 50);
  // In tile (1, 1), the upper right quarter, it does not show.
  whole.SetProjection(whole.GetViewportRect(), true, 1, 1, 2);
  CrGlClear();
  whole.GetCameraMatrix(&camera);
  CrGlMultModelview(camera.m);
  glBegin(GL_QUADS);
  glVertex3d(2.8, -2.8, 0);
  glVertex3d(0.3, -2.8, 0);
  glVertex3d(0.3, -0.3, 0);
  glVertex3d(2.8, -0.3, 0);
  glEnd();
  ASSERT_TRUE(whole.GetGlContext()->ReadPicture(tile));
  lit = 0;
  for (int y = 0; y < tile.Height(); ++y)
    for (int x = 0; x < tile.Width(); ++x) lit += tile.Row(y)[3 * x] > 128;
  EXPECT_EQ(lit, 0);
  whole.MakeCurrent(false);
}

}  // namespace
