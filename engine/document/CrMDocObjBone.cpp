// The document's side of its bone objects: gathering the meshes a bone object drives, the
// check after a read that every binding fits the meshes it drives, the bind, skin push-out
// and marked-part fit commands, the skeletons drawn over the picture, and the pose
// commands on its characters.
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/CrMPose.h"
#include "engine/document/CrMCopyBuffer.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/view/CrQView.h"

void CrMDocObj::GatherDrivenMeshes(CrMObject* parent, CrMDrivenMeshes* out) { CrGatherDrivenMeshes(parent, out); }

void CrMDocObj::CheckBoneObjects() {
  // Every mesh, whatever the part switches say: a bone object is checked wherever it is.
  CrMDrivenMeshes all;
  CrGatherDrivenMeshes(this, &all);
  if (CrFailed()) return;
  for (CrMMeshObj* mesh : all.meshes) {
    if (!mesh->IsBoneObject()) continue;
    static_cast<CrMBoneObj*>(mesh)->CheckDrivenCounts();
    if (CrErrorSet()) return;
  }
}

namespace {

// The bone object among object's direct children (object a group); null when none.
CrMBoneObj* BoneObjectOf(CrMObject* object) {
  // The document counts as a group here, so a bone object standing directly under it is found too;
  // FindOwnerBoneObj accepts groups only.
  if (object->GetKind() != kCrObjGroup && object->GetKind() != kCrObjDocument) return nullptr;
  const CrMGroupObj* group = static_cast<CrMGroupObj*>(object);
  for (int32_t i = 0; i < group->GetChildCount(); ++i)
    if (CrMObject* child = group->GetChild(i); child->IsBoneObject()) return static_cast<CrMBoneObj*>(child);
  return nullptr;
}

// Every bone object standing in a group below root (root's own included), depth-first.
void CollectCharacterBones(CrMObject* root, CrMPtrArray<CrMBoneObj>* out) {
  if (root->GetKind() != kCrObjGroup && root->GetKind() != kCrObjDocument) return;
  // One group contributes at most one bone object, the first in child order. Entries are appended
  // to out, which is not emptied here, because the recursion shares the one array.
  if (CrMBoneObj* bones = BoneObjectOf(root); bones && !out->AddOrFail(bones)) return;
  const CrMGroupObj* group = static_cast<CrMGroupObj*>(root);
  for (int32_t i = 0; i < group->GetChildCount(); ++i) {
    CollectCharacterBones(group->GetChild(i), out);
    if (CrFailed()) return;
  }
}

// The skeleton segments of the bone objects below group; matrix carries group's own
// frame into model space.
void CollectSkeletonSegments(CrMGroupObj* group, const CrMatrix& matrix, CrQView* view, CrMSegmentArray* out) {
  for (int32_t i = 0; i < group->GetChildCount(); ++i) {
    CrMObject* child = group->GetChild(i);
    if (child->IsBoneObject()) {
      CrMBoneObj* bones = static_cast<CrMBoneObj*>(child);
      // The segments get the matrix of the group the bone object stands in; the bone object's own
      // transform is not multiplied in here.
      if (bones->GetBonesOn() != 0) bones->AppendMarkSegments(out, &matrix, view);
    } else if (child->GetKind() == kCrObjGroup) {
      CrMatrix own, m;
      child->GetTransform(&own);
      // The child's transform is applied first and the parent's matrix after it, so each level
      // down still ends in model space.
      CrMatMultiply(&matrix, &own, &m);
      CollectSkeletonSegments(static_cast<CrMGroupObj*>(child), m, view, out);
    }
    if (CrErrorSet()) return;
  }
}

}  // namespace

// Binds the characters whose flag is still clear, one after another. The first error ends the run:
// characters already done stay bound, and the one that failed keeps its flag clear.
void CrMDocObj::BindBoneObjects() {
  CrMPtrArray<CrMBoneObj> characters;
  CollectCharacterBones(this, &characters);
  if (CrErrorSet()) return;
  for (CrMBoneObj* bones : characters) {
    if (bones->GetFlag()) continue;
    bones->BeginEdit();
    if (CrErrorSet()) return;
    CrMDrivenMeshes driven;
    GatherDrivenMeshes(bones->GetParent(), &driven);
    if (CrErrorSet()) return;
    // The rest positions and influences run over the driven vertices of all body meshes together,
    // so the skeleton's own vertices are left out. Bodies of 300 and 200 vertices beside a
    // skeleton of 20 give 500, and both lists must then hold 500 entries.
    int64_t vertices = 0;
    for (CrMMeshObj* mesh : driven.meshes)
      if (!mesh->IsBoneObject()) vertices += mesh->VertexList()->CountElements();
    // A skeleton just made, or one whose body changed since it was last bound, binds from
    // where everything stands now.
    const bool fits = bones->BoneRecords().Count() == bones->LineList()->CountElements() &&
                      bones->RestPositions().Count() == vertices && bones->Influences().Count() == vertices;
    // A binding whose counts still match is kept with its rest pose, and only the update pair
    // below runs. Matching is by count alone: moved vertices do not cause a new binding.
    if (!fits || !bones->HasBinding()) {
      bones->CreateBinding();
      if (CrErrorSet()) return;
      bones->TakeRestPose(CrMBoneObj::RestBlend::kFromLength);
      if (CrErrorSet()) return;
    }
    bones->RunBoneUpdatePair();
    if (CrErrorSet()) return;
    // Set last, since the flag is what kFlagSet collects by and what makes a later bind skip this
    // character.
    bones->SetFlag(true);
  }
}

void CrMDocObj::PushOutMarkedSkin() {
  CrMMeshArray meshes;
  CollectMeshObjects(this, &meshes);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : meshes) {
    if (!mesh->IsBoneObject()) continue;
    CrMBoneObj* bones = static_cast<CrMBoneObj*>(mesh);
    bones->BeginEdit();
    if (CrErrorSet()) return;
    bones->PushOutMarkedSkin();
    if (CrErrorSet()) return;
  }
  MarkShapeChanged();
}

void CrMDocObj::FitMarkedPartToBody() {
  CrMMeshArray meshes;
  CollectMeshObjects(this, &meshes);
  if (CrErrorSet()) return;
  bool fitted = false;
  for (CrMMeshObj* mesh : meshes) {
    if (!mesh->IsBoneObject()) continue;
    CrMBoneObj* bones = static_cast<CrMBoneObj*>(mesh);
    bones->BeginEdit();
    if (CrErrorSet()) return;
    bones->FitMarkedPartToBody();
    // CrFailed is tested before CrErrorSet because a failure must end the command with its error
    // kept, while any lesser error state only passes over this character and is cleared.
    if (CrFailed()) return;
    // A character without landmarks or marks declines alone; the others still fit.
    if (CrErrorSet()) {
      CrClearError();
      continue;
    }
    fitted = true;
  }
  // Also reached when the document has no bone object at all, so the command then reports a notice
  // instead of ending silently.
  if (!fitted) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  MarkShapeChanged();
}

void CrMDocObj::DrawSkeletons(CrQView* view) {
  if (!view || view->GetSecondViewFlag() == 0) return;
  CrMatrix identity, own, m;
  CrMatIdentity(&identity);
  GetTransform(&own);
  CrMatMultiply(&identity, &own, &m);
  CrMSegmentArray segments;
  // The walk starts at the document itself, so m already has to carry the document's own
  // transform.
  CollectSkeletonSegments(this, m, view, &segments);
  if (CrErrorSet()) return;
  if (mirrorFlag_ && drawMirrored_) {
    CrMatrix mirror, mirrored;
    CrMatIdentity(&mirror);
    mirror.m[0] = -1.0;  // x turned round: the mirror plane x = 0
    // The mirror is applied before m, so x turns round in the document's own frame: a point at x =
    // 2 goes to x = -2 and then through m. The second walk appends to the same array, and both
    // skeletons are drawn in one call.
    CrMatMultiply(&m, &mirror, &mirrored);
    CollectSkeletonSegments(this, mirrored, view, &segments);
    if (CrErrorSet()) return;
  }
  CrQFeedbackList records;
  for (const CrMSegment& s : segments)
    if (!records.AddOrFail(CrQFeedbackRecord{s.a, s.b, s.code})) return;
  view->DrawMarkRecordsGL(records);
}

// ---- poses ----

namespace {

// The lowest y, in document space, of every vertex of meshes; +infinity when none.
double LowestY(CrMDocObj* document, const CrMMeshArray& meshes) {
  double lowest = std::numeric_limits<double>::infinity();
  for (CrMMeshObj* mesh : meshes) {
    CrMatrix toDocument, fromDocument;
    document->GetObjectDocTransform(mesh, &toDocument, &fromDocument);
    for (CrMVertex* v : *mesh->VertexList()) {
      CrVec3 p;
      CrTransformPoint(&toDocument, &v->position, &p);
      lowest = std::min(lowest, p.y);
    }
  }
  return lowest;
}

}  // namespace

// Accepts null and objects of any kind, giving null for whatever is not a group. With several bone
// objects in a group, the first in child order is taken.
CrMBoneObj* CrMDocObj::FindOwnerBoneObj(CrMObject* group) {
  if (!group || group->GetKind() != kCrObjGroup) return nullptr;
  const CrMGroupObj* owner = static_cast<CrMGroupObj*>(group);
  for (int32_t i = 0; i < owner->GetChildCount(); ++i)
    if (owner->GetChild(i)->IsBoneObject()) return static_cast<CrMBoneObj*>(owner->GetChild(i));
  return nullptr;
}

// Puts the character groups, not their bone objects, in out and returns their count; out may be
// null when only the count is wanted. Selected objects are tried first. If none of them passes,
// the document's children are searched, which finds a lone character without any selection.
int32_t CrMDocObj::CollectBoneObjects(BoneFlagFilter filter, CrMObjectArray* out) {
  if (out) out->Empty();
  auto candidate = [this](CrMObject* object) -> CrMBoneObj* {
    if (object->GetKind() != kCrObjGroup) return nullptr;
    // A character whose part is hidden or disabled is passed over even when it is selected.
    if (!IsObjectPartShown(object) || !IsObjectPartShownAndEnabled(object)) return nullptr;
    return FindOwnerBoneObj(object);
  };
  auto passes = [filter](CrMBoneObj* bones) {
    if (filter == BoneFlagFilter::kFlagSet) return bones->GetFlag();
    if (filter == BoneFlagFilter::kFlagClear) return !bones->GetFlag();
    return true;
  };
  CrMObjectArray selected;
  CollectSelectedObjects(*this, &selected);
  if (CrFailed()) return 0;
  int32_t count = 0;
  for (CrMObject* object : selected) {
    CrMBoneObj* bones = candidate(object);
    if (CrFailed()) return 0;
    if (!bones || !passes(bones)) continue;
    ++count;
    if (out && !Append(out, object)) return 0;
  }
  if (count > 0) return count;

  int32_t seen = 0;
  for (int32_t i = 1; i < children_.Count(); ++i) {
    CrMObject* object = children_[i];
    CrMBoneObj* bones = candidate(object);
    if (CrFailed()) return 0;
    if (!bones) continue;
    // Counted before the flag filter, so that characters failing it still make the choice
    // ambiguous. With two unselected characters, one of them bound, kFlagSet gives count 1 but
    // seen 2, and the result is 0 with out emptied.
    ++seen;
    if (!passes(bones)) continue;
    ++count;
    if (out && !Append(out, object)) return 0;
  }
  if (seen >= 2 && filter != BoneFlagFilter::kAllEvenUnselected) {
    if (out) out->Clear();
    return 0;
  }
  return count;
}

// Poses the given object, or the collected bound characters when object is null; a given object is
// not tested for selection or flag. Returns 0 when the pose fitted all, kPoseFitsSome when it
// fitted some (2 of 3, say) and kPoseFitsNone when it fitted none or the list was empty. An error
// also returns 0, so callers must look at the error state as well.
int32_t CrMDocObj::ApplyPose(const CrMPose& pose, CrMObject* object, CrPoseGround ground) {
  CrMObjectArray& list = poseCharacters_;
  list.Empty();
  if (object) {
    if (!Append(&list, object)) return 0;
  } else {
    CollectBoneObjects(BoneFlagFilter::kFlagSet, &list);
  }
  if (CrErrorSet()) return 0;
  int32_t posed = 0;
  for (CrMObject* character : list) {
    CrMBoneObj* bones = FindOwnerBoneObj(character);
    if (CrFailed()) return 0;
    // A record that does not fit is never applied, not even in part.
    if (!bones || !bones->PoseRecordFits(pose)) continue;
    if (CrErrorSet()) return 0;
    CrMMeshArray meshes;
    double before = 0.0;
    // The lowest point has to be measured before the pose moves the skin; the same meshes are
    // measured again afterwards.
    if (ground == CrPoseGround::kKeepLowestPoint) {
      CollectMeshObjects(character, &meshes);
      if (CrErrorSet()) return 0;
      before = LowestY(this, meshes);
    }
    bones->ApplyPose(TrackHost(), pose);
    if (CrErrorSet()) return 0;
    if (ground == CrPoseGround::kKeepLowestPoint) {
      const double after = LowestY(this, meshes);
      // A character without vertices gives infinity both times, and the difference would be no
      // number, so its transform is left alone.
      if (std::isfinite(before) && std::isfinite(after)) {
        // If the lowest point was at y = 0 and the pose took it to -1.5, the step is +1.5 and
        // lifts the character back onto its old level.
        const CrVec3 step = {0.0, before - after, 0.0};
        CrMatrix m;
        character->BackupTransform();
        character->GetTransform(&m);
        CrMatPostTranslate(&m, &step, &m);
        character->SetTransform(&m);
      }
    }
    ++posed;
  }
  SetDisplayCacheFlags(0, 0, 0);
  MarkShapeChanged();
  if (posed == 0) return kPoseFitsNone;
  return posed < list.Count() ? kPoseFitsSome : 0;
}

int32_t CrMDocObj::ApplyPoseFromStream(CrQFile* file, CrMObject* object, CrPoseGround ground) {
  CrMPose pose;
  pose.Read(file);
  // A pose that could not be read stops here, before any character is touched.
  if (CrErrorSet()) return 0;
  return ApplyPose(pose, object, ground);
}

int32_t CrMDocObj::ExportPose(CrQFile* file) {
  CrMObjectArray list;
  CollectBoneObjects(BoneFlagFilter::kFlagSet, &list);
  // Exactly one bound character is required. Two unselected ones are collected as none, so that
  // case returns -1 as well, with nothing written.
  if (CrErrorSet() || list.Count() != 1) return -1;
  CrMBoneObj* bones = FindOwnerBoneObj(list[0]);
  if (!bones) return -1;
  bones->WritePose(file);
  return CrErrorSet() ? -1 : 0;
}

void CrMDocObj::CopyPose() {
  // Cleared before the tests below, so a copy that cannot be made does not leave the previous
  // contents to be pasted.
  gCopyBuffer.Clear();
  CrMObjectArray list;
  CollectBoneObjects(BoneFlagFilter::kFlagSet, &list);
  if (CrErrorSet() || list.Count() != 1) return;
  CrMBoneObj* bones = FindOwnerBoneObj(list[0]);
  if (!bones) return;
  CrMPose* pose = new (std::nothrow) CrMPose;
  if (!pose) {
    CrSetNoMemory();
    return;
  }
  bones->FillPoseRecord(pose);
  // Until SetHeldPose gets the pointer the record belongs to this method, which must delete it on
  // an error.
  if (CrErrorSet()) {
    delete pose;
    return;
  }
  gCopyBuffer.SetHeldPose(pose);
}
