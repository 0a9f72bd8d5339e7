// doccmd's landmark and skeleton-fit steps on a document holding a standing figure: a
// feature list loaded and its points placed, the joints found by role, the model scaled
// and the joints placed (undone by the last step's undo), and what each step refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/FeatureSets.h"
#include "tests/support/StandingFigure.h"
#include "tests/tools/ToolsTestSupport.h"
#include "tools/doccmd/DocOperations.h"

namespace {

using doccmd::StepResult;
using doccmdtest::DoccmdTest;
using J = CrMBoneObj::NamedJoint;

// Steps run straight on an in-memory document, so what one step leaves behind (loaded landmarks,
// placed points, the picked landmark, found roles) is there for the next until Fresh starts over.
class DocSkeletonFitSteps : public DoccmdTest {
 protected:
  // /1 the figure's group, /1/0 its bone object.
  void SetUp() override {
    DoccmdTest::SetUp();
    Fresh();
  }
  void TearDown() override {
    // The fixture's members are destroyed only after TearDown returns, so the document is released
    // here to go before the base class tears down.
    doc_.reset();
    DoccmdTest::TearDown();
  }
  // A new document in place of the one there was.
  void Fresh() {
    // Released first so that the old and new documents never exist together; the assignment alone
    // would build the new one before destroying the old.
    doc_.reset();
    doc_ = std::make_unique<CrMDocObj>();
    // figure_ holds pointers into doc_, so it must be refilled whenever the document is replaced;
    // pointers kept from before a Fresh dangle.
    figure_ = AddStandingFigure(doc_.get());
    doc_->InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  }

  // Writes a feature list naming the landmarks; its path.
  std::string WriteList(const std::vector<Landmark>& landmarks, const std::string& name = "list.txt") {
    const std::string path = dir_ / name;
    // The temporary stream closes at the end of this statement, so the list is wholly on disk
    // before a step reads it. Binary mode keeps the line ends as FeatureListText made them.
    std::ofstream(path, std::ios::binary) << FeatureListText(landmarks);
    return path;
  }

  // The point... argument of a placing step for the landmarks' points.
  static std::string PointsText(const std::vector<Landmark>& landmarks) {
    std::ostringstream text;
    // Each point brings its own leading space, so the text is appended directly after the object's
    // path. Default stream formatting keeps six significant digits: a coordinate needing more
    // would reach the step rounded, and the 1e-12 comparisons could fail.
    for (const Landmark& l : landmarks) text << " " << l.at.x << "," << l.at.y << "," << l.at.z;
    return text.str();
  }

  // Output is appended to out, so a caller that wants one step's answer clears it first; error is
  // overwritten on each run.
  StepResult Run(const std::string& text, std::string* out = nullptr, std::string* error = nullptr) {
    doccmd::Step step;
    std::string parseError;
    bool unknown = false;
    EXPECT_TRUE(doccmd::ParseStep(text, &step, &parseError, &unknown)) << parseError;
    std::ostringstream stream;
    std::string runError;
    const StepResult result = doccmd::RunStep(*doc_, step, stream, &runError);
    if (out) *out += stream.str();
    if (error) *error = runError;
    return result;
  }

  std::unique_ptr<CrMDocObj> doc_;
  StandingFigure figure_;
};

TEST_F(DocSkeletonFitSteps, LandmarksPlacedInStepsPutTheJointsOnThemAndUndoTakesThemBack) {
  std::string out;
  // Placing has to be started by this step: with a list loaded but no reset, PlaceFeaturePoints is
  // a usage error.
  ASSERT_EQ(Run("ResetFeatureSets /1/0"), StepResult::kDone);
  ASSERT_EQ(Run("LoadFeatureSet /1/0 " + WriteList(kFigureLandmarks), &out), StepResult::kDone);
  EXPECT_EQ(out, "LoadFeatureSet /1/0 " + (dir_ / "list.txt") + ": " + std::to_string(kFigureLandmarks.size()) + "\n");
  ASSERT_EQ(Run("PlaceFeaturePoints /1/0" + PointsText(kFigureLandmarks)), StepResult::kDone);
  // One point was given for each landmark, so none is left to place and stepping has ended.
  EXPECT_FALSE(IsFeatureStepping(*figure_.bones));

  out.clear();
  ASSERT_EQ(Run("FindNamedJoints /1/0", &out), StepResult::kDone);
  // Joints stand in the list the other way round from their roles: the head top, made
  // first, is last of the 21.
  EXPECT_EQ(out.substr(0, out.find('\n')), "FindNamedJoints /1/0: head-top 20 0,1,0");
  // The other end of the reversed order: with 21 joints the first made stands at 20 and the last
  // made at 0.
  EXPECT_NE(out.find("FindNamedJoints /1/0: foot-tip-x 0 -0.15,0,0\n"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), CrMBoneObj::kNamedJoints);

  ASSERT_EQ(Run("PlaceJointsOnFeatures /1/0"), StepResult::kDone);
  for (int32_t role = 0; role < CrMBoneObj::kNamedJoints; ++role) {
    EXPECT_NEAR(figure_.joints[role]->position.x, kPlacedJoints[role].x, 1e-12) << role;
    EXPECT_NEAR(figure_.joints[role]->position.y, kPlacedJoints[role].y, 1e-12) << role;
  }
  // A single undo takes back the whole placement. The comparison is exact because the old
  // coordinates must come back unchanged, while placing may round.
  ASSERT_EQ(Run("UndoLastStep"), StepResult::kDone);
  for (int32_t role = 0; role < CrMBoneObj::kNamedJoints; ++role) {
    EXPECT_EQ(figure_.joints[role]->position.x, kStandingFigureJoints[role].x) << role;
    EXPECT_EQ(figure_.joints[role]->position.y, kStandingFigureJoints[role].y) << role;
  }
}

TEST_F(DocSkeletonFitSteps, TheModelScalesAndALandmarkIsPickedAndPlacedAgain) {
  const std::vector<Landmark> landmarks = {{1, {0, 2, 0}}, {35, {0.3, 0, 0}}, {36, {-0.3, 0, 0}}};
  ASSERT_EQ(Run("ResetFeatureSets /1/0"), StepResult::kDone);
  ASSERT_EQ(Run("LoadFeatureSet /1/0 " + WriteList(landmarks)), StepResult::kDone);
  ASSERT_EQ(Run("PlaceFeaturePoints /1/0" + PointsText(landmarks)), StepResult::kDone);
  std::string out;
  // The point lies about 0.11 from landmark 35 at (0.3, 0, 0) and far from the other two, so 35 is
  // picked.
  ASSERT_EQ(Run("PickFeaturePoint /1/0 0.25,0.1,0", &out), StepResult::kDone);
  EXPECT_EQ(out, "PickFeaturePoint /1/0 0.25,0.1,0: 1 35\n");
  // Feature 1 placed again at height 3: the model grows threefold.
  ASSERT_EQ(Run("PickFeaturePoint /1/0 0,1.9,0"), StepResult::kDone);
  // This moves whichever landmark was picked last, so the pick just above must come first;
  // otherwise 35 would move instead of 1.
  ASSERT_EQ(Run("SetCurrentFeaturePoint /1/0 0,3,0"), StepResult::kDone);
  ASSERT_EQ(Run("FindNamedJoints /1/0"), StepResult::kDone);
  ASSERT_EQ(Run("FitModelToFeatures /1/0"), StepResult::kDone);
  CrMatrix t;
  figure_.group->GetTransform(&t);
  // The figure is 1 high, from the foot tips at 0 to the head top at 1, and the landmarks now span
  // 0 to 3, giving 3 / 1 = 3. Elements 0, 5 and 10 are the matrix diagonal, so the scale is the
  // same on each axis.
  EXPECT_NEAR(t.m[0], 3.0, 1e-12);
  EXPECT_NEAR(t.m[5], 3.0, 1e-12);
  EXPECT_NEAR(t.m[10], 3.0, 1e-12);
  CrVec3 top;
  // Landmark 1 was set at 3 but now reads 3 / 3 = 1: the point is held in the scaled model's own
  // coordinates, and the group's scale brings it back to height 3.
  ASSERT_TRUE(FeaturePoint(*figure_.bones, 1, &top));
  EXPECT_NEAR(top.y, 1.0, 1e-12);
}

TEST_F(DocSkeletonFitSteps, StepsRefuseWhatTheyCannotTakeAndTheEngineDeclinesWhatItCannotFit) {
  const std::string list = WriteList({{1, {0, 0, 0}}, {35, {0, 0, 0}}});
  struct Case {
    std::vector<std::string> before;  // run first, each done
    std::string step;
    StepResult result;
    std::string error;  // a part of the usage error
  };
  // kUsage cases are refused with a message; kEngine cases reach the engine, which declines them
  // with a notice. The counts follow from the two-landmark list: three points are too many at the
  // start, and even one is too many once both are placed.
  const Case cases[] = {
      {{}, "LoadFeatureSet /1 " + list, StepResult::kUsage, "/1 is not a bone object"},
      {{}, "LoadFeatureSet /1/0 " + (dir_ / "none.txt"), StepResult::kUsage, "is not a file that can be read"},
      {{"ResetFeatureSets /1/0", "LoadFeatureSet /1/0 " + list},
       "PlaceFeaturePoints /1/0 0,0,0 1,1,1 2,2,2",
       StepResult::kUsage,
       "3 points for 2 landmarks still to place"},
      {{"ResetFeatureSets /1/0", "LoadFeatureSet /1/0 " + list, "PlaceFeaturePoints /1/0 0,0,0 1,1,1"},
       "PlaceFeaturePoints /1/0 0,0,0",
       StepResult::kUsage,
       "1 points for 0 landmarks"},
      {{"LoadFeatureSet /1/0 " + list},
       "PlaceFeaturePoints /1/0 0,0,0",
       StepResult::kUsage,
       "ResetFeatureSets starts placing"},
      {{}, "SetCurrentFeaturePoint /1/0 1,1,1", StepResult::kUsage, "no landmark stands at the current position 0"},
      {{}, "FindNamedJoints /2", StepResult::kUsage, "/2"},
      {{}, "FitModelToFeatures /1/0", StepResult::kEngine, ""},
      {{"FindNamedJoints /1/0"}, "PlaceJointsOnFeatures /1/0", StepResult::kEngine, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    // Each case gets its own document, since landmarks placed for one would change how many the
    // next has left.
    Fresh();
    for (const std::string& step : c.before) ASSERT_EQ(Run(step), StepResult::kDone) << step;
    std::string error;
    EXPECT_EQ(Run(c.step, nullptr, &error), c.result);
    // An empty expected text is found in any string, so for the kEngine cases this check passes
    // whatever the message.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    if (c.result == StepResult::kEngine) {
      EXPECT_EQ(gEngineError.errorState, kCrStateNotice);
      EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
    }
    // The engine's error state is global and outlives the document, so a notice left standing
    // would carry into the next case.
    CrClearError();
    // Whether refused or declined, a step must leave the joints at their starting heights.
    for (int32_t role = 0; role < CrMBoneObj::kNamedJoints; ++role)
      EXPECT_EQ(figure_.joints[role]->position.y, kStandingFigureJoints[role].y) << role;
  }
}

}  // namespace
