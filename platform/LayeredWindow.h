#pragma once
// A top-level window without frame or title bar that shows a picture with an alpha value
// per pixel: nothing of the window is seen but the picture, and where a pixel's alpha is
// 0 the mouse reaches whatever lies below. The viewer's main window is one; it gets a new
// picture only through UpdateLayered, never by painting on its own.
#include <string>

#include "platform/Bitmap.h"
#include "platform/Window.h"

namespace platform {

enum class LayeredBlend {
  kPerPixelAlpha,  // each pixel is drawn over the desktop with its own alpha
  kOpaque,         // every pixel is drawn fully opaque, its alpha ignored
};

class LayeredWindow : public Window {
 public:
  // Shows frame: 32 bits per pixel, B, G, R, A with every colour premultiplied by its
  // alpha (no colour byte above its alpha). The window takes the frame's size and keeps
  // its top-left corner. False, with the window unchanged, for a frame of another depth
  // or an empty one.
  virtual bool UpdateLayered(const Bitmap& frame, LayeredBlend blend) = 0;
  // Puts the window at the top of the stacking order once; it does not stay above the
  // windows that are raised later.
  virtual void Raise() = 0;
  // The title the window manager and the task bar show for the window (UTF-8). Set before
  // the window is first shown, so that no one sees the window without it.
  virtual void SetTitle(const std::string& title) = 0;
};

}  // namespace platform
