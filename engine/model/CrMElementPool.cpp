#include "engine/model/CrMElementPool.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <new>

#include "engine/base/CrAlloc.h"
#include "engine/model/CrMElemIndex.h"
#include "engine/model/CrMRecord.h"

// Free cells are poisoned for AddressSanitizer, so that an element used after it went
// back to its pool is reported like any use after free. Without the sanitizer the macros
// do nothing.
#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace {

constexpr const char* kSource = "CrMElementPool";

// Report codes of the pool checks at the end of a mesh's life: fixed numbers that identify
// the report and must not change when the file is edited. The other checks here pass
// __LINE__ and report their own line.
constexpr int kReportVerticesLeft = 210;
constexpr int kReportLinesLeft = 213;
constexpr int kReportFacesLeft = 216;

std::size_t RoundUp(std::size_t n, std::size_t step) { return (n + step - 1) / step * step; }

}  // namespace

CrMPool* gCrElementPools[kCrPoolKindCount] = {};

CrMPool::CrMPool(std::size_t elementSize, std::size_t elementAlign)
    : elementSize_(elementSize), elementAlign_(elementAlign) {
  // Blocks come from the heap, which aligns no further than max_align_t.
  if (elementAlign == 0 || (elementAlign & (elementAlign - 1)) != 0 || elementAlign > alignof(std::max_align_t))
    CrInternalErrorAt(kSource, __LINE__);
  // A free cell holds a link, so a cell is never smaller or less aligned than a pointer.
  const std::size_t align = elementAlign > alignof(void*) ? elementAlign : alignof(void*);
  cellSize_ = RoundUp(elementSize > sizeof(void*) ? elementSize : sizeof(void*), align);
  bitsOffset_ = RoundUp(sizeof(Block), alignof(uint64_t));
}

CrMPool::~CrMPool() { Discard(); }

void* CrMPool::CellAt(Block* block, int32_t index) const {
  return block->first + static_cast<std::size_t>(index) * cellSize_;
}

CrMPool::Block* CrMPool::BlockOf(const void* p) const {
  const char* c = static_cast<const char*>(p);
  if (lastFound_ && c >= lastFound_->first && c < lastFound_->end) return lastFound_;
  // The last block whose first cell lies at or below p.
  int32_t lo = 0;
  int32_t hi = table_.Count();
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (table_[mid]->first <= c)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == 0) return nullptr;
  Block* block = table_[lo - 1];
  if (c >= block->end) return nullptr;
  lastFound_ = block;
  return block;
}

bool CrMPool::FindCell(const void* p, Block** block, int32_t* index) const {
  *block = BlockOf(p);
  if (!*block) return false;
  const std::size_t offset = static_cast<std::size_t>(static_cast<const char*>(p) - (*block)->first);
  *index = static_cast<int32_t>(offset / cellSize_);
  return offset % cellSize_ == 0;
}

bool CrMPool::InUse(Block* block, int32_t index) const { return (BitsOf(block)[index / 64] >> (index % 64) & 1u) != 0; }

void CrMPool::SetInUse(Block* block, int32_t index, bool inUse) const {
  uint64_t& word = BitsOf(block)[index / 64];
  const uint64_t bit = uint64_t{1} << (index % 64);
  word = inUse ? word | bit : word & ~bit;
}

void CrMPool::FreeBlock(Block* block) {
  if (lastFound_ == block) lastFound_ = nullptr;
  if (current_ == block) current_ = nullptr;
  ASAN_UNPOISON_MEMORY_REGION(block, static_cast<std::size_t>(block->end - reinterpret_cast<char*>(block)));
  if (block->hugeBytes)
    CrFreeHugeBlock(block, block->hugeBytes);
  else
    CrFree(block);
}

bool CrMPool::MakeRoomForBlock() {
  // Grown the way Add grows the array, only ahead of the block.
  if (!table_.Data() || table_.Count() == table_.Capacity()) {
    if (!table_.Reserve(table_.Capacity() * 2)) return false;
  }
  const int32_t words = table_.Count() / 64 + 1;
  while (withFree_.Count() < words)
    if (!withFree_.Add(0)) return false;
  return true;
}

void CrMPool::AddToTable(Block* block) {
  if (!table_.Add(block)) CrInternalErrorAt(kSource, __LINE__);  // MakeRoomForBlock made room
  int32_t i = table_.Count() - 1;
  for (; i > 0 && table_[i - 1]->first > block->first; --i) table_[i] = table_[i - 1];
  table_[i] = block;
  // Only the blocks from the new one on change places; the heap mostly hands out rising
  // addresses, so that is usually the new block alone. Renumbering the whole table here
  // made a pool of n blocks cost n * n / 2 visits to block headers, each on a page of its
  // own, while it grew.
  RenumberFrom(i);
  if (!current_ || block->first < current_->first) current_ = block;
}

void CrMPool::RenumberFrom(int32_t slot) {
  for (int32_t i = slot; i < table_.Count(); ++i) {
    Block* block = table_[i];
    block->slot = i;
    MarkWithFree(i, block->freeCells != 0);
  }
}

void CrMPool::MarkWithFree(int32_t slot, bool withFree) {
  uint64_t& word = withFree_[slot / 64];
  const uint64_t bit = uint64_t{1} << (slot % 64);
  word = withFree ? word | bit : word & ~bit;
}

void CrMPool::Renumber() {
  for (int32_t w = 0; w < withFree_.Count(); ++w) withFree_[w] = 0;
  current_ = nullptr;
  for (int32_t i = 0; i < table_.Count(); ++i) {
    Block* block = table_[i];
    block->slot = i;
    if (block->freeCells == 0) continue;
    MarkWithFree(i, true);
    if (!current_) current_ = block;
  }
}

CrMPool::Block* CrMPool::FirstWithFree(int32_t slot) const {
  const int32_t words = (table_.Count() + 63) / 64;
  for (int32_t w = slot / 64; w < words; ++w) {
    uint64_t bits = withFree_[w];
    if (w == slot / 64) bits &= ~uint64_t{0} << (slot % 64);
    if (bits) return table_[w * 64 + std::countr_zero(bits)];
  }
  return nullptr;
}

std::size_t CrMPool::CellsOffset(int32_t cells) const {
  const std::size_t bitWords = (static_cast<std::size_t>(cells) + 63) / 64;
  return RoundUp(bitsOffset_ + bitWords * sizeof(uint64_t), alignof(std::max_align_t));
}

CrMPool::Block* CrMPool::TakeSpare(int32_t cells) {
  Block** best = nullptr;
  for (Block** at = &spares_; *at; at = &(*at)->older) {
    const int32_t n = (*at)->cells;
    if (cells == 0 ? !best || n > (*best)->cells : n >= cells && (!best || n < (*best)->cells)) best = at;
  }
  if (!best) return nullptr;
  Block* block = *best;
  *best = block->older;
  spareBytes_ -= static_cast<std::size_t>(block->end - reinterpret_cast<char*>(block));
  return block;
}

bool CrMPool::AddBlock(int32_t cells, bool wholePages) {
  if (!MakeRoomForBlock()) return false;
  // A block kept from an earlier document or operation is taken whole: its memory has been
  // touched already, which fresh memory has not.
  Block* block = spares_ ? TakeSpare(wholePages ? 0 : cells) : nullptr;
  if (block) {
    cells = block->cells;
  } else {
    std::size_t bytes = CellsOffset(cells) + static_cast<std::size_t>(cells) * cellSize_;
    if (wholePages) {
      // A pool that grows: the memory of blocks an earlier operation gave back, where
      // there is some, rather than fresh pages.
      bytes = RoundUp(bytes, kCrHugePageBytes);
      block = static_cast<Block*>(CrAllocHugeBlock(bytes));
    } else {
      // A small block, or a reader's reservation, which is filled cell after cell right
      // away.
      block = static_cast<Block*>(CrAlloc(bytes));
      CrAdviseHugePages(block, bytes);
    }
    if (!block) return false;
    block->hugeBytes = wholePages ? bytes : 0;
  }
  const std::size_t cellsOffset = CellsOffset(cells);
  const std::size_t bytes = cellsOffset + static_cast<std::size_t>(cells) * cellSize_;
  ASAN_UNPOISON_MEMORY_REGION(block, bytes);
  block->cells = cells;
  block->first = reinterpret_cast<char*>(block) + cellsOffset;
  block->end = block->first + static_cast<std::size_t>(cells) * cellSize_;
  uint64_t* bits = BitsOf(block);
  const std::size_t bitWords = (static_cast<std::size_t>(cells) + 63) / 64;
  for (std::size_t i = 0; i < bitWords; ++i) bits[i] = 0;
  ASAN_POISON_MEMORY_REGION(block->first, static_cast<std::size_t>(cells) * cellSize_);
  block->freeCells = cells;
  block->hint = 0;
  freeCount_ += cells;
  block->newer = nullptr;
  block->older = blocks_;
  if (blocks_) blocks_->newer = block;
  blocks_ = block;
  AddToTable(block);
  return true;
}

bool CrMPool::Grow() {
  const int64_t held = CellCount();
  if (held < kSmallPoolCells) return AddBlock(kCellsPerBlock, false);
  // As much again as the pool holds, within the bounds, in whole huge pages; as many cells
  // as fit behind the block's own marks.
  const std::size_t heldBytes = static_cast<std::size_t>(held) * cellSize_;
  const std::size_t bytes = RoundUp(std::clamp(heldBytes, kLargeBlockMinBytes, kLargeBlockMaxBytes), kCrHugePageBytes);
  int32_t cells = static_cast<int32_t>(bytes / cellSize_);
  while (CellsOffset(cells) + static_cast<std::size_t>(cells) * cellSize_ > bytes) --cells;
  return AddBlock(cells, true);
}

void CrMPool::KeepOrFree(Block* block) {
  if (lastFound_ == block) lastFound_ = nullptr;
  if (current_ == block) current_ = nullptr;
  auto bytesOf = [](const Block* b) { return static_cast<std::size_t>(b->end - reinterpret_cast<const char*>(b)); };
  const std::size_t bytes = bytesOf(block);
  if (block->cells <= kCellsPerBlock) {
    FreeBlock(block);
    return;
  }
  if (spareBytes_ + bytes > kMaxSpareBytes) {
    // A block larger than the bound by itself, which only a reader's Reserve makes, is kept
    // as the only spare when it is larger than each of them: the next document of that
    // size takes it whole.
    bool largest = bytes > kMaxSpareBytes;
    for (const Block* spare = spares_; spare && largest; spare = spare->older) largest = bytesOf(spare) < bytes;
    if (!largest) {
      FreeBlock(block);
      return;
    }
    while (spares_) FreeBlock(TakeSpare(0));
  }
  ASAN_POISON_MEMORY_REGION(block->first, static_cast<std::size_t>(block->cells) * cellSize_);
  block->newer = nullptr;
  block->older = spares_;
  spares_ = block;
  spareBytes_ += bytes;
}

bool CrMPool::Reserve(int32_t count) {
  if (count <= freeCount_) return true;
  const int32_t missing = count - freeCount_;
  return AddBlock(missing > kCellsPerBlock ? missing : kCellsPerBlock, false);
}

void* CrMPool::AllocAny() {
  if (!current_ && !Grow()) return nullptr;
  Block* block = current_;
  uint64_t* bits = BitsOf(block);
  const int32_t words = (block->cells + 63) / 64;
  int32_t w = block->hint;
  while (w < words && bits[w] == ~uint64_t{0}) ++w;
  // The block has a free cell and every word below the hint is full.
  if (w == words) CrInternalErrorAt(kSource, __LINE__);
  const int32_t index = w * 64 + std::countr_one(bits[w]);
  if (index >= block->cells) CrInternalErrorAt(kSource, __LINE__);
  bits[w] |= bits[w] + 1;
  block->hint = w;
  --freeCount_;
  if (--block->freeCells == 0) {
    MarkWithFree(block->slot, false);
    current_ = FirstWithFree(block->slot + 1);
  }
  void* cell = CellAt(block, index);
  ASAN_UNPOISON_MEMORY_REGION(cell, cellSize_);
  return cell;
}

void CrMPool::Free(void* element) {
  if (!element) return;
  // A cell that is not marked in use is free already (or was never handed out): handing
  // it back again would let two elements share it. An address inside no block, or not at
  // the start of a cell, was never handed out either.
  Block* block = nullptr;
  int32_t index = 0;
  if (!FindCell(element, &block, &index) || !InUse(block, index)) CrInternalErrorAt(kSource, __LINE__);
  SetInUse(block, index, false);
  ASAN_POISON_MEMORY_REGION(element, cellSize_);
  if (index / 64 < block->hint) block->hint = index / 64;
  if (block->freeCells++ == 0) MarkWithFree(block->slot, true);
  ++freeCount_;
  if (!current_ || block->first < current_->first) current_ = block;
}

bool CrMPool::Holds(const void* p) const {
  Block* block = nullptr;
  int32_t index = 0;
  return p && FindCell(p, &block, &index) && InUse(block, index);
}

void CrMPool::Release() {
  // The table closes over the blocks given back in one pass at the end, rather than once
  // for each of them.
  bool removed = false;
  for (Block* block = blocks_; block;) {
    Block* older = block->older;
    const uint64_t* bits = BitsOf(block);
    const int32_t words = (block->cells + 63) / 64;
    bool inUse = false;
    for (int32_t i = 0; i < words && !inUse; ++i) inUse = bits[i] != 0;
    if (!inUse) {
      if (block->newer)
        block->newer->older = block->older;
      else
        blocks_ = block->older;
      if (block->older) block->older->newer = block->newer;
      if (table_[block->slot] != block) CrInternalErrorAt(kSource, __LINE__);
      table_[block->slot] = nullptr;
      removed = true;
      KeepOrFree(block);
    }
    block = older;
  }
  if (removed) {
    int32_t kept = 0;
    for (int32_t i = 0; i < table_.Count(); ++i)
      if (table_[i]) table_[kept++] = table_[i];
    while (table_.Count() > kept) table_.RemoveAt(table_.Count() - 1);
    Renumber();
  }
  freeCount_ = 0;
  for (Block* block = blocks_; block; block = block->older) {
    block->hint = 0;
    freeCount_ += block->freeCells;
  }
}

int32_t CrMPool::BlockCount() const {
  int32_t n = 0;
  for (const Block* b = blocks_; b; b = b->older) ++n;
  return n;
}

int64_t CrMPool::CellCount() const {
  int64_t n = 0;
  for (const Block* b = blocks_; b; b = b->older) n += b->cells;
  return n;
}

int32_t CrMPool::FreeCellCount() const {
  int32_t n = 0;
  for (const Block* b = blocks_; b; b = b->older) n += b->freeCells;
  return n;
}

void CrMPool::Discard() {
  while (blocks_) {
    Block* older = blocks_->older;
    FreeBlock(blocks_);
    blocks_ = older;
  }
  while (spares_) {
    Block* next = spares_->older;
    FreeBlock(spares_);
    spares_ = next;
  }
  spareBytes_ = 0;
  current_ = nullptr;
  freeCount_ = 0;
  table_.Empty();
  withFree_.Empty();
  lastFound_ = nullptr;
}

CrMPool* CrElementPool(CrMPoolKind kind, std::size_t elementSize, std::size_t elementAlign) {
  if (kind < 0 || kind >= kCrPoolKindCount) CrInternalErrorAt(kSource, __LINE__);
  CrMPool*& pool = gCrElementPools[kind];
  if (!pool) {
    // The pool objects are never destroyed: elements held by static objects may still go
    // back to their pools while the program ends.
    void* memory = CrAlloc(sizeof(CrMPool));
    if (!memory) return nullptr;
    pool = new (memory) CrMPool(elementSize, elementAlign);
  } else if (pool->ElementSize() != elementSize || pool->ElementAlign() != elementAlign) {
    CrInternalErrorAt(kSource, __LINE__);
  }
  return pool;
}

CrMPool* CrExistingElementPool(CrMPoolKind kind) {
  return kind >= 0 && kind < kCrPoolKindCount ? gCrElementPools[kind] : nullptr;
}

void CrPoolDelete(CrMPoolKind kind, void* element) noexcept {
  if (!element) return;
  CrMPool* pool = CrExistingElementPool(kind);
  // An element of a kind whose pool was never made cannot have come from it.
  if (!pool) CrInternalErrorAt(kSource, __LINE__);
  pool->Free(element);
}

bool CrPoolHolds(CrMPoolKind kind, const void* element) {
  const CrMPool* pool = CrExistingElementPool(kind);
  return pool && pool->Holds(element);
}

namespace {

// Entry i holds the list numbered i + 1, null once the list is forgotten; a forgotten
// list's number goes to the next list registered. A mesh registers three lists and a
// document may hold thousands of meshes, so neither a list's number nor a free number is
// searched for: an address index answers the one, a stack of the freed numbers the other.
const void** gRemovedLists = nullptr;
uint32_t gRemovedListCount = 0;  // numbers handed out so far, freed ones included
uint32_t gRemovedListCapacity = 0;
uint32_t* gFreedRemovedNumbers = nullptr;  // as many cells as gRemovedLists; last freed on top
uint32_t gFreedRemovedNumberCount = 0;

// The address index: open addressing with linear probing; a cell holds a list's number,
// 0 when empty. Its capacity is a power of two, at least twice the lists registered.
uint32_t* gRemovedListIndex = nullptr;
uint32_t gRemovedListIndexCapacity = 0;
uint32_t gRemovedListIndexShift = 0;  // 64 less the capacity's bit count
uint32_t gRegisteredRemovedLists = 0;

uint32_t HomeCell(const void* list) {
  const uint64_t key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(list)) >> 3;
  return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> gRemovedListIndexShift);
}

// The cell that holds list's number, or the empty cell where it would go.
uint32_t CellOf(const void* list) {
  const uint32_t mask = gRemovedListIndexCapacity - 1;
  uint32_t cell = HomeCell(list);
  while (gRemovedListIndex[cell] && gRemovedLists[gRemovedListIndex[cell] - 1] != list) cell = (cell + 1) & mask;
  return cell;
}

bool IsRegistered(const void* list) { return gRemovedListIndexCapacity && gRemovedListIndex[CellOf(list)] != 0; }

// Room for one more number; false (nothing changed) when memory runs out.
bool GrowRemovedTable() {
  const uint32_t capacity = gRemovedListCapacity ? gRemovedListCapacity * 2 : 16;
  auto* lists = static_cast<const void**>(CrAlloc(sizeof(void*) * capacity));
  auto* freed = static_cast<uint32_t*>(CrAlloc(sizeof(uint32_t) * capacity));
  if (!lists || !freed) {
    CrFree(static_cast<void*>(lists));
    CrFree(freed);
    return false;
  }
  std::copy_n(gRemovedLists, gRemovedListCount, lists);
  std::copy_n(gFreedRemovedNumbers, gFreedRemovedNumberCount, freed);
  CrFree(static_cast<void*>(gRemovedLists));
  CrFree(gFreedRemovedNumbers);
  gRemovedLists = lists;
  gFreedRemovedNumbers = freed;
  gRemovedListCapacity = capacity;
  return true;
}

// An index with room for one more list; false (the old index kept) when memory runs out.
bool GrowRemovedListIndex() {
  const uint32_t capacity = gRemovedListIndexCapacity ? gRemovedListIndexCapacity * 2 : 64;
  auto* cells = static_cast<uint32_t*>(CrAlloc(sizeof(uint32_t) * capacity));
  if (!cells) return false;
  std::fill_n(cells, capacity, 0u);
  CrFree(gRemovedListIndex);
  gRemovedListIndex = cells;
  gRemovedListIndexCapacity = capacity;
  gRemovedListIndexShift = 64 - static_cast<uint32_t>(std::countr_zero(capacity));
  for (uint32_t number = 1; number <= gRemovedListCount; ++number)
    if (gRemovedLists[number - 1]) gRemovedListIndex[CellOf(gRemovedLists[number - 1])] = number;
  return true;
}

// Empties an index cell, moving later cells of its probe run back so that every list is
// still found from its home cell without passing an empty one.
void EraseIndexCell(uint32_t hole) {
  const uint32_t mask = gRemovedListIndexCapacity - 1;
  for (uint32_t cell = (hole + 1) & mask; gRemovedListIndex[cell]; cell = (cell + 1) & mask) {
    const uint32_t home = HomeCell(gRemovedLists[gRemovedListIndex[cell] - 1]);
    // The list at cell may move to the hole unless its home lies after the hole.
    if (((cell - home) & mask) >= ((cell - hole) & mask)) {
      gRemovedListIndex[hole] = gRemovedListIndex[cell];
      hole = cell;
    }
  }
  gRemovedListIndex[hole] = 0;
}

}  // namespace

const void* gCrLastRemovedList = nullptr;  // the list found last, tried first
uint32_t gCrLastRemovedListNumber = 0;

bool CrRegisterRemovedList(const void* list) {
  if (!list) CrInternalErrorAt(kSource, __LINE__);
  if (IsRegistered(list)) return true;
  // Room first, so that running out records nothing.
  if (!gFreedRemovedNumberCount) {
    if (gRemovedListCount + 1 > kCrMaxRemovedListNumber) return false;
    if (gRemovedListCount == gRemovedListCapacity && !GrowRemovedTable()) return false;
  }
  if ((gRegisteredRemovedLists + 1) * 2 > gRemovedListIndexCapacity && !GrowRemovedListIndex()) return false;
  const uint32_t number =
      gFreedRemovedNumberCount ? gFreedRemovedNumbers[--gFreedRemovedNumberCount] : ++gRemovedListCount;
  gRemovedLists[number - 1] = list;
  gRemovedListIndex[CellOf(list)] = number;
  ++gRegisteredRemovedLists;
  return true;
}

void CrForgetRemovedList(const void* list) {
  if (!list || !IsRegistered(list)) return;
  if (gCrLastRemovedList == list) {
    gCrLastRemovedList = nullptr;
    gCrLastRemovedListNumber = 0;
  }
  const uint32_t cell = CellOf(list);
  const uint32_t number = gRemovedListIndex[cell];
  EraseIndexCell(cell);
  gRemovedLists[number - 1] = nullptr;
  gFreedRemovedNumbers[gFreedRemovedNumberCount++] = number;
  --gRegisteredRemovedLists;
}

uint32_t CrFindRemovedListNumber(const void* list) {
  if (!list) return 0;
  if (!IsRegistered(list)) CrInternalErrorAt(kSource, __LINE__);
  const uint32_t number = gRemovedListIndex[CellOf(list)];
  gCrLastRemovedList = list;
  gCrLastRemovedListNumber = number;
  return number;
}

void* CrRemovedListAt(uint32_t number) {
  if (number == 0 || number > gRemovedListCount) return nullptr;
  return const_cast<void*>(gRemovedLists[number - 1]);
}

void CrCompactElementPools() {
  for (CrMPoolKind kind : {kCrPoolVertices, kCrPoolLines, kCrPoolFaces})
    if (CrMPool* pool = gCrElementPools[kind]) pool->Release();
}

void CrCheckElementPoolsEmpty() {
  struct Check {
    CrMPoolKind kind;
    int report;
  };
  for (const Check& c : {Check{kCrPoolVertices, kReportVerticesLeft}, Check{kCrPoolLines, kReportLinesLeft},
                         Check{kCrPoolFaces, kReportFacesLeft}}) {
    const CrMPool* pool = gCrElementPools[c.kind];
    if (pool && !pool->IsEmpty()) CrInternalErrorAt("CrMMeshObj", c.report);
  }
}

void CrResetElementPools() {
  CrDropAllPendingIds();
  CrDropElemIndexes();
  for (CrMPool*& pool : gCrElementPools) {
    if (!pool) continue;
    pool->~CrMPool();
    CrFree(pool);
    pool = nullptr;
  }
}
