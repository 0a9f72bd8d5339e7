#pragma once
#include <cstdint>
#include <map>
#include <utility>

#include "platform/Timers.h"

namespace platform {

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
