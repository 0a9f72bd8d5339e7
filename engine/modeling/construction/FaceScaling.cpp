// Faces measured and scaled in place.
#include "engine/modeling/construction/FaceScaling.h"

#include <cmath>

#include "engine/base/CrError.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMVertex.h"
#include "engine/modeling/construction/Extrusion.h"
#include "engine/modeling/selection/Selection.h"

namespace {

// p carried by the linear part of m alone.
CrVec3 Linear(const CrMatrix& m, const CrVec3& p) {
  return {p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8], p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9],
          p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10]};
}

}  // namespace

void FaceVectorPair(const CrMFace* face, const CrMatrix& m, CrVec3* normal, CrVec3* centre) {
  CrMVertex* corners[3];
  face->GetVertices(corners);
  CrVec3 n;
  face->GetNormal(&n);
  n = Linear(m, n);
  const double length = std::sqrt(CrVecDot(n, n));
  *normal = length > 1e-16 ? CrVec3{n.x / length, n.y / length, n.z / length} : CrVec3{0, 0, 0};
  const CrVec3 mean = {(corners[0]->position.x + corners[1]->position.x + corners[2]->position.x) / 3.0,
                       (corners[0]->position.y + corners[1]->position.y + corners[2]->position.y) / 3.0,
                       (corners[0]->position.z + corners[1]->position.z + corners[2]->position.z) / 3.0};
  CrTransformPoint(&m, &mean, centre);
}

void ScaleSelectedFaces(CrMMeshObj& mesh, const CrMatrix& m, bool allFaces) {
  CrMPtrArray<CrMFace> faces;
  if (allFaces) {
    CollectAll(mesh, &faces, nullptr, nullptr);
  } else {
    // A face counts as selected when its three corners are: selecting vertices selects
    // the faces between them for scaling.
    for (CrMFace* face : *mesh.FaceList()) {
      if (!CrIsLiveElement(face)) continue;
      CrMVertex* c[3];
      face->GetVertices(c);
      if ((c[0]->flags & c[1]->flags & c[2]->flags & CrMVertex::kSelected) && !faces.AddOrFail(face)) return;
    }
  }
  if (CrFailed()) return;
  if (faces.IsEmpty()) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  CrMPtrArray<CrMVertex> corners;
  mesh.TouchRevision();
  CollectFaceCorners(mesh, faces, &corners);
  mesh.TouchRevision();
  if (CrFailed()) return;
  CrVec3 lo = corners[0]->position, hi = lo;
  for (CrMVertex* v : corners) {
    const CrVec3& p = v->position;
    lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
    hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
  }
  const CrVec3 c = {(lo.x + hi.x) * 0.5, (lo.y + hi.y) * 0.5, (lo.z + hi.z) * 0.5};
  // Every new place first: a map that sends a corner beyond every number changes nothing.
  CrMVec3Array moved;
  for (CrMVertex* v : corners) {
    CrVec3 p = CrVecAdd(c, Linear(m, CrVecSub(v->position, c)));
    if (v->flags & CrMVertex::kOnMirrorPlane) p.x = 0.0;
    if (!CrVecIsFinite(p)) {
      CrSetNotice(kCrNoticeDeclined);
      return;
    }
    if (!moved.AddOrFail(p)) return;
  }
  // A coincident ring moves as one, so that a seam stays closed.
  for (int32_t i = 0; i < corners.Count(); ++i) {
    corners[i]->ForEachInRing([&](CrMVertex* member) {
      mesh.TouchVertexNeighbourhood(member);
      return !CrFailed();
    });
    if (CrFailed()) return;
    corners[i]->SetRingPosition(moved[i]);
  }
  mesh.MarkShapeChanged();
}
