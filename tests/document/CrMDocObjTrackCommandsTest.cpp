// The document's track commands: moving a track in the id order and closing up the ids,
// the key look-ups by frame, and applying every track at a frame to a character and the
// camera, down to running out of memory at each allocation in turn.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/anim/CrMAnim.h"
#include "engine/base/CrAlloc.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/CrMPose.h"
#include "engine/bone/Posing.h"
#include "engine/document/commands/AnimationCommands.h"
#include "engine/view/CrQView.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/support/PoseCharacter.h"

namespace {

constexpr double kTrackTol = 1e-9;

class CrMDocObjTrackCommandsTest : public DocTest {
 protected:
  void SetUp() override {
    DocTest::SetUp();
    doc_ = std::make_unique<CrMDocObj>();
  }
  void TearDown() override {
    doc_.reset();
    DocTest::TearDown();
  }

  CrMAnim* NewAnim(CrMObject* object) {
    CrMAnim* anim = new CrMAnim;
    EXPECT_TRUE(doc_->AnimList()->Append(anim));
    if (object) {
      EXPECT_TRUE(anim->AddObject(object));
    }
    return anim;
  }
  CrMAnimTrack* NewTrack(CrMAnim* anim, int32_t id, int32_t kind, const char* name) {
    CrMAnimTrack* track = new CrMAnimTrack;
    EXPECT_TRUE(anim->AddTrack(track));
    track->Set(id, kind, name);
    return track;
  }

  // The names of the tracks in id order, "?" for an id no track has; and a check that
  // every id below the track count is held exactly once.
  std::string OrderById() {
    std::string order;
    const int32_t n = TrackCount(*doc_);
    for (int32_t id = 0; id < n; ++id) {
      int32_t holders = 0;
      for (int32_t a = 0; a < doc_->AnimList()->Count(); ++a)
        for (const CrMAnimTrack* track : doc_->AnimList()->GetAt(a)->Tracks()) holders += track->GetId() == id;
      EXPECT_EQ(holders, 1) << "id " << id;
      const CrMAnimTrack* track = FindTrackById(*doc_, id, nullptr);
      order += track ? track->Name() : "?";
    }
    return order;
  }

  std::unique_ptr<CrMDocObj> doc_;
};

// Five tracks A to E with ids 0 to 4, kept in two animations out of id order.
class TrackOrderTest : public CrMDocObjTrackCommandsTest {
 protected:
  void SetUp() override {
    CrMDocObjTrackCommandsTest::SetUp();
    CrMAnim* first = NewAnim(nullptr);
    CrMAnim* second = NewAnim(nullptr);
    const char* names[] = {"A", "B", "C", "D", "E"};
    for (int32_t id : {4, 0, 2}) tracks_[id] = NewTrack(first, id, kCrTrackMorph, names[id]);
    for (int32_t id : {3, 1}) tracks_[id] = NewTrack(second, id, kCrTrackMorph, names[id]);
  }
  void ResetIds() {
    for (int32_t id = 0; id < 5; ++id) tracks_[id]->SetId(id);
  }
  CrMAnimTrack* tracks_[5] = {};
};

TEST_F(TrackOrderTest, MovingATrackShiftsTheOnesBetweenAndKeepsEveryIdOnce) {
  struct Case {
    int32_t track;
    int32_t position;
    int32_t placed;
    const char* order;
  };
  // Out-of-range places are held at the ends.
  const Case cases[] = {
      {3, -5, 0, "DABCE"}, {3, 0, 0, "DABCE"},  {1, 3, 3, "ACDBE"},         {3, 1, 1, "ADBCE"},
      {2, 2, 2, "ABCDE"},  {0, 99, 4, "BCDEA"}, {4, 4, 4, "ABCDE"},         {4, 0, 0, "EABCD"},
      {0, 4, 4, "BCDEA"},  {2, 5, 4, "ABDEC"},  {1, INT32_MIN, 0, "BACDE"},
  };
  for (const Case& c : cases) {
    ResetIds();
    int32_t position = c.position;
    EXPECT_TRUE(MoveTrack(*doc_, c.track, &position)) << c.track << " to " << c.position;
    EXPECT_EQ(position, c.placed) << c.track << " to " << c.position;
    EXPECT_EQ(OrderById(), c.order) << c.track << " to " << c.position;
  }
  EXPECT_EQ(gEngine.errorState, 0);

  // No track with that id: nothing moves and the place stays as given.
  ResetIds();
  for (int32_t missing : {5, -1}) {
    int32_t position = 2;
    EXPECT_FALSE(MoveTrack(*doc_, missing, &position));
    EXPECT_EQ(position, 2);
    EXPECT_EQ(OrderById(), "ABCDE");
  }
}

TEST_F(TrackOrderTest, CompactingClosesTheGapsInTheOrderTheIdsHad) {
  struct Case {
    std::vector<int32_t> ids;  // of A to E
    int32_t n;
    std::vector<int32_t> compacted;
  };
  const Case cases[] = {
      {{0, 3, 7, 9, 12}, 13, {0, 1, 2, 3, 4}},
      // The tracks' places in their animations are no order: C is met before B.
      {{9, 7, 3, 0, 12}, 13, {3, 2, 1, 0, 4}},
      // An id above n is taken too when a gap below n needs it.
      {{0, 3, 7, 9, 12}, 2, {0, 1, 7, 9, 12}},
      {{1, 2, 3, 4, 5}, 1, {0, 2, 3, 4, 5}},
      {{0, 1, 2, 3, 4}, 5, {0, 1, 2, 3, 4}},
      {{2, 4, 6, 8, 10}, 0, {2, 4, 6, 8, 10}},
      {{2, 4, 6, 8, 10}, 100, {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    for (int32_t t = 0; t < 5; ++t) tracks_[t]->SetId(c.ids[static_cast<size_t>(t)]);
    CompactTrackIds(*doc_, c.n);
    for (int32_t t = 0; t < 5; ++t)
      EXPECT_EQ(tracks_[t]->GetId(), c.compacted[static_cast<size_t>(t)]) << "track " << t << " n " << c.n;
  }
}

// A pose track with keys at 0, 10 and 20 as track 0 of an animation.
class TrackKeyTest : public CrMDocObjTrackCommandsTest {
 protected:
  void SetUp() override {
    CrMDocObjTrackCommandsTest::SetUp();
    track_ = NewTrack(NewAnim(nullptr), 0, kCrTrackPose, "pose");
    for (int32_t frame : {0, 10, 20}) {
      CrMAnimKey* key = track_->NewKey();
      ASSERT_NE(key, nullptr);
      ASSERT_TRUE(track_->InsertKey(frame, key));
    }
  }
  CrMAnimTrack* track_ = nullptr;
};

TEST_F(TrackKeyTest, KeysAreFoundReadAndSetByFrameAndMissingOnesGiveMinusOne) {
  struct Case {
    int32_t track;
    int32_t frame;
    int32_t index;
  };
  const Case found[] = {{0, 0, 0}, {0, 10, 1}, {0, 20, 2}, {0, 5, -1}, {0, 21, -1}, {1, 10, -1}, {-1, 0, -1}};
  for (const Case& c : found) {
    EXPECT_EQ(FindTrackKey(*doc_, c.track, c.frame), c.index) << c.track << " at " << c.frame;
    EXPECT_EQ(GetTrackKeyFlag(*doc_, c.track, c.frame), c.index < 0 ? -1 : 0) << c.track << " at " << c.frame;
    EXPECT_EQ(GetTrackKeyInterpolation(*doc_, c.track, c.frame), c.index < 0 ? -1 : kCrInterpSmooth)
        << c.track << " at " << c.frame;
  }

  // The flag is the pose's length factors in use; only the key at the frame changes.
  SetTrackKeyFlag(*doc_, 0, 10, 1);
  SetTrackKeyInterpolation(*doc_, 0, 10, kCrInterpFlat);
  EXPECT_TRUE(static_cast<CrMAnimPoseKey*>(track_->KeyAt(1))->GetPose()->GetPin().FactorsInUse());
  EXPECT_EQ(GetTrackKeyFlag(*doc_, 0, 10), 1);
  EXPECT_EQ(GetTrackKeyInterpolation(*doc_, 0, 10), kCrInterpFlat);
  for (int32_t frame : {0, 20}) {
    EXPECT_EQ(GetTrackKeyFlag(*doc_, 0, frame), 0) << frame;
    EXPECT_EQ(GetTrackKeyInterpolation(*doc_, 0, frame), kCrInterpSmooth) << frame;
  }
  SetTrackKeyFlag(*doc_, 0, 10, 0);
  EXPECT_EQ(GetTrackKeyFlag(*doc_, 0, 10), 0);

  // Without the track or the key the setters touch nothing.
  SetTrackKeyFlag(*doc_, 0, 5, 1);
  SetTrackKeyFlag(*doc_, 3, 10, 1);
  SetTrackKeyInterpolation(*doc_, 0, 5, kCrInterpLinear);
  SetTrackKeyInterpolation(*doc_, 3, 10, kCrInterpLinear);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(track_->KeyAt(i)->GetFlag(), 0) << i;
    EXPECT_EQ(track_->KeyAt(i)->GetKind(), i == 1 ? kCrInterpFlat : kCrInterpSmooth) << i;
  }
}

TEST_F(TrackKeyTest, NeighbouringKeysOfAFrame) {
  struct Case {
    int32_t track;
    int32_t frame;
    int32_t previous;  // index, -1 for none
    int32_t next;
  };
  const Case cases[] = {
      {0, 10, 0, 2}, {0, 5, 0, 1}, {0, 0, -1, 1}, {0, -3, -1, 0}, {0, 20, 1, -1}, {0, 25, 2, -1}, {1, 10, -1, -1},
  };
  const int32_t frames[] = {0, 10, 20};
  for (const Case& c : cases) {
    int32_t previousFrame = -100, nextFrame = -100;
    EXPECT_EQ(FindPreviousTrackKey(*doc_, c.track, c.frame, &previousFrame), c.previous) << c.frame;
    EXPECT_EQ(FindNextTrackKey(*doc_, c.track, c.frame, &nextFrame), c.next) << c.frame;
    EXPECT_EQ(previousFrame, c.previous < 0 ? -100 : frames[c.previous]) << c.frame;
    EXPECT_EQ(nextFrame, c.next < 0 ? -100 : frames[c.next]) << c.frame;
  }
}

TEST_F(TrackKeyTest, DeletingAKeyByFrame) {
  DeleteTrackKey(*doc_, 0, 5);
  DeleteTrackKey(*doc_, 2, 10);
  EXPECT_EQ(track_->KeyCount(), 3);
  DeleteTrackKey(*doc_, 0, 10);
  ASSERT_EQ(track_->KeyCount(), 2);
  EXPECT_EQ(FindTrackKey(*doc_, 0, 10), -1);
  EXPECT_EQ(FindTrackKey(*doc_, 0, 20), 1);
  int32_t frame = 0;
  EXPECT_EQ(FindNextTrackKey(*doc_, 0, 0, &frame), 1);
  EXPECT_EQ(frame, 20);
}

TEST_F(CrMDocObjTrackCommandsTest, TheAnimationLengthSettingStartsAt100) {
  EXPECT_EQ(GetAnimLengthField(*doc_), 100);
  SetAnimLengthField(*doc_, 240);
  EXPECT_EQ(GetAnimLengthField(*doc_), 240);
  EXPECT_EQ(doc_->AnimList()->GetSecondSetting(), 240);
}

// A posed character and a camera, each with a track of two keys, in one animation of the
// character: at frame 0 the rest pose and a near camera, at frame 10 bone 2 turned a
// quarter about z (J3 then at (1, 2, 0)) and a far camera.
class ApplyTracksTest : public CrMDocObjTrackCommandsTest {
 protected:
  void SetUp() override {
    CrMDocObjTrackCommandsTest::SetUp();
    Build();
  }
  void Build() {
    c_ = AddPoseCharacter(doc_.get());
    CrMAnim* anim = NewAnim(c_.group);
    CrMAnimTrack* camera = NewTrack(anim, 1, kCrTrackView, "camera");
    CrMAnimTrack* pose = NewTrack(anim, 0, kCrTrackPose, "pose");
    for (int32_t frame : {0, 10}) {
      auto* viewKey = static_cast<CrMAnimViewKey*>(camera->NewKey());
      ASSERT_NE(viewKey, nullptr);
      viewKey->Camera().distance = frame == 0 ? 2.0 : 4.0;
      viewKey->Camera().lens = 40;
      viewKey->Camera().projectionKind = kCrProjectionOrtho;
      viewKey->SetKind(kCrInterpLinear);
      ASSERT_TRUE(camera->InsertKey(frame, viewKey));

      auto* poseKey = static_cast<CrMAnimPoseKey*>(pose->NewKey());
      ASSERT_NE(poseKey, nullptr);
      FillPoseRecord(*c_.bones, poseKey->GetPose());
      ASSERT_EQ(gEngine.errorState, 0);
      if (frame == 10)
        poseKey->GetPose()->GetBones()[c_.bones->FindBoneRecord(c_.lines[2]) - &c_.bones->BoneRecords()[0]].angles[2] =
            1.57079632679489661923;
      poseKey->SetKind(kCrInterpLinear);
      ASSERT_TRUE(pose->InsertKey(frame, poseKey));
    }
    doc_->InvalidateObjects(CrCommitMeshSteps::kDrop);
  }
  void ExpectJoint3(const CrVec3& want, const std::string& where) {
    EXPECT_NEAR(c_.joints[3]->position.x, want.x, kTrackTol) << where;
    EXPECT_NEAR(c_.joints[3]->position.y, want.y, kTrackTol) << where;
    EXPECT_NEAR(c_.joints[3]->position.z, want.z, kTrackTol) << where;
  }
  double Distance(CrQView& view) {
    double d = 0.0;
    view.GetDistance(&d);
    return d;
  }

  PoseCharacter c_;
};

TEST_F(ApplyTracksTest, EveryTrackIsAppliedAtTheFrameAndNothingStaysSelected) {
  CrQView view;
  c_.group->SetMarked(0);
  ApplyTracksAtFrame(*doc_, 10, &view);
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectJoint3({1, 2, 0}, "frame 10");
  EXPECT_NEAR(Distance(view), 4.0, kTrackTol);
  EXPECT_FALSE(c_.group->IsMarked());

  // Half way the camera is half way; the bone is turned part of the way.
  ApplyTracksAtFrame(*doc_, 5, &view);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_NEAR(Distance(view), 3.0, kTrackTol);
  EXPECT_GT(c_.joints[3]->position.x, 0.1);
  EXPECT_LT(c_.joints[3]->position.x, 1.0 - 0.1);

  // Beyond the keys nothing is applied: the last pose and camera stay.
  const CrVec3 halfway = c_.joints[3]->position;
  ApplyTracksAtFrame(*doc_, 30, &view);
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectJoint3(halfway, "frame 30");
  EXPECT_NEAR(Distance(view), 3.0, kTrackTol);

  // Without a view the camera track is passed over and the pose still goes on.
  ApplyTracksAtFrame(*doc_, 0, nullptr);
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectJoint3(PoseCharacter::kRest[3], "frame 0");
  EXPECT_NEAR(Distance(view), 3.0, kTrackTol);
}

TEST_F(ApplyTracksTest, RunningOutOfMemoryAtEachAllocationLeavesNoKeyAndNothingSelected) {
  bool applied = false;
  int32_t failures = 0;
  for (int32_t n = 0; n < 10000 && !applied; ++n) {
    doc_ = std::make_unique<CrMDocObj>();
    Build();
    CrQView view;
    c_.group->SetMarked(1);
    {
      int32_t calls = 0;
      CrScopedAllocFailure failing([&](std::size_t) { return calls++ == n; });
      ApplyTracksAtFrame(*doc_, 5, &view);
    }
    // Every key made is gone whatever happened (the leak check sees one that is not).
    EXPECT_FALSE(c_.group->IsMarked()) << n;
    if (gEngine.errorState == 0) {
      applied = true;
      EXPECT_NEAR(Distance(view), 3.0, kTrackTol);
    } else {
      ++failures;
      EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory) << n;
    }
    CrClearError();
  }
  EXPECT_TRUE(applied);
  EXPECT_GT(failures, 0);
}

}  // namespace
