#pragma once
// The address index of an element list: which elements the list holds, answered in
// constant time, so that "is this element one of the mesh's" need not walk a list of a
// hundred thousand elements. Elements carry no field for it; a list makes its index only
// when first asked (CrMElemList::Contains) and keeps it up to date from then on.
//
// How it stays exact: a list adds to its own index what PushFront, LinkAfter and Splice
// bring in, and drops the index when it is cleared, emptied by a splice or destroyed. An
// element leaves a list only through CrMElemList::Unlink, which does not know the list, or
// by being deleted; both take the element out of every index there is (the indexes are few:
// at most kCrMaxElemIndexes at a time, the oldest dropped first when another is made).
// A foreign or freed element therefore never answers as held, even when the pool gives
// its cell to a new element.
//
// Indexes come from the engine heap. When memory runs out the list simply has no index and
// answers by walking its chain; nothing is recorded as failed.
#include <cstddef>
#include <cstdint>

class CrMElement;

constexpr int32_t kCrMaxElemIndexes = 16;

class CrMElemIndex {
 public:
  // An index of the chain starting at first, registered; slot is where the owning list
  // keeps it and is set to null if the index is dropped to make room for another. Null
  // when memory runs out.
  static CrMElemIndex* Make(const CrMElement* first, CrMElemIndex** slot);
  // Unregisters and frees the index; null is ignored.
  static void Drop(CrMElemIndex* index);

  bool Contains(const CrMElement* element) const;
  // Adds the element; when memory runs out the index is dropped (its slot set to null).
  void Insert(const CrMElement* element);
  void Erase(const CrMElement* element);

  CrMElemIndex(const CrMElemIndex&) = delete;
  CrMElemIndex& operator=(const CrMElemIndex&) = delete;

 private:
  CrMElemIndex() = default;
  ~CrMElemIndex();
  bool Grow();
  std::size_t Home(const CrMElement* element) const;

  const CrMElement** cells_ = nullptr;  // open addressing, linear probing; null is empty
  std::size_t capacity_ = 0;            // a power of two, at least twice count_
  std::size_t count_ = 0;
  CrMElemIndex** slot_ = nullptr;
};

// The number of indexes alive; zero makes unlinking and deleting elements cost nothing.
extern int32_t gCrElemIndexCount;
// Takes the element out of every index (it left its list or is being deleted).
void CrForgetIndexedElement(const CrMElement* element);
// Adds element to the index that holds after, if any: element was linked behind after.
void CrNoteLinkedAfter(const CrMElement* after, const CrMElement* element);
// Drops every index (for the pool reset that makes every element invalid at once).
void CrDropElemIndexes();
