#pragma once
#include <cstdint>
#include <string>

#include "engine/image/CrQFileTexture.h"

// Writes a texture as a raw P6 PPM picture: the header "P6 <width> <height> 255 " on one
// line with single spaces, then the rows from the top down, each pixel R, G, B, every
// byte 0x20 stored as 0x21 and 0xFF as 0xFE. Alpha is dropped.
class CrQFileTexPPM : public CrQFileTexture {
 public:
  CrQFileTexPPM(const std::string& path, uint32_t openFlags) : CrQFileTexture(path, openFlags) {}
  void WriteImage(const CrTexturePicture& picture) override;
};
