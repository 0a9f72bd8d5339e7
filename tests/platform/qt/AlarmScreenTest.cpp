// The alarm on the screen: the main window on the demo work, in this process, on a private
// X server. A countdown of one minute is set in the alarm dialog with the server's mouse
// and keyboard (xdotool); the test fires the countdown's timer itself instead of waiting
// the minute, and the picture on the screen changes to the pose the action shows.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/EngineGlobals.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "platform/headless/HeadlessTimers.h"
#include "tests/platform/qt/NestedLoop.h"
#include "tests/platform/qt/ViewerProcess.h"
#include "tests/platform/qt/XvfbSession.h"
#include "tests/support/RecordingMessageBox.h"
#include "viewer/AlarmClock.h"
#include "viewer/ViewerApp.h"
#include "viewer/ViewerDlg.h"
#include "viewer/qt/QtMainWindow.h"
#include "viewer/qt/QtTimerDlg.h"
#include "viewer/qt/QtViewerUi.h"

namespace {

// The screen point at the middle of a control, for the server's mouse.
std::string Middle(const QWidget* control) {
  const QPoint p = control->mapToGlobal(control->rect().center());
  return std::to_string(p.x()) + " " + std::to_string(p.y());
}

// A check box takes clicks on its box and text only, at its left end.
std::string OnBox(const QWidget* box) {
  const QPoint p = box->mapToGlobal(QPoint(8, box->height() / 2));
  return std::to_string(p.x()) + " " + std::to_string(p.y());
}

class AlarmScreenTest : public xtest::DemoWorkTest {
 protected:
  void SetUp() override {
    if (!xtest::HaveTool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    xtest::DemoWorkTest::SetUp();
  }
  void TearDown() override {
    session_.reset();
    DeleteEngineSingletons();
  }

  RecordingMessageBox box_;
  platform::ScopedService<platform::MessageBox> scopedBox_{&box_};
};

TEST_F(AlarmScreenTest, ACountdownSetInTheDialogChangesThePictureWhenItFires) {
  platform::RegistryStore store(scratch_.path() + "/registry");
  QtMainWindow window;
  platform::HeadlessTimers timers([&window](uint32_t id) {
    if (ViewerDlg* dialog = window.Dialog()) dialog->OnTimer(id);
  });
  QtViewerUi ui(&window);
  ViewerDlg dialog(window, store, timers, ui);
  ASSERT_TRUE(dialog.OnInitDialog(scratch_.path() + "/program", {"/pre", content_}));
  window.SetDialog(&dialog, &ui);
  ASSERT_EQ(dialog.PoseCount(), 3);
  ASSERT_EQ(dialog.Live().poseIndex, 0);

  const platform::ScreenRect r = window.GetScreenRect();
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  auto shown = [&] { return session_->Pixels(r.left, r.top, w, h); };
  auto modelPixels = [&](const std::vector<uint32_t>& pixels) {
    int n = 0;
    for (uint32_t p : pixels) n += p != xtest::kRootColour;
    return n;
  };
  ASSERT_TRUE(session_->WaitUntil([&] { return modelPixels(shown()) > 500; })) << "the model never showed";
  const std::vector<uint32_t> before = shown();

  // The action the user chose earlier: show pose 3. The countdown field holds 5 minutes.
  dialog.Alarm().Settings().action = true;
  dialog.Alarm().Settings().actionKind = 2;
  dialog.Alarm().Settings().countdownLength = 5;

  bool typed = false;
  std::string seen;
  QTimer poll;
  // The server's mouse reaches the dialog once its window is on the screen.
  auto exposedModal = []() -> QWidget* {
    QWidget* modal = QApplication::activeModalWidget();
    return modal != nullptr && modal->windowHandle() && modal->windowHandle()->isExposed() ? modal : nullptr;
  };
  const std::function<void(QtTimerDlg&)> fill = [&](QtTimerDlg& shown) {
    QtTimerDlg* timerDialog = &shown;
    // "タイマーを使用する", then one minute typed over the five, then OK.
    const auto* edit = qobject_cast<QLineEdit*>(timerDialog->Control(QtTimerDlg::kCountdown));
    // Without a window manager the keyboard goes to the window that the server focuses.
    const bool focused = xtest::RunTool("xdotool search --sync --onlyvisible --name 'タイマー設定' windowfocus --sync");
    const bool checked =
        xtest::RunTool("xdotool mousemove " + OnBox(timerDialog->Control(QtTimerDlg::kCountdownOn)) + " click 1") &&
        session_->WaitUntil([&] { return edit->isEnabled(); }, 200);
    typed = focused && checked && xtest::RunTool("xdotool mousemove " + Middle(edit) + " click 1") &&
            session_->WaitUntil([&] { return edit->hasFocus(); }, 200) && xtest::RunTool("xdotool key ctrl+a type 1") &&
            session_->WaitUntil([&] { return edit->text() == QStringLiteral("1"); }, 200);
    seen = edit->text().toStdString() + (focused ? "" : ", not focused") + (checked ? "" : ", not checked") +
           (edit->hasFocus() ? "" : ", the field without focus");
    // OK closes the dialog once its click has come; whatever the server did, the dialog
    // does not stay open.
    if (!xtest::RunTool("xdotool mousemove " + Middle(timerDialog->Control(QtTimerDlg::kOk)) + " click 1") ||
        !session_->WaitUntil([&] { return !timerDialog->isVisible(); })) {
      seen += ", OK did not close the dialog";
      timerDialog->reject();
    }
  };
  xtest::WhenUp<QtTimerDlg>(poll, fill, exposedModal);
  dialog.OnCommand(40004);
  ASSERT_TRUE(typed) << "the field shows " << seen;
  EXPECT_TRUE(box_.texts.empty());
  EXPECT_TRUE(dialog.Alarm().Settings().countdownOn);
  EXPECT_EQ(dialog.Alarm().Settings().countdownLength, 1);
  ASSERT_EQ(timers.IntervalOf(ViewerDlg::kTimerCountdown), 60000u);

  // Nothing changes until the countdown fires; then pose 3 shows.
  EXPECT_EQ(dialog.Live().poseIndex, 0);
  ASSERT_TRUE(timers.Fire(ViewerDlg::kTimerCountdown));
  EXPECT_EQ(dialog.Live().poseIndex, 2);
  EXPECT_FALSE(timers.IsSet(ViewerDlg::kTimerCountdown));
  auto changed = [&] {
    const std::vector<uint32_t> now = shown();
    if (now.size() != before.size()) return false;
    int differing = 0;
    for (size_t i = 0; i < now.size(); ++i) differing += now[i] != before[i];
    return differing > 200;
  };
  EXPECT_TRUE(session_->WaitUntil(changed)) << "the picture did not change";
  session_->SaveScreenshot("alarm-countdown-fired");

  window.close();
  EXPECT_EQ(window.Dialog(), nullptr);
}

}  // namespace
