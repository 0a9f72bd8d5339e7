#pragma once
// The sphere pairs the boolean's benchmarks share, ours and the CGAL floor alike.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/base/CrMUtils.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/construction/PrimitiveShapes.h"

namespace bench {

// The sphere's division count for about that many triangles (2 n (n / 2 - 1) of them).
inline int32_t DivisionsFor(int64_t triangles) {
  return static_cast<int32_t>(std::lround(1.0 + std::sqrt(1.0 + triangles)));
}

inline CrMMeshObj* SphereMesh(const CrVec3& centre, double radius, int32_t n) {
  auto* mesh = new CrMMeshObj;
  AddSphere(*mesh, CrVecSub(centre, {radius, radius, radius}), CrVecAdd(centre, {radius, radius, radius}), false, n);
  mesh->EndEdit(false);
  return mesh;
}

// The frequency whose geodesic sphere has about that many triangles (20 k^2 of them).
inline int32_t FrequencyFor(int64_t triangles) {
  return std::max<int32_t>(1, static_cast<int32_t>(std::lround(std::sqrt(static_cast<double>(triangles) / 20.0))));
}

// A geodesic sphere: each face of an icosahedron divided into k^2 triangles, the points
// pushed onto the sphere, then turned by angle about the axis (through the centre) and
// moved to centre. Its triangles are all of about one size and none lines up with the
// latitude rings of a sphere of rings, nor, once turned, with another geodesic sphere's.
// The faces are made in the order a walk over their sides reaches them, so that each new
// face joins the faces made before it along a side.
inline CrMMeshObj* GeodesicSphereMesh(const CrVec3& centre, double radius, int32_t k, const CrVec3& axis,
                                      double angle) {
  const double g = (1.0 + std::sqrt(5.0)) / 2.0;
  const CrVec3 corners[12] = {{-1, g, 0},  {1, g, 0},  {-1, -g, 0}, {1, -g, 0}, {0, -1, g},  {0, 1, g},
                              {0, -1, -g}, {0, 1, -g}, {g, 0, -1},  {g, 0, 1},  {-g, 0, -1}, {-g, 0, 1}};
  const int32_t faces[20][3] = {{0, 11, 5},  {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                                {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                                {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  // Rodrigues' turn about the unit axis.
  const double axisLength = std::sqrt(CrVecDot(axis, axis));
  const CrVec3 u = axisLength > 0 ? CrVecScale(axis, 1.0 / axisLength) : CrVec3{0, 0, 1};
  auto turn = [&](const CrVec3& p) {
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    return CrVecAdd(CrVecAdd(CrVecScale(p, c), CrVecScale(CrVecCross(u, p), s)),
                    CrVecScale(u, CrVecDot(u, p) * (1 - c)));
  };
  // A point of the division is named by its weights on the icosahedron's corners, so that
  // the faces on either side of an icosahedron edge find the same point.
  std::unordered_map<uint64_t, int32_t> named;
  std::vector<CrVec3> points;
  std::vector<std::array<int32_t, 3>> triangles;
  auto pointOf = [&](const int32_t* f, int32_t a, int32_t b) {
    const int32_t w[3] = {k - a - b, a, b};
    std::array<std::pair<int32_t, int32_t>, 3> parts = {{{f[0], w[0]}, {f[1], w[1]}, {f[2], w[2]}}};
    std::sort(parts.begin(), parts.end());
    // Each corner in 4 bits and its weight in 17, corners of weight 0 left out.
    uint64_t key = 0;
    for (const auto& part : parts)
      if (part.second != 0) key = (key << 21) | (uint64_t(part.first + 1) << 17) | uint64_t(part.second);
    auto found = named.find(key);
    if (found != named.end()) return found->second;
    CrVec3 p = {0, 0, 0};
    for (int i = 0; i < 3; ++i) p = CrVecAdd(p, CrVecScale(corners[f[i]], static_cast<double>(w[i]) / k));
    p = CrVecScale(p, radius / std::sqrt(CrVecDot(p, p)));
    p = CrVecAdd(turn(p), centre);
    const int32_t index = static_cast<int32_t>(points.size());
    points.push_back(p);
    named.emplace(key, index);
    return index;
  };
  named.reserve(static_cast<size_t>(10 * k * k + 2));
  for (const auto& f : faces)
    for (int32_t a = 0; a < k; ++a)
      for (int32_t b = 0; a + b < k; ++b) {
        const int32_t p0 = pointOf(f, a, b);
        const int32_t p1 = pointOf(f, a + 1, b);
        const int32_t p2 = pointOf(f, a, b + 1);
        triangles.push_back({p0, p1, p2});
        if (a + b + 1 < k) triangles.push_back({p1, pointOf(f, a + 1, b + 1), p2});
      }
  // The walk: faces in the order a breadth-first search over shared sides reaches them.
  std::unordered_map<uint64_t, std::array<int32_t, 2>> sides;
  sides.reserve(triangles.size() * 3 / 2 + 1);
  auto sideKey = [](int32_t a, int32_t b) {
    return (uint64_t{static_cast<uint32_t>(std::min(a, b))} << 32) | static_cast<uint32_t>(std::max(a, b));
  };
  for (int32_t t = 0; t < static_cast<int32_t>(triangles.size()); ++t)
    for (int e = 0; e < 3; ++e) {
      auto& slot =
          sides.try_emplace(sideKey(triangles[t][e], triangles[t][(e + 1) % 3]), std::array<int32_t, 2>{-1, -1})
              .first->second;
      slot[slot[0] < 0 ? 0 : 1] = t;
    }
  std::vector<int32_t> order;
  std::vector<bool> reached(triangles.size(), false);
  order.push_back(0);
  reached[0] = true;
  for (size_t head = 0; head < order.size(); ++head) {
    const auto& t = triangles[order[head]];
    for (int e = 0; e < 3; ++e)
      for (int32_t other : sides[sideKey(t[e], t[(e + 1) % 3])])
        if (other >= 0 && !reached[other]) {
          reached[other] = true;
          order.push_back(other);
        }
  }
  auto* mesh = new CrMMeshObj;
  mesh->BeginEdit();
  std::vector<CrMVertex*> vertices;
  vertices.reserve(points.size());
  for (const CrVec3& p : points) vertices.push_back(mesh->NewVertexAt(p));
  CrMShader* material = mesh->NewShader();
  for (int32_t t : order)
    mesh->NewFaceFromVertices(vertices[triangles[t][0]], vertices[triangles[t][1]], vertices[triangles[t][2]],
                              material);
  mesh->EndEdit(false);
  return mesh;
}

}  // namespace bench
