// The document record: round trips at every version and byte order, the guide word, the
// mode word, the fields that only newer versions carry, the extension block with the part
// flags and the two list records, the after-load passes, and damaged records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/CrQFile.h"
#include "engine/document/commands/GuideGrid.h"
#include "engine/document/commands/PartCommands.h"
#include "engine/model/CrMWireObj.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/support/StreamFiles.h"

namespace {

// Drives CrMDocObj's Write and Read over in-memory byte strings that StreamFiles keeps by name.
// The bytes come either from a live document through the fixture's Write, or from Record and Tail,
// which lay a record out by hand from Fields and so can hold values that Write would not produce.
// The fixture's Read puts kSentinel behind the record and fetches it afterwards, which shows
// whether the reader stopped exactly at the record's end. Version, error state and mode pair live
// in the globals gEngine and gCopyBuffer, so loops that expect damage clear the error for each
// case, and TearDown restores the pair.
constexpr int32_t kSentinel = 0x5EA1ED;

// Where two byte strings first differ, for failure messages.
struct GuideSettings {
  CrGuideLayout layout = CrGuideLayout::kFloorAndBox;
  double size = 0;
  int32_t divisions = 0;
  int32_t subCount = 0;
  CrVec3 a{}, b{};
};

// Gathers the six out-parameters of GetWireSettings into one value, so that a test can check
// single settings by name.
GuideSettings Guide(CrMDocObj& doc) {
  GuideSettings g;
  GetWireSettings(doc, &g.layout, &g.size, &g.divisions, &g.subCount, &g.a, &g.b);
  return g;
}

// The standard extension of a record: the part flags, an empty morph list and an empty
// animation list.
std::vector<uint8_t> StandardExtension(uint8_t flag = 3) {
  RecordBytes r;
  r.Raw(std::vector<uint8_t>(99, flag));
  // A list begins with its length in bytes, and that length counts its own word. The empty morph
  // list is two words, hence 8.
  r.I32(8).I32(0);
  // Seven words make 28 bytes. With the 99 flag bytes and the 8 of the morph list the whole block
  // is 135 bytes long.
  r.I32(28).I32(0).I32(-1).I32(100).I32(0).I32(15).I32(0);
  return r.bytes();
}

// A document record written from the format alone, big-endian, with only the guide line
// object as child.
struct Fields {
  // The tens give the sub count and the units digit the layout: 51 reads as sub count 5 and layout
  // 0.
  int32_t w = 51;
  double size = 100.0;
  int32_t divisions = 10;
  int32_t m = 0;
  int32_t unit = 0;
  int32_t p = 1;
  std::vector<uint8_t> extension = StandardExtension();
  int32_t extensionLength = -2;  // -2: the extension's own size
};

// What follows the object tree.
std::vector<uint8_t> Tail(int32_t version, const Fields& f) {
  // Of the versions tested, only -5 and -6 carry the extension block.
  const bool ext = version < -4;
  RecordBytes r;
  r.I32(f.w).F64(f.size).I32(f.divisions);
  for (double v : {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}) r.F64(v);
  r.I32(f.m);
  // Version -1 ends after the mode word; the unit index and P are there from -2 on.
  if (version < -1) r.I32(f.unit).I32(f.p);
  if (ext) {
    // The stated length may differ from the bytes that follow. This is how a test claims 4000
    // bytes, or -1, without supplying them.
    r.I32(f.extensionLength == -2 ? static_cast<int32_t>(f.extension.size()) : f.extensionLength);
    r.Raw(f.extension);
  }
  return r.bytes();
}

// Builds a whole record: the document (kind 5) with a child count of 1, the guide line object
// (kind 3), then the tail. The integers are big-endian throughout, so it suits versions up to -5
// but not the swapped -6.
std::vector<uint8_t> Record(int32_t version, const Fields& f) {
  const bool ext = version < -4;
  RecordBytes r;
  r.Object(5, 2, ext).I32(1).Object(3, 2, ext);
  // Records with an extension have one more word between the last child and the guide word.
  // Without it the reader would take every following field four bytes too early.
  if (ext) r.I32(0);
  r.Raw(Tail(version, f));
  return r.bytes();
}

// Decodes a 32-bit integer for tests that look at a written record. Each leading byte is widened
// to unsigned before its shift, so a top byte of 0x80 or more does not shift into the sign of an
// int. The caller keeps at + 3 inside the bytes, and the record must be of an unswapped version.
int32_t BigEndianAt(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<int32_t>((uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
                              (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3]);
}

// Bytes from the guide word to the end of a record of version -2: W, the guide's real,
// integer and six reals, M, the unit index and P.
constexpr size_t kGuideWordToEnd = 4 + 8 + 4 + 48 + 4 + 4 + 4;

// A mesh of two triangles over the unit square in z = 0 with one material.
CrMMeshObj* AddSquareMesh(CrMGroupObj* parent, int32_t part, double green) {
  // The mesh joins its parent before it gets its part, material and faces. Green alone is set, as
  // a value the mesh round trip can recognise after reading.
  auto* mesh = new CrMMeshObj;
  parent->AddChild(mesh);
  mesh->SetPartIndex(part);
  CrMShader* shader = mesh->NewShader();
  shader->diffuseColour[1] = green;
  AddUnitSquareFaces(mesh, shader);
  return mesh;
}

class CrMDocObjFileTest : public DocTest {
 protected:
  // The mode pair belongs to the global copy buffer and goes into every mode word written in
  // mirror-edit mode. A pair left over from one test would change the bytes of the next, so 1 and
  // 0.5 are put back.
  void TearDown() override {
    gCopyBuffer.modePairFlag = 1;
    gCopyBuffer.modePairValue = 0.5;
    DocTest::TearDown();
  }

  // Serialises doc at the given version and returns the bytes. Neither doc.Write nor doc.Read
  // takes a version, so it has to stand in gEngine before the call, and the stream's byte order
  // has to be set to match it.
  std::vector<uint8_t> Write(CrMDocObj& doc, int32_t version) {
    gEngine.docVersion = version;
    auto out = files_.Create("record");
    out->swapMiddle = Swaps(version);
    doc.Write(out.get());
    // The file is flushed and closed before its contents are fetched, so that the returned bytes
    // are the complete record.
    out->FlushAndClose();
    return files_.Contents("record");
  }

  // Reads bytes (followed by a sentinel word) into doc; consumed tells whether the reader
  // stopped exactly at the end of the record.
  void Read(CrMDocObj& doc, const std::vector<uint8_t>& bytes, int32_t version, bool* consumed = nullptr) {
    std::vector<uint8_t> withSentinel = bytes;
    const bool swaps = Swaps(version);
    if (swaps) {
      // The sentinel in the swapped order: bytes 0, 2, 1, 3 of the little-endian value.
      const uint32_t u = kSentinel;
      // For 0x005EA1ED the little-endian bytes are ED A1 5E 00, so the file gets ED 5E A1 00. A
      // stream with swapMiddle set turns that back into the sentinel.
      for (int k : {0, 2, 1, 3}) withSentinel.push_back(static_cast<uint8_t>(u >> (8 * k)));
    } else {
      const std::vector<uint8_t> s = RecordBytes().I32(kSentinel).bytes();
      withSentinel.insert(withSentinel.end(), s.begin(), s.end());
    }
    files_.Store("in", withSentinel);
    gEngine.docVersion = version;
    auto in = files_.Open("in");
    in->swapMiddle = swaps;
    doc.Read(in.get());
    // After a failed read the position means nothing, so consumed then keeps the caller's value.
    // Tests start it at false for that reason.
    if (consumed && !CrFailed()) {
      int32_t next = 0;
      in->ReadInt32BE(&next);
      *consumed = next == kSentinel && !in->HadShortRead();
    }
  }

  StreamFiles files_;
};

// ---- round trips ----

TEST_F(CrMDocObjFileTest, RecordsOfEveryVersionReadBackAndWriteTheSameBytes) {
  // Each version is written, read into a fresh document and written again at the same version.
  // Fields that a version does not store are expected at their defaults in the copy, and the two
  // byte strings must still be equal.
  for (int32_t version : {-1, -2, -3, -4, -5, -6}) {
    SCOPED_TRACE(version);
    CrMDocObj doc;
    doc.SetMirrorFlag(1);  // before the objects, so that nothing is laid out
    SetWireSettings(doc, CrGuideLayout::kFloorAndWalls, 80.0, 8, 3, {0.1, 0.2, 0.3}, {0.9, 0.8, 0.7});
    CrMGroupObj* group = AddChild<CrMGroupObj>(&doc, 2);
    CrMObject* inner = AddChild(group, 4);
    // A value of 1e-300 would become zero in single precision. Together with the tolerance of 0
    // below, it shows that places are kept as full doubles.
    MoveTo(inner, 1.5, -2.25, 1e-300);
    CrMObject* plain = AddChild(&doc, 1);
    MoveTo(plain, -7, 8, 9);
    doc.SetUnitIndex(9);
    // Shown is bit 0 and enabled is bit 1 of a part's flag byte: hidden but enabled gives 2 for
    // part 1, shown but disabled gives 1 for part 2.
    SetPartFlags(doc, 1, 0, 1);
    SetPartFlags(doc, 2, 1, 0);
    const std::vector<uint8_t> first = Write(doc, version);
    ASSERT_EQ(gEngine.errorState, 0);

    CrMDocObj copy;
    bool consumed = false;
    Read(copy, first, version, &consumed);
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_TRUE(consumed);
    // The guide line object is child 0, so the group and the plain object follow at 1 and 2.
    ASSERT_EQ(copy.GetChildCount(), 3);
    EXPECT_EQ(copy.GetChild(0)->GetKind(), kCrObjWire);
    ASSERT_EQ(copy.GetChild(1)->GetKind(), kCrObjGroup);
    auto* group2 = static_cast<CrMGroupObj*>(copy.GetChild(1));
    ASSERT_EQ(group2->GetChildCount(), 1);
    EXPECT_EQ(group2->GetChild(0)->GetPartIndex(), 4);
    ExpectVecNear(Origin(group2->GetChild(0)), {1.5, -2.25, 1e-300}, 0);
    EXPECT_EQ(copy.GetChild(2)->GetPartIndex(), 1);
    ExpectVecNear(Origin(copy.GetChild(2)), {-7, 8, 9}, 0);
    EXPECT_EQ(copy.GetMirrorFlag(), 1);
    EXPECT_TRUE(copy.GetWireObj()->GetExtraFlag());
    const GuideSettings g = Guide(copy);
    EXPECT_EQ(g.layout, CrGuideLayout::kFloorAndWalls);
    EXPECT_EQ(g.size, 80.0);
    EXPECT_EQ(g.divisions, 8);
    EXPECT_EQ(g.subCount, 3);
    ExpectVecNear(g.b, {0.9, 0.8, 0.7}, 0);
    // Version -1 has no room for the unit index or P, so the copy keeps 0 for both the index and
    // the mark.
    EXPECT_EQ(copy.GetUnitIndex(), version < -1 ? 9 : 0);
    EXPECT_EQ(copy.GetPartTableMark(), version < -1 ? -1 : 0);
    uint8_t flags[CrMDocObj::kParts];
    copy.GetPartFlagBytes(flags);
    // Versions without the extension block lose the flags, and both parts come back as 3, shown
    // and enabled.
    EXPECT_EQ(flags[1], version < -4 ? 2 : 3);
    EXPECT_EQ(flags[2], version < -4 ? 1 : 3);
    // The document's own children have parts 2 and 1, which gives a count of 3. The object inside
    // the group has part 4 and does not raise it to 5.
    EXPECT_EQ(copy.GetPartCount(), 3);  // raised to cover the children's parts

    // Comparing bytes also catches fields that none of the checks above looks at.
    const std::vector<uint8_t> second = Write(copy, version);
    EXPECT_TRUE(second == first) << FirstDifference(second, first);
  }
}

TEST_F(CrMDocObjFileTest, SwappedOrderChangesTheIntegersAndNotTheReals) {
  CrMDocObj doc;
  const std::vector<uint8_t> plain = Write(doc, -5);
  const std::vector<uint8_t> swapped = Write(doc, -6);
  ASSERT_EQ(plain.size(), swapped.size());
  // The kind 5 leads both; the identity matrix's first element follows the id word.
  EXPECT_EQ(std::vector<uint8_t>(plain.begin(), plain.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 5}));
  // With bytes 0, 2, 1, 3 of the little-endian value, a small number such as 5 looks plainly
  // little-endian; the exchanged middle bytes show only from 256 on.
  EXPECT_EQ(std::vector<uint8_t>(swapped.begin(), swapped.begin() + 4), (std::vector<uint8_t>{5, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(swapped.begin() + 8, swapped.begin() + 16),
            std::vector<uint8_t>(plain.begin() + 8, plain.begin() + 16));
  // The big-endian double 1.0 begins with 3F F0. That the byte comes first here proves that reals
  // keep their order in a swapped record.
  EXPECT_EQ(swapped[8], 0x3F);
}

// ---- the guide word ----

TEST_F(CrMDocObjFileTest, GuideWordGivesSubCountAndMode) {
  struct Case {
    int32_t w;
    int32_t subCount, mode;  // mode -1: damaged
  };
  // The units digit picks the layout: 1 gives 0, 0 gives 1 and 2 gives 2. The tens are the sub
  // count, and zero or less becomes 5, so 31 is sub count 3 with layout 0, and -10 is 5 with
  // layout 1. Other digits are damage, also negative ones: -32 leaves -2.
  const Case cases[] = {{0, 5, 1},  {52, 5, 2},  {31, 3, 0},  {-10, 5, 1}, {-20, 5, 1},
                        {3, 0, -1}, {19, 0, -1}, {-1, 0, -1}, {-32, 0, -1}};
  for (const Case& c : cases) {
    // The error state is global and outlasts the document, so a damaged case would make the next
    // good one look failed.
    CrClearError();
    Fields f;
    f.w = c.w;
    CrMDocObj doc;
    Read(doc, Record(-5, f), -5);
    if (c.mode < 0) {
      EXPECT_EQ(gEngine.errorKind, kCrErrDamaged) << c.w;
      continue;
    }
    ASSERT_EQ(gEngine.errorState, 0) << c.w;
    const GuideSettings g = Guide(doc);
    EXPECT_EQ(g.subCount, c.subCount) << c.w;
    EXPECT_EQ(g.layout, static_cast<CrGuideLayout>(c.mode)) << c.w;
  }
}

TEST_F(CrMDocObjFileTest, GuideWordIsWrittenFromSubCountAndMode) {
  struct Case {
    int32_t mode, subCount, w;
  };
  // The word is ten times the sub count plus the layout's digit, so layout 2 with 4 gives 42.
  // Layout 7, which is none of 0, 1 and 2, gets the digit 1 like layout 0: 21. A negative sub
  // count is written as zero, so layout 2 with -4 leaves 2.
  const Case cases[] = {{0, 5, 51}, {1, 3, 30}, {2, 4, 42}, {7, 2, 21}, {1, 0, 0}, {2, -4, 2}};
  for (const Case& c : cases) {
    CrMDocObj doc;
    SetWireSettings(doc, static_cast<CrGuideLayout>(c.mode), 100.0, 10, c.subCount, {}, {});
    // Version -2 is unswapped and has no extension, so the guide word stands a fixed 76 bytes
    // before the end, whatever the object tree before it takes.
    const std::vector<uint8_t> bytes = Write(doc, -2);
    EXPECT_EQ(BigEndianAt(bytes, bytes.size() - kGuideWordToEnd), c.w) << c.mode << " " << c.subCount;
  }
}

TEST_F(CrMDocObjFileTest, GuideValuesThatCannotBeDrawnAreDamage) {
  struct Case {
    double size;
    int32_t divisions;
    bool damaged;
  };
  // The limit of 10000 divisions is itself allowed, and a negative count is accepted. The size has
  // to be finite.
  const Case cases[] = {{100.0, 10000, false},
                        {100.0, -3, false},
                        {100.0, 10001, true},
                        {std::numeric_limits<double>::quiet_NaN(), 10, true},
                        {std::numeric_limits<double>::infinity(), 10, true}};
  for (const Case& c : cases) {
    CrClearError();
    Fields f;
    f.size = c.size;
    f.divisions = c.divisions;
    CrMDocObj doc;
    Read(doc, Record(-5, f), -5);
    EXPECT_EQ(CrFailed(), c.damaged) << c.size << " " << c.divisions;
  }
}

// ---- the mode word ----

TEST_F(CrMDocObjFileTest, ModeWordSetsMirrorAndMirrorEditMode) {
  struct Case {
    int32_t m;
    uint8_t mirror, modeByte, pairFlag;
    double pairValue;
  };
  // 0 and 1 carry just the mirror flag, and 2 is mirror-edit mode with the default pair. 10 to 118
  // is the mode with flag 1 and the value (m - 10) / 100, so 60 gives 0.5; 120 to 228 is the same
  // with flag 0 counted from 120. Words between or outside these ranges, such as 9, 119 and 229,
  // set neither flag nor mode.
  const Case cases[] = {{0, 0, 0, 1, 0.5},    {1, 1, 0, 1, 0.5},    {2, 0, 1, 1, 0.5},   {10, 0, 1, 1, 0.0},
                        {60, 0, 1, 1, 0.5},   {118, 0, 1, 1, 1.08}, {119, 0, 0, 1, 0.5}, {120, 0, 1, 0, 0.0},
                        {228, 0, 1, 0, 1.08}, {229, 0, 0, 1, 0.5},  {-5, 0, 0, 1, 0.5},  {9, 0, 0, 1, 0.5}};
  for (const Case& c : cases) {
    Fields f;
    f.m = c.m;
    CrMDocObj doc;
    Read(doc, Record(-5, f), -5);
    ASSERT_EQ(gEngine.errorState, 0) << c.m;
    EXPECT_EQ(doc.GetMirrorFlag(), c.mirror) << c.m;
    EXPECT_EQ(doc.GetModeByte(), c.modeByte) << c.m;
    uint8_t flag;
    double value;
    // Cases with the default pair come after cases that loaded another one: 119 follows 118 with
    // its 1.08. They would fail if a pair carried over from one document to the next.
    doc.GetModePair(&flag, &value);
    EXPECT_EQ(flag, c.pairFlag) << c.m;
    EXPECT_NEAR(value, c.pairValue, 1e-12) << c.m;
  }
}

TEST_F(CrMDocObjFileTest, ModeWordIsWrittenFromTheCopyBuffersModePair) {
  struct Case {
    uint8_t mirror, modeByte, pairFlag;
    double pairValue;
    int32_t m;
  };
  // Mirror-edit mode wins over the mirror flag: with both set the word is 60, from 10 plus 50
  // hundredths. Flag 0 counts from 120, so the same 0.5 gives 170. The hundredths are held to 0 to
  // 108 and a value that is not a number counts as 0, which keeps the word inside the ranges that
  // reading accepts.
  const Case cases[] = {{0, 0, 1, 0.5, 0},
                        {1, 0, 1, 0.5, 1},
                        {1, 1, 1, 0.5, 60},
                        {0, 1, 0, 0.5, 170},
                        {0, 1, 1, 0.29, 38},  // 0.29 x -100 is -28.999999999999996: the hundredths are cut
                        {0, 1, 1, 0.0, 10},
                        {0, 1, 0, 1.08, 228},
                        // Values beyond the word's range keep the mode at the range's ends.
                        {0, 1, 1, 1.5, 118},
                        {0, 1, 0, -0.3, 120},
                        {0, 1, 1, std::numeric_limits<double>::quiet_NaN(), 10}};
  for (const Case& c : cases) {
    CrMDocObj doc;
    doc.SetMirrorFlag(c.mirror);
    doc.SetModeByte(c.modeByte);
    gCopyBuffer.modePairFlag = c.pairFlag;
    gCopyBuffer.modePairValue = c.pairValue;
    const std::vector<uint8_t> bytes = Write(doc, -2);
    // A version -2 record ends in the mode word, the unit index and P, four bytes each, so the
    // mode word starts 12 bytes before the end.
    EXPECT_EQ(BigEndianAt(bytes, bytes.size() - 12), c.m) << c.pairValue;
  }
}

// ---- fields of newer versions ----

TEST_F(CrMDocObjFileTest, UnitIndexAndPartTableWordAreReadFromVersionMinusTwoOn) {
  struct Case {
    int32_t version, unit, p;
    int32_t unitIndex, mark;
  };
  // Only the low four bits of the unit word count: 0x17 gives 7, 16 gives 0 and -1 gives 15. P
  // marks the part table with -1 when it is 1 or 3; 0, 2 and -1 leave the mark at 0.
  const Case cases[] = {{-2, 0x17, 1, 7, -1}, {-2, 3, 3, 3, -1}, {-2, 15, 0, 15, 0}, {-2, 16, 2, 0, 0},
                        {-2, -1, -1, 15, 0},  {-3, 5, 1, 5, -1}, {-5, 5, 1, 5, -1}};
  for (const Case& c : cases) {
    Fields f;
    f.unit = c.unit;
    f.p = c.p;
    CrMDocObj doc;
    bool consumed = false;
    Read(doc, Record(c.version, f), c.version, &consumed);
    ASSERT_EQ(gEngine.errorState, 0) << c.version;
    EXPECT_TRUE(consumed) << c.version;
    EXPECT_EQ(doc.GetUnitIndex(), c.unitIndex) << c.version << " " << c.unit;
    EXPECT_EQ(doc.GetPartTableMark(), c.mark) << c.version << " " << c.p;
  }
  // Version -1 stops after the mode word: what follows is not the record's.
  CrMDocObj doc;
  bool consumed = false;
  // The tail leaves out unit and P at this version, so the sentinel follows the mode word
  // directly. A reader that went on to the unit index would swallow it.
  Read(doc, Record(-1, Fields{}), -1, &consumed);
  EXPECT_TRUE(consumed);
  EXPECT_EQ(doc.GetPartTableMark(), 0);
}

// ---- the extension block ----

TEST_F(CrMDocObjFileTest, ExtensionBlockReadsWhatItsLengthHolds) {
  // Builds a morph list with a count of 0 whose stated length exceeds its two words. The reader
  // has to skip the 0xEE filling by the length, not by the count.
  auto morphList = [](int32_t length) {
    RecordBytes r;
    r.I32(length).I32(0).Raw(std::vector<uint8_t>(static_cast<size_t>(length - 8), 0xEE));
    return r.bytes();
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> extension;
    uint8_t flag1;  // the part flags of part 1 afterwards (3 unchanged)
  };
  std::vector<Case> cases;
  cases.push_back({"flags only", std::vector<uint8_t>(99, 2), 2});
  // The flags are there only when the block has at least 99 bytes. This one has 98, so the list
  // starts at once; were its first bytes 0, 0, 0, 98 taken as flags, part 1 would come out as 0
  // instead of 3.
  cases.push_back({"no flags: a morph list in the 98 bytes", morphList(98), 3});
  std::vector<uint8_t> flagsAndMorphs(99, 0);
  const std::vector<uint8_t> list = morphList(40);
  flagsAndMorphs.insert(flagsAndMorphs.end(), list.begin(), list.end());
  cases.push_back({"flags and a morph list", flagsAndMorphs, 0});
  std::vector<uint8_t> standardAndRest = StandardExtension(1);
  // The 13 bytes behind both lists bring the block to 148. The reader must pass over them by the
  // block length to reach the sentinel.
  standardAndRest.insert(standardAndRest.end(), 13, 0x77);
  cases.push_back({"both lists and bytes of a newer writer", standardAndRest, 1});
  cases.push_back({"empty", {}, 3});
  for (const Case& c : cases) {
    Fields f;
    f.extension = c.extension;
    CrMDocObj doc;
    bool consumed = false;
    Read(doc, Record(-5, f), -5, &consumed);
    ASSERT_EQ(gEngine.errorState, 0) << c.what;
    // The flags alone would not show a wrong stop inside the block; the sentinel does.
    EXPECT_TRUE(consumed) << c.what;
    uint8_t flags[CrMDocObj::kParts];
    doc.GetPartFlagBytes(flags);
    EXPECT_EQ(flags[1], c.flag1) << c.what;
  }
}

TEST_F(CrMDocObjFileTest, PartFlagBytesGiveShownAndEnabled) {
  std::vector<uint8_t> extension = StandardExtension();
  extension[0] = 3;
  extension[1] = 0;
  extension[2] = 2;
  extension[3] = 1;
  // 0xFD has bit 0 set and bit 1 clear, so the part is shown and not enabled, just as with 1.
  extension[4] = 0xFD;  // the other bits mean nothing
  Fields f;
  f.extension = extension;
  CrMDocObj doc;
  Read(doc, Record(-5, f), -5);
  ASSERT_EQ(gEngine.errorState, 0);
  int32_t count, current, perPart[CrMDocObj::kParts];
  uint8_t shown[CrMDocObj::kParts], enabled[CrMDocObj::kParts];
  // The record holds no object but the guide line object, so the count is raised first to take in
  // the parts that are checked below.
  doc.SetPartCount(CrMDocObj::kParts);
  QueryParts(doc, &count, &current, perPart, shown, enabled);
  const uint8_t wantShown[] = {1, 0, 0, 1, 1};
  const uint8_t wantEnabled[] = {1, 0, 1, 0, 0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(shown[i], wantShown[i]) << i;
    EXPECT_EQ(enabled[i], wantEnabled[i]) << i;
  }
}

TEST_F(CrMDocObjFileTest, MalformedExtensionBlocksAreDamage) {
  auto words = [](std::initializer_list<int32_t> values) {
    RecordBytes r;
    for (int32_t v : values) r.I32(v);
    return r.bytes();
  };
  // Puts a list behind 99 flag bytes, so that the block is long enough to have flags and the
  // reader looks for the list after them.
  auto afterFlags = [](const std::vector<uint8_t>& tail) {
    std::vector<uint8_t> e(99 + tail.size(), 3);
    std::copy(tail.begin(), tail.end(), e.begin() + 99);
    return e;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> extension;
    int32_t length;  // -2: the extension's size
  };
  // A list's length must cover its fixed part, 8 bytes for morphs and 28 for animation, and must
  // not pass the end of the block. The lone word 8 is a block of four bytes: too short for flags,
  // it is read as a list that claims twice what is there.
  const Case cases[] = {
      {"negative length", {}, -1},
      {"morph list shorter than its fixed part", afterFlags(words({4, 0})), -2},
      {"morph list longer than the block", afterFlags(words({40, 0})), -2},
      {"morph list cut by the block", words({8}), -2},
      {"animation list shorter than its fixed part", afterFlags(words({8, 0, 20, 0, 0, 0, 0})), -2},
      {"block longer than the file", afterFlags(words({8, 0})), 4000},
  };
  for (const Case& c : cases) {
    CrClearError();
    Fields f;
    f.extension = c.extension;
    f.extensionLength = c.length;
    CrMDocObj doc;
    Read(doc, Record(-5, f), -5);
    EXPECT_EQ(gEngine.errorState, kCrStateFailed) << c.what;
    EXPECT_EQ(gEngine.errorKind, kCrErrDamaged) << c.what;
  }
}

// ---- reading as a whole ----

TEST_F(CrMDocObjFileTest, ReadingReplacesTheChildrenAndSettlesTheDocument) {
  // Source and target differ in children, marks and the guide line object's place, so anything
  // that survives from the target can be told from what was loaded.
  CrMDocObj source;
  source.SetMirrorFlag(1);
  CrMGroupObj* kept = AddChild<CrMGroupObj>(&source, 7);
  AddChild(kept, 7);
  AddChild<CrMGroupObj>(&source, 3);  // empty: gone after loading
  const std::vector<uint8_t> bytes = Write(source, -5);

  CrMDocObj doc;
  CrMObject* old = AddChild(&doc, 0);
  ASSERT_NE(old, nullptr);
  // The objects from before carry what nothing in the file has (a mark, a place); none of
  // it may be left. Comparing addresses would not do: the allocator may hand a freed
  // object's memory to the next one.
  old->SetMarkFlag(1);
  MoveTo(doc.GetWireObj(), 5, 6, 7);
  Read(doc, bytes, -5);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(doc.GetChildCount(), 2);
  for (int32_t i = 0; i < doc.GetChildCount(); ++i) EXPECT_FALSE(doc.GetChild(i)->IsMarked()) << i;
  EXPECT_EQ(doc.GetChild(0), doc.GetWireObj());
  CrMatrix wirePlace;
  doc.GetWireObj()->GetTransform(&wirePlace);
  // Element 12 is the x of the translation. The source never moved its guide line object, so the 5
  // set above must be gone.
  EXPECT_EQ(wirePlace.m[12], 0.0);
  EXPECT_TRUE(doc.GetWireObj()->GetExtraFlag());
  EXPECT_EQ(doc.GetChild(1)->GetKind(), kCrObjGroup);
  EXPECT_EQ(doc.GetChild(1)->GetParent(), &doc);
  // The highest part among the remaining children is the group's 7, so the count is one more.
  EXPECT_EQ(doc.GetPartCount(), 8);
}

TEST_F(CrMDocObjFileTest, TreesWithoutTheGuideLineObjectFirstAreDamage) {
  struct Case {
    const char* what;
    std::vector<uint8_t> tree;
  };
  // The guide line object (kind 3) must be the first child. The second tree does contain one, but
  // behind a plain object, and that is damage too.
  const Case cases[] = {
      {"no children", RecordBytes().Object(5, 2, true).I32(0).I32(0).bytes()},
      {"a plain object first",
       RecordBytes().Object(5, 2, true).I32(2).Object(1, 2, true).Object(3, 2, true).I32(0).bytes()},
      {"the document's own kind as a child", RecordBytes().Object(5, 2, true).I32(1).Object(5, 2, true).bytes()},
  };
  for (const Case& c : cases) {
    CrClearError();
    std::vector<uint8_t> bytes = c.tree;
    // A well-formed tail follows each tree, so that the tree is the cause of the failure and not a
    // record that ends early.
    const std::vector<uint8_t> tail = Tail(-5, Fields{});
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    CrMDocObj doc;
    Read(doc, bytes, -5);
    EXPECT_EQ(gEngine.errorKind, kCrErrDamaged) << c.what;
  }
}

TEST_F(CrMDocObjFileTest, RecordsCutAnywhereAreDamage) {
  // Version -2 covers the short tail in plain order, -6 the extension block in swapped order.
  for (int32_t version : {-2, -6}) {
    CrMDocObj source;
    CrMGroupObj* group = AddChild<CrMGroupObj>(&source, 1);
    AddChild(group, 1);
    AddSquareMesh(group, 1, 0.5);
    AddChild(&source, 2);
    const std::vector<uint8_t> bytes = Write(source, version);
    // Every proper prefix is tried, from the empty file to the record without its last byte.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      CrClearError();
      // The fixture's Read is not used here: its four sentinel bytes would fill up a record cut by
      // up to four bytes, and the missing end would go unnoticed.
      files_.Store("cut", std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
      gEngine.docVersion = version;
      auto in = files_.Open("cut");
      in->swapMiddle = Swaps(version);
      CrMDocObj doc;
      doc.Read(in.get());
      ASSERT_EQ(gEngine.errorKind, kCrErrDamaged) << version << " cut at " << cut;
    }
  }
}

TEST_F(CrMDocObjFileTest, DocumentsWithMeshesReadBackAndWriteTheSameBytes) {
  for (int32_t version : {-1, -2, -4, -5, -6}) {
    SCOPED_TRACE(version);
    CrMDocObj doc;
    AddSquareMesh(&doc, 0, 0.25);
    CrMGroupObj* group = AddChild<CrMGroupObj>(&doc, 1);
    // The second mesh lies inside a group, so the records cover a mesh both directly under the
    // document and one level down.
    MoveTo(AddSquareMesh(group, 1, 0.5), 3, 0, 0);
    ASSERT_EQ(gEngine.errorState, 0);
    const std::vector<uint8_t> first = Write(doc, version);
    ASSERT_EQ(gEngine.errorState, 0);

    CrMDocObj copy;
    bool consumed = false;
    Read(copy, first, version, &consumed);
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_TRUE(consumed);
    ASSERT_EQ(copy.GetChildCount(), 3);
    ASSERT_EQ(copy.GetChild(1)->GetKind(), kCrObjMesh);
    auto* mesh = static_cast<CrMMeshObj*>(copy.GetChild(1));
    int32_t vertices = 0, lines = 0, faces = 0;
    mesh->CountElements(&vertices, &lines, &faces, nullptr);
    EXPECT_EQ(vertices, 4);
    // Four sides and the diagonal: the two triangles share one line, and reading must not make it
    // twice.
    EXPECT_EQ(lines, 5);
    EXPECT_EQ(faces, 2);
    ASSERT_NE(mesh->ShaderList()->First(), nullptr);
    EXPECT_EQ(mesh->ShaderList()->First()->diffuseColour[1], 0.25);
    CrMMeshArray meshes;
    // Collecting goes down into the group, which gives 2 although only one mesh is a direct child.
    copy.CollectMeshObjects(&copy, &meshes);
    EXPECT_EQ(meshes.Count(), 2);

    const std::vector<uint8_t> second = Write(copy, version);
    EXPECT_TRUE(second == first) << FirstDifference(second, first);
  }
}

// The load benchmark's document, smaller: a grid of squares of two triangles each, made
// by the mesh's own factories. The seamed form also joins every square into a quad, holds
// the column at x = 0 on the mirror plane and gives each vertex of the top row a copy in
// its ring, so that rings, quads and mirror flags go through the reader too (the mesh is
// marked mirrored, as reading makes it).
CrMMeshObj* AddGridMesh(CrMGroupObj* parent, int32_t columns, int32_t rows, bool seamed) {
  auto* mesh = new CrMMeshObj;
  parent->AddChild(mesh);
  CrMShader* shader = mesh->NewShader();
  std::vector<CrMVertex*> grid;
  for (int32_t y = 0; y <= rows; ++y)
    for (int32_t x = 0; x <= columns; ++x) grid.push_back(mesh->NewVertexAt({double(x), double(y), 0.0}));
  // Vertices were added row by row with columns + 1 in a row: with 30 columns, (2, 1) is entry 33.
  auto at = [&](int32_t x, int32_t y) { return grid[static_cast<size_t>(y * (columns + 1) + x)]; };
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < columns; ++x) {
      // Both triangles of a square use the diagonal from (x, y) to (x + 1, y + 1). JoinQuad below
      // is given that line, so changing the split means changing the lookup there too.
      mesh->NewFaceFromVertices(at(x, y), at(x + 1, y), at(x + 1, y + 1), shader);
      mesh->NewFaceFromVertices(at(x, y), at(x + 1, y + 1), at(x, y + 1), shader);
    }
  if (seamed) {
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = 0; x < columns; ++x) mesh->JoinQuad(at(x, y)->FindLineTo(at(x + 1, y + 1)));
    // The reader takes the mesh's mirrored flag from its vertices.
    for (int32_t y = 0; y <= rows; ++y) at(0, y)->flags |= CrMVertex::kOnMirrorPlane;
    mesh->SetMirrored(1);
    for (int32_t x = 0; x <= columns; ++x) mesh->NewVertexCopy(at(x, rows));
  }
  mesh->ClearElementSelection();
  return mesh;
}

TEST_F(CrMDocObjFileTest, GridDocumentsOfTheLoadBenchmarkReadBackAndWriteTheSameBytes) {
  for (bool seamed : {false, true}) {
    for (int32_t version : {-5, -6}) {
      SCOPED_TRACE(testing::Message() << (seamed ? "seamed " : "plain ") << version);
      CrMDocObj doc;
      CrMMeshObj* mesh = AddGridMesh(&doc, 30, 20, seamed);
      ASSERT_EQ(gEngine.errorState, 0);
      int32_t vertices = 0, lines = 0, faces = 0;
      mesh->CountElements(&vertices, &lines, &faces, nullptr);
      // 31 by 21 grid points make 651 vertices. The seamed form adds a copy for each of the 31 in
      // the top row, 682 in all.
      EXPECT_EQ(vertices, 31 * 21 + (seamed ? 31 : 0));
      EXPECT_EQ(faces, 2 * 30 * 20);
      const std::vector<uint8_t> first = Write(doc, version);
      ASSERT_EQ(gEngine.errorState, 0);

      // Read while an earlier copy still holds its cells, and again after it has given
      // them back, so that both fresh and reused pool blocks are read into.
      auto copy = std::make_unique<CrMDocObj>();
      // The first pass reads beside an empty document and the second beside the first's copy. The
      // third reads after that copy has been freed, while the second's is still alive.
      for (int32_t pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        auto next = std::make_unique<CrMDocObj>();
        bool consumed = false;
        Read(*next, first, version, &consumed);
        ASSERT_EQ(gEngine.errorState, 0);
        EXPECT_TRUE(consumed);
        // The earlier copy goes before the new document is written, so the comparison would also
        // show a document that still leaned on the other's cells.
        if (pass == 1) copy.reset();
        const std::vector<uint8_t> again = Write(*next, version);
        EXPECT_TRUE(again == first) << FirstDifference(again, first);
        copy = std::move(next);
      }
    }
  }
}

}  // namespace
