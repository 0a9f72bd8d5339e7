// The part table's commands: the parts' flags and names as the part dialog edits them, and
// objects moved, marked and renumbered by part.
#include "engine/document/commands/PartCommands.h"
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
// not change when the file is edited.
constexpr int kReportSetFlagsBadPart = 460;
constexpr int kReportMoveObjectsBadPart = 476;
constexpr int kReportDeleteBadPart = 538;
constexpr int kReportMarkObjectsBadPart = 588;
constexpr int kReportMovePartBadIndex = 293;

// Part indices that commands are given come from the program: one beyond the table is an
// internal error with the check's report code.
void CheckPartIndex(int32_t index, int report) {
  // Only the upper bound is tested: with 99 parts, 98 passes and 99 is reported. A negative index
  // gets through because callers give it a meaning of their own: the current part in
  // MoveMarkedObjectsToPart, DeletePart and MarkPartObjects, nothing to do in SetPartFlags.
  if (index >= kParts) CrInternalErrorAt(kSource, report);
}

}  // namespace

// More than a read: the document's part count is set on the way, which EnsureUsableCurrentPart
// relies on. Entries of the three arrays from the count up are left unwritten, and the result is
// the child count including child 0, which perPart leaves out.
int32_t QueryParts(CrMDocObj& doc, int32_t* count, int32_t* current, int32_t perPart[kParts], uint8_t shown[kParts],
                   uint8_t enabled[kParts]) {
  CrMDocPartTable& parts = doc.Parts();
  int32_t highest = 0;
  for (int32_t i = 1; i < doc.GetChildCount(); ++i) highest = std::max(highest, doc.GetChild(i)->GetPartIndex());
  // Parts in use by objects count even when the table is shorter: a highest index of 6 with a
  // count of 4 gives 7. A count of 10 stays 10, so empty parts at the end survive.
  const int32_t n = std::max(highest + 1, parts.count);
  doc.SetPartCount(n);
  *count = n;
  *current = parts.current;
  // The table has room for 99 parts whatever the count says.
  const int32_t rows = std::min(n, kParts);
  for (int32_t i = 0; i < rows; ++i) {
    shown[i] = parts.shown[i];
    enabled[i] = parts.enabled[i];
    perPart[i] = 0;
  }
  for (int32_t i = 1; i < doc.GetChildCount(); ++i) {
    const int32_t p = doc.GetChild(i)->GetPartIndex();
    // An object whose index lies outside the table is counted nowhere, so the sum of perPart can
    // be less than the number of objects.
    if (p >= 0 && p < rows) ++perPart[p];
  }
  return doc.GetChildCount();
}

void SetPartFlags(CrMDocObj& doc, int32_t index, uint8_t shown, uint8_t enabled) {
  CrMDocPartTable& parts = doc.Parts();
  CheckPartIndex(index, kReportSetFlagsBadPart);
  if (index < 0) return;
  // Setting flags behind the end extends the table: index 5 with a count of 3 makes the count 6,
  // and parts 3 and 4 keep the flags their rows already hold.
  if (index >= parts.count) parts.count = index + 1;
  parts.shown[index] = shown;
  parts.enabled[index] = enabled;
}

void MoveMarkedObjectsToPart(CrMDocObj& doc, int32_t index) {
  CheckPartIndex(index, kReportMoveObjectsBadPart);
  if (index < 0) index = doc.Parts().current;
  for (int32_t i = 1; i < doc.GetChildCount(); ++i) {
    if (!doc.GetChild(i)->IsMarked()) continue;
    doc.GetChild(i)->SetPartIndex(index);
    if (CrErrorSet()) return;
  }
}

void GiveEachObjectAPart(CrMDocObj& doc) {
  CrMDocPartTable& parts = doc.Parts();
  doc.TakePartSnapshot();
  int32_t next = 0;
  int32_t used = 0;
  for (int32_t i = 1; i < doc.GetChildCount(); ++i) {
    doc.GetChild(i)->SetPartIndex(next);
    if (CrErrorSet()) return;
    used = next + 1;
    // The last part takes the overflow: of 120 objects the first 98 get parts 0 to 97 and the
    // other 22 share part 98, leaving used at 99.
    if (next < kParts - 1) ++next;
  }
  // Reached only when every object was renumbered; after an error the count, current part and
  // flags are still the old ones.
  parts.count = used;
  parts.current = 0;
  std::memset(parts.shown, 1, sizeof parts.shown);
  std::memset(parts.enabled, 1, sizeof parts.enabled);
}

void DeletePart(CrMDocObj& doc, int32_t index) {
  CrMDocPartTable& parts = doc.Parts();
  CheckPartIndex(index, kReportDeleteBadPart);
  doc.TakePartSnapshot();
  // The only remaining part cannot be deleted.
  if (parts.count < 2) return;
  if (index < 0) index = parts.current;
  if (index < 0 || index >= kParts) return;  // a current part outside the table
  // Rows behind the deleted one move down by one: with 5 parts and index 2, row 3 goes to 2 and
  // row 4 to 3. The bound keeps i + 1 inside the table.
  for (int32_t i = index; i < std::min(parts.count, kParts) - 1; ++i) {
    parts.shown[i] = parts.shown[i + 1];
    parts.enabled[i] = parts.enabled[i + 1];
    std::memcpy(parts.names[i], parts.names[i + 1], CrMDocPartTable::kNameCopy);
  }
  for (int32_t i = 1; i < doc.GetChildCount(); ++i) {
    CrMObject* child = doc.GetChild(i);
    const int32_t p = child->GetPartIndex();
    // The deleted part's objects join the part before it; those of part 0 stay in part 0,
    // which the part behind it now takes over.
    if (p > index || (p == index && index > 0)) {
      child->SetPartIndex(p - 1);
      if (CrErrorSet()) return;
    }
  }
  --parts.count;
  if (parts.current >= parts.count) parts.current = parts.count - 1;
}

void MarkPartObjects(CrMDocObj& doc, int32_t index, CrMDocObj::PartMarking marking, CrMDocObj::OtherMarks others) {
  CheckPartIndex(index, kReportMarkObjectsBadPart);
  if (index < 0) index = doc.Parts().current;
  ClearElementSelectionExcept(*&doc, nullptr);
  int32_t unmarked = 0;
  for (int32_t i = 1; i < doc.GetChildCount(); ++i)
    if (doc.GetChild(i)->GetPartIndex() == index && !doc.GetChild(i)->IsMarked()) ++unmarked;
  // Decided before any mark changes, so that repeated calls toggle the part as a whole: with one
  // of three objects marked, the first call marks all three and the next unmarks them. With
  // kUnmark the value is 0 in any case.
  const uint8_t value = unmarked > 0 && marking != CrMDocObj::PartMarking::kUnmark ? 1 : 0;
  for (int32_t i = 1; i < doc.GetChildCount(); ++i) {
    CrMObject* child = doc.GetChild(i);
    if (child->GetPartIndex() == index)
      child->SetMarked(value);
    else if (others == CrMDocObj::OtherMarks::kClear)
      child->SetMarked(0);
  }
}

// Objects in hidden or disabled parts keep their marks, also when value is 0.
void SetMarkedInUsableParts(CrMDocObj& doc, uint8_t value) {
  ClearElementSelectionExcept(*&doc, nullptr);
  for (CrMObject* child : doc.Children())
    if (IsObjectPartShownAndEnabled(doc, child)) child->SetMarked(value);
}

// The target is a gap between rows, not a row: the part lands in front of the row that was at to,
// and kParts means behind the last row.
void MovePart(CrMDocObj& doc, int32_t from, int32_t to) {
  CrMDocPartTable& parts = doc.Parts();
  if (from < 0 || from >= kParts || to < 0 || to > kParts) CrInternalErrorAt(kSource, kReportMovePartBadIndex);
  // The gaps on either side of the part leave it where it is, so nothing is invalidated and no
  // snapshot is taken.
  if (to == from || to == from + 1) return;
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  doc.TakePartSnapshot();

  const uint8_t keptShown = parts.shown[from];
  const uint8_t keptEnabled = parts.enabled[from];
  char keptName[kNameField];
  std::memcpy(keptName, parts.names[from], kNameField);
  auto copyPart = [&](int32_t dst, int32_t src) {
    parts.shown[dst] = parts.shown[src];
    parts.enabled[dst] = parts.enabled[src];
    std::memcpy(parts.names[dst], parts.names[src], kNameField);
  };

  int32_t landing;
  if (from < to) {
    // Moving 1 to gap 4 shifts rows 2 and 3 down to 1 and 2, and the part lands in row 3.
    for (int32_t i = from; i < to - 1; ++i) copyPart(i, i + 1);
    landing = to - 1;
  } else {
    // Runs from the high end so that each row is read before it is overwritten: moving 3 to gap 1
    // copies row 2 to 3, then row 1 to 2.
    for (int32_t i = from; i > to; --i) copyPart(i, i - 1);
    landing = to;
  }
  parts.shown[landing] = keptShown;
  parts.enabled[landing] = keptEnabled;
  std::memcpy(parts.names[landing], keptName, kNameField);
  // The moved part becomes current, whichever part was current before.
  parts.current = landing;

  for (int32_t i = 1; i < doc.GetChildCount(); ++i) {
    CrMObject* child = doc.GetChild(i);
    const int32_t p = child->GetPartIndex();
    // Objects follow their rows: for the move of 1 to gap 4, part 1 becomes 3, 2 becomes 1, 3
    // becomes 2, and part 4 stays.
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

// The other document keeps its own flags, current part and names behind the copied count.
void CopyPartNamesTo(const CrMDocObj& doc, CrMDocObj* other) {
  const CrMDocPartTable& parts = doc.Parts();
  other->Parts().count = parts.count;
  const int32_t n = std::clamp(parts.count, 0, kParts);
  for (int32_t i = 0; i < n; ++i) std::memcpy(other->Parts().names[i], parts.names[i], kNameField);
}

void EnsureUsableCurrentPart(CrMDocObj& doc) {
  CrMDocPartTable& parts = doc.Parts();
  int32_t count = 0, current = 0;
  int32_t perPart[kParts];
  uint8_t shown[kParts], enabled[kParts];
  // Called for the count, which then covers parts that only objects refer to; the flags are read
  // from the table itself below.
  QueryParts(doc, &count, &current, perPart, shown, enabled);
  auto usable = [&](int32_t p) { return p >= 0 && p < kParts && parts.shown[p] == 1 && parts.enabled[p] == 1; };
  if (usable(parts.current)) return;
  for (int32_t p = 0; p < std::min(count, kParts); ++p) {
    if (usable(p)) {
      parts.current = p;
      return;
    }
  }
  // With no usable part to switch to, the current one is shown and enabled instead; a current
  // index outside the table is left alone.
  if (parts.current >= 0 && parts.current < kParts) SetPartFlags(doc, parts.current, 1, 1);
}

// An index outside the table has no flags and counts as shown, as it counts as enabled in
// PartEnabled, so such objects stay reachable.
static uint8_t PartShown(const CrMDocObj& doc, int32_t index) {
  return index >= 0 && index < kParts ? doc.Parts().shown[index] : 1;
}

static uint8_t PartEnabled(const CrMDocObj& doc, int32_t index) {
  return index >= 0 && index < kParts ? doc.Parts().enabled[index] : 1;
}

uint8_t IsObjectPartShown(const CrMDocObj& doc, const CrMObject* object) {
  return PartShown(doc, object->GetPartIndex());
}

bool IsObjectPartShownAndEnabled(const CrMDocObj& doc, const CrMObject* object) {
  const int32_t p = object->GetPartIndex();
  return PartShown(doc, p) != 0 && PartEnabled(doc, p) != 0;
}
