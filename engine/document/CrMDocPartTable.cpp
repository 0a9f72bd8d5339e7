// The part table of the document and the part commands.
#include "engine/document/CrMDocPartTable.h"

#include <algorithm>
#include <cstring>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/model/CrMRecord.h"

namespace {

constexpr int32_t kParts = CrMDocPartTable::kParts;
constexpr int32_t kNameField = CrMDocPartTable::kNameField;

constexpr const char* kSource = "CrMDocObjOp2";

// Report codes of the part index checks: fixed numbers that identify the report and must
// not change when the file is edited. Checks that pass __LINE__ report their own line.
constexpr int kReportSetFlagsBadPart = 460;
constexpr int kReportMoveObjectsBadPart = 476;
constexpr int kReportDeleteBadPart = 538;
constexpr int kReportMarkObjectsBadPart = 588;

// Part indices that commands are given come from the program: one beyond the table is an
// internal error with the check's report code.
void CheckPartIndex(int32_t index, int report) {
  if (index >= kParts) CrInternalErrorAt(kSource, report);
}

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

uint8_t CrMDocObj::PartShown(int32_t index) const { return index >= 0 && index < kParts ? parts_.shown[index] : 1; }

uint8_t CrMDocObj::PartEnabled(int32_t index) const { return index >= 0 && index < kParts ? parts_.enabled[index] : 1; }

int32_t CrMDocObj::QueryParts(int32_t* count, int32_t* current, int32_t perPart[kParts], uint8_t shown[kParts],
                              uint8_t enabled[kParts]) {
  int32_t highest = 0;
  for (int32_t i = 1; i < children_.Count(); ++i) highest = std::max(highest, children_[i]->GetPartIndex());
  const int32_t n = std::max(highest + 1, parts_.count);
  SetPartCount(n);
  *count = n;
  *current = parts_.current;
  // The table has room for 99 parts whatever the count says.
  const int32_t rows = std::min(n, kParts);
  for (int32_t i = 0; i < rows; ++i) {
    shown[i] = parts_.shown[i];
    enabled[i] = parts_.enabled[i];
    perPart[i] = 0;
  }
  for (int32_t i = 1; i < children_.Count(); ++i) {
    const int32_t p = children_[i]->GetPartIndex();
    if (p >= 0 && p < rows) ++perPart[p];
  }
  return children_.Count();
}

void CrMDocObj::SetPartFlags(int32_t index, uint8_t shown, uint8_t enabled) {
  CheckPartIndex(index, kReportSetFlagsBadPart);
  if (index < 0) return;
  if (index >= parts_.count) parts_.count = index + 1;
  parts_.shown[index] = shown;
  parts_.enabled[index] = enabled;
}

void CrMDocObj::MoveMarkedObjectsToPart(int32_t index) {
  CheckPartIndex(index, kReportMoveObjectsBadPart);
  if (index < 0) index = parts_.current;
  for (int32_t i = 1; i < children_.Count(); ++i) {
    if (!children_[i]->IsMarked()) continue;
    children_[i]->SetPartIndex(index);
    if (CrErrorSet()) return;
  }
}

void CrMDocObj::GiveEachObjectAPart() {
  TakePartSnapshot();
  int32_t next = 0;
  int32_t used = 0;
  for (int32_t i = 1; i < children_.Count(); ++i) {
    children_[i]->SetPartIndex(next);
    if (CrErrorSet()) return;
    used = next + 1;
    if (next < kParts - 1) ++next;
  }
  parts_.count = used;
  parts_.current = 0;
  std::memset(parts_.shown, 1, sizeof parts_.shown);
  std::memset(parts_.enabled, 1, sizeof parts_.enabled);
}

void CrMDocObj::DeletePart(int32_t index) {
  CheckPartIndex(index, kReportDeleteBadPart);
  TakePartSnapshot();
  if (parts_.count < 2) return;
  if (index < 0) index = parts_.current;
  if (index < 0 || index >= kParts) return;  // a current part outside the table
  for (int32_t i = index; i < std::min(parts_.count, kParts) - 1; ++i) {
    parts_.shown[i] = parts_.shown[i + 1];
    parts_.enabled[i] = parts_.enabled[i + 1];
    std::memcpy(parts_.names[i], parts_.names[i + 1], CrMDocPartTable::kNameCopy);
  }
  for (int32_t i = 1; i < children_.Count(); ++i) {
    CrMObject* child = children_[i];
    const int32_t p = child->GetPartIndex();
    // The deleted part's objects join the part before it; those of part 0 stay in part 0,
    // which the part behind it now takes over.
    if (p > index || (p == index && index > 0)) {
      child->SetPartIndex(p - 1);
      if (CrErrorSet()) return;
    }
  }
  --parts_.count;
  if (parts_.current >= parts_.count) parts_.current = parts_.count - 1;
}

void CrMDocObj::MarkPartObjects(int32_t index, PartMarking marking, OtherMarks others) {
  CheckPartIndex(index, kReportMarkObjectsBadPart);
  if (index < 0) index = parts_.current;
  ClearElementSelectionExcept(*this, nullptr);
  int32_t unmarked = 0;
  for (int32_t i = 1; i < children_.Count(); ++i)
    if (children_[i]->GetPartIndex() == index && !children_[i]->IsMarked()) ++unmarked;
  const uint8_t value = unmarked > 0 && marking != PartMarking::kUnmark ? 1 : 0;
  for (int32_t i = 1; i < children_.Count(); ++i) {
    CrMObject* child = children_[i];
    if (child->GetPartIndex() == index)
      child->SetMarked(value);
    else if (others == OtherMarks::kClear)
      child->SetMarked(0);
  }
}

uint8_t CrMDocObj::IsObjectPartShown(const CrMObject* object) const { return PartShown(object->GetPartIndex()); }

bool CrMDocObj::IsObjectPartShownAndEnabled(const CrMObject* object) const {
  const int32_t p = object->GetPartIndex();
  return PartShown(p) != 0 && PartEnabled(p) != 0;
}

void CrMDocObj::SetMarkedInUsableParts(uint8_t value) {
  ClearElementSelectionExcept(*this, nullptr);
  for (CrMObject* child : children_)
    if (IsObjectPartShownAndEnabled(child)) child->SetMarked(value);
}

void CrMDocObj::SetPartName(int32_t index, const char* name) {
  if (index < 0 || index >= kParts) CrInternalErrorAt(kSource, __LINE__);
  StoreName(parts_.names[index], name);
}

void CrMDocObj::GetPartName(int32_t index, char* name) const {
  if (index < 0 || index >= kParts) CrInternalErrorAt(kSource, __LINE__);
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

void CrMDocObj::CopyPartNamesTo(CrMDocObj* other) const {
  other->parts_.count = parts_.count;
  const int32_t n = std::clamp(parts_.count, 0, kParts);
  for (int32_t i = 0; i < n; ++i) std::memcpy(other->parts_.names[i], parts_.names[i], kNameField);
}

void CrMDocObj::EnsureUsableCurrentPart() {
  int32_t count = 0, current = 0;
  int32_t perPart[kParts];
  uint8_t shown[kParts], enabled[kParts];
  QueryParts(&count, &current, perPart, shown, enabled);
  auto usable = [&](int32_t p) { return p >= 0 && p < kParts && parts_.shown[p] == 1 && parts_.enabled[p] == 1; };
  if (usable(parts_.current)) return;
  for (int32_t p = 0; p < std::min(count, kParts); ++p) {
    if (usable(p)) {
      parts_.current = p;
      return;
    }
  }
  if (parts_.current >= 0 && parts_.current < kParts) SetPartFlags(parts_.current, 1, 1);
}

void CrMDocObj::MovePart(int32_t from, int32_t to) {
  if (from < 0 || from >= kParts || to < 0 || to > kParts) CrInternalErrorAt(kSource, __LINE__);
  if (to == from || to == from + 1) return;
  InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  TakePartSnapshot();

  const uint8_t keptShown = parts_.shown[from];
  const uint8_t keptEnabled = parts_.enabled[from];
  char keptName[kNameField];
  std::memcpy(keptName, parts_.names[from], kNameField);
  auto copyPart = [&](int32_t dst, int32_t src) {
    parts_.shown[dst] = parts_.shown[src];
    parts_.enabled[dst] = parts_.enabled[src];
    std::memcpy(parts_.names[dst], parts_.names[src], kNameField);
  };

  int32_t landing;
  if (from < to) {
    for (int32_t i = from; i < to - 1; ++i) copyPart(i, i + 1);
    landing = to - 1;
  } else {
    for (int32_t i = from; i > to; --i) copyPart(i, i - 1);
    landing = to;
  }
  parts_.shown[landing] = keptShown;
  parts_.enabled[landing] = keptEnabled;
  std::memcpy(parts_.names[landing], keptName, kNameField);
  parts_.current = landing;

  for (int32_t i = 1; i < children_.Count(); ++i) {
    CrMObject* child = children_[i];
    const int32_t p = child->GetPartIndex();
    int32_t q = p;
    if (p == from)
      q = landing;
    else if (from < to && p > from && p < to)
      q = p - 1;
    else if (to < from && p >= to && p < from)
      q = p + 1;
    if (q == p) continue;
    child->SetPartIndex(q);
    if (CrErrorSet()) return;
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
