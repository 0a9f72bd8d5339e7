// The guide line object: its build into segment sets and its drawing, rendered off-screen
// and read back.
#include "engine/model/CrMWireObj.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrSettings.h"
#include "engine/view/CrQView.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/OffscreenGl.h"

namespace {

using CrMWireObjTest = ModelTest;

const CrVec3 kGrid = {0.4, 0.7, 0.4};
const CrVec3 kCross = {0.7, 0.2, 0.7};

TEST_F(CrMWireObjTest, DefaultGuidesSpanAHundredUnitsAndAreNeverMarked) {
  CrMWireObj wire;
  CrBox box;
  wire.GetLocalBox(&box);
  EXPECT_FALSE(box.empty);
  ExpectVecNear(box.min, {-50, 0, -50});
  ExpectVecNear(box.max, {50, 100, 50});
  int32_t mode, count, subCount;
  double size;
  CrVec3 a, b;
  wire.GetParams(&mode, &size, &count, &subCount, &a, &b);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(size, 100.0);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(subCount, 5);
  ExpectVecNear(a, kGrid);
  ExpectVecNear(b, kCross);
  EXPECT_EQ(wire.GetEditState(), 0);
  EXPECT_EQ(wire.GetKind(), kCrObjWire);

  wire.SetMarked(1);
  EXPECT_FALSE(wire.IsMarked());
  EXPECT_FALSE(wire.GetExtraFlag());
  wire.SetExtraFlag(1);
  EXPECT_TRUE(wire.GetExtraFlag());

  wire.Build(1, 40.0, 4, 2, kGrid, kCross);
  wire.GetLocalBox(&box);
  ExpectVecNear(box.max, {20, 10, 20});  // a quarter of the size high
}

TEST_F(CrMWireObjTest, SegmentsHoldTheHalfWithXAtMostZeroInTheirSets) {
  struct Case {
    int32_t mode, count;
    int centreFloor;  // segments of set 3
    bool walls;       // sets 2, 4 and 5 used
  };
  const Case cases[] = {{0, 10, 2, false}, {1, 10, 2, false}, {2, 10, 2, true}, {2, 7, 0, true}, {0, 0, 0, false}};
  for (const Case& c : cases) {
    CrMWireObj wire;
    wire.Build(c.mode, 60.0, c.count, 3, kGrid, kCross);
    CrBox box;
    wire.GetLocalBox(&box);
    int total = 0;
    for (int32_t set = 1; set <= CrMWireObj::kSetCount; ++set) {
      for (int32_t i = 0; i < wire.SegmentCount(set); ++i) {
        for (const CrVec3& p : {wire.SegmentStart(set, i), wire.SegmentEnd(set, i)}) {
          EXPECT_LE(p.x, 0.0) << c.mode << " set " << set;
          EXPECT_GE(p.x, box.min.x);
          EXPECT_GE(p.y, box.min.y);
          EXPECT_LE(p.y, box.max.y);
          EXPECT_GE(p.z, box.min.z);
          EXPECT_LE(p.z, box.max.z);
        }
        ++total;
      }
    }
    EXPECT_EQ(wire.SegmentCount(3), c.centreFloor) << c.mode << " " << c.count;
    // Walls: side-wall lines, and with an even count the centre lines of both walls.
    const bool centre = c.count > 0 && c.count % 2 == 0;
    EXPECT_EQ(wire.SegmentCount(2) > 0, c.walls && c.count > 0) << c.mode;
    EXPECT_EQ(wire.SegmentCount(4) > 0, c.walls && centre) << c.mode;
    EXPECT_EQ(wire.SegmentCount(5) > 0, c.walls && centre) << c.mode;
    EXPECT_GT(total, 0);
  }

  CrMWireObj wire;
  CrScopedAllocFailure fail([](std::size_t) { return true; });
  wire.Build(2, 100.0, 10, 5, kGrid, kCross);
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
  EXPECT_EQ(wire.SegmentCount(1), 0);
}

TEST_F(CrMWireObjTest, DrawsBothHalvesAndTheAxisCross) {
  CrQView view;  // made first: a view may bring a context of its own
  OffscreenGl gl(121, 121, -60, -60);
  ASSERT_TRUE(gl.ok());
  const Rgb black = {0, 0, 0};
  const Rgb grid = {102, 179, 102};
  const Rgb cross = {179, 51, 179};
  const Rgb grey = {153, 153, 153};
  struct Probe {
    int x, z;
    Rgb colour;
  };
  struct Case {
    const char* what;
    int32_t guideMode, guideAxis;
    uint8_t extraFlag, showGuides;
    int32_t guideSwitch;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      {"plain view", 0, 2, 0, 1, 0,
       {{25, 30, grid}, {-25, 30, grid}, {30, 25, grid}, {-30, 25, grid}, {25, 25, black}, {25, 0, grid},
        {0, 25, grid}}},
      {"grey mirrored half", 0, 2, 1, 1, 0, {{25, 30, grey}, {-25, 30, grid}, {30, 25, grey}, {-30, 25, grid}}},
      {"axis view across y", 10, 2, 0, 1, 0, {{25, 0, cross}, {-25, 0, cross}, {0, 25, cross}, {25, 30, grid}}},
      {"axis view across x", 10, 1, 0, 1, 0, {{25, 0, grid}, {0, 25, grid}}},
      {"guides hidden by the view", 0, 2, 0, 0, 0, {{25, 30, black}, {-30, 25, black}}},
      {"guides hidden by the settings", 0, 2, 0, 1, 1, {{25, 30, black}, {-30, 25, black}}},
  };
  CrSettings settings;
  gEngine.settings = &settings;
  for (const Case& c : cases) {
    settings.guideSwitch = c.guideSwitch;
    view.SetGuideMode(c.guideMode);
    view.SetGuideAxis(c.guideAxis);
    view.SetShowGuides(c.showGuides);
    CrMWireObj wire;
    wire.SetExtraFlag(c.extraFlag);
    gl.Clear(black);
    gl.LookDown();
    wire.DrawTransformed(&view, nullptr);
    EXPECT_EQ(gEngine.errorState, 0);
    for (const Probe& p : c.probes) {
      const Rgb got = gl.At(p.x, -p.z);
      EXPECT_TRUE(Near(got, p.colour)) << c.what << " at x " << p.x << " z " << p.z << ": " << got.r << " " << got.g
                                       << " " << got.b;
    }
  }
  gEngine.settings = nullptr;
}

}  // namespace
