#pragma once
// What the main window asks of the windows around it beyond the platform's services: the
// right-click and system menus, the about box, the alarm dialog and the tool window's own
// window. The program hands in the Qt ones (viewer/qt/); tests hand in recorders that
// answer as a user would.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Rect.h"

struct AlarmSettings;
class ToolDlg;

// One item of a popup menu: a command, a separator or a submenu.
struct MenuItem {
  int32_t id = 0;    // the command id; 0 for a separator or a submenu
  std::string text;  // UTF-8; '&' marks the mnemonic
  bool checked = false;
  bool grayed = false;
  bool separator = false;
  std::vector<MenuItem> submenu;  // not empty for a submenu
};
using PopupMenu = std::vector<MenuItem>;

// The texts of the about box that come from the work.
struct AboutTexts {
  std::string workName;
  std::string copyright;
  std::string url;
};

// The tool window's own window: a small framed window that holds the five buttons.
class ToolWindowFrame {
 public:
  virtual ~ToolWindowFrame() = default;
  // The frame around the client area: the outer size minus the client size.
  virtual void FrameExtra(int32_t* width, int32_t* height) const = 0;
  // Gives the window its outer rectangle, below the other windows in the stacking order.
  virtual void Place(const platform::Rect& outer) = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual platform::Rect GetScreenRect() const = 0;
  // Moves the window by (dx, dy) without sizing or activating it.
  virtual void MoveBy(int32_t dx, int32_t dy) = 0;
  // Draws the buttons again (their pushed state follows the main window's tool mode).
  virtual void RedrawButtons() = 0;
};

class ViewerUi {
 public:
  virtual ~ViewerUi() = default;
  // Shows menu at the screen point and waits for the user: the chosen command id, or 0.
  virtual int32_t TrackPopupMenu(const PopupMenu& menu, int32_t x, int32_t y) = 0;
  // The about box, modal.
  virtual void RunAboutBox(const AboutTexts& texts) = 0;
  // The alarm dialog, modal. It starts from settings and writes them back on OK (true);
  // actions is the list of viewer actions to choose from.
  virtual bool RunTimerDialog(AlarmSettings& settings, const std::vector<std::string>& actions) = 0;
  // Makes the tool window's window, hidden, with the five buttons cut from strip (a 160 x
  // 128 picture: five columns of 32 x 32 faces, rows up, down, focus, disabled) and title
  // in its title bar. Its events go to dialog. Null when no window can be made.
  virtual std::unique_ptr<ToolWindowFrame> CreateToolWindow(ToolDlg& dialog, const platform::Bitmap& strip,
                                                            const std::string& title) = 0;
  // Asks for the main window to be closed through its normal close path (which runs
  // ViewerDlg::OnClose once), after the event being handled.
  virtual void RequestClose() = 0;
};
