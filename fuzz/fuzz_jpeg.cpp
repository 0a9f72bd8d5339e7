// JPEG textures, read as a material's texture is read (CrReadJpegTexture), and the
// picture readers that decode at the declared size when that size is small, among them
// a view's background picture (CrQView::LoadBackgroundPicture, which also draws a
// thumbnail of it).
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/image/CrImage.h"
#include "engine/image/CrJpeg.h"
#include "engine/view/CrQView.h"
#include "fuzz/FuzzSupport.h"
#include "tools/ToolSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ViewerEngineSetup engine;
  static CrQView* const view = new CrQView(platform::Rect{0, 0, 64, 64});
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
    CrClearError();
    CrImage picture;
    view->LoadBackgroundPicture(path.c_str(), &picture);
  }
  CrClearError();
  return 0;
}
