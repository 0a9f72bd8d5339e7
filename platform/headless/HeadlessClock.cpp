// The clock needs no display: the default is the system's monotonic clock for ticks and
// its local time zone for the time of day.
#include <cerrno>
#include <ctime>

#include "platform/Clock.h"

namespace platform {
namespace {

class SystemClock final : public Clock {
 public:
  uint32_t TickCount() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
  }
  void Sleep(uint32_t ms) override {
    timespec left{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
  TimeOfDay LocalTime() override {
    const time_t now = time(nullptr);
    tm local{};
    if (localtime_r(&now, &local) == nullptr) return TimeOfDay{};
    return TimeOfDay{local.tm_hour, local.tm_min};
  }
};

}  // namespace

template <>
Clock& Service<Clock>::Default() {
  static SystemClock instance;
  return instance;
}

}  // namespace platform
