#pragma once
// A process-wide table that names objects of one class by 32-bit numbers: an element held
// by the hundred thousand keeps the number of what it points to in half the room of an
// address. Number 0 names nothing, and looking it up costs no test. A number given back is
// the next handed out. The table lives on the plain heap, so that the engine heap's failure
// tests see no new point where an edit can run out of memory. Single-threaded, like the
// rest of the engine.
#include <cstdint>
#include <cstdlib>
#include <cstring>

template <class T>
class CrMSlotTable {
 public:
  // The object of a number; null for 0 and for a number given back.
  static T* At(uint32_t number) { return slots_[number]; }
  // A number for p (not null); 0 when the heap has no room for the table to grow.
  static uint32_t Acquire(T* p) {
    uint32_t number;
    if (freeCount_ > 0) {
      number = free_[--freeCount_];
    } else {
      if (used_ == capacity_ && !Grow()) return 0;
      number = used_++;
    }
    slots_[number] = p;
    return number;
  }
  // Gives a number of Acquire back; 0 is ignored.
  static void Release(uint32_t number) {
    if (number == 0) return;
    slots_[number] = nullptr;
    free_[freeCount_++] = number;
  }
  // Numbers in use.
  static uint32_t InUse() { return used_ - 1 - freeCount_; }

 private:
  static bool Grow() {
    if (capacity_ >= (1u << 31)) return false;
    const uint32_t capacity = capacity_ < 64 ? 64 : capacity_ * 2;
    T** grown = static_cast<T**>(std::malloc(sizeof(T*) * capacity));
    uint32_t* grownFree = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * capacity));
    if (!grown || !grownFree) {
      std::free(grown);
      std::free(grownFree);
      return false;
    }
    std::memcpy(grown, slots_, sizeof(T*) * used_);
    if (freeCount_ > 0) std::memcpy(grownFree, free_, sizeof(uint32_t) * freeCount_);
    if (slots_ != none_) std::free(slots_);
    std::free(free_);
    slots_ = grown;
    free_ = grownFree;
    capacity_ = capacity;
    return true;
  }

  static inline T* none_[1] = {nullptr};
  static inline T** slots_ = none_;  // slot 0 stays null
  static inline uint32_t* free_ = nullptr;
  static inline uint32_t used_ = 1;  // numbers below this one have been handed out
  static inline uint32_t capacity_ = 1;
  static inline uint32_t freeCount_ = 0;
};
