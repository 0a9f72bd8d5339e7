#include "viewer/qt/QtMainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QTimer>

#include "viewer/ViewerDlg.h"
#include "viewer/qt/QtViewerIcon.h"
#include "viewer/qt/QtViewerUi.h"

PopupMenu MainWindowSystemMenu() {
  MenuItem close;
  close.id = QtMainWindow::kSysClose;
  close.text = "閉じる(&C)";
  PopupMenu menu{close};
  for (const MenuItem& item : ViewerDlg::SystemMenuItems()) menu.push_back(item);
  return menu;
}

QtMainWindow::QtMainWindow() {
  setWindowIcon(ViewerIcon());
  setMinimumSize(ViewerDlg::kMinTrackSize, ViewerDlg::kMinTrackSize);
}

void QtMainWindow::SetDialog(ViewerDlg* dialog, ViewerUi* ui) {
  dialog_ = dialog;
  ui_ = ui;
}

void QtMainWindow::ShowSystemMenu(int32_t x, int32_t y) {
  if (dialog_ == nullptr || ui_ == nullptr) return;
  const int32_t chosen = ui_->TrackPopupMenu(MainWindowSystemMenu(), x, y);
  if (chosen == kSysClose) {
    close();
  } else if (chosen != 0 && dialog_ != nullptr) {
    dialog_->OnSysCommand(chosen);
  }
}

void QtMainWindow::closeEvent(QCloseEvent* event) {
  // A close that arrives while a menu or a dialog runs its own loop (a signal, the window
  // manager) would free the dialog under the code that opened it: that loop is ended
  // first and the close comes again from the event loop.
  if (dialog_ != nullptr && CloseNestedLoops()) {
    event->ignore();
    QTimer::singleShot(50, this, [this] { close(); });
    return;
  }
  if (dialog_ != nullptr) {
    ViewerDlg* dialog = dialog_;
    dialog_ = nullptr;
    dialog->OnClose();
  }
  event->accept();
  QApplication::quit();
}

void QtMainWindow::mousePressEvent(QMouseEvent* event) {
  if (dialog_ == nullptr) return;
  const QPoint p = event->globalPosition().toPoint();
  if (event->button() == Qt::LeftButton) {
    // Qt keeps the mouse for this window until the button goes up: the drag's capture.
    dialog_->OnLButtonDown(p.x(), p.y());
  } else if (event->button() == Qt::RightButton) {
    if (event->modifiers() & Qt::ShiftModifier) {
      ShowSystemMenu(p.x(), p.y());
    } else {
      dialog_->OnContextMenu(p.x(), p.y());
    }
  }
}

void QtMainWindow::mouseMoveEvent(QMouseEvent* event) {
  if (dialog_ == nullptr || !(event->buttons() & Qt::LeftButton)) return;
  const QPoint p = event->globalPosition().toPoint();
  dialog_->OnMouseMove(p.x(), p.y());
}

void QtMainWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (dialog_ != nullptr && event->button() == Qt::LeftButton) dialog_->OnLButtonUp();
}

void QtMainWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && (event->modifiers() & Qt::AltModifier)) {
    // As the system's window menu does, at the window's top left corner.
    const QPoint corner = frameGeometry().topLeft();
    ShowSystemMenu(corner.x(), corner.y());
    return;
  }
  platform::QtLayeredWindow::keyPressEvent(event);
}

void QtMainWindow::resizeEvent(QResizeEvent* event) {
  platform::QtLayeredWindow::resizeEvent(event);
  if (dialog_ == nullptr) return;
  // The window takes the size of every frame it shows, so a resize to the size the dialog
  // already draws is the program's own; any other came from outside.
  const QSize size = event->size();
  const ViewState& live = dialog_->Live();
  if (size.width() == live.clientWidth && size.height() == live.clientHeight) return;
  dialog_->OnSizing(size.width(), size.height());
}
