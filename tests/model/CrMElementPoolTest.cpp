// The element pools: blocks of 1000 cells while a pool is small and large blocks of whole
// huge pages once it has grown, release of free blocks and reuse of the large ones,
// refusal of a double free, the class allocation of pooled kinds and the process-wide pool
// checks; and the edit-state rules that every element follows.
#include "engine/model/CrMElementPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/model/CrMElement.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMPooled.h"
#include "tests/model/ModelTestSupport.h"

namespace {

struct Record {
  double values[6];
};

// A pooled element kind as the vertex class will be one.
class PooledElement : public CrPooled<PooledElement, kCrPoolVertices, "PooledElement", 25, CrMElement> {
 public:
  double position[3] = {1, 2, 3};
};

class LargerElement : public PooledElement {
 public:
  double more[4] = {};
};

using CrMElementPoolTest = ModelTest;

TEST_F(CrMElementPoolTest, GrowsByBlocksAndReleasesThemWhenAllCellsAreFree) {
  CrMPool pool(sizeof(Record), alignof(Record));
  EXPECT_TRUE(pool.IsEmpty());
  std::vector<void*> cells;
  for (int i = 0; i < 1001; ++i) {
    cells.push_back(pool.Alloc());
    ASSERT_NE(cells.back(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(cells.back()) % alignof(Record), 0u);
    static_cast<Record*>(cells.back())->values[5] = i;  // the whole element is usable
  }
  EXPECT_EQ(pool.BlockCount(), 2);
  std::vector<void*> sorted = cells;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  for (int i = 0; i < 1001; ++i) EXPECT_EQ(static_cast<Record*>(cells[i])->values[5], i);

  for (void* p : cells) pool.Free(p);
  pool.Free(nullptr);
  EXPECT_EQ(pool.FreeCellCount(), 2000);
  pool.Release();
  EXPECT_TRUE(pool.IsEmpty());
  EXPECT_EQ(pool.FreeCellCount(), 0);
}

TEST_F(CrMElementPoolTest, ReleaseKeepsABlockInUseAndRefillsItInAddressOrder) {
  CrMPool pool(sizeof(Record), alignof(Record));
  std::vector<void*> cells;
  for (int i = 0; i < 1001; ++i) cells.push_back(pool.Alloc());
  void* kept = cells[500];  // in the older block
  for (void* p : cells)
    if (p != kept) pool.Free(p);
  pool.Release();
  EXPECT_EQ(pool.BlockCount(), 1);
  EXPECT_EQ(pool.FreeCellCount(), 999);

  void* previous = nullptr;
  for (int i = 0; i < 999; ++i) {
    void* p = pool.Alloc();
    EXPECT_NE(p, kept);
    EXPECT_GT(p, previous) << i;
    previous = p;
  }
  EXPECT_EQ(pool.BlockCount(), 1);
  pool.Alloc();
  EXPECT_EQ(pool.BlockCount(), 2);
}

TEST_F(CrMElementPoolTest, ManyBlocksReleasedBetweenOthersStillHandOutTheLowestFreeCell) {
  // Blocks in use and blocks given back alternate by address: the table of blocks and its
  // marks of blocks with free cells must follow every block through both.
  CrMPool pool(sizeof(Record), alignof(Record));
  std::vector<void*> cells;
  for (int i = 0; i < 9 * CrMPool::kCellsPerBlock; ++i) cells.push_back(pool.Alloc());
  ASSERT_EQ(pool.BlockCount(), 9);
  std::vector<void*> sorted = cells;
  std::sort(sorted.begin(), sorted.end());
  // One cell kept in every other block by address, the last cell of each.
  std::vector<void*> kept;
  for (int b = 1; b < 9; b += 2) kept.push_back(sorted[static_cast<size_t>((b + 1) * CrMPool::kCellsPerBlock - 1)]);
  for (void* p : cells)
    if (std::find(kept.begin(), kept.end(), p) == kept.end()) pool.Free(p);
  pool.Release();
  ASSERT_EQ(pool.BlockCount(), 4);
  for (void* p : kept) EXPECT_TRUE(pool.Holds(p));

  // Every free cell of the kept blocks comes out in rising address order before a new
  // block is taken.
  std::vector<void*> refilled;
  void* previous = nullptr;
  for (int i = 0; i < 4 * (CrMPool::kCellsPerBlock - 1); ++i) {
    void* p = pool.Alloc();
    ASSERT_NE(p, nullptr);
    EXPECT_GT(p, previous) << i;
    EXPECT_TRUE(std::find(kept.begin(), kept.end(), p) == kept.end()) << i;
    previous = p;
    refilled.push_back(p);
  }
  EXPECT_EQ(pool.BlockCount(), 4);
  EXPECT_EQ(pool.FreeCellCount(), 0);

  // A cell freed in the highest block and one in the lowest: the lowest comes back first.
  pool.Free(refilled.back());
  pool.Free(refilled.front());
  EXPECT_EQ(pool.Alloc(), refilled.front());
  EXPECT_EQ(pool.Alloc(), refilled.back());
  EXPECT_EQ(pool.BlockCount(), 4);
  pool.Alloc();
  EXPECT_EQ(pool.BlockCount(), 5);
  for (void* p : kept) EXPECT_TRUE(pool.Holds(p));
  pool.Discard();
}

// Takes cells until the pool holds at least cells cells.
void GrowTo(CrMPool* pool, int64_t cells, std::vector<void*>* taken) {
  while (pool->CellCount() < cells) {
    taken->push_back(pool->Alloc());
    ASSERT_NE(taken->back(), nullptr);
  }
}

// The number of cells and the first cell of the most recent block, after a cell was taken
// from that block when it was new.
struct NewBlock {
  int64_t cells = 0;
  void* first = nullptr;
};

NewBlock TakeFromANewBlock(CrMPool* pool, std::vector<void*>* taken) {
  const int64_t before = pool->CellCount();
  while (pool->CellCount() == before) taken->push_back(pool->Alloc());
  return {pool->CellCount() - before, taken->back()};
}

TEST_F(CrMElementPoolTest, AGrownPoolTakesLargeBlocksOfWholeHugePages) {
  CrMPool pool(sizeof(Record), alignof(Record));
  std::vector<void*> cells;
  GrowTo(&pool, CrMPool::kSmallPoolCells - 1, &cells);
  ASSERT_FALSE(HasFatalFailure());
  // While small, the pool grows 1000 cells at a time.
  EXPECT_EQ(pool.CellCount(), CrMPool::kSmallPoolCells);
  EXPECT_EQ(pool.BlockCount(), CrMPool::kSmallPoolCells / CrMPool::kCellsPerBlock);
  GrowTo(&pool, CrMPool::kSmallPoolCells, &cells);
  // Then each block starts on a huge page and fills whole huge pages: as much again as the
  // pool holds, within the bounds.
  int64_t held = pool.CellCount();
  for (int b = 0; b < 6; ++b) {
    const NewBlock block = TakeFromANewBlock(&pool, &cells);
    const std::size_t bytes = static_cast<std::size_t>(block.cells) * sizeof(Record);
    const std::size_t heldBytes = static_cast<std::size_t>(held) * sizeof(Record);
    const std::size_t wanted = std::clamp(heldBytes, CrMPool::kLargeBlockMinBytes, CrMPool::kLargeBlockMaxBytes);
    const std::size_t pages = (wanted + kCrHugePageBytes - 1) / kCrHugePageBytes * kCrHugePageBytes;
    // Before the first cell: the block's header and its in-use bits, one per cell.
    const std::size_t marks = static_cast<std::size_t>(block.cells) / 8 + 256;
    EXPECT_LE(bytes, pages) << b;
    EXPECT_GT(bytes + marks + sizeof(Record), pages) << b;
    EXPECT_LT(reinterpret_cast<uintptr_t>(block.first) % kCrHugePageBytes, marks) << b;
    held = pool.CellCount();
  }
  while (pool.FreeCellCount() > 0) cells.push_back(pool.Alloc());
  // The cells are distinct and whole, and a cell freed in any block comes back first.
  for (std::size_t i = 0; i < cells.size(); ++i) static_cast<Record*>(cells[i])->values[5] = static_cast<double>(i);
  std::vector<void*> sorted = cells;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  for (std::size_t i = 0; i < cells.size(); i += 1 + cells.size() / 7)
    EXPECT_EQ(static_cast<Record*>(cells[i])->values[5], static_cast<double>(i));
  void* middle = cells[cells.size() / 2];
  pool.Free(middle);
  EXPECT_TRUE(pool.Holds(cells.back()));
  EXPECT_FALSE(pool.Holds(middle));
  EXPECT_EQ(pool.Alloc(), middle);
  pool.Discard();
}

TEST_F(CrMElementPoolTest, ReleasedLargeBlocksAreReusedUpToABound) {
  CrMPool pool(sizeof(Record), alignof(Record));
  std::vector<void*> cells;
  // More than the spares may keep, in large blocks.
  GrowTo(&pool, static_cast<int64_t>(CrMPool::kMaxSpareBytes / sizeof(Record)) * 3 / 2, &cells);
  ASSERT_FALSE(HasFatalFailure());
  while (pool.FreeCellCount() > 0) cells.push_back(pool.Alloc());
  std::vector<void*> first = cells;
  std::sort(first.begin(), first.end());
  for (void* cell : cells) pool.Free(cell);
  cells.clear();
  pool.Release();
  EXPECT_TRUE(pool.IsEmpty());
  EXPECT_GT(pool.SpareBytes(), CrMPool::kMaxSpareBytes / 2);
  EXPECT_LE(pool.SpareBytes(), CrMPool::kMaxSpareBytes);

  // The pool grows into the spares without asking the heap, and hands out the same memory
  // again, lowest free address first within each block, until the spares run out.
  {
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    for (;;) {
      void* cell = pool.Alloc();
      if (!cell) break;
      cells.push_back(cell);
    }
  }
  EXPECT_EQ(pool.SpareBytes(), 0u);
  EXPECT_GT(cells.size() * sizeof(Record), CrMPool::kMaxSpareBytes / 2);
  EXPECT_EQ(static_cast<int64_t>(cells.size()), pool.CellCount());
  for (void* cell : cells) EXPECT_TRUE(std::binary_search(first.begin(), first.end(), cell));
  // Once they are gone a failed block still yields no cell, and the heap serves again.
  EXPECT_NE(pool.Alloc(), nullptr);
  pool.Discard();
  EXPECT_EQ(pool.SpareBytes(), 0u);
}

TEST_F(CrMElementPoolTest, AFailedBlockYieldsNoCell) {
  CrMPool pool(sizeof(Record), alignof(Record));
  {
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    EXPECT_EQ(pool.Alloc(), nullptr);
    EXPECT_TRUE(pool.IsEmpty());
  }
  // A large block too: the pool stays as it was and serves again once memory is back.
  std::vector<void*> cells;
  GrowTo(&pool, CrMPool::kSmallPoolCells, &cells);
  ASSERT_FALSE(HasFatalFailure());
  while (pool.FreeCellCount() > 0) cells.push_back(pool.Alloc());
  {
    CrScopedAllocFailure fail([](std::size_t bytes) { return bytes >= CrMPool::kLargeBlockMinBytes; });
    EXPECT_EQ(pool.Alloc(), nullptr);
  }
  EXPECT_EQ(pool.CellCount(), CrMPool::kSmallPoolCells);
  EXPECT_EQ(pool.FreeCellCount(), 0);
  EXPECT_NE(pool.Alloc(), nullptr);
  EXPECT_GT(pool.CellCount(), CrMPool::kSmallPoolCells);
  pool.Discard();
}

TEST_F(CrMElementPoolTest, ReserveTakesWhatIsMissingAsOneBlock) {
  struct Case {
    const char* name;
    int32_t allocatedFirst;  // cells taken before the reserve
    int32_t reserved;
    int32_t blocksAfter;
    int64_t cellsAfter;
  };
  const Case cases[] = {
      {"nothing to reserve", 0, 0, 0, 0},
      {"less than a block", 0, 10, 1, 1000},
      {"more than a block", 0, 2500, 1, 2500},
      {"free cells count", 400, 600, 1, 1000},
      {"only the missing cells", 400, 2600, 2, 3000},
  };
  for (const Case& c : cases) {
    CrMPool pool(sizeof(Record), alignof(Record));
    std::vector<void*> cells;
    for (int32_t i = 0; i < c.allocatedFirst; ++i) cells.push_back(pool.Alloc());
    ASSERT_TRUE(pool.Reserve(c.reserved)) << c.name;
    EXPECT_EQ(pool.BlockCount(), c.blocksAfter) << c.name;
    EXPECT_EQ(pool.CellCount(), c.cellsAfter) << c.name;
    EXPECT_GE(pool.FreeCellCount(), c.reserved) << c.name;
    // The reserved cells are handed out without another block, each one distinct and whole.
    for (int32_t i = 0; i < c.reserved; ++i) {
      cells.push_back(pool.Alloc());
      ASSERT_NE(cells.back(), nullptr) << c.name;
      static_cast<Record*>(cells.back())->values[5] = i;
    }
    EXPECT_EQ(pool.BlockCount(), c.blocksAfter) << c.name;
    std::vector<void*> sorted = cells;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << c.name;
    for (void* cell : cells) pool.Free(cell);
    EXPECT_EQ(pool.FreeCellCount(), pool.CellCount()) << c.name;
    pool.Release();
    EXPECT_TRUE(pool.IsEmpty()) << c.name;
    EXPECT_EQ(pool.FreeCellCount(), 0) << c.name;
  }
}

TEST_F(CrMElementPoolTest, AReleasedLargeBlockServesTheNextReserve) {
  CrMPool pool(sizeof(Record), alignof(Record));
  ASSERT_TRUE(pool.Reserve(3000));
  std::vector<void*> first;
  for (int i = 0; i < 3000; ++i) first.push_back(pool.Alloc());
  for (void* cell : first) pool.Free(cell);
  pool.Release();
  EXPECT_TRUE(pool.IsEmpty());
  // A smaller reserve takes the kept block whole; no allocation is needed for it.
  {
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    ASSERT_TRUE(pool.Reserve(2000));
  }
  EXPECT_EQ(pool.BlockCount(), 1);
  EXPECT_EQ(pool.CellCount(), 3000);
  std::vector<void*> second;
  for (int i = 0; i < 2000; ++i) second.push_back(pool.Alloc());
  std::sort(first.begin(), first.end());
  for (void* cell : second) EXPECT_TRUE(std::binary_search(first.begin(), first.end(), cell));
  for (void* cell : second) pool.Free(cell);
  pool.Release();
  // A larger reserve than the kept block leaves it for a new one.
  ASSERT_TRUE(pool.Reserve(5000));
  EXPECT_EQ(pool.BlockCount(), 1);
  EXPECT_EQ(pool.CellCount(), 5000);
  pool.Release();
  EXPECT_TRUE(pool.IsEmpty());

  // A reservation larger than the spares may hold is kept alone, for a document as large.
  const int32_t huge = static_cast<int32_t>(CrMPool::kMaxSpareBytes / sizeof(Record)) + 1000;
  ASSERT_TRUE(pool.Reserve(huge));
  void* cell = pool.Alloc();
  pool.Free(cell);
  pool.Release();
  const std::size_t hugeBytes = pool.SpareBytes();
  EXPECT_GT(hugeBytes, CrMPool::kMaxSpareBytes);
  {
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    ASSERT_TRUE(pool.Reserve(huge));
  }
  EXPECT_EQ(pool.Alloc(), cell);
  EXPECT_EQ(pool.SpareBytes(), 0u);
  // A smaller block released beside it is not kept.
  ASSERT_TRUE(pool.Reserve(huge + 3000));
  EXPECT_EQ(pool.BlockCount(), 2);
  pool.Free(cell);
  pool.Release();
  EXPECT_TRUE(pool.IsEmpty());
  EXPECT_EQ(pool.SpareBytes(), hugeBytes);
  pool.Discard();
}

TEST_F(CrMElementPoolTest, AFailedReserveChangesNothing) {
  CrMPool pool(sizeof(Record), alignof(Record));
  void* a = pool.Alloc();
  CrScopedAllocFailure fail([](std::size_t) { return true; });
  EXPECT_FALSE(pool.Reserve(5000));
  EXPECT_EQ(pool.BlockCount(), 1);
  EXPECT_EQ(pool.FreeCellCount(), 999);
  pool.Free(a);
}

TEST_F(CrMElementPoolTest, ADoubleFreeIsRefused) {
  CrMPool pool(sizeof(Record), alignof(Record));
  void* a = pool.Alloc();
  void* b = pool.Alloc();
  pool.Free(a);
  EXPECT_EXIT(pool.Free(a), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMElementPool [0-9]+");
  pool.Free(b);
  EXPECT_EQ(pool.FreeCellCount(), 1000);
}

TEST_F(CrMElementPoolTest, AnAddressNeverHandedOutIsRefused) {
  CrMPool pool(sizeof(Record), alignof(Record));
  void* a = pool.Alloc();
  Record outside{};
  // Inside no block, and inside a cell but not at its start.
  EXPECT_EXIT(pool.Free(&outside), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMElementPool [0-9]+");
  EXPECT_EXIT(pool.Free(static_cast<char*>(a) + sizeof(double)), testing::ExitedWithCode(kCrInternalErrorExitStatus),
              "CrMElementPool [0-9]+");
  // The next cell of the block (cells hold exactly one element) was never handed out.
  EXPECT_EXIT(pool.Free(static_cast<char*>(a) + sizeof(Record)), testing::ExitedWithCode(kCrInternalErrorExitStatus),
              "CrMElementPool [0-9]+");
  void* b = pool.Alloc();
  EXPECT_EQ(b, static_cast<void*>(static_cast<char*>(a) + sizeof(Record)));
  pool.Free(b);
  pool.Free(a);
  EXPECT_EQ(pool.FreeCellCount(), pool.CellCount());
}

TEST_F(CrMElementPoolTest, HoldsOnlyTheStartOfACellInUse) {
  CrMPool pool(sizeof(Record), alignof(Record));
  void* a = pool.Alloc();
  void* b = pool.Alloc();
  Record outside{};
  EXPECT_TRUE(pool.Holds(a));
  EXPECT_TRUE(pool.Holds(b));
  EXPECT_FALSE(pool.Holds(nullptr));
  EXPECT_FALSE(pool.Holds(&outside));
  EXPECT_FALSE(pool.Holds(static_cast<char*>(a) + sizeof(double)));
  // The next cell of the fresh run was never handed out; a freed cell is held no more.
  EXPECT_FALSE(pool.Holds(static_cast<char*>(b) + sizeof(Record)));
  pool.Free(a);
  EXPECT_FALSE(pool.Holds(a));
  EXPECT_TRUE(pool.Holds(b));
  pool.Free(b);
}

TEST_F(CrMElementPoolTest, AnElementsPoolTellsItsClass) {
  EXPECT_FALSE(CrPoolHolds(kCrPoolVertices, nullptr));
  auto* element = new PooledElement;
  ASSERT_NE(element, nullptr);
  // Asking a pool that was never made answers false instead of making it.
  EXPECT_FALSE(CrPoolHolds(kCrPoolLines, element));
  EXPECT_EQ(CrExistingElementPool(kCrPoolLines), nullptr);
  EXPECT_TRUE(CrPoolHolds(kCrPoolVertices, element));
  PooledElement unpooled;
  EXPECT_FALSE(CrPoolHolds(kCrPoolVertices, &unpooled));
  delete element;
  EXPECT_FALSE(CrPoolHolds(kCrPoolVertices, element));
}

TEST_F(CrMElementPoolTest, RemovedListsAreNamedByNumber) {
  int a = 0, b = 0, c = 0;
  EXPECT_EQ(CrRemovedListNumber(nullptr), 0u);
  EXPECT_EQ(CrRemovedListAt(0), nullptr);
  ASSERT_TRUE(CrRegisterRemovedList(&a));
  ASSERT_TRUE(CrRegisterRemovedList(&b));
  const uint32_t na = CrRemovedListNumber(&a);
  const uint32_t nb = CrRemovedListNumber(&b);
  EXPECT_NE(na, 0u);
  EXPECT_NE(nb, 0u);
  EXPECT_NE(na, nb);
  EXPECT_EQ(CrRemovedListAt(na), &a);
  EXPECT_EQ(CrRemovedListAt(nb), &b);
  // Registering again keeps the number.
  ASSERT_TRUE(CrRegisterRemovedList(&a));
  EXPECT_EQ(CrRemovedListNumber(&a), na);
  // A forgotten list's number names nothing until another list takes it.
  CrForgetRemovedList(&a);
  EXPECT_EQ(CrRemovedListAt(na), nullptr);
  EXPECT_EQ(CrRemovedListNumber(&b), nb);
  EXPECT_EXIT(CrRemovedListNumber(&a), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMElementPool [0-9]+");
  ASSERT_TRUE(CrRegisterRemovedList(&c));
  EXPECT_EQ(CrRemovedListNumber(&c), na);
  EXPECT_EQ(CrRemovedListAt(na), &c);
  CrForgetRemovedList(&b);
  CrForgetRemovedList(&c);
  EXPECT_EQ(CrRemovedListAt(nb), nullptr);

  // Without memory for a larger table a registration fails and names nothing. The table
  // never shrinks, so earlier tests of the same process may have grown it: enough lists
  // to outgrow any table they could have left.
  std::vector<int> many(8192);
  bool failed = false;
  {
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    for (int& list : many) {
      if (CrRegisterRemovedList(&list)) continue;
      failed = true;
      EXPECT_EXIT(CrRemovedListNumber(&list), testing::ExitedWithCode(kCrInternalErrorExitStatus),
                  "CrMElementPool [0-9]+");
      break;
    }
  }
  EXPECT_TRUE(failed);
  for (int& list : many) CrForgetRemovedList(&list);
}

// Lists come and go in any order as meshes are made and deleted; every list still
// registered keeps its number and is found by it, and the numbers stay distinct, however
// the lists before it in the table were forgotten.
TEST_F(CrMElementPoolTest, ManyRemovedListsForgottenOutOfOrderKeepTheirNumbers) {
  std::vector<int> lists(20000);
  std::vector<uint32_t> numbers(lists.size(), 0);
  std::vector<bool> registered(lists.size(), false);
  uint32_t state = 12345;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  const auto check = [&] {
    std::vector<uint32_t> seen;
    for (size_t i = 0; i < lists.size(); ++i) {
      if (!registered[i]) continue;
      ASSERT_EQ(CrRemovedListNumber(&lists[i]), numbers[i]) << "list " << i;
      ASSERT_EQ(CrRemovedListAt(numbers[i]), &lists[i]) << "list " << i;
      seen.push_back(numbers[i]);
    }
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "two lists share a number";
  };
  for (int round = 0; round < 6; ++round) {
    for (size_t i = 0; i < lists.size(); ++i) {
      if (registered[i] || next() % 3 == 0) continue;
      ASSERT_TRUE(CrRegisterRemovedList(&lists[i]));
      registered[i] = true;
      numbers[i] = CrRemovedListNumber(&lists[i]);
    }
    check();
    for (size_t k = 0; k < lists.size() / 2; ++k) {
      const size_t i = next() % lists.size();
      if (!registered[i]) continue;
      const uint32_t number = numbers[i];
      CrForgetRemovedList(&lists[i]);
      registered[i] = false;
      EXPECT_EQ(CrRemovedListAt(number), nullptr);
    }
    check();
  }
  for (size_t i = 0; i < lists.size(); ++i)
    if (registered[i]) CrForgetRemovedList(&lists[i]);
}

TEST_F(CrMElementPoolTest, TheLinesAndFacesOfAMeshFindItsRemovedListsUntilItIsGone) {
  auto* mesh = new CrMMeshObj;
  ASSERT_FALSE(CrFailed());
  CrMElemList<CrMLine>* lines = mesh->RemovedLines();
  CrMElemList<CrMFace>* faces = mesh->RemovedFaces();
  const uint32_t lineNumber = CrRemovedListNumber(lines);
  const uint32_t faceNumber = CrRemovedListNumber(faces);
  EXPECT_NE(lineNumber, faceNumber);
  CrMLine line;
  CrMFace face;
  line.SetRemovedList(lines);
  face.SetRemovedList(faces);
  EXPECT_EQ(line.GetRemovedList(), lines);
  EXPECT_EQ(face.GetRemovedList(), faces);
  delete mesh;
  EXPECT_EQ(CrRemovedListAt(lineNumber), nullptr);
  EXPECT_EQ(CrRemovedListAt(faceNumber), nullptr);
  EXPECT_EQ(line.GetRemovedList(), nullptr);
  EXPECT_EQ(face.GetRemovedList(), nullptr);
}

TEST_F(CrMElementPoolTest, PooledClassesShareTheProcessWidePoolOfTheirKind) {
  std::vector<PooledElement*> elements;
  for (int i = 0; i < 1001; ++i) elements.push_back(new PooledElement);
  CrMPool* pool = CrExistingElementPool(kCrPoolVertices);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->BlockCount(), 2);
  EXPECT_EQ(elements[1000]->position[2], 3.0);
  for (PooledElement* e : elements) delete e;
  // Freed cells stay in their blocks until the pools are compacted.
  EXPECT_EXIT(CrCheckElementPoolsEmpty(), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMMeshObj 210");
  CrCompactElementPools();
  EXPECT_TRUE(pool->IsEmpty());
  CrCheckElementPoolsEmpty();

  // Destroying the document gives the empty blocks back as well.
  delete new PooledElement;
  EXPECT_FALSE(pool->IsEmpty());
  delete new DocumentLike;
  EXPECT_TRUE(pool->IsEmpty());

  // An element class larger than the pool's cannot take a cell from it.
  EXPECT_EXIT(delete new LargerElement, testing::ExitedWithCode(kCrInternalErrorExitStatus), "PooledElement 25");
  // No cell when no block can be had.
  CrScopedAllocFailure fail([](std::size_t) { return true; });
  EXPECT_EQ(new PooledElement, nullptr);
}

TEST_F(CrMElementPoolTest, ResetStartsThePoolsAfresh) {
  delete new PooledElement;
  ASSERT_NE(CrExistingElementPool(kCrPoolVertices), nullptr);
  CrResetElementPools();
  EXPECT_EQ(CrExistingElementPool(kCrPoolVertices), nullptr);
}

TEST(CrMElementTest, EditStateRules) {
  CrClearError();
  struct Case {
    int32_t state;
    int32_t removedState;
    bool needsBackup;
  };
  const Case cases[] = {{0, 2, true}, {1, 6, false}, {5, 2, false}};
  for (const Case& c : cases) {
    CrMElement element;
    element.SetEditState(c.state);
    EXPECT_EQ(element.NeedsBackup(), c.needsBackup) << c.state;
    element.MarkRemoved();
    EXPECT_EQ(element.GetEditState(), c.removedState) << c.state;
    EXPECT_FALSE(CrMElement::IsLive(&element));
  }
  CrMElement element, copy;
  element.SetEditState(0);
  CrSetError(kCrErrNoMemory);
  EXPECT_FALSE(element.NeedsBackup());  // nothing is backed up after a failure
  CrClearError();
  CrMElement::LinkBackup(&element, &copy);
  EXPECT_EQ(element.GetForward(), &copy);
  EXPECT_EQ(copy.GetForward(), &element);
  EXPECT_EQ(copy.GetEditState(), 5);
  EXPECT_TRUE(CrMElement::IsLive(&element));
  int32_t counter = 4;
  copy.AssignId(&counter);
  EXPECT_EQ(copy.GetId(), 4);
  EXPECT_EQ(counter, 5);
}

}  // namespace
