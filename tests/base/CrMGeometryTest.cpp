/*
 * Checks box, line, distance and least-squares functions against results worked out by hand,
 * mostly as tables of cases run through one loop. Outputs are often filled with a marker first, so
 * that a value left alone can be told from one that was set. The solver tests also watch its
 * scratch memory through an allocation hook and read the global error state. Their fixture clears
 * that state before and after a test, because a recorded error stays until cleared.
 */
#include "engine/base/CrMGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/EngineGlobals.h"
#include "tests/base/VecExpectations.h"

namespace {

// Two empty boxes match whatever their bounds, since those then mean nothing. A failed ASSERT ends
// just this helper, and the calling test goes on.
void ExpectBox(const CrBox& actual, const CrBox& expected, const std::string& what) {
  ASSERT_EQ(actual.empty, expected.empty) << what;
  if (expected.empty) return;
  ExpectVecNear(actual.min, expected.min, 1e-12, what + " min");
  ExpectVecNear(actual.max, expected.max, 1e-12, what + " max");
}

const CrBox kUnit = {{0, 0, 0}, {1, 1, 1}, 0};
const CrBox kFar = {{2, -1, 0}, {3, 0, 5}, 0};
const CrBox kEmpty = {{9, 9, 9}, {-9, -9, -9}, 1};

TEST(CrMGeometryBox, UnionAndIntersect) {
  struct Case {
    const char* what;
    void (*op)(const CrBox*, const CrBox*, CrBox*);
    CrBox a, b, expected;
  };
  // Operand order matters for the intersection: an empty first box gives an empty result, an empty
  // second one leaves the first as it is. Boxes that share just a face meet in a box of no
  // thickness, which does not count as empty.
  const Case cases[] = {
      {"union", CrBoxUnion, kUnit, kFar, {{0, -1, 0}, {3, 1, 5}, 0}},
      {"union empty + box", CrBoxUnion, kEmpty, kFar, kFar},
      {"union box + empty", CrBoxUnion, kUnit, kEmpty, kUnit},
      {"union empty + empty", CrBoxUnion, kEmpty, kEmpty, {{}, {}, 1}},
      {"overlap", CrBoxIntersect, kUnit, {{0.5, 0.5, -1}, {2, 2, 0.5}, 0}, {{0.5, 0.5, 0}, {1, 1, 0.5}, 0}},
      {"touching faces", CrBoxIntersect, kUnit, {{1, 0, 0}, {2, 1, 1}, 0}, {{1, 0, 0}, {1, 1, 1}, 0}},
      {"disjoint", CrBoxIntersect, kUnit, kFar, {{}, {}, 1}},
      {"empty a", CrBoxIntersect, kEmpty, kUnit, {{}, {}, 1}},
      {"empty b does not clip", CrBoxIntersect, kUnit, kEmpty, kUnit},
  };
  for (const Case& c : cases) {
    CrBox out = {{-7, -7, -7}, {7, 7, 7}, 0};
    c.op(&c.a, &c.b, &out);
    ExpectBox(out, c.expected, c.what);
    // The output may be the first operand.
    CrBox inPlace = c.a;
    // Output and first operand are one box here, so the function must not read a bound it has
    // already overwritten.
    c.op(&inPlace, &c.b, &inPlace);
    ExpectBox(inPlace, c.expected, std::string(c.what) + " in place");
  }
}

TEST(CrMGeometryBox, PointsCornersAndTransform) {
  const CrVec3 pts[] = {{1, 5, -2}, {-3, 0, 4}, {2, 1, 0}};
  CrBox box;
  CrBoxFromPoints(3, pts, &box);
  ExpectBox(box, {{-3, 0, -2}, {2, 5, 4}, 0}, "from points");
  CrBox none = kUnit;
  CrBoxFromPoints(0, nullptr, &none);
  EXPECT_EQ(none.empty, 1);
  // A coordinate that is not a number gives way to the others, first or last alike.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const CrVec3 holed[] = {{nan, 5, -2}, {-3, nan, 4}, {2, 1, nan}};
  CrBoxFromPoints(3, holed, &box);
  ExpectBox(box, {{-3, 1, -2}, {2, 5, 4}, 0}, "from points with holes");
  // All at once or point by point, the same bounds: also where no point has a number for a
  // coordinate, for infinite coordinates and for zeros of either sign.
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::vector<CrVec3>> sets = {
      {{nan, nan, 1}}, {{nan, 2, 3}, {nan, -1, 0}}, {{inf, -inf, 0}, {nan, 3, -0.0}}, {{-0.0, 0.0, 7}, {0.0, -0.0, 7}},
      {{5, 5, 5}},
  };
  // Bytes are compared because == takes 0.0 and -0.0 as equal. NaNs match one another whatever
  // their bits, since == is false for them.
  auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; };
  for (std::size_t i = 0; i < sets.size(); ++i) {
    // The running box starts out flagged empty, so its zero bounds must not count when the first
    // point is added.
    CrBox whole, stepwise{{0, 0, 0}, {0, 0, 0}, 1};
    CrBoxFromPoints(static_cast<int32_t>(sets[i].size()), sets[i].data(), &whole);
    for (const CrVec3& p : sets[i]) CrBoxAddPoint(&stepwise, p);
    EXPECT_EQ(whole.empty, 0) << "set " << i;
    const double w[6] = {whole.min.x, whole.min.y, whole.min.z, whole.max.x, whole.max.y, whole.max.z};
    const double s[6] = {stepwise.min.x, stepwise.min.y, stepwise.min.z,
                         stepwise.max.x, stepwise.max.y, stepwise.max.z};
    for (int k = 0; k < 6; ++k)
      EXPECT_TRUE(same(w[k], s[k])) << "set " << i << " bound " << k << ": " << w[k] << " " << s[k];
  }
  CrBox noX;
  // No point of this set has a number for x, so NaN stays in both x bounds, though the box is not
  // empty. The 0s put in for x below are needed because a NaN would fail the comparison.
  CrBoxFromPoints(2, sets[1].data(), &noX);
  EXPECT_TRUE(std::isnan(noX.min.x) && std::isnan(noX.max.x));
  ExpectBox(CrBox{{0, noX.min.y, noX.min.z}, {0, noX.max.y, noX.max.z}, 0}, {{0, -1, 0}, {0, 2, 3}, 0}, "no x");
  CrBoxFromPoints(3, pts, &box);

  CrVec3 corners[8];
  CrBoxCorners(&box, corners);
  for (int i = 0; i < 8; ++i)
    for (int j = i + 1; j < 8; ++j)
      EXPECT_FALSE(corners[i].x == corners[j].x && corners[i].y == corners[j].y && corners[i].z == corners[j].z)
          << i << " " << j;
  CrBox again;
  CrBoxFromPoints(8, corners, &again);
  ExpectBox(again, box, "corners span the box");

  // A quarter turn about z, then a move: (x, y, z) -> (y + 10, -x, z).
  CrMatrix m;
  CrMatIdentity(&m);
  const CrVec3 t = {10, 0, 0};
  CrMatPostTranslate(&m, &t, &m);
  CrMatRotateZ(&m, std::numbers::pi / 2, &m);
  const CrBox flat = {{0, 0, 0}, {2, 1, 1}, 0};
  CrBox moved;
  // Moving just min and max would not do: (0, 0, 0) goes to (10, 0, 0) and (2, 1, 1) to (11, -2,
  // 1), so y comes out reversed and has to be ordered again.
  CrBoxTransform(&flat, &m, &moved);
  ExpectBox(moved, {{10, -2, 0}, {11, 0, 1}, 0}, "transformed");
  CrBox emptyOut;
  CrBoxTransform(&kEmpty, &m, &emptyOut);
  EXPECT_EQ(emptyOut.empty, 1);
  EXPECT_EQ(emptyOut.min.x, kEmpty.min.x);  // returned unchanged
}

TEST(CrMGeometryBox, ToleranceAndFaceHandles) {
  const CrBox box = {{0, 0, 0}, {2, 4, 4}, 0};  // diagonal 6
  EXPECT_NEAR(CrBoxTolerance(&box), 10e-9, 1e-20);
  struct Case {
    bool smaller, onFace;
    double margin;
  };
  // With a diagonal of 6 the margin of 0.12 is 2% of it, and the smaller handles take nine tenths
  // of that, 0.108. On the face there is no margin, whichever size is asked for.
  const Case cases[] = {{false, false, 0.12}, {true, false, 0.108}, {false, true, 0}, {true, true, 0}};
  for (const Case& c : cases) {
    CrVec3 h[6];
    CrBoxFaceHandles(&box, h, c.smaller, c.onFace);
    const double m = c.margin;
    const CrVec3 expected[6] = {{-m, 2, 2}, {2 + m, 2, 2}, {1, -m, 2}, {1, 4 + m, 2}, {1, 2, -m}, {1, 2, 4 + m}};
    for (int i = 0; i < 6; ++i)
      ExpectVecNear(h[i], expected[i], 1e-12,
                    "handle " + std::to_string(i) + " smaller " + std::to_string(c.smaller) + " face " +
                        std::to_string(c.onFace));
  }
}

TEST(CrMGeometryLines, RayPlane) {
  const CrVec3 n = {0, 0, 1}, q = {7, -3, 2};  // the plane z = 2
  struct Case {
    const char* what;
    CrVec3 a, b;
    int32_t result;
    CrVec3 expected;
  };
  // 0 is a hit ahead of the start, 1 a point behind it or at the start itself, -1 no usable hit.
  // The limit for parallel lies at a slope of 0.001 against the plane: 0.2 / 100 = 0.002 passes
  // and meets the plane after 15 times the direction, at x = 1500, while 0.5 / 1000 = 0.0005 is
  // refused.
  const Case cases[] = {
      {"straight down", {1, 1, 5}, {1, 1, 4}, 0, {1, 1, 2}},
      {"oblique", {0, 0, 5}, {1, 0, 4}, 0, {3, 0, 2}},
      {"plane behind", {1, 1, 5}, {1, 1, 6}, 1, {1, 1, 2}},
      {"starting on the plane", {1, 1, 2}, {1, 1, 3}, 1, {1, 1, 2}},
      {"nearly parallel but past the limit", {0, 0, 5}, {100, 0, 4.8}, 0, {1500, 0, 2}},
      {"parallel within 0.001", {0, 0, 5}, {1000, 0, 5.5}, -1, {}},
      {"parallel the other way", {0, 0, 5}, {1000, 0, 4.5}, -1, {}},
  };
  for (const Case& c : cases) {
    CrVec3 out = {-99, -99, -99};
    EXPECT_EQ(CrIntersectRayPlane(&c.a, &c.b, &n, &q, &out), c.result) << c.what;
    if (c.result >= 0) ExpectVecNear(out, c.expected, 1e-9, c.what);
  }

  double t = -5;
  const CrVec3 a = {0, 0, 5}, b = {0, 0, 1}, side = {1, 0, 5}, bad = {std::numeric_limits<double>::quiet_NaN(), 0, 0};
  // From z = 5 down to 1 the plane z = 2 is met after 3 of 4 units, so t is 0.75. The refused
  // calls below must leave that value alone.
  EXPECT_EQ(CrLinePlaneParam(&a, &b, &n, &q, &t), 0);
  EXPECT_DOUBLE_EQ(t, 0.75);
  EXPECT_EQ(CrLinePlaneParam(&a, &side, &n, &q, &t), -1);
  EXPECT_EQ(CrLinePlaneParam(&a, &bad, &n, &q, &t), -1);
  EXPECT_DOUBLE_EQ(t, 0.75);
}

TEST(CrMGeometryLines, Intersect2D) {
  // Half-line p1 + s·d1 against segment p2 + t·d2.
  struct Case {
    const char* what;
    CrVec3 d1, p1, d2, p2;
    int32_t result;
    CrVec3 expected;
  };
  // -1 means no crossing to report, -2 one behind p1, whose point is still given. With d1 along x
  // the slope of d2 decides what is too near parallel: 0.1 / 4 = 0.025 is refused, 0.1 / 1 is
  // allowed. The segment is bounded at both ends, while the half-line runs on beyond p1 + d1.
  const Case cases[] = {
      {"crossing", {2, 0, 0}, {0, 0, 0}, {0, 2, 0}, {1, -1, 0}, 0, {1, 0, 0}},
      {"crossing before the segment (t = -0.5)", {2, 0, 0}, {0, 0, 0}, {0, 2, 0}, {1, 1, 0}, -1, {}},
      {"crossing after the segment (t = 1.5)", {2, 0, 0}, {0, 0, 0}, {0, 2, 0}, {1, -3, 0}, -1, {}},
      {"crossing behind the half-line", {2, 0, 0}, {0, 0, 0}, {0, 2, 0}, {-1, -1, 0}, -2, {-1, 0, 0}},
      {"beyond the end of d1 still counts", {2, 0, 0}, {0, 0, 0}, {0, 2, 0}, {5, -1, 0}, 0, {5, 0, 0}},
      {"near parallel", {2, 0, 0}, {0, 0, 0}, {4, 0.1, 0}, {0, -0.05, 0}, -1, {}},
      {"shallow but allowed", {2, 0, 0}, {0, 0, 0}, {1, 0.1, 0}, {0, -0.05, 0}, 0, {0.5, 0, 0}},
      {"vertical d1 measured on y", {0, 2, 0}, {0, 0, 0}, {2, 0, 0}, {-1, 1, 0}, 0, {0, 1, 0}},
      {"vertical d1, behind", {0, 2, 0}, {0, 0, 0}, {2, 0, 0}, {-1, -1, 0}, -2, {0, -1, 0}},
      {"no direction", {0, 0, 0}, {0, 0, 0}, {0, 2, 0}, {1, -1, 0}, -1, {}},
      {"z is dropped", {2, 0, 7}, {0, 0, 5}, {0, 2, -1}, {1, -1, 3}, 0, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    // The function sets z to 0 in its own arguments, so each call gets copies and the table stays
    // as it is. This holds for refused cases as well.
    CrVec3 d1 = c.d1, p1 = c.p1, d2 = c.d2, p2 = c.p2, out = {-99, -99, -99};
    EXPECT_EQ(CrIntersectLines2D(&d1, &p1, &d2, &p2, &out), c.result) << c.what;
    if (c.result != -1) ExpectVecNear(out, c.expected, 1e-12, c.what);
    EXPECT_EQ(d1.z, 0.0);
    EXPECT_EQ(p1.z, 0.0);
    EXPECT_EQ(d2.z, 0.0);
    EXPECT_EQ(p2.z, 0.0);
  }
}

TEST(CrMGeometryLines, ClosestPointOnLine) {
  const CrVec3 p0 = {0, 0, 0}, p1 = {1, 0, 0};
  struct Case {
    const char* what;
    CrVec3 p1, dir, q;
    int32_t result;
    CrVec3 expected;
  };
  // The point returned lies on the line through q along dir, where that comes nearest to the line
  // p0 p1: for the skew lines it is (3, 1, 0), not (3, 0, 0) on the x axis. A direction 0.05 off
  // parallel is already refused.
  const Case cases[] = {
      {"meeting", p1, {0, 0, 1}, {3, 0, -2}, 0, {3, 0, 0}},
      {"skew", p1, {0, 0, 1}, {3, 1, -2}, 0, {3, 1, 0}},
      {"skew, long direction", {4, 0, 0}, {0, 0, 2}, {3, 1, -2}, 0, {3, 1, 0}},
      {"near parallel", p1, {1, 0, 0.05}, {3, 1, -2}, -1, {}},
      {"no direction", p1, {0, 0, 0}, {3, 1, -2}, -1, {}},
      {"no line", p0, {0, 0, 1}, {3, 1, -2}, -1, {}},
  };
  for (const Case& c : cases) {
    CrVec3 out = {-99, -99, -99};
    EXPECT_EQ(CrClosestPointOnLine(&p0, &c.p1, &c.dir, &c.q, &out), c.result) << c.what;
    if (c.result == 0) ExpectVecNear(out, c.expected, 1e-12, c.what);
  }
}

TEST(CrMGeometryDistances, PointToSegment) {
  const CrVec3 a = {0, 0, 0}, b = {2, 0, 0};
  struct Case {
    CrVec3 p;
    double dist2, t;
  };
  // Past an end t is held at 0 or 1 and the distance is to that end: (3, 1, 0) gives 1 + 1 = 2
  // from (2, 0, 0), and (-1, 0, 2) gives 1 + 4 = 5 from the start.
  const Case cases[] = {{{1, 1, 0}, 1, 0.5}, {{3, 1, 0}, 2, 1}, {{-1, 0, 2}, 5, 0}, {{0.5, 0, 0}, 0, 0.25}};
  for (const Case& c : cases) {
    double t = -1;
    EXPECT_DOUBLE_EQ(CrPointSegmentDist2(&c.p, &a, &b, &t), c.dist2) << c.p.x;
    EXPECT_DOUBLE_EQ(t, c.t) << c.p.x;
    EXPECT_DOUBLE_EQ(CrPointSegmentDist2(&c.p, &a, &b, nullptr), c.dist2) << c.p.x;
  }
  double t = -1;
  const CrVec3 p = {3, 4, 0};
  EXPECT_DOUBLE_EQ(CrPointSegmentDist2(&p, &a, &a, &t), 25);  // a segment of no length
  EXPECT_EQ(t, 0);

  // Inset by r at each end: long segments shrink, short ones collapse to their midpoint.
  const CrVec3 c0 = {0, 0, 0}, c1 = {10, 0, 0};
  struct InsetCase {
    double r;
    CrVec3 p;
    double dist2, t;
  };
  // In the collapsed cases t and the distance do not describe the same point. With r = 5 the
  // distance runs from the midpoint x = 5 to x = 8, so 9, while t = 0.8 marks x = 8 on the whole
  // segment.
  const InsetCase insets[] = {
      {1, {0, 1, 0}, 2, 0},                           // nearest the inset start (1, 0, 0)
      {1, {5, 1, 0}, 1, 0.5},                         // parameter on the inset segment
      {1, {10, 0, 0}, 1, 1},  {6, {0, 1, 0}, 26, 0},  // 2r > length: the midpoint; t from the whole segment
      {5, {8, 0, 0}, 9, 0.8},                         // 2r == length
  };
  for (const InsetCase& c : insets) {
    double ti = -1;
    EXPECT_DOUBLE_EQ(CrPointInsetSegmentDist2(&c.p, &c0, &c1, c.r, &ti), c.dist2) << c.r << " " << c.p.x;
    EXPECT_DOUBLE_EQ(ti, c.t) << c.r << " " << c.p.x;
  }

  // The line has no ends: (5, 3) is 3 away from the x axis, so 9, though it lies beyond (2, 0).
  // Two equal points give no line, and the third call then returns the squared distance to that
  // point, 9 + 16.
  EXPECT_DOUBLE_EQ(CrPointLineDist2D(0, 0, 2, 0, 5, 3), 9);
  EXPECT_DOUBLE_EQ(CrPointLineDist2D(0, 0, 1, 1, 2, 0), 2);
  EXPECT_DOUBLE_EQ(CrPointLineDist2D(1, 1, 1, 1, 4, 5), 25);
}

TEST(CrMGeometryDistances, AngleCosines) {
  const CrVec3 o = {1, 1, 1};
  struct Case {
    CrVec3 a, c;
    double cos;
  };
  const Case cases[] = {
      {{3, 1, 1}, {1, 5, 1}, 0},
      {{3, 1, 1}, {5, 1, 1}, 1},
      {{3, 1, 1}, {-5, 1, 1}, -1},
      {{2, 1, 1}, {1.5, 1 + std::sqrt(3.0) / 2, 1}, 0.5},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(CrCosAngleAt(&c.a, &o, &c.c), c.cos, 1e-12) << c.cos;
    EXPECT_NEAR(CrCos2AngleAt(&c.a, &o, &c.c), c.cos * c.cos, 1e-12) << c.cos;
  }
  // A leg of no length leaves the angle undefined, and the answer is NaN, not 0.
  EXPECT_TRUE(CrIsNaN(CrCos2AngleAt(&o, &o, &cases[0].c)));
  EXPECT_FALSE(CrIsNaN(1.0));
}

class CrMGeometrySolve : public testing::Test {
 protected:
  void SetUp() override { CrClearError(); }
  void TearDown() override { CrClearError(); }
};

TEST_F(CrMGeometrySolve, SmallSystems) {
  // Consistent: columns (1,0,1) and (0,1,1), solution (2, 3).
  double a[6] = {1, 0, 1, 0, 1, 1};
  // The matrix goes in column by column: the first three numbers of a are the coefficients of
  // x[0]. Written as equations: x0 = 2, x1 = 3, x0 + x1 = 5.
  const double b[3] = {2, 3, 5};
  double x[2];
  CrSolveLeastSquares(2, 3, a, b, x);
  EXPECT_NEAR(x[0], 2, 1e-12);
  EXPECT_NEAR(x[1], 3, 1e-12);

  // Inconsistent: the best line through (0, 0), (1, 1), (2, 3) is -1/6 + 1.5·t.
  double fit[6] = {1, 1, 1, 0, 1, 2};
  const double y[3] = {0, 1, 3};
  CrSolveLeastSquares(2, 3, fit, y, x);
  EXPECT_NEAR(x[0], -1.0 / 6, 1e-12);
  EXPECT_NEAR(x[1], 1.5, 1e-12);

  const CrVec3 tri[3] = {{1, 1, 1}, {3, 1, 1}, {1, 5, 1}};
  double s, t;
  const CrVec3 inPlane = {2, 2, 1}, above = {2, 2, 9};
  // s and t count along the sides from the first corner, (2, 0, 0) and (0, 4, 0). The point is (1,
  // 1, 0) from that corner, so they are 1/2 and 1/4.
  CrTriangleParamsOfPoint(tri, &inPlane, &s, &t);
  EXPECT_NEAR(s, 0.5, 1e-12);
  EXPECT_NEAR(t, 0.25, 1e-12);
  CrTriangleParamsOfPoint(tri, &above, &s, &t);  // projected onto the plane
  EXPECT_NEAR(s, 0.5, 1e-12);
  EXPECT_NEAR(t, 0.25, 1e-12);

  // Build p from known coefficients and get them back.
  const CrVec3 pts[3] = {{0, 0, 0}, {1, 2, 3}, {-2, 0, 1}};
  const CrVec3 u = {1, 0, 0}, v = {0, 1, 1};
  const double k[3] = {0.5, -2, 1.25};
  const CrVec3 w = {pts[2].x - pts[0].x, pts[2].y - pts[0].y, pts[2].z - pts[0].z};
  const CrVec3 p = {pts[2].x - (k[0] * u.x + k[1] * v.x + k[2] * w.x),
                    pts[2].y - (k[0] * u.y + k[1] * v.y + k[2] * w.y),
                    pts[2].z - (k[0] * u.z + k[1] * v.z + k[2] * w.z)};
  double out[3];
  // The arguments 2 and 0 choose the corners: the function solves pts[2] - p = k0 u + k1 v + k2
  // (pts[2] - pts[0]). With these numbers the right side is (-2, -2, -0.75) and p is (0, 2, 1.75).
  CrSolveLineTriangleParams(&u, &v, 2, 0, &p, pts, out);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], k[i], 1e-12) << i;
}

TEST_F(CrMGeometrySolve, ScratchIsAllocatedAboveSixteenCoefficients) {
  struct Case {
    int32_t n, m;
    std::vector<std::size_t> allocations;  // bytes
  };
  // 16 coefficients still fit the fixed scratch. Above that both blocks are allocated, the n x m
  // matrix first and then the n x n one, even when the second alone would fit, as with the 4
  // numbers for n = 2.
  const Case cases[] = {
      {4, 4, {}},
      {2, 8, {}},
      {2, 9, {18 * sizeof(double), 4 * sizeof(double)}},
      {4, 5, {20 * sizeof(double), 16 * sizeof(double)}},
  };
  for (const Case& c : cases) {
    // A consistent system with solution 1, 2, ..., n.
    std::vector<double> a(static_cast<std::size_t>(c.n * c.m)), b(static_cast<std::size_t>(c.m), 0.0);
    for (int32_t j = 0; j < c.n; ++j)
      for (int32_t r = 0; r < c.m; ++r) {
        const double v = std::sin(1.0 + 7 * r + 3 * j) + (r == j ? 2 : 0);
        a[static_cast<std::size_t>(j * c.m + r)] = v;
        b[static_cast<std::size_t>(r)] += v * (j + 1);
      }
    std::vector<double> x(static_cast<std::size_t>(c.n), 0.0);
    std::vector<std::size_t> seen;
    {
      CrScopedAllocFailure watch([&seen](std::size_t bytes) {
        seen.push_back(bytes);
        return false;
      });
      CrSolveLeastSquares(c.n, c.m, a.data(), b.data(), x.data());
    }
    EXPECT_EQ(seen, c.allocations) << c.n << "x" << c.m;
    for (int32_t j = 0; j < c.n; ++j) EXPECT_NEAR(x[static_cast<std::size_t>(j)], j + 1, 1e-9) << c.n << "x" << c.m;
    EXPECT_EQ(gEngine.errorState, 0);
  }
}

TEST_F(CrMGeometrySolve, MoreUnknownsThanEquationsStaysInsideItsScratch) {
  // 5 unknowns, 3 equations: A fits the static block but R (5 x 5) does not.
  double a[15];
  for (int i = 0; i < 15; ++i) a[i] = i % 4 + 1;
  const double b[3] = {1, 2, 3};
  double x[5];
  std::vector<std::size_t> seen;
  CrScopedAllocFailure watch([&seen](std::size_t bytes) {
    seen.push_back(bytes);
    return false;
  });
  CrSolveLeastSquares(5, 3, a, b, x);  // the values are not finite; the memory must be sound
  // R alone is over the limit, yet the matrix of 15 is allocated with it: the choice is made for
  // both together.
  EXPECT_EQ(seen, (std::vector<std::size_t>{15 * sizeof(double), 25 * sizeof(double)}));
  EXPECT_EQ(gEngine.errorState, 0);
}

TEST_F(CrMGeometrySolve, NoMemoryForScratch) {
  struct Case {
    const char* what;
    int32_t kindBefore;  // 0: no failure recorded before the call
    int32_t kindAfter;
  };
  const Case cases[] = {{"records no memory", 0, kCrErrNoMemory},
                        {"keeps an earlier failure", kCrErrBoolean, kCrErrBoolean}};
  for (const Case& c : cases) {
    CrClearError();
    // The first failure is the one kept: a later lack of memory must not hide it.
    if (c.kindBefore) CrSetError(c.kindBefore);
    double a[20];
    for (int i = 0; i < 20; ++i) a[i] = i + 1;
    const double b[5] = {1, 2, 3, 4, 5};
    double x[4] = {42, 42, 42, 42};
    {
      CrScopedAllocFailure fail([](std::size_t) { return true; });
      CrSolveLeastSquares(4, 5, a, b, x);
    }
    EXPECT_EQ(gEngine.errorState, kCrStateFailed) << c.what;
    EXPECT_EQ(gEngine.errorKind, c.kindAfter) << c.what;
    EXPECT_EQ(gEngine.errorDetail, 0) << c.what;
    // Without scratch the solver gives up before it writes to x.
    for (double v : x) EXPECT_EQ(v, 42) << c.what;
  }
}

}  // namespace
