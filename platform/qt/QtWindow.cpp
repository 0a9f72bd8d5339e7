#include "platform/qt/QtWindow.h"

#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <string>

namespace platform {

ScreenRect QtWindow::GetScreenRect() const {
  const QRect r = widget_->frameGeometry();
  return ScreenRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

bool QtWindow::IsVisible() const { return widget_->isVisible(); }

void QtWindow::MoveTo(int32_t x, int32_t y) { widget_->move(x, y); }

void QtWindow::MoveResize(int32_t x, int32_t y, int32_t width, int32_t height) {
  const QSize frame = widget_->frameGeometry().size() - widget_->size();
  widget_->move(x, y);
  widget_->resize(std::max(width - frame.width(), 1), std::max(height - frame.height(), 1));
}

void QtWindow::Show() { widget_->show(); }

void MarkAsToolPalette(QWidget& window) {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  auto* x11 = app != nullptr ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection == nullptr) return;
  auto atom = [connection](const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::char_traits<char>::length(name)), name),
        nullptr);
    const xcb_atom_t value = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
  };
  const xcb_atom_t types[2] = {atom("_NET_WM_WINDOW_TYPE_TOOLBAR"), atom("_NET_WM_WINDOW_TYPE_UTILITY")};
  const xcb_atom_t property = atom("_NET_WM_WINDOW_TYPE");
  if (property == XCB_ATOM_NONE || types[0] == XCB_ATOM_NONE || types[1] == XCB_ATOM_NONE) return;
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()), property,
                      XCB_ATOM_ATOM, 32, 2, types);
  xcb_flush(connection);
}

}  // namespace platform
