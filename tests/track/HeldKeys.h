#pragma once
// Keyboards on which one modifier key is held down, for the drags that change with it.
#include <cstdint>

#include "platform/KeyState.h"

class ShiftDown : public platform::KeyState {
 public:
  bool IsDown(int32_t key) override { return key == platform::kVkShift; }
};

class AltDown : public platform::KeyState {
 public:
  bool IsDown(int32_t key) override { return key == platform::kVkMenu; }
};
