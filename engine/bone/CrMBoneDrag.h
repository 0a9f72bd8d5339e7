#pragma once
// Dragging one joint of a skeleton: the joint moves toward a target while the two bones
// above it keep their lengths. The dragged joint is the head of the given bone; its
// parent is re-placed by the two-bone solution with the grandparent fixed (a parent of
// other than two bones has no grandparent and stays where it is), and the dragged joint
// carries every bone and joint hanging from it along rigidly.
//
// Pose application drives it directly: Start with a line, then one Move by a
// document-space vector. The bone-drag tracker (engine/track) drives it from the mouse.
// Each move hands the document only the increment since the previous one, so two moves by
// m1 then m2 leave the subtree displaced by m2.
//
// The bone layer sits below the document: the two things a drag needs of it come through
// CrMBoneDragHost, which the document's tracker host implements.
#include <cstdint>

#include "engine/base/CrMUtils.h"

class CrMBoneObj;
class CrMLine;
class CrMObject;
class CrMVertex;

// What dragging a joint asks of the document.
class CrMBoneDragHost {
 public:
  virtual ~CrMBoneDragHost() = default;
  // The object's transform into document space and back.
  virtual void GetObjectDocTransform(CrMObject* object, CrMatrix* toDocument, CrMatrix* fromDocument) = 0;
  // Moves the selected elements (or the marked objects) by a document-space vector.
  virtual void MoveSelection(const double offset[3]) = 0;
};

class CrMBoneDrag {
 public:
  // Forgets the object and the line: later moves do nothing until a Start takes one.
  void Clear();
  // Clear, then, with object, line and host given, takes line's head as the dragged joint
  // and reads the joints' points in document space. True when the points were read.
  bool Start(CrMBoneDragHost* host, CrMLine* line, CrMBoneObj* object);
  // Zeroes the accumulated motion and reads the points again where the joints now stand;
  // true when there was an object to read.
  bool Restart();
  // Before the first move: the dragged joint and everything hanging from it become the
  // object's selection. False when a failure was recorded.
  bool BeginMove();
  // Places the dragged joint at its start point moved by motion (document space) and
  // hands the document the increment since the previous move. False when something was
  // recorded in the error state.
  bool MoveBy(const CrVec3& motion);
  // With an object: BeginMove, then MoveBy.
  void Move(const CrVec3& motion);

  CrMBoneObj* Object() const { return object_; }
  CrMLine* Line() const { return line_; }
  bool Moved() const { return moved_ != 0; }
  CrMVertex* DraggedJoint() const { return joint0_; }
  CrMVertex* ParentOfDragged() const { return joint1_; }
  CrMVertex* Grandparent() const { return joint2_; }
  // Where the dragged joint stood in document space when the points were last read.
  const CrVec3& DraggedPoint() const { return p0_; }

 private:
  // P0, P1 and P2 from the joints through the transform into the document.
  void ReadPoints();

  CrMBoneDragHost* host_ = nullptr;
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
};
