// The document's animation list: its record, the damaged records it refuses, and the
// operations that find, delete, play and make animations.
#include <cmath>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "tests/anim/AnimTestSupport.h"

namespace {

// Checks an animation list against a small document: what it writes, what it accepts back, and how
// it edits, plays and captures. Tests build animations through NewAnim and NewTrack, or take the
// ready mix of BuildFullList, then go through WriteList and ReadList, which set the engine's
// document version and the matching byte order. The saved settings have two homes: the current
// index and two values live in doc_, the second setting in list_, so a read can change both.
// Engine errors are global and stay set, so a test that provokes failures clears them before the
// next attempt.
class CrMAnimListTest : public AnimTest {
 protected:
  // Creates an animation already owned by list_, so tests never delete it. Failures are reported
  // with EXPECT because the ASSERT macros need a function returning void.
  CrMAnim* NewAnim(std::initializer_list<CrMObject*> objects) {
    CrMAnim* anim = new CrMAnim;
    EXPECT_TRUE(list_.Append(anim));
    for (CrMObject* o : objects) EXPECT_TRUE(anim->AddObject(o));
    return anim;
  }
  // The caller picks the id. Ids run through the whole list and do not restart for each animation,
  // so a second animation continues where the first stopped. The kind has to be set before NewKey
  // is called on the track, since callers cast the new key to the class that belongs to that kind.
  CrMAnimTrack* NewTrack(CrMAnim* anim, int32_t id, int32_t kind, const char* name) {
    CrMAnimTrack* track = new CrMAnimTrack;
    EXPECT_TRUE(anim->AddTrack(track));
    track->Set(id, kind, name);
    return track;
  }

  // An animation of two objects with a view, a pose and a morph track, and an animation
  // without objects or tracks.
  void BuildFullList() {
    // Children 1 and 3 of the document are used, skipping b_, so an index confused with a position
    // in the animation shows up when the record is read back.
    CrMAnim* anim = NewAnim({a_, rig_});
    CrMAnimTrack* view = NewTrack(anim, 0, kCrTrackView, "view");
    ASSERT_TRUE(view->InsertKey(0, ViewKey(0.1, kCrProjectionWide, 40, 2.0)));
    ASSERT_TRUE(view->InsertKey(24, ViewKey(0.7, kCrProjectionOrtho, 60, 5.5)));
    view->KeyAt(1)->SetKind(kCrInterpFlat);

    CrMAnimTrack* pose = NewTrack(anim, 1, kCrTrackPose, "");
    // The pose bases come out as 0, 6 and 15, so no two keys hold equal values and a mixed-up
    // order cannot go unnoticed. InsertKey takes the key over; nothing here deletes it.
    for (int32_t f : {0, 12, 30}) {
      CrMAnimKey* key = pose->NewKey();
      ASSERT_NE(key, nullptr);
      FillPose(static_cast<CrMAnimPoseKey*>(key)->GetPose(), f * 0.5);
      key->SetKind(f == 12 ? kCrInterpLinear : kCrInterpSmooth);
      ASSERT_TRUE(pose->InsertKey(f, key));
    }

    CrMAnimTrack* morph = NewTrack(anim, 2, kCrTrackMorph, "smile");
    // The first item's weight depends on the frame, 6 / 20 = 0.3 and 18 / 20 = 0.9, while the
    // second is negative in both keys, so signs are covered as well.
    for (int32_t f : {6, 18}) {
      auto* key = static_cast<CrMAnimMorphKey*>(morph->NewKey());
      key->SetSetName("smile");
      ASSERT_TRUE(key->AddItem("open", f / 20.0));
      ASSERT_TRUE(key->AddItem("wide", -0.25));
      ASSERT_TRUE(morph->InsertKey(f, key));
    }
    // The animation without objects or tracks puts zero counts in the record, right after one full
    // of nested data.
    NewAnim({});
    // The four settings get values other than the -1, 0, 15 and 100 that ExpectEmptyAndUntouched
    // looks for. A test that uses that check after this method must first put those values back.
    doc_->SetAnimIndex(0);
    doc_->SetAnimValue(12);
    doc_->SetAnimValueC(24);
    list_.SetSecondSetting(90);
  }

  // Compares with the settings as they stand before a test changes them. A refused record must
  // leave no animation behind and must not have stored a setting on the way, whether in the
  // document or in the list.
  void ExpectEmptyAndUntouched(const char* what) {
    EXPECT_EQ(list_.Count(), 0) << what;
    EXPECT_EQ(doc_->GetAnimIndex(), -1) << what;
    EXPECT_EQ(doc_->GetAnimValue(), 0) << what;
    EXPECT_EQ(doc_->GetAnimValueC(), 15) << what;
    EXPECT_EQ(list_.GetSecondSetting(), 100) << what;
  }

  // The list holds plain pointers to objects of doc_. TearDown destroys doc_ before the fixture's
  // members go, so the list outlives the objects it names.
  CrMAnimList list_;
};

// Where the fields of the hand-built record lie, for the damaged variants.
struct GoldenOffsets {
  // Byte positions from the start of the record, filled in by GoldenList while it builds. The
  // first is 4, just after the record's length; the last is 1228, the final four bytes.
  size_t animCount, objectCount, objectIndex, trackCount, viewTrackLength, viewKeyCount, viewKeyLength,
      viewBaseExtension, viewDistance, morphItemCount, listExtension;
};

// One animation of children 1 and 2 with a view track of one key and a morph track of one
// key of one item; settings 0, 100, 5, 15. Big-endian integers (version -5).
std::vector<uint8_t> GoldenList(GoldenOffsets* at) {
  // Lengths count their own four bytes and whatever is nested inside. The parts add up as 24 bytes
  // up to the track count, 364 for the view track, 824 for the morph track, 16 of settings and 4
  // of extension: 1232. Changing a field's size means changing each length around it.
  RecordBytes b;
  b.U32(1232);
  at->animCount = b.bytes().size();
  b.U32(1);
  at->objectCount = b.bytes().size();
  b.U32(2);
  at->objectIndex = b.bytes().size();
  b.U32(1).U32(2);
  at->trackCount = b.bytes().size();
  b.U32(2);
  at->viewTrackLength = b.bytes().size();
  // The 364 bytes are 272 of track header (length, kind, id, 256-byte name, key count), one key of
  // 88, and a closing extension count of 4.
  b.U32(364).U32(kCrTrackView).U32(0);
  NameField(b, "view");
  at->viewKeyCount = b.bytes().size();
  b.U32(1);
  at->viewKeyLength = b.bytes().size();
  // The key's length of 88 covers an inner base part of 16 bytes: its own length, the
  // interpolation kind, the frame (5) and an extension count, which is the zero that follows.
  b.U32(88).U32(16).U32(kCrInterpLinear).U32(5);
  at->viewBaseExtension = b.bytes().size();
  b.U32(0).F64(0.1).F64(0.2).F64(0.3).U32(1601).U32(45).F64(1).F64(2).F64(3);
  at->viewDistance = b.bytes().size();
  // After the distance come two extension counts, first the key's and then the track's. Only the
  // first is inside the key's 88 bytes.
  b.F64(4.5).U32(0).U32(0);
  // 276 is the track without its keys (272 of header and 4 of extension), 284 the morph key
  // without its items, and 264 one item: a 256-byte name and an 8-byte weight.
  b.U32(276 + 284 + 264).U32(kCrTrackMorph).U32(1);
  NameField(b, "smile").U32(1);
  b.U32(284 + 264).U32(16).U32(kCrInterpSmooth).U32(7).U32(0);
  NameField(b, "smile");
  at->morphItemCount = b.bytes().size();
  b.U32(1);
  NameField(b, "open").F64(0.75).U32(0).U32(0);
  // The order in the file is current index, second setting, then the document's two values, so the
  // list's own setting sits between those of the document.
  b.I32(0).I32(100).I32(5).I32(15);
  at->listExtension = b.bytes().size();
  b.U32(0);
  return b.bytes();
}

// Overwrites four bytes in place, highest byte first, which fits only records of a big-endian
// version such as -5. The size does not change, so the other noted offsets stay valid: 27 becomes
// 0, 0, 0, 27.
void PutU32(std::vector<uint8_t>* bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

// ---- the record ----

TEST_F(CrMAnimListTest, EmptyListIs28BytesInEitherByteOrder) {
  // Four different bytes make the order visible. Big-endian gives 1, 2, 3, 4, while the permuted
  // order swaps just the outer two and gives 4, 2, 3, 1; a value like 28 could not tell that from
  // plain little-endian.
  doc_->SetAnimValue(0x01020304);
  struct Case {
    int32_t version;
    std::vector<uint8_t> bytes;
  };
  // The 28 bytes are seven integers: the length, a zero animation count, four settings and a zero
  // extension count.
  const Case cases[] = {
      {-5, {0, 0, 0, 28, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 100, 1, 2, 3, 4, 0, 0, 0, 15, 0, 0, 0, 0}},
      {-6, {28, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 100, 0, 0, 0, 4, 2, 3, 1, 15, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WriteList(list_, c.version), c.bytes) << c.version;
    // Both settings are spoiled before reading, so the checks below pass only if the record
    // restores them. The next round depends on this too, because its expected bytes again contain
    // 0x01020304.
    doc_->SetAnimValue(7);
    list_.SetSecondSetting(1);
    EXPECT_EQ(ReadList(&list_, c.bytes, c.version), 28) << c.version;
    EXPECT_FALSE(CrFailed());
    EXPECT_EQ(doc_->GetAnimIndex(), -1);
    EXPECT_EQ(list_.GetSecondSetting(), 100);
    EXPECT_EQ(doc_->GetAnimValue(), 0x01020304);
    EXPECT_EQ(doc_->GetAnimValueC(), 15);
  }
}

TEST_F(CrMAnimListTest, HandBuiltRecordReadsAndWritesBack) {
  GoldenOffsets at;
  const std::vector<uint8_t> golden = GoldenList(&at);
  ASSERT_EQ(golden.size(), 1232u);
  ASSERT_EQ(ReadList(&list_, golden, -5), 1232);
  ASSERT_FALSE(CrFailed());

  ASSERT_EQ(list_.Count(), 1);
  const CrMAnim* anim = list_.GetAt(0);
  ASSERT_EQ(anim->Objects().Count(), 2);
  // Stored indices count the document's children from 0, where the guide line object sits, so 1
  // and 2 name a_ and b_.
  EXPECT_EQ(anim->Objects()[0], a_);
  EXPECT_EQ(anim->Objects()[1], b_);
  ASSERT_EQ(anim->Tracks().Count(), 2);
  const CrMAnimTrack* view = anim->Tracks()[0];
  EXPECT_STREQ(view->Name(), "view");
  ASSERT_EQ(view->KeyCount(), 1);
  const auto* key = static_cast<const CrMAnimViewKey*>(view->KeyAt(0));
  EXPECT_EQ(key->GetFrame(), 5);
  EXPECT_EQ(key->GetKind(), kCrInterpLinear);
  EXPECT_EQ(key->Camera().lens, 45);
  EXPECT_DOUBLE_EQ(key->Camera().distance, 4.5);
  const auto* morph = static_cast<const CrMAnimMorphKey*>(anim->Tracks()[1]->KeyAt(0));
  EXPECT_STREQ(morph->GetSetName(), "smile");
  ASSERT_EQ(morph->ItemCount(), 1);
  EXPECT_DOUBLE_EQ(morph->Item(0).weight, 0.75);
  EXPECT_EQ(doc_->GetAnimIndex(), 0);
  EXPECT_EQ(doc_->GetAnimValue(), 5);

  // The record was typed in by hand, so equal bytes tie the writer to the layout itself and not
  // merely to what the reader accepts.
  EXPECT_EQ(WriteList(list_, -5), golden);
}

TEST_F(CrMAnimListTest, ViewPoseAndMorphTracksRoundTripByteIdentical) {
  BuildFullList();
  for (int32_t version : {-5, -6}) {
    const std::vector<uint8_t> written = WriteList(list_, version);
    CrMAnimList back;
    ASSERT_EQ(back.Read(nullptr, doc_->AnimHost(), 0), 0);  // no room: nothing is read
    // The attempt with no room records an error although it returns 0, so it has to be cleared
    // before the real read is judged.
    CrClearError();
    files_.Store("in", written);
    std::unique_ptr<CrQFile> in = files_.Open("in");
    in->swapMiddle = SwapMiddleFor(version);
    // The room is 100 bytes more than the record needs. The result must be the record's own
    // length, since a caller that trusted the room would go on reading at the wrong place.
    ASSERT_EQ(back.Read(in.get(), doc_->AnimHost(), static_cast<int64_t>(written.size()) + 100),
              static_cast<int32_t>(written.size()))
        << version;
    ASSERT_FALSE(CrFailed()) << version;
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.GetAt(0)->Objects()[1], rig_);
    EXPECT_EQ(back.GetAt(0)->Tracks()[1]->KeyCount(), 3);
    EXPECT_EQ(back.GetSecondSetting(), 90);
    EXPECT_EQ(WriteList(back, version), written) << version;
  }
}

TEST_F(CrMAnimListTest, EveryTruncationIsDamagedAndKeepsNothing) {
  BuildFullList();
  const std::vector<uint8_t> full = WriteList(list_, -6);
  // The list and all four settings go back to their starting values, because
  // ExpectEmptyAndUntouched compares with those and BuildFullList changed each of them.
  list_.Clear();
  doc_->SetAnimIndex(-1);
  doc_->SetAnimValue(0);
  doc_->SetAnimValueC(15);
  list_.SetSecondSetting(100);
  // The whole record keeps a name of its own, since ReadList stores each shortened copy over "in".
  files_.Store("full", full);
  for (size_t cut = 0; cut < full.size(); ++cut) {
    CrClearError();
    const std::vector<uint8_t> part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    // The enclosing block promises the whole record; the file ends first.
    ASSERT_EQ(ReadList(&list_, part, -6, static_cast<int64_t>(full.size())), 0) << cut;
    ASSERT_TRUE(CrFailed()) << cut;
    ASSERT_EQ(gEngine.errorKind, kCrErrDamaged) << cut;
    ExpectEmptyAndUntouched("truncated");
    // The block itself ends early: the record does not fit.
    CrClearError();
    std::unique_ptr<CrQFile> in = files_.Open("full");
    in->swapMiddle = 1;
    ASSERT_EQ(list_.Read(in.get(), doc_->AnimHost(), static_cast<int64_t>(cut)), 0) << cut;
    ASSERT_EQ(gEngine.errorKind, kCrErrDamaged) << cut;
  }
}

TEST_F(CrMAnimListTest, DamagedRecordsFailCleanly) {
  GoldenOffsets at;
  const std::vector<uint8_t> golden = GoldenList(&at);
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
  };
  // Each case changes one field of a good record, mostly to a value just past a limit or a huge
  // one. The least list is 28 bytes, so 27 fails; the room is 1232, so 1236 fails; the document
  // has children 0 to 3, so index 4 fails. A track length of 368 claims four bytes of the next
  // track. Huge counts must be refused as damage, not surface as a lack of memory.
  const Case cases[] = {
      {"list length below the least record", 0, 27},
      {"list length beyond the room", 0, 1236},
      {"huge animation count", at.animCount, 0x7FFFFFFF},
      {"negative object count", at.objectCount, 0xFFFFFFFF},
      {"object count beyond the record", at.objectCount, 1000000},
      {"object index past the children", at.objectIndex, 4},
      {"object index -1", at.objectIndex, 0xFFFFFFFF},
      {"huge track count", at.trackCount, 0x10000000},
      {"track length below the least track", at.viewTrackLength, 100},
      {"track length past its keys", at.viewTrackLength, 368},
      {"huge track length", at.viewTrackLength, 0xFFFFFFFF},
      {"key count past the keys", at.viewKeyCount, 2},
      {"huge key count", at.viewKeyCount, 0x7FFFFFFF},
      {"key length below the least view key", at.viewKeyLength, 87},
      {"key length past its fields", at.viewKeyLength, 89},
      {"huge base extension", at.viewBaseExtension, 0xFFFFFFF0},
      {"base extension of one byte", at.viewBaseExtension, 1},
      {"huge morph item count", at.morphItemCount, 0x01000000},
      {"list extension past the record", at.listExtension, 4},
      {"list extension of 15 bytes", at.listExtension, 15},
  };
  for (const Case& c : cases) {
    CrClearError();
    std::vector<uint8_t> bytes = golden;
    PutU32(&bytes, c.offset, c.value);
    EXPECT_EQ(ReadList(&list_, bytes, -5, 1232), 0) << c.what;
    EXPECT_TRUE(CrFailed()) << c.what;
    EXPECT_EQ(gEngine.errorKind, kCrErrDamaged) << c.what;
    ExpectEmptyAndUntouched(c.what);
  }

  // A camera value that is no number.
  CrClearError();
  std::vector<uint8_t> bytes = golden;
  // Big-endian 7F FF FF and so on is a double with its exponent bits all set and a fraction that
  // is not zero, which is a NaN.
  for (int i = 0; i < 8; ++i) bytes[at.viewDistance + i] = i == 0 ? 0x7F : 0xFF;
  EXPECT_EQ(ReadList(&list_, bytes, -5), 0);
  EXPECT_EQ(gEngine.errorKind, kCrErrDamaged);
  ExpectEmptyAndUntouched("NaN distance");
}

TEST_F(CrMAnimListTest, RunningOutOfMemoryWhileReadingKeepsNothing) {
  BuildFullList();
  const std::vector<uint8_t> full = WriteList(list_, -5);
  bool completed = false;
  int failures = 0;
  // Each round refuses exactly one allocation, the first, then the second, and so on, with a fresh
  // list each time. Once a read makes fewer than failAt allocations nothing was refused, so it
  // must succeed and the loop ends. The limit of 1000 only stops a loop that would never get
  // there.
  for (int failAt = 1; failAt < 1000 && !completed; ++failAt) {
    CrClearError();
    CrMAnimList back;
    int calls = 0;
    int32_t used = 0;
    {
      CrScopedAllocFailure fail([&](std::size_t) { return ++calls == failAt; });
      used = ReadList(&back, full, -5);
    }
    if (calls < failAt) {
      completed = true;
      EXPECT_EQ(used, static_cast<int32_t>(full.size()));
      EXPECT_FALSE(CrFailed());
      break;
    }
    ++failures;
    EXPECT_EQ(used, 0) << failAt;
    EXPECT_TRUE(CrFailed()) << failAt;
    EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory) << failAt;
    EXPECT_EQ(back.Count(), 0) << failAt;
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(failures, 20);  // every object, array, key and pose of the record
}

TEST_F(CrMAnimListTest, ObjectsThatLeftTheDocumentAreNotWritten) {
  CrMAnim* anim = NewAnim({a_, b_, rig_});
  NewTrack(anim, 0, kCrTrackMorph, "m");
  // RemoveChild hands the object back to the caller, hence the delete at the end. The animation
  // still points to b_ until DropMissingObjects takes it out, so b_ must stay alive until then.
  doc_->RemoveChild(b_);
  const std::vector<uint8_t> written = WriteList(list_, -5);
  CrMAnimList back;
  ASSERT_EQ(ReadList(&back, written, -5), static_cast<int32_t>(written.size()));
  ASSERT_EQ(back.GetAt(0)->Objects().Count(), 2);
  EXPECT_EQ(back.GetAt(0)->Objects()[0], a_);
  // With b_ gone, rig_ has moved from child 3 to child 2. Reading it back correctly shows that
  // indices are worked out at the time of writing.
  EXPECT_EQ(back.GetAt(0)->Objects()[1], rig_);

  list_.DropMissingObjects(doc_->AnimHost());
  ASSERT_EQ(anim->Objects().Count(), 2);
  EXPECT_EQ(anim->Objects()[1], rig_);
  delete b_;
}

TEST_F(CrMAnimListTest, ObjectsTheFileLeavesOutTakeNoIndex) {
  CrMAnim* anim = NewAnim({a_, b_, rig_});
  NewTrack(anim, 0, kCrTrackMorph, "m");
  // a_ holds only a mesh without vertices now: reading would delete it, so the file
  // numbers the children as if it were gone.
  CrMObject* mesh = a_->GetChild(0);
  a_->RemoveChild(mesh);
  a_->AddChild(new CrMMeshObj);
  delete mesh;
  const std::vector<uint8_t> leftOut = WriteList(list_, -5);
  doc_->RemoveChild(a_);
  // With a_ really removed, b_ and rig_ are children 1 and 2. Equal bytes mean they already had
  // those numbers while a_ was present but left out.
  EXPECT_EQ(WriteList(list_, -5), leftOut);
  delete a_;
}

// ---- finding, deleting and renumbering ----

TEST_F(CrMAnimListTest, DeletingAnAnimationKeepsTrackIdsDense) {
  CrMAnim* first = NewAnim({a_});
  NewTrack(first, 0, kCrTrackView, "");
  NewTrack(first, 1, kCrTrackPose, "");
  CrMAnim* second = NewAnim({b_});
  NewTrack(second, 2, kCrTrackMorph, "x");
  NewTrack(second, 3, kCrTrackMorph, "y");
  CrMAnim* third = NewAnim({rig_});
  CrMAnimTrack* last = NewTrack(third, 4, kCrTrackMorph, "z");
  EXPECT_EQ(list_.TrackCount(), 5);

  int32_t animIndex = -1;
  EXPECT_EQ(list_.FindTrackById(3, &animIndex), second->Tracks()[1]);
  EXPECT_EQ(animIndex, 1);
  EXPECT_EQ(list_.FindTrackById(9, &animIndex), nullptr);
  EXPECT_EQ(animIndex, -1);

  EXPECT_TRUE(list_.DeleteAnimation(1));
  // Two animations remain after the first deletion, so index 2 is just past the end and is
  // refused.
  EXPECT_FALSE(list_.DeleteAnimation(2));
  EXPECT_EQ(list_.Count(), 2);
  // Deleting the middle animation removed ids 2 and 3, so the track that had id 4 moves down by
  // two.
  EXPECT_EQ(last->GetId(), 2);
  for (int32_t id = 0; id < 3; ++id) EXPECT_NE(list_.FindTrackById(id, nullptr), nullptr) << id;
}

// Appends to list Item after Item, with every allocation refused or only watched in turn,
// and checks that a refused one leaves the list as it was: the count, the items, and the
// capacity (which the next append shows by the block it asks for).
template <class Item, class List>
void CheckAppendsWithoutMemory(List& list, const char* what) {
  const size_t pointer = sizeof(void*);
  std::vector<size_t> asked;
  auto append = [&](Item* item, bool refuse) {
    asked.clear();
    // The watch lasts only for the append, so the items created outside it are neither refused nor
    // counted.
    CrScopedAllocFailure watch([&](std::size_t bytes) {
      asked.push_back(bytes);
      return refuse;
    });
    return list.Append(item);
  };
  std::vector<Item*> items;
  auto expectItems = [&](const char* when) {
    ASSERT_EQ(list.Count(), static_cast<int32_t>(items.size())) << what << when;
    for (int32_t i = 0; i < list.Count(); ++i) EXPECT_EQ(list.GetAt(i), items[static_cast<size_t>(i)]) << what << when;
  };

  // Without storage yet the first block is asked for: twice the starting capacity.
  Item* refused = new Item;
  EXPECT_FALSE(append(refused, true)) << what;
  EXPECT_EQ(asked, std::vector<size_t>{10 * pointer}) << what;
  expectItems(" first");
  for (int32_t i = 0; i < 10; ++i) {
    // The item that was refused is appended again, which works only because a failed append leaves
    // it in the caller's hands.
    Item* item = i == 0 ? refused : new Item;
    ASSERT_TRUE(append(item, false)) << what << i;
    items.push_back(item);
  }
  refused = new Item;
  EXPECT_FALSE(append(refused, true)) << what;
  // Ten items fill the first block, so the eleventh append asks for one block of twice the size,
  // 20 pointers.
  EXPECT_EQ(asked, std::vector<size_t>{20 * pointer}) << what;
  expectItems(" full");
  EXPECT_EQ(gEngine.errorState, 0) << what << ": nothing is recorded";
  // The capacity stayed at 10: the append that succeeds asks for 20 again.
  EXPECT_TRUE(append(refused, false)) << what;
  EXPECT_EQ(asked, std::vector<size_t>{20 * pointer}) << what;
  items.push_back(refused);
  expectItems(" grown");
}

TEST_F(CrMAnimListTest, AppendsThatFindNoMemoryLeaveTheListsAsTheyWere) {
  CheckAppendsWithoutMemory<CrMAnim>(list_, "animations");
  CrMAnimTrackList tracks;
  CheckAppendsWithoutMemory<CrMAnimTrack>(tracks, "tracks");
  // The list of tracks does not own them, unlike an animation that received its tracks through
  // AddTrack.
  for (CrMAnimTrack* track : tracks) delete track;
}

TEST_F(CrMAnimListTest, FindingAndDeletingEmptyAnimations) {
  CrMAnim* empty = NewAnim({});
  NewAnim({a_});
  NewAnim({});
  NewAnim({b_});
  // Asking for null finds the animation at index 0, which has no objects.
  EXPECT_EQ(list_.FindAnimationOfObject(nullptr), 0);
  EXPECT_EQ(list_.FindAnimationOfObject(b_), 3);
  EXPECT_EQ(list_.FindAnimationOfObject(rig_), -1);

  // The result is the number of animations left, not the number deleted: of four, only the empty
  // one at index 2 goes, and b_ moves from index 3 to 2.
  EXPECT_EQ(list_.DeleteEmptyAnimations(), 3);
  EXPECT_EQ(list_.GetAt(0), empty);  // the first stays even when empty
  EXPECT_EQ(list_.FindAnimationOfObject(b_), 2);

  doc_->SetAnimIndex(1);
  // Returns 0 while three animations exist. Once a single one is left the call returns 1, empties
  // the list and resets the current index to -1.
  EXPECT_EQ(list_.RemoveLastAnimation(doc_->AnimHost()), 0);
  // Deleted from the back, because removing index 1 first would shift the later one down.
  list_.DeleteAnimation(2);
  list_.DeleteAnimation(1);
  EXPECT_EQ(list_.RemoveLastAnimation(doc_->AnimHost()), 1);
  EXPECT_EQ(list_.Count(), 0);
  EXPECT_EQ(doc_->GetAnimIndex(), -1);
}

// ---- playing ----

TEST_F(CrMAnimListTest, FlaggingSelectsTheTracksObjectsOnly) {
  CrMAnim* anim = NewAnim({a_, rig_});
  NewTrack(anim, 0, kCrTrackMorph, "m");
  // b_ is marked beforehand to show that flagging replaces the selection instead of adding to it.
  b_->SetMarked(1);
  list_.FlagAnimationObjects(doc_->AnimHost(), 0);
  EXPECT_TRUE(a_->IsMarked());
  EXPECT_FALSE(b_->IsMarked());
  EXPECT_TRUE(rig_->IsMarked());
}

TEST_F(CrMAnimListTest, PlayingAFrameMovesTheCamera) {
  CrQView view;
  ASSERT_FALSE(CrFailed());
  CrMAnim* anim = NewAnim({});
  CrMAnimTrack* track = NewTrack(anim, 0, kCrTrackView, "");
  CrMAnimViewKey* first = ViewKey(0.0, kCrProjectionOrtho, 40, 2.0);
  CrMAnimViewKey* last = ViewKey(1.0, kCrProjectionOrtho, 60, 4.0);
  // Both keys are linear, so frame 5 of 0 to 10 gives plain means: yaw 0.5, pitch 1.0 (ViewKey
  // doubles the angle), distance 3.0 and lens 50.
  first->SetKind(kCrInterpLinear);
  last->SetKind(kCrInterpLinear);
  ASSERT_TRUE(track->InsertKey(0, first));
  ASSERT_TRUE(track->InsertKey(10, last));
  a_->SetMarked(1);

  list_.PlayFrame(doc_->AnimHost(), 5, &view);
  ASSERT_FALSE(CrFailed());
  double yaw = 0, pitch = 0, roll = 0, distance = 0;
  int32_t kind = 0;
  view.GetAngles(&yaw, &pitch, &roll);
  view.GetDistance(&distance);
  view.GetProjectionKind(&kind);
  EXPECT_NEAR(yaw, 0.5, 1e-12);
  EXPECT_NEAR(pitch, 1.0, 1e-12);
  EXPECT_NEAR(distance, 3.0, 1e-12);
  EXPECT_EQ(kind, kCrProjectionOrtho);
  EXPECT_EQ(view.GetViewAngle(), 50);
  EXPECT_FALSE(a_->IsMarked());  // everything deselected at the end

  // Outside the keys the camera stays where it is.
  list_.PlayFrame(doc_->AnimHost(), 11, &view);
  view.GetDistance(&distance);
  EXPECT_NEAR(distance, 3.0, 1e-12);

  // A view track captures the camera as its first key.
  doc_->SetAnimValue(3);
  CrMAnimTrack* captured = list_.AddViewTrack(doc_->AnimHost(), anim, &view);
  ASSERT_NE(captured, nullptr);
  // Id 0 is taken by the played track, so the new one gets 1. Its key lands on the document's
  // current value, 3, and holds the camera where playing left it.
  EXPECT_EQ(captured->GetId(), 1);
  ASSERT_EQ(captured->KeyCount(), 1);
  const auto* key = static_cast<const CrMAnimViewKey*>(captured->KeyAt(0));
  EXPECT_EQ(key->GetFrame(), 3);
  EXPECT_EQ(key->Camera().lens, 50);
  EXPECT_NEAR(key->Camera().distance, 3.0, 1e-12);
}

// ---- making animations ----

TEST_F(CrMAnimListTest, ObjectsWithBonesGetAnAnimationWithAPoseTrack) {
  doc_->SetAnimValue(7);
  // The flags start out true so that the check below proves the call writes false and does not
  // merely leave them alone.
  bool hasBones = true, hasMorphs = true;
  EXPECT_EQ(list_.CanAnimateObject(doc_->AnimHost(), a_, &hasBones, &hasMorphs), 0);
  EXPECT_FALSE(hasBones);
  EXPECT_EQ(list_.NewAnimationForObject(doc_->AnimHost(), a_), 0);
  EXPECT_EQ(list_.Count(), 0);

  b_->SetMarked(1);
  ASSERT_EQ(list_.NewAnimationForObject(doc_->AnimHost(), rig_), 1);
  ASSERT_FALSE(CrFailed());
  ASSERT_EQ(list_.Count(), 1);
  EXPECT_TRUE(rig_->IsMarked());
  EXPECT_FALSE(b_->IsMarked());
  const CrMAnimTrack* pose = list_.GetAt(0)->Tracks()[0];
  EXPECT_EQ(pose->GetKind(), kCrTrackPose);
  EXPECT_EQ(pose->GetId(), 0);
  ASSERT_EQ(pose->KeyCount(), 1);
  EXPECT_EQ(pose->KeyAt(0)->GetFrame(), 7);

  // An object belongs to one animation at most.
  EXPECT_EQ(list_.CanAnimateObject(doc_->AnimHost(), rig_, &hasBones, &hasMorphs), 0);
  EXPECT_EQ(list_.NewAnimationForObject(doc_->AnimHost(), rig_), 0);
}

TEST_F(CrMAnimListTest, ObjectsWithMorphTargetsGetOneMorphTrackPerNameInTheirOrder) {
  // a_ holds a mesh with the targets "smile" (order 1) and "blink" (order 0); b_ one with
  // "brow" (order 2), which a_'s animation must not get a track for.
  CrMMeshObj* face = AddChild<CrMMeshObj>(a_);
  CrMMeshObj* brow = AddChild<CrMMeshObj>(b_);
  // The order values run against the order of creation: "smile" is made first but has 1, so
  // "blink" with 0 must get the first track.
  for (auto [mesh, name, index] :
       {std::tuple{face, "smile", 1}, std::tuple{face, "blink", 0}, std::tuple{brow, "brow", 2}}) {
    CrMMorphSet* set = mesh->NewMorphSet();
    ASSERT_NE(set, nullptr);
    set->SetName(name);
    set->SetIndex(index);
  }
  CrMMorph* open = new CrMMorph;
  open->SetName("smile");
  open->SetShapeName("open");
  open->SetWeight(0.5);
  doc_->MorphList()->PushFront(open);
  doc_->SetAnimValue(3);

  bool hasBones = true, hasMorphs = false;
  EXPECT_EQ(list_.CanAnimateObject(doc_->AnimHost(), a_, &hasBones, &hasMorphs), 1);
  EXPECT_FALSE(hasBones);
  EXPECT_TRUE(hasMorphs);
  ASSERT_EQ(list_.NewAnimationForObject(doc_->AnimHost(), a_), 1);
  ASSERT_FALSE(CrFailed());
  ASSERT_EQ(list_.Count(), 1);
  const CrMPtrArray<CrMAnimTrack>& tracks = list_.GetAt(0)->Tracks();
  ASSERT_EQ(tracks.Count(), 2);
  const char* names[] = {"blink", "smile"};
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(tracks[i]->GetKind(), kCrTrackMorph) << i;
    EXPECT_EQ(tracks[i]->GetId(), i);
    EXPECT_STREQ(tracks[i]->Name(), names[i]);
    ASSERT_EQ(tracks[i]->KeyCount(), 1) << i;
    EXPECT_EQ(tracks[i]->KeyAt(0)->GetFrame(), 3) << i;
  }
  // The first key holds the shapes of its target as they stand.
  const auto* smile = static_cast<const CrMAnimMorphKey*>(tracks[1]->KeyAt(0));
  EXPECT_STREQ(smile->GetSetName(), "smile");
  ASSERT_EQ(smile->ItemCount(), 1);
  EXPECT_STREQ(smile->Item(0).name, "open");
  EXPECT_EQ(smile->Item(0).weight, 0.5);
  // The document's morph list has a shape for "smile" only, so the "blink" track still gets its
  // first key, but one without items.
  EXPECT_EQ(static_cast<const CrMAnimMorphKey*>(tracks[0]->KeyAt(0))->ItemCount(), 0);
}

TEST_F(CrMAnimListTest, CapturingAMorphKeyTakesTheShapesOfItsTargetThatAreNotAtRest) {
  struct Shape {
    const char* set;
    const char* shape;
    double weight;
  };
  // In list order (each added at the head, so added in reverse).
  const Shape shapes[] = {{"smile", "open", 0.75},  {"blink", "shut", 1.0},   {"smile", "wide", 1e-9},
                          {"smile", "frown", -0.5}, {"smile", "tight", 1e-8}, {"smiles", "open", 1.0}};
  for (int i = static_cast<int>(std::size(shapes)) - 1; i >= 0; --i) {
    CrMMorph* morph = new CrMMorph;
    morph->SetName(shapes[i].set);
    morph->SetShapeName(shapes[i].shape);
    morph->SetWeight(shapes[i].weight);
    doc_->MorphList()->PushFront(morph);
  }
  CrMAnimMorphKey key;
  // An item left from before must vanish, as a capture replaces the key's content.
  ASSERT_TRUE(key.AddItem("stale", 1.0));
  key.Capture(doc_->AnimHost(), nullptr, "smile");
  ASSERT_FALSE(CrFailed());
  EXPECT_STREQ(key.GetSetName(), "smile");
  const std::vector<std::pair<std::string, double>> expected = {{"open", 0.75}, {"frown", -0.5}, {"tight", 1e-8}};
  std::vector<std::pair<std::string, double>> items;
  for (int32_t i = 0; i < key.ItemCount(); ++i) items.emplace_back(key.Item(i).name, key.Item(i).weight);
  EXPECT_EQ(items, expected);

  // A target the document has no shapes of gives a key without items.
  key.Capture(doc_->AnimHost(), nullptr, "brow");
  EXPECT_EQ(key.ItemCount(), 0);
}

TEST_F(CrMAnimListTest, AnimatingTheSelectionStartsWithACameraAnimation) {
  rig_->SetMarked(1);
  // One call makes two animations: a camera one with a view track at index 0, which becomes
  // current, and one for rig_ with its pose track. The selection is used up, so rig_ ends
  // unmarked.
  ASSERT_TRUE(list_.AnimateSelection(doc_->AnimHost(), nullptr, 0));
  ASSERT_EQ(list_.Count(), 2);
  EXPECT_EQ(doc_->GetAnimIndex(), 0);
  EXPECT_EQ(list_.GetAt(0)->Tracks()[0]->GetKind(), kCrTrackView);
  EXPECT_EQ(list_.GetAt(1)->Objects()[0], rig_);
  EXPECT_EQ(list_.TrackCount(), 2);
  EXPECT_FALSE(rig_->IsMarked());

  // With a current animation, nothing selected, or something without bones, is refused.
  EXPECT_FALSE(list_.AnimateSelection(doc_->AnimHost(), nullptr, 0));
  a_->SetMarked(1);
  EXPECT_FALSE(list_.AnimateSelection(doc_->AnimHost(), nullptr, 0));
  EXPECT_EQ(list_.Count(), 2);
}

TEST_F(CrMAnimListTest, MorphKeyOfASetNoMeshHasChangesNothing) {
  // No selected mesh has the set: resetting it, or applying its shapes, touches nothing.
  rig_->SetMarked(1);
  // Without items the key stands for a reset of its set, a different case from the key with an
  // item below, so both are applied.
  CrMAnimMorphKey reset;
  reset.SetSetName("none");
  reset.Apply(doc_->AnimHost(), nullptr);
  EXPECT_EQ(gEngine.errorState, 0);
  CrMAnimMorphKey shapes;
  shapes.SetSetName("none");
  ASSERT_TRUE(shapes.AddItem("smile", 0.5));
  shapes.Apply(doc_->AnimHost(), nullptr);
  EXPECT_EQ(gEngine.errorState, 0);
}
