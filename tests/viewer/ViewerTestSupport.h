/*
 * Nothing here reports a failure through a return value: the file helpers throw, so a test stops
 * where its setup went wrong. The folder and environment classes undo their work in their
 * destructors, so a test that leaves early still cleans up, and neither can be copied, which keeps
 * that undoing to a single owner. The message box keeps its calls in a list for the test to
 * inspect afterwards.
 */
#pragma once
// Small helpers of the viewer tests: a private temporary folder, whole-file reads and
// writes, environment variables set for a scope and a message box that records.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/MessageBox.h"

namespace viewertest {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "crviewer-test-XXXXXX").string();
    // mkdtemp replaces the six X's in place with a unique suffix, so it needs the writable buffer,
    // and pattern holds the real folder name only after the call.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, as an exception leaving a
    // destructor would end the test program.
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The names in a folder, sorted.
inline std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets (or, with nullopt, removes) an environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied before the variable changes, since setenv may invalidate the pointer from getenv. An
    // empty old_ means the variable was unset, which the destructor restores differently from an
    // empty value.
    if (const char* old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class RecordingMessageBox final : public platform::MessageBox {
 public:
  struct Shown {
    std::string text, caption;
    unsigned style;
  };
  int Show(const std::string& text, const std::string& caption, unsigned style) override {
    // Answers at once with OK, so no test waits for a user.
    shown.push_back({text, caption, style});
    return platform::kIdOk;
  }
  void Beep(unsigned) override {}
  std::vector<Shown> shown;
};

}  // namespace viewertest
