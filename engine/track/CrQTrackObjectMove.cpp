// The object mover: marking at the press, constrained moves of the selection, and the
// selection rectangle.
#include "engine/track/CrQTrackObjectMove.h"

#include <cmath>
#include <cstdlib>

#include "engine/base/CrError.h"
#include "engine/base/CrMGeometry.h"
#include "engine/base/CrOSUtils.h"
#include "engine/model/CrMObject.h"
#include "engine/view/CrQView.h"

namespace {

constexpr int32_t kKeyShift = 16;

}  // namespace

CrQTrackObjectMove::~CrQTrackObjectMove() = default;

void CrQTrackObjectMove::ReadCorner() {
  CrMatrix toDocument, fromDocument;
  document_->GetObjectDocTransform(object_, &toDocument, &fromDocument);
  CrBox box;
  object_->GetLocalBox(&box);
  // An object with an empty box is measured from its own origin, so start_ and working_ get a
  // usable point all the same.
  const CrVec3 corner = box.empty ? CrVec3{0, 0, 0} : box.min;
  CrTransformPoint(&toDocument, &corner, &start_);
  working_ = start_;
}

void CrQTrackObjectMove::Restart() {
  accumulated_ = {0, 0, 0};
  // This covers the case without an object. With one, ReadCorner overwrites both start_ and
  // working_.
  working_ = start_;
  press_ = last_;
  if (object_ && document_) ReadCorner();
}

bool CrQTrackObjectMove::Press(CrQMousePoint mouse, int32_t viewFlag, CrQView* view, CrQTrackHost* document) {
  CrQTrack::Press(mouse, viewFlag, view, document);
  if (!view_ || !document_) {
    CrSetNotice(kCrNoticeDeclined);
    return false;
  }
  // Read once at the press and kept, so the release follows the same mode even if the key has
  // changed by then.
  shift_ = CrModifierKeyDown(kKeyShift) ? 1 : 0;
  CrMObject* picked = nullptr;
  PickAt(mouse.x, mouse.y, &picked, nullptr);
  if (CrErrorSet()) return false;
  // A hit on a nested object is taken to its top-level ancestor, and that is what gets marked and
  // measured.
  if (picked) object_ = document_->TrackTopLevelAncestor(picked);
  if (!object_) {
    rectangle_ = 1;
    guidesBefore_ = view_->GuideRecords()->Count();
    return true;
  }
  if (!shift_) {
    // Pressing an object that is already marked leaves all marks alone, so a group marked earlier
    // can be dragged by any of its members.
    if (!object_->IsMarked()) {
      document_->ClearTrackObjectMarks();
      object_->SetMarked(1);
    }
  } else {
    document_->ClearTrackElementSelection();
    if (CrFailed()) return false;
    object_->SetMarked(object_->IsMarked() ? 0 : 1);
  }
  ReadCorner();
  pixelFactor_ = PixelLengthAt(view_, working_);
  return !CrErrorSet();
}

void CrQTrackObjectMove::RemoveRectangle() {
  CrMArray<CrQView::GuideRecord>* records = view_->GuideRecords();
  while (records->Count() > guidesBefore_) records->RemoveAt(records->Count() - 1);
}

bool CrQTrackObjectMove::Drag(CrQMousePoint mouse, int32_t viewFlag) {
  CrQTrack::Drag(mouse, viewFlag);
  if (!document_ || !view_) return false;
  if (!moving_) {
    // A motion of 1 across and 1 down sums to 2 and is still a click; 2 and 1 make 3 and start the
    // move. Once moving_ is set the distance is no longer tested, so the mouse may come back near
    // the press point.
    if (std::abs(mouse.x - press_.x) + std::abs(mouse.y - press_.y) < kMoveThreshold) return false;
    moving_ = 1;
    // Runs once per gesture, at the first real move, before anything is moved or outlined.
    document_->InvalidateTrackObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    if (CrFailed()) return false;
  }
  if (rectangle_) {
    RemoveRectangle();
    AddBoxGuide(press_, mouse);
    return !CrErrorSet();
  }
  if (!object_) return false;
  CrVec3 motion = {0, 0, 0};
  MotionForEvent(mouse, &motion, false);
  if (CrErrorSet()) return false;
  CrVec3 point;
  ApplyLimit(&motion, &point);
  // The motion counts from the start of the gesture, but the document wants increments. Motions of
  // 5 and then 8 along X hand over steps of 5 and 3. The difference is taken after ApplyLimit,
  // which receives the motion by pointer.
  const double step[3] = {motion.x - accumulated_.x, motion.y - accumulated_.y, motion.z - accumulated_.z};
  accumulated_ = motion;
  document_->MoveSelection(step);
  return !CrErrorSet();
}

bool CrQTrackObjectMove::Release() {
  if (!document_ || !view_) return false;
  if (rectangle_) {
    RemoveRectangle();
    // A click on empty space that never passed the threshold changes no marks.
    if (moving_) {
      const double a[2] = {static_cast<double>(press_.x), static_cast<double>(press_.y)};
      const double b[2] = {static_cast<double>(last_.x), static_cast<double>(last_.y)};
      CrMPtrArray<CrMObject> inside;
      document_->PickTrackObjectsInRect(view_, a, b, &inside);
      if (CrFailed()) return false;
      // Without SHIFT every object inside ends up marked, whatever its mark was. Objects outside
      // the rectangle are not touched here.
      for (CrMObject* object : inside) object->SetMarked(shift_ && object->IsMarked() ? 0 : 1);
    }
  }
  return !CrFailed();
}
