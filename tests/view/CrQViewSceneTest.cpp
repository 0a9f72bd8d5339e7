// Drawing a frame of a document: lights as lit faces show them, tiles and supersampled
// tiles against one whole picture, the background picture beneath the scene, the texture
// switch during the document's drawing, and the deferred-face list. Rendered by the real
// off-screen renderer and read back.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/draw/ObjectDrawing.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/image/CrBitmap.h"
#include "engine/image/CrImage.h"
#include "engine/model/CrMElementPool.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMWireObj.h"
#include "engine/view/CrQView.h"
#include "platform/Bitmap.h"
#include "platform/Clock.h"
#include "platform/Service.h"
#include "tests/support/StreamFiles.h"
#include "tests/support/TestNumbers.h"
#include "tests/view/ViewTestSupport.h"

namespace {

// R, G, B of a 24 or 32-bit pixel, y from the top.
int Brightness(const std::array<int, 3>& c) { return (c[0] + c[1] + c[2]) / 3; }

// A clock that stands still unless a test moves it.
class StepClock : public platform::Clock {
 public:
  int64_t Milliseconds() override { return now; }
  int64_t now = 1000;
};

// Square panels in the plane z = 0, seen from the eye at -z, each lit through the normal
// it is given (not its geometric one), in a grey material without highlights. Draws as a
// mesh does: filled, lit and depth-tested.
class Panels : public CrMObject {
 public:
  struct Panel {
    CrVec3 centre;
    CrVec3 normal;
  };
  static constexpr double kHalfSide = 0.7;
  // The material: ambient 0.2 and diffuse 0.8 of white.
  static constexpr double kAmbient = 0.2;
  static constexpr double kDiffuse = 0.8;

  // The drawer the fixture installs for the plain kind.
  static void Draw(CrMObject& object, CrQView*, const CrVec3*) { static_cast<Panels&>(object).DrawPanels(); }
  void DrawPanels() {
    ++draws;
    if (clock) clock->now += delay.count();
    textureSwitch = gEngine.textureSwitch;
    CrGlSetDrawMode(CrDrawMode::kShaded);
    const float ambient[4] = {kAmbient, kAmbient, kAmbient, 1.0f};
    const float diffuse[4] = {kDiffuse, kDiffuse, kDiffuse, 1.0f};
    const float none[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    CrGlSetMaterial(2, ambient, diffuse, none, 0.0f, none);
    glBegin(GL_QUADS);
    for (const Panel& p : panels) {
      glNormal3d(p.normal.x, p.normal.y, p.normal.z);
      // Model x runs to the left on the screen: this order is counter-clockwise there.
      glVertex3d(p.centre.x + kHalfSide, p.centre.y - kHalfSide, 0.0);
      glVertex3d(p.centre.x - kHalfSide, p.centre.y - kHalfSide, 0.0);
      glVertex3d(p.centre.x - kHalfSide, p.centre.y + kHalfSide, 0.0);
      glVertex3d(p.centre.x + kHalfSide, p.centre.y + kHalfSide, 0.0);
    }
    glEnd();
  }

  std::vector<Panel> panels;
  // Makes a frame take this long on the test's clock.
  std::chrono::milliseconds delay{0};
  StepClock* clock = nullptr;
  int draws = 0;
  int32_t textureSwitch = -1;
};

class CrQViewSceneTest : public EngineStateTest {
 protected:
  void SetUp() override {
    EngineStateTest::SetUp();
    doc_ = std::make_unique<CrMDocObj>();
    ASSERT_EQ(gEngine.errorState, 0);
    panels_ = new Panels;
    doc_->AddChild(panels_);
    plainDrawer_ = CrDrawerOf(CrDrawerKey::kPlain);
    CrRegisterDrawer(CrDrawerKey::kPlain, &Panels::Draw);
  }
  void TearDown() override {
    CrRegisterDrawer(CrDrawerKey::kPlain, plainDrawer_);
    doc_.reset();
    gEngine.fastDrawByte = nullptr;
    EngineStateTest::TearDown();
  }

  // A view of the panels without guide lines, turned by yaw and pitch.
  static void Prepare(CrQView& view, double yaw, double pitch) {
    view.SetShowGuides(0);
    view.SetAngles(yaw, pitch, 0.0);
  }

  // One frame as the viewer draws it, left current for reading back.
  void Render(CrQView& view) {
    ASSERT_TRUE(view.MakeCurrent(true));
    view.SetBackgroundColor(30, 60, 90);
    CrGlClear();
    view.RenderTiled(doc_->Scene());
    view.GetGlContext()->Finish();
    ASSERT_EQ(gEngine.errorState, 0);
  }

  std::unique_ptr<CrMDocObj> doc_;
  Panels* panels_ = nullptr;
  CrObjectDrawer plainDrawer_ = nullptr;
};

// The direction that the lights' angles (a, b) stand for with the view unturned: (0, 0, 1)
// turned about x by -b, then about y by -a.
CrVec3 LightAngleDirection(double a, double b) {
  CrMatrix m;
  CrMatIdentity(&m);
  CrMatRotateY(&m, -a, &m);
  CrMatRotateX(&m, -b, &m);
  const CrVec3 ahead = {0.0, 0.0, 1.0};
  CrVec3 d;
  CrTransformDir(&m, &ahead, &d);
  return d;
}

CrVec3 Normalised(CrVec3 v) {
  CrVecNormalize(&v);
  return v;
}

// A unit vector at the given angle from the unit vector `from`.
CrVec3 AtAngleFrom(const CrVec3& from, double angle) {
  const CrVec3 helper = std::fabs(from.x) < 0.9 ? CrVec3{1.0, 0.0, 0.0} : CrVec3{0.0, 1.0, 0.0};
  CrVec3 side;
  CrVecCross(&from, &helper, &side);
  CrVecNormalize(&side);
  return Normalised({from.x * std::cos(angle) + side.x * std::sin(angle),
                     from.y * std::cos(angle) + side.y * std::sin(angle),
                     from.z * std::cos(angle) + side.z * std::sin(angle)});
}

TEST_F(CrQViewSceneTest, FacesTurnedTowardsTheFirstLightAreLitAndThoseTurnedAwayAreNot) {
  // Light 0 comes from where its angles point, seen from the model: the model ambient
  // (50 / 130) and both lights' ambient (0.13) light every face; light 0's diffuse (0.49
  // at intensity 35) adds the cosine between a face's normal and the light.
  double first[2], second[2], intensities[3], colours[6];
  int32_t lightMode = -1;
  {
    CrQView defaults;
    defaults.GetLights(first, second, intensities, colours, &lightMode);
  }
  ASSERT_EQ(lightMode, 0);
  // The lights shine along their angles' direction: a face is lit fully when its normal
  // points the other way.
  CrVec3 towardsLight = Normalised(LightAngleDirection(first[0], second[0]));
  CrVecScale(&towardsLight, -1.0, &towardsLight);
  const double ambientLevel = 50.0 / 130.0 + 2 * 0.13;
  const double diffuseLevel = 0.49;

  struct Case {
    int32_t lightMode;
    double yaw, pitch;
  };
  const Case cases[] = {{0, 0.0, 0.0}, {0, 0.5, -0.3}, {1, 0.5, -0.3}, {1, -0.4, 0.2}};
  for (const Case& c : cases) {
    CrQView view(Sized(96, 96));
    ASSERT_EQ(gEngine.errorState, 0);
    Prepare(view, c.yaw, c.pitch);
    view.ApplyLights(first, second, intensities, colours, c.lightMode);
    // Light mode 0 keeps the lights where they were aimed, in front of the eye, so that
    // they turn with the view; light mode 1 re-aims them every pass so that they stay
    // with the model.
    CrVec3 light = towardsLight;
    if (c.lightMode == 0) {
      CrMatrix inverse;
      view.GetInverseCameraMatrix(&inverse);
      CrTransformDir(&inverse, &towardsLight, &light);
      CrVecNormalize(&light);
    }
    const double angles[4] = {0.0, kPi / 3, kPi / 2 + 0.3, kPi};
    panels_->panels.clear();
    const CrVec3 centres[4] = {{0.9, 0.9, 0}, {-0.9, 0.9, 0}, {0.9, -0.9, 0}, {-0.9, -0.9, 0}};
    for (int i = 0; i < 4; ++i) panels_->panels.push_back({centres[i], AtAngleFrom(light, angles[i])});

    Render(view);
    const platform::Bitmap& picture = view.GetGlContext()->Surface();
    int seen[4];
    for (int i = 0; i < 4; ++i) {
      CrVec3 at;
      view.ProjectToWindowF(centres[i], &at);
      const std::array<int, 3> rgb = RgbAt(picture, static_cast<int>(at.x), static_cast<int>(at.y));
      const double lambert = std::max(0.0, std::cos(angles[i]));
      const double level = Panels::kAmbient * ambientLevel + Panels::kDiffuse * diffuseLevel * lambert;
      const int expected = static_cast<int>(std::lround(255.0 * level));
      seen[i] = Brightness(rgb);
      EXPECT_NEAR(rgb[0], expected, 3) << "mode " << c.lightMode << " yaw " << c.yaw << " panel " << i;
      EXPECT_NEAR(rgb[1], rgb[0], 1);
      EXPECT_NEAR(rgb[2], rgb[0], 1);
    }
    EXPECT_GT(seen[0], seen[3] + 80) << "mode " << c.lightMode << " yaw " << c.yaw;
    view.MakeCurrent(false);
  }
}

TEST_F(CrQViewSceneTest, TheDocumentDrawsWithTheTextureModeAndTheSceneIsSizedByItsBox) {
  struct Case {
    int32_t textureMode;
    int32_t projectionKind;
    double sceneSize;  // the guide box's extents (100 each way), plus the eye distance in perspective
  };
  const Case cases[] = {{0, kCrProjectionViewAngle, 307.0}, {2, kCrProjectionOrtho, 300.0}};
  for (const Case& c : cases) {
    CrQView view(Sized(32, 32));
    view.SetOrientationPreset(c.projectionKind == kCrProjectionOrtho ? 2 : 0);
    view.SetTextureMode(c.textureMode);
    panels_->draws = 0;
    Render(view);
    EXPECT_EQ(panels_->draws, 1);
    EXPECT_EQ(panels_->textureSwitch, c.textureMode);
    EXPECT_EQ(gEngine.textureSwitch, 1);
    EXPECT_DOUBLE_EQ(view.GetSceneSize(), c.sceneSize);
    view.MakeCurrent(false);
  }
}

TEST_F(CrQViewSceneTest, ExtentsTooLargeToAddUpLeaveTheSceneSizeAsItWas) {
  // Finite coordinates whose extents overflow give no size; the view keeps the last one,
  // and its record, which refuses sizes that are no number, reads back.
  struct Case {
    double far;
    bool sized;  // the scene takes its size from the box
  };
  const Case cases[] = {{1e150, true}, {1e300, true}, {1e308, false}};
  for (const Case& c : cases) {
    auto* mesh = new CrMMeshObj;
    doc_->AddChild(mesh);
    CrMShader* shader = mesh->NewShader();
    mesh->NewFaceFromVertices(mesh->NewVertexAt({-c.far, -c.far, 0}), mesh->NewVertexAt({c.far, -c.far, 0}),
                              mesh->NewVertexAt({0, c.far, 0}), shader);
    ASSERT_EQ(gEngine.errorState, 0);
    CrQView view(Sized(16, 16));
    view.SetOrientationPreset(2);  // orthographic: the size is the box's extents alone
    Render(view);
    view.MakeCurrent(false);
    EXPECT_TRUE(std::isfinite(view.GetSceneSize())) << c.far;
    if (c.sized) {
      EXPECT_DOUBLE_EQ(view.GetSceneSize(), 4 * c.far + 100) << c.far;
    } else {
      EXPECT_DOUBLE_EQ(view.GetSceneSize(), 100.0) << c.far;
    }
    StreamFiles files;
    {
      auto out = files.Create("view");
      view.WriteSettings(*out);
      out->FlushAndClose();
    }
    CrQView back(Sized(16, 16));
    auto in = files.Open("view");
    back.ReadSettings(*in);
    EXPECT_EQ(gEngine.errorState, 0) << c.far;
    EXPECT_EQ(back.GetSceneSize(), view.GetSceneSize()) << c.far;
    CrClearError();
    doc_->RemoveChild(mesh);
    delete mesh;
  }
}

// The panels of the lit test, turned so that every tile sees a different part.
void FillPanels(Panels* panels) {
  panels->panels = {{{0.9, 0.9, 0}, Normalised({0.3, 0.6, -1})},
                    {{-0.9, 0.9, 0}, Normalised({-0.5, 0.2, -1})},
                    {{0.9, -0.9, 0}, Normalised({0.1, -0.4, -1})},
                    {{-1.6, -1.2, 0}, Normalised({-0.2, -0.1, -1})}};
}

// The share of pixels whose colours differ by more than a rounding step, over the
// picture of width x height at the top left of both.
double ShareDiffering(const platform::Bitmap& a, const platform::Bitmap& b, int width, int height) {
  int differing = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::array<int, 3> p = RgbAt(a, x, y), q = RgbAt(b, x, y);
      for (int k = 0; k < 3; ++k)
        if (std::abs(p[k] - q[k]) > 3) {
          ++differing;
          break;
        }
    }
  return static_cast<double>(differing) / (width * height);
}

TEST_F(CrQViewSceneTest, TilesMakeTheSamePictureAsOneWholePass) {
  FillPanels(panels_);
  // Sides that the tiles do not divide: the top row of tiles overhangs the picture.
  const platform::Rect rect = Sized(61, 47);
  CrQView whole(rect);
  Prepare(whole, 0.4, -0.25);
  Render(whole);
  platform::Bitmap reference;
  ASSERT_TRUE(whole.GetGlContext()->ReadPicture(reference));
  whole.MakeCurrent(false);

  CrQView tiled(rect);
  Prepare(tiled, 0.4, -0.25);
  tiled.SetMaxTileSize(25, 25);
  tiled.SetRenderTarget(rect, false);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(tiled.GetTilesPerSide(), 3);
  ASSERT_EQ(tiled.GetTileRect().Width(), 21);
  ASSERT_EQ(tiled.GetTileRect().Height(), 16);
  Render(tiled);
  tiled.MakeCurrent(false);
  const platform::Bitmap* result = tiled.GetTileBitmap();
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->Width(), 61);
  ASSERT_EQ(result->Height(), 47);
  // The background shows in all corners, the panels where the whole pass put them.
  EXPECT_LT(ShareDiffering(reference, *result, 61, 47), 0.005);
  for (const auto& [x, y] : {std::pair{0, 0}, {60, 0}, {0, 46}, {60, 46}})
    EXPECT_EQ(RgbAt(*result, x, y), (std::array<int, 3>{30, 60, 90})) << x << "," << y;
}

TEST_F(CrQViewSceneTest, ASupersampledTiledPictureIsTheEnlargedPictureShrunk) {
  FillPanels(panels_);
  const platform::Rect rect = Sized(61, 47);
  const int32_t factor = 2;

  // The same scene drawn at twice the size in one pass, shrunk by averaging.
  CrQView large(Sized(61 * factor, 47 * factor));
  Prepare(large, -0.3, 0.2);
  Render(large);
  platform::Bitmap enlarged;
  ASSERT_TRUE(large.GetGlContext()->ReadPicture(enlarged));
  large.MakeCurrent(false);
  platform::Bitmap expected;
  ASSERT_TRUE(expected.Create(61, 47, 24));
  CrDownsampleBitmap(enlarged, expected);

  CrQView view(rect);
  Prepare(view, -0.3, 0.2);
  view.SetSupersampling(factor);
  view.SetMaxTileSize(50, 50);
  view.SetRenderTarget(rect, false);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(view.GetTilesPerSide(), 3);
  Render(view);
  view.MakeCurrent(false);
  const platform::Bitmap* result = view.GetTileBitmap();
  ASSERT_NE(result, nullptr);
  EXPECT_LT(ShareDiffering(expected, *result, 61, 47), 0.005);
  // Not a blank picture: the panels are there.
  int lit = 0;
  for (int y = 0; y < 47; ++y)
    for (int x = 0; x < 61; ++x) lit += RgbAt(*result, x, y) != std::array<int, 3>{30, 60, 90};
  EXPECT_GT(lit, 61 * 47 / 10);
}

TEST_F(CrQViewSceneTest, AFrameDrawnAgainWithoutChangesLooksTheSame) {
  FillPanels(panels_);
  CrQView view(Sized(48, 48));
  Prepare(view, 0.3, -0.2);
  Render(view);
  platform::Bitmap first;
  ASSERT_TRUE(view.GetGlContext()->ReadPicture(first));
  // Nothing turned the view in between: the scene stays prepared.
  CrGlClear();
  view.RenderTiled(doc_->Scene());
  platform::Bitmap second;
  ASSERT_TRUE(view.GetGlContext()->ReadPicture(second));
  view.MakeCurrent(false);
  EXPECT_EQ(ShareDiffering(first, second, 48, 48), 0.0);
  EXPECT_EQ(panels_->draws, 2);
}

// A picture of width x height whose pixel (x, y) (y from the top) has red 10 x + 5,
// green 20 y + 15 and blue 200.
std::unique_ptr<CrImage> GradientPicture(int32_t width, int32_t height) {
  auto picture = std::make_unique<CrImage>();
  EXPECT_TRUE(picture->Allocate(width, height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = picture->PixelAt(x, y);
      p[0] = static_cast<uint8_t>(10 * x + 5);
      p[1] = static_cast<uint8_t>(20 * y + 15);
      p[2] = 200;
      p[3] = 255;
    }
  return picture;
}

// The picture lies upright at (left, top) of the bitmap, and the background all round.
void ExpectPictureAt(const platform::Bitmap& bitmap, int left, int top, int width, int height, const char* what) {
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) {
      const bool inside = x >= left && x < left + width && y >= top && y < top + height;
      const std::array<int, 3> want =
          inside ? std::array<int, 3>{10 * (x - left) + 5, 20 * (y - top) + 15, 200} : std::array<int, 3>{30, 60, 90};
      const std::array<int, 3> got = RgbAt(bitmap, x, y);
      for (int k = 0; k < 3; ++k) ASSERT_NEAR(got[k], want[k], 1) << what << " at " << x << "," << y;
    }
}

TEST_F(CrQViewSceneTest, TheBackgroundPictureIsCentredUprightInWholeAndInSupersampledTiledPictures) {
  panels_->panels.clear();
  const platform::Rect rect = Sized(40, 20);

  CrQView whole(rect);
  whole.SetShowGuides(0);
  whole.SetBackgroundPicture(GradientPicture(16, 8).release());
  ASSERT_TRUE(whole.MakeCurrent(true));
  whole.SetBackgroundColor(30, 60, 90);
  CrGlClear();
  whole.DrawBackgroundPicture(rect, doc_->Scene());
  whole.RenderTiled(doc_->Scene());
  platform::Bitmap picture;
  ASSERT_TRUE(whole.GetGlContext()->ReadPicture(picture));
  whole.MakeCurrent(false);
  ExpectPictureAt(picture, 12, 6, 16, 8, "whole");

  // Twice the size in 3 x 3 tiles of 27 x 14: the enlarged picture crosses tile edges
  // both ways.
  CrQView tiled(rect);
  tiled.SetShowGuides(0);
  tiled.SetBackgroundPicture(GradientPicture(16, 8).release());
  tiled.SetSupersampling(2);
  tiled.SetMaxTileSize(30, 30);
  tiled.SetRenderTarget(rect, false);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(tiled.GetTilesPerSide(), 3);
  Render(tiled);
  tiled.MakeCurrent(false);
  ASSERT_NE(tiled.GetTileBitmap(), nullptr);
  platform::Bitmap shrunk;
  ASSERT_TRUE(shrunk.Create(40, 20, 24));
  CrStretchDCToBitmap(*tiled.GetTileBitmap(), shrunk, rect, rect);
  ExpectPictureAt(shrunk, 12, 6, 16, 8, "tiled");
}

TEST_F(CrQViewSceneTest, AFittedPictureFillsTheGuideBoxOfAnAxisView) {
  panels_->panels.clear();
  // A front view onto a guide box 0.6 wide and high, at one unit per half picture side.
  CrMWireObj* wire = doc_->GetWireObj();
  ASSERT_NE(wire, nullptr);
  wire->Build(CrGuideLayout::kFloorAndBox, 0.6, 10, 5, {0.4, 0.7, 0.4}, {0.7, 0.2, 0.7});
  wire->MarkShapeChanged();
  CrQView view(Sized(90, 90));
  view.SetShowGuides(0);
  view.SetOrientationPreset(2);
  view.SetEyeDistance(1.0);
  view.SetLookAtCentre({0.0, 0.3, 0.0});
  view.SetPictureFit(1);
  view.SetBackgroundPicture(GradientPicture(4, 2).release());
  ASSERT_TRUE(view.MakeCurrent(true));
  view.SetBackgroundColor(30, 60, 90);
  CrGlClear();
  view.DrawBackgroundPicture(Sized(90, 90), doc_->Scene());
  view.RenderTiled(doc_->Scene());
  platform::Bitmap picture;
  ASSERT_TRUE(view.GetGlContext()->ReadPicture(picture));
  view.MakeCurrent(false);

  // The box spans 0.6 / 0.9 of the picture's 90 pixels: (15, 15) to (75, 75).
  const platform::Rect box = view.GetPictureRect();
  EXPECT_NEAR(box.left, 15, 1);
  EXPECT_NEAR(box.top, 15, 1);
  EXPECT_NEAR(box.right, 75, 1);
  EXPECT_NEAR(box.bottom, 75, 1);
  // The 4 x 2 picture, fitted with its aspect: 60 x 30, centred in the box.
  for (int py = 0; py < 2; ++py)
    for (int px = 0; px < 4; ++px) {
      const std::array<int, 3> got = RgbAt(picture, 15 + 15 * px + 7, 30 + 15 * py + 7);
      EXPECT_NEAR(got[0], 10 * px + 5, 1) << px << "," << py;
      EXPECT_NEAR(got[1], 20 * py + 15, 1) << px << "," << py;
    }
  EXPECT_EQ(RgbAt(picture, 45, 22), (std::array<int, 3>{30, 60, 90}));
  EXPECT_EQ(RgbAt(picture, 45, 67), (std::array<int, 3>{30, 60, 90}));
}

TEST_F(CrQViewSceneTest, DeferredFacesKeepTheirOrderAndAFailedAppendAddsNothing) {
  CrQView view(Sized(8, 8));
  for (int i = 0; i < 10; ++i) view.AddSortedFace(nullptr, nullptr, nullptr, i * 1.5);
  CrQDeferredFaceList* list = view.GetSortedFaces();
  ASSERT_EQ(list->Count(), 10);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ((*list)[i].depth, i * 1.5);
    EXPECT_EQ((*list)[i].flip, 0);
  }

  struct Case {
    int32_t stateBefore, kindBefore;
    int32_t kindAfter;
  };
  // A failure already recorded keeps its kind.
  const Case cases[] = {{0, 0, kCrErrNoMemory}, {kCrStateFailed, kCrErrDamaged, kCrErrDamaged}};
  for (const Case& c : cases) {
    gEngine.errorState = c.stateBefore;
    gEngine.errorKind = c.kindBefore;
    {
      CrScopedAllocFailure fail([](std::size_t) { return true; });
      view.AddSortedFace(nullptr, nullptr, nullptr, 99.0);
    }
    EXPECT_EQ(gEngine.errorState, kCrStateFailed);
    EXPECT_EQ(gEngine.errorKind, c.kindAfter);
    EXPECT_EQ(list->Count(), 10);
    CrClearError();
  }

  view.ClearSortedFaces();
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(list->Capacity(), CrQDeferredFaceList::kInitialCapacity);
}

}  // namespace

namespace {

TEST_F(CrQViewSceneTest, EachPassAsksTheDocumentForTheCachesItsDisplayNeeds) {
  struct Case {
    int32_t displayMode;
    uint8_t smoothSurfaces;
    uint8_t a, b, c;  // the document's done flags after one frame
  };
  // A: plain meshes' display data, for smooth-shaded modes; B: smooth meshes' display
  // data, when their surfaces are drawn in such a mode; C: the surfaces, whenever drawn.
  const Case cases[] = {
      {2, 1, 1, 1, 1}, {3, 0, 1, 0, 0}, {6, 1, 1, 1, 1}, {0, 1, 0, 0, 1}, {5, 0, 0, 0, 0}, {1, 1, 0, 0, 1},
  };
  for (const Case& c : cases) {
    CrQView view(Sized(16, 16));
    ASSERT_EQ(gEngine.errorState, 0);
    view.SetDisplayMode(static_cast<CrDisplayMode>(c.displayMode));
    view.SetDrawSmoothSurfaces(c.smoothSurfaces);
    doc_->SetDisplayCacheFlags(0, 0, 0);
    Render(view);
    uint8_t a = 9, b = 9, cc = 9;
    doc_->GetDisplayCacheFlags(&a, &b, &cc);
    EXPECT_EQ(a, c.a) << "mode " << c.displayMode << " smooth " << int{c.smoothSurfaces};
    EXPECT_EQ(b, c.b) << "mode " << c.displayMode << " smooth " << int{c.smoothSurfaces};
    EXPECT_EQ(cc, c.c) << "mode " << c.displayMode << " smooth " << int{c.smoothSurfaces};
    view.MakeCurrent(false);
  }
}

TEST_F(CrQViewSceneTest, FastDrawingNeedsTheByteTheSwitchAndASlowLastFrame) {
  // Frames are timed on a clock that moves only while the panels draw: 30 ms a drawing.
  StepClock clock;
  platform::ScopedService<platform::Clock> scopedClock(&clock);
  panels_->clock = &clock;
  panels_->delay = std::chrono::milliseconds(30);
  CrQView view(Sized(16, 16));
  ASSERT_EQ(gEngine.errorState, 0);
  const int drawsBefore = panels_->draws;
  Render(view);
  const int32_t slow = view.GetRenderTime();
  ASSERT_GE(panels_->draws - drawsBefore, 1);
  ASSERT_EQ(slow, 30 * (panels_->draws - drawsBefore));

  uint8_t fastByte = 0;
  struct Case {
    bool byteGiven;
    uint8_t byte;
    int32_t fastSwitch, limit;
    bool fast;
  };
  const Case cases[] = {
      {true, 1, 1, slow / 10 - 1, true},  // slower than 10 x the limit
      {true, 1, 1, slow / 10, false},     // exactly 10 x the limit is not slower
      {true, 1, 1, 1000, false},          // not slow
      {true, 1, 0, 2, false},             // switch off
      {true, 0, 1, 2, false},             // byte clear
      {false, 0, 1, 2, false},            // no byte at all
  };
  for (const Case& c : cases) {
    fastByte = c.byte;
    gEngine.fastDrawByte = c.byteGiven ? &fastByte : nullptr;
    settings_->fastDrawSwitch = c.fastSwitch;
    settings_->fastDrawLimit = c.limit;
    EXPECT_EQ(view.UseFastDraw(), c.fast) << c.byteGiven << int{c.byte} << " " << c.fastSwitch << " " << c.limit;
  }
  fastByte = 1;
  gEngine.fastDrawByte = &fastByte;
  settings_->fastDrawSwitch = 1;
  settings_->fastDrawLimit = 2;
  gEngine.settings = nullptr;
  EXPECT_FALSE(view.UseFastDraw());  // no settings object: never
  gEngine.settings = settings_.get();

  // A quick frame drawn while the byte is set keeps the slow frame's time, so that fast
  // drawing does not switch itself off; once the byte is clear, frames are measured again.
  panels_->delay = std::chrono::milliseconds(0);
  fastByte = 1;
  gEngine.fastDrawByte = &fastByte;
  Render(view);
  EXPECT_EQ(view.GetRenderTime(), slow);
  fastByte = 0;
  panels_->delay = std::chrono::milliseconds(2 * slow + 10);
  const int drawsBeforeLast = panels_->draws;
  Render(view);
  EXPECT_EQ(view.GetRenderTime(), (2 * slow + 10) * (panels_->draws - drawsBeforeLast));
  gEngine.fastDrawByte = nullptr;
  view.MakeCurrent(false);
}

}  // namespace
