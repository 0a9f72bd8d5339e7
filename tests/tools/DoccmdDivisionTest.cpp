// doccmd's division and face-simplification steps: run in-process on a document with a
// sphere, undone, refused where the mesh is bound to a skeleton; and run as the program,
// the document it writes read back by docdump the same after another save.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "engine/base/CrError.h"
#include "engine/base/EngineGlobals.h"
#include "tests/tools/ToolsTestSupport.h"
#include "tools/doccmd/DocOperations.h"

namespace {

using doccmd::Step;
using doccmd::StepResult;
using doccmdtest::DoccmdTest;
using viewertest::ReadFile;

class DoccmdDivision : public DoccmdTest {
 protected:
  StepResult RunText(CrMDocObj& doc, const std::string& text) {
    Step step;
    std::string error;
    bool unknown = false;
    EXPECT_TRUE(doccmd::ParseStep(text, &step, &error, &unknown)) << error;
    std::ostringstream out;
    return doccmd::RunStep(doc, step, out, &error);
  }

  // The sample with a sphere of 16 divisions added as its last child.
  std::unique_ptr<CrMDocObj> SampleWithSphere() {
    auto doc = doccmdtest::SquaresAndCharacter();
    EXPECT_EQ(RunText(*doc, "AddPrimitiveObject 0,0,0 9 2 16 null 0"), StepResult::kDone);
    return doc;
  }

  static CrMMeshObj* Added(CrMDocObj& doc) { return static_cast<CrMMeshObj*>(doc.GetChild(doc.GetChildCount() - 1)); }

  static void Verify(CrMMeshObj* mesh) {
    int32_t counter = 0;
    mesh->NumberElements(&counter);
    mesh->VerifyMesh(1);
  }
};

TEST_F(DoccmdDivision, DivisionsRunOnTheMeshAndUndoTakesThemBack) {
  using Counts = std::array<int32_t, 3>;
  struct Case {
    std::vector<std::string> steps;  // each after the sphere is added, with {} for its path
    Counts counts;
  };
  // The sphere of 16 divisions: 114 vertices, 336 lines, 224 faces; n pieces a line give
  // 224 n^2 faces, 336 n + 224 * 3 n (n - 1) / 2 lines and, by Euler, 2 + lines - faces
  // vertices. A division of the selection is checked for running and undoing only.
  const Counts unchecked = {-1, -1, -1};
  const Case cases[] = {
      {{"DivideWholeMesh {} 2"}, {450, 1344, 896}},
      {{"DivideWholeMesh {} 3"}, {1010, 3024, 2016}},
      {{"SelectElements {} faces 0,1", "DivideSelection {} 2"}, unchecked},
      {{"DivideWholeMesh {} 2", "SimplifyAllFaces {} 0.5"}, {450, 1344, 896}},
      {{"SelectElements {} faces 0,1", "SimplifySelectedFaces {} 0.25"}, {114, 336, 224}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps.back());
    auto doc = SampleWithSphere();
    const std::string path = std::string(1, '/').append(std::to_string(doc->GetChildCount() - 1));
    const Counts start = doccmdtest::ElementCounts(Added(*doc));
    ASSERT_EQ(start, (Counts{114, 336, 224}));
    Counts beforeLast = start;
    for (const std::string& s : c.steps) {
      std::string text = s;
      text.replace(text.find("{}"), 2, path);
      beforeLast = doccmdtest::ElementCounts(Added(*doc));
      ASSERT_EQ(RunText(*doc, text), StepResult::kDone) << text << " " << gEngine.errorKind;
      Verify(Added(*doc));
    }
    if (c.counts != unchecked) {
      EXPECT_EQ(doccmdtest::ElementCounts(Added(*doc)), c.counts);
    } else {
      EXPECT_GT(doccmdtest::ElementCounts(Added(*doc))[2], 224);
    }
    ASSERT_EQ(RunText(*doc, "UndoLastStep"), StepResult::kDone);
    EXPECT_EQ(doccmdtest::ElementCounts(Added(*doc)), beforeLast);
    Verify(Added(*doc));
  }
}

TEST_F(DoccmdDivision, BadInputIsDeclinedOrRefusedAndChangesNothing) {
  struct Case {
    const char* step;
    StepResult result;
  };
  const Case cases[] = {
      {"DivideWholeMesh {} 1", StepResult::kEngine},     {"DivideWholeMesh {} 0", StepResult::kEngine},
      {"DivideWholeMesh {} 65", StepResult::kEngine},    {"DivideWholeMesh {} -2", StepResult::kEngine},
      {"DivideSelection {} 3", StepResult::kEngine},     {"SimplifyAllFaces {} 1", StepResult::kEngine},
      {"SimplifyAllFaces {} -0.5", StepResult::kEngine}, {"SimplifySelectedFaces {} 0.5", StepResult::kEngine},
      {"DivideWholeMesh /3/0 2", StepResult::kUsage},    {"SimplifyAllFaces /3/0 0.5", StepResult::kUsage},
      {"DivideWholeMesh /9 2", StepResult::kUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    auto doc = SampleWithSphere();
    std::string text = c.step;
    if (const size_t at = text.find("{}"); at != std::string::npos)
      text.replace(at, 2, std::string(1, '/').append(std::to_string(doc->GetChildCount() - 1)));
    const auto before = doccmdtest::ElementCounts(Added(*doc));
    EXPECT_EQ(RunText(*doc, text), c.result);
    if (c.result == StepResult::kEngine) {
      EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
    }
    CrClearError();
    EXPECT_EQ(doccmdtest::ElementCounts(Added(*doc)), before);
  }
  // Numbers that are not finite do not get past the parser.
  Step step;
  std::string error;
  bool unknown = false;
  EXPECT_FALSE(doccmd::ParseStep("SimplifyAllFaces /1 nan", &step, &error, &unknown));
  EXPECT_FALSE(doccmd::ParseStep("SimplifySelectedFaces /1 inf", &step, &error, &unknown));
}

#if defined(CR_DOCCMD_PATH) && defined(CR_DOCDUMP_PATH)

// Each divided or simplified document is read back by docdump, and saving it once more
// gives the same dump.
TEST_F(DoccmdDivision, DividedDocumentsSaveAndReadBackTheSame) {
  const char* const steps[] = {
      "'DivideWholeMesh /1 3'",
      "'SelectElements /1 faces 0,1,5' 'DivideSelection /1 4'",
      "'DivideWholeMesh /1 2' 'SelectElements /1 faces all' 'SimplifySelectedFaces /1 0.5'",
      "'DivideWholeMesh /1 2' 'SimplifyAllFaces /1 0'",
  };
  for (const char* s : steps) {
    SCOPED_TRACE(s);
    const std::string out = dir_ / "divided.qxt", again = dir_ / "again.qxt";
    const doccmdtest::CommandRun made =
        Program(CR_DOCCMD_PATH, "new '" + out + "' 'AddPrimitiveObject 0,0,0 9 2 16 null 0' " + s);
    ASSERT_EQ(made.status, 0) << made.err;
    const doccmdtest::CommandRun resaved = Program(CR_DOCCMD_PATH, "'" + out + "' '" + again + "'");
    ASSERT_EQ(resaved.status, 0) << resaved.err;
    const doccmdtest::CommandRun first = Program(CR_DOCDUMP_PATH, "--json '" + out + "'");
    const doccmdtest::CommandRun second = Program(CR_DOCDUMP_PATH, "--json '" + again + "'");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, second.out);
    EXPECT_EQ(first.out.find(R"("mesh":{"vertices":114,"lines":336,"faces":224,)"), std::string::npos) << first.out;
  }
}

#endif

}  // namespace
