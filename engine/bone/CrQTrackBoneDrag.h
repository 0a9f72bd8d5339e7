#pragma once
// The bone-drag tracker: moves one joint of a skeleton toward a target while the two
// bones above it keep their lengths. The dragged joint is the head of the given bone; its
// parent is re-placed by the two-bone solution with the grandparent fixed (a parent of
// other than two bones has no grandparent and stays where it is), and the dragged joint
// carries every bone and joint hanging from it along rigidly.
//
// Pose application drives it directly: Start with a line and no view, then one Move by a
// document-space vector. Each Move hands the document only the increment since the
// previous one, so two Moves by m1 then m2 leave the subtree displaced by m2.
//
// The mouse road (a press in a view) picks the line and the object through the host,
// which asks the document's picking; picking nothing, no line, or an object that is no
// bone object leaves the tracker without an object, so later Moves do nothing.
#include <cstdint>

#include "engine/bone/CrQTrack.h"

class CrMBoneObj;
class CrMLine;
class CrMVertex;

class CrQTrackBoneDrag : public CrQTrack {
 public:
  CrQTrackBoneDrag() = default;
  ~CrQTrackBoneDrag() override;

  void Restart() override;
  bool Press(CrQMousePoint mouse, int32_t viewFlag, CrQView* view, CrQTrackHost* document) override;
  bool Drag(CrQMousePoint mouse, int32_t viewFlag) override;
  bool Release() override;
  // mouse may be null (the direct road); so may view.
  virtual void Start(const CrQMousePoint* mouse, int32_t viewFlag, CrQView* view, CrQTrackHost* document,
                     CrMLine* line, CrMBoneObj* object);
  // Without a mouse event motion is the wanted displacement of the dragged joint in
  // document space.
  virtual void Move(const CrQMousePoint* mouse, int32_t viewFlag, const CrVec3* motion);

  CrMBoneObj* Object() const { return object_; }
  CrMVertex* DraggedJoint() const { return joint0_; }
  CrMVertex* ParentOfDragged() const { return joint1_; }
  CrMVertex* Grandparent() const { return joint2_; }

 private:
  // P0, P1 and P2 from the joints through T.
  void ReadPoints();

  CrMBoneObj* object_ = nullptr;
  CrMLine* line_ = nullptr;
  CrMVertex* joint0_ = nullptr;
  CrMVertex* joint1_ = nullptr;
  CrMVertex* joint2_ = nullptr;
  CrMatrix toDocument_;
  CrMatrix fromDocument_;
  CrVec3 p0_ = {0, 0, 0};
  CrVec3 p1_ = {0, 0, 0};
  CrVec3 p2_ = {0, 0, 0};
  double l12_ = 0.0;
  double l01_ = 0.0;
  CrVec3 accumulated_ = {0, 0, 0};
  uint8_t moved_ = 0;
  uint8_t cleared_ = 0;
};
