#include "engine/model/CrMRemovedOrder.h"

#include "engine/model/CrMElementTable.h"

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

// The links the backward replay gave an element (its own links until the replay changes
// them) and, for a removed element, its removal's number, else -1. An element that the
// replay put something in front of keeps its own next link unread until it is asked for:
// reading it would wait for the element's cell, which nothing asked for ahead.
struct Replayed {
  CrMElement* prev;
  CrMElement* next;
  int32_t removal;
  bool nextUnread;
};

class ReplayTable : public CrMElementTable<Replayed> {
 public:
  // The entry of e, made with e's own links when it has none; null when the table cannot
  // grow.
  Entry* Links(CrMElement* e) { return FindOrAdd(e, {e->prev, e->next, -1, false}); }

  // The entry of e, made without reading e when it has none, for a caller about to set its
  // previous link (its next link is read when asked for); null when the table cannot grow.
  Entry* LinksUnread(CrMElement* e) { return FindOrAdd(e, {nullptr, nullptr, -1, true}); }

  // The next link of an entry as the replay left it.
  static CrMElement* NextOf(Entry* entry) {
    if (entry->value.nextUnread) {
      entry->value.next = entry->element->next;
      entry->value.nextUnread = false;
    }
    return entry->value.next;
  }

  // e's links as the replay left them.
  CrMElement* PrevOf(const CrMElement* e) const {
    const Entry* found = Find(e);
    return found ? found->value.prev : e->prev;
  }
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
  // behind, in the links the replay keeps. A removed element's own links, those of the
  // removed list, are never read: the replay gives it both.
  constexpr int32_t kAhead = 8;
  for (int32_t i = count - 1; i >= 0; --i) {
    if (i >= kAhead) {
      const CrMElementPairs::Pair& coming = removals.At(i - kAhead);
      replayed.Prefetch(coming.element);
      replayed.Prefetch(coming.other);
      if (coming.other) __builtin_prefetch(&coming.other->prev);
    }
    CrMElement* e = removals.At(i).element;
    CrMElement* before = removals.At(i).other;
    ReplayTable::Entry* own = e && before && e != front ? replayed.LinksUnread(e) : nullptr;
    if (!own || own->value.removal >= 0) {
      plan->MarkBroken();
      return;
    }
    own->value.removal = i;
    ReplayTable::Entry* previous = replayed.Links(before);
    if (!previous) {
      plan->MarkBroken();
      return;
    }
    CrMElement* after = ReplayTable::NextOf(previous);
    previous->value.next = e;
    own = replayed.LinksUnread(e);
    own->value.prev = before;
    own->value.next = after;
    own->value.nextUnread = false;
    if (after) {
      ReplayTable::Entry* following = replayed.LinksUnread(after);
      if (!following) {
        plan->MarkBroken();
        return;
      }
      following->value.prev = e;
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
    const int32_t r = found ? found->value.removal : -1;
    return r >= 0 && behind[static_cast<std::size_t>(r)].known ? r : -1;
  };
  // Each pair after the pair of the element it goes behind, when that comes back too.
  std::vector<int32_t> chain;
  for (int32_t i = 0; i < count; ++i) {
    if (i + 2 * kAhead < count) replayed.Prefetch(removals.At(i + 2 * kAhead).element);
    if (i + kAhead < count) {
      const ReplayTable::Entry* coming = replayed.Find(removals.At(i + kAhead).element);
      if (coming && coming->value.removal >= 0)
        __builtin_prefetch(&behind[static_cast<std::size_t>(coming->value.removal)]);
    }
    // Half that distance ahead, the slot of the element the removal goes behind, the
    // chain's first look-up that no order of the removals foretells.
    if (i + kAhead / 2 < count) {
      const ReplayTable::Entry* coming = replayed.Find(removals.At(i + kAhead / 2).element);
      if (coming && coming->value.removal >= 0) {
        const Behind& b = behind[static_cast<std::size_t>(coming->value.removal)];
        if (b.known) replayed.Prefetch(b.element);
      }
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
