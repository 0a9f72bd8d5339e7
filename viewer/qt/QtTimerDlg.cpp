/*
 * Builds a modal form from alarm settings and turns the user's input back into settings once it
 * passes a check. The constructor converts the settings to start values, fills the widgets and
 * registers them by id in a map, which the enabling rule later uses to find them. OK gathers the
 * widgets' contents with Values and hands them to AcceptTimerDialog together with the dialog's own
 * settings copy; a rejected field keeps the form open. RunQtTimerDialog wraps this and copies the
 * result to the caller only after acceptance. The wave field also takes dropped files, falling
 * back to ordinary line edit behaviour for other drops.
 */
#include "viewer/qt/QtTimerDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QList>
#include <QMimeData>
#include <QPushButton>
#include <QSize>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The full path of the first local file in a drop, or an empty string.
QString FirstDroppedFile(const QMimeData* data) {
  // An empty result is how the three drag handlers recognise a drop that is not theirs.
  if (data == nullptr || !data->hasUrls()) return QString();
  const QList<QUrl> urls = data->urls();
  // Only the first URL counts: a web address followed by a local file still gives an empty string.
  if (urls.isEmpty() || !urls.first().isLocalFile()) return QString();
  return QFileInfo(urls.first().toLocalFile()).absoluteFilePath();
}

// Qt separates the filters with ";;" and starts with the first, so wave files are offered before
// all files.
constexpr const char* kWaveFilter = "Wave サウンド (*.wav);;すべてのファイル (*.*)";

}  // namespace

QtDropFileEdit::QtDropFileEdit(QWidget* parent) : QLineEdit(parent) { setAcceptDrops(true); }

void QtDropFileEdit::dragEnterEvent(QDragEnterEvent* event) {
  if (!FirstDroppedFile(event->mimeData()).isEmpty())
    event->acceptProposedAction();
  else
    QLineEdit::dragEnterEvent(event);
}

// The same test as on entering, so that a file drag is not judged by the line edit's own rules for
// text while it moves over the field.
void QtDropFileEdit::dragMoveEvent(QDragMoveEvent* event) {
  if (!FirstDroppedFile(event->mimeData()).isEmpty())
    event->acceptProposedAction();
  else
    QLineEdit::dragMoveEvent(event);
}

void QtDropFileEdit::dropEvent(QDropEvent* event) {
  const QString path = FirstDroppedFile(event->mimeData());
  if (path.isEmpty()) {
    QLineEdit::dropEvent(event);
    return;
  }
  // Replaces the whole text, whereas a text drop handled by QLineEdit is inserted into it.
  setText(path);
  event->acceptProposedAction();
}

QtTimerDlg::QtTimerDlg(QWidget* parent, const AlarmSettings& settings, const std::vector<std::string>& actions)
    : QDialog(parent), settings_(settings) {
  setWindowTitle(QStringLiteral("タイマー設定"));
  setModal(true);
  const TimerDialogValues start = TimerDialogStart(settings);

  // The helpers register each control under its id as they create it; ApplyEnabling depends on
  // those entries.
  auto check = [this](int32_t id, const char* text, bool checked) {
    auto* box = new QCheckBox(QString::fromUtf8(text), this);
    box->setChecked(checked);
    controls_[id] = box;
    // Every click on a check box runs the enabling rule again.
    connect(box, &QCheckBox::clicked, this, [this] { ApplyEnabling(); });
    return box;
  };
  auto edit = [this](int32_t id, const std::string& text) {
    auto* field = new QLineEdit(QString::fromStdString(text), this);
    controls_[id] = field;
    return field;
  };
  auto label = [this](int32_t id, const char* text) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    controls_[id] = l;
    return l;
  };

  alarmOn_ = check(kAlarmOn, "アラームを使用する", start.alarmOn);
  hour_ = edit(kHour, start.hour);
  minute_ = edit(kMinute, start.minute);
  once_ = check(kOnce, "1回のみ", start.once);
  countdownOn_ = check(kCountdownOn, "タイマーを使用する", start.countdownOn);
  countdown_ = edit(kCountdown, start.countdown);
  sound_ = check(kSound, "サウンドを鳴らす", start.sound);
  waveFile_ = new QtDropFileEdit(this);
  waveFile_->setText(QString::fromStdString(start.waveFile));
  controls_[kWaveFile] = waveFile_;
  auto* browse = new QPushButton(QStringLiteral("参照..."), this);
  controls_[kBrowse] = browse;
  connect(browse, &QPushButton::clicked, this, [this] { Browse(); });
  action_ = check(kAction, "ビューワーアクション", start.action);

  actions_ = new QComboBox(this);
  controls_[kActionList] = actions_;
  for (const std::string& text : actions) actions_->addItem(QString::fromStdString(text));
  // The list drops down far enough to show every action, a row of 20 pixels each.
  for (int i = 0; i < actions_->count(); ++i) actions_->setItemData(i, QSize(0, kActionRowHeight), Qt::SizeHintRole);
  actions_->setMaxVisibleItems(std::max(1, actions_->count()));
  // An index outside the list selects nothing: with three actions 2 is kept, while 3 or -5 becomes
  // -1.
  actions_->setCurrentIndex(start.actionIndex >= 0 && start.actionIndex < actions_->count() ? start.actionIndex : -1);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setDefault(true);
  controls_[kOk] = ok;
  // accept() is virtual, so this reaches the checking override below and not QDialog's version
  // directly.
  connect(ok, &QPushButton::clicked, this, [this] { accept(); });
  auto* cancel = new QPushButton(QStringLiteral("キャンセル"), this);
  controls_[kCancel] = cancel;
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });

  // The row layouts have no parent until addLayout hands them to the main layout. The labels are
  // created and registered while the rows are built, so this has to come before the first
  // ApplyEnabling.
  auto* alarmRow = new QHBoxLayout;
  alarmRow->addWidget(hour_);
  alarmRow->addWidget(label(kHourLabel, "時"));
  alarmRow->addWidget(minute_);
  alarmRow->addWidget(label(kMinuteLabel, "分"));
  alarmRow->addWidget(once_);
  auto* countdownRow = new QHBoxLayout;
  countdownRow->addWidget(countdown_);
  countdownRow->addWidget(label(kCountdownLabel, "分後"));
  countdownRow->addStretch();
  auto* waveRow = new QHBoxLayout;
  waveRow->addWidget(waveFile_, 1);
  waveRow->addWidget(browse);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(alarmOn_);
  layout->addLayout(alarmRow);
  layout->addWidget(countdownOn_);
  layout->addLayout(countdownRow);
  layout->addWidget(sound_);
  layout->addLayout(waveRow);
  layout->addWidget(action_);
  layout->addWidget(actions_);
  layout->addLayout(buttons);

  // Without actions there is nothing for the model to do.
  if (actions_->count() == 0) {
    actions_->setEnabled(false);
    // Unchecked as well as disabled: ApplyEnabling goes by the check mark and would otherwise
    // enable the empty list again.
    action_->setChecked(false);
    action_->setEnabled(false);
  }
  // setChecked does not emit clicked, so the starting state needs this explicit call.
  ApplyEnabling();
}

QWidget* QtTimerDlg::Control(int32_t id) const {
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

// Each id in the table must already be in controls_, because the result of Control is used without
// a null test. A control belongs to one box only; listed under two, it would follow the later
// rule.
void QtTimerDlg::ApplyEnabling() {
  const struct {
    QCheckBox* box;
    std::vector<int32_t> ids;
  } rules[] = {
      {alarmOn_, {kHour, kMinute, kOnce, kHourLabel, kMinuteLabel}},
      {countdownOn_, {kCountdown, kCountdownLabel}},
      {sound_, {kWaveFile, kBrowse}},
      {action_, {kActionList}},
  };
  for (const auto& rule : rules)
    for (int32_t id : rule.ids) Control(id)->setEnabled(rule.box->isChecked());
}

void QtTimerDlg::Browse() {
  QFileDialog chooser(this);
  chooser.setFileMode(QFileDialog::ExistingFile);
  chooser.setAcceptMode(QFileDialog::AcceptOpen);
  chooser.setNameFilter(QString::fromUtf8(kWaveFilter));
  // Cancelling the chooser leaves the typed path as it was.
  if (chooser.exec() != QDialog::Accepted) return;
  const QStringList chosen = chooser.selectedFiles();
  if (!chosen.isEmpty()) waveFile_->setText(chosen.first());
}

// Reads the controls as they stand, disabled ones included, and leaves the texts unchecked. The
// action index is -1 when nothing is selected.
TimerDialogValues QtTimerDlg::Values() const {
  TimerDialogValues v;
  v.alarmOn = alarmOn_->isChecked();
  v.once = once_->isChecked();
  v.countdownOn = countdownOn_->isChecked();
  v.sound = sound_->isChecked();
  v.action = action_->isChecked();
  v.hour = hour_->text().toStdString();
  v.minute = minute_->text().toStdString();
  v.countdown = countdown_->text().toStdString();
  v.waveFile = waveFile_->text().toStdString();
  v.actionIndex = actions_->currentIndex();
  return v;
}

void QtTimerDlg::accept() {
  const TimerDialogField wrong = AcceptTimerDialog(Values(), settings_);
  QLineEdit* field = nullptr;
  switch (wrong) {
    // Only this path ends exec() with Accepted; the others return with the dialog still running.
    case TimerDialogField::kNone: QDialog::accept(); return;
    case TimerDialogField::kHour: field = hour_; break;
    case TimerDialogField::kMinute: field = minute_; break;
    case TimerDialogField::kCountdown: field = countdown_; break;
    case TimerDialogField::kWaveFile: field = waveFile_; break;
  }
  // The field to mend gets the focus, its text selected.
  if (field != nullptr) {
    field->setFocus();
    field->selectAll();
  }
}

bool RunQtTimerDialog(QWidget* parent, AlarmSettings& settings, const std::vector<std::string>& actions) {
  QtTimerDlg dialog(parent, settings, actions);
  // The dialog works on its own copy, so a cancelled run has nothing to undo in the caller's
  // settings.
  if (dialog.exec() != QDialog::Accepted) return false;
  settings = dialog.Result();
  return true;
}
