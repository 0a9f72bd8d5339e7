#pragma once
// The Qt implementations of the platform services, for the viewer program (never linked
// into the engine). Make one QtServices after the QApplication: it installs every service
// for its lifetime and loads Qt's own translations (the buttons of message boxes, the
// file dialog's texts) for the language the program asks for, or else the system's.
//
// The program's string table holds no texts, so the headless one serves there too; the
// registry is the settings file of platform/Registry.h either way; the clock is the
// system's.
#include <memory>
#include <string>

#include "platform/Clipboard.h"
#include "platform/Cursor.h"
#include "platform/KeyState.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/Sound.h"
#include "platform/WebBrowser.h"
#include "platform/Window.h"

class QSoundEffect;
class QTranslator;

namespace platform {

// A modal Qt message box: the button set and icon of the style, Qt's button texts.
class QtMessageBox final : public MessageBox {
 public:
  int Show(const std::string& text, const std::string& caption, unsigned style) override;
  void Beep(unsigned type) override;
};

// Hides every top-level window and hands what is queued to the display server, so that
// nothing is left on the screen when the process ends without running its destructors.
class QtProcess final : public Process {
 public:
  void ShutdownUi() override;
};

// The wait cursor as the application's override cursor; the arrow takes it off again.
class QtCursor final : public Cursor {
 public:
  void Set(CursorShape shape) override;

 private:
  bool waiting_ = false;
};

// The modifier keys as the display server reports them now (not as the last event said).
// Keys other than Shift, Ctrl and Alt are never reported down.
class QtKeyState final : public KeyState {
 public:
  bool IsDown(int32_t virtualKey) override;
};

class QtClipboard final : public Clipboard {
 public:
  bool SetBitmap(Bitmap bitmap) override;
};

// The primary screen's size in pixels.
class QtScreen final : public Screen {
 public:
  int32_t PrimaryWidth() const override;
  int32_t PrimaryHeight() const override;
};

class QtWebBrowser final : public WebBrowser {
 public:
  bool Open(const std::string& address) override;
};

// Plays through Qt Multimedia; one sound at a time.
class QtSound final : public Sound {
 public:
  QtSound();
  ~QtSound() override;
  bool PlayWave(const std::string& path) override;

 private:
  std::unique_ptr<QSoundEffect> effect_;
};

// Sets what the Qt platform needs before the QApplication is made: X11 (through XWayland
// on a Wayland session), since Wayland lets no program place its own window and the
// layered window cuts its X shape; and one Qt pixel per screen pixel, since frames are
// shown pixel for pixel. A variable the user has set keeps its value.
void PrepareQtEnvironment();

class QtServices {
 public:
  // language: the language of Qt's own texts as a locale name ("ja"); empty for the
  // system's. A program whose own texts are all in one language asks for it, so that
  // the stock buttons and dialogs speak it too, whatever the system's locale.
  explicit QtServices(const std::string& language = std::string());
  ~QtServices();
  QtServices(const QtServices&) = delete;
  QtServices& operator=(const QtServices&) = delete;

 private:
  QtMessageBox messageBox_;
  QtProcess process_;
  QtCursor cursor_;
  QtKeyState keyState_;
  QtClipboard clipboard_;
  QtScreen screen_;
  QtWebBrowser browser_;
  QtSound sound_;
  std::unique_ptr<QTranslator> translator_;
  ScopedService<MessageBox> installedMessageBox_{&messageBox_};
  ScopedService<Process> installedProcess_{&process_};
  ScopedService<Cursor> installedCursor_{&cursor_};
  ScopedService<KeyState> installedKeyState_{&keyState_};
  ScopedService<Clipboard> installedClipboard_{&clipboard_};
  ScopedService<Screen> installedScreen_{&screen_};
  ScopedService<WebBrowser> installedBrowser_{&browser_};
  ScopedService<Sound> installedSound_{&sound_};
};

}  // namespace platform
