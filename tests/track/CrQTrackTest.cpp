// The drag trackers: the base's limit, clamp and diagonal, and the bone drag's two-bone
// solution on a straight chain, driven directly as pose application drives it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/Posing.h"
#include "engine/track/CrQTrackBoneDrag.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/CharacterBuilder.h"

namespace {

constexpr double kTol = 1e-12;

// A document stand-in: the object's transforms are the identity, the selection moves by
// the offset as the document's move does (selected vertices of the bone object).
class FakeHost : public CrQTrackHost {
 public:
  void GetObjectDocTransform(CrMObject*, CrMatrix* to, CrMatrix* from) override {
    CrMatIdentity(to);
    CrMatIdentity(from);
  }
  void MoveSelection(const double offset[3]) override {
    ++moves;
    for (CrMVertex* v : *mesh->VertexList())
      if (v->flags & CrMVertex::kSelected)
        v->SetPosition({v->position.x + offset[0], v->position.y + offset[1], v->position.z + offset[2]});
  }
  bool IsTrackLimitOn() override { return limit; }
  void SetDisplayCacheFlags(uint8_t, uint8_t, uint8_t) override { ++cacheClears; }
  CrMLine* PickTrackLine(CrQView*, int32_t, int32_t, CrMObject** object) override {
    *object = pickedObject;
    return pickedLine;
  }
  void InvalidateTrackObjects(CrCommitMeshSteps) override { ++invalidations; }
  CrMElement* PickTrackElement(CrQView*, int32_t, int32_t, double, CrMObject** object, CrVec3*) override {
    *object = pickedObject;
    return pickedLine;
  }
  uint8_t GetTrackModeByte() override { return 0; }
  void RemoveTrackObject(CrMObject*) override {}
  CrMObject* TrackTopLevelAncestor(CrMObject* object) override { return object; }
  void ClearTrackObjectMarks() override {}
  bool ClearTrackElementSelection() override { return false; }
  void PickTrackObjectsInRect(CrQView*, const double*, const double*, CrMPtrArray<CrMObject>*) override {}
  bool PickTrackGuidePlane(CrQView*, int32_t, int32_t, CrVec3*) override { return false; }
  CrMObject* MakeTrackPrimitive(int32_t, int32_t, int32_t, const CrVec3&, const CrVec3&) override { return nullptr; }
  void DeleteTrackObject(CrMObject*) override {}

  CrMMeshObj* mesh = nullptr;
  bool limit = false;
  int moves = 0;
  int cacheClears = 0;
  CrMLine* pickedLine = nullptr;
  CrMObject* pickedObject = nullptr;
  int invalidations = 0;
};

void ExpectAt(const CrMVertex* v, const CrVec3& p, const char* what) {
  EXPECT_NEAR(v->position.x, p.x, kTol) << what;
  EXPECT_NEAR(v->position.y, p.y, kTol) << what;
  EXPECT_NEAR(v->position.z, p.z, kTol) << what;
}

class CrQTrackTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    root_ = std::make_unique<CrMGroupObj>();
    CharacterBuilder c(root_.get());
    bones_ = c.bones();
    host_.mesh = bones_;
    for (int i = 3; i >= 0; --i) j_[i] = c.Joint({0, double(i), 0}, i == 0 ? CrMBoneObj::kRootJoint : 0);
    for (int i = 2; i >= 0; --i) b_[i] = c.Bone(j_[i], j_[i + 1]);
    c.MakeBoneRecords();
  }
  void TearDown() override {
    root_.reset();
    ModelTest::TearDown();
  }
  void Drag(CrMLine* line, const CrVec3& motion) {
    DragBoneStep(*bones_, &host_, line, motion);
    ASSERT_EQ(gEngine.errorState, 0);
  }

  std::unique_ptr<CrMGroupObj> root_;
  CrMBoneObj* bones_ = nullptr;
  CrMVertex* j_[4] = {};
  CrMLine* b_[3] = {};
  FakeHost host_;
};

TEST_F(CrQTrackTest, RootDragMovesEverythingByTheMotion) {
  Drag(b_[0], {1, 2, 3});
  for (int i = 0; i < 4; ++i) ExpectAt(j_[i], {1, 2.0 + i, 3}, "joint");
}

TEST_F(CrQTrackTest, JointUnderARootKeepsItsBoneLength) {
  // J1's parent J0 has one line: no grandparent; the target goes onto the sphere round J0.
  Drag(b_[1], {1, 0, 0});
  const double r = std::sqrt(0.5);
  ExpectAt(j_[0], {0, 0, 0}, "J0");
  ExpectAt(j_[1], {r, r, 0}, "J1");
  ExpectAt(j_[2], {r, r + 1, 0}, "J2");
  ExpectAt(j_[3], {r, r + 2, 0}, "J3");
}

TEST_F(CrQTrackTest, TwoBoneSolution) {
  struct Case {
    const char* what;
    CrVec3 motion;
    CrVec3 j1, j2;
  };
  const double s = std::sqrt(0.5);
  const double u5 = 2.0 / std::sqrt(29.0);
  const Case cases[] = {
      // Bent: the chain had no bend, so the new one goes along z.
      {"bent", {1, -1, 0}, {0.5, 0.5, s}, {1, 1, 0}},
      // Out of reach: stretched straight toward the target.
      {"stretched", {5, 0, 0}, {5 * u5 / 2, 2 * u5 / 2, 0}, {5 * u5, 2 * u5, 0}},
      // Onto the grandparent: the parent keeps its direction from it.
      {"at grandparent", {0, -2, 0}, {0, 1, 0}, {0, 0, 0}},
  };
  bool first = true;
  for (const Case& c : cases) {
    // A fresh chain for every case.
    if (!first) {
      TearDown();
      SetUp();
    }
    first = false;
    Drag(b_[2], c.motion);
    ExpectAt(j_[0], {0, 0, 0}, c.what);
    ExpectAt(j_[1], c.j1, c.what);
    ExpectAt(j_[2], c.j2, c.what);
    ExpectAt(j_[3], {c.j2.x, c.j2.y + 1, c.j2.z}, c.what);
    EXPECT_NEAR(CrPointDistance(&j_[1]->position, &j_[0]->position), 1.0, kTol) << c.what;
    EXPECT_NEAR(CrPointDistance(&j_[2]->position, &j_[1]->position), 1.0, kTol) << c.what;
  }
}

TEST_F(CrQTrackTest, FoldedWhenTooClose) {
  // Lengths 1 and 3 above the dragged joint: nothing nearer the grandparent than 2.
  j_[2]->SetPosition({0, 4, 0});
  j_[3]->SetPosition({0, 5, 0});
  bones_->BoneRecords().Clear();
  CrQTrackBoneDrag tracker;
  tracker.Start(nullptr, 0, nullptr, &host_, b_[2], bones_);
  const CrVec3 m = {0.5, -3.5, 0};  // target (0.5, 0.5, 0)
  tracker.Move(nullptr, 0, &m);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_NEAR(CrVecLength(&j_[2]->position), 2.0, kTol);
  EXPECT_NEAR(CrPointDistance(&j_[2]->position, &j_[1]->position), 3.0, kTol);
  EXPECT_NEAR(CrVecLength(&j_[1]->position), 1.0, kTol);
}

TEST_F(CrQTrackTest, SecondMoveReplacesTheFirst) {
  CrQTrackBoneDrag tracker;
  tracker.Start(nullptr, 0, nullptr, &host_, b_[0], bones_);
  const CrVec3 m1 = {1, 0, 0}, m2 = {0, 0, 2};
  tracker.Move(nullptr, 0, &m1);
  tracker.Move(nullptr, 0, &m2);
  ASSERT_EQ(gEngine.errorState, 0);
  for (int i = 0; i < 4; ++i) ExpectAt(j_[i], {0, double(i), 2}, "joint");
  EXPECT_EQ(host_.moves, 2);
  // Released after moving: the caches are told, the selection cleared.
  EXPECT_TRUE(tracker.Release());
  EXPECT_EQ(host_.cacheClears, 1);
  EXPECT_FALSE(bones_->HasElementSelection());
}

TEST_F(CrQTrackTest, ParentOfThreeBonesHasNoGrandparent) {
  // A side bone at J1 gives it three lines.
  CrMVertex* side = bones_->NewVertexAt({1, 1, 0});
  CrMLine* nextA = nullptr;
  CrMLine* openA = nullptr;
  CrMLine* nextB = nullptr;
  CrMLine* openB = nullptr;
  j_[1]->FindOpenWedgeToward(side, &nextA, &openA);
  side->FindOpenWedgeToward(j_[1], &nextB, &openB);
  ASSERT_NE(bones_->NewLineBetween(j_[1], side, nextA, openA, openB, nextB), nullptr);
  CrQTrackBoneDrag tracker;
  tracker.Start(nullptr, 0, nullptr, &host_, b_[2], bones_);
  EXPECT_EQ(tracker.ParentOfDragged(), j_[1]);
  EXPECT_EQ(tracker.Grandparent(), nullptr);
  const CrVec3 m = {1, 0, 0};
  tracker.Move(nullptr, 0, &m);
  const double r = std::sqrt(0.5);
  ExpectAt(j_[1], {0, 1, 0}, "J1 stays");
  ExpectAt(j_[2], {r, 1 + r, 0}, "J2 on the sphere");
}

TEST_F(CrQTrackTest, MouseRoadTakesOnlyALineOfABoneObject) {
  // What the view's pick answers decides: a line of the bone object starts the drag on
  // that line; no line, no object, or an object that is no bone object leaves the tracker
  // without an object. The given line and object do not count on the mouse road.
  CrMMeshObj plain;
  struct Case {
    CrMLine* line;
    CrMObject* object;
    bool starts;
  };
  const Case cases[] = {
      {b_[1], bones_, true}, {nullptr, bones_, false}, {b_[1], nullptr, false}, {b_[1], &plain, false}};
  // Any non-null view: the host stands in for the document's picking.
  CrQView* view = reinterpret_cast<CrQView*>(&host_);
  const CrQMousePoint mouse = {10, 20};
  for (const Case& c : cases) {
    host_.pickedLine = c.line;
    host_.pickedObject = c.object;
    host_.invalidations = 0;
    CrQTrackBoneDrag tracker;
    tracker.Start(&mouse, 0, view, &host_, b_[0], bones_);
    EXPECT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(tracker.Object(), c.starts ? bones_ : nullptr);
    EXPECT_EQ(host_.invalidations, c.starts ? 1 : 0);
    if (c.starts) {
      EXPECT_EQ(tracker.DraggedJoint(), b_[1]->endA);
    }
    CrClearError();
  }
}

TEST(CrQTrackBaseTest, DiagonalPoint) {
  CrQTrack track;
  track.Press({10, 10}, 0, nullptr, nullptr);
  struct Case {
    CrQMousePoint mouse, want;
  };
  const Case cases[] = {{{13, 20}, {20, 20}}, {{20, 13}, {20, 20}}, {{7, 0}, {0, 0}}, {{0, 13}, {0, 20}}};
  for (const Case& c : cases) {
    CrQMousePoint out;
    track.DiagonalPoint(c.mouse, &out);
    EXPECT_EQ(out.x, c.want.x) << c.mouse.x << "," << c.mouse.y;
    EXPECT_EQ(out.y, c.want.y) << c.mouse.x << "," << c.mouse.y;
  }
}

TEST(CrQTrackBaseTest, LimitKeepsPointAndMotionTogether) {
  FakeHost host;
  CrQTrack track;
  track.Press({0, 0}, 0, nullptr, &host);
  track.SetWorkingPoint({-1, 2, 3});
  struct Case {
    bool limit;
    CrVec3 motion, wantMotion, wantPoint;
  };
  const Case cases[] = {
      {false, {3, 1, 0}, {3, 1, 0}, {2, 3, 3}},
      {true, {3, 1, 0}, {1, 1, 0}, {0, 3, 3}},
      {true, {0.5, 0, 1}, {0.5, 0, 1}, {-0.5, 2, 4}},
  };
  for (const Case& c : cases) {
    host.limit = c.limit;
    CrVec3 m = c.motion, p;
    track.ApplyLimit(&m, &p);
    EXPECT_EQ(m.x, c.wantMotion.x);
    EXPECT_EQ(m.y, c.wantMotion.y);
    EXPECT_EQ(m.z, c.wantMotion.z);
    EXPECT_EQ(p.x, c.wantPoint.x);
    EXPECT_EQ(p.y, c.wantPoint.y);
    EXPECT_EQ(p.z, c.wantPoint.z);
  }
}

}  // namespace
