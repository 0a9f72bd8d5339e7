#pragma once
// The engine's in-memory picture: material textures, frames of animated textures and
// pictures read from JPEG and .bmp files.
//
// Pixels are 4 bytes R, G, B, A; rows run from the top of the picture down. Every reader
// and writer converts to and from this order.
//
// Failures follow the engine convention: when memory for new pixels cannot be had the
// image's pixels are freed and the error state becomes (2, 1); callers test CrFailed().
#include <cstddef>
#include <cstdint>

#include "platform/Bitmap.h"

class CrImage {
 public:
  CrImage() = default;
  ~CrImage() { FreePixels(); }
  CrImage(const CrImage&) = delete;
  CrImage& operator=(const CrImage&) = delete;
  CrImage(CrImage&& other) noexcept;
  CrImage& operator=(CrImage&& other) noexcept;

  // Bytes of a width x height pixel block; false for a non-positive side or a block that
  // could never be had (more than 2 GiB).
  static bool PixelBytes(int32_t width, int32_t height, std::size_t* bytes);

  // Frees the pixels and clears the pointer; the size stays. Accepts a null image.
  static int16_t FreePixels(CrImage* image);
  int16_t FreePixels() { return FreePixels(this); }

  // Replaces the pixels by a new block of width x height, all bytes 0, and sets the size.
  // No memory: the old pixels are freed, error (2, 1); false.
  bool Allocate(int32_t width, int32_t height);

  // 1 when the size differs from (w, h), else 0.
  int32_t SizeDiffers(int32_t w, int32_t h) const;

  // Rescales the pixels to w x h with OpenGL's image scaling; nothing when the size is
  // already that or there are no pixels.
  void Resize(int32_t w, int32_t h);

  // Fits the image to a texture size: each side becomes the power of two that the OpenGL
  // layer chooses for it, limited by the settings' texture limit when clamping is on.
  void ClampToMaxSize();
  // The size ClampToMaxSize fits a w x h picture to.
  static void TextureSize(int32_t w, int32_t h, int32_t* fitW, int32_t* fitH);

  // dst becomes a copy of the inclusive rectangle {left, top, right, bottom} of src,
  // clamped to a texture size when clamp is set. src and dst may be the same image. A
  // rectangle that is not inside src is an internal error.
  static void CopyRect(const CrImage& src, CrImage& dst, const platform::Rect& rect, bool clamp);

  // Copies src into the inclusive rectangle of dst, rescaling a copy of src to the
  // rectangle's size first when the sizes differ. A rectangle not inside dst is an
  // internal error. When memory for the copy runs out, dst keeps its pixels unchanged.
  static void PasteRect(const CrImage& src, CrImage& dst, const platform::Rect& rect);

  // Moves the pixels in place by (round(width * fx), round(height * fy)); the border that
  // the move uncovers keeps its old pixels.
  void Shift(double fx, double fy);

  // Blends b over a in place when both have pixels of the same size: each colour channel
  // becomes (b * b.alpha + a * (255 - b.alpha)) / 255; a keeps its alpha.
  static void BlendOver(CrImage& a, const CrImage& b);

  uint8_t* PixelAt(int32_t x, int32_t y) { return pixels + (static_cast<std::size_t>(y) * width + x) * 4; }
  const uint8_t* PixelAt(int32_t x, int32_t y) const { return pixels + (static_cast<std::size_t>(y) * width + x) * 4; }

  int32_t width = 0;
  int32_t height = 0;
  uint8_t* pixels = nullptr;  // owned; null when there is none
};

// Turns the image a quarter: source row r becomes target column height - 1 - r and
// source column c target row c; width and height are exchanged.
void CrImageTurnQuarter(CrImage& image);
// Turns the image by n = 1, 2 or 3 quarters the other way (n quarter turns of the
// opposite sense, made of 4 - n of the above); any other n is an internal error.
void CrImageTurn(CrImage& image, int32_t n);
