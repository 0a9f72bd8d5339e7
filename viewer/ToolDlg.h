#pragma once
// The tool window: a small framed window above the main window with five picture buttons
// that choose what a drag does (move the window, resize, rotate, pan, zoom). A drag on a
// button acts at once in that button's mode and makes the mode the one that drags on the
// model use; a drag on the tool window's own area moves both windows. It follows the main
// window, is shown and hidden from the context menu and remembers its visibility.
//
// This class holds the tool window's state and answers its window's events; the window
// itself (ToolWindowFrame) is made by the program's ViewerUi. All points are in screen
// pixels.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Bitmap.h"
#include "platform/Rect.h"
#include "viewer/ViewerUi.h"

// What a left-button drag on the model does; the tool window's buttons choose it, button i
// choosing the tool i + 1.
enum class ViewerTool : int32_t { kMove = 1, kResize = 2, kRotate = 3, kPan = 4, kZoom = 5 };

// What the tool window asks of the main window that owns it (the viewer's main window
// implements it). The tool window never names the main window's class, so that each is
// built and tested without the other.
class ToolDlgHost {
 public:
  // The title of the tool window: the work's name, or the program's.
  virtual std::string ToolWindowTitle() const = 0;
  // The main window's outer rectangle on the screen, which the tool window sits on.
  virtual platform::Rect HostScreenRect() const = 0;
  // The mode drags on the model use, and making mode that one.
  virtual ViewerTool ToolMode() const = 0;
  virtual void SetToolMode(ViewerTool mode) = 0;
  // One drag step of (dx, dy) screen pixels in mode.
  virtual void DragByMode(ViewerTool mode, int32_t dx, int32_t dy) = 0;
  // Stops the animation and rotation timers while a drag lasts (stop), or starts them again.
  virtual void SuspendTimers(bool stop) = 0;
  // The main window's right-click menu at the screen point.
  virtual void OnContextMenu(int32_t x, int32_t y) = 0;

 protected:
  ~ToolDlgHost() = default;
};

class ToolDlg {
 public:
  static constexpr int32_t kButtons = 5;
  static constexpr int32_t kFirstButtonId = 10000;
  static constexpr int32_t kButtonSize = 32;
  static constexpr int32_t kClientWidth = 172;
  static constexpr int32_t kClientHeight = 36;

  ToolDlg() = default;
  ~ToolDlg();
  ToolDlg(const ToolDlg&) = delete;
  ToolDlg& operator=(const ToolDlg&) = delete;

  // Makes the window through ui, hidden, with the button faces of the bitmap file at
  // bitmapPath, or of the built-in strip when the path is empty or the file does not load.
  bool CreateToolWindow(ToolDlgHost& parent, ViewerUi& ui, const std::string& bitmapPath);
  // Places the window on the main window's top edge, left edges together, and shows it
  // (show) or hides it; the visible flag follows.
  void Show(bool show);
  bool IsVisible() const { return visible_; }
  // Moves the window with the main window.
  void MoveBy(int32_t dx, int32_t dy);
  ToolWindowFrame* Frame() const { return frame_.get(); }
  // The faces the buttons were cut from (160 x 128).
  const platform::Bitmap& Strip() const { return strip_; }

  // Events of the tool window's own area.
  void OnLButtonDown(int32_t x, int32_t y);
  void OnMouseMove(int32_t x, int32_t y);
  void OnLButtonUp();
  // Events of button i (0 to 4).
  void OnButtonDown(int32_t i, int32_t x, int32_t y);
  void OnButtonMove(int32_t i, int32_t x, int32_t y);
  void OnButtonUp(int32_t i);
  // Whether button i is drawn pushed: the main window's tool mode is its mode. Drawing a
  // pushed button makes it the last one pushed.
  bool DrawButtonPushed(int32_t i);
  // The button drawn pushed last (0 to 4), of every tool window of the process.
  static int32_t LastPushedButton();
  // The outer rectangle of the window above mainWindow: the frame plus the client area,
  // left edges together, its bottom on the main window's top.
  platform::Rect PlacementFor(const platform::Rect& mainWindow) const;
  // The right-click menu is the main window's.
  void OnContextMenu(int32_t x, int32_t y);
  // Closing the window hides it and clears the visible flag.
  void OnClose();

 private:
  ToolDlgHost* parent_ = nullptr;
  std::unique_ptr<ToolWindowFrame> frame_;
  platform::Bitmap strip_;
  bool dragging_ = false;
  int32_t lastX_ = 0;
  int32_t lastY_ = 0;
  int32_t buttonDragging_ = -1;
  bool visible_ = false;
};

// The built-in button faces: a 160 x 128 strip of five tool pictures (move, resize, rotate,
// pan, zoom) in four states (up, down, focus, disabled), 32 bits per pixel.
platform::Bitmap BuiltInButtonStrip();
