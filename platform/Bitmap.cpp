#include "platform/Bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace platform {
namespace {

// Pictures beyond this many bytes are refused like an allocation that fails, so that a
// damaged size never asks the heap for absurd amounts.
constexpr int64_t kMaxBitmapBytes = INT32_MAX;

// One source column (or row) that a target column (or row) takes, with its weight.
struct Tap {
  int32_t index;
  int64_t weight;
};

// For the target cells firstCell .. endCell - 1 of targetCount, the source cells
// (absolute indices inside [0, sourceLimit)) that each takes and their weights;
// first[i - firstCell] .. first[i - firstCell + 1] index the taps of cell i. Only the cells
// that are drawn and the source cells that exist are visited, so rectangles reaching far
// beyond either bitmap cost no more than the pixels they cover.
void BuildTaps(int32_t sourceStart, int32_t sourceCount, int32_t targetCount, int32_t firstCell, int32_t endCell,
               int32_t sourceLimit, StretchMode mode, std::vector<Tap>& taps, std::vector<std::size_t>& first) {
  taps.clear();
  first.assign(static_cast<std::size_t>(endCell - firstCell) + 1, 0);
  const int64_t sw = sourceCount;
  const int64_t dw = targetCount;
  // Source cells j with sourceStart + j inside the source.
  const int64_t jBegin = std::max<int64_t>(0, -int64_t{sourceStart});
  const int64_t jEnd = std::min<int64_t>(sw, int64_t{sourceLimit} - sourceStart);
  for (int64_t i = firstCell; i < endCell; ++i) {
    first[static_cast<std::size_t>(i - firstCell)] = taps.size();
    if (mode == StretchMode::kColorOnColor) {
      // The source cell under the target cell's centre.
      const int64_t j = ((2 * i + 1) * sw) / (2 * dw);
      const int64_t s = sourceStart + j;
      if (s >= 0 && s < sourceLimit) taps.push_back({static_cast<int32_t>(s), 1});
      continue;
    }
    // In units of 1/dw source cells the target cell spans [i*sw, (i+1)*sw) and source
    // cell j spans [j*dw, (j+1)*dw); the weight is the length of the overlap.
    const int64_t lo = i * sw;
    const int64_t hi = (i + 1) * sw;
    for (int64_t j = std::max(lo / dw, jBegin); j * dw < hi && j < jEnd; ++j) {
      const int64_t overlap = std::min(hi, (j + 1) * dw) - std::max(lo, j * dw);
      const int64_t s = sourceStart + j;
      if (overlap > 0 && s >= 0 && s < sourceLimit) taps.push_back({static_cast<int32_t>(s), overlap});
    }
  }
  first[static_cast<std::size_t>(endCell - firstCell)] = taps.size();
}

}  // namespace

int32_t Bitmap::RowBytes(int32_t width, int32_t bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 24:
    case 32: break;
    default: return -1;
  }
  if (width < 0) return -1;
  const int64_t bytes = ((int64_t{width} * bitsPerPixel + 31) / 32) * 4;
  return bytes > INT32_MAX ? -1 : static_cast<int32_t>(bytes);
}

Bitmap::~Bitmap() { Clear(); }

Bitmap::Bitmap(Bitmap&& other) noexcept { *this = std::move(other); }

Bitmap& Bitmap::operator=(Bitmap&& other) noexcept {
  if (this != &other) {
    Clear();
    std::swap(width_, other.width_);
    std::swap(height_, other.height_);
    std::swap(bitsPerPixel_, other.bitsPerPixel_);
    std::swap(bytesPerRow_, other.bytesPerRow_);
    std::swap(bits_, other.bits_);
    std::swap(colourTable_, other.colourTable_);
  }
  return *this;
}

bool Bitmap::Create(int32_t width, int32_t height, int32_t bitsPerPixel) {
  Clear();
  if (width <= 0 || height <= 0) return false;
  const int32_t rowBytes = RowBytes(width, bitsPerPixel);
  if (rowBytes < 0) return false;
  const int64_t bytes = int64_t{rowBytes} * height;
  if (bytes > kMaxBitmapBytes) return false;
  bits_ = new (std::nothrow) uint8_t[static_cast<std::size_t>(bytes)]();
  if (!bits_) return false;
  if (bitsPerPixel <= 8) {
    try {
      colourTable_.assign(std::size_t{1} << bitsPerPixel, Rgbq{});
    } catch (const std::bad_alloc&) {
      Clear();
      return false;
    }
  }
  width_ = width;
  height_ = height;
  bitsPerPixel_ = bitsPerPixel;
  bytesPerRow_ = rowBytes;
  return true;
}

bool Bitmap::CopyFrom(const Bitmap& other) {
  if (this == &other) return true;
  if (other.IsEmpty()) {
    Clear();
    return true;
  }
  // A picture of the same shape takes the copy in its own storage (its colour table has
  // the same length already), so that copying frame after frame allocates nothing.
  if (!IsEmpty() && width_ == other.width_ && height_ == other.height_ && bitsPerPixel_ == other.bitsPerPixel_) {
    std::memcpy(bits_, other.bits_, DataSize());
    std::copy(other.colourTable_.begin(), other.colourTable_.end(), colourTable_.begin());
    return true;
  }
  Bitmap copy;
  if (!copy.Create(other.width_, other.height_, other.bitsPerPixel_)) return false;
  std::memcpy(copy.bits_, other.bits_, copy.DataSize());
  copy.colourTable_ = other.colourTable_;
  *this = std::move(copy);
  return true;
}

void Bitmap::Clear() {
  delete[] bits_;
  bits_ = nullptr;
  width_ = height_ = bitsPerPixel_ = bytesPerRow_ = 0;
  colourTable_.clear();
}

BitmapInfoHeader Bitmap::InfoHeader() const {
  BitmapInfoHeader header;
  header.biWidth = width_;
  header.biHeight = height_;
  header.biBitCount = static_cast<uint16_t>(bitsPerPixel_);
  header.biSizeImage = static_cast<uint32_t>(DataSize());
  header.biClrUsed = static_cast<uint32_t>(colourTable_.size());
  return header;
}

bool StretchBlt(Bitmap& target, const Rect& targetRect, const Bitmap& source, const Rect& sourceRect,
                StretchMode mode) {
  const int32_t tbpp = target.BitsPerPixel();
  const int32_t sbpp = source.BitsPerPixel();
  if (target.IsEmpty() || source.IsEmpty()) return false;
  if ((tbpp != 24 && tbpp != 32) || (sbpp != 24 && sbpp != 32)) return false;
  // Sides are measured in 64 bits: a rectangle wider than any picture is refused, not
  // wrapped round.
  const auto side = [](int32_t from, int32_t to) { return int64_t{to} - from; };
  for (const int64_t s : {side(targetRect.left, targetRect.right), side(targetRect.top, targetRect.bottom),
                          side(sourceRect.left, sourceRect.right), side(sourceRect.top, sourceRect.bottom)})
    if (s <= 0 || s > INT32_MAX) return false;
  const int32_t dw = targetRect.Width();
  const int32_t dh = targetRect.Height();
  const int32_t sw = sourceRect.Width();
  const int32_t sh = sourceRect.Height();

  // Only the part of the target rectangle inside the target bitmap is computed.
  const int32_t x0 = std::max(targetRect.left, 0);
  const int32_t x1 = std::min(targetRect.right, target.Width());
  const int32_t y0 = std::max(targetRect.top, 0);
  const int32_t y1 = std::min(targetRect.bottom, target.Height());
  if (x0 >= x1 || y0 >= y1) return true;

  const int32_t sstep = sbpp / 8;
  const int32_t tstep = tbpp / 8;
  if (sw == dw && sh == dh) {
    // Same size: a straight copy of the pixels that both bitmaps hold.
    for (int32_t ty = y0; ty < y1; ++ty) {
      const int64_t sy = int64_t{sourceRect.top} + (ty - targetRect.top);
      if (sy < 0 || sy >= source.Height()) continue;
      const uint8_t* in = source.Row(static_cast<int32_t>(sy));
      uint8_t* out = target.Row(ty);
      // The columns whose source pixel lies in the source bitmap, worked out once a row:
      // this copies every frame the viewer shows.
      const int64_t shift = int64_t{sourceRect.left} - targetRect.left;  // sx = tx + shift
      const int64_t from = std::max<int64_t>(x0, -shift);
      const int64_t to = std::min<int64_t>(x1, int64_t{source.Width()} - shift);
      if (from >= to) continue;
      const uint8_t* p = in + static_cast<std::size_t>(from + shift) * sstep;
      uint8_t* q = out + static_cast<std::size_t>(from) * tstep;
      const auto count = static_cast<std::size_t>(to - from);
      if (sstep == tstep) {
        std::memmove(q, p, count * static_cast<std::size_t>(tstep));
      } else if (tstep == 4) {
        for (std::size_t i = 0; i < count; ++i, p += 3, q += 4) {
          q[0] = p[0];
          q[1] = p[1];
          q[2] = p[2];
          q[3] = 255;
        }
      } else {
        for (std::size_t i = 0; i < count; ++i, p += 4, q += 3) {
          q[0] = p[0];
          q[1] = p[1];
          q[2] = p[2];
        }
      }
    }
    return true;
  }

  std::vector<Tap> colTaps, rowTaps;
  std::vector<std::size_t> colFirst, rowFirst;
  BuildTaps(sourceRect.left, sw, dw, x0 - targetRect.left, x1 - targetRect.left, source.Width(), mode, colTaps,
            colFirst);
  BuildTaps(sourceRect.top, sh, dh, y0 - targetRect.top, y1 - targetRect.top, source.Height(), mode, rowTaps, rowFirst);

  for (int32_t ty = y0; ty < y1; ++ty) {
    const std::size_t ri = static_cast<std::size_t>(ty - y0);
    uint8_t* out = target.Row(ty);
    for (int32_t tx = x0; tx < x1; ++tx) {
      const std::size_t ci = static_cast<std::size_t>(tx - x0);
      int64_t sum[4] = {0, 0, 0, 0};
      int64_t total = 0;
      for (std::size_t r = rowFirst[ri]; r < rowFirst[ri + 1]; ++r) {
        const uint8_t* in = source.Row(rowTaps[r].index);
        for (std::size_t c = colFirst[ci]; c < colFirst[ci + 1]; ++c) {
          const int64_t w = rowTaps[r].weight * colTaps[c].weight;
          const uint8_t* p = in + static_cast<std::size_t>(colTaps[c].index) * sstep;
          sum[0] += w * p[0];
          sum[1] += w * p[1];
          sum[2] += w * p[2];
          sum[3] += w * (sstep == 4 ? p[3] : 255);
          total += w;
        }
      }
      if (total == 0) continue;  // nothing of the source lies under this pixel
      uint8_t* q = out + static_cast<std::size_t>(tx) * tstep;
      for (int32_t k = 0; k < tstep; ++k) q[k] = static_cast<uint8_t>((sum[k] + total / 2) / total);
    }
  }
  return true;
}

}  // namespace platform
