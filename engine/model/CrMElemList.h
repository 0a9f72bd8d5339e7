#pragma once
// The intrusive list of one element kind of a mesh. An embedded sentinel element (never
// in use) stands before the first element, so the first element's prev is the sentinel
// and the last element's next is null. The list owns its elements.
//
// The list keeps no count: elements leave it through Unlink, which does not know the list,
// so code that needs the number of elements walks the chain. Element factories push at
// the front, so readers reverse a list after reading it.
//
// Walks: `for (CrMVertex* v : *mesh->VertexList())`. The iterator follows the element's
// next link after the loop body, as a hand-written walk does: a body that unlinks or
// deletes the element it was given walks the chain by hand instead.
//
// Contains answers whether an element is in the list without walking it, through an
// address index the list makes when first asked (engine/model/CrMElemIndex.h). Code that
// links elements into a list goes through PushFront, LinkAfter or Splice, so that the
// index sees them.
//
// A removed list also keeps, beside its elements, the removals of the open edit step in
// the order they came with the element each stood behind (PushRemoved, Removals): undo
// reads them to put the elements back in their places, so that a step and its undo leave
// every list in its old order.
#include <cstdint>

#include "engine/model/CrMElemIndex.h"
#include "engine/model/CrMElement.h"
#include "engine/model/CrMElementPairs.h"

template <class T>
class CrMElemList {
 public:
  CrMElemList() = default;
  ~CrMElemList() { DeleteElements(); }
  CrMElemList(const CrMElemList&) = delete;
  CrMElemList& operator=(const CrMElemList&) = delete;

  class Iterator {
   public:
    explicit Iterator(CrMElement* at) : at_(at) {}
    T* operator*() const { return static_cast<T*>(at_); }
    Iterator& operator++() {
      at_ = CrNextAsking(at_);
      return *this;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }
    bool operator!=(const Iterator& other) const { return at_ != other.at_; }

   private:
    CrMElement* at_;
  };
  Iterator begin() const { return Iterator(sentinel_.next); }
  Iterator end() const { return Iterator(nullptr); }

  // The number of elements, counted along the chain.
  int32_t CountElements() const {
    int32_t n = 0;
    for (const CrMElement* e = sentinel_.next; e; e = CrNextAsking(e)) ++n;
    return n;
  }

  T* First() const { return static_cast<T*>(sentinel_.next); }
  bool IsEmpty() const { return sentinel_.next == nullptr; }
  const T* Sentinel() const { return &sentinel_; }

  // True when the element is in this list (never for null or the sentinel). Constant time
  // once the list has its index; the first call makes it, walking the list once.
  bool Contains(const CrMElement* element) const {
    if (!element || element == &sentinel_) return false;
    if (!index_) index_ = CrMElemIndex::Make(sentinel_.next, &index_);
    if (index_) return index_->Contains(element);
    for (const CrMElement* e = sentinel_.next; e; e = CrNextAsking(e))
      if (e == element) return true;
    return false;
  }

  void PushFront(T* element) {
    element->prev = &sentinel_;
    element->next = sentinel_.next;
    if (sentinel_.next) sentinel_.next->prev = element;
    sentinel_.next = element;
    if (index_) index_->Insert(element);
  }

  // Pushes an element just taken out of its live list, where it stood behind before (an
  // element or that list's sentinel), and notes the removal.
  void PushRemoved(T* element, CrMElement* before) {
    PushFront(element);
    removals_.Append(element, before);
  }
  // The removals noted since the list last forgot them, oldest first.
  const CrMElementPairs& Removals() const { return removals_; }
  void ForgetRemovals() { removals_.Clear(); }

  // Links the element, which is in no list, behind after, which is in one.
  static void LinkAfter(CrMElement* after, CrMElement* element) {
    element->prev = after;
    element->next = after->next;
    if (after->next) after->next->prev = element;
    after->next = element;
    if (gCrElemIndexCount) CrNoteLinkedAfter(after, element);
  }

  // Takes the element out of whichever list holds it.
  static void Unlink(CrMElement* element) {
    if (element->prev) element->prev->next = element->next;
    if (element->next) element->next->prev = element->prev;
    element->prev = nullptr;
    element->next = nullptr;
    if (gCrElemIndexCount) CrForgetIndexedElement(element);
  }

  // Appends the other list's whole chain behind this list's last element; the other list
  // is left empty.
  void Splice(CrMElemList& other) {
    CrMElement* first = other.sentinel_.next;
    if (!first) return;
    CrMElemIndex::Drop(other.index_);
    CrMElement* tail = LastLink();
    tail->next = first;
    first->prev = tail;
    other.sentinel_.next = nullptr;
    if (index_)
      for (const CrMElement* e = first; e && index_; e = CrNextAsking(e)) index_->Insert(e);
  }

  // The same, visiting each element of this list in order with visit(T*) on the walk that
  // finds its last one, so that a caller that needs a look at every element anyway does not
  // walk the list a second time. The elements are visited even when the other list is empty.
  template <class Visit>
  void Splice(CrMElemList& other, Visit&& visit) {
    CrMElement* tail = &sentinel_;
    for (CrMElement* e = sentinel_.next; e; e = CrNextAsking(e)) {
      visit(static_cast<T*>(e));
      tail = e;
    }
    CrMElement* first = other.sentinel_.next;
    if (!first) return;
    CrMElemIndex::Drop(other.index_);
    tail->next = first;
    first->prev = tail;
    other.sentinel_.next = nullptr;
    if (index_)
      for (const CrMElement* e = first; e && index_; e = CrNextAsking(e)) index_->Insert(e);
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
      CrMElement* following = CrNextAsking(e);
      e->next = reversed;
      if (reversed) reversed->prev = e;
      reversed = e;
      e = following;
    }
    sentinel_.next = reversed;
    if (reversed) reversed->prev = &sentinel_;
  }

  // Deletes every element; the list is empty afterwards.
  void Clear() { DeleteElements(); }

 private:
  void DeleteElements() {
    removals_.Clear();
    CrMElemIndex::Drop(index_);
    CrMElement* e = sentinel_.next;
    sentinel_.next = nullptr;
    while (e) {
      CrMElement* following = CrNextAsking(e);
      delete static_cast<T*>(e);
      e = following;
    }
  }

  CrMElement* LastLink() {
    CrMElement* e = &sentinel_;
    while (e->next) e = CrNextAsking(e);
    return e;
  }
  const CrMElement* LastLink() const { return const_cast<CrMElemList*>(this)->LastLink(); }

  T sentinel_;
  mutable CrMElemIndex* index_ = nullptr;  // made by Contains; null when not asked or dropped
  CrMElementPairs removals_;               // of a removed list: the open step's removals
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
