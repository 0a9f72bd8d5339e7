// doccmd's repeated-paste and lining-up steps: the step calculators answer their nine
// values, a repeated paste and an alignment of objects and of vertices run as steps and
// are undone by the next, and bad counts or modes are refused.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "engine/base/CrError.h"
#include "engine/document/DocumentTree.h"
#include "tests/tools/ToolsTestSupport.h"
#include "tools/doccmd/DocOperations.h"

namespace {

using doccmd::StepResult;
using doccmdtest::DoccmdTest;

class DocPasteAlignSteps : public DoccmdTest {
 protected:
  // Children 1 and 2: unit squares in z = 0, the second moved to (3, 0, 0).
  static std::unique_ptr<CrMDocObj> TwoSquares() {
    auto doc = std::make_unique<CrMDocObj>();
    doccmdtest::AddTwoSquares(doc.get());
    doc->InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    return doc;
  }

  StepResult Step(CrMDocObj& doc, const std::string& text, std::string* answer = nullptr) {
    doccmd::Step step;
    std::string error;
    bool unknown = false;
    if (!doccmd::ParseStep(text, &step, &error, &unknown)) return StepResult::kUsage;
    std::ostringstream out;
    const StepResult result = doccmd::RunStep(doc, step, out, &error);
    if (answer) *answer = out.str();
    return result;
  }

  // The document x of every vertex of a child.
  static std::vector<double> VertexXs(CrMDocObj& doc, int32_t child) {
    auto* mesh = static_cast<CrMMeshObj*>(doc.GetChild(child));
    CrMatrix toDocument, fromDocument;
    GetObjectDocTransform(doc, mesh, &toDocument, &fromDocument);
    std::vector<double> out;
    for (CrMVertex* v : *mesh->VertexList()) out.push_back(Apply(toDocument, v->position).x);
    return out;
  }
};

TEST_F(DocPasteAlignSteps, StepCalculatorsAnswerTheirNineValues) {
  auto doc = TwoSquares();
  std::string answer;
  ASSERT_EQ(Step(*doc, "LinearCopyStep 1 10,0,0 0,0,5 110,100,100", &answer), StepResult::kDone);
  EXPECT_EQ(answer, "LinearCopyStep 1 10,0,0 0,0,5 110,100,100: 20,0,0,0,0,10,120,100,100\n");
  // A quarter of the turn about y carries (3, 0, 0) to (0, 0, -3).
  ASSERT_EQ(Step(*doc, "RingCopyStep 0 3 0 0,1,0 /2", &answer), StepResult::kDone);
  EXPECT_EQ(answer, "RingCopyStep 0 3 0 0,1,0 /2: -3,0,-3,0,0,0,100,100,100\n");
  EXPECT_EQ(Step(*doc, "RingCopyStep 0 3 0 0,1,0 /9"), StepResult::kUsage);
}

TEST_F(DocPasteAlignSteps, RepeatedPasteRunsAsAStepAndUndoTakesItBack) {
  auto doc = TwoSquares();
  ASSERT_EQ(Step(*doc, "SelectObjects /1"), StepResult::kDone);
  ASSERT_EQ(Step(*doc, "CopySelected"), StepResult::kDone);
  ASSERT_EQ(Step(*doc, "PasteRepeated 0 2 0,2,0 0,0,0 100,100,100 0 0,1,0"), StepResult::kDone);
  ASSERT_EQ(doc->GetChildCount(), 5);
  ExpectVecNear(Origin(doc->GetChild(3)), {0, 2, 0});
  ExpectVecNear(Origin(doc->GetChild(4)), {0, 4, 0});
  ASSERT_EQ(Step(*doc, "UndoLastStep"), StepResult::kDone);
  EXPECT_EQ(doc->GetChildCount(), 3);

  // A count below none is the engine's to decline; a flag beyond 1 is no flag.
  EXPECT_EQ(Step(*doc, "PasteRepeated 0 -1 0,2,0 0,0,0 100,100,100 0 0,1,0"), StepResult::kEngine);
  EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
  CrClearError();
  EXPECT_EQ(Step(*doc, "PasteRepeated 2 1 0,2,0 0,0,0 100,100,100 0 0,1,0"), StepResult::kUsage);
  EXPECT_EQ(doc->GetChildCount(), 3);
}

TEST_F(DocPasteAlignSteps, AlignmentOfObjectsAndOfVerticesRunsAsSteps) {
  auto doc = TwoSquares();
  ASSERT_EQ(Step(*doc, "SelectObjects /1 /2"), StepResult::kDone);
  ASSERT_EQ(Step(*doc, "AlignSelection 2 1,0,0"), StepResult::kDone);
  ExpectVecNear(Origin(doc->GetChild(1)), {3, 0, 0});
  ASSERT_EQ(Step(*doc, "UndoLastStep"), StepResult::kDone);
  ExpectVecNear(Origin(doc->GetChild(1)), {0, 0, 0});
  EXPECT_EQ(Step(*doc, "AlignSelectedObjects 6 1,0,0"), StepResult::kUsage);
  EXPECT_EQ(Step(*doc, "AlignSelectedObjects 0 0,0,0"), StepResult::kEngine);
  CrClearError();

  // The second square's vertices all go to its lowest point along -x, its right side.
  ASSERT_EQ(Step(*doc, "ClearSelection"), StepResult::kDone);
  ASSERT_EQ(Step(*doc, "SelectElements /2 vertices all"), StepResult::kDone);
  ASSERT_EQ(Step(*doc, "AlignSelectedVertices 0 -1,0,0"), StepResult::kDone);
  for (double x : VertexXs(*doc, 2)) EXPECT_EQ(x, 4);
  ASSERT_EQ(Step(*doc, "UndoLastStep"), StepResult::kDone);
  std::vector<double> xs = VertexXs(*doc, 2);
  std::sort(xs.begin(), xs.end());
  EXPECT_EQ(xs, (std::vector<double>{3, 3, 4, 4}));
}

}  // namespace
