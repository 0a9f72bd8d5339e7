#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

#include "platform/qt/QtServices.h"

namespace platform {

void QtProcess::ShutdownUi() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  // Hidden, not closed: closing would run the windows' own close handlers (saving the
  // settings), which an ending process must not do.
  // No events are run here: a timer of a window must not fire inside an ending process.
  for (QWidget* widget : QApplication::topLevelWidgets()) widget->hide();
  QGuiApplication::sync();
}

}  // namespace platform
