// A step and its undo through doccmd leave the document as it was to the byte: the same
// elements in the same list order (the file numbers elements by their places in the lists)
// and every object where it stood. Steps run in-process as doccmd runs them, on a document
// read through the viewer's holder; the document is saved before the selection (a save
// clears the marks, which the selection sets) and again after the undo.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMMeshObj.h"
#include "tests/tools/ToolsTestSupport.h"
#include "tools/doccmd/DocOperations.h"

namespace {

using doccmd::StepResult;
using doccmdtest::DoccmdTest;
using viewertest::ReadFile;

// The document every case starts from: 1 a box of side 2 at the origin, 2 the same box
// moved to (1, 1, 1), 3 a grid of 2 x 2 squares in z = 0, each of one material.
struct UndoCase {
  std::vector<std::string> setup;   // steps that must be done, then the document is saved
  std::vector<std::string> select;  // steps that mark what the step works on
  std::string step;                 // must be done and change the saved document
};

class DoccmdUndo : public DoccmdTest {
 protected:
  void Check(const UndoCase& c) {
    std::string label;
    for (const std::string& s : c.setup) label += "'" + s + "' ";
    for (const std::string& s : c.select) label += "'" + s + "' ";
    SCOPED_TRACE(label + "'" + c.step + "'");
    const std::string start = WriteBoxesAndGrid("start.qxt");
    DocHolder holder;
    ASSERT_EQ(holder.LoadDocument(start.c_str()), DocHolder::kOk);
    CrMDocObj& doc = *holder.GetDocument();
    for (const std::string& s : c.setup) ASSERT_EQ(RunStepText(doc, s), StepResult::kDone) << s;
    const std::string before = Saved(holder, "before.qxt");
    for (const std::string& s : c.select) ASSERT_EQ(RunStepText(doc, s), StepResult::kDone) << s;
    ASSERT_EQ(RunStepText(doc, c.step), StepResult::kDone);
    ASSERT_FALSE(Saved(holder, "after.qxt") == before) << "the step changed nothing";
    ASSERT_EQ(RunStepText(doc, "UndoLastStep"), StepResult::kDone);
    ASSERT_EQ(RunStepText(doc, "VerifyAllMeshes"), StepResult::kDone);
    const std::string undone = Saved(holder, "undone.qxt");
    size_t at = 0;
    while (at < undone.size() && at < before.size() && undone[at] == before[at]) ++at;
    EXPECT_TRUE(undone == before) << "the files part at byte " << at << " of " << before.size();
  }
};

TEST_F(DoccmdUndo, ElementEditsGiveBackTheListsInTheirOrder) {
  const UndoCase cases[] = {
      {{}, {"SelectElements /3 faces 1,6"}, "DeleteSelection"},
      {{}, {"SelectElements /3 faces 0,3,5"}, "DeleteSelection"},
      {{}, {"SelectElements /3 faces 2,7"}, "CutSelection"},
      {{}, {"SelectElements /1 faces 0,1"}, "ExtrudeSelection 1 0.5"},
      {{}, {"SelectElements /3 faces 2,3,4"}, "ExtrudeSelection 0 0.25"},
      {{}, {}, "DivideWholeMesh /3 2"},
      {{}, {}, "DivideWholeMesh /1 7"},
      // A mirror copy of an object, and a mirrored document made whole.
      {{}, {"SelectObjects /1"}, "MirrorCopySelectedObjects 0"},
      {{"SetMirrorFlag 1"}, {}, "SetMirrorFlag 0"},
      // A step after an earlier one, each undone.
      {{"SelectElements /3 faces 0", "DeleteSelection"}, {"SelectElements /3 faces 2,5"}, "DeleteSelection"},
  };
  for (const UndoCase& c : cases) Check(c);
}

TEST_F(DoccmdUndo, ObjectPlacementsComeBack) {
  const UndoCase cases[] = {
      {{}, {"SelectObjects /1"}, "MoveSelection 1,2,3"},
      {{}, {"SelectObjects /1 /3"}, "MoveSelection -0.5,0,0.25"},
      // Putting down objects that were there before: undo moves them back and keeps them.
      {{}, {"SelectObjects /1"}, "PlaceSelectionAt 0.5,1,2"},
      {{}, {"SelectObjects /1 /3"}, "PlaceSelectionAt -4,0,0"},
      {{}, {"SelectObjects /2"}, "ScaleSelectedObjectsUniform 1,0,0 2"},
      {{}, {"SelectObjects /1 /3"}, "ScaleSelectedObjectsUniform 0,0,0 0.5"},
      // Through the general scale, which hands a uniform one to the same command.
      {{}, {"SelectObjects /1"}, "ScaleSelection 0,0,0 3,3,3 0 0 null"},
  };
  for (const UndoCase& c : cases) Check(c);
}

TEST_F(DoccmdUndo, ObjectsTakenAwayComeBackInTheirPlaces) {
  const UndoCase cases[] = {
      {{}, {"SelectObjects /2"}, "DeleteSelected"},
      {{}, {"SelectObjects /1 /3"}, "DeleteSelected"},
      // The two solids of a union are merged into one: undo brings each back where it
      // stood.
      {{}, {"SelectObjects /1 /2"}, "BooleanOfSelectedObjects 0"},
      // Objects gathered into a new group go back out of it, each behind the sibling it
      // stood behind, also when another object stood between them.
      {{}, {"SelectObjects /1 /3"}, "GroupSelected null 0"},
      // A skeleton made of one mesh: the mesh comes back in its place and the others leave
      // the character's group, also when the mesh stood between them.
      {{}, {"SelectObjects /1 /3"}, "GroupSelected /3 1"},
      {{}, {"SelectObjects /1 /2 /3"}, "GroupSelected /2 1"},
      // A path joining vertices of two meshes merges them: undo brings both back where
      // they stood.
      {{}, {}, "JoinPickedVertices /1 0 /3 0"},
      {{}, {}, "JoinPickedVertices /3 4 /1 2"},
      // ... with their morph targets in the document's order.
      {{"SelectElements /1 vertices 0,1", "SelectElements /3 vertices 0,1", "CreateMorphSet face 0"},
       {},
       "JoinPickedVertices /1 0 /3 0"},
      // Joins of one step where a later join merges what an earlier one made (half
      // primitives of a mirrored document, every vertex selected): undo brings back each
      // mesh once, where it stood.
      {{"SelectObjects /1 /2 /3", "DeleteSelected", "SetMirrorFlag 1", "AddPrimitiveObject -12,0,0 4 2 6 null 0",
        "AddPrimitiveObject -9,0,0 10 2 6 null 0", "AddPrimitiveObject -6,0,0 8 2 6 null 0",
        "AddPrimitiveObject -3,0,0 3 2 6 null 0", "AddPrimitiveObject 0,0,0 2 2 6 null 0",
        "AddPrimitiveObject 3,0,0 5 2 6 null 0"},
       {"SelectElements /1 vertices all", "SelectElements /2 vertices all", "SelectElements /3 vertices all",
        "SelectElements /4 vertices all", "SelectElements /5 vertices all", "SelectElements /6 vertices all"},
       "JoinNearestOpenVertices"},
  };
  for (const UndoCase& c : cases) Check(c);
}

}  // namespace
