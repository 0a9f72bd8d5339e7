/*
 * Draws lines, rectangles and polygons pixel by pixel into the borrowed bitmap. Lines, fills and
 * polygons all end in SetPixel, which alone writes to the bitmap and checks depth and bounds, so
 * the callers clip only to save work. LineTo moves the shared current position, and Polygon runs
 * its outline through it after filling.
 */
#include "platform/Canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace platform {
namespace {

// Each edge crossed to the right of the point flips the result. A horizontal edge fails the first
// test, so the division never sees yj equal to yi.
bool InsideEvenOdd(const Point* points, int32_t count, double x, double y) {
  bool inside = false;
  for (int32_t i = 0, j = count - 1; i < count; j = i++) {
    const double xi = points[i].x, yi = points[i].y;
    const double xj = points[j].x, yj = points[j].y;
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

}  // namespace

void Canvas::SetPixel(int32_t x, int32_t y, uint32_t colour) {
  const int32_t bpp = target_.BitsPerPixel();
  if (target_.IsEmpty() || (bpp != 24 && bpp != 32)) return;
  if (x < 0 || y < 0 || x >= target_.Width() || y >= target_.Height()) return;
  uint8_t* p = target_.Row(y) + static_cast<std::size_t>(x) * (bpp / 8);
  // Red sits in the colour's low byte but third in memory: 0x00FF8000 is stored as FF, 80, 00.
  p[0] = static_cast<uint8_t>(colour >> 16);
  p[1] = static_cast<uint8_t>(colour >> 8);
  p[2] = static_cast<uint8_t>(colour);
}

uint32_t Canvas::GetPixel(int32_t x, int32_t y) const {
  const int32_t bpp = target_.BitsPerPixel();
  if (target_.IsEmpty() || (bpp != 24 && bpp != 32)) return 0;
  if (x < 0 || y < 0 || x >= target_.Width() || y >= target_.Height()) return 0;
  const uint8_t* p = target_.Row(y) + static_cast<std::size_t>(x) * (bpp / 8);
  return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}

void Canvas::LineTo(int32_t x, int32_t y) {
  const Point from = position_;
  // Moved before the clipping, so a line that returns early as invisible still sets the start of
  // the next one.
  position_ = {x, y};
  // A line reaching far outside the bitmap is first cut to the bitmap's surroundings, so
  // that the pixel walk stays as short as the visible part.
  double ax = from.x, ay = from.y, bx = x, by = y;
  bool endCut = false;
  const double lo[2] = {-1.0, -1.0};
  const double hi[2] = {static_cast<double>(target_.Width()), static_cast<double>(target_.Height())};
  if (ax < lo[0] || ay < lo[1] || ax > hi[0] || ay > hi[1] || bx < lo[0] || by < lo[1] || bx > hi[0] || by > hi[1]) {
    double t0 = 0.0, t1 = 1.0;
    const double d[2] = {bx - ax, by - ay};
    const double a[2] = {ax, ay};
    for (int k = 0; k < 2; ++k) {
      const double p1 = -d[k], q1 = a[k] - lo[k];
      const double p2 = d[k], q2 = hi[k] - a[k];
      // t0 and t1 bound the visible part of the line as fractions of its length. With width 100, a
      // line from (-50, 10) to (50, 10) gets t0 = 49 / 100 and so starts at x = -1.
      for (const auto& [p, q] : {std::pair{p1, q1}, std::pair{p2, q2}}) {
        if (p == 0.0) {
          if (q < 0.0) return;  // parallel to this edge and outside it
          continue;
        }
        const double t = q / p;
        if (p < 0.0)
          t0 = std::max(t0, t);
        else
          t1 = std::min(t1, t);
      }
    }
    if (t0 > t1) return;
    endCut = t1 < 1.0;
    // The new start waits in nax and nay because the end point is still computed from the old ax
    // and ay.
    const double nax = ax + t0 * d[0], nay = ay + t0 * d[1];
    bx = ax + t1 * d[0];
    by = ay + t1 * d[1];
    ax = nax;
    ay = nay;
  }
  // Bresenham; the end point itself is left for the next segment unless it was cut away.
  int64_t cx = std::lround(ax), cy = std::lround(ay);
  const int64_t ex = std::lround(bx), ey = std::lround(by);
  const int64_t dx = std::llabs(ex - cx), dy = -std::llabs(ey - cy);
  const int64_t sx = cx < ex ? 1 : -1, sy = cy < ey ? 1 : -1;
  int64_t err = dx + dy;
  while (cx != ex || cy != ey) {
    SetPixel(static_cast<int32_t>(cx), static_cast<int32_t>(cy), pen_);
    // Both tests use the error from before the step, so one pass can move diagonally. From (0, 0)
    // to (4, 2) the pixels are (0, 0), (1, 1), (2, 1) and (3, 2).
    const int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      cx += sx;
    }
    if (e2 <= dx) {
      err += dx;
      cy += sy;
    }
  }
  if (endCut) SetPixel(static_cast<int32_t>(cx), static_cast<int32_t>(cy), pen_);
}

void Canvas::FillRect(const Rect& rect, uint32_t colour) {
  // An inverted or fully outside rectangle leaves x0 >= x1 or y0 >= y1, and the loops do not run.
  const int32_t x0 = std::max(rect.left, 0), x1 = std::min(rect.right, target_.Width());
  const int32_t y0 = std::max(rect.top, 0), y1 = std::min(rect.bottom, target_.Height());
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) SetPixel(x, y, colour);
}

void Canvas::FrameRect(const Rect& rect, uint32_t colour) {
  // Without this test a rectangle of zero width would still get a one-pixel column.
  if (rect.right <= rect.left || rect.bottom <= rect.top) return;
  FillRect({rect.left, rect.top, rect.right, rect.top + 1}, colour);
  FillRect({rect.left, rect.bottom - 1, rect.right, rect.bottom}, colour);
  FillRect({rect.left, rect.top, rect.left + 1, rect.bottom}, colour);
  FillRect({rect.right - 1, rect.top, rect.right, rect.bottom}, colour);
}

void Canvas::Polygon(const Point* points, int32_t count) {
  if (!points || count < 2) return;
  int32_t minX = points[0].x, maxX = points[0].x, minY = points[0].y, maxY = points[0].y;
  for (int32_t i = 1; i < count; ++i) {
    minX = std::min(minX, points[i].x);
    maxX = std::max(maxX, points[i].x);
    minY = std::min(minY, points[i].y);
    maxY = std::max(maxY, points[i].y);
  }
  minX = std::max(minX, 0);
  minY = std::max(minY, 0);
  maxX = std::min(maxX, target_.Width() - 1);
  maxY = std::min(maxY, target_.Height() - 1);
  for (int32_t y = minY; y <= maxY; ++y)
    for (int32_t x = minX; x <= maxX; ++x)
      if (InsideEvenOdd(points, count, x + 0.5, y + 0.5)) SetPixel(x, y, brush_);
  // Starting at the last point makes the first segment the closing one. Each LineTo omits its end,
  // which the next segment draws as its start.
  MoveTo(points[count - 1].x, points[count - 1].y);
  for (int32_t i = 0; i < count; ++i) LineTo(points[i].x, points[i].y);
}

}  // namespace platform
