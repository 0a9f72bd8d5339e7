// The bone-drag tracker's mouse road: a press in a view picks the bone under the mouse
// through the document's picking; anything else leaves the tracker without an object.
#include <gtest/gtest.h>

#include <memory>

#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/CrQTrackBoneDrag.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/CrQViewPick.h"
#include "engine/gl/CrGlLayer.h"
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
    view_->RenderTiled(doc_.get());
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
    tracker.Start(&mouse, 0, view_.get(), doc_.get(), nullptr, nullptr);
    ASSERT_EQ(gEngine.errorState, 0) << c.at.y;
    EXPECT_EQ(tracker.Object(), bones_) << c.at.y;
    EXPECT_EQ(tracker.DraggedJoint(), c.line->endA) << c.at.y;
  }
}

TEST_F(CrQTrackPickTest, APressOnNothingLeavesTheTrackerWithoutAnObject) {
  CrQTrackBoneDrag tracker;
  const CrQMousePoint mouse = PixelOf({0.7, 0.3, 0});  // beside the bones, in the picture
  tracker.Start(&mouse, 0, view_.get(), doc_.get(), nullptr, nullptr);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(tracker.Object(), nullptr);
  // A move then changes nothing.
  const CrVec3 before = thigh_->endB->position;
  const CrVec3 m = {1, 0, 0};
  tracker.Move(nullptr, 0, &m);
  EXPECT_EQ(thigh_->endB->position.x, before.x);
}

}  // namespace
