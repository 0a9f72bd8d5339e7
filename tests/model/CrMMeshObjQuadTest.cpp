// Quads as pairs of triangles: joining across a diagonal with its flag masks, the tests
// that refuse a join, the partner of a face, making a diagonal visible, and the polygon
// a face reads as, with its corner order, texture coordinates, corner bytes and normals.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "engine/model/CrMMeshObj.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

class CrMMeshObjQuadTest : public ModelTest {
 protected:
  void TearDown() override {
    gEngine.textureSwitch = 1;
    ModelTest::TearDown();
  }
};

TEST_F(CrMMeshObjQuadTest, JoiningMakesTheDiagonalPlainAndSharesTheFirstFacesMaterial) {
  struct Case {
    uint32_t before;
    uint32_t after;
  };
  const Case cases[] = {
      {0x00000000u, 0x00000020u},  // just the diagonal flag
      {0x00000001u, 0x00000020u},  // sharp goes
      {0x0f000000u, 0x00000020u},  // level bits 24-27 go
      {0xff010181u, 0xf00101a0u},  // the bits above 27 and the others stay
      {0x00000110u, 0x00000130u},
  };
  MeshBuilder b;
  UnitSquare sq(b);
  CrMShader* other = b.Material(false);
  for (const Case& c : cases) {
    sq.diagonal->flags = c.before;
    CrMFace* first = sq.diagonal->faceAB;
    CrMFace* second = sq.diagonal->faceBA;
    second->SetShader(other);
    ASSERT_TRUE(b.mesh()->JoinQuad(sq.diagonal)) << std::hex << c.before;
    EXPECT_EQ(sq.diagonal->flags, c.after) << std::hex << c.before;
    EXPECT_EQ(second->GetShader(), first->GetShader());
    EXPECT_EQ(b.mesh()->GetQuadPartner(first), second);
    EXPECT_EQ(b.mesh()->GetQuadPartner(second), first);
  }
  EXPECT_EXIT(b.mesh()->JoinQuad(nullptr), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMMeshObjRc");
}

TEST_F(CrMMeshObjQuadTest, JoinIsRefusedAtABorderAndBesideAQuad) {
  MeshBuilder b;
  MeshBuilder::Strip strip = b.BorderStrip(2);
  CrMMeshObj* mesh = b.mesh();
  CrMLine* border = strip.bottom[0]->FindLineTo(strip.bottom[1]);
  CrMLine* firstDiagonal = strip.bottom[0]->FindLineTo(strip.top[1]);
  CrMLine* between = strip.bottom[1]->FindLineTo(strip.top[1]);
  CrMLine* secondDiagonal = strip.bottom[1]->FindLineTo(strip.top[2]);
  EXPECT_FALSE(mesh->CanJoinQuad(border));
  EXPECT_FALSE(mesh->JoinQuad(border));
  EXPECT_EQ(border->flags & CrMLine::kQuadDiagonal, 0u);
  ASSERT_TRUE(mesh->JoinQuad(firstDiagonal));
  // A face already in a quad takes no second diagonal.
  EXPECT_FALSE(mesh->CanJoinQuad(between));
  EXPECT_FALSE(mesh->CanJoinQuad(firstDiagonal));
  EXPECT_TRUE(mesh->CanJoinQuad(secondDiagonal));
  EXPECT_EQ(mesh->GetQuadPartner(strip.faces[0]), strip.faces[1]);
  EXPECT_EQ(mesh->GetQuadPartner(strip.faces[2]), nullptr);
}

TEST_F(CrMMeshObjQuadTest, JoiningInsideAnEditStepBacksTheElementsUp) {
  MeshBuilder b;
  UnitSquare sq(b);
  b.mesh()->EndEdit(false);
  b.mesh()->BeginEdit();
  ASSERT_TRUE(b.mesh()->JoinQuad(sq.diagonal));
  EXPECT_EQ(sq.diagonal->GetEditState(), CrMElement::kBackedUp);
  EXPECT_EQ(sq.f[0]->GetEditState(), CrMElement::kBackedUp);
  EXPECT_EQ(sq.f[1]->GetEditState(), CrMElement::kBackedUp);
  b.mesh()->SwapWithSavedLists(false);
  EXPECT_EQ(sq.diagonal->flags & CrMLine::kQuadDiagonal, 0u);
  EXPECT_EQ(b.mesh()->GetQuadPartner(sq.f[0]), nullptr);
}

TEST_F(CrMMeshObjQuadTest, QuadCornersRunRoundThePolygonFromEitherTriangle) {
  MeshBuilder b;
  UnitSquare sq(b);
  ASSERT_TRUE(b.mesh()->JoinQuad(sq.diagonal));
  for (int which = 0; which < 2; ++which) {
    CrMFace* partner = nullptr;
    CrMLine* lines[5];
    CrMVertex* corners[4];
    ASSERT_EQ(CrGetFacePolygon(sq.f[which], &partner, lines, corners, nullptr, nullptr, nullptr), 4);
    EXPECT_EQ(partner, sq.f[1 - which]);
    EXPECT_EQ(lines[4], sq.diagonal);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NE(lines[i], sq.diagonal);
      EXPECT_TRUE(lines[i]->HasEnd(corners[i]) && lines[i]->HasEnd(corners[(i + 1) % 4])) << which << " " << i;
    }
    // Counter-clockwise like the triangles: from v0 round to v3, starting anywhere.
    int start = 0;
    while (corners[start] != sq.v[0]) ++start;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(corners[(start + i) % 4], sq.v[i]) << which;
  }
}

TEST_F(CrMMeshObjQuadTest, CornerValuesComeFromTheTriangleThatHasTheCorner) {
  MeshBuilder b;
  UnitSquare sq(b);
  CrMShader* textured = b.Material(true);
  sq.f[0]->SetShader(textured);
  sq.f[1]->SetShader(textured);
  // u, v = 10 x, 10 y + the face's number, so that the owner of each corner shows.
  double uvOf[2][6];
  for (int n = 0; n < 2; ++n) {
    CrMVertex* c[3];
    sq.f[n]->GetVertices(c);
    for (int i = 0; i < 3; ++i) {
      uvOf[n][2 * i] = 10 * c[i]->position.x;
      uvOf[n][2 * i + 1] = 10 * c[i]->position.y + n;
    }
    sq.f[n]->SetTexCoords(uvOf[n]);
  }
  sq.f[0]->SetCornerVector(sq.v[1], 1, {1, 0, 0});
  sq.f[1]->SetCornerByte(sq.v[3], 2);
  ASSERT_TRUE(b.mesh()->JoinQuad(sq.diagonal));

  CrMFace* partner = nullptr;
  CrMLine* lines[5];
  CrMVertex* corners[4];
  double uv[8];
  uint8_t bytes[4];
  double normals[12];
  ASSERT_EQ(CrGetFacePolygon(sq.f[0], &partner, lines, corners, uv, bytes, normals), 4);
  for (int i = 0; i < 4; ++i) {
    const int k = static_cast<int>(std::find(sq.v, sq.v + 4, corners[i]) - sq.v);
    // Corners v0 and v2 are in both triangles; the face asked for owns them.
    const std::array<double, 2> expectedUV[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 11}};
    EXPECT_EQ((std::array<double, 2>{uv[2 * i], uv[2 * i + 1]}), expectedUV[k]) << k;
    EXPECT_EQ(bytes[i], k == 1 ? 1 : k == 3 ? 2 : 0) << k;
    // The first face has corner vectors (zero but for v1); the second has none.
    const CrVec3 expectedNormal = k == 1 ? CrVec3{1, 0, 0} : k == 3 ? CrVec3{0, 1, 0} : CrVec3{0, 0, 0};
    ExpectVecNear({normals[3 * i], normals[3 * i + 1], normals[3 * i + 2]}, expectedNormal);
  }

  // With the texture switch off no coordinates are handed out, for quads and triangles.
  gEngine.textureSwitch = 0;
  std::fill(uv, uv + 8, 7.0);
  EXPECT_EQ(CrGetFacePolygon(sq.f[1], &partner, lines, corners, uv, nullptr, nullptr), 4);
  EXPECT_EQ(std::vector<double>(uv, uv + 8), std::vector<double>(8, 0.0));
  sq.diagonal->flags &= ~CrMLine::kQuadDiagonal;
  std::fill(uv, uv + 8, 7.0);
  EXPECT_EQ(CrGetFacePolygon(sq.f[1], &partner, lines, corners, uv, nullptr, nullptr), 3);
  EXPECT_EQ(std::vector<double>(uv, uv + 6), std::vector<double>(6, 0.0));
  EXPECT_EQ(uv[6], 7.0);
  gEngine.textureSwitch = 1;
  EXPECT_EQ(CrGetFacePolygon(sq.f[1], &partner, lines, corners, uv, nullptr, nullptr), 3);
  EXPECT_EQ(std::vector<double>(uv, uv + 6), std::vector<double>(uvOf[1], uvOf[1] + 6));
}

TEST_F(CrMMeshObjQuadTest, FlaggedSideWithoutAFaceBeyondLeavesATriangle) {
  MeshBuilder b;
  CrMVertex* a = b.Vertex(0, 0, 0);
  CrMVertex* c = b.Vertex(1, 0, 0);
  CrMVertex* d = b.Vertex(0, 1, 0);
  CrMFace* face = b.Face(a, c, d);
  a->FindLineTo(c)->flags |= CrMLine::kQuadDiagonal;
  CrMFace* partner = face;
  CrMLine* lines[5];
  CrMVertex* corners[4];
  double normals[9];
  ASSERT_EQ(CrGetFacePolygon(face, &partner, lines, corners, nullptr, nullptr, normals), 3);
  EXPECT_EQ(partner, nullptr);
  EXPECT_EQ(lines[3], nullptr);
  EXPECT_EQ((std::vector<CrMVertex*>(corners, corners + 3)), (std::vector<CrMVertex*>{a, c, d}));
  for (int i = 0; i < 3; ++i) ExpectVecNear({normals[3 * i], normals[3 * i + 1], normals[3 * i + 2]}, {0, 1, 0});
  EXPECT_EQ(b.mesh()->GetQuadPartner(face), nullptr);
}

TEST_F(CrMMeshObjQuadTest, MakingAHiddenDiagonalVisibleClearsItsFlag) {
  MeshBuilder b;
  UnitSquare sq(b);
  CrMMeshObj* mesh = b.mesh();
  ASSERT_TRUE(mesh->JoinQuad(sq.diagonal));
  mesh->EndEdit(false);
  mesh->BeginEdit();
  EXPECT_EQ(mesh->MakeVisibleLine(sq.v[0], sq.v[1]), nullptr);  // visible already
  EXPECT_EQ(mesh->MakeVisibleLine(sq.v[2], sq.v[0]), sq.diagonal);
  EXPECT_EQ(sq.diagonal->flags & CrMLine::kQuadDiagonal, 0u);
  EXPECT_EQ(sq.diagonal->GetEditState(), CrMElement::kBackedUp);
  EXPECT_EQ(mesh->GetQuadPartner(sq.f[0]), nullptr);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EXIT(mesh->MakeVisibleLine(sq.v[1], sq.v[1]), testing::ExitedWithCode(kCrInternalErrorExitStatus),
              "CrMMeshObjRc");
}

}  // namespace

namespace {

// A mesh that records the diagonal MakeVisibleLine hands on to be turned, in place of
// turning it.
class FlipRecorder : public CrMMeshObj {
 public:
  void TouchLineNeighbourhood(CrMLine* line) override { touched.push_back(line); }
  void FlipLine(CrMLine* line) override { flipped.push_back(line); }
  std::vector<CrMLine*> touched;
  std::vector<CrMLine*> flipped;
};

TEST_F(CrMMeshObjQuadTest, MakingALineVisibleTurnsTheDiagonalBetweenTheTwoCorners) {
  // The unit square v0 v1 v2 v3 across v0 v2, and the triangle v1 v4 v2 beside it.
  FlipRecorder mesh;
  CrMShader* shader = mesh.NewShader();
  CrMVertex* v[5] = {mesh.NewVertexAt({0, 0, 0}), mesh.NewVertexAt({1, 0, 0}), mesh.NewVertexAt({1, 1, 0}),
                     mesh.NewVertexAt({0, 1, 0}), mesh.NewVertexAt({2, 0, 0})};
  ASSERT_TRUE(mesh.NewFaceFromVertices(v[0], v[1], v[2], shader));
  ASSERT_TRUE(mesh.NewFaceFromVertices(v[0], v[2], v[3], shader));
  ASSERT_TRUE(mesh.NewFaceFromVertices(v[1], v[4], v[2], shader));
  CrMLine* squareDiagonal = v[0]->FindLineTo(v[2]);
  CrMLine* shared = v[1]->FindLineTo(v[2]);

  struct Case {
    int a, b;
    CrMLine* turned;  // null: none
  };
  const Case cases[] = {
      {1, 3, squareDiagonal}, {3, 1, squareDiagonal}, {0, 4, shared},
      {4, 0, shared},         {3, 4, nullptr},  // the two triangles share no line
      {0, 2, nullptr},                          // joined by a visible line already
  };
  for (const Case& c : cases) {
    mesh.touched.clear();
    mesh.flipped.clear();
    // Turning does nothing here, so no line joins the corners afterwards: no answer.
    EXPECT_EQ(mesh.MakeVisibleLine(v[c.a], v[c.b]), nullptr) << c.a << c.b;
    EXPECT_EQ(gEngine.errorState, 0);
    const std::vector<CrMLine*> expected = c.turned ? std::vector<CrMLine*>{c.turned} : std::vector<CrMLine*>{};
    EXPECT_EQ(mesh.touched, expected) << c.a << c.b;
    EXPECT_EQ(mesh.flipped, expected) << c.a << c.b;
  }
}

TEST_F(CrMMeshObjQuadTest, MakingALineVisibleTurnsTheOtherDiagonalOfTheSquare) {
  CrMMeshObj mesh;
  CrMShader* shader = mesh.NewShader();
  CrMVertex* v[4] = {mesh.NewVertexAt({0, 0, 0}), mesh.NewVertexAt({1, 0, 0}), mesh.NewVertexAt({1, 1, 0}),
                     mesh.NewVertexAt({0, 1, 0})};
  ASSERT_TRUE(mesh.NewFaceFromVertices(v[0], v[1], v[2], shader));
  ASSERT_TRUE(mesh.NewFaceFromVertices(v[0], v[2], v[3], shader));
  CrMLine* shown = mesh.MakeVisibleLine(v[1], v[3]);
  EXPECT_EQ(gEngine.errorState, 0);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(v[1]->FindLineTo(v[3]), shown);
  EXPECT_EQ(v[0]->FindLineTo(v[2]), nullptr);  // the old diagonal is gone
  EXPECT_EQ(shown->flags & CrMLine::kQuadDiagonal, 0u);
  EXPECT_TRUE(shown->faceAB && shown->faceBA);
  int32_t counter = 0;
  mesh.NumberElements(&counter);
  mesh.VerifyMesh(1);
}

}  // namespace
