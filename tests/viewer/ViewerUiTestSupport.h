#pragma once
// What the main window's tests hand in for the windows around it: a ViewerUi that records
// what it was asked and answers menus as the test scripted, and a tool window that keeps
// its rectangle and visibility.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Rect.h"
#include "viewer/ViewerUi.h"

namespace viewertest {

class RecordingToolWindow final : public ToolWindowFrame {
 public:
  RecordingToolWindow(int32_t extraWidth, int32_t extraHeight) : extraWidth_(extraWidth), extraHeight_(extraHeight) {}
  void FrameExtra(int32_t* width, int32_t* height) const override {
    *width = extraWidth_;
    *height = extraHeight_;
  }
  void Place(const platform::Rect& outer) override {
    rect = outer;
    ++places;
  }
  void SetVisible(bool on) override { visible = on; }
  platform::Rect GetScreenRect() const override { return rect; }
  void MoveBy(int32_t dx, int32_t dy) override {
    rect.left += dx;
    rect.right += dx;
    rect.top += dy;
    rect.bottom += dy;
  }
  void RedrawButtons() override { ++redraws; }

  platform::Rect rect;
  bool visible = false;
  int32_t places = 0;
  int32_t redraws = 0;

 private:
  int32_t extraWidth_;
  int32_t extraHeight_;
};

class RecordingViewerUi final : public ViewerUi {
 public:
  int32_t TrackPopupMenu(const PopupMenu& menu, int32_t x, int32_t y) override {
    menus.push_back(menu);
    menuPoints.push_back({x, y});
    if (answers.empty()) return 0;
    const int32_t id = answers.front();
    answers.pop_front();
    return id;
  }
  void RunAboutBox(const AboutTexts& texts) override { about.push_back(texts); }
  bool RunTimerDialog(AlarmSettings& settings, const std::vector<std::string>& actions) override {
    timerOffers.push_back(actions);
    return timerAnswer && timerAnswer(settings);
  }
  std::unique_ptr<ToolWindowFrame> CreateToolWindow(ToolDlg&, const platform::Bitmap& strip,
                                                    const std::string& title) override {
    toolTitle = title;
    stripWidth = strip.Width();
    stripHeight = strip.Height();
    stripBits = strip.BitsPerPixel();
    if (!makeToolWindow) return nullptr;
    auto frame = std::make_unique<RecordingToolWindow>(6, 25);
    toolWindow = frame.get();
    return frame;
  }
  void RequestClose() override { ++closeRequests; }

  std::deque<int32_t> answers;  // the ids the next menus choose; 0 when none is left
  // The alarm dialog's answer: it may change the settings and says whether OK was pressed;
  // unset, the dialog is cancelled.
  std::function<bool(AlarmSettings&)> timerAnswer;
  std::vector<std::vector<std::string>> timerOffers;  // the action lists each dialog offered
  std::vector<PopupMenu> menus;
  std::vector<std::pair<int32_t, int32_t>> menuPoints;
  std::vector<AboutTexts> about;
  bool makeToolWindow = true;
  RecordingToolWindow* toolWindow = nullptr;
  int32_t stripWidth = 0;
  int32_t stripHeight = 0;
  int32_t stripBits = 0;
  std::string toolTitle;
  int32_t closeRequests = 0;
};

}  // namespace viewertest
