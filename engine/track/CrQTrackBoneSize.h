#pragma once
// The bone-size tracker: a vertical drag scales the size value (the joint blend distance)
// of the bone pressed on. Dragging down grows it, up shrinks it: the factor is
// 1 + 4 x (the mouse's fall since the press) / (the view's window width), never below
// kMinFactor, and the size never falls below kMinLengthShare of the bone's length.
//
// The press picks the bone through the view and opens an edit step on its bone object;
// picking nothing, something that is no bone object, or a line without a bone record
// leaves the tracker without an object, and later drags do nothing. The record is found
// again by its line at every drag (the record table may have moved since the press).
// While it works the first constraint pair shows the size (code kSizeCode).
#include <cstdint>

#include "engine/track/CrQTrack.h"

class CrMBoneObj;
class CrMLine;

class CrQTrackBoneSize : public CrQTrack {
 public:
  static constexpr double kMinFactor = 0.05;
  static constexpr double kMinLengthShare = 0.02;
  // What a fall of one whole window width adds to the factor.
  static constexpr double kGrowthPerWidth = 4.0;
  // The constraint pair's code of the size value.
  static constexpr int16_t kSizeCode = 1;

  CrQTrackBoneSize() = default;
  ~CrQTrackBoneSize() override;

  // True when the tracker took a bone record.
  bool Press(CrQMousePoint mouse, int32_t viewFlag, CrQView* view, CrQTrackHost* document) override;
  // True when the size changed.
  bool Drag(CrQMousePoint mouse, int32_t viewFlag) override;
  // The bone object's passes and its body refreshed; true, or false with a failure
  // recorded.
  bool Release() override;

  CrMBoneObj* Object() const { return object_; }
  CrMLine* Line() const { return line_; }
  double SizeAtPress() const { return sizeAtPress_; }

 private:
  // The first constraint pair shows value; the others none.
  void ShowSize(double value);

  CrMBoneObj* object_ = nullptr;
  CrMLine* line_ = nullptr;
  double sizeAtPress_ = 0.0;
};
