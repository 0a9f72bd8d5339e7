// The bone edit pass, the bone-record refresh and the vertex-adjustment pass: the bone
// records and the binding's rest positions brought in step with the skeleton and the body
// as they stand.
#include "engine/bone/BoneEditPass.h"

#include <cmath>

#include "engine/base/EngineGlobals.h"
#include "engine/bone/SkeletonEditing.h"

namespace {

// A vertex stands where its binding puts it when no coordinate is further off than this.
constexpr double kInPlace = 1e-9;

bool Near(const CrVec3& p, const CrVec3& q) {
  return std::fabs(p.x - q.x) <= kInPlace && std::fabs(p.y - q.y) <= kInPlace && std::fabs(p.z - q.z) <= kInPlace;
}

bool RecordsFitLines(CrMBoneObj& skeleton) {
  return skeleton.BoneRecords().Count() == skeleton.LineList()->CountElements();
}

}  // namespace

bool JointAccepted(const CrMVertex* joint) { return joint && CrVecIsFinite(joint->position); }

bool AllJointsAccepted(CrMBoneObj& skeleton) {
  for (const CrMVertex* joint : *skeleton.VertexList())
    if (!JointAccepted(joint)) return false;
  return true;
}

bool RestForDeformedPoint(CrMBoneObj& skeleton, const CrMBoneInfluence& influence, const CrVec3& p, CrVec3* rest) {
  // The deformation of one vertex is affine in its rest position (each item's matrix is
  // chosen by the item's parameter, not by the point), so the images of the origin and
  // the three axes give the blended matrix, which is then undone.
  const CrVec3 o = skeleton.DeformVertex(influence, {0, 0, 0});
  const CrVec3 cx = CrVecSub(skeleton.DeformVertex(influence, {1, 0, 0}), o);
  const CrVec3 cy = CrVecSub(skeleton.DeformVertex(influence, {0, 1, 0}), o);
  const CrVec3 cz = CrVecSub(skeleton.DeformVertex(influence, {0, 0, 1}), o);
  const CrVec3 d = CrVecSub(p, o);
  // Solve r.x cx + r.y cy + r.z cz = d by Cramer's rule.
  const double det = CrVecDot(cx, CrVecCross(cy, cz));
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
  const CrVec3 r = {CrVecDot(d, CrVecCross(cy, cz)) / det, CrVecDot(cx, CrVecCross(d, cz)) / det,
                    CrVecDot(cx, CrVecCross(cy, d)) / det};
  if (!CrVecIsFinite(r)) return false;
  *rest = r;
  return true;
}

void RefreshBoneRecords(CrMBoneObj& skeleton) {
  if (skeleton.BoneRecords().Count() == 0) return;
  if (!RecordsFitLines(skeleton)) {
    if (!CrErrorSet()) CrSetNotice(kCrNoticeDeclined);
    return;
  }
  skeleton.RelinkBoneLines();
  skeleton.BeginBoneUpdate();
  if (CrErrorSet()) return;
  if (skeleton.GetFlag() && skeleton.HasBinding()) skeleton.UpdateBoneRecords(CrMBoneObj::ChangedBones::kDeformed);
}

void RunBoneEditPass(CrMBoneObj& skeleton) {
  if (skeleton.BoneRecords().Count() == 0) return;
  const bool binding = skeleton.HasBinding();
  if (!AllJointsAccepted(skeleton) || !RecordsFitLines(skeleton) || (binding && !BindingFitsBody(skeleton))) {
    if (!CrErrorSet()) CrSetNotice(kCrNoticeDeclined);
    return;
  }
  skeleton.BeginEdit();
  if (CrErrorSet()) return;
  RefreshBoneRecords(skeleton);
  if (CrErrorSet() || !binding) return;
  // A body that is not bound stands on its rest positions: a moved vertex's rest is where
  // it stands. A bound one is posed: its rest is what the pose carries onto its place.
  const bool bound = skeleton.GetFlag();

  CrMDrivenMeshes driven;
  skeleton.GatherDriven(&driven);
  if (CrErrorSet()) return;
  CrMatrix own;
  skeleton.GetTransform(&own);
  int32_t i = 0;
  for (int32_t m = 0; m < driven.meshes.Count(); ++m) {
    CrMMeshObj* mesh = driven.meshes[m];
    if (mesh->IsBoneObject()) continue;
    CrMatrix toMesh, fromMesh;
    CrMatMultiply(&driven.inverse[m], &own, &toMesh);
    CrMatInverse(&toMesh, &fromMesh);
    for (CrMVertex* v : *mesh->VertexList()) {
      const int32_t index = i++;
      // Only what the user moved in this step: a skin left behind by an older pass is not
      // taken for an edit.
      if (v->GetEditState() != CrMElement::kBackedUp) continue;
      const CrMBoneInfluence& influence = skeleton.Influences()[index];
      CrVec3& rest = skeleton.RestPositions()[index];
      CrVec3 expected;
      const CrVec3 deformed = bound ? skeleton.DeformVertex(influence, rest) : rest;
      CrTransformPoint(&toMesh, &deformed, &expected);
      if (Near(expected, v->position)) continue;
      CrVec3 local;
      CrTransformPoint(&fromMesh, &v->position, &local);
      if (!bound)
        rest = local;
      else
        RestForDeformedPoint(skeleton, influence, local, &rest);
    }
  }
}

void AdjustMeshVertices(CrMBoneObj& skeleton, CrMMeshObj* mesh, const CrMatrix& boneToMesh,
                        const CrMPtrArray<CrMVertex>& vertices, VertexAdjustment mode) {
  if (!mesh || !skeleton.HasBinding()) return;
  skeleton.NumberBodyVertices();
  if (CrErrorSet()) return;
  skeleton.BeginEdit();
  if (CrErrorSet()) return;
  mesh->BeginEdit();
  if (CrErrorSet()) return;
  CrMatrix meshToBone;
  CrMatInverse(&boneToMesh, &meshToBone);
  for (CrMVertex* v : vertices) {
    const CrMBoneInfluence* influence = skeleton.VertexInfluence(v);
    if (!influence) continue;
    if (mode == VertexAdjustment::kBackUp) {
      v->Backup();
      if (CrFailed()) return;
    } else {
      CrVec3 local, rest;
      CrTransformPoint(&meshToBone, &v->position, &local);
      if (RestForDeformedPoint(skeleton, *influence, local, &rest)) skeleton.SetVertexBindVector(v, rest);
    }
  }
}
