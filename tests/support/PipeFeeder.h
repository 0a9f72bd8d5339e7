#pragma once
// A named pipe that a second thread feeds with bytes as soon as a reader opens it, for the
// readers that must refuse anything but a regular file. A reader that refuses the pipe
// never opens it for good; the destructor then opens it briefly itself, so that the
// waiting writer is let go and the thread ends. A reader that opens the pipe only to look
// at it and closes it again can leave the writer writing to a pipe nobody reads: the
// writer's thread blocks SIGPIPE, so that write fails instead of ending the process.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class PipeFeeder {
 public:
  PipeFeeder(std::string path, std::vector<uint8_t> bytes)
      : path_(std::move(path)), made_(mkfifo(path_.c_str(), 0600) == 0) {
    if (!made_) return;
    writer_ = std::thread([path = path_, bytes = std::move(bytes)] {
      sigset_t pipeSignal;
      sigemptyset(&pipeSignal);
      sigaddset(&pipeSignal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
      const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
      if (fd < 0) return;
      // A pipe holds 64 KiB without a reader taking any of it: the fixtures are smaller.
      if (write(fd, bytes.data(), bytes.size()) < 0) {
      }
      close(fd);
    });
  }
  ~PipeFeeder() {
    if (!made_) return;
    const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_.join();
    if (fd >= 0) close(fd);
    unlink(path_.c_str());
  }
  PipeFeeder(const PipeFeeder&) = delete;
  PipeFeeder& operator=(const PipeFeeder&) = delete;

  bool made() const { return made_; }

 private:
  std::string path_;
  bool made_;
  std::thread writer_;
};
