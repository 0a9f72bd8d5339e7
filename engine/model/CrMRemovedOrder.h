#pragma once
// Where the elements an edit step removed go back when the step is undone. A removed
// list notes each removal with the element that stood before it then (PushRemoved). Made
// elements are pushed at the front or spliced at the end, and removals take elements from
// anywhere, so the neighbour an element had may since have gone too, or may be an element
// the step made, which undo takes away. Replaying the removals backwards over the list as
// it stands, without touching it, gives the list as it was before the step with the made
// elements still in it; each removed element then goes behind the nearest element before
// it that was not made in the step. The cost is a few hash look-ups per removal, none per
// element the step left alone.
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/model/CrMElemList.h"
#include "engine/model/CrMElement.h"
#include "engine/model/CrMElementPairs.h"

namespace cr_removed_order {

inline int32_t BaseState(const CrMElement* e) {
  return e->editState >= CrMElement::kSuspendedOffset ? e->editState - CrMElement::kSuspendedOffset : e->editState;
}

inline bool MadeInStep(const CrMElement* e) {
  const int32_t s = BaseState(e);
  return s == CrMElement::kCreated || s == CrMElement::kCreatedRemoved;
}

}  // namespace cr_removed_order

// Fills plan from the removals noted on a removed list (oldest first) and its live list as
// it stands: pairs of a removed element (state 2) and the element it goes behind (null for
// the front), ordered so that each goes behind an element that stayed in the list or that
// an earlier pair put back. Elements made and removed in the step take no pair. A broken
// or inconsistent note leaves the plan broken, and undo then puts the elements at the front.
// Must run while the step's made-and-removed elements still exist.
template <class T>
void CrPlanRemovedOrder(const CrMElemList<T>& live, const CrMElementPairs& removals, CrMElementPairs* plan) {
  using cr_removed_order::BaseState;
  using cr_removed_order::MadeInStep;
  plan->Clear();
  if (removals.IsEmpty()) return;
  if (removals.IsBroken()) {
    plan->MarkBroken();
    return;
  }
  CrMElement* front = const_cast<T*>(live.Sentinel());
  struct Links {
    CrMElement* prev;
    CrMElement* next;
  };
  // The links that the backward replay changed; every other element keeps its own.
  std::unordered_map<const CrMElement*, Links> replayed;
  replayed.reserve(static_cast<size_t>(removals.Count()) * 3);
  auto links = [&](CrMElement* e) -> Links& { return replayed.try_emplace(e, Links{e->prev, e->next}).first->second; };
  auto prevOf = [&](const CrMElement* e) -> CrMElement* {
    const auto found = replayed.find(e);
    return found != replayed.end() ? found->second.prev : e->prev;
  };
  std::unordered_set<const CrMElement*> back;
  back.reserve(static_cast<size_t>(removals.Count()));
  for (int32_t i = removals.Count() - 1; i >= 0; --i) {
    CrMElement* e = removals.At(i).element;
    CrMElement* before = removals.At(i).other;
    if (!e || !before || e == front || !back.insert(e).second) {
      plan->MarkBroken();
      return;
    }
    CrMElement* after = links(before).next;
    links(before).next = e;
    links(e) = {before, after};
    if (after) links(after).prev = e;
  }
  // Each element that comes back, behind the nearest element before it that stays.
  std::unordered_map<const CrMElement*, CrMElement*> behind;
  behind.reserve(static_cast<size_t>(removals.Count()));
  for (const CrMElementPairs::Pair& removal : removals) {
    CrMElement* e = removal.element;
    if (BaseState(e) != CrMElement::kRemoved) continue;
    CrMElement* a = prevOf(e);
    while (a && a != front && MadeInStep(a)) a = prevOf(a);
    if (!a) {
      plan->MarkBroken();
      return;
    }
    behind.emplace(e, a == front ? nullptr : a);
  }
  // Each pair after the pair of the element it goes behind, when that comes back too.
  std::unordered_set<const CrMElement*> planned;
  planned.reserve(behind.size());
  std::vector<CrMElement*> chain;
  for (const CrMElementPairs::Pair& removal : removals) {
    chain.clear();
    for (CrMElement* e = removal.element; e && !planned.count(e);) {
      const auto found = behind.find(e);
      if (found == behind.end()) break;
      chain.push_back(e);
      if (chain.size() > behind.size()) {  // a loop: the notes do not describe one list
        plan->Clear();
        plan->MarkBroken();
        return;
      }
      e = found->second;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      plan->Append(*it, behind[*it]);
      planned.insert(*it);
    }
  }
}
