#pragma once
// A link from an element held by the hundred thousand to an object of which a model holds
// few (its element group, its material), kept as the object's number in the object's
// table (engine/model/CrMSlotTable.h) in half the room of an address and used like a
// pointer. An object takes a number the first time a link names it and gives it back when
// it is destroyed (CrMGroup, CrMShader). When the table cannot grow the failure is
// recorded as no memory and the link names nothing.
#include <cstddef>
#include <cstdint>

#include "engine/base/CrError.h"
#include "engine/model/CrMSlotTable.h"

class CrMGroup;
class CrMShader;

// The number of the object, taken on first use; 0 for null.
uint32_t CrMNumberOf(CrMGroup* group);
uint32_t CrMNumberOf(CrMShader* shader);

// The number an object keeps in *number, taken from its class's table on first use; 0
// for null, and 0 with no memory recorded when the table cannot grow.
template <class T>
uint32_t CrMTakeNumber(T* object, uint32_t* number) {
  if (!object) return 0;
  if (!*number) {
    *number = CrMSlotTable<T>::Acquire(object);
    if (!*number) CrSetNoMemory();
  }
  return *number;
}

template <class T>
class CrMNumberedRef {
 public:
  CrMNumberedRef() = default;
  CrMNumberedRef(std::nullptr_t) {}
  CrMNumberedRef(T* p) : number_(CrMNumberOf(p)) {}
  CrMNumberedRef& operator=(std::nullptr_t) {
    number_ = 0;
    return *this;
  }
  CrMNumberedRef& operator=(T* p) {
    number_ = CrMNumberOf(p);
    return *this;
  }
  operator T*() const { return CrMSlotTable<T>::At(number_); }
  T* operator->() const { return CrMSlotTable<T>::At(number_); }
  T* Get() const { return CrMSlotTable<T>::At(number_); }

  // The number itself, for a reader that parks an id in the link until it resolves it.
  uint32_t Raw() const { return number_; }
  void SetRaw(uint32_t raw) { number_ = raw; }

 private:
  uint32_t number_ = 0;
};
