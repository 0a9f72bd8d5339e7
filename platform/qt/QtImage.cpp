/*
 * Converts a bitmap pixel by pixel, taking 24- and 32-bit colours straight from the row and
 * shallower depths through the colour table.
 */
#include "platform/qt/QtImage.h"

#include <vector>

namespace platform {

QImage BitmapToImage(const Bitmap& bitmap) {
  if (bitmap.IsEmpty()) return QImage();
  QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
  if (image.isNull()) return image;
  const int32_t depth = bitmap.BitsPerPixel();
  const std::vector<Rgbq>& table = bitmap.ColourTable();
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* in = bitmap.Row(y);
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int32_t x = 0; x < bitmap.Width(); ++x) {
      if (depth == 32 || depth == 24) {
        const uint8_t* p = in + x * (depth / 8);
        out[x] = qRgb(p[2], p[1], p[0]);
        continue;
      }
      // Indexed: the leftmost pixel sits in the highest bits of its byte.
      const int32_t bit = x * depth;
      // At depth 4, x = 3 gives bit 12: byte 1, shift 8 - 4 - 4 = 0, so the low four bits are the
      // index.
      const uint32_t index = (in[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
      // An index beyond the table gets a default Rgbq instead of reading past its end.
      const Rgbq c = index < table.size() ? table[index] : Rgbq{};
      out[x] = qRgb(c.red, c.green, c.blue);
    }
  }
  return image;
}

}  // namespace platform
