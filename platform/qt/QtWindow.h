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

}  // namespace platform
