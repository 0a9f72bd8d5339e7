// ShapeKind shapes: every shape whole and half over a table of division counts with the
// element counts, flags, closedness and mirror-plane marks worked out by hand, the
// positions of rings, poles and corners, coincident and swapped corners, the refusals of
// counts too large and corners that are no numbers, running out of memory part way, and
// random sequences of shapes added to other meshes inside one edit step that undo back to
// the first mesh element for element.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/attributes/FaceMaterials.h"
#include "engine/modeling/construction/PrimitiveShapes.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

using namespace closed_meshes;

class PrimitiveShapesTest : public ModelTest {};

enum class ShapeKind { kRectangle, kDisc, kBox, kCone, kCylinder, kSphere };
const char* const kShapeNames[] = {"rectangle", "disc", "box", "cone", "cylinder", "sphere"};

void BuildPrimitive(CrMMeshObj& mesh, ShapeKind shape, const CrVec3& a, const CrVec3& b, bool half, int32_t n) {
  switch (shape) {
    case ShapeKind::kRectangle: AddRectangle(mesh, a, b, half); break;
    case ShapeKind::kDisc: AddDisc(mesh, a, b, half, n); break;
    case ShapeKind::kBox: AddBox(mesh, a, b, half); break;
    case ShapeKind::kCone: AddCone(mesh, a, b, half, n); break;
    case ShapeKind::kCylinder: AddCylinder(mesh, a, b, half, n); break;
    case ShapeKind::kSphere: AddSphere(mesh, a, b, half, n); break;
  }
}

std::vector<CrMVertex*> VerticesOf(const CrMMeshObj* mesh) {
  std::vector<CrMVertex*> out;
  for (CrMElement* e = mesh->VertexList()->First(); e; e = e->next) out.push_back(static_cast<CrMVertex*>(e));
  return out;
}

std::vector<CrMLine*> LinesOf(const CrMMeshObj* mesh) {
  std::vector<CrMLine*> out;
  for (CrMElement* e = mesh->LineList()->First(); e; e = e->next) out.push_back(static_cast<CrMLine*>(e));
  return out;
}

int ShapeFaceCount(const CrMMeshObj* mesh) { return mesh->FaceList()->CountElements(); }

// The element check at level 1 when every vertex has a line, else at level 0 (a round
// shape of too few divisions is only its centre or pole vertices).
void VerifyShape(CrMMeshObj* mesh) {
  bool lone = false;
  for (CrMVertex* v : VerticesOf(mesh)) lone = lone || !v->firstLine;
  int32_t counter = 0;
  mesh->NumberElements(&counter);
  mesh->VerifyMesh(lone ? 0 : 1);
}

// What a shape is made of, counted.
struct Tally {
  int vertices, lines, faces, diagonals, sharpLines, sharpVertices, held;
  bool operator==(const Tally& o) const {
    return vertices == o.vertices && lines == o.lines && faces == o.faces && diagonals == o.diagonals &&
           sharpLines == o.sharpLines && sharpVertices == o.sharpVertices && held == o.held;
  }
};

std::ostream& operator<<(std::ostream& os, const Tally& t) {
  return os << "V " << t.vertices << " L " << t.lines << " F " << t.faces << " diagonals " << t.diagonals
            << " sharp lines " << t.sharpLines << " sharp vertices " << t.sharpVertices << " held " << t.held;
}

Tally TallyOf(const CrMMeshObj* mesh) {
  Tally t = {0, 0, ShapeFaceCount(mesh), 0, 0, 0, 0};
  for (CrMVertex* v : VerticesOf(mesh)) {
    ++t.vertices;
    if (v->flags & CrMVertex::kSharp) ++t.sharpVertices;
    if (v->flags & CrMVertex::kOnMirrorPlane) ++t.held;
  }
  for (CrMLine* l : LinesOf(mesh)) {
    ++t.lines;
    if (l->flags & CrMLine::kQuadDiagonal) ++t.diagonals;
    if (l->flags & CrMLine::kSharp) ++t.sharpLines;
  }
  return t;
}

// The division counts of the table, with the ring points a whole and a half ring have:
// n points round a whole ring; half a turn of n divisions and its end, the odd counts
// taking one more point pulled back onto the mirror plane.
struct DivisionCount {
  int32_t n;
  int whole, half;
};
const DivisionCount kCounts[] = {{0, 0, 0}, {1, 1, 2}, {2, 2, 2}, {3, 3, 3},
                                 {4, 4, 3}, {7, 7, 5}, {8, 8, 5}, {32, 32, 17}};

// The counts worked out from the ring points k and ring steps s (a whole ring of three
// points or more closes; a shorter ring or a half one has k - 1 steps).
Tally ExpectedTally(ShapeKind shape, bool half, int32_t n, int k) {
  const int s = !half && k >= 3 ? k : std::max(k - 1, 0);
  const int spokes = s > 0 ? k : 0;  // lines from a centre, pole or other ring
  const int ends = k >= 2 ? 2 : 0;   // ring points on the mirror plane
  const int h = half ? 1 : 0;
  switch (shape) {
    case ShapeKind::kRectangle: return {4, 5, 2, 1, 0, 0, 2 * h};
    case ShapeKind::kBox: return {8, 18, 12, 6, 12, 0, 4 * h};
    case ShapeKind::kDisc: return {1 + k, spokes + s, s, 0, 0, 0, h * (1 + ends)};
    case ShapeKind::kCone: return {2 + k, 2 * spokes + s, 2 * s, 0, s, 1, h * (2 + ends)};
    case ShapeKind::kCylinder: return {2 + 2 * k, 3 * spokes + 3 * s, 4 * s, s, 2 * s, 1, h * (2 + 2 * ends)};
    case ShapeKind::kSphere: {
      const int rings = std::max(n / 2, 2) - 1;
      return {2 + rings * k,
              2 * spokes + rings * s + (rings - 1) * (spokes + s),
              2 * rings * s,
              (rings - 1) * s,
              0,
              0,
              h * (2 + rings * ends)};
    }
  }
  return {};
}

TEST_F(PrimitiveShapesTest, EveryShapeWholeAndHalfHasItsCountsFlagsAndMirrorMarks) {
  const CrVec3 a = {-1, -2, -3}, b = {3, 2, 1};
  for (int s = 0; s < 6; ++s) {
    const ShapeKind shape = static_cast<ShapeKind>(s);
    const bool round = shape != ShapeKind::kRectangle && shape != ShapeKind::kBox;
    for (const DivisionCount& c : kCounts) {
      for (bool half : {false, true}) {
        MeshBuilder builder;
        CrMMeshObj* mesh = builder.mesh();
        BuildPrimitive(*mesh, shape, a, b, half, c.n);
        ASSERT_EQ(gEngine.errorState, 0) << kShapeNames[s] << " n " << c.n << " half " << half;
        VerifyShape(mesh);
        const Tally expected = ExpectedTally(shape, half, c.n, half ? c.half : c.whole);
        EXPECT_EQ(TallyOf(mesh), expected) << kShapeNames[s] << " n " << c.n << " half " << half;
        EXPECT_EQ(mesh->IsMirrored(), half) << kShapeNames[s] << " n " << c.n;
        for (CrMVertex* v : VerticesOf(mesh)) {
          if (half) {
            EXPECT_LE(v->position.x, b.x + 1e-12) << kShapeNames[s] << " n " << c.n;
          }
          // Held vertices lie exactly on the plane x = b.x.
          if (v->flags & CrMVertex::kOnMirrorPlane) {
            EXPECT_EQ(v->position.x, b.x) << kShapeNames[s] << " n " << c.n;
          }
        }
        const bool solid = shape != ShapeKind::kRectangle && shape != ShapeKind::kDisc;
        if (solid && !half && (!round || c.n >= 3)) {
          EXPECT_TRUE(mesh->IsClosed()) << kShapeNames[s] << " n " << c.n;
          EXPECT_EQ(expected.vertices - expected.lines + expected.faces, 2) << kShapeNames[s] << " n " << c.n;
        }
        // A half solid is open only where it meets the mirror plane.
        if (solid && half) {
          for (CrMLine* l : LinesOf(mesh)) {
            if (l->faceAB && l->faceBA) continue;
            EXPECT_TRUE((l->endA->flags & l->endB->flags) & CrMVertex::kOnMirrorPlane)
                << kShapeNames[s] << " n " << c.n;
          }
        }
      }
    }
  }
}

bool NearPoint(const CrVec3& p, const CrVec3& q) {
  return std::fabs(p.x - q.x) < 1e-9 && std::fabs(p.y - q.y) < 1e-9 && std::fabs(p.z - q.z) < 1e-9;
}

// Every expected point is some vertex of the mesh, and there are as many vertices.
void ExpectPoints(const CrMMeshObj* mesh, const std::vector<CrVec3>& points, const char* what) {
  const std::vector<CrMVertex*> vertices = VerticesOf(mesh);
  EXPECT_EQ(vertices.size(), points.size()) << what;
  for (const CrVec3& p : points) {
    const bool found =
        std::any_of(vertices.begin(), vertices.end(), [&](CrMVertex* v) { return NearPoint(v->position, p); });
    EXPECT_TRUE(found) << what << " (" << p.x << ", " << p.y << ", " << p.z << ")";
  }
}

TEST_F(PrimitiveShapesTest, RingsPolesAndCornersStandWhereTheCornersPutThem) {
  // Corners a = (0, 0, 0), b = (2, 4, 4): centre x 1, z 2, radii 1 and 2; half: centre x
  // 2, radius x 2. Ring points run from angle pi: (cx, cz - rz), then the -x side.
  const CrVec3 a = {0, 0, 0}, b = {2, 4, 4};
  const double r3 = std::sqrt(3.0);
  struct Case {
    ShapeKind shape;
    bool half;
    int32_t n;
    std::vector<CrVec3> points;
  };
  const Case cases[] = {
      {ShapeKind::kRectangle, false, 0, {{0, 0, 0}, {2, 0, 0}, {2, 0, 4}, {0, 0, 4}}},
      {ShapeKind::kBox,
       false,
       0,
       {{0, 0, 0}, {2, 0, 0}, {2, 0, 4}, {0, 0, 4}, {0, 4, 0}, {2, 4, 0}, {2, 4, 4}, {0, 4, 4}}},
      {ShapeKind::kDisc, false, 4, {{1, 2, 2}, {1, 2, 0}, {0, 2, 2}, {1, 2, 4}, {2, 2, 2}}},
      {ShapeKind::kDisc, true, 4, {{2, 2, 2}, {2, 2, 0}, {0, 2, 2}, {2, 2, 4}}},
      // Odd half: the point a third of a turn past half a turn is pulled back to the plane.
      {ShapeKind::kDisc, true, 3, {{2, 2, 2}, {2, 2, 0}, {2 - r3, 2, 3}, {2, 2, 3}}},
      {ShapeKind::kCone, false, 4, {{1, 0, 2}, {1, 4, 2}, {1, 0, 0}, {0, 0, 2}, {1, 0, 4}, {2, 0, 2}}},
      {ShapeKind::kCylinder, true, 2, {{2, 0, 2}, {2, 4, 2}, {2, 0, 0}, {2, 0, 4}, {2, 4, 0}, {2, 4, 4}}},
      // Sphere of 4: two latitude steps, one ring at the middle height with full radii.
      {ShapeKind::kSphere, false, 4, {{1, 0, 2}, {1, 4, 2}, {1, 2, 0}, {0, 2, 2}, {1, 2, 4}, {2, 2, 2}}},
  };
  for (const Case& c : cases) {
    MeshBuilder builder;
    BuildPrimitive(*builder.mesh(), c.shape, a, b, c.half, c.n);
    ASSERT_EQ(gEngine.errorState, 0);
    ExpectPoints(builder.mesh(), c.points, kShapeNames[static_cast<int>(c.shape)]);
  }
}

TEST_F(PrimitiveShapesTest, SphereLatitudesFollowTheCosineOfTheirAngle) {
  // n = 8: four latitude steps of 45 degrees between the poles at y = 0 and y = 2; each
  // ring at y = 1 - cos(phi) with radii sin(phi) times 1 (x) and 2 (z).
  MeshBuilder builder;
  AddSphere(*builder.mesh(), {0, 0, 0}, {2, 2, 4}, false, 8);
  ASSERT_EQ(gEngine.errorState, 0);
  const double pi = 3.14159265358979;
  for (int j = 1; j <= 3; ++j) {
    const double phi = j * pi / 4, y = 1 - std::cos(phi);
    int onRing = 0;
    for (CrMVertex* v : VerticesOf(builder.mesh())) {
      if (std::fabs(v->position.y - y) > 1e-9) continue;
      ++onRing;
      const double ex = (v->position.x - 1) / std::sin(phi), ez = (v->position.z - 2) / (2 * std::sin(phi));
      EXPECT_NEAR(ex * ex + ez * ez, 1.0, 1e-9) << j;
    }
    EXPECT_EQ(onRing, 8) << j;
  }
}

TEST_F(PrimitiveShapesTest, TheRectangleIsOneQuadAndTheConeRimAndApexAreSharp) {
  MeshBuilder builder;
  CrMMeshObj* mesh = builder.mesh();
  EXPECT_TRUE(AddRectangle(*mesh, {0, 1, 0}, {2, 5, 3}, false));
  std::vector<CrMVertex*> v = VerticesOf(mesh);
  ASSERT_EQ(v.size(), 4u);
  // Made in the order V0 .. V3 and pushed at the front: the list runs V3 .. V0.
  std::reverse(v.begin(), v.end());
  CrMLine* diagonal = v[0]->FindLineTo(v[2]);
  ASSERT_NE(diagonal, nullptr);
  EXPECT_EQ(diagonal->flags & CrMLine::kQuadDiagonal, CrMLine::kQuadDiagonal);
  EXPECT_EQ(v[1]->FindLineTo(v[3]), nullptr);
  for (CrMVertex* p : v) EXPECT_EQ(p->position.y, 1.0);

  MeshBuilder coneBuilder;
  CrMMeshObj* cone = coneBuilder.mesh();
  AddCone(*cone, {0, 0, 0}, {2, 3, 2}, false, 6);
  ASSERT_EQ(gEngine.errorState, 0);
  for (CrMLine* l : LinesOf(cone)) {
    // The rim lies at y = 0 away from the base centre; the sharp lines are exactly it.
    const bool rim = l->endA->position.y == 0 && l->endB->position.y == 0 && !NearPoint(l->endA->position, {1, 0, 1}) &&
                     !NearPoint(l->endB->position, {1, 0, 1});
    EXPECT_EQ((l->flags & CrMLine::kSharp) != 0, rim);
  }
  for (CrMVertex* p : VerticesOf(cone)) EXPECT_EQ((p->flags & CrMVertex::kSharp) != 0, p->position.y == 3);
}

TEST_F(PrimitiveShapesTest, SwappedCornersKeepWholeRoundShapesInPlaceAndHalvesOnTheSecondCornerSide) {
  const CrVec3 a = {-1, 0, 2}, b = {3, 2, -4};
  for (ShapeKind shape : {ShapeKind::kDisc, ShapeKind::kCone, ShapeKind::kCylinder, ShapeKind::kSphere}) {
    MeshBuilder first, swapped;
    BuildPrimitive(*first.mesh(), shape, a, b, false, 7);
    // x and z exchanged between the corners, y kept.
    BuildPrimitive(*swapped.mesh(), shape, {b.x, a.y, b.z}, {a.x, b.y, a.z}, false, 7);
    ASSERT_EQ(gEngine.errorState, 0);
    std::vector<CrVec3> points;
    for (CrMVertex* v : VerticesOf(first.mesh())) points.push_back(v->position);
    ExpectPoints(swapped.mesh(), points, kShapeNames[static_cast<int>(shape)]);

    // A half ends on x = b.x whichever side a lies on.
    MeshBuilder half;
    BuildPrimitive(*half.mesh(), shape, {b.x, a.y, b.z}, {a.x, b.y, a.z}, true, 7);
    double most = -1e9;
    for (CrMVertex* v : VerticesOf(half.mesh())) most = std::max(most, v->position.x);
    EXPECT_EQ(most, a.x) << kShapeNames[static_cast<int>(shape)];
  }
}

TEST_F(PrimitiveShapesTest, CoincidentCornersAndCountsBelowOneMakeSoundMeshes) {
  for (int s = 0; s < 6; ++s) {
    for (int32_t n : {-5, 0, 1, 8}) {
      for (bool half : {false, true}) {
        MeshBuilder builder;
        CrMMeshObj* mesh = builder.mesh();
        BuildPrimitive(*mesh, static_cast<ShapeKind>(s), {1, 1, 1}, {1, 1, 1}, half, n);
        ASSERT_EQ(gEngine.errorState, 0) << kShapeNames[s] << " n " << n;
        VerifyShape(mesh);
        for (CrMVertex* v : VerticesOf(mesh)) EXPECT_TRUE(NearPoint(v->position, {1, 1, 1})) << kShapeNames[s];
        const int k = n < 1 ? 0 : half ? (n + 1) / 2 + 1 : n;
        EXPECT_EQ(TallyOf(mesh), ExpectedTally(static_cast<ShapeKind>(s), half, n, k)) << kShapeNames[s] << " n " << n;
      }
    }
  }
}

TEST_F(PrimitiveShapesTest, CountsFarTooLargeAndCornersThatAreNoNumbersMakeNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    ShapeKind shape;
    bool half;
    int32_t n;
    CrVec3 a;
    int32_t state, kind;
  };
  const Case cases[] = {
      {ShapeKind::kSphere, false, INT32_MAX, {0, 0, 0}, 2, 1},
      {ShapeKind::kSphere, true, INT32_MAX, {0, 0, 0}, 2, 1},
      // 1499 rings of 3000 points.
      {ShapeKind::kSphere, false, 3000, {0, 0, 0}, 2, 1},
      {ShapeKind::kCylinder, false, INT32_MAX, {0, 0, 0}, 2, 1},
      // 600001 points on each of two half rings.
      {ShapeKind::kCylinder, true, 1200000, {0, 0, 0}, 2, 1},
      {ShapeKind::kCone, false, 1000000, {0, 0, 0}, 2, 1},
      {ShapeKind::kDisc, true, INT32_MAX, {0, 0, 0}, 2, 1},
      {ShapeKind::kBox, false, 0, {nan, 0, 0}, 1, kCrNoticeDeclined},
      {ShapeKind::kRectangle, true, 0, {0, inf, 0}, 1, kCrNoticeDeclined},
      {ShapeKind::kSphere, false, 8, {0, 0, -inf}, 1, kCrNoticeDeclined},
  };
  for (const Case& c : cases) {
    MeshBuilder builder;
    CrMMeshObj* mesh = builder.mesh();
    const Shape before = ShapeOf(mesh);
    BuildPrimitive(*mesh, c.shape, c.a, {1, 1, 1}, c.half, c.n);
    EXPECT_EQ(gEngine.errorState, c.state) << kShapeNames[static_cast<int>(c.shape)] << " n " << c.n;
    EXPECT_EQ(gEngine.errorKind, c.kind) << kShapeNames[static_cast<int>(c.shape)] << " n " << c.n;
    EXPECT_EQ(gEngine.errorDetail, 0);
    EXPECT_EQ(ShapeOf(mesh), before) << kShapeNames[static_cast<int>(c.shape)] << " n " << c.n;
    EXPECT_FALSE(mesh->IsMirrored());
    CrClearError();
  }
}

TEST_F(PrimitiveShapesTest, RunningOutOfMemoryPartWayStopsWithASoundMesh) {
  // Allocation k fails, for every k until a sphere is built without failing.
  bool built = false;
  int failures = 0;
  for (int failAt = 0; failAt < 400 && !built; ++failAt) {
    MeshBuilder builder;
    CrMMeshObj* mesh = builder.mesh();
    mesh->EndEdit(false);
    {
      int calls = 0;
      CrScopedAllocFailure fail([&](std::size_t) { return calls++ == failAt; });
      mesh->BeginEdit();
      AddSphere(*mesh, {0, 0, 0}, {2, 2, 2}, true, 8);
    }
    if (gEngine.errorState == 0) {
      built = true;
      continue;
    }
    ++failures;
    EXPECT_EQ(gEngine.errorState, 2) << failAt;
    EXPECT_EQ(gEngine.errorKind, 1) << failAt;
    CrClearError();
    VerifyShape(mesh);
  }
  EXPECT_TRUE(built);
  EXPECT_GT(failures, 2);
}

// Adds random shapes (seeded) with random corners, halves and counts to a cube, a
// sphere, an open grid and a sphere with a hole, all in one edit step, with the element
// check after every shape; undo then brings the first mesh back element for element.
TEST_F(PrimitiveShapesTest, RandomShapesAddedInOneStepUndoBackToTheFirstMesh) {
  for (int kind = 0; kind < 4; ++kind) {
    for (int run = 0; run < 25; ++run) {
      MeshBuilder builder;
      CrMMeshObj* mesh = builder.mesh();
      if (kind == 0) Cube(builder);
      if (kind == 1) Sphere(builder, 6, 4);
      if (kind == 2) {
        MeshBuilder::Strip strip = builder.BorderStrip(3);
        for (int i = 0; i < 3; ++i) mesh->JoinQuad(strip.bottom[i]->FindLineTo(strip.top[i + 1]));
      }
      if (kind == 3) {
        Sphere(builder, 6, 4);
        mesh->FaceList()->First()->Remove(CrLoneLine::kKeep);
      }
      // The material new faces take is one the mesh keeps for good (it takes no part in
      // undo): it is taken up before the first mesh is recorded.
      ASSERT_NE(CurrentShader(*mesh, 0), nullptr);
      mesh->EndEdit(false);
      ASSERT_EQ(gEngine.errorState, 0);
      const Shape first = ShapeOf(mesh);
      const Tally before = TallyOf(mesh);
      std::mt19937 random(100u * kind + run);
      std::uniform_real_distribution<double> coordinate(-3, 3);

      mesh->BeginEdit();
      Tally added = {0, 0, 0, 0, 0, 0, 0};
      for (int step = 0; step < 4; ++step) {
        const ShapeKind shape = static_cast<ShapeKind>(random() % 6);
        const bool half = random() % 2 == 0;
        const int32_t n = static_cast<int32_t>(random() % 12);
        const CrVec3 a = {coordinate(random), coordinate(random), coordinate(random)};
        const CrVec3 b = {coordinate(random), coordinate(random), coordinate(random)};
        const Tally was = TallyOf(mesh);
        BuildPrimitive(*mesh, shape, a, b, half, n);
        ASSERT_EQ(gEngine.errorState, 0) << kShapeNames[static_cast<int>(shape)];
        VerifyShape(mesh);
        // The shape comes beside what was there.
        const Tally now = TallyOf(mesh);
        const Tally shapeOnly = ExpectedTally(shape, half, n, n < 1 ? 0 : half ? (n + 1) / 2 + 1 : n);
        EXPECT_EQ(now.vertices - was.vertices, shapeOnly.vertices) << kShapeNames[static_cast<int>(shape)];
        EXPECT_EQ(now.faces - was.faces, shapeOnly.faces) << kShapeNames[static_cast<int>(shape)];
        added.faces += shapeOnly.faces;
      }
      EXPECT_EQ(TallyOf(mesh).faces, before.faces + added.faces);

      mesh->SwapWithSavedLists(false);
      ASSERT_EQ(gEngine.errorState, 0);
      EXPECT_EQ(ShapeOf(mesh), first) << "kind " << kind << " run " << run;
      EXPECT_FALSE(mesh->IsMirrored());
      VerifyMesh(mesh);
    }
  }
}

}  // namespace
