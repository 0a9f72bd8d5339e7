#pragma once
// Two-dimensional drawing on a 24 or 32-bit bitmap, in the manner of a window system's
// device context: a pen for lines and outlines, a brush for filled areas, a current
// position for line drawing. Colours are 0x00BBGGRR values. Only the colour bytes of a
// pixel change; the alpha byte of a 32-bit bitmap keeps its value. Drawing outside the
// bitmap is clipped; a canvas on a bitmap of another depth draws nothing.
#include <cstdint>

#include "platform/Bitmap.h"

namespace platform {

class Canvas {
 public:
  explicit Canvas(Bitmap& target) : target_(target) {}

  uint32_t PenColour() const { return pen_; }
  void SetPenColour(uint32_t colour) { pen_ = colour; }
  uint32_t BrushColour() const { return brush_; }
  void SetBrushColour(uint32_t colour) { brush_ = colour; }
  Point CurrentPosition() const { return position_; }

  void MoveTo(int32_t x, int32_t y) { position_ = {x, y}; }
  // A one-pixel line in the pen colour from the current position up to, but not
  // including, (x, y), which becomes the current position.
  void LineTo(int32_t x, int32_t y);
  // A one-pixel border just inside the rectangle in the given colour.
  void FrameRect(const Rect& rect, uint32_t colour);
  void FillRect(const Rect& rect, uint32_t colour);
  // Fills the polygon through the points with the brush (a pixel whose centre lies inside
  // by the even-odd rule is filled) and outlines it, closed, with the pen.
  void Polygon(const Point* points, int32_t count);

  void SetPixel(int32_t x, int32_t y, uint32_t colour);
  // The pixel's colour; 0 outside the bitmap.
  uint32_t GetPixel(int32_t x, int32_t y) const;

 private:
  Bitmap& target_;
  uint32_t pen_ = 0x000000;    // black, as a fresh device context
  uint32_t brush_ = 0xFFFFFF;  // white
  Point position_;
};

}  // namespace platform
