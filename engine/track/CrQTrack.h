#pragma once
// Mouse-drag trackers: an object that lives for one press-drag-release gesture, turns
// mouse positions into motion in document space under a constraint (a plane across an
// axis, a line along an axis, or the plane facing the camera), limits that motion and
// hands it to the document. Concrete trackers derive from CrQTrack and replace Press,
// Drag and Release; CrQTrackBoneDrag (CrQTrackBoneDrag.h) can also be driven directly,
// without a view, as pose application drives its joint drag (CrMBoneDrag).
//
// Trackers sit below the document: what they need of it comes through CrQTrackHost,
// which the document hands out (CrMDocObj::TrackHost).
//
// MotionFromMouse holds the working point to a constraint (CrTrackConstraint). A ray
// parallel to the constraint, or a plane hit behind the ray's start, is a soft refusal:
// the notice (1, 6) recorded and no motion written.
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrMUtils.h"
#include "engine/bone/CrMBoneDrag.h"
#include "engine/model/CommitMeshSteps.h"

class CrMElement;
class CrMLine;
class CrMObject;
class CrQView;

// What a tracker asks of the document: besides what a joint drag asks (the object's
// transform into document space, moving the selection), the settings, picks and object
// edits below.
class CrQTrackHost : public CrMBoneDragHost {
 public:
  // The document's limit setting: points are kept on the -x side of the mirror plane.
  virtual bool IsTrackLimitOn() = 0;
  virtual void SetDisplayCacheFlags(uint8_t a, uint8_t b, uint8_t c) = 0;
  // The view's pick at the window point (x, y): the line under it, null when what lies
  // there is no line (or nothing); the object picked, or null, goes to object.
  virtual CrMLine* PickTrackLine(CrQView* view, int32_t x, int32_t y, CrMObject** object) = 0;
  // The document's commit (its object invalidation), before a picked object is edited.
  virtual void InvalidateTrackObjects(CrCommitMeshSteps meshSteps) = 0;
  // The view's element pick at the window point (x, y) within tolerance pixels: the
  // vertex, line or face under it, or null; the object picked to object, the point hit
  // (document space) to point when one is given and something was picked.
  virtual CrMElement* PickTrackElement(CrQView* view, int32_t x, int32_t y, double tolerance, CrMObject** object,
                                       CrVec3* point) = 0;
  // The document's mode byte (1 when mirror partners follow the edits).
  virtual uint8_t GetTrackModeByte() = 0;
  // Takes the object out of its parent into the document's removed objects (undoable).
  virtual void RemoveTrackObject(CrMObject* object) = 0;
  // The object's ancestor directly below the document.
  virtual CrMObject* TrackTopLevelAncestor(CrMObject* object) = 0;
  // Unmarks every object of the document.
  virtual void ClearTrackObjectMarks() = 0;
  // Clears the element selection of every mesh; true when there was any.
  virtual bool ClearTrackElementSelection() = 0;
  // The top-level objects with a vertex inside the window rectangle between a and b.
  virtual void PickTrackObjectsInRect(CrQView* view, const double a[2], const double b[2],
                                      CrMPtrArray<CrMObject>* out) = 0;
  // Where the ray of the window point (x, y) meets the plane across the view's guide axis;
  // false when it does not.
  virtual bool PickTrackGuidePlane(CrQView* view, int32_t x, int32_t y, CrVec3* point) = 0;
  // A new primitive object in the document: the settings' value, the guide axis, the kind
  // code, the start corner and the extents (document space); null when none was made.
  virtual CrMObject* MakeTrackPrimitive(int32_t value, int32_t axis, int32_t kind, const CrVec3& corner,
                                        const CrVec3& extents) = 0;
  // Takes the object out of its parent and deletes it (not undoable: for objects made
  // during the gesture).
  virtual void DeleteTrackObject(CrMObject* object) = 0;
};

// The constraint of MotionFromMouse, through the working point.
enum class CrTrackConstraint : int32_t {
  kPlaneAcrossX,  // the plane x = const
  kPlaneAcrossY,  // the plane y = const
  kPlaneAcrossZ,  // the plane z = const
  kLineAlongX,
  kLineAlongY,
  kLineAlongZ,
  kPlaneFacingCamera,  // the plane facing the camera
};

// A mouse point: x, y in window pixels.
struct CrQMousePoint {
  int16_t x = 0;
  int16_t y = 0;
};

class CrQTrack {
 public:
  static constexpr int32_t kConstraintPairs = 6;
  // The factor between the mouse's pixel distance (times the pixel-to-document factor)
  // and the longest motion a drag may give.
  static constexpr double kLimitFactor = 6.0;
  // The pick tolerance of the trackers, in pixels.
  static constexpr double kPickTolerance = 10.0;
  static constexpr int32_t kBoxGuideCode = 10;

  CrQTrack() = default;
  virtual ~CrQTrack();
  CrQTrack(const CrQTrack&) = delete;
  CrQTrack& operator=(const CrQTrack&) = delete;

  // The motion of the working point that the mouse at mouse gives under the constraint.
  void MotionFromMouse(CrTrackConstraint constraint, CrQMousePoint mouse, CrVec3* motion);
  uint8_t SetOption(uint8_t value) { return option_ = value; }
  uint8_t GetOption() const { return option_; }
  // Re-reads the reference points after a change of constraint; nothing in the base.
  virtual void Restart() {}
  void GetConstraints(int16_t codes[kConstraintPairs], double values[kConstraintPairs]) const;
  void SetConstraints(const int16_t codes[kConstraintPairs], const double values[kConstraintPairs]);
  // The motion under the view's guide axis and guide mode (ALT: along the axis; SHIFT:
  // the larger component only, unless noSnap). Written only without an error recorded.
  void MotionForEvent(CrQMousePoint mouse, CrVec3* motion, bool noSnap);
  virtual bool Press(CrQMousePoint mouse, int32_t viewFlag, CrQView* view, CrQTrackHost* document);
  virtual bool Drag(CrQMousePoint mouse, int32_t viewFlag);
  virtual bool Release() { return result_ != 0; }
  // With the document's limit on, a value above 0.0 becomes 0.0 (answer true).
  bool ClampFirstComponent(double* value);
  // out = motion + working point, held by the limit; the motion follows the clamp.
  void ApplyLimit(CrVec3* motion, CrVec3* out);
  // The mouse point moved onto a diagonal through the press point.
  void DiagonalPoint(CrQMousePoint mouse, CrQMousePoint* out) const;
  uint8_t GetState() const { return state_; }
  // The view's element pick at (a, b) with the trackers' tolerance; object and point as
  // CrQTrackHost::PickTrackElement says. Without a view the declined notice.
  CrMElement* PickAt(int32_t a, int32_t b, CrMObject** object, CrVec3* point);
  // Outlines the window rectangle between the two corners with four guide records (line
  // code kBoxGuideCode, points (x, y, 0)) appended to the view's guide records. Out of
  // memory is recorded and stops the outline; without a view the declined notice.
  void AddBoxGuide(CrQMousePoint a, CrQMousePoint b);

  // For the trackers and their tests.
  void SetWorkingPoint(const CrVec3& p) { working_ = p; }
  const CrVec3& WorkingPoint() const { return working_; }
  void SetPixelFactor(double factor) { pixelFactor_ = factor; }
  CrQMousePoint PressPoint() const { return press_; }
  CrQMousePoint LastPoint() const { return last_; }

 protected:
  // The document length of one window pixel at p in the view: the pixel-to-document
  // factor a tracker takes at its press.
  static double PixelLengthAt(CrQView* view, const CrVec3& p);

  CrQMousePoint last_;
  CrQMousePoint press_;
  CrVec3 working_ = {0, 0, 0};
  CrVec3 start_ = {0, 0, 0};
  int32_t viewFlag_ = 0;
  CrQView* view_ = nullptr;
  CrQTrackHost* document_ = nullptr;
  double pixelFactor_ = 0.0;
  int32_t altMode_ = 0;
  int16_t codes_[kConstraintPairs] = {};
  double values_[kConstraintPairs] = {};
  uint8_t result_ = 0;
  uint8_t state_ = 0;
  uint8_t option_ = 0;
};
