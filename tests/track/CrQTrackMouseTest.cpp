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
#include "tests/track/HeldKeys.h"
#include "tests/view/ViewTestSupport.h"

namespace {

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
    view_->RenderTiled(doc_->Scene());
    ASSERT_EQ(gEngine.errorState, 0);
    track_.Press({30, 20}, 0, view_.get(), doc_->TrackHost());
    track_.SetWorkingPoint({0.1, 0.2, 0.3});
  }
  void TearDown() override {
    if (view_) view_->MakeCurrent(false);
    view_.reset();
    doc_.reset();
    EngineStateTest::TearDown();
  }
  CrVec3 Motion(CrTrackConstraint constraint, CrQMousePoint mouse, double factor, const char* name) {
    track_.SetPixelFactor(factor);
    CrVec3 m = {9, 9, 9};
    track_.MotionFromMouse(constraint, mouse, &m);
    EXPECT_EQ(gEngine.errorState, 0) << name;
    return m;
  }

  // The motion of a drag from (30, 20) to (36, 11) with the guide on the given axis.
  CrVec3 GuideAxisMotion(int32_t axis, bool noSnap) {
    view_->SetGuideAxis(axis);
    track_.SetPixelFactor(1e6);
    CrVec3 m = {9, 9, 9};
    track_.MotionForEvent({36, 11}, &m, noSnap);
    return m;
  }

  std::unique_ptr<CrMDocObj> doc_;
  std::unique_ptr<CrQView> view_;
  CrQTrack track_;
};

TEST_F(CrQTrackMouseTest, MotionIsHeldToSixTimesThePixelDistance) {
  // Each constraint with the coordinates it holds fixed.
  struct Case {
    CrTrackConstraint constraint;
    const char* name;
    bool fixedX, fixedY, fixedZ;
  };
  const Case cases[] = {
      {CrTrackConstraint::kPlaneAcrossX, "plane across x", true, false, false},
      {CrTrackConstraint::kPlaneAcrossY, "plane across y", false, true, false},
      {CrTrackConstraint::kPlaneAcrossZ, "plane across z", false, false, true},
      {CrTrackConstraint::kLineAlongZ, "line along z", true, true, false},
      {CrTrackConstraint::kLineAlongX, "line along x", false, true, true},
      {CrTrackConstraint::kLineAlongY, "line along y", true, false, true},
      {CrTrackConstraint::kPlaneFacingCamera, "plane facing the camera", false, false, false},
  };
  for (const Case& c : cases) {
    // Back at the press point: no motion at all.
    const CrVec3 none = Motion(c.constraint, {30, 20}, 1.0, c.name);
    EXPECT_EQ(CrVecLength(&none), 0.0) << c.name;
    // Far enough with a large factor: the constraint alone; then held to 6 x 5 x factor.
    const CrVec3 free = Motion(c.constraint, {33, 16}, 1e6, c.name);
    ASSERT_GT(CrVecLength(&free), 1e-6) << c.name;
    const double factor = 1e-4;
    const CrVec3 held = Motion(c.constraint, {33, 16}, factor, c.name);
    EXPECT_NEAR(CrVecLength(&held), 6.0 * 5.0 * factor, 1e-15) << c.name;
    const double k = CrVecLength(&held) / CrVecLength(&free);
    EXPECT_NEAR(held.x, free.x * k, 1e-15) << c.name;
    EXPECT_NEAR(held.y, free.y * k, 1e-15) << c.name;
    EXPECT_NEAR(held.z, free.z * k, 1e-15) << c.name;
    // Each constraint keeps the point on its plane or line (up to rounding).
    const double e = 1e-12;
    const bool onConstraint = (!c.fixedX || std::fabs(free.x) < e) && (!c.fixedY || std::fabs(free.y) < e) &&
                              (!c.fixedZ || std::fabs(free.z) < e);
    EXPECT_TRUE(onConstraint) << c.name;
  }
}

TEST_F(CrQTrackMouseTest, ShiftKeepsTheLargerComponentOfThePlane) {
  ShiftDown shift;
  platform::ScopedService<platform::KeyState> keys(&shift);
  view_->SetGuideMode(CrGuideMode::kAxisPlane);
  for (int32_t axis : {1, 2, 3}) {
    const CrVec3 m = GuideAxisMotion(axis, false);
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
    const CrVec3 both = GuideAxisMotion(axis, true);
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

TEST_F(CrQTrackMouseTest, AltHoldsTheMotionToTheLineAlongTheGuideAxis) {
  AltDown alt;
  platform::ScopedService<platform::KeyState> keys(&alt);
  view_->SetGuideMode(CrGuideMode::kAxisPlane);
  for (int32_t axis : {1, 2, 3}) {
    const CrVec3 m = GuideAxisMotion(axis, false);
    ASSERT_EQ(gEngine.errorState, 0) << axis;
    const double c[3] = {m.x, m.y, m.z};
    // Only the component along the axis moves.
    for (int i = 0; i < 3; ++i) {
      if (i == axis - 1)
        EXPECT_GT(std::fabs(c[i]), 1e-6) << axis;
      else
        EXPECT_NEAR(c[i], 0.0, 1e-12) << axis << " " << i;
    }
  }
}

TEST_F(CrQTrackMouseTest, OtherGuideModesGiveNoMotion) {
  view_->SetGuideMode(static_cast<CrGuideMode>(3));
  CrVec3 m = {9, 9, 9};
  track_.MotionForEvent({40, 10}, &m, false);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(CrVecLength(&m), 0.0);
}

}  // namespace
