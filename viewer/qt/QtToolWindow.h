#pragma once
// The tool window's window on Qt: a small framed tool window (client 172 x 36) holding
// the five owner-drawn picture buttons. It draws and forwards; the tool window's state
// and what its events do belong to ToolDlg.
//
// Its window manager draws its frame and title bar (the work's name, and a close button
// only: a tool window is neither minimised nor maximised) and moves the window when they
// are dragged; presses on the client area and on the buttons reach ToolDlg with screen
// points.
// A close from the window manager hides the window (ToolDlg::OnClose); it is destroyed
// only with its ToolDlg.
//
// It is placed by its frame, which the window manager draws: the frame is taken from
// the manager's word (platform::FrameExtents), asked for before the window is first shown
// and kept from the last time it was shown. When the manager frames the window otherwise
// than the placement allowed for (it did not answer in time), the window is placed again
// once the frame is known, its frame's left and bottom edges where they were meant to be.
#include <QImage>
#include <QWidget>
#include <array>
#include <optional>
#include <string>

#include "platform/Bitmap.h"
#include "platform/qt/QtWindow.h"
#include "viewer/ToolDlg.h"
#include "viewer/ViewerUi.h"

class QtToolButton;

class QtToolWindow final : public QWidget, public ToolWindowFrame {
 public:
  static constexpr int kFaces = 4;  // up, down, focus, disabled

  // strip holds the faces: button i takes column i, its faces rows 0 to 3. owner, when
  // given, is the main window, which the window manager keeps this window with.
  QtToolWindow(ToolDlg& dialog, const platform::Bitmap& strip, QWidget* owner,
               const std::string& title = std::string());
  ~QtToolWindow() override;

  void FrameExtra(int32_t* width, int32_t* height) const override;
  void Place(const platform::Rect& outer) override;
  void SetVisible(bool visible) override;
  platform::Rect GetScreenRect() const override;
  void MoveBy(int32_t dx, int32_t dy) override;
  void RedrawButtons() override;

  QWidget* Button(int i) const;
  const QImage& Face(int button, int face) const { return faces_[button][face]; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  // The frame the window manager gives this window: as last seen shown, else as the
  // manager expects to give it, else none.
  platform::FrameExtents Extents() const;
  // Places the client so that a frame of extents lies round it at outer's left and top.
  void PlaceClient(const platform::Rect& outer, const platform::FrameExtents& extents);

  ToolDlg& dialog_;
  // What Extents() found, and whether the manager was asked already.
  mutable std::optional<platform::FrameExtents> extents_;
  mutable bool asked_ = false;
  // The frame that the last placement allowed for; none before the first.
  std::optional<platform::FrameExtents> placedWith_;
  std::array<QtToolButton*, ToolDlg::kButtons> buttons_{};
  std::array<std::array<QImage, kFaces>, ToolDlg::kButtons> faces_;
};
