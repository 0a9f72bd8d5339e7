/*
 * Starts a private X server as a child process, connects Xlib and a QApplication to it, and reads
 * or drives its screen. The constructor learns the display number through a pipe, paints the root
 * and creates the QApplication last, so app_ stays null when an earlier step ends it. Window and
 * pixel queries go through the connection x_ and need a session whose ok() is true. Requests to
 * the window manager return before it has acted, so a caller waits with WaitUntil or WaitFor.
 * XClient and the tool functions reach the server through the DISPLAY variable set here.
 */
#include "tests/platform/qt/XvfbSession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace xtest {
namespace {

// Stops a child process: asked first, forced after 5 s; always reaped.
void Stop(pid_t pid) {
  // A failed fork leaves -1 here, and kill() with -1 or 0 would signal many processes instead of
  // one.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    usleep(50000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

void QuietOutput() {
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, 1);
    dup2(null, 2);
  }
}

}  // namespace

XvfbSession::XvfbSession() {
  int fds[2];
  if (pipe(fds) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    QuietOutput();
    const std::string fd = std::to_string(fds[1]);
    const std::string size = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", size.c_str(), "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    // Reached when the exec failed. _exit skips the exit handlers and stdio buffers copied from
    // the test process, and the parent then reads an end of file.
    _exit(127);
  }
  // Otherwise the parent would itself hold a write end, and a server that died early would never
  // show as an end of file.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return;
  }
  // The server writes its display number once it accepts clients; wait at most 20 s.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // Byte by byte up to the newline: "99\n" gives the display ":99". End of file, a timeout or
  // eight characters also end the loop.
  while (number.size() < 8 && poll(&p, 1, 20000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) return;
  display_ = ":" + number;
  x_ = XOpenDisplay(display_.c_str());
  if (x_ == nullptr) return;
  // The root colour, both as the root's background and as the desktop picture that
  // compositing managers paint in place of the root (_XROOTPMAP_ID). The pixmap lives as
  // long as this connection.
  const Window root = DefaultRootWindow(x_);
  const Pixmap picture = XCreatePixmap(x_, root, 1, 1, static_cast<unsigned>(DefaultDepth(x_, DefaultScreen(x_))));
  const GC gc = XCreateGC(x_, picture, 0, nullptr);
  XSetForeground(x_, gc, kRootColour);
  XFillRectangle(x_, picture, gc, 0, 0, 1, 1);
  XFreeGC(x_, gc);
  // Xlib takes format 32 data as an array of long, the size of a Pixmap, so the variable's address
  // can be passed directly.
  XChangeProperty(x_, root, XInternAtom(x_, "_XROOTPMAP_ID", False), XA_PIXMAP, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&picture), 1);
  XSetWindowBackground(x_, root, kRootColour);
  XClearWindow(x_, root);
  XSync(x_, False);
  // Set before the QApplication is made, because Qt picks its platform and display then; programs
  // started later inherit the values.
  setenv("DISPLAY", display_.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  unsetenv("WAYLAND_DISPLAY");
  // QApplication refers to argc and argv for its whole life, so they cannot be plain locals of the
  // constructor.
  static int argc = 1;
  static char name[] = "test_platform";
  static char* argv[] = {name, nullptr};
  app_ = std::make_unique<QApplication>(argc, argv);
}

XvfbSession::~XvfbSession() {
  app_.reset();  // Qt's connection goes before the server does
  if (x_ != nullptr) XCloseDisplay(x_);
  Stop(pid_);
}

// The limit counts rounds, not time: 800 rounds sleep 20 s, and the time spent in done() and in
// Qt's events comes on top.
bool XvfbSession::WaitUntil(const std::function<bool()>& done, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    QCoreApplication::processEvents();
    XSync(x_, False);
    if (done()) return true;
    usleep(25000);
  }
  return false;
}

bool XvfbSession::WaitFor(const std::function<bool()>& done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    QCoreApplication::processEvents();
    XSync(x_, False);
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(25000);
  }
}

uint32_t XvfbSession::PixelAt(int x, int y) const {
  XImage* image = XGetImage(x_, DefaultRootWindow(x_), x, y, 1, 1, AllPlanes, ZPixmap);
  // Pixels are masked to 24 bits, so this value cannot be mistaken for a colour.
  if (image == nullptr) return 0xFFFFFFFFu;
  const auto pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
  XDestroyImage(image);
  return pixel;
}

std::vector<uint32_t> XvfbSession::Pixels(int x, int y, int width, int height) const {
  const int left = std::max(x, 0), top = std::max(y, 0);
  // At the edges a row is shorter than width: x = 630 with width = 20 gives right = 640 and so ten
  // columns.
  const int right = std::min(x + width, kScreenWidth), bottom = std::min(y + height, kScreenHeight);
  std::vector<uint32_t> pixels;
  if (right <= left || bottom <= top) return pixels;
  XImage* image = XGetImage(x_, DefaultRootWindow(x_), left, top, static_cast<unsigned>(right - left),
                            static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
  if (image == nullptr) return pixels;
  pixels.reserve(static_cast<size_t>(right - left) * static_cast<size_t>(bottom - top));
  for (int py = 0; py < bottom - top; ++py)
    for (int px = 0; px < right - left; ++px)
      pixels.push_back(static_cast<uint32_t>(XGetPixel(image, px, py)) & 0xFFFFFFu);
  XDestroyImage(image);
  return pixels;
}

int XvfbSession::MappedPopups() const {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &count)) return 0;
  int popups = 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(x_, children[i], &attributes) && attributes.override_redirect &&
        attributes.map_state == IsViewable)
      ++popups;
  }
  if (children != nullptr) XFree(children);
  return popups;
}

bool XvfbSession::KeyboardTaken() const {
  // A grab of our own is asked for and given back in one batch, on a connection of its own,
  // so that the server handles both before another client's request: the answer says
  // whether someone else holds the keyboard, and nobody's grab is disturbed.
  xcb_connection_t* connection = xcb_connect(display_.c_str(), nullptr);
  bool taken = false;
  if (xcb_connection_has_error(connection) == 0) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // A free keyboard answers with success and the next request releases it. When another client
    // holds it, the release does nothing, as this connection owns no grab. Qt's connection is
    // another client too, so a menu of this process counts.
    const xcb_grab_keyboard_cookie_t cookie =
        xcb_grab_keyboard(connection, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
    xcb_flush(connection);
    xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(connection, cookie, nullptr);
    taken = reply != nullptr && reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
    std::free(reply);
  }
  xcb_disconnect(connection);
  return taken;
}

void XvfbSession::SaveScreenshot(const std::string& name) const {
  const char* dir = std::getenv("CR_SCREENSHOT_DIR");
  if (dir == nullptr) return;
  XImage* image = XGetImage(x_, DefaultRootWindow(x_), 0, 0, kScreenWidth, kScreenHeight, AllPlanes, ZPixmap);
  if (image == nullptr) return;
  QImage out(kScreenWidth, kScreenHeight, QImage::Format_RGB32);
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) out.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y)) | 0xFF000000u);
  }
  XDestroyImage(image);
  out.save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
}

bool XvfbSession::WindowManagerRunning() const {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom check = XInternAtom(x_, "_NET_SUPPORTING_WM_CHECK", False);
  // A missing property still returns Success, but with type None and a count of 0, hence the two
  // further tests.
  const bool found = XGetWindowProperty(x_, DefaultRootWindow(x_), check, 0, 1, False, XA_WINDOW, &type, &format,
                                        &count, &after, &data) == Success &&
                     type == XA_WINDOW && count == 1;
  if (data != nullptr) XFree(data);
  return found;
}

std::vector<std::string> XvfbSession::AtomNames(unsigned long window, const char* property) const {
  std::vector<std::string> names;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x_, window, XInternAtom(x_, property, False), 0, 1024, False, XA_ATOM, &type, &format, &count,
                         &after, &data) == Success &&
      type == XA_ATOM && format == 32) {
    // Xlib delivers format 32 items as long, so the data can be read as an array of Atom.
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(x_, atoms[i]);
      if (name != nullptr) {
        names.emplace_back(name);
        XFree(name);
      }
    }
  }
  if (data != nullptr) XFree(data);
  return names;
}

bool XvfbSession::Geometry(unsigned long window, int* x, int* y, int* width, int* height) const {
  XWindowAttributes attributes;
  Window child = 0;
  // attributes.x and y are relative to the parent, which may be a frame, so the origin is
  // translated to the root: a window at (4, 24) in a frame at (100, 50) gives (104, 74).
  if (!XGetWindowAttributes(x_, window, &attributes) ||
      !XTranslateCoordinates(x_, window, DefaultRootWindow(x_), 0, 0, x, y, &child))
    return false;
  *width = attributes.width;
  *height = attributes.height;
  return true;
}

bool XvfbSession::FrameGeometry(unsigned long window, int* x, int* y, int* width, int* height) const {
  // Up the tree until the parent is the root; each step is bounded by the tree's depth.
  Window top = window;
  for (int depth = 0; depth < 64; ++depth) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x_, top, &root, &parent, &children, &count)) return false;
    if (children != nullptr) XFree(children);
    // A parent equal to the root means that top is the top-level window; 0 means that top is the
    // root itself.
    if (parent == root || parent == 0) break;
    top = parent;
  }
  XWindowAttributes attributes;
  // The position is the border's outer corner, while the width leaves the border out: 200 with a
  // border of 1 gives 202.
  if (!XGetWindowAttributes(x_, top, &attributes)) return false;
  *x = attributes.x;
  *y = attributes.y;
  *width = attributes.width + 2 * attributes.border_width;
  *height = attributes.height + 2 * attributes.border_width;
  return true;
}

bool XvfbSession::Viewable(unsigned long window) const {
  XWindowAttributes attributes;
  return XGetWindowAttributes(x_, window, &attributes) && attributes.map_state == IsViewable;
}

void XvfbSession::RequestState(unsigned long window, bool add, const char* first, const char* second) const {
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x_, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = add ? 1 : 0;
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(x_, first, False));
  event.xclient.data.l[2] = second != nullptr ? static_cast<long>(XInternAtom(x_, second, False)) : 0;
  event.xclient.data.l[3] = 1;  // from an application
  // A window manager listens for substructure redirection on the root, so the message goes there.
  // XSync waits for the server, not for the window manager to act.
  XSendEvent(x_, DefaultRootWindow(x_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(x_, False);
}

void XvfbSession::RequestIconic(unsigned long window) const {
  XIconifyWindow(x_, window, DefaultScreen(x_));
  XSync(x_, False);
}

// Returns before the program is up and does not report a failed exec. Create it after the session,
// whose DISPLAY it inherits, and destroy it first.
XClient::XClient(const char* program) {
  pid_ = fork();
  if (pid_ == 0) {
    QuietOutput();
    execlp(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
}

XClient::~XClient() { Stop(pid_); }

// The text goes to a shell, and timeout covers one simple command: in "a; b" it would limit a
// alone. Running out of time counts as failure.
bool RunTool(const std::string& command) {
  return std::system(("timeout 10 " + command + " >/dev/null 2>&1").c_str()) == 0;
}

bool HaveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(("timeout 10 " + command + " 2>/dev/null").c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out;
}

}  // namespace xtest
