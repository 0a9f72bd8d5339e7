// The document's side of its bone objects: gathering the meshes a bone object drives, the
// check after a read that every binding fits the meshes it drives, the bind command and
// the skeletons drawn over the picture.
#include "engine/bone/CrMBoneObj.h"
#include "engine/document/CrMDocObj.h"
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
  if (object->GetKind() != kCrObjGroup && object->GetKind() != kCrObjDocument) return nullptr;
  const CrMGroupObj* group = static_cast<CrMGroupObj*>(object);
  for (int32_t i = 0; i < group->GetChildCount(); ++i)
    if (CrMObject* child = group->GetChild(i); child->IsBoneObject()) return static_cast<CrMBoneObj*>(child);
  return nullptr;
}

// Every bone object standing in a group below root (root's own included), depth-first.
void CollectCharacterBones(CrMObject* root, CrMPtrArray<CrMBoneObj>* out) {
  if (root->GetKind() != kCrObjGroup && root->GetKind() != kCrObjDocument) return;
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
      if (bones->GetBonesOn() != 0) bones->AppendMarkSegments(out, &matrix, view);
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
    int64_t vertices = 0;
    for (CrMMeshObj* mesh : driven.meshes)
      if (!mesh->IsBoneObject()) vertices += mesh->VertexList()->CountElements();
    // A skeleton just made, or one whose body changed since it was last bound, binds from
    // where everything stands now.
    const bool fits = bones->BoneRecords().Count() == bones->LineList()->CountElements() &&
                      bones->RestPositions().Count() == vertices && bones->Influences().Count() == vertices;
    if (!fits || !bones->HasBinding()) {
      bones->CreateBinding(this);
      if (CrErrorSet()) return;
      bones->TakeRestPose(this, 1);
      if (CrErrorSet()) return;
    }
    bones->RunBoneUpdatePair(this);
    if (CrErrorSet()) return;
    bones->SetFlag(true);
  }
}

void CrMDocObj::DrawSkeletons(CrQView* view) {
  if (!view || view->GetSecondViewFlag() == 0) return;
  CrMatrix identity, own, m;
  CrMatIdentity(&identity);
  GetTransform(&own);
  CrMatMultiply(&identity, &own, &m);
  CrMSegmentArray segments;
  CollectSkeletonSegments(this, m, view, &segments);
  if (CrErrorSet()) return;
  if (mirrorFlag_ && drawMirrored_) {
    CrMatrix mirror, mirrored;
    CrMatIdentity(&mirror);
    mirror.m[0] = -1.0;  // x turned round: the mirror plane x = 0
    CrMatMultiply(&m, &mirror, &mirrored);
    CollectSkeletonSegments(this, mirrored, view, &segments);
    if (CrErrorSet()) return;
  }
  CrQFeedbackList records;
  for (const CrMSegment& s : segments)
    if (!records.AddOrFail(CrQFeedbackRecord{s.a, s.b, s.code})) return;
  view->DrawMarkRecordsGL(records);
}
