// The document as the drag trackers see it: the document's own operations, and the
// trackers' picks through the view.
#include "engine/document/DocumentTrackHost.h"

#include "engine/base/CrError.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/CrQViewPick.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/document/commands/ObjectCommands.h"
#include "engine/document/commands/Primitives.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/view/CrQView.h"

// Lets a drag tracker pick, move, create and delete things in the document without knowing the
// document's type. Edits and selection changes are forwarded to the document or to its command
// functions. Each pick makes its own CrQViewPick for the given view and document, so no hit is
// carried over from one call to the next. The element picks answer null after an error, with the
// object output null too.
void CrDocumentTrackHost::GetObjectDocTransform(CrMObject* object, CrMatrix* toDocument, CrMatrix* fromDocument) {
  ::GetObjectDocTransform(document_, object, toDocument, fromDocument);
}

void CrDocumentTrackHost::MoveSelection(const double offset[3]) { ::MoveSelection(document_, offset); }

bool CrDocumentTrackHost::IsTrackLimitOn() { return document_.GetMirrorFlag() != 0; }

void CrDocumentTrackHost::SetDisplayCacheFlags(uint8_t a, uint8_t b, uint8_t c) {
  document_.SetDisplayCacheFlags(a, b, c);
}

CrMLine* CrDocumentTrackHost::PickTrackLine(CrQView* view, int32_t x, int32_t y, CrMObject** object) {
  *object = nullptr;
  CrQViewPick pick(view, &document_);
  CrVec3 point;
  // The hit point is required by the call but not used here; the answer is read from the pick's
  // last hit.
  pick.PickElement(CrPackWindowPixel(x, y), &point);
  if (CrErrorSet()) return nullptr;
  const CrQPickHit& hit = pick.LastHit();
  *object = hit.object;
  // object is reported for a hit of any kind, so it can be set while the returned line is null.
  // The kind test must come before the cast, because the element may be a vertex or a face.
  return hit.kind == CrQPickKind::kLine ? static_cast<CrMLine*>(hit.element) : nullptr;
}

void CrDocumentTrackHost::InvalidateTrackObjects(CrCommitMeshSteps meshSteps) {
  document_.InvalidateObjects(meshSteps);
}

CrMElement* CrDocumentTrackHost::PickTrackElement(CrQView* view, int32_t x, int32_t y, double tolerance,
                                                  CrMObject** object, CrVec3* point) {
  *object = nullptr;
  CrQViewPick pick(view, &document_);
  CrVec3 at = {0, 0, 0};
  CrMElement* element = pick.PickElement(CrPackWindowPixel(x, y), &at, tolerance);
  if (CrErrorSet()) return nullptr;
  *object = pick.LastHit().object;
  // Without a hit the caller's point stays as it was, and a null point skips the conversion.
  if (point && element) {
    // The pick works in model space, the document's own placement applied; the tracker
    // wants document space.
    CrMatrix documentTransform, fromModel;
    document_.GetTransform(&documentTransform);
    // With the document moved by (10, 0, 0), a hit at (12, 0, 0) in model space becomes (2, 0, 0)
    // for the tracker.
    CrMatInverse(&documentTransform, &fromModel);
    CrTransformPoint(&fromModel, &at, point);
  }
  return element;
}

uint8_t CrDocumentTrackHost::GetTrackModeByte() { return document_.GetModeByte(); }

void CrDocumentTrackHost::RemoveTrackObject(CrMObject* object) { document_.RemoveObject(object); }

CrMObject* CrDocumentTrackHost::TrackTopLevelAncestor(CrMObject* object) {
  return GetTopLevelAncestor(document_, object);
}

void CrDocumentTrackHost::ClearTrackObjectMarks() { SetAllSelected(document_, 0); }

// The answer tells whether there was an element selection to clear; a failed collection answers
// false and clears nothing.
bool CrDocumentTrackHost::ClearTrackElementSelection() {
  CrMMeshArray meshes;
  document_.CollectMeshObjects(&document_, &meshes);
  if (CrFailed()) return false;
  bool any = false;
  // Once one mesh has a selection, the remaining ones are no longer asked.
  for (CrMMeshObj* mesh : meshes) any = any || mesh->HasElementSelection();
  // No mesh is named as the exception, so the clearing is meant for the whole document.
  if (any) ClearElementSelectionExcept(document_, nullptr);
  return any;
}

void CrDocumentTrackHost::PickTrackObjectsInRect(CrQView* view, const double a[2], const double b[2],
                                                 CrMPtrArray<CrMObject>* out) {
  CrQViewPick pick(view, &document_);
  pick.PickObjectsInRect(a, b, out);
}

bool CrDocumentTrackHost::PickTrackGuidePlane(CrQView* view, int32_t x, int32_t y, CrVec3* point) {
  CrQViewPick pick(view, &document_);
  return pick.PickOnGuidePlane(CrPackWindowPixel(x, y), point);
}

CrMObject* CrDocumentTrackHost::MakeTrackPrimitive(int32_t value, int32_t axis, int32_t kind, const CrVec3& corner,
                                                   const CrVec3& extents) {
  // The drag spans the box from the press corner; the solid rises from the pressed plane
  // toward the guide axis's positive side.
  const CrVec3 second = {corner.x + extents.x, corner.y + extents.y, corner.z + extents.z};
  // The extents are signed offsets, not sizes: corner (1, 0, 2) with extents (-3, 4, 0) gives
  // second = (-2, 4, 2). kind is cast without a range check, so the caller must pass a valid
  // PrimitiveKind value.
  return AddPrimitiveObject(document_, corner, static_cast<PrimitiveKind>(kind), GuideAxisOfCode(axis), value, &second,
                            0);
}

void CrDocumentTrackHost::DeleteTrackObject(CrMObject* object) {
  if (!object) return;
  // The object leaves its parent before it is deleted, so that the group does not keep a pointer
  // to freed memory. An object with no parent, or one whose parent is no group, is just deleted.
  if (auto* parent = dynamic_cast<CrMGroupObj*>(object->GetParent())) parent->RemoveChild(object);
  delete object;
}
