// .bmp pictures, loaded as a background picture is (DibImage::LoadBmpFile) and turned
// into a bitmap, which expands run-length data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/base/CrError.h"
#include "engine/image/DibImage.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteInput("bg.bmp", data, size);
  DibImage image;
  if (image.LoadBmpFile(path.c_str())) {
    // Expanding is bounded by the picture's declared size, not by the file's: only
    // pictures of a few megapixels are expanded here.
    if (int64_t{image.GetWidth()} * image.GetHeight() <= 1 << 22) {
      platform::Bitmap bitmap;
      image.ToBitmap(bitmap);
    }
  }
  CrClearError();
  return 0;
}
