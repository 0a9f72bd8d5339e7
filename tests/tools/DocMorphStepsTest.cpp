// doccmd's morph and animation steps: two textured squares sharing a morph target made
// from selected vertices, shapes captured, renamed, reordered and put on at weights 0,
// 0.5 and 1 with the positions, texture coordinates and materials worked out by hand;
// the morphs copied and pasted into a second document and deleted; an animation of
// morph and pose keys added and moved by steps, played at three frames, saved, read
// back and played again to the same places. Every saved document read back and saved
// again gives the same bytes and the same docdump --json.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/CrMPose.h"
#include "engine/bone/Posing.h"
#include "engine/document/CrMCopyBuffer.h"
#include "engine/document/commands/AnimationCommands.h"
#include "engine/document/commands/CharacterPoses.h"
#include "engine/document/commands/MorphCommands.h"
#include "engine/model/CrMShader.h"
#include "tests/tools/ToolsTestSupport.h"
#include "tools/doccmd/DocOperations.h"

namespace {

using doccmd::StepResult;
using doccmdtest::DoccmdTest;
using viewertest::ReadFile;

class DocMorphSteps : public DoccmdTest {
 protected:
  void SetUp() override {
    DoccmdTest::SetUp();
    gEngine.textureSwitch = 1;
  }

  // Children 1 and 2: unit squares (corners in list order (0, 1), (1, 1), (1, 0), (0, 0))
  // whose own materials share a 2 x 2 picture and differ in colour, each corner's
  // coordinates half its position.
  static std::unique_ptr<CrMDocObj> TwoTexturedSquares() {
    auto doc = std::make_unique<CrMDocObj>();
    for (int k = 0; k < 2; ++k) {
      const double colour[3] = {0.25 + 0.5 * k, 0.5, 0.75};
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
    doc->InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    return doc;
  }

  // Runs one step; its answer (what follows "step: "), or "" without one. The test fails
  // when the step does not end as expected.
  std::string Step(CrMDocObj& doc, const std::string& text, StepResult expected = StepResult::kDone) {
    doccmd::Step step;
    std::string error;
    bool unknown = false;
    EXPECT_TRUE(doccmd::ParseStep(text, &step, &error, &unknown)) << text << ": " << error;
    std::ostringstream out;
    const StepResult result = doccmd::RunStep(doc, step, out, &error);
    EXPECT_EQ(result, expected) << text << ": " << error << " (" << gEngine.errorState << ", " << gEngine.errorKind
                                << ")";
    if (result == StepResult::kEngine) CrClearError();
    const std::string answer = out.str();
    const std::string head = text + ": ";
    if (answer.rfind(head, 0) != 0) return "";
    return answer.substr(head.size(), answer.size() - head.size() - 1);
  }

  static CrMMeshObj* MeshAt(CrMDocObj& doc, int child) { return static_cast<CrMMeshObj*>(doc.GetChild(child)); }

  static CrVec3 Corner(CrMDocObj& doc, int child, int index) {
    int i = 0;
    for (CrMVertex* v : *MeshAt(doc, child)->VertexList())
      if (i++ == index) return v->position;
    ADD_FAILURE() << "no vertex " << index;
    return {};
  }

  // The u coordinate of the corner standing on vertex `index` of a child, on every face
  // that has it.
  static std::vector<double> UsAt(CrMDocObj& doc, int child, int index) {
    CrMMeshObj* mesh = MeshAt(doc, child);
    int i = 0;
    CrMVertex* vertex = nullptr;
    for (CrMVertex* v : *mesh->VertexList())
      if (i++ == index) vertex = v;
    std::vector<double> out;
    for (CrMFace* f : *mesh->FaceList()) {
      CrMVertex* c[3];
      f->GetVertices(c);
      for (int k = 0; k < 3; ++k)
        if (c[k] == vertex) out.push_back(f->texCoords->uv[2 * k]);
    }
    return out;
  }

  // The colour of the material on the faces of a child (all its faces share one).
  static double FaceRed(CrMDocObj& doc, int child) {
    return MeshAt(doc, child)->FaceList()->First()->GetShader()->diffuseColour[0];
  }

  // Every vertex of every mesh, in collection order.
  static std::vector<CrVec3> AllPositions(CrMDocObj& doc) {
    CrMMeshArray meshes;
    doc.CollectMeshObjects(&doc, &meshes);
    std::vector<CrVec3> out;
    for (CrMMeshObj* mesh : meshes)
      for (CrMVertex* v : *mesh->VertexList()) out.push_back(v->position);
    return out;
  }

  static bool SamePlaces(const std::vector<CrVec3>& a, const std::vector<CrVec3>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::fabs(a[i].x - b[i].x) > 1e-9 || std::fabs(a[i].y - b[i].y) > 1e-9 || std::fabs(a[i].z - b[i].z) > 1e-9)
        return false;
    return true;
  }

  // doc written to name, read back and saved again by doccmd, and that read back and
  // saved once more: the two saves hold the same bytes and docdump tells the same of
  // them. The path of the first save.
  std::string SaveAndCheck(CrMDocObj& doc, const std::string& name) {
    const std::string written = dir_ / (name + ".in.qxt");
    const std::string first = dir_ / (name + ".qxt");
    const std::string second = dir_ / (name + ".again.qxt");
    doctest::WriteDocumentFile(written, &doc, -5);
    EXPECT_EQ(Run({written, first}).status, 0);
    EXPECT_EQ(Run({first, second}).status, 0);
    EXPECT_EQ(ReadFile(first), ReadFile(second)) << name;
#ifdef CR_DOCDUMP_PATH
    const doccmdtest::CommandRun a = Program(CR_DOCDUMP_PATH, "--json '" + first + "'");
    const doccmdtest::CommandRun b = Program(CR_DOCDUMP_PATH, "--json '" + second + "'");
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, b.out);
    EXPECT_NE(a.out.find("\"morphTargets\":"), std::string::npos);
#endif
    return first;
  }
};

TEST_F(DocMorphSteps, TwoMeshesShareATargetWhoseShapesGoOnAtTheirWeights) {
  auto doc = TwoTexturedSquares();
  CrMDocObj& d = *doc;
  ASSERT_EQ(Corner(d, 1, 0).y, 1.0);
  ASSERT_EQ(Corner(d, 1, 1).x, 1.0);
  const double redA = FaceRed(d, 1), redB = FaceRed(d, 2);

  // "face": the top corners of both squares (ids 0, 1 on A, 2, 3 on B), no material.
  Step(d, "SelectElements /1 vertices 0,1");
  Step(d, "SelectElements /2 vertices 0,1");
  EXPECT_EQ(Step(d, "CreateMorphSet face 0"), "0");
  // "smile": the top corners up by 0.5, shifting the texture by a quarter at weight 1.
  Step(d, "SelectMorphSet face 0");
  Step(d, "MoveSelectedVertices 0,0.5,0 0");
  EXPECT_EQ(Step(d, "NewShape face smile 1 0.25 0"), "0");
  EXPECT_EQ(UsAt(d, 1, 1), (std::vector<double>{0.25, 0.25})) << "captured as at weight 1: 0.5 - 0.25";
  Step(d, "ResetMorphSet face 2");
  EXPECT_EQ(Corner(d, 1, 0).y, 1.0);
  EXPECT_EQ(UsAt(d, 1, 1), (std::vector<double>{0.5, 0.5}));
  // "wide": the top right corners out by 0.5.
  Step(d, "SelectElements /1 vertices 1");
  Step(d, "SelectElements /2 vertices 1");
  Step(d, "MoveSelectedVertices 0.5,0,0 0");
  EXPECT_EQ(Step(d, "NewShape face wide 0 0 0"), "0");
  Step(d, "ResetMorphSet face 2");
  // "tint": every corner, with the squares' own materials, which differ: answer 1. Its
  // shape "blue" moves nothing and takes the material the last mesh shows, B's.
  Step(d, "SelectElements /1 faces all");
  Step(d, "SelectElements /2 faces all");
  EXPECT_EQ(Step(d, "CreateMorphSet tint 1"), "1");
  EXPECT_EQ(Step(d, "NewShape tint blue 0 0 0"), "0");
  EXPECT_EQ(Step(d, "CheckMorphSet face 2"), "0");
  EXPECT_EQ(Step(d, "CheckMorphSet tint 2"), "0");

  // Renamed and reordered.
  Step(d, "RenameShape face smile grin");
  Step(d, "RenameMorphSet face mouth");
  Step(d, "MoveShape mouth wide grin");
  EXPECT_EQ(FindMorph(d, "face", "grin"), nullptr);
  EXPECT_EQ(GetMorphIndex(d, "mouth"), 0);
  Step(d, "MoveInOrder mouth tint");
  EXPECT_EQ(GetMorphIndex(d, "mouth"), 1);
  EXPECT_EQ(GetMorphIndex(d, "tint"), 0);
  std::string order;
  for (CrMMorph* m : *d.MorphList()) order += std::string(m->GetName()) + "/" + m->GetShapeName() + " ";
  EXPECT_EQ(order, "tint/blue mouth/grin mouth/wide ");

  // Put on at 0, 0.5 and 1: tint first (from its base, every corner), then both mouth
  // shapes. Top left (0, 1) goes to (0, 1 + 0.5 w), top right (1, 1) to (1 + 0.5 w,
  // 1 + 0.5 w); the top corners' u loses 0.25 w; from 0.5 on A shows B's material.
  for (double w : {0.0, 0.5, 1.0}) {
    SCOPED_TRACE(w);
    std::ostringstream weight;
    weight << w;
    Step(d, "ApplyShapes tint 2 blue " + weight.str());
    Step(d, "ApplyShapes mouth 2 grin " + weight.str() + " wide " + weight.str());
    for (int child : {1, 2}) {
      EXPECT_EQ(Corner(d, child, 0).x, 0.0);
      EXPECT_EQ(Corner(d, child, 0).y, 1 + 0.5 * w);
      EXPECT_EQ(Corner(d, child, 1).x, 1 + 0.5 * w);
      EXPECT_EQ(Corner(d, child, 1).y, 1 + 0.5 * w);
      EXPECT_EQ(Corner(d, child, 2).y, 0.0);
      EXPECT_EQ(Corner(d, child, 3).x, 0.0);
      EXPECT_EQ(UsAt(d, child, 0), (std::vector<double>{-0.25 * w}));
      EXPECT_EQ(UsAt(d, child, 1), (std::vector<double>{0.5 - 0.25 * w, 0.5 - 0.25 * w}));
      EXPECT_EQ(UsAt(d, child, 2), (std::vector<double>{0.5}));
    }
    EXPECT_EQ(FaceRed(d, 1), w >= 0.5 ? redB : redA);
    EXPECT_EQ(FaceRed(d, 2), redB);
    EXPECT_EQ(FindMorph(d, "mouth", "grin")->GetWeight(), w);
  }
  // Undo takes the last apply back: tint had put every corner on its base, and the
  // texture still carries the shift of weight 0.5.
  Step(d, "UndoLastStep");
  EXPECT_EQ(Corner(d, 1, 1).x, 1.0);
  EXPECT_EQ(Corner(d, 1, 1).y, 1.0);
  EXPECT_EQ(UsAt(d, 1, 0), (std::vector<double>{-0.125}));
  Step(d, "ApplyShapes mouth 2 grin 1 wide 1");
  const std::vector<CrVec3> atOne = AllPositions(d);

  // Saved as it stands, read back to the same places.
  const std::string saved = SaveAndCheck(d, "morphs");
  std::unique_ptr<DocHolder> holder = Load(saved);
  CrMDocObj& second = *holder->GetDocument();
  EXPECT_TRUE(SamePlaces(AllPositions(second), atOne));

  // Copied and pasted into the second document after its own shapes are gone.
  Step(d, "CopyMorphsToBuffer");
  for (const char* shape : {"mouth grin", "mouth wide", "tint blue"}) Step(second, std::string("DeleteShape ") + shape);
  EXPECT_EQ(MorphCount(second), 0);
  EXPECT_EQ(Step(second, "PasteMorphs"), "0");
  std::string pasted;
  for (CrMMorph* m : *second.MorphList()) pasted += std::string(m->GetName()) + "/" + m->GetShapeName() + " ";
  EXPECT_EQ(pasted, order);
  Step(second, "ApplyShapes mouth 2 grin 0.5 wide 0.5");
  EXPECT_EQ(Corner(second, 1, 1).x, 1.25);
  EXPECT_EQ(Corner(second, 2, 0).y, 1.25);
  EXPECT_EQ(Step(second, "PasteMorphs"), "2");
  SaveAndCheck(second, "pasted");

  // Deleted: the shapes, then the target; the other target stays whole.
  Step(d, "DeleteShape mouth grin");
  Step(d, "DeleteShape mouth wide");
  Step(d, "DeleteMorphSet mouth");
  EXPECT_EQ(Step(d, "CheckMorphSet mouth 2"), "1");
  EXPECT_EQ(MeshAt(d, 1)->MorphSetCount(), 1);
  EXPECT_EQ(GetMorphIndex(d, "tint"), 0);
  EXPECT_EQ(Step(d, "CheckMorphSet tint 2"), "0");
  SaveAndCheck(d, "deleted");
}

TEST_F(DocMorphSteps, BadNamesAndSelectionsAreRefusedAndChangeNothing) {
  auto doc = TwoTexturedSquares();
  CrMDocObj& d = *doc;
  Step(d, "SelectElements /1 vertices 0,1");
  Step(d, "CreateMorphSet face 0");
  Step(d, "NewShape face smile 0 0 0");
  struct Case {
    const char* step;
    int32_t kind;
  };
  const Case cases[] = {
      {"CreateMorphSet face 0", kCrErrNameInUse},     {"CreateMorphSet other 0", kCrErrNoMeshSelected},
      {"NewShape face smile 0 0 0", kCrErrNameInUse}, {"NewShape none smile 0 0 0", kCrNoticeDeclined},
      {"RenameShape face none x", kCrNoticeDeclined}, {"RenameMorphSet none x", kCrNoticeDeclined},
      {"DeleteShape face none", kCrNoticeDeclined},   {"DeleteMorphSet none", kCrNoticeDeclined},
      {"MoveInOrder face none", kCrNoticeDeclined},   {"AddTrackKey 0 0", kCrNoticeDeclined},
      {"MoveTrackKey 0 0 5", kCrNoticeDeclined}};
  const std::vector<CrVec3> before = AllPositions(d);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    doccmd::Step step;
    std::string error;
    bool unknown = false;
    ASSERT_TRUE(doccmd::ParseStep(c.step, &step, &error, &unknown)) << error;
    std::ostringstream out;
    EXPECT_EQ(doccmd::RunStep(d, step, out, &error), StepResult::kEngine);
    EXPECT_EQ(gEngine.errorKind, c.kind);
    CrClearError();
    EXPECT_EQ(MorphCount(d), 1);
    EXPECT_EQ(MeshAt(d, 1)->MorphSetCount(), 1);
    EXPECT_TRUE(SamePlaces(AllPositions(d), before));
  }
  // A weight that is no number is a malformed step.
  doccmd::Step step;
  std::string error;
  bool unknown = false;
  EXPECT_FALSE(doccmd::ParseStep("ApplyShapes face 2 smile nan", &step, &error, &unknown));
}

TEST_F(DocMorphSteps, AnAnimationOfMorphAndPoseKeysPlaysTheSameAfterItIsReadBack) {
  auto doc = TwoTexturedSquares();
  CrMDocObj& d = *doc;
  SampleCharacter c = AddSampleCharacter(&d);
  // The sample's pin names a joint the skeleton has not got, which no pose would fit.
  c.bones->PinList().RemoveEntry(0);
  d.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  Step(d, "SelectElements /1 vertices 0,1");
  Step(d, "CreateMorphSet face 0");
  Step(d, "SelectMorphSet face 0");
  Step(d, "MoveSelectedVertices 0,1,0 0");
  Step(d, "NewShape face up 0 0 0");
  Step(d, "ResetMorphSet face 2");

  // One animation of the view (there is none yet), one of the square with its morph
  // track, one of the character with its pose track; first keys at frame 0.
  Step(d, "SelectObjects /1 /3");
  EXPECT_EQ(Step(d, "AnimateSelection 0"), "true");
  ASSERT_EQ(d.AnimList()->Count(), 3);
  ASSERT_EQ(TrackCount(d), 3);
  const CrMAnimTrack* morphTrack = FindTrackById(d, 1, nullptr);
  const CrMAnimTrack* poseTrack = FindTrackById(d, 2, nullptr);
  ASSERT_TRUE(morphTrack && poseTrack);
  EXPECT_EQ(morphTrack->GetKind(), kCrTrackMorph);
  EXPECT_STREQ(morphTrack->Name(), "face");
  EXPECT_EQ(poseTrack->GetKind(), kCrTrackPose);

  // Keys at frame 10: the shape at weight 1, the upper bone turned.
  Step(d, "ApplyShapes face 2 up 1");
  Step(d, "AddTrackKey 1 10");
  CrMPose pose;
  FillPoseRecord(*c.bones, &pose);
  pose.GetBones()[c.bones->FindBoneRecord(c.upper) - &c.bones->BoneRecords()[0]].angles[2] = 0.5;
  ApplyPose(d, pose, nullptr, CrPoseGround::kKeepTransforms);
  ASSERT_EQ(gEngine.errorState, 0);
  Step(d, "AddTrackKey 2 10");
  for (int frame : {0, 10}) Step(d, "SetTrackKeyInterpolation 1 " + std::to_string(frame) + " 1");
  // The morph key moves on to 20: halfway there the shape weighs 0.5.
  Step(d, "MoveTrackKey 1 10 20");
  EXPECT_EQ(Step(d, "FindTrackKey 1 20"), "1");
  EXPECT_EQ(Step(d, "FindTrackKey 1 10"), "-1");

  std::vector<std::vector<CrVec3>> played;
  for (int frame : {0, 10, 20}) {
    Step(d, "PlayFrame " + std::to_string(frame));
    played.push_back(AllPositions(d));
    const double y = 1 + frame / 20.0;
    EXPECT_NEAR(Corner(d, 1, 0).y, y, 1e-12) << frame;
    EXPECT_NEAR(Corner(d, 1, 1).y, y, 1e-12) << frame;
  }
  // The character turns between 0 and 10, and stands so after its last key.
  const size_t bodyStart = 8;  // behind the two squares' corners
  const std::vector<CrVec3> body0(played[0].begin() + bodyStart, played[0].end());
  const std::vector<CrVec3> body10(played[1].begin() + bodyStart, played[1].end());
  const std::vector<CrVec3> body20(played[2].begin() + bodyStart, played[2].end());
  EXPECT_FALSE(SamePlaces(body0, body10));
  EXPECT_TRUE(SamePlaces(body10, body20));

  const std::string saved = SaveAndCheck(d, "animated");
  std::unique_ptr<DocHolder> holder = Load(saved);
  CrMDocObj& again = *holder->GetDocument();
  ASSERT_EQ(TrackCount(again), 3);
  const int frames[] = {0, 10, 20};
  for (int i = 0; i < 3; ++i) {
    Step(again, "PlayFrame " + std::to_string(frames[i]));
    EXPECT_TRUE(SamePlaces(AllPositions(again), played[static_cast<size_t>(i)])) << frames[i];
  }

  // An object inside a group is no object an animation can hold; a pose track whose
  // objects hold no skeleton (as a file may have it) has nothing to capture.
  Step(again, "NewAnimationForObject /3/0", StepResult::kEngine);
  auto* anim = new CrMAnim;
  ASSERT_TRUE(again.AnimList()->Append(anim));
  ASSERT_TRUE(anim->AddObject(again.GetChild(2)));
  auto* track = new CrMAnimTrack;
  ASSERT_TRUE(anim->AddTrack(track));
  track->Set(3, kCrTrackPose, "");
  Step(again, "AddTrackKey 3 0", StepResult::kEngine);
  EXPECT_EQ(track->KeyCount(), 0);
}

}  // namespace
