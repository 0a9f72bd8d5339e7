// Splits and flips: turning the diagonal between two triangles (and so making any quad's
// other diagonal visible), splitting a line at a point with its faces and its twins
// along a seam, splitting a vertex in two, the refusals that leave the mesh as it was,
// and seeded random sequences of all of them that undo back to the first mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/construction/LineSplitsAndFlips.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/modeling/MeshEditTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

using namespace mesh_edit;

// Runs line flips, line splits, seam splits and vertex splits on small built meshes, then checks
// element counts, facing, materials, texture coordinates and which pointers survive. Where undo is
// tested, a ShapeOf snapshot is taken before BeginEdit, the operation runs inside that edit, and
// SwapWithSavedLists must bring the snapshot back. Results reach the tests through out-pointers
// and through the error state in gEngine, which outlives a single call. Tests that provoke a
// refusal therefore clear it before the next case. The last test mixes the operations at random
// within one long edit.
class LineSplitsAndFlipsTest : public ModelTest {};
class LineSplitsAndFlipsTexturedTest : public TexturedModelTest {};

// Returns the corners as a set, so two faces compare equal whatever corner they start from and
// whichever way they run. Facing has to be checked separately through the normal.
std::set<CrMVertex*> CornersOf(const CrMFace* f) {
  CrMVertex* c[3];
  f->GetVertices(c);
  return {c[0], c[1], c[2]};
}

TEST_F(LineSplitsAndFlipsTest, FlipTurnsTheDiagonalKeepingTheOuterSides) {
  MeshBuilder b;
  UnitSquare sq(b);
  CrMMeshObj* mesh = b.mesh();
  // Closes the building work first, so that the edit opened below holds the flip alone and the
  // swap at the end takes back nothing else.
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  CrMLine* outer[4];
  // Keeps the four side lines by pointer. The flip must leave these very objects in place, not
  // make equal ones between the same vertices.
  for (int i = 0; i < 4; ++i) outer[i] = sq.v[i]->FindLineTo(sq.v[(i + 1) % 4]);
  mesh->BeginEdit();

  FlipLine(*mesh, sq.diagonal);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(sq.v[0]->FindLineTo(sq.v[2]), nullptr);
  ASSERT_NE(sq.v[1]->FindLineTo(sq.v[3]), nullptr);
  // Counts are vertices, lines and faces. One diagonal goes and one comes, so 4, 5 and 2 stay as
  // they were.
  EXPECT_EQ(CountsOf(mesh), (Counts{4, 5, 2}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sq.v[i]->FindLineTo(sq.v[(i + 1) % 4]), outer[i]) << i;
  std::set<std::set<CrMVertex*>> faces;
  for (CrMFace* f : LiveOf(mesh->FaceList())) {
    faces.insert(CornersOf(f));
    EXPECT_GT(RawNormal(f).z, 0.0);
    EXPECT_EQ(f->GetShader(), b.material());
  }
  // The old triangles shared corners 0 and 2; the new ones share 1 and 3, and each takes one of
  // the former diagonal's ends.
  EXPECT_EQ(faces, (std::set<std::set<CrMVertex*>>{{sq.v[0], sq.v[1], sq.v[3]}, {sq.v[1], sq.v[2], sq.v[3]}}));
  ExpectSound(mesh, "flipped square");

  mesh->SwapWithSavedLists(false);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

// A notice means the flip was declined for the mesh as it stands, while a line with no faces at
// all counts as an internal failure. In either case the snapshot must still match, so nothing may
// be changed before the refusal.
TEST_F(LineSplitsAndFlipsTest, FlipRefusalsLeaveTheMeshAsItWas) {
  struct Case {
    const char* name;
    std::function<CrMLine*(MeshBuilder&)> build;
    int32_t state;
    int32_t kind;
  };
  const Case cases[] = {
      {"far corners joined already",
       [](MeshBuilder& b) {
         MeshBuilder::Tetra t = b.Tetrahedron();
         return t.v[0]->FindLineTo(t.v[1]);
       },
       kCrStateNotice, kCrNoticeDeclined},
      {"border line",
       [](MeshBuilder& b) {
         UnitSquare sq(b);
         return sq.v[0]->FindLineTo(sq.v[1]);
       },
       kCrStateNotice, kCrNoticeDeclined},
      {"line without faces", [](MeshBuilder& b) { return b.Line(b.Vertex(0, 0, 0), b.Vertex(1, 0, 0)); },
       kCrStateFailed, kCrErrInternal},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    CrMLine* line = c.build(b);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    mesh->BeginEdit();
    FlipLine(*mesh, line);
    EXPECT_EQ(gEngine.errorState, c.state) << c.name;
    EXPECT_EQ(gEngine.errorKind, c.kind) << c.name;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
    // The error state is global to the engine, so it is cleared before the soundness check and
    // before the next case reads it.
    CrClearError();
    ExpectSound(mesh, c.name);
  }
}

// Texture coordinates are computed from the position, so a corner has the same pair in both old
// faces and the new faces can be checked without knowing which one a value came from. The factors
// 2 and 3 differ so that swapped coordinates show: corner (1, 1) must read 2 and 3.
TEST_F(LineSplitsAndFlipsTexturedTest, FlippedCornersKeepTheirTextureCoordinates) {
  MeshBuilder b;
  UnitSquare sq(b);
  CrMShader* textured = b.Material(true);
  for (CrMFace* f : sq.f) {
    f->SetShader(textured);
    for (CrMVertex* v : sq.v) v->SetUVInFace(f, 2 * v->position.x, 3 * v->position.y);
  }
  FlipLine(*b.mesh(), sq.diagonal);
  ASSERT_EQ(gEngine.errorState, 0);
  int faces = 0;
  for (CrMFace* f : LiveOf(b.mesh()->FaceList())) {
    ++faces;
    EXPECT_EQ(f->GetShader(), textured);
    for (CrMVertex* v : CornersOf(f)) {
      // Starting from -1, which no corner of the square expects, makes the checks fail if the
      // getter writes nothing.
      double u = -1, w = -1;
      v->GetUVInFace(f, &u, &w);
      EXPECT_DOUBLE_EQ(u, 2 * v->position.x);
      EXPECT_DOUBLE_EQ(w, 3 * v->position.y);
    }
  }
  EXPECT_EQ(faces, 2);
}

TEST_F(LineSplitsAndFlipsTest, FlippedFacesTakeTheSecondFacesMaterial) {
  MeshBuilder b;
  UnitSquare sq(b);
  CrMShader* other = b.Material(false);
  sq.f[0]->SetShader(other);
  // Read from faceBA before the flip, because the faces may be replaced by it. The test then holds
  // whichever of the two triangles was given the other material above.
  CrMShader* second = sq.diagonal->faceBA->GetShader();
  FlipLine(*b.mesh(), sq.diagonal);
  ASSERT_EQ(gEngine.errorState, 0);
  for (CrMFace* f : LiveOf(b.mesh()->FaceList())) EXPECT_EQ(f->GetShader(), second);
}

TEST_F(LineSplitsAndFlipsTest, MakingALineVisibleTurnsEveryQuadOfACube) {
  MeshBuilder b;
  std::vector<CrMVertex*> v = closed_meshes::Cube(b);
  CrMMeshObj* mesh = b.mesh();
  // The cube's quads as it builds them: triangles c0 c1 c2 and c0 c2 c3.
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& q : quads) ASSERT_TRUE(mesh->JoinQuad(v[q[0]]->FindLineTo(v[q[2]])));
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  mesh->BeginEdit();
  for (const auto& q : quads) {
    // The wanted line doesn't exist yet, so making it visible has to turn the quad's diagonal. The
    // old diagonal must be gone and the returned line must not carry the hidden-diagonal flag.
    CrMLine* shown = mesh->MakeVisibleLine(v[q[1]], v[q[3]]);
    ASSERT_EQ(gEngine.errorState, 0) << q[0];
    ASSERT_NE(shown, nullptr) << q[0];
    EXPECT_TRUE(shown->HasEnd(v[q[1]]) && shown->HasEnd(v[q[3]]));
    EXPECT_EQ(shown->flags & CrMLine::kQuadDiagonal, 0u);
    EXPECT_EQ(v[q[0]]->FindLineTo(v[q[2]]), nullptr);
    ExpectSound(mesh, "cube");
    EXPECT_TRUE(mesh->IsClosed());
  }
  // The cube has 12 edges and 6 face diagonals, which makes 18 lines. Turning a diagonal adds
  // none.
  EXPECT_EQ(CountsOf(mesh), (Counts{8, 18, 12}));
  // Every face still faces out of the cube.
  for (CrMFace* f : LiveOf(mesh->FaceList())) {
    CrMVertex* c[3];
    f->GetVertices(c);
    const CrVec3 centre = CrVecScale(CrVecAdd(CrVecAdd(c[0]->position, c[1]->position), c[2]->position), 1.0 / 3);
    // For a convex body, a face points outwards when its normal agrees with the direction from the
    // body's centre to the face. A top triangle centred at (1/3, 2/3, 1) lies at (-1/6, 1/6, 1/2)
    // from the centre, and a normal along +z gives a positive product.
    EXPECT_GT(CrVecDot(RawNormal(f), CrVecSub(centre, {0.5, 0.5, 0.5})), 0.0);
  }
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

// The square starts with 4 vertices, 5 lines and 2 faces. A split adds one vertex and one line for
// the second half, and each face beside the line adds one more line and one more face. The
// diagonal therefore gives 5, 8, 4 and a border side 5, 7, 3. The lone line brings 2 vertices and
// 1 line of its own, so 6, 6, 2 becomes 7, 7, 2.
TEST_F(LineSplitsAndFlipsTest, SplittingALineMakesAVertexAtThePointAndSplitsItsFaces) {
  struct Case {
    const char* name;
    int line;  // 0 the diagonal (two faces), 1 a border side (one face), 2 a lone line
    // Position along the line from end A (0) to end B (1). Both limits are accepted, and the new
    // vertex then coincides with an end.
    double t;
    double offset;  // the point lies this far off the line, across it in the plane
    Counts after;
  };
  const Case cases[] = {
      {"diagonal at the middle", 0, 0.5, 0.0, {5, 8, 4}}, {"diagonal, point beside it", 0, 0.25, 0.3, {5, 8, 4}},
      {"diagonal at end A", 0, 0.0, 0.0, {5, 8, 4}},      {"diagonal at end B", 0, 1.0, 0.0, {5, 8, 4}},
      {"border side", 1, 0.75, 0.0, {5, 7, 3}},           {"lone line", 2, 0.5, 0.0, {7, 7, 2}},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    UnitSquare sq(b);
    CrMLine* line = c.line == 0   ? sq.diagonal
                    : c.line == 1 ? sq.v[1]->FindLineTo(sq.v[2])
                                  : b.Line(b.Vertex(3, 0, 0), b.Vertex(3, 2, 0));
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    mesh->BeginEdit();
    // Both ends are saved now because the split moves endB of this line to the new vertex.
    CrMVertex* a = line->endA;
    CrMVertex* bEnd = line->endB;
    const CrVec3 along = CrVecSub(bEnd->position, a->position);
    // Perpendicular to the line within the plane, so adding an offset along it leaves the foot on
    // the line where it was. With along = (1, 1, 0) the cross product is (-1, 1, 0).
    const CrVec3 across = CrVecUnit(CrVecCross({0, 0, 1}, along));
    const CrVec3 expected = CrVecAdd(a->position, CrVecScale(along, c.t));
    CrMVertex* w = nullptr;
    CrMLine* n = nullptr;
    SplitLineAt(*mesh, line, CrVecAdd(expected, CrVecScale(across, c.offset)), &w, &n);
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    ASSERT_NE(w, nullptr);
    ASSERT_NE(n, nullptr);
    // The vertex must land on the line even when the given point lies beside it: the offset of 0.3
    // has to vanish.
    ExpectVecNear(w->position, expected);
    EXPECT_EQ(CountsOf(mesh), c.after) << c.name;
    // The old line object keeps the half at end A and the new one takes the half at end B, both
    // running in the old direction.
    EXPECT_EQ(line->endA, a);
    EXPECT_EQ(line->endB, w);
    EXPECT_EQ(n->endA, w);
    EXPECT_EQ(n->endB, bEnd);
    // Zero is allowed because a split at t = 0 or t = 1 leaves triangles without area. A negative
    // value would mean a face was turned over.
    for (CrMFace* f : LiveOf(mesh->FaceList())) EXPECT_GE(RawNormal(f).z, 0.0) << c.name;
    ExpectSound(mesh, c.name);
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
  }
}

TEST_F(LineSplitsAndFlipsTest, SplittingTheTrackedFaceTracksBothHalves) {
  MeshBuilder b;
  UnitSquare sq(b);
  CrMMeshObj* mesh = b.mesh();
  b.NumberElements();
  CrMFace* tracked = sq.diagonal->faceAB;
  // The face to track is named by its id, so the elements are numbered before this call.
  mesh->SetSelectState(tracked->GetId());
  CrMVertex* w = nullptr;
  SplitLineAt(*mesh, sq.diagonal, {0.5, 0.5, 0}, &w, nullptr);
  ASSERT_EQ(gEngine.errorState, 0);
  CrMPtrArray<CrMFace>* list = mesh->StoredFaces();
  // The list must hold the two halves and nothing else. A leftover entry for the face as it was
  // would make the count or the liveness check fail.
  ASSERT_EQ(list->Count(), 2);
  std::set<CrMVertex*> covered;
  for (CrMFace* half : *list) {
    EXPECT_TRUE(CrIsLiveElement(half));
    std::set<CrMVertex*> corners = CornersOf(half);
    EXPECT_EQ(corners.count(w), 1u);
    covered.insert(corners.begin(), corners.end());
  }
  // The two halves cover the tracked face's corners and the new vertex.
  EXPECT_EQ(covered, (std::set<CrMVertex*>{sq.v[0], sq.v[1], sq.v[2], w}));
}

// A line split gives the new vertex the flag when both ends have it. A vertex split passes on the
// flag of the vertex that is split, except when both far ends have it too; then the new vertex
// goes without.
TEST_F(LineSplitsAndFlipsTest, NewVerticesHoldTheMirrorPlaneOnlyWhereBothEndsDo) {
  struct Case {
    const char* name;
    bool vertexSplit;
    uint32_t endFlags[2];  // mirror-plane flags of the line's ends (the far ends for a vertex split)
    uint32_t splitFlags;   // flags of the vertex split
    uint32_t expected;
  };
  const uint32_t mirror = CrMVertex::kOnMirrorPlane;
  const Case cases[] = {
      {"line, both ends on the plane", false, {mirror, mirror}, 0, mirror},
      {"line, one end on the plane", false, {mirror, 0}, 0, 0},
      {"vertex on the plane, far ends off it", true, {0, 0}, mirror, mirror},
      {"vertex on the plane, one far end on it", true, {mirror, 0}, mirror, mirror},
      {"vertex and both far ends on the plane", true, {mirror, mirror}, mirror, 0},
      {"vertex off the plane", true, {mirror, mirror}, 0, 0},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    // Rims 0 and 3 are opposite in a fan of six, so the vertex split leaves two spokes on either
    // side. The line cases ignore the fan and add their own triangle to the same mesh.
    MeshBuilder::Fan fan = b.ClosedFan(6);
    CrMVertex* w = nullptr;
    if (c.vertexSplit) {
      fan.rim[0]->flags |= c.endFlags[0];
      fan.rim[3]->flags |= c.endFlags[1];
      fan.centre->flags |= c.splitFlags;
      SplitVertex(*b.mesh(), fan.centre, fan.centre->FindLineTo(fan.rim[0]), fan.centre->FindLineTo(fan.rim[3]), &w,
                  nullptr);
    } else {
      // A triangle standing on the plane x = 0.
      CrMVertex* p = b.Vertex(0, 0, 0);
      CrMVertex* q = b.Vertex(0, 2, 0);
      b.Face(p, q, b.Vertex(0, 1, 1));
      p->flags |= c.endFlags[0];
      q->flags |= c.endFlags[1];
      SplitLineAt(*b.mesh(), p->FindLineTo(q), {0, 0.5, 0}, &w, nullptr);
    }
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    ASSERT_NE(w, nullptr) << c.name;
    // Masked to the mirror flag, so other flags on the new vertex don't matter here.
    EXPECT_EQ(w->flags & mirror, c.expected) << c.name;
  }
}

TEST_F(LineSplitsAndFlipsTest, SplittingAtAPointOutsideTheLineIsRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // On the diagonal from (0, 0) to (1, 1) the first two points fall at t = -0.1 and t = 1.2. NaN
  // must be refused in any coordinate, even in z, where the diagonal has no extent.
  const CrVec3 points[] = {{-0.1, -0.1, 0}, {1.2, 1.2, 0}, {nan, 0.5, 0}, {0.5, 0.5, nan}};
  for (const CrVec3& p : points) {
    MeshBuilder b;
    UnitSquare sq(b);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    mesh->BeginEdit();
    // Set to a real vertex beforehand, so the null check below proves that a refused split clears
    // the out-pointer.
    CrMVertex* w = sq.v[0];
    SplitLineAt(*mesh, sq.diagonal, p, &w, nullptr);
    EXPECT_EQ(gEngine.errorState, kCrStateNotice) << p.x;
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << p.x;
    CrClearError();
  }
}

// The coordinates u = x and v = 1 - y are linear in position, so blending between the line's ends
// must give what the formula gives at the new vertex. A quarter of the way from (0, 1) to (1, 0)
// is (0.25, 0.75). The halves' other corners must keep theirs.
TEST_F(LineSplitsAndFlipsTexturedTest, SplitFacesGiveTheNewCornerCoordinatesBetweenTheEnds) {
  MeshBuilder b;
  UnitSquare sq(b);
  CrMShader* textured = b.Material(true);
  for (CrMFace* f : sq.f) {
    f->SetShader(textured);
    for (CrMVertex* v : sq.v) v->SetUVInFace(f, v->position.x, 1 - v->position.y);
  }
  CrMVertex* w = nullptr;
  SplitLineAt(*b.mesh(), sq.diagonal, {0.25, 0.25, 0}, &w, nullptr);
  ASSERT_EQ(gEngine.errorState, 0);
  int faces = 0;
  for (CrMFace* f : LiveOf(b.mesh()->FaceList())) {
    ++faces;
    EXPECT_EQ(f->GetShader(), textured);
    for (CrMVertex* v : CornersOf(f)) {
      double u = -1, t = -1;
      v->GetUVInFace(f, &u, &t);
      EXPECT_DOUBLE_EQ(u, v->position.x);
      EXPECT_DOUBLE_EQ(t, 1 - v->position.y);
    }
  }
  EXPECT_EQ(faces, 4);
}

TEST_F(LineSplitsAndFlipsTest, SplittingALineAlongASeamSplitsItsTwinIntoOneRing) {
  MeshBuilder b;
  const SeamTriangles seam(b);
  CrMVertex *a2 = seam.a2, *b2 = seam.b2;
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  mesh->BeginEdit();
  CrMLine* line = seam.line;
  CrMLine* twin = seam.twin;
  CrMVertex* w = nullptr;
  CrMLine* n = nullptr;
  // The point lies 0.3 to the side of the line, and both new vertices must still come down to
  // (0.5, 0, 0).
  SplitLineRingsAt(*mesh, line, {0.5, 0.3, 0}, &w, &n);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(line->HasEnd(w) && n->HasEnd(w));
  // The call hands back only the vertex on the given line. The twin keeps one of its old ends
  // after its split, so the end opposite that one is the twin's new vertex.
  CrMVertex* w2 = twin->OtherEnd(twin->HasEnd(a2) ? a2 : b2);
  EXPECT_NE(w2, w);
  EXPECT_TRUE(w->RingContains(w2));
  ExpectVecNear(w->position, {0.5, 0, 0});
  ExpectVecNear(w2->position, {0.5, 0, 0});
  // Two separate triangles start as 6 vertices, 6 lines and 2 faces. Splitting one border line in
  // each adds 1, 2 and 1 twice over.
  EXPECT_EQ(CountsOf(mesh), (Counts{8, 10, 4}));
  ExpectSound(mesh, "seam");
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

TEST_F(LineSplitsAndFlipsTest, SplittingAVertexOfAClosedFanAddsALineAndTwoTriangles) {
  MeshBuilder b;
  MeshBuilder::Fan fan = b.ClosedFan(6);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  mesh->BeginEdit();
  CrMLine* l1 = fan.centre->FindLineTo(fan.rim[0]);
  CrMLine* l2 = fan.centre->FindLineTo(fan.rim[3]);
  CrMVertex* w = nullptr;
  CrMLine* joining = nullptr;
  SplitVertex(*mesh, fan.centre, l1, l2, &w, &joining);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(joining, nullptr);
  EXPECT_TRUE(joining->HasEnd(w) && joining->HasEnd(fan.centre));
  ExpectVecNear(w->position, fan.centre->position);
  // A closed fan of six has 7 vertices, 12 lines and 6 faces. The split adds the new vertex, the
  // joining line, a second line to each of the two far ends, and a triangle at each of them.
  EXPECT_EQ(CountsOf(mesh), (Counts{8, 15, 8}));
  // Each of the two keeps two of the old spokes besides l1 or l2 and the three lines
  // round the two new triangles.
  EXPECT_EQ(fan.centre->CountLines(), 5);
  EXPECT_EQ(w->CountLines(), 5);
  EXPECT_TRUE(w->FindLineTo(fan.rim[0]) && w->FindLineTo(fan.rim[3]));
  ExpectSound(mesh, "closed fan");
  // Moved apart, the two halves still face the same way.
  w->position = {0.2, 0.0, 0.0};
  // The new vertex starts on top of the centre, which leaves the two added triangles without area.
  // It has taken the spokes to rims 1 and 2 or those to 4 and 5, so just one of these two lines
  // applies and pulls it towards its own rims.
  if (w->FindLineTo(fan.rim[1])) w->position = {0.0, 0.2, 0.0};
  if (w->FindLineTo(fan.rim[4])) w->position = {0.0, -0.2, 0.0};
  for (CrMFace* f : LiveOf(mesh->FaceList())) EXPECT_GT(RawNormal(f).z, 0.0);
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

// The open fan has 6 vertices, 9 lines and 4 faces. A split between a border spoke and an inner
// one adds a triangle at the inner one only, which gives 7, 11, 5. With both spokes open nothing
// would join the halves, so the mesh stays as it is, the result is null and no error is set. The
// closed-border flag makes both ends count as closed and gives 7, 12, 6.
TEST_F(LineSplitsAndFlipsTest, SplittingAVertexLeavesTheWedgeAtAnOpenLineOpen) {
  struct Case {
    const char* name;
    int l1, l2;  // rim indices of the open fan (0 and 4 are the border spokes)
    bool closedBorder;
    Counts after;
    bool split;
  };
  const Case cases[] = {
      {"first line open", 0, 2, false, {7, 11, 5}, true},
      {"second line open", 2, 0, false, {7, 11, 5}, true},
      {"both open", 0, 4, false, {6, 9, 4}, false},
      {"open lines kept closed by the flag", 0, 4, true, {7, 12, 6}, true},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    MeshBuilder::Fan fan = b.OpenFan(4);
    CrMMeshObj* mesh = b.mesh();
    CrMLine* l1 = fan.centre->FindLineTo(fan.rim[c.l1]);
    CrMLine* l2 = fan.centre->FindLineTo(fan.rim[c.l2]);
    if (c.closedBorder) {
      // Flagged before EndEdit, so the flags belong to the snapshot and not to the edit that is
      // undone.
      l1->flags |= kClosedBorderLine;
      l2->flags |= kClosedBorderLine;
    }
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    mesh->BeginEdit();
    // Preset to a live vertex, so the case that splits nothing must write null itself.
    CrMVertex* w = fan.centre;
    SplitVertex(*mesh, fan.centre, l1, l2, &w, nullptr);
    EXPECT_EQ(gEngine.errorState, 0) << c.name;
    EXPECT_EQ(w != nullptr, c.split) << c.name;
    EXPECT_EQ(CountsOf(mesh), c.after) << c.name;
    ExpectSound(mesh, c.name);
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
  }
}

// Random flips, line splits (some at points beyond the ends), seam splits and vertex
// splits, each followed by the consistency check, then undo back to the first mesh.
TEST_F(LineSplitsAndFlipsTest, RandomSplitsAndFlipsKeepMeshesSoundAndUndoRestoresThemExactly) {
  for (StartMesh start :
       {StartMesh::kCube, StartMesh::kSphere, StartMesh::kOpenGrid, StartMesh::kHoledSphere, StartMesh::kOpenBox}) {
    for (int run = 0; run < 12; ++run) {
      MeshBuilder b;
      BuildStart(b, start);
      CrMMeshObj* mesh = b.mesh();
      const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
      // The seed depends only on the start mesh and the run, so a failure can be replayed from the
      // two values in its message.
      std::mt19937 random(7919u * static_cast<unsigned>(start) + run);
      // One edit spans all 25 steps, so a single swap at the end has to take them all back.
      mesh->BeginEdit();
      int changed = 0;
      for (int step = 0; step < 25; ++step) {
        const Counts counts = CountsOf(mesh);
        const int op = static_cast<int>(random() % 4);
        // Gathered anew in each step, since the steps before may have removed lines or added some.
        std::vector<CrMLine*> lines = LiveOf(mesh->LineList());
        CrMLine* line = lines[random() % lines.size()];
        // About two in seven draws fall outside 0 to 1, so refused splits are mixed in with the
        // ones that succeed.
        const double t = std::uniform_real_distribution<double>(-0.2, 1.2)(random);
        const CrVec3 point = line->PointAt(t);
        if (op == 0) {
          FlipLine(*mesh, line);
        } else if (op == 1) {
          SplitLineAt(*mesh, line, point, nullptr, nullptr);
        } else if (op == 2) {
          SplitLineRingsAt(*mesh, line, point, nullptr, nullptr);
        } else {
          CrMVertex* v = random() % 2 ? line->endA : line->endB;
          // The spokes are collected before the split, which changes the set being walked. The
          // draw can return the first line again, so a vertex split with the same line twice is
          // also exercised.
          std::vector<CrMLine*> around;
          v->ForEachLine([&](CrMLine* e, CrMLine*) {
            around.push_back(e);
            return true;
          });
          SplitVertex(*mesh, v, line, around[random() % around.size()], nullptr, nullptr);
        }
        // Notices pass, and so does an internal error, which a flip sets for a line without faces.
        // Failures of another kind stop the test.
        ASSERT_FALSE(CrFailed() && gEngine.errorKind != kCrErrInternal)
            << NameOf(start) << " run " << run << " step " << step << " kind " << gEngine.errorKind;
        // A refusal or failure changes nothing.
        if (CrErrorSet()) {
          EXPECT_EQ(CountsOf(mesh), counts) << NameOf(start) << " op " << op;
        }
        CrClearError();
        ExpectSound(mesh, NameOf(start));
        // A flip leaves the counts alone, so this counts steps in which a split went through. The
        // check after the loop wants at least one in each run.
        if (!(CountsOf(mesh) == counts)) ++changed;
        // Only these two starts are required to stay closed; a split or flip must never open them.
        if (start == StartMesh::kCube || start == StartMesh::kSphere) {
          ASSERT_TRUE(mesh->IsClosed()) << op;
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

}  // namespace
