#include "engine/model/CrMRemovedOrder.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace {

int32_t BaseState(const CrMElement* e) {
  return e->editState >= CrMElement::kSuspendedOffset ? e->editState - CrMElement::kSuspendedOffset : e->editState;
}

bool MadeInStep(const CrMElement* e) {
  const int32_t s = BaseState(e);
  return s == CrMElement::kCreated || s == CrMElement::kCreatedRemoved;
}

// The elements the replay meets, by address: the links the backward replay gave each (its
// own links until the replay changes them) and, for a removed element, its removal's
// number. Open addressing with linear probing in one block of the plain heap, as the
// planning needs no memory from the engine's heap: a step with a million removals meets
// some millions of elements, and a table of nodes, one allocation each, took several times
// longer than the edit it planned for.
class ReplayTable {
 public:
  struct Entry {
    const CrMElement* element;  // null for an empty slot
    CrMElement* prev;
    CrMElement* next;
    int32_t removal;  // the removal's number for a removed element, else -1
  };

  ReplayTable() = default;
  ~ReplayTable() { std::free(slots_); }
  ReplayTable(const ReplayTable&) = delete;
  ReplayTable& operator=(const ReplayTable&) = delete;

  // Room for about that many elements; false when the heap has none.
  bool Reserve(std::size_t elements) {
    std::size_t capacity = 64;
    while (capacity < elements + elements / 2) capacity *= 2;
    return Rehash(capacity);
  }

  // The entry of e, or null.
  Entry* Find(const CrMElement* e) const {
    if (!e) return nullptr;
    for (std::size_t i = Home(e);; i = (i + 1) & mask_) {
      if (slots_[i].element == e) return &slots_[i];
      if (!slots_[i].element) return nullptr;
    }
  }

  // The entry of e, made with e's own links when it has none; null when the table cannot
  // grow. Entries move when the table grows: a pointer holds until the next call.
  Entry* Links(CrMElement* e) {
    if (Entry* found = Find(e)) return found;
    if ((count_ + 1) * 10 > (mask_ + 1) * 7 && !Rehash((mask_ + 1) * 2)) return nullptr;
    std::size_t i = Home(e);
    while (slots_[i].element) i = (i + 1) & mask_;
    slots_[i] = {e, e->prev, e->next, -1};
    ++count_;
    return &slots_[i];
  }

  // Asks for the slot where e's entry starts its probe: the look-ups go all over a table
  // of megabytes, and the removals come from an array that says which ones are next.
  void Prefetch(const CrMElement* e) const {
    if (e) __builtin_prefetch(&slots_[Home(e)]);
  }

  // e's links as the replay left them.
  CrMElement* PrevOf(const CrMElement* e) const {
    const Entry* found = Find(e);
    return found ? found->prev : e->prev;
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

// Where each removed element goes behind, by removal number.
struct Behind {
  CrMElement* element = nullptr;  // null for the front
  bool known = false;             // the element comes back
  bool planned = false;           // its pair is in the plan
};

}  // namespace

void CrPlanRemovedOrderBehind(CrMElement* front, const CrMElementPairs& removals, CrMElementPairs* plan) {
  plan->Clear();
  if (removals.IsEmpty()) return;
  if (removals.IsBroken()) {
    plan->MarkBroken();
    return;
  }
  const int32_t count = removals.Count();
  ReplayTable replayed;
  std::unique_ptr<Behind[]> behind(new (std::nothrow) Behind[static_cast<std::size_t>(count)]);
  if (!behind || !replayed.Reserve(2 * static_cast<std::size_t>(count))) {
    plan->MarkBroken();
    return;
  }
  // The removals replayed backwards: each element goes back behind the element it stood
  // behind, in the links the replay keeps.
  constexpr int32_t kAhead = 8;
  for (int32_t i = count - 1; i >= 0; --i) {
    if (i >= kAhead) {
      const CrMElementPairs::Pair& coming = removals.At(i - kAhead);
      replayed.Prefetch(coming.element);
      replayed.Prefetch(coming.other);
      for (const CrMElement* c : {coming.element, coming.other})
        if (c) __builtin_prefetch(&c->prev);
    }
    CrMElement* e = removals.At(i).element;
    CrMElement* before = removals.At(i).other;
    ReplayTable::Entry* own = e && before && e != front ? replayed.Links(e) : nullptr;
    if (!own || own->removal >= 0) {
      plan->MarkBroken();
      return;
    }
    own->removal = i;
    ReplayTable::Entry* previous = replayed.Links(before);
    if (!previous) {
      plan->MarkBroken();
      return;
    }
    CrMElement* after = previous->next;
    previous->next = e;
    own = replayed.Links(e);
    own->prev = before;
    own->next = after;
    if (after) {
      ReplayTable::Entry* following = replayed.Links(after);
      if (!following) {
        plan->MarkBroken();
        return;
      }
      following->prev = e;
    }
  }
  // Each element that comes back, behind the nearest element before it that stays.
  int32_t known = 0;
  for (int32_t i = 0; i < count; ++i) {
    // Two removals' distance ahead their slots and cells, one distance ahead (the slots
    // there by then) the elements they stand behind.
    if (i + 2 * kAhead < count) {
      const CrMElement* coming = removals.At(i + 2 * kAhead).element;
      replayed.Prefetch(coming);
      __builtin_prefetch(coming);
    }
    if (i + kAhead < count) {
      const CrMElement* coming = removals.At(i + kAhead).element;
      if (const CrMElement* a = replayed.PrevOf(coming)) {
        __builtin_prefetch(a);
        replayed.Prefetch(a);
      }
    }
    CrMElement* e = removals.At(i).element;
    if (BaseState(e) != CrMElement::kRemoved) continue;
    CrMElement* a = replayed.PrevOf(e);
    while (a && a != front && MadeInStep(a)) a = replayed.PrevOf(a);
    if (!a) {
      plan->MarkBroken();
      return;
    }
    behind[static_cast<std::size_t>(i)] = {a == front ? nullptr : a, true, false};
    ++known;
  }
  // The removal of a removed element that comes back, or -1.
  auto comingBack = [&](const CrMElement* e) -> int32_t {
    const ReplayTable::Entry* found = replayed.Find(e);
    const int32_t r = found ? found->removal : -1;
    return r >= 0 && behind[static_cast<std::size_t>(r)].known ? r : -1;
  };
  // Each pair after the pair of the element it goes behind, when that comes back too.
  std::vector<int32_t> chain;
  for (int32_t i = 0; i < count; ++i) {
    if (i + 2 * kAhead < count) replayed.Prefetch(removals.At(i + 2 * kAhead).element);
    if (i + kAhead < count) {
      const ReplayTable::Entry* coming = replayed.Find(removals.At(i + kAhead).element);
      if (coming && coming->removal >= 0) __builtin_prefetch(&behind[static_cast<std::size_t>(coming->removal)]);
    }
    chain.clear();
    for (int32_t r = comingBack(removals.At(i).element); r >= 0 && !behind[static_cast<std::size_t>(r)].planned;
         r = comingBack(behind[static_cast<std::size_t>(r)].element)) {
      chain.push_back(r);
      if (chain.size() > static_cast<std::size_t>(known)) {  // a loop: the notes do not describe one list
        plan->Clear();
        plan->MarkBroken();
        return;
      }
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      Behind& b = behind[static_cast<std::size_t>(*it)];
      plan->Append(removals.At(*it).element, b.element);
      b.planned = true;
    }
  }
}
