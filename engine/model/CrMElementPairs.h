#pragma once
// A growing array of element pairs kept beside the element lists, never inside the
// elements: a list's removals in an open edit step (each element with the element that
// stood before it), and an undo step's plan for putting removed elements back where they
// stood (each element with the element it goes behind, null for the list's front).
//
// The memory comes from the C heap, not the engine heap: running out only marks the array
// broken, and whoever reads it then leaves the order as it would be without it (an undo
// that gives back the right elements in another order), never a failed edit.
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

  void Append(CrMElement* element, CrMElement* other);
  // Empty and whole again; the memory is kept for the next step.
  void Clear() {
    count_ = 0;
    broken_ = false;
  }
  // Empty, whole, and the memory given back.
  void Release();
  // Marks the array as not to be trusted (a pair could not be kept).
  void MarkBroken() { broken_ = true; }

  int32_t Count() const { return count_; }
  bool IsEmpty() const { return count_ == 0; }
  bool IsBroken() const { return broken_; }
  const Pair& At(int32_t i) const { return pairs_[i]; }
  const Pair* begin() const { return pairs_; }
  const Pair* end() const { return pairs_ + count_; }

 private:
  Pair* pairs_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
  bool broken_ = false;
};
