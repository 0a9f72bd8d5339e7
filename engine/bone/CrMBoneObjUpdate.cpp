// The bone object's update passes after its joints moved: the rest step, the matrices pass
// and the body deformation pass, and the gathering of the driven meshes they walk.
#include <algorithm>
#include <cmath>

#include "engine/base/EngineGlobals.h"
#include "engine/bone/BoneBinding.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/LineStyle.h"

namespace {

constexpr const char* kSource = "CrMBoneObj";
constexpr int32_t kRedClass = 1;
constexpr double kPi = 3.14159265358979323846;

// The arc cosine of a cosine that rounding may have carried just past +-1.
double SafeAcos(double cosine) { return std::acos(std::clamp(cosine, -1.0, 1.0)); }

CrMatrix Identity() {
  CrMatrix m;
  CrMatIdentity(&m);
  return m;
}

// The ramp entry for x = the parameter's place scaled onto 0 .. 9.5: entry 9 from 10 on,
// entry 0 below 0 (a parameter before the head, or not a number), so that no parameter a
// file holds can reach past the ramp.
int32_t RampIndex(double x) {
  if (!(x >= 0.0)) return 0;
  if (x >= CrMBoneRecord::kRampSize) return CrMBoneRecord::kRampSize - 1;
  return std::min(static_cast<int32_t>(x), CrMBoneRecord::kRampSize - 1);
}

void GatherBelow(CrMObject* root, CrMObject* stop, CrMDrivenMeshes* out) {
  switch (root->GetKind()) {
    case kCrObjGroup:
    case kCrObjDocument: {
      // Nothing here changes the tree, so the children are walked where they are.
      const CrMGroupObj* group = static_cast<CrMGroupObj*>(root);
      for (int32_t i = 0; i < group->GetChildCount(); ++i) {
        GatherBelow(group->GetChild(i), stop, out);
        if (CrFailed()) return;
      }
      return;
    }
    case kCrObjMesh: {
      CrMatrix forward, inverse;
      CrComposeObjectChainTransforms(root, stop, &forward, &inverse);
      if (!out->meshes.AddOrFail(static_cast<CrMMeshObj*>(root)) || !out->forward.AddOrFail(forward) ||
          !out->inverse.AddOrFail(inverse))
        return;
      return;
    }
    default: return;
  }
}

}  // namespace

void CrGatherDrivenMeshes(CrMObject* parent, CrMDrivenMeshes* out) {
  if (parent) GatherBelow(parent, parent, out);
}

// ---- driven meshes ----

void CrMBoneObj::GatherDriven(CrMDrivenMeshes* out) { CrGatherDrivenMeshes(GetParent() ? GetParent() : this, out); }

CrMDrivenMeshes& CrMBoneObj::GatherDrivenForPass() {
  passDriven_.meshes.Empty();
  passDriven_.forward.Empty();
  passDriven_.inverse.Empty();
  GatherDriven(&passDriven_);
  return passDriven_;
}

int64_t CrMBoneObj::CountDrivenVertices(const CrMDrivenMeshes& driven) const {
  int64_t n = 0;
  for (CrMMeshObj* mesh : driven.meshes) {
    if (mesh->IsBoneObject()) continue;
    n += mesh->VertexList()->CountElements();
  }
  return n;
}

int32_t CrMBoneObj::CountDrivenMeshes() {
  CrMDrivenMeshes driven;
  GatherDriven(&driven);
  int32_t n = 0;
  for (CrMMeshObj* mesh : driven.meshes)
    if (!mesh->IsBoneObject()) ++n;
  return n;
}

void CrMBoneObj::CheckDrivenCounts() {
  if (restPositions_.Count() == 0 && influences_.Count() == 0) return;  // not bound
  CrMDrivenMeshes driven;
  GatherDriven(&driven);
  if (CrFailed()) return;
  if (CountDrivenVertices(driven) != restPositions_.Count() && !CrFailed()) CrSetError(kCrErrDamaged);
}

// ---- the passes ----

void CrMBoneObj::RebuildAfterEdit() {
  ReturnToRest();
  if (CrErrorSet()) return;
  UpdateBoneRecords(ChangedBones::kDeformed);
  if (CrErrorSet()) return;
  UpdateJointsPass();
}

void CrMBoneObj::RefreshBody() {
  if (!GetFlag() || !HasBinding()) return;
  UpdateBoneRecords(ChangedBones::kEvery);
  if (CrErrorSet()) return;
  UpdateJointsPass();
}

void CrMBoneObj::ReturnToRest() {
  if (!HasBinding()) return;
  BeginEdit();
  if (CrErrorSet()) return;
  // The records name the lines they stand for afresh; as many records as lines is what
  // every reader and editing operation keeps.
  if (!RelinkBoneLines()) CrInternalErrorAt(kSource, __LINE__);
  for (CrMBoneRecord& record : bones_) {
    CrMVertex* head = record.line->endA;
    CrMVertex* tail = record.line->endB;
    head->Backup();
    if (CrFailed()) return;
    tail->Backup();
    if (CrFailed()) return;
    head->SetPosition(record.restHead);
    tail->SetPosition(record.restTail);
    record.savedPose = record.pose;
    CrMatIdentity(&record.deform);
    CrMatIdentity(&record.pose);
  }
  MarkShapeChanged();

  const CrMDrivenMeshes& driven = GatherDrivenForPass();
  if (CrFailed()) return;
  // Counted before anything moves: the rest positions cover the driven vertices exactly
  // (the reader and the binding see to it).
  if (CountDrivenVertices(driven) != restPositions_.Count()) CrInternalErrorAt(kSource, __LINE__);
  CrMatrix own;
  GetTransform(&own);
  int32_t i = 0;
  for (int32_t m = 0; m < driven.meshes.Count(); ++m) {
    CrMMeshObj* mesh = driven.meshes[m];
    if (mesh->IsBoneObject()) continue;
    mesh->BeginEdit();
    if (CrErrorSet()) return;
    // Rest positions are in this object's frame: out through its transform into the
    // parent's, then down the mesh's chain.
    CrMatrix toMesh;
    CrMatMultiply(&driven.inverse[m], &own, &toMesh);
    for (CrMElement* e = mesh->VertexList()->First(); e; e = e->next, ++i) {
      CrMVertex* v = static_cast<CrMVertex*>(e);
      CrVec3 p;
      CrTransformPoint(&toMesh, &restPositions_[i], &p);
      v->Backup();
      if (CrFailed()) return;
      v->SetPosition(p);
    }
    mesh->MarkShapeChanged();
  }
}

void CrMBoneObj::BeginBoneUpdate() {
  for (CrMBoneRecord& record : bones_) {
    const double length = CrPointDistance(&record.restHead, &record.restTail);
    for (const bool atHead : {true, false}) {
      const CrMVertex* joint = atHead ? record.line->endA : record.line->endB;
      const int32_t n = joint->CountLines();
      const bool sharp = (joint->flags & CrMVertex::kSharp) != 0;
      double t = atHead ? 0.0 : 1.0;
      if (n == 2 && bonesOn_ == 0) {
        // no blending at all
      } else if (!sharp) {
        if (n == 2) t = 0.5;
      } else if (n == 2) {
        const CrMBoneRecord* neighbour = FindBoneRecord(NeighbourAt(record, atHead));
        if (!neighbour) CrInternalErrorAt(kSource, __LINE__);
        const double d = std::min(record.blendDistance, neighbour->blendDistance);
        // d / L; a blend over no distance is none, a bone of no length blends at most.
        const double ratio = d <= 0.0 ? 0.0 : length > 0.0 ? d / length : 0.5;
        t = atHead ? std::min(ratio, 0.5) : std::max(1.0 - ratio, 0.5);
      }
      (atHead ? record.start : record.end) = t;
    }
  }
}

CrMLine* CrMBoneObj::NeighbourAt(const CrMBoneRecord& record, bool atHead) const {
  const CrMVertex* joint = atHead ? record.line->endA : record.line->endB;
  CrMLine* neighbour = record.line->FaceSuccessorAt(joint);
  if (neighbour == record.line) CrInternalErrorAt(kSource, __LINE__);
  return neighbour;
}

void CrMBoneObj::ComputePoseMatrix(const CrVec3& restHead, const CrVec3& restTail, const CrVec3& head,
                                   const CrVec3& tail, CrMatrix* pose) {
  const CrVec3 r = CrVecUnit(CrVecSub(restTail, restHead));
  const CrVec3 c = CrVecUnit(CrVecSub(tail, head));
  CrVec3 carried;
  CrTransformDir(pose, &r, &carried);
  CrVec3 cross;
  CrVecCross(&carried, &c, &cross);
  // Already turned onto the current direction: kept, with whatever twist it holds. A
  // matrix that turns the bone exactly the other way is not (the cross product of
  // opposite directions vanishes too).
  if (CrVecLength2(&cross) <= 1e-8 && CrVecDot(&carried, &c) > 0.0) return;
  const double angle = SafeAcos(CrVecDot(&r, &c));
  CrVec3 axis;
  CrVecCross(&r, &c, &axis);
  if (CrVecLength2(&axis) <= 1e-16) {
    // Rest and current directions opposite: a half turn about any axis across the bone.
    const CrVec3 x = {1, 0, 0}, y = {0, 1, 0};
    CrVecCross(&r, &x, &axis);
    if (CrVecLength2(&axis) <= 1e-16) CrVecCross(&r, &y, &axis);
  }
  CrMatrix identity = Identity();
  CrMatRotateAxis(&identity, angle, &axis, pose);
}

void CrMBoneObj::ComputeDeformMatrix(BoneScaling scaling, const CrVec3& restHead, const CrVec3& restTail,
                                     const CrVec3& head, const CrVec3& tail, const CrMatrix& pose, CrMatrix* out) {
  const CrVec3 r = CrVecSub(restTail, restHead);
  const CrVec3 c = CrVecSub(tail, head);
  CrMatrix s = Identity();
  // A bone of no rest length is not scaled: only its turn and move apply.
  if (CrVecLength2(&r) > 1e-16) {
    const double k = CrVecLength(&c) / CrVecLength(&r);
    if (scaling == BoneScaling::kUniform) {
      CrMatScale(&s, k, k, k, &s);
      if (redBonePass_ == 1) scale_ = k;
    } else {
      const CrVec3 x = {1, 0, 0};
      CrVec3 a;
      CrVecCross(&c, &x, &a);
      if (CrVecLength2(&a) <= 1e-16) {
        CrMatScale(&s, k, 1, 1, &s);
      } else {
        // Turn the current direction onto x, stretch along x, turn back.
        const CrVec3 unit = CrVecUnit(c);
        const double theta = SafeAcos(-CrVecDot(&unit, &x));
        CrMatRotateAxis(&s, theta + kPi, &a, &s);
        CrMatScale(&s, k, 1, 1, &s);
        CrMatRotateAxis(&s, -(theta + kPi), &a, &s);
      }
    }
  }
  CrMatrix m;
  CrMatMultiply(&s, &pose, &m);  // the pose first, then the stretch
  CrVec3 carried;
  CrTransformPoint(&m, &restHead, &carried);
  const CrVec3 keep = CrVecSub(restHead, carried);
  CrMatPostTranslate(&m, &keep, &m);
  const CrVec3 move = CrVecSub(head, restHead);
  CrMatPostTranslate(&m, &move, out);
}

void CrMBoneObj::ComputeRamp(CrMBoneRecord* record, BoneScaling scaling, bool atHead) {
  CrMLine* line = record->line;
  CrMVertex* shared = atHead ? line->endA : line->endB;
  CrMLine* n = NeighbourAt(*record, atHead);
  const CrMBoneRecord* nr = FindBoneRecord(n);
  if (!nr || !n->HasEnd(shared)) CrInternalErrorAt(kSource, __LINE__);
  const bool sharedIsHead = n->endA == shared;
  const CrVec3 farRest = sharedIsHead ? nr->restTail : nr->restHead;
  const CrVec3 farNow = (sharedIsHead ? n->endB : n->endA)->position;
  const CrVec3 head = line->endA->position;
  const CrVec3 tail = line->endB->position;

  // The corner is rounded by a curve from the neighbour's side of the joint to this
  // bone's: samples along it give ten short segments, each with its own matrix.
  CrVec3 rest[11], now[11];
  if (atHead) {
    const double t0 = record->start;
    const CrVec3 p0r = CrVecAdd(record->restHead, CrVecScale(CrVecSub(farRest, record->restHead), t0));
    const CrVec3 p3r = CrVecAdd(record->restHead, CrVecScale(CrVecSub(record->restTail, record->restHead), t0));
    const CrVec3 p0c = CrVecAdd(head, CrVecScale(CrVecSub(farNow, head), t0));
    const CrVec3 p3c = CrVecAdd(head, CrVecScale(CrVecSub(tail, head), t0));
    CrBezierCurvePoints(&p0r, &record->restHead, &p3r, 0.5, 1.0, 10, rest);
    CrBezierCurvePoints(&p0c, &head, &p3c, 0.5, 1.0, 10, now);
  } else {
    const double t1 = record->end;
    const CrVec3 p0r = CrVecAdd(record->restHead, CrVecScale(CrVecSub(record->restTail, record->restHead), t1));
    const CrVec3 p3r = CrVecAdd(record->restTail, CrVecScale(CrVecSub(farRest, record->restTail), 1.0 - t1));
    const CrVec3 p0c = CrVecAdd(head, CrVecScale(CrVecSub(tail, head), t1));
    const CrVec3 p3c = CrVecAdd(tail, CrVecScale(CrVecSub(farNow, tail), 1.0 - t1));
    CrBezierCurvePoints(&p0r, &record->restTail, &p3r, 0.0, 0.5, 10, rest);
    CrBezierCurvePoints(&p0c, &tail, &p3c, 0.0, 0.5, 10, now);
  }
  CrMatrix* ramp = atHead ? record->startRamp : record->endRamp;
  for (int32_t j = 0; j < CrMBoneRecord::kRampSize; ++j) {
    const double s = atHead ? (9.5 - j) * 0.05 : j * 0.05 + 0.025;
    CrMatrix blend;
    CrMatBlend(&record->pose, &nr->pose, s, &blend);
    ComputeDeformMatrix(scaling, rest[j], rest[j + 1], now[j], now[j + 1], blend, &ramp[j]);
  }
}

void CrMBoneObj::UpdateBoneRecords(ChangedBones changed) {
  if (bones_.Count() == 0) return;
  if (!RelinkBoneLines()) CrInternalErrorAt(kSource, __LINE__);
  BeginBoneUpdate();
  for (CrMBoneRecord& record : bones_) {
    const bool red = CrLineHasColourClass(record.line, kRedClass);
    const BoneScaling scaling = red ? BoneScaling::kUniform : BoneScaling::kAlongBone;
    const CrVec3 head = record.line->endA->position;
    const CrVec3 tail = record.line->endB->position;
    ComputePoseMatrix(record.restHead, record.restTail, head, tail, &record.pose);
    redBonePass_ = red ? 1 : 0;
    ComputeDeformMatrix(scaling, record.restHead, record.restTail, head, tail, record.pose, &record.deform);
    redBonePass_ = 0;
    record.changed = changed == ChangedBones::kEvery || !CrMatEqual(&record.deform, &record.savedDeform) ? 1 : 0;
  }
  // A ramp blends toward its neighbour's pose matrix, so every pose matrix stands before
  // the first ramp is made: otherwise a ramp would take a neighbour's matrix of the last
  // pass and the skin would lag one pass behind the bones.
  for (CrMBoneRecord& record : bones_) {
    const BoneScaling scaling =
        CrLineHasColourClass(record.line, kRedClass) ? BoneScaling::kUniform : BoneScaling::kAlongBone;
    if (record.start > 1e-8) ComputeRamp(&record, scaling, true);
    if (record.end < 0.99999999) ComputeRamp(&record, scaling, false);
  }
  EndBoneUpdate();
}

void CrMBoneObj::EndBoneUpdate() {
  CrMPtrArray<CrMLine>& changed = changedLines_;
  changed.Empty();
  for (const CrMBoneRecord& record : bones_)
    if (record.changed && !changed.AddOrFail(record.line)) return;
  for (CrMLine* line : changed) {
    for (const CrMVertex* joint : {line->endA, line->endB}) {
      joint->ForEachLine([&](CrMLine* other, CrMLine*) {
        if (CrMBoneRecord* record = FindBoneRecord(other)) record->changed = 1;
        return true;
      });
      if (CrFailed()) return;
    }
  }
}

CrVec3 CrMBoneObj::DeformVertex(const CrMBoneInfluence& influence, const CrVec3& p) {
  // The weighted sum of p carried by each bone's matrix. Weights are taken as they stand
  // (a binding's usually add up to 1). An item whose weight is not a finite number, or
  // whose bone is not one of the records, adds nothing. When what is left weighs nothing
  // (no items, or weights adding up to 0) or the sum is not finite, the vertex stays at
  // its rest position p: the skin never collapses onto the origin nor takes a position
  // that is not a number.
  CrVec3 sum = {0, 0, 0};
  double total = 0.0;
  const int32_t count = std::clamp(influence.count, 0, CrMBoneInfluence::kMaxItems);
  for (int32_t k = 0; k < count; ++k) {
    const int32_t b = influence.bone[k];
    const double w = influence.weight[k];
    if (b < 0 || b >= bones_.Count() || !std::isfinite(w)) continue;
    const CrMBoneRecord& record = bones_[b];
    const double t = influence.param[k];
    const CrMatrix* m = &record.deform;
    if (t <= 0.5 && record.start > 1e-8) {
      if (t < record.start) m = &record.startRamp[RampIndex(t / record.start * 9.5)];
    } else if (t < 0.5) {
      // the middle of the bone
    } else if (record.end < 0.99999999 && t > record.end) {
      m = &record.endRamp[RampIndex((t - record.end) * 9.5 / (1.0 - record.end))];
    }
    CrVec3 q;
    CrTransformPoint(m, &p, &q);
    sum = CrVecAdd(sum, CrVecScale(q, w));
    total += w;
  }
  if (std::fabs(total) < 1e-12 || !CrVecIsFinite(sum)) return p;
  return sum;
}

void CrMBoneObj::UpdateJointsPass() {
  if (!HasBinding()) return;
  CrMatrix own;
  GetTransform(&own);
  const CrMDrivenMeshes& driven = GatherDrivenForPass();
  if (CrErrorSet()) return;
  if (CountDrivenVertices(driven) != restPositions_.Count()) CrInternalErrorAt(kSource, __LINE__);
  int32_t i = 0;
  for (int32_t m = 0; m < driven.meshes.Count(); ++m) {
    CrMMeshObj* mesh = driven.meshes[m];
    mesh->BeginEdit();
    if (CrErrorSet()) return;
    if (mesh->IsBoneObject()) continue;
    CrMatrix toMesh;
    CrMatMultiply(&driven.inverse[m], &own, &toMesh);
    for (CrMElement* e = mesh->VertexList()->First(); e; e = e->next, ++i) {
      const CrMBoneInfluence& influence = influences_[i];
      bool moves = false;
      const int32_t count = std::clamp(influence.count, 0, CrMBoneInfluence::kMaxItems);
      for (int32_t k = 0; k < count && !moves; ++k) {
        const int32_t b = influence.bone[k];
        moves = b >= 0 && b < bones_.Count() && bones_[b].changed;
      }
      // Vertices whose bones all kept their matrices stay where they are.
      if (!moves) continue;
      const CrVec3 deformed = DeformVertex(influence, restPositions_[i]);
      CrVec3 p;
      CrTransformPoint(&toMesh, &deformed, &p);
      CrMVertex* v = static_cast<CrMVertex*>(e);
      v->Backup();
      if (CrFailed()) return;
      v->SetPosition(p);
    }
    mesh->MarkShapeChanged();
  }
}

void CrMBoneObj::RunBoneUpdatePair() {
  if (bonesOn_ != 0)
    RebindInfluences(*this, BindMode::kAll);
  else
    BindRigid(*this);
}
