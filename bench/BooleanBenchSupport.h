#pragma once
// The sphere pairs the boolean's benchmarks share, ours and the CGAL floor alike.
#include <cmath>
#include <cstdint>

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

}  // namespace bench
