// Binding driven vertices to the bones: the influence of a point by the blend-zone keys,
// the pair filter and the fifth-share cut; the modes and fixed vertices; the rigid binding;
// a new skeleton's binding; and a cylinder round a chain that bends smoothly when its
// middle bone turns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/BoneBinding.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/SkeletonEditing.h"
#include "engine/bone/Skinning.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/CharacterBuilder.h"
#include "tests/support/TestNumbers.h"

namespace {

class CrMBoneObjBindTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    root_ = std::make_unique<CrMGroupObj>();
  }
  void TearDown() override {
    root_.reset();
    ModelTest::TearDown();
  }

  // Binding as a new character gets it: records, rest positions from where everything
  // stands, blend distance 0.3 x each bone's length, then every vertex bound.
  static void BindNew(CrMBoneObj* bones) {
    CreateBinding(*bones);
    TakeRestPose(*bones, CrMBoneObj::RestBlend::kFromLength);
    bones->RunBoneUpdatePair();
    ASSERT_EQ(gEngine.errorState, 0);
  }

  std::unique_ptr<CrMGroupObj> root_;
};

bool Finite(const CrMBoneInfluence& influence) {
  for (int32_t k = 0; k < influence.count; ++k)
    if (!std::isfinite(influence.weight[k]) || !std::isfinite(influence.param[k])) return false;
  return true;
}

// The index of line's bone record (new lines enter the line list at its front, so the
// records do not stand in the order the bones were made).
int32_t RecordOf(const CrMBoneObj* bones, const CrMLine* line) {
  for (int32_t i = 0; i < bones->BoneRecords().Count(); ++i)
    if (bones->BoneRecords()[i].line == line) return i;
  return -1;
}

double WeightSum(const CrMBoneInfluence& influence) {
  double sum = 0.0;
  for (int32_t k = 0; k < influence.count; ++k) sum += influence.weight[k];
  return sum;
}

// The bone a point at height y beside the straight chain binds to, with its parameter, by
// the rules: the nearest shortened segment (blend distance 0.3 of bones one long, so the
// segment of bone j runs from j + 0.3 to j + 0.7), the parameter along the whole bone;
// adjacent and linked bones drop out, so
// one bone with weight 1 remains; at equal distance the bone whose record comes first.
void ExpectedOnChain(const ChainCylinder& s, double y, int32_t* bone, double* param) {
  double best = 1e300;
  int32_t bestRecord = 99;
  for (int32_t j = 0; j < 3; ++j) {
    const int32_t record = RecordOf(s.bones, s.chain[j]);
    const double lo = j + 0.3, hi = j + 0.7;
    const double nearest = std::clamp(y, lo, hi);
    const double along = std::fabs(y - nearest);
    if (along < best - 1e-12 || (along < best + 1e-12 && record < bestRecord)) {
      best = along;
      bestRecord = record;
      *bone = j;
      *param = std::clamp(y - j, 0.0, 1.0);
    }
  }
}

TEST_F(CrMBoneObjBindTest, ACylinderRoundAChainBindsEachVertexToItsNearestBone) {
  ChainCylinder s = AddChainCylinder(root_.get());
  BindNew(s.bones);
  ASSERT_EQ(s.bones->Influences().Count(), s.rings * s.around);
  for (int32_t j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(s.bones->BoneRecords()[j].blendDistance, 0.3);
  for (int32_t k = 0; k < s.rings; ++k)
    for (int32_t i = 0; i < s.around; ++i) {
      const CrMBoneInfluence& influence = s.bones->Influences()[k * s.around + i];
      int32_t bone = -1;
      double param = 0.0;
      ExpectedOnChain(s, k * s.spacing, &bone, &param);
      ASSERT_EQ(influence.count, 1) << k << " " << i;
      EXPECT_EQ(influence.bone[0], RecordOf(s.bones, s.chain[bone])) << k;
      EXPECT_DOUBLE_EQ(influence.weight[0], 1.0);
      EXPECT_NEAR(influence.param[0], param, 1e-9) << k;
      EXPECT_FALSE(influence.fixed);
    }
}

TEST_F(CrMBoneObjBindTest, TurningTheMiddleBoneBendsTheCylinderSmoothly) {
  ChainCylinder s = AddChainCylinder(root_.get());
  BindNew(s.bones);
  s.bones->EndEdit(false);
  std::vector<CrVec3> rest;
  for (CrMElement* e = s.body->VertexList()->First(); e; e = e->next)
    rest.push_back(static_cast<CrMVertex*>(e)->position);

  // The middle bone turns by 50 degrees about z at joint 1; the last bone goes with it.
  const CrMatrix turn = Then(Then(Translation3(0, -1, 0), RotationZ(50 * kPi / 180)), Translation3(0, 1, 0));
  for (int32_t j = 2; j < 4; ++j) {
    CrVec3 p;
    CrTransformPoint(&turn, &s.joints[j]->position, &p);
    s.joints[j]->SetPosition(p);
  }
  // Twice, as posing runs it: a bone's ramps blend toward its neighbours' pose matrices,
  // which the first pass may not have reached yet.
  s.bones->UpdateBoneRecords(CrMBoneObj::ChangedBones::kDeformed);
  s.bones->UpdateBoneRecords(CrMBoneObj::ChangedBones::kDeformed);
  s.bones->UpdateJointsPass();
  ASSERT_EQ(gEngine.errorState, 0);

  std::vector<CrVec3> now;
  for (CrMElement* e = s.body->VertexList()->First(); e; e = e->next)
    now.push_back(static_cast<CrMVertex*>(e)->position);
  for (const CrVec3& p : now) ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
  // Neighbouring rings stay neighbours: no vertex moves away from its neighbour on the
  // next ring by more than a ring spacing more than they stood apart at rest.
  for (int32_t k = 0; k + 1 < s.rings; ++k)
    for (int32_t i = 0; i < s.around; ++i) {
      const int32_t a = k * s.around + i, b = (k + 1) * s.around + i;
      const double before = CrPointDistance(&rest[a], &rest[b]);
      const double after = CrPointDistance(&now[a], &now[b]);
      EXPECT_LE(std::fabs(after - before), s.spacing) << "ring " << k << " vertex " << i;
    }
  // Below the first joint's zone nothing moved; the last bone's rings came round rigidly
  // with the turn.
  for (int32_t k = 0; k * s.spacing < 0.6; ++k)
    for (int32_t i = 0; i < s.around; ++i) {
      const int32_t a = k * s.around + i;
      EXPECT_NEAR(CrPointDistance(&now[a], &rest[a]), 0.0, 1e-9) << k;
    }
  for (int32_t k = 0; k < s.rings; ++k) {
    if (k * s.spacing < 2.75) continue;
    for (int32_t i = 0; i < s.around; ++i) {
      const int32_t a = k * s.around + i;
      CrVec3 expected;
      CrTransformPoint(&turn, &rest[a], &expected);
      EXPECT_NEAR(CrPointDistance(&now[a], &expected), 0.0, 1e-6) << k;
    }
  }
}

TEST_F(CrMBoneObjBindTest, PointsOnTheChainBindAsTheKeysSay) {
  ChainCylinder s = AddChainCylinder(root_.get());
  BindNew(s.bones);
  struct Case {
    const char* what;
    CrVec3 p;
    int32_t bone;
    double param;
  };
  // On a joint the point is as near to both bones (key 1, on the rim of both blend
  // zones): the bone whose record comes first is kept and the other dropped by the pair
  // filter. The chain's records stand last bone first.
  ASSERT_EQ(RecordOf(s.bones, s.chain[2]), 0);
  const Case cases[] = {
      {"on joint 1", {0, 1, 0}, 1, 0.0},
      {"on joint 2", {0, 2, 0}, 2, 0.0},
      // On the bone's axis inside its blend zone: distance 0, the smallest key.
      {"on the middle bone's axis", {0, 1.5, 0}, 1, 0.5},
      {"on the first joint", {0, 0, 0}, 0, 0.0},
      // Far from every bone: still bound, to the nearest.
      {"far beyond the last joint", {0, 300, 0}, 2, 1.0},
      {"far to the side", {1e6, 1.5, 0}, 1, 0.5},
      // On the mirror plane: as anywhere else.
      {"on the mirror plane", {0, 2.5, 0.2}, 2, 0.5},
  };
  for (const Case& c : cases) {
    CrMBoneInfluence influence = CrMBoneInfluence::Blank();
    BindPoint(*s.bones, c.p, &influence, CrMBoneObj::BindMode::kAll);
    ASSERT_EQ(influence.count, 1) << c.what;
    EXPECT_EQ(influence.bone[0], RecordOf(s.bones, s.chain[c.bone])) << c.what;
    EXPECT_DOUBLE_EQ(influence.weight[0], 1.0) << c.what;
    EXPECT_NEAR(influence.param[0], c.param, 1e-9) << c.what;
  }
}

// Bones that share no joint and are linked by no line: four round the z axis at distance
// 1, parallel to it, and a fifth further out.
struct LooseBones {
  CrMBoneObj* bones = nullptr;
  CrMLine* lines[5] = {};
};

LooseBones AddLooseBones(CrMGroupObj* parent, int32_t count, double blend) {
  CharacterBuilder c(parent);
  LooseBones s;
  s.bones = c.bones();
  const CrVec3 places[5] = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {2, 2, 0}};
  for (int32_t i = 0; i < count; ++i) {
    const CrVec3 p = places[i];
    s.lines[i] = c.Bone(c.Joint({p.x, p.y, -1}, CrMBoneObj::kRootJoint), c.Joint({p.x, p.y, 1}));
  }
  c.MakeBoneRecords(blend);
  return s;
}

TEST_F(CrMBoneObjBindTest, EqualKeysShareTheWeightAndAFifthCandidateFallsOff) {
  struct Case {
    int32_t bones;
    CrVec3 p;
    int32_t count;
    double weight;  // of each item
  };
  const Case cases[] = {
      // Four at the same distance: each holds a quarter, above a fifth.
      {4, {0, 0, 0.5}, 4, 0.25},
      // The fifth bone lies further and falls off the list of four.
      {5, {0, 0, 0.5}, 4, 0.25},
      // Far away all four are nearly as near: they still share.
      {4, {0, 0, 1e5}, 4, 0.25},
  };
  for (const Case& c : cases) {
    LooseBones s = AddLooseBones(root_.get(), c.bones, 0.1);
    CrMBoneInfluence influence = CrMBoneInfluence::Blank();
    BindPoint(*s.bones, c.p, &influence, CrMBoneObj::BindMode::kAll);
    ASSERT_EQ(influence.count, c.count) << c.bones;
    // Equal keys keep the record that comes first.
    std::vector<int32_t> near;
    for (int32_t i = 0; i < 4; ++i) near.push_back(RecordOf(s.bones, s.lines[i]));
    std::sort(near.begin(), near.end());
    for (int32_t k = 0; k < influence.count; ++k) {
      EXPECT_EQ(influence.bone[k], near[k]);
      EXPECT_NEAR(influence.weight[k], c.weight, 1e-9);
      EXPECT_NEAR(influence.param[k], std::clamp((c.p.z + 1) / 2, 0.0, 1.0), 1e-9);
    }
    EXPECT_NEAR(WeightSum(influence), 1.0, 1e-12);
  }
}

TEST_F(CrMBoneObjBindTest, WeightsFollowTheInverseSquareKeysLessAFifth) {
  // Two loose bones at x = 1 and x = -1; a point at x = 0.5 off both blend zones (0.1):
  // keys 0.5 + 0.9 = 1.4 and 1.5 + 0.9 = 2.4.
  LooseBones s = AddLooseBones(root_.get(), 3, 0.1);
  CrMBoneInfluence influence = CrMBoneInfluence::Blank();
  BindPoint(*s.bones, {0.5, 0, 0}, &influence, CrMBoneObj::BindMode::kAll);
  const double w[3] = {1 / (1.4 * 1.4), 1 / (std::sqrt(0.5 * 0.5 + 1) + 0.9) / (std::sqrt(0.5 * 0.5 + 1) + 0.9),
                       1 / (2.4 * 2.4)};
  const double total = w[0] + w[1] + w[2];
  std::vector<double> kept;
  for (double x : w)
    if (x / total >= 0.2) kept.push_back(x / total - 0.2);
  double sum = 0;
  for (double x : kept) sum += x;
  ASSERT_EQ(influence.count, static_cast<int32_t>(kept.size()));
  EXPECT_EQ(influence.bone[0], RecordOf(s.bones, s.lines[0]));
  EXPECT_EQ(influence.bone[1], RecordOf(s.bones, s.lines[1]));
  for (int32_t k = 0; k < influence.count; ++k) EXPECT_NEAR(influence.weight[k], kept[k] / sum, 1e-12);
}

TEST_F(CrMBoneObjBindTest, AVertexOnTheMirrorPlaneSharesBothArmsEqually) {
  // A spine up the mirror plane and two arms from its top, mirrored: the shoulder has
  // three lines, so the filter keeps all three bones.
  CharacterBuilder c(root_.get());
  CrMVertex* hip = c.Joint({0, 0, 0}, CrMBoneObj::kRootJoint | CrMVertex::kOnMirrorPlane);
  CrMVertex* neck = c.Joint({0, 1, 0}, CrMVertex::kOnMirrorPlane);
  CrMLine* spine = c.Bone(hip, neck);
  CrMLine* right = c.Bone(neck, c.Joint({1, 1, 0}));
  CrMLine* left = c.Bone(neck, c.Joint({-1, 1, 0}));
  c.MakeBoneRecords(0.3);
  // Equal keys keep the record that comes first: the arms' records in their order.
  const int32_t arms[2] = {std::min(c.BoneIndex(right), c.BoneIndex(left)),
                           std::max(c.BoneIndex(right), c.BoneIndex(left))};
  CrMBoneInfluence influence = CrMBoneInfluence::Blank();
  BindPoint(*c.bones(), {0, 1.5, 0}, &influence, CrMBoneObj::BindMode::kAll);
  ASSERT_TRUE(Finite(influence));
  const double arm = std::sqrt(0.3 * 0.3 + 0.5 * 0.5) + 0.7;
  const double down = 0.8 + 0.7;
  const double w[3] = {1 / (arm * arm), 1 / (arm * arm), 1 / (down * down)};
  const double total = w[0] + w[1] + w[2];
  const double kept[3] = {w[0] / total - 0.2, w[1] / total - 0.2, w[2] / total - 0.2};
  const double sum = kept[0] + kept[1] + kept[2];
  ASSERT_EQ(influence.count, 3);
  EXPECT_EQ(influence.bone[0], arms[0]);
  EXPECT_EQ(influence.bone[1], arms[1]);
  EXPECT_EQ(influence.bone[2], c.BoneIndex(spine));
  EXPECT_NEAR(influence.weight[0], kept[0] / sum, 1e-12);
  EXPECT_DOUBLE_EQ(influence.weight[0], influence.weight[1]);
  EXPECT_NEAR(influence.weight[2], kept[2] / sum, 1e-12);
  EXPECT_NEAR(influence.param[0], 0.0, 1e-12);
  EXPECT_NEAR(influence.param[1], 0.0, 1e-12);
  EXPECT_NEAR(influence.param[2], 1.0, 1e-12);
}

TEST_F(CrMBoneObjBindTest, PairsAreRedundantThroughASimpleJointOrALink) {
  CharacterBuilder c(root_.get());
  CrMVertex* a = c.Joint({0, 0, 0}, CrMBoneObj::kRootJoint);
  CrMVertex* b = c.Joint({0, 1, 0});
  CrMVertex* d = c.Joint({0, 2, 0});
  CrMVertex* e = c.Joint({0, 3, 0});
  CrMVertex* f = c.Joint({1, 1, 0});
  CrMVertex* g = c.Joint({5, 5, 0});
  CrMVertex* h = c.Joint({6, 5, 0});
  CrMLine* lines[5] = {c.Bone(a, b), c.Bone(b, d), c.Bone(d, e), c.Bone(d, f), c.Bone(g, h)};
  c.MakeBoneRecords();
  // b has two lines, d three; g-h stands apart.
  const int32_t ab = c.BoneIndex(lines[0]), bd = c.BoneIndex(lines[1]), de = c.BoneIndex(lines[2]),
                df = c.BoneIndex(lines[3]), gh = c.BoneIndex(lines[4]);
  struct Case {
    int32_t a, b;
    bool redundant;
  };
  const Case cases[] = {
      {ab, bd, true},                                    // joint of two lines
      {bd, de, false},                                   // joint of three lines
      {de, df, false}, {ab, de, true},                   // linked by the line b-d
      {de, ab, true},  {ab, df, true}, {ab, gh, false},  // apart
      {gh, de, false},
  };
  for (const Case& k : cases)
    EXPECT_EQ(BonePairRedundant(*c.bones(), k.a, 0.5, k.b, 0.5), k.redundant) << k.a << " " << k.b;
}

TEST_F(CrMBoneObjBindTest, ModesChooseBonesAndVerticesAndFixTheOnesTheyBind) {
  struct Case {
    CrMBoneObj::BindMode mode;
    bool shift;
    bool lockFirst;
    int32_t expectedBone;  // for the selected vertex near bone 0
    bool bindsUnselected;
    bool fixes;
  };
  const Case cases[] = {
      {CrMBoneObj::BindMode::kAll, false, false, 0, true, false},
      // A locked bone is left out by kAll: the vertex goes to the next nearest.
      {CrMBoneObj::BindMode::kAll, false, true, 1, true, false},
      // kSelection: bones whose line is selected (bone 1) or that touch a selected joint.
      {CrMBoneObj::BindMode::kSelection, false, false, 1, false, true},
      {CrMBoneObj::BindMode::kSelectedFree, false, false, 1, false, false},
      {CrMBoneObj::BindMode::kSelectedClamped, false, false, 1, false, true},
  };
  for (const Case& c : cases) {
    ChainCylinder s = AddChainCylinder(root_.get(), 0.5, 4);
    BindNew(s.bones);
    for (CrMBoneInfluence& influence : s.bones->Influences()) influence = CrMBoneInfluence::Blank();
    s.chain[1]->flags |= CrMLine::kSelected;
    if (c.lockFirst) s.bones->BoneRecords()[RecordOf(s.bones, s.chain[0])].locked = 1;
    // Vertex 0 of ring 1 (y = 0.5) is selected; vertex 1 of ring 1 is fixed.
    CrMVertex* chosen = static_cast<CrMVertex*>(s.body->VertexList()->First());
    for (int32_t i = 0; i < s.around; ++i) chosen = static_cast<CrMVertex*>(chosen->next);
    chosen->flags |= CrMVertex::kSelected;
    s.bones->SetInfluenceFixed(s.around + 1, true);
    RebindInfluences(*s.bones, c.mode);
    const int32_t mode = static_cast<int32_t>(c.mode);
    ASSERT_EQ(gEngine.errorState, 0) << mode;
    const CrMBoneInfluence& selected = s.bones->Influences()[s.around];
    ASSERT_EQ(selected.count, 1) << mode;
    EXPECT_EQ(selected.bone[0], RecordOf(s.bones, s.chain[c.expectedBone])) << mode << c.lockFirst;
    EXPECT_EQ(selected.fixed != 0, c.fixes) << mode;
    if (c.mode == CrMBoneObj::BindMode::kSelectedClamped) {
      const CrMBoneRecord& r = s.bones->BoneRecords()[RecordOf(s.bones, s.chain[1])];
      EXPECT_GE(selected.param[0], r.start);
      EXPECT_LE(selected.param[0], r.end);
    }
    EXPECT_EQ(s.bones->Influences()[0].count > 0, c.bindsUnselected) << mode;
    // A fixed vertex is left alone by kAll and kSelectedFree.
    EXPECT_EQ(s.bones->Influences()[s.around + 1].count, 0) << mode;
    root_ = std::make_unique<CrMGroupObj>();
  }
}

TEST_F(CrMBoneObjBindTest, ARedBoneIsMeasuredAlongItsLengthenedSegment) {
  ChainCylinder s = AddChainCylinder(root_.get(), 0.5, 4);
  BindNew(s.bones);
  SetLineColour(s.chain[1], 1, 0, 0);
  s.chain[1]->flags |= CrMLine::kSelected;
  CrMBoneRecord& r = s.bones->BoneRecords()[RecordOf(s.bones, s.chain[1])];
  r.start = 0.25;
  CrMBoneInfluence plain = CrMBoneInfluence::Blank();
  CrMBoneInfluence red = CrMBoneInfluence::Blank();
  // kSelectedFree lengthens only with the red-bone binding byte set; kSelectedClamped
  // always.
  BindPoint(*s.bones, {0.1, 1.5, 0}, &plain, CrMBoneObj::BindMode::kSelectedFree);
  s.bones->SetRedBoneBinding(1);
  BindPoint(*s.bones, {0.1, 1.5, 0}, &red, CrMBoneObj::BindMode::kSelectedFree);
  ASSERT_EQ(plain.count, 1);
  ASSERT_EQ(red.count, 1);
  EXPECT_NEAR(plain.param[0], 0.5, 1e-12);
  // Along the segment from y = 2 - 1.5 = 0.5 to 2, 1.5 lies at 2/3 (the bone's head at
  // 1/3); then mapped onto start .. 1.
  const double t = 2.0 / 3.0;
  EXPECT_NEAR(red.param[0], 0.75 * t + 0.25, 1e-12);
  CrMBoneInfluence clamped = CrMBoneInfluence::Blank();
  s.bones->SetRedBoneBinding(0);
  BindPoint(*s.bones, {0.1, 1.5, 0}, &clamped, CrMBoneObj::BindMode::kSelectedClamped);
  EXPECT_NEAR(clamped.param[0], 0.75 * t + 0.25, 1e-12);
}

TEST_F(CrMBoneObjBindTest, WithBonesOffEachChildFollowsOneBoneWhole) {
  ChainCylinder s = AddChainCylinder(root_.get(), 0.5, 4);
  // A second body in a subgroup, high up beside the last bone.
  CrMGroupObj* sub = new CrMGroupObj;
  s.group->AddChild(sub);
  auto* hat = new CrMMeshObj;
  sub->AddChild(hat);
  hat->NewVertexAt({0.2, 2.6, 0});
  hat->NewVertexAt({0.4, 2.8, 0});
  s.bones->SetBonesOn(0);
  BindNew(s.bones);
  const int32_t bodyVertices = s.rings * s.around;
  ASSERT_EQ(s.bones->Influences().Count(), bodyVertices + 2);
  // The cylinder's mean point is (0, 1.5, 0): the middle bone.
  for (int32_t i = 0; i < bodyVertices; ++i) {
    const CrMBoneInfluence& influence = s.bones->Influences()[i];
    ASSERT_EQ(influence.count, 1);
    EXPECT_EQ(influence.bone[0], RecordOf(s.bones, s.chain[1]));
    EXPECT_EQ(influence.weight[0], 1.0);
    EXPECT_NEAR(influence.param[0], 0.5, 1e-12);
  }
  for (int32_t i = bodyVertices; i < bodyVertices + 2; ++i) {
    const CrMBoneInfluence& influence = s.bones->Influences()[i];
    ASSERT_EQ(influence.count, 1);
    EXPECT_EQ(influence.bone[0], RecordOf(s.bones, s.chain[2]));
    EXPECT_EQ(influence.weight[0], 1.0);
  }
}

TEST_F(CrMBoneObjBindTest, ANewBindingCoversTheSkeletonAndTheBody) {
  ChainCylinder s = AddChainCylinder(root_.get(), 0.5, 4);
  const CrMatrix place = Translation3(0, 0.5, 0);
  s.bones->SetTransform(&place);
  CreateBinding(*s.bones);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(s.bones->BoneRecords().Count(), 3);
  EXPECT_EQ(s.bones->RestPositions().Count(), s.rings * s.around);
  EXPECT_EQ(s.bones->SavedRestPositions().Count(), s.rings * s.around);
  EXPECT_EQ(s.bones->Influences().Count(), s.rings * s.around);
  for (CrMElement* e = s.bones->VertexList()->First(); e; e = e->next)
    EXPECT_TRUE(static_cast<CrMVertex*>(e)->flags & CrMVertex::kSharp);
  TakeRestPose(*s.bones, CrMBoneObj::RestBlend::kFromLength);
  for (int32_t j = 0; j < 3; ++j) {
    const CrMBoneRecord& r = s.bones->BoneRecords()[RecordOf(s.bones, s.chain[j])];
    EXPECT_TRUE(CrVec3NearlyEqual(r.restHead, s.joints[j]->position));
    EXPECT_TRUE(CrVec3NearlyEqual(r.restTail, s.joints[j + 1]->position));
    EXPECT_DOUBLE_EQ(r.blendDistance, 0.3);
  }
  // Rest positions stand in the bone object's frame: the body's points less its move.
  const CrVec3 first = static_cast<CrMVertex*>(s.body->VertexList()->First())->position;
  EXPECT_TRUE(CrVec3NearlyEqual(s.bones->RestPositions()[0], {first.x, first.y - 0.5, first.z}));
}

TEST_F(CrMBoneObjBindTest, NoBindingMeansNothingToRebindAndRunningOutOfMemoryKeepsTheOld) {
  ChainCylinder s = AddChainCylinder(root_.get(), 0.5, 4);
  s.bones->RunBoneUpdatePair();
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(s.bones->Influences().Count(), 0);
  {
    CrScopedAllocFailure failing([](std::size_t) { return true; });
    CreateBinding(*s.bones);
  }
  EXPECT_TRUE(CrFailed());
  EXPECT_EQ(s.bones->BoneRecords().Count(), 0);
  EXPECT_EQ(s.bones->RestPositions().Count(), 0);
}

TEST_F(CrMBoneObjBindTest, OnTheAxisTheMatricesAndThePointOnTheBoneAgree) {
  // The binding's parameter runs along the whole bone, as the matrices pass and the point
  // on the posed bone both read it: away from the joints' ramps, a point bound on a bone's
  // axis goes where the bone's point for its parameter goes.
  ChainCylinder s = AddChainCylinder(root_.get(), 0.5, 4);
  BindNew(s.bones);
  const CrMatrix turn = Then(Then(Translation3(0, -1, 0), RotationZ(0.7)), Translation3(0, 1, 0));
  for (int32_t j = 2; j < 4; ++j) {
    CrVec3 p;
    CrTransformPoint(&turn, &s.joints[j]->position, &p);
    s.joints[j]->SetPosition(p);
  }
  s.bones->UpdateBoneRecords(CrMBoneObj::ChangedBones::kDeformed);
  s.bones->UpdateBoneRecords(CrMBoneObj::ChangedBones::kDeformed);
  for (const double y : {0.35, 0.5, 1.4, 1.5, 1.65, 2.35, 2.5, 2.9, 3.0}) {
    CrMBoneInfluence influence = CrMBoneInfluence::Blank();
    const CrVec3 rest = {0, y, 0};
    BindPoint(*s.bones, rest, &influence, CrMBoneObj::BindMode::kAll);
    ASSERT_EQ(influence.count, 1) << y;
    const CrMBoneRecord& r = s.bones->BoneRecords()[influence.bone[0]];
    ASSERT_TRUE(influence.param[0] >= r.start && influence.param[0] <= r.end) << y;
    CrVec3 geometric;
    DeformedPosition(*s.bones, influence, &geometric);
    const CrVec3 matrices = s.bones->DeformVertex(influence, rest);
    EXPECT_NEAR(CrPointDistance(&geometric, &matrices), 0.0, 1e-9) << y;
  }
}

}  // namespace
