#pragma once
// The object mover of the modelling editor. A press on an object marks it (without SHIFT
// an unmarked object replaces the document's marks; with SHIFT its mark toggles and any
// element selection is dropped) and drags move the document's selection, measured from a
// corner of the object's box under the view's guide constraint. A press on empty space
// starts a selection rectangle instead: the drags outline it with guide records and the
// release marks every object inside (with SHIFT toggles their marks).
//
// Moves start once the mouse is kMoveThreshold pixels (|dx| + |dy|) from the press point;
// each hands the document only the increment since the previous one.
#include <cstdint>

#include "engine/track/CrQTrack.h"

class CrQTrackObjectMove : public CrQTrack {
 public:
  static constexpr int32_t kMoveThreshold = 3;

  CrQTrackObjectMove() = default;
  ~CrQTrackObjectMove() override;

  // Zeroes the accumulated motion and measures again from the last mouse point and the
  // dragged object's box corner where it now stands.
  void Restart() override;
  bool Press(CrQMousePoint mouse, int32_t viewFlag, CrQView* view, CrQTrackHost* document) override;
  bool Drag(CrQMousePoint mouse, int32_t viewFlag) override;
  // True, or false with a failure recorded.
  bool Release() override;

  CrMObject* Object() const { return object_; }
  bool IsRectangle() const { return rectangle_ != 0; }

 protected:
  // The corner of the object's box in document space, to start_ and working_.
  void ReadCorner();
  // Takes the rectangle's guide records off the view's list again.
  void RemoveRectangle();

  CrMObject* object_ = nullptr;
  CrVec3 accumulated_ = {0, 0, 0};
  int32_t guidesBefore_ = 0;
  uint8_t rectangle_ = 0;
  uint8_t moving_ = 0;
  uint8_t shift_ = 0;
};
