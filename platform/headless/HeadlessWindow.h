#pragma once
// Windows and a screen without a display: the rectangle and the visibility are plain
// values, so that engine code that places windows runs (and is tested) headless.
#include "platform/Window.h"

namespace platform {

class HeadlessWindow final : public Window {
 public:
  HeadlessWindow() = default;
  HeadlessWindow(const ScreenRect& rect, bool visible) : rect_(rect), visible_(visible) {}

  ScreenRect GetScreenRect() const override { return rect_; }
  bool IsVisible() const override { return visible_; }
  void MoveTo(int32_t x, int32_t y) override;
  void MoveResize(int32_t x, int32_t y, int32_t width, int32_t height) override;
  void Show() override { visible_ = true; }

 private:
  ScreenRect rect_;
  bool visible_ = false;
};

// A primary screen of a fixed size; the default one is 1920 x 1080.
class HeadlessScreen final : public Screen {
 public:
  HeadlessScreen(int32_t width = 1920, int32_t height = 1080) : width_(width), height_(height) {}
  int32_t PrimaryWidth() const override { return width_; }
  int32_t PrimaryHeight() const override { return height_; }

 private:
  int32_t width_;
  int32_t height_;
};

}  // namespace platform
