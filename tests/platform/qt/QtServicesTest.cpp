// The Qt services on a private X server: message boxes and their answers, timers, the
// modifier keys as the server reports them, the clipboard, the cursor, the screen, window
// rectangles and the refusals of the browser and sound services.
#include "platform/qt/QtServices.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <QAbstractButton>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPalette>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/KeyState.h"
#include "platform/qt/QtTimers.h"
#include "platform/qt/QtWindow.h"
#include "tests/platform/qt/XvfbSession.h"

namespace {

// Exercises the Qt platform layer against a live X display. For each fixture test a fresh Xvfb
// session is started and a QtServices object is built on top of it; the test then reaches the
// services through free functions such as ShowMessageBox or through Service<T>::Get(). A message
// box blocks its caller, so it is answered from a timer that fires inside the box's own event
// loop. Other effects that arrive later are awaited with WaitUntil. The tests outside the fixture
// change environment variables first and build what they need themselves.
class QtServicesTest : public testing::Test {
 protected:
  // A skip here returns at once and GoogleTest then leaves out the test body, so the bodies may
  // use session_ and services_ without checking them. The session must come up first, as the
  // services need its display.
  void SetUp() override {
    if (!xtest::HaveTool("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    session_ = std::make_unique<xtest::XvfbSession>();
    if (!session_->ok()) GTEST_SKIP() << "Xvfb did not start";
    services_ = std::make_unique<platform::QtServices>();
  }
  // Undoes SetUp in reverse, so the services are gone before their display is. GoogleTest calls
  // this after a skipped SetUp too, when the pointers may still be null; reset() accepts that.
  void TearDown() override {
    services_.reset();
    session_.reset();
  }

  // Shows a message box through the installed service and lets act answer it once it is
  // up; returns the service's answer.
  int ShowAndAnswer(const std::string& text, const std::string& caption, unsigned style,
                    const std::function<void(QMessageBox&)>& act) {
    // The timer has to run before ShowMessageBox is called, because that call does not return
    // until the box is answered. Being local, it also ends with this call and cannot answer a
    // later box.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      // Until the box is up there is no active modal widget, or one of another type, and the cast
      // gives null; the tick then does nothing and the next one looks again 10 ms later.
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      // Stopped before act runs, so that a tick arriving while act works on the box cannot answer
      // it a second time.
      poll.stop();
      act(*box);
    });
    poll.start();
    return platform::ShowMessageBox(text, caption, style);
  }

  std::unique_ptr<xtest::XvfbSession> session_;
  // Declared after session_, so plain destruction would also take the services down before the
  // session.
  std::unique_ptr<platform::QtServices> services_;
};

TEST_F(QtServicesTest, MessageBoxesShowTheirTextIconAndButtonsAndReturnTheAnswer) {
  struct Case {
    unsigned style;
    QMessageBox::StandardButton click;  // NoButton: the escape key
    int answer;
    QMessageBox::Icon icon;
  };
  // The NoButton rows fix what escape means for each set of buttons: Cancel in an OK/Cancel box,
  // No in a Yes/No box, and OK where OK is the sole button.
  const Case cases[] = {
      {platform::kMbOk | platform::kMbIconError, QMessageBox::Ok, platform::kIdOk, QMessageBox::Critical},
      {platform::kMbOkCancel | platform::kMbIconWarning, QMessageBox::Cancel, platform::kIdCancel,
       QMessageBox::Warning},
      {platform::kMbOkCancel, QMessageBox::NoButton, platform::kIdCancel, QMessageBox::NoIcon},
      {platform::kMbYesNo | platform::kMbIconQuestion, QMessageBox::Yes, platform::kIdYes, QMessageBox::Question},
      {platform::kMbYesNo | platform::kMbIconQuestion, QMessageBox::No, platform::kIdNo, QMessageBox::Question},
      {platform::kMbYesNo, QMessageBox::NoButton, platform::kIdNo, QMessageBox::NoIcon},
      {platform::kMbOk | platform::kMbIconInformation, QMessageBox::NoButton, platform::kIdOk,
       QMessageBox::Information},
  };
  for (const Case& c : cases) {
    // Copied out of the box while it is open and compared after the call has returned, when the
    // box can no longer be asked.
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    const int answer =
        ShowAndAnswer("ポーズ読み込みに失敗しました。\r\n [0x0131]", "エラー", c.style, [&](QMessageBox& box) {
          text = box.text();
          title = box.windowTitle();
          icon = box.icon();
          buttons = box.standardButtons();
          if (c.click == QMessageBox::NoButton) {
            // sendEvent delivers before it returns and does not take ownership, so the event can
            // live on the stack; a posted event could not.
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&box, &escape);
          } else {
            box.button(c.click)->click();
          }
        });
    EXPECT_EQ(answer, c.answer) << c.style;
    // The \r\n in the text passed in is expected to reach the box as a single \n.
    EXPECT_EQ(text, QString::fromUtf8("ポーズ読み込みに失敗しました。\n [0x0131]")) << c.style;
    EXPECT_EQ(title, QString::fromUtf8("エラー"));
    EXPECT_EQ(icon, c.icon) << c.style;
    // The style holds the icon flag as well, so the low four bits are masked out to find the set
    // of buttons. Whatever is neither Yes/No nor OK/Cancel in this table has OK alone.
    const QMessageBox::StandardButtons want =
        (c.style & 0xF) == platform::kMbYesNo      ? (QMessageBox::Yes | QMessageBox::No)
        : (c.style & 0xF) == platform::kMbOkCancel ? (QMessageBox::Ok | QMessageBox::Cancel)
                                                   : QMessageBox::StandardButtons(QMessageBox::Ok);
    EXPECT_EQ(buttons, want) << c.style;
  }
  platform::MessageBeep(0);  // must not need anything but the display
}

TEST(QtServicesLanguageTest, ButtonsCarryQtsOwnTextsInTheSystemsLanguage) {
  const std::string qm = QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString() + "/qtbase_ja.qm";
  // Without this file Qt has no Japanese to offer and would keep its English texts, so the test
  // could not pass.
  if (!std::filesystem::exists(qm)) GTEST_SKIP() << "Qt's Japanese texts are not installed";
  if (!xtest::HaveTool("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  // The locale must be in the environment before the session and the services are built. LC_ALL
  // overrides LANG and the other LC_ variables.
  setenv("LC_ALL", "ja_JP.UTF-8", 1);
  setenv("LANG", "ja_JP.UTF-8", 1);
  xtest::XvfbSession session;
  if (!session.ok()) GTEST_SKIP() << "Xvfb did not start";
  platform::QtServices services;
  QString yes;
  QTimer poll;
  poll.setInterval(10);
  // Counts the ticks on which the box was already exposed. The first nine return; the tenth, some
  // 90 ms after the first, takes the picture and answers.
  int shown = 0;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // windowHandle() is null until the native window exists, and isExposed() asks more than
    // isVisible(): the window system must really be showing it, which the screenshot depends on.
    if (box == nullptr || box->windowHandle() == nullptr || !box->windowHandle()->isExposed()) return;
    if (++shown < 10) return;  // painted by now, for the screenshot
    poll.stop();
    session.SaveScreenshot("message-box-ja");
    yes = box->button(QMessageBox::Yes)->text();
    box->button(QMessageBox::Yes)->click();
  });
  poll.start();
  EXPECT_EQ(platform::ShowMessageBox("キャッシュの使用", "キャッシュの使用", platform::kMbYesNo), platform::kIdYes);
  EXPECT_FALSE(yes.isEmpty());
  // Both spellings are ruled out, since the & that marks a mnemonic may or may not be there;
  // either one would mean that the English text was left in place.
  EXPECT_NE(yes, QStringLiteral("&Yes"));
  EXPECT_NE(yes, QStringLiteral("Yes"));
}

// A program whose own texts are Japanese asks for Qt's Japanese texts and gets them in the
// C locale too: the cache question's buttons read はい and いいえ.
TEST(QtServicesLanguageTest, ButtonsCarryTheLanguageAskedForInTheCLocale) {
  const std::string qm = QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString() + "/qtbase_ja.qm";
  if (!std::filesystem::exists(qm)) GTEST_SKIP() << "Qt's Japanese texts are not installed";
  if (!xtest::HaveTool("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  // Replaces whatever the process had before, including the Japanese locale that the test above
  // sets and leaves. LANGUAGE goes too, so Japanese can come only from the argument given to
  // QtServices.
  setenv("LC_ALL", "C", 1);
  setenv("LANG", "C", 1);
  unsetenv("LANGUAGE");
  xtest::XvfbSession session;
  if (!session.ok()) GTEST_SKIP() << "Xvfb did not start";
  platform::QtServices services("ja");
  QString yes, no;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || box->windowHandle() == nullptr || !box->windowHandle()->isExposed()) return;
    poll.stop();
    yes = box->button(QMessageBox::Yes)->text();
    no = box->button(QMessageBox::No)->text();
    session.SaveScreenshot("message-box-c-locale");
    box->button(QMessageBox::No)->click();
  });
  poll.start();
  EXPECT_EQ(platform::ShowMessageBox("キャッシュを有効にしてよろしいですか", "キャッシュの使用", platform::kMbYesNo),
            platform::kIdNo);
  // Only the start is compared, because a Japanese button text may end in a mnemonic such as (&Y).
  EXPECT_TRUE(yes.startsWith(QString::fromUtf8("はい"))) << yes.toStdString();
  EXPECT_TRUE(no.startsWith(QString::fromUtf8("いいえ"))) << no.toStdString();
}

TEST_F(QtServicesTest, TimersFireByIdUntilKilledAndMayBeReArmedFromTheirHandler) {
  std::vector<uint32_t> fired;
  // The handler needs the object it is being passed to, which does not exist yet. The pointer is
  // filled in before the first Set, so no firing can find it null.
  platform::QtTimers* self = nullptr;
  platform::QtTimers timers([&](uint32_t id) {
    fired.push_back(id);
    // Timer 16 fires every 5 ms. Its third firing makes the size 3, kills 16 and sets timer 4 to 1
    // ms; 4 kills itself on its first firing, which gives 16, 16, 16, 4.
    if (id == 16 && fired.size() == 3) {
      self->Kill(16);
      self->Set(4, 1);
    } else if (id == 4) {
      self->Kill(4);
    }
  });
  self = &timers;
  timers.Set(16, 5);
  EXPECT_TRUE(timers.IsSet(16));
  // At least four, not exactly four: a surplus firing then ends the wait and shows up in the
  // comparison below.
  ASSERT_TRUE(session_->WaitUntil([&] { return fired.size() >= 4; }));
  EXPECT_EQ(fired, (std::vector<uint32_t>{16, 16, 16, 4}));
  EXPECT_FALSE(timers.IsSet(16));
  EXPECT_FALSE(timers.IsSet(4));
  // Nothing fires once every timer is killed: a timer of ten of the killed one's intervals,
  // set after the kills, fires after any of them would have.
  bool later = false;
  QTimer::singleShot(50, [&later] { later = true; });
  ASSERT_TRUE(session_->WaitUntil([&] { return later; }));
  EXPECT_EQ(fired.size(), 4u);
}

TEST_F(QtServicesTest, ModifierKeysAreReadFromTheServerAsTheyAreNow) {
  if (!xtest::HaveTool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  struct Case {
    const char* key;
    int32_t vk;
  };
  const Case cases[] = {{"ctrl", platform::kVkControl}, {"shift", platform::kVkShift}, {"alt", platform::kVkMenu}};
  for (const Case& c : cases) {
    EXPECT_FALSE(platform::IsKeyDown(c.vk)) << c.key;
    ASSERT_TRUE(xtest::RunTool(std::string("xdotool keydown ") + c.key));
    EXPECT_TRUE(session_->WaitUntil([&] { return platform::IsKeyDown(c.vk); })) << c.key;
    // A key that is not held must read as up, or a function that answers true whenever anything is
    // pressed would pass.
    EXPECT_FALSE(platform::IsKeyDown('A'));
    // The server keeps a key down until it is released, so each key must go up again before the
    // next case starts.
    ASSERT_TRUE(xtest::RunTool(std::string("xdotool keyup ") + c.key));
    EXPECT_TRUE(session_->WaitUntil([&] { return !platform::IsKeyDown(c.vk); })) << c.key;
  }
}

TEST_F(QtServicesTest, ClipboardCursorScreenAndWindowPlaces) {
  platform::Bitmap picture;
  ASSERT_TRUE(picture.Create(2, 2, 24));
  // Two pixels in blue, green, red order. The first, 10, 20, 30, reads as 0x1E140A with red in
  // front; the second, 40, 50, 60, as 0x3C3228.
  const uint8_t top[6] = {10, 20, 30, 40, 50, 60};
  std::copy(top, top + 6, picture.Row(0));
  ASSERT_TRUE(platform::PutBitmapOnClipboard(std::move(picture)));
  const QImage copied = QGuiApplication::clipboard()->image();
  ASSERT_EQ(copied.size(), QSize(2, 2));
  EXPECT_EQ(copied.pixel(0, 0) & 0xFFFFFFu, 0x1E140Au);  // R 30, G 20, B 10
  EXPECT_EQ(copied.pixel(1, 0) & 0xFFFFFFu, 0x3C3228u);
  // Row 1 was never written, so black here shows both that Create clears the pixels and that
  // Row(0) is the top of the picture.
  EXPECT_EQ(copied.pixel(0, 1) & 0xFFFFFFu, 0u);
  platform::Bitmap grey;
  ASSERT_TRUE(grey.Create(2, 2, 8));
  EXPECT_FALSE(platform::PutBitmapOnClipboard(std::move(grey)));

  platform::SetCursor(platform::CursorShape::kWait);
  // The repeat matters: Qt stacks override cursors, so if each call pushed one, the single kArrow
  // below would leave the other in force and overrideCursor() would not be null.
  platform::SetCursor(platform::CursorShape::kWait);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  platform::SetCursor(platform::CursorShape::kArrow);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  EXPECT_EQ(platform::Service<platform::Screen>::Get().PrimaryWidth(), xtest::kScreenWidth);
  EXPECT_EQ(platform::Service<platform::Screen>::Get().PrimaryHeight(), xtest::kScreenHeight);

  // Without a frame the window's outer rectangle and its client area are the same, so the numbers
  // below are exactly those passed to MoveResize: right is 10 + 100 and bottom 20 + 50.
  QWidget widget(nullptr, Qt::Window | Qt::FramelessWindowHint);
  platform::QtWindow window(&widget);
  window.MoveResize(10, 20, 100, 50);
  window.Show();
  ASSERT_TRUE(session_->WaitUntil([&] { return widget.isVisible(); }));
  EXPECT_TRUE(window.IsVisible());
  platform::ScreenRect rect = window.GetScreenRect();
  EXPECT_EQ(rect.left, 10);
  EXPECT_EQ(rect.top, 20);
  EXPECT_EQ(rect.right, 110);
  EXPECT_EQ(rect.bottom, 70);
  window.MoveTo(30, 40);
  rect = window.GetScreenRect();
  EXPECT_EQ(rect.left, 30);
  EXPECT_EQ(rect.Width(), 100);

  // The ending process hides the windows without closing them.
  bool closed = false;
  // Notes whether a close event ever arrives. The flag belongs to the test and is declared before
  // the widget, so it outlives it.
  class CloseWatch : public QWidget {
   public:
    explicit CloseWatch(bool* closed) : QWidget(nullptr, Qt::Window), closed_(closed) {}

   protected:
    void closeEvent(QCloseEvent* event) override {
      *closed_ = true;
      QWidget::closeEvent(event);
    }

   private:
    bool* closed_;
  } watched(&closed);
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(200, 0, 200));
  watched.setPalette(palette);
  watched.setAutoFillBackground(true);
  watched.setGeometry(300, 300, 50, 50);
  watched.show();
  // Waits for the colour on the server, not for isVisible(), which turns true before anything is
  // painted. The point lies inside the 50 x 50 square at (300, 300), and 200, 0, 200 is 0xC800C8.
  ASSERT_TRUE(session_->WaitUntil([&] { return session_->PixelAt(320, 320) == 0xC800C8u; }));
  platform::Service<platform::Process>::Get().ShutdownUi();
  EXPECT_FALSE(widget.isVisible());
  EXPECT_FALSE(watched.isVisible());
  EXPECT_FALSE(closed);
  // Gone from the screen at once, without a turn of the event loop.
  EXPECT_EQ(session_->PixelAt(320, 320), xtest::kRootColour);
}

TEST(QtEnvironmentTest, X11AndWholePixelsUnlessTheUserChoseOtherwise) {
  unsetenv("QT_QPA_PLATFORM");
  // The two rounds mirror each other: in each, one variable is set and must be kept, and the other
  // is missing and must get its default.
  setenv("QT_ENABLE_HIGHDPI_SCALING", "1", 1);
  platform::PrepareQtEnvironment();
  EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), "xcb");
  EXPECT_STREQ(std::getenv("QT_ENABLE_HIGHDPI_SCALING"), "1");
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  unsetenv("QT_ENABLE_HIGHDPI_SCALING");
  platform::PrepareQtEnvironment();
  EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), "offscreen");
  EXPECT_STREQ(std::getenv("QT_ENABLE_HIGHDPI_SCALING"), "0");
}

TEST_F(QtServicesTest, JapaneseTextsHaveAFont) {
  EXPECT_FALSE(QFontDatabase::families(QFontDatabase::Japanese).isEmpty());
  bool found = false;
  for (const QString& family : QFontDatabase::families(QFontDatabase::Japanese)) {
    // A family can be listed for Japanese without holding a given character, so the glyph itself
    // is looked up; one family that has it is enough.
    if (QFontMetrics(QFont(family)).inFont(QChar(0x30DD))) found = true;  // ポ
  }
  EXPECT_TRUE(found);
}

TEST_F(QtServicesTest, BrowserAndSoundRefuseWhatTheyMustNotOpen) {
  EXPECT_FALSE(platform::OpenWebAddress("file:///etc/passwd"));
  EXPECT_FALSE(platform::Service<platform::WebBrowser>::Get().Open("javascript:alert(1)"));
  EXPECT_FALSE(platform::Service<platform::WebBrowser>::Get().Open("/usr/bin/xterm"));
  EXPECT_FALSE(platform::PlayWaveFile("/nonexistent/alarm.wav"));
  EXPECT_FALSE(platform::PlayWaveFile(""));
  EXPECT_FALSE(platform::PlayWaveFile("/tmp"));  // a folder is no sound
}

TEST_F(QtServicesTest, AWaveFileStartsPlayingWithoutHoldingTheCaller) {
  // A tenth of a second of silence: 8-bit mono at 8000 Hz.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("crviewer-test-alarm-" + std::to_string(getpid()) + ".wav")).string();
  {
    // Writes a number lowest byte first, as WAV headers need it: le(8000, 4) gives 40 1F 00 00 in
    // hex.
    auto le = [](uint32_t v, int bytes) {
      std::string s;
      for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
      return s;
    };
    const uint32_t samples = 800;
    // The RIFF size counts what follows it: 4 bytes of WAVE, 24 of the format chunk, 8 of the data
    // header and the 800 samples, 836 in all. 8-bit samples are unsigned, so silence is 0x80 and
    // not 0.
    std::string wav = "RIFF" + le(36 + samples, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4) +
                      le(8000, 4) + le(1, 2) + le(8, 2) + "data" + le(samples, 4) + std::string(samples, '\x80');
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(wav.data(), 1, wav.size(), f);
    std::fclose(f);
  }
  EXPECT_TRUE(platform::PlayWaveFile(path));
  EXPECT_TRUE(platform::PlayWaveFile(path));  // again at once: the first one stops
  // The condition never holds, so the wait runs to its limit, and its false result is of no
  // interest. The file is removed only afterwards.
  session_->WaitUntil([] { return false; }, 8);
  std::filesystem::remove(path);
}

}  // namespace
