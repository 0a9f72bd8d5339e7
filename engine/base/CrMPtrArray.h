#pragma once
// The engine's growable arrays: one layout and one growth rule for pointer arrays and
// record arrays alike. Capacity starts at 5; the first block holds 10 elements and each
// later block twice as many. A failed append leaves the array exactly as it was.
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"

template <class T>
class CrMArray {
  static_assert(std::is_trivially_copyable_v<T>, "engine arrays hold plain records");

 public:
  static constexpr int32_t kInitialCapacity = 5;

  CrMArray() = default;
  ~CrMArray() { FreeBlock(data_, capacity_); }
  CrMArray(const CrMArray&) = delete;
  CrMArray& operator=(const CrMArray&) = delete;
  CrMArray(CrMArray&& other) noexcept { Swap(other); }
  CrMArray& operator=(CrMArray&& other) noexcept {
    if (this != &other) {
      Clear();
      Swap(other);
    }
    return *this;
  }

  // Appends a copy of value; false (array unchanged) when memory runs out.
  bool Add(const T& value) {
    if (count_ < capacity_ && data_) {
      data_[count_++] = value;
      return true;
    }
    const int64_t grown = int64_t{capacity_} * 2;
    if (grown > INT32_MAX || !Reserve(static_cast<int32_t>(grown))) return false;
    data_[count_++] = value;
    return true;
  }

  // Makes room for at least capacity elements in one block, so that a caller that knows
  // how many follow touches the heap once; false (array unchanged) when memory runs out.
  bool Reserve(int32_t capacity) {
    if (capacity <= capacity_ && data_) return true;
    if (capacity <= 0 || capacity > INT32_MAX / static_cast<int64_t>(sizeof(T))) return capacity <= 0;
    return MoveTo(capacity);
  }

  // Add that records the out-of-memory failure in the engine error state.
  bool AddOrFail(const T& value) {
    if (Add(value)) return true;
    CrSetNoMemory();
    return false;
  }

  // Removes the element at index (0 <= index < count), moving the tail down by one.
  void RemoveAt(int32_t index) {
    if (index < count_ - 1)
      std::memmove(static_cast<void*>(data_ + index), data_ + index + 1,
                   static_cast<std::size_t>(count_ - index - 1) * sizeof(T));
    --count_;
  }

  // Moves the elements to a block of their own count, giving back the room past them, when
  // the heap has one; otherwise (or when there is no room past them) the array stays as it
  // is. An empty array frees its block.
  void ShrinkToFit() {
    if (count_ == 0) {
      Clear();
      return;
    }
    if (count_ < capacity_ && data_) MoveTo(count_);
  }

  // Count 0; the block stays for the records that follow, so that an array filled anew
  // every frame allocates only while it grows.
  void Empty() { count_ = 0; }

  // Frees the block; the array starts again from its first capacity.
  void Clear() {
    FreeBlock(data_, capacity_);
    data_ = nullptr;
    count_ = 0;
    capacity_ = growStep_;
  }

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  bool IsEmpty() const { return count_ == 0; }
  T GetAt(int32_t index) const { return data_[index]; }
  void SetAt(int32_t index, const T& value) { data_[index] = value; }
  T* ElementAt(int32_t index) { return data_ + index; }
  const T* ElementAt(int32_t index) const { return data_ + index; }
  T& operator[](int32_t index) { return data_[index]; }
  const T& operator[](int32_t index) const { return data_[index]; }
  T* Data() { return data_; }
  const T* Data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + count_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + count_; }

 protected:
  // The elements moved to a new block of capacity (at least the count); false (array
  // unchanged) when it cannot be allocated.
  bool MoveTo(int32_t capacity) {
    T* block = AllocBlock(capacity);
    if (!block) return false;
    if (count_ > 0) std::memcpy(static_cast<void*>(block), data_, static_cast<std::size_t>(count_) * sizeof(T));
    FreeBlock(data_, capacity_);
    data_ = block;
    capacity_ = capacity;
    return true;
  }
  // A large block is a huge block (CrAllocLarge): the memory a large array of an earlier
  // operation gave back, rather than fresh pages to be cleared. The capacity tells which
  // kind a block is when it is freed.
  static T* AllocBlock(int32_t capacity) {
    return static_cast<T*>(CrAllocLarge(static_cast<std::size_t>(capacity) * sizeof(T)));
  }
  static void FreeBlock(T* block, int32_t capacity) {
    CrFreeLarge(block, static_cast<std::size_t>(capacity) * sizeof(T));
  }

  void Swap(CrMArray& other) noexcept {
    std::swap(count_, other.count_);
    std::swap(capacity_, other.capacity_);
    std::swap(growStep_, other.growStep_);
    std::swap(data_, other.data_);
  }

  int32_t count_ = 0;
  int32_t capacity_ = kInitialCapacity;
  int32_t growStep_ = kInitialCapacity;
  T* data_ = nullptr;
};

// Array of object and element pointers; it does not own what they point to.
template <class T>
class CrMPtrArray : public CrMArray<T*> {
 public:
  // Removes the first element equal to p; false when it is absent.
  bool Remove(const T* p) {
    for (int32_t i = 0; i < this->count_; ++i) {
      if (this->data_[i] == p) {
        this->RemoveAt(i);
        return true;
      }
    }
    return false;
  }
  bool Contains(const T* p) const { return IndexOf(p) >= 0; }
  int32_t IndexOf(const T* p) const {
    for (int32_t i = 0; i < this->count_; ++i)
      if (this->data_[i] == p) return i;
    return -1;
  }
};

using CrMIntArray = CrMArray<int32_t>;
using CrMDoubleArray = CrMArray<double>;
