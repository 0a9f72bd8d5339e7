// The viewer program: one character standing free on the desktop.
//
// Start: the Qt environment (X11, whole pixels), the application, the Qt services; then the
// main window runs its start-up. The program ends when the window is closed (by the window
// manager, or SIGTERM / SIGINT, which close it as the user would), after the window's
// shut-down has saved the settings; last the engine's singletons go.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QSocketNotifier>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/qt/QtLayeredWindow.h"
#include "platform/qt/QtServices.h"
#include "platform/qt/QtTimers.h"
#include "viewer/AppendedArchive.h"
#include "viewer/ViewerApp.h"
#include "viewer/ViewerDlg.h"
#include "viewer/ViewerUi.h"

namespace {

int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char c = 1;
  [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &c, 1);
}

// The main window: the layered window whose close runs the viewer's shut-down once.
class MainWindow final : public platform::QtLayeredWindow {
 public:
  void SetDialog(ViewerDlg* dialog) { dialog_ = dialog; }

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (dialog_) {
      ViewerDlg* dialog = dialog_;
      dialog_ = nullptr;
      dialog->OnClose();
    }
    event->accept();
    QApplication::quit();
  }

 private:
  ViewerDlg* dialog_ = nullptr;
};

// The windows around the main window until the program has its own: every menu and
// dialog answers as a user who cancels it, no tool window is made, and a close request
// closes the main window through its normal close path.
class CancellingViewerUi final : public ViewerUi {
 public:
  explicit CancellingViewerUi(QWidget& window) : window_(window) {}
  int32_t TrackPopupMenu(const PopupMenu&, int32_t, int32_t) override { return 0; }
  void RunAboutBox(const AboutTexts&) override {}
  bool RunTimerDialog(AlarmSettings&, const std::vector<std::string>&) override { return false; }
  std::unique_ptr<ToolWindowFrame> CreateToolWindow(ToolDlg&, const platform::Bitmap&) override { return nullptr; }
  void RequestClose() override { window_.close(); }

 private:
  QWidget& window_;
};

}  // namespace

int main(int argc, char** argv) {
  platform::PrepareQtEnvironment();
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  int status = 0;
  {
    platform::QtServices services;
    platform::RegistryStore store;
    MainWindow window;
    ViewerDlg* timerTarget = nullptr;
    platform::QtTimers timers([&timerTarget](uint32_t id) {
      if (timerTarget) timerTarget->OnTimer(id);
    });
    CancellingViewerUi ui(window);
    ViewerDlg dialog(window, store, timers, ui);
    timerTarget = &dialog;

    // A signal asks the window to close, so that the settings are saved as at any close.
    std::unique_ptr<QSocketNotifier> notifier;
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
      notifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
      QObject::connect(notifier.get(), &QSocketNotifier::activated, [&window] {
        char c;
        while (::read(gSignalPipe[0], &c, 1) > 0) {
        }
        window.close();
      });
      struct sigaction action = {};
      action.sa_handler = OnSignal;
      sigemptyset(&action.sa_mask);
      ::sigaction(SIGTERM, &action, nullptr);
      ::sigaction(SIGINT, &action, nullptr);
    }

    const std::vector<std::string> args(argv + 1, argv + argc);
    dialog.OnInitDialog(ProgramFilePath(), args);
    window.setWindowTitle(QString::fromStdString(dialog.Title()));
    if (dialog.CloseRequested()) {
      dialog.OnClose();
      status = 1;
    } else {
      window.SetDialog(&dialog);
      app.exec();
    }
  }
  DeleteEngineSingletons();
  return status;
}
