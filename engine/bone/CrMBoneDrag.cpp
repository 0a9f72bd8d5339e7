// Dragging a joint: the two-bone solution for the dragged joint's parent and the rigid
// move of everything hanging from the dragged joint.
#include "engine/bone/CrMBoneDrag.h"

#include <cmath>

#include "engine/base/CrError.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/Posing.h"
#include "engine/bone/SkeletonEditing.h"

namespace {

// Below this a distance or a direction counts as none.
constexpr double kTiny = 1e-8;

CrVec3 Carry(const CrMatrix& m, const CrVec3& p) {
  CrVec3 out;
  CrTransformPoint(&m, &p, &out);
  return out;
}

}  // namespace

// A missing parent or grandparent takes the point of the joint below it, so the bone length
// measured to it comes out as 0.
void CrMBoneDrag::ReadPoints() {
  p0_ = Carry(toDocument_, joint0_->position);
  p1_ = joint1_ ? Carry(toDocument_, joint1_->position) : p0_;
  p2_ = joint2_ ? Carry(toDocument_, joint2_->position) : p1_;
}

void CrMBoneDrag::Clear() {
  moved_ = 0;
  accumulated_ = {0, 0, 0};
  object_ = nullptr;
  line_ = nullptr;
}

bool CrMBoneDrag::Start(CrMBoneDragHost* host, CrMLine* line, CrMBoneObj* object) {
  Clear();
  host_ = host;
  if (!object || !line || !host) return false;
  object_ = object;
  line_ = line;
  joint0_ = line->endA;
  joint1_ = ParentJoint(*object, joint0_);
  joint2_ = nullptr;
  // A grandparent is looked up only when exactly two bones meet at the parent; a branching parent
  // leaves joint2_ null and MoveBy then keeps the parent in place.
  if (joint1_ && joint1_->CountLines() == 2) joint2_ = ParentJoint(*object, joint1_);
  host->GetObjectDocTransform(object, &toDocument_, &fromDocument_);
  if (CrErrorSet()) return false;
  ReadPoints();
  // The lengths are measured here only, so every later move, also after Restart, holds the bones
  // to these values.
  l12_ = CrPointDistance(&p2_, &p1_);
  l01_ = CrPointDistance(&p0_, &p1_);
  return true;
}

bool CrMBoneDrag::Restart() {
  accumulated_ = {0, 0, 0};
  if (!object_ || !joint0_) return false;
  ReadPoints();
  return true;
}

bool CrMBoneDrag::BeginMove() {
  if (moved_) return true;
  moved_ = 1;
  object_->ClearSelection();
  // The dragged joint and everything hanging from it make the selection that moves.
  const int32_t stamp = NewPoseStamp(*object_);
  CrMPtrArray<CrMLine> around;
  joint0_->CollectLines(&around);
  if (CrFailed()) return false;
  for (CrMLine* l : around) {
    // Only bones that have the dragged joint as their head are followed, so the bone up to the
    // parent stays out of the selection.
    if (l->endA != joint0_) continue;
    SelectChainStep(*object_, stamp, l);
    if (CrFailed()) return false;
  }
  return true;
}

bool CrMBoneDrag::MoveBy(const CrVec3& m) {
  CrVec3 q = CrVecAdd(p0_, m);
  if (joint1_ && !joint2_) {
    // With a fixed parent the target is pulled onto the sphere of radius l01_ around it.
    q = CrVecAdd(p1_, CrVecScale(CrVecUnit(CrVecSub(q, p1_)), l01_));
  } else if (joint1_ && joint2_) {
    const double reach = l01_ + l12_;
    const double fold = std::fabs(l12_ - l01_);
    double d = CrPointDistance(&q, &p2_);
    // Bones of 3 and 2 reach from 1 to 5: a target 7 away is brought to 5, one 0.5 away is pushed
    // out to 1.
    if (d > reach || d < fold) {
      const double clamped = d > reach ? reach : fold;
      const CrVec3 e = d < kTiny ? CrVecUnit({1, 1, 1}) : CrVecUnit(CrVecSub(q, p2_));
      q = CrVecAdd(p2_, CrVecScale(e, clamped));
    }
    d = CrPointDistance(&p2_, &q);
    CrVec3 newP1;
    if (d >= kTiny) {
      const CrVec3 u = CrVecUnit(CrVecSub(q, p2_));
      // Distance from q back to the foot of the parent's perpendicular: d = 5, l01_ = 3, l12_ = 4
      // give a = 1.8 and h = 2.4.
      const double a = (d * d + l01_ * l01_ - l12_ * l12_) / (2.0 * d);
      const CrVec3 centre = CrVecSub(q, CrVecScale(u, a));
      const double h2 = l01_ * l01_ - a * a;
      const double h = h2 >= kTiny ? std::sqrt(h2) : 0.0;
      // The side the chain bent to when the drag started.
      CrVec3 b = {1, 0, 0};
      const double span = CrPointDistance(&p0_, &p2_);
      if (span >= kTiny) {
        const CrVec3 f = CrVecAdd(
            p0_, CrVecScale(CrVecUnit(CrVecSub(p2_, p0_)), (span * span + l01_ * l01_ - l12_ * l12_) / (2.0 * span)));
        b = CrVecUnit(CrVecSub(p1_, f));
      }
      // The part of b perpendicular to u; when b runs along u, the y axis and then the z axis
      // stand in.
      CrVec3 w = CrVecCross(CrVecCross(u, b), u);
      if (CrVecLength(&w) < kTiny) w = CrVecCross(CrVecCross(u, {0, 1, 0}), u);
      if (CrVecLength(&w) < kTiny) w = CrVecCross(CrVecCross(u, {0, 0, 1}), u);
      newP1 = CrVecAdd(centre, CrVecScale(CrVecUnit(w), h));
    } else {
      // The target lies on the grandparent, so the parent keeps its present direction from there,
      // at distance l12_.
      const CrVec3 from = CrVecSub(Carry(toDocument_, joint1_->position), p2_);
      const CrVec3 dir = CrVecLength(&from) < kTiny ? CrVecUnit({1, 1, 1}) : CrVecUnit(from);
      newP1 = CrVecAdd(p2_, CrVecScale(dir, l12_));
    }
    joint1_->Backup();
    if (CrErrorSet()) return false;
    joint1_->SetPosition(Carry(fromDocument_, newP1));
  }

  // The host gets increments: with no parent, motions of 5 and then 7 along x send 5 and then 2.
  const CrVec3 total = CrVecSub(q, p0_);
  const double step[3] = {total.x - accumulated_.x, total.y - accumulated_.y, total.z - accumulated_.z};
  host_->MoveSelection(step);
  if (CrErrorSet()) return false;
  accumulated_ = total;
  return true;
}

void CrMBoneDrag::Move(const CrVec3& motion) {
  if (!object_) return;
  if (!BeginMove()) return;
  MoveBy(motion);
}
