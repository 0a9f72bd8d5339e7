#pragma once
#include <cstdint>

#include "platform/Service.h"

namespace platform {

// Virtual key codes of the modifier keys.
enum VirtualKey : int32_t { kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12 };

class KeyState {
 public:
  virtual ~KeyState() = default;
  // True while the key with the virtual key code is held down.
  virtual bool IsDown(int32_t virtualKey) = 0;
};

inline bool IsKeyDown(int32_t virtualKey) { return Service<KeyState>::Get().IsDown(virtualKey); }

template <>
KeyState& Service<KeyState>::Default();

}  // namespace platform
