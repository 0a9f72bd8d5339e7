// The view's window projection: rays of window pixels and model points projected back to
// the same pixels for every projection kind, whole, tiled and supersampled; the size of a
// pixel in the model and the pick scale a frame measures; panning by window points,
// fitting to a box, packed pixels and the segment parameter. Rendered in the real
// off-screen context.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>

#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/view/CrQView.h"
#include "tests/support/TestNumbers.h"
#include "tests/view/ViewTestSupport.h"

namespace {

constexpr int32_t kKinds[] = {kCrProjectionWide, kCrProjectionViewAngle, kCrProjectionNarrow, kCrProjectionOrtho};

CrVec3 Along(const CrVec3& a, const CrVec3& b, double t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

// How the output is made: one picture, tiles, or supersampled tiles.
struct Output {
  const char* name;
  int32_t factor;   // supersampling factor, 0 for none
  int32_t maxTile;  // the largest tile side
};
constexpr Output kOutputs[] = {{"whole", 0, 2000}, {"tiled", 0, 25}, {"supersampled", 2, 50}};

class CrQViewWindowTest : public EngineStateTest {
 protected:
  void SetUp() override {
    EngineStateTest::SetUp();
    doc_ = std::make_unique<CrMDocObj>();
    ASSERT_EQ(gEngine.errorState, 0);
  }
  void TearDown() override {
    doc_.reset();
    EngineStateTest::TearDown();
  }

  // A view of the projection kind, turned and moved off the origin, made for the output.
  std::unique_ptr<CrQView> MakeView(int32_t kind, const Output& output, const platform::Rect& rect) {
    auto view = std::make_unique<CrQView>(rect);
    view->SetShowGuides(0);
    view->SetProjectionKind(kind);
    view->SetAngles(0.4, -0.3, 0.1);
    view->SetLookAtCentre({0.2, -0.1, 0.3});
    view->SetSupersampling(output.factor);
    view->SetMaxTileSize(output.maxTile, output.maxTile);
    view->SetRenderTarget(rect, false);
    return view;
  }

  // One frame as the viewer draws it; the view's context stays current.
  void Render(CrQView& view) {
    ASSERT_TRUE(view.MakeCurrent(true));
    view.SetBackgroundColor(0, 0, 0);
    CrGlClear();
    view.RenderTiled(doc_->Scene());
    ASSERT_EQ(gEngine.errorState, 0);
  }

  std::unique_ptr<CrMDocObj> doc_;
};

TEST_F(CrQViewWindowTest, PointsOnThePixelRaysProjectBackIntoTheirPixelsForEveryKindAndOutput) {
  const platform::Rect rect = Sized(61, 47);
  for (const int32_t kind : kKinds) {
    for (const Output& output : kOutputs) {
      const std::string label = std::to_string(kind) + " " + output.name;
      std::unique_ptr<CrQView> view = MakeView(kind, output, rect);
      ASSERT_EQ(gEngine.errorState, 0) << label;
      Render(*view);
      // Window coordinates span the whole output: the enlarged one when supersampling.
      const int32_t scale = output.factor > 0 ? output.factor : 1;
      const int32_t width = 61 * scale, height = 47 * scale;
      EXPECT_EQ(view->GetViewportRect().Width(), width) << label;
      int checked = 0;
      for (int32_t y = 0; y < height; y += 7) {
        for (int32_t x = 0; x < width; x += 5) {
          for (const auto& [px, py] : {std::pair{x, y}, {width - 1, y}, {x, height - 1}}) {
            CrVec3 nearPoint, farPoint;
            view->WindowPointToRay(CrPackWindowPixel(px, py), &nearPoint, &farPoint);
            ASSERT_EQ(gEngine.errorState, 0) << label;
            for (const double t : {0.0, 0.001, 0.3, 1.0}) {
              int16_t pixel[2] = {-1, -1};
              view->ProjectToWindow(Along(nearPoint, farPoint, t), pixel);
              ASSERT_EQ(pixel[0], px) << label << " at (" << px << ", " << py << ") t " << t;
              ASSERT_EQ(pixel[1], py) << label << " at (" << px << ", " << py << ") t " << t;
              ++checked;
            }
          }
        }
      }
      EXPECT_GT(checked, 100) << label;
      view->MakeCurrent(false);
    }
  }
}

TEST_F(CrQViewWindowTest, RaysOfAnOrthographicViewAreParallelAndThoseOfAPerspectiveViewMeetAtTheEye) {
  const platform::Rect rect = Sized(40, 30);
  for (const int32_t kind : kKinds) {
    std::unique_ptr<CrQView> view = MakeView(kind, kOutputs[0], rect);
    Render(*view);
    CrVec3 a0, a1, b0, b1;
    view->WindowPointToRay(CrPackWindowPixel(3, 4), &a0, &a1);
    view->WindowPointToRay(CrPackWindowPixel(35, 26), &b0, &b1);
    CrVec3 da, db;
    CrVecSub(&a1, &a0, &da);
    CrVecSub(&b1, &b0, &db);
    CrVecNormalize(&da);
    CrVecNormalize(&db);
    // The view direction: from the eye to the look-at centre.
    CrVec3 eye, centre, axis;
    view->GetEyeAndCentre(&eye, &centre);
    CrVecSub(&centre, &eye, &axis);
    CrVecNormalize(&axis);
    if (kind == kCrProjectionOrtho) {
      EXPECT_NEAR(CrVecDot(&da, &db), 1.0, 1e-9);
      EXPECT_NEAR(CrVecDot(&da, &axis), 1.0, 1e-9);
    } else {
      EXPECT_LT(CrVecDot(&da, &db), 0.9999) << kind;
      // Both rays, carried back beyond their near points, pass through the eye.
      for (const auto& [p, d] : {std::pair{a0, da}, {b0, db}}) {
        CrVec3 toEye;
        CrVecSub(&eye, &p, &toEye);
        const double along = CrVecDot(&toEye, &d);
        const CrVec3 nearest = {p.x + d.x * along, p.y + d.y * along, p.z + d.z * along};
        EXPECT_LT(CrPointDistance(&nearest, &eye), 1e-6 * view->GetEyeDistance()) << kind;
      }
    }
    view->MakeCurrent(false);
  }
}

TEST_F(CrQViewWindowTest, TheTopLeftCornerIsPixelZeroAndWindowYGrowsDownward) {
  CrQView view(Sized(50, 40));
  view.SetShowGuides(0);
  view.SetOrientationPreset(2);  // the front, orthographic: model y is up on the screen
  Render(view);
  CrVec3 nearPoint, farPoint, window;
  view.WindowPointToRayF(0.0, 0.0, &nearPoint, &farPoint);
  view.ProjectToWindowF(Along(nearPoint, farPoint, 0.5), &window);
  EXPECT_NEAR(window.x, 0.0, 1e-4);
  EXPECT_NEAR(window.y, 0.0, 1e-4);
  CrVec3 low, high;
  view.ProjectToWindowF({0.0, -0.1, 0.0}, &low);
  view.ProjectToWindowF({0.0, 0.1, 0.0}, &high);
  EXPECT_GT(low.y, high.y);
  // The centre of the picture is the look-at centre.
  view.ProjectToWindowF({0.0, 0.0, 0.0}, &window);
  EXPECT_NEAR(window.x, 25.0, 1e-4);
  EXPECT_NEAR(window.y, 20.0, 1e-4);
  view.MakeCurrent(false);
}

TEST_F(CrQViewWindowTest, AfterACameraChangeThePickTransformIsTheOneTheNextFrameTakes) {
  for (const int32_t kind : kKinds) {
    std::unique_ptr<CrQView> view = MakeView(kind, kOutputs[1], Sized(61, 47));
    Render(*view);
    view->SetAngles(-0.7, 0.5, 0.0);
    view->SetLookAtCentre({1.0, 0.5, -0.5});
    CrGlViewport(0, 0, 13, 11);
    double modelviewBefore[16], projectionBefore[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, modelviewBefore);
    glGetDoublev(GL_PROJECTION_MATRIX, projectionBefore);
    CrMatrix rebuilt;
    view->GetPickTransform(&rebuilt);
    ASSERT_EQ(gEngine.errorState, 0);
    // Rebuilding left the GL matrices and viewport as they were.
    double modelviewAfter[16], projectionAfter[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, modelviewAfter);
    glGetDoublev(GL_PROJECTION_MATRIX, projectionAfter);
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(modelviewBefore[i], modelviewAfter[i]);
      EXPECT_EQ(projectionBefore[i], projectionAfter[i]);
    }
    int32_t viewport[4];
    CrGlGetViewport(viewport);
    EXPECT_EQ(viewport[2], 13);
    EXPECT_EQ(viewport[3], 11);
    Render(*view);
    CrMatrix drawn;
    view->GetPickTransform(&drawn);
    for (int i = 0; i < 16; ++i)
      EXPECT_NEAR(rebuilt.m[i], drawn.m[i], 1e-9 * (1.0 + std::fabs(drawn.m[i]))) << kind << " element " << i;
    EXPECT_EQ(rebuilt.flag, kind == kCrProjectionOrtho ? 1 : 0);
    view->MakeCurrent(false);
  }
}

TEST_F(CrQViewWindowTest, WithoutItsContextTheViewBuildsNoRayAndRecordsTheFailure) {
  CrQView view(Sized(30, 30));
  ASSERT_TRUE(view.MakeCurrent(true));
  view.MakeCurrent(false);
  view.SetAngles(0.1, 0.0, 0.0);
  CrVec3 nearPoint, farPoint;
  view.WindowPointToRay(CrPackWindowPixel(3, 3), &nearPoint, &farPoint);
  EXPECT_EQ(gEngine.errorState, kCrStateFailed);
  EXPECT_EQ(gEngine.errorKind, kCrErrInternal);
  CrClearError();
  EXPECT_EQ(view.PixelSizeAt(CrPackWindowPixel(3, 3), {0, 0, 0}), 0.0);
  CrClearError();
}

TEST_F(CrQViewWindowTest, APixelIsTheOrthographicBoxOverThePictureAndGrowsWithDepthInPerspective) {
  CrQView ortho(Sized(61, 47));
  ortho.SetShowGuides(0);
  ortho.SetOrientationPreset(2);
  Render(ortho);
  // Half the shorter side shows 0.45 x the eye distance (7).
  // OpenGL keeps its matrices in single precision.
  const double expected = 2.0 * 0.45 * 7.0 / 47.0;
  const double tolerance = 1e-6 * expected;
  EXPECT_NEAR(ortho.PixelSizeAt(CrPackWindowPixel(30, 23), {0, 0, 0}), expected, tolerance);
  EXPECT_NEAR(ortho.PixelSizeAt(CrPackWindowPixel(30, 23), {0, 0, 5}), expected, tolerance);
  // The frame measured the pick scale at the origin.
  EXPECT_NEAR(ortho.GetPickScale(), expected, tolerance);
  EXPECT_NEAR(ortho.GetMarkScale(), expected, tolerance);
  ortho.MakeCurrent(false);

  CrQView perspective(Sized(61, 47));
  perspective.SetShowGuides(0);
  perspective.SetOrientationPreset(0);
  perspective.SetAngles(0.0, 0.0, 0.0);
  Render(perspective);
  // The eye stands at z = -7 looking along +z: a point twice as far has pixels twice as
  // large.
  const double atCentre = perspective.PixelSizeAt(CrPackWindowPixel(30, 23), {0, 0, 0});
  const double twiceAsFar = perspective.PixelSizeAt(CrPackWindowPixel(30, 23), {0, 0, 7});
  EXPECT_GT(atCentre, 0.0);
  EXPECT_NEAR(twiceAsFar / atCentre, 2.0, 1e-6);
  EXPECT_NEAR(perspective.GetPickScale(), atCentre, 1e-3 * atCentre);
  perspective.MakeCurrent(false);
}

TEST_F(CrQViewWindowTest, ASupersampledFrameMeasuresPixelsOfTheEnlargedPicture) {
  double scales[2] = {0.0, 0.0};
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<CrQView> view = MakeView(kCrProjectionOrtho, kOutputs[i == 0 ? 0 : 2], Sized(61, 47));
    Render(*view);
    scales[i] = view->GetPickScale();
    view->MakeCurrent(false);
  }
  EXPECT_GT(scales[0], 0.0);
  EXPECT_NEAR(scales[1], scales[0] / 2.0, 1e-6 * scales[0]);
}

// The point of the ray through a window point at the depth of the view's look-at centre.
CrVec3 AtCentreDepth(CrQView& view, double x, double y) {
  CrVec3 nearPoint, farPoint, eye, centre, axis, d, ac;
  view.WindowPointToRayF(x, y, &nearPoint, &farPoint);
  view.GetEyeAndCentre(&eye, &centre);
  CrVecSub(&centre, &eye, &axis);
  CrVecNormalize(&axis);
  CrVecSub(&farPoint, &nearPoint, &d);
  CrVecSub(&centre, &nearPoint, &ac);
  return Along(nearPoint, farPoint, CrVecDot(&ac, &axis) / CrVecDot(&d, &axis));
}

TEST_F(CrQViewWindowTest, PanningBringsThePointUnderTheSecondPixelToTheFirst) {
  for (const int32_t kind : kKinds) {
    for (const bool mirrored : {false, true}) {
      std::unique_ptr<CrQView> view = MakeView(kind, kOutputs[0], Sized(61, 47));
      view->SetMirrored(mirrored);
      Render(*view);
      const double from[2] = {20.3, 15.8};
      const double to[2] = {41.6, 30.2};
      // Pixel centres of the two truncated points.
      const CrVec3 under = AtCentreDepth(*view, 41.5, 30.5);
      CrVec3 before;
      view->GetLookAtCentre(&before);
      view->PanByWindowPoints(from, to);
      ASSERT_EQ(gEngine.errorState, 0);
      EXPECT_TRUE(view->IsHistoryChanged());
      Render(*view);
      CrVec3 window;
      view->ProjectToWindowF(under, &window);
      EXPECT_NEAR(window.x, 20.5, 1e-4) << kind << " mirrored " << mirrored;
      EXPECT_NEAR(window.y, 15.5, 1e-4) << kind << " mirrored " << mirrored;
      if (kind == kCrProjectionOrtho) {
        // Exactly the model distance between the two pixels.
        CrVec3 after, moved;
        view->GetLookAtCentre(&after);
        CrVecSub(&after, &before, &moved);
        const double pixel = view->PixelSizeAt(CrPackWindowPixel(20, 15), before);
        EXPECT_NEAR(CrVecLength(&moved), pixel * std::hypot(21.0, 15.0), 1e-6 * CrVecLength(&moved));
      }
      view->MakeCurrent(false);
    }
  }
}

TEST_F(CrQViewWindowTest, DraggingWithinOnePixelPansNothing) {
  std::unique_ptr<CrQView> view = MakeView(kCrProjectionViewAngle, kOutputs[0], Sized(40, 40));
  Render(*view);
  view->PushHistory();
  ASSERT_FALSE(view->IsHistoryChanged());
  CrVec3 before, after;
  view->GetLookAtCentre(&before);
  const double from[2] = {10.1, 12.2};
  const double to[2] = {10.6, 12.9};
  view->PanByWindowPoints(from, to);
  view->GetLookAtCentre(&after);
  EXPECT_EQ(before.x, after.x);
  EXPECT_EQ(before.y, after.y);
  EXPECT_EQ(before.z, after.z);
  EXPECT_FALSE(view->IsHistoryChanged());
  view->MakeCurrent(false);
}

TEST_F(CrQViewWindowTest, AFittedBoxShowsWholeAroundThePictureCentre) {
  CrBox box;
  box.empty = 0;
  box.min = {3.0, -1.0, 10.0};
  box.max = {5.0, 4.0, 11.0};
  for (const int32_t kind : kKinds) {
    for (const auto& rect : {Sized(61, 47), Sized(30, 70)}) {
      std::unique_ptr<CrQView> view = MakeView(kind, kOutputs[0], rect);
      view->FitToBox(box);
      EXPECT_TRUE(view->IsHistoryChanged());
      Render(*view);
      CrVec3 window;
      view->ProjectToWindowF({4.0, 1.5, 10.5}, &window);
      EXPECT_NEAR(window.x, rect.Width() / 2.0, 1e-4) << kind;
      EXPECT_NEAR(window.y, rect.Height() / 2.0, 1e-4) << kind;
      CrVec3 corners[8];
      CrBoxCorners(&box, corners);
      double nearestEdge = 1e9;
      for (const CrVec3& c : corners) {
        view->ProjectToWindowF(c, &window);
        ASSERT_GT(window.z, 0.0) << kind;
        EXPECT_GE(window.x, 0.0) << kind;
        EXPECT_LE(window.x, rect.Width()) << kind;
        EXPECT_GE(window.y, 0.0) << kind;
        EXPECT_LE(window.y, rect.Height()) << kind;
        nearestEdge = std::min({nearestEdge, window.x, rect.Width() - window.x, window.y, rect.Height() - window.y});
      }
      // Not lost in the middle either: some corner comes within a third of the picture of
      // an edge.
      EXPECT_LT(nearestEdge, std::min(rect.Width(), rect.Height()) / 3.0) << kind;
      view->MakeCurrent(false);
    }
  }
}

TEST_F(CrQViewWindowTest, FittingAnEmptyBoxTakesTheDefaultOrientation) {
  CrQView view(Sized(40, 40));
  view.SetProjectionKind(kCrProjectionOrtho);
  view.SetAngles(1.0, 1.0, 1.0);
  view.SetLookAtCentre({5.0, 5.0, 5.0});
  CrBox empty;
  empty.empty = 1;
  view.FitToBox(empty);
  double yaw, pitch, roll;
  view.GetAngles(&yaw, &pitch, &roll);
  EXPECT_DOUBLE_EQ(yaw, 0.7);
  EXPECT_DOUBLE_EQ(pitch, -0.4);
  int32_t kind = 0;
  view.GetProjectionKind(&kind);
  EXPECT_EQ(kind, kCrProjectionViewAngle);
  CrVec3 centre;
  view.GetLookAtCentre(&centre);
  EXPECT_EQ(centre.x, 0.0);
}

TEST_F(CrQViewWindowTest, PackedPixelsKeepSignedCoordinatesAndProjectionSaturates) {
  struct Case {
    int32_t x, y;
  };
  for (const Case c : {Case{0, 0}, {5, 7}, {-1, 3}, {32767, -32768}, {-200, -300}}) {
    int32_t x = 0, y = 0;
    CrUnpackWindowPixel(CrPackWindowPixel(c.x, c.y), &x, &y);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
  EXPECT_EQ(CrPackWindowPixel(3, 2), 0x00020003u);

  CrQView view(Sized(40, 40));
  view.SetShowGuides(0);
  view.SetOrientationPreset(2);
  Render(view);
  int16_t pixel[2];
  // Seen from the front, model x runs to the left and y up.
  view.ProjectToWindow({-1e9, -1e9, 0.0}, pixel);
  EXPECT_EQ(pixel[0], 32767);
  EXPECT_EQ(pixel[1], 32767);
  view.ProjectToWindow({1e9, 1e9, 0.0}, pixel);
  EXPECT_EQ(pixel[0], -32768);
  EXPECT_EQ(pixel[1], -32768);
  view.MakeCurrent(false);
}

TEST_F(CrQViewWindowTest, ANewBackgroundPictureBringsTheAxisViewFlagUpToDate) {
  CrQView view(Sized(40, 40));
  view.SetOrientationPreset(2);  // the front, orthographic: an axis view
  EXPECT_FALSE(view.IsAxisView());
  std::unique_ptr<CrImage> first = SolidImage(4, 4, 10, 20, 30);
  CrImage* held = first.release();
  view.SetBackgroundPicture(held);
  EXPECT_TRUE(view.IsAxisView());
  // Turned off the axis: the same picture again changes nothing, a new one updates.
  view.SetAngles(0.3, 0.2, 0.0);
  view.SetBackgroundPicture(held);
  EXPECT_TRUE(view.IsAxisView());
  view.SetBackgroundPicture(SolidImage(4, 4, 1, 2, 3).release());
  EXPECT_FALSE(view.IsAxisView());
  // Dropping the picture leaves the flag.
  view.SetOrientationPreset(3);
  view.SetBackgroundPicture(nullptr);
  EXPECT_FALSE(view.IsAxisView());
}

TEST(CrSegmentParamTest, ZeroAtTheStartOneAtTheEndAndBeyondOutside) {
  const CrVec3 a = {1, 1, 1}, b = {3, 1, 1};
  struct Case {
    CrVec3 p;
    double t;
  };
  for (const Case& c : {Case{{1, 1, 1}, 0.0}, {{3, 1, 1}, 1.0}, {{2, 5, -4}, 0.5}, {{0, 1, 1}, -0.5}, {{7, 0, 0}, 3.0}})
    EXPECT_DOUBLE_EQ(CrSegmentParam(a, b, c.p), c.t);
  EXPECT_EQ(CrSegmentParam(a, a, b), 0.0);
}

}  // namespace
