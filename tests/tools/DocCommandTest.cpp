// doccmd's command line run in-process on documents built by the test builders: what it
// writes, and the statuses of usage errors, damaged input and steps the engine refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/document/commands/ElementCommands.h"
#include "engine/document/commands/GuideGrid.h"
#include "engine/document/commands/MeshCommands.h"
#include "engine/document/commands/ObjectCommands.h"
#include "engine/document/commands/PartCommands.h"
#include "engine/document/commands/SelectionTransforms.h"
#include "engine/document/commands/Units.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/modeling/selection/Selection.h"
#include "tests/tools/ToolsTestSupport.h"
#include "tools/doccmd/DocOperations.h"

namespace {

using doccmdtest::CommandRun;
using doccmdtest::DoccmdTest;
using doccmdtest::ElementCounts;
using viewertest::ReadFile;
using viewertest::WriteFile;

// Fixture for the tests below. A run goes through the inherited Run, which gives back the status,
// the output text and the error text, and files live under the inherited dir_.
class DocCommand : public DoccmdTest {
 protected:
  // Builds the argument list IN OUT STEP... and runs it. Each step is one argument even though it
  // holds spaces, so "SelectObjects /2 /1" stays whole and its words are split by doccmd, not
  // here.
  CommandRun RunSteps(const std::string& in, const std::string& out, const std::vector<std::string>& steps) {
    std::vector<std::string> args = {in, out};
    args.insert(args.end(), steps.begin(), steps.end());
    return Run(args);
  }
};

// Commits as the program does before a command edits the document.
void Commit(CrMDocObj& doc) { doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged); }

// The cast is unchecked, so the caller must name a child that is a mesh. In the sample document
// these are children 1 and 2; child 0 is the guide wire and child 3 the character.
CrMMeshObj* MeshAt(CrMDocObj& doc, int32_t child) { return static_cast<CrMMeshObj*>(doc.GetChild(child)); }

// The elements of a list at the given places in list order.
template <class T, class List>
CrMPtrArray<T> AtPlaces(List* list, const std::vector<int>& places) {
  // The list can only be walked link by link, so it is copied into a vector first and then
  // indexed. A place past the end makes at() throw, which fails the test instead of reading beyond
  // the list. The result follows the order of places, not list order.
  std::vector<T*> all;
  for (T* e = list->First(); e; e = static_cast<T*>(e->GetNext())) all.push_back(e);
  CrMPtrArray<T> chosen;
  for (int place : places) EXPECT_TRUE(chosen.Add(all.at(static_cast<size_t>(place))));
  return chosen;
}

// Places count from 0 in list order, the same numbering that the step "SelectElements /1 vertices
// 0,2" uses, so a step and its in-process twin pick the same vertices.
void SelectVertices(CrMMeshObj* mesh, const std::vector<int>& places) {
  CrMPtrArray<CrMVertex> vertices = AtPlaces<CrMVertex>(mesh->VertexList(), places);
  SelectElements(*mesh, nullptr, nullptr, &vertices);
}

// The face counterpart of SelectVertices. The faces go in as the first list and the other kinds
// are passed as null.
void SelectFaces(CrMMeshObj* mesh, const std::vector<int>& places) {
  CrMPtrArray<CrMFace> faces = AtPlaces<CrMFace>(mesh->FaceList(), places);
  SelectElements(*mesh, &faces, nullptr, nullptr);
}

// The word "new" stands where the input path would, and no step follows: an output path alone is
// enough for a valid run.
TEST_F(DocCommand, NewWritesTheEmptyDocumentThatTheDocumentObjectMakes) {
  const std::string out = dir_ / "new.qxt";
  const CommandRun run = Run({"new", out});
  ASSERT_EQ(run.status, doccmd::kExitOk) << run.err;
  EXPECT_EQ(run.err, "");

  // A document just made, guide line object and default settings included, written by
  // the engine's own writer with one default view, as a save writes it.
  CrMDocObj made;
  const std::string expected = dir_ / "expected.qxt";
  // The version given here must be the one doccmd writes for a new document, since the files are
  // compared byte for byte; the reload below checks the same -5.
  doctest::WriteDocumentFile(expected, &made, -5);
  EXPECT_EQ(ReadFile(out), ReadFile(expected));

  auto back = Load(out);
  ASSERT_NE(back->GetDocument(), nullptr);
  EXPECT_EQ(back->GetVersion(), -5);
  // The guide wire is the only child of a new document, which is why the first object added to one
  // gets index 1.
  ASSERT_EQ(back->GetDocument()->GetChildCount(), 1);
  EXPECT_EQ(back->GetDocument()->GetChild(0)->GetKind(), kCrObjWire);
}

// Each case is done twice from the same input file, once through doccmd and once by direct calls,
// and the two saved files must match byte for byte. The check then looks at values in the written
// file, so that two runs which are wrong in the same way do not pass unnoticed.
TEST_F(DocCommand, StepsChangeTheDocumentAsTheOperationsDoInProcess) {
  struct Case {
    std::vector<std::string> steps;
    std::function<void(CrMDocObj&)> inProcess;  // the same operations called directly
    std::function<void(CrMDocObj&)> check;      // on the document doccmd wrote, read back
  };
  // The inProcess function has to mirror its steps call for call, with Commit ahead of each edit.
  // Marking and selecting come before the Commit of the edit that uses them.
  const Case cases[] = {
      {{"SelectObjects /1", "DeleteSelected"},
       [](CrMDocObj& d) {
         d.GetChild(1)->SetMarked(1);
         Commit(d);
         DeleteSelected(d);
       },
       [](CrMDocObj& d) {
         ASSERT_EQ(d.GetChildCount(), kSampleChildren - 1);
         // Removing child 1 moves the later children down by one, so the second square, placed at
         // (3, 0, 0), is now child 1.
         ExpectVecNear(Origin(d.GetChild(1)), {3, 0, 0});
       }},
      {{"SelectObjects /2", "DuplicateSelected 1,0.5,0"},
       [](CrMDocObj& d) {
         d.GetChild(2)->SetMarked(1);
         Commit(d);
         const double offset[3] = {1, 0.5, 0};
         DuplicateSelected(d, offset);
       },
       [](CrMDocObj& d) {
         ASSERT_EQ(d.GetChildCount(), kSampleChildren + 1);
         // The copy is appended after the existing children, so its index equals the old count.
         // Its origin is the source's plus the offset: (3, 0, 0) + (1, 0.5, 0) = (4, 0.5, 0).
         ExpectVecNear(Origin(d.GetChild(kSampleChildren)), {4, 0.5, 0});
         EXPECT_EQ(ElementCounts(MeshAt(d, kSampleChildren)), (std::array<int32_t, 3>{4, 5, 2}));
       }},
      {{"SelectObjects /1", "CopySelected", "PasteFromCopyBuffer"},
       [](CrMDocObj& d) {
         d.GetChild(1)->SetMarked(1);
         // Copying leaves the document as it is, so the Commit comes after it, just before the
         // paste that does the editing.
         CopySelected(d);
         Commit(d);
         PasteFromCopyBuffer(d);
       },
       [](CrMDocObj& d) { EXPECT_EQ(d.GetChildCount(), kSampleChildren + 1); }},
      // Undo takes the last edit back.
      {{"SelectObjects /1", "DeleteSelected", "UndoLastStep"},
       [](CrMDocObj& d) {
         d.GetChild(1)->SetMarked(1);
         Commit(d);
         DeleteSelected(d);
         // One undo must bring back the whole deletion, so the child count returns to that of the
         // sample.
         d.UndoLastStep();
       },
       [](CrMDocObj& d) { EXPECT_EQ(d.GetChildCount(), kSampleChildren); }},
      {{"SelectElements /1 vertices 0,2", "MoveSelection 0,0,2"},
       [](CrMDocObj& d) {
         SelectVertices(MeshAt(d, 1), {0, 2});
         Commit(d);
         const double offset[3] = {0, 0, 2};
         MoveSelection(d, offset);
       },
       [](CrMDocObj& d) {
         std::vector<double> z;
         for (CrMVertex* v = MeshAt(d, 1)->VertexList()->First(); v; v = static_cast<CrMVertex*>(v->GetNext()))
           z.push_back(v->position.z);
         // Only places 0 and 2 were selected, so the offset of 2 in z reaches every other vertex
         // of the four in list order.
         EXPECT_EQ(z, (std::vector<double>{2, 0, 2, 0}));
       }},
      {{"SetMirrorFlag 1"},
       [](CrMDocObj& d) {
         Commit(d);
         d.SetMirrorFlag(1);
       },
       [](CrMDocObj& d) { EXPECT_EQ(d.GetMirrorFlag(), 1); }},
      {{"SetPartName 1 Head", "SetPartFlags 1 0 1", "SelectObjects /2", "MoveMarkedObjectsToPart 1"},
       [](CrMDocObj& d) {
         Commit(d);
         // Three edits in a row, so three Commits. The object is marked only before the last one,
         // because only the move to a part works on marked objects.
         d.SetPartName(1, "Head");
         Commit(d);
         SetPartFlags(d, 1, 0, 1);
         d.GetChild(2)->SetMarked(1);
         Commit(d);
         MoveMarkedObjectsToPart(d, 1);
       },
       [](CrMDocObj& d) {
         char name[CrMDocPartTable::kNameCopy];
         d.GetPartName(1, name);
         EXPECT_STREQ(name, "Head");
         EXPECT_EQ(d.GetChild(2)->GetPartIndex(), 1);
       }},
      {{"SetWireSettings 2 12.5 6 4 0.1,0.2,0.3 0.4,0.5,0.6"},
       [](CrMDocObj& d) {
         Commit(d);
         // The leading 2 of the step is the number form of kFloorAndWalls. The rest follow in the
         // same order: size, divisions, sub-divisions and the two colours.
         SetWireSettings(d, CrGuideLayout::kFloorAndWalls, 12.5, 6, 4, {0.1, 0.2, 0.3}, {0.4, 0.5, 0.6});
       },
       [](CrMDocObj& d) {
         // The starting values differ from the expected ones, so a getter that left them alone
         // would fail the checks. The two colours are read but not checked here; a wrong colour in
         // the file would show in the byte comparison.
         CrGuideLayout layout = CrGuideLayout::kFloorAndBox;
         double size = 0;
         int32_t divisions = 0, sub = 0;
         CrVec3 a, b;
         GetWireSettings(d, &layout, &size, &divisions, &sub, &a, &b);
         EXPECT_EQ(layout, CrGuideLayout::kFloorAndWalls);
         EXPECT_EQ(size, 12.5);
         EXPECT_EQ(divisions, 6);
         EXPECT_EQ(sub, 4);
       }},
      {{"SelectObjects /2", "MoveObjectsByVector 1,2,0 null"},
       [](CrMDocObj& d) {
         d.GetChild(2)->SetMarked(1);
         Commit(d);
         MoveObjectsByVector(d, {1, 2, 0}, nullptr);
       },
       [](CrMDocObj& d) {
         // The vector is added to the object's origin: (3, 0, 0) + (1, 2, 0) = (4, 2, 0). The word
         // null in the step corresponds to the nullptr passed in process.
         ExpectVecNear(Origin(d.GetChild(2)), {4, 2, 0});
       }},
      // The square's second vertex in list order stands at (1, 1, 0).
      {{"SelectElements /1 vertices 1", "ScaleSelection 0,0,0 2,2,2 1 0 null"},
       [](CrMDocObj& d) {
         SelectVertices(MeshAt(d, 1), {1});
         Commit(d);
         // The step's trailing "1 0 null" maps to these last three arguments: the selected
         // vertices as target, false, and a null pointer.
         ScaleSelection(d, {0, 0, 0}, {2, 2, 2}, CrMDocObj::ScaleTarget::kSelectedVertices, false, nullptr);
       },
       [](CrMDocObj& d) {
         ExpectVecNear(static_cast<CrMVertex*>(MeshAt(d, 1)->VertexList()->First()->GetNext())->position, {2, 2, 0});
       }},
      // From the first unit (a thousand to the metre) to the third (one): a thousandth.
      {{"SetUnit 3"},
       [](CrMDocObj& d) {
         Commit(d);
         SetUnit(d, 3);
       },
       [](CrMDocObj& d) {
         EXPECT_EQ(d.GetUnitIndex(), 3);
         // The factor applies to placements too: 3 times 0.001 gives 0.003.
         ExpectVecNear(Origin(d.GetChild(2)), {0.003, 0, 0});
       }},
      {{"SnapElementToElement /1 vertices 0 0,0,0 /2 vertices 0 3,0,0"},
       [](CrMDocObj& d) {
         Commit(d);
         // Each side of the snap names a mesh, one of its elements and a point. The step spells
         // them out as path, kind, place and coordinates, first side first.
         CrMDocObj::SnapSide a, b;
         a.mesh = MeshAt(d, 1);
         a.vertex = a.mesh->VertexList()->First();
         b.mesh = MeshAt(d, 2);
         b.vertex = b.mesh->VertexList()->First();
         b.point = {3, 0, 0};
         SnapElementToElement(d, a, b);
       },
       [](CrMDocObj& d) {
         // The first side is the one that moves. Its vertex at (0, 0, 0) has to reach (3, 0, 0),
         // so the whole object shifts by 3 in x.
         ExpectVecNear(Origin(d.GetChild(1)), {3, 0, 0});
       }},
      {{"SelectObjects /2", "PlaceSelectionAt 0,0,0"},
       [](CrMDocObj& d) {
         d.GetChild(2)->SetMarked(1);
         Commit(d);
         PlaceSelectionAt(d, {0, 0, 0});
       },
       [](CrMDocObj& d) {
         // The square is 1 wide and starts at its origin. Its middle in x lands on the target,
         // hence -0.5, while in y its lower edge does, hence 0.
         ExpectVecNear(Origin(d.GetChild(2)), {-0.5, 0, 0});
       }},
      // Merging the meshes that hold selected elements; whatever the operation does in
      // process, doccmd must do the same.
      {{"SelectElements /1 faces 1", "SelectElements /2 faces all", "MergeSelectedMeshes"},
       [](CrMDocObj& d) {
         // One face of the first mesh and both faces of the second, so the merge meets a partly
         // selected mesh as well as a fully selected one.
         SelectFaces(MeshAt(d, 1), {1});
         SelectFaces(MeshAt(d, 2), {0, 1});
         Commit(d);
         MergeSelectedMeshes(d);
       },
       nullptr},
      // A triangle of the first square cut and pasted as an object of its own: the square
      // keeps the other triangle.
      {{"SelectElements /1 faces 0", "CutSelection", "PasteFromCopyBuffer"},
       [](CrMDocObj& d) {
         SelectFaces(MeshAt(d, 1), {0});
         Commit(d);
         CutSelection(d);
         Commit(d);
         PasteFromCopyBuffer(d);
       },
       [](CrMDocObj& d) {
         ASSERT_EQ(d.GetChildCount(), kSampleChildren + 1);
         // A square has 4 vertices, 5 lines with the diagonal, and 2 triangles. Cutting one
         // triangle takes a corner and its two outer lines with it; the diagonal and its ends stay
         // because the other triangle uses them, leaving 3, 3 and 1. The pasted triangle has its
         // own 3 vertices and 3 lines.
         EXPECT_EQ(ElementCounts(MeshAt(d, 1)), (std::array<int32_t, 3>{3, 3, 1}));
         EXPECT_EQ(ElementCounts(MeshAt(d, kSampleChildren)), (std::array<int32_t, 3>{3, 3, 1}));
       }},
      {{"SelectElements /2 faces all", "CopySelection", "PasteFromCopyBuffer"},
       [](CrMDocObj& d) {
         SelectFaces(MeshAt(d, 2), {0, 1});
         CopySelection(d);
         Commit(d);
         PasteFromCopyBuffer(d);
       },
       [](CrMDocObj& d) {
         ASSERT_EQ(d.GetChildCount(), kSampleChildren + 1);
         // Unlike the cut, a copy must leave the source whole, so source and pasted object both
         // have the full counts.
         EXPECT_EQ(ElementCounts(MeshAt(d, 2)), (std::array<int32_t, 3>{4, 5, 2}));
         EXPECT_EQ(ElementCounts(MeshAt(d, kSampleChildren)), (std::array<int32_t, 3>{4, 5, 2}));
       }},
      // Deleting a triangle, then undoing it, gives the sample back.
      {{"SelectElements /1 faces 1", "DeleteSelection", "UndoLastStep"},
       [](CrMDocObj& d) {
         SelectFaces(MeshAt(d, 1), {1});
         Commit(d);
         DeleteSelection(d);
         d.UndoLastStep();
       },
       [](CrMDocObj& d) {
         // The undo has to restore more than the face: the corner vertex and the two lines that
         // went with it must be back as well.
         EXPECT_EQ(ElementCounts(MeshAt(d, 1)), (std::array<int32_t, 3>{4, 5, 2}));
       }},
  };
  const std::string in = WriteSample();
  for (const Case& c : cases) {
    std::string steps;
    for (const std::string& s : c.steps) steps += "\"" + s + "\" ";
    SCOPED_TRACE(steps);
    const std::string out = dir_ / "out.qxt";
    // All cases share one output path. Without this removal, the file of an earlier case would
    // still be there and the check that a refused step writes nothing would fail.
    std::filesystem::remove(out);
    const CommandRun run = RunSteps(in, out, c.steps);

    // The input is loaded afresh for each case, because the in-process operations change the
    // document they are given.
    auto expected = Load(in);
    ASSERT_NE(expected->GetDocument(), nullptr);
    c.inProcess(*expected->GetDocument());
    if (CrErrorSet()) {
      // The operation refused in process: doccmd names the step and writes nothing.
      const std::string triple = "(error triple " + std::to_string(gEngineError.errorState) + ", " +
                                 std::to_string(gEngineError.errorKind) + ", 0)";
      // The error state is global and would make the next case look refused, so it is cleared
      // here, after the text above has taken its numbers.
      CrClearError();
      EXPECT_EQ(run.status, doccmd::kExitStepFailed);
      // The last step is taken to be the one refused, so a case whose operation may be refused
      // must put that operation at the end.
      EXPECT_NE(run.err.find("\"" + c.steps.back() + "\""), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(triple), std::string::npos) << run.err;
      EXPECT_FALSE(Exists(out));
      continue;
    }
    ASSERT_EQ(run.status, doccmd::kExitOk) << run.err;
    const std::string expectedPath = dir_ / "expected.qxt";
    // Saving with the version the input was loaded with keeps the comparison about the edit, not
    // about a change of format.
    ASSERT_EQ(expected->SaveDocumentAsVersion(expectedPath.c_str(), expected->GetVersion(), 0), DocHolder::kOk);
    EXPECT_EQ(ReadFile(out), ReadFile(expectedPath));
    if (c.check) {
      auto back = Load(out);
      ASSERT_NE(back->GetDocument(), nullptr);
      c.check(*back->GetDocument());
    }
  }
}

TEST_F(DocCommand, SelectObjectsMarksInTheOrderGiven) {
  // A new group takes the placement of the object marked first; the two squares stand at
  // different places.
  struct Case {
    std::string select;
    CrVec3 groupOrigin;
  };
  // The same two objects in both orders: with /2 first the group stands at (3, 0, 0), with /1
  // first at (0, 0, 0). If marking followed document order, both cases would give the same origin.
  const Case cases[] = {{"SelectObjects /2 /1", {3, 0, 0}}, {"SelectObjects /1 /2", {0, 0, 0}}};
  const std::string in = WriteSample();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select);
    const std::string out = dir_ / "out.qxt";
    const CommandRun run = RunSteps(in, out, {c.select, "GroupSelected null 0"});
    ASSERT_EQ(run.status, doccmd::kExitOk) << run.err;
    // The group is the document's child 2 once the squares have moved into it.
    EXPECT_EQ(run.out, "GroupSelected null 0: /2\n");
    auto back = Load(out);
    CrMDocObj* doc = back->GetDocument();
    ASSERT_NE(doc, nullptr);
    // Two squares leave the top level and one group joins it: 4 - 2 + 1 = 3. The wire and the
    // character keep places 0 and 1, so the group comes last, at 2.
    ASSERT_EQ(doc->GetChildCount(), kSampleChildren - 1);
    CrMObject* group = doc->GetChild(2);
    ASSERT_EQ(group->GetKind(), kCrObjGroup);
    EXPECT_EQ(static_cast<CrMGroupObj*>(group)->GetChildCount(), 2);
    ExpectVecNear(Origin(group), c.groupOrigin);
  }
}

TEST_F(DocCommand, TransformQueriesAnswerOnTheOutput) {
  struct Case {
    std::vector<std::string> steps;
    std::string out;
  };
  // An answer is printed as the step's own text, a colon and the value. The bounds case gives just
  // the square's box, from (3, 0, 0) to (4, 1, 0), so the wire at /0 adds nothing to it. The -1
  // for the character is an answer and not a refusal: the run still ends with the success status.
  const Case cases[] = {
      {{"UnitFactor 3"}, "UnitFactor 3: 1\n"},
      {{"SelectElements /2 faces 0", "GetSelectionDirection"}, "GetSelectionDirection: face 0,0,1\n"},
      {{"SelectElements /1 lines 0,1", "GetSelectionDirection"}, "GetSelectionDirection: none\n"},
      {{"GetObjectsBounds /2 /0"}, "GetObjectsBounds /2 /0: 3,0,0 4,1,0\n"},
      // A character is not scaled unevenly across; evenly it is.
      {{"SelectObjects /3", "TransformSelectionFromRecord 0,0,0 0,0,0 2,1,1 0,0,0 0,0,0 1"},
       "TransformSelectionFromRecord 0,0,0 0,0,0 2,1,1 0,0,0 0,0,0 1: -1\n"},
      {{"SelectObjects /3", "TransformSelectionFromRecord 0,0,0 0,0,0 2,2,2 0,0,0 0,0,0 1"},
       "TransformSelectionFromRecord 0,0,0 0,0,0 2,2,2 0,0,0 0,0,0 1: 0\n"},
  };
  const std::string in = WriteSample();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps.back());
    const std::string out = dir_ / "out.qxt";
    const CommandRun run = RunSteps(in, out, c.steps);
    ASSERT_EQ(run.status, doccmd::kExitOk) << run.err;
    // The whole output is compared, so the selecting steps ahead of the query must print nothing.
    EXPECT_EQ(run.out, c.out);
  }
}

TEST_F(DocCommand, DamagedOrUnreadableInputExitsTwoAndWritesNothing) {
  // A valid file is the raw material for the damaged ones, which are its first half and its first
  // 4 bytes.
  const std::string whole = ReadFile(WriteSample());
  struct Case {
    std::string name;
    std::string bytes;  // written unless the file is to be missing
    bool missing;
  };
  const Case cases[] = {
      {"missing", "", true},
      {"empty", "", false},
      {"not a document", "hello, world", false},
      {"cut short", whole.substr(0, whole.size() / 2), false},
      {"version word only", whole.substr(0, 4), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir_ / "damaged.qxt";
    // Clears the file left by the previous case, so that the missing case holds wherever it stands
    // in the table.
    std::filesystem::remove(in);
    if (!c.missing) WriteFile(in, c.bytes);
    const std::string out = dir_ / "out.qxt";
    // Both steps are valid for the sample document, so the failure can only come from the input
    // file.
    const CommandRun run = RunSteps(in, out, {"SelectObjects /1", "DeleteSelected"});
    EXPECT_EQ(run.status, doccmd::kExitUnreadable);
    EXPECT_NE(run.err.find(in), std::string::npos) << run.err;
    EXPECT_FALSE(Exists(out));
  }
}

// The first step is valid, yet nothing is written: one unknown name anywhere in the line stops the
// run. The message quotes the full step and then the bare operation name.
TEST_F(DocCommand, UnknownStepExitsOneWithTheList) {
  const std::string in = WriteSample();
  const std::string out = dir_ / "out.qxt";
  const CommandRun run = RunSteps(in, out, {"SelectObjects /1", "DeleteEverything now"});
  EXPECT_EQ(run.status, doccmd::kExitUsage);
  EXPECT_NE(run.err.find("\"DeleteEverything now\": unknown operation 'DeleteEverything'"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(doccmd::OperationList()), std::string::npos) << run.err;
  EXPECT_FALSE(Exists(out));
}

// Several entries sit just past a limit. 2147483648 is one more than a signed 32-bit integer
// holds, and 1e999 is too large for a double. The sample has children 0 to 3 and four vertices in
// a square, so /4 and vertex 4 are the first that do not exist. "SelectObjects /2 /0" shows that
// one bad path spoils a step whose other path is good.
TEST_F(DocCommand, MalformedOrDanglingArgumentsExitOneNamingTheStep) {
  // Malformed steps are refused before the document is read; arguments that name nothing
  // in the document when their step runs are refused then. Either way nothing is written.
  const std::string steps[] = {
      "",
      "SetMirrorFlag",
      "SetMirrorFlag 2",
      "SetMirrorFlag 1 1",
      "SetMirrorFlag 1x",
      "SetMirrorFlag +1",
      "MoveSelection 1,2",
      "MoveSelection 1,2,3,4",
      "MoveSelection 1,2,nan",
      "MoveSelection inf,0,0",
      "MoveSelection 1,,3",
      "MoveSelection 1e999,0,0",
      "DuplicateSelected nul",
      "SelectObjects",
      "SelectObjects 1",
      "SelectObjects /",
      "SelectObjects /a",
      "SelectObjects /-1",
      "SelectObjects /1//2",
      "SelectObjects /99999999999",
      "SelectElements /1 edges all",
      "SelectElements /1 faces 1,,2",
      "SelectElements /1 faces -1",
      "SelectElements /1 faces",
      "SetPartFlags 99 1 1",
      "DeletePart -2",
      "SetWireSettings 3 10 10 5 0,0,0 1,1,1",
      "SetWireSettings 0 10 10001 5 0,0,0 1,1,1",
      "ApplyShapes smile 1 open",
      "ApplyShapes smile 1 open wide",
      "ApplyShapes smile 3 open 1",
      "DispatchMeshCommand 0 7 0",
      "ApplyMeshOpToSelection 2147483648",
      // Dangling when the step runs.
      "SelectObjects /9",
      "SelectObjects /1 /4",
      "SelectObjects /1/0",
      "SelectElements /1 vertices 4",
      "SelectElements /3 faces all",
      "SelectElements /0 vertices all",
      "SelectObjects /0",
      "SelectObjects /2 /0",
      "GroupSelected /0 0",
      "DeleteAnimation 0",
      "GroupSelected /5 1",
  };
  const std::string in = WriteSample();
  for (const std::string& step : steps) {
    SCOPED_TRACE(step);
    const std::string out = dir_ / "out.qxt";
    // A valid step goes first, so the step under test is the second one and must be the one named
    // in the message. Work done by the first step must not reach the output either.
    const CommandRun run = RunSteps(in, out, {"SelectObjects /1", step});
    EXPECT_EQ(run.status, doccmd::kExitUsage);
    EXPECT_NE(run.err.find("step \"" + step + "\""), std::string::npos) << run.err;
    EXPECT_FALSE(Exists(out));
  }
}

TEST_F(DocCommand, DecliningStepExitsThreeNamingTheStepAndTheTriple) {
  // A scale to nothing would flatten the object beyond undoing by a later scale: the
  // engine declines, and the earlier steps' work is not written either.
  const std::string in = WriteSample();
  const std::string out = dir_ / "out.qxt";
  // The declined step sits between valid ones. Its number in the message counts from 1, so with
  // two steps ahead of it it is step 3.
  const CommandRun run =
      RunSteps(in, out, {"SetMirrorFlag 1", "SelectObjects /1", "ScaleSelectedObjects 0 1 1", "SelectObjects /2"});
  EXPECT_EQ(run.status, doccmd::kExitStepFailed);
  EXPECT_NE(run.err.find("step 3 \"ScaleSelectedObjects 0 1 1\": notice, declined (error triple 1, 6, 0)"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(Exists(out));
}

TEST_F(DocCommand, VerifyAllMeshesPassesASoundDocumentAndEndsTheRunAtABrokenMesh) {
  // Sound: the sample as read, and again after steps that cut into a mesh.
  const std::string in = WriteSample();
  const std::string out = dir_ / "out.qxt";
  // The second check runs while the face is gone, before the undo, so it sees the mesh in its cut
  // state and not a restored one.
  const CommandRun run = RunSteps(
      in, out, {"VerifyAllMeshes", "SelectElements /1 faces 0", "DeleteSelection", "VerifyAllMeshes", "UndoLastStep"});
  ASSERT_EQ(run.status, doccmd::kExitOk) << run.err;
  EXPECT_TRUE(Exists(out));

  // Broken: a face of the second square that was destroyed but is still listed. The
  // check ends the program with the internal error's status, naming what broke.
  auto doc = doccmdtest::SquaresAndCharacter();
  MeshAt(*doc, 2)->FaceList()->First()->id = -808;
  doccmd::Step step;
  std::string error;
  bool unknown = false;
  // The step is parsed and run directly on the document in memory, because the damage is made
  // there and not in a file.
  ASSERT_TRUE(doccmd::ParseStep("VerifyAllMeshes", &step, &error, &unknown)) << error;
  std::ostringstream answers;
  // The failed check ends the whole process, so the call runs in a child process of the death
  // test, and the pattern is matched against what that child writes to its error stream.
  EXPECT_EXIT(doccmd::RunStep(*doc, step, answers, &error), testing::ExitedWithCode(kCrInternalErrorExitStatus),
              "Sorry, Error Quit.*CrMFace [0-9]+");
}

// A mesh of two parts, the unit square and a triangle apart from it: the reparent step
// splits it into one mesh per part, each where the mesh stood.
TEST_F(DocCommand, ReparentingAMeshOfTwoPartsWritesOneMeshPerPart) {
  auto doc = std::make_unique<CrMDocObj>();
  constexpr double kColour[3] = {0.25, 0.5, 0.75};
  CrMMeshObj* mesh = doctest::AddSquareMesh(doc.get(), kColour, 1.0);
  // The triangle gets three vertices of its own and shares none with the square. That is what
  // makes it a separate part of the same mesh.
  CrMVertex* v[3] = {mesh->NewVertexAt({5, 0, 0}), mesh->NewVertexAt({6, 0, 0}), mesh->NewVertexAt({6, 1, 0})};
  ASSERT_NE(mesh->NewFaceFromVertices(v[0], v[1], v[2], mesh->ShaderList()->First()), nullptr);
  // Moved off the origin so that the placement check below means something: a new mesh left at (0,
  // 0, 0) would fail it.
  MoveTo(mesh, 3, 0, 0);
  const std::string in = dir_ / "two-parts.qxt";
  doctest::WriteDocumentFile(in, doc.get(), -5);
  doc.reset();
  const std::string out = dir_ / "out.qxt";
  const CommandRun run = RunSteps(in, out, {"SelectObjects /1", "ReparentSelectedObjects"});
  ASSERT_EQ(run.status, doccmd::kExitOk) << run.err;
  auto back = Load(out);
  CrMDocObj* written = back->GetDocument();
  ASSERT_NE(written, nullptr);
  // The guide wire and the two meshes, the original one having been replaced or reduced to one
  // part.
  ASSERT_EQ(written->GetChildCount(), 3);
  std::vector<std::array<int32_t, 3>> counts;
  for (int32_t i = 1; i < 3; ++i) {
    counts.push_back(ElementCounts(MeshAt(*written, i)));
    ExpectVecNear(Origin(written->GetChild(i)), {3, 0, 0});
  }
  // Sorting keeps the test from depending on which part comes first. The arrays compare by their
  // first number, so the triangle with 3 vertices comes before the square with 4.
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts, (std::vector<std::array<int32_t, 3>>{{3, 3, 1}, {4, 5, 2}}));
}

TEST_F(DocCommand, CommandLinesWithoutTwoFilesAreUsageErrors) {
  // Covers no arguments, an input without an output, words that look like options, and an empty
  // input path. All must give the usage text, whatever the number of arguments.
  const std::vector<std::string> lines[] = {{}, {"new"}, {"--list", "x"}, {"--help"}, {"", "out.qxt"}};
  for (const auto& line : lines) {
    const CommandRun run = Run(line);
    EXPECT_EQ(run.status, doccmd::kExitUsage) << line.size();
    EXPECT_NE(run.err.find("usage: doccmd IN|new OUT STEP..."), std::string::npos);
  }
}

TEST_F(DocCommand, OutputThatCannotBeWrittenExitsTwo) {
  // The parent folder does not exist and doccmd does not create it. The status is the same as for
  // an input that cannot be read, so only the message tells the two apart.
  const CommandRun run = Run({"new", dir_ / "no-such-folder/out.qxt"});
  EXPECT_EQ(run.status, doccmd::kExitUnreadable);
  EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
}

}  // namespace
