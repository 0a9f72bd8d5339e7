// Reading and writing JPEG files. Fixtures are made in code: grey, CMYK and RGB pictures are
// written with libjpeg directly, damaged files are cut or made of random bytes.
#include "engine/image/CrJpeg.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/image/CrImage.h"
#include "tests/support/FlatJpeg.h"
#include "tests/support/PipeFeeder.h"

namespace {

// A round trip through quality 100 is still lossy: colour conversion rounds, and the default
// sampling halves the colour resolution, which shows where the smooth test picture turns.
// Any channel may differ by at most kRoundTripWorst, and by at most kRoundTripMean on
// average (a picture turned upside down or mirrored misses both by far).
constexpr int kRoundTripWorst = 12;
constexpr double kRoundTripMean = 2.0;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "crjpeg-test-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  bool ok() const { return !path_.empty(); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes samples (rows top-down, `components` bytes per pixel) as a JPEG in `space`, stored
// in libjpeg's default JPEG colour space for it unless `stored` names another.
void WriteFixture(const std::string& path, int width, int height, int components, J_COLOR_SPACE space,
                  const std::vector<uint8_t>& samples, J_COLOR_SPACE stored = JCS_UNKNOWN) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  jpeg_set_defaults(&cinfo);
  if (stored != JCS_UNKNOWN) jpeg_set_colorspace(&cinfo, stored);
  jpeg_set_quality(&cinfo, 100, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&samples[std::size_t{cinfo.next_scanline} * width * components]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(file);
}

// libjpeg's own decoding of a file: rows top-down, in its default output colour space.
std::vector<uint8_t> DecodeFixture(const std::string& path, int* components) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return {};
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  *components = cinfo.output_components;
  const std::size_t stride = std::size_t{cinfo.output_width} * cinfo.output_components;
  std::vector<uint8_t> samples(stride * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &samples[stride * cinfo.output_scanline];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(file);
  return samples;
}

// A smooth picture whose colours change along both axes, so that a picture turned upside
// down or mirrored is far from it: red changes by 9 a pixel to the right, green by 9 a pixel
// down, each rising and falling again between 40 and 220.
int Ramp(int i) {
  const int t = (9 * i) % 360;
  return 40 + (t < 180 ? t : 360 - t);
}
std::vector<uint8_t> SmoothRgb(int width, int height) {
  std::vector<uint8_t> rgb(std::size_t(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
      p[0] = static_cast<uint8_t>(Ramp(x));
      p[1] = static_cast<uint8_t>(Ramp(y));
      p[2] = static_cast<uint8_t>((Ramp(x + y) + 100) / 2);
    }
  return rgb;
}

std::vector<uint8_t> RandomBytes(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// The reader's outputs, preset to values that a successful read replaces.
struct ReadOutput {
  ~ReadOutput() {
    if (pixels != Sentinel()) CrFree(pixels);
  }
  static uint8_t* Sentinel() {
    static uint8_t marker;
    return &marker;
  }
  bool Read(const std::string& path) { return CrReadJpegFile(path.c_str(), &width, &height, &pixels, &failure); }
  bool Untouched() const { return width == -7 && height == -9 && pixels == Sentinel(); }
  // Pixel (x, y) of the picture, y counted from the top, in the reader's bottom-up block.
  const uint8_t* At(int x, int y) const { return pixels + (std::size_t(height - 1 - y) * width + x) * 4; }

  int32_t width = -7;
  int32_t height = -9;
  uint8_t* pixels = Sentinel();
  int32_t failure = 12345;
};

class CrJpegTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.ok());
    CrClearError();
  }
  void TearDown() override { CrClearError(); }
  TempFolder folder;
};

TEST_F(CrJpegTest, RgbRoundTripComesBackCloseAndUpright) {
  struct Case {
    int width, height;
  };
  const Case cases[] = {{1, 1}, {5, 3}, {37, 21}, {64, 48}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    const std::string path = folder / "round.jpg";
    // Exactly width x height x 3 bytes: the writer must read packed rows and no more.
    const std::vector<uint8_t> rgb = SmoothRgb(c.width, c.height);
    int32_t failure = -100;
    ASSERT_TRUE(CrWriteJpegFile(path.c_str(), c.width, c.height, rgb.data(), 100, &failure));
    EXPECT_EQ(failure, kCrJpegOk);

    int components = 0;
    const std::vector<uint8_t> decoded = DecodeFixture(path, &components);
    ASSERT_EQ(components, 3);

    ReadOutput out;
    ASSERT_TRUE(out.Read(path));
    EXPECT_EQ(out.failure, kCrJpegOk);
    ASSERT_EQ(out.width, c.width);
    ASSERT_EQ(out.height, c.height);

    CrImage image;
    ASSERT_TRUE(image.Allocate(2, 2));  // replaced by the read, its old pixels freed
    ASSERT_TRUE(CrReadJpegImage(path.c_str(), &image));
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);

    int worst = 0;
    long total = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const uint8_t* want = &rgb[(std::size_t(y) * c.width + x) * 3];
        const uint8_t* exact = &decoded[(std::size_t(y) * c.width + x) * 3];
        const uint8_t* bottomUp = out.At(x, y);
        const uint8_t* topDown = image.PixelAt(x, y);
        for (int k = 0; k < 3; ++k) {
          worst = std::max(worst, std::abs(bottomUp[k] - want[k]));
          total += std::abs(bottomUp[k] - want[k]);
          ASSERT_EQ(bottomUp[k], exact[k]) << x << "," << y << " channel " << k;
          ASSERT_EQ(topDown[k], exact[k]) << x << "," << y << " channel " << k;
        }
        ASSERT_EQ(bottomUp[3], 255);
        ASSERT_EQ(topDown[3], 255);
      }
    EXPECT_LE(worst, kRoundTripWorst);
    EXPECT_LE(double(total) / (c.width * c.height * 3), kRoundTripMean);
  }
}

TEST_F(CrJpegTest, GreyPictureWidensToOpaqueRgb) {
  struct Case {
    int width, height;
  };
  const Case cases[] = {{5, 4}, {1, 3}, {19, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    const std::string path = folder / "grey.jpg";
    std::vector<uint8_t> grey(std::size_t(c.width) * c.height);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) grey[std::size_t(y) * c.width + x] = static_cast<uint8_t>(20 + 50 * y + 3 * x);
    WriteFixture(path, c.width, c.height, 1, JCS_GRAYSCALE, grey);
    int components = 0;
    const std::vector<uint8_t> decoded = DecodeFixture(path, &components);
    ASSERT_EQ(components, 1);

    ReadOutput out;
    ASSERT_TRUE(out.Read(path));
    ASSERT_EQ(out.width, c.width);
    ASSERT_EQ(out.height, c.height);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const uint8_t g = decoded[std::size_t(y) * c.width + x];
        EXPECT_NEAR(g, grey[std::size_t(y) * c.width + x], 2) << x << "," << y;
        const uint8_t* p = out.At(x, y);
        ASSERT_EQ(p[0], g) << x << "," << y;
        ASSERT_EQ(p[1], g) << x << "," << y;
        ASSERT_EQ(p[2], g) << x << "," << y;
        ASSERT_EQ(p[3], 255) << x << "," << y;
      }
  }
}

TEST_F(CrJpegTest, FourChannelPicturesAreRefused) {
  const J_COLOR_SPACE stored[] = {JCS_CMYK, JCS_YCCK};
  for (J_COLOR_SPACE space : stored) {
    SCOPED_TRACE(static_cast<int>(space));
    const std::string path = folder / "cmyk.jpg";
    WriteFixture(path, 6, 5, 4, JCS_CMYK, RandomBytes(6 * 5 * 4, 3), space);

    ReadOutput out;
    EXPECT_FALSE(out.Read(path));
    EXPECT_EQ(out.failure, kCrJpegErrColourSpace);
    EXPECT_TRUE(out.Untouched());
    EXPECT_FALSE(CrFailed());

    CrImage image;
    ASSERT_TRUE(image.Allocate(3, 2));
    const uint8_t* before = image.pixels;
    EXPECT_FALSE(CrReadJpegImage(path.c_str(), &image));
    EXPECT_EQ(image.pixels, before);
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
  }
}

TEST_F(CrJpegTest, DamagedFilesFailWithoutTouchingTheOutputs) {
  const std::string valid = folder / "valid.jpg";
  ASSERT_TRUE(CrWriteJpegFile(valid.c_str(), 64, 64, RandomBytes(64 * 64 * 3, 1).data(), 100));
  const std::vector<uint8_t> whole = ReadBytes(valid);
  ASSERT_GT(whole.size(), 4000u);
  auto cut = [&](std::size_t n) { return std::vector<uint8_t>(whole.begin(), whole.begin() + n); };
  const std::vector<uint8_t> garbage = RandomBytes(3000, 7);
  std::vector<uint8_t> soiThenGarbage = garbage;
  soiThenGarbage[0] = 0xFF;
  soiThenGarbage[1] = 0xD8;

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"only the start marker", cut(2)},
      {"cut inside the header", cut(100)},
      {"cut in the middle of the data", cut(whole.size() / 2)},
      {"end marker missing", cut(whole.size() - 2)},
      {"random bytes", garbage},
      {"start marker then random bytes", soiThenGarbage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder / "damaged.jpg";
    WriteBytes(path, c.bytes);
    ReadOutput out;
    EXPECT_FALSE(out.Read(path));
    EXPECT_GT(out.failure, 0);
    EXPECT_TRUE(out.Untouched());
    EXPECT_FALSE(CrFailed());
  }

  ReadOutput missing;
  EXPECT_FALSE(missing.Read(folder / "no such file.jpg"));
  EXPECT_EQ(missing.failure, kCrJpegCannotOpen);
  EXPECT_TRUE(missing.Untouched());
}

// A document may name any path as its picture: a named pipe would keep the reader waiting
// for a writer, or for data, for good. Only regular files are read; the pipe here would
// even deliver a whole picture.
TEST_F(CrJpegTest, NamedPipeOrFolderIsNotReadAsAPicture) {
  const std::vector<uint8_t> jpeg = FlatGreyJpeg(16, 8);
  const std::string pipe = folder / "pipe.jpg";
  const std::string dir = folder / "folder.jpg";
  std::filesystem::create_directory(dir);
  using Reader = bool (*)(const std::string&);
  const std::pair<const char*, Reader> readers[] = {
      {"file",
       [](const std::string& path) {
         ReadOutput out;
         const bool read = out.Read(path);
         return read || out.failure != kCrJpegCannotOpen || !out.Untouched();
       }},
      {"texture",
       [](const std::string& path) {
         ReadOutput out;
         return CrReadJpegTexture(path.c_str(), &out.width, &out.height, &out.pixels, nullptr, nullptr, &out.failure) ||
                out.failure != kCrJpegCannotOpen || !out.Untouched();
       }},
      {"image",
       [](const std::string& path) {
         CrImage image;
         return CrReadJpegImage(path.c_str(), &image) || image.pixels != nullptr;
       }},
  };
  for (const auto& [what, read] : readers) {
    {
      PipeFeeder feeder(pipe, jpeg);
      ASSERT_TRUE(feeder.made());
      EXPECT_FALSE(read(pipe)) << what << ": the pipe is read or not reported as unopened";
    }
    EXPECT_FALSE(read(dir)) << what << ": the folder is read or not reported as unopened";
    EXPECT_FALSE(CrFailed()) << what;
  }
}

// A header can claim sides of up to 65500 in a file of a few hundred bytes; the reader must
// refuse a picture whose RGBA block cannot be had before asking for it.
TEST_F(CrJpegTest, HostileSizeIsRefusedBeforeAnyBlockIsTaken) {
  const std::string valid = folder / "small.jpg";
  ASSERT_TRUE(CrWriteJpegFile(valid.c_str(), 16, 16, SmoothRgb(16, 16).data(), 100));
  const std::vector<uint8_t> whole = ReadBytes(valid);
  std::size_t sof = 0;
  for (std::size_t i = 0; i + 1 < whole.size(); ++i)
    if (whole[i] == 0xFF && whole[i + 1] == 0xC0) {
      sof = i;
      break;
    }
  ASSERT_NE(sof, 0u);

  struct Case {
    uint16_t width, height;
  };
  // 65500 x 65500 x 4 overflows 32 bits; 65500 x 8200 x 4 is just above 2 GiB.
  const Case cases[] = {{65500, 65500}, {65500, 8200}, {8200, 65500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    std::vector<uint8_t> bytes = whole;
    bytes[sof + 5] = static_cast<uint8_t>(c.height >> 8);
    bytes[sof + 6] = static_cast<uint8_t>(c.height);
    bytes[sof + 7] = static_cast<uint8_t>(c.width >> 8);
    bytes[sof + 8] = static_cast<uint8_t>(c.width);
    const std::string path = folder / "huge.jpg";
    WriteBytes(path, bytes);

    std::size_t largest = 0;
    CrScopedAllocFailure watch([&](std::size_t n) {
      largest = std::max(largest, n);
      return false;
    });
    ReadOutput out;
    EXPECT_FALSE(out.Read(path));
    EXPECT_EQ(out.failure, kCrJpegTooLarge);
    EXPECT_TRUE(out.Untouched());
    EXPECT_LT(largest, std::size_t{1} << 20);
    EXPECT_FALSE(CrFailed());
  }
}

TEST_F(CrJpegTest, NoMemoryForThePixelsIsReported) {
  const std::string path = folder / "picture.jpg";
  ASSERT_TRUE(CrWriteJpegFile(path.c_str(), 20, 10, SmoothRgb(20, 10).data(), 100));
  {
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    ReadOutput out;
    EXPECT_FALSE(out.Read(path));
    EXPECT_EQ(out.failure, kCrJpegNoMemory);
    EXPECT_TRUE(out.Untouched());
    EXPECT_TRUE(CrFailed());
    EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
  }
  CrClearError();
  ReadOutput out;
  EXPECT_TRUE(out.Read(path));
}

TEST_F(CrJpegTest, WriterReportsFailureInsteadOfEndingTheProgram) {
  const std::vector<uint8_t> rgb = SmoothRgb(8, 8);
  const std::vector<uint8_t> wide(65501 * 3, 100);
  struct Case {
    const char* name;
    std::string path;
    int32_t width, height;
    const uint8_t* pixels;
    int32_t failure;
  };
  const Case cases[] = {
      {"folder missing", folder / "no folder/out.jpg", 8, 8, rgb.data(), kCrJpegCannotOpen},
      {"a device, never replaced", "/dev/full", 8, 8, rgb.data(), kCrJpegCannotOpen},
      {"wider than JPEG allows", folder / "wide.jpg", 65501, 1, wide.data(), JERR_IMAGE_TOO_BIG},
      {"no pixels", folder / "none.jpg", 8, 8, nullptr, kCrJpegBadArgument},
      {"no width", folder / "none.jpg", 0, 8, rgb.data(), kCrJpegBadArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t failure = 0;
    EXPECT_FALSE(CrWriteJpegFile(c.path.c_str(), c.width, c.height, c.pixels, 100, &failure));
    EXPECT_EQ(failure, c.failure);
    EXPECT_FALSE(CrFailed());
  }
}

TEST_F(CrJpegTest, AWriteThatFailsPartWayLeavesTheOldPictureAndSaysWhy) {
  const std::string path = folder / "old.jpg";
  std::ofstream(path, std::ios::binary) << "old picture";
  // Random pixels compress badly: far more than the 4 KiB file-size limit of the child.
  const std::vector<uint8_t> rgb = RandomBytes(64 * 64 * 3, 5);
  auto limited = [&] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    int32_t failure = 0;
    const bool written = CrWriteJpegFile(path.c_str(), 64, 64, rgb.data(), 100, &failure);
    std::_Exit(!written && failure == JERR_FILE_WRITE && errno == EFBIG ? 3 : 4);
  };
  EXPECT_EXIT(limited(), testing::ExitedWithCode(3), "");
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "old picture");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(folder / "")) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"old.jpg"});
}

// Where the start-of-frame marker of the given kind (0xC0 baseline, 0xC2 progressive) is.
std::size_t FrameMarkerAt(const std::vector<uint8_t>& bytes, uint8_t kind) {
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == kind) return i;
  return 0;
}

// Makes the frame header declare another size; the data stays as it was.
void Redeclare(std::vector<uint8_t>& bytes, std::size_t frame, uint16_t width, uint16_t height) {
  bytes[frame + 5] = static_cast<uint8_t>(height >> 8);
  bytes[frame + 6] = static_cast<uint8_t>(height);
  bytes[frame + 7] = static_cast<uint8_t>(width >> 8);
  bytes[frame + 8] = static_cast<uint8_t>(width);
}

// A progressive colour JPEG of a small picture, written by libjpeg.
std::vector<uint8_t> ProgressiveJpeg(const std::string& path, int width, int height) {
  const std::vector<uint8_t> rgb = SmoothRgb(width, height);
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return {};
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[std::size_t{cinfo.next_scanline} * width * 3]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(file);
  return ReadBytes(path);
}

class CrJpegTextureTest : public CrJpegTest {
 protected:
  void SetUp() override {
    CrJpegTest::SetUp();
    gEngine.settings = &settings;
  }
  void TearDown() override {
    gEngine.settings = nullptr;
    CrJpegTest::TearDown();
  }
  CrSettings settings;
};

TEST_F(CrJpegTest, AHeaderThatDoesNotFitItsDataIsDamage) {
  // A frame header that declares fewer rows than the data holds: libjpeg decodes the rows
  // it was promised and only warns about the data left over before the end marker.
  const std::string path = folder / "changed.jpg";
  ASSERT_TRUE(CrWriteJpegFile(path.c_str(), 32, 64, SmoothRgb(32, 64).data(), 100));
  std::vector<uint8_t> bytes = ReadBytes(path);
  const std::size_t frame = FrameMarkerAt(bytes, 0xC0);
  ASSERT_NE(frame, 0u);
  Redeclare(bytes, frame, 32, 16);
  WriteBytes(path, bytes);

  ReadOutput out;
  EXPECT_FALSE(out.Read(path));
  EXPECT_EQ(out.failure, JWRN_EXTRANEOUS_DATA);
  EXPECT_TRUE(out.Untouched());
  EXPECT_FALSE(CrFailed());
  CrImage image;
  EXPECT_FALSE(CrReadJpegImage(path.c_str(), &image));
  EXPECT_EQ(image.pixels, nullptr);

  // The same file with the header as written reads.
  Redeclare(bytes, frame, 32, 64);
  WriteBytes(path, bytes);
  ReadOutput sound;
  EXPECT_TRUE(sound.Read(path));
}

TEST_F(CrJpegTextureTest, HugeDeclaredPicturesAreReadAtTheKeptSizeOrRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool read;
    int32_t failure;        // when refused
    int32_t width, height;  // kept, when read
  };
  const Case cases[] = {
      {"8192 x 8192, sound", FlatGreyJpeg(8192, 8192), true, kCrJpegOk, 512, 512},
      {"8192 x 64, sound", FlatGreyJpeg(8192, 64), true, kCrJpegOk, 512, 64},
      {"5000 x 3000, sound", FlatGreyJpeg(5000, 3000), true, kCrJpegOk, 512, 512},
      {"16384 x 16384, sound", FlatGreyJpeg(16384, 16384), true, kCrJpegOk, 512, 512},
      {"8192 x 8192 cut after 8 bytes of data", FlatGreyJpeg(8192, 8192, 8), false, JWRN_JPEG_EOF, 0, 0},
      {"16400 x 16400", FlatGreyJpeg(16400, 16400, 8), false, kCrJpegTooLarge, 0, 0},
      {"65500 x 16", FlatGreyJpeg(65500, 16, 8), false, kCrJpegTooLarge, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder / "big.jpg";
    WriteBytes(path, c.bytes);
    std::size_t largest = 0;
    CrScopedAllocFailure watch([&](std::size_t n) {
      largest = std::max(largest, n);
      return false;
    });
    ReadOutput out;
    int32_t declaredW = 0, declaredH = 0;
    EXPECT_EQ(
        CrReadJpegTexture(path.c_str(), &out.width, &out.height, &out.pixels, &declaredW, &declaredH, &out.failure),
        c.read);
    EXPECT_FALSE(CrFailed());
    EXPECT_LE(largest, std::size_t{512} * 512 * 4) << "no block beyond the kept picture";
    if (!c.read) {
      EXPECT_EQ(out.failure, c.failure);
      EXPECT_TRUE(out.Untouched());
      continue;
    }
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    for (const auto& [x, y] : {std::pair{0, 0}, {c.width - 1, c.height - 1}, {c.width / 2, c.height / 3}}) {
      const uint8_t* p = out.At(x, y);
      EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), (std::array<int, 4>{128, 128, 128, 255}))
          << x << "," << y;
    }
  }
}

TEST_F(CrJpegTextureTest, FittedReadAveragesLikeScalingTheWholePicture) {
  // Pictures above the kept size with sides that no halving reaches: the rows are averaged
  // down as they arrive; the result is the picture that reading it whole and fitting it with
  // GLU gives, up to the filters' differences on the ramps.
  struct Case {
    int width, height;
    int32_t maxW, maxH;
    int32_t keptW, keptH;
  };
  const Case cases[] = {
      {1000, 300, 512, 512, 512, 300},  // 1024 x 512 limited to 512 x 512: wider only
      {700, 700, 256, 128, 256, 128},   // halved once by the codec, then averaged
      {130, 90, 64, 64, 64, 64},
      {100, 40, 512, 512, 100, 40},  // smaller than its texture size: as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    settings.maxTextureWidth = c.maxW;
    settings.maxTextureHeight = c.maxH;
    const std::string path = folder / "picture.jpg";
    // A gentle picture: red runs from 0 to 255 across it, green from 0 to 255 down it.
    std::vector<uint8_t> rgb;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        rgb.insert(rgb.end(), {static_cast<uint8_t>(x * 255 / c.width), static_cast<uint8_t>(y * 255 / c.height), 90});
    ASSERT_TRUE(CrWriteJpegFile(path.c_str(), c.width, c.height, rgb.data(), 100));

    ReadOutput fitted;
    int32_t declaredW = 0, declaredH = 0;
    ASSERT_TRUE(CrReadJpegTexture(path.c_str(), &fitted.width, &fitted.height, &fitted.pixels, &declaredW, &declaredH));
    EXPECT_EQ(declaredW, c.width);
    EXPECT_EQ(declaredH, c.height);
    ASSERT_EQ(fitted.width, c.keptW);
    ASSERT_EQ(fitted.height, c.keptH);

    CrImage whole;
    ASSERT_TRUE(CrReadJpegImage(path.c_str(), &whole));
    whole.Resize(c.keptW, c.keptH);
    ASSERT_FALSE(CrFailed());
    long total = 0;
    for (int y = 0; y < c.keptH; ++y)
      for (int x = 0; x < c.keptW; ++x) {
        const uint8_t* a = fitted.At(x, y);
        const uint8_t* b = whole.PixelAt(x, y);
        for (int k = 0; k < 3; ++k) total += std::abs(a[k] - b[k]);
        ASSERT_EQ(a[3], 255);
      }
    // An upside-down or mirrored picture is off by about 85 on average.
    EXPECT_LE(double(total) / (c.keptW * c.keptH * 3), 1.5);
  }
}

TEST_F(CrJpegTextureTest, PicturesThatNeedTooMuchCodecMemoryAreRefused) {
  // A progressive picture keeps every coefficient until its last scan: declared at
  // 8192 x 8192 it would need 192 MiB before a byte of its data is read.
  const std::string path = folder / "progressive.jpg";
  const std::vector<uint8_t> small = ProgressiveJpeg(path, 16, 16);
  const std::size_t frame = FrameMarkerAt(small, 0xC2);
  ASSERT_NE(frame, 0u);
  struct Case {
    uint16_t side;
    int32_t failure;
  };
  // Declared at 1024 x 1024 it may have its memory, and then runs out of data.
  const Case cases[] = {{8192, kCrJpegTooLarge}, {1024, JWRN_HIT_MARKER}, {16, kCrJpegOk}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    std::vector<uint8_t> bytes = small;
    Redeclare(bytes, frame, c.side, c.side);
    WriteBytes(path, bytes);
    ReadOutput out;
    EXPECT_EQ(CrReadJpegTexture(path.c_str(), &out.width, &out.height, &out.pixels, nullptr, nullptr, &out.failure),
              c.failure == kCrJpegOk);
    EXPECT_EQ(out.failure, c.failure);
    ReadOutput whole;
    EXPECT_EQ(whole.Read(path), c.failure == kCrJpegOk);
    EXPECT_EQ(whole.failure, c.failure);
    EXPECT_FALSE(CrFailed());
  }
}

}  // namespace
