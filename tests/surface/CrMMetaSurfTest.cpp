// The smooth surface on its own: level 0 filled through its append operations from plain
// polygon lists (as the mesh fills it), the semi-sharp rules of one step, and its
// failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/EngineGlobals.h"
#include "engine/surface/CrMMetaSurf.h"

namespace {

struct Polygons {
  std::vector<CrVec3> points;
  std::vector<std::vector<int>> faces;
  std::map<std::pair<int, int>, double> edgeSharpness;  // by (smaller, larger) end
  std::map<int, double> pointSharpness;
};

std::pair<int, int> Key(int a, int b) { return a < b ? std::make_pair(a, b) : std::make_pair(b, a); }

// The cube [-1, 1]^3 as six quads turned outwards.
Polygons Cube() {
  Polygons m;
  for (int i = 0; i < 8; ++i) m.points.push_back({i & 1 ? 1.0 : -1.0, i & 2 ? 1.0 : -1.0, i & 4 ? 1.0 : -1.0});
  m.faces = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
  return m;
}

class CrMMetaSurfTest : public testing::Test {
 protected:
  void SetUp() override { CrClearError(); }
  void TearDown() override { CrClearError(); }

  // Level 0 of the closed polygons: edges between the ends in the order met, next links
  // from the faces' running order.
  void Fill(const Polygons& m) {
    ASSERT_TRUE(surface_.AllocLevel(int32_t(m.points.size()), 0, int32_t(m.faces.size()), 0));
    for (size_t i = 0; i < m.points.size(); ++i) {
      CrMSurfVertex* p = surface_.AppendPoint();
      ASSERT_NE(p, nullptr);
      *p = {m.points[i], -1, -1, 0.0, 0};
      auto s = m.pointSharpness.find(int(i));
      if (s != m.pointSharpness.end()) p->sharpness = s->second;
    }
    std::map<std::pair<int, int>, int32_t> edges;
    for (const auto& f : m.faces)
      for (size_t k = 0; k < f.size(); ++k) {
        const int a = f[k], b = f[(k + 1) % f.size()];
        if (edges.count(Key(a, b))) continue;
        const int32_t index = surface_.EdgeCount();
        edges[Key(a, b)] = index;
        CrMSurfEdge* e = surface_.AppendEdge();
        ASSERT_NE(e, nullptr);
        *e = {};
        e->endA = a;
        e->endB = b;
        auto s = m.edgeSharpness.find(Key(a, b));
        e->sharpness = s != m.edgeSharpness.end() ? s->second : 0.0;
        surface_.Result().points[a].firstEdge = index;
        surface_.Result().points[b].firstEdge = index;
      }
    for (const auto& f : m.faces) {
      const size_t n = f.size();
      for (size_t k = 0; k < n; ++k) {
        // The side into corner k + 1 is followed there by the side out of it.
        const int u = f[k], v = f[(k + 1) % n], w = f[(k + 2) % n];
        CrMSurfEdge& into = surface_.Result().edges[edges[Key(u, v)]];
        (into.endA == v ? into.nextA : into.nextB) = edges[Key(v, w)];
      }
      CrMSurfFace* face = surface_.AppendFace();
      ASSERT_NE(face, nullptr);
      face->shader = nullptr;
      face->edge = edges[Key(f[0], f[1])];
      face->reversed = surface_.Edge(face->edge).endA == f[0] ? 0 : 1;
      face->texCoords = -1;
    }
    if (surface_.keepOrigins) {
      // Every item came from no element; the steps hand the triples on.
      CrMSurfLevel& level = surface_.Result();
      for (int32_t i = 0; i < surface_.PointCount(); ++i) ASSERT_TRUE(surface_.AppendOrigin(&level.pointOrigins, {}));
      for (int32_t i = 0; i < surface_.EdgeCount(); ++i) ASSERT_TRUE(surface_.AppendOrigin(&level.edgeOrigins, {}));
      for (int32_t i = 0; i < surface_.FaceCount(); ++i) ASSERT_TRUE(surface_.AppendOrigin(&level.faceOrigins, {}));
    }
    surface_.FinishLevelZero();
    surface_.segmentsPerEdge = 1;
  }

  // The cube's level 0 with origins kept, each item naming a cell of cells: point i the
  // vertex at cells[i], edge i the line at cells[8 + i], face i the face at cells[20 + i],
  // 8 bytes apart (as close as pool cells lie). cells holds 26 words.
  void FillCubeNamingCells(std::vector<uint64_t>& cells) {
    ASSERT_EQ(cells.size(), size_t{8 + 12 + 6});
    surface_.keepOrigins = 1;
    Fill(Cube());
    CrMSurfLevel& level = surface_.Result();
    level.pointOrigins.Clear();
    level.edgeOrigins.Clear();
    level.faceOrigins.Clear();
    for (int32_t i = 0; i < surface_.PointCount(); ++i)
      ASSERT_TRUE(
          surface_.AppendOrigin(&level.pointOrigins, {reinterpret_cast<CrMVertex*>(&cells[i]), nullptr, nullptr}));
    for (int32_t i = 0; i < surface_.EdgeCount(); ++i)
      ASSERT_TRUE(
          surface_.AppendOrigin(&level.edgeOrigins, {nullptr, reinterpret_cast<CrMLine*>(&cells[8 + i]), nullptr}));
    for (int32_t i = 0; i < surface_.FaceCount(); ++i)
      ASSERT_TRUE(
          surface_.AppendOrigin(&level.faceOrigins, {nullptr, nullptr, reinterpret_cast<CrMFace*>(&cells[20 + i])}));
  }

  // The new point whose position is nearest p.
  CrVec3 Nearest(const CrVec3& p) {
    CrVec3 best = {1e9, 1e9, 1e9};
    for (int32_t i = 0; i < surface_.PointCount(); ++i) {
      const CrVec3& q = surface_.Point(i).position;
      if (std::hypot(q.x - p.x, q.y - p.y, q.z - p.z) < std::hypot(best.x - p.x, best.y - p.y, best.z - p.z)) best = q;
    }
    return best;
  }

  CrMMetaSurf surface_;
};

void ExpectNear(const CrVec3& a, const CrVec3& b, double tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST_F(CrMMetaSurfTest, ASemiSharpEdgeBlendsItsEdgePointTowardsTheMidpoint) {
  // The cube's edge from (-1, -1, -1) to (-1, -1, 1): smooth edge point (-3/4, -3/4, 0),
  // midpoint (-1, -1, 0).
  struct Case {
    double s;
    CrVec3 expected;
  };
  const Case cases[] = {{0.0, {-0.75, -0.75, 0.0}},
                        {0.5, {-0.875, -0.875, 0.0}},  // (A + B) s/2 + M (1 - s)
                        {1.0, {-1.0, -1.0, 0.0}},
                        {3.01, {-1.0, -1.0, 0.0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    Polygons cube = Cube();
    cube.edgeSharpness[Key(0, 4)] = c.s;
    Fill(cube);
    surface_.Subdivide(1);
    ASSERT_EQ(gEngine.errorState, 0);
    ExpectNear(Nearest(c.expected), c.expected, 1e-12);
  }
}

TEST_F(CrMMetaSurfTest, ASharpPointTakesTheCornerRule) {
  // The corner (1, 1, 1) moves to 5/9 on each axis by the smooth rule; a point of
  // sharpness below 1 with no sharp edges blends towards it with weight 1 (average edge
  // sharpness 0), one of sharpness 1 or more stays.
  struct Case {
    double sharpness;
    double expected;
  };
  const Case cases[] = {{0.0, 5.0 / 9}, {0.5, 5.0 / 9}, {1.5, 1.0}, {3.01, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sharpness);
    Polygons cube = Cube();
    cube.pointSharpness[7] = c.sharpness;
    Fill(cube);
    surface_.Subdivide(1);
    ExpectNear(Nearest({1, 1, 1}), {c.expected, c.expected, c.expected}, 1e-12);
    // The moved point keeps one less.
    for (int32_t i = 0; i < surface_.PointCount(); ++i) {
      const CrVec3& p = surface_.Point(i).position;
      if (std::fabs(p.x - c.expected) < 1e-12 && std::fabs(p.y - c.expected) < 1e-12 &&
          std::fabs(p.z - c.expected) < 1e-12) {
        EXPECT_DOUBLE_EQ(surface_.Point(i).sharpness, std::max(c.sharpness - 1.0, 0.0));
      }
    }
  }
}

TEST_F(CrMMetaSurfTest, CreaseHalvesTakeAShareOfTheirOnlySharpNeighbour) {
  // The edge 0-4 of sharpness s; at end 0 the other sharp edges given.
  struct Case {
    std::vector<std::pair<int, double>> neighbours;  // far end from 0, sharpness
    double expectedAtA;
  };
  const double s = 2.0;
  const Case cases[] = {
      {{}, s - 1.0},
      {{{1, 1.0}}, 0.75 * s + 0.25 * 1.0 - 1.0},
      {{{1, 1.0}, {2, 3.0}}, s - 1.0},
  };
  for (const Case& c : cases) {
    Polygons cube = Cube();
    cube.edgeSharpness[Key(0, 4)] = s;
    for (auto [far, value] : c.neighbours) cube.edgeSharpness[Key(0, far)] = value;
    Fill(cube);
    int32_t edge = -1;
    for (int32_t i = 0; i < surface_.EdgeCount(); ++i)
      if (Key(surface_.Edge(i).endA, surface_.Edge(i).endB) == Key(0, 4)) edge = i;
    ASSERT_GE(edge, 0);
    const bool zeroIsA = surface_.Edge(edge).endA == 0;
    surface_.Subdivide(1);
    // The halves of old edge j are edges 2j (towards end A) and 2j + 1 (towards end B).
    const CrMSurfEdge& atZero = surface_.Edge(zeroIsA ? 2 * edge : 2 * edge + 1);
    const CrMSurfEdge& atFour = surface_.Edge(zeroIsA ? 2 * edge + 1 : 2 * edge);
    EXPECT_NEAR(atZero.sharpness, c.expectedAtA, 1e-12) << c.neighbours.size();
    EXPECT_NEAR(atFour.sharpness, s - 1.0, 1e-12);
  }
}

TEST_F(CrMMetaSurfTest, StepsCountTheirItemsAndSegments) {
  Fill(Cube());
  int64_t points = 0, edges = 0, faces = 0;
  ASSERT_TRUE(surface_.RefinedCounts(2, &points, &edges, &faces));
  surface_.Subdivide(2);
  EXPECT_EQ(surface_.PointCount(), points);
  EXPECT_EQ(surface_.EdgeCount(), edges);
  EXPECT_EQ(surface_.FaceCount(), faces);
  EXPECT_EQ(surface_.segmentsPerEdge, 4);
  // A rebuild of the same size reuses its blocks and gives the same surface.
  const CrVec3 first = surface_.Point(0).position;
  Fill(Cube());
  surface_.Subdivide(2);
  ExpectNear(surface_.Point(0).position, first, 0.0);
}

// Every field of the result level's items, padding left out.
struct LevelCopy {
  std::vector<CrMSurfVertex> points;
  std::vector<CrMSurfEdge> edges;
  std::vector<CrMSurfFace> faces;
};

LevelCopy CopyOf(const CrMMetaSurf& s) {
  LevelCopy c;
  for (int32_t i = 0; i < s.PointCount(); ++i) c.points.push_back(s.Point(i));
  for (int32_t i = 0; i < s.EdgeCount(); ++i) c.edges.push_back(s.Edge(i));
  for (int32_t i = 0; i < s.FaceCount(); ++i) c.faces.push_back(s.Face(i));
  return c;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void ExpectSameLevel(const LevelCopy& a, const LevelCopy& b) {
  ASSERT_EQ(a.points.size(), b.points.size());
  ASSERT_EQ(a.edges.size(), b.edges.size());
  ASSERT_EQ(a.faces.size(), b.faces.size());
  for (size_t i = 0; i < a.points.size(); ++i) {
    const CrMSurfVertex &p = a.points[i], &q = b.points[i];
    EXPECT_TRUE(SameBits(p.position.x, q.position.x) && SameBits(p.position.y, q.position.y) &&
                SameBits(p.position.z, q.position.z) && SameBits(p.sharpness, q.sharpness))
        << "point " << i;
    EXPECT_TRUE(p.child == q.child && p.firstEdge == q.firstEdge && p.mark == q.mark) << "point " << i;
  }
  for (size_t i = 0; i < a.edges.size(); ++i) {
    const CrMSurfEdge &e = a.edges[i], &f = b.edges[i];
    EXPECT_TRUE(e.endA == f.endA && e.endB == f.endB && e.nextA == f.nextA && e.nextB == f.nextB &&
                e.prevA == f.prevA && e.prevB == f.prevB)
        << "edge " << i;
    EXPECT_TRUE(SameBits(e.sharpness, f.sharpness) && std::memcmp(e.colour, f.colour, 3) == 0 &&
                e.colourIndex == f.colourIndex && e.kind == f.kind && e.sideCode == f.sideCode)
        << "edge " << i;
  }
  for (size_t i = 0; i < a.faces.size(); ++i) {
    const CrMSurfFace &f = a.faces[i], &g = b.faces[i];
    EXPECT_TRUE(f.shader == g.shader && f.edge == g.edge && f.reversed == g.reversed && f.texCoords == g.texCoords)
        << "face " << i;
  }
}

// Every ring of the result level closes with next and previous links inverse to each
// other, and every face is a quad whose sides run round it.
void ExpectLinkedRings(const CrMMetaSurf& s) {
  for (int32_t i = 0; i < s.EdgeCount(); ++i) {
    const CrMSurfEdge& e = s.Edge(i);
    for (const int32_t p : {e.endA, e.endB}) {
      EXPECT_EQ(s.PrevEdge(p, s.NextEdge(p, i)), i) << "edge " << i;
      EXPECT_EQ(s.NextEdge(p, s.PrevEdge(p, i)), i) << "edge " << i;
    }
  }
  for (int32_t p = 0; p < s.PointCount(); ++p) {
    const int32_t first = s.Point(p).firstEdge;
    ASSERT_GE(first, 0) << "point " << p;
    int32_t e = first, steps = 0;
    do {
      e = s.NextEdge(p, e);
      ASSERT_LE(++steps, s.EdgeCount()) << "point " << p;
    } while (e != first);
  }
  for (int32_t f = 0; f < s.FaceCount(); ++f) {
    int32_t corners[4], sides[4];
    ASSERT_EQ(s.FaceCorners(f, corners, sides), 4) << "face " << f;
    for (int k = 0; k < 4; ++k) {
      const CrMSurfEdge& side = s.Edge(sides[k]);
      const int32_t from = corners[k], to = corners[(k + 1) % 4];
      EXPECT_TRUE((side.endA == from && side.endB == to) || (side.endA == to && side.endB == from)) << "face " << f;
    }
  }
}

TEST_F(CrMMetaSurfTest, StepsKeepingOriginsMakeTheSameItemsAsStepsWithout) {
  // Without origins a step cuts the faces before it splits the edges, with them after;
  // both orders must give the same items to the bit, on quads, triangles and creases.
  Polygons creased = Cube();
  for (auto e : {Key(4, 5), Key(5, 7), Key(7, 6), Key(6, 4)}) creased.edgeSharpness[e] = 1.5;
  creased.edgeSharpness[Key(0, 1)] = 3.01;
  creased.pointSharpness[2] = 2.5;
  Polygons pyramid;
  pyramid.points = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {0.1, 0.2, 1.3}};
  pyramid.faces = {{0, 3, 2, 1}, {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};
  pyramid.edgeSharpness[Key(0, 4)] = 0.6;
  const Polygons cases[] = {Cube(), creased, pyramid};
  for (size_t c = 0; c < std::size(cases); ++c)
    for (int32_t levels = 1; levels <= 3; ++levels) {
      SCOPED_TRACE(testing::Message() << "case " << c << ", " << levels << " levels");
      surface_.keepOrigins = 0;
      Fill(cases[c]);
      surface_.Subdivide(levels);
      ASSERT_EQ(gEngine.errorState, 0);
      ExpectLinkedRings(surface_);
      const LevelCopy without = CopyOf(surface_);
      surface_.keepOrigins = 1;
      Fill(cases[c]);
      surface_.Subdivide(levels);
      ASSERT_EQ(gEngine.errorState, 0);
      ExpectSameLevel(without, CopyOf(surface_));
    }
  surface_.keepOrigins = 0;
}

TEST_F(CrMMetaSurfTest, OriginsNameOneElementOfTheirKindThroughTheSteps) {
  // Level 0 names a vertex per point, a line per edge and a face per face, at addresses
  // 8 bytes apart (as close as pool cells lie). After each step every item names exactly
  // one element: a point of its vertex, line or face, an edge of the line it halves or
  // the face it crosses, a face of the face it lies in; the counts of each kind follow.
  std::vector<uint64_t> cells(8 + 12 + 6);
  // The cells of each kind, by their place in cells.
  auto inRange = [&](const void* p, size_t from, size_t count) {
    return p >= cells.data() + from && p < cells.data() + from + count;
  };
  ASSERT_NO_FATAL_FAILURE(FillCubeNamingCells(cells));
  surface_.Subdivide(2);
  ASSERT_EQ(gEngine.errorState, 0);
  struct Kinds {
    int32_t vertex = 0, line = 0, face = 0;
  };
  auto count = [&](const CrMSurfArray<CrMSurfOrigin>& origins) {
    Kinds k;
    for (int32_t i = 0; i < origins.Count(); ++i) {
      const CrMSurfOrigin& o = origins[i];
      const int named = (o.Vertex() != nullptr) + (o.Line() != nullptr) + (o.Face() != nullptr);
      EXPECT_EQ(named, 1) << i;
      EXPECT_TRUE(!o.Vertex() || inRange(o.Vertex(), 0, 8)) << i;
      EXPECT_TRUE(!o.Line() || inRange(o.Line(), 8, 12)) << i;
      EXPECT_TRUE(!o.Face() || inRange(o.Face(), 20, 6)) << i;
      k.vertex += o.Vertex() != nullptr;
      k.line += o.Line() != nullptr;
      k.face += o.Face() != nullptr;
    }
    return k;
  };
  const CrMSurfLevel& result = surface_.Result();
  ASSERT_EQ(result.pointOrigins.Count(), surface_.PointCount());
  ASSERT_EQ(result.edgeOrigins.Count(), surface_.EdgeCount());
  ASSERT_EQ(result.faceOrigins.Count(), surface_.FaceCount());
  // Two steps on the cube: 98 points (8 from vertices, 12 + 24 along lines, 6 + 48 inside
  // faces), 192 edges (48 along lines), 96 faces.
  const Kinds points = count(result.pointOrigins);
  EXPECT_EQ(points.vertex, 8);
  EXPECT_EQ(points.line, 36);
  EXPECT_EQ(points.face, 54);
  const Kinds edges = count(result.edgeOrigins);
  EXPECT_EQ(edges.vertex, 0);
  EXPECT_EQ(edges.line, 48);
  EXPECT_EQ(edges.face, 144);
  const Kinds quads = count(result.faceOrigins);
  EXPECT_EQ(quads.face, 96);
  EXPECT_EQ(quads.vertex + quads.line, 0);
  // The vertex points keep their order: point i comes from vertex i.
  for (int32_t i = 0; i < 8; ++i)
    EXPECT_EQ(result.pointOrigins[i].Vertex(), reinterpret_cast<CrMVertex*>(&cells[i])) << i;
  surface_.keepOrigins = 0;
}

TEST_F(CrMMetaSurfTest, ALastStepWithoutFaceOriginsLeavesTheRestAsItWas) {
  // Two steps, so that the first step's face origins are read by the second: the build
  // without the result's face origins must give the same level and the same point and
  // edge origins, and no face origins.
  std::vector<uint64_t> cells(8 + 12 + 6);
  auto build = [&](uint8_t keepFaceOrigins) {
    surface_.keepFaceOrigins = keepFaceOrigins;
    ASSERT_NO_FATAL_FAILURE(FillCubeNamingCells(cells));
    surface_.Subdivide(2);
    ASSERT_EQ(gEngine.errorState, 0);
  };
  auto words = [](const CrMSurfArray<CrMSurfOrigin>& origins) {
    std::vector<const void*> out;
    for (int32_t i = 0; i < origins.Count(); ++i) {
      const CrMSurfOrigin& o = origins[i];
      out.push_back(o.Vertex() ? static_cast<const void*>(o.Vertex())
                    : o.Line() ? static_cast<const void*>(o.Line())
                               : static_cast<const void*>(o.Face()));
    }
    return out;
  };
  ASSERT_NO_FATAL_FAILURE(build(1));
  const LevelCopy with = CopyOf(surface_);
  const std::vector<const void*> points = words(surface_.Result().pointOrigins);
  const std::vector<const void*> edges = words(surface_.Result().edgeOrigins);
  ASSERT_EQ(surface_.Result().faceOrigins.Count(), surface_.FaceCount());
  ASSERT_NO_FATAL_FAILURE(build(0));
  ExpectSameLevel(with, CopyOf(surface_));
  EXPECT_EQ(words(surface_.Result().pointOrigins), points);
  EXPECT_EQ(words(surface_.Result().edgeOrigins), edges);
  EXPECT_EQ(surface_.Result().faceOrigins.Count(), 0);
  surface_.keepOrigins = 0;
  surface_.keepFaceOrigins = 1;
}

TEST_F(CrMMetaSurfTest, OriginsLeftWithTheLastStepsLevelNameWhatStoredOnesName) {
  // A conversion keeps the origins of its last step's edge points, face points and edges
  // with the level that step read. Read back, they must name what a build storing every
  // origin names, item for item, with the same level. The pyramid has triangles (three
  // inner edges a face) and a point without edges ahead of others, which shifts every
  // vertex point after it.
  Polygons pyramid;
  pyramid.points = {{-1, -1, 0}, {1, -1, 0}, {5, 5, 5}, {1, 1, 0}, {-1, 1, 0}, {0, 0, 1}};
  pyramid.faces = {{0, 4, 3, 1}, {0, 1, 5}, {1, 3, 5}, {3, 4, 5}, {4, 0, 5}};
  const struct Case {
    const char* name;
    Polygons mesh;
    int32_t steps;
  } cases[] = {{"cube", Cube(), 1}, {"cube", Cube(), 2}, {"pyramid", pyramid, 1}, {"pyramid", pyramid, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << ", " << c.steps << " steps");
    std::vector<uint64_t> cells;
    auto build = [&](uint8_t fromStep) {
      surface_.keepOrigins = 1;
      surface_.keepFaceOrigins = 0;
      surface_.originsFromStep = fromStep;
      ASSERT_NO_FATAL_FAILURE(Fill(c.mesh));
      // Every item of level 0 names a cell of its own, as every element lies apart.
      CrMSurfLevel& level = surface_.Result();
      cells.assign(size_t(surface_.PointCount() + surface_.EdgeCount() + surface_.FaceCount()), 0);
      level.pointOrigins.Clear();
      level.edgeOrigins.Clear();
      level.faceOrigins.Clear();
      int32_t cell = 0;
      for (int32_t i = 0; i < surface_.PointCount(); ++i)
        ASSERT_TRUE(surface_.AppendOrigin(&level.pointOrigins,
                                          {reinterpret_cast<CrMVertex*>(&cells[cell++]), nullptr, nullptr}));
      for (int32_t i = 0; i < surface_.EdgeCount(); ++i)
        ASSERT_TRUE(
            surface_.AppendOrigin(&level.edgeOrigins, {nullptr, reinterpret_cast<CrMLine*>(&cells[cell++]), nullptr}));
      for (int32_t i = 0; i < surface_.FaceCount(); ++i)
        ASSERT_TRUE(
            surface_.AppendOrigin(&level.faceOrigins, {nullptr, nullptr, reinterpret_cast<CrMFace*>(&cells[cell++])}));
      surface_.Subdivide(c.steps);
      ASSERT_EQ(gEngine.errorState, 0);
      ASSERT_TRUE(surface_.OriginsComplete());
    };
    auto word = [](const CrMSurfOrigin& o) {
      return o.Vertex() ? static_cast<const void*>(o.Vertex())
             : o.Line() ? static_cast<const void*>(o.Line())
                        : static_cast<const void*>(o.Face());
    };
    ASSERT_NO_FATAL_FAILURE(build(0));
    const LevelCopy stored = CopyOf(surface_);
    std::vector<const void*> points, edges;
    for (int32_t p = 0; p < surface_.PointCount(); ++p) points.push_back(word(surface_.Result().pointOrigins[p]));
    for (int32_t e = 0; e < surface_.EdgeCount(); ++e) edges.push_back(word(surface_.Result().edgeOrigins[e]));
    ASSERT_NO_FATAL_FAILURE(build(1));
    ExpectSameLevel(stored, CopyOf(surface_));
    EXPECT_EQ(surface_.Result().pointOrigins.Count(), 0);
    EXPECT_EQ(surface_.Result().edgeOrigins.Count(), 0);
    for (int32_t p = 0; p < surface_.PointCount(); ++p) EXPECT_EQ(word(surface_.PointOrigin(p)), points[p]) << p;
    for (int32_t e = 0; e < surface_.EdgeCount(); ++e) EXPECT_EQ(word(surface_.EdgeOrigin(e)), edges[e]) << e;
  }
  surface_.keepOrigins = 0;
  surface_.keepFaceOrigins = 1;
  surface_.originsFromStep = 0;
}

TEST_F(CrMMetaSurfTest, FailuresLeaveNothingBuilt) {
  {
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    EXPECT_FALSE(surface_.AllocLevel(8, 12, 6, 0));
  }
  EXPECT_EQ(gEngine.errorState, kCrStateFailed);
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
  EXPECT_FALSE(surface_.IsBuilt());
  CrClearError();
  Fill(Cube());
  {
    // The second step's blocks cannot be had.
    CrScopedAllocFailure fail([](std::size_t bytes) { return bytes > 24 * sizeof(CrMSurfVertex) * 2; });
    surface_.Subdivide(2);
  }
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
  EXPECT_FALSE(surface_.IsBuilt());
  EXPECT_EQ(surface_.PointCount(), 0);
}

TEST(CrMSurfArrayTest, GrowingKeepsTheRecordsAndLargeBlocksLieOnHugePages) {
  // From a small block into a large one, within it, and from a large one into a larger:
  // the records written so far stay, and every large block starts on a huge page.
  const int64_t large = static_cast<int64_t>(kCrHugePageBytes / sizeof(int32_t));
  CrMSurfArray<int32_t> a;
  int32_t written = 0;
  for (const int64_t room : {int64_t{100}, large, large + 1, 3 * large + 7}) {
    SCOPED_TRACE(room);
    ASSERT_TRUE(a.Reserve(room));
    EXPECT_GE(a.Capacity(), room);
    if (room * static_cast<int64_t>(sizeof(int32_t)) >= static_cast<int64_t>(kCrHugePageBytes)) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.Data()) % kCrHugePageBytes, 0u);
    }
    for (int32_t i = 0; i < written; ++i) ASSERT_EQ(a[i], i * 7 + 1);
    while (a.Count() < room) *a.Append() = written++ * 7 + 1;
  }
  EXPECT_EQ(a.Count(), 3 * large + 7);
  {
    // A large block that cannot be had leaves the array as it was.
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    EXPECT_FALSE(a.Reserve(8 * large));
  }
  EXPECT_EQ(a.Count(), 3 * large + 7);
  EXPECT_EQ(a[a.Count() - 1], (a.Count() - 1) * 7 + 1);
}

TEST(CrMSurfArrayTest, ATableTakesABlockOfAnotherKindOnlyWhenItHoldsTheTable) {
  // 100 edges hold as many pointers as fit in their bytes and no more; the block moves whole.
  CrMSurfArray<CrMSurfEdge> edges;
  ASSERT_TRUE(edges.Resize(100));
  const int64_t fits = int64_t{100} * int64_t{sizeof(CrMSurfEdge)} / int64_t{sizeof(void*)};
  CrMSurfArray<CrMLine*> table;
  ASSERT_TRUE(table.Resize(3));
  EXPECT_FALSE(table.TakeBlockOf(edges, fits + 1));
  EXPECT_EQ(edges.Count(), 100);
  EXPECT_EQ(table.Count(), 3);
  const void* block = edges.Data();
  ASSERT_TRUE(table.TakeBlockOf(edges, fits));
  EXPECT_EQ(table.Data(), block);
  EXPECT_EQ(table.Count(), fits);
  EXPECT_EQ(edges.Data(), nullptr);
  EXPECT_EQ(edges.Capacity(), 0);
  for (int64_t i = 0; i < fits; ++i) table[static_cast<int32_t>(i)] = nullptr;
}

TEST(CrMSurfArrayTest, AHugeBlockTakenByATableOfAnotherKindGoesBackWhole) {
  // Three huge pages of edges, of which a table of pointers takes only a few records: the
  // block given back when the table lets it go is the whole block, which a block of three
  // huge pages then takes again.
  const int64_t edgesInThreePages = static_cast<int64_t>(3 * kCrHugePageBytes / sizeof(CrMSurfEdge));
  CrMSurfArray<CrMSurfEdge> edges;
  ASSERT_TRUE(edges.Resize(edgesInThreePages));
  const void* block = edges.Data();
  const std::size_t keptBefore = CrKeptHugeBlockBytes();
  {
    CrMSurfArray<CrMLine*> table;
    ASSERT_TRUE(table.TakeBlockOf(edges, 10));
    EXPECT_EQ(table.Data(), block);
    CrMSurfArray<CrMLine*> other;
    table.Swap(other);  // the block goes with the records
  }
  EXPECT_EQ(CrKeptHugeBlockBytes(), keptBefore + 3 * kCrHugePageBytes);
  void* again = CrAllocHugeBlock(3 * kCrHugePageBytes);
  EXPECT_EQ(again, block);
  CrFreeHugeBlock(again, 3 * kCrHugePageBytes);
}

TEST_F(CrMMetaSurfTest, UnitTriangleNormalsFallBackToZUp) {
  CrVec3 n;
  CrUnitTriangleNormal({0, 0, 0}, {2, 0, 0}, {0, 3, 0}, &n);
  ExpectNear(n, {0, 0, 1}, 1e-15);
  CrUnitTriangleNormal({0, 0, 0}, {0, 0, 2}, {0, 2, 0}, &n);
  ExpectNear(n, {-1, 0, 0}, 1e-15);
  CrUnitTriangleNormal({1, 1, 1}, {1, 1, 1}, {2, 2, 2}, &n);
  ExpectNear(n, {0, 0, 1}, 0.0);
  CrSurfTriangleNormal({0, 0, 0}, {2, 0, 0}, {0, 3, 0}, &n);
  ExpectNear(n, {0, 0, 6}, 0.0);
}

}  // namespace
