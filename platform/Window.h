#pragma once
// A top-level window and the primary screen, as far as the engine places windows: the
// settings object remembers a window's place and puts it back on the screen. The viewer
// wraps its own windows in this interface; the headless implementation keeps the
// rectangle in memory.
#include <cstdint>

#include "platform/Rect.h"
#include "platform/Service.h"

namespace platform {

// A rectangle in screen pixels.
using ScreenRect = Rect;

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
