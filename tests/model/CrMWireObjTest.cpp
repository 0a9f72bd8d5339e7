// The guide line object: its build into segment sets and its drawing, rendered off-screen
// and read back.
#include "engine/model/CrMWireObj.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrSettings.h"
#include "tests/model/ModelTestSupport.h"

namespace {

using CrMWireObjTest = ModelTest;

// Both vectors equal what a freshly constructed object reports from GetParams, so the first test
// can compare the defaults against them as well as pass them to Build.
const CrVec3 kGrid = {0.4, 0.7, 0.4};
const CrVec3 kCross = {0.7, 0.2, 0.7};

TEST_F(CrMWireObjTest, DefaultGuidesSpanAHundredUnitsAndAreNeverMarked) {
  CrMWireObj wire;
  CrBox box;
  wire.GetLocalBox(&box);
  EXPECT_FALSE(box.empty);
  ExpectVecNear(box.min, {-50, 0, -50});
  ExpectVecNear(box.max, {50, 100, 50});
  CrGuideLayout layout;
  int32_t count, subCount;
  double size;
  CrVec3 a, b;
  wire.GetParams(&layout, &size, &count, &subCount, &a, &b);
  EXPECT_EQ(layout, CrGuideLayout::kFloorAndBox);
  EXPECT_EQ(size, 100.0);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(subCount, 5);
  ExpectVecNear(a, kGrid);
  ExpectVecNear(b, kCross);
  EXPECT_EQ(wire.GetEditState(), 0);
  EXPECT_EQ(wire.GetKind(), kCrObjWire);

  // Marking must have no effect on this object, while the extra flag set just below has to be
  // kept.
  wire.SetMarked(1);
  EXPECT_FALSE(wire.IsMarked());
  EXPECT_FALSE(wire.GetExtraFlag());
  wire.SetExtraFlag(1);
  EXPECT_TRUE(wire.GetExtraFlag());

  // A second Build must replace the default box: 40 / 2 = 20 to each side, and a height of 40 / 4
  // = 10 where the default layout is as high as its full size.
  wire.Build(CrGuideLayout::kFloorOnly, 40.0, 4, 2, kGrid, kCross);
  wire.GetLocalBox(&box);
  ExpectVecNear(box.max, {20, 10, 20});  // a quarter of the size high
}

TEST_F(CrMWireObjTest, SegmentsHoldTheHalfWithXAtMostZeroInTheirSets) {
  struct Case {
    int32_t mode, count;
    int centreFloor;  // segments of set 3
    bool walls;       // sets 2, 4 and 5 used
  };
  // An odd count such as 7 has no line through the centre, so set 3 stays empty; a count of 0 must
  // still build some segments.
  const Case cases[] = {{0, 10, 2, false}, {1, 10, 2, false}, {2, 10, 2, true}, {2, 7, 0, true}, {0, 0, 0, false}};
  for (const Case& c : cases) {
    CrMWireObj wire;
    wire.Build(static_cast<CrGuideLayout>(c.mode), 60.0, c.count, 3, kGrid, kCross);
    CrBox box;
    wire.GetLocalBox(&box);
    int total = 0;
    for (int32_t set = 1; set <= CrMWireObj::kSetCount; ++set) {
      for (int32_t i = 0; i < wire.SegmentCount(set); ++i) {
        for (const CrVec3& p : {wire.SegmentStart(set, i), wire.SegmentEnd(set, i)}) {
          // The bound here is 0 and not box.max.x, because the sets hold just one half of the
          // guides.
          EXPECT_LE(p.x, 0.0) << c.mode << " set " << set;
          EXPECT_GE(p.x, box.min.x);
          EXPECT_GE(p.y, box.min.y);
          EXPECT_LE(p.y, box.max.y);
          EXPECT_GE(p.z, box.min.z);
          EXPECT_LE(p.z, box.max.z);
        }
        // Counted across all sets so that the bounds checks above cannot pass merely because
        // nothing was built.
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
  // The predicate accepts every size, so allocations fail from here to the end of the scope; the
  // object is constructed before that, leaving Build as the step that fails.
  CrScopedAllocFailure fail([](std::size_t) { return true; });
  wire.Build(CrGuideLayout::kFloorAndWalls, 100.0, 10, 5, kGrid, kCross);
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
  EXPECT_EQ(wire.SegmentCount(1), 0);
}

}  // namespace
