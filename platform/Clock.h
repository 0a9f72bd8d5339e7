#pragma once
// The time the engine measures with: milliseconds of a steady clock, of which only
// differences mean anything (how long a frame took, when an object was marked). Tests
// install a clock of their own, so that nothing they check depends on how fast the machine
// happens to run.
#include <cstdint>

#include "platform/Service.h"

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t Milliseconds() = 0;
};

template <>
Clock& Service<Clock>::Default();

// Milliseconds of the installed clock.
inline int64_t TickCount() { return Service<Clock>::Get().Milliseconds(); }

}  // namespace platform
