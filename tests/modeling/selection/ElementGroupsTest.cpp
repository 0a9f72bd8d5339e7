// Element groups: the walk over a group's tree, the elements of a tree, making, moving and
// dissolving groups, grouping and ungrouping the selection, the refusals that keep the
// forest a forest, and seeded random sequences of all of them on closed and open meshes,
// each step checked and the whole run undone back to the first mesh element for element.
#include "engine/modeling/selection/ElementGroups.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMMeshObjLists.h"
#include "engine/modeling/attributes/MaterialPurge.h"
#include "engine/modeling/construction/CutLines.h"
#include "engine/modeling/selection/Selection.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace element_groups_test {

using namespace closed_meshes;

class ElementGroupsTest : public ModelTest {};

template <class T>
std::vector<T*> Live(const CrMElemList<T>* list) {
  std::vector<T*> out;
  for (CrMElement* e = list->First(); e; e = e->next) out.push_back(static_cast<T*>(e));
  return out;
}

template <class T>
std::vector<T*> Items(const CrMPtrArray<T>& array) {
  return std::vector<T*>(array.begin(), array.end());
}

// The mesh's shape with every group link: the lines' groups and each group's parent.
Shape GroupShape(const CrMMeshObj* mesh) {
  Shape shape = ShapeOf(mesh);
  for (CrMLine* l : Live(mesh->LineList())) shape[l].push_back(P(l->group));
  for (CrMGroup* g : Live(mesh->GroupList())) shape[g] = {4, P(g->GetParent())};
  return shape;
}

// Every group link of a live vertex, line or group names a live group of the mesh, and
// the parent links make a forest. The winged-edge check runs too.
void CheckGroups(CrMMeshObj* mesh) {
  const std::vector<CrMGroup*> groups = Live(mesh->GroupList());
  const std::set<const CrMGroup*> live(groups.begin(), groups.end());
  for (CrMVertex* v : Live(mesh->VertexList()))
    ASSERT_TRUE(!v->group || live.count(v->group)) << "vertex with a group not in the mesh";
  for (CrMLine* l : Live(mesh->LineList()))
    ASSERT_TRUE(!l->group || live.count(l->group)) << "line with a group not in the mesh";
  for (CrMGroup* g : groups) {
    ASSERT_TRUE(!g->GetParent() || live.count(g->GetParent())) << "parent not in the mesh";
    ASSERT_EQ(g->GetFlag(), 0) << "flag left set";
    int steps = 0;
    for (CrMGroup* up = g; up; up = up->GetParent()) ASSERT_LE(++steps, static_cast<int>(groups.size()));
  }
  VerifyMesh(mesh);
}

// A path of n faceless lines along x; the mesh is left without an open edit step.
std::vector<CrMLine*> PathOf(MeshBuilder& b, int n) {
  std::vector<CrMVertex*> p;
  for (int i = 0; i <= n; ++i) p.push_back(b.Vertex(i, 0, 0));
  std::vector<CrMLine*> lines;
  for (int i = 0; i < n; ++i) lines.push_back(b.Line(p[i], p[i + 1]));
  return lines;
}

void SelectLines(CrMMeshObj* mesh, const std::vector<CrMLine*>& lines) {
  mesh->ClearSelection();
  CrMPtrArray<CrMLine> array;
  for (CrMLine* l : lines) EXPECT_TRUE(array.Add(l));
  SelectElements(*mesh, nullptr, &array, nullptr);
}

TEST_F(ElementGroupsTest, TreeWalkGivesTheAncestorsThenTheRestOfTheTreeInListOrder) {
  // r - a - b, r - c, a - d; a separate tree s - t. NewGroup puts each group at the head
  // of the list, so the list runs t, s, d, c, b, a, r.
  MeshBuilder builder;
  CrMMeshObj* mesh = builder.mesh();
  CrMGroup* r = mesh->NewGroup();
  CrMGroup* a = mesh->NewGroup();
  CrMGroup* b = mesh->NewGroup();
  CrMGroup* c = mesh->NewGroup();
  CrMGroup* d = mesh->NewGroup();
  CrMGroup* s = mesh->NewGroup();
  CrMGroup* t = mesh->NewGroup();
  a->SetParent(r);
  b->SetParent(a);
  c->SetParent(r);
  d->SetParent(a);
  t->SetParent(s);
  mesh->EndEdit(false);
  struct Case {
    CrMGroup* start;
    std::vector<CrMGroup*> expected;
  };
  const Case cases[] = {{b, {b, a, r, d, c}}, {r, {r, d, c, b, a}}, {c, {c, r, d, b, a}}, {t, {t, s}}, {s, {s, t}}};
  for (const Case& k : cases) {
    mesh->TouchRevision();
    CrMPtrArray<CrMGroup> tree;
    CollectGroupTree(*mesh, k.start, &tree);
    mesh->TouchRevision();
    ASSERT_FALSE(CrErrorSet());
    EXPECT_EQ(Items(tree), k.expected);
  }
  // One mark gathers several trees: a second tree walk under the same mark appends only
  // what the first did not mark.
  mesh->TouchRevision();
  CrMPtrArray<CrMGroup> first, second;
  CollectGroupTree(*mesh, b, &first);
  CollectGroupTree(*mesh, d, &second);
  CollectGroupTree(*mesh, t, &second);
  EXPECT_EQ(first.Count(), 5);
  EXPECT_EQ(Items(second), (std::vector<CrMGroup*>{t, s}));

  SetGroupTreeFlag(*mesh, d, 1);
  for (CrMGroup* g : {r, a, b, c, d}) EXPECT_EQ(g->GetFlag(), 1);
  for (CrMGroup* g : {s, t}) EXPECT_EQ(g->GetFlag(), 0);
  SetAllGroupFlags(*mesh, 0);
  for (CrMGroup* g : Live(mesh->GroupList())) EXPECT_EQ(g->GetFlag(), 0);
}

TEST_F(ElementGroupsTest, ElementsOfATreeTakeEachCoincidentRingOnceAndFacesWithThreeGroupedSides) {
  // Two triangles p q r and r q s share q r; the copy u of r stands in r's ring. The
  // lines of the first triangle are in a child of g, q s in g; r s and p q's ends are
  // ungrouped, q is in g, and r and its copy both are. Another tree h holds s.
  MeshBuilder builder;
  CrMMeshObj* mesh = builder.mesh();
  CrMVertex* p = builder.Vertex(0, 0, 0);
  CrMVertex* q = builder.Vertex(1, 0, 0);
  CrMVertex* r = builder.Vertex(0, 1, 0);
  CrMVertex* s = builder.Vertex(1, 1, 0);
  CrMFace* first = builder.Face(p, q, r);
  CrMFace* second = builder.Face(r, q, s);
  CrMVertex* u = mesh->NewVertexCopy(r);
  CrMVertex* w = builder.Vertex(5, 5, 5);  // a lone vertex: no lines, never collected
  CrMVertex* x = builder.Vertex(6, 5, 5);
  CrMLine* ux = builder.Line(u, x);
  CrMGroup* g = mesh->NewGroup();
  CrMGroup* child = mesh->NewGroup();
  CrMGroup* h = mesh->NewGroup();
  child->SetParent(g);
  CrMLine* sides[3];
  first->GetLines(sides);
  for (CrMLine* l : sides) l->group = child;
  q->FindLineTo(s)->group = g;
  q->group = g;
  r->group = child;
  u->group = g;
  w->group = g;
  s->group = h;
  mesh->EndEdit(false);
  ASSERT_FALSE(CrErrorSet());

  CrMPtrArray<CrMFace> faces;
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMVertex> vertices;
  CollectGroupElements(*mesh, child, &faces, &lines, &vertices);
  ASSERT_FALSE(CrErrorSet());
  EXPECT_EQ(Items(faces), (std::vector<CrMFace*>{first}));
  const std::vector<CrMLine*> collected = Items(lines);
  EXPECT_EQ(std::set<CrMLine*>(collected.begin(), collected.end()),
            (std::set<CrMLine*>{sides[0], sides[1], sides[2], q->FindLineTo(s)}));
  EXPECT_EQ(collected.size(), 4u);
  const std::vector<CrMVertex*> gathered = Items(vertices);
  EXPECT_EQ(gathered.size(), 3u);  // q, and r with u once
  EXPECT_EQ(std::set<CrMVertex*>(gathered.begin(), gathered.end()), (std::set<CrMVertex*>{q, r, u}));
  for (CrMGroup* each : Live(mesh->GroupList())) EXPECT_EQ(each->GetFlag(), 0);
  (void)second;
  (void)ux;

  // The other tree.
  CrMPtrArray<CrMVertex> others;
  CollectGroupElements(*mesh, h, nullptr, nullptr, &others);
  EXPECT_EQ(Items(others), (std::vector<CrMVertex*>{s}));
}

TEST_F(ElementGroupsTest, GroupsGoUnderAParentButNeverBelowThemselves) {
  MeshBuilder builder;
  CrMMeshObj* mesh = builder.mesh();
  CrMGroup* r = mesh->NewGroup();
  CrMGroup* a = mesh->NewGroup();
  CrMGroup* b = mesh->NewGroup();
  CrMGroup* other = mesh->NewGroup();
  a->SetParent(r);
  b->SetParent(a);
  mesh->EndEdit(false);
  // A group removed in the open step of another mesh.
  MeshBuilder elsewhere;
  CrMGroup* gone = elsewhere.mesh()->NewGroup();
  elsewhere.mesh()->EndEdit(false);
  elsewhere.mesh()->BeginEdit();
  gone->BackUp();
  gone->Remove();
  const Shape before = GroupShape(mesh);
  struct Case {
    const char* name;
    CrMGroup* parent;
    std::vector<CrMGroup*> groups;
  };
  const Case refused[] = {{"itself", r, {r}},
                          {"its child", a, {other, r}},
                          {"its grandchild", b, {r}},
                          {"no groups", nullptr, {}},
                          {"a null group", other, {nullptr}},
                          {"a removed parent", gone, {other}},
                          {"a removed group", other, {gone}}};
  for (const Case& c : refused) {
    CrMPtrArray<CrMGroup> array;
    for (CrMGroup* g : c.groups) ASSERT_TRUE(array.Add(g));
    EXPECT_EQ(SetGroupsParent(*mesh, c.parent, array), nullptr) << c.name;
    EXPECT_EQ(gEngine.errorState, kCrStateNotice) << c.name;
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << c.name;
    CrClearError();
    EXPECT_EQ(GroupShape(mesh), before) << c.name;
  }

  // Under a group of another tree, then under a new group; undo gives the old parents.
  CrMPtrArray<CrMGroup> moved;
  ASSERT_TRUE(moved.Add(a));
  EXPECT_EQ(SetGroupsParent(*mesh, other, moved), other);
  EXPECT_EQ(a->GetParent(), other);
  CrMPtrArray<CrMGroup> roots;
  ASSERT_TRUE(roots.Add(r));
  ASSERT_TRUE(roots.Add(other));
  CrMGroup* made = SetGroupsParent(*mesh, nullptr, roots);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetParent(), nullptr);
  EXPECT_EQ(r->GetParent(), made);
  EXPECT_EQ(other->GetParent(), made);
  EXPECT_EQ(b->GetRoot(), made);
  CheckGroups(mesh);
  mesh->SwapWithSavedLists(false);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(GroupShape(mesh), before);
  EXPECT_EQ(Live(mesh->GroupList()).size(), 4u);
}

TEST_F(ElementGroupsTest, NewGroupTakesOnlyUngroupedElementsAndUndoTakesEveryLinkToItAway) {
  MeshBuilder builder;
  CrMMeshObj* mesh = builder.mesh();
  const std::vector<CrMLine*> path = PathOf(builder, 3);  // p0 - p1 - p2 - p3
  CrMVertex* lone = builder.Vertex(9, 9, 9);
  builder.Line(lone, builder.Vertex(9, 9, 10));
  CrMGroup* old = mesh->NewGroup();
  path[1]->group = old;
  path[1]->endB->group = old;  // p2
  mesh->EndEdit(false);
  const Shape before = GroupShape(mesh);

  CrMPtrArray<CrMLine> lines;
  ASSERT_TRUE(lines.Add(path[1]));
  ASSERT_TRUE(lines.Add(path[2]));
  CrMPtrArray<CrMVertex> vertices;
  ASSERT_TRUE(vertices.Add(lone));
  ASSERT_TRUE(vertices.Add(path[1]->endB));
  CrMGroup* g = NewGroupForElements(*mesh, &vertices, &lines);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(gEngine.errorState, 0);
  // path[1] and p2 keep the old group; p1, path[2], p3 and the lone vertex take g.
  EXPECT_EQ(path[1]->group, old);
  EXPECT_EQ(path[1]->endA->group, g);
  EXPECT_EQ(path[1]->endB->group, old);
  EXPECT_EQ(path[2]->group, g);
  EXPECT_EQ(path[2]->endB->group, g);
  EXPECT_EQ(lone->group, g);
  EXPECT_EQ(path[0]->group, nullptr);
  EXPECT_EQ(path[0]->endA->group, nullptr);
  EXPECT_EQ(g->GetParent(), nullptr);
  CheckGroups(mesh);

  mesh->SwapWithSavedLists(false);
  ASSERT_EQ(gEngine.errorState, 0);
  CheckGroups(mesh);
  EXPECT_EQ(GroupShape(mesh), before);
  EXPECT_EQ(Live(mesh->GroupList()), (std::vector<CrMGroup*>{old}));
}

TEST_F(ElementGroupsTest, DissolvingAGroupFreesItsElementsAndMakesItsChildrenRoots) {
  // p has a child c, which has a child d; p's own line and vertex, c's line.
  MeshBuilder builder;
  CrMMeshObj* mesh = builder.mesh();
  const std::vector<CrMLine*> path = PathOf(builder, 3);
  CrMGroup* p = mesh->NewGroup();
  CrMGroup* c = mesh->NewGroup();
  CrMGroup* d = mesh->NewGroup();
  c->SetParent(p);
  d->SetParent(c);
  path[0]->group = p;
  path[0]->endA->group = p;
  path[1]->group = c;
  path[2]->group = d;
  mesh->EndEdit(false);
  const Shape before = GroupShape(mesh);

  // Ungrouping p's elements leaves those of its descendants.
  UngroupElements(*mesh, p);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(path[0]->group, nullptr);
  EXPECT_EQ(path[0]->endA->group, nullptr);
  EXPECT_EQ(path[1]->group, c);
  EXPECT_EQ(path[2]->group, d);
  EXPECT_EQ(Live(mesh->GroupList()).size(), 3u);
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(GroupShape(mesh), before);
  mesh->EndEdit(false);

  // Dissolving c: its line is freed, d becomes a root, p stays.
  DissolveGroup(*mesh, c);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(path[1]->group, nullptr);
  EXPECT_EQ(d->GetParent(), nullptr);
  EXPECT_EQ(path[2]->group, d);
  EXPECT_EQ(path[0]->group, p);
  EXPECT_EQ(Live(mesh->GroupList()), (std::vector<CrMGroup*>{d, p}));
  CheckGroups(mesh);
  // Dissolving it again, or nothing, is declined and changes nothing.
  const Shape dissolved = GroupShape(mesh);
  for (CrMGroup* g : {c, static_cast<CrMGroup*>(nullptr)}) {
    DissolveGroup(*mesh, g);
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
    CrClearError();
    EXPECT_EQ(GroupShape(mesh), dissolved);
  }
  mesh->SwapWithSavedLists(false);
  ASSERT_EQ(gEngine.errorState, 0);
  CheckGroups(mesh);
  EXPECT_EQ(GroupShape(mesh), before);
}

TEST_F(ElementGroupsTest, GroupingTheSelectionJoinsTreesAndTakesUngroupedLines) {
  struct Case {
    const char* name;
    int trees;           // selected lines in separate trees (one line each, in a child group)
    int ungroupedLines;  // further selected lines without any group
    int groupsAfter;     // groups in the mesh afterwards
    bool declined;
  };
  const Case cases[] = {{"two trees", 2, 0, 2 * 2 + 1, false},
                        {"only ungrouped", 0, 2, 1, false},
                        {"one tree and ungrouped", 1, 1, 2 + 1, false},
                        {"one tree", 1, 0, 2, false},
                        {"nothing selected", 0, 0, 0, true}};
  for (const Case& c : cases) {
    MeshBuilder builder;
    CrMMeshObj* mesh = builder.mesh();
    const std::vector<CrMLine*> path = PathOf(builder, 2 * (c.trees + c.ungroupedLines) + 1);
    std::vector<CrMLine*> selected;
    std::vector<CrMGroup*> roots;
    int next = 0;
    for (int t = 0; t < c.trees; ++t, next += 2) {
      CrMGroup* root = mesh->NewGroup();
      CrMGroup* child = mesh->NewGroup();
      child->SetParent(root);
      path[next]->group = child;
      path[next]->endA->group = child;
      path[next]->endB->group = child;
      selected.push_back(path[next]);
      roots.push_back(root);
    }
    for (int u = 0; u < c.ungroupedLines; ++u, next += 2) selected.push_back(path[next]);
    mesh->EndEdit(false);
    SelectLines(mesh, selected);
    const Shape before = GroupShape(mesh);

    GroupSelection(*mesh);
    if (c.declined) {
      EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << c.name;
      CrClearError();
      EXPECT_EQ(GroupShape(mesh), before) << c.name;
      continue;
    }
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    CheckGroups(mesh);
    EXPECT_EQ(Live(mesh->GroupList()).size(), static_cast<size_t>(c.groupsAfter)) << c.name;
    // Every selected element now lies in one tree, whose root is the only new root.
    CrMGroup* top = selected[0]->group->GetRoot();
    for (CrMLine* l : selected)
      for (CrMGroup* g : {l->group, l->endA->group, l->endB->group}) {
        ASSERT_NE(g, nullptr) << c.name;
        EXPECT_EQ(g->GetRoot(), top) << c.name;
      }
    if (c.trees == 1 && c.ungroupedLines == 0) {
      EXPECT_EQ(top, roots[0]) << c.name;  // already one tree: nothing changes
      EXPECT_EQ(GroupShape(mesh), before) << c.name;
    } else {
      for (CrMGroup* root : roots) EXPECT_EQ(root->GetParent(), top) << c.name;
      EXPECT_EQ(top->GetParent(), nullptr) << c.name;
    }
    if (c.trees == 0) {
      // Only ungrouped elements: one group for them and no parent.
      EXPECT_EQ(top, selected[0]->group) << c.name;
      EXPECT_EQ(selected[1]->endB->group, top) << c.name;
    }
    // Elements that were not selected keep no group.
    EXPECT_EQ(path.back()->group, nullptr) << c.name;
    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    mesh->ClearSelection();
    SelectLines(mesh, selected);
    EXPECT_EQ(GroupShape(mesh), before) << c.name;
    CheckGroups(mesh);
  }
}

TEST_F(ElementGroupsTest, UngroupingTheSelectionDissolvesTheRootAndKeepsItsChildren) {
  // Group c (child of p) holds the selected line; p holds a line and vertex of its own; a
  // second selected line in c and a selected line in the child e of p lead to p as well.
  MeshBuilder builder;
  CrMMeshObj* mesh = builder.mesh();
  const std::vector<CrMLine*> path = PathOf(builder, 5);
  CrMGroup* p = mesh->NewGroup();
  CrMGroup* c = mesh->NewGroup();
  CrMGroup* e = mesh->NewGroup();
  CrMGroup* unused = mesh->NewGroup();
  c->SetParent(p);
  e->SetParent(p);
  path[0]->group = c;
  path[1]->group = c;
  path[2]->group = e;
  path[4]->group = p;
  path[4]->endB->group = p;
  mesh->EndEdit(false);
  const Shape before = GroupShape(mesh);
  SelectLines(mesh, {path[0], path[1], path[2]});

  EXPECT_TRUE(UngroupSelection(*mesh));
  ASSERT_EQ(gEngine.errorState, 0);
  CheckGroups(mesh);
  EXPECT_EQ(path[4]->group, nullptr);
  EXPECT_EQ(path[4]->endB->group, nullptr);
  EXPECT_EQ(path[0]->group, c);
  EXPECT_EQ(path[1]->group, c);
  EXPECT_EQ(path[2]->group, e);
  EXPECT_EQ(c->GetParent(), nullptr);
  EXPECT_EQ(e->GetParent(), nullptr);
  // p is dissolved and the unused group purged.
  const std::vector<CrMGroup*> left = Live(mesh->GroupList());
  EXPECT_EQ(std::set<CrMGroup*>(left.begin(), left.end()), (std::set<CrMGroup*>{c, e}));
  (void)unused;
  mesh->SwapWithSavedLists(false);
  ASSERT_EQ(gEngine.errorState, 0);
  mesh->ClearSelection();
  EXPECT_EQ(GroupShape(mesh), before);
  CheckGroups(mesh);
  mesh->EndEdit(false);

  // A selection without groups changes nothing it can name, and answers false.
  SelectLines(mesh, {path[3]});
  EXPECT_FALSE(UngroupSelection(*mesh));
  EXPECT_EQ(gEngine.errorState, 0);
}

// A square grid of n x n quads in z = 0, each split along its diagonal: (n + 1)^2
// vertices, 2 n^2 faces.
void Grid(MeshBuilder& b, int n) {
  std::vector<CrMVertex*> v;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) v.push_back(b.Vertex(i, j, 0));
  auto at = [&](int i, int j) { return v[j * (n + 1) + i]; };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      b.Face(at(i, j), at(i + 1, j), at(i + 1, j + 1));
      b.Face(at(i, j), at(i + 1, j + 1), at(i, j + 1));
    }
}

TEST_F(ElementGroupsTest, RandomGroupEditsAndCutLinePassesKeepTheMeshSoundAndUndoToTheFirstMesh) {
  struct MeshCase {
    const char* name;
    int kind;  // 0 cube, 1 sphere, 2 open grid, 3 sphere with a hole
  };
  const MeshCase meshes[] = {{"cube", 0}, {"sphere", 1}, {"open grid", 2}, {"holed sphere", 3}};
  for (const MeshCase& m : meshes) {
    for (int run = 0; run < 12; ++run) {
      MeshBuilder b;
      CrMMeshObj* mesh = b.mesh();
      if (m.kind == 0) Cube(b);
      if (m.kind == 1 || m.kind == 3) Sphere(b, 6, 4);
      if (m.kind == 2) Grid(b, 3);
      if (m.kind == 3) mesh->FaceList()->First()->Remove(CrLoneLine::kKeep);
      mesh->EndEdit(false);
      ASSERT_EQ(gEngine.errorState, 0);
      const Shape first = GroupShape(mesh);
      std::mt19937 random(7919u * m.kind + run);
      auto pick = [&](auto list) {
        auto all = Live(list);
        return all.empty() ? nullptr : all[random() % all.size()];
      };
      mesh->BeginEdit();
      Shape last = first;
      for (int step = 0; step < 40; ++step) {
        const int op = static_cast<int>(random() % 10);
        std::vector<CrMLine*> chosen;
        for (int k = static_cast<int>(random() % 4); k > 0; --k) chosen.push_back(pick(mesh->LineList()));
        CrMPtrArray<CrMLine> lines;
        for (CrMLine* l : chosen) ASSERT_TRUE(lines.Add(l));
        switch (op) {
          case 0:
            SelectLines(mesh, chosen);
            GroupSelection(*mesh);
            break;
          case 1:
            SelectLines(mesh, chosen);
            UngroupSelection(*mesh);
            break;
          case 2: {
            CrMPtrArray<CrMVertex> vertices;
            if (CrMVertex* v = pick(mesh->VertexList())) {
              ASSERT_TRUE(vertices.Add(v));
            }
            NewGroupForElements(*mesh, &vertices, &lines);
            break;
          }
          case 3: DissolveGroup(*mesh, pick(mesh->GroupList())); break;
          case 4: UngroupElements(*mesh, pick(mesh->GroupList())); break;
          case 5: {
            CrMPtrArray<CrMGroup> groups;
            if (CrMGroup* g = pick(mesh->GroupList())) {
              ASSERT_TRUE(groups.Add(g));
            }
            SetGroupsParent(*mesh, random() % 2 ? pick(mesh->GroupList()) : nullptr, groups);
            break;
          }
          case 6: {
            // Every line collected lies in the picked group's tree.
            CrMGroup* g = pick(mesh->GroupList());
            CrMPtrArray<CrMLine> inTree;
            CollectGroupElements(*mesh, g, nullptr, &inTree, nullptr);
            for (CrMLine* l : inTree) ASSERT_TRUE(g && l->group && l->group->GetRoot() == g->GetRoot());
            break;
          }
          case 7: BackUpLinkedFaceNeighbourhoods(*mesh); break;
          case 8:
            // A vertex left without lines goes again.
            ASSERT_NE(mesh->NewVertexAt({3, 3, 3}), nullptr);
            RemoveLinkedLinesAndLooseVertices(*mesh);
            break;
          case 9: {
            // Marks go into ids only: the shape stays.
            mesh->TouchRevision();
            const int32_t mark = mesh->GetRevision();
            mesh->TouchRevision();
            MarkCutFromVertex(*mesh, pick(mesh->VertexList()), mark);
            break;
          }
        }
        ASSERT_FALSE(CrFailed()) << m.name << " run " << run << " step " << step << " kind " << gEngine.errorKind;
        // A refusal is a notice and leaves the mesh as it was.
        if (CrErrorSet()) {
          EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
          mesh->ClearSelection();
          EXPECT_EQ(GroupShape(mesh), last) << m.name << " run " << run << " step " << step;
          CrClearError();
        }
        CheckGroups(mesh);
        mesh->ClearSelection();
        if (op >= 7) {
          EXPECT_EQ(GroupShape(mesh), last) << m.name << " run " << run << " step " << step;
        }
        last = GroupShape(mesh);
      }
      const Shape end = GroupShape(mesh);
      mesh->SwapWithSavedLists(false);
      ASSERT_EQ(gEngine.errorState, 0) << m.name << " run " << run;
      mesh->ClearSelection();
      EXPECT_EQ(GroupShape(mesh), first) << m.name << " run " << run;
      CheckGroups(mesh);
      // And forward again to where the run ended.
      mesh->SwapWithSavedLists(true);
      ASSERT_EQ(gEngine.errorState, 0) << m.name << " run " << run;
      mesh->ClearSelection();
      EXPECT_EQ(GroupShape(mesh), end) << m.name << " run " << run;
      CheckGroups(mesh);
    }
  }
}

TEST_F(ElementGroupsTest, RunningOutOfMemoryAnywhereLeavesAStepThatUndoesToTheFirstMesh) {
  // A sphere whose lines are in three trees; half of them selected. Grouping and then
  // ungrouping the selection, with the n-th allocation failing for every n the two make.
  auto build = [](MeshBuilder& b, std::vector<CrMLine*>* selected) {
    CrMMeshObj* mesh = b.mesh();
    Sphere(b, 6, 4);
    CrMGroup* roots[3] = {mesh->NewGroup(), mesh->NewGroup(), mesh->NewGroup()};
    CrMGroup* child = mesh->NewGroup();
    child->SetParent(roots[0]);
    int i = 0;
    for (CrMLine* l : Live(mesh->LineList())) {
      if (i % 4 != 3) l->group = i % 4 == 0 ? child : roots[i % 4];
      if (i % 2 == 0) selected->push_back(l);
      ++i;
    }
    mesh->EndEdit(false);
  };
  int64_t total = 0;
  {
    MeshBuilder b;
    std::vector<CrMLine*> selected;
    build(b, &selected);
    SelectLines(b.mesh(), selected);
    CrScopedAllocFailure count([&](std::size_t) { return ++total < 0; });
    GroupSelection(*b.mesh());
    UngroupSelection(*b.mesh());
    ASSERT_EQ(gEngine.errorState, 0);
  }
  ASSERT_GT(total, 0);
  int failures = 0;
  for (int64_t failAt = 0; failAt < total; ++failAt) {
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    std::vector<CrMLine*> selected;
    build(b, &selected);
    SelectLines(mesh, selected);
    const Shape first = GroupShape(mesh);
    {
      int64_t calls = 0;
      CrScopedAllocFailure fail([&](std::size_t) { return calls++ == failAt; });
      GroupSelection(*mesh);
      if (!CrFailed()) UngroupSelection(*mesh);
    }
    if (CrFailed()) {
      ++failures;
      EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory) << failAt;
    }
    CrClearError();
    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0) << failAt;
    mesh->ClearSelection();
    SelectLines(mesh, selected);
    EXPECT_EQ(GroupShape(mesh), first) << failAt;
    mesh->ClearSelection();
    CheckGroups(mesh);
  }
  EXPECT_GT(failures, 0);
}

}  // namespace element_groups_test
