#pragma once
// The part table of a document: every object of a document belongs to one of 99 numbered
// parts (0 to 98). A part has a name and two flags: shown (its objects are drawn and
// collected) and enabled (its objects can be picked and edited). The table also keeps the
// number of parts in use, the current part that new objects go to, and one snapshot of
// the names, count and current part that a part edit can be undone to.
//
// The document (CrMDocObj) holds the table and offers its operations; the table itself is
// the plain record of their state.
//
// Part-table record in the document file (integers in the stream's byte order):
//   reserved      i32   0
//   names skipped i32   0; when not 0 the names are left out and `size` bytes follow
//   count         i32   the part count (at most 99; more means a damaged file)
//   size          i32   count x 256
//   names         count records of 256 bytes: a length byte, then the first 255 bytes of
//                 the name field as they stand
// Part flags in the document record: one byte per part, bit 0 shown, bit 1 enabled.
#include <cstdint>

struct CrMDocPartTable {
  static constexpr int32_t kParts = 99;
  static constexpr int32_t kNameField = 256;
  // What the name setter and getter copy: a name of at most 254 characters and its NUL.
  static constexpr int32_t kNameCopy = 255;
  static constexpr int32_t kMaxNameLength = kNameCopy - 1;

  CrMDocPartTable();
  // Frees the snapshot.
  ~CrMDocPartTable();
  CrMDocPartTable(const CrMDocPartTable&) = delete;
  CrMDocPartTable& operator=(const CrMDocPartTable&) = delete;

  // Frees the snapshot's names; no snapshot remains.
  void FreeSnapshot();

  int32_t count = 1;
  int32_t current = 0;
  uint8_t shown[kParts];    // flag A, 1 after construction
  uint8_t enabled[kParts];  // flag B, 1 after construction
  // When set, the document's mesh collection leaves out the meshes of hidden parts.
  uint8_t skipHiddenParts = 0;
  char names[kParts][kNameField] = {};

  // The snapshot: saved names (kParts x kNameField bytes, CrAlloc) or null.
  char* savedNames = nullptr;
  uint8_t snapshotValid = 0;
  int32_t savedCount = 0;
  int32_t savedCurrent = 0;

  // -1 while the document being read announced a part-table record after its views.
  int32_t recordMark = 0;
};
