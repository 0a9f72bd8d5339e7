// Edit steps and the undo ring of a mesh: an open step swapped between its two forms with
// a split and a removal, closing a step, the ring at a depth above 1 with the redo steps
// dropped by a new edit, elements made and removed in one step, the revision stamp, and
// running out of memory while a step is stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/model/CrMMeshObj.h"
#include "platform/MessageBox.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

class CrMMeshObjUndoTest : public ModelTest {
 protected:
  void TearDown() override {
    gEngine.undoDepth = 1;
    ModelTest::TearDown();
  }
};

using closed_meshes::Shape;
using closed_meshes::ShapeOf;

std::map<const CrMElement*, int32_t> StatesOf(const CrMMeshObj* mesh) {
  std::map<const CrMElement*, int32_t> states;
  auto add = [&](const auto* list) {
    for (const CrMElement* e = list->First(); e; e = e->next) states[e] = e->editState;
  };
  add(mesh->VertexList());
  add(mesh->LineList());
  add(mesh->FaceList());
  add(mesh->ShaderList());
  add(mesh->GroupList());
  return states;
}

// Every live element backed up, as an operation that may change anything does.
void TouchEverything(CrMMeshObj* mesh) {
  for (CrMElement* e = mesh->VertexList()->First(); e; e = e->next) static_cast<CrMVertex*>(e)->Backup();
  for (CrMElement* e = mesh->LineList()->First(); e; e = e->next) static_cast<CrMLine*>(e)->BackUp();
  for (CrMElement* e = mesh->FaceList()->First(); e; e = e->next) static_cast<CrMFace*>(e)->BackUp();
  for (CrMElement* e = mesh->ShaderList()->First(); e; e = e->next) static_cast<CrMShader*>(e)->BackUp();
}

int ListLength(const CrMElemList<CrMVertex>* list) {
  int n = 0;
  for (const CrMElement* e = list->First(); e; e = e->next) ++n;
  return n;
}

class BeepRecorder : public platform::MessageBox {
 public:
  int Show(const std::string&, const std::string&, unsigned) override { return platform::kIdOk; }
  void Beep(unsigned type) override { beeps.push_back(type); }
  std::vector<unsigned> beeps;
};

TEST_F(CrMMeshObjUndoTest, StepWithASplitAndRemovalsSwapsBackAndForthExactly) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  MeshBuilder::Strip strip = b.BorderStrip(2);
  CrMVertex* p = b.Vertex(0, 3, 0);
  CrMVertex* q = b.Vertex(2, 3, 0);
  CrMLine* line = b.Line(p, q);
  mesh->EndEdit(false);
  ASSERT_EQ(gEngine.errorState, 0);
  const Shape before = ShapeOf(mesh);

  mesh->BeginEdit();
  EXPECT_EQ(mesh->GetEditState(), 4);
  TouchEverything(mesh);
  // The line from p to q split at a new vertex m.
  CrMVertex* m = mesh->NewVertexAt({1, 3.5, 0});
  ASSERT_NE(mesh->NewLineFindWings(m, line), nullptr);
  // The second square removed with the lines and vertices it leaves alone.
  strip.faces[3]->Remove(CrLoneLine::kRemoveWithEnds);
  strip.faces[2]->Remove(CrLoneLine::kRemoveWithEnds);
  // A vertex moved, and one made and removed again.
  strip.top[0]->position = {-0.5, 1.25, 0.125};
  mesh->NewVertexAt({9, 9, 9})->Remove();
  mesh->SetSmooth(1);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(strip.bottom[2]->GetEditState(), CrMElement::kRemoved);
  const Shape after = ShapeOf(mesh);
  const auto afterStates = StatesOf(mesh);
  b.VerifyAll(0);

  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(ShapeOf(mesh), before);
  EXPECT_FALSE(mesh->IsSmooth());
  EXPECT_EQ(mesh->GetUndoFlag(), 1);
  EXPECT_TRUE(mesh->CanUndoRedo(1));
  b.VerifyAll(0);

  mesh->SwapWithSavedLists(true);
  EXPECT_EQ(ShapeOf(mesh), after);
  EXPECT_EQ(StatesOf(mesh), afterStates);
  EXPECT_TRUE(mesh->IsSmooth());
  EXPECT_EQ(mesh->GetUndoFlag(), 0);
  b.VerifyAll(0);

  // Undone and closed: the step's way forward is gone and the mesh is settled as before.
  mesh->SwapWithSavedLists(false);
  mesh->EndEdit(true);
  EXPECT_EQ(ShapeOf(mesh), before);
  EXPECT_EQ(mesh->GetEditState(), 0);
  EXPECT_EQ(mesh->GetUndoFlag(), 0);
  EXPECT_TRUE(mesh->RemovedVertices()->IsEmpty());
  EXPECT_TRUE(mesh->RemovedLines()->IsEmpty());
  EXPECT_TRUE(mesh->RemovedFaces()->IsEmpty());
  for (const auto& [element, state] : StatesOf(mesh)) EXPECT_EQ(state, 0);
  b.VerifyAll(1);
}

std::vector<const CrMElement*> OrderOf(const CrMElemList<CrMVertex>* list) {
  std::vector<const CrMElement*> order;
  for (const CrMElement* e = list->First(); e; e = e->next) order.push_back(e);
  return order;
}

TEST_F(CrMMeshObjUndoTest, ManyRemovalsComeBackInTheirPlacesFromTheOpenStepAndFromTheRing) {
  // Thousands of removals, each standing behind an element that stays, one removed before
  // it, or one made in the step: undo puts every element back where it stood.
  struct Case {
    const char* name;
    bool stored;  // closed and kept before it is undone
    int order;    // 0 every third in list order, 1 the same from the back, 2 seeded random half
  };
  const Case cases[] = {
      {"every third, open step", false, 0},  {"every third backwards, open step", false, 1},
      {"random half, open step", false, 2},  {"every third, stored step", true, 0},
      {"random half, stored step", true, 2},
  };
  for (const Case& c : cases) {
    gEngine.undoDepth = 2;
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    mesh->ResetUndo();
    for (int i = 0; i < 3000; ++i) b.Vertex(i, 0, 0);
    mesh->EndEdit(false);
    const std::vector<const CrMElement*> start = OrderOf(mesh->VertexList());
    std::vector<CrMVertex*> doomed;
    for (size_t i = 0; i < start.size(); ++i) {
      auto* v = const_cast<CrMVertex*>(static_cast<const CrMVertex*>(start[i]));
      if (c.order == 2 ? (i * 2654435761u) % 7 < 3 : i % 3 == 1) doomed.push_back(v);
    }
    if (c.order == 1) std::reverse(doomed.begin(), doomed.end());
    if (c.order == 2) std::shuffle(doomed.begin(), doomed.end(), std::mt19937(7));

    mesh->BeginEdit();
    for (size_t k = 0; k < doomed.size(); ++k) {
      // Now and then an element made in the step lands in front of the next removal.
      if (k % 5 == 0) mesh->NewVertexAt({-1, -1, -1});
      doomed[k]->Remove();
    }
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    if (c.stored) {
      // Closed and kept; a new step opened and undone, and the kept one brought back.
      mesh->EndEdit(true);
      mesh->BeginEdit();
      mesh->SwapWithSavedLists(false);
      ASSERT_TRUE(mesh->CanUndoRedo(0)) << c.name;
    }
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(gEngine.errorState, 0) << c.name;
    EXPECT_EQ(OrderOf(mesh->VertexList()), start) << c.name;
    b.VerifyAll(0);
  }
}

TEST_F(CrMMeshObjUndoTest, StoredStepsWithASplitAndRemovalsComeBackFromTheRingExactly) {
  gEngine.undoDepth = 3;
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  MeshBuilder::Strip strip = b.BorderStrip(3);
  CrMVertex* p = b.Vertex(0, 3, 0);
  CrMVertex* q = b.Vertex(2, 3, 0);
  CrMLine* line = b.Line(p, q);
  mesh->EndEdit(false);
  ASSERT_EQ(gEngine.errorState, 0);
  const Shape before = ShapeOf(mesh);
  // Vertices beyond the live ones: the lists' sentinels.
  const int32_t overhead = CrMVertex::ExistingCount() - ListLength(mesh->VertexList());

  // First step, closed and stored: the line split, a square removed, a vertex moved.
  mesh->BeginEdit();
  TouchEverything(mesh);
  CrMVertex* m = mesh->NewVertexAt({1, 3.5, 0});
  ASSERT_NE(mesh->NewLineFindWings(m, line), nullptr);
  strip.faces[5]->Remove(CrLoneLine::kRemoveWithEnds);
  strip.faces[4]->Remove(CrLoneLine::kRemoveWithEnds);
  strip.top[0]->position = {-0.5, 1.25, 0.125};
  mesh->EndEdit(true);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(mesh->UndoCount(), 1);
  const Shape first = ShapeOf(mesh);
  b.VerifyAll(0);

  // Second step, left open: another square removed, the new vertex moved.
  mesh->BeginEdit();
  TouchEverything(mesh);
  m->position.y = 4;
  strip.faces[3]->Remove(CrLoneLine::kRemoveWithEnds);
  strip.faces[2]->Remove(CrLoneLine::kRemoveWithEnds);
  ASSERT_EQ(gEngine.errorState, 0);
  const Shape second = ShapeOf(mesh);

  // Down to the start and up again, twice; each form is the one it was, link for link.
  const Shape* const down[] = {&first, &before};
  const Shape* const up[] = {&first, &second};
  for (int round = 0; round < 2; ++round) {
    for (const Shape* expected : down) {
      ASSERT_TRUE(mesh->CanUndoRedo(0)) << round;
      mesh->SwapWithSavedLists(false);
      ASSERT_EQ(gEngine.errorState, 0) << round;
      EXPECT_EQ(ShapeOf(mesh), *expected) << round;
      b.VerifyAll(0);
    }
    EXPECT_FALSE(mesh->CanUndoRedo(0));
    for (const Shape* expected : up) {
      ASSERT_TRUE(mesh->CanUndoRedo(1)) << round;
      mesh->SwapWithSavedLists(true);
      ASSERT_EQ(gEngine.errorState, 0) << round;
      EXPECT_EQ(ShapeOf(mesh), *expected) << round;
      b.VerifyAll(0);
    }
    EXPECT_FALSE(mesh->CanUndoRedo(1));
  }

  // Closed at the top: settled, and dropping the ring leaves only the live vertices.
  mesh->EndEdit(true);
  EXPECT_EQ(ShapeOf(mesh), second);
  for (const auto& [element, state] : StatesOf(mesh)) EXPECT_EQ(state, 0);
  b.VerifyAll(1);
  mesh->BeginEdit();
  mesh->EndEdit(false);
  EXPECT_EQ(CrMVertex::ExistingCount() - ListLength(mesh->VertexList()), overhead);
}

TEST_F(CrMMeshObjUndoTest, UndoDepthIsHeldToTheRecordsOfTheRing) {
  struct Case {
    int32_t setting;
    int32_t depth;
  };
  const Case cases[] = {{1, 1}, {5, 5}, {11, 11}, {12, 11}, {1000, 11}, {0, 1}, {-4, 1}};
  for (const Case& c : cases) {
    gEngine.undoDepth = c.setting;
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    CrMVertex* v = b.ClosedFan(3).centre;
    EXPECT_EQ(mesh->UndoLevels(), c.depth) << c.setting;
    mesh->EndEdit(false);
    // More steps than any ring holds: the oldest go, the rest undo in turn.
    for (int s = 1; s <= 13; ++s) {
      mesh->BeginEdit();
      v->Backup();
      v->position.x = s;
      mesh->EndEdit(true);
    }
    EXPECT_EQ(mesh->UndoCount(), c.depth - 1) << c.setting;
    mesh->BeginEdit();
    v->Backup();
    v->position.x = 14;
    double expected = 14;
    while (mesh->CanUndoRedo(0)) {
      mesh->SwapWithSavedLists(false);
      ASSERT_EQ(gEngine.errorState, 0) << c.setting;
      EXPECT_EQ(v->position.x, --expected) << c.setting;
    }
    EXPECT_EQ(expected, 14 - c.depth) << c.setting;
    mesh->EndEdit(false);
  }
}

TEST_F(CrMMeshObjUndoTest, ClosedStepAtDepthOneKeepsNothingToUndo) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  CrMVertex* v = b.ClosedFan(4).centre;
  mesh->EndEdit(false);
  EXPECT_EQ(mesh->UndoLevels(), 1);
  const int32_t settled = CrMVertex::ExistingCount();

  mesh->BeginEdit();
  v->Backup();
  v->position.z = 2;
  EXPECT_EQ(CrMVertex::ExistingCount(), settled + 1);  // the backup
  mesh->EndEdit(true);
  EXPECT_EQ(mesh->UndoCount(), 0);
  EXPECT_EQ(mesh->GetEditState(), 0);
  EXPECT_EQ(v->GetEditState(), 0);
  EXPECT_TRUE(mesh->RemovedVertices()->IsEmpty());
  EXPECT_EQ(v->position.z, 2);
  // Only an open step can be undone; the closed one is freed by the next one.
  EXPECT_TRUE(mesh->CanUndoRedo(0));
  EXPECT_FALSE(mesh->CanUndoRedo(1));
  EXPECT_FALSE(mesh->CanUndoRedo(2));
  mesh->BeginEdit();
  mesh->EndEdit(true);
  EXPECT_EQ(CrMVertex::ExistingCount(), settled);
}

TEST_F(CrMMeshObjUndoTest, PlacementAndSettingsSwapWithTheStep) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  b.ClosedFan(3);
  mesh->SetExtraValue(4);
  mesh->EndEdit(false);
  // A new mesh has nothing to open a step for.
  CrMMeshObj fresh;
  fresh.BeginEdit();
  EXPECT_EQ(fresh.GetEditState(), 1);

  mesh->BeginEdit();
  const CrMatrix moved = Translation(1, 2, 3);
  mesh->SetTransform(&moved);
  mesh->SetMirrored(1);
  mesh->SetExtraValue(9);
  for (int i = 0; i < 5; ++i) mesh->TouchRevision();
  const int32_t revision = mesh->GetRevision();
  mesh->SwapWithSavedLists(false);
  CrMatrix m;
  mesh->GetTransform(&m);
  EXPECT_EQ(m.m[12], 0.0);
  EXPECT_FALSE(mesh->IsMirrored());
  EXPECT_EQ(mesh->GetExtraValue(), 4);
  EXPECT_GE(mesh->GetRevision(), revision);
  mesh->SwapWithSavedLists(true);
  mesh->GetTransform(&m);
  EXPECT_EQ(m.m[13], 2.0);
  EXPECT_TRUE(mesh->IsMirrored());
  EXPECT_EQ(mesh->GetExtraValue(), 9);
  EXPECT_GE(mesh->GetRevision(), revision);
}

TEST_F(CrMMeshObjUndoTest, RingKeepsDepthLessOneStepsAndANewEditDropsTheRedoSteps) {
  gEngine.undoDepth = 3;
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  CrMVertex* v = b.ClosedFan(3).centre;
  mesh->EndEdit(false);
  EXPECT_EQ(mesh->UndoLevels(), 3);
  const int32_t settled = CrMVertex::ExistingCount();
  auto step = [&](double x, bool close) {
    mesh->BeginEdit();
    v->Backup();
    v->position.x = x;
    if (close) mesh->EndEdit(true);
  };

  // The undo count stays at depth - 1; each further step drops the oldest.
  const int32_t counts[] = {1, 2, 2, 2};
  for (int s = 1; s <= 4; ++s) {
    step(s, true);
    EXPECT_EQ(mesh->UndoCount(), counts[s - 1]) << s;
  }
  // An open step first, then two stored ones, and no more.
  step(5, false);
  const double undone[] = {4, 3, 2};
  for (double x : undone) {
    ASSERT_TRUE(mesh->CanUndoRedo(0)) << x;
    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(v->position.x, x);
  }
  EXPECT_FALSE(mesh->CanUndoRedo(0));
  EXPECT_EQ(mesh->RedoCount(), 2);
  mesh->SwapWithSavedLists(true);
  EXPECT_EQ(v->position.x, 3);
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(v->position.x, 2);

  // Closing now drops every redo step with its backups.
  mesh->EndEdit(true);
  EXPECT_EQ(mesh->RedoCount(), 0);
  EXPECT_FALSE(mesh->CanUndoRedo(1));
  EXPECT_EQ(v->position.x, 2);
  EXPECT_EQ(CrMVertex::ExistingCount(), settled);
  step(7, true);
  EXPECT_EQ(mesh->UndoCount(), 1);

  EXPECT_EXIT(
      {
        mesh->SetUndoFlag(1);
        while (mesh->UndoCount() > 0) mesh->UndoRedo(0);
        mesh->UndoRedo(0);
      },
      testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMMeshObj");
}

TEST_F(CrMMeshObjUndoTest, ElementsMadeAndRemovedInAStepNeverReachTheRing) {
  gEngine.undoDepth = 2;
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  b.ClosedFan(3);
  mesh->EndEdit(false);
  const int32_t settled = CrMVertex::ExistingCount();
  mesh->BeginEdit();
  CrMVertex* passing = mesh->NewVertexAt({1, 1, 1});
  passing->Remove();
  EXPECT_EQ(passing->GetEditState(), CrMElement::kCreatedRemoved);
  mesh->EndEdit(true);
  EXPECT_EQ(mesh->UndoCount(), 1);
  EXPECT_EQ(CrMVertex::ExistingCount(), settled);
}

TEST_F(CrMMeshObjUndoTest, NoMemoryWhileStoringLeavesTheStepOpen) {
  BeepRecorder recorder;
  platform::ScopedService<platform::MessageBox> beeps(&recorder);
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  CrMVertex* v = b.ClosedFan(3).centre;
  mesh->EndEdit(false);
  mesh->BeginEdit();
  v->Backup();
  v->position.y = 5;
  {
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    mesh->EndEdit(true);
  }
  EXPECT_EQ(gEngine.errorState, kCrStateFailed);
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
  EXPECT_EQ(recorder.beeps, std::vector<unsigned>{0xFFFFFFFFu});
  EXPECT_EQ(mesh->GetEditState(), 4);
  EXPECT_EQ(ListLength(mesh->RemovedVertices()), 1);
  CrClearError();
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(v->position.y, 0);
  mesh->SwapWithSavedLists(true);
  mesh->EndEdit(true);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(mesh->GetEditState(), 0);
  EXPECT_EQ(v->position.y, 5);
}

TEST_F(CrMMeshObjUndoTest, AStepClosedAfterAFailedEditStaysOpenWithItsStates) {
  // An edit that failed part way leaves the failure recorded; closing the step then keeps
  // it open with every state as the edit left it, so that it can still be undone.
  BeepRecorder recorder;
  platform::ScopedService<platform::MessageBox> beeps(&recorder);
  gEngine.undoDepth = 2;
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  mesh->ResetUndo();
  CrMVertex* v = b.ClosedFan(5).centre;
  mesh->EndEdit(false);
  const Shape before = ShapeOf(mesh);
  mesh->BeginEdit();
  v->Backup();
  v->position.y = 5;
  mesh->NewVertexAt({9, 9, 9});
  const auto open = StatesOf(mesh);
  CrSetNoMemory();
  mesh->EndEdit(true);
  EXPECT_EQ(mesh->GetEditState(), 4);
  EXPECT_EQ(StatesOf(mesh), open);
  EXPECT_EQ(mesh->UndoCount(), 0);
  CrClearError();
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(ShapeOf(mesh), before);
  b.VerifyAll(0);
}

TEST_F(CrMMeshObjUndoTest, NoMemoryPartWayThroughStoringPutsEveryStateBack) {
  // Closing a step records and settles each kind's states in one walk, the records growing
  // as they come; every allocation of the close fails in turn, some after the states of
  // other kinds, or of the first elements of a kind, were settled: each failure leaves
  // every state as it was and the step open, and the close then succeeds and undoes. (A
  // failed trim of the records' spare room is no failure.)
  BeepRecorder recorder;
  platform::ScopedService<platform::MessageBox> beeps(&recorder);
  gEngine.undoDepth = 2;
  int failures = 0;
  bool allFailed = false;
  for (int failAt = 0; !allFailed && failAt < 64; ++failAt) {
    SCOPED_TRACE(failAt);
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    mesh->ResetUndo();
    CrMVertex* centre = b.ClosedFan(1500).centre;
    mesh->EndEdit(false);
    ASSERT_EQ(gEngine.errorState, 0);
    const Shape before = ShapeOf(mesh);
    mesh->BeginEdit();
    TouchEverything(mesh);
    centre->position.y = 5;
    mesh->NewVertexAt({9, 9, 9});
    ASSERT_EQ(gEngine.errorState, 0);
    const Shape edited = ShapeOf(mesh);
    const auto open = StatesOf(mesh);
    int allocations = 0;
    {
      CrScopedAllocFailure fail([&](std::size_t) { return allocations++ == failAt; });
      mesh->EndEdit(true);
    }
    allFailed = allocations <= failAt;
    if (gEngine.errorState != 0) {
      ++failures;
      EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
      EXPECT_EQ(mesh->GetEditState(), 4);
      EXPECT_EQ(StatesOf(mesh), open);
      CrClearError();
      mesh->EndEdit(true);
      ASSERT_EQ(gEngine.errorState, 0);
    }
    EXPECT_EQ(mesh->GetEditState(), 0);
    EXPECT_EQ(ShapeOf(mesh), edited);
    for (const auto& [element, state] : StatesOf(mesh)) EXPECT_EQ(state, 0);
    b.VerifyAll(0);
    // The stored step undoes, behind the open step the undo starts from.
    mesh->BeginEdit();
    mesh->SwapWithSavedLists(false);
    ASSERT_TRUE(mesh->CanUndoRedo(0));
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(ShapeOf(mesh), before);
    b.VerifyAll(0);
  }
  EXPECT_TRUE(allFailed);
  EXPECT_GE(failures, 6);
}

}  // namespace
