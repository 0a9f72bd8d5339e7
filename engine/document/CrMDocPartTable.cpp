// The part table of the document: its record, its snapshot and the parts' names and flags.
#include "engine/document/CrMDocPartTable.h"

#include <algorithm>
#include <cstring>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/document/CrMDocObj.h"
#include "engine/model/CrMRecord.h"

namespace {

constexpr int32_t kParts = CrMDocPartTable::kParts;
constexpr int32_t kNameField = CrMDocPartTable::kNameField;

constexpr const char* kSource = "CrMDocObjOp2";

// Report codes of the part name checks: fixed numbers that identify the report and must
// not change when the file is edited.
constexpr int kReportSetNameBadPart = 171;
constexpr int kReportGetNameBadPart = 176;

// Copies a name into a field so that it ends within the first 255 bytes.
void StoreName(char* field, const char* name) {
  std::memset(field, 0, CrMDocPartTable::kNameCopy);
  std::strncpy(field, name, CrMDocPartTable::kMaxNameLength);
}

}  // namespace

CrMDocPartTable::CrMDocPartTable() {
  std::memset(shown, 1, sizeof shown);
  std::memset(enabled, 1, sizeof enabled);
}

CrMDocPartTable::~CrMDocPartTable() { FreeSnapshot(); }

void CrMDocPartTable::FreeSnapshot() {
  CrFree(savedNames);
  savedNames = nullptr;
  snapshotValid = 0;
}

void CrMDocObj::SetPartName(int32_t index, const char* name) {
  if (index < 0 || index >= kParts) CrInternalErrorAt(kSource, kReportSetNameBadPart);
  StoreName(parts_.names[index], name);
}

void CrMDocObj::GetPartName(int32_t index, char* name) const {
  if (index < 0 || index >= kParts) CrInternalErrorAt(kSource, kReportGetNameBadPart);
  std::memcpy(name, parts_.names[index], CrMDocPartTable::kNameCopy);
}

int32_t CrMDocObj::DiscardPartSnapshot() {
  parts_.FreeSnapshot();
  return 0;
}

void CrMDocObj::TakePartSnapshot() {
  parts_.FreeSnapshot();
  parts_.savedNames = static_cast<char*>(CrAlloc(static_cast<std::size_t>(kParts) * kNameField));
  if (!parts_.savedNames) {
    if (!CrFailed()) CrSetNoMemory();
    return;
  }
  std::memset(parts_.savedNames, 0, static_cast<std::size_t>(kParts) * kNameField);
  for (int32_t i = 0; i < kParts; ++i) StoreName(parts_.savedNames + i * kNameField, parts_.names[i]);
  parts_.savedCount = parts_.count;
  parts_.savedCurrent = parts_.current;
  parts_.snapshotValid = 1;
}

void CrMDocObj::SwapPartSnapshot() {
  if (!parts_.snapshotValid || !parts_.savedNames) return;
  for (int32_t i = 0; i < kParts; ++i) {
    char kept[CrMDocPartTable::kNameCopy];
    char* saved = parts_.savedNames + i * kNameField;
    std::memcpy(kept, parts_.names[i], sizeof kept);
    std::memcpy(parts_.names[i], saved, sizeof kept);
    std::memcpy(saved, kept, sizeof kept);
  }
  std::swap(parts_.count, parts_.savedCount);
  std::swap(parts_.current, parts_.savedCurrent);
}

void CrMDocObj::WritePartTable(CrQFile* file) {
  // The table holds 99 names, whatever the count says.
  const int32_t count = std::clamp(parts_.count, 0, kParts);
  const int32_t reserved = 0;
  const int32_t namesSkipped = 0;
  const int32_t size = count * kNameField;
  file->WriteInt32BE(&reserved);
  file->WriteInt32BE(&namesSkipped);
  file->WriteInt32BE(&count);
  file->WriteInt32BE(&size);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t length = static_cast<uint8_t>(strnlen(parts_.names[i], CrMDocPartTable::kNameCopy));
    file->Write(&length, 1);
    file->Write(parts_.names[i], CrMDocPartTable::kNameCopy);
  }
}

void CrMDocObj::ReadPartTable(CrQFile* file) {
  if (parts_.recordMark != -1) return;
  int32_t reserved = 0, namesSkipped = 0, count = 0, size = 0;
  file->ReadInt32BE(&reserved);
  file->ReadInt32BE(&namesSkipped);
  file->ReadInt32BE(&count);
  file->ReadInt32BE(&size);
  if (CrFailIfTruncated(file)) return;
  // The table has 99 parts: a record that names more, or fewer than none, is damaged.
  if (count < 0 || count > kParts) {
    parts_.count = std::clamp(count, 0, kParts);
    CrSetError(kCrErrDamaged);
    return;
  }
  parts_.count = count;
  if (namesSkipped != 0) {
    if (size < 0) {
      CrSetError(kCrErrDamaged);
      return;
    }
    // Dropped in blocks; a size beyond the end of the file stops at the end.
    uint8_t block[1024];
    for (int32_t left = size; left > 0 && !file->HadShortRead();) {
      const int32_t n = std::min<int32_t>(left, sizeof block);
      file->Read(block, n);
      left -= n;
    }
    CrFailIfTruncated(file);
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    uint8_t record[kNameField];
    file->Read(record, kNameField);
    if (CrFailIfTruncated(file)) return;
    // A name keeps its NUL within the first 255 bytes of its field.
    const int32_t length = std::min<int32_t>(record[0], CrMDocPartTable::kMaxNameLength);
    std::memset(parts_.names[i], 0, kNameField);
    std::memcpy(parts_.names[i], record + 1, static_cast<std::size_t>(length));
  }
}

void CrMDocObj::GetPartFlagBytes(uint8_t bytes[kParts]) const {
  for (int32_t i = 0; i < kParts; ++i)
    bytes[i] = static_cast<uint8_t>((parts_.enabled[i] == 1 ? 2 : 0) + (parts_.shown[i] == 1 ? 1 : 0));
}

void CrMDocObj::SetPartFlagBytes(const uint8_t bytes[kParts]) {
  for (int32_t i = 0; i < kParts; ++i) {
    parts_.shown[i] = bytes[i] & 1;
    parts_.enabled[i] = (bytes[i] >> 1) & 1;
  }
}
