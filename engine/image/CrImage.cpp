#include "engine/image/CrImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/gl/CrGlLayer.h"

namespace {

// Internal errors of the picture code are reported under the operating-system layer's name.
constexpr const char* kSource = "CrOSUtils";

// The OpenGL layer's codes for RGBA pictures of bytes.
constexpr int32_t kFormatRgba = 6;
constexpr int32_t kTypeUnsignedByte = 0;

// A new pixel block; on failure the image loses its pixels and the error state records it.
uint8_t* NewPixels(CrImage& owner, int32_t w, int32_t h) {
  std::size_t bytes = 0;
  uint8_t* block = CrImage::PixelBytes(w, h, &bytes) ? static_cast<uint8_t*>(CrAlloc(bytes)) : nullptr;
  if (!block) {
    owner.FreePixels();
    if (!CrFailed()) CrSetNoMemory();
  }
  return block;
}

bool RectInside(const platform::Rect& r, int32_t width, int32_t height) {
  return r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom && r.right < width && r.bottom < height;
}

}  // namespace

CrImage::CrImage(CrImage&& other) noexcept
    : width(std::exchange(other.width, 0)),
      height(std::exchange(other.height, 0)),
      pixels(std::exchange(other.pixels, nullptr)) {}

CrImage& CrImage::operator=(CrImage&& other) noexcept {
  if (this != &other) {
    FreePixels();
    width = std::exchange(other.width, 0);
    height = std::exchange(other.height, 0);
    pixels = std::exchange(other.pixels, nullptr);
  }
  return *this;
}

bool CrImage::PixelBytes(int32_t width, int32_t height, std::size_t* bytes) {
  if (width <= 0 || height <= 0) return false;
  // Each step is checked before it is taken, so that no product can pass the range of its
  // type whatever sides a damaged file claims.
  constexpr int32_t kMaxPixels = INT32_MAX / 4;
  if (width > kMaxPixels / height) return false;
  *bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  return true;
}

int16_t CrImage::FreePixels(CrImage* image) {
  if (image && image->pixels) {
    CrFree(image->pixels);
    image->pixels = nullptr;
  }
  return 0;
}

bool CrImage::Allocate(int32_t w, int32_t h) {
  uint8_t* block = NewPixels(*this, w, h);
  if (!block) return false;
  std::memset(block, 0, static_cast<std::size_t>(w) * h * 4);
  FreePixels();
  pixels = block;
  width = w;
  height = h;
  return true;
}

int32_t CrImage::SizeDiffers(int32_t w, int32_t h) const { return (width != w || height != h) ? 1 : 0; }

void CrImage::Resize(int32_t w, int32_t h) {
  if (!pixels || !SizeDiffers(w, h)) return;
  if (w <= 0 || h <= 0) CrInternalErrorAt(kSource, __LINE__);
  uint8_t* block = NewPixels(*this, w, h);
  if (!block) return;
  if (CrGlScaleImage(kFormatRgba, width, height, kTypeUnsignedByte, pixels, w, h, block) != 0) {
    // The scaler fails only when it cannot get its working memory.
    CrFree(block);
    FreePixels();
    if (!CrFailed()) CrSetNoMemory();
    return;
  }
  FreePixels();
  pixels = block;
  width = w;
  height = h;
}

void CrImage::TextureSize(int32_t width, int32_t height, int32_t* fitW, int32_t* fitH) {
  int32_t w = width, h = height;
  CrGlTextureSide(width, &w);
  CrGlTextureSide(height, &h);
  const CrSettings* settings = gEngine.settings;
  if (settings && settings->clampTextures) {
    // A limit below one pixel cannot be meant; it is not applied.
    if (settings->maxTextureWidth > 0) w = std::min(w, settings->maxTextureWidth);
    if (settings->maxTextureHeight > 0) h = std::min(h, settings->maxTextureHeight);
  }
  *fitW = w;
  *fitH = h;
}

void CrImage::ClampToMaxSize() {
  if (!pixels) return;
  int32_t w = width, h = height;
  TextureSize(width, height, &w, &h);
  if (!SizeDiffers(w, h)) return;
  Resize(w, h);
}

void CrImage::CopyRect(const CrImage& src, CrImage& dst, const platform::Rect& rect, bool clamp) {
  if (!src.pixels || !RectInside(rect, src.width, src.height)) CrInternalErrorAt(kSource, __LINE__);
  const int32_t w = rect.right - rect.left + 1;
  const int32_t h = rect.bottom - rect.top + 1;
  uint8_t* block = NewPixels(dst, w, h);
  if (!block) return;
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(block + static_cast<std::size_t>(y) * w * 4, src.PixelAt(rect.left, rect.top + y),
                static_cast<std::size_t>(w) * 4);
  dst.FreePixels();
  dst.pixels = block;
  dst.width = w;
  dst.height = h;
  if (clamp) dst.ClampToMaxSize();
}

void CrImage::PasteRect(const CrImage& src, CrImage& dst, const platform::Rect& rect) {
  if (!dst.pixels || !RectInside(rect, dst.width, dst.height)) CrInternalErrorAt(kSource, __LINE__);
  if (!src.pixels) return;
  const int32_t w = rect.right - rect.left + 1;
  const int32_t h = rect.bottom - rect.top + 1;
  const uint8_t* from = src.pixels;
  uint8_t* scaled = nullptr;
  if (src.SizeDiffers(w, h)) {
    // The target keeps its pixels when the rescaled copy cannot be made: nothing of it
    // has been touched yet.
    std::size_t bytes = 0;
    scaled = CrImage::PixelBytes(w, h, &bytes) ? static_cast<uint8_t*>(CrAlloc(bytes)) : nullptr;
    if (!scaled ||
        CrGlScaleImage(kFormatRgba, src.width, src.height, kTypeUnsignedByte, src.pixels, w, h, scaled) != 0) {
      CrFree(scaled);
      if (!CrFailed()) CrSetNoMemory();
      return;
    }
    from = scaled;
  }
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(dst.PixelAt(rect.left, rect.top + y), from + static_cast<std::size_t>(y) * w * 4,
                static_cast<std::size_t>(w) * 4);
  CrFree(scaled);
}

void CrImage::Shift(double fx, double fy) {
  if (!pixels) return;
  const double sx = width * fx;
  const double sy = height * fy;
  // A move by the whole picture or more (or by no number at all) leaves nothing inside.
  if (!(std::fabs(sx) < width) || !(std::fabs(sy) < height)) return;
  const int32_t dx = static_cast<int32_t>(std::lround(sx));
  const int32_t dy = static_cast<int32_t>(std::lround(sy));
  if (dx == 0 && dy == 0) return;
  if (std::abs(dx) >= width || std::abs(dy) >= height) return;
  const int32_t runX = width - std::abs(dx);  // pixels of a row that stay inside
  const int32_t fromX = dx >= 0 ? 0 : -dx;
  const int32_t toX = dx >= 0 ? dx : 0;
  const std::size_t bytes = static_cast<std::size_t>(runX) * 4;
  // Rows move away from the side they go to first, so that no row is overwritten before
  // it has moved; memmove takes care of the overlap within a row.
  if (dy > 0) {
    for (int32_t y = height - 1 - dy; y >= 0; --y) std::memmove(PixelAt(toX, y + dy), PixelAt(fromX, y), bytes);
  } else {
    for (int32_t y = -dy; y < height; ++y) std::memmove(PixelAt(toX, y + dy), PixelAt(fromX, y), bytes);
  }
}

void CrImage::BlendOver(CrImage& a, const CrImage& b) {
  if (!a.pixels || !b.pixels || a.SizeDiffers(b.width, b.height)) return;
  const std::size_t count = static_cast<std::size_t>(a.width) * a.height;
  for (std::size_t i = 0; i < count; ++i) {
    uint8_t* pa = a.pixels + i * 4;
    const uint8_t* pb = b.pixels + i * 4;
    const int32_t alpha = pb[3];
    for (int k = 0; k < 3; ++k) {
      const int32_t c = (pb[k] * alpha + pa[k] * (255 - alpha)) / 255;
      pa[k] = static_cast<uint8_t>(std::min(c, 255));
    }
  }
}

void CrImageTurnQuarter(CrImage& image) {
  if (!image.pixels) return;
  const int32_t w = image.width;
  const int32_t h = image.height;
  std::size_t bytes = 0;
  uint8_t* block = CrImage::PixelBytes(h, w, &bytes) ? static_cast<uint8_t*>(CrAlloc(bytes)) : nullptr;
  if (!block) {
    if (!CrFailed()) CrSetNoMemory();
    return;
  }
  // The turned picture is h wide and w high.
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c)
      std::memcpy(block + (static_cast<std::size_t>(c) * h + (h - 1 - r)) * 4, image.PixelAt(c, r), 4);
  image.FreePixels();
  image.pixels = block;
  image.width = h;
  image.height = w;
}

void CrImageTurn(CrImage& image, int32_t n) {
  if (n < 1 || n > 3) CrInternalErrorAt(kSource, __LINE__);
  for (int32_t i = 0; i < 4 - n; ++i) {
    CrImageTurnQuarter(image);
    if (CrFailed()) return;
  }
}
