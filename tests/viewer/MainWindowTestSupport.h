#pragma once
// A fixture for the main window after start-up: the demo work made by the real mkdemo
// tool (def.txt edited as a test says), a headless layered window, headless timers that
// a test fires, a recording ViewerUi, held keys, a clock that steps on every reading and a
// message box whose answers a test scripts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/bone/CrMPose.h"
#include "platform/Bitmap.h"
#include "platform/Clock.h"
#include "platform/KeyState.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "platform/headless/HeadlessLayeredWindow.h"
#include "platform/headless/HeadlessTimers.h"
#include "tests/viewer/ViewerTestSupport.h"
#include "tests/viewer/ViewerUiTestSupport.h"
#include "viewer/PosePlayer.h"
#include "viewer/ViewerApp.h"
#include "viewer/ViewerDlg.h"

namespace viewertest {

// Each reading of the clock is step milliseconds after the last; step 0 stops it.
class SteppingClock final : public platform::Clock {
 public:
  int64_t Milliseconds() override { return now += step; }
  void Sleep(uint32_t) override {}
  platform::TimeOfDay LocalTime() override { return time; }
  int64_t now = 1000;
  int64_t step = 100;
  platform::TimeOfDay time{7, 0};
};

class HeldKeys final : public platform::KeyState {
 public:
  bool IsDown(int32_t key) override {
    return (key == platform::kVkControl && ctrl) || (key == platform::kVkShift && shift);
  }
  bool ctrl = false;
  bool shift = false;
};

// Records every box; answers from the script, then OK (or Yes for a question).
class AnsweringMessageBox final : public platform::MessageBox {
 public:
  struct Shown {
    std::string text, caption;
    unsigned style;
  };
  int Show(const std::string& text, const std::string& caption, unsigned style) override {
    shown.push_back({text, caption, style});
    if (!answers.empty()) {
      const int answer = answers.front();
      answers.pop_front();
      return answer;
    }
    return (style & 0xF) == platform::kMbYesNo ? platform::kIdYes : platform::kIdOk;
  }
  void Beep(unsigned) override {}
  std::vector<Shown> shown;
  std::deque<int> answers;
};

// Whether two pose records hold the same bones, value for value.
inline bool SamePose(const CrMPose& a, const CrMPose& b) {
  if (a.GetBones().Count() != b.GetBones().Count() || a.GetBones().Count() == 0) return false;
  for (int32_t i = 0; i < a.GetBones().Count(); ++i)
    for (int k = 0; k < 3; ++k) {
      const CrMPoseBone& x = a.GetBones()[i];
      const CrMPoseBone& y = b.GetBones()[i];
      if (x.head[k] != y.head[k] || x.tail[k] != y.tail[k] || x.angles[k] != y.angles[k]) return false;
    }
  return true;
}

// Whether two pictures have the same size, depth and bytes.
inline bool SamePicture(const platform::Bitmap& a, const platform::Bitmap& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() && a.BitsPerPixel() == b.BitsPerPixel() &&
         std::memcmp(a.Bits(), b.Bits(), a.DataSize()) == 0;
}

class MainWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string command = std::string("ASAN_OPTIONS=detect_leaks=0 ") + CR_MKDEMO_PATH + " '" + content + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << "mkdemo failed";
  }
  void TearDown() override {
    Close();
    DeleteEngineSingletons();
  }

  // Gives def.txt's keys new values (keys of both sections, by name).
  void EditDef(const std::map<std::string, std::string>& values) {
    std::istringstream in(ReadFile(content + "/def.txt"));
    std::string out, line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::size_t eq = line.find('=');
      if (eq != std::string::npos) {
        const auto it = values.find(line.substr(0, eq));
        if (it != values.end()) line = it->first + "=" + it->second;
      }
      out += line + "\r\n";
    }
    WriteFile(content + "/def.txt", out);
  }

  // Starts on the content folder ("/pre": no settings are read or saved).
  bool StartPre() {
    dialog = std::make_unique<ViewerDlg>(window, store, timers, ui);
    return dialog->OnInitDialog(root / "program", {"/pre", content});
  }
  // Packs the content onto a stand-in program file once: the work's path, empty when
  // packing failed.
  std::string PackWork() {
    if (work.empty()) {
      const std::string program = root / "program";
      WriteFile(program, std::string(64, 'P'));
      const std::string packed = root / "work";
      const std::string command = std::string(CR_MKWORK_PATH) + " '" + packed + "' '" + program + "' '" + content + "'";
      if (std::system(command.c_str()) != 0) return std::string();
      work = packed;
    }
    return work;
  }
  // Starts as a packed work does, reading and saving the settings.
  bool StartWork() {
    if (PackWork().empty()) return false;
    dialog = std::make_unique<ViewerDlg>(window, store, timers, ui);
    return dialog->OnInitDialog(work, {});
  }
  // Shuts the window down as the program does after a close request.
  void Close() {
    if (!dialog) return;
    dialog->OnClose();
    dialog.reset();
  }
  uint32_t Interval(uint32_t id) const { return timers.IntervalOf(id); }

  TempDir root;
  TempDir tmp;
  ScopedEnv tmpdir{"TMPDIR", tmp.path()};
  std::string content = root / "content";
  std::string work;
  AnsweringMessageBox box;
  platform::ScopedService<platform::MessageBox> scopedBox{&box};
  HeldKeys keys;
  platform::ScopedService<platform::KeyState> scopedKeys{&keys};
  SteppingClock clock;
  platform::ScopedService<platform::Clock> scopedClock{&clock};
  platform::RegistryStore store{root / "registry"};
  platform::HeadlessLayeredWindow window;
  RecordingViewerUi ui;
  std::unique_ptr<ViewerDlg> dialog;
  platform::HeadlessTimers timers{[this](uint32_t id) {
    if (dialog) dialog->OnTimer(id);
  }};
};

}  // namespace viewertest
