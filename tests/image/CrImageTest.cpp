/*
 * Exercises in-memory RGBA pictures: computing and allocating their pixel block, scaling, copying,
 * pasting, shifting, blending and turning them. Tests fill a picture with a plain colour or with
 * colours that encode each pixel's position, run one operation and compare individual pixels. The
 * operations report trouble through the error state in gEngine, which the fixture clears around
 * each test, while impossible arguments end the process and are therefore tested in a child.
 * Allocation failures are provoked by byte count, which makes it matter whether a picture is
 * filled before or after the failure is installed.
 */
#include "engine/image/CrImage.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "platform/GlContext.h"

namespace {

using Rgba = std::array<uint8_t, 4>;

// The ASSERT leaves just this helper when the allocation fails; the calling test carries on and
// reports further failures of its own.
void Fill(CrImage& image, int32_t w, int32_t h, const std::function<Rgba(int32_t, int32_t)>& colour) {
  ASSERT_TRUE(image.Allocate(w, h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const Rgba c = colour(x, y);
      std::copy(c.begin(), c.end(), image.PixelAt(x, y));
    }
}

// Returns a copy, so the value can be compared with == and stays valid after the picture's block
// is replaced.
Rgba At(const CrImage& image, int32_t x, int32_t y) {
  const uint8_t* p = image.PixelAt(x, y);
  return {p[0], p[1], p[2], p[3]};
}

// A distinct colour per position, to see where each pixel went.
Rgba Tag(int32_t x, int32_t y) { return {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7, 200}; }

class CrImageTest : public testing::Test {
 protected:
  void SetUp() override {
    CrClearError();
    // The limits in settings reach the image code through this global pointer, so a test can
    // change the member at any time before its call.
    gEngine.settings = &settings;
  }
  void TearDown() override {
    // The settings object dies with the fixture, so the global must not keep pointing at it.
    gEngine.settings = nullptr;
    CrClearError();
  }
  CrSettings settings;
};

TEST_F(CrImageTest, PixelBytesRefusesBlocksBeyond2GiBWithoutOverflowing) {
  struct Case {
    int32_t w, h;
    bool ok;
    std::size_t bytes;
  };
  // The limit is 2^31 - 1 bytes. INT32_MAX / 4 pixels take 2147483644 bytes and pass, while one
  // pixel more makes exactly 2^31. With 2^15 columns a row takes 2^17 bytes, so 2^14 rows reach 2
  // GiB and one row fewer still fits. Two negative sides multiply to a positive number, so the
  // sides themselves have to be checked, not the product's sign.
  const Case cases[] = {
      {1, 1, true, 4},
      {5, 3, true, 60},
      {INT32_MAX / 4, 1, true, std::size_t{INT32_MAX / 4} * 4},  // the largest block
      {INT32_MAX / 4 + 1, 1, false, 0},
      {1 << 15, (1 << 14) - 1, true, (std::size_t{1} << 31) - (std::size_t{1} << 17)},
      {1 << 15, 1 << 14, false, 0},      // exactly 2 GiB
      {1 << 16, 1 << 14, false, 0},      // x 4 wraps a 32-bit count to 0
      {1 << 30, 1 << 30, false, 0},      // x 4 is 2^62
      {INT32_MAX, INT32_MAX, false, 0},  // x 4 passes 2^63
      {INT32_MAX, INT32_MAX - 15, false, 0},
      {0, 5, false, 0},
      {5, -1, false, 0},
      {INT32_MIN, INT32_MIN, false, 0},
  };
  for (const Case& c : cases) {
    std::size_t bytes = 12345;
    EXPECT_EQ(CrImage::PixelBytes(c.w, c.h, &bytes), c.ok) << c.w << " x " << c.h;
    // A refused size leaves open what is written to bytes, so callers may use it after a true
    // result only.
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes) << c.w << " x " << c.h;
    }
  }
}

TEST_F(CrImageTest, ClampKeepsTexturesThatFitAndFitsTheOthers) {
  struct Case {
    int32_t w, h;
    int32_t clamp, maxW, maxH;
    bool withContext;  // with a context the OpenGL maximum is far above 512
    int32_t wantW, wantH;
  };
  const Case cases[] = {
      {256, 128, 1, 512, 512, false, 256, 128},                                         // already a texture size
      {256, 128, 1, 512, 512, true, 256, 128},   {256, 128, 1, 64, 64, false, 64, 64},  // the settings' limit
      {1000, 300, 1, 512, 512, true, 512, 512},                                         // 1024 x 512, limited to 512
      {1000, 300, 0, 512, 512, true, 1024, 512},  // no limit: the next powers of two
      {1000, 300, 0, 512, 512, false, 512, 512},  // no context: OpenGL's maximum counts as 512
      {40, 8, 1, 512, 512, false, 64, 64},        // small sides grow to 64
  };
  for (const Case& c : cases) {
    settings.clampTextures = c.clamp;
    settings.maxTextureWidth = c.maxW;
    settings.maxTextureHeight = c.maxH;
    // Lives for one table row: it has to outlast ClampToMaxSize, and be gone before a following
    // row that expects no context.
    std::unique_ptr<platform::GlContext> context;
    if (c.withContext) {
      context = platform::CreateOffscreenGlContext(1, 1);
      ASSERT_TRUE(context && context->MakeCurrent());
    }
    CrImage image;
    Fill(image, c.w, c.h, [](int32_t, int32_t) { return Rgba{10, 120, 240, 255}; });
    image.ClampToMaxSize();
    EXPECT_FALSE(CrFailed());
    EXPECT_EQ(image.width, c.wantW) << c.w << "x" << c.h << " limit " << c.maxW;
    EXPECT_EQ(image.height, c.wantH) << c.w << "x" << c.h << " limit " << c.maxW;
    // A plain picture stays plain through the scaling.
    ASSERT_NE(image.pixels, nullptr);
    EXPECT_EQ(At(image, 0, 0), (Rgba{10, 120, 240, 255}));
    EXPECT_EQ(At(image, image.width - 1, image.height - 1), (Rgba{10, 120, 240, 255}));
  }
}

TEST_F(CrImageTest, ResizeScalesTheContent) {
  // Left half red, right half blue; after doubling, the middle of each half keeps its
  // colour. (GLU's filter treats the picture as repeating, so the outer columns and the
  // seam blend.)
  CrImage image;
  Fill(image, 4, 2, [](int32_t x, int32_t) { return x < 2 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255}; });
  image.Resize(8, 4);
  ASSERT_FALSE(CrFailed());
  ASSERT_EQ(image.width, 8);
  ASSERT_EQ(image.height, 4);
  // Columns 0 to 3 come from red and 4 to 7 from blue. Columns 3 and 4 meet at the seam, 0 and 7
  // through the repetition, which leaves 1, 2, 5 and 6 unblended.
  for (int32_t y = 0; y < 4; ++y) {
    EXPECT_EQ(At(image, 1, y), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(At(image, 2, y), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(At(image, 5, y), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(At(image, 6, y), (Rgba{0, 0, 255, 255}));
  }
}

TEST_F(CrImageTest, ResizeWithoutMemoryFreesThePixels) {
  CrImage image;
  Fill(image, 4, 4, Tag);
  // Matches the 256 bytes of the new block; the 64 bytes of the 4 x 4 source were taken before.
  CrScopedAllocFailure fail([](std::size_t bytes) { return bytes == 8 * 8 * 4; });
  image.Resize(8, 8);
  EXPECT_EQ(gEngine.errorState, kCrStateFailed);
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
  // Unlike a failed turn or paste, a failed resize loses the old picture, so callers must check
  // pixels before using it again.
  EXPECT_EQ(image.pixels, nullptr);
}

TEST_F(CrImageTest, CopyRectTakesTheInclusiveRectangle) {
  CrImage src;
  Fill(src, 5, 4, Tag);
  CrImage one;
  CrImage::CopyRect(src, one, {0, 0, 0, 0}, false);
  ASSERT_EQ(one.width, 1);
  ASSERT_EQ(one.height, 1);
  EXPECT_EQ(At(one, 0, 0), Tag(0, 0));

  CrImage part;
  // Both end sides belong to the rectangle: 3 - 1 + 1 = 3 columns and 3 - 2 + 1 = 2 rows.
  CrImage::CopyRect(src, part, {1, 2, 3, 3}, false);
  ASSERT_EQ(part.width, 3);
  ASSERT_EQ(part.height, 2);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(At(part, x, y), Tag(x + 1, y + 2));

  // Copying into the source itself replaces it by the part.
  CrImage::CopyRect(src, src, {4, 3, 4, 3}, false);
  ASSERT_EQ(src.width, 1);
  EXPECT_EQ(At(src, 0, 0), Tag(4, 3));
  EXPECT_FALSE(CrFailed());
}

TEST_F(CrImageTest, CopyRectWithClampFitsTheCopy) {
  CrImage src;
  Fill(src, 100, 100, [](int32_t, int32_t) { return Rgba{1, 2, 3, 4}; });
  CrImage dst;
  // The rectangle is 100 x 70, and both sides go up to the next power of two, 128. This relies on
  // the default settings allowing 128.
  CrImage::CopyRect(src, dst, {0, 0, 99, 69}, true);
  EXPECT_EQ(dst.width, 128);
  EXPECT_EQ(dst.height, 128);
}

TEST_F(CrImageTest, CopyRectOutsideTheSourceIsAnInternalError) {
  CrImage src;
  Fill(src, 5, 4, Tag);
  CrImage dst;
  // In order: left of the picture, right side at 5 where the last column is 4, bottom at 4 where
  // the last row is 3, and right before left, which gives a width of 0.
  const platform::Rect bad[] = {{-1, 0, 2, 2}, {0, 0, 5, 1}, {0, 0, 1, 4}, {3, 0, 2, 1}};
  for (const platform::Rect& r : bad)
    EXPECT_EXIT(CrImage::CopyRect(src, dst, r, false), testing::ExitedWithCode(kCrInternalErrorExitStatus),
                "CrOSUtils [0-9]+");
}

TEST_F(CrImageTest, PasteRectCopiesAndRescales) {
  CrImage dst;
  Fill(dst, 6, 6, [](int32_t, int32_t) { return Rgba{0, 0, 0, 0}; });
  CrImage same;
  Fill(same, 2, 3, Tag);
  // The rectangle has the source's own size, 2 x 3, so pixels arrive unscaled, moved by (1, 1).
  CrImage::PasteRect(same, dst, {1, 1, 2, 3});
  EXPECT_EQ(At(dst, 1, 1), Tag(0, 0));
  EXPECT_EQ(At(dst, 2, 3), Tag(1, 2));
  EXPECT_EQ(At(dst, 3, 3), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(At(dst, 0, 0), (Rgba{0, 0, 0, 0}));

  CrImage plain;
  Fill(plain, 1, 1, [](int32_t, int32_t) { return Rgba{50, 60, 70, 80}; });
  CrImage::PasteRect(plain, dst, {3, 0, 5, 1});  // rescaled to 3 x 2
  EXPECT_EQ(At(dst, 3, 0), (Rgba{50, 60, 70, 80}));
  EXPECT_EQ(At(dst, 5, 1), (Rgba{50, 60, 70, 80}));
  EXPECT_EQ(At(dst, 5, 2), (Rgba{0, 0, 0, 0}));

  // Without memory for the rescaled copy the target stays as it was.
  CrScopedAllocFailure fail([](std::size_t bytes) { return bytes == 6 * 6 * 4; });
  // The 6 x 6 rectangle needs a scaled copy of 144 bytes. The target's own block is just as large,
  // so the failure has to be installed after the target is filled. Pixel (0, 0) was not covered by
  // the earlier pastes and would turn to (50, 60, 70, 80) if this one went through.
  CrImage::PasteRect(plain, dst, {0, 0, 5, 5});
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
  ASSERT_NE(dst.pixels, nullptr);
  EXPECT_EQ(At(dst, 0, 0), (Rgba{0, 0, 0, 0}));
}

TEST_F(CrImageTest, ShiftMovesPixelsAndKeepsTheUncoveredBorder) {
  struct Case {
    double fx, fy;
    int32_t dx, dy;
  };
  // Offsets are fractions of the side: 0.25 of 4 columns is 1 and 0.5 of 4 rows is 2.
  const Case cases[] = {{0.25, 0.5, 1, 2}, {-0.5, -0.25, -2, -1}, {0.25, -0.5, 1, -2}, {0.0, 0.0, 0, 0}};
  for (const Case& c : cases) {
    CrImage image;
    Fill(image, 4, 4, Tag);
    image.Shift(c.fx, c.fy);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        // With dx = 1 and dy = 2, pixel (3, 3) takes the tag of (2, 1), while (0, 3) has no source
        // column and keeps its own. A pixel overwritten before it was read would show a wrong tag.
        const int32_t sx = x - c.dx, sy = y - c.dy;
        const bool moved = sx >= 0 && sx < 4 && sy >= 0 && sy < 4;
        EXPECT_EQ(At(image, x, y), moved ? Tag(sx, sy) : Tag(x, y)) << c.fx << "," << c.fy << " at " << x << "," << y;
      }
  }
  // A shift by the whole picture leaves it as it was.
  CrImage image;
  Fill(image, 4, 4, Tag);
  image.Shift(1.0, 0.0);
  image.Shift(0.0, -3.0);
  EXPECT_EQ(At(image, 3, 3), Tag(3, 3));
}

TEST_F(CrImageTest, BlendOverMixesByTheUpperAlpha) {
  struct Case {
    uint8_t alpha;
    Rgba want;
  };
  // Lower (200, 100, 0, 33), upper (0, 50, 255, alpha).
  const Case cases[] = {{255, {0, 50, 255, 33}}, {0, {200, 100, 0, 33}}, {128, {99, 74, 128, 33}}};
  // Results are cut, not rounded. At alpha 128 red is 200 x 127 / 255 = 99.6, giving 99, and green
  // (100 x 127 + 50 x 128) / 255 = 74.9, giving 74. The lower picture's alpha of 33 stays in each
  // case.
  for (const Case& c : cases) {
    CrImage a, b;
    Fill(a, 2, 1, [](int32_t, int32_t) { return Rgba{200, 100, 0, 33}; });
    Fill(b, 2, 1, [&](int32_t, int32_t) { return Rgba{0, 50, 255, c.alpha}; });
    CrImage::BlendOver(a, b);
    EXPECT_EQ(At(a, 1, 0), c.want) << int{c.alpha};
  }
  CrImage a, b;
  Fill(a, 2, 1, Tag);
  // As many pixels as the lower picture but another shape: nothing is blended, though opaque black
  // would replace everything.
  Fill(b, 1, 2, [](int32_t, int32_t) { return Rgba{0, 0, 0, 255}; });
  CrImage::BlendOver(a, b);
  EXPECT_EQ(At(a, 1, 0), Tag(1, 0));
}

// The turn is clockwise, the top row becoming the right column: source (2, 0) lands at (1, 2) and
// source (0, 1) at (0, 0).
TEST_F(CrImageTest, QuarterTurnMovesRowsIntoColumns) {
  CrImage image;
  Fill(image, 3, 2, Tag);
  CrImageTurnQuarter(image);
  ASSERT_EQ(image.width, 2);
  ASSERT_EQ(image.height, 3);
  // Source row r becomes column height - 1 - r, source column c row c.
  for (int32_t r = 0; r < 2; ++r)
    for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(At(image, 1 - r, c), Tag(c, r));

  // Turning by n and then by 4 - n quarters of the other way gives the picture back.
  CrImage turned;
  Fill(turned, 3, 2, Tag);
  CrImageTurn(turned, 1);  // three quarter turns
  CrImageTurnQuarter(turned);
  ASSERT_EQ(turned.width, 3);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(At(turned, x, y), Tag(x, y));
}

TEST_F(CrImageTest, TurnWithoutMemoryKeepsThePicture) {
  CrImage image;
  Fill(image, 3, 2, Tag);
  // The turned block needs 24 bytes, the same as the picture itself, so the picture must be filled
  // first.
  CrScopedAllocFailure fail([](std::size_t bytes) { return bytes == 3 * 2 * 4; });
  CrImageTurn(image, 2);
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
  ASSERT_EQ(image.width, 3);
  EXPECT_EQ(At(image, 2, 1), Tag(2, 1));
}

TEST_F(CrImageTest, TurnByAnotherCountIsAnInternalError) {
  CrImage image;
  Fill(image, 3, 2, Tag);
  // Counts are not reduced modulo 4: 0 and 4 are refused instead of leaving the picture alone.
  for (int32_t n : {0, 4, -1})
    EXPECT_EXIT(CrImageTurn(image, n), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrOSUtils [0-9]+");
}

TEST_F(CrImageTest, FreePixelsAcceptsNull) {
  EXPECT_EQ(CrImage::FreePixels(nullptr), 0);
  CrImage image;
  EXPECT_EQ(image.FreePixels(), 0);
  Fill(image, 2, 2, Tag);
  EXPECT_EQ(image.SizeDiffers(2, 2), 0);
  EXPECT_EQ(image.SizeDiffers(2, 3), 1);
  // The member form also resets the pointer, so freeing again passes null, which is accepted.
  image.FreePixels();
  EXPECT_EQ(image.pixels, nullptr);
}

}  // namespace
