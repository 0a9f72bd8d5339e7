#include "viewer/qt/QtViewerUi.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMetaObject>

#include "viewer/qt/QtAboutDlg.h"
#include "viewer/qt/QtTimerDlg.h"
#include "viewer/qt/QtToolWindow.h"

void FillQMenu(QMenu& menu, const PopupMenu& items) {
  for (const MenuItem& item : items) {
    if (item.separator) {
      menu.addSeparator();
      continue;
    }
    QAction* action = nullptr;
    if (!item.submenu.empty()) {
      QMenu* submenu = menu.addMenu(QString::fromStdString(item.text));
      FillQMenu(*submenu, item.submenu);
      action = submenu->menuAction();
    } else {
      action = menu.addAction(QString::fromStdString(item.text));
      action->setData(item.id);
    }
    if (item.checked) {
      // Only checked items are checkable: an unchecked one shows no box, as the system's
      // menus show nothing in front of an item without a check mark.
      action->setCheckable(true);
      action->setChecked(true);
    }
    action->setEnabled(!item.grayed);
  }
}

bool CloseNestedLoops() {
  bool found = false;
  while (QWidget* popup = QApplication::activePopupWidget()) {
    popup->close();
    found = true;
    if (QApplication::activePopupWidget() == popup) break;
  }
  if (QWidget* modal = QApplication::activeModalWidget()) {
    modal->close();
    found = true;
  }
  return found;
}

QtViewerUi::QtViewerUi(QWidget* mainWindow) : mainWindow_(mainWindow) {}

int32_t QtViewerUi::TrackPopupMenu(const PopupMenu& menu, int32_t x, int32_t y) {
  QMenu popup(mainWindow_.data());
  FillQMenu(popup, menu);
  const QAction* chosen = popup.exec(QPoint(x, y));
  return chosen != nullptr ? chosen->data().toInt() : 0;
}

void QtViewerUi::RunAboutBox(const AboutTexts& texts) {
  QtAboutDlg dialog(texts, mainWindow_.data());
  dialog.exec();
}

bool QtViewerUi::RunTimerDialog(AlarmSettings& settings, const std::vector<std::string>& actions) {
  return RunQtTimerDialog(mainWindow_.data(), settings, actions);
}

std::unique_ptr<ToolWindowFrame> QtViewerUi::CreateToolWindow(ToolDlg& dialog, const platform::Bitmap& strip,
                                                              const std::string& title) {
  return std::make_unique<QtToolWindow>(dialog, strip, mainWindow_.data(), title);
}

void QtViewerUi::RequestClose() {
  QWidget* window = mainWindow_.data();
  if (window == nullptr) return;
  // After the event being handled: the code that asked returns first, and the close then
  // runs the window's shut-down from the event loop.
  QMetaObject::invokeMethod(
      window, [window] { window->close(); }, Qt::QueuedConnection);
}
