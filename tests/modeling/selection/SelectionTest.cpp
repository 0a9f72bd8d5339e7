// Selection walks, selection marks and element collection, and part collection: a table
// of small meshes checked against counts worked out by hand, loops and rings on a grid of
// quads, the selection passes' edge cases, coincident rings and the reversal of a part.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMMeshObjLists.h"
#include "engine/modeling/division/Collapse.h"
#include "engine/modeling/division/CollapseLineOperations.h"
#include "engine/modeling/selection/PartCollection.h"
#include "engine/modeling/selection/Selection.h"
#include "engine/modeling/selection/SelectionWalks.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

using namespace closed_meshes;

class CrMMeshObjSelectionTest : public ModelTest {};

int Selected(const CrMMeshObj* mesh, bool lines) {
  int n = 0;
  if (lines) {
    for (const CrMElement* e = mesh->LineList()->First(); e; e = e->next)
      if (static_cast<const CrMLine*>(e)->flags & CrMLine::kSelected) ++n;
  } else {
    for (const CrMElement* e = mesh->VertexList()->First(); e; e = e->next)
      if (static_cast<const CrMVertex*>(e)->flags & CrMVertex::kSelected) ++n;
  }
  return n;
}

// A path of three lines without faces.
void Path(MeshBuilder& b) {
  CrMVertex* p[4];
  for (int i = 0; i < 4; ++i) p[i] = b.Vertex(i, 0, 0);
  for (int i = 0; i < 3; ++i) b.Line(p[i], p[i + 1]);
}

TEST_F(CrMMeshObjSelectionTest, WalksAndCollectionsOfSmallMeshesGiveTheCountsWorkedOutByHand) {
  struct Case {
    const char* name;
    std::function<void(MeshBuilder&)> build;
    int vertices, lines, faces;   // the whole mesh
    int partV, partL, partF;      // the part of the first vertex made
    bool openEdge, cycle;         // HasOpenEdge(all lines), HasLineCycle
    int borderLines, looseLines;  // SelectBorderLines, SelectLooseLines
    int grownFromVertex;          // vertices of CollectSelected grown from the first vertex
    int grownFaces;               // GrowFaceSet from the first face made (-1: none)
    int grownFromFace[3];         // CollectSelected grown from that face: faces, lines, vertices
  };
  const Case cases[] = {
      {"tetrahedron", [](MeshBuilder& b) { b.Tetrahedron(); }, 4, 6, 4, 4, 6, 4, false, true, 0, 0, 4, 4, {4, 6, 4}},
      {"cube", [](MeshBuilder& b) { Cube(b); }, 8, 18, 12, 8, 18, 12, false, true, 0, 0, 7, 9, {4, 11, 8}},
      {"open strip", [](MeshBuilder& b) { b.BorderStrip(3); }, 8, 13, 6, 8, 13, 6, true, true, 8, 0, 4, 4, {3, 8, 6}},
      {"fan", [](MeshBuilder& b) { b.ClosedFan(6); }, 7, 12, 6, 7, 12, 6, true, true, 6, 0, 7, 6, {3, 9, 7}},
      {"two components",
       [](MeshBuilder& b) {
         b.Tetrahedron();
         Cube(b);
       },
       12,
       24,
       16,
       4,
       6,
       4,
       false,
       true,
       0,
       0,
       4,
       4,
       {4, 6, 4}},
      {"border", [](MeshBuilder& b) { Cube(b, true); }, 8, 17, 10, 8, 17, 10, true, true, 4, 0, 7, 9, {4, 11, 8}},
      {"loose path", Path, 4, 3, 0, 4, 3, 0, true, false, 0, 3, 2, -1, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    c.build(b);
    mesh->EndEdit(false);
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    EXPECT_EQ(b.LiveVertices(), c.vertices) << c.name;
    EXPECT_EQ(b.LiveLines(), c.lines) << c.name;
    EXPECT_EQ(b.LiveFaces(), c.faces) << c.name;
    CrMVertex* first = mesh->VertexList()->Last();
    CrMFace* firstFace = mesh->FaceList()->Last();

    CrMPtrArray<CrMVertex> vertices;
    CrMPtrArray<CrMLine> lines;
    CrMPtrArray<CrMFace> faces;
    mesh->TouchRevision();
    CollectPartNoRings(*mesh, first, &vertices, &lines, &faces);
    mesh->TouchRevision();
    EXPECT_EQ(vertices.Count(), c.partV) << c.name;
    EXPECT_EQ(lines.Count(), c.partL) << c.name;
    EXPECT_EQ(faces.Count(), c.partF) << c.name;

    EXPECT_EQ(HasOpenEdge(*mesh, 1), c.openEdge) << c.name;
    // With no line selected only selected lines count: none is open.
    EXPECT_FALSE(HasOpenEdge(*mesh, 0)) << c.name;
    EXPECT_EQ(HasLineCycle(*mesh), c.cycle) << c.name;

    SelectBorderLines(*mesh);
    EXPECT_EQ(Selected(mesh, true), c.borderLines) << c.name;
    mesh->ClearSelection();
    SelectLooseLines(*mesh);
    EXPECT_EQ(Selected(mesh, true), c.looseLines) << c.name;
    mesh->ClearSelection();

    CrMPtrArray<CrMVertex> rings;
    CollectRingsOnce(*mesh, &rings);
    EXPECT_EQ(rings.Count(), c.vertices) << c.name;

    // One selected vertex grows into itself and its neighbours, and no line or face.
    CrMPtrArray<CrMVertex> alone;
    ASSERT_TRUE(alone.Add(first));
    SelectOnly(*mesh, nullptr, nullptr, &alone);
    vertices.Clear();
    lines.Clear();
    faces.Clear();
    CollectSelected(*mesh, CollectMode::kGrown, &faces, &lines, &vertices);
    EXPECT_EQ(vertices.Count(), c.grownFromVertex) << c.name;
    EXPECT_EQ(lines.Count(), 0) << c.name;
    EXPECT_EQ(faces.Count(), 0) << c.name;
    mesh->ClearSelection();

    if (c.grownFaces < 0) continue;
    CrMPtrArray<CrMFace> one;
    ASSERT_TRUE(one.Add(firstFace));
    faces.Clear();
    GrowFaceSet(*mesh, &one, &faces);
    EXPECT_EQ(faces.Count(), c.grownFaces) << c.name;

    // The face selected: as it is, one face with its three lines and corners; grown, the
    // lines round its corners, the faces they close and the corners' neighbours.
    SelectOnly(*mesh, &one, nullptr, nullptr);
    vertices.Clear();
    lines.Clear();
    faces.Clear();
    CollectSelected(*mesh, CollectMode::kSelected, &faces, &lines, &vertices);
    EXPECT_EQ(faces.Count(), 1) << c.name;
    EXPECT_EQ(lines.Count(), 3) << c.name;
    EXPECT_EQ(vertices.Count(), 3) << c.name;
    vertices.Clear();
    lines.Clear();
    faces.Clear();
    CollectSelected(*mesh, CollectMode::kGrown, &faces, &lines, &vertices);
    EXPECT_EQ(faces.Count(), c.grownFromFace[0]) << c.name;
    EXPECT_EQ(lines.Count(), c.grownFromFace[1]) << c.name;
    EXPECT_EQ(vertices.Count(), c.grownFromFace[2]) << c.name;
    EXPECT_FALSE(CrFailed()) << c.name;
  }
}

// A grid of n x m quads in z = 0, each cell two triangles joined across the diagonal from
// its lower left to its upper right corner. at(i, j) is the vertex at (i, j).
struct QuadGridPoints {
  int n = 0, m = 0;
  std::vector<CrMVertex*> v;
  CrMVertex* at(int i, int j) const { return v[j * (n + 1) + i]; }
};

QuadGridPoints QuadGrid(MeshBuilder& b, int n, int m) {
  QuadGridPoints g;
  g.n = n;
  g.m = m;
  for (int j = 0; j <= m; ++j)
    for (int i = 0; i <= n; ++i) g.v.push_back(b.Vertex(i, j, 0));
  for (int j = 0; j < m; ++j) {
    for (int i = 0; i < n; ++i) {
      b.Face(g.at(i, j), g.at(i + 1, j), g.at(i + 1, j + 1));
      b.Face(g.at(i, j), g.at(i + 1, j + 1), g.at(i, j + 1));
      b.mesh()->JoinQuad(g.at(i, j)->FindLineTo(g.at(i + 1, j + 1)));
    }
  }
  return g;
}

TEST_F(CrMMeshObjSelectionTest, LoopsGoStraightThroughTheGridAndRingsCrossItsQuads) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  QuadGridPoints g = QuadGrid(b, 3, 3);
  mesh->EndEdit(false);
  ASSERT_EQ(gEngine.errorState, 0);
  CrMLine* middle = g.at(1, 1)->FindLineTo(g.at(1, 2));
  ASSERT_NE(middle, nullptr);
  struct Case {
    LineGrowth growth;
    int lines, vertices;
  };
  // Loop: the whole column x = 1, stopping where it reaches the border from inside.
  // Ring: the four verticals between y = 1 and y = 2.
  for (const Case& c : {Case{LineGrowth::kLoop, 3, 4}, Case{LineGrowth::kRing, 4, 8}}) {
    const bool loop = c.growth == LineGrowth::kLoop;
    mesh->ClearSelection();
    CrMPtrArray<CrMLine> one;
    ASSERT_TRUE(one.Add(middle));
    SelectOnly(*mesh, nullptr, &one, nullptr);
    ExtendLineSelection(*mesh, c.growth);
    EXPECT_EQ(Selected(mesh, true), c.lines) << loop;
    EXPECT_EQ(Selected(mesh, false), c.vertices) << loop;
    for (int j = 0; j < 3 && loop; ++j)
      EXPECT_TRUE(g.at(1, j)->FindLineTo(g.at(1, j + 1))->flags & CrMLine::kSelected) << j;
    for (int i = 0; i <= 3 && !loop; ++i)
      EXPECT_TRUE(g.at(i, 1)->FindLineTo(g.at(i, 2))->flags & CrMLine::kSelected) << i;
  }

  // A border line runs on round the border: all twelve outer lines.
  mesh->ClearSelection();
  const int32_t mark = [&] {
    mesh->TouchRevision();
    const int32_t m = mesh->GetRevision();
    mesh->TouchRevision();
    return m;
  }();
  SelectLineLoop(*mesh, mark, g.at(0, 0)->FindLineTo(g.at(1, 0)), g.at(0, 0));
  EXPECT_EQ(Selected(mesh, true), 12);
}

TEST_F(CrMMeshObjSelectionTest, SelectionPassesAndCachesFollowTheirRules) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  QuadGridPoints g = QuadGrid(b, 1, 1);
  mesh->EndEdit(false);
  CrMLine* diagonal = g.at(0, 0)->FindLineTo(g.at(1, 1));
  ASSERT_TRUE(diagonal->flags & CrMLine::kQuadDiagonal);

  // The four outer lines selected: the diagonal follows after the document's pass after
  // a change, and after the selection passes; every face corner selected counts the quad
  // as selected.
  CrMPtrArray<CrMLine> outer;
  for (int k = 0; k < 4; ++k) {
    const int i[] = {0, 1, 1, 0}, j[] = {0, 0, 1, 1};
    ASSERT_TRUE(outer.Add(g.at(i[k], j[k])->FindLineTo(g.at(i[(k + 1) % 4], j[(k + 1) % 4]))));
  }
  for (CrMLine* l : outer) l->flags |= CrMLine::kSelected;
  mesh->RefreshSelection();
  EXPECT_TRUE(diagonal->flags & CrMLine::kSelected);
  EXPECT_TRUE(g.at(1, 1)->flags & CrMVertex::kSelected);
  mesh->ClearSelection();
  SelectOnly(*mesh, nullptr, &outer, nullptr);
  EXPECT_TRUE(diagonal->flags & CrMLine::kSelected);
  EXPECT_TRUE(mesh->AnyFaceSelected());
  EXPECT_TRUE(mesh->AnyLineSelected());

  // Deselecting one outer line deselects the diagonal; its ends stay selected as ends of
  // other selected lines.
  CrMPtrArray<CrMLine> one;
  ASSERT_TRUE(one.Add(outer[0]));
  DeselectElements(*mesh, nullptr, &one, nullptr);
  EXPECT_FALSE(diagonal->flags & CrMLine::kSelected);
  EXPECT_TRUE(outer[0]->endA->flags & CrMVertex::kSelected);
  EXPECT_TRUE(outer[0]->endB->flags & CrMVertex::kSelected);

  // Toggling a tie (two selected, two not) selects.
  CrMPtrArray<CrMLine> tie;
  ASSERT_TRUE(tie.Add(outer[0]));
  ASSERT_TRUE(tie.Add(outer[1]));
  ToggleElements(*mesh, nullptr, &tie, nullptr);
  EXPECT_TRUE(outer[0]->flags & CrMLine::kSelected);
  ToggleElements(*mesh, nullptr, &tie, nullptr);
  EXPECT_FALSE(outer[1]->flags & CrMLine::kSelected);

  // Clearing says none without recomputing; a lone selected line makes a vertex count.
  mesh->ClearSelection();
  EXPECT_FALSE(mesh->AnyVertexSelected());
  outer[2]->flags |= CrMLine::kSelected;
  EXPECT_FALSE(mesh->AnyVertexSelected());
  EXPECT_EQ(mesh->InvalidateSelectionCache(), -1);
  EXPECT_TRUE(mesh->AnyVertexSelected());
  EXPECT_FALSE(mesh->AnyFaceSelected());

  // Inverting twice gives the bits back.
  mesh->ClearSelection();
  SelectOnly(*mesh, nullptr, &one, nullptr);
  const int lines = Selected(mesh, true);
  const int vertices = Selected(mesh, false);
  // The other three outer lines stay selected, the diagonal follows its unselected wing
  // back out, and every vertex is an end of a selected line.
  InvertSelection(*mesh);
  EXPECT_EQ(Selected(mesh, true), 3);
  EXPECT_EQ(Selected(mesh, false), 4);
  InvertSelection(*mesh);
  EXPECT_EQ(Selected(mesh, true), lines);
  EXPECT_EQ(Selected(mesh, false), vertices);
}

TEST_F(CrMMeshObjSelectionTest, CoincidentRingsJoinPartsAndSelectTogether) {
  // Two triangles touching at one place through copies of its vertex.
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  CrMVertex* a = b.Vertex(0, 0, 0);
  CrMVertex* p = b.Vertex(1, 0, 0);
  CrMVertex* q = b.Vertex(0, 1, 0);
  b.Face(a, p, q);
  CrMVertex* a2 = mesh->NewVertexCopy(a);
  CrMVertex* a3 = mesh->NewVertexCopy(a);
  b.Face(a2, b.Vertex(-1, 0, 0), b.Vertex(0, -1, 0));
  b.Face(a3, b.Vertex(0, 0, 1), b.Vertex(0, 0.5, 1));
  mesh->EndEdit(false);
  ASSERT_TRUE(a->RingContains(a3));

  struct Case {
    bool rings;
    int vertices, lines, faces;
  };
  for (const Case& c : {Case{false, 3, 3, 1}, Case{true, 9, 9, 3}}) {
    CrMPtrArray<CrMVertex> vs;
    CrMPtrArray<CrMLine> ls;
    CrMPtrArray<CrMFace> fs;
    mesh->TouchRevision();
    CollectPart(*mesh, p, &vs, &ls, &fs, c.rings);
    mesh->TouchRevision();
    EXPECT_EQ(vs.Count(), c.vertices) << c.rings;
    EXPECT_EQ(ls.Count(), c.lines) << c.rings;
    EXPECT_EQ(fs.Count(), c.faces) << c.rings;
  }

  // Selecting one copy selects the ring; one vertex per ring comes back.
  CrMPtrArray<CrMVertex> one;
  ASSERT_TRUE(one.Add(a2));
  SelectOnly(*mesh, nullptr, nullptr, &one);
  EXPECT_TRUE(a->flags & CrMVertex::kSelected);
  EXPECT_TRUE(a3->flags & CrMVertex::kSelected);
  CrMPtrArray<CrMVertex> rings;
  CollectSelectedVertexRings(*mesh, &rings);
  EXPECT_EQ(rings.Count(), 1);
  rings.Clear();
  CollectRingsOnce(*mesh, &rings);
  EXPECT_EQ(rings.Count(), 7);

  // Grown from p, the neighbours come with their coincident copies: p, q and a's ring.
  CrMPtrArray<CrMVertex> justP;
  ASSERT_TRUE(justP.Add(p));
  SelectOnly(*mesh, nullptr, nullptr, &justP);
  CrMPtrArray<CrMVertex> grown;
  CollectSelected(*mesh, CollectMode::kGrown, nullptr, nullptr, &grown);
  EXPECT_EQ(grown.Count(), 5);
  EXPECT_TRUE(grown.Contains(a3));
}

TEST_F(CrMMeshObjSelectionTest, ReversingAPartTwiceRestoresItsRunningOrderAndTextureCoordinates) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  MeshBuilder::Tetra t = b.Tetrahedron();
  CrMShader* textured = b.Material(true);
  for (CrMFace* f : t.f) f->SetShader(textured);
  const double uv[6] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  t.f[0]->SetTexCoords(uv);
  mesh->EndEdit(false);
  const Shape before = ShapeOf(mesh);
  CrVec3 n0;
  t.f[0]->GetNormal(&n0);

  mesh->BeginEdit();
  ReversePartOfVertex(*mesh, t.v[0]);
  ASSERT_EQ(gEngine.errorState, 0);
  CrVec3 n1;
  t.f[0]->GetNormal(&n1);
  ExpectVecNear(n1, {-n0.x, -n0.y, -n0.z});
  const double* turned = t.f[0]->texCoords->uv;
  EXPECT_EQ(turned[0], 0.3);
  EXPECT_EQ(turned[2], 0.1);
  EXPECT_EQ(turned[4], 0.5);
  VerifyMesh(mesh);
  ReversePartOfVertex(*mesh, t.v[0]);
  EXPECT_EQ(ShapeOf(mesh), before);

  // Undone, the first reversal is gone as well.
  ReversePartOfVertex(*mesh, t.v[0]);
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(ShapeOf(mesh), before);
}

TEST_F(CrMMeshObjSelectionTest, BackingUpTheSelectionNeighbourhoodPutsItIntoTheEditStep) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  MeshBuilder::Fan fan = b.ClosedFan(5);
  mesh->EndEdit(false);
  CrMPtrArray<CrMVertex> one;
  ASSERT_TRUE(one.Add(fan.rim[0]));
  SelectOnly(*mesh, nullptr, nullptr, &one);
  BackUpSelectionNeighbourhood(*mesh);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(mesh->GetEditState(), 4);
  // The vertex, its neighbours and the stars round them: every element of the fan.
  for (CrMElement* e = mesh->VertexList()->First(); e; e = e->next) EXPECT_EQ(e->editState, CrMElement::kBackedUp);
  for (CrMElement* e = mesh->FaceList()->First(); e; e = e->next) EXPECT_EQ(e->editState, CrMElement::kBackedUp);
}

}  // namespace

namespace {

// A tetrahedron whose first vertex has a broken walk: its last line's predecessor link
// points back at the second line, so the walk round it never comes back to the first.
struct BrokenTetra {
  MeshBuilder::Tetra t;
  CrMVertex* broken = nullptr;
};

BrokenTetra MakeBrokenTetra(MeshBuilder& b) {
  BrokenTetra r;
  r.t = b.Tetrahedron();
  b.mesh()->EndEdit(false);
  r.broken = r.t.v[0];
  CrMLine* first = r.broken->firstLine;
  CrMLine* second = r.broken->StepFrom(first);
  CrMLine* third = r.broken->StepFrom(second);
  third->SetFacePredecessorAt(r.broken, second);
  return r;
}

TEST_F(CrMMeshObjSelectionTest, WalksOverABrokenFanEndWithADamagedMeshInsteadOfLooping) {
  struct Case {
    const char* name;
    std::function<void(CrMMeshObj*, const BrokenTetra&)> run;
  };
  const Case cases[] = {
      {"part",
       [](CrMMeshObj* mesh, const BrokenTetra& r) {
         CrMPtrArray<CrMVertex> vs;
         CollectPartWithRings(*mesh, r.broken, &vs, nullptr, nullptr);
       }},
      {"grown selection",
       [](CrMMeshObj* mesh, const BrokenTetra& r) {
         r.broken->flags |= CrMVertex::kSelected;
         mesh->InvalidateSelectionCache();
         CrMPtrArray<CrMVertex> vs;
         CollectSelected(*mesh, CollectMode::kGrown, nullptr, nullptr, &vs);
       }},
      {"face set",
       [](CrMMeshObj* mesh, const BrokenTetra& r) {
         CrMPtrArray<CrMFace> in, out;
         ASSERT_TRUE(in.Add(r.t.f[0]));
         GrowFaceSet(*mesh, &in, &out);
       }},
      {"loop",
       [](CrMMeshObj* mesh, const BrokenTetra& r) {
         CrMLine* into = r.broken->firstLine;
         SelectLineLoop(*mesh, -5, into, into->OtherEnd(r.broken));
       }},
      {"collapse",
       [](CrMMeshObj* mesh, const BrokenTetra& r) {
         mesh->BeginEdit();
         CrMLine* line = r.broken->firstLine;
         TouchForCollapse(*mesh, line);
         if (!CrFailed()) CollapseLine(*mesh, line, nullptr, nullptr, nullptr, nullptr);
       }},
      {"merge",
       [](CrMMeshObj* mesh, const BrokenTetra& r) {
         mesh->BeginEdit();
         MergeVertices(*mesh, r.broken, r.t.v[1]);
       }},
  };
  for (const Case& c : cases) {
    CrClearError();
    MeshBuilder b;
    BrokenTetra r = MakeBrokenTetra(b);
    c.run(b.mesh(), r);
    EXPECT_TRUE(CrFailed()) << c.name;
    EXPECT_EQ(gEngine.errorKind, kCrErrDamaged) << c.name;
  }
  // The cycle search meets a closed loop of the tetrahedron before the broken walk can
  // keep it going: it answers at once.
  CrClearError();
  MeshBuilder b;
  MakeBrokenTetra(b);
  EXPECT_TRUE(HasLineCycle(*b.mesh()));
  CrClearError();
}

TEST_F(CrMMeshObjSelectionTest, FiltersSelectWhatTheirTestsName) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  Cube(b);
  mesh->EndEdit(false);
  // The cube's twelve edges turn by a right angle; the six diagonals lie flat.
  SelectSharpAngleLines(*mesh, 0.5);
  EXPECT_EQ(Selected(mesh, true), 12);
  mesh->ClearSelection();
  SelectTwinLines(*mesh);
  EXPECT_EQ(Selected(mesh, true), 0);

  // Two lines of colour class 7, a sharp line, a vertex of a partial crease level.
  std::vector<CrMLine*> lines;
  for (CrMElement* e = mesh->LineList()->First(); e; e = e->next) lines.push_back(static_cast<CrMLine*>(e));
  lines[0]->SetColourClass(7);
  lines[1]->SetColourClass(7);
  SelectLinesOfColour(*mesh, 7.9);
  EXPECT_EQ(Selected(mesh, true), 2);
  mesh->ClearSelection();
  lines[2]->flags |= CrMLine::kSharp;
  lines[3]->flags |= CrMLine::kSharp | CrMLine::kNotCrease;
  SelectSharpElements(*mesh);
  EXPECT_EQ(Selected(mesh, true), 1);
  EXPECT_TRUE(lines[2]->flags & CrMLine::kSelected);
  mesh->ClearSelection();
  mesh->VertexList()->First()->SetLevel(64);
  lines[4]->SetLevel(100);
  SelectPartialLevelElements(*mesh);
  EXPECT_EQ(Selected(mesh, true), 1);
  EXPECT_EQ(Selected(mesh, false), 1);
  mesh->ClearSelection();

  // Faces of a material: two faces take a different colour; a hidden one is passed by.
  CrMShader* red = b.Material(false);
  red->diffuseColour[0] = 0.5;
  std::vector<CrMFace*> faces;
  for (CrMElement* e = mesh->FaceList()->First(); e; e = e->next) faces.push_back(static_cast<CrMFace*>(e));
  faces[0]->SetShader(red);
  faces[5]->SetShader(red);
  struct Case {
    CrMShader* shader;
    int count;
  };
  for (const Case& c : {Case{red, 2}, Case{b.material(), 10}}) {
    CrMPtrArray<CrMFace> out;
    CollectFacesWithShader(*mesh, c.shader, &out);
    EXPECT_EQ(out.Count(), c.count);
  }
  faces[5]->Hide();
  CrMPtrArray<CrMFace> out;
  CollectFacesWithShader(*mesh, red, &out);
  EXPECT_EQ(out.Count(), 1);
}

TEST_F(CrMMeshObjSelectionTest, SilhouetteLinesAreThoseBetweenFacesTurningDifferentWaysOnScreen) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  MeshBuilder::Strip strip = b.BorderStrip(1);
  mesh->EndEdit(false);
  for (CrMElement* e = mesh->VertexList()->First(); e; e = e->next) {
    CrMVertex* v = static_cast<CrMVertex*>(e);
    v->EditWork().projected = {v->position.x, v->position.y, 1.0};
  }
  // A line selected beforehand goes: without Shift the selection is cleared first.
  strip.bottom[0]->FindLineTo(strip.bottom[1])->flags |= CrMLine::kSelected;
  SelectSilhouetteLines(*mesh);
  EXPECT_EQ(Selected(mesh, true), 0);
  // Folded over on the screen: the second triangle turns the other way.
  strip.top[0]->EditWork().projected.x = 2.0;
  SelectSilhouetteLines(*mesh);
  EXPECT_EQ(Selected(mesh, true), 1);
  EXPECT_TRUE(strip.bottom[0]->FindLineTo(strip.top[1])->flags & CrMLine::kSelected);
  EXPECT_TRUE(mesh->AnyVertexSelected());
}

TEST_F(CrMMeshObjSelectionTest, SelectedVertexBoxCentreIsTheMiddleOfTheirBox) {
  // The cube's corners (bit 0 x, bit 1 y, bit 2 z), a far vertex moved off the corner.
  struct Case {
    const char* name;
    std::vector<int> selected;
    CrVec3 centre;
  };
  const Case cases[] = {{"none", {}, {0, 0, 0}},
                        {"one", {6}, {0, 1, 1}},
                        {"a side", {1, 3, 5, 7}, {1, 0.5, 0.5}},
                        {"every corner", {0, 1, 2, 3, 4, 5, 6, 7}, {0.5, 0.5, 0.5}},
                        {"two opposite, one off the box", {0, 7}, {1, 0.5, 0.5}}};
  for (const Case& c : cases) {
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    std::vector<CrMVertex*> corners = Cube(b);
    if (std::string(c.name).find("off") != std::string::npos) corners[7]->position = {2, 1, 1};
    mesh->EndEdit(false);
    for (int i : c.selected) corners[i]->flags |= CrMVertex::kSelected;
    const CrVec3 centre = SelectedVertexBoxCentre(*mesh);
    EXPECT_EQ(centre.x, c.centre.x) << c.name;
    EXPECT_EQ(centre.y, c.centre.y) << c.name;
    EXPECT_EQ(centre.z, c.centre.z) << c.name;
  }
}

}  // namespace
