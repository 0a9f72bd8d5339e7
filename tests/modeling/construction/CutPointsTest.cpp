// Cut points: a cut across a strip of quads through vertices, lines and faces with a
// closing index; a line cut beside faces and along a seam; the quad corners a cut can
// join through; the vertex each kind of point is joined through; line points split in
// either order; the face removal with its quad partner; the lists refused as a whole;
// the internal errors; seeded random cuts that undo back to the first mesh; and picked
// paths: the face two points share and the cut along a path of vertex and line points.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/construction/CutPoints.h"
#include "engine/modeling/construction/PickedPaths.h"
#include "engine/modeling/division/CollapseLineOperations.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/modeling/MeshEditTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

using namespace mesh_edit;

class CutPointsTest : public ModelTest {};

// n unit quads along x (BorderStrip joined across its diagonals bottom[i]-top[i + 1]),
// the making step closed.
struct CutQuadStrip {
  // Builds the joined quads on a plain triangle strip. JoinQuad hides each diagonal, so quad i
  // holds two faces and one hidden line, kept as diagonals[i]. EndEdit closes the building step,
  // so a later backward swap undoes only what the test did and not the strip itself.
  CutQuadStrip(MeshBuilder& b, int n) : strip(b.BorderStrip(n)) {
    for (int i = 0; i < n; ++i) {
      diagonals.push_back(strip.bottom[i]->FindLineTo(strip.top[i + 1]));
      b.mesh()->JoinQuad(diagonals.back());
    }
    b.mesh()->EndEdit(false);
  }
  // Quad i is made of faces 2i and 2i + 1: the tests use faces[0] for quad 0, faces[2] or faces[3]
  // for quad 1, and faces[4] and faces[5] for quad 2.
  MeshBuilder::Strip strip;
  std::vector<CrMLine*> diagonals;
};

// A cut point holds a place, an element and a code. The code decides how the element is read, so
// each of these helpers pairs a kind with the matching element type.
CrMCutPoint OnLine(CrMLine* line, const CrVec3& p) { return {p, line, kCutOnLine}; }
CrMCutPoint InFace(CrMFace* face, const CrVec3& p) { return {p, face, kCutInFace}; }
// The place is copied from the vertex, so place and element cannot disagree.
CrMCutPoint OnVertex(CrMVertex* v) { return {v->position, v, kCutOnVertex}; }
CrMCutPoint Free(const CrVec3& p) { return {p, nullptr, kCutFree}; }
// The code field does double duty: instead of a kind it can hold the index of a point before it in
// the list, and the path then returns to that point's vertex. Place and element carry nothing
// here.
CrMCutPoint Earlier(int32_t index) { return {{0, 0, 0}, nullptr, index}; }

// Uses EXPECT_TRUE rather than ASSERT_TRUE because the fatal gtest checks return without a value
// and so do not compile in a function that returns a list.
CrMCutPointArray ListOf(const std::vector<CrMCutPoint>& points) {
  CrMCutPointArray list;
  for (const CrMCutPoint& p : points) EXPECT_TRUE(list.Add(p));
  return list;
}

// Valid only for a point that already stands for a vertex. Before the cut is applied the element
// may be a line or a face, and the unchecked cast would then yield a pointer to the wrong type.
CrMVertex* PointVertex(const CrMCutPointArray& list, int32_t i) { return static_cast<CrMVertex*>(list[i].element); }

bool Joined(CrMVertex* a, CrMVertex* b) { return a->FindLineTo(b) != nullptr; }

TEST_F(CutPointsTest, CutAcrossAQuadStripMakesTheVerticesAndLinesWorkedOutByHand) {
  MeshBuilder b;
  CutQuadStrip grid(b, 3);
  CrMMeshObj* mesh = b.mesh();
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  // Counts are vertices, lines and faces. Three quads have 2 x 4 = 8 vertices, 3 bottom + 3 top +
  // 4 upright + 3 hidden diagonals = 13 lines, and 6 triangles.
  ASSERT_EQ(CountsOf(mesh), (Counts{8, 13, 6}));
  const MeshBuilder::Strip& s = grid.strip;
  CrMLine* bottomLine = s.bottom[0]->FindLineTo(s.bottom[1]);
  CrMLine* vertical = s.bottom[1]->FindLineTo(s.top[1]);
  // On a border line, in quad 0, on the line between quads 0 and 1, in quad 1, on the
  // vertex top 1, and back to the point in quad 0.
  CrMCutPointArray cut =
      ListOf({OnLine(bottomLine, {0.5, 0, 0}), InFace(s.faces[0], {0.5, 0.25, 0}), OnLine(vertical, {1, 0.5, 0}),
              InFace(s.faces[3], {1.5, 0.75, 0}), OnVertex(s.top[1]), Earlier(1)});

  PrepareCutPoints(*mesh, cut);
  ASSERT_EQ(gEngine.errorState, 0);
  // The list goes in by pointer because the call writes back into it: afterwards each entry's
  // element is the vertex that the point was joined through, which the checks below read.
  ApplyCutPoints(*mesh, &cut);
  ASSERT_EQ(gEngine.errorState, 0);

  // Quads 0 and 1 go with their diagonals; two line splits and two free points add four
  // vertices and two lines; the loop adds five lines; bottom 2 and top 2, the corners
  // quad 2 keeps, each hand their faceless line to a new member of their ring.
  EXPECT_EQ(CountsOf(mesh), (Counts{14, 18, 2}));
  for (CrMVertex* corner : {s.bottom[2], s.top[2]}) {
    EXPECT_NE(corner->ringNext, corner);
    EXPECT_EQ(corner->ringNext->CountLines(), 1);
    EXPECT_EQ(corner->ringNext->FaceMix(), 1);
  }
  const CrVec3 places[5] = {{0.5, 0, 0}, {0.5, 0.25, 0}, {1, 0.5, 0}, {1.5, 0.75, 0}, {0, 1, 0}};
  for (int i = 0; i < 5; ++i) {
    // The code tells how a point was resolved. The two line points end as vertex points, since the
    // split gave them a vertex, while the two face points end as free points, since their face is
    // gone.
    ASSERT_EQ(cut[i].code, i == 1 || i == 3 ? kCutFree : kCutOnVertex) << i;
    ExpectVecNear(PointVertex(cut, i)->position, i == 4 ? CrVec3{1, 1, 0} : places[i]);
  }
  EXPECT_EQ(PointVertex(cut, 4), s.top[1]);
  // An entry that names an earlier index receives that point's own vertex and not a second one at
  // the same place; this is what closes the loop.
  EXPECT_EQ(PointVertex(cut, 5), PointVertex(cut, 1));
  // Four lines join points 0 to 4 in turn. The fifth, from top 1 back to point 1, is checked on
  // its own below.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(Joined(PointVertex(cut, i), PointVertex(cut, i + 1))) << i;
  EXPECT_TRUE(Joined(s.top[1], PointVertex(cut, 1)));
  // The split lines run on through their new vertices.
  EXPECT_TRUE(Joined(s.bottom[0], PointVertex(cut, 0)) && Joined(PointVertex(cut, 0), s.bottom[1]));
  EXPECT_TRUE(Joined(s.bottom[1], PointVertex(cut, 2)) && Joined(PointVertex(cut, 2), s.top[1]));
  EXPECT_FALSE(CrIsLiveElement(grid.diagonals[0]));
  EXPECT_FALSE(CrIsLiveElement(grid.diagonals[1]));
  EXPECT_TRUE(grid.diagonals[2]->flags & CrMLine::kQuadDiagonal);
  for (CrMFace* f : LiveOf(mesh->FaceList())) EXPECT_TRUE(f == s.faces[4] || f == s.faces[5]);
  ExpectSound(mesh, "cut strip");

  // One backward swap has to take back the preparation, the face removal, both splits and the
  // joins together, because the shape compared with was taken before the first of them.
  mesh->SwapWithSavedLists(false);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
  closed_meshes::VerifyMesh(mesh);
}

TEST_F(CutPointsTest, CutLineAtPointTakesTheFacesBesideItOutAndSplitsIt) {
  struct Case {
    const char* name;
    bool quadAbove;
    Counts before, after;
  };
  // Two triangles on either side of v0-v1; or a quad above it and a triangle below, whose
  // hidden diagonal goes with the quad.
  const Case cases[] = {{"two triangles", false, {4, 5, 2}, {5, 6, 0}},
                        {"quad and triangle", true, {5, 7, 3}, {6, 7, 0}}};
  // With two triangles, splitting v0-v1 adds one vertex and one line and both faces go: 4, 5, 2
  // becomes 5, 6, 0. With the quad, the hidden diagonal leaves as the split adds a line, 7 - 1 + 1
  // = 7, and all three faces go.
  for (const Case& c : cases) {
    MeshBuilder b;
    CrMVertex* v0 = b.Vertex(0, 0, 0);
    CrMVertex* v1 = b.Vertex(2, 0, 0);
    CrMVertex* below = b.Vertex(1, -1, 0);
    if (c.quadAbove) {
      CrMVertex* v2 = b.Vertex(2, 1, 0);
      CrMVertex* v3 = b.Vertex(0, 1, 0);
      b.Face(v0, v1, v2);
      b.Face(v0, v2, v3);
      b.mesh()->JoinQuad(v0->FindLineTo(v2));
    } else {
      b.Face(v0, v1, b.Vertex(1, 1, 0));
    }
    b.Face(v1, v0, below);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    ASSERT_EQ(CountsOf(mesh), c.before) << c.name;
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    CrMLine* line = v0->FindLineTo(v1);

    // At an end of the line there is nothing to cut.
    CrMVertex* made = v0;
    // The variable held v0 before this call, so the null check below shows that a declined cut
    // clears the result instead of leaving the old pointer in it.
    CutLineAtPoint(*mesh, line, v1->position, &made);
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << c.name;
    EXPECT_EQ(made, nullptr) << c.name;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
    CrClearError();

    // The point lies 0.2 off the line. The new vertex is placed at the nearest point on the line,
    // (0.5, 0, 0), a quarter of the way from v0 to v1, and not at the point passed in.
    CutLineAtPoint(*mesh, line, {0.5, 0.2, 0}, &made);
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    ASSERT_NE(made, nullptr) << c.name;
    ExpectVecNear(made->position, {0.5, 0, 0});
    // Only the two halves of the split line meet here: the faces beside it were taken out before
    // the split, so no lines run to their far corners.
    EXPECT_EQ(made->CountLines(), 2) << c.name;
    EXPECT_TRUE(Joined(v0, made) && Joined(made, v1)) << c.name;
    EXPECT_EQ(CountsOf(mesh), c.after) << c.name;
    ExpectSound(mesh, c.name);

    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
  }
}

TEST_F(CutPointsTest, CutLineAtPointAlongASeamTakesTheTwinOutAndMergesTheSeam) {
  MeshBuilder b;
  const SeamTriangles seam(b);
  CrMVertex *a = seam.a, *bv = seam.bv, *a2 = seam.a2, *b2 = seam.b2;
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  CrMLine* line = seam.line;
  CrMLine* twin = seam.twin;
  // The count includes the line itself, so 2 means the line and one twin.
  ASSERT_EQ(line->CountTwinLines(), 2);

  CrMVertex* made = nullptr;
  CutLineAtPoint(*mesh, line, {1.5, -0.3, 0}, &made);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_NE(made, nullptr);
  ExpectVecNear(made->position, {1.5, 0, 0});
  EXPECT_FALSE(CrIsLiveElement(twin));
  // A vertex whose ringNext is itself has no copies. Had the twin been split as well, the new
  // vertex would have a second member in its ring.
  EXPECT_EQ(made->ringNext, made);
  EXPECT_EQ(made->CountLines(), 2);
  // With both triangles out the copies of a and of b have only faceless lines: the ring
  // clean-up merges each into its first member, which keeps both triangles' sides.
  EXPECT_FALSE(CrIsLiveElement(a2) && CrIsLiveElement(a));
  EXPECT_FALSE(CrIsLiveElement(b2) && CrIsLiveElement(bv));
  for (CrMVertex* end : {a, bv}) {
    // The test does not fix which copy of a seam end survives, only that both do not. It takes the
    // end itself if it is live, otherwise the other copy: a2 for a, b2 for bv.
    CrMVertex* kept = CrIsLiveElement(end) ? end : end == a ? a2 : b2;
    EXPECT_EQ(kept->ringNext, kept);
    // One side from each of the two triangles and one half of the split line.
    EXPECT_EQ(kept->CountLines(), 3);
    EXPECT_TRUE(Joined(kept, made));
  }
  // The two merged ends, the new vertex and the two far corners make 5 vertices. The four outer
  // sides and the two halves of the seam line make 6 lines.
  EXPECT_EQ(CountsOf(mesh), (Counts{5, 6, 0}));
  ExpectSound(mesh, "seam");

  mesh->SwapWithSavedLists(false);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

TEST_F(CutPointsTest, ResolveQuadCornersShowsOrTurnsTheDiagonalBetweenOppositeCorners) {
  struct Case {
    int a, b;
    bool quad;
    bool answer;
    bool turns;  // the diagonal v0-v2 gives way to v1-v3
  };
  // Corners 0 and 2 are the ends of the existing diagonal, so it only has to be shown; 1 and 3
  // need it turned. Neighbouring corners, and corners across two triangles not joined as a quad,
  // get the answer false.
  const Case cases[] = {
      {0, 2, true, true, false}, {2, 0, true, true, false},  {1, 3, true, true, true},
      {3, 1, true, true, true},  {0, 1, true, false, false}, {1, 3, false, false, false},
  };
  for (const Case& c : cases) {
    // The answer has to be the same in both modes. With testOnly set the mesh stays as it was even
    // where the real call would turn the diagonal.
    for (bool testOnly : {true, false}) {
      MeshBuilder b;
      UnitSquare sq(b);
      CrMMeshObj* mesh = b.mesh();
      if (c.quad) mesh->JoinQuad(sq.diagonal);
      mesh->EndEdit(false);
      const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
      const std::string what = std::to_string(c.a) + "-" + std::to_string(c.b) + (testOnly ? " test" : "");
      // Opens a step of its own, so that the backward swap at the end of the loop undoes the
      // resolving alone.
      mesh->BeginEdit();

      EXPECT_EQ(ResolveQuadCorners(*mesh, sq.v[c.a], sq.v[c.b], testOnly), c.answer) << what;
      ASSERT_EQ(gEngine.errorState, 0) << what;
      if (testOnly || !c.answer) {
        EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << what;
        continue;
      }
      CrMLine* shown = sq.v[c.a]->FindLineTo(sq.v[c.b]);
      ASSERT_NE(shown, nullptr) << what;
      EXPECT_FALSE(shown->flags & CrMLine::kQuadDiagonal) << what;
      // When the diagonal only has to be shown, the same line object stays and loses its hidden
      // flag. When it turns, the old object is removed and another line takes its place, so a
      // pointer held to the old diagonal no longer names a live line.
      EXPECT_EQ(shown == sq.diagonal, !c.turns) << what;
      EXPECT_EQ(CrIsLiveElement(sq.diagonal), !c.turns) << what;
      // Turning swaps one line and two faces for as many others, so the totals equal those of the
      // plain square.
      EXPECT_EQ(CountsOf(mesh), (Counts{4, 5, 2})) << what;
      ExpectSound(mesh, what.c_str());
      mesh->SwapWithSavedLists(false);
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << what;
    }
  }
}

TEST_F(CutPointsTest, VertexForCutPointFindsOrMakesTheVertexOfEachKind) {
  struct Case {
    const char* name;
    int32_t code;
    CrVec3 place;
    int target;       // 0 no element, 1 a vertex of the square, 2 a vertex with a lone line
    int newVertices;  // made by the call
    bool onMirror;
  };
  // A free point gets a new vertex. A vertex with faces gets a new member in its ring, so that cut
  // lines do not hang on a member that carries faces. A vertex without faces is used as it is.
  const Case cases[] = {
      {"free", kCutFree, {3, 2, 1}, 0, 1, false},
      {"free, other code", kCutFreeOther, {3, 2, 1}, 0, 1, false},
      {"free on the mirror plane", kCutFreeOnMirror, {0.25, 2, 1}, 0, 1, true},
      {"vertex with faces", kCutOnVertex, {0, 0, 0}, 1, 1, false},
      {"vertex without faces", kCutOnVertex, {5, 0, 0}, 2, 0, false},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    UnitSquare sq(b);
    CrMVertex* lone = b.Vertex(5, 0, 0);
    b.Line(lone, b.Vertex(6, 0, 0));
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    mesh->BeginEdit();
    const Counts before = CountsOf(mesh);
    CrMVertex* target = c.target == 1 ? sq.v[0] : c.target == 2 ? lone : nullptr;
    const CrMCutPoint point = {c.place, target, c.code};

    CrMVertex* v = VertexForCutPoint(*mesh, point);
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    ASSERT_NE(v, nullptr) << c.name;
    EXPECT_EQ(CountsOf(mesh).vertices, before.vertices + c.newVertices) << c.name;
    EXPECT_EQ((v->flags & CrMVertex::kOnMirrorPlane) != 0, c.onMirror) << c.name;
    // A point on the mirror plane has its x forced to 0: (0.25, 2, 1) gives a vertex at (0, 2, 1).
    // The other kinds keep their place exactly.
    ExpectVecNear(v->position, c.onMirror ? CrVec3{0, c.place.y, c.place.z} : c.place);
    if (target) {
      // A vertex point is joined through a member of the vertex's ring without faces.
      EXPECT_TRUE(target->RingContains(v)) << c.name;
      EXPECT_TRUE(v->FirstLineFaceless()) << c.name;
      EXPECT_EQ(v == target, c.newVertices == 0) << c.name;
    }
  }
}

TEST_F(CutPointsTest, VertexForCutPointOfALineOrFacePointOrAnIndexIsAnInternalError) {
  struct Case {
    int32_t code;
    const char* report;
  };
  // Line and face points have to be turned into vertex or free points, and indices looked up,
  // before this call. Reaching it with one of the first two ends with one report; an index or an
  // unknown code ends with the other.
  const Case cases[] = {{kCutOnLine, "CrMMeshObjWr 847"},
                        {kCutInFace, "CrMMeshObjWr 847"},
                        {0, "CrMMeshObjWr 818"},
                        {3, "CrMMeshObjWr 818"},
                        {-7, "CrMMeshObjWr 818"}};
  MeshBuilder b;
  UnitSquare sq(b);
  for (const Case& c : cases) {
    const CrMCutPoint point = {{0.5, 0, 0}, sq.v[0]->FindLineTo(sq.v[1]), c.code};
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test and the mesh
    // built above serves for each case.
    EXPECT_EXIT(VertexForCutPoint(*b.mesh(), point), testing::ExitedWithCode(kCrInternalErrorExitStatus), c.report)
        << c.code;
  }
}

TEST_F(CutPointsTest, APointNamingItselfOrALaterPointEndsTheProgramBeforeAnythingChanges) {
  MeshBuilder b;
  CutQuadStrip grid(b, 2);
  CrMMeshObj* mesh = b.mesh();
  CrMLine* line = grid.strip.bottom[0]->FindLineTo(grid.strip.bottom[1]);
  // The line point would split and the face point take a quad out, were the list checked
  // only where the index is read.
  const std::vector<CrMCutPoint> lists[] = {
      {OnLine(line, {0.5, 0, 0}), InFace(grid.strip.faces[2], {1.5, 0.5, 0}), Earlier(2)},
      {Free({0, 0, 3}), Earlier(3), Free({1, 0, 3}), Free({2, 0, 3})},
      {Earlier(0), Free({0, 0, 3})},
  };
  // An index may only name a point before its own entry. Earlier(2) at position 2 and Earlier(0)
  // at position 0 name themselves, and Earlier(3) at position 1 names a later point, which would
  // have no vertex yet when the path reaches it.
  for (const std::vector<CrMCutPoint>& points : lists) {
    EXPECT_EXIT(
        {
          CrMCutPointArray list = ListOf(points);
          ApplyCutPoints(*mesh, &list);
        },
        testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMMeshObjWr 882");
    // The joining step is called directly here and refuses the same lists with the same report, so
    // it does not rely on ApplyCutPoints having checked them.
    EXPECT_EXIT(
        {
          CrMCutPointArray list = ListOf(points);
          JoinCutPoints(*mesh, &list);
        },
        testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMMeshObjWr 882");
  }
}

TEST_F(CutPointsTest, LinePointsSplitTheirLineInEitherOrder) {
  for (bool nearFirst : {true, false}) {
    MeshBuilder b;
    CrMVertex* a = b.Vertex(0, 0, 0);
    CrMVertex* e = b.Vertex(4, 0, 0);
    CrMLine* line = b.Line(a, e);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const CrMCutPoint nearA = OnLine(line, {1, 0, 0});
    const CrMCutPoint farA = OnLine(line, {3, 0, 0});
    // Both points name the same line object, but after the first split it no longer spans 0 to 4.
    // With x = 1 first, the second point belongs to the piece from 1 to 4; with x = 3 first, to
    // the piece from 0 to 3. The split step has to find the right piece in both orders.
    CrMCutPointArray cut = nearFirst ? ListOf({nearA, farA}) : ListOf({farA, nearA});
    PrepareCutPoints(*mesh, cut);
    InsertLinePoints(*mesh, &cut);
    ASSERT_EQ(gEngine.errorState, 0) << nearFirst;

    // The list keeps its order whatever the order of the splits, so the vertex at x = 1 is entry 0
    // or entry 1 depending on which point was added first.
    CrMVertex* at1 = PointVertex(cut, nearFirst ? 0 : 1);
    CrMVertex* at3 = PointVertex(cut, nearFirst ? 1 : 0);
    ExpectVecNear(at1->position, {1, 0, 0});
    ExpectVecNear(at3->position, {3, 0, 0});
    EXPECT_EQ(cut[0].code, kCutOnVertex);
    EXPECT_EQ(cut[1].code, kCutOnVertex);
    EXPECT_TRUE(Joined(a, at1) && Joined(at1, at3) && Joined(at3, e)) << nearFirst;
    // Two splits add two vertices and two lines to the single line. No joining line is added,
    // because only the split step has run.
    EXPECT_EQ(CountsOf(mesh), (Counts{4, 3, 0})) << nearFirst;
    ExpectSound(mesh, "split line");
  }
}

TEST_F(CutPointsTest, ALinePointOnAHiddenDiagonalIsAnInternalErrorOfTheSplitStep) {
  MeshBuilder b;
  UnitSquare sq(b);
  b.mesh()->JoinQuad(sq.diagonal);
  b.mesh()->EndEdit(false);
  CrMCutPointArray cut = ListOf({OnLine(sq.diagonal, {0.5, 0.5, 0})});
  // The split step is run alone, while the diagonal still hides inside its quad. In a whole cut
  // the faces that hold face points go first, which makes the diagonal visible before it is split,
  // as the next test shows.
  EXPECT_EXIT(InsertLinePoints(*b.mesh(), &cut), testing::ExitedWithCode(kCrInternalErrorExitStatus),
              "CrMMeshObjWr 660");
}

TEST_F(CutPointsTest, ACutThroughAHiddenDiagonalKeepsItAndSplitsIt) {
  // A face point in one half and a line point on the diagonal: both halves go, and the
  // diagonal, visible now, is split.
  MeshBuilder b;
  UnitSquare sq(b);
  CrMMeshObj* mesh = b.mesh();
  mesh->JoinQuad(sq.diagonal);
  mesh->EndEdit(false);
  CrMCutPointArray cut = ListOf({InFace(sq.f[0], {0.75, 0.25, 0}), OnLine(sq.diagonal, {0.5, 0.5, 0})});
  PrepareCutPoints(*mesh, cut);
  ApplyCutPoints(*mesh, &cut);
  ASSERT_EQ(gEngine.errorState, 0);
  // In the strip test the hidden diagonals go with their quads. Here a line point still needs the
  // diagonal, so the removal of the faces has to leave it in place for the split that follows.
  EXPECT_TRUE(CrIsLiveElement(sq.diagonal));
  EXPECT_FALSE(sq.diagonal->flags & CrMLine::kQuadDiagonal);
  // The split adds one vertex and one line, the face point one vertex, and the join between the
  // two points one line: 4 + 2 = 6 and 5 + 2 = 7.
  EXPECT_EQ(CountsOf(mesh), (Counts{6, 7, 0}));
  ExpectSound(mesh, "diagonal cut");
}

TEST_F(CutPointsTest, RemoveFaceCollectTakesAQuadWholeAndATriangleAlone) {
  for (bool quad : {true, false}) {
    MeshBuilder b;
    UnitSquare sq(b);
    CrMMeshObj* mesh = b.mesh();
    if (quad) mesh->JoinQuad(sq.diagonal);
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    mesh->BeginEdit();
    CrMPtrArray<CrMVertex> corners;
    CrMPtrArray<CrMLine> sides;

    RemoveFaceCollect(*mesh, sq.f[0], &corners, &sides);
    ASSERT_EQ(gEngine.errorState, 0);
    // A quad loses both halves and its diagonal, 5 - 1 = 4 lines. A lone triangle leaves all 5
    // lines, because its outer sides are kept without a face and the diagonal still borders the
    // other triangle.
    EXPECT_EQ(CountsOf(mesh), quad ? (Counts{4, 4, 0}) : (Counts{4, 5, 1})) << quad;
    EXPECT_EQ(CrIsLiveElement(sq.diagonal), !quad);
    std::set<CrMVertex*> gotCorners(corners.begin(), corners.end());
    std::set<CrMLine*> gotSides(sides.begin(), sides.end());
    const std::set<CrMVertex*> wantCorners = quad ? std::set<CrMVertex*>{sq.v[0], sq.v[1], sq.v[2], sq.v[3]}
                                                  : std::set<CrMVertex*>{sq.v[0], sq.v[1], sq.v[2]};
    // The lines are looked up before the clean-up below, since that can hand a line to another
    // member of the vertex's ring and FindLineTo from the square's corner might then miss it.
    std::set<CrMLine*> wantSides = {sq.v[0]->FindLineTo(sq.v[1]), sq.v[1]->FindLineTo(sq.v[2])};
    if (quad) {
      wantSides.insert(sq.v[2]->FindLineTo(sq.v[3]));
      wantSides.insert(sq.v[3]->FindLineTo(sq.v[0]));
    } else {
      wantSides.insert(sq.diagonal);
    }
    // The number is checked beside the set because a set would hide a corner collected twice, for
    // example one shared by both halves of the quad.
    EXPECT_EQ(corners.Count(), quad ? 4 : 3);
    EXPECT_EQ(gotCorners, wantCorners);
    EXPECT_EQ(gotSides, wantSides);
    // What the removal leaves is what the ring clean-up needs to make the mesh sound.
    TidyVerticesAndLines(*mesh, &corners, &sides);
    ASSERT_EQ(gEngine.errorState, 0);
    // In the triangle case v0 and v2 each keep the remaining face and also hold a side without
    // faces. The clean-up gives those sides a ring member of their own, so 4 vertices become 6. In
    // the quad case no face is left and nothing has to be parted.
    EXPECT_EQ(CountsOf(mesh), quad ? (Counts{4, 4, 0}) : (Counts{6, 5, 1})) << quad;
    ExpectSound(mesh, "face removed");
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << quad;
  }
}

TEST_F(CutPointsTest, RemoveFaceCollectOfARemovedFaceIsAnInternalError) {
  MeshBuilder b;
  UnitSquare sq(b);
  // Removed ahead of both exit checks, so each of them starts from a mesh in which the face is
  // already gone while the pointer to it is still held.
  sq.f[0]->Remove(CrLoneLine::kKeep);
  EXPECT_EXIT(RemoveFaceCollect(*b.mesh(), sq.f[0], nullptr, nullptr),
              testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMMeshObjWr 709");
  EXPECT_EXIT(
      {
        CrMCutPointArray cut = ListOf({InFace(sq.f[0], {0.5, 0.2, 0})});
        CrMPtrArray<CrMVertex> vertices;
        CrMPtrArray<CrMLine> lines;
        ResolveFacePoints(*b.mesh(), &cut, &vertices, &lines);
      },
      testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMMeshObjWr 752");
}

TEST_F(CutPointsTest, FacePointsBecomeFreePointsHeldOnTheMirrorPlaneWhereTheirFaceWas) {
  MeshBuilder b;
  // A triangle in the plane x = 0, every corner held there, and one off it.
  CrMVertex* m[3] = {b.Vertex(0, 0, 0), b.Vertex(0, 1, 0), b.Vertex(0, 0, 1)};
  for (CrMVertex* v : m) v->flags |= CrMVertex::kOnMirrorPlane;
  CrMFace* onPlane = b.Face(m[0], m[1], m[2]);
  CrMFace* offPlane = b.Face(b.Vertex(2, 0, 0), b.Vertex(3, 0, 0), b.Vertex(2, 1, 0));
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  CrMCutPointArray cut =
      ListOf({InFace(onPlane, {0, 0.25, 0.25}), InFace(offPlane, {2.25, 0.25, 0}), InFace(nullptr, {5, 5, 5})});
  PrepareCutPoints(*mesh, cut);
  ApplyCutPoints(*mesh, &cut);
  ASSERT_EQ(gEngine.errorState, 0);
  // The first point keeps the mirror plane because all corners of its face were held there. The
  // third had no face at all and becomes an ordinary free point.
  const int32_t codes[3] = {kCutFreeOnMirror, kCutFree, kCutFree};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(cut[i].code, codes[i]) << i;
    EXPECT_EQ((PointVertex(cut, i)->flags & CrMVertex::kOnMirrorPlane) != 0, i == 0) << i;
  }
  // Six corners and three points make 9 vertices. The six sides of the two removed triangles stay,
  // and two lines join the three points, which makes 8.
  EXPECT_EQ(CountsOf(mesh), (Counts{9, 8, 0}));
  ExpectSound(mesh, "face points");
}

TEST_F(CutPointsTest, CollectFaceOnceTakesBothHalvesOfAQuadOnce) {
  MeshBuilder b;
  UnitSquare sq(b);
  CrMMeshObj* mesh = b.mesh();
  mesh->JoinQuad(sq.diagonal);
  CrMFace* lone = b.Face(b.Vertex(3, 0, 0), b.Vertex(4, 0, 0), b.Vertex(3, 1, 0));
  // The mark is written into the id of each collected face, and that is how a second request is
  // recognised. A value that some face already carried would make that face look collected.
  const int32_t mark = mesh->TakeFreshMark();
  CrMPtrArray<CrMFace> out;
  // Asking for one half brings in the other directly after it, so the order is f[1], f[0]. The
  // later request for f[0] and the second one for lone find the mark and add nothing, leaving 3
  // entries from 4 calls.
  for (CrMFace* f : {sq.f[1], sq.f[0], lone, lone}) CollectFaceOnce(*mesh, f, &out, mark);
  ASSERT_EQ(out.Count(), 3);
  EXPECT_EQ(out[0], sq.f[1]);
  EXPECT_EQ(out[1], sq.f[0]);
  EXPECT_EQ(out[2], lone);
  for (CrMFace* f : out) EXPECT_EQ(f->id, mark);
}

TEST_F(CutPointsTest, ListsThatCannotBeCutAsAWholeAreDeclinedAndChangeNothing) {
  struct Case {
    // A function and not a list, because the lines, faces and vertices a list points to belong to
    // one mesh, and each run below builds a new one.
    const char* name;
    std::function<std::vector<CrMCutPoint>(CutQuadStrip&)> points;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto bottomLine = [](CutQuadStrip& g) { return g.strip.bottom[0]->FindLineTo(g.strip.bottom[1]); };
  const Case cases[] = {
      {"line point at an end",
       [&](CutQuadStrip& g) {
         // The face point stands before the bad line point on purpose: a check made point by point
         // while cutting would already have taken the quad out when it met the line's end. Other
         // cases below are ordered the same way.
         return std::vector<CrMCutPoint>{InFace(g.strip.faces[2], {1.5, 0.5, 0}), OnLine(bottomLine(g), {0, 0, 0})};
       }},
      {"a single point",
       [&](CutQuadStrip& g) {
         return std::vector<CrMCutPoint>{InFace(g.strip.faces[2], {1.5, 0.5, 0})};
       }},
      {"no point", [&](CutQuadStrip&) { return std::vector<CrMCutPoint>{}; }},
      {"line point beyond the line",
       [&](CutQuadStrip& g) {
         // The bottom line runs from x = 0 to x = 1, so 1.25 lies past its end.
         return std::vector<CrMCutPoint>{OnLine(bottomLine(g), {1.25, 0, 0})};
       }},
      {"two line points at one place",
       [&](CutQuadStrip& g) {
         return std::vector<CrMCutPoint>{OnLine(bottomLine(g), {0.5, 0, 0}), Free({0.5, 0.5, 0}),
                                         OnLine(bottomLine(g), {0.5, 0, 0})};
       }},
      {"free point not a number",
       [&](CutQuadStrip& g) {
         return std::vector<CrMCutPoint>{OnVertex(g.strip.top[0]), Free({nan, 0, 0})};
       }},
      {"unknown kind",
       [&](CutQuadStrip& g) {
         return std::vector<CrMCutPoint>{OnVertex(g.strip.top[0]), {{0, 0, 0}, nullptr, -7}};
       }},
      {"vertex point without its vertex",
       [&](CutQuadStrip& g) {
         return std::vector<CrMCutPoint>{InFace(g.strip.faces[2], {1.5, 0.5, 0}), {{0, 0, 0}, nullptr, kCutOnVertex}};
       }},
  };
  for (const Case& c : cases) {
    // Both entry points have to refuse the list by themselves: a caller that goes straight to
    // ApplyCutPoints gets the same notice and an unchanged mesh.
    for (bool prepared : {true, false}) {
      MeshBuilder b;
      CutQuadStrip grid(b, 2);
      CrMMeshObj* mesh = b.mesh();
      CrMCutPointArray cut = ListOf(c.points(grid));
      const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
      mesh->BeginEdit();
      if (prepared)
        PrepareCutPoints(*mesh, cut);
      else
        ApplyCutPoints(*mesh, &cut);
      EXPECT_EQ(gEngine.errorState, kCrStateNotice) << c.name;
      EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << c.name;
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
      // The error state is global and would otherwise carry over into the next case.
      CrClearError();
    }
  }
}

// Memory running out at each allocation of the strip's cut in turn: the failure is
// recorded as no memory, and undo brings the first mesh back element for element.
TEST_F(CutPointsTest, RunningOutOfMemoryAnywhereInACutLeavesAStepThatUndoesExactly) {
  auto cutOf = [](CutQuadStrip& grid) {
    const MeshBuilder::Strip& s = grid.strip;
    return ListOf({OnLine(s.bottom[0]->FindLineTo(s.bottom[1]), {0.5, 0, 0}), InFace(s.faces[0], {0.5, 0.25, 0}),
                   OnLine(s.bottom[1]->FindLineTo(s.top[1]), {1, 0.5, 0}), InFace(s.faces[3], {1.5, 0.75, 0}),
                   OnVertex(s.top[2]), Earlier(1)});
  };
  int64_t total = 0;
  {
    MeshBuilder b;
    CutQuadStrip grid(b, 3);
    CrMCutPointArray cut = cutOf(grid);
    // The running count is never below zero, so this callback fails nothing and only counts the
    // allocations of a successful cut. The mesh and the list are built before it takes effect, so
    // their allocations are not counted.
    CrScopedAllocFailure count([&](std::size_t) { return ++total < 0; });
    PrepareCutPoints(*b.mesh(), cut);
    ApplyCutPoints(*b.mesh(), &cut);
    ASSERT_EQ(gEngine.errorState, 0);
  }
  ASSERT_GT(total, 0);
  int failures = 0;
  // Each round rebuilds the same strip and list, so allocation number failAt falls at the same
  // step as in the counted run.
  for (int64_t failAt = 0; failAt < total; ++failAt) {
    MeshBuilder b;
    CutQuadStrip grid(b, 3);
    CrMMeshObj* mesh = b.mesh();
    CrMCutPointArray cut = cutOf(grid);
    const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
    {
      int64_t calls = 0;
      // Exactly one allocation fails and later ones succeed again, so the code after the failure
      // is tested with memory available. The enclosing block ends the failing before the undo
      // below.
      CrScopedAllocFailure fail([&](std::size_t) { return calls++ == failAt; });
      PrepareCutPoints(*mesh, cut);
      if (!CrErrorSet()) ApplyCutPoints(*mesh, &cut);
    }
    // A failed allocation need not surface as an error. Such a round skips the checks on the error
    // but still has to undo exactly.
    if (CrErrorSet()) {
      ++failures;
      EXPECT_EQ(gEngine.errorState, kCrStateFailed) << failAt;
      EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory) << failAt;
    }
    CrClearError();
    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0) << failAt;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << failAt;
    closed_meshes::VerifyMesh(mesh);
  }
  // Guards against a loop that proves nothing because no injected failure ever reached the cut.
  EXPECT_GT(failures, 0);
}

// Random cut lists (points on lines, in faces, on vertices and free, now and then closing
// on an earlier point), line cuts and quad corners joined, each followed by the
// consistency check, then undo back to the first mesh element for element.
TEST_F(CutPointsTest, RandomCutsAndQuadJoinsKeepMeshesSoundAndUndoRestoresThemExactly) {
  for (StartMesh start :
       {StartMesh::kCube, StartMesh::kSphere, StartMesh::kOpenGrid, StartMesh::kHoledSphere, StartMesh::kOpenBox}) {
    for (int run = 0; run < 10; ++run) {
      MeshBuilder b;
      BuildStart(b, start);
      CrMMeshObj* mesh = b.mesh();
      const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
      // A different seed for each start mesh and run makes the engine's sequence repeatable. The
      // doubles drawn through the distribution can still differ between standard libraries, so a
      // failing run may not reproduce on another one.
      std::mt19937 random(6151u * static_cast<unsigned>(start) + run);
      std::uniform_real_distribution<double> unit(0.0, 1.0);
      // One step spans all six rounds, which is why the single backward swap at the end has to
      // reach the first mesh.
      mesh->BeginEdit();
      int cuts = 0;
      for (int step = 0; step < 6; ++step) {
        // The lists are taken anew in every round, because the round before may have removed
        // elements that older lists still point to.
        const std::vector<CrMLine*> lines = LiveOf(mesh->LineList());
        const std::vector<CrMFace*> faces = LiveOf(mesh->FaceList());
        const std::vector<CrMVertex*> vertices = LiveOf(mesh->VertexList());
        CrMCutPointArray cut;
        const int n = 2 + static_cast<int>(random() % 4);
        for (int i = 0; i < n; ++i) {
          const int kind = static_cast<int>(random() % 5);
          if (kind == 0 || (kind == 1 && faces.empty())) {
            CrMLine* line = lines[random() % lines.size()];
            // The parameter stays between 0.15 and 0.85, clear of the ends, where a line point
            // would be declined.
            ASSERT_TRUE(cut.Add(OnLine(line, line->PointAt(0.15 + 0.7 * unit(random)))));
          } else if (kind == 1) {
            CrMFace* face = faces[random() % faces.size()];
            CrMVertex* c[3];
            face->GetVertices(c);
            // s and t each lie between 0.1 and 0.5, so their sum stays below 1 and the point falls
            // strictly inside the triangle.
            const double s = 0.1 + 0.4 * unit(random);
            const double t = 0.1 + 0.4 * unit(random);
            const CrVec3 p =
                CrVecAdd(c[0]->position, CrVecAdd(CrVecScale(CrVecSub(c[1]->position, c[0]->position), s),
                                                  CrVecScale(CrVecSub(c[2]->position, c[0]->position), t)));
            ASSERT_TRUE(cut.Add(InFace(face, p)));
          } else if (kind == 2) {
            ASSERT_TRUE(cut.Add(OnVertex(vertices[random() % vertices.size()])));
          } else if (kind == 3 || i < 2) {
            const CrVec3& near = vertices[random() % vertices.size()]->position;
            ASSERT_TRUE(cut.Add(Free(CrVecAdd(near, {0.3 * unit(random), 0.3 * unit(random), 0.3 * unit(random)}))));
          } else {
            // Reached only from the third point on, as the first two fall to the branch above. The
            // index runs from 0 to i - 2, so it never names the point directly before: for i = 2
            // it is 0, for i = 4 it is 0, 1 or 2.
            ASSERT_TRUE(cut.Add(Earlier(static_cast<int32_t>(random() % (i - 1)))));
          }
        }
        const closed_meshes::Shape beforeCut = closed_meshes::ShapeOf(mesh);
        // Values 0 to 3 apply the random list, 4 cuts one line and 5 tries quad corners, so about
        // two rounds in three are list cuts.
        const int op = static_cast<int>(random() % 6);
        if (op == 4) {
          // One line cut at a point.
          CrMLine* line = lines[random() % lines.size()];
          CrMVertex* made = nullptr;
          CutLineAtPoint(*mesh, line, line->PointAt(0.15 + 0.7 * unit(random)), &made);
          if (!CrErrorSet()) {
            ASSERT_NE(made, nullptr);
          }
        } else if (op == 5) {
          // Two corners of a face's polygon joined through their quad, or only tested.
          CrMFace* face = faces.empty() ? nullptr : faces[random() % faces.size()];
          CrMFace* partner = nullptr;
          CrMLine* sides[5];
          CrMVertex* corners[4];
          if (face) {
            const int32_t k = CrGetFacePolygon(face, &partner, sides, corners, nullptr, nullptr, nullptr);
            const int32_t i = static_cast<int32_t>(random() % k);
            const bool testOnly = random() % 2;
            // The polygon has k = 4 corners for a joined quad and 3 for a lone triangle. Two steps
            // on is the opposite corner of a quad, but in a triangle it is a neighbour, for which
            // the answer has to be false.
            const bool answer = ResolveQuadCorners(*mesh, corners[i], corners[(i + 2) % k], testOnly);
            // Opposite corners of a quad are joined through it; a triangle has none.
            EXPECT_EQ(answer, k == 4);
            if (testOnly) {
              EXPECT_EQ(closed_meshes::ShapeOf(mesh), beforeCut);
            }
          }
        } else {
          PrepareCutPoints(*mesh, cut);
          if (!CrErrorSet()) ApplyCutPoints(*mesh, &cut);
        }
        // A notice is acceptable here, since random points can form a list that is declined. A
        // real failure is not, and ends the test with the data needed to find the round.
        ASSERT_FALSE(CrFailed()) << NameOf(start) << " run " << run << " step " << step << " kind "
                                 << gEngine.errorKind;
        if (CrErrorSet()) {
          // A declined list changes nothing.
          EXPECT_EQ(closed_meshes::ShapeOf(mesh), beforeCut) << NameOf(start) << " run " << run << " step " << step;
          CrClearError();
        } else {
          ++cuts;
        }
        ExpectSound(mesh, NameOf(start));
      }
      // Makes sure that not every round of a run was declined, which would leave the undo below
      // with nothing to take back.
      EXPECT_GT(cuts, 0) << NameOf(start) << " run " << run;
      mesh->SwapWithSavedLists(false);
      ASSERT_EQ(gEngine.errorState, 0);
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << NameOf(start) << " run " << run;
      closed_meshes::VerifyMesh(mesh);
    }
  }
}

TEST_F(CutPointsTest, PickedPathTheCommonFaceOfTwoPointsAndWhetherASideJoinsThem) {
  // The unit square's triangles v0 v1 v2 and v0 v2 v3 across the diagonal v0-v2.
  MeshBuilder b;
  UnitSquare sq(b);
  CrMMeshObj* mesh = b.mesh();
  CrMLine* bottom = sq.v[0]->FindLineTo(sq.v[1]);
  CrMLine* left = sq.v[0]->FindLineTo(sq.v[3]);
  struct Case {
    const char* what;
    CrMVertex* va;
    CrMLine* la;
    CrMVertex* vb;
    CrMLine* lb;
    CrMFace* face;
    bool joined;
  };
  // Each point is given as a vertex or as a line, with the other pointer null. Corner v2 and the
  // bottom side share a face, yet no side of it runs through both, so the face is found while
  // joined stays false.
  const Case cases[] = {
      {"two corners of one side", sq.v[0], nullptr, sq.v[1], nullptr, sq.f[0], true},
      {"opposite corners on the diagonal", sq.v[1], nullptr, sq.v[3], nullptr, nullptr, false},
      {"a corner and the far side", sq.v[2], nullptr, nullptr, bottom, sq.f[0], false},
      {"two sides of different faces", nullptr, bottom, nullptr, left, nullptr, false},
      {"a missing point", sq.v[0], nullptr, nullptr, nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    // Preset to the opposite of the expected value, so the check passes only if the call writes
    // the flag, also where it finds no face.
    bool joined = !c.joined;
    EXPECT_EQ(FindCommonFace(*mesh, c.va, c.la, c.vb, c.lb, &joined), c.face) << c.what;
    EXPECT_EQ(joined, c.joined) << c.what;
  }
}

TEST_F(CutPointsTest, PickedPathACutAcrossTheDiagonalSplitsBothTrianglesAndJoinsThePoints) {
  MeshBuilder b;
  UnitSquare sq(b);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  CrMPtrArray<CrMVertex> vertices;
  CrMPtrArray<CrMLine> lines;
  CrMVec3Array points;
  const CrVec3 at[3] = {{0.5, 0, 0}, {0.5, 0.5, 0}, {1, 1, 0}};
  CrMLine* on[3] = {sq.v[0]->FindLineTo(sq.v[1]), sq.diagonal, nullptr};
  // The three lists run in parallel: entry i of each describes point i, with either a vertex or a
  // line set and the other null. Null entries are added too, to keep the indices aligned.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(vertices.Add(i == 2 ? sq.v[2] : nullptr));
    ASSERT_TRUE(lines.Add(on[i]));
    ASSERT_TRUE(points.Add(at[i]));
  }
  // Bottom middle, diagonal middle, then corner v2: two splits (bottom: one face; the
  // diagonal: two), 4 + 2 = 6 vertices, 5 + 2 + 3 = 10 lines, 2 + 3 = 5 faces.
  CopyMatchingLists(*mesh, vertices, lines, points);
  ASSERT_EQ(CrErrorState(), 0);
  // The three added lines run from new vertices to the far corners of the faces they split.
  // Whichever split comes first, the second finds the other new vertex as a far corner, so one of
  // these lines is the wanted join, and the last leg to v2 is half of the diagonal.
  EXPECT_EQ(CountsOf(mesh), (Counts{6, 10, 5}));
  CrMVertex* p0 = nullptr;
  CrMVertex* p1 = nullptr;
  // The call hands back no vertices, so the new ones are found by their place. Only x and y are
  // compared, which is enough because the whole square lies at z = 0.
  for (CrMVertex* v : *mesh->VertexList()) {
    const auto at = [v](double x, double y) {
      return std::abs(v->position.x - x) + std::abs(v->position.y - y) < 1e-12;
    };
    if (at(0.5, 0.0)) p0 = v;
    if (at(0.5, 0.5)) p1 = v;
  }
  ASSERT_NE(p0, nullptr);
  ASSERT_NE(p1, nullptr);
  EXPECT_NE(p0->FindLineTo(p1), nullptr);
  EXPECT_NE(p1->FindLineTo(sq.v[2]), nullptr);
  b.VerifyAll(1);
}

TEST_F(CutPointsTest, PickedPathPathsThatCannotBeCutAreDeclinedWithoutChange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    int which;
  };
  const Case cases[] = {{"one point", 0},
                        {"a point that is no number", 1},
                        {"a line point at an end", 2},
                        {"both kinds at once", 3},
                        {"no shared face", 4},
                        {"neither kind", 5}};
  for (const Case& c : cases) {
    MeshBuilder b;
    MeshBuilder::Strip strip = b.BorderStrip(2);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const Counts before = CountsOf(mesh);
    CrMLine* bottom0 = strip.bottom[0]->FindLineTo(strip.bottom[1]);
    CrMPtrArray<CrMVertex> vertices;
    CrMPtrArray<CrMLine> lines;
    CrMVec3Array points;
    // Adds one entry to each of the three lists, so they keep the same length in every case. A
    // failed ASSERT_TRUE leaves only this lambda and not the test.
    auto add = [&](CrMVertex* v, CrMLine* l, CrVec3 p) {
      ASSERT_TRUE(vertices.Add(v));
      ASSERT_TRUE(lines.Add(l));
      ASSERT_TRUE(points.Add(p));
    };
    switch (c.which) {
      case 0: add(strip.bottom[0], nullptr, {0, 0, 0}); break;
      case 1:
        add(strip.bottom[0], nullptr, {0, 0, 0});
        add(strip.top[0], nullptr, {nan, 1, 0});
        break;
      case 2:
        // The place is the line's own end at bottom[0], where a split would make a piece of no
        // length.
        add(nullptr, bottom0, {0, 0, 0});
        add(strip.top[0], nullptr, {0, 1, 0});
        break;
      case 3:
        add(strip.bottom[0], bottom0, {0.5, 0, 0});
        add(strip.top[0], nullptr, {0, 1, 0});
        break;
      case 4:
        add(strip.bottom[0], nullptr, {0, 0, 0});
        // bottom[0] and top[2] lie at opposite ends of the two-quad strip, so no single triangle
        // holds both and there is no face to join them across.
        add(strip.top[2], nullptr, {2, 1, 0});
        break;
      default:
        add(nullptr, nullptr, {0, 0, 0});
        add(strip.top[0], nullptr, {0, 1, 0});
        break;
    }
    CopyMatchingLists(*mesh, vertices, lines, points);
    EXPECT_EQ(CrErrorState(), kCrStateNotice) << c.what;
    EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined) << c.what;
    CrClearError();
    EXPECT_EQ(CountsOf(mesh), before) << c.what;
  }
}

}  // namespace
