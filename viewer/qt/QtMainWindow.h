#pragma once
// The viewer's main window on Qt: the layered window that shows the frames, handing its
// mouse to the main window's dialog (left-button drags, the right-click menu) and opening
// its own system menu, since a frameless window gets none from an X11 window manager:
// Alt+Space, or a right click with Shift held, shows "閉じる" followed by the items that
// start-up appends. Its close runs the dialog's shut-down once and ends the program.
#include <cstdint>

#include "platform/qt/QtLayeredWindow.h"
#include "viewer/ViewerUi.h"

class ViewerDlg;

class QtMainWindow final : public platform::QtLayeredWindow {
 public:
  // The system menu's own close item.
  static constexpr int32_t kSysClose = 0xF060;

  QtMainWindow();

  // The dialog that gets the events, from the end of its start-up; ui opens the menus.
  void SetDialog(ViewerDlg* dialog, ViewerUi* ui);
  // Null before start-up ended and from the close on: nothing may reach the dialog then.
  ViewerDlg* Dialog() const { return dialog_; }
  // The system menu at the screen point; runs the choice.
  void ShowSystemMenu(int32_t x, int32_t y);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // A window manager that frames the window lets the user drag a frame edge: the dialog
  // takes the new client size as the size of its frames.
  void resizeEvent(QResizeEvent* event) override;

 private:
  ViewerDlg* dialog_ = nullptr;
  ViewerUi* ui_ = nullptr;
};

// The system menu: "閉じる(&C)" (kSysClose), then the dialog's items.
PopupMenu MainWindowSystemMenu();
