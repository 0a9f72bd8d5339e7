/*
 * Checks the vector, matrix, Bezier curve and Bezier patch helpers against values worked out by
 * hand. Small builders make matrices, Apply sends a point through one, and ExpectVecNear compares
 * the result within a stated tolerance. The matrix tests fix conventions that callers depend on:
 * row vectors, the sign of each rotation, the order of composition and how the flag travels from
 * operands to result. Many calls pass the same object as input and output, because the helpers
 * must allow that. The patch tests set up control points whose surface is known exactly, then
 * select an edge before asking for points on or near it.
 */
#include "engine/base/CrMUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>

#include "engine/base/CrError.h"
#include "tests/base/VecExpectations.h"
#include "tests/support/TestNumbers.h"

namespace {

constexpr double kHalfPi = std::numbers::pi / 2;

CrMatrix Identity() {
  CrMatrix m;
  CrMatIdentity(&m);
  return m;
}

// CrMatTranslate works in place here, reading the identity and writing the result to the same
// matrix.
CrMatrix Translation(double x, double y, double z) {
  CrMatrix m = Identity();
  const CrVec3 t = {x, y, z};
  CrMatTranslate(&m, &t, &m);
  return m;
}

// Angles are taken in the order y, x, z, which is also the order in which the turns are applied.
// The nullptr means there is no extra matrix between the turns and the translation.
CrMatrix Compose(double ry, double rx, double rz, CrVec3 scale, CrVec3 trans) {
  CrMatrix m;
  CrMatCompose(ry, rx, rz, &scale, &trans, nullptr, &m);
  return m;
}

CrVec3 Apply(const CrMatrix& m, CrVec3 p) {
  CrVec3 out;
  CrTransformPoint(&m, &p, &out);
  return out;
}

// Text for failure messages only. std::to_string prints six decimals, so two matrices can look
// alike here and still differ by more than CrMatEqual accepts.
std::string MatText(const CrMatrix& m) {
  std::string s;
  for (double v : m.m) s += std::to_string(v) + " ";
  return s + "flag " + std::to_string(m.flag);
}

TEST(CrMUtilsVec, CrossAddAndAliasing) {
  const CrVec3 x = {1, 0, 0}, y = {0, 1, 0};
  CrVec3 z;
  CrVecCross(&x, &y, &z);
  ExpectVecNear(z, {0, 0, 1}, 0, "x cross y");

  CrVec3 a = {1, 2, 3};
  const CrVec3 b = {10, 20, 30};
  EXPECT_EQ(CrVecAdd(&a, &b, &a), &a);  // returns its first operand, even when it is the output
  ExpectVecNear(a, {11, 22, 33}, 0, "add into a");
  // a is now parallel to b, so the expected cross product is zero in every component. Storing x
  // before reading all inputs would show up: y would become 33 * 10 - 0 * 30 = 330.
  CrVecCross(&a, &b, &a);  // the output may be an input
  ExpectVecNear(a, {22 * 30 - 33 * 20, 33 * 10 - 11 * 30, 11 * 20 - 22 * 10}, 0, "cross into a");
  EXPECT_DOUBLE_EQ(CrPointDistance(&x, &y), std::sqrt(2.0));
}

TEST(CrMUtilsVec, NormalizeGuardsTinyVectors) {
  struct Case {
    CrVec3 in, expected;
  };
  // A vector shorter than the guard, which lies between 9.9e-9 and 2e-8, becomes the unit z
  // vector, so callers get unit length even from a zero vector and nothing is divided by zero.
  const Case cases[] = {
      {{0, 0, 1e-9}, {0, 0, 1}},    // far below the guard
      {{9.9e-9, 0, 0}, {0, 0, 1}},  // just below the guard
      {{0, 0, 0}, {0, 0, 1}},       // no direction at all
      {{2e-8, 0, 0}, {1, 0, 0}},    // just above: a real direction
      {{3, 0, 4}, {0.6, 0, 0.8}},  {{0, -5, 0}, {0, -1, 0}},
  };
  for (const Case& c : cases) {
    CrVec3 v = c.in;
    CrVecNormalize(&v);
    ExpectVecNear(v, c.expected, 1e-12, testing::PrintToString(c.in.x) + "," + testing::PrintToString(c.in.z));
  }
}

// Points are row vectors: CrMatMultiply(A, B) applies B first, then A, and the "then M"
// functions put their new transform before M.
TEST(CrMUtilsMat, MultiplicationOrderWithRowVectors) {
  struct Case {
    const char* what;
    std::function<CrMatrix()> build;
    CrVec3 point, expected;
  };
  const Case cases[] = {
      {"Multiply(T, Rz): Rz first",
       [] {
         CrMatrix rz = Identity(), t = Translation(1, 0, 0), out;
         // The quarter turn takes (1,0,0) to (0,-1,0) and the translation then gives (1,-1,0). In
         // the opposite order, tested next, the point first moves to (2,0,0) and then turns to
         // (0,-2,0).
         CrMatRotateZ(&rz, kHalfPi, &rz);
         CrMatMultiply(&t, &rz, &out);
         return out;
       },
       {1, 0, 0},
       {1, -1, 0}},
      {"Multiply(Rz, T): T first",
       [] {
         CrMatrix rz = Identity(), t = Translation(1, 0, 0), out;
         CrMatRotateZ(&rz, kHalfPi, &rz);
         CrMatMultiply(&rz, &t, &out);
         return out;
       },
       {1, 0, 0},
       {0, -2, 0}},
      {"Translate applies before M",
       [] {
         CrMatrix m = Identity();
         const CrVec3 t = {1, 0, 0};
         CrMatRotateZ(&m, kHalfPi, &m);
         // The origin shows the order: it is moved to (1,0,0) first and then turned to (0,-1,0).
         // With CrMatPostTranslate the turn leaves the origin alone and the move comes last,
         // giving (1,0,0).
         CrMatTranslate(&m, &t, &m);
         return m;
       },
       {0, 0, 0},
       {0, -1, 0}},
      {"PostTranslate applies after M",
       [] {
         CrMatrix m = Identity();
         const CrVec3 t = {1, 0, 0};
         CrMatRotateZ(&m, kHalfPi, &m);
         CrMatPostTranslate(&m, &t, &m);
         return m;
       },
       {0, 0, 0},
       {1, 0, 0}},
      {"Scale applies before M",
       [] {
         CrMatrix m = Translation(1, 0, 0);
         // Scaling first takes (1,1,1) to (2,3,4), and the translation gives (3,3,4). With
         // CrMatPostScale the point is moved to (2,1,1) first, so the translation is scaled as
         // well and the result is (4,3,4).
         CrMatScale(&m, 2, 3, 4, &m);
         return m;
       },
       {1, 1, 1},
       {3, 3, 4}},
      {"PostScale applies after M",
       [] {
         CrMatrix m = Translation(1, 0, 0);
         CrMatPostScale(&m, 2, 3, 4, &m);
         return m;
       },
       {1, 1, 1},
       {4, 3, 4}},
  };
  for (const Case& c : cases) ExpectVecNear(Apply(c.build(), c.point), c.expected, 1e-12, c.what);
}

TEST(CrMUtilsMat, RotationSigns) {
  using Rotate = bool (*)(const CrMatrix*, double, CrMatrix*);
  struct Case {
    const char* what;
    Rotate rotate;
    CrVec3 point, expected;
  };
  // A positive quarter turn takes y to +z about x, x to +z about y, and x to -y about z. By the
  // right-hand rule only the first is a positive turn, which explains the signs in the axis cases
  // below.
  const Case cases[] = {
      {"Rx", CrMatRotateX, {0, 1, 0}, {0, 0, 1}},
      {"Ry", CrMatRotateY, {1, 0, 0}, {0, 0, 1}},
      {"Rz", CrMatRotateZ, {1, 0, 0}, {0, -1, 0}},
  };
  for (const Case& c : cases) {
    CrMatrix m = Identity();
    c.rotate(&m, kHalfPi, &m);
    ExpectVecNear(Apply(m, c.point), c.expected, 1e-12, c.what);
  }

  // Rotation about an axis agrees with Rx about x and turns the other way about y and z.
  struct AxisCase {
    CrVec3 axis;
    Rotate same;
    double sign;
  };
  // The axes have lengths 3, 2 and 5 and still give the same turn as the unit axes, so the length
  // of the axis must not affect the result.
  const AxisCase axisCases[] = {
      {{3, 0, 0}, CrMatRotateX, 1},
      {{0, 2, 0}, CrMatRotateY, -1},
      {{0, 0, 5}, CrMatRotateZ, -1},
      {{0, 0, 0}, CrMatRotateZ, -1},  // a zero axis means z
  };
  for (const AxisCase& c : axisCases) {
    CrMatrix byAxis = Identity(), expected = Identity();
    CrMatRotateAxis(&byAxis, 0.7, &c.axis, &byAxis);
    c.same(&expected, c.sign * 0.7, &expected);
    EXPECT_TRUE(CrMatEqual(&byAxis, &expected)) << c.axis.x << c.axis.y << c.axis.z << "\n" << MatText(byAxis);
  }

  // About a general axis the axis stays put and lengths are kept.
  const CrVec3 axis = {1, 2, 2};
  CrMatrix m = Identity();
  CrMatRotateAxis(&m, 1.1, &axis, &m);
  // (2,4,4) is twice the axis (1,2,2), so it lies on the axis and must not move, whatever the
  // angle.
  ExpectVecNear(Apply(m, {2, 4, 4}), {2, 4, 4}, 1e-12, "axis fixed");
  const CrVec3 p = {3, -1, 0.5};
  const CrVec3 q = Apply(m, p);
  EXPECT_NEAR(CrVecLength(&q), CrVecLength(&p), 1e-12);
}

TEST(CrMUtilsMat, FlagRules) {
  CrMatrix plain = Identity(), flagged = Translation(1, 2, 3), out;
  flagged.flag = 1;
  // The result is flagged if either operand is, and the returned bool matches that flag.
  // Operations on a single matrix carry its flag over.
  EXPECT_TRUE(CrMatMultiply(&plain, &flagged, &out));
  EXPECT_EQ(out.flag, 1);
  EXPECT_TRUE(CrMatMultiply(&flagged, &plain, &out));
  EXPECT_FALSE(CrMatMultiply(&plain, &plain, &out));
  EXPECT_EQ(out.flag, 0);

  const CrVec3 t = {1, 1, 1};
  EXPECT_TRUE(CrMatRotateX(&flagged, 0.3, &out));
  EXPECT_EQ(out.flag, 1);
  EXPECT_TRUE(CrMatPostTranslate(&flagged, &t, &out));
  EXPECT_EQ(out.flag, 1);
  // out still holds flag 1 from the previous call, so a 0 here shows that the flag is written even
  // when the input has none.
  EXPECT_FALSE(CrMatScale(&plain, 2, 2, 2, &out));
  EXPECT_EQ(out.flag, 0);
  CrMatIdentity(&out);
  EXPECT_EQ(out.flag, 0);
}

TEST(CrMUtilsMat, EqualAllowsTinyDifferencesButNotFlags) {
  struct Case {
    int index;
    double delta;
    uint8_t flagB;
    bool equal;
  };
  // The element tolerance lies between 1e-9 and 1e-7 and applies in both directions. The flag has
  // to match exactly: in the case with delta 0.0 all sixteen elements agree and the matrices are
  // still unequal.
  const Case cases[] = {
      {7, 1e-9, 0, true},   {7, -1e-9, 0, true}, {12, 1e-7, 0, false},
      {0, -1e-7, 0, false}, {3, 0.0, 1, false},  {15, 1e-9, 1, false},
  };
  const CrMatrix a = Compose(0.1, 0.2, 0.3, {1, 2, 3}, {4, 5, 6});
  for (const Case& c : cases) {
    CrMatrix b = a;
    b.m[c.index] += c.delta;
    b.flag = c.flagB;
    EXPECT_EQ(CrMatEqual(&a, &b), c.equal) << c.index << " " << c.delta << " " << int{c.flagB};
  }
}

TEST(CrMUtilsMat, TransformDirIgnoresTranslation) {
  CrMatrix m = Translation(5, 6, 7);
  CrMatRotateZ(&m, kHalfPi, &m);
  const CrVec3 v = {1, 0, 0};
  CrVec3 out;
  EXPECT_EQ(CrTransformDir(&m, &v, &out), &out);
  // The same matrix would send the point (1,0,0) to (5,5,7); a direction gets only the turn.
  ExpectVecNear(out, {0, -1, 0}, 1e-12, "direction");
  double array[16];
  CrMatToArray(m, array);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(array[i], m.m[i]) << i;
}

TEST(CrMUtilsMat, ProjectPointBothFlagBranches) {
  // A perspective-like matrix: w = -z, as the view's projections have it.
  CrMatrix perspective = Identity();
  // With row vectors, elements 3, 7, 11 and 15 produce w. Setting 11 to -1 and 15 to 0 gives w =
  // -z, so points with negative z lie in front of the eye.
  perspective.m[11] = -1;
  perspective.m[15] = 0;
  struct Case {
    const char* what;
    CrMatrix m;
    uint8_t flag;
    CrVec3 point, expected;
  };
  // The output z carries w, not a projected z: (2,4,-2) has w = 2 and gives (1,2,2). A flagged
  // matrix leaves x and y undivided and changes formula at z' = -1, where z' + 2 and -1/z' both
  // give 1, so there is no jump. For w of zero or less without the flag the result is the marker
  // (0,0,-1), which avoids dividing by zero.
  const Case cases[] = {
      {"flagged, in front: w = z' + 2, no divide", Identity(), 1, {2, 3, 0.5}, {2, 3, 2.5}},
      {"flagged, far: w = -1/z'", Identity(), 1, {2, 3, -3}, {2, 3, 1.0 / 3}},
      {"flagged, at the switch: w = 1", Identity(), 1, {2, 3, -1}, {2, 3, 1}},
      {"divided by w", perspective, 0, {2, 4, -2}, {1, 2, 2}},
      {"behind the eye", perspective, 0, {2, 4, 2}, {0, 0, -1}},
      {"on the eye plane", perspective, 0, {2, 4, 0}, {0, 0, -1}},
  };
  for (const Case& c : cases) {
    CrMatrix m = c.m;
    m.flag = c.flag;
    CrVec3 out;
    CrProjectPoint(&m, &c.point, &out);
    ExpectVecNear(out, c.expected, 1e-12, c.what);
  }
}

TEST(CrMUtilsMat, ComposeDecomposeRoundTrip) {
  struct Case {
    const char* what;
    double ry, rx, rz;  // composed
    double ey, ex, ez;  // decomposed
  };
  // At a right angle about x only one combination of the other two turns can be recovered, so z is
  // reported as 0 and y takes it all: the sum at +90 (0.4 + 0.3 = 0.7), the difference at -90 (0.4
  // - 0.3 = 0.1). The cases 1e-3 away from the right angle must still keep y and z apart.
  const Case cases[] = {
      {"general", 0.3, -0.5, 0.7, 0.3, -0.5, 0.7},
      {"just below +90", 0.4, kHalfPi - 1e-3, -0.6, 0.4, kHalfPi - 1e-3, -0.6},
      {"just below -90", 0.4, -(kHalfPi - 1e-3), -0.6, 0.4, -(kHalfPi - 1e-3), -0.6},
      {"y and z beyond 90", 2.5, 0.2, -3.0, 2.5, 0.2, -3.0},
      // x turned by a right angle: y and z act about one axis; z goes into y.
      {"x at +90", 0.4, kHalfPi, 0.3, 0.7, kHalfPi, 0},
      {"x at -90", 0.4, -kHalfPi, 0.3, 0.1, -kHalfPi, 0},
      {"x at +90, y mirrored past +90", 2.0, kHalfPi, 0.5, 2.5, kHalfPi, 0},
      {"x at +90, y mirrored past -90", -2.0, kHalfPi, -0.5, -2.5, kHalfPi, 0},
      {"x at -90, y mirrored past +90", 2.0, -kHalfPi, -0.5, 2.5, -kHalfPi, 0},
  };
  const CrVec3 scale = {1, 2, 3}, trans = {4, 5, 6};
  for (const Case& c : cases) {
    const CrMatrix m = Compose(c.ry, c.rx, c.rz, scale, trans);
    double ry, rx, rz;
    CrVec3 s, t;
    CrMatDecompose(&m, &ry, &rx, &rz, &s, &t);
    EXPECT_NEAR(ry, c.ey, 1e-7) << c.what;
    EXPECT_NEAR(rx, c.ex, 1e-7) << c.what;
    EXPECT_NEAR(rz, c.ez, 1e-7) << c.what;
    ExpectVecNear(s, scale, 1e-12, c.what);
    ExpectVecNear(t, trans, 0, c.what);
    // The angles may differ from those composed, so the matrix is rebuilt: whatever split is
    // reported has to describe the same transform.
    const CrMatrix again = Compose(ry, rx, rz, s, t);
    EXPECT_TRUE(CrMatEqual(&m, &again)) << c.what << "\n" << MatText(m) << "\n" << MatText(again);
  }

  // Decomposing a plain quarter turn about x.
  CrMatrix rx = Identity();
  CrMatRotateX(&rx, kHalfPi, &rx);
  double ry, ax, rz;
  CrVec3 s, t;
  CrMatDecompose(&rx, &ry, &ax, &rz, &s, &t);
  EXPECT_NEAR(ax, kHalfPi, 1e-7);
  // Compared exactly, because at a right angle about x the z turn is set to zero, not computed.
  EXPECT_EQ(rz, 0.0);
  EXPECT_NEAR(ry, 0.0, 1e-12);
}

TEST(CrMUtilsMat, ComposeOrderAndExtra) {
  // p' = p·S·Ry·Rx·Rz·E·T, checked on one point step by step.
  CrMatrix extra = Translation(0, 0, 10);
  extra.flag = 1;
  const CrVec3 scale = {2, 1, 1}, trans = {100, 0, 0};
  CrMatrix m;
  EXPECT_TRUE(CrMatCompose(kHalfPi, kHalfPi, kHalfPi, &scale, &trans, &extra, &m));
  EXPECT_EQ(m.flag, 1);
  // (1,0,0) -S-> (2,0,0) -Ry-> (0,0,2) -Rx-> (0,-2,0) -Rz-> (-2,0,0) -E-> (-2,0,10) -T-> (98,0,10)
  ExpectVecNear(Apply(m, {1, 0, 0}), {98, 0, 10}, 1e-12, "composed");

  // The output may be the extra matrix itself.
  CrMatrix m2 = extra;
  // The extra matrix is applied after scale and turns, so its values must still be intact at that
  // point; writing partial results straight into the output would destroy them.
  CrMatCompose(kHalfPi, kHalfPi, kHalfPi, &scale, &trans, &m2, &m2);
  EXPECT_TRUE(CrMatEqual(&m, &m2));
}

TEST(CrMUtilsMat, InverseOfGeneralAffine) {
  CrMatrix m = Compose(0.3, -0.5, 0.7, {1, 2, 3}, {4, 5, 6});
  // After this the rows are no longer perpendicular, so an inverse made by transposing the turns
  // and dividing by the scales would fail. Only a general affine inverse passes.
  m.m[4] += 0.4;  // a shear: not a product of rotations and scales
  m.m[9] -= 0.25;
  m.flag = 1;
  CrMatrix inv;
  EXPECT_EQ(CrMatInverse(&m, &inv), &inv);
  EXPECT_EQ(inv.flag, 1);
  CrMatrix identity = Identity();
  // CrMatEqual compares flags too, and the product of two flagged matrices is flagged, so the
  // expected identity needs the flag as well.
  identity.flag = 1;
  CrMatrix product;
  CrMatMultiply(&m, &inv, &product);
  EXPECT_TRUE(CrMatEqual(&product, &identity)) << MatText(product);
  CrMatMultiply(&inv, &m, &product);
  EXPECT_TRUE(CrMatEqual(&product, &identity)) << MatText(product);

  // In place, and a point comes back where it started.
  const CrVec3 p = {1.5, -2, 7};
  const CrVec3 moved = Apply(m, p);
  CrMatrix same = m;
  CrMatInverse(&same, &same);
  EXPECT_TRUE(CrMatEqual(&same, &inv));
  ExpectVecNear(Apply(same, moved), p, 1e-9, "round trip");
}

TEST(CrMUtilsMat, BlendIsRigid) {
  const CrMatrix a = Compose(0, 0, 0.2, {2, 2, 2}, {0, 0, 0});
  const CrMatrix b = Compose(0, 0, 0.6, {2, 2, 2}, {2, 0, 0});
  CrMatrix out;
  // Rows and translation are averaged, then the rows are brought back to unit length. Turns of 0.2
  // and 0.6 give 0.4, and translations of 0 and 2 give 1. Averaging rows of length 2 that are 0.4
  // apart shortens them to 2 * cos(0.2), about 1.96, which the unit length hides.
  EXPECT_FALSE(CrMatBlend(&a, &b, 0.5, &out));
  // The average of two equal-length rows turned about z points half way; the scale and
  // the shrinking of the averaged rows are dropped.
  const CrMatrix expected = Compose(0, 0, 0.4, {1, 1, 1}, {1, 0, 0});
  EXPECT_TRUE(CrMatEqual(&out, &expected)) << MatText(out);
  // Weight 0 selects a's turn and translation, yet its scale of 2 is still dropped, so blending
  // does not return its input unchanged.
  CrMatBlend(&a, &b, 0.0, &out);
  const CrMatrix unscaledA = Compose(0, 0, 0.2, {1, 1, 1}, {0, 0, 0});
  EXPECT_TRUE(CrMatEqual(&out, &unscaledA)) << MatText(out);
}

TEST(CrMUtilsBezier, CurveHandlesAndSampling) {
  const CrVec3 p0 = {0, 0, 0}, mid = {1, 1, 0}, p3 = {2, 0, 4};
  // Four steps produce five points, both ends included, so the buffer needs one more entry than
  // the step count.
  CrVec3 pts[5];
  CrBezierCurvePoints(&p0, &mid, &p3, 0.0, 1.0, 4, pts);
  ExpectVecNear(pts[0], p0, 0, "start");
  ExpectVecNear(pts[4], p3, 1e-15, "end");
  // Handles 0.35·end + 0.65·mid: at t = 1/2 the point is (P0 + 3P1 + 3P2 + P3) / 8.
  ExpectVecNear(pts[2], {1, 0.4875, (3 * 0.35 * 4 + 4) / 8}, 1e-12, "middle");
  for (int i = 0; i <= 4; ++i) {
    CrVec3 one;
    CrBezierCurvePoint(&p0, &mid, &p3, i / 4.0, &one);
    ExpectVecNear(pts[i], one, 1e-15, "sample " + std::to_string(i));
  }

  CrVec3 part[3];
  // Two steps over 0.5 to 1 sample t = 0.5, 0.75 and 1, which are entries 2, 3 and 4 of the full
  // run.
  CrBezierCurvePoints(&p0, &mid, &p3, 0.5, 1.0, 2, part);
  ExpectVecNear(part[0], pts[2], 1e-15, "part start");
  ExpectVecNear(part[1], pts[3], 1e-15, "part middle");
  ExpectVecNear(part[2], pts[4], 1e-15, "part end");
}

// Control points at their Greville positions reproduce the parameter plane exactly; that
// checks every Bernstein weight at once.
CrMBezierPatch LinearPatch(bool fourSided) {
  CrMBezierPatch patch;
  patch.Init();
  // Has to follow Init, which resets fourSided to 0.
  patch.fourSided = fourSided ? 1 : 0;
  if (fourSided) {
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) patch.points[4 * i + j] = {i / 3.0, j / 3.0, 0};
  } else {
    // Fixes the order of the triangle's ten points: rows of growing a + b, with a falling inside a
    // row. Index 0 is the corner (0,0), 6 is (1,0), 9 is (0,1) and 4 is the centre point.
    const double ab[10][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {1, 1}, {0, 2}, {3, 0}, {2, 1}, {1, 2}, {0, 3}};
    for (int k = 0; k < 10; ++k) patch.points[k] = {ab[k][0] / 3, ab[k][1] / 3, 0};
  }
  return patch;
}

TEST(CrMUtilsPatch, InitAndEvaluate) {
  CrMBezierPatch patch;
  // Each field starts at a value Init must change, so a field it skipped would be noticed.
  patch.degree = 0;
  patch.edge = 7;
  patch.edgeForward = 0;
  patch.fourSided = 1;
  patch.Init();
  EXPECT_EQ(patch.degree, 3);
  EXPECT_EQ(patch.edge, -1);
  EXPECT_EQ(patch.edgeForward, 1);
  EXPECT_EQ(patch.fourSided, 0);

  // All sixteen points differ, so an evaluation that ends at the wrong corner cannot match by
  // chance.
  for (int k = 0; k < 16; ++k) patch.points[k] = {double(k), double(k * k), -double(k)};
  struct Case {
    bool fourSided;
    double a, b;
    int corner;
  };
  const Case corners[] = {{false, 0, 0, 0}, {false, 1, 0, 6}, {false, 0, 1, 9}, {true, 0, 0, 0},
                          {true, 1, 0, 12}, {true, 0, 1, 3},  {true, 1, 1, 15}};
  for (const Case& c : corners) {
    patch.fourSided = c.fourSided;
    CrVec3 out;
    patch.Evaluate(&out, c.a, c.b);
    ExpectVecNear(out, patch.points[c.corner], 1e-12, "corner P" + std::to_string(c.corner));
  }

  for (bool four : {false, true}) {
    CrMBezierPatch linear = LinearPatch(four);
    // Each pair has a + b of at most 1, so the same parameters are valid for the triangle and the
    // four-sided patch.
    const double params[][2] = {{0.2, 0.3}, {0.5, 0.1}, {1.0 / 3, 1.0 / 3}};
    for (const auto& p : params) {
      CrVec3 out;
      linear.Evaluate(&out, p[0], p[1]);
      ExpectVecNear(out, {p[0], p[1], 0}, 1e-12, four ? "four-sided" : "triangular");
    }
  }
  // The centre weight of the triangle is 6wab.
  CrMBezierPatch bump = LinearPatch(false);
  // The other control points have z = 0, so the height of the surface is exactly the weight of
  // this one: 6 * (1/3)^3 = 6/27.
  bump.points[4].z = 1;
  CrVec3 centre;
  bump.Evaluate(&centre, 1.0 / 3, 1.0 / 3);
  EXPECT_NEAR(centre.z, 6.0 / 27, 1e-12);
}

TEST(CrMUtilsPatch, EdgePointAndPointNearEdge) {
  struct Case {
    bool fourSided;
    int edge;
    bool forward;
    CrVec3 expected;  // at t = 0.25
  };
  // Edges run head to tail around the patch. Four-sided, edges 0 to 3 are (t,0), (1,t), (1-t,1)
  // and (0,1-t); on the triangle they are (t,0), (1-t,t) and (0,1-t). Going backward replaces t by
  // 1-t, so edge 1 of the triangle at 0.25 gives (0.25,0.75).
  const Case cases[] = {
      {true, 0, true, {0.25, 0, 0}},      {true, 1, true, {1, 0.25, 0}},     {true, 2, true, {0.75, 1, 0}},
      {true, 3, true, {0, 0.75, 0}},      {true, 1, false, {1, 0.75, 0}},    {true, 3, false, {0, 0.25, 0}},
      {false, 0, true, {0.25, 0, 0}},     {false, 1, true, {0.75, 0.25, 0}}, {false, 2, true, {0, 0.75, 0}},
      {false, 1, false, {0.25, 0.75, 0}},
  };
  for (const Case& c : cases) {
    CrMBezierPatch patch = LinearPatch(c.fourSided);
    patch.SetEdge(c.edge, c.forward);
    EXPECT_EQ(patch.edgeForward, c.forward ? 1 : 0);
    CrVec3 out;
    patch.EdgePoint(&out, 0.25);
    ExpectVecNear(out, c.expected, 1e-12,
                  std::to_string(c.fourSided) + " edge " + std::to_string(c.edge) + " " + std::to_string(c.forward));
  }

  struct NearCase {
    int edge;
    CrVec3 expected;  // t = 0.25, d = 0.1
  };
  // d moves the point inward, and the parameter taken off is the one belonging to the corner where
  // the edge starts. Edge 1 gives (1-t-d, t) = (0.65,0.25), edge 2 gives (d, 1-t-d) = (0.1,0.65).
  // An edge of -1 is treated as edge 0 here, whereas EdgePoint rejects it.
  const NearCase nearCases[] = {{-1, {0.25, 0.1, 0}}, {0, {0.25, 0.1, 0}}, {1, {0.65, 0.25, 0}}, {2, {0.1, 0.65, 0}}};
  for (const NearCase& c : nearCases) {
    CrMBezierPatch patch = LinearPatch(false);
    patch.SetEdge(c.edge, true);
    CrVec3 out;
    patch.PointNearEdge(&out, 0.25, 0.1);
    ExpectVecNear(out, c.expected, 1e-12, "near edge " + std::to_string(c.edge));
  }
}

TEST(CrMUtilsPatchDeathTest, EdgeOutsideThePatchEndsTheProgram) {
  const char* kReport = "Sorry, Error Quit\\. \nCrMUtils [0-9]+";
  struct Case {
    const char* what;
    bool fourSided;
    int edge;
    bool nearEdge;
  };
  const Case cases[] = {
      {"triangle has no edge 3", false, 3, false},
      {"no edge chosen", true, -1, false},
      {"near-edge point of a four-sided patch", true, 0, true},
      {"near-edge point beyond the triangle's edges", false, 3, true},
  };
  for (const Case& c : cases) {
    CrMBezierPatch patch = LinearPatch(c.fourSided);
    // SetEdge accepts an edge the patch does not have; the program ends only when a point is
    // requested. That is why this call can stand outside EXPECT_EXIT, which runs its statement in
    // a child process and checks exit status and error output.
    patch.SetEdge(c.edge, true);
    CrVec3 out;
    if (c.nearEdge)
      EXPECT_EXIT(patch.PointNearEdge(&out, 0.5, 0.1), testing::ExitedWithCode(kCrInternalErrorExitStatus), kReport)
          << c.what;
    else
      EXPECT_EXIT(patch.EdgePoint(&out, 0.5), testing::ExitedWithCode(kCrInternalErrorExitStatus), kReport) << c.what;
  }
}

}  // namespace

namespace {

TEST(CrMUtilsMat, MirrorConstraintZeroesWhatTheModeHolds) {
  struct Case {
    const char* what;
    double ry, rx, rz, tx;
    CrMirrorConstraint mode;
    bool changed;
    double wantRy, wantRz, wantTx;
  };
  // kTurns holds the turns about y and z, kTranslation holds the x translation, and kAll holds
  // both. Values of 5e-9 count as zero already, so they are left as they are and the call returns
  // false.
  const Case cases[] = {
      {"turn about y, all", 0.3, 0.2, 0.0, 5.0, CrMirrorConstraint::kAll, true, 0.0, 0.0, 0.0},
      // Either turn beyond the tolerance takes both away.
      {"turn about z, turns only", 0.0, 0.2, 0.4, 5.0, CrMirrorConstraint::kTurns, true, 0.0, 0.0, 5.0},
      {"translation only keeps the turns", 0.3, 0.2, 0.4, 5.0, CrMirrorConstraint::kTranslation, true, 0.3, 0.4, 0.0},
      {"turns within the tolerance", 5e-9, 0.2, -5e-9, 0.0, CrMirrorConstraint::kAll, false, 5e-9, -5e-9, 0.0},
      {"x translation within the tolerance", 0.0, 0.7, 0.0, 5e-9, CrMirrorConstraint::kAll, false, 0.0, 0.0, 5e-9},
      {"turns held, translation free", 0.0, 0.7, 0.0, 5.0, CrMirrorConstraint::kTurns, false, 0.0, 0.0, 5.0},
  };
  const CrVec3 scale = {2, 3, 4};
  for (const Case& c : cases) {
    // The scale and the y and z translations of 6 and 7 are free in every mode, so they must come
    // back unchanged even when the matrix is rebuilt.
    CrMatrix m = Compose(c.ry, c.rx, c.rz, scale, {c.tx, 6, 7});
    const CrMatrix before = m;
    EXPECT_EQ(CrMatApplyMirrorConstraint(&m, c.mode), c.changed) << c.what;
    double ry, rx, rz;
    CrVec3 s, t;
    CrMatDecompose(&m, &ry, &rx, &rz, &s, &t);
    EXPECT_NEAR(ry, c.wantRy, 1e-12) << c.what;
    EXPECT_NEAR(rx, c.rx, 1e-12) << c.what;  // the turn about x is always free
    EXPECT_NEAR(rz, c.wantRz, 1e-12) << c.what;
    ExpectVecNear(s, scale, 1e-12, c.what);
    ExpectVecNear(t, {c.wantTx, 6, 7}, 1e-12, c.what);
    // When nothing is corrected the elements must be identical bit for bit; decomposing and
    // composing again would bring in rounding differences.
    if (!c.changed) {
      EXPECT_EQ(std::memcmp(m.m, before.m, sizeof m.m), 0) << c.what;
    }
  }
}

}  // namespace
