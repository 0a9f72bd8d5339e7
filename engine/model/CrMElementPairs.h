#pragma once
// A growing array of element pairs kept beside the element lists, never inside the
// elements: a list's removals in an open edit step (each element with the element that
// stood before it), and an undo step's plan for putting removed elements back where they
// stood (each element with the element it goes behind, null for the list's front).
//
// The memory comes from the C heap, not the engine heap: running out only marks the array
// broken, and whoever reads it then leaves the order as it would be without it (an undo
// that gives back the right elements in another order), never a failed edit.
//
// The pairs lie in blocks that double in size, the first of 16 pairs, so that growing
// never moves what is written: a step that removes a million elements writes its notes
// once, into memory touched once, instead of copying them at every doubling.
#include <cstddef>
#include <cstdint>

class CrMElement;

class CrMElementPairs {
 public:
  struct Pair {
    CrMElement* element;
    CrMElement* other;
  };

  CrMElementPairs() = default;
  ~CrMElementPairs();
  CrMElementPairs(const CrMElementPairs&) = delete;
  CrMElementPairs& operator=(const CrMElementPairs&) = delete;
  CrMElementPairs(CrMElementPairs&& from) noexcept;
  CrMElementPairs& operator=(CrMElementPairs&& from) noexcept;

  void Append(CrMElement* element, CrMElement* other) {
    if (tail_ == tailEnd_ && !NextBlock()) return;
    *tail_++ = {element, other};
    ++count_;
  }
  // Empty and whole again; the memory is kept for the next step.
  void Clear();
  // Empty, whole, and the memory given back.
  void Release();
  // Marks the array as not to be trusted (a pair could not be kept); pairs appended
  // after that are not kept.
  void MarkBroken() {
    broken_ = true;
    tailEnd_ = tail_;
  }

  int32_t Count() const { return count_; }
  bool IsEmpty() const { return count_ == 0; }
  bool IsBroken() const { return broken_; }
  const Pair& At(int32_t i) const {
    const int32_t block = BlockOf(i);
    return blocks_[block][i - BlockStart(block)];
  }

  // Walks the pairs in order, block by block.
  class Iterator {
   public:
    const Pair& operator*() const { return *at_; }
    Iterator& operator++() {
      ++index_;
      if (++at_ == blockEnd_ && index_ < owner_->count_) {
        ++block_;
        at_ = owner_->blocks_[block_];
        blockEnd_ = at_ + BlockSize(block_);
      }
      return *this;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }
    bool operator!=(const Iterator& other) const { return index_ != other.index_; }

   private:
    friend class CrMElementPairs;
    Iterator(const CrMElementPairs* owner, int32_t index) : owner_(owner), index_(index) {
      if (index < owner->count_) {
        at_ = owner->blocks_[0];
        blockEnd_ = at_ + BlockSize(0);
      }
    }
    const CrMElementPairs* owner_;
    int32_t index_;
    int32_t block_ = 0;
    const Pair* at_ = nullptr;
    const Pair* blockEnd_ = nullptr;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, count_); }

 private:
  static constexpr int32_t kFirstBlockPairs = 16;
  // Blocks of 16 << k pairs for k below this hold about a billion pairs in all.
  static constexpr int32_t kMaxBlocks = 26;
  static int32_t BlockSize(int32_t block) { return kFirstBlockPairs << block; }
  static std::size_t BlockBytes(int32_t block) { return sizeof(Pair) * static_cast<std::size_t>(BlockSize(block)); }
  static int32_t BlockStart(int32_t block) { return kFirstBlockPairs * ((1 << block) - 1); }
  static int32_t BlockOf(int32_t i) {
    const uint32_t shifted = static_cast<uint32_t>(i) / kFirstBlockPairs + 1;
    return 31 - __builtin_clz(shifted);
  }
  // Points the tail at the block that starts at count_, making it when it is not there yet;
  // false (and broken) when it cannot be had.
  bool NextBlock();
  void FreeBlocks();

  Pair** blocks_ = nullptr;  // kMaxBlocks entries once the first pair came
  Pair* tail_ = nullptr;     // where the next pair goes
  Pair* tailEnd_ = nullptr;  // the end of the tail's block
  int32_t count_ = 0;
  int32_t blockCount_ = 0;  // blocks made
  bool broken_ = false;
};
