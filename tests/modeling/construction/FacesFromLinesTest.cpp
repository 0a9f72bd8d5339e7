// Faces from line loops: triangles before quads, the weld that leaves neighbouring faces
// sharing their lines, filling between two rows of lines, the border-weld test's
// orientation rule, deleting faces with the lines they leave loose, the refusals that
// change nothing, and seeded random fills and deletions that undo back to the start.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/construction/FacesFromLines.h"
#include "engine/modeling/division/Collapse.h"
#include "engine/modeling/division/CollapseLineOperations.h"
#include "engine/modeling/selection/Selection.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/modeling/MeshEditTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

using namespace mesh_edit;

class FacesFromLinesTest : public ModelTest {};

// Closes the building step and makes the builder's material the one new faces take.
void Settle(MeshBuilder& b) {
  b.mesh()->EndEdit(false);
  gCurrentMaterial.TakeMaterialFrom(b.mesh(), b.material());
}

int CountFaces(const CrMLine* l) { return (l->faceAB ? 1 : 0) + (l->faceBA ? 1 : 0); }

// Lines sharing both end rings with another live line.
int CountTwinned(const CrMMeshObj* mesh) {
  int n = 0;
  for (CrMLine* l : LiveOf(mesh->LineList())) n += l->HasTwinLine() ? 1 : 0;
  return n;
}

int CountHidden(const CrMMeshObj* mesh) {
  int n = 0;
  for (CrMLine* l : LiveOf(mesh->LineList())) n += (l->flags & CrMLine::kQuadDiagonal) ? 1 : 0;
  return n;
}

// Vertices standing in a ring with another vertex.
int CountCopies(const CrMMeshObj* mesh) {
  int n = 0;
  for (CrMVertex* v : LiveOf(mesh->VertexList())) n += v->ringNext != v ? 1 : 0;
  return n;
}

// Every face of the mesh has its normal along +z (all lie in z = 0 here).
void ExpectFacingUp(const CrMMeshObj* mesh) {
  for (CrMFace* f : LiveOf(mesh->FaceList())) EXPECT_GT(RawNormal(f).z, 0.0);
}

// A loop of faceless lines through the points, closed, and optionally extra lines
// between points given by index.
std::vector<CrMVertex*> LineLoop(MeshBuilder& b, const std::vector<CrVec3>& points,
                                 const std::vector<std::pair<int, int>>& extra = {}) {
  std::vector<CrMVertex*> v;
  for (const CrVec3& p : points) v.push_back(b.Vertex(p.x, p.y, p.z));
  for (size_t i = 0; i < v.size(); ++i) b.Line(v[i], v[(i + 1) % v.size()]);
  for (auto [i, j] : extra) b.Line(v[i], v[j]);
  return v;
}

TEST_F(FacesFromLinesTest, LoopsOfLinesBecomeTrianglesBeforeQuads) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> diagonals;
    Counts after;
    int hidden;
  };
  const Case cases[] = {
      // Four sides and a diagonal: two triangles on five lines, nothing hidden.
      {"square with a diagonal", {{0, 2}}, {4, 5, 2}, 0},
      // Four sides alone: one quad, its diagonal hidden.
      {"closed square", {}, {4, 5, 2}, 1},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    LineLoop(b, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, c.diagonals);
    Settle(b);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    FillAll(*mesh);
    ASSERT_FALSE(CrErrorSet()) << c.name << " kind " << gEngine.errorKind;
    ExpectSound(mesh, c.name);
    EXPECT_EQ(CountsOf(mesh), c.after) << c.name;
    EXPECT_EQ(CountHidden(mesh), c.hidden) << c.name;
    // The faces share their inner line and stand on the four old places: no copies left.
    EXPECT_EQ(CountTwinned(mesh), 0) << c.name;
    EXPECT_EQ(CountCopies(mesh), 0) << c.name;
    int inner = 0;
    for (CrMLine* l : LiveOf(mesh->LineList())) {
      EXPECT_GE(CountFaces(l), 1) << c.name;
      inner += CountFaces(l) == 2 ? 1 : 0;
    }
    EXPECT_EQ(inner, 1) << c.name;
    // Both triangles turn the same way.
    std::vector<CrMFace*> faces = LiveOf(mesh->FaceList());
    EXPECT_GT(RawNormal(faces[0]).z * RawNormal(faces[1]).z, 0.0) << c.name;
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
  }
}

TEST_F(FacesFromLinesTest, ALoopIsRefusedWhereAFaceAlreadyTurnsAtItsCornerBetweenTheSameNeighbours) {
  // A quad candidate rim[0], centre, rim[k], outside: at the centre a face already turns
  // from rim[0] to rim[k] when they are neighbours on the rim, and at no other corner.
  // A fan of many lines has a centre far longer to walk round than its two neighbours.
  struct Case {
    const char* name;
    int spokes;
    int k;
    bool accepted;
  };
  const Case cases[] = {
      {"small fan, neighbours", 5, 1, false},
      {"small fan, apart", 5, 2, true},
      {"large fan, neighbours", 60, 1, false},
      {"large fan, apart", 60, 2, true},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    MeshBuilder::Fan fan = b.ClosedFan(c.spokes);
    const CrVec3 mid = CrVecScale(CrVecAdd(fan.rim[0]->position, fan.rim[c.k]->position), 1.5);
    CrMVertex* outside = b.Vertex(mid.x, mid.y, mid.z);
    Settle(b);
    // The rings numbered as the fill numbers them once it has reached them.
    CrMPtrArray<CrMLine> lines;
    for (CrMLine* l : LiveOf(mesh->LineList())) ASSERT_TRUE(lines.AddOrFail(l));
    CrMPtrArray<CrMVertex> numbered;
    CollectLoopVertices(*mesh, lines, &numbered);
    outside->SetRingIds(-(numbered.Count() + 1));
    for (CrMVertex* v : LiveOf(mesh->VertexList())) v->SetRingIds(-v->id);
    CrLoopFill fill(*mesh);
    CrMVertex* const corners[4] = {fan.rim[0], fan.centre, fan.rim[c.k], outside};
    EXPECT_EQ(IsLoopAcceptable(fill, 4, corners), c.accepted) << c.name;
    ASSERT_FALSE(CrErrorSet()) << c.name;
    ClearElementIds(*mesh);
  }
}

TEST_F(FacesFromLinesTest, FillBesideFacesWeldsToThemAndLeavesTwoFacedLinesAlone) {
  // The unit square as two faces, and two lines from its right side's ends to (2, 0.5):
  // the triangle they close shares the square's side.
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  UnitSquare square(b);
  CrMVertex* tip = b.Vertex(2, 0.5, 0);
  b.Line(square.v[1], tip);
  b.Line(square.v[2], tip);
  Settle(b);
  CrMLine* side = square.v[1]->FindLineTo(square.v[2]);
  ASSERT_EQ(CountFaces(side), 1);
  const uint32_t diagonalFlags = square.diagonal->flags;

  FillAll(*mesh);
  ASSERT_FALSE(CrErrorSet()) << gEngine.errorKind;
  ExpectSound(mesh, "beside");
  EXPECT_EQ(CountsOf(mesh), (Counts{5, 7, 3}));
  EXPECT_EQ(CountTwinned(mesh), 0);
  EXPECT_EQ(CountCopies(mesh), 0);
  // The old faces and their inner line are as they were.
  EXPECT_TRUE(CrIsLiveElement(square.f[0]));
  EXPECT_TRUE(CrIsLiveElement(square.f[1]));
  EXPECT_EQ(square.diagonal->flags, diagonalFlags);
  EXPECT_EQ(CountFaces(square.diagonal), 2);
  // The square's right side now has the new triangle beyond it, turned alike.
  CrMLine* shared = square.v[1]->FindLineTo(square.v[2]);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(CountFaces(shared), 2);
  ExpectFacingUp(mesh);

  // Nothing is left to fill: every line with a free side has no loop to close.
  const closed_meshes::Shape filled = closed_meshes::ShapeOf(mesh);
  mesh->EndEdit(false);
  FillAll(*mesh);
  EXPECT_EQ(gEngine.errorState, kCrStateNotice);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), filled);
}

TEST_F(FacesFromLinesTest, ClosedMeshesAndEmptySelectionsAreLeftAsTheyWere) {
  struct Case {
    const char* name;
    StartMesh start;
    void (*operation)(CrMMeshObj&);
  };
  const Case cases[] = {
      {"fill all on a cube", StartMesh::kCube, FillAll},
      {"fill all on a sphere", StartMesh::kSphere, FillAll},
      {"fill the selection, none", StartMesh::kOpenGrid, FillSelected},
      {"delete the selection, none", StartMesh::kCube, DeleteSelectedFaces},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    BuildStart(b, c.start);
    CrMMeshObj* mesh = b.mesh();
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    c.operation(*mesh);
    EXPECT_EQ(gEngine.errorState, kCrStateNotice) << c.name;
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << c.name;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
    CrClearError();
  }
}

TEST_F(FacesFromLinesTest, LoopsWithoutAreaOrOpenChainsAreNotFilled) {
  struct Case {
    const char* name;
    std::vector<CrVec3> points;
    bool closed;
  };
  const Case cases[] = {
      {"collinear triangle", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, true},
      {"coincident corners", {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}, true},
      {"square folded flat", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 0, 0}}, true},
      {"open chain", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, false},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    std::vector<CrMVertex*> v;
    for (const CrVec3& p : c.points) v.push_back(b.Vertex(p.x, p.y, p.z));
    const size_t sides = c.closed ? v.size() : v.size() - 1;
    for (size_t i = 0; i < sides; ++i) b.Line(v[i], v[(i + 1) % v.size()]);
    Settle(b);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    FillAll(*mesh);
    EXPECT_EQ(gEngine.errorState, kCrStateNotice) << c.name;
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << c.name;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
    CrClearError();
  }
}

TEST_F(FacesFromLinesTest, RunningOutOfMemoryRecordsItAndUndoRestoresTheMesh) {
  // Every allocation of a fill in turn fails: each stops with no memory recorded, and
  // undoing the step gives the mesh back as it was.
  bool succeeded = false;
  int failures = 0;
  for (int failAt = 0; failAt < 400 && !succeeded; ++failAt) {
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    LineLoop(b, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 0.5, 0}}, {{0, 3}});
    Settle(b);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    int calls = 0;
    {
      CrScopedAllocFailure fail([&](std::size_t) { return calls++ == failAt; });
      FillAll(*mesh);
    }
    if (!CrErrorSet()) {
      succeeded = true;
      EXPECT_EQ(CountsOf(mesh), (Counts{5, 7, 3})) << failAt;
      ExpectSound(mesh, "filled");
      continue;
    }
    ++failures;
    ASSERT_EQ(gEngine.errorState, kCrStateFailed) << failAt;
    EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory) << failAt;
    CrClearError();
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << failAt;
    closed_meshes::VerifyMesh(mesh);
  }
  EXPECT_TRUE(succeeded);
  EXPECT_GT(failures, 0);
}

TEST_F(FacesFromLinesTest, FillingTheSelectedLinesOfAnOpenBoxClosesIt) {
  // The open box's rim is a loop of four border lines: the selected rim becomes the lid,
  // welded all round and turned outward like the rest.
  MeshBuilder b;
  BuildStart(b, StartMesh::kOpenBox);
  CrMMeshObj* mesh = b.mesh();
  CrMPtrArray<CrMLine> rim;
  for (CrMLine* l : LiveOf(mesh->LineList()))
    if (CountFaces(l) == 1) rim.Add(l);
  ASSERT_EQ(rim.Count(), 4);
  SelectOnly(*mesh, nullptr, &rim, nullptr);
  FillSelected(*mesh);
  ASSERT_FALSE(CrErrorSet()) << gEngine.errorKind;
  ExpectSound(mesh, "lid");
  EXPECT_EQ(CountsOf(mesh), (Counts{8, 18, 12}));
  EXPECT_EQ(CountTwinned(mesh), 0);
  for (CrMLine* l : LiveOf(mesh->LineList())) EXPECT_EQ(CountFaces(l), 2);
  // Every face points away from the box's middle.
  for (CrMFace* f : LiveOf(mesh->FaceList())) {
    CrMVertex* c[3];
    f->GetVertices(c);
    const CrVec3 out = CrVecSub(c[0]->position, {0.5, 0.5, 0.5});
    const CrVec3 n = RawNormal(f);
    EXPECT_GT(n.x * out.x + n.y * out.y + n.z * out.z, 0.0);
  }
}

TEST_F(FacesFromLinesTest, FillBetweenTwoRowsMakesQuadsAlongTheRungs) {
  // Bottom row y = 0 and top row y = 1 of three points each, joined by three rungs: two
  // quads whose loops each run along two rungs.
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  std::vector<CrMVertex*> bottom, top;
  for (int i = 0; i < 3; ++i) {
    bottom.push_back(b.Vertex(i, 0, 0));
    top.push_back(b.Vertex(i, 1, 0));
  }
  CrMPtrArray<CrMLine> rungs, lower, upper;
  for (int i = 0; i < 3; ++i) rungs.Add(b.Line(bottom[i], top[i]));
  for (int i = 0; i < 2; ++i) {
    lower.Add(b.Line(bottom[i], bottom[i + 1]));
    upper.Add(b.Line(top[i], top[i + 1]));
  }
  Settle(b);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  FillBetween(*mesh, rungs, lower, upper, false);
  ASSERT_FALSE(CrErrorSet()) << gEngine.errorKind;
  // The search's ring numbers are given back.
  for (CrMVertex* v : LiveOf(mesh->VertexList())) EXPECT_EQ(v->id, 0);
  ExpectSound(mesh, "rows");
  EXPECT_EQ(CountsOf(mesh), (Counts{6, 9, 4}));
  EXPECT_EQ(CountHidden(mesh), 2);
  EXPECT_EQ(CountTwinned(mesh), 0);
  // Without triangles the rows' lines come out sharp and the rungs do not; the middle
  // rung is shared by the two quads.
  int sharp = 0;
  for (CrMLine* l : LiveOf(mesh->LineList())) {
    const bool row = l->endA->position.y == l->endB->position.y;
    if (row) {
      EXPECT_TRUE(l->flags & CrMLine::kSharp);
    } else if (!(l->flags & CrMLine::kQuadDiagonal)) {
      EXPECT_FALSE(l->flags & CrMLine::kSharp);
    }
    sharp += (l->flags & CrMLine::kSharp) ? 1 : 0;
    // The rail mark is working state only.
    EXPECT_FALSE(l->flags & CrMLine::kBand);
  }
  EXPECT_EQ(sharp, 4);
  // The faces stand on copies of the old points, which went with the lines they replace.
  int middle = 0;
  for (CrMLine* l : LiveOf(mesh->LineList())) {
    if (l->endA->position.x != 1.0 || l->endB->position.x != 1.0) continue;
    ++middle;
    EXPECT_EQ(CountFaces(l), 2);
  }
  EXPECT_EQ(middle, 1);
  // The upper row ends selected; selections are no part of an edit step.
  for (CrMLine* l : LiveOf(mesh->LineList())) {
    const bool upperRow = l->endA->position.y == 1.0 && l->endB->position.y == 1.0;
    EXPECT_EQ((l->flags & CrMLine::kSelected) != 0, upperRow);
  }
  mesh->SwapWithSavedLists(false);
  mesh->ClearSelection();
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

TEST_F(FacesFromLinesTest, FillBetweenMakesTrianglesOnlyWhenAllowed) {
  // Two rungs from the bottom line's ends to one apex: a loop of three.
  for (bool triangles : {false, true}) {
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    CrMVertex* p = b.Vertex(0, 0, 0);
    CrMVertex* q = b.Vertex(1, 0, 0);
    CrMVertex* apex = b.Vertex(0.5, 1, 0);
    CrMPtrArray<CrMLine> rungs, lower, none;
    rungs.Add(b.Line(p, apex));
    rungs.Add(b.Line(q, apex));
    lower.Add(b.Line(p, q));
    Settle(b);
    FillBetween(*mesh, rungs, lower, none, triangles);
    ASSERT_FALSE(CrFailed());
    CrClearError();
    ExpectSound(mesh, "apex");
    EXPECT_EQ(mesh->FaceList()->CountElements(), triangles ? 1 : 0) << triangles;
    EXPECT_EQ(mesh->LineList()->CountElements(), 3) << triangles;
  }
}

// Two triangles along the seam y = 0 on coincident copies: below, P Q R with P (0, 0),
// Q (1, 0); above, on copies P' and Q', with S (0.5, 1), turning one way or the other.
struct Seam {
  Seam(MeshBuilder& b, bool upperCounterClockwise) {
    p = b.Vertex(0, 0, 0);
    q = b.Vertex(1, 0, 0);
    CrMVertex* r = b.Vertex(0.5, -1, 0);
    b.Face(p, r, q);
    p2 = b.mesh()->NewVertexCopy(p);
    q2 = b.mesh()->NewVertexCopy(q);
    CrMVertex* s = b.Vertex(0.5, 1, 0);
    if (upperCounterClockwise)
      b.Face(p2, q2, s);
    else
      b.Face(p2, s, q2);
    lower = p->FindLineTo(q);
    upper = p2->FindLineTo(q2);
    Settle(b);
  }
  CrMVertex *p, *q, *p2, *q2;
  CrMLine* lower = nullptr;
  CrMLine* upper = nullptr;
};

TEST_F(FacesFromLinesTest, BorderLinesWeldOnlyWhenTheyLieTogetherAndTheirFacesTurnAlike) {
  struct Case {
    bool upperCounterClockwise;  // turns like the lower face (both normals +z)
    bool reverseUpper;           // the upper line stored the other way round
    bool reverseLower;
    bool weld;
  };
  const Case cases[] = {
      {true, false, false, true},  {true, true, false, true},    {true, false, true, true},
      {true, true, true, true},    {false, false, false, false}, {false, true, false, false},
      {false, false, true, false}, {false, true, true, false},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    Seam seam(b, c.upperCounterClockwise);
    if (c.reverseUpper) seam.upper->Reverse();
    if (c.reverseLower) seam.lower->Reverse();
    CrMVertex* va = nullptr;
    CrMVertex* vb = nullptr;
    EXPECT_EQ(CanWeldBorderLines(seam.lower, seam.upper, &va, &vb), c.weld)
        << c.upperCounterClockwise << c.reverseUpper << c.reverseLower;
    // Disagreeing orientations are not an error: the caller may turn a part round.
    EXPECT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(va, seam.lower->endA);
    EXPECT_TRUE(va->RingContains(vb));
    EXPECT_TRUE(vb == seam.upper->endA || vb == seam.upper->endB);
  }
}

TEST_F(FacesFromLinesTest, BorderLinesApartOrWithTwoFacesAreNotWelded) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  Seam seam(b, true);
  // A triangle elsewhere: its lines lie on nothing.
  CrMFace* far = b.Face(b.Vertex(5, 0, 0), b.Vertex(6, 0, 0), b.Vertex(5.5, 1, 0));
  UnitSquare square(b);
  Settle(b);
  CrMLine* apart[3];
  far->GetLines(apart);
  CrMVertex* va = nullptr;
  CrMVertex* vb = nullptr;
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  for (auto [x, y] : {std::pair{seam.lower, apart[0]}, {seam.lower, seam.lower}, {seam.upper, square.diagonal}}) {
    EXPECT_FALSE(CanWeldBorderLines(x, y, &va, &vb));
    EXPECT_EQ(gEngine.errorState, kCrStateNotice);
    CrClearError();
    mesh->BeginEdit();
    WeldBorderPair(*mesh, x, y);
    EXPECT_EQ(gEngine.errorState, kCrStateNotice);
    CrClearError();
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
  }
}

TEST_F(FacesFromLinesTest, WeldingASeamLeavesOneLineWithAFaceOnEachSide) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  Seam seam(b, true);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  mesh->BeginEdit();
  WeldBorderPair(*mesh, seam.lower, seam.upper);
  ASSERT_FALSE(CrErrorSet()) << gEngine.errorKind;
  ExpectSound(mesh, "seam");
  EXPECT_EQ(CountsOf(mesh), (Counts{4, 5, 2}));
  EXPECT_EQ(CountCopies(mesh), 0);
  CrMLine* weld = nullptr;
  for (CrMLine* l : LiveOf(mesh->LineList()))
    if (CountFaces(l) == 2) weld = l;
  ASSERT_NE(weld, nullptr);
  EXPECT_EQ(weld->endA->position.y, 0.0);
  EXPECT_EQ(weld->endB->position.y, 0.0);
  ExpectFacingUp(mesh);
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

TEST_F(FacesFromLinesTest, DeletedFacesTakeTheLinesTheyLeaveLoose) {
  struct Case {
    const char* name;
    StartMesh start;  // unused for the lone triangle
    bool loneTriangle;
    int quadsSelected;  // the first faces' quads selected
    Counts after;
  };
  const Case cases[] = {
      // Its three lines go with the face, and the corners they leave without lines.
      {"lone triangle", StartMesh::kCube, true, 0, {0, 0, 0}},
      // One triangle of the cube: every line it leaves keeps its other face.
      {"cube triangle", StartMesh::kCube, false, 1, {8, 18, 11}},
      // The open grid's end quad: its diagonal, bottom, top and outer side go with the
      // two corners they leave, the shared side stays as the next quad's border.
      {"grid quad", StartMesh::kOpenGrid, false, 1, {6, 9, 4}},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    CrMPtrArray<CrMFace> chosen;
    if (c.loneTriangle) {
      chosen.Add(b.Face(b.Vertex(0, 0, 0), b.Vertex(1, 0, 0), b.Vertex(0, 1, 0)));
      Settle(b);
    } else {
      BuildStart(b, c.start);
      CrMFace* first = LiveOf(mesh->FaceList()).back();
      chosen.Add(first);
      if (CrMFace* partner = mesh->GetQuadPartner(first)) chosen.Add(partner);
    }
    SelectOnly(*mesh, &chosen, nullptr, nullptr);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    DeleteSelectedFaces(*mesh);
    ASSERT_FALSE(CrErrorSet()) << c.name << " kind " << gEngine.errorKind;
    ExpectSound(mesh, c.name);
    EXPECT_EQ(CountsOf(mesh), c.after) << c.name;
    for (CrMLine* l : LiveOf(mesh->LineList())) {
      EXPECT_GE(CountFaces(l), 1) << c.name;
      if (CountFaces(l) < 2) {
        EXPECT_FALSE(l->flags & CrMLine::kQuadDiagonal) << c.name;
      }
    }
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
  }
}

TEST_F(FacesFromLinesTest, DeletingEveryFaceEmptiesTheMesh) {
  MeshBuilder b;
  BuildStart(b, StartMesh::kSphere);
  CrMMeshObj* mesh = b.mesh();
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  DeleteAllFaces(*mesh);
  ASSERT_FALSE(CrErrorSet());
  ExpectSound(mesh, "sphere");
  EXPECT_EQ(CountsOf(mesh), (Counts{0, 0, 0}));
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

// Random holes, deletions and fills of random line and face sets, each step followed by
// the consistency check, then undo back to the first mesh.
TEST_F(FacesFromLinesTest, RandomFillsAndDeletionsKeepMeshesSoundAndUndoRestoresThemExactly) {
  for (StartMesh start :
       {StartMesh::kCube, StartMesh::kSphere, StartMesh::kOpenGrid, StartMesh::kHoledSphere, StartMesh::kOpenBox}) {
    int filled = 0;
    int deleted = 0;
    for (int run = 0; run < 8; ++run) {
      MeshBuilder b;
      BuildStart(b, start);
      CrMMeshObj* mesh = b.mesh();
      const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
      std::mt19937 random(7919u * static_cast<unsigned>(start) + run);
      mesh->BeginEdit();
      for (int step = 0; step < 16; ++step) {
        const int op = static_cast<int>(random() % 4);
        if (op == 3) {
          // A hole whose lines stay, for the fills to close again.
          std::vector<CrMFace*> faces = LiveOf(mesh->FaceList());
          if (faces.size() < 3) continue;
          CrMFace* f = faces[random() % faces.size()];
          CrMVertex* corners[3];
          f->GetVertices(corners);
          for (CrMVertex* c : corners) TouchRingStars(*mesh, c);
          f->Remove(CrLoneLine::kKeep);
          // Lines left without faces stand apart from the faced fans, on copies.
          for (CrMVertex* c : corners) CleanVertexRing(*mesh, c);
          ASSERT_FALSE(CrErrorSet());
          ExpectSound(mesh, NameOf(start));
          continue;
        }
        if (op == 0) {
          std::vector<CrMFace*> faces = LiveOf(mesh->FaceList());
          if (faces.empty()) continue;
          CrMPtrArray<CrMFace> chosen;
          for (int k = 1 + static_cast<int>(random() % 3); k > 0; --k) chosen.Add(faces[random() % faces.size()]);
          SelectOnly(*mesh, &chosen, nullptr, nullptr);
        } else if (op == 1) {
          std::vector<CrMLine*> lines = LiveOf(mesh->LineList());
          if (lines.empty()) continue;
          CrMPtrArray<CrMLine> chosen;
          for (int k = 2 + static_cast<int>(random() % 6); k > 0; --k) chosen.Add(lines[random() % lines.size()]);
          SelectOnly(*mesh, nullptr, &chosen, nullptr);
        }
        const Counts counts = CountsOf(mesh);
        const closed_meshes::Shape shape = closed_meshes::ShapeOf(mesh);
        if (op == 0)
          DeleteSelectedFaces(*mesh);
        else if (op == 1)
          FillSelected(*mesh);
        else
          FillAll(*mesh);
        ASSERT_FALSE(CrFailed()) << NameOf(start) << " run " << run << " step " << step << " op " << op << " kind "
                                 << gEngine.errorKind;
        if (CrErrorSet()) {
          EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
          EXPECT_EQ(CountsOf(mesh), counts) << NameOf(start) << " op " << op;
          EXPECT_EQ(closed_meshes::ShapeOf(mesh), shape) << NameOf(start) << " op " << op;
        } else if (op == 0) {
          ++deleted;
        } else {
          ++filled;
        }
        CrClearError();
        ExpectSound(mesh, NameOf(start));
        for (CrMVertex* v : LiveOf(mesh->VertexList())) ASSERT_FALSE(v->flags & 0x40u);
      }
      mesh->SwapWithSavedLists(false);
      ASSERT_EQ(gEngine.errorState, 0);
      // Selections are no part of an edit step.
      mesh->ClearSelection();
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << NameOf(start) << " run " << run;
      closed_meshes::VerifyMesh(mesh);
    }
    EXPECT_GT(deleted, 0) << NameOf(start);
    EXPECT_GT(filled, 0) << NameOf(start);
  }
}

}  // namespace
