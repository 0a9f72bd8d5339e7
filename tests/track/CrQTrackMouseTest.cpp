// The drag tracker base's mouse road in a real view: the motion under a constraint, held
// to six times the mouse's pixel distance, and SHIFT keeping the larger component.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/view/CrQView.h"
#include "platform/KeyState.h"
#include "tests/view/ViewTestSupport.h"

namespace {

class ShiftDown : public platform::KeyState {
 public:
  bool IsDown(int32_t key) override { return key == platform::kVkShift; }
};

class CrQTrackMouseTest : public EngineStateTest {
 protected:
  void SetUp() override {
    EngineStateTest::SetUp();
    doc_ = std::make_unique<CrMDocObj>();
    view_ = std::make_unique<CrQView>(Sized(60, 40));
    view_->SetShowGuides(0);
    view_->SetProjectionKind(kCrProjectionOrtho);
    view_->SetAngles(0.3, -0.2, 0.0);
    view_->SetSupersampling(0);
    view_->SetRenderTarget(Sized(60, 40), false);
    ASSERT_TRUE(view_->MakeCurrent(true));
    CrGlClear();
    view_->RenderTiled(doc_.get());
    ASSERT_EQ(gEngine.errorState, 0);
    track_.Press({30, 20}, 0, view_.get(), doc_.get());
    track_.SetWorkingPoint({0.1, 0.2, 0.3});
  }
  void TearDown() override {
    if (view_) view_->MakeCurrent(false);
    view_.reset();
    doc_.reset();
    EngineStateTest::TearDown();
  }
  CrVec3 Motion(int32_t mode, CrQMousePoint mouse, double factor) {
    track_.SetPixelFactor(factor);
    CrVec3 m = {9, 9, 9};
    track_.MotionFromMouse(mode, mouse, 0, &m);
    EXPECT_EQ(gEngine.errorState, 0) << mode;
    return m;
  }

  std::unique_ptr<CrMDocObj> doc_;
  std::unique_ptr<CrQView> view_;
  CrQTrack track_;
};

TEST_F(CrQTrackMouseTest, MotionIsHeldToSixTimesThePixelDistance) {
  for (int32_t mode : {1, 2, 3, 4, 5, 6, 12}) {
    // Back at the press point: no motion at all.
    const CrVec3 none = Motion(mode, {30, 20}, 1.0);
    EXPECT_EQ(CrVecLength(&none), 0.0) << mode;
    // Far enough with a large factor: the constraint alone; then held to 6 x 5 x factor.
    const CrVec3 free = Motion(mode, {33, 16}, 1e6);
    ASSERT_GT(CrVecLength(&free), 1e-6) << mode;
    const double factor = 1e-4;
    const CrVec3 held = Motion(mode, {33, 16}, factor);
    EXPECT_NEAR(CrVecLength(&held), 6.0 * 5.0 * factor, 1e-15) << mode;
    const double k = CrVecLength(&held) / CrVecLength(&free);
    EXPECT_NEAR(held.x, free.x * k, 1e-15) << mode;
    EXPECT_NEAR(held.y, free.y * k, 1e-15) << mode;
    EXPECT_NEAR(held.z, free.z * k, 1e-15) << mode;
    // Each constraint keeps the point on its plane or line.
    // Each constraint keeps the point on its plane or line (up to rounding).
    const double e = 1e-12;
    const bool onConstraint[] = {
        true,
        std::fabs(free.x) < e,
        std::fabs(free.y) < e,
        std::fabs(free.z) < e,
        std::fabs(free.x) < e && std::fabs(free.y) < e,
        std::fabs(free.y) < e && std::fabs(free.z) < e,
        std::fabs(free.x) < e && std::fabs(free.z) < e,
    };
    EXPECT_TRUE(onConstraint[mode == 12 ? 0 : mode]) << mode;
  }
}

TEST_F(CrQTrackMouseTest, ShiftKeepsTheLargerComponentOfThePlane) {
  ShiftDown shift;
  platform::ScopedService<platform::KeyState> keys(&shift);
  view_->SetGuideMode(CrGuideMode::kAxisPlane);
  for (int32_t axis : {1, 2, 3}) {
    view_->SetGuideAxis(axis);
    track_.SetPixelFactor(1e6);
    CrVec3 m = {9, 9, 9};
    track_.MotionForEvent({36, 11}, 0, &m, false);
    ASSERT_EQ(gEngine.errorState, 0);
    const double c[3] = {m.x, m.y, m.z};
    // Across the plane there is nothing to speak of; of the two in it, one is zeroed.
    EXPECT_NEAR(c[axis - 1], 0.0, 1e-12) << axis;
    int zeros = 0, kept = -1;
    for (int i = 0; i < 3; ++i) {
      if (i == axis - 1) continue;
      if (c[i] == 0.0)
        ++zeros;
      else
        kept = i;
    }
    EXPECT_EQ(zeros, 1) << axis;
    // With no-snap the plane's two components stay.
    CrVec3 both = {9, 9, 9};
    track_.MotionForEvent({36, 11}, 0, &both, true);
    const double d[3] = {both.x, both.y, both.z};
    ASSERT_GE(kept, 0);
    EXPECT_EQ(c[kept], d[kept]);
    for (int i = 0; i < 3; ++i) {
      if (i != kept && i != axis - 1) {
        EXPECT_LE(std::fabs(d[i]), std::fabs(d[kept])) << axis;
      }
    }
  }
}

TEST_F(CrQTrackMouseTest, OtherGuideModesGiveNoMotion) {
  view_->SetGuideMode(static_cast<CrGuideMode>(3));
  CrVec3 m = {9, 9, 9};
  track_.MotionForEvent({40, 10}, 0, &m, false);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(CrVecLength(&m), 0.0);
}

}  // namespace
