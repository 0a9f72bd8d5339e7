// Element picking in window coordinates and connected components, on small meshes
// projected through a plain mapping worked out by hand: window x = 200 x + 100, window
// y = 200 y + 100, depth z + 2. Pick rays run along +z from z = -10 to z = 10, so that a
// point at model z lies at ray parameter (z + 10) / 20 and smaller z is nearer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/base/CrOSUtils.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMElementPool.h"
#include "engine/modeling/selection/ElementPicking.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/modeling/MeshEditTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

constexpr double kScale = 200.0;
constexpr double kOffset = 100.0;
constexpr double kInf = std::numeric_limits<double>::infinity();

CrMatrix WindowMapping() {
  CrMatrix m;
  CrMatIdentity(&m);
  m.m[0] = kScale;
  m.m[5] = kScale;
  m.m[12] = kOffset;
  m.m[13] = kOffset;
  m.flag = 1;  // no divide: depth is z + 2
  return m;
}

// The window point of model (x, y).
CrVec3 Win(double x, double y) { return {kScale * x + kOffset, kScale * y + kOffset, 0.0}; }

struct Ray {
  CrVec3 a, b;
};
// The pick ray of model (x, y).
Ray RayAt(double x, double y) { return {{x, y, -10.0}, {x, y, 10.0}}; }
double ParamOfZ(double z) { return (z + 10.0) / 20.0; }

// An n x m grid of unit cells in the plane z, from (x0, y0); each cell split along its
// diagonal from its low corner (i, j) to (i + 1, j + 1). Vertex (i, j) is at i + j (n + 1).
std::vector<CrMVertex*> Grid(MeshBuilder& b, int n, int m, double z, double x0 = 0.0, double y0 = 0.0,
                             double cell = 1.0) {
  std::vector<CrMVertex*> v;
  for (int j = 0; j <= m; ++j)
    for (int i = 0; i <= n; ++i) v.push_back(b.Vertex(x0 + i * cell, y0 + j * cell, z));
  auto at = [&](int i, int j) { return v[i + j * (n + 1)]; };
  for (int j = 0; j < m; ++j) {
    for (int i = 0; i < n; ++i) {
      b.Face(at(i, j), at(i + 1, j), at(i + 1, j + 1));
      b.Face(at(i, j), at(i + 1, j + 1), at(i, j + 1));
    }
  }
  return v;
}

class ElementPickingTest : public testing::Test {
 protected:
  void SetUp() override {
    CrClearError();
    CrResetElementPools();
  }
  // In the destructor, not TearDown: a derived fixture's meshes go first.
  ~ElementPickingTest() override {
    CrClearError();
    CrResetElementPools();
  }
  void Project(MeshBuilder& b) { ProjectVertices(*b.mesh(), WindowMapping()); }
  CrPickSettings settings_ = {.tolerance = 2.0};  // lines within 6, vertices within 12
};

CrMFace* FaceWithCorners(CrMMeshObj* mesh, CrMVertex* a, CrMVertex* b, CrMVertex* c) {
  for (CrMFace* f : *mesh->FaceList()) {
    CrMVertex* k[3];
    f->GetVertices(k);
    int hits = 0;
    for (CrMVertex* x : k) hits += (x == a || x == b || x == c);
    if (hits == 3) return f;
  }
  return nullptr;
}

// ---- projection-side tests ----

TEST_F(ElementPickingTest, ProjectionWritesEveryVertexThroughTheMeshTransformAndTheViewMatrix) {
  MeshBuilder b;
  std::vector<CrMVertex*> v = Grid(b, 1, 1, 0.0);
  CrMatrix move;
  CrMatIdentity(&move);
  move.m[12] = 1.0;  // the mesh stands one unit along x in its parent
  b.mesh()->SetTransform(&move);
  const CrMatrix view = WindowMapping();
  ProjectBoundingBox(*b.mesh(), &view, false);
  // Vertex (1, 1) sits at parent (2, 1): window (500, 300), depth 2.
  EXPECT_DOUBLE_EQ(v[3]->Work().projected.x, 500.0);
  EXPECT_DOUBLE_EQ(v[3]->Work().projected.y, 300.0);
  EXPECT_DOUBLE_EQ(v[3]->Work().projected.z, 2.0);
  // With the flag the object's box is projected instead and the vertices stay.
  v[3]->EditWork().projected = {-7, -7, -7};
  ProjectBoundingBox(*b.mesh(), &view, true);
  EXPECT_DOUBLE_EQ(v[3]->Work().projected.x, -7.0);
  EXPECT_DOUBLE_EQ(b.mesh()->ProjectedCorners()[7].x, 500.0);
}

TEST_F(ElementPickingTest, WholeRectangleTestCountsTheBorderAndNeverAMeshBehindTheEye) {
  MeshBuilder b;
  std::vector<CrMVertex*> v = Grid(b, 1, 1, 0.0);  // window 100..300 in x and y
  Project(b);
  struct Case {
    CrVec3 c1, c2;
    bool whole, mayOverlap;
  };
  const Case cases[] = {
      {{100, 100, 0}, {300, 300, 0}, true, true},    // exactly the bounds: borders count
      {{100, 100, 0}, {299, 300, 0}, false, true},   // one column short
      {{0, 0, 0}, {1000, 1000, 0}, true, true},      // well round it
      {{150, 150, 0}, {160, 160, 0}, false, true},   // inside the square, no vertex inside
      {{301, 0, 0}, {400, 1000, 0}, false, false},   // all vertices left of it
      {{0, 0, 0}, {99, 1000, 0}, false, false},      // all right of it
      {{0, 301, 0}, {1000, 400, 0}, false, false},   // all on one side in y
      {{200, 350, 0}, {250, 360, 0}, false, false},  // beyond in y though across in x
      {{50, 250, 0}, {350, 260, 0}, false, true},    // a band across the middle
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AllVerticesInRect(*b.mesh(), c.c1, c.c2), c.whole) << c.c1.x << "," << c.c1.y;
    EXPECT_EQ(MayOverlapRect(*b.mesh(), c.c1, c.c2), c.mayOverlap) << c.c1.x << "," << c.c1.y;
  }
  // One vertex behind the eye: never wholly inside, and the rest still decide the overlap.
  v[3]->EditWork().projected.z = -1.0;
  EXPECT_FALSE(AllVerticesInRect(*b.mesh(), {0, 0, 0}, {1000, 1000, 0}));
  v[0]->EditWork().projected.z = v[1]->EditWork().projected.z = v[2]->EditWork().projected.z = -1.0;
  // Nothing in front: no quick rejection.
  EXPECT_TRUE(MayOverlapRect(*b.mesh(), {900, 900, 0}, {950, 950, 0}));
}

TEST_F(ElementPickingTest, HiddenVerticesTakeNoPartInAnyTest) {
  MeshBuilder b;
  std::vector<CrMVertex*> v = Grid(b, 1, 1, 0.0);
  CrMVertex* lone = b.Vertex(5, 5, 0);  // no lines: never pickable
  Project(b);
  EXPECT_TRUE(AllVerticesInRect(*b.mesh(), {100, 100, 0}, {300, 300, 0}));
  // Flag 8 hides a vertex: the square's top corners out of the rectangle no longer count.
  v[2]->flags |= 0x8;
  v[3]->flags |= 0x8;
  EXPECT_TRUE(AllVerticesInRect(*b.mesh(), {100, 100, 0}, {300, 250, 0}));
  EXPECT_FALSE(IsPickableVertex(v[3]));
  EXPECT_FALSE(IsPickableVertex(lone));
  double depth = 0.0;
  const Ray r = RayAt(1, 1);
  EXPECT_EQ(PickVertexNear(*b.mesh(), Win(1, 1), r.a, r.b, nullptr, nullptr, &depth, nullptr, nullptr, settings_),
            nullptr);
  EXPECT_EQ(depth, kInf);
  EXPECT_EQ(PickVertexInRect(*b.mesh(), {290, 290, 0}, {310, 310, 0}, r.a, r.b, &depth), nullptr);
  // A vertex whose first line lies on a face is a construction vertex.
  v[2]->flags &= ~0x8u;
  v[3]->flags &= ~0x8u;
  CrMFace* face = b.mesh()->FaceList()->First();
  face->AttachLine(v[3]->firstLine, nullptr);
  ASSERT_FALSE(CrFailed());
  EXPECT_FALSE(IsPickableVertex(v[3]));
  EXPECT_FALSE(IsPickableLine(v[3]->firstLine));
  // No pickable vertex at all: nothing is wholly inside.
  MeshBuilder empty;
  empty.Vertex(0, 0, 0);
  ProjectVertices(*empty.mesh(), WindowMapping());
  EXPECT_FALSE(AllVerticesInRect(*empty.mesh(), {-1e9, -1e9, 0}, {1e9, 1e9, 0}));
  EXPECT_FALSE(SurroundsPoint(*empty.mesh(), {100, 100, 0}));
}

TEST_F(ElementPickingTest, APointIsSurroundedOnlyMoreThanFiveUnitsInsideTheOutermostVertices) {
  MeshBuilder b;
  Grid(b, 1, 1, 0.0);  // window 100..300
  Project(b);
  struct Case {
    double x, y;
    bool surrounded;
  };
  const Case cases[] = {{200, 200, true},   {105.5, 200, true}, {105, 200, false}, {104, 200, false},
                        {200, 294.5, true}, {200, 295, false},  {400, 200, false}, {200, 50, false}};
  for (const Case& c : cases) EXPECT_EQ(SurroundsPoint(*b.mesh(), {c.x, c.y, 0}), c.surrounded) << c.x << "," << c.y;
  // Not surrounded: not picked there, though a face lies under the point.
  double depth = 0.0;
  const Ray r = RayAt(0.02, 0.5);
  EXPECT_EQ(PickAtPoint(*b.mesh(), Win(0.02, 0.5), r.a, r.b, &depth, false, settings_), nullptr);
  const Ray in = RayAt(0.1, 0.5);
  EXPECT_EQ(PickAtPoint(*b.mesh(), Win(0.1, 0.5), in.a, in.b, &depth, false, settings_), b.mesh());
  EXPECT_DOUBLE_EQ(depth, ParamOfZ(0.0));
}

TEST_F(ElementPickingTest, TrianglesAreClassifiedAgainstARectangle) {
  const CrVec3 c1 = {10, 10, 0}, c2 = {20, 20, 0};
  struct Case {
    CrVec3 p[3];
    CrRectPlacement expected;
  };
  const Case cases[] = {
      {{{12, 12, 1}, {18, 12, 1}, {15, 18, 1}}, CrRectPlacement::kInside},
      {{{10, 12, 1}, {18, 12, 1}, {15, 18, 1}}, CrRectPlacement::kCrossing},  // on the border: not inside
      {{{12, 12, 1}, {30, 12, 1}, {15, 18, 1}}, CrRectPlacement::kCrossing},
      {{{0, 0, 1}, {5, 30, 1}, {8, 4, 1}}, CrRectPlacement::kOutside},        // all left
      {{{21, 0, 1}, {25, 30, 1}, {30, 4, 1}}, CrRectPlacement::kOutside},     // all right
      {{{0, 0, 1}, {30, 5, 1}, {15, 9, 1}}, CrRectPlacement::kOutside},       // all below
      {{{0, 25, 1}, {30, 21, 1}, {15, 40, 1}}, CrRectPlacement::kOutside},    // all above
      {{{0, 0, 1}, {30, 0, 1}, {15, 40, 1}}, CrRectPlacement::kCrossing},     // round the whole rectangle
      {{{12, 12, -1}, {18, 12, 1}, {15, 18, 1}}, CrRectPlacement::kOutside},  // a corner behind the eye
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClassifyTriangleInRect(c1, c2, c.p), c.expected) << c.p[0].x << "," << c.p[1].x << "," << c.p[2].x;
}

TEST_F(ElementPickingTest, FaceDepthsAgainstARectangleComeFromCornersBorderCrossingsAndTheCentre) {
  // One triangle tilted in depth: (0, 0, 0), (1, 0, 1), (0, 1, 0).
  MeshBuilder b;
  CrMVertex* v0 = b.Vertex(0, 0, 0);
  CrMVertex* v1 = b.Vertex(1, 0, 1);
  CrMVertex* v2 = b.Vertex(0, 1, 0);
  CrMFace* face = b.Face(v0, v1, v2);
  Project(b);
  CrVec3 corners[3] = {v0->Work().projected, v1->Work().projected, v2->Work().projected};
  const Ray r = RayAt(0.5, 0.5);

  double depth = kInf;
  FaceDepthInsideRect(face, r.a, r.b, &depth);
  EXPECT_DOUBLE_EQ(depth, ParamOfZ(0.0));
  depth = 0.1;  // already nearer: stays
  FaceDepthInsideRect(face, r.a, r.b, &depth);
  EXPECT_DOUBLE_EQ(depth, 0.1);

  // A rectangle over x 0.5..0.8 (window 200..260), y 0..0.2 (100..140): side v0-v1 crosses
  // x = 0.5 at z 0.5 and x = 0.8 at z 0.8; side v1-v2 crosses x = 0.8 at y 0.2 (z 0.8). The
  // nearest: z 0.5.
  depth = kInf;
  EXPECT_TRUE(FaceDepthCrossingRect({200, 100, 0}, {260, 140, 0}, face, corners, r.a, r.b, &depth));
  EXPECT_NEAR(depth, ParamOfZ(0.5), 1e-12);
  // Wholly outside the triangle, beyond its long side: no point counts.
  depth = kInf;
  EXPECT_FALSE(FaceDepthCrossingRect({270, 270, 0}, {290, 290, 0}, face, corners, r.a, r.b, &depth));
  EXPECT_EQ(depth, kInf);
  // A small rectangle inside the triangle crosses no side: the centre (0.25, 0.25) meets
  // the plane z = x there.
  const Ray centre = RayAt(0.25, 0.25);
  depth = kInf;
  EXPECT_FALSE(FaceDepthCrossingRect({140, 140, 0}, {160, 160, 0}, face, corners, centre.a, centre.b, &depth));
  EXPECT_TRUE(FaceDepthAtRectCentre({140, 140, 0}, {160, 160, 0}, corners, face, centre.a, centre.b, &depth));
  EXPECT_NEAR(depth, ParamOfZ(0.25), 1e-12);
  EXPECT_FALSE(FaceDepthAtRectCentre({270, 270, 0}, {290, 290, 0}, corners, face, r.a, r.b, &depth));

  // Seen edge on (all corners on one window line), the centre lies on the line and the ray
  // runs along the plane: no depth, no internal error.
  MeshBuilder edge;
  CrMVertex* e0 = edge.Vertex(0, 0, 0);
  CrMVertex* e1 = edge.Vertex(1, 0, 0);
  CrMVertex* e2 = edge.Vertex(0, 0, 1);
  CrMFace* edgeOn = edge.Face(e0, e1, e2);
  ProjectVertices(*edge.mesh(), WindowMapping());
  CrVec3 flat[3] = {e0->Work().projected, e1->Work().projected, e2->Work().projected};
  const Ray along = RayAt(0.5, 0.0);
  depth = kInf;
  EXPECT_FALSE(FaceDepthAtRectCentre({190, 90, 0}, {210, 110, 0}, flat, edgeOn, along.a, along.b, &depth));
  EXPECT_EQ(depth, kInf);
  EXPECT_FALSE(CrErrorSet());
}

// ---- point picks ----

// Two by two cells in z = 0: window 100..500.
class PointPickTest : public ElementPickingTest {
 protected:
  void SetUp() override {
    ElementPickingTest::SetUp();
    v_ = Grid(b_, 2, 2, 0.0);
    Project(b_);
  }
  CrMVertex* V(int i, int j) { return v_[i + 3 * j]; }
  MeshBuilder b_;
  std::vector<CrMVertex*> v_;
};

TEST_F(PointPickTest, TheElementUnderAPointIsAVertexThenALineOfTheFaceThenTheFace) {
  CrMMeshObj& mesh = *b_.mesh();
  struct Case {
    double x, y;        // model point under the cursor
    CrMVertex* vertex;  // expected winner, one of the three
    CrMLine* line;
    CrMFace* face;  // the face out always gets the face under the point
    CrMFace* faceUnder;
  };
  CrMFace* lowerLeft = FaceWithCorners(&mesh, V(0, 0), V(1, 0), V(1, 1));
  CrMFace* upperLeft = FaceWithCorners(&mesh, V(0, 0), V(1, 1), V(0, 1));
  CrMFace* lowerRight = FaceWithCorners(&mesh, V(1, 0), V(2, 0), V(2, 1));
  CrMLine* middle = V(0, 1)->FindLineTo(V(1, 1));
  CrMLine* diagonal = V(1, 0)->FindLineTo(V(2, 1));
  const Case cases[] = {
      {1.0, 1.0, V(1, 1), nullptr, nullptr, nullptr},            // on the centre vertex
      {1.02, 0.99, V(1, 1), nullptr, nullptr, nullptr},          // 6 units off it: still the vertex
      {0.5, 1.0, nullptr, middle, nullptr, nullptr},             // the middle of a line
      {0.5, 1.01, nullptr, middle, nullptr, nullptr},            // 2 units off it
      {1.5, 0.5, nullptr, diagonal, nullptr, nullptr},           // on a diagonal
      {2.0 / 3, 1.0 / 3, nullptr, nullptr, lowerLeft, nullptr},  // the centre of a face
      {1.0 / 3, 2.0 / 3, nullptr, nullptr, upperLeft, nullptr},
      {1.8, 0.1, nullptr, nullptr, lowerRight, nullptr},
  };
  for (const Case& c : cases) {
    const Ray r = RayAt(c.x, c.y);
    double depth = 0.0;
    CrMVertex* v = nullptr;
    CrMLine* l = nullptr;
    CrMFace* f = nullptr;
    EXPECT_EQ(PickNearestElement(mesh, Win(c.x, c.y), r.a, r.b, &depth, &v, &l, &f, settings_), &mesh) << c.x;
    EXPECT_EQ(v, c.vertex) << c.x << "," << c.y;
    EXPECT_EQ(l, c.line) << c.x << "," << c.y;
    ASSERT_NE(f, nullptr) << c.x << "," << c.y;
    if (c.face) {
      EXPECT_EQ(f, c.face) << c.x << "," << c.y;
    }
    EXPECT_NEAR(depth, ParamOfZ(0.0), 1e-12) << c.x << "," << c.y;
  }
  // Outside the mesh, or not surrounded: nothing, and every out cleared.
  const Ray out = RayAt(3, 3);
  double depth = 0.0;
  CrMVertex* v = V(0, 0);
  CrMLine* l = middle;
  CrMFace* f = lowerLeft;
  EXPECT_EQ(PickNearestElement(mesh, Win(3, 3), out.a, out.b, &depth, &v, &l, &f, settings_), nullptr);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(l, nullptr);
  EXPECT_EQ(f, nullptr);
}

TEST_F(PointPickTest, WithoutAFaceOutTheVertexWinsAndOnlyWantedKindsAreLookedFor) {
  CrMMeshObj& mesh = *b_.mesh();
  const Ray r = RayAt(1.0, 1.01);  // 2 units from the centre vertex, on no line's middle
  double depth = 0.0;
  CrMVertex* v = nullptr;
  CrMLine* l = nullptr;
  EXPECT_EQ(PickNearestElement(mesh, Win(1.0, 1.01), r.a, r.b, &depth, &v, &l, nullptr, settings_), &mesh);
  EXPECT_EQ(v, V(1, 1));
  EXPECT_EQ(l, nullptr);
  // Lines only: with no face to hint at, the lines inside the surface stay out unless
  // the see-through setting lets them in.
  EXPECT_EQ(PickNearestElement(mesh, Win(1.0, 1.01), r.a, r.b, &depth, nullptr, &l, nullptr, settings_), nullptr);
  const Ray middle = RayAt(0.5, 1.01);
  EXPECT_EQ(PickNearestElement(mesh, Win(0.5, 1.01), middle.a, middle.b, &depth, nullptr, &l, nullptr, settings_),
            nullptr);
  CrPickSettings through = settings_;
  through.seeThrough = true;
  EXPECT_EQ(PickNearestElement(mesh, Win(0.5, 1.01), middle.a, middle.b, &depth, nullptr, &l, nullptr, through), &mesh);
  EXPECT_EQ(l, V(0, 1)->FindLineTo(V(1, 1)));
  EXPECT_NEAR(depth, ParamOfZ(0.0), 1e-12);
  // Nothing wanted: nothing found.
  EXPECT_EQ(PickNearestElement(mesh, Win(1.0, 1.01), r.a, r.b, &depth, nullptr, nullptr, nullptr, settings_), nullptr);
}

TEST_F(PointPickTest, TheSelectedOnlySwitchPassesOverAnUnselectedVertexForASelectedOne) {
  CrMMeshObj& mesh = *b_.mesh();
  const CrPickSettings selected = {.tolerance = 40.0, .selectedOnly = true};  // vertices within 240
  V(2, 1)->flags |= CrMVertex::kSelected;
  const Ray r = RayAt(1.05, 1.0);
  double depth = 0.0;
  bool onHint = true;
  EXPECT_EQ(PickVertexNear(mesh, Win(1.05, 1.0), r.a, r.b, nullptr, nullptr, &depth, &onHint, nullptr, settings_),
            V(1, 1));
  EXPECT_EQ(PickVertexNear(mesh, Win(1.05, 1.0), r.a, r.b, nullptr, nullptr, &depth, &onHint, nullptr, selected),
            V(2, 1));
  EXPECT_FALSE(onHint);
  EXPECT_NEAR(depth, ParamOfZ(0.0), 1e-12);
  // Faces take part only with all three lines selected.
  double faceDepth = 0.0;
  EXPECT_EQ(PickFaceAtPoint(mesh, Win(1.8, 0.1), r.a, r.b, &faceDepth, nullptr, selected), nullptr);
  CrMFace* f = FaceWithCorners(&mesh, V(1, 0), V(2, 0), V(2, 1));
  CrMLine* sides[3];
  f->GetLines(sides);
  for (CrMLine* s : sides) s->flags |= CrMLine::kSelected;
  EXPECT_EQ(PickFaceAtPoint(mesh, Win(1.8, 0.1), r.a, r.b, &faceDepth, nullptr, selected), f);
  EXPECT_TRUE(IsElementSelected(nullptr, nullptr, f));
  EXPECT_TRUE(IsElementSelected(V(2, 1), sides[0], nullptr));
  EXPECT_FALSE(IsElementSelected(V(0, 0), sides[0], f));  // the vertex decides
  EXPECT_TRUE(IsElementSelected(nullptr, sides[0], nullptr));
  EXPECT_FALSE(IsElementSelected(nullptr, nullptr, nullptr));
}

TEST_F(PointPickTest, AHintVertexBeatsANearerOneAndAmongHintsTheNearestOnScreenWins) {
  CrMMeshObj& mesh = *b_.mesh();
  // A second sheet in front (z = -1) of the right column, its vertices within reach too.
  CrMVertex* front = b_.Vertex(1.02, 1.0, -1.0);
  CrMVertex* f1 = b_.Vertex(1.5, 1.0, -1.0);
  CrMVertex* f2 = b_.Vertex(1.5, 1.5, -1.0);
  b_.Face(front, f1, f2);
  Project(b_);
  const CrPickSettings wide = {.tolerance = 5.0};  // vertices within 30
  const Ray r = RayAt(1.0, 1.0);
  double depth = 0.0;
  bool onHint = false;
  // No hint: the nearest in depth.
  EXPECT_EQ(PickVertexNear(mesh, Win(1.0, 1.0), r.a, r.b, nullptr, nullptr, &depth, &onHint, nullptr, wide), front);
  EXPECT_NEAR(depth, ParamOfZ(-1.0), 1e-12);
  // The grid's face as hint: its corner, though farther.
  CrMFace* hint = FaceWithCorners(&mesh, V(0, 0), V(1, 0), V(1, 1));
  EXPECT_EQ(PickVertexNear(mesh, Win(1.0, 1.0), r.a, r.b, hint, nullptr, &depth, &onHint, nullptr, wide), V(1, 1));
  EXPECT_TRUE(onHint);
  // A hint line: the end nearer on screen.
  CrMLine* hintLine = front->FindLineTo(f1);
  EXPECT_EQ(PickVertexNear(mesh, Win(1.0, 1.0), r.a, r.b, nullptr, hintLine, &depth, &onHint, nullptr, wide), front);
  EXPECT_TRUE(onHint);
  // Only the given vertices are looked at.
  CrMPtrArray<CrMVertex> only;
  ASSERT_TRUE(only.AddOrFail(V(1, 1)));
  EXPECT_EQ(PickVertexNear(mesh, Win(1.0, 1.0), r.a, r.b, nullptr, nullptr, &depth, &onHint, &only, wide), V(1, 1));
}

TEST_F(PointPickTest, LinesInsideTheSurfaceNeedTheSeeThroughSettingUnlessOnTheFaceUnderThePoint) {
  // A small square behind the grid (z = 1) whose diagonal runs from (1.9, 0.1) to (1.1, 0.9).
  CrMMeshObj& mesh = *b_.mesh();
  CrMVertex* a = b_.Vertex(1.1, 0.1, 1.0);
  CrMVertex* bb = b_.Vertex(1.9, 0.1, 1.0);
  CrMVertex* c = b_.Vertex(1.9, 0.9, 1.0);
  CrMVertex* d = b_.Vertex(1.1, 0.9, 1.0);
  b_.Face(a, bb, d);
  b_.Face(bb, c, d);
  Project(b_);
  CrMLine* backDiagonal = bb->FindLineTo(d);
  ASSERT_NE(backDiagonal, nullptr);
  const double x = 1.6, y = 0.4;  // on the back diagonal, 28 units from the front one
  const Ray r = RayAt(x, y);
  double depth = 0.0;
  bool onHint = true;
  EXPECT_EQ(PickLineNear(mesh, Win(x, y), r.a, r.b, nullptr, &depth, &onHint, nullptr, false, settings_), nullptr);
  EXPECT_EQ(depth, kInf);
  EXPECT_EQ(PickLineNear(mesh, Win(x, y), r.a, r.b, nullptr, &depth, &onHint, nullptr, true, settings_), backDiagonal);
  EXPECT_NEAR(depth, ParamOfZ(1.0), 1e-12);
  EXPECT_FALSE(onHint);
  // With its own face as hint it competes directly.
  CrMFace* backFace = FaceWithCorners(&mesh, a, bb, d);
  EXPECT_EQ(PickLineNear(mesh, Win(x, y), r.a, r.b, backFace, &depth, &onHint, nullptr, false, settings_),
            backDiagonal);
  EXPECT_TRUE(onHint);
  // The element pick: the front face either way (a line must be strictly nearer).
  CrPickSettings through = settings_;
  through.seeThrough = true;
  for (const CrPickSettings& s : {settings_, through}) {
    CrMVertex* v = nullptr;
    CrMLine* l = nullptr;
    CrMFace* f = nullptr;
    EXPECT_EQ(PickNearestElement(mesh, Win(x, y), r.a, r.b, &depth, &v, &l, &f, s), &mesh);
    EXPECT_EQ(f, FaceWithCorners(&mesh, V(1, 0), V(2, 0), V(2, 1)));
    EXPECT_EQ(l, nullptr);
    EXPECT_NEAR(depth, ParamOfZ(0.0), 1e-12);
  }
  // Lines only: the hidden line shows through only with the setting.
  CrMLine* l = nullptr;
  EXPECT_EQ(PickNearestElement(mesh, Win(x, y), r.a, r.b, &depth, nullptr, &l, nullptr, settings_), nullptr);
  EXPECT_EQ(PickNearestElement(mesh, Win(x, y), r.a, r.b, &depth, nullptr, &l, nullptr, through), &mesh);
  EXPECT_EQ(l, backDiagonal);
}

TEST_F(PointPickTest, BorderAndOutlineLinesArePickedAndNearerLinesWin) {
  CrMMeshObj& mesh = *b_.mesh();
  // On the bottom border, between two vertices.
  const Ray r = RayAt(0.5, 0.0);
  double depth = 0.0;
  bool onHint = false;
  EXPECT_EQ(PickLineNear(mesh, Win(0.5, 0.0), r.a, r.b, nullptr, &depth, &onHint, nullptr, false, settings_),
            V(0, 0)->FindLineTo(V(1, 0)));
  // Just beyond the line's box by more than 6 units: none.
  EXPECT_EQ(PickLineNear(mesh, Win(0.5, -0.04), r.a, r.b, nullptr, &depth, &onHint, nullptr, false, settings_),
            nullptr);
  // A fold: two faces turning different ways on the screen make their line an outline.
  MeshBuilder fold;
  CrMVertex* p0 = fold.Vertex(0, 0, 0);
  CrMVertex* p1 = fold.Vertex(1, 0, 0);
  CrMVertex* p2 = fold.Vertex(0.5, 1, 0);
  CrMVertex* p3 = fold.Vertex(0.5, 0.5, 1);  // folded back over p2's face
  fold.Face(p0, p1, p2);
  fold.Face(p1, p0, p3);
  ProjectVertices(*fold.mesh(), WindowMapping());
  const Ray m = RayAt(0.5, 0.0);
  EXPECT_EQ(PickLineNear(*fold.mesh(), Win(0.5, 0.0), m.a, m.b, nullptr, &depth, &onHint, nullptr, false, settings_),
            p0->FindLineTo(p1));
  // The same two faces turning the same way: not an outline.
  p3->position = {0.5, -1, 0};
  ProjectVertices(*fold.mesh(), WindowMapping());
  EXPECT_EQ(PickLineNear(*fold.mesh(), Win(0.5, 0.0), m.a, m.b, nullptr, &depth, &onHint, nullptr, false, settings_),
            nullptr);
}

TEST_F(PointPickTest, TheNearestFaceUnderThePointWinsAndFlatTrianglesStillAnswer) {
  CrMMeshObj& mesh = *b_.mesh();
  // A face in front (z = -2) over part of the lower-left cell.
  CrMVertex* a = b_.Vertex(0.2, 0.1, -2);
  CrMVertex* bb = b_.Vertex(0.9, 0.1, -2);
  CrMVertex* c = b_.Vertex(0.9, 0.8, -2);
  CrMFace* front = b_.Face(a, bb, c);
  Project(b_);
  const Ray r = RayAt(0.7, 0.3);
  double depth = 0.0;
  EXPECT_EQ(PickFaceAtPoint(mesh, Win(0.7, 0.3), r.a, r.b, &depth, nullptr, settings_), front);
  EXPECT_NEAR(depth, ParamOfZ(-2.0), 1e-12);
  // Hidden, it gives way to the grid.
  front->Hide();
  EXPECT_EQ(PickFaceAtPoint(mesh, Win(0.7, 0.3), r.a, r.b, &depth, nullptr, settings_),
            FaceWithCorners(&mesh, V(0, 0), V(1, 0), V(1, 1)));
  EXPECT_NEAR(depth, ParamOfZ(0.0), 1e-12);
  // Only the given faces are looked at; an empty array gives none.
  CrMPtrArray<CrMFace> none;
  EXPECT_EQ(PickFaceAtPoint(mesh, Win(0.7, 0.3), r.a, r.b, &depth, &none, settings_), nullptr);
  EXPECT_EQ(depth, kInf);
  EXPECT_EQ(PickFaceInRect(mesh, {0, 0, 0}, {1000, 1000, 0}, r.a, r.b, &depth, &none), nullptr);
}

// ---- rectangles and regions ----

TEST_F(PointPickTest, ARectanglePicksTheNearestFaceOrVertexInsideIt) {
  CrMMeshObj& mesh = *b_.mesh();
  // A triangle in front whose corners lie inside window 310..390, tilted so that its
  // corner a is the nearest: z = -1.5 + (x - 1.1 + y - 1.1) 5 / 3.
  CrMVertex* a = b_.Vertex(1.1, 1.1, -1.5);
  CrMVertex* bb = b_.Vertex(1.4, 1.1, -1);
  CrMVertex* c = b_.Vertex(1.1, 1.4, -1);
  CrMFace* front = b_.Face(a, bb, c);
  Project(b_);
  double depth = 0.0;
  struct Case {
    CrVec3 c1, c2;
    CrMFace* face;  // null: one of the grid's faces
    double faceZ;
    CrMVertex* vertex;
  };
  const Case cases[] = {
      // Round the front triangle: it lies wholly inside; its nearest corner.
      {{300, 300, 0}, {400, 400, 0}, front, -1.5, a},
      // Inside the front triangle, crossing none of its sides: where the ray of the
      // centre (1.15, 1.15) meets it.
      {{325, 325, 0}, {335, 335, 0}, front, -4.0 / 3.0, nullptr},
      // Over the grid only, round the centre vertex (1, 1) but not the front triangle.
      {{290, 290, 0}, {305, 305, 0}, nullptr, 0.0, V(1, 1)},
      // On the grid's corner vertex exactly: the border does not count for vertices.
      {{100, 100, 0}, {110, 110, 0}, nullptr, 0.0, nullptr},
  };
  for (const Case& k : cases) {
    const Ray r = RayAt(((k.c1.x + k.c2.x) / 2 - kOffset) / kScale, ((k.c1.y + k.c2.y) / 2 - kOffset) / kScale);
    CrMFace* face = PickFaceInRect(mesh, k.c1, k.c2, r.a, r.b, &depth, nullptr);
    if (k.face) {
      EXPECT_EQ(face, k.face) << k.c1.x;
    } else {
      EXPECT_NE(face, nullptr) << k.c1.x;
      EXPECT_NE(face, front) << k.c1.x;
    }
    EXPECT_NEAR(depth, ParamOfZ(k.faceZ), 1e-12) << k.c1.x;
    EXPECT_EQ(PickVertexInRect(mesh, k.c1, k.c2, r.a, r.b, &depth), k.vertex) << k.c1.x;
  }
  const Ray r = RayAt(1.25, 1.25);
  // The object's pick: the nearer of face and vertex.
  EXPECT_EQ(PickInRect(mesh, {300, 300, 0}, {400, 400, 0}, r.a, r.b, &depth, false), &mesh);
  EXPECT_NEAR(depth, ParamOfZ(-1.5), 1e-12);
  EXPECT_EQ(PickInRect(mesh, {600, 600, 0}, {700, 700, 0}, r.a, r.b, &depth, false), nullptr);
  EXPECT_EQ(depth, kInf);
  EXPECT_EQ(PickInRect(mesh, {0, 0, 0}, {600, 600, 0}, r.a, r.b, &depth, true), &mesh);
  EXPECT_EQ(PickInRect(mesh, {0, 0, 0}, {450, 600, 0}, r.a, r.b, &depth, true), nullptr);
}

TEST_F(PointPickTest, BadRectanglesAndPointsFindNothingAndChangeNothing) {
  CrMMeshObj& mesh = *b_.mesh();
  const closed_meshes::Shape before = closed_meshes::ShapeOf(&mesh);
  const double nan = std::nan("");
  const Ray r = RayAt(1, 1);
  double depth = 0.0;
  struct Case {
    CrVec3 c1, c2;
  };
  const Case rects[] = {
      {{1e300, 1e300, 0}, {1e301, 1e301, 0}},
      {{nan, nan, 0}, {nan, nan, 0}},
  };
  for (const Case& c : rects) {
    EXPECT_EQ(PickFaceInRect(mesh, c.c1, c.c2, r.a, r.b, &depth, nullptr), nullptr) << c.c1.x;
    EXPECT_EQ(PickVertexInRect(mesh, c.c1, c.c2, r.a, r.b, &depth), nullptr) << c.c1.x;
    EXPECT_EQ(PickInRect(mesh, c.c1, c.c2, r.a, r.b, &depth, false), nullptr) << c.c1.x;
    EXPECT_EQ(PickInRect(mesh, c.c1, c.c2, r.a, r.b, &depth, true), nullptr) << c.c1.x;
  }
  // An empty rectangle holds no vertex and no whole mesh.
  EXPECT_EQ(PickVertexInRect(mesh, {300, 300, 0}, {300, 300, 0}, r.a, r.b, &depth), nullptr);
  EXPECT_EQ(PickInRect(mesh, {300, 300, 0}, {300, 300, 0}, r.a, r.b, &depth, true), nullptr);
  for (const CrVec3& p : {CrVec3{1e300, -1e300, 0}, CrVec3{nan, nan, 0}, CrVec3{-1e308, 200, 0}}) {
    CrMVertex* v = nullptr;
    CrMLine* l = nullptr;
    CrMFace* f = nullptr;
    EXPECT_EQ(PickNearestElement(mesh, p, r.a, r.b, &depth, &v, &l, &f, settings_), nullptr);
    EXPECT_EQ(PickAtPoint(mesh, p, r.a, r.b, &depth, false, settings_), nullptr);
  }
  // A ray of no length finds no face (its plane cannot be met) but never fails.
  CrMFace* f = nullptr;
  EXPECT_EQ(PickNearestElement(mesh, Win(0.7, 0.3), r.a, r.a, &depth, nullptr, nullptr, &f, settings_), nullptr);
  EXPECT_FALSE(CrErrorSet());
  closed_meshes::VerifyMesh(&mesh);
  EXPECT_EQ(closed_meshes::ShapeOf(&mesh), before);
}

// The region of a window polygon.
void MakeRegion(CrRgn* region, std::initializer_list<CrVec3> points) {
  CrMVec3Array array;
  for (const CrVec3& p : points) ASSERT_TRUE(array.AddOrFail(p));
  region->CreateFromPolygon(array.Count(), array);
}

TEST_F(ElementPickingTest, ALassoCollectsTheVerticesInsideItAndTheLooseLinesBetweenThem) {
  // Three loose lines (no faces) in a row: 0-1-2-3 at x = 0, 1, 2, 3 (window 100, 300, 500,
  // 700), y = 0; a vertex of the grid behind them does not matter.
  MeshBuilder b;
  CrMVertex* p[4];
  for (int i = 0; i < 4; ++i) p[i] = b.Vertex(i, 0, 0);
  CrMLine* l01 = b.Line(p[0], p[1]);
  CrMLine* l12 = b.Line(p[1], p[2]);
  CrMLine* l23 = b.Line(p[2], p[3]);
  std::vector<CrMVertex*> grid = Grid(b, 1, 1, 5.0, 0.0, 0.5);  // behind, window y 200..400
  Project(b);
  struct Case {
    std::vector<CrVec3> polygon;
    std::vector<CrMVertex*> vertices;
    std::vector<CrMLine*> lines;
  };
  const std::vector<Case> cases = {
      // A triangle round 1 and 2: both vertices, the line between them.
      {{{200, 50, 0}, {600, 50, 0}, {400, 250, 0}}, {p[1], p[2]}, {l12}},
      // A tall box round 0, 1 and the grid behind (its lines with faces count too).
      {{{50, 50, 0}, {350, 50, 0}, {350, 450, 0}, {50, 450, 0}},
       {p[0], p[1], grid[0], grid[1], grid[2], grid[3]},
       {l01, grid[0]->FindLineTo(grid[1]), grid[0]->FindLineTo(grid[2]), grid[0]->FindLineTo(grid[3]),
        grid[1]->FindLineTo(grid[3]), grid[2]->FindLineTo(grid[3])}},
      // Round 1, 2, 3 with a notch over the middle of 1-2: the line's midpoint is out.
      {{{250, 50, 0}, {390, 50, 0}, {400, 120, 0}, {410, 50, 0}, {750, 50, 0}, {750, 150, 0}, {250, 150, 0}},
       {p[1], p[2], p[3]},
       {l23}},
  };
  for (const Case& c : cases) {
    CrRgn region;
    CrMVec3Array points;
    for (const CrVec3& q : c.polygon) ASSERT_TRUE(points.AddOrFail(q));
    ASSERT_TRUE(region.CreateFromPolygon(points.Count(), points));
    CrMPtrArray<CrMVertex> vertices;
    CollectVerticesInRegion(*b.mesh(), region, &vertices);
    std::vector<CrMVertex*> gotV(vertices.begin(), vertices.end());
    std::vector<CrMVertex*> wantV = c.vertices;
    std::sort(gotV.begin(), gotV.end());
    std::sort(wantV.begin(), wantV.end());
    EXPECT_EQ(gotV, wantV) << c.polygon.size();
    CrMPtrArray<CrMLine> lines;
    CollectLinesInRegion(*b.mesh(), region, vertices, &lines);
    std::vector<CrMLine*> gotL(lines.begin(), lines.end());
    std::vector<CrMLine*> wantL = c.lines;
    std::sort(gotL.begin(), gotL.end());
    std::sort(wantL.begin(), wantL.end());
    EXPECT_EQ(gotL, wantL) << c.polygon.size();

    // The object's collection: one record of this mesh with both; another object's asks
    // nothing of it.
    CrMComponentList records;
    CollectInRegion(*b.mesh(), region, nullptr, &records);
    ASSERT_EQ(records.Count(), 1);
    EXPECT_EQ(records[0]->mesh, b.mesh());
    EXPECT_EQ(records[0]->vertices.Count(), static_cast<int32_t>(c.vertices.size()));
    EXPECT_EQ(records[0]->lines.Count(), static_cast<int32_t>(c.lines.size()));
    EXPECT_EQ(records[0]->faces.Count(), 0);
    MeshBuilder other;
    CollectInRegion(*b.mesh(), region, other.mesh(), &records);
    EXPECT_EQ(records.Count(), 1);
    DeleteComponentRecords(&records);
    EXPECT_EQ(records.Count(), 0);
  }
  // A vertex behind the eye is never collected; a degenerate lasso holds nothing.
  p[1]->EditWork().projected.z = -1.0;
  CrRgn round;
  MakeRegion(&round, {{200, 50, 0}, {600, 50, 0}, {400, 250, 0}});
  CrMPtrArray<CrMVertex> vertices;
  CollectVerticesInRegion(*b.mesh(), round, &vertices);
  ASSERT_EQ(vertices.Count(), 1);
  EXPECT_EQ(vertices[0], p[2]);
  for (const std::vector<CrVec3>& bad :
       {std::vector<CrVec3>{{0, 0, 0}, {1000, 1000, 0}}, std::vector<CrVec3>{{0, 0, 0}, {500, 0, 0}, {1000, 0, 0}},
        std::vector<CrVec3>{{-1e300, 100, 0}, {std::nan(""), 100, 0}, {1e300, 100, 0}}}) {
    CrRgn region;
    CrMVec3Array points;
    for (const CrVec3& q : bad) ASSERT_TRUE(points.AddOrFail(q));
    region.CreateFromPolygon(points.Count(), points);
    CrMComponentList records;
    CollectInRegion(*b.mesh(), region, nullptr, &records);
    ASSERT_EQ(records.Count(), 1);
    EXPECT_EQ(records[0]->vertices.Count(), 0) << bad.size();
    EXPECT_EQ(records[0]->lines.Count(), 0) << bad.size();
    DeleteComponentRecords(&records);
  }
  EXPECT_FALSE(CrErrorSet());
}

TEST_F(ElementPickingTest, RunningOutOfMemoryInACollectionRecordsItAndKeepsNoRecord) {
  MeshBuilder b;
  Grid(b, 3, 3, 0.0);
  Project(b);
  CrRgn region;
  MakeRegion(&region, {{0, 0, 0}, {2000, 0, 0}, {2000, 2000, 0}, {0, 2000, 0}});
  CrMComponentList records;
  {
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    CollectInRegion(*b.mesh(), region, nullptr, &records);
  }
  EXPECT_TRUE(CrFailed());
  EXPECT_EQ(records.Count(), 0);
}

// ---- components ----

TEST_F(ElementPickingTest, FloodingEachUnmarkedVertexNumbersTheKPartsOneToK) {
  for (int k : {1, 2, 3, 5}) {
    MeshBuilder b;
    // k separate squares, and one of them with a coincident twin vertex joining a loose
    // line: the ring carries the flood across.
    std::vector<std::vector<CrMVertex*>> parts;
    for (int i = 0; i < k; ++i) parts.push_back(Grid(b, 1, 1, 0.0, 3.0 * i, 0.0));
    CrMVertex* twin = b.Vertex(1, 1, 0);
    CrMVertex* tail = b.Vertex(2, 2, 0);
    b.Line(twin, tail);
    parts[0][3]->JoinRing(twin);
    CrMMeshObj& mesh = *b.mesh();
    const int32_t old = 1000000;  // no part number
    for (CrMVertex* v : *mesh.VertexList()) v->id = old;
    for (CrMLine* l : *mesh.LineList()) l->id = old;
    // Part numbers 1..k, one record each, in the order the walk meets them.
    std::vector<std::unique_ptr<CrMComponentRecord>> records;
    int32_t number = 0;
    for (CrMVertex* v : *mesh.VertexList()) {
      if (v->id != old) continue;
      records.push_back(std::make_unique<CrMComponentRecord>(&mesh));
      FloodComponent(mesh, v, old, ++number, records.back().get());
      ASSERT_FALSE(CrFailed());
    }
    ASSERT_EQ(number, k);
    std::vector<bool> seen(k + 1, false);
    for (int i = 0; i < k; ++i) {
      const int32_t id = parts[i][0]->id;
      ASSERT_GE(id, 1);
      ASSERT_LE(id, k);
      EXPECT_FALSE(seen[id]) << k << " part " << i;
      seen[id] = true;
      for (CrMVertex* v : parts[i]) EXPECT_EQ(v->id, id) << k << " part " << i;
      const int extra = i == 0 ? 2 : 0;  // the twin and its tail
      const CrMComponentRecord& record = *records[id - 1];
      EXPECT_EQ(record.vertices.Count(), 4 + extra) << k << " part " << i;
      EXPECT_EQ(record.lines.Count(), 5 + extra / 2) << k << " part " << i;
      for (CrMVertex* v : parts[i]) EXPECT_TRUE(record.vertices.Contains(v)) << k << " part " << i;
    }
    EXPECT_EQ(tail->id, parts[0][0]->id);
    EXPECT_EQ(twin->id, parts[0][0]->id);
  }
}

TEST_F(ElementPickingTest, AComponentOfManyThousandVerticesFloodsWithoutDeepCalls) {
  // A loose chain of 200000 lines: a walk that called itself once a vertex would need as
  // many stack frames.
  MeshBuilder b;
  CrMVertex* previous = b.Vertex(0, 0, 0);
  constexpr int kLength = 200000;
  for (int i = 1; i <= kLength; ++i) {
    CrMVertex* next = b.Vertex(i, 0, 0);
    b.Line(previous, next);
    previous = next;
  }
  CrMMeshObj& mesh = *b.mesh();
  const int32_t old = mesh.TakeFreshMark();
  const int32_t fresh = mesh.TakeFreshMark();
  for (CrMVertex* v : *mesh.VertexList()) v->id = old;
  for (CrMLine* l : *mesh.LineList()) l->id = old;
  CrMComponentRecord record(&mesh);
  FloodComponent(mesh, mesh.VertexList()->First(), old, fresh, &record);
  EXPECT_FALSE(CrFailed());
  EXPECT_EQ(record.vertices.Count(), kLength + 1);
  EXPECT_EQ(record.lines.Count(), kLength);
}

TEST_F(ElementPickingTest, ARecordIsReducedToTheComponentNearestThePointOrTouchingTheGivenElement) {
  MeshBuilder b;
  std::vector<CrMVertex*> left = Grid(b, 1, 1, 0.0, 0.0, 0.0);
  std::vector<CrMVertex*> right = Grid(b, 1, 1, 0.0, 3.0, 0.0);
  CrMMeshObj& mesh = *b.mesh();
  auto fullRecord = [&] {
    auto record = std::make_unique<CrMComponentRecord>(&mesh);
    for (CrMVertex* v : *mesh.VertexList()) EXPECT_TRUE(record->vertices.AddOrFail(v));
    for (CrMLine* l : *mesh.LineList()) EXPECT_TRUE(record->lines.AddOrFail(l));
    return record;
  };
  // Near the right square.
  auto record = fullRecord();
  ReduceToNearestComponent(mesh, {3.9, 0.5, 0}, record.get(), nullptr, nullptr, nullptr);
  ASSERT_EQ(record->vertices.Count(), 4);
  EXPECT_EQ(record->lines.Count(), 5);
  for (CrMVertex* v : right) EXPECT_TRUE(record->vertices.Contains(v));
  // Near the right square, but a face of the left one given: the left one.
  record = fullRecord();
  CrMFace* leftFace = FaceWithCorners(&mesh, left[0], left[1], left[3]);
  ReduceToNearestComponent(mesh, {3.9, 0.5, 0}, record.get(), nullptr, nullptr, leftFace);
  ASSERT_EQ(record->vertices.Count(), 4);
  for (CrMVertex* v : left) EXPECT_TRUE(record->vertices.Contains(v));
  // A vertex given: the component round it.
  record = fullRecord();
  ReduceToNearestComponent(mesh, {0, 0, 0}, record.get(), right[0], nullptr, nullptr);
  for (CrMVertex* v : right) EXPECT_TRUE(record->vertices.Contains(v));
  // A line given.
  record = fullRecord();
  ReduceToNearestComponent(mesh, {3.0, 0, 0}, record.get(), nullptr, left[0]->FindLineTo(left[1]), nullptr);
  for (CrMVertex* v : left) EXPECT_TRUE(record->vertices.Contains(v));
  // An empty record stays empty.
  CrMComponentRecord empty(&mesh);
  ReduceToNearestComponent(mesh, {0, 0, 0}, &empty, nullptr, nullptr, nullptr);
  EXPECT_EQ(empty.vertices.Count(), 0);
  EXPECT_EQ(empty.lines.Count(), 0);
  EXPECT_FALSE(CrErrorSet());
}

// Seeded sequences of picks, collections and component reductions on the four start
// meshes: nothing but ids changes, and the mesh stays sound.
TEST_F(ElementPickingTest, RandomPickSequencesLeaveEveryStartMeshAsItWas) {
  using mesh_edit::StartMesh;
  for (StartMesh start : {StartMesh::kCube, StartMesh::kSphere, StartMesh::kOpenGrid, StartMesh::kHoledSphere}) {
    CrResetElementPools();
    MeshBuilder b;
    mesh_edit::BuildStart(b, start);
    CrMMeshObj& mesh = *b.mesh();
    // A slanted view so that faces turn both ways on the screen.
    CrMatrix view = WindowMapping();
    view.m[8] = 40.0;
    view.m[9] = 25.0;
    ProjectVertices(mesh, view);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(&mesh);
    std::mt19937 random(43 + static_cast<int>(start));
    std::uniform_real_distribution<double> coordinate(-100.0, 700.0);
    for (int step = 0; step < 60; ++step) {
      const CrVec3 p = {coordinate(random), coordinate(random), 0};
      const CrVec3 q = {coordinate(random), coordinate(random), 0};
      const CrVec3 c1 = {std::min(p.x, q.x), std::min(p.y, q.y), 0}, c2 = {std::max(p.x, q.x), std::max(p.y, q.y), 0};
      const Ray r = RayAt((p.x - kOffset) / kScale, (p.y - kOffset) / kScale);
      double depth = 0.0;
      CrMVertex* v = nullptr;
      CrMLine* l = nullptr;
      CrMFace* f = nullptr;
      switch (random() % 4) {
        case 0: PickNearestElement(mesh, p, r.a, r.b, &depth, &v, &l, &f, settings_); break;
        case 1: PickInRect(mesh, c1, c2, r.a, r.b, &depth, random() % 2 == 0); break;
        case 2: {
          CrRgn region;
          MakeRegion(&region, {p, q, {p.x, q.y, 0}});
          CrMComponentList records;
          CollectInRegion(mesh, region, nullptr, &records);
          if (records.Count() == 1) {
            CrMComponentRecord* record = records[0];
            ReduceToNearestComponent(mesh, r.a, record, nullptr, nullptr, nullptr);
            for (CrMVertex* w : record->vertices) EXPECT_TRUE(CrIsLiveElement(w));
          }
          DeleteComponentRecords(&records);
          break;
        }
        default: PickAtPoint(mesh, p, r.a, r.b, &depth, random() % 2 == 0, settings_); break;
      }
      ASSERT_FALSE(CrErrorSet()) << mesh_edit::NameOf(start) << " step " << step;
      if (v) {
        EXPECT_TRUE(CrIsLiveElement(v));
      }
    }
    mesh_edit::ExpectSound(&mesh, mesh_edit::NameOf(start));
    EXPECT_EQ(closed_meshes::ShapeOf(&mesh), before) << mesh_edit::NameOf(start);
  }
}

}  // namespace
