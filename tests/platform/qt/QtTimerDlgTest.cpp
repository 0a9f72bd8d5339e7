// The alarm dialog on a private X server: its controls and texts, which check box enables
// what, a file dropped onto the wave field, choosing the file, and OK refusing what is out
// of range.
#include "viewer/qt/QtTimerDlg.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "platform/MessageBox.h"
#include "tests/platform/qt/NestedLoop.h"
#include "tests/platform/qt/ViewerProcess.h"
#include "tests/platform/qt/XvfbSession.h"
#include "tests/support/RecordingMessageBox.h"
#include "viewer/qt/QtViewerUi.h"

namespace {

// Works the alarm dialog's widgets as a user would and compares what it shows and what settings
// come out. Widgets are looked up by control id through Get, and what OK refuses is read from
// box_, which records message texts. Most tests drive a dialog object directly and read Result();
// the last two go through the calls that block while the dialog is open, so WhenShown must arm a
// polling timer before them. Text turns Qt strings into UTF-8, to match the literals and to print
// readably on failure.
std::string Text(const QString& s) { return s.toUtf8().toStdString(); }

class QtTimerDlgTest : public xtest::ScreenTest {
 protected:
  void SetUp() override {
    xtest::ScreenTest::SetUp();
    // A return from the base class's SetUp does not end this one, so whether the session came up
    // has to be asked here.
    if (!Started()) return;
    // With an empty path File() would build names such as /bell.wav, in the root folder.
    ASSERT_FALSE(folder_.path().empty());
  }

  // The cast gives null for an unknown id and for a control of another type alike. EXPECT_NE
  // records the failure but does not stop the test, and the null is still returned, so a caller
  // that uses the result directly depends on id and type being right.
  template <class W>
  static W* Get(const QtTimerDlg& dialog, int32_t id) {
    auto* w = qobject_cast<W*>(dialog.Control(id));
    EXPECT_NE(w, nullptr) << id;
    return w;
  }

  // Runs act on the modal widget of type W once it shows.
  template <class W>
  static void WhenShown(QTimer& poll, const std::function<void(W&)>& act) {
    // The caller owns the timer and must keep it alive across the call that opens the widget,
    // since a destroyed timer no longer fires.
    xtest::WhenUp<W>(poll, act, xtest::OpenModal);
  }

  // A file of that name in the test's folder.
  std::string File(const std::string& name) const {
    const std::string path = folder_.path() + "/" + name;
    // Four bytes are enough, as these tests never play the file. The unnamed stream is closed at
    // the end of the statement, so the file is complete before its path is returned.
    std::ofstream(path) << "RIFF";
    return path;
  }

  xtest::ScratchDir folder_;
  RecordingMessageBox box_;
  // Holds a pointer to box_, so it must be declared after it: it is then built later and destroyed
  // earlier.
  platform::ScopedService<platform::MessageBox> scopedBox_{&box_};
};

TEST_F(QtTimerDlgTest, ShowsEveryControlWithTheSettings) {
  AlarmSettings s;
  s.alarmOn = true;
  s.once = true;
  s.sound = true;
  s.action = true;
  // Hour, minute and countdown are all too large, and the fields below are expected to show what
  // remains: 31 - 24 = 7, 75 - 60 = 15 and 1450 - 1440 = 10.
  s.hour = 31;
  s.minute = 75;
  s.countdownLength = 1450;
  s.waveFile = "/tmp/bell.wav";
  s.actionKind = 1;
  const std::vector<std::string> actions = AlarmActionList(2, 1);
  QtTimerDlg dialog(nullptr, s, actions);
  EXPECT_EQ(Text(dialog.windowTitle()), "タイマー設定");
  EXPECT_TRUE(dialog.isModal());

  const struct {
    int32_t id;
    const char* text;
    bool checked;
  } boxes[] = {
      {QtTimerDlg::kAlarmOn, "アラームを使用する", true},      {QtTimerDlg::kOnce, "1回のみ", true},
      {QtTimerDlg::kCountdownOn, "タイマーを使用する", false}, {QtTimerDlg::kSound, "サウンドを鳴らす", true},
      {QtTimerDlg::kAction, "ビューワーアクション", true},
  };
  for (const auto& b : boxes) {
    QCheckBox* box = Get<QCheckBox>(dialog, b.id);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(Text(box->text()), b.text);
    EXPECT_EQ(box->isChecked(), b.checked) << b.id;
  }
  const struct {
    int32_t id;
    const char* text;
  } labels[] = {
      {QtTimerDlg::kHourLabel, "時"}, {QtTimerDlg::kMinuteLabel, "分"}, {QtTimerDlg::kCountdownLabel, "分後"}};
  for (const auto& l : labels) EXPECT_EQ(Text(Get<QLabel>(dialog, l.id)->text()), l.text);
  EXPECT_EQ(Text(Get<QPushButton>(dialog, QtTimerDlg::kBrowse)->text()), "参照...");
  EXPECT_EQ(Text(Get<QPushButton>(dialog, QtTimerDlg::kOk)->text()), "OK");
  EXPECT_EQ(Text(Get<QPushButton>(dialog, QtTimerDlg::kCancel)->text()), "キャンセル");
  // The numbers within their ranges.
  EXPECT_EQ(Text(Get<QLineEdit>(dialog, QtTimerDlg::kHour)->text()), "7");
  EXPECT_EQ(Text(Get<QLineEdit>(dialog, QtTimerDlg::kMinute)->text()), "15");
  EXPECT_EQ(Text(Get<QLineEdit>(dialog, QtTimerDlg::kCountdown)->text()), "10");
  EXPECT_EQ(Text(Get<QLineEdit>(dialog, QtTimerDlg::kWaveFile)->text()), "/tmp/bell.wav");
  // Asked without Get, which would count the expected null as a failure.
  EXPECT_EQ(dialog.Control(12345), nullptr);

  QComboBox* combo = Get<QComboBox>(dialog, QtTimerDlg::kActionList);
  ASSERT_EQ(combo->count(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Text(combo->itemText(i)), actions[static_cast<size_t>(i)]);
  EXPECT_EQ(combo->currentIndex(), 1);
  // The list drops down over every action, 20 pixels a row.
  EXPECT_EQ(combo->maxVisibleItems(), 4);
  EXPECT_EQ(combo->itemData(0, Qt::SizeHintRole).toSize().height(), QtTimerDlg::kActionRowHeight);
  EXPECT_TRUE(combo->isEnabled());

  // A kind the list does not hold selects nothing.
  s.actionKind = 9;
  QtTimerDlg other(nullptr, s, actions);
  EXPECT_EQ(Get<QComboBox>(other, QtTimerDlg::kActionList)->currentIndex(), -1);
}

TEST_F(QtTimerDlgTest, EachCheckBoxEnablesItsControlsOnEveryClick) {
  QtTimerDlg dialog(nullptr, AlarmSettings(), AlarmActionList(3, 0));
  dialog.show();
  // Pairs each check box with the controls that depend on it; no control appears under two boxes.
  const struct {
    int32_t box;
    std::vector<int32_t> controls;
  } rules[] = {
      {QtTimerDlg::kAlarmOn,
       {QtTimerDlg::kHour, QtTimerDlg::kMinute, QtTimerDlg::kOnce, QtTimerDlg::kHourLabel, QtTimerDlg::kMinuteLabel}},
      {QtTimerDlg::kCountdownOn, {QtTimerDlg::kCountdown, QtTimerDlg::kCountdownLabel}},
      {QtTimerDlg::kSound, {QtTimerDlg::kWaveFile, QtTimerDlg::kBrowse}},
      {QtTimerDlg::kAction, {QtTimerDlg::kActionList}},
  };
  // Everything off at first: only the check boxes and the buttons can be used.
  for (const auto& r : rules) {
    EXPECT_TRUE(dialog.Control(r.box)->isEnabled());
    for (int32_t id : r.controls) EXPECT_FALSE(dialog.Control(id)->isEnabled()) << id;
  }
  for (const auto& r : rules) {
    auto* box = Get<QCheckBox>(dialog, r.box);
    box->click();
    // Looks at all four groups after each click, not just the one clicked. With the sound box
    // ticked, the wave field and the browse button must be enabled while the hour, the countdown
    // and the action list stay disabled.
    for (const auto& other : rules)
      for (int32_t id : other.controls)
        EXPECT_EQ(dialog.Control(id)->isEnabled(), Get<QCheckBox>(dialog, other.box)->isChecked())
            << r.box << " " << id;
    // The second click brings back the state with everything off, so the next box is again tried
    // alone.
    box->click();
    for (int32_t id : r.controls) EXPECT_FALSE(dialog.Control(id)->isEnabled()) << id;
  }
}

TEST_F(QtTimerDlgTest, WithoutActionsTheActionCannotBeChosen) {
  AlarmSettings s;
  // The settings ask for an action while the list is empty, so the tick must be dropped and the
  // box itself disabled.
  s.action = true;
  s.actionKind = 2;
  QtTimerDlg dialog(nullptr, s, AlarmActionList(0, 0));
  QCheckBox* action = Get<QCheckBox>(dialog, QtTimerDlg::kAction);
  EXPECT_FALSE(action->isChecked());
  EXPECT_FALSE(action->isEnabled());
  EXPECT_FALSE(dialog.Control(QtTimerDlg::kActionList)->isEnabled());
  // OK takes the action off and keeps the kind.
  dialog.show();
  // show() does not block and click() runs the OK handler before it returns, so the result can be
  // read on the next line.
  Get<QPushButton>(dialog, QtTimerDlg::kOk)->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(dialog.Result().action);
  EXPECT_EQ(dialog.Result().actionKind, 2);
}

TEST_F(QtTimerDlgTest, ADroppedFileFillsTheWaveField) {
  const std::string first = File("bell.wav");
  const std::string second = File("horn.wav");
  AlarmSettings s;
  // The wave field is enabled only while the sound box is ticked, and a drop needs it enabled.
  s.sound = true;
  QtTimerDlg dialog(nullptr, s, {});
  QLineEdit* wave = Get<QLineEdit>(dialog, QtTimerDlg::kWaveFile);
  ASSERT_NE(wave, nullptr);
  EXPECT_TRUE(wave->acceptDrops());
  dialog.show();

  // Carries two files, of which the first alone must end up in the field. The events only point to
  // this object, so it has to outlive them.
  QMimeData files;
  files.setUrls(
      {QUrl::fromLocalFile(QString::fromStdString(first)), QUrl::fromLocalFile(QString::fromStdString(second))});
  // A real drop is preceded by a drag enter that the target accepted, so the two are sent in that
  // order. Both are handled within sendEvent, and their accepted flags can be read straight after
  // it.
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(wave, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(wave, &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(Text(wave->text()), std::filesystem::absolute(first).string());

  // A drop of text is no file: the path stays.
  QMimeData text;
  text.setText(QStringLiteral("hello"));
  QDragEnterEvent enterText(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(wave, &enterText);
  EXPECT_EQ(Text(wave->text()), std::filesystem::absolute(first).string());
}

TEST_F(QtTimerDlgTest, BrowsingChoosesAnExistingWaveFile) {
  const std::string bell = File("bell.wav");
  AlarmSettings s;
  // With the sound off the browse button would be disabled, and click() on a disabled button does
  // nothing.
  s.sound = true;
  QtTimerDlg dialog(nullptr, s, {});
  dialog.show();
  QStringList filters;
  // Starts as a value other than the expected one, so the check below cannot pass unless the
  // callback has run.
  QFileDialog::FileMode mode = QFileDialog::AnyFile;
  QTimer poll;
  // Armed before the click on the browse button, because that click does not return until the
  // chooser is closed.
  WhenShown<QFileDialog>(poll, [&](QFileDialog& chooser) {
    filters = chooser.nameFilters();
    mode = chooser.fileMode();
    chooser.selectFile(QString::fromStdString(bell));
    // accept() is protected in QFileDialog but public in QDialog. The call through the base is
    // virtual, so the file dialog's own version still runs.
    static_cast<QDialog&>(chooser).accept();
  });
  Get<QPushButton>(dialog, QtTimerDlg::kBrowse)->click();
  EXPECT_EQ(filters, (QStringList{QStringLiteral("Wave サウンド (*.wav)"), QStringLiteral("すべてのファイル (*.*)")}));
  EXPECT_EQ(mode, QFileDialog::ExistingFile);
  EXPECT_EQ(Text(Get<QLineEdit>(dialog, QtTimerDlg::kWaveFile)->text()), bell);
}

TEST_F(QtTimerDlgTest, OkRefusesAValueOutOfRangeAndStaysOpen) {
  AlarmSettings s;
  s.alarmOn = true;
  s.countdownOn = true;
  QtTimerDlg dialog(nullptr, s, AlarmActionList(2, 0));
  dialog.show();
  QLineEdit* hour = Get<QLineEdit>(dialog, QtTimerDlg::kHour);
  QLineEdit* countdown = Get<QLineEdit>(dialog, QtTimerDlg::kCountdown);
  // One past the largest hour, 23.
  hour->setText(QStringLiteral("24"));
  Get<QPushButton>(dialog, QtTimerDlg::kOk)->click();
  // ASSERT rather than EXPECT, since the next line indexes the list and must not run on an empty
  // one.
  ASSERT_EQ(box_.texts.size(), 1u);
  EXPECT_EQ(box_.texts[0], "0 から 23 までの整数を入力してください。");
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.focusWidget(), hour);

  // The hour is put right, so that the countdown is what OK stops at: 0 is one below its smallest
  // value, 1.
  hour->setText(QStringLiteral("6"));
  countdown->setText(QStringLiteral("0"));
  Get<QPushButton>(dialog, QtTimerDlg::kOk)->click();
  ASSERT_EQ(box_.texts.size(), 2u);
  EXPECT_EQ(box_.texts[1], "1 から 1439 までの整数を入力してください。");
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.focusWidget(), countdown);

  // The sound without a file.
  countdown->setText(QStringLiteral("15"));
  // Ticks the sound box while the wave field is still empty.
  Get<QCheckBox>(dialog, QtTimerDlg::kSound)->click();
  Get<QPushButton>(dialog, QtTimerDlg::kOk)->click();
  ASSERT_EQ(box_.texts.size(), 3u);
  EXPECT_EQ(box_.texts[2], "サウンドファイルが指定されていません。");
  EXPECT_TRUE(dialog.isVisible());

  // Unticking the sound makes the missing file irrelevant. The count of three below shows that OK
  // raised no further message.
  Get<QCheckBox>(dialog, QtTimerDlg::kSound)->click();
  Get<QPushButton>(dialog, QtTimerDlg::kOk)->click();
  EXPECT_EQ(box_.texts.size(), 3u);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.Result().hour, 6);
  EXPECT_EQ(dialog.Result().countdownLength, 15);
}

TEST_F(QtTimerDlgTest, RunWritesTheSettingsOnlyOnOk) {
  const std::string bell = File("bell.wav");
  AlarmSettings s;
  // Differs from both hours typed below, so a changed value can only have come from the dialog.
  s.hour = 3;
  QTimer poll;
  WhenShown<QtTimerDlg>(poll, [&](QtTimerDlg& dialog) {
    Get<QCheckBox>(dialog, QtTimerDlg::kAlarmOn)->click();
    Get<QLineEdit>(dialog, QtTimerDlg::kHour)->setText(QStringLiteral("8"));
    Get<QLineEdit>(dialog, QtTimerDlg::kMinute)->setText(QStringLiteral("5"));
    Get<QCheckBox>(dialog, QtTimerDlg::kSound)->click();
    Get<QLineEdit>(dialog, QtTimerDlg::kWaveFile)->setText(QString::fromStdString(bell));
    Get<QCheckBox>(dialog, QtTimerDlg::kAction)->click();
    // The index in the list is what comes back as the kind, so row 2 gives actionKind 2.
    Get<QComboBox>(dialog, QtTimerDlg::kActionList)->setCurrentIndex(2);
    Get<QPushButton>(dialog, QtTimerDlg::kOk)->click();
  });
  ASSERT_TRUE(RunQtTimerDialog(nullptr, s, AlarmActionList(2, 0)));
  EXPECT_TRUE(s.alarmOn && s.sound && s.action);
  EXPECT_EQ(s.hour, 8);
  EXPECT_EQ(s.minute, 5);
  EXPECT_EQ(s.waveFile, bell);
  EXPECT_EQ(s.actionKind, 2);

  QTimer cancel;
  // The 9 is typed and then cancelled, so s must still hold the 8 that the first run wrote.
  WhenShown<QtTimerDlg>(cancel, [&](QtTimerDlg& dialog) {
    Get<QLineEdit>(dialog, QtTimerDlg::kHour)->setText(QStringLiteral("9"));
    Get<QPushButton>(dialog, QtTimerDlg::kCancel)->click();
  });
  EXPECT_FALSE(RunQtTimerDialog(nullptr, s, AlarmActionList(2, 0)));
  EXPECT_EQ(s.hour, 8);
  EXPECT_TRUE(box_.texts.empty());
}

// The program's windows run this dialog for the alarm command, over the main window.
TEST_F(QtTimerDlgTest, TheViewersWindowsRunItOverTheMainWindow) {
  QWidget owner;
  owner.setGeometry(100, 100, 50, 50);
  owner.show();
  QtViewerUi ui(&owner);
  QWidget* parent = nullptr;
  // No list can have this count, so a callback that never ran would be noticed.
  int32_t listed = -1;
  QTimer poll;
  WhenShown<QtTimerDlg>(poll, [&](QtTimerDlg& dialog) {
    // Read while the dialog is open; after RunTimerDialog returns there is no dialog left to ask.
    parent = dialog.parentWidget();
    listed = Get<QComboBox>(dialog, QtTimerDlg::kActionList)->count();
    Get<QCheckBox>(dialog, QtTimerDlg::kCountdownOn)->click();
    // The smallest countdown that OK accepts.
    Get<QLineEdit>(dialog, QtTimerDlg::kCountdown)->setText(QStringLiteral("1"));
    Get<QPushButton>(dialog, QtTimerDlg::kOk)->click();
  });
  AlarmSettings s;
  ASSERT_TRUE(ui.RunTimerDialog(s, AlarmActionList(3, 4)));
  EXPECT_EQ(parent, &owner);
  EXPECT_EQ(listed, 5);
  EXPECT_TRUE(s.countdownOn);
  EXPECT_EQ(s.countdownLength, 1);
}

}  // namespace
