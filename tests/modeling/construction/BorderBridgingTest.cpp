// Bridging border lines: a triangle between two that share an end, two triangles shown as
// one quad between two that face each other across a gap, the bridges collapsed into a
// seam when asked or when short, zipping, the refusals that leave the mesh as it was, and
// seeded random bridging on open meshes that undoes back to the first mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/construction/BorderBridging.h"
#include "engine/modeling/division/Collapse.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/modeling/MeshEditTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

using namespace mesh_edit;

class BorderBridgingTest : public ModelTest {};

// A triangle below the line p0-p1 (y = 0) and one above the line q0-q1 (y = gap), their
// free sides facing each other; every face's normal points along +z.
struct FacingBorders {
  FacingBorders(MeshBuilder& b, double gap) {
    p[0] = b.Vertex(0, 0, 0);
    p[1] = b.Vertex(2, 0, 0);
    p[2] = b.Vertex(1, -1, 0);
    q[0] = b.Vertex(0, gap, 0);
    q[1] = b.Vertex(2, gap, 0);
    q[2] = b.Vertex(1, gap + 1, 0);
    b.Face(p[0], p[2], p[1]);
    b.Face(q[1], q[2], q[0]);
    lower = p[0]->FindLineTo(p[1]);
    upper = q[0]->FindLineTo(q[1]);
    b.mesh()->EndEdit(false);
    gCurrentMaterial.TakeMaterialFrom(b.mesh(), b.material());
  }
  CrMVertex* p[3] = {};
  CrMVertex* q[3] = {};
  CrMLine* lower = nullptr;
  CrMLine* upper = nullptr;
};

int FacesOnBothSides(const CrMMeshObj* mesh) {
  int n = 0;
  for (const CrMLine* l : LiveOf(mesh->LineList()))
    if (l->faceAB && l->faceBA) ++n;
  return n;
}

TEST_F(BorderBridgingTest, BordersFacingAcrossAGapAreBridgedAsTheModeSays) {
  struct Case {
    const char* name;
    CrBridgeMode mode;
    double gap;
    Counts after;
    bool quad;
  };
  const Case cases[] = {
      {"quad", CrBridgeMode::kQuad, 1.0, {6, 9, 4}, true},
      {"triangles", CrBridgeMode::kTriangles, 1.0, {6, 9, 4}, false},
      {"collapse", CrBridgeMode::kCollapse, 1.0, {4, 5, 2}, false},
      // Bridges of 0.1 are shorter than 0.05 of the two lines' 4.
      {"short bridges", CrBridgeMode::kQuad, 0.1, {4, 5, 2}, false},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    FacingBorders fb(b, c.gap);
    CrMMeshObj* mesh = b.mesh();
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    mesh->BeginEdit();
    BridgeBorderLines(*mesh, fb.lower, fb.upper, c.mode);
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    EXPECT_EQ(CountsOf(mesh), c.after) << c.name;
    ExpectSound(mesh, c.name);
    for (CrMFace* f : LiveOf(mesh->FaceList())) {
      EXPECT_GT(RawNormal(f).z, 0.0) << c.name;
      EXPECT_EQ(f->GetShader(), b.material());
    }
    CrMLine* diagonal = fb.p[1]->FindLineTo(fb.q[0]);
    if (c.after.faces == 4) {
      ASSERT_NE(diagonal, nullptr) << c.name;
      EXPECT_EQ((diagonal->flags & CrMLine::kQuadDiagonal) != 0, c.quad) << c.name;
      EXPECT_EQ(FacesOnBothSides(mesh), 3) << c.name;  // the two borders and the diagonal
    } else {
      // One seam with a face on each side, at the bridges' midpoints.
      EXPECT_EQ(FacesOnBothSides(mesh), 1) << c.name;
      for (CrMVertex* v : LiveOf(mesh->VertexList()))
        if (v != fb.p[2] && v != fb.q[2]) {
          EXPECT_NEAR(v->position.y, c.gap / 2, 1e-12) << c.name;
        }
    }
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
  }
}

TEST_F(BorderBridgingTest, BordersSharingAnEndAreBridgedByOneTriangle) {
  // With the rim line kept, the bridge lies where it does and takes it over.
  for (int variant = 0; variant < 4; ++variant) {
    const bool swapped = variant & 1;
    const bool rimKept = variant & 2;
    MeshBuilder b;
    MeshBuilder::Fan fan = b.ClosedFan(6);
    CrMMeshObj* mesh = b.mesh();
    fan.faces[0]->Remove(rimKept ? CrLoneLine::kKeep : CrLoneLine::kRemoveKeepEnds);
    CrMLine* rim = fan.rim[0]->FindLineTo(fan.rim[1]);
    EXPECT_EQ(rim != nullptr, rimKept);
    mesh->EndEdit(false);
    gCurrentMaterial.TakeMaterialFrom(mesh, b.material());
    ASSERT_EQ(CountsOf(mesh), (Counts{7, rimKept ? 12 : 11, 5}));
    CrMLine* spoke0 = fan.centre->FindLineTo(fan.rim[0]);
    CrMLine* spoke1 = fan.centre->FindLineTo(fan.rim[1]);
    mesh->BeginEdit();
    CrBridgeLines made;
    EXPECT_TRUE(FillBetweenBorderLines(*mesh, swapped ? spoke1 : spoke0, swapped ? spoke0 : spoke1, &made));
    ASSERT_EQ(gEngine.errorState, 0);
    CrMLine* bridge = swapped ? made.bridge2 : made.bridge1;
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(swapped ? made.bridge1 : made.bridge2, nullptr);
    EXPECT_EQ(made.diagonal, nullptr);
    EXPECT_TRUE(bridge->HasEnd(fan.rim[0]) && bridge->HasEnd(fan.rim[1]));
    EXPECT_EQ(fan.rim[0]->FindLineTo(fan.rim[1]), bridge);
    if (rimKept) {
      EXPECT_FALSE(CrIsLiveElement(rim));
    }
    EXPECT_EQ(CountsOf(mesh), (Counts{7, 12, 6}));
    for (CrMFace* f : LiveOf(mesh->FaceList())) EXPECT_GT(RawNormal(f).z, 0.0);
    // The centre is an inner vertex again: every spoke has two faces.
    EXPECT_EQ(FacesOnBothSides(mesh), 6);
    ExpectSound(mesh, "fan");
  }
}

TEST_F(BorderBridgingTest, BordersThatCannotBeBridgedLeaveTheMeshAsItWas) {
  struct Case {
    const char* name;
    int kind;
    int32_t state;
  };
  const Case cases[] = {
      {"the same line twice", 0, kCrStateNotice},
      {"free sides running into one end", 1, kCrStateNotice},
      {"the diagonal exists already", 2, kCrStateNone},
      {"three ends on the mirror plane", 3, kCrStateNone},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    CrMLine* l1;
    CrMLine* l2;
    if (c.kind == 1) {
      CrMVertex* o = b.Vertex(0, 0, 0);
      CrMVertex* a = b.Vertex(1, 0, 0);
      CrMVertex* v = b.Vertex(0, 1, 0);
      b.Face(o, a, b.Vertex(1, -1, 0));
      b.Face(o, v, b.Vertex(-1, 1, 0));
      l1 = o->FindLineTo(a);
      l2 = o->FindLineTo(v);
      b.mesh()->EndEdit(false);
    } else {
      FacingBorders fb(b, 1.0);
      l1 = fb.lower;
      l2 = c.kind == 0 ? fb.lower : fb.upper;
      if (c.kind == 2) b.Line(fb.p[1], fb.q[0]);
      if (c.kind == 3)
        for (CrMVertex* v : {fb.p[0], fb.q[0], fb.q[1]}) v->flags |= CrMVertex::kOnMirrorPlane;
      b.mesh()->EndEdit(false);
    }
    CrMMeshObj* mesh = b.mesh();
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    mesh->BeginEdit();
    BridgeBorderLines(*mesh, l1, l2, CrBridgeMode::kQuad);
    EXPECT_EQ(gEngine.errorState, c.state) << c.name;
    if (c.state) {
      EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
    }
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
    CrClearError();
    CrBridgeLines made;
    if (c.kind != 3) {
      EXPECT_FALSE(FillBetweenBorderLines(*mesh, l1, l2, &made)) << c.name;
      EXPECT_EQ(made.bridge1, nullptr);
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
    }
    CrClearError();
    // A zip that fills nothing says so.
    if (c.kind != 3) {
      EXPECT_EQ(ZipBorderLines(*mesh, l1, l2), kCrStateNotice) << c.name;
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
    }
    CrClearError();
  }
}

TEST_F(BorderBridgingTest, ALineWithoutOneFaceIsAnInternalError) {
  MeshBuilder b;
  FacingBorders fb(b, 1.0);
  CrMLine* lone = b.Line(b.Vertex(5, 0, 0), b.Vertex(6, 0, 0));
  CrBridgeLines made;
  EXPECT_EXIT(FillBetweenBorderLines(*b.mesh(), lone, fb.upper, &made),
              testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMMeshObjPr 148");
  EXPECT_EXIT(FillBetweenBorderLines(*b.mesh(), fb.upper, lone, &made),
              testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMMeshObjPr 150");
}

TEST_F(BorderBridgingTest, ZippingTwoBordersLeavesOneSeam) {
  MeshBuilder b;
  FacingBorders fb(b, 0.5);
  CrMMeshObj* mesh = b.mesh();
  fb.lower->flags |= CrMLine::kQuadDiagonal;
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  mesh->BeginEdit();
  EXPECT_EQ(ZipBorderLines(*mesh, fb.lower, fb.upper), 0);
  EXPECT_EQ(CountsOf(mesh), (Counts{4, 5, 2}));
  EXPECT_EQ(FacesOnBothSides(mesh), 1);
  for (CrMLine* l : LiveOf(mesh->LineList())) EXPECT_EQ(l->flags & CrMLine::kQuadDiagonal, 0u);
  ExpectSound(mesh, "zip");
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

// Border lines with one face, in list order.
std::vector<CrMLine*> BorderLinesOf(const CrMMeshObj* mesh) {
  std::vector<CrMLine*> out;
  for (CrMLine* l : LiveOf(mesh->LineList()))
    if ((l->faceAB != nullptr) != (l->faceBA != nullptr)) out.push_back(l);
  return out;
}

// Random holes (faces removed) and random bridging, filling and zipping of border lines,
// each step followed by the consistency check, then undo back to the first mesh.
TEST_F(BorderBridgingTest, RandomBridgingKeepsMeshesSoundAndUndoRestoresThemExactly) {
  for (StartMesh start :
       {StartMesh::kCube, StartMesh::kSphere, StartMesh::kOpenGrid, StartMesh::kHoledSphere, StartMesh::kOpenBox}) {
    int bridged = 0;
    for (int run = 0; run < 12; ++run) {
      MeshBuilder b;
      BuildStart(b, start);
      CrMMeshObj* mesh = b.mesh();
      const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
      std::mt19937 random(104729u * static_cast<unsigned>(start) + run);
      mesh->BeginEdit();
      for (int step = 0; step < 25; ++step) {
        std::vector<CrMLine*> borders = BorderLinesOf(mesh);
        if (borders.size() < 2 || random() % 4 == 0) {
          std::vector<CrMFace*> faces = LiveOf(mesh->FaceList());
          if (faces.size() < 3) break;
          CrMFace* f = faces[random() % faces.size()];
          // Lines and vertices left without faces go with it.
          TouchFace(*mesh, f);
          f->Remove(CrLoneLine::kRemoveWithEnds);
          ASSERT_FALSE(CrErrorSet());
          ExpectSound(mesh, NameOf(start));
          continue;
        }
        CrMLine* l1 = borders[random() % borders.size()];
        // A neighbour along the border most of the time, else any border line.
        std::vector<CrMLine*> near;
        for (CrMLine* l : borders)
          if (l != l1 && (l->HasEnd(l1->endA) || l->HasEnd(l1->endB) || l1->endA->FindLineTo(l->endA) ||
                          l1->endA->FindLineTo(l->endB)))
            near.push_back(l);
        CrMLine* l2 = !near.empty() && random() % 4 ? near[random() % near.size()] : borders[random() % borders.size()];
        const Counts counts = CountsOf(mesh);
        const int op = static_cast<int>(random() % 5);
        if (op < 3) {
          BridgeBorderLines(*mesh, l1, l2, static_cast<CrBridgeMode>(op));
        } else if (op == 3) {
          CrBridgeLines made;
          FillBetweenBorderLines(*mesh, l1, l2, &made);
        } else {
          ZipBorderLines(*mesh, l1, l2);
        }
        ASSERT_FALSE(CrFailed()) << NameOf(start) << " run " << run << " step " << step << " kind "
                                 << gEngine.errorKind;
        if (CrErrorSet()) {
          EXPECT_EQ(CountsOf(mesh), counts) << NameOf(start) << " op " << op;
        }
        if (!(CountsOf(mesh) == counts)) ++bridged;
        CrClearError();
        ExpectSound(mesh, NameOf(start));
      }
      mesh->SwapWithSavedLists(false);
      ASSERT_EQ(gEngine.errorState, 0);
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << NameOf(start) << " run " << run;
      closed_meshes::VerifyMesh(mesh);
    }
    EXPECT_GT(bridged, 0) << NameOf(start);
  }
}

}  // namespace
