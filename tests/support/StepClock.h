#pragma once
// A clock whose every reading comes step milliseconds after the last, so that objects
// marked one after another carry mark times in that order however fast a test runs (the
// real clock often gives two marks the same millisecond). Step 0 stops it.
#include <cstdint>

#include "platform/Clock.h"

class StepClock final : public platform::Clock {
 public:
  explicit StepClock(int64_t stepMs = 1) : step(stepMs) {}
  int64_t Milliseconds() override { return now += step; }
  int64_t now = 1000;
  int64_t step;
};
