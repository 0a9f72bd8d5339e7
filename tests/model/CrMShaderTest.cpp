// The material element: its record with inline and side-file textures, fitting
// and row order of textures, comparison, copies and undo backups, alpha maps,
// and the texture upload rendered off-screen and read back.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrQFile.h"
#include "engine/base/CrSettings.h"
#include "engine/image/CrImage.h"
#include "engine/image/CrJpeg.h"
#include "engine/model/CrMShader.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/model/TextureTestSupport.h"
#include "tests/support/FlatJpeg.h"
#include "tests/support/StreamFiles.h"

namespace {

namespace fs = std::filesystem;
using namespace texturetest;

// Top half red, bottom half blue: a picture that shows whether it is upside
// down.
CrImage TopRedBottomBlue(int32_t w, int32_t h, uint8_t topAlpha = 255, uint8_t bottomAlpha = 255) {
  // Picture calls this for each pixel with y counted from the top. The split is h / 2 in whole
  // numbers, so in a picture one row high h / 2 is 0 and the only row is blue.
  return Picture(w, h, [&](int32_t, int32_t y) {
    Pixel p = y < h / 2 ? kRed : kBlue;
    p[3] = y < h / 2 ? topAlpha : bottomAlpha;
    return p;
  });
}

// The material's pixel at x in the row counted from the bottom of the picture.
Pixel MaterialPixel(const CrMShader& s, int32_t x, int32_t rowFromBottom) {
  // Four bytes a pixel, rows from the bottom: x 5 in row 58 of a 64-wide image is at byte (58 * 64
  // + 5) * 4 = 14868. The copy does no bounds check, so callers test that pixels is not null and
  // that the size is what they expect first.
  Pixel p;
  std::memcpy(p.data(), s.pixels + (static_cast<std::size_t>(rowFromBottom) * s.imageWidth + x) * 4, 4);
  return p;
}

// The channels are compared one by one, so a failure names the channel as well as the place.
// EXPECT_NEAR works on doubles, so a byte below the wanted one gives a small difference and does
// not wrap.
void ExpectPixelNear(const Pixel& got, const Pixel& want, int tolerance, const std::string& where) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << where << " channel " << i;
}

// The start of a material record: id, the eleven colour values, the mode and,
// with a texture, the kind word and the marker.
RecordBytes Header(int32_t mode, int32_t kindField = 1) {
  // Without a texture this is 4 + 11 * 8 + 4 = 96 bytes, and the mode word sits at byte 92. With
  // one, the kind word and marker bring it to 104, and the two sides that the caller appends make
  // 112, where the pixels or the name block begin.
  RecordBytes r;
  r.I32(7);
  for (int i = 0; i < 11; ++i) r.F64(0.25);
  r.I32(mode);
  if (mode != 0) r.I32(kindField).Raw({255, 0, 0, 0});
  return r;
}

// Appends the band block that ends a record: a length word, the band mode 1 and six doubles. The
// length counts what follows it, 4 + 6 * 8 = 52. Another length changes only that word and not the
// bytes written, which is how the damage cases declare blocks that are too short or too long.
RecordBytes& BandBlock(RecordBytes& r, int32_t length = 52) {
  r.I32(length).I32(1);
  for (int i = 0; i < 6; ++i) r.F64(0.5);
  return r;
}

// Inline pixels of a picture, top row first, each as A, R, G, B.
RecordBytes& InlinePixels(RecordBytes& r, const CrImage& image) {
  // The sides come first because the reader needs them to know how many pixel bytes follow. Alpha
  // leads each pixel in the file, while in memory it is the last byte.
  r.I32(image.width).I32(image.height);
  for (int32_t y = 0; y < image.height; ++y)
    for (int32_t x = 0; x < image.width; ++x) {
      const uint8_t* p = image.PixelAt(x, y);
      r.Raw({p[3], p[0], p[1], p[2]});
    }
  return r;
}

// The 1,024-byte block of a side-file record with two length-prefixed names.
std::vector<uint8_t> NameBlock(const std::string& colour, const std::string& alpha) {
  // Each name has a field of 256 bytes, one for the length and up to 255 for the text, so the
  // alpha name starts at byte 256. An empty name leaves its length byte at 0, and the rest of the
  // block stays zero.
  std::vector<uint8_t> block(1024, 0);
  block[0] = static_cast<uint8_t>(colour.size());
  std::memcpy(block.data() + 1, colour.data(), colour.size());
  block[256] = static_cast<uint8_t>(alpha.size());
  std::memcpy(block.data() + 257, alpha.data(), alpha.size());
  return block;
}

// The inverse of one field of NameBlock: the byte at offset is the length and the text starts
// right behind it. An offset into a whole document works as well as one into a block.
std::string NameField(const std::vector<uint8_t>& bytes, std::size_t offset) {
  return std::string(reinterpret_cast<const char*>(bytes.data()) + offset + 1, bytes[offset]);
}

// Writes a top-down picture as a JPEG file.
void WriteJpeg(const std::string& path, const CrImage& image) {
  // JPEG has no alpha channel, so only the first three bytes of each pixel are taken. The ASSERT
  // at the end leaves only this helper; the calling test runs on and then fails at its own checks.
  std::vector<uint8_t> rgb;
  for (int32_t y = 0; y < image.height; ++y)
    for (int32_t x = 0; x < image.width; ++x) rgb.insert(rgb.end(), image.PixelAt(x, y), image.PixelAt(x, y) + 3);
  ASSERT_TRUE(CrWriteJpegFile(path.c_str(), image.width, image.height, rgb.data(), 100));
}

// A grey picture with a different level in each half serves as an alpha map, or as an alpha side
// file once written by WriteJpeg. A map that ends up upside down shows its two levels swapped.
CrImage Grey(int32_t w, int32_t h, uint8_t top, uint8_t bottom) {
  return Picture(w, h, [&](int32_t, int32_t y) {
    const uint8_t g = y < h / 2 ? top : bottom;
    return Pixel{g, g, g, 255};
  });
}

// The tests go through real files because textures can be saved as separate files beside the
// document, and are looked up there again by name. WriteRecord and ReadRecord therefore work on
// named documents in one folder.
class CrMShaderTest : public TextureTest {
 protected:
  void WriteRecord(CrMShader& s, const std::string& name) {
    // The file is flushed and closed here, so that the test can look at its contents or open it
    // again as soon as this returns.
    auto file = files.Create(name);
    s.Write(file.get());
    file->FlushAndClose();
  }
  void ReadRecord(CrMShader& s, const std::string& name) {
    auto file = files.Open(name);
    s.Read(file.get());
  }
  // The bytes are stored under the same name each time, so a loop over cases always reads the
  // record of its own case.
  void ReadBytes(CrMShader& s, const std::vector<uint8_t>& bytes) {
    files.Store("record.qxt", bytes);
    ReadRecord(s, "record.qxt");
  }

  // The document and its texture files share this folder, and some tests list it to see exactly
  // which files a save has made.
  StreamFiles files;
};

// The sizes add up from the parts: 96 bytes without texture, 112 up to the inline pixels, and 112
// + 1024 = 1136 with a name block. Document version -5 adds the band block of 4 + 52 = 56 bytes,
// which version -3 does not have.
TEST_F(CrMShaderTest, RecordSizesMatchTheBytesWritten) {
  enum Texture { kNone, kInline, kFiles };
  struct Case {
    Texture texture;
    int32_t version;
    int64_t size;
  };
  const Case cases[] = {
      {kNone, -3, 96},
      {kNone, -5, 96 + 56},
      {kInline, -3, 112 + 128 * 64 * 4},
      {kInline, -5, 112 + 128 * 64 * 4 + 56},
      {kFiles, -3, 1136},
      {kFiles, -5, 1136 + 56},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "texture " << c.texture << " version " << c.version);
    gEngine.docVersion = c.version;
    // A counter above 0 makes Write put textures into side files, and 0 keeps them inline. It must
    // be set before the size query as well, since the two forms differ in size.
    gEngine.externalTextureCounter = c.texture == kFiles ? 1 : 0;
    CrMShader s;
    if (c.texture != kNone) s.SetImage(TopRedBottomBlue(128, 64));
    // Starting at -1 shows that Write sets the size and does not add to what is there. With a null
    // file it only measures, and the result must agree with the bytes that a real write produces
    // afterwards.
    int64_t size = -1;
    s.Write(nullptr, &size);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(gEngine.externalTextureCounter, c.texture == kFiles ? 1 : 0) << "the size query writes no file";
    WriteRecord(s, "doc.qxt");
    EXPECT_EQ(static_cast<int64_t>(files.Contents("doc.qxt").size()), c.size);
    EXPECT_FALSE(CrFailed());
  }
}

TEST_F(CrMShaderTest, InlineTextureRoundTripsPixelForPixelAndUpright) {
  // Red is x * 2, at most 254, and green is y * 4, at most 252, so no two pixels are alike and any
  // swapped row or column shows. Blue and alpha wrap at 256. The size 128 x 64 needs no fitting,
  // so the comparison can be exact.
  const CrImage picture = Picture(128, 64, [](int32_t x, int32_t y) {
    return Pixel{static_cast<uint8_t>(x * 2), static_cast<uint8_t>(y * 4), static_cast<uint8_t>(x * 7 + y * 13),
                 static_cast<uint8_t>(x + y * 3)};
  });
  CrMShader s;
  s.SetImage(picture);
  ASSERT_EQ(s.imageWidth, 128);
  ASSERT_EQ(s.imageHeight, 64);
  // The material holds the picture bottom-up: its first row is the picture's
  // last.
  EXPECT_EQ(std::memcmp(s.pixels, picture.PixelAt(0, 63), 128 * 4), 0);
  // These values are exact binary fractions, so they can be compared with plain equality after the
  // round trip.
  s.ambientColour[1] = 0.125;
  s.alpha = 0.5;
  s.textureKind = 1;
  s.bandMode = 1;
  s.darkBand[2] = 0.25;
  s.brightBand[0] = 0.75;

  {
    auto file = files.Create("doc.qxt");
    s.Write(file.get());
    // A known word right behind the record: if the reader took one byte too many or too few, this
    // word would read back as something else.
    const int32_t behind = 0x5a5a1234;
    file->WriteInt32BE(&behind);
    file->FlushAndClose();
  }
  // In the file the picture's top row comes first, each pixel as A, R, G, B.
  const std::vector<uint8_t> bytes = files.Contents("doc.qxt");
  // Bytes 112 to 115 are the first pixel in the file. They must come from row 0 of the picture,
  // although the material's own first row is row 63.
  const uint8_t* topLeft = picture.PixelAt(0, 0);
  EXPECT_EQ((std::vector<uint8_t>(bytes.begin() + 112, bytes.begin() + 116)),
            (std::vector<uint8_t>{topLeft[3], topLeft[0], topLeft[1], topLeft[2]}));

  CrMShader back;
  // The file is opened here and not through ReadRecord, because the word behind the record has to
  // be read from the same stream position.
  auto file = files.Open("doc.qxt");
  back.Read(file.get());
  ASSERT_FALSE(CrFailed());
  int32_t behind = 0;
  file->ReadInt32BE(&behind);
  EXPECT_EQ(behind, 0x5a5a1234) << "the reader takes exactly the record";
  ASSERT_NE(back.pixels, nullptr);
  ASSERT_EQ(back.imageWidth, 128);
  ASSERT_EQ(back.imageHeight, 64);
  EXPECT_EQ(std::memcmp(back.pixels, s.pixels, 128 * 64 * 4), 0);
  EXPECT_TRUE(back.Matches(s, false));
  EXPECT_EQ(back.bandMode, 1);
  EXPECT_EQ(back.darkBand[2], 0.25);
  EXPECT_EQ(back.brightBand[0], 0.75);
}

// Each side is fitted on its own. A width of 100 goes up to 128 while the height of 64 stays, and
// a width of 256 goes down to 128 only if clamping is on. The picture may be stretched, so only
// its halves are compared.
TEST_F(CrMShaderTest, InlineTexturesAreFittedToATextureSizeAndStayUpright) {
  struct Case {
    int32_t width, height;
    int32_t clamp, maxWidth, maxHeight;
    int32_t fittedWidth, fittedHeight;
  };
  const Case cases[] = {
      {32, 16, 1, 512, 512, 64, 64},    // below 64: 64
      {100, 64, 1, 512, 512, 128, 64},  // up to the next power of two
      {256, 64, 1, 128, 512, 128, 64},  // the settings' limit
      {256, 64, 0, 128, 512, 256, 64},  // no limit without clamping
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    // The limits apply when the record is read, so they have to be in place before ReadBytes.
    settings.clampTextures = c.clamp;
    settings.maxTextureWidth = c.maxWidth;
    settings.maxTextureHeight = c.maxHeight;
    RecordBytes r = Header(1);
    InlinePixels(r, TopRedBottomBlue(c.width, c.height));
    BandBlock(r);
    CrMShader s;
    ReadBytes(s, r.bytes());
    ASSERT_FALSE(CrFailed());
    ASSERT_NE(s.pixels, nullptr);
    // The samples below depend on the fitted size: at 128 x 64 they are rows 16 and 48 from the
    // bottom, each in the middle of its half.
    EXPECT_EQ(s.imageWidth, c.fittedWidth);
    EXPECT_EQ(s.imageHeight, c.fittedHeight);
    // Away from the middle and the edges, where the scaler blends.
    ExpectPixelNear(MaterialPixel(s, s.imageWidth / 2, s.imageHeight / 4), kBlue, 2, "lower half");
    ExpectPixelNear(MaterialPixel(s, s.imageWidth / 2, s.imageHeight * 3 / 4), kRed, 2, "upper half");
  }
}

// Only a remainder of 2 gives kind 1: 18 % 16 is 2 and so kind 1, while 17 % 16 is 1 and so kind
// 0. Negative words, down to the smallest, give kind 0 and are no damage.
TEST_F(CrMShaderTest, TextureKindFieldIsReadModulo16) {
  struct Case {
    int32_t field, kind;
  };
  const Case cases[] = {{1, 0}, {2, 1}, {18, 1}, {17, 0}, {3, 0}, {0, 0}, {-2, 0}, {INT32_MIN, 0}};
  for (const Case& c : cases) {
    RecordBytes r = Header(1, c.field);
    InlinePixels(r, TopRedBottomBlue(1, 1));
    BandBlock(r);
    CrMShader s;
    // A value that no case expects, so a reader that left the kind untouched would be noticed.
    s.textureKind = 5;
    ReadBytes(s, r.bytes());
    EXPECT_FALSE(CrFailed()) << c.field;
    EXPECT_EQ(s.textureKind, c.kind) << c.field;
  }
}

// With the switch at 0 the record is the plain one of 96 + 56 bytes, whether the counter asks for
// inline textures or side files. The image has translucent pixels, so neither a colour file nor an
// alpha file may appear.
TEST_F(CrMShaderTest, WithTexturesSwitchedOffNothingTexturedIsWritten) {
  gEngine.textureSwitch = 0;
  for (int32_t counter : {0, 1}) {
    gEngine.externalTextureCounter = counter;
    CrMShader s;
    s.SetImage(TopRedBottomBlue(64, 64, 255, 10));
    int64_t size = 0;
    s.Write(nullptr, &size);
    EXPECT_EQ(size, 96 + 56);
    WriteRecord(s, "doc.qxt");
    const std::vector<uint8_t> bytes = files.Contents("doc.qxt");
    ASSERT_EQ(bytes.size(), 96u + 56u);
    // The mode word follows the id and the eleven doubles, at byte 4 + 88 = 92.
    EXPECT_EQ((std::vector<uint8_t>(bytes.begin() + 92, bytes.begin() + 96)), (std::vector<uint8_t>{0, 0, 0, 0}))
        << "texture mode 0";
    EXPECT_NE(s.pixels, nullptr) << "the pixels stay in memory";
    EXPECT_EQ(gEngine.externalTextureCounter, counter);
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fs::path(files.PathOf("doc.qxt")).parent_path()))
      ++entries;
    EXPECT_EQ(entries, 1) << "no texture file beside the document";
  }
}

// Materials with the same slot share their files. The first write stores its file number in the
// slot, and a later one with that slot names the same files without writing them again. A
// translucent texture takes two numbers, colour and then alpha, and an opaque one takes a single
// number.
TEST_F(CrMShaderTest, TexturesSavedAsFilesAreSharedByTheirSlotAndReadBackUpright) {
  gEngine.externalTextureCounter = 1;
  // This makes slot 0 exist with -1, meaning no file yet. The test does not add a slot 7, so the
  // opaque material has no entry to share and gets a file of its own.
  ASSERT_TRUE(gEngine.texturedShaders->AddOrFail(-1));
  CrMShader translucent, sameTexture, opaque;
  translucent.SetImage(TopRedBottomBlue(64, 64, 255, 64));
  translucent.CopyTo(&sameTexture);
  opaque.SetImage(TopRedBottomBlue(64, 64));
  translucent.textureSlot = sameTexture.textureSlot = 0;
  opaque.textureSlot = 7;  // a slot the save did not number
  {
    auto file = files.Create("data.qxt");
    translucent.Write(file.get());
    sameTexture.Write(file.get());
    opaque.Write(file.get());
    file->FlushAndClose();
  }
  ASSERT_FALSE(CrFailed());
  // The counter holds the next free number: from 1, two files for the shared texture and one for
  // the opaque one give 4. The slot keeps 1, the number of the colour file.
  EXPECT_EQ(gEngine.externalTextureCounter, 4);
  EXPECT_EQ((*gEngine.texturedShaders)[0], 1);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::path(files.PathOf("data.qxt")).parent_path()))
    names.push_back(entry.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"data.qxt", "data1.JPG", "data2.JPG", "data3.JPG"}));

  const std::vector<uint8_t> bytes = files.Contents("data.qxt");
  ASSERT_EQ(bytes.size(), 3u * (1136 + 56));
  for (std::size_t record : {0u, 1u}) {
    // Each record is 1136 + 56 = 1192 bytes and its name block starts 112 bytes in, so the second
    // block is at 1304. The alpha name is 256 bytes further on.
    const std::size_t block = record * (1136 + 56) + 112;
    EXPECT_EQ(NameField(bytes, block), "data1.JPG") << record;
    EXPECT_EQ(NameField(bytes, block + 256), "data2.JPG") << record;
  }
  EXPECT_EQ(NameField(bytes, 2 * (1136 + 56) + 112), "data3.JPG");
  EXPECT_EQ(bytes[2 * (1136 + 56) + 112 + 256], 0) << "an opaque texture has no alpha file";

  // The files are upright pictures: the colour file, and the alpha as grey.
  CrImage colour, alphaFile;
  ASSERT_TRUE(CrReadJpegImage(files.PathOf("data1.JPG").c_str(), &colour));
  ASSERT_TRUE(CrReadJpegImage(files.PathOf("data2.JPG").c_str(), &alphaFile));
  // JPEG is lossy, so colours get a tolerance. The sampled points lie well inside a half, away
  // from the border between red and blue, where the error is largest.
  ExpectPixelNear(Pixel{colour.PixelAt(5, 5)[0], colour.PixelAt(5, 5)[1], colour.PixelAt(5, 5)[2], 255}, kRed, 12,
                  "colour file top");
  EXPECT_NEAR(alphaFile.PixelAt(5, 5)[0], 255, 3);
  EXPECT_NEAR(alphaFile.PixelAt(5, 58)[0], 64, 3);

  auto file = files.Open("data.qxt");
  // All three records are read from one open file, so each read must stop exactly where the next
  // record begins. The first two share the translucent texture and must both get alpha 64 at the
  // bottom.
  for (int i = 0; i < 3; ++i) {
    CrMShader back;
    back.Read(file.get());
    ASSERT_FALSE(CrFailed()) << i;
    ASSERT_NE(back.pixels, nullptr) << i;
    EXPECT_EQ(back.imageWidth, 64);
    EXPECT_EQ(back.imageHeight, 64);
    ExpectPixelNear(MaterialPixel(back, 5, 5), {0, 0, 255, static_cast<uint8_t>(i < 2 ? 64 : 255)}, 12,
                    "bottom of record " + std::to_string(i));
    ExpectPixelNear(MaterialPixel(back, 5, 58), kRed, 12, "top of record " + std::to_string(i));
  }
}

// Only the last part of a stored name counts, after either kind of slash and without regard to
// case, and it is looked up only in the document's folder. So C:\Works\DATA1.jpg finds data1.JPG,
// while ../outside.jpg finds nothing although that file exists one level up.
TEST_F(CrMShaderTest, SideFilesAreFoundByBaseNameInTheDocumentFolderOnly) {
  const fs::path root = fs::path(files.PathOf("x")).parent_path();
  fs::create_directory(root / "works");
  WriteJpeg((root / "works" / "data1.JPG").string(), TopRedBottomBlue(64, 64));
  WriteJpeg((root / "works" / "data2.JPG").string(), Grey(64, 64, 200, 40));
  WriteJpeg((root / "works" / "small.jpg").string(), Grey(32, 32, 200, 40));
  WriteJpeg((root / "outside.jpg").string(), Grey(64, 64, 90, 90));
  // A folder with a picture's name: the name exists but is no file to read, so the material must
  // end up without texture.
  fs::create_directory(root / "works" / "folder.jpg");

  enum Outcome { kLoaded, kNoTexture, kDamaged };
  struct Case {
    std::string colour, alpha;
    Outcome outcome;
    int topAlpha, bottomAlpha;
  };
  // A missing colour file means no texture and is no error, and a missing alpha file leaves the
  // texture opaque. Only an alpha file that is there but of another size, 32 x 32 against 64 x 64,
  // makes the record damaged.
  const Case cases[] = {
      {"C:\\Works\\DATA1.jpg", "", kLoaded, 255, 255},
      {"data1.JPG", "Data2.JPG", kLoaded, 200, 40},
      {"data1.JPG", "missing.jpg", kLoaded, 255, 255},
      {"..\\outside.jpg", "", kNoTexture, 0, 0},
      {"../outside.jpg", "", kNoTexture, 0, 0},
      {"..", "", kNoTexture, 0, 0},
      {"", "", kNoTexture, 0, 0},
      {"folder.jpg", "", kNoTexture, 0, 0},
      {"data1.JPG", "small.jpg", kDamaged, 0, 0},  // an alpha file of another size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour + " / " + c.alpha);
    // The error state belongs to the engine and outlives a case, so without this the result of one
    // case would show in the next.
    CrClearError();
    RecordBytes r = Header(2);
    r.I32(16).I32(16).Raw(NameBlock(c.colour, c.alpha));
    BandBlock(r);
    files.Store("works/doc.qxt", r.bytes());
    CrMShader s;
    ReadRecord(s, "works/doc.qxt");
    EXPECT_EQ(CrFailed(), c.outcome == kDamaged);
    if (c.outcome == kDamaged) {
      EXPECT_EQ(gEngine.errorKind, kCrErrDamaged);
    }
    ASSERT_EQ(s.pixels != nullptr, c.outcome == kLoaded);
    if (c.outcome != kLoaded) continue;
    EXPECT_EQ(s.bandMode, 1) << "the record is read to its end";
    // Row 5 from the bottom lies in the lower half, so it takes its alpha from the lower half of
    // the grey file: 40 for Data2.JPG. Row 58 takes 200.
    ExpectPixelNear(MaterialPixel(s, 5, 5), {0, 0, 255, static_cast<uint8_t>(c.bottomAlpha)}, 12, "bottom");
    ExpectPixelNear(MaterialPixel(s, 5, 58), {255, 0, 0, static_cast<uint8_t>(c.topAlpha)}, 12, "top");
  }
}

TEST_F(CrMShaderTest, DamagedAndHostileRecordsFailCleanly) {
  // The pixels end the file when there are fewer than the sides ask for.
  auto inlineRecord = [](int32_t w, int32_t h, std::size_t pixelBytes) {
    RecordBytes r = Header(1);
    r.I32(w).I32(h).Raw(std::vector<uint8_t>(pixelBytes, 0x80));
    // The band block follows only if all the pixels are there, as with 4 x 4 and 64 bytes. The
    // sides are multiplied as std::size_t, so a width of -1 becomes a huge number and the record
    // ends after its pixel bytes.
    if (pixelBytes >= static_cast<std::size_t>(w) * h * 4) BandBlock(r);
    return r.bytes();
  };
  auto bandRecord = [](int32_t length) {
    RecordBytes r = Header(0);
    return BandBlock(r, length).bytes();
  };
  // A complete plain record of 152 bytes from which two cases are cut. Keeping 40 bytes ends it
  // inside the fifth colour value, and dropping 20 ends it inside the band colours.
  RecordBytes plain = Header(0);
  BandBlock(plain);
  RecordBytes files2 = Header(2);
  files2.I32(16).I32(16).Raw(NameBlock("data1.JPG", ""));
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // The sides are chosen to upset the size arithmetic as well as the reading: 65536 * 16384 * 4 is
  // 2^32, which is 0 in 32 bits and would pass for a tiny image. Every case must end as damage,
  // with no pixels left on the material.
  const Case cases[] = {
      {"cut in the colours", plain.Truncated(plain.bytes().size() - 40)},
      {"cut before the kind word", Header(1).Truncated(6)},
      {"negative width", inlineRecord(-1, 4, 64)},
      {"zero height", inlineRecord(4, 0, 64)},
      {"size beyond 2 GiB", inlineRecord(65536, 65536, 64)},
      {"width x height x 4 wraps to 0", inlineRecord(1 << 16, 1 << 14, 64)},
      {"more pixels than the file holds", inlineRecord(20000, 20000, 64)},
      {"both sides near 2^31", inlineRecord(INT32_MAX, INT32_MAX - 15, 64)},
      {"width x height x 4 past 2^64", inlineRecord(1 << 30, 1 << 30, 64)},
      {"pixels cut short", inlineRecord(4, 4, 60)},
      {"texture-file block cut short", files2.Truncated(600)},
      {"band block too short", bandRecord(10)},
      {"negative band block", bandRecord(-1)},
      {"band block beyond the file", bandRecord(100000)},
      {"band block cut short", plain.Truncated(20)},
  };
  for (const Case& c : cases) {
    CrClearError();
    CrMShader s;
    ReadBytes(s, c.bytes);
    EXPECT_TRUE(CrFailed()) << c.what;
    EXPECT_EQ(gEngine.errorKind, kCrErrDamaged) << c.what;
    EXPECT_EQ(s.pixels, nullptr) << c.what;
  }
}

TEST_F(CrMShaderTest, SideFilesThatDeclareHugePicturesCostNoMoreThanTheTexture) {
  // Side files of a few hundred kilobytes or a hundred bytes that declare pictures of up to
  // 16400 x 16400: each is read at the 512 x 512 it is kept at, or refused, and the material
  // is then without texture while the record reads on.
  files.Store("big1.JPG", FlatGreyJpeg(8192, 8192));
  files.Store("big2.JPG", FlatGreyJpeg(8192, 8192));
  files.Store("cut.JPG", FlatGreyJpeg(8192, 8192, 8));
  files.Store("huge.JPG", FlatGreyJpeg(16400, 16400, 8));
  files.Store("other.JPG", FlatGreyJpeg(8000, 8192));
  struct Case {
    const char* colour;
    const char* alpha;
    bool textured;
    bool damaged;
  };
  const Case cases[] = {
      {"big1.JPG", "", true, false},
      {"big1.JPG", "big2.JPG", true, false},
      {"cut.JPG", "", false, false},
      {"huge.JPG", "", false, false},
      {"big1.JPG", "huge.JPG", true, false},   // an alpha file that cannot be
                                               // read is left out
      {"big1.JPG", "other.JPG", false, true},  // declared another size: fitted alike, still not the pair
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.colour) + " / " + c.alpha);
    CrClearError();
    RecordBytes r = Header(2);
    r.I32(16).I32(16).Raw(NameBlock(c.colour, c.alpha));
    BandBlock(r);
    files.Store("doc.qxt", r.bytes());
    // The callback is told the size of each allocation it watches and returns false to let it go
    // ahead, so this records the largest one without making any fail.
    std::size_t largest = 0;
    CrScopedAllocFailure watch([&](std::size_t n) {
      largest = std::max(largest, n);
      return false;
    });
    CrMShader s;
    ReadRecord(s, "doc.qxt");
    // The limit is 1048576 bytes, one image of 512 x 512. A full 8192 x 8192 picture at four bytes
    // a pixel would take 268435456, so decoding first and shrinking afterwards would break this.
    EXPECT_LE(largest, std::size_t{512} * 512 * 4);
    EXPECT_EQ(CrFailed(), c.damaged);
    ASSERT_EQ(s.pixels != nullptr, c.textured);
    if (!c.textured) continue;
    EXPECT_EQ(s.bandMode, 1) << "the record is read to its end";
    // The record itself declares 16 x 16, so the size comes from the side file and the limit, not
    // from the two words in the record.
    EXPECT_EQ(s.imageWidth, 512);
    EXPECT_EQ(s.imageHeight, 512);
    // Only big2.JPG supplies an alpha, its flat grey of 128. Without an alpha file, or with one
    // that cannot be read, the texture stays opaque. The picture is one flat grey, so shrinking
    // changes nothing and no tolerance is needed.
    const uint8_t alpha = std::string(c.alpha) == "big2.JPG" ? 128 : 255;
    ExpectPixelNear(MaterialPixel(s, 300, 200), {128, 128, 128, alpha}, 0, "middle");
  }
}

TEST_F(CrMShaderTest, LongDocumentNamesAreCutToFitTheNameField) {
  // The length byte allows a name of 255. The number and extension, 1.JPG, take 5 of these, so 250
  // characters of the 251 in the stem remain. The stem is what gets cut, as the number keeps the
  // files of one document apart.
  gEngine.externalTextureCounter = 1;
  const std::string stem(251,
                         'a');  // with ".qxt" the longest name a file may have
  CrMShader s;
  s.SetImage(TopRedBottomBlue(64, 64));
  WriteRecord(s, stem + ".qxt");
  ASSERT_FALSE(CrFailed());
  const std::vector<uint8_t> bytes = files.Contents(stem + ".qxt");
  ASSERT_EQ(bytes.size(), 1136u + 56u);
  EXPECT_EQ(bytes[112], 255);
  const std::string expected = std::string(250, 'a') + "1.JPG";
  EXPECT_EQ(NameField(bytes, 112), expected);
  EXPECT_TRUE(fs::is_regular_file(files.PathOf(expected)));

  CrMShader back;
  // The file on disk has the cut name as well, so the name from the record still finds it.
  ReadRecord(back, stem + ".qxt");
  EXPECT_FALSE(CrFailed());
  EXPECT_NE(back.pixels, nullptr);
}

TEST_F(CrMShaderTest, ATextureFileThatCannotBeWrittenFailsTheSave) {
  gEngine.externalTextureCounter = 1;
  fs::create_directory(files.PathOf("data1.JPG"));  // the name is taken by a folder
  CrMShader s;
  s.SetImage(TopRedBottomBlue(64, 64));
  auto file = files.Create("data.qxt");
  // The failure arrives as an exception and not through the recorded error. The counter stays at
  // 1, so a file that was not written uses up no number.
  EXPECT_THROW(s.Write(file.get()), CrFileException);
  EXPECT_EQ(gEngine.externalTextureCounter, 1);
}

TEST_F(CrMShaderTest, MatchesComparesKindColoursAndImage) {
  struct Case {
    const char* what;
    std::function<void(CrMShader&)> change;
    bool ignoreColours;
    int32_t textureSwitch;
    bool matches;
  };
  const Case cases[] = {
      {"equal", [](CrMShader&) {}, false, 1, true},
      {"a colour 1e-8 off", [](CrMShader& b) { b.ambientColour[0] = 1e-8; }, false, 1, true},
      {"a colour 2e-8 off", [](CrMShader& b) { b.ambientColour[0] = 2e-8; }, false, 1, false},
      {"alpha off", [](CrMShader& b) { b.alpha = 0.5; }, false, 1, false},
      {"colour C off", [](CrMShader& b) { b.colourC[2] = 0.5; }, false, 1, false},
      {"colours ignored",
       [](CrMShader& b) {
         b.diffuseColour[1] = 0.1;
         b.alpha = 0.2;
       },
       true, 1, true},
      {"kind differs", [](CrMShader& b) { b.textureKind = 1; }, true, 1, false},
      {"one pixel byte differs", [](CrMShader& b) { b.pixels[100] ^= 1; }, false, 1, false},
      {"pixels differ, textures off", [](CrMShader& b) { b.pixels[100] ^= 1; }, false, 0, true},
      {"one without pixels", [](CrMShader& b) { b.FreeImage(); }, false, 1, false},
      {"other size", [](CrMShader& b) { b.SetImage(TopRedBottomBlue(128, 64)); }, false, 1, false},
  };
  for (const Case& c : cases) {
    // The switch must be on while the copy is made, since with textures off a copy does not take
    // the image. It is set to the value of the case only after both materials are ready.
    gEngine.textureSwitch = 1;
    CrMShader a, b;
    // From 0 the difference is exactly the value that the case puts into b. A difference of 1e-8
    // still matches, and adding it to some other colour could round it past that limit.
    a.ambientColour[0] = 0;
    a.SetImage(TopRedBottomBlue(64, 64));
    a.CopyTo(&b);
    c.change(b);
    gEngine.textureSwitch = c.textureSwitch;
    // Asked both ways, because the answer must not depend on which material is the one compared
    // against.
    EXPECT_EQ(a.Matches(b, c.ignoreColours), c.matches) << c.what;
    EXPECT_EQ(b.Matches(a, c.ignoreColours), c.matches) << c.what;
  }
  gEngine.textureSwitch = 1;
  CrMShader plain1, plain2;
  EXPECT_TRUE(plain1.Matches(plain2, false)) << "both without pixels";
}

// This comparison looks at the diffuse colour, the specular level, the alpha and the kind, but not
// at the ambient colour or colour C. The kind counts even with textures off, whereas the picture
// then does not.
TEST_F(CrMShaderTest, SampledMatchComparesTheDrawnColoursAndThePicture) {
  struct Case {
    const char* what;
    std::function<void(CrMShader&)> change;
    int32_t textureSwitch;
    bool matches;
  };
  const Case cases[] = {
      {"equal", [](CrMShader&) {}, 1, true},
      {"colour A is not compared", [](CrMShader& b) { b.ambientColour[1] = 0.9; }, 1, true},
      {"colour C is not compared", [](CrMShader& b) { b.colourC[0] = 0.1; }, 1, true},
      {"colour B within 1e-8", [](CrMShader& b) { b.diffuseColour[2] += 0.5e-8; }, 1, true},
      {"colour B off", [](CrMShader& b) { b.diffuseColour[2] += 3e-8; }, 1, false},
      {"specular level off", [](CrMShader& b) { b.specularLevel = 0.9; }, 1, false},
      {"alpha off", [](CrMShader& b) { b.alpha = 0.4; }, 1, false},
      {"kind differs", [](CrMShader& b) { b.textureKind = 1; }, 0, false},
      {"every pixel differs",
       [](CrMShader& b) {
         // Every byte is changed because the picture is compared by samples: a change in a single
         // pixel might fall between them, but this one is met wherever they are taken.
         for (int32_t i = 0; i < b.imageWidth * b.imageHeight * 4; ++i) b.pixels[i] ^= 0x10;
       },
       1, false},
      {"every pixel differs, textures off",
       [](CrMShader& b) {
         for (int32_t i = 0; i < b.imageWidth * b.imageHeight * 4; ++i) b.pixels[i] ^= 0x10;
       },
       0, true},
      {"one without pixels", [](CrMShader& b) { b.FreeImage(); }, 1, false},
      {"other size", [](CrMShader& b) { b.SetImage(TopRedBottomBlue(128, 64)); }, 1, false},
  };
  for (const Case& c : cases) {
    gEngine.textureSwitch = 1;
    CrMShader a, b;
    a.SetImage(TopRedBottomBlue(64, 64));
    a.CopyTo(&b);
    c.change(b);
    gEngine.textureSwitch = c.textureSwitch;
    EXPECT_EQ(a.MatchesSampled(b), c.matches) << c.what;
    EXPECT_EQ(b.MatchesSampled(a), c.matches) << c.what;
  }
  gEngine.textureSwitch = 1;
  CrMShader plain1, plain2;
  EXPECT_TRUE(plain1.MatchesSampled(plain2)) << "both without pixels";
}

// Each value is different, so a colour that lands in the wrong array shows. The material's alpha
// goes only into the diffuse colour, the other three arrays get 1, and the single specular level
// fills red, green and blue.
TEST_F(CrMShaderTest, DrawingMaterialTakesEachColourToItsPlace) {
  CrMShader s;
  for (int i = 0; i < 3; ++i) {
    s.ambientColour[i] = 0.1 * (i + 1);
    s.diffuseColour[i] = 0.2 * (i + 1);
    s.darkBand[i] = 0.01 * (i + 1);
    s.brightBand[i] = 0.9 + 0.01 * i;
  }
  s.specularLevel = 0.4;
  s.alpha = 0.75;
  float ambient[4], diffuse[4], specular[4], emission[4], shininess = 0;
  s.GetGLMaterial(ambient, diffuse, specular, &shininess, emission);
  const float wantAmbient[4] = {0.1f, 0.2f, 0.3f, 1.0f};
  const float wantDiffuse[4] = {0.2f, 0.4f, 0.6f, 0.75f};
  const float wantSpecular[4] = {0.4f, 0.4f, 0.4f, 1.0f};
  const float wantEmission[4] = {0, 0, 0, 1.0f};
  for (int i = 0; i < 4; ++i) {
    // The material holds doubles and the drawing values are floats, so these are compared with the
    // rounding that FLOAT_EQ allows. The band colours further down stay doubles and must be equal
    // exactly.
    EXPECT_FLOAT_EQ(ambient[i], wantAmbient[i]) << i;
    EXPECT_FLOAT_EQ(diffuse[i], wantDiffuse[i]) << i;
    EXPECT_FLOAT_EQ(specular[i], wantSpecular[i]) << i;
    EXPECT_FLOAT_EQ(emission[i], wantEmission[i]) << i;
  }
  EXPECT_FLOAT_EQ(shininess, 20.0f);
  double dark[3], bright[3];
  s.GetBandColors(dark, bright);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(dark[i], s.darkBand[i]);
    EXPECT_EQ(bright[i], s.brightBand[i]);
  }
}

TEST_F(CrMShaderTest, CopiesOwnTheirPixels) {
  // The lists are declared before the materials that point to them, so they are destroyed after
  // them.
  CrMElemList<CrMShader> removedA, removedB;
  CrMShader a(&removedA), b(&removedB);
  a.SetImage(TopRedBottomBlue(64, 64));
  a.diffuseColour[0] = 0.2;
  a.bandMode = 3;
  b.SetImage(TopRedBottomBlue(128, 64));
  // The address is kept to show that b still has the very same image and not an equal one.
  uint8_t* const bPixels = b.pixels;

  // Textures off: b keeps its own image but takes every value.
  gEngine.textureSwitch = 0;
  // CopyToKeepOwner leaves b with its own removed list, whereas CopyTo further down hands it the
  // list of a.
  a.CopyToKeepOwner(&b);
  EXPECT_EQ(b.pixels, bPixels);
  EXPECT_EQ(b.imageWidth, 128);
  EXPECT_EQ(b.diffuseColour[0], 0.2);
  EXPECT_EQ(b.bandMode, 3);
  EXPECT_EQ(b.removedList, &removedB);

  // No memory for the copy: failure recorded, b keeps its image.
  gEngine.textureSwitch = 1;
  {
    // Only a request of 64 * 64 * 4 = 16384 bytes fails, which is the pixel copy. The new image
    // must be obtained before the old one is let go, or b would be left with none.
    CrScopedAllocFailure fail([](std::size_t n) { return n == 64 * 64 * 4; });
    a.CopyTo(&b);
  }
  EXPECT_TRUE(CrFailed());
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
  EXPECT_EQ(b.pixels, bPixels);
  CrClearError();

  a.CopyTo(&b);
  ASSERT_NE(b.pixels, nullptr);
  EXPECT_NE(b.pixels, a.pixels);
  EXPECT_EQ(b.imageWidth, 64);
  EXPECT_EQ(std::memcmp(b.pixels, a.pixels, 64 * 64 * 4), 0);
  EXPECT_EQ(b.removedList, &removedA);

  // The backup is a full copy with its own pixels, and the original points forward to it. It is in
  // no list here, so the test deletes it.
  CrMShader* clone = a.CloneAsBackup();
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(a.GetForward(), clone);
  EXPECT_NE(clone->pixels, a.pixels);
  EXPECT_TRUE(clone->Matches(a, false));
  delete clone;

  CrSetNoMemory();
  EXPECT_EQ(a.CloneAsBackup(), nullptr) << "nothing is copied after a failure";
}

TEST_F(CrMShaderTest, BackUpAndRemoveFollowTheEditStates) {
  CrMElemList<CrMShader> live, removed;
  CrMShader* s = new CrMShader(&removed);
  live.PushFront(s);
  // A new material counts as created in the current step, which has no earlier state to keep.
  // Marked as unchanged, it is one that BackUp has to copy.
  s->SetEditState(CrMElement::kUnchanged);
  s->SetImage(TopRedBottomBlue(64, 64));

  s->BackUp();
  ASSERT_EQ(removed.CountElements(), 1);
  CrMShader* copy = removed.First();
  EXPECT_EQ(copy->GetForward(), s);
  EXPECT_EQ(s->GetForward(), copy);
  EXPECT_EQ(copy->GetEditState(), CrMElement::kBackedUp);
  EXPECT_EQ(s->GetEditState(), CrMElement::kBackedUp);
  EXPECT_TRUE(copy->Matches(*s, false));
  s->BackUp();
  EXPECT_EQ(removed.CountElements(), 1) << "once per step";

  // Removing moves the material itself to the front of the removed list. Its backup from this step
  // is there already, so the count goes to 2 and not 3.
  s->Remove();
  EXPECT_TRUE(live.IsEmpty());
  EXPECT_EQ(removed.CountElements(), 2);
  EXPECT_EQ(removed.First(), s);
  EXPECT_EQ(s->GetEditState(), CrMElement::kRemoved);

  CrMShader* fresh = new CrMShader(&removed);  // created in this step
  live.PushFront(fresh);
  fresh->Remove();
  EXPECT_EQ(fresh->GetEditState(), CrMElement::kCreatedRemoved);
  EXPECT_EQ(removed.First(), fresh);

  CrMShader* loose = new CrMShader;  // of no mesh: removing deletes it
  live.PushFront(loose);
  loose->Remove();
  EXPECT_TRUE(live.IsEmpty());
}

TEST_F(CrMShaderTest, AlphaMapSetsTransparencyTheRightWayUp) {
  // Black is opaque, white transparent; the map's top is black.
  const CrImage map = Grey(32, 32, 0, 255);

  CrMShader textured;
  // Every pixel is opaque to begin with, so transparency can only come from the map, and the
  // colour 10, 20, 30 must come through unchanged.
  textured.SetImage(Picture(64, 64, [](int32_t, int32_t) { return Pixel{10, 20, 30, 255}; }));
  textured.SetAlphaMap(map);
  EXPECT_EQ(textured.imageWidth, 64);
  // Rows a quarter in from top and bottom, clear of where the scaler blends.
  ExpectPixelNear(MaterialPixel(textured, 3, 48), {10, 20, 30, 255}, 0, "top");
  ExpectPixelNear(MaterialPixel(textured, 3, 16), {10, 20, 30, 0}, 0, "bottom");
  EXPECT_EQ(textured.alpha, 0.99);

  CrMShader plain;
  // Without a texture, SetAlphaMap makes an image filled with the diffuse colour. A part of 0.5
  // becomes 127, as 127.5 is cut and not rounded, and the 32 x 32 map gives an image of 64 x 64.
  plain.diffuseColour[0] = 1.0;
  plain.diffuseColour[1] = 0.5;
  plain.diffuseColour[2] = 0.0;
  plain.SetAlphaMap(map);
  ASSERT_NE(plain.pixels, nullptr);
  EXPECT_EQ(plain.imageWidth, 64) << "fitted like a texture";
  ExpectPixelNear(MaterialPixel(plain, 3, 48), {255, 127, 0, 255}, 0, "top");
  ExpectPixelNear(MaterialPixel(plain, 3, 16), {255, 127, 0, 0}, 0, "bottom");
  EXPECT_EQ(plain.alpha, 0.99);
  EXPECT_TRUE(plain.HasTranslucentPixels());
}

TEST_F(CrMShaderTest, FlipRowsReversesRowOrder) {
  // One row must stay as it is, and with three the middle row keeps its place while the outer two
  // change over. Even counts have no middle row.
  for (int32_t rows : {1, 2, 3, 4}) {
    std::vector<uint8_t> pixels;
    for (int32_t r = 0; r < rows; ++r) pixels.insert(pixels.end(), {uint8_t(r), 1, 2, uint8_t(r + 10)});
    // The first argument is the length of a row in bytes, here one pixel of 4.
    CrFlipRowsInPlace(4, rows, pixels.data());
    for (int32_t r = 0; r < rows; ++r) {
      // Row r must now hold what was row rows - 1 - r: with 3 rows, row 0 starts with 2 and ends
      // with 12. Checking the first and last byte shows that whole rows have moved.
      EXPECT_EQ(pixels[r * 4], rows - 1 - r) << rows;
      EXPECT_EQ(pixels[r * 4 + 3], rows - 1 - r + 10) << rows;
    }
  }
}

}  // namespace
