#pragma once
// A Qt top-level widget seen through the platform's window interface, so that the
// settings code can place the viewer's windows.
#include <QByteArray>
#include <cstdint>
#include <optional>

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

// The frame a window manager puts round a window, as the manager announces it
// (_NET_FRAME_EXTENTS). Qt's own frame geometry cannot place a window by its frame: Qt
// learns the frame only some time after the window is first shown, and a window placed
// before that is placed as if it had none.
struct FrameExtents {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const FrameExtents&) const = default;
};

// The frame of a window that a window manager has taken on (the window mapped inside a
// frame of the manager's); nothing while the window is hidden or not yet taken on (the
// value it holds then may still be the one the manager left when it last gave the window
// up), under a manager that does not put windows into frames, or when the manager
// announces no frame.
std::optional<FrameExtents> ShownFrameExtents(const QWidget& window);
// The frame a window manager would give the window, not yet shown: asked of the manager
// (_NET_REQUEST_FRAME_EXTENTS) and waited for at most timeoutMs. Nothing at once when no
// manager offers to answer, and nothing when it has not answered in time.
std::optional<FrameExtents> ExpectedFrameExtents(QWidget& window, int timeoutMs);
// Whether Qt's native event (eventType, message as given to QWidget::nativeEvent) may
// have changed what ShownFrameExtents says of window: the window mapped, or a new frame
// announced for it.
bool MayChangeFrameExtents(const QWidget& window, const QByteArray& eventType, const void* message);

}  // namespace platform
