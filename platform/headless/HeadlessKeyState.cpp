// Without a keyboard no key is ever held down.
#include "platform/KeyState.h"

namespace platform {
namespace {

class HeadlessKeyState final : public KeyState {
 public:
  bool IsDown(int32_t) override { return false; }
};

}  // namespace

template <>
KeyState& Service<KeyState>::Default() {
  static HeadlessKeyState instance;
  return instance;
}

}  // namespace platform
