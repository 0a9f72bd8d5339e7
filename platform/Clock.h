#pragma once
// The clock: milliseconds of a steady clock, of which only differences mean anything (how
// long a frame took, when an object was marked, frame pacing), a pause, and the local time
// of day for the alarm. The default is the system's own clock, which needs no display.
// Tests install a clock of their own, so that nothing they check depends on how fast the
// machine happens to run or on the hour it runs at.
#include <cstdint>

#include "platform/Service.h"

namespace platform {

struct TimeOfDay {
  int32_t hour = 0;    // 0 to 23
  int32_t minute = 0;  // 0 to 59
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t Milliseconds() = 0;
  // Pauses the calling thread for about ms milliseconds; the system's pause unless a clock
  // replaces it.
  virtual void Sleep(uint32_t ms);
  // The local time of day; the system's unless a clock replaces it.
  virtual TimeOfDay LocalTime();
};

template <>
Clock& Service<Clock>::Default();

// Milliseconds of the installed clock.
inline int64_t TickCount() { return Service<Clock>::Get().Milliseconds(); }
inline void SleepMs(uint32_t ms) { Service<Clock>::Get().Sleep(ms); }
inline TimeOfDay LocalTimeOfDay() { return Service<Clock>::Get().LocalTime(); }

}  // namespace platform
