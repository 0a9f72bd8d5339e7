// The class allocation that every pooled class takes from its base: each class takes its
// cells from the pool of its own kind and reports a wrong allocation size under its own
// fixed source and code, and vertices and lines count themselves however they are made.
#include "engine/model/CrMPooled.h"

#include <gtest/gtest.h>

#include "engine/base/CrAlloc.h"
#include "engine/model/CrMElemList.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMVertex.h"
#include "tests/model/ModelTestSupport.h"

namespace {

using CrMPooledTest = ModelTest;

const CrMPoolKind kAllKinds[] = {kCrPoolVertices, kCrPoolLines, kCrPoolFaces, kCrPoolFaceTexCoords,
                                 kCrPoolFaceCornerVectors};

// A new T is a cell in use in the pool of kind and in no other pool; deleted, it is free.
template <class T>
void ExpectCellOfKind(CrMPoolKind kind) {
  SCOPED_TRACE(kind);
  T* element = new T;
  ASSERT_NE(element, nullptr);
  for (CrMPoolKind other : kAllKinds) EXPECT_EQ(CrPoolHolds(other, element), other == kind) << other;
  delete element;
  EXPECT_FALSE(CrPoolHolds(kind, element));
  // No cell, and so no element, when the pool cannot grow.
  CrMPool* pool = CrExistingElementPool(kind);
  ASSERT_NE(pool, nullptr);
  pool->Release();
  CrScopedAllocFailure fail([](std::size_t) { return true; });
  EXPECT_EQ(new T, nullptr);
}

TEST_F(CrMPooledTest, EachPooledClassTakesItsCellsFromThePoolOfItsKind) {
  ExpectCellOfKind<CrMVertex>(kCrPoolVertices);
  ExpectCellOfKind<CrMLine>(kCrPoolLines);
  ExpectCellOfKind<CrMFace>(kCrPoolFaces);
  ExpectCellOfKind<CrMFaceTexCoords>(kCrPoolFaceTexCoords);
  ExpectCellOfKind<CrMFaceCornerVectors>(kCrPoolFaceCornerVectors);
}

// Classes larger than the pooled ones that inherit their class allocation.
struct LargerVertex : CrMVertex {
  double more = 0;
};
struct LargerLine : CrMLine {
  double more = 0;
};
struct LargerFace : CrMFace {
  double more = 0;
};
struct LargerTexCoords : CrMFaceTexCoords {
  double more = 0;
};
struct LargerCornerVectors : CrMFaceCornerVectors {
  double more = 0;
};

TEST_F(CrMPooledTest, AWrongAllocationSizeIsReportedUnderTheClassesOwnCode) {
  const auto exits = testing::ExitedWithCode(kCrInternalErrorExitStatus);
  EXPECT_EXIT(delete new LargerVertex, exits, "CrMVertex 25");
  EXPECT_EXIT(delete new LargerLine, exits, "CrMLine 20");
  EXPECT_EXIT(delete new LargerFace, exits, "CrMFace 24");
  EXPECT_EXIT(delete new LargerTexCoords, exits, "CrMFace 45");
  EXPECT_EXIT(delete new LargerCornerVectors, exits, "CrMFace 59");
}

TEST_F(CrMPooledTest, VerticesAndLinesInExistenceAreCountedHoweverTheyAreMade) {
  const int32_t vertices = CrMVertex::ExistingCount();
  const int32_t lines = CrMLine::ExistingCount();
  {
    CrMVertex onStack;
    CrMElemList<CrMVertex> vertexList;  // its sentinel is a vertex too
    CrMVertex* a = new CrMVertex({0, 0, 0}, nullptr);
    CrMVertex* b = new CrMVertex({1, 0, 0}, nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(CrMVertex::ExistingCount(), vertices + 4);
    EXPECT_EQ(CrMLine::ExistingCount(), lines);

    CrMLine* line = new CrMLine(a, b, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(line, nullptr);
    CrMLine bare;
    EXPECT_EQ(CrMLine::ExistingCount(), lines + 2);
    EXPECT_EQ(CrMVertex::ExistingCount(), vertices + 4);
    // A cell taken first and built in place counts once it is built.
    void* cell = CrMLine::operator new(sizeof(CrMLine));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(CrMLine::ExistingCount(), lines + 2);
    CrMLine* placed = new (cell) CrMLine();
    EXPECT_EQ(CrMLine::ExistingCount(), lines + 3);
    delete placed;
    delete line;
    EXPECT_EQ(CrMLine::ExistingCount(), lines + 1);
    delete a;
    delete b;
    EXPECT_EQ(CrMVertex::ExistingCount(), vertices + 2);
  }
  EXPECT_EQ(CrMVertex::ExistingCount(), vertices);
  EXPECT_EQ(CrMLine::ExistingCount(), lines);
}

}  // namespace
