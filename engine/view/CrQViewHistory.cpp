// The view history: a ring of ten camera states that the previous-view and next-view
// commands step through. Three indices run round the ring: the newest record stored, the
// oldest one still valid and the current one, which the view shows.
#include "engine/base/EngineGlobals.h"
#include "engine/view/CrQView.h"

namespace {

int32_t Next(int32_t i) { return (i + 1) % CrQView::kHistorySize; }
int32_t Previous(int32_t i) { return (i + CrQView::kHistorySize - 1) % CrQView::kHistorySize; }
bool InRing(int32_t i) { return i >= 0 && i < CrQView::kHistorySize; }

}  // namespace

void CrQView::ResetHistory() {
  for (HistoryRecord& record : history_) record.empty = 1;
  historyNewest_ = 0;
  historyOldest_ = 0;
  historyCurrent_ = 0;
  historyChanged_ = 1;
}

void CrQView::StoreHistory(int32_t i) {
  if (!InRing(i)) return;
  HistoryRecord& r = history_[i];
  r.projectionKind = projectionKind_;
  r.savedProjectionKind = savedProjectionKind_;
  r.lookAtCentre = lookAtCentre_;
  r.yaw = yaw_;
  r.pitch = pitch_;
  r.roll = roll_;
  r.eyeDistance = eyeDistance_;
  r.zoomDistance = zoomDistance_;
  r.sceneSize = sceneSize_;
  r.guideAxis = guideAxis_;
  r.savedGuideAxis = savedGuideAxis_;
  r.guideMode = guideMode_;
  r.empty = 0;
}

void CrQView::RestoreHistory(int32_t i) {
  if (!InRing(i)) return;
  const HistoryRecord& r = history_[i];
  projectionKind_ = r.projectionKind;
  savedProjectionKind_ = r.savedProjectionKind;
  lookAtCentre_ = r.lookAtCentre;
  yaw_ = r.yaw;
  pitch_ = r.pitch;
  roll_ = r.roll;
  eyeDistance_ = r.eyeDistance;
  zoomDistance_ = r.zoomDistance;
  sceneSize_ = r.sceneSize;
  guideAxis_ = r.guideAxis;
  savedGuideAxis_ = r.savedGuideAxis;
  guideMode_ = r.guideMode;
  // The saved guide mode goes with a saved guide axis; one saved without it keeps its own.
  if (savedGuideMode_ == CrGuideMode::kNone && savedGuideAxis_ != 0) savedGuideMode_ = r.guideMode;
  InvalidateCamera();
}

void CrQView::PushHistory() {
  if (!historyChanged_) return;
  historyCurrent_ = Next(historyCurrent_);
  historyNewest_ = historyCurrent_;
  if (historyOldest_ == historyCurrent_) historyOldest_ = Next(historyOldest_);
  StoreHistory(historyCurrent_);
  historyChanged_ = 0;
}

void CrQView::ShowHistoryRecord(int32_t i) {
  historyCurrent_ = i;
  RestoreHistory(i);
  historyChanged_ = 0;
  // A view on a window shows the restored projection at once.
  if (gEngine.glContextKind != 0 && OwnContextCurrent()) {
    SetViewportAndProjection(viewportRect_, true);
    if (CrFailed()) return;
  }
  ResetFrameState();
}

void CrQView::HistoryBack() {
  PushHistory();
  if (historyCurrent_ == historyOldest_) return;
  const int32_t p = Previous(historyCurrent_);
  if (history_[p].empty || p == historyNewest_) return;
  ShowHistoryRecord(p);
}

void CrQView::HistoryForward() {
  if (historyCurrent_ == historyNewest_) return;
  const int32_t n = Next(historyCurrent_);
  // Between the current and the newest record every record is stored, and the oldest
  // lies behind the current one.
  if (history_[n].empty || n == historyOldest_) CrInternalErrorAt("CrQViewHistory", __LINE__);
  ShowHistoryRecord(n);
}

bool CrQView::CanGoBack() const {
  if (historyChanged_ && (historyNewest_ != 0 || historyOldest_ != 0)) return true;
  if (historyCurrent_ == historyOldest_) return false;
  const int32_t p = Previous(historyCurrent_);
  return !history_[p].empty && p != historyNewest_;
}

bool CrQView::CanGoForward() const { return historyCurrent_ != historyNewest_ && historyChanged_ == 0; }
