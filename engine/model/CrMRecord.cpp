/*
 * Steps over extension blocks, reporting trouble through the recorded error, and parks ids in one
 * process-wide list keyed by element address. An entry is made, filled by the caller, looked up
 * later and stays until dropped.
 */
#include "engine/model/CrMRecord.h"

#include <cstddef>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrQFile.h"
#include "engine/base/EngineGlobals.h"

void CrSkipExtensionBlock(CrQFile* file) {
  int32_t length = 0;
  file->ReadInt32BE(&length);
  // Checked before length is used, since bytes missing at the file's end read as zeros.
  if (CrFailIfTruncated(file)) return;
  CrSkipExtensionBytes(file, length);
}

void CrSkipExtensionBytesSlow(CrQFile* file, int32_t length) {
  if (length < 0) {
    CrSetError(kCrErrDamaged);
    return;
  }
  if (length == 0) return;
  file->Skip(length);
  CrFailIfTruncated(file);
}

void CrWriteEmptyExtensionBlock(CrQFile* file) {
  const int32_t zero = 0;
  file->WriteInt32BE(&zero);
}

bool CrRecordTruncated() {
  if (!CrFailed()) CrSetError(kCrErrDamaged);
  return true;
}

namespace {

// The ids of one element, in a short chain: only lone records made outside a mesh record
// wait here, a few at a time.
// The words follow the entry.
struct PendingIds {
  PendingIds* next;
  // Compared as an address, never followed, so dropping entries works even after their elements
  // are gone.
  const CrMElement* element;
};

int32_t* WordsOf(PendingIds* entry) { return reinterpret_cast<int32_t*>(entry + 1); }

PendingIds* gPending = nullptr;

}  // namespace

int32_t* CrMakePendingIds(const CrMElement* element, int32_t words) {
  // Keeps one entry per element, so searches can stop at the first match; the old ids go even if
  // the allocation below fails.
  CrDropPendingIds(element);
  // Header and words share one block, so a single CrFree releases both; three words add 12 bytes.
  const std::size_t bytes = sizeof(PendingIds) + sizeof(int32_t) * static_cast<std::size_t>(words);
  auto* entry = static_cast<PendingIds*>(CrAlloc(bytes));
  if (!entry) {
    CrSetNoMemory();
    return nullptr;
  }
  entry->next = gPending;
  entry->element = element;
  gPending = entry;
  return WordsOf(entry);
}

int32_t* CrPendingIds(const CrMElement* element) {
  for (PendingIds* entry = gPending; entry; entry = entry->next)
    if (entry->element == element) return WordsOf(entry);
  return nullptr;
}

void CrDropAllPendingIds() {
  while (gPending) {
    PendingIds* next = gPending->next;
    CrFree(gPending);
    gPending = next;
  }
}

void CrDropPendingIds(const CrMElement* element) {
  // Walking the links themselves lets the head be unhooked like any other entry.
  for (PendingIds** link = &gPending; *link; link = &(*link)->next) {
    if ((*link)->element != element) continue;
    PendingIds* entry = *link;
    *link = entry->next;
    CrFree(entry);
    return;
  }
}
