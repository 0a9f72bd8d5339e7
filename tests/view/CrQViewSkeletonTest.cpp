// The skeleton's record kinds as the view draws them: each kind's colour, as a point or a
// line, in OpenGL and on a canvas; and a document's records drawn without disturbing the
// tracker's current list.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "engine/base/EngineGlobals.h"
#include "engine/view/CrQView.h"
#include "platform/Canvas.h"
#include "tests/view/ViewTestSupport.h"

namespace {

bool Near(const std::array<int, 3>& a, const std::array<int, 3>& b) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > 3) return false;
  return true;
}

struct Style {
  int32_t kind;
  std::array<int, 3> rgb;
  bool point;
};
// Blend zone grey, middle yellow, joint of a skeleton pass black, bone blue, joint green,
// root red, twist orange, selected joint magenta.
const Style kStyles[] = {
    {12, {128, 128, 128}, false}, {13, {255, 255, 0}, true}, {14, {0, 0, 0}, true},      {17, {0, 128, 255}, false},
    {18, {0, 204, 0}, true},      {19, {255, 0, 0}, true},   {20, {255, 128, 0}, false}, {21, {255, 0, 255}, true},
};

class CrQViewSkeletonTest : public testing::Test {
 protected:
  void SetUp() override { CrClearError(); }
  void TearDown() override { CrClearError(); }
};

TEST_F(CrQViewSkeletonTest, EachKindDrawsInItsOwnColour) {
  CrQView view(Sized(64, 48));
  ASSERT_TRUE(view.MakeCurrent(true));
  view.SetOrientationPreset(2);  // front, orthographic
  view.SetViewportAndProjection(Sized(64, 48), true);
  CrVec3 at;
  view.ProjectToWindowF({0, 0, 0}, &at);
  const int x = static_cast<int>(std::lround(at.x)), y = static_cast<int>(std::lround(at.y));
  for (const Style& s : kStyles) {
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    CrQFeedbackList records;
    // A mark at the origin, or a line through it.
    const CrVec3 a = s.point ? CrVec3{0, 0, 0} : CrVec3{-1, 0, 0};
    const CrVec3 b = s.point ? CrVec3{0, 0, 0} : CrVec3{1, 0, 0};
    ASSERT_TRUE(records.AddOrFail(CrQFeedbackRecord{a, b, s.kind}));
    ASSERT_TRUE(view.AppendToList({5, 5, 0}, {6, 6, 0}, 10));  // a tracker's record, kept
    view.DrawMarkRecordsGL(records);
    EXPECT_EQ(view.GetSelectionList()->Count(), 1) << s.kind;
    view.ClearList();
    platform::Bitmap picture;
    view.GetGlContext()->ReadPicture(picture);
    bool found = false;
    for (int dy = -1; dy <= 1 && !found; ++dy)
      for (int dx = -1; dx <= 1 && !found; ++dx) found = Near(RgbAt(picture, x + dx, y + dy), s.rgb);
    EXPECT_TRUE(found) << "kind " << s.kind;
    // A mark is a point a few pixels across, not a line.
    if (s.point) {
      EXPECT_TRUE(Near(RgbAt(picture, x + 12, y), {255, 255, 255})) << s.kind;
    }
  }
  view.MakeCurrent(false);
  EXPECT_EQ(gEngine.errorState, 0);
}

TEST_F(CrQViewSkeletonTest, OnACanvasTheKindsKeepTheirColours) {
  CrQView view(Sized(64, 48));
  ASSERT_TRUE(view.MakeCurrent(true));
  // The records are model points, carried to the window by the view's projection.
  view.SetOrientationPreset(2);
  view.SetViewportAndProjection(Sized(64, 48), true);
  CrVec3 at;
  view.ProjectToWindowF({0, 0, 0}, &at);
  ASSERT_TRUE(at.x >= 2 && at.x < 62 && at.y >= 2 && at.y < 46);
  for (const Style& s : kStyles) {
    view.ClearList();
    ASSERT_TRUE(view.AppendToList(s.point ? CrVec3{0, 0, 0} : CrVec3{-1, 0, 0},
                                  s.point ? CrVec3{0, 0, 0} : CrVec3{1, 0, 0}, s.kind));
    platform::Bitmap bitmap;
    ASSERT_TRUE(bitmap.Create(64, 48, 24));
    platform::Canvas dc(bitmap);
    dc.FillRect(bitmap.Bounds(), 0xFFFFFF);
    view.DrawKindFeedbackDC(dc, -1);
    const int x = static_cast<int>(std::lround(at.x)), y = static_cast<int>(std::lround(at.y));
    bool found = false;
    for (int dy = -1; dy <= 1 && !found; ++dy)
      for (int dx = -1; dx <= 1 && !found; ++dx) found = Near(RgbAt(bitmap, x + dx, y + dy), s.rgb);
    EXPECT_TRUE(found) << "kind " << s.kind;
  }
  view.MakeCurrent(false);
}

}  // namespace
