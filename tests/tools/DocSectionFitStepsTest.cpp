// doccmd's section fits: each step brings its landmarks as a feature list file and points,
// fits the bone object's body sections to them as one step that undo takes back, and
// refuses a path, a file or points that do not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/bone/SkeletonFitting.h"
#include "engine/modeling/selection/ElementGroups.h"
#include "tests/support/MarkedPartFigure.h"
#include "tests/support/SectionFigure.h"
#include "tests/tools/ToolsTestSupport.h"
#include "tools/doccmd/DocOperations.h"

namespace {

using doccmd::StepResult;
using doccmdtest::DoccmdTest;

class DocSectionFitSteps : public DoccmdTest {
 protected:
  StepResult RunSectionStep(CrMDocObj& doc, const std::string& text) {
    doccmd::Step step;
    std::string error;
    bool unknown = false;
    EXPECT_TRUE(doccmd::ParseStep(text, &step, &error, &unknown)) << error;
    std::ostringstream stream;
    return doccmd::RunStep(doc, step, stream, &error);
  }

  // A feature list naming ids, one landmark each (the two values 0).
  std::string FeatureList(const std::string& name, const std::vector<int32_t>& ids) {
    const std::string path = dir_ / name;
    std::ofstream file(path, std::ios::binary);
    for (int32_t id : ids) file << id << "\r\n0\r\n0\r\n";
    return path;
  }
};

bool SameBits(const CrVec3& a, const CrVec3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(DocSectionFitSteps, TheLimbsAndTorsoFitToTheirLandmarksAndUndoTakesItBack) {
  auto doc = std::make_unique<CrMDocObj>();
  SectionFigure f = BuildSectionFigure(doc.get(), SectionShape{.placed = true});
  // The arm's section is told by the named joints, found before the step.
  FindNamedJoints(*f.bones);
  ASSERT_FALSE(CrErrorSet());
  doc->InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  const SectionSnapshot before = TakeSectionSnapshot(f);
  const std::string list = FeatureList("torso.txt", {50, 51, 74, 75, 90, 91});
  // The sections are fitted and rebound after they moved.
  EXPECT_EQ(RunSectionStep(
                *doc, "FitLimbSections /1/0 " + list + " 1.7,4.7,0 1.7,3.5,0 -1,3.5,0 1,3.5,0 0.5,0.8,0 0.5,1.2,0"),
            StepResult::kDone);
  for (int32_t k = 0; k < 4; ++k) {
    const CrVec3 chest = f.InBone(f.body, f.rows[3][k]);
    EXPECT_NEAR(std::fabs(chest.x), 1, 1e-9) << k;
    EXPECT_NEAR(chest.y, 3.5, 1e-9) << k;
    const CrVec3 waist = f.InBone(f.body, f.rows[1][k]);
    EXPECT_NEAR(std::fabs(waist.x - 0.5), 0.2, 1e-9) << k;
    EXPECT_NEAR(waist.y, 1, 1e-9) << k;
    // The arm ring: radius 0.4 -> 0.6 about (1.5, 4), then onto (1.7, 4.1).
    const CrVec3 arm = f.InBone(f.arm, f.armRing[k]);
    EXPECT_NEAR(arm.x, 1.7, 1e-9) << k;
    EXPECT_NEAR(std::fabs(arm.y - 4.1), 0.6, 1e-9) << k;
  }
  EXPECT_EQ(RunSectionStep(*doc, "UndoLastStep"), StepResult::kDone);
  const SectionSnapshot undone = TakeSectionSnapshot(f);
  ASSERT_EQ(undone.positions.size(), before.positions.size());
  for (std::size_t i = 0; i < before.positions.size(); ++i)
    EXPECT_TRUE(SameBits(undone.positions[i], before.positions[i])) << i;
}

TEST_F(DocSectionFitSteps, EndSectionsTakeBackTheShapesKeptEarlierInTheRun) {
  auto doc = std::make_unique<CrMDocObj>();
  MarkedPartFigure f = BuildMarkedPartFigure(doc.get(), MarkedPartShape{});
  doc->InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  const std::string list = FeatureList("ends.txt", {4, 5, 6, 7, 8});
  const std::string points = " 1.5,2,0 -1.5,1,0 0.5,0,0 0,-2,0 -0.5,-3,0";
  ASSERT_EQ(RunSectionStep(*doc, "StoreEndSectionShapes /1/0 " + list + points), StepResult::kDone);
  ASSERT_EQ(RunSectionStep(*doc, "FitEndSections /1/0 " + list + points), StepResult::kDone);
  // Feature 7's section (centre (-0.25, -1) before) lands on the middle of 7 and 8 with the
  // size it had: its corners stay 0.5 apart.
  CrMPtrArray<CrMVertex> last;
  CollectGroupElements(*f.lastSection, f.sectionGroups[3], nullptr, nullptr, &last);
  ASSERT_EQ(last.Count(), 3);
  double xs[2] = {1e9, -1e9}, ys[2] = {1e9, -1e9};
  for (CrMVertex* v : last) {
    const CrVec3 p = f.InBone(f.lastSection, v);
    xs[0] = std::fmin(xs[0], p.x), xs[1] = std::fmax(xs[1], p.x);
    ys[0] = std::fmin(ys[0], p.y), ys[1] = std::fmax(ys[1], p.y);
  }
  EXPECT_NEAR((xs[0] + xs[1]) / 2, -0.25, 1e-9);
  EXPECT_NEAR((ys[0] + ys[1]) / 2, -2.5, 1e-9);
  EXPECT_NEAR(xs[1] - xs[0], 0.5, 1e-9);
  EXPECT_NEAR(ys[1] - ys[0], 0.5, 1e-9);
}

TEST_F(DocSectionFitSteps, WhatDoesNotFitTheStepIsRefused) {
  struct Case {
    const char* what;
    std::string step;
    StepResult result;
    int32_t kind;  // of the engine's record for kEngine
  };
  auto doc = std::make_unique<CrMDocObj>();
  SectionFigure f = BuildSectionFigure(doc.get(), SectionShape{});
  doc->InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  const SectionSnapshot before = TakeSectionSnapshot(f);
  const std::string band = FeatureList("band.txt", {100});
  const std::string damaged = FeatureList("damaged.txt", {500});
  const Case cases[] = {
      {"not a bone object", "FitLimbSections /1/1 " + band + " 0,0,0", StepResult::kUsage, 0},
      {"no such object", "FitEndSections /4 " + band + " 0,0,0", StepResult::kUsage, 0},
      {"no such file", "FitSection100 /1/0 " + std::string(dir_ / "none.txt") + " 0,0,0", StepResult::kUsage, 0},
      {"a point too many", "FitSection100 /1/0 " + band + " 0,0,0 1,1,1", StepResult::kUsage, 0},
      {"a damaged list", "StoreEndSectionShapes /1/0 " + damaged + " 0,0,0", StepResult::kEngine, kCrErrDamaged},
      // The band is backed up where it stands and rebound: done, and saved.
      {"the band", "FitSection100 /1/0 " + band + " 0,0,0", StepResult::kDone, 0},
      {"end sections without them", "FitEndSections /1/0 " + band + " 0,0,0", StepResult::kEngine, kCrNoticeDeclined},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(RunSectionStep(*doc, k.step), k.result) << k.what;
    if (k.result == StepResult::kEngine) {
      EXPECT_EQ(gEngineError.errorKind, k.kind) << k.what;
    }
    CrClearError();
    const SectionSnapshot now = TakeSectionSnapshot(f);
    for (std::size_t i = 0; i < before.positions.size(); ++i)
      EXPECT_TRUE(SameBits(now.positions[i], before.positions[i])) << k.what << " " << i;
  }
}

}  // namespace
