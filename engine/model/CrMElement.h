#pragma once
// The base of every mesh element (vertex, line, face, material, element group) and of the
// morph records: an id for files, an edit state for undo, a forward link between an
// element and its backup or copy, and the two links of the intrusive list that holds it.
//
// Edit states within one edit step:
//   0 unchanged since the step began;
//   1 created in this step;
//   5 changed in this step and backed up (a copy with the old contents exists);
//   2 removed in this step;
//   6 removed in the step that created it;
//   a vertex taken off its line's attached-vertex list for a while carries its state
//   plus 10 until it is put back.
// Closing the step puts every state back to 0.
#include <cstddef>
#include <cstdint>

#include "engine/base/CrError.h"
#include "engine/base/CrPrefetch.h"
#include "engine/model/CrMElemIndex.h"

class CrMElement {
 public:
  static constexpr int32_t kDestroyedId = -808;

  enum EditState : int32_t {
    kUnchanged = 0,
    kCreated = 1,
    kRemoved = 2,
    kBackedUp = 5,
    kCreatedRemoved = 6,
    kSuspendedOffset = 10,
  };

  // Elements that do not come from a pool come from the engine heap, so that tests can
  // make their allocation fail. A failed allocation yields null (no exception); the caller
  // records the out-of-memory failure.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  // Id 0, state 1 (created), no links.
  CrMElement() = default;
  // Marks the element as destroyed; derived destructors free what the element owns first.
  // Not virtual: a model holds elements by the hundred thousand, and a table pointer in
  // each would cost more than all their links. Elements are deleted through their own
  // class (the lists and pools are typed), never through a CrMElement pointer.
  // A deleted element leaves every list index, so that a new element given its cell is
  // not taken for it.
  ~CrMElement() {
    id = kDestroyedId;
    if (gCrElemIndexCount) CrForgetIndexedElement(this);
  }
  CrMElement(const CrMElement&) = delete;
  CrMElement& operator=(const CrMElement&) = delete;

  int32_t GetId() const { return id; }
  void SetId(int32_t value) { id = value; }
  // id := *counter, then the counter goes up by one.
  void AssignId(int32_t* counter) { id = (*counter)++; }

  int32_t GetEditState() const { return editState; }
  void SetEditState(int32_t state) { editState = state; }

  // Id, edit state and forward link into dst, the fields every element's copy routine
  // starts with; dst keeps its own list links.
  void CopyElementFieldsTo(CrMElement* dst) const {
    dst->id = id;
    dst->editState = editState;
    dst->forward = forward;
  }

  // True while ids read with a lone record of this element wait to be resolved.
  bool HasPendingIds() const;

  CrMElement* GetForward() const { return forward; }
  void SetForward(CrMElement* element) { forward = element; }
  CrMElement* GetPrev() const { return prev; }
  CrMElement* GetNext() const { return next; }

  // True when a change must first back the element up: no failure is recorded and the
  // element was neither created nor already backed up in this step.
  bool NeedsBackup() const { return !CrFailed() && editState != kCreated && editState != kBackedUp; }
  // The state a removed element takes: 6 when it was created in this step, else 2.
  void MarkRemoved() { editState = editState == kCreated ? kCreatedRemoved : kRemoved; }
  // Joins an element and its fresh backup copy: each forwards to the other, both state 5.
  static void LinkBackup(CrMElement* element, CrMElement* copy) {
    element->forward = copy;
    copy->forward = element;
    element->editState = kBackedUp;
    copy->editState = kBackedUp;
  }
  // True for an element that is neither removed (2) nor created and removed (6).
  static bool IsLive(const CrMElement* element) {
    return element && element->editState != kRemoved && element->editState != kCreatedRemoved;
  }

  int32_t id = 0;
  // The edit state needs a byte; the rest of its word holds what the element kinds held
  // by the hundred thousand would otherwise pad out a word of their own for: the number
  // of the removed list of the element's mesh (vertices, lines and faces; see
  // CrRemovedListNumber), 0 for none and unused by the other kinds.
  int32_t editState : 8 = kCreated;
  uint32_t removedNumber : 24 = 0;
  CrMElement* forward = nullptr;  // backup copy, original of a backup, or copy while copying a mesh
  CrMElement* prev = nullptr;     // previous element of the list (the list's sentinel for the first)
  CrMElement* next = nullptr;     // next element; null for the last
};
static_assert(sizeof(void*) != 8 || sizeof(CrMElement) == 32, "the element base keeps its size");

// The element after e in its list, asking for the cell of the element some places further
// on. A walk along a list waits for each element's link before it can ask for the next
// element, and on a mesh larger than the caches every wait is a read from memory. The pools
// hand out cells one after another, so the elements of a list made in one go stand one
// cell apart: as many cells on from the next element as the places ahead is a good guess
// at the element there, and the step between the two is its cell's size. Only a guess: a
// list out of that order asks for memory the walk may not read, and a step longer than a
// cell of any element kind is not followed at all. A prefetch never faults, whatever the
// address.
[[gnu::always_inline]] inline CrMElement* CrNextAsking(const CrMElement* e) {
  constexpr std::intptr_t kPlacesAhead = 16;
  constexpr std::intptr_t kLongestCell = 256;
  CrMElement* next = e->next;
  const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(next);
  const auto step = static_cast<std::intptr_t>(to - reinterpret_cast<std::uintptr_t>(e));
  if (next && step >= -kLongestCell && step <= kLongestCell) {
    const std::uintptr_t guess = to + static_cast<std::uintptr_t>(kPlacesAhead * step);
    CrPrefetchAddressRange(guess, static_cast<std::size_t>(step < 0 ? -step : step));
  }
  return next;
}

// What becomes of a vertex that a line leaving the mesh leaves without lines: removed,
// kept without lines, or removed together with its mirror partner (when that is live).
enum class CrLoneVertex : int32_t { kRemove = 0, kKeep = 1, kRemoveWithPartner = 2 };
// What becomes of a line that a face leaving the mesh leaves without faces: removed with
// the ends it leaves without lines, removed keeping its ends, or kept.
enum class CrLoneLine : int32_t { kRemoveWithEnds = 0, kRemoveKeepEnds = 1, kKeep = 2 };
