// .bmp files read through DibImage: each depth and both run-length encodings, fixtures
// built here byte by byte, and damaged files that must be refused without reading or
// writing outside their memory.
#include "engine/image/DibImage.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/EngineGlobals.h"
#include "engine/image/CrBitmap.h"
#include "engine/image/CrImage.h"
#include "platform/MessageBox.h"
#include "tests/support/PipeFeeder.h"
#include "tests/support/RecordingMessageBox.h"
#include "tests/support/StreamFiles.h"

namespace {

using Rgb = std::array<int, 3>;

// Appends the low bytes of v, least significant first: 0x4D42 in 2 bytes becomes 0x42, 0x4D, the
// letters BM. The count must not exceed 4, since a shift by 32 or more is undefined for a 32-bit
// value.
void PutLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A .bmp file from its parts; every field can be set to what a damaged file holds.
struct Bmp {
  uint16_t magic = 0x4D42;
  uint32_t headerSize = 40;
  // The defaults describe one 24-bit pixel, whose row takes 4 bytes with padding. The pixels start
  // out empty, so a test that wants a readable file supplies them.
  int32_t width = 1;
  int32_t height = 1;
  uint16_t bitCount = 24;
  uint32_t compression = 0;
  uint32_t clrUsed = 0;
  std::vector<Rgb> palette;  // written as B, G, R, 0
  std::vector<uint8_t> gap;  // bytes between the palette and the pixels
  std::vector<uint8_t> pixels;
  int64_t offset = -1;  // the file header's pixel offset; -1: where the pixels are

  // The info part is built first because the file header in front of it holds two numbers that
  // depend on its length: the total size and the pixel offset.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> info;
    PutLe(info, headerSize, 4);
    PutLe(info, static_cast<uint32_t>(width), 4);
    PutLe(info, static_cast<uint32_t>(height), 4);
    PutLe(info, 1, 2);
    PutLe(info, bitCount, 2);
    PutLe(info, compression, 4);
    PutLe(info, 0, 4);  // biSizeImage
    PutLe(info, 2835, 4);
    PutLe(info, 2835, 4);
    PutLe(info, clrUsed, 4);
    PutLe(info, 0, 4);
    // Fills a longer header with zeros up to its stated size, but not past 200 bytes. A headerSize
    // of 4000 therefore remains a false claim in a file of a few hundred bytes, and a headerSize
    // of 12 still gets the 40 bytes written above.
    for (uint32_t i = 40; i < headerSize && i < 200; ++i) info.push_back(0);
    for (const Rgb& c : palette) {
      info.push_back(static_cast<uint8_t>(c[2]));
      info.push_back(static_cast<uint8_t>(c[1]));
      info.push_back(static_cast<uint8_t>(c[0]));
      info.push_back(0);
    }
    // The gap counts as part of info, so the offset computed next steps over it: 14 + 40 + 6 = 60
    // for a 24-bit picture with six gap bytes.
    info.insert(info.end(), gap.begin(), gap.end());
    const uint32_t at = offset >= 0 ? static_cast<uint32_t>(offset) : static_cast<uint32_t>(14 + info.size());
    std::vector<uint8_t> file;
    PutLe(file, magic, 2);
    PutLe(file, static_cast<uint32_t>(14 + info.size() + pixels.size()), 4);
    PutLe(file, 0, 4);
    PutLe(file, at, 4);
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
  }
};

// Rows of index or colour bytes, given top row first, stored bottom-up and padded.
std::vector<uint8_t> PackedRows(const std::vector<std::vector<int>>& topDown, int bits) {
  std::vector<uint8_t> out;
  // Walks the rows from last to first, because a bitmap with a positive height stores its bottom
  // row first.
  for (auto row = topDown.rbegin(); row != topDown.rend(); ++row) {
    std::vector<uint8_t> bytes;
    if (bits == 24) {
      for (int v : *row) bytes.push_back(static_cast<uint8_t>(v));
    } else {
      const int perByte = 8 / bits;
      for (std::size_t x = 0; x < row->size(); ++x) {
        // Opens a new byte at every perByte-th pixel; the OR below then fills it from zero.
        if (x % perByte == 0) bytes.push_back(0);
        // The leftmost pixel takes the highest bits. At 4 bits the shifts are 4 and 0, so the row
        // 15, 0, 3 becomes 0xF0, 0x30, which is then padded to four bytes.
        const int shift = 8 - bits * (static_cast<int>(x % perByte) + 1);
        bytes.back() = static_cast<uint8_t>(bytes.back() | (*row)[x] << shift);
      }
    }
    while (bytes.size() % 4 != 0) bytes.push_back(0);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

// A run-length picture (8 or 4 bits a pixel, by the compression) with a black palette of 16
// entries and the given run data as its pixels.
Bmp RunLengthBmp(uint32_t compression, int32_t width, int32_t height, const std::vector<uint8_t>& data) {
  Bmp bmp;
  bmp.compression = compression;
  bmp.bitCount = compression == DibImage::kCompressionRle8 ? 8 : 4;
  bmp.width = width;
  bmp.height = height;
  bmp.palette.assign(16, Rgb{0, 0, 0});
  // Must be stated, because 0 at 8 bits means 256 colours and the file holds just 16 entries.
  bmp.clrUsed = 16;
  bmp.pixels = data;
  return bmp;
}

// Gives each test a place for its files and a message box that records its texts. The engine's
// error state is global, so it is cleared on both sides of a test; otherwise one test's failure
// would show up in the checks of the next.
class DibImageTest : public testing::Test {
 protected:
  void SetUp() override { CrClearError(); }
  void TearDown() override { CrClearError(); }

  // Returns the path of the stored file. Calls that leave out the name share one path, so a test
  // that needs several files at once must name them.
  std::string Store(const Bmp& bmp, const std::string& name = "picture.bmp") {
    files.Store(name, bmp.Bytes());
    return files.PathOf(name);
  }
  // The whole reading path of a picture: file, bitmap, RGBA image.
  bool LoadImage(const Bmp& bmp, CrImage& image) {
    DibImage dib;
    platform::Bitmap bitmap;
    // The chain stops at the first step that fails, so a false result does not tell which one it
    // was.
    return dib.ConstructFromFile(Store(bmp).c_str()) && dib.ToBitmap(bitmap) &&
           CrDibToImage(bitmap, image, nullptr) == 1;
  }

  StreamFiles files;
  RecordingMessageBox box;
  // Declared after box, so it is destroyed first, while the box it points to still exists.
  platform::ScopedService<platform::MessageBox> scoped{&box};
};

// Takes the first three bytes of the pixel as red, green and blue and leaves out the fourth. Row 0
// is the top row of the picture.
Rgb ImagePixel(const CrImage& image, int x, int y) {
  const uint8_t* p = image.PixelAt(x, y);
  return {p[0], p[1], p[2]};
}

TEST_F(DibImageTest, EachDepthReadsItsPixels) {
  // No two entries are alike, so a wrong index cannot pass unnoticed, and pure red beside pure
  // blue shows up swapped channels.
  const std::vector<Rgb> palette = {
      {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255},  {10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120},
      {1, 2, 3}, {4, 5, 6},   {7, 8, 9},   {11, 12, 13}, {14, 15, 16}, {17, 18, 19}, {21, 22, 23}, {200, 201, 202}};
  // Top row first; indices into the palette (or, at 24 bits, the palette colour itself).
  struct Case {
    uint16_t bits;
    int paletteSize;
    std::vector<std::vector<int>> indices;
  };
  // The 1-bit rows are 9 pixels wide so that the last pixel falls into a second byte: 1, 0, 1, 1,
  // 0, 0, 0, 0, 1 is stored as 0xB0, 0x80 and two bytes of padding.
  const Case cases[] = {
      {1, 2, {{1, 0, 1, 1, 0, 0, 0, 0, 1}, {0, 1, 0, 0, 1, 1, 1, 1, 0}}},
      {4, 16, {{15, 0, 3}, {4, 7, 9}}},
      {8, 16, {{15, 0, 3}, {4, 7, 9}}},
      {24, 0, {{15, 0, 3}, {4, 7, 9}}},
  };
  for (const Case& c : cases) {
    Bmp bmp;
    bmp.bitCount = c.bits;
    bmp.height = static_cast<int32_t>(c.indices.size());
    bmp.width = static_cast<int32_t>(c.indices[0].size());
    bmp.palette.assign(palette.begin(), palette.begin() + c.paletteSize);
    // With 0 the depth decides the size of the table: 2 entries at 1 bit and 16 at 4 bits, just
    // what the cases supply. At 8 bits it would be 256, so the 16 has to be written out.
    bmp.clrUsed = c.bits == 8 ? 16 : 0;
    if (c.bits == 24) {
      std::vector<std::vector<int>> bgr;
      for (const auto& row : c.indices) {
        bgr.emplace_back();
        // Turns each index into its colour in file order, blue first. Three pixels make 9 bytes,
        // which PackedRows pads to 12.
        for (int i : row) bgr.back().insert(bgr.back().end(), {palette[i][2], palette[i][1], palette[i][0]});
      }
      bmp.pixels = PackedRows(bgr, 24);
    } else {
      bmp.pixels = PackedRows(c.indices, c.bits);
    }
    CrImage image;
    ASSERT_TRUE(LoadImage(bmp, image)) << c.bits;
    ASSERT_EQ(image.width, bmp.width);
    ASSERT_EQ(image.height, bmp.height);
    for (int y = 0; y < bmp.height; ++y)
      for (int x = 0; x < bmp.width; ++x)
        EXPECT_EQ(ImagePixel(image, x, y), palette[c.indices[y][x]]) << c.bits << " bits at " << x << "," << y;
  }
  EXPECT_TRUE(box.texts.empty());
}

TEST_F(DibImageTest, ColourTableAndBitsLieWhereTheHeaderSays) {
  Bmp eight;
  eight.bitCount = 8;
  eight.width = 2;
  // clrUsed stays 0 here, so the count of 256 checked below has to come from the depth.
  eight.palette.assign(256, Rgb{9, 9, 9});
  eight.pixels = {0, 0, 0, 0};
  DibImage dib;
  ASSERT_TRUE(dib.ConstructFromFile(Store(eight).c_str()));
  EXPECT_EQ(dib.GetColorCount(), 256u);
  EXPECT_EQ(dib.GetHeader()->biClrUsed, 256u);  // written back
  EXPECT_EQ(dib.GetImageSize(), 2u);            // width x height when the file says 0
  // The colour table follows the 40-byte header directly, so stepping back 40 bytes from it must
  // lead to the start of the object's own block.
  const uint8_t* header = reinterpret_cast<const uint8_t*>(dib.GetColorTable()) - 40;
  EXPECT_EQ(header, dib.GetBlock());
  // 256 entries of 4 bytes are 1024, so the pixels start 1064 bytes into the block.
  EXPECT_EQ(dib.GetBits() - header, 40 + 1024);
  // Counts the padded row, 4 bytes for 2 pixels, unlike the image size of 2 above.
  EXPECT_EQ(dib.GetDataSize(), 4u);
  EXPECT_FALSE(dib.IsCompressed());

  Bmp truecolour;
  truecolour.pixels = {1, 2, 3, 0};
  // Loads into the same object, so pointers taken from the first picture must not be used from
  // here on. Without a colour table its address and that of the pixels coincide.
  ASSERT_TRUE(dib.ConstructFromFile(Store(truecolour).c_str()));
  EXPECT_EQ(dib.GetColorCount(), 0u);
  EXPECT_EQ(static_cast<const void*>(dib.GetColorTable()), static_cast<const void*>(dib.GetBits()));
}

TEST_F(DibImageTest, PixelOffsetOfTheFileHeaderIsHonoured) {
  Bmp bmp;
  bmp.width = 1;
  // A reader that ignored the offset would take its pixel from these bytes and return 0xEE for
  // each channel.
  bmp.gap = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};  // what a writer left between the parts
  bmp.pixels = {30, 20, 10, 0};
  CrImage image;
  ASSERT_TRUE(LoadImage(bmp, image));
  EXPECT_EQ(ImagePixel(image, 0, 0), (Rgb{10, 20, 30}));

  // An offset of 0 puts the pixels right behind the colour table.
  bmp.gap.clear();
  bmp.offset = 0;
  CrImage direct;
  ASSERT_TRUE(LoadImage(bmp, direct));
  EXPECT_EQ(ImagePixel(direct, 0, 0), (Rgb{10, 20, 30}));
}

TEST_F(DibImageTest, Rle8RunFillsTheRowAndSkipsItsPadding) {
  Bmp bmp;
  bmp.bitCount = 8;
  bmp.compression = DibImage::kCompressionRle8;
  bmp.width = 5;
  bmp.palette.assign(256, Rgb{0, 0, 0});
  // A run of five 0x41, a line end and the end mark. The line end after the only row moves to row
  // 1, just above the picture, which is allowed as long as nothing is drawn there.
  bmp.pixels = {0x05, 0x41, 0x00, 0x00, 0x00, 0x01};
  DibImage dib;
  ASSERT_TRUE(dib.ConstructFromFile(Store(bmp).c_str()));
  EXPECT_TRUE(dib.IsCompressed());
  ASSERT_EQ(dib.DecodedSize(), 8u);
  // The filler 0x77 shows which bytes the decoder writes: the three bytes that pad the row of 5 to
  // 8 must keep it.
  std::vector<uint8_t> out(8, 0x77);
  EXPECT_EQ(dib.DecodeRle(out.data(), out.size()), 3);
  EXPECT_EQ(out, (std::vector<uint8_t>{0x41, 0x41, 0x41, 0x41, 0x41, 0x77, 0x77, 0x77}));
  EXPECT_EQ(dib.DecodeRle(out.data(), 7), -1);  // too small a buffer is refused
}

TEST_F(DibImageTest, RunLengthEscapesExpand) {
  struct Case {
    const char* what;
    uint32_t compression;
    int32_t width, height;
    std::vector<uint8_t> data;
    std::vector<uint8_t> decoded;  // memory rows, bottom row first, padded
  };
  // In the second case the first pixel leaves the position at column 1. The move by 2 right and 1
  // up leads to column 3 of the next row, where the 2 lands, and the pixels skipped on the way
  // read as 0. In the last case three nibbles fill 0x12, 0x30, with the final nibble unused; two
  // bytes are already an even count, so no padding byte follows.
  const Case cases[] = {
      {"rle8 absolute run, padded to a pair",
       DibImage::kCompressionRle8,
       4,
       2,
       {0x00, 0x03, 7, 8, 9, 0x00, 0x01, 0x05, 0x00, 0x00, 0x02, 0x04, 0x00, 0x01},
       {7, 8, 9, 5, 4, 4, 0, 0}},
      {"rle8 move right and up",
       DibImage::kCompressionRle8,
       4,
       3,
       {0x01, 0x01, 0x00, 0x02, 0x02, 0x01, 0x01, 0x02, 0x00, 0x00, 0x01, 0x03, 0x00, 0x01},
       {1, 0, 0, 0, 0, 0, 0, 2, 3, 0, 0, 0}},
      {"rle8 without an end mark", DibImage::kCompressionRle8, 2, 1, {0x02, 0x09}, {9, 9, 0, 0}},
      {"rle4 run alternates nibbles",
       DibImage::kCompressionRle4,
       5,
       1,
       {0x05, 0xAB, 0x00, 0x01},
       {0xA, 0xB, 0xA, 0xB, 0xA, 0, 0, 0}},
      {"rle4 absolute run of an odd count",
       DibImage::kCompressionRle4,
       3,
       2,
       {0x00, 0x03, 0x12, 0x30, 0x00, 0x00, 0x02, 0xCD, 0x00, 0x01},
       {1, 2, 3, 0, 0xC, 0xD, 0, 0}},
  };
  for (const Case& c : cases) {
    const Bmp bmp = RunLengthBmp(c.compression, c.width, c.height, c.data);
    DibImage dib;
    ASSERT_TRUE(dib.ConstructFromFile(Store(bmp).c_str())) << c.what;
    platform::Bitmap bitmap;
    ASSERT_TRUE(dib.ToBitmap(bitmap)) << c.what;
    // RLE4 pictures come out at 8 bits too, one byte for each nibble, while the colour table keeps
    // its 16 entries.
    ASSERT_EQ(bitmap.BitsPerPixel(), 8) << c.what;
    EXPECT_EQ(bitmap.ColourTable().size(), 16u) << c.what;
    const std::vector<uint8_t> got(bitmap.Bits(), bitmap.Bits() + bitmap.DataSize());
    EXPECT_EQ(got, c.decoded) << c.what;
  }
}

TEST_F(DibImageTest, DamagedRunLengthDataIsRefused) {
  struct Case {
    const char* what;
    uint32_t compression;
    int32_t width, height;
    std::vector<uint8_t> data;
  };
  // Each width leaves only the named fault. The absolute run of 0x80 wants 128 bytes and finds 3,
  // but would fit the row of 200; the RLE4 one wants 9 pixels, or 5 bytes, and finds 2. In the
  // line end case the first 0x00, 0x00 is still legal and the second one goes too far.
  const Case cases[] = {
      {"run past the row", DibImage::kCompressionRle8, 4, 2, {0x05, 0x01, 0x00, 0x01}},
      {"run above the picture", DibImage::kCompressionRle8, 2, 1, {0x00, 0x00, 0x02, 0x01}},
      {"line end above the picture", DibImage::kCompressionRle8, 2, 1, {0x00, 0x00, 0x00, 0x00}},
      {"move past the right edge", DibImage::kCompressionRle8, 4, 2, {0x00, 0x02, 0x05, 0x00}},
      {"move above the picture", DibImage::kCompressionRle8, 4, 2, {0x00, 0x02, 0x00, 0x03}},
      {"move cut short", DibImage::kCompressionRle8, 4, 2, {0x00, 0x02, 0x01}},
      {"absolute run past the data", DibImage::kCompressionRle8, 200, 1, {0x00, 0x80, 1, 2, 3}},
      {"absolute run past the row", DibImage::kCompressionRle8, 2, 2, {0x00, 0x03, 1, 2, 3, 0}},
      {"rle4 absolute run past the data", DibImage::kCompressionRle4, 100, 1, {0x00, 0x09, 0x12, 0x34}},
      {"rle4 run past the row", DibImage::kCompressionRle4, 3, 1, {0x04, 0x11}},
  };
  for (const Case& c : cases) {
    const Bmp bmp = RunLengthBmp(c.compression, c.width, c.height, c.data);
    DibImage dib;
    // The file itself loads, since its headers are sound; faults in the run data come to light
    // only when it is decoded.
    ASSERT_TRUE(dib.ConstructFromFile(Store(bmp).c_str())) << c.what;
    std::vector<uint8_t> out(dib.DecodedSize());
    EXPECT_EQ(dib.DecodeRle(out.data(), out.size()), -1) << c.what;
    platform::Bitmap bitmap;
    EXPECT_FALSE(dib.ToBitmap(bitmap)) << c.what;
    EXPECT_TRUE(bitmap.IsEmpty()) << c.what;
  }
  EXPECT_EQ(gEngine.errorState, 0);
}

TEST_F(DibImageTest, DamagedFilesAreRefusedAndLeaveTheObjectEmpty) {
  // A sound picture of two 4-byte rows with four colours. Each case below changes it in one
  // respect, so that the refusal can be put down to that change.
  auto eightBit = [] {
    Bmp b;
    b.bitCount = 8;
    b.width = 3;
    b.height = 2;
    b.palette.assign(4, Rgb{1, 2, 3});
    b.clrUsed = 4;
    b.pixels.assign(8, 0);
    return b;
  };
  struct Case {
    const char* what;
    Bmp bmp;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, auto change) {
    Bmp b = eightBit();
    change(b);
    cases.push_back({what, b});
  };
  add("core header", [](Bmp& b) { b.headerSize = 12; });
  add("header larger than the file", [](Bmp& b) { b.headerSize = 4000; });
  add("no width", [](Bmp& b) { b.width = 0; });
  add("rows top-down", [](Bmp& b) { b.height = -2; });
  // At 8 bits the row pads up to 0x80000000 bytes, one more than a signed 32-bit number can hold.
  add("row beyond 2 GiB", [](Bmp& b) { b.width = 0x7FFFFFFF; });
  // Here the row is only 4 bytes; it is the product with the height that grows too large.
  add("picture beyond 2 GiB", [](Bmp& b) { b.height = 0x7FFFFFFF; });
  add("depth 7", [](Bmp& b) { b.bitCount = 7; });
  add("compressed as JPEG", [](Bmp& b) { b.compression = 4; });
  add("RLE8 on 24 bits", [](Bmp& b) {
    b.compression = DibImage::kCompressionRle8;
    b.bitCount = 24;
  });
  add("more colours than indices", [](Bmp& b) { b.clrUsed = 300; });
  // 200 entries need 800 bytes, and the file ends after the 16 bytes of its four.
  add("colour table cut short", [](Bmp& b) {
    b.clrUsed = 200;
    b.pixels.clear();
  });
  add("pixels offset beyond the file", [](Bmp& b) { b.offset = 5000; });
  // The table occupies bytes 54 to 69 of the file, so an offset of 58 points at its second entry.
  add("pixels offset inside the colour table", [](Bmp& b) { b.offset = 14 + 40 + 4; });
  add("pixels offset inside the file header", [](Bmp& b) { b.offset = 3; });
  add("pixels cut short", [](Bmp& b) { b.pixels.resize(7); });

  for (const Case& c : cases) {
    DibImage dib;
    EXPECT_FALSE(dib.ConstructFromFile(Store(c.bmp).c_str())) << c.what;
    EXPECT_TRUE(dib.IsEmpty()) << c.what;
    EXPECT_EQ(dib.GetBits(), nullptr) << c.what;
    EXPECT_EQ(dib.GetColorCount(), 0u) << c.what;
    platform::Bitmap bitmap;
    EXPECT_FALSE(dib.ToBitmap(bitmap)) << c.what;
  }
  EXPECT_TRUE(box.texts.empty());
  EXPECT_EQ(gEngine.errorState, 0);

  // A failed load also drops what the object held before.
  DibImage dib;
  // The first load must succeed, or the object would be empty anyway and the check at the end
  // would prove nothing.
  ASSERT_TRUE(dib.ConstructFromFile(Store(eightBit()).c_str()));
  Bmp broken = eightBit();
  broken.bitCount = 7;
  EXPECT_FALSE(dib.ConstructFromFile(Store(broken).c_str()));
  EXPECT_TRUE(dib.IsEmpty());
}

TEST_F(DibImageTest, RunLengthPictureFarLargerThanItsDataIsRefused) {
  // Two bytes of data may stand for 510 pixels: a picture that only ends at once reads up
  // to that size and is refused beyond it, however the picture is shaped.
  const std::vector<uint8_t> endMark = {0x00, 0x01};
  struct Case {
    const char* what;
    uint32_t compression;
    int32_t width, height;
    bool loads;
  };
  // The limit applies to width times height without padding: 1 x 510 loads although its padded
  // rows take 2040 bytes. The last picture has 2 to the power of 30 pixels, still below 2 GiB, so
  // a check on size alone would let it through.
  const Case cases[] = {
      {"rle8 of 510 pixels", DibImage::kCompressionRle8, 255, 2, true},
      {"rle8 of 512 pixels", DibImage::kCompressionRle8, 256, 2, false},
      {"rle4 of 510 pixels", DibImage::kCompressionRle4, 1, 510, true},
      {"rle4 of 511 pixels", DibImage::kCompressionRle4, 1, 511, false},
      {"rle4 of 66 million pixels", DibImage::kCompressionRle4, 6, 11075586, false},
      {"rle8 of a thousand million pixels", DibImage::kCompressionRle8, 32768, 32768, false},
  };
  for (const Case& c : cases) {
    DibImage dib;
    EXPECT_EQ(dib.ConstructFromFile(Store(RunLengthBmp(c.compression, c.width, c.height, endMark)).c_str()), c.loads)
        << c.what;
    EXPECT_EQ(dib.IsEmpty(), !c.loads) << c.what;
    platform::Bitmap bitmap;
    EXPECT_EQ(dib.ToBitmap(bitmap), c.loads) << c.what;
  }
  EXPECT_TRUE(box.texts.empty());
  EXPECT_EQ(gEngine.errorState, 0);
}

TEST_F(DibImageTest, NamedPipeOrFolderIsRefusedLikeAMissingFile) {
  // A document may name any path as its background picture. A pipe would keep the reader
  // waiting for a writer or for data for good; it is refused before anything is read,
  // so not even bytes that are no bitmap are reported.
  const std::string pipe = files.PathOf("pipe.bmp");
  const std::string dir = files.PathOf("folder.bmp");
  std::filesystem::create_directory(dir);
  // Had these bytes been read, they would have failed as a file that is no bitmap and raised a
  // message, so the empty box below shows that they were not.
  const std::vector<uint8_t> noBitmap(64, 'x');
  {
    PipeFeeder feeder(pipe, noBitmap);
    ASSERT_TRUE(feeder.made());
    DibImage dib;
    EXPECT_FALSE(dib.LoadBmpFile(pipe.c_str()));
    EXPECT_TRUE(dib.IsEmpty());
  }
  DibImage dib;
  EXPECT_FALSE(dib.LoadBmpFile(dir.c_str()));
  EXPECT_TRUE(dib.IsEmpty());
  EXPECT_TRUE(box.texts.empty());
  EXPECT_EQ(gEngine.errorState, 0);
}

TEST_F(DibImageTest, OnlyAFileThatIsNoBitmapIsReported) {
  Bmp wrong;
  wrong.magic = 0x5A4D;  // "MZ"
  files.Store("empty.bmp", {});
  std::vector<uint8_t> bare = Bmp{}.Bytes();
  // Keeps the 14-byte file header with its valid magic and drops the rest. Such a file is refused
  // silently, whereas the empty one has no magic at all and is reported.
  bare.resize(14);
  files.Store("bare.bmp", bare);
  struct Case {
    std::string path;
    bool reported;
  };
  const Case cases[] = {
      {Store(wrong, "wrong.bmp"), true},    {files.PathOf("empty.bmp"), true}, {files.PathOf("bare.bmp"), false},
      {files.PathOf("missing.bmp"), false}, {files.PathOf(""), false},  // the folder itself
  };
  for (const Case& c : cases) {
    // The box is shared by the cases, so it is emptied to let the count below speak for one path.
    box.texts.clear();
    DibImage dib;
    EXPECT_FALSE(dib.LoadBmpFile(c.path.c_str())) << c.path;
    EXPECT_TRUE(dib.IsEmpty()) << c.path;
    EXPECT_EQ(box.texts.size(), c.reported ? 1u : 0u) << c.path;
  }
  EXPECT_EQ(gEngine.errorState, 0);
}

TEST_F(DibImageTest, NoMemoryForTheFileIsRecorded) {
  Bmp bmp;
  bmp.pixels = {1, 2, 3, 0};
  const std::string path = Store(bmp);
  // The part behind the 14-byte file header, here 40 + 4 = 44 bytes. The failure is tied to this
  // exact size so that other allocations go through; if the reader's block changed size, this
  // number would have to follow.
  const std::size_t fileBytes = bmp.Bytes().size() - 14;
  CrScopedAllocFailure failing([fileBytes](std::size_t bytes) { return bytes == fileBytes; });
  DibImage dib;
  EXPECT_FALSE(dib.ConstructFromFile(path.c_str()));
  EXPECT_TRUE(dib.IsEmpty());
  // Running out of memory is recorded in the engine's error state, unlike damaged files, which
  // leave it at 0.
  EXPECT_EQ(gEngine.errorState, kCrStateFailed);
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
}

TEST_F(DibImageTest, LiesOverABitmapInMemory) {
  // Header, a two-colour table and one padded row of a 1-bit picture, 9 pixels wide.
  struct Memory {
    platform::BitmapInfoHeader header;
    platform::Rgbq colours[2];
    uint8_t bits[4];
  } memory;
  memory.header.biWidth = 9;
  memory.header.biHeight = 1;
  memory.header.biBitCount = 1;
  memory.colours[0] = {0, 0, 0, 0};
  // Blue comes first in an entry, so this one reads as red 10, green 20, blue 30.
  memory.colours[1] = {30, 20, 10, 0};
  // 0xA0 is 10100000 and lights pixels 0 and 2; the top bit of 0x80 in the next byte is pixel 8.
  memory.bits[0] = 0xA0;
  memory.bits[1] = 0x80;
  memory.bits[2] = memory.bits[3] = 0;

  DibImage dib;
  // The size covers the pixels alone: 9 bits take 2 bytes, padded to 4.
  EXPECT_FALSE(dib.ConstructFromInfo(&memory.header, 3));  // a row needs 4 bytes
  EXPECT_TRUE(dib.IsEmpty());
  ASSERT_TRUE(dib.ConstructFromInfo(&memory.header, 4));
  // Nothing is copied into a block of its own; the pointers checked below lead into memory, which
  // therefore has to outlive the use of dib.
  EXPECT_EQ(dib.GetBlock(), nullptr);
  EXPECT_EQ(dib.GetColorCount(), 2u);
  // The missing colour count and image size are filled in within the caller's own header, so that
  // memory must be writable.
  EXPECT_EQ(memory.header.biClrUsed, 2u);
  EXPECT_EQ(memory.header.biSizeImage, 9u);
  EXPECT_EQ(static_cast<const void*>(dib.GetColorTable()), static_cast<const void*>(memory.colours));
  EXPECT_EQ(dib.GetBits(), memory.bits);

  platform::Bitmap bitmap;
  ASSERT_TRUE(dib.ToBitmap(bitmap));
  CrImage image;
  ASSERT_EQ(CrDibToImage(bitmap, image, nullptr), 1);
  const int lit[9] = {1, 0, 1, 0, 0, 0, 0, 0, 1};
  for (int x = 0; x < 9; ++x) EXPECT_EQ(ImagePixel(image, x, 0), (lit[x] ? Rgb{10, 20, 30} : Rgb{0, 0, 0})) << x;
}

}  // namespace
