#pragma once
#include "platform/Service.h"

namespace platform {

class Process {
 public:
  virtual ~Process() = default;
  // Lets the user-interface library shut down before the process ends (the viewer's
  // windows are closed without their own shutdown paths).
  virtual void ShutdownUi() = 0;
};

// Shuts the user interface down, flushes the standard streams and ends the process with
// status. Static destructors do not run: the program may be in an inconsistent state.
[[noreturn]] void ExitProcess(int status);

template <>
Process& Service<Process>::Default();

}  // namespace platform
