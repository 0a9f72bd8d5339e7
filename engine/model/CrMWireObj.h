#pragma once
// The guide line object (kind 3): the floor grid, walls and axis cross that the modelling
// view shows around the model. The document makes one as its first child. Its record is
// the plain object record; its segments are rebuilt, not stored. It is drawn only as GL
// lines, never picked and never marked.
//
// The segments form five sets (segment i of a set joins point i of its start array to
// point i of its end array) holding the half of the guides with x <= 0; drawing adds the
// mirror image. Set 1 general lines, set 2 side-wall lines (drawn only mirrored, at
// x = +half), set 3 the floor's centre lines, set 4 the back wall's, set 5 the side wall's.
#include <cstdint>

#include "engine/base/CrGuideLayout.h"
#include "engine/base/CrMUtils.h"
#include "engine/model/CrMObject.h"

class CrMWireObj : public CrMObject {
 public:
  static constexpr int32_t kSetCount = 5;

  // Kind 3, built as a floor and box, size 100, 10 divisions, sub-count 5, grid colour
  // (0.4, 0.7, 0.4) and axis-cross colour (0.7, 0.2, 0.7); edit state 0.
  CrMWireObj();
  ~CrMWireObj() override = default;

  // A copy is a guide line object again, with the same segments.
  void CopyTo(CrMObject* dst) override;
  CrMObject* Clone() override;
  // The guides' box, never empty.
  void GetLocalBox(CrBox* out) override;
  void SetMarked(uint8_t) override {}
  bool IsMarked() const override { return false; }
  bool GetExtraFlag() override { return extraFlag_ != 0; }

  // When set, the first pass is drawn grey.
  void SetExtraFlag(uint8_t flag) { extraFlag_ = flag; }
  // The parameters of the last Build; size is the box's width.
  void GetParams(CrGuideLayout* layout, double* size, int32_t* count, int32_t* subCount, CrVec3* colourA,
                 CrVec3* colourB);
  // Rebuilds the segments in the layout, the floor grid of count divisions across size.
  // No memory records the failure and keeps what was built.
  void Build(CrGuideLayout layout, double size, int32_t count, int32_t subCount, const CrVec3& colourA,
             const CrVec3& colourB);

  // Segments of set 1 to 5 (for inspection).
  int32_t SegmentCount(int32_t set) const { return starts_[set - 1].Count(); }
  CrVec3 SegmentStart(int32_t set, int32_t i) const { return starts_[set - 1][i]; }
  CrVec3 SegmentEnd(int32_t set, int32_t i) const { return ends_[set - 1][i]; }

 private:
  bool AddSegment(int32_t set, const CrVec3& a, const CrVec3& b);

  CrGuideLayout layout_ = CrGuideLayout::kFloorAndBox;
  uint8_t extraFlag_ = 0;
  int32_t count_ = 10;
  CrVec3 boundsMin_ = {-50.0, 0.0, -50.0};
  CrVec3 boundsMax_ = {50.0, 100.0, 50.0};
  CrMVec3Array starts_[kSetCount];
  CrMVec3Array ends_[kSetCount];
  CrVec3 colourA_ = {0.4, 0.7, 0.4};
  CrVec3 colourB_ = {0.7, 0.2, 0.7};
  int32_t subCount_ = 5;
};
