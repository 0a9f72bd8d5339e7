/*
 * Writes a fixed 18-byte header and then the pixels, converted row by row in one reused buffer.
 * CheckImage runs first because the header has only two bytes for each dimension, and the target
 * changes only after FlushAndClose.
 */
#include "engine/image/CrQFileTexTGA.h"

#include <vector>

void CrQFileTexTGA::WriteImage(const CrTexturePicture& picture) {
  CheckImage(picture, "CrQFileTexTGA");
  const int32_t w = picture.width, h = picture.height;
  // Width 640 is 0x0280 and goes out as 0x80, 0x02; above 65535 the cast would drop high bits.
  const uint8_t header[18] = {0,
                              0,
                              2,
                              0,
                              0,
                              0,
                              0,
                              0,
                              0,
                              0,
                              0,
                              0,
                              static_cast<uint8_t>(w & 0xFF),
                              static_cast<uint8_t>(w >> 8),
                              static_cast<uint8_t>(h & 0xFF),
                              static_cast<uint8_t>(h >> 8),
                              32,
                              0x28};
  Write(header, sizeof header);
  // The pixel block is bottom-up and the picture top-down: its last row goes first.
  std::vector<uint8_t> row(static_cast<size_t>(w) * 4);
  for (int32_t y = h - 1; y >= 0; --y) {
    const uint8_t* src = picture.pixels + static_cast<size_t>(y) * w * 4;
    for (int32_t x = 0; x < w; ++x) {
      // Reading source bytes 2, 1, 0, 3 swaps red and blue; alpha passes through StoredByte too,
      // so 255 becomes 254.
      row[4 * x] = StoredByte(src[4 * x + 2]);
      row[4 * x + 1] = StoredByte(src[4 * x + 1]);
      row[4 * x + 2] = StoredByte(src[4 * x]);
      row[4 * x + 3] = StoredByte(src[4 * x + 3]);
    }
    Write(row.data(), static_cast<uint32_t>(row.size()));
  }
}
