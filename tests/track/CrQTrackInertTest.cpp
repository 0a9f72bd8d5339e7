// The inert tracker: its answers, with and without a view, and a skeleton under the
// mouse left as it was.
#include <gtest/gtest.h>

#include "engine/bone/CrMBoneObj.h"
#include "engine/track/CrQTrackInert.h"
#include "tests/support/CharacterBuilder.h"
#include "tests/track/TrackViewTest.h"

namespace {

// Builds and shows one skeleton, then gives each case a fresh tracker that is pressed on the knee,
// dragged and released; nothing is rebuilt in between, so a change left by the first case would
// also fail the second.
class CrQTrackInertTest : public TrackViewTest {};

TEST_F(CrQTrackInertTest, AcceptsEveryEventAndChangesNothing) {
  CharacterBuilder c(doc_.get());
  CrMVertex* hip = c.Joint({0, -1, 0}, CrMBoneObj::kRootJoint);
  CrMVertex* knee = c.Joint({0, 0, 0});
  CrMLine* thigh = c.Bone(hip, knee);
  c.MakeBoneRecords(0.5);
  Show();
  struct Case {
    const char* what;
    bool withView;
  };
  const Case cases[] = {{"in a view", true}, {"without a view", false}};
  for (const Case& k : cases) {
    CrQTrackInert tracker;
    const CrQMousePoint press = PixelOf(knee->position);
    EXPECT_FALSE(tracker.Press(press, 0, k.withView ? view_.get() : nullptr, doc_->TrackHost())) << k.what;
    EXPECT_TRUE(tracker.Drag({static_cast<int16_t>(press.x + 9), static_cast<int16_t>(press.y - 7)}, 1)) << k.what;
    // The same point again still answers true, where the bone-size and joint-drag trackers answer
    // false to a repeated point.
    EXPECT_TRUE(tracker.Drag({static_cast<int16_t>(press.x + 9), static_cast<int16_t>(press.y - 7)}, 1)) << k.what;
    EXPECT_TRUE(tracker.Release()) << k.what;
    // Holds for the null view too, which those two trackers decline with a notice.
    EXPECT_EQ(gEngine.errorState, 0) << k.what;
    EXPECT_EQ(knee->position.x, 0.0) << k.what;
    EXPECT_EQ(knee->position.y, 0.0) << k.what;
    // Exact comparison works because 0.5 is the very value given to MakeBoneRecords.
    EXPECT_EQ(c.bones()->FindBoneRecord(thigh)->blendDistance, 0.5) << k.what;
    EXPECT_FALSE(c.bones()->HasElementSelection()) << k.what;
    EXPECT_EQ(view_->GuideRecords()->Count(), 0) << k.what;
  }
}

}  // namespace
