// Helix and wave chains, the chain test and read-out, stepping a selection along a path,
// the fitted plane normal, the corner bisector point, and one row of a sweep along a chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/construction/ChainSweep.h"
#include "engine/modeling/construction/CurveBuilders.h"
#include "engine/modeling/selection/Selection.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/modeling/MeshEditTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

using namespace mesh_edit;

class CurveBuildersTest : public ModelTest {};

void ExpectPointNear(const CrVec3& got, const CrVec3& want, double tolerance, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, tolerance) << what;
  EXPECT_NEAR(got.y, want.y, tolerance) << what;
  EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

// The chain's vertices from the end e, following the lines.
std::vector<CrMVertex*> WalkChainFrom(CrMVertex* e) {
  std::vector<CrMVertex*> out = {e};
  CrMLine* from = nullptr;
  for (CrMVertex* v = e; out.size() < 1000;) {
    CrMLine* next = nullptr;
    v->ForEachLine([&](CrMLine* l, CrMLine*) {
      if (l == from) return true;
      next = l;
      return false;
    });
    if (!next) break;
    v = next->OtherEnd(v);
    from = next;
    out.push_back(v);
  }
  return out;
}

CrMVertex* FirstChainEnd(const CrMMeshObj* mesh) {
  for (CrMVertex* v : LiveOf(mesh->VertexList()))
    if (v->lineCount == 1) return v;
  return nullptr;
}

TEST_F(CurveBuildersTest, HelixOfTwoTurnsAndFourStepsSharesTheMiddleVertex) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  MakeHelix(*mesh, {4.0, 2.0}, {2, 4});
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(CountsOf(mesh), (Counts{9, 8, 0}));
  EXPECT_TRUE(IsOpenLineChain(*mesh, true));
  std::vector<CrMVertex*> chain = WalkChainFrom(FirstChainEnd(mesh));
  ASSERT_EQ(chain.size(), 9u);
  if (chain.front()->position.y > chain.back()->position.y) std::reverse(chain.begin(), chain.end());
  // Quarter turns of radius 2 round y, rising by 0.5 a step; the fifth vertex ends the
  // first turn and starts the second at height L/2.
  const CrVec3 ring[4] = {{0, 0, 2}, {2, 0, 0}, {0, 0, -2}, {-2, 0, 0}};
  for (int i = 0; i < 9; ++i) {
    const CrVec3 want = {ring[i % 4].x, 0.5 * i, ring[i % 4].z};
    ExpectPointNear(chain[i]->position, want, 1e-12, "helix vertex " + std::to_string(i));
  }
  EXPECT_NEAR(chain[4]->position.y, 2.0, 1e-12);
  closed_meshes::VerifyMesh(mesh);

  // One step takes the whole helix back.
  mesh->SwapWithSavedLists(false);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(CountsOf(mesh), (Counts{0, 0, 0}));
}

TEST_F(CurveBuildersTest, SineWaveLiesFlatAtHalfTheRadius) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  MakeSineWave(*mesh, {3.0, 2.0}, {1, 4});
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(CountsOf(mesh), (Counts{5, 4, 0}));
  std::vector<CrMVertex*> chain = WalkChainFrom(FirstChainEnd(mesh));
  ASSERT_EQ(chain.size(), 5u);
  if (chain.front()->position.y > chain.back()->position.y) std::reverse(chain.begin(), chain.end());
  const double x[5] = {0, 1, 0, -1, 0};
  for (int i = 0; i < 5; ++i)
    ExpectPointNear(chain[i]->position, {x[i], 0.75 * i, 0.0}, 1e-12, "wave vertex " + std::to_string(i));
  closed_meshes::VerifyMesh(mesh);
}

TEST_F(CurveBuildersTest, BuildersDeclineCountsAndSizesTheyCannotMake) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    CurveSize size;
    CurveCounts counts;
  } cases[] = {
      {"no turns", {1, 1}, {0, 4}},
      {"no steps", {1, 1}, {2, 0}},
      {"negative turns", {1, 1}, {-3, 4}},
      {"too many vertices", {1, 1}, {1 << 20, 1 << 20}},
      {"a length without end", {inf, 1}, {1, 4}},
      {"a radius that is no number", {1, std::numeric_limits<double>::quiet_NaN()}, {1, 4}},
  };
  for (bool wave : {false, true}) {
    for (const auto& c : cases) {
      MeshBuilder b;
      CrMMeshObj* mesh = b.mesh();
      mesh->EndEdit(false);
      if (wave)
        MakeSineWave(*mesh, c.size, c.counts);
      else
        MakeHelix(*mesh, c.size, c.counts);
      EXPECT_EQ(gEngine.errorState, kCrStateNotice) << c.name;
      EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << c.name;
      CrClearError();
      EXPECT_EQ(CountsOf(mesh), (Counts{0, 0, 0})) << c.name;
    }
  }
}

TEST_F(CurveBuildersTest, OpenChainTest) {
  const struct {
    const char* name;
    int shape;  // 0 chain, 1 closed loop of lines, 2 star, 3 triangle face, 4 two chains
    bool plain, checked;
  } cases[] = {
      {"chain", 0, true, true},  {"loop of lines", 1, true, false}, {"star", 2, true, false},
      {"face", 3, false, false}, {"two chains", 4, true, false},
  };
  for (const auto& c : cases) {
    MeshBuilder b;
    CrMVertex* v[4] = {b.Vertex(0, 0, 0), b.Vertex(1, 0, 0), b.Vertex(1, 1, 0), b.Vertex(0, 1, 0)};
    switch (c.shape) {
      case 0:
        b.Line(v[0], v[1]);
        b.Line(v[1], v[2]);
        b.Line(v[2], v[3]);
        break;
      case 1:
        for (int i = 0; i < 4; ++i) b.Line(v[i], v[(i + 1) % 4]);
        break;
      case 2:
        for (int i = 1; i < 4; ++i) b.Line(v[0], v[i]);
        break;
      case 3: b.Face(v[0], v[1], v[2]); break;
      case 4:
        b.Line(v[0], v[1]);
        b.Line(v[2], v[3]);
        break;
    }
    EXPECT_EQ(IsOpenLineChain(*b.mesh(), false), c.plain) << c.name;
    EXPECT_EQ(IsOpenLineChain(*b.mesh(), true), c.checked) << c.name;
  }
}

TEST_F(CurveBuildersTest, ChainReadOutStartsFromTheNearerEndThroughTheMatrix) {
  MeshBuilder b;
  CrMVertex* v[4] = {b.Vertex(0, 0, 0), b.Vertex(1, 0, 0), b.Vertex(2, 0, 0), b.Vertex(3, 0, 0)};
  b.Line(v[1], v[0]);
  b.Line(v[1], v[2]);
  b.Line(v[3], v[2]);
  CrMMeshObj* mesh = b.mesh();
  // The ends in list order: the list has the newest vertex first.
  ASSERT_EQ(FirstChainEnd(mesh), v[3]);
  // x mirrored, then everything carried up by 10: vertex i lands at (-i, 10, 0).
  CrMatrix m;
  const CrVec3 up = {0, 10, 0};
  CrMatScale(CrMatIdentity(&m), -1, 1, 1, &m);
  CrMatPostTranslate(&m, &up, &m);
  const struct {
    const char* name;
    CrVec3 point;
    bool fromV0;
  } cases[] = {
      {"near the carried v0", {0, 10, 0}, true},
      {"near the carried v3", {-3.2, 10, 0}, false},
      // Equally near: the second end found in the list, v0.
      {"equally near", {-1.5, 10, 0}, true},
      // Near v3 where it stands, but near v0 where the matrix carries them.
      {"near v3 only before carrying", {3, 0, 0}, true},
  };
  for (const auto& c : cases) {
    CrMVec3Array points;
    ChainPointsFromNearestEnd(*mesh, m, c.point, &points);
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    ASSERT_EQ(points.Count(), 4) << c.name;
    for (int i = 0; i < 4; ++i) {
      const double index = c.fromV0 ? i : 3 - i;
      ExpectPointNear(points[i], {-index, 10, 0}, 0.0, c.name);
    }
  }
}

TEST_F(CurveBuildersTest, ChainReadOutDeclinesWhatIsNoOpenChain) {
  for (int shape : {0, 1, 2}) {
    MeshBuilder b;
    CrMVertex* v[3] = {b.Vertex(0, 0, 0), b.Vertex(1, 0, 0), b.Vertex(0, 1, 0)};
    if (shape == 0) {
      for (int i = 0; i < 3; ++i) b.Line(v[i], v[(i + 1) % 3]);
    } else if (shape == 1) {
      b.Face(v[0], v[1], v[2]);
    }
    CrMatrix identity;
    CrMatIdentity(&identity);
    CrMVec3Array points;
    ChainPointsFromNearestEnd(*b.mesh(), identity, {0, 0, 0}, &points);
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << shape;
    EXPECT_EQ(points.Count(), 0) << shape;
    CrClearError();
  }
}

// Two selected vertices at (-0.5, 0, 0) and (0.5, 0, 0) on a triangle with a third,
// unselected, and the path (0, 0, 0), (1, 0, 0), (1, 1, 0): a right-angle bend at the
// second point.
struct PathScene {
  explicit PathScene(MeshBuilder& b) {
    left = b.Vertex(-0.5, 0, 0);
    right = b.Vertex(0.5, 0, 0);
    still = b.Vertex(0, -1, 0);
    b.Face(left, still, right);
    b.mesh()->EndEdit(false);
    left->flags |= CrMVertex::kSelected;
    right->flags |= CrMVertex::kSelected;
    b.mesh()->InvalidateSelectionCache();
    for (const CrVec3& p : {CrVec3{0, 0, 0}, CrVec3{1, 0, 0}, CrVec3{1, 1, 0}}) path.Add(p);
  }
  CrMVertex *left, *right, *still;
  CrMVec3Array path;
};

TEST_F(CurveBuildersTest, SelectionStepsAlongThePathAndTurnsByHalfTheBend) {
  const double h = 0.5 * std::sqrt(0.5);
  const struct {
    bool turn;
    CrVec3 left, right;
  } cases[] = {
      {false, {0.5, 0, 0}, {1.5, 0, 0}},
      // Half the right angle about +z round their mean (1, 0, 0).
      {true, {1 - h, -h, 0}, {1 + h, h, 0}},
  };
  for (const auto& c : cases) {
    MeshBuilder b;
    PathScene s(b);
    CrMMeshObj* mesh = b.mesh();
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    MoveSelectionAlongPath(*mesh, c.turn, 1, s.path);
    ASSERT_EQ(gEngine.errorState, 0) << c.turn;
    ExpectPointNear(s.left->position, c.left, 1e-12, c.turn ? "turned left" : "left");
    ExpectPointNear(s.right->position, c.right, 1e-12, c.turn ? "turned right" : "right");
    ExpectPointNear(s.still->position, {0, -1, 0}, 0.0, "unselected");
    ExpectSound(mesh, "moved");
    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.turn;
  }
}

TEST_F(CurveBuildersTest, SelectionStepTurnsByTheBendsAtBothEndsOfTheStep) {
  // The path bends by a right angle at (1, 0, 0) and again at (1, 1, 0); stepping from the
  // second point to the third turns by half of each: a right angle in all.
  MeshBuilder b;
  PathScene s(b);
  s.path.Add({0, 1, 0});
  MoveSelectionAlongPath(*b.mesh(), true, 2, s.path);
  ASSERT_EQ(gEngine.errorState, 0);
  // Moved by (0, 1, 0) to (-0.5, 1, 0) and (0.5, 1, 0), then a quarter turn about +z round
  // their mean (0, 1, 0).
  ExpectPointNear(s.left->position, {0, 0.5, 0}, 1e-12, "left");
  ExpectPointNear(s.right->position, {0, 1.5, 0}, 1e-12, "right");
}

TEST_F(CurveBuildersTest, SelectionStepDeclinesWithoutAStepOrASelection) {
  MeshBuilder b;
  PathScene s(b);
  CrMMeshObj* mesh = b.mesh();
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  for (int k : {0, 3, -1, 1 << 30}) {
    MoveSelectionAlongPath(*mesh, true, k, s.path);
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << k;
    CrClearError();
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << k;
  }
  s.left->flags &= ~CrMVertex::kSelected;
  s.right->flags &= ~CrMVertex::kSelected;
  mesh->InvalidateSelectionCache();
  const closed_meshes::Shape unselected = closed_meshes::ShapeOf(mesh);
  MoveSelectionAlongPath(*mesh, false, 1, s.path);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), unselected);
}

TEST_F(CurveBuildersTest, PlaneNormalFollowsTheAxisOfLeastSpread) {
  const CrVec3 up = {0, 1, 0};
  const struct {
    const char* name;
    std::vector<CrVec3> points;
    CrVec3 normal;
  } cases[] = {
      // z = 0.5 x + 0.25 y + 1, spread least along z: (c0, c1, 1) with c0 x + c1 y + c2 = -z.
      {"along z", {{0, 0, 1}, {4, 0, 3}, {0, 4, 2}, {4, 4, 4}}, {-0.5, -0.25, 1}},
      // x = 0.5 y - 0.25 z + 2, spread least along x.
      {"along x", {{2, 0, 0}, {4, 4, 0}, {1, 0, 4}, {3, 4, 4}}, {1, -0.5, 0.25}},
      // y = 0.25 x + 0.25 z + 2, spread least along y.
      {"along y", {{0, 2, 0}, {4, 3, 0}, {0, 3, 4}, {4, 4, 4}}, {-0.25, 1, -0.25}},
      {"two points", {{0, 0, 0}, {1, 5, 2}}, up},
      // In line: the least-squares system has no solution and the answer is upright.
      {"three in line", {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}}, up},
      {"all at one place", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, up},
      // In line but for rounding: no plane either.
      {"in line within rounding", {{0.1, 0.2, 0.3}, {0.2, 0.4, 0.6}, {0.3, 0.6, 0.9}, {0.7, 1.4, 2.1}}, up},
      // Spread along the line, the plane still found from a small step off it.
      {"long and thin", {{0, 0, 0}, {1000, 0, 0}, {0, 0.001, 0.001}, {1000, 0.001, 0.001}}, {0, -1, 1}},
  };
  for (const auto& c : cases) {
    MeshBuilder b;
    CrMPtrArray<CrMVertex> vertices;
    for (const CrVec3& p : c.points) vertices.Add(b.Vertex(p.x, p.y, p.z));
    const CrVec3 n = FitPlaneNormal(vertices);
    EXPECT_EQ(gEngine.errorState, 0) << c.name;
    ASSERT_TRUE(CrVecIsFinite(n)) << c.name;
    ExpectPointNear(n, c.normal, 1e-9, c.name);
  }
}

TEST_F(CurveBuildersTest, CornerBisectorPoint) {
  const struct {
    const char* name;
    CrVec3 a, b, o, c;
    CrVec3 want;
  } cases[] = {
      // A right angle with unit legs and c far away: 1 / sin 45 degrees along the bisector.
      {"right angle", {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {10, 10, 0}, {1, 1, 0}},
      // The shorter leg sets the distance.
      {"shorter leg", {3, 0, 0}, {0, 1, 0}, {0, 0, 0}, {10, 10, 0}, {1, 1, 0}},
      // c nearer than 1.2 times that distance: |c - o| / 1.2.
      {"near c", {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0.6, 0.6, 0}, {0.5, 0.5, 0}},
      // Legs in line: no circle touches both; |c - o| / 1.2 along their sum.
      {"legs in line", {2, 0, 0}, {5, 0, 0}, {1, 0, 0}, {1, 2.4, 0}, {3, 0, 0}},
      // Moved away from the origin.
      {"moved", {6, 2, 3}, {5, 3, 3}, {5, 2, 3}, {50, 50, 3}, {6, 3, 3}},
  };
  for (const auto& c : cases) {
    const CrVec3 p = CornerBisectorPoint(c.a, c.b, c.o, c.c);
    ExpectPointNear(p, c.want, 1e-12, c.name);
  }
  const CrVec3 p = CornerBisectorPoint({1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {10, 10, 0});
  EXPECT_NEAR(std::sqrt(CrVecDot(p, p)), 1.41421356, 1e-8);
}

TEST_F(CurveBuildersTest, RandomBuildsAndPathStepsUndoToTheStart) {
  for (StartMesh start : {StartMesh::kCube, StartMesh::kSphere, StartMesh::kOpenGrid, StartMesh::kHoledSphere}) {
    for (int run = 0; run < 6; ++run) {
      MeshBuilder b;
      BuildStart(b, start);
      CrMMeshObj* mesh = b.mesh();
      std::mt19937 random(6007u * static_cast<unsigned>(start) + run);
      for (CrMVertex* v : LiveOf(mesh->VertexList()))
        if (random() % 3 == 0) v->flags |= CrMVertex::kSelected;
      mesh->InvalidateSelectionCache();
      const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
      std::uniform_real_distribution<double> coordinate(-2.0, 2.0);
      CrMVec3Array path;
      for (int i = 0; i < 6; ++i) path.Add({coordinate(random), coordinate(random), coordinate(random)});
      // A repeated point and three in line, where the path has no bend to turn by.
      path[3] = path[2];
      path.Add(CrVecAdd(path[5], CrVecSub(path[5], path[4])));
      mesh->BeginEdit();
      for (int step = 0; step < 12; ++step) {
        const Counts counts = CountsOf(mesh);
        const int op = static_cast<int>(random() % 3);
        const CurveCounts curve = {static_cast<int32_t>(random() % 3), static_cast<int32_t>(random() % 5)};
        if (op == 0) {
          MakeHelix(*mesh, {coordinate(random), coordinate(random)}, curve);
        } else if (op == 1) {
          MakeSineWave(*mesh, {coordinate(random), coordinate(random)}, curve);
        } else {
          MoveSelectionAlongPath(*mesh, random() % 2 == 0, static_cast<int32_t>(random() % 8), path);
        }
        ASSERT_FALSE(CrFailed()) << NameOf(start) << " run " << run << " step " << step << " op " << op;
        if (op < 2) {
          const int made = CrErrorSet() ? 0 : curve.turns * curve.steps;
          EXPECT_EQ(CountsOf(mesh),
                    (Counts{counts.vertices + (made ? made + 1 : 0), counts.lines + made, counts.faces}))
              << NameOf(start) << " step " << step;
        } else {
          EXPECT_EQ(CountsOf(mesh), counts);
        }
        CrClearError();
        for (CrMVertex* v : LiveOf(mesh->VertexList())) ASSERT_TRUE(CrVecIsFinite(v->position));
        ExpectSound(mesh, NameOf(start));
      }
      mesh->SwapWithSavedLists(false);
      ASSERT_EQ(gEngine.errorState, 0);
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << NameOf(start) << " run " << run;
      closed_meshes::VerifyMesh(mesh);
    }
  }
}

TEST_F(CurveBuildersTest, HelixThatRunsOutOfMemoryIsTakenBackWhole) {
  int64_t total = 0;
  // The element pools start empty for every try, so that the elements need new blocks.
  {
    CrResetElementPools();
    MeshBuilder b;
    b.mesh()->EndEdit(false);
    CrScopedAllocFailure count([&](std::size_t) { return ++total < 0; });
    MakeHelix(*b.mesh(), {2, 1}, {2, 3});
    ASSERT_EQ(gEngine.errorState, 0);
  }
  ASSERT_GT(total, 0);
  int failures = 0;
  for (int64_t failAt = 0; failAt < total; ++failAt) {
    CrResetElementPools();
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
    {
      int64_t calls = 0;
      CrScopedAllocFailure fail([&](std::size_t) { return calls++ == failAt; });
      MakeHelix(*mesh, {2, 1}, {2, 3});
    }
    const bool failed = CrFailed();
    if (failed) ++failures;
    CrClearError();
    if (!failed) {
      EXPECT_EQ(CountsOf(mesh), (Counts{7, 6, 0})) << failAt;
    }
    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0) << failAt;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << failAt;
  }
  EXPECT_GT(failures, 0);
}

TEST_F(CurveBuildersTest, ASweepRowCopiesTheSelectedLinesAndJoinsThemByQuads) {
  // A chain of two lines: its copy (3 vertices, 2 lines) joined to it by two quads (3
  // rails, 2 diagonals, 4 faces): 6 vertices, 2 + 2 + 3 + 2 = 9 lines, 4 faces; the
  // selection moves to the copies. A second row on top: the copies' lines now have one
  // face each: 9 vertices, 16 lines, 8 faces.
  MeshBuilder b;
  CrMVertex* v0 = b.Vertex(0, 0, 0);
  CrMVertex* v1 = b.Vertex(1, 0, 0);
  CrMVertex* v2 = b.Vertex(2, 0, 0);
  b.Line(v0, v1);
  b.Line(v1, v2);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  mesh->BeginEdit();
  CrMPtrArray<CrMFace> faces;
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMVertex> vertices;
  CollectAll(*mesh, &faces, &lines, &vertices);
  SelectElements(*mesh, nullptr, &lines, &vertices);
  SweepSelectedLinesOneRow(*mesh, b.material());
  ASSERT_EQ(CrErrorState(), 0);
  EXPECT_EQ(CountsOf(mesh), (Counts{6, 9, 4}));
  EXPECT_FALSE(v0->flags & CrMVertex::kSelected);
  int selected = 0;
  for (CrMVertex* v : *mesh->VertexList())
    if (v->flags & CrMVertex::kSelected) ++selected;
  EXPECT_EQ(selected, 3);
  SweepSelectedLinesOneRow(*mesh, b.material());
  ASSERT_EQ(CrErrorState(), 0);
  EXPECT_EQ(CountsOf(mesh), (Counts{9, 16, 8}));
  b.VerifyAll(1);
  // Undo takes both rows back.
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(CountsOf(mesh), (Counts{3, 2, 0}));
}

}  // namespace
