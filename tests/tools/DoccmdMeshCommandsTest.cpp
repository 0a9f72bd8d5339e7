// doccmd's selection-dispatched mesh commands as scripted scenarios: each step runs
// in-process, every mesh passes the consistency check, the saved document reads back and
// saves to the same bytes, and undo gives back the bytes saved before the step; and run as
// the program, the documents it writes read back by docdump the same after another save.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/commands/MeshStatistics.h"
#include "tests/tools/ToolsTestSupport.h"
#include "tools/doccmd/DocOperations.h"

namespace {

using doccmd::Step;
using doccmd::StepResult;
using doccmdtest::DoccmdTest;
using viewertest::ReadFile;

// Where two saved documents first differ, for a readable failure.
::testing::AssertionResult SameBytes(const std::string& a, const std::string& b) {
  if (a == b) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  auto around = [i](const std::string& v) {
    std::string out;
    for (size_t k = i >= 8 ? i - 8 : 0; k < v.size() && k < i + 16; ++k)
      out += std::to_string(static_cast<uint8_t>(v[k])) + (k + 1 == i ? "|" : " ");
    return out;
  };
  return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size() << ", first difference at " << i
                                       << "\n  " << around(a) << "\n  " << around(b);
}

class DoccmdMeshCommands : public DoccmdTest {
 protected:
  StepResult RunText(CrMDocObj& doc, const std::string& text, std::string* answer = nullptr) {
    Step step;
    std::string error;
    bool unknown = false;
    EXPECT_TRUE(doccmd::ParseStep(text, &step, &error, &unknown)) << text << ": " << error;
    std::ostringstream out;
    const StepResult result = doccmd::RunStep(doc, step, out, &error);
    if (answer) *answer = out.str();
    return result;
  }

  std::string Saved(CrMDocObj& doc) {
    // The record keeps the vertex-selection cache, "not known yet" after a change; asked
    // first, it says what the selection is.
    CrMMeshArray meshes;
    doc.CollectMeshObjects(&doc, &meshes);
    for (CrMMeshObj* mesh : meshes) mesh->HasSelectedVertex();
    const std::string path = dir_ / "saved.qxt";
    doctest::WriteDocumentFile(path, &doc, -5);
    return ReadFile(path);
  }

  // The document saved and read back through the viewer's holder, which must pass the
  // consistency check, and saved again: what the document is once the reader has dropped
  // unused materials and folded equal ones (a material a command picked up stays after
  // an undo).
  std::string Canonical(CrMDocObj& doc) {
    const std::string bytes = Saved(doc);
    const std::string path = dir_ / "copy.qxt";
    { std::ofstream(path, std::ios::binary) << bytes; }
    auto holder = Load(path);
    if (!holder->GetDocument()) return {};
    VerifyAllMeshes(*holder->GetDocument());
    EXPECT_EQ(gEngine.errorState, 0);
    return Saved(*holder->GetDocument());
  }

  // Runs the scenario's steps in-process, each followed by the consistency check of every
  // mesh and the document read back through the holder; those marked with a leading '!'
  // are also run by the program, where undo must restore the saved document
  // (ExpectUndoRestores).
  void RunScenario(CrMDocObj& doc, const std::vector<std::string>& steps) {
    std::vector<std::string>& done = history_[&doc];
    for (const std::string& s : steps) {
      const bool checked = s[0] == '!';
      const std::string text = checked ? s.substr(1) : s;
      SCOPED_TRACE(text);
      ASSERT_EQ(RunText(doc, text), StepResult::kDone) << gEngine.errorKind;
      VerifyAllMeshes(doc);
      ASSERT_EQ(gEngine.errorState, 0);
      EXPECT_FALSE(Canonical(doc).empty());
      if (checked) ExpectUndoRestores(done, text);
      done.push_back(text);
    }
  }

  // The program run over the steps, its document saved once more by the program: the
  // bytes of what a reader makes of the document.
  std::string ProgramDocument(const std::vector<std::string>& steps, const std::string& name) {
#if defined(CR_DOCCMD_PATH)
    const std::string out = dir_ / (name + ".qxt"), again = dir_ / (name + "-again.qxt");
    std::string arguments = "new '" + out + "'";
    for (const std::string& s : steps) arguments += " '" + s + "'";
    const doccmdtest::CommandRun made = Program(CR_DOCCMD_PATH, arguments);
    EXPECT_EQ(made.status, 0) << made.err;
    const doccmdtest::CommandRun resaved = Program(CR_DOCCMD_PATH, "'" + out + "' '" + again + "'");
    EXPECT_EQ(resaved.status, 0) << resaved.err;
    return ReadFile(again);
#else
    (void)steps;
    (void)name;
    return {};
#endif
  }

  // Run by the program, the step followed by an undo leaves the document the steps before
  // it made, byte for byte once saved and read again.
  void ExpectUndoRestores(const std::vector<std::string>& before, const std::string& step) {
    std::vector<std::string> undone = before;
    undone.push_back(step);
    undone.push_back("UndoLastStep");
    EXPECT_TRUE(SameBytes(ProgramDocument(undone, "undone"), ProgramDocument(before, "before"))) << "undo of " << step;
  }

  std::map<const CrMDocObj*, std::vector<std::string>> history_;  // the steps each document ran

  static CrMMeshObj* Child(CrMDocObj& doc, int32_t i) { return static_cast<CrMMeshObj*>(doc.GetChild(i)); }
};

TEST_F(DoccmdMeshCommands, BoxFacesAreExtrudedThroughTheDispatchedCommands) {
  CrMDocObj doc;
  RunScenario(doc, {"AddPrimitiveObject 0,0,0 2 2 0 null 0", "ClearSelection"});
  ASSERT_EQ(doccmdtest::ElementCounts(Child(doc, 1)), (std::array<int32_t, 3>{8, 18, 12}));
  // One quad (faces 0 and 1) pulled out: its 4 corners copied, 4 rim lines and 4 walls of
  // 2 lines, 8 wall faces.
  RunScenario(doc, {"SelectElements /1 faces 0,1", "!ExtrudeSelection 1 0.5"});
  EXPECT_EQ(doccmdtest::ElementCounts(Child(doc, 1)), (std::array<int32_t, 3>{12, 30, 20}));
  RunScenario(doc,
              {"ClearSelection", "SelectObjects /1", "!ApplySegmentOperation 0,0,0 0,0,1", "!ApplySmoothOperation 2",
               "!ApplyLineOperation 2", "ClearSelection", "SelectElements /1 faces 0,1", "!ExtrudeSelection 0 0"});
  // A copy of the selected quad as an object of its own beside the box.
  CrMDocObj other;
  RunScenario(other, {"AddPrimitiveObject 0,0,0 2 2 0 null 0", "ClearSelection", "SelectElements /1 faces 0,1",
                      "!ExtrudeSelection 3 0.25"});
  EXPECT_EQ(other.GetChildCount(), 3);
  EXPECT_EQ(doccmdtest::ElementCounts(Child(other, 2)), (std::array<int32_t, 3>{4, 5, 2}));
}

TEST_F(DoccmdMeshCommands, LoopOnASphereAndRingRoundABox) {
  struct Case {
    const char* shape;
    const char* grow;
    int32_t lines;  // selected afterwards
  };
  // The ring of a box's edge: the four parallel edges round it.
  const Case cases[] = {{"AddPrimitiveObject 0,0,0 9 2 8 null 0", "!ApplyLineOperation 0", -1},
                        {"AddPrimitiveObject 0,0,0 2 2 0 null 0", "!ApplyLineOperation 1", 4}};
  for (const Case& c : cases) {
    CrMDocObj doc;
    RunScenario(doc, {c.shape, "ClearSelection", "SelectElements /1 lines 3", c.grow});
    const char* grow = c.grow;
    std::string stats;
    ASSERT_EQ(RunText(doc, "GetSelectionStats", &stats), StepResult::kDone);
    std::istringstream in(stats.substr(stats.find(':') + 1));
    int32_t entries[10] = {};
    for (int32_t& e : entries) in >> e;
    EXPECT_EQ(entries[0], 4) << stats;
    if (c.lines < 0) {
      EXPECT_GT(entries[4], 2) << grow << ": " << stats;  // a loop round the sphere
    } else {
      EXPECT_EQ(entries[4], c.lines) << grow << ": " << stats;
    }
  }
}

TEST_F(DoccmdMeshCommands, AHelixWireIsRevolved) {
  CrMDocObj doc;
  RunScenario(doc, {"AddHelixObject 2 1 1 6", "ClearSelection", "SelectObjects /1", "RevolveWireMeshes 6"});
#if defined(CR_DOCCMD_PATH)
  // Undone, the revolution leaves the wire as it was saved.
  const std::string wire = dir_ / "wire.qxt", undone = dir_ / "undone.qxt";
  ASSERT_EQ(Program(CR_DOCCMD_PATH, "new '" + wire + "' 'AddHelixObject 2 1 1 6' 'SelectObjects /1'").status, 0);
  ASSERT_EQ(Program(CR_DOCCMD_PATH, "'" + wire + "' '" + undone + "' 'RevolveWireMeshes 6' 'UndoLastStep'").status, 0);
  const std::string again = dir_ / "wire-again.qxt", undoneAgain = dir_ / "undone-again.qxt";
  ASSERT_EQ(Program(CR_DOCCMD_PATH, "'" + wire + "' '" + again + "'").status, 0);
  ASSERT_EQ(Program(CR_DOCCMD_PATH, "'" + undone + "' '" + undoneAgain + "'").status, 0);
  EXPECT_TRUE(SameBytes(ReadFile(undoneAgain), ReadFile(again)));
#endif
  EXPECT_GT(doccmdtest::ElementCounts(Child(doc, 1))[2], 0);
  // A mesh with faces now: a second revolution is refused, and nothing changes.
  const std::string before = Canonical(doc);
  EXPECT_EQ(RunText(doc, "RevolveWireMeshes 6"), StepResult::kEngine);
  EXPECT_EQ(gEngine.errorKind, kCrErrRevolveTargets);
  CrClearError();
  EXPECT_TRUE(Canonical(doc) == before);
}

TEST_F(DoccmdMeshCommands, MirroredDocumentIsEditedAndDelivered) {
  CrMDocObj doc;
  RunScenario(doc, {"SetMirrorFlag 1", "AddPrimitiveObject 0,0,0 4 2 0 null 0", "ClearSelection", "SetMirrorEditMode 1",
                    "SelectElements /1 faces 0,1", "!ExtrudeSelection 1 0.25", "ClearSelection", "SelectObjects /1",
                    "!ApplySmoothOperation 1"});
  EXPECT_EQ(doc.GetModeByte(), 1);
  std::string count;
  ASSERT_EQ(RunText(doc, "CountMeshesTestA", &count), StepResult::kDone);
  RunScenario(doc, {"DeliverMirrorResult"});
  EXPECT_EQ(doc.GetMirrorMesh(), nullptr);
  EXPECT_FALSE(Canonical(doc).empty());
  RunScenario(doc, {"SetMirrorEditMode 0"});
  EXPECT_EQ(doc.GetModeByte(), 0);
}

TEST_F(DoccmdMeshCommands, BadArgumentsAreRefusedOrDeclinedAndChangeNothing) {
  struct Case {
    const char* step;
    StepResult result;
  };
  const Case cases[] = {
      {"ApplyAxisOperation 4", StepResult::kUsage},
      {"ApplyLineOperation 4", StepResult::kUsage},
      {"ApplySegmentOperation 0,0,0 null", StepResult::kUsage},
      {"ExtrudeSelection 4 1", StepResult::kUsage},
      {"ApplySmoothOperation 7", StepResult::kEngine},
      {"ApplySmoothOperation2 2 2", StepResult::kEngine},
      {"ApplyPatchOperation 1", StepResult::kEngine},
      {"RevolveWireMeshes 2", StepResult::kEngine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    CrMDocObj doc;
    RunScenario(doc, {"AddHelixObject 2 1 1 6", "ClearSelection", "SelectObjects /1"});
    const std::string before = Canonical(doc);
    Step step;
    std::string error;
    bool unknown = false;
    // A number out of a step's range is refused as the step is read.
    if (doccmd::ParseStep(c.step, &step, &error, &unknown)) {
      std::ostringstream out;
      EXPECT_EQ(doccmd::RunStep(doc, step, out, &error), c.result);
    } else {
      EXPECT_EQ(c.result, StepResult::kUsage);
    }
    CrClearError();
    EXPECT_TRUE(Canonical(doc) == before);
  }
  Step step;
  std::string error;
  bool unknown = false;
  EXPECT_FALSE(doccmd::ParseStep("ExtrudeSelection 1 nan", &step, &error, &unknown));
  EXPECT_FALSE(doccmd::ParseStep("ApplySegmentOperation 0,0,0 inf,0,0", &step, &error, &unknown));
}

#if defined(CR_DOCCMD_PATH) && defined(CR_DOCDUMP_PATH)

TEST_F(DoccmdMeshCommands, EditedDocumentsSaveAndReadBackTheSame) {
  const char* const steps[] = {
      "'AddPrimitiveObject 0,0,0 2 2 0 null 0' 'ClearSelection' 'SelectElements /1 faces 0,1' 'ExtrudeSelection 1 "
      "0.5'",
      "'AddHelixObject 2 1 1 6' 'ClearSelection' 'SelectObjects /1' 'RevolveWireMeshes 8'",
      "'SetMirrorFlag 1' 'AddPrimitiveObject 0,0,0 4 2 0 null 0' 'ClearSelection' 'SetMirrorEditMode 1' "
      "'SelectElements "
      "/1 faces 0,1' 'ExtrudeSelection 1 0.25' 'DeliverMirrorResult'",
  };
  for (const char* s : steps) {
    SCOPED_TRACE(s);
    const std::string out = dir_ / "edited.qxt", again = dir_ / "again.qxt";
    const doccmdtest::CommandRun made = Program(CR_DOCCMD_PATH, "new '" + out + "' " + s);
    ASSERT_EQ(made.status, 0) << made.err;
    const doccmdtest::CommandRun resaved = Program(CR_DOCCMD_PATH, "'" + out + "' '" + again + "'");
    ASSERT_EQ(resaved.status, 0) << resaved.err;
    const doccmdtest::CommandRun first = Program(CR_DOCDUMP_PATH, "--json '" + out + "'");
    const doccmdtest::CommandRun second = Program(CR_DOCDUMP_PATH, "--json '" + again + "'");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, second.out);
  }
}

#endif

}  // namespace
