// The address index behind CrMElemList::Contains and the mesh's OwnsElement: it must give
// the answer a walk of the list gives after every way an element enters or leaves a list,
// when more lists are asked than indexes are kept, and when a freed cell is given to a new
// element.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/model/CrMElemIndex.h"
#include "engine/model/CrMMeshObj.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

using IndexedList = CrMElemList<CrMGroup>;

bool WalkFinds(const IndexedList& list, const CrMElement* element) {
  for (const CrMElement* e = list.First(); e; e = e->next)
    if (e == element) return true;
  return false;
}

class CrMElemIndexTest : public ModelTest {};

// Seeded random sequences of every list operation over more lists than there are indexes;
// after each step every list answers for every element made so far as its walk does.
TEST_F(CrMElemIndexTest, ContainsAnswersAsTheWalkAfterEveryListOperation) {
  constexpr int kLists = kCrMaxElemIndexes + 4;
  for (unsigned seed : {1u, 2u, 3u}) {
    std::vector<std::unique_ptr<IndexedList>> lists;
    for (int i = 0; i < kLists; ++i) lists.push_back(std::make_unique<IndexedList>());
    std::vector<CrMGroup*> alive;         // in some list or loose
    std::vector<const CrMElement*> seen;  // every address ever handed out, freed ones too
    std::vector<CrMGroup*> loose;         // in no list
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto listed = [&](int i) {
      std::vector<CrMGroup*> out;
      for (CrMGroup* g : *lists[i]) out.push_back(g);
      return out;
    };
    for (int step = 0; step < 1500; ++step) {
      const int op = pick(9);
      const int i = pick(kLists);
      const int j = pick(kLists);
      std::vector<CrMGroup*> in = listed(i);
      if (op <= 1) {  // a new element at the front
        auto* g = new CrMGroup;
        ASSERT_NE(g, nullptr);
        lists[i]->PushFront(g);
        alive.push_back(g);
        seen.push_back(g);
      } else if (op == 2 && !in.empty()) {  // taken out, kept loose
        CrMGroup* g = in[pick(static_cast<int>(in.size()))];
        IndexedList::Unlink(g);
        loose.push_back(g);
      } else if (op == 3 && !in.empty()) {  // moved to another list
        CrMGroup* g = in[pick(static_cast<int>(in.size()))];
        IndexedList::Unlink(g);
        lists[j]->PushFront(g);
      } else if (op == 4 && !in.empty()) {  // taken out and deleted; its cell may come back
        CrMGroup* g = in[pick(static_cast<int>(in.size()))];
        IndexedList::Unlink(g);
        std::erase(alive, g);
        delete g;
      } else if (op == 5 && i != j) {
        lists[i]->Splice(*lists[j]);
      } else if (op == 6) {
        lists[i]->Reverse();
      } else if (op == 7 && !loose.empty() && !in.empty()) {  // a loose one linked behind another
        CrMGroup* g = loose.back();
        loose.pop_back();
        IndexedList::LinkAfter(in[pick(static_cast<int>(in.size()))], g);
      } else if (op == 8 && pick(8) == 0) {
        for (CrMGroup* g : in) std::erase(alive, g);
        lists[i]->Clear();
      }
      // A few lists asked at random: their indexes live on through later steps, and with
      // more lists than indexes are kept, older ones are dropped on the way.
      for (int asked = 0; asked < 3; ++asked) {
        const int k = pick(kLists);
        for (const CrMElement* e : seen)
          ASSERT_EQ(lists[k]->Contains(e), WalkFinds(*lists[k], e)) << "seed " << seed << " step " << step;
        ASSERT_FALSE(lists[k]->Contains(nullptr));
        ASSERT_FALSE(lists[k]->Contains(lists[k]->Sentinel()));
      }
    }
    for (CrMGroup* g : loose) delete g;
  }
  EXPECT_LE(gCrElemIndexCount, kCrMaxElemIndexes);
}

// An index grows past its first table and keeps every element through erasures that
// shift runs of the probe sequence back.
TEST_F(CrMElemIndexTest, ContainsHoldsThroughGrowthAndErasureInLongLists) {
  IndexedList list;
  std::vector<CrMGroup*> groups;
  for (int i = 0; i < 50; ++i) {
    groups.push_back(new CrMGroup);
    list.PushFront(groups.back());
  }
  EXPECT_TRUE(list.Contains(groups[0]));  // the index is made here, then grows
  for (int i = 0; i < 2000; ++i) {
    groups.push_back(new CrMGroup);
    list.PushFront(groups.back());
  }
  std::set<CrMGroup*> out;
  for (size_t i = 0; i < groups.size(); i += 3) {
    IndexedList::Unlink(groups[i]);
    out.insert(groups[i]);
  }
  for (CrMGroup* g : groups) EXPECT_EQ(list.Contains(g), out.count(g) == 0);
  for (CrMGroup* g : out) delete g;
}

// Without memory for an index the list answers by walking, and says the same.
TEST_F(CrMElemIndexTest, ContainsWalksWhenNoIndexCanBeMade) {
  IndexedList list;
  auto* kept = new CrMGroup;
  auto* loose = new CrMGroup;
  list.PushFront(kept);
  {
    CrScopedAllocFailure noMemory([](std::size_t) { return true; });
    EXPECT_TRUE(list.Contains(kept));
    EXPECT_FALSE(list.Contains(loose));
    EXPECT_FALSE(CrFailed());
  }
  EXPECT_EQ(gCrElemIndexCount, 0);
  delete loose;
}

// The mesh's elements against every kind of element that is not one of its own: removed
// in the step, the backup copy of a changed face, a face of another mesh, a face undone
// away, a face whose freed cell another mesh was given; and the faces that undo and a
// merge bring in.
TEST_F(CrMElemIndexTest, OwnsElementTellsTheMeshsOwnLiveElementsFromEveryOther) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  UnitSquare square(b);
  MeshBuilder other;
  UnitSquare foreign(other);
  mesh->EndEdit(true);
  other.mesh()->EndEdit(true);

  // Asked before anything changes, so that every change below meets a made index.
  EXPECT_TRUE(mesh->OwnsElement(nullptr, nullptr, square.f[0]));
  EXPECT_TRUE(mesh->OwnsElement(nullptr, square.diagonal, nullptr));
  EXPECT_TRUE(mesh->OwnsElement(square.v[0], nullptr, nullptr));
  EXPECT_FALSE(mesh->OwnsElement(nullptr, nullptr, foreign.f[0]));
  EXPECT_FALSE(mesh->OwnsElement(nullptr, foreign.diagonal, nullptr));
  EXPECT_FALSE(mesh->OwnsElement(foreign.v[0], nullptr, nullptr));
  EXPECT_FALSE(mesh->OwnsElement(nullptr, nullptr, nullptr));
  // The first element given is the one asked about.
  EXPECT_FALSE(mesh->OwnsElement(foreign.v[0], square.diagonal, square.f[0]));

  mesh->BeginEdit();
  square.f[1]->BackUp();
  auto* backup = static_cast<CrMFace*>(square.f[1]->forward);
  ASSERT_NE(backup, nullptr);
  square.f[0]->Remove(CrLoneLine::kKeep);
  ASSERT_FALSE(CrFailed());
  struct Case {
    const char* what;
    const CrMFace* face;
    bool owned;
  };
  const Case during[] = {
      {"removed in the step", square.f[0], false},
      {"changed and backed up", square.f[1], true},
      {"the backup copy", backup, false},
      {"another mesh's face", foreign.f[1], false},
  };
  for (const Case& c : during) EXPECT_EQ(mesh->OwnsElement(nullptr, nullptr, c.face), c.owned) << c.what;
  CrMFace* made = b.Face(square.v[0], square.v[1], square.v[2]);
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(mesh->OwnsElement(nullptr, nullptr, made));
  mesh->SwapWithSavedLists(false);
  ASSERT_FALSE(CrFailed());
  const Case undone[] = {
      {"back by undo", square.f[0], true},
      {"made in the undone step", made, false},
      {"kept through undo", square.f[1], true},
  };
  for (const Case& c : undone) EXPECT_EQ(mesh->OwnsElement(nullptr, nullptr, c.face), c.owned) << c.what;

  mesh->EndEdit(false);

  // A merge hands the other mesh's elements over; the other mesh no longer holds them.
  EXPECT_TRUE(other.mesh()->OwnsElement(nullptr, nullptr, foreign.f[0]));
  CrMatrix identity;
  CrMatIdentity(&identity);
  mesh->MergeMesh(other.mesh(), &identity, nullptr, nullptr);
  ASSERT_FALSE(CrFailed());
  EXPECT_TRUE(mesh->OwnsElement(nullptr, nullptr, foreign.f[0]));
  EXPECT_TRUE(mesh->OwnsElement(foreign.v[2], nullptr, nullptr));
  EXPECT_FALSE(other.mesh()->OwnsElement(nullptr, nullptr, foreign.f[0]));
}

// A face deleted from a mesh gives its pool cell to the next face made, in another mesh:
// the first mesh must not take the new face for the one it lost.
TEST_F(CrMElemIndexTest, OwnsElementIsNotFooledByAReusedCell) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  UnitSquare square(b);
  mesh->EndEdit(false);
  CrMFace* gone = square.f[0];
  EXPECT_TRUE(mesh->OwnsElement(nullptr, nullptr, gone));
  mesh->BeginEdit();
  gone->Remove(CrLoneLine::kKeep);
  mesh->EndEdit(false);  // nothing kept for undo: the face is deleted
  MeshBuilder other;
  CrMVertex* a = other.Vertex(0, 0, 0);
  CrMFace* fresh = other.Face(a, other.Vertex(1, 0, 0), other.Vertex(0, 1, 0));
  ASSERT_NE(fresh, nullptr);
  ASSERT_EQ(static_cast<const void*>(fresh), static_cast<const void*>(gone)) << "the pool did not reuse the cell";
  EXPECT_FALSE(mesh->OwnsElement(nullptr, nullptr, fresh));
  EXPECT_TRUE(other.mesh()->OwnsElement(nullptr, nullptr, fresh));
  EXPECT_TRUE(mesh->OwnsElement(nullptr, nullptr, square.f[1]));
}

}  // namespace
