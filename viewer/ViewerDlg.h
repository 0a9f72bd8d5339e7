#pragma once
// The viewer's main window: start-up, shut-down and the frames it shows. It owns the
// document holder (and through it the view holder), the pose players, the frame cache and
// the view state; the window itself is a layered window that the program (or a test)
// hands in.
//
// Start-up (OnInitDialog) takes the content from a folder given after "/pre" or from the
// archive appended to the program file, loads the document, renders a first frame, loads
// the poses and key poses that def.txt counts, reads the settings saved at the last close
// (unless CTRL is held or "/pre" was given), puts the first pose on and shows the window,
// raised once. Every failure shows its box with a code; the fatal ones clear the
// save-settings flag and ask for the window to close (CloseRequested).
//
// Shut-down (OnClose) saves the settings (CTRL up), or deletes this copy's (CTRL down)
// or every copy's (CTRL and SHIFT down), then frees the cache, the view and the document.
//
// After start-up everything comes from the timers (random pose, animation frame,
// rotation), the right-click and system menus and left-button drags, whose effect the
// tool mode chooses (move the window, resize, rotate, pan, zoom). While the model turns or
// the animation plays the timers draw; otherwise a change draws at once.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/LayeredWindow.h"
#include "platform/Registry.h"
#include "platform/Timers.h"
#include "viewer/AlarmClock.h"
#include "viewer/FrameOutput.h"
#include "viewer/PosePlayer.h"
#include "viewer/ToolDlg.h"
#include "viewer/ViewerUi.h"

class DocHolder;
class ViewHolder;

// The frame cache's operations: free it, reset it (freed and sized anew for the current
// animation and turn), fetch the current slot's frame, store a frame into it.
enum class FrameCacheOperation : int32_t { kFree = -2, kReset = -1, kFetch = 0, kStore = 1 };

// The view state: the live block, and the initial one that start-up fills.
struct ViewState {
  double position[3] = {0.0, 0.0, 0.0};  // the view's look-at centre
  int32_t panX = 0;                      // pending pan offset
  int32_t panY = 0;
  int32_t supersampling = 0;
  double outputScale = 1.0;
  double angles[3] = {0.0, 0.0, 0.0};  // radians
  double distance = 0.0;
  double rotationSpeed = 0.0;  // 0.0 when still
  uint32_t lastFrameTick = 0;
  int32_t rotationCommand = 20000;  // 20000 .. 20004
  int32_t poseCommand = 10000;      // 10000 .. 10004
  int32_t intervalCommand = 0;      // 0 or 30000 .. 30004
  int32_t clientWidth = 0;
  int32_t clientHeight = 0;
  ViewerTool toolMode = ViewerTool::kMove;
  int32_t poseIndex = 0;
  int32_t segment = 0;   // current animation segment
  int32_t playRate = 0;  // frames per second; 0 when the animation does not play
  double frame = 0.0;    // frame within the segment
};

class ViewerDlg : public ToolDlgHost {
 public:
  static constexpr int32_t kPosePlayers = 5;
  static constexpr int32_t kKeyPosePlayers = 8;
  static constexpr const char* kTitlePrefix = "Quorvelビューワー：";

  static constexpr uint32_t kTimerRandomPose = 1, kTimerAnimation = 2, kTimerAlarm = AlarmClock::kTimerAlarm,
                            kTimerCountdown = AlarmClock::kTimerCountdown, kTimerRotation = 16;
  static constexpr int32_t kMinTrackSize = 32;
  // System menu items that start-up appends.
  static constexpr int32_t kSysAbout = 16;
  static constexpr int32_t kSysDeleteSettings = 32;

  // window shows the frames; store keeps the settings; timers call OnTimer; ui holds the
  // menus, the about box and the tool window's window.
  ViewerDlg(platform::LayeredWindow& window, platform::RegistryStore& store, platform::Timers& timers, ViewerUi& ui);
  virtual ~ViewerDlg();
  ViewerDlg(const ViewerDlg&) = delete;
  ViewerDlg& operator=(const ViewerDlg&) = delete;

  // Start-up. programPath is the program file's full path (empty when the system could
  // not tell), args the command line after the program. False when start-up ended early.
  bool OnInitDialog(const std::string& programPath, const std::vector<std::string>& args);
  // Shut-down; after it the window has nothing more to show.
  void OnClose();

  // Draws one frame (or takes it from the cache) and puts it on the window. A frame that
  // is not forced is skipped when no tick has passed since the last one.
  bool RenderFrame(bool force);
  // 0 fetches the current slot into image, 1 stores image into it, -1 resets the cache,
  // -2 frees it. True when a fetch found a frame or a store succeeded.
  bool FrameCacheOp(FrameCacheOperation op, platform::Bitmap* image);
  void ResetFrameCache() { FrameCacheOp(FrameCacheOperation::kReset, nullptr); }
  void FreeFrameCache() { FrameCacheOp(FrameCacheOperation::kFree, nullptr); }

  // Shows text + " [0x%.4x]" with caption "エラー"; with close, clears the save-settings
  // flag and asks for the window to close.
  void ErrorBox(const std::string& text, uint32_t code, bool close);

  void LoadSettings();
  void SaveSettings();

  // Timers 1 (random pose), 2 (animation frame), 4 (alarm), 8 (countdown) and 16 (rotation).
  void OnTimer(uint32_t id);
  // Every command of the context menu: poses 10000.., rotations 20000.., intervals
  // 30000.., the viewer's own 40000.. and 57665 (exit). Other ids do nothing.
  void OnCommand(int32_t id);
  void OnPoseCommand(int32_t id);
  void OnRotateCommand(int32_t id);
  void OnIntervalCommand(int32_t id);
  void OnViewerCommand(int32_t id);
  // The right-click menu as it is now (poses, check marks and grey items follow the state).
  PopupMenu BuildContextMenu() const;
  // Right click at the screen point: the menu opens there and the choice runs.
  void OnContextMenu(int32_t x, int32_t y) override;
  // What start-up appends to the system menu: a separator, the about box (16) and
  // "delete the settings and close" (32).
  static PopupMenu SystemMenuItems();
  // 16 runs the about box, 32 command 40006; false (default handling) for any other id.
  bool OnSysCommand(int32_t id);

  // Left-button drags on the window, in screen points: the tool mode says what they do.
  void OnLButtonDown(int32_t x, int32_t y);
  void OnMouseMove(int32_t x, int32_t y);
  void OnLButtonUp();
  // The user drags a frame edge: the new client size.
  void OnSizing(int32_t width, int32_t height);
  // Stops the animation and rotation timers (stop) or starts them again.
  void SuspendTimers(bool stop) override;
  // Draws now or leaves it to the timers: a timer-driven request draws forced when the
  // cache holds the frames; any other request draws only when nothing turns or plays.
  void RequestRedraw(bool timerDriven);
  // One drag step of (dx, dy) screen pixels in mode 1 (move the window and the tool
  // window), 2 (resize), 3 (rotate), 4 (pan: the model follows the pointer) or 5 (zoom:
  // 100 pixels down add 1.0 to the distance, within the zoom's limits).
  void DragByMode(ViewerTool mode, int32_t dx, int32_t dy) override;
  // The zoom's limits, as parts of the work's own distance: nearer than half of it the eye
  // comes so close that a turned and panned model can leave the picture altogether (the
  // demo's figure did at a quarter), and beyond eight times it the model shrinks to a few
  // pixels that no click finds; either way the model would be lost.
  static constexpr double kNearestZoom = 0.5;
  static constexpr double kFarthestZoom = 8.0;
  // distance brought within the zoom's limits (a distance that is no number: the work's
  // own). A work whose own distance is not above 0 sets no limits.
  double LimitedDistance(double distance) const;
  // Shows pose i (taken modulo the pose count); the pose command becomes 10000 + i.
  void ShowPose(int32_t i);
  // One frame of the key-pose animation: the next in-between, or the next segment.
  void AdvanceAnimation();
  // Command 40004: the alarm dialog; OK arms the alarm and the countdown anew.
  void OnTimerSettings();
  // The alarm or the countdown fired: the wave sound, and with the action flag the chosen
  // action (a pose, a random pose or the animation) in place of what ran before.
  void AlarmAction();
  AlarmClock& Alarm() { return alarm_; }

  ToolDlg* GetToolDlg() const { return tool_.get(); }
  ViewerTool ToolMode() const override { return live_.toolMode; }
  // Makes mode the one drags use; the tool window draws its buttons again.
  void SetToolMode(ViewerTool mode) override;
  AboutTexts GetAboutTexts() const { return AboutTexts{workName_, copyright_, url_}; }
  // The tool window's title: the work's name, or the program's when the work has none.
  std::string ToolWindowTitle() const override;
  // The main window's outer rectangle, for the tool window to sit on.
  platform::Rect HostScreenRect() const override { return window_.GetScreenRect(); }
  platform::LayeredWindow& Window() const { return window_; }
  bool Rotating() const { return live_.rotationCommand > 20000; }
  bool Playing() const { return keyPoseCount_ > 0 && live_.playRate != 0; }
  bool CacheNotice() const { return cacheNotice_; }
  bool Dragging() const { return dragging_; }

  bool CloseRequested() const { return closeRequested_; }
  bool IsHidden() const { return hidden_; }
  bool SaveSettingsFlag() const { return saveSettings_; }
  const std::string& Title() const { return title_; }
  const std::string& ContentFolder() const { return folder_; }
  const std::string& RegistrySectionName() const { return section_; }
  int32_t PoseCount() const { return poseCount_; }
  int32_t KeyPoseCount() const { return keyPoseCount_; }
  int32_t InBetweenCount(int32_t segment) const { return inBetween_[segment]; }
  ViewState& Live() { return live_; }
  const ViewState& Initial() const { return initial_; }
  DocHolder* GetDocHolder() const { return docHolder_.get(); }
  const PosePlayer& CurrentPose() const { return current_; }
  const PosePlayer& Pose(int32_t i) const { return poses_[i]; }
  const PosePlayer& KeyPose(int32_t i) const { return keyPoses_[i]; }
  bool CacheOn() const { return cacheOn_; }
  void SetCacheOn(bool on) { cacheOn_ = on; }
  int32_t& CacheIndex() { return cacheIndex_; }
  const FrameCache& Cache() const { return cache_; }
  // The number of frames shown and, of them, taken from the cache.
  int32_t FramesShown() const { return framesShown_; }
  int32_t FramesFromCache() const { return framesFromCache_; }

 private:
  // The path of name in the content folder, matched without regard to case; folder + "/"
  // + name when there is no such file.
  std::string ContentFile(const std::string& name) const;
  // The current player := key pose s blended toward the next at the live block's frame.
  void SetAnimationPose();
  // The current player := pose i.
  void SetPose(int32_t i);
  // The rotation timer's interval: slow turns with the cache on step every 500 ms.
  uint32_t RotationInterval() const;
  // The animation timer's interval at the live play rate (above 0): one frame each.
  uint32_t AnimationInterval() const { return 1000u / static_cast<uint32_t>(live_.playRate); }
  // Arms timer 2 (when the animation has a rate) and timer 16.
  void ArmTimers();

  platform::LayeredWindow& window_;
  platform::RegistryStore& store_;
  platform::Timers& timers_;
  ViewerUi& ui_;
  std::unique_ptr<DocHolder> docHolder_;
  ViewHolder* viewHolder_ = nullptr;
  ViewState live_;
  ViewState initial_;
  PosePlayer current_;
  PosePlayer poses_[kPosePlayers];
  PosePlayer keyPoses_[kKeyPosePlayers];
  int32_t inBetween_[kKeyPosePlayers] = {};
  int32_t poseCount_ = 0;
  int32_t keyPoseCount_ = 0;
  std::string workName_;
  std::string copyright_;
  std::string url_;
  std::string title_;
  std::string folder_;
  std::string section_;
  bool removeFolder_ = false;
  bool saveSettings_ = true;
  bool closeRequested_ = false;
  bool hidden_ = false;
  // The alarm and the countdown, their settings and timers 4 and 8.
  AlarmClock alarm_{timers_};
  bool toolVisible_ = false;
  std::unique_ptr<ToolDlg> tool_;
  bool dragging_ = false;
  // The next frame drawn checks that the model still shows in the window, and pans it
  // back when it would not: set by every drag that changes the camera or the window's
  // size, and by settings read at start.
  bool keepModelInView_ = false;
  int32_t lastX_ = 0;
  int32_t lastY_ = 0;
  FrameCache cache_;
  platform::Bitmap cachedFrame_;  // a cached frame on its way to the window, reused
  int32_t cacheIndex_ = 0;
  bool cacheOn_ = false;
  bool cacheNotice_ = false;
  int32_t framesShown_ = 0;
  int32_t framesFromCache_ = 0;
};

// The code as the error boxes show it after their text: " [0x%.4x]".
std::string ErrorCodeSuffix(uint32_t code);
