// Picking through a view: a small scene drawn off-screen, then vertices, lines, faces and
// objects picked at the pixels that the view's projection gives for them, for every
// projection kind, whole and supersampled; hidden elements and the background give
// nothing. Also the guide plane, picks between and along window points, objects in a
// rectangle, the document's current view and fitting.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/CrQViewPick.h"
#include "engine/document/DocumentDrawing.h"
#include "engine/document/commands/PartCommands.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/model/CrMElementPool.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMWireObj.h"
#include "engine/view/CrQView.h"
#include "platform/Bitmap.h"

namespace {

constexpr int32_t kWidth = 80;
constexpr int32_t kHeight = 64;
constexpr int32_t kKinds[] = {kCrProjectionWide, kCrProjectionViewAngle, kCrProjectionNarrow, kCrProjectionOrtho};

// The scene: mesh A, a square of side 2 in z = 0 centred on the origin (its own frame is
// moved by (-1, -1, 0), so the mesh's coordinates run from 0 to 2), two triangles with
// the diagonal from (-1, -1) to (1, 1); mesh B, a small triangle in z = 1, hidden behind
// A from the eye, which stands on the side of negative z.
class CrQViewPickTest : public testing::Test {
 protected:
  void SetUp() override {
    CrClearError();
    CrResetElementPools();
    settings_ = std::make_unique<CrSettings>();
    gEngine.settings = settings_.get();
    doc_ = std::make_unique<CrMDocObj>();

    a_ = new CrMMeshObj;
    doc_->AddChild(a_);
    CrMShader* red = a_->NewShader();
    red->diffuseColour[0] = 1.0;
    red->diffuseColour[1] = 0.1;
    red->diffuseColour[2] = 0.1;
    aCorner_[0] = a_->NewVertexAt({0, 0, 0});
    aCorner_[1] = a_->NewVertexAt({2, 0, 0});
    aCorner_[2] = a_->NewVertexAt({2, 2, 0});
    aCorner_[3] = a_->NewVertexAt({0, 2, 0});
    aFace_[0] = a_->NewFaceFromVertices(aCorner_[0], aCorner_[1], aCorner_[2], red);
    aFace_[1] = a_->NewFaceFromVertices(aCorner_[0], aCorner_[2], aCorner_[3], red);
    CrMatrix move;
    CrMatIdentity(&move);
    move.m[12] = -1.0;
    move.m[13] = -1.0;
    a_->SetTransform(&move);

    b_ = new CrMMeshObj;
    doc_->AddChild(b_);
    CrMShader* green = b_->NewShader();
    green->diffuseColour[0] = 0.1;
    green->diffuseColour[1] = 1.0;
    green->diffuseColour[2] = 0.1;
    bCorner_[0] = b_->NewVertexAt({0.4, -0.6, 1.0});
    bCorner_[1] = b_->NewVertexAt({0.7, -0.6, 1.0});
    bCorner_[2] = b_->NewVertexAt({0.4, -0.3, 1.0});
    b_->NewFaceFromVertices(bCorner_[0], bCorner_[1], bCorner_[2], green);
    ASSERT_EQ(gEngine.errorState, 0);
  }
  void TearDown() override {
    doc_.reset();
    gEngine.settings = nullptr;
    settings_.reset();
    CrClearError();
    CrResetElementPools();
  }

  // A view of the kind, turned a little, fitted to the meshes and rendered (supersampled
  // and tiled with a factor); its context stays current.
  std::unique_ptr<CrQView> RenderedView(int32_t kind, int32_t factor) {
    auto view = std::make_unique<CrQView>(platform::Rect{0, 0, kWidth, kHeight});
    view->SetShowGuides(0);
    view->SetProjectionKind(kind);
    view->SetAngles(0.2, -0.15, 0.0);
    view->SetSupersampling(factor);
    view->SetRenderTarget(platform::Rect{0, 0, kWidth, kHeight}, false);
    CrQViewPick::FitToMeshes(view.get(), doc_.get());
    Render(*view);
    return view;
  }

  void Render(CrQView& view) {
    EXPECT_TRUE(view.MakeCurrent(true));
    view.SetBackgroundColor(0, 0, 0);
    CrGlClear();
    view.RenderTiled(doc_->Scene());
    view.GetGlContext()->Finish();
    EXPECT_EQ(gEngine.errorState, 0);
  }

  // The packed window pixel of a model point.
  static uint32_t PixelOf(CrQView& view, const CrVec3& p) {
    int16_t pixel[2];
    view.ProjectToWindow(p, pixel);
    return CrPackWindowPixel(pixel[0], pixel[1]);
  }

  // The brightness of the output pixel that shows window pixel (x, y).
  static int Brightness(CrQView& view, uint32_t pixel, int32_t factor) {
    int32_t x = 0, y = 0;
    CrUnpackWindowPixel(pixel, &x, &y);
    const platform::Bitmap* tiles = view.GetTileBitmap();
    const platform::Bitmap& picture = tiles ? *tiles : view.GetGlContext()->Surface();
    const int32_t f = factor > 0 ? factor : 1;
    const int bytes = picture.BitsPerPixel() / 8;
    const uint8_t* p = picture.Row(y / f) + bytes * (x / f);
    return (p[0] + p[1] + p[2]) / 3;
  }

  std::unique_ptr<CrSettings> settings_;
  std::unique_ptr<CrMDocObj> doc_;
  CrMMeshObj* a_ = nullptr;
  CrMMeshObj* b_ = nullptr;
  CrMVertex* aCorner_[4] = {};
  CrMFace* aFace_[2] = {};
  CrMVertex* bCorner_[3] = {};
};

CrMLine* LineBetween(CrMVertex* a, CrMVertex* b) { return a->FindLineTo(b); }

TEST_F(CrQViewPickTest, WhatLiesUnderEachPixelIsPickedForEveryKindWholeAndSupersampled) {
  for (const int32_t kind : kKinds) {
    for (const int32_t factor : {0, 2}) {
      const std::string label = std::to_string(kind) + " factor " + std::to_string(factor);
      std::unique_ptr<CrQView> view = RenderedView(kind, factor);
      CrQViewPick pick(view.get(), doc_.get());

      // A's corner (1, 1, 0) of the model: the vertex.
      const uint32_t corner = PixelOf(*view, {1, 1, 0});
      CrVec3 point;
      EXPECT_EQ(pick.PickElement(corner, &point), aCorner_[2]) << label;
      EXPECT_EQ(pick.LastHit().kind, CrQPickKind::kVertex) << label;
      EXPECT_EQ(pick.LastHit().object, a_) << label;
      // The hooks were told how wide a pixel of the shown picture is; the smooth-surface
      // flag is down again after the element pick.
      EXPECT_EQ(gEngine.pickPixelFactor, factor > 0 ? factor : 1.0) << label;
      EXPECT_EQ(gEngine.smoothPickFlag, 0) << label;
      const CrVec3 cornerPoint = {1, 1, 0};
      EXPECT_LT(CrPointDistance(&point, &cornerPoint), 4.0 * view->GetPickScale() * 3) << label;

      // The middle of A's lower side: the line.
      const uint32_t side = PixelOf(*view, {0, -1, 0});
      EXPECT_EQ(pick.PickElement(side, &point), LineBetween(aCorner_[0], aCorner_[1])) << label;
      EXPECT_EQ(pick.LastHit().kind, CrQPickKind::kLine) << label;

      // The centre of the lower triangle: the face, drawn there; B's corner close by lies
      // hidden behind it.
      const CrVec3 centroid = {1.0 / 3.0, -1.0 / 3.0, 0.0};
      const uint32_t inside = PixelOf(*view, centroid);
      EXPECT_GT(Brightness(*view, inside, factor), 20) << label;
      EXPECT_EQ(pick.PickElement(inside, &point), aFace_[0]) << label;
      EXPECT_EQ(pick.LastHit().kind, CrQPickKind::kFace) << label;
      EXPECT_NEAR(point.z, 0.0, 1e-4) << label;
      EXPECT_NEAR(point.x, centroid.x, 2.0 * view->PixelSizeAt(inside, centroid)) << label;

      // B's corner, behind A: A's face, not the hidden vertex.
      EXPECT_EQ(pick.PickElement(PixelOf(*view, {0.7, -0.6, 1.0}), &point), aFace_[0]) << label;

      // The object: A, and the point where the ray meets it.
      EXPECT_EQ(pick.PickPointOnObject(inside, &point), a_) << label;
      EXPECT_EQ(pick.LastHit().kind, CrQPickKind::kObject) << label;
      EXPECT_NEAR(point.z, 0.0, 1e-4) << label;
      EXPECT_NEAR(point.y, centroid.y, 2.0 * view->PixelSizeAt(inside, centroid)) << label;
      EXPECT_EQ(doc_->GetCurrentView(), view.get()) << label;

      // The background: nothing, and nothing recorded.
      const uint32_t background = CrPackWindowPixel(1, 1);
      EXPECT_EQ(Brightness(*view, background, factor), 0) << label;
      EXPECT_EQ(pick.PickElement(background, &point), nullptr) << label;
      EXPECT_EQ(pick.PickPointOnObject(background, &point), nullptr) << label;
      EXPECT_EQ(pick.PickPointOnSurface(background, &point), nullptr) << label;
      EXPECT_EQ(pick.LastHit().kind, CrQPickKind::kObject) << label;
      EXPECT_EQ(gEngine.errorState, 0) << label;
      view->MakeCurrent(false);
    }
  }
}

TEST_F(CrQViewPickTest, OnScreenPicksFindTheVertexLineOrFaceUnderEveryProjectedPointAtEveryFactor) {
  // A grid of two by two unit cells in z = -0.25, in front of A (left out) and of B, whose
  // corners it hides; each cell split along the diagonal from its low corner.
  a_->SetPartIndex(1);
  SetPartFlags(*doc_, 1, 1, 0);
  auto* grid = new CrMMeshObj;
  doc_->AddChild(grid);
  CrMShader* grey = grid->NewShader();
  CrMVertex* g[3][3];
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) g[i][j] = grid->NewVertexAt({i - 1.0, j - 1.0, -0.25});
  CrMFace* lower[2][2];
  CrMFace* upper[2][2];
  for (int j = 0; j < 2; ++j) {
    for (int i = 0; i < 2; ++i) {
      lower[i][j] = grid->NewFaceFromVertices(g[i][j], g[i + 1][j], g[i + 1][j + 1], grey);
      upper[i][j] = grid->NewFaceFromVertices(g[i][j], g[i + 1][j + 1], g[i][j + 1], grey);
    }
  }
  ASSERT_EQ(gEngine.errorState, 0);
  struct Case {
    CrVec3 at;  // model point, projected to the pixel picked
    CrMElement* element;
    CrQPickKind kind;
  };
  const Case cases[] = {
      {{0, 0, -0.25}, g[1][1], CrQPickKind::kVertex},
      {{-0.5, 0, -0.25}, g[0][1]->FindLineTo(g[1][1]), CrQPickKind::kLine},
      {{0, 0.5, -0.25}, g[1][1]->FindLineTo(g[1][2]), CrQPickKind::kLine},
      {{0.5, 0.5, -0.25}, g[1][1]->FindLineTo(g[2][2]), CrQPickKind::kLine},
      {{0, -0.5, -0.25}, g[1][0]->FindLineTo(g[1][1]), CrQPickKind::kLine},
      {{2.0 / 3 - 1, 1.0 / 3 - 1, -0.25}, lower[0][0], CrQPickKind::kFace},
      {{1.0 / 3, 2.0 / 3, -0.25}, upper[1][1], CrQPickKind::kFace},
      {{-2.0 / 3, -1.0 / 3, -0.25}, upper[0][0], CrQPickKind::kFace},
  };
  // Lines within 4.5 pixels, vertices within 9 (across plus down); the cells are about 50
  // pixels wide, the faces' centres 12 from their nearest side.
  const CrPickSettings settings = {.tolerance = 1.5};
  for (const int32_t kind : {kCrProjectionOrtho, kCrProjectionViewAngle}) {
    for (const int32_t factor : {0, 2, 3}) {
      const std::string label = std::to_string(kind) + " factor " + std::to_string(factor);
      std::unique_ptr<CrQView> view = std::make_unique<CrQView>(platform::Rect{0, 0, 3 * kWidth, 3 * kHeight});
      view->SetShowGuides(0);
      view->SetProjectionKind(kind);
      view->SetAngles(0.2, -0.15, 0.0);
      view->SetSupersampling(factor);
      view->SetRenderTarget(platform::Rect{0, 0, 3 * kWidth, 3 * kHeight}, false);
      CrQViewPick::FitToMeshes(view.get(), doc_.get());
      Render(*view);
      CrQViewPick pick(view.get(), doc_.get());
      for (const Case& c : cases) {
        CrVec3 point = {9, 9, 9};
        EXPECT_EQ(pick.PickElementOnScreen(PixelOf(*view, c.at), &point, settings), c.element)
            << label << " at " << c.at.x << "," << c.at.y;
        EXPECT_EQ(pick.LastHit().kind, c.kind) << label << " at " << c.at.x << "," << c.at.y;
        EXPECT_EQ(pick.LastHit().object, grid) << label;
        // The point lies on the grid's plane for a face, within a pixel or so of it for
        // the vertex and the lines (the pixel's centre is off the element by up to a pixel).
        EXPECT_NEAR(point.z, -0.25, c.kind == CrQPickKind::kFace ? 1e-6 : 0.02) << label << " at " << c.at.x;
        EXPECT_EQ(gEngine.smoothPickFlag, 0) << label;
      }
      // B's corners, hidden behind the grid: never B's vertex, but the grid's face that
      // their rays meet first, or a side or corner of it that lies within reach.
      for (CrMVertex* hidden : bCorner_) {
        const uint32_t pixel = PixelOf(*view, hidden->position);
        CrVec3 nearPoint, farPoint;
        view->WindowPointToRay(pixel, &nearPoint, &farPoint);
        CrMatrix identity;
        CrMatIdentity(&identity);
        double t = 0.0;
        CrMFace* front = grid->PickFace(&identity, nearPoint, farPoint, &t);
        ASSERT_NE(front, nullptr) << label;
        CrVec3 point;
        CrMElement* element = pick.PickElementOnScreen(pixel, &point, settings);
        ASSERT_NE(element, nullptr) << label;
        EXPECT_EQ(pick.LastHit().element, element) << label;
        EXPECT_EQ(pick.LastHit().object, grid) << label;
        if (pick.LastHit().kind == CrQPickKind::kFace) {
          EXPECT_EQ(element, front) << label;
        } else if (pick.LastHit().kind == CrQPickKind::kLine) {
          EXPECT_TRUE(static_cast<CrMLine*>(element)->TouchesFace(front)) << label;
        } else {
          CrMVertex* corners[3];
          front->GetVertices(corners);
          EXPECT_TRUE(element == corners[0] || element == corners[1] || element == corners[2]) << label;
        }
      }
      // The background and the grid's outermost corner (nothing reaches past it): nothing,
      // and nothing recorded.
      const CrQPickHit before = pick.LastHit();
      CrVec3 point;
      EXPECT_EQ(pick.PickElementOnScreen(CrPackWindowPixel(1, 1), &point, settings), nullptr) << label;
      EXPECT_EQ(pick.PickElementOnScreen(PixelOf(*view, {1, 1, -0.25}), &point, settings), nullptr) << label;
      EXPECT_EQ(pick.LastHit().element, before.element) << label;
      EXPECT_EQ(gEngine.errorState, 0) << label;
      view->MakeCurrent(false);
    }
  }
}

TEST_F(CrQViewPickTest, PicksLeaveOutDisabledPartsAndTheSceneDropsTheCurrentView) {
  std::unique_ptr<CrQView> view = RenderedView(kCrProjectionViewAngle, 0);
  CrQViewPick pick(view.get(), doc_.get());
  const uint32_t corner = PixelOf(*view, {1, 1, 0});
  CrVec3 point;
  ASSERT_EQ(pick.PickElement(corner, &point), aCorner_[2]);
  EXPECT_EQ(doc_->GetCurrentView(), view.get());
  // The next frame of that view drops it; another view's does not. A frame starts, as
  // the viewer starts it, by setting the viewport and projection.
  CrQView other(platform::Rect{0, 0, 20, 20});
  other.SetViewportAndProjection(platform::Rect{0, 0, 20, 20}, true);
  Render(other);
  EXPECT_EQ(doc_->GetCurrentView(), view.get());
  view->MakeCurrent(true);
  view->SetViewportAndProjection(platform::Rect{0, 0, kWidth, kHeight}, true);
  Render(*view);
  EXPECT_EQ(doc_->GetCurrentView(), nullptr);

  a_->SetPartIndex(1);
  SetPartFlags(*doc_, 1, 1, 0);
  EXPECT_EQ(pick.PickElement(corner, &point), nullptr);
  EXPECT_EQ(pick.PickPointOnObject(corner, &point), nullptr);
  // With A out of the way B's face is under its own middle.
  const uint32_t bMiddle = PixelOf(*view, {0.5, -0.5, 1.0});
  EXPECT_EQ(pick.PickPointOnObject(bMiddle, &point), b_);
  EXPECT_NEAR(point.z, 1.0, 1e-4);
  view->MakeCurrent(false);
}

TEST_F(CrQViewPickTest, TheToleranceIsFourPixelsOfTheShownPicture) {
  for (const int32_t factor : {0, 2}) {
    std::unique_ptr<CrQView> view = RenderedView(kCrProjectionViewAngle, factor);
    CrQViewPick pick(view.get(), doc_.get());
    // Seven window pixels out from A's corner, away from the square.
    CrVec3 corner, centre;
    view->ProjectToWindowF({1, 1, 0}, &corner);
    view->ProjectToWindowF({0, 0, 0}, &centre);
    const double dx = corner.x - centre.x, dy = corner.y - centre.y;
    const double length = std::hypot(dx, dy);
    const double x = corner.x + 7.0 * dx / length, y = corner.y + 7.0 * dy / length;
    const uint32_t pixel = CrPackWindowPixel(static_cast<int32_t>(x), static_cast<int32_t>(y));
    CrVec3 point;
    // Seven pixels of the enlarged picture are three and a half of the shown one.
    EXPECT_EQ(pick.PickElement(pixel, &point), factor == 2 ? aCorner_[2] : nullptr) << factor;
    view->MakeCurrent(false);
  }
}

TEST_F(CrQViewPickTest, TheHitPointAndTheVertexComeBackAsWindowPoints) {
  std::unique_ptr<CrQView> view = RenderedView(kCrProjectionNarrow, 0);
  CrQViewPick pick(view.get(), doc_.get());
  int16_t at[2];
  view->ProjectToWindow({-1, 1, 0}, at);
  // Two pixels off the vertex: still the vertex.
  const uint32_t near = CrPackWindowPixel(at[0] + 2, at[1] + 1);
  CrVec3 hitWindow, vertexWindow;
  EXPECT_EQ(pick.PickElementWindowPoints(near, &hitWindow, &vertexWindow), aCorner_[3]);
  CrVec3 expected;
  view->ProjectToWindowF({-1, 1, 0}, &expected);
  EXPECT_NEAR(vertexWindow.x, expected.x, 1e-3);
  EXPECT_NEAR(vertexWindow.y, expected.y, 1e-3);
  EXPECT_NEAR(hitWindow.x, at[0] + 2.5, 1e-3);
  EXPECT_NEAR(hitWindow.y, at[1] + 1.5, 1e-3);
  // A face gives no window points.
  hitWindow = {7, 7, 7};
  EXPECT_EQ(pick.PickElementWindowPoints(PixelOf(*view, {1.0 / 3, -1.0 / 3, 0}), &hitWindow, &vertexWindow), aFace_[0]);
  EXPECT_EQ(hitWindow.x, 7.0);
  view->MakeCurrent(false);
}

TEST_F(CrQViewPickTest, PicksBetweenAndAlongWindowPointsFindWhatLiesBetween) {
  std::unique_ptr<CrQView> view = RenderedView(kCrProjectionOrtho, 0);
  CrQViewPick pick(view.get(), doc_.get());
  int16_t middle[2];
  view->ProjectToWindow({-0.5, 0.5, 0}, middle);
  // Both ends on the background left and right of A, on A's row.
  const double left[2] = {1.0, static_cast<double>(middle[1])};
  const double right[2] = {2.0 * middle[0] - 1.0, static_cast<double>(middle[1])};
  uint32_t pixel = 99;
  CrVec3 point;
  ASSERT_EQ(pick.PickPointOnSurface(CrPackWindowPixel(1, middle[1]), &point), nullptr);
  EXPECT_EQ(pick.PickBetweenPoints(left, right, &point, &pixel), a_);
  EXPECT_EQ(pixel, CrPackWindowPixel(0, 0));
  EXPECT_NEAR(point.z, 0.0, 1e-4);

  const double polyline[2][2] = {{left[0], left[1]}, {right[0], right[1]}};
  EXPECT_EQ(pick.PickAlongPolyline(polyline, 2, 3, false, &point, &pixel), a_);
  EXPECT_EQ(pixel, CrPackWindowPixel(middle[0], middle[1]));
  // Two corners on the background in the top left: nothing along them at any level.
  const double corner[2][2] = {{1.0, 1.0}, {4.0, 2.0}};
  EXPECT_EQ(pick.PickAlongPolyline(corner, 2, 4, true, &point, &pixel), nullptr);
  EXPECT_EQ(gEngine.errorState, 0);
  view->MakeCurrent(false);
}

TEST_F(CrQViewPickTest, ObjectsInARectangleAreThoseWithAVertexInside) {
  std::unique_ptr<CrQView> view = RenderedView(kCrProjectionWide, 0);
  CrQViewPick pick(view.get(), doc_.get());
  CrMObjectArray found;
  const double all[2][2] = {{0.0, 0.0}, {kWidth, kHeight}};
  EXPECT_TRUE(pick.PickObjectsInRect(all[0], all[1], &found));
  ASSERT_EQ(found.Count(), 2);
  EXPECT_EQ(found[0], a_);
  EXPECT_EQ(found[1], b_);

  // A rectangle round A's corner (1, 1, 0) only, corners given in either order.
  int16_t at[2];
  view->ProjectToWindow({1, 1, 0}, at);
  const double a[2] = {at[0] + 3.0, at[1] + 3.0};
  const double b[2] = {at[0] - 3.0, at[1] - 3.0};
  CrMObjectArray one;
  EXPECT_TRUE(pick.PickObjectsInRect(a, b, &one));
  ASSERT_EQ(one.Count(), 1);
  EXPECT_EQ(one[0], a_);

  CrMObjectArray none;
  const double empty[2][2] = {{0.0, 0.0}, {3.0, 3.0}};
  EXPECT_FALSE(pick.PickObjectsInRect(empty[0], empty[1], &none));
  EXPECT_EQ(none.Count(), 0);
  view->MakeCurrent(false);
}

TEST_F(CrQViewPickTest, TheGuidePlaneIsMetThroughTheOriginInAnAxisViewAndAtTheGuidesOtherwise) {
  auto view = std::make_unique<CrQView>(platform::Rect{0, 0, kWidth, kHeight});
  view->SetShowGuides(0);
  view->SetOrientationPreset(2);  // front, orthographic: an axis view along z
  view->SetGuideAxis(3);
  Render(*view);
  ASSERT_NE(view->GetAxisView(), -1);
  CrQViewPick pick(view.get(), doc_.get());
  CrVec3 point;
  const uint32_t pixel = CrPackWindowPixel(30, 20);
  ASSERT_TRUE(pick.PickOnGuidePlane(pixel, &point));
  EXPECT_NEAR(point.z, 0.0, 1e-9);
  int16_t back[2];
  view->ProjectToWindow(point, back);
  EXPECT_EQ(back[0], 30);
  EXPECT_EQ(back[1], 20);
  // Looking along z, the plane across x holds the ray: no crossing.
  view->SetGuideAxis(1);
  EXPECT_FALSE(pick.PickOnGuidePlane(pixel, &point));
  view->MakeCurrent(false);

  // Turned away from the axes, the floor across y lies at the guides' lowest y.
  auto turned = std::make_unique<CrQView>(platform::Rect{0, 0, kWidth, kHeight});
  turned->SetShowGuides(0);
  turned->SetAngles(0.3, -0.6, 0.0);
  turned->SetGuideAxis(2);
  CrMWireObj* wire = doc_->GetWireObj();
  CrMatrix lift;
  CrMatIdentity(&lift);
  lift.m[13] = -0.25;
  wire->SetTransform(&lift);
  Render(*turned);
  ASSERT_EQ(turned->GetAxisView(), -1);
  CrQViewPick turnedPick(turned.get(), doc_.get());
  CrBox box;
  CrQViewPick::ModelBox(doc_.get(), wire, &box);
  ASSERT_FALSE(box.empty);
  ASSERT_TRUE(turnedPick.PickOnGuidePlane(CrPackWindowPixel(40, 50), &point));
  EXPECT_NEAR(point.y, box.min.y, 1e-9);
  EXPECT_NEAR(box.min.y, -0.25, 1e-9);
  turned->MakeCurrent(false);
}

TEST_F(CrQViewPickTest, TheDocumentHookAnswersTheObjectUnderThePixelAndCountsIt) {
  std::unique_ptr<CrQView> view = RenderedView(kCrProjectionViewAngle, 0);
  CrQViewPick pick(view.get(), doc_.get());
  const uint32_t pixel = PixelOf(*view, {0, 0, 0});
  for (const bool single : {true, false}) {
    int32_t count = 5;
    EXPECT_EQ(pick.PickWithDocumentHook(pixel, single, &count), a_);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(pick.LastHit().kind, CrQPickKind::kObject);
    EXPECT_NEAR(pick.LastHit().point.z, 0.0, 1e-4);
    count = 5;
    EXPECT_EQ(pick.PickWithDocumentHook(CrPackWindowPixel(1, 1), single, &count), nullptr);
    EXPECT_EQ(count, 0);
  }
  EXPECT_EQ(gEngine.errorState, 0);
  // A notice left standing stops the next pick before it asks the document.
  CrSetNotice(kCrNoticeDeclined);
  CrVec3 point;
  int32_t count = 5;
  EXPECT_EQ(pick.PickWithDocumentHook(pixel, true, &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(pick.PickPointOnObject(pixel, &point), nullptr);
  CrClearError();
  EXPECT_EQ(pick.PickPointOnObject(pixel, &point), a_);
  view->MakeCurrent(false);
}

// An object that answers every ray at a parameter the test sets, with the box of A.
class ProbeObject : public CrMObject {
 public:
  CrMObject* Pick(const CrVec3*, const CrVec3*, double* distance, const CrPickOptions&) override {
    *distance = answer;
    return this;
  }
  void GetLocalBox(CrBox* out) override {
    out->empty = 0;
    out->min = {-1, -1, -0.5};
    out->max = {1, 1, 0.5};
  }
  double answer = 0.5;
};

TEST_F(CrQViewPickTest, APointOnAnObjectFartherFromItThanATenthOfItsSizeIsRefused) {
  std::unique_ptr<CrQView> view = RenderedView(kCrProjectionOrtho, 0);
  a_->SetPartIndex(1);
  b_->SetPartIndex(1);
  SetPartFlags(*doc_, 1, 1, 0);  // only the probe answers
  auto* probe = new ProbeObject;
  doc_->AddChild(probe);
  CrQViewPick pick(view.get(), doc_.get());
  const uint32_t pixel = PixelOf(*view, {0, 0, 0});
  CrVec3 nearPoint, farPoint;
  view->WindowPointToRay(pixel, &nearPoint, &farPoint);
  // The box's diagonal: sqrt(4 + 4 + 1) = 3; a tenth of it, 0.3, off the box is allowed.
  const double length = CrPointDistance(&nearPoint, &farPoint);
  auto paramAtZ = [&](double z) { return (z - nearPoint.z) / (farPoint.z - nearPoint.z); };
  ASSERT_GT(length, 0.0);
  struct Case {
    double z;
    bool kept;
  };
  const Case cases[] = {{0.0, true}, {0.5, true}, {0.79, true}, {0.81, false}, {-0.81, false}, {5.0, false}};
  for (const Case& c : cases) {
    probe->answer = paramAtZ(c.z);
    CrVec3 point = {7, 7, 7};
    CrMObject* hit = pick.PickPointOnObject(pixel, &point);
    EXPECT_EQ(hit, c.kept ? probe : nullptr) << c.z;
    if (c.kept) {
      EXPECT_NEAR(point.z, c.z, 1e-9) << c.z;
    } else {
      EXPECT_EQ(point.x, 7.0) << c.z;  // nothing written, nothing recorded
      EXPECT_NE(pick.LastHit().t, probe->answer) << c.z;
    }
  }
  EXPECT_EQ(gEngine.errorState, 0);
  view->MakeCurrent(false);
}

// A record's vertices, sorted, to compare as sets.
std::vector<const CrMVertex*> Sorted(const CrMPtrArray<CrMVertex>& vertices) {
  std::vector<const CrMVertex*> out(vertices.begin(), vertices.end());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(CrQViewPickTest, RegionsSelectTheVerticesAndLooseLinesWhoseWindowPointsTheyHoldHiddenOrNot) {
  // B's three corners lie behind A: a region takes them all the same, since it asks only
  // where each vertex falls in the window.
  CrMLine* bLines[3] = {bCorner_[0]->FindLineTo(bCorner_[1]), bCorner_[1]->FindLineTo(bCorner_[2]),
                        bCorner_[2]->FindLineTo(bCorner_[0])};
  for (const int32_t kind : {kCrProjectionOrtho, kCrProjectionViewAngle}) {
    for (const int32_t factor : {0, 2}) {
      const std::string label = std::to_string(kind) + " factor " + std::to_string(factor);
      std::unique_ptr<CrQView> view = RenderedView(kind, factor);
      CrQViewPick pick(view.get(), doc_.get());
      // A lasso through model points (z = 0.5, between the meshes), projected.
      auto lasso = [&](const std::vector<CrVec3>& model, CrMComponentList* out) {
        std::vector<std::array<double, 2>> points;
        for (const CrVec3& p : model) {
          CrVec3 w;
          view->ProjectToWindowF(p, &w);
          points.push_back({w.x, w.y});
        }
        return pick.PickInPolygonRegion(reinterpret_cast<const double(*)[2]>(points.data()),
                                        static_cast<int32_t>(points.size()), out);
      };
      struct Case {
        std::vector<CrVec3> polygon;
        std::vector<const CrMVertex*> a, b;  // the vertices each mesh gives
        int32_t aLines, bLines;
      };
      std::vector<const CrMVertex*> allA(aCorner_, aCorner_ + 4), allB(bCorner_, bCorner_ + 3);
      std::sort(allA.begin(), allA.end());
      std::sort(allB.begin(), allB.end());
      std::vector<const CrMVertex*> lowerSide = {aCorner_[0], aCorner_[1]};
      std::sort(lowerSide.begin(), lowerSide.end());
      const std::vector<Case> cases = {
          // Round B alone, well inside A's square: B's corners and sides, none of A's.
          {{{0.3, -0.7, 1}, {0.8, -0.7, 1}, {0.8, -0.2, 1}, {0.3, -0.2, 1}}, {}, allB, 0, 3},
          // Round A's lower side: its two ends and the line between them.
          {{{-1.2, -1.2, 0}, {1.2, -1.2, 0}, {1.2, -0.8, 0}, {-1.2, -0.8, 0}}, lowerSide, {}, 1, 0},
          // A triangle round A's corner (1, 1) only.
          {{{0.8, 0.8, 0}, {1.3, 0.9, 0}, {0.9, 1.3, 0}}, {aCorner_[2]}, {}, 0, 0},
      };
      for (const Case& c : cases) {
        CrMComponentList records;
        EXPECT_TRUE(lasso(c.polygon, &records)) << label;
        ASSERT_EQ(records.Count(), 2) << label;  // one per shown mesh, in child order
        EXPECT_EQ(records[0]->mesh, a_);
        EXPECT_EQ(records[1]->mesh, b_);
        EXPECT_EQ(Sorted(records[0]->vertices), c.a) << label << " " << c.polygon[0].x;
        EXPECT_EQ(Sorted(records[1]->vertices), c.b) << label << " " << c.polygon[0].x;
        EXPECT_EQ(records[0]->lines.Count(), c.aLines) << label << " " << c.polygon[0].x;
        EXPECT_EQ(records[1]->lines.Count(), c.bLines) << label << " " << c.polygon[0].x;
        for (CrMLine* line : records[1]->lines)
          EXPECT_TRUE(line == bLines[0] || line == bLines[1] || line == bLines[2]);
        DeleteComponentRecords(&records);
      }
      // The whole viewport: everything of both meshes.
      CrMComponentList all;
      EXPECT_TRUE(pick.PickInViewportRegion(&all)) << label;
      ASSERT_EQ(all.Count(), 2) << label;
      EXPECT_EQ(Sorted(all[0]->vertices), allA) << label;
      EXPECT_EQ(Sorted(all[1]->vertices), allB) << label;
      EXPECT_EQ(all[0]->lines.Count(), 5) << label;
      EXPECT_EQ(all[1]->lines.Count(), 3) << label;
      EXPECT_EQ(doc_->GetCurrentView(), view.get());
      DeleteComponentRecords(&all);

      // Bad lassos: too few corners append nothing; a line-thin or far-off one holds nothing;
      // huge coordinates end in a region like any other.
      CrMComponentList none;
      const double two[2][2] = {{0, 0}, {50, 50}};
      EXPECT_FALSE(pick.PickInPolygonRegion(two, 2, &none)) << label;
      EXPECT_EQ(none.Count(), 0);
      const double thin[3][2] = {{0, 0}, {40, 40}, {80, 80}};
      const double away[3][2] = {{-500, -500}, {-400, -500}, {-400, -400}};
      const double huge[4][2] = {{-1e300, -1e300}, {1e300, -1e300}, {1e300, 1e300}, {-1e300, 1e300}};
      EXPECT_FALSE(pick.PickInPolygonRegion(thin, 3, &none)) << label;
      EXPECT_FALSE(pick.PickInPolygonRegion(away, 3, &none)) << label;
      for (CrMComponentRecord* record : none) EXPECT_EQ(record->vertices.Count() + record->lines.Count(), 0);
      DeleteComponentRecords(&none);
      EXPECT_TRUE(pick.PickInPolygonRegion(huge, 4, &none)) << label;
      ASSERT_EQ(none.Count(), 2);
      EXPECT_EQ(none[0]->vertices.Count(), 4);
      DeleteComponentRecords(&none);
      EXPECT_EQ(gEngine.errorState, 0) << label;
      view->MakeCurrent(false);
    }
  }
}

TEST_F(CrQViewPickTest, TheBonePickClassifiesJointsBonesAndFacesByTheCodeAskedFor) {
  std::unique_ptr<CrQView> view = RenderedView(kCrProjectionOrtho, 0);
  // A bone object right of A: joints (1.5, -1) and (1.5, 1), one bone between them.
  auto* bones = new CrMBoneObj;
  doc_->AddChild(bones);
  CrMVertex* head = bones->NewVertexAt({1.5, -1, 0});
  CrMVertex* tail = bones->NewVertexAt({1.5, 1, 0});
  CrMLine* bone = bones->NewLineBetween(head, tail, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(bone, nullptr);
  head->flags |= CrMBoneObj::kRootJoint;
  CrQViewPick pick(view.get(), doc_.get());
  const uint32_t joint = PixelOf(*view, {1.5, -1, 0});
  const uint32_t middle = PixelOf(*view, {1.5, 0, 0});
  const uint32_t offMiddle = PixelOf(*view, {1.5, 0.55, 0});
  const uint32_t face = PixelOf(*view, {1.0 / 3, -1.0 / 3, 0});
  const uint32_t border = PixelOf(*view, {0, -1, 0});
  const uint32_t background = CrPackWindowPixel(1, 1);
  ASSERT_EQ(pick.PickElement(offMiddle, nullptr), bone);  // the point is on the bone, off its middle

  struct Case {
    uint32_t pixel;
    int32_t asked;
    int32_t code;
    CrMObject* object;
    int root;  // -1: not looked at
  };
  const Case cases[] = {
      {joint, 0, 1, bones, 1},        {PixelOf(*view, {1.5, 1, 0}), 0, 1, bones, 0},
      {offMiddle, 0, 2, bones, 0},    {face, 0, 3, a_, 0},
      {background, 0, 0, nullptr, 0}, {middle, 2, 4, bones, -1},
      {middle, 3, 4, bones, -1},      {offMiddle, 3, 3, bones, -1},  // not bound: the code stays
      {joint, 5, 1, bones, -1},       {offMiddle, 5, 2, bones, -1},
      {face, 5, 3, a_, -1},           {background, 5, 0, nullptr, -1},
      {border, 7, 2, a_, -1},         {face, 7, 0, a_, -1},
      {offMiddle, 7, 2, bones, -1},  // a bone has no faces
  };
  for (const Case& c : cases) {
    int32_t code = c.asked;
    uint8_t root = 9;
    EXPECT_EQ(pick.ClassifyBonePick(c.pixel, &code, &root), c.object) << c.asked << " " << c.code;
    EXPECT_EQ(code, c.code) << "asked " << c.asked << " expected " << c.code;
    if (c.root >= 0) {
      EXPECT_EQ(root, c.root) << c.asked;
    }
  }
  // Bound, a bone off its middle gives 2 and a joint 1.
  bones->SetFlag(true);
  int32_t code = 3;
  EXPECT_EQ(pick.ClassifyBonePick(offMiddle, &code, nullptr), bones);
  EXPECT_EQ(code, 2);
  code = 2;
  EXPECT_EQ(pick.ClassifyBonePick(joint, &code, nullptr), bones);
  EXPECT_EQ(code, 1);
  // A red bone is told apart; code 6 gives the bone's colour class byte.
  bone->colour[0] = 255;
  bone->colour[1] = 0;
  bone->colour[2] = 0;
  EXPECT_TRUE(CrIsBoneLineUsable(bone));
  EXPECT_TRUE(CrVertexHasUsableLine(tail));
  code = 5;
  pick.ClassifyBonePick(offMiddle, &code, nullptr);
  EXPECT_EQ(code, 10);
  bone->SetColourClass(7);
  code = 6;
  EXPECT_EQ(pick.ClassifyBonePick(offMiddle, &code, nullptr), bones);
  EXPECT_EQ(code, 7);
  // A line of a face is no usable bone, and a vertex with only such lines has none.
  CrMLine* side = aCorner_[0]->FindLineTo(aCorner_[1]);
  EXPECT_FALSE(CrIsBoneLineUsable(side));
  EXPECT_FALSE(CrVertexHasUsableLine(aCorner_[0]));
  EXPECT_FALSE(CrIsBoneLineUsable(nullptr));
  EXPECT_FALSE(CrVertexHasUsableLine(nullptr));
  EXPECT_EQ(gEngine.errorState, 0);
  view->MakeCurrent(false);
}

TEST_F(CrQViewPickTest, TheAxisMarksAreThirtyPixelsOfTheShownPicture) {
  for (const int32_t kind : {kCrProjectionViewAngle, kCrProjectionOrtho}) {
    for (const int32_t factor : {0, 2}) {
      auto view = std::make_unique<CrQView>(platform::Rect{0, 0, kWidth, kHeight});
      view->SetShowGuides(0);
      view->SetProjectionKind(kind);
      view->SetAngles(0.0, 0.0, 0.0);
      view->SetSupersampling(factor);
      view->SetRenderTarget(platform::Rect{0, 0, kWidth, kHeight}, false);
      CrQViewPick::FitToMeshes(view.get(), doc_.get());
      Render(*view);
      CrMSegmentArray marks;
      CrMatrix identity;
      CrMatIdentity(&identity);
      AppendAxisMarks(*doc_, &marks, &identity, view.get());
      ASSERT_EQ(gEngine.errorState, 0);
      ASSERT_GE(marks.Count(), 3);
      // The x axis runs across the view: its mark spans 30 pixels of the output, twice as
      // many window pixels of the enlarged picture.
      CrVec3 a, b;
      view->ProjectToWindowF(marks[0].a, &a);
      view->ProjectToWindowF(marks[0].b, &b);
      const double expected = 30.0 * (factor > 0 ? factor : 1);
      EXPECT_NEAR(std::hypot(b.x - a.x, b.y - a.y), expected, 0.05) << kind << " factor " << factor;
      view->MakeCurrent(false);
    }
  }
}

TEST_F(CrQViewPickTest, FittingToAnObjectCentresItsBoxInModelSpace) {
  CrQView view(platform::Rect{0, 0, kWidth, kHeight});
  CrQViewPick::FitToObject(&view, doc_.get(), a_);
  CrVec3 centre;
  view.GetLookAtCentre(&centre);
  // A's own box runs from 0 to 2; its frame puts it round the origin.
  EXPECT_NEAR(centre.x, 0.0, 1e-12);
  EXPECT_NEAR(centre.y, 0.0, 1e-12);
  CrQViewPick::FitToMeshes(&view, doc_.get());
  view.GetLookAtCentre(&centre);
  EXPECT_NEAR(centre.z, 0.5, 1e-12);
  // The guide object is no mesh: fitting to the meshes leaves it out.
  CrBox guides;
  CrQViewPick::ModelBox(doc_.get(), doc_->GetWireObj(), &guides);
  EXPECT_GT(guides.max.x - guides.min.x, 10.0);
}

}  // namespace
