// The tool window's window on a private X server: its faces as the screen shows them, the
// pushed face following the main window's tool mode, drags on its buttons and on its own
// area, its right-click menu and its close; and the conversion of the button strip.
#include "platform/qt/QtImage.h"
#include "viewer/qt/QtToolWindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <memory>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/headless/HeadlessLayeredWindow.h"
#include "platform/headless/HeadlessTimers.h"
#include "tests/platform/qt/NestedLoop.h"
#include "tests/platform/qt/ViewerProcess.h"
#include "tests/platform/qt/XvfbSession.h"
#include "viewer/ToolDlg.h"
#include "viewer/ViewerDlg.h"
#include "viewer/qt/QtViewerUi.h"

namespace {

// The main window stands at (100, 200), 240 x 400: the tool window's client area (no
// window manager, so no frame) lies on its top edge, left edges together.
constexpr int kMainLeft = 100;
constexpr int kMainTop = 200;
constexpr int kToolLeft = kMainLeft;
constexpr int kToolTop = kMainTop - ToolDlg::kClientHeight;

uint32_t StripPixel(const platform::Bitmap& strip, int x, int y) {
  const uint8_t* p = strip.Row(y) + 4 * x;
  return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

// Face `face` of button i as the strip holds it, row by row.
std::vector<uint32_t> StripFace(const platform::Bitmap& strip, int i, int face) {
  std::vector<uint32_t> pixels;
  for (int y = 0; y < ToolDlg::kButtonSize; ++y)
    for (int x = 0; x < ToolDlg::kButtonSize; ++x)
      pixels.push_back(StripPixel(strip, i * ToolDlg::kButtonSize + x, face * ToolDlg::kButtonSize + y));
  return pixels;
}

class QtToolWindowTest : public xtest::ScreenTest {
 protected:
  void SetUp() override {
    xtest::ScreenTest::SetUp();
    if (!Started()) return;
    ASSERT_FALSE(scratch_.path().empty());
    owner_ = std::make_unique<QWidget>();
    ui_ = std::make_unique<QtViewerUi>(owner_.get());
    store_ = std::make_unique<platform::RegistryStore>(scratch_.path() + "/registry");
    dialog_ = std::make_unique<ViewerDlg>(window_, *store_, timers_, *ui_);
    tool_ = std::make_unique<ToolDlg>();
    ASSERT_TRUE(tool_->CreateToolWindow(*dialog_, *ui_, std::string()));
    frame_ = dynamic_cast<QtToolWindow*>(tool_->Frame());
    ASSERT_NE(frame_, nullptr);
    tool_->Show(true);
    // Mode 1 (move) at first: the first button is down.
    ASSERT_TRUE(session_->WaitUntil([&] { return Screen(0) == Expected(0, 1); }));
  }
  void TearDown() override {
    tool_.reset();
    dialog_.reset();
    ui_.reset();
    owner_.reset();
    session_.reset();
  }

  // Button i as the screen shows it.
  std::vector<uint32_t> Screen(int i) const {
    return session_->Pixels(kToolLeft + 2 + 34 * i, kToolTop + 2, ToolDlg::kButtonSize, ToolDlg::kButtonSize);
  }
  std::vector<uint32_t> Expected(int i, int face) const { return StripFace(tool_->Strip(), i, face); }
  int ButtonX(int i) const { return kToolLeft + 2 + 34 * i + 16; }
  int ButtonY() const { return kToolTop + 2 + 16; }

  xtest::ScratchDir scratch_;
  std::unique_ptr<QWidget> owner_;
  std::unique_ptr<QtViewerUi> ui_;
  std::unique_ptr<platform::RegistryStore> store_;
  platform::HeadlessLayeredWindow window_{platform::ScreenRect{kMainLeft, kMainTop, kMainLeft + 240, kMainTop + 400}};
  platform::HeadlessTimers timers_{nullptr};
  std::unique_ptr<ViewerDlg> dialog_;
  std::unique_ptr<ToolDlg> tool_;
  QtToolWindow* frame_ = nullptr;
};

// Each button shows its column of the strip: the down face for the tool mode's button,
// the up face for the others; a new mode moves the down face.
TEST_F(QtToolWindowTest, TheButtonsShowTheirFacesAndThePushedOneFollowsTheToolMode) {
  EXPECT_EQ(frame_->size(), QSize(ToolDlg::kClientWidth, ToolDlg::kClientHeight));
  const platform::Rect rect = frame_->GetScreenRect();
  EXPECT_EQ(rect.left, kToolLeft);
  EXPECT_EQ(rect.bottom, kMainTop);
  for (int i = 0; i < ToolDlg::kButtons; ++i) EXPECT_EQ(Screen(i), Expected(i, i == 0 ? 1 : 0)) << i;
  session_->SaveScreenshot("tool-window-built-in-faces");

  for (const int mode : {3, 5, 1}) {
    SCOPED_TRACE(mode);
    dialog_->SetToolMode(static_cast<ViewerTool>(mode));  // button mode - 1
    frame_->RedrawButtons();                              // what the main window asks of its own tool window
    ASSERT_TRUE(session_->WaitUntil([&] { return Screen(mode - 1) == Expected(mode - 1, 1); }));
    for (int i = 0; i < ToolDlg::kButtons; ++i) {
      if (i != mode - 1) {
        EXPECT_EQ(Screen(i), Expected(i, 0)) << i;
      }
    }
    EXPECT_EQ(ToolDlg::LastPushedButton(), mode - 1);
  }
}

// A drag on a button acts in its mode at once and keeps the mode: the zoom button dragged
// down by 100 pixels adds 1.0 to the distance. A drag on the window's own area moves the
// main window (the screen test of the program sees the tool window go with it).
TEST_F(QtToolWindowTest, DragsOnTheButtonsAndTheWindowReachTheMainWindow) {
  if (!xtest::HaveTool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const double distance = dialog_->Live().distance;
  ASSERT_TRUE(xtest::RunTool("xdotool mousemove " + std::to_string(ButtonX(4)) + " " + std::to_string(ButtonY()) +
                             " mousedown 1 sleep 0.1 mousemove_relative 0 50 sleep 0.1 mousemove_relative 0 50"
                             " sleep 0.1 mouseup 1"));
  // The button's release starts the timers again.
  ASSERT_TRUE(session_->WaitUntil([&] { return timers_.IsSet(ViewerDlg::kTimerRotation); }));
  EXPECT_NEAR(dialog_->Live().distance, distance + 1.0, 1e-9);
  EXPECT_EQ(dialog_->ToolMode(), ViewerTool::kZoom);
  ASSERT_TRUE(session_->WaitUntil([&] { return Screen(4) != Expected(4, 0); }));

  // The window's own area: its left margin, beside the first button.
  ASSERT_TRUE(xtest::RunTool("xdotool mousemove " + std::to_string(kToolLeft + 1) + " " +
                             std::to_string(kToolTop + 18) +
                             " mousedown 1 sleep 0.1 mousemove_relative 20 10 sleep 0.1 mousemove_relative 10 10"
                             " sleep 0.1 mouseup 1"));
  ASSERT_TRUE(session_->WaitUntil([&] { return window_.GetScreenRect().left == kMainLeft + 30; }));
  EXPECT_EQ(window_.GetScreenRect().top, kMainTop + 20);
  EXPECT_EQ(dialog_->ToolMode(), ViewerTool::kZoom) << "a drag on the window's area keeps the mode";
}

// A right click on the tool window opens the main window's menu.
TEST_F(QtToolWindowTest, ARightClickOpensTheMainWindowsMenu) {
  if (!xtest::HaveTool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  QStringList texts;
  QTimer poll;
  xtest::WhenUp<QMenu>(
      poll,
      [&](QMenu& menu) {
        for (const QAction* action : menu.actions()) texts << action->text();
        menu.close();
      },
      xtest::OpenPopup);
  ASSERT_TRUE(
      xtest::RunTool("xdotool mousemove " + std::to_string(ButtonX(2)) + " " + std::to_string(ButtonY()) + " click 3"));
  ASSERT_TRUE(session_->WaitUntil([&] { return !texts.isEmpty(); }));
  EXPECT_TRUE(texts.contains(QStringLiteral("ツールウィンドウ表示")));
  EXPECT_TRUE(texts.contains(QStringLiteral("終了")));
}

// A close hides the window and clears the visible flag; the window stays, to be shown again.
TEST_F(QtToolWindowTest, AClosedToolWindowIsHiddenAndShowsAgain) {
  EXPECT_TRUE(tool_->IsVisible());
  frame_->close();
  ASSERT_TRUE(session_->WaitUntil([&] { return session_->PixelAt(ButtonX(0), ButtonY()) == xtest::kRootColour; }));
  EXPECT_FALSE(frame_->isVisible());
  EXPECT_FALSE(tool_->IsVisible());
  ASSERT_EQ(tool_->Frame(), frame_);
  tool_->Show(true);
  EXPECT_TRUE(session_->WaitUntil([&] { return Screen(0) == Expected(0, 1); }));
  EXPECT_TRUE(tool_->IsVisible());
}

// A window manager that starts after the tool window was placed (as one that does not say
// in time what frame it will give) frames it where it stands; the window then moves so that
// its frame, not its client, stands on the main window's top edge, and a hide and a show
// put the frame there again at once.
TEST_F(QtToolWindowTest, AWindowManagerThatFramesItLateGetsItsFramePlacedOnTheMainWindow) {
  if (!xtest::HaveTool("openbox")) GTEST_SKIP() << "openbox is not installed";
  xtest::XClient manager("openbox");
  ASSERT_TRUE(session_->WaitFor([&] { return session_->WindowManagerRunning(); }, 30));
  const unsigned long window = frame_->winId();
  // The frame is on the main window's top edge, left edges together, and holds a title bar.
  auto onTheMainWindow = [&] {
    int x = 0, y = 0, width = 0, height = 0;
    return session_->FrameGeometry(window, &x, &y, &width, &height) && height > ToolDlg::kClientHeight &&
           x == kMainLeft && y + height == kMainTop;
  };
  ASSERT_TRUE(session_->WaitFor(onTheMainWindow, 20));
  const platform::Rect rect = frame_->GetScreenRect();
  EXPECT_EQ(rect.left, kMainLeft);
  EXPECT_EQ(rect.bottom, kMainTop);
  EXPECT_GT(rect.Height(), ToolDlg::kClientHeight);

  tool_->Show(false);
  ASSERT_TRUE(session_->WaitFor([&] { return !session_->Viewable(window); }, 20));
  tool_->Show(true);
  ASSERT_TRUE(session_->WaitFor([&] { return session_->Viewable(window); }, 20));
  EXPECT_TRUE(onTheMainWindow());
}

// Every depth of bitmap becomes the same upright picture; indexed ones through their table.
TEST(QtToolWindowStripTest, BitmapsOfEveryDepthBecomeOpaqueImages) {
  const uint32_t colours[4] = {0x102030, 0xFF0000, 0x00FF00, 0x0000FF};
  for (const int depth : {1, 4, 8, 24, 32}) {
    SCOPED_TRACE(depth);
    platform::Bitmap bitmap;
    ASSERT_TRUE(bitmap.Create(9, 3, depth));
    const int count = depth == 1 ? 2 : 4;
    if (depth <= 8) {
      for (int c = 0; c < count; ++c) {
        bitmap.ColourTable()[c] =
            platform::Rgbq{static_cast<uint8_t>(colours[c]), static_cast<uint8_t>(colours[c] >> 8),
                           static_cast<uint8_t>(colours[c] >> 16), 0};
      }
    }
    // Pixel (x, y) takes colour (x + y) mod count.
    for (int y = 0; y < 3; ++y) {
      uint8_t* row = bitmap.Row(y);
      for (int x = 0; x < 9; ++x) {
        const int c = (x + y) % count;
        if (depth >= 24) {
          uint8_t* p = row + x * (depth / 8);
          p[0] = static_cast<uint8_t>(colours[c]);
          p[1] = static_cast<uint8_t>(colours[c] >> 8);
          p[2] = static_cast<uint8_t>(colours[c] >> 16);
          if (depth == 32) p[3] = 0;  // not read: the faces are opaque
        } else {
          const int bit = x * depth;
          row[bit / 8] |= static_cast<uint8_t>(c << (8 - depth - bit % 8));
        }
      }
    }
    const QImage image = platform::BitmapToImage(bitmap);
    ASSERT_EQ(image.size(), QSize(9, 3));
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 9; ++x) EXPECT_EQ(image.pixel(x, y), 0xFF000000u | colours[(x + y) % count]) << x << "," << y;
  }
  EXPECT_TRUE(platform::BitmapToImage(platform::Bitmap()).isNull());
}

}  // namespace
