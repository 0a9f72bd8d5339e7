// Vertex regions, sharp-line marks, coincident elements and the planar crossing test:
// hand-worked results on small grids, seams and cubes, and seeded random sequences on the
// start meshes that check every step and undo back to the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/selection/VertexRegions.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/modeling/MeshEditTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

using namespace mesh_edit;

class VertexRegionsTest : public ModelTest {};

constexpr double kRegionsPi = 3.14159265358979323846;

// A flat (n + 1) x (n + 1) grid of vertices (i, j, 0), each square split along its
// diagonal from (i, j) to (i + 1, j + 1); the making step is closed.
struct FlatGrid {
  FlatGrid(MeshBuilder& b, int n) : size(n + 1) {
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) v.push_back(b.Vertex(i, j, 0));
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        b.Face(At(i, j), At(i + 1, j), At(i + 1, j + 1));
        b.Face(At(i, j), At(i + 1, j + 1), At(i, j + 1));
      }
    b.mesh()->EndEdit(false);
  }
  CrMVertex* At(int i, int j) const { return v[static_cast<size_t>(j * size + i)]; }
  CrMLine* LineBetween(int i0, int j0, int i1, int j1) const { return At(i0, j0)->FindLineTo(At(i1, j1)); }
  int size;
  std::vector<CrMVertex*> v;
};

template <class T>
std::vector<T*> ToVector(const CrMPtrArray<T>& a) {
  return std::vector<T*>(a.begin(), a.end());
}
template <class T>
std::set<T*> ToSet(const CrMPtrArray<T>& a) {
  return std::set<T*>(a.begin(), a.end());
}

// The mesh's elements with their links and flags, for comparing across an undo.
void ExpectUndoneTo(CrMMeshObj* mesh, const closed_meshes::Shape& before, const char* what) {
  mesh->SwapWithSavedLists(false);
  ASSERT_EQ(gEngine.errorState, 0) << what;
  EXPECT_TRUE(closed_meshes::ShapeOf(mesh) == before) << what;
  closed_meshes::VerifyMesh(mesh);
}

// ---- angles ----

TEST_F(VertexRegionsTest, AngleAtVertexIsTheAngleBetweenTheFarEnds) {
  MeshBuilder b;
  FlatGrid g(b, 2);
  CrMVertex* c = g.At(1, 1);
  struct Case {
    int i1, j1, i2, j2;
    double angle;
  };
  const Case cases[] = {
      {2, 1, 1, 2, kRegionsPi / 2}, {2, 1, 2, 2, kRegionsPi / 4}, {2, 1, 0, 1, kRegionsPi},
      {0, 0, 2, 2, kRegionsPi},     {1, 0, 0, 1, kRegionsPi / 2}, {2, 2, 2, 2, 0.0},
      {0, 0, 1, 0, kRegionsPi / 4},
  };
  for (const Case& k : cases) {
    CrMLine* l1 = g.LineBetween(1, 1, k.i1, k.j1);
    CrMLine* l2 = g.LineBetween(1, 1, k.i2, k.j2);
    ASSERT_TRUE(l1 && l2);
    // acos is steep at 1 and -1: rounding in the cosine costs about 1e-8 there.
    EXPECT_NEAR(AngleAtVertex(*b.mesh(), c, l1, l2), k.angle, 1e-7) << k.i1 << k.j1 << " " << k.i2 << k.j2;
  }
}

TEST_F(VertexRegionsTest, AngleAtVertexWithALineNotEndingThereIsAnInternalError) {
  MeshBuilder b;
  FlatGrid g(b, 2);
  CrMLine* mine = g.LineBetween(1, 1, 2, 1);
  CrMLine* other = g.LineBetween(0, 0, 1, 0);
  EXPECT_EXIT(AngleAtVertex(*b.mesh(), g.At(1, 1), other, mine), testing::ExitedWithCode(70), "");
  EXPECT_EXIT(AngleAtVertex(*b.mesh(), g.At(1, 1), mine, other), testing::ExitedWithCode(70), "");
}

// ---- neighbours ----

TEST_F(VertexRegionsTest, VisibleNeighboursJoinWithTheirRingsButNeverAcrossAHiddenDiagonal) {
  struct Case {
    bool joinQuad;  // the square (1, 1)-(2, 2) shown as a quad: its diagonal is hidden
    bool holdOne;   // (2, 1) carries the held-back mark
    size_t added;
  };
  const Case cases[] = {{false, false, 6}, {true, false, 5}, {false, true, 5}, {true, true, 4}};
  for (const Case& k : cases) {
    MeshBuilder b;
    FlatGrid g(b, 2);
    CrMMeshObj* mesh = b.mesh();
    if (k.joinQuad) mesh->JoinQuad(g.LineBetween(1, 1, 2, 2));
    const int32_t m1 = mesh->TakeFreshMark();
    const int32_t m2 = mesh->TakeFreshMark();
    if (k.holdOne) g.At(2, 1)->id = m2;
    CrMPtrArray<CrMVertex> region;
    AddVisibleNeighbours(*mesh, g.At(1, 1), m1, m2, &region);
    ASSERT_FALSE(CrErrorSet());
    EXPECT_EQ(static_cast<size_t>(region.Count()), k.added) << k.joinQuad << k.holdOne;
    EXPECT_EQ(g.At(1, 1)->id, m1);
    EXPECT_EQ(region.Contains(g.At(2, 2)), !k.joinQuad);
    EXPECT_EQ(region.Contains(g.At(2, 1)), !k.holdOne);
    EXPECT_FALSE(region.Contains(g.At(2, 0)));  // not a neighbour
    for (CrMVertex* w : region) EXPECT_EQ(w->id, m1);
  }

  // A neighbour in a coincident ring brings its copies.
  MeshBuilder b;
  SeamTriangles seam(b);
  CrMMeshObj* mesh = b.mesh();
  const int32_t m1 = mesh->TakeFreshMark();
  const int32_t m2 = mesh->TakeFreshMark();
  CrMPtrArray<CrMVertex> region;
  AddVisibleNeighbours(*mesh, seam.a, m1, m2, &region);
  EXPECT_TRUE(region.Contains(seam.bv));
  EXPECT_TRUE(region.Contains(seam.b2));
  EXPECT_EQ(region.Count(), 3);  // b and its copy, and the apex of a's triangle
}

// ---- growing regions ----

TEST_F(VertexRegionsTest, ARegionOverAFlatGridGrowsOneRingAStep) {
  // From the corner (0, 0) of a 5 x 5 grid the vertices within n lines of it are those
  // with max(i, j) <= n: after n steps (n + 1)^2 of them, capped by the grid.
  struct Case {
    int32_t steps;
    int32_t count, lastStart;
  };
  const Case cases[] = {{1, 4, 0}, {2, 9, 4}, {3, 16, 9}, {4, 25, 16}, {5, 25, 25}, {1000000000, 25, 25}};
  for (const Case& k : cases) {
    MeshBuilder b;
    FlatGrid g(b, 4);
    CrMPtrArray<CrMVertex> seeds, region;
    ASSERT_TRUE(seeds.Add(g.At(0, 0)));
    int32_t lastStart = -1;
    GrowVertexRegion(*b.mesh(), k.steps, &region, &lastStart, nullptr, &seeds);
    ASSERT_FALSE(CrErrorSet());
    EXPECT_EQ(region.Count(), k.count) << k.steps;
    EXPECT_EQ(lastStart, k.lastStart) << k.steps;
    EXPECT_EQ(region[0], g.At(0, 0));
    const int reach = std::min(k.steps + 1, 5);
    std::set<CrMVertex*> expected;
    for (int j = 0; j < reach; ++j)
      for (int i = 0; i < reach; ++i) expected.insert(g.At(i, j));
    EXPECT_EQ(ToSet(region), expected) << k.steps;
    EXPECT_EQ(static_cast<size_t>(region.Count()), expected.size()) << "no vertex twice";
  }
}

TEST_F(VertexRegionsTest, ARegionStopsAtACreaseAndHiddenDiagonalsNeverCarryIt) {
  // The column of lines x = 2 is a crease: growing from (0, 0) the region covers the three
  // columns up to the crease and never passes it; without the crease it covers the grid.
  for (bool crease : {false, true}) {
    MeshBuilder b;
    FlatGrid g(b, 4);
    if (crease)
      for (int j = 0; j < 4; ++j) g.LineBetween(2, j, 2, j + 1)->flags |= CrMLine::kSharp;
    CrMPtrArray<CrMVertex> seeds, region;
    ASSERT_TRUE(seeds.Add(g.At(0, 0)));
    int32_t lastStart = 0;
    GrowVertexRegion(*b.mesh(), 20, &region, &lastStart, nullptr, &seeds);
    ASSERT_FALSE(CrErrorSet());
    std::set<CrMVertex*> expected;
    for (int j = 0; j < 5; ++j)
      for (int i = 0; i < (crease ? 3 : 5); ++i) expected.insert(g.At(i, j));
    EXPECT_EQ(ToSet(region), expected) << crease;
  }

  // One step from a seed line adds the direct visible neighbours of both ends; the quad
  // (0, 0)-(1, 1) hides its diagonal, so (1, 1) is no neighbour of (0, 0).
  MeshBuilder b;
  FlatGrid g(b, 2);
  b.mesh()->JoinQuad(g.LineBetween(0, 0, 1, 1));
  CrMPtrArray<CrMVertex> region;
  CrMPtrArray<CrMVertex> seeds;
  ASSERT_TRUE(seeds.Add(g.At(0, 0)));
  int32_t lastStart = -1;
  GrowVertexRegion(*b.mesh(), 1, &region, &lastStart, nullptr, &seeds);
  EXPECT_EQ(region.Count(), 3);
  EXPECT_EQ(region[0], g.At(0, 0));
  EXPECT_EQ(ToSet(region), (std::set<CrMVertex*>{g.At(0, 0), g.At(1, 0), g.At(0, 1)}));
  EXPECT_EQ(lastStart, 0);

  CrMPtrArray<CrMLine> seedLines;
  ASSERT_TRUE(seedLines.Add(g.LineBetween(2, 1, 2, 2)));
  region.Empty();
  GrowVertexRegion(*b.mesh(), 1, &region, &lastStart, &seedLines, nullptr);
  ASSERT_GE(region.Count(), 2);
  EXPECT_EQ(region[0], g.At(2, 1));
  EXPECT_EQ(region[1], g.At(2, 2));
  // (2, 1): (1, 0), (2, 0), (1, 1); (2, 2): (1, 1), (1, 2); each once.
  EXPECT_EQ(ToSet(region),
            (std::set<CrMVertex*>{g.At(2, 1), g.At(2, 2), g.At(1, 0), g.At(2, 0), g.At(1, 1), g.At(1, 2)}));
  EXPECT_EQ(region.Count(), 6);
}

TEST_F(VertexRegionsTest, GrowingAcrossAVertexStopsOnceSevenTenthsOfTheAngleAreTaken) {
  // A closed fan round the origin with its rim at 0, 40, 110, 180, 240 and 320 degrees;
  // the rim vertex at 180 is already inside. With the line to 0 a crease the frontiers
  // leave 180 taking the cheaper angle each time: 240 (60), 110 (70), 40 (70), then the
  // crease's end 0 (40): 240 of the 360 degrees. One frontier now stands on the crease,
  // and the other's next step (80, to 320) would take the sum to 320, past 0.7 x 360 =
  // 252: 320 is held back. Without the crease every neighbour joins.
  for (bool crease : {true, false}) {
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    CrMVertex* centre = b.Vertex(0, 0, 0);
    const double degrees[6] = {0, 40, 110, 180, 240, 320};
    std::vector<CrMVertex*> rim;
    for (double d : degrees) rim.push_back(b.Vertex(std::cos(d * kRegionsPi / 180), std::sin(d * kRegionsPi / 180), 0));
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(b.Face(centre, rim[i], rim[(i + 1) % 6]));
    mesh->EndEdit(false);
    if (crease) centre->FindLineTo(rim[0])->flags |= CrMLine::kSharp;
    const int32_t m1 = mesh->TakeFreshMark();
    const int32_t m2 = mesh->TakeFreshMark();
    rim[3]->id = m1;
    CrMPtrArray<CrMVertex> region;
    GrowAcrossVertex(*mesh, centre, m1, m2, &region);
    ASSERT_FALSE(CrErrorSet());
    if (crease) {
      EXPECT_EQ(ToVector(region), (std::vector<CrMVertex*>{rim[4], rim[2], rim[1], rim[0]}));
      EXPECT_EQ(rim[5]->id, m2);
    } else {
      EXPECT_EQ(ToSet(region), (std::set<CrMVertex*>{rim[0], rim[1], rim[2], rim[4], rim[5]}));
    }
  }
}

TEST_F(VertexRegionsTest, GrowingAcrossACubeCornerStopsAtItsEdges) {
  // A cube whose twelve edges are creases. Round corner 0 lie the edges to 1, 2 and 4 and
  // the face diagonals to 3, 5 and 6, 45 degrees apart (270 in all, budget 189). From
  // the diagonal to 3, inside already, the frontiers take the edge ends 1 and 2 beside it
  // (45 degrees each) and both then stand on edges: the far side of the corner, 4, 5
  // and 6, is held back.
  MeshBuilder b;
  std::vector<CrMVertex*> c = closed_meshes::Cube(b);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  for (CrMLine* l : LiveOf(mesh->LineList())) {
    const CrVec3 d = CrVecSub(l->endA->position, l->endB->position);
    const int axes = (d.x != 0) + (d.y != 0) + (d.z != 0);
    if (axes == 1) l->flags |= CrMLine::kSharp;  // a cube edge, not a face diagonal
  }
  const int32_t m1 = mesh->TakeFreshMark();
  const int32_t m2 = mesh->TakeFreshMark();
  c[3]->id = m1;
  CrMPtrArray<CrMVertex> region;
  GrowAcrossVertex(*mesh, c[0], m1, m2, &region);
  ASSERT_FALSE(CrErrorSet());
  EXPECT_EQ(ToSet(region), (std::set<CrMVertex*>{c[1], c[2]}));
  for (CrMVertex* w : {c[4], c[5], c[6]}) EXPECT_EQ(w->id, m2);
  EXPECT_NE(c[7]->id, m1);

  // Every neighbour already inside or held back: nothing more joins.
  CrMPtrArray<CrMVertex> again;
  GrowAcrossVertex(*mesh, c[0], m1, m2, &again);
  EXPECT_EQ(again.Count(), 0);
}

// ---- sharp-line marks ----

TEST_F(VertexRegionsTest, SharpLinesAreMarkedAlongTheirChainsWithinTheDepth) {
  // The bottom row of a 4 x 1 strip of the grid is a chain of four sharp lines
  // (0,0)-(1,0)-(2,0)-(3,0)-(4,0); (2,0)-(2,1) branches off it, also sharp.
  struct Case {
    std::vector<int> set;  // i of the bottom-row vertices in the set
    int32_t depth;
    std::vector<int> marked;  // i0 of the row lines (i0, 0)-(i0 + 1, 0) marked; 9: the branch
  };
  const Case cases[] = {
      {{0}, 0, {0}},       {{0}, 1, {0, 1}}, {{0}, 2, {0, 1, 2, 9}}, {{0}, 100, {0, 1, 2, 3, 9}},
      {{0, 1}, 0, {1}},    {{1}, 0, {0, 1}}, {{4, 0}, 0, {3, 0}},    {{0, 4}, 1, {0, 1, 2, 3}},
      {{2}, 0, {1, 2, 9}}, {{}, 5, {}},      {{0}, -3, {0}},
  };
  for (const Case& k : cases) {
    MeshBuilder b;
    FlatGrid g(b, 4);
    CrMMeshObj* mesh = b.mesh();
    for (int i = 0; i < 4; ++i) g.LineBetween(i, 0, i + 1, 0)->flags |= CrMLine::kSharp;
    CrMLine* branch = g.LineBetween(2, 0, 2, 1);
    branch->flags |= CrMLine::kSharp;
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    CrMPtrArray<CrMVertex> set;
    for (int i : k.set) ASSERT_TRUE(set.Add(g.At(i, 0)));
    mesh->BeginEdit();
    MarkSharpLinesAround(*mesh, k.depth, set);
    ASSERT_FALSE(CrErrorSet());
    std::set<CrMLine*> expected;
    for (int i : k.marked) expected.insert(i == 9 ? branch : g.LineBetween(i, 0, i + 1, 0));
    std::set<CrMLine*> got;
    for (CrMLine* l : LiveOf(mesh->LineList()))
      if (l->flags & kSharpLineMark) got.insert(l);
    EXPECT_EQ(got, expected) << "set of " << k.set.size() << " depth " << k.depth;
    ExpectUndoneTo(mesh, before, "marks");
  }

  // A line marked already is no sharp line: the chain does not go on through it.
  MeshBuilder b;
  FlatGrid g(b, 4);
  for (int i = 0; i < 4; ++i) g.LineBetween(i, 0, i + 1, 0)->flags |= CrMLine::kSharp;
  g.LineBetween(1, 0, 2, 0)->flags |= kSharpLineMark;
  CrMPtrArray<CrMVertex> set;
  ASSERT_TRUE(set.Add(g.At(0, 0)));
  MarkSharpLinesAround(*b.mesh(), 100, set);
  EXPECT_TRUE(g.LineBetween(0, 0, 1, 0)->flags & kSharpLineMark);
  EXPECT_FALSE(g.LineBetween(2, 0, 3, 0)->flags & kSharpLineMark);
  EXPECT_FALSE(g.LineBetween(3, 0, 4, 0)->flags & kSharpLineMark);
}

TEST_F(VertexRegionsTest, ClearingTheMarksAndFlagFourTouchesOnlyThoseBits) {
  MeshBuilder b;
  FlatGrid g(b, 2);
  CrMMeshObj* mesh = b.mesh();
  std::vector<CrMLine*> lines = LiveOf(mesh->LineList());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i % 2 == 0) lines[i]->flags |= kSharpLineMark | CrMLine::kSharp;
    if (i % 3 == 0) lines[i]->flags |= kLineFlag4 | CrMLine::kSelected;
  }
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  std::vector<uint32_t> flags;
  for (CrMLine* l : lines) flags.push_back(l->flags);

  ClearLineMarks(*mesh);
  ASSERT_FALSE(CrErrorSet());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i]->flags, flags[i] & ~kSharpLineMark) << i;
  ClearLineFlag4(*mesh);
  ASSERT_FALSE(CrErrorSet());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i]->flags, flags[i] & ~(kSharpLineMark | kLineFlag4)) << i;
  ExpectUndoneTo(mesh, before, "cleared");
}

// ---- coincident elements ----

TEST_F(VertexRegionsTest, CoincidentElementsOfAVertexALineAndAFace) {
  MeshBuilder b;
  SeamTriangles seam(b);
  CrMMeshObj* mesh = b.mesh();
  CrMFace* upper = seam.line->faceAB ? seam.line->faceAB : seam.line->faceBA;
  struct Case {
    const char* what;
    CrMVertex* v;
    CrMLine* line;
    CrMFace* face;
    size_t vertices, lines;
  };
  const Case cases[] = {
      {"vertex", seam.a, nullptr, nullptr, 2, 0},
      {"vertex wins", seam.a, seam.line, upper, 2, 0},
      {"line", nullptr, seam.line, upper, 4, 2},
      // Three corners: a and b with their copies, the apex alone; three sides, the seam
      // side with its twin.
      {"face", nullptr, nullptr, upper, 5, 4},
      {"nothing", nullptr, nullptr, nullptr, 0, 0},
  };
  for (const Case& k : cases) {
    CrMPtrArray<CrMLine> lines;
    CrMPtrArray<CrMVertex> vertices;
    CollectCoincidentElements(*mesh, k.v, k.line, k.face, &lines, &vertices);
    ASSERT_FALSE(CrErrorSet()) << k.what;
    EXPECT_EQ(static_cast<size_t>(vertices.Count()), k.vertices) << k.what;
    EXPECT_EQ(static_cast<size_t>(lines.Count()), k.lines) << k.what;
    if (k.lines > 0) {
      EXPECT_TRUE(lines.Contains(seam.line) && lines.Contains(seam.twin)) << k.what;
    }
    if (k.vertices > 0) {
      EXPECT_TRUE(vertices.Contains(seam.a) && vertices.Contains(seam.a2)) << k.what;
    }
  }

  // A quad: four corners, four sides and the hidden diagonal.
  MeshBuilder q;
  UnitSquare square(q);
  q.mesh()->JoinQuad(square.diagonal);
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMVertex> vertices;
  CollectCoincidentElements(*q.mesh(), nullptr, nullptr, square.f[1], &lines, &vertices);
  EXPECT_EQ(ToSet(vertices), (std::set<CrMVertex*>{square.v[0], square.v[1], square.v[2], square.v[3]}));
  EXPECT_EQ(lines.Count(), 5);
  EXPECT_TRUE(lines.Contains(square.diagonal));
}

// ---- the planar crossing test ----

TEST_F(VertexRegionsTest, ASegmentOnAFaceCrossesItsAttachedLinesInThePlane) {
  MeshBuilder b;
  CrMFace* face = b.Face(b.Vertex(0, 0, 0), b.Vertex(1, 0, 0), b.Vertex(0, 1, 0));
  CrMMeshObj* mesh = b.mesh();
  const CrVec3 p1 = {0, 0, 0};
  EXPECT_FALSE(SegmentCrossesAttachedLine(*mesh, face, p1, {1, 1, 0}, nullptr)) << "no attached lines";

  // The line from (0.2, 0.2) to (0.6, 0.2) lies inside the face; its ends carry their
  // coordinates in the face's plane.
  CrMVertex* a = b.Vertex(0.2, 0.2, 0);
  CrMVertex* e = b.Vertex(0.6, 0.2, 0);
  CrMLine* inside = b.Line(a, e);
  ASSERT_TRUE(inside);
  face->AttachLine(inside, nullptr);
  for (CrMVertex* v : {a, e}) face->ParamsOfPoint(v->position, &v->EditWork().planarU, &v->EditWork().planarV);

  struct Case {
    const char* what;
    CrVec3 p1, p2;
    CrMVertex* skip;
    bool crosses;
  };
  const Case cases[] = {
      {"across the middle", {0.4, 0.1, 0}, {0.4, 0.3, 0}, nullptr, true},
      {"slanted across", {0.1, 0.1, 0}, {0.5, 0.3, 0}, nullptr, true},
      {"just inside its end", {0.59, 0.1, 0}, {0.59, 0.3, 0}, nullptr, true},
      {"ending just past the line", {0.4, 0.1, 0}, {0.4, 0.21, 0}, nullptr, true},
      {"short of it", {0.4, 0.1, 0}, {0.4, 0.15, 0}, nullptr, false},
      {"just past its end", {0.61, 0.1, 0}, {0.61, 0.3, 0}, nullptr, false},
      {"parallel", {0.2, 0.3, 0}, {0.6, 0.3, 0}, nullptr, false},
      {"collinear overlap", {0.3, 0.2, 0}, {0.5, 0.2, 0}, nullptr, false},
      {"the line ends at the vertex to ignore", {0.4, 0.1, 0}, {0.4, 0.3, 0}, a, false},
      {"another vertex to ignore", {0.4, 0.1, 0}, {0.4, 0.3, 0}, face->firstLine->endA, true},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(SegmentCrossesAttachedLine(*mesh, face, k.p1, k.p2, k.skip), k.crosses) << k.what;
    EXPECT_FALSE(CrErrorSet()) << k.what;
  }
}

// ---- borders, insides and classes ----

TEST_F(VertexRegionsTest, LinesInsideAVertexSet) {
  struct Case {
    bool joinQuad;
    std::vector<std::pair<int, int>> set;
    int lines;
  };
  const Case cases[] = {
      {false, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 5},
      {true, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 4},
      {false, {{0, 0}, {2, 2}}, 0},
      {false, {}, 0},
      {false, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}, 16},
      {false, {{0, 0}, {1, 0}, {0, 0}}, 1},
  };
  for (const Case& k : cases) {
    MeshBuilder b;
    FlatGrid g(b, 2);
    if (k.joinQuad) b.mesh()->JoinQuad(g.LineBetween(0, 0, 1, 1));
    CrMPtrArray<CrMVertex> set;
    for (auto [i, j] : k.set) ASSERT_TRUE(set.Add(g.At(i, j)));
    CrMPtrArray<CrMLine> lines;
    CollectLinesInsideVertexSet(*b.mesh(), set, &lines);
    ASSERT_FALSE(CrErrorSet());
    EXPECT_EQ(lines.Count(), k.lines) << k.set.size() << k.joinQuad;
    EXPECT_EQ(ToSet(lines).size(), static_cast<size_t>(lines.Count())) << "each line once";
    for (CrMLine* l : lines) EXPECT_TRUE(set.Contains(l->endA) && set.Contains(l->endB));
  }
}

TEST_F(VertexRegionsTest, TheBorderOfABlockOfTheGrid) {
  MeshBuilder b;
  FlatGrid g(b, 4);
  CrMMeshObj* mesh = b.mesh();
  auto block = [&](int n, CrMPtrArray<CrMVertex>* vertices, CrMPtrArray<CrMLine>* lines) {
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) ASSERT_TRUE(vertices->Add(g.At(i, j)));
    CollectLinesInsideVertexSet(*mesh, *vertices, lines);
  };

  // The 3 x 3 block at the corner: its vertices on x = 2 or y = 2 have lines leaving it,
  // and the four block lines between them make the border; no border vertex is left over.
  CrMPtrArray<CrMVertex> vertices, borderVertices;
  CrMPtrArray<CrMLine> lines, borderLines;
  block(3, &vertices, &lines);
  RegionBorder(*mesh, vertices, lines, &borderVertices, &borderLines, true);
  ASSERT_FALSE(CrErrorSet());
  EXPECT_EQ(ToSet(borderLines), (std::set<CrMLine*>{g.LineBetween(2, 0, 2, 1), g.LineBetween(2, 1, 2, 2),
                                                    g.LineBetween(1, 2, 2, 2), g.LineBetween(0, 2, 1, 2)}));
  EXPECT_EQ(borderVertices.Count(), 0);

  // Without its lines the block's border is its five outer vertices, on no border line.
  CrMPtrArray<CrMLine> none;
  borderLines.Empty();
  RegionBorder(*mesh, vertices, none, &borderVertices, &borderLines, true);
  EXPECT_EQ(ToSet(borderVertices), (std::set<CrMVertex*>{g.At(0, 0), g.At(1, 0), g.At(2, 0), g.At(0, 1), g.At(1, 1),
                                                         g.At(2, 1), g.At(0, 2), g.At(1, 2), g.At(2, 2)}))
      << "with no line in the set, every vertex has lines outside it";
  EXPECT_EQ(borderLines.Count(), 0);

  // The whole grid has no border: with the flag it is all border, without it none.
  for (bool whole : {true, false}) {
    CrMPtrArray<CrMVertex> all, outV;
    CrMPtrArray<CrMLine> allLines, outL;
    block(5, &all, &allLines);
    RegionBorder(*mesh, all, allLines, &outV, &outL, whole);
    EXPECT_EQ(outV.Count(), whole ? 25 : 0);
    EXPECT_EQ(outL.Count(), whole ? allLines.Count() : 0);
  }
  // An empty set stays without border.
  CrMPtrArray<CrMVertex> emptyV, outV;
  CrMPtrArray<CrMLine> emptyL, outL;
  RegionBorder(*mesh, emptyV, emptyL, &outV, &outL, true);
  EXPECT_EQ(outV.Count() + outL.Count(), 0);
}

TEST_F(VertexRegionsTest, ClassifyingARegionOnTheSmallGrid) {
  // On the 3 x 3 grid the centre (1, 1) has the neighbours (0, 0), (1, 0), (2, 1), (2, 2),
  // (1, 2), (0, 1); (1, 0) has (2, 0) outside the region below.
  using V = std::pair<int, int>;
  struct Case {
    const char* what;
    std::vector<V> region;
    int inner;
    std::vector<V> keptVertices;
    bool openCrease;    // the border line (0, 0)-(1, 0) is a crease
    bool boundingLine;  // the line (1, 0)-(2, 0) bounds the region
    std::vector<V> inners, held, rim;
    int rimLines;
  };
  const std::vector<V> ring = {{1, 1}, {1, 0}, {0, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 1}};
  const Case cases[] = {
      {"centre inside", ring, 1, {}, false, false, {{1, 1}}, {}, {{1, 0}, {0, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 1}}, 0},
      {"a neighbour outside holds",
       ring,
       2,
       {},
       false,
       false,
       {{1, 1}},
       {{1, 0}},
       {{0, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 1}},
       0},
      {"kept outside neighbour",
       ring,
       2,
       {{2, 0}},
       false,
       false,
       {{1, 1}, {1, 0}},
       {},
       {{0, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 1}},
       0},
      {"open crease holds",
       ring,
       2,
       {{2, 0}},
       true,
       false,
       {{1, 1}},
       {{1, 0}},
       {{0, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 1}},
       0},
      {"bounding line makes rim",
       ring,
       2,
       {},
       false,
       true,
       {{1, 1}},
       {},
       {{1, 0}, {0, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 1}},
       1},
      {"kept vertex in the region",
       ring,
       1,
       {{1, 1}},
       false,
       false,
       {},
       {},
       {{1, 0}, {0, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 1}},
       0},
      {"listed twice", {{1, 1}, {1, 1}, {0, 0}, {0, 0}}, 2, {}, false, false, {}, {{1, 1}}, {{0, 0}}, 0},
  };
  for (const Case& k : cases) {
    MeshBuilder b;
    FlatGrid g(b, 2);
    CrMMeshObj* mesh = b.mesh();
    if (k.openCrease) g.LineBetween(0, 0, 1, 0)->flags |= CrMLine::kSharp;
    CrMPtrArray<CrMVertex> region, keptVertices;
    CrMPtrArray<CrMLine> keptLines, lines;
    for (auto [i, j] : k.region) ASSERT_TRUE(region.Add(g.At(i, j)));
    for (auto [i, j] : k.keptVertices) ASSERT_TRUE(keptVertices.Add(g.At(i, j)));
    if (k.boundingLine) {
      ASSERT_TRUE(lines.Add(g.LineBetween(1, 0, 2, 0)));
    }
    CrRegionClasses classes;
    ClassifyRegion(*mesh, region, k.inner, keptLines, keptVertices, lines, &classes);
    ASSERT_FALSE(CrErrorSet()) << k.what;
    auto setOf = [&](const std::vector<V>& vs) {
      std::set<CrMVertex*> s;
      for (auto [i, j] : vs) s.insert(g.At(i, j));
      return s;
    };
    EXPECT_EQ(ToSet(classes.inner), setOf(k.inners)) << k.what;
    EXPECT_EQ(ToSet(classes.held), setOf(k.held)) << k.what;
    EXPECT_EQ(ToSet(classes.rim), setOf(k.rim)) << k.what;
    EXPECT_EQ(classes.inner.Count() + classes.held.Count() + classes.rim.Count(),
              static_cast<int32_t>(setOf(k.inners).size() + setOf(k.held).size() + setOf(k.rim).size()))
        << k.what << ": each vertex once";
    EXPECT_EQ(classes.rimLines.Count(), k.rimLines) << k.what;
  }
}

// ---- bad input and running out of memory ----

TEST_F(VertexRegionsTest, GrowingWithoutStepsIsAnInternalError) {
  MeshBuilder b;
  FlatGrid g(b, 1);
  CrMPtrArray<CrMVertex> region;
  int32_t lastStart = 0;
  EXPECT_EXIT(GrowVertexRegion(*b.mesh(), 0, &region, &lastStart, nullptr, nullptr), testing::ExitedWithCode(70), "");
}

TEST_F(VertexRegionsTest, RunningOutOfMemoryStopsWithTheFailureAndLeavesTheMeshAlone) {
  // Every allocation of a three-step growth fails in turn: each failure is recorded as no
  // memory and the mesh stays as it was.
  auto grow = [](CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>& seeds) {
    CrMPtrArray<CrMVertex> region;
    int32_t lastStart = 0;
    GrowVertexRegion(mesh, 3, &region, &lastStart, nullptr, &seeds);
  };
  int total = 0;
  {
    MeshBuilder b;
    FlatGrid g(b, 4);
    CrMPtrArray<CrMVertex> seeds;
    ASSERT_TRUE(seeds.Add(g.At(2, 2)));
    CrScopedAllocFailure count([&](std::size_t) { return ++total < 0; });
    grow(*b.mesh(), seeds);
    ASSERT_FALSE(CrErrorSet());
  }
  ASSERT_GT(total, 0);
  for (int failAt = 0; failAt < total; ++failAt) {
    MeshBuilder b;
    FlatGrid g(b, 4);
    CrMMeshObj* mesh = b.mesh();
    CrMPtrArray<CrMVertex> seeds;
    ASSERT_TRUE(seeds.Add(g.At(2, 2)));
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    {
      int calls = 0;
      CrScopedAllocFailure fail([&](std::size_t) { return calls++ == failAt; });
      grow(*mesh, seeds);
    }
    EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory) << failAt;
    CrClearError();
    EXPECT_TRUE(closed_meshes::ShapeOf(mesh) == before) << failAt;
    closed_meshes::VerifyMesh(mesh);
  }
}

// ---- random sequences ----

TEST_F(VertexRegionsTest, RandomRegionAndMarkSequencesKeepTheMeshAndUndoToTheStart) {
  int grown = 0;
  int marked = 0;
  for (StartMesh start : {StartMesh::kCube, StartMesh::kSphere, StartMesh::kOpenGrid, StartMesh::kHoledSphere}) {
    for (int run = 0; run < 25; ++run) {
      MeshBuilder b;
      BuildStart(b, start);
      CrMMeshObj* mesh = b.mesh();
      std::mt19937 random(7919u * static_cast<unsigned>(start) + run);
      for (CrMLine* l : LiveOf(mesh->LineList())) {
        if (random() % 3 == 0) l->flags |= CrMLine::kSharp;
        if (random() % 5 == 0) l->flags |= kLineFlag4;
        if (random() % 3 == 0 && mesh->CanJoinQuad(l)) mesh->JoinQuad(l);
      }
      mesh->EndEdit(false);
      const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
      mesh->BeginEdit();
      for (int step = 0; step < 12; ++step) {
        const int op = static_cast<int>(random() % 8);
        const mesh_edit::Counts countsBefore = CountsOf(mesh);
        std::vector<CrMVertex*> live = LiveOf(mesh->VertexList());
        std::vector<CrMLine*> liveLines = LiveOf(mesh->LineList());
        CrMPtrArray<CrMVertex> some;
        for (CrMVertex* v : live)
          if (random() % 6 == 0) {
            ASSERT_TRUE(some.Add(v));
          }
        switch (op) {
          case 0: {
            const int32_t depth = static_cast<int32_t>(random() % 4);
            std::vector<uint32_t> flagsBefore;
            for (CrMLine* l : liveLines) flagsBefore.push_back(l->flags);
            MarkSharpLinesAround(*mesh, depth, some);
            for (size_t i = 0; i < liveLines.size(); ++i) {
              CrMLine* l = liveLines[i];
              if (l->flags == flagsBefore[i]) continue;
              EXPECT_EQ(l->flags, flagsBefore[i] | kSharpLineMark) << "only the mark, and only on a sharp line";
              EXPECT_TRUE(flagsBefore[i] & CrMLine::kSharp);
              EXPECT_FALSE(some.Contains(l->endA) && some.Contains(l->endB)) << "a line inside the set was marked";
            }
            ++marked;
            break;
          }
          case 1: ClearLineMarks(*mesh); break;
          case 2: ClearLineFlag4(*mesh); break;
          case 3: {
            // A region of n steps is the start of the region of n + 1 steps, and the last
            // step of the longer one begins where the shorter one ends.
            const int32_t n = 1 + static_cast<int32_t>(random() % 4);
            CrMPtrArray<CrMLine> seedLines;
            if (random() % 2 == 0) {
              ASSERT_TRUE(seedLines.Add(liveLines[random() % liveLines.size()]));
            }
            CrMPtrArray<CrMVertex> shorter, longer;
            int32_t kShort = -1, kLong = -1;
            GrowVertexRegion(*mesh, n, &shorter, &kShort, &seedLines, &some);
            GrowVertexRegion(*mesh, n + 1, &longer, &kLong, &seedLines, &some);
            ASSERT_FALSE(CrErrorSet());
            ASSERT_GE(longer.Count(), shorter.Count());
            EXPECT_EQ(kLong, shorter.Count());
            EXPECT_LE(kShort, shorter.Count());
            for (int32_t i = 0; i < shorter.Count(); ++i) EXPECT_EQ(shorter[i], longer[i]);
            EXPECT_EQ(ToSet(longer).size(), static_cast<size_t>(longer.Count())) << "no vertex twice";
            for (CrMVertex* v : some) EXPECT_TRUE(longer.Contains(v));
            // Its classes take every vertex of the region once.
            CrRegionClasses classes;
            CrMPtrArray<CrMLine> none;
            CrMPtrArray<CrMVertex> noVertices;
            ClassifyRegion(*mesh, longer, kLong, none, noVertices, seedLines, &classes);
            EXPECT_EQ(classes.inner.Count() + classes.held.Count() + classes.rim.Count(), longer.Count());
            ++grown;
            break;
          }
          case 4: {
            CrMPtrArray<CrMLine> inside, borderLines;
            CrMPtrArray<CrMVertex> borderVertices;
            CollectLinesInsideVertexSet(*mesh, some, &inside);
            RegionBorder(*mesh, some, inside, &borderVertices, &borderLines, random() % 2 == 0);
            for (CrMLine* l : borderLines) EXPECT_TRUE(inside.Contains(l));
            for (CrMVertex* v : borderVertices) EXPECT_TRUE(some.Contains(v));
            break;
          }
          case 5: {
            CrMPtrArray<CrMLine> lines;
            CrMPtrArray<CrMVertex> vertices;
            std::vector<CrMFace*> faces = LiveOf(mesh->FaceList());
            CollectCoincidentElements(*mesh, nullptr, nullptr, faces[random() % faces.size()], &lines, &vertices);
            EXPECT_TRUE(vertices.Count() == 3 || vertices.Count() == 4);
            EXPECT_EQ(lines.Count(), vertices.Count() == 4 ? 5 : 3);
            break;
          }
          case 6: {
            // The angles round a vertex inside a closed surface, between neighbouring
            // visible lines, each lie in [0, pi].
            CrMVertex* v = live[random() % live.size()];
            CrMLine* l = v->FirstVisibleLine();
            if (!l) break;
            CrMLine* next = l->VisiblePredecessorAt(v);
            const double angle = AngleAtVertex(*mesh, v, l, next);
            EXPECT_GE(angle, 0.0);
            EXPECT_LE(angle, kRegionsPi);
            break;
          }
          case 7: {
            const int32_t m1 = mesh->TakeFreshMark();
            const int32_t m2 = mesh->TakeFreshMark();
            CrMPtrArray<CrMVertex> region;
            CrMVertex* v = live[random() % live.size()];
            v->id = m1;
            if (CrMLine* l = v->FirstVisibleLine()) l->OtherEnd(v)->SetRingIds(m1);
            GrowAcrossVertex(*mesh, v, m1, m2, &region);
            for (CrMVertex* w : region) EXPECT_EQ(w->id, m1);
            break;
          }
        }
        ASSERT_FALSE(CrErrorSet()) << NameOf(start) << " run " << run << " step " << step << " op " << op << " kind "
                                   << gEngine.errorKind;
        EXPECT_EQ(CountsOf(mesh), countsBefore) << NameOf(start) << " op " << op;
        ExpectSound(mesh, NameOf(start));
      }
      ExpectUndoneTo(mesh, first, NameOf(start));
    }
  }
  EXPECT_GT(grown, 0);
  EXPECT_GT(marked, 0);
}

}  // namespace
