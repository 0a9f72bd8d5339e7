#pragma once
// The numbered timers of one window. A timer calls the window's handler with its id
// every interval until it is killed; the window's own thread runs the handler, between
// other events, never in the middle of one. Arming an id that runs restarts it with the
// new interval, as the system's window timers do.
//
// The viewer makes Qt timers for its windows (platform/qt/QtTimers.h); the headless
// timers (platform/headless/HeadlessTimers.h) keep the armed ids and intervals and fire
// only when a test says so.
#include <cstdint>
#include <functional>

namespace platform {

class Timers {
 public:
  using Handler = std::function<void(uint32_t id)>;

  virtual ~Timers() = default;
  // Arms timer id with the interval in milliseconds (0 counts as 1).
  virtual void Set(uint32_t id, uint32_t intervalMs) = 0;
  // Stops timer id; an id that does not run is left alone.
  virtual void Kill(uint32_t id) = 0;
  virtual bool IsSet(uint32_t id) const = 0;
};

}  // namespace platform
