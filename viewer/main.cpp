// The viewer program: one character standing free on the desktop.
//
// Start: the Qt environment (X11, whole pixels), the application, the Qt services; then the
// main window runs its start-up; its timers, mouse, menus and dialogs are Qt's (viewer/qt/).
// The program ends when the window is closed (by the window manager, by "閉じる" or
// "終了", or SIGTERM / SIGINT, which close it as the user would), after the window's
// shut-down has saved the settings; last the engine's singletons go.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <string>
#include <vector>

#include "platform/GlContext.h"
#include "platform/Registry.h"
#include "platform/qt/QtServices.h"
#include "platform/qt/QtTimers.h"
#include "viewer/AppendedArchive.h"
#include "viewer/ViewerApp.h"
#include "viewer/ViewerDlg.h"
#include "viewer/qt/QtMainWindow.h"
#include "viewer/qt/QtViewerIcon.h"
#include "viewer/qt/QtViewerUi.h"

namespace {

int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char c = 1;
  [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &c, 1);
}

}  // namespace

int main(int argc, char** argv) {
  platform::PrepareQtEnvironment();
  platform::PrepareGlEnvironment();
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(ViewerIcon());
  int status = 0;
  {
    // Every text of the program's own is Japanese: Qt's stock buttons and dialogs are too,
    // whatever the system's locale.
    platform::QtServices services("ja");
    platform::RegistryStore store;
    QtMainWindow window;
    // The timers reach the dialog only while the window hands it events: not before its
    // start-up has ended, nor from its close on.
    platform::QtTimers timers([&window](uint32_t id) {
      if (ViewerDlg* dialog = window.Dialog()) dialog->OnTimer(id);
    });
    QtViewerUi ui(&window);
    ViewerDlg dialog(window, store, timers, ui);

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
    if (dialog.CloseRequested()) {
      dialog.OnClose();
      status = 1;
    } else {
      window.SetDialog(&dialog, &ui);
      app.exec();
    }
  }
  DeleteEngineSingletons();
  return status;
}
