// doccmd's track and body steps: moving and renumbering tracks, the key look-ups and
// setters by frame, applying the tracks at a frame to the sample's character, and the
// pin and body steps that decline.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/anim/CrMAnim.h"
#include "engine/base/CrError.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/CrMPose.h"
#include "engine/bone/Posing.h"
#include "engine/document/commands/AnimationCommands.h"
#include "engine/document/commands/Characters.h"
#include "tests/tools/ToolsTestSupport.h"
#include "tools/doccmd/DocOperations.h"

namespace {

using doccmd::StepResult;
using doccmdtest::DoccmdTest;

class DocTrackSteps : public DoccmdTest {
 protected:
  // 1 and 2 unit squares, 3 a bound character without its pin, and one animation of the
  // character: a pose track (id 0) with keys at frames 0 (the rest) and 10 (the upper bone
  // turned), and two morph tracks "m1" (id 1) and "m2" (id 2).
  static std::unique_ptr<CrMDocObj> TrackSample() {
    auto doc = std::make_unique<CrMDocObj>();
    doccmdtest::AddTwoSquares(doc.get());
    SampleCharacter c = AddSampleCharacter(doc.get());
    // The sample's pin names a joint the skeleton has not got, which no pose would fit.
    c.bones->PinList().RemoveEntry(0);
    auto* anim = new CrMAnim;
    EXPECT_TRUE(doc->AnimList()->Append(anim));
    EXPECT_TRUE(anim->AddObject(c.group));
    const char* names[] = {"pose", "m1", "m2"};
    for (int32_t id = 0; id < 3; ++id) {
      auto* track = new CrMAnimTrack;
      EXPECT_TRUE(anim->AddTrack(track));
      track->Set(id, id == 0 ? kCrTrackPose : kCrTrackMorph, names[id]);
    }
    CrMAnimTrack* pose = anim->Tracks()[0];
    for (int32_t frame : {0, 10}) {
      auto* key = static_cast<CrMAnimPoseKey*>(pose->NewKey());
      EXPECT_NE(key, nullptr);
      FillPoseRecord(*c.bones, key->GetPose());
      if (frame == 10)
        key->GetPose()->GetBones()[c.bones->FindBoneRecord(c.upper) - &c.bones->BoneRecords()[0]].angles[2] = 0.5;
      EXPECT_TRUE(pose->InsertKey(frame, key));
    }
    doc->InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    return doc;
  }

  static StepResult RunTrackStep(CrMDocObj& doc, const std::string& text, std::string* out) {
    doccmd::Step step;
    std::string error;
    bool unknown = false;
    EXPECT_TRUE(doccmd::ParseStep(text, &step, &error, &unknown)) << error;
    std::ostringstream stream;
    const StepResult result = doccmd::RunStep(doc, step, stream, &error);
    *out = stream.str();
    return result;
  }

  static std::string NamesById(CrMDocObj& doc) {
    std::string names;
    for (int32_t id = 0; id < TrackCount(doc); ++id) {
      const CrMAnimTrack* track = FindTrackById(doc, id, nullptr);
      names += track ? std::string(track->Name()) + " " : "? ";
    }
    return names;
  }

  static std::vector<CrVec3> Joints(CrMDocObj& doc) {
    std::vector<CrVec3> out;
    for (CrMVertex* v : *FindOwnerBoneObj(doc.GetChild(3))->VertexList()) out.push_back(v->position);
    return out;
  }
};

TEST_F(DocTrackSteps, TrackStepsAnswerAndChangeTheTracks) {
  struct Case {
    std::vector<std::string> steps;
    std::string answer;  // of the last step
    std::function<void(CrMDocObj&)> check;
  };
  const Case cases[] = {
      {{"MoveTrack 2 0"}, "MoveTrack 2 0: 0\n", [](CrMDocObj& d) { EXPECT_EQ(NamesById(d), "m2 pose m1 "); }},
      {{"MoveTrack 0 99"}, "MoveTrack 0 99: 2\n", [](CrMDocObj& d) { EXPECT_EQ(NamesById(d), "m1 m2 pose "); }},
      {{"MoveTrack 1 -1"}, "MoveTrack 1 -1: 0\n", [](CrMDocObj& d) { EXPECT_EQ(NamesById(d), "m1 pose m2 "); }},
      {{"CompactTrackIds 3"}, "", [](CrMDocObj& d) { EXPECT_EQ(NamesById(d), "pose m2 m1 "); }},
      {{"FindTrackKey 0 10"}, "FindTrackKey 0 10: 1\n", nullptr},
      {{"FindTrackKey 0 3"}, "FindTrackKey 0 3: -1\n", nullptr},
      {{"FindTrackKey 7 0"}, "FindTrackKey 7 0: -1\n", nullptr},
      {{"FindNextTrackKey 0 3"}, "FindNextTrackKey 0 3: 1 at 10\n", nullptr},
      {{"FindPreviousTrackKey 0 3"}, "FindPreviousTrackKey 0 3: 0 at 0\n", nullptr},
      {{"FindPreviousTrackKey 0 0"}, "FindPreviousTrackKey 0 0: -1\n", nullptr},
      {{"SetTrackKeyFlag 0 10 1", "GetTrackKeyFlag 0 10"}, "GetTrackKeyFlag 0 10: 1\n", nullptr},
      {{"GetTrackKeyFlag 1 10"}, "GetTrackKeyFlag 1 10: -1\n", nullptr},
      {{"SetTrackKeyInterpolation 0 10 2", "GetTrackKeyInterpolation 0 10"},
       "GetTrackKeyInterpolation 0 10: 2\n",
       nullptr},
      {{"DeleteTrackKey 0 10", "FindTrackKey 0 10"}, "FindTrackKey 0 10: -1\n", nullptr},
      {{"GetAnimLengthField"}, "GetAnimLengthField: 100\n", nullptr},
      {{"SetAnimLengthField 30", "GetAnimLengthField"}, "GetAnimLengthField: 30\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps.back());
    auto doc = TrackSample();
    if (c.steps.back() == "CompactTrackIds 3") {
      // A gap at 1: m1 holds 4 and m2 holds 2, so m2 closes it and m1 follows.
      FindTrackById(*doc, 1, nullptr)->SetId(4);
    }
    std::string out;
    for (const std::string& step : c.steps) ASSERT_EQ(RunTrackStep(*doc, step, &out), StepResult::kDone) << step;
    EXPECT_EQ(out, c.answer);
    EXPECT_EQ(gEngineError.errorState, 0);
    if (c.check) c.check(*doc);
  }

  // Moving a track the document does not have names it.
  auto doc = TrackSample();
  std::string out;
  doccmd::Step step;
  std::string error;
  bool unknown = false;
  ASSERT_TRUE(doccmd::ParseStep("MoveTrack 3 0", &step, &error, &unknown));
  std::ostringstream stream;
  EXPECT_EQ(doccmd::RunStep(*doc, step, stream, &error), StepResult::kUsage);
  EXPECT_NE(error.find("track 3 does not exist"), std::string::npos) << error;
  EXPECT_EQ(NamesById(*doc), "pose m1 m2 ");
}

TEST_F(DocTrackSteps, ApplyingTheTracksAtAFramePosesTheCharacter) {
  auto doc = TrackSample();
  const std::vector<CrVec3> rest = Joints(*doc);
  std::string out;
  ASSERT_EQ(RunTrackStep(*doc, "ApplyTracksAtFrame 10", &out), StepResult::kDone);
  const std::vector<CrVec3> posed = Joints(*doc);
  ASSERT_EQ(posed.size(), rest.size());
  double moved = 0.0;
  for (size_t i = 0; i < posed.size(); ++i) moved = std::max(moved, CrPointDistance(&posed[i], &rest[i]));
  EXPECT_GT(moved, 0.1);
  // At frame 0 the rest key goes back on.
  ASSERT_EQ(RunTrackStep(*doc, "ApplyTracksAtFrame 0", &out), StepResult::kDone);
  const std::vector<CrVec3> back = Joints(*doc);
  for (size_t i = 0; i < back.size(); ++i) EXPECT_LT(CrPointDistance(&back[i], &rest[i]), 1e-9) << i;
}

TEST_F(DocTrackSteps, RebindingFollowsAMoveOfTheStepBefore) {
  // Body vertex 1 of the character is bound fixed to both bones; the user moves it, and
  // the rebinding frees it and binds it again.
  auto doc = TrackSample();
  auto* group = static_cast<CrMGroupObj*>(doc->GetChild(3));
  CrMBoneObj* bones = FindOwnerBoneObj(group);
  auto* body = static_cast<CrMMeshObj*>(group->GetChild(1));
  auto* moved = static_cast<CrMVertex*>(body->VertexList()->First()->GetNext());
  ASSERT_NE(moved, nullptr);
  bones->NumberBodyVertices();
  ASSERT_EQ(bones->VertexInfluence(moved)->fixed, 1);
  std::string out;
  ASSERT_EQ(RunTrackStep(*doc, "SelectElements /3/1 vertices 1", &out), StepResult::kDone);
  ASSERT_EQ(RunTrackStep(*doc, "MoveSelectedVertices 0,0.1,0 0", &out), StepResult::kDone);
  EXPECT_EQ(RunTrackStep(*doc, "RebindMovedVerticesAll 0", &out), StepResult::kDone);
  EXPECT_EQ(bones->VertexInfluence(moved)->fixed, 0);
}

}  // namespace
