#pragma once
// The layered window on Qt and X11: a frameless top-level widget that shows a
// premultiplied 32-bit frame.
//
// The alpha reaches the screen in one of two ways. With a compositing manager running,
// the window has a visual with alpha (Qt::WA_TranslucentBackground) and the compositor
// blends every pixel over the desktop. Without one, alpha cannot blend: the window's
// X shape (the SHAPE extension's bounding region) is cut to the pixels whose alpha is
// not 0, so that the desktop shows everywhere else. In both cases the input shape is the
// same set of pixels: a click on a transparent pixel goes to the window below, as the
// system's layered windows do. A frame with no visible pixel leaves an empty shape: the
// window is then not seen at all, rather than showing its whole rectangle.
//
// Under Wayland the program runs on X11 through XWayland (QT_QPA_PLATFORM=xcb), since
// Wayland lets no program place its own window. On another platform plugin the mask
// falls back to QWidget::setMask.
//
// The window's size is always its frame's and it has no title bar to come back by: it
// asks the window manager to offer only moving, sizing and closing, and a maximise or
// minimise that arrives all the same is undone at once.
//
// The viewer's main window derives from this class and takes the mouse events of a
// QWidget; painting only puts the last frame back after an expose.
#include <xcb/xproto.h>
#include <QImage>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/LayeredWindow.h"

namespace platform {

class QtLayeredWindow : public QWidget, public LayeredWindow {
 public:
  QtLayeredWindow();
  ~QtLayeredWindow() override;

  ScreenRect GetScreenRect() const override;
  bool IsVisible() const override { return isVisible(); }
  void MoveTo(int32_t x, int32_t y) override { move(x, y); }
  void MoveResize(int32_t x, int32_t y, int32_t width, int32_t height) override;
  void Show() override;
  bool UpdateLayered(const Bitmap& frame, LayeredBlend blend) override;
  void Raise() override;
  void SetTitle(const std::string& title) override { setWindowTitle(QString::fromStdString(title)); }

  // Whether a compositing manager runs on the window's screen (the X selection
  // _NET_WM_CM_Sn has an owner); asked again at every frame, since one may start or stop.
  static bool CompositorRunning();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // One horizontal run of visible pixels, possibly several rows high.
  struct Run {
    int16_t x, y;
    uint16_t width, height;
  };
  // The runs of pixels whose alpha is not 0; rows with the same runs as the row above
  // extend that row's runs downwards.
  static void VisibleRuns(const QImage& image, std::vector<Run>& runs);
  // Applies the shape of runs_ (bounding unless a compositor runs, and input).
  void ApplyShape();
  // Tells the window manager what it may do with the window (the Motif hints, which
  // window managers read when they take a window on): move, size and close it, but
  // neither maximise nor minimise it, and no decoration.
  void LimitWindowManagerFunctions();

  // How long Show waits for the server to expose the new window.
  static constexpr int64_t kExposeWaitMs = 100;

  QImage image_;
  std::vector<Run> runs_;
  std::vector<xcb_rectangle_t> shapeRects_;  // runs_ as the shape request takes them, kept
  bool shapeWholeWindow_ = false;            // before the first frame nothing shows
  QRect shownBox_;                           // round what the last frame showed; all, until painted
  xcb_atom_t compositorSelection_ = 0;       // _NET_WM_CM_Sn, once interned
};

}  // namespace platform
