// Smoothing and simplification: smoothed positions worked out by hand on a small grid
// (levels, open borders, creases, coincident copies), the interior vertices of face sets,
// the collapse costs and the passes that collapse lines in their order, simplification of
// closed and open meshes, the refusals that change nothing, undo element for element and
// seeded random sequences on the start meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/construction/PrimitiveShapes.h"
#include "engine/modeling/division/SmoothingAndSimplification.h"
#include "engine/modeling/selection/Selection.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/modeling/MeshEditTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace smoothing_test {

// Declared here, so that a helper of the same name in another source of the unity build
// cannot make them ambiguous.
using mesh_edit::BuildStart;
using mesh_edit::Counts;
using mesh_edit::CountsOf;
using mesh_edit::EnclosedVolume;
using mesh_edit::ExpectSound;
using mesh_edit::LiveOf;
using mesh_edit::NameOf;
using mesh_edit::RawNormal;
using mesh_edit::StartMesh;

class SmoothingAndSimplificationTest : public ModelTest {};

template <class T>
CrMPtrArray<T> ArrayFrom(const std::vector<T*>& items) {
  CrMPtrArray<T> array;
  for (T* item : items) array.Add(item);
  return array;
}

void ExpectAt(const CrVec3& got, const CrVec3& want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, 1e-12) << what;
  EXPECT_NEAR(got.y, want.y, 1e-12) << what;
  EXPECT_NEAR(got.z, want.z, 1e-12) << what;
}

// An n x n grid of unit squares in z = 0, the vertex (i, j) at (i, j, 0); each square
// split along its diagonal from (i, j) to (i + 1, j + 1). Every outer vertex lies on the
// open border.
struct Grid {
  Grid(MeshBuilder& b, int size) : n(size) {
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) v.push_back(b.Vertex(i, j, 0));
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) {
        b.Face(At(i, j), At(i + 1, j), At(i + 1, j + 1));
        b.Face(At(i, j), At(i + 1, j + 1), At(i, j + 1));
      }
    }
  }
  CrMVertex* At(int i, int j) const { return v[static_cast<size_t>(j * (n + 1) + i)]; }
  int n;
  std::vector<CrMVertex*> v;
};

// Each live vertex's place in list order, and each live face's corners by their places.
std::vector<double> PlacesAndCorners(CrMMeshObj* mesh) {
  std::map<const CrMVertex*, double> places;
  std::vector<double> shape;
  for (const CrMVertex* v : LiveOf(mesh->VertexList())) {
    places.emplace(v, static_cast<double>(places.size()));
    shape.insert(shape.end(), {v->position.x, v->position.y, v->position.z});
  }
  for (const CrMFace* f : LiveOf(mesh->FaceList())) {
    CrMVertex* corners[3];
    f->GetVertices(corners);
    for (const CrMVertex* c : corners) shape.push_back(places.count(c) ? places[c] : -1.0);
  }
  return shape;
}

// Two meshes with the same elements in the same places, positions to the bit.
void ExpectSameShape(CrMMeshObj* got, CrMMeshObj* want, const std::string& what) {
  const std::vector<double> a = PlacesAndCorners(got);
  const std::vector<double> b = PlacesAndCorners(want);
  ASSERT_EQ(a.size(), b.size()) << what;
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0) << what;
}

void ExpectDeclined(const std::string& what) {
  EXPECT_EQ(gEngine.errorState, kCrStateNotice) << what;
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << what;
  CrClearError();
}

// Every step-th of the lines, with a removed line of b's among them when asked for: ends
// shared with lines left out, and a line a walk must pass over.
std::vector<CrMLine*> ChosenLines(MeshBuilder& b, const std::vector<CrMLine*>& all, int32_t step, bool withRemoved) {
  std::vector<CrMLine*> chosen;
  for (size_t i = 0; i < all.size(); i += static_cast<size_t>(step)) chosen.push_back(all[i]);
  if (withRemoved) {
    CrMLine* gone = b.Line(b.Vertex(9, 9, 9), b.Vertex(9, 9, 10));
    gone->Remove(CrLoneVertex::kKeep);
    chosen.insert(chosen.begin() + static_cast<std::ptrdiff_t>(chosen.size() / 2), gone);
  }
  return chosen;
}

// v's marks are what v answers itself, to the bit.
void ExpectOwnMarks(const CollapseVertexMarks& marks, const CrMVertex* v, const std::string& what) {
  const CollapseVertexMarks::Entry* e = marks.Find(v);
  ASSERT_NE(e, nullptr) << what;
  const double own = v->MinNormalCosine();
  EXPECT_EQ(std::memcmp(&e->minCosine, &own, sizeof(double)), 0) << what << ": " << e->minCosine << " " << own;
  bool open = false;
  bool crease = false;
  v->TestOpenAndCrease(&open, &crease);
  EXPECT_EQ(e->Border(), open || crease) << what;
}

// ---- smoothing ----

TEST_F(SmoothingAndSimplificationTest, SmoothingMovesAVertexByTheWeightOfItsLevel) {
  // The raised centre of a 2 x 2 grid has six neighbours whose mean is (1, 1, 0): it
  // keeps w / (w + 1) of its height, w being 4.0, 2.5 or 1.2.
  const double heights[] = {4.0 / 5, 4.0 / 5, 2.5 / 3.5, 2.5 / 3.5, 1.2 / 2.2, 1.2 / 2.2, 1.2 / 2.2};
  for (int level = 0; level <= 6; ++level) {
    MeshBuilder b;
    Grid g(b, 2);
    g.At(1, 1)->position.z = 1.0;
    SmoothVertices(*b.mesh(), ArrayFrom(std::vector<CrMVertex*>{g.At(1, 1)}), level);
    ASSERT_FALSE(CrErrorSet()) << level;
    ExpectAt(g.At(1, 1)->position, {1, 1, heights[level]}, "level " + std::to_string(level));
    ExpectSound(b.mesh(), "level");
  }
}

TEST_F(SmoothingAndSimplificationTest, BordersAndCreasesChooseWhatAVertexAimsAt) {
  struct Case {
    const char* name;
    int i, j;                               // the vertex smoothed, at level 0
    CrVec3 start;                           // where it starts
    std::vector<std::array<int, 4>> sharp;  // lines marked sharp, by their ends
    uint32_t sharpFlags;                    // the flags those lines get
    CrVec3 want;
  };
  const Case cases[] = {
      // On a straight open border it aims at the mean of its two border neighbours (1, 0,
      // 0) and so only slides along the border: its inner neighbours do not pull it in.
      {"border, along", 1, 0, {0.4, 0, 0}, {}, 0, {(4 * 0.4 + 1) / 5, 0, 0}},
      {"border, raised", 1, 0, {1, 0, 0.5}, {}, 0, {1, 0, 0.4}},
      // A corner's two border neighbours (1, 0) and (0, 1).
      {"corner", 0, 0, {0, 0, 0}, {}, 0, {0.1, 0.1, 0}},
      // One crease line at a vertex holds it in place.
      {"one crease", 1, 1, {1, 1, 1}, {{1, 1, 1, 0}}, CrMLine::kSharp, {1, 1, 1}},
      // Sharp but marked as no crease: a plain line.
      {"sharp, no crease", 1, 1, {1, 1, 1}, {{1, 1, 1, 0}}, CrMLine::kSharp | CrMLine::kNotCrease, {1, 1, 0.8}},
      // Two crease lines: the mean of their far ends (1, 0) and (2, 2).
      {"two creases", 1, 1, {1, 1, 1}, {{1, 1, 1, 0}, {1, 1, 2, 2}}, CrMLine::kSharp, {1.1, 1, 0.8}},
      // Three crease lines: it stays.
      {"three creases", 1, 1, {1, 1, 1}, {{1, 1, 1, 0}, {1, 1, 2, 2}, {1, 1, 0, 1}}, CrMLine::kSharp, {1, 1, 1}},
      // On the border with one crease line: neither the border rule nor a crease rule
      // holds, and it stays.
      {"border, one crease", 1, 0, {0.4, 0, 0}, {{1, 0, 1, 1}}, CrMLine::kSharp, {0.4, 0, 0}},
      // On the border with both border lines creased: still the border neighbours.
      {"border creased", 1, 0, {0.4, 0, 0}, {{1, 0, 0, 0}, {1, 0, 2, 0}}, CrMLine::kSharp, {0.52, 0, 0}},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    Grid g(b, 2);
    CrMVertex* v = g.At(c.i, c.j);
    v->position = c.start;
    for (const auto& s : c.sharp) g.At(s[0], s[1])->FindLineTo(g.At(s[2], s[3]))->flags |= c.sharpFlags;
    SmoothVertices(*b.mesh(), ArrayFrom(std::vector<CrMVertex*>{v}), 0);
    ASSERT_FALSE(CrErrorSet()) << c.name;
    ExpectAt(v->position, c.want, c.name);
  }
}

TEST_F(SmoothingAndSimplificationTest, EveryVertexIsSmoothedFromTheOldPlacesOfItsNeighbours) {
  // A tetrahedron's corners each aim at the mean of the other three: whatever the order
  // of the set, corner i goes to (4 p_i + (S - p_i) / 3) / 5, S the sum of the corners.
  for (bool reversed : {false, true}) {
    MeshBuilder b;
    MeshBuilder::Tetra t = b.Tetrahedron();
    std::vector<CrVec3> before;
    CrVec3 sum = {0, 0, 0};
    for (CrMVertex* v : t.v) {
      before.push_back(v->position);
      sum = CrVecAdd(sum, v->position);
    }
    std::vector<CrMVertex*> order(t.v, t.v + 4);
    if (reversed) std::reverse(order.begin(), order.end());
    SmoothVertices(*b.mesh(), ArrayFrom(order), 1);
    ASSERT_FALSE(CrErrorSet());
    for (int i = 0; i < 4; ++i) {
      const CrVec3 others = CrVecScale(CrVecSub(sum, before[i]), 1.0 / 3);
      ExpectAt(t.v[i]->position, CrVecScale(CrVecAdd(CrVecScale(before[i], 4), others), 0.2),
               "corner " + std::to_string(i));
    }
  }
}

TEST_F(SmoothingAndSimplificationTest, ACoincidentCopyMovesWithTheVertex) {
  MeshBuilder b;
  SeamTriangles s(b);
  // a lies on the open border between (2, 0, 0) and (1, 1, 0).
  SmoothVertices(*b.mesh(), ArrayFrom(std::vector<CrMVertex*>{s.a}), 0);
  ASSERT_FALSE(CrErrorSet());
  ExpectAt(s.a->position, {0.3, 0.1, 0}, "a");
  ExpectAt(s.a2->position, {0.3, 0.1, 0}, "its copy");
  ExpectSound(b.mesh(), "seam");
}

TEST_F(SmoothingAndSimplificationTest, InteriorVerticesOfAFaceSet) {
  // Squares are numbered by their low corner; each has the triangles lo and hi.
  struct Case {
    const char* name;
    std::vector<std::array<int, 2>> squares;  // whole squares of the set
    bool quadAt01;                            // the square (0, 1) is a quad
    std::set<std::array<int, 2>> want;
  };
  const Case cases[] = {
      // The centre and each side's middle have two inner lines; a corner has one or none.
      {"whole grid", {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, false, {{1, 1}, {1, 0}, {0, 1}, {2, 1}, {1, 2}}},
      // The centre and the middles of the right column have faces outside the set.
      {"left column", {{0, 0}, {0, 1}}, false, {{0, 1}}},
      // The hidden diagonal from (0, 1) leaves it one visible inner line.
      {"left column with a quad", {{0, 0}, {0, 1}}, true, {}},
      {"one square", {{0, 0}}, false, {}},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    Grid g(b, 2);
    CrMMeshObj* mesh = b.mesh();
    if (c.quadAt01) {
      ASSERT_TRUE(mesh->JoinQuad(g.At(0, 1)->FindLineTo(g.At(1, 2))));
    }
    std::vector<CrMFace*> faces;
    for (const auto& sq : c.squares) {
      CrMLine* diagonal = g.At(sq[0], sq[1])->FindLineTo(g.At(sq[0] + 1, sq[1] + 1));
      faces.push_back(diagonal->faceAB);
      faces.push_back(diagonal->faceBA);
    }
    CrMPtrArray<CrMVertex> out;
    InteriorVerticesOfFaces(*mesh, ArrayFrom(faces), &out);
    ASSERT_FALSE(CrErrorSet()) << c.name;
    std::set<std::array<int, 2>> got;
    for (CrMVertex* v : out) got.insert({static_cast<int>(v->position.x), static_cast<int>(v->position.y)});
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(static_cast<size_t>(out.Count()), got.size()) << c.name << ": each once";
  }
}

TEST_F(SmoothingAndSimplificationTest, SmoothFaceRegionAllAndSelectedMoveTheirVerticesOnly) {
  struct Case {
    const char* name;
    int op;  // 0 region of the whole grid, 1 all, 2 the selected centre
    std::set<std::array<int, 2>> moving;
  };
  const Case cases[] = {
      {"region", 0, {{1, 1}, {1, 0}, {0, 1}, {2, 1}, {1, 2}}},
      {"all", 1, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}},
      {"selected", 2, {{1, 1}}},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    Grid g(b, 2);
    CrMMeshObj* mesh = b.mesh();
    // Every vertex raised by a different height, so that each one smoothed moves.
    for (size_t k = 0; k < g.v.size(); ++k) g.v[k]->position.z = (k % 2 ? 1.0 : -1.0) * (1 + k % 3);
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    std::vector<CrVec3> start;
    for (CrMVertex* v : g.v) start.push_back(v->position);
    if (c.op == 0) SmoothFaceRegion(*mesh, ArrayFrom(LiveOf(mesh->FaceList())), 3);
    if (c.op == 1) SmoothAll(*mesh, 3);
    if (c.op == 2) {
      CrMPtrArray<CrMVertex> centre = ArrayFrom(std::vector<CrMVertex*>{g.At(1, 1)});
      SelectOnly(*mesh, nullptr, nullptr, &centre);
      SmoothSelected(*mesh, 3);
    }
    ASSERT_FALSE(CrErrorSet()) << c.name;
    ExpectSound(mesh, c.name);
    for (int j = 0; j <= 2; ++j) {
      for (int i = 0; i <= 2; ++i) {
        const CrVec3 p = g.At(i, j)->position;
        const CrVec3 s = start[static_cast<size_t>(j * 3 + i)];
        const bool moved = p.x != s.x || p.y != s.y || p.z != s.z;
        EXPECT_EQ(moved, c.moving.count({i, j}) > 0) << c.name << " (" << i << ", " << j << ")";
      }
    }
    mesh->SwapWithSavedLists(false);
    // Selecting is no part of the edit step.
    mesh->ClearSelection();
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
  }
}

TEST_F(SmoothingAndSimplificationTest, SmoothingWithNothingToMoveDeclinesAndChangesNothing) {
  struct Case {
    const char* name;
    int op;
  };
  const Case cases[] = {
      {"no vertices", 0}, {"a removed vertex", 1},   {"a null vertex", 2}, {"no selection", 3},
      {"no faces", 4},    {"no interior vertex", 5}, {"a null face", 6},   {"an empty mesh", 7},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    Grid g(b, 2);
    MeshBuilder empty;
    CrMMeshObj* mesh = c.op == 7 ? empty.mesh() : b.mesh();
    mesh->EndEdit(false);
    mesh->BeginEdit();
    CrMVertex* removed = b.Vertex(5, 5, 5);
    removed->Remove();
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    CrMLine* diagonal = g.At(0, 0)->FindLineTo(g.At(1, 1));
    switch (c.op) {
      case 0: SmoothVertices(*mesh, CrMPtrArray<CrMVertex>(), 0); break;
      case 1: SmoothVertices(*mesh, ArrayFrom(std::vector<CrMVertex*>{g.At(1, 1), removed}), 0); break;
      case 2: SmoothVertices(*mesh, ArrayFrom(std::vector<CrMVertex*>{g.At(1, 1), nullptr}), 0); break;
      case 3: SmoothSelected(*mesh, 0); break;
      case 4: SmoothFaceRegion(*mesh, CrMPtrArray<CrMFace>(), 0); break;
      case 5: SmoothFaceRegion(*mesh, ArrayFrom(std::vector<CrMFace*>{diagonal->faceAB, diagonal->faceBA}), 0); break;
      case 6: SmoothFaceRegion(*mesh, ArrayFrom(std::vector<CrMFace*>{diagonal->faceAB, nullptr}), 0); break;
      case 7: SmoothAll(*mesh, 0); break;
    }
    ExpectDeclined(c.name);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
  }
}

TEST_F(SmoothingAndSimplificationTest, AnUnknownSmoothingLevelIsAnInternalError) {
  MeshBuilder b;
  Grid g(b, 2);
  for (int level : {-1, 7, 100}) {
    EXPECT_EXIT(SmoothVertices(*b.mesh(), ArrayFrom(std::vector<CrMVertex*>{g.At(1, 1)}), level),
                testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMMeshObjSm 96")
        << level;
    EXPECT_EXIT(SmoothAll(*b.mesh(), level), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMMeshObjSm 96")
        << level;
  }
}

// ---- costs and passes ----

TEST_F(SmoothingAndSimplificationTest, CountLineEndsCountsEachVertexOnce) {
  MeshBuilder b;
  Grid g(b, 2);
  CrMLine* bottom0 = g.At(0, 0)->FindLineTo(g.At(1, 0));
  CrMLine* bottom1 = g.At(1, 0)->FindLineTo(g.At(2, 0));
  CrMLine* inner = g.At(1, 0)->FindLineTo(g.At(1, 1));
  CrMLine* loose = b.Line(b.Vertex(7, 7, 0), b.Vertex(8, 7, 0));
  CrMLine* gone = b.Line(b.Vertex(9, 7, 0), b.Vertex(9, 8, 0));
  gone->Remove(CrLoneVertex::kKeep);
  struct Case {
    const char* name;
    std::vector<CrMLine*> lines;
    int32_t want;
  };
  const Case cases[] = {
      {"none", {}, 0},
      {"one", {bottom0}, 2},
      {"a chain", {bottom0, bottom1}, 3},
      {"a star and a repeat", {bottom0, bottom1, inner, bottom0}, 4},
      {"a loose line and a removed one", {loose, gone}, 2},
      // The removed line's ends are no live line's ends.
      {"every line", LiveOf(b.mesh()->LineList()), 9 + 2},
  };
  for (const Case& c : cases) {
    const CrMPtrArray<CrMLine> lines = ArrayFrom(c.lines);
    EXPECT_EQ(CountLineEnds(*b.mesh(), lines), c.want) << c.name;
    // The walk that builds the collapse records counts the same ends and leaves the mark on
    // them alone, as the simplification of a whole mesh takes the count from it.
    CollapseVertexMarks marks;
    ASSERT_TRUE(marks.Reset(lines.Count())) << c.name;
    CrMArray<CollapseRecord> records;
    LineEndCount ends;
    ends.mark = b.mesh()->TakeFreshMark();
    MarkAndBuildCollapseRecords(*b.mesh(), lines, &marks, &records, &ends);
    ASSERT_FALSE(CrErrorSet()) << c.name;
    EXPECT_EQ(ends.count, c.want) << c.name;
    std::set<const CrMVertex*> want;
    for (const CrMLine* l : c.lines)
      if (CrIsLiveElement(l)) want.insert({l->endA, l->endB});
    std::set<const CrMVertex*> marked;
    for (const CrMVertex* v : LiveOf(b.mesh()->VertexList()))
      if (v->id == ends.mark) marked.insert(v);
    for (const CrMVertex* v : {gone->endA, gone->endB})
      if (v->id == ends.mark) marked.insert(v);
    EXPECT_EQ(marked, want) << c.name;
  }
}

TEST_F(SmoothingAndSimplificationTest, BorderMarksAndCollapseCostsOnAFlatGrid) {
  MeshBuilder b;
  Grid g(b, 2);
  CrMMeshObj* mesh = b.mesh();
  // A crease line between the middle of the top side and the centre.
  g.At(1, 1)->FindLineTo(g.At(1, 2))->flags |= CrMLine::kSharp;
  CollapseVertexMarks marks;
  const CrMPtrArray<CrMLine> lines = ArrayFrom(LiveOf(mesh->LineList()));
  ASSERT_TRUE(marks.Reset(lines.Count()));
  MarkBorderVertices(*mesh, lines, &marks);
  ASSERT_FALSE(CrErrorSet());
  EXPECT_EQ(marks.Count(), 9);
  struct Mark {
    int i, j;
    double minCosine;  // flat: 1; a border turning by a right angle: 0
    bool border;
  };
  const Mark wantMarks[] = {{1, 1, 1.0, true}, {1, 0, 1.0, true}, {0, 0, 0.0, true}, {2, 2, 0.0, true}};
  for (const Mark& m : wantMarks) {
    const CollapseVertexMarks::Entry* e = marks.Find(g.At(m.i, m.j));
    ASSERT_NE(e, nullptr);
    EXPECT_NEAR(e->minCosine, m.minCosine, 1e-12) << m.i << m.j;
    EXPECT_EQ(e->Border(), m.border) << m.i << m.j;
  }
  EXPECT_EQ(marks.Find(b.Vertex(3, 3, 3)), nullptr);

  CrMArray<CollapseRecord> records;
  BuildCollapseRecords(*mesh, lines, marks, &records);
  ASSERT_FALSE(CrErrorSet());
  ASSERT_EQ(records.Count(), 16);
  struct Cost {
    int i0, j0, i1, j1;
    double cost;
    int dissolve;  // -1 none, 0 the first end, 1 the second
  };
  // Every pair includes a flat end (cosine 1): 0.1 of the length, four times that with
  // both ends marked.
  const double r2 = std::sqrt(2.0);
  const Cost wantCosts[] = {
      {0, 0, 1, 0, 0.4, -1},
      {1, 1, 1, 2, 0.4, -1},
      {1, 1, 0, 0, 0.4 * r2, -1},
      {1, 0, 2, 1, 0.4 * r2, -1},
  };
  for (const Cost& w : wantCosts) {
    CrMLine* line = g.At(w.i0, w.j0)->FindLineTo(g.At(w.i1, w.j1));
    const CollapseRecord* found = nullptr;
    for (const CollapseRecord& r : records)
      if (r.line == line) found = &r;
    ASSERT_NE(found, nullptr);
    EXPECT_NEAR(found->cost, w.cost, 1e-12) << w.i0 << w.j0 << w.i1 << w.j1;
    EXPECT_EQ(found->dissolve, w.dissolve < 0 ? nullptr : w.dissolve == 0 ? g.At(w.i0, w.j0) : g.At(w.i1, w.j1));
  }
}

TEST_F(SmoothingAndSimplificationTest, BorderMarksHoldEachVertexsOwnCosineAndBorderToTheBit) {
  // Bent shapes with quads, open borders, creases and fans wider than the marks keep
  // normals for: each mark is what the vertex answers itself.
  struct Case {
    const char* name;
    std::function<void(MeshBuilder&)> build;
  };
  auto cone = [](MeshBuilder& b, bool closed, int n) {
    MeshBuilder::Fan fan = closed ? b.ClosedFan(n) : b.OpenFan(n);
    std::mt19937 random(static_cast<uint32_t>(n));
    std::uniform_real_distribution<double> lift(-0.3, 0.3);
    fan.centre->SetPosition({0, 0, 0.5});
    for (CrMVertex* v : fan.rim) v->SetPosition({v->position.x, v->position.y, lift(random)});
    fan.centre->FindLineTo(fan.rim[1])->flags |= CrMLine::kSharp;
    // The two triangles beside a diagonal count half in the vertex normal.
    fan.centre->FindLineTo(fan.rim[3])->flags |= CrMLine::kQuadDiagonal;
  };
  const Case cases[] = {
      {"cube", [](MeshBuilder& b) { BuildStart(b, StartMesh::kCube); }},
      {"sphere", [](MeshBuilder& b) { BuildStart(b, StartMesh::kSphere); }},
      {"open grid of quads", [](MeshBuilder& b) { BuildStart(b, StartMesh::kOpenGrid); }},
      {"holed sphere", [](MeshBuilder& b) { BuildStart(b, StartMesh::kHoledSphere); }},
      {"open box", [](MeshBuilder& b) { BuildStart(b, StartMesh::kOpenBox); }},
      {"closed cone of 7", [&](MeshBuilder& b) { cone(b, true, 7); }},
      {"closed cone of 40", [&](MeshBuilder& b) { cone(b, true, 40); }},
      {"open cone of 40", [&](MeshBuilder& b) { cone(b, false, 40); }},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    c.build(b);
    CrMMeshObj* mesh = b.mesh();
    const CrMPtrArray<CrMLine> lines = ArrayFrom(LiveOf(mesh->LineList()));
    CollapseVertexMarks marks;
    ASSERT_TRUE(marks.Reset(lines.Count())) << c.name;
    MarkBorderVertices(*mesh, lines, &marks);
    ASSERT_FALSE(CrErrorSet()) << c.name;
    int32_t vertices = 0;
    for (CrMVertex* v : LiveOf(mesh->VertexList())) {
      ++vertices;
      ExpectOwnMarks(marks, v, c.name);
    }
    EXPECT_EQ(marks.Count(), vertices) << c.name;
  }
}

TEST_F(SmoothingAndSimplificationTest, MarkingAndBuildingInOneWalkGivesWhatTheTwoWalksGive) {
  // The same marks and the same records in the same order, bit for bit, whatever the
  // lines: all of a shape's, every other one (ends shared with lines left out), or with a
  // removed line among them; told of fewer lines than there are ends, the table grows
  // on the way.
  struct Case {
    const char* name;
    StartMesh start;
    int32_t step;       // every step-th line of the list
    bool withRemoved;   // a removed line among them
    int32_t toldLines;  // what the table is reset for; -1: the lines given
  };
  const Case cases[] = {
      {"sphere, every line", StartMesh::kSphere, 1, false, -1},
      {"holed sphere, every other line", StartMesh::kHoledSphere, 2, false, -1},
      {"open box with a removed line", StartMesh::kOpenBox, 1, true, -1},
      {"open grid of quads, the table told of one line", StartMesh::kOpenGrid, 1, false, 1},
      {"cube, every third line", StartMesh::kCube, 3, true, -1},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    BuildStart(b, c.start);
    CrMMeshObj* mesh = b.mesh();
    const std::vector<CrMLine*> chosen = ChosenLines(b, LiveOf(mesh->LineList()), c.step, c.withRemoved);
    const CrMPtrArray<CrMLine> lines = ArrayFrom(chosen);
    const int32_t told = c.toldLines < 0 ? lines.Count() : c.toldLines;

    CollapseVertexMarks twoMarks;
    CrMArray<CollapseRecord> twoRecords;
    ASSERT_TRUE(twoMarks.Reset(told)) << c.name;
    MarkBorderVertices(*mesh, lines, &twoMarks);
    BuildCollapseRecords(*mesh, lines, twoMarks, &twoRecords);
    CollapseVertexMarks oneMarks;
    CrMArray<CollapseRecord> oneRecords;
    ASSERT_TRUE(oneMarks.Reset(told)) << c.name;
    MarkAndBuildCollapseRecords(*mesh, lines, &oneMarks, &oneRecords);
    ASSERT_FALSE(CrErrorSet()) << c.name;

    EXPECT_EQ(oneMarks.Count(), twoMarks.Count()) << c.name;
    for (CrMLine* l : chosen) {
      for (const CrMVertex* v : {l->endA, l->endB}) {
        const CollapseVertexMarks::Entry* one = oneMarks.Find(v);
        const CollapseVertexMarks::Entry* two = twoMarks.Find(v);
        ASSERT_EQ(one == nullptr, two == nullptr) << c.name;
        if (!one) continue;
        EXPECT_EQ(std::memcmp(&one->minCosine, &two->minCosine, sizeof(double)), 0) << c.name;
        EXPECT_EQ(one->Border(), two->Border()) << c.name;
      }
    }
    ASSERT_GT(twoRecords.Count(), 0) << c.name;
    ASSERT_EQ(oneRecords.Count(), twoRecords.Count()) << c.name;
    for (int32_t i = 0; i < oneRecords.Count(); ++i) {
      EXPECT_EQ(oneRecords[i].line, twoRecords[i].line) << c.name << " at " << i;
      EXPECT_EQ(oneRecords[i].dissolve, twoRecords[i].dissolve) << c.name << " at " << i;
      EXPECT_EQ(std::memcmp(&oneRecords[i].cost, &twoRecords[i].cost, sizeof(double)), 0) << c.name << " at " << i;
    }
  }
}

TEST_F(SmoothingAndSimplificationTest, MarksOfAMeshLargerThanTheCachesAreEachVertexsOwnToTheBit) {
  // A mesh of more lines than the caches near a core hold is marked in chunks of lines,
  // the ends each chunk meets first walked round together, unless its lines stand in the
  // order their cells were handed out: every mark must still be what the vertex answers
  // itself, and the records what a walk line by line builds from them, in either order.
  // Open borders (a hemisphere's rim, an open fan), creases, quads' diagonals, fans wider
  // than the marks keep sides for, lines left out and a removed line among them.
  MeshBuilder b;
  for (bool closed : {true, false}) {
    MeshBuilder::Fan fan = closed ? b.ClosedFan(40) : b.OpenFan(40);
    std::mt19937 random(closed ? 1u : 2u);
    std::uniform_real_distribution<double> lift(-0.3, 0.3);
    fan.centre->SetPosition({closed ? 5.0 : -5.0, 0, 0.5});
    for (CrMVertex* v : fan.rim) v->SetPosition({v->position.x + (closed ? 5.0 : -5.0), v->position.y, lift(random)});
    fan.centre->FindLineTo(fan.rim[1])->flags |= CrMLine::kSharp;
    fan.centre->FindLineTo(fan.rim[3])->flags |= CrMLine::kQuadDiagonal;
  }
  AddSphere(*b.mesh(), {-1, -1, -1}, {1, 1, 1}, true, 440);
  ASSERT_FALSE(CrErrorSet());
  std::vector<CrMLine*> all = LiveOf(b.mesh()->LineList());
  ASSERT_GE(all.size(), size_t{1} << 17);
  for (size_t i = 0; i < all.size(); i += 97) all[i]->flags |= CrMLine::kSharp;
  for (size_t i = 0; i < all.size(); i += 89) all[i]->flags |= CrMLine::kQuadDiagonal;
  struct Case {
    const char* name;
    int32_t step;      // every step-th line of the list
    bool withRemoved;  // a removed line among them
    bool shuffled;     // in an order of their own rather than the list's
  };
  const Case cases[] = {{"every line", 1, false, false},
                        {"every line shuffled", 1, false, true},
                        {"every other line and a removed one", 2, true, false}};
  for (const Case& c : cases) {
    std::vector<CrMLine*> chosen = ChosenLines(b, all, c.step, c.withRemoved);
    if (c.shuffled) std::shuffle(chosen.begin(), chosen.end(), std::mt19937(3u));
    const CrMPtrArray<CrMLine> lines = ArrayFrom(chosen);
    CollapseVertexMarks marks;
    CrMArray<CollapseRecord> records;
    ASSERT_TRUE(marks.Reset(lines.Count())) << c.name;
    MarkAndBuildCollapseRecords(*b.mesh(), lines, &marks, &records);
    ASSERT_FALSE(CrErrorSet()) << c.name;

    std::set<const CrMVertex*> ends;
    for (CrMLine* l : chosen) {
      if (!CrIsLiveElement(l)) continue;
      for (CrMVertex* v : {l->endA, l->endB}) {
        if (ends.insert(v).second) ExpectOwnMarks(marks, v, c.name);
      }
    }
    EXPECT_EQ(marks.Count(), static_cast<int32_t>(ends.size())) << c.name;

    CrMArray<CollapseRecord> lineByLine;
    BuildCollapseRecords(*b.mesh(), lines, marks, &lineByLine);
    ASSERT_EQ(records.Count(), lineByLine.Count()) << c.name;
    for (int32_t i = 0; i < records.Count(); ++i) {
      ASSERT_EQ(records[i].line, lineByLine[i].line) << c.name << " at " << i;
      ASSERT_EQ(records[i].dissolve, lineByLine[i].dissolve) << c.name << " at " << i;
      ASSERT_EQ(std::memcmp(&records[i].cost, &lineByLine[i].cost, sizeof(double)), 0) << c.name << " at " << i;
    }
  }
}

TEST_F(SmoothingAndSimplificationTest, VertexMarksGrowPastTheLinesTheyWereToldOf) {
  // Loose lines have two ends each, six times what a closed surface's lines have: the
  // table grows as they come, and every entry stays found with its own values.
  MeshBuilder b;
  std::vector<CrMVertex*> ends;
  for (int i = 0; i < 60; ++i) {
    ends.push_back(b.Vertex(i, 0, 0));
    ends.push_back(b.Vertex(i, 1, 0));
    b.Line(ends[ends.size() - 2], ends.back());
  }
  struct Case {
    const char* name;
    int32_t toldLines;
  };
  const Case cases[] = {{"told every line", 60}, {"told one line", 1}, {"told none", 0}};
  for (const Case& c : cases) {
    CollapseVertexMarks marks;
    ASSERT_TRUE(marks.Reset(c.toldLines)) << c.name;
    for (size_t i = 0; i < ends.size(); ++i) {
      ASSERT_TRUE(marks.Enter(ends[i], static_cast<double>(i) / 8.0, i % 3 == 0)) << c.name << i;
      // A vertex entered again keeps what it was entered with.
      ASSERT_TRUE(marks.Enter(ends[i], -1.0, i % 3 != 0)) << c.name << i;
    }
    ASSERT_FALSE(CrErrorSet()) << c.name;
    EXPECT_EQ(marks.Count(), static_cast<int32_t>(ends.size())) << c.name;
    for (size_t i = 0; i < ends.size(); ++i) {
      const CollapseVertexMarks::Entry* e = marks.Find(ends[i]);
      ASSERT_NE(e, nullptr) << c.name << i;
      EXPECT_EQ(e->Vertex(), ends[i]) << c.name << i;
      EXPECT_EQ(e->minCosine, static_cast<double>(i) / 8.0) << c.name << i;
      EXPECT_EQ(e->Border(), i % 3 == 0) << c.name << i;
    }
    // Reset forgets them all.
    ASSERT_TRUE(marks.Reset(c.toldLines)) << c.name;
    EXPECT_EQ(marks.Count(), 0) << c.name;
    EXPECT_EQ(marks.Find(ends[0]), nullptr) << c.name;
  }
}

TEST_F(SmoothingAndSimplificationTest, VertexMarksForgetEveryPassAcrossTheWrapOfTheirPassNumbers) {
  // The table forgets a pass by numbering the passes in a few bits of each entry; when the
  // numbers run out it is cleared. Entries of any earlier pass, the ones from before the
  // wrap too, must never be found, and each pass's own must keep their values.
  MeshBuilder b;
  CrMVertex* kept = b.Vertex(0, 0, 0);
  CrMVertex* dropped = b.Vertex(1, 0, 0);
  CollapseVertexMarks marks;
  constexpr int kPasses = 70000;  // more than 2^16 resets
  for (int pass = 0; pass < kPasses; ++pass) {
    ASSERT_TRUE(marks.Reset(4)) << pass;
    ASSERT_EQ(marks.Find(kept), nullptr) << pass;
    ASSERT_EQ(marks.Find(dropped), nullptr) << pass;
    const bool border = pass % 2 == 1;
    ASSERT_TRUE(marks.Enter(kept, pass * 0.25, border)) << pass;
    // Entered every third pass only, so that a stale entry of it would show.
    if (pass % 3 == 0) {
      ASSERT_TRUE(marks.Enter(dropped, -1.0, true)) << pass;
    }
    const CollapseVertexMarks::Entry* e = marks.Find(kept);
    ASSERT_NE(e, nullptr) << pass;
    ASSERT_EQ(e->Vertex(), kept) << pass;
    ASSERT_EQ(e->minCosine, pass * 0.25) << pass;
    ASSERT_EQ(e->Border(), border) << pass;
  }
}

TEST_F(SmoothingAndSimplificationTest, VertexMarksResetForTheSameLinesForgetWhatTheLastPassEntered) {
  // A simplification's passes reset the table for the same lines or fewer and enter the
  // same vertices again with other values, in another order, some not at all: nothing of
  // an earlier pass may be found, and every entry of this one must be.
  MeshBuilder b;
  std::vector<CrMVertex*> vertices;
  for (int i = 0; i < 40; ++i) vertices.push_back(b.Vertex(i, 0, 0));
  struct Case {
    const char* name;
    int32_t toldLines;
    bool halved;  // each pass told half the lines of the pass before
  };
  // 64 lines: the table stays as it is; 8 lines: it grows in the first pass and stays,
  // larger than asked for, at each reset; 128 lines halved: a table larger than asked for
  // at each reset after the first.
  const Case cases[] = {
      {"a table that fits", 64, false}, {"a table that grows", 8, false}, {"fewer lines each pass", 128, true}};
  for (const Case& c : cases) {
    CollapseVertexMarks marks;
    for (int pass = 0; pass < 4; ++pass) {
      ASSERT_TRUE(marks.Reset(c.halved ? c.toldLines >> pass : c.toldLines)) << c.name << pass;
      EXPECT_EQ(marks.Count(), 0) << c.name << pass;
      for (CrMVertex* v : vertices) EXPECT_EQ(marks.Find(v), nullptr) << c.name << pass;
      // Each pass enters every vertex but the pass-th of each four, from the end on odd passes.
      std::vector<size_t> order;
      for (size_t i = 0; i < vertices.size(); ++i)
        if (i % 4 != static_cast<size_t>(pass)) order.push_back(i);
      if (pass % 2) std::reverse(order.begin(), order.end());
      for (size_t i : order)
        ASSERT_TRUE(marks.Enter(vertices[i], pass + i / 64.0, (i + pass) % 3 == 0)) << c.name << pass << i;
      EXPECT_EQ(marks.Count(), static_cast<int32_t>(order.size())) << c.name << pass;
      for (size_t i = 0; i < vertices.size(); ++i) {
        const CollapseVertexMarks::Entry* e = marks.Find(vertices[i]);
        if (i % 4 == static_cast<size_t>(pass)) {
          EXPECT_EQ(e, nullptr) << c.name << pass << i;
          continue;
        }
        ASSERT_NE(e, nullptr) << c.name << pass << i;
        EXPECT_EQ(e->Vertex(), vertices[i]) << c.name << pass << i;
        EXPECT_EQ(e->minCosine, pass + i / 64.0) << c.name << pass << i;
        EXPECT_EQ(e->Border(), (i + pass) % 3 == 0) << c.name << pass << i;
      }
    }
  }
}

TEST_F(SmoothingAndSimplificationTest, AnInnerEndDissolvesIntoABorderEnd) {
  // On a 3 x 3 grid the four inner vertices are flat and unmarked.
  MeshBuilder b;
  Grid g(b, 3);
  CrMMeshObj* mesh = b.mesh();
  const CrMPtrArray<CrMLine> lines = ArrayFrom(LiveOf(mesh->LineList()));
  CollapseVertexMarks marks;
  ASSERT_TRUE(marks.Reset(lines.Count()));
  MarkBorderVertices(*mesh, lines, &marks);
  CrMArray<CollapseRecord> records;
  BuildCollapseRecords(*mesh, lines, marks, &records);
  ASSERT_FALSE(CrErrorSet());
  struct Cost {
    int i0, j0, i1, j1;
    double cost;
    int dissolve;
  };
  const Cost wantCosts[] = {
      {1, 1, 2, 1, 0.1, -1}, {1, 1, 2, 2, 0.1 * std::sqrt(2.0), -1},
      {1, 0, 1, 1, 0.1, 1},  {0, 0, 1, 1, 0.1 * std::sqrt(2.0), 1},
      {0, 0, 1, 0, 0.4, -1},
  };
  for (const Cost& w : wantCosts) {
    CrMLine* line = g.At(w.i0, w.j0)->FindLineTo(g.At(w.i1, w.j1));
    const CollapseRecord* found = nullptr;
    for (const CollapseRecord& r : records)
      if (r.line == line) found = &r;
    ASSERT_NE(found, nullptr);
    EXPECT_NEAR(found->cost, w.cost, 1e-12) << w.i0 << w.j0 << w.i1 << w.j1;
    EXPECT_EQ(found->dissolve, w.dissolve < 0 ? nullptr : w.dissolve == 0 ? g.At(w.i0, w.j0) : g.At(w.i1, w.j1));
  }
}

TEST_F(SmoothingAndSimplificationTest, CollapseRecordsCollapsesInOrderOnceRoundEachSurvivor) {
  struct Case {
    const char* name;
    int32_t pass, remaining;
    bool done;
    int32_t remainingAfter;
    int collapsed;
  };
  const Case cases[] = {
      // The second line touches the first one's survivor: passed over in this pass.
      {"last pass", 3, 5, true, 4, 1},
      {"early pass, records run out", 0, 5, false, 4, 1},
      // With two to do, one leaves half: not yet below it, so the pass goes on.
      {"early pass, two to do", 0, 2, false, 1, 1},
      {"one to do", 0, 1, true, 0, 1},
      {"nothing to do", 3, 0, true, 0, 0},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    Grid g(b, 3);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    const int vertices = b.LiveVertices();
    mesh->BeginEdit();
    CrMArray<CollapseRecord> records;
    records.Add({0.1, g.At(1, 1)->FindLineTo(g.At(1, 0)), g.At(1, 1)});
    records.Add({0.2, g.At(1, 1)->FindLineTo(g.At(2, 1)), nullptr});
    int32_t remaining = c.remaining;
    EXPECT_EQ(CollapseRecords(*mesh, records, c.pass, &remaining), c.done) << c.name;
    ASSERT_FALSE(CrErrorSet()) << c.name;
    EXPECT_EQ(remaining, c.remainingAfter) << c.name;
    EXPECT_EQ(b.LiveVertices(), vertices - c.collapsed) << c.name;
    if (c.collapsed) {
      // The inner end dissolved into the border end, which kept its place.
      int atBorderEnd = 0;
      int atInnerEnd = 0;
      for (CrMVertex* v : LiveOf(mesh->VertexList())) {
        if (v->position.x == 1 && v->position.y == 0 && v->position.z == 0) ++atBorderEnd;
        if (v->position.x == 1 && v->position.y == 1) ++atInnerEnd;
      }
      EXPECT_EQ(atBorderEnd, 1) << c.name;
      EXPECT_EQ(atInnerEnd, 0) << c.name;
    }
    ExpectSound(mesh, c.name);
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
  }
}

TEST_F(SmoothingAndSimplificationTest, ARefusedCollapseCountsNothingAndLeavesNoNotice) {
  // Collapsing a tetrahedron's line would fold two faces onto each other.
  MeshBuilder b;
  MeshBuilder::Tetra t = b.Tetrahedron();
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  mesh->BeginEdit();
  CrMArray<CollapseRecord> records;
  records.Add({0.1, t.v[0]->FindLineTo(t.v[1]), nullptr});
  int32_t remaining = 1;
  EXPECT_TRUE(CollapseRecords(*mesh, records, 3, &remaining));
  EXPECT_FALSE(CrErrorSet());
  EXPECT_EQ(remaining, 1);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

// The records are told apart by their line, a number standing in for an address that is
// never followed.
CrMLine* LineNumbered(uintptr_t i) { return reinterpret_cast<CrMLine*>((i + 1) * 16); }

std::vector<CollapseRecord> StableSortedByCost(const CrMArray<CollapseRecord>& records) {
  std::vector<CollapseRecord> sorted(records.begin(), records.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const CollapseRecord& a, const CollapseRecord& b) { return a.cost < b.cost; });
  return sorted;
}

TEST_F(SmoothingAndSimplificationTest, SortCollapseRecordsOrdersAsAStableSortByCost) {
  const double inf = std::numeric_limits<double>::infinity();
  const double tiny = std::numeric_limits<double>::denorm_min();
  std::mt19937 random(7);
  std::vector<double> manyTies;
  std::vector<double> spread;
  std::vector<double> surface;
  std::uniform_int_distribution<int> pick(0, 5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> exponent(-60, 60);
  for (int i = 0; i < 40000; ++i) {
    const double few[] = {0.0, 0.125, 0.3, 0.30000000000000004, 1.0, inf};
    manyTies.push_back(few[pick(random)]);
    spread.push_back(std::ldexp(unit(random), exponent(random)) * (i % 7 == 0 ? -1.0 : 1.0));
    // As a surface's costs lie: within a few powers of two, many close together, some equal.
    surface.push_back(std::round((0.01 + 0.03 * unit(random)) * 1e6) / 1e6);
  }
  struct Case {
    const char* name;
    std::vector<double> costs;
  };
  const Case cases[] = {
      {"none", {}},
      {"one", {0.5}},
      {"all equal", {0.25, 0.25, 0.25, 0.25}},
      {"ties, zeros of both signs, infinities, the smallest numbers",
       {0.5, 0.25, 0.5, 0.0, -0.0, inf, 0.25, 1e-300, tiny, 3.0, inf, 0.0, tiny, -0.0}},
      {"negative costs", {-1.0, 2.0, -0.5, -1.0, -inf, 0.0, -tiny}},
      {"neighbouring numbers", {1.0, std::nextafter(1.0, 2.0), std::nextafter(1.0, 0.0), 1.0}},
      {"many ties", manyTies},
      {"spread over many powers of two", spread},
      {"a surface's costs", surface},
  };
  CrMArray<CollapseRecord> scratch;  // kept from case to case, as a simplification's passes keep it
  for (const Case& c : cases) {
    CrMArray<CollapseRecord> records;
    for (size_t i = 0; i < c.costs.size(); ++i) ASSERT_TRUE(records.Add({c.costs[i], LineNumbered(i), nullptr}));
    const std::vector<CollapseRecord> expected = StableSortedByCost(records);
    ASSERT_TRUE(SortCollapseRecords(&records, &scratch)) << c.name;
    ASSERT_EQ(records.Count(), static_cast<int32_t>(expected.size())) << c.name;
    for (int32_t i = 0; i < records.Count(); ++i) {
      ASSERT_EQ(records[i].line, expected[static_cast<size_t>(i)].line) << c.name << " at " << i;
      ASSERT_EQ(std::memcmp(&records[i].cost, &expected[static_cast<size_t>(i)].cost, sizeof(double)), 0)
          << c.name << " at " << i;
    }
  }
}

TEST_F(SmoothingAndSimplificationTest, SortCollapseRecordsWithoutMemoryLeavesTheRecords) {
  CrMArray<CollapseRecord> records;
  for (uintptr_t i = 0; i < 100; ++i)
    ASSERT_TRUE(records.Add({static_cast<double>(100 - i), LineNumbered(i), nullptr}));
  CrMArray<CollapseRecord> scratch;
  {
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    EXPECT_FALSE(SortCollapseRecords(&records, &scratch));
  }
  EXPECT_TRUE(CrFailed());
  for (int32_t i = 0; i < records.Count(); ++i) EXPECT_EQ(records[i].line, LineNumbered(static_cast<uintptr_t>(i)));
}

// ---- simplification ----

TEST_F(SmoothingAndSimplificationTest, ASphereOfTwentyThousandTrianglesSimplifiedToTwoThousandStaysClosed) {
  MeshBuilder b;
  closed_meshes::Sphere(b, 100, 101);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  ASSERT_EQ(b.LiveFaces(), 20000);
  const double volume = EnclosedVolume(mesh);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  mesh->BeginEdit();
  // Each step keeps a tenth of the vertices it has, until at most 1002 remain: a closed
  // surface of genus 0 with V vertices has 2 V - 4 triangles.
  int steps = 0;
  for (; steps < 10 && b.LiveVertices() > 1002; ++steps) {
    const double keep = 1002.0 / b.LiveVertices();
    // Half a vertex less, so that the truncated count of vertices to remove is exact.
    SimplifyAll(*mesh, keep - 0.5 / b.LiveVertices());
    ASSERT_FALSE(CrErrorSet()) << steps;
    ExpectSound(mesh, "sphere");
  }
  EXPECT_TRUE(mesh->IsClosed());
  const int faces = b.LiveFaces();
  EXPECT_EQ(faces, 2 * b.LiveVertices() - 4);
  EXPECT_LE(faces, 2000);
  EXPECT_GE(faces, 1900);
  const double after = EnclosedVolume(mesh);
  std::printf("sphere: %d faces after %d steps, volume %.6f -> %.6f (%.3f %%)\n", faces, steps, volume, after,
              100.0 * (after - volume) / volume);
  EXPECT_NEAR(after, volume, 0.05 * volume);
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

TEST_F(SmoothingAndSimplificationTest, ASphereOfNinetyThousandLinesSimplifiedToHalfStaysClosedAndUndoes) {
  // Enough records for the collapses to walk round the ends of the coming ones ahead of
  // them, over a mesh that each collapse reshapes under the walks.
  MeshBuilder b;
  closed_meshes::Sphere(b, 174, 174);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  ASSERT_GE(b.LiveLines(), 90000);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  const int vertices = b.LiveVertices();
  mesh->BeginEdit();
  SimplifyAll(*mesh, 0.5);
  ASSERT_FALSE(CrErrorSet());
  ExpectSound(mesh, "large sphere");
  EXPECT_TRUE(mesh->IsClosed());
  EXPECT_EQ(b.LiveVertices(), vertices - vertices / 2);
  EXPECT_EQ(b.LiveFaces(), 2 * b.LiveVertices() - 4);
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

TEST_F(SmoothingAndSimplificationTest, ASimplificationEndsWhereWalkingEveryLineEveryPassEnds) {
  // The passes after the first walk only the lines the pass before found live, and on a
  // large mesh mark their ends in chunks and walk round the coming collapses ahead: the
  // mesh must end element for element where the plain passes leave it, each walking every
  // line given. Equal costs (a flat grid) are ordered by the lines' order, so a pass that
  // walked its lines in another order would end elsewhere.
  struct Case {
    const char* name;
    std::function<void(MeshBuilder&)> build;
  };
  const Case cases[] = {
      {"flat grid", [](MeshBuilder& b) { Grid(b, 24); }},
      {"sphere", [](MeshBuilder& b) { closed_meshes::Sphere(b, 30, 20); }},
      {"holed sphere", [](MeshBuilder& b) { BuildStart(b, StartMesh::kHoledSphere); }},
      {"hemisphere of more lines than the caches hold",
       [](MeshBuilder& b) {
         AddSphere(*b.mesh(), {-1, -1, -1}, {1, 1, 1}, true, 300);
       }},
  };
  constexpr double kRatio = 0.5;
  for (const Case& c : cases) {
    MeshBuilder built;
    c.build(built);
    MeshBuilder plain;
    c.build(plain);
    ASSERT_FALSE(CrErrorSet()) << c.name;
    built.mesh()->EndEdit(false);
    plain.mesh()->EndEdit(false);

    built.mesh()->BeginEdit();
    Simplify(*built.mesh(), ArrayFrom(LiveOf(built.mesh()->LineList())), kRatio);
    ASSERT_FALSE(CrErrorSet()) << c.name;

    CrMMeshObj& mesh = *plain.mesh();
    const CrMPtrArray<CrMLine> lines = ArrayFrom(LiveOf(mesh.LineList()));
    if (std::strstr(c.name, "caches")) {
      ASSERT_GE(lines.Count(), 1 << 16) << c.name;
    }
    int32_t remaining = static_cast<int32_t>(static_cast<double>(CountLineEnds(mesh, lines)) * (1.0 - kRatio));
    mesh.BeginEdit();
    CollapseVertexMarks marks;
    CrMArray<CollapseRecord> records;
    CrMArray<CollapseRecord> scratch;
    int32_t pass = 0;
    for (;; ++pass) {
      ASSERT_TRUE(marks.Reset(lines.Count())) << c.name;
      records.Empty();
      MarkAndBuildCollapseRecords(mesh, lines, &marks, &records);
      ASSERT_TRUE(SortCollapseRecords(&records, &scratch)) << c.name;
      if (CollapseRecords(mesh, records, pass, &remaining, false)) break;
    }
    mesh.MarkShapeChanged();
    CleanUpFaces(mesh, lines, 0.05, nullptr);
    ASSERT_FALSE(CrErrorSet()) << c.name;
    EXPECT_GE(pass, 2) << c.name;

    ExpectSound(built.mesh(), c.name);
    EXPECT_EQ(CountsOf(built.mesh()), CountsOf(plain.mesh())) << c.name;
    ExpectSameShape(built.mesh(), plain.mesh(), c.name);
  }
}

TEST_F(SmoothingAndSimplificationTest, RunningOutOfMemoryInAWholeMeshSimplificationIsRecordedAndUndone) {
  auto start = [](MeshBuilder& b) {
    closed_meshes::Sphere(b, 12, 8);
    b.mesh()->EndEdit(false);
    b.mesh()->BeginEdit();
  };
  // The allocations one simplification makes, counted on a run that may allocate.
  int32_t total = 0;
  {
    MeshBuilder b;
    start(b);
    CrScopedAllocFailure count([&](std::size_t) { return ++total < 0; });
    SimplifyAll(*b.mesh(), 0.5);
  }
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_GT(total, 8);
  // Failing at the first, some between and the last: the failure is recorded and undo
  // gives back the sphere.
  for (int32_t failAt = 0; failAt < total; failAt += std::max(1, total / 24)) {
    for (int32_t at : {failAt, total - 1}) {
      SCOPED_TRACE(at);
      MeshBuilder b;
      start(b);
      CrMMeshObj* mesh = b.mesh();
      const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
      int32_t calls = 0;
      {
        CrScopedAllocFailure fail([&](std::size_t) { return calls++ >= at; });
        SimplifyAll(*mesh, 0.5);
      }
      EXPECT_EQ(gEngine.errorState, kCrStateFailed);
      EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
      CrClearError();
      mesh->SwapWithSavedLists(false);
      ASSERT_EQ(gEngine.errorState, 0);
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
    }
  }
}

TEST_F(SmoothingAndSimplificationTest, SimplifyingAnOpenGridKeepsItsOutline) {
  MeshBuilder b;
  Grid g(b, 6);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  mesh->BeginEdit();
  // 49 vertices: a ratio of 0.6 removes 19 of them (49 x 0.4, truncated).
  SimplifyAll(*mesh, 0.6);
  ASSERT_FALSE(CrErrorSet());
  ExpectSound(mesh, "grid");
  EXPECT_LT(b.LiveVertices(), 49);
  EXPECT_GE(b.LiveVertices(), 49 - 19);
  // Inner ends dissolve into border ends, and two border ends meet halfway between them:
  // every vertex stays in the square and the plane.
  for (CrMVertex* v : LiveOf(mesh->VertexList())) {
    EXPECT_GE(v->position.x, 0);
    EXPECT_LE(v->position.x, 6);
    EXPECT_GE(v->position.y, 0);
    EXPECT_LE(v->position.y, 6);
    EXPECT_EQ(v->position.z, 0);
  }
  // The faces still cover the square once, none turned over.
  double area = 0;
  for (CrMFace* f : LiveOf(mesh->FaceList())) {
    const double z = RawNormal(f).z / 2;
    EXPECT_GT(z, 0);
    area += z;
  }
  EXPECT_NEAR(area, 36.0, 1e-9);
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

TEST_F(SmoothingAndSimplificationTest, SimplifyingARoofKeepsItsCreasedRidge) {
  // A 10 x 10 grid folded along x = 5 into the slopes z = x and z = 10 - x, the ridge lines
  // creased. A ridge vertex that moved into one slope, or met a slope vertex halfway,
  // would bend the faces of the other slope out of their plane: away from the open
  // border (where two marked ends may still meet halfway), every face stays in a slope.
  MeshBuilder b;
  Grid g(b, 10);
  CrMMeshObj* mesh = b.mesh();
  for (CrMVertex* v : g.v) v->position.z = 5 - std::fabs(v->position.x - 5);
  for (int j = 0; j < 10; ++j) g.At(5, j)->FindLineTo(g.At(5, j + 1))->flags |= CrMLine::kSharp;
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  mesh->BeginEdit();
  SimplifyAll(*mesh, 0.3);
  ASSERT_FALSE(CrErrorSet());
  ExpectSound(mesh, "roof");
  EXPECT_LE(b.LiveVertices(), 121 - 60);
  int inner = 0;
  for (CrMFace* f : LiveOf(mesh->FaceList())) {
    CrMVertex* c[3];
    f->GetVertices(c);
    bool border = false;
    bool left = true;
    bool right = true;
    for (CrMVertex* v : c) {
      const CrVec3& p = v->position;
      border = border || p.x == 0 || p.x == 10 || p.y == 0 || p.y == 10;
      left = left && std::fabs(p.z - p.x) < 1e-12;
      right = right && std::fabs(p.z - (10 - p.x)) < 1e-12;
    }
    if (border) continue;
    ++inner;
    EXPECT_TRUE(left || right) << c[0]->position.x << " " << c[1]->position.x << " " << c[2]->position.x;
  }
  EXPECT_GT(inner, 0);
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

TEST_F(SmoothingAndSimplificationTest, SimplifySelectedCollapsesOnlyAmongTheSelection) {
  MeshBuilder b;
  Grid g(b, 4);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  // The lines of the lower left 2 x 2 squares.
  std::vector<CrMLine*> chosen;
  for (CrMLine* l : LiveOf(mesh->LineList()))
    if (std::max(l->endA->position.x, l->endB->position.x) <= 2 &&
        std::max(l->endA->position.y, l->endB->position.y) <= 2)
      chosen.push_back(l);
  ASSERT_EQ(chosen.size(), 16u);
  CrMPtrArray<CrMLine> selection = ArrayFrom(chosen);
  SelectOnly(*mesh, nullptr, &selection, nullptr);
  std::vector<CrVec3> outside;
  for (CrMVertex* v : g.v)
    if (v->position.x > 2 || v->position.y > 2) outside.push_back(v->position);
  SimplifySelected(*mesh, 0.5);
  ASSERT_FALSE(CrErrorSet());
  ExpectSound(mesh, "selected");
  EXPECT_LT(b.LiveVertices(), 25);
  // Nothing outside the selected lines' ends moved or went.
  for (const CrVec3& p : outside) {
    bool found = false;
    for (CrMVertex* v : LiveOf(mesh->VertexList()))
      found = found || (v->position.x == p.x && v->position.y == p.y && v->position.z == p.z);
    EXPECT_TRUE(found) << p.x << ", " << p.y;
  }
  mesh->SwapWithSavedLists(false);
  mesh->ClearSelection();
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

TEST_F(SmoothingAndSimplificationTest, SimplificationWithNothingToRemoveDeclinesAndChangesNothing) {
  struct Case {
    const char* name;
    int op;                  // 0 Simplify on the lines, 1 SimplifyAll, 2 SimplifySelected with the lines selected
    std::vector<int> lines;  // line indices into the grid's lines; -1 null
    double ratio;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"ratio 1", 1, {}, 1.0},
      {"ratio above 1", 1, {}, 1.5},
      {"negative ratio", 1, {}, -0.1},
      {"ratio not a number", 1, {}, nan},
      {"no lines", 0, {}, 0.5},
      // One line has two ends: 2 x 0.4 truncates to no collapse.
      {"too few ends", 0, {0}, 0.6},
      {"a null line", 0, {0, -1}, 0.1},
      {"no selection", 2, {}, 0.5},
      {"too few selected ends", 2, {0}, 0.6},
      {"selected, ratio 1", 2, {0, 1, 2}, 1.0},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    Grid g(b, 2);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const std::vector<CrMLine*> all = LiveOf(mesh->LineList());
    std::vector<CrMLine*> lines;
    for (int i : c.lines) lines.push_back(i < 0 ? nullptr : all[static_cast<size_t>(i)]);
    CrMPtrArray<CrMLine> array = ArrayFrom(lines);
    if (c.op == 2) SelectOnly(*mesh, nullptr, &array, nullptr);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    if (c.op == 0) Simplify(*mesh, array, c.ratio);
    if (c.op == 1) SimplifyAll(*mesh, c.ratio);
    if (c.op == 2) SimplifySelected(*mesh, c.ratio);
    ExpectDeclined(c.name);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
  }
}

// A grid of two by two squares (or size by size) carrying a line drawn on its first face
// (from the middle of its first side to the middle of its long side) and a vertex without
// lines.
struct DrawnGrid {
  explicit DrawnGrid(MeshBuilder& b, int size = 2) : grid(b, size) {
    CrMMeshObj* mesh = b.mesh();
    CrMFace* face = mesh->FaceList()->First();
    CrMLine* sides[2] = {grid.At(0, 0)->FindLineTo(grid.At(1, 0)), grid.At(1, 0)->FindLineTo(grid.At(1, 1))};
    CrMVertex* ends[2];
    for (int i = 0; i < 2; ++i) {
      ends[i] = mesh->NewVertexAt(sides[i]->PointAt(0.5));
      ends[i]->EditWork().lineT = 0.5;
      sides[i]->InsertAttachedVertex(ends[i]);
    }
    drawn = mesh->NewLineOnFace(ends[0], ends[1], nullptr, nullptr, nullptr, nullptr, face);
    lone = b.Vertex(5, 5, 5);
    mesh->EndEdit(false);
  }
  Grid grid;
  CrMLine* drawn;
  CrMVertex* lone;
};

// The face entries remove the drawn lines and the vertices left without lines, as the
// line simplification prepares, and nothing else: the plain mesh has no face collapse.
// Undo brings every removed element back.
TEST_F(SmoothingAndSimplificationTest, FaceSimplificationRemovesDrawnLinesAndLooseVerticesAndUndoes) {
  for (int op = 1; op < 3; ++op) {
    MeshBuilder b;
    DrawnGrid g(b);
    CrMMeshObj* mesh = b.mesh();
    const Counts start = CountsOf(mesh);
    ASSERT_EQ(start, (Counts{9 + 3, 16 + 1, 8}));
    if (op == 2) {
      CrMPtrArray<CrMFace> faces = ArrayFrom(LiveOf(mesh->FaceList()));
      SelectOnly(*mesh, &faces, nullptr, nullptr);
    }
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    if (op == 1) SimplifyAllFaces(*mesh, 0.5);
    if (op == 2) SimplifySelectedFaces(*mesh, 0.5);
    ASSERT_EQ(gEngine.errorState, 0) << op;
    EXPECT_EQ(CountsOf(mesh), (Counts{9, 16, 8})) << op;
    EXPECT_FALSE(CrIsLiveElement(g.drawn)) << op;
    EXPECT_FALSE(CrIsLiveElement(g.lone)) << op;
    for (CrMLine* l : LiveOf(mesh->LineList())) EXPECT_EQ(l->Work().attached, nullptr) << op;
    ExpectSound(mesh, "face simplification");
    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0) << op;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << op;
  }
  // SimplifyFaces alone does nothing, and answers nothing.
  MeshBuilder b;
  Grid g(b, 2);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  SimplifyFaces(*mesh, ArrayFrom(LiveOf(mesh->FaceList())), 0.5);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

// The whole-mesh simplification first removes lines drawn on faces and the vertices left
// without lines, and then simplifies every line left: a grid carrying a drawn line ends
// where the same grid without it ends, and a grid without one keeps every line to
// simplify.
TEST_F(SmoothingAndSimplificationTest, SimplifyingAllOfAGridWithADrawnLineEndsWhereTheGridWithoutItEnds) {
  MeshBuilder drawnBuilder;
  DrawnGrid drawn(drawnBuilder, 6);
  MeshBuilder plainBuilder;
  Grid plain(plainBuilder, 6);
  plainBuilder.mesh()->EndEdit(false);
  for (MeshBuilder* b : {&drawnBuilder, &plainBuilder}) {
    b->mesh()->BeginEdit();
    SimplifyAll(*b->mesh(), 0.6);
    ASSERT_FALSE(CrErrorSet());
    ExpectSound(b->mesh(), "grid");
  }
  EXPECT_FALSE(CrIsLiveElement(drawn.drawn));
  EXPECT_FALSE(CrIsLiveElement(drawn.lone));
  EXPECT_LE(plainBuilder.LiveVertices(), 49 - 19);
  ExpectSameShape(drawnBuilder.mesh(), plainBuilder.mesh(), "grid with a drawn line");
}

// The whole-mesh simplification learns whether anything is selected and whether any
// vertex has no line from its own first walks, and takes the mesh's selection answers and
// the removal of loose vertices from them: wherever the selection lies, and whether or not
// the mesh knew its answers before, it ends where a mesh that had worked them out ends,
// with answers that hold, no loose vertex, and undo giving back every element and mark.
TEST_F(SmoothingAndSimplificationTest, SimplifyingAllEndsTheSameWhereverTheSelectionLies) {
  enum class Loose { kNone, kPlain, kSelected };
  struct Case {
    const char* name;
    Loose loose;
    bool vertex;  // a vertex of the surface selected
    bool line;    // a line selected (its ends not)
  };
  const Case cases[] = {
      {"nothing selected", Loose::kNone, false, false},
      {"a loose vertex", Loose::kPlain, false, false},
      {"a selected loose vertex", Loose::kSelected, false, false},
      {"a selected vertex of the surface", Loose::kNone, true, false},
      {"a selected line", Loose::kPlain, false, true},
  };
  for (const Case& c : cases) {
    struct Built {
      MeshBuilder b;
      CrMVertex* loose = nullptr;
    };
    Built asked;
    Built unknown;
    for (Built* built : {&asked, &unknown}) {
      Grid g(built->b, 6);
      if (c.loose != Loose::kNone) built->loose = built->b.Vertex(9, 9, 9);
      if (c.loose == Loose::kSelected) built->loose->flags |= CrMVertex::kSelected;
      if (c.vertex) g.At(3, 3)->flags |= CrMVertex::kSelected;
      if (c.line) g.At(1, 1)->FindLineTo(g.At(2, 1))->flags |= CrMLine::kSelected;
      built->b.mesh()->EndEdit(false);
      built->b.mesh()->InvalidateSelectionCache();
    }
    CrMMeshObj* known = asked.b.mesh();
    const bool answers[3] = {known->AnyVertexSelected(), known->AnyLineSelected(), known->AnyFaceSelected()};
    EXPECT_EQ(answers[0], c.loose == Loose::kSelected || c.vertex || c.line) << c.name;
    const closed_meshes::Shape before = closed_meshes::ShapeOf(unknown.b.mesh());
    for (Built* built : {&asked, &unknown}) {
      CrMMeshObj* mesh = built->b.mesh();
      SimplifyAll(*mesh, 0.6);
      ASSERT_FALSE(CrErrorSet()) << c.name;
      ExpectSound(mesh, c.name);
      if (built->loose) {
        EXPECT_FALSE(CrIsLiveElement(built->loose)) << c.name;
      }
      EXPECT_EQ(mesh->AnyVertexSelected(), answers[0]) << c.name;
      EXPECT_EQ(mesh->AnyLineSelected(), answers[1]) << c.name;
      EXPECT_EQ(mesh->AnyFaceSelected(), answers[2]) << c.name;
    }
    ExpectSameShape(unknown.b.mesh(), known, c.name);
    EXPECT_EQ(closed_meshes::ShapeOf(unknown.b.mesh()).size(), closed_meshes::ShapeOf(known).size()) << c.name;
    for (Built* built : {&asked, &unknown}) {
      CrMMeshObj* mesh = built->b.mesh();
      mesh->SwapWithSavedLists(false);
      ASSERT_EQ(gEngine.errorState, 0) << c.name;
      if (built == &unknown) {
        EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
      }
      EXPECT_EQ(mesh->AnyVertexSelected(), answers[0]) << c.name;
      EXPECT_EQ(mesh->AnyLineSelected(), answers[1]) << c.name;
    }
  }
}

TEST_F(SmoothingAndSimplificationTest, FaceSimplificationDeclinesBadRatiosAndAnEmptySelection) {
  struct Case {
    const char* name;
    int op;
    double ratio;
  };
  const Case cases[] = {
      {"all, not a number", 1, std::numeric_limits<double>::quiet_NaN()},
      {"all, infinite", 1, std::numeric_limits<double>::infinity()},
      {"all, 1", 1, 1.0},
      {"all, negative", 1, -0.1},
      {"selected, not a number", 2, std::numeric_limits<double>::quiet_NaN()},
      {"selected, nothing selected", 2, 0.5},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    DrawnGrid g(b);
    CrMMeshObj* mesh = b.mesh();
    if (c.op == 2 && std::isnan(c.ratio)) {
      CrMPtrArray<CrMFace> faces = ArrayFrom(LiveOf(mesh->FaceList()));
      SelectOnly(*mesh, &faces, nullptr, nullptr);
    }
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    if (c.op == 1) SimplifyAllFaces(*mesh, c.ratio);
    if (c.op == 2) SimplifySelectedFaces(*mesh, c.ratio);
    ExpectDeclined(c.name);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
    EXPECT_TRUE(CrIsLiveElement(g.drawn)) << c.name;
  }
}

// A disc of four triangles: the sliver A B C, its corner C 0.01 above the middle of A B,
// the triangles A C D and C B D above it and A E B below.
struct SliverDisc {
  explicit SliverDisc(MeshBuilder& b) {
    a = b.Vertex(0, 0, 0);
    bv = b.Vertex(2, 0, 0);
    c = b.Vertex(1, 0.01, 0);
    d = b.Vertex(1, 1, 0);
    e = b.Vertex(1, -1, 0);
    sliver = b.Face(a, bv, c);
    b.Face(a, c, d);
    b.Face(c, bv, d);
    b.Face(a, e, bv);
  }
  CrMVertex *a, *bv, *c, *d, *e;
  CrMFace* sliver;
};

TEST_F(SmoothingAndSimplificationTest, CleanUpFacesRemovesTheSliversBesideTheLines) {
  struct Case {
    const char* name;
    bool besideSliver;  // the line A B, else C D
    double tolerance;
    bool removed;
  };
  const Case cases[] = {
      // Twice the area 0.02 over (2 + 1.00005)^2 or so from any corner: below 0.05.
      {"beside the sliver", true, 0.05, true},
      {"away from it", false, 0.05, false},
      {"a finer tolerance", true, 0.001, false},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    SliverDisc s(b);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    mesh->BeginEdit();
    CrMLine* line = c.besideSliver ? s.a->FindLineTo(s.bv) : s.c->FindLineTo(s.d);
    CrMPtrArray<CrMFace> out;
    CleanUpFaces(*mesh, ArrayFrom(std::vector<CrMLine*>{line}), c.tolerance, &out);
    ASSERT_FALSE(CrErrorSet()) << c.name;
    ExpectSound(mesh, c.name);
    if (!c.removed) {
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
      EXPECT_TRUE(out.IsEmpty()) << c.name;
      continue;
    }
    // A B is split at C's foot and the height collapsed into C: A C and C B take its
    // place, and A E B becomes A E C and E B C. The counts stay.
    EXPECT_EQ(CountsOf(mesh), (mesh_edit::Counts{5, 8, 4})) << c.name;
    EXPECT_FALSE(CrIsLiveElement(s.sliver)) << c.name;
    EXPECT_EQ(s.a->FindLineTo(s.bv), nullptr) << c.name;
    // The vertex left at C's place (whichever of C and the split point it is) is a
    // corner of both faces handed out.
    ASSERT_EQ(out.Count(), 2) << c.name;
    for (CrMFace* f : out) {
      CrMVertex* corners[3];
      f->GetVertices(corners);
      EXPECT_EQ(std::count(corners, corners + 3, s.e), 1) << c.name;
      int atC = 0;
      for (CrMVertex* corner : corners)
        if (corner->position.x == 1 && corner->position.y == 0.01 && corner->position.z == 0) ++atC;
      EXPECT_EQ(atC, 1) << c.name;
    }
    for (CrMFace* f : LiveOf(mesh->FaceList())) EXPECT_GT(RawNormal(f).z, 0) << c.name;
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
  }
}

TEST_F(SmoothingAndSimplificationTest, CleanUpFacesWithBadInputDeclinesAndChangesNothing) {
  struct Case {
    const char* name;
    bool empty, withNull;
    double tolerance;
  };
  const Case cases[] = {
      {"no lines", true, false, 0.05},
      {"a null line", false, true, 0.05},
      {"negative tolerance", false, false, -0.05},
      {"tolerance not a number", false, false, std::numeric_limits<double>::quiet_NaN()},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    SliverDisc s(b);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    std::vector<CrMLine*> lines;
    if (!c.empty) lines.push_back(s.a->FindLineTo(s.bv));
    if (c.withNull) lines.push_back(nullptr);
    CrMPtrArray<CrMFace> out;
    CleanUpFaces(*mesh, ArrayFrom(lines), c.tolerance, &out);
    ExpectDeclined(c.name);
    EXPECT_TRUE(out.IsEmpty()) << c.name;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
  }
}

// ---- random sequences ----

TEST_F(SmoothingAndSimplificationTest, RandomSmoothingAndSimplificationUndoBackToTheStart) {
  for (StartMesh start : {StartMesh::kCube, StartMesh::kSphere, StartMesh::kOpenGrid, StartMesh::kHoledSphere}) {
    for (unsigned run = 0; run < 4; ++run) {
      MeshBuilder b;
      BuildStart(b, start);
      CrMMeshObj* mesh = b.mesh();
      const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
      const bool closed = mesh->IsClosed();
      std::mt19937 random(4099u * static_cast<unsigned>(start) + run);
      mesh->BeginEdit();
      int changed = 0;
      for (int step = 0; step < 12; ++step) {
        const std::string what =
            std::string(NameOf(start)) + " run " + std::to_string(run) + " step " + std::to_string(step);
        const int op = static_cast<int>(random() % 5);
        const int level = static_cast<int>(random() % 7);
        const double ratio = std::uniform_real_distribution<double>(0.3, 0.95)(random);
        // A random half of the lines or faces, selected or handed over.
        std::vector<CrMLine*> lines;
        for (CrMLine* l : LiveOf(mesh->LineList()))
          if (random() % 2) lines.push_back(l);
        std::vector<CrMFace*> faces;
        for (CrMFace* f : LiveOf(mesh->FaceList()))
          if (random() % 2) faces.push_back(f);
        CrMPtrArray<CrMLine> lineArray = ArrayFrom(lines);
        SelectOnly(*mesh, nullptr, &lineArray, nullptr);
        const closed_meshes::Shape shape = closed_meshes::ShapeOf(mesh);
        switch (op) {
          case 0: SmoothAll(*mesh, level); break;
          case 1: SmoothSelected(*mesh, level); break;
          case 2: SmoothFaceRegion(*mesh, ArrayFrom(faces), level); break;
          case 3: SimplifySelected(*mesh, ratio); break;
          case 4: SimplifyAll(*mesh, ratio); break;
        }
        ASSERT_FALSE(CrFailed()) << what << " op " << op << " kind " << gEngine.errorKind;
        if (CrErrorSet()) {
          EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << what;
          EXPECT_EQ(closed_meshes::ShapeOf(mesh), shape) << what << " op " << op;
        } else {
          ++changed;
        }
        CrClearError();
        ExpectSound(mesh, what.c_str());
        // A closed surface stays closed. (An open one may close: collapsing a line of a
        // hole of three lines fills the hole.)
        if (closed) {
          EXPECT_TRUE(mesh->IsClosed()) << what << " op " << op;
        }
      }
      EXPECT_GT(changed, 0) << NameOf(start) << " run " << run;
      mesh->SwapWithSavedLists(false);
      ASSERT_EQ(gEngine.errorState, 0);
      mesh->ClearSelection();
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << NameOf(start) << " run " << run;
      closed_meshes::VerifyMesh(mesh);
    }
  }
}

}  // namespace smoothing_test
