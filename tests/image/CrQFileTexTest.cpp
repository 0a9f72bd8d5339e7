// The texture-picture writers: each picture read back by Qt's image reader with the same
// pixels, the byte rules of the headers and pixels, and writes that fail (a full device,
// a place that cannot be written, a file-size limit reached part-way) throwing without
// harming the picture that was there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/base/EngineGlobals.h"
#include "engine/image/CrQFileTexBMP128.h"
#include "engine/image/CrQFileTexPPM.h"
#include "engine/image/CrQFileTexTGA.h"
#include "engine/model/CrMShader.h"
#include "tests/support/StreamFiles.h"

namespace {

struct Pixel {
  uint8_t r, g, b, a;
};

// A material holding a w x h picture; pixel(x, y) gives the colour with y counted from
// the top, so the block (bottom-up) gets the last picture row first.
template <class F>
std::unique_ptr<CrMShader> Texture(int32_t w, int32_t h, F pixel) {
  auto shader = std::make_unique<CrMShader>();
  shader->imageWidth = w;
  shader->imageHeight = h;
  shader->pixels = static_cast<uint8_t*>(CrAlloc(static_cast<size_t>(w) * h * 4));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const Pixel p = pixel(x, y);
      uint8_t* d = shader->pixels + (static_cast<size_t>(h - 1 - y) * w + x) * 4;
      d[0] = p.r;
      d[1] = p.g;
      d[2] = p.b;
      d[3] = p.a;
    }
  return shader;
}

std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the texture with the writer as the document save does: write, then flush and
// close (the BMP writer finishes its file itself).
template <class Writer>
void WriteWith(const std::string& path, CrMShader* shader) {
  Writer writer(path, kCrFileCreateWrite);
  writer.WriteImage(CrTexturePicture{shader->pixels, shader->imageWidth, shader->imageHeight});
  writer.FlushAndClose();
}

void WriteKind(int kind, const std::string& path, CrMShader* shader) {
  if (kind == 0) WriteWith<CrQFileTexTGA>(path, shader);
  if (kind == 1) WriteWith<CrQFileTexPPM>(path, shader);
  if (kind == 2) WriteWith<CrQFileTexBMP128>(path, shader);
}

class CrQFileTexTest : public testing::Test {
 protected:
  void SetUp() override {
    CrClearError();
    gEngine.textureSwitch = 1;
  }
  StreamFiles files_;
};

TEST_F(CrQFileTexTest, EachPictureReadsBackWithItsPixels) {
  // Values that the byte rules leave alone (no 0x20, no 0xFF); for the palette picture the
  // palette's own colours, which it keeps exactly.
  auto free = [](int x, int y) {
    return Pixel{static_cast<uint8_t>(10 + 40 * x), static_cast<uint8_t>(200 - 30 * y),
                 static_cast<uint8_t>(7 * x + 13 * y + 1), static_cast<uint8_t>(x == 0 ? 254 : 100 + y)};
  };
  auto cube = [](int x, int y) {
    return Pixel{static_cast<uint8_t>(51 * (x % 6)), static_cast<uint8_t>(51 * (y % 6)),
                 static_cast<uint8_t>(51 * ((x + y) % 6)), 255};
  };
  struct Case {
    const char* name;
    int kind;
    const char* format;
    bool alpha;
    bool palette;
  };
  const Case cases[] = {
      {"tga", 0, "TGA", true, false}, {"ppm", 1, "PPM", false, false}, {"bmp", 2, "BMP", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An odd width, so that BMP rows need padding, and more rows than one.
    const int w = 5, h = 3;
    auto shader = c.palette ? Texture(w, h, cube) : Texture(w, h, free);
    const std::string path = files_.PathOf(std::string("pic.") + c.name);
    WriteKind(c.kind, path, shader.get());
    std::string readPath = path;
    if (c.kind == 0) {
      // Qt's reader takes only TGA 2.0 files, which end in a 26-byte footer (no extension
      // or developer area, then the signature). A copy gets it; the header and pixels the
      // reader decodes are the writer's own.
      readPath = path + "2.tga";
      std::vector<uint8_t> bytes = Bytes(path);
      bytes.resize(bytes.size() + 8, 0);
      const char signature[] = "TRUEVISION-XFILE.";
      bytes.insert(bytes.end(), signature, signature + sizeof signature);
      std::ofstream(readPath, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(readPath), c.format));
    ASSERT_EQ(image.width(), w);
    ASSERT_EQ(image.height(), h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const Pixel p = c.palette ? cube(x, y) : free(x, y);
        const QRgb q = image.pixel(x, y);
        EXPECT_EQ(qRed(q), p.r) << x << "," << y;
        EXPECT_EQ(qGreen(q), p.g) << x << "," << y;
        EXPECT_EQ(qBlue(q), p.b) << x << "," << y;
        if (c.alpha) {
          EXPECT_EQ(qAlpha(q), p.a) << x << "," << y;
        }
      }
    // Nothing is left beside the picture.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(files_.PathOf(""))) entries += !e.path().empty();
    EXPECT_EQ(entries, c.kind == 0 ? 2 : 1);
    std::filesystem::remove(path);
    if (c.kind == 0) std::filesystem::remove(readPath);
  }
}

TEST_F(CrQFileTexTest, HeadersAndTheTwoByteRules) {
  auto red = Texture(1, 1, [](int, int) { return Pixel{255, 0, 0, 255}; });
  WriteWith<CrQFileTexTGA>(files_.PathOf("red.tga"), red.get());
  const std::vector<uint8_t> tga = Bytes(files_.PathOf("red.tga"));
  const std::vector<uint8_t> tgaExpected = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 32, 0x28, 0, 0, 0xFE, 0xFE};
  EXPECT_EQ(tga, tgaExpected);

  WriteWith<CrQFileTexPPM>(files_.PathOf("red.ppm"), red.get());
  std::vector<uint8_t> ppmExpected = {'P', '6', ' ', '1', ' ', '1', ' ', '2', '5', '5', ' ', 0xFE, 0, 0};
  EXPECT_EQ(Bytes(files_.PathOf("red.ppm")), ppmExpected);

  // A byte of 32 is stored as 33 in both.
  auto space = Texture(2, 1, [](int x, int) { return Pixel{32, static_cast<uint8_t>(x), 32, 32}; });
  WriteWith<CrQFileTexTGA>(files_.PathOf("space.tga"), space.get());
  WriteWith<CrQFileTexPPM>(files_.PathOf("space.ppm"), space.get());
  const std::vector<uint8_t> t = Bytes(files_.PathOf("space.tga"));
  ASSERT_EQ(t.size(), 18u + 8u);
  EXPECT_EQ(std::vector<uint8_t>(t.begin() + 18, t.end()), (std::vector<uint8_t>{33, 0, 33, 33, 33, 1, 33, 33}));
  const std::vector<uint8_t> p = Bytes(files_.PathOf("space.ppm"));
  ASSERT_EQ(p.size(), 11u + 6u);
  EXPECT_EQ(std::vector<uint8_t>(p.begin() + 11, p.end()), (std::vector<uint8_t>{33, 0, 33, 33, 1, 33}));

  // The BMP: file size 54 + 1024 + padded rows, bits at 1078, 8 bits per pixel.
  auto wide = Texture(3, 2, [](int, int) { return Pixel{0, 0, 0, 255}; });
  WriteWith<CrQFileTexBMP128>(files_.PathOf("wide.bmp"), wide.get());
  const std::vector<uint8_t> b = Bytes(files_.PathOf("wide.bmp"));
  ASSERT_EQ(b.size(), 54u + 1024u + 4u * 2u);
  auto le32 = [&](size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24; };
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  EXPECT_EQ(le32(2), 54 + 1024 + 8);
  EXPECT_EQ(le32(10), 54 + 1024);
  EXPECT_EQ(le32(14), 40);
  EXPECT_EQ(b[28], 8);
  EXPECT_EQ(le32(34), 8);  // image size: two rows of four bytes
}

TEST_F(CrQFileTexTest, ThePaletteTakesTheNearestColour) {
  struct Case {
    Pixel in;
    uint8_t r, g, b;
  };
  // Cube colours stay; others go to the nearest cube colour or grey.
  const Case cases[] = {{{0, 0, 0, 255}, 0, 0, 0},           {{255, 255, 255, 255}, 255, 255, 255},
                        {{204, 51, 153, 255}, 204, 51, 153}, {{210, 40, 160, 255}, 204, 51, 153},
                        {{30, 30, 30, 255}, 28, 28, 28},     {{100, 100, 100, 255}, 102, 102, 102}};
  for (const Case& c : cases) {
    uint8_t rgb[3];
    CrQFileTexBMP128::PaletteColour(CrQFileTexBMP128::NearestIndex(c.in.r, c.in.g, c.in.b), rgb);
    EXPECT_EQ(rgb[0], c.r) << int(c.in.r);
    EXPECT_EQ(rgb[1], c.g) << int(c.in.r);
    EXPECT_EQ(rgb[2], c.b) << int(c.in.r);
  }
  // The 256 entries are all different.
  std::vector<int> seen;
  for (int i = 0; i < CrQFileTexBMP128::kPaletteSize; ++i) {
    uint8_t rgb[3];
    CrQFileTexBMP128::PaletteColour(i, rgb);
    seen.push_back(rgb[0] << 16 | rgb[1] << 8 | rgb[2]);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

TEST_F(CrQFileTexTest, AFullDeviceOrAnUnwritablePlaceThrows) {
  auto shader = Texture(4, 4, [](int x, int y) {
    return Pixel{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 1, 2};
  });
  // A device is no picture to replace: refused before a byte is written, and the device
  // node stays.
  for (int kind = 0; kind < 3; ++kind) {
    try {
      WriteKind(kind, "/dev/full", shader.get());
      ADD_FAILURE() << kind << ": written to a device";
    } catch (const CrFileException& e) {
      EXPECT_EQ(e.cause(), CrFileException::kOpenFailed) << kind;
    }
  }
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
  // A place that cannot be written, even by the system's administrator: the picture there
  // stays as it was.
  const std::vector<uint8_t> before = Bytes("/proc/version");
  ASSERT_FALSE(before.empty());
  for (int kind = 0; kind < 3; ++kind)
    EXPECT_THROW(WriteKind(kind, "/proc/version", shader.get()), CrFileException) << kind;
  EXPECT_EQ(Bytes("/proc/version"), before);
  EXPECT_THROW(WriteKind(0, files_.PathOf("no-such-folder/pic.tga"), shader.get()), CrFileException);
}

TEST_F(CrQFileTexTest, APictureBehindALinkIsReplacedWhereItIsWithItsMode) {
  auto shader = Texture(2, 2, [](int x, int y) {
    return Pixel{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 1, 2};
  });
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    const std::string real = files_.PathOf("real.pic"), link = files_.PathOf("link.pic");
    files_.Store("real.pic", {'o', 'l', 'd'});
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(symlink("real.pic", link.c_str()), 0);
    WriteKind(kind, link, shader.get());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_GT(Bytes(real).size(), 3u);
    struct stat st;
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(files_.PathOf(""))) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"link.pic", "real.pic"}));
    std::filesystem::remove(link);
    std::filesystem::remove(real);
  }
}

TEST_F(CrQFileTexTest, AWriteThatFailsPartWayLeavesTheOldPicture) {
  // A 64 x 64 picture under a file-size limit of 4 KiB: the write fails part-way, in a
  // child process so that the limit stays there.
  auto shader = Texture(64, 64, [](int x, int y) {
    return Pixel{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 1, 2};
  });
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    const std::string path = files_.PathOf("pic.old");
    const std::vector<uint8_t> old = {'o', 'l', 'd', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'};
    files_.Store("pic.old", old);
    auto limited = [&] {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit = {4096, 4096};
      setrlimit(RLIMIT_FSIZE, &limit);
      try {
        WriteKind(kind, path, shader.get());
      } catch (const CrFileException&) {
        std::_Exit(3);
      }
      std::_Exit(0);
    };
    EXPECT_EXIT(limited(), testing::ExitedWithCode(3), "");
    EXPECT_EQ(Bytes(path), old);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(files_.PathOf(""))) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"pic.old"});
  }
}

TEST_F(CrQFileTexTest, APictureWithoutPixelsOrWithTexturesOffIsAnInternalError) {
  auto shader = Texture(1, 1, [](int, int) { return Pixel{1, 2, 3, 4}; });
  CrMShader empty;
  const std::string path = files_.PathOf("x.pic");
  EXPECT_EXIT(WriteWith<CrQFileTexTGA>(path, &empty), testing::ExitedWithCode(kCrInternalErrorExitStatus),
              "CrQFileTexTGA");
  EXPECT_EXIT(WriteWith<CrQFileTexPPM>(path, &empty), testing::ExitedWithCode(kCrInternalErrorExitStatus),
              "CrQFileTexPPM");
  gEngine.textureSwitch = 0;
  EXPECT_EXIT(WriteWith<CrQFileTexBMP128>(path, shader.get()), testing::ExitedWithCode(kCrInternalErrorExitStatus),
              "CrQFileTexBMP128");
}

}  // namespace
