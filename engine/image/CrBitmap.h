#pragma once
// The operating-system layer's bitmap routines: conversions between the engine's pixel
// image and device-independent bitmaps, stretched copies, the shrink of a supersampled
// rendering, block smoothing, the quarter turn and a 24-bit .bmp writer.
//
// Bitmaps are platform::Bitmap: rows bottom-up, padded to 4 bytes, 24-bit pixels B, G, R
// and 32-bit pixels B, G, R, A. A CrImage runs top-down in R, G, B, A, so every
// conversion reverses the rows.
#include <cstdint>

#include "engine/image/CrImage.h"
#include "platform/Bitmap.h"

// {0, 0, width, height} of the bitmap.
platform::Rect CrBitmapRect(const platform::Bitmap& bitmap);

// Copies sourceRect of source into targetRect of target, averaging the source area under
// each target pixel when the sizes differ (so a shrink smooths instead of dropping
// pixels); clipped at the target's edges.
void CrStretchDCToBitmap(const platform::Bitmap& source, platform::Bitmap& target, const platform::Rect& sourceRect,
                         const platform::Rect& targetRect);

// Makes target a 24-bit bitmap of w x h holding the image stretched to that size (the
// nearest source pixel, alpha dropped). 1 on success; 1 at once without a target; 0 when
// the image or its pixels are missing, the size is not positive or memory runs out (the
// last with error (2, 1)).
int32_t CrDrawImageToBitmap(const CrImage* image, platform::Bitmap* target, int32_t w, int32_t h);
// The same for pictures bound for the palette-based writers. The pixels are true colour,
// so no palette is consulted here; the reduction to a palette is the writer's.
int32_t CrDrawImageToBitmapPal(const CrImage* image, platform::Bitmap* target, int32_t w, int32_t h);

// Makes target a 24-bit bitmap of the image's size times scale (at least one pixel each
// way) holding the image, averaged where it shrinks. 1 on success, 0 as above.
int32_t CrDrawImageScaled(const CrImage& image, platform::Bitmap& target, double scale);
// CrDrawImageScaled with scale 1.0 when the image has pixels; 0 otherwise.
int32_t CrDrawImage(const CrImage& image, platform::Bitmap& target);

// Converts a bitmap of 1, 4, 8 or 24 bits per pixel into image (alpha 255) and, with a
// target, draws it there at its own size. Indices beyond the colour table give black.
// Other depths show "File Open Error" and give 0; 1 on success, 0 when memory runs out.
int32_t CrDibToImage(const platform::Bitmap& dib, CrImage& image, platform::Bitmap* target);
// Reads the pixels of a bitmap of any depth the window system draws into (24 or 32 bits,
// or indexed) into image (alpha 255) through a 24-bit device-independent copy, as
// CrDibToImage reads it, and with a target draws it there. 1 on success; 0 when memory
// for the copy or the image runs out (error (2, 1)); other depths, and an empty bitmap,
// show "File Open Error" and give 0.
int32_t CrBitmapToDib(const platform::Bitmap& bitmap, CrImage& image, platform::Bitmap* target);

// Bytes of the colour table that a .bmp of this header carries: 4 per colour used when
// biClrUsed (low 16 bits) is set, else 8 for 1 bit, 64 for 4 bits, 1024 for 8 bits, else 0.
uint32_t CrDibPaletteSize(const platform::BitmapInfoHeader& header);

// Converts a 24 or 32-bit bitmap into image: R, G, B from B, G, R, alpha from the fourth
// byte or 255. Returns the bytes per source pixel (3 or 4); -1 for other depths or when
// memory runs out (error (2, 1)).
int32_t CrDibSectionToImage(const platform::Bitmap& section, CrImage& image);

// Shrinks a supersampled picture: when both bitmaps have the same depth (24 or 32) and
// the source is exactly f times the target both ways, 2 <= f <= 4, each target pixel
// becomes the average of its f x f source block per channel (alpha included), remainders
// dropped. Anything else leaves the target untouched.
void CrDownsampleBitmap(const platform::Bitmap& source, platform::Bitmap& target);

// Smooths a 24-bit bitmap in place: blocks of n x n pixels (n = 2, else 3), leaving out a
// border one block wide, take the block's average per channel (remainder dropped). Other
// depths show "Smooth Bitmap error" and give 0; 1 on success.
int32_t CrSmoothDib(platform::Bitmap& dib, int32_t n);
// Smooths a 24 or 32-bit bitmap in place through a 24-bit working copy (a 32-bit bitmap
// keeps its alpha). 1 on success; 0 when memory for the copy cannot be had or the depth
// is another.
int32_t CrSmoothBitmap(platform::Bitmap& bitmap, int32_t n);

// Writes the image as a 24-bit .bmp file: "BM", file size, two reserved words, pixel
// offset 54, the 40-byte information header and the rows bottom-up. Nothing is written
// when the image has no pixels (false); false when the file cannot be written.
bool CrWriteImageBMP(const char* path, const CrImage& image);
