#pragma once
#include <cstdint>

namespace platform {

// {left, top, right, bottom} in pixels, y counted downwards; right and bottom lie just
// outside the rectangle. Used for screen, window and bitmap rectangles alike.
struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  // Whether the point lies inside: left and top inclusive, right and bottom exclusive.
  bool Contains(int32_t x, int32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
};

}  // namespace platform
