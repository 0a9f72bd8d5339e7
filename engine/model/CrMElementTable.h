#pragma once
// A table of values by element address for the work of one call: open addressing with
// linear probing in one block of the plain heap, grown by doubling. A step of a large edit
// meets millions of elements, and a table of nodes, an allocation each, costs more than
// the edit it serves; the engine's heap is left alone, so that such a table adds no point
// where an edit can run out of memory, and a caller that finds no room takes a way that
// needs none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/model/CrMElement.h"

template <class Value>
class CrMElementTable {
 public:
  struct Entry {
    const CrMElement* element;  // null for an empty slot
    Value value;
  };

  CrMElementTable() = default;
  ~CrMElementTable() { std::free(slots_); }
  CrMElementTable(const CrMElementTable&) = delete;
  CrMElementTable& operator=(const CrMElementTable&) = delete;

  // Room for about that many elements; false when the heap has none.
  bool Reserve(std::size_t elements) {
    std::size_t capacity = 64;
    while (capacity < elements + elements / 2) capacity *= 2;
    return Rehash(capacity);
  }

  // The entry of e, or null (always for null).
  Entry* Find(const CrMElement* e) const {
    if (!e || !slots_) return nullptr;
    for (std::size_t i = Home(e);; i = (i + 1) & mask_) {
      if (slots_[i].element == e) return &slots_[i];
      if (!slots_[i].element) return nullptr;
    }
  }

  // The entry of e, made with value first when it has none; null when the table cannot
  // grow or e is null. Entries move when the table grows: a pointer holds until the next
  // call that may add one.
  Entry* FindOrAdd(const CrMElement* e, const Value& first) {
    if (!e || !slots_) return nullptr;
    if (Entry* found = Find(e)) return found;
    if ((count_ + 1) * 10 > (mask_ + 1) * 7 && !Rehash((mask_ + 1) * 2)) return nullptr;
    std::size_t i = Home(e);
    while (slots_[i].element) i = (i + 1) & mask_;
    slots_[i] = {e, first};
    ++count_;
    return &slots_[i];
  }

  // Asks for the slot where e's probe starts, for a look-up some steps later.
  void Prefetch(const CrMElement* e) const {
    if (e && slots_) __builtin_prefetch(&slots_[Home(e)]);
  }

 private:
  std::size_t Home(const CrMElement* e) const {
    const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(e));
    return static_cast<std::size_t>((address * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  bool Rehash(std::size_t capacity) {
    auto* fresh = static_cast<Entry*>(std::calloc(capacity, sizeof(Entry)));
    if (!fresh) return false;
    Entry* old = slots_;
    const std::size_t oldCapacity = slots_ ? mask_ + 1 : 0;
    slots_ = fresh;
    mask_ = capacity - 1;
    shift_ = 64;
    for (std::size_t c = capacity; c > 1; c /= 2) --shift_;
    for (std::size_t k = 0; k < oldCapacity; ++k) {
      if (!old[k].element) continue;
      std::size_t i = Home(old[k].element);
      while (slots_[i].element) i = (i + 1) & mask_;
      slots_[i] = old[k];
    }
    std::free(old);
    return true;
  }

  Entry* slots_ = nullptr;
  std::size_t mask_ = 0;
  int shift_ = 64;
  std::size_t count_ = 0;
};
