/*
 * Reduces RGBA pixels to a fixed 256-entry palette and writes them as an 8-bit BMP. PaletteColour
 * and NearestIndex are the two directions of one index layout, cube first and greys after it, so a
 * change to one must be matched in the other. WriteImage computes all sizes up front and then
 * emits headers, table and rows strictly in file order, because nothing is patched afterwards.
 */
#include "engine/image/CrQFileTexBMP128.h"

#include <vector>

namespace {

constexpr int32_t kCubeLevels = 6;
constexpr int32_t kCubeStep = 51;
constexpr int32_t kCubeSize = kCubeLevels * kCubeLevels * kCubeLevels;  // 216
constexpr int32_t kGreys = CrQFileTexBMP128::kPaletteSize - kCubeSize;  // 40

// The forty greys: eight between each pair of neighbouring cube levels (the cube's own
// greys are not repeated), 51 / 9 apart.
int32_t GreyLevel(int32_t i) { return (i / 8) * kCubeStep + ((i % 8) + 1) * kCubeStep / 9; }

void PutLE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLE32(uint8_t* p, uint32_t v) {
  PutLE16(p, v & 0xFFFF);
  PutLE16(p + 2, v >> 16);
}

int32_t Square(int32_t v) { return v * v; }

}  // namespace

void CrQFileTexBMP128::PaletteColour(int32_t i, uint8_t rgb[3]) {
  if (i < kCubeSize) {
    rgb[0] = static_cast<uint8_t>(i / 36 * kCubeStep);
    rgb[1] = static_cast<uint8_t>(i / 6 % 6 * kCubeStep);
    rgb[2] = static_cast<uint8_t>(i % 6 * kCubeStep);
    return;
  }
  rgb[0] = rgb[1] = rgb[2] = static_cast<uint8_t>(GreyLevel(i - kCubeSize));
}

uint8_t CrQFileTexBMP128::NearestIndex(uint8_t r, uint8_t g, uint8_t b) {
  // Rounds to the nearest cube level: 25 gives 0, 26 gives 1 and 255 gives 5.
  auto level = [](uint8_t v) { return (v + kCubeStep / 2) / kCubeStep; };
  const int32_t lr = level(r), lg = level(g), lb = level(b);
  // Squared distance adds up per channel, so rounding each channel alone finds the nearest cube
  // entry; only the greys need a search.
  int32_t best = lr * 36 + lg * 6 + lb;
  int32_t bestDistance = Square(r - lr * kCubeStep) + Square(g - lg * kCubeStep) + Square(b - lb * kCubeStep);
  for (int32_t i = 0; i < kGreys; ++i) {
    const int32_t v = GreyLevel(i);
    const int32_t d = Square(r - v) + Square(g - v) + Square(b - v);
    // Strict, so a tie keeps the earlier entry. Grey 128 starts at cube level 153 with distance
    // 1875; grey 130 (i = 20) has 12 and wins as index 236.
    if (d < bestDistance) {
      bestDistance = d;
      best = kCubeSize + i;
    }
  }
  return static_cast<uint8_t>(best);
}

void CrQFileTexBMP128::WriteImage(const CrTexturePicture& picture) {
  CheckImage(picture, "CrQFileTexBMP128");
  const uint32_t w = static_cast<uint32_t>(picture.width), h = static_cast<uint32_t>(picture.height);
  // Rounds up to whole 32-bit units: w = 5 gives 71 / 32 * 4 = 8 bytes.
  const uint32_t stride = (w * 8 + 31) / 32 * 4;
  const uint32_t imageSize = stride * h;
  const uint32_t tableSize = kPaletteSize * 4;
  const uint32_t offset = 14 + 40 + tableSize;

  // Fields not set below stay 0, which means no compression and, for the colour count, the full
  // 256 entries.
  uint8_t headers[54] = {'B', 'M'};
  PutLE32(headers + 2, offset + imageSize);
  PutLE32(headers + 10, offset);
  uint8_t* info = headers + 14;
  PutLE32(info, 40);
  PutLE32(info + 4, w);
  PutLE32(info + 8, h);  // positive: rows bottom-up
  PutLE16(info + 12, 1);
  PutLE16(info + 14, 8);
  PutLE32(info + 20, imageSize);
  Write(headers, sizeof headers);

  uint8_t table[kPaletteSize * 4];
  for (int32_t i = 0; i < kPaletteSize; ++i) {
    uint8_t rgb[3];
    PaletteColour(i, rgb);
    table[4 * i] = rgb[2];
    table[4 * i + 1] = rgb[1];
    table[4 * i + 2] = rgb[0];
    table[4 * i + 3] = 0;
  }
  Write(table, sizeof table);

  // Both the pixel block and the file hold the rows bottom-up.
  std::vector<uint8_t> row(stride, 0);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* src = picture.pixels + static_cast<size_t>(y) * w * 4;
    // Only the first w bytes change, so the padding stays 0 in every row.
    for (uint32_t x = 0; x < w; ++x) row[x] = NearestIndex(src[4 * x], src[4 * x + 1], src[4 * x + 2]);
    Write(row.data(), stride);
  }
  FlushAndClose();
}
