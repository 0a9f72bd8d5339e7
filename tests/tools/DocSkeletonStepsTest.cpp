// doccmd's skeleton steps on characters built in code: a pin with a value and a pin step,
// each body pipeline, moved body vertices rebound, sections and a marked part fitted.
// Each ends done (so doccmd saves it), and the saved document read back and posed puts
// the joints and the body exactly where the same pose puts them in the document the
// steps ran on: nothing the steps did lives outside the file.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/CrMPose.h"
#include "engine/bone/Posing.h"
#include "engine/bone/SkeletonEditing.h"
#include "engine/bone/SkeletonFitting.h"
#include "engine/document/commands/CharacterPoses.h"
#include "engine/document/commands/Characters.h"
#include "tests/support/MarkedPartFigure.h"
#include "tests/support/SectionFigure.h"
#include "tests/tools/ToolsTestSupport.h"
#include "tools/doccmd/DocOperations.h"

namespace {

using doccmd::StepResult;
using doccmdtest::DoccmdTest;

// Every bone object's joints and every mesh's vertices, in document order.
std::vector<CrVec3> SkeletonStepsPositions(CrMDocObj& doc) {
  std::vector<CrVec3> out;
  CrMMeshArray meshes;
  doc.CollectMeshObjects(&doc, &meshes);
  for (CrMMeshObj* mesh : meshes)
    for (CrMVertex* v : *mesh->VertexList()) out.push_back(v->position);
  return out;
}

CrMBoneObj* FirstBoneObject(CrMDocObj& doc) {
  CrMMeshArray meshes;
  doc.CollectMeshObjects(&doc, &meshes);
  for (CrMMeshObj* mesh : meshes)
    if (mesh->IsBoneObject()) return static_cast<CrMBoneObj*>(mesh);
  return nullptr;
}

class DocSkeletonSteps : public DoccmdTest {
 protected:
  StepResult RunSkeletonStep(CrMDocObj& doc, const std::string& text) {
    doccmd::Step step;
    std::string error;
    bool unknown = false;
    EXPECT_TRUE(doccmd::ParseStep(text, &step, &error, &unknown)) << error;
    std::ostringstream stream;
    return doccmd::RunStep(doc, step, stream, &error);
  }

  // Runs the steps on doc (each must be done), saves it, poses doc and the document read
  // back alike (the first bone's turn about z and x changed), and compares every joint
  // and vertex.
  void ExpectSavedAsPosed(CrMDocObj& doc, const std::vector<std::string>& steps, const std::string& what) {
    SCOPED_TRACE(what);
    // Posing takes bound characters only.
    FirstBoneObject(doc)->SetFlag(true);
    for (const std::string& text : steps) {
      ASSERT_EQ(RunSkeletonStep(doc, text), StepResult::kDone) << text;
      ASSERT_EQ(gEngineError.errorState, 0) << text;
    }
    const std::string path = dir_ / (what + ".qxt");
    doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    doctest::WriteDocumentFile(path, &doc, -5);
    CrMBoneObj* bones = FirstBoneObject(doc);
    ASSERT_NE(bones, nullptr);
    CrMPose pose;
    FillPoseRecord(*bones, &pose);
    ASSERT_FALSE(CrErrorSet());
    pose.GetBones()[0].angles[2] += 0.4;
    pose.GetBones()[0].angles[0] += 0.2;
    ASSERT_EQ(ApplyPose(doc, pose, nullptr, CrPoseGround::kKeepTransforms), 0);
    const std::vector<CrVec3> before = SkeletonStepsPositions(doc);

    std::unique_ptr<DocHolder> holder = Load(path);
    CrMDocObj& read = *holder->GetDocument();
    ASSERT_EQ(ApplyPose(read, pose, nullptr, CrPoseGround::kKeepTransforms), 0);
    const std::vector<CrVec3> after = SkeletonStepsPositions(read);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
      EXPECT_NEAR(after[i].x, before[i].x, 1e-9) << i;
      EXPECT_NEAR(after[i].y, before[i].y, 1e-9) << i;
      EXPECT_NEAR(after[i].z, before[i].z, 1e-9) << i;
    }
  }

  static std::unique_ptr<CrMDocObj> Sample() {
    auto doc = std::make_unique<CrMDocObj>();
    doccmdtest::AddTwoSquares(doc.get());
    SampleCharacter c = AddSampleCharacter(doc.get());
    // The sample's pin names a joint the skeleton has not got, which no pose would fit.
    c.bones->PinList().RemoveEntry(0);
    doc->InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    return doc;
  }
};

TEST_F(DocSkeletonSteps, APinValueAndAPinStepAreSavedAsPosed) {
  auto doc = Sample();
  CrMBoneObj* bones = FirstBoneObject(*doc);
  ExpectSavedAsPosed(*doc, {"ApplyPinValue 1", "RunPinStep"}, "pins");
  EXPECT_TRUE(HasLengthFactors(*bones));
}

TEST_F(DocSkeletonSteps, MovedBodyVerticesReboundAreSavedAsPosed) {
  auto doc = Sample();
  ExpectSavedAsPosed(*doc,
                     {"SelectElements /3/1 vertices 1", "MoveSelectedVertices 0,0.1,0 0", "RebindMovedVerticesAll 0"},
                     "rebound");
}

TEST_F(DocSkeletonSteps, EachBodyPipelineIsSavedAsPosed) {
  for (const char* pipeline : {"RunBodyPipelineA", "RunBodyPipelineB"}) {
    auto doc = std::make_unique<CrMDocObj>();
    MarkedPartFigure f = BuildMarkedPartFigure(doc.get(), MarkedPartShape{.placed = true});
    doc->InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    ExpectSavedAsPosed(*doc, {pipeline}, pipeline);
    // The magenta part is bound to the red bone alone by pipeline A.
    f.bones->NumberBodyVertices();
    const CrMBoneInfluence* part = f.bones->VertexInfluence(f.points[0]);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->fixed, std::string(pipeline) == "RunBodyPipelineA" ? 1 : 0) << pipeline;
  }
}

TEST_F(DocSkeletonSteps, AFittedMarkedPartIsSavedAsPosed) {
  auto doc = std::make_unique<CrMDocObj>();
  MarkedPartFigure f = BuildMarkedPartFigure(doc.get(), MarkedPartShape{.placed = true});
  doc->InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  ExpectSavedAsPosed(*doc, {"FitMarkedPartToBody"}, "marked");
}

TEST_F(DocSkeletonSteps, AFittedMarkedPartKeepsItsShapeUnderAPose) {
  // A pose that changes nothing leaves the fitted part where the fit put it, instead of
  // the shape it had before the fit.
  auto doc = std::make_unique<CrMDocObj>();
  MarkedPartFigure f = BuildMarkedPartFigure(doc.get(), MarkedPartShape{});
  doc->InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  f.bones->SetFlag(true);
  ASSERT_EQ(RunSkeletonStep(*doc, "FitMarkedPartToBody"), StepResult::kDone);
  std::vector<CrVec3> fitted;
  for (CrMVertex* v : f.points) fitted.push_back(f.InBone(f.part, v));
  CrMPose pose;
  FillPoseRecord(*f.bones, &pose);
  ASSERT_EQ(ApplyPose(*doc, pose, nullptr, CrPoseGround::kKeepTransforms), 0);
  for (int32_t i = 0; i < 6; ++i) {
    const CrVec3 now = f.InBone(f.part, f.points[i]);
    EXPECT_NEAR(now.x, fitted[i].x, 1e-9) << i;
    EXPECT_NEAR(now.y, fitted[i].y, 1e-9) << i;
    EXPECT_NEAR(now.z, fitted[i].z, 1e-9) << i;
  }
}

TEST_F(DocSkeletonSteps, FittedSectionsAreSavedAsPosed) {
  auto doc = std::make_unique<CrMDocObj>();
  SectionFigure f = BuildSectionFigure(doc.get(), SectionShape{.placed = true});
  FindNamedJoints(*f.bones);
  ASSERT_FALSE(CrErrorSet());
  doc->InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  const std::string list = dir_ / "torso.txt";
  {
    std::ofstream file(list, std::ios::binary);
    for (int32_t id : {50, 51, 74, 75, 90, 91}) file << id << "\r\n0\r\n0\r\n";
  }
  ExpectSavedAsPosed(
      *doc, {"FitLimbSections /1/0 " + list + " 1.7,4.7,0 1.7,3.5,0 -1,3.5,0 1,3.5,0 0.5,0.8,0 0.5,1.2,0"}, "sections");
}

TEST_F(DocSkeletonSteps, ABodyVertexMovedAtAPoseIsTakenUpByTheEditPassAndSaved) {
  auto doc = Sample();
  ExpectSavedAsPosed(*doc,
                     {"AllBoneObjectsAccept /3/0", "SelectElements /3/1 vertices 1", "MoveSelectedVertices 0,0.1,0 0",
                      "RunBoneEditOnBound", "RunBoneEditPass /3/0"},
                     "edit-pass");
  std::string error;
  doccmd::Step step;
  bool unknown = false;
  ASSERT_TRUE(doccmd::ParseStep("RunBoneEditPass /3/1", &step, &error, &unknown)) << error;
  std::ostringstream stream;
  EXPECT_EQ(doccmd::RunStep(*doc, step, stream, &error), StepResult::kUsage);
}

}  // namespace
