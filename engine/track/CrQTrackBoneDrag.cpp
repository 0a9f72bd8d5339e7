// The bone-drag tracker: the mouse road to a joint drag, and its end.
#include "engine/track/CrQTrackBoneDrag.h"

#include "engine/base/CrError.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/modeling/selection/Selection.h"

// Carries a joint drag from mouse events or plain vectors to drag_, which solves and applies it.
// Press goes through Start, which picks the bone line when there is a view; Move turns each event
// into a displacement for drag_; Release finishes a drag that moved, or selects the line after a
// mere click. The bone passes here run only while the object's flag is set, and the second is
// skipped when the first records an error.
bool CrUpdateEditedBones(CrMBoneObj* object) {
  object->MarkShapeChanged();
  if (!object->GetFlag()) return true;
  object->UpdateBoneRecords(CrMBoneObj::ChangedBones::kDeformed);
  if (CrErrorSet()) return false;
  object->UpdateJointsPass();
  return !CrErrorSet();
}

// document is dereferenced here, so a drag that moved needs one even when it was started without a
// view.
bool CrFinishJointMove(CrMBoneObj* object, CrQTrackHost* document) {
  if (!CrUpdateEditedBones(object)) return false;
  object->ClearSelection();
  document->SetDisplayCacheFlags(0, 0, 0);
  return true;
}

CrQTrackBoneDrag::~CrQTrackBoneDrag() = default;

void CrQTrackBoneDrag::Restart() {
  // The new constraint counts travel from the last accepted mouse point, paired with the joint's
  // present position.
  press_ = last_;
  if (drag_.Restart()) working_ = drag_.DraggedPoint();
}

bool CrQTrackBoneDrag::Press(CrQMousePoint mouse, int32_t viewFlag, CrQView* view, CrQTrackHost* document) {
  CrQTrack::Press(mouse, viewFlag, view, document);
  Start(&mouse, viewFlag, view, document, nullptr, nullptr);
  return false;
}

bool CrQTrackBoneDrag::Drag(CrQMousePoint mouse, int32_t viewFlag) {
  Move(&mouse, viewFlag, nullptr);
  return false;
}

void CrQTrackBoneDrag::Start(const CrQMousePoint* mouse, int32_t viewFlag, CrQView* view, CrQTrackHost* document,
                             CrMLine* line, CrMBoneObj* object) {
  // Clearing first means an early return leaves no joint from an earlier drag. With a view, the
  // pick replaces the line and object passed in.
  drag_.Clear();
  viewFlag_ = viewFlag;
  view_ = view;
  document_ = document;
  if (view) {
    if (!mouse || !document) return;
    CrMObject* picked = nullptr;
    line = document->PickTrackLine(view, mouse->x, mouse->y, &picked);
    if (CrErrorSet() || !line || !picked || !picked->IsBoneObject()) return;
    object = static_cast<CrMBoneObj*>(picked);
    document->InvalidateTrackObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    if (CrErrorSet()) return;
    object->BeginEdit();
    if (CrErrorSet()) return;
  }
  if (drag_.Start(document, line, object)) working_ = drag_.DraggedPoint();
}

void CrQTrackBoneDrag::Move(const CrQMousePoint* mouse, int32_t viewFlag, const CrVec3* motion) {
  if (!drag_.Object()) return;
  if (mouse && mouse->x == last_.x && mouse->y == last_.y) return;
  if (!drag_.BeginMove()) return;

  CrVec3 m;
  if (!mouse) {
    if (!motion) return;
    m = *motion;
  } else {
    CrVec3 raw = {0, 0, 0}, point;
    MotionForEvent(*mouse, &raw, false);
    if (CrErrorSet()) return;
    ApplyLimit(&raw, &point);
    // Neither press_ nor working_ advances after a move, so m is the whole displacement since the
    // start or last Restart, not the step since the previous event.
    m = CrVecSub(point, working_);
  }
  // last_ changes only after a successful move, so a refused mouse point can be tried again.
  if (!drag_.MoveBy(m)) return;
  if (mouse) {
    last_ = *mouse;
    viewFlag_ = viewFlag;
  }
}

bool CrQTrackBoneDrag::Release() {
  CrMBoneObj* object = drag_.Object();
  if (object && drag_.Moved()) return CrFinishJointMove(object, document_);
  if (object && drag_.Line()) {
    CrMPtrArray<CrMLine> lines;
    if (!lines.AddOrFail(drag_.Line())) return false;
    SelectOnly(*object, nullptr, &lines, nullptr);
    return !CrErrorSet();
  }
  return true;
}
