// The primitive builder's extents: CTRL makes the drag's box a cube, and the kinds sized
// from their centre double their first extent.
#include <gtest/gtest.h>

#include "engine/track/CrQTrackPrimitive.h"

namespace {

TEST(CrQTrackPrimitiveTest, ExtentsFollowKindControlAndAxisView) {
  struct Case {
    int32_t kind;
    bool control;
    int32_t axisView;
    CrVec3 motion;
    CrVec3 extents;
  };
  const Case cases[] = {
      {1, false, 3, {1, -2, 0}, {1, -2, 0}},
      {1, true, 3, {1, -2, 0}, {2, -2, 0}},
      {1, true, 1, {-0.5, 3, 1e-9}, {-3, 3, 1e-9}},  // tiny extents keep their value
      {1, true, 1, {-0.5, 3, -2e-8}, {-3, 3, -3}},
      {2, false, 2, {1.5, 1, 0}, {1.5, 1, 0}},
      {3, false, 2, {1.5, 1, 0}, {3, 1, 0}},
      {4, false, 1, {-1, 1, 0}, {-2, 1, 0}},
      {6, true, 2, {0.5, -1, 0}, {1, -1, 0}},  // halved, then doubled, in axis view 2
      {8, true, 3, {-1, 0.5, 0}, {-1, 1, 0}},
      {10, true, 1, {-1, 0.5, 0}, {-2, 1, 0}},  // doubled only in axis view 1
      {12, false, -1, {0.25, 0, 0}, {0.5, 0, 0}},
      {5, true, 2, {0, 0, 0}, {0, 0, 0}},
      {7, false, 2, {0.25, 0, 0}, {0.25, 0, 0}},
  };
  for (const Case& c : cases) {
    const CrVec3 e = CrQTrackPrimitive::Extents(c.kind, c.control, c.axisView, c.motion);
    EXPECT_EQ(e.x, c.extents.x) << c.kind << " " << c.control << " " << c.axisView;
    EXPECT_EQ(e.y, c.extents.y) << c.kind << " " << c.control << " " << c.axisView;
    EXPECT_EQ(e.z, c.extents.z) << c.kind << " " << c.control << " " << c.axisView;
  }
}

}  // namespace
