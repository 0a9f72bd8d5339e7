// Characters: finding them by selection and bound flag, the menus' questions about them,
// making one from the selected objects, turning skeletons back into plain meshes, and
// drawing the skeletons over the picture.
#include "engine/document/commands/Characters.h"

#include <memory>

#include "engine/bone/BoneBinding.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/document/commands/ObjectCommands.h"
#include "engine/document/commands/PartCommands.h"
#include "engine/draw/SkeletonDrawing.h"
#include "engine/modeling/attributes/ElementValues.h"
#include "engine/view/CrQView.h"

namespace {

// Appends to a pointer array; no memory records (2, 1) unless a failure is recorded.
template <class T>
bool AppendOrRecord(CrMPtrArray<T>* array, T* item) {
  if (array->Add(item)) return true;
  if (!CrFailed()) CrSetNoMemory();
  return false;
}

bool FlagPasses(const CrMBoneObj* bones, BoneFlagFilter filter) {
  switch (filter) {
    case BoneFlagFilter::kAll:
    case BoneFlagFilter::kAllEvenUnselected: return true;
    case BoneFlagFilter::kFlagSet: return bones->GetFlag();
    case BoneFlagFilter::kFlagClear: return !bones->GetFlag();
  }
  return false;
}

bool IsKnownFilter(BoneFlagFilter filter) {
  const auto value = static_cast<int32_t>(filter);
  return value >= 0 && value <= static_cast<int32_t>(BoneFlagFilter::kAllEvenUnselected);
}

// The object that becomes the skeleton of a character made from the marked children of
// document: the one marked last (the first in child order among equal stamps). Null when
// fewer than two are marked, when the document is mirrored (a skeleton standing on the
// mirror plane would be halved), or when a marked object is or holds a bone object: a
// character inside a character would drive its body twice.
CrMObject* SkeletonOfSelection(CrMDocObj& doc) {
  if (doc.GetMirrorFlag() != 0) return nullptr;
  CrMObjectArray marked;
  CollectSelectedObjects(doc, &marked);
  if (CrFailed() || marked.Count() < 2) return nullptr;
  CrMObject* last = nullptr;
  for (CrMObject* object : marked) {
    CrMMeshArray meshes;
    doc.CollectMeshObjects(object, &meshes);
    if (CrFailed()) return nullptr;
    for (CrMMeshObj* mesh : meshes)
      if (mesh->IsBoneObject()) return nullptr;
    if (!last || object->GetMarkTime() > last->GetMarkTime()) last = object;
  }
  return last;
}

// The skeleton segments of the bone objects below group; matrix carries group's own
// frame into model space.
void CollectSkeletonSegments(CrMGroupObj* group, const CrMatrix& matrix, CrQView* view, CrMSegmentArray* out) {
  for (int32_t i = 0; i < group->GetChildCount(); ++i) {
    CrMObject* child = group->GetChild(i);
    if (child->IsBoneObject()) {
      CrMBoneObj* bones = static_cast<CrMBoneObj*>(child);
      if (bones->GetBonesOn() != 0) AppendSkeletonSegments(*bones, out, &matrix, view);
    } else if (child->GetKind() == kCrObjGroup) {
      CrMatrix own, m;
      child->GetTransform(&own);
      CrMatMultiply(&matrix, &own, &m);
      CollectSkeletonSegments(static_cast<CrMGroupObj*>(child), m, view, out);
    }
    if (CrErrorSet()) return;
  }
}

}  // namespace

CrMBoneObj* FindOwnerBoneObj(CrMObject* group) {
  if (!group || group->GetKind() != kCrObjGroup) return nullptr;
  const CrMGroupObj* owner = static_cast<CrMGroupObj*>(group);
  for (int32_t i = 0; i < owner->GetChildCount(); ++i)
    if (owner->GetChild(i)->IsBoneObject()) return static_cast<CrMBoneObj*>(owner->GetChild(i));
  return nullptr;
}

int32_t CollectBoneObjects(CrMDocObj& doc, BoneFlagFilter filter, CrMObjectArray* out) {
  if (out) out->Empty();
  auto candidate = [&doc](CrMObject* object) -> CrMBoneObj* {
    if (object->GetKind() != kCrObjGroup) return nullptr;
    if (!IsObjectPartShown(doc, object) || !IsObjectPartShownAndEnabled(doc, object)) return nullptr;
    return FindOwnerBoneObj(object);
  };
  auto passes = [filter](CrMBoneObj* bones) {
    if (filter == BoneFlagFilter::kFlagSet) return bones->GetFlag();
    if (filter == BoneFlagFilter::kFlagClear) return !bones->GetFlag();
    return true;
  };
  CrMObjectArray selected;
  CollectSelectedObjects(doc, &selected);
  if (CrFailed()) return 0;
  int32_t count = 0;
  for (CrMObject* object : selected) {
    CrMBoneObj* bones = candidate(object);
    if (CrFailed()) return 0;
    if (!bones || !passes(bones)) continue;
    ++count;
    if (out && !AppendOrRecord(out, object)) return 0;
  }
  if (count > 0) return count;

  int32_t seen = 0;
  for (int32_t i = 1; i < doc.GetChildCount(); ++i) {
    CrMObject* object = doc.GetChild(i);
    CrMBoneObj* bones = candidate(object);
    if (CrFailed()) return 0;
    if (!bones) continue;
    ++seen;
    if (!passes(bones)) continue;
    ++count;
    if (out && !AppendOrRecord(out, object)) return 0;
  }
  if (seen >= 2 && filter != BoneFlagFilter::kAllEvenUnselected) {
    if (out) out->Clear();
    return 0;
  }
  return count;
}

bool HasBoneObject(CrMDocObj& doc, BoneFlagFilter filter) {
  if (!IsKnownFilter(filter)) return false;
  CrMMeshArray meshes;
  if (filter == BoneFlagFilter::kAllEvenUnselected)
    doc.CollectMeshObjects(&doc, &meshes);
  else
    CollectSelectedMeshObjects(doc, &meshes);
  if (CrErrorSet()) return false;
  for (CrMMeshObj* mesh : meshes)
    if (mesh->IsBoneObject() && FlagPasses(static_cast<CrMBoneObj*>(mesh), filter)) return true;
  return false;
}

bool SelectionTouchesBoneObject(CrMDocObj& doc, bool onlyUnbound) {
  CrMMeshArray meshes;
  CollectMeshesWithSelection(doc, &doc, &meshes);
  if (CrErrorSet()) return false;
  for (CrMMeshObj* mesh : meshes) {
    if (mesh->IsBoneObject()) {
      if (!onlyUnbound || !static_cast<CrMBoneObj*>(mesh)->GetFlag()) return true;
      continue;
    }
    if (onlyUnbound) continue;
    for (CrMObject* up = mesh->GetParent(); up && up != &doc; up = up->GetParent())
      if (up->GetKind() == kCrObjGroup && static_cast<CrMGroupObj*>(up)->HoldsBoneObject()) return true;
  }
  return false;
}

bool HasBoundBoneObject(CrMDocObj& doc, bool withSelectionOnly) {
  if (!withSelectionOnly) {
    const int32_t count = CollectBoneObjects(doc, BoneFlagFilter::kFlagSet, nullptr);
    return !CrErrorSet() && count > 0;
  }
  CrMMeshArray meshes;
  CollectMeshesWithSelection(doc, &doc, &meshes);
  if (CrErrorSet()) return false;
  for (CrMMeshObj* mesh : meshes)
    if (mesh->IsBoneObject() && static_cast<CrMBoneObj*>(mesh)->GetFlag()) return true;
  return false;
}

bool AnyBoneObjectWithMorphs(CrMDocObj& doc) {
  CrMObjectArray characters;
  CollectBoneObjects(doc, BoneFlagFilter::kFlagSet, &characters);
  if (CrErrorSet()) return false;
  for (CrMObject* character : characters) {
    const CrMBoneObj* bones = FindOwnerBoneObj(character);
    if (bones && bones->GetFlag() && bones->HasMorphs()) return true;
  }
  return false;
}

CrMGroupObj* MakeBoneObjectFromSelection(CrMDocObj& doc, JointOrientation orientation) {
  CrMObject* skeleton = SkeletonOfSelection(doc);
  if (!skeleton) return nullptr;
  // Morph targets move vertices the skeleton's binding would no longer follow; a group's
  // meshes are merged into the skeleton, so none of them may have any.
  CrMMeshArray skeletonMeshes;
  doc.CollectMeshObjects(skeleton, &skeletonMeshes);
  if (CrErrorSet()) return nullptr;
  for (CrMMeshObj* mesh : skeletonMeshes)
    if (mesh->HasMorphs()) {
      CrSetError(kCrErrMorphsInBone);
      return nullptr;
    }
  CrMGroupObj* group = GroupSelected(doc, skeleton, 1);
  if (CrErrorSet() || !group) return group;
  CrMBoneObj* bones = FindOwnerBoneObj(group);
  if (!bones) CrInternalErrorAt("Characters", __LINE__);

  bones->BeginEdit();
  if (CrErrorSet()) return group;
  if (orientation == JointOrientation::kFromRoots) {
    OrientComponentsFromRoots(*bones);
    if (CrErrorSet()) return group;
  }
  CreateBinding(*bones);
  if (CrErrorSet()) return group;
  TakeRestPose(*bones, CrMBoneObj::RestBlend::kFromLength);
  if (CrErrorSet()) return group;
  bones->RunBoneUpdatePair();
  return group;
}

void ConvertBoneObjectsToMeshes(CrMDocObj& doc) {
  CrMObjectArray characters;
  CollectBoneObjects(doc, BoneFlagFilter::kAll, &characters);
  if (CrErrorSet() || characters.Count() == 0) return;
  SetAllSelected(doc, 0);
  for (CrMObject* character : characters) {
    CrMBoneObj* bones = FindOwnerBoneObj(character);
    if (!bones) continue;
    std::unique_ptr<CrMMeshObj> mesh(new CrMMeshObj);
    if (!mesh) {
      if (!CrFailed()) CrSetNoMemory();
      return;
    }
    if (CrFailed()) return;
    // The mesh part alone: the skeleton's joints and bones become plain vertices and lines.
    bones->CrMMeshObj::CopyTo(mesh.get());
    if (CrErrorSet()) return;
    // A new object has nothing to undo inside it: the document's commit removes it whole.
    mesh->EndEdit(false);
    mesh->SetEditState(1);
    mesh->SetMarked(0);
    CrMatrix group, own, placed;
    character->GetTransform(&group);
    bones->GetTransform(&own);
    CrMatMultiply(&group, &own, &placed);
    mesh->SetTransform(&placed);
    doc.AddChild(mesh.get());
    if (CrFailed()) return;
    doc.RemoveObject(bones);
    if (CrErrorSet()) {
      // The skeleton stays: its copy goes again.
      doc.RemoveChild(mesh.get());
      return;
    }
    mesh.release();
  }
  // Everything was deselected before the copies were made, so they come unselected too.
  // Not committed here: the step stays open, so that undo brings the skeleton back.
  doc.SetDisplayCacheFlags(0, 0, 0);
  doc.MarkShapeChanged();
}

void DrawSkeletons(CrMDocObj& doc, CrQView* view) {
  if (!view || view->GetSecondViewFlag() == 0) return;
  CrMatrix identity, own, m;
  CrMatIdentity(&identity);
  doc.GetTransform(&own);
  CrMatMultiply(&identity, &own, &m);
  CrMSegmentArray segments;
  CollectSkeletonSegments(&doc, m, view, &segments);
  if (CrErrorSet()) return;
  if (doc.GetMirrorFlag() && doc.GetDrawMirrored()) {
    CrMatrix mirror, mirrored;
    CrMatIdentity(&mirror);
    mirror.m[0] = -1.0;  // x turned round: the mirror plane x = 0
    CrMatMultiply(&m, &mirror, &mirrored);
    CollectSkeletonSegments(&doc, mirrored, view, &segments);
    if (CrErrorSet()) return;
  }
  CrQFeedbackList records;
  for (const CrMSegment& s : segments)
    if (!records.AddOrFail(CrQFeedbackRecord{s.a, s.b, s.code})) return;
  view->DrawMarkRecordsGL(records);
}
