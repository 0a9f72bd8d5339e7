/*
 * Writes a texture image as a binary PPM: a short text header, then the rows from last to first,
 * with the fourth byte of each pixel left out.
 */
#include "engine/model/CrQFileTexPPM.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/model/CrMShader.h"

void CrQFileTexPPM::WriteImage(CrMShader* shader) {
  CheckImage(shader, "CrQFileTexPPM");
  const int32_t w = shader->imageWidth, h = shader->imageHeight;
  // Two 32-bit numbers take at most 11 characters each, so the text needs at most 31.
  char header[48];
  const int n = std::snprintf(header, sizeof header, "P6 %d %d 255 ", w, h);
  Write(header, static_cast<uint32_t>(n));
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  for (int32_t y = h - 1; y >= 0; --y) {
    const uint8_t* src = shader->pixels + static_cast<size_t>(y) * w * 4;
    for (int32_t x = 0; x < w; ++x)
      for (int32_t c = 0; c < 3; ++c) row[3 * x + c] = StoredByte(src[4 * x + c]);
    Write(row.data(), static_cast<uint32_t>(row.size()));
  }
}
