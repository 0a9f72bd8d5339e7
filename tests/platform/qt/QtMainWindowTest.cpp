// The viewer's main window on a private X server: left-button drags reach the main
// window's dialog in screen points, its own system menu opens on Alt+Space and on a right
// click with Shift held, "閉じる" closes it once, and a close that comes while a menu is
// open waits until the menu has gone.
#include "viewer/qt/QtMainWindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <memory>
#include <string>

#include "platform/Bitmap.h"
#include "platform/Registry.h"
#include "platform/headless/HeadlessTimers.h"
#include "tests/platform/qt/NestedLoop.h"
#include "tests/platform/qt/ViewerProcess.h"
#include "tests/platform/qt/XvfbSession.h"
#include "viewer/ViewerDlg.h"
#include "viewer/qt/QtViewerUi.h"

namespace {

constexpr int kWindowLeft = 100;
constexpr int kWindowTop = 100;
constexpr int kSize = 120;
constexpr uint32_t kColour = 0xC08040;

class QtMainWindowTest : public xtest::ScreenTest {
 protected:
  void SetUp() override {
    xtest::ScreenTest::SetUp();
    if (!Started()) return;
    ASSERT_FALSE(scratch_.path().empty());
    window_ = std::make_unique<QtMainWindow>();
    ui_ = std::make_unique<QtViewerUi>(window_.get());
    store_ = std::make_unique<platform::RegistryStore>(scratch_.path() + "/registry");
    dialog_ = std::make_unique<ViewerDlg>(*window_, *store_, timers_, *ui_);
    // An opaque square, so that the whole window takes the mouse.
    platform::Bitmap frame;
    ASSERT_TRUE(frame.Create(kSize, kSize, 32));
    for (int32_t y = 0; y < kSize; ++y)
      for (int32_t x = 0; x < kSize; ++x) {
        uint8_t* p = frame.Row(y) + 4 * x;
        p[0] = kColour & 0xFF;
        p[1] = (kColour >> 8) & 0xFF;
        p[2] = kColour >> 16;
        p[3] = 255;
      }
    ASSERT_TRUE(window_->UpdateLayered(frame, platform::LayeredBlend::kOpaque));
    window_->move(kWindowLeft, kWindowTop);
    window_->show();
    window_->SetDialog(dialog_.get(), ui_.get());
    ASSERT_TRUE(session_->WaitUntil(
        [&] { return session_->PixelAt(kWindowLeft + kSize / 2, kWindowTop + kSize / 2) == kColour; }));
  }
  void TearDown() override {
    dialog_.reset();
    ui_.reset();
    window_.reset();
    session_.reset();
  }

  // Opens the system menu with open(), notes its items and where it stands, and lets act
  // answer it from inside its loop.
  void RunSystemMenu(const std::function<void()>& open, const std::function<void(QMenu&)>& act) {
    texts_.clear();
    QTimer poll;
    xtest::WhenUp<QMenu>(
        poll,
        [&](QMenu& menu) {
          for (const QAction* action : menu.actions()) texts_ << action->text();
          menuAt_ = menu.pos();
          act(menu);
        },
        xtest::OpenPopup);
    open();
    ASSERT_TRUE(session_->WaitUntil([&] { return !texts_.isEmpty() && session_->MappedPopups() == 0; }));
  }
  void AltSpace() { xtest::PostKey(*window_, Qt::Key_Space, QStringLiteral(" "), Qt::AltModifier); }

  xtest::ScratchDir scratch_;
  std::unique_ptr<QtMainWindow> window_;
  std::unique_ptr<QtViewerUi> ui_;
  std::unique_ptr<platform::RegistryStore> store_;
  platform::HeadlessTimers timers_{nullptr};
  std::unique_ptr<ViewerDlg> dialog_;
  QStringList texts_;
  QPoint menuAt_;
};

// A drag in zoom mode changes the distance by the screen delta; in move mode the window
// goes by it. The release starts the timers again.
TEST_F(QtMainWindowTest, LeftButtonDragsReachTheDialogInScreenPoints) {
  if (!xtest::HaveTool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  dialog_->SetToolMode(ViewerTool::kZoom);
  const double distance = dialog_->Live().distance;
  const std::string start = std::to_string(kWindowLeft + 60) + " " + std::to_string(kWindowTop + 60);
  ASSERT_TRUE(xtest::RunTool("xdotool mousemove " + start +
                             " mousedown 1 sleep 0.1 mousemove_relative 0 20 sleep 0.1 mousemove_relative 0 20"
                             " sleep 0.1 mouseup 1"));
  ASSERT_TRUE(session_->WaitUntil([&] { return timers_.IsSet(ViewerDlg::kTimerRotation); }));
  EXPECT_NEAR(dialog_->Live().distance, distance + 0.40, 1e-9);
  EXPECT_FALSE(dialog_->Dragging());

  timers_.Kill(ViewerDlg::kTimerRotation);
  dialog_->SetToolMode(ViewerTool::kMove);
  ASSERT_TRUE(xtest::RunTool("xdotool mousemove " + start +
                             " mousedown 1 sleep 0.1 mousemove_relative 20 10 sleep 0.1 mousemove_relative 10 10"
                             " sleep 0.1 mouseup 1"));
  ASSERT_TRUE(session_->WaitUntil([&] { return timers_.IsSet(ViewerDlg::kTimerRotation); }));
  EXPECT_TRUE(session_->WaitUntil([&] { return window_->pos() == QPoint(kWindowLeft + 30, kWindowTop + 20); }));
  EXPECT_TRUE(
      session_->WaitUntil([&] { return session_->PixelAt(kWindowLeft + 30 + 5, kWindowTop + 20 + 5) == kColour; }));
}

// A resize from outside (a frame edge dragged under a window manager that frames the
// window) reaches the dialog as its new client size; the window's own size stays with it.
TEST_F(QtMainWindowTest, AResizeFromOutsideReachesTheDialog) {
  if (!xtest::HaveTool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  ASSERT_TRUE(xtest::RunTool("xdotool windowsize " + std::to_string(window_->winId()) + " 150 90"));
  EXPECT_TRUE(session_->WaitUntil(
      [&] { return dialog_->Live().clientWidth == 150 && dialog_->Live().clientHeight == 90; }, 400))
      << dialog_->Live().clientWidth << " x " << dialog_->Live().clientHeight;
  // Below the smallest size the dialog takes its smallest.
  ASSERT_TRUE(xtest::RunTool("xdotool windowsize " + std::to_string(window_->winId()) + " 20 200"));
  EXPECT_TRUE(session_->WaitUntil(
      [&] { return dialog_->Live().clientWidth == ViewerDlg::kMinTrackSize && dialog_->Live().clientHeight == 200; },
      400))
      << dialog_->Live().clientWidth << " x " << dialog_->Live().clientHeight;
}

// Alt+Space opens the system menu at the window's corner, a right click with Shift held at
// the mouse; both hold "閉じる" and the items start-up appends.
TEST_F(QtMainWindowTest, AltSpaceAndShiftRightClickOpenTheSystemMenu) {
  const QStringList expected = {QStringLiteral("閉じる(&C)"), QString(), QStringLiteral("この作品について(&A)"),
                                QStringLiteral("設定を削除して終了(&X)")};
  RunSystemMenu([&] { AltSpace(); }, [](QMenu& menu) { xtest::PostKey(menu, Qt::Key_Escape); });
  EXPECT_EQ(texts_, expected);
  EXPECT_EQ(menuAt_, QPoint(kWindowLeft, kWindowTop));
  EXPECT_EQ(window_->Dialog(), dialog_.get());

  if (!xtest::HaveTool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  RunSystemMenu(
      [&] {
        ASSERT_TRUE(xtest::RunTool("xdotool mousemove " + std::to_string(kWindowLeft + 50) + " " +
                                   std::to_string(kWindowTop + 40) + " keydown shift click 3 keyup shift"));
      },
      [](QMenu& menu) { xtest::PostKey(menu, Qt::Key_Escape); });
  EXPECT_EQ(texts_, expected);
  EXPECT_EQ(menuAt_, QPoint(kWindowLeft + 50, kWindowTop + 40));
  EXPECT_TRUE(window_->isVisible());
}

// "閉じる" closes the window through its close path: the dialog is let go, once.
TEST_F(QtMainWindowTest, CloseFromTheSystemMenuClosesTheWindowOnce) {
  RunSystemMenu([&] { AltSpace(); }, [](QMenu& menu) { xtest::PostKey(menu, Qt::Key_C, QStringLiteral("c")); });
  EXPECT_TRUE(session_->WaitUntil([&] { return !window_->isVisible(); }));
  EXPECT_EQ(window_->Dialog(), nullptr);
  // A second close finds no dialog to shut down.
  window_->close();
  EXPECT_EQ(window_->Dialog(), nullptr);
}

// A close while the menu runs its loop (a signal, the window manager) ends the menu first;
// the window closes after the code that opened the menu has returned.
TEST_F(QtMainWindowTest, ACloseWhileAMenuIsOpenWaitsUntilTheMenuHasGone) {
  bool keptDuringMenu = false;
  RunSystemMenu([&] { AltSpace(); },
                [&](QMenu&) {
                  window_->close();
                  keptDuringMenu = window_->Dialog() == dialog_.get() && window_->isVisible();
                });
  EXPECT_TRUE(keptDuringMenu);
  EXPECT_TRUE(session_->WaitUntil([&] { return window_->Dialog() == nullptr && !window_->isVisible(); }));
}

}  // namespace
