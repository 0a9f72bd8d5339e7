#pragma once
// Writes a texture as an uncompressed 8-bit BMP picture with a 256-colour table: the
// 14-byte file header, the 40-byte information header, the colour table (B, G, R, 0 per
// entry) and the rows bottom-up, each padded to four bytes. Alpha is dropped.
//
// The colours are reduced to a fixed palette: entries 0 to 215 the colour cube of the
// six levels 0, 51, ..., 255 per channel (index 36 r + 6 g + b), entries 216 to 255 forty
// greys between the cube's grey levels. Each pixel takes the nearest entry; a colour of
// the palette is kept exactly.
//
// The writer finishes its own file: WriteImage writes, flushes and closes.
#include <cstdint>
#include <string>

#include "engine/image/CrQFileTexture.h"

class CrQFileTexBMP128 : public CrQFileTexture {
 public:
  static constexpr int32_t kPaletteSize = 256;

  CrQFileTexBMP128(const std::string& path, uint32_t openFlags) : CrQFileTexture(path, openFlags) {}
  void WriteImage(const CrTexturePicture& picture) override;

  // The palette entry r, g, b of index i.
  static void PaletteColour(int32_t i, uint8_t rgb[3]);
  // The index of the palette entry nearest to r, g, b.
  static uint8_t NearestIndex(uint8_t r, uint8_t g, uint8_t b);
};
