#include "engine/draw/MaterialSetup.h"

#include "engine/base/EngineGlobals.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/model/CrMShader.h"

namespace {

// The OpenGL layer's codes for RGBA pictures of bytes.
constexpr int32_t kFormatRgba = 6;
constexpr int32_t kTypeUnsignedByte = 0;
constexpr int32_t kWrapRepeat = 1;
constexpr int32_t kEnvironmentModulate = 0;

}  // namespace

void CrUploadTexture(const CrMShader& shader) {
  if (!shader.pixels) return;
  if (shader.textureKind == 0) {
    const int32_t filter = gEngine.textureSwitch == 2 ? 1 : 0;
    // No-rescale 0: the pixels pass the layer's colour maps when any have been
    // set.
    CrGlTexImage(shader.imageWidth, shader.imageHeight, 4, kFormatRgba, kTypeUnsignedByte, shader.pixels, kWrapRepeat,
                 kWrapRepeat, filter, filter, kEnvironmentModulate, 0);
  } else {
    CrGlTexImageSphereMap(shader.imageWidth, shader.imageHeight, 4, kFormatRgba, kTypeUnsignedByte, shader.pixels);
  }
}
