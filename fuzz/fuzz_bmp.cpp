// .bmp pictures, loaded (DibImage::LoadBmpFile) and turned into a bitmap, which expands
// run-length data; then loaded as a view's background picture is (CrQView::
// LoadBackgroundPicture), which makes an image of the bitmap and a thumbnail of that.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/base/CrError.h"
#include "engine/image/CrImage.h"
#include "engine/image/DibImage.h"
#include "engine/view/CrQView.h"
#include "fuzz/FuzzSupport.h"
#include "tools/ToolSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ViewerEngineSetup engine;
  static CrQView* const view = new CrQView(platform::Rect{0, 0, 64, 64});
  const std::string path = fuzz::WriteInput("bg.bmp", data, size);
  DibImage image;
  if (image.LoadBmpFile(path.c_str())) {
    // Expanding is bounded by the picture's declared size, not by the file's: only
    // pictures of a few megapixels are expanded here.
    if (int64_t{image.GetWidth()} * image.GetHeight() <= 1 << 22) {
      platform::Bitmap bitmap;
      image.ToBitmap(bitmap);
      CrClearError();
      CrImage picture;
      view->LoadBackgroundPicture(path.c_str(), &picture);
    }
  }
  CrClearError();
  return 0;
}
