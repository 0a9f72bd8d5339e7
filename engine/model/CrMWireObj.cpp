/*
 * Builds a guide figure out of line segments: a floor grid, with box edges and wall grids added
 * depending on the layout. Segments are held for the x <= 0 half, while the bounds span the full
 * width. Build refills the segment sets and records the parameters; the constructor runs it with
 * defaults, and the getters and CopyTo read what it left.
 */
#include "engine/model/CrMWireObj.h"

#include "engine/model/CrMNewCopy.h"

CrMWireObj::CrMWireObj() {
  kind_ = kCrObjWire;
  const CrVec3 grid = {0.4, 0.7, 0.4};
  const CrVec3 cross = {0.7, 0.2, 0.7};
  Build(CrGuideLayout::kFloorAndBox, 100.0, 10, 5, grid, cross);
  colourA_ = grid;
  colourB_ = cross;
  editState_ = 0;
  extraFlag_ = 0;
}

void CrMWireObj::CopyTo(CrMObject* dst) {
  CrMObject::CopyTo(dst);
  CrMWireObj* wire = dynamic_cast<CrMWireObj*>(dst);
  if (!wire) return;
  wire->layout_ = layout_;
  wire->extraFlag_ = extraFlag_;
  wire->count_ = count_;
  wire->boundsMin_ = boundsMin_;
  wire->boundsMax_ = boundsMax_;
  wire->colourA_ = colourA_;
  wire->colourB_ = colourB_;
  wire->subCount_ = subCount_;
  for (int32_t s = 0; s < kSetCount; ++s) {
    wire->starts_[s].Clear();
    wire->ends_[s].Clear();
    for (int32_t i = 0; i < starts_[s].Count(); ++i) {
      if (!wire->starts_[s].AddOrFail(starts_[s][i]) || !wire->ends_[s].AddOrFail(ends_[s][i])) return;
    }
  }
}

CrMObject* CrMWireObj::Clone() {
  // The constructor builds parts of its own and may itself run out of memory.
  CrMWireObj* copy = CrNewCopyOf<CrMWireObj>(*this);
  if (copy) copy->SetEditState(0);
  return copy;
}

void CrMWireObj::GetLocalBox(CrBox* out) {
  out->min = boundsMin_;
  out->max = boundsMax_;
  out->empty = 0;
}

// The size is not stored but recovered from the x extent, which runs from -size / 2 to size / 2.
// The height would not serve, as it depends on the layout.
void CrMWireObj::GetParams(CrGuideLayout* layout, double* size, int32_t* count, int32_t* subCount, CrVec3* colourA,
                           CrVec3* colourB) {
  *layout = layout_;
  *size = boundsMax_.x - boundsMin_.x;
  *count = count_;
  *subCount = subCount_;
  *colourA = colourA_;
  *colourB = colourB_;
}

// Sets are numbered from 1 here, while the arrays start at 0. Entry i of starts and entry i of
// ends form one segment.
bool CrMWireObj::AddSegment(int32_t set, const CrVec3& a, const CrVec3& b) {
  CrMVec3Array& starts = starts_[set - 1];
  CrMVec3Array& ends = ends_[set - 1];
  if (!starts.Add(a)) {
    CrSetNoMemory();
    return false;
  }
  if (!ends.Add(b)) {
    starts.RemoveAt(starts.Count() - 1);  // keep the two arrays of a set in step
    CrSetNoMemory();
    return false;
  }
  return true;
}

// Parameters and bounds are recorded before any segment is added, so running out of memory leaves
// them set with only part of the segments. subCount is stored but does not affect the segments.
void CrMWireObj::Build(CrGuideLayout layout, double size, int32_t count, int32_t subCount, const CrVec3& colourA,
                       const CrVec3& colourB) {
  MarkShapeChanged();
  subCount_ = subCount;
  for (int32_t s = 0; s < kSetCount; ++s) {
    starts_[s].Clear();
    ends_[s].Clear();
  }
  const double half = size * 0.5;
  // For size 100 the height is 25 with the floor alone, otherwise 100.
  const double height = layout == CrGuideLayout::kFloorOnly ? half * 0.5 : size;
  boundsMin_ = {-half, 0.0, -half};
  boundsMax_ = {half, height, half};
  count_ = count;
  layout_ = layout;
  colourA_ = colourA;
  colourB_ = colourB;

  const bool walls = layout == CrGuideLayout::kFloorAndWalls;
  // A count of n gives n + 1 positions; zero or less gives no grid and avoids the division.
  for (int32_t i = 0; count > 0 && i <= count; ++i) {
    const double p = -half + size * i / count;
    const double h = height * i / count;
    // With size 100 and count 10, i = 5 gives p = 0, and its lines go to sets 3 to 5. An odd count
    // has no central line.
    const bool central = count % 2 == 0 && i == count / 2;
    if (!AddSegment(central ? 3 : 1, {-half, 0.0, p}, {0.0, 0.0, p})) return;
    if (walls) {
      if (!AddSegment(central ? 4 : 1, {-half, h, half}, {0.0, h, half})) return;
      if (!AddSegment(central ? 5 : 2, {-half, 0.0, p}, {-half, height, p})) return;
      if (!AddSegment(central ? 5 : 2, {-half, h, -half}, {-half, h, half})) return;
    }
    // Lines of constant x are kept up to the centre; the small tolerance keeps the centre line
    // itself despite rounding.
    if (p < 0.01 * half) {
      if (!AddSegment(central ? 3 : 1, {p, 0.0, -half}, {p, 0.0, half})) return;
      if (walls && !AddSegment(central ? 4 : 1, {p, 0.0, half}, {p, height, half})) return;
    }
  }
  if (layout == CrGuideLayout::kFloorOnly) return;
  // The edges of the box above the floor on the x <= 0 half; the mirrored pass adds the
  // other half. The floor's own edges are grid lines already.
  const CrVec3 edges[][2] = {
      {{-half, 0.0, -half}, {-half, height, -half}},   {{-half, 0.0, half}, {-half, height, half}},
      {{-half, height, -half}, {0.0, height, -half}},  {{-half, height, half}, {0.0, height, half}},
      {{-half, height, -half}, {-half, height, half}},
  };
  for (const auto& e : edges)
    if (!AddSegment(1, e[0], e[1])) return;
}
