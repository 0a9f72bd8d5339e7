// The pair array behind a list's removal notes and an undo step's order plan: pairs come
// back in the order they were appended, by index and by walk, across the blocks the array
// grows by, after it is emptied and filled again, once it is broken, and after a move.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "engine/model/CrMElementPairs.h"

namespace {

// Stand-ins for elements: the array keeps the pointers and never follows them.
CrMElement* Fake(int64_t n) { return reinterpret_cast<CrMElement*>(static_cast<uintptr_t>((n + 1) * 16)); }

void Fill(CrMElementPairs* pairs, int32_t count, int64_t seed) {
  for (int32_t i = 0; i < count; ++i) pairs->Append(Fake(seed + 2 * i), Fake(seed + 2 * i + 1));
}

// Every pair by index and by walk, in the order Fill appended them.
void ExpectFilled(const CrMElementPairs& pairs, int32_t count, int64_t seed) {
  ASSERT_EQ(pairs.Count(), count);
  EXPECT_EQ(pairs.IsEmpty(), count == 0);
  for (int32_t i = 0; i < count; ++i) {
    ASSERT_EQ(pairs.At(i).element, Fake(seed + 2 * i)) << "index " << i;
    ASSERT_EQ(pairs.At(i).other, Fake(seed + 2 * i + 1)) << "index " << i;
  }
  int32_t walked = 0;
  for (const CrMElementPairs::Pair& p : pairs) {
    ASSERT_LT(walked, count);
    ASSERT_EQ(p.element, Fake(seed + 2 * walked)) << "walk step " << walked;
    ASSERT_EQ(p.other, Fake(seed + 2 * walked + 1)) << "walk step " << walked;
    ++walked;
  }
  EXPECT_EQ(walked, count);
}

// Counts on both sides of block ends (the blocks hold 16, 32, 64, ... pairs) and one large
// enough for a block past the huge-page size.
TEST(CrMElementPairsTest, PairsComeBackInOrderAcrossBlocksAndAfterClear) {
  for (const int32_t count : {0, 1, 15, 16, 17, 47, 48, 49, 1000, 300000}) {
    SCOPED_TRACE(count);
    CrMElementPairs pairs;
    Fill(&pairs, count, 0);
    ExpectFilled(pairs, count, 0);
    EXPECT_FALSE(pairs.IsBroken());
    // The kept blocks take the next fill, shorter and longer than the first.
    for (const int32_t again : {count / 2 + 3, count + 40}) {
      pairs.Clear();
      ExpectFilled(pairs, 0, 0);
      Fill(&pairs, again, 7);
      ExpectFilled(pairs, again, 7);
    }
    pairs.Release();
    ExpectFilled(pairs, 0, 0);
    Fill(&pairs, 20, 3);
    ExpectFilled(pairs, 20, 3);
  }
}

TEST(CrMElementPairsTest, BrokenArrayKeepsNothingMoreUntilCleared) {
  for (const int32_t before : {0, 5, 16, 40}) {
    SCOPED_TRACE(before);
    CrMElementPairs pairs;
    Fill(&pairs, before, 0);
    pairs.MarkBroken();
    Fill(&pairs, 100, 500);
    EXPECT_TRUE(pairs.IsBroken());
    ExpectFilled(pairs, before, 0);
    pairs.Clear();
    EXPECT_FALSE(pairs.IsBroken());
    Fill(&pairs, 50, 9);
    ExpectFilled(pairs, 50, 9);
  }
}

TEST(CrMElementPairsTest, MoveTakesThePairsAndLeavesTheSourceEmpty) {
  CrMElementPairs from;
  Fill(&from, 100, 0);
  CrMElementPairs moved(std::move(from));
  ExpectFilled(moved, 100, 0);
  ExpectFilled(from, 0, 0);  // NOLINT(bugprone-use-after-move): a moved-from array is empty
  Fill(&from, 3, 11);
  ExpectFilled(from, 3, 11);

  CrMElementPairs target;
  Fill(&target, 30, 4);
  target = std::move(moved);
  ExpectFilled(target, 100, 0);
  Fill(&target, 0, 0);
  target.Append(Fake(1000), nullptr);
  EXPECT_EQ(target.Count(), 101);
  EXPECT_EQ(target.At(100).element, Fake(1000));
  EXPECT_EQ(target.At(100).other, nullptr);
}

}  // namespace
