/*
 * Stores each accepted frame and gives the in-memory window the frame's size.
 */
#include "platform/headless/HeadlessLayeredWindow.h"

namespace platform {

bool HeadlessLayeredWindow::UpdateLayered(const Bitmap& frame, LayeredBlend blend) {
  if (frame.IsEmpty() || frame.BitsPerPixel() != 32) return false;
  // A failed copy leaves the blend, count and window rectangle as they were.
  if (!frame_.CopyFrom(frame)) return false;
  blend_ = blend;
  ++updates_;
  const ScreenRect rect = window_.GetScreenRect();
  window_.MoveResize(rect.left, rect.top, frame.Width(), frame.Height());
  return true;
}

}  // namespace platform
