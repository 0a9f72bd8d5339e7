// The vertex marks drawn into a real off-screen picture, and the texture coordinate at a
// vertex: the faces sharing it, its slopes, moving it at one vertex and at the selected
// vertices, with undo back to the first coordinates and random moves on the start meshes.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/texcoords/VertexTexCoords.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/modeling/MeshEditTestSupport.h"
#include "tests/support/MeshBuilder.h"
#include "tests/support/OffscreenGl.h"

namespace {

using namespace mesh_edit;

class VertexTexCoordsTest : public TexturedModelTest {};

// The fan's faces all get material, with u, v = the corner's x, y (so that the centre's
// coordinate is (0, 0) in every face).
void TextureFromPositions(const MeshBuilder::Fan& fan, CrMShader* material) {
  for (CrMFace* f : fan.faces) {
    f->SetShader(material);
    CrMVertex* c[3];
    f->GetVertices(c);
    for (int k = 0; k < 3; ++k) {
      f->texCoords->uv[2 * k] = c[k]->position.x;
      f->texCoords->uv[2 * k + 1] = c[k]->position.y;
    }
  }
}

// The coordinate of face at its corner v.
std::pair<double, double> UvAt(const CrMFace* f, const CrMVertex* v) {
  CrMVertex* c[3];
  f->GetVertices(c);
  for (int k = 0; k < 3; ++k)
    if (c[k] == v) return {f->texCoords->uv[2 * k], f->texCoords->uv[2 * k + 1]};
  ADD_FAILURE() << "no such corner";
  return {0, 0};
}

TEST_F(VertexTexCoordsTest, FacesSharingTheCoordinateAreThoseOfItsMaterial) {
  struct Case {
    const char* name;
    double nudge;  // added to the centre's u in face 3
    int expected;
  };
  // Faces 0 to 3 use one material, 4 and 5 another, all with the centre at (0, 0).
  const Case cases[] = {
      {"four of one material", 0.0, 4},
      {"within the tolerance", 5e-9, 4},
      {"one face apart", 1e-6, 3},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    MeshBuilder::Fan fan = b.ClosedFan(6);
    CrMMeshObj* mesh = b.mesh();
    CrMShader* first = b.Material(true);
    CrMShader* second = b.Material(true);
    TextureFromPositions(fan, first);
    for (int i = 4; i < 6; ++i) fan.faces[i]->SetShader(second);
    fan.faces[3]->texCoords->uv[0] += c.nudge;
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);

    CrMPtrArray<CrMFace> sharing;
    CollectFacesSharingUV(*mesh, fan.centre, fan.faces[0], &sharing);
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    ASSERT_EQ(sharing.Count(), c.expected) << c.name;
    for (CrMFace* f : sharing) EXPECT_EQ(f->GetShader(), first) << c.name;
    EXPECT_TRUE(sharing.Contains(fan.faces[0])) << c.name;
    // The faces were backed up: moving their coordinate undoes.
    OffsetVertexUV(*mesh, fan.centre, &sharing, 0.25, -0.5);
    for (CrMFace* f : sharing) {
      EXPECT_NEAR(UvAt(f, fan.centre).first, -0.25, 1e-8) << c.name;
      EXPECT_EQ(UvAt(f, fan.centre).second, 0.5) << c.name;
    }
    EXPECT_EQ(UvAt(fan.faces[4], fan.centre), (std::pair<double, double>{0.0, 0.0})) << c.name;
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
  }
}

TEST_F(VertexTexCoordsTest, NoFacesShareTheCoordinateOfAFaceThatIsNotAroundTheVertex) {
  MeshBuilder b;
  MeshBuilder::Fan fan = b.ClosedFan(4);
  CrMVertex* far = b.Vertex(5, 5, 0);
  CrMFace* apart = b.Face(far, b.Vertex(6, 5, 0), b.Vertex(5, 6, 0));
  CrMShader* material = b.Material(true);
  TextureFromPositions(fan, material);
  apart->SetShader(material);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  CrMPtrArray<CrMFace> sharing;
  CollectFacesSharingUV(*mesh, fan.centre, apart, &sharing);
  // An untextured face has no coordinate to share either.
  fan.faces[1]->SetShader(b.material());
  CollectFacesSharingUV(*mesh, fan.centre, fan.faces[1], &sharing);
  EXPECT_EQ(sharing.Count(), 0);
  EXPECT_EQ(gEngine.errorState, 0);
}

TEST_F(VertexTexCoordsTest, OffsetMovesTheCornerInEveryTexturedFaceOfTheRing) {
  MeshBuilder b;
  SeamTriangles seam(b);
  CrMMeshObj* mesh = b.mesh();
  CrMShader* material = b.Material(true);
  std::vector<CrMFace*> faces;
  for (CrMFace* f : LiveOf(mesh->FaceList())) {
    f->SetShader(material);
    faces.push_back(f);
  }
  // A third face at a, untextured, keeps its (absent) coordinates.
  CrMFace* plain = b.Face(seam.a, b.Vertex(-1, 1, 0), b.Vertex(-1, -1, 0));
  ASSERT_NE(plain, nullptr);
  mesh->EndEdit(false);
  std::map<const CrMFace*, std::vector<double>> first;
  for (CrMFace* f : faces) first[f].assign(f->texCoords->uv, f->texCoords->uv + 6);

  OffsetVertexUV(*mesh, seam.a, nullptr, 0.1, 0.0);
  ASSERT_EQ(gEngine.errorState, 0);
  for (CrMFace* f : faces) {
    CrMVertex* c[3];
    f->GetVertices(c);
    for (int k = 0; k < 3; ++k) {
      const bool atA = c[k] == seam.a || c[k] == seam.a2;
      EXPECT_DOUBLE_EQ(f->texCoords->uv[2 * k], first[f][2 * k] - (atA ? 0.1 : 0.0));
      EXPECT_EQ(f->texCoords->uv[2 * k + 1], first[f][2 * k + 1]);
    }
  }
  EXPECT_EQ(plain->texCoords, nullptr);
}

TEST_F(VertexTexCoordsTest, SlopesAreFittedAxisByAxis) {
  struct Case {
    const char* name;
    bool strip;  // a strip runs: positions instead of projected coordinates
    CrVec3 uSlope, vSlope;
  };
  // The fan of four lies in the plane x = 3 (rim at y, z = +-1), its projected
  // coordinates are (3, y, z): every neighbour has the centre's x. u = y + 2z, v = -z.
  // Projected: x has no spread, z is left out. Positions: y and z fitted on their own.
  const Case cases[] = {
      {"projected", false, {0, 1, 0}, {0, 0, 0}},
      {"positions", true, {0, 1, 2}, {0, 0, -1}},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    MeshBuilder::Fan fan = b.ClosedFan(4);
    CrMMeshObj* mesh = b.mesh();
    std::vector<CrMVertex*> all = fan.rim;
    all.push_back(fan.centre);
    for (CrMVertex* v : all) {
      const double y = std::round(v->position.x), z = std::round(v->position.y);
      v->position = {3, y, z};
      v->EditWork().projected = {3, y, z};
    }
    CrMShader* material = b.Material(true);
    for (CrMFace* f : fan.faces) {
      f->SetShader(material);
      CrMVertex* corners[3];
      f->GetVertices(corners);
      for (int k = 0; k < 3; ++k) {
        f->texCoords->uv[2 * k] = corners[k]->position.y + 2 * corners[k]->position.z;
        f->texCoords->uv[2 * k + 1] = -corners[k]->position.z;
      }
    }
    if (c.strip) mesh->SetStripWorkingList(std::make_unique<CrMPtrArray<CrMVertex>>());
    CrVec3 gu = {9, 9, 9}, gv = {9, 9, 9};
    FitVertexUV(*mesh, fan.centre, nullptr, &gu, &gv);
    mesh->SetStripWorkingList(nullptr);
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    EXPECT_EQ(gu.x, 0.0) << c.name;
    EXPECT_EQ(gv.x, 0.0) << c.name;
    EXPECT_NEAR(gu.y, c.uSlope.y, 1e-12) << c.name;
    EXPECT_NEAR(gu.z, c.uSlope.z, 1e-12) << c.name;
    EXPECT_NEAR(gv.y, c.vSlope.y, 1e-12) << c.name;
    EXPECT_NEAR(gv.z, c.vSlope.z, 1e-12) << c.name;
  }
}

TEST_F(VertexTexCoordsTest, SlopesOverGivenFacesLeaveOthersOut) {
  MeshBuilder b;
  MeshBuilder::Fan fan = b.ClosedFan(4);
  CrMMeshObj* mesh = b.mesh();
  for (CrMVertex* v : LiveOf(mesh->VertexList())) v->EditWork().projected = v->position;
  CrMShader* material = b.Material(true);
  TextureFromPositions(fan, material);
  // u = x everywhere but in face 2, where the rim corners say u = 3x.
  for (int k = 1; k < 3; ++k) fan.faces[2]->texCoords->uv[2 * k] *= 3;
  CrMPtrArray<CrMFace> some;
  ASSERT_TRUE(some.AddOrFail(fan.faces[0]));
  CrVec3 gu, gv;
  FitVertexUV(*mesh, fan.centre, &some, &gu, &gv);
  EXPECT_NEAR(gu.x, 1.0, 1e-12);
  // All four faces: each has one rim corner at x = +-1 (dx^2 = 1, four in all) and one at
  // x = 0; du dx is 1 in faces 0, 1 and 3 and 3 in face 2, so the slope is 6 / 4.
  FitVertexUV(*mesh, fan.centre, nullptr, &gu, &gv);
  EXPECT_NEAR(gu.x, 6.0 / 4.0, 1e-12);
  EXPECT_NEAR(gv.y, 1.0, 1e-12);
}

TEST_F(VertexTexCoordsTest, SelectedVerticesMoveOncePerRingAndUndo) {
  MeshBuilder b;
  SeamTriangles seam(b);
  CrMMeshObj* mesh = b.mesh();
  CrMShader* material = b.Material(true);
  for (CrMFace* f : LiveOf(mesh->FaceList())) f->SetShader(material);
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  std::map<const CrMFace*, std::vector<double>> first;
  for (CrMFace* f : LiveOf(mesh->FaceList())) first[f].assign(f->texCoords->uv, f->texCoords->uv + 6);
  // Both members of a's ring are selected: the ring moves once.
  seam.a->flags |= CrMVertex::kSelected;
  seam.a2->flags |= CrMVertex::kSelected;
  seam.b2->flags |= CrMVertex::kSelected;
  mesh->InvalidateSelectionCache();
  OffsetSelectedVertexUVs(*mesh, 0.5, 0.25);
  ASSERT_EQ(gEngine.errorState, 0);
  for (CrMFace* f : LiveOf(mesh->FaceList())) {
    CrMVertex* c[3];
    f->GetVertices(c);
    for (int k = 0; k < 3; ++k) {
      const bool moved = seam.a->RingContains(c[k]) || seam.bv->RingContains(c[k]);
      EXPECT_DOUBLE_EQ(f->texCoords->uv[2 * k], first[f][2 * k] - (moved ? 0.5 : 0.0));
      EXPECT_DOUBLE_EQ(f->texCoords->uv[2 * k + 1], first[f][2 * k + 1] - (moved ? 0.25 : 0.0));
    }
  }
  ExpectSound(mesh, "seam");
  mesh->SwapWithSavedLists(false);
  for (CrMVertex* v : LiveOf(mesh->VertexList())) v->flags &= ~CrMVertex::kSelected;
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

TEST_F(VertexTexCoordsTest, AFailedAllocationLeavesTheStepToUndoWhole) {
  // Each allocation of the move fails in turn: the failure is reported, and undo brings
  // back the first coordinates whether it came before or after some faces moved.
  auto build = [](MeshBuilder& b) {
    closed_meshes::Sphere(b, 6, 4);
    CrMMeshObj* mesh = b.mesh();
    CrMShader* material = b.Material(true);
    for (CrMFace* f : LiveOf(mesh->FaceList())) f->SetShader(material);
    mesh->EndEdit(false);
    for (CrMVertex* v : LiveOf(mesh->VertexList()))
      if (v->position.z > 0) v->flags |= CrMVertex::kSelected;
    mesh->InvalidateSelectionCache();
  };
  int64_t total = 0;
  {
    MeshBuilder b;
    build(b);
    CrScopedAllocFailure count([&](std::size_t) { return ++total < 0; });
    OffsetSelectedVertexUVs(*b.mesh(), 0.5, 0.0);
    ASSERT_EQ(gEngine.errorState, 0);
  }
  ASSERT_GT(total, 0);
  int failures = 0;
  for (int64_t failAt = 0; failAt < total; ++failAt) {
    MeshBuilder b;
    build(b);
    CrMMeshObj* mesh = b.mesh();
    const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
    {
      int64_t calls = 0;
      CrScopedAllocFailure fail([&](std::size_t) { return calls++ == failAt; });
      OffsetSelectedVertexUVs(*mesh, 0.5, 0.0);
    }
    if (CrFailed()) ++failures;
    CrClearError();
    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0) << failAt;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << failAt;
  }
  EXPECT_GT(failures, 0);
}

TEST_F(VertexTexCoordsTest, RandomMovesUndoToTheStart) {
  for (StartMesh start : {StartMesh::kCube, StartMesh::kSphere, StartMesh::kOpenGrid, StartMesh::kHoledSphere}) {
    std::mt19937 random(31 * static_cast<unsigned>(start) + 5);
    MeshBuilder b;
    CrMShader* textured = b.Material(true);
    BuildStart(b, start);
    CrMMeshObj* mesh = b.mesh();
    std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
    for (CrMFace* f : LiveOf(mesh->FaceList())) {
      f->SetShader(random() % 4 ? textured : b.material());
      if (f->texCoords)
        for (double& uv : f->texCoords->uv) uv = coordinate(random);
    }
    for (CrMVertex* v : LiveOf(mesh->VertexList())) v->EditWork().projected = v->position;
    const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
    const std::vector<CrMVertex*> vertices = LiveOf(mesh->VertexList());
    const std::vector<CrMFace*> faces = LiveOf(mesh->FaceList());
    for (int step = 0; step < 12; ++step) {
      const std::string what = std::string(NameOf(start)) + " step " + std::to_string(step);
      CrMVertex* v = vertices[random() % vertices.size()];
      const double du = coordinate(random), dv = coordinate(random);
      switch (random() % 3) {
        case 0: {
          for (CrMVertex* w : vertices)
            if (random() % 4 == 0) w->flags |= CrMVertex::kSelected;
          mesh->InvalidateSelectionCache();
          OffsetSelectedVertexUVs(*mesh, du, dv);
          mesh->ClearSelection();
          break;
        }
        case 1: {
          CrMPtrArray<CrMFace> around;
          v->CollectFaces(&around);
          CrMPtrArray<CrMFace> sharing;
          if (!around.IsEmpty()) CollectFacesSharingUV(*mesh, v, around[0], &sharing);
          OffsetVertexUV(*mesh, v, &sharing, du, dv);
          break;
        }
        case 2: {
          CrVec3 gu, gv;
          const closed_meshes::Shape was = closed_meshes::ShapeOf(mesh);
          FitVertexUV(*mesh, v, nullptr, &gu, &gv);
          EXPECT_EQ(closed_meshes::ShapeOf(mesh), was) << what;
          break;
        }
      }
      ASSERT_EQ(gEngine.errorState, 0) << what;
      ExpectSound(mesh, what.c_str());
    }
    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0);
    mesh->ClearSelection();
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << NameOf(start);
    closed_meshes::VerifyMesh(mesh);
  }
}

// ---- the marks over a real off-screen picture ----

class VertexMarksTest : public ModelTest {
 protected:
  static constexpr int kSize = 40;
  void SetUp() override {
    ModelTest::SetUp();
    settings_ = std::make_unique<CrSettings>();
    gEngine.settings = settings_.get();
    settings_->vertexMarkColour[0] = 255;
    gl_ = std::make_unique<OffscreenGl>(kSize, kSize, 0, 0);
    ASSERT_TRUE(gl_->ok());
  }
  void TearDown() override {
    gl_.reset();
    gEngine.settings = nullptr;
    settings_.reset();
    ModelTest::TearDown();
  }
  // Model x, y times 8 plus 20 in window pixels.
  static CrMatrix ToWindow() {
    CrMatrix m, scaled, out;
    CrMatIdentity(&m);
    CrMatScale(&m, 8.0, 8.0, 1.0, &scaled);
    const CrVec3 t = {20, 20, 0};
    CrMatPostTranslate(&scaled, &t, &out);
    return out;
  }
  // The picture's pixel at window point (x, y), y counted from the top.
  bool Marked(int x, int y) const { return Near(gl_->At(x, kSize - y), Rgb{255, 0, 0}, 8); }
  // Anything marked within r pixels of the window point, the point itself left out.
  bool MarkedAround(int x, int y, int r) const {
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx)
        if ((dx || dy) && Marked(x + dx, y + dy)) return true;
    return false;
  }
  std::unique_ptr<CrSettings> settings_;
  std::unique_ptr<OffscreenGl> gl_;
};

TEST_F(VertexMarksTest, ModesChooseTheVerticesAndPartnersShowPoints) {
  // A closed fan of four round (0, 0), window (20, 20), and two loose lines: p-q with
  // mirror partners, r-s without. Model (-2, 2) is window (4, 36): window y counts from
  // the top, so it is drawn 4 pixels above the picture's bottom.
  MeshBuilder b;
  MeshBuilder::Fan fan = b.ClosedFan(4);
  CrMVertex* p = b.Vertex(-2, 2, 0);
  CrMVertex* q = b.Vertex(2, 2, 0);
  CrMVertex* r = b.Vertex(-2, -2, 0);
  CrMVertex* s = b.Vertex(2, -2, 0);
  b.Line(p, q);
  b.Line(r, s);
  p->mirrorPartner = q;
  q->mirrorPartner = p;
  CrMMeshObj* mesh = b.mesh();
  struct Mark {
    int x, y;
    bool point;
  };
  const Mark centre = {20, 20, false}, pm = {4, 36, true}, qm = {36, 36, true}, rm = {4, 4, false}, sm = {36, 4, false};
  struct Case {
    const char* name;
    int32_t mode;
    int32_t guideSwitch;
    bool centreShown, looseShown;
  };
  const Case cases[] = {
      {"every vertex", 3, 0, true, true},
      {"loose line ends only", 2, 0, false, true},
      {"loose line ends only (mode 0)", 0, 0, false, true},
      {"no marks", 1, 0, false, false},
      {"switched off", 3, 1, false, false},
  };
  for (const Case& c : cases) {
    settings_->vertexMarkMode = c.mode;
    settings_->guideSwitch = c.guideSwitch;
    gl_->Clear({0, 0, 0});
    DrawVertexMarks(*mesh, ToWindow());
    glFinish();
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    for (const Mark& m : {centre, pm, qm, rm, sm}) {
      const bool shown = m.x == 20 ? c.centreShown : c.looseShown;
      // A point covers its pixel; an outline runs two pixels round it and leaves it.
      EXPECT_EQ(Marked(m.x, m.y), shown && m.point) << c.name << " at " << m.x << ", " << m.y;
      EXPECT_EQ(MarkedAround(m.x, m.y, 3), shown) << c.name << " at " << m.x << ", " << m.y;
    }
    EXPECT_FALSE(CrGlPixelPassActive()) << c.name;
  }
}

}  // namespace
