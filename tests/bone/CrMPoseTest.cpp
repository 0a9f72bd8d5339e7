// The pose record and its pin list: the byte layout of pose files in both integer orders,
// older and extended layouts, damaged and hostile files, out-of-memory while reading,
// entry keys, copying and the weighted blending behind animation in-betweens.
#include "engine/bone/CrMPose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrQFile.h"
#include "engine/base/EngineGlobals.h"
#include "tests/support/StreamFiles.h"
#include "tests/support/TestNumbers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// This word is stored right behind a record; a reader that stops short of the record's end or runs
// past it would fetch something else as the next word.
constexpr int32_t kSentinel = 0x5EED;

// ---- fixtures -------------------------------------------------------------------------

const int32_t kGoldenSignature[CrMPose::kSignatureWords] = {2, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0x01020304, 0, 1, 0, 0, 0};
// No number occurs twice among the two bones, so a swapped field or a swapped bone changes the
// bytes and fails the comparison.
const CrMPoseBone kGoldenBones[2] = {
    {{1, 2, 3}, {4, 5, 6}, {0.5, -0.25, 0.125}},
    {{-1, 0, 1e-3}, {7, 8, 9}, {1.5, 2.5, -3.5}},
};

// Two bones, a bone pin with a target and a joint pin as added, two length factors in use.
void FillGolden(CrMPose* pose) {
  // Callers also pass poses that are already filled, so the old bones and pins have to go first;
  // otherwise the bones would pile up and stop matching signature word 0.
  pose->Clear();
  std::memcpy(pose->GetSignature(), kGoldenSignature, sizeof kGoldenSignature);
  for (const CrMPoseBone& b : kGoldenBones) ASSERT_TRUE(pose->GetBones().Add(b));
  CrMPosePin& pin = pose->GetPin();
  const double target[3] = {0.5, 1.5, -2};
  // State 5 has bit 0 set, which marks the length factors as in use when poses are blended.
  pin.SetTarget(5, 3, target);
  ASSERT_EQ(pin.AddEntry(1, -1, 7), 0);
  const double entryTarget[3] = {1, 2, 3};
  // Only entry 0 gets a target and a value. Entry 1 stays as AddEntry made it, with a zero target
  // and value 1, so the record shows both forms.
  pin.SetEntry(0, 1, -1, 7, entryTarget, 0.75);
  ASSERT_EQ(pin.AddEntry(-1, 4, 9), 0);
  CrMDoubleArray factors;
  ASSERT_TRUE(factors.Add(1.25));
  ASSERT_TRUE(factors.Add(0.8));
  pin.SetLengthFactors(factors);
}

// The same record written from the format alone.
constexpr int32_t kGoldenSize = 92 + 72 * 2 + (52 + 40 * 2 + 8 * 2);
// The fixed part takes 12 bytes of header words, 64 of signature and 12 of ignored words, which
// makes 88. Two bones of 72 bytes and the section length word follow, so the pin record starts at
// 88 + 144 + 4 = 236, and its 148 bytes end at 384, the golden size.
constexpr int32_t kPin = 88 + 72 * 2 + 4;  // offset of the pin record, behind its section length
// The caller chooses the third header word because Read hands it back unchanged; it need not be
// the true size.
Bytes GoldenBytes(int32_t lengthWord) {
  RecordBytes r;
  r.I32(2).I32(2).I32(lengthWord);
  for (int32_t w : kGoldenSignature) r.I32(w);
  // The bones are split in the file: heads and tails of all bones come first, then three ignored
  // words, then the angles of all bones. A bone's 72 bytes are therefore not contiguous.
  for (const CrMPoseBone& b : kGoldenBones)
    for (double v : {b.head[0], b.head[1], b.head[2], b.tail[0], b.tail[1], b.tail[2]}) r.F64(v);
  r.I32(0).I32(0).I32(0);
  for (const CrMPoseBone& b : kGoldenBones)
    for (double v : b.angles) r.F64(v);
  // This is the length of the pin section and does not count itself. The next word is the pin
  // record's own length, which does count itself: 44 fixed bytes, 80 of entries, 8 for the factor
  // section's length and count and 16 of factors give 148.
  r.I32(148);
  r.I32(148).I32(1).I32(5).I32(3).F64(0.5).F64(1.5).F64(-2).I32(2);
  // A bone pin is stored as 200000 plus the bone index, so bone 1 becomes 200001; a joint pin
  // stores its index as it is.
  r.I32(200001).I32(7).F64(1).F64(2).F64(3).F64(0.75);
  r.I32(4).I32(9).F64(0).F64(0).F64(0).F64(1);
  // The factor section's length leaves itself out: 4 bytes of count and two doubles make 20.
  r.I32(20).I32(2).F64(1.25).F64(0.8);
  return r.bytes();
}

// Writes the pose to a temporary file and returns its bytes. With a file and no size pointer Write
// produces output; the tests use the reverse, a null file and a size pointer, to measure a record.
Bytes Written(const CrMPose& pose, int32_t lengthWord, bool swapMiddle = false) {
  StreamFiles files;
  {
    std::unique_ptr<CrQFile> out = files.Create("pose1.qxw");
    out->swapMiddle = swapMiddle;
    pose.Write(out.get(), nullptr, lengthWord);
    out->FlushAndClose();
  }
  // The file is flushed, closed and released at the end of the block above, before its contents
  // are fetched.
  return files.Contents("pose1.qxw");
}

// What one reading leaves behind: the value Read returned and where it left the stream.
struct ReadOutcome {
  int32_t returned = 0;
  int32_t next = 0;        // the word that follows the record
  bool shortRead = false;  // after reading that word
};

// Reads a record from a file holding bytes, then one more word.
ReadOutcome ReadFrom(CrMPose* pose, const Bytes& bytes, bool swapMiddle = false) {
  // The pose keeps whatever it held before, so callers can check that reading replaces or empties
  // it.
  StreamFiles files;
  files.Store("anime1.qxw", bytes);
  std::unique_ptr<CrQFile> in = files.Open("anime1.qxw");
  in->swapMiddle = swapMiddle;
  ReadOutcome outcome;
  outcome.returned = pose->Read(in.get());
  // This read may hit the end of the file, as it does when a record fills the file exactly. That
  // shows up in HadShortRead and leaves the engine's error state alone, which is why callers can
  // still expect CrFailed() to be false.
  in->ReadInt32BE(&outcome.next);
  outcome.shortRead = in->HadShortRead();
  return outcome;
}

// Overwrites four bytes with the value, highest byte first: 152 becomes 00 00 00 98. The cast to
// unsigned keeps the shift well defined for negative values such as -1. The array must reach at
// least to at + 4.
void PatchI32(Bytes* bytes, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (24 - 8 * i));
}
// Copies the bit pattern through memcpy, so NaN and infinities arrive in the bytes unchanged,
// highest byte first.
void PatchF64(Bytes* bytes, size_t at, double v) {
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  for (int i = 0; i < 8; ++i) (*bytes)[at + i] = static_cast<uint8_t>(u >> (56 - 8 * i));
}
Bytes BigEndian(double v) {
  Bytes b(8);
  PatchF64(&b, 0, v);
  return b;
}

// Compares with exact equality, since stored and copied doubles must not change at all. The ASSERT
// on the count returns from this helper only, before an entry is fetched by an index that the
// other list lacks.
void ExpectSamePin(const CrMPosePin& a, const CrMPosePin& b) {
  EXPECT_EQ(a.Mode(), b.Mode());
  int32_t sa, ia, sb, ib;
  double ta[3], tb[3];
  a.GetTarget(&sa, &ia, ta);
  b.GetTarget(&sb, &ib, tb);
  EXPECT_EQ(sa, sb);
  EXPECT_EQ(ia, ib);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(ta[c], tb[c]);
  ASSERT_EQ(a.Count(), b.Count());
  for (int32_t i = 0; i < a.Count(); ++i) {
    const CrMPosePinEntry& x = a.Entry(i);
    const CrMPosePinEntry& y = b.Entry(i);
    EXPECT_EQ(x.key, y.key) << i;
    EXPECT_EQ(x.link, y.link) << i;
    for (int c = 0; c < 3; ++c) EXPECT_EQ(x.target[c], y.target[c]) << i;
    EXPECT_EQ(x.value, y.value) << i;
  }
  CrMDoubleArray fa, fb;
  a.GetLengthFactors(&fa);
  b.GetLengthFactors(&fb);
  ASSERT_EQ(fa.Count(), fb.Count());
  for (int32_t i = 0; i < fa.Count(); ++i) EXPECT_EQ(fa[i], fb[i]) << i;
}

// The bones are compared bit by bit, which is stricter than ==: 0.0 and -0.0 would count as
// different.
void ExpectSamePose(const CrMPose& a, const CrMPose& b) {
  EXPECT_TRUE(a.Fits(b.GetSignature()));
  ASSERT_EQ(a.GetBones().Count(), b.GetBones().Count());
  for (int32_t i = 0; i < a.GetBones().Count(); ++i)
    EXPECT_EQ(std::memcmp(&a.GetBones()[i], &b.GetBones()[i], sizeof(CrMPoseBone)), 0) << "bone " << i;
  ExpectSamePin(a.GetPin(), b.GetPin());
}

// The reset state is mode 1, state 0, index -1, a zero target and no entries or factors. Index -1
// matters: 0 would be an ordinary index.
void ExpectResetPin(const CrMPosePin& pin) {
  int32_t state, index;
  double target[3];
  pin.GetTarget(&state, &index, target);
  EXPECT_EQ(pin.Mode(), 1);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(index, -1);
  EXPECT_TRUE(target[0] == 0 && target[1] == 0 && target[2] == 0);
  EXPECT_EQ(pin.Count(), 0);
  CrMDoubleArray factors;
  pin.GetLengthFactors(&factors);
  EXPECT_EQ(factors.Count(), 0);
}

// Failed reads, copies and blends must end here. The zero signature has to go together with zero
// bones, because Write ends the process when signature word 0 and the bone count disagree.
void ExpectEmpty(const CrMPose& pose) {
  const int32_t zeros[CrMPose::kSignatureWords] = {};
  EXPECT_TRUE(pose.Fits(zeros));
  EXPECT_EQ(pose.GetBones().Count(), 0);
  ExpectResetPin(pose.GetPin());
  // An empty record is still a valid one.
  int32_t size = 0;
  // The size is 92 bytes of fixed words and section length plus a pin record of 52 bytes without
  // entries or factors, 144 in all.
  pose.Write(nullptr, &size, 0);
  EXPECT_EQ(size, 144);
}

// The error state is global, so it is cleared on both sides of a test; an error left by one would
// otherwise be taken for a failure in the next.
class CrMPoseTest : public testing::Test {
 protected:
  void SetUp() override { CrClearError(); }
  void TearDown() override { CrClearError(); }
};

// ---- layout ---------------------------------------------------------------------------

TEST_F(CrMPoseTest, RecordIsWrittenInTheFileLayoutAndReadBack) {
  CrMPose pose;
  FillGolden(&pose);
  int32_t size = 0;
  // A null file makes this a measuring run, whose result then goes into the record as its length
  // word.
  pose.Write(nullptr, &size, 0);
  EXPECT_EQ(size, kGoldenSize);

  const Bytes bytes = Written(pose, size);
  // Comparing against bytes built by hand catches a mistake that Write and Read share, which a
  // round trip alone would pass.
  EXPECT_EQ(bytes, GoldenBytes(kGoldenSize));

  CrMPose back;
  const ReadOutcome r = ReadFrom(&back, bytes);
  EXPECT_FALSE(CrFailed());
  EXPECT_EQ(r.returned, kGoldenSize);
  ExpectSamePose(back, pose);

  // A record embedded in a longer stream leaves the stream right behind itself.
  Bytes followed = GoldenBytes(0);
  RecordBytes tail;
  tail.I32(kSentinel);
  followed.insert(followed.end(), tail.bytes().begin(), tail.bytes().end());
  const ReadOutcome f = ReadFrom(&back, followed);
  // The length word was 0 here, so 0 is what comes back although 384 bytes were read: the result
  // is the stored word and not a count of bytes consumed.
  EXPECT_EQ(f.returned, 0);
  EXPECT_EQ(f.next, kSentinel);
  EXPECT_FALSE(f.shortRead);
}

TEST_F(CrMPoseTest, EmptyRecordIs144Bytes) {
  CrMPose pose;
  int32_t size = 0;
  pose.Write(nullptr, &size, 0);
  EXPECT_EQ(size, 144);
  RecordBytes r;
  r.I32(2).I32(2).I32(144);
  // Sixteen signature words and the three ignored words behind the bones are zero; with no bones
  // they are adjacent.
  for (int i = 0; i < 16 + 3; ++i) r.I32(0);
  // Both lengths are 52, the pin record being all there is in its section. The factor section has
  // length 4, just its count of 0.
  r.I32(52).I32(52).I32(1).I32(0).I32(-1).F64(0).F64(0).F64(0).I32(0).I32(4).I32(0);
  EXPECT_EQ(Written(pose, size), r.bytes());
}

TEST_F(CrMPoseTest, MiddleSwappedIntegersRoundTripWhileDoublesStayBigEndian) {
  CrMPose pose;
  FillGolden(&pose);
  // In this order the first and last byte of an integer change places and the two middle ones
  // stay, so 01 02 03 04 is stored as 04 02 03 01.
  const Bytes bytes = Written(pose, 0, true);
  ASSERT_EQ(bytes.size(), static_cast<size_t>(kGoldenSize));
  struct Case {
    size_t at;
    Bytes expected;
  };
  const Case cases[] = {
      {0, {2, 0, 0, 0}},                      // version
      {12 + 40, {0x04, 0x02, 0x03, 0x01}},    // signature word 10, 0x01020304
      {kPin + 8, {5, 0, 0, 0}},               // pin state
      {kPin + 12, {3, 0, 0, 0}},              // pin index
      {kPin + 44, {0x41, 0x03, 0x0D, 0x00}},  // entry key 200001 = 0x00030D41
      {76, BigEndian(1.0)},                   // head x of bone 0
      {kPin + 132, BigEndian(1.25)},          // first length factor
  };
  // Each offset is compared over the length of its expected bytes, four for an integer and eight
  // for a double.
  for (const Case& c : cases)
    EXPECT_EQ(Bytes(bytes.begin() + c.at, bytes.begin() + c.at + c.expected.size()), c.expected) << c.at;

  CrMPose back;
  // The reader is given the same flag as the writer; the file itself carries no mark of the order
  // that the test relies on.
  ReadFrom(&back, bytes, true);
  EXPECT_FALSE(CrFailed());
  ExpectSamePose(back, pose);
}

TEST_F(CrMPoseTest, OlderAndExtendedLayoutsAreRead) {
  struct Case {
    std::string name;
    Bytes bytes;
    int32_t returned;
    int32_t bones;
    double angleX;
    int32_t entries;
    int32_t factors;
  };
  std::vector<Case> cases;
  {
    // Version 1: no length word, no pin section; the ignored words may hold anything.
    RecordBytes r;
    // The word behind the version is 77 and the next one is already signature word 0, the bone
    // count, where version 2 has its length word.
    r.I32(1).I32(77).I32(1);
    for (int i = 1; i < 16; ++i) r.I32(i * 3);
    r.F64(1).F64(2).F64(3).F64(4).F64(5).F64(6).I32(-1).I32(12345).I32(9);
    r.F64(0.1).F64(0.2).F64(0.3).I32(kSentinel);
    cases.push_back({"version 1", r.bytes(), 0, 1, 0.2, 0, 0});
  }
  {
    // A pin section of length 0: no pin record.
    RecordBytes r;
    // The length word 1234 is far from the true size. It is still returned and neither limits the
    // reading nor counts as damage.
    r.I32(2).I32(-9).I32(1234);
    for (int i = 0; i < 16; ++i) r.I32(0);
    r.I32(8).I32(8).I32(8).I32(0).I32(kSentinel);
    cases.push_back({"empty pin section", r.bytes(), 1234, 0, 0, 0, 0});
  }
  {
    // A newer writer's bytes behind the factors, behind the factor section inside the
    // pin record, and behind the pin record inside its section.
    const int32_t factorSection = 4 + 8 + 3;
    // 48 bytes are the fixed part with the factor section's length word. With one entry, the 15
    // bytes of factors and 5 spare ones the record is 108 long, and 7 more bytes make its section
    // 115. The reader reaches the next word only if it skips by all three lengths.
    const int32_t pinLength = 48 + 40 + factorSection + 5;
    RecordBytes r;
    r.I32(2).I32(2).I32(0).I32(1);
    for (int i = 1; i < 16; ++i) r.I32(0);
    r.F64(1).F64(2).F64(3).F64(4).F64(5).F64(6).I32(0).I32(0).I32(0).F64(0.1).F64(0.7).F64(0.3);
    r.I32(pinLength + 7);
    r.I32(pinLength).I32(1).I32(1).I32(-1).F64(0).F64(0).F64(0).I32(1);
    r.I32(3).I32(0).F64(0).F64(0).F64(0).F64(1);
    r.I32(factorSection).I32(1).F64(1.5).Raw({0xAA, 0xAA, 0xAA});
    r.Raw({0xBB, 0xBB, 0xBB, 0xBB, 0xBB}).Raw({0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC});
    r.I32(kSentinel);
    cases.push_back({"extended", r.bytes(), 0, 1, 0.7, 1, 1});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CrMPose pose;
    FillGolden(&pose);  // reading replaces all of it
    const ReadOutcome r = ReadFrom(&pose, c.bytes);
    EXPECT_FALSE(CrFailed());
    EXPECT_EQ(r.returned, c.returned);
    // The sentinel shows that the reader ended exactly behind the record in each layout, spare
    // bytes included.
    EXPECT_EQ(r.next, kSentinel);
    EXPECT_FALSE(r.shortRead);
    ASSERT_EQ(pose.GetBones().Count(), c.bones);
    EXPECT_EQ(pose.GetSignature()[0], c.bones);
    if (c.bones > 0) {
      EXPECT_EQ(pose.GetBones()[0].tail[2], 6.0);
      EXPECT_EQ(pose.GetBones()[0].angles[1], c.angleX);
    }
    EXPECT_EQ(pose.GetPin().Count(), c.entries);
    CrMDoubleArray factors;
    pose.GetPin().GetLengthFactors(&factors);
    EXPECT_EQ(factors.Count(), c.factors);
    // With no pin record in the file, the pins left by FillGolden must not survive.
    if (c.entries == 0 && c.factors == 0) ExpectResetPin(pose.GetPin());
  }
}

TEST_F(CrMPoseTest, SignatureFitsOnlyWhenAllSixteenWordsAreEqual) {
  CrMPose pose;
  FillGolden(&pose);
  EXPECT_TRUE(pose.Fits(kGoldenSignature));
  // One word at a time is raised by 1, so leaving any single word out of the comparison would fail
  // at its index.
  for (int i = 0; i < CrMPose::kSignatureWords; ++i) {
    int32_t other[CrMPose::kSignatureWords];
    std::memcpy(other, kGoldenSignature, sizeof other);
    other[i] += 1;
    EXPECT_FALSE(pose.Fits(other)) << i;
  }
}

TEST_F(CrMPoseTest, BoneCountDisagreeingWithTheBonesIsAnInternalError) {
  CrMPose pose;
  FillGolden(&pose);
  // The signature now claims three bones while two are stored. Writing that would give a record
  // whose count does not match its contents, so Write ends the process; EXPECT_EXIT runs the call
  // in a child process.
  pose.GetSignature()[0] = 3;
  int32_t size = 0;
  EXPECT_EXIT(pose.Write(nullptr, &size, 0), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMPose [0-9]+");
}

// ---- damaged and hostile files ----------------------------------------------------------

TEST_F(CrMPoseTest, TruncationAtEveryOffsetIsReportedAsDamaged) {
  CrMPose v1;
  FillGolden(&v1);
  Bytes older = Written(v1, 0);
  // The same bones as a version-1 record: no length word and nothing behind the angles.
  older.erase(older.begin() + 8, older.begin() + 12);
  // Drops the section length word and the 148 bytes of pin record. With the length word erased
  // above, 384 bytes shrink to 228: 8 of header, 64 of signature, 96 of heads and tails, 12
  // ignored and 48 of angles.
  older.resize(older.size() - 4 - 148);
  PatchI32(&older, 0, 1);

  for (const Bytes& whole : {GoldenBytes(kGoldenSize), older}) {
    // The cut stays below the full size, so each of these files lacks at least one byte; the whole
    // record is read separately after the loop as the counterpart.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << whole.size() << " bytes cut to " << cut);
      CrMPose pose;
      FillGolden(&pose);
      const ReadOutcome r = ReadFrom(&pose, Bytes(whole.begin(), whole.begin() + cut));
      EXPECT_EQ(r.returned, 0);
      EXPECT_EQ(gEngine.errorState, kCrStateFailed);
      EXPECT_EQ(gEngine.errorKind, kCrErrDamaged);
      // The pose held the golden record before, so this rules out both old contents and a partly
      // read record.
      ExpectEmpty(pose);
      CrClearError();
    }
    CrMPose pose;
    ReadFrom(&pose, whole);
    EXPECT_FALSE(CrFailed());
  }
}

TEST_F(CrMPoseTest, HostileCountsLengthsAndNumbersAreReportedAsDamaged) {
  struct Case {
    const char* name;
    std::function<void(Bytes*)> patch;
  };
  // An entry is 40 bytes: key, link, three target doubles and the value. Entry 1 thus starts at
  // 320, and its value lies 32 bytes further on.
  const size_t entry1 = kPin + 44 + 40;
  // The factor section starts behind the 44 fixed bytes and both entries, at 360. Its length and
  // count words come first, so the second factor is at section + 16.
  const size_t section = kPin + 44 + 80;
  // Several lengths miss by little, so that each nesting level is checked: a section of 144 or a
  // record of 140 cannot hold the 148 bytes, and a record of 152 overruns its section. Three
  // factors need 4 + 24 = 28 bytes where the section has 20. The huge counts would overflow 32
  // bits when multiplied by the element size.
  const Case cases[] = {
      {"negative bone count", [](Bytes* b) { PatchI32(b, 12, -1); }},
      {"bone count beyond the file", [](Bytes* b) { PatchI32(b, 12, 0x7FFFFFFF); }},
      {"negative pin section", [](Bytes* b) { PatchI32(b, kPin - 4, -5); }},
      {"pin section beyond the file", [](Bytes* b) { PatchI32(b, kPin - 4, 100000); }},
      {"pin section shorter than the pin record", [](Bytes* b) { PatchI32(b, kPin - 4, 144); }},
      {"pin record shorter than its contents", [](Bytes* b) { PatchI32(b, kPin, 140); }},
      {"pin record beyond the file", [](Bytes* b) { PatchI32(b, kPin, 152); }},
      {"negative entry count", [](Bytes* b) { PatchI32(b, kPin + 40, -1); }},
      {"entry count beyond the file", [](Bytes* b) { PatchI32(b, kPin + 40, 0x0FFFFFFF); }},
      {"negative factor section", [=](Bytes* b) { PatchI32(b, section, -1); }},
      {"factor section without room for its count", [=](Bytes* b) { PatchI32(b, section, 3); }},
      {"negative factor count", [=](Bytes* b) { PatchI32(b, section + 4, -1); }},
      {"factor count beyond its section", [=](Bytes* b) { PatchI32(b, section + 4, 3); }},
      {"head that is not a number", [](Bytes* b) { PatchF64(b, 76, kNaN); }},
      {"infinite angle", [](Bytes* b) { PatchF64(b, 88 + 96 + 16, kInf); }},
      {"pin target that is not a number", [](Bytes* b) { PatchF64(b, kPin + 24, kNaN); }},
      {"infinite entry target", [](Bytes* b) { PatchF64(b, kPin + 52, -kInf); }},
      {"entry value that is not a number", [=](Bytes* b) { PatchF64(b, entry1 + 32, kNaN); }},
      {"infinite length factor", [=](Bytes* b) { PatchF64(b, section + 16, kInf); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case patches a fresh copy, so that exactly one field is wrong at a time.
    Bytes bytes = GoldenBytes(kGoldenSize);
    c.patch(&bytes);
    CrMPose pose;
    FillGolden(&pose);
    EXPECT_EQ(ReadFrom(&pose, bytes).returned, 0);
    EXPECT_EQ(gEngine.errorState, kCrStateFailed);
    EXPECT_EQ(gEngine.errorKind, kCrErrDamaged);
    ExpectEmpty(pose);
    CrClearError();
  }
}

TEST_F(CrMPoseTest, RunningOutOfMemoryWhileReadingRecordsNoMemoryAndLeavesTheRecordEmpty) {
  // Enough bones, pins and factors that each array grows twice.
  CrMPose big;
  for (int32_t i = 0; i < 11; ++i) {
    const CrMPoseBone b = {{1.0 * i, 0, 0}, {0, 1.0 * i, 0}, {0, 0, 0.1 * i}};
    ASSERT_TRUE(big.GetBones().Add(b));
    ASSERT_EQ(big.GetPin().AddEntry(i, -1, i), 0);
  }
  // Has to agree with the eleven bones added above, or Write would end the process.
  big.GetSignature()[0] = 11;
  big.GetPin().ResetLengthFactors(11);
  const Bytes bytes = Written(big, 0);

  int failures = 0;
  // The budget is the number of allocations that succeed before they start to fail. Raising it by
  // one each round moves the failure to the next allocation, until a reading gets through without
  // an error and ends the loop.
  for (int budget = 0;; ++budget) {
    SCOPED_TRACE(budget);
    // Stops the otherwise endless loop if reading keeps failing however many allocations are
    // granted.
    ASSERT_LT(budget, 100);
    CrMPose pose;
    FillGolden(&pose);
    int left = budget;
    {
      // With a budget of 2, left is 2 and then 1 for two successes, and the third request finds 0
      // and fails, as do later ones.
      CrScopedAllocFailure fail([&](std::size_t) { return left-- <= 0; });
      ReadFrom(&pose, bytes);
    }
    if (!CrErrorSet()) {
      ExpectSamePose(pose, big);
      break;
    }
    EXPECT_EQ(gEngine.errorState, kCrStateFailed);
    EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
    CrClearError();
    ++failures;
    ExpectEmpty(pose);
  }
  EXPECT_GE(failures, 6);  // two blocks each for bones, pins and factors
}

// ---- pin list ---------------------------------------------------------------------------

TEST_F(CrMPoseTest, PinKeysNameAJointOrABone) {
  struct Case {
    int32_t bone, joint;
    int32_t key;
    int32_t gotBone, gotJoint;
  };
  // A bone index that is not negative wins over the joint, so bone 5 with joint 9 gives 200005 and
  // the joint is lost. Joint 199999 is the largest whose key stays below the bones' range.
  const Case cases[] = {
      {-1, 5, 5, -1, 5},
      {5, 9, 200005, 5, -1},
      {0, -1, 200000, 0, -1},
      {-1, 199999, 199999, -1, 199999},
  };
  CrMPosePin pin;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const int32_t before = pin.Count();
    EXPECT_EQ(pin.AddEntry(c.bone, c.joint, 42), 0);
    // A second entry with the same key is refused with 1, and the first one keeps its link 42.
    EXPECT_EQ(pin.AddEntry(c.bone, c.joint, 43), 1);  // the key is there already
    ASSERT_EQ(pin.Count(), before + 1);
    int32_t bone, joint, link;
    double point[3];
    double value;
    pin.GetEntry(before, &bone, &joint, &link, point, &value);
    EXPECT_EQ(pin.Entry(before).key, c.key);
    EXPECT_EQ(bone, c.gotBone);
    EXPECT_EQ(joint, c.gotJoint);
    EXPECT_EQ(link, 42);
    EXPECT_EQ(value, 1.0);
    EXPECT_TRUE(point[0] == 0 && point[1] == 0 && point[2] == 0);
  }
  const double p[3] = {1, 2, 3};
  // Setting an entry may change its key as well: entry 1 turns from bone 5 into joint 77.
  pin.SetEntry(1, -1, 77, 8, p, 0.5);
  EXPECT_EQ(pin.Entry(1).key, 77);
  EXPECT_EQ(pin.Entry(1).link, 8);
  EXPECT_EQ(pin.Entry(1).target[2], 3.0);
  EXPECT_EQ(pin.Entry(1).value, 0.5);
  // The entries behind the removed one move up and keep their order, so indices held by a caller
  // shift by one.
  pin.RemoveEntry(1);
  ASSERT_EQ(pin.Count(), 3);
  EXPECT_EQ(pin.Entry(0).key, 5);
  EXPECT_EQ(pin.Entry(1).key, 200000);
  EXPECT_EQ(pin.Entry(2).key, 199999);
  // Index 3 equals the count and is the first one out of range.
  EXPECT_EXIT(pin.RemoveEntry(3), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMPose [0-9]+");
}

TEST_F(CrMPoseTest, PinClearCopyAndLengthFactors) {
  // A pin record alone, as a bone object stores it, with a mode other than the reset one.
  RecordBytes r;
  // A pin record on its own has no section length in front. Its length is 52 + 40 + 16 = 108, and
  // Read returns that.
  r.I32(52 + 40 + 16).I32(6).I32(2).I32(4).F64(1).F64(2).F64(3).I32(1);
  r.I32(3).I32(1).F64(0).F64(0).F64(0).F64(1);
  r.I32(20).I32(2).F64(1.5).F64(2.5).I32(kSentinel);
  StreamFiles files;
  files.Store("pin", r.bytes());
  CrMPosePin pin;
  {
    std::unique_ptr<CrQFile> in = files.Open("pin");
    EXPECT_EQ(pin.Read(in.get()), 108);
    int32_t next = 0;
    in->ReadInt32BE(&next);
    EXPECT_EQ(next, kSentinel);
  }
  EXPECT_EQ(pin.Mode(), 6);

  CrMPosePin copy;
  // Gives the copy an entry of its own, which CopyFrom must replace rather than add to.
  copy.AddEntry(9, -1, 9);
  copy.CopyFrom(pin);
  ExpectSamePin(copy, pin);

  // Factors: bit 0 of the state word only; a reset to the same count keeps them.
  EXPECT_FALSE(pin.FactorsInUse());
  pin.SetFactorsInUse(true);
  int32_t state;
  // Outputs that are not wanted may be passed as null.
  pin.GetTarget(&state, nullptr, nullptr);
  EXPECT_EQ(state, 3);
  pin.ResetLengthFactors(2);
  CrMDoubleArray factors;
  pin.GetLengthFactors(&factors);
  ASSERT_EQ(factors.Count(), 2);
  EXPECT_EQ(factors[1], 2.5);
  // Another count discards the old factors: the first two also become 1.0 instead of keeping 1.5
  // and 2.5.
  pin.ResetLengthFactors(3);
  pin.GetLengthFactors(&factors);
  ASSERT_EQ(factors.Count(), 3);
  for (double f : factors) EXPECT_EQ(f, 1.0);

  // Clear without reset keeps mode, state and index.
  pin.Clear(false);
  int32_t index;
  double target[3];
  pin.GetTarget(&state, &index, target);
  EXPECT_EQ(pin.Mode(), 6);
  EXPECT_EQ(state, 3);
  EXPECT_EQ(index, 4);
  EXPECT_EQ(target[0], 0.0);
  EXPECT_EQ(pin.Count(), 0);
  pin.Clear(true);
  ExpectResetPin(pin);

  // A damaged pin record alone leaves the list reset.
  files.Store("short", Bytes(r.bytes().begin(), r.bytes().begin() + 60));
  std::unique_ptr<CrQFile> in = files.Open("short");
  EXPECT_EQ(copy.Read(in.get()), 0);
  EXPECT_EQ(gEngine.errorKind, kCrErrDamaged);
  ExpectResetPin(copy);
}

// ---- blending ---------------------------------------------------------------------------

// A one-bone record of the golden skeleton's shape with the given values.
void FillOne(CrMPose* pose, double v, int32_t state, int32_t index, const std::vector<double>& factors) {
  pose->Clear();
  // Word 0 is the bone count and has to match the single bone added next.
  pose->GetSignature()[0] = 1;
  // Fields are multiples of v, so a blend of two such poses gives the same multiples of the
  // blended v.
  const CrMPoseBone b = {{v, 2 * v, 3 * v}, {4 * v, 5 * v, 6 * v}, {v, -v, 0.5 * v}};
  ASSERT_TRUE(pose->GetBones().Add(b));
  const double target[3] = {v, 0, -v};
  pose->GetPin().SetTarget(state, index, target);
  CrMDoubleArray f;
  for (double x : factors) ASSERT_TRUE(f.Add(x));
  pose->GetPin().SetLengthFactors(f);
}

// Zero comes first because AddWeighted adds to what is there. The weights 1 - t and t sum to 1, so
// t = 0 gives a and t = 1 gives b.
void Blend(CrMPose* out, const CrMPose& a, const CrMPose& b, double t) {
  out->Zero();
  out->AddWeighted(a, 1.0 - t);
  out->AddWeighted(b, t);
}

TEST_F(CrMPoseTest, BlendIsTheWeightedSumOfBonesPinsAndFactors) {
  CrMPose a, b, out;
  FillOne(&a, 1.0, 1, 2, {2.0, 4.0});
  FillOne(&b, 2.0, 4, 7, {8.0, 8.0});  // factors not in use: b counts as 1.0
  const double z[3] = {0, 0, 0};
  a.GetPin().AddEntry(-1, 5, 1);
  a.GetPin().SetEntry(0, -1, 5, 1, z, 2.0);
  b.GetPin().AddEntry(-1, 5, 1);  // same key, same link: summed
  b.GetPin().SetEntry(0, -1, 5, 1, z, 6.0);
  b.GetPin().AddEntry(3, -1, 2);  // only in b
  // This puts key 200003 into both poses with links 9 and 2. AddEntry tells entries apart by key
  // alone, blending by key and link.
  a.GetPin().AddEntry(3, -1, 9);  // same key as b's, another link: kept apart

  Blend(&out, a, b, 0.25);
  EXPECT_FALSE(CrFailed());
  EXPECT_TRUE(out.Fits(a.GetSignature()));
  ASSERT_EQ(out.GetBones().Count(), 1);
  const CrMPoseBone& bone = out.GetBones()[0];
  // 0.75 * 1 + 0.25 * 2 = 1.25; the other bone fields are multiples of this.
  EXPECT_DOUBLE_EQ(bone.head[0], 1.25);
  EXPECT_DOUBLE_EQ(bone.tail[2], 6 * 1.25);
  EXPECT_DOUBLE_EQ(bone.angles[1], -1.25);

  const CrMPosePin& pin = out.GetPin();
  int32_t state, index;
  double target[3];
  pin.GetTarget(&state, &index, target);
  // The states 1 and 4 combine to 5, so bit 0 is set as soon as one pose uses its factors. The
  // index is that of b, the pose added last.
  EXPECT_EQ(state, 5);
  EXPECT_EQ(index, 7);
  EXPECT_DOUBLE_EQ(target[0], 1.25);
  EXPECT_DOUBLE_EQ(target[2], -1.25);
  ASSERT_EQ(pin.Count(), 3);
  EXPECT_DOUBLE_EQ(pin.Entry(0).value, 0.75 * 2.0 + 0.25 * 6.0);
  // The blended list holds the same key twice, which AddEntry would refuse. Entries of a come
  // first and the unmatched one of b is appended.
  EXPECT_EQ(pin.Entry(1).key, 200003);
  EXPECT_EQ(pin.Entry(1).link, 9);
  // An entry found in one pose only keeps its value times that pose's weight, here 1.0 * 0.75, as
  // if the other pose contributed 0.
  EXPECT_DOUBLE_EQ(pin.Entry(1).value, 0.75);
  EXPECT_EQ(pin.Entry(2).key, 200003);
  EXPECT_EQ(pin.Entry(2).link, 2);
  EXPECT_DOUBLE_EQ(pin.Entry(2).value, 0.25);

  CrMDoubleArray factors;
  pin.GetLengthFactors(&factors);
  ASSERT_EQ(factors.Count(), 2);
  // The stored 8.0 of b is ignored since its state 4 has bit 0 clear: 0.75 * 2 + 0.25 * 1 = 1.75.
  EXPECT_DOUBLE_EQ(factors[0], 0.75 * 2.0 + 0.25);
  EXPECT_DOUBLE_EQ(factors[1], 0.75 * 4.0 + 0.25);
  EXPECT_DOUBLE_EQ(pin.AccumulatedWeight(), 1.0);

  // A pose blended with itself at 0 is the pose.
  CrMPose fresh;
  Blend(&fresh, a, a, 0.0);
  // The second pose has weight 0 but the same state and entries. Equality shows that state 1 with
  // state 1 stays 1 and that matching entries are not appended again.
  ExpectSamePose(fresh, a);
}

TEST_F(CrMPoseTest, BlendedFactorsCountMissingOnesAsOne) {
  struct Case {
    std::vector<double> a, b;
    std::vector<double> expected;  // at t = 0.5
  };
  // The result is as long as the longer list. In the first case the third factor is 0.5 * 2 + 0.5
  // * 1 = 1.5; counting the missing one as 0 would give 1.0 and shorten the bone.
  const Case cases[] = {
      {{2.0, 2.0, 2.0}, {4.0, 4.0}, {3.0, 3.0, 1.5}},  // b has no factor for bone 2
      {{2.0}, {4.0, 4.0}, {3.0, 2.5}},                 // a has none for bone 1
      {{}, {4.0, 6.0}, {2.5, 3.5}},
  };
  for (const Case& c : cases) {
    CrMPose a, b, out;
    FillOne(&a, 1.0, 1, -1, c.a);
    FillOne(&b, 1.0, 1, -1, c.b);
    Blend(&out, a, b, 0.5);
    CrMDoubleArray factors;
    out.GetPin().GetLengthFactors(&factors);
    ASSERT_EQ(factors.Count(), static_cast<int32_t>(c.expected.size()));
    for (int32_t i = 0; i < factors.Count(); ++i) EXPECT_DOUBLE_EQ(factors[i], c.expected[i]) << i;
  }
}

TEST_F(CrMPoseTest, BlendingAnotherBoneCountTakesItsLayout) {
  CrMPose golden;
  FillGolden(&golden);
  CrMPose oneBone;
  FillOne(&oneBone, 1.0, 0, -1, {});
  CrMPose out;
  out.CopyFrom(golden);
  out.Zero();
  out.AddWeighted(golden, 1.0);
  // The bone count differs, so the sum gathered so far is dropped and the blend starts again with
  // this pose's signature and its weight of 0.5.
  out.AddWeighted(oneBone, 0.5);
  EXPECT_FALSE(CrFailed());
  EXPECT_TRUE(out.Fits(oneBone.GetSignature()));
  ASSERT_EQ(out.GetBones().Count(), 1);
  EXPECT_DOUBLE_EQ(out.GetBones()[0].tail[1], 0.5 * oneBone.GetBones()[0].tail[1]);
  // The weight of 1.0 from the golden pose went with its bones; 1.5 here would mean that it was
  // still counted.
  EXPECT_DOUBLE_EQ(out.GetPin().AccumulatedWeight(), 0.5);
}

TEST_F(CrMPoseTest, BlendingTheSameBoneCountAddsUpWhateverTheSignature) {
  CrMPose golden;
  FillGolden(&golden);
  CrMPose sameCount;
  FillGolden(&sameCount);
  // Word 0 still says two bones, so only the rest of the signature differs.
  sameCount.GetSignature()[12] = 0;  // another first root bone
  CrMPose out;
  out.CopyFrom(golden);
  out.Zero();
  out.AddWeighted(golden, 1.0);
  out.AddWeighted(sameCount, 0.5);
  EXPECT_FALSE(CrFailed());
  // The sum keeps the signature it started with; the one of the pose added later is not taken
  // over.
  EXPECT_TRUE(out.Fits(golden.GetSignature()));
  ASSERT_EQ(out.GetBones().Count(), golden.GetBones().Count());
  EXPECT_DOUBLE_EQ(out.GetBones()[0].tail[1], 1.5 * golden.GetBones()[0].tail[1]);
  EXPECT_DOUBLE_EQ(out.GetPin().AccumulatedWeight(), 1.5);
}

TEST_F(CrMPoseTest, RunningOutOfMemoryWhileCopyingOrBlendingRecordsNoMemory) {
  CrMPose golden;
  FillGolden(&golden);
  const std::function<void(CrMPose*)> steps[] = {
      [&](CrMPose* p) { p->CopyFrom(golden); },
      [&](CrMPose* p) { p->AddWeighted(golden, 0.5); },
  };
  for (const auto& step : steps) {
    CrMPose pose;
    // One bone against the golden two forces both steps to change the layout and so to ask for
    // memory.
    FillOne(&pose, 3.0, 0, -1, {1.0});
    {
      CrScopedAllocFailure fail([](std::size_t) { return true; });
      step(&pose);
    }
    EXPECT_EQ(gEngine.errorState, kCrStateFailed);
    EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
    // No signature over a partial set of bones: the record can still be written.
    ExpectEmpty(pose);
    CrClearError();
  }

  // Appending a pin while blending.
  CrMPose out;
  // Copying first, while memory is available, gives the pose golden's bone layout; the failure can
  // then strike at the pins instead of the bones.
  out.CopyFrom(golden);
  out.Zero();
  {
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    out.AddWeighted(golden, 1.0);
  }
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
  // The entry that found no room must not be counted, or the list would claim an entry that was
  // never stored.
  EXPECT_EQ(out.GetPin().Count(), 0);
}

}  // namespace
