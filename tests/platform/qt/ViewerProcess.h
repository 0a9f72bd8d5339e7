#pragma once
// The viewer program run by the screen tests as its own process, as a user starts it, with
// a settings store of its own; the scratch folder that holds its content and store; and the
// fixture that makes the demo work's content there.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/platform/qt/XvfbSession.h"

namespace xtest {

// Where start-up puts the demo work's window and its size, and the tool window's client,
// on the main window's top edge (no window manager, no frame).
inline constexpr int kDemoLeft = 10;
inline constexpr int kDemoTop = 70;
inline constexpr int kDemoWidth = 240;
inline constexpr int kDemoHeight = 400;
inline constexpr int kDemoToolWidth = 172;
inline constexpr int kDemoToolHeight = 36;

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "crviewer-screen-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The program running for the life of the object (killed at the end if still running);
// Close sends what a user's close sends and waits for the end, at most 20 s.
class ViewerProcess {
 public:
  ViewerProcess(const std::string& program, const std::vector<std::string>& args, const std::string& config) {
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
      }
      setenv("XDG_CONFIG_HOME", config.c_str(), 1);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
  }
  ~ViewerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ViewerProcess(const ViewerProcess&) = delete;
  ViewerProcess& operator=(const ViewerProcess&) = delete;

  // True when the program ended by itself after the close request.
  bool Close() {
    if (pid_ <= 0) return false;
    kill(pid_, SIGTERM);
    return WaitForExit();
  }
  // Waits at most 20 s for the program to end by itself; true when it exited normally.
  bool WaitForExit() {
    if (pid_ <= 0) return false;
    for (int i = 0; i < 400; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status);
      }
      usleep(50000);
    }
    return false;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A private X server and the demo work's content, made by mkdemo in a scratch folder for
// each test; the program's settings store goes into that folder too. Skipped when mkdemo
// is not built.
class DemoWorkTest : public ScreenTest {
 protected:
  void SetUp() override {
#ifndef CR_MKDEMO_PATH
    GTEST_SKIP() << "mkdemo is not built";
#else
    ScreenTest::SetUp();
    if (!Started()) return;
    ASSERT_FALSE(scratch_.path().empty());
    content_ = scratch_.path() + "/content";
    config_ = scratch_.path() + "/config";
    const std::string make = std::string("ASAN_OPTIONS=detect_leaks=0 ") + CR_MKDEMO_PATH + " '" + content_ + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << "mkdemo failed";
#endif
  }

#if defined(CR_VIEWER_PATH) && defined(CR_MKWORK_PATH)
  // The content packed with the program into a work of its own; empty when mkwork failed.
  std::string PackWork() {
    const std::string work = scratch_.path() + "/work";
    const std::string command =
        std::string(CR_MKWORK_PATH) + " '" + work + "' '" + CR_VIEWER_PATH + "' '" + content_ + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? work : "";
  }
#endif

  ScratchDir scratch_;
  std::string content_;
  std::string config_;
};

}  // namespace xtest
