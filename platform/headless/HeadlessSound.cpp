// Without a sound device nothing plays.
#include "platform/Sound.h"

namespace platform {
namespace {

class HeadlessSound final : public Sound {
 public:
  bool PlayWave(const std::string&) override { return false; }
};

}  // namespace

template <>
Sound& Service<Sound>::Default() {
  static HeadlessSound instance;
  return instance;
}

}  // namespace platform
