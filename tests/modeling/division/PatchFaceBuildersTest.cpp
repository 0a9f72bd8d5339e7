// Dividing faces onto curved patches: the fans, ladders and grids that replace a face
// whose sides carry division points, counted by hand; texture coordinates that follow
// the points' steps; the lines each builder marks; the side lines' attributes; seeded
// random divisions that undo element for element; refusals and running out of memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/division/Collapse.h"
#include "engine/modeling/division/CurvedPatches.h"
#include "engine/modeling/division/PatchFaceBuilders.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/modeling/MeshEditTestSupport.h"
#include "tests/modeling/PatchDivisionTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

using namespace mesh_edit;
using patch_division::CountHiddenDiagonals;
using patch_division::Divide;

class PatchFaceBuildersTest : public ModelTest {};
class PatchFaceBuildersTexturedTest : public TexturedModelTest {};

// The sides of the polygon face belongs to, side i from corner i to corner i + 1.
std::vector<CrMLine*> PolygonSides(CrMFace* face, std::vector<CrMVertex*>* corners = nullptr) {
  CrMFace* partner = nullptr;
  CrMLine* lines[5];
  CrMVertex* c[4];
  const int32_t count = CrGetFacePolygon(face, &partner, lines, c, nullptr, nullptr, nullptr);
  if (corners) corners->assign(c, c + count);
  return std::vector<CrMLine*>(lines, lines + count);
}

// A flat triangle or quad in z = 0, its faces running counter-clockwise seen from +z.
struct FlatPolygon {
  FlatPolygon(MeshBuilder& b, bool quad) {
    v.push_back(b.Vertex(0, 0, 0));
    v.push_back(b.Vertex(1, 0, 0));
    if (quad) v.push_back(b.Vertex(1, 1, 0));
    v.push_back(b.Vertex(0, 1, 0));
    face = b.Face(v[0], v[1], v[2]);
    if (quad) {
      b.Face(v[0], v[2], v[3]);
      b.mesh()->JoinQuad(v[0]->FindLineTo(v[2]));
    }
  }
  std::vector<CrMVertex*> v;
  CrMFace* face = nullptr;
};

void ExpectFacesUp(CrMMeshObj* mesh) {
  for (CrMFace* f : LiveOf(mesh->FaceList())) EXPECT_GT(RawNormal(f).z, 0.0);
}

// Faces made and hidden diagonals, with m pieces per divided side, for each way a lone
// triangle or quad can be divided.
TEST_F(PatchFaceBuildersTest, FansLaddersAndGridsMakeTheFacesCountedByHand) {
  struct Case {
    const char* name;
    bool quad;
    std::vector<int> sides;  // the divided sides; all of them: the face itself is listed
    int m;
    int faces, hidden, vertices;
  };
  const Case cases[] = {
      {"triangle, one side (fan)", false, {0}, 3, 3, 0, 5},
      {"triangle, two sides (ladder)", false, {0, 1}, 3, 5, 2, 7},
      {"triangle, two sides (ladder) in 5", false, {1, 2}, 5, 9, 4, 11},
      {"triangle, three sides (curved grid)", false, {0, 1, 2}, 3, 9, 0, 10},
      {"triangle, three sides in 4", false, {0, 1, 2}, 4, 16, 0, 15},
      {"quad, one side", true, {0}, 3, 4, 1, 6},
      {"quad, two adjacent sides", true, {0, 1}, 3, 6, 2, 8},
      {"quad, sides 3 and 0 are adjacent", true, {0, 3}, 3, 6, 2, 8},
      {"quad, two opposite sides", true, {1, 3}, 3, 6, 3, 8},
      {"quad, three sides", true, {0, 1, 2}, 3, 8, 2, 10},
      {"quad, four sides (grid)", true, {0, 1, 2, 3}, 3, 18, 9, 16},
      {"quad, four sides in 2", true, {0, 1, 2, 3}, 2, 8, 4, 9},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    FlatPolygon poly(b, c.quad);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    mesh->BeginEdit();
    const std::vector<CrMLine*> sides = PolygonSides(poly.face);
    std::vector<CrMLine*> lines;
    for (int i : c.sides) lines.push_back(sides[i]);
    const bool all = c.sides.size() == sides.size();
    const patch_division::Result r = all ? Divide(mesh, c.m, {poly.face}, {}) : Divide(mesh, c.m, {}, lines);
    ASSERT_TRUE(r.ran) << c.name;
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    EXPECT_EQ(CountsOf(mesh).faces, c.faces) << c.name;
    EXPECT_EQ(CountsOf(mesh).vertices, c.vertices) << c.name;
    EXPECT_EQ(CountHiddenDiagonals(mesh), c.hidden) << c.name;
    // The new faces of a listed face are handed back.
    EXPECT_EQ(static_cast<int>(r.newFaces.size()), all ? c.faces : 0) << c.name;
    for (CrMVertex* v : LiveOf(mesh->VertexList())) EXPECT_EQ(v->position.z, 0.0) << c.name;
    ExpectFacesUp(mesh);
    ExpectSound(mesh, c.name);
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(CountsOf(mesh).faces, c.quad ? 2 : 1) << c.name;
  }
}

// The flat grids put their inner points where the parameters say, within the third's
// seven decimals.
TEST_F(PatchFaceBuildersTest, GridsOfFlatFacesPlaceInnerPointsEvenly) {
  for (bool quad : {false, true}) {
    MeshBuilder b;
    FlatPolygon poly(b, quad);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    mesh->BeginEdit();
    ASSERT_TRUE(Divide(mesh, 3, {poly.face}, {}).ran);
    for (CrMVertex* v : LiveOf(mesh->VertexList())) {
      const double x = v->position.x * 3, y = v->position.y * 3;
      EXPECT_NEAR(x, std::round(x), 3e-6) << quad;
      EXPECT_NEAR(y, std::round(y), 3e-6) << quad;
    }
  }
}

// A quad whose divided side would cut off a well-shaped triangle either way: equal
// scores split through corner k + 2; a leaning quad splits through corner k + 3.
TEST_F(PatchFaceBuildersTest, OneSidedQuadSplitsWhereTheBaseAnglesAreBetter) {
  struct Case {
    const char* name;
    CrVec3 c2;
    int diagonalFrom, diagonalTo;  // corners joined by the hidden diagonal
  };
  const Case cases[] = {{"square: tie", {1, 1, 0}, 0, 2}, {"leaning", {2, 1, 0}, 1, 3}};
  for (const Case& c : cases) {
    MeshBuilder b;
    CrMVertex* v[4] = {b.Vertex(0, 0, 0), b.Vertex(1, 0, 0), b.Vertex(c.c2.x, c.c2.y, 0), b.Vertex(0, 1, 0)};
    b.Face(v[0], v[1], v[3]);
    b.Face(v[1], v[2], v[3]);
    ASSERT_TRUE(b.mesh()->JoinQuad(v[1]->FindLineTo(v[3])));
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    mesh->BeginEdit();
    ASSERT_TRUE(Divide(mesh, 3, {}, {v[0]->FindLineTo(v[1])}).ran);
    ASSERT_EQ(gEngine.errorState, 0);
    CrMLine* diagonal = v[c.diagonalFrom]->FindLineTo(v[c.diagonalTo]);
    ASSERT_NE(diagonal, nullptr) << c.name;
    EXPECT_TRUE(diagonal->flags & CrMLine::kQuadDiagonal) << c.name;
    EXPECT_EQ(CountHiddenDiagonals(mesh), 1) << c.name;
    EXPECT_EQ(CountsOf(mesh).faces, 4) << c.name;
    ExpectSound(mesh, c.name);
  }
}

// Texture coordinates follow each point's step along its side, not its place: points
// put 0.1 from the ends of a side in three pieces still get thirds.
TEST_F(PatchFaceBuildersTexturedTest, CoordinatesFollowThePointsSteps) {
  MeshBuilder b;
  CrMShader* textured = b.Material(true);
  CrMVertex* v0 = b.Vertex(0, 0, 0);
  CrMVertex* v1 = b.Vertex(1, 0, 0);
  CrMVertex* v2 = b.Vertex(0, 1, 0);
  CrMFace* f = b.Face(v0, v1, v2);
  f->SetShader(textured);
  const double uv[6] = {0.25, 0.5, 0.75, 0.5, 0.25, 1.0};
  CrMVertex* c[3];
  f->GetVertices(c);
  std::map<CrMVertex*, std::pair<double, double>> cornerUV;
  for (int i = 0; i < 3; ++i) cornerUV[c[i]] = {uv[2 * i], uv[2 * i + 1]};
  f->SetTexCoords(uv);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  mesh->BeginEdit();
  CrMLine* bottom = v0->FindLineTo(v1);
  patch_division::Options straight;
  straight.spacing = 0.1;
  ASSERT_TRUE(Divide(mesh, 3, {}, {bottom}, straight).ran);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(CountsOf(mesh).faces, 3);
  // Along the bottom from v0 (0.25, 0.5) to v1 (0.75, 0.5): the point at x = 0.1 is the
  // first third, the one at x = 0.9 the second.
  std::map<double, double> expectedU = {{0.0, 0.25}, {0.1, 0.25 + 0.5 / 3}, {0.9, 0.25 + 1.0 / 3}, {1.0, 0.75}};
  for (CrMFace* g : LiveOf(mesh->FaceList())) {
    ASSERT_NE(g->texCoords, nullptr);
    EXPECT_EQ(g->GetShader(), textured);
    CrMVertex* corner[3];
    g->GetVertices(corner);
    for (int i = 0; i < 3; ++i) {
      const double u = g->texCoords->uv[2 * i], v = g->texCoords->uv[2 * i + 1];
      if (corner[i] == v2) {
        EXPECT_EQ(u, 0.25);
        EXPECT_EQ(v, 1.0);
        continue;
      }
      const double x = std::round(corner[i]->position.x * 10) / 10;
      ASSERT_TRUE(expectedU.count(x)) << corner[i]->position.x;
      EXPECT_NEAR(u, expectedU[x], 1e-15);
      EXPECT_EQ(v, 0.5);
    }
  }
  closed_meshes::VerifyMesh(mesh);
}

// The curved grid of a triangle and the grid of a quad interpolate the corners'
// coordinates by the points' row and column; a quad's faces always get a record, a
// triangle's only when the old face had one.
TEST_F(PatchFaceBuildersTexturedTest, GridCoordinatesInterpolateTheCorners) {
  for (bool quad : {false, true}) {
    for (bool textured : {false, true}) {
      MeshBuilder b;
      CrMShader* material = b.Material(textured);
      FlatPolygon poly(b, quad);
      std::vector<CrMFace*> faces = LiveOf(b.mesh()->FaceList());
      for (CrMFace* f : faces) {
        f->SetShader(material);
        if (!textured) continue;
        // Coordinates equal to the corner positions.
        CrMVertex* c[3];
        f->GetVertices(c);
        const double uv[6] = {c[0]->position.x, c[0]->position.y, c[1]->position.x,
                              c[1]->position.y, c[2]->position.x, c[2]->position.y};
        f->SetTexCoords(uv);
      }
      CrMMeshObj* mesh = b.mesh();
      mesh->EndEdit(false);
      mesh->BeginEdit();
      ASSERT_TRUE(Divide(mesh, 3, {poly.face}, {}).ran);
      ASSERT_EQ(gEngine.errorState, 0);
      for (CrMFace* g : LiveOf(mesh->FaceList())) {
        if (!textured && !quad) {
          EXPECT_EQ(g->texCoords, nullptr);
          continue;
        }
        ASSERT_NE(g->texCoords, nullptr) << quad << textured;
        CrMVertex* c[3];
        g->GetVertices(c);
        for (int i = 0; i < 3; ++i) {
          const double u = g->texCoords->uv[2 * i], v = g->texCoords->uv[2 * i + 1];
          if (!textured) {
            EXPECT_EQ(u, 0.0);
            EXPECT_EQ(v, 0.0);
            continue;
          }
          // The point's step, whatever its place: thirds.
          EXPECT_NEAR(u, std::round(c[i]->position.x * 3) / 3, 1e-12) << quad;
          EXPECT_NEAR(v, std::round(c[i]->position.y * 3) / 3, 1e-12) << quad;
        }
      }
      closed_meshes::VerifyMesh(mesh);
    }
  }
}

// Every piece of a divided side keeps its line's crease, colour and group; an open side
// that the builder makes anew keeps them too, and the lines inside take the group the
// sides share.
TEST_F(PatchFaceBuildersTest, SidePiecesKeepTheirLinesAttributes) {
  MeshBuilder b;
  FlatPolygon poly(b, false);
  CrMMeshObj* mesh = b.mesh();
  CrMGroup* group = mesh->NewGroup();
  for (CrMLine* l : LiveOf(mesh->LineList())) l->group = group;
  CrMLine* bottom = poly.v[0]->FindLineTo(poly.v[1]);
  CrMLine* slope = poly.v[1]->FindLineTo(poly.v[2]);
  bottom->flags |= CrMLine::kSharp;
  bottom->colour[0] = 200;
  slope->flags |= CrMLine::kSharp;
  slope->colour[2] = 90;
  mesh->EndEdit(false);
  mesh->BeginEdit();
  ASSERT_TRUE(Divide(mesh, 4, {}, {bottom}).ran);
  ASSERT_EQ(gEngine.errorState, 0);
  int pieces = 0, others = 0;
  for (CrMLine* l : LiveOf(mesh->LineList())) {
    EXPECT_EQ(l->group, group);
    if (l->endA->position.y == 0.0 && l->endB->position.y == 0.0) {
      ++pieces;
      EXPECT_TRUE(l->IsCrease());
      EXPECT_EQ(l->colour[0], 200);
    } else if (l->HasEnd(poly.v[1]) && l->HasEnd(poly.v[2])) {
      EXPECT_TRUE(l->IsCrease());
      EXPECT_EQ(l->colour[2], 90);
    } else {
      ++others;
      EXPECT_FALSE(l->IsCrease());
    }
  }
  EXPECT_EQ(pieces, 4);
  EXPECT_EQ(others, 4);  // the open side from v2 to v0 and three fan lines
  closed_meshes::VerifyMesh(mesh);
}

// The straight grid of a triangle: corner quads, side quads and a centre triangle round
// three inner points, with the division marks; a corner the mark list names marks its
// two neighbouring side points.
TEST_F(PatchFaceBuildersTest, StraightTriangleGridMakesThirteenFacesAndItsMarks) {
  MeshBuilder b;
  FlatPolygon poly(b, false);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  mesh->BeginEdit();
  CrMPtrArray<CrMVertex> marked;
  marked.Add(poly.v[0]);
  patch_division::Options options;
  options.spacing = 0.2;
  options.cornerMarks = &marked;
  ASSERT_TRUE(Divide(mesh, 3, {poly.face}, {}, options).ran);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(CountsOf(mesh), (Counts{12, 24, 13}));
  EXPECT_EQ(CountHiddenDiagonals(mesh), 6);
  std::map<double, int> marks;
  for (CrMVertex* v : LiveOf(mesh->VertexList())) {
    ++marks[v->Work().planarU];
    if (v->Work().planarU == 4.0) {
      EXPECT_NEAR(CrPointDistance(&v->position, &poly.v[0]->position), 0.2, 1e-12);
    }
  }
  EXPECT_EQ(marks, (std::map<double, int>{{0.0, 4}, {1.0, 3}, {4.0, 2}, {5.0, 3}}));
  ExpectFacesUp(mesh);
  ExpectSound(mesh, "straight grid");
}

// With a spacing, the quad grid's side points stand that far from the corners and each
// inner point goes by the corner frame of the corner of its quarter: on the bisector, the
// side points' distance over sin 45 from the corner.
TEST_F(PatchFaceBuildersTest, QuadGridWithASpacingPlacesInnerPointsByCornerFrames) {
  MeshBuilder b;
  FlatPolygon poly(b, true);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  mesh->BeginEdit();
  patch_division::Options options;
  options.spacing = 0.1;
  ASSERT_TRUE(Divide(mesh, 3, {poly.face}, {}, options).ran);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(CountsOf(mesh).faces, 18);
  EXPECT_EQ(CountHiddenDiagonals(mesh), 9);
  std::vector<CrMVertex*> inner;
  for (CrMVertex* v : LiveOf(mesh->VertexList()))
    if (v->Work().planarU == 5.0) inner.push_back(v);
  ASSERT_EQ(inner.size(), 4u);
  for (CrMVertex* c : poly.v) {
    EXPECT_EQ(c->Work().planarU, 1.0);
    int near = 0;
    for (CrMVertex* v : inner)
      if (std::abs(CrPointDistance(&v->position, &c->position) - 0.1 / std::sqrt(0.5)) < 1e-12) ++near;
    EXPECT_EQ(near, 1);
  }
  ExpectSound(mesh, "corner frames");
}

// On a sphere whose corners carry the true normals, the new points of a division stay
// near the sphere: the worst lies under half as deep as the worst of the same division
// over flat corners (which is the flat faces' own), and within 0.05 of radius 1.
TEST_F(PatchFaceBuildersTest, DividedSphereFacesStayNearTheSphere) {
  double worst[2] = {0, 0};
  for (int curved : {0, 1}) {
    MeshBuilder b;
    closed_meshes::Sphere(b, 6, 4);
    CrMMeshObj* mesh = b.mesh();
    for (CrMFace* f : LiveOf(mesh->FaceList())) {
      CrMVertex* c[3];
      f->GetVertices(c);
      for (CrMVertex* v : c) {
        if (curved)
          f->SetCornerVector(v, 1, CrVecUnit(v->position));
        else
          f->SetCornerByte(v, 0);
      }
    }
    mesh->EndEdit(false);
    mesh->BeginEdit();
    patch_division::Options options;
    options.updateNormals = false;
    ASSERT_TRUE(Divide(mesh, 3, LiveOf(mesh->FaceList()), {}, options).ran);
    ASSERT_EQ(gEngine.errorState, 0);
    for (CrMVertex* v : LiveOf(mesh->VertexList()))
      worst[curved] = std::max(worst[curved], std::abs(std::sqrt(CrVecDot(v->position, v->position)) - 1.0));
    EXPECT_TRUE(mesh->IsClosed());
    ExpectSound(mesh, "sphere");
  }
  EXPECT_GT(worst[0], 0.05);
  EXPECT_LT(worst[1], 0.5 * worst[0]);
  EXPECT_LT(worst[1], 0.05);
}

// A quad cut along its diagonal into two curved grids that meet on points along the
// diagonal: every row line hidden, so the quad fills with quads; undo takes it back.
TEST_F(PatchFaceBuildersTest, QuadCutAlongItsDiagonalFillsWithQuads) {
  MeshBuilder b;
  FlatPolygon poly(b, true);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
  mesh->BeginEdit();
  // The triangle whose polygon has its diagonal between corners 0 and 2.
  CrMFace* chosen = nullptr;
  for (CrMFace* f : LiveOf(mesh->FaceList())) {
    std::vector<CrMVertex*> corners;
    PolygonSides(f, &corners);
    if (corners[0]->FindLineTo(corners[2])) chosen = f;
  }
  ASSERT_NE(chosen, nullptr);
  CrPatchDivision division;
  CrMPtrArray<CrMFace> faceList, toDivide, made;
  CrMPtrArray<CrMLine> newLines;
  faceList.Add(chosen);
  int32_t mark = 0;
  mesh->UpdateCornerNormals();
  DivideLinesOfElements(*mesh, division, 3, &faceList, nullptr, &toDivide, &mark, &newLines);
  ASSERT_EQ(gEngine.errorState, 0);
  CrMFace* partner = nullptr;
  CrMLine* lines[5];
  CrMVertex* corners[4];
  double uv[8];
  ASSERT_EQ(CrGetFacePolygon(chosen, &partner, lines, corners, uv, nullptr, nullptr), 4);
  for (CrMVertex* c : corners) ASSERT_EQ(TouchVertexStar(*mesh, c), 0);
  CrMPtrArray<CrMVertex> lists[4];
  CrMPtrArray<CrMVertex>* sides[4] = {&lists[0], &lists[1], &lists[2], &lists[3]};
  for (int i = 0; i < 4; ++i) SidePoints(lines[i], lines[(i + 1) % 4], sides[i]);
  DivideQuadAlongDiagonal(*mesh, uv, chosen, partner, sides, b.material(), nullptr, &made);
  ReleaseDivisionPoints(*mesh, division);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(CountsOf(mesh), (Counts{16, 33, 18}));
  EXPECT_EQ(made.Count(), 18);
  EXPECT_EQ(CountHiddenDiagonals(mesh), 9);
  for (CrMVertex* v : LiveOf(mesh->VertexList())) {
    EXPECT_EQ(v->position.z, 0.0);
    EXPECT_NEAR(v->position.x * 3, std::round(v->position.x * 3), 3e-6);
    EXPECT_NEAR(v->position.y * 3, std::round(v->position.y * 3), 3e-6);
  }
  ExpectFacesUp(mesh);
  ExpectSound(mesh, "cut along the diagonal");
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), first);
}

// Faces without area (corners in line, corners at one place) and two fans meeting only at
// a vertex divide into sound topology with finite points, and undo takes them back.
TEST_F(PatchFaceBuildersTest, DegenerateAndPinchedFacesDivideSoundly) {
  struct Case {
    const char* name;
    std::vector<CrVec3> points;
    std::vector<std::array<int, 3>> faces;
    int n;
    int facesAfter;
  };
  const Case cases[] = {
      {"corners in line", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}}, 3, 9},
      {"two corners at one place", {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}, {{0, 1, 2}}, 2, 4},
      {"all corners at one place", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {{0, 1, 2}}, 3, 9},
      {"two triangles meeting at a vertex",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}},
       {{0, 1, 2}, {0, 3, 4}},
       2,
       8},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    std::vector<CrMVertex*> v;
    for (const CrVec3& p : c.points) v.push_back(b.Vertex(p.x, p.y, p.z));
    for (const auto& f : c.faces) ASSERT_NE(b.Face(v[f[0]], v[f[1]], v[f[2]]), nullptr) << c.name;
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
    mesh->BeginEdit();
    ASSERT_TRUE(Divide(mesh, c.n, LiveOf(mesh->FaceList()), {}).ran) << c.name;
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    EXPECT_EQ(CountsOf(mesh).faces, c.facesAfter) << c.name;
    for (CrMVertex* p : LiveOf(mesh->VertexList())) EXPECT_TRUE(CrVecIsFinite(p->position)) << c.name;
    closed_meshes::VerifyMesh(mesh);
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << c.name;
  }
}

TEST_F(PatchFaceBuildersTest, BadCountsAndDividedLinesAreRefusedWithoutChange) {
  MeshBuilder b;
  FlatPolygon poly(b, true);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  mesh->BeginEdit();
  struct Case {
    int n;
    double spacing;
  };
  const Case cases[] = {{0, -1}, {1, -1}, {-3, -1}, {kMaxDivisionPieces + 1, -1}, {1 << 30, -1}, {2, 0.1}, {4, 0.0}};
  for (const Case& c : cases) {
    patch_division::Options options;
    options.spacing = c.spacing;
    EXPECT_FALSE(Divide(mesh, c.n, {poly.face}, {}, options).ran) << c.n;
    EXPECT_EQ(gEngine.errorState, kCrStateNotice) << c.n;
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << c.n;
    CrClearError();
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.n;
  }
  // Counts that each fit but would fill the mesh with more faces than a division makes.
  {
    MeshBuilder big;
    closed_meshes::Sphere(big, 20, 11);
    big.mesh()->EndEdit(false);
    const closed_meshes::Shape sphere = closed_meshes::ShapeOf(big.mesh());
    big.mesh()->BeginEdit();
    const std::vector<CrMFace*> all = LiveOf(big.mesh()->FaceList());
    ASSERT_EQ(all.size(), 400u);
    EXPECT_FALSE(Divide(big.mesh(), kMaxDivisionPieces, all, {}).ran);
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
    CrClearError();
    EXPECT_EQ(closed_meshes::ShapeOf(big.mesh()), sphere);
  }
  // A line that already carries a point lying on it (left by the solid boolean).
  CrMLine* side = PolygonSides(poly.face)[1];
  CrMVertex* lying = mesh->NewVertexAt(side->PointAt(0.5));
  lying->EditWork().lineT = 0.5;
  side->InsertAttachedVertex(lying);
  const closed_meshes::Shape withPoint = closed_meshes::ShapeOf(mesh);
  EXPECT_FALSE(Divide(mesh, 3, {poly.face}, {}).ran);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  CrClearError();
  EXPECT_FALSE(Divide(mesh, 3, {}, {side}).ran);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  CrClearError();
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), withPoint);
}

TEST_F(PatchFaceBuildersTest, SelectNewElementsSelectsTheFacesLines) {
  MeshBuilder b;
  FlatPolygon poly(b, true);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  mesh->BeginEdit();
  const patch_division::Result r = Divide(mesh, 2, {poly.face}, {});
  ASSERT_EQ(r.newFaces.size(), 8u);
  CrMPtrArray<CrMFace> faces;
  for (CrMFace* f : r.newFaces) faces.Add(f);
  SelectNewElements(*mesh, &faces, nullptr);
  ASSERT_EQ(gEngine.errorState, 0);
  for (CrMLine* l : LiveOf(mesh->LineList())) EXPECT_TRUE(l->flags & CrMLine::kSelected);
}

TEST_F(PatchFaceBuildersTest, BuildersRefuseSideListsThatDoNotFit) {
  MeshBuilder b;
  CrMVertex* v[6];
  for (int i = 0; i < 6; ++i) v[i] = b.Vertex(i, i % 2, 0);
  CrMPtrArray<CrMVertex> s0, s1, s2;
  for (int i : {0, 1, 2}) s0.Add(v[i]);
  for (int i : {2, 3, 4, 5}) s1.Add(v[i]);
  for (int i : {5, 0}) s2.Add(v[i]);
  CrMPtrArray<CrMVertex>* sides[3] = {&s0, &s1, &s2};
  EXPECT_EXIT(DivideTriangleTwoSides(*b.mesh(), nullptr, sides, b.material(), nullptr, nullptr),
              testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMMeshObjMd 345");
  CrPatchDivision division;
  EXPECT_EXIT(DivideTriangleGrid(*b.mesh(), division, sides, b.material(), nullptr),
              testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMMeshObjMd 698");
}

// Seeded random divisions of random faces and lines, each followed by the consistency
// check, then undo back to the first mesh element for element.
TEST_F(PatchFaceBuildersTest, RandomDivisionsKeepMeshesSoundAndUndoExactly) {
  for (StartMesh start : {StartMesh::kCube, StartMesh::kSphere, StartMesh::kOpenGrid, StartMesh::kHoledSphere}) {
    for (int run = 0; run < 6; ++run) {
      MeshBuilder b;
      BuildStart(b, start);
      CrMMeshObj* mesh = b.mesh();
      const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
      std::mt19937 random(4391u * static_cast<unsigned>(start) + run);
      mesh->BeginEdit();
      int changed = 0;
      for (int step = 0; step < 3; ++step) {
        const Counts counts = CountsOf(mesh);
        std::vector<CrMFace*> allFaces = LiveOf(mesh->FaceList());
        std::vector<CrMLine*> allLines = LiveOf(mesh->LineList());
        std::vector<CrMFace*> faces;
        std::vector<CrMLine*> lines;
        for (int i = static_cast<int>(random() % 3); i > 0; --i) faces.push_back(allFaces[random() % allFaces.size()]);
        for (int i = static_cast<int>(random() % 3); i > 0; --i) lines.push_back(allLines[random() % allLines.size()]);
        patch_division::Options options;
        int n = 2 + static_cast<int>(random() % 2);
        if (random() % 4 == 0) {
          options.spacing = 0.05;
          n = 3;
        }
        const patch_division::Result r = Divide(mesh, n, faces, lines, options);
        ASSERT_TRUE(r.ran) << NameOf(start) << " run " << run << " step " << step;
        ASSERT_EQ(gEngine.errorState, 0) << NameOf(start) << " run " << run << " step " << step;
        ExpectSound(mesh, NameOf(start));
        if (CountsOf(mesh).faces > counts.faces) ++changed;
        if (start == StartMesh::kCube || start == StartMesh::kSphere) {
          ASSERT_TRUE(mesh->IsClosed()) << NameOf(start) << " run " << run << " step " << step;
        }
      }
      EXPECT_GT(changed, 0) << NameOf(start) << " run " << run;
      mesh->SwapWithSavedLists(false);
      ASSERT_EQ(gEngine.errorState, 0);
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << NameOf(start) << " run " << run;
      closed_meshes::VerifyMesh(mesh);
    }
  }
}

// Memory running out at each allocation of a division in turn: the failure is recorded
// as no memory, and undo brings the first mesh back element for element.
TEST_F(PatchFaceBuildersTest, RunningOutOfMemoryAnywhereInADivisionLeavesAStepThatUndoesExactly) {
  auto build = [](MeshBuilder& b) {
    FlatPolygon poly(b, true);
    b.Face(poly.v[1], b.Vertex(2, 0, 0), poly.v[2]);
    return poly.face;
  };
  int64_t total = 0;
  {
    MeshBuilder b;
    CrMFace* face = build(b);
    b.mesh()->EndEdit(false);
    b.mesh()->BeginEdit();
    CrScopedAllocFailure count([&](std::size_t) { return ++total < 0; });
    ASSERT_TRUE(Divide(b.mesh(), 3, {face}, {}).ran);
    ASSERT_EQ(gEngine.errorState, 0);
  }
  ASSERT_GT(total, 0);
  int failures = 0;
  for (int64_t failAt = 0; failAt < total; ++failAt) {
    MeshBuilder b;
    CrMFace* face = build(b);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
    mesh->BeginEdit();
    {
      int64_t calls = 0;
      CrScopedAllocFailure fail([&](std::size_t) { return calls++ == failAt; });
      Divide(mesh, 3, {face}, {});
    }
    if (CrErrorSet()) {
      ++failures;
      EXPECT_EQ(gEngine.errorState, kCrStateFailed) << failAt;
      EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory) << failAt;
    }
    CrClearError();
    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0) << failAt;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << failAt;
    closed_meshes::VerifyMesh(mesh);
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
