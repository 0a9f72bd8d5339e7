// Test entry: death tests run in a fresh process so the engine's process-wide state of
// the parent stays untouched.
#include <gtest/gtest.h>

#include "engine/bone/CrMBoneObj.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Tests read objects without a document too.
  CrMBoneObj::RegisterKind();
  return RUN_ALL_TESTS();
}
