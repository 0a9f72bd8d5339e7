// Crease values of lines and vertices, flattening onto the mirror plane, moving a vertex's
// mirror image, freezing the rotation, turning diagonals that lie in the mirror plane and
// orienting connected sets from their roots; each undone back to the mesh before it, and
// seeded random sequences of them on the start meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/attributes/ElementValues.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/modeling/MeshEditTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

using namespace mesh_edit;

// Checks the operations that write crease levels, flatten vertices, move mirror images, freeze a
// rotation, turn diagonals and orient line sets. A typical test builds a small mesh, closes the
// build with EndEdit, takes a ShapeOf snapshot, runs one operation and checks flags and positions.
// It then calls SwapWithSavedLists(false) and compares with the snapshot, so the EndEdit has to
// come before the operation or the swap would reach back into the build. The tests share the
// global gEngine: its error state tells success, a declined request and a failure apart, and its
// symmetricEditing switch is put back after each test.
class ElementValuesTest : public ModelTest {
 protected:
  // The switch lives in a global, and a failed ASSERT leaves a test before its own reset. Clearing
  // it here keeps mirror moves from staying on in the tests that follow.
  void TearDown() override {
    gEngine.symmetricEditing = 0;
    ModelTest::TearDown();
  }
};

// The bits that must all be clear once value 0 has been set. Testing them raw catches a leftover
// that the level getter alone might not show.
constexpr uint32_t kLineValueBits = CrMLine::kSharp | CrMLine::kLevelMask;
constexpr uint32_t kVertexValueBits = CrMVertex::kSharp | 0x00ff0000u;

TEST_F(ElementValuesTest, CreaseValueScalesTruncatesAndHoldsToTheRange) {
  const struct {
    double f;
    int32_t value;
  } cases[] = {{1.0, 255},
               {0.999, 254},
               {-0.5, 0},
               {2.0, 255},
               {0.5, 127},
               {0.0, 0},
               {1e300, 255},
               {-1e300, 0},
               {std::numeric_limits<double>::infinity(), 255},
               {std::numeric_limits<double>::quiet_NaN(), -1}};
  for (const auto& c : cases) EXPECT_EQ(CreaseValueOf(c.f), c.value) << c.f;
}

// The unit square as a quad (its diagonal hidden), every line and vertex sharp at level
// 255 with a colour class and the selected bit that the values must leave alone.
struct ValuedSquare {
  // JoinQuad has to come first, because it hides the diagonal that the loop then leaves out. The
  // selected bit and colour class 3 on the sides, and the mirror-plane bit on the vertices, are
  // there to show later that setting a value writes nothing else.
  explicit ValuedSquare(MeshBuilder& b) : sq(b) {
    b.mesh()->JoinQuad(sq.diagonal);
    for (CrMLine* l : LiveOf(b.mesh()->LineList())) {
      if (l == sq.diagonal) continue;
      l->flags |= CrMLine::kSharp | CrMLine::kSelected;
      l->SetLevel(255);
      l->SetColourClass(3);
    }
    for (CrMVertex* v : sq.v) {
      v->flags |= CrMVertex::kSharp | CrMVertex::kOnMirrorPlane;
      v->SetLevel(200);
    }
    // Closes the build, so that a later swap returns to the square with its values and not to a
    // half-built mesh.
    b.mesh()->EndEdit(false);
    // Read after EndEdit, so the reference is what the diagonal holds when an operation starts.
    diagonalFlags = sq.diagonal->flags;
  }
  UnitSquare sq;
  uint32_t diagonalFlags = 0;
};

// An input, the level it must give and whether the element ends up sharp. Only the full level 255
// is sharp: 0.999 comes to 254 and must clear the sharp bit that ValuedSquare has set.
struct ValueCase {
  double f;
  int32_t value;
  bool sharp;
};
const ValueCase kValueCases[] = {{1.0, 255, true}, {0.999, 254, false}, {-0.5, 0, false}, {2.0, 255, true}};

TEST_F(ElementValuesTest, LineValuesSetTheLevelAndTheSharpBitAndSkipHiddenDiagonals) {
  // Each case gets a fresh mesh, so a value left by the case before cannot make the next one pass.
  for (const ValueCase& c : kValueCases) {
    MeshBuilder b;
    ValuedSquare s(b);
    CrMMeshObj* mesh = b.mesh();
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);

    SetAllLineValues(*mesh, c.f);
    ASSERT_EQ(gEngine.errorState, 0) << c.f;
    // Counts the visible lines checked. The square has five lines and one is the hidden diagonal,
    // so the total must be 4; without the count, a list that came back empty would pass unnoticed.
    int changed = 0;
    for (CrMLine* l : LiveOf(mesh->LineList())) {
      if (l == s.sq.diagonal) {
        // The whole flag word is compared, so neither the level nor the sharp bit nor any other
        // bit of a hidden diagonal may change.
        EXPECT_EQ(l->flags, s.diagonalFlags) << c.f;
        continue;
      }
      ++changed;
      EXPECT_EQ(l->GetLevel(), c.value) << c.f;
      EXPECT_EQ((l->flags & CrMLine::kSharp) != 0, c.sharp) << c.f;
      // Value 0 leaves no level bit behind; the other bits stay.
      if (c.value == 0) {
        EXPECT_EQ(l->flags & kLineValueBits, 0u) << c.f;
      }
      EXPECT_EQ(l->GetColourClass(), 3) << c.f;
      EXPECT_NE(l->flags & CrMLine::kSelected, 0u) << c.f;
    }
    EXPECT_EQ(changed, 4);
    ExpectSound(mesh, "valued square");

    // Exchanges the mesh with the lists saved when the edit step began, which undoes the
    // operation. The comparison after it covers the whole mesh, not just the lines that were
    // looked at above.
    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.f;
  }
}

// Follows the same course as the line test, but there is no element to skip: all four vertices
// take the value. The mirror-plane bit sits in the same flag word and must survive.
TEST_F(ElementValuesTest, VertexValuesSetTheLevelAndTheSharpBit) {
  for (const ValueCase& c : kValueCases) {
    MeshBuilder b;
    ValuedSquare s(b);
    CrMMeshObj* mesh = b.mesh();
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);

    SetAllVertexValues(*mesh, c.f);
    ASSERT_EQ(gEngine.errorState, 0) << c.f;
    for (CrMVertex* v : s.sq.v) {
      EXPECT_EQ(v->GetLevel(), c.value) << c.f;
      EXPECT_EQ((v->flags & CrMVertex::kSharp) != 0, c.sharp) << c.f;
      if (c.value == 0) {
        EXPECT_EQ(v->flags & kVertexValueBits, 0u) << c.f;
      }
      EXPECT_NE(v->flags & CrMVertex::kOnMirrorPlane, 0u) << c.f;
    }
    ExpectSound(mesh, "valued square");

    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.f;
  }
}

TEST_F(ElementValuesTest, SelectedValuesReachOnlyTheSelection) {
  MeshBuilder b;
  ValuedSquare s(b);
  CrMMeshObj* mesh = b.mesh();
  // ValuedSquare leaves its four sides selected, so the selection is emptied before the two wanted
  // lines are picked.
  for (CrMLine* l : LiveOf(mesh->LineList())) l->Deselect();
  CrMLine* picked = s.sq.v[0]->FindLineTo(s.sq.v[1]);
  // The line v0-v1 and the hidden diagonal v0-v2 with their ends: a selected hidden
  // diagonal keeps its value all the same.
  picked->flags |= CrMLine::kSelected;
  s.sq.diagonal->flags |= CrMLine::kSelected;
  for (int i = 0; i < 3; ++i) s.sq.v[i]->flags |= CrMVertex::kSelected;
  // The selection bits above were written straight into the flags, so a selection the mesh has
  // cached must be dropped before the operations ask for it.
  mesh->InvalidateSelectionCache();
  // Taken after the diagonal was selected, so the comparison below expects the selected bit to be
  // there and everything else to be as before.
  const uint32_t diagonalFlags = s.sq.diagonal->flags;

  SetSelectedLineValues(*mesh, 0.5);
  // 0.25 times 255 is 63.75, cut to 63. Like the line level it reads back with its lowest bit
  // cleared, which gives the 62 expected of the three selected vertices.
  SetSelectedVertexValues(*mesh, 0.25);
  ASSERT_EQ(gEngine.errorState, 0);
  for (CrMLine* l : LiveOf(mesh->LineList())) {
    if (l == picked)
      EXPECT_EQ(l->GetLevel(), 126);  // 127 reads back with its lowest bit cleared
    else if (l == s.sq.diagonal)
      EXPECT_EQ(l->flags, diagonalFlags);
    else
      EXPECT_EQ(l->GetLevel(), 255);
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.sq.v[i]->GetLevel(), i == 3 ? 255 : 62) << i;
}

// A request with nothing to work on, or with a value that is not a number, must end in a notice of
// the declined kind, not in a failure, and must leave the mesh as it was.
TEST_F(ElementValuesTest, NothingToSetOrNoValueDeclinesAndChangesNothing) {
  MeshBuilder b;
  ValuedSquare s(b);
  CrMMeshObj* mesh = b.mesh();
  for (CrMLine* l : LiveOf(mesh->LineList())) l->Deselect();
  mesh->RefreshSelection();
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  const struct {
    const char* name;
    // A plain function pointer is enough, since none of the lambdas captures anything; the mesh
    // comes in as the argument.
    void (*run)(CrMMeshObj&);
  } cases[] = {
      {"no selected line", [](CrMMeshObj& m) { SetSelectedLineValues(m, 0.5); }},
      {"no selected vertex", [](CrMMeshObj& m) { SetSelectedVertexValues(m, 0.5); }},
      {"no selected vertex to flatten", [](CrMMeshObj& m) { FlattenSelectedVerticesToPlane(m); }},
      {"line value not a number", [](CrMMeshObj& m) { SetAllLineValues(m, std::numeric_limits<double>::quiet_NaN()); }},
      {"vertex value not a number",
       [](CrMMeshObj& m) { SetAllVertexValues(m, std::numeric_limits<double>::quiet_NaN()); }},
  };
  for (const auto& c : cases) {
    c.run(*mesh);
    EXPECT_EQ(gEngine.errorState, kCrStateNotice) << c.name;
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << c.name;
    // The error state is global and stays set, so it is cleared before the next case; otherwise
    // that case could pass on the notice of this one.
    CrClearError();
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
  }
  // An empty mesh has nothing to set either.
  MeshBuilder empty;
  empty.mesh()->EndEdit(false);
  // 1.0 is a good value, so the notice here can only come from there being no line to set.
  SetAllLineValues(*empty.mesh(), 1.0);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
}

// The start vertices all have x away from 0, on both sides of the plane, so a vertex that was
// passed over shows. The second round flattens only vertices 1 and 3 and expects the others to
// keep their x and to stay unmarked.
TEST_F(ElementValuesTest, FlatteningPutsVerticesOnThePlaneKeepingYAndZ) {
  for (bool selectedOnly : {false, true}) {
    MeshBuilder b;
    CrMVertex* v[4] = {b.Vertex(1, 2, 3), b.Vertex(-2, 0, 1), b.Vertex(0.5, -1, 2), b.Vertex(3, 3, -3)};
    b.Face(v[0], v[1], v[2]);
    b.Face(v[0], v[2], v[3]);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    v[1]->flags |= CrMVertex::kSelected;
    v[3]->flags |= CrMVertex::kSelected;
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    // Copies of the positions, because the operation changes the vertices in place.
    const CrVec3 was[4] = {v[0]->position, v[1]->position, v[2]->position, v[3]->position};

    if (selectedOnly)
      FlattenSelectedVerticesToPlane(*mesh);
    else
      FlattenVerticesToPlane(*mesh);
    ASSERT_EQ(gEngine.errorState, 0);
    for (int i = 0; i < 4; ++i) {
      const bool flat = !selectedOnly || i == 1 || i == 3;
      EXPECT_EQ(v[i]->position.x, flat ? 0.0 : was[i].x) << i;
      EXPECT_EQ(v[i]->position.y, was[i].y) << i;
      EXPECT_EQ(v[i]->position.z, was[i].z) << i;
      EXPECT_EQ((v[i]->flags & CrMVertex::kOnMirrorPlane) != 0, flat) << i;
    }
    ExpectSound(mesh, "flattened");
    // Held there: a later move keeps x at 0.
    v[1]->SetPosition({5, 5, 5});
    EXPECT_EQ(v[1]->position.x, 0.0);

    // The SetPosition just above falls into the same edit step, so this swap has to take back both
    // the flattening and that move.
    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << selectedOnly;
  }
}

// A triangle at (1, 2, 3) on the right and triangles on the left at its mirror image, a
// hair beside it and clearly beside it.
struct MirrorScene {
  // The offsets bracket the matching tolerance: a vertex 5e-8 from the exact image still counts as
  // the image, one 1e-6 away does not. With a tiny x the first triangle lies practically on the
  // plane, which the own-image case uses.
  explicit MirrorScene(MeshBuilder& b, double x = 1.0) {
    v = Triangle(b, {x, 2, 3});
    image = Triangle(b, {-x, 2, 3});
    near = Triangle(b, {-x, 2, 3 + 5e-8});
    beside = Triangle(b, {-x, 2, 3 + 1e-6});
    b.mesh()->EndEdit(false);
  }
  // Returns the corner at p. The other two corners lie one unit off in y and in z, far outside the
  // tolerance, so only the returned corner can match the image of another triangle's p.
  static CrMVertex* Triangle(MeshBuilder& b, const CrVec3& p) {
    CrMVertex* a = b.Vertex(p.x, p.y, p.z);
    b.Face(a, b.Vertex(p.x, p.y + 1, p.z), b.Vertex(p.x, p.y, p.z + 1));
    return a;
  }
  CrMVertex* v;
  CrMVertex* image;
  CrMVertex* near;
  CrMVertex* beside;
};

// Both ways of moving are led to the same result. The target (2, 5, 6) is meant for the vertex on
// the right, so its images on the left must land on (-2, 5, 6).
TEST_F(ElementValuesTest, MirrorImageMovesFollowTheSymmetricEditingSwitch) {
  const CrVec3 target = {2, 5, 6};
  const struct {
    const char* name;
    void (*run)(CrMMeshObj&, CrMVertex*, const CrVec3&);
  } moves[] = {
      {"to", [](CrMMeshObj& m, CrMVertex* v, const CrVec3& t) { MoveMirrorImageVerticesTo(m, v, t); }},
      {"by",
       [](CrMMeshObj& m, CrMVertex* v, const CrVec3& t) {
         // Start (1, 2, 3) plus the offset (1, 3, 3) is the target, so the same expectations serve
         // for both moves.
         MoveMirrorImageVerticesBy(m, v, {1, 2, 3}, CrVecSub(t, CrVec3{1, 2, 3}));
       }},
  };
  for (const auto& move : moves) {
    // Off, as the system starts: nothing moves.
    {
      MeshBuilder b;
      MirrorScene s(b);
      const closed_meshes::Shape before = closed_meshes::ShapeOf(b.mesh());
      ASSERT_EQ(gEngine.symmetricEditing, 0);
      move.run(*b.mesh(), s.v, target);
      EXPECT_EQ(gEngine.errorState, 0) << move.name;
      EXPECT_EQ(closed_meshes::ShapeOf(b.mesh()), before) << move.name;
    }
    gEngine.symmetricEditing = 1;
    {
      MeshBuilder b;
      MirrorScene s(b);
      CrMMeshObj* mesh = b.mesh();
      const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
      const CrVec3 besideWas = s.beside->position;
      move.run(*mesh, s.v, target);
      ASSERT_EQ(gEngine.errorState, 0) << move.name;
      for (CrMVertex* w : {s.image, s.near}) {
        EXPECT_EQ(w->position.x, -2.0) << move.name;
        EXPECT_EQ(w->position.y, 5.0) << move.name;
        EXPECT_EQ(w->position.z, 6.0) << move.name;
      }
      EXPECT_EQ(CrPointDistance2(&s.beside->position, &besideWas), 0.0) << move.name;
      // The operation moves the images only; the vertex passed in stays where it is, at x = 1.
      EXPECT_EQ(s.v->position.x, 1.0) << move.name;
      ExpectSound(mesh, move.name);
      mesh->SwapWithSavedLists(false);
      ASSERT_EQ(gEngine.errorState, 0);
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << move.name;
    }
    {
      // A vertex within 1e-8 of the plane is its own image: nobody moves.
      MeshBuilder b;
      // At x = 1e-9 the image triangle is only 2e-9 away and would match by distance, so this
      // shows that the test for lying on the plane takes precedence.
      MirrorScene s(b, 1e-9);
      const closed_meshes::Shape before = closed_meshes::ShapeOf(b.mesh());
      move.run(*b.mesh(), s.v, target);
      EXPECT_EQ(gEngine.errorState, 0) << move.name;
      EXPECT_EQ(closed_meshes::ShapeOf(b.mesh()), before) << move.name;
    }
    // The next move begins with the switched-off case and asserts that the switch is 0.
    gEngine.symmetricEditing = 0;
  }
}

TEST_F(ElementValuesTest, MirrorImageMoveKeepsRingMembersOnThePlaneAtZero) {
  gEngine.symmetricEditing = 1;
  MeshBuilder b;
  MirrorScene s(b);
  CrMMeshObj* mesh = b.mesh();
  // MirrorScene has already closed its edit step, so adding the copy needs a step of its own,
  // closed again before the move.
  mesh->BeginEdit();
  CrMVertex* member = mesh->NewVertexCopy(s.image);
  ASSERT_NE(member, nullptr);
  // Marks the copy but not the original. The move must then treat the two differently although
  // they share a place: the original goes to x = -2, the copy takes the new y and z but is held at
  // x = 0.
  member->flags |= CrMVertex::kOnMirrorPlane;
  mesh->EndEdit(false);
  MoveMirrorImageVerticesTo(*mesh, s.v, {2, 5, 6});
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(s.image->position.x, -2.0);
  EXPECT_EQ(member->position.x, 0.0);
  EXPECT_EQ(member->position.y, 5.0);
}

TEST_F(ElementValuesTest, FreezingARotationKeepsScaleAndYZTranslationAndTheWorldPositions) {
  MeshBuilder b;
  CrMVertex* v[4] = {b.Vertex(1, 0, 0), b.Vertex(0, 1, 0), b.Vertex(0, 0, 1), b.Vertex(0, 1, 1)};
  b.Face(v[0], v[1], v[2]);
  b.Face(v[1], v[3], v[2]);
  v[3]->flags |= CrMVertex::kOnMirrorPlane;
  CrMMeshObj* mesh = b.mesh();
  const CrVec3 scale = {2, 2, 2};
  const CrVec3 translation = {5, 2, 3};
  CrMatrix m;
  CrMatCompose(M_PI / 2, 0.0, 0.0, &scale, &translation, nullptr, &m);
  mesh->SetTransform(&m);
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  // World positions under the old matrix, taken before the freeze rewrites both the matrix and the
  // vertices.
  CrVec3 world[4];
  for (int i = 0; i < 4; ++i) CrTransformPoint(&m, &v[i]->position, &world[i]);

  mesh->FreezeRotation();
  ASSERT_EQ(gEngine.errorState, 0);
  CrMatrix n;
  mesh->GetTransform(&n);
  // Set to 1 so that the zeros expected below must really have been written by the decomposition.
  double ry = 1, rx = 1, rz = 1;
  CrVec3 s, t;
  CrMatDecompose(&n, &ry, &rx, &rz, &s, &t);
  EXPECT_NEAR(ry, 0.0, 1e-12);
  EXPECT_NEAR(rx, 0.0, 1e-12);
  EXPECT_NEAR(rz, 0.0, 1e-12);
  for (double c : {s.x, s.y, s.z}) EXPECT_NEAR(c, 2.0, 1e-12);
  // The x translation of 5 is removed along with the rotation and goes into the vertices instead:
  // under scale 2 it adds 2.5 to each free vertex's x.
  EXPECT_NEAR(t.x, 0.0, 1e-12);
  EXPECT_NEAR(t.y, 2.0, 1e-12);
  EXPECT_NEAR(t.z, 3.0, 1e-12);
  // Vertex 3 is left out because it cannot keep its world position. It stood at (3, 4, 3), which
  // would need x = 1.5 under the new matrix, but the mirror plane holds it at 0.
  for (int i = 0; i < 3; ++i) {
    CrVec3 now;
    CrTransformPoint(&n, &v[i]->position, &now);
    EXPECT_NEAR(CrPointDistance(&now, &world[i]), 0.0, 1e-9) << i;
  }
  // The quarter turn about y carries (1, 0, 0) to (0, 0, 1), doubled and moved to (5, 2, 5)
  // in the world; under scale 2 and translation (0, 2, 3) that is (2.5, 0, 1).
  EXPECT_NEAR(v[0]->position.x, 2.5, 1e-12);
  EXPECT_NEAR(v[0]->position.y, 0.0, 1e-12);
  EXPECT_NEAR(v[0]->position.z, 1.0, 1e-12);
  // The vertex held on the mirror plane stays on it instead.
  EXPECT_EQ(v[3]->position.x, 0.0);
  ExpectSound(mesh, "frozen");

  mesh->SwapWithSavedLists(false);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
  // The matrix belongs to the edit step as well, so undoing must bring back the rotation and the x
  // translation exactly, not just the vertices.
  CrMatrix back;
  mesh->GetTransform(&back);
  EXPECT_TRUE(CrMatEqual(&back, &m));
}

// Two triangles on the diagonal a-b, both ends on the mirror plane: a-c-b with c on the
// plane and a-b-d with d off it, joined as a quad.
struct FoldedQuad {
  // The flags decide what counts as lying in the plane, not the coordinates: c has x = 0 even when
  // cOnPlane is false, and d has x = 1 even when dOnPlane is true.
  explicit FoldedQuad(MeshBuilder& b, bool cOnPlane = true, bool dOnPlane = false, bool hidden = true,
                      bool bFlagged = true) {
    a = b.Vertex(0, 0, 0);
    bv = b.Vertex(0, 1, 1);
    c = b.Vertex(0, 0, 1);
    d = b.Vertex(1, 1, 0);
    a->flags |= CrMVertex::kOnMirrorPlane;
    if (bFlagged) bv->flags |= CrMVertex::kOnMirrorPlane;
    if (cOnPlane) c->flags |= CrMVertex::kOnMirrorPlane;
    if (dOnPlane) d->flags |= CrMVertex::kOnMirrorPlane;
    // The two faces run along the diagonal in opposite directions, b to a here and a to b in the
    // next one, as neighbours with the same orientation must.
    b.Face(a, c, bv);
    b.Face(a, bv, d);
    diagonal = a->FindLineTo(bv);
    if (hidden) b.mesh()->JoinQuad(diagonal);
    b.mesh()->EndEdit(false);
  }
  CrMVertex *a, *bv, *c, *d;
  CrMLine* diagonal;
};

// At the start a, c and b are all marked, so the face a-c-b lies in the plane. Turning the
// diagonal from a-b to c-d gives both faces the corner d, which is off the plane, so neither lies
// in it any more.
TEST_F(ElementValuesTest, MirrorPlaneDiagonalTurnsWhenOneHalfLiesInThePlane) {
  MeshBuilder b;
  FoldedQuad q(b);
  CrMMeshObj* mesh = b.mesh();
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);

  FlipMirrorPlaneDiagonals(*mesh);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(q.a->FindLineTo(q.bv), nullptr);
  EXPECT_NE(q.c->FindLineTo(q.d), nullptr);
  // Turning swaps one line for another: still four vertices, five lines and two faces.
  EXPECT_EQ(CountsOf(mesh), (Counts{4, 5, 2}));
  for (CrMFace* f : LiveOf(mesh->FaceList())) EXPECT_FALSE(f->IsOnMirrorPlane());
  ExpectSound(mesh, "turned");

  mesh->SwapWithSavedLists(false);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

// A turn needs a hidden line with both ends on the plane and exactly one of its two faces in it.
// Each case breaks one of these conditions.
TEST_F(ElementValuesTest, MirrorPlaneDiagonalsThatDoNotFoldIntoThePlaneStay) {
  const struct {
    const char* name;
    bool cOnPlane, dOnPlane, hidden, bFlagged;
  } cases[] = {
      {"both halves in the plane", true, true, true, true},
      {"neither half in the plane", false, false, true, true},
      {"a visible line", true, false, false, true},
      {"an end off the plane", true, false, true, false},
  };
  for (const auto& c : cases) {
    MeshBuilder b;
    FoldedQuad q(b, c.cOnPlane, c.dOnPlane, c.hidden, c.bFlagged);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(b.mesh());
    FlipMirrorPlaneDiagonals(*b.mesh());
    // Finding nothing to turn is an ordinary result here and raises no notice, unlike setting
    // values on an empty selection.
    EXPECT_EQ(gEngine.errorState, 0) << c.name;
    EXPECT_EQ(closed_meshes::ShapeOf(b.mesh()), before) << c.name;
    EXPECT_NE(q.a->FindLineTo(q.bv), nullptr) << c.name;
  }
}

// Vertices joined one after another by lines; every second line runs backwards.
std::vector<CrMVertex*> JointChain(MeshBuilder& b, int n) {
  std::vector<CrMVertex*> v;
  for (int i = 0; i < n; ++i) v.push_back(b.Vertex(i, 0, 0));
  for (int i = 0; i + 1 < n; ++i) {
    if (i % 2)
      b.Line(v[i + 1], v[i]);
    else
      b.Line(v[i], v[i + 1]);
  }
  return v;
}

// Each line of the chain runs from the end nearer root.
void ExpectRunsAwayFrom(const std::vector<CrMVertex*>& v, int root, const char* what) {
  for (size_t i = 0; i + 1 < v.size(); ++i) {
    CrMLine* l = v[i]->FindLineTo(v[i + 1]);
    ASSERT_NE(l, nullptr);
    const bool outward = static_cast<int>(i) >= root;
    EXPECT_EQ(l->endA, outward ? v[i] : v[i + 1]) << what << " line " << i;
  }
}

TEST_F(ElementValuesTest, RootVertexOrientsItsSetAndIsTheOnlyRoot) {
  MeshBuilder b;
  std::vector<CrMVertex*> v = JointChain(b, 5);
  // This chain lies on the same coordinates as the first two vertices of the other one, so it also
  // shows that a set is held together by its lines and not by position.
  std::vector<CrMVertex*> other = JointChain(b, 2);
  CrMMeshObj* mesh = b.mesh();
  // An old root at the far end, which must lose its mark when vertex 1 becomes the root.
  v[4]->flags |= kRootJoint;
  other[1]->flags |= kRootJoint;
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);

  SetRootVertex(*mesh, v[1]);
  ASSERT_EQ(gEngine.errorState, 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ((v[i]->flags & kRootJoint) != 0, i == 1) << i;
  ExpectRunsAwayFrom(v, 1, "root 1");
  // Another set is not reached.
  EXPECT_NE(other[1]->flags & kRootJoint, 0u);
  ExpectSound(mesh, "rooted");

  mesh->SwapWithSavedLists(false);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

TEST_F(ElementValuesTest, RootVertexRunsBranchesOutwardBreadthFirst) {
  // A triangle of lines r-p-q with a tail q-t: p and q are one step from r, so p-q runs
  // away from whichever the walk round r reaches first, and q-t away from q.
  MeshBuilder b;
  CrMVertex* r = b.Vertex(0, 0, 0);
  CrMVertex* p = b.Vertex(1, 0, 0);
  CrMVertex* q = b.Vertex(0, 1, 0);
  CrMVertex* t = b.Vertex(0, 2, 0);
  // All four lines are built running towards r, so the three whose direction is settled must each
  // be turned.
  b.Line(p, r);
  b.Line(q, r);
  b.Line(q, p);
  b.Line(t, q);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  SetRootVertex(*mesh, r);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(r->FindLineTo(p)->endA, r);
  EXPECT_EQ(r->FindLineTo(q)->endA, r);
  EXPECT_EQ(q->FindLineTo(t)->endA, q);
  CrMLine* side = p->FindLineTo(q);
  // p and q are equally far from r, so either direction is accepted.
  EXPECT_TRUE(side->endA == p || side->endA == q);
  ExpectSound(mesh, "branched");
}

TEST_F(ElementValuesTest, EverySetGetsARootFromItsFlagOrItsMiddle) {
  MeshBuilder b;
  std::vector<CrMVertex*> five = JointChain(b, 5);
  std::vector<CrMVertex*> flagged = JointChain(b, 4);
  // The mark sits at the end of the chain, away from its middle, so the result tells whether an
  // existing root is kept or a new one chosen.
  flagged[3]->flags |= kRootJoint;
  CrMVertex* alone = b.Vertex(9, 9, 9);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);

  OrientComponentsFromRoots(*mesh);
  ASSERT_EQ(gEngine.errorState, 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ((five[i]->flags & kRootJoint) != 0, i == 2) << i;
  ExpectRunsAwayFrom(five, 2, "five");
  for (int i = 0; i < 4; ++i) EXPECT_EQ((flagged[i]->flags & kRootJoint) != 0, i == 3) << i;
  ExpectRunsAwayFrom(flagged, 3, "flagged");
  // A vertex without lines is a set of its own and becomes its own root.
  EXPECT_NE(alone->flags & kRootJoint, 0u);

  mesh->SwapWithSavedLists(false);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

int FacesOnMirrorPlane(const CrMMeshObj* mesh) {
  int n = 0;
  for (const CrMFace* f : LiveOf(mesh->FaceList()))
    if (f->IsOnMirrorPlane()) ++n;
  return n;
}

TEST_F(ElementValuesTest, RandomValueFlattenTurnAndRootSequencesUndoToTheStart) {
  // Turns of diagonals, over all the runs: the flattening makes halves of quads that lie
  // in the mirror plane, and some of them must be turned out of it.
  int turned = 0;
  for (StartMesh start : {StartMesh::kCube, StartMesh::kSphere, StartMesh::kOpenGrid, StartMesh::kHoledSphere}) {
    for (int run = 0; run < 6; ++run) {
      MeshBuilder b;
      BuildStart(b, start);
      CrMMeshObj* mesh = b.mesh();
      // The seed depends only on the start mesh and the run number, so a failure can be repeated
      // from the names in its message.
      std::mt19937 random(7919u * static_cast<unsigned>(start) + run);
      // The selection is not part of an edit step: it is chosen once, before the start.
      for (CrMVertex* v : LiveOf(mesh->VertexList()))
        if (random() % 3 == 0) v->flags |= CrMVertex::kSelected;
      for (CrMLine* l : LiveOf(mesh->LineList()))
        if (random() % 3 == 0) l->flags |= CrMLine::kSelected;
      // Quads, so that the mirror plane has diagonals to turn.
      for (CrMLine* l : LiveOf(mesh->LineList()))
        if (random() % 2 == 0 && mesh->CanJoinQuad(l)) mesh->JoinQuad(l);
      mesh->EndEdit(false);
      mesh->RefreshSelection();
      const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
      const double values[] = {1.0, 0.999, -0.5, 2.0, 0.3, std::numeric_limits<double>::quiet_NaN()};
      // One edit step is opened round all twenty operations, so the single swap at the end must
      // lead back to the first shape.
      mesh->BeginEdit();
      for (int step = 0; step < 20; ++step) {
        const int op = static_cast<int>(random() % 9);
        const double f = values[random() % 6];
        // None of the nine operations adds or removes lines on balance; even a turned diagonal
        // only replaces one line by another.
        const int linesBefore = CountsOf(mesh).lines;
        std::vector<CrMVertex*> vertices = LiveOf(mesh->VertexList());
        switch (op) {
          case 0: SetAllLineValues(*mesh, f); break;
          case 1: SetSelectedLineValues(*mesh, f); break;
          case 2: SetAllVertexValues(*mesh, f); break;
          case 3: SetSelectedVertexValues(*mesh, f); break;
          case 4: FlattenSelectedVerticesToPlane(*mesh); break;
          case 5:
            // Held back to one draw in four, because once every vertex is on the plane no quad has
            // a half outside it and there is nothing left to turn in that run.
            if (random() % 4 == 0) FlattenVerticesToPlane(*mesh);
            break;
          case 6: {
            const int facesOnPlane = FacesOnMirrorPlane(mesh);
            FlipMirrorPlaneDiagonals(*mesh);
            // A turn takes a face out of the plane, so a smaller count shows that at least one
            // diagonal was turned.
            if (FacesOnMirrorPlane(mesh) < facesOnPlane) ++turned;
            break;
          }
          case 7: SetRootVertex(*mesh, vertices[random() % vertices.size()]); break;
          case 8: OrientComponentsFromRoots(*mesh); break;
        }
        // Only real failures count here. A value that is not a number or an empty selection leaves
        // a notice, which is allowed and cleared below.
        ASSERT_FALSE(CrFailed()) << NameOf(start) << " run " << run << " step " << step << " op " << op;
        EXPECT_EQ(CountsOf(mesh).lines, linesBefore) << NameOf(start) << " op " << op;
        CrClearError();
        ExpectSound(mesh, NameOf(start));
      }
      mesh->SwapWithSavedLists(false);
      ASSERT_EQ(gEngine.errorState, 0);
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << NameOf(start) << " run " << run;
      closed_meshes::VerifyMesh(mesh);
    }
  }
  // Makes sure the random sequences have really exercised the turning and did not pass merely
  // because no suitable quad came up.
  EXPECT_GT(turned, 0);
}

TEST_F(ElementValuesTest, RunningOutOfMemoryAnywhereStopsAndUndoesToTheStart) {
  // Each operation once on a folded quad with a line chain beside it, the allocation
  // number failAt failing; every allocation is tried in turn.
  auto run = [](CrMMeshObj& mesh, CrMVertex* root) {
    const std::function<void()> steps[] = {
        [&] { SetAllLineValues(mesh, 0.5); },  [&] { SetAllVertexValues(mesh, 1.0); },
        [&] { FlattenVerticesToPlane(mesh); }, [&] { FlipMirrorPlaneDiagonals(mesh); },
        [&] { SetRootVertex(mesh, root); },    [&] { OrientComponentsFromRoots(mesh); },
    };
    for (const auto& step : steps) {
      step();
      // Stops at the first error, so the operations after it do not run on a mesh whose edit was
      // cut short.
      if (CrErrorSet()) return;
    }
  };
  int64_t total = 0;
  {
    MeshBuilder b;
    FoldedQuad q(b);
    std::vector<CrMVertex*> chain = JointChain(b, 4);
    b.mesh()->EndEdit(false);
    // The condition is never true, so nothing fails and the allocations are merely counted. It is
    // installed after the mesh is built, so the count covers the operations alone.
    CrScopedAllocFailure count([&](std::size_t) { return ++total < 0; });
    run(*b.mesh(), chain[1]);
    ASSERT_EQ(gEngine.errorState, 0);
  }
  ASSERT_GT(total, 0);
  int failures = 0;
  // The mesh is rebuilt the same way each time, so allocation number failAt is the same one as in
  // the counting run; 0 is the first and total - 1 the last.
  for (int64_t failAt = 0; failAt < total; ++failAt) {
    MeshBuilder b;
    FoldedQuad q(b);
    std::vector<CrMVertex*> chain = JointChain(b, 4);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
    {
      int64_t calls = 0;
      // Compares before counting up, so exactly one allocation fails and the later ones succeed.
      // The enclosing block ends the failing before the swap and the comparison allocate anything.
      CrScopedAllocFailure fail([&](std::size_t) { return calls++ == failAt; });
      run(*mesh, chain[1]);
    }
    // Not every failed allocation has to end in an error, so the kind is checked only where there
    // is one. The check after the loop demands that at least one failure was reported.
    if (CrFailed()) {
      ++failures;
      EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory) << failAt;
    }
    CrClearError();
    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0) << failAt;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << failAt;
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
