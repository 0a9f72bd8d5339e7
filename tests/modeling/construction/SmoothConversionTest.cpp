// Turning the smooth surface into mesh elements: counts and positions against the
// independent subdivision of the polygon lists, attributes carried over from the
// elements each new one descends from, and the conversion as one undoable edit.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/base/EngineGlobals.h"
#include "engine/modeling/construction/SmoothConversion.h"
#include "engine/surface/CrMMetaSurf.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/model/SmoothTestSupport.h"

namespace {

using namespace smoothtest;

struct Counts {
  int vertices, lines, faces;
  bool operator==(const Counts& o) const { return vertices == o.vertices && lines == o.lines && faces == o.faces; }
};

std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << c.vertices << " vertices, " << c.lines << " lines, " << c.faces << " faces";
}

// What the conversion must make of the subdivided polygons: a vertex per point that some
// face uses, a line per side and one hidden diagonal per quad, two triangles per quad.
Counts ExpectedCounts(const PolyMesh& refined) {
  std::set<std::pair<int, int>> sides;
  std::set<int> used;
  int quads = 0, triangles = 0;
  for (const auto& f : refined.faces) {
    for (size_t k = 0; k < f.size(); ++k) {
      sides.insert(Key(f[k], f[(k + 1) % f.size()]));
      used.insert(f[k]);
    }
    (f.size() == 4 ? quads : triangles) += 1;
  }
  return {static_cast<int>(used.size()), static_cast<int>(sides.size()) + quads, 2 * quads + triangles};
}

PolyMesh Tetrahedron() {
  PolyMesh t;
  t.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  t.faces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  return t;
}

PolyMesh CreaseLoopCube() {
  PolyMesh cube = Cube();
  for (auto e : {Key(4, 5), Key(5, 7), Key(7, 6), Key(6, 4)}) cube.sharp.insert(e);
  return cube;
}

class CrMMeshObjMdConvertTest : public ModelTest {
 protected:
  void TearDown() override {
    holder_.reset();
    ModelTest::TearDown();
  }
  CrMMeshObj* mesh() { return holder_->mesh(); }
  Counts Live() const { return {holder_->LiveVertices(), holder_->LiveLines(), holder_->LiveFaces()}; }
  // Opens an edit step on the built mesh (its elements committed first), converts and
  // checks the elements.
  void Convert(int32_t levels) {
    mesh()->EndEdit(false);
    mesh()->BeginEdit();
    ConvertSmoothSurface(*mesh(), levels);
    ASSERT_EQ(gEngine.errorState, 0);
    holder_->VerifyAll(2);
  }

  std::unique_ptr<MeshBuilder> holder_ = std::make_unique<MeshBuilder>();
};

TEST_F(CrMMeshObjMdConvertTest, EachTestSurfaceBecomesTheElementsOfItsRefinement) {
  struct Case {
    const char* name;
    PolyMesh poly;
    int32_t levels;
  };
  const Case cases[] = {{"cube", Cube(), 1},
                        {"cube", Cube(), 2},
                        {"tetrahedron", Tetrahedron(), 1},
                        {"tetrahedron", Tetrahedron(), 2},
                        {"open grid", TiltedGrid(3), 1},
                        {"open grid", TiltedGrid(2), 2},
                        {"crease loop", CreaseLoopCube(), 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " levels " + std::to_string(c.levels));
    holder_ = std::make_unique<MeshBuilder>();
    BuildPolyMesh(*holder_, c.poly);
    Convert(c.levels);
    const PolyMesh refined = ReferenceLevels(c.poly, c.levels);
    EXPECT_EQ(Live(), ExpectedCounts(refined));
    // Every new vertex stands where the refinement puts a point, and each point is used.
    std::vector<CrVec3> got;
    for (CrMVertex* v : *mesh()->VertexList()) got.push_back(v->position);
    ASSERT_EQ(got.size(), refined.points.size());
    for (const CrVec3& p : refined.points) {
      double best = 1e9;
      for (const CrVec3& q : got)
        best = std::min(best, std::fabs(p.x - q.x) + std::fabs(p.y - q.y) + std::fabs(p.z - q.z));
      EXPECT_LT(best, 1e-9) << p.x << " " << p.y << " " << p.z;
    }
    // Each quad's diagonal is hidden, so the mesh reads back as the refinement's quads.
    int32_t diagonals = 0;
    for (CrMLine* l : *mesh()->LineList()) diagonals += (l->flags & CrMLine::kQuadDiagonal) != 0;
    EXPECT_EQ(diagonals, static_cast<int32_t>(refined.faces.size()));
    EXPECT_TRUE(mesh()->IsClosed() || std::string(c.name) == "open grid");
  }
}

TEST_F(CrMMeshObjMdConvertTest, ACubeOfSixQuadsGivesTheCountsOfOneStep) {
  BuildPolyMesh(*holder_, Cube());
  Convert(1);
  EXPECT_EQ(Live(), (Counts{26, 48 + 24, 48}));
  EXPECT_TRUE(mesh()->IsClosed());
}

TEST_F(CrMMeshObjMdConvertTest, ManySeparateTrianglesConvertLikeOne) {
  // A vertex for every line, far more vertices than a surface of that many lines has:
  // the conversion's room for the points falls short, and the points' array grows.
  constexpr int kTriangles = 1500;
  for (int i = 0; i < kTriangles; ++i) {
    const double x = 3.0 * (i % 50), y = 3.0 * (i / 50);
    ASSERT_NE(holder_->Face(holder_->Vertex(x, y, 0), holder_->Vertex(x + 1, y, 0), holder_->Vertex(x, y + 1, 0)),
              nullptr);
  }
  Convert(1);
  // Each triangle becomes three quads round its centre: its three corners, three side
  // points and the centre; six sides, three inner lines and three hidden diagonals.
  EXPECT_EQ(Live(), (Counts{7 * kTriangles, 12 * kTriangles, 6 * kTriangles}));
}

TEST_F(CrMMeshObjMdConvertTest, AMeshDrawnSmoothBeforeConvertsAsAFreshOne) {
  // The drawn builds leave the surface with blocks, the room of their level 0 and a plan
  // (the second build replays it); the conversion builds in those and must not be told
  // from one on a surface never built.
  auto convertedPositions = [this](bool drawnBefore) {
    holder_ = std::make_unique<MeshBuilder>();
    BuildPolyMesh(*holder_, CreaseLoopCube());
    mesh()->EndEdit(false);
    if (drawnBefore) {
      for (int32_t build = 0; build < 2; ++build) {
        EXPECT_TRUE(mesh()->BuildSmoothSurface(2, false));
        EXPECT_EQ(mesh()->GetSmoothSurface()->Replayed(), build == 1);
        mesh()->ResetSmoothSurface();
      }
    }
    Convert(1);
    std::vector<CrVec3> positions;
    for (CrMVertex* v : *mesh()->VertexList()) positions.push_back(v->position);
    return std::make_pair(Live(), positions);
  };
  const auto fresh = convertedPositions(false);
  const auto drawn = convertedPositions(true);
  EXPECT_EQ(drawn.first, fresh.first);
  ASSERT_EQ(drawn.second.size(), fresh.second.size());
  for (size_t i = 0; i < fresh.second.size(); ++i) {
    EXPECT_EQ(drawn.second[i].x, fresh.second[i].x) << i;
    EXPECT_EQ(drawn.second[i].y, fresh.second[i].y) << i;
    EXPECT_EQ(drawn.second[i].z, fresh.second[i].z) << i;
  }
}

TEST_F(CrMMeshObjMdConvertTest, TheSurfaceKeepsNoBlocksOnceConverted) {
  // Drawn first, so that the surface holds draw data and a plan besides its levels.
  BuildPolyMesh(*holder_, CreaseLoopCube());
  mesh()->EndEdit(false);
  for (int32_t build = 0; build < 2; ++build) {
    ASSERT_TRUE(mesh()->BuildSmoothSurface(2, false));
    mesh()->ResetSmoothSurface();
  }
  Convert(1);
  const CrMMetaSurf* s = mesh()->GetSmoothSurface();
  ASSERT_NE(s, nullptr);
  const CrMSurfLevel& level = s->Result();
  EXPECT_EQ(level.points.Capacity() + level.edges.Capacity() + level.faces.Capacity() + level.texCoords.Capacity() +
                level.pointOrigins.Capacity() + level.edgeOrigins.Capacity() + level.faceOrigins.Capacity(),
            0);
  EXPECT_FALSE(s->HasDrawData());
  EXPECT_EQ(s->TrackedPointCount(), 0);
  // The converted mesh builds its own surface afresh: one step of its quads.
  const Counts converted = Live();
  ASSERT_TRUE(mesh()->BuildSmoothSurface(1, false));
  EXPECT_EQ(mesh()->GetSmoothSurface()->FaceCount(), 4 * converted.faces / 2);
  EXPECT_TRUE(mesh()->GetSmoothSurface()->HasDrawData());
}

TEST_F(CrMMeshObjMdConvertTest, CreaseLinesPassTheirFlagsAndColourToTheirHalves) {
  std::vector<CrMVertex*> v = BuildPolyMesh(*holder_, CreaseLoopCube());
  CrMLine* crease = v[4]->FindLineTo(v[5]);
  crease->colour[0] = 200;
  crease->colour[1] = 10;
  crease->colour[2] = 30;
  crease->SetColourClass(3);
  Convert(2);
  int32_t sharp = 0, coloured = 0;
  for (CrMLine* l : *mesh()->LineList()) {
    if (!(l->flags & CrMLine::kSharp)) continue;
    ++sharp;
    // Crease halves stay in the top plane.
    EXPECT_NEAR(l->endA->position.z, 1.0, 1e-12);
    EXPECT_NEAR(l->endB->position.z, 1.0, 1e-12);
    if (l->colour[0] == 200 && l->colour[1] == 10 && l->colour[2] == 30) {
      ++coloured;
      EXPECT_EQ(l->GetColourClass(), 3);
    }
  }
  EXPECT_EQ(sharp, 4 << 2);
  EXPECT_EQ(coloured, 1 << 2);  // the quarters of the one coloured line
}

TEST_F(CrMMeshObjMdConvertTest, LinesAndPointsInsideAGroupedFaceTakeItsGroup) {
  std::vector<CrMVertex*> v = BuildPolyMesh(*holder_, Cube());
  CrMGroup* group = mesh()->NewGroup();
  ASSERT_NE(group, nullptr);
  // The top quad (4, 5, 7, 6): both halves, so every side and corner carries the group.
  for (CrMFace* f : *mesh()->FaceList()) {
    CrMVertex* corners[3];
    f->GetVertices(corners);
    bool top = true;
    for (CrMVertex* c : corners) top = top && c->position.z == 1.0;
    if (top) f->SetGroup(group);
  }
  Convert(1);
  int32_t groupedLines = 0, groupedVertices = 0;
  for (CrMLine* l : *mesh()->LineList()) groupedLines += l->group == group;
  for (CrMVertex* p : *mesh()->VertexList()) groupedVertices += p->group == group;
  // Four sides in halves and the four lines from the face point; four corners, four edge
  // points and the face point.
  EXPECT_EQ(groupedLines, 8 + 4);
  EXPECT_EQ(groupedVertices, 9);
}

TEST_F(CrMMeshObjMdConvertTest, PointsOnTheMirrorSeamAreHeldOnThePlane) {
  // Half of a box cut at x = 0: five quads open along the plane.
  PolyMesh half;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) half.points.push_back({double(i), j ? 1.0 : -1.0, k ? 1.0 : -1.0});
  auto at = [](int i, int j, int k) { return i * 4 + j * 2 + k; };
  half.faces = {{at(1, 0, 0), at(1, 1, 0), at(1, 1, 1), at(1, 0, 1)},
                {at(0, 0, 0), at(1, 0, 0), at(1, 0, 1), at(0, 0, 1)},
                {at(0, 1, 0), at(0, 1, 1), at(1, 1, 1), at(1, 1, 0)},
                {at(0, 0, 0), at(0, 1, 0), at(1, 1, 0), at(1, 0, 0)},
                {at(0, 0, 1), at(1, 0, 1), at(1, 1, 1), at(0, 1, 1)}};
  std::vector<CrMVertex*> v = BuildPolyMesh(*holder_, half);
  for (CrMVertex* vertex : v)
    if (vertex->position.x == 0.0) vertex->flags |= CrMVertex::kOnMirrorPlane;
  mesh()->SetMirrored(1);
  Convert(2);
  int32_t onPlane = 0, held = 0;
  for (CrMVertex* p : *mesh()->VertexList()) {
    const bool seam = p->position.x == 0.0;
    onPlane += seam;
    held += (p->flags & CrMVertex::kOnMirrorPlane) != 0;
    EXPECT_EQ(seam, (p->flags & CrMVertex::kOnMirrorPlane) != 0) << p->position.y << " " << p->position.z;
  }
  // The seam is a loop of four sides, each in four pieces.
  EXPECT_EQ(onPlane, 16);
  EXPECT_EQ(held, 16);
}

TEST_F(CrMMeshObjMdConvertTest, TwinBordersAlongASeamAreWeldedBeforeConverting) {
  // Two quads side by side whose shared side is held twice: the vertices at x = 1 stand
  // in pairs of coincident copies, and the two border lines between them are twins. New
  // lines go to the front of the list: with a quad of its own made after the two, the
  // lines without twins come before the twins. A line without faces goes too, whether it
  // lies behind the twins in the list or in front of them.
  enum class Loose { kNone, kBehindTheSeam, kInFront };
  struct Case {
    bool quadAfter;
    Loose loose;
  };
  for (const auto& [quadAfter, loose] : {Case{false, Loose::kNone}, Case{true, Loose::kNone},
                                         Case{false, Loose::kBehindTheSeam}, Case{true, Loose::kInFront}}) {
    SCOPED_TRACE(quadAfter ? "a quad made after the seam" : "the seam alone");
    SCOPED_TRACE(static_cast<int>(loose));
    holder_ = std::make_unique<MeshBuilder>();
    MeshBuilder& b = *holder_;
    if (loose == Loose::kBehindTheSeam) {
      ASSERT_NE(b.Line(b.Vertex(-3, 0, 0), b.Vertex(-3, 1, 0)), nullptr);
    }
    CrMVertex* l0 = b.Vertex(0, 0, 0);
    CrMVertex* l1 = b.Vertex(1, 0, 0);
    CrMVertex* l2 = b.Vertex(1, 1, 0);
    CrMVertex* l3 = b.Vertex(0, 1, 0);
    CrMVertex* r0 = b.Vertex(1, 0, 0);
    CrMVertex* r1 = b.Vertex(2, 0, 0);
    CrMVertex* r2 = b.Vertex(2, 1, 0);
    CrMVertex* r3 = b.Vertex(1, 1, 0);
    for (auto [x, y, z] : {std::tuple{l0, l1, l2}, {l0, l2, l3}, {r0, r1, r2}, {r0, r2, r3}})
      ASSERT_NE(b.Face(x, y, z), nullptr);
    ASSERT_TRUE(mesh()->JoinQuad(l0->FindLineTo(l2)));
    ASSERT_TRUE(mesh()->JoinQuad(r0->FindLineTo(r2)));
    l1->JoinRing(r0);
    l2->JoinRing(r3);
    ASSERT_EQ(l1->FindLineTo(l2)->CountTwinLines(), 2);
    if (quadAfter) {
      CrMVertex* q0 = b.Vertex(4, 0, 0);
      CrMVertex* q1 = b.Vertex(5, 0, 0);
      CrMVertex* q2 = b.Vertex(5, 1, 0);
      CrMVertex* q3 = b.Vertex(4, 1, 0);
      ASSERT_NE(b.Face(q0, q1, q2), nullptr);
      ASSERT_NE(b.Face(q0, q2, q3), nullptr);
      ASSERT_TRUE(mesh()->JoinQuad(q0->FindLineTo(q2)));
      ASSERT_FALSE(mesh()->LineList()->First()->HasTwinLine());
    }
    if (loose == Loose::kInFront) {
      ASSERT_NE(b.Line(b.Vertex(-3, 0, 0), b.Vertex(-3, 1, 0)), nullptr);
    }
    mesh()->EndEdit(false);
    mesh()->BeginEdit();
    ConvertSmoothSurface(*mesh(), 2);
    // The two open borders along the seam are welded first: the two quads convert as one
    // surface of two by one quads, each cut four by four, with no copies left. The quad
    // of its own becomes four by four quads.
    ASSERT_EQ(gEngine.errorState, 0);
    b.VerifyAll(2);
    const Counts seamOnly = {9 * 5, 8 * 5 + 9 * 4 + 32, 2 * 32};
    const Counts quad = {5 * 5, 2 * 5 * 4 + 16, 2 * 16};
    const Counts expected =
        quadAfter ? Counts{seamOnly.vertices + quad.vertices, seamOnly.lines + quad.lines, seamOnly.faces + quad.faces}
                  : seamOnly;
    EXPECT_EQ(Live(), expected);
    int32_t copies = 0;
    for (CrMVertex* v : *mesh()->VertexList()) copies += v->ringNext != v ? 1 : 0;
    EXPECT_EQ(copies, 0);
    // The seam runs through the surface in four pieces with a face on each side.
    int32_t seam = 0;
    for (CrMLine* l : *mesh()->LineList()) {
      if (std::fabs(l->endA->position.x - 1.0) > 1e-9 || std::fabs(l->endB->position.x - 1.0) > 1e-9) continue;
      ++seam;
      EXPECT_TRUE(l->faceAB && l->faceBA);
    }
    EXPECT_EQ(seam, 4);
    for (CrMLine* l : *mesh()->LineList()) EXPECT_TRUE(l->HasFace());
  }
}

TEST_F(CrMMeshObjMdConvertTest, TwinLinesWithFacesOnBothSidesStayASeamOfCopies) {
  // Two closed tetrahedra meeting along one side: the ends of that side are pairs of
  // coincident copies, and the two lines between them are twins with two faces each,
  // which cannot be welded. Every point made along each twin becomes a copy of the one
  // made at the same place along the other; no other vertex has a copy.
  for (const int32_t levels : {1, 2}) {
    SCOPED_TRACE(levels);
    holder_ = std::make_unique<MeshBuilder>();
    const std::vector<CrMVertex*> upper = BuildPolyMesh(*holder_, Tetrahedron());
    PolyMesh turned = Tetrahedron();
    for (CrVec3& p : turned.points) p = {p.x, -p.y, -p.z};
    const std::vector<CrMVertex*> lower = BuildPolyMesh(*holder_, turned);
    upper[0]->JoinRing(lower[0]);
    upper[1]->JoinRing(lower[1]);
    ASSERT_EQ(upper[0]->FindLineTo(upper[1])->CountTwinLines(), 2);
    Convert(levels);
    std::vector<CrMVertex*> seam;
    int32_t copies = 0;
    for (CrMVertex* v : *mesh()->VertexList()) {
      copies += v->ringNext != v ? 1 : 0;
      if (std::fabs(v->position.y) + std::fabs(v->position.z) < 1e-9) seam.push_back(v);
    }
    // Each twin is cut into 2^levels pieces.
    ASSERT_EQ(seam.size(), 2u * ((1u << levels) + 1));
    for (CrMVertex* v : seam) {
      int32_t partners = 0;
      for (CrMVertex* w : seam) {
        if (w == v || !v->RingContains(w)) continue;
        ++partners;
        EXPECT_LT(std::fabs(v->position.x - w->position.x), 1e-9);
      }
      EXPECT_EQ(partners, 1) << v->position.x;
    }
    EXPECT_EQ(copies, static_cast<int32_t>(seam.size()));
  }
}

TEST_F(CrMMeshObjMdConvertTest, TextureCoordinatesAreKeptPerCorner) {
  CrMShader* textured = holder_->Material(true);
  CrMVertex* a = holder_->Vertex(0, 0, 0);
  CrMVertex* b = holder_->Vertex(1, 0, 0);
  CrMVertex* c = holder_->Vertex(1, 1, 0);
  CrMVertex* d = holder_->Vertex(0, 1, 0);
  CrMFace* f1 = holder_->Face(a, b, c);
  CrMFace* f2 = holder_->Face(a, c, d);
  ASSERT_TRUE(f1 && f2);
  f1->SetShader(textured);
  f2->SetShader(textured);
  const double uv1[6] = {0, 0, 1, 0, 1, 1};
  const double uv2[6] = {0, 0, 1, 1, 0, 1};
  f1->SetTexCoords(uv1);
  f2->SetTexCoords(uv2);
  ASSERT_TRUE(mesh()->JoinQuad(a->FindLineTo(c)));
  Convert(1);
  EXPECT_EQ(Live(), (Counts{9, 12 + 4, 8}));
  int32_t centres = 0;
  for (CrMFace* f : *mesh()->FaceList()) {
    EXPECT_EQ(f->GetShader(), textured);
    ASSERT_TRUE(f->HasTexture());
    const double* uv = f->GetTexCoords()->uv;
    for (int k = 0; k < 6; ++k) EXPECT_TRUE(uv[k] == 0.0 || uv[k] == 0.5 || uv[k] == 1.0) << uv[k];
    // Every small quad has the face point as its first corner: (0.5, 0.5) in both halves.
    centres += uv[0] == 0.5 && uv[1] == 0.5;
  }
  EXPECT_EQ(centres, 8);
}

TEST_F(CrMMeshObjMdConvertTest, ApplyingIsOneEditThatUndoAndRevertTakeBack) {
  BuildPolyMesh(*holder_, Cube());
  mesh()->EndEdit(false);
  const Counts before = Live();
  ASSERT_EQ(before, (Counts{8, 18, 12}));
  struct Case {
    bool smooth;
    int32_t levels;
    bool converts;
  };
  // Nothing happens with the smooth display off or no levels.
  for (const Case& c : {Case{false, 1, false}, Case{true, 0, false}, Case{true, 1, true}}) {
    mesh()->SetSmooth(c.smooth ? 1 : 0);
    ApplySmoothSurface(*mesh(), c.levels);
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(Live(), (c.converts ? Counts{26, 72, 48} : before));
  }
  holder_->VerifyAll(2);
  ASSERT_TRUE(mesh()->CanUndoRedo(0));
  mesh()->SwapWithSavedLists(false);
  EXPECT_EQ(Live(), before);
  holder_->VerifyAll(2);
  mesh()->SwapWithSavedLists(true);
  EXPECT_EQ(Live(), (Counts{26, 72, 48}));
  holder_->VerifyAll(2);

  // Revert: the conversion is gone and the step closed.
  RevertSmoothSurface(*mesh());
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(Live(), before);
  EXPECT_FALSE(mesh()->CanUndoRedo(1));
  holder_->VerifyAll(2);
  // And it can be applied again.
  ApplySmoothSurface(*mesh(), 2);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(Live(), ExpectedCounts(ReferenceLevels(Cube(), 2)));
  mesh()->EndEdit(true);
  holder_->VerifyAll(2);
}

TEST_F(CrMMeshObjMdConvertTest, LooseLinesAreDeletedBeforeConverting) {
  std::vector<CrMVertex*> v = BuildPolyMesh(*holder_, TiltedGrid(2));
  ASSERT_NE(holder_->Line(v[0], holder_->Vertex(-1, -1, -0.5)), nullptr);
  Convert(1);
  EXPECT_EQ(Live(), ExpectedCounts(ReferenceLevels(TiltedGrid(2), 1)));
  for (CrMLine* l : *mesh()->LineList()) EXPECT_TRUE(l->HasFace());
}

TEST_F(CrMMeshObjMdConvertTest, RunningOutOfMemoryAnywhereStopsAndLeavesTheMeshAsItWas) {
  // The allocations one conversion makes, counted on a run that may allocate.
  auto start = [this] {
    holder_ = std::make_unique<MeshBuilder>();
    BuildPolyMesh(*holder_, Cube());
    mesh()->EndEdit(false);
    mesh()->BeginEdit();
  };
  int32_t total = 0;
  start();
  const Counts before = Live();
  {
    CrScopedAllocFailure count([&](std::size_t) { return ++total < 0; });
    ConvertSmoothSurface(*mesh(), 1);
  }
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_GT(total, 8);
  // Failing at each of them: the conversion stops with no memory recorded and takes back
  // what it had made, so that the mesh holds its own elements, soundly linked (the
  // elements' own checks end the program at a breach).
  for (int32_t failAt = 0; failAt < total; ++failAt) {
    SCOPED_TRACE(failAt);
    start();
    int32_t calls = 0;
    {
      CrScopedAllocFailure fail([&](std::size_t) { return calls++ >= failAt; });
      ConvertSmoothSurface(*mesh(), 1);
    }
    EXPECT_EQ(gEngine.errorState, kCrStateFailed);
    EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
    CrClearError();
    EXPECT_EQ(Live(), before);
    holder_->VerifyAll(2);
  }
}

}  // namespace
