// The drag tracker base: mouse points to constrained, limited motion in document space.
#include "engine/track/CrQTrack.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/base/CrError.h"
#include "engine/base/CrMGeometry.h"
#include "engine/base/CrOSUtils.h"
#include "engine/view/CrQView.h"

namespace {

// Turns window mouse points into motion vectors in document space for the trackers derived from
// this base. Press stores the press point, view and document. MotionForEvent chooses a constraint
// from the view's guide settings and the modifier keys, and MotionFromMouse shifts the working
// point's projection by the mouse travel, meets the ray there with the constraint and caps the
// result. ApplyLimit then adds the working point and applies the document's limit. Motion is
// measured from press_ and working_ together, so a tracker that moves one reference has to move
// the other to match.
constexpr const char* kSource = "CrQTrack";
constexpr int32_t kKeyShift = 16;
constexpr int32_t kKeyAlt = 18;
// Squared cosine from which a ray counts as parallel to a constraint line.
constexpr double kParallelCos2 = 0.992;

// The view's guide axis (1 x, 2 y, 3 z) as the constraint line along it; any other axis
// counts as z.
CrTrackConstraint LineAlongAxis(int32_t axis) {
  if (axis == 1) return CrTrackConstraint::kLineAlongX;
  if (axis == 2) return CrTrackConstraint::kLineAlongY;
  return CrTrackConstraint::kLineAlongZ;
}

// The view's guide axis as the constraint plane across it. No view is given another
// axis, so another one is an internal error.
CrTrackConstraint PlaneAcrossAxis(int32_t axis) {
  switch (axis) {
    case 1: return CrTrackConstraint::kPlaneAcrossX;
    case 2: return CrTrackConstraint::kPlaneAcrossY;
    case 3: return CrTrackConstraint::kPlaneAcrossZ;
    default: CrInternalErrorAt(kSource, __LINE__);
  }
}

}  // namespace

CrQTrack::~CrQTrack() = default;

// The distance between the rays of two neighbouring pixels where they pass p.
double CrQTrack::PixelLengthAt(CrQView* view, const CrVec3& p) {
  // Both rays are cut at the same fraction t of their near-to-far length, found by dropping p onto
  // the first ray, so the result grows with depth in a perspective view. If the rays lie 0.01
  // apart at the near end and 1.01 at the far end, t = 0.5 gives 0.51. A recorded error gives 0.0.
  CrVec3 w;
  view->ProjectToWindowF(p, &w);
  if (CrErrorSet()) return 0.0;
  CrVec3 n0, f0, n1, f1;
  view->WindowPointToRayF(w.x, w.y, &n0, &f0);
  view->WindowPointToRayF(w.x + 1.0, w.y, &n1, &f1);
  if (CrErrorSet()) return 0.0;
  const CrVec3 d = {f0.x - n0.x, f0.y - n0.y, f0.z - n0.z};
  const double dd = CrVecDot(&d, &d);
  const CrVec3 pn = {p.x - n0.x, p.y - n0.y, p.z - n0.z};
  const double t = dd > 0.0 ? CrVecDot(&pn, &d) / dd : 0.0;
  const CrVec3 a = {n0.x + d.x * t, n0.y + d.y * t, n0.z + d.z * t};
  const CrVec3 b = {n1.x + (f1.x - n1.x) * t, n1.y + (f1.y - n1.y) * t, n1.z + (f1.z - n1.z) * t};
  return CrPointDistance(&a, &b);
}

void CrQTrack::GetConstraints(int16_t codes[kConstraintPairs], double values[kConstraintPairs]) const {
  // The sizes come from the member arrays (six codes, six values). The array parameters are really
  // pointers, so sizeof on them would give a pointer's size.
  std::memcpy(codes, codes_, sizeof codes_);
  std::memcpy(values, values_, sizeof values_);
}

void CrQTrack::SetConstraints(const int16_t codes[kConstraintPairs], const double values[kConstraintPairs]) {
  std::memcpy(codes_, codes, sizeof codes_);
  std::memcpy(values_, values, sizeof values_);
}

bool CrQTrack::Press(CrQMousePoint mouse, int32_t viewFlag, CrQView* view, CrQTrackHost* document) {
  // last_ starts equal to press_, so a derived Drag that compares against last_ can skip an event
  // where the mouse has not moved. The view and document are kept as plain pointers and must
  // outlive the gesture. The working point, pixel factor and ALT mode are left as they were.
  press_ = mouse;
  last_ = mouse;
  viewFlag_ = viewFlag;
  view_ = view;
  document_ = document;
  return false;
}

bool CrQTrack::Drag(CrQMousePoint mouse, int32_t viewFlag) {
  viewFlag_ = viewFlag;
  last_ = mouse;
  return false;
}

void CrQTrack::MotionFromMouse(CrTrackConstraint constraint, CrQMousePoint mouse, CrVec3* motion) {
  if (!view_) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  CrVec3 window;
  view_->ProjectToWindowF(working_, &window);
  if (CrErrorSet()) return;
  // The ray goes through the working point's own projection plus the mouse travel, not through the
  // mouse itself, so grabbing slightly beside the point causes no jump. With the point at (200,
  // 100), a press at (205, 103) and the mouse at (215, 103), the ray passes (210, 100).
  const double qx = window.x + (mouse.x - press_.x);
  const double qy = window.y + (mouse.y - press_.y);
  CrVec3 nearPoint, farPoint;
  view_->WindowPointToRayF(qx, qy, &nearPoint, &farPoint);
  if (CrErrorSet()) return;

  CrVec3 hit;
  CrVec3 normal = {0, 0, 0};
  switch (constraint) {
    case CrTrackConstraint::kPlaneAcrossX:
    case CrTrackConstraint::kPlaneAcrossY:
    case CrTrackConstraint::kPlaneAcrossZ:
    case CrTrackConstraint::kPlaneFacingCamera: {
      if (constraint == CrTrackConstraint::kPlaneAcrossX) normal = {1, 0, 0};
      if (constraint == CrTrackConstraint::kPlaneAcrossY) normal = {0, 1, 0};
      if (constraint == CrTrackConstraint::kPlaneAcrossZ) normal = {0, 0, 1};
      if (constraint == CrTrackConstraint::kPlaneFacingCamera) {
        // The camera's turn undone: the plane faces the eye.
        double yaw = 0, pitch = 0, roll = 0;
        // With all three angles 0 the matrix stays the identity and the normal is (0, 0, 1), the
        // same plane as kPlaneAcrossZ.
        view_->GetAngles(&yaw, &pitch, &roll);
        CrMatrix m;
        CrMatIdentity(&m);
        CrMatRotateY(&m, -yaw, &m);
        CrMatRotateX(&m, -pitch, &m);
        CrMatRotateZ(&m, -roll, &m);
        const CrVec3 z = {0, 0, 1};
        CrTransformDir(&m, &z, &normal);
      }
      if (CrIntersectRayPlane(&nearPoint, &farPoint, &normal, &working_, &hit) != 0) {
        CrSetNotice(kCrNoticeDeclined);
        return;
      }
      break;
    }
    case CrTrackConstraint::kLineAlongX:
    case CrTrackConstraint::kLineAlongY:
    case CrTrackConstraint::kLineAlongZ: {
      const CrVec3 along = constraint == CrTrackConstraint::kLineAlongX   ? CrVec3{1, 0, 0}
                           : constraint == CrTrackConstraint::kLineAlongY ? CrVec3{0, 1, 0}
                                                                          : CrVec3{0, 0, 1};
      const CrVec3 dir = CrVecSub(farPoint, nearPoint);
      const double dd = CrVecLength2(&dir);
      const double d = CrVecDot(&dir, &along);
      // d * d / dd is the squared cosine between ray and line, since along has length 1. The bound
      // of 0.992 refuses angles under about 5.1 degrees, where a pixel of travel would slide the
      // nearest point very far. Written as !(dd > 0.0), the test also refuses a ray of no length
      // before the division.
      if (!(dd > 0.0) || d * d / dd >= kParallelCos2) {
        CrSetNotice(kCrNoticeDeclined);
        return;
      }
      // The point of the constraint line nearest the ray.
      if (CrClosestPointOnLine(&nearPoint, &farPoint, &along, &working_, &hit) != 0) {
        CrSetNotice(kCrNoticeDeclined);
        return;
      }
      break;
    }
    default: CrInternalErrorAt(kSource, __LINE__);
  }
  CrVec3 m = CrVecSub(hit, working_);
  const double dx = mouse.x - press_.x, dy = mouse.y - press_.y;
  // The cap keeps a ray that grazes the constraint from throwing the point far away. A travel of
  // (3, 4) is 5 pixels; with a pixel factor of 0.1 the limit is 5 * 0.1 * 6 = 3.0, so a motion of
  // length 12 is scaled by 0.25 and keeps its direction. A factor of 0.0 lets no motion through.
  const double limit = std::sqrt(dx * dx + dy * dy) * pixelFactor_ * kLimitFactor;
  const double length = CrVecLength(&m);
  if (length > limit) {
    const double k = length > 0.0 ? limit / length : 0.0;
    m = {m.x * k, m.y * k, m.z * k};
  }
  *motion = m;
}

void CrQTrack::MotionForEvent(CrQMousePoint mouse, CrVec3* motion, bool noSnap) {
  if (!view_) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  const int32_t axis = view_->GetGuideAxis();
  const CrGuideMode guideMode = view_->GetGuideMode();
  CrVec3 m = {0, 0, 0};
  if (guideMode == CrGuideMode::kAxisPlane) {
    if (CrModifierKeyDown(kKeyAlt)) {
      // Restart must run before altMode_ and the motion are updated: a tracker can re-base press_
      // and working_ there, so travel made under the old constraint is not projected again onto
      // the new one. It runs only when ALT changes state, not at each event.
      if (altMode_ != 1) Restart();
      altMode_ = 1;
      MotionFromMouse(LineAlongAxis(axis), mouse, &m);
    } else {
      if (altMode_ != 0) Restart();
      altMode_ = 0;
      MotionFromMouse(PlaneAcrossAxis(axis), mouse, &m);
      if (CrModifierKeyDown(kKeyShift) && !noSnap) {
        // Only the larger of the two components the plane allows.
        if (axis == 1) {
          (std::fabs(m.z) < std::fabs(m.y) ? m.z : m.y) = 0.0;
        } else if (axis == 2) {
          (std::fabs(m.z) < std::fabs(m.x) ? m.z : m.x) = 0.0;
        } else if (axis == 3) {
          (std::fabs(m.y) < std::fabs(m.x) ? m.y : m.x) = 0.0;
        }
      }
    }
  } else if (guideMode == CrGuideMode::kScreenPlane) {
    // Here the snap is made in window pixels before the projection, because the camera plane's
    // directions need not follow the document axes. The smaller travel is dropped, and on a tie
    // the horizontal one stays.
    if (CrModifierKeyDown(kKeyShift)) {
      if (std::abs(mouse.x - press_.x) < std::abs(mouse.y - press_.y))
        mouse.x = press_.x;
      else
        mouse.y = press_.y;
    }
    MotionFromMouse(CrTrackConstraint::kPlaneFacingCamera, mouse, &m);
  }
  // In a guide mode handled by neither branch m is still zero, and that zero motion is written.
  if (!CrErrorSet()) *motion = m;
}

bool CrQTrack::ClampFirstComponent(double* value) {
  // The negated comparison leaves zero, negative and NaN values untouched and answers false for
  // them.
  if (!document_ || !document_->IsTrackLimitOn() || !(*value > 0.0)) return false;
  *value = 0.0;
  return true;
}

void CrQTrack::ApplyLimit(CrVec3* motion, CrVec3* out) {
  *out = {motion->x + working_.x, motion->y + working_.y, motion->z + working_.z};
  // The motion takes over exactly what the clamp removed, so motion plus working point still
  // equals out. With the working x at -2 and a motion of 5, out.x goes from 3 to 0 and the motion
  // becomes 2.
  const double before = out->x;
  ClampFirstComponent(&out->x);
  motion->x += out->x - before;
}

void CrQTrack::DiagonalPoint(CrQMousePoint mouse, CrQMousePoint* out) const {
  *out = mouse;
  // The longer distance is copied to the other axis, keeping the side of the press point the mouse
  // is on. A press at (10, 10) with the mouse at (14, 30) gives (30, 30). A mouse level with the
  // press point on the shorter axis goes to the smaller coordinate.
  const int32_t dx = std::abs(press_.x - mouse.x);
  const int32_t dy = std::abs(press_.y - mouse.y);
  if (dy > dx)
    out->x = static_cast<int16_t>(press_.x < mouse.x ? press_.x + dy : press_.x - dy);
  else
    out->y = static_cast<int16_t>(press_.y < mouse.y ? press_.y + dx : press_.y - dx);
}

CrMElement* CrQTrack::PickAt(int32_t a, int32_t b, CrMObject** object, CrVec3* point) {
  *object = nullptr;
  if (!view_ || !document_) {
    CrSetNotice(kCrNoticeDeclined);
    return nullptr;
  }
  return document_->PickTrackElement(view_, a, b, kPickTolerance, object, point);
}

void CrQTrack::AddBoxGuide(CrQMousePoint a, CrQMousePoint b) {
  if (!view_) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  const CrVec3 corners[4] = {{static_cast<double>(a.x), static_cast<double>(a.y), 0.0},
                             {static_cast<double>(b.x), static_cast<double>(a.y), 0.0},
                             {static_cast<double>(b.x), static_cast<double>(b.y), 0.0},
                             {static_cast<double>(a.x), static_cast<double>(b.y), 0.0}};
  CrMArray<CrQView::GuideRecord>* records = view_->GuideRecords();
  for (int32_t i = 0; i < 4; ++i) {
    // The modulo joins the last corner to the first. When an append fails, the edges already added
    // stay in the view's records.
    if (!records->AddOrFail({corners[i], corners[(i + 1) % 4], kBoxGuideCode})) return;
  }
}
