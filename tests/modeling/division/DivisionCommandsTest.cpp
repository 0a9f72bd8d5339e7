// The division commands over whole meshes, selections and given elements: hand-worked
// counts on cubes of triangles and of quads, the new points checked against patches
// evaluated here from their own control points, a sphere's points nearer the sphere than
// a flat division's, undo element for element, and random sequences of divisions and
// simplifications that keep the mesh sound and undo back to the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/division/CurvedPatches.h"
#include "engine/modeling/division/DegenerateQuads.h"
#include "engine/modeling/division/SmoothingAndSimplification.h"
#include "engine/modeling/selection/Selection.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/modeling/MeshEditTestSupport.h"
#include "tests/modeling/PatchDivisionTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace division_commands {
namespace {

using mesh_edit::BuildStart;
using mesh_edit::Counts;
using mesh_edit::CountsOf;
using mesh_edit::ExpectSound;
using mesh_edit::LiveOf;
using mesh_edit::NameOf;
using mesh_edit::StartMesh;
using patch_division::CountHiddenDiagonals;

class DivisionCommandsTest : public ModelTest {};

// The cube of twelve triangles; with quads, each side's two triangles joined across
// their diagonal.
void BuildCube(MeshBuilder& b, bool quads) {
  std::vector<CrMVertex*> v = closed_meshes::Cube(b);
  CrMMeshObj* mesh = b.mesh();
  if (quads) {
    const int diagonals[6][2] = {{0, 3}, {4, 7}, {0, 5}, {2, 7}, {0, 6}, {1, 7}};
    for (const auto& d : diagonals) ASSERT_TRUE(mesh->JoinQuad(v[d[0]]->FindLineTo(v[d[1]])));
  }
  mesh->EndEdit(false);
}

void ExpectDeclined(const char* what) {
  EXPECT_EQ(gEngine.errorState, kCrStateNotice) << what;
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << what;
  CrClearError();
}

// ---- an evaluation of the patches of our own ----

CrVec3 Add(CrVec3 a, CrVec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
CrVec3 Sub(CrVec3 a, CrVec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
CrVec3 Scale(CrVec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
CrVec3 Cross(CrVec3 a, CrVec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Length(CrVec3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

// One third (to seven decimals) of the edge's length along the edge turned into the
// tangent plane at p0.
CrVec3 ThirdPoint(CrVec3 p0, CrVec3 n, CrVec3 p1) {
  const CrVec3 e = Sub(p1, p0);
  const double length = Length(e);
  if (length < 1e-8) return p0;
  const CrVec3 c = Cross(n, Cross(e, n));
  if (Length(c) < 1e-16) return Add(p0, Scale(e, 0.3333333));
  return Add(p0, Scale(c, 0.3333333 * length / Length(c)));
}

double Bernstein(int i, double t) {
  const double s = 1.0 - t;
  const double weights[4] = {s * s * s, 3 * t * s * s, 3 * t * t * s, t * t * t};
  return weights[i];
}

// Every point of the cubic triangle over corners p with normals n at the barycentric
// grid of steps (i / steps, j / steps, k / steps).
void TriangleGrid(const CrVec3 p[3], const CrVec3 n[3], int steps, std::vector<CrVec3>* out) {
  // b[i][j][k], i + j + k = 3, weight i on p0, j on p1, k on p2.
  CrVec3 b[4][4][4] = {};
  b[3][0][0] = p[0];
  b[0][3][0] = p[1];
  b[0][0][3] = p[2];
  b[2][1][0] = ThirdPoint(p[0], n[0], p[1]);
  b[1][2][0] = ThirdPoint(p[1], n[1], p[0]);
  b[0][2][1] = ThirdPoint(p[1], n[1], p[2]);
  b[0][1][2] = ThirdPoint(p[2], n[2], p[1]);
  b[1][0][2] = ThirdPoint(p[2], n[2], p[0]);
  b[2][0][1] = ThirdPoint(p[0], n[0], p[2]);
  CrVec3 centre = {0, 0, 0};
  for (CrVec3 e : {b[2][1][0], b[1][2][0], b[0][2][1], b[0][1][2], b[1][0][2], b[2][0][1]})
    centre = Add(centre, Scale(e, 1.0 / 6.0));
  b[1][1][1] = centre;
  const int fact[4] = {1, 1, 2, 6};
  for (int gi = 0; gi <= steps; ++gi)
    for (int gj = 0; gi + gj <= steps; ++gj) {
      const double u = double(gi) / steps, v = double(gj) / steps, w = double(steps - gi - gj) / steps;
      CrVec3 sum = {0, 0, 0};
      for (int i = 0; i <= 3; ++i)
        for (int j = 0; i + j <= 3; ++j) {
          const int k = 3 - i - j;
          const double c = 6.0 / (fact[i] * fact[j] * fact[k]) * std::pow(u, i) * std::pow(v, j) * std::pow(w, k);
          sum = Add(sum, Scale(b[i][j][k], c));
        }
      out->push_back(sum);
    }
}

// The same for the bicubic patch over the quad v0 v1 v2 v3 at (a, b) = (i / steps, j / steps),
// v0 at (0, 0), v1 at (1, 0), v2 at (1, 1), v3 at (0, 1).
void QuadGrid(const CrVec3 v[4], const CrVec3 n[4], int steps, std::vector<CrVec3>* out) {
  CrVec3 p[4][4];  // p[i][j]: i along a, j along b
  p[0][0] = v[0];
  p[3][0] = v[1];
  p[3][3] = v[2];
  p[0][3] = v[3];
  p[1][0] = ThirdPoint(v[0], n[0], v[1]);
  p[2][0] = ThirdPoint(v[1], n[1], v[0]);
  p[3][1] = ThirdPoint(v[1], n[1], v[2]);
  p[3][2] = ThirdPoint(v[2], n[2], v[1]);
  p[2][3] = ThirdPoint(v[2], n[2], v[3]);
  p[1][3] = ThirdPoint(v[3], n[3], v[2]);
  p[0][2] = ThirdPoint(v[3], n[3], v[0]);
  p[0][1] = ThirdPoint(v[0], n[0], v[3]);
  p[1][1] = Sub(Add(p[0][1], p[1][0]), p[0][0]);
  p[2][1] = Sub(Add(p[2][0], p[3][1]), p[3][0]);
  p[2][2] = Sub(Add(p[3][2], p[2][3]), p[3][3]);
  p[1][2] = Sub(Add(p[0][2], p[1][3]), p[0][3]);
  for (int gi = 0; gi <= steps; ++gi)
    for (int gj = 0; gj <= steps; ++gj) {
      CrVec3 sum = {0, 0, 0};
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
          sum = Add(sum, Scale(p[i][j], Bernstein(i, double(gi) / steps) * Bernstein(j, double(gj) / steps)));
      out->push_back(sum);
    }
}

// The grid points of the patch of every face of the smooth closed mesh (each corner
// uses its vertex normal there), before a division of steps pieces.
std::vector<CrVec3> PatchPoints(CrMMeshObj* mesh, int steps) {
  mesh->UpdateCornerNormals();
  std::vector<CrVec3> points;
  std::set<CrMFace*> done;
  for (CrMFace* f : LiveOf(mesh->FaceList())) {
    if (done.count(f)) continue;
    CrMFace* partner = nullptr;
    CrMLine* lines[5];
    CrMVertex* corners[4];
    uint8_t codes[4];
    const int count = CrGetFacePolygon(f, &partner, lines, corners, nullptr, codes, nullptr);
    done.insert(f);
    if (partner) done.insert(partner);
    CrVec3 p[4], n[4];
    for (int i = 0; i < count; ++i) {
      EXPECT_GE(codes[i], 2) << "a smooth closed fan takes the vertex normal";
      p[i] = corners[i]->position;
      n[i] = corners[i]->normal;
    }
    if (count == 3)
      TriangleGrid(p, n, steps, &points);
    else
      QuadGrid(p, n, steps, &points);
  }
  return points;
}

double NearestDistance(const std::vector<CrVec3>& points, CrVec3 q) {
  double best = 1e300;
  for (const CrVec3& p : points) best = std::min(best, Length(Sub(p, q)));
  return best;
}

// ---- counts ----

// A closed mesh of 12 triangles (or 6 quads), 18 lines and 8 corners divided n times per
// line: every triangle gives n * n triangles, so 12 n^2 faces; each of the 18 lines gives
// n pieces and each triangle 3 n (n - 1) / 2 lines inside, 18 n^2 lines in all; and
// Euler's 2 = V - E + F leaves 6 n^2 + 2 vertices. A quad becomes n * n quads, each with
// its hidden diagonal: 6 n^2 of them.
TEST_F(DivisionCommandsTest, ACubeDividedWholeGivesTheCountsWorkedByHand) {
  struct Case {
    int n;
    bool quads;
    Counts counts;
  };
  const Case cases[] = {{2, false, {26, 72, 48}}, {3, false, {56, 162, 108}}, {4, false, {98, 288, 192}},
                        {2, true, {26, 72, 48}},  {3, true, {56, 162, 108}},  {4, true, {98, 288, 192}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << (c.quads ? " quads" : " triangles"));
    MeshBuilder b;
    BuildCube(b, c.quads);
    CrMMeshObj* mesh = b.mesh();
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    DivideWholeMesh(*mesh, c.n);
    ASSERT_EQ(gEngine.errorState, 0) << gEngine.errorKind;
    EXPECT_EQ(CountsOf(mesh), c.counts);
    if (c.quads) {
      EXPECT_EQ(CountHiddenDiagonals(mesh), 6 * c.n * c.n);
    }
    EXPECT_TRUE(mesh->IsClosed());
    ExpectSound(mesh, "divided cube");
    for (CrMLine* l : LiveOf(mesh->LineList())) EXPECT_FALSE(l->flags & CrMLine::kSelected);
    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
    closed_meshes::VerifyMesh(mesh);
  }
}

// The new points lie on the patches: every vertex the division made is a grid point of
// the patch over the face it came from, the patch built and evaluated here.
TEST_F(DivisionCommandsTest, TheNewPointsLieOnThePatches) {
  for (bool quads : {false, true})
    for (int n : {2, 3, 4}) {
      SCOPED_TRACE(testing::Message() << "n " << n << (quads ? " quads" : " triangles"));
      MeshBuilder b;
      BuildCube(b, quads);
      CrMMeshObj* mesh = b.mesh();
      const std::vector<CrMVertex*> corners = LiveOf(mesh->VertexList());
      const std::vector<CrVec3> expected = PatchPoints(mesh, n);
      DivideWholeMesh(*mesh, n);
      ASSERT_EQ(gEngine.errorState, 0);
      int bulging = 0;
      for (CrMVertex* v : LiveOf(mesh->VertexList())) {
        if (std::find(corners.begin(), corners.end(), v) != corners.end()) continue;
        EXPECT_LT(NearestDistance(expected, v->position), 1e-9)
            << v->position.x << "," << v->position.y << "," << v->position.z;
        const CrVec3 p = v->position;
        // The patches bulge out of the cube's sides.
        const double out = std::max({-p.x, p.x - 1, -p.y, p.y - 1, -p.z, p.z - 1});
        if (out > 1e-3) ++bulging;
      }
      EXPECT_GT(bulging, 0);
    }
}

// The mean distance from the unit sphere of the points a division of the faces of a
// sphere of rings makes: on the patches, and on the flat triangles at the same grid.
TEST_F(DivisionCommandsTest, ADividedSphereLiesCloserToTheSphereThanAFlatDivision) {
  for (int n : {2, 3, 4}) {
    MeshBuilder b;
    closed_meshes::Sphere(b, 8, 6);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const std::vector<CrMVertex*> corners = LiveOf(mesh->VertexList());
    double flat = 0.0;
    int flatCount = 0;
    for (CrMFace* f : LiveOf(mesh->FaceList())) {
      CrMVertex* c[3];
      f->GetVertices(c);
      for (int i = 0; i <= n; ++i)
        for (int j = 0; i + j <= n; ++j) {
          const int k = n - i - j;
          if (i == n || j == n || k == n) continue;
          const CrVec3 p = Add(Add(Scale(c[0]->position, double(i) / n), Scale(c[1]->position, double(j) / n)),
                               Scale(c[2]->position, double(k) / n));
          flat += std::fabs(Length(p) - 1.0);
          ++flatCount;
        }
    }
    DivideWholeMesh(*mesh, n);
    ASSERT_EQ(gEngine.errorState, 0);
    ExpectSound(mesh, "divided sphere");
    double curved = 0.0;
    int curvedCount = 0;
    for (CrMVertex* v : LiveOf(mesh->VertexList())) {
      if (std::find(corners.begin(), corners.end(), v) != corners.end()) continue;
      curved += std::fabs(Length(v->position) - 1.0);
      ++curvedCount;
    }
    ASSERT_GT(curvedCount, 0);
    EXPECT_LT(curved / curvedCount, 0.5 * flat / flatCount) << n;
  }
}

// ---- the selection ----

// Two sides of the triangle cube selected: only they are divided as faces, their
// neighbours across the divided sides take the points on their sides, and what the
// division made is selected.
TEST_F(DivisionCommandsTest, DividingTheSelectionSelectsWhatItMadeAndUndoes) {
  MeshBuilder b;
  BuildCube(b, false);
  CrMMeshObj* mesh = b.mesh();
  // The bottom side: the two faces whose corners all lie at z = 0.
  CrMPtrArray<CrMFace> bottom;
  for (CrMFace* f : LiveOf(mesh->FaceList())) {
    CrMVertex* c[3];
    f->GetVertices(c);
    if (c[0]->position.z == 0 && c[1]->position.z == 0 && c[2]->position.z == 0) bottom.Add(f);
  }
  ASSERT_EQ(bottom.Count(), 2);
  SelectOnly(*mesh, &bottom, nullptr, nullptr);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  DivideSelection(*mesh, 2);
  ASSERT_EQ(gEngine.errorState, 0) << gEngine.errorKind;
  // The bottom: 8 triangles over 9 points. Each of its 4 outer sides gains a point, which
  // splits the one neighbouring triangle on that side into two: +4 faces.
  EXPECT_EQ(CountsOf(mesh), (Counts{8 + 5, 18 - 5 + 10 + 6 + 4, 12 - 2 + 8 + 4}));
  ExpectSound(mesh, "divided selection");
  // The bottom's new points bulge below z = 0 onto its patch; every face of the walls
  // keeps a corner at z = 1.
  int selectedFaces = 0;
  for (CrMFace* f : LiveOf(mesh->FaceList())) {
    CrMVertex* c[3];
    f->GetVertices(c);
    const bool onBottom = c[0]->position.z < 0.5 && c[1]->position.z < 0.5 && c[2]->position.z < 0.5;
    EXPECT_EQ(f->AllLinesFlag80(), onBottom);
    selectedFaces += f->AllLinesFlag80() ? 1 : 0;
  }
  EXPECT_EQ(selectedFaces, 8);
  mesh->SwapWithSavedLists(false);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

TEST_F(DivisionCommandsTest, WhatCannotBeDividedIsDeclinedAndChangesNothing) {
  struct Case {
    const char* name;
    int which;  // 0 whole mesh, 1 selection, 2 given elements (none)
    int n;
    bool select;
  };
  const Case cases[] = {
      {"whole, n 1", 0, 1, false},    {"whole, n 0", 0, 0, false},           {"whole, n -3", 0, -3, false},
      {"whole, n 65", 0, 65, false},  {"whole, n huge", 0, 1 << 30, false},  {"selection, nothing", 1, 3, false},
      {"selection, n 1", 1, 1, true}, {"elements, none given", 2, 3, false},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    BuildCube(b, true);
    CrMMeshObj* mesh = b.mesh();
    if (c.select) {
      CrMPtrArray<CrMFace> faces;
      faces.Add(mesh->FaceList()->First());
      SelectOnly(*mesh, &faces, nullptr, nullptr);
    }
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    if (c.which == 0) DivideWholeMesh(*mesh, c.n);
    if (c.which == 1) DivideSelection(*mesh, c.n);
    if (c.which == 2) DivideElements(*mesh, c.n, nullptr, nullptr, true);
    ExpectDeclined(c.name);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
  }
  // A mesh that is only lines without faces is divided straight.
  MeshBuilder b;
  CrMVertex* a = b.Vertex(0, 0, 0);
  CrMVertex* z = b.Vertex(3, 0, 0);
  b.Line(a, z);
  b.mesh()->EndEdit(false);
  DivideWholeMesh(*b.mesh(), 3);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(CountsOf(b.mesh()), (Counts{4, 3, 0}));
  for (CrMVertex* v : LiveOf(b.mesh()->VertexList())) EXPECT_NEAR(v->position.x, std::round(v->position.x), 1e-12);
}

// ---- the quad pass ----

TEST_F(DivisionCommandsTest, TheQuadPassLeavesEachFaceInOneQuad) {
  // A strip of three squares: every line inside it hidden, so that the middle triangles
  // would each belong to two quads; and a border line hidden.
  MeshBuilder b;
  MeshBuilder::Strip strip = b.BorderStrip(3);
  CrMMeshObj* mesh = b.mesh();
  std::vector<CrMLine*> inner, border;
  for (CrMLine* l : LiveOf(mesh->LineList())) (l->faceAB && l->faceBA ? inner : border).push_back(l);
  for (CrMLine* l : inner) l->flags |= CrMLine::kQuadDiagonal;
  border[0]->flags |= CrMLine::kQuadDiagonal;
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  mesh->BeginEdit();
  ForEachQuadDiagonalFace(*mesh);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_FALSE(border[0]->flags & CrMLine::kQuadDiagonal);
  // Every face has at most one hidden side, and its quad reads back from its partner.
  for (CrMFace* f : LiveOf(mesh->FaceList())) {
    CrMLine* sides[3];
    f->GetLines(sides);
    int hidden = 0;
    for (CrMLine* s : sides) hidden += (s->flags & CrMLine::kQuadDiagonal) ? 1 : 0;
    EXPECT_LE(hidden, 1);
    CrMFace* partner = nullptr;
    CrMLine* lines[5];
    CrMVertex* corners[4];
    if (CrGetFacePolygon(f, &partner, lines, corners, nullptr, nullptr, nullptr) == 4) {
      CrMFace* back = nullptr;
      CrGetFacePolygon(partner, &back, lines, corners, nullptr, nullptr, nullptr);
      EXPECT_EQ(back, f);
    }
  }
  // The first inner line in list order keeps its flag: three quads of two triangles at
  // most out of six triangles.
  EXPECT_GE(CountHiddenDiagonals(mesh), 1);
  EXPECT_LE(CountHiddenDiagonals(mesh), 3);
  // A division then runs over it.
  DivideWholeMesh(*mesh, 2);
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectSound(mesh, "strip");
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

// ---- random sequences ----

// Divisions of the whole mesh, of a random selection and of random lines, line and face
// simplifications, each followed by the consistency check; then one undo back to the
// start, element for element.
TEST_F(DivisionCommandsTest, RandomDivisionsAndSimplificationsKeepMeshesSoundAndUndoToTheStart) {
  for (StartMesh start : {StartMesh::kCube, StartMesh::kSphere, StartMesh::kOpenGrid}) {
    int divided = 0;
    for (int run = 0; run < 4; ++run) {
      MeshBuilder b;
      BuildStart(b, start);
      CrMMeshObj* mesh = b.mesh();
      const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
      std::mt19937 random(7919u * static_cast<unsigned>(start) + run);
      mesh->BeginEdit();
      for (int step = 0; step < 8; ++step) {
        SCOPED_TRACE(testing::Message() << NameOf(start) << " run " << run << " step " << step);
        const int faceCount = mesh->FaceList()->CountElements();
        const int op = static_cast<int>(random() % 6);
        const int n = 1 + static_cast<int>(random() % 3);
        const Counts counts = CountsOf(mesh);
        if (op < 3 && faceCount > 600) continue;
        if (op == 1 || op == 2 || op == 5) {
          // A random handful of faces (or of lines) selected.
          mesh->ClearElementSelection();
          std::vector<CrMFace*> faces = LiveOf(mesh->FaceList());
          std::vector<CrMLine*> lines = LiveOf(mesh->LineList());
          CrMPtrArray<CrMFace> pickedFaces;
          CrMPtrArray<CrMLine> pickedLines;
          for (int k = 0; k < 3; ++k) {
            if (op == 2)
              pickedLines.Add(lines[random() % lines.size()]);
            else if (!faces.empty())
              pickedFaces.Add(faces[random() % faces.size()]);
          }
          SelectOnly(*mesh, &pickedFaces, &pickedLines, nullptr);
        }
        switch (op) {
          case 0: DivideWholeMesh(*mesh, n); break;
          case 1:
          case 2: DivideSelection(*mesh, n); break;
          case 3: SimplifyAll(*mesh, 0.5 + 0.1 * n); break;
          case 4: SimplifyAllFaces(*mesh, 0.5); break;
          default: SimplifySelectedFaces(*mesh, 0.5); break;
        }
        ASSERT_FALSE(CrFailed()) << "op " << op << " kind " << gEngine.errorKind;
        if (CrErrorSet()) {
          EXPECT_EQ(CountsOf(mesh), counts) << "op " << op;
        }
        if (op < 3 && !CrErrorSet()) ++divided;
        CrClearError();
        ExpectSound(mesh, NameOf(start));
      }
      mesh->SwapWithSavedLists(false);
      ASSERT_EQ(gEngine.errorState, 0);
      mesh->ClearElementSelection();
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << NameOf(start) << " run " << run;
      closed_meshes::VerifyMesh(mesh);
    }
    EXPECT_GT(divided, 0) << NameOf(start);
  }
}

// A division that runs out of memory part way leaves the mesh exactly as it was, with the
// step it opened put back and closed; every allocation of a division of the quad cube is
// made to fail in turn.
TEST_F(DivisionCommandsTest, ADivisionThatFailsPartWayLeavesTheMeshAsItWas) {
  int64_t total = 0;
  {
    MeshBuilder b;
    BuildCube(b, true);
    CrScopedAllocFailure count([&](std::size_t) { return ++total < 0; });
    DivideWholeMesh(*b.mesh(), 2);
    ASSERT_EQ(gEngine.errorState, 0);
  }
  ASSERT_GT(total, 0);
  int failures = 0;
  for (int64_t failAt = 0; failAt < total; ++failAt) {
    SCOPED_TRACE(testing::Message() << "allocation " << failAt << " of " << total);
    MeshBuilder b;
    BuildCube(b, true);
    CrMMeshObj* mesh = b.mesh();
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    {
      int64_t calls = 0;
      CrScopedAllocFailure fail([&](std::size_t) { return calls++ == failAt; });
      DivideWholeMesh(*mesh, 2);
    }
    if (CrErrorSet()) {
      ++failures;
      EXPECT_EQ(gEngine.errorState, kCrStateFailed);
      EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
      EXPECT_NE(mesh->GetEditState(), 4) << "the failed step is closed";
      CrClearError();
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
      closed_meshes::VerifyMesh(mesh);
    } else {
      EXPECT_EQ(CountsOf(mesh), (Counts{26, 72, 48}));
      ExpectSound(mesh, "divided cube");
    }
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace division_commands
