// The view's operations: lights as OpenGL receives them, markers, tracker feedback and
// the rotation gizmo drawn by the real off-screen renderer and read back, the element
// lists, the background picture, axis views, the window transform, facing a plane,
// scaling, the camera snapshot and packing rows.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrQFile.h"
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/image/CrBitmap.h"
#include "engine/image/CrImage.h"
#include "engine/image/CrJpeg.h"
#include "engine/image/DibImage.h"
#include "engine/view/CrQView.h"
#include "platform/Canvas.h"
#include "platform/MessageBox.h"
#include "tests/support/FlatJpeg.h"
#include "tests/support/StreamFiles.h"
#include "tests/support/TestNumbers.h"
#include "tests/view/ViewTestSupport.h"

namespace {

// Answers each prompt with OK without showing a dialog, and keeps the texts and the number of
// beeps. The caption and the flags are ignored.
class RecordingMessageBox final : public platform::MessageBox {
 public:
  int Show(const std::string& text, const std::string&, unsigned) override {
    texts.push_back(text);
    return platform::kIdOk;
  }
  void Beep(unsigned) override { ++beeps; }
  std::vector<std::string> texts;
  int beeps = 0;
};

// R, G, B of a 24-bit pixel, y from the top.
bool IsDark(const std::array<int, 3>& c) { return c[0] < 80 && c[1] < 80 && c[2] < 80; }

// Whether a pixel within one of (x, y) is dark; lines on pixel edges may fall either way.
bool DarkNear(const platform::Bitmap& bitmap, int x, int y) {
  // The nine pixels around (x, y) are tried, and the range check comes before the read, so a probe
  // on the border, such as (0, 0), never asks for a pixel at -1.
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const int px = x + dx, py = y + dy;
      if (px >= 0 && py >= 0 && px < bitmap.Width() && py < bitmap.Height() && IsDark(RgbAt(bitmap, px, py)))
        return true;
    }
  return false;
}

// Counts over the whole picture. A result of 0 proves that nothing dark was drawn anywhere, and an
// exact count proves that nothing was drawn besides the expected shape.
int CountDark(const platform::Bitmap& bitmap) {
  int n = 0;
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) n += IsDark(RgbAt(bitmap, x, y)) ? 1 : 0;
  return n;
}

// A view drawing into its own 64 x 48 picture, current, cleared to a colour.
class ViewPicture {
 public:
  // An engine error left after the view is built, or a context that cannot be made current, leaves
  // ok false. Tests assert ok before their first OpenGL call, since such calls need a current
  // context.
  explicit ViewPicture(int32_t w = 64, int32_t h = 48) : view(Sized(w, h)) {
    ok = gEngine.errorState == 0 && view.MakeCurrent(true);
  }
  // The destructor body runs before the members are destroyed, so the context is released while
  // the view that owns it still exists.
  ~ViewPicture() { view.MakeCurrent(false); }
  // Depth is cleared along with colour, so what an earlier round of a loop drew cannot hide what
  // the next round draws.
  void Clear(float grey) {
    glClearColor(grey, grey, grey, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  platform::Bitmap Read() {
    platform::Bitmap picture;
    view.GetGlContext()->ReadPicture(picture);
    return picture;
  }
  CrQView view;
  bool ok = false;
};

// The error state, the rubber-band flag and the feedback step base are global, so they are reset
// both before and after each test; a test that fails halfway cannot pass its values on to the next
// one.
class CrQViewOpsTest : public testing::Test {
 protected:
  void SetUp() override {
    CrClearError();
    CrRubberBandFlag() = 0;
    CrFeedbackStepBase() = 0;
  }
  void TearDown() override {
    // PlainFeedbackThinsOutLongLists points this at a CrSettings on its own stack. By the time
    // TearDown runs that object is gone, so the pointer has to be dropped here.
    gEngine.settings = nullptr;
    CrRubberBandFlag() = 0;
    CrFeedbackStepBase() = 0;
    CrClearError();
  }
  RecordingMessageBox box;
  // Holds the address of box, so it must stay declared after it: members are destroyed in reverse
  // order, and the service is withdrawn before the box goes.
  platform::ScopedService<platform::MessageBox> scoped{&box};
};

// ---- lights ----

TEST_F(CrQViewOpsTest, DefaultLightsReachOpenGl) {
  ViewPicture p(16, 16);
  ASSERT_TRUE(p.ok);
  p.view.SetDisplayMode(CrDisplayMode::kSmooth);  // applies the draw mode and the lights of a new view
  EXPECT_EQ(CrGlDrawMode(), CrDrawMode::kShaded);
  EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
  EXPECT_TRUE(glIsEnabled(GL_LIGHT0));
  EXPECT_TRUE(glIsEnabled(GL_LIGHT1));

  // Light 0 at (0.28 pi, -0.28 pi): (0, 0, 1) turned about x by 0.28 pi, then about y
  // by -0.28 pi; OpenGL gets y negated.
  const double t = 0.28 * kPi;
  // With t = 50.4 degrees, cos t is about 0.637 and sin t about 0.771, which gives the unit vector
  // (0.491, 0.771, 0.406). The fourth component 0 makes it a directional light for OpenGL, without
  // a position.
  const float want0[4] = {static_cast<float>(std::cos(t) * std::sin(t)), static_cast<float>(std::sin(t)),
                          static_cast<float>(std::cos(t) * std::cos(t)), 0.0f};
  const float want1[4] = {-1.0f, 0.0f, 0.0f, 0.0f};  // light 1 at (-pi / 2, 0)
  struct Case {
    GLenum light, what;
    std::array<float, 4> want;
  };
  // Light 0 has intensity 35, as checked at the end of the test: its diffuse 0.49 is 0.35 x 1.4
  // and its specular 0.7 is 0.35 x 2. Light 1 has intensity 0, so it is enabled and has a
  // direction but adds neither diffuse nor specular light.
  const Case cases[] = {
      {GL_LIGHT0, GL_POSITION, {want0[0], want0[1], want0[2], want0[3]}},
      {GL_LIGHT0, GL_DIFFUSE, {0.49f, 0.49f, 0.49f, 1.0f}},
      {GL_LIGHT0, GL_SPECULAR, {0.7f, 0.7f, 0.7f, 1.0f}},
      {GL_LIGHT0, GL_AMBIENT, {0.13f, 0.13f, 0.13f, 1.0f}},
      {GL_LIGHT1, GL_POSITION, {want1[0], want1[1], want1[2], want1[3]}},
      {GL_LIGHT1, GL_DIFFUSE, {0.0f, 0.0f, 0.0f, 1.0f}},
      {GL_LIGHT1, GL_SPECULAR, {0.0f, 0.0f, 0.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    float got[4] = {};
    // For GL_POSITION OpenGL returns eye coordinates, already multiplied by the modelview matrix
    // in force when the light was set. The expected directions therefore also depend on which
    // matrix is loaded when the view applies its lights.
    glGetLightfv(c.light, c.what, got);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.want[i], 1e-5) << c.light << " " << c.what << " [" << i << "]";
  }
  float model[4] = {};
  glGetFloatv(GL_LIGHT_MODEL_AMBIENT, model);
  // The ambient copy of 50, checked below, reaches OpenGL divided by 130, which is about 0.385.
  EXPECT_NEAR(model[0], 50.0 / 130.0, 1e-6);
  GLint twoSided = 0;
  glGetIntegerv(GL_LIGHT_MODEL_TWO_SIDE, &twoSided);
  EXPECT_EQ(twoSided, GL_TRUE);
  EXPECT_EQ(p.view.GetAmbientCopy(), 50.0);
  EXPECT_EQ(p.view.GetAppliedIntensities()[0], 35.0);
  EXPECT_EQ(p.view.GetAppliedIntensities()[1], 0.0);
}

TEST_F(CrQViewOpsTest, LightsSetWhileAnotherContextDrawsWaitForTheDisplayMode) {
  ViewPicture p(16, 16);
  ASSERT_TRUE(p.ok);
  p.view.SetDisplayMode(CrDisplayMode::kSmooth);
  // With the context released, ApplyLights can only store the new values in the view. Were the
  // context still current, the check for the old diffuse value below would prove nothing.
  p.view.MakeCurrent(false);
  double first[2], second[2], intensities[3], colours[6];
  int32_t mode;
  // Reading all the settings first lets the test change just two of them and hand the others back
  // as they were.
  p.view.GetLights(first, second, intensities, colours, &mode);
  intensities[0] = 80.0;
  // Index 1 is the green part of light 0's colour: further down its green diffuse comes out as
  // half of the red, 0.44 against 0.88.
  colours[1] = 0.5;
  p.view.ApplyLights(first, second, intensities, colours, mode);
  ASSERT_TRUE(p.view.MakeCurrent(true));
  float diffuse[4] = {};
  glGetLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
  EXPECT_NEAR(diffuse[0], 0.49f, 1e-5);  // stored, not yet applied

  // Making the context current did not send the stored lights; setting the display mode does,
  // together with the draw mode. The mode differs from the one set at the start of the test.
  p.view.SetDisplayMode(CrDisplayMode::kWire);
  EXPECT_EQ(CrGlDrawMode(), CrDrawMode::kHiddenLineWire);
  glGetLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
  EXPECT_NEAR(diffuse[0], 0.88f, 1e-5);  // (0.8 - 0.5) x 0.6 + 0.7
  EXPECT_NEAR(diffuse[1], 0.44f, 1e-5);
  float specular[4] = {};
  glGetLightfv(GL_LIGHT0, GL_SPECULAR, specular);
  EXPECT_NEAR(specular[0], 1.0f, 1e-6);  // 80 x 0.02 capped
  // The applied intensities follow what was sent to OpenGL, so they change along with the diffuse
  // and specular values above.
  EXPECT_EQ(p.view.GetAppliedIntensities()[0], 80.0);
}

TEST_F(CrQViewOpsTest, LightsTurnWithTheViewOnlyInLightModeOne) {
  CrQView view(Sized(8, 8));
  struct Case {
    int32_t lightMode;
    double yaw;
    CrVec3 want;
  };
  // Light 1's angles (-pi / 2, 0).
  const Case cases[] = {{0, 0.0, {-1, 0, 0}}, {0, kPi / 2, {-1, 0, 0}}, {1, 0.0, {1, 0, 0}}, {1, kPi / 2, {0, 0, 1}}};
  for (const Case& c : cases) {
    double first[2], second[2], intensities[3], colours[6];
    int32_t mode;
    // Supplies the angles, intensities and colours. The mode it returns is not used, because each
    // case passes its own to ApplyLights.
    view.SetDefaultLights(first, second, intensities, colours, &mode);
    view.ApplyLights(first, second, intensities, colours, c.lightMode);
    view.SetAngles(c.yaw, 0.0, 0.0);
    CrVec3 d;
    // The angle arrays are indexed by light, so first[1] and second[1] are the two angles of light
    // 1. The view is turned after the lights are applied, so the result has to come from the
    // angles at the time of this call.
    view.GetLightDirection(first[1], second[1], 0.0, &d);
    EXPECT_NEAR(d.x, c.want.x, 1e-12) << c.lightMode << " " << c.yaw;
    EXPECT_NEAR(d.y, c.want.y, 1e-12) << c.lightMode << " " << c.yaw;
    EXPECT_NEAR(d.z, c.want.z, 1e-12) << c.lightMode << " " << c.yaw;
  }
}

// ---- markers ----

TEST_F(CrQViewOpsTest, MarkersDrawTheirSizesAndColours) {
  ViewPicture p;
  ASSERT_TRUE(p.ok);
  CrGlSetDrawMode(CrDrawMode::kLinesNoDepth);
  struct Case {
    bool second;
    int32_t supersampling;
    float background;
    int side;  // pixels of the square
  };
  // The side is the marker's basic size times the supersampling, with 0 counting as 1: 8 x 3 = 24
  // for the first marker and 4 x 2 = 8 for the second. The background is white for the red marker
  // and black for the white one, so that both stand out.
  const Case cases[] = {{false, 0, 1.0f, 8}, {false, 3, 1.0f, 24}, {true, 0, 0.0f, 4}, {true, 2, 0.0f, 8}};
  for (const Case& c : cases) {
    p.Clear(c.background);
    // Between this call and the end of the pass, coordinates are pixels of the 64 x 48 picture, so
    // (32, 24) is its middle. The pass is closed before the picture is read.
    CrGlBeginPixelPass(64, 48);
    p.view.SetSupersampling(c.supersampling);
    if (c.second)
      p.view.DrawSecondMarker({32, 24, 0});  // its default colour 25 is full white
    else
      p.view.DrawMarkerPoint({32, 24, 0}, 0);
    CrGlEndPixelPass();
    const platform::Bitmap picture = p.Read();
    int across = 0, down = 0;
    // The first marker's colour is about 0.9, 0.1, 0.1 of full intensity. The comparison below
    // allows 2 steps a channel for rounding.
    const std::array<int, 3> want = c.second ? std::array<int, 3>{255, 255, 255} : std::array<int, 3>{229, 25, 25};
    auto marked = [&](int x, int y) {
      const std::array<int, 3> got = RgbAt(picture, x, y);
      return std::abs(got[0] - want[0]) <= 2 && std::abs(got[1] - want[1]) <= 2 && std::abs(got[2] - want[2]) <= 2;
    };
    // The centre (32, 24) lies on a pixel corner, so a square with an even side has pixels on both
    // sides of it. Side 8 covers columns 28 to 35 and rows 20 to 27, so row 23 and column 31 both
    // run through it, and side 4 still includes them.
    for (int x = 0; x < 64; ++x) across += marked(x, 23) ? 1 : 0;
    for (int y = 0; y < 48; ++y) down += marked(31, y) ? 1 : 0;
    EXPECT_EQ(across, c.side) << c.second << " " << c.supersampling;
    EXPECT_EQ(down, c.side) << c.second << " " << c.supersampling;
  }
  // The stored size remains 4 after the round with supersampling 2; only the drawn square is
  // scaled.
  EXPECT_EQ(p.view.GetSecondMarkerSize(), 4);
}

// ---- element lists ----

TEST_F(CrQViewOpsTest, ListsSwapExchangeAndClear) {
  CrQView view(Sized(8, 8));
  CrQView other(Sized(8, 8));
  const CrVec3 a = {1, 2, 3}, b = {4, 5, 6};
  ASSERT_TRUE(view.AppendToList(a, b, 1));
  ASSERT_TRUE(view.AppendToList(b, a, 2));
  EXPECT_EQ(view.GetSelectionList()->Count(), 2);
  EXPECT_FALSE(view.IsSpareListNonEmpty());

  // Swapping moves the two records to the spare list and brings the empty one forward. The second
  // swap brings them back in their order, which the kind of record 1 shows.
  view.SwapLists();
  EXPECT_EQ(view.GetSelectionList()->Count(), 0);
  EXPECT_TRUE(view.IsSpareListNonEmpty());
  view.SwapLists();
  EXPECT_EQ((*view.GetSelectionList())[1].kind, 2);

  ASSERT_TRUE(other.AppendToList(a, a, 7));
  view.ExchangeListsWith(&other);
  EXPECT_EQ(view.GetSelectionList()->Count(), 1);
  EXPECT_EQ((*view.GetSelectionList())[0].kind, 7);
  EXPECT_EQ(other.GetSelectionList()->Count(), 2);
  // The list counter is not a number of records: view now holds one record and reads 1, while
  // other holds two and reads 0. After the exchange back, view holds two records and reads 0.
  EXPECT_EQ(view.GetListCounter(), 1);
  EXPECT_EQ(other.GetListCounter(), 0);
  view.ExchangeListsWith(&other);
  EXPECT_EQ(view.GetListCounter(), 0);

  // The two ways to set the tool code differ in the list: this one keeps both records, while
  // SetToolCode empties it. Code that fills the list for a tool must therefore call SetToolCode
  // first.
  view.SetToolCodeKeepList(4);
  EXPECT_EQ(view.GetSelectionList()->Count(), 2);
  view.SetToolCode(5);
  EXPECT_EQ(view.GetToolCode(), 5);
  EXPECT_EQ(view.GetSelectionList()->Count(), 0);
  EXPECT_EQ(view.GetSelectionList()->Capacity(), 5);

  ASSERT_TRUE(view.AppendToList(a, b, 1));
  view.ClearList();
  EXPECT_EQ(view.GetSelectionList()->Count(), 0);
  EXPECT_EQ(gEngine.errorState, 0);
}

TEST_F(CrQViewOpsTest, AppendingWithoutMemoryFails) {
  CrQView view(Sized(8, 8));
  // The view is built before this hook, so only the append meets the failure. The hook is also
  // destroyed before the view, in reverse order of declaration, so the view is torn down with
  // allocation working again.
  CrScopedAllocFailure failing([](std::size_t) { return true; });
  EXPECT_FALSE(view.AppendToList({0, 0, 0}, {1, 1, 1}, 0));
  // A failed append leaves the list as it was, returns false and also records the error globally,
  // so a caller may notice it either way. TearDown clears the error.
  EXPECT_EQ(view.GetSelectionList()->Count(), 0);
  EXPECT_EQ(gEngine.errorState, kCrStateFailed);
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
}

// ---- tracker feedback ----

TEST_F(CrQViewOpsTest, KindFeedbackProjectsModelPointsAndSkipsWhatIsBehindTheEye) {
  ViewPicture p;
  ASSERT_TRUE(p.ok);
  p.view.SetOrientationPreset(2);  // front, orthographic
  // The window transform is taken here, so this call must follow the preset and come before
  // ProjectToWindowF.
  p.view.SetViewportAndProjection(Sized(64, 48), true);
  p.Clear(1.0f);
  CrVec3 left, right;
  p.view.ProjectToWindowF({-2, 0, 0}, &left);
  p.view.ProjectToWindowF({2, 0, 0}, &right);
  // A positive z marks a point in front of the eye; x and y are only meaningful then, so this is
  // asserted before they are used.
  ASSERT_GT(left.z, 0.0);
  EXPECT_NEAR(left.y, 24.0, 1e-9);
  EXPECT_NEAR((left.x + right.x) / 2, 32.0, 1e-9);
  // The eye looks along +z with +y up, so model x runs from right to left.
  const int start = static_cast<int>(std::min(left.x, right.x));
  ASSERT_TRUE(p.view.AppendToList({-2, 0, 0}, {2, 0, 0}, 1));
  ASSERT_TRUE(p.view.AppendToList({0, -3, 0}, {0, 3, 0}, 1));  // left out by the limit
  // The argument limits how many records are drawn: 1 takes just the horizontal segment, and -1,
  // used elsewhere in these tests, draws the whole list.
  p.view.DrawKindFeedbackGL(1);
  EXPECT_FALSE(CrGlXorMode());
  const platform::Bitmap picture = p.Read();
  EXPECT_TRUE(DarkNear(picture, 32, 24));
  EXPECT_TRUE(DarkNear(picture, start + 2, 24));
  // DarkNear looks one pixel to each side, so this covers start - 4 to start - 2 and the check
  // above covers start + 1 to start + 3. Together they place the end of the line without depending
  // on how its last pixel is rounded.
  EXPECT_FALSE(DarkNear(picture, start - 3, 24));
  EXPECT_FALSE(DarkNear(picture, 32, 10));

  // In perspective a segment with an end behind the eye is not drawn at all.
  ViewPicture q;
  ASSERT_TRUE(q.ok);
  q.view.SetViewportAndProjection(Sized(64, 48), true);
  q.Clear(1.0f);
  CrVec3 eye, centre;
  q.view.GetEyeAndCentre(&eye, &centre);
  // This is the centre mirrored through the eye: as far behind the eye as the centre is in front
  // of it.
  const CrVec3 behind = {2 * eye.x - centre.x, 2 * eye.y - centre.y, 2 * eye.z - centre.z};
  ASSERT_TRUE(q.view.AppendToList(behind, centre, 0));
  q.view.DrawKindFeedbackGL(-1);
  // Half of the segment lies in front of the eye, so a zero count shows that it was dropped as a
  // whole and not clipped at the eye.
  EXPECT_EQ(CountDark(q.Read()), 0);
}

TEST_F(CrQViewOpsTest, WindowKindsDrawRectanglesAndExclusiveOrLines) {
  ViewPicture p;
  ASSERT_TRUE(p.ok);
  struct Case {
    const char* what;
    int kind;
    uint8_t rubberBand;
    float background;
    int low, high;  // expected channel range on the drawn edge
  };
  // Exclusive-or with white turns black into white, hence the range near 255. Exclusive-or with a
  // middle grey turns white into a middle grey again, for example 255 ^ 128 = 127, hence 110 to
  // 145. Kind 11 does this even with the rubber-band flag at 0.
  const Case cases[] = {
      {"rectangle in black", 10, 0, 1.0f, 0, 40},
      {"rectangle in exclusive-or", 10, 1, 0.0f, 215, 255},
      {"grey exclusive-or line", 11, 0, 1.0f, 110, 145},
  };
  for (const Case& c : cases) {
    // The same view serves all cases and the whole list is drawn, so a record left from the
    // previous case would appear in this picture too.
    p.view.ClearList();
    CrRubberBandFlag() = c.rubberBand;
    p.Clear(c.background);
    ASSERT_TRUE(p.view.AppendToList({10, 10, 0}, {50, 40, 0}, c.kind));
    p.view.DrawKindFeedbackGL(-1);
    const platform::Bitmap picture = p.Read();
    // The top edge of the rectangle, or the middle of the line.
    const int x = 30, y = c.kind == 10 ? 10 : 25;
    bool found = false;
    for (int dy = -1; dy <= 1 && !found; ++dy) {
      const std::array<int, 3> got = RgbAt(picture, x, y + dy);
      found = got[0] >= c.low && got[0] <= c.high;
    }
    EXPECT_TRUE(found) << c.what;
    // This pixel is inside the rectangle, and well off the line, which passes x = 40 at y = 32.5.
    // It keeps the background colour, so the rectangle is an outline and not filled.
    const std::array<int, 3> inside = RgbAt(picture, 40, 20);
    EXPECT_EQ(inside[0], c.background > 0 ? 255 : 0) << c.what;
  }
  EXPECT_FALSE(CrGlXorMode());
}

TEST_F(CrQViewOpsTest, PlainFeedbackThinsOutLongLists) {
  struct Case {
    bool feedbackMode;
    int32_t secondCounter, stepBase;
    std::vector<int> drawn;
  };
  std::vector<int> all;
  for (int i = 0; i < 30; ++i) all.push_back(i);
  // Records 0 to 9 are drawn in full, then the step of 6 starts at record 10: 10, 16, 22 and 28.
  // The next would be 34, past the end.
  std::vector<int> thinned = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 16, 22, 28};
  // With a step base of 0 the divisor is 0 + 1, so the step is 20: record 10 is still drawn and
  // the next, 30, is already past the end.
  std::vector<int> sparse = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const Case cases[] = {
      {false, 100, 200, all},     // 1000 records in full
      {true, 100, 200, thinned},  // 10 in full, then every (30 - 10) / (2 + 1) = 6th
      {true, 100, 0, sparse},     // every 20th
  };
  CrSettings settings;
  for (const Case& c : cases) {
    settings.viewValue = c.feedbackMode ? 1 : 0;
    // The global points at this test's local settings, which live until the test returns; TearDown
    // then clears the pointer.
    gEngine.settings = &settings;
    CrFeedbackStepBase() = c.stepBase;
    CrQView view(Sized(8, 8));
    view.SetSecondListCounter(c.secondCounter);
    // Record i is a short horizontal segment on row 2i, so each record has a row of its own and
    // the picture shows which ones were drawn. The last one lies on row 58, within the 64 rows of
    // the bitmap.
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(view.AppendToList({0, 2.0 * i, 0}, {6, 2.0 * i, 0}, 1));
    platform::Bitmap bitmap;
    ASSERT_TRUE(bitmap.Create(8, 64, 24));
    platform::Canvas dc(bitmap);
    dc.FillRect(bitmap.Bounds(), 0xFFFFFF);
    view.DrawSegmentFeedbackDC(dc);
    std::vector<int> drawn;
    // Column 3 is the middle of segments that run from x 0 to 6, away from any doubt about their
    // end pixels.
    for (int i = 0; i < 30; ++i)
      if (IsDark(RgbAt(bitmap, 3, 2 * i))) drawn.push_back(i);
    EXPECT_EQ(drawn, c.drawn) << c.feedbackMode << " " << c.stepBase;
  }
}

// A tracker that offers one rectangle as its feedback.
class RectangleTracker final : public CrQFeedbackSource {
 public:
  bool IsBusy() const override { return busy; }
  void FillFeedback(CrQFeedbackList* list, const CrMatrix&) override {
    ++fills;
    // Kind 10 is a rectangle in window coordinates, so the matrix handed to this method plays no
    // part in where it appears.
    list->AddOrFail(CrQFeedbackRecord{{4, 4, 0}, {20, 16, 0}, 10});
  }
  bool busy = false;
  int fills = 0;
};

TEST_F(CrQViewOpsTest, FeedbackPassAsksTheTrackerByToolCode) {
  struct Case {
    const char* what;
    int32_t toolCode;
    bool busy;
    int32_t secondCounter;
    int fills;
    bool trackerDrawn, staleDrawn;
    int listAfter;
  };
  // A refill replaces the list instead of adding to it: the stale rectangle is not drawn and one
  // record remains. A busy tracker is not asked at all; then nothing is drawn, not even the stale
  // record, which stays in the list.
  const Case cases[] = {
      {"tool 0 refills", 0, false, 1, 1, true, false, 1},
      {"tool 3 refills, list cleared after", 3, false, 0, 1, true, false, 0},
      {"busy tracker", 0, true, 1, 0, false, false, 1},
      {"tool 5 draws the list", 5, false, 1, 0, false, true, 1},
      {"other tools draw plain segments", 7, false, 1, 0, false, true, 1},
  };
  for (const Case& c : cases) {
    CrQView view(Sized(64, 48));
    // Must come before the append below, because setting the tool code empties the list.
    view.SetToolCode(c.toolCode);
    view.SetSecondListCounter(c.secondCounter);
    // A stale record at the bottom right, with window coordinates: a rectangle, or a
    // line from its corner.
    ASSERT_TRUE(view.AppendToList({30, 36, 0}, {60, 44, 0}, 10));
    RectangleTracker tracker;
    tracker.busy = c.busy;
    platform::Bitmap bitmap;
    ASSERT_TRUE(bitmap.Create(64, 48, 24));
    platform::Canvas dc(bitmap);
    dc.FillRect(bitmap.Bounds(), 0xFFFFFF);
    view.DrawFeedbackDC(dc, &tracker);
    EXPECT_EQ(tracker.fills, c.fills) << c.what;
    // (4, 10) lies on the left edge of the tracker's rectangle, which spans (4, 4) to (20, 16).
    EXPECT_EQ(IsDark(RgbAt(bitmap, 4, 10)), c.trackerDrawn) << c.what;
    // (30, 36) is both a corner of the stale rectangle and the start of the line from corner to
    // corner, so one pixel serves the tool that draws rectangles and the one that draws plain
    // segments.
    EXPECT_EQ(IsDark(RgbAt(bitmap, 30, 36)), c.staleDrawn) << c.what;
    EXPECT_EQ(view.GetSelectionList()->Count(), c.listAfter) << c.what;
  }

  // The same pass in OpenGL.
  ViewPicture p;
  ASSERT_TRUE(p.ok);
  p.Clear(1.0f);
  RectangleTracker tracker;
  p.view.DrawFeedbackGL(&tracker);
  EXPECT_EQ(tracker.fills, 1);
  // (12, 4) is the middle of the top edge of the tracker's rectangle.
  EXPECT_TRUE(DarkNear(p.Read(), 12, 4));
}

TEST_F(CrQViewOpsTest, CanvasFeedbackDividesBySupersampling) {
  // Model points are carried to the window by the scene's matrices.
  ViewPicture p;
  ASSERT_TRUE(p.ok);
  p.view.SetOrientationPreset(2);
  p.view.SetViewportAndProjection(Sized(64, 48), true);
  CrVec3 at;
  // Projected before supersampling is set, to give the undivided window position. The expected
  // canvas position is worked out from it below by halving.
  p.view.ProjectToWindowF({1, 1, 0}, &at);
  ASSERT_GT(at.z, 0.0);
  p.view.SetSupersampling(2);
  // With supersampling 2 this is drawn from (10, 10) to (30, 20). Undivided, its top edge would
  // run along y = 20 from x 20 to 60, through the pixel (40, 20) that is checked below.
  ASSERT_TRUE(p.view.AppendToList({20, 20, 0}, {60, 40, 0}, 10));
  ASSERT_TRUE(p.view.AppendToList({1, 1, 0}, {1, 1, 0}, 7));  // a point of 5 pixels
  platform::Bitmap bitmap;
  ASSERT_TRUE(bitmap.Create(64, 48, 24));
  platform::Canvas dc(bitmap);
  dc.FillRect(bitmap.Bounds(), 0xFFFFFF);
  p.view.DrawKindFeedbackDC(dc, -1);
  EXPECT_TRUE(IsDark(RgbAt(bitmap, 10, 15)));   // the rectangle's left edge at x 10
  EXPECT_FALSE(IsDark(RgbAt(bitmap, 20, 15)));  // its inside
  EXPECT_FALSE(IsDark(RgbAt(bitmap, 40, 20)));  // where the undivided rectangle would run
  // The position of the point is halved but its size is not: 5 pixels reach 2 to each side of the
  // centre, so the corners at +2 and -2 are dark and the one at +3 is not.
  const int x = static_cast<int>(std::lround(at.x / 2)), y = static_cast<int>(std::lround(at.y / 2));
  EXPECT_TRUE(IsDark(RgbAt(bitmap, x - 2, y - 2)));
  EXPECT_TRUE(IsDark(RgbAt(bitmap, x + 2, y + 2)));
  EXPECT_FALSE(IsDark(RgbAt(bitmap, x + 3, y + 3)));
}

TEST_F(CrQViewOpsTest, RotationGizmoRingsTheViewportCentre) {
  ViewPicture p;
  ASSERT_TRUE(p.ok);
  p.Clear(1.0f);
  p.view.DrawRotationGizmoGL();
  const platform::Bitmap picture = p.Read();
  // Radius 0.45 x 48 = 21.6 around (32, 24).
  EXPECT_TRUE(DarkNear(picture, 54, 24));
  EXPECT_TRUE(DarkNear(picture, 10, 24));
  EXPECT_TRUE(DarkNear(picture, 32, 2));
  EXPECT_TRUE(DarkNear(picture, 32, 46));
  EXPECT_FALSE(DarkNear(picture, 32, 24));
  // (44, 12) is about 17 pixels from the centre, so even with the neighbouring pixels it lies
  // inside the ring, where nothing may be drawn.
  EXPECT_FALSE(DarkNear(picture, 44, 12));

  platform::Bitmap bitmap;
  ASSERT_TRUE(bitmap.Create(64, 48, 24));
  platform::Canvas dc(bitmap);
  dc.FillRect(bitmap.Bounds(), 0xFFFFFF);
  // The canvas version has to give the same ring at the same place as the OpenGL one.
  p.view.DrawRotationGizmoDC(dc);
  EXPECT_TRUE(DarkNear(bitmap, 54, 24));
  EXPECT_TRUE(DarkNear(bitmap, 32, 2));
  EXPECT_FALSE(DarkNear(bitmap, 32, 24));
}

// ---- background picture ----

TEST_F(CrQViewOpsTest, BackgroundPictureIsOwnedByTheView) {
  CrQView view(Sized(8, 8));
  // release() gives up the test's ownership, so from the next line on the view alone must free the
  // picture.
  CrImage* first = SolidImage(2, 2, 1, 2, 3).release();
  view.SetBackgroundPicture(first);
  // Setting the picture already held must not free it first, or the view would be left with a
  // dangling pointer. The pixel read below depends on this.
  view.SetBackgroundPicture(first);  // the same picture keeps its pixels
  ASSERT_EQ(view.GetBackgroundPicture(), first);
  EXPECT_NE(first->pixels, nullptr);
  EXPECT_EQ(first->PixelAt(1, 1)[2], 3);
  CrImage* second = SolidImage(3, 3, 4, 5, 6).release();
  // From here on first points to freed memory, so nothing below may use it.
  view.SetBackgroundPicture(second);  // the first goes with its pixels
  EXPECT_EQ(view.GetBackgroundPicture(), second);
  view.ReleaseBackgroundPicture();
  EXPECT_EQ(view.GetBackgroundPicture(), nullptr);
  view.SetBackgroundPicture(SolidImage(1, 1, 0, 0, 0).release());  // freed with the view
}

TEST_F(CrQViewOpsTest, BackgroundPictureLoadsByItsExtensionAndMakesAThumbnail) {
  StreamFiles files;
  const std::unique_ptr<CrImage> source = SolidImage(40, 30, 40, 160, 220);
  ASSERT_TRUE(CrWriteImageBMP(files.PathOf("pic.bmp").c_str(), *source));
  std::vector<uint8_t> rgb;
  for (int i = 0; i < 40 * 30; ++i) rgb.insert(rgb.end(), {40, 160, 220});
  ASSERT_TRUE(CrWriteJpegFile(files.PathOf("pic.jpg").c_str(), 40, 30, rgb.data(), 100));
  // The extension in capitals must load as well, so the choice of reader does not depend on case.
  ASSERT_TRUE(CrWriteJpegFile(files.PathOf("PIC2.JPG").c_str(), 40, 30, rgb.data(), 100));
  files.Store("text.txt", {'h', 'e', 'l', 'l', 'o'});
  // A JPEG named as a bitmap is read as a bitmap, and fails.
  ASSERT_TRUE(CrWriteJpegFile(files.PathOf("jpeg.bmp").c_str(), 40, 30, rgb.data(), 100));

  struct Case {
    std::string name;
    bool loads;
  };
  const Case cases[] = {{"pic.bmp", true},   {"pic.jpg", true},   {"PIC2.JPG", true},
                        {"text.txt", false}, {"jpeg.bmp", false}, {"missing.jpg", false}};
  CrQView view(Sized(8, 8));
  for (const Case& c : cases) {
    // Each load starts from a loaded picture, so that a failure shows what it drops.
    CrImage image;
    // Both the image and the thumbnail are filled before the load under test. Without this, the
    // empty results expected on failure could simply be values that were never set.
    ASSERT_TRUE(view.LoadBackgroundPicture(files.PathOf("pic.bmp").c_str(), &image));
    ASSERT_NE(view.GetThumbnail(), nullptr);
    EXPECT_EQ(view.LoadBackgroundPicture(files.PathOf(c.name).c_str(), &image), c.loads) << c.name;
    // A failed load is reported by the return value alone; it leaves no engine error behind, even
    // for a missing or unreadable file.
    EXPECT_EQ(gEngine.errorState, 0) << c.name;
    if (!c.loads) {
      EXPECT_EQ(image.pixels, nullptr) << c.name;
      EXPECT_EQ(image.width, 0) << c.name;
      // The thumbnail goes with the picture, so after a failure the view does not show the
      // previous picture's thumbnail.
      EXPECT_EQ(view.GetThumbnail(), nullptr) << c.name;
      continue;
    }
    ASSERT_NE(image.pixels, nullptr) << c.name;
    EXPECT_EQ(image.width, 40);
    EXPECT_EQ(image.height, 30);
    const uint8_t* px = image.PixelAt(20, 15);
    // The tolerance of 3 is for JPEG, which is lossy; the bitmap passes through the same check.
    EXPECT_NEAR(px[0], 40, 3) << c.name;
    EXPECT_NEAR(px[1], 160, 3) << c.name;
    EXPECT_NEAR(px[2], 220, 3) << c.name;
    const platform::Bitmap* thumbnail = view.GetThumbnail();
    ASSERT_NE(thumbnail, nullptr) << c.name;
    // The thumbnail has a fixed size whatever the size of the source. The last pixel, (57, 53),
    // carries the picture's colour, so the picture reaches the far corner even though 40 x 30 and
    // 58 x 54 differ in proportion.
    EXPECT_EQ(thumbnail->Width(), 58);
    EXPECT_EQ(thumbnail->Height(), 54);
    EXPECT_EQ(thumbnail->BitsPerPixel(), 24);
    const std::array<int, 3> t = RgbAt(*thumbnail, 57, 53);
    EXPECT_NEAR(t[0], 40, 3) << c.name;
    EXPECT_NEAR(t[2], 220, 3) << c.name;
  }
}

// A run-length .bmp (8 bits a pixel, a grey palette of 16) of the declared size painted in
// runs of 255 pixels, each row a grey of its own: two bytes for 255 pixels, which expand to
// a byte a pixel and then to four as a picture.
std::vector<uint8_t> RunLengthBmp(int32_t width, int32_t height) {
  // For 16384 x 16384 each row takes 65 runs, 64 full ones and one of 64 pixels: 130 bytes and 2
  // for the end of the row. The whole file is then just over 2 MB, but expands to 256 MiB at one
  // byte a pixel and 1 GiB at four.
  std::vector<uint8_t> data;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; x += 255)
      data.insert(data.end(), {uint8_t(std::min(255, width - x)), uint8_t(y % 16)});
    // A zero count makes the pair a command: 0, 0 ends the row, and 0, 1 after the loop ends the
    // bitmap.
    data.insert(data.end(), {0x00, 0x00});
  }
  data.insert(data.end(), {0x00, 0x01});
  std::vector<uint8_t> out;
  // BMP fields are little-endian, so the bytes are written from the lowest up, whatever the byte
  // order of the machine.
  auto u16 = [&](uint32_t v) {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // The pixels start after the 14-byte file header, the 40-byte info header and 16 palette entries
  // of 4 bytes: 118 in all. The fields below must be written in exactly this order, since each
  // call just appends.
  const uint32_t offset = 14 + 40 + 16 * 4;
  u16(DibImage::kFileMagic);
  u32(offset + static_cast<uint32_t>(data.size()));
  u32(0);
  u32(offset);
  u32(40);
  u32(static_cast<uint32_t>(width));
  u32(static_cast<uint32_t>(height));
  u16(1);
  u16(8);
  u32(DibImage::kCompressionRle8);
  u32(static_cast<uint32_t>(data.size()));
  u32(2835);
  u32(2835);
  // The palette length must agree with the 16 entries written below and with the row greys, which
  // use y % 16 and so never index past it.
  u32(16);
  u32(0);
  // Puts the same grey in three bytes and 0 in the fourth: entry 1 is 0x111111 and entry 15 is
  // 0xFFFFFF.
  for (int i = 0; i < 16; ++i) u32(static_cast<uint32_t>(i * 17 * 0x010101));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

TEST_F(CrQViewOpsTest, BackgroundPicturesAreKeptNoLargerThanTheLargestFrameShows) {
  StreamFiles files;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool loads;
    int32_t width, height;  // kept
    double shownScale;
  };
  // Oversized JPEGs are reduced, while oversized run-length bitmaps are refused. The tall bitmap
  // tests the edge: 1024 x 16384 is exactly 4096 x 4096 pixels, and it has one row more. It also
  // shows that the total matters, since its width is small.
  const Case cases[] = {
      {"huge.jpg", FlatGreyJpeg(16384, 16384), true, 4096, 4096, 4.0},
      {"photo.jpg", FlatGreyJpeg(3000, 2000), true, 3000, 2000, 1.0},
      {"huge.bmp", RunLengthBmp(16384, 16384), false, 0, 0, 1.0},
      {"tall.bmp", RunLengthBmp(1024, 16385), false, 0, 0, 1.0},
      {"fits.bmp", RunLengthBmp(1000, 600), true, 1000, 600, 1.0},
  };
  CrQView view(Sized(8, 8));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files.Store(c.name, c.bytes);
    std::size_t largest = 0;
    // Returning false lets each allocation go ahead; the hook is only used to note the largest
    // size asked for. It captures largest by reference, so that variable must be declared before
    // it.
    CrScopedAllocFailure watch([&](std::size_t n) {
      largest = std::max(largest, n);
      return false;
    });
    CrImage image;
    double shownScale = 0;
    EXPECT_EQ(view.LoadBackgroundPicture(files.PathOf(c.name).c_str(), &image, &shownScale), c.loads);
    EXPECT_EQ(gEngine.errorState, 0);
    // The bound is a 4096 x 4096 picture at four bytes a pixel, 64 MiB. It holds for refused files
    // too, so they must be turned down before a buffer of their full size is requested.
    EXPECT_LE(largest, std::size_t{4096} * 4096 * 4) << "no block beyond the kept picture";
    if (!c.loads) {
      EXPECT_EQ(image.pixels, nullptr);
      continue;
    }
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    // The scale is the file's size over the kept size, 16384 / 4096 = 4 for the large JPEG, and 1
    // where the picture is kept whole.
    EXPECT_DOUBLE_EQ(shownScale, c.shownScale);
    EXPECT_LE(int64_t{image.width} * image.height, CrQView::kMaxPicturePixels);
  }
}

// ---- guides, axis views and the window transform ----

TEST_F(CrQViewOpsTest, AxisViewsAreOrthographicViewsAlongAnAxis) {
  struct Case {
    int32_t kind;
    double yaw, pitch;
    int32_t axis;
  };
  // The tolerance lies between 0.0003 and 0.0004 radians. Opposite directions give the same axis,
  // as yaw 0 and pi both give 3, and at a pitch of a quarter turn either way the axis is 2
  // whatever the yaw. A projection other than orthographic, or an angle that is not a number,
  // gives -1.
  const Case cases[] = {
      {kCrProjectionOrtho, kPi / 2 + 0.0003, 0.0, 1},
      {kCrProjectionOrtho, kPi / 2 + 0.0004, 0.0, -1},
      {kCrProjectionOrtho, 0.0, 0.0, 3},
      {kCrProjectionOrtho, 0.0, -kPi / 2, 2},
      {kCrProjectionOrtho, -kPi / 2, kPi / 2, 2},
      {kCrProjectionOrtho, kPi, 0.0, 3},
      {kCrProjectionOrtho, 0.0, 0.2, -1},
      {kCrProjectionViewAngle, 0.0, 0.0, -1},
      {kCrProjectionWide, kPi / 2, 0.0, -1},
      {kCrProjectionOrtho, NAN, 0.0, -1},
  };
  CrQView view(Sized(8, 8));
  for (const Case& c : cases) {
    view.SetProjectionKindRaw(c.kind);
    view.SetAngles(c.yaw, c.pitch, 0.0);
    EXPECT_EQ(view.GetAxisView(), c.axis) << c.kind << " " << c.yaw << " " << c.pitch;
    // GetAxisView follows the angles at once, but IsAxisView reads a flag, which is brought up to
    // date here after the angles have changed.
    view.UpdateAxisViewFlag();
    EXPECT_EQ(view.IsAxisView(), c.axis != -1);
  }

  // Snapping rounds both angles to right angles.
  view.SetProjectionKindRaw(kCrProjectionOrtho);
  view.SetAngles(1.6, -0.1, 0.5);
  // 1.6 is nearest to pi / 2, about 1.571, and -0.1 is nearest to 0. The roll is left alone, and
  // the axis flag is updated without a separate call.
  view.SnapToAxis();
  double yaw, pitch, roll;
  view.GetAngles(&yaw, &pitch, &roll);
  EXPECT_EQ(yaw, kPi / 2);
  EXPECT_EQ(pitch, 0.0);
  EXPECT_EQ(roll, 0.5);
  EXPECT_TRUE(view.IsAxisView());
}

TEST_F(CrQViewOpsTest, GuideSettingsAreSavedAndRestored) {
  CrQView view(Sized(8, 8));
  // A new view has nothing saved, so restoring returns false; after ClearSavedGuideSettings it
  // does so again.
  EXPECT_FALSE(view.RestoreGuideSettings());
  view.SetOrientationPreset(2);  // front: an axis view
  view.SetGuideAxis(3);
  view.SetGuideMode(CrGuideMode::kAxisPlane);
  view.SaveGuideSettings();
  view.SetGuideAxis(1);
  view.SetGuideMode(static_cast<CrGuideMode>(4));
  // The camera has not moved since the preset, but changing the guide settings dropped the axis
  // flag. Restoring them brings it back along with the axis and mode.
  EXPECT_FALSE(view.IsAxisView());
  ASSERT_TRUE(view.RestoreGuideSettings());
  EXPECT_EQ(view.GetGuideAxis(), 3);
  EXPECT_EQ(view.GetGuideMode(), CrGuideMode::kAxisPlane);
  EXPECT_TRUE(view.IsAxisView());
  view.ClearSavedGuideSettings();
  EXPECT_FALSE(view.RestoreGuideSettings());
}

TEST_F(CrQViewOpsTest, WindowTransformAgreesWithWhatOpenGlDraws) {
  ViewPicture p;
  ASSERT_TRUE(p.ok);
  struct Case {
    int preset;
    CrVec3 centre, point;
  };
  const Case cases[] = {{2, {0, 0, 0}, {1, 0.5, 0}}, {0, {1, 2, 3}, {1.3, 2.4, 2.8}}, {1, {0, 0, 0}, {-1, 0, 1}}};
  for (const Case& c : cases) {
    p.view.SetOrientationPreset(c.preset);
    p.view.SetLookAtCentre(c.centre);
    // Takes the transform that ProjectToWindowF uses, so it must be repeated after each change of
    // preset or centre.
    p.view.SetViewportAndProjection(Sized(64, 48), true);
    CrVec3 w;
    p.view.ProjectToWindowF(c.centre, &w);
    EXPECT_NEAR(w.x, 32.0, 1e-6) << c.preset;
    EXPECT_NEAR(w.y, 24.0, 1e-6) << c.preset;
    EXPECT_GT(w.z, 0.0) << c.preset;

    // The transform was taken with the camera on the modelview; a point drawn now lands
    // on the pixel it names, y counted from the top.
    CrVec3 at;
    p.view.ProjectToWindowF(c.point, &at);
    ASSERT_GT(at.z, 0.0);
    CrGlSetDrawMode(CrDrawMode::kLinesNoDepth);
    p.Clear(1.0f);
    glColor3f(0, 0, 0);
    glPointSize(3);
    glBegin(GL_POINTS);
    glVertex3d(c.point.x, c.point.y, c.point.z);
    glEnd();
    const platform::Bitmap picture = p.Read();
    // Truncating gives the pixel that contains the projected point, so this compares the view's
    // own arithmetic with where OpenGL puts the same point.
    EXPECT_TRUE(IsDark(RgbAt(picture, static_cast<int>(at.x), static_cast<int>(at.y)))) << c.preset;
    // A point of size 3 covers 3 x 3 = 9 pixels, so the exact count shows that it is complete and
    // that nothing else was drawn.
    EXPECT_EQ(CountDark(picture), 9) << c.preset;
  }
}

TEST_F(CrQViewOpsTest, ViewingDirectionAndViewLine) {
  CrQView view(Sized(8, 8));
  view.SetLookAtCentre({1, 2, 3});
  CrVec3 eye, centre;
  view.GetEyeAndCentre(&eye, &centre);
  EXPECT_NEAR(centre.x, 1.0, 1e-9);
  EXPECT_NEAR(centre.y, 2.0, 1e-9);
  EXPECT_NEAR(centre.z, 3.0, 1e-9);
  EXPECT_NEAR(CrPointDistance(&eye, &centre), view.GetEyeDistance(), 1e-9);

  // In perspective the view looks from the eye to the centre: +z of the camera.
  CrVec3 direction;
  view.GetViewingDirection(&direction);
  // The camera looks along its own +z, so the viewing direction must come out as z = 1 after being
  // carried into camera coordinates.
  const CrVec3 seen = CameraDirection(view, direction);
  EXPECT_NEAR(seen.z, 1.0, 1e-9);
  view.SetIntegerSetting(5);
  CrVec3 a, b;
  // The line starts at the origin and its length is the argument over the integer setting: 10 / 5
  // = 2, so b is twice the viewing direction.
  view.GetViewLine(10.0, &a, &b);
  EXPECT_EQ(CrVecLength(&a), 0.0);
  EXPECT_NEAR(b.x, 2 * direction.x, 1e-12);
  EXPECT_NEAR(b.z, 2 * direction.z, 1e-12);

  // An axis view in guide mode 10 goes by the guide axis.
  view.SetOrientationPreset(1);
  view.SetGuideMode(CrGuideMode::kAxisPlane);
  // Axis 2 looks along -y, unlike the other two, which look along their positive direction.
  const CrVec3 axes[3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
  for (int axis = 1; axis <= 3; ++axis) {
    view.SetGuideAxis(axis);
    view.GetViewingDirection(&direction);
    EXPECT_EQ(direction.x, axes[axis - 1].x);
    EXPECT_EQ(direction.y, axes[axis - 1].y);
    EXPECT_EQ(direction.z, axes[axis - 1].z);
    view.GetViewLine(10.0, &a, &b);
    const double along[3] = {b.x, b.y, b.z};
    // The view line points along the positive axis in all three cases, so for axis 2 it runs to y
    // = +2 although the viewing direction is -y. With the total length also 2, the other two
    // components are zero.
    EXPECT_EQ(along[axis - 1], 2.0);
    EXPECT_EQ(CrVecLength(&b), 2.0);
  }
  view.SetFourthSwitch(1);
  view.GetViewLine(10.0, &a, &b);
  // With the fourth switch on, the end point falls back to the origin and the line has no length.
  EXPECT_EQ(CrVecLength(&b), 0.0);
}

// ---- facing a plane, scaling, snapshots ----

TEST_F(CrQViewOpsTest, FacingAPlaneTurnsItsNormalOntoTheReference) {
  struct Case {
    int32_t mode, kind;
    CrVec3 normal;
    CrVec3 reference;  // where the camera carries the (possibly reversed) normal
  };
  // The normals are of different lengths, such as (0, 0, 5), because only their direction may
  // count. Each row starts from the same skewed angles, so no result can come from the view
  // already facing the right way.
  const Case cases[] = {
      {0, 2, {0, 1, 0}, {0, 0, -1}}, {0, 2, {0, -1, 0}, {0, 0, -1}}, {1, 1, {0.3, 0.4, -0.5}, {0, 0, -1}},
      {1, 2, {1, 1, 0}, {1, 0, 0}},  {0, 0, {0, 0, 5}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    CrQView view(Sized(8, 8));
    view.SetAngles(0.7, -0.4, 0.2);
    ASSERT_TRUE(view.FacePlane(c.mode, c.normal, c.kind));
    EXPECT_TRUE(view.IsAligned());
    const CrVec3 seen = CameraDirection(view, c.normal);
    const double along = CrVecDot(&seen, &c.reference);
    // The sign is dropped since FacePlane may reverse the normal: both +1 and -1 mean that it lies
    // along the reference.
    EXPECT_NEAR(std::fabs(along), 1.0, 1e-9) << c.mode << " " << c.kind << " " << c.normal.x;
  }

  CrQView view(Sized(8, 8));
  view.SetAngles(0.7, -0.4, 0.2);
  EXPECT_FALSE(view.FacePlane(0, {0, 1, 0}, -1));
  // An error that is already pending makes FacePlane refuse, even with arguments that succeed in
  // the first row of the table. The angles and the aligned flag must then stay untouched, as they
  // do for the unknown kind -1.
  CrSetError(kCrErrDamaged);
  EXPECT_FALSE(view.FacePlane(0, {0, 1, 0}, 2));
  CrClearError();
  double yaw, pitch, roll;
  view.GetAngles(&yaw, &pitch, &roll);
  EXPECT_EQ(yaw, 0.7);
  EXPECT_EQ(pitch, -0.4);
  EXPECT_FALSE(view.IsAligned());
}

TEST_F(CrQViewOpsTest, ScalingKeepsThePicture) {
  CrQView view(Sized(8, 8));
  view.SetLookAtCentre({1, 2, 3});
  const CrVec3 model = {2, 0.5, -1};
  CrMatrix before;
  view.GetCameraMatrix(&before);
  CrVec3 seenBefore;
  CrTransformPoint(&before, &model, &seenBefore);

  view.ScaleView(2.0);
  CrVec3 centre;
  view.GetLookAtCentre(&centre);
  EXPECT_EQ(centre.z, 6.0);
  // The eye distance of a new view is 7, and it is scaled together with the centre, which goes
  // from z 3 to 6.
  EXPECT_EQ(view.GetEyeDistance(), 14.0);
  // The scaled model point is seen where the point was: twice as far along each axis.
  CrMatrix after;
  view.GetCameraMatrix(&after);
  const CrVec3 scaled = {4, 1, -2};
  CrVec3 seenAfter;
  CrTransformPoint(&after, &scaled, &seenAfter);
  EXPECT_NEAR(seenAfter.x, 2 * seenBefore.x, 1e-9);
  // x, y and z all double in camera space, so y / z is unchanged, and that ratio decides where a
  // point appears in perspective.
  EXPECT_NEAR(seenAfter.y / seenAfter.z, seenBefore.y / seenBefore.z, 1e-9);

  // Zero, a factor too close to zero, a negative one and one that is not a number are all ignored,
  // so the distance remains at 14.
  for (const double factor : {0.0, 1e-9, -2.0, static_cast<double>(NAN)}) {
    view.ScaleView(factor);
    EXPECT_EQ(view.GetEyeDistance(), 14.0) << factor;
  }
}

TEST_F(CrQViewOpsTest, CameraSnapshotRoundTripsIn84Bytes) {
  StreamFiles files;
  CrQView view(Sized(8, 8));
  view.SetProjectionKindRaw(kCrProjectionNarrow);
  view.SetViewAngle(50);
  view.SetLookAtCentre({1, -2, 3});
  view.SetEyeDistance(9.5);
  view.SetZoomDistanceRaw(0.25);
  view.SetAngles(0.1, 0.2, 0.3);
  std::unique_ptr<CrQFile> out = files.Create("snap");
  view.WriteCameraSnapshot(*out, 77, 1.5);
  // The file has to be flushed and closed before its contents are read back and measured.
  out->FlushAndClose();
  const std::vector<uint8_t> bytes = files.Contents("snap");
  ASSERT_EQ(bytes.size(), 84u);

  CrQView copy(Sized(8, 8));
  std::unique_ptr<CrQFile> in = files.Open("snap");
  int32_t tag = 0;
  double value = 0;
  copy.ReadCameraSnapshot(*in, &tag, &value);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(tag, 77);
  EXPECT_EQ(value, 1.5);
  CrMatrix a, b;
  view.GetCameraMatrix(&a);
  copy.GetCameraMatrix(&b);
  // The matrix covers the centre, the angles and the eye distance at once. The view angle and the
  // zoom distance are compared separately below.
  EXPECT_TRUE(CrMatEqual(&a, &b));
  EXPECT_EQ(copy.GetViewAngle(), 50);
  EXPECT_EQ(copy.GetZoomDistanceRaw(), 0.25);

  // Damaged snapshots change nothing.
  std::vector<uint8_t> wrongKind = bytes;
  wrongKind[15] = 99;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {{"cut short", std::vector<uint8_t>(bytes.begin(), bytes.end() - 4)},
                        {"unknown projection kind", wrongKind}};
  for (const Case& c : cases) {
    // Each damaged file leaves an error behind, which must be cleared so that the next case is
    // judged by its own.
    CrClearError();
    files.Store("bad", c.bytes);
    CrQView fresh(Sized(8, 8));
    std::unique_ptr<CrQFile> bad = files.Open("bad");
    // This marker must survive: on damage neither the outputs nor the camera may be half written,
    // and the fresh view keeps its eye distance of 7.
    tag = -1;
    fresh.ReadCameraSnapshot(*bad, &tag, &value);
    EXPECT_EQ(gEngine.errorKind, kCrErrDamaged) << c.what;
    EXPECT_EQ(tag, -1) << c.what;
    EXPECT_EQ(fresh.GetEyeDistance(), 7.0) << c.what;
  }
}

// ---- copies between views ----

TEST_F(CrQViewOpsTest, CopiesCameraAndDisplaySettingsToAnotherView) {
  CrQView view(Sized(8, 8));
  CrQView other(Sized(8, 8));
  view.SetProjectionKindRaw(kCrProjectionOrtho);
  view.SetAngles(0.5, 0.25, 0.125);
  view.SetLookAtCentre({3, 2, 1});
  view.SetEyeDistance(11.0);
  // Entry i of each angle array belongs to light i. Colours are all zero and the mode is 1 so that
  // they differ from the other view's 1.0 and 0, which shows below that CopyCameraTo leaves those
  // two alone.
  double first[2] = {0.1, 0.2}, second[2] = {0.3, 0.4}, intensities[3] = {10, 20, 30}, colours[6] = {};
  view.ApplyLights(first, second, intensities, colours, 1);
  view.CopyCameraTo(&other);
  CrMatrix a, b;
  view.GetCameraMatrix(&a);
  other.GetCameraMatrix(&b);
  EXPECT_TRUE(CrMatEqual(&a, &b));
  double gotFirst[2], gotSecond[2], gotIntensities[3], gotColours[6];
  int32_t mode;
  other.GetLights(gotFirst, gotSecond, gotIntensities, gotColours, &mode);
  EXPECT_EQ(gotSecond[1], 0.4);
  EXPECT_EQ(gotIntensities[2], 30.0);
  EXPECT_EQ(gotColours[0], 1.0);  // colours and mode stay the other view's
  EXPECT_EQ(mode, 0);

  const double overlay[3] = {0.25, 0.5, 0.75};
  view.SetOverlayLineColor(overlay);
  view.SetDrawSmoothSurfaces(0);
  view.SetShowGuides(0);
  view.SetIntegerSetting(9);
  view.SetFourthSwitch(1);
  view.SetContourEdges(1);
  view.SetBackgroundColor(7, 8, 9);
  view.CopyDisplayTo(&other);
  double got[3];
  other.GetOverlayLineColor(got);
  EXPECT_EQ(got[2], 0.75);
  EXPECT_FALSE(other.GetDrawSmoothSurfaces());
  EXPECT_FALSE(other.ShowGuides());
  EXPECT_EQ(other.GetIntegerSetting(), 9);
  EXPECT_EQ(other.GetFourthSwitch(), 1);
  EXPECT_EQ(other.GetContourEdges(), 1);
  int32_t r, g, bl;
  other.GetBackgroundColor(&r, &g, &bl);
  // Folds the three channels into one number, 7, 8 and 9 giving 70809, so a single check catches a
  // wrong or swapped channel.
  EXPECT_EQ(r * 10000 + g * 100 + bl, 70809);
}

// ---- packing rows ----

TEST_F(CrQViewOpsTest, PackRowsClosesTheRowPadding) {
  struct Case {
    int32_t width, height, padded;
  };
  // Rows of 3 bytes a pixel are padded to a multiple of 4: width 5 has 15 bytes, padded to 16,
  // while width 4 has exactly 12 and needs no packing.
  const Case cases[] = {{1, 3, 4}, {2, 3, 8}, {3, 4, 12}, {5, 2, 16}, {4, 3, 12}, {5, 1, 16}};
  for (const Case& c : cases) {
    // Padding is filled with 0xEE, a value that no pixel byte takes here; every row has fewer than
    // 16 bytes, so 16 * row + i is different for each pixel byte and shows where it came from.
    std::vector<uint8_t> pixels(static_cast<std::size_t>(c.padded) * c.height, 0xEE);
    for (int row = 0; row < c.height; ++row)
      for (int i = 0; i < 3 * c.width; ++i) pixels[row * c.padded + i] = static_cast<uint8_t>(16 * row + i);
    const std::vector<uint8_t> before = pixels;
    // The return value is the padded row size, even when nothing had to move. For width 1, rows 1
    // and 2 move from offsets 4 and 8 to 3 and 6.
    EXPECT_EQ(CrPackRows(pixels.data(), c.width, c.height), c.padded) << c.width;
    // Without padding, or with a single row, each byte is already in place, so the buffer must
    // stay as it was, including the padding after that single row.
    if (c.padded == 3 * c.width || c.height < 2) {
      EXPECT_EQ(pixels, before) << c.width;
      continue;
    }
    for (int row = 0; row < c.height; ++row)
      for (int i = 0; i < 3 * c.width; ++i)
        EXPECT_EQ(pixels[row * 3 * c.width + i], 16 * row + i) << c.width << " row " << row;
  }
  // A negative width returns -1, here with no buffer at all.
  EXPECT_EQ(CrPackRows(nullptr, -1, 2), -1);
}

}  // namespace
