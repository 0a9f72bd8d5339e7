/*
 * Pins down how the growable array manages its block: when it allocates, how far it grows, what
 * survives a refused allocation and how removal keeps the order. Tests that need a refused or
 * counted allocation keep a CrScopedAllocFailure in scope; its callback is asked about a request
 * and returns true to refuse it. Add and Reserve report failure through their return value alone,
 * while AddOrFail also records it in the global gEngine.
 */
#include "engine/base/CrMPtrArray.h"
#include "engine/base/EngineGlobals.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "engine/base/CrAlloc.h"

namespace {

class CrMPtrArrayTest : public testing::Test {
 protected:
  // The error state is global, so an error recorded by one test would otherwise still be set when
  // the next one expects errorState to be 0.
  void TearDown() override { CrClearError(); }
};

TEST_F(CrMPtrArrayTest, CapacityRunsFiveTenTwentyForty) {
  CrMIntArray a;
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.Capacity(), 5);
  EXPECT_EQ(a.Data(), nullptr);
  // An empty array reports 5 without owning a block, and the first Add allocates twice that.
  // Capacity then doubles on the Add that finds the array full: i = 10 takes 10 to 20, i = 20
  // takes 20 to 40.
  const int32_t expectedCapacity[] = {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 20,
                                      20, 20, 20, 20, 20, 20, 20, 20, 20, 40};
  for (int32_t i = 0; i < 21; ++i) {
    ASSERT_TRUE(a.Add(i * 3));
    EXPECT_EQ(a.Capacity(), expectedCapacity[i]) << i;
  }
  for (int32_t i = 0; i < 21; ++i) EXPECT_EQ(a.GetAt(i), i * 3);
}

TEST_F(CrMPtrArrayTest, FailedAddLeavesArrayUnchanged) {
  CrMDoubleArray a;
  // Ten elements fill the capacity exactly, so the next Add has to allocate and meets the refusal
  // below.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(a.Add(i + 0.5));
  const double* before = a.Data();
  {
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    EXPECT_FALSE(a.Add(99.0));
    EXPECT_EQ(a.Count(), 10);
    EXPECT_EQ(a.Capacity(), 10);
    EXPECT_EQ(a.Data(), before);
    EXPECT_EQ(gEngine.errorState, 0) << "plain Add leaves the recording to the caller";
    EXPECT_FALSE(a.AddOrFail(99.0));
    EXPECT_EQ(gEngine.errorState, 2);
    EXPECT_EQ(gEngine.errorKind, 1);
    EXPECT_EQ(gEngine.errorDetail, 0);
  }
  ASSERT_TRUE(a.Add(10.5));
  EXPECT_EQ(a.Capacity(), 20);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(a.GetAt(i), i + 0.5);
}

TEST_F(CrMPtrArrayTest, FirstAddThatCannotAllocateAppendsNothing) {
  CrMPtrArray<int> a;
  int x = 0;
  CrScopedAllocFailure fail([](std::size_t) { return true; });
  EXPECT_FALSE(a.Add(&x));
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.Capacity(), 5);
  EXPECT_EQ(a.Data(), nullptr);
}

TEST_F(CrMPtrArrayTest, ReserveTakesOneBlockOfTheSizeAskedAndKeepsTheElements) {
  CrMIntArray a;
  for (int32_t i = 0; i < 3; ++i) ASSERT_TRUE(a.Add(i + 7));
  int allocations = 0;
  {
    // Returning false lets the request through, so this hook only counts. Reserve(1000) accounts
    // for the single allocation; the 997 adds after it must fit in that block.
    CrScopedAllocFailure count([&](std::size_t) {
      ++allocations;
      return false;
    });
    ASSERT_TRUE(a.Reserve(1000));
    EXPECT_EQ(a.Capacity(), 1000);
    for (int32_t i = 3; i < 1000; ++i) ASSERT_TRUE(a.Add(i + 7));
    // No room asked for below what the array has costs nothing.
    EXPECT_TRUE(a.Reserve(10));
    EXPECT_TRUE(a.Reserve(0));
  }
  EXPECT_EQ(allocations, 1);
  EXPECT_EQ(a.Capacity(), 1000);
  for (int32_t i = 0; i < 1000; ++i) ASSERT_EQ(a.GetAt(i), i + 7) << i;
  // Beyond the reserve the array grows by its usual rule.
  ASSERT_TRUE(a.Add(0));
  // The usual rule doubles the reserved size, 1000 to 2000, and does not go back to the 10, 20, 40
  // sequence.
  EXPECT_EQ(a.Capacity(), 2000);
}

TEST_F(CrMPtrArrayTest, FailedOrImpossibleReserveLeavesArrayUnchanged) {
  CrMDoubleArray a;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(a.Add(i + 0.25));
  const double* before = a.Data();
  {
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    EXPECT_FALSE(a.Reserve(100));
  }
  // The refusing hook is already gone here, so the size itself causes the failure: 2147483647
  // doubles of 8 bytes come to about 17 billion bytes.
  EXPECT_FALSE(a.Reserve(INT32_MAX));  // more bytes than an array may hold
  EXPECT_EQ(a.Data(), before);
  EXPECT_EQ(a.Count(), 4);
  EXPECT_EQ(a.Capacity(), 10);
  EXPECT_EQ(gEngine.errorState, 0) << "the caller records the failure";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a.GetAt(i), i + 0.25);
}

TEST_F(CrMPtrArrayTest, ShrinkToFitGivesBackTheRoomPastTheElementsWhenTheHeapHasABlock) {
  CrMDoubleArray a;
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(a.Add(i + 0.5));
  ASSERT_EQ(a.Capacity(), 20);
  {
    // No block to be had: the array stays as it is, and no failure is recorded.
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    const double* before = a.Data();
    a.ShrinkToFit();
    EXPECT_EQ(a.Data(), before);
    EXPECT_EQ(a.Capacity(), 20);
    EXPECT_EQ(gEngine.errorState, 0);
  }
  a.ShrinkToFit();
  EXPECT_EQ(a.Capacity(), 11);
  ASSERT_EQ(a.Count(), 11);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(a.GetAt(i), i + 0.5);
  // It grows again from there.
  ASSERT_TRUE(a.Add(11.5));
  // Growth doubles the fitted capacity, 11 to 22, not the 20 held before shrinking.
  EXPECT_EQ(a.Capacity(), 22);
  a.Empty();
  // With no elements left, shrinking returns to the starting state: no block and a reported
  // capacity of 5.
  a.ShrinkToFit();
  EXPECT_EQ(a.Data(), nullptr);
  EXPECT_EQ(a.Capacity(), 5);
}

TEST_F(CrMPtrArrayTest, RemoveTakesOnlyTheFirstMatch) {
  int x = 1, y = 2, z = 3;
  CrMPtrArray<int> a;
  EXPECT_FALSE(a.Remove(&x)) << "empty array";
  // x goes in twice, so removing it once must leave y, x, z, with the later x moved to index 1 and
  // the order kept.
  for (int* p : {&x, &y, &x, &z}) ASSERT_TRUE(a.Add(p));
  EXPECT_TRUE(a.Remove(&x));
  ASSERT_EQ(a.Count(), 3);
  EXPECT_EQ(a[0], &y);
  EXPECT_EQ(a[1], &x);
  EXPECT_EQ(a[2], &z);
  int absent = 0;
  EXPECT_FALSE(a.Remove(&absent));
  EXPECT_EQ(a.Count(), 3);
}

TEST_F(CrMPtrArrayTest, RemoveAtMovesTailDown) {
  CrMIntArray a;
  for (int i = 0; i < 5; ++i) a.Add(i);
  a.RemoveAt(4);  // the last element only lowers the count
  ASSERT_EQ(a.Count(), 4);
  a.RemoveAt(1);
  ASSERT_EQ(a.Count(), 3);
  EXPECT_EQ(a.GetAt(0), 0);
  EXPECT_EQ(a.GetAt(1), 2);
  EXPECT_EQ(a.GetAt(2), 3);
}

TEST_F(CrMPtrArrayTest, ClearStartsAgainFromFirstCapacity) {
  CrMIntArray a;
  for (int i = 0; i < 25; ++i) a.Add(i);
  a.Clear();
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.Capacity(), 5);
  EXPECT_EQ(a.Data(), nullptr);
  ASSERT_TRUE(a.Add(7));
  EXPECT_EQ(a.Capacity(), 10);
  EXPECT_EQ(a.GetAt(0), 7);
}

TEST_F(CrMPtrArrayTest, RecordsAreCopiedWordByWord) {
  struct Segment {
    double a[3];
    double b[3];
    int32_t code;
  };
  CrMArray<Segment> a;
  Segment s{{1, 2, 3}, {4, 5, 6}, 9};
  ASSERT_TRUE(a.Add(s));
  // Changing the source after Add shows that the array holds its own copy of the record.
  s.code = 0;
  EXPECT_EQ(a.ElementAt(0)->code, 9);
  EXPECT_EQ(a.ElementAt(0)->b[2], 6);
}

}  // namespace
