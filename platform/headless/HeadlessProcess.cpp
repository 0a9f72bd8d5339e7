/*
 * Ends the process through whichever Process service is installed.
 */
#include <cstdio>
#include <cstdlib>

#include "platform/Process.h"

namespace platform {
namespace {

class HeadlessProcess final : public Process {
 public:
  void ShutdownUi() override {}
};

}  // namespace

template <>
Process& Service<Process>::Default() {
  static HeadlessProcess instance;
  return instance;
}

void ExitProcess(int status) {
  Service<Process>::Get().ShutdownUi();
  // _Exit skips atexit handlers and need not flush stdio, so buffered output goes out first.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace platform
