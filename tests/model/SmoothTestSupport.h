#pragma once
// Meshes of quads for the smooth-surface tests, and an independent Catmull-Clark step over
// plain polygon lists to work the expected positions out: face points at centroids, edge
// points from the two ends and the two face points, moved points by the smooth rule, and
// edges marked sharp (every open border counts as one) kept as creases: their edge points
// at midpoints and a point on exactly two of them at (6 P + S1 + S2) / 8, a point on three
// or more fixed. That is what fully sharp creases do for their first three steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "engine/base/CrMUtils.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/surface/CrMMetaSurf.h"
#include "tests/support/MeshBuilder.h"

namespace smoothtest {

struct PolyMesh {
  std::vector<CrVec3> points;
  std::vector<std::vector<int>> faces;
  std::set<std::pair<int, int>> sharp;  // unordered pairs, smaller index first
};

inline std::pair<int, int> Key(int a, int b) { return a < b ? std::make_pair(a, b) : std::make_pair(b, a); }

inline CrVec3 Plus(const CrVec3& a, const CrVec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline CrVec3 Times(const CrVec3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }

// One step of the reference rules.
inline PolyMesh ReferenceStep(const PolyMesh& in) {
  const int nv = static_cast<int>(in.points.size());
  std::map<std::pair<int, int>, std::vector<int>> edgeFaces;
  std::vector<CrVec3> facePoints;
  for (size_t f = 0; f < in.faces.size(); ++f) {
    const auto& poly = in.faces[f];
    CrVec3 c = {0, 0, 0};
    for (int v : poly) c = Plus(c, in.points[v]);
    facePoints.push_back(Times(c, 1.0 / poly.size()));
    for (size_t k = 0; k < poly.size(); ++k) edgeFaces[Key(poly[k], poly[(k + 1) % poly.size()])].push_back(int(f));
  }
  auto isSharp = [&](const std::pair<int, int>& e) { return in.sharp.count(e) || edgeFaces.at(e).size() == 1; };
  PolyMesh out;
  out.points.resize(nv);
  std::map<std::pair<int, int>, int> edgeIndex;
  std::vector<std::vector<std::pair<int, int>>> vertexEdges(nv);
  std::vector<std::vector<int>> vertexFaces(nv);
  for (const auto& [e, faces] : edgeFaces) {
    vertexEdges[e.first].push_back(e);
    vertexEdges[e.second].push_back(e);
  }
  for (size_t f = 0; f < in.faces.size(); ++f)
    for (int v : in.faces[f]) vertexFaces[v].push_back(int(f));
  for (const auto& [e, faces] : edgeFaces) {
    CrVec3 m = Plus(in.points[e.first], in.points[e.second]);
    if (isSharp(e)) {
      m = Times(m, 0.5);
    } else {
      m = Times(Plus(m, Plus(facePoints[faces[0]], facePoints[faces[1]])), 0.25);
    }
    edgeIndex[e] = static_cast<int>(out.points.size());
    out.points.push_back(m);
  }
  for (int v = 0; v < nv; ++v) {
    const CrVec3& p = in.points[v];
    std::vector<int> sharpNeighbours;
    CrVec3 edgeSum = {0, 0, 0}, faceSum = {0, 0, 0};
    for (const auto& e : vertexEdges[v]) {
      const int q = e.first == v ? e.second : e.first;
      edgeSum = Plus(edgeSum, in.points[q]);
      if (isSharp(e)) sharpNeighbours.push_back(q);
    }
    for (int f : vertexFaces[v]) faceSum = Plus(faceSum, facePoints[f]);
    const double n = static_cast<double>(vertexEdges[v].size());
    if (sharpNeighbours.size() == 2) {
      out.points[v] =
          Times(Plus(Times(p, 6.0), Plus(in.points[sharpNeighbours[0]], in.points[sharpNeighbours[1]])), 0.125);
    } else if (sharpNeighbours.size() > 2) {
      out.points[v] = p;
    } else {
      out.points[v] = Plus(Times(p, (n - 2) / n), Times(Plus(edgeSum, faceSum), 1.0 / (n * n)));
    }
  }
  for (size_t f = 0; f < in.faces.size(); ++f) {
    const int g = static_cast<int>(out.points.size());
    out.points.push_back(facePoints[f]);
    const auto& poly = in.faces[f];
    const size_t n = poly.size();
    for (size_t k = 0; k < n; ++k) {
      const int c = poly[(k + 1) % n];
      const int m0 = edgeIndex[Key(poly[k], c)];
      const int m1 = edgeIndex[Key(c, poly[(k + 2) % n])];
      out.faces.push_back({g, m0, c, m1});
    }
  }
  for (const auto& e : in.sharp) {
    const int m = edgeIndex[e];
    out.sharp.insert(Key(e.first, m));
    out.sharp.insert(Key(e.second, m));
  }
  return out;
}

inline PolyMesh ReferenceLevels(PolyMesh mesh, int levels) {
  for (int i = 0; i < levels; ++i) mesh = ReferenceStep(mesh);
  return mesh;
}

// Builds the polygons into the builder's mesh: a quad (a, b, c, d) as the triangles
// (a, b, c) and (a, c, d) joined across a-c. Returns the vertices in order.
inline std::vector<CrMVertex*> BuildPolyMesh(MeshBuilder& b, const PolyMesh& poly) {
  std::vector<CrMVertex*> v;
  for (const CrVec3& p : poly.points) v.push_back(b.Vertex(p.x, p.y, p.z));
  std::vector<CrMLine*> diagonals;
  for (const auto& f : poly.faces) {
    if (f.size() == 3) {
      EXPECT_NE(b.Face(v[f[0]], v[f[1]], v[f[2]]), nullptr);
    } else {
      EXPECT_NE(b.Face(v[f[0]], v[f[1]], v[f[2]]), nullptr);
      EXPECT_NE(b.Face(v[f[0]], v[f[2]], v[f[3]]), nullptr);
      diagonals.push_back(v[f[0]]->FindLineTo(v[f[2]]));
    }
  }
  for (CrMLine* d : diagonals) EXPECT_TRUE(b.mesh()->JoinQuad(d));
  for (const auto& e : poly.sharp) v[e.first]->FindLineTo(v[e.second])->flags |= CrMLine::kSharp;
  return v;
}

// The cube [-1, 1]^3 as six quads turned outwards.
inline PolyMesh Cube() {
  PolyMesh m;
  for (int i = 0; i < 8; ++i) m.points.push_back({i & 1 ? 1.0 : -1.0, i & 2 ? 1.0 : -1.0, i & 4 ? 1.0 : -1.0});
  m.faces = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
  return m;
}

// An n x n grid of unit quads in the plane z = 0.3 x + 0.2 y, facing up.
inline PolyMesh TiltedGrid(int n) {
  PolyMesh m;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) m.points.push_back({double(i), double(j), 0.3 * i + 0.2 * j});
  auto at = [n](int i, int j) { return j * (n + 1) + i; };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) m.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
  return m;
}

// Every point of expected is a point of the surface's result level and the counts agree.
inline void ExpectSamePoints(const CrMMetaSurf& surface, const std::vector<CrVec3>& expected, double tolerance) {
  ASSERT_EQ(surface.PointCount(), static_cast<int32_t>(expected.size()));
  std::vector<CrVec3> got;
  for (int32_t i = 0; i < surface.PointCount(); ++i) got.push_back(surface.Point(i).position);
  auto less = [](const CrVec3& a, const CrVec3& b) {
    if (std::fabs(a.x - b.x) > 1e-7) return a.x < b.x;
    if (std::fabs(a.y - b.y) > 1e-7) return a.y < b.y;
    return a.z < b.z - 1e-7;
  };
  std::vector<CrVec3> want = expected;
  std::sort(got.begin(), got.end(), less);
  std::sort(want.begin(), want.end(), less);
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, tolerance) << i;
    EXPECT_NEAR(got[i].y, want[i].y, tolerance) << i;
    EXPECT_NEAR(got[i].z, want[i].z, tolerance) << i;
  }
}

// Every edge of the result level is a side of exactly two faces, once each way, and every
// face is a quad after a step.
inline void ExpectClosedQuads(const CrMMetaSurf& surface) {
  std::vector<int> forward(surface.EdgeCount(), 0), backward(surface.EdgeCount(), 0);
  for (int32_t f = 0; f < surface.FaceCount(); ++f) {
    int32_t c[4], s[4];
    ASSERT_EQ(surface.FaceCorners(f, c, s), 4) << f;
    for (int k = 0; k < 4; ++k) {
      const CrMSurfEdge& e = surface.Edge(s[k]);
      if (e.endA == c[k]) {
        ++forward[s[k]];
      } else {
        ASSERT_EQ(e.endB, c[k]);
        ++backward[s[k]];
      }
    }
  }
  for (int32_t i = 0; i < surface.EdgeCount(); ++i) {
    EXPECT_EQ(forward[i], 1) << i;
    EXPECT_EQ(backward[i], 1) << i;
    // The previous links are the next links' inverse at both ends.
    const CrMSurfEdge& e = surface.Edge(i);
    EXPECT_EQ(surface.NextEdge(e.endA, surface.PrevEdge(e.endA, i)), i);
    EXPECT_EQ(surface.NextEdge(e.endB, surface.PrevEdge(e.endB, i)), i);
  }
}

}  // namespace smoothtest
