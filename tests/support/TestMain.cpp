// Test entry: death tests run in a fresh process so the engine's process-wide state of
// the parent stays untouched.
#include <gtest/gtest.h>

#include "engine/bone/CrMBoneObj.h"
#include "engine/modeling/MeshHooks.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Tests read and morph objects without a document too.
  CrMBoneObj::RegisterKind();
  InstallMeshHooks();
  return RUN_ALL_TESTS();
}
