#include "platform/qt/QtLayeredWindow.h"

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QRegion>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {
namespace {

xcb_connection_t* XcbConnection() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app == nullptr) return nullptr;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

bool ShapeExtensionPresent(xcb_connection_t* connection) {
  const xcb_query_extension_reply_t* reply = xcb_get_extension_data(connection, &xcb_shape_id);
  return reply != nullptr && reply->present;
}

// Sets a shape to the union of rects, in requests of at most 32,765 rectangles: the first
// request sets the shape, the following ones add to it. A request longer than the 65,535
// words of a plain request would need the big-request encoding, and X servers were seen
// to take a shape sent that way as empty, without an error.
void SetShapeRectangles(xcb_connection_t* connection, xcb_window_t window, xcb_shape_kind_t kind,
                        const std::vector<xcb_rectangle_t>& rects) {
  // The request's header takes 4 words; each rectangle 2.
  const uint32_t maxWords = std::min<uint32_t>(xcb_get_maximum_request_length(connection), 65535);
  const std::size_t perRequest = maxWords > 4 ? (maxWords - 4) / 2 : 1;
  std::size_t done = 0;
  do {
    const std::size_t count = std::min(rects.size() - done, perRequest);
    xcb_shape_rectangles(connection, done == 0 ? XCB_SHAPE_SO_SET : XCB_SHAPE_SO_UNION, kind,
                         XCB_CLIP_ORDERING_UNSORTED, window, 0, 0, static_cast<uint32_t>(count), rects.data() + done);
    done += count;
  } while (done < rects.size());
}

// The window that a reparenting window manager put the window into: its top-level
// ancestor below the root, with the window's place inside it. None when the window is a
// child of the root itself (no window manager, or one that does not reparent).
struct ManagerFrame {
  xcb_window_t window = XCB_WINDOW_NONE;
  int16_t x = 0, y = 0;            // the window's top-left corner in the frame
  uint16_t width = 0, height = 0;  // the window's size as the server has it now
};

ManagerFrame FindManagerFrame(xcb_connection_t* connection, xcb_window_t window) {
  ManagerFrame frame;
  xcb_window_t current = window;
  // Bounded: window managers nest a few windows deep at most.
  for (int depth = 0; depth < 16; ++depth) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, current), nullptr);
    if (tree == nullptr) return ManagerFrame{};
    const xcb_window_t root = tree->root, parent = tree->parent;
    std::free(tree);
    if (parent == root || parent == XCB_WINDOW_NONE) break;
    current = parent;
  }
  if (current == window) return frame;
  // Both questions go out before either answer is waited for.
  const xcb_translate_coordinates_cookie_t placeQuestion = xcb_translate_coordinates(connection, window, current, 0, 0);
  const xcb_get_geometry_cookie_t geometryQuestion = xcb_get_geometry(connection, window);
  xcb_translate_coordinates_reply_t* place = xcb_translate_coordinates_reply(connection, placeQuestion, nullptr);
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, geometryQuestion, nullptr);
  if (place != nullptr && geometry != nullptr) {
    frame.window = current;
    frame.x = place->dst_x;
    frame.y = place->dst_y;
    frame.width = geometry->width;
    frame.height = geometry->height;
  }
  std::free(place);
  std::free(geometry);
  return frame;
}

// The selection a compositing manager owns on the connection's screen, _NET_WM_CM_Sn,
// made when no manager has made it yet; none when the server did not answer.
xcb_atom_t InternCompositorSelection(xcb_connection_t* connection) {
  // The screen Qt's connection uses; DISPLAY=":0.1" names screen 1.
  int screen = 0;
  if (const char* display = std::getenv("DISPLAY")) {
    const std::string text(display);
    const std::size_t dot = text.rfind('.');
    const std::size_t colon = text.rfind(':');
    if (dot != std::string::npos && colon != std::string::npos && dot > colon)
      screen = std::atoi(text.c_str() + dot + 1);
  }
  const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
  if (atom == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t selection = atom->atom;
  std::free(atom);
  return selection;
}

// The answer to a selection-owner question sent earlier: whether somebody owns it.
bool SelectionOwned(xcb_connection_t* connection, xcb_get_selection_owner_cookie_t question) {
  xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(connection, question, nullptr);
  if (owner == nullptr) return false;
  const bool owned = owner->owner != XCB_WINDOW_NONE;
  std::free(owner);
  return owned;
}

}  // namespace

QtLayeredWindow::QtLayeredWindow() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
  // A visual with alpha, so that a compositor can blend; without one the shape cuts.
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
}

QtLayeredWindow::~QtLayeredWindow() = default;

ScreenRect QtLayeredWindow::GetScreenRect() const {
  QRect r = frameGeometry();
  // Qt hears of a move made by another client (a window manager, xdotool) only once it has
  // handled the server's notice of it, which comes after whatever else is queued: a close
  // that follows the move at once would save the old place. The X server is asked instead,
  // once the window is shown. Before that the place Qt holds is the one it will show the
  // window at, and the server may not have been told it yet.
  xcb_connection_t* connection = XcbConnection();
  const auto window = static_cast<xcb_window_t>(internalWinId());
  if (connection != nullptr && window != 0 && isVisible()) {
    xcb_get_geometry_reply_t* box = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (box != nullptr) {
      xcb_translate_coordinates_reply_t* place = xcb_translate_coordinates_reply(
          connection, xcb_translate_coordinates(connection, window, box->root, 0, 0), nullptr);
      if (place != nullptr) {
        // The frame keeps its offset from the client area that Qt knows.
        r.moveTopLeft(QPoint(place->dst_x, place->dst_y) + (frameGeometry().topLeft() - geometry().topLeft()));
        std::free(place);
      }
      std::free(box);
    }
  }
  return ScreenRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

void QtLayeredWindow::MoveResize(int32_t x, int32_t y, int32_t width, int32_t height) {
  setGeometry(x, y, std::max(width, 1), std::max(height, 1));
}

bool QtLayeredWindow::CompositorRunning() {
  xcb_connection_t* connection = XcbConnection();
  if (connection == nullptr) return false;
  const xcb_atom_t selection = InternCompositorSelection(connection);
  return selection != XCB_ATOM_NONE && SelectionOwned(connection, xcb_get_selection_owner(connection, selection));
}

void QtLayeredWindow::VisibleRuns(const QImage& image, std::vector<Run>& runs) {
  runs.clear();
  std::size_t previousStart = 0, previousEnd = 0;  // the runs of the row above
  // The sizes once: QImage answers them out of line, and this runs for every pixel of
  // every frame.
  const int width = image.width();
  const int height = image.height();
  // The alpha bytes of two pixels read as one 64-bit word, whichever the byte order: a
  // pixel is a 32-bit value with its alpha in the top byte.
  constexpr uint64_t kAlphas = 0xFF000000FF000000ULL;
  auto pair = [](const QRgb* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word & kAlphas;
  };
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    const std::size_t rowStart = runs.size();
    for (int x = 0; x < width;) {
      // Clear and opaque stretches go four pixels a step; their ends pixel by pixel.
      while (x + 4 <= width && (pair(row + x) | pair(row + x + 2)) == 0) x += 4;
      if (x == width) break;
      if (qAlpha(row[x]) == 0) {
        ++x;
        continue;
      }
      const int start = x;
      while (x + 4 <= width && (pair(row + x) & pair(row + x + 2)) == kAlphas) x += 4;
      while (x < width && qAlpha(row[x]) != 0) ++x;
      runs.push_back(Run{static_cast<int16_t>(start), static_cast<int16_t>(y), static_cast<uint16_t>(x - start), 1});
    }
    const std::size_t count = runs.size() - rowStart;
    bool same = count != 0 && count == previousEnd - previousStart;
    for (std::size_t i = 0; same && i < count; ++i) {
      same = runs[rowStart + i].x == runs[previousStart + i].x &&
             runs[rowStart + i].width == runs[previousStart + i].width;
    }
    if (same) {
      for (std::size_t i = 0; i < count; ++i) ++runs[previousStart + i].height;
      runs.resize(rowStart);
    } else {
      previousStart = rowStart;
      previousEnd = runs.size();
    }
  }
}

bool QtLayeredWindow::UpdateLayered(const Bitmap& frame, LayeredBlend blend) {
  if (frame.IsEmpty() || frame.BitsPerPixel() != 32) return false;
  // X11 window sizes and shape coordinates are 16-bit.
  if (frame.Width() > 32767 || frame.Height() > 32767) return false;
  // The picture of the last frame is written over when the size stays: a new one for
  // every frame of an animation would be fresh pages to fault in each time.
  if (image_.width() != frame.Width() || image_.height() != frame.Height()) {
    QImage image(frame.Width(), frame.Height(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return false;
    image_ = std::move(image);
    shownBox_ = image_.rect();
  }
  // One detach at most (a paint may still hold the picture), not one a row.
  uchar* bits = image_.bits();
  const qsizetype stride = image_.bytesPerLine();
  // The width and the blend once, outside the loops, so that the compiler can take
  // several pixels a step.
  const int32_t width = frame.Width();
  const bool opaque = blend == LayeredBlend::kOpaque;
  for (int32_t y = 0; y < frame.Height(); ++y) {
    const uint8_t* in = frame.Row(y);
    auto* out = reinterpret_cast<QRgb*>(bits + y * stride);
    for (int32_t x = 0; x < width; ++x) {
      // A colour above its alpha is not premultiplied; it is held at the alpha so that the
      // compositor never adds light.
      const uint8_t alpha = opaque ? 255 : in[4 * x + 3];
      out[x] = qRgba(std::min(in[4 * x + 2], alpha), std::min(in[4 * x + 1], alpha), std::min(in[4 * x], alpha), alpha);
    }
  }
  shapeWholeWindow_ = opaque;
  // What is visible now: the whole picture, or the box around its runs.
  QRect visible = image_.rect();
  if (opaque) {
    runs_.clear();
  } else {
    VisibleRuns(image_, runs_);
    visible = QRect();
    for (const Run& r : runs_) visible |= QRect(r.x, r.y, r.width, r.height);
  }
  // The new shape first: a window that grows then never shows its new area unshaped.
  ApplyShape();
  if (size() != image_.size()) resize(image_.size());
  // Outside what the last frame and this one show, both are clear: only the rest is
  // painted again.
  const QRect changed = visible | shownBox_;
  shownBox_ = visible;
  if (!changed.isEmpty()) repaint(changed);
  return true;
}

void QtLayeredWindow::ApplyShape() {
  xcb_connection_t* connection = XcbConnection();
  if (connection == nullptr || !ShapeExtensionPresent(connection)) {
    // Not X11: the toolkit's own mask. An empty frame keeps one transparent pixel.
    QRegion region;
    if (shapeWholeWindow_) {
      region = QRegion(image_.isNull() ? rect() : image_.rect());
    } else {
      for (const Run& r : runs_) region += QRect(r.x, r.y, r.width, r.height);
      if (region.isEmpty()) region = QRegion(0, 0, 1, 1);
    }
    setMask(region);
    return;
  }
  const auto window = static_cast<xcb_window_t>(winId());
  // A reparenting window manager gives the window a frame of its own and copies the
  // window's shape onto it when the shape changes, some time later. Until it does, the
  // frame shows its own background (black, for a window with an alpha visual) wherever
  // it reaches beyond the window's new shape: the limb that has just moved away leaves a
  // black trail. So the frame is shaped here too, in the same step, to the shape the
  // manager will copy onto it anyway; the server is held meanwhile, so that neither the
  // manager's copy nor a screenshot comes between the window's shape and the frame's.
  // Each step keeps the frame within the window: first the frame loses what the new
  // shape drops, then the window takes the new shape, then the frame grows to it.
  xcb_grab_server(connection);
  // Atoms live as long as the server: the selection's is interned once. Whether a
  // compositor runs is asked before the frame is looked for and answered after it: the
  // two questions share one wait for the server.
  if (compositorSelection_ == XCB_ATOM_NONE) compositorSelection_ = InternCompositorSelection(connection);
  const bool ask = !shapeWholeWindow_ && compositorSelection_ != XCB_ATOM_NONE;
  xcb_get_selection_owner_cookie_t compositorQuestion{};
  if (ask) compositorQuestion = xcb_get_selection_owner(connection, compositorSelection_);
  const ManagerFrame frame = FindManagerFrame(connection, window);
  const bool cut = !shapeWholeWindow_ && !(ask && SelectionOwned(connection, compositorQuestion));
  if (shapeWholeWindow_) {
    // The whole rectangle: back to the default shapes.
    xcb_shape_mask(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, window, 0, 0, XCB_PIXMAP_NONE);
    xcb_shape_mask(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, window, 0, 0, XCB_PIXMAP_NONE);
  } else {
    shapeRects_.clear();
    for (const Run& r : runs_) shapeRects_.push_back(xcb_rectangle_t{r.x, r.y, r.width, r.height});
    SetShapeRectangles(connection, window, XCB_SHAPE_SK_INPUT, shapeRects_);
    if (cut) {
      if (frame.window != XCB_WINDOW_NONE) {
        xcb_shape_combine(connection, XCB_SHAPE_SO_INTERSECT, XCB_SHAPE_SK_BOUNDING, XCB_SHAPE_SK_INPUT, frame.window,
                          frame.x, frame.y, window);
      }
      xcb_shape_combine(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_SHAPE_SK_INPUT, window, 0, 0, window);
    } else {
      xcb_shape_mask(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, window, 0, 0, XCB_PIXMAP_NONE);
    }
  }
  if (frame.window != XCB_WINDOW_NONE) {
    if (cut) {
      // The new shape, but no further than the window reaches now: a window that is
      // about to grow shows its new area once the manager has resized it.
      xcb_shape_combine(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_SHAPE_SK_BOUNDING, frame.window,
                        frame.x, frame.y, window);
      const xcb_rectangle_t inside{frame.x, frame.y, frame.width, frame.height};
      xcb_shape_rectangles(connection, XCB_SHAPE_SO_INTERSECT, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED,
                           frame.window, 0, 0, 1, &inside);
    } else {
      xcb_shape_mask(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, frame.window, 0, 0, XCB_PIXMAP_NONE);
    }
  }
  xcb_ungrab_server(connection);
  xcb_flush(connection);
}

void QtLayeredWindow::Show() {
  show();
  // Start-up pauses once the window is shown, and the window should show its frame during
  // the pause, not stand empty until the event loop runs. Qt paints a new window when the
  // server exposes it: that answer is waited for here, for a bounded time, handling
  // neither what the user does nor sockets (the signal pipe's close among them), which
  // wait for the event loop as before. A window manager that maps the window later still
  // has it painted on its expose.
  QWindow* handle = windowHandle();
  QElapsedTimer waited;
  waited.start();
  while (handle != nullptr && !handle->isExposed() && waited.elapsed() < kExposeWaitMs) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
    if (!handle->isExposed()) QThread::msleep(1);
  }
}

void QtLayeredWindow::Raise() { raise(); }

void QtLayeredWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  if (image_.isNull()) {
    painter.fillRect(rect(), Qt::transparent);
  } else {
    painter.drawImage(0, 0, image_);
  }
}

void QtLayeredWindow::LimitWindowManagerFunctions() {
  xcb_connection_t* connection = XcbConnection();
  if (connection == nullptr) return;
  static constexpr char kName[] = "_MOTIF_WM_HINTS";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr);
  if (atom == nullptr) return;
  const xcb_atom_t hints = atom->atom;
  std::free(atom);
  // flags, functions, decorations, input mode, status.
  constexpr uint32_t kFunctionsAndDecorations = 1 | 2;
  constexpr uint32_t kResize = 2, kMove = 4, kClose = 32;
  const uint32_t values[5] = {kFunctionsAndDecorations, kResize | kMove | kClose, 0, 0, 0};
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(winId()), hints, hints, 32, 5,
                      values);
  xcb_flush(connection);
}

void QtLayeredWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  // A window manager that maximised or minimised the window anyway: it is put back as it
  // was, after the change has been handled.
  if (windowState() & (Qt::WindowMaximized | Qt::WindowMinimized)) {
    QTimer::singleShot(0, this, [this] {
      if (windowState() & (Qt::WindowMaximized | Qt::WindowMinimized)) {
        setWindowState(Qt::WindowNoState);
        if (!isVisible()) show();
      }
    });
  }
}

void QtLayeredWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  LimitWindowManagerFunctions();
  // The native window may be new: give it the shape of the frame it shows (none yet:
  // an empty shape).
  ApplyShape();
}

}  // namespace platform
