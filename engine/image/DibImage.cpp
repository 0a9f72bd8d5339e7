#include "engine/image/DibImage.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"

namespace {

// Every byte count of a readable bitmap fits in 31 bits, as the bitmaps it becomes do.
constexpr uint64_t kMaxBytes = 0x7FFFFFFF;

// The pixels a byte of run-length data may stand for in a file: twice the 127.5 of the
// longest runs, which leaves room for pictures that skip part of their area.
constexpr uint64_t kRlePixelsPerByte = 255;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The 40 bytes of an information header as the file stores them (little-endian).
platform::BitmapInfoHeader ParseInfoHeader(const uint8_t* p) {
  platform::BitmapInfoHeader h;
  h.biSize = Le32(p);
  h.biWidth = static_cast<int32_t>(Le32(p + 4));
  h.biHeight = static_cast<int32_t>(Le32(p + 8));
  h.biPlanes = Le16(p + 12);
  h.biBitCount = Le16(p + 14);
  h.biCompression = Le32(p + 16);
  h.biSizeImage = Le32(p + 20);
  h.biXPelsPerMeter = static_cast<int32_t>(Le32(p + 24));
  h.biYPelsPerMeter = static_cast<int32_t>(Le32(p + 28));
  h.biClrUsed = Le32(p + 32);
  h.biClrImportant = Le32(p + 36);
  return h;
}

// Bytes of one row of width pixels at bits per pixel, padded to 4 bytes.
uint64_t RowBytes(int32_t width, int32_t bits) {
  return (static_cast<uint64_t>(width) * static_cast<uint64_t>(bits) + 31) / 32 * 4;
}

void ShowNotBitmap() {
  std::string text = platform::LoadString(DibImage::kNotBitmapTextId);
  if (text.empty()) text = "This file is not a bitmap.";
  platform::ShowMessageBox(text);
}

}  // namespace

DibImage::~DibImage() { Clear(); }

void DibImage::Clear() {
  CrFree(block_);
  block_ = nullptr;
  info_ = nullptr;
  colorTable_ = nullptr;
  bits_ = nullptr;
  dataSize_ = 0;
  colorCount_ = 0;
}

bool DibImage::CheckHeader(const platform::BitmapInfoHeader& h, uint64_t available) {
  if (h.biSize < platform::BitmapInfoHeader::kSize) return false;
  if (h.biWidth <= 0 || h.biHeight <= 0) return false;
  const int32_t bits = h.biBitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  switch (h.biCompression) {
    case kCompressionRgb: break;
    case kCompressionRle8:
      if (bits != 8) return false;
      break;
    case kCompressionRle4:
      if (bits != 4) return false;
      break;
    case kCompressionBitfields:
      if (bits != 16 && bits != 32) return false;
      break;
    default: return false;
  }
  // A colour table never holds more entries than the pixels can index; pictures of more
  // bits per pixel may carry a table for palette displays, which no more than 256 need.
  const uint32_t most = bits <= 8 ? 1u << bits : 256u;
  if (h.biClrUsed > most) return false;
  const uint32_t colours = h.biClrUsed != 0 ? h.biClrUsed : (bits <= 8 ? 1u << bits : 0u);
  // The pixels as they are stored and, for run-length data, as they are expanded.
  const uint64_t rows =
      RowBytes(h.biWidth, h.biCompression == kCompressionRgb ? bits : 8) * static_cast<uint64_t>(h.biHeight);
  if (rows > kMaxBytes) return false;
  if (available != 0 && uint64_t{h.biSize} + uint64_t{colours} * 4 > available) return false;
  colorCount_ = colours;
  return true;
}

void DibImage::CompleteHeader() {
  const uint64_t pixels = static_cast<uint64_t>(info_->biWidth) * static_cast<uint64_t>(info_->biHeight);
  if (info_->biSizeImage == 0 && pixels <= UINT32_MAX) info_->biSizeImage = static_cast<uint32_t>(pixels);
  if (info_->biClrUsed == 0) info_->biClrUsed = colorCount_;
}

bool DibImage::ConstructFromInfo(platform::BitmapInfoHeader* info, uint32_t dataSize) {
  Clear();
  if (!info || !CheckHeader(*info, 0)) return false;
  if (info->biCompression == kCompressionRgb &&
      RowBytes(info->biWidth, info->biBitCount) * static_cast<uint64_t>(info->biHeight) > dataSize) {
    colorCount_ = 0;
    return false;
  }
  info_ = info;
  const uint8_t* start = reinterpret_cast<const uint8_t*>(info);
  colorTable_ = reinterpret_cast<const platform::Rgbq*>(start + info->biSize);
  bits_ = start + info->biSize + 4 * static_cast<std::size_t>(colorCount_);
  dataSize_ = dataSize;
  CompleteHeader();
  return true;
}

bool DibImage::ConstructFromFile(const char* path) { return LoadBmpFile(path); }

bool DibImage::LoadBmpFile(const char* path) {
  Clear();
  // Only a regular file holds a picture: a document may name any path as its background
  // picture, and a named pipe or a device would block the reads for good.
  CrFile file;
  if (!file.OpenRegularForRead(path)) return false;
  uint8_t fileHeader[kFileHeaderSize] = {};
  uint32_t got = 0;
  uint64_t length = 0;
  try {
    length = file.GetLength();
    got = file.Read(fileHeader, kFileHeaderSize);
  } catch (const CrFileException&) {
    return false;
  }
  if (got < 2 || Le16(fileHeader) != kFileMagic) {
    ShowNotBitmap();
    return false;
  }
  // A bare or cut file header holds no picture.
  if (got < kFileHeaderSize || length <= kFileHeaderSize) return false;
  if (length - kFileHeaderSize > kMaxBytes) return false;
  const uint32_t size = static_cast<uint32_t>(length - kFileHeaderSize);
  if (size < platform::BitmapInfoHeader::kSize) return false;

  uint8_t* block = static_cast<uint8_t*>(CrAlloc(size));
  if (!block) {
    CrSetNoMemory();
    return false;
  }
  try {
    got = file.Read(block, size);
  } catch (const CrFileException&) {
    got = 0;
  }
  auto refuse = [&]() {
    CrFree(block);
    colorCount_ = 0;
    return false;
  };
  // The file may have changed under us; what is there must be what its length said.
  if (got != size) return refuse();

  header_ = ParseInfoHeader(block);
  if (!CheckHeader(header_, size)) return refuse();
  const uint64_t tableEnd = uint64_t{header_.biSize} + uint64_t{colorCount_} * 4;
  // The bits lie where the file header says, which must be behind the colour table and
  // inside the file; writers that leave the offset 0 put them right behind the table.
  const uint32_t offset = Le32(fileHeader + 10);
  uint64_t bitsAt = tableEnd;
  if (offset != 0) {
    if (offset < kFileHeaderSize || offset - uint64_t{kFileHeaderSize} < tableEnd || offset > length) return refuse();
    bitsAt = offset - uint64_t{kFileHeaderSize};
  }
  const uint64_t dataSize = size - bitsAt;
  if (header_.biCompression == kCompressionRgb &&
      RowBytes(header_.biWidth, header_.biBitCount) * static_cast<uint64_t>(header_.biHeight) > dataSize)
    return refuse();
  // Run-length data writes at most 255 pixels with two bytes. A picture larger than twice
  // what its data could write is mostly left blank by moves and an early end: a file of a
  // few bytes declaring millions of pixels would take that memory and time only to stay
  // empty, so it is refused as the too-short rows of an uncompressed picture are.
  if (header_.biCompression != kCompressionRgb &&
      static_cast<uint64_t>(header_.biWidth) * static_cast<uint64_t>(header_.biHeight) > dataSize * kRlePixelsPerByte)
    return refuse();

  block_ = block;
  info_ = &header_;
  colorTable_ = reinterpret_cast<const platform::Rgbq*>(block + header_.biSize);
  bits_ = block + bitsAt;
  dataSize_ = static_cast<uint32_t>(dataSize);
  CompleteHeader();
  return true;
}

uint32_t DibImage::GetImageSize() const {
  if (!info_) return 0;
  if (info_->biSizeImage != 0) return info_->biSizeImage;
  const uint64_t pixels = static_cast<uint64_t>(info_->biWidth) * static_cast<uint64_t>(info_->biHeight);
  return pixels <= UINT32_MAX ? static_cast<uint32_t>(pixels) : 0;
}

std::size_t DibImage::DecodedSize() const {
  if (!info_) return 0;
  return static_cast<std::size_t>(RowBytes(info_->biWidth, 8) * static_cast<uint64_t>(info_->biHeight));
}

int32_t DibImage::DecodeRle(uint8_t* out, std::size_t outSize) const {
  if (!info_) return -1;
  const bool rle4 = info_->biCompression == kCompressionRle4;
  if (!rle4 && info_->biCompression != kCompressionRle8) return -1;
  const std::size_t needed = DecodedSize();
  if (!out || outSize < needed) return -1;
  const int32_t w = info_->biWidth;
  const int32_t h = info_->biHeight;
  const std::size_t stride = static_cast<std::size_t>(RowBytes(w, 8));
  const int32_t padding = static_cast<int32_t>(stride) - w;

  const uint8_t* in = bits_;
  const std::size_t n = dataSize_;
  std::size_t i = 0;
  int32_t x = 0;
  int32_t y = 0;
  // Runs never cross the end of a row; writing past it would land in the padding or
  // the next row, or beyond the picture.
  auto fits = [&](int32_t count) { return y < h && count <= w - x; };
  auto pixelOf = [rle4](uint8_t value, int32_t k) -> uint8_t {
    if (!rle4) return value;
    return (k & 1) ? value & 0x0F : value >> 4;
  };

  while (i + 2 <= n) {
    const uint8_t count = in[i];
    const uint8_t value = in[i + 1];
    i += 2;
    if (count > 0) {
      if (!fits(count)) return -1;
      uint8_t* row = out + static_cast<std::size_t>(y) * stride + x;
      for (int32_t k = 0; k < count; ++k) row[k] = pixelOf(value, k);
      x += count;
      continue;
    }
    switch (value) {
      case 0:  // end of line
        if (y >= h) return -1;
        x = 0;
        ++y;
        break;
      case 1:  // end of bitmap
        return padding;
      case 2: {  // move right by dx and up by dy
        if (i + 2 > n) return -1;
        const int32_t dx = in[i];
        const int32_t dy = in[i + 1];
        i += 2;
        if (dx > w - x || dy > h - y) return -1;
        x += dx;
        y += dy;
        break;
      }
      default: {  // an absolute run of `value` pixels, padded to whole byte pairs
        const int32_t pixels = value;
        const std::size_t bytes = rle4 ? static_cast<std::size_t>(pixels + 1) / 2 : static_cast<std::size_t>(pixels);
        if (bytes > n - i || !fits(pixels)) return -1;
        uint8_t* row = out + static_cast<std::size_t>(y) * stride + x;
        for (int32_t k = 0; k < pixels; ++k) row[k] = rle4 ? pixelOf(in[i + k / 2], k) : in[i + k];
        x += pixels;
        i += std::min(bytes + (bytes & 1), n - i);
        break;
      }
    }
  }
  // The data ended without its end mark: what it held is the picture.
  return padding;
}

bool DibImage::ToBitmap(platform::Bitmap& out) const {
  out.Clear();
  if (!info_) return false;
  const int32_t bits = info_->biBitCount;
  const uint32_t compression = info_->biCompression;
  const bool rle = compression == kCompressionRle8 || compression == kCompressionRle4;
  if (!rle && !(compression == kCompressionRgb && (bits == 1 || bits == 4 || bits == 8 || bits == 24))) return false;

  if (!out.Create(info_->biWidth, info_->biHeight, rle ? 8 : bits)) {
    CrSetNoMemory();
    return false;
  }
  if (rle) {
    if (DecodeRle(out.Bits(), out.DataSize()) < 0) {
      out.Clear();
      return false;
    }
  } else {
    // Both keep rows bottom-up, padded to 4 bytes: the same bytes.
    std::memcpy(out.Bits(), bits_, out.DataSize());
  }
  if (rle || bits <= 8) out.ColourTable().assign(colorTable_, colorTable_ + colorCount_);
  return true;
}
