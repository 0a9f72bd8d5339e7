#pragma once
// Acting on a popup menu or modal dialog from inside the loop it runs: a timer polls for it
// and hands it to act once it is up; after 20 s it gives up and closes what is open, so
// that the test goes on and fails instead of hanging.
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "viewer/qt/QtViewerUi.h"

namespace xtest {

template <class Widget>
void WhenUp(QTimer& poll, const std::function<void(Widget&)>& act, const std::function<QWidget*()>& find) {
  poll.setInterval(10);
  int rounds = 0;
  QObject::connect(&poll, &QTimer::timeout, [&poll, act, find, rounds]() mutable {
    auto* widget = dynamic_cast<Widget*>(find());
    if (widget == nullptr || !widget->isVisible()) {
      if (++rounds > 2000) {
        poll.stop();
        CloseNestedLoops();
      }
      return;
    }
    poll.stop();
    act(*widget);
  });
  poll.start();
}

inline QWidget* OpenPopup() { return QApplication::activePopupWidget(); }
inline QWidget* OpenModal() { return QApplication::activeModalWidget(); }

// A key as the user types it, to the widget that has the keyboard.
inline void PostKey(QWidget& target, int key, const QString& text = QString(),
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QCoreApplication::postEvent(&target, new QKeyEvent(QEvent::KeyPress, key, modifiers, text));
}

}  // namespace xtest
