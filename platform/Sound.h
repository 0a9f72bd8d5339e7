#pragma once
// Playing a wave sound file (the alarm's sound).
#include <string>

#include "platform/Service.h"

namespace platform {

class Sound {
 public:
  virtual ~Sound() = default;
  // Starts playing the .wav file and returns at once; a sound still playing stops. A
  // missing file plays nothing, not even a default sound: false. A file that turns out
  // not to be a sound while it loads plays nothing either.
  virtual bool PlayWave(const std::string& path) = 0;
};

inline bool PlayWaveFile(const std::string& path) { return Service<Sound>::Get().PlayWave(path); }

template <>
Sound& Service<Sound>::Default();

}  // namespace platform
