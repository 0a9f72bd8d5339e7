// Landmark feature sets: the feature list's lines, where a list ends, appending and ids
// met twice, what lies outside the table, and placing the points one by one.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/FeatureSets.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/StandingFigure.h"
#include "tests/support/StreamFiles.h"

namespace {

// Checks the table of landmark features a bone object carries, from parsing to picking. A test
// stores a list as text, loads it through an opened stream into the active set, then compares ids,
// packed values and the id-to-entry lookup. Tests that load text reset the sets first, since
// loading appends to what is there. Placing works on a current position: a point is set at that
// entry, then a step moves on to the next. Failures are read from the global error state, so a
// test expecting one has to clear it.
class CrMBoneObjFeatureSetsTest : public ModelTest {
 protected:
  void LoadText(CrMBoneObj& bones, const std::string& text) {
    // The bytes are stored as given, so carriage returns reach the parser. A second call reuses
    // the name, and its text is what the next load reads.
    files_.Store("list.txt", std::vector<uint8_t>(text.begin(), text.end()));
    std::unique_ptr<CrQFile> file = files_.Open("list.txt");
    LoadFeatureSet(bones, file.get());
  }
  static std::vector<int32_t> IdsOf(const CrMBoneObj& bones) {
    const CrMBoneObj::FeatureSet& set = ActiveFeatureSet(bones);
    return std::vector<int32_t>(set.ids, set.ids + set.count);
  }

  StreamFiles files_;
};

TEST_F(CrMBoneObjFeatureSetsTest, AListEndsAtItsFirstEmptyIdLine) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<int32_t> ids;
  };
  // A feature takes three lines: an id, then two values. In the first case the line after 5, 1, 2
  // still holds a carriage return, so it counts as an id line without a number and 7 is not
  // reached.
  const Case cases[] = {
      {"carriage returns: the blank line ends it", "5\r\n1\r\n2\r\n\r\n7\r\n0\r\n0\r\n", {5}},
      {"bare line feeds: blank lines are skipped", "5\n1\n2\n\n7\n0\n0\n", {5, 7}},
      {"an empty file", "", {}},
      {"text behind a number", "12 wrist\n0\n0\n  9x\n0\n0", {12, 9}},
      {"a feature cut short", "3\n1\n", {3}},
  };
  for (const Case& c : cases) {
    CrMBoneObj bones;
    ResetFeatureSets(bones);
    LoadText(bones, c.text);
    EXPECT_FALSE(CrErrorSet()) << c.what;
    EXPECT_EQ(IdsOf(bones), c.ids) << c.what;
  }
}

TEST_F(CrMBoneObjFeatureSetsTest, ValuesKeepSixteenBitsAndLoadingAgainAppends) {
  CrMBoneObj bones;
  ResetFeatureSets(bones);
  LoadText(bones, "4\n70000\n-1\n6\n1\n2\n");
  LoadText(bones, "4\n3\n4\n");
  ASSERT_FALSE(CrErrorSet());
  const CrMBoneObj::FeatureSet& set = ActiveFeatureSet(bones);
  ASSERT_EQ(IdsOf(bones), (std::vector<int32_t>{4, 6, 4}));
  // The first value fills the upper half and the second the lower. The -1 must be cut to 16 bits
  // before joining, or its sign bits would overwrite the 4464.
  EXPECT_EQ(set.values[0], (4464u << 16) | 0xFFFFu);  // 70000 mod 65536; -1 as 16 bits
  EXPECT_EQ(set.values[1], (1u << 16) | 2u);
  // An id named twice maps to its later entry.
  EXPECT_EQ(set.positionOf[4], 2);
  EXPECT_EQ(set.positionOf[6], 1);
  EXPECT_EQ(set.positionOf[5], -1);
}

TEST_F(CrMBoneObjFeatureSetsTest, WhatLiesOutsideTheTableIsDamagedAndTheEntriesBeforeItStay) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t kept;
  };
  std::string full;
  // Taking i % 100 keeps the ids below the rejected 110, so the entry count alone causes the
  // error.
  for (int32_t i = 0; i < CrMBoneObj::kFeatureIds + 1; ++i) full += std::to_string(i % 100) + "\n0\n0\n";
  const Case cases[] = {
      {"id 110", "1\n0\n0\n110\n0\n0\n2\n0\n0\n", 1},
      {"a negative id", "-3\n0\n0\n", 0},
      {"one entry more than the table holds", full, CrMBoneObj::kFeatureIds},
  };
  for (const Case& c : cases) {
    CrMBoneObj bones;
    ResetFeatureSets(bones);
    LoadText(bones, c.text);
    EXPECT_TRUE(CrFailed()) << c.what;
    EXPECT_EQ(gEngineError.errorKind, kCrErrDamaged) << c.what;
    EXPECT_EQ(IdsOf(bones).size(), c.kept) << c.what;
    // Without this, the next case could pass on the error left by this one.
    CrClearError();
  }
}

TEST_F(CrMBoneObjFeatureSetsTest, PointsArePlacedOneByOneUntilTheLastEntry) {
  CrMBoneObj bones;
  ResetFeatureSets(bones);
  LoadText(bones, "7\n0\n0\n3\n0\n0\n");
  ASSERT_FALSE(CrErrorSet());
  EXPECT_TRUE(IsFeatureStepping(bones));
  CrVec3 p;
  EXPECT_FALSE(FeaturePoint(bones, 3, &p));  // named, but placed only below
  // The position starts at entry 0, so this point belongs to id 7, and the one set after the step
  // to id 3.
  SetCurrentFeaturePoint(bones, {1, 2, 3});
  StepFeaturePoint(bones);
  EXPECT_EQ(GetCurrentFeaturePosition(bones), 1);
  EXPECT_TRUE(IsFeatureStepping(bones));
  SetCurrentFeaturePoint(bones, {4, 5, 6});
  StepFeaturePoint(bones);
  // Past the last entry: the position rests on it and the stepping is over.
  EXPECT_EQ(GetCurrentFeaturePosition(bones), 1);
  EXPECT_FALSE(IsFeatureStepping(bones));
  ASSERT_TRUE(FeaturePoint(bones, 7, &p));
  EXPECT_EQ(p.x, 1.0);
  EXPECT_EQ(p.z, 3.0);
  ASSERT_TRUE(FeaturePoint(bones, 3, &p));
  EXPECT_EQ(p.y, 5.0);
  EXPECT_EQ(GetFeatureId(bones, 0), 7);
  EXPECT_EQ(GetFeatureId(bones, 2), -1);
  CrVec3 untouched = {-1, -1, -1};
  EXPECT_FALSE(FeaturePoint(bones, 5, &untouched));
  EXPECT_FALSE(FeaturePoint(bones, 200, &untouched));
  // A failed lookup leaves the output as it was, both for an id without an entry and for one
  // beyond the table.
  EXPECT_EQ(untouched.x, -1.0);

  // A position without an entry takes no point.
  SetCurrentFeaturePosition(bones, 5);
  SetCurrentFeaturePoint(bones, {9, 9, 9});
  SetCurrentFeaturePosition(bones, -1);
  SetCurrentFeaturePoint(bones, {9, 9, 9});
  ASSERT_TRUE(FeaturePoint(bones, 3, &p));
  EXPECT_EQ(p.x, 4.0);

  // Set 1 is never the active one.
  SetActiveFeatureSet(bones, 1);
  EXPECT_EQ(GetActiveFeatureSet(bones), 0);
  EXPECT_TRUE(FeaturePoint(bones, 7, &p));

  // An empty set steps to -1; the reset forgets every entry.
  ResetFeatureSets(bones);
  EXPECT_FALSE(FeaturePoint(bones, 7, &p));
  StepFeaturePoint(bones);
  EXPECT_EQ(GetCurrentFeaturePosition(bones), -1);
  EXPECT_FALSE(IsFeatureStepping(bones));
}

TEST_F(CrMBoneObjFeatureSetsTest, PickingTakesTheNearestPointAndTheEarlierOnATie) {
  CrMBoneObj bones;
  PlaceLandmarks(&bones, {{4, {0, 0, 0}}, {5, {2, 0, 0}}, {6, {1, 3, 0}}, {7, {1, 3, 0}}});
  struct Case {
    const char* what;
    CrVec3 p;
    int32_t position;
  };
  // The third point is 1 away from entries 0 and 1, and the fourth 0.5 from entries 2 and 3; the
  // lower index wins both ties.
  const Case cases[] = {
      {"nearest the first", {0.1, 0.2, 0}, 0},
      {"nearest the second, in depth too", {1.9, 0, 0.5}, 1},
      {"halfway between the first two", {1, 0, 0}, 0},
      {"on two entries at one place", {1, 2.5, 0}, 2},
  };
  for (const Case& c : cases) {
    // No case expects position 3, so a pick that changed nothing would fail.
    SetCurrentFeaturePosition(bones, 3);
    PickFeaturePoint(bones, c.p);
    EXPECT_EQ(GetCurrentFeaturePosition(bones), c.position) << c.what;
  }
  // The picked entry is the one placed again.
  PickFeaturePoint(bones, {2, 0.1, 0});
  SetCurrentFeaturePoint(bones, {5, 5, 5});
  int32_t count = 0, current = -1;
  // Starts at 1 so that the 0 expected below must have been written by the call.
  uint8_t stepping = 1;
  const int32_t* ids = nullptr;
  const CrVec3* points = nullptr;
  GetFeatureSet(bones, &count, &current, &stepping, &ids, nullptr, &points);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(stepping, 0);
  ASSERT_EQ(current, 1);
  EXPECT_EQ(ids[current], 5);
  EXPECT_EQ(points[current].x, 5.0);
  EXPECT_EQ(points[0].x, 0.0);
  // An empty set leaves the position at 0.
  ResetFeatureSets(bones);
  SetCurrentFeaturePosition(bones, 2);
  PickFeaturePoint(bones, {0, 0, 0});
  EXPECT_EQ(GetCurrentFeaturePosition(bones), 0);
}

}  // namespace
