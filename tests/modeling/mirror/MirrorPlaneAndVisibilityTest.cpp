// Sharpness switches, hiding and showing, the element statistics and flattening onto a
// plane: hand-worked results on small meshes, each undone back to the mesh before it, and
// seeded random sequences of them on the start meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/mirror/MirrorPlaneAndVisibility.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/modeling/MeshEditTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

using namespace mesh_edit;

class MirrorPlaneAndVisibilityTest : public ModelTest {};

// The mesh's elements with their links and flags, and every face's flag byte (where the
// hidden bit lives).
struct HiddenShape {
  closed_meshes::Shape shape;
  std::vector<uint8_t> faceBytes;
  bool operator==(const HiddenShape& o) const { return shape == o.shape && faceBytes == o.faceBytes; }
};
HiddenShape HiddenShapeOf(const CrMMeshObj* mesh) {
  HiddenShape s{closed_meshes::ShapeOf(mesh), {}};
  for (const CrMFace* f : LiveOf(mesh->FaceList())) s.faceBytes.push_back(f->flagByte);
  return s;
}

// Undoes the open step and expects the mesh as it was.
void ExpectUndoneTo(CrMMeshObj* mesh, const HiddenShape& before, const char* what) {
  mesh->SwapWithSavedLists(false);
  ASSERT_EQ(gEngine.errorState, 0) << what;
  EXPECT_TRUE(HiddenShapeOf(mesh) == before) << what;
  closed_meshes::VerifyMesh(mesh);
}

// A tetrahedron whose lines carry crease data: side 0-1 a crease at level 255, side 0-2
// a crease at level 96 (selected with its ends), side 1-2 sharp but marked as no crease,
// the others plain at level 64. Vertices 0 and 1 are sharp at level 200.
struct CreasedTetra {
  explicit CreasedTetra(MeshBuilder& b) : t(b.Tetrahedron()) {
    l01 = t.v[0]->FindLineTo(t.v[1]);
    l02 = t.v[0]->FindLineTo(t.v[2]);
    l12 = t.v[1]->FindLineTo(t.v[2]);
    for (CrMLine* l : LiveOf(b.mesh()->LineList())) l->SetLevel(64);
    l01->flags |= CrMLine::kSharp;
    l01->SetLevel(255);
    l02->flags |= CrMLine::kSharp | CrMLine::kSelected;
    l02->SetLevel(96);
    l12->flags |= CrMLine::kSharp | CrMLine::kNotCrease;
    for (CrMVertex* v : {t.v[0], t.v[1]}) {
      v->flags |= CrMVertex::kSharp;
      v->SetLevel(200);
    }
    t.v[0]->flags |= CrMVertex::kSelected;
    t.v[2]->flags |= CrMVertex::kSelected;
    b.mesh()->EndEdit(false);
    b.mesh()->RefreshSelection();
  }
  MeshBuilder::Tetra t;
  CrMLine *l01, *l02, *l12;
};

TEST_F(MirrorPlaneAndVisibilityTest, ClearingSharpnessDropsCreasesAndLevelsOfLinesAndTheirEnds) {
  for (bool selectedOnly : {false, true}) {
    MeshBuilder b;
    CreasedTetra c(b);
    CrMMeshObj* mesh = b.mesh();
    const HiddenShape before = HiddenShapeOf(mesh);
    if (selectedOnly)
      ClearSelectedSharpness(*mesh);
    else
      ClearAllSharpness(*mesh);
    ASSERT_FALSE(CrErrorSet());
    ExpectSound(mesh, "clear");
    // The selected line and its ends lose everything either way.
    EXPECT_FALSE(c.l02->flags & CrMLine::kSharp);
    EXPECT_EQ(c.l02->GetLevel(), 0);
    EXPECT_EQ(c.t.v[0]->GetLevel(), 0);
    EXPECT_FALSE(c.t.v[0]->flags & CrMVertex::kSharp);
    EXPECT_EQ(c.t.v[2]->GetLevel(), 0);
    if (selectedOnly) {
      // Untouched: the crease 0-1 and vertex 1 (not an end of a selected line).
      EXPECT_TRUE(c.l01->IsCrease());
      EXPECT_EQ(c.t.v[1]->GetLevel(), 255);
      EXPECT_EQ(c.l12->GetLevel(), 64);
    } else {
      for (CrMLine* l : LiveOf(mesh->LineList())) {
        EXPECT_FALSE(l->IsCrease());
        EXPECT_EQ(l->GetLevel(), 0);
      }
      for (CrMVertex* v : LiveOf(mesh->VertexList())) EXPECT_EQ(v->GetLevel(), 0);
      // A line marked as no crease is not sharp: its bit stays, only its level goes.
      EXPECT_TRUE(c.l12->flags & CrMLine::kSharp);
    }
    // The selection stays.
    EXPECT_TRUE(c.l02->flags & CrMLine::kSelected);
    ExpectUndoneTo(mesh, before, selectedOnly ? "selected" : "all");
  }
}

TEST_F(MirrorPlaneAndVisibilityTest, SharpeningSkipsHiddenDiagonalsAndLinesAlreadySharp) {
  for (bool selectedOnly : {false, true}) {
    MeshBuilder b;
    UnitSquare sq(b);
    CrMMeshObj* mesh = b.mesh();
    mesh->JoinQuad(sq.diagonal);
    CrMLine* bottom = sq.v[0]->FindLineTo(sq.v[1]);
    bottom->flags |= CrMLine::kSelected;
    bottom->SetLevel(128);
    sq.v[0]->flags |= CrMVertex::kSelected;
    sq.v[1]->flags |= CrMVertex::kSelected;
    mesh->EndEdit(false);
    mesh->RefreshSelection();
    const uint32_t levelBits = bottom->flags & CrMLine::kLevelMask;
    const HiddenShape before = HiddenShapeOf(mesh);
    if (selectedOnly)
      SharpenSelectedLines(*mesh);
    else
      SharpenAllLines(*mesh);
    ASSERT_FALSE(CrErrorSet());
    ExpectSound(mesh, "sharpen");
    EXPECT_FALSE(sq.diagonal->flags & CrMLine::kSharp);
    EXPECT_TRUE(sq.diagonal->flags & CrMLine::kQuadDiagonal);
    int sharp = 0;
    for (CrMLine* l : LiveOf(mesh->LineList())) sharp += l->IsCrease() ? 1 : 0;
    EXPECT_EQ(sharp, selectedOnly ? 1 : 4);
    EXPECT_TRUE(bottom->IsCrease());
    // The level bits stay: a crease reads 255 whatever they hold.
    EXPECT_EQ(bottom->flags & CrMLine::kLevelMask, levelBits);
    ExpectUndoneTo(mesh, before, selectedOnly ? "selected" : "all");
  }
}

int CountHiddenFaces(const CrMMeshObj* mesh) {
  int n = 0;
  for (const CrMFace* f : LiveOf(mesh->FaceList())) n += (f->flagByte & CrMFace::kHidden) ? 1 : 0;
  return n;
}
int CountLinesWith(const CrMMeshObj* mesh, uint32_t bit) {
  int n = 0;
  for (const CrMLine* l : LiveOf(mesh->LineList())) n += (l->flags & bit) ? 1 : 0;
  return n;
}
int CountVerticesWith(const CrMMeshObj* mesh, uint32_t bit) {
  int n = 0;
  for (const CrMVertex* v : LiveOf(mesh->VertexList())) n += (v->flags & bit) ? 1 : 0;
  return n;
}

TEST_F(MirrorPlaneAndVisibilityTest, HidingAndShowingCountsWorkedOutOnATetrahedron) {
  // The selection: face 0's three lines and corners.
  struct Case {
    const char* what;
    std::function<void(CrMMeshObj&)> op;
    int faces, lines, vertices;  // hidden afterwards, from a tetrahedron with one hidden face
  };
  const Case cases[] = {
      {"hide all", [](CrMMeshObj& m) { HideAll(m, false); }, 4, 6, 4},
      {"hide all but faces", [](CrMMeshObj& m) { HideAll(m, true); }, 1, 6, 4},
      {"hide selection", [](CrMMeshObj& m) { HideSelection(m, false); }, 2, 3, 3},
      {"hide selected lines", [](CrMMeshObj& m) { HideSelection(m, true); }, 1, 3, 3},
      {"show all", [](CrMMeshObj& m) { ShowAll(m); }, 0, 0, 0},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    MeshBuilder::Tetra t = b.Tetrahedron();
    CrMMeshObj* mesh = b.mesh();
    CrMLine* sides[3];
    t.f[0]->GetLines(sides);
    for (CrMLine* l : sides) l->flags |= CrMLine::kSelected;
    CrMVertex* corners[3];
    t.f[0]->GetVertices(corners);
    for (CrMVertex* v : corners) v->flags |= CrMVertex::kSelected;
    // Face 3 starts hidden, and so does a line of it outside the selection.
    t.f[3]->flagByte |= CrMFace::kHidden;
    mesh->EndEdit(false);
    mesh->RefreshSelection();
    const HiddenShape before = HiddenShapeOf(mesh);
    c.op(*mesh);
    ASSERT_FALSE(CrErrorSet()) << c.what;
    ExpectSound(mesh, c.what);
    EXPECT_EQ(CountHiddenFaces(mesh), c.faces) << c.what;
    EXPECT_EQ(CountLinesWith(mesh, kHiddenLine), c.lines) << c.what;
    EXPECT_EQ(CountVerticesWith(mesh, kHiddenVertex), c.vertices) << c.what;
    ExpectUndoneTo(mesh, before, c.what);
  }
}

TEST_F(MirrorPlaneAndVisibilityTest, ShowAllClearsEveryHiddenBitAndNothingElse) {
  MeshBuilder b;
  MeshBuilder::Tetra t = b.Tetrahedron();
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  HideAll(*mesh, false);
  mesh->EndEdit(true);
  for (CrMLine* l : LiveOf(mesh->LineList())) ASSERT_TRUE(l->flags & kHiddenLine);
  t.f[1]->flagByte |= CrMFace::kBandMark;
  ShowAll(*mesh);
  EXPECT_EQ(CountHiddenFaces(mesh), 0);
  EXPECT_EQ(CountLinesWith(mesh, kHiddenLine), 0);
  EXPECT_EQ(CountVerticesWith(mesh, kHiddenVertex), 0);
  EXPECT_EQ(t.f[1]->flagByte, CrMFace::kBandMark);
  ExpectSound(mesh, "show");
}

TEST_F(MirrorPlaneAndVisibilityTest, ElementStatisticsOfOneQuadCountTwoFacesAndNoPlainTriangle) {
  MeshBuilder b;
  UnitSquare sq(b);
  b.mesh()->JoinQuad(sq.diagonal);
  b.mesh()->EndEdit(false);
  const CrElementStats s = CountElementStats(*b.mesh(), false);
  EXPECT_EQ(s.faces, 2);
  EXPECT_EQ(s.plainTriangles, 0);
  EXPECT_EQ(s.vertices, 4);
  EXPECT_EQ(s.visibleLines, 4);
  EXPECT_EQ(s.planeVertices, 0);
  EXPECT_EQ(s.groupsInUse, 0);
}

TEST_F(MirrorPlaneAndVisibilityTest, ElementStatisticsCountPlaneVerticesGroupsAndTheSelection) {
  // A strip of three squares, the first joined into a quad; vertices 0 and 1 of the
  // bottom on the mirror plane; two groups in use (one on a vertex, one on a line) and one
  // unused; the first square selected.
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  MeshBuilder::Strip strip = b.BorderStrip(3);
  mesh->JoinQuad(strip.bottom[0]->FindLineTo(strip.top[1]));
  strip.bottom[0]->flags |= CrMVertex::kOnMirrorPlane;
  strip.top[0]->flags |= CrMVertex::kOnMirrorPlane;
  CrMGroup* g1 = mesh->NewGroup();
  CrMGroup* g2 = mesh->NewGroup();
  mesh->NewGroup();
  strip.top[3]->group = g1;
  strip.bottom[2]->FindLineTo(strip.bottom[3])->group = g2;
  for (CrMVertex* v : {strip.bottom[0], strip.bottom[1], strip.top[0], strip.top[1]}) v->flags |= CrMVertex::kSelected;
  for (CrMLine* l : LiveOf(mesh->LineList()))
    if ((l->endA->flags & CrMVertex::kSelected) && (l->endB->flags & CrMVertex::kSelected))
      l->flags |= CrMLine::kSelected;
  mesh->EndEdit(false);
  struct Case {
    bool selectedOnly;
    int32_t plane, vertices, lines, faces, plain, groups;
  };
  // 8 vertices, 3 + 3 + 4 + 3 = 13 lines of which one is a hidden diagonal, 6 faces of which
  // the quad's two have a hidden side. Selected: 4 vertices, the square's 4 outer lines,
  // its two faces.
  const Case cases[] = {{false, 2, 8, 12, 6, 4, 2}, {true, 2, 4, 4, 2, 0, 0}};
  for (const Case& c : cases) {
    const CrElementStats s = CountElementStats(*mesh, c.selectedOnly);
    EXPECT_EQ(s.planeVertices, c.plane) << c.selectedOnly;
    EXPECT_EQ(s.vertices, c.vertices) << c.selectedOnly;
    EXPECT_EQ(s.visibleLines, c.lines) << c.selectedOnly;
    EXPECT_EQ(s.faces, c.faces) << c.selectedOnly;
    EXPECT_EQ(s.plainTriangles, c.plain) << c.selectedOnly;
    EXPECT_EQ(s.groupsInUse, c.groups) << c.selectedOnly;
  }
}

TEST_F(MirrorPlaneAndVisibilityTest, FlattenedLineFlagsFollowTheStrictThresholds) {
  const uint32_t crease = CrMLine::kSharp | 0x0f000000u | CrMLine::kSelected;
  const uint32_t plain = 0x30000000u | CrMLine::kSelected;
  const uint32_t notCrease = CrMLine::kSharp | CrMLine::kNotCrease;
  const uint32_t diagonal = CrMLine::kQuadDiagonal;
  const struct {
    uint32_t flags;
    double dot;
    uint32_t expected;
  } cases[] = {
      {crease, 0.99981, CrMLine::kSelected},  // coplanar: sharp bit and level bits 24-27 go
      {crease, 1.0, CrMLine::kSelected},
      {crease, 0.9998, crease},  // exactly at the threshold: left as it was
      {crease, 0.5, crease},
      {notCrease, 1.0, notCrease},  // not a crease: nothing to clear
      {plain, -0.99981, plain | CrMLine::kSharp},
      {plain, -1.0, plain | CrMLine::kSharp},
      {plain, -0.9998, plain},
      {plain, 0.99999, plain},
      {diagonal, -1.0, diagonal},  // a hidden diagonal never becomes a crease
      {crease, -1.0, crease},
      {notCrease, -1.0, notCrease},
      {plain, std::numeric_limits<double>::quiet_NaN(), plain},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FlattenedLineFlags(c.flags, c.dot), c.expected) << std::hex << c.flags << " " << c.dot;
}

// Two triangles on the line from (0,0,0) to (1,0,0): the first in z = 0 facing +z, the
// second ending at far. Flattened along z they meet at z = 1/4.
struct Hinge {
  Hinge(MeshBuilder& b, const CrVec3& far, bool sharp) {
    v[0] = b.Vertex(0, 0, 0);
    v[1] = b.Vertex(1, 0, 0);
    v[2] = b.Vertex(0.5, 1, 0);
    v[3] = b.Vertex(far.x, far.y, far.z);
    b.Face(v[0], v[1], v[2]);
    b.Face(v[1], v[0], v[3]);
    hinge = v[0]->FindLineTo(v[1]);
    if (sharp) hinge->flags |= CrMLine::kSharp;
    b.mesh()->EndEdit(false);
  }
  CrMVertex* v[4];
  CrMLine* hinge;
};

TEST_F(MirrorPlaneAndVisibilityTest, FlatteningFoldsIntoCreasesAndOpensCoplanarFacesSmooth) {
  const struct {
    const char* what;
    CrVec3 far;
    bool sharpBefore, sharpAfter;
  } cases[] = {
      {"folded onto the first face", {0.5, 1, 1}, false, true},
      {"opened into its plane", {0.5, -1, 1}, true, false},
      {"opened, smooth stays smooth", {0.5, -1, 1}, false, false},
  };
  for (const auto& c : cases) {
    MeshBuilder b;
    Hinge h(b, c.far, c.sharpBefore);
    CrMMeshObj* mesh = b.mesh();
    const HiddenShape before = HiddenShapeOf(mesh);
    FlattenToPlane(*mesh, nullptr, {0, 0, 1});
    ASSERT_FALSE(CrErrorSet()) << c.what;
    for (CrMVertex* v : h.v) EXPECT_DOUBLE_EQ(v->position.z, 0.25) << c.what;
    EXPECT_DOUBLE_EQ(h.v[3]->position.x, 0.5) << c.what;
    EXPECT_DOUBLE_EQ(h.v[3]->position.y, c.far.y) << c.what;
    EXPECT_EQ((h.hinge->flags & CrMLine::kSharp) != 0, c.sharpAfter) << c.what;
    ExpectSound(mesh, c.what);
    ExpectUndoneTo(mesh, before, c.what);
  }
}

TEST_F(MirrorPlaneAndVisibilityTest, FlatteningGivenVerticesMovesTheirRingsAndKeepsThePlaneAtZero) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  MeshBuilder::Strip strip = b.BorderStrip(2);
  // A copy standing on top[1] with a loose line up to a vertex of its own: it moves with
  // its ring, the far end stays.
  CrMVertex* copy = mesh->NewVertexCopy(strip.top[1]);
  CrMVertex* above = b.Vertex(3, 1, 1);
  b.Line(copy, above);
  strip.bottom[0]->flags |= CrMVertex::kOnMirrorPlane;
  mesh->EndEdit(false);
  // Flattened along x onto the mean x of bottom[0] (0), top[1] (1) and bottom[2] (2):
  // x = 1, except that the plane vertex stays at 0.
  CrMPtrArray<CrMVertex> given;
  for (CrMVertex* v : {strip.bottom[0], strip.top[1], strip.bottom[2]}) ASSERT_TRUE(given.Add(v));
  const HiddenShape before = HiddenShapeOf(mesh);
  FlattenToPlane(*mesh, &given, {1, 0, 0});
  ASSERT_FALSE(CrErrorSet());
  EXPECT_EQ(strip.bottom[0]->position.x, 0.0);
  EXPECT_DOUBLE_EQ(strip.top[1]->position.x, 1.0);
  EXPECT_DOUBLE_EQ(copy->position.x, 1.0);
  EXPECT_DOUBLE_EQ(strip.bottom[2]->position.x, 1.0);
  EXPECT_DOUBLE_EQ(strip.top[0]->position.x, 0.0);  // not given: stays
  EXPECT_DOUBLE_EQ(strip.top[2]->position.x, 2.0);
  EXPECT_DOUBLE_EQ(strip.bottom[2]->position.y, 0.0);
  EXPECT_DOUBLE_EQ(above->position.x, 3.0);
  EXPECT_DOUBLE_EQ(above->position.z, 1.0);
  ExpectSound(mesh, "given");
  ExpectUndoneTo(mesh, before, "given");
}

TEST_F(MirrorPlaneAndVisibilityTest, FlatteningWithABadNormalOrNoVerticesChangesNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const CrVec3 normals[] = {{nan, 0, 1}, {0, inf, 0}};
  for (const CrVec3& n : normals) {
    MeshBuilder b;
    b.Tetrahedron();
    b.mesh()->EndEdit(false);
    const HiddenShape before = HiddenShapeOf(b.mesh());
    FlattenToPlane(*b.mesh(), nullptr, n);
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
    EXPECT_TRUE(HiddenShapeOf(b.mesh()) == before);
    CrClearError();
  }
  MeshBuilder b;
  b.Tetrahedron();
  b.mesh()->EndEdit(false);
  const HiddenShape before = HiddenShapeOf(b.mesh());
  CrMPtrArray<CrMVertex> none;
  FlattenToPlane(*b.mesh(), &none, {0, 0, 1});
  EXPECT_FALSE(CrErrorSet());
  EXPECT_TRUE(HiddenShapeOf(b.mesh()) == before);
}

// The largest distance of the points from the plane through the first three.
double DistanceFromPlaneOfFirstThree(const std::vector<CrMVertex*>& points) {
  const CrVec3 n = CrVecUnit(CrVecCross(CrVecSub(points[1]->position, points[0]->position),
                                        CrVecSub(points[2]->position, points[0]->position)));
  double worst = 0.0;
  for (const CrMVertex* v : points)
    worst = std::max(worst, std::fabs(CrVecDot(n, CrVecSub(v->position, points[0]->position))));
  return worst;
}

TEST_F(MirrorPlaneAndVisibilityTest, FlatteningTheWholeMeshFitsItsPlaneOrTakesTheNormalGiven) {
  for (const bool fit : {false, true}) {
    // A strip tilted along z = x / 2 with one bump: flattened, every vertex lies on one
    // plane; without fit on the plane facing z through the mean height, whatever the
    // length of the normal given.
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    MeshBuilder::Strip strip = b.BorderStrip(2);
    std::vector<CrMVertex*> all;
    for (int i = 0; i <= 2; ++i) {
      for (CrMVertex* v : {strip.bottom[i], strip.top[i]}) {
        v->position.z = v->position.x / 2;
        all.push_back(v);
      }
    }
    strip.top[1]->position.z += 0.6;
    mesh->EndEdit(false);
    const HiddenShape before = HiddenShapeOf(mesh);
    FlattenAllToPlane(*mesh, fit, {0, 0, 2});
    ASSERT_FALSE(CrErrorSet()) << fit;
    if (fit) {
      std::vector<CrMVertex*> plane = {strip.bottom[0], strip.bottom[2], strip.top[0]};
      plane.insert(plane.end(), all.begin(), all.end());
      EXPECT_LT(DistanceFromPlaneOfFirstThree(plane), 1e-12);
      // The tilt stays: the fitted plane is not the plane z = constant.
      EXPECT_GT(strip.bottom[2]->position.z - strip.bottom[0]->position.z, 0.5);
    } else {
      // The mean height of 0, 0, 0.5, 0.5 + 0.6, 1, 1.
      for (CrMVertex* v : all) EXPECT_NEAR(v->position.z, 3.6 / 6, 1e-12);
    }
    ExpectSound(mesh, "flattened");
    ExpectUndoneTo(mesh, before, "flattened");
  }
}

TEST_F(MirrorPlaneAndVisibilityTest, FlatteningTheSelectionMovesOnlyTheSelectedVerticesOntoTheirPlane) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  MeshBuilder::Strip strip = b.BorderStrip(2);
  strip.bottom[1]->position.z = 0.4;
  strip.top[2]->position.z = 0.7;
  mesh->EndEdit(false);
  const HiddenShape before = HiddenShapeOf(mesh);
  FlattenSelectionToBestPlane(*mesh);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  EXPECT_TRUE(HiddenShapeOf(mesh) == before);
  CrClearError();

  const std::vector<CrMVertex*> chosen = {strip.bottom[0], strip.bottom[1], strip.bottom[2], strip.top[0]};
  for (CrMVertex* v : chosen) v->flags |= CrMVertex::kSelected;
  mesh->InvalidateSelectionCache();
  mesh->EndEdit(false);
  const HiddenShape selected = HiddenShapeOf(mesh);
  FlattenSelectionToBestPlane(*mesh);
  ASSERT_FALSE(CrErrorSet());
  std::vector<CrMVertex*> plane = {strip.bottom[0], strip.bottom[2], strip.top[0], strip.bottom[1]};
  EXPECT_LT(DistanceFromPlaneOfFirstThree(plane), 1e-12);
  EXPECT_GT(std::fabs(strip.bottom[1]->position.z - 0.4), 1e-3);
  EXPECT_DOUBLE_EQ(strip.top[2]->position.z, 0.7);  // not selected: stays
  EXPECT_DOUBLE_EQ(strip.top[1]->position.z, 0.0);
  ExpectSound(mesh, "selection flattened");
  ExpectUndoneTo(mesh, selected, "selection flattened");
}

TEST_F(MirrorPlaneAndVisibilityTest, RandomSharpnessVisibilityFlattenAndDeleteSequencesUndoToTheStart) {
  int flattened = 0;
  int deleted = 0;
  for (StartMesh start : {StartMesh::kCube, StartMesh::kSphere, StartMesh::kOpenGrid, StartMesh::kHoledSphere}) {
    for (int run = 0; run < 40; ++run) {
      MeshBuilder b;
      BuildStart(b, start);
      CrMMeshObj* mesh = b.mesh();
      std::mt19937 random(4111u * static_cast<unsigned>(start) + run);
      for (CrMVertex* v : LiveOf(mesh->VertexList()))
        if (random() % 3 == 0) v->flags |= CrMVertex::kSelected;
      for (CrMLine* l : LiveOf(mesh->LineList())) {
        if (random() % 3 == 0) l->flags |= CrMLine::kSelected;
        if (random() % 4 == 0) l->flags |= CrMLine::kSharp;
        if (random() % 2 == 0 && mesh->CanJoinQuad(l)) mesh->JoinQuad(l);
      }
      mesh->EndEdit(false);
      mesh->RefreshSelection();
      const HiddenShape first = HiddenShapeOf(mesh);
      mesh->BeginEdit();
      for (int step = 0; step < 16; ++step) {
        const int op = static_cast<int>(random() % 13);
        const Counts countsBefore = CountsOf(mesh);
        switch (op) {
          case 0: ClearAllSharpness(*mesh); break;
          case 1: ClearSelectedSharpness(*mesh); break;
          case 2: SharpenAllLines(*mesh); break;
          case 3: SharpenSelectedLines(*mesh); break;
          case 4: ShowAll(*mesh); break;
          case 5: HideAll(*mesh, random() % 2 == 0); break;
          case 6: HideSelection(*mesh, random() % 2 == 0); break;
          case 7: {
            const CrVec3 n = CrVecUnit({double(random() % 5) - 2.0, double(random() % 5) - 2.0, 1.0});
            FlattenToPlane(*mesh, nullptr, n);
            ++flattened;
            break;
          }
          case 8: {
            CrMPtrArray<CrMVertex> some;
            for (CrMVertex* v : LiveOf(mesh->VertexList()))
              if (random() % 2 == 0) {
                ASSERT_TRUE(some.Add(v));
              }
            FlattenToPlane(*mesh, &some, {0, 1, 0});
            ++flattened;
            break;
          }
          case 9: {
            const CrElementStats s = CountElementStats(*mesh, false);
            EXPECT_EQ(s.vertices, countsBefore.vertices);
            EXPECT_EQ(s.faces, countsBefore.faces);
            break;
          }
          case 10:
            DeleteSelectedFacesAndInnerLines(*mesh);
            // No selected face left declines.
            if (gEngine.errorKind == kCrNoticeDeclined) CrClearError();
            if (CountsOf(mesh).faces < countsBefore.faces) ++deleted;
            break;
          case 11:
            FillSelectedBorderLoops(*mesh);
            // A flattened loop may have no ear left: it declines.
            if (gEngine.errorKind == kCrNoticeDeclined) CrClearError();
            break;
          case 12: {
            // One element of a random kind, when the mesh still has one.
            const int kind = static_cast<int>(random() % 3);
            CrMPtrArray<CrMFace> faces;
            CrMPtrArray<CrMLine> lines;
            CrMPtrArray<CrMVertex> vertices;
            std::vector<CrMFace*> liveFaces = LiveOf(mesh->FaceList());
            std::vector<CrMLine*> liveLines = LiveOf(mesh->LineList());
            std::vector<CrMVertex*> liveVertices = LiveOf(mesh->VertexList());
            if (kind == 0 && !liveFaces.empty()) {
              ASSERT_TRUE(faces.Add(liveFaces[random() % liveFaces.size()]));
              DeleteElements(*mesh, &faces, nullptr, nullptr);
            } else if (kind == 1 && !liveLines.empty()) {
              ASSERT_TRUE(lines.Add(liveLines[random() % liveLines.size()]));
              DeleteElements(*mesh, nullptr, &lines, nullptr);
            } else if (kind == 2 && !liveVertices.empty()) {
              ASSERT_TRUE(vertices.Add(liveVertices[random() % liveVertices.size()]));
              DeleteElements(*mesh, nullptr, nullptr, &vertices);
            }
            if (CountsOf(mesh).faces < countsBefore.faces) ++deleted;
            break;
          }
        }
        ASSERT_FALSE(CrErrorSet()) << NameOf(start) << " run " << run << " step " << step << " op " << op << " kind "
                                   << gEngine.errorKind;
        if (op < 10) {
          EXPECT_EQ(CountsOf(mesh), countsBefore) << NameOf(start) << " op " << op;
        }
        ExpectSound(mesh, NameOf(start));
      }
      ExpectUndoneTo(mesh, first, NameOf(start));
    }
  }
  EXPECT_GT(flattened, 0);
  EXPECT_GT(deleted, 0);
}

TEST_F(MirrorPlaneAndVisibilityTest, RunningOutOfMemoryAnywhereStopsAndUndoesToTheStart) {
  auto run = [](CrMMeshObj& mesh) {
    const std::function<void()> steps[] = {
        [&] { SharpenAllLines(mesh); },
        [&] { ClearAllSharpness(mesh); },
        [&] { HideAll(mesh, false); },
        [&] { ShowAll(mesh); },
        [&] { HideSelection(mesh, false); },
        [&] {
          FlattenToPlane(mesh, nullptr, {0, 0, 1});
        },
        [&] { ClearSelectedSharpness(mesh); },
        [&] { SharpenSelectedLines(mesh); },
        [&] { DeleteSelectedFacesAndInnerLines(mesh); },
    };
    for (const auto& step : steps) {
      step();
      if (CrErrorSet()) return;
    }
  };
  auto build = [](MeshBuilder& b) {
    MeshBuilder::Tetra t = b.Tetrahedron();
    for (CrMVertex* v : t.v) v->flags |= CrMVertex::kSelected;
    for (CrMLine* l : LiveOf(b.mesh()->LineList())) l->flags |= CrMLine::kSelected;
    b.mesh()->EndEdit(false);
    b.mesh()->RefreshSelection();
  };
  int64_t total = 0;
  {
    MeshBuilder b;
    build(b);
    CrScopedAllocFailure count([&](std::size_t) { return ++total < 0; });
    run(*b.mesh());
    ASSERT_EQ(gEngine.errorState, 0);
  }
  ASSERT_GT(total, 0);
  int failures = 0;
  for (int64_t failAt = 0; failAt < total; ++failAt) {
    MeshBuilder b;
    build(b);
    CrMMeshObj* mesh = b.mesh();
    const HiddenShape first = HiddenShapeOf(mesh);
    {
      int64_t calls = 0;
      CrScopedAllocFailure fail([&](std::size_t) { return calls++ == failAt; });
      run(*mesh);
    }
    if (CrFailed()) {
      ++failures;
      EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory) << failAt;
    }
    CrClearError();
    ExpectUndoneTo(mesh, first, "out of memory");
  }
  EXPECT_GT(failures, 0);
}

// The half of the box [-1, 1]^3 with x >= 0, open along the mirror plane: 4 plane
// vertices and 4 at x = 1, 17 lines (the square in the plane, 4 along x, the square at
// x = 1 with its diagonal, 4 side diagonals) and 10 faces, every face pointing out.
struct HalfBox {
  explicit HalfBox(MeshBuilder& b) : b_(b) {
    CrMVertex* a = b.Vertex(0, -1, -1);
    CrMVertex* bv = b.Vertex(0, 1, -1);
    CrMVertex* c = b.Vertex(0, 1, 1);
    CrMVertex* d = b.Vertex(0, -1, 1);
    CrMVertex* e = b.Vertex(1, -1, -1);
    CrMVertex* f = b.Vertex(1, 1, -1);
    CrMVertex* g = b.Vertex(1, 1, 1);
    CrMVertex* h = b.Vertex(1, -1, 1);
    plane = {a, bv, c, d};
    for (CrMVertex* v : plane) v->flags |= CrMVertex::kOnMirrorPlane;
    const CrMVertex* faces[10][3] = {{e, f, g},  {e, g, h},  {a, e, h}, {a, h, d}, {bv, c, g},
                                     {bv, g, f}, {a, bv, f}, {a, f, e}, {d, h, g}, {d, g, c}};
    for (const auto& t : faces)
      b.Face(const_cast<CrMVertex*>(t[0]), const_cast<CrMVertex*>(t[1]), const_cast<CrMVertex*>(t[2]));
    b.mesh()->UpdateMirroredFlag();
    b.mesh()->EndEdit(false);
  }
  CrMVertex* At(double x, double y, double z) const {
    for (CrMVertex* v : LiveOf(b_.mesh()->VertexList()))
      if (v->position.x == x && v->position.y == y && v->position.z == z) return v;
    return nullptr;
  }
  MeshBuilder& b_;
  std::vector<CrMVertex*> plane;
};

// Six times the signed volume the faces enclose.
double SixVolume(const CrMMeshObj* mesh) {
  double sum = 0;
  for (const CrMFace* f : LiveOf(mesh->FaceList())) {
    CrMVertex* c[3];
    f->GetVertices(c);
    sum += CrVecDot(c[0]->position, CrVecCross(c[1]->position, c[2]->position));
  }
  return sum;
}

TEST_F(MirrorPlaneAndVisibilityTest, BuildingTheMirroredHalfOfAHalfBoxClosesTheBox) {
  for (bool withMaterial : {false, true}) {
    MeshBuilder b;
    HalfBox half(b);
    CrMMeshObj* mesh = b.mesh();
    CrMShader* mirrored = withMaterial ? b.Material(false) : nullptr;
    mesh->EndEdit(false);
    ASSERT_TRUE(mesh->IsMirrored());
    ASSERT_EQ(CountsOf(mesh), (Counts{8, 17, 10}));
    const HiddenShape before = HiddenShapeOf(mesh);
    BuildMirroredHalf(*mesh, mirrored);
    ASSERT_FALSE(CrErrorSet());
    ExpectSound(mesh, "mirrored");
    // 4 new vertices at x = -1, the lines doubled but for the plane square's 4 which both
    // halves share, the faces doubled.
    EXPECT_EQ(CountsOf(mesh), (Counts{12, 30, 20}));
    EXPECT_TRUE(mesh->IsClosed());
    EXPECT_NEAR(SixVolume(mesh), 6 * 8.0, 1e-9);
    EXPECT_FALSE(mesh->IsMirrored());
    int atMinusOne = 0;
    for (CrMVertex* v : LiveOf(mesh->VertexList())) {
      EXPECT_FALSE(v->flags & CrMVertex::kOnMirrorPlane);
      EXPECT_EQ((v->flags & kFormerPlaneVertex) != 0, withMaterial && v->position.x == 0.0);
      atMinusOne += v->position.x == -1.0 ? 1 : 0;
    }
    EXPECT_EQ(atMinusOne, 4);
    int formerPlaneLines = 0;
    for (CrMLine* l : LiveOf(mesh->LineList())) formerPlaneLines += (l->flags & kFormerPlaneLine) ? 1 : 0;
    EXPECT_EQ(formerPlaneLines, withMaterial ? 4 : 0);
    int ofMaterial = 0;
    for (CrMFace* f : LiveOf(mesh->FaceList())) ofMaterial += f->GetShader() == mirrored ? 1 : 0;
    EXPECT_EQ(ofMaterial, withMaterial ? 10 : 0);
    ExpectUndoneTo(mesh, before, withMaterial ? "with material" : "without");
  }
}

TEST_F(MirrorPlaneAndVisibilityTest, RemovingTheMirroredMaterialTakesTheBoxBackToItsHalf) {
  MeshBuilder b;
  HalfBox half(b);
  CrMMeshObj* mesh = b.mesh();
  CrMShader* mirrored = b.Material(false);
  mesh->EndEdit(false);
  BuildMirroredHalf(*mesh, mirrored);
  mesh->EndEdit(true);
  ASSERT_FALSE(CrErrorSet());
  const HiddenShape whole = HiddenShapeOf(mesh);
  RemoveShaderFacesAtPlane(*mesh, mirrored);
  ASSERT_FALSE(CrErrorSet());
  ExpectSound(mesh, "cut");
  EXPECT_EQ(CountsOf(mesh), (Counts{8, 17, 10}));
  EXPECT_TRUE(mesh->IsMirrored());
  int plane = 0;
  for (CrMVertex* v : LiveOf(mesh->VertexList())) {
    EXPECT_FALSE(v->flags & kFormerPlaneVertex);
    EXPECT_GE(v->position.x, 0.0);
    if (v->flags & CrMVertex::kOnMirrorPlane) {
      ++plane;
      EXPECT_EQ(v->position.x, 0.0);
    }
  }
  EXPECT_EQ(plane, 4);
  for (CrMLine* l : LiveOf(mesh->LineList())) EXPECT_FALSE(l->flags & kFormerPlaneLine);
  ExpectUndoneTo(mesh, whole, "cut undone");
}

TEST_F(MirrorPlaneAndVisibilityTest, RemovingWithoutAMaterialDeclines) {
  MeshBuilder b;
  HalfBox half(b);
  const HiddenShape before = HiddenShapeOf(b.mesh());
  RemoveShaderFacesAtPlane(*b.mesh(), nullptr);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  EXPECT_TRUE(HiddenShapeOf(b.mesh()) == before);
}

TEST_F(MirrorPlaneAndVisibilityTest, TheMirroredHalfSharesThePlaneGroupsAndTwinsTheOthers) {
  // Group 1 on a plane vertex with group 2 below it: both shared. Group 3 on (1, 1, 1)
  // with group 4 below it on (1, -1, 1): each gets a twin, the twin of 4 below the twin
  // of 3.
  MeshBuilder b;
  HalfBox half(b);
  CrMMeshObj* mesh = b.mesh();
  CrMGroup* g[4];
  for (CrMGroup*& group : g) group = mesh->NewGroup();
  g[1]->SetParent(g[0]);
  g[3]->SetParent(g[2]);
  half.At(0, -1, -1)->group = g[0];
  half.At(1, -1, -1)->group = g[1];
  half.At(1, 1, 1)->group = g[2];
  half.At(1, -1, 1)->group = g[3];
  mesh->EndEdit(false);
  BuildMirroredHalf(*mesh, nullptr);
  ASSERT_FALSE(CrErrorSet());
  ExpectSound(mesh, "groups");
  EXPECT_EQ(LiveOf(mesh->GroupList()).size(), 6u);
  EXPECT_EQ(half.At(-1, -1, -1)->group, g[1]);
  CrMGroup* twin3 = half.At(-1, 1, 1)->group;
  CrMGroup* twin4 = half.At(-1, -1, 1)->group;
  ASSERT_NE(twin3, nullptr);
  ASSERT_NE(twin4, nullptr);
  EXPECT_NE(twin3, g[2]);
  EXPECT_NE(twin4, g[3]);
  EXPECT_EQ(twin3->GetParent(), nullptr);
  EXPECT_EQ(twin4->GetParent(), twin3);
  EXPECT_EQ(g[3]->GetParent(), g[2]);
}

TEST_F(MirrorPlaneAndVisibilityTest, RunningOutOfMemoryWhileMirroringUndoesToTheHalf) {
  auto run = [](MeshBuilder& b, CrMShader* material) {
    BuildMirroredHalf(*b.mesh(), material);
    if (!CrErrorSet()) RemoveShaderFacesAtPlane(*b.mesh(), material);
  };
  int64_t total = 0;
  {
    MeshBuilder b;
    HalfBox half(b);
    CrMShader* material = b.Material(false);
    b.mesh()->EndEdit(false);
    CrScopedAllocFailure count([&](std::size_t) { return ++total < 0; });
    run(b, material);
    ASSERT_EQ(gEngine.errorState, 0);
  }
  ASSERT_GT(total, 0);
  int failures = 0;
  for (int64_t failAt = 0; failAt < total; ++failAt) {
    MeshBuilder b;
    HalfBox half(b);
    CrMShader* material = b.Material(false);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const HiddenShape first = HiddenShapeOf(mesh);
    {
      int64_t calls = 0;
      CrScopedAllocFailure fail([&](std::size_t) { return calls++ == failAt; });
      run(b, material);
    }
    if (CrFailed()) {
      ++failures;
      EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory) << failAt;
    }
    CrClearError();
    ExpectUndoneTo(mesh, first, "out of memory while mirroring");
  }
  EXPECT_GT(failures, 0);
}

// Selects the faces' sides and corners.
void SelectFaces(CrMMeshObj* mesh, const std::vector<CrMFace*>& faces) {
  for (CrMFace* f : faces) {
    CrMLine* sides[3];
    f->GetLines(sides);
    for (CrMLine* l : sides) l->flags |= CrMLine::kSelected;
    CrMVertex* corners[3];
    f->GetVertices(corners);
    for (CrMVertex* v : corners) v->flags |= CrMVertex::kSelected;
  }
  mesh->RefreshSelection();
}

TEST_F(MirrorPlaneAndVisibilityTest, DeletingSelectedFacesTakesTheirInnerLinesAndKeepsASoundOutline) {
  struct Case {
    const char* what;
    StartMesh start;
    int faces;  // how many faces of the list's front are selected
    Counts after;
  };
  // Cube (8, 18, 12), all lines between two faces. Open grid (8, 13, 6) of three quads:
  // its 5 inner lines go with the faces, its 8 border lines stay.
  const Case cases[] = {
      {"whole cube", StartMesh::kCube, 12, {0, 0, 0}},
      {"one cube face", StartMesh::kCube, 1, {8, 18, 11}},
      {"whole grid: the outline stays as loose lines", StartMesh::kOpenGrid, 6, {8, 8, 0}},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    BuildStart(b, c.start);
    CrMMeshObj* mesh = b.mesh();
    std::vector<CrMFace*> faces = LiveOf(mesh->FaceList());
    faces.resize(c.faces);
    SelectFaces(mesh, faces);
    const HiddenShape before = HiddenShapeOf(mesh);
    DeleteSelectedFacesAndInnerLines(*mesh);
    ASSERT_FALSE(CrErrorSet()) << c.what;
    ExpectSound(mesh, c.what);
    EXPECT_EQ(CountsOf(mesh), c.after) << c.what;
    ExpectUndoneTo(mesh, before, c.what);
  }
}

TEST_F(MirrorPlaneAndVisibilityTest, DeletingWithoutASelectedFaceDeclines) {
  MeshBuilder b;
  BuildStart(b, StartMesh::kCube);
  CrMMeshObj* mesh = b.mesh();
  // Two lines and their ends selected, but no face has all three sides selected.
  std::vector<CrMLine*> lines = LiveOf(mesh->LineList());
  for (CrMLine* l : {lines[0], lines[1]}) {
    l->flags |= CrMLine::kSelected;
    l->endA->flags |= CrMVertex::kSelected;
    l->endB->flags |= CrMVertex::kSelected;
  }
  mesh->RefreshSelection();
  const HiddenShape before = HiddenShapeOf(mesh);
  DeleteSelectedFacesAndInnerLines(*mesh);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  EXPECT_TRUE(HiddenShapeOf(mesh) == before);
}

TEST_F(MirrorPlaneAndVisibilityTest, FillingSelectedBorderLoopsClosesHolesOffThePlane) {
  struct Case {
    const char* what;
    bool selectHole, holeOnPlane;
    int facesAdded;
  };
  // The holed sphere (6 x 4) lost one triangle: its hole is a loop of three lines.
  const Case cases[] = {
      {"hole selected", true, false, 1},
      {"hole on the mirror plane", true, true, 0},
      {"nothing selected", false, false, 0},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    BuildStart(b, StartMesh::kHoledSphere);
    CrMMeshObj* mesh = b.mesh();
    for (CrMLine* l : LiveOf(mesh->LineList())) {
      if (l->faceAB && l->faceBA) continue;
      if (c.selectHole) {
        l->flags |= CrMLine::kSelected;
        l->endA->flags |= CrMVertex::kSelected;
        l->endB->flags |= CrMVertex::kSelected;
      }
      if (c.holeOnPlane) l->endA->flags |= CrMVertex::kOnMirrorPlane;
    }
    mesh->RefreshSelection();
    const HiddenShape before = HiddenShapeOf(mesh);
    const Counts counts = CountsOf(mesh);
    FillSelectedBorderLoops(*mesh);
    ASSERT_FALSE(CrErrorSet()) << c.what;
    ExpectSound(mesh, c.what);
    EXPECT_EQ(CountsOf(mesh).faces, counts.faces + c.facesAdded) << c.what;
    EXPECT_EQ(mesh->IsClosed(), c.facesAdded > 0) << c.what;
    ExpectUndoneTo(mesh, before, c.what);
  }
}

CrMPtrArray<CrMFace> FaceArray(const std::vector<CrMFace*>& faces) {
  CrMPtrArray<CrMFace> out;
  for (CrMFace* f : faces) EXPECT_TRUE(out.Add(f));
  return out;
}
CrMPtrArray<CrMLine> LineArray(const std::vector<CrMLine*>& lines) {
  CrMPtrArray<CrMLine> out;
  for (CrMLine* l : lines) EXPECT_TRUE(out.Add(l));
  return out;
}

TEST_F(MirrorPlaneAndVisibilityTest, DeletingGivenFacesKeepsTheirLinesUnlessGivenToo) {
  {
    // One triangle of a cube: the lines stay, each still beside a face.
    MeshBuilder b;
    BuildStart(b, StartMesh::kCube);
    CrMMeshObj* mesh = b.mesh();
    const HiddenShape before = HiddenShapeOf(mesh);
    const CrMPtrArray<CrMFace> faces = FaceArray({LiveOf(mesh->FaceList())[0]});
    DeleteElements(*mesh, &faces, nullptr, nullptr);
    ASSERT_FALSE(CrErrorSet());
    ExpectSound(mesh, "cube face");
    EXPECT_EQ(CountsOf(mesh), (Counts{8, 18, 11}));
    ExpectUndoneTo(mesh, before, "cube face");
  }
  {
    // Half of the unit square with all five lines given: its two outer sides go with
    // their shared corner; the diagonal keeps the other half.
    MeshBuilder b;
    UnitSquare sq(b);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const HiddenShape before = HiddenShapeOf(mesh);
    const CrMPtrArray<CrMFace> faces = FaceArray({sq.f[0]});
    const CrMPtrArray<CrMLine> lines = LineArray(LiveOf(mesh->LineList()));
    DeleteElements(*mesh, &faces, &lines, nullptr);
    ASSERT_FALSE(CrErrorSet());
    ExpectSound(mesh, "square half");
    EXPECT_EQ(CountsOf(mesh), (Counts{3, 3, 1}));
    EXPECT_FALSE(CrIsLiveElement(sq.v[1]));
    ExpectUndoneTo(mesh, before, "square half");
  }
}

TEST_F(MirrorPlaneAndVisibilityTest, DeletingHalfAQuadShowsItsDiagonal) {
  // The open grid's three quads: taking one triangle of a quad leaves a triangle whose
  // diagonal is a plain border line; the other two quads keep theirs hidden.
  for (const bool sideAB : {true, false}) {
    MeshBuilder b;
    BuildStart(b, StartMesh::kOpenGrid);
    CrMMeshObj* mesh = b.mesh();
    CrMLine* diagonal = nullptr;
    for (CrMLine* l : LiveOf(mesh->LineList()))
      if ((l->flags & CrMLine::kQuadDiagonal) && !diagonal) diagonal = l;
    ASSERT_NE(diagonal, nullptr);
    ASSERT_EQ(CountLinesWith(mesh, CrMLine::kQuadDiagonal), 3);
    const HiddenShape before = HiddenShapeOf(mesh);
    const CrMPtrArray<CrMFace> faces = FaceArray({sideAB ? diagonal->faceAB : diagonal->faceBA});
    DeleteElements(*mesh, &faces, nullptr, nullptr);
    ASSERT_FALSE(CrErrorSet());
    ExpectSound(mesh, "half quad");
    ASSERT_TRUE(CrIsLiveElement(diagonal));
    EXPECT_FALSE(diagonal->flags & CrMLine::kQuadDiagonal) << sideAB;
    EXPECT_EQ(CountLinesWith(mesh, CrMLine::kQuadDiagonal), 2) << sideAB;
    ExpectUndoneTo(mesh, before, "half quad");
  }
}

TEST_F(MirrorPlaneAndVisibilityTest, DeletingGivenLinesTakesTheFacesBesideThemQuadsWhole) {
  {
    // A cube edge: its two triangles and the edge go, 17 lines stay round the hole.
    MeshBuilder b;
    BuildStart(b, StartMesh::kCube);
    CrMMeshObj* mesh = b.mesh();
    const HiddenShape before = HiddenShapeOf(mesh);
    CrMLine* edge = LiveOf(mesh->LineList())[0];
    const CrMPtrArray<CrMLine> lines = LineArray({edge});
    DeleteElements(*mesh, nullptr, &lines, nullptr);
    ASSERT_FALSE(CrErrorSet());
    ExpectSound(mesh, "cube edge");
    EXPECT_EQ(CountsOf(mesh).faces, 10);
    EXPECT_FALSE(CrIsLiveElement(edge));
    ExpectUndoneTo(mesh, before, "cube edge");
  }
  {
    // The open grid's second vertical line: both quads beside it go whole, with their
    // hidden diagonals; the third quad stays.
    MeshBuilder b;
    BuildStart(b, StartMesh::kOpenGrid);
    CrMMeshObj* mesh = b.mesh();
    CrMLine* vertical = nullptr;
    for (CrMLine* l : LiveOf(mesh->LineList()))
      if (l->faceAB && l->faceBA && !(l->flags & CrMLine::kQuadDiagonal) && !vertical) vertical = l;
    ASSERT_NE(vertical, nullptr);
    const HiddenShape before = HiddenShapeOf(mesh);
    const CrMPtrArray<CrMLine> lines = LineArray({vertical});
    DeleteElements(*mesh, nullptr, &lines, nullptr);
    ASSERT_FALSE(CrErrorSet());
    ExpectSound(mesh, "grid line");
    EXPECT_EQ(CountsOf(mesh).faces, 2);
    EXPECT_EQ(CountLinesWith(mesh, CrMLine::kQuadDiagonal), 1);
    ExpectUndoneTo(mesh, before, "grid line");
  }
}

TEST_F(MirrorPlaneAndVisibilityTest, DeletingGivenVerticesDissolvesOnlyLoneChainVertices) {
  // A chain a - m - c of loose lines beside a triangle: m joins two faceless lines and
  // goes, its shorter line collapsing; a ends one line and a triangle corner has faces.
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  CrMVertex* a = b.Vertex(0, 0, 0);
  CrMVertex* m = b.Vertex(1, 0, 0);
  CrMVertex* c = b.Vertex(3, 0, 0);
  b.Line(a, m);
  b.Line(m, c);
  CrMVertex* t0 = b.Vertex(0, 5, 0);
  b.Face(t0, b.Vertex(1, 5, 0), b.Vertex(0, 6, 0));
  mesh->EndEdit(false);
  const HiddenShape before = HiddenShapeOf(mesh);
  CrMPtrArray<CrMVertex> vertices;
  for (CrMVertex* v : {a, m, t0}) ASSERT_TRUE(vertices.Add(v));
  DeleteElements(*mesh, nullptr, nullptr, &vertices);
  ASSERT_FALSE(CrErrorSet());
  ExpectSound(mesh, "chain");
  EXPECT_EQ(CountsOf(mesh), (Counts{5, 4, 1}));
  EXPECT_TRUE(CrIsLiveElement(a));
  EXPECT_TRUE(CrIsLiveElement(c));
  EXPECT_NE(a->FindLineTo(c), nullptr);
  ExpectUndoneTo(mesh, before, "chain");
}

TEST_F(MirrorPlaneAndVisibilityTest, DeletingNothingDeclines) {
  MeshBuilder b;
  b.Tetrahedron();
  b.mesh()->EndEdit(false);
  const HiddenShape before = HiddenShapeOf(b.mesh());
  DeleteElements(*b.mesh(), nullptr, nullptr, nullptr);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  EXPECT_TRUE(HiddenShapeOf(b.mesh()) == before);
}

TEST_F(MirrorPlaneAndVisibilityTest, FillingTheOutlineOfALoneTriangleAddsNoSecondFace) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  b.Face(b.Vertex(0, 0, 0), b.Vertex(1, 0, 0), b.Vertex(0, 1, 0));
  for (CrMLine* l : LiveOf(mesh->LineList())) l->flags |= CrMLine::kSelected;
  for (CrMVertex* v : LiveOf(mesh->VertexList())) v->flags |= CrMVertex::kSelected;
  mesh->EndEdit(false);
  mesh->RefreshSelection();
  FillSelectedBorderLoops(*mesh);
  EXPECT_FALSE(CrErrorSet());
  EXPECT_EQ(CountsOf(mesh), (Counts{3, 3, 1}));
}

}  // namespace
