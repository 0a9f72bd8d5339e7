// The frame conversions and the frame cache, checked on small pictures whose every
// expected pixel is worked out by hand.
#include "viewer/FrameOutput.h"

#include <gtest/gtest.h>

#include "platform/headless/HeadlessLayeredWindow.h"

#include <array>
#include <cstring>
#include <vector>

namespace {

using Bgr = std::array<uint8_t, 3>;
using Bgra = std::array<uint8_t, 4>;

// A picture of one row of the given pixels (24 bits) above a second row of pure black.
platform::Bitmap RowOf(const std::vector<Bgr>& pixels) {
  platform::Bitmap bitmap;
  EXPECT_TRUE(bitmap.Create(static_cast<int32_t>(pixels.size()), 2, 24));
  for (std::size_t x = 0; x < pixels.size(); ++x) {
    for (int c = 0; c < 3; ++c) bitmap.Row(0)[3 * x + c] = pixels[x][c];
  }
  return bitmap;
}

platform::Bitmap Frame32(int32_t w, int32_t h, Bgra fill = {0, 0, 0, 0}) {
  platform::Bitmap bitmap;
  EXPECT_TRUE(bitmap.Create(w, h, 32));
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      for (int c = 0; c < 4; ++c) bitmap.Row(y)[4 * x + c] = fill[c];
    }
  }
  return bitmap;
}

Bgra PixelAt(const platform::Bitmap& bitmap, int32_t x, int32_t y) {
  const uint8_t* p = bitmap.Row(y) + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

void SetPixel(platform::Bitmap& bitmap, int32_t x, int32_t y, Bgra value) {
  for (int c = 0; c < 4; ++c) bitmap.Row(y)[4 * x + c] = value[c];
}

TEST(FrameOutputTest, GreenKeyMakesOnlyPureGreenTransparent) {
  struct Case {
    Bgr in;
    Bgra out;
  };
  const std::vector<Case> cases = {
      {{0, 255, 0}, {0, 0, 0, 0}},       {{1, 255, 0}, {1, 255, 0, 255}}, {{0, 254, 0}, {0, 254, 0, 255}},
      {{0, 255, 1}, {0, 255, 1, 255}},   {{0, 0, 0}, {0, 0, 0, 255}},     {{255, 255, 255}, {255, 255, 255, 255}},
      {{10, 20, 30}, {10, 20, 30, 255}},
  };
  std::vector<Bgr> row;
  for (const Case& c : cases) row.push_back(c.in);
  const platform::Bitmap pass = RowOf(row);
  platform::Bitmap frame = Frame32(pass.Width(), 2, {9, 9, 9, 9});
  ASSERT_TRUE(ConvertGreenKey(pass, frame));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(PixelAt(frame, static_cast<int32_t>(i), 0), cases[i].out) << "case " << i;
    // The bottom row stays the bottom row: black and opaque.
    EXPECT_EQ(PixelAt(frame, static_cast<int32_t>(i), 1), (Bgra{0, 0, 0, 255})) << "case " << i;
  }
  // The same pixels in a 32-bit pass, as the view renders them, key the same whatever
  // their fourth byte holds.
  platform::Bitmap pass32 = Frame32(pass.Width(), 2, {0, 0, 0, 77});
  for (std::size_t i = 0; i < cases.size(); ++i)
    for (int c = 0; c < 3; ++c) pass32.Row(0)[4 * i + c] = cases[i].in[c];
  platform::Bitmap frame32 = Frame32(pass.Width(), 2, {9, 9, 9, 9});
  ASSERT_TRUE(ConvertGreenKey(pass32, frame32));
  EXPECT_EQ(std::memcmp(frame32.Bits(), frame.Bits(), frame.DataSize()), 0);
}

TEST(FrameOutputTest, TwoPassGivesAlphaFromTheDifferenceAndColourFromTheBlackPass) {
  struct Case {
    Bgr white, black;
    Bgra out;
  };
  const std::vector<Case> cases = {
      {{255, 255, 255}, {0, 0, 0}, {0, 0, 0, 0}},              // background in both passes
      {{10, 20, 30}, {10, 20, 30}, {10, 20, 30, 255}},         // the same in both: opaque
      {{0, 0, 0}, {255, 255, 255}, {255, 255, 255, 255}},      // black brighter: the sum is clamped
      {{128, 128, 255}, {0, 0, 127}, {0, 0, 255, 127}},        // (127 - 511 + 765) / 3 = 127
      {{200, 150, 250}, {100, 50, 150}, {164, 82, 246, 155}},  // 25500 / 155, 12750 / 155, 38250 / 155
      {{255, 255, 255}, {200, 0, 0}, {255, 0, 0, 66}},         // 51000 / 66 = 772 is held at 255
      {{255, 255, 252}, {0, 0, 0}, {0, 0, 0, 1}},              // 3 / 3 = 1
  };
  std::vector<Bgr> whiteRow, blackRow;
  for (const Case& c : cases) {
    whiteRow.push_back(c.white);
    blackRow.push_back(c.black);
  }
  const platform::Bitmap white = RowOf(whiteRow);
  const platform::Bitmap black = RowOf(blackRow);
  platform::Bitmap frame = Frame32(white.Width(), 2, {9, 9, 9, 9});
  ASSERT_TRUE(ConvertTwoPass(white, black, frame));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(PixelAt(frame, static_cast<int32_t>(i), 0), cases[i].out) << "case " << i;
    EXPECT_EQ(PixelAt(frame, static_cast<int32_t>(i), 1), (Bgra{0, 0, 0, 255})) << "case " << i;
  }
}

TEST(FrameOutputTest, ConversionsRefuseOtherDepthsAndSizes) {
  const platform::Bitmap pass = RowOf({{1, 2, 3}, {4, 5, 6}});
  platform::Bitmap wrongSize = Frame32(3, 2, {9, 9, 9, 9});
  platform::Bitmap wrongDepth;
  ASSERT_TRUE(wrongDepth.Create(2, 2, 24));
  platform::Bitmap frame32 = Frame32(2, 2, {9, 9, 9, 9});
  platform::Bitmap pass32 = Frame32(2, 2);
  platform::Bitmap empty;

  EXPECT_FALSE(ConvertGreenKey(pass, wrongSize));
  EXPECT_FALSE(ConvertGreenKey(pass, wrongDepth));
  platform::Bitmap pass8;
  ASSERT_TRUE(pass8.Create(2, 2, 8));
  EXPECT_FALSE(ConvertGreenKey(pass8, frame32));
  EXPECT_FALSE(ConvertGreenKey(empty, frame32));
  EXPECT_FALSE(ConvertTwoPass(pass, pass, wrongSize));
  EXPECT_FALSE(ConvertTwoPass(pass, RowOf({{1, 2, 3}}), frame32));
  EXPECT_FALSE(ConvertTwoPass(pass32, pass32, frame32));
  EXPECT_FALSE(ConvertTwoPass(empty, empty, frame32));
  // Nothing was written into the frames that were refused.
  EXPECT_EQ(PixelAt(wrongSize, 0, 0), (Bgra{9, 9, 9, 9}));
  EXPECT_EQ(PixelAt(frame32, 1, 1), (Bgra{9, 9, 9, 9}));
}

TEST(FrameOutputTest, PremultiplyTruncatesEachChannelTimesAlpha) {
  struct Case {
    Bgra in, out;
  };
  const std::vector<Case> cases = {
      {{200, 100, 50, 128}, {100, 50, 25, 128}}, {{255, 255, 255, 255}, {255, 255, 255, 255}},
      {{255, 0, 17, 0}, {0, 0, 0, 0}},           {{255, 1, 254, 1}, {1, 0, 0, 1}},
      {{254, 127, 3, 254}, {253, 126, 2, 254}},  // 64516 / 255, 32258 / 255, 762 / 255
      {{12, 34, 56, 255}, {12, 34, 56, 255}},    {{3, 200, 9, 0}, {0, 0, 0, 0}},
  };
  platform::Bitmap image = Frame32(static_cast<int32_t>(cases.size()), 1);
  for (std::size_t i = 0; i < cases.size(); ++i) SetPixel(image, static_cast<int32_t>(i), 0, cases[i].in);
  ASSERT_TRUE(Premultiply(image));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(PixelAt(image, static_cast<int32_t>(i), 0), cases[i].out) << "case " << i;
  }

  platform::Bitmap rgb = RowOf({{200, 100, 50}});
  EXPECT_FALSE(Premultiply(rgb));
  EXPECT_EQ(rgb.Row(0)[0], 200);
  platform::Bitmap empty;
  EXPECT_FALSE(Premultiply(empty));
}

TEST(FrameOutputTest, ResizeLookDrawsTheFrameOnWhiteInsideADottedBorder) {
  platform::Bitmap frame = Frame32(4, 3);
  SetPixel(frame, 1, 1, {10, 20, 30, 255});  // opaque
  SetPixel(frame, 2, 1, {0, 0, 64, 128});    // half-covering red, premultiplied
  platform::Bitmap look;
  ASSERT_TRUE(MakeResizeLook(frame, look));
  ASSERT_EQ(look.Width(), 4);
  ASSERT_EQ(look.Height(), 3);
  ASSERT_EQ(look.BitsPerPixel(), 32);
  const Bgra W{255, 255, 255, 255}, K{0, 0, 0, 255};
  const Bgra expected[3][4] = {
      {W, K, W, K},                                     // black border, every other pixel inverted
      {K, {10, 20, 30, 255}, {127, 127, 191, 255}, W},  // 64 + 255 x 127 / 255 = 191
      {W, K, W, K},
  };
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(look, x, y), expected[y][x]) << x << "," << y;
  }

  platform::Bitmap rgb = RowOf({{1, 2, 3}});
  EXPECT_FALSE(MakeResizeLook(rgb, look));
  EXPECT_TRUE(look.IsEmpty());
}

TEST(FrameOutputTest, FramesReachTheWindowBlendedOrAsTheOpaqueResizeLook) {
  platform::HeadlessLayeredWindow window(platform::ScreenRect{10, 70, 20, 80});
  platform::Bitmap frame = Frame32(4, 3);
  SetPixel(frame, 1, 1, {10, 20, 30, 255});

  ASSERT_TRUE(ShowFrame(window, frame, false));
  EXPECT_EQ(window.Blend(), platform::LayeredBlend::kPerPixelAlpha);
  EXPECT_EQ(PixelAt(window.Frame(), 0, 0), (Bgra{0, 0, 0, 0}));
  EXPECT_EQ(PixelAt(window.Frame(), 1, 1), (Bgra{10, 20, 30, 255}));
  EXPECT_EQ(window.GetScreenRect().Width(), 4);
  EXPECT_EQ(window.GetScreenRect().left, 10);

  ASSERT_TRUE(ShowFrame(window, frame, true));
  EXPECT_EQ(window.Blend(), platform::LayeredBlend::kOpaque);
  EXPECT_EQ(PixelAt(window.Frame(), 0, 0), (Bgra{255, 255, 255, 255}));  // the dotted border
  EXPECT_EQ(PixelAt(window.Frame(), 2, 1), (Bgra{255, 255, 255, 255}));  // white paper
  EXPECT_EQ(PixelAt(window.Frame(), 1, 1), (Bgra{10, 20, 30, 255}));

  // A frame the window cannot take leaves the last one showing.
  platform::Bitmap rgb = RowOf({{1, 2, 3}});
  EXPECT_FALSE(ShowFrame(window, rgb, false));
  EXPECT_FALSE(ShowFrame(window, rgb, true));
  EXPECT_EQ(window.UpdateCount(), 2);
  EXPECT_EQ(window.Blend(), platform::LayeredBlend::kOpaque);
}

TEST(FrameOutputTest, CacheSlotsFollowTheTurnOrTheAnimationLoop) {
  struct Case {
    int32_t playRate;
    double speed;
    std::vector<int32_t> inBetween;
    int32_t slots;
  };
  const std::vector<Case> cases = {
      {15, 0.0, {3, 0, 5}, 11},                          // three key poses and eight frames between them
      {15, 0.0, {}, 0},                                  // playing without key poses
      {15, 0.0, {-4, 2}, 4},                             // a negative count adds no frame
      {0, 6000.0, {3, 0, 5}, 60},                        // one slot per turning step
      {0, -30000.0, {}, 60},      {15, 6000.0, {3}, 0},  // turning and playing: nothing repeats
      {0, 0.0, {3}, 0},                                  // still
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FrameCache::SlotCountFor(c.playRate, c.speed, c.inBetween), c.slots) << c.playRate << " " << c.speed;
  }
}

TEST(FrameOutputTest, CacheIndexWrapsIntoTheSlots) {
  FrameCache cache;
  ASSERT_TRUE(cache.Reset(60));
  struct Case {
    int32_t in, out;
  };
  // -61 and -200 lie more than one turn back; they still land in a slot.
  const Case cases[] = {{-1, 59}, {60, 0}, {0, 0}, {59, 59}, {125, 5}, {-61, 59}, {-200, 40}};
  for (const Case& c : cases) {
    int32_t index = c.in;
    cache.WrapIndex(index);
    EXPECT_EQ(index, c.out) << c.in;
  }
  FrameCache none;
  int32_t index = 7;
  none.WrapIndex(index);
  EXPECT_EQ(index, 7);
}

TEST(FrameOutputTest, CacheStoresAndFetchesFramesBySlot) {
  FrameCache cache;
  ASSERT_TRUE(cache.Reset(3));
  platform::Bitmap frame = Frame32(2, 2, {1, 2, 3, 4});
  SetPixel(frame, 1, 0, {50, 60, 70, 80});

  int32_t index = 4;  // wraps to slot 1
  ASSERT_TRUE(cache.Store(index, frame));
  EXPECT_EQ(index, 1);
  EXPECT_TRUE(cache.IsFilled(1));
  EXPECT_FALSE(cache.IsFilled(0));

  // The cached frame is a copy: changing the original does not reach it.
  SetPixel(frame, 0, 0, {0, 0, 0, 0});
  platform::Bitmap out = Frame32(3, 3, {7, 7, 7, 7});
  index = -2;  // slot 1 again
  ASSERT_TRUE(cache.Fetch(index, false, out));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(PixelAt(out, 0, 0), (Bgra{1, 2, 3, 4}));
  EXPECT_EQ(PixelAt(out, 1, 0), (Bgra{50, 60, 70, 80}));
  EXPECT_EQ(PixelAt(out, 1, 1), (Bgra{1, 2, 3, 4}));
  // Outside the cached frame the image keeps its pixels.
  EXPECT_EQ(PixelAt(out, 2, 0), (Bgra{7, 7, 7, 7}));
  EXPECT_EQ(PixelAt(out, 0, 2), (Bgra{7, 7, 7, 7}));

  platform::Bitmap other = Frame32(2, 2, {7, 7, 7, 7});
  index = 2;
  EXPECT_FALSE(cache.Fetch(index, false, other));  // empty slot
  index = 1;
  EXPECT_FALSE(cache.Fetch(index, true, other));  // turning while playing
  platform::Bitmap rgb;
  ASSERT_TRUE(rgb.Create(2, 2, 24));
  EXPECT_FALSE(cache.Fetch(index, false, rgb));
  EXPECT_EQ(PixelAt(other, 0, 0), (Bgra{7, 7, 7, 7}));

  // A store that cannot keep the picture leaves the slot empty.
  EXPECT_FALSE(cache.Store(index, rgb));
  EXPECT_FALSE(cache.IsFilled(1));

  // A reset empties every slot; a free leaves none.
  ASSERT_TRUE(cache.Store(index, frame));
  ASSERT_TRUE(cache.Reset(3));
  EXPECT_EQ(cache.SlotCount(), 3);
  EXPECT_FALSE(cache.IsFilled(1));
  cache.Free();
  EXPECT_EQ(cache.SlotCount(), 0);
}

// A cached frame comes back byte for byte whatever its transparent border: rows of zeros,
// zeros on either side of the model, pixels with a single byte set at the very edges
// (alpha alone, or one colour with alpha 0 as a frame that was not premultiplied has),
// and a fetch into a smaller picture that cuts the rows' spans.
TEST(FrameOutputTest, CachedFramesComeBackWithEveryByteWhatTheirBorderHolds) {
  struct Case {
    const char* name;
    std::vector<std::vector<Bgra>> rows;  // top first
  };
  const Bgra o = {0, 0, 0, 0};
  const Bgra a = {10, 20, 30, 255};
  const Case cases[] = {
      {"all transparent", {{o, o, o}, {o, o, o}}},
      {"all opaque", {{a, a, a}, {a, a, a}}},
      {"a model in the middle", {{o, o, o, o}, {o, a, a, o}, {o, o, a, o}, {o, o, o, o}}},
      {"single bytes at the edges", {{{0, 0, 0, 1}, o, o, o}, {o, o, o, {1, 0, 0, 0}}, {o, {0, 0, 9, 0}, o, o}}},
      {"holes inside a row", {{a, o, o, a}, {o, a, o, o}}},
  };
  for (const Case& c : cases) {
    const int32_t w = static_cast<int32_t>(c.rows[0].size());
    const int32_t h = static_cast<int32_t>(c.rows.size());
    platform::Bitmap frame = Frame32(w, h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) SetPixel(frame, x, y, c.rows[y][x]);
    FrameCache cache;
    ASSERT_TRUE(cache.Reset(2));
    // The slot held a larger, fully opaque frame before: nothing of it may show through.
    int32_t index = 0;
    ASSERT_TRUE(cache.Store(index, Frame32(w + 2, h + 2, {5, 5, 5, 5})));
    ASSERT_TRUE(cache.Store(index, frame)) << c.name;

    // Into a larger picture: the frame's rectangle is the frame, the rest untouched.
    platform::Bitmap out = Frame32(w + 1, h + 1, {7, 7, 7, 7});
    ASSERT_TRUE(cache.Fetch(index, false, out)) << c.name;
    for (int32_t y = 0; y <= h; ++y) {
      for (int32_t x = 0; x <= w; ++x) {
        const Bgra expected = x < w && y < h ? c.rows[y][x] : Bgra{7, 7, 7, 7};
        EXPECT_EQ(PixelAt(out, x, y), expected) << c.name << " at " << x << "," << y;
      }
    }
    // Into a smaller one: clipped to it.
    platform::Bitmap small = Frame32(w - 1, h - 1, {7, 7, 7, 7});
    ASSERT_TRUE(cache.Fetch(index, false, small)) << c.name;
    for (int32_t y = 0; y < h - 1; ++y)
      for (int32_t x = 0; x < w - 1; ++x)
        EXPECT_EQ(PixelAt(small, x, y), c.rows[y][x]) << c.name << " clipped at " << x << "," << y;
  }
}

TEST(FrameOutputTest, CacheWithoutSlotsKeepsNothingAndStillCountsTheStoreAsDone) {
  FrameCache cache;
  ASSERT_TRUE(cache.Reset(0));
  platform::Bitmap frame = Frame32(2, 2, {1, 2, 3, 4});
  int32_t index = 5;
  EXPECT_TRUE(cache.Store(index, frame));
  EXPECT_FALSE(cache.Fetch(index, false, frame));
  EXPECT_EQ(cache.SlotCount(), 0);
  EXPECT_TRUE(cache.Reset(-3));
  EXPECT_EQ(cache.SlotCount(), 0);
}

}  // namespace
