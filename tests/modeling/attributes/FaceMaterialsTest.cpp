// The face-material operations: connected regions of one material, giving faces a
// material, and projected texture coordinates, checked against values worked out by hand
// on the unit cube.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrMPtrArray.h"
#include "engine/modeling/attributes/FaceMaterials.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/TestNumbers.h"

namespace {

constexpr double kTolerance = 1e-12;

CrMatrix Identity() {
  CrMatrix m;
  CrMatIdentity(&m);
  return m;
}

// The unit cube [0, 1]^3 as twelve triangles turned outwards; sides lists the eight
// triangles of its four vertical sides.
struct SidedCube {
  SidedCube() {
    CrMVertex* v[8];
    for (int i = 0; i < 8; ++i) v[i] = builder.Vertex(i & 1, (i >> 1) & 1, (i >> 2) & 1);
    const int triangles[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                                  {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    for (const auto& t : triangles) faces.push_back(builder.Face(v[t[0]], v[t[1]], v[t[2]]));
    for (int i : {0, 1, 2, 3, 8, 9, 10, 11}) {
      sideFaces.push_back(faces[i]);
      if (!sides.Add(faces[i])) throw std::bad_alloc();
    }
  }
  CrMMeshObj* mesh() const { return builder.mesh(); }

  MeshBuilder builder;
  std::vector<CrMFace*> faces;
  std::vector<CrMFace*> sideFaces;
  CrMPtrArray<CrMFace> sides;
};

using Expected = std::function<std::pair<double, double>(CrMFace*, const CrVec3&)>;

// Each corner of each face against expected(face, corner position) = (u, v).
void ExpectCoords(const std::vector<CrMFace*>& faces, const Expected& expected) {
  for (CrMFace* face : faces) {
    ASSERT_NE(face, nullptr);
    ASSERT_NE(face->texCoords, nullptr);
    CrMVertex* corners[3];
    face->GetVertices(corners);
    for (int k = 0; k < 3; ++k) {
      const CrVec3& p = corners[k]->position;
      const auto [u, v] = expected(face, p);
      EXPECT_NEAR(face->texCoords->uv[2 * k], u, kTolerance) << p.x << " " << p.y << " " << p.z;
      EXPECT_NEAR(face->texCoords->uv[2 * k + 1], v, kTolerance) << p.x << " " << p.y << " " << p.z;
    }
  }
}

class FaceMaterialsTest : public ModelTest {};

TEST_F(FaceMaterialsTest, PlanarProjectionOfTheUnitCube) {
  // Seen along z, u runs from the box's right side (u = 1 - x) and v up (v = y); each
  // case scales them: u = u0 + uk x, v = v0 + vk y.
  struct Case {
    const char* what;
    TexFit fit;
    int32_t repeatU, repeatV;
    int32_t width, height;  // the picture of the material
    bool rectangle;         // laid into u 0.5 .. 1, v 0.25 .. 0.75
    double u0, uk, v0, vk;
  };
  const Case cases[] = {
      {"once", TexFit::kRepeat, 1, 1, 64, 64, false, 1, -1, 0, 1},
      {"repeated", TexFit::kRepeat, 2, 3, 64, 64, false, 2, -2, 0, 3},
      // 64 x 32: a unit of height takes twice the pixels of a unit of width, so v is
      // halved round the middle: v = (y - 0.5) / 2 + 0.5.
      {"wide picture", TexFit::kKeepAspect, 1, 1, 64, 32, false, 1, -1, 0.25, 0.5},
      // 32 x 64: u = (1 - x - 0.5) / 2 + 0.5.
      {"tall picture", TexFit::kKeepAspect, 1, 1, 32, 64, false, 0.75, -0.5, 0, 1},
      {"square picture", TexFit::kKeepAspect, 1, 1, 64, 64, false, 1, -1, 0, 1},
      // u = 0.5 (1 - x) + 0.5, v = 0.5 y + 0.25.
      {"rectangle", TexFit::kRepeat, 1, 1, 64, 64, true, 1, -0.5, 0.25, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SidedCube cube;
    ASSERT_FALSE(CrErrorSet());
    CrMShader* material = cube.builder.material();
    material->imageWidth = c.width;
    material->imageHeight = c.height;
    const CrMatrix identity = Identity();
    const double uvMin[2] = {0.5, 0.25}, uvMax[2] = {1.0, 0.75};
    ProjectTexCoords(*cube.mesh(), nullptr, nullptr, &identity, TexProjection::kPlanar, c.fit, c.repeatU, c.repeatV,
                     nullptr, c.rectangle ? uvMin : nullptr, c.rectangle ? uvMax : nullptr);
    EXPECT_FALSE(CrErrorSet());
    ExpectCoords(cube.faces,
                 [&](CrMFace*, const CrVec3& p) { return std::make_pair(c.u0 + c.uk * p.x, c.v0 + c.vk * p.y); });
  }
}

TEST_F(FaceMaterialsTest, PlanarProjectionTakesTheBoxAndTheProjection) {
  SidedCube cube;
  // Seen from the side: x' = z, y' = y, z' = -x. The box given is twice the cube's
  // width: u = (2 - z) / 2.
  CrMatrix turn = Identity();
  turn.m[0] = 0;
  turn.m[8] = 1;
  turn.m[2] = -1;
  turn.m[10] = 0;
  CrMArray<CrVec3> box;
  ASSERT_TRUE(box.Add({0, 0, 0}));
  ASSERT_TRUE(box.Add({2, 1, 0}));
  ProjectTexCoords(*cube.mesh(), nullptr, nullptr, &turn, TexProjection::kPlanar, TexFit::kRepeat, 1, 1, &box, nullptr,
                   nullptr);
  EXPECT_FALSE(CrErrorSet());
  ExpectCoords(cube.faces, [](CrMFace*, const CrVec3& p) { return std::make_pair((2 - p.z) / 2, p.y); });
}

TEST_F(FaceMaterialsTest, CylindricalProjectionOfTheCubesSides) {
  SidedCube cube;
  // Round the axis through (0.5, 0.5): the corner at x = 0, z = 0 lies at the angle
  // pi/4, at (0, 1) 3pi/4, at (1, 0) -pi/4, at (1, 1) -3pi/4; u = (angle + pi) / 2pi.
  // The side z = 1 spans 3pi/2 across the back: its corner at x = 1 runs on to 5pi/4.
  auto u = [](CrMFace* face, const CrVec3& p) {
    CrMVertex* c[3];
    face->GetVertices(c);
    const bool back = c[0]->position.z == 1 && c[1]->position.z == 1 && c[2]->position.z == 1;
    if (p.x == 0) return p.z == 0 ? 5.0 / 8 : 7.0 / 8;
    if (p.z == 0) return 3.0 / 8;
    return back ? 9.0 / 8 : 1.0 / 8;
  };
  struct Case {
    const char* what;
    TexFit fit;
    int32_t repeatU, repeatV;
    std::function<double(double)> scaleU;
  };
  const Case cases[] = {
      {"once", TexFit::kRepeat, 1, 1, [](double a) { return a; }},
      {"repeated", TexFit::kRepeat, 3, 1, [](double a) { return 3 * a; }},
      // A 64 x 64 picture round a cylinder of width 1 is pi times wider than high: u is
      // narrowed by 1/pi round the middle.
      {"square picture", TexFit::kKeepAspect, 1, 1, [](double a) { return (a - 0.5) / kPi + 0.5; }},
  };
  const CrMatrix identity = Identity();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cube.builder.material()->imageWidth = cube.builder.material()->imageHeight = 64;
    ProjectTexCoords(*cube.mesh(), &cube.sides, nullptr, &identity, TexProjection::kCylindrical, c.fit, c.repeatU,
                     c.repeatV, nullptr, nullptr, nullptr);
    EXPECT_FALSE(CrErrorSet());
    ExpectCoords(cube.sideFaces,
                 [&](CrMFace* face, const CrVec3& p) { return std::make_pair(c.scaleU(u(face, p)), p.y); });
  }
}

TEST_F(FaceMaterialsTest, AFaceAcrossTheSeamRunsOnOrSnapsToTheEdge) {
  MeshBuilder builder;
  // Round the axis through the origin (the box from (-1, 0, -1) to (1, 1, 1)): P at the
  // angle 3pi/4 (u 7/8), Q at -3pi/4 (1/8), R at -pi/2 - atan 2 (u = (pi/2 - atan 2) / 2pi).
  CrMVertex* p = builder.Vertex(-1, 0, 1);
  CrMVertex* q = builder.Vertex(1, 0, 1);
  CrMVertex* r = builder.Vertex(0.5, 1, 1);
  CrMFace* face = builder.Face(p, q, r);
  ASSERT_NE(face, nullptr);
  CrMArray<CrVec3> box;
  ASSERT_TRUE(box.Add({-1, 0, -1}));
  ASSERT_TRUE(box.Add({1, 1, 1}));
  const double atan2Term = (kPi / 2 - std::atan(2.0)) / (2 * kPi);
  struct Case {
    const char* what;
    bool rectangle;
    double up, uq, ur;
  };
  const Case cases[] = {
      // Without a rectangle Q and R go once more round: u beyond 1.
      {"runs on", false, 7.0 / 8, 9.0 / 8, 1 + atan2Term},
      // With one, the span 7/8 - 0.07 is wider than half: R lies farther from the middle
      // than P, so the corners below the middle go to 1.
      {"snaps", true, 7.0 / 8, 1, 1},
  };
  const CrMatrix identity = Identity();
  const double uvMin[2] = {0, 0}, uvMax[2] = {1, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProjectTexCoords(*builder.mesh(), nullptr, nullptr, &identity, TexProjection::kCylindrical, TexFit::kRepeat, 1, 1,
                     &box, c.rectangle ? uvMin : nullptr, c.rectangle ? uvMax : nullptr);
    EXPECT_FALSE(CrErrorSet());
    ExpectCoords({face}, [&](CrMFace*, const CrVec3& at) {
      const double u = at.x == -1 ? c.up : at.x == 1 ? c.uq : c.ur;
      return std::make_pair(u, at.y);
    });
  }
}

TEST_F(FaceMaterialsTest, PointsStraightInFrontOrBehindTheAxis) {
  MeshBuilder builder;
  // dx = 0: angle 0 in front (z below the centre), pi behind; beside it pi/2.
  CrMVertex* front = builder.Vertex(0, 0, -1);
  CrMVertex* beside = builder.Vertex(-1, 0, 0);
  CrMVertex* behind = builder.Vertex(0, 1, 1);
  CrMFace* face = builder.Face(front, beside, behind);
  ASSERT_NE(face, nullptr);
  CrMArray<CrVec3> box;
  ASSERT_TRUE(box.Add({-1, 0, -1}));
  ASSERT_TRUE(box.Add({1, 1, 1}));
  const CrMatrix identity = Identity();
  ProjectTexCoords(*builder.mesh(), nullptr, nullptr, &identity, TexProjection::kCylindrical, TexFit::kRepeat, 1, 1,
                   &box, nullptr, nullptr);
  ExpectCoords({face}, [](CrMFace*, const CrVec3& at) {
    const double u = at.z == -1 ? 0.5 : at.z == 0 ? 0.75 : 1.0;
    return std::make_pair(u, at.y);
  });
}

TEST_F(FaceMaterialsTest, ProjectingGivesTheMaterialAndPurgesTheOldOne) {
  SidedCube cube;
  CrMShader* old = cube.builder.material();
  CrMShader* textured = cube.builder.Material(true);
  CrMMeshObj* mesh = cube.mesh();
  mesh->EndEdit(false);
  mesh->BeginEdit();
  const CrMatrix identity = Identity();

  // An empty face array changes nothing.
  CrMPtrArray<CrMFace> none;
  ProjectTexCoordsPlain(*mesh, &none, textured, &identity, TexProjection::kPlanar, TexFit::kRepeat, 1, 1);
  for (CrMFace* face : cube.faces) EXPECT_EQ(face->shader, old);

  ProjectTexCoordsPlain(*mesh, nullptr, textured, &identity, TexProjection::kPlanar, TexFit::kRepeat, 1, 1);
  EXPECT_FALSE(CrErrorSet());
  for (CrMFace* face : cube.faces) EXPECT_EQ(face->shader, textured);
  // The plain material lost its faces and left the mesh with the edit step.
  EXPECT_EQ(mesh->ShaderList()->First(), textured);
  EXPECT_EQ(textured->GetNext(), nullptr);
  ExpectCoords(cube.faces, [](CrMFace*, const CrVec3& p) { return std::make_pair(1 - p.x, p.y); });
}

TEST_F(FaceMaterialsTest, RegionsOfOneMaterialEndAtOtherMaterialsAndHiddenFaces) {
  MeshBuilder builder;
  // Faces 0..7; along the strip they lie in the order 1 0 3 2 5 4 7 6, each sharing a
  // line with its neighbours in that order.
  MeshBuilder::Strip strip = builder.BorderStrip(4);
  CrMShader* b = builder.Material(false);
  strip.faces[5]->shader = b;
  struct Case {
    int from;
    int hidden;  // -1: none
    std::set<int> region;
  };
  const Case cases[] = {
      {0, -1, {0, 1, 2, 3}}, {7, -1, {4, 6, 7}}, {5, -1, {5}},
      {0, 3, {0, 1}},        {2, 3, {2}},        {3, 3, {0, 1, 2, 3}},  // a hidden face reaches out itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    for (CrMFace* f : strip.faces) f->flagByte = 0;
    if (c.hidden >= 0) strip.faces[c.hidden]->flagByte = 1;
    CrMPtrArray<CrMFace> region;
    CollectShaderRegion(*builder.mesh(), strip.faces[c.from], &region);
    EXPECT_FALSE(CrErrorSet());
    ASSERT_GE(region.Count(), 1);
    EXPECT_EQ(region[0], strip.faces[c.from]);
    std::set<int> got;
    for (CrMFace* f : region)
      for (size_t i = 0; i < strip.faces.size(); ++i)
        if (strip.faces[i] == f) got.insert(static_cast<int>(i));
    EXPECT_EQ(region.Count(), static_cast<int32_t>(got.size()));  // each face once
    EXPECT_EQ(got, c.region);
  }
}

TEST_F(FaceMaterialsTest, RunningOutOfMemoryWhileCollectingARegionIsRecorded) {
  MeshBuilder builder;
  MeshBuilder::Strip strip = builder.BorderStrip(8);
  CrMPtrArray<CrMFace> region;
  {
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    CollectShaderRegion(*builder.mesh(), strip.faces[0], &region);
  }
  EXPECT_EQ(gEngine.errorState, kCrStateFailed);
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
}

TEST_F(FaceMaterialsTest, AssigningAMaterialCanBeUndone) {
  MeshBuilder builder;
  MeshBuilder::Strip strip = builder.BorderStrip(2);
  CrMShader* old = builder.material();
  CrMShader* other = builder.Material(false);
  CrMMeshObj* mesh = builder.mesh();
  mesh->EndEdit(false);
  CrMPtrArray<CrMFace> some;
  ASSERT_TRUE(some.Add(strip.faces[1]));
  ASSERT_TRUE(some.Add(strip.faces[2]));
  AssignShaderToFaces(*mesh, &some, other);
  EXPECT_FALSE(CrErrorSet());
  EXPECT_EQ(strip.faces[0]->shader, old);
  EXPECT_EQ(strip.faces[1]->shader, other);
  EXPECT_EQ(strip.faces[2]->shader, other);
  mesh->SwapWithSavedLists(false);
  int withOld = 0;
  for (CrMFace* f = mesh->FaceList()->First(); f; f = static_cast<CrMFace*>(f->GetNext()))
    if (f->shader == old) ++withOld;
  EXPECT_EQ(withOld, 4);
}

}  // namespace
