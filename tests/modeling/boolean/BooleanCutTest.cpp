// The swept-polyline cut: the scores of cut loops along a direction and the best of them,
// keeping the best loop's piece or the pieces its mark reaches, the division of the faces
// along the cuts that are left, the ribbon the polyline sweeps, the cut's input carried
// through a transform, and the face grid in two dimensions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/boolean/Boolean.h"
#include "engine/modeling/division/FaceDivision.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/modeling/MeshEditTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

using namespace mesh_edit;

class BooleanCutTest : public ModelTest {};

constexpr double kBcPi = 3.14159265358979323846;

CrVec3 BcRing(double radius, int i) {
  const double a = 2 * kBcPi * i / 6;
  return {radius * std::cos(a), radius * std::sin(a), 0.0};
}

// A vertex on the line a-b at along (0 at a, 1 at b), lying on that line.
CrMVertex* BcOnLine(CrMMeshObj* mesh, CrMVertex* a, CrMVertex* b, double along) {
  CrMLine* line = a->FindLineTo(b);
  EXPECT_NE(line, nullptr);
  line->BackUp();
  CrMVertex* w = mesh->NewVertexAt(CrVecAdd(a->position, CrVecScale(CrVecSub(b->position, a->position), along)));
  w->EditWork().lineT = line->endA == a ? along : 1.0 - along;
  line->InsertAttachedVertex(w);
  return w;
}

// A cut line from a to z lying on face, with its side code.
CrMLine* BcDraw(MeshBuilder& b, CrMFace* face, CrMVertex* a, CrMVertex* z, int32_t side) {
  CrMLine* line = b.Line(a, z);
  line->SetSideCode(side);
  AttachDrawnLine(*b.mesh(), face, line);
  EXPECT_EQ(gEngine.errorState, 0);
  return line;
}

// A flat disc in z = 0, normals along +z: a fan of six triangles round the centre out to
// the inner ring (radius 1), and an annulus out to the outer ring (radius 2) whose quad i
// is split across the diagonal from inner corner i to outer corner i + 1. Two closed cut
// loops run round it counter-clockwise: loop A through the middles of the spokes (radius
// 0.5), loop B through the middles of the annulus's radial lines (radius 1.5) and of its
// diagonals. Side code 1 puts a loop's inside on its left, towards the centre.
//   13 + 6 + 12 = 31 vertices, 30 + 6 + 12 = 48 lines, 6 + 12 = 18 faces.
struct CutDisc {
  CutDisc(MeshBuilder& b, int32_t sideA, int32_t sideB, bool withA = true, bool withB = true) {
    CrMMeshObj* mesh = b.mesh();
    centre = b.Vertex(0, 0, 0);
    for (int i = 0; i < 6; ++i) {
      const CrVec3 p = BcRing(1, i);
      const CrVec3 q = BcRing(2, i);
      inner.push_back(b.Vertex(p.x, p.y, p.z));
      outer.push_back(b.Vertex(q.x, q.y, q.z));
    }
    for (int i = 0; i < 6; ++i) {
      const int j = (i + 1) % 6;
      fan.push_back(b.Face(centre, inner[i], inner[j]));
      annulusA.push_back(b.Face(inner[i], outer[i], outer[j]));
      annulusB.push_back(b.Face(inner[i], outer[j], inner[j]));
    }
    if (withA) {
      for (int i = 0; i < 6; ++i) loopA.push_back(BcOnLine(mesh, centre, inner[i], 0.5));
      for (int i = 0; i < 6; ++i) linesA.push_back(BcDraw(b, fan[i], loopA[i], loopA[(i + 1) % 6], sideA));
    }
    if (withB) {
      std::vector<CrMVertex*> radial, diagonal;
      for (int i = 0; i < 6; ++i) radial.push_back(BcOnLine(mesh, inner[i], outer[i], 0.5));
      for (int i = 0; i < 6; ++i) diagonal.push_back(BcOnLine(mesh, inner[i], outer[(i + 1) % 6], 0.5));
      for (int i = 0; i < 6; ++i) {
        loopB.push_back(radial[i]);
        loopB.push_back(diagonal[i]);
        linesB.push_back(BcDraw(b, annulusA[i], radial[i], diagonal[i], sideB));
        linesB.push_back(BcDraw(b, annulusB[i], diagonal[i], radial[(i + 1) % 6], sideB));
      }
    }
    mesh->EndEdit(false);
  }
  CrMVertex* centre = nullptr;
  std::vector<CrMVertex*> inner, outer, loopA, loopB;
  std::vector<CrMFace*> fan, annulusA, annulusB;
  std::vector<CrMLine*> linesA, linesB;
};

double BcFaceArea(const CrMFace* f) {
  const CrVec3 n = RawNormal(f);
  return 0.5 * std::sqrt(CrVecDot(n, n));
}

bool BcAnyDrawnLine(const CrMMeshObj* mesh) {
  for (CrMLine* l : LiveOf(mesh->LineList()))
    if (l->Work().faceLink) return true;
  return false;
}

void BcFillLoops(CrMBoolean& cut, const std::vector<CrMLine*>& loops) {
  CrMPtrArray<CrMLine>* list = cut.CutLineList();
  ASSERT_NE(list, nullptr);
  for (CrMLine* l : loops) ASSERT_TRUE(list->AddOrFail(l));
}

TEST_F(BooleanCutTest, ALoopScoresItsLowestPointAlongTheDirection) {
  MeshBuilder b;
  CutDisc disc(b, 1, 1);
  // A loose open chain p - q - r, walked from its middle both ways.
  CrMVertex* p = b.Vertex(5, 0, 0);
  CrMVertex* q = b.Vertex(6, 1, 0);
  CrMVertex* r = b.Vertex(7, -2, 3);
  b.Line(p, q);
  b.Line(q, r);
  CrMVertex* alone = b.Vertex(1, 2, 3);
  const double s3 = std::sqrt(3.0);
  struct Case {
    const char* name;
    CrMVertex* from;
    CrVec3 dir;
    double score;
  };
  const Case cases[] = {
      {"A along x", disc.loopA[0], {1, 0, 0}, -0.5},
      {"A along y", disc.loopA[2], {0, 1, 0}, -0.25 * s3},
      {"A along z", disc.loopA[4], {0, 0, 1}, 0.0},
      {"B along x", disc.loopB[0], {1, 0, 0}, -1.5},
      {"B against y", disc.loopB[5], {0, -1, 0}, -0.75 * s3},
      {"B against a diagonal",
       disc.loopB[1],
       {-1 / std::sqrt(2.0), -1 / std::sqrt(2.0), 0},
       -0.75 * (1 + s3) / std::sqrt(2.0)},
      {"open chain from its middle", q, {0, 1, 0}, -2.0},
      {"open chain against z", q, {0, 0, -1}, -3.0},
      {"a vertex without lines", alone, {0, 0, 1}, 3.0},
  };
  CrMBoolean cut;
  for (const Case& c : cases) {
    EXPECT_NEAR(cut.ScorePart(c.from, c.dir), c.score, 1e-12) << c.name;
    EXPECT_EQ(gEngine.errorState, 0) << c.name;
  }
}

TEST_F(BooleanCutTest, TheBestLoopReachesFurthestAgainstTheDirection) {
  MeshBuilder b;
  CutDisc disc(b, 1, 1);
  CrMLine* a = disc.linesA[3];
  CrMLine* bl = disc.linesB[7];
  struct Case {
    const char* name;
    std::vector<CrMLine*> loops;
    CrVec3 dir;
    int32_t best;
  };
  const Case cases[] = {
      {"no loops", {}, {1, 0, 0}, -1},
      {"one loop", {a}, {1, 0, 0}, 0},
      {"the outer loop second", {a, bl}, {1, 0, 0}, 1},
      {"the outer loop first", {bl, a}, {0, -1, 0}, 0},
      // Flat loops score alike across their plane: the first wins the tie.
      {"a tie", {a, bl}, {0, 0, 1}, 0},
      {"a tie the other way", {bl, a}, {0, 0, -1}, 0},
  };
  for (const Case& c : cases) {
    CrMBoolean cut;
    BcFillLoops(cut, c.loops);
    EXPECT_EQ(cut.BestPartIndex(c.dir), c.best) << c.name;
  }
  CrMBoolean none;
  EXPECT_EQ(none.BestPartIndex({1, 0, 0}), -1);
}

TEST_F(BooleanCutTest, KeepingTheBestPartTakesTheOtherLoopsAwayAndUndoes) {
  struct Case {
    const char* name;
    bool outerFirst;
  };
  for (const Case& c : {Case{"inner loop listed first", false}, Case{"outer loop listed first", true}}) {
    MeshBuilder b;
    CutDisc disc(b, 1, 1);
    CrMMeshObj* mesh = b.mesh();
    ASSERT_EQ(CountsOf(mesh), (Counts{31, 48, 18}));
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    CrMBoolean cut;
    cut.firstMesh = mesh;
    BcFillLoops(cut, c.outerFirst ? std::vector<CrMLine*>{disc.linesB[4], disc.linesA[1]}
                                  : std::vector<CrMLine*>{disc.linesA[1], disc.linesB[4]});
    mesh->BeginEdit();
    cut.KeepBestPart({1, 0, 0});
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    // Loop A's six vertices and lines are gone; loop B stays whole.
    EXPECT_EQ(CountsOf(mesh), (Counts{25, 42, 18})) << c.name;
    for (CrMLine* l : disc.linesA) EXPECT_FALSE(CrIsLiveElement(l)) << c.name;
    for (CrMVertex* v : disc.loopA) EXPECT_FALSE(CrIsLiveElement(v)) << c.name;
    for (CrMLine* l : disc.linesB) EXPECT_TRUE(CrIsLiveElement(l)) << c.name;
    ASSERT_EQ(cut.CutLines()->Count(), 1) << c.name;
    EXPECT_EQ((*cut.CutLines())[0], disc.linesB[4]) << c.name;
    for (CrMVertex* v : disc.inner) {
      // No spoke keeps a vertex lying on it.
      EXPECT_EQ(disc.centre->FindLineTo(v)->Work().attached, nullptr) << c.name;
    }
    ExpectSound(mesh, c.name);
    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
    closed_meshes::VerifyMesh(mesh);
  }
}

TEST_F(BooleanCutTest, WithFewerThanTwoLoopsNoPieceIsTouched) {
  MeshBuilder b;
  CutDisc disc(b, 1, 1);
  CrMMeshObj* mesh = b.mesh();
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  for (bool byMark : {false, true}) {
    CrMBoolean cut;
    cut.firstMesh = mesh;
    BcFillLoops(cut, {disc.linesA[0]});
    if (byMark) {
      cut.KeepPartsByMark({1, 0, 0});
    } else {
      cut.KeepBestPart({1, 0, 0});
    }
    EXPECT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(cut.CutLines()->Count(), 1);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << byMark;
  }
}

TEST_F(BooleanCutTest, DividingAlongTheCutsFollowsTheLoopAndKeepsEveryRegion) {
  // Loop B alone; its diagonal points lie on the straight lines between its radial points,
  // so it runs round the regular hexagon of radius 1.5. Each annulus triangle is cut into a
  // corner triangle and a quad of two triangles: 12 x 3 faces and the fan's 6. Inside the
  // loop: the fan, 6 corner triangles and 6 quads (24 faces); outside: 18 faces.
  MeshBuilder b;
  CutDisc disc(b, 1, 1, false, true);
  CrMMeshObj* mesh = b.mesh();
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  const double hexagon = 6 * 0.5 * std::sin(2 * kBcPi / 6);  // radius 1
  // Inside the hexagon of radius 1.5 whose corners are the radial points.
  auto inside = [](const CrVec3& p) {
    for (int i = 0; i < 6; ++i) {
      const CrVec3 a = BcRing(1.5, i);
      const CrVec3 c = BcRing(1.5, i + 1);
      if ((c.x - a.x) * (p.y - a.y) - (c.y - a.y) * (p.x - a.x) < 0) return false;
    }
    return true;
  };
  CrMBoolean cut;
  mesh->BeginEdit();
  cut.SplitFacesAlongCuts(mesh);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(mesh->FaceList()->CountElements(), 42);
  EXPECT_FALSE(BcAnyDrawnLine(mesh));
  int insideFaces = 0;
  double insideArea = 0;
  double total = 0;
  for (CrMFace* f : LiveOf(mesh->FaceList())) {
    CrMVertex* c[3];
    f->GetVertices(c);
    const CrVec3 centroid = CrVecScale(CrVecAdd(CrVecAdd(c[0]->position, c[1]->position), c[2]->position), 1.0 / 3);
    const bool in = inside(centroid);
    // No face straddles the loop: its corners lie on the centroid's side or on the loop.
    for (CrMVertex* v : c) {
      const CrVec3 towards = CrVecAdd(CrVecScale(v->position, 0.999), CrVecScale(centroid, 0.001));
      EXPECT_EQ(inside(towards), in);
    }
    insideFaces += in ? 1 : 0;
    insideArea += in ? BcFaceArea(f) : 0.0;
    total += BcFaceArea(f);
    EXPECT_GT(RawNormal(f).z, 0.0);
  }
  EXPECT_EQ(insideFaces, 24);
  EXPECT_NEAR(insideArea, 2.25 * hexagon, 1e-12);
  EXPECT_NEAR(total, 4 * hexagon, 1e-12);
  ExpectSound(mesh, "divided");
  mesh->SwapWithSavedLists(false);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

TEST_F(BooleanCutTest, DividingAMeshWithoutCutsChangesNothing) {
  MeshBuilder b;
  CutDisc disc(b, 1, 1, false, false);
  CrMMeshObj* mesh = b.mesh();
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  CrMBoolean cut;
  mesh->BeginEdit();
  cut.SplitFacesAlongCuts(mesh);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

}  // namespace

namespace {

TEST_F(BooleanCutTest, KeepingByMarkKeepsTheLoopsThatBoundTheBestLoopsPiece) {
  // The best loop along x is the outer loop B. Its mark spreads to the side its side code
  // names as inside: towards the centre it reaches loop A, which bounds the same ring of
  // faces and stays; away from the centre it reaches the rim, and loop A goes.
  struct Case {
    int32_t sideA, sideB;
    bool innerKept;
  };
  const Case cases[] = {{1, 1, true}, {2, 1, true}, {1, 2, false}, {2, 2, false}};
  for (const Case& c : cases) {
    const std::string what = "sides " + std::to_string(c.sideA) + " " + std::to_string(c.sideB);
    MeshBuilder b;
    CutDisc disc(b, c.sideA, c.sideB);
    CrMMeshObj* mesh = b.mesh();
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    CrMBoolean cut;
    cut.firstMesh = mesh;
    BcFillLoops(cut, {disc.linesA[2], disc.linesB[9]});
    mesh->BeginEdit();
    cut.KeepPartsByMark({1, 0, 0});
    ASSERT_EQ(gEngine.errorState, 0) << what;
    for (CrMLine* l : disc.linesB) EXPECT_TRUE(CrIsLiveElement(l)) << what;
    for (CrMLine* l : disc.linesA) EXPECT_EQ(CrIsLiveElement(l), c.innerKept) << what;
    EXPECT_EQ(CountsOf(mesh), c.innerKept ? (Counts{31, 48, 18}) : (Counts{25, 42, 18})) << what;
    std::vector<CrMLine*> listed(cut.CutLines()->begin(), cut.CutLines()->end());
    EXPECT_EQ(listed, c.innerKept ? (std::vector<CrMLine*>{disc.linesA[2], disc.linesB[9]})
                                  : (std::vector<CrMLine*>{disc.linesB[9]}))
        << what;
    ExpectSound(mesh, what.c_str());
    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0) << what;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << what;
  }
}

}  // namespace

namespace {

CrMVec3Array BcPoints(const std::vector<CrVec3>& points) {
  CrMVec3Array out;
  for (const CrVec3& p : points) EXPECT_TRUE(out.Add(p));
  return out;
}

void BcExpectNear(const CrVec3& got, const CrVec3& want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, 1e-9) << what;
  EXPECT_NEAR(got.y, want.y, 1e-9) << what;
  EXPECT_NEAR(got.z, want.z, 1e-9) << what;
}

TEST_F(BooleanCutTest, TheRibbonReachesPastTheMeshOnBothSidesOfTheSweep) {
  // The unit cube's box grown by its size is -1 .. 2 on every axis; along z, with a tenth
  // more each way, the ribbon runs from z = -1.3 to 2.3. The unit square in z = 0 is flat:
  // its z side is first widened by its diagonal, to -sqrt 2 .. sqrt 2, then grown to
  // -3 sqrt 2 .. 3 sqrt 2, and a tenth more gives +-3.6 sqrt 2.
  const double r2 = std::sqrt(2.0);
  struct Case {
    const char* name;
    bool flat, closed, flip, thin;
    CrVec3 sweep;  // far - near of every point
    Counts ribbon;
    double nearZ, farZ;  // of the first column
    CrVec3 farShift;     // the far end from the near point
    double normalY;      // of the first column pair's faces
  };
  const Case cases[] = {
      {"open", false, false, false, false, {0, 0, 1}, {6, 9, 4}, -1.3, 2.3, {0, 0, 2.3}, 1},
      {"open flipped", false, false, true, false, {0, 0, 1}, {6, 9, 4}, -1.3, 2.3, {0, 0, 2.3}, -1},
      {"closed", false, true, false, false, {0, 0, 1}, {6, 12, 6}, -1.3, 2.3, {0, 0, 2.3}, 1},
      {"thin", false, false, false, true, {0, 0, 1}, {6, 9, 4}, 3.6e-8, 2.3, {0, 0, 2.3}, 1},
      {"slanted", false, false, false, false, {0, 1, 1}, {6, 9, 4}, -1.3, 2.3, {0, 2.3, 2.3}, 1},
      {"flat mesh", true, false, false, false, {0, 0, 1}, {6, 9, 4}, -3.6 * r2, 3.6 * r2, {0, 0, 3.6 * r2}, 1},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    if (c.flat) {
      UnitSquare square(b);
    } else {
      closed_meshes::Cube(b);
    }
    b.mesh()->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(b.mesh());
    MeshBuilder ribbon;
    CrMBoolean cut;
    cut.workSecondMesh = ribbon.mesh();
    const std::vector<CrVec3> corners = {{0.2, 0.3, 0}, {0.8, 0.3, 0}, {0.8, 0.9, 0}};
    std::vector<CrVec3> far;
    for (const CrVec3& p : corners) far.push_back(CrVecAdd(p, c.sweep));
    const CrMVec3Array points2d = BcPoints({{5, 6, 0}, {7, 8, 0}, {9, 10, 0}});
    CrMVec3Array nearPoints = BcPoints(corners);
    CrMVec3Array farPoints = BcPoints(far);
    CrBox box = {};
    box.empty = 1;
    for (CrMVertex* v : LiveOf(b.mesh()->VertexList())) b.mesh()->ExtendBox(&v->position, &box);
    const size_t materials = LiveOf(ribbon.mesh()->ShaderList()).size();

    cut.BuildCutter(&points2d, &nearPoints, &farPoints, box, {0, 0, 1}, c.closed, c.flip, c.thin);
    ASSERT_EQ(gEngine.errorState, 0) << c.name;

    EXPECT_EQ(CountsOf(ribbon.mesh()), c.ribbon) << c.name;
    EXPECT_EQ(closed_meshes::ShapeOf(b.mesh()), before) << c.name;
    // Ends on the two planes, each column along its sweep line; the lists hold the ends.
    for (int i = 0; i < 3; ++i) {
      const CrVec3 nearEnd = nearPoints[i];
      const CrVec3 farEnd = farPoints[i];
      EXPECT_NEAR(farEnd.z, c.farZ, 1e-9) << c.name;
      if (!c.thin && c.sweep.y == 0) BcExpectNear(nearEnd, {corners[i].x, corners[i].y, c.nearZ}, c.name);
      BcExpectNear(farEnd, CrVecAdd(corners[i], c.farShift), c.name);
    }
    EXPECT_NEAR(nearPoints[0].z, c.nearZ, 1e-9) << c.name;
    for (CrMVertex* v : LiveOf(ribbon.mesh()->VertexList())) {
      // Each vertex carries its point's drawn coordinates.
      const int column = v->Work().coords2.x == 5 ? 0 : v->Work().coords2.x == 7 ? 1 : 2;
      BcExpectNear(v->Work().coords2, {5.0 + 2 * column, 6.0 + 2 * column, 1.0}, c.name);
      const bool atFar = std::fabs(v->position.z - c.farZ) < 1e-9;
      BcExpectNear(v->position, atFar ? farPoints[column] : nearPoints[column], c.name);
    }
    // The faces between the first two columns lie in the plane y = 0.3 (before the
    // slant); flip turns them the other way.
    int firstPair = 0;
    for (CrMFace* f : LiveOf(ribbon.mesh()->FaceList())) {
      CrMVertex* k[3];
      f->GetVertices(k);
      const CrVec3 n = RawNormal(f);
      if (std::max({k[0]->Work().coords2.x, k[1]->Work().coords2.x, k[2]->Work().coords2.x}) > 7) continue;
      ++firstPair;
      EXPECT_GT(n.y * c.normalY, 0.0) << c.name;
      EXPECT_NEAR(n.x, 0.0, 1e-9) << c.name;
    }
    EXPECT_EQ(firstPair, 2) << c.name;
    EXPECT_EQ(LiveOf(ribbon.mesh()->ShaderList()).size(), materials + 1) << c.name;
    ExpectSound(ribbon.mesh(), c.name);
  }
}

TEST_F(BooleanCutTest, ARibbonThatWouldHaveNoAreaIsDeclined) {
  struct Case {
    const char* name;
    std::vector<CrVec3> near, far;
    bool closed;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"one point", {{0, 0, 0}}, {{0, 0, 1}}, false},
      {"a closed line of two points", {{0, 0, 0}, {1, 0, 0}}, {{0, 0, 1}, {1, 0, 1}}, true},
      {"fewer far points", {{0, 0, 0}, {1, 0, 0}}, {{0, 0, 1}}, false},
      {"a sweep across the direction", {{0, 0, 0}, {1, 0, 0}}, {{0, 1, 0}, {1, 1, 0}}, false},
      {"a point that is not a number", {{0, 0, 0}, {nan, 0, 0}}, {{0, 0, 1}, {1, 0, 1}}, false},
      {"two points at one place", {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, {{0, 0, 1}, {0, 0, 1}, {1, 0, 1}}, false},
      {"a point swept along the line before it", {{0, 0, 0}, {0, 0, 0.5}}, {{0, 0, 1}, {0, 0, 1.5}}, false},
  };
  for (const Case& c : cases) {
    MeshBuilder ribbon;
    CrMBoolean cut;
    cut.workSecondMesh = ribbon.mesh();
    ribbon.mesh()->EndEdit(false);
    std::vector<CrVec3> flat(c.near.size(), CrVec3{0, 0, 0});
    const CrMVec3Array points2d = BcPoints(flat);
    CrMVec3Array nearPoints = BcPoints(c.near);
    CrMVec3Array farPoints = BcPoints(c.far);
    CrBox box = {{0, 0, 0}, {1, 1, 1}, 0};
    cut.BuildCutter(&points2d, &nearPoints, &farPoints, box, {0, 0, 1}, c.closed, false, false);
    EXPECT_EQ(gEngine.errorState, kCrStateNotice) << c.name;
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << c.name;
    EXPECT_EQ(CountsOf(ribbon.mesh()), (Counts{0, 0, 0})) << c.name;
    EXPECT_EQ(LiveOf(ribbon.mesh()->ShaderList()).size(), 1u) << c.name;
    CrClearError();
  }
}

TEST_F(BooleanCutTest, TheCutInputIsCarriedThroughTheTransform) {
  CrMatrix identity, scaled, moved, turned, flattened;
  CrMatIdentity(&identity);
  CrMatScale(&identity, 2, 2, 2, &scaled);
  const CrVec3 shift = {1, 2, 3};
  CrMatPostTranslate(&scaled, &shift, &moved);
  CrMatRotateZ(&identity, kBcPi / 2, &turned);
  CrMatScale(&identity, 1, 1, 0, &flattened);
  struct Case {
    const char* name;
    const CrMatrix* m;
    CrVec3 dir;
    CrVec3 nearWant, farWant, dirWant;
  };
  const Case cases[] = {
      {"scaled and moved", &moved, {0, 0, 5}, {3, 4, 5}, {5, 6, 7}, {0, 0, 1}},
      {"turned", &turned, {1, 0, 0}, {1, -1, 1}, {2, -2, 2}, {0, -1, 0}},
      {"a direction flattened away", &flattened, {0, 0, 1}, {1, 1, 0}, {2, 2, 0}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    CrMVec3Array nearPoints = BcPoints({{1, 1, 1}});
    CrMVec3Array farPoints = BcPoints({{2, 2, 2}});
    CrVec3 dir = c.dir;
    CrMBoolean cut;
    cut.TransformCutInput(&nearPoints, &farPoints, &dir, c.m);
    BcExpectNear(nearPoints[0], c.nearWant, c.name);
    BcExpectNear(farPoints[0], c.farWant, c.name);
    BcExpectNear(dir, c.dirWant, c.name);
  }
}

}  // namespace

namespace {

// Separate triangles, one per entry, whose second coordinate sets are the given corners
// (their positions do not matter to the flat grid).
std::vector<CrMFace*> BcFlatTriangles(MeshBuilder& b, const std::vector<std::array<double, 6>>& corners) {
  std::vector<CrMFace*> faces;
  for (const auto& c : corners) {
    CrMVertex* v[3];
    for (int k = 0; k < 3; ++k) {
      v[k] = b.Vertex(c[2 * k], c[2 * k + 1], faces.size());
      v[k]->SetCoords2(c[2 * k], c[2 * k + 1], 1.0);
    }
    faces.push_back(b.Face(v[0], v[1], v[2]));
  }
  return faces;
}

void BcListFaces(CrMPtrArray<CrMFace>* list, const std::vector<CrMFace*>& faces) {
  for (CrMFace* f : faces) ASSERT_TRUE(list->AddOrFail(f));
}

TEST_F(BooleanCutTest, TheFlatGridHasAboutOneCellPerFace) {
  struct Case {
    const char* name;
    CrVec3 min, max;
    int faces;
    int32_t nx, ny;
  };
  const Case cases[] = {
      // k = (16 x 4 / 1) ^ 0.5 = 8 cells across, 8 x 1 / 4 = 2 up.
      {"long", {0, 0, 0}, {4, 1, 0}, 16, 8, 2},
      {"square", {-1, -1, 0}, {0, 0, 0}, 10, 3, 3},
      // dy is raised to 5 % of dx: k = (5 x 10 / 0.5) ^ 0.5 = 10, and 10 x 0.05 = 0.5 up.
      {"thin", {0, 0, 0}, {10, 0.1, 0}, 5, 10, 1},
      {"a point", {1, 1, 0}, {1, 1, 0}, 5, 1, 1},
      {"no faces", {0, 0, 0}, {3, 3, 0}, 0, 1, 1},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    std::vector<std::array<double, 6>> corners(static_cast<size_t>(c.faces), {0, 0, 1, 0, 0, 1});
    const std::vector<CrMFace*> faces = BcFlatTriangles(b, corners);
    CrMPtrArray<CrMFace> first, second;
    // The faces split between the two lists: the count is what matters.
    for (size_t i = 0; i < faces.size(); ++i) ASSERT_TRUE((i % 2 ? second : first).AddOrFail(faces[i]));
    CrMBoolean cut;
    cut.workFirstFaces = &first;
    cut.workSecondFaces = &second;
    int32_t nx = 0, ny = 0;
    const CrBox box = {c.min, c.max, 0};
    cut.SizeGrid2(box, &nx, &ny);
    EXPECT_EQ(nx, c.nx) << c.name;
    EXPECT_EQ(ny, c.ny) << c.name;
    cut.workFirstFaces = cut.workSecondFaces = nullptr;
  }
}

TEST_F(BooleanCutTest, TheFlatOverlapIsTakenFromTheSecondCoordinates) {
  MeshBuilder b;
  const std::vector<CrMFace*> a = BcFlatTriangles(b, {{0, 0, 4, 0, 0, 3}, {1, 1, 2, 5, 1, 2}});
  const std::vector<CrMFace*> c = BcFlatTriangles(b, {{3, -1, 6, 2, 3, 2}});
  const std::vector<CrMFace*> far = BcFlatTriangles(b, {{10, 10, 11, 10, 10, 11}});
  struct Case {
    const char* name;
    std::vector<CrMFace*> first, second;
    bool empty;
    CrVec3 min, max;
  };
  const Case cases[] = {
      {"overlapping", a, c, false, {3, 0, 0}, {4, 2, 0}},
      {"disjoint", a, far, true, {}, {}},
      {"one list empty", a, {}, true, {}, {}},
  };
  for (const Case& k : cases) {
    CrMPtrArray<CrMFace> first, second;
    BcListFaces(&first, k.first);
    BcListFaces(&second, k.second);
    CrMBoolean cut;
    cut.workFirstFaces = &first;
    cut.workSecondFaces = &second;
    CrBox box;
    cut.OverlapBox2(&box);
    EXPECT_EQ(box.empty != 0, k.empty) << k.name;
    if (!k.empty) {
      BcExpectNear(box.min, k.min, k.name);
      BcExpectNear(box.max, k.max, k.name);
    }
    CrVec3 points[3];
    CrBox faceBox;
    cut.FaceCorners2(k.first[1], &faceBox, points);
    BcExpectNear(points[1], {2, 5, 1}, k.name);
    BcExpectNear(faceBox.min, {1, 1, 1}, k.name);
    BcExpectNear(faceBox.max, {2, 5, 1}, k.name);
    cut.workFirstFaces = cut.workSecondFaces = nullptr;
  }
}

TEST_F(BooleanCutTest, TheFlatGridPairsEveryOverlappingFaceOnceInListOrder) {
  // Random small triangles of two lists over a 10 x 10 field: every pair whose flat boxes
  // overlap must be a candidate, each candidate listed once and in the second list's
  // order, and a pair whose boxes lie more than a cell apart never.
  for (unsigned seed = 1; seed <= 4; ++seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> place(0.0, 10.0);
    std::uniform_real_distribution<double> size(0.05, 1.2);
    auto triangles = [&](int n) {
      std::vector<std::array<double, 6>> out;
      for (int i = 0; i < n; ++i) {
        const double x = place(random), y = place(random);
        out.push_back({x, y, x + size(random), y + size(random) * 0.3, x + size(random) * 0.2, y + size(random)});
      }
      return out;
    };
    MeshBuilder b;
    const std::vector<CrMFace*> a = BcFlatTriangles(b, triangles(40 + 10 * seed));
    const std::vector<CrMFace*> c = BcFlatTriangles(b, triangles(30 + 7 * seed));
    CrMPtrArray<CrMFace> first, second;
    BcListFaces(&first, a);
    BcListFaces(&second, c);
    CrMBoolean cut;
    cut.workFirstFaces = &first;
    cut.workSecondFaces = &second;
    cut.FindCandidates2();
    ASSERT_EQ(gEngine.errorState, 0);
    int pairs = 0;
    for (int32_t i = 0; i < first.Count(); ++i) {
      const CrMBoolean::CandidateList list = cut.CandidatesOf(i);
      std::vector<int32_t> indices;
      for (CrMFace* f : list) indices.push_back(second.IndexOf(f));
      EXPECT_TRUE(std::is_sorted(indices.begin(), indices.end())) << seed;
      EXPECT_EQ(std::set<int32_t>(indices.begin(), indices.end()).size(), indices.size()) << seed;
      CrBox boxA;
      CrVec3 points[3];
      cut.FaceCorners2(first[i], &boxA, points);
      for (int32_t j = 0; j < second.Count(); ++j) {
        CrBox boxB;
        cut.FaceCorners2(second[j], &boxB, points);
        const bool overlap = boxA.min.x <= boxB.max.x && boxB.min.x <= boxA.max.x && boxA.min.y <= boxB.max.y &&
                             boxB.min.y <= boxA.max.y;
        const bool listed = std::find(indices.begin(), indices.end(), j) != indices.end();
        if (overlap) {
          EXPECT_TRUE(listed) << seed << " " << i << " " << j;
          ++pairs;
        }
        // Cells are at least 10 / 50 wide here; boxes 2.5 apart share none.
        const double gap = std::max(
            {boxA.min.x - boxB.max.x, boxB.min.x - boxA.max.x, boxA.min.y - boxB.max.y, boxB.min.y - boxA.max.y});
        if (gap > 2.5) {
          EXPECT_FALSE(listed) << seed << " " << i << " " << j;
        }
      }
    }
    EXPECT_GT(pairs, 0) << seed;
    cut.workFirstFaces = cut.workSecondFaces = nullptr;
  }
}

}  // namespace

namespace {

// A polyline's input as the view hands it over: each point swept from z = -5 to z = 5,
// its x and y as its flat coordinates.
struct BcSweep {
  explicit BcSweep(const std::vector<std::pair<double, double>>& xy) {
    for (const auto& p : xy) {
      EXPECT_TRUE(flat.Add({p.first, p.second, 0}));
      EXPECT_TRUE(nearPoints.Add({p.first, p.second, -5}));
      EXPECT_TRUE(farPoints.Add({p.first, p.second, 5}));
    }
  }
  CrMVec3Array flat, nearPoints, farPoints;
};

TEST_F(BooleanCutTest, BadCutInputIsDeclinedAndChangesNothing) {
  CrMatrix identity;
  CrMatIdentity(&identity);
  const double nan = std::nan("");
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> points;
    bool closed;
    CrVec3 dir;
    bool emptyMesh, reused, dropFar;
  };
  const Case cases[] = {
      {"one point", {{0.2, 0.3}}, false, {0, 0, 1}, false, false, false},
      {"a closed line of two points", {{0.2, 0.3}, {0.6, 0.3}}, true, {0, 0, 1}, false, false, false},
      {"a point that is not a number", {{0.2, 0.3}, {nan, 0.3}}, false, {0, 0, 1}, false, false, false},
      {"a direction that is not a number", {{0.2, 0.3}, {0.6, 0.3}}, false, {nan, 0, 1}, false, false, false},
      {"fewer far points", {{0.2, 0.3}, {0.6, 0.3}}, false, {0, 0, 1}, false, false, true},
      {"a mesh without faces", {{0.2, 0.3}, {0.6, 0.3}}, false, {0, 0, 1}, true, false, false},
      {"a boolean used before", {{0.2, 0.3}, {0.6, 0.3}}, false, {0, 0, 1}, false, true, false},
      {"two points at one place", {{0.2, 0.3}, {0.2, 0.3}, {0.6, 0.3}}, false, {0, 0, 1}, false, false, false},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    if (!c.emptyMesh) closed_meshes::Cube(b);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    BcSweep sweep(c.points);
    if (c.dropFar) sweep.farPoints.RemoveAt(0);
    CrMBoolean cut;
    if (c.reused) {
      ASSERT_NE(cut.CutLineList(), nullptr);
    }
    EXPECT_EQ(cut.CutAndKeepPart(mesh, &sweep.flat, &sweep.nearPoints, &sweep.farPoints, c.dir, c.closed, false,
                                 &identity, false),
              0)
        << c.name;
    EXPECT_EQ(gEngine.errorState, kCrStateNotice) << c.name;
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << c.name;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
    EXPECT_EQ(mesh->GetEditState(), 0) << c.name;
    CrClearError();
  }
}

}  // namespace

namespace {

// The area of the part of triangle p that lies over the square |x - cx|, |y - cy| <= h
// (the triangle's projection clipped to the square, then scaled back onto its plane).
double BcAreaOverSquare(const CrVec3 p[3], double cx, double cy, double h) {
  std::vector<CrVec3> poly(p, p + 3);
  // Clip against x >= cx - h, x <= cx + h, y >= cy - h, y <= cy + h in turn.
  const double limits[4][3] = {{1, 0, cx - h}, {-1, 0, -(cx + h)}, {0, 1, cy - h}, {0, -1, -(cy + h)}};
  for (const auto& l : limits) {
    std::vector<CrVec3> out;
    for (size_t i = 0; i < poly.size(); ++i) {
      const CrVec3& a = poly[i];
      const CrVec3& b = poly[(i + 1) % poly.size()];
      const double da = l[0] * a.x + l[1] * a.y - l[2];
      const double db = l[0] * b.x + l[1] * b.y - l[2];
      if (da >= 0) out.push_back(a);
      if ((da >= 0) != (db >= 0)) out.push_back(CrVecAdd(a, CrVecScale(CrVecSub(b, a), da / (da - db))));
    }
    poly = out;
    if (poly.empty()) return 0;
  }
  double twice = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const CrVec3& a = poly[i];
    const CrVec3& b = poly[(i + 1) % poly.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  const CrVec3 n = CrVecUnit(CrVecCross(CrVecSub(p[1], p[0]), CrVecSub(p[2], p[0])));
  return 0.5 * std::fabs(twice) / std::fabs(n.z);
}

TEST_F(BooleanCutTest, ALassoThroughASphereCutsTheCapsItEncloses) {
  // A square lasso of half-width 0.35 round (0.03, 0.02), swept along z through a sphere of
  // 16 x 8 faces: its ribbon crosses the sphere in a loop round each pole. The loop reaching
  // lowest along z is the best. Its mark spreads to the side its ribbon's faces turn from:
  // with the ribbon turned inward (the lasso running counter-clockwise) that is the band
  // outside the lasso, which the upper loop bounds too, so both caps are cut; turned
  // outward, the mark stays in the lower cap and the upper loop goes.
  const double cx = 0.03, cy = 0.02, h = 0.35;
  struct Case {
    bool flip;
    bool upperCut;
  };
  for (const Case& c : {Case{false, true}, Case{true, false}}) {
    const std::string what = c.flip ? "flipped" : "plain";
    MeshBuilder b;
    closed_meshes::Sphere(b, 16, 8);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    const double volume = EnclosedVolume(mesh);
    // What the cut must give, from the faces as they are: the area over the square in
    // each half, and the faces crossing the square's border in the upper half.
    double lowerInside = 0, upperInside = 0;
    int upperStraddling = 0;
    for (CrMFace* f : LiveOf(mesh->FaceList())) {
      CrMVertex* k[3];
      f->GetVertices(k);
      const CrVec3 p[3] = {k[0]->position, k[1]->position, k[2]->position};
      const double z = p[0].z + p[1].z + p[2].z;
      const double area = BcAreaOverSquare(p, cx, cy, h);
      (z < 0 ? lowerInside : upperInside) += area;
      if (z > 0 && area > 1e-12 && area < BcFaceArea(f) - 1e-12) ++upperStraddling;
    }
    ASSERT_GT(upperStraddling, 0);
    BcSweep sweep({{cx - h, cy - h}, {cx + h, cy - h}, {cx + h, cy + h}, {cx - h, cy + h}});
    CrMatrix identity;
    CrMatIdentity(&identity);
    CrMBoolean cut;
    cut.CutAndKeepPart(mesh, &sweep.flat, &sweep.nearPoints, &sweep.farPoints, {0, 0, 1}, true, c.flip, &identity,
                       false);
    ASSERT_EQ(gEngine.errorState, 0) << what << " kind " << gEngine.errorKind;

    ExpectSound(mesh, what.c_str());
    EXPECT_FALSE(BcAnyDrawnLine(mesh)) << what;
    EXPECT_NEAR(EnclosedVolume(mesh), volume, 1e-9) << what;
    ASSERT_EQ(cut.CutLines()->Count(), c.upperCut ? 2 : 1) << what;
    // Every face now lies over the square or beside it, where the cut ran.
    double lower = 0, upper = 0;
    int straddling = 0;
    for (CrMFace* f : LiveOf(mesh->FaceList())) {
      CrMVertex* k[3];
      f->GetVertices(k);
      const CrVec3 p[3] = {k[0]->position, k[1]->position, k[2]->position};
      const double area = BcAreaOverSquare(p, cx, cy, h);
      const bool inside = area > BcFaceArea(f) - 1e-9;
      const bool beside = area < 1e-9;
      const bool isUpper = p[0].z + p[1].z + p[2].z > 0;
      if (!inside && !beside) {
        ++straddling;
        EXPECT_TRUE(isUpper) << what;
      }
      if (inside) (isUpper ? upper : lower) += BcFaceArea(f);
    }
    EXPECT_NEAR(lower, lowerInside, 1e-9) << what;
    if (c.upperCut) {
      EXPECT_EQ(straddling, 0) << what;
      EXPECT_NEAR(upper, upperInside, 1e-9) << what;
    } else {
      EXPECT_EQ(straddling, upperStraddling) << what;
    }
    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0) << what;
    mesh->ClearSelection();
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << what;
  }
}

TEST_F(BooleanCutTest, AnOpenLineCutsAGridInTwoAlongIt) {
  // A strip of 3 unit squares along x, cut by the line y = 0.4 swept along z: every one of
  // its 6 triangles is crossed, each region below the line has area 0.4 a square and the
  // rest 0.6.
  MeshBuilder b;
  b.BorderStrip(3);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  BcSweep sweep({{-1, 0.4}, {4, 0.4}});
  CrMatrix identity;
  CrMatIdentity(&identity);
  CrMBoolean cut;
  cut.CutAndKeepPart(mesh, &sweep.flat, &sweep.nearPoints, &sweep.farPoints, {0, 0, 1}, false, false, &identity, false);
  ASSERT_EQ(gEngine.errorState, 0) << gEngine.errorKind;
  ExpectSound(mesh, "strip");
  EXPECT_EQ(cut.CutLines()->Count(), 1);
  double below = 0, above = 0;
  for (CrMFace* f : LiveOf(mesh->FaceList())) {
    CrMVertex* k[3];
    f->GetVertices(k);
    const double cy = (k[0]->position.y + k[1]->position.y + k[2]->position.y) / 3;
    for (CrMVertex* v : k) {
      if (cy < 0.4) {
        EXPECT_LE(v->position.y, 0.4 + 1e-9);
      } else {
        EXPECT_GE(v->position.y, 0.4 - 1e-9);
      }
    }
    (cy < 0.4 ? below : above) += BcFaceArea(f);
  }
  EXPECT_NEAR(below, 3 * 0.4, 1e-9);
  EXPECT_NEAR(above, 3 * 0.6, 1e-9);
  mesh->SwapWithSavedLists(false);
  mesh->ClearSelection();
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

TEST_F(BooleanCutTest, RandomCutsKeepTheMeshSoundAndUndoToTheStart) {
  CrMatrix identity;
  CrMatIdentity(&identity);
  int cutsDone = 0;
  for (StartMesh start : {StartMesh::kCube, StartMesh::kSphere, StartMesh::kOpenGrid, StartMesh::kHoledSphere}) {
    for (int run = 0; run < 3; ++run) {
      std::mt19937 random(4700 + 100 * static_cast<unsigned>(start) + run);
      std::uniform_real_distribution<double> place(-1.2, 1.2);
      MeshBuilder b;
      BuildStart(b, start);
      CrMMeshObj* mesh = b.mesh();
      const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
      for (int step = 0; step < 3; ++step) {
        const std::string what =
            std::string(NameOf(start)) + " run " + std::to_string(run) + " step " + std::to_string(step);
        const bool closed = random() % 2 == 0;
        std::vector<std::pair<double, double>> points;
        const int n = 2 + static_cast<int>(random() % 4);
        for (int i = 0; i < n; ++i) points.emplace_back(place(random), place(random));
        BcSweep sweep(points);
        // A sweep leaning a little off the vertical, in a random turn of the mesh.
        CrMatrix turn;
        CrMatRotateX(&identity, place(random), &turn);
        const CrVec3 dir = {0.1 * place(random), 0.1 * place(random), 1};
        CrMBoolean cut;
        cut.CutAndKeepPart(mesh, &sweep.flat, &sweep.nearPoints, &sweep.farPoints, dir, closed, random() % 2 == 0,
                           &turn, random() % 4 == 0);
        // A cut the solve cannot settle fails as a failed boolean; nothing else may fail.
        if (CrFailed()) {
          EXPECT_EQ(gEngine.errorKind, kCrErrBoolean) << what;
        } else if (!CrErrorSet()) {
          ++cutsDone;
        }
        CrClearError();
        ExpectSound(mesh, what.c_str());
        EXPECT_FALSE(BcAnyDrawnLine(mesh)) << what;
      }
      mesh->SwapWithSavedLists(false);
      ASSERT_EQ(gEngine.errorState, 0);
      mesh->ClearSelection();
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << NameOf(start) << " run " << run;
      closed_meshes::VerifyMesh(mesh);
    }
  }
  EXPECT_GT(cutsDone, 12);
}

}  // namespace

namespace {

TEST_F(BooleanCutTest, RunningOutOfMemoryAnywhereLeavesTheMeshAsItWas) {
  // The mesh's edit step is the cut's own: a failure anywhere takes it back whole.
  auto build = [](MeshBuilder& b) {
    closed_meshes::Sphere(b, 8, 4);
    b.mesh()->EndEdit(false);
  };
  auto lasso = [] { return BcSweep({{-0.3, -0.25}, {0.35, -0.3}, {0.3, 0.3}, {-0.25, 0.35}}); };
  auto cutOnce = [](MeshBuilder& b, BcSweep& sweep) {
    CrMatrix identity;
    CrMatIdentity(&identity);
    CrMBoolean cut;
    cut.CutAndKeepPart(b.mesh(), &sweep.flat, &sweep.nearPoints, &sweep.farPoints, {0, 0, 1}, true, false, &identity,
                       false);
  };
  int64_t total = 0;
  {
    MeshBuilder b;
    build(b);
    BcSweep sweep = lasso();
    CrScopedAllocFailure count([&](std::size_t) { return ++total < 0; });
    cutOnce(b, sweep);
    ASSERT_EQ(gEngine.errorState, 0);
  }
  ASSERT_GT(total, 100);
  // Every allocation in the first hundred, then a spread over the rest.
  int failures = 0;
  for (int64_t failAt = 0; failAt < total; failAt += failAt < 100 ? 1 : total / 150 + 1) {
    SCOPED_TRACE(failAt);
    CrClearError();
    MeshBuilder b;
    build(b);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(b.mesh());
    BcSweep sweep = lasso();
    {
      int64_t n = 0;
      CrScopedAllocFailure guard([&](std::size_t) { return n++ == failAt; });
      cutOnce(b, sweep);
    }
    if (!CrFailed()) continue;
    ++failures;
    EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
    CrClearError();
    EXPECT_EQ(b.mesh()->GetEditState(), 0);
    EXPECT_EQ(closed_meshes::ShapeOf(b.mesh()), before);
    closed_meshes::VerifyMesh(b.mesh());
  }
  EXPECT_GT(failures, 50);
}

}  // namespace
