#pragma once
#include <cstdint>
#include <string>

#include "engine/image/CrQFileTexture.h"

// Writes a texture as a 32-bit uncompressed TGA picture whose first row is the top one:
// an 18-byte header (no image id, no colour map, image type 2, width and height
// little-endian, 32 bits per pixel, descriptor 0x28: 8 alpha bits, top-left origin),
// then the rows from the top down, each pixel B, G, R, A, every byte 0x20 stored as 0x21
// and 0xFF as 0xFE.
class CrQFileTexTGA : public CrQFileTexture {
 public:
  CrQFileTexTGA(const std::string& path, uint32_t openFlags) : CrQFileTexture(path, openFlags) {}
  void WriteImage(const CrTexturePicture& picture) override;
};
