#pragma once
// A private X server for the screen tests: Xvfb on a display number of its own choosing,
// a root window of a known colour, and a QApplication on it. Screenshots are read from
// the root window, as a screenshot tool reads them. Without Xvfb the tests skip.
//
// Xvfb runs with -noreset: otherwise the server resets whenever its last client leaves,
// and the root colour set by a client that has gone is lost again.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace xtest {

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
constexpr uint32_t kRootColour = 0x3050A0;  // 0xRRGGBB

class XvfbSession {
 public:
  XvfbSession() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
      }
      const std::string fd = std::to_string(fds[1]);
      const std::string size = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", size.c_str(), "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      return;
    }
    // The server writes its display number once it accepts clients; wait at most 20 s.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 20000) > 0) {
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) return;
    display_ = ":" + number;
    x_ = XOpenDisplay(display_.c_str());
    if (x_ == nullptr) return;
    const Window root = DefaultRootWindow(x_);
    XSetWindowBackground(x_, root, kRootColour);
    XClearWindow(x_, root);
    XSync(x_, False);
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
    static int argc = 1;
    static char name[] = "test_platform";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }

  ~XvfbSession() {
    app_.reset();  // Qt's connection goes before the server does
    if (x_ != nullptr) XCloseDisplay(x_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        usleep(50000);
      }
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  XvfbSession(const XvfbSession&) = delete;
  XvfbSession& operator=(const XvfbSession&) = delete;

  bool ok() const { return app_ != nullptr; }
  Display* x() const { return x_; }

  // Runs Qt's events and waits for the server until done() holds, for at most 10 s.
  bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 400; ++i) {
      QCoreApplication::processEvents();
      XSync(x_, False);
      if (done()) return true;
      usleep(25000);
    }
    return false;
  }

  // The screen's pixel at (x, y) as 0xRRGGBB.
  uint32_t PixelAt(int x, int y) const {
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0xFFFFFFFFu;
    const auto pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
    XDestroyImage(image);
    return pixel;
  }

  // Writes the whole screen as a PNG into $CR_SCREENSHOT_DIR (when set), for a person to
  // look at.
  void SaveScreenshot(const std::string& name) const {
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

 private:
  pid_t pid_ = -1;
  std::string display_;
  Display* x_ = nullptr;
  std::unique_ptr<QApplication> app_;
};

// Runs a command of the X tools on the test's display; false when it fails or is missing.
inline bool RunTool(const std::string& command) {
  return std::system(("timeout 10 " + command + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool HaveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace xtest
