// Line collapse and vertex merge: collapsing lines of closed meshes in random orders with
// the consistency check after every step and undo back to the first mesh, the collapse
// of a line between two triangles, the refusals that keep the surface sound, merging
// vertices that share a line, a quad or nothing, and the touches the undo step needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/division/Collapse.h"
#include "engine/modeling/division/CollapseLineOperations.h"
#include "engine/modeling/selection/PartCollection.h"
#include "engine/modeling/selection/Selection.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

using namespace closed_meshes;

class CrMMeshObjCollapseTest : public ModelTest {};

std::vector<CrMLine*> LiveLines(const CrMMeshObj* mesh) {
  std::vector<CrMLine*> lines;
  for (CrMElement* e = mesh->LineList()->First(); e; e = e->next) lines.push_back(static_cast<CrMLine*>(e));
  return lines;
}

int Lines(const CrMMeshObj* m) { return m->LineList()->CountElements(); }
int Faces(const CrMMeshObj* m) { return m->FaceList()->CountElements(); }
int Vertices(const CrMMeshObj* m) { return m->VertexList()->CountElements(); }

// The collapse as the document's commands run it: the touch, then the collapse.
bool Collapse(CrMMeshObj* mesh, CrMLine* line, CrMVertex* dissolve, CrMVertex** survivor = nullptr) {
  TouchForCollapse(*mesh, line);
  if (CrFailed()) return false;
  return CollapseLine(*mesh, line, dissolve, survivor, nullptr, nullptr);
}

// Euler characteristic V - L + F.
int Euler(const CrMMeshObj* m) { return Vertices(m) - Lines(m) + Faces(m); }

struct RandomCase {
  const char* name;
  int kind;  // 0 cube, 1 sphere, 2 open box, 3 grid of quads, 4 sphere with a triangular hole
  int runs;
};

// Collapses every line of the mesh in random orders (seeded), passing over refusals,
// until no line collapses; the consistency check runs after every step, and undo brings
// the first mesh back element for element. A closed surface stays closed and keeps its
// Euler characteristic, and ends as a tetrahedron.
void RunRandomCollapses(const RandomCase& c) {
  const bool closed = c.kind < 2;
  for (int run = 0; run < c.runs; ++run) {
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    if (c.kind == 0) Cube(b);
    if (c.kind == 1) Sphere(b, 6, 4);
    if (c.kind == 2) Cube(b, true);
    if (c.kind == 4) {
      Sphere(b, 6, 4);
      mesh->FaceList()->First()->Remove(CrLoneLine::kKeep);
    }
    if (c.kind == 3) {
      MeshBuilder::Strip strip = b.BorderStrip(3);
      for (int i = 0; i < 3; ++i) mesh->JoinQuad(strip.bottom[i]->FindLineTo(strip.top[i + 1]));
    }
    mesh->EndEdit(false);
    ASSERT_EQ(gEngine.errorState, 0);
    const Shape first = ShapeOf(mesh);
    const int euler = Euler(mesh);
    std::mt19937 random(1000u * c.kind + run);

    mesh->BeginEdit();
    int collapsed = 0;
    for (bool progress = true; progress;) {
      progress = false;
      std::vector<CrMLine*> order = LiveLines(mesh);
      std::shuffle(order.begin(), order.end(), random);
      for (CrMLine* line : order) {
        if (!CrIsLiveElement(line)) continue;
        const int choice = static_cast<int>(random() % 3);
        CrMVertex* dissolve = choice == 0 ? nullptr : choice == 1 ? line->endA : line->endB;
        const int faces = Faces(mesh);
        const bool done = Collapse(mesh, line, dissolve);
        ASSERT_FALSE(CrFailed()) << c.name << " run " << run << " kind " << gEngine.errorKind;
        CrClearError();
        VerifyMesh(mesh);
        ASSERT_TRUE(FacesAreSound(mesh)) << c.name << " run " << run;
        if (done) {
          ++collapsed;
          progress = true;
        }
        if (!closed) continue;
        ASSERT_TRUE(mesh->IsClosed()) << c.name << " run " << run;
        ASSERT_EQ(Euler(mesh), euler) << c.name << " run " << run;
        ASSERT_EQ(Faces(mesh), done ? faces - 2 : faces) << c.name << " run " << run;
      }
    }
    if (closed) {
      EXPECT_EQ(Vertices(mesh), 4) << c.name << " run " << run;
      EXPECT_EQ(Faces(mesh), 4) << c.name << " run " << run;
    }
    EXPECT_GT(collapsed, 0);

    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0) << c.name << " run " << run;
    EXPECT_EQ(ShapeOf(mesh), first) << c.name << " run " << run;
    VerifyMesh(mesh);
  }
}

TEST_F(CrMMeshObjCollapseTest, RandomCollapsesKeepClosedMeshesSoundAndUndoRestoresThemExactly) {
  for (const RandomCase& c : {RandomCase{"cube", 0, 150}, RandomCase{"sphere", 1, 150}}) RunRandomCollapses(c);
}

TEST_F(CrMMeshObjCollapseTest, RandomCollapsesKeepOpenMeshesSoundAndUndoRestoresThemExactly) {
  for (const RandomCase& c :
       {RandomCase{"open box", 2, 100}, RandomCase{"quads", 3, 100}, RandomCase{"triangular hole", 4, 100}})
    RunRandomCollapses(c);
}

TEST_F(CrMMeshObjCollapseTest, LineBetweenTwoTrianglesBecomesOneVertexWhereTheDissolvingEndSays) {
  // A closed fan of six round an interior centre: collapsing a spoke takes the two
  // triangles beside it, merges their other sides pairwise and leaves one vertex.
  struct Case {
    int dissolve;  // 0 none (midpoint), 1 end A, 2 end B
  };
  for (const Case c : {Case{0}, Case{1}, Case{2}}) {
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    MeshBuilder::Fan fan = b.ClosedFan(6);
    mesh->EndEdit(false);
    CrMLine* spoke = fan.centre->FindLineTo(fan.rim[0]);
    ASSERT_NE(spoke, nullptr);
    CrMVertex* a = spoke->endA;
    CrMVertex* bEnd = spoke->endB;
    const CrVec3 pa = a->position;
    const CrVec3 pb = bEnd->position;
    CrMVertex* dissolve = c.dissolve == 0 ? nullptr : c.dissolve == 1 ? a : bEnd;
    mesh->BeginEdit();
    CrMVertex* survivor = nullptr;
    CrMLine* w1 = nullptr;
    CrMLine* w2 = nullptr;
    TouchForCollapse(*mesh, spoke);
    ASSERT_TRUE(CollapseLine(*mesh, spoke, dissolve, &survivor, &w1, &w2));
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(survivor, a) << c.dissolve;
    EXPECT_NE(w1, nullptr);
    EXPECT_NE(w2, nullptr);
    EXPECT_EQ(Vertices(mesh), 6);
    EXPECT_EQ(Faces(mesh), 4);
    EXPECT_EQ(Lines(mesh), 9);
    const CrVec3 expected = c.dissolve == 0   ? CrVec3{(pa.x + pb.x) / 2, (pa.y + pb.y) / 2, (pa.z + pb.z) / 2}
                            : c.dissolve == 1 ? pb
                                              : pa;
    ExpectVecNear(survivor->position, expected);
    VerifyMesh(mesh);
  }
}

TEST_F(CrMMeshObjCollapseTest, TetrahedronLinesCloseCapsAndAreRefusedWithNothingChanged) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  b.Tetrahedron();
  mesh->EndEdit(false);
  const Shape before = ShapeOf(mesh);
  mesh->BeginEdit();
  for (CrMLine* line : LiveLines(mesh)) {
    EXPECT_FALSE(CanCollapseLine(*mesh, line));
    EXPECT_FALSE(Collapse(mesh, line, nullptr));
    EXPECT_FALSE(CrFailed());
  }
  EXPECT_EQ(ShapeOf(mesh), before);
}

TEST_F(CrMMeshObjCollapseTest, LineWhoseEndsShareAThirdNeighbourIsRefusedNamingTheTwoLines) {
  // The line p-q has the triangles p-r-q and q-s-p; t is joined to p and to q through the
  // faces s-t-p and q-t-s, which are not beside p-q. Merging p and q would put two lines
  // between the merged vertex and t.
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  CrMVertex* p = b.Vertex(0, 0, 0);
  CrMVertex* q = b.Vertex(1, 0, 0);
  CrMVertex* r = b.Vertex(0.5, -1, 0);
  CrMVertex* s = b.Vertex(0.5, 1, 0);
  CrMVertex* t = b.Vertex(0.5, 3, 0);
  b.Face(p, r, q);
  b.Face(q, s, p);
  b.Face(s, t, p);
  b.Face(q, t, s);
  mesh->EndEdit(false);
  CrMLine* pq = p->FindLineTo(q);
  ASSERT_NE(pq, nullptr);
  const Shape before = ShapeOf(mesh);
  mesh->BeginEdit();
  CrMVertex* survivor = p;
  CrMLine* around = nullptr;
  CrMLine* joining = nullptr;
  TouchForCollapse(*mesh, pq);
  const bool done = CollapseLine(*mesh, pq, nullptr, &survivor, &around, &joining);
  EXPECT_FALSE(done);
  EXPECT_EQ(survivor, nullptr);
  ASSERT_NE(around, nullptr);
  ASSERT_NE(joining, nullptr);
  EXPECT_TRUE(around->HasEnd(t) && joining->HasEnd(t));
  EXPECT_EQ(ShapeOf(mesh), before);
  EXPECT_FALSE(CrFailed());
}

TEST_F(CrMMeshObjCollapseTest, FacelessCollapseMovesTheLinesAndLeavesADoublingLineWhereItIs) {
  // A loose path a-b-c and a loose line a-d, b-d: collapsing a-b (b dissolving) moves b's
  // line to c onto a and drops the b-d line that would double a-d.
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  CrMVertex* a = b.Vertex(0, 0, 0);
  CrMVertex* bv = b.Vertex(1, 0, 0);
  CrMVertex* c = b.Vertex(2, 0, 0);
  CrMVertex* d = b.Vertex(1, 1, 0);
  CrMLine* ab = b.Line(a, bv);
  b.Line(bv, c);
  b.Line(a, d);
  b.Line(bv, d);
  mesh->EndEdit(false);
  const Shape before = ShapeOf(mesh);
  mesh->BeginEdit();
  CrMVertex* survivor = nullptr;
  ASSERT_TRUE(Collapse(mesh, ab, bv, &survivor));
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(survivor, a);
  EXPECT_EQ(Vertices(mesh), 3);
  EXPECT_EQ(Lines(mesh), 2);
  EXPECT_NE(a->FindLineTo(c), nullptr);
  EXPECT_NE(a->FindLineTo(d), nullptr);
  EXPECT_FALSE(CrIsLiveElement(bv));
  VerifyMesh(mesh);
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(ShapeOf(mesh), before);
}

TEST_F(CrMMeshObjCollapseTest, FacelessCollapseThatWouldDoubleAFaceCarryingLineIsDeclined) {
  // A loose line a-b beside a triangle b-c-d whose corner c is also joined to a: moving
  // b's lines onto a would put the face's side b-c on top of the line a-c.
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  CrMVertex* a = b.Vertex(0, 0, 0);
  CrMVertex* bv = b.Vertex(1, 0, 0);
  CrMVertex* c = b.Vertex(1, 1, 0);
  CrMVertex* d = b.Vertex(2, 0, 0);
  b.Face(bv, d, c);
  CrMLine* ab = b.Line(a, bv);
  b.Line(a, c);
  mesh->EndEdit(false);
  const Shape before = ShapeOf(mesh);
  mesh->BeginEdit();
  EXPECT_FALSE(CanCollapseLine(*mesh, ab));
  EXPECT_FALSE(Collapse(mesh, ab, bv));
  EXPECT_EQ(gEngine.errorState, kCrStateNotice);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  EXPECT_EQ(ShapeOf(mesh), before);
  CrClearError();

  // Called on its own, the faceless collapse declines as well.
  CrMVertex* survivor = a;
  CollapseFacelessLine(*mesh, ab, bv, &survivor);
  EXPECT_EQ(survivor, nullptr);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  EXPECT_EQ(ShapeOf(mesh), before);
  CrClearError();

  // Merging the two is refused the same way, and the loose line stays.
  MergeVertices(*mesh, a, bv);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  EXPECT_EQ(ShapeOf(mesh), before);
}

TEST_F(CrMMeshObjCollapseTest, MergingVerticesGivesTheMeshThePartDescribes) {
  // Sharing a line: the spoke of a closed fan; the merged vertex stands where the second
  // vertex stood, two triangles go.
  {
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    MeshBuilder::Fan fan = b.ClosedFan(6);
    mesh->EndEdit(false);
    mesh->BeginEdit();
    const CrVec3 where = fan.rim[2]->position;
    MergeVertices(*mesh, fan.centre, fan.rim[2]);
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(Vertices(mesh), 6);
    EXPECT_EQ(Faces(mesh), 4);
    EXPECT_EQ(Lines(mesh), 9);
    int atPlace = 0;
    for (CrMElement* e = mesh->VertexList()->First(); e; e = e->next) {
      const CrVec3& p = static_cast<CrMVertex*>(e)->position;
      if (std::fabs(p.x - where.x) < 1e-12 && std::fabs(p.y - where.y) < 1e-12) ++atPlace;
    }
    EXPECT_EQ(atPlace, 1);
    VerifyMesh(mesh);
  }
  // Sharing a face: opposite corners of a quad, joined by its hidden diagonal. The quad
  // goes and its sides merge pairwise.
  {
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    MeshBuilder::Strip strip = b.BorderStrip(2);
    CrMLine* diagonal = strip.bottom[0]->FindLineTo(strip.top[1]);
    ASSERT_NE(diagonal, nullptr);
    ASSERT_TRUE(mesh->JoinQuad(diagonal));
    mesh->EndEdit(false);
    mesh->BeginEdit();
    MergeVertices(*mesh, strip.bottom[0], strip.top[1]);
    ASSERT_EQ(gEngine.errorState, 0);
    // Six vertices less the merged one and the corner whose two sides, both borders,
    // merged into a line without faces that then went.
    EXPECT_EQ(Vertices(mesh), 4);
    EXPECT_EQ(Faces(mesh), 2);
    EXPECT_EQ(Lines(mesh), 5);
    EXPECT_FALSE(CrIsLiveElement(diagonal));
    VerifyMesh(mesh);
  }
  // On different components: no line joins their rings, so nothing happens.
  {
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    MeshBuilder::Tetra one = b.Tetrahedron();
    std::vector<CrMVertex*> cube = Cube(b);
    mesh->EndEdit(false);
    const Shape before = ShapeOf(mesh);
    mesh->BeginEdit();
    MergeVertices(*mesh, one.v[0], cube[7]);
    EXPECT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(ShapeOf(mesh), before);
  }
}

TEST_F(CrMMeshObjCollapseTest, CollapsingTheShortestLineAtAVertexTakesItsNearestNeighbour) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  MeshBuilder::Fan fan = b.ClosedFan(6);
  fan.rim[3]->position = {-0.25, 0, 0};
  mesh->EndEdit(false);
  mesh->BeginEdit();
  EXPECT_EQ(CollapseShortestLineAt(*mesh, fan.centre), 0);
  // The centre dissolves: the merged vertex stands where the nearest rim vertex stood.
  EXPECT_EQ(Vertices(mesh), 6);
  EXPECT_EQ(Faces(mesh), 4);
  int atPlace = 0;
  for (CrMElement* e = mesh->VertexList()->First(); e; e = e->next) {
    const CrVec3& p = static_cast<CrMVertex*>(e)->position;
    if (std::fabs(p.x + 0.25) < 1e-12 && std::fabs(p.y) < 1e-12) ++atPlace;
  }
  EXPECT_EQ(atPlace, 1);
  VerifyMesh(mesh);
}

TEST_F(CrMMeshObjCollapseTest, RemovingAFaceKeepingItsLinesSplitsCornersWhoseFansFallApart) {
  // The middle of three triangles of an open fan goes. The centre is left with two fans
  // and becomes two coincident copies; the far side, now a line without faces, leaves
  // both its ends onto copies of their own.
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  MeshBuilder::Fan fan = b.OpenFan(3);
  mesh->EndEdit(false);
  mesh->BeginEdit();
  EXPECT_EQ(RemoveFaceKeepLines(*mesh, fan.faces[1]), 0);
  EXPECT_EQ(Faces(mesh), 2);
  EXPECT_EQ(Lines(mesh), 7);
  EXPECT_EQ(Vertices(mesh), 8);
  EXPECT_NE(fan.centre->ringNext, fan.centre);
  EXPECT_NE(fan.rim[1]->ringNext, fan.rim[1]);
  EXPECT_NE(fan.rim[2]->ringNext, fan.rim[2]);
  VerifyMesh(mesh);
}

TEST_F(CrMMeshObjCollapseTest, TwinLinesAlongASeamCollapseTogetherAndTheSeamIsWelded) {
  // Two strips meeting along a seam y = 1 whose vertices are coincident copies: the seam
  // line of the lower strip and its twin in the upper one collapse together, and the two
  // border lines left along the seam are welded into one.
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  MeshBuilder::Strip lower = b.BorderStrip(2);
  std::vector<CrMVertex*> seam, upper;
  for (int i = 0; i <= 2; ++i) {
    seam.push_back(mesh->NewVertexCopy(lower.top[i]));
    upper.push_back(b.Vertex(i, 2, 0));
  }
  for (int i = 0; i < 2; ++i) {
    b.Face(seam[i], seam[i + 1], upper[i + 1]);
    b.Face(seam[i], upper[i + 1], upper[i]);
  }
  mesh->EndEdit(false);
  ASSERT_EQ(gEngine.errorState, 0);
  const Shape before = ShapeOf(mesh);
  CrMLine* line = lower.top[1]->FindLineTo(lower.top[2]);
  ASSERT_NE(line, nullptr);
  ASSERT_TRUE(line->HasTwinLine());
  EXPECT_TRUE(CanCollapseRings(*mesh, line));

  // Without a vertex named each twin dissolves its end B: everything ends at end A.
  const CrVec3 place = line->endA->position;
  mesh->BeginEdit();
  CrMVertex* survivor = nullptr;
  ASSERT_TRUE(Collapse(mesh, line, nullptr, &survivor));
  EXPECT_EQ(gEngine.errorState, 0);
  ASSERT_NE(survivor, nullptr);
  // The collapse makes two of the seam's three pairs of copies one pair (12 - 2), and
  // the weld makes each of the two pairs left one vertex (10 - 2).
  EXPECT_EQ(Vertices(mesh), 8);
  EXPECT_EQ(Faces(mesh), 6);
  ASSERT_TRUE(CrIsLiveElement(survivor));
  ExpectVecNear(survivor->position, place);
  EXPECT_EQ(survivor->ringNext, survivor);
  // The remaining seam line has a face on each side and no twin.
  int seamLines = 0;
  for (CrMElement* e = mesh->LineList()->First(); e; e = e->next) {
    auto* l = static_cast<CrMLine*>(e);
    if (l->endA->position.y != 1.0 || l->endB->position.y != 1.0) continue;
    ++seamLines;
    EXPECT_TRUE(l->faceAB && l->faceBA);
    EXPECT_FALSE(l->HasTwinLine());
  }
  EXPECT_EQ(seamLines, 1);
  VerifyMesh(mesh);

  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(ShapeOf(mesh), before);
  VerifyMesh(mesh);
}

TEST_F(CrMMeshObjCollapseTest, CollapsedVertexTakesTheKeptEndsTextureCoordinatesUnlessOnASeam) {
  struct Case {
    bool seam;  // the kept end has two values in one material
  };
  for (const Case c : {Case{false}, Case{true}}) {
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    MeshBuilder::Fan fan = b.ClosedFan(6);
    CrMShader* textured = b.Material(true);
    for (CrMFace* f : fan.faces) {
      f->SetShader(textured);
      CrMVertex* corners[3];
      f->GetVertices(corners);
      double uv[6];
      for (int i = 0; i < 3; ++i) {
        const bool centre = corners[i] == fan.centre;
        uv[2 * i] = centre ? 0.5 : 0.5 + 0.5 * corners[i]->position.x;
        uv[2 * i + 1] = centre ? 0.5 : 0.5 + 0.5 * corners[i]->position.y;
      }
      f->SetTexCoords(uv);
    }
    if (c.seam) fan.centre->SetUVInFace(fan.faces[3], 0.25, 0.25);
    mesh->EndEdit(false);
    CrMLine* spoke = fan.centre->FindLineTo(fan.rim[0]);
    mesh->BeginEdit();
    CrMVertex* survivor = nullptr;
    // The centre dissolves: the merged vertex stands where the rim vertex stood, at
    // texture coordinates (1, 0.5).
    ASSERT_TRUE(Collapse(mesh, spoke, fan.centre, &survivor));
    ASSERT_EQ(gEngine.errorState, 0);
    ASSERT_NE(survivor, nullptr);
    int atRim = 0, atCentre = 0, faces = 0;
    survivor->ForEachLine([&](CrMLine* e, CrMLine*) {
      CrMFace* f = e->FaceAt(survivor);
      if (!f) return true;
      ++faces;
      double u = 0, v = 0;
      survivor->GetUVInFace(f, &u, &v);
      if (u == 1.0 && v == 0.5) ++atRim;
      if (u == 0.5 && v == 0.5) ++atCentre;
      return true;
    });
    EXPECT_EQ(faces, 4) << c.seam;
    // Without a seam the four faces left round it take the rim vertex's value; on a seam
    // each keeps the value it had at the centre.
    EXPECT_EQ(atRim, c.seam ? 0 : 4) << c.seam;
    EXPECT_EQ(atCentre, c.seam ? 3 : 0) << c.seam;
    VerifyMesh(mesh);
  }
}

TEST_F(CrMMeshObjCollapseTest, RunningOutOfMemoryBeforeACollapseLeavesTheMeshAsItWas) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  Cube(b);
  mesh->EndEdit(false);
  const Shape before = ShapeOf(mesh);
  CrMLine* line = mesh->LineList()->First();
  mesh->BeginEdit();
  {
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    TouchForCollapse(*mesh, line);
    EXPECT_TRUE(CrFailed());
    EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
    EXPECT_FALSE(CollapseLine(*mesh, line, nullptr, nullptr, nullptr, nullptr));
    CrMPtrArray<CrMVertex> vertices;
    CollectPartWithRings(*mesh, line->endA, &vertices, nullptr, nullptr);
  }
  EXPECT_EQ(ShapeOf(mesh), before);
  CrClearError();
  {
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    CrMPtrArray<CrMVertex> vertices;
    mesh->TouchRevision();
    CollectPartWithRings(*mesh, line->endA, &vertices, nullptr, nullptr);
    EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
    EXPECT_EQ(vertices.Count(), 0);
  }
  CrClearError();
}

TEST_F(CrMMeshObjCollapseTest, CapAcrossASeamIsRefusedByTheRingTest) {
  // A tetrahedron whose top corner is split into two coincident copies: the lines from
  // the bottom corner to the two copies are twins, and collapsing them would close a cap.
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  CrMVertex* v0 = b.Vertex(0, 0, 0);
  CrMVertex* v1 = b.Vertex(1, 0, 0);
  CrMVertex* v2 = b.Vertex(0, 1, 0);
  CrMVertex* v3 = b.Vertex(0, 0, 1);
  CrMVertex* copy = mesh->NewVertexCopy(v3);
  b.Face(v0, v2, v1);
  b.Face(v0, v1, v3);
  b.Face(v0, copy, v2);
  b.Face(v1, v2, v3);
  mesh->EndEdit(false);
  const Shape before = ShapeOf(mesh);
  const int32_t revision = mesh->GetRevision();
  CrMLine* line = v0->FindLineTo(v3);
  ASSERT_EQ(line->CountTwinLines(), 2);
  EXPECT_FALSE(CanCollapseRings(*mesh, line));
  // The marks it wrote are given back, and so is the revision stamp.
  EXPECT_EQ(mesh->GetRevision(), revision);
  mesh->BeginEdit();
  EXPECT_FALSE(Collapse(mesh, line, nullptr));
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(ShapeOf(mesh), before);
  VerifyMesh(mesh);
}

TEST_F(CrMMeshObjCollapseTest, TouchesBackUpTheNeighbourhoodTheyName) {
  struct Case {
    const char* name;
    std::function<void(CrMMeshObj*, const MeshBuilder::Fan&)> touch;
    int vertices, lines, faces;  // backed up, out of 7, 12 and 6
  };
  auto spoke = [](const MeshBuilder::Fan& f) { return f.centre->FindLineTo(f.rim[0]); };
  const Case cases[] = {
      {"neighbourhood of the centre",
       [](CrMMeshObj* m, const MeshBuilder::Fan& f) { m->TouchVertexNeighbourhood(f.centre); }, 7, 12, 6},
      {"neighbourhood of a rim vertex",
       [](CrMMeshObj* m, const MeshBuilder::Fan& f) { m->TouchVertexNeighbourhood(f.rim[0]); }, 4, 10, 2},
      {"star of a rim vertex", [](CrMMeshObj* m, const MeshBuilder::Fan& f) { TouchVertexStar(*m, f.rim[0]); }, 4, 6,
       2},
      {"ring stars of the centre", [](CrMMeshObj* m, const MeshBuilder::Fan& f) { TouchRingStars(*m, f.centre); }, 7,
       12, 6},
      {"face", [](CrMMeshObj* m, const MeshBuilder::Fan& f) { TouchFace(*m, f.faces[0]); }, 3, 7, 1},
      {"faces of a spoke", [&](CrMMeshObj* m, const MeshBuilder::Fan& f) { TouchLineFaces(*m, spoke(f)); }, 4, 5, 2},
      {"neighbourhood of a spoke",
       [&](CrMMeshObj* m, const MeshBuilder::Fan& f) { m->TouchLineNeighbourhood(spoke(f)); }, 7, 12, 6},
      {"for collapse", [&](CrMMeshObj* m, const MeshBuilder::Fan& f) { TouchForCollapse(*m, spoke(f)); }, 7, 12, 6},
  };
  auto backedUp = [](const auto* list) {
    int n = 0;
    for (const CrMElement* e = list->First(); e; e = e->next) n += e->editState == CrMElement::kBackedUp;
    return n;
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    MeshBuilder::Fan fan = b.ClosedFan(6);
    mesh->EndEdit(false);
    mesh->BeginEdit();
    c.touch(mesh, fan);
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    EXPECT_EQ(backedUp(mesh->VertexList()), c.vertices) << c.name;
    EXPECT_EQ(backedUp(mesh->LineList()), c.lines) << c.name;
    EXPECT_EQ(backedUp(mesh->FaceList()), c.faces) << c.name;
  }
}

TEST_F(CrMMeshObjCollapseTest, RingCleanUpGathersLooseLinesOnOneMemberWithoutFaces) {
  // A ring of three copies: a holds a triangle and a loose line to r, a2 a loose line to
  // p, a3 one to q. The members without faces merge into one, and a's loose line moves
  // there too, so that no member mixes lines with and without faces.
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  CrMVertex* a = b.Vertex(0, 0, 0);
  b.Face(a, b.Vertex(1, 0, 0), b.Vertex(0, 1, 0));
  CrMVertex* r = b.Vertex(-1, -1, 0);
  b.Line(a, r);
  CrMVertex* a2 = mesh->NewVertexCopy(a);
  CrMVertex* a3 = mesh->NewVertexCopy(a);
  CrMVertex* p = b.Vertex(0, 0, 1);
  CrMVertex* q = b.Vertex(0, 0, -1);
  b.Line(a2, p);
  b.Line(a3, q);
  mesh->EndEdit(false);
  const Shape before = ShapeOf(mesh);
  ASSERT_EQ(a->FaceMix(), 2);

  BackUpAllNeighbourhoods(*mesh);
  CrMVertex* kept = CleanVertexRing(*mesh, a);
  ASSERT_EQ(gEngine.errorState, 0);
  // The first loose member in ring order keeps the lines; the other is gone.
  ASSERT_TRUE(kept == a2 || kept == a3);
  EXPECT_FALSE(CrIsLiveElement(kept == a2 ? a3 : a2));
  EXPECT_EQ(a->FaceMix(), 0);
  EXPECT_EQ(kept->CountLines(), 3);
  for (CrMVertex* far : {p, q, r}) EXPECT_NE(kept->FindLineTo(far), nullptr);
  EXPECT_TRUE(a->RingContains(kept));
  EXPECT_EQ(Vertices(mesh), 7);
  EXPECT_EQ(Lines(mesh), 6);
  VerifyMesh(mesh);
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(ShapeOf(mesh), before);
}

TEST_F(CrMMeshObjCollapseTest, DoubledLooseLinesBetweenTwoRingsKeepOne) {
  // Two loose lines join the same two rings: tidying the ring removes one of them and
  // keeps the other, so the rings stay joined.
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  CrMVertex* a = b.Vertex(0, 0, 0);
  CrMVertex* c = b.Vertex(1, 0, 0);
  CrMVertex* a2 = mesh->NewVertexCopy(a);
  CrMVertex* c2 = mesh->NewVertexCopy(c);
  b.Line(a, c);
  b.Line(a2, c2);
  mesh->EndEdit(false);
  BackUpAllNeighbourhoods(*mesh);
  RemoveVertexLines(*mesh, a);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(Lines(mesh), 1);
  EXPECT_NE(a->FindLineBetweenRings(c), nullptr);
}

TEST_F(CrMMeshObjCollapseTest, TidyingListedVerticesAndLinesCleansEachRingAndTwinSetOnce) {
  // A triangle corner a with two loose ring copies, and two loose lines doubling the
  // join of two other rings; every member is listed, some twice, and removed elements
  // among them are passed over.
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  CrMVertex* a = b.Vertex(0, 0, 0);
  b.Face(a, b.Vertex(1, 0, 0), b.Vertex(0, 1, 0));
  CrMVertex* a2 = mesh->NewVertexCopy(a);
  CrMVertex* a3 = mesh->NewVertexCopy(a);
  b.Line(a2, b.Vertex(0, 0, 1));
  b.Line(a3, b.Vertex(0, 0, -1));
  CrMVertex* c = b.Vertex(5, 0, 0);
  CrMVertex* d = b.Vertex(6, 0, 0);
  CrMLine* cd = b.Line(c, d);
  CrMLine* cd2 = b.Line(mesh->NewVertexCopy(c), mesh->NewVertexCopy(d));
  CrMVertex* gone = b.Vertex(9, 9, 9);
  mesh->EndEdit(false);
  const Shape before = ShapeOf(mesh);

  BackUpAllNeighbourhoods(*mesh);
  gone->Remove();
  CrMPtrArray<CrMVertex> vertices;
  for (CrMVertex* v : {a3, a, a2, a3, gone}) ASSERT_TRUE(vertices.AddOrFail(v));
  CrMPtrArray<CrMLine> lines;
  for (CrMLine* e : {cd, cd2, cd}) ASSERT_TRUE(lines.AddOrFail(e));
  TidyVerticesAndLines(*mesh, &vertices, &lines);
  ASSERT_EQ(gEngine.errorState, 0);

  // The loose copies became one member holding both loose lines; one of the doubled
  // lines is left, so c's and d's rings stay joined.
  int looseMembers = 0;
  a->ForEachInRing([&](CrMVertex* m) {
    if (m->FaceMix() == 1) ++looseMembers;
    EXPECT_NE(m->FaceMix(), 2);
    return true;
  });
  EXPECT_EQ(looseMembers, 1);
  EXPECT_EQ(Vertices(mesh), 8);
  EXPECT_EQ(Lines(mesh), 6);
  EXPECT_NE(c->FindLineBetweenRings(d), nullptr);
  VerifyMesh(mesh);
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(ShapeOf(mesh), before);
}

}  // namespace
