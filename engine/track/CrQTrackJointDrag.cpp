// The joint-drag tracker: the press takes a middle joint, drags place it where both of
// its bones keep their lengths, the release brings the body along.
#include "engine/track/CrQTrackJointDrag.h"

#include <cmath>

#include "engine/base/CrError.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/SkeletonEditing.h"
#include "engine/model/CrMElementPool.h"
#include "engine/track/CrQTrackBoneDrag.h"
#include "engine/view/CrQView.h"

namespace {

// Below this a distance or a direction counts as none.
constexpr double kTiny = 1e-8;

CrVec3 Carry(const CrMatrix& m, const CrVec3& p) {
  CrVec3 out;
  CrTransformPoint(&m, &p, &out);
  return out;
}

}  // namespace

CrQTrackJointDrag::~CrQTrackJointDrag() = default;

CrVec3 CrQTrackJointDrag::PlaceJoint(const CrVec3& target, const CrVec3& j, const CrVec3& p, const CrVec3* c,
                                     double lengthPJ, double lengthCJ) {
  // Without a child only the distance from P matters. With p at the origin, lengthPJ 2 and the
  // target at (0, 6, 0), J goes to (0, 2, 0).
  if (!c) return CrVecAdd(p, CrVecScale(CrVecUnit(CrVecSub(target, p)), lengthPJ));
  const double d = CrPointDistance(c, &p);
  // When P and C coincide there is no line between them to give an axis. The X axis and the centre
  // P stand in, and the division by d below is skipped.
  CrVec3 u = {1, 0, 0};
  CrVec3 f = p;
  if (d >= kTiny) {
    u = CrVecUnit(CrVecSub(*c, p));
    // The law of cosines gives the distance from C back to the circle's centre. With d = 5,
    // lengthPJ = 3 and lengthCJ = 4, a = (25 + 16 - 9) / 10 = 3.2, so F lies 1.8 from P on the way
    // to C, and the circle's radius is 2.4.
    const double a = (d * d + lengthCJ * lengthCJ - lengthPJ * lengthPJ) / (2.0 * d);
    f = CrVecSub(*c, CrVecScale(u, a));
  }
  const double r = CrPointDistance(&j, &f);
  // The target's offset from F with its part along the line taken out.
  CrVec3 across = CrVecCross(CrVecCross(u, CrVecSub(target, f)), u);
  if (CrVecLength(&across) < kTiny) return j;
  // With u = (1, 0, 0) and the target at (7, 3, 0) from F, across is (0, 3, 0), so J lands r from
  // F along Y. How far away the target is makes no difference.
  return CrVecAdd(f, CrVecScale(CrVecUnit(across), r));
}

void CrQTrackJointDrag::ReadPoints() {
  j_ = Carry(toDocument_, joint_->position);
  p_ = Carry(toDocument_, parent_->position);
  // Without a child c_ only repeats j_, so code that needs to know whether there is a child tests
  // child_, not c_.
  c_ = child_ ? Carry(toDocument_, child_->position) : j_;
}

void CrQTrackJointDrag::Restart() {
  accumulated_ = {0, 0, 0};
  press_ = last_;
  if (!object_) return;
  ReadPoints();
  // Drag measures its motion as the limited point minus working_ and adds that to j_, so the two
  // have to start out equal.
  working_ = j_;
}

bool CrQTrackJointDrag::Press(CrQMousePoint mouse, int32_t viewFlag, CrQView* view, CrQTrackHost* document) {
  CrQTrack::Press(mouse, viewFlag, view, document);
  accumulated_ = {0, 0, 0};
  // Cleared ahead of every early return, so a refused press leaves no joint of an earlier gesture
  // for Drag and Release to act on.
  object_ = nullptr;
  joint_ = parent_ = child_ = nullptr;
  if (!view_ || !document_) {
    // Nothing to pick from.
    CrSetNotice(kCrNoticeDeclined);
    return false;
  }
  CrMObject* picked = nullptr;
  CrMElement* element = PickAt(mouse.x, mouse.y, &picked, nullptr);
  if (CrErrorSet() || !element || !picked || !picked->IsBoneObject()) return false;
  // The pool an element came from tells a joint from a bone.
  if (!CrPoolHolds(kCrPoolVertices, element)) return false;
  auto* joint = static_cast<CrMVertex*>(element);
  if (joint->CountLines() >= kMaxJointLines) return false;
  auto* object = static_cast<CrMBoneObj*>(picked);
  document_->InvalidateTrackObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  if (CrErrorSet()) return false;
  object->BeginEdit();
  if (CrErrorSet()) return false;
  object->ClearSelection();
  if (CrErrorSet()) return false;
  CrMVertex* parent = ParentJoint(*object, joint);
  if (!parent) return false;
  document_->GetObjectDocTransform(object, &toDocument_, &fromDocument_);
  if (CrErrorSet()) return false;
  // Drag and Release take a non-null object_ to mean that a joint is held, so it is set only after
  // the pick, the edit step and the transforms have succeeded.
  object_ = object;
  joint_ = joint;
  parent_ = parent;
  child_ = ChildJoint(*object, joint);
  ReadPoints();
  // Measured once in document space. Each drag places J from these lengths, so rounding cannot
  // stretch the bones little by little.
  lengthPJ_ = CrPointDistance(&p_, &j_);
  lengthCJ_ = child_ ? CrPointDistance(&c_, &j_) : 0.0;
  working_ = j_;
  pixelFactor_ = PixelLengthAt(view_, j_);
  // ShowBones cuts the list back to this count, which keeps the guides that were there before the
  // press.
  guidesBefore_ = view_->GuideRecords()->Count();
  const int16_t codes[kConstraintPairs] = {};
  const double values[kConstraintPairs] = {};
  SetConstraints(codes, values);
  return !CrErrorSet();
}

void CrQTrackJointDrag::ShowBones(const CrVec3& joint) {
  CrMArray<CrQView::GuideRecord>* records = view_->GuideRecords();
  while (records->Count() > guidesBefore_) records->RemoveAt(records->Count() - 1);
  if (!records->AddOrFail({p_, joint, kGuideCode})) return;
  if (child_) records->AddOrFail({joint, c_, kGuideCode});
}

bool CrQTrackJointDrag::Drag(CrQMousePoint mouse, int32_t viewFlag) {
  if (!object_ || (mouse.x == last_.x && mouse.y == last_.y)) return false;
  CrVec3 motion = {0, 0, 0}, point;
  MotionForEvent(mouse, &motion, false);
  if (CrErrorSet()) return false;
  ApplyLimit(&motion, &point);
  // The target starts from j_, the place last read, and not from where the previous drag put the
  // joint, so drags do not add up.
  const CrVec3 target = CrVecAdd(j_, CrVecSub(point, working_));
  const CrVec3 placed = PlaceJoint(target, j_, p_, child_ ? &c_ : nullptr, lengthPJ_, lengthCJ_);
  joint_->Backup();
  if (CrErrorSet()) return false;
  // A joint on the mirror plane stays on it.
  joint_->SetPosition(Carry(fromDocument_, placed));
  // Read back because the joint may not stand exactly at the placed point, as on the mirror plane.
  // The accumulated motion and the guides then follow its real place.
  const CrVec3 now = Carry(toDocument_, joint_->position);
  accumulated_ = CrVecSub(now, j_);
  ShowBones(now);
  if (CrErrorSet()) return false;
  // Updated only after success, so a drag that failed can be tried again at the same mouse point.
  last_ = mouse;
  viewFlag_ = viewFlag;
  return true;
}

bool CrQTrackJointDrag::Release() {
  if (!object_) return true;
  return CrFinishJointMove(object_, document_);
}
