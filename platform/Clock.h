#pragma once
// The clock: a millisecond tick count for frame pacing, a pause, and the local time of
// day for the alarm. The default is the system's own clock, which needs no display;
// tests install a clock they set by hand.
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
  // Milliseconds since an arbitrary start; wraps around after 2^32 ms (about 49.7 days),
  // so intervals are measured as unsigned differences.
  virtual uint32_t TickCount() = 0;
  // Pauses the calling thread for about ms milliseconds.
  virtual void Sleep(uint32_t ms) = 0;
  // The local time of day.
  virtual TimeOfDay LocalTime() = 0;
};

inline uint32_t TickCount() { return Service<Clock>::Get().TickCount(); }
inline void SleepMs(uint32_t ms) { Service<Clock>::Get().Sleep(ms); }
inline TimeOfDay LocalTimeOfDay() { return Service<Clock>::Get().LocalTime(); }

template <>
Clock& Service<Clock>::Default();

}  // namespace platform
