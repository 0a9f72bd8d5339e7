#pragma once
// Helpers of the mesh's source files for its element lists: lists come from the engine
// heap (so that tests can make their allocation fail) and are walked without relying on
// their counts, which only ever grow.
#include <new>

#include "engine/base/CrAlloc.h"
#include "engine/model/CrMElemList.h"

// An empty list, or null when memory runs out (not recorded here).
template <class T>
CrMElemList<T>* CrNewElemList() {
  void* cell = CrAlloc(sizeof(CrMElemList<T>));
  return cell ? new (cell) CrMElemList<T> : nullptr;
}

// Deletes the list with its elements; null is ignored.
template <class T>
void CrDeleteElemList(CrMElemList<T>* list) {
  if (!list) return;
  list->~CrMElemList<T>();
  CrFree(list);
}

// Calls visit(element) for every element in list order; visit may unlink or delete the
// element it is given.
template <class T, class Visit>
void CrForEachElement(const CrMElemList<T>* list, Visit&& visit) {
  CrMElement* e = list->First();
  while (e) {
    CrMElement* following = CrNextAsking(e);
    visit(static_cast<T*>(e));
    e = following;
  }
}
