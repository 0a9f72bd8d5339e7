#pragma once
// A private X server for the screen tests: Xvfb on a display number of its own choosing,
// a root window of a known colour, and a QApplication on it. Screenshots are read from
// the root window, as a screenshot tool reads them. Without Xvfb the tests skip.
//
// Xvfb runs with -noreset: otherwise the server resets whenever its last client leaves,
// and the root colour set by a client that has gone is lost again.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <QApplication>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct _XDisplay;  // Xlib's display; its header stays out of the tests (it defines KeyPress, CursorShape ...)

namespace xtest {

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
constexpr uint32_t kRootColour = 0x3050A0;  // 0xRRGGBB

class XvfbSession {
 public:
  XvfbSession();
  ~XvfbSession();
  XvfbSession(const XvfbSession&) = delete;
  XvfbSession& operator=(const XvfbSession&) = delete;

  bool ok() const { return app_ != nullptr; }

  // Runs Qt's events and waits for the server until done() holds, for at most rounds
  // rounds of 25 ms (20 s by default).
  bool WaitUntil(const std::function<bool()>& done, int rounds = 800);
  // The same with a deadline on the clock: at most seconds, however long done() takes.
  bool WaitFor(const std::function<bool()>& done, int seconds);
  // The screen's pixel at (x, y) as 0xRRGGBB.
  uint32_t PixelAt(int x, int y) const;
  // The screen's pixels of the rectangle (clipped to the screen), row by row, as 0xRRGGBB;
  // empty when it could not be read.
  std::vector<uint32_t> Pixels(int x, int y, int width, int height) const;
  // The number of override-redirect windows mapped on the screen: open popup menus.
  int MappedPopups() const;
  // Whether a client holds the keyboard: an open menu takes it once its window is up, and
  // keys typed before that go elsewhere.
  bool KeyboardTaken() const;
  // Writes the whole screen as a PNG into $CR_SCREENSHOT_DIR (when set), for a person to
  // look at.
  void SaveScreenshot(const std::string& name) const;

  // Whether a window manager runs: the root names its check window.
  bool WindowManagerRunning() const;
  // The atoms of a window's property of type ATOM, by name (_NET_WM_ALLOWED_ACTIONS).
  std::vector<std::string> AtomNames(unsigned long window, const char* property) const;
  // The window's place on the screen and size, as the server has them now.
  bool Geometry(unsigned long window, int* x, int* y, int* width, int* height) const;
  // The outer rectangle of the window's top-level ancestor, border included: the frame a
  // window manager put the window in, or the window itself when it has none.
  bool FrameGeometry(unsigned long window, int* x, int* y, int* width, int* height) const;
  // Whether the window is mapped and all its ancestors are.
  bool Viewable(unsigned long window) const;
  // Asks the window manager to add (or remove) one or two states of the window, as its
  // window menu does: "_NET_WM_STATE_MAXIMIZED_VERT" and "_NET_WM_STATE_MAXIMIZED_HORZ".
  void RequestState(unsigned long window, bool add, const char* first, const char* second) const;
  // Asks the window manager to minimise the window (WM_CHANGE_STATE to iconic).
  void RequestIconic(unsigned long window) const;

 private:
  pid_t pid_ = -1;
  std::string display_;
  _XDisplay* x_ = nullptr;
  std::unique_ptr<QApplication> app_;
};

// A program of the X tools running on the test's display for the life of the object
// (a compositing manager); stopped and reaped at the end.
class XClient {
 public:
  explicit XClient(const char* program);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

 private:
  pid_t pid_ = -1;
};

// Runs a command of the X tools on the test's display; false when it fails or is missing.
bool RunTool(const std::string& command);
bool HaveTool(const char* name);
// What a command prints on its standard output (empty when it fails), at most 10 s.
std::string Output(const std::string& command);

// The fixture of the screen tests: a private X server for each test, skipped without
// Xvfb. A SetUp of its own calls this one first and returns when the test was skipped.
class ScreenTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    session_ = std::make_unique<XvfbSession>();
    if (!session_->ok()) GTEST_SKIP() << "Xvfb did not start";
  }
  void TearDown() override { session_.reset(); }
  // False when SetUp skipped or failed: the derived SetUp returns at once.
  static bool Started() { return !IsSkipped() && !HasFatalFailure(); }

  std::unique_ptr<XvfbSession> session_;
};

}  // namespace xtest
