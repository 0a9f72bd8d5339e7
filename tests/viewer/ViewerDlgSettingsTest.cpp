/*
 * Checks how viewer settings travel between a ViewerSettings struct and a registry store kept in a
 * temporary folder. Most tests save a struct, load it into another one and compare the fields;
 * some also read the stored tree directly, or write raw values to it, so that the stored form is
 * pinned down apart from the load code. The last two tests cover deletion, which must also remove
 * parent keys left empty and report through the message box service. Each test gets its own
 * fixture and so its own store.
 */
#include "viewer/ViewerDlgSettings.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "tests/viewer/ViewerTestSupport.h"

namespace {

using platform::RegistryKey;
using platform::RegistryStore;
using platform::RegistryTree;
using viewertest::TempDir;

const char* const kSection = "/opt/works/viewer one";
// A backslash separates key levels while a forward slash is an ordinary character, so the whole
// path in kSection names a single key directly below the product key.
const std::string kSectionKey = std::string(kRegistryProductKey) + "\\" + kSection;

class ViewerDlgSettingsTest : public testing::Test {
 protected:
  // Member order matters: store builds its path from dir, and scoped is given the address of box.
  // Destruction runs in reverse, so scoped is gone before the box it points to.
  TempDir dir;
  RegistryStore store{dir / "registry"};
  viewertest::RecordingMessageBox box;
  platform::ScopedService<platform::MessageBox> scoped{&box};

  // Reads the store again on each call and returns the tree by value. A key pointer found in the
  // result is good only while that tree lives, so callers keep the tree in a local or finish
  // within one expression. It uses EXPECT because a failing ASSERT needs a function returning
  // void.
  RegistryTree Tree() const {
    RegistryTree tree;
    EXPECT_TRUE(store.Read(tree));
    return tree;
  }
  // Writes raw values below the product key without going through SaveViewerSettings, for stored
  // states that a save would not produce. A failing ASSERT here leaves only this helper, not the
  // test that called it.
  void Put(const std::string& section, const std::function<void(RegistryKey&)>& fill) {
    ASSERT_TRUE(store.Update([&](RegistryTree& t) {
      fill(*t.Create(std::string(kRegistryProductKey) + "\\" + section));
      return true;
    }));
  }
  // The values mix numbers a 32-bit float holds exactly (-0.5, 1500.75) with ones it must round
  // (1.23456789, 10.1), and include negative integers and a non-ASCII path. Tests also use 640 and
  // 25 from here to recognise fields that a load left alone.
  static ViewerSettings Sample() {
    ViewerSettings s;
    s.angle[0] = 1.23456789;
    s.angle[1] = -0.5;
    s.angle[2] = 3.0e-3;
    s.position[0] = 10.1;
    s.position[1] = -20.2;
    s.position[2] = 30.3;
    s.distance = 1500.75;
    s.cycle = -30000.0;
    s.frame = 7.6;
    s.width = 640;
    s.height = -480;
    s.menuPose = 10003;
    s.menuIntrv = 30002;
    s.menuAutoRot = 20004;
    s.fps = 25;
    s.pose = 4;
    s.anime = 6;
    s.left = -12;
    s.top = 900;
    s.alarmOn = 1;
    s.once = 0;
    s.sound = 1;
    s.action = 1;
    s.timerAct = 3;
    s.timerHour = 23;
    s.timerMinute = 59;
    s.timerWave = "/home/u/音/alarm.wav";
    s.cache = true;
    s.cacheNotice = false;
    s.tool = true;
    return s;
  }
};

// Gives the value a double has after being stored as a 32-bit float: 10.1 comes back as about
// 10.10000038, so comparing with 10.1 itself would fail.
double AsFloat(double v) { return static_cast<double>(static_cast<float>(v)); }

TEST_F(ViewerDlgSettingsTest, SavedSettingsComeBack) {
  const ViewerSettings saved = Sample();
  ASSERT_TRUE(SaveViewerSettings(store, kSection, saved));
  ViewerSettings s;
  ASSERT_TRUE(LoadViewerSettings(store, kSection, 12, s));
  EXPECT_EQ(s.angle[0], 1.2345678806304932) << "the nearest 32-bit float";
  EXPECT_EQ(s.angle[1], -0.5);
  EXPECT_EQ(s.angle[2], AsFloat(3.0e-3));
  EXPECT_EQ(s.position[0], AsFloat(10.1));
  EXPECT_EQ(s.position[1], AsFloat(-20.2));
  EXPECT_EQ(s.position[2], AsFloat(30.3));
  EXPECT_EQ(s.distance, 1500.75);
  EXPECT_EQ(s.cycle, -30000.0);
  EXPECT_EQ(s.frame, AsFloat(7.6));
  EXPECT_EQ(s.width, 640);
  EXPECT_EQ(s.height, -480);
  EXPECT_EQ(s.menuPose, 10003);
  EXPECT_EQ(s.menuIntrv, 30002);
  EXPECT_EQ(s.menuAutoRot, 20004);
  EXPECT_EQ(s.fps, 12) << "a playing animation plays at def.txt's rate";
  EXPECT_EQ(s.pose, 4);
  EXPECT_EQ(s.anime, 6);
  EXPECT_EQ(s.left, -12);
  EXPECT_EQ(s.top, 900);
  EXPECT_EQ(s.alarmOn, 1);
  EXPECT_EQ(s.once, 0);
  EXPECT_EQ(s.sound, 1);
  EXPECT_EQ(s.action, 1);
  EXPECT_EQ(s.timerAct, 3);
  EXPECT_EQ(s.timerHour, 23);
  EXPECT_EQ(s.timerMinute, 59);
  EXPECT_EQ(s.timerWave, "/home/u/音/alarm.wav");
  EXPECT_TRUE(s.cache);
  EXPECT_FALSE(s.cacheNotice);
  EXPECT_TRUE(s.tool);

  // The stored form: float bit patterns, the flag bytes packed from the low byte, flag last.
  const RegistryTree tree = Tree();
  const RegistryKey* key = tree.Find(kSectionKey);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->GetDword("angle0"), std::bit_cast<uint32_t>(1.23456789f));
  // Negative integers are stored as two's complement: 0x100000000 - 0x1E0 (480) = 0xFFFFFE20.
  EXPECT_EQ(key->GetDword("height"), 0xFFFFFE20u);
  // The one zero byte is the second from the low end, for once = 0; alarmOn, sound and action
  // supply the three ones.
  EXPECT_EQ(key->GetDword("timer_flags"), 0x01010001u);
  // The saved rate is stored unchanged. Replacing it with the rate passed by the caller, 12 here,
  // happens on loading.
  EXPECT_EQ(key->GetDword("fps"), 25u);
  EXPECT_EQ(key->GetDword("flag"), 1u);
  // Nine floats, thirteen integers and the wave path, three switches, the four timer flags sharing
  // one value, and the flag itself: 9 + 13 + 1 + 3 + 1 + 1 = 28. Storing another field means
  // raising this count.
  EXPECT_EQ(key->Values().size(), 28u);
}

// The largest finite float is about 3.4e38, so both distances overflow when narrowed; the sign
// must survive.
TEST_F(ViewerDlgSettingsTest, FloatsBeyondTheFloatRangeBecomeInfinite) {
  ViewerSettings saved;
  saved.distance = 1e39;
  saved.cycle = -1e300;
  ASSERT_TRUE(SaveViewerSettings(store, kSection, saved));
  ViewerSettings s;
  ASSERT_TRUE(LoadViewerSettings(store, kSection, 10, s));
  EXPECT_EQ(s.distance, std::numeric_limits<double>::infinity());
  EXPECT_EQ(s.cycle, -std::numeric_limits<double>::infinity());
}

TEST_F(ViewerDlgSettingsTest, FloatValuesAreStoredAsTheNearestFloatsBits) {
  struct Case {
    double value;
    uint32_t bits;
  };
  const Case cases[] = {
      {1.23456789, 0x3F9E0652u},
      {-0.0, 0x80000000u},
      {0x1.fffffep127, 0x7F7FFFFFu},         // the largest float itself
      {0x1.fffffefffffffp127, 0x7F7FFFFFu},  // above it, yet nearer to it than to infinity
      {0x1.ffffffp127, 0x7F800000u},         // halfway: the tie goes to infinity
      {-0x1.ffffffp127, 0xFF800000u},
      {-0x1.fffffefffffffp127, 0xFF7FFFFFu},
      {1e-45, 0x00000001u},  // nearest is the smallest subnormal
      {1e-50, 0x00000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ViewerSettings saved;
    saved.distance = c.value;
    ASSERT_TRUE(SaveViewerSettings(store, kSection, saved));
    EXPECT_EQ(Tree().Find(kSectionKey)->GetDword("dist"), c.bits);
    ViewerSettings s;
    ASSERT_TRUE(LoadViewerSettings(store, kSection, 10, s));
    // Compared as bits because == treats -0.0 and 0.0 as equal and would miss a lost sign.
    EXPECT_EQ(std::bit_cast<uint64_t>(s.distance),
              std::bit_cast<uint64_t>(static_cast<double>(std::bit_cast<float>(c.bits))));
  }
  // NaN stands outside the table since it has many bit patterns; only its being NaN after the
  // round trip is required.
  ViewerSettings saved;
  saved.frame = std::numeric_limits<double>::quiet_NaN();
  ASSERT_TRUE(SaveViewerSettings(store, kSection, saved));
  ViewerSettings s;
  ASSERT_TRUE(LoadViewerSettings(store, kSection, 10, s));
  EXPECT_TRUE(std::isnan(s.frame));
}

TEST_F(ViewerDlgSettingsTest, FlagGatesTheWholeSection) {
  struct Case {
    const char* name;
    std::optional<uint32_t> flag;
    bool loaded;
  };
  const Case cases[] = {
      {"flag missing", std::nullopt, false}, {"flag 0", 0, false}, {"flag 1", 1, true}, {"flag 5", 5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the section so that each case sees just the values written below; the first case
    // finds nothing to delete, and the result is ignored.
    ASSERT_TRUE(store.Update([](RegistryTree& t) {
      t.DeleteKey(kSectionKey);
      return true;
    }));
    Put(kSection, [&](RegistryKey& k) {
      k.SetDword("width", 333);
      k.SetDword("fps", 7);
      k.SetDword("cache", 2);
      k.SetDword("tool", 1);
      k.SetString("x", "not a number");
      if (c.flag) k.SetDword("flag", *c.flag);
    });
    // Starts from non-zero values, so a field that reads as 0 afterwards was overwritten by the
    // load, and one still at its sample value was not touched.
    ViewerSettings s = Sample();
    EXPECT_EQ(LoadViewerSettings(store, kSection, 9, s), c.loaded);
    if (!c.loaded) {
      EXPECT_EQ(s.width, 640) << "defaults stay";
      EXPECT_EQ(s.fps, 25);
      continue;
    }
    EXPECT_EQ(s.width, 333);
    EXPECT_EQ(s.fps, 9) << "any stored rate other than 0 plays at def.txt's rate";
    EXPECT_FALSE(s.cache) << "on only when exactly 1";
    EXPECT_TRUE(s.tool);
    // Missing values, and values of the wrong kind, read as 0.
    EXPECT_EQ(s.position[0], 0.0);
    EXPECT_EQ(s.angle[0], 0.0);
    EXPECT_EQ(s.menuPose, 0);
    EXPECT_EQ(s.alarmOn, 0);
    EXPECT_EQ(s.timerWave, "");
  }
  // The section with flag 5 is still stored at this point, so the refusal comes from the different
  // section name alone.
  ViewerSettings s = Sample();
  EXPECT_FALSE(LoadViewerSettings(store, "/another/copy", 9, s)) << "a moved copy starts with defaults";
  EXPECT_EQ(s.width, 640);
}

// A rate of 0 is the exception to the replacement by the caller's rate: 15 is passed, yet 0 comes
// back.
TEST_F(ViewerDlgSettingsTest, StoppedAnimationStaysStopped) {
  ViewerSettings saved = Sample();
  saved.fps = 0;
  ASSERT_TRUE(SaveViewerSettings(store, kSection, saved));
  ViewerSettings s;
  ASSERT_TRUE(LoadViewerSettings(store, kSection, 15, s));
  EXPECT_EQ(s.fps, 0);
}

// RegistrySection turns backslashes into forward slashes; left in, they would split the program
// path into nested keys instead of one key for each copy.
TEST_F(ViewerDlgSettingsTest, EveryCopyHasItsOwnSection) {
  EXPECT_EQ(RegistrySection("C:\\Works\\viewer.exe"), "C:/Works/viewer.exe");
  EXPECT_EQ(RegistrySection("/opt/a\\b/viewer"), "/opt/a/b/viewer");
  ViewerSettings a = Sample(), b = Sample();
  b.width = 1;
  ASSERT_TRUE(SaveViewerSettings(store, RegistrySection("/w/one/viewer"), a));
  ASSERT_TRUE(SaveViewerSettings(store, RegistrySection("/w/two/viewer"), b));
  ViewerSettings s;
  ASSERT_TRUE(LoadViewerSettings(store, "/w/one/viewer", 10, s));
  EXPECT_EQ(s.width, 640);
  ASSERT_TRUE(LoadViewerSettings(store, "/w/two/viewer", 10, s));
  EXPECT_EQ(s.width, 1);
  EXPECT_FALSE(SaveViewerSettings(store, "", a));
}

TEST_F(ViewerDlgSettingsTest, DeletingSectionsRemovesEmptiedKeys) {
  ASSERT_TRUE(SaveViewerSettings(store, "/w/one", Sample()));
  ASSERT_TRUE(SaveViewerSettings(store, "/w/two", Sample()));

  ASSERT_TRUE(DeleteViewerSettings(store, "/w/one"));
  ASSERT_EQ(box.shown.size(), 1u);
  EXPECT_EQ(box.shown[0].text, "レジストリ設定を削除しました");
  EXPECT_EQ(box.shown[0].caption, "レジストリの削除");
  EXPECT_EQ(box.shown[0].style, platform::kMbOk | platform::kMbIconInformation);
  EXPECT_EQ(Tree().Find(kRegistryProductKey)->SubKeyNames(), std::vector<std::string>{"/w/two"});

  ASSERT_TRUE(DeleteViewerSettings(store, "/w/two"));
  // Removal climbs from the section through the product key to the company key as each becomes
  // empty, and stops at Software, which stays.
  EXPECT_EQ(Tree().Find(kRegistryCompanyKey), nullptr) << "the last copy takes the product and company keys";
  EXPECT_FALSE(Tree().Find("Software")->HasSubKeys());

  // Emptied so that the final check covers just the two calls that find nothing: they must fail
  // without showing a box.
  box.shown.clear();
  EXPECT_FALSE(DeleteViewerSettings(store, "/w/two")) << "no product key: nothing to do";
  EXPECT_FALSE(DeleteAllViewerSettings(store));
  EXPECT_TRUE(box.shown.empty());
}

TEST_F(ViewerDlgSettingsTest, DeletingAllSectionsRemovesEmptiedKeys) {
  struct Case {
    const char* name;
    bool otherProduct;  // another product of the same company keeps the company key
  };
  // Both cases share one store, so the first must leave no company key behind for the second to
  // start clean.
  for (const Case& c : {Case{"alone", false}, Case{"with a sibling product", true}}) {
    SCOPED_TRACE(c.name);
    box.shown.clear();
    for (const char* section : {"/a", "/b", "/c/d"}) ASSERT_TRUE(SaveViewerSettings(store, section, Sample()));
    if (c.otherProduct) {
      ASSERT_TRUE(store.Update([](RegistryTree& t) {
        t.Create(std::string(kRegistryCompanyKey) + "\\Other")->SetDword("v", 1);
        return true;
      }));
    }
    ASSERT_TRUE(DeleteAllViewerSettings(store));
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].text, "レジストリ設定を完全に削除しました");
    EXPECT_EQ(box.shown[0].caption, "レジストリの削除");
    const RegistryTree tree = Tree();
    EXPECT_EQ(tree.Find(kRegistryProductKey), nullptr);
    if (c.otherProduct) {
      ASSERT_NE(tree.Find(kRegistryCompanyKey), nullptr);
      EXPECT_EQ(tree.Find(kRegistryCompanyKey)->SubKeyNames(), std::vector<std::string>{"Other"});
      // Removes the sibling first and then its parent, leaving no company key for a case added
      // after this one. If either deletion fails, the function returns false.
      ASSERT_TRUE(store.Update([](RegistryTree& t) {
        return t.DeleteKey(std::string(kRegistryCompanyKey) + "\\Other") && t.DeleteKey(kRegistryCompanyKey);
      }));
    } else {
      EXPECT_EQ(tree.Find(kRegistryCompanyKey), nullptr);
      EXPECT_FALSE(tree.Find("Software")->HasSubKeys());
    }
  }
}

}  // namespace
