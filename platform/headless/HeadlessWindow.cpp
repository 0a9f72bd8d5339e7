/*
 * Places the window by arithmetic on one stored rectangle.
 */
#include "platform/headless/HeadlessWindow.h"

namespace platform {

void HeadlessWindow::MoveTo(int32_t x, int32_t y) {
  // The size is read before rect_ is overwritten: {10, 20, 110, 70} moved to (0, 0) becomes {0, 0,
  // 100, 50}.
  const int32_t width = rect_.Width();
  const int32_t height = rect_.Height();
  rect_ = {x, y, x + width, y + height};
}

void HeadlessWindow::MoveResize(int32_t x, int32_t y, int32_t width, int32_t height) {
  rect_ = {x, y, x + width, y + height};
}

template <>
Screen& Service<Screen>::Default() {
  static HeadlessScreen instance;
  return instance;
}

}  // namespace platform
