// Edits that once answered success and saved files the reader refused, or read back as
// another document: each is now refused with the declined notice and leaves the document
// as it was, or is done and saves a document that reads back and saves to the same bytes.
// Steps run in-process as doccmd runs them, on a document read through the viewer's
// holder; between the setup and the selection the document is saved, which is what
// "as it was" is compared against (a save clears the marks, which the selection sets).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/commands/MeshStatistics.h"
#include "tests/tools/ToolsTestSupport.h"
#include "tools/doccmd/DocOperations.h"

namespace {

using doccmd::StepResult;
using doccmdtest::DoccmdTest;
using viewertest::ReadFile;

enum class Start {
  kSample,    // 1 and 2 squares, 3 the bound sample character (3/0 bones, 3/1 body)
  kCylinder,  // 1 a chain of three bones (1/0) in a closed cylinder body (1/1), unbound
  kEmpty,     // nothing but the guide line object
};

enum class Outcome {
  kDeclined,   // the last step is declined and the document stays as it was
  kUnchanged,  // the last step is done and the document stays as it was
  kReadsBack,  // the last step is done; saved, read and saved again, the bytes agree
};

struct Case {
  Start start;
  std::vector<std::string> setup;   // steps that must be done, then the document is saved
  std::vector<std::string> select;  // steps that mark what the last step works on
  std::string step;
  Outcome outcome;
};

class DoccmdReadBack : public DoccmdTest {
 protected:
  std::string StartFile(Start start) {
    auto doc = std::make_unique<CrMDocObj>();
    if (start == Start::kSample) {
      doccmdtest::AddTwoSquares(doc.get());
      AddSampleCharacter(doc.get());
    } else if (start == Start::kCylinder) {
      AddChainCylinder(doc.get(), 1.0, 6, 0.3);
    }
    const std::string path = dir_ / "start.qxt";
    doctest::WriteDocumentFile(path, doc.get(), -5);
    return path;
  }

  void Check(const Case& c) {
    std::string label;
    for (const std::string& s : c.setup) label += "'" + s + "' ";
    for (const std::string& s : c.select) label += "'" + s + "' ";
    label += "'" + c.step + "'";
    SCOPED_TRACE(label);
    DocHolder holder;
    ASSERT_EQ(holder.LoadDocument(StartFile(c.start).c_str()), DocHolder::kOk);
    CrMDocObj& doc = *holder.GetDocument();
    bool declined = false;
    for (const std::string& s : c.setup) ASSERT_EQ(RunStepText(doc, s, &declined), StepResult::kDone) << s;
    const std::string before = Saved(holder, "before.qxt");
    for (const std::string& s : c.select) ASSERT_EQ(RunStepText(doc, s, &declined), StepResult::kDone) << s;
    const StepResult result = RunStepText(doc, c.step, &declined);
    if (c.outcome == Outcome::kDeclined) {
      EXPECT_EQ(result, StepResult::kEngine);
      EXPECT_TRUE(declined);
      // What a declined step leaves must pass the check as it stands, before a save
      // renumbers anything.
      CrClearError();
      VerifyAllMeshes(doc);
      EXPECT_FALSE(CrErrorSet()) << "kind " << gEngineError.errorKind;
      CrClearError();
    } else {
      EXPECT_EQ(result, StepResult::kDone);
    }
    const std::string after = Saved(holder, "after.qxt");
    if (c.outcome != Outcome::kReadsBack) {
      EXPECT_EQ(after, before);
      return;
    }
    DocHolder again;
    ASSERT_EQ(again.LoadDocument((dir_ / "after.qxt").c_str()), DocHolder::kOk);
    EXPECT_EQ(Saved(again, "again.qxt"), after);
  }
};

TEST_F(DoccmdReadBack, ElementsOfASkeletonOrItsBodyAreNotTakenOut) {
  const Case cases[] = {
      {Start::kSample, {}, {"SelectElements /3/1 faces 0,1"}, "DeleteSelection", Outcome::kDeclined},
      {Start::kSample, {}, {"SelectElements /3/1 faces 0,1"}, "CutSelection", Outcome::kDeclined},
      {Start::kSample, {}, {"SelectElements /3/0 lines 0"}, "DeleteSelection", Outcome::kDeclined},
      {Start::kCylinder, {"BindBoneObjects"}, {"SelectElements /1/0 lines 0"}, "DeleteSelection", Outcome::kDeclined},
      {Start::kCylinder, {"BindBoneObjects"}, {"SelectElements /1/1 faces 0,1"}, "CutSelection", Outcome::kDeclined},
      {Start::kCylinder,
       {"BindBoneObjects"},
       {},
       "CutAndKeepPart /1/1 0,0,2 0 0 0 -1,1.2,-1 1,1.2,-1",
       Outcome::kDeclined},
      // Copying them takes nothing out; moving their vertices keeps every count.
      {Start::kSample, {}, {"SelectElements /3/1 faces 0,1"}, "CopySelection", Outcome::kUnchanged},
      {Start::kSample, {}, {"SelectElements /3/1 vertices 0"}, "MoveSelection 0,0.25,0", Outcome::kReadsBack},
      // A mesh outside any character still loses what is selected.
      {Start::kSample, {}, {"SelectElements /2 faces 0"}, "DeleteSelection", Outcome::kReadsBack},
      // Dividing or simplifying a selection in them is declined.
      {Start::kCylinder, {"BindBoneObjects"}, {"SelectObjects /1"}, "ApplyPatchOperation 4", Outcome::kDeclined},
      {Start::kCylinder,
       {"BindBoneObjects"},
       {"SelectElements /1/1 faces 0,1"},
       "ApplyPatchOperation 2",
       Outcome::kDeclined},
      {Start::kCylinder, {"BindBoneObjects"}, {"SelectObjects /1"}, "ApplySmoothOperation2 50 100", Outcome::kDeclined},
      {Start::kSample, {}, {"SelectObjects /2"}, "ApplyPatchOperation 2", Outcome::kReadsBack},
      // A segment extrudes selected elements, which adds vertices: declined in them; on the
      // body as an object it moves every vertex and keeps them all.
      {Start::kCylinder,
       {"BindBoneObjects"},
       {"SelectElements /1/1 faces 0,1"},
       "ApplySegmentOperation null null",
       Outcome::kDeclined},
      {Start::kCylinder,
       {"BindBoneObjects"},
       {"SelectElements /1/1 lines 0,1"},
       "ApplySegmentOperation 0,0,0 0,1,0",
       Outcome::kDeclined},
      {Start::kCylinder,
       {"BindBoneObjects"},
       {"SelectObjects /1/1"},
       "ApplySegmentOperation null null",
       Outcome::kReadsBack},
      // Simplifying every mesh leaves the character's alone.
      {Start::kSample, {}, {}, "DispatchMeshCommand 1 6 4", Outcome::kReadsBack},
      {Start::kCylinder, {"BindBoneObjects"}, {}, "DispatchMeshCommand 1 6 50", Outcome::kUnchanged},
  };
  for (const Case& c : cases) Check(c);
}

// Turning a smooth surface into elements gives a mesh other vertices: a character's
// skeleton and body are bound vertex for vertex, so the conversion is declined for them.
TEST_F(DoccmdReadBack, ConvertingTheSmoothSurfaceOfACharacterIsDeclined) {
  const Case cases[] = {
      {Start::kSample,
       {"SelectObjects /3", "SetSmoothDisplay 1"},
       {"SelectObjects /3"},
       "ConvertSmoothMeshes 1",
       Outcome::kDeclined},
      // Nor is a mesh chosen with it.
      {Start::kSample,
       {"SelectObjects /2 /3", "SetSmoothDisplay 1"},
       {"SelectObjects /2 /3"},
       "ConvertSmoothMeshes 2",
       Outcome::kDeclined},
      {Start::kCylinder,
       {"BindBoneObjects", "SelectObjects /1", "SetSmoothDisplay 1"},
       {"SelectObjects /1"},
       "ConvertSmoothMeshes 1",
       Outcome::kDeclined},
      // A character that is not smooth is not converted: nothing changes and nothing is declined.
      {Start::kSample,
       {"SelectObjects /2", "SetSmoothDisplay 1"},
       {"SelectObjects /3"},
       "ConvertSmoothMeshes 1",
       Outcome::kUnchanged},
      // Meshes outside any character are still converted.
      {Start::kSample,
       {"SelectObjects /2", "SetSmoothDisplay 1"},
       {"SelectObjects /2"},
       "ConvertSmoothMeshes 1",
       Outcome::kReadsBack},
  };
  for (const Case& c : cases) Check(c);
}

// Merging takes whole top-level objects: a character's group would merge its skeleton
// with its body, so a selection in a character merges nothing (with a beep).
TEST_F(DoccmdReadBack, MergingLeavesCharactersWhole) {
  const Case cases[] = {
      {Start::kSample, {}, {"SelectElements /3/1 faces 0"}, "MergeSelectedMeshes", Outcome::kUnchanged},
      {Start::kSample,
       {},
       {"SelectElements /3/1 faces 0", "SelectElements /2 faces 0"},
       "MergeSelectedMeshes",
       Outcome::kUnchanged},
      {Start::kCylinder,
       {"BindBoneObjects"},
       {"SelectElements /1/1 faces 0"},
       "MergeSelectedMeshes",
       Outcome::kUnchanged},
      // Meshes outside any character are still merged.
      {Start::kSample,
       {},
       {"SelectElements /1 faces 0", "SelectElements /2 faces 0"},
       "MergeSelectedMeshes",
       Outcome::kReadsBack},
  };
  for (const Case& c : cases) Check(c);
}

// A skeleton made of a mesh, or of a group's meshes, with morph targets: the targets keep
// the order the document gave them, and the group's equal materials become one, so that
// the file reads back as it was written.
TEST_F(DoccmdReadBack, MakingASkeletonKeepsTheMorphOrder) {
  const std::vector<std::string> targets = {"SelectElements /1 vertices 0,1", "CreateMorphSet face 0",
                                            "SelectElements /2 vertices 0", "CreateMorphSet wink 0"};
  std::vector<std::string> grouped = targets;
  grouped.insert(grouped.end(), {"SelectObjects /1 /2", "GroupSelected null 0"});
  const Case cases[] = {
      {Start::kSample, targets, {"SelectObjects /1"}, "GroupSelected /1 1", Outcome::kReadsBack},
      {Start::kSample, targets, {"SelectObjects /2"}, "GroupSelected /2 1", Outcome::kReadsBack},
      {Start::kSample, grouped, {"SelectObjects /2"}, "GroupSelected /2 1", Outcome::kReadsBack},
      {Start::kSample,
       {"SelectObjects /1 /2", "GroupSelected null 0"},
       {"SelectObjects /2"},
       "GroupSelected /2 1",
       Outcome::kReadsBack},
  };
  for (const Case& c : cases) Check(c);
}

// A mirrored copy of a mesh with morph targets: the copy's targets take the order of
// their names, so that the file keeps it when the original goes (here cut away by the
// mirror plane).
TEST_F(DoccmdReadBack, AMirroredCopyKeepsTheMorphOrder) {
  const std::vector<std::string> copied = {"AddPrimitiveObject 0,0,0 2 2 6 null 0",
                                           "SelectElements /1 vertices all",
                                           "MoveSelection 30,0,0",
                                           "SelectElements /1 vertices 0,1",
                                           "CreateMorphSet face 0",
                                           "SelectElements /1 vertices 2",
                                           "CreateMorphSet wink 0",
                                           "SelectObjects /1",
                                           "MirrorCopySelectedObjects 0"};
  const Case cases[] = {
      {Start::kEmpty, copied, {}, "ApplyMirrorToVisibleMeshes", Outcome::kReadsBack},
  };
  for (const Case& c : cases) Check(c);
}

// The boolean's result is made of copies of the operands' meshes: a morph target it keeps
// takes the order its name has in the document, so that the file keeps it once the
// operands are gone, whichever kind of boolean made it.
TEST_F(DoccmdReadBack, ABooleanKeepsTheMorphOrder) {
  const std::vector<std::string> setup = {"AddPrimitiveObject 0,0,0 2 2 6 null 0", "SelectElements /1 vertices 0,1",
                                          "CreateMorphSet face 0", "AddPrimitiveObject 1,1,1 2 2 6 null 0"};
  for (const char* kind : {"0", "1", "2", "3", "4", "6", "7"})
    Check({Start::kEmpty,
           setup,
           {"SelectObjects /1 /2"},
           std::string("BooleanOfSelectedObjects ") + kind,
           Outcome::kReadsBack});
}

// A division step that fails part way leaves the mesh as it was: the division opens the
// mesh's step itself, so that it can put the mesh back. Every allocation of the step is
// made to fail in turn.
TEST_F(DoccmdReadBack, ADivisionStepThatFailsPartWayLeavesTheDocumentAsItWas) {
  const std::vector<std::string> setup = {"AddPrimitiveObject 0,0,0 2 2 6 null 0"};
  for (const auto& [step, select] : {std::pair<std::string, std::string>{"DivideWholeMesh /1 2", ""},
                                     {"DivideSelection /1 2", "SelectElements /1 faces all"}}) {
    SCOPED_TRACE(step);
    int64_t total = -1;
    int failures = 0;
    for (int64_t failAt = -1; failAt < total || total < 0; ++failAt) {
      DocHolder holder;
      ASSERT_EQ(holder.LoadDocument(StartFile(Start::kEmpty).c_str()), DocHolder::kOk);
      CrMDocObj& doc = *holder.GetDocument();
      for (const std::string& s : setup) ASSERT_EQ(RunStepText(doc, s), StepResult::kDone) << s;
      const std::string before = Saved(holder, "before.qxt");
      if (!select.empty()) {
        ASSERT_EQ(RunStepText(doc, select), StepResult::kDone);
      }
      int64_t calls = 0;
      StepResult result;
      {
        // The first run counts the step's allocations and fails none.
        CrScopedAllocFailure fail([&](std::size_t) { return calls++ == failAt; });
        result = RunStepText(doc, step);
      }
      if (failAt < 0) {
        ASSERT_EQ(result, StepResult::kDone);
        total = calls;
        continue;
      }
      if (result == StepResult::kDone) continue;
      SCOPED_TRACE(testing::Message() << "allocation " << failAt << " of " << total);
      ++failures;
      VerifyAllMeshes(doc);
      EXPECT_FALSE(CrErrorSet()) << "kind " << gEngineError.errorKind;
      CrClearError();
      EXPECT_EQ(Saved(holder, "after.qxt"), before);
    }
    EXPECT_GT(failures, 0);
  }
}

// Opening a work whose morph target names all lack an order numbers them afresh: an edit
// that leaves every name without one (the last with an order deleted, its mesh deleted, or
// its order taken) saves a work that opens with the order it will have, not another.
TEST_F(DoccmdReadBack, NamesThatAllLostTheirOrderAreSavedNumbered) {
  const std::vector<std::string> oneMesh = {
      "AddPrimitiveObject 0,0,0 2 2 6 null 0", "SelectElements /1 vertices 0,1", "CreateMorphSet face 0",
      "SelectElements /1 vertices 2",          "CreateMorphSet wink 0",          "SetMorphIndex wink -1"};
  const std::vector<std::string> twoMeshes = {"AddPrimitiveObject 0,0,0 2 2 6 null 0",
                                              "SelectElements /1 vertices 0,1",
                                              "CreateMorphSet face 0",
                                              "AddPrimitiveObject 5,0,0 2 2 6 null 0",
                                              "SelectElements /2 vertices 2",
                                              "CreateMorphSet wink 0",
                                              "SetMorphIndex wink -1"};
  const Case cases[] = {
      {Start::kEmpty, oneMesh, {}, "DeleteMorphSet face", Outcome::kReadsBack},
      {Start::kEmpty, oneMesh, {}, "SetMorphIndex face -1", Outcome::kReadsBack},
      {Start::kEmpty, twoMeshes, {"SelectObjects /1"}, "DeleteSelected", Outcome::kReadsBack},
  };
  for (const Case& c : cases) Check(c);
}

// In mirror-edit mode a save writes one merged mesh of the shown meshes (and each mesh of
// a hidden part on its own), made of copies: their morph targets keep the order and the
// placement of the targets they were copied from, so that the file read back saves the
// same bytes, whether or not a mesh stands away from the origin or in a hidden part.
TEST_F(DoccmdReadBack, AMirrorEditSaveKeepsTheMorphTargetsPlaced) {
  const std::vector<std::string> placed = {"AddPrimitiveObject 3,0,0 2 2 6 null 0", "SelectElements /1 vertices 0,1",
                                           "CreateMorphSet face 0"};
  std::vector<std::string> two = placed;
  for (const char* s : {"AddPrimitiveObject -3,1,0 2 2 6 null 0", "SelectElements /2 vertices 2,3",
                        "CreateMorphSet brow 0", "GiveEachObjectAPart"})
    two.push_back(s);
  const Case cases[] = {
      {Start::kEmpty, placed, {}, "SetMirrorEditMode 1", Outcome::kReadsBack},
      {Start::kEmpty, placed, {"SetMirrorFlag 1"}, "SetMirrorEditMode 1", Outcome::kReadsBack},
      {Start::kEmpty, two, {}, "SetMirrorEditMode 1", Outcome::kReadsBack},
      {Start::kEmpty, two, {"SetPartFlags 1 0 1"}, "SetMirrorEditMode 1", Outcome::kReadsBack},
  };
  for (const Case& c : cases) Check(c);
}

// Reading drops the materials no face uses, a skeleton's too: a skeleton made of a mesh
// whose faces a simplification took away is saved tidied, so that the file read back
// saves the same bytes.
TEST_F(DoccmdReadBack, ASkeletonWhoseMaterialNoFaceUsesReadsBack) {
  for (const char* kind : {"1", "3"})
    Check({Start::kEmpty,
           {std::string("AddPrimitiveObject 0,0,0 ") + kind + " 2 4 null 0", "DispatchMeshCommand 1 6 5"},
           {"SelectObjects /1"},
           "GroupSelected /1 1",
           Outcome::kReadsBack});
}

// Revolving adds vertices too: whole or by its selection, a skeleton or its body is not
// revolved, nor is anything chosen with one; undo has nothing to take back.
TEST_F(DoccmdReadBack, RevolvingInACharacterIsDeclined) {
  const Case cases[] = {
      {Start::kSample, {}, {"SetAllSelected 1"}, "ApplyMeshOpToSelection 6", Outcome::kDeclined},
      {Start::kSample, {}, {"SelectObjects /2 /3"}, "ApplyMeshOpToSelection 3", Outcome::kDeclined},
      {Start::kSample, {}, {"SelectElements /3/1 vertices 0"}, "ApplyMeshOpToSelection 6", Outcome::kDeclined},
      {Start::kSample, {}, {"SelectElements /3/0 lines 0"}, "ApplyMeshOpToSelection 4", Outcome::kDeclined},
      {Start::kCylinder, {"BindBoneObjects"}, {"SelectObjects /1"}, "ApplyMeshOpToSelection 6", Outcome::kDeclined},
      {Start::kCylinder, {"BindBoneObjects"}, {"SetAllSelected 1"}, "ApplyMeshOpToSelection 5", Outcome::kDeclined},
      // A mesh outside any character is still revolved.
      {Start::kSample, {}, {"SelectObjects /2"}, "ApplyMeshOpToSelection 6", Outcome::kReadsBack},
  };
  for (const Case& c : cases) Check(c);
}

// A profile that cannot be turned (here points too far out for their radius to be a
// number) declines the command before any mesh is revolved, whole or by its selection,
// alone or after a mesh that could be.
TEST_F(DoccmdReadBack, RevolvingAProfileThatCannotBeTurnedChangesNothing) {
  const std::string box = "AddPrimitiveObject 0,0,0 2 2 4 null 0";
  const std::string farHelix = "AddHalfRadiusHelixObject -1e200 -3.875 8 3";
  const Case cases[] = {
      {Start::kEmpty, {farHelix}, {"SetAllSelected 1"}, "ApplyMeshOpToSelection 6", Outcome::kDeclined},
      {Start::kEmpty, {farHelix}, {"SelectElements /1 lines all"}, "ApplyMeshOpToSelection 6", Outcome::kDeclined},
      {Start::kEmpty, {box, farHelix}, {"SetAllSelected 1"}, "ApplyMeshOpToSelection 6", Outcome::kDeclined},
      {Start::kEmpty,
       {box, farHelix},
       {"SelectElements /1 lines all", "SelectElements /2 lines all"},
       "ApplyMeshOpToSelection 6",
       Outcome::kDeclined},
      // The box alone is still revolved.
      {Start::kEmpty, {box, farHelix}, {"SelectObjects /1"}, "ApplyMeshOpToSelection 6", Outcome::kReadsBack},
  };
  for (const Case& c : cases) Check(c);
}

// Extruding adds vertices to the mesh, or a new object beside it: neither fits a
// character's binding, so a selection in a skeleton or its body is not extruded.
TEST_F(DoccmdReadBack, ExtrudingASelectionInACharacterIsDeclined) {
  const Case cases[] = {
      {Start::kSample, {}, {"SelectElements /3/1 faces 0,1"}, "ExtrudeSelection 0 0.5", Outcome::kDeclined},
      {Start::kSample, {}, {"SelectElements /3/1 faces 0,1"}, "ExtrudeSelection 1 0.5", Outcome::kDeclined},
      {Start::kSample, {}, {"SelectElements /3/1 faces 0,1"}, "ExtrudeSelection 2 0.5", Outcome::kDeclined},
      {Start::kSample, {}, {"SelectElements /3/1 faces 0,1"}, "ExtrudeSelection 3 0.5", Outcome::kDeclined},
      {Start::kSample, {}, {"SelectElements /3/0 lines 0"}, "ExtrudeSelection 0 0.5", Outcome::kDeclined},
      {Start::kCylinder,
       {"BindBoneObjects"},
       {"SelectElements /1/1 faces 0"},
       "ExtrudeSelection 1 0.5",
       Outcome::kDeclined},
      // Nor is a mesh outside it that is selected with it.
      {Start::kSample,
       {},
       {"SelectElements /2 faces 0", "SelectElements /3/1 faces 0"},
       "ExtrudeSelection 1 0.5",
       Outcome::kDeclined},
      // A mesh outside any character is still extruded.
      {Start::kSample, {}, {"SelectElements /2 faces 0"}, "ExtrudeSelection 1 0.5", Outcome::kReadsBack},
      {Start::kSample, {}, {"SelectElements /2 faces 0"}, "ExtrudeSelection 3 0.5", Outcome::kReadsBack},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(DoccmdReadBack, CuttingShownMeshesToTheMirrorHalfLeavesCharactersWhole) {
  const Case cases[] = {
      {Start::kCylinder, {"BindBoneObjects"}, {}, "ApplyMirrorToVisibleMeshes", Outcome::kDeclined},
      {Start::kCylinder, {}, {}, "ApplyMirrorToVisibleMeshes", Outcome::kDeclined},
      {Start::kSample, {}, {}, "ApplyMirrorToVisibleMeshes", Outcome::kDeclined},
  };
  for (const Case& c : cases) Check(c);
}

// An edit may leave a mesh without vertices until the next step commits; the reader
// deletes such a mesh, so the file never holds it.
TEST_F(DoccmdReadBack, MeshesEmptiedByAnEditAreLeftOutOfTheFile) {
  const Case cases[] = {
      {Start::kSample, {}, {"SelectElements /1 lines all"}, "DeleteSelection", Outcome::kReadsBack},
      {Start::kSample, {}, {"SelectElements /2 lines all"}, "CutSelection", Outcome::kReadsBack},
      {Start::kSample, {}, {"SelectObjects /1"}, "ApplySmoothOperation2 0 4", Outcome::kReadsBack},
      // A group whose last member is emptied goes with it; the box behind it stays.
      {Start::kEmpty,
       {"AddPrimitiveObject 0,0,0 2 2 4 null 0", "AddPrimitiveObject 3,0,0 2 2 4 null 0", "SelectObjects /1 /2",
        "GroupSelected null 0", "AddPrimitiveObject 6,0,0 2 2 4 null 0", "SelectElements /1/0 lines all",
        "DeleteSelection"},
       {"SelectElements /1/0 lines all"},
       "DeleteSelection",
       Outcome::kReadsBack},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(DoccmdReadBack, CharactersAreNotDissolvedNorTheirBodiesSplit) {
  const Case cases[] = {
      {Start::kSample, {}, {"SelectObjects /3"}, "ReparentSelectedObjects", Outcome::kDeclined},
      {Start::kSample,
       {"AddPrimitiveObject 0,0,0 1 2 4 null 0"},
       {"SelectObjects /3 /4"},
       "ReparentSelectedObjects",
       Outcome::kDeclined},
      {Start::kCylinder, {"BindBoneObjects"}, {"SelectObjects /1"}, "ReparentSelectedObjects", Outcome::kDeclined},
      // A group without a skeleton is still dissolved.
      {Start::kEmpty,
       {"AddPrimitiveObject 0,0,0 2 2 4 null 0", "AddPrimitiveObject 3,0,0 2 2 4 null 0", "SelectObjects /1 /2",
        "GroupSelected null 0"},
       {"SelectObjects /1"},
       "ReparentSelectedObjects",
       Outcome::kReadsBack},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(DoccmdReadBack, PickedPathsDoNotReachIntoASkeletonOrItsBody) {
  const Case cases[] = {
      {Start::kSample, {}, {}, "JoinPickedVertices /3/1 0 /2 2", Outcome::kDeclined},
      {Start::kSample, {}, {}, "JoinPickedVertices /3/0 0 /3/0 2", Outcome::kDeclined},
      {Start::kSample, {}, {}, "JoinPickedVertices /3/0 0 /3/1 2", Outcome::kDeclined},
      {Start::kCylinder, {"BindBoneObjects"}, {}, "JoinPickedVertices /1/1 0 /1/1 9", Outcome::kDeclined},
      // Meshes outside any character are still joined.
      {Start::kSample, {}, {}, "JoinPickedVertices /1 0 /2 2", Outcome::kReadsBack},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(DoccmdReadBack, GroupingMakesNoEmptyGroup) {
  const Case cases[] = {
      // The given object is not marked and nothing else is: there is nothing to group.
      {Start::kCylinder, {}, {}, "GroupSelected /1/1 1", Outcome::kUnchanged},
      {Start::kSample, {}, {}, "GroupSelected /2 0", Outcome::kUnchanged},
      {Start::kSample, {}, {"SelectObjects /1 /2"}, "GroupSelected null 0", Outcome::kReadsBack},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(DoccmdReadBack, UnitsOutsideTheFilesFieldAreDeclined) {
  const Case cases[] = {
      {Start::kSample, {}, {}, "SetUnit -2147483648", Outcome::kDeclined},
      {Start::kSample, {}, {}, "SetUnit -1", Outcome::kDeclined},
      {Start::kSample, {}, {}, "SetUnit 16", Outcome::kDeclined},
      {Start::kSample, {}, {}, "SetUnit 65537", Outcome::kDeclined},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(DoccmdReadBack, PlacementsAndPositionsBeyondTheFileAreDeclined) {
  const std::string box = "AddPrimitiveObject 0,0,0 2 2 4 null 0";
  const std::string farBox = "AddPrimitiveObject 1.7e308,0,0 2 2 4 null 0";
  const Case cases[] = {
      {Start::kEmpty, {box}, {"SelectObjects /1"}, "ScaleSelectedObjects 1e308 1 1", Outcome::kDeclined},
      {Start::kEmpty,
       {box, "SelectObjects /1", "ScaleSelectedObjects 1e200 1 1"},
       {"SelectObjects /1"},
       "ScaleSelectedObjects 1e200 1 1",
       Outcome::kDeclined},
      {Start::kEmpty, {box}, {"SelectObjects /1"}, "ScaleSelectedObjectsUniform 0,0,0 0", Outcome::kDeclined},
      {Start::kEmpty, {box}, {"SelectObjects /1"}, "ScaleSelectedObjectsUniform 0,0,0 1e-308", Outcome::kDeclined},
      {Start::kEmpty, {box}, {"SelectObjects /1"}, "ScaleSelection 0,0,0 0,0,0 0 0 null", Outcome::kDeclined},
      {Start::kEmpty,
       {box},
       {"SelectObjects /1"},
       "ScaleSelection 0,0,0 1e-308,1e-308,1e-308 0 0 null",
       Outcome::kDeclined},
      {Start::kEmpty,
       {box, "SelectElements /1 vertices all", "MoveSelection 1.7e308,0,0"},
       {"SelectElements /1 vertices all"},
       "MoveSelection 1.7e308,0,0",
       Outcome::kDeclined},
      {Start::kEmpty, {farBox}, {"SelectObjects /1"}, "MoveSelection 1.7e308,0,0", Outcome::kDeclined},
      {Start::kEmpty, {farBox}, {"SelectObjects /1"}, "DuplicateSelected 1.7e308,0,0", Outcome::kDeclined},
      // A box drawn between corners whose middle lies beyond the range.
      {Start::kEmpty, {}, {}, "AddPrimitiveObject -7.6875,-0.25,1 2 2 4 1,-1.7e308,0 0", Outcome::kDeclined},
      {Start::kEmpty, {}, {}, "AddPrimitiveObject 1.7e308,0,0 2 2 4 1e308,1,1 0", Outcome::kDeclined},
      // A percentage of nothing on one axis flattens the object.
      {Start::kEmpty,
       {box},
       {"SelectObjects /1"},
       "TransformSelectionByVector 0,0,0 0,0,0 0,100,100",
       Outcome::kDeclined},
      // In a mirrored document a helix is shifted off the plane by twice its radius.
      {Start::kEmpty, {"SetMirrorFlag 1"}, {}, "AddHelixObject 1e200 1.7e308 3 5", Outcome::kDeclined},
      // Large but lasting values are still taken.
      {Start::kEmpty, {box}, {"SelectObjects /1"}, "ScaleSelectedObjects 1e200 1 1", Outcome::kReadsBack},
      {Start::kEmpty, {box}, {"SelectObjects /1"}, "ScaleSelectedObjectsUniform 0,0,0 1e-50", Outcome::kReadsBack},
      {Start::kEmpty, {farBox}, {"SelectObjects /1"}, "MoveSelection -1.7e308,0,0", Outcome::kReadsBack},
      {Start::kEmpty, {box}, {"SelectObjects /1"}, "DuplicateSelected 1.7e308,0,0", Outcome::kReadsBack},
      {Start::kEmpty, {}, {}, "AddPrimitiveObject -7.6875,-0.25,1 2 2 4 1,-1e307,0 0", Outcome::kReadsBack},
      {Start::kEmpty,
       {box},
       {"SelectObjects /1"},
       "TransformSelectionByVector 1,2,3 0,30,0 50,100,200",
       Outcome::kReadsBack},
      {Start::kEmpty, {"SetMirrorFlag 1"}, {}, "AddHelixObject 2 1e300 3 5", Outcome::kReadsBack},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(DoccmdReadBack, HalvesAndCutsLeaveWhatTheReaderReads) {
  const std::string box = "AddPrimitiveObject 0,0,0 2 2 4 null 0";
  const std::string cut = "CutAndKeepPart /1 2.3125,-2.1875,-2.1875 0 0 0 -2.1875,-4.0625,7.9375 0,2,1 -8,0,0";
  const Case cases[] = {
      // Cutting a box without mirror partners to its half takes one triangle of each quad
      // across the plane and leaves no vertex held on it.
      {Start::kEmpty, {box}, {}, "ApplyMirrorToVisibleMeshes", Outcome::kReadsBack},
      {Start::kEmpty, {"SetMirrorFlag 1", box}, {}, "ApplyMirrorToVisibleMeshes", Outcome::kReadsBack},
      // A cut through a box and through a half plane held on the mirror plane keeps
      // single triangles of quads.
      {Start::kEmpty, {box}, {}, cut, Outcome::kReadsBack},
      {Start::kEmpty, {"SetMirrorFlag 1", "AddPrimitiveObject -3,0,0 3 2 6 null 0"}, {}, cut, Outcome::kReadsBack},
      // Flattening holds vertices on the mirror plane: the whole mesh, or one vertex.
      {Start::kEmpty, {"SetMirrorFlag 1", box}, {"SelectObjects /1"}, "FlattenToMirrorPlane", Outcome::kReadsBack},
      {Start::kEmpty,
       {"SetMirrorFlag 1", box},
       {"SelectElements /1 vertices 0"},
       "FlattenToMirrorPlane",
       Outcome::kReadsBack},
  };
  for (const Case& c : cases) Check(c);
}

}  // namespace
