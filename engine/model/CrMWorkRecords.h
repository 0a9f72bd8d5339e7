#pragma once
// The working records of the elements (CrMVertexWork, CrMLineWork, CrMFaceWork): each
// comes from the plain heap the first time its element writes any of it, and goes when
// the element goes. The engine heap's failure tests see an element only through its pool,
// so that a working record adds no point where an edit can run out of memory in a test.
//
// An element names its record by a 32-bit number (CrMWorkRef) instead of an address: a
// model holds elements by the hundred thousand, and half a word each is worth a lookup in
// the table of records. Every record in use sits in that table, so that it stays reachable
// for as long as its element could be: a pool discarded whole between test cases takes
// its elements with it unseen, and their records must not then read as leaks.
#include <cstddef>
#include <cstdint>
#include <new>

#include "engine/model/CrMSlotTable.h"

template <class Work>
class CrMWorkRecords;

// The number of a working record, 0 for none; used like a pointer to the record.
template <class Work>
class CrMWorkRef {
 public:
  CrMWorkRef() = default;
  CrMWorkRef(std::nullptr_t) {}
  explicit operator bool() const { return number_ != 0; }
  bool operator==(std::nullptr_t) const { return number_ == 0; }
  Work& operator*() const { return *CrMSlotTable<Work>::At(number_); }
  Work* operator->() const { return CrMSlotTable<Work>::At(number_); }

 private:
  friend class CrMWorkRecords<Work>;
  uint32_t number_ = 0;
};

template <class Work>
class CrMWorkRecords {
 public:
  // A record of zeros in the table; none when the heap has no room.
  static CrMWorkRef<Work> Make() {
    CrMWorkRef<Work> ref;
    Work* work = new (std::nothrow) Work;
    if (!work) return ref;
    ref.number_ = CrMSlotTable<Work>::Acquire(work);
    if (!ref.number_) delete work;
    return ref;
  }
  // Takes a record of Make out of the table and frees it; none is ignored.
  static void Free(CrMWorkRef<Work> ref) {
    if (!ref) return;
    delete CrMSlotTable<Work>::At(ref.number_);
    CrMSlotTable<Work>::Release(ref.number_);
  }
};
