// The mesh object: construction and running out of memory, copying and cloning with every
// link kept inside the copy, numbering, the transforms carried into the vertices, the
// selection basics, textured materials and the mirror flags of coincident rings.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/document/CrMCopyBuffer.h"
#include "engine/model/CrMCurrentMaterial.h"
#include "engine/model/CrMMeshObj.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

// Tests share no mesh through the fixture: each builds its own, mostly with MeshBuilder, so what
// has to be put back between tests is global engine state.
class CrMMeshObjTest : public ModelTest {
 protected:
  // The texture switch is a global that outlives a test, and one test below turns it off. It is
  // put back here, before the base class tears down, so that the next test starts with textures on
  // however this one ended.
  void TearDown() override {
    gEngine.textureSwitch = 1;
    ModelTest::TearDown();
  }
};

// Takes a snapshot of a list as typed pointers in list order. The vector owns nothing and does not
// follow later changes, so it goes stale once an element is deleted. The cast down from CrMElement
// holds because a list of T contains only T elements.
template <class T>
std::vector<T*> Elements(const CrMElemList<T>* list) {
  std::vector<T*> out;
  for (CrMElement* e = list->First(); e; e = e->next) out.push_back(static_cast<T*>(e));
  return out;
}

// Turns a pointer into its list position by comparing addresses, so that elements of two meshes
// can be matched by place instead of by identity. The search is linear, which is enough for the
// small meshes here.
template <class T>
int IndexIn(const std::vector<T*>& elements, const T* e) {
  for (size_t i = 0; i < elements.size(); ++i)
    if (elements[i] == e) return static_cast<int>(i);
  // A pointer from outside the list gives -1. Callers that compare two positions must rule this
  // out first, since two foreign pointers would otherwise both give -1 and look equal.
  return -1;
}

TEST_F(CrMMeshObjTest, ElementListsKeepTheirSentinelLinksAndCountOnlyWhatWasPushed) {
  using List = CrMElemList<CrMGroup>;
  // Returns the elements in forward order and checks the back links on the way. The walk starts
  // with the sentinel as the previous element, so the first element's prev must be the sentinel
  // and not null.
  auto order = [](const List& list) {
    std::vector<CrMElement*> out;
    const CrMElement* previous = list.Sentinel();
    for (CrMElement* e = list.First(); e; e = e->next) {
      EXPECT_EQ(e->prev, previous);  // every back link matches the walk
      previous = e;
      out.push_back(e);
    }
    return out;
  };
  using V = std::vector<CrMElement*>;
  List list;
  EXPECT_EQ(list.Last(), nullptr);
  // Reversing an empty list has no chain to turn round and must leave it empty.
  list.Reverse();
  EXPECT_TRUE(list.IsEmpty());
  auto* a = new CrMGroup;
  auto* b = new CrMGroup;
  auto* c = new CrMGroup;
  list.PushFront(a);
  list.PushFront(b);
  list.PushFront(c);
  // Each push goes to the head, so pushing a, b, c reads back as c, b, a, and the first one pushed
  // is the last element.
  EXPECT_EQ(order(list), (V{c, b, a}));
  EXPECT_EQ(list.Last(), a);
  list.Reverse();
  EXPECT_EQ(order(list), (V{a, b, c}));
  EXPECT_EQ(list.Last(), c);

  // The count is the chain's length, whatever moved the elements.
  List::Unlink(b);
  // Unlinking takes an element out of its chain without destroying it. From then on no list will
  // delete it, so the test does.
  delete b;
  EXPECT_EQ(order(list), (V{a, c}));
  EXPECT_EQ(list.CountElements(), 2);
  List other;
  auto* d = new CrMGroup;
  auto* e = new CrMGroup;
  other.PushFront(e);
  other.PushFront(d);
  // Splicing moves the whole chain of the other list behind this list's last element: {a, c} and
  // {d, e} become {a, c, d, e}. The elements are relinked, not copied, and the other list ends up
  // empty, so they still have a single owner.
  list.Splice(other);
  EXPECT_EQ(order(list), (V{a, c, d, e}));
  EXPECT_TRUE(other.IsEmpty());
  EXPECT_EQ(list.CountElements(), 4);
  EXPECT_EQ(other.CountElements(), 0);
  // Into an empty list the chain hangs from the sentinel.
  List empty;
  empty.Splice(list);
  EXPECT_EQ(order(empty), (V{a, c, d, e}));
  EXPECT_TRUE(list.IsEmpty());
  // The visiting splice sees every element the list held before, in order, whether or not
  // anything is appended, and nothing of what it appends.
  V visited;
  auto visit = [&](CrMGroup* g) { visited.push_back(g); };
  // The list is empty here, so nothing is visited although four elements arrive. The next call is
  // the opposite case: nothing arrives, yet all four elements already there are visited.
  list.Splice(empty, visit);
  EXPECT_TRUE(visited.empty());
  EXPECT_EQ(order(list), (V{a, c, d, e}));
  EXPECT_TRUE(empty.IsEmpty());
  list.Splice(empty, visit);
  EXPECT_EQ(visited, (V{a, c, d, e}));
  EXPECT_EQ(order(list), (V{a, c, d, e}));
  auto* f = new CrMGroup;
  other.PushFront(f);
  visited.clear();
  // With elements on both sides, the visitor gets a, c, d, e and not f, which arrives with this
  // call.
  list.Splice(other, visit);
  EXPECT_EQ(visited, (V{a, c, d, e}));
  EXPECT_EQ(order(list), (V{a, c, d, e, f}));
  EXPECT_TRUE(other.IsEmpty());
  empty.Splice(list);
  EXPECT_EQ(order(empty), (V{a, c, d, e, f}));
  EXPECT_TRUE(list.IsEmpty());
  // With f taken out, the chain is a, c, d, e again, so the reversal gives e, d, c, a.
  List::Unlink(f);
  delete f;
  empty.Reverse();
  EXPECT_EQ(order(empty), (V{e, d, c, a}));

  // A typed walk visits the elements in order.
  V walked;
  for (CrMGroup* g : empty) walked.push_back(g);
  EXPECT_EQ(walked, (V{e, d, c, a}));

  // Clearing deletes the elements (the leak checker watches).
  empty.Clear();
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(empty.CountElements(), 0);
}

TEST_F(CrMMeshObjTest, NewMeshIsEmptyCreatedAndNumbersToNothing) {
  CrMMeshObj mesh;
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(mesh.GetKind(), kCrObjMesh);
  EXPECT_EQ(mesh.GetEditState(), 1);
  EXPECT_TRUE(mesh.ShaderList()->IsEmpty());
  EXPECT_FALSE(mesh.HasFaces());
  EXPECT_EQ(mesh.GetTolerance(), 1e-8);
  EXPECT_EQ(mesh.GetSelectState(), -1);
  EXPECT_EQ(mesh.UndoLevels(), 1);
  // Starting from 6 instead of 0 shows that the id comes from the counter, which then moves on by
  // one for the next object.
  int32_t counter = 6;
  mesh.AssignId(&counter);
  EXPECT_EQ(mesh.GetId(), 6);
  EXPECT_EQ(counter, 7);
  EXPECT_EQ(mesh.GetRevision(), 1);
}

// The first part checks a line entered into a face, the second the splitting of a line at a
// vertex, once where it succeeds and once where it must be refused.
TEST_F(CrMMeshObjTest, LineFactoriesEnterALineInsideAFaceAndSplitALine) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  // The triangle's long side is x + y = 4, and the two vertices made next have sums 2 and 3, so
  // the line between them lies wholly inside the face and touches none of its sides.
  CrMFace* face = b.Face(b.Vertex(0, 0, 0), b.Vertex(4, 0, 0), b.Vertex(0, 4, 0));
  CrMVertex* a = b.Vertex(1, 1, 0);
  CrMVertex* c = b.Vertex(2, 1, 0);
  // A successful call shows in three places: the line heads the mesh's line list, it has the
  // mesh's list for removed lines, and a link object ties it to the face.
  CrMLine* inside = mesh->NewLineOnFace(a, c, nullptr, nullptr, nullptr, nullptr, face);
  ASSERT_NE(inside, nullptr);
  EXPECT_EQ(mesh->LineList()->First(), inside);
  EXPECT_EQ(inside->GetRemovedList(), mesh->RemovedLines());
  ASSERT_NE(face->Work().linkList, nullptr);
  EXPECT_EQ(face->Work().linkList->First()->line, inside);
  // The face's link list and the line's faceLink must lead to the same link object. That makes the
  // relation readable from both sides, and GetLinkFace can answer from the line alone.
  EXPECT_EQ(inside->Work().faceLink, face->Work().linkList->First());
  EXPECT_EQ(inside->GetLinkFace(), face);
  int32_t attached = 0;
  // Only the fourth count is wanted, the lines attached inside faces. Null is passed for the three
  // others.
  mesh->CountElements(nullptr, nullptr, nullptr, &attached);
  EXPECT_EQ(attached, 1);

  // Splitting at a vertex with lines up and down places both pieces; with only a line up
  // both directions fall into one wedge, and the mesh stays as it was.
  for (bool conflict : {false, true}) {
    MeshBuilder s;
    const auto [p, q, m, l] = LineWithVertexBeside(s, conflict);
    ASSERT_EQ(gEngine.errorState, 0);
    // The count before the split is the reference for both outcomes: one more line on success, the
    // same number when it is refused.
    const int lines = s.LiveLines();
    CrMLine* piece = s.mesh()->NewLineFindWings(m, l);
    if (conflict) {
      EXPECT_EQ(piece, nullptr);
      // A refused split returns null with a topology error and must leave the mesh untouched: no
      // extra line, and the old line still ends at q. The error state is global, so it is cleared
      // before the mesh is verified.
      EXPECT_EQ(gEngine.errorKind, kCrErrTopology);
      EXPECT_EQ(s.LiveLines(), lines);
      EXPECT_EQ(l->endB, q);
      CrClearError();
    } else {
      ASSERT_NE(piece, nullptr);
      EXPECT_EQ(s.mesh()->LineList()->First(), piece);
      EXPECT_EQ(s.LiveLines(), lines + 1);
      // The old line object survives as the piece from its A end to m, and the new line takes the
      // rest from m to q. Pointers to the old line therefore stay valid but now mean the shorter
      // piece.
      EXPECT_EQ(l->endB, m);
      EXPECT_EQ(piece->endA, m);
      EXPECT_EQ(piece->endB, q);
      EXPECT_EQ(piece->GetRemovedList(), s.mesh()->RemovedLines());
    }
    s.VerifyAll(0);
  }
}

TEST_F(CrMMeshObjTest, RunningOutOfMemoryAnywhereInConstructionIsRecorded) {
  // Each allocation in turn fails; every partly built mesh is deleted without a leak.
  for (int allowed = 0;; ++allowed) {
    CrClearError();
    int left = allowed;
    CrMMeshObj* mesh;
    {
      // The hook lets the first `allowed` requests through and fails all that follow. With allowed
      // = 2, left is 2, then 1, then 0 when tested, so the third request is the first to fail. The
      // block ends the hook before anything is checked or deleted.
      CrScopedAllocFailure fail([&](std::size_t) { return left-- <= 0; });
      mesh = new CrMMeshObj;
    }
    // Failure can show in two ways: no object at all, or an object whose construction recorded an
    // error. Both count as failed, and deleting a null pointer does nothing.
    const bool failed = !mesh || CrFailed();
    if (mesh && CrFailed()) {
      EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory) << allowed;
    }
    delete mesh;
    // The first run in which nothing failed has passed the last allocation of the constructor, so
    // every failure point has been tried. The limit below keeps the loop from running forever if
    // construction never succeeds.
    if (!failed) break;
    ASSERT_LT(allowed, 100);
  }
}

TEST_F(CrMMeshObjTest, NumberingGivesListPositionsAndAStampAboveThem) {
  MeshBuilder b;
  b.ClosedFan(4);  // 5 vertices, 8 lines, 4 faces, 1 material
  b.mesh()->NewGroup();
  // A counter that starts at 2 separates the mesh's own id, taken from the counter, from the ids
  // of its elements, which start at 0 in each list.
  int32_t counter = 2;
  b.mesh()->NumberElements(&counter);
  EXPECT_EQ(b.mesh()->GetId(), 2);
  // The revision comes out one above the number of elements: 5 vertices, 8 lines, 4 faces, 1
  // material and 1 group make 19, so it is 20.
  EXPECT_EQ(b.mesh()->GetRevision(), 5 + 8 + 4 + 1 + 1 + 1);
  auto expectPositions = [](const auto* list) {
    int32_t i = 0;
    for (const CrMElement* e = list->First(); e; e = e->next) EXPECT_EQ(e->id, i++);
  };
  expectPositions(b.mesh()->VertexList());
  expectPositions(b.mesh()->LineList());
  expectPositions(b.mesh()->FaceList());
  // Giving the mesh an id directly undoes the numbering: the revision drops back to 1 and the
  // lines lose their positions, all reading 0.
  b.mesh()->SetId(4);
  EXPECT_EQ(b.mesh()->GetId(), 4);
  EXPECT_EQ(b.mesh()->GetRevision(), 1);
  for (const CrMLine* l : Elements(b.mesh()->LineList())) EXPECT_EQ(l->id, 0);
  int32_t v = 0, l = 0, f = 0, inside = 0;
  b.mesh()->CountElements(&v, &l, &f, &inside);
  EXPECT_EQ((std::vector<int32_t>{v, l, f, inside}), (std::vector<int32_t>{5, 8, 4, 0}));
}

// The source is given one of each kind of link an element can carry here: shaders, nested groups,
// a mirror partner, a ring of coincident vertices and a line inside a face. The clone is then
// compared with it by list position, since addresses have to differ.
TEST_F(CrMMeshObjTest, CopyKeepsEveryListInOrderAndSharesNoElementWithTheSource) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  MeshBuilder::Fan fan = b.ClosedFan(5);
  CrMShader* second = b.Material(false);
  fan.faces[1]->SetShader(second);
  CrMGroup* parent = mesh->NewGroup();
  CrMGroup* child = mesh->NewGroup();
  child->SetParent(parent);
  fan.rim[0]->group = child;
  fan.rim[0]->SetMirrorPartner(fan.rim[2]);
  // The vertex copy joins the ring of rim[3], which is checked below. That gives the clone a
  // ringNext that leads to another vertex.
  CrMVertex* twin = mesh->NewVertexCopy(fan.rim[3]);
  // A line lying inside a face.
  CrMLine* inside = b.Line(b.Vertex(0.2, 0.1, 0), b.Vertex(0.3, 0.1, 0));
  fan.faces[0]->AttachLine(inside, nullptr);
  // The transform and the values after it are set to something a new mesh does not have, such as a
  // tolerance of 1e-4 in place of 1e-8, so a clone that merely kept its defaults would not pass.
  const CrMatrix t = Translation(1, 2, 3);
  mesh->SetTransform(&t);
  mesh->SetMirrored(1);
  mesh->SetSmooth(1);
  mesh->SetTolerance(1e-4);
  mesh->SetExtraValue(12);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_TRUE(twin->RingContains(fan.rim[3]));

  std::unique_ptr<CrMObject> object(mesh->Clone());
  ASSERT_TRUE(object);
  auto* copy = static_cast<CrMMeshObj*>(object.get());
  // A clone starts at edit state 0, unlike a newly constructed mesh, which starts at 1.
  EXPECT_EQ(copy->GetEditState(), 0);
  EXPECT_TRUE(copy->IsMirrored());
  EXPECT_TRUE(copy->IsSmooth());
  EXPECT_EQ(copy->GetTolerance(), 1e-4);
  EXPECT_EQ(copy->GetExtraValue(), 12);
  CrMatrix copied;
  copy->GetTransform(&copied);
  ExpectVecNear(Apply(copied, {0, 0, 0}), {1, 2, 3});

  const auto sv = Elements(mesh->VertexList());
  const auto sl = Elements(mesh->LineList());
  const auto sf = Elements(mesh->FaceList());
  const auto ss = Elements(mesh->ShaderList());
  const auto sg = Elements(mesh->GroupList());
  const auto cv = Elements(copy->VertexList());
  const auto cl = Elements(copy->LineList());
  const auto cf = Elements(copy->FaceList());
  const auto cs = Elements(copy->ShaderList());
  const auto cg = Elements(copy->GroupList());
  ASSERT_EQ(cv.size(), sv.size());
  ASSERT_EQ(cl.size(), sl.size());
  ASSERT_EQ(cf.size(), sf.size());
  ASSERT_EQ(cs.size(), ss.size());
  ASSERT_EQ(cg.size(), sg.size());
  // Each list of the copy is chained both ways, and knows its own elements.
  auto expectChained = [](const auto* list, const auto& elements) {
    const CrMElement* before = list->Sentinel();
    for (const CrMElement* e = list->First(); e; e = e->next) {
      EXPECT_EQ(e->prev, before);
      before = e;
    }
    for (const CrMElement* e : elements) EXPECT_TRUE(list->Contains(e));
  };
  expectChained(copy->VertexList(), cv);
  expectChained(copy->LineList(), cl);
  expectChained(copy->FaceList(), cf);
  expectChained(copy->ShaderList(), cs);
  expectChained(copy->GroupList(), cg);
  EXPECT_FALSE(copy->VertexList()->Contains(sv[0]));

  // Each link of a copy points inside the copy, at the copy of what the source's element
  // points at in the source: same list positions, element by element.
  auto same = [](const auto& from, const auto* a, const auto& to, const auto* b) {
    // Two null links match, while a null against a real link is a mismatch. Neither case reaches
    // the index search.
    if (!a || !b) return a == b;
    // The source link must really be found in the source list. Without the test for >= 0, two
    // links that both lead outside their meshes would compare as -1 == -1 and pass.
    return IndexIn(from, a) >= 0 && IndexIn(from, a) == IndexIn(to, b);
  };
  // All source elements go into one set, so that any element of the copy found in it betrays
  // sharing between the two meshes.
  std::set<const CrMElement*> source(sv.begin(), sv.end());
  source.insert(sl.begin(), sl.end());
  source.insert(sf.begin(), sf.end());
  source.insert(ss.begin(), ss.end());
  source.insert(sg.begin(), sg.end());
  for (size_t i = 0; i < sv.size(); ++i) {
    EXPECT_FALSE(source.count(cv[i]));
    ExpectVecNear(cv[i]->position, sv[i]->position);
    EXPECT_EQ(cv[i]->lineCount, sv[i]->lineCount);
    EXPECT_TRUE(same(sl, sv[i]->firstLine, cl, cv[i]->firstLine)) << i;
    EXPECT_TRUE(same(sv, sv[i]->ringNext, cv, cv[i]->ringNext)) << i;
    EXPECT_TRUE(same(sv, sv[i]->mirrorPartner, cv, cv[i]->mirrorPartner)) << i;
    EXPECT_TRUE(same(sg, sv[i]->group.Get(), cg, cv[i]->group.Get())) << i;
    // Each element holds a pointer to the removed list of its mesh. In the copy it must be the
    // copy's own list, or the copy would still depend on the source.
    EXPECT_EQ(cv[i]->GetRemovedList(), copy->RemovedVertices());
    EXPECT_EQ(cv[i]->GetForward(), nullptr);
    EXPECT_EQ(cv[i]->GetEditState(), 0);
  }
  for (size_t i = 0; i < sl.size(); ++i) {
    EXPECT_FALSE(source.count(cl[i]));
    const CrMLine* s = sl[i];
    const CrMLine* c = cl[i];
    EXPECT_TRUE(same(sv, s->endA, cv, c->endA) && same(sv, s->endB, cv, c->endB)) << i;
    // All four wings are compared because together they give the order of lines round both ends.
    // One wing left pointing into the source would break walks round a vertex or a face.
    EXPECT_TRUE(same(sl, s->wingBeforeA, cl, c->wingBeforeA) && same(sl, s->wingAfterA, cl, c->wingAfterA) &&
                same(sl, s->wingAfterB, cl, c->wingAfterB) && same(sl, s->wingBeforeB, cl, c->wingBeforeB))
        << i;
    EXPECT_TRUE(same(sf, s->faceAB, cf, c->faceAB) && same(sf, s->faceBA, cf, c->faceBA)) << i;
    // For most lines both sides are null. The line attached to faces[0] above is the one that
    // tests this link.
    EXPECT_TRUE(same(sf, s->GetLinkFace(), cf, c->GetLinkFace())) << i;
    EXPECT_EQ(c->GetRemovedList(), copy->RemovedLines());
  }
  for (size_t i = 0; i < sf.size(); ++i) {
    EXPECT_FALSE(source.count(cf[i]));
    EXPECT_TRUE(same(sl, sf[i]->firstLine, cl, cf[i]->firstLine)) << i;
    EXPECT_TRUE(same(ss, sf[i]->GetShader(), cs, cf[i]->GetShader())) << i;
    EXPECT_EQ(cf[i]->GetRemovedList(), copy->RemovedFaces());
    // A face without lines inside has no link list at all, hence the test before the walk. Where
    // there is one, each link must name this face and a line that leads back to the same link.
    if (cf[i]->Work().linkList)
      for (const CrMFaceLink* link = cf[i]->Work().linkList->First(); link; link = CrMFaceLinkList::Next(link)) {
        EXPECT_EQ(link->face, cf[i]);
        EXPECT_EQ(link->line->Work().faceLink, link);
        EXPECT_FALSE(source.count(link->line));
      }
  }
  for (size_t i = 0; i < sg.size(); ++i) {
    EXPECT_FALSE(source.count(cg[i]));
    EXPECT_TRUE(same(sg, sg[i]->GetParent(), cg, cg[i]->GetParent())) << i;
  }
  for (size_t i = 0; i < ss.size(); ++i) EXPECT_EQ(cs[i]->GetRemovedList(), copy->RemovedShaders());

  // The copy is a mesh of its own: its elements pass their checks.
  int32_t counter = 0;
  copy->NumberElements(&counter);
  for (const CrMVertex* v : cv) v->CheckConsistency(0);
  for (const CrMLine* l : cl) l->Verify(0);
  for (const CrMFace* f : cf) f->Verify(0);
}

// A mesh built into a pool whose every other cell is taken (a long session frees cells all
// over the pool) lies scattered, each element far from its neighbours in the list, with
// another mesh's elements in between: each link of the copy still leads to the copy of
// what the source's link leads to, and a mirror partner in the other mesh stays that
// mesh's vertex.
TEST_F(CrMMeshObjTest, CopyOfAMeshScatteredOverThePoolLinksEachCopyToItsOwn) {
  // This second mesh occupies the pool first. Its vertices are in its list and belong to it, while
  // the loose lines and faces are in no list and belong to the test.
  MeshBuilder other;
  std::vector<CrMVertex*> vertices;
  std::vector<CrMLine*> lines;
  std::vector<CrMFace*> faces;
  for (int i = 0; i < 200; ++i) {
    vertices.push_back(other.Vertex(i, 0, 0));
    lines.push_back(new CrMLine);
    faces.push_back(new CrMFace);
  }
  // Freeing the even indices leaves gaps of one cell between live neighbours. The lines and faces
  // can simply be deleted, but the vertices are in a list and have to be unlinked first.
  for (size_t i = 0; i < lines.size(); i += 2) {
    delete lines[i];
    delete faces[i];
  }
  for (size_t i = 0; i < vertices.size(); i += 2) {
    CrMElemList<CrMVertex>::Unlink(vertices[i]);
    delete vertices[i];
  }
  MeshBuilder b;
  MeshBuilder::Fan fan = b.ClosedFan(12);
  CrMMeshObj* mesh = b.mesh();
  fan.rim[0]->SetMirrorPartner(fan.rim[6]);
  // The field is written directly, so only this side of the pair is set. Index 1 is odd, so this
  // vertex of the other mesh survived the deletions above.
  fan.rim[1]->mirrorPartner = vertices[1];
  ASSERT_EQ(gEngine.errorState, 0);
  // The fan did take the freed cells: its vertices lie apart.
  EXPECT_NE(reinterpret_cast<const char*>(fan.rim[1]) - reinterpret_cast<const char*>(fan.rim[0]),
            static_cast<std::ptrdiff_t>(sizeof(CrMVertex)));

  std::unique_ptr<CrMObject> object(mesh->Clone());
  ASSERT_TRUE(object);
  auto* copy = static_cast<CrMMeshObj*>(object.get());
  const auto sv = Elements(mesh->VertexList());
  const auto sl = Elements(mesh->LineList());
  const auto sf = Elements(mesh->FaceList());
  const auto cv = Elements(copy->VertexList());
  const auto cl = Elements(copy->LineList());
  const auto cf = Elements(copy->FaceList());
  ASSERT_EQ(cv.size(), sv.size());
  ASSERT_EQ(cl.size(), sl.size());
  ASSERT_EQ(cf.size(), sf.size());
  auto same = [](const auto& from, const auto* a, const auto& to, const auto* b) {
    if (!a || !b) return a == b;
    return IndexIn(from, a) >= 0 && IndexIn(from, a) == IndexIn(to, b);
  };
  for (size_t i = 0; i < sv.size(); ++i) {
    EXPECT_TRUE(same(sl, sv[i]->firstLine, cl, cv[i]->firstLine)) << i;
    EXPECT_TRUE(same(sv, sv[i]->ringNext, cv, cv[i]->ringNext)) << i;
    // This partner is not in the source mesh, so there is no position to compare: the copy must
    // hold the very same address.
    if (sv[i] == fan.rim[1])
      EXPECT_EQ(cv[i]->mirrorPartner, vertices[1]);
    else
      EXPECT_TRUE(same(sv, sv[i]->mirrorPartner, cv, cv[i]->mirrorPartner)) << i;
    // No edit step with backups is open, so the source's forward links were null before cloning,
    // and both meshes must have them null afterwards.
    EXPECT_EQ(sv[i]->GetForward(), nullptr);
    EXPECT_EQ(cv[i]->GetForward(), nullptr);
  }
  for (size_t i = 0; i < sl.size(); ++i) {
    const CrMLine* s = sl[i];
    const CrMLine* c = cl[i];
    EXPECT_TRUE(same(sv, s->endA, cv, c->endA) && same(sv, s->endB, cv, c->endB)) << i;
    EXPECT_TRUE(same(sl, s->wingBeforeA, cl, c->wingBeforeA) && same(sl, s->wingAfterA, cl, c->wingAfterA) &&
                same(sl, s->wingAfterB, cl, c->wingAfterB) && same(sl, s->wingBeforeB, cl, c->wingBeforeB))
        << i;
    EXPECT_TRUE(same(sf, s->faceAB, cf, c->faceAB) && same(sf, s->faceBA, cf, c->faceBA)) << i;
  }
  for (size_t i = 0; i < sf.size(); ++i) EXPECT_TRUE(same(sl, sf[i]->firstLine, cl, cf[i]->firstLine)) << i;
  int32_t counter = 0;
  copy->NumberElements(&counter);
  for (const CrMVertex* v : cv) v->CheckConsistency(0);
  for (const CrMLine* l : cl) l->Verify(0);
  for (const CrMFace* f : cf) f->Verify(0);
  EXPECT_EQ(gEngine.errorState, 0);
  // The partner links into the other mesh were made by hand on one side only, so they are taken
  // out by hand, in the source and in the copy, before any of the meshes is destroyed.
  fan.rim[1]->mirrorPartner = nullptr;
  for (CrMVertex* v : cv) v->mirrorPartner = v->mirrorPartner == vertices[1] ? nullptr : v->mirrorPartner;
  // The odd lines and faces were kept to hold their cells. No mesh owns them, so they are deleted
  // here, starting at 1 because the even ones are already gone.
  for (size_t i = 1; i < lines.size(); i += 2) {
    delete lines[i];
    delete faces[i];
  }
}

TEST_F(CrMMeshObjTest, CopyCarriesTheMorphTargetsAndLeavesTheSourceAsItWas) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  MeshBuilder::Fan fan = b.ClosedFan(4);
  mesh->EndEdit(false);
  // Made in list order "first", "second": the second is pushed at the head.
  CrMMorphSet* second = mesh->NewMorphSet();
  CrMMorphSet* first = mesh->NewMorphSet();
  first->SetName("first");
  second->SetName("second");
  const CrVec3 shift = {0, 0, 1};
  first->AddEntry(0, fan.rim[1], &shift);
  // An entry may outlive its vertex. It keeps its place with a null element, and the clone must
  // keep it too, or the entries behind it would shift.
  first->AddEntry(1, nullptr, &shift);  // its vertex is gone
  second->AddEntry(0, fan.centre, &shift);
  second->AddEntry(1, fan.rim[3], &shift);
  // The source is in the middle of an edit step: a moved vertex forwards to its backup,
  // and so do a changed line and face.
  mesh->BeginEdit();
  // The backup has to be taken before the position changes, because it holds the form that
  // SwapWithSavedLists brings back at the end, where z goes from 4 to 0 again.
  fan.rim[0]->Backup();
  fan.rim[0]->position.z = 4;
  CrMLine* changedLine = fan.rim[1]->firstLine;
  changedLine->BackUp();
  changedLine->flags |= CrMLine::kSharp;
  fan.faces[2]->BackUp();
  fan.faces[2]->Hide();
  ASSERT_EQ(gEngine.errorState, 0);
  CrMElement* backup = fan.rim[0]->GetForward();
  ASSERT_NE(backup, nullptr);
  ASSERT_NE(changedLine->GetForward(), nullptr);
  ASSERT_NE(fan.faces[2]->GetForward(), nullptr);
  std::vector<const CrMElement*> forwards;
  // The visitor is passed in so that the same walk over vertices, lines, faces and materials can
  // both record the source's links and check the copy's.
  auto each = [](const CrMMeshObj* m, auto visit) {
    for (CrMElement* e = m->VertexList()->First(); e; e = e->next) visit(e);
    for (CrMElement* e = m->LineList()->First(); e; e = e->next) visit(e);
    for (CrMElement* e = m->FaceList()->First(); e; e = e->next) visit(e);
    for (CrMElement* e = m->ShaderList()->First(); e; e = e->next) visit(e);
  };
  each(mesh, [&](const CrMElement* e) { forwards.push_back(e->forward); });

  std::unique_ptr<CrMObject> object(mesh->Clone());
  ASSERT_TRUE(object);
  auto* copy = static_cast<CrMMeshObj*>(object.get());

  // Every source element keeps the forward link it had.
  std::vector<const CrMElement*> after;
  each(mesh, [&](const CrMElement* e) { after.push_back(e->forward); });
  EXPECT_EQ(after, forwards);
  EXPECT_EQ(fan.rim[0]->GetForward(), backup);
  // The copies hold none of them: each starts without an edit step of its own, in the
  // source's order, with the changed contents.
  each(copy, [&](const CrMElement* e) {
    EXPECT_EQ(e->forward, nullptr);
    EXPECT_EQ(e->editState, CrMElement::kUnchanged);
  });
  const auto sl = Elements(mesh->LineList());
  const auto cl = Elements(copy->LineList());
  const auto sf = Elements(mesh->FaceList());
  const auto cf = Elements(copy->FaceList());
  ASSERT_EQ(cl.size(), sl.size());
  ASSERT_EQ(cf.size(), sf.size());
  for (size_t i = 0; i < sl.size(); ++i) EXPECT_EQ(cl[i]->flags, sl[i]->flags) << i;
  for (size_t i = 0; i < sf.size(); ++i) EXPECT_EQ(cf[i]->flagByte, sf[i]->flagByte) << i;
  // Equal flags alone would also hold if the change had been lost on both sides, so the sharp line
  // and the hidden face are looked up and tested by themselves.
  EXPECT_TRUE(cl[IndexIn(sl, changedLine)]->flags & CrMLine::kSharp);
  EXPECT_TRUE(cf[IndexIn(sf, fan.faces[2])]->flagByte & CrMFace::kHidden);

  // The targets come in the same order, their entries on the copies of the same vertices.
  const auto sv = Elements(mesh->VertexList());
  const auto cv = Elements(copy->VertexList());
  const auto sm = Elements(mesh->MorphSets());
  const auto cm = Elements(copy->MorphSets());
  ASSERT_EQ(cm.size(), 2u);
  for (size_t i = 0; i < sm.size(); ++i) {
    EXPECT_STREQ(cm[i]->GetName(), sm[i]->GetName());
    EXPECT_NE(cm[i], sm[i]);
    ASSERT_EQ(cm[i]->EntryCount(), sm[i]->EntryCount());
    for (int32_t k = 0; k < sm[i]->EntryCount(); ++k) {
      CrMElement* from = nullptr;
      CrMElement* to = nullptr;
      sm[i]->GetEntry(k, nullptr, &from, nullptr);
      cm[i]->GetEntry(k, nullptr, &to, nullptr);
      // The entry without a vertex must stay empty in the clone. It is skipped after that, since
      // it has no list position to look up.
      if (!from) {
        EXPECT_EQ(to, nullptr);
        continue;
      }
      const int at = IndexIn(sv, static_cast<CrMVertex*>(from));
      ASSERT_GE(at, 0);
      EXPECT_EQ(to, cv[at]) << cm[i]->GetName() << " " << k;
    }
  }
  // The source's own entry must still name the source's vertex: cloning redirects the entries of
  // the copy, not those of the original.
  CrMElement* kept = nullptr;
  first->GetEntry(0, nullptr, &kept, nullptr);
  EXPECT_EQ(kept, fan.rim[1]);

  // Numbering gives the morph targets their places too.
  int32_t counter = 0;
  copy->NumberElements(&counter);
  EXPECT_EQ(cm[0]->id, 0);
  EXPECT_EQ(cm[1]->id, 1);

  // The copy gone, the source's step still swaps back to its before form.
  object.reset();
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(fan.rim[0]->position.z, 0.0);
}

TEST_F(CrMMeshObjTest, CloneKeepsTheClassAndLeavesNothingBehindWhenMemoryRunsOut) {
  // Cloning goes through the base interface, so a bone object must come back as a bone object and
  // not as a plain mesh.
  CrMBoneObj bone;
  bone.NewVertexAt({1, 0, 0});
  std::unique_ptr<CrMObject> boneCopy(bone.Clone());
  ASSERT_TRUE(boneCopy);
  EXPECT_TRUE(boneCopy->IsBoneObject());

  // The source is in the middle of an edit step (a moved vertex and a changed line forward
  // to their backups) and holds a morph target: whichever allocation fails, every source
  // element keeps the forward link it had, none into the copy deleted unfinished.
  MeshBuilder b;
  MeshBuilder::Tetra tetra = b.Tetrahedron();
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  CrMMorphSet* target = mesh->NewMorphSet();
  ASSERT_NE(target, nullptr);
  target->SetName("target");
  const CrVec3 shift = {0, 0, 1};
  target->AddEntry(0, tetra.v[1], &shift);
  mesh->BeginEdit();
  tetra.v[0]->Backup();
  tetra.v[0]->position.z = 2;
  tetra.v[2]->firstLine->BackUp();
  ASSERT_EQ(gEngine.errorState, 0);
  // Collects the forward links of five lists, morph targets included, in a fixed order, so that
  // comparing two vectors compares element by element.
  auto forwards = [mesh] {
    std::vector<const CrMElement*> links;
    for (CrMElement* e = mesh->VertexList()->First(); e; e = e->next) links.push_back(e->forward);
    for (CrMElement* e = mesh->LineList()->First(); e; e = e->next) links.push_back(e->forward);
    for (CrMElement* e = mesh->FaceList()->First(); e; e = e->next) links.push_back(e->forward);
    for (CrMElement* e = mesh->ShaderList()->First(); e; e = e->next) links.push_back(e->forward);
    for (CrMElement* e = mesh->MorphSets()->First(); e; e = e->next) links.push_back(e->forward);
    return links;
  };
  const std::vector<const CrMElement*> before = forwards();
  // Works like the construction test: each round lets one more allocation through, until a clone
  // succeeds. Here an unfinished clone is not handed out, so null is the sign of failure.
  for (int allowed = 0;; ++allowed) {
    CrClearError();
    int left = allowed;
    CrMObject* copy;
    {
      CrScopedAllocFailure fail([&](std::size_t) { return left-- <= 0; });
      copy = mesh->Clone();
    }
    // Compared after every round, failed or not, and outside the block, so the vectors are built
    // while allocation works again.
    EXPECT_EQ(forwards(), before) << allowed;
    if (copy) {
      EXPECT_EQ(gEngine.errorState, 0);
      delete copy;
      break;
    }
    EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory) << allowed;
    ASSERT_LT(allowed, 200);
  }
  // The step still swaps back to its before form.
  CrClearError();
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(tetra.v[0]->position.z, 0.0);
}

// Each operation moves part of the transform into the vertices. The rule behind all four is that
// new transform times new local position equals the old world position; what is left in the
// transform differs from case to case.
TEST_F(CrMMeshObjTest, TransformsCarriedIntoTheVerticesKeepTheShapeInPlace) {
  struct Case {
    const char* what;
    void (*run)(CrMMeshObj*);
    CrVec3 translation;  // of the transform afterwards
    bool unitScale;
  };
  // Static storage is needed because the lambdas in the table become plain function pointers and
  // so cannot capture a local variable.
  static const CrVec3 kOrigin = {4, 5, 6};
  // After the pivot move the translation is the new origin and the scale stays. Freezing the scale
  // keeps the translation (1, -2, 3), and applying everything leaves neither translation nor
  // scale.
  const Case cases[] = {
      {"pivot", [](CrMMeshObj* m) { m->MovePivot(&kOrigin); }, kOrigin, false},
      {"scale", [](CrMMeshObj* m) { m->FreezeScale(); }, {1, -2, 3}, true},
      {"all", [](CrMMeshObj* m) { m->ApplyTransformToVertices(); }, {0, 0, 0}, true},
      // The turn and the x translation go into the vertices; scale, y and z stay.
      {"rotation", [](CrMMeshObj* m) { m->ClearRotation(); }, {0, -2, 3}, false},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    MeshBuilder::Tetra tetra = b.Tetrahedron();
    CrMatrix t;
    const CrVec3 scale = {2, 3, 0.5};
    const CrVec3 move = {1, -2, 3};
    // Three different angles, an uneven scale and a translation are combined, so that a mix-up of
    // axes or of the order of the steps would move the vertices visibly.
    CrMatCompose(0.3, -0.2, 1.1, &scale, &move, nullptr, &t);
    mesh->SetTransform(&t);
    mesh->EndEdit(false);
    std::vector<CrVec3> world;
    // World positions are taken before the operation, since the vertices themselves are about to
    // be rewritten.
    for (CrMVertex* v : tetra.v) world.push_back(Apply(t, v->position));
    const std::vector<CrVec3> local = {tetra.v[0]->position, tetra.v[1]->position};

    c.run(mesh);
    ASSERT_EQ(gEngine.errorState, 0) << c.what;
    EXPECT_EQ(mesh->GetEditState(), 4) << c.what;
    CrMatrix after;
    mesh->GetTransform(&after);
    for (int i = 0; i < 4; ++i) ExpectVecNear(Apply(after, tetra.v[i]->position), world[i], 1e-9);
    // Elements 12 to 14 of the matrix hold the translation.
    ExpectVecNear({after.m[12], after.m[13], after.m[14]}, c.translation);
    double ry, rx, rz;
    CrVec3 s, tr;
    CrMatDecompose(&after, &ry, &rx, &rz, &s, &tr);
    if (c.unitScale) ExpectVecNear(s, {1, 1, 1});
    if (std::string(c.what) == "rotation") {
      EXPECT_NEAR(ry, 0, 1e-12);
      EXPECT_NEAR(rx, 0, 1e-12);
      EXPECT_NEAR(rz, 0, 1e-12);
      ExpectVecNear(s, scale);
    }

    // The change is an edit step like any other.
    mesh->SwapWithSavedLists(false);
    mesh->GetTransform(&after);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(after.m[i], t.m[i], 1e-12) << c.what;
    ExpectVecNear(tetra.v[0]->position, local[0], 0);
    ExpectVecNear(tetra.v[1]->position, local[1], 0);
  }
}

// The vertex (0, 1, 0) is at (0, 1, 2) in the world. Measured from the new origin its x would be
// -0.25, but the mirror plane flag holds x at exactly 0, while z takes over the old translation
// and becomes 2.
TEST_F(CrMMeshObjTest, NewOriginKeepsVerticesOnTheMirrorPlane) {
  MeshBuilder b;
  CrMVertex* held = b.Vertex(0, 1, 0);
  held->flags |= CrMVertex::kOnMirrorPlane;
  const CrMatrix t = Translation(0, 0, 2);
  b.mesh()->SetTransform(&t);
  const CrVec3 origin = {0.25, 0, 0};
  b.mesh()->MovePivot(&origin);
  EXPECT_EQ(held->position.x, 0.0);
  EXPECT_EQ(held->position.z, 2.0);
}

TEST_F(CrMMeshObjTest, SelectionCachesAnswerUntilRefreshedAndClearingResetsThem) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  MeshBuilder::Fan fan = b.ClosedFan(4);
  fan.rim[2]->flags |= CrMVertex::kSelected;
  fan.rim[0]->flags |= CrMVertex::kSelected;
  EXPECT_TRUE(mesh->HasSelectedVertex());
  EXPECT_TRUE(mesh->HasElementSelection());
  CrMPtrArray<CrMVertex> selected;
  mesh->CollectSelectedVertices(&selected);
  // In list order: the vertex made last comes first.
  EXPECT_EQ(std::vector<CrMVertex*>(selected.begin(), selected.end()),
            (std::vector<CrMVertex*>{fan.rim[2], fan.rim[0]}));

  mesh->ClearElementSelection();
  EXPECT_EQ(fan.rim[2]->flags & CrMVertex::kSelected, 0u);
  // The cache says none until it is refreshed, whatever is selected meanwhile.
  CrMLine* line = fan.centre->FindLineTo(fan.rim[1]);
  // Writing the flag directly does not tell the mesh, so the answer cached by the clearing above
  // stays until RefreshSelection.
  line->flags |= CrMLine::kSelected;
  EXPECT_FALSE(mesh->HasElementSelection());
  // The refresh also selects the ends of selected lines.
  mesh->RefreshSelection();
  EXPECT_TRUE(mesh->HasSelectedVertex());
  // The centre was never selected itself; it gets the flag as an end of the selected line. Code
  // that sets line flags by hand needs the refresh before it relies on vertex flags.
  EXPECT_TRUE(fan.centre->flags & CrMVertex::kSelected);
  EXPECT_TRUE(mesh->HasElementSelection());
  mesh->ClearElementSelection();
  EXPECT_EQ(line->flags & CrMLine::kSelected, 0u);
}

TEST_F(CrMMeshObjTest, TexturedMaterialsCountOnlyWhileTexturesAreOn) {
  MeshBuilder b;
  b.Material(true);
  b.Material(true);
  int32_t count = -1;
  EXPECT_TRUE(b.mesh()->CountTexturedShaders(&count));
  EXPECT_EQ(count, 2);
  gEngine.textureSwitch = 0;
  // With textures off the count is written as 0, not left at the earlier 2, so a caller can use it
  // without looking at the return value.
  EXPECT_FALSE(b.mesh()->CountTexturedShaders(&count));
  EXPECT_EQ(count, 0);
  gEngine.textureSwitch = 1;
  MeshBuilder plain;
  // The count is optional: with null, only the yes or no answer is given.
  EXPECT_FALSE(plain.mesh()->CountTexturedShaders(nullptr));
}

// One ring of three has a single flagged member, a ring of two has none, and one vertex stands
// alone. The flag must reach the whole first ring and nothing outside it.
TEST_F(CrMMeshObjTest, RingsHoldTheMirrorPlaneTogether) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  CrMVertex* a = b.Vertex(0, 0, 0);
  CrMVertex* c = mesh->NewVertexCopy(a);
  CrMVertex* d = mesh->NewVertexCopy(a);
  CrMVertex* alone = b.Vertex(1, 0, 0);
  CrMVertex* e = b.Vertex(2, 0, 0);
  CrMVertex* f = mesh->NewVertexCopy(e);
  // The flag sits on a copy rather than on the vertex the ring was made from, so spreading must
  // not depend on which member holds it.
  c->flags |= CrMVertex::kOnMirrorPlane;
  mesh->SpreadMirrorFlags();
  for (CrMVertex* v : {a, c, d}) EXPECT_TRUE(v->flags & CrMVertex::kOnMirrorPlane);
  for (CrMVertex* v : {alone, e, f}) EXPECT_FALSE(v->flags & CrMVertex::kOnMirrorPlane);
}

// The current material remembers the mesh it was taken from by pointer. Deleting an unrelated mesh
// must leave that pointer alone, while deleting the source must clear both it and the shader, or
// they would dangle.
TEST_F(CrMMeshObjTest, CopyBufferForgetsTheMaterialOfAMeshThatIsGone) {
  auto* mesh = new CrMMeshObj;
  CrMMeshObj kept;
  gCurrentMaterial.TakeMaterialFrom(&kept, kept.NewShader());
  delete mesh;
  EXPECT_EQ(gCurrentMaterial.GetMaterialSourceObject(), &kept);
  mesh = new CrMMeshObj;
  gCurrentMaterial.TakeMaterialFrom(mesh, mesh->NewShader());
  ASSERT_EQ(gCurrentMaterial.GetMaterialSourceObject(), mesh);
  delete mesh;
  EXPECT_EQ(gCurrentMaterial.GetMaterialSourceObject(), nullptr);
  EXPECT_EQ(gCurrentMaterial.GetMaterialSourceShader(), nullptr);
  // The current material is a global, so what it still holds is released here and does not outlast
  // the test.
  gCurrentMaterial.DeleteMaterial();
}

TEST_F(CrMMeshObjTest, ReversingTheOrientationTurnsEveryFaceInsideOutAndCanBeUndone) {
  MeshBuilder b;
  MeshBuilder::Tetra t = b.Tetrahedron();
  CrMShader* textured = b.Material(true);
  CrMFace* mapped = t.f[3];
  mapped->SetShader(textured);
  const double uv[6] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  mapped->SetTexCoords(uv);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);

  // Each corner's coordinates, and each face's normal, before.
  auto coordsByCorner = [&] {
    std::map<CrMVertex*, std::pair<double, double>> byCorner;
    CrMVertex* c[3];
    mapped->GetVertices(c);
    // Coordinates are keyed by vertex and not by corner number, because turning a face round
    // changes the order of its corners. The map is therefore the same before and after if each
    // pair travelled with its vertex.
    for (int k = 0; k < 3; ++k) byCorner[c[k]] = {mapped->texCoords->uv[2 * k], mapped->texCoords->uv[2 * k + 1]};
    return byCorner;
  };
  const auto before = coordsByCorner();
  std::vector<CrVec3> normals;
  for (CrMFace* f : t.f) {
    CrVec3 n;
    f->GetNormal(&n);
    normals.push_back(n);
  }

  mesh->ReverseOrientation();
  EXPECT_FALSE(CrErrorSet());
  EXPECT_EQ(mesh->GetEditState(), 4);
  for (int i = 0; i < 4; ++i) {
    CrVec3 n;
    t.f[i]->GetNormal(&n);
    EXPECT_NEAR(n.x, -normals[i].x, 1e-12) << i;
    EXPECT_NEAR(n.y, -normals[i].y, 1e-12) << i;
    EXPECT_NEAR(n.z, -normals[i].z, 1e-12) << i;
  }
  EXPECT_EQ(coordsByCorner(), before);  // each corner keeps its coordinates
  b.VerifyAll(0);

  // The swap turns the faces back. The coordinates are checked again because they have to be
  // reordered along with the corners in this direction too.
  mesh->SwapWithSavedLists(false);
  for (int i = 0; i < 4; ++i) {
    CrVec3 n;
    t.f[i]->GetNormal(&n);
    EXPECT_NEAR(n.z, normals[i].z, 1e-12) << i;
    EXPECT_NEAR(n.x, normals[i].x, 1e-12) << i;
  }
  EXPECT_EQ(coordsByCorner(), before);
  b.VerifyAll(0);
}

TEST_F(CrMMeshObjTest, MergingAMeshTakesItsElementsMorphTargetsAndTurnedNormals) {
  MeshBuilder into;
  MeshBuilder from;
  MeshBuilder::Tetra tetra = from.Tetrahedron();
  CrMFace* face = tetra.f[0];
  CrMVertex* c[3];
  face->GetVertices(c);
  // The value makes (r, r, 0) a unit vector, so a correct result also has length 1.
  const double r = std::sqrt(0.5);
  face->SetCornerVector(c[0], 1, {r, r, 0});
  CrMMorphSet* set = from.mesh()->NewMorphSet();
  ASSERT_NE(set, nullptr);
  set->SetName("lift");
  const CrVec3 up = {0, 1, 0};
  set->AddEntry(1, tetra.v[1], &up);

  // Stretched along x, then moved: positions go through m, the normal through the
  // transposed inverse (x shrinks by half) and keeps its length, the morph target's
  // transform is followed by m.
  CrMatrix m;
  CrMatIdentity(&m);
  // Stretching x by 2 and then moving by 5 takes tetra.v[1] from (1, 0, 0) to 2 * 1 + 5 = 7.
  m.m[0] = 2;
  m.m[12] = 5;
  into.mesh()->MergeMesh(from.mesh(), &m, nullptr, nullptr);
  EXPECT_FALSE(CrErrorSet());
  // Merging moves the elements instead of copying them: the source is left empty, and the pointers
  // in tetra stay valid but now belong to the other mesh.
  EXPECT_EQ(from.mesh()->VertexList()->First(), nullptr);
  EXPECT_FALSE(from.mesh()->HasMorphs());
  ExpectVecNear(tetra.v[1]->position, {7, 0, 0});
  // The transposed inverse halves x, which turns (r, r, 0) into the direction (0.5, 1, 0). Its
  // squared length is 0.25 + 1 = 1.25, hence the division by the root of 1.25.
  const CrVec3 expected = {0.5 / std::sqrt(1.25), 1 / std::sqrt(1.25), 0};
  ExpectVecNear(face->Work().cornerVectors->vectors[0], expected, 1e-12);
  ASSERT_EQ(into.mesh()->MorphSetCount(), 1);
  CrMMorphSet* moved = into.mesh()->FindMorphSet("lift");
  ASSERT_EQ(moved, set);
  CrMElement* element = nullptr;
  moved->GetEntry(0, nullptr, &element, nullptr);
  EXPECT_EQ(element, tetra.v[1]);
  // The target's own transform comes first and m after it: (1, 1, 0) goes to x = 2 * 1 + 5 = 7
  // with y unchanged.
  const CrVec3 p = {1, 1, 0};
  CrVec3 placed;
  moved->TransformPoint(&p, &placed);
  ExpectVecNear(placed, {7, 1, 0});
  into.VerifyAll(0);
}

TEST_F(CrMMeshObjTest, MergingKeepsPlaneVerticesOnThePlaneAndTheMirroredFlagFollows) {
  // A translation along x moves every merged vertex but those held on the mirror plane;
  // the mirrored flag of the mesh merged into follows whether any vertex of either mesh,
  // its own last one included, holds the plane. The stale flag it starts with says
  // nothing.
  const struct {
    int intoPlaneVertex;  // which of its own vertices holds the plane, -1 for none
    bool planeVertex;     // the merged mesh's first vertex holds it
    int32_t staleFlag;
  } cases[] = {{-1, true, 1}, {-1, false, 1}, {-1, false, 0}, {0, false, 0}, {3, false, 0}, {3, true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.intoPlaneVertex << " " << c.planeVertex << " " << c.staleFlag);
    MeshBuilder into;
    MeshBuilder from;
    into.Tetrahedron();
    into.mesh()->SetMirrored(c.staleFlag);
    if (c.intoPlaneVertex >= 0) {
      std::vector<CrMVertex*> own = Elements(into.mesh()->VertexList());
      ASSERT_EQ(own.size(), 4u);
      // Index 0 is the first and 3 the last of the four vertices, so a search that stops one short
      // would miss the flag. The x is set to 0 to agree with it.
      own[c.intoPlaneVertex]->flags |= CrMVertex::kOnMirrorPlane;
      own[c.intoPlaneVertex]->position.x = 0.0;
    }
    MeshBuilder::Tetra t = from.Tetrahedron();
    if (c.planeVertex) t.v[0]->flags |= CrMVertex::kOnMirrorPlane;
    // Kept by value, because the merge rewrites the position of this very vertex.
    const CrVec3 before = t.v[0]->position;
    CrMatrix m;
    CrMatIdentity(&m);
    m.m[12] = 5;
    m.m[13] = 1;
    into.mesh()->MergeMesh(from.mesh(), &m, nullptr, nullptr);
    ASSERT_FALSE(CrErrorSet());
    // Only x is held for a vertex on the plane; the y part of the translation applies to it like
    // to the others.
    EXPECT_EQ(t.v[0]->position.x, c.planeVertex ? 0.0 : before.x + 5);
    EXPECT_DOUBLE_EQ(t.v[0]->position.y, before.y + 1);
    EXPECT_EQ(into.mesh()->IsMirrored(), c.planeVertex || c.intoPlaneVertex >= 0);
    EXPECT_EQ(into.mesh()->VertexList()->CountElements(), 8);
    into.VerifyAll(1);
  }
}

TEST_F(CrMMeshObjTest, MergingHandsOutBothFaceListsRaisesTheRevisionAndDropsSharedMorphs) {
  // The higher of the two revisions must win whichever mesh it comes from, so both orders are
  // tried.
  const struct { int32_t intoRevision, fromRevision, expected; } cases[] = {{10, 500, 500}, {900, 20, 900}};
  for (const auto& c : cases) {
    MeshBuilder into;
    MeshBuilder from;
    UnitSquare square(into);
    MeshBuilder::Tetra t = from.Tetrahedron();
    into.mesh()->SetRevision(c.intoRevision);
    from.mesh()->SetRevision(c.fromRevision);
    CrMMorphSet* kept = into.mesh()->NewMorphSet();
    kept->SetName("smile");
    // Morph targets are matched by name. Both meshes have a "smile", so the merged mesh keeps its
    // own and drops this one, while "blink" is new and moves over: two targets in the end.
    from.mesh()->NewMorphSet()->SetName("smile");
    CrMMorphSet* added = from.mesh()->NewMorphSet();
    added->SetName("blink");
    // What the arrays held before stays in front.
    CrMPtrArray<CrMFace> mine;
    CrMPtrArray<CrMFace> theirs;
    // A null entry put in beforehand shows that the merge appends: it stays at index 0, and the
    // four tetrahedron faces follow, making five.
    ASSERT_TRUE(theirs.Add(nullptr));
    CrMatrix m;
    CrMatIdentity(&m);
    into.mesh()->MergeMesh(from.mesh(), &m, &mine, &theirs);
    ASSERT_FALSE(CrErrorSet());
    ASSERT_EQ(mine.Count(), 2);
    EXPECT_TRUE((mine[0] == square.f[0] && mine[1] == square.f[1]) ||
                (mine[0] == square.f[1] && mine[1] == square.f[0]));
    ASSERT_EQ(theirs.Count(), 5);
    EXPECT_EQ(theirs[0], nullptr);
    std::set<CrMFace*> tetraFaces(t.f, t.f + 4);
    // The four merged faces are read as a pointer range starting at index 1 and compared as sets,
    // which leaves their order open.
    EXPECT_EQ(std::set<CrMFace*>(&theirs[1], &theirs[1] + 4), tetraFaces);
    EXPECT_EQ(into.mesh()->GetRevision(), c.expected);
    EXPECT_EQ(into.mesh()->MorphSetCount(), 2);
    EXPECT_EQ(into.mesh()->FindMorphSet("smile"), kept);
    EXPECT_EQ(into.mesh()->FindMorphSet("blink"), added);
    EXPECT_EQ(into.LiveFaces(), 6);
    EXPECT_EQ(into.LiveVertices(), 8);
    // The merged elements sit after this mesh's own.
    int32_t position = 0;
    int32_t firstTetra = -1;
    for (CrMElement* e = into.mesh()->FaceList()->First(); e; e = e->next, ++position)
      if (firstTetra < 0 && tetraFaces.count(static_cast<CrMFace*>(e))) firstTetra = position;
    // The square's two faces hold positions 0 and 1, so the first merged face must be at 2. Code
    // that relies on the mesh's own elements coming first depends on this order.
    EXPECT_EQ(firstTetra, 2);
    into.VerifyAll(1);
  }
}

TEST_F(CrMMeshObjTest, MergingWithoutMemoryForTheFaceListsMergesNothing) {
  MeshBuilder into;
  MeshBuilder from;
  into.Tetrahedron();
  from.Tetrahedron();
  CrMPtrArray<CrMFace> mine;
  CrMPtrArray<CrMFace> theirs;
  CrMatrix m;
  CrMatIdentity(&m);
  {
    // Both face arrays are asked for, so the merge needs memory for them. With every request
    // failing it must give up before any element changes hands, and each mesh still has its four
    // faces.
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    into.mesh()->MergeMesh(from.mesh(), &m, &mine, &theirs);
  }
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
  CrClearError();
  EXPECT_EQ(into.LiveFaces(), 4);
  EXPECT_EQ(from.LiveFaces(), 4);
  from.VerifyAll(1);
}

}  // namespace
