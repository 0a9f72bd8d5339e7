#include "engine/model/CrMElementPool.h"

#include <cstddef>
#include <new>

#include "engine/base/CrAlloc.h"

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

CrMPool* gPools[kCrPoolKindCount] = {};

}  // namespace

CrMPool::CrMPool(std::size_t elementSize, std::size_t elementAlign)
    : elementSize_(elementSize), elementAlign_(elementAlign) {
  // Blocks come from the heap, which aligns no further than max_align_t.
  if (elementAlign == 0 || (elementAlign & (elementAlign - 1)) != 0 || elementAlign > alignof(std::max_align_t))
    CrInternalErrorAt(kSource, __LINE__);
  const std::size_t align = elementAlign > alignof(void*) ? elementAlign : alignof(void*);
  elementOffset_ = RoundUp(sizeof(void*), align);
  cellSize_ = RoundUp(elementOffset_ + (elementSize ? elementSize : 1), align);
  cellsOffset_ = RoundUp(sizeof(Block), align);
}

CrMPool::~CrMPool() { Discard(); }

void** CrMPool::CellAt(Block* block, int32_t index) const {
  return reinterpret_cast<void**>(reinterpret_cast<char*>(block) + cellsOffset_ +
                                  static_cast<std::size_t>(index) * cellSize_);
}

void* CrMPool::ElementOf(void** cell) const { return reinterpret_cast<char*>(cell) + elementOffset_; }

void** CrMPool::CellOf(void* element) const {
  return reinterpret_cast<void**>(static_cast<char*>(element) - elementOffset_);
}

CrMPool::Block* CrMPool::Oldest() const {
  Block* b = blocks_;
  while (b && b->older) b = b->older;
  return b;
}

void CrMPool::FreeBlock(Block* block) {
  ASAN_UNPOISON_MEMORY_REGION(block, cellsOffset_ + static_cast<std::size_t>(block->cells) * cellSize_);
  CrFree(block);
}

// A new most recent block of the given number of cells, its cells put in front of the
// free list in ascending order.
bool CrMPool::AddBlock(int32_t cells) {
  Block* block = nullptr;
  if (cells > kCellsPerBlock && spare_) {
    // A large block kept from an earlier document is taken whole when it is large enough:
    // its memory has been touched already, which fresh memory has not.
    if (spare_->cells >= cells) {
      block = spare_;
      cells = block->cells;
    } else {
      FreeBlock(spare_);
    }
    spare_ = nullptr;
  }
  if (!block) block = static_cast<Block*>(CrAlloc(cellsOffset_ + static_cast<std::size_t>(cells) * cellSize_));
  if (!block) return false;
  for (int32_t i = 0; i < cells; ++i) {
    void** cell = CellAt(block, i);
    *cell = i + 1 < cells ? static_cast<void*>(CellAt(block, i + 1)) : static_cast<void*>(freeCells_);
    ASAN_POISON_MEMORY_REGION(ElementOf(cell), cellSize_ - elementOffset_);
  }
  freeCells_ = CellAt(block, 0);
  freeCount_ += cells;
  block->cells = cells;
  block->newer = nullptr;
  block->older = blocks_;
  if (blocks_) blocks_->newer = block;
  blocks_ = block;
  return true;
}

void CrMPool::KeepOrFree(Block* block) {
  if (block->cells <= kCellsPerBlock) {
    FreeBlock(block);
    return;
  }
  // The largest block Reserve made stays as the spare.
  if (spare_ && spare_->cells >= block->cells) {
    FreeBlock(block);
    return;
  }
  if (spare_) FreeBlock(spare_);
  spare_ = block;
}

bool CrMPool::Reserve(int32_t count) {
  if (count <= freeCount_) return true;
  const int32_t missing = count - freeCount_;
  return AddBlock(missing > kCellsPerBlock ? missing : kCellsPerBlock);
}

void* CrMPool::Alloc() {
  if (!freeCells_ && !AddBlock(kCellsPerBlock)) return nullptr;
  void** cell = freeCells_;
  freeCells_ = static_cast<void**>(*cell);
  --freeCount_;
  *cell = InUseMark();
  ASAN_UNPOISON_MEMORY_REGION(ElementOf(cell), cellSize_ - elementOffset_);
  return ElementOf(cell);
}

void CrMPool::Free(void* element) {
  if (!element) return;
  void** cell = CellOf(element);
  // A cell that is not marked in use is already on the free list (or was never handed
  // out): linking it again would make the free list hand it out twice.
  if (!InUse(cell)) CrInternalErrorAt(kSource, __LINE__);
  *cell = freeCells_;
  freeCells_ = cell;
  ++freeCount_;
  ASAN_POISON_MEMORY_REGION(element, cellSize_ - elementOffset_);
}

void CrMPool::Release() {
  for (Block* block = blocks_; block;) {
    Block* older = block->older;
    bool inUse = false;
    for (int32_t i = 0; i < block->cells && !inUse; ++i) inUse = InUse(CellAt(block, i));
    if (!inUse) {
      if (block->newer)
        block->newer->older = block->older;
      else
        blocks_ = block->older;
      if (block->older) block->older->newer = block->newer;
      KeepOrFree(block);
    }
    block = older;
  }
  freeCells_ = nullptr;
  freeCount_ = 0;
  void** last = nullptr;
  for (Block* block = Oldest(); block; block = block->newer) {
    for (int32_t i = 0; i < block->cells; ++i) {
      void** cell = CellAt(block, i);
      if (InUse(cell)) continue;
      ++freeCount_;
      if (last)
        *last = cell;
      else
        freeCells_ = cell;
      last = cell;
    }
  }
  if (last) *last = nullptr;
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
  for (void** cell = freeCells_; cell; cell = static_cast<void**>(*cell)) ++n;
  return n;
}

void CrMPool::Discard() {
  while (blocks_) {
    Block* older = blocks_->older;
    FreeBlock(blocks_);
    blocks_ = older;
  }
  if (spare_) FreeBlock(spare_);
  spare_ = nullptr;
  freeCells_ = nullptr;
  freeCount_ = 0;
}

CrMPool* CrElementPool(CrMPoolKind kind, std::size_t elementSize, std::size_t elementAlign) {
  if (kind < 0 || kind >= kCrPoolKindCount) CrInternalErrorAt(kSource, __LINE__);
  CrMPool*& pool = gPools[kind];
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
  return kind >= 0 && kind < kCrPoolKindCount ? gPools[kind] : nullptr;
}

void CrPoolDelete(CrMPoolKind kind, void* element) noexcept {
  if (!element) return;
  CrMPool* pool = CrExistingElementPool(kind);
  // An element of a kind whose pool was never made cannot have come from it.
  if (!pool) CrInternalErrorAt(kSource, __LINE__);
  pool->Free(element);
}

void CrCompactElementPools() {
  for (CrMPoolKind kind : {kCrPoolVertices, kCrPoolLines, kCrPoolFaces})
    if (CrMPool* pool = gPools[kind]) pool->Release();
}

void CrCheckElementPoolsEmpty() {
  struct Check {
    CrMPoolKind kind;
    int report;
  };
  for (const Check& c : {Check{kCrPoolVertices, kReportVerticesLeft}, Check{kCrPoolLines, kReportLinesLeft},
                         Check{kCrPoolFaces, kReportFacesLeft}}) {
    const CrMPool* pool = gPools[c.kind];
    if (pool && !pool->IsEmpty()) CrInternalErrorAt("CrMMeshObj", c.report);
  }
}

void CrResetElementPools() {
  for (CrMPool*& pool : gPools) {
    if (!pool) continue;
    pool->~CrMPool();
    CrFree(pool);
    pool = nullptr;
  }
}
