// The view's record in the document file: its layout and flags word, the extension of
// newer documents with the background picture's reference, round trips in both integer
// byte orders, and damaged records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "engine/base/CrQFile.h"
#include "engine/base/EngineGlobals.h"
#include "engine/image/CrBitmap.h"
#include "engine/image/CrImage.h"
#include "engine/view/CrQView.h"
#include "platform/MessageBox.h"
#include "tests/support/RecordingMessageBox.h"
#include "tests/support/StreamFiles.h"
#include "tests/support/TestNumbers.h"
#include "tests/view/ViewTestSupport.h"

namespace {

// Size of the record without its extension: 9 four-byte integers and 16 eight-byte doubles, 36 +
// 128 = 164. The two offsets below count from the record's start, and the three background
// channels take four bytes each from 96. A field added to the body moves all of these numbers and
// must be added to Body() as well.
constexpr int kBodySize = 164;
constexpr int kFlagsAt = 92;
constexpr int kBackgroundAt = 96;

// Each byte is widened to uint32_t before its shift, because a byte of 0x80 or more shifted left
// by 24 as a plain int would overflow. There is no bounds check, so callers assert the size first
// or know it from the record they built. The tests use it only on records written with swapMiddle
// at 0.
uint32_t BigEndianAt(const std::vector<uint8_t>& bytes, std::size_t at) {
  return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
         static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// Overwrites four bytes in place, the highest first: i = 0 shifts by 24 and i = 3 by 0. The vector
// must already reach to at + 4.
void PatchBigEndian(std::vector<uint8_t>& bytes, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A record body with the default view's values and the given flags word.
RecordBytes Body(uint32_t flags, int32_t kind = kCrProjectionViewAngle, double eye = 7.0) {
  RecordBytes r;
  // The mode sits at offset 0, the three doubles from 4, the kind at 28 and a second integer at
  // 32. Seven doubles from 36 bring the flags to 92, three zero channels follow from 96, and the
  // last seven doubles run from 108 to 164. The kind and the eye distance are parameters so that
  // damaged bodies can be built too.
  r.I32(2).F64(eye).F64(0.5).F64(1.0).I32(kind).I32(0);
  r.F64(0.7).F64(-0.4).F64(0.0).F64(0.0).F64(0.0).F64(0.0).F64(100.0);
  r.U32(flags).I32(0).I32(0).I32(0);
  r.F64(0.88).F64(-0.88).F64(35.0).F64(-1.57).F64(0.0).F64(0.0).F64(50.0);
  return r;
}

// Bit 0 shows the guides. Bits 5 and 6 hold the texture mode plus one, so 0x40 is mode 1. Bits 8
// to 15 hold the integer setting 5, and bits 16 to 23 the view angle, 0x51 = 81.
constexpr uint32_t kDefaultFlags = 0x00510541;

class CrQViewSettingsTest : public testing::Test {
 protected:
  // The error state and the document version live in the global gEngine and outlast a test, so
  // they are cleared on both sides of it.
  void SetUp() override { CrClearError(); }
  void TearDown() override {
    gEngine.docVersion = 0;
    CrClearError();
  }

  // Writes one record to a new file and returns the file's bytes. The writer takes the version
  // from gEngine, so it is set before the write and stays set for later steps of the test. The
  // file must be flushed and closed before Contents() looks at it.
  std::vector<uint8_t> Written(CrQView& view, int32_t version, bool swap = false, const std::string& name = "doc.qxt") {
    gEngine.docVersion = version;
    std::unique_ptr<CrQFile> file = files.Create(name);
    file->swapMiddle = swap ? 1 : 0;
    view.WriteSettings(*file);
    file->FlushAndClose();
    return files.Contents(name);
  }

  // Reads the bytes into the view as the view list does: the view's context current.
  void Read(CrQView& view, const std::vector<uint8_t>& bytes, int32_t version, bool swap = false,
            const std::string& name = "doc.qxt") {
    // The version and the byte order are not in the record. Both must match those used for
    // writing, or the same bytes are read differently.
    files.Store(name, bytes);
    gEngine.docVersion = version;
    std::unique_ptr<CrQFile> file = files.Open(name);
    file->swapMiddle = swap ? 1 : 0;
    view.MakeCurrent(true);
    view.ReadSettings(*file);
    view.MakeCurrent(false);
  }

  StreamFiles files;
  // The box is declared before the service that points to it. Members are destroyed in reverse
  // order, so the pointer goes out of use before the box does.
  RecordingMessageBox box;
  platform::ScopedService<platform::MessageBox> scoped{&box};
};

TEST_F(CrQViewSettingsTest, DefaultViewWritesTheDefaultFlagsWordAndColours) {
  CrQView view(Sized(8, 8));
  view.SetBackgroundColor(255, 255, 255);
  const std::vector<uint8_t> bytes = Written(view, -4);
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(kBodySize));
  EXPECT_EQ(BigEndianAt(bytes, 0), 2u);                    // display mode
  EXPECT_EQ(BigEndianAt(bytes, 28), 1601u);                // projection kind
  EXPECT_EQ(BigEndianAt(bytes, kFlagsAt), kDefaultFlags);  // guides, texture 1, setting 5, angle 81
  // The record holds 16-bit channels: 255 * 257 = 65535.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(BigEndianAt(bytes, kBackgroundAt + 4 * i), 65535u);
}

TEST_F(CrQViewSettingsTest, ExtensionFollowsForNewerDocumentsWithEachPictureKind) {
  // Only the name decides how the picture is stored, and nothing is loaded in this test, so
  // neither file needs to exist.
  const std::string beside = files.PathOf("pic.bmp");
  const std::string elsewhere = "/elsewhere/far/pic.bmp";
  struct Case {
    const char* what;
    int32_t version;
    const std::string* picture;
    std::size_t size;
    int kind;
  };
  // The extension adds 73 bytes without a picture: 4 for its length L, 1 for the kind, 4 for the
  // name length, 48 for six colours, 4 for the light mode and 12 for three integers. A name adds a
  // fixed 256, giving 329. A kind of -1 in this table means that no extension is expected.
  const Case cases[] = {
      {"older document", -4, nullptr, kBodySize, -1},
      {"older document with a picture", -4, &beside, kBodySize, -1},
      {"no picture", -10, nullptr, kBodySize + 73, 0},
      {"picture beside the document", -10, &beside, kBodySize + 329, 1},
      {"picture elsewhere", -5, &elsewhere, kBodySize + 329, 3},
  };
  for (const Case& c : cases) {
    CrQView view(Sized(8, 8));
    if (c.picture) {
      // release() hands the raw pointer over, so the test no longer frees the image.
      view.SetBackgroundPicture(SolidImage(2, 2, 1, 2, 3).release());
      view.SetPictureFileName(c.picture->c_str());
    }
    const std::vector<uint8_t> bytes = Written(view, c.version);
    ASSERT_EQ(bytes.size(), c.size) << c.what;
    if (c.kind < 0) continue;
    // L counts the bytes behind itself: 73 - 4 = 69 without a picture and 329 - 4 = 325 with one.
    EXPECT_EQ(BigEndianAt(bytes, kBodySize), c.size - kBodySize - 4) << c.what;  // L
    EXPECT_EQ(bytes[kBodySize + 4], c.kind) << c.what;
    EXPECT_EQ(BigEndianAt(bytes, kBodySize + 5), c.kind == 0 ? 0u : 256u) << c.what;
    const char* field = reinterpret_cast<const char*>(bytes.data()) + kBodySize + 9;
    // A picture beside the document is stored by its bare name with a length byte in front, here 7
    // for "pic.bmp". One elsewhere is stored as its full path, ended by a zero byte.
    if (c.kind == 1) {
      EXPECT_EQ(field[0], 7) << c.what;
      EXPECT_EQ(std::string(field + 1, 7), "pic.bmp") << c.what;
    } else if (c.kind == 3) {
      EXPECT_EQ(std::string(field), elsewhere) << c.what;
    }
    // The record's three integers close it: the view's second, third and first.
    EXPECT_EQ(BigEndianAt(bytes, c.size - 12), 2u) << c.what;
    EXPECT_EQ(BigEndianAt(bytes, c.size - 8), 1u) << c.what;
    EXPECT_EQ(BigEndianAt(bytes, c.size - 4), 1u) << c.what;
  }
}

TEST_F(CrQViewSettingsTest, EveryValueRoundTripsInBothByteOrders) {
  struct Case {
    int32_t version;
    bool swap;
  };
  // Versions -1 and -4 have no extension, -5 and -10 do. Each group is tried in both byte orders.
  const Case cases[] = {{-1, false}, {-4, true}, {-5, false}, {-10, true}};
  for (const Case& c : cases) {
    CrQView view(Sized(8, 8));
    view.SetDisplayMode(CrDisplayMode::kSmoothFacesOnly);
    view.SetProjectionKind(kCrProjectionNarrow);
    view.SetViewAngle(60);
    // The kind is saved while it is wide and then set back to narrow, so the current kind and the
    // saved one differ. The reader must bring back narrow as the current one.
    view.SetProjectionKindRaw(kCrProjectionWide);
    view.SaveProjectionKind();
    view.SetProjectionKindRaw(kCrProjectionNarrow);
    view.SetEyeDistance(12.5);
    view.SetZoomDistanceRaw(0.75);
    view.SetViewAngleParameter(2.5);
    view.SetAngles(0.1, -0.2, 0.3);
    view.SetLookAtCentre({1.5, -2.5, 3.5});
    view.SetSceneSize(42.0);
    view.SetShowGuides(0);
    view.SetDrawSmoothSurfaces(0);
    view.SetBackfaceCulling(1);
    view.SetContourEdges(1);
    view.SetFourthSwitch(1);
    view.SetTextureMode(0);
    view.SetIntegerSetting(7);
    view.SetSupersampling(3);
    view.SetSupersamplingMode(1);
    view.SetBackgroundColor(12, 34, 255);
    const double first[2] = {0.25, -0.5}, second[2] = {0.125, 0.75}, intensities[3] = {60, 20, 30};
    const double colours[6] = {0.5, 0.25, 1.0, 0.0, 0.75, 0.125};
    view.ApplyLights(first, second, intensities, colours, 1);

    const std::vector<uint8_t> bytes = Written(view, c.version, c.swap);
    CrQView copy(Sized(8, 8));
    Read(copy, bytes, c.version, c.swap);
    ASSERT_EQ(gEngine.errorState, 0) << c.version;
    // Writing the copy again also covers values that have no accessor. The getters below are still
    // needed: a value that the writer left out would be missing from both byte strings, and they
    // would compare equal.
    EXPECT_EQ(Written(copy, c.version, c.swap), bytes) << c.version;

    EXPECT_EQ(copy.GetDisplayMode(), CrDisplayMode::kSmoothFacesOnly);
    int32_t kind = 0;
    copy.GetProjectionKind(&kind);
    EXPECT_EQ(kind, kCrProjectionNarrow);
    EXPECT_EQ(copy.GetViewAngle(), 60);
    EXPECT_EQ(copy.GetEyeDistance(), 12.5);
    EXPECT_EQ(copy.GetSupersampling(), 3);
    EXPECT_FALSE(copy.ShowGuides());
    EXPECT_FALSE(copy.GetDrawSmoothSurfaces());
    EXPECT_TRUE(copy.IsBackfaceCulling());
    EXPECT_EQ(copy.GetTextureMode(), 0);
    int32_t r, g, b;
    copy.GetBackgroundColor(&r, &g, &b);
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{12, 34, 255}));
    double gotFirst[2], gotSecond[2], gotIntensities[3], gotColours[6];
    int32_t mode = -1;
    copy.GetLights(gotFirst, gotSecond, gotIntensities, gotColours, &mode);
    EXPECT_EQ(gotIntensities[0], 60.0);
    // Light positions and intensities are in the body, so they must come back in each of the four
    // versions.
    EXPECT_EQ(gotSecond[1], 0.75);
    // Colours and the light mode travel only in the extension of newer documents.
    const bool extended = c.version < -4;
    EXPECT_EQ(gotColours[1], extended ? 0.25 : 1.0) << c.version;
    EXPECT_EQ(mode, extended ? 1 : 0) << c.version;
  }
}

TEST_F(CrQViewSettingsTest, FlagFieldsOfZeroReadAsTheirDefaults) {
  struct Case {
    uint32_t flags;
    int32_t integerSetting, viewAngle, textureMode, supersampling, supersamplingMode;
    bool guides, smooth, culling;
  };
  // A zero field means "not stored": setting 5, angle 81, texture mode 1. Bit 1 is inverted, so
  // setting it turns smooth surfaces off. In 0x7D2A0767, 0x2A is angle 42, 0x07 is setting 7, and
  // bits 5 and 6 hold 3, which is texture mode 2. Bits 27 to 29 hold supersampling 7 and bit 30
  // its mode. In 0x00FF0020 the texture field is 1, which is mode 0.
  const Case cases[] = {
      {0x00000000u, 5, 81, 1, 0, 0, false, true, false},
      {0x00000002u, 5, 81, 1, 0, 0, false, false, false},
      {0x7D2A0767u, 7, 42, 2, 7, 1, true, false, true},    // 3-bit setting 5, all fields set
      {0x00FF0020u, 5, 179, 0, 0, 0, false, true, false},  // an angle of 255 stays a frustum
  };
  for (const Case& c : cases) {
    CrQView view(Sized(8, 8));
    Read(view, Body(c.flags).bytes(), -4);
    ASSERT_EQ(gEngine.errorState, 0) << std::hex << c.flags;
    EXPECT_EQ(view.GetIntegerSetting(), c.integerSetting) << std::hex << c.flags;
    EXPECT_EQ(view.GetViewAngle(), c.viewAngle) << std::hex << c.flags;
    EXPECT_EQ(view.GetTextureMode(), c.textureMode) << std::hex << c.flags;
    EXPECT_EQ(view.GetSupersampling(), c.supersampling) << std::hex << c.flags;
    EXPECT_EQ(view.GetSupersamplingMode(), c.supersamplingMode) << std::hex << c.flags;
    EXPECT_EQ(view.ShowGuides(), c.guides) << std::hex << c.flags;
    EXPECT_EQ(view.GetDrawSmoothSurfaces(), c.smooth) << std::hex << c.flags;
    EXPECT_EQ(view.IsBackfaceCulling(), c.culling) << std::hex << c.flags;
  }
  // The three-bit setting has no accessor; it comes back in the record.
  CrQView view(Sized(8, 8));
  Read(view, Body(0x7D2A0767u).bytes(), -4);
  // The mask picks bits 24 to 26, where 5 must survive reading and writing.
  EXPECT_EQ(BigEndianAt(Written(view, -4), kFlagsAt) & 0x07000000u, 0x05000000u);
}

TEST_F(CrQViewSettingsTest, ValuesThatDoNotFitTheirFieldsAreClamped) {
  // One view serves all rounds, since each round sets all four values again before writing.
  CrQView view(Sized(8, 8));
  struct Case {
    int32_t integerSetting, textureMode, supersampling;
    int32_t background[3];
    uint32_t flagsPart, flagsMask;
    uint32_t channels[3];
  };
  // Setting 0 is written as 1, because a zero field would read as the default 5, and 300 is cut to
  // 255. Texture mode 9 gives the largest field value 3, while -7 gives 0, which reads back as the
  // default mode. Supersampling 12 becomes 7, the most three bits can hold. Channels are limited
  // to 0 to 255 and then multiplied by 257: 128 becomes 32896.
  const Case cases[] = {
      {0, 1, 0, {-4, 0, 300}, 1u << 8, 0xFF00u, {0, 0, 65535}},
      {300, 1, 0, {1, 128, 255}, 255u << 8, 0xFF00u, {257, 32896, 65535}},
      {5, 9, 0, {0, 0, 0}, 3u << 5, 0x60u, {0, 0, 0}},
      {5, -7, 0, {0, 0, 0}, 0u, 0x60u, {0, 0, 0}},
      {5, 1, 12, {0, 0, 0}, 7u << 27, 0x38000000u, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    view.SetIntegerSetting(c.integerSetting);
    view.SetTextureMode(c.textureMode);
    view.SetSupersampling(c.supersampling);
    view.SetBackgroundColor(c.background[0], c.background[1], c.background[2]);
    const std::vector<uint8_t> bytes = Written(view, -4);
    EXPECT_EQ(BigEndianAt(bytes, kFlagsAt) & c.flagsMask, c.flagsPart) << c.integerSetting;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(BigEndianAt(bytes, kBackgroundAt + 4 * i), c.channels[i]) << i;
  }
}

TEST_F(CrQViewSettingsTest, ViewAnglesAskedOutsideTheirRangeAreWrittenInIt) {
  // Angles without a usable frustum never reach the record; writing goes on (an angle
  // the field cannot hold must not end the program).
  struct Case {
    int32_t asked, written;
  };
  const Case cases[] = {{0, 1}, {-5, 1}, {1, 1}, {179, 179}, {180, 179}, {300, 179}, {40, 40}};
  for (const Case& c : cases) {
    CrQView view(Sized(8, 8));
    view.SetViewAngle(c.asked);
    const std::vector<uint8_t> bytes = Written(view, -5);
    EXPECT_EQ(BigEndianAt(bytes, kFlagsAt) >> 16 & 0xFFu, static_cast<uint32_t>(c.written)) << c.asked;
    CrQView back(Sized(8, 8));
    Read(back, bytes, -5);
    EXPECT_EQ(back.GetViewAngle(), c.written) << c.asked;
  }
  // A stored angle beyond the frustum's range (the field holds up to 255) reads as the
  // widest usable one.
  std::vector<uint8_t> bytes = Body((kDefaultFlags & ~(0xFFu << 16)) | (250u << 16)).bytes();
  CrQView view(Sized(8, 8));
  Read(view, bytes, -4);
  EXPECT_EQ(view.GetViewAngle(), 179);
  // The factor derived from the angle must be finite and positive as well, since a limited angle
  // alone would not show that it was recomputed from the limited value.
  EXPECT_TRUE(std::isfinite(view.GetViewAngleFactor()));
  EXPECT_GT(view.GetViewAngleFactor(), 0.0);
}

TEST_F(CrQViewSettingsTest, StoredChannelsReadBackOnTheirOwnScale) {
  struct Case {
    int32_t stored;
    int32_t channel;
  };
  // Reading divides by 257 and drops the fraction: 65534 gives 254 and 256 gives 0, where a shift
  // by 8 would give 255 and 1. Values outside 16 bits go to the nearest end. -5 is stored as
  // 0xFFFFFFFB and must be taken as signed, or it would come out as 255.
  const Case cases[] = {{65535, 255}, {65534, 254}, {257, 1}, {256, 0}, {70000, 255}, {-5, 0}};
  for (const Case& c : cases) {
    RecordBytes r = Body(kDefaultFlags);
    std::vector<uint8_t> bytes = r.bytes();
    // The second channel is green, the one checked below.
    PatchBigEndian(bytes, kBackgroundAt + 4, static_cast<uint32_t>(c.stored));
    CrQView view(Sized(8, 8));
    Read(view, bytes, -4);
    int32_t red, green, blue;
    view.GetBackgroundColor(&red, &green, &blue);
    EXPECT_EQ(green, c.channel) << c.stored;
  }
}

TEST_F(CrQViewSettingsTest, ExtensionReadsWhatItsLengthHoldsAndSkipsTheRest) {
  // This value stands directly behind the extension. Reading it next proves that the reader moved
  // on by exactly L bytes, whatever part of them it understood.
  constexpr int32_t kSentinel = 0x5A5A5A5A;
  struct Case {
    const char* what;
    int32_t length;
    std::vector<uint8_t> tail;  // bytes of the extension behind L
    double lightRed1;           // light 1's red afterwards
    int32_t lastInteger;        // the record's first integer, written last
  };
  RecordBytes known;
  // The picture reference takes 5 bytes, the six colours 48, the light mode 4 and the three
  // integers 12, together 69. Colour 3 is the only one that differs from the default 1.0, so it
  // shows whether the colours were read.
  known.Raw({0}).I32(0);
  for (int i = 0; i < 6; ++i) known.F64(i == 3 ? 0.5 : 1.0);
  known.I32(1).I32(20).I32(30).I32(40);
  std::vector<uint8_t> longer = known.bytes();
  longer.insert(longer.end(), {9, 9, 9, 9, 9, 9, 9});
  const std::vector<uint8_t> pictureOnly = {0, 0, 0, 0, 0};
  // Without the last 12 bytes the part ends behind the light mode, at 57. The integers then keep
  // the view's own values, so the last one written is 1 and not 40.
  std::vector<uint8_t> colours(known.bytes().begin(), known.bytes().end() - 12);
  const Case cases[] = {
      {"exactly the known parts", 69, known.bytes(), 0.5, 40},
      {"seven bytes more", 76, longer, 0.5, 40},
      {"the picture reference only", 5, pictureOnly, 1.0, 1},
      {"no integers", 57, colours, 0.5, 1},
      {"empty", 0, {}, 1.0, 1},
  };
  for (const Case& c : cases) {
    RecordBytes r = Body(kDefaultFlags);
    r.I32(c.length).Raw(c.tail).I32(kSentinel);
    files.Store("doc.qxt", r.bytes());
    gEngine.docVersion = -10;
    CrQView view(Sized(8, 8));
    // Read() is not used here, because it closes its file before the value behind the record could
    // be read.
    std::unique_ptr<CrQFile> file = files.Open("doc.qxt");
    view.ReadSettings(*file);
    ASSERT_EQ(gEngine.errorState, 0) << c.what;
    int32_t next = 0;
    file->ReadInt32BE(&next);
    EXPECT_EQ(next, kSentinel) << c.what;
    double first[2], second[2], intensities[3], lightColours[6];
    int32_t mode;
    view.GetLights(first, second, intensities, lightColours, &mode);
    EXPECT_EQ(lightColours[3], c.lightRed1) << c.what;
    const std::vector<uint8_t> again = Written(view, -10, false, "again.qxt");
    EXPECT_EQ(static_cast<int32_t>(BigEndianAt(again, again.size() - 4)), c.lastInteger) << c.what;
  }
}

TEST_F(CrQViewSettingsTest, DamagedRecordsAreReportedAndChangeNothingUnread) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto withExtension = [](std::vector<uint8_t> body, const RecordBytes& extension) {
    body.insert(body.end(), extension.bytes().begin(), extension.bytes().end());
    return body;
  };
  const std::vector<uint8_t> body = Body(kDefaultFlags).bytes();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool bodyApplied;
  };
  // Each record below breaks one rule of the extension. Here a picture is announced with a name
  // length of 100, though only 0 and 256 are allowed.
  RecordBytes nameless;
  nameless.I32(261).Raw({1}).I32(100);
  RecordBytes shortName;
  // A name needs 5 + 256 = 261 bytes, so an L of 260 is one too short even though the whole name
  // is in the file.
  shortName.I32(260).Raw({1}).I32(256).Raw(std::vector<uint8_t>(256, 'a'));
  RecordBytes fewColours;
  // Behind the 5 bytes of the reference, 25 remain. That is neither nothing nor enough for six
  // colours of 48 bytes, so a part that is begun must be complete.
  fewColours.I32(30).Raw({0}).I32(0).F64(1.0).F64(1.0).F64(1.0);
  RecordBytes fewIntegers;
  // 62 - 57 leaves 5 bytes for the integers, which need 12.
  fewIntegers.I32(62).Raw({0}).I32(0);
  for (int i = 0; i < 6; ++i) fewIntegers.F64(1.0);
  fewIntegers.I32(0).I32(7);
  RecordBytes huge;
  huge.I32(1000000000).Raw({0}).I32(0);
  RecordBytes badColour;
  // The length is right for a record without integers, 5 + 48 + 4 = 57, so only the second colour
  // can make it fail.
  badColour.I32(57).Raw({0}).I32(0).F64(1.0).F64(nan).F64(1.0).F64(1.0).F64(1.0).F64(1.0).I32(0);
  // The body is checked as a whole before it is applied: even a wrong projection kind, which comes
  // after the display mode, leaves the mode alone. Once the body has been accepted, a damaged
  // extension does not take it back. A bare body is damaged here because version -10 requires at
  // least the length.
  const Case cases[] = {
      {"body cut short", std::vector<uint8_t>(body.begin(), body.begin() + 100), false},
      {"eye distance no number", Body(kDefaultFlags, kCrProjectionViewAngle, nan).bytes(), false},
      {"infinite eye distance", Body(kDefaultFlags, kCrProjectionViewAngle, INFINITY).bytes(), false},
      {"unknown projection kind", Body(kDefaultFlags, 42).bytes(), false},
      {"extension length missing", body, true},
      {"negative extension length", withExtension(body, RecordBytes().I32(-1)), true},
      {"extension shorter than a picture reference", withExtension(body, RecordBytes().I32(3).Raw({0, 0, 0})), true},
      {"name length neither 0 nor 256", withExtension(body, nameless), true},
      {"name longer than the extension", withExtension(body, shortName), true},
      {"colours cut by the length", withExtension(body, fewColours), true},
      {"integers cut by the length", withExtension(body, fewIntegers), true},
      {"length beyond the file", withExtension(body, huge), true},
      {"colour no number", withExtension(body, badColour), true},
  };
  for (const Case& c : cases) {
    // Without this, the failure of the round before would satisfy the checks of this one.
    CrClearError();
    CrQView view(Sized(8, 8));
    // The body holds mode 2, kSmooth, so a different mode set beforehand shows whether the body
    // was applied.
    view.SetDisplayMode(CrDisplayMode::kSmoothFacesOnly);
    Read(view, c.bytes, -10);
    EXPECT_EQ(gEngine.errorState, kCrStateFailed) << c.what;
    EXPECT_EQ(gEngine.errorKind, kCrErrDamaged) << c.what;
    EXPECT_EQ(view.GetDisplayMode(), c.bodyApplied ? CrDisplayMode::kSmooth : CrDisplayMode::kSmoothFacesOnly)
        << c.what;
    EXPECT_EQ(view.GetBackgroundPicture(), nullptr) << c.what;
  }
  // Damage is reported through gEngine alone and opens no message box.
  EXPECT_TRUE(box.texts.empty());
}

TEST_F(CrQViewSettingsTest, NamedPictureIsLoadedBesideTheDocumentOrByItsPath) {
  // A folder below the document's own does not count as beside it, so the second picture is stored
  // by its full path.
  std::filesystem::create_directory(files.PathOf("pictures"));
  struct Case {
    const char* what;
    std::string picture;
  };
  const Case cases[] = {
      {"beside", files.PathOf("pic.bmp")},
      {"elsewhere", files.PathOf("pictures/pic.bmp")},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(CrWriteImageBMP(c.picture.c_str(), *SolidImage(5, 3, 200, 100, 50)));
    CrQView view(Sized(8, 8));
    auto image = std::make_unique<CrImage>();
    ASSERT_TRUE(view.LoadBackgroundPicture(c.picture.c_str(), image.get())) << c.what;
    view.SetBackgroundPicture(image.release());
    view.SetPictureFileName(c.picture.c_str());
    const std::vector<uint8_t> bytes = Written(view, -10);

    CrQView copy(Sized(8, 8));
    Read(copy, bytes, -10);
    ASSERT_EQ(gEngine.errorState, 0) << c.what;
    EXPECT_TRUE(box.texts.empty()) << c.what;
    EXPECT_EQ(std::string(copy.GetPictureFileName()), c.picture) << c.what;
    const CrImage* picture = copy.GetBackgroundPicture();
    ASSERT_NE(picture, nullptr) << c.what;
    ASSERT_NE(picture->pixels, nullptr) << c.what;
    EXPECT_EQ(picture->width, 5);
    EXPECT_EQ(picture->height, 3);
    // The far corner is read, and channels 0 and 2 differ, so swapped red and blue would be
    // noticed.
    EXPECT_EQ(picture->PixelAt(4, 2)[0], 200);
    EXPECT_EQ(picture->PixelAt(4, 2)[2], 50);
    ASSERT_NE(copy.GetThumbnail(), nullptr);
    EXPECT_EQ(copy.GetThumbnail()->Width(), CrQView::kThumbnailWidth);
    EXPECT_EQ(copy.GetThumbnail()->Height(), CrQView::kThumbnailHeight);
    // And it is written back the same way.
    EXPECT_EQ(Written(copy, -10, false, "again.qxt"), bytes) << c.what;

    // A picture that is gone is reported and leaves the view without one.
    std::filesystem::remove(c.picture);
    CrQView bare(Sized(8, 8));
    Read(bare, bytes, -10);
    // A missing picture is no damage to the record: the user gets one message and reading
    // succeeds. In the second round the first round's pic.bmp still lies beside the document, so
    // this also shows that a full path does not fall back to a file of the same name there.
    EXPECT_EQ(gEngine.errorState, 0) << c.what;
    ASSERT_EQ(box.texts.size(), 1u) << c.what;
    EXPECT_EQ(box.texts[0], "Could not open back pict");
    EXPECT_EQ(bare.GetBackgroundPicture(), nullptr) << c.what;
    EXPECT_EQ(bare.GetThumbnail(), nullptr) << c.what;
    // Its name is not forgotten: the record is written back as it was read, and once the
    // file is back the picture loads again.
    EXPECT_EQ(Written(bare, -10, false, "gone.qxt"), bytes) << c.what;
    ASSERT_TRUE(CrWriteImageBMP(c.picture.c_str(), *SolidImage(5, 3, 200, 100, 50)));
    CrQView back(Sized(8, 8));
    Read(back, Written(bare, -10, false, "gone.qxt"), -10);
    EXPECT_NE(back.GetBackgroundPicture(), nullptr) << c.what;
    // A picture put in its place, or taken away, is no longer the unread one.
    bare.ReleaseBackgroundPicture();
    // With the picture released, the kept name must go as well, so the record can no longer equal
    // the one that names it.
    EXPECT_NE(Written(bare, -10, false, "gone.qxt"), bytes) << c.what;
    // The next round expects an empty box first and then exactly one message.
    box.texts.clear();
  }
}

TEST_F(CrQViewSettingsTest, OrthographicViewsNearAnAxisSnapOntoIt) {
  struct Case {
    const char* what;
    int32_t kind;
    double yaw, pitch;
    double wantYaw, wantPitch;
    bool axisView;
  };
  // An angle within a few hundredths of a quarter turn becomes exactly that, and the other angle
  // becomes 0: a yaw of kPi / 2 + 0.01 with a pitch of 0.3 ends as kPi / 2 and 0. Roll is left
  // alone. The last row has a similar yaw, but its kind is not orthographic, so nothing moves.
  const Case cases[] = {
      {"yaw near a quarter turn", kCrProjectionOrtho, kPi / 2 + 0.01, 0.3, kPi / 2, 0.0, true},
      {"pitch near minus a quarter turn", kCrProjectionOrtho, 0.5, -kPi / 2 - 0.03, 0.0, -kPi / 2, true},
      {"neither near", kCrProjectionOrtho, 0.5, 0.4, 0.5, 0.4, false},
      {"perspective stays", kCrProjectionViewAngle, kPi / 2 + 0.01, 0.0, kPi / 2 + 0.01, 0.0, false},
  };
  for (const Case& c : cases) {
    CrQView view(Sized(8, 8));
    view.SetProjectionKindRaw(c.kind);
    view.SetAngles(c.yaw, c.pitch, 0.25);
    const std::vector<uint8_t> bytes = Written(view, -4);
    CrQView copy(Sized(8, 8));
    Read(copy, bytes, -4);
    double yaw, pitch, roll;
    copy.GetAngles(&yaw, &pitch, &roll);
    EXPECT_DOUBLE_EQ(yaw, c.wantYaw) << c.what;
    EXPECT_DOUBLE_EQ(pitch, c.wantPitch) << c.what;
    EXPECT_EQ(roll, 0.25) << c.what;
    EXPECT_EQ(copy.IsAxisView(), c.axisView) << c.what;
  }
}

TEST_F(CrQViewSettingsTest, DisplayModeSixClearsTheFirstIntegerUnlessTheExtensionHasIt) {
  CrQView view(Sized(8, 8));
  view.SetDisplayMode(CrDisplayMode::kOutline);
  std::vector<uint8_t> bytes = Written(view, -10);
  // Without the integers the first stays cleared; with them it is read again.
  std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 12);
  // L has to shrink with the bytes, from 69 to 57. Otherwise it would reach beyond the file and
  // the record would be rejected as damaged.
  PatchBigEndian(cut, kBodySize, 57);
  struct Case {
    const std::vector<uint8_t>* bytes;
    uint32_t last;
  };
  // The first integer is written last. The body's mode clears it to 0, and the extension, read
  // afterwards, sets it to 1 again if it holds the integers.
  const Case cases[] = {{&cut, 0u}, {&bytes, 1u}};
  for (const Case& c : cases) {
    CrQView copy(Sized(8, 8));
    Read(copy, *c.bytes, -10);
    ASSERT_EQ(gEngine.errorState, 0);
    const std::vector<uint8_t> again = Written(copy, -10, false, "again.qxt");
    // The second integer must stay 2 in both cases, as the mode clears only the first.
    EXPECT_EQ(BigEndianAt(again, again.size() - 12), 2u);
    EXPECT_EQ(BigEndianAt(again, again.size() - 4), c.last);
  }
}

}  // namespace
