// The document's object-level editing state: removing and restoring objects, the commit
// after an edit, the one-step undo that swaps the document with its state at the last
// commit, the removal of empty objects and the mirror switch.
#include <vector>

#include "engine/base/CrMGeometry.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/document/commands/ObjectCommands.h"
#include "engine/document/commands/ObjectMerging.h"
#include "engine/document/commands/Placement.h"
#include "engine/model/CrMElementPool.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMWireObj.h"

namespace {

constexpr const char* kSource = "CrMDocObj";
// Report codes of objects without a parent: fixed numbers that identify the report and
// must not change when the file is edited.
constexpr int kReportRemoveWithoutParent = 38;
constexpr int kReportRestoreWithoutParent = 49;

bool AnyMeshElementSelected(const CrMMeshArray& meshes) {
  for (CrMMeshObj* mesh : meshes)
    if (mesh->HasElementSelection()) return true;
  return false;
}

// The meshes of a top-level group that holds a bone object keep their own undo history
// out of the document's decisions.
bool UnderBoneGroup(CrMDocObj* doc, CrMObject* object) {
  CrMObject* top = GetTopLevelAncestor(*doc, object);
  if (!top || top->GetKind() != kCrObjGroup) return false;
  return static_cast<CrMGroupObj*>(top)->ContainsBoneObject();
}

bool MeshIsEmpty(CrMMeshObj* mesh) { return !mesh->VertexList() || mesh->VertexList()->IsEmpty(); }

}  // namespace

// ---- removal ----

void CrMDocObj::RemoveObject(CrMObject* object) {
  CrMGroupObj* parent = dynamic_cast<CrMGroupObj*>(object->GetParent());
  if (!parent) CrInternalErrorAt(kSource, kReportRemoveWithoutParent);
  // Into the removed list first: when that fails the object stays where it is.
  if (!Append(&removed_, object)) return;
  const int32_t at = parent->Children().IndexOf(object);
  object->SetRemovedBehind(at > 0 ? parent->GetChild(at - 1) : nullptr);
  parent->RemoveChild(object);
  object->SetParent(parent);  // remembered for RestoreObject
  object->SetEditState(2);
}

void CrMDocObj::PassOnRemovedPlace(const CrMObject* leaving) {
  const CrMGroupObj* parent = dynamic_cast<const CrMGroupObj*>(leaving->GetParent());
  if (!parent) return;
  const int32_t at = parent->Children().IndexOf(leaving);
  if (at < 0) return;
  MoveRemovedPlaces(leaving, at > 0 ? parent->GetChild(at - 1) : nullptr);
}

void CrMDocObj::MoveRemovedPlaces(const CrMObject* from, CrMObject* to) {
  for (CrMObject* object : removed_)
    if (object->GetRemovedBehind() == from) object->SetRemovedBehind(to);
}

void CrMDocObj::RestoreObject(CrMObject* object) {
  if (!removed_.Remove(object)) return;
  CrMGroupObj* parent = dynamic_cast<CrMGroupObj*>(object->GetParent());
  if (!parent) CrInternalErrorAt(kSource, kReportRestoreWithoutParent);
  parent->AddChildBehind(object, object->GetRemovedBehind());
  if (CrFailed()) {
    // Back where it was; the slot it left is still free, so this cannot fail.
    removed_.Add(object);
    object->SetParent(parent);
    return;
  }
  object->SetEditState(1);
}

// ---- commit and undo ----

bool CrMDocObj::IsObjectLevelUnchanged() {
  if (gEngine.undoDepth <= 1) return false;

  CrMMeshArray meshes;
  CollectMeshObjects(this, &meshes);
  if (CrErrorSet()) return false;
  for (CrMMeshObj* mesh : meshes)
    if (mesh->GetEditState() == 4 && UnderBoneGroup(this, mesh)) return false;

  CrMObjectArray objects;
  CollectAllObjects(*this, this, &objects);
  AppendRemovedObjects(&objects);
  if (CrErrorSet()) return false;
  for (CrMObject* object : objects) {
    const int32_t kind = object->GetKind();
    if (kind == kCrObjWire || kind == kCrObjDocument) continue;
    if (object->GetEditState() == 3 || !object->IsTransformUnchanged()) return false;
  }
  if (removed_.Count() > 0) return false;
  for (CrMObject* object : objects)
    if (object->GetEditState() == 1) return false;
  return mirrorFlag_ == prevMirrorFlag_ && parts_.snapshotValid == 0;
}

void CrMDocObj::InvalidateObjects(CrCommitMeshSteps meshSteps) {
  bool unchanged = IsObjectLevelUnchanged();
  if (meshSteps == CrCommitMeshSteps::kDrop) unchanged = false;

  CrMMeshArray meshes;
  CollectMeshObjects(this, &meshes);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : meshes) {
    mesh->EndEdit(UnderBoneGroup(this, mesh) ? false : unchanged);
    if (CrErrorSet()) return;
    mesh->ResetSmoothSurface();
    if (CrErrorSet()) return;
  }
  SetDisplayCacheFlags(0, 0, 0);

  CrMObjectArray objects;
  CollectAllObjects(*this, this, &objects);
  if (CrErrorSet()) return;
  for (CrMObject* object : objects) {
    object->SetEditState(0);
    object->SaveTransform();
  }

  // Animations name objects by pointer: none may keep one that is deleted.
  for (CrMObject* object : removed_) {
    ForgetInAnimations(object);
    delete object;
  }
  removed_.Clear();
  groupedMembers_.Clear();
  groupedInto_.Clear();
  groupedBehind_.Clear();

  stepScales_.Clear();
  prevMirrorFlag_ = mirrorFlag_;
  flagD_ = 1;
  flagE_ = 0;

  DeleteEmptyObjects();
  DiscardPartSnapshot();
  flagF_ = 0;
  DropMissingAnimObjects();
}

void CrMDocObj::SwapWithSavedState(SwapDirection direction) {
  SetDisplayCacheFlags(0, 0, 0);
  stepScales_.Clear();
  const bool unchanged = IsObjectLevelUnchanged();

  {
    CrMMeshArray meshes;
    CollectMeshObjects(this, &meshes);
    if (CrErrorSet()) return;
    for (CrMMeshObj* mesh : meshes) {
      if (mesh->GetEditState() == 4 || (unchanged && !UnderBoneGroup(this, mesh)))
        mesh->SwapWithSavedLists(direction == SwapDirection::kRedo);
      if (CrErrorSet()) return;
    }
  }

  // Which objects were added, removed or moved is read before anything changes, so that
  // an object restored here is not taken for one added since the commit.
  CrMObjectArray objects;
  CollectAllObjects(*this, this, &objects);
  CrMObjectArray removed;
  AppendRemovedObjects(&removed);
  if (CrErrorSet()) return;
  for (CrMObject* object : objects)
    if (object->GetEditState() == 3) object->SwapSavedTransform();
  // Last removed first: each goes back behind the sibling it stood behind when it left,
  // which by then stands again.
  for (int32_t i = removed.Count() - 1; i >= 0; --i) {
    RestoreObject(removed[i]);
    if (CrErrorSet()) return;
  }
  SwapGroupedMembers(objects, removed);
  if (CrErrorSet()) return;
  for (CrMObject* object : objects) {
    if (object->GetEditState() != 1 || object->GetKind() == kCrObjDocument) continue;
    RemoveObject(object);
    if (CrErrorSet()) return;
  }

  CrMMeshArray meshes;
  CollectMeshObjects(this, &meshes);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : meshes) mesh->RefreshSelection();
  if (AnyMeshElementSelected(meshes)) SetAllChildrenSelected(*this, 0);

  std::swap(mirrorFlag_, prevMirrorFlag_);
  if (CrMWireObj* wire = GetWireObj()) wire->SetExtraFlag(mirrorFlag_);
  SwapPartSnapshot();
}

void CrMDocObj::SwapGroupedMembers(const CrMObjectArray& objects, const CrMObjectArray& removed) {
  // Only a group that is still the document's, and a member found among its own or the
  // document's children, are touched: whatever went since the grouping is left alone.
  auto holds = [](CrMGroupObj* parent, const CrMObject* child) {
    for (int32_t i = 0; i < parent->GetChildCount(); ++i)
      if (parent->GetChild(i) == child) return true;
    return false;
  };
  // Each member's way is read before any moves, as a member's test looks at the others'
  // places. Undo takes the members out in the reverse of the order the grouping took
  // them, so that each goes back behind the sibling it stood behind, which by then stands
  // again; redo puts them into the group in the grouping's order.
  const int32_t count = groupedMembers_.Count();
  std::vector<int8_t> way(static_cast<size_t>(count), 0);  // 1 out of the group, 2 into it
  for (int32_t i = 0; i < count; ++i) {
    CrMObject* member = groupedMembers_[i];
    CrMObject* into = groupedInto_[i];
    if (!(objects.Contains(into) || removed.Contains(into)) || into->GetKind() != kCrObjGroup) continue;
    CrMGroupObj* group = static_cast<CrMGroupObj*>(into);
    if (holds(group, member))
      way[static_cast<size_t>(i)] = 1;
    else if (group->GetParent() == this && holds(this, member))
      way[static_cast<size_t>(i)] = 2;
  }
  for (int32_t i = count - 1; i >= 0; --i) {
    if (way[static_cast<size_t>(i)] != 1) continue;
    CrMObject* member = groupedMembers_[i];
    CrMGroupObj* group = static_cast<CrMGroupObj*>(groupedInto_[i]);
    group->RemoveChild(member);
    AddChildBehind(member, groupedBehind_[i]);
    if (CrFailed()) {
      // Back where it was: the slot it left is still free.
      group->AddChild(member);
      return;
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    if (way[static_cast<size_t>(i)] != 2) continue;
    CrMObject* member = groupedMembers_[i];
    CrMGroupObj* group = static_cast<CrMGroupObj*>(groupedInto_[i]);
    RemoveChild(member);
    group->AddChild(member);
    if (CrFailed()) {
      AddChildBehind(member, groupedBehind_[i]);
      return;
    }
  }
}

void CrMDocObj::UndoLastStep() {
  if (flagD_) {
    SwapWithSavedState(SwapDirection::kUndo);
    InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  }
  CrCompactElementPools();
}

bool CrMDocObj::CanUndoRedo(int32_t redo) {
  CrMMeshArray meshes;
  CollectMeshObjects(this, &meshes);
  if (CrErrorSet()) return false;
  if (redo == 0 && flagE_ == 0 && flagF_ == 0) return true;
  if (redo == 1 && flagE_ == 0 && flagF_ != 0) return true;
  if (!IsObjectLevelUnchanged()) return false;
  for (CrMMeshObj* mesh : meshes)
    if (!UnderBoneGroup(this, mesh) && !mesh->CanUndoRedo(redo)) return false;
  return true;
}

void CrMDocObj::DeleteEmptyObjects() {
  // Groups come before their contents in the list, and detaching an object deletes only
  // ancestors that it leaves empty, so no object of the list is met after it is gone.
  CrMObjectArray objects;
  CollectAllObjects(*this, this, &objects);
  if (CrErrorSet()) return;
  for (CrMObject* object : objects) {
    bool empty = false;
    switch (object->GetKind()) {
      case kCrObjGroup: empty = static_cast<CrMGroupObj*>(object)->GetChildCount() == 0; break;
      case kCrObjMesh: empty = MeshIsEmpty(static_cast<CrMMeshObj*>(object)); break;
      default: break;
    }
    if (!empty) continue;
    DetachObject(*this, object);
    ForgetInAnimations(object);
    delete object;
  }
}

void CrMDocObj::ForgetInAnimations(const CrMObject* object) {
  for (int32_t a = 0; a < anims_.Count(); ++a) {
    CrMPtrArray<CrMObject>& objects = anims_.GetAt(a)->Objects();
    for (int32_t i = objects.Count() - 1; i >= 0; --i)
      if (objects[i] == object) objects.RemoveAt(i);
  }
}

// ---- mirror ----

void CrMDocObj::SetMirrorFlag(uint8_t flag) {
  if (flag == mirrorFlag_) return;
  prevMirrorFlag_ = mirrorFlag_;
  mirrorFlag_ = flag;
  CrMWireObj* wire = GetWireObj();
  if (wire) wire->SetExtraFlag(flag);
  if (flag == 0) {
    // Without the mirror the objects need real mirrored copies of themselves; a document
    // that cannot make them keeps its mirror.
    SetAllSelected(*this, 1);
    MirrorCopySelectedObjects(*this, 0);
    if (CrFailed()) {
      mirrorFlag_ = 1;
      if (wire) wire->SetExtraFlag(1);
      SetAllSelected(*this, 0);
      return;
    }
  } else if (HasObjects()) {
    LayOutForMirror(*this, true);
  }
  SetAllSelected(*this, 0);
}

bool CrMDocObj::RecordGroupedMember(CrMObject* member, CrMObject* group) {
  const int32_t at = Children().IndexOf(member);
  if (!Append(&groupedMembers_, member)) return false;
  if (!Append(&groupedInto_, group)) {
    groupedMembers_.RemoveAt(groupedMembers_.Count() - 1);
    return false;
  }
  if (!Append(&groupedBehind_, at > 0 ? GetChild(at - 1) : nullptr)) {
    groupedMembers_.RemoveAt(groupedMembers_.Count() - 1);
    groupedInto_.RemoveAt(groupedInto_.Count() - 1);
    return false;
  }
  return true;
}

void CrMDocObj::ForgetLastGroupedMember() {
  groupedMembers_.RemoveAt(groupedMembers_.Count() - 1);
  groupedInto_.RemoveAt(groupedInto_.Count() - 1);
  groupedBehind_.RemoveAt(groupedBehind_.Count() - 1);
}
