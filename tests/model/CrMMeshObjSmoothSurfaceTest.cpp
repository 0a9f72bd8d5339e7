// The mesh's smooth surface: level 0 from the elements with its sharpness, and the
// subdivision rules checked against positions worked out independently.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "engine/base/CrAlloc.h"
#include "engine/base/EngineGlobals.h"
#include "engine/surface/CrMMetaSurf.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/model/SmoothTestSupport.h"

namespace {

using namespace smoothtest;

class CrMMeshObjSmoothSurfaceTest : public ModelTest {
 protected:
  const CrMMetaSurf& Build(int32_t levels, bool animated = false) {
    EXPECT_TRUE(mesh()->BuildSmoothSurface(levels, animated));
    EXPECT_EQ(gEngine.errorState, 0);
    return *mesh()->GetSmoothSurface();
  }
  void TearDown() override {
    holder_.reset();  // the elements go back to their pools before the pools are reset
    ModelTest::TearDown();
  }
  CrMMeshObj* mesh() { return builder_.mesh(); }
  std::unique_ptr<MeshBuilder> holder_ = std::make_unique<MeshBuilder>();
  MeshBuilder& builder_ = *holder_;
};

TEST_F(CrMMeshObjSmoothSurfaceTest, LevelZeroHoldsTheQuadsAndTrianglesOfTheMesh) {
  BuildPolyMesh(builder_, Cube());
  const CrMMetaSurf& cube = Build(0);
  EXPECT_EQ(cube.PointCount(), 8);
  EXPECT_EQ(cube.EdgeCount(), 12);  // the hidden diagonals make no edge items
  EXPECT_EQ(cube.FaceCount(), 6);
  for (int32_t f = 0; f < cube.FaceCount(); ++f) EXPECT_EQ(cube.FaceCorners(f, nullptr, nullptr), 4);
  EXPECT_EQ(cube.segmentsPerEdge, 1);

  MeshBuilder tetra;
  tetra.Tetrahedron();
  ASSERT_TRUE(tetra.mesh()->BuildSmoothSurface(0, false));
  const CrMMetaSurf& t = *tetra.mesh()->GetSmoothSurface();
  EXPECT_EQ(t.FaceCount(), 4);
  EXPECT_EQ(t.EdgeCount(), 6);
  for (int32_t f = 0; f < t.FaceCount(); ++f) EXPECT_EQ(t.FaceCorners(f, nullptr, nullptr), 3);
}

TEST_F(CrMMeshObjSmoothSurfaceTest, SharpnessComesFromFlagsAndCreaseLevels) {
  std::vector<CrMVertex*> v = BuildPolyMesh(builder_, Cube());
  v[0]->flags |= CrMVertex::kSharp;
  v[1]->SetLevel(255);
  v[2]->SetLevel(254);
  CrMLine* crease = v[4]->FindLineTo(v[6]);
  crease->flags |= CrMLine::kSharp;
  CrMLine* graded = v[1]->FindLineTo(v[3]);
  graded->SetLevel(254);
  CrMLine* white = v[5]->FindLineTo(v[7]);
  white->colour[0] = white->colour[1] = 255;
  white->colour[2] = 100;

  struct Case {
    bool animated;
    double corner, level255, level254, creaseLine, gradedLine;
  };
  // Levels below 254.99 are softened to seven tenths; 255 is full sharpness.
  auto ofLevel = [](int32_t level) { return (level < 254.99 ? level * 0.7 : level) * 3.01 / 255; };
  EXPECT_NEAR(ofLevel(v[2]->GetLevel()), 254 * 0.7 * 3.01 / 255, 0.02);
  const Case cases[] = {
      {false, 3.01, ofLevel(v[1]->GetLevel()), ofLevel(v[2]->GetLevel()), 3.01, ofLevel(graded->GetLevel())},
      {true, 3.01, 0.0, 0.0, 3.01, 0.0}};
  EXPECT_DOUBLE_EQ(ofLevel(255), 3.01);
  for (const Case& c : cases) {
    const CrMMetaSurf& s = Build(0, c.animated);
    EXPECT_DOUBLE_EQ(s.Point(v[0]->GetId()).sharpness, c.corner);
    EXPECT_DOUBLE_EQ(s.Point(v[1]->GetId()).sharpness, c.level255);
    EXPECT_NEAR(s.Point(v[2]->GetId()).sharpness, c.level254, 1e-12);
    EXPECT_DOUBLE_EQ(s.Point(v[3]->GetId()).sharpness, 0.0);
    EXPECT_DOUBLE_EQ(s.Edge(crease->GetId()).sharpness, c.creaseLine);
    EXPECT_EQ(s.Edge(crease->GetId()).kind, 1);
    EXPECT_NEAR(s.Edge(graded->GetId()).sharpness, c.gradedLine, 1e-12);
    EXPECT_EQ(s.Edge(graded->GetId()).kind, 0);
    const CrMSurfEdge& w = s.Edge(white->GetId());
    EXPECT_EQ(w.colour[0], 253);
    EXPECT_EQ(w.colour[1], 253);
    EXPECT_EQ(w.colour[2], 99);
    EXPECT_EQ(s.animated, c.animated ? 1 : 0);
  }
}

TEST_F(CrMMeshObjSmoothSurfaceTest, ClosedMeshesRefineByTheSmoothRules) {
  struct Case {
    const char* name;
    PolyMesh poly;
  };
  PolyMesh tetra;
  tetra.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  tetra.faces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  const Case cases[] = {{"cube", Cube()}, {"tetrahedron", tetra}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshBuilder b;
    BuildPolyMesh(b, c.poly);
    for (int32_t levels = 1; levels <= 2; ++levels) {
      ASSERT_TRUE(b.mesh()->BuildSmoothSurface(levels, false));
      const CrMMetaSurf& s = *b.mesh()->GetSmoothSurface();
      ExpectSamePoints(s, ReferenceLevels(c.poly, levels).points, 1e-9);
      ExpectClosedQuads(s);
      EXPECT_EQ(s.segmentsPerEdge, 1 << levels);
    }
  }
}

TEST_F(CrMMeshObjSmoothSurfaceTest, ACubeCornerMovesByTheValenceThreeRule) {
  BuildPolyMesh(builder_, Cube());
  const CrMMetaSurf& s = Build(1);
  // (n - 2)/n P + (sum of neighbours)/n^2 + (sum of face centres)/n^2 with n = 3 moves
  // the corner (1, 1, 1) to 1/3 + 1/9 + 1/9 = 5/9 on each axis.
  bool found = false;
  for (int32_t i = 0; i < s.PointCount(); ++i) {
    const CrVec3& p = s.Point(i).position;
    if (std::fabs(p.x - 5.0 / 9) < 1e-12 && std::fabs(p.y - 5.0 / 9) < 1e-12 && std::fabs(p.z - 5.0 / 9) < 1e-12)
      found = true;
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(s.PointCount(), 26);
  EXPECT_EQ(s.EdgeCount(), 48);
  EXPECT_EQ(s.FaceCount(), 24);
}

TEST_F(CrMMeshObjSmoothSurfaceTest, AnOpenGridStaysFlatWithItsBorderAsACrease) {
  const PolyMesh grid = TiltedGrid(3);
  BuildPolyMesh(builder_, grid);
  for (int32_t levels = 1; levels <= 3; ++levels) {
    SCOPED_TRACE(levels);
    const CrMMetaSurf& s = Build(levels);
    ExpectSamePoints(s, ReferenceLevels(grid, levels).points, 1e-9);
    for (int32_t i = 0; i < s.PointCount(); ++i) {
      const CrVec3& p = s.Point(i).position;
      EXPECT_NEAR(p.z, 0.3 * p.x + 0.2 * p.y, 1e-12);
    }
    for (int32_t f = 0; f < s.FaceCount(); ++f) EXPECT_EQ(s.FaceCorners(f, nullptr, nullptr), 4);
  }
}

TEST_F(CrMMeshObjSmoothSurfaceTest, ACreaseLoopStaysSharpForThreeStepsAndSoftensInTheFourth) {
  PolyMesh cube = Cube();
  // The loop round the top face z = 1.
  for (auto e : {Key(4, 5), Key(5, 7), Key(7, 6), Key(6, 4)}) cube.sharp.insert(e);
  BuildPolyMesh(builder_, cube);
  for (int32_t levels = 1; levels <= 3; ++levels) {
    SCOPED_TRACE(levels);
    const CrMMetaSurf& s = Build(levels);
    ExpectSamePoints(s, ReferenceLevels(cube, levels).points, 1e-9);
    ExpectClosedQuads(s);
    // The crease halves lose one per step: 2.01, 1.01, 0.01.
    int32_t creaseHalves = 0;
    for (int32_t i = 0; i < s.EdgeCount(); ++i) {
      const CrMSurfEdge& e = s.Edge(i);
      if (e.kind != 1) continue;
      ++creaseHalves;
      EXPECT_NEAR(e.sharpness, 3.01 - levels, 1e-12);
      // The crease stays in the top plane.
      EXPECT_NEAR(s.Point(e.endA).position.z, 1.0, 1e-12);
      EXPECT_NEAR(s.Point(e.endB).position.z, 1.0, 1e-12);
    }
    EXPECT_EQ(creaseHalves, 4 << levels);
  }
  // In the fourth step the crease is blended towards the smooth rules (weight 0.01 for
  // its edge points, 0.01 of the crease rule for its points): it leaves the top plane.
  const CrMMetaSurf& s = Build(4);
  double lowest = 1.0;
  for (int32_t i = 0; i < s.EdgeCount(); ++i) {
    const CrMSurfEdge& e = s.Edge(i);
    if (e.kind != 1) continue;
    EXPECT_DOUBLE_EQ(e.sharpness, 0.0);
    lowest = std::min({lowest, s.Point(e.endA).position.z, s.Point(e.endB).position.z});
  }
  EXPECT_LT(lowest, 1.0);
  EXPECT_GT(lowest, 0.9);
}

TEST_F(CrMMeshObjSmoothSurfaceTest, HalfMeshOnTheMirrorPlaneRefinesAsTheWholeMesh) {
  // The box [-1, 1]^3 with its four side faces cut at x = 0, and its half x >= 0 open on
  // the mirror plane.
  PolyMesh whole;
  const double xs[3] = {-1, 0, 1};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) whole.points.push_back({xs[i], j ? 1.0 : -1.0, k ? 1.0 : -1.0});
  auto at = [](int i, int j, int k) { return i * 4 + j * 2 + k; };
  whole.faces = {{at(0, 0, 0), at(0, 0, 1), at(0, 1, 1), at(0, 1, 0)},
                 {at(2, 0, 0), at(2, 1, 0), at(2, 1, 1), at(2, 0, 1)}};
  for (int i = 0; i < 2; ++i) {
    whole.faces.push_back({at(i, 0, 0), at(i + 1, 0, 0), at(i + 1, 0, 1), at(i, 0, 1)});  // y = -1
    whole.faces.push_back({at(i, 1, 0), at(i, 1, 1), at(i + 1, 1, 1), at(i + 1, 1, 0)});  // y = 1
    whole.faces.push_back({at(i, 0, 0), at(i, 1, 0), at(i + 1, 1, 0), at(i + 1, 0, 0)});  // z = -1
    whole.faces.push_back({at(i, 0, 1), at(i + 1, 0, 1), at(i + 1, 1, 1), at(i, 1, 1)});  // z = 1
  }
  PolyMesh half;
  half.points = whole.points;
  for (const auto& f : whole.faces) {
    bool right = true;
    for (int v : f) right = right && whole.points[v].x >= 0.0;
    if (right) half.faces.push_back(f);
  }
  ASSERT_EQ(half.faces.size(), 5u);

  MeshBuilder full;
  BuildPolyMesh(full, whole);
  std::vector<CrMVertex*> v = BuildPolyMesh(builder_, half);
  for (CrMVertex* vertex : v)
    if (vertex->position.x == 0.0) vertex->flags |= CrMVertex::kOnMirrorPlane;
  mesh()->SetMirrored(1);

  for (int32_t levels = 1; levels <= 2; ++levels) {
    SCOPED_TRACE(levels);
    ASSERT_TRUE(full.mesh()->BuildSmoothSurface(levels, false));
    const CrMMetaSurf& halfSurface = Build(levels);
    const CrMMetaSurf& wholeSurface = *full.mesh()->GetSmoothSurface();
    std::vector<CrVec3> expected;
    for (int32_t i = 0; i < wholeSurface.PointCount(); ++i)
      if (wholeSurface.Point(i).position.x > -1e-12) expected.push_back(wholeSurface.Point(i).position);
    // The half also keeps the left vertices it does not use (no edges, no moved point).
    std::vector<CrVec3> got;
    int32_t seamPoints = 0;
    for (int32_t i = 0; i < halfSurface.PointCount(); ++i) {
      const CrVec3& p = halfSurface.Point(i).position;
      if (halfSurface.Point(i).firstEdge < 0) continue;
      got.push_back(p);
      if (p.x == 0.0) ++seamPoints;
    }
    ASSERT_EQ(got.size(), expected.size());
    for (const CrVec3& p : expected) {
      double best = 1e9;
      for (const CrVec3& q : got)
        best = std::min(best, std::fabs(p.x - q.x) + std::fabs(p.y - q.y) + std::fabs(p.z - q.z));
      EXPECT_LT(best, 1e-9) << p.x << " " << p.y << " " << p.z;
    }
    EXPECT_GT(seamPoints, 0);  // seam points stay exactly on the plane
    // Normals at the seam lie in the plane: the mirror image continues the surface.
    for (int32_t f = 0; f < halfSurface.FaceCount(); ++f) {
      CrVec3 positions[4], normals[4], flat;
      halfSurface.FaceDrawCorners(f, positions, normals, &flat);
      for (int c = 0; c < 4; ++c) {
        if (positions[c].x == 0.0) {
          EXPECT_NEAR(normals[c].x, 0.0, 1e-12) << f;
        }
      }
    }
  }
}

TEST_F(CrMMeshObjSmoothSurfaceTest, CurveLinesInAnOpenWedgeAreLeftOutOfTheRings) {
  // A faceless line from a border corner of the grid out into the open: it has no edge
  // item, and the rings round its end pass over it.
  const PolyMesh grid = TiltedGrid(2);
  std::vector<CrMVertex*> v = BuildPolyMesh(builder_, grid);
  ASSERT_NE(builder_.Line(v[0], builder_.Vertex(-1, -1, -0.5)), nullptr);
  const CrMMetaSurf& s = Build(1);
  EXPECT_EQ(s.EdgeCount(), 2 * 12 + 16);
  ExpectSamePoints(s, ReferenceLevels(grid, 1).points, 1e-9);
}

TEST_F(CrMMeshObjSmoothSurfaceTest, KeptOriginsLeadBackToTheElementsAndVerticesToTheirPoints) {
  std::vector<CrMVertex*> v = BuildPolyMesh(builder_, Cube());
  mesh()->SmoothSurface()->keepOrigins = 1;
  for (int32_t levels : {1, 2}) {
    SCOPED_TRACE(levels);
    const CrMMetaSurf& s = Build(levels);
    const CrMSurfLevel& level = s.Result();
    ASSERT_EQ(level.pointOrigins.Count(), s.PointCount());
    ASSERT_EQ(level.edgeOrigins.Count(), s.EdgeCount());
    ASSERT_EQ(level.faceOrigins.Count(), s.FaceCount());
    // The first points are the moved vertices, each from its own vertex, which now names
    // it by its id.
    for (CrMVertex* vertex : v) {
      const int32_t p = vertex->GetId();
      ASSERT_GE(p, 0);
      ASSERT_LT(p, s.PointCount());
      EXPECT_EQ(level.pointOrigins[p].Vertex(), vertex);
      const CrVec3& at = s.Point(p).position;
      // Each corner moves straight towards the centre.
      EXPECT_NEAR(at.x * vertex->position.y, at.y * vertex->position.x, 1e-12);
      EXPECT_LT(std::fabs(at.x), 1.0);
    }
    int32_t fromLines = 0, fromFaces = 0;
    for (int32_t i = 0; i < level.pointOrigins.Count(); ++i) {
      fromLines += level.pointOrigins[i].Line() != nullptr;
      fromFaces += level.pointOrigins[i].Face() != nullptr;
    }
    // Level 2: the moved edge points of level 1 and the edge points of their halves.
    EXPECT_EQ(fromLines, levels == 1 ? 12 : 12 + 24);
    EXPECT_GT(fromFaces, 0);
    for (int32_t f = 0; f < level.faceOrigins.Count(); ++f) EXPECT_NE(level.faceOrigins[f].Face(), nullptr);
  }
}

TEST_F(CrMMeshObjSmoothSurfaceTest, APendingNoticeDoesNotStopTheBuild) {
  BuildPolyMesh(builder_, Cube());
  CrSetNotice(kCrNoticeDeclined);
  EXPECT_TRUE(mesh()->BuildSmoothSurface(2, false));
  EXPECT_EQ(mesh()->GetSmoothSurface()->FaceCount(), 96);
  EXPECT_EQ(gEngine.errorState, kCrStateNotice);
  CrClearError();
}

TEST_F(CrMMeshObjSmoothSurfaceTest, SubdividingZeroLevelsOnlyFreesTheWorkLevel) {
  BuildPolyMesh(builder_, Cube());
  const CrMMetaSurf& s = Build(1);
  const int32_t points = s.PointCount();
  mesh()->SmoothSurface()->Subdivide(0);
  EXPECT_EQ(s.PointCount(), points);
  EXPECT_EQ(gEngine.errorState, 0);
}

TEST_F(CrMMeshObjSmoothSurfaceTest, LevelsBeyondTheItemRangeAreRefusedAsOutOfMemory) {
  BuildPolyMesh(builder_, Cube());
  for (int32_t levels : {13, 16, 40, std::numeric_limits<int32_t>::max()}) {
    SCOPED_TRACE(levels);
    CrClearError();
    EXPECT_FALSE(mesh()->BuildSmoothSurface(levels, false));
    EXPECT_EQ(gEngine.errorState, kCrStateFailed);
    EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
    EXPECT_FALSE(mesh()->GetSmoothSurface()->IsBuilt());
  }
  CrClearError();
  int64_t points = 0, edges = 0, faces = 0;
  mesh()->BuildSmoothSurface(0, false);
  EXPECT_TRUE(mesh()->GetSmoothSurface()->RefinedCounts(3, &points, &edges, &faces));
  EXPECT_EQ(faces, 6 * 64);
  EXPECT_EQ(edges, 12 * 64);
  EXPECT_EQ(points, 2 + edges - faces);  // a closed surface of genus 0: V - E + F = 2
}

TEST_F(CrMMeshObjSmoothSurfaceTest, OutOfMemoryLeavesNothingToDraw) {
  BuildPolyMesh(builder_, Cube());
  ASSERT_TRUE(mesh()->BuildSmoothSurface(2, false));
  // A rebuild of the same mesh reuses its blocks: it allocates nothing that could fail.
  {
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    EXPECT_TRUE(mesh()->BuildSmoothSurface(2, false));
    EXPECT_TRUE(mesh()->GetSmoothSurface()->HasDrawData());
  }
  // Emptied for a rebuild, it keeps them.
  mesh()->ResetSmoothSurface();
  EXPECT_FALSE(mesh()->GetSmoothSurface()->IsBuilt());
  {
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    EXPECT_TRUE(mesh()->BuildSmoothSurface(2, false));
    EXPECT_TRUE(mesh()->GetSmoothSurface()->HasDrawData());
  }
  // Freed, it needs them again.
  mesh()->SmoothSurface()->FreeResultLevel();
  mesh()->SmoothSurface()->FreeWorkLevel();
  {
    // Blocks of a level-2 cube's size fail; the small ones of the mesh still succeed.
    CrScopedAllocFailure fail([](std::size_t bytes) { return bytes >= 24 * 4 * sizeof(CrMSurfFace); });
    EXPECT_FALSE(mesh()->BuildSmoothSurface(2, false));
  }
  EXPECT_EQ(gEngine.errorState, kCrStateFailed);
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
  EXPECT_FALSE(mesh()->GetSmoothSurface()->IsBuilt());
  EXPECT_FALSE(mesh()->GetSmoothSurface()->HasDrawData());
  CrClearError();
  EXPECT_TRUE(mesh()->BuildSmoothSurface(2, false));
  EXPECT_TRUE(mesh()->GetSmoothSurface()->HasDrawData());
}

TEST_F(CrMMeshObjSmoothSurfaceTest, AnEditFreesTheSurfaceForRebuilding) {
  BuildPolyMesh(builder_, Cube());
  mesh()->EndEdit(false);
  ASSERT_TRUE(mesh()->BuildSmoothSurface(1, false));
  ASSERT_TRUE(mesh()->GetSmoothSurface()->IsBuilt());
  mesh()->BeginEdit();
  EXPECT_FALSE(mesh()->GetSmoothSurface()->IsBuilt());
  mesh()->EndEdit(false);
  ASSERT_TRUE(mesh()->BuildSmoothSurface(1, false));
  mesh()->ResetSmoothSurface();
  EXPECT_FALSE(mesh()->GetSmoothSurface()->IsBuilt());
}

TEST_F(CrMMeshObjSmoothSurfaceTest, AMeshThatGrewSinceTheLastBuildRefinesAsAWhole) {
  // The rebuild starts from the room of the cube's build, far too small for the grid
  // added beside it.
  PolyMesh whole = Cube();
  BuildPolyMesh(builder_, whole);
  ExpectSamePoints(Build(1), ReferenceLevels(whole, 1).points, 1e-9);
  PolyMesh grid = TiltedGrid(4);
  for (CrVec3& p : grid.points) p.x += 10.0;
  BuildPolyMesh(builder_, grid);
  const int offset = static_cast<int>(whole.points.size());
  whole.points.insert(whole.points.end(), grid.points.begin(), grid.points.end());
  for (std::vector<int> f : grid.faces) {
    for (int& c : f) c += offset;
    whole.faces.push_back(f);
  }
  for (int32_t levels : {2, 1}) {
    SCOPED_TRACE(levels);
    const CrMMetaSurf& s = Build(levels);
    ExpectSamePoints(s, ReferenceLevels(whole, levels).points, 1e-9);
    EXPECT_EQ(s.FaceCount(), static_cast<int32_t>(ReferenceLevels(whole, levels).faces.size()));
  }
}

TEST_F(CrMMeshObjSmoothSurfaceTest, CornerNormalsOfAFlatGridAreItsPlaneNormal) {
  BuildPolyMesh(builder_, TiltedGrid(2));
  const CrMMetaSurf& s = Build(2);
  CrVec3 expected = {-0.3, -0.2, 1.0};
  const double length = std::sqrt(0.09 + 0.04 + 1.0);
  expected = {expected.x / length, expected.y / length, expected.z / length};
  for (int32_t f = 0; f < s.FaceCount(); ++f) {
    CrVec3 positions[4], normals[4], flat;
    s.FaceDrawCorners(f, positions, normals, &flat);
    EXPECT_NEAR(flat.z, expected.z, 1e-9);
    for (const CrVec3& n : normals) {
      EXPECT_NEAR(n.x, expected.x, 1e-9);
      EXPECT_NEAR(n.y, expected.y, 1e-9);
      EXPECT_NEAR(n.z, expected.z, 1e-9);
    }
  }
}

TEST_F(CrMMeshObjSmoothSurfaceTest, CornerNormalsAreFlatAtSharpPointsAndAveragedElsewhere) {
  std::vector<CrMVertex*> v = BuildPolyMesh(builder_, Cube());
  v[7]->flags |= CrMVertex::kSharp;
  const CrMMetaSurf& s = Build(0);
  const double k = 1.0 / std::sqrt(3.0);
  int32_t sharpCorners = 0;
  for (int32_t f = 0; f < s.FaceCount(); ++f) {
    int32_t corners[4];
    s.FaceCorners(f, corners, nullptr);
    CrVec3 positions[4], normals[4], flat;
    s.FaceDrawCorners(f, positions, normals, &flat);
    for (int c = 0; c < 4; ++c) {
      if (corners[c] == v[7]->GetId()) {
        ++sharpCorners;
        EXPECT_NEAR(normals[c].x, flat.x, 1e-12);
        EXPECT_NEAR(normals[c].y, flat.y, 1e-12);
        EXPECT_NEAR(normals[c].z, flat.z, 1e-12);
      } else {
        // The three faces round a cube corner, summed: along the corner's diagonal.
        const CrVec3& p = positions[c];
        EXPECT_NEAR(normals[c].x, p.x * k, 1e-12);
        EXPECT_NEAR(normals[c].y, p.y * k, 1e-12);
        EXPECT_NEAR(normals[c].z, p.z * k, 1e-12);
      }
    }
  }
  EXPECT_EQ(sharpCorners, 3);
}

TEST_F(CrMMeshObjSmoothSurfaceTest, TextureCoordinatesAreSplitWithTheFaces) {
  CrMShader* textured = builder_.Material(true);
  ASSERT_TRUE(textured->HasTextureToDraw());
  CrMVertex* a = builder_.Vertex(0, 0, 0);
  CrMVertex* b = builder_.Vertex(1, 0, 0);
  CrMVertex* c = builder_.Vertex(1, 1, 0);
  CrMVertex* d = builder_.Vertex(0, 1, 0);
  CrMFace* f1 = builder_.Face(a, b, c);
  CrMFace* f2 = builder_.Face(a, c, d);
  ASSERT_TRUE(f1 && f2);
  f1->SetShader(textured);
  f2->SetShader(textured);
  const double uv1[6] = {0, 0, 1, 0, 1, 1};
  const double uv2[6] = {0, 0, 1, 1, 0, 1};
  f1->SetTexCoords(uv1);
  f2->SetTexCoords(uv2);
  ASSERT_TRUE(mesh()->JoinQuad(a->FindLineTo(c)));
  const CrMMetaSurf& s = Build(1);
  ASSERT_EQ(s.FaceCount(), 4);
  for (int32_t f = 0; f < s.FaceCount(); ++f) {
    float uv[8];
    ASSERT_TRUE(s.FaceTexCoords(f, uv));
    // Corner order G, edge point, corner, edge point: the average of the quad's
    // coordinates, two midpoints and an original corner's pair; v arrives raised by one.
    EXPECT_NEAR(uv[0], 0.5, 1e-6);
    EXPECT_NEAR(uv[1], 1.5, 1e-6);
    EXPECT_TRUE(uv[4] == 0.0f || uv[4] == 1.0f);
    EXPECT_TRUE(uv[5] == 1.0f || uv[5] == 2.0f);
    for (int k : {1, 3}) EXPECT_TRUE(uv[2 * k] == 0.5f || uv[2 * k + 1] == 1.5f) << k;
  }
}

}  // namespace
