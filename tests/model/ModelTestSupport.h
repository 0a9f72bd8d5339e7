#pragma once
// Shared set-up of the model tests: every case starts with no error, a document version
// newer than -4 and empty element pools, and leaves them so.
#include <gtest/gtest.h>

#include "engine/base/CrMUtils.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMElementPool.h"

class ModelTest : public testing::Test {
 protected:
  void SetUp() override {
    CrClearError();
    gEngine.docVersion = -5;
    CrResetElementPools();
  }
  void TearDown() override {
    CrClearError();
    gEngine.docVersion = 0;
    CrResetElementPools();
  }
};

inline CrMatrix Translation(double x, double y, double z) {
  CrMatrix m;
  CrMatIdentity(&m);
  const CrVec3 t = {x, y, z};
  CrMatTranslate(&m, &t, &m);
  return m;
}

// p carried by m.
inline CrVec3 Apply(const CrMatrix& m, CrVec3 p) {
  CrVec3 out;
  CrTransformPoint(&m, &p, &out);
  return out;
}

inline void ExpectVecNear(const CrVec3& a, const CrVec3& b, double tolerance = 1e-9) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}
