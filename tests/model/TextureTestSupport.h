#pragma once
// Pictures built in code, and a fixture with textures switched on and the engine's texture
// state fresh, for the material's tests and for the tests of the texture upload.
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>

#include "engine/base/CrSettings.h"
#include "engine/image/CrImage.h"
#include "tests/model/ModelTestSupport.h"

namespace texturetest {

using Pixel = std::array<uint8_t, 4>;

constexpr Pixel kRed = {255, 0, 0, 255};
constexpr Pixel kBlue = {0, 0, 255, 255};

// A top-down picture whose pixel (x, y) is f(x, y), y counted from the top.
inline CrImage Picture(int32_t w, int32_t h, const std::function<Pixel(int32_t, int32_t)>& f) {
  CrImage image;
  image.Allocate(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) std::memcpy(image.PixelAt(x, y), f(x, y).data(), 4);
  return image;
}

class TextureTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    gEngine.textureSwitch = 1;
    gEngine.externalTextureCounter = 0;
    gEngine.texturedShaders->Clear();
    gEngine.settings = &settings;
  }
  void TearDown() override {
    gEngine.settings = nullptr;
    gEngine.texturedShaders->Clear();
    gEngine.externalTextureCounter = 0;
    gEngine.textureSwitch = 1;
    ModelTest::TearDown();
  }

  CrSettings settings;
};

}  // namespace texturetest
