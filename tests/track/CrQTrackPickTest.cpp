// The bone-drag tracker's mouse road: a press in a view picks the bone under the mouse
// through the document's picking; anything else leaves the tracker without an object.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/base/CrAlloc.h"

#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/CrQViewPick.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/track/CrQTrackBoneDrag.h"
#include "engine/view/CrQView.h"
#include "tests/support/CharacterBuilder.h"
#include "tests/view/ViewTestSupport.h"

namespace {

class CrQTrackPickTest : public EngineStateTest {
 protected:
  void SetUp() override {
    EngineStateTest::SetUp();
    doc_ = std::make_unique<CrMDocObj>();
    auto* character = new CrMGroupObj;
    doc_->AddChild(character);
    CharacterBuilder c(character);
    bones_ = c.bones();
    CrMVertex* hip = c.Joint({0, -1, 0}, CrMBoneObj::kRootJoint);
    CrMVertex* knee = c.Joint({0, 0, 0});
    CrMVertex* foot = c.Joint({0, 1, 0});
    thigh_ = c.Bone(hip, knee);
    shin_ = c.Bone(knee, foot);
    c.MakeBoneRecords();
    view_ = std::make_unique<CrQView>(Sized(80, 80));
    view_->SetShowGuides(0);
    view_->SetProjectionKind(kCrProjectionOrtho);
    view_->SetAngles(0.0, 0.0, 0.0);
    view_->SetSupersampling(0);
    view_->SetRenderTarget(Sized(80, 80), false);
    ASSERT_TRUE(view_->MakeCurrent(true));
    // The skeleton fills the picture, so that its bones lie many pixels apart.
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
  // The window point of a model point, rounded to a pixel.
  CrQMousePoint PixelOf(const CrVec3& p) {
    CrVec3 w;
    view_->ProjectToWindowF(p, &w);
    return {static_cast<int16_t>(w.x), static_cast<int16_t>(w.y)};
  }

  std::unique_ptr<CrMDocObj> doc_;
  std::unique_ptr<CrQView> view_;
  CrMBoneObj* bones_ = nullptr;
  CrMLine* thigh_ = nullptr;
  CrMLine* shin_ = nullptr;
};

TEST_F(CrQTrackPickTest, APressOnABonePicksItsSkeletonAndJoint) {
  struct Case {
    CrVec3 at;
    CrMLine* line;
  };
  const Case cases[] = {{{0, -0.5, 0}, thigh_}, {{0, 0.6, 0}, shin_}};
  for (const Case& c : cases) {
    CrQTrackBoneDrag tracker;
    const CrQMousePoint mouse = PixelOf(c.at);
    tracker.Start(&mouse, 0, view_.get(), doc_->TrackHost(), nullptr, nullptr);
    ASSERT_EQ(gEngine.errorState, 0) << c.at.y;
    EXPECT_EQ(tracker.Object(), bones_) << c.at.y;
    EXPECT_EQ(tracker.DraggedJoint(), c.line->endA) << c.at.y;
  }
}

TEST_F(CrQTrackPickTest, APressOnNothingLeavesTheTrackerWithoutAnObject) {
  CrQTrackBoneDrag tracker;
  const CrQMousePoint mouse = PixelOf({0.7, 0.3, 0});  // beside the bones, in the picture
  tracker.Start(&mouse, 0, view_.get(), doc_->TrackHost(), nullptr, nullptr);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(tracker.Object(), nullptr);
  // A move then changes nothing.
  const CrVec3 before = thigh_->endB->position;
  const CrVec3 m = {1, 0, 0};
  tracker.Move(nullptr, 0, &m);
  EXPECT_EQ(thigh_->endB->position.x, before.x);
}

// The tracker's pick reaches ten pixels from a line, farther than the view's own element
// pick; a point near a joint picks the joint; empty space picks nothing.
TEST_F(CrQTrackPickTest, PickAtFindsElementsWithinTenPixels) {
  const CrQMousePoint mid = PixelOf({0, -0.5, 0});
  const CrQMousePoint hip = PixelOf(thigh_->endA->position);
  const CrQMousePoint knee = PixelOf(thigh_->endB->position);
  // The joints lie far enough from the middle of the thigh that only the line is in reach.
  ASSERT_GT(std::abs(mid.y - hip.y), 14);
  ASSERT_GT(std::abs(mid.y - knee.y), 14);
  struct Case {
    int32_t dx, dy;
    CrMElement* element;  // what PickAt answers
    bool viewPickFinds;   // whether the view's own pick (4 pixels) finds it as well
  };
  const Case cases[] = {
      {0, 0, thigh_, true},
      {7, 0, thigh_, false},
      {-8, 0, thigh_, false},
      {16, 0, nullptr, false},
      {0, knee.y - mid.y, thigh_->endB, true},
      {6, knee.y - mid.y, thigh_->endB, false},
  };
  CrQTrack tracker;
  tracker.Press(mid, 0, view_.get(), doc_->TrackHost());
  for (const Case& c : cases) {
    const int32_t x = mid.x + c.dx, y = mid.y + c.dy;
    CrMObject* object = reinterpret_cast<CrMObject*>(this);
    CrVec3 point = {9, 9, 9};
    CrMElement* element = tracker.PickAt(x, y, &object, &point);
    ASSERT_EQ(gEngine.errorState, 0) << c.dx << " " << c.dy;
    EXPECT_EQ(element, c.element) << c.dx << " " << c.dy;
    EXPECT_EQ(object, c.element ? static_cast<CrMObject*>(bones_) : nullptr) << c.dx << " " << c.dy;
    if (c.element) {
      // The point hit lies on the mouse's ray, at the height of the mouse.
      EXPECT_NEAR(point.y, c.dy == 0 ? -0.5 : 0.0, 0.05) << c.dx << " " << c.dy;
      EXPECT_NE(point.x, 9.0) << c.dx << " " << c.dy;
    }
    CrQViewPick pick(view_.get(), doc_.get());
    CrVec3 viewPoint;
    EXPECT_EQ(pick.PickElement(CrPackWindowPixel(x, y), &viewPoint) == c.element && c.element, c.viewPickFinds)
        << c.dx << " " << c.dy;
  }
}

TEST_F(CrQTrackPickTest, PickAtWithoutAViewIsDeclined) {
  CrQTrack tracker;
  CrMObject* object = reinterpret_cast<CrMObject*>(this);
  EXPECT_EQ(tracker.PickAt(1, 1, &object, nullptr), nullptr);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(gEngine.errorState, 1);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
}

// The box guide: four lines round the window rectangle, appended after what the view
// holds, in the order of the rectangle's corners.
TEST_F(CrQTrackPickTest, AddBoxGuideOutlinesTheRectangle) {
  CrQTrack tracker;
  tracker.Press({3, 4}, 0, view_.get(), doc_->TrackHost());
  CrMArray<CrQView::GuideRecord>* records = view_->GuideRecords();
  ASSERT_TRUE(records->Add({{1, 2, 3}, {4, 5, 6}, 7}));
  tracker.AddBoxGuide({3, 4}, {20, -6});
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(records->Count(), 5);
  EXPECT_EQ(records->GetAt(0).lineCode, 7);
  const double expected[4][4] = {{3, 4, 20, 4}, {20, 4, 20, -6}, {20, -6, 3, -6}, {3, -6, 3, 4}};
  for (int32_t i = 0; i < 4; ++i) {
    const CrQView::GuideRecord r = records->GetAt(i + 1);
    EXPECT_EQ(r.lineCode, CrQTrack::kBoxGuideCode) << i;
    const double got[4] = {r.a.x, r.a.y, r.b.x, r.b.y};
    for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(got[k], expected[i][k]) << i << " " << k;
    EXPECT_EQ(r.a.z, 0.0) << i;
    EXPECT_EQ(r.b.z, 0.0) << i;
  }
}

// Running out of memory while the outline grows the list records the failure and stops:
// the records already appended stay, no later one is added.
TEST_F(CrQTrackPickTest, AddBoxGuideStopsWhenMemoryRunsOut) {
  struct Case {
    int32_t before;  // records in the list first
    int32_t after;   // records after the failed outline
  };
  // The first block holds 10 records: with none, the first append needs memory; with 9,
  // the second.
  const Case cases[] = {{0, 0}, {9, 10}};
  for (const Case& c : cases) {
    CrMArray<CrQView::GuideRecord>* records = view_->GuideRecords();
    records->Clear();
    for (int32_t i = 0; i < c.before; ++i) ASSERT_TRUE(records->Add({{0, 0, 0}, {0, 0, 0}, 1}));
    CrQTrack tracker;
    tracker.Press({0, 0}, 0, view_.get(), doc_->TrackHost());
    {
      CrScopedAllocFailure fail([](std::size_t) { return true; });
      tracker.AddBoxGuide({0, 0}, {5, 5});
    }
    EXPECT_EQ(gEngine.errorState, 2) << c.before;
    EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory) << c.before;
    EXPECT_EQ(records->Count(), c.after) << c.before;
    CrClearError();
  }
}

}  // namespace
