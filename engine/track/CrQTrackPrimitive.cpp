// The primitive builder: a new object per move, sized by the drag.
#include "engine/track/CrQTrackPrimitive.h"

#include <algorithm>
#include <cmath>

#include "engine/base/CrError.h"
#include "engine/base/CrOSUtils.h"
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMObject.h"
#include "engine/view/CrQView.h"

namespace {

constexpr int32_t kKeyControl = 17;

// A soft refusal of the previous step does not stop the gesture.
void DropSoftRefusal() {
  // Only the notice state is cleared; an error of any other state stays recorded.
  if (CrErrorState() == kCrStateNotice) CrClearError();
}

}  // namespace

CrQTrackPrimitive::~CrQTrackPrimitive() = default;

CrVec3 CrQTrackPrimitive::Extents(int32_t kind, bool control, int32_t axisView, const CrVec3& motion) {
  double e[3] = {motion.x, motion.y, motion.z};
  if (control) {
    // A motion of (3, -5, 0) becomes (5, -5, 0) under control. The zero extent is left at zero, so
    // a flat drag does not gain a third dimension.
    const double largest = std::max({std::fabs(e[0]), std::fabs(e[1]), std::fabs(e[2])});
    for (double& v : e)
      if (std::fabs(v) > kTinyExtent) v = std::copysign(largest, v);
  }
  if (kind == 3 || kind == 4 || kind == 6 || kind == 8 || kind == 10 || kind == 12) {
    // The halving cancels the doubling below: a first extent of 5 stays 5 in these two views and
    // becomes 10 in the others.
    if (control && (axisView == 2 || axisView == 3)) e[0] *= 0.5;
    e[0] *= 2.0;
  }
  return {e[0], e[1], e[2]};
}

bool CrQTrackPrimitive::Press(CrQMousePoint mouse, int32_t viewFlag, CrQView* view, CrQTrackHost* document) {
  // Tested before the view is asked for its axis, which would go through a null pointer. The base
  // press still runs.
  if (!view || !document) {
    CrQTrack::Press(mouse, viewFlag, view, document);
    CrSetNotice(kCrNoticeDeclined);
    return false;
  }
  // Decided once here. Drag and Release follow this flag to either the builder or the object
  // mover, so one gesture cannot switch between the two.
  axisView_ = view->GetAxisView() != -1 ? 1 : 0;
  if (!axisView_) return CrQTrackObjectMove::Press(mouse, viewFlag, view, document);
  CrQTrack::Press(mouse, viewFlag, view, document);
  value_ = gEngine.settings ? gEngine.settings->GetTrackerValue() : kDefaultValue;
  CrMObject* picked = nullptr;
  CrVec3 point = {0, 0, 0};
  PickAt(mouse.x, mouse.y, &picked, &point);
  if (CrErrorSet()) return false;
  // A point on a picked object wins, and the guide plane is asked only when nothing was picked.
  // With neither there is no point to build from.
  if (!picked && !document_->PickTrackGuidePlane(view_, mouse.x, mouse.y, &point)) return false;
  if (CrErrorSet()) return false;
  start_ = point;
  working_ = point;
  pixelFactor_ = PixelLengthAt(view_, working_);
  return !CrErrorSet();
}

bool CrQTrackPrimitive::Drag(CrQMousePoint mouse, int32_t viewFlag) {
  DropSoftRefusal();
  if (!axisView_) return CrQTrackObjectMove::Drag(mouse, viewFlag);
  CrQTrack::Drag(mouse, viewFlag);
  if (!view_ || !document_) return false;
  CrVec3 motion = {0, 0, 0};
  MotionForEvent(mouse, &motion, true);
  if (CrErrorSet()) return false;
  // CTRL is read at every move, so equal extents can be switched on and off during the drag.
  const CrVec3 extents = Extents(kind_, CrModifierKeyDown(kKeyControl), view_->GetAxisView(), motion);
  // The previous object goes before the new one is made, so a drag leaves one object and not a
  // trail of them. start_ stays fixed, so each new one is sized from the same point.
  if (made_) {
    document_->DeleteTrackObject(made_);
    made_ = nullptr;
  }
  made_ = document_->MakeTrackPrimitive(value_, view_->GetGuideAxis(), kind_, start_, extents);
  return made_ != nullptr && !CrErrorSet();
}

bool CrQTrackPrimitive::Release() {
  DropSoftRefusal();
  if (!axisView_) return CrQTrackObjectMove::Release();
  // A press without a successful drag has made nothing, and there is no shape to mark as changed.
  if (!made_) return false;
  made_->MarkShapeChanged();
  return !CrFailed();
}
