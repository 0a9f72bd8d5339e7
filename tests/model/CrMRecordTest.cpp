// Pieces shared by the element records: a record's fixed part taken from the stream in one
// call gives the values that reading them one by one gives, in either byte order and
// across the end of the file; ids of lone element records wait beside their element until
// it resolves them or goes.
#include "engine/model/CrMRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrQFile.h"
#include "engine/model/CrMElement.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/StreamFiles.h"

namespace {

using CrMRecordTest = ModelTest;

// Six words and two doubles, as a record's fixed part would hold them.
struct Values {
  int32_t words[6];
  double reals[2];
};

// The values read one call at a time.
Values ReadOneByOne(CrQFile* file) {
  Values v{};
  for (int32_t i = 0; i < 3; ++i) file->ReadInt32BE(&v.words[i]);
  file->ReadF64BE(&v.reals[0]);
  for (int32_t i = 3; i < 6; ++i) file->ReadInt32BE(&v.words[i]);
  file->ReadF64BE(&v.reals[1]);
  return v;
}

// The same values from one block of the record's size.
Values ReadAsOneBlock(CrQFile* file) {
  Values v{};
  CrMRecordBytes<6 * 4 + 2 * 8> record(file);
  for (int32_t i = 0; i < 3; ++i) record.Int32(&v.words[i]);
  record.F64(&v.reals[0]);
  for (int32_t i = 3; i < 6; ++i) record.Int32(&v.words[i]);
  record.F64(&v.reals[1]);
  return v;
}

TEST_F(CrMRecordTest, ARecordTakenInOneBlockReadsAsValueByValue) {
  StreamFiles files;
  RecordBytes r;
  r.I32(-1).I32(0x01020304).I32(7).F64(-2.5).I32(0x7fffffff).I32(-808).I32(0).F64(1e-300);
  struct Case {
    const char* name;
    uint8_t swap;
    std::size_t dropped;  // bytes missing at the end of the file
  };
  const Case cases[] = {{"big-endian", 0, 0},
                        {"swapped words", 1, 0},
                        {"cut in the last double", 0, 3},
                        {"cut in the words", 1, 21},
                        {"nothing there", 0, 40}};
  for (const Case& c : cases) {
    files.Store("r", r.Truncated(c.dropped));
    std::unique_ptr<CrQFile> one = files.Open("r");
    std::unique_ptr<CrQFile> block = files.Open("r");
    one->swapMiddle = c.swap;
    block->swapMiddle = c.swap;
    const Values expected = ReadOneByOne(one.get());
    const Values got = ReadAsOneBlock(block.get());
    EXPECT_EQ(std::memcmp(expected.words, got.words, sizeof got.words), 0) << c.name;
    EXPECT_EQ(std::memcmp(expected.reals, got.reals, sizeof got.reals), 0) << c.name;
    EXPECT_EQ(block->HadShortRead(), c.dropped > 0) << c.name;
    EXPECT_EQ(block->HadShortRead(), one->HadShortRead()) << c.name;
  }
}

TEST_F(CrMRecordTest, AnEmptyExtensionIsSkippedAndABadOneIsDamage) {
  StreamFiles files;
  RecordBytes r;
  r.I32(1).I32(2).I32(3);
  files.Store("e", r.bytes());
  struct Case {
    int32_t length;
    bool damaged;
    int32_t next;  // the word read after the block
  };
  const Case cases[] = {{0, false, 1}, {4, false, 2}, {8, false, 3}, {-4, true, 0}, {16, true, 0}};
  for (const Case& c : cases) {
    CrClearError();
    std::unique_ptr<CrQFile> file = files.Open("e");
    CrSkipExtensionBytes(file.get(), c.length);
    EXPECT_EQ(CrFailed(), c.damaged) << c.length;
    if (c.damaged) continue;
    int32_t next = 0;
    file->ReadInt32BE(&next);
    EXPECT_EQ(next, c.next) << c.length;
  }
}

class PlainElement : public CrMElement {};

TEST_F(CrMRecordTest, PendingIdsWaitBesideTheirElementUntilDropped) {
  PlainElement a, b;
  EXPECT_EQ(CrPendingIds(&a), nullptr);
  int32_t* forA = CrMakePendingIds(&a, 5);
  ASSERT_NE(forA, nullptr);
  for (int32_t i = 0; i < 5; ++i) forA[i] = 10 + i;
  int32_t* forB = CrMakePendingIds(&b, 2);
  ASSERT_NE(forB, nullptr);
  forB[0] = -1;
  forB[1] = 99;
  EXPECT_TRUE(a.HasPendingIds());
  EXPECT_EQ(CrPendingIds(&a)[4], 14);
  EXPECT_EQ(CrPendingIds(&b)[1], 99);
  // Asking again gives fresh room in place of the old.
  int32_t* again = CrMakePendingIds(&a, 1);
  ASSERT_NE(again, nullptr);
  again[0] = 7;
  EXPECT_EQ(CrPendingIds(&a)[0], 7);
  CrDropPendingIds(&a);
  EXPECT_FALSE(a.HasPendingIds());
  EXPECT_EQ(CrPendingIds(&b)[0], -1);
  CrDropPendingIds(&b);
  CrDropPendingIds(&b);  // nothing left: nothing happens
  EXPECT_FALSE(b.HasPendingIds());

  // No room: no memory recorded, nothing kept.
  {
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    EXPECT_EQ(CrMakePendingIds(&a, 3), nullptr);
  }
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
  EXPECT_FALSE(a.HasPendingIds());

  // A fresh start of the pools, whose elements go without their destructors, takes every
  // waiting id with it.
  CrClearError();
  ASSERT_NE(CrMakePendingIds(&a, 2), nullptr);
  ASSERT_NE(CrMakePendingIds(&b, 2), nullptr);
  CrResetElementPools();
  EXPECT_FALSE(a.HasPendingIds());
  EXPECT_FALSE(b.HasPendingIds());
}

}  // namespace
