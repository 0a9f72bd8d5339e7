// The viewer program as a person runs it under a window manager that reparents its windows
// into frames of its own (openbox), without a compositor, on a private X server: the
// animation leaves nothing behind, the tool window is a tool window, and the main window
// keeps its place when the manager is asked to maximise or minimise it, and a start
// brings back a model that a saved pan would hide and places the tool window by its frame.
// The same trail test runs without a window manager too.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "tests/platform/qt/ViewerProcess.h"
#include "tests/platform/qt/XvfbSession.h"
#include "viewer/ViewerDlgSettings.h"

namespace {

#if defined(CR_VIEWER_PATH) && defined(CR_MKDEMO_PATH)

using xtest::RunTool;

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names)
    if (n == name) return true;
  return false;
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

class WindowManagerTest : public xtest::DemoWorkTest {
 protected:
  void SetUp() override {
    if (!xtest::HaveTool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    xtest::DemoWorkTest::SetUp();
  }
  void TearDown() override {
    viewer_.reset();
    manager_.reset();
    session_.reset();
  }

  // Starts openbox and waits until it manages the screen.
  bool StartManager() {
    if (!xtest::HaveTool("openbox")) return false;
    manager_ = std::make_unique<xtest::XClient>("openbox");
    return session_->WaitUntil([&] { return session_->WindowManagerRunning(); });
  }

  // The first visible window whose name matches, 0 when there is none.
  static unsigned long FindWindow(const std::string& name) {
    const std::string out = xtest::Output("xdotool search --onlyvisible --name '" + name + "'");
    return out.empty() ? 0 : std::strtoul(out.c_str(), nullptr, 10);
  }
  // The visible window named exactly name, 0 when there is none.
  static unsigned long FindWindowNamed(const std::string& name) {
    const std::string out = xtest::Output("xdotool search --onlyvisible --name .");
    for (std::size_t at = 0; at < out.size();) {
      const unsigned long window = std::strtoul(out.c_str() + at, nullptr, 10);
      if (window != 0 && xtest::Output("xdotool getwindowname " + std::to_string(window)) == name + "\n") return window;
      const std::size_t end = out.find('\n', at);
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return 0;
  }
  // The work's name as its def.txt gives it.
  std::string WorkName() const {
    std::ifstream def(content_ + "/def.txt");
    std::string line;
    while (std::getline(def, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("Name=", 0) == 0) return line.substr(5);
    }
    return std::string();
  }

  // Starts the program on the content folder and waits, at most 60 s, until its main
  // window shows the character in its middle.
  bool Start() {
    viewer_ =
        std::make_unique<xtest::ViewerProcess>(CR_VIEWER_PATH, std::vector<std::string>{"/pre", content_}, config_);
    return session_->WaitUntil(
        [&] {
          main_ = FindWindow("Quorvel");
          if (main_ == 0 || !session_->Geometry(main_, &rect_.x, &rect_.y, &rect_.width, &rect_.height)) return false;
          return session_->PixelAt(rect_.x + rect_.width / 2, rect_.y + rect_.height / 2) != xtest::kRootColour;
        },
        2400);
  }

  // Starts program (a packed work, which keeps its settings from one run to the next) and
  // waits, at most 90 s, until its main window shows at least pixels pixels of the
  // character (those not of the root's colour).
  bool StartShowing(const std::string& program, int pixels) {
    viewer_ = std::make_unique<xtest::ViewerProcess>(program, std::vector<std::string>{}, config_);
    main_ = 0;
    return session_->WaitFor(
        [&] {
          if (main_ == 0) main_ = FindWindow("Quorvel");
          return main_ != 0 && session_->Geometry(main_, &rect_.x, &rect_.y, &rect_.width, &rect_.height) &&
                 ModelPixels() >= pixels;
        },
        90);
  }

  std::vector<uint32_t> Picture() const { return session_->Pixels(rect_.x, rect_.y, rect_.width, rect_.height); }
  int ModelPixels() const {
    int count = 0;
    for (const uint32_t p : Picture()) count += p != xtest::kRootColour;
    return count;
  }

  // Waits, at most 20 s, until the tool window's frame (the window manager's, title bar
  // included) stands on the main window's top edge, left edges together; describes the
  // last place seen in *seen.
  bool ToolWindowOnTheMainWindow(unsigned long tool, std::string* seen) {
    return session_->WaitFor(
        [&] {
          Rect frame, main;
          if (!session_->FrameGeometry(tool, &frame.x, &frame.y, &frame.width, &frame.height) ||
              !session_->FrameGeometry(main_, &main.x, &main.y, &main.width, &main.height))
            return false;
          *seen = "tool window's frame at (" + std::to_string(frame.x) + ", " + std::to_string(frame.y) + ") " +
                  std::to_string(frame.width) + " x " + std::to_string(frame.height) + ", main window at (" +
                  std::to_string(main.x) + ", " + std::to_string(main.y) + ")";
          return frame.x == main.x && frame.y + frame.height == main.y;
        },
        20);
  }

  // Takes 100 screenshots of the main window while the animation plays (until the
  // picture has changed at least 10 times among them) and counts the pure black pixels
  // on each. The character has none of its own: its darkest colours are shaded; pure
  // black is what a window shows where nothing was drawn.
  void ExpectNoBlackWhileAnimating() {
    std::vector<uint32_t> last = Picture();
    int shots = 0, changes = 0, withBlack = 0, mostBlack = 0;
    ASSERT_TRUE(session_->WaitUntil(
        [&] {
          std::vector<uint32_t> now = Picture();
          if (now.empty()) return false;
          int black = 0;
          for (const uint32_t p : now) black += p == 0;
          if (black > 0) {
            ++withBlack;
            if (black > mostBlack) {
              mostBlack = black;
              session_->SaveScreenshot("viewer-black-trail");
            }
          }
          if (now != last) ++changes;
          last = std::move(now);
          return ++shots >= 100 && changes >= 10;
        },
        3600))
        << "the animation did not play: " << changes << " changes in " << shots << " screenshots";
    EXPECT_EQ(withBlack, 0) << "of " << shots << " screenshots; at most " << mostBlack << " black pixels";
  }

  std::unique_ptr<xtest::XClient> manager_;
  std::unique_ptr<xtest::ViewerProcess> viewer_;
  unsigned long main_ = 0;
  Rect rect_;
};

TEST_F(WindowManagerTest, TheAnimationLeavesNoBlackTrailWithoutAWindowManager) {
  ASSERT_TRUE(Start());
  ExpectNoBlackWhileAnimating();
  EXPECT_TRUE(viewer_->Close());
}

TEST_F(WindowManagerTest, TheAnimationLeavesNoBlackTrailUnderAWindowManagerWithoutACompositor) {
  if (!StartManager()) GTEST_SKIP() << "openbox is not installed or did not start";
  ASSERT_TRUE(Start());
  session_->SaveScreenshot("viewer-openbox");
  ExpectNoBlackWhileAnimating();
  EXPECT_TRUE(viewer_->Close());
}

// At a first start the tool window shows, titled with the work's name; the window manager
// offers it closing but neither minimising nor maximising.
TEST_F(WindowManagerTest, TheToolWindowShowsAtFirstStartAsAToolWindow) {
  if (!StartManager()) GTEST_SKIP() << "openbox is not installed or did not start";
  ASSERT_TRUE(Start());
  const std::string name = WorkName();
  ASSERT_FALSE(name.empty());
  unsigned long tool = 0;
  ASSERT_TRUE(session_->WaitUntil([&] { return (tool = FindWindowNamed(name)) != 0; }, 400));
  // The manager computes what it allows when it takes a window on.
  std::vector<std::string> allowed;
  ASSERT_TRUE(session_->WaitUntil([&] {
    allowed = session_->AtomNames(tool, "_NET_WM_ALLOWED_ACTIONS");
    return !allowed.empty();
  }));
  session_->SaveScreenshot("viewer-openbox-tool-window");
  EXPECT_TRUE(Contains(allowed, "_NET_WM_ACTION_CLOSE"));
  EXPECT_TRUE(Contains(allowed, "_NET_WM_ACTION_MOVE"));
  for (const char* refused :
       {"_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"})
    EXPECT_FALSE(Contains(allowed, refused)) << refused;

  // The main window is not offered maximising; a minimise that the manager still offers
  // is undone (the next test).
  const std::vector<std::string> main = session_->AtomNames(main_, "_NET_WM_ALLOWED_ACTIONS");
  EXPECT_TRUE(Contains(main, "_NET_WM_ACTION_CLOSE"));
  for (const char* refused : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"})
    EXPECT_FALSE(Contains(main, refused)) << refused;
  EXPECT_TRUE(viewer_->Close());
}

// Maximising or minimising the main window from the outside leaves it where it was, the
// same size, showing the character.
TEST_F(WindowManagerTest, TheMainWindowKeepsItsPlaceWhenAskedToMaximiseOrMinimise) {
  if (!StartManager()) GTEST_SKIP() << "openbox is not installed or did not start";
  ASSERT_TRUE(Start());
  ASSERT_TRUE(RunTool("xdotool windowmove " + std::to_string(main_) + " 200 60"));
  ASSERT_TRUE(session_->WaitUntil([&] {
    return session_->Geometry(main_, &rect_.x, &rect_.y, &rect_.width, &rect_.height) && rect_.x == 200 &&
           rect_.y == 60;
  }));
  const Rect placed = rect_;
  // Whatever the manager makes of each request has happened once the animation has
  // drawn a few more frames.
  auto afterFrames = [&] {
    for (int i = 0; i < 5; ++i) {
      const std::vector<uint32_t> before = Picture();
      if (!session_->WaitUntil([&] { return Picture() != before; }, 1200)) return false;
    }
    return true;
  };
  session_->RequestState(main_, true, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
  ASSERT_TRUE(afterFrames());
  EXPECT_FALSE(Contains(session_->AtomNames(main_, "_NET_WM_STATE"), "_NET_WM_STATE_MAXIMIZED_VERT"));
  ASSERT_TRUE(session_->Geometry(main_, &rect_.x, &rect_.y, &rect_.width, &rect_.height));
  EXPECT_EQ(rect_.x, placed.x);
  EXPECT_EQ(rect_.y, placed.y);
  EXPECT_EQ(rect_.width, placed.width);
  EXPECT_EQ(rect_.height, placed.height);

  session_->RequestIconic(main_);
  ASSERT_TRUE(afterFrames());
  EXPECT_FALSE(Contains(session_->AtomNames(main_, "_NET_WM_STATE"), "_NET_WM_STATE_HIDDEN"));
  EXPECT_NE(session_->PixelAt(placed.x + placed.width / 2, placed.y + placed.height / 2), xtest::kRootColour);
  EXPECT_TRUE(viewer_->Close());
}

// At a first start and after a restart the tool window's frame, not its client, stands on
// the main window's top edge. A saved pan that puts the model far outside the window (as
// a run without a limit on panning could save it) is taken back at start: the window
// shows the model again.
#ifdef CR_MKWORK_PATH
TEST_F(WindowManagerTest, AStartShowsTheModelThatASavedPanWouldHideAndPlacesTheToolWindowByItsFrame) {
  if (!StartManager()) GTEST_SKIP() << "openbox is not installed or did not start";
  const std::string work = PackWork();
  ASSERT_FALSE(work.empty());
  ASSERT_TRUE(StartShowing(work, 1));
  const std::string name = WorkName();
  ASSERT_FALSE(name.empty());
  unsigned long tool = 0;
  ASSERT_TRUE(session_->WaitFor([&] { return (tool = FindWindowNamed(name)) != 0; }, 30));
  std::string seen;
  EXPECT_TRUE(ToolWindowOnTheMainWindow(tool, &seen)) << "first start: " << seen;
  const int shown = ModelPixels();
  ASSERT_GT(shown, 0);
  ASSERT_TRUE(viewer_->Close());
  viewer_.reset();

  // The close saved the settings in the one section of this program; its look-at centre
  // goes far to the side and up.
  platform::RegistryStore store(config_ + "/crviewer/registry");
  platform::RegistryTree tree;
  ASSERT_TRUE(store.Read(tree));
  const platform::RegistryKey* product = tree.Find(kRegistryProductKey);
  ASSERT_NE(product, nullptr);
  const std::vector<std::string> sections = product->SubKeyNames();
  ASSERT_EQ(sections.size(), 1u);
  ViewerSettings settings;
  ASSERT_TRUE(LoadViewerSettings(store, sections[0], 15, settings));
  ASSERT_TRUE(settings.tool) << "the tool window was shown at the close";
  settings.position[0] += 1000.0;
  settings.position[1] += 1000.0;
  ASSERT_TRUE(SaveViewerSettings(store, sections[0], settings));

  // The character shows again: its picture may be cut at the window's edge, so a part of
  // what the first start showed is enough; a window left empty shows nothing of it.
  ASSERT_TRUE(StartShowing(work, shown / 8)) << "the model stays outside the window";
  ASSERT_TRUE(session_->WaitFor([&] { return (tool = FindWindowNamed(name)) != 0; }, 30));
  EXPECT_TRUE(ToolWindowOnTheMainWindow(tool, &seen)) << "restart: " << seen;
  session_->SaveScreenshot("viewer-openbox-restart");
  EXPECT_TRUE(viewer_->Close());
}
#endif

#endif

}  // namespace
