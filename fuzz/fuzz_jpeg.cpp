// JPEG textures, read as a material's texture is read (CrReadJpegTexture), and the
// picture readers that decode at the declared size when that size is small.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/image/CrImage.h"
#include "engine/image/CrJpeg.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteInput("data1.JPG", data, size);
  int32_t width = 0, height = 0, declaredWidth = 0, declaredHeight = 0;
  uint8_t* pixels = nullptr;
  if (CrReadJpegTexture(path.c_str(), &width, &height, &pixels, &declaredWidth, &declaredHeight)) CrFree(pixels);
  // Full-size decodes only of pictures whose full size is small: the bound on large
  // pictures is the texture reader's to keep, and is tested there.
  if (declaredWidth > 0 && declaredHeight > 0 && int64_t{declaredWidth} * declaredHeight <= 1 << 20) {
    pixels = nullptr;
    if (CrReadJpegFile(path.c_str(), &width, &height, &pixels)) CrFree(pixels);
    CrImage image;
    CrReadJpegImage(path.c_str(), &image);
  }
  CrClearError();
  return 0;
}
