// The viewer program driven as a user drives it, on a private X server without window
// manager: the right-click menu and its commands, the tool window's buttons, the about box
// and the window's own system menu. The mouse and keyboard are the server's (xdotool);
// what changed is judged from the screen's pixels and from the settings the program saved.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "tests/platform/qt/ViewerProcess.h"
#include "tests/platform/qt/XvfbSession.h"
#include "viewer/ViewerDlgSettings.h"

namespace {

#if defined(CR_VIEWER_PATH) && defined(CR_MKDEMO_PATH) && defined(CR_MKWORK_PATH)

using xtest::RunTool;

// The context menu's entries, counted from 1 as the Down key reaches them (separators are
// skipped), and the entries of its submenus.
enum MenuEntry {
  kPoses = 1,
  kRandomPose = 2,
  kAnimation = 3,
  kTurning = 4,
  kFirstAngle = 5,
  kToolWindow = 6,
  kCache = 7,
  kTimerSettings = 8,
  kAbout = 9,
  kExit = 10,
};
constexpr int kOneSecond = 1;                                   // in the random pose submenu
constexpr int kNoTurn = 1, kTurnLeft = 2, kTurnLeftSlowly = 4;  // in the turning submenu

// More differing pixels than this: the picture changed.
constexpr int kChanged = 200;

struct WindowRect {
  int x = 0, y = 0, width = 0, height = 0;
};

int ShellValue(const std::string& text, const std::string& name) {
  const std::size_t at = text.find(name + "=");
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + name.size() + 1);
}

int Differences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size()) return static_cast<int>(std::max(a.size(), b.size()));
  int count = 0;
  for (std::size_t i = 0; i < a.size(); ++i) count += a[i] != b[i];
  return count;
}

class ViewerInteractionTest : public xtest::DemoWorkTest {
 protected:
  void SetUp() override {
    if (!xtest::HaveTool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    xtest::DemoWorkTest::SetUp();
  }
  void TearDown() override {
    viewer_.reset();
    session_.reset();
  }

  // Starts the program (on the content folder with "/pre", or on a packed work, which keeps
  // its settings) and waits until the character shows, at most 60 s.
  bool Start(const std::string& work = std::string()) {
    viewer_.reset();
    const std::vector<std::string> args =
        work.empty() ? std::vector<std::string>{"/pre", content_} : std::vector<std::string>{};
    viewer_ = std::make_unique<xtest::ViewerProcess>(work.empty() ? CR_VIEWER_PATH : work, args, config_);
    if (!session_->WaitUntil(
            [&] {
              return session_->PixelAt(xtest::kDemoLeft + xtest::kDemoWidth / 2,
                                       xtest::kDemoTop + xtest::kDemoHeight / 2) != xtest::kRootColour;
            },
            2400))
      return false;
    return UpdateRect();
  }

  // The main window's place and size as the X server has them.
  bool UpdateRect() {
    const std::string out = xtest::Output("xdotool search --name Quorvel getwindowgeometry --shell");
    rect_ = {ShellValue(out, "X"), ShellValue(out, "Y"), ShellValue(out, "WIDTH"), ShellValue(out, "HEIGHT")};
    return rect_.width > 0 && rect_.height > 0;
  }
  bool WaitForRect(int x, int y, int width, int height) {
    return session_->WaitUntil(
        [&] { return UpdateRect() && rect_.x == x && rect_.y == y && rect_.width == width && rect_.height == height; },
        400);
  }

  std::vector<uint32_t> Picture() const { return session_->Pixels(rect_.x, rect_.y, rect_.width, rect_.height); }
  // The pixels of a picture that show the model (anything but the root's colour), and the
  // mean column of those pixels.
  int ModelPixels(const std::vector<uint32_t>& picture) const {
    int count = 0;
    for (const uint32_t pixel : picture) count += pixel != xtest::kRootColour ? 1 : 0;
    return count;
  }
  double ModelCentreX(const std::vector<uint32_t>& picture) const {
    double sum = 0.0;
    int count = 0;
    for (size_t i = 0; i < picture.size(); ++i) {
      if (picture[i] == xtest::kRootColour) continue;
      sum += static_cast<double>(i % static_cast<size_t>(rect_.width));
      ++count;
    }
    return count > 0 ? sum / count : 0.0;
  }
  bool WaitForChange(const std::vector<uint32_t>& before) {
    return session_->WaitUntil([&] { return Differences(Picture(), before) > kChanged; }, 1200);
  }
  // Waits until the picture has stayed the same for a second (nothing turns or plays).
  bool WaitUntilStill() {
    std::vector<uint32_t> last = Picture();
    int same = 0;
    return session_->WaitUntil(
        [&] {
          std::vector<uint32_t> now = Picture();
          same = now == last ? same + 1 : 0;
          last = std::move(now);
          return same >= 40;
        },
        2400);
  }
  // Waits until an open menu holds the keyboard, so that the keys that follow reach it.
  bool WaitForMenuKeyboard() {
    return session_->WaitUntil([&] { return session_->KeyboardTaken(); });
  }

  bool Keys(const std::string& keys) { return RunTool("xdotool key --delay 40 " + keys); }
  bool WaitForPopups(int count) {
    return session_->WaitUntil([&] { return session_->MappedPopups() == count; });
  }
  // The point of the character that the right click uses: the middle of the window.
  int ModelX() const { return rect_.x + rect_.width / 2; }
  int ModelY() const { return rect_.y + rect_.height / 2; }

  bool OpenContextMenu() {
    if (!RunTool("xdotool mousemove " + std::to_string(ModelX()) + " " + std::to_string(ModelY()) + " click 3"))
      return false;
    return WaitForPopups(1) && WaitForMenuKeyboard();
  }
  // Chooses entry (and, in its submenu, the entry sub) of the context menu by keyboard.
  bool Choose(int entry, int sub = 0) {
    if (!OpenContextMenu()) return false;
    std::string keys;
    for (int i = 0; i < entry; ++i) keys += " Down";
    if (!Keys(keys)) return false;
    if (sub > 0) {
      if (!Keys("Right") || !WaitForPopups(2) || !WaitForMenuKeyboard()) return false;
      keys.clear();
      for (int i = 1; i < sub; ++i) keys += " Down";
      if (!keys.empty() && !Keys(keys)) return false;
    }
    return Keys("Return") && WaitForPopups(0);
  }
  // The system menu by Alt+Space on the main window.
  bool OpenSystemMenu() {
    if (!RunTool("xdotool search --name Quorvel windowfocus --sync") || !Keys("alt+space")) return false;
    return WaitForPopups(1) && WaitForMenuKeyboard();
  }
  // Waits for the window of that name and gives it the keyboard, as a window manager gives
  // it to a new window (there is none here). The focus is asked for until the server has
  // it there: a menu closing as the window maps may hand the focus back to its own window
  // once more.
  bool WindowShown(const std::string& name) {
    std::string id;
    const bool shown = session_->WaitUntil(
        [&] {
          id = xtest::Output("xdotool search --onlyvisible --name '" + name + "'");
          id = id.substr(0, id.find('\n'));
          return !id.empty();
        },
        1600);
    if (!shown) return false;
    return session_->WaitUntil([&] {
      RunTool("xdotool windowfocus " + id);
      const std::string focus = xtest::Output("xdotool getwindowfocus");
      return focus.substr(0, focus.find('\n')) == id;
    });
  }
  bool WindowGone(const std::string& name) {
    return session_->WaitUntil(
        [&] { return xtest::Output("xdotool search --onlyvisible --name '" + name + "'").empty(); }, 400);
  }

  // A left-button drag from (x, y) by (dx, dy) in two steps.
  bool Drag(int x, int y, int dx, int dy) {
    auto at = [](int px, int py) { return std::to_string(px) + " " + std::to_string(py); };
    return RunTool("xdotool mousemove " + at(x, y) + " mousedown 1 sleep 0.2 mousemove " + at(x + dx / 2, y + dy / 2) +
                   " sleep 0.2 mousemove " + at(x + dx, y + dy) + " sleep 0.2 mouseup 1");
  }
  // The middle of tool button i: the tool window's client starts on the main window's
  // left edge, xtest::kDemoToolHeight above its top; the buttons at x = 2 + 34 i, y = 2.
  int ButtonX(int i) const { return rect_.x + 2 + 34 * i + 16; }
  int ButtonY() const { return rect_.y - xtest::kDemoToolHeight + 2 + 16; }

  // The value name of this work's saved settings, when it is there.
  std::optional<uint32_t> Saved(const std::string& work, const std::string& name) const {
    platform::RegistryStore store(config_ + "/crviewer/registry");
    platform::RegistryTree tree;
    if (!store.Read(tree)) return std::nullopt;
    const platform::RegistryKey* key = tree.Find(std::string(kRegistryProductKey) + "\\" + RegistrySection(work));
    return key != nullptr ? key->GetDword(name) : std::nullopt;
  }
  bool ProductKeyStored() const {
    platform::RegistryStore store(config_ + "/crviewer/registry");
    platform::RegistryTree tree;
    return store.Read(tree) && tree.Find(kRegistryProductKey) != nullptr;
  }

  std::unique_ptr<xtest::ViewerProcess> viewer_;
  WindowRect rect_;
};

// A right click opens the menu over the character; every pose of the work shows its own
// picture, and choosing the first again shows the first picture again. (The first choice
// also stops the animation that the demo starts with.)
TEST_F(ViewerInteractionTest, TheContextMenuOpensAndEachPoseShowsItsPicture) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Choose(kPoses, 1));
  ASSERT_TRUE(WaitUntilStill());
  const std::vector<uint32_t> screen = session_->Pixels(0, 0, xtest::kScreenWidth, xtest::kScreenHeight);
  ASSERT_TRUE(OpenContextMenu());
  // The menu covers a good part of the screen once it is drawn.
  EXPECT_TRUE(session_->WaitUntil(
      [&] { return Differences(session_->Pixels(0, 0, xtest::kScreenWidth, xtest::kScreenHeight), screen) > 20000; }));
  session_->SaveScreenshot("viewer-context-menu");
  ASSERT_TRUE(Keys("Escape"));
  ASSERT_TRUE(WaitForPopups(0));

  std::vector<std::vector<uint32_t>> poses;
  for (int pose = 1; pose <= 3; ++pose) {
    SCOPED_TRACE(pose);
    ASSERT_TRUE(Choose(kPoses, pose));
    ASSERT_TRUE(WaitUntilStill());
    poses.push_back(Picture());
    if (pose > 1) {
      EXPECT_GT(Differences(poses[pose - 1], poses[pose - 2]), kChanged);
    }
  }
  session_->SaveScreenshot("viewer-pose-3");
  EXPECT_GT(Differences(poses[2], poses[0]), kChanged);
  ASSERT_TRUE(Choose(kPoses, 1));
  ASSERT_TRUE(WaitUntilStill());
  EXPECT_EQ(Differences(Picture(), poses[0]), 0);
  EXPECT_TRUE(viewer_->Close());
}

// Random poses every second, the animation and the turning start and stop from the menu.
TEST_F(ViewerInteractionTest, RandomPosesAnimationAndTurningStartAndStop) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Choose(kPoses, 1));
  ASSERT_TRUE(WaitUntilStill());
  std::vector<uint32_t> still = Picture();

  // Random poses: another pose shows within a few seconds; a pose chosen stops them.
  ASSERT_TRUE(Choose(kRandomPose, kOneSecond));
  EXPECT_TRUE(WaitForChange(still));
  ASSERT_TRUE(Choose(kPoses, 1));
  ASSERT_TRUE(WaitUntilStill());
  still = Picture();

  // The animation: frame after frame changes, until it is stopped.
  ASSERT_TRUE(Choose(kAnimation));
  ASSERT_TRUE(WaitForChange(still));
  EXPECT_TRUE(WaitForChange(Picture()));
  ASSERT_TRUE(Choose(kAnimation));
  ASSERT_TRUE(WaitUntilStill());
  still = Picture();

  // Turning left, then standing still again.
  ASSERT_TRUE(Choose(kTurning, kTurnLeft));
  ASSERT_TRUE(WaitForChange(still));
  EXPECT_TRUE(WaitForChange(Picture()));
  session_->SaveScreenshot("viewer-turning");
  ASSERT_TRUE(Choose(kTurning, kNoTurn));
  ASSERT_TRUE(WaitUntilStill());
  still = Picture();

  // Back to the first angle.
  ASSERT_TRUE(Choose(kFirstAngle));
  EXPECT_TRUE(WaitForChange(still));
  EXPECT_TRUE(viewer_->Close());
}

// The cache asks first and is switched on only by "yes"; the choices are saved at close
// and come back at the next start, where switching the cache off asks nothing.
TEST_F(ViewerInteractionTest, TheCacheAsksBeforeItIsSwitchedOnAndTheChoicesAreSaved) {
  const std::string work = PackWork();
  ASSERT_FALSE(work.empty());
  ASSERT_TRUE(Start(work));
  ASSERT_TRUE(Choose(kCache));
  ASSERT_TRUE(WindowShown("キャッシュの使用"));
  session_->SaveScreenshot("viewer-cache-question");
  ASSERT_TRUE(Keys("Escape"));  // no
  ASSERT_TRUE(WindowGone("キャッシュの使用"));
  ASSERT_TRUE(Choose(kCache));
  ASSERT_TRUE(WindowShown("キャッシュの使用"));
  ASSERT_TRUE(Keys("Return"));  // yes, the default button
  ASSERT_TRUE(WindowGone("キャッシュの使用"));
  ASSERT_TRUE(Choose(kTurning, kTurnLeftSlowly));
  ASSERT_TRUE(viewer_->Close());
  EXPECT_EQ(Saved(work, "cache"), 1u);
  EXPECT_EQ(Saved(work, "cache_notice"), 1u);
  EXPECT_EQ(Saved(work, "tool"), 1u);
  EXPECT_EQ(Saved(work, "MenuAutoRot"), 20003u);

  // The next start shows the tool window again (as the first did without settings); the
  // cache goes off without a question.
  ASSERT_TRUE(Start(work));
  EXPECT_TRUE(session_->WaitUntil([&] { return session_->PixelAt(ButtonX(0), ButtonY()) != xtest::kRootColour; }));
  ASSERT_TRUE(Choose(kCache));
  // The menu opens again only once the program has handled the choice: a question, which
  // is modal, would have kept it shut.
  ASSERT_TRUE(OpenContextMenu());
  ASSERT_TRUE(Keys("Escape"));
  ASSERT_TRUE(WaitForPopups(0));
  EXPECT_TRUE(xtest::Output("xdotool search --onlyvisible --name 'キャッシュの使用'").empty());
  // The menu's exit closes through the normal close path, which saves.
  ASSERT_TRUE(Choose(kExit));
  EXPECT_TRUE(viewer_->WaitForExit());
  EXPECT_EQ(Saved(work, "cache"), 0u);
  EXPECT_EQ(Saved(work, "cache_notice"), 1u);
}

// The tool window's buttons, shown from the first start: a drag on each acts in its mode
// at once. Move carries both windows, resize changes the window's size, rotate, pan and
// zoom change the picture.
TEST_F(ViewerInteractionTest, EachToolButtonDragsInItsMode) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Choose(kPoses, 1));
  ASSERT_TRUE(session_->WaitUntil([&] { return session_->PixelAt(ButtonX(0), ButtonY()) != xtest::kRootColour; }));
  ASSERT_TRUE(WaitUntilStill());
  session_->SaveScreenshot("viewer-tool-window");
  // Five faces side by side, each its own picture.
  std::vector<std::vector<uint32_t>> faces;
  for (int i = 0; i < 5; ++i) faces.push_back(session_->Pixels(ButtonX(i) - 16, ButtonY() - 16, 32, 32));
  for (int i = 1; i < 5; ++i) EXPECT_GT(Differences(faces[i], faces[i - 1]), 20) << i;

  // Move: both windows go by the drag.
  ASSERT_TRUE(Drag(ButtonX(0), ButtonY(), 50, 30));
  ASSERT_TRUE(WaitForRect(xtest::kDemoLeft + 50, xtest::kDemoTop + 30, xtest::kDemoWidth, xtest::kDemoHeight));
  EXPECT_TRUE(session_->WaitUntil([&] { return session_->PixelAt(ButtonX(0), ButtonY()) != xtest::kRootColour; }));
  EXPECT_EQ(session_->PixelAt(xtest::kDemoLeft + 2, xtest::kDemoTop - xtest::kDemoToolHeight + 2), xtest::kRootColour);

  // Resize: the window grows by the drag.
  ASSERT_TRUE(Drag(ButtonX(1), ButtonY(), 40, 20));
  ASSERT_TRUE(
      WaitForRect(xtest::kDemoLeft + 50, xtest::kDemoTop + 30, xtest::kDemoWidth + 40, xtest::kDemoHeight + 20));

  // Rotate, pan and zoom each change the picture. After the rotate button a drag on the
  // character rotates it too, and the rotate button stays down.
  const struct {
    int button, dx, dy;
    const char* name;
  } drags[] = {
      {2, 40, 0, "rotate"}, {-1, 40, 0, "the character in rotate mode"}, {3, 30, 20, "pan"}, {4, 0, 60, "zoom"}};
  for (const auto& d : drags) {
    SCOPED_TRACE(d.name);
    ASSERT_TRUE(WaitUntilStill());
    const std::vector<uint32_t> before = Picture();
    ASSERT_TRUE(d.button >= 0 ? Drag(ButtonX(d.button), ButtonY(), d.dx, d.dy) : Drag(ModelX(), ModelY(), d.dx, d.dy));
    EXPECT_TRUE(WaitForChange(before));
    if (d.button < 0) {
      EXPECT_GT(Differences(session_->Pixels(ButtonX(2) - 16, ButtonY() - 16, 32, 32), faces[2]), 20);
    }
  }

  // Pan carries the model with the pointer: a drag to the right moves it to the right.
  ASSERT_TRUE(WaitUntilStill());
  const std::vector<uint32_t> beforePan = Picture();
  const double centreBefore = ModelCentreX(beforePan);
  ASSERT_TRUE(Drag(ButtonX(3), ButtonY(), 30, 0));
  ASSERT_TRUE(WaitForChange(beforePan));
  ASSERT_TRUE(WaitUntilStill());
  EXPECT_GT(ModelCentreX(Picture()) - centreBefore, 15.0);

  // Zoom: a drag far toward the model stops where the model still shows.
  const std::vector<uint32_t> beforeZoom = Picture();
  ASSERT_TRUE(Drag(ButtonX(4), ButtonY(), 0, -120));
  ASSERT_TRUE(WaitForChange(beforeZoom));
  ASSERT_TRUE(WaitUntilStill());
  EXPECT_GT(ModelPixels(Picture()), 100);
  session_->SaveScreenshot("viewer-tool-window-after-drags");
  EXPECT_TRUE(viewer_->Close());
}

// The about box comes from the context menu and from the system menu, with its title, and
// goes with OK (Return) or Escape.
TEST_F(ViewerInteractionTest, TheAboutBoxOpensFromBothMenus) {
  ASSERT_TRUE(Start());
  const std::vector<uint32_t> screenBefore = session_->Pixels(0, 0, xtest::kScreenWidth, xtest::kScreenHeight);
  ASSERT_TRUE(Choose(kAbout));
  ASSERT_TRUE(WindowShown("この作品について"));
  EXPECT_EQ(xtest::Output("xdotool search --onlyvisible --name 'この作品について' getwindowname"),
            "この作品について\n");
  // Something new covers a good part of the screen once it is drawn: the box with its texts.
  EXPECT_TRUE(session_->WaitUntil([&] {
    return Differences(session_->Pixels(0, 0, xtest::kScreenWidth, xtest::kScreenHeight), screenBefore) > 40000;
  }));
  session_->SaveScreenshot("viewer-about-box");
  ASSERT_TRUE(Keys("Return"));
  ASSERT_TRUE(WindowGone("この作品について"));

  ASSERT_TRUE(OpenSystemMenu());
  session_->SaveScreenshot("viewer-system-menu");
  ASSERT_TRUE(Keys("a"));
  // The menu goes as the item is chosen; the box follows.
  ASSERT_TRUE(WaitForPopups(0));
  ASSERT_TRUE(WindowShown("この作品について"));
  ASSERT_TRUE(Keys("Escape"));
  ASSERT_TRUE(WindowGone("この作品について"));
  EXPECT_TRUE(viewer_->Close());
}

// "設定を削除して終了" of the system menu deletes what an earlier run saved and ends the
// program, which then saves nothing.
TEST_F(ViewerInteractionTest, DeletingTheSettingsFromTheSystemMenuLeavesNoneBehind) {
  const std::string work = PackWork();
  ASSERT_FALSE(work.empty());
  ASSERT_TRUE(Start(work));
  ASSERT_TRUE(viewer_->Close());
  ASSERT_TRUE(Saved(work, "flag").has_value());

  ASSERT_TRUE(Start(work));
  ASSERT_TRUE(OpenSystemMenu());
  ASSERT_TRUE(Keys("x"));
  // The program says what it deleted, then closes.
  ASSERT_TRUE(WindowShown("レジストリの削除"));
  ASSERT_TRUE(Keys("Return"));
  EXPECT_TRUE(viewer_->WaitForExit());
  EXPECT_FALSE(Saved(work, "flag").has_value());
  EXPECT_FALSE(ProductKeyStored());
}

// A right click with Shift held opens the system menu too; its "閉じる" closes the window
// through the normal close path, which saves the settings.
TEST_F(ViewerInteractionTest, ShiftRightClickOpensTheSystemMenuWhoseCloseSaves) {
  const std::string work = PackWork();
  ASSERT_FALSE(work.empty());
  ASSERT_TRUE(Start(work));
  ASSERT_TRUE(RunTool("xdotool mousemove " + std::to_string(ModelX()) + " " + std::to_string(ModelY()) +
                      " keydown shift click 3 keyup shift"));
  ASSERT_TRUE(WaitForPopups(1));
  ASSERT_TRUE(WaitForMenuKeyboard());
  ASSERT_TRUE(Keys("c"));
  EXPECT_TRUE(viewer_->WaitForExit());
  EXPECT_EQ(Saved(work, "flag"), 1u);
}

#endif

}  // namespace
