// doccmd's placement steps: each placement command runs as a step on the sample, the
// queries answer their values, and the edits are the step that undo takes back.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/CrError.h"
#include "tests/tools/ToolsTestSupport.h"
#include "tools/doccmd/DocOperations.h"

namespace {

using doccmd::StepResult;
using doccmdtest::DoccmdTest;

class DocPlacementSteps : public DoccmdTest {
 protected:
  // 1 and 2 unit squares in z = 0 (2 moved to x = 3), 3 a bound character about z = 3.
  static std::unique_ptr<CrMDocObj> PlacementSample() { return doccmdtest::SquaresAndCharacter(); }

  static StepResult RunPlacementStep(CrMDocObj& doc, const std::string& text, std::string* out) {
    doccmd::Step step;
    std::string error;
    bool unknown = false;
    EXPECT_TRUE(doccmd::ParseStep(text, &step, &error, &unknown)) << error;
    std::ostringstream stream;
    const StepResult result = doccmd::RunStep(doc, step, stream, &error);
    *out += stream.str();
    return result;
  }
};

CrBox PsWorldBox(CrMObject* object) {
  CrBox box;
  object->GetWorldBox(&box);
  return box;
}

TEST_F(DocPlacementSteps, StepsPlaceTheSelectionAndQueriesAnswerTheirValues) {
  struct Case {
    std::vector<std::string> steps;
    std::string answer;  // of every step together
    std::function<void(CrMDocObj&)> check;
  };
  const Case cases[] = {
      {{"SelectObjects /2", "GetSelectionTransformInfo"},
       "GetSelectionTransformInfo: objects position 3,0,0 rotation 0,0,0 size 1,1,0 box 3,0,0 4,1,0 unit 0\n",
       nullptr},
      {{"SelectElements /2 vertices 0,2", "GetSelectionTransformInfo"},
       "GetSelectionTransformInfo: vertices position 3.5,0.5,0 rotation none size 1,1,0 box 3,0,0 4,1,0 unit 0\n",
       nullptr},
      {{"GetSelectedVertexCentre"}, "GetSelectedVertexCentre: none\n", nullptr},
      // The list holds the square's corners last made first: vertex 2 is (1, 0, 0).
      {{"SelectElements /1 vertices 2", "GetSelectedVertexCentre"}, "GetSelectedVertexCentre: 1,0,0\n", nullptr},
      {{"SelectObjects /2", "ScaleSelectedObjects 2 3 1"},
       "",
       [](CrMDocObj& doc) {
         const CrBox box = PsWorldBox(doc.GetChild(2));
         ExpectVecNear(box.min, {3, 0, 0});
         ExpectVecNear(box.max, {5, 3, 0});
       }},
      {{"SelectObjects /2", "TransformSelectionByVector 1,-1,0 0,0,0 100,100,100"},
       "",
       [](CrMDocObj& doc) {
         ExpectVecNear(Origin(doc.GetChild(2)), {4, -1, 0});
       }},
      {{"SelectElements /1 vertices 2", "MoveSelectedVertices 0,0,2 0"},
       "",
       [](CrMDocObj& doc) {
         ExpectVecNear(PsWorldBox(doc.GetChild(1)).max, {1, 1, 2});
       }},
      {{"SelectObjects /2", "ComputeSelectedObjectsData"},
       "",
       [](CrMDocObj& doc) {
         ExpectVecNear(Origin(doc.GetChild(2)), {3.5, 0.5, 0});
         ExpectVecNear(PsWorldBox(doc.GetChild(2)).min, {3, 0, 0});
       }},
      {{"SelectObjects /2", "MirrorCopySelectedObjects 0"},
       "",
       [](CrMDocObj& doc) {
         ASSERT_EQ(doc.GetChildCount(), 5);
         const CrBox box = PsWorldBox(doc.GetChild(4));
         ExpectVecNear(box.min, {-4, 0, 0});
         ExpectVecNear(box.max, {-3, 1, 0});
       }},
      {{"SelectObjects /2", "MoveObjectsByVector 0,5,0 null", "DropSelectedObjects 2"},
       "",
       [](CrMDocObj& doc) {
         ExpectVecNear(Origin(doc.GetChild(2)), {3, 0, 0});
       }},
      // The square /1 slides along x up to the square /2 in its way.
      {{"SelectObjects /1", "DropSelectedObjects 1"},
       "",
       [](CrMDocObj& doc) {
         ExpectVecNear(Origin(doc.GetChild(1)), {2, 0, 0});
       }},
      {{"SelectObjects /2", "CopySelected", "PasteAndMirrorCopy"},
       "",
       [](CrMDocObj& doc) {
         ASSERT_EQ(doc.GetChildCount(), 6);
         // The copy from x = 3 to 4 and its image from -4 to -3, moved so that x = 4 ends
         // half a grid cell (5) left of the plane.
         EXPECT_NEAR(PsWorldBox(doc.GetChild(4)).max.x, -5, 1e-9);
         EXPECT_NEAR(PsWorldBox(doc.GetChild(5)).min.x, -13, 1e-9);
       }},
      {{"SelectObjects /2", "ScaleSelectedObjects 2 2 2", "UndoLastStep"},
       "",
       [](CrMDocObj& doc) {
         ExpectVecNear(PsWorldBox(doc.GetChild(2)).max, {4, 1, 0});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps.back());
    auto doc = PlacementSample();
    std::string out;
    for (const std::string& step : c.steps) {
      ASSERT_EQ(RunPlacementStep(*doc, step, &out), StepResult::kDone) << step << " " << gEngineError.errorKind;
    }
    EXPECT_EQ(out, c.answer);
    if (c.check) c.check(*doc);
  }
}

TEST_F(DocPlacementSteps, AScaleOfNothingIsTheEnginesNotice) {
  auto doc = PlacementSample();
  std::string out;
  ASSERT_EQ(RunPlacementStep(*doc, "SelectObjects /2", &out), StepResult::kDone);
  EXPECT_EQ(RunPlacementStep(*doc, "ScaleSelectedObjects 0 1 1", &out), StepResult::kEngine);
  EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
  CrClearError();
  ExpectVecNear(PsWorldBox(doc->GetChild(2)).max, {4, 1, 0});
}

}  // namespace
