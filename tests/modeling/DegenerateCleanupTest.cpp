// Degenerate and flat element clean-up: which triangles count as slivers and which lines
// as short, a sliver removed by splitting its long side and collapsing the short line that
// makes, with its neighbours intact and on the mirror plane, and seeded random sequences
// on the start meshes that keep them sound and undo back to the first mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/DegenerateCleanup.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/modeling/MeshEditTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

using namespace mesh_edit;

class DegenerateCleanupTest : public ModelTest {};

CrMVertex* VertexAt(const CrMMeshObj* mesh, const CrVec3& p) {
  for (CrMVertex* v : LiveOf(mesh->VertexList()))
    if (v->position.x == p.x && v->position.y == p.y && v->position.z == p.z) return v;
  return nullptr;
}

std::set<CrMVertex*> CornersOf(const CrMFace* f) {
  CrMVertex* c[3];
  f->GetVertices(c);
  return {c[0], c[1], c[2]};
}

// With the default tolerance (1e-8) the limit is 3e-5.
TEST_F(DegenerateCleanupTest, SliverTestFollowsHeightOverLongSidesAndTheShapeRatio) {
  struct Case {
    const char* name;
    CrVec3 p[3];
    double tolerance;
    bool ratioMode;
    double limit;
    bool sliver;
  };
  const Case cases[] = {
      // a = 1, s = 2: a / s = 0.5, a / s^2 = 0.25.
      {"right triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 1e-8, false, 0, false},
      {"right triangle, ratio above", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 1e-8, true, 0.3, true},
      {"right triangle, ratio below", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 1e-8, true, 0.2, false},
      // a = 1e-5, s = 1 + 0.5: 6.7e-6.
      {"needle", {{0, 0, 0}, {1, 0, 0}, {0.5, 1e-5, 0}}, 1e-8, false, 0, true},
      // a = h, s = 1 + h: h = 2e-5 gives 2e-5, h = 1e-4 gives 1e-4.
      {"low corner", {{0, 0, 0}, {1, 0, 0}, {0, 2e-5, 0}}, 1e-8, false, 0, true},
      {"high enough corner", {{0, 0, 0}, {1, 0, 0}, {0, 1e-4, 0}}, 1e-8, false, 0, false},
      // A coarser tolerance (limit 3e-3) makes the same corner low.
      {"coarse tolerance", {{0, 0, 0}, {1, 0, 0}, {0, 1e-4, 0}}, 1e-6, false, 0, true},
      // Tiny but well shaped: a = 1e-10, s = 2e-5, a / s = 5e-6.
      {"tiny", {{0, 0, 0}, {1e-5, 0, 0}, {0, 1e-5, 0}}, 1e-8, false, 0, true},
      {"tiny, ratio", {{0, 0, 0}, {1e-5, 0, 0}, {0, 1e-5, 0}}, 1e-8, true, 0.2, false},
      {"collinear", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 1e-8, false, 0, true},
      {"collinear, ratio", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 1e-8, true, 1e-12, true},
      {"coincident", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 1e-8, false, 0, true},
      {"coincident, ratio", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 1e-8, true, 0.1, true},
      {"first corner apart", {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}, 1e-8, true, 0.1, true},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    b.mesh()->SetTolerance(c.tolerance);
    CrMVertex* v[3];
    for (int i = 0; i < 3; ++i) v[i] = b.Vertex(c.p[i].x, c.p[i].y, c.p[i].z);
    EXPECT_EQ(IsSliverTriangle(*b.mesh(), v[0], v[1], v[2], c.ratioMode, c.limit), c.sliver) << c.name;
    EXPECT_EQ(gEngine.errorState, 0) << c.name;
  }
}

TEST_F(DegenerateCleanupTest, ShortLineIsShorterThanThreeThousandTolerances) {
  struct Case {
    double length, tolerance;
    bool isShort;
  };
  const Case cases[] = {{2.9e-5, 1e-8, true}, {3e-5, 1e-8, false},  {0.0, 1e-8, true},
                        {1.0, 1e-8, false},   {2.9e-3, 1e-6, true}, {3.1e-3, 1e-6, false}};
  for (const Case& c : cases) {
    MeshBuilder b;
    b.mesh()->SetTolerance(c.tolerance);
    CrMLine* line = b.Line(b.Vertex(0, 0, 0), b.Vertex(c.length, 0, 0));
    EXPECT_EQ(IsShortLine(*b.mesh(), line), c.isShort) << c.length << " at " << c.tolerance;
  }
}

// A sliver A B C (C 1e-6 above the middle of A B) with D below A B and E above C: faces
// A C E and C B E on its short sides, B A D on its long side.
struct Needle {
  Needle(MeshBuilder& b, bool onMirrorPlane) {
    // On the mirror plane the long side lies along y at x = 0; swapping x and y turns
    // the faces over, so their corners run the other way.
    auto at = [&](double x, double y) { return onMirrorPlane ? b.Vertex(y, x, 0) : b.Vertex(x, y, 0); };
    a = at(0, 0);
    bv = at(2, 0);
    c = at(1, 1e-6);
    d = at(1, -1);
    e = at(1, 1);
    auto face = [&](CrMVertex* p, CrMVertex* q, CrMVertex* r) {
      return onMirrorPlane ? b.Face(p, r, q) : b.Face(p, q, r);
    };
    sliver = face(a, bv, c);
    face(bv, a, d);
    face(a, c, e);
    face(c, bv, e);
    if (onMirrorPlane) {
      a->flags |= CrMVertex::kOnMirrorPlane;
      bv->flags |= CrMVertex::kOnMirrorPlane;
    }
  }
  CrMVertex *a, *bv, *c, *d, *e;
  CrMFace* sliver;
};

TEST_F(DegenerateCleanupTest, SliverGoesByASplitAtTheFootAndKeepsItsNeighbours) {
  for (const bool mirror : {false, true}) {
    MeshBuilder b;
    Needle n(b, mirror);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    ASSERT_TRUE(IsSliverTriangle(*mesh, n.a, n.bv, n.c, false, 0));
    mesh->BeginEdit();

    CrMPtrArray<CrMFace> out;
    ASSERT_TRUE(RemoveSliverFace(*mesh, n.sliver, &out));
    ASSERT_EQ(gEngine.errorState, 0);
    // The long side went, the new vertex and C are one: five vertices, and the side's
    // face below became two triangles reaching up to it.
    EXPECT_EQ(CountsOf(mesh), (Counts{5, 8, 4}));
    EXPECT_EQ(n.a->FindLineTo(n.bv), nullptr);
    // Off the plane the new vertex goes to C; on it C goes down onto the plane.
    const CrVec3 place = mirror ? CrVec3{0, 1, 0} : CrVec3{1, 1e-6, 0};
    CrMVertex* middle = VertexAt(mesh, place);
    ASSERT_NE(middle, nullptr) << mirror;
    EXPECT_EQ(VertexAt(mesh, mirror ? CrVec3{1e-6, 1, 0} : CrVec3{1, 0, 0}), nullptr) << mirror;
    EXPECT_EQ((middle->flags & CrMVertex::kOnMirrorPlane) != 0, mirror);
    std::set<std::set<CrMVertex*>> faces;
    for (CrMFace* f : LiveOf(mesh->FaceList())) {
      faces.insert(CornersOf(f));
      EXPECT_GT(RawNormal(f).z, 0.0) << mirror;
    }
    EXPECT_EQ(faces, (std::set<std::set<CrMVertex*>>{
                         {n.a, middle, n.e}, {middle, n.bv, n.e}, {n.a, middle, n.d}, {middle, n.bv, n.d}}));
    // The faces that stay round the split are the halves of the face below.
    std::set<std::set<CrMVertex*>> noted;
    for (CrMFace* f : out) noted.insert(CornersOf(f));
    EXPECT_EQ(noted, (std::set<std::set<CrMVertex*>>{{n.a, middle, n.d}, {middle, n.bv, n.d}}));
    ExpectSound(mesh, "needle");

    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << mirror;
  }
}

// A sliver on a border (its long side has one face) and one whose long side is the
// first of its three: the side goes without an out array.
TEST_F(DegenerateCleanupTest, SliverOnTheBorderGoesWithoutNeighbours) {
  MeshBuilder b;
  CrMVertex* a = b.Vertex(0, 0, 0);
  CrMVertex* c = b.Vertex(1, 1e-7, 0);
  CrMVertex* e = b.Vertex(1, 1, 0);
  CrMVertex* bv = b.Vertex(2, 0, 0);
  CrMFace* sliver = b.Face(a, bv, c);
  b.Face(a, c, e);
  b.Face(c, bv, e);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  mesh->BeginEdit();
  ASSERT_TRUE(RemoveSliverFace(*mesh, sliver, nullptr));
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(CountsOf(mesh), (Counts{4, 5, 2}));
  EXPECT_EQ(a->FindLineTo(bv), nullptr);
  EXPECT_NE(VertexAt(mesh, {1, 1e-7, 0}), nullptr);
  ExpectSound(mesh, "border sliver");
}

// Any face may be handed in: on a face of full width the split and collapse still keep
// the mesh sound (only its shape changes), closed meshes stay closed, and undo brings
// back the first mesh element for element.
TEST_F(DegenerateCleanupTest, RandomFaceRemovalsKeepMeshesSoundAndUndoRestoresThemExactly) {
  for (StartMesh start :
       {StartMesh::kCube, StartMesh::kSphere, StartMesh::kOpenGrid, StartMesh::kHoledSphere, StartMesh::kOpenBox}) {
    for (int run = 0; run < 6; ++run) {
      MeshBuilder b;
      BuildStart(b, start);
      CrMMeshObj* mesh = b.mesh();
      const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
      std::mt19937 random(4099u * static_cast<unsigned>(start) + run);
      mesh->BeginEdit();
      int removed = 0;
      for (int step = 0; step < 8 && CountsOf(mesh).faces > 4; ++step) {
        std::vector<CrMFace*> faces = LiveOf(mesh->FaceList());
        CrMFace* face = faces[random() % faces.size()];
        CrMPtrArray<CrMFace> out;
        const bool done = RemoveSliverFace(*mesh, face, &out);
        ASSERT_FALSE(CrErrorSet()) << NameOf(start) << " run " << run << " step " << step;
        if (done) {
          ++removed;
          EXPECT_FALSE(CrIsLiveElement(face));
          EXPECT_LE(out.Count(), 2);
          for (CrMFace* f : out) EXPECT_TRUE(CrIsLiveElement(f));
        }
        ExpectSound(mesh, NameOf(start));
        if (start == StartMesh::kCube || start == StartMesh::kSphere) {
          ASSERT_TRUE(mesh->IsClosed());
        }
      }
      EXPECT_GT(removed, 0) << NameOf(start) << " run " << run;
      mesh->SwapWithSavedLists(false);
      ASSERT_EQ(gEngine.errorState, 0);
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << NameOf(start) << " run " << run;
      closed_meshes::VerifyMesh(mesh);
    }
  }
}

}  // namespace
