#pragma once
// The viewer's surroundings on Qt: popup menus as QMenu, the about box as a modal dialog,
// the tool window as a small framed tool window, and the main window's close queued on
// the event loop.
#include <QPointer>
#include <QWidget>

#include "viewer/ViewerUi.h"

class QMenu;

class QtViewerUi final : public ViewerUi {
 public:
  // mainWindow parents the menus and dialogs and is the window RequestClose closes.
  explicit QtViewerUi(QWidget* mainWindow);

  int32_t TrackPopupMenu(const PopupMenu& menu, int32_t x, int32_t y) override;
  void RunAboutBox(const AboutTexts& texts) override;
  bool RunTimerDialog(AlarmSettings& settings, const std::vector<std::string>& actions) override;
  std::unique_ptr<ToolWindowFrame> CreateToolWindow(ToolDlg& dialog, const platform::Bitmap& strip,
                                                    const std::string& title) override;
  void RequestClose() override;

 private:
  QPointer<QWidget> mainWindow_;
};

// Adds the items of items to menu: commands carry their id as the action's data; a
// checked item is checkable and checked, a greyed one disabled; '&' marks the mnemonic as
// in the menus' texts.
void FillQMenu(QMenu& menu, const PopupMenu& items);

// Closes what runs a nested event loop of its own (an open popup menu, a modal dialog or
// message box) and answers true when there was one: the caller then tries again from the
// event loop, once the code that opened it has returned.
bool CloseNestedLoops();
