// The part matcher on match graphs built in code: mirror-image pieces paired with and
// without an already paired spine, a symmetric part matched against itself, the choice
// of the best scoring pairing, the sweep of directions finding a tilted mirror axis,
// unequal parts left apart, the neighbour order, and the bounds that keep hostile graphs
// and allocation failures from hanging, leaking or answering half a result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/modeling/mirror/PartMatcher.h"

namespace {

constexpr double kMatcherPi = 3.14159265358979323846;

struct MatchPoint {
  double x, y;
};

// A graph: positions, edges (each gives both ends a neighbour record, put at the head of
// the list as the mesh does) and fixed pairs ({i, i} for a node on the plane).
struct MatchGraphShape {
  std::vector<MatchPoint> points;
  std::vector<std::pair<int, int>> edges;
  std::vector<std::pair<int, int>> fixedPairs;
};

void BuildMatchGraphFrom(CrMMatchGraph& graph, const MatchGraphShape& shape) {
  ASSERT_TRUE(graph.AllocateNodes(static_cast<int32_t>(shape.points.size())));
  for (int32_t i = 0; i < graph.NodeCount(); ++i) {
    graph.NodeAt(i)->x = shape.points[i].x;
    graph.NodeAt(i)->y = shape.points[i].y;
  }
  for (const auto& [a, b] : shape.edges) {
    ASSERT_TRUE(graph.NodeAt(a)->AddNeighbour(graph.NodeAt(b)));
    ASSERT_TRUE(graph.NodeAt(b)->AddNeighbour(graph.NodeAt(a)));
  }
  for (const auto& [a, b] : shape.fixedPairs) {
    graph.NodeAt(a)->fixedPartner = graph.NodeAt(b);
    graph.NodeAt(b)->fixedPartner = graph.NodeAt(a);
  }
}

// Each node's result partner as a node index, -1 for none.
std::vector<int> MatchResultsOf(CrMMatchGraph& graph) {
  std::vector<int> out;
  for (int32_t i = 0; i < graph.NodeCount(); ++i) {
    const CrMMatchNode* m = graph.NodeAt(i)->resultPartner;
    out.push_back(m ? static_cast<int>(m - graph.firstNode) : -1);
  }
  return out;
}

const CrMMatchPart* MatchPartNumbered(const CrMMatchGraph& graph, int32_t number) {
  for (const CrMMatchPart* part = graph.parts; part; part = part->next)
    if (part->number == number) return part;
  return nullptr;
}

MatchGraphShape RotatedMatchGraph(MatchGraphShape shape, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  for (MatchPoint& p : shape.points) p = {p.x * c - p.y * s, p.x * s + p.y * c};
  return shape;
}

// Two mirror-image pieces across x = 0, neither symmetric in itself: a bent path of four
// nodes on the left (0..3) and its mirror image on the right (4..7).
MatchGraphShape TwoMirrorPaths() {
  MatchGraphShape shape;
  shape.points = {{-1, 0}, {-2, 1}, {-3, 1}, {-3, 3}, {1, 0}, {2, 1}, {3, 1}, {3, 3}};
  shape.edges = {{0, 1}, {1, 2}, {2, 3}, {4, 5}, {5, 6}, {6, 7}};
  return shape;
}
const std::vector<int> kTwoMirrorPathsPaired = {4, 5, 6, 7, 0, 1, 2, 3};

class PartMatcherTest : public testing::Test {
 protected:
  void SetUp() override { CrClearError(); }
  void TearDown() override { CrClearError(); }
};

TEST_F(PartMatcherTest, TwoMirrorImagePiecesPairNodeByNode) {
  const CrVec3 along = {1.0, 0.0, 0.0};
  struct Case {
    const char* name;
    const CrVec3* direction;
    int32_t passes;
  };
  const Case cases[] = {{"given the direction", &along, 1}, {"sweeping the directions", nullptr, 21}};
  for (const Case& c : cases) {
    CrMMatchGraph graph;
    BuildMatchGraphFrom(graph, TwoMirrorPaths());
    CrMPartMatcher matcher;
    matcher.Run(graph, c.direction);
    EXPECT_EQ(CrErrorState(), 0) << c.name;
    EXPECT_EQ(matcher.PassCount(), c.passes) << c.name;
    EXPECT_EQ(MatchResultsOf(graph), kTwoMirrorPathsPaired) << c.name;
  }
  // Along x the four pairs score 0.36 times their squared widths, 4 + 16 + 36 + 36; the
  // parts keep the scores of the last direction tried.
  CrMMatchGraph graph;
  BuildMatchGraphFrom(graph, TwoMirrorPaths());
  CrMPartMatcher matcher;
  matcher.Run(graph, &along);
  const CrMMatchPart* left = MatchPartNumbered(graph, 1);
  ASSERT_NE(left, nullptr);
  EXPECT_NEAR(left->scores[2], 0.36 * 92, 1e-12);
}

TEST_F(PartMatcherTest, PiecesHungOnAPairedSpineFollowTheSpine) {
  // Spine nodes 0 and 1 lie on the plane, already paired with themselves. Each side is a
  // triangle hanging from both spine nodes; top and bottom of a side can only be told
  // apart by the spine node each one touches.
  MatchGraphShape shape;
  shape.points = {{0, 0}, {0, 2}, {-1, 0}, {-1, 2}, {-2, 1}, {1, 0}, {1, 2}, {2, 1}};
  shape.edges = {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {2, 4}, {3, 4}, {0, 5}, {1, 6}, {5, 6}, {5, 7}, {6, 7}};
  shape.fixedPairs = {{0, 0}, {1, 1}};
  CrMMatchGraph graph;
  BuildMatchGraphFrom(graph, shape);
  CrMPartMatcher matcher;
  const CrVec3 along = {1.0, 0.0, 0.0};
  matcher.Run(graph, &along);
  EXPECT_EQ(CrErrorState(), 0);
  EXPECT_EQ(MatchResultsOf(graph), (std::vector<int>{-1, -1, 5, 6, 7, 2, 3, 4}));
  EXPECT_EQ(graph.NodeAt(0)->part, -1);
  EXPECT_EQ(graph.NodeAt(2)->part, graph.NodeAt(4)->part);
  EXPECT_NE(graph.NodeAt(2)->part, graph.NodeAt(5)->part);
}

TEST_F(PartMatcherTest, SymmetricPartIsMatchedAgainstItself) {
  // One ring of six: a bottom node (0) and a top node (3) on the plane, two pairs between.
  // Listed right side first, so that the search must start across from where it is told.
  MatchGraphShape shape;
  shape.points = {{0, -1}, {1, 0}, {2, 1}, {0, 2}, {-2, 1}, {-1, 0}};
  shape.edges = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}};
  for (const double angle : {0.0, 0.15 * kMatcherPi}) {
    CrClearError();
    CrMMatchGraph graph;
    BuildMatchGraphFrom(graph, RotatedMatchGraph(shape, angle));
    CrMPartMatcher matcher;
    matcher.Run(graph, nullptr);
    EXPECT_EQ(CrErrorState(), 0) << angle;
    EXPECT_EQ(MatchResultsOf(graph), (std::vector<int>{0, 5, 4, 3, 2, 1})) << angle;
  }
}

TEST_F(PartMatcherTest, ThePairingWithTheHighestTotalScoreWins) {
  // Three upright edges A (x = -1), B (x = 1) and C (x = 3), each of height 3, so that
  // only level segments are candidates. A-B and B-C score 2 x 0.36 x 4 = 2.88, A-C
  // 2 x 0.36 x 16 = 11.52, every edge on its own 0 (each node on the plane). Counting
  // each pair from both parts, A-C with B on the plane totals 23.04 against 5.76 for
  // either other pairing, so A and C pair and B's nodes stay on the plane.
  MatchGraphShape shape;
  shape.points = {{-1, 0}, {-1, 3}, {1, 0}, {1, 3}, {3, 0}, {3, 3}};
  shape.edges = {{0, 1}, {2, 3}, {4, 5}};
  CrMMatchGraph graph;
  BuildMatchGraphFrom(graph, shape);
  CrMPartMatcher matcher;
  const CrVec3 along = {1.0, 0.0, 0.0};
  matcher.Run(graph, &along);
  EXPECT_EQ(CrErrorState(), 0);
  EXPECT_EQ(MatchResultsOf(graph), (std::vector<int>{4, 5, 2, 3, 0, 1}));
  const CrMMatchPart* a = MatchPartNumbered(graph, 1);
  const CrMMatchPart* b = MatchPartNumbered(graph, 2);
  const CrMMatchPart* c = MatchPartNumbered(graph, 3);
  ASSERT_TRUE(a && b && c);
  EXPECT_NEAR(a->scores[2], 2.88, 1e-12);
  EXPECT_NEAR(a->scores[3], 11.52, 1e-12);
  EXPECT_NEAR(c->scores[1], 11.52, 1e-12);
  EXPECT_NEAR(b->scores[3], 2.88, 1e-12);
  EXPECT_EQ(b->scores[2], 0.0);
  EXPECT_EQ(a->bestPart, 3);
  EXPECT_EQ(b->bestPart, 2);
  EXPECT_EQ(c->bestPart, 1);
}

TEST_F(PartMatcherTest, TheBetterOfTwoMatchingsOfTheSamePartsIsKept) {
  // Two short upright edges: level partners (weight 0.36 at width 2) score 2.88 in all,
  // crossed partners lie on slanted segments of lower weight and score less; both map the
  // edge onto the edge, so only the score can choose. The left edge's ends are listed
  // both ways round, so that the search meets the better matching first in one case and
  // last in the other.
  struct Case {
    std::vector<MatchPoint> points;
    std::vector<int> paired;
  };
  const Case cases[] = {
      {{{-1, 0}, {-1, 0.5}, {1, 0}, {1, 0.5}}, {2, 3, 0, 1}},
      {{{-1, 0.5}, {-1, 0}, {1, 0}, {1, 0.5}}, {3, 2, 1, 0}},
  };
  const double slant = 0.5 / std::sqrt(4.25);
  ASSERT_LT(slant, 0.36);  // the crossed pairs are candidates too
  for (const Case& c : cases) {
    CrClearError();
    MatchGraphShape shape;
    shape.points = c.points;
    shape.edges = {{0, 1}, {2, 3}};
    CrMMatchGraph graph;
    BuildMatchGraphFrom(graph, shape);
    CrMPartMatcher matcher;
    const CrVec3 along = {1.0, 0.0, 0.0};
    matcher.Run(graph, &along);
    EXPECT_EQ(CrErrorState(), 0);
    EXPECT_EQ(MatchResultsOf(graph), c.paired);
    EXPECT_NEAR(MatchPartNumbered(graph, 1)->scores[2], 2.88, 1e-12);
  }
}

TEST_F(PartMatcherTest, EdgesMustMapOntoEdgesWhateverTheScore) {
  // Left, the square A1 (-1, 0), A2 (-1, 1), A3 (-2, 1), A4 (-2, 0) run round in that
  // order; right, the same corners mirrored, B1 (1, 0), B2 (1, 1), B3 (2, 1), B4 (2, 0),
  // run round as B1, B3, B2, B4. The mirror-image pairing A1-B1, A2-B2, A3-B3, A4-B4
  // would score 0.36 x (4 + 4 + 16 + 16) = 14.4 but maps the edge A1-A2 onto no edge; the
  // best pairing that keeps every edge, A1-B1, A2-B3, A3-B2, A4-B4, scores
  // 0.36 x (4 + 9 + 9 + 16) = 13.68.
  MatchGraphShape shape;
  shape.points = {{-1, 0}, {-1, 1}, {-2, 1}, {-2, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 0}};
  shape.edges = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 6}, {6, 5}, {5, 7}, {7, 4}};
  CrMMatchGraph graph;
  BuildMatchGraphFrom(graph, shape);
  CrMPartMatcher matcher;
  const CrVec3 along = {1.0, 0.0, 0.0};
  matcher.Run(graph, &along);
  EXPECT_EQ(CrErrorState(), 0);
  EXPECT_EQ(MatchResultsOf(graph), (std::vector<int>{4, 6, 5, 7, 0, 2, 1, 3}));
  EXPECT_NEAR(MatchPartNumbered(graph, 1)->scores[2], 13.68, 1e-12);
}

TEST_F(PartMatcherTest, SweepFindsAMirrorAxisTiltedOffTheHorizontal) {
  // Each angle lies within the sweep (0.3 pi down to -0.3 pi); 0.2 pi + 0.01 falls between
  // two of its directions. Along x the tilted pieces have no candidates at all.
  for (const double angle : {0.15 * kMatcherPi, -0.24 * kMatcherPi, 0.3 * kMatcherPi, 0.2 * kMatcherPi + 0.01}) {
    CrClearError();
    const MatchGraphShape shape = RotatedMatchGraph(TwoMirrorPaths(), angle);
    {
      CrMMatchGraph graph;
      BuildMatchGraphFrom(graph, shape);
      CrMPartMatcher matcher;
      matcher.Run(graph, nullptr);
      EXPECT_EQ(CrErrorState(), 0) << angle;
      EXPECT_EQ(MatchResultsOf(graph), kTwoMirrorPathsPaired) << angle;
    }
    {
      CrMMatchGraph graph;
      BuildMatchGraphFrom(graph, shape);
      CrMPartMatcher matcher;
      const CrVec3 along = {1.0, 0.0, 0.0};
      matcher.Run(graph, &along);
      EXPECT_EQ(CrErrorState(), 0) << angle;
      for (int32_t i = 0; i < graph.NodeCount(); ++i) EXPECT_EQ(MatchResultsOf(graph)[i], i) << angle;
    }
  }
}

TEST_F(PartMatcherTest, PartsOfUnequalSizeAreNotPaired) {
  // The right piece lacks the left one's last node.
  MatchGraphShape shape;
  shape.points = {{-1, 0}, {-2, 1}, {-3, 1}, {-3, 3}, {1, 0}, {2, 1}, {3, 1}};
  shape.edges = {{0, 1}, {1, 2}, {2, 3}, {4, 5}, {5, 6}};
  CrMMatchGraph graph;
  BuildMatchGraphFrom(graph, shape);
  CrMPartMatcher matcher;
  matcher.Run(graph, nullptr);
  EXPECT_EQ(CrErrorState(), 0);
  EXPECT_EQ(MatchPartNumbered(graph, 1)->scores[2], -1.0);
  EXPECT_EQ(MatchPartNumbered(graph, 2)->scores[1], -1.0);
  // Each piece keeps to itself: no node has a partner in the other piece.
  const std::vector<int> results = MatchResultsOf(graph);
  for (int i = 0; i < 7; ++i) {
    if (results[i] < 0) continue;
    EXPECT_EQ(i < 4, results[i] < 4) << i;
  }
}

TEST_F(PartMatcherTest, AGraphWithoutUnpairedNodesHasNoPartsAndNoResults) {
  MatchGraphShape shape;
  shape.points = {{-1, 0}, {1, 0}, {0, 1}};
  shape.edges = {{0, 1}, {1, 2}, {2, 0}};
  shape.fixedPairs = {{0, 1}, {2, 2}};
  CrMMatchGraph graph;
  BuildMatchGraphFrom(graph, shape);
  CrMPartMatcher matcher;
  matcher.Run(graph, nullptr);
  EXPECT_EQ(CrErrorState(), 0);
  EXPECT_EQ(graph.parts, nullptr);
  EXPECT_EQ(MatchResultsOf(graph), (std::vector<int>{-1, -1, -1}));
}

TEST_F(PartMatcherTest, NeighboursThatAreCandidatesOfOneAnotherAreMovedTogether) {
  // Node 0 above four neighbours of one key: 1 at (-1, 0), 2 below at (0, -3), 3 at
  // (1, 0) and 4 at (2, 0). Along x, 3 holds 1 as a candidate and 4 holds 1 and 3. The
  // list runs 1, 2, 3, 4; taken from its end, 3 pulls 4 before it, then 1 pulls 4 and 3.
  MatchGraphShape shape;
  shape.points = {{0, 5}, {-1, 0}, {0, -3}, {1, 0}, {2, 0}};
  shape.edges = {{0, 4}, {0, 3}, {0, 2}, {0, 1}};
  CrMMatchGraph graph;
  BuildMatchGraphFrom(graph, shape);
  std::vector<int> before;
  for (const CrMMatchLink* link = graph.NodeAt(0)->neighbours; link; link = link->next)
    before.push_back(static_cast<int>(link->node - graph.firstNode));
  ASSERT_EQ(before, (std::vector<int>{1, 2, 3, 4}));
  CrMPartMatcher matcher;
  const CrVec3 along = {1.0, 0.0, 0.0};
  matcher.Run(graph, &along);
  std::vector<int> after;
  for (const CrMMatchLink* link = graph.NodeAt(0)->neighbours; link; link = link->next)
    after.push_back(static_cast<int>(link->node - graph.firstNode));
  EXPECT_EQ(after, (std::vector<int>{4, 3, 1, 2}));
}

TEST_F(PartMatcherTest, PairStackGivesPairsBackLastFirstAndNullsWhenEmpty) {
  CrMMatchGraph graph;
  ASSERT_TRUE(graph.AllocateNodes(2));
  ASSERT_TRUE(graph.NodeAt(0)->AddNeighbour(graph.NodeAt(1)));
  CrMMatchLink* link = graph.NodeAt(0)->neighbours;
  CrMPairStack stack;
  ASSERT_TRUE(stack.Push(graph.NodeAt(0), link));
  ASSERT_TRUE(stack.Push(graph.NodeAt(1), nullptr));
  CrMMatchNode* node = nullptr;
  CrMMatchLink* got = link;
  EXPECT_TRUE(stack.Pop(&node, &got));
  EXPECT_EQ(node, graph.NodeAt(1));
  EXPECT_EQ(got, nullptr);
  EXPECT_TRUE(stack.Pop(&node, &got));
  EXPECT_EQ(node, graph.NodeAt(0));
  EXPECT_EQ(got, link);
  EXPECT_FALSE(stack.Pop(&node, &got));
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(got, nullptr);
  // Cells left on the stack are freed with it.
  ASSERT_TRUE(stack.Push(graph.NodeAt(0), link));
}

// Builds a graph in which every node lies level with every other, so that every pair of
// equal keys is a candidate pair.
MatchGraphShape LevelMatchNodes(int count, bool complete) {
  MatchGraphShape shape;
  for (int i = 0; i < count; ++i) shape.points.push_back({static_cast<double>(i - count / 2), 0.0});
  if (complete)
    for (int i = 0; i < count; ++i)
      for (int j = i + 1; j < count; ++j) shape.edges.push_back({i, j});
  return shape;
}

TEST_F(PartMatcherTest, HostileGraphsAreDeclinedInsteadOfSearchedForever) {
  struct Case {
    const char* name;
    MatchGraphShape shape;
  };
  // A symmetric chain, bent into a parabola so that only its level pairs are candidates,
  // longer than the search may nest: node 0 at the bottom, then left and right by turns.
  MatchGraphShape chain;
  const int arm = 4000;
  chain.points.push_back({0.0, 0.0});
  for (int i = 1; i <= arm; ++i) {
    chain.points.push_back({-1.0 * i, 1.0 * i * i});
    chain.points.push_back({1.0 * i, 1.0 * i * i});
    chain.edges.push_back({i == 1 ? 0 : 2 * i - 3, 2 * i - 1});
    chain.edges.push_back({i == 1 ? 0 : 2 * i - 2, 2 * i});
  }
  MatchGraphShape pairs;  // 600 level edges: every pair of parts matches, the pairings explode
  for (int i = 0; i < 600; ++i) {
    pairs.points.push_back({static_cast<double>(i), 0.0});
    pairs.points.push_back({static_cast<double>(i), 3.0});
    pairs.edges.push_back({2 * i, 2 * i + 1});
  }
  const Case cases[] = {
      {"complete graph", LevelMatchNodes(60, true)},
      {"thousands of loose nodes", LevelMatchNodes(5000, false)},
      {"a chain deeper than the search may nest", chain},
      {"hundreds of equal parts", pairs},
  };
  for (const Case& c : cases) {
    CrClearError();
    CrMMatchGraph graph;
    BuildMatchGraphFrom(graph, c.shape);
    CrMPartMatcher matcher;
    matcher.Run(graph, nullptr);
    EXPECT_EQ(CrErrorState(), kCrStateNotice) << c.name;
    EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined) << c.name;
    const std::vector<int> results = MatchResultsOf(graph);
    for (size_t i = 0; i < results.size(); ++i) ASSERT_EQ(results[i], -1) << c.name << " node " << i;
  }
}

TEST_F(PartMatcherTest, AMirroredGridOfHundredsOfNodesStaysWithinTheBounds) {
  // Two mirrored 12 x 10 grids: a real drawing's size must not meet the bounds.
  MatchGraphShape shape;
  const int w = 12, h = 10;
  for (int side = 0; side < 2; ++side)
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) shape.points.push_back({(side ? 1.0 : -1.0) * (2.0 + i + 0.1 * j), 1.0 * j});
  for (int side = 0; side < 2; ++side) {
    const int base = side * w * h;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        if (i + 1 < w) shape.edges.push_back({base + j * w + i, base + j * w + i + 1});
        if (j + 1 < h) shape.edges.push_back({base + j * w + i, base + (j + 1) * w + i});
      }
  }
  CrMMatchGraph graph;
  BuildMatchGraphFrom(graph, shape);
  CrMPartMatcher matcher;
  matcher.Run(graph, nullptr);
  EXPECT_EQ(CrErrorState(), 0);
  const std::vector<int> results = MatchResultsOf(graph);
  for (int k = 0; k < w * h; ++k) {
    EXPECT_EQ(results[k], k + w * h) << k;
    EXPECT_EQ(results[k + w * h], k) << k;
  }
}

TEST_F(PartMatcherTest, TheWorkLimitStopsARunThatWouldSucceed) {
  CrMMatchGraph graph;
  BuildMatchGraphFrom(graph, TwoMirrorPaths());
  CrMPartMatcher matcher;
  matcher.SetWorkLimit(50);
  matcher.Run(graph, nullptr);
  EXPECT_EQ(CrErrorState(), kCrStateNotice);
  EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
  EXPECT_EQ(MatchResultsOf(graph), std::vector<int>(8, -1));
  // The same matcher runs again with room and answers in full.
  CrClearError();
  matcher.SetWorkLimit(CrMPartMatcher::kDefaultWorkLimit);
  matcher.Run(graph, nullptr);
  EXPECT_EQ(CrErrorState(), 0);
  EXPECT_EQ(MatchResultsOf(graph), kTwoMirrorPathsPaired);
}

TEST_F(PartMatcherTest, DirectionsAndPositionsThatAreNoNumberAreHandled) {
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  struct Case {
    const char* name;
    CrVec3 direction;
  };
  const Case declined[] = {{"zero", {0, 0, 0}}, {"no number", {nan, 1, 0}}, {"infinite", {inf, 0, 0}}};
  for (const Case& c : declined) {
    CrClearError();
    CrMMatchGraph graph;
    BuildMatchGraphFrom(graph, TwoMirrorPaths());
    CrMPartMatcher matcher;
    matcher.Run(graph, &c.direction);
    EXPECT_EQ(CrErrorState(), kCrStateNotice) << c.name;
    EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined) << c.name;
    EXPECT_EQ(MatchResultsOf(graph), std::vector<int>(8, -1)) << c.name;
  }
  // A node at no number pairs with nobody but itself; the rest still match.
  CrClearError();
  MatchGraphShape shape = TwoMirrorPaths();
  shape.points.push_back({nan, 0.0});
  shape.points.push_back({inf, 0.0});
  CrMMatchGraph graph;
  BuildMatchGraphFrom(graph, shape);
  CrMPartMatcher matcher;
  matcher.Run(graph, nullptr);
  EXPECT_EQ(CrErrorState(), 0);
  std::vector<int> expected = kTwoMirrorPathsPaired;
  expected.push_back(8);
  expected.push_back(9);
  EXPECT_EQ(MatchResultsOf(graph), expected);
}

TEST_F(PartMatcherTest, RunningOutOfMemoryAnywhereReportsItAndAnswersNothing) {
  const MatchGraphShape shape = RotatedMatchGraph(TwoMirrorPaths(), 0.15 * kMatcherPi);
  int64_t total = 0;
  {
    CrMMatchGraph graph;
    BuildMatchGraphFrom(graph, shape);
    CrMPartMatcher matcher;
    CrScopedAllocFailure count([&](std::size_t) { return ++total < 0; });
    matcher.Run(graph, nullptr);
    ASSERT_EQ(CrErrorState(), 0);
  }
  ASSERT_GT(total, 100);
  for (int64_t failAt = 0; failAt < total; ++failAt) {
    CrClearError();
    CrMMatchGraph graph;
    BuildMatchGraphFrom(graph, shape);
    CrMPartMatcher matcher;
    {
      int64_t calls = 0;
      CrScopedAllocFailure fail([&](std::size_t) { return calls++ == failAt; });
      matcher.Run(graph, nullptr);
    }
    ASSERT_TRUE(CrFailed()) << failAt;
    EXPECT_EQ(gEngineError.errorKind, kCrErrNoMemory) << failAt;
    ASSERT_EQ(MatchResultsOf(graph), std::vector<int>(8, -1)) << failAt;
    // The graph is whole: the same matcher answers in full once memory is back.
    CrClearError();
    matcher.Run(graph, nullptr);
    ASSERT_EQ(CrErrorState(), 0) << failAt;
    ASSERT_EQ(MatchResultsOf(graph), kTwoMirrorPathsPaired) << failAt;
  }
}

TEST_F(PartMatcherTest, BuildingTheGraphWithoutMemoryReportsIt) {
  {
    CrMMatchGraph graph;
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    EXPECT_FALSE(graph.AllocateNodes(3));
    EXPECT_TRUE(CrFailed());
    EXPECT_EQ(graph.NodeCount(), 0);
    EXPECT_EQ(graph.firstNode, nullptr);
  }
  CrClearError();
  CrMMatchGraph graph;
  ASSERT_TRUE(graph.AllocateNodes(3));
  EXPECT_EQ(graph.NodeAt(0)->next, graph.NodeAt(1));
  EXPECT_EQ(graph.NodeAt(2)->next, nullptr);
  {
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    EXPECT_FALSE(graph.NodeAt(0)->AddNeighbour(graph.NodeAt(1)));
    EXPECT_FALSE(graph.NodeAt(0)->AddCandidate(graph.NodeAt(1), 0.1));
  }
  EXPECT_TRUE(CrFailed());
  EXPECT_EQ(graph.NodeAt(0)->neighbours, nullptr);
  EXPECT_EQ(graph.NodeAt(0)->candidates, nullptr);
}

}  // namespace
