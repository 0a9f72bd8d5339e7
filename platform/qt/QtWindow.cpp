/*
 * Maps window calls onto a QWidget in outer-frame coordinates, and asks the X server directly
 * about the frame the window manager draws. Before a window is shown, ExpectedFrameExtents can
 * request the frame's size and wait for it; once it is mapped and framed, ShownFrameExtents reads
 * the real one. MayChangeFrameExtents picks out the native events after which that reading may
 * differ. All the X helpers share Qt's own connection and give an empty or false result, or do
 * nothing, when there is none.
 */
#include "platform/qt/QtWindow.h"

#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <string>

namespace platform {
namespace {

// Qt's connection to the X server; null off X11.
xcb_connection_t* XConnection() {
  // The cast gives null both without an application and with a plain QCoreApplication. The
  // connection stays Qt's, so callers must not close it.
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  auto* x11 = app != nullptr ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
  // The 0 lets the server create a missing atom, so XCB_ATOM_NONE means the request itself failed.
  // Every call waits for a server round trip.
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::char_traits<char>::length(name)), name),
      nullptr);
  const xcb_atom_t value = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return value;
}

xcb_window_t RootWindow(xcb_connection_t* connection) {
  return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// The window's _NET_FRAME_EXTENTS as they stand on the server (left, right, top, bottom
// there), whoever set them last.
std::optional<FrameExtents> ReadFrameExtents(xcb_connection_t* connection, xcb_window_t window) {
  const xcb_atom_t property = InternAtom(connection, "_NET_FRAME_EXTENTS");
  if (property == XCB_ATOM_NONE) return std::nullopt;
  // The length counts 32-bit units: 4 of them are the 16 bytes checked below. A property that is
  // not set comes back with another type and so yields no extents.
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_CARDINAL, 0, 4), nullptr);
  std::optional<FrameExtents> extents;
  if (reply != nullptr && reply->type == XCB_ATOM_CARDINAL && reply->format == 32 &&
      xcb_get_property_value_length(reply) == 16) {
    const auto* value = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    // A frame wider than a screen is no frame a manager gives; it is not believed.
    auto side = [](uint32_t v) { return static_cast<int32_t>(std::min<uint32_t>(v, 0x7FFF)); };
    // Reordered to left, top, right, bottom: a property of 4, 4, 30, 4 becomes {4, 30, 4, 4}.
    extents = FrameExtents{side(value[0]), side(value[2]), side(value[1]), side(value[3])};
  }
  std::free(reply);
  return extents;
}

// Whether the running window manager says it answers frame requests (its _NET_SUPPORTED
// on the root window names _NET_REQUEST_FRAME_EXTENTS).
bool ManagerAnswersFrameRequests(xcb_connection_t* connection) {
  const xcb_atom_t supported = InternAtom(connection, "_NET_SUPPORTED");
  const xcb_atom_t request = InternAtom(connection, "_NET_REQUEST_FRAME_EXTENTS");
  if (supported == XCB_ATOM_NONE || request == XCB_ATOM_NONE) return false;
  // Up to 4096 atoms are fetched; a name beyond that would not be found.
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, RootWindow(connection), supported, XCB_ATOM_ATOM, 0, 4096), nullptr);
  bool found = false;
  if (reply != nullptr && reply->type == XCB_ATOM_ATOM && reply->format == 32) {
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    const int count = xcb_get_property_value_length(reply) / 4;
    found = std::find(atoms, atoms + count, request) != atoms + count;
  }
  std::free(reply);
  return found;
}

}  // namespace

ScreenRect QtWindow::GetScreenRect() const {
  const QRect r = widget_->frameGeometry();
  // QRect::right() is left + width - 1, so the exclusive edges are computed here: left 100 and
  // width 300 give 400, not 399.
  return ScreenRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

bool QtWindow::IsVisible() const { return widget_->isVisible(); }

void QtWindow::MoveTo(int32_t x, int32_t y) { widget_->move(x, y); }

void QtWindow::MoveResize(int32_t x, int32_t y, int32_t width, int32_t height) {
  // The size asked for includes the frame, while resize takes the inner size. With an outer
  // 308x334 round an inner 300x300 the frame takes 8x34, so a request for 408x434 resizes the
  // widget to 400x400. The result never drops below 1.
  const QSize frame = widget_->frameGeometry().size() - widget_->size();
  widget_->move(x, y);
  widget_->resize(std::max(width - frame.width(), 1), std::max(height - frame.height(), 1));
}

void QtWindow::Show() { widget_->show(); }

void MarkAsToolPalette(QWidget& window) {
  xcb_connection_t* connection = XConnection();
  if (connection == nullptr) return;
  auto atom = [connection](const char* name) { return InternAtom(connection, name); };
  const xcb_atom_t types[2] = {atom("_NET_WM_WINDOW_TYPE_TOOLBAR"), atom("_NET_WM_WINDOW_TYPE_UTILITY")};
  const xcb_atom_t property = atom("_NET_WM_WINDOW_TYPE");
  if (property == XCB_ATOM_NONE || types[0] == XCB_ATOM_NONE || types[1] == XCB_ATOM_NONE) return;
  // The types stand in order of preference: a manager that does not know the toolbar type can take
  // the utility one. winId() creates the native window if there is none yet.
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()), property,
                      XCB_ATOM_ATOM, 32, 2, types);
  xcb_flush(connection);
}

std::optional<FrameExtents> ShownFrameExtents(const QWidget& window) {
  xcb_connection_t* connection = XConnection();
  // Tested before winId(), which would otherwise create the native window as a side effect of a
  // mere query.
  if (connection == nullptr || !window.testAttribute(Qt::WA_WState_Created)) return std::nullopt;
  const auto id = static_cast<xcb_window_t>(window.winId());
  // Taken on: mapped (the frame round it may not be yet) inside a frame of the manager's.
  xcb_get_window_attributes_reply_t* attributes =
      xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr);
  const bool mapped = attributes != nullptr && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
  std::free(attributes);
  if (!mapped) return std::nullopt;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr);
  // A manager that frames a window puts it inside a window of its own, so a parent other than the
  // root shows that this has happened.
  const bool framed = tree != nullptr && tree->parent != tree->root && tree->parent != XCB_WINDOW_NONE;
  std::free(tree);
  if (!framed) return std::nullopt;
  return ReadFrameExtents(connection, id);
}

std::optional<FrameExtents> ExpectedFrameExtents(QWidget& window, int timeoutMs) {
  xcb_connection_t* connection = XConnection();
  if (connection == nullptr || !ManagerAnswersFrameRequests(connection)) return std::nullopt;
  const auto id = static_cast<xcb_window_t>(window.winId());
  xcb_client_message_event_t event = {};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = id;
  event.type = InternAtom(connection, "_NET_REQUEST_FRAME_EXTENTS");
  // The request goes to the root window with the substructure masks because that is where a window
  // manager listens for client messages.
  xcb_send_event(connection, 0, RootWindow(connection),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(connection);
  // The manager answers by setting the property: read it until it is there or the time is
  // up. A manager still starting may not answer at all.
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    if (std::optional<FrameExtents> extents = ReadFrameExtents(connection, id)) return extents;
    // Checked after the read, so even a timeout of 0 reads the property once. The calling thread
    // is blocked meanwhile and no Qt events run.
    if (clock.elapsed() >= timeoutMs) return std::nullopt;
    QThread::msleep(2);
  }
}

// Meant for messages as a native event filter receives them. True only says that the extents are
// worth reading again: after a map the frame may still be missing.
bool MayChangeFrameExtents(const QWidget& window, const QByteArray& eventType, const void* message) {
  if (eventType != "xcb_generic_event_t" || message == nullptr || !window.testAttribute(Qt::WA_WState_Created))
    return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  const auto id = static_cast<xcb_window_t>(window.winId());
  // The top bit marks events sent by another client; masking it lets 156 match XCB_PROPERTY_NOTIFY
  // (28) like a server's own event.
  switch (event->response_type & 0x7F) {
    case XCB_MAP_NOTIFY: return reinterpret_cast<const xcb_map_notify_event_t*>(event)->window == id;
    case XCB_PROPERTY_NOTIFY: {
      const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      xcb_connection_t* connection = XConnection();
      // The window is compared first, so that the round trip for the atom is spent only on this
      // window's own property changes.
      return property->window == id && connection != nullptr &&
             property->atom == InternAtom(connection, "_NET_FRAME_EXTENTS");
    }
    default: return false;
  }
}

}  // namespace platform
