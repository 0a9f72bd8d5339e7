// The element group: parent links from the file, its record, the walk to the root and
// the bookkeeping of removal and copying.
#include "engine/model/CrMGroup.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/base/CrQFile.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/StreamFiles.h"

namespace {

class CrMGroupTest : public ModelTest {
 protected:
  // n groups owned by the test, in an array as the mesh reader keeps them.
  void MakeGroups(int n) {
    for (int i = 0; i < n; ++i) {
      owned_.push_back(std::make_unique<CrMGroup>());
      ASSERT_TRUE(array_.Add(owned_.back().get()));
    }
  }
  CrMGroup* G(int i) { return owned_[i].get(); }

  // Owns the groups; array_ holds bare pointers to them. A group's position is the same in both,
  // which is what lets a parent id be checked against G(i).
  std::vector<std::unique_ptr<CrMGroup>> owned_;
  CrMPtrArray<CrMGroup> array_;
  StreamFiles files_;
};

TEST_F(CrMGroupTest, ParentIdsOutsideTheGroupsReadAsNoParent) {
  MakeGroups(3);
  struct Case {
    int32_t parentId;
    int expected;  // index of the parent, -1 for none
  };
  // With three groups 2 is the last valid id and 3 the first one outside. Any negative id, not
  // only -1, reads as no parent.
  const Case cases[] = {{-1, -1}, {0, 0}, {2, 2}, {3, -1}, {1000, -1}, {-2, -1}, {INT32_MIN, -1}};
  for (const Case& c : cases) {
    CrMGroup group;
    // Stands in for what Read leaves behind: an index, which ResolveParent turns into a pointer. A
    // group looks only at the array of groups, so the other arguments can be null.
    group.parentIndex = c.parentId;
    group.ResolveParent(nullptr, nullptr, nullptr, nullptr, &array_);
    EXPECT_EQ(group.GetParent(), c.expected < 0 ? nullptr : G(c.expected)) << c.parentId;
  }
}

TEST_F(CrMGroupTest, RecordRoundTripsWithTheExtensionOfNewerDocuments) {
  MakeGroups(2);
  // The ids must be set before writing, because a record names its parent by the parent's id.
  G(0)->SetId(0);
  G(1)->SetId(1);
  G(1)->SetParent(G(0));
  for (int32_t version : {-4, -5}) {
    gEngine.docVersion = version;
    {
      std::unique_ptr<CrQFile> file = files_.Create("groups.qxt");
      G(0)->Write(file.get());
      G(1)->Write(file.get());
      file->FlushAndClose();
    }
    RecordBytes expected;
    // Each record is its own id, then the parent's id with -1 for none, then in version -5 an
    // extension length of zero.
    expected.I32(0).I32(-1);
    if (version == -5) expected.I32(0);
    expected.I32(1).I32(0);
    if (version == -5) expected.I32(0);
    EXPECT_EQ(files_.Contents("groups.qxt"), expected.bytes()) << version;

    std::unique_ptr<CrQFile> file = files_.Open("groups.qxt");
    CrMGroup a, b;
    a.Read(file.get());
    b.Read(file.get());
    EXPECT_EQ(gEngine.errorState, 0);
    a.ResolveParent(nullptr, nullptr, nullptr, nullptr, &array_);
    b.ResolveParent(nullptr, nullptr, nullptr, nullptr, &array_);
    EXPECT_EQ(a.GetParent(), nullptr);
    // Parent ids are looked up in array_, so the parent is G(0) and not a, although a was read
    // from G(0)'s record.
    EXPECT_EQ(b.GetParent(), G(0));
  }
}

TEST_F(CrMGroupTest, DamagedRecordsAreReported) {
  // The record is cut short at one field after another. In the last case the extension claims 8
  // bytes and only 4 follow.
  const std::vector<std::vector<uint8_t>> damaged = {
      RecordBytes().I32(0).bytes(),                        // parent id missing
      RecordBytes().I32(0).I32(-1).bytes(),                // extension length missing
      RecordBytes().I32(0).I32(-1).I32(-3).bytes(),        // negative extension length
      RecordBytes().I32(0).I32(-1).I32(8).I32(0).bytes(),  // extension runs past the end
  };
  for (const std::vector<uint8_t>& bytes : damaged) {
    CrClearError();
    files_.Store("bad.qxt", bytes);
    std::unique_ptr<CrQFile> file = files_.Open("bad.qxt");
    CrMGroup group;
    group.Read(file.get());
    EXPECT_EQ(gEngine.errorKind, kCrErrDamaged) << bytes.size();
  }
  // An extension with content is skipped.
  CrClearError();
  // The second record starts right behind the three content bytes. If the skip were off by even
  // one byte, its parent index would not read as 4.
  files_.Store("ext.qxt", RecordBytes().I32(0).I32(-1).I32(3).Raw({1, 2, 3}).I32(9).I32(4).I32(0).bytes());
  std::unique_ptr<CrQFile> file = files_.Open("ext.qxt");
  CrMGroup first, second;
  first.Read(file.get());
  second.Read(file.get());
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(second.GetParentIndex(), 4);
}

TEST_F(CrMGroupTest, RootWalkEndsEvenOnACircleOfParents) {
  MakeGroups(4);
  // A group without a parent is its own root; null is kept for a walk that fails.
  EXPECT_EQ(G(0)->GetRoot(), G(0));
  G(1)->SetParent(G(0));
  G(2)->SetParent(G(1));
  G(3)->SetParent(G(2));
  EXPECT_EQ(G(3)->GetRoot(), G(0));
  EXPECT_EQ(G(1)->GetRoot(), G(0));
  EXPECT_TRUE(CrMGroup::CheckForest(array_));

  // Only a file can make these; they are damaged input, not a hang.
  struct Case {
    int child, parent;
  };
  // The first case closes the circle 0, 3, 2, 1. In the second, group 0 is its own parent and the
  // walk from 3 runs into a circle that it is not part of, so waiting to come back to the start
  // would never end it.
  for (const Case& c : {Case{0, 3}, Case{0, 0}}) {
    CrClearError();
    G(c.child)->SetParent(G(c.parent));
    EXPECT_EQ(G(3)->GetRoot(), nullptr) << c.parent;
    EXPECT_EQ(gEngine.errorKind, kCrErrDamaged);
  }
}

TEST_F(CrMGroupTest, ForestCheckFindsCirclesMadeByAFile) {
  MakeGroups(5);
  struct Case {
    std::vector<int32_t> parentIds;
    bool forest;
  };
  // In the last case groups 0 to 2 form a sound tree while 3 and 4 name each other, so a check
  // that stops at the first good root would miss the circle.
  const Case cases[] = {
      {{-1, 0, 1, 1, 3}, true},      // one tree
      {{-1, -1, 0, 1, 9}, true},     // two trees; an id out of range is a root
      {{1, 2, 0, -1, 3}, false},     // 0 -> 1 -> 2 -> 0
      {{-1, -1, -1, -1, 4}, false},  // its own parent
      {{-1, 0, 1, 4, 3}, false},
  };
  for (const Case& c : cases) {
    CrClearError();
    for (int i = 0; i < 5; ++i) {
      G(i)->parentIndex = c.parentIds[i];
      G(i)->ResolveParent(nullptr, nullptr, nullptr, nullptr, &array_);
    }
    EXPECT_EQ(CrMGroup::CheckForest(array_), c.forest);
    EXPECT_EQ(gEngine.errorKind, c.forest ? 0 : kCrErrDamaged);
  }
}

TEST_F(CrMGroupTest, RemovalAndCopyingKeepTheirLists) {
  CrMElemList<CrMGroup> live, removed;
  // The list given here is where Remove puts the group.
  CrMGroup* a = new CrMGroup(&removed);
  CrMGroup* b = new CrMGroup(&removed);
  live.PushFront(a);
  live.PushFront(b);
  EXPECT_EQ(live.First(), b);
  // Pushing at the front leaves the groups in the opposite order to their making; Reverse puts a
  // first again.
  live.Reverse();
  EXPECT_EQ(live.First(), a);
  EXPECT_EQ(live.Last(), b);

  a->SetEditState(0);
  a->Remove();  // an old group
  b->Remove();  // made in this step
  // The state tells the two removals apart: an old group goes from 0 to 2, while one made in this
  // step ends at 6.
  EXPECT_EQ(a->GetEditState(), 2);
  EXPECT_EQ(b->GetEditState(), 6);
  EXPECT_TRUE(live.IsEmpty());
  EXPECT_EQ(removed.CountElements(), 2);
  EXPECT_EQ(removed.First(), b);

  // Copying a parent and child: the copy of the child points at the copy of the parent.
  b->SetParent(a);
  CrMGroup* copyA = a->CloneAsBackup();
  CrMGroup* copyB = b->CloneAsBackup();
  ASSERT_TRUE(copyA && copyB);
  // Finds copyA through a's forward pointer, which CloneAsBackup set. Both groups therefore have
  // to be cloned before the link is moved.
  copyB->RelinkParentToCopy();
  EXPECT_EQ(copyB->GetParent(), copyA);
  EXPECT_EQ(a->GetForward(), copyA);
  CrMElemList<CrMGroup> copies;
  copies.PushFront(copyA);
  copies.PushFront(copyB);

  CrMGroup orphan;
  EXPECT_EXIT(orphan.Remove(), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMGroup [0-9]+");
}

TEST_F(CrMGroupTest, BackUpKeepsOneCopyPerStepAtTheHeadOfTheRemovedList) {
  CrMElemList<CrMGroup> live, removed;
  CrMGroup* parent = new CrMGroup(&removed);
  CrMGroup* g = new CrMGroup(&removed);
  live.PushFront(parent);
  live.PushFront(g);
  g->SetParent(parent);
  g->SetFlag(1);
  struct Case {
    int32_t state;
    bool copied;
  };
  // States 0 and 2 call for a copy. State 5 is the one BackUp itself leaves, so a group already
  // backed up is not copied again.
  const Case cases[] = {{0, true}, {2, true}, {1, false}, {5, false}};
  for (const Case& c : cases) {
    g->SetEditState(c.state);
    // The copying cases leave a forward pointer behind, which would break the null check in the
    // cases that make no copy.
    g->SetForward(nullptr);
    const int32_t before = removed.CountElements();
    g->BackUp();
    ASSERT_FALSE(CrFailed()) << c.state;
    EXPECT_EQ(removed.CountElements(), before + (c.copied ? 1 : 0)) << c.state;
    if (!c.copied) {
      EXPECT_EQ(g->GetEditState(), c.state);
      EXPECT_EQ(g->GetForward(), nullptr);
      continue;
    }
    CrMGroup* copy = removed.First();
    EXPECT_EQ(g->GetForward(), copy) << c.state;
    // Original and copy point at each other, so either can be reached from the other.
    EXPECT_EQ(copy->GetForward(), g) << c.state;
    EXPECT_EQ(g->GetEditState(), 5);
    EXPECT_EQ(copy->GetEditState(), 5);
    EXPECT_EQ(copy->GetParent(), parent);
    EXPECT_EQ(copy->GetFlag(), 1);
    // A second backup in the same step keeps the first copy.
    g->BackUp();
    EXPECT_EQ(removed.CountElements(), before + 1);
  }
  // With a failure recorded no copy is made.
  g->SetEditState(0);
  CrSetError(kCrErrDamaged);
  const int32_t before = removed.CountElements();
  g->BackUp();
  EXPECT_EQ(removed.CountElements(), before);
  // The state has to stay 0: a 5 would claim a backup that was never made, and later calls would
  // skip it.
  EXPECT_EQ(g->GetEditState(), 0);
  CrClearError();

  CrMGroup orphan;
  // State 0 asks for a copy, and this group was made without a removed list to put it on.
  orphan.SetEditState(0);
  EXPECT_EXIT(orphan.BackUp(), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMGroup 55");
}

}  // namespace
