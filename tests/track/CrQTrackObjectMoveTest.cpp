// The object mover in a real view: a press marks the object under the mouse, drags move
// it with the mouse under the guide constraint, a press on empty space outlines a
// rectangle with guide records and marks what lies inside at the release.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "engine/base/CrMGeometry.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/CrQViewPick.h"
#include "engine/document/commands/MeshStatistics.h"
#include "engine/document/commands/Primitives.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMVertex.h"
#include "engine/track/CrQTrackObjectMove.h"
#include "engine/track/CrQTrackPrimitive.h"
#include "engine/view/CrQView.h"
#include "platform/KeyState.h"
#include "platform/Service.h"
#include "tests/track/HeldKeys.h"
#include "tests/view/ViewTestSupport.h"

namespace {

class CrQTrackObjectMoveTest : public EngineStateTest {
 protected:
  void SetUp() override {
    EngineStateTest::SetUp();
    doc_ = std::make_unique<CrMDocObj>();
    left_ = AddSquare(-1.5);
    right_ = AddSquare(0.5);
    view_ = std::make_unique<CrQView>(Sized(160, 120));
    view_->SetShowGuides(0);
    view_->SetProjectionKind(kCrProjectionOrtho);
    view_->SetAngles(0.0, 0.0, 0.0);
    view_->SetSupersampling(0);
    view_->SetRenderTarget(Sized(160, 120), false);
    // Moves in the plane across z, the plane the view looks straight at.
    view_->SetGuideMode(CrGuideMode::kAxisPlane);
    view_->SetGuideAxis(3);
    ASSERT_TRUE(view_->MakeCurrent(true));
    CrQViewPick::FitToMeshes(view_.get(), doc_.get());
    CrGlClear();
    view_->RenderTiled(doc_->Scene());
    ASSERT_EQ(gEngine.errorState, 0);
  }
  void TearDown() override {
    if (view_) view_->MakeCurrent(false);
    view_.reset();
    doc_.reset();
    EngineStateTest::TearDown();
  }
  // A unit square of two triangles with its lower left corner at (x, 0, 0).
  CrMMeshObj* AddSquare(double x) {
    auto* mesh = new CrMMeshObj;
    doc_->AddChild(mesh);
    CrMShader* shader = mesh->NewShader();
    CrMVertex* v[4] = {mesh->NewVertexAt({0, 0, 0}), mesh->NewVertexAt({1, 0, 0}), mesh->NewVertexAt({1, 1, 0}),
                       mesh->NewVertexAt({0, 1, 0})};
    mesh->NewFaceFromVertices(v[0], v[1], v[2], shader);
    mesh->NewFaceFromVertices(v[0], v[2], v[3], shader);
    mesh->ClearElementSelection();
    CrMatrix m;
    CrMatIdentity(&m);
    m.m[12] = x;
    mesh->SetTransform(&m);
    mesh->SetEditState(0);
    mesh->SaveTransform();
    return mesh;
  }
  // The window point of the object's origin.
  CrVec3 WindowOrigin(CrMObject* object) {
    CrMatrix m;
    object->GetTransform(&m);
    CrVec3 w;
    view_->ProjectToWindowF({m.m[12], m.m[13], m.m[14]}, &w);
    return w;
  }
  CrQMousePoint PixelOf(const CrVec3& p) {
    CrVec3 w;
    view_->ProjectToWindowF(p, &w);
    return {static_cast<int16_t>(w.x), static_cast<int16_t>(w.y)};
  }

  std::unique_ptr<CrMDocObj> doc_;
  std::unique_ptr<CrQView> view_;
  CrMMeshObj* left_ = nullptr;
  CrMMeshObj* right_ = nullptr;
};

// The press marks the object alone; moves below three pixels change nothing, later ones
// carry the object with the mouse.
TEST_F(CrQTrackObjectMoveTest, APressMarksTheObjectAndDragsCarryIt) {
  left_->SetMarked(1);
  const CrQMousePoint press = PixelOf({0.8, 0.3, 0});
  CrQTrackObjectMove tracker;
  ASSERT_TRUE(tracker.Press(press, 0, view_.get(), doc_->TrackHost()));
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(tracker.Object(), right_);
  EXPECT_FALSE(tracker.IsRectangle());
  EXPECT_TRUE(right_->IsMarked());
  EXPECT_FALSE(left_->IsMarked());
  const CrVec3 before = WindowOrigin(right_);
  EXPECT_FALSE(tracker.Drag({static_cast<int16_t>(press.x + 1), static_cast<int16_t>(press.y + 1)}, 0));
  EXPECT_EQ(WindowOrigin(right_).x, before.x);
  struct Step {
    int16_t dx, dy;
  };
  const Step steps[] = {{20, 10}, {-12, 6}, {5, -9}};
  for (const Step& s : steps) {
    ASSERT_TRUE(tracker.Drag({static_cast<int16_t>(press.x + s.dx), static_cast<int16_t>(press.y + s.dy)}, 0)) << s.dx;
    const CrVec3 after = WindowOrigin(right_);
    EXPECT_NEAR(after.x - before.x, s.dx, 0.01) << s.dx;
    EXPECT_NEAR(after.y - before.y, s.dy, 0.01) << s.dx;
    EXPECT_NEAR(WindowOrigin(left_).x, PixelOf({-1.5, 0, 0}).x, 1.0) << s.dx;
  }
  EXPECT_TRUE(tracker.Release());
}

// With SHIFT a press toggles the object's mark and keeps the other marks.
TEST_F(CrQTrackObjectMoveTest, ShiftTogglesTheMark) {
  ShiftDown shift;
  platform::ScopedService<platform::KeyState> keys(&shift);
  left_->SetMarked(1);
  right_->SetMarked(1);
  for (bool expected : {false, true}) {
    CrQTrackObjectMove tracker;
    ASSERT_TRUE(tracker.Press(PixelOf({0.8, 0.3, 0}), 0, view_.get(), doc_->TrackHost()));
    EXPECT_EQ(right_->IsMarked(), expected);
    EXPECT_TRUE(left_->IsMarked());
  }
}

// A press on empty space outlines the rectangle while dragging and marks what lies inside
// at the release; the guide records go again.
TEST_F(CrQTrackObjectMoveTest, ARectangleMarksTheObjectsInside) {
  struct Case {
    CrVec3 from, to;
    bool left, right;
  };
  const Case cases[] = {{{-1.8, -0.5, 0}, {-0.2, 1.5, 0}, true, false},
                        {{-1.8, -0.5, 0}, {1.8, 1.5, 0}, true, true},
                        {{0.0, 1.2, 0}, {1.8, 1.7, 0}, false, false}};
  for (const Case& c : cases) {
    left_->SetMarked(0);
    right_->SetMarked(0);
    CrQTrackObjectMove tracker;
    ASSERT_TRUE(tracker.Press(PixelOf(c.from), 0, view_.get(), doc_->TrackHost()));
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_TRUE(tracker.IsRectangle());
    const CrQMousePoint to = PixelOf(c.to);
    EXPECT_TRUE(tracker.Drag({static_cast<int16_t>((PixelOf(c.from).x + to.x) / 2), to.y}, 0));
    EXPECT_TRUE(tracker.Drag(to, 0));
    EXPECT_EQ(view_->GuideRecords()->Count(), 4);
    EXPECT_TRUE(tracker.Release());
    EXPECT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(view_->GuideRecords()->Count(), 0);
    EXPECT_EQ(left_->IsMarked(), c.left) << c.to.x;
    EXPECT_EQ(right_->IsMarked(), c.right) << c.to.x;
  }
}

// The primitive builder in an axis view makes a new object at every move, sized by the
// drag from the press point: the object of the previous move goes, and the release keeps
// the last. Kind 3 without the mirror flag is the whole plane, facing the guide axis, and
// its first extent counts twice.
TEST_F(CrQTrackObjectMoveTest, PrimitiveMovesInAnAxisViewMakeOneObjectSizedByTheDrag) {
  ASSERT_NE(view_->GetAxisView(), -1);
  const int32_t children = doc_->GetChildCount();
  CrQTrackPrimitive tracker(3);
  const CrQMousePoint press = PixelOf({0.2, 1.5, 0});
  ASSERT_TRUE(tracker.Press(press, 0, view_.get(), doc_->TrackHost()));
  EXPECT_EQ(tracker.Value(), CrQTrackPrimitive::kDefaultValue);
  for (int16_t d : {10, 20}) {
    EXPECT_TRUE(tracker.Drag({static_cast<int16_t>(press.x + d), static_cast<int16_t>(press.y + d)}, 0));
    ASSERT_EQ(gEngine.errorState, 0) << d;
    ASSERT_NE(tracker.Made(), nullptr) << d;
    EXPECT_EQ(tracker.Made()->GetParent(), doc_.get()) << d;
    EXPECT_EQ(doc_->GetChildCount(), children + 1) << d;
    CrBox box;
    GetObjectBounds(*doc_, tracker.Made(), &box);
    EXPECT_NEAR(box.min.z, box.max.z, 1e-9) << d;
    // In the window: from the press point 2d to the right and d down.
    CrVec3 lo, hi;
    view_->ProjectToWindowF(box.min, &lo);
    view_->ProjectToWindowF(box.max, &hi);
    EXPECT_NEAR(std::min(lo.x, hi.x), press.x, 1.5) << d;
    EXPECT_NEAR(std::max(lo.x, hi.x), press.x + 2 * d, 1.5) << d;
    EXPECT_NEAR(std::min(lo.y, hi.y), press.y, 1.5) << d;
    EXPECT_NEAR(std::max(lo.y, hi.y), press.y + d, 1.5) << d;
  }
  CrMObject* made = tracker.Made();
  EXPECT_TRUE(tracker.Release());
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(doc_->GetChildCount(), children + 1);
  EXPECT_EQ(doc_->GetChild(children), made);
  VerifyAllMeshes(*doc_);
}

// Outside an axis view the primitive builder moves objects as the mover does.
TEST_F(CrQTrackObjectMoveTest, PrimitiveOutsideAnAxisViewMovesObjects) {
  view_->SetAngles(0.3, 0.2, 0.0);
  view_->UpdateAxisViewFlag();
  view_->SetGuideMode(CrGuideMode::kScreenPlane);
  CrGlClear();
  view_->RenderTiled(doc_->Scene());
  ASSERT_EQ(view_->GetAxisView(), -1);
  const CrQMousePoint press = PixelOf({0.8 + 0.5, 0.3, 0});
  CrQTrackPrimitive tracker(3);
  ASSERT_TRUE(tracker.Press(press, 0, view_.get(), doc_->TrackHost()));
  ASSERT_EQ(tracker.Object(), right_);
  const CrVec3 before = WindowOrigin(right_);
  ASSERT_TRUE(tracker.Drag({static_cast<int16_t>(press.x + 15), static_cast<int16_t>(press.y - 8)}, 0));
  const CrVec3 after = WindowOrigin(right_);
  EXPECT_NEAR(after.x - before.x, 15, 0.01);
  EXPECT_NEAR(after.y - before.y, -8, 0.01);
  EXPECT_TRUE(tracker.Release());
}

}  // namespace
