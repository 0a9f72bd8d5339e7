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
#include "engine/modeling/construction/LineSplitsAndFlips.h"
#include "engine/modeling/division/DegenerateCleanup.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/modeling/MeshEditTestSupport.h"
#include "tests/support/MeshBuilder.h"
#include "tests/view/ViewTestSupport.h"

namespace {

using namespace mesh_edit;

class DegenerateCleanupTest : public ModelTest {};

CrMVertex* VertexExactlyAt(const CrMMeshObj* mesh, const CrVec3& p) {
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
    CrMVertex* middle = VertexExactlyAt(mesh, place);
    ASSERT_NE(middle, nullptr) << mirror;
    EXPECT_EQ(VertexExactlyAt(mesh, mirror ? CrVec3{1e-6, 1, 0} : CrVec3{1, 0, 0}), nullptr) << mirror;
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

// A split the mesh refuses (a vertex lying on the long side, as the solid boolean
// operation leaves them) leaves the sliver and the mesh as they were, with no notice.
TEST_F(DegenerateCleanupTest, SliverStaysWhenItsLongSideWillNotSplit) {
  MeshBuilder b;
  Needle n(b, false);
  CrMVertex* on = b.Vertex(0.5, 0, 0);
  on->EditWork().lineT = 0.25;
  n.a->FindLineTo(n.bv)->InsertAttachedVertex(on);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  mesh->BeginEdit();
  CrMPtrArray<CrMFace> out;
  EXPECT_FALSE(RemoveSliverFace(*mesh, n.sliver, &out));
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_TRUE(out.IsEmpty());
  EXPECT_TRUE(CrIsLiveElement(n.sliver));
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

// A chain of lines without faces that curls round: only its first line is short, and
// each collapse to the midpoint brings the merged vertex within the limit of the next
// vertex, so that every pass finds one more short line.
std::vector<CrMVertex*> CurlingChain(MeshBuilder& b, int n) {
  std::vector<CrMVertex*> chain = {b.Vertex(0, 0, 0), b.Vertex(2e-5, 0, 0)};
  CrVec3 merged = {1e-5, 0, 0};
  for (int k = 2; k < n; ++k) {
    const CrVec3 last = chain.back()->position;
    // 3.05e-5 on from the last vertex, 60 degrees off the way back to the merged one.
    const CrVec3 back = CrVecUnit(CrVecSub(merged, last));
    const double c = 0.5, s = std::sqrt(0.75);
    const CrVec3 turned = {c * back.x - s * back.y, s * back.x + c * back.y, 0};
    const CrVec3 p = CrVecAdd(last, CrVecScale(turned, 3.05e-5));
    chain.push_back(b.Vertex(p.x, p.y, p.z));
    merged = CrVecScale(CrVecAdd(merged, p), 0.5);
  }
  for (int k = 0; k + 1 < n; ++k) b.Line(chain[k], chain[k + 1]);
  return chain;
}

TEST_F(DegenerateCleanupTest, RepeatedPassesStopAfterSevenEvenWithWorkLeft) {
  MeshBuilder b;
  CurlingChain(b, 12);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  mesh->BeginEdit();
  auto shortLines = [&] {
    int n = 0;
    for (CrMLine* l : LiveOf(mesh->LineList())) n += IsShortLine(*mesh, l) ? 1 : 0;
    return n;
  };
  EXPECT_EQ(shortLines(), 1);
  // Each pass collapses one line: seven passes leave four of the eleven.
  EXPECT_EQ(RemoveDegenerateElementsRepeated(*mesh), 0);
  EXPECT_EQ(CountsOf(mesh), (Counts{5, 4, 0}));
  EXPECT_EQ(shortLines(), 1);
  EXPECT_EQ(RemoveDegenerateElementsRepeated(*mesh), 0);
  EXPECT_EQ(CountsOf(mesh).lines, 0);
  EXPECT_EQ(shortLines(), 0);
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
  EXPECT_NE(VertexExactlyAt(mesh, {1, 1e-7, 0}), nullptr);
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

// A closed fan of six round a centre split in two copies at the origin joined by a line
// of no length: the copies hold three faces each, and two faces without area stand on
// the short line.
struct SplitCentreFan {
  explicit SplitCentreFan(MeshBuilder& b) {
    c1 = b.Vertex(0, 0, 0);
    c2 = b.Vertex(0, 0, 0);
    for (int i = 0; i < 6; ++i) {
      const double a = 2 * 3.14159265358979323846 * i / 6;
      rim[i] = b.Vertex(std::cos(a), std::sin(a), 0);
    }
    for (int i = 0; i < 3; ++i) b.Face(c1, rim[i], rim[i + 1]);
    b.Face(c1, rim[3], c2);
    for (int i = 3; i < 6; ++i) b.Face(c2, rim[i], rim[(i + 1) % 6]);
    b.Face(c2, rim[0], c1);
  }
  CrMVertex *c1, *c2;
  CrMVertex* rim[6];
};

TEST_F(DegenerateCleanupTest, DegeneratePassCollapsesShortLinesAndRemovesSlivers) {
  enum class Kind { kSplitCentre, kNeedle, kCube };
  struct Case {
    const char* name;
    Kind kind;
    int32_t filterAbove;  // the filter, as an offset above the largest id (-1: no filter)
    int32_t count;
    Counts after;
  };
  const Case cases[] = {
      // The short line goes with its two faces without area: a closed fan of six.
      {"split centre", Kind::kSplitCentre, -1, 1, {7, 12, 6}},
      {"split centre, filtered out", Kind::kSplitCentre, 1, 0, {8, 15, 8}},
      {"needle", Kind::kNeedle, -1, 1, {5, 8, 4}},
      {"cube", Kind::kCube, -1, 0, {8, 18, 12}},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    if (c.kind == Kind::kSplitCentre) SplitCentreFan fan(b);
    if (c.kind == Kind::kNeedle) Needle needle(b, false);
    if (c.kind == Kind::kCube) closed_meshes::Cube(b);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    b.NumberElements();
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    const int32_t filter = c.filterAbove < 0 ? -1 : CountsOf(mesh).lines + c.filterAbove;
    mesh->BeginEdit();
    int32_t count = -1;
    ASSERT_TRUE(RemoveDegenerateElements(*mesh, &count, filter)) << c.name;
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    EXPECT_EQ(count, c.count) << c.name;
    EXPECT_EQ(CountsOf(mesh), c.after) << c.name;
    for (CrMLine* l : LiveOf(mesh->LineList())) EXPECT_TRUE(c.count == 0 || !IsShortLine(*mesh, l)) << c.name;
    ExpectSound(mesh, c.name);
    if (c.count == 0) {
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
    }
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
  }
}

TEST_F(DegenerateCleanupTest, RepeatedPassesStopWhenNothingIsLeft) {
  MeshBuilder b;
  SplitCentreFan fan(b);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  mesh->BeginEdit();
  EXPECT_EQ(RemoveDegenerateElementsRepeated(*mesh), 0);
  EXPECT_EQ(CountsOf(mesh), (Counts{7, 12, 6}));
  int32_t count = -1;
  ASSERT_TRUE(RemoveDegenerateElements(*mesh, &count, -1));
  EXPECT_EQ(count, 0);
  ExpectSound(mesh, "repeated");
}

TEST_F(DegenerateCleanupTest, LinelessVerticesGoWithTheirRingLinks) {
  MeshBuilder b;
  CrMVertex* a = b.Vertex(0, 0, 0);
  CrMVertex* c = b.Vertex(1, 0, 0);
  CrMVertex* d = b.Vertex(0, 1, 0);
  b.Face(a, c, d);
  CrMVertex* lone = b.Vertex(5, 5, 5);
  CrMVertex* copy = b.Vertex(0, 0, 0);
  a->JoinRing(copy);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  mesh->BeginEdit();
  EXPECT_EQ(RemoveLinelessVertices(*mesh), 2);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_FALSE(CrIsLiveElement(lone));
  EXPECT_FALSE(CrIsLiveElement(copy));
  EXPECT_FALSE(a->RingContains(copy));
  EXPECT_EQ(CountsOf(mesh), (Counts{3, 3, 1}));
  EXPECT_EQ(RemoveLinelessVertices(*mesh), 0);
  ExpectSound(mesh, "lineless");
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
  EXPECT_TRUE(a->RingContains(copy));
}

// The closed fan of six round the origin (face i between rim i and rim i + 1), with
// faces given a second material or the centre raised.
TEST_F(DegenerateCleanupTest, FlatVertexDissolvesUnlessItsFacesBendOrItsMaterialBorderTurns) {
  struct Case {
    const char* name;
    std::vector<int> secondMaterial;
    double centreZ;
    bool dissolved;
  };
  const Case cases[] = {
      {"one material", {}, 0.0, true},
      {"straight material border", {0, 1, 2}, 0.0, true},
      {"turning material border", {0, 1}, 0.0, false},
      {"single face of another material", {4}, 0.0, false},
      {"raised centre", {}, 0.2, false},
      {"barely raised centre", {}, 1e-9, true},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    MeshBuilder::Fan fan = b.ClosedFan(6);
    CrMShader* other = b.Material(false);
    for (int i : c.secondMaterial) fan.faces[i]->SetShader(other);
    fan.centre->position.z = c.centreZ;
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    mesh->BeginEdit();
    int32_t count = 0;
    EXPECT_TRUE(DissolveFlatVertices(*mesh, &count, -1, false)) << c.name;
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    EXPECT_EQ(count, c.dissolved ? 1 : 0) << c.name;
    EXPECT_EQ(VertexExactlyAt(mesh, {0, 0, c.centreZ}) == nullptr, c.dissolved) << c.name;
    EXPECT_EQ(CountsOf(mesh), c.dissolved ? (Counts{6, 9, 4}) : (Counts{7, 12, 6})) << c.name;
    // The rim stays where it was, every face still faces up and the faces of the second
    // material keep to their side of the border.
    for (CrMFace* f : LiveOf(mesh->FaceList())) {
      EXPECT_GT(RawNormal(f).z, 0.0) << c.name;
      CrMVertex* v[3];
      f->GetVertices(v);
      const double y = v[0]->position.y + v[1]->position.y + v[2]->position.y;
      if (c.secondMaterial.size() == 3) {
        EXPECT_EQ(f->GetShader() == other, y > 0) << c.name;
      }
    }
    ExpectSound(mesh, c.name);
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
  }
}

// The pair search is bounded: a flat vertex with more than 64 lines is left alone.
TEST_F(DegenerateCleanupTest, FlatVertexWithVeryManyLinesIsLeft) {
  for (const int n : {64, 65}) {
    MeshBuilder b;
    MeshBuilder::Fan fan = b.ClosedFan(n);
    CrMLine* line = nullptr;
    EXPECT_EQ(FindFlatLinePair(fan.centre, -1, &line), n == 64) << n;
  }
}

// On an open border a vertex goes only where the border runs straight through it.
TEST_F(DegenerateCleanupTest, BorderVertexDissolvesOnlyWhereTheBorderRunsStraight) {
  {
    MeshBuilder b;
    MeshBuilder::Fan fan = b.OpenFan(4);
    b.mesh()->EndEdit(false);
    b.mesh()->BeginEdit();
    CrMLine* line = nullptr;
    EXPECT_TRUE(FindFlatLinePair(fan.centre, -1, &line));
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->OtherEnd(fan.centre) == fan.rim[0] || line->OtherEnd(fan.centre) == fan.rim[4]);
    for (CrMVertex* v : fan.rim) EXPECT_FALSE(FindFlatLinePair(v, -1, &line));
    int32_t count = 0;
    EXPECT_TRUE(DissolveFlatVertices(*b.mesh(), &count, -1, false));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(CountsOf(b.mesh()), (Counts{5, 7, 3}));
    ExpectSound(b.mesh(), "open fan");
  }
  {
    // The corners of a strip of two squares stay; the middle vertices of its long sides
    // lie on straight borders.
    MeshBuilder b;
    MeshBuilder::Strip strip = b.BorderStrip(2);
    b.mesh()->EndEdit(false);
    b.mesh()->BeginEdit();
    CrMLine* line = nullptr;
    for (CrMVertex* v : {strip.bottom[0], strip.bottom[2], strip.top[0], strip.top[2]})
      EXPECT_FALSE(FindFlatLinePair(v, -1, &line));
    EXPECT_TRUE(FindFlatLinePair(strip.bottom[1], -1, &line));
    EXPECT_TRUE(FindFlatLinePair(strip.top[1], -1, &line));
    int32_t count = 0;
    DissolveFlatVertices(*b.mesh(), &count, -1, false);
    ASSERT_FALSE(CrFailed());
    EXPECT_GE(count, 1);
    for (CrMFace* f : LiveOf(b.mesh()->FaceList())) EXPECT_GT(RawNormal(f).z, 0.0);
    ExpectSound(b.mesh(), "strip");
  }
}

TEST_F(DegenerateCleanupTest, DissolvingTheGivenVerticesLeavesTheOthers) {
  // Two closed fans side by side, both centres flat: only the one given goes, along a
  // line to another given vertex (its rim).
  MeshBuilder b;
  MeshBuilder::Fan fan = b.ClosedFan(6);
  CrMVertex* far = b.Vertex(10, 0, 0);
  std::vector<CrMVertex*> rim;
  for (int i = 0; i < 6; ++i) {
    const double a = 2 * 3.14159265358979323846 * i / 6;
    rim.push_back(b.Vertex(10 + std::cos(a), std::sin(a), 0));
  }
  for (int i = 0; i < 6; ++i) b.Face(far, rim[i], rim[(i + 1) % 6]);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  mesh->BeginEdit();
  CrMPtrArray<CrMVertex> given;
  ASSERT_TRUE(given.AddOrFail(far));
  for (CrMVertex* v : rim) ASSERT_TRUE(given.AddOrFail(v));
  EXPECT_TRUE(DissolveFlatVerticesOf(*mesh, given));
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(VertexExactlyAt(mesh, {10, 0, 0}), nullptr);
  EXPECT_EQ(VertexExactlyAt(mesh, {0, 0, 0}), fan.centre);
  EXPECT_EQ(CountsOf(mesh), (Counts{13, 21, 10}));
  ExpectSound(mesh, "given");
}

TEST_F(DegenerateCleanupTest, SharpLinesByAngleMarkTheCubeEdgesOnly) {
  struct Case {
    double angle;
    int sharp;
  };
  // The cube's twelve edges meet at a right angle, its face diagonals at none.
  const Case cases[] = {{0.25 * 3.14159265358979323846, 12}, {0.5 * 3.14159265358979323846 + 0.1, 0}};
  for (const Case& c : cases) {
    MeshBuilder b;
    closed_meshes::Cube(b);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    mesh->BeginEdit();
    EXPECT_EQ(MarkSharpLinesByAngle(*mesh, c.angle), 0);
    int sharp = 0;
    for (CrMLine* l : LiveOf(mesh->LineList()))
      if (l->flags & CrMLine::kSharp) {
        ++sharp;
        CrVec3 d = CrVecSub(l->endB->position, l->endA->position);
        EXPECT_EQ(CrVecLength(&d), 1.0);
      }
    EXPECT_EQ(sharp, c.sharp) << c.angle;
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.angle;
  }
}

TEST_F(DegenerateCleanupTest, TryFlipLineClearsRefusalsAndKeepsFailures) {
  MeshBuilder b;
  UnitSquare sq(b);
  CrMVertex* lone1 = b.Vertex(5, 0, 0);
  CrMLine* faceless = b.Line(lone1, b.Vertex(6, 0, 0));
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  mesh->BeginEdit();
  const Counts counts = CountsOf(mesh);
  // A side of the square has one face: the flip is refused and the refusal cleared.
  CrMLine* side = sq.v[0]->FindLineTo(sq.v[1]);
  EXPECT_EQ(TryFlipLine(*mesh, sq.f[0], side), 0);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(sq.v[0]->FindLineTo(sq.v[1]), side);
  // A line that is not a side of the face is left alone.
  EXPECT_EQ(TryFlipLine(*mesh, sq.f[0], faceless), 0);
  EXPECT_EQ(CountsOf(mesh), counts);
  EXPECT_NE(sq.v[0]->FindLineTo(sq.v[2]), nullptr);
  EXPECT_EQ(TryFlipLine(*mesh, sq.f[0], sq.diagonal), 0);
  EXPECT_EQ(sq.v[0]->FindLineTo(sq.v[2]), nullptr);
  EXPECT_NE(sq.v[1]->FindLineTo(sq.v[3]), nullptr);
  ExpectSound(mesh, "flip");
}

// A triangle above a to c and one below on a second line from a to c.
struct DuplicatePair {
  explicit DuplicatePair(MeshBuilder& b) {
    a = b.Vertex(0, 0, 0);
    c = b.Vertex(1, 0, 0);
    upper = b.Face(a, c, b.Vertex(0.5, 1, 0));
    kept = a->FindLineTo(c);
    doubled = Beside(b, kept);
    lower = b.Face(c, a, b.Vertex(0.5, -1, 0));
  }
  CrMLine* Beside(MeshBuilder& b, CrMLine* line) {
    return b.mesh()->NewLineBetween(a, c, line, line->FaceSuccessorAt(a), line, line->FacePredecessorAt(c));
  }
  CrMVertex *a, *c;
  CrMFace *upper, *lower;
  CrMLine *kept, *doubled;
};

TEST_F(DegenerateCleanupTest, ZipHolesMergesDuplicateLines) {
  for (const bool newOnly : {false, true}) {
    MeshBuilder b;
    DuplicatePair pair(b);
    ASSERT_EQ(pair.doubled->faceBA, pair.lower);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    mesh->BeginEdit();
    if (newOnly)
      ZipHolesOn(*mesh);
    else
      ZipHolesOff(*mesh);
    ASSERT_EQ(gEngine.errorState, 0);
    // Lines from an earlier step are not new: only the plain zip merges them.
    EXPECT_EQ(CountsOf(mesh), newOnly ? (Counts{4, 6, 2}) : (Counts{4, 5, 2})) << newOnly;
    CrMLine* seam = pair.a->FindLineTo(pair.c);
    ASSERT_NE(seam, nullptr);
    EXPECT_EQ(seam->FindDuplicate() == nullptr, !newOnly);
    if (newOnly) {
      // The full check refuses duplicates; the lines' own links still hold.
      b.VerifyAll(0);
    } else {
      EXPECT_TRUE(seam->TouchesFace(pair.upper) && seam->TouchesFace(pair.lower));
      EXPECT_FALSE(mesh->IsClosed());
      ExpectSound(mesh, "zip");
    }
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << newOnly;
  }
}

TEST_F(DegenerateCleanupTest, ZipHolesFailsOnThreeLinesBetweenTwoVertices) {
  MeshBuilder b;
  DuplicatePair pair(b);
  CrMMeshObj* mesh = b.mesh();
  // A third line between the first two.
  ASSERT_NE(pair.Beside(b, pair.kept), nullptr);
  mesh->EndEdit(false);
  mesh->BeginEdit();
  ZipHolesOff(*mesh);
  EXPECT_TRUE(CrFailed());
  EXPECT_EQ(gEngine.errorKind, kCrErrBoolean);
  EXPECT_EQ(CountsOf(mesh), (Counts{4, 7, 2}));
}

TEST_F(DegenerateCleanupTest, OpenLinesSortByTheSideOpenAtTheVertex) {
  MeshBuilder b;
  MeshBuilder::Fan fan = b.OpenFan(2);
  CrMLine* first = fan.centre->FindLineTo(fan.rim[0]);
  CrMLine* last = fan.centre->FindLineTo(fan.rim[2]);
  CrMPtrArray<CrMLine> lines, after, before;
  ASSERT_TRUE(lines.AddOrFail(first) && lines.AddOrFail(last));
  SplitOpenLinesAt(lines, fan.centre, &after, &before);
  // Face 0 runs centre, rim 0, rim 1: it runs away from the centre along the line to rim
  // 0, so that line is open on its other side. Face 1 runs rim 2 into the centre, so the
  // line to rim 2 is open on the side that runs away from the centre.
  ASSERT_EQ(after.Count(), 1);
  ASSERT_EQ(before.Count(), 1);
  EXPECT_EQ(before.GetAt(0), first);
  EXPECT_EQ(after.GetAt(0), last);
  CrMPtrArray<CrMLine> inner;
  ASSERT_TRUE(inner.AddOrFail(fan.centre->FindLineTo(fan.rim[1])));
  EXPECT_EXIT(SplitOpenLinesAt(inner, fan.centre, &after, &before), testing::ExitedWithCode(kCrInternalErrorExitStatus),
              "DegenerateCleanup 801");
  EXPECT_EXIT(SplitOpenLinesAt(lines, fan.rim[1], &after, &before), testing::ExitedWithCode(kCrInternalErrorExitStatus),
              "DegenerateCleanup 800");
}

TEST_F(DegenerateCleanupTest, StraightContinuationFindsTheLineRunningOn) {
  MeshBuilder b;
  MeshBuilder::Strip strip = b.BorderStrip(2);
  CrMVertex* v = strip.bottom[1];
  CrMLine* left = v->FindLineTo(strip.bottom[0]);
  CrMLine* right = v->FindLineTo(strip.bottom[2]);
  CrMLine* up = v->FindLineTo(strip.top[1]);
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(StraightContinuation(v, left), right);
  EXPECT_EQ(StraightContinuation(v, right), left);
  EXPECT_EQ(StraightContinuation(v, up), nullptr);
}

// A closed fan made in the open edit step (its elements new in it): the spokes given are
// drawn lines, one spoke a hidden diagonal.
TEST_F(DegenerateCleanupTest, QuadDissolveLineNeedsANewVertexAmongNewLinesWithAHiddenDiagonal) {
  struct Case {
    const char* name;
    int spokes;
    std::vector<int> drawn;
    int hidden;  // -1: none
    bool onDividedSide;
    bool crease;
    bool closeStep;
    int answer;  // spoke, -1: none
  };
  const Case cases[] = {
      {"corner of drawn lines", 5, {0, 2}, 1, false, false, false, 0},
      {"on a divided side", 5, {2, 3}, 1, true, false, false, 2},
      {"no hidden diagonal", 5, {0, 2}, -1, false, false, false, -1},
      {"five visible", 6, {0, 2}, 1, false, false, false, -1},
      {"a crease", 5, {0, 2}, 1, false, true, false, -1},
      {"made in an earlier step", 5, {0, 2}, 1, false, false, true, -1},
      {"one drawn line", 5, {0}, 1, false, false, false, -1},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    MeshBuilder::Fan fan = b.ClosedFan(c.spokes);
    std::vector<CrMLine*> spokes;
    for (CrMVertex* r : fan.rim) spokes.push_back(fan.centre->FindLineTo(r));
    for (int i : c.drawn) spokes[i]->flags |= kDrawnLine;
    if (c.hidden >= 0) spokes[c.hidden]->flags |= CrMLine::kQuadDiagonal;
    if (c.crease) spokes[4]->flags |= CrMLine::kSharp;
    if (c.onDividedSide) fan.centre->flags |= kDividedSideVertex;
    CrMMeshObj* mesh = b.mesh();
    if (c.closeStep) {
      mesh->EndEdit(false);
      mesh->BeginEdit();
    }
    CrMLine* line = nullptr;
    EXPECT_EQ(FindQuadDissolveLine(*mesh, fan.centre, -1, &line), c.answer >= 0) << c.name;
    EXPECT_EQ(line, c.answer >= 0 ? spokes[c.answer] : nullptr) << c.name;
    EXPECT_EQ(gEngine.errorState, 0) << c.name;
    EXPECT_FALSE(fan.centre->flags & kDividedSideVertex) << c.name;
  }
}

TEST_F(DegenerateCleanupTest, QuadDiagonalsHideLinesBesideDrawnSides) {
  struct Case {
    const char* name;
    bool drawnSide;
    uint32_t diagonalFlags;
    bool hidden;
  };
  const Case cases[] = {
      {"beside a drawn side", true, 0, true},
      {"no drawn side", false, 0, false},
      {"drawn diagonal", true, kDrawnLine, false},
      {"band diagonal", true, CrMLine::kBand, false},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    UnitSquare sq(b);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    mesh->BeginEdit();
    CrMLine* side = sq.v[0]->FindLineTo(sq.v[1]);
    side->BackUp();
    sq.diagonal->BackUp();
    sq.v[3]->Backup();
    if (c.drawnSide) side->flags |= kDrawnLine;
    sq.diagonal->flags |= c.diagonalFlags;
    sq.v[3]->flags |= kDividedSideVertex;
    EXPECT_EQ(MarkQuadDiagonals(*mesh), 0) << c.name;
    EXPECT_EQ((sq.diagonal->flags & CrMLine::kQuadDiagonal) != 0, c.hidden) << c.name;
    // The marks of the division are gone from every line and vertex.
    EXPECT_FALSE(sq.diagonal->flags & CrMLine::kBand) << c.name;
    EXPECT_FALSE(sq.v[3]->flags & kDividedSideVertex) << c.name;
    EXPECT_EQ(CountsOf(mesh), (Counts{4, 5, 2})) << c.name;
    ExpectSound(mesh, c.name);
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
  }
}

// Random sequences of the clean-up operations mixed with splits that give them work (a
// vertex split leaves a line of no length, a line split a flat vertex), each step
// followed by the consistency check, then undo back to the first mesh.
TEST_F(DegenerateCleanupTest, RandomCleanupsKeepMeshesSoundAndUndoRestoresThemExactly) {
  for (StartMesh start :
       {StartMesh::kCube, StartMesh::kSphere, StartMesh::kOpenGrid, StartMesh::kHoledSphere, StartMesh::kOpenBox}) {
    int cleaned = 0;
    for (int run = 0; run < 8; ++run) {
      MeshBuilder b;
      BuildStart(b, start);
      CrMMeshObj* mesh = b.mesh();
      const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
      const bool closed = start == StartMesh::kCube || start == StartMesh::kSphere;
      std::mt19937 random(6151u * static_cast<unsigned>(start) + run);
      mesh->BeginEdit();
      for (int step = 0; step < 24; ++step) {
        const int op = static_cast<int>(random() % 9);
        std::vector<CrMLine*> lines = LiveOf(mesh->LineList());
        std::vector<CrMFace*> faces = LiveOf(mesh->FaceList());
        if (faces.size() < 4) break;
        CrMLine* line = lines[random() % lines.size()];
        CrMFace* face = faces[random() % faces.size()];
        const Counts counts = CountsOf(mesh);
        int32_t count = 0;
        switch (op) {
          case 0: {
            CrMVertex* v = line->endA;
            std::vector<CrMLine*> around;
            v->ForEachLine([&](CrMLine* e, CrMLine*) {
              around.push_back(e);
              return true;
            });
            SplitVertex(*mesh, v, line, around[random() % around.size()], nullptr, nullptr);
            break;
          }
          case 1: SplitLineAt(*mesh, line, line->PointAt(0.5), nullptr, nullptr); break;
          case 2: RemoveDegenerateElements(*mesh, &count, -1); break;
          case 3: DissolveFlatVertices(*mesh, &count, -1, false); break;
          case 4: RemoveLinelessVertices(*mesh); break;
          case 5: MarkSharpLinesByAngle(*mesh, std::uniform_real_distribution<double>(0.0, 3.0)(random)); break;
          case 6: {
            CrMLine* sides[3];
            face->GetLines(sides);
            TryFlipLine(*mesh, face, sides[random() % 3]);
            break;
          }
          case 7: RemoveSliverFace(*mesh, face, nullptr); break;
          default: RemoveDegenerateElementsRepeated(*mesh); break;
        }
        ASSERT_FALSE(CrFailed()) << NameOf(start) << " run " << run << " step " << step << " op " << op;
        if (CrErrorSet()) {
          EXPECT_EQ(CountsOf(mesh), counts) << NameOf(start) << " op " << op;
        }
        CrClearError();
        if (op >= 2 && !(CountsOf(mesh) == counts)) ++cleaned;
        // Splits leave lines of no length and their faces without area, which the full
        // check allows; after a clean-up pass none is left.
        ExpectSound(mesh, NameOf(start));
        if (op == 2 || op == 8) {
          for (CrMLine* l : LiveOf(mesh->LineList())) EXPECT_FALSE(IsShortLine(*mesh, l)) << NameOf(start);
        }
        if (closed) {
          ASSERT_TRUE(mesh->IsClosed()) << op;
        }
      }
      mesh->SwapWithSavedLists(false);
      ASSERT_EQ(gEngine.errorState, 0);
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << NameOf(start) << " run " << run;
      closed_meshes::VerifyMesh(mesh);
    }
    EXPECT_GT(cleaned, 0) << NameOf(start);
  }
}

// Every pass over a mesh without elements finds nothing, changes nothing and records
// nothing.
TEST_F(DegenerateCleanupTest, EmptyMeshGivesEveryPassNothingToDo) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  mesh->BeginEdit();
  int32_t count = -1;
  EXPECT_TRUE(RemoveDegenerateElements(*mesh, &count, -1));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(RemoveDegenerateElementsRepeated(*mesh), 0);
  EXPECT_EQ(RemoveLinelessVertices(*mesh), 0);
  count = 0;
  EXPECT_TRUE(DissolveFlatVertices(*mesh, &count, -1, false));
  EXPECT_TRUE(DissolveFlatVertices(*mesh, &count, -1, true));
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(DissolveFlatVerticesOf(*mesh, CrMPtrArray<CrMVertex>()));
  EXPECT_EQ(MarkQuadDiagonals(*mesh), 0);
  EXPECT_EQ(MarkSharpLinesByAngle(*mesh, 0.5), 0);
  ZipHolesOff(*mesh);
  ZipHolesOn(*mesh);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(CountsOf(mesh), (Counts{0, 0, 0}));
  EXPECT_TRUE(mesh->IsClosed());
}

class DegenerateCleanupVerifyTest : public ModelTest {};

// The mesh numbered as the writer numbers it, then the whole-mesh check.
void NumberAndVerify(CrMMeshObj* mesh) {
  int32_t counter = 0;
  mesh->NumberElements(&counter);
  mesh->VerifyMesh(1);
}

TEST_F(DegenerateCleanupVerifyTest, VerifyMeshCatchesAStaleSelectionCache) {
  const auto exits = testing::ExitedWithCode(kCrInternalErrorExitStatus);
  MeshBuilder b;
  UnitSquare sq(b);
  CrMMeshObj* mesh = b.mesh();
  mesh->ClearElementSelection();
  NumberAndVerify(mesh);
  // Selected behind the cache's back: the cache still says nothing is.
  sq.v[2]->flags |= CrMVertex::kSelected;
  EXPECT_EXIT(NumberAndVerify(mesh), exits, "CrMMeshObj 2001");
  sq.v[2]->flags &= ~CrMVertex::kSelected;
  sq.diagonal->flags |= CrMLine::kSelected;
  EXPECT_EXIT(NumberAndVerify(mesh), exits, "CrMMeshObj 2002");
  // Once the cache is unknown again there is nothing to contradict; asked again, it
  // says a line is selected and no vertex is.
  mesh->InvalidateSelectionCache();
  NumberAndVerify(mesh);
  EXPECT_TRUE(mesh->HasElementSelection());
  NumberAndVerify(mesh);
  // A cached "some" that no longer holds (the line was deleted, say) only costs a walk.
  sq.diagonal->flags &= ~CrMLine::kSelected;
  NumberAndVerify(mesh);
  // The vertex cache still says none.
  sq.v[0]->flags |= CrMVertex::kSelected;
  EXPECT_EXIT(NumberAndVerify(mesh), exits, "CrMMeshObj 2001");
}

TEST_F(DegenerateCleanupVerifyTest, VerifyMeshCatchesAGroupOfAnotherMesh) {
  const auto exits = testing::ExitedWithCode(kCrInternalErrorExitStatus);
  MeshBuilder b;
  UnitSquare sq(b);
  MeshBuilder other;
  CrMMeshObj* mesh = b.mesh();
  CrMGroup* own = mesh->NewGroup();
  CrMGroup* child = mesh->NewGroup();
  CrMGroup* foreign = other.mesh()->NewGroup();
  ASSERT_TRUE(own && child && foreign);
  child->SetParent(own);
  sq.v[0]->group = child;
  sq.diagonal->group = own;
  NumberAndVerify(mesh);
  NumberAndVerify(mesh);
  sq.v[1]->group = foreign;
  EXPECT_EXIT(NumberAndVerify(mesh), exits, "CrMMeshObj 2003");
  sq.v[1]->group = nullptr;
  sq.diagonal->group = foreign;
  EXPECT_EXIT(NumberAndVerify(mesh), exits, "CrMMeshObj 2003");
  sq.diagonal->group = own;
  child->SetParent(foreign);
  EXPECT_EXIT(NumberAndVerify(mesh), exits, "CrMMeshObj 2003");
}

// ---- a seeded closed mesh cleaned up whole ----

// A cube of side 2 h round centre, turned by two angles, each side made of four squares
// (26 vertices, 48 triangles): its 6 side centres lie inside flat regions and its 12 edge
// middles on straight folds, so that all 18 can go and leave the 8 corners.
struct LatticeCube {
  LatticeCube(MeshBuilder& b, const CrVec3& centre, double h) {
    const double ca = std::cos(0.5), sa = std::sin(0.5), cb = std::cos(0.7), sb = std::sin(0.7);
    auto place = [&](int i, int j, int k) {
      const CrVec3 p = {(i - 1) * h, (j - 1) * h, (k - 1) * h};
      // About z by a, then about x by b.
      const CrVec3 q = {ca * p.x - sa * p.y, sa * p.x + ca * p.y, p.z};
      return CrVec3{centre.x + q.x, centre.y + cb * q.y - sb * q.z, centre.z + sb * q.y + cb * q.z};
    };
    CrMVertex* at[3][3][3] = {};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) {
          if (i == 1 && j == 1 && k == 1) continue;
          const CrVec3 p = place(i, j, k);
          at[i][j][k] = b.Vertex(p.x, p.y, p.z);
        }
    for (int axis = 0; axis < 3; ++axis)
      for (int side : {0, 2})
        for (int p = 0; p < 2; ++p)
          for (int q = 0; q < 2; ++q) {
            // Corners in the side's (u, v) axes, u x v along the axis: counter-clockwise
            // seen from outside on the far side, reversed on the near one.
            auto corner = [&](int u, int v) {
              int c[3];
              c[axis] = side;
              c[(axis + 1) % 3] = u;
              c[(axis + 2) % 3] = v;
              return at[c[0]][c[1]][c[2]];
            };
            CrMVertex* k00 = corner(p, q);
            CrMVertex* k10 = corner(p + 1, q);
            CrMVertex* k11 = corner(p + 1, q + 1);
            CrMVertex* k01 = corner(p, q + 1);
            if (side == 2) {
              b.Face(k00, k10, k11);
              b.Face(k00, k11, k01);
            } else {
              b.Face(k00, k11, k10);
              b.Face(k00, k01, k11);
            }
          }
    sideCentre = at[1][1][2];
    otherSideCentre = at[1][1][0];
    edgeMiddle = at[1][0][2];
    corner = at[2][0][2];
  }
  CrMVertex* sideCentre = nullptr;
  CrMVertex* otherSideCentre = nullptr;
  CrMVertex* edgeMiddle = nullptr;  // between sideCentre's side and the side y = 0
  CrMVertex* corner = nullptr;      // the end of edgeMiddle's edge at x = 2
};

// Six times the signed volume the faces enclose.
double VolumeTimesSix(const CrMMeshObj* mesh) {
  double sum = 0.0;
  for (CrMFace* f : LiveOf(mesh->FaceList())) {
    CrMVertex* c[3];
    f->GetVertices(c);
    sum += CrVecDot(c[0]->position, CrVecCross(c[1]->position, c[2]->position));
  }
  return sum;
}

bool HasFlatVertex(const CrMMeshObj* mesh) {
  CrMLine* line = nullptr;
  for (CrMVertex* v : LiveOf(mesh->VertexList()))
    if (FindFlatLinePair(v, -1, &line)) return true;
  return false;
}

int CountDegenerate(const CrMMeshObj* mesh) {
  int n = 0;
  for (CrMLine* l : LiveOf(mesh->LineList()))
    if (IsShortLine(*mesh, l) || l->FindDuplicate()) ++n;
  for (CrMFace* f : LiveOf(mesh->FaceList())) {
    CrMVertex* c[3];
    f->GetVertices(c);
    if (IsSliverTriangle(*mesh, c[0], c[1], c[2], false, 0.0)) ++n;
  }
  return n;
}

// Seeds the cube, in one edit step, with a line of no length (a side centre split in two
// with two faces without area), a triangle without area (a line split in its middle and
// the line from there turned), and a line doubled (a face taken off, a second line put
// beside the first and the face made again on it).
void SeedDegenerates(MeshBuilder& b, const LatticeCube& cube) {
  CrMMeshObj* mesh = b.mesh();
  mesh->BeginEdit();
  {
    std::vector<CrMLine*> around;
    cube.sideCentre->ForEachLine([&](CrMLine* e, CrMLine*) {
      around.push_back(e);
      return true;
    });
    ASSERT_GE(around.size(), 4u);
    SplitVertex(*mesh, cube.sideCentre, around[0], around[2], nullptr, nullptr);
    ASSERT_EQ(gEngine.errorState, 0);
  }
  {
    CrMLine* line = cube.edgeMiddle->FindLineTo(cube.corner);
    ASSERT_NE(line, nullptr);
    CrMVertex* middle = nullptr;
    SplitLineAt(*mesh, line, line->PointAt(0.5), &middle, nullptr);
    ASSERT_EQ(gEngine.errorState, 0);
    CrMLine* inner = nullptr;
    middle->ForEachLine([&](CrMLine* e, CrMLine*) {
      if (e->OtherEnd(middle) != cube.edgeMiddle && e->OtherEnd(middle) != cube.corner && !inner) inner = e;
      return true;
    });
    ASSERT_NE(inner, nullptr);
    FlipLine(*mesh, inner);
    ASSERT_EQ(gEngine.errorState, 0);
  }
  {
    CrMLine* line = nullptr;
    cube.otherSideCentre->ForEachLine([&](CrMLine* e, CrMLine*) {
      line = e;
      return false;
    });
    CrMFace* face = line->faceBA;
    CrMVertex* c[3];
    face->GetVertices(c);
    face->BackUp();
    face->Remove(CrLoneLine::kKeep);
    CrMLine* doubled = mesh->NewLineBetween(line->endA, line->endB, line, line->FaceSuccessorAt(line->endA), line,
                                            line->FacePredecessorAt(line->endB));
    ASSERT_NE(doubled, nullptr);
    ASSERT_NE(b.Face(c[0], c[1], c[2]), nullptr);
    ASSERT_EQ(line->FindDuplicate(), doubled);
  }
  mesh->EndEdit(false);
}

// The cleanup a caller runs on such a mesh: duplicates zipped, degenerate elements and
// loose vertices removed, then flat vertices dissolved until none is left.
void CleanUp(CrMMeshObj* mesh) {
  ZipHolesOff(*mesh);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(RemoveDegenerateElementsRepeated(*mesh), 0);
  RemoveLinelessVertices(*mesh);
  for (int round = 0; round < 20; ++round) {
    int32_t count = 0;
    DissolveFlatVertices(*mesh, &count, -1, false);
    ASSERT_FALSE(CrFailed());
    CrClearError();
    if (count == 0) break;
  }
}

class DegenerateCleanupDrawTest : public MeshDrawTest<CrQView> {
 protected:
  std::unique_ptr<CrQView> MakeView() override { return std::make_unique<CrQView>(); }

  std::vector<Rgb> Render() {
    view_->SetDisplayMode(CrDisplayMode::kFlatFacesOnly);
    DrawDocument({{0, 0, 100}, {0, 0, 0}, {0, 0, 0}, {0, 0, 1}});
    std::vector<Rgb> pixels;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) pixels.push_back(gl_->At(x, y));
    return pixels;
  }
};

TEST_F(DegenerateCleanupDrawTest, SeededCubeLosesEveryDegenerateAndFlatElementAndKeepsItsLookAndVolume) {
  MeshBuilder& b = Builder();
  LatticeCube cube(b, {20.25, 19.75, 0.0}, 8.0);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  gCurrentMaterial.TakeMaterialFrom(mesh, b.material());
  SeedDegenerates(b, cube);
  ASSERT_EQ(gEngine.errorState, 0);
  // A line of no length, two faces without area beside it, one more from the turned line
  // and the two lines of the doubled pair.
  EXPECT_EQ(CountDegenerate(mesh), 6);
  EXPECT_TRUE(HasFlatVertex(mesh));
  const closed_meshes::Shape seeded = closed_meshes::ShapeOf(mesh);
  const double volume = VolumeTimesSix(mesh) / 6.0;
  EXPECT_NEAR(volume, 16.0 * 16.0 * 16.0, 1e-9);
  const std::vector<Rgb> before = Render();
  int covered = 0;
  for (const Rgb& p : before) covered += p == kBackground ? 0 : 1;
  EXPECT_GT(covered, 300);

  mesh->BeginEdit();
  CleanUp(mesh);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(CountDegenerate(mesh), 0);
  EXPECT_FALSE(HasFlatVertex(mesh));
  EXPECT_EQ(CountsOf(mesh), (Counts{8, 18, 12}));
  EXPECT_TRUE(mesh->IsClosed());
  ExpectSound(mesh, "cleaned cube");
  EXPECT_NEAR(VolumeTimesSix(mesh) / 6.0, volume, 1e-9);
  EXPECT_EQ(Render(), before);

  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), seeded);
}

}  // namespace
