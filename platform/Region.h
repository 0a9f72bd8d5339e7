#pragma once
// A screen region: the area of a polygon in window pixels, with the point test that the
// engine uses for lasso selection.
#include <cstdint>
#include <vector>

#include "platform/Bitmap.h"

namespace platform {

enum class PolygonFill {
  kAlternate,  // even-odd: a point is inside when a ray from it crosses the outline an odd number of times
  kWinding,    // non-zero winding: self-overlapping loops stay inside
};

class Region {
 public:
  // The polygon through the points, closed back to the first. False, leaving the region
  // empty, for fewer than three points or when memory runs out.
  bool CreatePolygon(const Point* points, int32_t count, PolygonFill fill);
  void Clear();
  bool IsEmpty() const { return points_.empty(); }
  // True when pixel (x, y) belongs to the region: its centre lies inside the polygon.
  bool Contains(int32_t x, int32_t y) const;

 private:
  std::vector<Point> points_;
  PolygonFill fill_ = PolygonFill::kWinding;
};

}  // namespace platform
