/*
 * Keeps hash sets of element addresses and a process-wide table of them, oldest first and without
 * gaps. Make hashes a whole chain and registers the result; Insert, Erase and Grow then maintain
 * the cells by linear probing, where an empty cell ends a search. The free functions at the end
 * serve callers that know an element but not its list, so they go through the table.
 */
#include "engine/model/CrMElemIndex.h"

#include <cstring>
#include <new>

#include "engine/base/CrAlloc.h"
#include "engine/model/CrMElement.h"

int32_t gCrElemIndexCount = 0;

namespace {

// The live indexes, oldest first.
CrMElemIndex* gIndexes[kCrMaxElemIndexes] = {};

// A power of two, since probes wrap with capacity - 1 as a mask; doubling keeps it one.
constexpr std::size_t kFirstCapacity = 64;

// Closes the gap by shifting later entries down, which keeps the age order Make relies on when it
// drops gIndexes[0].
void Unregister(CrMElemIndex* index) {
  for (int32_t i = 0; i < gCrElemIndexCount; ++i) {
    if (gIndexes[i] != index) continue;
    for (int32_t j = i + 1; j < gCrElemIndexCount; ++j) gIndexes[j - 1] = gIndexes[j];
    gIndexes[--gCrElemIndexCount] = nullptr;
    return;
  }
}

}  // namespace

CrMElemIndex* CrMElemIndex::Make(const CrMElement* first, CrMElemIndex** slot) {
  void* cell = CrAlloc(sizeof(CrMElemIndex));
  if (!cell) return nullptr;
  auto* index = new (cell) CrMElemIndex;
  std::size_t count = 0;
  for (const CrMElement* e = first; e; e = CrNextAsking(e)) ++count;
  // Leaves room for one more element before growing: 31 elements need 64 cells and fit, 32 need 66
  // and get 128.
  std::size_t capacity = kFirstCapacity;
  while (capacity < 2 * count + 2) capacity *= 2;
  index->cells_ = static_cast<const CrMElement**>(CrAlloc(capacity * sizeof(const CrMElement*)));
  if (!index->cells_) {
    index->~CrMElemIndex();
    CrFree(cell);
    return nullptr;
  }
  std::memset(static_cast<void*>(index->cells_), 0, capacity * sizeof(const CrMElement*));
  index->capacity_ = capacity;
  for (const CrMElement* e = first; e; e = CrNextAsking(e)) {
    std::size_t at = index->Home(e);
    while (index->cells_[at]) at = (at + 1) & (capacity - 1);
    index->cells_[at] = e;
  }
  index->count_ = count;
  // Must come before registering: with 16 alive, dropping the oldest frees position 15 for the new
  // index.
  if (gCrElemIndexCount == kCrMaxElemIndexes) Drop(gIndexes[0]);
  index->slot_ = slot;
  gIndexes[gCrElemIndexCount++] = index;
  return index;
}

void CrMElemIndex::Drop(CrMElemIndex* index) {
  if (!index) return;
  Unregister(index);
  // The owning list would otherwise keep a pointer to freed memory; with null it builds a new
  // index when next asked.
  if (index->slot_) *index->slot_ = nullptr;
  index->~CrMElemIndex();
  CrFree(index);
}

CrMElemIndex::~CrMElemIndex() { CrFree(cells_); }

std::size_t CrMElemIndex::Home(const CrMElement* element) const {
  // Elements sit at least 32 bytes apart: the low bits carry nothing, the multiply spreads
  // the rest over the table.
  const auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(element));
  // With 64 cells this picks bits 20 to 25 of the product. The result depends on capacity_, so a
  // new capacity moves elements.
  return static_cast<std::size_t>(((bits >> 4) * 0x9E3779B97F4A7C15ull) >> 20) & (capacity_ - 1);
}

bool CrMElemIndex::Contains(const CrMElement* element) const {
  if (!element) return false;
  // Ends even for an absent element, because at most half the cells are filled.
  for (std::size_t at = Home(element);; at = (at + 1) & (capacity_ - 1)) {
    if (cells_[at] == element) return true;
    if (!cells_[at]) return false;
  }
}

bool CrMElemIndex::Grow() {
  const std::size_t capacity = capacity_ * 2;
  auto** cells = static_cast<const CrMElement**>(CrAlloc(capacity * sizeof(const CrMElement*)));
  if (!cells) return false;
  std::memset(static_cast<void*>(cells), 0, capacity * sizeof(const CrMElement*));
  const CrMElement** old = cells_;
  const std::size_t oldCapacity = capacity_;
  // Set only after the allocation succeeded, so a failure leaves the old table usable, and before
  // the loop, because Home reads capacity_.
  cells_ = cells;
  capacity_ = capacity;
  for (std::size_t i = 0; i < oldCapacity; ++i) {
    if (!old[i]) continue;
    std::size_t at = Home(old[i]);
    while (cells_[at]) at = (at + 1) & (capacity_ - 1);
    cells_[at] = old[i];
  }
  CrFree(old);
  return true;
}

void CrMElemIndex::Insert(const CrMElement* element) {
  if (!element) return;
  // With 64 cells the 32nd element still fits (2 * 32 = 64); the next one doubles the table first.
  // After Drop this object is gone, so nothing may touch a member.
  if (2 * (count_ + 1) > capacity_ && !Grow()) {
    // Without room the index cannot stay exact: the list goes back to walking.
    Drop(this);
    return;
  }
  std::size_t at = Home(element);
  for (; cells_[at]; at = (at + 1) & (capacity_ - 1))
    if (cells_[at] == element) return;
  cells_[at] = element;
  ++count_;
}

void CrMElemIndex::Erase(const CrMElement* element) {
  if (!element) return;
  std::size_t at = Home(element);
  while (cells_[at] != element) {
    // Absence is normal here: CrForgetIndexedElement asks every index.
    if (!cells_[at]) return;
    at = (at + 1) & (capacity_ - 1);
  }
  // Backward shift: every later cell of the run that may move into the hole does, so
  // that no probe stops short of an element.
  const std::size_t mask = capacity_ - 1;
  // Example: cells 5, 6, 7 hold elements with homes 5, 5, 7. Erasing the first moves the second to
  // 5 (1 < 1 fails); the third stays (0 < 1), and cell 6 is emptied.
  std::size_t hole = at;
  for (std::size_t next = (hole + 1) & mask; cells_[next]; next = (next + 1) & mask) {
    const std::size_t home = Home(cells_[next]);
    // The element at next may fill the hole unless its home lies cyclically in (hole, next].
    const bool homeAfterHole = ((next - home) & mask) < ((next - hole) & mask);
    if (homeAfterHole) continue;
    cells_[hole] = cells_[next];
    hole = next;
  }
  cells_[hole] = nullptr;
  --count_;
}

void CrForgetIndexedElement(const CrMElement* element) {
  for (int32_t i = 0; i < gCrElemIndexCount; ++i) gIndexes[i]->Erase(element);
}

void CrNoteLinkedAfter(const CrMElement* after, const CrMElement* element) {
  for (int32_t i = 0; i < gCrElemIndexCount; ++i) {
    if (!gIndexes[i]->Contains(after)) continue;
    gIndexes[i]->Insert(element);
    // An element is in one list at most, and Insert may have dropped the index and shifted the
    // table, so the walk stops here.
    return;
  }
}

void CrDropElemIndexes() {
  while (gCrElemIndexCount > 0) CrMElemIndex::Drop(gIndexes[gCrElemIndexCount - 1]);
}
