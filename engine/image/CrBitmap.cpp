/*
 * Moves pixels between CrImage and platform::Bitmap and runs block filters on bitmaps. Drawing and
 * the .bmp writer both start from ImageToDib24; the draw functions then stretch that temporary
 * copy into a newly created target. In the other direction CrBitmapToDib strips 32-bit input to 24
 * bits and hands it to CrDibToImage, which fills the image and ends by drawing it into the
 * optional target. Failures come back as return values, and several paths also record an engine
 * error or show a message box.
 */
#include "engine/image/CrBitmap.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "platform/MessageBox.h"

namespace {

// Keeps the first error: when a failure is already recorded, running out of memory does not
// replace it.
void RecordNoMemory() {
  if (!CrFailed()) CrSetNoMemory();
}

// The image as 24-bit bitmap rows, alpha dropped. No memory: error (2, 1), false.
bool ImageToDib24(const CrImage& image, platform::Bitmap& dib) {
  if (!dib.Create(image.width, image.height, 24)) {
    RecordNoMemory();
    return false;
  }
  for (int32_t y = 0; y < image.height; ++y) {
    // Both sides take the same y counted from the top; Row hides the bottom-up storage, so no
    // index is flipped here.
    const uint8_t* in = image.PixelAt(0, y);
    uint8_t* out = dib.Row(y);
    for (int32_t x = 0; x < image.width; ++x) {
      // Bytes 0 and 2 change places, turning R, G, B into B, G, R.
      out[3 * x] = in[4 * x + 2];
      out[3 * x + 1] = in[4 * x + 1];
      out[3 * x + 2] = in[4 * x];
    }
  }
  return true;
}

// Draws the image stretched into a new 24-bit target of w x h.
int32_t DrawImageStretched(const CrImage& image, platform::Bitmap& target, int32_t w, int32_t h,
                           platform::StretchMode mode) {
  platform::Bitmap dib;
  // The source copy is made before the target is created, so a failure here leaves the caller's
  // target as it was.
  if (!ImageToDib24(image, dib)) return 0;
  if (!target.Create(w, h, 24)) {
    RecordNoMemory();
    return 0;
  }
  platform::StretchBlt(target, target.Bounds(), dib, dib.Bounds(), mode);
  return 1;
}

// Colour index of pixel x in a row of 1, 4 or 8 bits per pixel; the leftmost pixel sits
// in the highest bits of its byte.
uint32_t IndexAt(const uint8_t* row, int32_t x, int32_t bitsPerPixel) {
  switch (bitsPerPixel) {
    // For x = 10 this reads byte 1 and shifts right by 5, as pixel 8 is the top bit of that byte.
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    // Even pixels sit in the high half of the byte: x = 5 reads the low four bits of byte 2.
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xFu;
    default: return row[x];
  }
}

// Low byte first, as .bmp fields require whatever the byte order of the machine: 54 becomes 36 00
// in hex.
void PutU16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  PutU16(out, v & 0xFFFFu);
  PutU16(out, v >> 16);
}

}  // namespace

platform::Rect CrBitmapRect(const platform::Bitmap& bitmap) { return bitmap.Bounds(); }

void CrStretchDCToBitmap(const platform::Bitmap& source, platform::Bitmap& target, const platform::Rect& sourceRect,
                         const platform::Rect& targetRect) {
  platform::StretchBlt(target, targetRect, source, sourceRect, platform::StretchMode::kHalftone);
}

int32_t CrDrawImageToBitmap(const CrImage* image, platform::Bitmap* target, int32_t w, int32_t h) {
  // Tested before the image, so that CrDibToImage can pass on its optional target unchecked and
  // still report success.
  if (!target) return 1;
  if (!image || !image->pixels || w <= 0 || h <= 0) return 0;
  return DrawImageStretched(*image, *target, w, h, platform::StretchMode::kColorOnColor);
}

int32_t CrDrawImageToBitmapPal(const CrImage* image, platform::Bitmap* target, int32_t w, int32_t h) {
  return CrDrawImageToBitmap(image, target, w, h);
}

int32_t CrDrawImageScaled(const CrImage& image, platform::Bitmap& target, double scale) {
  // The negated comparison also turns away a scale that is not a number.
  if (!image.pixels || !(scale > 0.0)) return 0;
  const double w = std::floor(image.width * scale);
  const double h = std::floor(image.height * scale);
  // Checked while still double, because converting an out-of-range value to int32_t is undefined.
  // Infinity and NaN fail these tests too.
  if (!(w < INT32_MAX) || !(h < INT32_MAX)) return 0;
  // Sizes round down but never to zero: a side of 5 gives 2 at scale 0.5, and 1 at scale 0.1,
  // where the floor is 0.
  return DrawImageStretched(image, target, w < 1.0 ? 1 : static_cast<int32_t>(w), h < 1.0 ? 1 : static_cast<int32_t>(h),
                            platform::StretchMode::kHalftone);
}

int32_t CrDrawImage(const CrImage& image, platform::Bitmap& target) {
  if (!image.pixels) return 0;
  return CrDrawImageScaled(image, target, 1.0);
}

int32_t CrDibToImage(const platform::Bitmap& dib, CrImage& image, platform::Bitmap* target) {
  const int32_t bpp = dib.BitsPerPixel();
  if (dib.IsEmpty() || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24)) {
    platform::ShowMessageBox("File Open Error");
    return 0;
  }
  // A failed Allocate also frees the pixels the image held before, so the old picture is lost on
  // this path. The depth check above leaves it intact.
  if (!image.Allocate(dib.Width(), dib.Height())) return 0;
  const std::vector<platform::Rgbq>& table = dib.ColourTable();
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* in = dib.Row(y);
    uint8_t* out = image.PixelAt(0, y);
    for (int32_t x = 0; x < image.width; ++x, out += 4) {
      if (bpp == 24) {
        out[0] = in[3 * x + 2];
        out[1] = in[3 * x + 1];
        out[2] = in[3 * x];
      } else {
        const uint32_t index = IndexAt(in, x, bpp);
        const platform::Rgbq colour = index < table.size() ? table[index] : platform::Rgbq{};
        out[0] = colour.red;
        out[1] = colour.green;
        out[2] = colour.blue;
      }
      out[3] = 255;
    }
  }
  // The image is complete by now; a 0 from here means only that drawing into the target failed.
  return CrDrawImageToBitmap(&image, target, image.width, image.height);
}

int32_t CrBitmapToDib(const platform::Bitmap& bitmap, CrImage& image, platform::Bitmap* target) {
  if (bitmap.BitsPerPixel() != 32) return CrDibToImage(bitmap, image, target);
  // The reader takes the colour bytes of 24-bit rows; the fourth byte has no place there.
  platform::Bitmap dib;
  if (!dib.Create(bitmap.Width(), bitmap.Height(), 24)) {
    RecordNoMemory();
    return 0;
  }
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* in = bitmap.Row(y);
    uint8_t* out = dib.Row(y);
    // The bytes stay in B, G, R order; CrDibToImage does the swap.
    for (int32_t x = 0; x < bitmap.Width(); ++x) std::memcpy(out + 3 * x, in + 4 * static_cast<std::size_t>(x), 3);
  }
  return CrDibToImage(dib, image, target);
}

uint32_t CrDibPaletteSize(const platform::BitmapInfoHeader& header) {
  // The colour table holds 4 bytes per colour, whether the count is stated or implied.
  const uint32_t used = header.biClrUsed & 0xFFFFu;
  // A count whose low 16 bits are zero, such as 0x10000, falls through to the size implied by the
  // depth.
  if (used != 0) return used * 4;
  switch (header.biBitCount) {
    case 1: return 8;
    case 4: return 64;
    case 8: return 1024;
    default: return 0;
  }
}

int32_t CrDibSectionToImage(const platform::Bitmap& section, CrImage& image) {
  const int32_t bpp = section.BitsPerPixel();
  if (section.IsEmpty() || (bpp != 24 && bpp != 32)) return -1;
  if (!image.Allocate(section.Width(), section.Height())) return -1;
  const int32_t step = bpp / 8;
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* in = section.Row(y);
    uint8_t* out = image.PixelAt(0, y);
    for (int32_t x = 0; x < image.width; ++x, in += step, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = step == 4 ? in[3] : 255;
    }
  }
  return step;
}

void CrDownsampleBitmap(const platform::Bitmap& source, platform::Bitmap& target) {
  const int32_t bpp = source.BitsPerPixel();
  if (source.IsEmpty() || target.IsEmpty() || bpp != target.BitsPerPixel() || (bpp != 24 && bpp != 32)) return;
  const int32_t tw = target.Width(), th = target.Height();
  // The target's existing size sets the factor, so the caller must create it first.
  if (source.Width() % tw != 0 || source.Height() % th != 0) return;
  const int32_t f = source.Width() / tw;
  // Both sides need the same factor: 1200 x 900 into 400 x 300 gives 3, but into 400 x 450 the
  // width gives 3 and the height 2, and nothing is done.
  if (f < 2 || f > 4 || source.Height() != f * th) return;
  const int32_t step = bpp / 8;
  const uint32_t area = static_cast<uint32_t>(f * f);
  // Both bitmaps are stored bottom-up and their heights are exact multiples, so memory
  // row r of the target is made from memory rows r*f .. r*f+f-1 of the source.
  for (int32_t ty = 0; ty < th; ++ty) {
    uint8_t* out = target.Bits() + static_cast<std::size_t>(ty) * target.BytesPerRow();
    for (int32_t tx = 0; tx < tw; ++tx) {
      // At most 16 samples of 255 are added, 4080 in all, so the sums cannot overflow.
      uint32_t sum[4] = {0, 0, 0, 0};
      for (int32_t dy = 0; dy < f; ++dy) {
        const uint8_t* in = source.Bits() + static_cast<std::size_t>(ty * f + dy) * source.BytesPerRow() +
                            static_cast<std::size_t>(tx) * f * step;
        for (int32_t dx = 0; dx < f; ++dx, in += step)
          for (int32_t k = 0; k < step; ++k) sum[k] += in[k];
      }
      for (int32_t k = 0; k < step; ++k)
        out[static_cast<std::size_t>(tx) * step + k] = static_cast<uint8_t>(sum[k] / area);
    }
  }
}

int32_t CrSmoothDib(platform::Bitmap& dib, int32_t n) {
  if (dib.IsEmpty() || dib.BitsPerPixel() != 24) {
    platform::ShowMessageBox("Smooth Bitmap error");
    return 0;
  }
  const int32_t block = n == 2 ? 2 : 3;
  const uint32_t area = static_cast<uint32_t>(block * block);
  // Pixels beyond the last whole block are left alone. At width 100 with blocks of 3 there are 33
  // columns; columns 1 to 31 are smoothed, which is pixels 3 to 95.
  const int32_t columns = dib.Width() / block;
  const int32_t rows = dib.Height() / block;
  // With fewer than three blocks either way the loops do not run, and the call still returns 1.
  for (int32_t by = 1; by < rows - 1; ++by) {
    for (int32_t bx = 1; bx < columns - 1; ++bx) {
      uint32_t sum[3] = {0, 0, 0};
      // The whole block is summed before any of it is overwritten, since source and result share
      // memory. Blocks do not overlap, so no average feeds into another.
      for (int32_t y = by * block; y < (by + 1) * block; ++y) {
        const uint8_t* p = dib.Row(y) + static_cast<std::size_t>(bx) * block * 3;
        for (int32_t x = 0; x < block; ++x, p += 3)
          for (int k = 0; k < 3; ++k) sum[k] += p[k];
      }
      for (int32_t y = by * block; y < (by + 1) * block; ++y) {
        uint8_t* p = dib.Row(y) + static_cast<std::size_t>(bx) * block * 3;
        for (int32_t x = 0; x < block; ++x, p += 3)
          for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(sum[k] / area);
      }
    }
  }
  return 1;
}

int32_t CrSmoothBitmap(platform::Bitmap& bitmap, int32_t n) {
  const int32_t bpp = bitmap.BitsPerPixel();
  if (bitmap.IsEmpty() || (bpp != 24 && bpp != 32)) return 0;
  // The working copy holds the colour bytes only; a 32-bit bitmap's alpha stays put.
  platform::Bitmap dib;
  if (!dib.Create(bitmap.Width(), bitmap.Height(), 24)) return 0;
  const int32_t step = bpp / 8;
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* in = bitmap.Row(y);
    uint8_t* out = dib.Row(y);
    for (int32_t x = 0; x < bitmap.Width(); ++x) std::memcpy(out + 3 * x, in + static_cast<std::size_t>(x) * step, 3);
  }
  // The caller's bitmap is written only after this succeeds, so every earlier return leaves it
  // unchanged.
  if (!CrSmoothDib(dib, n)) return 0;
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* in = dib.Row(y);
    uint8_t* out = bitmap.Row(y);
    for (int32_t x = 0; x < bitmap.Width(); ++x) std::memcpy(out + static_cast<std::size_t>(x) * step, in + 3 * x, 3);
  }
  return 1;
}

bool CrWriteImageBMP(const char* path, const CrImage& image) {
  if (!image.pixels || !path) return false;
  platform::Bitmap dib;
  if (!ImageToDib24(image, dib)) return false;
  // Row padding counts: a 10 x 10 image has rows of 30 bytes padded to 32, so 320 pixel bytes and
  // a file size of 374.
  const uint32_t pixelBytes = static_cast<uint32_t>(dib.DataSize());
  std::vector<uint8_t> header;
  header.reserve(54);
  header.push_back('B');
  header.push_back('M');
  PutU32(header, pixelBytes + 54);  // file size
  PutU16(header, 0);
  PutU16(header, 0);
  PutU32(header, 54);  // offset of the pixels
  PutU32(header, platform::BitmapInfoHeader::kSize);
  PutU32(header, static_cast<uint32_t>(image.width));
  // A positive height declares bottom-up rows, which lets the bitmap's memory be written below as
  // it stands.
  PutU32(header, static_cast<uint32_t>(image.height));
  PutU16(header, 1);                              // planes
  PutU16(header, 24);                             // bits per pixel
  for (int i = 0; i < 6; ++i) PutU32(header, 0);  // no compression, sizes and colour counts left 0
  // Opening with "wb" empties an existing file, so it waits until the conversion and the header
  // are done. A failed write after this point can leave a partial file.
  std::FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
  ok = ok && std::fwrite(dib.Bits(), 1, pixelBytes, file) == pixelBytes;
  // fclose stands first so that the file is closed even after a failed write. Its result counts
  // because buffered data may reach the disk only then.
  ok = (std::fclose(file) == 0) && ok;
  return ok;
}
