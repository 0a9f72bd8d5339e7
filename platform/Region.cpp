#include "platform/Region.h"

#include <new>

namespace platform {

bool Region::CreatePolygon(const Point* points, int32_t count, PolygonFill fill) {
  Clear();
  if (!points || count < 3) return false;
  try {
    points_.assign(points, points + count);
  } catch (const std::bad_alloc&) {
    Clear();
    return false;
  }
  fill_ = fill;
  return true;
}

void Region::Clear() { points_.clear(); }

bool Region::Contains(int32_t x, int32_t y) const {
  if (points_.empty()) return false;
  const double px = x + 0.5, py = y + 0.5;
  int32_t winding = 0;
  bool odd = false;
  const std::size_t n = points_.size();
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const double ax = points_[j].x, ay = points_[j].y;
    const double bx = points_[i].x, by = points_[i].y;
    if ((ay > py) == (by > py)) continue;
    // Where the edge crosses the horizontal line through the centre; count it when it
    // lies to the right, with the edge's direction for the winding number.
    const double cx = ax + (py - ay) * (bx - ax) / (by - ay);
    if (cx > px) {
      odd = !odd;
      winding += by > ay ? 1 : -1;
    }
  }
  return fill_ == PolygonFill::kAlternate ? odd : winding != 0;
}

}  // namespace platform
