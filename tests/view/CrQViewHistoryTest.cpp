// The view history: camera states pushed into the ring of ten records, stepped back and
// forward exactly, the oldest dropped by the eleventh, and the questions the menus ask.
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/EngineGlobals.h"
#include "engine/view/CrQView.h"
#include "tests/view/ViewTestSupport.h"

namespace {

// Everything a history record keeps of the view.
struct Camera {
  int32_t kind, savedKind;
  CrVec3 centre;
  double yaw, pitch, roll, eye, zoom, scene;
  int32_t guideAxis;
  CrGuideMode guideMode;

  static Camera Of(const CrQView& view) {
    Camera c{};
    view.GetProjectionKind(&c.kind);
    view.GetLookAtCentre(&c.centre);
    view.GetAngles(&c.yaw, &c.pitch, &c.roll);
    c.eye = view.GetEyeDistance();
    c.zoom = view.GetZoomDistanceRaw();
    c.scene = view.GetSceneSize();
    c.guideAxis = view.GetGuideAxis();
    c.guideMode = view.GetGuideMode();
    return c;
  }
  bool operator==(const Camera& o) const {
    return kind == o.kind && centre.x == o.centre.x && centre.y == o.centre.y && centre.z == o.centre.z &&
           yaw == o.yaw && pitch == o.pitch && roll == o.roll && eye == o.eye && zoom == o.zoom && scene == o.scene &&
           guideAxis == o.guideAxis && guideMode == o.guideMode;
  }
};

class CrQViewHistoryTest : public EngineStateTest {
 protected:
  // A camera different for every step i, in every field the history keeps.
  static void Change(CrQView& view, int i) {
    view.SetProjectionKindRaw(i % 2 == 0 ? kCrProjectionOrtho : kCrProjectionNarrow);
    view.SetAngles(0.1 * i + 0.013, -0.05 * i, 0.001 * i);
    view.SetLookAtCentre({1.0 / (i + 3), 2.0 * i, -0.7 * i});
    view.SetEyeDistance(3.0 + i / 7.0);
    view.SetZoomDistanceRaw(0.5 + i / 11.0);
    view.SetSceneSize(100.0 + i);
    view.SetGuideAxis(1 + i % 3);
    view.SetGuideMode(static_cast<CrGuideMode>(10 + i));
  }
};

TEST_F(CrQViewHistoryTest, SteppingBackAndForwardRestoresEachCameraExactly) {
  CrQView view;
  view.ResetHistory();
  std::vector<Camera> cameras;
  for (int i = 0; i < 5; ++i) {
    Change(view, i);
    view.PushHistory();
    EXPECT_FALSE(view.IsHistoryChanged());
    cameras.push_back(Camera::Of(view));
  }
  EXPECT_EQ(view.GetHistoryCurrent(), 5);
  EXPECT_TRUE(view.CanGoBack());
  EXPECT_FALSE(view.CanGoForward());
  for (int i = 3; i >= 0; --i) {
    view.HistoryBack();
    EXPECT_TRUE(Camera::Of(view) == cameras[i]) << "back to " << i;
    EXPECT_FALSE(view.IsHistoryChanged());
  }
  // Record 0 was never stored: nothing older.
  EXPECT_FALSE(view.CanGoBack());
  view.HistoryBack();
  EXPECT_TRUE(Camera::Of(view) == cameras[0]);
  for (int i = 1; i < 5; ++i) {
    EXPECT_TRUE(view.CanGoForward());
    view.HistoryForward();
    EXPECT_TRUE(Camera::Of(view) == cameras[i]) << "forward to " << i;
  }
  EXPECT_FALSE(view.CanGoForward());
  view.HistoryForward();
  EXPECT_TRUE(Camera::Of(view) == cameras[4]);
}

TEST_F(CrQViewHistoryTest, TheEleventhRecordDropsTheOldest) {
  CrQView view;
  view.ResetHistory();
  std::vector<Camera> cameras;
  for (int i = 0; i < 11; ++i) {
    Change(view, i);
    view.PushHistory();
    cameras.push_back(Camera::Of(view));
  }
  // Pushes 10 and 11 went round into records 0 and 1; the oldest moved on by one twice.
  EXPECT_EQ(view.GetHistoryCurrent(), 1);
  EXPECT_EQ(view.GetHistoryNewest(), 1);
  EXPECT_EQ(view.GetHistoryOldest(), 2);
  for (int i = 0; i < CrQView::kHistorySize; ++i) EXPECT_EQ(view.GetHistoryRecord(i).empty, 0) << i;
  // Nine steps back reach the oldest kept camera, the second pushed; a tenth does
  // nothing.
  for (int step = 1; step <= 9; ++step) {
    ASSERT_TRUE(view.CanGoBack()) << step;
    view.HistoryBack();
    EXPECT_TRUE(Camera::Of(view) == cameras[10 - step]) << step;
  }
  EXPECT_TRUE(Camera::Of(view) == cameras[1]);
  EXPECT_FALSE(view.CanGoBack());
  view.HistoryBack();
  EXPECT_TRUE(Camera::Of(view) == cameras[1]);
  EXPECT_EQ(view.GetHistoryCurrent(), view.GetHistoryOldest());
}

TEST_F(CrQViewHistoryTest, TheFirstStepBackAfterAResetStoresTheCameraAndFindsNothingOlder) {
  CrQView view;
  Change(view, 3);
  view.ResetHistory();
  EXPECT_TRUE(view.IsHistoryChanged());
  EXPECT_FALSE(view.CanGoBack());
  const Camera before = Camera::Of(view);
  view.HistoryBack();
  EXPECT_EQ(view.GetHistoryCurrent(), 1);
  EXPECT_EQ(view.GetHistoryRecord(1).empty, 0);
  EXPECT_EQ(view.GetHistoryRecord(0).empty, 1);
  EXPECT_FALSE(view.IsHistoryChanged());
  EXPECT_TRUE(Camera::Of(view) == before);
}

TEST_F(CrQViewHistoryTest, UnsavedChangesAllowBackButNotForward) {
  CrQView view;
  view.ResetHistory();
  Change(view, 1);
  view.PushHistory();
  Change(view, 2);
  view.PushHistory();
  view.HistoryBack();
  EXPECT_TRUE(view.CanGoForward());
  // A camera change since the last push: forward is gone, back stays (it pushes first).
  view.SetAngles(0.3, 0.2, 0.1);
  EXPECT_TRUE(view.IsHistoryChanged());
  EXPECT_FALSE(view.CanGoForward());
  EXPECT_TRUE(view.CanGoBack());
  // The push that stepping back makes replaces the records after the current one.
  view.HistoryBack();
  EXPECT_EQ(view.GetHistoryNewest(), 2);
  EXPECT_EQ(view.GetHistoryCurrent(), 1);
  EXPECT_TRUE(view.CanGoForward());
  view.HistoryForward();
  double yaw, pitch, roll;
  view.GetAngles(&yaw, &pitch, &roll);
  EXPECT_EQ(yaw, 0.3);
  EXPECT_EQ(pitch, 0.2);
}

TEST_F(CrQViewHistoryTest, CameraSettersMarkTheHistoryChanged) {
  CrQView view;
  struct Case {
    const char* name;
    void (*change)(CrQView&);
  };
  const Case cases[] = {
      {"centre",
       [](CrQView& v) {
         v.SetLookAtCentre({1, 2, 3});
       }},
      {"angles", [](CrQView& v) { v.SetAngles(0.5, 0.1, 0.0); }},
      {"distance", [](CrQView& v) { v.SetDistance(2.0); }},
      {"eye distance", [](CrQView& v) { v.SetEyeDistance(9.0); }},
      {"kind", [](CrQView& v) { v.SetProjectionKind(kCrProjectionOrtho); }},
      {"raw kind", [](CrQView& v) { v.SetProjectionKindRaw(kCrProjectionWide); }},
      {"preset", [](CrQView& v) { v.SetOrientationPreset(3); }},
      {"view angle", [](CrQView& v) { v.SetViewAngle(40); }},
  };
  for (const Case& c : cases) {
    view.SetProjectionKindRaw(kCrProjectionViewAngle);
    view.PushHistory();
    ASSERT_FALSE(view.IsHistoryChanged()) << c.name;
    c.change(view);
    EXPECT_TRUE(view.IsHistoryChanged()) << c.name;
  }
  // The scene pass sizing the scene is no camera change of the user's.
  view.PushHistory();
  view.SetSceneSize(42.0);
  EXPECT_FALSE(view.IsHistoryChanged());
}

TEST_F(CrQViewHistoryTest, RestoringTakesTheGuideModeAsSavedOnlyWithASavedAxisAndNoSavedMode) {
  CrQView view;
  view.SetGuideAxis(3);
  view.SetGuideMode(CrGuideMode::kAxisPlane);
  view.SaveGuideSettings();
  view.SetGuideAxis(1);
  view.SetGuideMode(static_cast<CrGuideMode>(7));
  view.StoreHistory(4);
  view.ClearSavedGuideSettings();
  view.SetGuideMode(static_cast<CrGuideMode>(2));
  view.RestoreHistory(4);
  EXPECT_EQ(view.GetGuideAxis(), 1);
  EXPECT_EQ(view.GetGuideMode(), static_cast<CrGuideMode>(7));
  // The record's saved axis 3 comes back; the saved mode was 0 and takes the record's.
  ASSERT_TRUE(view.RestoreGuideSettings());
  EXPECT_EQ(view.GetGuideAxis(), 3);
  EXPECT_EQ(view.GetGuideMode(), static_cast<CrGuideMode>(7));
  // Indices outside the ring change nothing.
  const Camera before = Camera::Of(view);
  view.StoreHistory(10);
  view.RestoreHistory(-1);
  EXPECT_TRUE(Camera::Of(view) == before);
}

}  // namespace
