#include "engine/model/CrMElementPairs.h"

#include "engine/base/CrAlloc.h"

#include <cstdlib>
#include <utility>

CrMElementPairs::~CrMElementPairs() { std::free(pairs_); }

CrMElementPairs::CrMElementPairs(CrMElementPairs&& from) noexcept
    : pairs_(std::exchange(from.pairs_, nullptr)),
      count_(std::exchange(from.count_, 0)),
      capacity_(std::exchange(from.capacity_, 0)),
      broken_(std::exchange(from.broken_, false)) {}

CrMElementPairs& CrMElementPairs::operator=(CrMElementPairs&& from) noexcept {
  if (this == &from) return *this;
  std::free(pairs_);
  pairs_ = std::exchange(from.pairs_, nullptr);
  count_ = std::exchange(from.count_, 0);
  capacity_ = std::exchange(from.capacity_, 0);
  broken_ = std::exchange(from.broken_, false);
  return *this;
}

void CrMElementPairs::Append(CrMElement* element, CrMElement* other) {
  if (broken_) return;
  if (count_ == capacity_) {
    const int32_t grown = capacity_ < 16 ? 16 : (capacity_ > (1 << 29) ? -1 : capacity_ * 2);
    void* more = grown > 0 ? std::realloc(pairs_, sizeof(Pair) * static_cast<size_t>(grown)) : nullptr;
    if (!more) {
      broken_ = true;
      return;
    }
    pairs_ = static_cast<Pair*>(more);
    capacity_ = grown;
    // A step that removes a region of a hundred thousand elements notes megabytes of
    // removals, written once from the front: huge pages spare a page fault per 4 KiB.
    CrAdviseHugePages(pairs_, sizeof(Pair) * static_cast<size_t>(grown));
  }
  pairs_[count_++] = {element, other};
}

void CrMElementPairs::Release() {
  std::free(pairs_);
  pairs_ = nullptr;
  count_ = 0;
  capacity_ = 0;
  broken_ = false;
}
