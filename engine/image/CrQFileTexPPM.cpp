/*
 * Streams a text header, then three bytes per pixel through one reused row buffer; FlushAndClose
 * must follow to replace the target.
 */
#include "engine/image/CrQFileTexPPM.h"

#include <cstdio>
#include <cstring>
#include <vector>

void CrQFileTexPPM::WriteImage(const CrTexturePicture& picture) {
  CheckImage(picture, "CrQFileTexPPM");
  const int32_t w = picture.width, h = picture.height;
  char header[48];
  // The longest text, for 65535 x 65535, has 19 characters; n leaves out the terminator.
  const int n = std::snprintf(header, sizeof header, "P6 %d %d 255 ", w, h);
  Write(header, static_cast<uint32_t>(n));
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  for (int32_t y = h - 1; y >= 0; --y) {
    const uint8_t* src = picture.pixels + static_cast<size_t>(y) * w * 4;
    for (int32_t x = 0; x < w; ++x)
      for (int32_t c = 0; c < 3; ++c) row[3 * x + c] = StoredByte(src[4 * x + c]);
    Write(row.data(), static_cast<uint32_t>(row.size()));
  }
}
