#include "engine/model/CrMGroup.h"

#include "engine/base/CrQFile.h"
#include "engine/model/CrMNewCopy.h"
#include "engine/model/CrMNumberedRef.h"
#include "engine/model/CrMRecord.h"

CrMGroup::~CrMGroup() { CrMSlotTable<CrMGroup>::Release(tableNumber_); }

uint32_t CrMNumberOf(CrMGroup* group) { return group ? CrMTakeNumber(group, &group->tableNumber_) : 0; }

void CrMGroup::CopyInto(CrMGroup* target) const {
  CopyElementFieldsTo(target);
  target->flag = flag;
  target->parent = parent;
  target->parentIndex = parentIndex;
  target->removedList = removedList;
}

CrMGroup* CrMGroup::CloneAsBackup() {
  if (CrFailed()) return nullptr;
  CrMGroup* copy = CrFillNewCopy(new CrMGroup, [this](CrMGroup* c) {
    CopyInto(c);
    c->prev = prev;
    c->next = next;
  });
  if (copy) forward = copy;
  return copy;
}

void CrMGroup::RelinkParentToCopy() {
  if (parent) parent = static_cast<CrMGroup*>(parent->forward);
}

CrMGroup* CrMGroup::GetRoot() {
  // Two walkers, one twice as fast: they meet only when the parent links run in a
  // circle, so the walk ends after at most twice the length of the chain.
  CrMGroup* slow = this;
  CrMGroup* fast = this;
  while (fast->parent && fast->parent->parent) {
    slow = slow->parent;
    fast = fast->parent->parent;
    if (slow == fast) {
      CrSetError(kCrErrDamaged);
      return nullptr;
    }
  }
  return fast->parent ? fast->parent : fast;
}

namespace {

// Fixed report codes of the group's internal errors.
constexpr int kReportBackupWithoutList = 55;

}  // namespace

void CrMGroup::BackUp() {
  if (editState == kBackedUp || editState == kCreated) return;
  // Only a group of a mesh takes part in edit steps.
  if (!removedList) CrInternalErrorAt("CrMGroup", kReportBackupWithoutList);
  CrKeepBackup(this, CloneAsBackup(), removedList);
}

void CrMGroup::Remove() {
  if (!removedList) CrInternalErrorAt("CrMGroup", __LINE__);
  CrMElement* before = prev;
  CrMElemList<CrMGroup>::Unlink(this);
  MarkRemoved();
  removedList->PushRemoved(this, before);
}

void CrMGroup::Read(CrQFile* file) {
  int32_t storedId = 0;
  file->ReadInt32BE(&storedId);
  file->ReadInt32BE(&parentIndex);
  if (CrFailIfTruncated(file)) return;
  if (CrHasExtensionBlocks()) CrSkipExtensionBlock(file);
}

void CrMGroup::Write(CrQFile* file) const {
  file->WriteInt32BE(&id);
  const int32_t parentId = parent ? parent->id : -1;
  file->WriteInt32BE(&parentId);
  if (CrHasExtensionBlocks()) CrWriteEmptyExtensionBlock(file);
}

void CrMGroup::ResolveParent(const CrMPtrArray<CrMVertex>*, const CrMPtrArray<CrMLine>*, const CrMPtrArray<CrMFace>*,
                             const CrMPtrArray<CrMShader>*, const CrMPtrArray<CrMGroup>* groups) {
  parent = groups && parentIndex >= 0 && parentIndex < groups->Count() ? groups->GetAt(parentIndex) : nullptr;
}

bool CrMGroup::CheckForest(const CrMPtrArray<CrMGroup>& groups) {
  const int32_t n = groups.Count();
  // Per group: 0 not yet reached, 1 on the walk in progress, 2 known to reach a root.
  CrMIntArray state;
  for (int32_t i = 0; i < n; ++i) {
    if (!state.AddOrFail(0)) return false;
  }
  auto parentOf = [&](int32_t i) {
    const int32_t p = groups[i]->parentIndex;
    return groups[i]->parent && p >= 0 && p < n && groups[p] == groups[i]->parent ? p : -1;
  };
  for (int32_t start = 0; start < n; ++start) {
    int32_t i = start;
    while (i >= 0 && state[i] == 0) {
      state[i] = 1;
      i = parentOf(i);
    }
    if (i >= 0 && state[i] == 1) {
      CrSetError(kCrErrDamaged);
      return false;
    }
    for (int32_t j = start; j >= 0 && state[j] == 1; j = parentOf(j)) state[j] = 2;
  }
  return true;
}
