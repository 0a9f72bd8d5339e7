#pragma once
// The alarm dialog ("タイマー設定"), modal: the alarm's time and "once", the countdown's
// minutes, the wave sound and the viewer action. Each check box enables the controls that
// belong to it. The wave file can be typed, chosen with "参照..." or dropped onto its field.
// OK checks the values (AcceptTimerDialog) and keeps the dialog open while one is wrong.
#include <QDialog>
#include <QLineEdit>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "viewer/AlarmClock.h"

class QCheckBox;
class QComboBox;

// An edit field that takes a file dropped onto it: it shows the first dropped file's full
// path. Other drops are the field's own (text).
class QtDropFileEdit final : public QLineEdit {
 public:
  explicit QtDropFileEdit(QWidget* parent = nullptr);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

class QtTimerDlg final : public QDialog {
 public:
  // The dialog's control ids.
  enum ControlId : int32_t {
    kOk = 1,
    kCancel = 2,
    kAlarmOn = 50000,
    kSound = 50001,
    kCountdownOn = 50002,
    kAction = 50003,
    kHour = 60000,
    kCountdown = 60001,
    kWaveFile = 60002,
    kMinute = 60004,
    kActionList = 60005,
    kBrowse = 60006,
    kOnce = 60007,
    kHourLabel = 60008,
    kMinuteLabel = 60009,
    kCountdownLabel = 60011,
  };
  static constexpr int kActionRowHeight = 20;  // pixels per row of the action list

  // Opens with settings; actions is the action list (AlarmActionList).
  QtTimerDlg(QWidget* parent, const AlarmSettings& settings, const std::vector<std::string>& actions);

  // The control with a dialog id; null for an id the dialog does not have.
  QWidget* Control(int32_t id) const;
  // The settings as OK left them (the opening ones until OK succeeds).
  const AlarmSettings& Result() const { return settings_; }

  // OK: the checks; the dialog ends only when they pass.
  void accept() override;

 private:
  // Enables each check box's controls as the box is checked.
  void ApplyEnabling();
  // Lets the user choose an existing wave file for the wave field.
  void Browse();
  TimerDialogValues Values() const;

  AlarmSettings settings_;
  std::map<int32_t, QWidget*> controls_;
  QCheckBox* alarmOn_ = nullptr;
  QCheckBox* countdownOn_ = nullptr;
  QCheckBox* sound_ = nullptr;
  QCheckBox* action_ = nullptr;
  QCheckBox* once_ = nullptr;
  QLineEdit* hour_ = nullptr;
  QLineEdit* minute_ = nullptr;
  QLineEdit* countdown_ = nullptr;
  QtDropFileEdit* waveFile_ = nullptr;
  QComboBox* actions_ = nullptr;
};

// Runs the dialog modally over parent. On OK writes the dialog's values into settings and
// returns true; Cancel leaves settings alone.
bool RunQtTimerDialog(QWidget* parent, AlarmSettings& settings, const std::vector<std::string>& actions);
