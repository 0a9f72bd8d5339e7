#pragma once
// Component-wise comparison of vectors, naming the case that failed.
#include <gtest/gtest.h>

#include <string>

#include "engine/base/CrMGeometry.h"

inline void ExpectVecNear(const CrVec3& actual, const CrVec3& expected, double tol, const std::string& what) {
  EXPECT_NEAR(actual.x, expected.x, tol) << what;
  EXPECT_NEAR(actual.y, expected.y, tol) << what;
  EXPECT_NEAR(actual.z, expected.z, tol) << what;
}
