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
#include <QImage>
#include <QWidget>
#include <array>
#include <string>

#include "platform/Bitmap.h"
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

 private:
  ToolDlg& dialog_;
  std::array<QtToolButton*, ToolDlg::kButtons> buttons_{};
  std::array<std::array<QImage, kFaces>, ToolDlg::kButtons> faces_;
};
