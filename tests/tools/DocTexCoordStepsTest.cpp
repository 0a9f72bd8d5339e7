// doccmd's texture-coordinate steps: each document command of the editor runs as a step
// on two meshes sharing a picture, the marks carrying from step to step, and a command
// line whose written document holds the moved coordinates.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/modeling/texcoords/FaceTextureCoords.h"
#include "tests/tools/ToolsTestSupport.h"
#include "tools/doccmd/DocOperations.h"

namespace {

using doccmd::StepResult;
using doccmdtest::DoccmdTest;

class DocTexCoordSteps : public DoccmdTest {
 protected:
  void SetUp() override {
    DoccmdTest::SetUp();
    gEngine.textureSwitch = 1;
  }

  // Children 1 and 2: unit squares whose materials share a 2 x 2 picture (colours their
  // own), each corner's coordinates half its position; child 3 a square of a plain
  // material.
  static std::unique_ptr<CrMDocObj> TexturedSample() {
    auto doc = std::make_unique<CrMDocObj>();
    for (int k = 0; k < 2; ++k) {
      const double colour[3] = {0.25 * k, 0.5, 0.75};
      CrMMeshObj* mesh = doctest::AddSquareMesh(doc.get(), colour, 1.0);
      CrMShader* material = mesh->ShaderList()->First();
      material->imageWidth = material->imageHeight = 2;
      material->pixels = static_cast<uint8_t*>(CrAlloc(16));
      for (int i = 0; i < 16; ++i) material->pixels[i] = static_cast<uint8_t>(i * 16);
      for (CrMFace* f : *mesh->FaceList()) {
        f->SetShader(material);
        CrMVertex* c[3];
        f->GetVertices(c);
        const double uv[6] = {c[0]->position.x / 2, c[0]->position.y / 2, c[1]->position.x / 2,
                              c[1]->position.y / 2, c[2]->position.x / 2, c[2]->position.y / 2};
        f->SetTexCoords(uv);
      }
    }
    constexpr double kPlain[3] = {0.5, 0.5, 0.5};
    doctest::AddSquareMesh(doc.get(), kPlain, 1.0);
    doc->InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    return doc;
  }

  StepResult Step(CrMDocObj& doc, const std::string& text, std::string* answer = nullptr) {
    doccmd::Step step;
    std::string error;
    bool unknown = false;
    EXPECT_TRUE(doccmd::ParseStep(text, &step, &error, &unknown)) << error;
    std::ostringstream out;
    const StepResult result = doccmd::RunStep(doc, step, out, &error);
    if (answer) *answer = out.str();
    EXPECT_NE(result, StepResult::kUsage) << error;
    return result;
  }

  // The coordinates of the corner at position (x, y) on every face of a child that has it.
  static std::vector<CrUVPoint> UVsAt(CrMDocObj& doc, int child, double x, double y) {
    std::vector<CrUVPoint> out;
    auto* mesh = static_cast<CrMMeshObj*>(doc.GetChild(child));
    for (CrMFace* f : *mesh->FaceList()) {
      CrMVertex* c[3];
      f->GetVertices(c);
      for (int i = 0; i < 3; ++i)
        if (c[i]->position.x == x && c[i]->position.y == y)
          out.push_back({f->texCoords->uv[2 * i], f->texCoords->uv[2 * i + 1]});
    }
    return out;
  }
};

TEST_F(DocTexCoordSteps, EveryCommandRunsAsAStepOverBothMeshesOfThePicture) {
  auto doc = TexturedSample();
  std::string answer;
  // The lower left corners (0, 0) of both meshes, two faces each.
  ASSERT_EQ(Step(*doc, "MarkUVsInRect /1 0 -0.1 -0.1 0.1 0.1 0"), StepResult::kDone);
  ASSERT_EQ(Step(*doc, "OffsetUVs /2 0 0.25 0.5"), StepResult::kDone);
  for (int child : {1, 2})
    for (const CrUVPoint& p : UVsAt(*doc, child, 0, 0)) {
      EXPECT_EQ(p.u, 0.25) << child;
      EXPECT_EQ(p.v, 0.5) << child;
    }
  ASSERT_EQ(Step(*doc, "MarkedUVCentre /1 0", &answer), StepResult::kDone);
  EXPECT_EQ(answer, "MarkedUVCentre /1 0: 0.25,0.5\n");
  // Both meshes' corners lie at the same distance: the earlier mesh's two are picked.
  ASSERT_EQ(Step(*doc, "PickUV /1 0 0.26 0.5 0.1", &answer), StepResult::kDone);
  EXPECT_EQ(answer, "PickUV /1 0 0.26 0.5 0.1: /1 2\n");
  ASSERT_EQ(Step(*doc, "PickUV /1 0 9 9 0.1", &answer), StepResult::kDone);
  EXPECT_EQ(answer, "PickUV /1 0 9 9 0.1: none\n");
  // The upper right corner (0.5, 0.5) of the first mesh joins the marks: four marked
  // corners at u 0.25 and two at 0.5 put the centre at u 1/3.
  ASSERT_EQ(Step(*doc, "MarkUVPicks /1 0 0.5 0.5 0.01 1", &answer), StepResult::kDone);
  EXPECT_EQ(answer, "MarkUVPicks /1 0 0.5 0.5 0.01 1: /1 2\n");
  ASSERT_EQ(Step(*doc, "FlipMarkedUVs /1 0 0"), StepResult::kDone);
  EXPECT_NEAR(UVsAt(*doc, 1, 1, 1)[0].u, 1.0 / 6, 1e-12);
  EXPECT_NEAR(UVsAt(*doc, 1, 0, 0)[0].u, 5.0 / 12, 1e-12);
  EXPECT_NEAR(UVsAt(*doc, 2, 0, 0)[0].u, 5.0 / 12, 1e-12);
  EXPECT_EQ(UVsAt(*doc, 2, 1, 1)[0].u, 0.5) << "the pick marked on the first mesh only";
  EXPECT_EQ(UVsAt(*doc, 2, 1, 1)[0].v, 0.5);
  ASSERT_EQ(Step(*doc, "CollapseMarkedUVs /1 0"), StepResult::kDone);
  ASSERT_EQ(Step(*doc, "MarkedUVCentre /2 0", &answer), StepResult::kDone);
  EXPECT_EQ(answer, "MarkedUVCentre /2 0: 0.333333,0.5\n");
  EXPECT_NEAR(UVsAt(*doc, 2, 0, 0)[0].u, 1.0 / 3, 1e-12);
  EXPECT_NEAR(UVsAt(*doc, 1, 1, 1)[0].u, 1.0 / 3, 1e-12);
  ASSERT_EQ(Step(*doc, "RotateUVs /1 0 1.5"), StepResult::kDone);
  ASSERT_EQ(Step(*doc, "ScaleUVs /1 0 2 2"), StepResult::kDone);
  ASSERT_EQ(Step(*doc, "SplitMarkedUVs /1 0"), StepResult::kDone);
  const std::vector<CrUVPoint> split = UVsAt(*doc, 1, 0, 0);
  ASSERT_EQ(split.size(), 2u);
  EXPECT_NEAR(std::fabs(split[0].u - split[1].u), 1e-7, 1e-12);
  ASSERT_EQ(Step(*doc, "HasUVOutOfRange /1 0", &answer), StepResult::kDone);
  EXPECT_EQ(answer, "HasUVOutOfRange /1 0: false\n");

  // Marks to the selection and back, then cleared.
  ASSERT_EQ(Step(*doc, "SelectFromUVMarks /1 0"), StepResult::kDone);
  auto* first = static_cast<CrMMeshObj*>(doc->GetChild(1));
  int selected = 0;
  for (CrMVertex* v : *first->VertexList()) selected += (v->flags & CrMVertex::kSelected) != 0;
  EXPECT_EQ(selected, 2);
  ASSERT_EQ(Step(*doc, "ClearUVMarks /1 0"), StepResult::kDone);
  ASSERT_EQ(Step(*doc, "MarkedUVCentre /1 0", &answer), StepResult::kDone);
  EXPECT_EQ(answer, "MarkedUVCentre /1 0: 0,0\n");
  ASSERT_EQ(Step(*doc, "MarkUVsFromSelection /1 0"), StepResult::kDone);
  int marked = 0;
  for (CrMFace* f : *first->FaceList())
    for (int i = 0; i < 3; ++i) marked += f->HasCornerMark(i);
  EXPECT_EQ(marked, 4);
}

TEST_F(DocTexCoordSteps, AMaterialTheMeshDoesNotHaveIsAUsageError) {
  auto doc = TexturedSample();
  doccmd::Step step;
  std::string error;
  bool unknown = false;
  ASSERT_TRUE(doccmd::ParseStep("OffsetUVs /1 3 0.5 0.5", &step, &error, &unknown));
  std::ostringstream out;
  EXPECT_EQ(doccmd::RunStep(*doc, step, out, &error), StepResult::kUsage);
  EXPECT_NE(error.find("material 3 does not exist (the mesh has 1)"), std::string::npos) << error;
  // The plain material's meshes have no coordinates: the commands find nothing to do.
  EXPECT_EQ(Step(*doc, "MarkUVsInRect /3 0 -1 -1 2 2 1"), StepResult::kDone);
  EXPECT_EQ(Step(*doc, "OffsetUVs /3 0 0.5 0.5"), StepResult::kDone);
  EXPECT_FALSE(CrErrorSet());
}

TEST_F(DocTexCoordSteps, TheWrittenDocumentHoldsTheMovedCoordinates) {
  auto doc = TexturedSample();
  const std::string in = dir_ / "in.qxt";
  const std::string out = dir_ / "out.qxt";
  doctest::WriteDocumentFile(in, doc.get(), -5);
  const doccmdtest::CommandRun run =
      Run({in, out, "MarkUVsInRect /1 0 0.4 0.4 0.6 0.6 0", "OffsetUVs /1 0 -0.125 0.25"});
  ASSERT_EQ(run.status, doccmd::kExitOk) << run.err;
  std::unique_ptr<DocHolder> holder = Load(out);
  CrMDocObj* loaded = holder->GetDocument();
  ASSERT_NE(loaded, nullptr);
  for (int child : {1, 2}) {
    const std::vector<CrUVPoint> moved = UVsAt(*loaded, child, 1, 1);
    ASSERT_FALSE(moved.empty());
    for (const CrUVPoint& p : moved) {
      EXPECT_EQ(p.u, 0.375) << child;
      EXPECT_EQ(p.v, 0.75) << child;
    }
    EXPECT_EQ(UVsAt(*loaded, child, 1, 0)[0].u, 0.5) << child;
  }
}

}  // namespace
