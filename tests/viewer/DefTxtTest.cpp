/*
 * Checks how def.txt is read into a DefTxt: text decoding, tolerant parsing, number conversion,
 * defaults and limits. Most tests write bytes to a temporary file and read it through ReadDefTxt;
 * the integer rules are tested directly on ProfileFile. Numbers pass two stages, first conversion
 * to 32 bits and then the limits of the particular setting, so an odd value can be changed twice.
 */
#include "viewer/DefTxt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/viewer/ViewerTestSupport.h"
#include "viewer/ProfileFile.h"

namespace {

using viewertest::TempDir;
using viewertest::WriteFile;

// The temporary folder is gone once this returns, so the result has to hold its own copies of the
// text.
DefTxt DefFrom(const std::string& bytes) {
  TempDir dir;
  WriteFile(dir / "def.txt", bytes);
  return ReadDefTxt(dir / "def.txt");
}

TEST(DefTxtTest, Utf8FileWithMixedCaseNames) {
  const DefTxt def = DefFrom(
      "\xEF\xBB\xBF"  // byte-order mark
      "; made by hand\r\n"
      "[VIEWER]\r\n"
      "  name =  テスト作品 \r\n"
      "COPYRIGHT=\"(c) 2003 作者 \"\r\n"
      "Url=http://example.invalid/~a\\b\r\n"
      "posenumber=3\r\n"
      "fps = 24\r\n"
      "buttonimage=true\r\n"
      "\r\n"
      "[animation]\r\n"
      "NUMBER=2\r\n"
      "Anime1=5\r\n"
      "ANIME2=7\r\n");
  EXPECT_EQ(def.name, "テスト作品");
  // Quotes are dropped but protect the blank before the closing one, whereas the unquoted name
  // above loses the blanks around it.
  EXPECT_EQ(def.copyright, "(c) 2003 作者 ");
  EXPECT_EQ(def.url, "http://example.invalid/~a\\b");
  EXPECT_EQ(def.poseNumber, 3);
  EXPECT_EQ(def.fps, 24);
  EXPECT_TRUE(def.buttonImage);
  EXPECT_EQ(def.animationNumber, 2);
  EXPECT_EQ(def.InBetweenCount(1), 5);
  EXPECT_EQ(def.InBetweenCount(2), 7);
  EXPECT_EQ(def.InBetweenCount(3), 0);
}

TEST(DefTxtTest, ShiftJisFileIsConvertedToUtf8) {
  // "テスト" and "ソ表ゾ": the second bytes of ソ, 表 and ゾ are '\', '\' and ']' in ASCII.
  const DefTxt def = DefFrom(
      "[viewer]\r\n"
      "NAME=\x83\x65\x83\x58\x83\x67\r\n"
      "copyRight=\x83\x5C\x95\x5C\x83\x5D\r\n"
      "Url=C:\\\x95\x5C\\~x\r\n"
      "POSENUMBER=2\r\n"
      "fPs=15\r\n"
      "ButtonImage=true\r\n"
      "[ANIMATION]\r\n"
      "number=1\r\n"
      "ANIME1=250\r\n");
  EXPECT_EQ(def.name, "テスト");
  EXPECT_EQ(def.copyright, "ソ表ゾ");
  EXPECT_EQ(def.url, "C:\\表\\~x") << "0x5C and 0x7E stay backslash and tilde in code page 932";
  EXPECT_EQ(def.poseNumber, 2);
  EXPECT_EQ(def.fps, 15);
  EXPECT_TRUE(def.buttonImage);
  EXPECT_EQ(def.animationNumber, 1);
  EXPECT_EQ(def.InBetweenCount(1), 200);
}

TEST(DefTxtTest, BytesOfNeitherEncodingBecomeReplacementCharacters) {
  const DefTxt def = DefFrom("[Viewer]\nName=a\xFF\x83\x65\xA0z\nFPS=12\n");
  // 0xFF and 0xA0 each become U+FFFD, while the pair 83 65 between them still decodes to テ. Bad
  // bytes do not end the reading either: FPS on the next line is found.
  EXPECT_EQ(def.name, "a\xEF\xBF\xBDテ\xEF\xBF\xBDz");
  EXPECT_EQ(def.fps, 12);
}

TEST(DefTxtTest, MissingFileGivesDefaults) {
  TempDir dir;
  const DefTxt def = ReadDefTxt(dir / "def.txt");
  EXPECT_EQ(def.name, "");
  EXPECT_EQ(def.copyright, "");
  EXPECT_EQ(def.url, "");
  EXPECT_EQ(def.poseNumber, 0);
  EXPECT_EQ(def.fps, 10);
  EXPECT_FALSE(def.buttonImage);
  EXPECT_EQ(def.animationNumber, 0);
  EXPECT_EQ(def.InBetweenCount(1), 0);
}

TEST(DefTxtTest, OnlyARegularFileIsRead) {
  // A named pipe would block a reader that waits for its writer; a folder has no text.
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  for (const std::string name : {"pipe", "folder"}) {
    ProfileFile p;
    EXPECT_FALSE(p.Load(dir / name)) << name;
    const DefTxt def = ReadDefTxt(dir / name);
    EXPECT_EQ(def.fps, 10) << name;
    EXPECT_EQ(def.name, "") << name;
  }
  WriteFile(dir / "def.txt", "[Viewer]\nFPS=3\n");
  ASSERT_EQ(symlink((dir / "def.txt").c_str(), (dir / "link").c_str()), 0);
  EXPECT_EQ(ReadDefTxt(dir / "link").fps, 3) << "a link to a file is that file";
}

TEST(DefTxtTest, IntegersReadAsTheSystemReadsThem) {
  struct Case {
    const char* line;
    int32_t value;
  };
  // Conversion stops at the first character that does not fit, so 12abc gives 12 and abc gives 0.
  // Prefixes count in lower case, which makes 0X10 a 0. Large values keep their low 32 bits:
  // 4294967297 is 2^32 + 1 and gives 1. The default 99 appears when the key is missing or its
  // value is empty, even if quoted.
  const Case cases[] = {
      {"N=3", 3},       {"N= 42 ", 42},       {"N=0x10", 16},   {"N=0X10", 0},       {"N=-1", -1},    {"N=+7", 7},
      {"N=12abc", 12},  {"N=abc", 0},         {"N=\"15\"", 15}, {"N=4294967297", 1}, {"N=0b101", 5},  {"N=0o17", 15},
      {"N=-0x10", -16}, {"N=0xffffffff", -1}, {"N=", 99},       {"N", 99},           {"Other=1", 99}, {"N=\"\"", 99},
  };
  for (const Case& c : cases) {
    ProfileFile p;
    p.LoadBytes(std::string("[S]\n") + c.line + "\n");
    EXPECT_EQ(p.GetInt("s", "n", 99), c.value) << c.line;
  }
}

TEST(DefTxtTest, ValuesAreLimited) {
  struct Case {
    const char* text;
    int32_t fps;
    int32_t inBetween;
    bool button;
  };
  // FPS is raised to at least 1, so abc, read as 0, ends as 1, while an empty value takes the
  // default 10. In-between counts are held to 0 through 200, but above 134217728 they become 0
  // instead of 200. ButtonImage needs the exact lower-case word true, after blanks or quotes are
  // removed.
  const Case cases[] = {
      {"", 10, 0, false},
      {"FPS=0\nButtonImage=True\n[Animation]\nanime1=500\n", 1, 200, false},
      {"FPS=-5\nButtonImage=\"true\"\n[Animation]\nanime1=-1\n", 1, 0, true},
      {"FPS=abc\nButtonImage= true \n[Animation]\nanime1=134217729\n", 1, 0, true},
      {"FPS=\nButtonImage=yes\n[Animation]\nanime1=134217728\n", 10, 200, false},
      {"FPS=30\n[Animation]\nanime1=0x7fffffff\n", 30, 0, false},
      {"FPS=1\n[Animation]\nanime1=150\n", 1, 150, false},
  };
  for (const Case& c : cases) {
    const DefTxt def = DefFrom(std::string("[Viewer]\n") + c.text);
    EXPECT_EQ(def.fps, c.fps) << c.text;
    EXPECT_EQ(def.InBetweenCount(1), c.inBetween) << c.text;
    EXPECT_EQ(def.buttonImage, c.button) << c.text;
  }
}

}  // namespace
