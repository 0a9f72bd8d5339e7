#include "platform/headless/HeadlessLayeredWindow.h"

#include <cstring>

namespace platform {

bool HeadlessLayeredWindow::UpdateLayered(const Bitmap& frame, LayeredBlend blend) {
  if (frame.IsEmpty() || frame.BitsPerPixel() != 32) return false;
  // A frame of the size shown before goes into the same picture, as a screen's would.
  if (frame_.Width() == frame.Width() && frame_.Height() == frame.Height() && frame_.BitsPerPixel() == 32) {
    std::memcpy(frame_.Bits(), frame.Bits(), frame.DataSize());
  } else {
    Bitmap copy;
    if (!copy.CopyFrom(frame)) return false;
    frame_ = std::move(copy);
  }
  blend_ = blend;
  ++updates_;
  const ScreenRect rect = window_.GetScreenRect();
  window_.MoveResize(rect.left, rect.top, frame.Width(), frame.Height());
  return true;
}

}  // namespace platform
