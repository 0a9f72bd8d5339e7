// The clock needs no display: the default is the system's monotonic clock for ticks and
// its local time zone for the time of day.
#include <cerrno>
#include <chrono>
#include <ctime>

#include "platform/Clock.h"

namespace platform {

void Clock::Sleep(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

TimeOfDay Clock::LocalTime() {
  const time_t now = time(nullptr);
  tm local{};
  if (localtime_r(&now, &local) == nullptr) return TimeOfDay{};
  return TimeOfDay{local.tm_hour, local.tm_min};
}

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
