#pragma once
// The intrusive list of one element kind of a mesh. An embedded sentinel element (never
// in use) stands before the first element, so the first element's prev is the sentinel
// and the last element's next is null. The list owns its elements.
//
// The count goes up with PushFront and with nothing else: Unlink and Splice leave it as
// it stands, so code that needs the number of elements walks the chain. Element
// factories push at the front, so readers reverse a list after reading it.
#include <cstdint>

#include "engine/model/CrMElement.h"

template <class T>
class CrMElemList {
 public:
  CrMElemList() = default;
  ~CrMElemList() { DeleteElements(); }
  CrMElemList(const CrMElemList&) = delete;
  CrMElemList& operator=(const CrMElemList&) = delete;

  int32_t Count() const { return count_; }
  T* First() const { return static_cast<T*>(sentinel_.next); }
  bool IsEmpty() const { return sentinel_.next == nullptr; }
  const T* Sentinel() const { return &sentinel_; }

  void PushFront(T* element) {
    element->prev = &sentinel_;
    element->next = sentinel_.next;
    if (sentinel_.next) sentinel_.next->prev = element;
    sentinel_.next = element;
    ++count_;
  }

  // Takes the element out of whichever list holds it; the count is not changed.
  static void Unlink(CrMElement* element) {
    if (element->prev) element->prev->next = element->next;
    if (element->next) element->next->prev = element->prev;
    element->prev = nullptr;
    element->next = nullptr;
  }

  // Appends the other list's whole chain behind this list's last element; the other list
  // is left empty. Counts are not changed.
  void Splice(CrMElemList& other) {
    CrMElement* first = other.sentinel_.next;
    if (!first) return;
    CrMElement* tail = LastLink();
    tail->next = first;
    first->prev = tail;
    other.sentinel_.next = nullptr;
  }

  T* Last() const {
    const CrMElement* e = LastLink();
    return e == &sentinel_ ? nullptr : static_cast<T*>(const_cast<CrMElement*>(e));
  }

  // Reverses the chain in place: the first element becomes the last.
  void Reverse() {
    CrMElement* e = sentinel_.next;
    CrMElement* reversed = nullptr;
    while (e) {
      CrMElement* following = e->next;
      e->next = reversed;
      if (reversed) reversed->prev = e;
      reversed = e;
      e = following;
    }
    sentinel_.next = reversed;
    if (reversed) reversed->prev = &sentinel_;
  }

  // Deletes every element; the list is empty with count 0 afterwards.
  void Clear() {
    DeleteElements();
    count_ = 0;
    extra_ = 0;
  }

 private:
  void DeleteElements() {
    CrMElement* e = sentinel_.next;
    sentinel_.next = nullptr;
    while (e) {
      CrMElement* following = e->next;
      delete static_cast<T*>(e);
      e = following;
    }
  }

  CrMElement* LastLink() {
    CrMElement* e = &sentinel_;
    while (e->next) e = e->next;
    return e;
  }
  const CrMElement* LastLink() const { return const_cast<CrMElemList*>(this)->LastLink(); }

  int32_t count_ = 0;
  T sentinel_;
  int32_t extra_ = 0;  // cleared with the list; the list operations keep no other meaning for it
};

// The end of every element's backup: joins the element and its fresh backup copy (see
// CrMElement::LinkBackup) and keeps the copy at the front of the removed list. False when
// there is no copy (making it failed).
template <class T>
bool CrKeepBackup(T* element, T* copy, CrMElemList<T>* removedList) {
  if (!copy) return false;
  CrMElement::LinkBackup(element, copy);
  removedList->PushFront(copy);
  return true;
}
