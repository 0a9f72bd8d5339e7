#include "engine/image/CrBitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/base/CrError.h"
#include "platform/MessageBox.h"
#include "tests/support/RecordingMessageBox.h"

namespace {

using Rgba = std::array<uint8_t, 4>;

class CrBitmapTest : public testing::Test {
 protected:
  void SetUp() override { CrClearError(); }
  void TearDown() override { CrClearError(); }
  RecordingMessageBox box;
  platform::ScopedService<platform::MessageBox> scoped{&box};
};

void FillImage(CrImage& image, int32_t w, int32_t h) {
  ASSERT_TRUE(image.Allocate(w, h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = image.PixelAt(x, y);
      p[0] = static_cast<uint8_t>(10 * x + 1);
      p[1] = static_cast<uint8_t>(10 * y + 2);
      p[2] = 3;
      p[3] = 4;
    }
}

// B, G, R(, A) of pixel (x, y from the top).
std::vector<int> PixelOf(const platform::Bitmap& bitmap, int32_t x, int32_t y) {
  const int32_t step = bitmap.BitsPerPixel() / 8;
  const uint8_t* p = bitmap.Row(y) + x * step;
  return std::vector<int>(p, p + step);
}

TEST_F(CrBitmapTest, RowsArePaddedToFourBytes) {
  struct Case {
    int32_t width, bits, rowBytes;
  };
  const Case cases[] = {{5, 24, 16}, {4, 24, 12}, {1, 24, 4}, {5, 32, 20}, {9, 1, 4}, {33, 1, 8}, {3, 4, 4}, {5, 8, 8}};
  for (const Case& c : cases)
    EXPECT_EQ(platform::Bitmap::RowBytes(c.width, c.bits), c.rowBytes) << c.width << "@" << c.bits;
  EXPECT_EQ(platform::Bitmap::RowBytes(5, 16), -1);
}

TEST_F(CrBitmapTest, ImageToBitmapWritesBottomUpPaddedBgrRows) {
  CrImage image;
  FillImage(image, 5, 2);
  platform::Bitmap bitmap;
  ASSERT_EQ(CrDrawImageToBitmap(&image, &bitmap, 5, 2), 1);
  ASSERT_EQ(bitmap.BitsPerPixel(), 24);
  ASSERT_EQ(bitmap.BytesPerRow(), 16);
  // The first row in memory is the image's bottom row (y = 1).
  const uint8_t* first = bitmap.Bits();
  const uint8_t want[16] = {3, 12, 1, 3, 12, 11, 3, 12, 21, 3, 12, 31, 3, 12, 41, 0};
  EXPECT_TRUE(std::equal(want, want + 16, first));
  EXPECT_EQ(PixelOf(bitmap, 4, 0), (std::vector<int>{3, 2, 41}));
  EXPECT_EQ(CrBitmapRect(bitmap).right, 5);
  EXPECT_EQ(CrBitmapRect(bitmap).bottom, 2);
}

TEST_F(CrBitmapTest, ImageToBitmapStretchesAndReportsMissingInput) {
  CrImage image;
  FillImage(image, 2, 1);
  platform::Bitmap bitmap;
  ASSERT_EQ(CrDrawImageToBitmap(&image, &bitmap, 4, 2), 1);
  // Each source pixel is repeated: columns 0, 1 from x = 0 and 2, 3 from x = 1.
  EXPECT_EQ(PixelOf(bitmap, 1, 1), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(PixelOf(bitmap, 2, 0), (std::vector<int>{3, 2, 11}));

  EXPECT_EQ(CrDrawImageToBitmap(&image, nullptr, 4, 2), 1);
  CrImage empty;
  EXPECT_EQ(CrDrawImageToBitmap(&empty, &bitmap, 4, 2), 0);
  EXPECT_EQ(CrDrawImageToBitmap(nullptr, &bitmap, 4, 2), 0);
  EXPECT_EQ(CrDrawImageToBitmapPal(&image, &bitmap, 3, 3), 1);
  EXPECT_EQ(bitmap.Width(), 3);
}

TEST_F(CrBitmapTest, DrawImageScaledAveragesWhenShrinking) {
  CrImage image;
  ASSERT_TRUE(image.Allocate(4, 2));
  for (int32_t x = 0; x < 4; ++x) image.PixelAt(x, 0)[0] = image.PixelAt(x, 1)[0] = static_cast<uint8_t>(x * 40);
  platform::Bitmap bitmap;
  ASSERT_EQ(CrDrawImageScaled(image, bitmap, 0.5), 1);
  ASSERT_EQ(bitmap.Width(), 2);
  ASSERT_EQ(bitmap.Height(), 1);
  EXPECT_EQ(PixelOf(bitmap, 0, 0)[2], 20);   // (0 + 40) / 2
  EXPECT_EQ(PixelOf(bitmap, 1, 0)[2], 100);  // (80 + 120) / 2
  ASSERT_EQ(CrDrawImage(image, bitmap), 1);
  EXPECT_EQ(bitmap.Width(), 4);
  EXPECT_EQ(PixelOf(bitmap, 3, 1)[2], 120);
}

TEST_F(CrBitmapTest, StretchCopyIsExactAtEqualSizeAndClipsAtTheTarget) {
  platform::Bitmap source, target;
  ASSERT_TRUE(source.Create(4, 4, 32));
  ASSERT_TRUE(target.Create(3, 3, 24));
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      uint8_t* p = source.Row(y) + 4 * x;
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = 9;
      p[3] = 200;
    }
  // Source (1, 1)-(3, 3) goes to target (1, 1)-(3, 3); the last column and row of it fall
  // outside the 3 x 3 target.
  CrStretchDCToBitmap(source, target, {1, 1, 3, 3}, {1, 1, 3, 3});
  EXPECT_EQ(PixelOf(target, 1, 1), (std::vector<int>{1, 1, 9}));
  EXPECT_EQ(PixelOf(target, 2, 2), (std::vector<int>{2, 2, 9}));
  EXPECT_EQ(PixelOf(target, 0, 0), (std::vector<int>{0, 0, 0}));
}

TEST_F(CrBitmapTest, StretchCopyAtEqualSizeTakesOnlyTheColumnsTheSourceHolds) {
  // Every pair of depths, with the source rectangle shifted off the source's left and right
  // sides and the target rectangle off the target's: each target pixel is the source pixel
  // under it, or keeps its own where the source has none.
  struct Case {
    platform::Rect to, from;
  };
  const Case cases[] = {
      {{0, 0, 5, 2}, {-2, 0, 3, 2}},   // the first two columns see no source
      {{0, 0, 5, 2}, {3, 0, 8, 2}},    // the last three see none
      {{-3, 0, 2, 2}, {0, 0, 5, 2}},   // the target starts left of its bitmap
      {{1, 1, 4, 2}, {4, 1, 7, 2}},    // one source column, in the second row
      {{0, 0, 5, 2}, {-9, 0, -4, 2}},  // no source column at all
  };
  for (const int32_t sourceBits : {24, 32})
    for (const int32_t targetBits : {24, 32})
      for (const Case& c : cases) {
        platform::Bitmap source, target;
        ASSERT_TRUE(source.Create(5, 2, sourceBits));
        ASSERT_TRUE(target.Create(5, 2, targetBits));
        const int32_t sstep = sourceBits / 8, tstep = targetBits / 8;
        for (int32_t y = 0; y < 2; ++y)
          for (int32_t x = 0; x < 5; ++x) {
            uint8_t* p = source.Row(y) + sstep * x;
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = static_cast<uint8_t>(50 + x);
            if (sstep == 4) p[3] = static_cast<uint8_t>(100 + x);
          }
        std::fill(target.Bits(), target.Bits() + target.DataSize(), 77);
        ASSERT_TRUE(platform::StretchBlt(target, c.to, source, c.from, platform::StretchMode::kColorOnColor));
        for (int32_t y = 0; y < 2; ++y)
          for (int32_t x = 0; x < 5; ++x) {
            const int32_t sx = c.from.left + (x - c.to.left), sy = c.from.top + (y - c.to.top);
            const bool inTarget = x >= c.to.left && x < c.to.right && y >= c.to.top && y < c.to.bottom;
            std::vector<int> want(static_cast<size_t>(tstep), 77);
            if (inTarget && sx >= 0 && sx < 5 && sy >= 0 && sy < 2) {
              want = {sx, sy, 50 + sx};
              if (tstep == 4) want.push_back(sstep == 4 ? 100 + sx : 255);
            }
            EXPECT_EQ(PixelOf(target, x, y), want) << sourceBits << " to " << targetBits << ", case from.left "
                                                   << c.from.left << ", pixel " << x << "," << y;
          }
      }
}

TEST_F(CrBitmapTest, StretchCopyShrinkAveragesBlocks) {
  platform::Bitmap source, target;
  ASSERT_TRUE(source.Create(4, 2, 24));
  ASSERT_TRUE(target.Create(2, 1, 32));
  const uint8_t reds[4] = {0, 100, 30, 31};
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 4; ++x) source.Row(y)[3 * x + 2] = static_cast<uint8_t>(reds[x] + y);
  CrStretchDCToBitmap(source, target, source.Bounds(), target.Bounds());
  EXPECT_EQ(PixelOf(target, 0, 0), (std::vector<int>{0, 0, 51, 255}));  // (0 + 100 + 1 + 101) / 4, rounded
  EXPECT_EQ(PixelOf(target, 1, 0), (std::vector<int>{0, 0, 31, 255}));  // (30 + 31 + 31 + 32) / 4

  // Source area outside the source does not count: the left target pixel lies wholly
  // outside, the right one half.
  std::fill(target.Bits(), target.Bits() + target.DataSize(), 9);
  CrStretchDCToBitmap(source, target, {-6, 0, 2, 2}, target.Bounds());
  EXPECT_EQ(PixelOf(target, 0, 0), (std::vector<int>{9, 9, 9, 9}));
  EXPECT_EQ(PixelOf(target, 1, 0), (std::vector<int>{0, 0, 51, 255}));
}

TEST_F(CrBitmapTest, StretchCopyOfRectanglesFarBeyondTheBitmapsCostsOnlyTheCoveredPixels) {
  platform::Bitmap source, target;
  ASSERT_TRUE(source.Create(4, 4, 24));
  ASSERT_TRUE(target.Create(4, 4, 24));
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      uint8_t* p = source.Row(y) + 3 * x;
      p[0] = 10;
      p[1] = 20;
      p[2] = static_cast<uint8_t>(30 + 4 * x);  // 30, 34, 38, 42: mean 36
    }
  for (const platform::StretchMode mode : {platform::StretchMode::kHalftone, platform::StretchMode::kColorOnColor}) {
    // A target rectangle two thousand million pixels wide: only its four visible columns
    // are worked out, each from the source column under it.
    std::fill(target.Bits(), target.Bits() + target.DataSize(), 77);
    ASSERT_TRUE(platform::StretchBlt(target, {-1000000000, 0, 1000000000, 4}, source, {0, 0, 4, 4}, mode));
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(PixelOf(target, x, 2), (std::vector<int>{10, 20, 38})) << x;
  }
  // A source rectangle as wide: target column 2 lies over [0, 5e8) source columns of
  // which only the four real ones count; the other columns see no source and keep theirs.
  std::fill(target.Bits(), target.Bits() + target.DataSize(), 77);
  ASSERT_TRUE(platform::StretchBlt(target, target.Bounds(), source, {-1000000000, 0, 1000000000, 4},
                                   platform::StretchMode::kHalftone));
  EXPECT_EQ(PixelOf(target, 2, 1), (std::vector<int>{10, 20, 36}));
  for (const int32_t x : {0, 1, 3}) EXPECT_EQ(PixelOf(target, x, 1), (std::vector<int>{77, 77, 77})) << x;
  // Rectangles whose sides do not fit in 31 bits are refused, not wrapped round.
  EXPECT_FALSE(platform::StretchBlt(target, {-2000000000, 0, 2000000000, 4}, source, source.Bounds(),
                                    platform::StretchMode::kHalftone));
  EXPECT_FALSE(platform::StretchBlt(target, target.Bounds(), source, {0, -2000000000, 4, 2000000000},
                                    platform::StretchMode::kHalftone));
}

// Fills a bitmap so that every 4 x 4 block averages to 120 + 2 * ((bx + by) % 7) in each
// colour channel and 100 in alpha.
void FillBlocks(platform::Bitmap& bitmap) {
  const int32_t step = bitmap.BitsPerPixel() / 8;
  for (int32_t y = 0; y < bitmap.Height(); ++y)
    for (int32_t x = 0; x < bitmap.Width(); ++x) {
      uint8_t* p = bitmap.Row(y) + x * step;
      const int32_t base = 2 * ((x / 4 + y / 4) % 7);
      const int32_t v = 16 * ((x % 4) + 4 * (y % 4)) + base;  // 0..240 within a block, mean 120
      p[0] = p[1] = p[2] = static_cast<uint8_t>(v);
      if (step == 4) p[3] = static_cast<uint8_t>((x + y) % 2 ? 50 : 150);
    }
}

TEST_F(CrBitmapTest, DownsampleByFourAveragesEachBlock) {
  for (int32_t bits : {24, 32}) {
    platform::Bitmap source, target;
    ASSERT_TRUE(source.Create(400, 300, bits));
    ASSERT_TRUE(target.Create(100, 75, bits));
    FillBlocks(source);
    CrDownsampleBitmap(source, target);
    for (int32_t by = 0; by < 75; ++by)
      for (int32_t bx = 0; bx < 100; ++bx) {
        const std::vector<int> p = PixelOf(target, bx, by);
        const int want = 120 + 2 * ((bx + by) % 7);
        ASSERT_EQ(p[0], want) << bits << " block " << bx << "," << by;
        ASSERT_EQ(p[2], want);
        if (bits == 32) {
          ASSERT_EQ(p[3], 100);
        }
      }
  }
}

TEST_F(CrBitmapTest, DownsampleDropsTheRemainder) {
  // Factor 3: a block summing to 9 * 10 + 8 gives 10.
  platform::Bitmap source, target;
  ASSERT_TRUE(source.Create(3, 3, 24));
  ASSERT_TRUE(target.Create(1, 1, 24));
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 3; ++x) source.Row(y)[3 * x] = static_cast<uint8_t>(x == 0 && y == 0 ? 18 : 10);
  CrDownsampleBitmap(source, target);
  EXPECT_EQ(PixelOf(target, 0, 0)[0], 10);
}

TEST_F(CrBitmapTest, DownsampleLeavesMismatchedTargetsAlone) {
  struct Case {
    int32_t sw, sh, sbits, tw, th, tbits;
  };
  const Case cases[] = {
      {400, 300, 24, 200, 100, 24},  // factors 2 and 3
      {400, 300, 24, 80, 60, 24},    // factor 5
      {400, 300, 24, 400, 300, 24},  // factor 1
      {400, 300, 24, 100, 75, 32},   // depths differ
      {402, 300, 24, 100, 75, 24},   // not a whole multiple
  };
  for (const Case& c : cases) {
    platform::Bitmap source, target;
    ASSERT_TRUE(source.Create(c.sw, c.sh, c.sbits));
    ASSERT_TRUE(target.Create(c.tw, c.th, c.tbits));
    FillBlocks(source);
    std::fill(target.Bits(), target.Bits() + target.DataSize(), 77);
    CrDownsampleBitmap(source, target);
    EXPECT_TRUE(std::all_of(target.Bits(), target.Bits() + target.DataSize(), [](uint8_t b) { return b == 77; }))
        << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th;
  }
}

TEST_F(CrBitmapTest, SmoothAveragesInnerBlocksOnly) {
  // 9 x 9 in blocks of 3: only the middle block lies inside the one-block border.
  platform::Bitmap bitmap;
  ASSERT_TRUE(bitmap.Create(9, 9, 32));
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 9; ++x) {
      uint8_t* p = bitmap.Row(y) + 4 * x;
      p[0] = static_cast<uint8_t>(x * 10 + y);
      p[3] = static_cast<uint8_t>(x);
    }
  ASSERT_EQ(CrSmoothBitmap(bitmap, 3), 1);
  // Middle block: x 3..5, y 3..5; the mean of 10x + y there is 40 + 4 = 44.
  for (int32_t y = 3; y < 6; ++y)
    for (int32_t x = 3; x < 6; ++x) {
      EXPECT_EQ(PixelOf(bitmap, x, y)[0], 44);
      EXPECT_EQ(PixelOf(bitmap, x, y)[3], x);  // alpha kept
    }
  EXPECT_EQ(PixelOf(bitmap, 2, 4)[0], 24);
  EXPECT_EQ(PixelOf(bitmap, 6, 6)[0], 66);
  EXPECT_TRUE(box.texts.empty());
}

TEST_F(CrBitmapTest, SmoothRefusesOtherDepths) {
  platform::Bitmap dib;
  ASSERT_TRUE(dib.Create(6, 6, 32));
  EXPECT_EQ(CrSmoothDib(dib, 2), 0);
  EXPECT_EQ(box.texts, (std::vector<std::string>{"Smooth Bitmap error"}));
  platform::Bitmap indexed;
  ASSERT_TRUE(indexed.Create(6, 6, 8));
  EXPECT_EQ(CrSmoothBitmap(indexed, 2), 0);
}

TEST_F(CrBitmapTest, DibToImageReadsEveryIndexedDepthAndTwentyFourBits) {
  struct Case {
    int32_t bits;
    std::vector<uint8_t> bottomRow;  // the first row in memory
  };
  // Width 4; pixel indices 1, 0, 1, 1 in the bottom row.
  const Case cases[] = {{1, {0xB0, 0, 0, 0}}, {4, {0x10, 0x11, 0, 0}}, {8, {1, 0, 1, 1}}};
  for (const Case& c : cases) {
    platform::Bitmap dib;
    ASSERT_TRUE(dib.Create(4, 2, c.bits));
    dib.ColourTable()[0] = {10, 20, 30, 0};
    dib.ColourTable()[1] = {40, 50, 60, 0};
    std::copy(c.bottomRow.begin(), c.bottomRow.end(), dib.Bits());
    CrImage image;
    platform::Bitmap drawn;
    ASSERT_EQ(CrDibToImage(dib, image, &drawn), 1) << c.bits;
    // The bottom row is the image's last; the colour table is B, G, R.
    EXPECT_EQ((Rgba{image.PixelAt(0, 1)[0], image.PixelAt(0, 1)[1], image.PixelAt(0, 1)[2], image.PixelAt(0, 1)[3]}),
              (Rgba{60, 50, 40, 255}))
        << c.bits;
    EXPECT_EQ(image.PixelAt(1, 1)[0], 30) << c.bits;
    EXPECT_EQ(image.PixelAt(3, 1)[0], 60) << c.bits;
    EXPECT_EQ(image.PixelAt(2, 0)[0], 30) << c.bits;  // top row: all index 0
    EXPECT_EQ(drawn.Width(), 4);
    EXPECT_EQ(PixelOf(drawn, 0, 1), (std::vector<int>{40, 50, 60}));
  }

  // Indices beyond a short colour table read as black.
  platform::Bitmap dib;
  ASSERT_TRUE(dib.Create(2, 1, 8));
  dib.ColourTable().resize(1);
  dib.Bits()[1] = 200;
  CrImage image;
  ASSERT_EQ(CrDibToImage(dib, image, nullptr), 1);
  EXPECT_EQ(image.PixelAt(1, 0)[0], 0);

  platform::Bitmap rgb;
  ASSERT_TRUE(rgb.Create(1, 2, 24));
  rgb.Row(0)[0] = 5;  // top row blue
  rgb.Row(1)[2] = 6;  // bottom row red
  ASSERT_EQ(CrDibToImage(rgb, image, nullptr), 1);
  EXPECT_EQ(image.PixelAt(0, 0)[2], 5);
  EXPECT_EQ(image.PixelAt(0, 1)[0], 6);
  EXPECT_TRUE(box.texts.empty());
}

TEST_F(CrBitmapTest, DibToImageRefusesThirtyTwoBits) {
  platform::Bitmap dib;
  ASSERT_TRUE(dib.Create(2, 2, 32));
  CrImage image;
  EXPECT_EQ(CrDibToImage(dib, image, nullptr), 0);
  EXPECT_EQ(box.texts, (std::vector<std::string>{"File Open Error"}));
}

TEST_F(CrBitmapTest, BitmapToDibReadsThirtyTwoBitBitmapsThroughATwentyFourBitCopy) {
  platform::Bitmap bitmap;
  ASSERT_TRUE(bitmap.Create(3, 2, 32));
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) {
      uint8_t* p = bitmap.Row(y) + 4 * x;
      p[0] = static_cast<uint8_t>(x);       // blue
      p[1] = static_cast<uint8_t>(10 * y);  // green
      p[2] = 200;                           // red
      p[3] = 7;                             // dropped: images read from bitmaps are opaque
    }
  CrImage image;
  platform::Bitmap drawn;
  ASSERT_EQ(CrBitmapToDib(bitmap, image, &drawn), 1);
  ASSERT_EQ(image.width, 3);
  ASSERT_EQ(image.height, 2);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) {
      const uint8_t* p = image.PixelAt(x, y);
      EXPECT_EQ((Rgba{p[0], p[1], p[2], p[3]}), (Rgba{200, static_cast<uint8_t>(10 * y), static_cast<uint8_t>(x), 255}))
          << x << "," << y;
    }
  EXPECT_EQ(PixelOf(drawn, 2, 1), (std::vector<int>{2, 10, 200}));
  EXPECT_TRUE(box.texts.empty());

  // A 24-bit bitmap reads as it is; an empty one is refused as the reader refuses it.
  platform::Bitmap rgb;
  ASSERT_TRUE(rgb.Create(1, 1, 24));
  rgb.Row(0)[1] = 99;
  ASSERT_EQ(CrBitmapToDib(rgb, image, nullptr), 1);
  EXPECT_EQ(image.PixelAt(0, 0)[1], 99);
  EXPECT_EQ(CrBitmapToDib(platform::Bitmap(), image, nullptr), 0);
  EXPECT_EQ(box.texts, (std::vector<std::string>{"File Open Error"}));
}

TEST_F(CrBitmapTest, PaletteSizeCountsFourBytesPerColour) {
  struct Case {
    uint32_t used;
    uint16_t bits;
    uint32_t bytes;
  };
  const Case cases[] = {
      {0, 1, 8},     {0, 4, 64}, {0, 8, 1024}, {0, 24, 0}, {16, 8, 64}, {2, 1, 8}, {0x10002, 8, 8} /* low 16 bits */,
      {256, 8, 1024}};
  for (const Case& c : cases) {
    platform::BitmapInfoHeader header;
    header.biClrUsed = c.used;
    header.biBitCount = c.bits;
    EXPECT_EQ(CrDibPaletteSize(header), c.bytes) << c.used << " colours at " << c.bits << " bits";
  }
}

TEST_F(CrBitmapTest, SectionToImageTakesAlphaFromThirtyTwoBits) {
  platform::Bitmap section;
  ASSERT_TRUE(section.Create(2, 2, 32));
  uint8_t* p = section.Row(1) + 4;  // bottom right
  p[0] = 1;
  p[1] = 2;
  p[2] = 3;
  p[3] = 4;
  CrImage image;
  ASSERT_EQ(CrDibSectionToImage(section, image), 4);
  EXPECT_EQ((Rgba{image.PixelAt(1, 1)[0], image.PixelAt(1, 1)[1], image.PixelAt(1, 1)[2], image.PixelAt(1, 1)[3]}),
            (Rgba{3, 2, 1, 4}));
  platform::Bitmap rgb;
  ASSERT_TRUE(rgb.Create(2, 2, 24));
  ASSERT_EQ(CrDibSectionToImage(rgb, image), 3);
  EXPECT_EQ(image.PixelAt(0, 0)[3], 255);
  platform::Bitmap indexed;
  ASSERT_TRUE(indexed.Create(2, 2, 8));
  EXPECT_EQ(CrDibSectionToImage(indexed, image), -1);
}

TEST_F(CrBitmapTest, BmpWriterWritesHeaderAndBottomUpRows) {
  CrImage image;
  FillImage(image, 5, 2);
  const std::string path = testing::TempDir() + "CrBitmapTest.bmp";
  ASSERT_TRUE(CrWriteImageBMP(path.c_str(), image));
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  ASSERT_EQ(bytes.size(), 54u + 2 * 16);
  const uint8_t header[54] = {
      'B', 'M', 86, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,         // file header
      40,  0,   0,  0, 5, 0, 0, 0, 2, 0, 0,  0, 1, 0, 24, 0,  // size, width, height, planes, bits
      0,   0,   0,  0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(header, header + 54, bytes.begin()));
  // First stored row: the image's bottom row (green 12), B, G, R, then one padding byte.
  const uint8_t firstRow[16] = {3, 12, 1, 3, 12, 11, 3, 12, 21, 3, 12, 31, 3, 12, 41, 0};
  EXPECT_TRUE(std::equal(firstRow, firstRow + 16, bytes.begin() + 54));
  EXPECT_EQ(bytes[54 + 16 + 1], 2);  // top row green

  CrImage empty;
  EXPECT_FALSE(CrWriteImageBMP(path.c_str(), empty));
  EXPECT_FALSE(std::ifstream(path).good());
  EXPECT_FALSE(CrWriteImageBMP((testing::TempDir() + "no-such-folder/x.bmp").c_str(), image));
}

}  // namespace
