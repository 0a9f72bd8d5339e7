// Curved patches over faces: edge control points, triangular and four-sided patches of
// flat and curved faces, crease edges, the patch beside a line, corner frames, and the
// line division that attaches points to a line and its twins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/division/CurvedPatches.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/modeling/MeshEditTestSupport.h"
#include "tests/modeling/PatchDivisionTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

using namespace mesh_edit;

class CurvedPatchesTest : public ModelTest {};

// Every corner of every face takes the unit vector from the origin as its normal: the
// true normals of a mesh whose vertices lie on the unit sphere.
void SetRadialNormals(CrMMeshObj* mesh) {
  for (CrMFace* f : LiveOf(mesh->FaceList())) {
    CrMVertex* c[3];
    f->GetVertices(c);
    for (CrMVertex* v : c) f->SetCornerVector(v, 1, CrVecUnit(v->position));
  }
}

TEST_F(CurvedPatchesTest, EdgeControlPointFollowsTheTangentPlane) {
  const double r = std::sqrt(0.5);
  struct Case {
    const char* name;
    CrVec3 p0, n, p1;
    bool straight;
    CrVec3 expected;
  };
  const Case cases[] = {
      {"edge shorter than 1e-8", {1, 2, 3}, {0, 0, 1}, {1, 2, 3 + 5e-9}, false, {1, 2, 3}},
      {"normal along the edge", {0, 0, 0}, {3, 0, 0}, {3, 0, 0}, false, {0.9999999, 0, 0}},
      {"straight flag", {0, 0, 0}, {-r, 0, r}, {3, 0, 0}, true, {0.9999999, 0, 0}},
      {"normal across the edge", {0, 0, 0}, {0, 0, 1}, {3, 0, 0}, false, {0.9999999, 0, 0}},
      // The tangent plane at p0 leans 45 degrees: one third of the length along the
      // edge's direction within it.
      {"leaning tangent plane", {0, 0, 0}, {-r, 0, r}, {3, 0, 0}, false, {0.9999999 * r, 0, 0.9999999 * r}},
      // A normal that is not of unit length gives the same point.
      {"long normal", {0, 0, 0}, {-5, 0, 5}, {3, 0, 0}, false, {0.9999999 * r, 0, 0.9999999 * r}},
  };
  for (const Case& c : cases) {
    CrVec3 out;
    EdgeControlPoint(&out, c.p0, c.n, c.p1, c.straight);
    EXPECT_NEAR(out.x, c.expected.x, 1e-12) << c.name;
    EXPECT_NEAR(out.y, c.expected.y, 1e-12) << c.name;
    EXPECT_NEAR(out.z, c.expected.z, 1e-12) << c.name;
  }
}

// A triangle in the plane x + y + z = 1 with flat corners: every control point and every
// point of the patch lies on that plane, inside the triangle.
TEST_F(CurvedPatchesTest, PatchOfAFlatTriangleLiesOnItsPlane) {
  MeshBuilder b;
  CrMFace* f = b.Face(b.Vertex(1, 0, 0), b.Vertex(0, 1, 0), b.Vertex(0, 0, 1));
  CrMBezierPatch patch;
  TrianglePatch(*b.mesh(), f, &patch);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(patch.fourSided, 0);
  EXPECT_EQ(patch.edge, -1);
  for (int i = 0; i < 10; ++i) {
    const CrVec3& p = patch.points[i];
    EXPECT_NEAR(p.x + p.y + p.z, 1.0, 1e-12) << i;
  }
  for (double a = 0; a <= 1.0; a += 0.125)
    for (double c = 0; a + c <= 1.0; c += 0.125) {
      CrVec3 p;
      patch.Evaluate(&p, a, c);
      EXPECT_NEAR(p.x + p.y + p.z, 1.0, 1e-12) << a << " " << c;
      EXPECT_GE(p.x, -1e-12);
      EXPECT_GE(p.y, -1e-12);
      EXPECT_GE(p.z, -1e-12);
    }
  ExpectVecNear(patch.points[0], {1, 0, 0});
  ExpectVecNear(patch.points[6], {0, 1, 0});
  ExpectVecNear(patch.points[9], {0, 0, 1});
}

TEST_F(CurvedPatchesTest, PatchOfAFlatQuadLiesOnItsPlane) {
  MeshBuilder b;
  UnitSquare sq(b);
  ASSERT_TRUE(b.mesh()->JoinQuad(sq.diagonal));
  CrMBezierPatch patch;
  QuadPatch(*b.mesh(), sq.f[1], &patch);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(patch.fourSided, 1);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(patch.points[i].z, 0.0) << i;
  // The corners in the order of the polygon query at (0, 0), (1, 0), (1, 1), (0, 1).
  CrMFace* partner = nullptr;
  CrMLine* lines[5];
  CrMVertex* corners[4];
  ASSERT_EQ(CrGetFacePolygon(sq.f[1], &partner, lines, corners, nullptr, nullptr, nullptr), 4);
  const double at[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 4; ++i) {
    CrVec3 p;
    patch.Evaluate(&p, at[i][0], at[i][1]);
    ExpectVecNear(p, corners[i]->position);
  }
  CrVec3 middle;
  patch.Evaluate(&middle, 0.5, 0.5);
  ExpectVecNear(middle, {0.5, 0.5, 0}, 1e-7);
}

// On a triangle of the unit sphere whose corners carry the true normals, the middle of an
// edge of angle 2a lies at radius cos a + sin^2 a / 2 (the cubic with handles of a third
// of the chord along the circle's tangents), much nearer the sphere than the chord's
// middle at cos a.
TEST_F(CurvedPatchesTest, PatchBesideALineOfASphereBendsWithTheNormals) {
  MeshBuilder b;
  const double half = 0.5;  // a, in radians
  CrMVertex* p = b.Vertex(std::cos(half), -std::sin(half), 0);
  CrMVertex* q = b.Vertex(std::cos(half), std::sin(half), 0);
  CrMVertex* top = b.Vertex(0.6, 0, 0.8);
  b.Face(p, q, top);
  SetRadialNormals(b.mesh());
  for (bool reversed : {false, true}) {
    CrMBezierPatch patch;
    LinePatch(*b.mesh(), reversed ? q : p, reversed ? p : q, &patch);
    ASSERT_EQ(gEngine.errorState, 0);
    CrMLine* line = p->FindLineTo(q);
    CrVec3 start, end, middle;
    patch.EdgePoint(&start, 0.0);
    patch.EdgePoint(&end, 1.0);
    patch.EdgePoint(&middle, 0.5);
    ExpectVecNear(start, line->endA->position);
    ExpectVecNear(end, line->endB->position);
    const double expected = std::cos(half) + 0.5 * std::sin(half) * std::sin(half);
    EXPECT_NEAR(middle.x, expected, 1e-6);
    EXPECT_NEAR(middle.y, 0.0, 1e-12);
    EXPECT_NEAR(middle.z, 0.0, 1e-12);
    EXPECT_GT(middle.x - std::cos(half), 0.1);
  }
}

// A sharp line keeps its control points on the straight side: points of a division of a
// curved face along its crease lie on the segment, while the smooth side bulges.
TEST_F(CurvedPatchesTest, CreaseEdgesStayStraight) {
  for (bool sharp : {false, true}) {
    MeshBuilder b;
    CrMVertex* p = b.Vertex(std::cos(0.5), -std::sin(0.5), 0);
    CrMVertex* q = b.Vertex(std::cos(0.5), std::sin(0.5), 0);
    b.Face(p, q, b.Vertex(0.6, 0, 0.8));
    SetRadialNormals(b.mesh());
    CrMLine* line = p->FindLineTo(q);
    if (sharp) line->flags |= CrMLine::kSharp;
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    mesh->BeginEdit();
    const patch_division::Result r = patch_division::Divide(mesh, 4, {}, {line}, {-1.0, false, nullptr});
    ASSERT_TRUE(r.ran);
    ASSERT_EQ(gEngine.errorState, 0);
    int onSide = 0;
    for (CrMVertex* v : LiveOf(mesh->VertexList())) {
      if (v == p || v == q || v->position.z != 0.0) continue;
      ++onSide;
      if (sharp)
        EXPECT_NEAR(v->position.x, std::cos(0.5), 1e-12);
      else
        EXPECT_GT(v->position.x, std::cos(0.5) + 0.05);
    }
    EXPECT_EQ(onSide, 3) << sharp;
    closed_meshes::VerifyMesh(mesh);
  }
}

TEST_F(CurvedPatchesTest, CornerFrameGoesAlongTheBisector) {
  const double third = 0.8333333333333334;
  struct Case {
    const char* name;
    CrVec3 a, b, o, f, expected;
  };
  const Case cases[] = {
      // Right angle: the nearer side point at distance 1, the bisector at 45 degrees.
      {"right angle", {1, 0, 0}, {0, 2, 0}, {0, 0, 0}, {10, 10, 0}, {1, 1, 0}},
      // The centre too near: 0.8333... of the way to it.
      {"centre near", {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0.5, 0.5, 0}, {0.5 * third, 0.5 * third, 0}},
      // Both sides in line: no angle to halve.
      {"sides in line", {1, 0, 0}, {2, 0, 0}, {0, 0, 0}, {0, 3, 0}, {3 * third, 0, 0}},
  };
  for (const Case& c : cases) {
    CrVec3 out;
    CornerFrame(&out, c.a, c.b, c.o, c.f);
    ExpectVecNear(out, c.expected, 1e-12);
  }
}

// Dividing a line attaches nothing to it: the line pass alone leaves points on the line
// and its twin, each with a partner, the partners of a place in one ring; the face pass
// then uses the partners and lets the points go.
TEST_F(CurvedPatchesTest, LinePassAttachesPointsToTheLineAndItsTwin) {
  MeshBuilder b;
  SeamTriangles seam(b);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  mesh->BeginEdit();
  mesh->UpdateCornerNormals();
  CrPatchDivision division;
  CrMPtrArray<CrMLine> lines, newLines;
  lines.Add(seam.line);
  CrMPtrArray<CrMFace> toDivide;
  int32_t mark = 0;
  ASSERT_TRUE(CanDivideElements(*mesh, division, 3, nullptr, &lines));
  DivideLinesOfElements(*mesh, division, 3, nullptr, &lines, &toDivide, &mark, &newLines);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(toDivide.Count(), 2);
  for (CrMLine* l : {seam.line, seam.twin}) {
    std::vector<double> at;
    for (CrMVertex* v = l->Work().attached; v; v = v->Work().nextOnLine) {
      ASSERT_NE(v->Work().scratchLink, nullptr);
      EXPECT_EQ(v->Work().scratchLink->position.x, v->position.x);
      // Along the line from its end A.
      at.push_back(l->endA->position.x < 1 ? v->position.x : 2 - v->position.x);
    }
    ASSERT_EQ(at.size(), 2u);
    EXPECT_NEAR(at[0], 2.0 / 3, 1e-6);
    EXPECT_NEAR(at[1], 4.0 / 3, 1e-6);
  }
  CrMVertex* mine = seam.line->Work().attached->Work().scratchLink;
  CrMVertex* theirs = nullptr;
  for (CrMVertex* v = seam.twin->Work().attached; v; v = v->Work().nextOnLine)
    if (v->position.x == mine->position.x) theirs = v->Work().scratchLink;
  ASSERT_NE(theirs, nullptr);
  EXPECT_TRUE(mine->RingContains(theirs));
  CrMPtrArray<CrMFace> newFaces;
  DivideFaces(*mesh, division, &toDivide, mark, &newFaces, &newLines);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(CountsOf(mesh), (Counts{10, 14, 6}));
  EXPECT_EQ(seam.line->GetEditState(), CrMElement::kRemoved);
  EXPECT_TRUE(mine->RingContains(theirs));
  EXPECT_EQ(mine->lineCount, 3);
  closed_meshes::VerifyMesh(mesh);
}

TEST_F(CurvedPatchesTest, LinesWithoutFacesAreSplitStraight) {
  MeshBuilder b;
  CrMVertex* a = b.Vertex(0, 0, 0);
  CrMVertex* c = b.Vertex(0, 3, 0);
  a->flags |= CrMVertex::kOnMirrorPlane;
  c->flags |= CrMVertex::kOnMirrorPlane;
  CrMLine* line = b.Line(a, c);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  mesh->BeginEdit();
  const patch_division::Result r = patch_division::Divide(mesh, 3, {}, {line});
  ASSERT_TRUE(r.ran);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(CountsOf(mesh), (Counts{4, 3, 0}));
  // Both ends are held on the mirror plane, so the new points are too.
  for (CrMVertex* v : LiveOf(mesh->VertexList())) {
    EXPECT_TRUE(v->flags & CrMVertex::kOnMirrorPlane);
    EXPECT_EQ(v->position.x, 0.0);
  }
  closed_meshes::VerifyMesh(mesh);

  MeshBuilder free;
  CrMLine* loose = free.Line(free.Vertex(0, 0, 0), free.Vertex(3, 0, 0));
  free.mesh()->EndEdit(false);
  free.mesh()->BeginEdit();
  ASSERT_TRUE(patch_division::Divide(free.mesh(), 3, {}, {loose}).ran);
  std::vector<double> along;
  for (CrMVertex* v : LiveOf(free.mesh()->VertexList())) along.push_back(v->position.x);
  std::sort(along.begin(), along.end());
  ASSERT_EQ(along.size(), 4u);
  EXPECT_NEAR(along[1], 1.0, 1e-12);
  EXPECT_NEAR(along[2], 2.0, 1e-12);
  closed_meshes::VerifyMesh(free.mesh());
}

}  // namespace
