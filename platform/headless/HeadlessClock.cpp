#include <chrono>

#include "platform/Clock.h"

namespace platform {
namespace {

class SteadyClock final : public Clock {
 public:
  int64_t Milliseconds() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

template <>
Clock& Service<Clock>::Default() {
  static SteadyClock instance;
  return instance;
}

}  // namespace platform
