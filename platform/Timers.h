#pragma once
// The numbered timers of one window. A timer calls the window's handler with its id
// every interval until it is killed; the window's own thread runs the handler, between
// other events, never in the middle of one. Arming an id that runs restarts it with the
// new interval, as the system's window timers do.
//
// The viewer makes Qt timers for its windows (platform/qt/QtTimers.h); the headless
// timers keep the armed ids and intervals and fire only when a test says so.
#include <cstdint>
#include <functional>
#include <map>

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

// Timers that never fire by themselves: Fire runs the handler as an elapsed timer would.
class HeadlessTimers final : public Timers {
 public:
  explicit HeadlessTimers(Handler handler) : handler_(std::move(handler)) {}

  void Set(uint32_t id, uint32_t intervalMs) override { armed_[id] = intervalMs == 0 ? 1 : intervalMs; }
  void Kill(uint32_t id) override { armed_.erase(id); }
  bool IsSet(uint32_t id) const override { return armed_.count(id) != 0; }

  // The interval of an armed timer; 0 when it does not run.
  uint32_t IntervalOf(uint32_t id) const {
    const auto it = armed_.find(id);
    return it == armed_.end() ? 0 : it->second;
  }
  // Runs the handler for id when that timer is armed; false when it is not.
  bool Fire(uint32_t id) {
    if (!IsSet(id)) return false;
    if (handler_) handler_(id);
    return true;
  }
  const std::map<uint32_t, uint32_t>& Armed() const { return armed_; }

 private:
  Handler handler_;
  std::map<uint32_t, uint32_t> armed_;  // id -> interval in ms
};

}  // namespace platform
