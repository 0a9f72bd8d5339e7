// The bone-size tracker: the press takes a bone record, drags scale its size value, the
// release brings the body along.
#include "engine/track/CrQTrackBoneSize.h"

#include <algorithm>

#include "engine/base/CrError.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/track/CrQTrackBoneDrag.h"
#include "engine/view/CrQView.h"

// Scales the blendDistance of one bone record by a vertical drag. Press picks the line and stores
// it with its object and present size, Drag derives a new size from that stored size, and Release
// updates the bones before refreshing the body. A null object_ means the press took nothing: Drag
// then changes nothing and Release answers true.
CrQTrackBoneSize::~CrQTrackBoneSize() = default;

void CrQTrackBoneSize::ShowSize(double value) {
  // The initializer fills the first element and zeroes the other five.
  int16_t codes[kConstraintPairs] = {kSizeCode};
  double values[kConstraintPairs] = {value};
  SetConstraints(codes, values);
}

bool CrQTrackBoneSize::Press(CrQMousePoint mouse, int32_t viewFlag, CrQView* view, CrQTrackHost* document) {
  CrQTrack::Press(mouse, viewFlag, view, document);
  object_ = nullptr;
  line_ = nullptr;
  if (!view_ || !document_) {
    // Nothing to pick from.
    CrSetNotice(kCrNoticeDeclined);
    return false;
  }
  CrMObject* picked = nullptr;
  CrMLine* line = document_->PickTrackLine(view_, mouse.x, mouse.y, &picked);
  if (CrErrorSet() || !picked || !picked->IsBoneObject()) return false;
  auto* object = static_cast<CrMBoneObj*>(picked);
  object->BeginEdit();
  if (CrErrorSet()) return false;
  const CrMBoneRecord* record = line ? object->FindBoneRecord(line) : nullptr;
  if (!record) return false;
  // The members are set only after every check has passed, so object_ implies a line that had a
  // record.
  object_ = object;
  line_ = line;
  sizeAtPress_ = record->blendDistance;
  ShowSize(sizeAtPress_);
  return true;
}

bool CrQTrackBoneSize::Drag(CrQMousePoint mouse, int32_t viewFlag) {
  if (!object_ || (mouse.x == last_.x && mouse.y == last_.y)) return false;
  CrMBoneRecord* record = object_->FindBoneRecord(line_);
  const int32_t width = view_->GetViewportRect().Width();
  // No window to measure the fall by: nothing to scale.
  if (!record || width <= 0) return false;
  const double fall = static_cast<double>(mouse.y) - static_cast<double>(press_.y);
  // The fall is counted from the press, so steps do not accumulate. At width 800 a fall of 100
  // gives 1.5, while a rise of 400 gives -1, raised to 0.05.
  const double factor = std::max(fall * kGrowthPerWidth / width + 1.0, kMinFactor);
  const double length = CrPointDistance(&line_->endA->position, &line_->endB->position);
  // For a press size of 2.0 and a bone length of 10, a factor of 1.5 gives 3.0; a factor of 0.05
  // gives 0.1, raised to 0.2.
  record->blendDistance = std::max(factor * sizeAtPress_, kMinLengthShare * length);
  ShowSize(record->blendDistance);
  last_ = mouse;
  viewFlag_ = viewFlag;
  return true;
}

bool CrQTrackBoneSize::Release() {
  if (!object_) return true;
  if (!CrUpdateEditedBones(object_)) return false;
  object_->RefreshBody();
  return !CrErrorSet();
}
