// The plane of the document's element selection, and a real off-screen view turned to
// face it: a tilted triangle in a mesh stretched along x, selected as a face or as
// vertices, and selections that give no plane.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/SelectionPlane.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/model/CrMElementPool.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/selection/Selection.h"
#include "engine/view/CrQScene.h"
#include "engine/view/CrQView.h"
#include "tests/view/ViewTestSupport.h"

namespace {

// Mesh A holds the triangle (0, 0, 0), (0, 1, 0.3), (1, 0, 0.5), whose normal
// (0.5, 0.3, -1) looks towards negative z; the mesh is stretched by 2 along x, so that in
// the world the corners are (0, 0, 0), (0, 1, 0.3), (2, 0, 0.5) and the normal is
// (0.5, 0.6, -2), along (0.25, 0.3, -1). Mesh B holds three vertices in line and a
// closed cube of twelve faces, whose normals cancel.
class CrMDocObjSelectionPlaneTest : public EngineStateTest {
 protected:
  void SetUp() override {
    EngineStateTest::SetUp();
    doc_ = std::make_unique<CrMDocObj>();

    a_ = new CrMMeshObj;
    doc_->AddChild(a_);
    CrMShader* shader = a_->NewShader();
    corner_[0] = a_->NewVertexAt({0, 0, 0});
    corner_[1] = a_->NewVertexAt({0, 1, 0.3});
    corner_[2] = a_->NewVertexAt({1, 0, 0.5});
    face_ = a_->NewFaceFromVertices(corner_[0], corner_[1], corner_[2], shader);
    CrMatrix stretch;
    CrMatIdentity(&stretch);
    stretch.m[0] = 2.0;
    a_->SetTransform(&stretch);

    b_ = new CrMMeshObj;
    doc_->AddChild(b_);
    CrMShader* other = b_->NewShader();
    for (int i = 0; i < 3; ++i) inLine_[i] = b_->NewVertexAt({5.0 + i, 5.0 + 2 * i, 1.0 - i});
    CrMVertex* c[8];
    for (int i = 0; i < 8; ++i) c[i] = b_->NewVertexAt({10.0 + (i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
      cube_.Add(b_->NewFaceFromVertices(c[q[0]], c[q[1]], c[q[2]], other));
      cube_.Add(b_->NewFaceFromVertices(c[q[0]], c[q[2]], c[q[3]], other));
    }
    a_->EndEdit(false);
    b_->EndEdit(false);
    ASSERT_EQ(gEngine.errorState, 0);
  }
  void TearDown() override {
    doc_.reset();
    EngineStateTest::TearDown();
  }

  void SelectFace() {
    CrMPtrArray<CrMFace> faces;
    ASSERT_TRUE(faces.Add(face_));
    SelectElements(*a_, &faces, nullptr, nullptr);
  }
  void SelectCorners() {
    CrMPtrArray<CrMVertex> vertices;
    for (CrMVertex* v : corner_) ASSERT_TRUE(vertices.Add(v));
    SelectElements(*a_, nullptr, nullptr, &vertices);
  }

  std::unique_ptr<CrMDocObj> doc_;
  CrMMeshObj* a_ = nullptr;
  CrMMeshObj* b_ = nullptr;
  CrMVertex* corner_[3] = {};
  CrMFace* face_ = nullptr;
  CrMVertex* inLine_[3] = {};
  CrMPtrArray<CrMFace> cube_;
};

const CrVec3 kWorldNormal = CrVecUnit({0.25, 0.3, -1.0});

TEST_F(CrMDocObjSelectionPlaneTest, TheSelectedFacesGiveTheirNormalAndVerticesTheirFittedPlane) {
  CrVec3 normal;
  int32_t kind = 0;
  GetSelectionPlane(*doc_, &normal, &kind);
  EXPECT_EQ(kind, kCrNoSelectionPlane) << "nothing selected";

  SelectFace();
  GetSelectionPlane(*doc_, &normal, &kind);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(kind, kCrPlaneOfFaces);
  EXPECT_NEAR(normal.x, kWorldNormal.x, 1e-12);
  EXPECT_NEAR(normal.y, kWorldNormal.y, 1e-12);
  EXPECT_NEAR(normal.z, kWorldNormal.z, 1e-12);

  // The same corners as vertices alone: the fitted plane, facing either way.
  a_->ClearSelection();
  SelectCorners();
  GetSelectionPlane(*doc_, &normal, &kind);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(kind, kCrPlaneOfPoints);
  EXPECT_NEAR(std::fabs(CrVecDot(normal, kWorldNormal)), 1.0, 1e-9);
  EXPECT_NEAR(CrVecLength(&normal), 1.0, 1e-12);

  // A face selected anywhere makes the plane that of the faces.
  CrMPtrArray<CrMFace> one;
  ASSERT_TRUE(one.Add(cube_[2]));
  SelectElements(*b_, &one, nullptr, nullptr);
  GetSelectionPlane(*doc_, &normal, &kind);
  EXPECT_EQ(kind, kCrPlaneOfFaces);
  EXPECT_NEAR(normal.z, 1.0, 1e-12) << "the cube's top (z = 1) faces up";
}

TEST_F(CrMDocObjSelectionPlaneTest, SelectionsThatSpanNoPlaneGiveNone) {
  struct Case {
    const char* what;
    int vertices;    // of the three in line, selected as vertices
    bool wholeCube;  // all twelve faces of the closed cube
    int cornersOfA;  // of the triangle's corners, selected as vertices
  };
  const Case cases[] = {
      {"three vertices in line", 3, false, 0},
      {"two vertices", 0, false, 2},
      {"one vertex", 1, false, 0},
      {"a closed surface: the normals cancel", 0, true, 0},
  };
  for (const Case& c : cases) {
    a_->ClearSelection();
    b_->ClearSelection();
    CrMPtrArray<CrMVertex> line, corners;
    for (int i = 0; i < c.vertices; ++i) ASSERT_TRUE(line.Add(inLine_[i]));
    for (int i = 0; i < c.cornersOfA; ++i) ASSERT_TRUE(corners.Add(corner_[i]));
    if (c.vertices > 0) SelectElements(*b_, nullptr, nullptr, &line);
    if (c.cornersOfA > 0) SelectElements(*a_, nullptr, nullptr, &corners);
    if (c.wholeCube) SelectElements(*b_, &cube_, nullptr, nullptr);
    CrVec3 normal = {7, 7, 7};
    int32_t kind = 0;
    GetSelectionPlane(*doc_, &normal, &kind);
    EXPECT_EQ(gEngine.errorState, 0) << c.what;
    EXPECT_EQ(kind, kCrNoSelectionPlane) << c.what;
  }
}

TEST_F(CrMDocObjSelectionPlaneTest, AViewFacesThePlaneOfTheSelection) {
  // Mode 0 looks straight at selected faces and along a plane fitted to vertices; mode 1
  // the other way round. Straight at: the normal points at the eye, (0, 0, -1) in the
  // camera's frame; along: it comes onto the picture's x axis.
  struct Case {
    int32_t mode;
    bool faces;
    CrVec3 seen;
  };
  const Case cases[] = {
      {0, true, {0, 0, -1}},
      {1, true, {1, 0, 0}},
      {0, false, {1, 0, 0}},
      {1, false, {0, 0, -1}},
  };
  for (const Case& c : cases) {
    const std::string label = "mode " + std::to_string(c.mode) + (c.faces ? " faces" : " vertices");
    a_->ClearSelection();
    if (c.faces)
      SelectFace();
    else
      SelectCorners();
    CrQView view(platform::Rect{0, 0, 32, 24});
    view.SetShowGuides(0);
    view.SetRenderTarget(platform::Rect{0, 0, 32, 24}, false);
    view.SetAngles(0.3, -0.2, 0.1);
    ASSERT_TRUE(view.MakeCurrent(true));
    view.RenderTiled(doc_->Scene());
    ASSERT_EQ(gEngine.errorState, 0) << label;

    ASSERT_TRUE(view.FacePlane(c.mode, *doc_->Scene())) << label;
    EXPECT_TRUE(view.IsAligned()) << label;
    CrVec3 normal;
    int32_t kind = 0;
    GetSelectionPlane(*doc_, &normal, &kind);
    // The fitted plane's normal may come either way; the view turns whichever side is
    // nearer the reference onto it.
    CrVec3 seen = CameraDirection(view, normal);
    if (CrVecDot(seen, c.seen) < 0) seen = CrVecScale(seen, -1.0);
    EXPECT_NEAR(seen.x, c.seen.x, 1e-9) << label;
    EXPECT_NEAR(seen.y, c.seen.y, 1e-9) << label;
    EXPECT_NEAR(seen.z, c.seen.z, 1e-9) << label;
    if (c.faces && c.mode == 0) {
      // The face's front is towards the eye: its normal, not its reverse.
      const CrVec3 front = CameraDirection(view, kWorldNormal);
      EXPECT_NEAR(front.z, -1.0, 1e-9) << label;
    }
    if (!c.faces && c.mode == 0) {
      // Seen along the plane, the three corners stand one above the other in the camera.
      CrMatrix camera, stretch;
      view.GetCameraMatrix(&camera);
      a_->GetTransform(&stretch);
      double x[3];
      for (int i = 0; i < 3; ++i) {
        CrVec3 world, eye;
        CrTransformPoint(&stretch, &corner_[i]->position, &world);
        CrTransformPoint(&camera, &world, &eye);
        x[i] = eye.x;
      }
      EXPECT_NEAR(x[1], x[0], 1e-9) << label;
      EXPECT_NEAR(x[2], x[0], 1e-9) << label;
    }
    // Rendering the turned view works as before.
    view.RenderTiled(doc_->Scene());
    EXPECT_EQ(gEngine.errorState, 0) << label;
  }
}

TEST_F(CrMDocObjSelectionPlaneTest, WithoutAPlaneTheViewStaysAsItWas) {
  CrQView view(platform::Rect{0, 0, 16, 16});
  view.SetAngles(0.3, -0.2, 0.1);
  for (int selection = 0; selection < 2; ++selection) {
    a_->ClearSelection();
    b_->ClearSelection();
    if (selection == 1) {
      CrMPtrArray<CrMVertex> line;
      for (CrMVertex* v : inLine_) ASSERT_TRUE(line.Add(v));
      SelectElements(*b_, nullptr, nullptr, &line);
    }
    for (int32_t mode : {0, 1}) {
      EXPECT_FALSE(view.FacePlane(mode, *doc_->Scene()));
      double yaw, pitch, roll;
      view.GetAngles(&yaw, &pitch, &roll);
      EXPECT_EQ(yaw, 0.3);
      EXPECT_EQ(pitch, -0.2);
      EXPECT_EQ(roll, 0.1);
      EXPECT_FALSE(view.IsAligned());
    }
  }
  // A failure already recorded: nothing turns.
  SelectFace();
  CrSetError(kCrErrDamaged);
  EXPECT_FALSE(view.FacePlane(0, *doc_->Scene()));
  CrClearError();
  EXPECT_FALSE(view.IsAligned());
  EXPECT_TRUE(view.FacePlane(0, *doc_->Scene()));
}

}  // namespace
