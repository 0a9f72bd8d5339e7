// The standalone steps of strip bridging and edge-band collapse: the face between two
// strip entries and its completing corner, the band marks, collapsing while keeping the
// band codes, the collapse phases and joining band triangles into quads, with random
// codes on the start meshes undone back to the first mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMCurrentMaterial.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/construction/StripBridging.h"
#include "engine/modeling/division/Collapse.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/modeling/MeshEditTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

using namespace mesh_edit;

class StripBridgingTest : public ModelTest {};

int CountBandFaces(const CrMMeshObj* mesh) {
  int n = 0;
  for (CrMFace* f : LiveOf(mesh->FaceList()))
    if (f->HasBandMark()) ++n;
  return n;
}

int CountLinesFlagged(const CrMMeshObj* mesh, uint32_t flag) {
  int n = 0;
  for (CrMLine* l : LiveOf(mesh->LineList()))
    if (l->flags & flag) ++n;
  return n;
}

TEST_F(StripBridgingTest, FaceBetweenEntriesFindsTheQuadAndItsCompletingCorner) {
  // Indices into the unit square's corners; -1 for none. A line entry is given by its
  // two corners.
  struct Case {
    const char* name;
    bool quad;
    int firstVertex, firstLine[2];
    int secondVertex, secondLine[2];
    bool found;
    int corner;
  };
  const Case cases[] = {
      {"vertex then the far side", true, 0, {-1, -1}, -1, {1, 2}, true, 3},
      {"vertex then the other far side", true, 0, {-1, -1}, -1, {2, 3}, true, 1},
      {"line then the vertex across", true, -1, {2, 3}, 1, {-1, -1}, true, 0},
      {"vertex then a side through it", true, 0, {-1, -1}, -1, {0, 1}, true, -1},
      {"two vertices", true, 1, {-1, -1}, 3, {-1, -1}, true, -1},
      {"two lines", true, -1, {0, 1}, -1, {2, 3}, true, -1},
      {"triangles only", false, 1, {-1, -1}, -1, {0, 2}, true, -1},
      {"not on one face", false, 1, {-1, -1}, 3, {-1, -1}, false, -1},
      {"empty first entry", true, -1, {-1, -1}, 2, {-1, -1}, false, -1},
      {"empty second entry", true, 0, {-1, -1}, -1, {-1, -1}, false, -1},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    UnitSquare square(b);
    CrMMeshObj* mesh = b.mesh();
    if (c.quad) {
      ASSERT_TRUE(mesh->JoinQuad(square.diagonal)) << c.name;
    }
    auto entry = [&](int vertex, const int line[2]) {
      CrStripEntry e;
      if (vertex >= 0) e.vertex = square.v[vertex];
      if (line[0] >= 0) e.line = square.v[line[0]]->FindLineTo(square.v[line[1]]);
      return e;
    };
    CrMVertex* corner = square.v[0];
    CrMFace* face = FindFaceBetween(entry(c.firstVertex, c.firstLine), entry(c.secondVertex, c.secondLine), &corner);
    EXPECT_EQ(face != nullptr, c.found) << c.name;
    if (face) {
      EXPECT_TRUE(face == square.f[0] || face == square.f[1]) << c.name;
    }
    EXPECT_EQ(corner, c.corner >= 0 ? square.v[c.corner] : nullptr) << c.name;
    EXPECT_EQ(gEngine.errorState, 0) << c.name;
  }
}

TEST_F(StripBridgingTest, FaceBetweenEntriesLooksRoundTheWholeRing) {
  MeshBuilder b;
  SeamTriangles seam(b);
  // The far corner of the second triangle is found from the first triangle's copy of a.
  CrMVertex* far = nullptr;
  for (CrMVertex* v : LiveOf(b.mesh()->VertexList()))
    if (v->position.y < 0) far = v;
  ASSERT_NE(far, nullptr);
  CrMVertex* corner = nullptr;
  CrMFace* face = FindFaceBetween({seam.a, nullptr}, {far, nullptr}, &corner);
  ASSERT_NE(face, nullptr);
  CrMVertex* c[3];
  face->GetVertices(c);
  EXPECT_TRUE(c[0] == far || c[1] == far || c[2] == far);
  // Through the twin: the line entry finds the face on the twin's side.
  EXPECT_EQ(FindFaceBetween({nullptr, seam.line}, {far, nullptr}, nullptr), face);
}

TEST_F(StripBridgingTest, StripCornersAreCollectedPairByPair) {
  MeshBuilder b;
  MeshBuilder::Strip strip = b.BorderStrip(2);
  CrMMeshObj* mesh = b.mesh();
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(mesh->JoinQuad(strip.bottom[i]->FindLineTo(strip.top[i + 1])));
  // bottom 0, then the side between the squares, then bottom 2: the first square is
  // completed by top 0 (beside bottom 0, across from the side), the second by top 2.
  CrMPtrArray<CrMVertex> vertices;
  CrMPtrArray<CrMLine> lines;
  ASSERT_TRUE(vertices.AddOrFail(strip.bottom[0]) && lines.AddOrFail(nullptr));
  ASSERT_TRUE(vertices.AddOrFail(nullptr) && lines.AddOrFail(strip.bottom[1]->FindLineTo(strip.top[1])));
  ASSERT_TRUE(vertices.AddOrFail(strip.bottom[2]) && lines.AddOrFail(nullptr));
  CrMPtrArray<CrMVertex> corners;
  CollectStripCorners(vertices, lines, &corners);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(corners.Count(), 2);
  EXPECT_EQ(corners[0], strip.top[0]);
  EXPECT_EQ(corners[1], strip.top[2]);
}

TEST_F(StripBridgingTest, BandMarksSpreadToQuadPartnersAndClearAgain) {
  MeshBuilder b;
  MeshBuilder::Strip strip = b.BorderStrip(3);
  CrMMeshObj* mesh = b.mesh();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(mesh->JoinQuad(strip.bottom[i]->FindLineTo(strip.top[i + 1])));
  mesh->EndEdit(false);
  // The side shared by the first two squares is selected: its two triangles and their
  // quad partners are the band, 4 faces.
  CrMLine* side = strip.bottom[1]->FindLineTo(strip.top[1]);
  side->flags |= CrMLine::kSelected;
  MarkBandLines(*mesh, BandMarkMode::kMark);
  EXPECT_EQ(CountLinesFlagged(mesh, CrMLine::kBand), 1);
  MarkBandFaces(*mesh, BandMarkMode::kMark);
  EXPECT_EQ(CountBandFaces(mesh), 4);
  // A band line with an end coded 1 loses its mark.
  strip.top[1]->SetNumber(1);
  MarkBandLines(*mesh, BandMarkMode::kApply);
  EXPECT_EQ(CountLinesFlagged(mesh, CrMLine::kBand), 0);
  // Hiding the band is an edit.
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  mesh->BeginEdit();
  MarkBandFaces(*mesh, BandMarkMode::kApply);
  int hidden = 0;
  for (CrMFace* f : LiveOf(mesh->FaceList()))
    if (f->flagByte & CrMFace::kHidden) ++hidden;
  EXPECT_EQ(hidden, 4);
  MarkBandFaces(*mesh, BandMarkMode::kClear);
  EXPECT_EQ(CountBandFaces(mesh), 0);
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

TEST_F(StripBridgingTest, CollapseKeepsTheNumberOfTheEndThatStays) {
  MeshBuilder b;
  MeshBuilder::Fan fan = b.ClosedFan(6);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  fan.centre->SetNumber(7);
  fan.rim[0]->SetNumber(4);
  const CrVec3 rimPlace = fan.rim[0]->position;
  mesh->BeginEdit();
  CrMLine* l = fan.centre->FindLineTo(fan.rim[0]);
  TouchForCollapse(*mesh, l);
  CrMVertex* survivor = CollapseLineKeepNumber(*mesh, l, fan.centre);
  ASSERT_NE(survivor, nullptr);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(survivor->GetNumber(), 4);
  EXPECT_EQ(survivor->position.x, rimPlace.x);
  EXPECT_EQ(survivor->position.y, rimPlace.y);
  // Seven vertices, twelve lines and six faces lose a vertex, three lines and two faces.
  EXPECT_EQ(CountsOf(mesh), (mesh_edit::Counts{6, 9, 4}));
  ExpectSound(mesh, "fan");
}

TEST_F(StripBridgingTest, CollapsePhasesFollowTheCodes) {
  struct Case {
    const char* name;
    int centreCode, rimCode;
    mesh_edit::Counts counts;
  };
  const Case cases[] = {
      // Code 1 dissolves the centre into a rim vertex.
      {"centre 1", 1, 0, {6, 9, 4}},
      // No neighbour to go to in the first phase: every rim vertex is coded 3; then one
      // rim vertex takes the centre in and the other pairs name a vertex that is gone.
      {"centre 1 among 3", 1, 3, {6, 9, 4}},
      // Code 2 joins its first code-5 neighbour.
      {"centre 2 among 5", 2, 5, {6, 9, 4}},
      {"nothing coded", 0, 0, {7, 12, 6}},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    MeshBuilder::Fan fan = b.ClosedFan(6);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    fan.centre->SetNumber(c.centreCode);
    for (CrMVertex* v : fan.rim) v->SetNumber(c.rimCode);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    mesh->BeginEdit();
    CollapseNumberedLines(*mesh);
    ASSERT_FALSE(CrFailed()) << c.name;
    EXPECT_EQ(CountsOf(mesh), c.counts) << c.name;
    ExpectSound(mesh, c.name);
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
    CrClearError();
  }
}

TEST_F(StripBridgingTest, BandTrianglesJoinIntoQuads) {
  struct Case {
    const char* name;
    bool band;      // both triangles are band faces
    bool coded1;    // an end of the diagonal has code 1
    bool bandLine;  // the diagonal carries the band mark
    int diagonals;
  };
  const Case cases[] = {
      {"band line", true, false, true, 1},
      {"any line, second pass", true, false, false, 1},
      {"not band faces", false, false, true, 0},
      {"end coded 1", true, true, true, 0},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    UnitSquare square(b);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    if (c.band)
      for (CrMFace* f : square.f) f->SetBandMark();
    if (c.bandLine) square.diagonal->SetBand();
    if (c.coded1) square.v[0]->SetNumber(1);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    mesh->BeginEdit();
    JoinBandQuads(*mesh);
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    EXPECT_EQ(CountLinesFlagged(mesh, CrMLine::kQuadDiagonal), c.diagonals) << c.name;
    EXPECT_EQ(mesh->GetQuadPartner(square.f[0]) != nullptr, c.diagonals == 1) << c.name;
    ExpectSound(mesh, c.name);
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
  }
}

TEST_F(StripBridgingTest, RandomCodesCollapseSoundlyAndUndoToTheStart) {
  for (StartMesh start : {StartMesh::kCube, StartMesh::kSphere, StartMesh::kOpenGrid, StartMesh::kHoledSphere}) {
    for (int run = 0; run < 4; ++run) {
      std::mt19937 random(77 * static_cast<unsigned>(start) + run);
      MeshBuilder b;
      BuildStart(b, start);
      CrMMeshObj* mesh = b.mesh();
      const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
      mesh->BeginEdit();
      for (int step = 0; step < 3; ++step) {
        const std::string what =
            std::string(NameOf(start)) + " run " + std::to_string(run) + " step " + std::to_string(step);
        for (CrMVertex* v : LiveOf(mesh->VertexList())) v->SetNumber(static_cast<int32_t>(random() % 6));
        for (CrMLine* l : LiveOf(mesh->LineList()))
          if (random() % 3 == 0) l->flags |= CrMLine::kSelected;
        MarkBandLines(*mesh, BandMarkMode::kMark);
        MarkBandFaces(*mesh, BandMarkMode::kMark);
        MarkBandLines(*mesh, BandMarkMode::kApply);
        CollapseNumberedLines(*mesh);
        ASSERT_FALSE(CrFailed()) << what;
        CrClearError();
        JoinBandQuads(*mesh);
        ASSERT_FALSE(CrFailed()) << what;
        CrClearError();
        MarkBandLines(*mesh, BandMarkMode::kClear);
        MarkBandFaces(*mesh, BandMarkMode::kClear);
        mesh->ClearSelection();
        EXPECT_EQ(CountBandFaces(mesh), 0) << what;
        ExpectSound(mesh, what.c_str());
      }
      mesh->SwapWithSavedLists(false);
      ASSERT_EQ(gEngine.errorState, 0);
      // The marks are working state, not part of the shape: elements backed up while
      // they carried them come back with them.
      MarkBandLines(*mesh, BandMarkMode::kClear);
      MarkBandFaces(*mesh, BandMarkMode::kClear);
      mesh->ClearSelection();
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << NameOf(start) << " run " << run;
      closed_meshes::VerifyMesh(mesh);
    }
  }
}

// ---- bridging a strip ----

// n x n unit quads in z = 0, vertex (i, j) at v[j][i], each cell split along its diagonal
// from (i, j) to (i + 1, j + 1).
struct StripQuadGrid {
  StripQuadGrid(MeshBuilder& b, int n) {
    v.assign(n + 1, {});
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) v[j].push_back(b.Vertex(i, j, 0));
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        b.Face(v[j][i], v[j][i + 1], v[j + 1][i + 1]);
        b.Face(v[j][i], v[j + 1][i + 1], v[j + 1][i]);
      }
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) b.mesh()->JoinQuad(v[j][i]->FindLineTo(v[j + 1][i + 1]));
    b.mesh()->EndEdit(false);
  }
  CrMLine* Upright(int i, int j) const { return v[j][i]->FindLineTo(v[j + 1][i]); }
  std::vector<std::vector<CrMVertex*>> v;
};

struct StripLists {
  CrMPtrArray<CrMVertex> vertices;
  CrMPtrArray<CrMLine> lines;
  CrMVec3Array points;
  void Add(CrMVertex* v, CrMLine* l, CrVec3 p) {
    ASSERT_TRUE(vertices.AddOrFail(v) && lines.AddOrFail(l) && points.AddOrFail(p));
  }
};

// The live vertex standing at p, or null.
CrMVertex* VertexAt(const CrMMeshObj* mesh, const CrVec3& p) {
  for (CrMVertex* v : LiveOf(mesh->VertexList())) {
    const CrVec3 d = CrVecSub(v->position, p);
    if (CrVecLength(&d) < 1e-12) return v;
  }
  return nullptr;
}

void ExpectNoStripState(const CrMMeshObj* mesh, const std::string& what) {
  EXPECT_EQ(mesh->StripSource(), nullptr) << what;
  EXPECT_EQ(mesh->StripWorkingList(), nullptr) << what;
  EXPECT_EQ(mesh->GetBandDistance(), -1.0) << what;
  EXPECT_EQ(mesh->BandLines(), nullptr) << what;
  EXPECT_EQ(mesh->BandEnds(), nullptr) << what;
  EXPECT_EQ(CountBandFaces(mesh), 0) << what;
  EXPECT_EQ(CountLinesFlagged(mesh, CrMLine::kBand), 0) << what;
}

TEST_F(StripBridgingTest, BridgeCutsALoopAcrossTheMiddleRowOfAQuadGrid) {
  // The strip crosses the middle row of a 3 x 3 grid (16 vertices, 24 sides and 9
  // diagonals, 18 triangles) through the uprights x = 0 .. 3 between y = 1 and 2, the
  // loop placed at y = 1.25. Splitting a border upright adds a vertex, two lines and a
  // triangle, an inner one a vertex, three lines and two triangles.
  struct Case {
    const char* name;
    bool startAtVertex;  // the first entry is the vertex (0, 1) instead of the upright at 0
    mesh_edit::Counts counts;
    int quadDiagonals;
    int loneTriangles;
  };
  const Case cases[] = {
      // Four uprights: every cell of the row becomes two quads, 12 quads in all.
      {"uprights only", false, {20, 43, 24}, 12, 0},
      // From (0, 1): the first cell keeps the triangle (0, 1), (1, 1), (1, 1.25) beside
      // the loop and a quad on the other side.
      {"from a vertex", true, {19, 41, 23}, 11, 1},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    StripQuadGrid grid(b, 3);
    CrMMeshObj* mesh = b.mesh();
    const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
    StripLists strip;
    for (int i = 0; i <= 3; ++i) {
      if (i == 0 && c.startAtVertex)
        strip.Add(grid.v[1][0], nullptr, {0, 1, 0});
      else
        strip.Add(nullptr, grid.Upright(i, 1), {double(i), 1.25, 0});
    }
    BridgeStrip(*mesh, strip.vertices, strip.lines, strip.points);
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    EXPECT_EQ(CountsOf(mesh), c.counts) << c.name;
    EXPECT_EQ(CountLinesFlagged(mesh, CrMLine::kQuadDiagonal), c.quadDiagonals) << c.name;
    int lone = 0;
    for (CrMFace* f : LiveOf(mesh->FaceList()))
      if (!mesh->GetQuadPartner(f)) ++lone;
    EXPECT_EQ(lone, c.loneTriangles) << c.name;
    // The loop: consecutive entries joined by visible lines, the new vertices in place.
    std::vector<CrMVertex*> loop;
    for (int i = 0; i <= 3; ++i) {
      const CrVec3 at = i == 0 && c.startAtVertex ? CrVec3{0, 1, 0} : CrVec3{double(i), 1.25, 0};
      loop.push_back(VertexAt(mesh, at));
      ASSERT_NE(loop.back(), nullptr) << c.name << " " << i;
    }
    for (int i = 0; i < 3; ++i) {
      CrMLine* l = loop[i]->FindLineTo(loop[i + 1]);
      ASSERT_NE(l, nullptr) << c.name << " " << i;
      EXPECT_FALSE(l->flags & CrMLine::kQuadDiagonal) << c.name << " " << i;
    }
    EXPECT_EQ(CountLinesFlagged(mesh, CrMLine::kSelected), 0) << c.name;
    ExpectNoStripState(mesh, c.name);
    ExpectSound(mesh, c.name);
    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    mesh->ClearSelection();
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << c.name;
  }
}

TEST_F(StripBridgingTest, StripsThatBridgeNothingDecline) {
  struct Case {
    const char* name;
    int entries;
    double y;
  };
  const Case cases[] = {
      {"no entries", 0, 1.5},
      {"one entry", 1, 1.5},
      {"a place that is no point", 3, std::nan("")},
      {"a place at infinity", 3, HUGE_VAL},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    StripQuadGrid grid(b, 3);
    CrMMeshObj* mesh = b.mesh();
    const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
    StripLists strip;
    for (int i = 0; i < c.entries; ++i) strip.Add(nullptr, grid.Upright(i, 1), {double(i), c.y, 0});
    BridgeStrip(*mesh, strip.vertices, strip.lines, strip.points);
    EXPECT_EQ(gEngine.errorState, kCrStateNotice) << c.name;
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << c.name;
    CrClearError();
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << c.name;
    ExpectNoStripState(mesh, c.name);
  }
}

TEST_F(StripBridgingTest, ABridgeThatRunsOutOfMemoryLeavesNoStripAndUndoes) {
  // The lists are made before allocations start to fail; the bridge's own fail in turn.
  auto listsOf = [](StripQuadGrid& grid, StripLists* strip) {
    for (int i = 0; i <= 3; ++i) strip->Add(nullptr, grid.Upright(i, 1), {double(i), 1.5, 0});
  };
  int64_t total = 0;
  {
    MeshBuilder b;
    StripQuadGrid grid(b, 3);
    StripLists strip;
    listsOf(grid, &strip);
    CrScopedAllocFailure count([&](std::size_t) { return ++total < 0; });
    BridgeStrip(*b.mesh(), strip.vertices, strip.lines, strip.points);
    ASSERT_EQ(gEngine.errorState, 0);
  }
  ASSERT_GT(total, 0);
  int failures = 0;
  for (int64_t failAt = 0; failAt < total; ++failAt) {
    MeshBuilder b;
    StripQuadGrid grid(b, 3);
    CrMMeshObj* mesh = b.mesh();
    const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
    StripLists strip;
    listsOf(grid, &strip);
    {
      int64_t calls = 0;
      CrScopedAllocFailure fail([&](std::size_t) { return calls++ == failAt; });
      BridgeStrip(*mesh, strip.vertices, strip.lines, strip.points);
    }
    const std::string what = "allocation " + std::to_string(failAt);
    if (CrFailed()) ++failures;
    CrClearError();
    ExpectNoStripState(mesh, what);
    ExpectSound(mesh, what.c_str());
    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0) << what;
    mesh->ClearSelection();
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << what;
  }
  EXPECT_GT(failures, 0);
}

TEST_F(StripBridgingTest, RandomStripsBridgeSoundlyAndUndoToTheStart) {
  for (StartMesh start : {StartMesh::kCube, StartMesh::kSphere, StartMesh::kOpenGrid, StartMesh::kHoledSphere}) {
    std::mt19937 random(13 * static_cast<unsigned>(start) + 1);
    MeshBuilder b;
    BuildStart(b, start);
    CrMMeshObj* mesh = b.mesh();
    const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
    std::uniform_real_distribution<double> nudge(-0.05, 0.05);
    for (int step = 0; step < 4; ++step) {
      const std::string what = std::string(NameOf(start)) + " step " + std::to_string(step);
      // A walk over neighbouring faces' lines and corners, each entry placed near where
      // it stands.
      const std::vector<CrMLine*> lines = LiveOf(mesh->LineList());
      CrMLine* l = lines[random() % lines.size()];
      StripLists strip;
      const int count = 2 + static_cast<int>(random() % 3);
      for (int i = 0; i < count && l; ++i) {
        const CrVec3 middle = CrVecScale(CrVecAdd(l->endA->position, l->endB->position), 0.5);
        const CrVec3 place = {middle.x + nudge(random), middle.y + nudge(random), middle.z + nudge(random)};
        if (random() % 4 == 0)
          strip.Add(l->endA, nullptr, l->endA->position);
        else
          strip.Add(nullptr, l, place);
        CrMFace* f = l->faceAB ? l->faceAB : l->faceBA;
        if (!f) break;
        CrMLine* sides[3];
        f->GetLines(sides);
        CrMLine* next = sides[random() % 3];
        l = next == l ? sides[(random() % 2) ? 0 : 2] : next;
      }
      if (strip.lines.Count() < 2) continue;
      BridgeStrip(*mesh, strip.vertices, strip.lines, strip.points);
      ASSERT_NE(gEngine.errorState, kCrStateFailed) << what;
      CrClearError();
      ExpectNoStripState(mesh, what);
      ExpectSound(mesh, what.c_str());
    }
    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0);
    mesh->ClearSelection();
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << NameOf(start);
    closed_meshes::VerifyMesh(mesh);
  }
}

// ---- collapsing a band ----

TEST_F(StripBridgingTest, BandBordersLeaveTheSelectionAndTheRestBecomesTheBand) {
  // A row of three quads: the bottom border line from bottom 0 to 1 (one face), the
  // upright from bottom 1 to top 1 (two faces, a crease at level 255) and the lone
  // vertex top 3 are selected. The border line leaves with its ends, but the upright
  // takes bottom 1 back; top 3 is a band end.
  MeshBuilder b;
  MeshBuilder::Strip strip = b.BorderStrip(3);
  CrMMeshObj* mesh = b.mesh();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(mesh->JoinQuad(strip.bottom[i]->FindLineTo(strip.top[i + 1])));
  mesh->EndEdit(false);
  CrMLine* border = strip.bottom[0]->FindLineTo(strip.bottom[1]);
  CrMLine* upright = strip.bottom[1]->FindLineTo(strip.top[1]);
  upright->flags |= CrMLine::kSharp | CrMLine::kLevelMask;
  const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
  for (CrMLine* l : {border, upright}) l->flags |= CrMLine::kSelected;
  for (CrMVertex* v : {strip.bottom[0], strip.bottom[1], strip.top[1], strip.top[3]}) v->flags |= CrMVertex::kSelected;
  mesh->BeginEdit();
  mesh->SetBandArrays(std::make_unique<CrMPtrArray<CrMLine>>(), std::make_unique<CrMPtrArray<CrMVertex>>());
  DetachBandBorders(*mesh);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(mesh->BandLines()->Count(), 1);
  EXPECT_EQ((*mesh->BandLines())[0], upright);
  ASSERT_EQ(mesh->BandEnds()->Count(), 1);
  EXPECT_EQ((*mesh->BandEnds())[0], strip.top[3]);
  EXPECT_FALSE(border->flags & CrMLine::kSelected);
  EXPECT_FALSE(strip.bottom[0]->flags & CrMVertex::kSelected);
  EXPECT_TRUE(strip.bottom[1]->flags & CrMVertex::kSelected);
  EXPECT_EQ(upright->flags & (CrMLine::kSharp | CrMLine::kLevelMask), 0u);
  mesh->SetBandArrays(nullptr, nullptr);
  ExpectSound(mesh, "row");
  mesh->SwapWithSavedLists(false);
  mesh->ClearSelection();
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), first);
}

// The unit cube of six quads (each face's first triangle pair joined), corner i at (bit 0,
// bit 1, bit 2) of i.
std::vector<CrMVertex*> QuadCube(MeshBuilder& b) {
  std::vector<CrMVertex*> v = closed_meshes::Cube(b);
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& q : quads) b.mesh()->JoinQuad(v[q[0]]->FindLineTo(v[q[2]]));
  b.mesh()->EndEdit(false);
  gCurrentMaterial.TakeMaterialFrom(b.mesh(), b.material());
  return v;
}

void SelectLine(CrMLine* l) {
  l->flags |= CrMLine::kSelected;
  l->endA->flags |= CrMVertex::kSelected;
  l->endB->flags |= CrMVertex::kSelected;
}

// Every face in a quad, and the quads' halves' normals all facing +z (nothing folded
// over) with their areas adding up to area.
void ExpectFlatAndUnfolded(const CrMMeshObj* mesh, double area, const std::string& what) {
  double sum = 0;
  for (CrMFace* f : LiveOf(mesh->FaceList())) {
    const CrVec3 n = RawNormal(f);
    EXPECT_GT(n.z, 0.0) << what;
    sum += n.z / 2;
    CrMVertex* c[3];
    f->GetVertices(c);
    for (CrMVertex* v : c) EXPECT_EQ(v->position.z, 0.0) << what;
  }
  EXPECT_NEAR(sum, area, 1e-12) << what;
}

int CountLooseTriangles(const CrMMeshObj* mesh) {
  int n = 0;
  for (CrMFace* f : LiveOf(mesh->FaceList()))
    if (!mesh->GetQuadPartner(f)) ++n;
  return n;
}

TEST_F(StripBridgingTest, ACubeEdgeBecomesAChamferOfTheGivenLegs) {
  // The edge from (0, 0, 0) to (1, 0, 0): its ends move to the split points d along the
  // edges leaving them on one side, and the split points on the other side stay; the
  // chamfer is the quad of the four, the bottom and front faces lose a strip of width d
  // and each end face its corner (a quad and a triangle). 8 + 4 - 2 vertices, 16
  // triangles, seven quads; the volume loses the prism of legs d, d * d / 2.
  // A distance beyond 0.45 of a line is held there on it.
  const double cases[][2] = {{0.25, 0.25}, {0.5, 0.45}};
  for (const auto& c : cases) {
    const double d = c[1];
    MeshBuilder b;
    std::vector<CrMVertex*> v = QuadCube(b);
    CrMMeshObj* mesh = b.mesh();
    SelectLine(v[0]->FindLineTo(v[1]));
    const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
    const std::string what = "distance " + std::to_string(c[0]);
    CollapseEdgeBand(*mesh, c[0]);
    ASSERT_EQ(gEngine.errorState, 0) << what;
    EXPECT_EQ(CountsOf(mesh), (mesh_edit::Counts{10, 24, 16})) << what;
    EXPECT_EQ(CountLinesFlagged(mesh, CrMLine::kQuadDiagonal), 7) << what;
    EXPECT_EQ(CountLooseTriangles(mesh), 2) << what;
    EXPECT_NEAR(EnclosedVolume(mesh), 1 - d * d / 2, 1e-12) << what;
    EXPECT_EQ(VertexAt(mesh, {0, 0, 0}), nullptr) << what;
    EXPECT_EQ(VertexAt(mesh, {1, 0, 0}), nullptr) << what;
    for (int i = 2; i < 8; ++i) EXPECT_EQ(VertexAt(mesh, v[i]->position), v[i]) << what << " corner " << i;
    CrMVertex* chamfer[4] = {VertexAt(mesh, {0, d, 0}), VertexAt(mesh, {1, d, 0}), VertexAt(mesh, {1, 0, d}),
                             VertexAt(mesh, {0, 0, d})};
    for (CrMVertex* c : chamfer) ASSERT_NE(c, nullptr) << what;
    // The chamfer's four sides are visible lines and its diagonal a hidden one.
    for (int i = 0; i < 4; ++i) {
      CrMLine* side = chamfer[i]->FindLineTo(chamfer[(i + 1) % 4]);
      ASSERT_NE(side, nullptr) << what << " side " << i;
      EXPECT_FALSE(side->flags & CrMLine::kQuadDiagonal) << what << " side " << i;
    }
    CrMLine* diagonal = chamfer[0]->FindLineTo(chamfer[2]);
    if (!diagonal) diagonal = chamfer[1]->FindLineTo(chamfer[3]);
    ASSERT_NE(diagonal, nullptr) << what;
    EXPECT_TRUE(diagonal->flags & CrMLine::kQuadDiagonal) << what;
    for (CrMLine* l : LiveOf(mesh->LineList())) EXPECT_TRUE(l->faceAB && l->faceBA) << what;
    ExpectNoStripState(mesh, what);
    ExpectSound(mesh, what.c_str());
    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0) << what;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << what;
  }
}

TEST_F(StripBridgingTest, BandsAcrossAQuadGridLeaveQuadStrips) {
  // A 4 x 4 grid of unit quads. Each band vertex moves onto its split point d = 0.25 on
  // one side; the rows the band lines ran between gain the split points on the other.
  struct Case {
    const char* name;
    std::vector<std::array<int, 4>> lines;  // x0, y0, x1, y1
    std::vector<CrVec3> gone;               // band vertices that moved away
    std::vector<CrVec3> present;
    int vertices;
    int looseTriangles;  // -1: not counted
  };
  const Case cases[] = {
      // Border to border along y = 2: a strip of width 2d from y = 1.75 to y = 2.25, six
      // rows of quads, 30 vertices and 40 triangles.
      {"straight line",
       {{0, 2, 1, 2}, {1, 2, 2, 2}, {2, 2, 3, 2}, {3, 2, 4, 2}},
       {{0, 2, 0}, {1, 2, 0}, {2, 2, 0}, {3, 2, 0}, {4, 2, 0}},
       {{0, 1.75, 0}, {2, 1.75, 0}, {4, 1.75, 0}, {0, 2.25, 0}, {2, 2.25, 0}, {4, 2.25, 0}},
       30,
       0},
      // The same with every other band line running the other way: the ends still all go
      // to one side.
      {"straight line, lines reversed",
       {{0, 2, 1, 2}, {2, 2, 1, 2}, {2, 2, 3, 2}, {4, 2, 3, 2}},
       {{0, 2, 0}, {1, 2, 0}, {2, 2, 0}, {3, 2, 0}, {4, 2, 0}},
       {{0, 1.75, 0}, {2, 1.75, 0}, {4, 1.75, 0}, {0, 2.25, 0}, {2, 2.25, 0}, {4, 2.25, 0}},
       30,
       0},
      // From (1, 2) to (3, 2), ending inside: the ends' outer lines are split too, and the
      // chamfer tapers to the split points at (0.75, 2) and (3.25, 2).
      {"line ending inside",
       {{1, 2, 2, 2}, {2, 2, 3, 2}},
       {{1, 2, 0}, {2, 2, 0}, {3, 2, 0}},
       {{0.75, 2, 0}, {3.25, 2, 0}, {1, 1.75, 0}, {1, 2.25, 0}, {3, 1.75, 0}, {3, 2.25, 0}},
       30,
       -1},
      // Two lines meeting at (2, 2): eight split points (two at the meeting vertex, three
      // at each far end) and all three band vertices move.
      {"two lines meeting", {{2, 2, 3, 2}, {2, 2, 2, 3}}, {{2, 2, 0}, {3, 2, 0}, {2, 3, 0}}, {}, 30, -1},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    StripQuadGrid grid(b, 4);
    CrMMeshObj* mesh = b.mesh();
    gCurrentMaterial.TakeMaterialFrom(mesh, b.material());
    for (const auto& l : c.lines) {
      CrMLine* line = grid.v[l[1]][l[0]]->FindLineTo(grid.v[l[3]][l[2]]);
      // Each line runs from the first end listed to the second.
      if (line->endA != grid.v[l[1]][l[0]]) line->Reverse();
      SelectLine(line);
    }
    const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
    CollapseEdgeBand(*mesh, 0.25);
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    const mesh_edit::Counts counts = CountsOf(mesh);
    EXPECT_EQ(counts.vertices, c.vertices) << c.name;
    EXPECT_EQ(counts.vertices - counts.lines + counts.faces, 1) << c.name;
    if (c.looseTriangles >= 0) {
      EXPECT_EQ(counts.faces, 40) << c.name;
      EXPECT_EQ(CountLooseTriangles(mesh), c.looseTriangles) << c.name;
    }
    for (const CrVec3& p : c.gone) EXPECT_EQ(VertexAt(mesh, p), nullptr) << c.name << " " << p.x << " " << p.y;
    for (const CrVec3& p : c.present) EXPECT_NE(VertexAt(mesh, p), nullptr) << c.name << " " << p.x << " " << p.y;
    ExpectFlatAndUnfolded(mesh, 16, c.name);
    ExpectNoStripState(mesh, c.name);
    ExpectSound(mesh, c.name);
    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << c.name;
  }
}

TEST_F(StripBridgingTest, TheBandSubdivisionCodesEachEndAndTheSplitPointItGoesTo) {
  // Each band end is coded 5 and has exactly one visible neighbour coded 2, d away, which
  // sees no other code-5 vertex: the collapse phases pair them and nothing else.
  struct Case {
    const char* name;
    bool cube;                              // the quad cube's edge, else lines of a 4 x 4 grid
    std::vector<std::array<int, 4>> lines;  // x0, y0, x1, y1 on the grid
    int ends;
    int vertices;  // after the splits
  };
  const Case cases[] = {
      {"cube edge", true, {}, 2, 12},
      {"grid line", false, {{0, 2, 1, 2}, {1, 2, 2, 2}, {2, 2, 3, 2}, {3, 2, 4, 2}}, 5, 35},
      {"two lines meeting", false, {{2, 2, 3, 2}, {2, 2, 2, 3}}, 3, 33},
  };
  const double d = 0.25;
  for (const Case& c : cases) {
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    if (c.cube) {
      std::vector<CrMVertex*> v = QuadCube(b);
      SelectLine(v[0]->FindLineTo(v[1]));
    } else {
      StripQuadGrid grid(b, 4);
      for (const auto& l : c.lines) SelectLine(grid.v[l[1]][l[0]]->FindLineTo(grid.v[l[3]][l[2]]));
    }
    const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
    mesh->BeginEdit();
    MarkBandLines(*mesh, BandMarkMode::kMark);
    mesh->SetBandDistance(d);
    for (CrMVertex* v : LiveOf(mesh->VertexList())) v->SetNumber(0);
    mesh->SetBandArrays(std::make_unique<CrMPtrArray<CrMLine>>(), std::make_unique<CrMPtrArray<CrMVertex>>());
    DetachBandBorders(*mesh);
    SubdivideAndCodeBand(*mesh);
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    EXPECT_EQ(CountsOf(mesh).vertices, c.vertices) << c.name;
    int ends = 0, targets = 0;
    for (CrMVertex* v : LiveOf(mesh->VertexList())) {
      const int32_t code = v->GetNumber();
      EXPECT_TRUE(code == 0 || code == 2 || code == 5) << c.name;
      if (code != 2 && code != 5) continue;
      ++(code == 5 ? ends : targets);
      std::vector<CrMVertex*> partners;
      v->ForEachLine([&](CrMLine* e, CrMLine*) {
        CrMVertex* far = e->OtherEnd(v);
        if (!(e->flags & CrMLine::kQuadDiagonal) && far->GetNumber() == 7 - code) partners.push_back(far);
        return true;
      });
      if (code == 5) {
        // An end may see other ends' split points; exactly one of them is its own.
        int own = 0;
        for (CrMVertex* p : partners) {
          const CrVec3 gap = CrVecSub(p->position, v->position);
          if (std::abs(CrVecLength(&gap) - d) < 1e-12) ++own;
        }
        EXPECT_GE(own, 1) << c.name;
      } else {
        ASSERT_EQ(partners.size(), 1u) << c.name;
        const CrVec3 gap = CrVecSub(partners[0]->position, v->position);
        EXPECT_NEAR(CrVecLength(&gap), d, 1e-12) << c.name;
      }
    }
    EXPECT_EQ(ends, c.ends) << c.name;
    EXPECT_EQ(targets, c.ends) << c.name;
    mesh->SetBandArrays(nullptr, nullptr);
    MarkBandLines(*mesh, BandMarkMode::kClear);
    ExpectSound(mesh, c.name);
    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    MarkBandLines(*mesh, BandMarkMode::kClear);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << c.name;
  }
}

TEST_F(StripBridgingTest, ALoopRoundASphereKeepsItClosed) {
  // The equator of a sphere of 6 x 4: each of its six vertices has two split lines
  // above and two below, 24 split points, and moves onto one of them, all to one side.
  MeshBuilder b;
  BuildStart(b, StartMesh::kSphere);
  CrMMeshObj* mesh = b.mesh();
  for (CrMLine* l : LiveOf(mesh->LineList()))
    if (std::abs(l->endA->position.z) < 1e-12 && std::abs(l->endB->position.z) < 1e-12) SelectLine(l);
  ASSERT_EQ(CountLinesFlagged(mesh, CrMLine::kSelected), 6);
  const double before = EnclosedVolume(mesh);
  const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
  CollapseEdgeBand(*mesh, 0.1);
  ASSERT_EQ(gEngine.errorState, 0);
  const mesh_edit::Counts counts = CountsOf(mesh);
  EXPECT_EQ(counts.vertices, 20 + 24 - 6);
  EXPECT_EQ(counts.vertices - counts.lines + counts.faces, 2);
  int above = 0, below = 0;
  for (CrMVertex* v : LiveOf(mesh->VertexList())) {
    EXPECT_GT(std::abs(v->position.z), 1e-9);
    (v->position.z > 0 ? above : below) += 1;
  }
  // The band vertices all went to one side: 1 + 6 + 12 on the other and 1 + 6 + 12 + 6
  // on theirs, whichever it is.
  EXPECT_EQ(std::min(above, below), 19);
  EXPECT_LT(EnclosedVolume(mesh), before);
  for (CrMLine* l : LiveOf(mesh->LineList())) EXPECT_TRUE(l->faceAB && l->faceBA);
  ExpectNoStripState(mesh, "equator");
  ExpectSound(mesh, "equator");
  mesh->SwapWithSavedLists(false);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), first);
}

TEST_F(StripBridgingTest, BandCollapseWithoutRoomDeclinesAndChangesNothing) {
  struct Case {
    const char* name;
    StartMesh start;
    bool selectAll;  // every line, else the cube's first line or the grid's border line
    bool select;
    double distance;
  };
  const Case cases[] = {
      {"no selection", StartMesh::kCube, false, false, 0.1},
      {"zero distance", StartMesh::kCube, false, true, 0.0},
      {"negative distance", StartMesh::kCube, false, true, -0.1},
      {"distance not a number", StartMesh::kCube, false, true, std::nan("")},
      {"infinite distance", StartMesh::kCube, false, true, HUGE_VAL},
      // The unit cube's lines are no longer than sqrt 2.
      {"wider than the lines", StartMesh::kCube, false, true, 1.5},
      {"huge distance", StartMesh::kCube, false, true, 1e300},
      {"open border lines only", StartMesh::kOpenGrid, false, true, 0.1},
      // Nothing left to measure the distance along.
      {"every line of the cube", StartMesh::kCube, true, true, 0.1},
      {"every line of the open grid", StartMesh::kOpenGrid, true, true, 0.1},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    BuildStart(b, c.start);
    CrMMeshObj* mesh = b.mesh();
    if (c.select) {
      for (CrMLine* l : LiveOf(mesh->LineList())) {
        if (c.selectAll) {
          SelectLine(l);
        } else if (c.start == StartMesh::kOpenGrid ? !(l->faceAB && l->faceBA) : true) {
          SelectLine(l);
          if (c.start == StartMesh::kCube) break;
        }
      }
    }
    const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
    CollapseEdgeBand(*mesh, c.distance);
    EXPECT_EQ(gEngine.errorState, kCrStateNotice) << c.name;
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << c.name;
    CrClearError();
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << c.name;
    ExpectNoStripState(mesh, c.name);
  }
}

TEST_F(StripBridgingTest, ABandCollapseThatRunsOutOfMemoryLeavesNoBandAndUndoes) {
  auto cubeWithEdge = [](MeshBuilder& b) {
    std::vector<CrMVertex*> v = QuadCube(b);
    SelectLine(v[0]->FindLineTo(v[1]));
  };
  int64_t total = 0;
  {
    MeshBuilder b;
    cubeWithEdge(b);
    CrScopedAllocFailure count([&](std::size_t) { return ++total < 0; });
    CollapseEdgeBand(*b.mesh(), 0.25);
    ASSERT_EQ(gEngine.errorState, 0);
  }
  ASSERT_GT(total, 0);
  int failures = 0;
  for (int64_t failAt = 0; failAt < total; ++failAt) {
    MeshBuilder b;
    cubeWithEdge(b);
    CrMMeshObj* mesh = b.mesh();
    const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
    {
      int64_t calls = 0;
      CrScopedAllocFailure fail([&](std::size_t) { return calls++ == failAt; });
      CollapseEdgeBand(*mesh, 0.25);
    }
    const std::string what = "allocation " + std::to_string(failAt);
    if (CrFailed()) ++failures;
    CrClearError();
    ExpectNoStripState(mesh, what);
    ExpectSound(mesh, what.c_str());
    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0) << what;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << what;
  }
  EXPECT_GT(failures, 0);
}

TEST_F(StripBridgingTest, RandomBandsCollapseSoundlyAndUndoToTheStart) {
  for (StartMesh start : {StartMesh::kCube, StartMesh::kSphere, StartMesh::kOpenGrid, StartMesh::kHoledSphere}) {
    std::mt19937 random(31 * static_cast<unsigned>(start) + 5);
    MeshBuilder b;
    BuildStart(b, start);
    CrMMeshObj* mesh = b.mesh();
    const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
    std::uniform_real_distribution<double> width(0.02, 0.2);
    int collapsed = 0;
    for (int step = 0; step < 6; ++step) {
      const std::string what = std::string(NameOf(start)) + " step " + std::to_string(step);
      mesh->ClearSelection();
      const std::vector<CrMLine*> lines = LiveOf(mesh->LineList());
      const int picks = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < picks; ++i) SelectLine(lines[random() % lines.size()]);
      mesh->RefreshSelection();
      const mesh_edit::Counts before = CountsOf(mesh);
      CollapseEdgeBand(*mesh, width(random));
      ASSERT_NE(gEngine.errorState, kCrStateFailed) << what;
      if (gEngine.errorState == 0 && !(CountsOf(mesh) == before)) ++collapsed;
      CrClearError();
      ExpectNoStripState(mesh, what);
      ExpectSound(mesh, what.c_str());
    }
    EXPECT_GT(collapsed, 0) << NameOf(start);
    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0);
    mesh->ClearSelection();
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << NameOf(start);
    closed_meshes::VerifyMesh(mesh);
  }
}

}  // namespace
