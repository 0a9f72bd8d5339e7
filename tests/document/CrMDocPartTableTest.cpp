// The document's part table: the part-table record, the part flags of the document
// record, and the part commands that move, delete and select parts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/CrQFile.h"
#include "engine/document/commands/PartCommands.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/support/StreamFiles.h"

namespace {

class CrMDocPartTableTest : public DocTest {
 protected:
  static std::string NameOf(const CrMDocObj& doc, int32_t part) {
    char name[CrMDocPartTable::kNameCopy];
    doc.GetPartName(part, name);
    // The length is bounded by the buffer, so a name without a NUL inside it cannot lead the read
    // past its end.
    return std::string(name, strnlen(name, sizeof name));
  }
  // Parts named by the letters of names, part i named names[i].
  static void NameParts(CrMDocObj* doc, const std::string& names) {
    // Leaves the document with as many parts as there are letters, each of them shown and enabled.
    for (size_t i = 0; i < names.size(); ++i) {
      const char name[2] = {names[i], 0};
      SetPartFlags(*doc, static_cast<int32_t>(i), 1, 1);
      doc->SetPartName(static_cast<int32_t>(i), name);
    }
  }
  // With the one-letter names of NameParts, a letter's position in the answer is the index of its
  // part, so a single string comparison checks the whole order.
  static std::string Names(const CrMDocObj& doc) {
    std::string out;
    for (int32_t i = 0; i < doc.GetPartCount(); ++i) out += NameOf(doc, i);
    return out;
  }
  std::vector<uint8_t> WrittenTable(CrMDocObj& doc) {
    {
      std::unique_ptr<CrQFile> file = files_.Create("table");
      doc.WritePartTable(file.get());
      file->FlushAndClose();
    }
    return files_.Contents("table");
  }
  // Reads the table from bytes into a document that announced one; answers the integer
  // that follows the record (-7 when the record ended the file).
  int32_t ReadTable(CrMDocObj* doc, const std::vector<uint8_t>& bytes) {
    files_.Store("in", bytes);
    std::unique_ptr<CrQFile> file = files_.Open("in");
    // The mark announces the table; without it ReadPartTable leaves the stream and the document
    // alone.
    doc->SetPartTableMark(-1);
    doc->ReadPartTable(file.get());
    // A failed read also answers -7, so tests that expect a failure look at the error state
    // instead of the answer.
    if (CrFailed()) return -7;
    int32_t next = -7;
    file->ReadInt32BE(&next);
    return file->HadShortRead() ? -7 : next;
  }
  StreamFiles files_;
};

TEST_F(CrMDocPartTableTest, RecordCarriesCountAndNamesUpTo254Characters) {
  CrMDocObj doc;
  const std::string longName(254, 'n');
  SetPartFlags(doc, 2, 1, 1);
  doc.SetPartName(0, "body");
  doc.SetPartName(1, "");
  doc.SetPartName(2, longName.c_str());
  const std::vector<uint8_t> bytes = WrittenTable(doc);
  // Four big-endian integers make a header of 16 bytes, and each name takes a fixed field of 256
  // bytes, whatever its length. Three parts give 16 + 768 = 784 bytes, with the count in bytes 8
  // to 11 and the size of the names in bytes 12 to 15.
  ASSERT_EQ(bytes.size(), 16u + 3 * 256);
  EXPECT_EQ(bytes[11], 3);  // count
  EXPECT_EQ(bytes[15], 0);  // size 768 = 0x300
  EXPECT_EQ(bytes[14], 3);
  EXPECT_EQ(bytes[16], 4);  // the length byte of "body"
  EXPECT_EQ(bytes[16 + 256], 0);
  EXPECT_EQ(bytes[16 + 512], 254);

  CrMDocObj back;
  std::vector<uint8_t> withTail = bytes;
  RecordBytes tail;
  // An integer right behind the record shows that the reader stops exactly at the record's end:
  // one byte too many or too few would give another number than 1234.
  tail.I32(1234);
  withTail.insert(withTail.end(), tail.bytes().begin(), tail.bytes().end());
  EXPECT_EQ(ReadTable(&back, withTail), 1234);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(back.GetPartCount(), 3);
  EXPECT_EQ(NameOf(back, 0), "body");
  EXPECT_EQ(NameOf(back, 1), "");
  EXPECT_EQ(NameOf(back, 2), longName);
}

TEST_F(CrMDocPartTableTest, NamesAreCutTo254CharactersWhereverTheyComeFrom) {
  CrMDocObj doc;
  const std::string tooLong(300, 'x');
  doc.SetPartName(0, tooLong.c_str());
  EXPECT_EQ(NameOf(doc, 0), std::string(254, 'x'));

  // A record whose length byte says 255 and whose field holds no NUL.
  RecordBytes r;
  // The header announces one name in 256 bytes. Its length byte claims 255 characters, one more
  // than a name may have, and the reader must cut it to 254 itself.
  r.I32(0).I32(0).I32(1).I32(256);
  std::vector<uint8_t> record(256, 'y');
  record[0] = 255;
  r.Raw(record);
  CrMDocObj back;
  ReadTable(&back, r.bytes());
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(NameOf(back, 0), std::string(254, 'y'));
}

TEST_F(CrMDocPartTableTest, SkippedNamesConsumeExactlyTheirSize) {
  CrMDocObj doc;
  doc.SetPartName(0, "kept");
  RecordBytes r;
  // The 1 in the second word says that the names are to be skipped. The skip goes by the size
  // word, here 3 bytes and not 4 * 256, so the next integer read is 77. The count of 4 is still
  // taken over, and the name already in the document stays.
  r.I32(0).I32(1).I32(4).I32(3).Raw({9, 9, 9}).I32(77);
  EXPECT_EQ(ReadTable(&doc, r.bytes()), 77);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(doc.GetPartCount(), 4);
  EXPECT_EQ(NameOf(doc, 0), "kept");
}

TEST_F(CrMDocPartTableTest, NothingIsReadUnlessTheDocumentAnnouncedTheTable) {
  CrMDocObj doc;
  RecordBytes r;
  r.I32(0).I32(0).I32(2).I32(512);
  files_.Store("in", r.bytes());
  std::unique_ptr<CrQFile> file = files_.Open("in");
  // Unlike ReadTable, this sets no mark first, so the part count stays at the 1 of a new document
  // instead of the 2 in the record.
  doc.ReadPartTable(file.get());
  int32_t first = 0;
  file->ReadInt32BE(&first);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(doc.GetPartCount(), 1);
}

TEST_F(CrMDocPartTableTest, DamagedRecordsAreReportedAndNeverOverrunTheTable) {
  struct Case {
    const char* what;
    RecordBytes bytes;
    int32_t count;
  };
  // One complete name field: the length 1, the letter "a" and zeros up to 256 bytes.
  std::vector<uint8_t> oneName(256, 0);
  oneName[0] = 1;
  oneName[1] = 'a';
  // Even a damaged record leaves a count within 0 to 99: 100 and 0x7fffffff become 99, and -3
  // becomes 0. When the count itself is fine but the names are missing or cut short, it is kept. A
  // header that ends before its size word changes nothing, so the new document's single part
  // remains.
  const Case cases[] = {
      {"more than 99 parts", RecordBytes().I32(0).I32(0).I32(100).I32(25600).Raw(oneName), 99},
      {"a huge count", RecordBytes().I32(0).I32(0).I32(0x7fffffff).I32(0), 99},
      {"a negative count", RecordBytes().I32(0).I32(0).I32(-3).I32(0), 0},
      {"names cut short", RecordBytes().I32(0).I32(0).I32(2).I32(512).Raw(oneName), 2},
      {"header cut short", RecordBytes().I32(0).I32(0).I32(2), 1},
      {"skipped names beyond the file", RecordBytes().I32(0).I32(1).I32(2).I32(0x7fffffff).Raw({1, 2}), 2},
      {"a negative skipped size", RecordBytes().I32(0).I32(1).I32(2).I32(-1), 2},
  };
  for (const Case& c : cases) {
    // The previous case left the global error state at failed, so each case starts by clearing it.
    CrClearError();
    CrMDocObj doc;
    ReadTable(&doc, c.bytes.bytes());
    EXPECT_EQ(gEngine.errorState, kCrStateFailed) << c.what;
    EXPECT_EQ(gEngine.errorKind, kCrErrDamaged) << c.what;
    EXPECT_EQ(doc.GetPartCount(), c.count) << c.what;
  }
}

TEST_F(CrMDocPartTableTest, PartFlagBytesCarryShownAndEnabled) {
  struct Case {
    uint8_t byte, shown, enabled;
  };
  // Bit 0 is shown and bit 1 is enabled, so 2 means hidden but enabled. The higher bits are
  // ignored: 0xFC has neither flag and is written back as 0.
  const Case cases[] = {{3, 1, 1}, {0, 0, 0}, {2, 0, 1}, {1, 1, 0}, {0xFC, 0, 0}};
  for (const Case& c : cases) {
    CrMDocObj doc;
    uint8_t bytes[CrMDocObj::kParts];
    // All other parts are shown and enabled, so part 4 reveals whether the byte of part 5 reaches
    // a neighbour.
    std::memset(bytes, 3, sizeof bytes);
    bytes[5] = c.byte;
    doc.SetPartFlagBytes(bytes);
    int32_t count, current, perPart[CrMDocObj::kParts];
    uint8_t shown[CrMDocObj::kParts], enabled[CrMDocObj::kParts];
    // Makes part 5 the last part of the document, so that the query covers it.
    doc.SetPartCount(6);
    QueryParts(doc, &count, &current, perPart, shown, enabled);
    EXPECT_EQ(shown[5], c.shown) << int(c.byte);
    EXPECT_EQ(enabled[5], c.enabled) << int(c.byte);
    EXPECT_EQ(shown[4], 1);
    uint8_t out[CrMDocObj::kParts];
    doc.GetPartFlagBytes(out);
    EXPECT_EQ(out[5], c.byte & 3) << int(c.byte);
  }
  // Only flag bytes of exactly 1 are written as set.
  CrMDocObj doc;
  // The shown flag of 5 is not 1, so its bit is left out, while the enabled flag of 1 adds 2,
  // which makes the written byte 2.
  SetPartFlags(doc, 7, 5, 1);
  uint8_t out[CrMDocObj::kParts];
  doc.GetPartFlagBytes(out);
  EXPECT_EQ(out[7], 2);
}

TEST_F(CrMDocPartTableTest, QueryPartsCoversEveryChildsPart) {
  CrMDocObj doc;
  AddChild(&doc, 0);
  AddChild(&doc, 4);
  AddChild(&doc, 4);
  int32_t count = 0, current = -1, perPart[CrMDocObj::kParts];
  uint8_t shown[CrMDocObj::kParts], enabled[CrMDocObj::kParts];
  doc.SetCurrentPart(2);
  EXPECT_EQ(QueryParts(doc, &count, &current, perPart, shown, enabled), 4);
  // The highest part in use is 4, so the count is 5, in the answer as well as in the document.
  // Parts 1 to 3 count although they hold no object.
  EXPECT_EQ(count, 5);
  EXPECT_EQ(doc.GetPartCount(), 5);
  EXPECT_EQ(current, 2);
  const std::vector<int32_t> got(perPart, perPart + 5);
  // The counts add up to the three added objects; the guide line object is not counted in these
  // parts.
  EXPECT_EQ(got, (std::vector<int32_t>{1, 0, 0, 0, 2}));
}

TEST_F(CrMDocPartTableTest, MovePartLandsThePartBeforeTheTargetPosition) {
  struct Case {
    int32_t from, to;
    const char* names;
    int32_t current;
    std::vector<int32_t> objectParts;  // of objects that were in parts 0, 1, 2, 3
  };
  // The target is a position in the order before the move, from 0 up to the part count. Moving A
  // from 0 to 3 puts it before D, which gives BCAD with A at index 2, and 4 puts it at the end.
  // Moving a part before itself or before its successor, as in 2 to 2 and 2 to 3, changes nothing.
  const Case cases[] = {
      {0, 3, "BCAD", 2, {2, 0, 1, 3}}, {0, 4, "BCDA", 3, {3, 0, 1, 2}}, {3, 0, "DABC", 0, {1, 2, 3, 0}},
      {2, 1, "ACBD", 1, {0, 2, 1, 3}}, {2, 3, "ABCD", 1, {0, 1, 2, 3}}, {2, 2, "ABCD", 1, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    CrMDocObj doc;
    NameParts(&doc, "ABCD");
    SetPartFlags(doc, 1, 0, 1);  // B hidden: its flags travel with it
    // Part 1 is current at the start. A real move makes the moved part current, while a move
    // without effect leaves 1.
    doc.SetCurrentPart(1);
    std::vector<CrMObject*> objects;
    for (int32_t p = 0; p < 4; ++p) objects.push_back(AddChild(&doc, p));
    MovePart(doc, c.from, c.to);
    EXPECT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(Names(doc), c.names) << c.from << " to " << c.to;
    EXPECT_EQ(doc.GetCurrentPart(), c.current) << c.from << " to " << c.to;
    for (int32_t p = 0; p < 4; ++p) EXPECT_EQ(objects[p]->GetPartIndex(), c.objectParts[p]) << c.from << " to " << c.to;
    // The place of B in the expected order is the index where the hidden flag must be found.
    const int32_t hidden = static_cast<int32_t>(std::string(c.names).find('B'));
    // The object that was in B is still hidden, because its part index and the flags of B were
    // moved to the same new index.
    EXPECT_EQ(IsObjectPartShown(doc, objects[1]), 0) << c.from << " to " << c.to;
    int32_t count, current, perPart[CrMDocObj::kParts];
    uint8_t shown[CrMDocObj::kParts], enabled[CrMDocObj::kParts];
    QueryParts(doc, &count, &current, perPart, shown, enabled);
    for (int32_t p = 0; p < 4; ++p) EXPECT_EQ(shown[p], p == hidden ? 0 : 1) << c.names << " part " << p;
  }
}

TEST_F(CrMDocPartTableTest, MovedPartsCanBeSwappedBackWithTheSnapshot) {
  CrMDocObj doc;
  NameParts(&doc, "ABCD");
  MovePart(doc, 0, 3);
  // MovePart takes the snapshot itself, before it changes the order.
  ASSERT_TRUE(doc.HasPartSnapshot());
  doc.SwapPartSnapshot();
  EXPECT_EQ(Names(doc), "ABCD");
  // Swapping exchanges the table with the snapshot, so a second swap brings the moved order back,
  // together with its current part.
  doc.SwapPartSnapshot();
  EXPECT_EQ(Names(doc), "BCAD");
  EXPECT_EQ(doc.GetCurrentPart(), 2);
  doc.DiscardPartSnapshot();
  // Once the snapshot is discarded, a swap has no effect.
  doc.SwapPartSnapshot();
  EXPECT_EQ(Names(doc), "BCAD");
}

TEST_F(CrMDocPartTableTest, DeletingAPartMovesTheOthersDown) {
  struct Case {
    const char* what;
    const char* before;
    int32_t index, current;
    const char* after;
    int32_t currentAfter;
    std::vector<int32_t> objectParts;  // objects of parts 0, 1, 2, 3 (as many as parts)
  };
  // Objects survive the deletion of their part: they go to the part before it, or stay in part 0
  // if that one is deleted, and objects of later parts move down by one. Deleting part 2 of ABCD
  // therefore turns the parts 0, 1, 2, 3 into 0, 1, 1, 2. The index -1 stands for the current
  // part, and the only part of a document is not deleted.
  const Case cases[] = {
      {"the only part", "A", 0, 0, "A", 0, {0}},
      {"part 0", "ABCD", 0, 0, "BCD", 0, {0, 0, 1, 2}},
      {"a middle part", "ABCD", 2, 3, "ABD", 2, {0, 1, 1, 2}},
      {"the current part", "ABCD", -1, 1, "ACD", 1, {0, 0, 1, 2}},
      {"the last part", "ABCD", 3, 3, "ABC", 2, {0, 1, 2, 2}},
  };
  for (const Case& c : cases) {
    CrMDocObj doc;
    NameParts(&doc, c.before);
    doc.SetCurrentPart(c.current);
    std::vector<CrMObject*> objects;
    // Adds one object to each part, so objects[i] starts in part i and can be matched with
    // objectParts[i].
    for (int32_t p = 0; p < static_cast<int32_t>(std::strlen(c.before)); ++p) objects.push_back(AddChild(&doc, p));
    DeletePart(doc, c.index);
    EXPECT_EQ(Names(doc), c.after) << c.what;
    EXPECT_EQ(doc.GetCurrentPart(), c.currentAfter) << c.what;
    for (size_t i = 0; i < objects.size(); ++i) EXPECT_EQ(objects[i]->GetPartIndex(), c.objectParts[i]) << c.what;
  }
}

TEST_F(CrMDocPartTableTest, EachObjectGetsAPartUpToTheLastOne) {
  CrMDocObj doc;
  std::vector<CrMObject*> objects;
  // Two objects more than there are parts, all starting in part 5: the objects 99 and 100 have to
  // share the last part, 98, with object 98.
  for (int i = 0; i < 101; ++i) objects.push_back(AddChild(&doc, 5));
  // Part 0 starts hidden and disabled and another part is current, to show that the command makes
  // part 0 current and usable again.
  SetPartFlags(doc, 0, 0, 0);
  doc.SetCurrentPart(7);
  GiveEachObjectAPart(doc);
  EXPECT_EQ(objects[0]->GetPartIndex(), 0);
  EXPECT_EQ(objects[97]->GetPartIndex(), 97);
  EXPECT_EQ(objects[98]->GetPartIndex(), 98);
  EXPECT_EQ(objects[100]->GetPartIndex(), 98);
  EXPECT_EQ(doc.GetPartCount(), 99);
  EXPECT_EQ(doc.GetCurrentPart(), 0);
  EXPECT_TRUE(IsObjectPartShownAndEnabled(doc, objects[0]));

  CrMDocObj empty;
  GiveEachObjectAPart(empty);
  // Without objects to spread the count drops to 0, although a new document starts with one part;
  // the guide line object gets no part of its own.
  EXPECT_EQ(empty.GetPartCount(), 0);
}

TEST_F(CrMDocPartTableTest, MarkingAPartTogglesItsObjects) {
  CrMDocObj doc;
  CrMObject* a = AddChild(&doc, 1);
  CrMObject* b = AddChild(&doc, 1);
  CrMObject* other = AddChild(&doc, 0);
  other->SetMarked(1);
  // Neither object of part 1 is marked yet, so the toggle marks both.
  MarkPartObjects(doc, 1, CrMDocObj::PartMarking::kToggle, CrMDocObj::OtherMarks::kKeep);
  EXPECT_TRUE(a->IsMarked());
  EXPECT_TRUE(b->IsMarked());
  EXPECT_TRUE(other->IsMarked());  // kept
  MarkPartObjects(doc, 1, CrMDocObj::PartMarking::kToggle,
                  CrMDocObj::OtherMarks::kClear);  // all marked already: unmarked
  EXPECT_FALSE(a->IsMarked());
  EXPECT_FALSE(b->IsMarked());
  EXPECT_FALSE(other->IsMarked());
  a->SetMarked(1);
  MarkPartObjects(doc, 1, CrMDocObj::PartMarking::kUnmark, CrMDocObj::OtherMarks::kClear);  // always unmarks
  EXPECT_FALSE(a->IsMarked());
  EXPECT_FALSE(b->IsMarked());
}

TEST_F(CrMDocPartTableTest, AnUnusableCurrentPartIsReplacedOrMadeUsable) {
  {
    CrMDocObj doc;
    // Part 0 is shown but disabled and part 1 is enabled but hidden. A usable part needs both
    // flags, so the current part moves from 0 to 2.
    SetPartFlags(doc, 2, 1, 1);
    SetPartFlags(doc, 0, 1, 0);
    SetPartFlags(doc, 1, 0, 1);
    EnsureUsableCurrentPart(doc);
    EXPECT_EQ(doc.GetCurrentPart(), 2);
  }
  {
    CrMDocObj doc;
    // Neither part has both flags, so there is no part to switch to: the current part stays 1 and
    // gets both flags turned on.
    SetPartFlags(doc, 1, 0, 0);
    SetPartFlags(doc, 0, 0, 1);
    doc.SetCurrentPart(1);
    EnsureUsableCurrentPart(doc);
    EXPECT_EQ(doc.GetCurrentPart(), 1);
    // The check takes an object instead of a part index, so an object in part 1 stands in for the
    // part.
    CrMObject* probe = AddChild(&doc, 1);
    EXPECT_TRUE(IsObjectPartShownAndEnabled(doc, probe));
  }
}

TEST_F(CrMDocPartTableTest, PartNamesCopyToAnotherDocument) {
  CrMDocObj doc;
  NameParts(&doc, "XYZ");
  CrMDocObj other;
  CopyPartNamesTo(doc, &other);
  // The target had a single part before, so the copy extends its part count as well as setting the
  // names.
  EXPECT_EQ(other.GetPartCount(), 3);
  EXPECT_EQ(Names(other), "XYZ");
}

}  // namespace
