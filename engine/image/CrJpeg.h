#pragma once
// JPEG files of material textures and background pictures, read and written through libjpeg.
//
// Row order differs between the functions, so each says which one it uses:
// - CrReadJpegFile gives the rows BOTTOM-UP (the first row in memory is the lowest row of
//   the picture), as OpenGL takes texture rows; materials keep their pixels that way.
// - CrReadJpegImage gives a CrImage, whose rows run TOP-DOWN like every CrImage; the view's
//   background picture is read this way.
// - CrWriteJpegFile takes packed RGB rows TOP-DOWN (the first row is the top of the picture).
//
// Failures: every function returns false and leaves its outputs untouched. Running out of
// memory also records the engine's no-memory failure (CrFailed(), kind 1); any other failure
// (no file, not a JPEG, damaged or cut short, unsupported colour space, too large) leaves the
// engine error state alone, so a caller may go on without the picture. The optional
// `failure` out says why (one of the codes below).
#include <cstdint>

class CrImage;

inline constexpr int32_t kCrJpegOk = 0;
inline constexpr int32_t kCrJpegCannotOpen = -1;   // the file cannot be made; "can't open <path>" on stderr
inline constexpr int32_t kCrJpegNoMemory = -2;     // also recorded in the engine error state
inline constexpr int32_t kCrJpegTooLarge = -3;     // beyond one of the bounds below
inline constexpr int32_t kCrJpegBadArgument = -4;  // writer: no pixels or a side below 1
// Colour spaces other than grey and RGB (CMYK, YCCK) are refused with this code.
inline constexpr int32_t kCrJpegErrColourSpace = 1005;
// Bounds of what a reader takes on, so that a file of a hundred bytes that declares a huge
// picture costs neither memory nor time. A picture is refused (kCrJpegTooLarge) when
// - either side it declares is above kCrJpegMaxSide (no texture the drawing takes is larger),
// - its block of width x height x 4 bytes as read would be 2 GiB or more, or
// - the codec would need more than kCrJpegMaxCodecMemory bytes of its own: a progressive or
//   multi-scan picture keeps all its coefficients, 2 bytes a sample (a 4096 x 4096
//   progressive colour picture with halved colour needs 48 MiB).
inline constexpr int32_t kCrJpegMaxSide = 16384;
inline constexpr long kCrJpegMaxCodecMemory = 64L << 20;
// Any other positive code is the libjpeg message code (jerror.h) of the error that stopped
// the codec, e.g. JERR_NO_SOI for a file that is not a JPEG or JWRN_JPEG_EOF for one that
// ends early: damaged data that libjpeg would only warn about is refused here.

// Reads a JPEG file into a new pixel block of width x height x 4 bytes R, G, B, A (alpha 255,
// grey pictures widened to R = G = B), rows BOTTOM-UP, no row padding. The block comes from
// CrAlloc; the caller frees it with CrFree.
bool CrReadJpegFile(const char* path, int32_t* width, int32_t* height, uint8_t** pixels, int32_t* failure = nullptr);

// Reads a JPEG texture as CrReadJpegFile does, but no larger than the texture size that the
// picture will be kept at (CrImage::TextureSize of the declared size): the codec decodes at
// 1/2, 1/4 or 1/8 of the size while that is still at least the kept size, and the rows are
// averaged down to the kept size as they arrive, so no pixel block beyond the kept picture
// is ever taken. A picture smaller than its texture size comes at its own size (enlarging it
// is the caller's). The declared size goes to the optional outs.
bool CrReadJpegTexture(const char* path, int32_t* width, int32_t* height, uint8_t** pixels,
                       int32_t* declaredWidth = nullptr, int32_t* declaredHeight = nullptr, int32_t* failure = nullptr);

// Reads a JPEG file into `image` with rows TOP-DOWN; on success the image's former pixels
// are freed and replaced, on failure the image is left as it was.
bool CrReadJpegImage(const char* path, CrImage* image, int32_t* failure = nullptr);

// CrReadJpegImage for a picture that is shown rather than textured: one declaring more than
// maxPixels pixels (when maxPixels is above 0) is decoded at 1/2, 1/4 or 1/8 and averaged
// down, as textures are, to the largest size in its proportions that holds no more than
// maxPixels, so that no block beyond that is ever taken. The declared size goes to the
// optional outs.
bool CrReadJpegImageWithin(const char* path, CrImage* image, int64_t maxPixels, int32_t* declaredWidth = nullptr,
                           int32_t* declaredHeight = nullptr, int32_t* failure = nullptr);

// Writes width x height pixels of 3 bytes R, G, B, rows packed and TOP-DOWN, as a baseline
// JPEG of the given quality (1 to 100; textures are saved with 100). The file at path is
// replaced only by a whole new picture (platform/SafeFileReplace.h: links followed, mode
// and hard links kept, no device or folder replaced); a write that fails leaves it as it
// was, with errno saying why.
bool CrWriteJpegFile(const char* path, int32_t width, int32_t height, const uint8_t* rgb, int32_t quality,
                     int32_t* failure = nullptr);
