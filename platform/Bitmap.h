#pragma once
// Device-independent bitmaps as the engine hands pictures around: the off-screen picture
// of a view, the tiles of a large rendering, the frames of the viewer, .bmp contents.
//
// Layout, fixed because the engine's conversions and file writers rely on it:
// - rows are stored bottom-up: the first row in memory is the bottom row of the picture;
// - every row is padded to a multiple of 4 bytes: ((width * bitsPerPixel + 31) / 32) * 4;
// - 24-bit pixels are B, G, R; 32-bit pixels B, G, R, A;
// - 1, 4 and 8-bit pixels are indices into the colour table (B, G, R, 0 entries), the
//   leftmost pixel in the highest bits of a byte.
// Coordinates given to the functions below count y from the top of the picture, as
// window rectangles do; Row() does the flip.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Rect.h"

namespace platform {

struct Point {
  int32_t x = 0;
  int32_t y = 0;
};

// One colour-table entry.
struct Rgbq {
  uint8_t blue = 0;
  uint8_t green = 0;
  uint8_t red = 0;
  uint8_t reserved = 0;
};

// The 40-byte information header of a .bmp file, field for field.
struct BitmapInfoHeader {
  static constexpr uint32_t kSize = 40;
  uint32_t biSize = kSize;
  int32_t biWidth = 0;
  int32_t biHeight = 0;  // positive: rows bottom-up
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;  // 0: uncompressed
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};

class Bitmap {
 public:
  // Bytes of one padded row; -1 when the depth is not 1, 4, 8, 24 or 32, the width is
  // negative or the row would not fit in 31 bits.
  static int32_t RowBytes(int32_t width, int32_t bitsPerPixel);

  Bitmap() = default;
  ~Bitmap();
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  Bitmap(Bitmap&& other) noexcept;
  Bitmap& operator=(Bitmap&& other) noexcept;

  // Makes a zero-filled bitmap of width x height at the depth (1, 4, 8, 24 or 32); the
  // indexed depths get a colour table of 2^depth black entries. False, leaving the bitmap
  // empty, for a non-positive size, another depth or when memory runs out (a picture
  // larger than 2 GiB counts as that).
  bool Create(int32_t width, int32_t height, int32_t bitsPerPixel);
  // Makes this bitmap a copy of other, in its own storage when the two have the same size
  // and depth; false, leaving this one as it was, when memory runs out.
  bool CopyFrom(const Bitmap& other);
  void Clear();

  bool IsEmpty() const { return bits_ == nullptr; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int32_t BitsPerPixel() const { return bitsPerPixel_; }
  int32_t BytesPerRow() const { return bytesPerRow_; }
  std::size_t DataSize() const { return static_cast<std::size_t>(bytesPerRow_) * static_cast<std::size_t>(height_); }
  uint8_t* Bits() { return bits_; }
  const uint8_t* Bits() const { return bits_; }
  // Row y counted from the top of the picture (0 <= y < Height()).
  uint8_t* Row(int32_t y) { return bits_ + static_cast<std::size_t>(height_ - 1 - y) * bytesPerRow_; }
  const uint8_t* Row(int32_t y) const { return bits_ + static_cast<std::size_t>(height_ - 1 - y) * bytesPerRow_; }
  Rect Bounds() const { return Rect{0, 0, width_, height_}; }

  // Colour table of the indexed depths (empty otherwise); its size is the colour count.
  std::vector<Rgbq>& ColourTable() { return colourTable_; }
  const std::vector<Rgbq>& ColourTable() const { return colourTable_; }

  // The information header that describes this bitmap in a .bmp file.
  BitmapInfoHeader InfoHeader() const;

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t bitsPerPixel_ = 0;
  int32_t bytesPerRow_ = 0;
  uint8_t* bits_ = nullptr;
  std::vector<Rgbq> colourTable_;
};

// How a stretched copy makes a target pixel from the source.
enum class StretchMode {
  kColorOnColor,  // the nearest source pixel: rows and columns are dropped or repeated
  kHalftone,      // the average of the source area under the target pixel (a box filter)
};

// Copies sourceRect of source into targetRect of target, stretching or shrinking it to
// fit; both bitmaps 24 or 32 bits per pixel. Target pixels outside target are skipped;
// source area outside source does not count. A 32-bit target takes the source's alpha
// from a 32-bit source and 255 from a 24-bit one. Equal sizes copy exactly in both modes.
// False, with nothing drawn, for other depths or an empty rectangle.
bool StretchBlt(Bitmap& target, const Rect& targetRect, const Bitmap& source, const Rect& sourceRect, StretchMode mode);

}  // namespace platform
