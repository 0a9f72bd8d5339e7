#pragma once
// What the document's drawing and mark collection ask of a view beyond the view's camera
// and display switches: the list of deferred translucent faces, the notice that the
// document is in mirror-edit mode, the mark mode and mark side, and the scale and zoom that
// size the axis marks.
//
// The view is meant to carry these itself. Until it does, a view that derives from both
// CrQView and CrQViewDeferred provides them, and CrDeferredPartOf finds them; a view
// without them has nothing deferred and no marks to collect.
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrMUtils.h"
#include "engine/view/CrQView.h"

class CrMMeshObj;
class CrMFace;
class CrMSurfFace;

// One translucent face that a mesh handed back for drawing after every opaque face.
// Exactly one of face and faceItem is set.
struct CrQDeferredFace {
  CrMMeshObj* object;    // the mesh that owns the face
  CrMFace* face;         // a mesh face, or null
  CrMSurfFace* faceItem; // a smooth-surface face, or null
  double depth;          // sort key: larger is farther and drawn first
  int32_t flip;          // 0 as appended; 1 for a face of the document's mirrored half
};
using CrQDeferredFaceList = CrMArray<CrQDeferredFace>;

class CrQViewDeferred {
 public:
  virtual ~CrQViewDeferred() = default;

  // ---- deferred translucent faces ----

  // Frees the records; the list starts again from its first capacity.
  virtual void ClearSortedFaces() { sortedFaces_.Clear(); }
  // Appends {object, face, faceItem, depth, 0}. No memory: error (2, 1) unless a failure
  // is already recorded, and nothing is appended.
  virtual void AddSortedFace(CrMMeshObj* object, CrMFace* face, CrMSurfFace* faceItem, double depth) {
    if (!sortedFaces_.Add({object, face, faceItem, depth, 0}) && !CrFailed()) CrSetNoMemory();
  }
  virtual CrQDeferredFaceList* GetSortedFaces() { return &sortedFaces_; }

  // Draws one deferred record under the current GL matrix, after the document has sorted
  // them: a mesh face through the mesh drawing, a smooth-surface face through its
  // surface. flip is the record's flip word, revision the largest revision stamp of the
  // meshes of the list, vectors the four points of the draw context in the record
  // object's frame. The mesh and smooth-surface drawing are not built yet: nothing draws.
  virtual void DrawSortedFace(const CrQDeferredFace& record, int32_t flip, int32_t revision,
                              const CrVec3* vectors) {}

  // ---- document notices and mark settings ----

  // Set by the document before it draws its objects: whether it is in mirror-edit mode.
  virtual void SetMirrorEditNotice(bool on) { mirrorEdit_ = on ? 1 : 0; }
  virtual bool GetMirrorEditNotice() const { return mirrorEdit_ != 0; }

  // Which marks the document collects: 0 and 3 the origin marks of every shown and
  // enabled object, 2 the box and origin marks of the marked objects. 1 is never asked.
  virtual int32_t GetMarkMode() const { return markMode_; }
  virtual void SetMarkMode(int32_t mode) { markMode_ = mode; }
  // 1 leaves the mirrored copies of the marks out.
  virtual int32_t GetMarkSide() const { return markSide_; }
  virtual void SetMarkSide(int32_t side) { markSide_ = side; }

  // Size of the axis marks: scale x 30, times the zoom when that is not 0.
  virtual double GetMarkScale() const { return markScale_; }
  virtual void SetMarkScale(double scale) { markScale_ = scale; }
  virtual int32_t GetMarkZoom() const { return markZoom_; }
  virtual void SetMarkZoom(int32_t zoom) { markZoom_ = zoom; }

 private:
  CrQDeferredFaceList sortedFaces_;
  uint8_t mirrorEdit_ = 0;
  int32_t markMode_ = 0;
  int32_t markSide_ = 0;
  double markScale_ = 1.0;
  int32_t markZoom_ = 0;
};

// The deferred part of a view; null for a view that does not carry one.
inline CrQViewDeferred* CrDeferredPartOf(CrQView* view) { return dynamic_cast<CrQViewDeferred*>(view); }
