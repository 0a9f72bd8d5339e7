#pragma once
// A top-level window and the primary screen, as far as the engine places windows: the
// settings object remembers a window's place and puts it back on the screen. The viewer
// wraps its own windows in this interface; the headless implementation keeps the
// rectangle in memory.
#include <cstdint>

#include "platform/Service.h"

namespace platform {

// A rectangle in screen pixels; right and bottom lie just outside it.
struct ScreenRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  // Whether the point lies inside: left and top inclusive, right and bottom exclusive.
  bool Contains(int32_t x, int32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
};

class Window {
 public:
  virtual ~Window() = default;
  // The window's outer rectangle in screen pixels.
  virtual ScreenRect GetScreenRect() const = 0;
  virtual bool IsVisible() const = 0;
  // Moves the top-left corner to (x, y), keeping the size and the stacking order.
  virtual void MoveTo(int32_t x, int32_t y) = 0;
  // Moves the top-left corner to (x, y) and gives the window the size, keeping the
  // stacking order.
  virtual void MoveResize(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
  virtual void Show() = 0;
};

class Screen {
 public:
  virtual ~Screen() = default;
  // Width and height of the primary display in pixels.
  virtual int32_t PrimaryWidth() const = 0;
  virtual int32_t PrimaryHeight() const = 0;
};

template <>
Screen& Service<Screen>::Default();

}  // namespace platform
