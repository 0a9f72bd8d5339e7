/*
 * Stores pairs in separately allocated blocks, so growth adds a block and moves no pair already
 * written. NextBlock aims tail_ and tailEnd_ at the block to fill; Clear rewinds to the first
 * block and keeps the memory, while Release frees it. A failed NextBlock sets broken_, and further
 * calls fail until that is reset.
 */
#include "engine/model/CrMElementPairs.h"

#include <cstdlib>
#include <utility>

#include "engine/base/CrAlloc.h"

CrMElementPairs::~CrMElementPairs() { FreeBlocks(); }

// The source is left empty, so its destructor frees none of the blocks taken over.
CrMElementPairs::CrMElementPairs(CrMElementPairs&& from) noexcept
    : blocks_(std::exchange(from.blocks_, nullptr)),
      tail_(std::exchange(from.tail_, nullptr)),
      tailEnd_(std::exchange(from.tailEnd_, nullptr)),
      count_(std::exchange(from.count_, 0)),
      blockCount_(std::exchange(from.blockCount_, 0)),
      broken_(std::exchange(from.broken_, false)) {}

CrMElementPairs& CrMElementPairs::operator=(CrMElementPairs&& from) noexcept {
  if (this == &from) return *this;
  FreeBlocks();
  blocks_ = std::exchange(from.blocks_, nullptr);
  tail_ = std::exchange(from.tail_, nullptr);
  tailEnd_ = std::exchange(from.tailEnd_, nullptr);
  count_ = std::exchange(from.count_, 0);
  blockCount_ = std::exchange(from.blockCount_, 0);
  broken_ = std::exchange(from.broken_, false);
  return *this;
}

void CrMElementPairs::Clear() {
  count_ = 0;
  broken_ = false;
  tail_ = blockCount_ > 0 ? blocks_[0] : nullptr;
  tailEnd_ = blockCount_ > 0 ? tail_ + BlockSize(0) : nullptr;
}

bool CrMElementPairs::NextBlock() {
  if (broken_) return false;
  const int32_t block = count_ == 0 ? 0 : BlockOf(count_);
  if (block >= kMaxBlocks) {
    broken_ = true;
    return false;
  }
  // Blocks kept by Clear are used again: with three made, blocks 0 to 2 only move the tail, and
  // block 3 allocates.
  if (block == blockCount_) {
    if (!blocks_) {
      // Sized for kMaxBlocks at once, so the table itself never has to grow.
      blocks_ = static_cast<Pair**>(std::malloc(sizeof(Pair*) * kMaxBlocks));
      if (!blocks_) {
        broken_ = true;
        return false;
      }
    }
    const std::size_t bytes = BlockBytes(block);
    // A step that removes a region of a hundred thousand elements notes megabytes of
    // removals, written once from the front: huge blocks spare a page fault per 4 KiB, and
    // the next such step writes the same memory again.
    void* made = bytes >= kCrHugePageAdviceBytes ? CrAllocHugeBlock(bytes) : std::malloc(bytes);
    if (!made) {
      broken_ = true;
      return false;
    }
    blocks_[blockCount_++] = static_cast<Pair*>(made);
  }
  tail_ = blocks_[block];
  tailEnd_ = tail_ + BlockSize(block);
  return true;
}

void CrMElementPairs::FreeBlocks() {
  for (int32_t i = 0; i < blockCount_; ++i) {
    const std::size_t bytes = BlockBytes(i);
    // Has to make the same choice by size as NextBlock, so that each block returns to the
    // allocator it came from.
    if (bytes >= kCrHugePageAdviceBytes)
      CrFreeHugeBlock(blocks_[i], bytes);
    else
      std::free(blocks_[i]);
  }
  std::free(blocks_);
  blocks_ = nullptr;
  tail_ = nullptr;
  tailEnd_ = nullptr;
  blockCount_ = 0;
}

void CrMElementPairs::Release() {
  FreeBlocks();
  count_ = 0;
  broken_ = false;
}
