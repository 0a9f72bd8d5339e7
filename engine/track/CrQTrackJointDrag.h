#pragma once
// The joint-drag tracker: drags one joint of a skeleton while both bones at it keep their
// lengths. The joint J pressed on (a joint of fewer than three bones) moves with the
// mouse, its parent P and its child C stay: with a child, J can only go round the circle
// of the points at its two bone lengths from P and C, and takes the point of that circle
// nearest the mouse's target in direction; without one it takes the point of the sphere
// round P through J nearest the target. A joint without a parent is not taken.
//
// The press picks the joint through the view, commits the document's edits, opens an
// edit step on the bone object and clears its selection. Picking nothing, no joint, a
// joint of three or more bones, or an object that is no bone object leaves the tracker
// without an object, and later drags do nothing. Each drag shows the two bones where they
// now stand as guide records on the view (line code kGuideCode), replacing those of the
// drag before. The release brings the body along as a bone drag's does.
#include <cstdint>

#include "engine/bone/CrMBoneObj.h"
#include "engine/track/CrQTrack.h"

class CrQTrackJointDrag : public CrQTrack {
 public:
  // A joint of this many bones or more is not dragged.
  static constexpr int32_t kMaxJointLines = 3;
  // The guide records' code: the segment kind of a selected bone.
  static constexpr int32_t kGuideCode = kCrSegBoneSelected;

  CrQTrackJointDrag() = default;
  ~CrQTrackJointDrag() override;

  // Reads J, P and C again where they now stand, measures the motion from the last mouse
  // point and zeroes the accumulated motion; the bone lengths stay those of the press.
  void Restart() override;
  // True when the tracker took a joint.
  bool Press(CrQMousePoint mouse, int32_t viewFlag, CrQView* view, CrQTrackHost* document) override;
  // True when the joint was placed.
  bool Drag(CrQMousePoint mouse, int32_t viewFlag) override;
  // With a joint taken, the bone object's passes, its selection and the document's
  // display caches cleared; true, or false when a pass failed (recorded).
  bool Release() override;

  // Where J goes for the target point (document space), j, p and c being where J, P and C
  // stood when last read (c null without a child) and the lengths those of the press.
  // Without a child: the point of the sphere of radius lengthPJ round p toward the
  // target. With one: the circle of J's possible places has its centre F on the line from
  // p to c and its radius |j - F|; J goes to the point of it in the direction of the
  // target's offset from F across the line. A target on that line, which gives no
  // direction, leaves J where it stood.
  static CrVec3 PlaceJoint(const CrVec3& target, const CrVec3& j, const CrVec3& p, const CrVec3* c, double lengthPJ,
                           double lengthCJ);

  CrMBoneObj* Object() const { return object_; }
  CrMVertex* Joint() const { return joint_; }
  CrMVertex* Parent() const { return parent_; }
  CrMVertex* Child() const { return child_; }
  // J's place minus where it was last read, in document space.
  const CrVec3& Accumulated() const { return accumulated_; }

 private:
  // J, P and C in document space from where they stand.
  void ReadPoints();
  // The two bones as guide records, replacing those this tracker added before. Out of
  // memory is recorded.
  void ShowBones(const CrVec3& joint);

  CrMBoneObj* object_ = nullptr;
  CrMVertex* joint_ = nullptr;
  CrMVertex* parent_ = nullptr;
  CrMVertex* child_ = nullptr;
  CrMatrix toDocument_;
  CrMatrix fromDocument_;
  CrVec3 j_ = {0, 0, 0};
  CrVec3 p_ = {0, 0, 0};
  CrVec3 c_ = {0, 0, 0};
  double lengthPJ_ = 0.0;
  double lengthCJ_ = 0.0;
  CrVec3 accumulated_ = {0, 0, 0};
  // The length of the view's guide list before this tracker's records.
  int32_t guidesBefore_ = 0;
};
