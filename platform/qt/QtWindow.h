#pragma once
// A Qt top-level widget seen through the platform's window interface, so that the
// settings code can place the viewer's windows.
#include "platform/Window.h"

class QWidget;

namespace platform {

class QtWindow final : public Window {
 public:
  explicit QtWindow(QWidget* widget) : widget_(widget) {}

  // The outer rectangle, frame included.
  ScreenRect GetScreenRect() const override;
  bool IsVisible() const override;
  void MoveTo(int32_t x, int32_t y) override;
  // width and height are the outer size; the frame's share is taken off for the client.
  void MoveResize(int32_t x, int32_t y, int32_t width, int32_t height) override;
  void Show() override;

 private:
  QWidget* widget_;
};

// Marks a top-level window, before it is first shown, as a palette of tools torn off the
// program's main window (the window types toolbar, then utility): window managers give it
// a title bar with no minimise and no maximise button, which such a window has no use for.
// Nothing off X11.
void MarkAsToolPalette(QWidget& window);

}  // namespace platform
