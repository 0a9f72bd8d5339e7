/*
 * Exercises the region, text, path, keyboard and cursor helpers against fixed inputs with results
 * worked out by hand. Where a helper reaches the platform, a fake or recorder is installed through
 * a ScopedService for the length of a scope, and the test then reads back what the helper asked of
 * it. Path helpers take length-prefixed strings, which Lp builds and Text unpacks. Output buffers
 * are filled with a marker first, so that "left alone", "emptied" and "zero-filled" can be told
 * apart.
 */
#include "engine/base/CrOSUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/base/CrError.h"
#include "platform/Cursor.h"
#include "platform/KeyState.h"
#include "platform/StringTable.h"

namespace {

// A string table that holds "text <id>" for the ids it is given.
class FakeStringTable final : public platform::StringTable {
 public:
  std::string Load(uint32_t id) override {
    requested.push_back(id);
    return held.count(id) ? "text " + std::to_string(id) : std::string();
  }
  std::set<uint32_t> held;
  // Holds each id asked for, misses included, in call order, so a test can also prove that no
  // lookup was made.
  std::vector<uint32_t> requested;
};

class FakeKeys final : public platform::KeyState {
 public:
  bool IsDown(int32_t key) override { return down.count(key) != 0; }
  std::set<int32_t> down;
};

class RecordingCursor final : public platform::Cursor {
 public:
  void Set(platform::CursorShape shape) override { shapes.push_back(shape); }
  std::vector<platform::CursorShape> shapes;
};

// A length-prefixed string.
std::vector<uint8_t> Lp(const std::string& text) {
  // The filler behind the text is non-zero, so a helper that reads past the length byte meets junk
  // instead of a convenient NUL. The text may have at most 255 characters: the length takes one of
  // the 256 bytes.
  std::vector<uint8_t> s(256, 0xEE);
  s[0] = static_cast<uint8_t>(text.size());
  std::memcpy(s.data() + 1, text.data(), text.size());
  return s;
}

std::string Text(const std::vector<uint8_t>& lp) { return std::string(lp.begin() + 1, lp.begin() + 1 + lp[0]); }

TEST(CrOSUtilsTest, PolygonRegionHoldsItsCentroid) {
  CrMVec3Array triangle;
  ASSERT_TRUE(triangle.Add({10.2, 10.0, 0}));
  ASSERT_TRUE(triangle.Add({50.0, 12.0, 0}));
  ASSERT_TRUE(triangle.Add({20.0, 40.0, 0}));
  CrRgn region;
  ASSERT_TRUE(region.CreateFromPolygon(3, triangle));
  // The mean of the corners: (10.2 + 50 + 20) / 3 is about 26.7 and (10 + 12 + 40) / 3 about 20.7.
  EXPECT_TRUE(region.ContainsPoint({26.7, 20.7, 0}));  // centroid
  EXPECT_FALSE(region.ContainsPoint({500.0, 500.0, 0}));
  EXPECT_FALSE(region.ContainsPoint({45.0, 35.0, 0}));  // inside the bounding box only
  // Coordinates this large fit no integer type, so the lookup must reject them without wrapping
  // them into the region.
  EXPECT_FALSE(region.ContainsPoint({-1e300, 1e300, 0}));
}

TEST(CrOSUtilsTest, PolygonRegionFillsOverlapsByWinding) {
  // A five-pointed star drawn in one stroke: its centre is circled twice, which the
  // winding rule keeps inside.
  CrMVec3Array star;
  const double pts[5][2] = {{50, 0}, {79, 90}, {2, 35}, {98, 35}, {21, 90}};
  for (const auto& p : pts) ASSERT_TRUE(star.Add({p[0], p[1], 0}));
  CrRgn region;
  ASSERT_TRUE(region.CreateFromPolygon(5, star));
  // The winding number here is 2; an even-odd fill would count this point as outside.
  EXPECT_TRUE(region.ContainsPoint({50, 50, 0}));
  EXPECT_TRUE(region.ContainsPoint({50, 10, 0}));  // in a tip
  EXPECT_FALSE(region.ContainsPoint({5, 80, 0}));
}

TEST(CrOSUtilsTest, PolygonRegionNeedsThreePoints) {
  CrMVec3Array points;
  ASSERT_TRUE(points.Add({0, 0, 0}));
  ASSERT_TRUE(points.Add({10, 0, 0}));
  CrRgn region;
  EXPECT_FALSE(region.CreateFromPolygon(2, points));
  EXPECT_FALSE(region.CreateFromPolygon(9, points));  // more than there are
  // After both refusals the region must still be empty, even for a point on the line between the
  // two corners.
  EXPECT_FALSE(region.ContainsPoint({5, 0, 0}));
}

TEST(CrOSUtilsTest, MessageTextsComeFromTheirCategoryRange) {
  // Declared before the scoped service, so it is destroyed after it and stays valid while
  // installed.
  FakeStringTable table;
  table.held = {33769, 62101};
  platform::ScopedService<platform::StringTable> scoped(&table);
  struct Case {
    int32_t category, index;
    std::string want;
  };
  const Case cases[] = {
      {500, 3, "text 33769"}, {544, 1, "text 62101"}, {200, 1, ""},            // held, held, not held
      {500, 0, "untouched"},  {499, 3, "untouched"},  {544, -5, "untouched"},  // left alone
  };
  for (const Case& c : cases) {
    char out[64] = "untouched";
    CrLoadMessageText(out, sizeof out, c.category, &c.index);
    EXPECT_EQ(std::string(out), c.want) << c.category << "/" << c.index;
  }
  char out[64] = "untouched";
  CrLoadMessageText(out, sizeof out, 500, nullptr);
  EXPECT_STREQ(out, "untouched");
  // One id for each of the first three cases, in order. The three rejected pairs and the null
  // index return before the table is asked.
  EXPECT_EQ(table.requested, (std::vector<uint32_t>{33769, 62101, 33913}));
}

TEST(CrOSUtilsTest, StringResourceIsCutToTheBuffer) {
  FakeStringTable table;
  table.held = {160};
  platform::ScopedService<platform::StringTable> scoped(&table);
  // Room for five characters and the NUL, so "text 160" is cut behind the blank.
  char small[6];
  CrLoadStringResource(small, sizeof small, 160);
  EXPECT_STREQ(small, "text ");
  char out[32] = "x";
  CrLoadStringResource(out, sizeof out, 161);
  EXPECT_STREQ(out, "");
  // Without a table of our own the program holds no texts.
  platform::ScopedService<platform::StringTable> none(nullptr);
  CrLoadStringResource(out, sizeof out, 160);
  EXPECT_STREQ(out, "");
}

TEST(CrOSUtilsTest, SameFolderComparesTheTextBeforeTheLastSeparator) {
  struct Case {
    std::string a, b;
    bool same;
  };
  // Both separators count, letter case matters, and a shared prefix such as "/tmp/x" and "/tmp/xy"
  // is not enough. Without a separator the whole texts are compared, so "a.qxt" matches only
  // itself.
  const Case cases[] = {
      {"C:\\work\\a.qxt", "C:\\work\\b.jpg", true},
      {"C:\\work\\a.qxt", "C:\\Work\\a.qxt", false},
      {"a.qxt", "b.qxt", false},
      {"a.qxt", "a.qxt", true},
      {"/tmp/x/pose1.qxw", "/tmp/x/anime2.qxw", true},
      {"/tmp/x/a", "/tmp/xy/a", false},
      {"", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(CrSameFolder(Lp(c.a).data(), Lp(c.b).data()), c.same) << c.a << " | " << c.b;
}

TEST(CrOSUtilsTest, ExtensionsAreFoundAndReplacedAtTheLastDot) {
  char out[16];
  // The dot in the folder name must lose to the later one. The length byte counts in the index:
  // 'q' is character 13 of the text, counted from zero, and thus byte 14 of the path.
  EXPECT_EQ(CrGetExtension(Lp("dir.v2\\model.qxt").data(), out, sizeof out),
            14);  // the index in path just behind the dot
  EXPECT_STREQ(out, "qxt");
  EXPECT_EQ(CrGetExtension(Lp("noext").data(), out, sizeof out), 0);
  EXPECT_STREQ(out, "");

  std::vector<uint8_t> path = Lp("model.qxt");
  EXPECT_EQ(CrSetExtension(path.data(), 3, "JPG"), 3);
  EXPECT_EQ(Text(path), "model.JPG");
  path = Lp("model");
  // With no dot to replace, one is appended along with the extension; the result counts the
  // extension's characters without the dot.
  EXPECT_EQ(CrSetExtension(path.data(), 2, "ab"), 2);
  EXPECT_EQ(Text(path), "model.ab");
  // Near the 255-character limit the extension is cut.
  path = Lp(std::string(252, 'a'));
  // 252 characters and the dot make 253, which leaves room for two of the five.
  EXPECT_EQ(CrSetExtension(path.data(), 5, "abcde"), 2);
  EXPECT_EQ(path[0], 255);
  EXPECT_EQ(Text(path).substr(250), "aa.ab");
}

TEST(CrOSUtilsTest, CopyStringToBufferClearsTheRest) {
  char out[255];
  std::memset(out, 'x', sizeof out);
  CrCopyStringToBuffer("abc", out);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(out[254], 0);
  const std::string full(255, 'z');
  CrCopyStringToBuffer(full.c_str(), out);
  // A text of 255 characters fills the buffer and leaves no NUL, so the comparison must give the
  // length.
  EXPECT_EQ(std::string(out, 255), full);
  const std::string tooLong(256, 'z');
  // One character more ends the process. The death test runs the call in a child process and
  // matches the message on its error output.
  EXPECT_EXIT(CrCopyStringToBuffer(tooLong.c_str(), out), testing::ExitedWithCode(kCrInternalErrorExitStatus),
              "CrOSUtils [0-9]+");
}

TEST(CrOSUtilsTest, ModifierKeysAndCursorsGoThroughThePlatform) {
  // Must come before the fake is installed, as it checks the default service.
  EXPECT_FALSE(CrModifierKeyDown(platform::kVkShift));  // headless: nothing is held
  FakeKeys keys;
  keys.down = {platform::kVkControl};
  platform::ScopedService<platform::KeyState> scopedKeys(&keys);
  EXPECT_TRUE(CrModifierKeyDown(17));
  EXPECT_FALSE(CrModifierKeyDown(16));
  EXPECT_FALSE(CrModifierKeyDown(18));

  RecordingCursor cursor;
  platform::ScopedService<platform::Cursor> scopedCursor(&cursor);
  CrCursorHolder holder;
  holder.Set();
  holder.SetArrow();
  // Exactly two shapes: constructing the holder sets none.
  EXPECT_EQ(cursor.shapes,
            (std::vector<platform::CursorShape>{platform::CursorShape::kWait, platform::CursorShape::kArrow}));
}

}  // namespace
