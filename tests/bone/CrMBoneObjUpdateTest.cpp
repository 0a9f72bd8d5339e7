// The bone object's update passes: the body deformation of a two-bone skeleton against
// positions worked out by hand, with and without transforms on the way; the start and end
// parameters at every kind of joint; the choice of ramp matrix by parameter; weights that
// are not numbers or add up to nothing; the pose and deform matrices; the changed bytes;
// the rest step.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "engine/bone/CrMBoneObj.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/CharacterBuilder.h"
#include "tests/support/TestNumbers.h"

namespace {

class CrMBoneObjUpdateTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    root_ = std::make_unique<CrMGroupObj>();
  }
  void TearDown() override {
    root_.reset();
    ModelTest::TearDown();
  }
  std::unique_ptr<CrMGroupObj> root_;
};

// Two bones in a chain, root -> middle -> end, the middle joint sharp and every blend
// distance 0, so that no bone has ramps: each bone moves its vertices by its deform matrix
// alone.
struct TwoBones {
  CrMVertex* root;
  CrMVertex* middle;
  CrMVertex* end;
  CrMLine* upper;
  CrMLine* lower;
};

TwoBones MakeTwoBones(CharacterBuilder& c, const CrVec3& lowerDirection) {
  TwoBones t;
  t.root = c.Joint({0, 0, 0}, CrMBoneObj::kRootJoint);
  t.middle = c.Joint({0, 1, 0}, CrMVertex::kSharp);
  t.end = c.Joint({lowerDirection.x, 1 + lowerDirection.y, lowerDirection.z});
  t.upper = c.Bone(t.root, t.middle);
  t.lower = c.Bone(t.middle, t.end);
  return t;
}

// Poses the skeleton as the pose application does: back to rest, the joints moved, the
// matrices pass in mode 2 and the body pass.
void Pose(CrMBoneObj* bones, CrMVertex* joint, const CrVec3& to) {
  bones->ReturnToRest();
  ASSERT_EQ(gEngine.errorState, 0);
  joint->SetPosition(to);
  bones->UpdateBoneRecords(CrMBoneObj::ChangedBones::kEvery);
  bones->UpdateJointsPass();
  ASSERT_EQ(gEngine.errorState, 0);
}

// The lower bone turned by a quarter turn (right-handed) about x, y or z. Vertex A moves
// with the lower bone, vertex B half with each bone, vertex C with the upper bone, which
// does not move. Expected positions worked out by hand: p' = middle + R(p - middle) for
// the lower bone, the mean of p and that for B.
struct QuarterTurn {
  const char* axis;
  CrVec3 restDirection;    // lower bone, from the middle joint
  CrVec3 turnedDirection;  // the same turned
  CrVec3 a, aTurned;
  CrVec3 b, bTurned;
};
const QuarterTurn kQuarterTurns[] = {
    // About x: y -> z, z -> -y.
    {"x", {0, 1, 0}, {0, 0, 1}, {0.2, 1.5, 0.1}, {0.2, 0.9, 0.5}, {-0.1, 1.2, 0.3}, {-0.1, 0.95, 0.25}},
    // About y: z -> x, x -> -z.
    {"y", {1, 0, 0}, {0, 0, -1}, {0.5, 1.2, 0.1}, {0.1, 1.2, -0.5}, {0.3, 0.9, -0.2}, {0.05, 0.9, -0.25}},
    // About z: x -> y, y -> -x.
    {"z", {1, 0, 0}, {0, 1, 0}, {0.5, 1.2, 0.1}, {-0.2, 1.5, 0.1}, {0.3, 0.9, -0.2}, {0.2, 1.1, -0.2}},
};
const CrVec3 kOnUpper = {0.1, 0.5, 0.0};

TEST_F(CrMBoneObjUpdateTest, BoneTurnedAQuarterAboutEachAxisMovesBoundVerticesByHand) {
  for (const QuarterTurn& q : kQuarterTurns) {
    SCOPED_TRACE(q.axis);
    CharacterBuilder c(root_.get());
    TwoBones t = MakeTwoBones(c, q.restDirection);
    CrMMeshObj* body = c.Body();
    // The list puts new vertices first: C, B, A is the binding order A, B, C.
    CrMVertex* vc = body->NewVertexAt(kOnUpper);
    CrMVertex* vb = body->NewVertexAt(q.b);
    CrMVertex* va = body->NewVertexAt(q.a);
    c.MakeBoneRecords(0.0);
    const int32_t upper = c.BoneIndex(t.upper);
    const int32_t lower = c.BoneIndex(t.lower);
    c.Bind([&](int32_t i, const CrVec3&) {
      if (i == 0) return CharacterBuilder::Influence({{lower, 1.0, 0.5}});
      if (i == 1) return CharacterBuilder::Influence({{upper, 0.5, 0.9}, {lower, 0.5, 0.2}});
      return CharacterBuilder::Influence({{upper, 1.0, 0.5}});
    });

    const CrVec3 turned = {q.turnedDirection.x, 1 + q.turnedDirection.y, q.turnedDirection.z};
    Pose(c.bones(), t.end, turned);
    ExpectVecNear(va->position, q.aTurned);
    ExpectVecNear(vb->position, q.bTurned);
    ExpectVecNear(vc->position, kOnUpper);
    // No ramps: the middle joint is sharp with no blend distance.
    for (const CrMBoneRecord& r : c.bones()->BoneRecords()) {
      EXPECT_EQ(r.start, 0.0);
      EXPECT_EQ(r.end, 1.0);
    }

    // Rebuilding after an edit puts joints and body back at rest.
    c.bones()->RebuildAfterEdit();
    ASSERT_EQ(gEngine.errorState, 0);
    ExpectVecNear(t.end->position, {q.restDirection.x, 1 + q.restDirection.y, q.restDirection.z});
    ExpectVecNear(va->position, q.a);
    ExpectVecNear(vb->position, q.b);
    ExpectVecNear(vc->position, kOnUpper);
  }
}

TEST_F(CrMBoneObjUpdateTest, TransformsOnTheWayCarryRestAndDeformedPositions) {
  // The same quarter turns with the character group, the bone object, a subgroup and the
  // driven mesh each moved and turned: the hand-worked positions hold in the bone object's
  // frame.
  for (const QuarterTurn& q : kQuarterTurns) {
    SCOPED_TRACE(q.axis);
    CharacterBuilder c(root_.get());
    const CrMatrix groupPlace = Then(RotationY(0.7), Translation3(3, -1, 2));
    c.group()->SetTransform(&groupPlace);
    const CrMatrix bonesPlace = Then(RotationX(-0.4), Translation3(0.5, 0.25, -1));
    c.bones()->SetTransform(&bonesPlace);
    TwoBones t = MakeTwoBones(c, q.restDirection);
    CrMMeshObj* first = c.Body();
    const CrMatrix firstPlace = Translation3(0.25, 0.5, 0);
    first->SetTransform(&firstPlace);
    CrMGroupObj* sub = c.Subgroup();
    const CrMatrix subPlace = Then(RotationZ(1.1), Translation3(-2, 0, 0.5));
    sub->SetTransform(&subPlace);
    CrMMeshObj* second = c.Body(sub);
    const CrMatrix secondPlace = Then(RotationY(-0.3), Translation3(0, 1, 1));
    second->SetTransform(&secondPlace);
    CrMVertex* va = first->NewVertexAt(c.InMeshFrame(first, q.a));
    CrMVertex* vb = second->NewVertexAt(c.InMeshFrame(second, q.b));
    CrMVertex* vc = second->NewVertexAt(c.InMeshFrame(second, kOnUpper));
    c.MakeBoneRecords(0.0);
    const int32_t upper = c.BoneIndex(t.upper);
    const int32_t lower = c.BoneIndex(t.lower);
    // Binding order: the first mesh's vertex, then the second mesh's C and B.
    c.Bind([&](int32_t i, const CrVec3& rest) {
      if (i == 0) {
        ExpectVecNear(rest, q.a);
        return CharacterBuilder::Influence({{lower, 1.0, 0.5}});
      }
      if (i == 1) return CharacterBuilder::Influence({{upper, 1.0, 0.5}});
      ExpectVecNear(rest, q.b);
      return CharacterBuilder::Influence({{upper, 0.5, 0.9}, {lower, 0.5, 0.2}});
    });

    const CrVec3 turned = {q.turnedDirection.x, 1 + q.turnedDirection.y, q.turnedDirection.z};
    Pose(c.bones(), t.end, turned);
    ExpectVecNear(va->position, c.InMeshFrame(first, q.aTurned));
    ExpectVecNear(vb->position, c.InMeshFrame(second, q.bTurned));
    ExpectVecNear(vc->position, c.InMeshFrame(second, kOnUpper));
  }
}

TEST_F(CrMBoneObjUpdateTest, StartAndEndParametersFollowTheJoints) {
  struct Case {
    const char* what;
    uint32_t middleFlags;
    int32_t bonesOn;
    bool branch;  // a third bone at the middle joint
    double blendUpper, blendLower;
    double upperEnd, lowerStart;
  };
  const Case cases[] = {
      {"smooth joint blends over half of each bone", 0, 1, false, 0.2, 0.3, 0.5, 0.5},
      {"sharp joint blends over the smaller distance", CrMVertex::kSharp, 1, false, 0.2, 0.3, 0.8, 0.1},
      {"sharp joint blends over at most half", CrMVertex::kSharp, 1, false, 5.0, 5.0, 0.5, 0.5},
      {"sharp joint without a distance has no ramps", CrMVertex::kSharp, 1, false, 0.0, 0.3, 1.0, 0.0},
      {"bones off: no ramps", 0, 0, false, 0.2, 0.3, 1.0, 0.0},
      {"branching smooth joint has no ramps", 0, 1, true, 0.2, 0.3, 1.0, 0.0},
      {"branching sharp joint has no ramps", CrMVertex::kSharp, 1, true, 0.2, 0.3, 1.0, 0.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CharacterBuilder c(root_.get());
    CrMVertex* a = c.Joint({0, 0, 0}, CrMBoneObj::kRootJoint);
    CrMVertex* m = c.Joint({0, 1, 0}, k.middleFlags);
    CrMVertex* e = c.Joint({0, 3, 0});  // the lower bone is 2 long
    CrMLine* upper = c.Bone(a, m);
    CrMLine* lower = c.Bone(m, e);
    if (k.branch) c.Bone(m, c.Joint({1, 1, 0}));
    c.MakeBoneRecords(0.0);
    c.bones()->SetBonesOn(k.bonesOn);
    CrMBoneRecord* ru = c.bones()->FindBoneRecord(upper);
    CrMBoneRecord* rl = c.bones()->FindBoneRecord(lower);
    ru->blendDistance = k.blendUpper;
    rl->blendDistance = k.blendLower;
    c.bones()->BeginBoneUpdate();
    EXPECT_EQ(ru->start, 0.0);  // the root joint has one bone
    EXPECT_NEAR(ru->end, k.upperEnd, 1e-15);
    EXPECT_NEAR(rl->start, k.lowerStart, 1e-15);
    EXPECT_EQ(rl->end, 1.0);
  }
}

// A skeleton of one bone whose matrices are set by hand: the deform matrix moves by 100 in
// x, start ramp entry j by j + 1 in y, end ramp entry j by j + 1 in z; start 0.4, end 0.6.
struct MarkedBone {
  CrMBoneObj* bones;
  CrMBoneRecord* record;
};

MarkedBone MakeMarkedBone(CharacterBuilder& c) {
  CrMLine* line = c.Bone(c.Joint({0, 0, 0}, CrMBoneObj::kRootJoint), c.Joint({0, 1, 0}));
  c.MakeBoneRecords(0.0);
  CrMBoneRecord* r = c.bones()->FindBoneRecord(line);
  r->deform = Translation3(100, 0, 0);
  for (int j = 0; j < CrMBoneRecord::kRampSize; ++j) {
    r->startRamp[j] = Translation3(0, j + 1, 0);
    r->endRamp[j] = Translation3(0, 0, j + 1);
  }
  r->start = 0.4;
  r->end = 0.6;
  return {c.bones(), r};
}

TEST_F(CrMBoneObjUpdateTest, ParameterChoosesTheRampEntry) {
  CharacterBuilder c(root_.get());
  MarkedBone b = MakeMarkedBone(c);
  struct Case {
    double t;
    CrVec3 expected;  // the origin carried by the chosen matrix
  };
  const Case cases[] = {
      {0.4, {100, 0, 0}},                             // exactly t0: the deform matrix
      {0.4 - 1e-9, {0, 10, 0}},                       // just below t0: start entry 9
      {0.0, {0, 1, 0}},                               // at the head: start entry 0
      {0.2, {0, 5, 0}},                               // 0.2 / 0.4 x 9.5 = 4.75: entry 4
      {-3.0, {0, 1, 0}},                              // before the head: entry 0, never before it
      {-kInf, {0, 1, 0}},       {0.5, {100, 0, 0}},   // the middle
      {0.6, {100, 0, 0}},                             // exactly t1: the deform matrix
      {0.6 + 1e-9, {0, 0, 1}},                        // just past t1: end entry 0
      {0.8, {0, 0, 5}},                               // 0.2 x 9.5 / 0.4 = 4.75: entry 4
      {1.0, {0, 0, 10}},                              // at the tail: entry 9 (9.5)
      {7.0, {0, 0, 10}},                              // past the tail: entry 9, never past it
      {kInf, {0, 0, 10}},       {kNaN, {100, 0, 0}},  // not a number: the deform matrix
  };
  for (const Case& k : cases) {
    const CrMBoneInfluence influence = CharacterBuilder::Influence({{0, 1.0, k.t}});
    ExpectVecNear(b.bones->DeformVertex(influence, {0, 0, 0}), k.expected, 0);
  }
}

TEST_F(CrMBoneObjUpdateTest, WeightsThatCarryNothingLeaveTheRestPosition) {
  CharacterBuilder c(root_.get());
  MarkedBone b = MakeMarkedBone(c);
  const CrVec3 rest = {1, 2, 3};
  struct Case {
    const char* what;
    CrMBoneInfluence influence;
    CrVec3 expected;
  };
  const Case cases[] = {
      {"no items", CharacterBuilder::Influence({}), rest},
      {"weight 0", CharacterBuilder::Influence({{0, 0.0, 0.5}}), rest},
      {"weights adding up to 0", CharacterBuilder::Influence({{0, 1.0, 0.5}, {0, -1.0, 0.0}}), rest},
      {"weight not a number", CharacterBuilder::Influence({{0, kNaN, 0.5}}), rest},
      {"infinite weight", CharacterBuilder::Influence({{0, kInf, 0.5}}), rest},
      {"not a number beside a usable item", CharacterBuilder::Influence({{0, kNaN, 0.5}, {0, 1.0, 0.5}}), {101, 2, 3}},
      {"a bone that is not there", CharacterBuilder::Influence({{5, 1.0, 0.5}}), rest},
      {"half a weight", CharacterBuilder::Influence({{0, 0.5, 0.5}}), {50.5, 1, 1.5}},
      {"two items", CharacterBuilder::Influence({{0, 0.5, 0.5}, {0, 0.5, 0.0}}), {51, 2.5, 3}},
  };
  for (const Case& k : cases) {
    const CrVec3 p = b.bones->DeformVertex(k.influence, rest);
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << k.what;
    ExpectVecNear(p, k.expected, 1e-12);
  }
  // A deform matrix that is not finite (joints placed at infinity) moves nothing either.
  b.record->deform.m[12] = kInf;
  ExpectVecNear(b.bones->DeformVertex(CharacterBuilder::Influence({{0, 1.0, 0.5}}), rest), rest, 0);
}

TEST_F(CrMBoneObjUpdateTest, PoseMatrixTurnsTheRestDirectionOntoTheCurrentOne) {
  CrMBoneObj bones;
  const CrVec3 o = {0, 0, 0}, y = {0, 1, 0};
  struct Case {
    const char* what;
    CrVec3 tail;
  };
  const Case cases[] = {
      {"a quarter turn", {1, 0, 0}},
      {"an oblique turn", {0.3, -0.4, 0.8}},
      {"a half turn", {0, -2, 0}},
  };
  for (const Case& k : cases) {
    CrMatrix pose;
    CrMatIdentity(&pose);
    bones.ComputePoseMatrix(o, y, o, k.tail, &pose);
    CrVec3 carried, unit = k.tail;
    CrTransformDir(&pose, &y, &carried);
    CrVecNormalize(&unit);
    ExpectVecNear(carried, unit);
  }
  // A matrix that already turns the bone onto its direction is kept, twist and all.
  CrMatrix twisted = Then(RotationY(0.6), RotationZ(0.0));
  const CrMatrix before = twisted;
  bones.ComputePoseMatrix(o, y, o, {0, 3, 0}, &twisted);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(twisted.m[i], before.m[i]);
}

TEST_F(CrMBoneObjUpdateTest, DeformMatrixStretchesAlongTheBoneOrScalesEvenly) {
  CrMBoneObj bones;
  CrMatrix identity;
  CrMatIdentity(&identity);
  const CrVec3 o = {0, 0, 0};
  struct Case {
    const char* what;
    CrMBoneObj::BoneScaling scaling;
    CrVec3 restTail, tail, p, expected;
  };
  constexpr CrMBoneObj::BoneScaling kAlong = CrMBoneObj::BoneScaling::kAlongBone;
  constexpr CrMBoneObj::BoneScaling kUniform = CrMBoneObj::BoneScaling::kUniform;
  const double h = std::sqrt(0.5);
  const Case cases[] = {
      {"stretched along y", kAlong, {0, 1, 0}, {0, 2, 0}, {1, 0.5, 0}, {1, 1, 0}},
      {"stretched along x", kAlong, {1, 0, 0}, {3, 0, 0}, {0.5, 1, 1}, {1.5, 1, 1}},
      // Along the diagonal: the part along the bone doubles, the part across it stays.
      {"stretched along a diagonal",
       kAlong,
       {h, h, 0},
       {2 * h, 2 * h, 0},
       {0.5 * h - 0.3 * h, 0.5 * h + 0.3 * h, 0.2},
       {h - 0.3 * h, h + 0.3 * h, 0.2}},
      {"scaled evenly", kUniform, {0, 1, 0}, {0, 2, 0}, {1, 0.5, 0}, {2, 1, 0}},
      // Its rest direction reads as z: turned from z onto y, not stretched.
      {"a bone of no rest length is not scaled", kAlong, {0, 0, 0}, {0, 2, 0}, {1, 0.5, 0}, {1, 0, -0.5}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CrMatrix pose = identity;
    bones.ComputePoseMatrix(o, k.restTail, o, k.tail, &pose);
    CrMatrix deform;
    bones.ComputeDeformMatrix(k.scaling, o, k.restTail, o, k.tail, pose, &deform);
    ExpectVecNear(Apply(deform, k.p), k.expected);
  }
  // The rest head goes to the current head.
  CrMatrix deform;
  bones.ComputeDeformMatrix(kAlong, {1, 1, 1}, {1, 2, 1}, {4, 5, 6}, {4, 6, 6}, identity, &deform);
  ExpectVecNear(Apply(deform, {1, 1, 1}), {4, 5, 6});
  ExpectVecNear(Apply(deform, {1, 2, 1}), {4, 6, 6});
}

TEST_F(CrMBoneObjUpdateTest, RedBoneScalesEvenlyAndKeepsItsScale) {
  CharacterBuilder c(root_.get());
  CrMVertex* head = c.Joint({0, 0, 0}, CrMBoneObj::kRootJoint);
  CrMVertex* tail = c.Joint({0, 1, 0});
  CrMLine* line = c.Bone(head, tail);
  SetLineColour(line, 1, 0, 0);
  c.MakeBoneRecords(0.0);
  tail->SetPosition({0, 3, 0});
  c.bones()->UpdateBoneRecords(CrMBoneObj::ChangedBones::kDeformed);
  EXPECT_DOUBLE_EQ(c.bones()->GetScale(), 3.0);
  ExpectVecNear(Apply(c.bones()->FindBoneRecord(line)->deform, {1, 1, 0}), {3, 3, 0});
}

TEST_F(CrMBoneObjUpdateTest, ChangedBonesSpreadToTheirNeighboursAndOnlyTheirVerticesMove) {
  CharacterBuilder c(root_.get());
  CrMVertex* j[4] = {c.Joint({0, 0, 0}, CrMBoneObj::kRootJoint), c.Joint({0, 1, 0}, CrMVertex::kSharp),
                     c.Joint({0, 2, 0}, CrMVertex::kSharp), c.Joint({0, 3, 0})};
  CrMLine* b[3] = {c.Bone(j[0], j[1]), c.Bone(j[1], j[2]), c.Bone(j[2], j[3])};
  CrMMeshObj* body = c.Body();
  CrMVertex* v[3] = {body->NewVertexAt({0.5, 2.5, 0}), body->NewVertexAt({0.5, 1.5, 0}),
                     body->NewVertexAt({0.5, 0.5, 0})};
  c.MakeBoneRecords(0.0);
  c.Bind([&](int32_t i, const CrVec3&) { return CharacterBuilder::Influence({{c.BoneIndex(b[i]), 1.0, 0.5}}); });
  CrMBoneObj* bones = c.bones();
  bones->RebuildAfterEdit();
  bones->EndEdit(false);  // the deform matrices now are the saved ones
  ASSERT_EQ(gEngine.errorState, 0);

  // Nothing moved: no bone changed.
  bones->UpdateBoneRecords(CrMBoneObj::ChangedBones::kDeformed);
  for (const CrMBoneRecord& r : bones->BoneRecords()) EXPECT_EQ(r.changed, 0);

  // The last joint moves: the last bone changes, and the middle one with it through their
  // shared joint; the first does not.
  j[3]->SetPosition({1, 2, 0});
  bones->UpdateBoneRecords(CrMBoneObj::ChangedBones::kDeformed);
  EXPECT_EQ(bones->FindBoneRecord(b[2])->changed, 1);
  EXPECT_EQ(bones->FindBoneRecord(b[1])->changed, 1);
  EXPECT_EQ(bones->FindBoneRecord(b[0])->changed, 0);
  // A vertex of the first bone is not touched, even when it was moved by hand.
  v[2]->SetPosition({9, 9, 9});
  bones->UpdateJointsPass();
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectVecNear(v[2]->position, {9, 9, 9});
  ExpectVecNear(v[1]->position, {0.5, 1.5, 0});
  // The last bone turned a quarter the other way about z (y onto x) about its head
  // (0, 2, 0): (0.5, 0.5, 0) from the head becomes (0.5, -0.5, 0).
  ExpectVecNear(v[0]->position, {0.5, 1.5, 0});

  // Mode 2 takes every bone as changed.
  bones->UpdateBoneRecords(CrMBoneObj::ChangedBones::kEvery);
  for (const CrMBoneRecord& r : bones->BoneRecords()) EXPECT_EQ(r.changed, 1);
}

TEST_F(CrMBoneObjUpdateTest, SmoothJointBlendsThroughItsRamps) {
  // A smooth valence-2 joint: each bone blends with the other over its half. With the
  // lower bone turned a quarter, a point at the joint bound to the end of the upper bone
  // and one bound to the start of the lower bone land close together on the rounded
  // corner, where the bones' own matrices alone would put them 0.28 apart.
  CharacterBuilder c(root_.get());
  TwoBones t;
  t.root = c.Joint({0, 0, 0}, CrMBoneObj::kRootJoint);
  t.middle = c.Joint({0, 1, 0});
  t.end = c.Joint({0, 2, 0});
  t.upper = c.Bone(t.root, t.middle);
  t.lower = c.Bone(t.middle, t.end);
  CrMMeshObj* body = c.Body();
  CrMVertex* onLower = body->NewVertexAt({0.2, 1.0, 0});
  CrMVertex* onUpper = body->NewVertexAt({0.2, 1.0, 0});
  c.MakeBoneRecords(0.0);
  const int32_t upper = c.BoneIndex(t.upper);
  const int32_t lower = c.BoneIndex(t.lower);
  c.Bind([&](int32_t i, const CrVec3&) {
    return i == 0 ? CharacterBuilder::Influence({{upper, 1.0, 1.0}}) : CharacterBuilder::Influence({{lower, 1.0, 0.0}});
  });
  Pose(c.bones(), t.end, {1, 1, 0});
  const CrMBoneRecord* ru = c.bones()->FindBoneRecord(t.upper);
  const CrMBoneRecord* rl = c.bones()->FindBoneRecord(t.lower);
  EXPECT_EQ(ru->end, 0.5);
  EXPECT_EQ(rl->start, 0.5);
  for (const CrMBoneRecord* r : {ru, rl})
    for (int j = 0; j < CrMBoneRecord::kRampSize; ++j)
      for (int e = 0; e < 16; ++e) {
        EXPECT_TRUE(std::isfinite(r->startRamp[j].m[e]) || r == ru);
        EXPECT_TRUE(std::isfinite(r->endRamp[j].m[e]) || r == rl);
      }
  EXPECT_LT(CrPointDistance(&onUpper->position, &onLower->position), 0.05);
  // Both left the unbent places: (0.2, 1, 0) on the upper bone, (0, 0.8, 0) on the lower.
  const CrVec3 unbentUpper = {0.2, 1, 0}, unbentLower = {0, 0.8, 0};
  EXPECT_GT(CrPointDistance(&onUpper->position, &unbentUpper), 0.05);
  EXPECT_GT(CrPointDistance(&onLower->position, &unbentLower), 0.05);
}

TEST_F(CrMBoneObjUpdateTest, PassesWithoutBonesOrBindingMoveNothing) {
  CharacterBuilder c(root_.get());
  CrMMeshObj* body = c.Body();
  CrMVertex* v = body->NewVertexAt({1, 2, 3});
  CrMBoneObj* bones = c.bones();
  bones->RebuildAfterEdit();
  bones->UpdateBoneRecords(CrMBoneObj::ChangedBones::kEvery);
  bones->UpdateJointsPass();
  EXPECT_EQ(gEngine.errorState, 0);
  ExpectVecNear(v->position, {1, 2, 3}, 0);

  // Bones but no binding: the body stays where it is.
  CrMVertex* head = c.Joint({0, 0, 0});
  CrMVertex* tail = c.Joint({0, 1, 0});
  c.Bone(head, tail);
  c.MakeBoneRecords(0.0);
  tail->SetPosition({1, 0, 0});
  bones->RebuildAfterEdit();
  EXPECT_EQ(gEngine.errorState, 0);
  ExpectVecNear(v->position, {1, 2, 3}, 0);
  ExpectVecNear(tail->position, {1, 0, 0}, 0);
}

TEST_F(CrMBoneObjUpdateTest, RestStepKeepsMirrorPlaneJointsOnThePlane) {
  CharacterBuilder c(root_.get());
  CrMVertex* head = c.Joint({0, 0, 0}, CrMBoneObj::kRootJoint | CrMVertex::kOnMirrorPlane);
  CrMVertex* tail = c.Joint({0, 1, 0}, CrMVertex::kOnMirrorPlane);
  CrMLine* line = c.Bone(head, tail);
  CrMMeshObj* body = c.Body();
  CrMVertex* v = body->NewVertexAt({0, 0.5, 0});
  v->flags |= CrMVertex::kOnMirrorPlane;
  c.MakeBoneRecords(0.0);
  c.Bind([&](int32_t, const CrVec3&) { return CharacterBuilder::Influence({{0, 1.0, 0.5}}); });
  c.bones()->FindBoneRecord(line)->restTail = {0.5, 1, 0};
  c.bones()->RestPositions()[0] = {0.25, 0.5, 0};
  c.bones()->ReturnToRest();
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectVecNear(tail->position, {0, 1, 0}, 0);
  ExpectVecNear(v->position, {0, 0.5, 0}, 0);
}

}  // namespace

// A size value changed at a sharp joint reshapes the ramps without moving a joint: the
// body refresh re-places the body as a pose put on afresh with the new size would, while
// the body is bound; with the bound flag clear it moves nothing.
TEST_F(CrMBoneObjUpdateTest, BodyRefreshFollowsAChangedSizeValue) {
  struct Case {
    bool bound;
  };
  const Case cases[] = {{true}, {false}};
  for (const Case& k : cases) {
    root_ = std::make_unique<CrMGroupObj>();
    CharacterBuilder c(root_.get());
    TwoBones t = MakeTwoBones(c, {0, 1, 0});
    CrMMeshObj* body = c.Body();
    // Bound near the middle joint, inside the upper bone's end ramp once it has one.
    CrMVertex* v = body->NewVertexAt({0.1, 0.9, 0});
    c.MakeBoneRecords(0.0);
    const int32_t upper = c.BoneIndex(t.upper);
    c.Bind([&](int32_t, const CrVec3&) { return CharacterBuilder::Influence({{upper, 1.0, 0.9}}); });
    CrMBoneObj* bones = c.bones();
    bones->SetFlag(true);
    Pose(bones, t.end, {1, 1, 0});
    const CrVec3 before = v->position;

    // The same pose put on afresh with the larger size gives the place to expect.
    for (CrMBoneRecord& r : bones->BoneRecords()) r.blendDistance = 0.3;
    Pose(bones, t.end, {1, 1, 0});
    const CrVec3 fresh = v->position;
    ASSERT_GT(CrPointDistance(&fresh, &before), 0.01);

    // Back to the body of the small size, the records keeping the larger one; the edit
    // step closed, so that the bones' matrices count as unchanged.
    v->SetPosition(before);
    bones->EndEdit(false);
    ASSERT_EQ(gEngine.errorState, 0);
    bones->SetFlag(k.bound);
    bones->RefreshBody();
    ASSERT_EQ(gEngine.errorState, 0) << k.bound;
    ExpectVecNear(v->position, k.bound ? fresh : before, 1e-12);
    ExpectVecNear(t.end->position, {1, 1, 0}, 0);
  }
}

namespace {

// A chain of three bones through two smooth joints (each blends its two bones over the
// bones' middle halves) and a body bound near the joints, in the ramps: one vertex at
// parameter 0.9 of the first bone (its end ramp blends toward the second bone's pose
// matrix) and one at 0.1 of the third (its start ramp blends toward the second's).
struct RampedChain {
  CrMBoneObj* bones = nullptr;
  CrMVertex* joint[4] = {};
  CrMMeshObj* body = nullptr;
};

RampedChain BuildRampedChain(CrMGroupObj* root) {
  RampedChain r;
  CharacterBuilder c(root);
  r.bones = c.bones();
  for (int32_t i = 0; i < 4; ++i)
    r.joint[i] = c.Joint({0, static_cast<double>(i), 0}, i == 0 ? CrMBoneObj::kRootJoint : 0);
  CrMLine* line[3];
  for (int32_t i = 0; i < 3; ++i) line[i] = c.Bone(r.joint[i], r.joint[i + 1]);
  r.body = c.Body();
  r.body->NewVertexAt({0.2, 0.9, 0});
  r.body->NewVertexAt({0.2, 2.1, 0.1});
  r.body->NewVertexAt({-0.2, 1.5, 0});
  c.MakeBoneRecords();
  const int32_t first = c.BoneIndex(line[0]), middle = c.BoneIndex(line[1]), last = c.BoneIndex(line[2]);
  c.Bind([&](int32_t i, const CrVec3&) {
    if (i == 0) return CharacterBuilder::Influence({{first, 1.0, 0.9}});
    if (i == 1) return CharacterBuilder::Influence({{last, 1.0, 0.1}});
    return CharacterBuilder::Influence({{middle, 1.0, 0.5}});
  });
  r.bones->SetFlag(true);
  return r;
}

std::vector<CrVec3> PositionsOf(CrMMeshObj* mesh) {
  std::vector<CrVec3> out;
  for (CrMVertex* v : *mesh->VertexList()) out.push_back(v->position);
  return out;
}

TEST_F(CrMBoneObjUpdateTest, OnePassAfterTurningJointsLeavesTheSkinWhereASecondPassWould) {
  RampedChain r = BuildRampedChain(root_.get());
  // The middle bone turns about the first joint and the last bone about the middle one,
  // so that every ramp's neighbour changes its pose matrix.
  r.joint[2]->SetPosition({0.7071067811865476, 1.7071067811865476, 0});
  r.joint[3]->SetPosition({1.7071067811865476, 1.7071067811865476, 0.3});
  r.bones->UpdateBoneRecords(CrMBoneObj::ChangedBones::kDeformed);
  r.bones->UpdateJointsPass();
  ASSERT_FALSE(CrErrorSet());
  const std::vector<CrVec3> once = PositionsOf(r.body);
  r.bones->UpdateBoneRecords(CrMBoneObj::ChangedBones::kEvery);
  r.bones->UpdateJointsPass();
  ASSERT_FALSE(CrErrorSet());
  const std::vector<CrVec3> twice = PositionsOf(r.body);
  ASSERT_EQ(once.size(), twice.size());
  for (size_t i = 0; i < once.size(); ++i) {
    EXPECT_EQ(once[i].x, twice[i].x) << i;
    EXPECT_EQ(once[i].y, twice[i].y) << i;
    EXPECT_EQ(once[i].z, twice[i].z) << i;
  }
  // The ramped vertices did move off their rest places: the comparison is not vacuous.
  EXPECT_GT(std::fabs(once[1].x - 0.2), 0.1);
}

}  // namespace
