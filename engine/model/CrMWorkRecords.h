#pragma once
// The working records of the elements (CrMVertexWork, CrMLineWork, CrMFaceWork): each
// comes from the plain heap the first time its element writes any of it, and goes when
// the element goes. The engine heap's failure tests see an element only through its pool,
// so that a working record adds no point where an edit can run out of memory in a test.
//
// Every record in use sits on one list of its kind, so that it stays reachable for as long
// as its element could be: a pool discarded whole between test cases takes its elements
// with it unseen, and their records must not then read as leaks.
#include <cstddef>
#include <new>

template <class Work>
class CrMWorkRecords {
 public:
  // A record of zeros on the list; null when the heap has no room.
  static Work* Make() {
    Holder* holder = new (std::nothrow) Holder;
    if (!holder) return nullptr;
    holder->prev = &list_;
    holder->next = list_.next;
    if (holder->next) holder->next->prev = holder;
    list_.next = holder;
    return &holder->work;
  }
  // Takes a record of Make off the list and frees it; null is ignored.
  static void Free(Work* work) {
    if (!work) return;
    Holder* holder = reinterpret_cast<Holder*>(reinterpret_cast<char*>(work) - offsetof(Holder, work));
    holder->prev->next = holder->next;
    if (holder->next) holder->next->prev = holder->prev;
    delete holder;
  }

 private:
  struct Holder {
    Holder* prev = nullptr;
    Holder* next = nullptr;
    Work work;
  };
  static inline Holder list_;  // the list's sentinel
};
