#pragma once
// The document as the drag trackers see it (CrQTrackHost, engine/track/CrQTrack.h, which
// extends the joint drag's CrMBoneDragHost). The trackers sit below the document and reach
// it only through this adapter, which the document owns and hands out
// (CrMDocObj::TrackHost): it lives and dies with its document. It asks the document's own
// operations, and picks through the view with CrQViewPick. A tracker holds it for one
// gesture only, so no tracker outlives the document it was pressed on.
#include <cstdint>

#include "engine/track/CrQTrack.h"

class CrMDocObj;

class CrDocumentTrackHost final : public CrQTrackHost {
 public:
  explicit CrDocumentTrackHost(CrMDocObj& document) : document_(document) {}
  CrDocumentTrackHost(const CrDocumentTrackHost&) = delete;
  CrDocumentTrackHost& operator=(const CrDocumentTrackHost&) = delete;

  // ---- what a joint drag asks ----
  void GetObjectDocTransform(CrMObject* object, CrMatrix* toDocument, CrMatrix* fromDocument) override;
  void MoveSelection(const double offset[3]) override;

  // ---- what the trackers ask ----
  // The drag limit follows the mirror: on, points stay on the -x side.
  bool IsTrackLimitOn() override;
  void SetDisplayCacheFlags(uint8_t a, uint8_t b, uint8_t c) override;
  CrMLine* PickTrackLine(CrQView* view, int32_t x, int32_t y, CrMObject** object) override;
  void InvalidateTrackObjects(CrCommitMeshSteps meshSteps) override;
  CrMElement* PickTrackElement(CrQView* view, int32_t x, int32_t y, double tolerance, CrMObject** object,
                               CrVec3* point) override;
  uint8_t GetTrackModeByte() override;
  void RemoveTrackObject(CrMObject* object) override;
  CrMObject* TrackTopLevelAncestor(CrMObject* object) override;
  void ClearTrackObjectMarks() override;
  bool ClearTrackElementSelection() override;
  void PickTrackObjectsInRect(CrQView* view, const double a[2], const double b[2],
                              CrMPtrArray<CrMObject>* out) override;
  bool PickTrackGuidePlane(CrQView* view, int32_t x, int32_t y, CrVec3* point) override;
  // AddPrimitiveObject with the settings' value as the division count, over the box from
  // the corner to the corner moved by the extents, without the flag.
  CrMObject* MakeTrackPrimitive(int32_t value, int32_t axis, int32_t kind, const CrVec3& corner,
                                const CrVec3& extents) override;
  void DeleteTrackObject(CrMObject* object) override;

 private:
  CrMDocObj& document_;
};
