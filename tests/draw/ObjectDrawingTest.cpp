// Drawing of objects through the view: the drawer each kind has, the transformed draw and
// the marker of a marked object, rendered off-screen and read back.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/base/CrSettings.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/draw/ObjectDrawing.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMObject.h"
#include "engine/model/CrMWireObj.h"
#include "engine/view/CrQView.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/OffscreenGl.h"

namespace {

// An object that notes what its own draw was handed, through a drawer installed for the
// plain kind while the test runs.
class Recorder : public CrMObject {
 public:
  static void Draw(CrMObject& object, CrQView* view, const CrVec3* points) {
    Recorder& self = static_cast<Recorder&>(object);
    view->GetViewDirection(&self.direction);
    for (int i = 0; i < 4; ++i) self.points[i] = points[i];
    glGetDoublev(GL_MODELVIEW_MATRIX, self.modelview);
  }
  CrVec3 direction = {};
  CrVec3 points[4] = {};
  double modelview[16] = {};
};

// Installs a drawer for one key and puts the one before back.
class ScopedDrawer {
 public:
  ScopedDrawer(CrDrawerKey key, CrObjectDrawer drawer) : key_(key), before_(CrDrawerOf(key)) {
    CrRegisterDrawer(key, drawer);
  }
  ~ScopedDrawer() { CrRegisterDrawer(key_, before_); }

 private:
  CrDrawerKey key_;
  CrObjectDrawer before_;
};

using CrMObjectDrawTest = ModelTest;

TEST_F(CrMObjectDrawTest, TransformedDrawWorksInTheObjectsOwnFrame) {
  CrQView view;  // made first: a view may bring a context of its own
  OffscreenGl gl(8, 8, 0, 0);
  ASSERT_TRUE(gl.ok());
  gl.Clear({0, 0, 0});
  ScopedDrawer recording(CrDrawerKey::kPlain, &Recorder::Draw);
  Recorder object;
  // A quarter turn about z takes (1, 0, 0) to (0, -1, 0); then a move by (5, 0, 0).
  CrMatrix m;
  CrMatIdentity(&m);
  CrMatRotateZ(&m, std::numbers::pi / 2, &m);
  const CrVec3 move = {5, 0, 0};
  CrMatPostTranslate(&m, &move, &m);
  object.SetTransform(&m);

  view.SetViewDirection({0, -1, 0});
  const CrVec3 points[4] = {{5, 0, 0}, {5, -1, 0}, {6, 0, 0}, {0, 0, 0}};
  double before[16];
  glGetDoublev(GL_MODELVIEW_MATRIX, before);
  CrDrawTransformed(object, &view, points);

  ExpectVecNear(object.direction, {1, 0, 0});
  ExpectVecNear(object.points[0], {0, 0, 0});
  ExpectVecNear(object.points[1], {1, 0, 0});
  ExpectVecNear(object.points[2], {0, 1, 0});
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(object.modelview[i], m.m[i], 1e-6) << i;
  CrVec3 after;
  view.GetViewDirection(&after);
  ExpectVecNear(after, {0, -1, 0});
  double restored[16];
  glGetDoublev(GL_MODELVIEW_MATRIX, restored);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(restored[i], before[i]) << i;
}

TEST_F(CrMObjectDrawTest, MarkedObjectShowsItsBoxCornersAndFaceHandles) {
  CrQView view;           // made first: a view may bring a context of its own
  view.SetShowGuides(0);  // the guide object inside gives the box but draws nothing
  OffscreenGl gl(131, 131, -65, -10);
  ASSERT_TRUE(gl.ok());
  const Rgb black = {0, 0, 0};
  const Rgb red = {229, 25, 25};
  const Rgb white = {255, 255, 255};
  // The outer face handles (blue); the inner ones lie at the same depth or behind them
  // and fail the depth test in this view.
  const Rgb handle = {0, 0, 229};
  struct Probe {
    int x, y;
    Rgb colour;
  };
  struct Case {
    const char* what;
    bool marked;
    double moveX;
    int32_t guideSwitch, handleSwitch;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      {"marked",
       true,
       0,
       0,
       0,
       {{-50, 50, red},
        {20, 100, red},
        {-48, 2, white},
        {48, 98, white},
        {-53, 50, handle},
        {0, 103, handle},
        {0, 50, handle},
        {20, 50, black}}},
      {"moved", true, 10, 0, 0, {{-40, 50, red}, {-50, 50, black}, {-43, 50, handle}}},
      {"without face handles", true, 0, 0, 1, {{-50, 50, red}, {-48, 2, white}, {-53, 50, black}}},
      {"not marked", false, 0, 0, 0, {{-50, 50, black}, {-48, 2, black}, {-53, 50, black}}},
      {"markers switched off", true, 0, 1, 0, {{-50, 50, black}, {-53, 50, black}}},
  };
  CrSettings settings;
  gEngine.settings = &settings;
  for (const Case& c : cases) {
    settings.guideSwitch = c.guideSwitch;
    settings.handleSwitch = c.handleSwitch;
    view.SetMarkerColor(1, 1, 1);
    CrMGroupObj group;
    group.AddChild(new CrMWireObj);
    group.SetMarked(c.marked ? 1 : 0);
    const CrMatrix t = Translation(c.moveX, 0, 0);
    group.SetTransform(&t);
    gl.Clear(black);
    CrDrawTransformed(group, &view, nullptr);
    EXPECT_EQ(gEngine.errorState, 0);
    for (const Probe& p : c.probes) {
      const Rgb got = gl.At(p.x, p.y);
      EXPECT_TRUE(Near(got, p.colour)) << c.what << " at " << p.x << ", " << p.y << ": " << got.r << " " << got.g << " "
                                       << got.b;
    }
    double r, g, b;
    view.GetMarkerColor(&r, &g, &b);
    EXPECT_EQ(r + g + b, 3.0) << c.what;  // the handles' colours do not stay
  }
  gEngine.settings = nullptr;
}

TEST_F(CrMObjectDrawTest, EachKindFindsItsOwnDrawerAndABoneObjectIsNotDrawnAsAMesh) {
  CrMObject plain;
  CrMGroupObj group;
  CrMWireObj wire;
  CrMMeshObj mesh;
  CrMBoneObj bone;
  ASSERT_EQ(bone.GetKind(), kCrObjMesh);  // why the key asks IsBoneObject first
  EXPECT_EQ(CrDrawerKeyOf(plain), CrDrawerKey::kPlain);
  EXPECT_EQ(CrDrawerKeyOf(group), CrDrawerKey::kGroup);
  EXPECT_EQ(CrDrawerKeyOf(wire), CrDrawerKey::kWire);
  EXPECT_EQ(CrDrawerKeyOf(mesh), CrDrawerKey::kMesh);
  EXPECT_EQ(CrDrawerKeyOf(bone), CrDrawerKey::kBone);
  EXPECT_EQ(CrDrawerOf(CrDrawerKey::kMesh), &CrDrawMesh);
  EXPECT_EQ(CrDrawerOf(CrDrawerKey::kBone), &CrDrawBoneObject);
  EXPECT_EQ(CrDrawerOf(CrDrawerKey::kPlain), nullptr);

  // A registered drawer replaces the one before for its key alone.
  {
    ScopedDrawer recording(CrDrawerKey::kMesh, &Recorder::Draw);
    EXPECT_EQ(CrDrawerOf(CrDrawerKey::kMesh), &Recorder::Draw);
    EXPECT_EQ(CrDrawerOf(CrDrawerKey::kBone), &CrDrawBoneObject);
  }
  EXPECT_EQ(CrDrawerOf(CrDrawerKey::kMesh), &CrDrawMesh);

  // A key outside the table is the program's own fault, reported with its source.
  const auto outside = static_cast<CrDrawerKey>(static_cast<int32_t>(CrDrawerKey::kCount));
  EXPECT_EXIT(CrDrawerOf(outside), testing::ExitedWithCode(kCrInternalErrorExitStatus), "ObjectDrawing [0-9]+");
  EXPECT_EXIT(CrRegisterDrawer(outside, nullptr), testing::ExitedWithCode(kCrInternalErrorExitStatus),
              "ObjectDrawing [0-9]+");
}

}  // namespace
