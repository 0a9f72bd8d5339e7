// The document's skeleton commands that keep the binding in step with what the user did:
// binding that follows the selection, the bone edit pass over the bound characters (a
// body vertex moved at a pose keeps its place under the next pose), the pin operation
// with a value and the pin step, and the two body-binding pipelines from the colour marks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/bone/BoneEditPass.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/CrMPose.h"
#include "engine/bone/Posing.h"
#include "engine/bone/SkeletonEditing.h"
#include "engine/document/commands/BoneCommands.h"
#include "engine/document/commands/CharacterPoses.h"
#include "engine/document/commands/Characters.h"
#include "engine/document/commands/GuideGrid.h"
#include "engine/document/commands/PinCommands.h"
#include "engine/document/commands/Primitives.h"
#include "engine/document/commands/SkinCommands.h"
#include "engine/model/CrMShader.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/document/EditCheckSupport.h"
#include "tests/support/CharacterBuilder.h"
#include "tests/support/PoseCharacter.h"

namespace {

constexpr double kSkTol = 1e-9;

void SkExpectNear(const CrVec3& got, const CrVec3& want, const std::string& where) {
  EXPECT_NEAR(got.x, want.x, kSkTol) << where;
  EXPECT_NEAR(got.y, want.y, kSkTol) << where;
  EXPECT_NEAR(got.z, want.z, kSkTol) << where;
}

std::vector<CrVec3> SkPositions(CrMMeshObj* mesh) {
  std::vector<CrVec3> out;
  for (CrMVertex* v : *mesh->VertexList()) out.push_back(v->position);
  return out;
}

class CrMDocObjSkeletonCommandsTest : public DocTest {
 protected:
  void TearDown() override {
    doc_.reset();
    DocTest::TearDown();
  }

  // The record of c's current pose with bone 2 (J2 -> J3) turned a quarter about z.
  static std::unique_ptr<CrMPose> TurnedPose(const PoseCharacter& c) {
    auto pose = std::make_unique<CrMPose>();
    FillPoseRecord(*c.bones, pose.get());
    EXPECT_FALSE(CrErrorSet());
    pose->GetBones()[c.bones->FindBoneRecord(c.lines[2]) - &c.bones->BoneRecords()[0]].angles[2] =
        1.57079632679489661923;
    return pose;
  }

  std::unique_ptr<CrMDocObj> doc_ = std::make_unique<CrMDocObj>();
};

// ---- binding follows the selection ----

TEST_F(CrMDocObjSkeletonCommandsTest, BindingTakesTheSelectedCharactersOrTheOnlyOne) {
  PoseCharacter a = AddPoseCharacter(doc_.get());
  PoseCharacter b = AddPoseCharacter(doc_.get());
  for (PoseCharacter* c : {&a, &b}) c->bones->SetFlag(false);
  doc_->InvalidateObjects(CrCommitMeshSteps::kDrop);

  // Two characters and none selected: which to bind is not told, so neither is.
  BindBoneObjects(*doc_);
  EXPECT_FALSE(CrErrorSet());
  EXPECT_FALSE(a.bones->GetFlag());
  EXPECT_FALSE(b.bones->GetFlag());

  // The selected one alone.
  b.group->SetMarked(true);
  BindBoneObjects(*doc_);
  EXPECT_FALSE(CrErrorSet());
  EXPECT_FALSE(a.bones->GetFlag());
  EXPECT_TRUE(b.bones->GetFlag());
  b.group->SetMarked(false);

  // The only character of a document, selected or not.
  auto single = std::make_unique<CrMDocObj>();
  PoseCharacter only = AddPoseCharacter(single.get());
  only.bones->SetFlag(false);
  single->InvalidateObjects(CrCommitMeshSteps::kDrop);
  BindBoneObjects(*single);
  EXPECT_FALSE(CrErrorSet());
  EXPECT_TRUE(only.bones->GetFlag());
}

// ---- the bone edit pass ----

TEST_F(CrMDocObjSkeletonCommandsTest, ABodyVertexMovedAtAPoseKeepsItsPlaceUnderTheNextPose) {
  PoseCharacter c = AddPoseCharacter(doc_.get());
  auto pose = TurnedPose(c);
  ASSERT_EQ(ApplyPose(*doc_, *pose, nullptr, CrPoseGround::kKeepTransforms), 0);
  doc_->InvalidateObjects(CrCommitMeshSteps::kDrop);
  const CrMVec3Array restBefore = [&] {
    CrMVec3Array copy;
    for (const CrVec3& p : c.bones->RestPositions()) EXPECT_TRUE(copy.AddOrFail(p));
    return copy;
  }();

  // The user pulls bone 2's body vertex (which the pose turned) out by (0.25, -0.5, 0.125).
  CrMVertex* moved = nullptr;
  int32_t index = 0, at = -1;
  for (CrMVertex* v : *c.body->VertexList()) {
    if (index == 2) moved = v, at = index;
    ++index;
  }
  ASSERT_NE(moved, nullptr);
  const CrVec3 target = CrVecAdd(moved->position, {0.25, -0.5, 0.125});
  c.body->BeginEdit();
  moved->Backup();
  moved->SetPosition(target);

  RunBoneEditOnBound(*doc_);
  ASSERT_FALSE(CrErrorSet());
  // Only the moved vertex's rest changed, exactly; every other one kept its bits.
  for (int32_t i = 0; i < restBefore.Count(); ++i) {
    if (i == at) continue;
    EXPECT_EQ(c.bones->RestPositions()[i].x, restBefore[i].x) << i;
    EXPECT_EQ(c.bones->RestPositions()[i].y, restBefore[i].y) << i;
    EXPECT_EQ(c.bones->RestPositions()[i].z, restBefore[i].z) << i;
  }
  // The same pose again puts the vertex where the user left it; at rest it stands off the
  // bone as the pull turned back by the bone's quarter turn.
  doc_->InvalidateObjects(CrCommitMeshSteps::kDrop);
  ASSERT_EQ(ApplyPose(*doc_, *pose, nullptr, CrPoseGround::kKeepTransforms), 0);
  SkExpectNear(moved->position, target, "posed");
}

TEST_F(CrMDocObjSkeletonCommandsTest, TheEditPassRefusesJointsItCannotWorkWithAndChangesNothing) {
  PoseCharacter c = AddPoseCharacter(doc_.get());
  doc_->InvalidateObjects(CrCommitMeshSteps::kDrop);
  CrMPtrArray<CrMBoneObj> bones;
  ASSERT_TRUE(bones.AddOrFail(c.bones));
  EXPECT_TRUE(AllBoneObjectsAccept(*doc_, bones));
  EXPECT_TRUE(AllBoneObjectsAccept(*doc_, CrMPtrArray<CrMBoneObj>()));

  // Each refused skeleton: a joint that is not a number, one out at infinity.
  auto expectRefused = [&](const char* what) {
    EXPECT_FALSE(AllBoneObjectsAccept(*doc_, bones)) << what;
    const CrVec3 first = c.bones->RestPositions()[0];
    RunBoneEditPass(*doc_, bones);
    EXPECT_EQ(gEngineError.errorState, kCrStateNotice) << what;
    EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined) << what;
    CrClearError();
    EXPECT_EQ(c.bones->RestPositions()[0].x, first.x) << what;
    EXPECT_EQ(c.bones->RestPositions()[0].y, first.y) << what;
  };
  const CrVec3 keep = c.joints[3]->position;
  c.joints[3]->SetPosition({std::nan(""), 0, 0});
  expectRefused("not a number");
  c.joints[3]->SetPosition({0, HUGE_VAL, 0});
  expectRefused("infinite");
  c.joints[3]->SetPosition(keep);
  EXPECT_TRUE(AllBoneObjectsAccept(*doc_, bones));
  RunBoneEditPass(*doc_, bones);
  EXPECT_FALSE(CrErrorSet());
}

// ---- pins ----

TEST_F(CrMDocObjSkeletonCommandsTest, PinValueAndPinStepOnTheBoundCharacters) {
  PoseCharacter c = AddPoseCharacter(doc_.get());
  doc_->InvalidateObjects(CrCommitMeshSteps::kDrop);
  ApplyPinValue(*doc_, 1);
  EXPECT_FALSE(CrErrorSet());
  EXPECT_TRUE(c.bones->PinList().FactorsInUse());
  ApplyPinValue(*doc_, 0);
  EXPECT_FALSE(CrErrorSet());
  EXPECT_FALSE(c.bones->PinList().FactorsInUse());
  for (int32_t bad : {2, -1, 1000000}) {
    ApplyPinValue(*doc_, bad);
    EXPECT_EQ(gEngineError.errorState, kCrStateNotice) << bad;
    EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined) << bad;
    CrClearError();
    EXPECT_FALSE(c.bones->PinList().FactorsInUse()) << bad;
  }

  // Bone 2 (J2 (0, 2, 0) -> J3 (0, 3, 0)) stretched to twice its length: the pin step
  // measures the factors from the bones as they stand, keeping the old ones aside.
  CrMDoubleArray old;
  c.bones->PinList().GetLengthFactors(&old);
  c.joints[3]->SetPosition({0, 4, 0});
  EXPECT_EQ(RunPinStep(*doc_), 0);
  CrMDoubleArray factors;
  c.bones->PinList().GetLengthFactors(&factors);
  ASSERT_EQ(factors.Count(), PoseCharacter::kBones);
  for (int32_t b = 0; b < PoseCharacter::kBones; ++b)
    EXPECT_NEAR(factors[b], c.bones->BoneRecords()[b].line == c.lines[2] ? 2.0 : 1.0, 1e-12) << b;
  EXPECT_EQ(c.bones->PoseWork().editFactorsSave.Count(), old.Count());

  // A pose made now keeps the stretch after a return to rest; with the value 1 the pose
  // also carries the factors, which then multiply the character's own.
  for (int32_t value : {0, 1}) {
    ApplyPinValue(*doc_, value);
    CrMPose pose;
    FillPoseRecord(*c.bones, &pose);
    ASSERT_FALSE(CrErrorSet());
    c.bones->ReturnToRest();
    ASSERT_FALSE(CrErrorSet());
    SkExpectNear(c.joints[3]->position, {0, 3, 0}, "rest");
    ASSERT_EQ(ApplyPose(*doc_, pose, nullptr, CrPoseGround::kKeepTransforms), 0);
    SkExpectNear(c.joints[3]->position, {0, value == 0 ? 4.0 : 6.0, 0}, "stretched " + std::to_string(value));
    c.bones->ReturnToRest();
    c.joints[3]->SetPosition({0, 4, 0});
  }

  // A document without a bound character: nothing to act on, nothing declined.
  auto empty = std::make_unique<CrMDocObj>();
  ApplyPinValue(*empty, 7);
  EXPECT_FALSE(CrErrorSet());
  EXPECT_EQ(RunPinStep(*empty), 0);
}

// ---- the body-binding pipelines ----

// One red bone J0 (0, 0, 0) -> J1 (0, 2, 0) and a plain one J1 -> J2 (0, 4, 0); a body of
// a red face and a magenta face near the plain bone, and a free vertex near the red one,
// every vertex bound to the plain bone to begin with.
struct SkMarkedBody {
  CrMBoneObj* bones = nullptr;
  CrMMeshObj* body = nullptr;
  CrMLine* red = nullptr;
  CrMLine* plain = nullptr;
  CrMVertex* redCorner[3] = {};
  CrMVertex* magentaCorner[3] = {};
  CrMVertex* free = nullptr;
  int32_t redIndex = -1, plainIndex = -1;
};

SkMarkedBody AddSkMarkedBody(CrMGroupObj* parent) {
  SkMarkedBody m;
  CharacterBuilder c(parent);
  m.bones = c.bones();
  CrMVertex* j0 = c.Joint({0, 0, 0}, CrMBoneObj::kRootJoint);
  CrMVertex* j1 = c.Joint({0, 2, 0}, CrMVertex::kSharp);
  CrMVertex* j2 = c.Joint({0, 4, 0});
  m.red = c.Bone(j0, j1);
  m.plain = c.Bone(j1, j2);
  SetLineColour(m.red, 1, 0, 0);
  SetLineColour(m.plain, 1, 1, 1);
  m.body = c.Body();
  CrMShader* red = m.body->NewShader();
  red->diffuseColour[0] = 0.9;
  red->diffuseColour[1] = red->diffuseColour[2] = 0.1;
  CrMShader* magenta = m.body->NewShader();
  magenta->diffuseColour[0] = magenta->diffuseColour[2] = 0.9;
  magenta->diffuseColour[1] = 0.1;
  const CrVec3 redAt[3] = {{1, 2.6, 0}, {1.5, 2.6, 0}, {1, 3.4, 0}};
  const CrVec3 magentaAt[3] = {{-1, 2.6, 0}, {-1, 3.4, 0}, {-1.5, 2.6, 0}};
  for (int32_t i = 0; i < 3; ++i) m.redCorner[i] = m.body->NewVertexAt(redAt[i]);
  for (int32_t i = 0; i < 3; ++i) m.magentaCorner[i] = m.body->NewVertexAt(magentaAt[i]);
  m.free = m.body->NewVertexAt({0.5, 0.5, 0});
  EXPECT_NE(m.body->NewFaceFromVertices(m.redCorner[0], m.redCorner[1], m.redCorner[2], red), nullptr);
  EXPECT_NE(m.body->NewFaceFromVertices(m.magentaCorner[0], m.magentaCorner[1], m.magentaCorner[2], magenta), nullptr);
  c.MakeBoneRecords(0.2);
  m.redIndex = c.BoneIndex(m.red);
  m.plainIndex = c.BoneIndex(m.plain);
  c.Bind([&](int32_t, const CrVec3&) { return CharacterBuilder::Influence({{m.plainIndex, 1.0, 0.5}}); });
  m.bones->SetFlag(true);
  m.bones->NumberBodyVertices();
  return m;
}

TEST_F(CrMDocObjSkeletonCommandsTest, TheBodyPipelinesBindThePaintedBodyToTheRedBone) {
  struct Pipeline {
    const char* what;
    void (*run)(CrMDocObj&, CrQView*);
    bool magentaTaken;
  };
  const Pipeline pipelines[] = {{"A", &RunBodyPipelineA, true}, {"B", &RunBodyPipelineB, false}};
  for (const Pipeline& p : pipelines) {
    doc_ = std::make_unique<CrMDocObj>();
    SkMarkedBody m = AddSkMarkedBody(doc_.get());
    doc_->InvalidateObjects(CrCommitMeshSteps::kDrop);
    const std::vector<CrVec3> body = SkPositions(m.body);
    p.run(*doc_, nullptr);
    ASSERT_FALSE(CrErrorSet()) << p.what;
    EXPECT_TRUE(m.bones->GetFlag()) << p.what;
    // The red face's corners belong to the red bone alone, fixed, and the bone is locked.
    for (CrMVertex* v : m.redCorner) {
      const CrMBoneInfluence* influence = m.bones->VertexInfluence(v);
      ASSERT_NE(influence, nullptr);
      ASSERT_EQ(influence->count, 1) << p.what;
      EXPECT_EQ(influence->bone[0], m.redIndex) << p.what;
      EXPECT_EQ(influence->fixed, 1) << p.what;
    }
    EXPECT_EQ(m.bones->BoneRecords()[m.redIndex].locked, 1) << p.what;
    // The magenta face follows the red bone only when its marks are taken; otherwise it
    // is bound afresh like any free vertex (to the plain bone beside it), not fixed.
    for (CrMVertex* v : m.magentaCorner) {
      const CrMBoneInfluence* influence = m.bones->VertexInfluence(v);
      ASSERT_NE(influence, nullptr);
      EXPECT_EQ(influence->fixed, p.magentaTaken ? 1 : 0) << p.what;
      EXPECT_EQ(influence->bone[0], p.magentaTaken ? m.redIndex : m.plainIndex) << p.what;
    }
    EXPECT_EQ(m.bones->VertexInfluence(m.free)->fixed, 0) << p.what;
    // Binding moves nothing at rest.
    const std::vector<CrVec3> now = SkPositions(m.body);
    for (size_t i = 0; i < now.size(); ++i) SkExpectNear(now[i], body[i], std::string(p.what) + std::to_string(i));

    // Undo takes the whole pipeline back.
    doc_->UndoLastStep();
    ASSERT_FALSE(CrFailed());
    CrClearError();
    m.bones->NumberBodyVertices();
    for (CrMVertex* v : m.redCorner) {
      EXPECT_EQ(m.bones->VertexInfluence(v)->bone[0], m.plainIndex) << p.what;
      EXPECT_EQ(m.bones->VertexInfluence(v)->fixed, 0) << p.what;
    }
    EXPECT_EQ(m.bones->BoneRecords()[m.redIndex].locked, 0) << p.what;
  }
}

TEST_F(CrMDocObjSkeletonCommandsTest, ThePipelinesDeclineABodyTheBindingNoLongerCovers) {
  for (void (*run)(CrMDocObj&, CrQView*) : {&RunBodyPipelineA, &RunBodyPipelineB}) {
    doc_ = std::make_unique<CrMDocObj>();
    SkMarkedBody m = AddSkMarkedBody(doc_.get());
    m.body->NewVertexAt({3, 3, 3});  // a vertex the binding does not know
    doc_->InvalidateObjects(CrCommitMeshSteps::kDrop);
    run(*doc_, nullptr);
    EXPECT_EQ(gEngineError.errorState, kCrStateNotice);
    EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
    CrClearError();
    for (const CrMBoneInfluence& influence : m.bones->Influences()) {
      EXPECT_EQ(influence.bone[0], m.plainIndex);
      EXPECT_EQ(influence.fixed, 0);
    }
    EXPECT_FALSE(m.body->HasElementSelection());
    EXPECT_EQ(m.bones->BoneRecords()[m.redIndex].locked, 0);
  }
}

// The skeleton's commands on documents that hold no character (a cube, a sphere, an open
// grid): in seeded random order, each one declines or finds nothing to do, and the
// document stays sound and saves to the bytes it had before the step.
using SkeletonCommandsWithoutCharacterTest = EditCheckTest;

TEST_F(SkeletonCommandsWithoutCharacterTest, RandomSequencesChangeNothingOnPlainMeshes) {
  struct Command {
    const char* name;
    std::function<void(CrMDocObj&)> run;
  };
  const std::vector<Command> commands = {
      {"ApplyPinValue 1", [](CrMDocObj& d) { ApplyPinValue(d, 1); }},
      {"ApplyPinValue 0", [](CrMDocObj& d) { ApplyPinValue(d, 0); }},
      {"RunPinStep", [](CrMDocObj& d) { RunPinStep(d); }},
      {"RunBodyPipelineA", [](CrMDocObj& d) { RunBodyPipelineA(d, nullptr); }},
      {"RunBodyPipelineB", [](CrMDocObj& d) { RunBodyPipelineB(d, nullptr); }},
      {"RebindMovedVerticesAll", [](CrMDocObj& d) { RebindMovedVerticesAll(d, false); }},
      {"RunBoneEditOnBound", [](CrMDocObj& d) { RunBoneEditOnBound(d); }},
      {"TraceEditFacesAll", [](CrMDocObj& d) { TraceEditFacesAll(d); }},
      {"BindBoneObjects", [](CrMDocObj& d) { BindBoneObjects(d); }},
      {"UnbindBoneObjects", [](CrMDocObj& d) { UnbindBoneObjects(d); }},
      {"FitMarkedPartToBody", [](CrMDocObj& d) { FitMarkedPartToBody(d); }},
  };
  const PrimitiveKind kinds[] = {PrimitiveKind::kBox, PrimitiveKind::kSphere, PrimitiveKind::kPlane};
  for (const PrimitiveKind kind : kinds) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " seed " + std::to_string(seed));
      CrMDocObj doc;
      AddPrimitiveObject(doc, {0, 0, 0}, kind, GuideAxis::kY, 6, nullptr, 0);
      ASSERT_EQ(CrErrorState(), 0);
      doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
      ASSERT_EQ(CrErrorState(), 0);
      std::mt19937 random(seed);
      for (int step = 0; step < 12; ++step) {
        const Command& command = commands[random() % commands.size()];
        SCOPED_TRACE(command.name);
        // Half the steps run with the mesh marked, as a user would have it.
        doc.GetChild(doc.GetChildCount() - 1)->SetMarked(random() % 2);
        const std::vector<uint8_t> before = Bytes(doc);
        CrClearError();
        command.run(doc);
        // Nothing to act on: declined, or done with nothing done; never a failure.
        EXPECT_NE(CrErrorState(), kCrStateFailed);
        CrClearError();
        EXPECT_TRUE(Bytes(doc) == before);
        VerifyAllMeshes(doc);
        ASSERT_EQ(CrErrorState(), 0);
      }
    }
  }
}

}  // namespace
