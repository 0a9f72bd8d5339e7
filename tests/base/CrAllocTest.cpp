// Huge-page advice on large blocks, read back from the kernel's own record of the
// mapping: its VmFlags carry "hg" once the advice has been taken.
#include "engine/base/CrAlloc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The VmFlags of the mapping that holds address p, empty when none is found.
std::string FlagsOfMappingAt(const void* p) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  bool inside = false;
  std::string line;
  while (std::getline(smaps, line)) {
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-') {
      inside = at >= from && at < to;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) return line.substr(8) + " ";
  }
  return {};
}

bool KernelHasHugePages() { return access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) == 0; }

TEST(CrAllocTest, LargeBlocksAreAdvisedToUseHugePagesAndSmallOnesAreLeftAlone) {
  if (!KernelHasHugePages()) GTEST_SKIP() << "this kernel has no transparent huge pages";
  struct Case {
    std::size_t bytes;
    bool advised;
  };
  // Smallest first: the heap may hand a later block memory of an earlier one, advice
  // and all, once it is freed.
  const Case cases[] = {
      {kCrHugePageAdviceBytes / 2, false}, {kCrHugePageAdviceBytes + 12345, true}, {kCrHugePageAdviceBytes * 3, true}};
  for (const Case& c : cases) {
    auto* block = static_cast<char*>(CrAlloc(c.bytes));
    ASSERT_NE(block, nullptr);
    CrAdviseHugePages(block, c.bytes);
    // The middle of the block: a page inside it whatever its alignment.
    const std::string flags = FlagsOfMappingAt(block + c.bytes / 2);
    ASSERT_FALSE(flags.empty()) << c.bytes;
    EXPECT_EQ(flags.find(" hg ") != std::string::npos, c.advised) << c.bytes << ":" << flags;
    // Advice changes nothing a caller sees: the block is written and freed as any other.
    block[0] = 1;
    block[c.bytes - 1] = 2;
    CrFree(block);
  }
  CrAdviseHugePages(nullptr, kCrHugePageAdviceBytes);  // nothing to advise
}

TEST(CrAllocTest, AlignedBlocksStartOnTheirAlignmentAndCanBeMadeToFail) {
  for (const std::size_t alignment : {sizeof(void*), std::size_t{4096}, kCrHugePageBytes}) {
    auto* block = static_cast<char*>(CrAllocAligned(3 * alignment + 5, alignment));
    ASSERT_NE(block, nullptr) << alignment;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u) << alignment;
    block[3 * alignment + 4] = 1;
    CrFree(block);
  }
  CrScopedAllocFailure fail([](std::size_t bytes) { return bytes == 12345; });
  EXPECT_EQ(CrAllocAligned(12345, 64), nullptr);
  void* other = CrAllocAligned(12346, 64);
  EXPECT_NE(other, nullptr);
  CrFree(other);
}

}  // namespace

// A huge block given back is kept: the next block that fits is cut from it, neighbours
// kept join into one, and what is written to a block taken again is read back whole.
TEST(CrAllocTest, HugeBlocksGivenBackAreTakenAgainAndNeighboursJoin) {
  const std::size_t page = kCrHugePageBytes;
  const std::size_t keptBefore = CrKeptHugeBlockBytes();
  const std::size_t inUseBefore = CrHugeBlockBytesInUse();
  auto* whole = static_cast<char*>(CrAllocHugeBlock(6 * page - 1000));  // rounded up to 6 pages
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(CrHugeBlockBytesInUse(), inUseBefore + 6 * page);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(whole) % page, 0u);
  whole[6 * page - 1] = 1;  // the last byte of the rounded block is the block's
  CrFreeHugeBlock(whole, 6 * page - 1000);
  EXPECT_EQ(CrKeptHugeBlockBytes(), keptBefore + 6 * page);

  // Two blocks cut from the kept run, front first; the rest stays kept.
  auto* first = static_cast<char*>(CrAllocHugeBlock(2 * page));
  auto* second = static_cast<char*>(CrAllocHugeBlock(3 * page));
  EXPECT_EQ(first, whole);
  EXPECT_EQ(second, whole + 2 * page);
  EXPECT_EQ(CrKeptHugeBlockBytes(), keptBefore + page);
  EXPECT_EQ(CrHugeBlockBytesInUse(), inUseBefore + 5 * page);
  for (std::size_t i = 0; i < 3 * page; i += 4096) second[i] = static_cast<char>(i / 4096);
  for (std::size_t i = 0; i < 3 * page; i += 4096) ASSERT_EQ(second[i], static_cast<char>(i / 4096)) << i;

  // Given back in either order, the three pieces are one run again, which a block of all
  // six pages takes whole.
  CrFreeHugeBlock(second, 3 * page);
  CrFreeHugeBlock(first, 2 * page);
  EXPECT_EQ(CrKeptHugeBlockBytes(), keptBefore + 6 * page);
  auto* again = static_cast<char*>(CrAllocHugeBlock(6 * page));
  EXPECT_EQ(again, whole);
  EXPECT_EQ(CrKeptHugeBlockBytes(), keptBefore);
  CrFreeHugeBlock(again, 6 * page);
  CrFreeHugeBlock(nullptr, page);  // nothing to give back
  EXPECT_EQ(CrKeptHugeBlockBytes(), keptBefore + 6 * page);
  EXPECT_EQ(CrHugeBlockBytesInUse(), inUseBefore);
}

TEST(CrAllocTest, AHugeBlockThatCannotBeHadIsNullAndTakesNothingKept) {
  const std::size_t page = kCrHugePageBytes;
  void* kept = CrAllocHugeBlock(2 * page);
  ASSERT_NE(kept, nullptr);
  CrFreeHugeBlock(kept, 2 * page);
  const std::size_t keptBefore = CrKeptHugeBlockBytes();
  {
    CrScopedAllocFailure fail([&](std::size_t bytes) { return bytes == 2 * page; });
    EXPECT_EQ(CrAllocHugeBlock(2 * page), nullptr);
    EXPECT_EQ(CrKeptHugeBlockBytes(), keptBefore);
  }
  // More than the address space holds, rounded up, does not wrap round to a small block.
  EXPECT_EQ(CrAllocHugeBlock(~std::size_t{0} - 5), nullptr);
  EXPECT_EQ(CrKeptHugeBlockBytes(), keptBefore);
}
