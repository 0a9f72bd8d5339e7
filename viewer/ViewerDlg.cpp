#include "viewer/ViewerDlg.h"

#include <dirent.h>
#include <sys/stat.h>

#include <strings.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "engine/base/CrError.h"
#include "engine/base/EngineGlobals.h"
#include "platform/Clock.h"
#include "platform/KeyState.h"
#include "platform/MessageBox.h"
#include "viewer/AppendedArchive.h"
#include "viewer/DefTxt.h"
#include "viewer/DocHolder.h"
#include "viewer/ViewHolder.h"
#include "viewer/ViewerApp.h"
#include "viewer/ViewerDlgSettings.h"

namespace {

constexpr const char* kErrorCaption = "エラー";
constexpr const char* kStartFailed = "起動に失敗しました";
constexpr const char* kDocumentFailed = "ドキュメント読み込みに失敗しました。";
constexpr const char* kNoMemory = "メモリが不足しています。";
constexpr const char* kPoseNotRead = "ポーズ読み込みに失敗しました。\r\nメモリが不足している可能性があります。";
constexpr const char* kPoseNotApplied = "ポーズの適用に失敗しました。";
constexpr const char* kKeyPoseNotRead =
    "アニメーションポーズ読み込みに失敗しました。\r\nメモリが不足している可能性があります。";
constexpr const char* kKeyPoseNotApplied = "アニメーションポーズの適用に失敗しました。";
constexpr const char* kCacheFailed =
    "メモリが不足しているため、キャッシュを作成できません\nキャッシュ機能を無効にします";
constexpr const char* kCacheCaption = "メモリ不足エラー";

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string ErrorCodeSuffix(uint32_t code) {
  char text[32];
  std::snprintf(text, sizeof text, " [0x%.4x]", code);
  return text;
}

ViewerDlg::ViewerDlg(platform::LayeredWindow& window, platform::RegistryStore& store, platform::Timers& timers,
                     ViewerUi& ui)
    : window_(window), store_(store), timers_(timers), ui_(ui) {}

ViewerDlg::~ViewerDlg() {
  tool_.reset();
  cache_.Free();
  docHolder_.reset();
}

void ViewerDlg::ErrorBox(const std::string& text, uint32_t code, bool close) {
  platform::ShowMessageBox(text + ErrorCodeSuffix(code), kErrorCaption, platform::kMbIconError);
  if (close) {
    saveSettings_ = false;
    closeRequested_ = true;
  }
}

std::string ViewerDlg::ContentFile(const std::string& name) const {
  if (DIR* dir = ::opendir(folder_.c_str())) {
    std::string found;
    while (dirent* entry = ::readdir(dir)) {
      if (::strcasecmp(entry->d_name, name.c_str()) == 0) {
        found = entry->d_name;
        break;
      }
    }
    ::closedir(dir);
    if (!found.empty()) return folder_ + "/" + found;
  }
  return folder_ + "/" + name;
}

void ViewerDlg::SetPose(int32_t i) {
  if (i >= 0 && i < poseCount_) current_.Blend(poses_[i], poses_[i], 0.0);
}

void ViewerDlg::SetAnimationPose() {
  if (keyPoseCount_ <= 0) return;
  int32_t s = live_.segment % keyPoseCount_;
  if (s < 0) s += keyPoseCount_;
  const double t = live_.frame / (inBetween_[s] + 1);
  current_.Blend(keyPoses_[s], keyPoses_[(s + 1) % keyPoseCount_], t);
}

bool ViewerDlg::OnInitDialog(const std::string& programPath, const std::vector<std::string>& args) {
  std::srand(static_cast<unsigned>(std::time(nullptr) / 86400));
  CreateEngineSingletons();
  gEngine.mainWindow = this;
  if (programPath.empty()) {
    ErrorBox(kStartFailed, 0, true);
    return false;
  }
  section_ = RegistrySection(programPath);

  // The content: a folder named after "/pre" when it holds def.txt, else the archive.
  folder_.clear();
  if (!args.empty() && args[0] == "/pre") {
    saveSettings_ = false;
    if (args.size() > 1) {
      folder_ = args[1];
      removeFolder_ = true;
    }
  }
  if (folder_.empty() || !FileExists(folder_ + "/def.txt")) {
    folder_.clear();
    if (!ExtractAppendedArchive(programPath, folder_)) {
      saveSettings_ = false;
      closeRequested_ = true;
      hidden_ = true;
      return false;
    }
    removeFolder_ = true;
  }
  const DefTxt def = ReadDefTxt(ContentFile("def.txt"));
  workName_ = def.name;
  copyright_ = def.copyright;
  url_ = def.url;

  docHolder_ = std::make_unique<DocHolder>();
  const int32_t loaded = docHolder_->LoadDocument(ContentFile("data.QXT").c_str());
  if (loaded == DocHolder::kDamaged || loaded == DocHolder::kNoMemory) {
    ErrorBox(loaded == DocHolder::kDamaged ? kDocumentFailed : kNoMemory, loaded == DocHolder::kDamaged ? 0x100 : 0x101,
             true);
    if (removeFolder_) RemoveExtractFolder(folder_);
    return false;
  }

  // The first frame is drawn once the first pose is on (below): a picture of the model at
  // rest drawn here would be thrown away, and with it the building of its smooth surfaces,
  // the better part of start-up. Here the render target is only made ready, so that a
  // view, images or a context that cannot be had end start-up before the poses are read.
  viewHolder_ = docHolder_->GetViewHolder();
  if (viewHolder_->PrepareRender() != 0) {
    ErrorBox(kNoMemory, 0x110, true);
    if (removeFolder_) RemoveExtractFolder(folder_);
    return false;
  }

  viewHolder_->GetAngles(initial_.angles);
  viewHolder_->GetPosition(initial_.position);
  viewHolder_->GetOutputSize(&initial_.clientWidth, &initial_.clientHeight, &initial_.supersampling,
                             &initial_.outputScale);
  initial_.distance = viewHolder_->GetDistance();
  initial_.rotationSpeed = 0.0;
  initial_.lastFrameTick = static_cast<uint32_t>(platform::TickCount());
  initial_.poseCommand = 10000;
  initial_.intervalCommand = 0;
  initial_.rotationCommand = 20000;
  initial_.panX = initial_.panY = 0;
  initial_.toolMode = ViewerTool::kMove;
  initial_.playRate = 15;

  // Poses: a file that fails frees its player for the next, so the loaded ones stay
  // together. More files than players are not read. A file numbered beyond the players
  // only stands in for one that failed, and the first of those that fails ends the
  // reading: a count far beyond the files there are costs one box, not one per number.
  poseCount_ = 0;
  for (int32_t i = 1; i <= def.poseNumber && poseCount_ < kPosePlayers; ++i) {
    PosePlayer& player = poses_[poseCount_];
    if (player.LoadPoseFile(ContentFile("pose" + std::to_string(i) + ".QXW").c_str()) != PosePlayer::kOk) {
      ErrorBox(kPoseNotRead, 0x130 + static_cast<uint32_t>(i) - 1, false);
      if (i > kPosePlayers) break;
    } else if (current_.Blend(player, player, 0.0) != 0) {
      ErrorBox(kPoseNotApplied, 0x140 + static_cast<uint32_t>(i) - 1, false);
      if (i > kPosePlayers) break;
    } else {
      ++poseCount_;
    }
  }
  initial_.playRate = def.fps;
  initial_.frame = 0.0;
  initial_.poseIndex = 0;
  initial_.segment = 0;

  // Key poses as the poses: a failure beyond the players ends the reading.
  keyPoseCount_ = 0;
  for (int32_t i = 1; i <= def.animationNumber && keyPoseCount_ < kKeyPosePlayers; ++i) {
    PosePlayer& player = keyPoses_[keyPoseCount_];
    inBetween_[keyPoseCount_] = def.InBetweenCount(i);
    if (player.LoadPoseFile(ContentFile("anime" + std::to_string(i) + ".QXW").c_str()) != PosePlayer::kOk) {
      ErrorBox(kKeyPoseNotRead, 0x150 + static_cast<uint32_t>(i) - 1, false);
      if (i > kKeyPosePlayers) break;
    } else if (current_.Blend(player, player, 0.0) != 0) {
      ErrorBox(kKeyPoseNotApplied, 0x160 + static_cast<uint32_t>(i) - 1, false);
      if (i > kKeyPosePlayers) break;
    } else {
      ++keyPoseCount_;
    }
  }
  if (keyPoseCount_ == 0) initial_.playRate = 0;
  live_ = initial_;

  // The tool window, placed hidden and meant to be shown: a first start shows it, since
  // its buttons are the only way to find the resize, turn, pan and zoom modes. The saved
  // settings may hide it again.
  tool_ = std::make_unique<ToolDlg>();
  const std::string buttonImage = def.buttonImage ? ContentFile("button.bmp") : std::string();
  tool_->CreateToolWindow(*this, ui_, buttonImage);
  tool_->Show(false);
  toolVisible_ = true;

  if (platform::IsKeyDown(platform::kVkControl)) saveSettings_ = false;
  alarm_.Reset();
  window_.MoveTo(10, 70);
  if (saveSettings_) LoadSettings();
  if (toolVisible_) tool_->Show(true);

  // The first pose: the animation when it was playing at the last close, else the pose.
  if (keyPoseCount_ > 0 && live_.poseCommand == 0 && live_.intervalCommand == 0) {
    SetAnimationPose();
  } else if (poseCount_ > 0) {
    if (live_.intervalCommand != 0) live_.poseIndex = std::rand() % poseCount_;
    live_.poseIndex %= poseCount_;
    if (live_.poseIndex < 0) live_.poseIndex += poseCount_;
    SetPose(live_.poseIndex);
  }
  if (removeFolder_) RemoveExtractFolder(folder_);

  title_ = std::string(kTitlePrefix) + workName_;
  RenderFrame(true);
  // The first render of all: its failure (a surface too large for memory, say) ends
  // start-up with the box of a render that fails, before the window is shown.
  if (!viewHolder_->IsFrameCurrent() || !viewHolder_->GetFrame()) {
    ErrorBox(kNoMemory, viewHolder_->IsFrameCurrent() ? 0x120 : 0x110, true);
    return false;
  }
  window_.SetTitle(title_);
  window_.Show();
  window_.Raise();
  platform::SleepMs(200);

  if (keyPoseCount_ > 0 && live_.playRate > 0) timers_.Set(kTimerAnimation, AnimationInterval());
  if (live_.intervalCommand != 0) OnIntervalCommand(live_.intervalCommand);
  // A work without poses and key poses has nothing for the alarm to make the model do.
  if (poseCount_ == 0 && keyPoseCount_ == 0) alarm_.Settings().action = false;
  alarm_.Start();
  timers_.Set(kTimerRotation, RotationInterval());
  if (cacheOn_) ResetFrameCache();
  return true;
}

std::string ViewerDlg::ToolWindowTitle() const {
  if (!workName_.empty()) return workName_;
  // The main window's title without its separator.
  const std::string prefix = kTitlePrefix;
  const std::string separator = "：";
  return prefix.substr(0, prefix.size() - separator.size());
}

void ViewerDlg::LoadSettings() {
  ViewerSettings s;
  if (!LoadViewerSettings(store_, section_, live_.playRate != 0 ? live_.playRate : initial_.playRate, s)) return;
  for (int i = 0; i < 3; ++i) {
    live_.angles[i] = s.angle[i];
    live_.position[i] = s.position[i];
  }
  // A distance saved outside the zoom's limits (by a run that had none) is brought back
  // within them, so that the model shows.
  live_.distance = LimitedDistance(s.distance);
  live_.rotationSpeed = s.cycle;
  live_.frame = s.frame;
  // A size the window cannot have keeps the work's own.
  if (s.width > 0 && s.height > 0) {
    live_.clientWidth = s.width;
    live_.clientHeight = s.height;
    ViewHolder::FitClientSize(&live_.clientWidth, &live_.clientHeight, live_.supersampling);
  }
  live_.poseCommand = s.menuPose;
  live_.intervalCommand = s.menuIntrv;
  live_.rotationCommand = s.menuAutoRot;
  live_.playRate = keyPoseCount_ > 0 ? s.fps : 0;
  live_.poseIndex = s.pose;
  live_.segment = s.anime;
  if (keyPoseCount_ > 0) {
    live_.segment %= keyPoseCount_;
    if (live_.segment < 0) live_.segment += keyPoseCount_;
    // A frame that is no number or lies outside the segment's in-between frames (a store
    // edited by hand) starts the segment again: its blend would leave the key poses far
    // behind, and a frame that adding 1 no longer changes would never move on.
    if (!(live_.frame >= 0.0 && live_.frame <= inBetween_[live_.segment])) live_.frame = 0.0;
  }
  // A position whose window would reach past the coordinates a rectangle holds (a store
  // edited by hand) keeps the window where start-up put it.
  const platform::ScreenRect placed = window_.GetScreenRect();
  const bool fits =
      int64_t{s.left} + live_.clientWidth <= INT32_MAX && int64_t{s.top} + live_.clientHeight <= INT32_MAX;
  window_.MoveResize(fits ? s.left : placed.left, fits ? s.top : placed.top, live_.clientWidth, live_.clientHeight);
  AlarmSettings& alarm = alarm_.Settings();
  alarm.alarmOn = s.alarmOn != 0;
  alarm.once = s.once != 0;
  alarm.sound = s.sound != 0;
  alarm.action = s.action != 0;
  alarm.actionKind = s.timerAct;
  alarm.hour = s.timerHour;
  alarm.minute = s.timerMinute;
  alarm.waveFile = s.timerWave;
  cacheOn_ = s.cache;
  cacheNotice_ = s.cacheNotice;
  toolVisible_ = s.tool;
  if (viewHolder_) viewHolder_->SetPosition(live_.position);
  // A pan saved by a run that did not limit it (or a store edited by hand) may leave the
  // model outside the window, with nothing left to click: the first frame brings it back.
  keepModelInView_ = true;
}

void ViewerDlg::SaveSettings() {
  ViewerSettings s;
  for (int i = 0; i < 3; ++i) {
    s.angle[i] = live_.angles[i];
    s.position[i] = live_.position[i];
  }
  s.distance = live_.distance;
  s.cycle = live_.rotationSpeed;
  s.frame = live_.frame;
  s.width = live_.clientWidth;
  s.height = live_.clientHeight;
  s.menuPose = live_.poseCommand;
  s.menuIntrv = live_.intervalCommand;
  s.menuAutoRot = live_.rotationCommand;
  s.fps = live_.playRate;
  s.pose = live_.poseIndex;
  s.anime = live_.segment;
  const platform::ScreenRect rect = window_.GetScreenRect();
  s.left = rect.left;
  s.top = rect.top;
  const AlarmSettings& alarm = alarm_.Settings();
  s.alarmOn = alarm.alarmOn ? 1 : 0;
  s.once = alarm.once ? 1 : 0;
  s.sound = alarm.sound ? 1 : 0;
  s.action = alarm.action ? 1 : 0;
  s.timerAct = alarm.actionKind;
  s.timerHour = alarm.hour;
  s.timerMinute = alarm.minute;
  s.timerWave = alarm.waveFile;
  s.cache = cacheOn_;
  s.cacheNotice = cacheNotice_;
  s.tool = tool_ ? tool_->IsVisible() : toolVisible_;
  SaveViewerSettings(store_, section_, s);
}

void ViewerDlg::OnClose() {
  const bool ctrl = platform::IsKeyDown(platform::kVkControl);
  const bool shift = platform::IsKeyDown(platform::kVkShift);
  if (!ctrl) {
    if (saveSettings_) SaveSettings();
  } else if (!shift) {
    DeleteViewerSettings(store_, section_);
  } else {
    DeleteAllViewerSettings(store_);
  }
  platform::SleepMs(200);
  FreeFrameCache();
  if (viewHolder_) viewHolder_->ReleaseRender();
  viewHolder_ = nullptr;
  docHolder_.reset();
  if (gEngine.mainWindow == this) gEngine.mainWindow = nullptr;
}

bool ViewerDlg::FrameCacheOp(FrameCacheOperation op, platform::Bitmap* image) {
  switch (op) {
    case FrameCacheOperation::kFree:
      cache_.Free();
      cacheIndex_ = 0;
      return true;
    case FrameCacheOperation::kReset: {
      cacheIndex_ = 0;
      std::vector<int32_t> counts(inBetween_, inBetween_ + keyPoseCount_);
      return cache_.Reset(FrameCache::SlotCountFor(live_.playRate, live_.rotationSpeed, counts));
    }
    case FrameCacheOperation::kFetch:
      return image && cache_.Fetch(cacheIndex_, live_.playRate != 0 && live_.rotationSpeed != 0.0, *image);
    case FrameCacheOperation::kStore: return image && cache_.Store(cacheIndex_, *image);
    default: return false;
  }
}

bool ViewerDlg::RenderFrame(bool force) {
  const uint32_t tick = static_cast<uint32_t>(platform::TickCount());
  // Only a frame asked for within the same tick as the last one is skipped.
  if (!force && tick == live_.lastFrameTick) return false;
  live_.lastFrameTick = tick;
  if (!docHolder_ || !viewHolder_) return false;

  // The picture that a cached frame is fetched into is kept while the window's size stays.
  platform::Bitmap& cached = cachedFrame_;
  const platform::Bitmap* frame = nullptr;
  const bool sized = cached.Width() == live_.clientWidth && cached.Height() == live_.clientHeight;
  if (cacheOn_ && cache_.SlotCount() > 0 && (sized || cached.Create(live_.clientWidth, live_.clientHeight, 32)) &&
      FrameCacheOp(FrameCacheOperation::kFetch, &cached)) {
    frame = &cached;
    ++framesFromCache_;
  } else {
    if (poseCount_ > 0 || keyPoseCount_ > 0) docHolder_->ApplyPose(current_);
    if (live_.panX != 0 || live_.panY != 0) {
      viewHolder_->SetPan(live_.panX, live_.panY);
      live_.panX = live_.panY = 0;
    }
    viewHolder_->SetAngles(live_.angles);
    viewHolder_->GetPosition(live_.position);
    viewHolder_->SetDistance(live_.distance);
    viewHolder_->SetOutputSize(live_.clientWidth, live_.clientHeight, live_.supersampling, live_.outputScale);
    if (keepModelInView_) {
      keepModelInView_ = false;
      if (viewHolder_->KeepModelInView()) viewHolder_->GetPosition(live_.position);
    }
    platform::Bitmap* rendered = viewHolder_->GetFrame();
    if (!rendered) {
      CrClearError();
      return false;
    }
    if (!viewHolder_->FramePremultiplied()) Premultiply(*rendered);
    frame = rendered;
    if (cacheOn_ && !FrameCacheOp(FrameCacheOperation::kStore, rendered)) {
      timers_.Kill(kTimerAnimation);
      timers_.Kill(kTimerRotation);
      cacheOn_ = false;
      FreeFrameCache();
      platform::ShowMessageBox(kCacheFailed, kCacheCaption, platform::kMbIconWarning);
      ArmTimers();
    }
  }
  ++framesShown_;
  return ShowFrame(window_, *frame, live_.toolMode == ViewerTool::kResize);
}
