#pragma once
// A device-independent bitmap as a .bmp file holds it: the information header, the colour
// table and the pixel bits, loaded from a file into memory that the object owns, or laid
// over a bitmap that is already in memory. The background picture of a view is read
// through it.
//
// A .bmp file: the 14-byte file header ("BM", the file size, two reserved words and the
// offset of the pixel bits from the start of the file, all little-endian), the
// information header (at least the 40 bytes of platform::BitmapInfoHeader), the colour
// table (4 bytes B, G, R, 0 per colour) and the pixel bits, rows bottom-up and padded to
// 4 bytes, or run-length encoded (RLE8 for 8 bits per pixel, RLE4 for 4).
//
// Everything the file says is checked before it is used: the header's size, the picture's
// size and depth, the compression, the colour count, the offset of the bits and, for
// uncompressed pictures, that every row lies in the file. Top-down pictures (a negative
// height) are refused. Run-length encoded bits are checked while they are expanded: a run
// or a move that leaves the picture refuses the picture.
#include <cstddef>
#include <cstdint>

#include "platform/Bitmap.h"

class DibImage {
 public:
  // Compression of the information header.
  static constexpr uint32_t kCompressionRgb = 0;
  static constexpr uint32_t kCompressionRle8 = 1;
  static constexpr uint32_t kCompressionRle4 = 2;
  static constexpr uint32_t kCompressionBitfields = 3;
  static constexpr uint16_t kFileMagic = 0x4D42;  // "BM" read as a little-endian word
  static constexpr int32_t kFileHeaderSize = 14;
  // The numbered text shown for a file that does not begin with "BM".
  static constexpr uint32_t kNotBitmapTextId = 33756;

  // An empty object.
  DibImage() = default;
  virtual ~DibImage();
  DibImage(const DibImage&) = delete;
  DibImage& operator=(const DibImage&) = delete;

  // Lies over a bitmap in memory that stays the caller's: info is followed by the colour
  // table and then dataSize bytes of pixel bits. Fills in biSizeImage (width x height)
  // and biClrUsed (the colour count) when they are 0. False, leaving the object empty,
  // when the header describes no bitmap this class reads or the rows of an uncompressed
  // one do not fit in dataSize.
  bool ConstructFromInfo(platform::BitmapInfoHeader* info, uint32_t dataSize);
  // Loads a .bmp file (LoadBmpFile).
  bool ConstructFromFile(const char* path);
  // Loads a .bmp file, replacing what the object held. A file that does not begin with
  // "BM" shows the numbered text kNotBitmapTextId (or a text of its own when the program
  // has none) in a message box. A missing file, a bare file header and a file whose
  // contents do not describe a readable bitmap give false without a message; running out
  // of memory records the failure (2, 1). The object is empty after every failure.
  bool LoadBmpFile(const char* path);

  bool IsEmpty() const { return info_ == nullptr; }
  int32_t GetWidth() const { return info_ ? info_->biWidth : 0; }
  int32_t GetHeight() const { return info_ ? info_->biHeight : 0; }
  int32_t GetBitCount() const { return info_ ? info_->biBitCount : 0; }
  // biClrUsed when set, else 2^bits for 8 bits per pixel or fewer, else 0.
  uint32_t GetColorCount() const { return colorCount_; }
  const platform::Rgbq* GetColorTable() const { return colorTable_; }
  const uint8_t* GetBits() const { return bits_; }
  // Bytes of pixel data: from the bits to the end of the file (or as the caller said).
  uint32_t GetDataSize() const { return dataSize_; }
  // biSizeImage, or width x height when that is 0.
  uint32_t GetImageSize() const;
  bool IsCompressed() const { return info_ && info_->biCompression != kCompressionRgb; }
  const platform::BitmapInfoHeader* GetHeader() const { return info_; }
  // The memory the object owns (the file after its file header); null when it lies over
  // the caller's memory.
  const uint8_t* GetBlock() const { return block_; }

  // Bytes that DecodeRle writes: one byte per pixel, rows padded to 4 bytes.
  std::size_t DecodedSize() const;
  // Expands RLE8 or RLE4 bits into out (outSize bytes, at least DecodedSize) as one byte
  // per pixel, bottom row first, rows padded to 4 bytes. End of line moves to the start
  // of the next row, a move (delta) moves right and up; pixels that no run writes keep
  // out's bytes. Returns the row padding once the end of the bitmap (or of the data) is
  // reached; -1 for other compressions, a too small buffer, or a run or move that leaves
  // the picture or the data.
  int32_t DecodeRle(uint8_t* out, std::size_t outSize) const;

  // The picture as a bitmap of 1, 4, 8 or 24 bits per pixel with its colour table; RLE8
  // and RLE4 pictures become 8 bits per pixel. False for other depths and compressions,
  // damaged run-length data, or when memory runs out (then recorded as (2, 1)).
  bool ToBitmap(platform::Bitmap& out) const;

 private:
  void Clear();
  // Checks the header against the bytes that follow it (available: from the header's
  // start to the end of the memory, 0 when the caller vouches for it) and sets the colour
  // count. False when the header describes no readable bitmap.
  bool CheckHeader(const platform::BitmapInfoHeader& header, uint64_t available);
  // Fills in biSizeImage and biClrUsed when they are 0.
  void CompleteHeader();

  uint8_t* block_ = nullptr;                    // owned; from CrAlloc
  platform::BitmapInfoHeader header_;           // the header of a loaded file
  platform::BitmapInfoHeader* info_ = nullptr;  // the header in use; null when empty
  const platform::Rgbq* colorTable_ = nullptr;
  const uint8_t* bits_ = nullptr;
  uint32_t dataSize_ = 0;
  uint32_t colorCount_ = 0;
};
