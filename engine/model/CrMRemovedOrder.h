#pragma once
// Where the elements an edit step removed go back when the step is undone. A removed
// list notes each removal with the element that stood before it then (PushRemoved). Made
// elements are pushed at the front or spliced at the end, and removals take elements from
// anywhere, so the neighbour an element had may since have gone too, or may be an element
// the step made, which undo takes away. Replaying the removals backwards over the list as
// it stands, without touching it, gives the list as it was before the step with the made
// elements still in it; each removed element then goes behind the nearest element before
// it that was not made in the step. The cost is a few look-ups in a flat table per
// removal, none per element the step left alone.
#include "engine/model/CrMElemList.h"
#include "engine/model/CrMElement.h"
#include "engine/model/CrMElementPairs.h"

// Fills plan from the removals noted on a removed list (oldest first) and the sentinel of
// its live list as it stands: pairs of a removed element (state 2) and the element it goes
// behind (null for the front), ordered so that each goes behind an element that stayed in
// the list or that an earlier pair put back. Elements made and removed in the step take no
// pair. A broken or inconsistent note leaves the plan broken, and undo then puts the
// elements at the front; so does a replay table that the heap has no room for. Must run
// while the step's made-and-removed elements still exist.
void CrPlanRemovedOrderBehind(CrMElement* front, const CrMElementPairs& removals, CrMElementPairs* plan);

template <class T>
void CrPlanRemovedOrder(const CrMElemList<T>& live, const CrMElementPairs& removals, CrMElementPairs* plan) {
  CrPlanRemovedOrderBehind(const_cast<T*>(live.Sentinel()), removals, plan);
}
