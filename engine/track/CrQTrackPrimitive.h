#pragma once
// The primitive builder of the modelling editor: in an axis view a drag sizes a new
// primitive object of the tracker's kind from the press point (the point picked, or the
// guide plane's) by the motion under the guide constraint; each move deletes the object
// the previous move made and asks the document for a new one. In any other view it moves
// objects as CrQTrackObjectMove does. A soft refusal of one move is dropped at the next.
#include <cstdint>

#include "engine/track/CrQTrackObjectMove.h"

class CrQTrackPrimitive : public CrQTrackObjectMove {
 public:
  // The settings' primitive value when there are no settings.
  static constexpr int32_t kDefaultValue = 12;
  // Extents at most this small keep their value under CTRL.
  static constexpr double kTinyExtent = 1e-8;

  explicit CrQTrackPrimitive(int32_t kind) : kind_(kind) {}
  ~CrQTrackPrimitive() override;

  bool Press(CrQMousePoint mouse, int32_t viewFlag, CrQView* view, CrQTrackHost* document) override;
  // True when a new object was made.
  bool Drag(CrQMousePoint mouse, int32_t viewFlag) override;
  bool Release() override;

  // The extents a motion gives: with control every extent above kTinyExtent in size takes
  // the largest size with its own sign; kinds 3, 4, 6, 8, 10 and 12 measure their first
  // extent from the centre, so it is doubled (halved first under control in the axis
  // views 2 and 3).
  static CrVec3 Extents(int32_t kind, bool control, int32_t axisView, const CrVec3& motion);

  CrMObject* Made() const { return made_; }
  int32_t Value() const { return value_; }

 private:
  int32_t kind_;
  int32_t value_ = kDefaultValue;
  CrMObject* made_ = nullptr;
  uint8_t axisView_ = 0;
};
