#pragma once
// What every fuzz target shares. The readers take file paths, so each input is written to a
// file of a private folder made once per process (removed again at exit); side files that a
// reader looks for beside its input (a document's textures and background picture) are
// then looked for in that folder only. Message boxes are silenced: a hostile input may ask
// for one on every run.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/MessageBox.h"

namespace fuzz {

class SilentMessageBox final : public platform::MessageBox {
 public:
  int Show(const std::string&, const std::string&, unsigned) override { return platform::kIdOk; }
  void Beep(unsigned) override {}
};

// The process's private folder, and message boxes silenced for the whole run.
inline const std::string& ScratchDir() {
  // Made on the heap and never freed, so that it outlives the removal at exit.
  static const std::string* const dir = [] {
    static SilentMessageBox box;
    platform::Service<platform::MessageBox>::Install(&box);
    const char* tmp = std::getenv("TMPDIR");
    auto* made = new std::string(std::string(tmp && *tmp ? tmp : "/tmp") + "/crfuzz.XXXXXX");
    if (!mkdtemp(made->data())) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchDir(), ignored);
    });
    return made;
  }();
  return *dir;
}

// ScratchDir() + "/" + name.
inline std::string ScratchPath(const char* name) { return ScratchDir() + "/" + name; }

// Writes the bytes to the named file of the scratch folder, replacing it; returns its path.
inline std::string WriteInput(const char* name, const uint8_t* data, std::size_t size) {
  const std::string path = ScratchPath(name);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  return path;
}

}  // namespace fuzz
