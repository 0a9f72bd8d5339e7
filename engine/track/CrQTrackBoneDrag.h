#pragma once
// The bone-drag tracker: moves one joint of a skeleton toward a target while the two
// bones above it keep their lengths (CrMBoneDrag, engine/bone, does the solution).
//
// It can be driven directly, as pose application drives CrMBoneDrag: Start with a line
// and no view, then Moves by document-space vectors.
//
// The mouse road (a press in a view) picks the line and the object through the host,
// which asks the document's picking; picking nothing, no line, or an object that is no
// bone object leaves the tracker without an object, so later Moves do nothing.
#include <cstdint>

#include "engine/bone/CrMBoneDrag.h"
#include "engine/track/CrQTrack.h"

class CrMBoneObj;
class CrMLine;
class CrMVertex;

// What a tracker that edited a bone object does when it lets go: the object's shape
// marked changed and, while its body is bound, the matrices pass (the bones whose deform
// matrix moved) and the body pass. False when a pass failed (recorded).
bool CrUpdateEditedBones(CrMBoneObj* object);
// The end of a joint drag that moved something: CrUpdateEditedBones, then the object's
// selection cleared and the document's display caches cleared. False when a pass failed.
bool CrFinishJointMove(CrMBoneObj* object, CrQTrackHost* document);

class CrQTrackBoneDrag : public CrQTrack {
 public:
  CrQTrackBoneDrag() = default;
  ~CrQTrackBoneDrag() override;

  void Restart() override;
  bool Press(CrQMousePoint mouse, int32_t viewFlag, CrQView* view, CrQTrackHost* document) override;
  bool Drag(CrQMousePoint mouse, int32_t viewFlag) override;
  bool Release() override;
  // mouse may be null (the direct road); so may view.
  void Start(const CrQMousePoint* mouse, int32_t viewFlag, CrQView* view, CrQTrackHost* document, CrMLine* line,
             CrMBoneObj* object);
  // Without a mouse event motion is the wanted displacement of the dragged joint in
  // document space.
  void Move(const CrQMousePoint* mouse, int32_t viewFlag, const CrVec3* motion);

  CrMBoneObj* Object() const { return drag_.Object(); }
  CrMVertex* DraggedJoint() const { return drag_.DraggedJoint(); }
  CrMVertex* ParentOfDragged() const { return drag_.ParentOfDragged(); }
  CrMVertex* Grandparent() const { return drag_.Grandparent(); }

 private:
  CrMBoneDrag drag_;
};
