// Lines lying on faces: the mark spread over a cut that crosses a square of two
// triangles, worked out by hand for both orientations of the cut and from each of the
// three places a spread can start; the backups round faces holding such lines; and their
// removal with the vertices it leaves without lines, undone element for element.
#include "engine/modeling/construction/CutLines.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "engine/model/CrMMeshObj.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace cut_lines_test {

using namespace closed_meshes;

class CutLinesTest : public ModelTest {};

// The square p0 (0, 0), p1 (2, 0), p2 (2, 2), p3 (0, 2) of the triangles f1 = p0 p1 p2
// and f2 = p0 p2 p3, cut along x = 1: w1 lies on p0 p1, w2 on the diagonal p2 p0 and w3
// on p2 p3, each halfway; the chain line c1 runs from w1 to w2 on f1 and c2 from w2 to
// w3 on f2. Both chain lines carry the side code given.
struct CutSquare {
  CrMVertex* p[4] = {};
  CrMVertex* w[3] = {};
  CrMLine* bottom = nullptr;    // p0 p1
  CrMLine* right = nullptr;     // p1 p2
  CrMLine* diagonal = nullptr;  // p2 p0
  CrMLine* top = nullptr;       // p2 p3
  CrMLine* left = nullptr;      // p3 p0
  CrMLine* c1 = nullptr;
  CrMLine* c2 = nullptr;
  CrMFace* f1 = nullptr;
  CrMFace* f2 = nullptr;
};

CutSquare BuildCutSquare(MeshBuilder& b, int32_t sideCode) {
  CutSquare s;
  CrMMeshObj* mesh = b.mesh();
  s.p[0] = b.Vertex(0, 0, 0);
  s.p[1] = b.Vertex(2, 0, 0);
  s.p[2] = b.Vertex(2, 2, 0);
  s.p[3] = b.Vertex(0, 2, 0);
  s.f1 = b.Face(s.p[0], s.p[1], s.p[2]);
  s.f2 = b.Face(s.p[0], s.p[2], s.p[3]);
  s.bottom = s.p[0]->FindLineTo(s.p[1]);
  s.right = s.p[1]->FindLineTo(s.p[2]);
  s.diagonal = s.p[2]->FindLineTo(s.p[0]);
  s.top = s.p[2]->FindLineTo(s.p[3]);
  s.left = s.p[3]->FindLineTo(s.p[0]);
  CrMLine* cut[3] = {s.bottom, s.diagonal, s.top};
  const CrVec3 at[3] = {{1, 0, 0}, {1, 1, 0}, {1, 2, 0}};
  for (int i = 0; i < 3; ++i) {
    s.w[i] = mesh->NewVertexAt(at[i]);
    s.w[i]->EditWork().lineT = 0.5;
    cut[i]->InsertAttachedVertex(s.w[i]);
  }
  s.c1 = mesh->NewLineOnFace(s.w[0], s.w[1], nullptr, nullptr, nullptr, nullptr, s.f1);
  s.c2 = mesh->NewLineOnFace(s.w[1], s.w[2], s.c1, s.c1, nullptr, nullptr, s.f2);
  s.c1->SetSideCode(sideCode);
  s.c2->SetSideCode(sideCode);
  mesh->EndEdit(false);
  return s;
}

// The orientation the hand-worked spreads below rely on.
void ExpectSquareOrientation(const CutSquare& s) {
  EXPECT_EQ(s.bottom->endA, s.p[0]);
  EXPECT_EQ(s.bottom->faceAB, s.f1);
  EXPECT_EQ(s.diagonal->endA, s.p[2]);
  EXPECT_EQ(s.diagonal->faceAB, s.f1);
  EXPECT_EQ(s.diagonal->faceBA, s.f2);
  EXPECT_EQ(s.top->endA, s.p[2]);
  EXPECT_EQ(s.top->faceAB, s.f2);
  EXPECT_EQ(s.c1->endA, s.w[0]);
  EXPECT_EQ(s.c2->endA, s.w[1]);
  EXPECT_EQ(s.c1->GetLinkFace(), s.f1);
  EXPECT_EQ(s.c2->GetLinkFace(), s.f2);
  EXPECT_EQ(s.w[1]->lineCount, 2);
}

template <class T>
std::set<T*> Marked(const CrMElemList<T>* list, int32_t mark) {
  std::set<T*> out;
  for (CrMElement* e = list->First(); e; e = e->next)
    if (e->id == mark) out.insert(static_cast<T*>(e));
  return out;
}

TEST_F(CutLinesTest, SpreadMarksTheSideOfTheCutThatTheChainsSideCodeNames) {
  // Side code 1: from w1 the spread goes along p0 p1 towards p0 (the bottom line's face
  // f1 is c1's face, c1 leaves w1 from its end A, code 1: -1 x -1 x -1 ... towards end A),
  // from w2 along the diagonal towards p0, from w3 along the top line towards p3; then
  // from p3 over the left line to p0, where the cut lines lead back to w1 and w2. Side
  // code 0 turns every direction round: p1, p2 and the right line instead.
  struct Case {
    const char* name;
    int32_t sideCode;
    int start;  // 0 from w1, 1 round p0 over the left line (p1 over the right one for
                // code 0), 2 along c1 from w1
  };
  const Case cases[] = {{"from w1, code 1", 1, 0}, {"round a corner, code 1", 1, 1}, {"along c1, code 1", 1, 2},
                        {"from w1, code 0", 0, 0}, {"round a corner, code 0", 0, 1}, {"along c1, code 0", 0, 2}};
  for (const Case& c : cases) {
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    const CutSquare s = BuildCutSquare(b, c.sideCode);
    ExpectSquareOrientation(s);
    VerifyMesh(mesh);
    mesh->TouchRevision();
    const int32_t mark = mesh->GetRevision();
    mesh->TouchRevision();
    if (c.start == 0) MarkCutFromVertex(*mesh, s.w[0], mark);
    if (c.start == 1 && c.sideCode == 1) MarkCutAroundVertex(*mesh, s.p[0], s.left, mark);
    if (c.start == 1 && c.sideCode == 0) MarkCutAroundVertex(*mesh, s.p[1], s.right, mark);
    if (c.start == 2) MarkCutChain(*mesh, s.w[0], s.c1, mark);
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    const bool left = c.sideCode == 1;
    const std::set<CrMVertex*> vertices = left ? std::set<CrMVertex*>{s.p[0], s.p[3], s.w[0], s.w[1], s.w[2]}
                                               : std::set<CrMVertex*>{s.p[1], s.p[2], s.w[0], s.w[1], s.w[2]};
    EXPECT_EQ(Marked(mesh->VertexList(), mark), vertices) << c.name;
    const std::set<CrMLine*> lines = {s.c1, s.c2, s.bottom, s.diagonal, s.top, left ? s.left : s.right};
    EXPECT_EQ(Marked(mesh->LineList(), mark), lines) << c.name;
    EXPECT_EQ(Marked(mesh->FaceList(), mark), (std::set<CrMFace*>{s.f1, s.f2})) << c.name;
    VerifyMesh(mesh);
  }
}

TEST_F(CutLinesTest, SpreadWithoutAStartOrFromALineNotEndingThereIsDeclined) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  const CutSquare s = BuildCutSquare(b, 1);
  const int32_t mark = mesh->GetRevision() + 1;
  struct Case {
    const char* name;
    int op;
    CrMVertex* v;
    CrMLine* l;
  };
  const Case cases[] = {{"no vertex", 0, nullptr, nullptr},
                        {"round a vertex over a line elsewhere", 1, s.p[1], s.left},
                        {"round no vertex", 1, nullptr, s.left},
                        {"a chain from a vertex off the line", 2, s.w[2], s.c1},
                        {"a chain along no line", 2, s.w[0], nullptr}};
  for (const Case& c : cases) {
    if (c.op == 0) MarkCutFromVertex(*mesh, c.v, mark);
    if (c.op == 1) MarkCutAroundVertex(*mesh, c.v, c.l, mark);
    if (c.op == 2) MarkCutChain(*mesh, c.v, c.l, mark);
    EXPECT_EQ(gEngine.errorState, kCrStateNotice) << c.name;
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << c.name;
    CrClearError();
    EXPECT_TRUE(Marked(mesh->VertexList(), mark).empty()) << c.name;
    EXPECT_TRUE(Marked(mesh->LineList(), mark).empty()) << c.name;
  }
}

// The shape with what ties lines to faces and vertices to lines.
Shape CutShape(const CrMMeshObj* mesh) {
  Shape shape = ShapeOf(mesh);
  for (CrMElement* e = mesh->LineList()->First(); e; e = e->next) {
    auto* l = static_cast<CrMLine*>(e);
    shape[e].push_back(P(l->GetLinkFace()));
    for (CrMVertex* v = l->Work().attached; v; v = v->Work().nextOnLine) shape[e].push_back(P(v));
  }
  for (CrMElement* e = mesh->VertexList()->First(); e; e = e->next)
    shape[e].push_back(P(static_cast<CrMVertex*>(e)->Work().lineOn));
  for (CrMElement* e = mesh->FaceList()->First(); e; e = e->next) {
    auto* f = static_cast<CrMFace*>(e);
    if (!f->Work().linkList) continue;
    for (CrMFaceLink* link = f->Work().linkList->First(); link; link = CrMFaceLinkList::Next(link))
      shape[e].push_back(P(link->line));
  }
  return shape;
}

// A vertex on no line, mirror partner of a vertex on a line of its own (to (-6, 0, 0)).
struct LoneMirrorPair {
  CrMVertex* lone;
  CrMVertex* partner;
};
LoneMirrorPair AddLoneVertexWithPartnerOnALine(MeshBuilder& b) {
  CrMVertex* lone = b.Vertex(5, 5, 5);
  CrMVertex* partner = b.Vertex(-5, 0, 0);
  b.Line(partner, b.Vertex(-6, 0, 0));
  lone->mirrorPartner = partner;
  partner->mirrorPartner = lone;
  return {lone, partner};
}

TEST_F(CutLinesTest, RemovingLinesOnFacesTakesThemAndTheirLoneVerticesAndUndoBringsThemBack) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  const CutSquare s = BuildCutSquare(b, 1);
  // A mirror pair: the lone vertex leaves, its partner on a line stays without it.
  auto [lone, a] = AddLoneVertexWithPartnerOnALine(b);
  mesh->EndEdit(false);
  const Shape before = CutShape(mesh);

  RemoveLinkedLinesAndLooseVertices(*mesh);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(mesh->VertexList()->CountElements(), 6);  // the square's corners, a, other
  EXPECT_EQ(mesh->LineList()->CountElements(), 6);    // the square's five and a other
  EXPECT_EQ(mesh->FaceList()->CountElements(), 2);
  for (CrMVertex* w : s.w) EXPECT_FALSE(CrIsLiveElement(w));
  EXPECT_FALSE(CrIsLiveElement(lone));
  EXPECT_EQ(a->mirrorPartner, nullptr);
  for (CrMLine* l : {s.bottom, s.diagonal, s.top}) EXPECT_EQ(l->Work().attached, nullptr);
  for (CrMFace* f : {s.f1, s.f2}) EXPECT_TRUE(!f->Work().linkList || !f->Work().linkList->First());
  VerifyMesh(mesh);

  mesh->SwapWithSavedLists(false);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(CutShape(mesh), before);
  EXPECT_EQ(s.c1->GetLinkFace(), s.f1);
  EXPECT_EQ(s.w[1]->Work().lineOn, s.diagonal);
  // The lone vertex is back too, so the check runs at the level that allows it.
  int32_t counter = 0;
  mesh->NumberElements(&counter);
  mesh->VerifyMesh(0);
  // Forward again: the same removal.
  mesh->SwapWithSavedLists(true);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(mesh->VertexList()->CountElements(), 6);
  VerifyMesh(mesh);
}

TEST_F(CutLinesTest, RemovingLooseVerticesAloneLeavesTheLinesOnFacesAndUndoBringsThemBack) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  const CutSquare s = BuildCutSquare(b, 1);
  auto [lone, a] = AddLoneVertexWithPartnerOnALine(b);
  mesh->EndEdit(false);
  const Shape before = CutShape(mesh);
  const int32_t vertices = mesh->VertexList()->CountElements();
  const int32_t lines = mesh->LineList()->CountElements();

  RemoveLooseVertices(*mesh);
  ASSERT_EQ(gEngine.errorState, 0);
  // Only the lone vertex goes: the lines on the face and their vertices stay.
  EXPECT_EQ(mesh->VertexList()->CountElements(), vertices - 1);
  EXPECT_EQ(mesh->LineList()->CountElements(), lines);
  EXPECT_FALSE(CrIsLiveElement(lone));
  EXPECT_EQ(a->mirrorPartner, nullptr);
  for (CrMVertex* w : s.w) EXPECT_TRUE(CrIsLiveElement(w));
  EXPECT_EQ(s.c1->GetLinkFace(), s.f1);
  VerifyMesh(mesh);

  mesh->SwapWithSavedLists(false);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(CutShape(mesh), before);
  EXPECT_EQ(a->mirrorPartner, lone);
}

TEST_F(CutLinesTest, FacesHoldingLinesAreBackedUpWithTheFacesRoundTheirCorners) {
  struct Case {
    bool withCut;
  };
  for (const Case c : {Case{true}, Case{false}}) {
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    CutSquare s;
    if (c.withCut) {
      s = BuildCutSquare(b, 1);
    } else {
      s.p[0] = b.Vertex(0, 0, 0);
      s.p[1] = b.Vertex(2, 0, 0);
      s.p[2] = b.Vertex(2, 2, 0);
      s.f1 = b.Face(s.p[0], s.p[1], s.p[2]);
    }
    // A face sharing the corner p1 with f1, and one far away sharing nothing.
    CrMFace* near = b.Face(s.p[1], b.Vertex(3, 0, 0), b.Vertex(3, 1, 0));
    CrMFace* far = b.Face(b.Vertex(10, 0, 0), b.Vertex(11, 0, 0), b.Vertex(10, 1, 0));
    mesh->EndEdit(false);
    BackUpLinkedFaceNeighbourhoods(*mesh);
    ASSERT_EQ(gEngine.errorState, 0);
    const int32_t backedUp = CrMElement::kBackedUp;
    EXPECT_EQ(s.f1->GetEditState() == backedUp, c.withCut);
    EXPECT_EQ(near->GetEditState() == backedUp, c.withCut);
    EXPECT_EQ(far->GetEditState(), 0);
    if (c.withCut) {
      EXPECT_EQ(s.f2->GetEditState(), backedUp);
      EXPECT_EQ(s.c1->GetEditState(), backedUp);  // the lines on a face go with it
      EXPECT_EQ(s.p[3]->GetEditState(), backedUp);
    }
    mesh->EndEdit(false);
    VerifyMesh(mesh);
  }
}

}  // namespace cut_lines_test
