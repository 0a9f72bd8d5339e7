// Skinning without matrices: points on the posed bones (straight, and round the corner of
// a joint near either end), the weighted deformed position with the red-bone remap, the
// binding numbers of body vertices, lines of a colour class round a vertex and the walk to
// the end of a chain.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/SkeletonEditing.h"
#include "engine/bone/Skinning.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/CharacterBuilder.h"

namespace {

CrVec3 Lerp(const CrVec3& a, const CrVec3& b, double t) {
  return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
}

// The cubic through P0, 0.35 P0 + 0.65 M, 0.35 P3 + 0.65 M and P3 at s, written out.
CrVec3 Corner(const CrVec3& p0, const CrVec3& m, const CrVec3& p3, double s) {
  const CrVec3 c1 = Lerp(m, p0, 0.35);
  const CrVec3 c2 = Lerp(m, p3, 0.35);
  const double u = 1 - s;
  const double w[4] = {u * u * u, 3 * u * u * s, 3 * u * s * s, s * s * s};
  return {w[0] * p0.x + w[1] * c1.x + w[2] * c2.x + w[3] * p3.x, w[0] * p0.y + w[1] * c1.y + w[2] * c2.y + w[3] * p3.y,
          w[0] * p0.z + w[1] * c1.z + w[2] * c2.z + w[3] * p3.z};
}

void ExpectNear(const CrVec3& a, const CrVec3& b, const char* what, double t) {
  EXPECT_NEAR(a.x, b.x, 1e-12) << what << " t " << t;
  EXPECT_NEAR(a.y, b.y, 1e-12) << what << " t " << t;
  EXPECT_NEAR(a.z, b.z, 1e-12) << what << " t " << t;
}

// A bent chain of two bones: A (0, 0, 0) -> B (0, 2, 0) -> C (2, 2, 0); the first bone blends
// above t1 = 0.75 into the second, the second below t0 = 0.25 into the first.
class CrMBoneObjBodyTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    root_ = std::make_unique<CrMGroupObj>();
    c_ = std::make_unique<CharacterBuilder>(root_.get());
    a_ = c_->Joint({0, 0, 0}, CrMBoneObj::kRootJoint);
    b_ = c_->Joint({0, 2, 0});
    cJoint_ = c_->Joint({2, 2, 0});
    first_ = c_->Bone(a_, b_);
    second_ = c_->Bone(b_, cJoint_);
    c_->MakeBoneRecords();
    bones_ = c_->bones();
    firstRecord_ = &bones_->BoneRecords()[c_->BoneIndex(first_)];
    secondRecord_ = &bones_->BoneRecords()[c_->BoneIndex(second_)];
    firstRecord_->end = 0.75;
    secondRecord_->start = 0.25;
  }
  void TearDown() override {
    c_.reset();
    root_.reset();
    ModelTest::TearDown();
  }
  std::unique_ptr<CrMGroupObj> root_;
  std::unique_ptr<CharacterBuilder> c_;
  CrMBoneObj* bones_ = nullptr;
  CrMVertex *a_ = nullptr, *b_ = nullptr, *cJoint_ = nullptr;
  CrMLine *first_ = nullptr, *second_ = nullptr;
  CrMBoneRecord* firstRecord_ = nullptr;
  CrMBoneRecord* secondRecord_ = nullptr;
};

TEST_F(CrMBoneObjBodyTest, PointsOnAPosedBoneFollowItAndRoundTheJointsCorner) {
  const CrVec3 A = a_->position, B = b_->position, C = cJoint_->position;
  // The corner's blended curve from the first bone at t1 = 0.75 to the second at 0.25.
  const CrVec3 p0 = Lerp(A, B, 0.75), p3 = Lerp(B, C, 0.25);
  struct Case {
    const char* what;
    bool first;
    double t;
    CrVec3 expected;
  };
  const Case cases[] = {
      {"straight middle", true, 0.5, Lerp(A, B, 0.5)},
      {"exactly t1 is straight", true, 0.75, Lerp(A, B, 0.75)},
      {"tail blend", true, 0.875, Corner(p0, B, p3, 0.5 - 0.5 * 0.125 / 0.25)},
      {"tail: the corner's middle", true, 1.0, Corner(p0, B, p3, 0.5)},
      {"head: the corner's middle", false, 0.0, Corner(p0, B, p3, 0.5)},
      {"head blend", false, 0.125, Corner(p0, B, p3, (0.125 / 0.25 + 1) * 0.5)},
      {"exactly t0 is straight", false, 0.25, Lerp(B, C, 0.25)},
      {"no start ramp: straight before the head", true, -0.5, Lerp(A, B, -0.5)},
      {"no end ramp: straight beyond the tail", false, 1.5, Lerp(B, C, 1.5)},
  };
  for (const Case& c : cases)
    ExpectNear(PointOnPosedBone(*bones_, c.first ? *firstRecord_ : *secondRecord_, c.t), c.expected, c.what, c.t);

  // The same after the joints moved: the point follows the current joints.
  b_->SetPosition({1, 2, 1});
  const CrVec3 moved = b_->position;
  ExpectNear(PointOnPosedBone(*bones_, *firstRecord_, 0.5), Lerp(A, moved, 0.5), "moved joint", 0.5);
  // Both bones meet at the corner's middle: the skin is continuous across the joint.
  ExpectNear(PointOnPosedBone(*bones_, *firstRecord_, 1.0), PointOnPosedBone(*bones_, *secondRecord_, 0.0), "meeting",
             1.0);
}

TEST_F(CrMBoneObjBodyTest, AJointWithoutASecondLineKeepsThePointOnTheBone) {
  // A file may hold a start parameter at a joint of one line: nothing to round.
  firstRecord_->start = 0.3;
  ExpectNear(PointOnPosedBone(*bones_, *firstRecord_, 0.1), Lerp(a_->position, b_->position, 0.1), "lone head", 0.1);
  EXPECT_EQ(gEngine.errorState, 0);
}

TEST_F(CrMBoneObjBodyTest, TheDeformedPositionSumsTheItemsByTheirWeights) {
  const int32_t first = c_->BoneIndex(first_), second = c_->BoneIndex(second_);
  const CrVec3 A = a_->position, B = b_->position, C = cJoint_->position;
  CrVec3 out = {9, 9, 9};

  // No items: the origin and 0.5.
  EXPECT_EQ(DeformedPosition(*bones_, CharacterBuilder::Influence({}), &out), 0.5);
  ExpectNear(out, {0, 0, 0}, "no items", 0);

  // Weights as they stand: 0.7 + 0.5 gives 1.2 times a point.
  const double r = DeformedPosition(*bones_, CharacterBuilder::Influence({{first, 0.7, 0.5}, {first, 0.5, 0.5}}), &out);
  EXPECT_EQ(r, 0.5);
  const CrVec3 mid = Lerp(A, B, 0.5);
  ExpectNear(out, {1.2 * mid.x, 1.2 * mid.y, 1.2 * mid.z}, "unnormalised", 0.5);

  // Two bones across the joint: each item's own point.
  DeformedPosition(*bones_, CharacterBuilder::Influence({{first, 0.25, 0.875}, {second, 0.75, 0.5}}), &out);
  const CrVec3 p = PointOnPosedBone(*bones_, *firstRecord_, 0.875);
  const CrVec3 q = Lerp(B, C, 0.5);
  ExpectNear(out, {0.25 * p.x + 0.75 * q.x, 0.25 * p.y + 0.75 * q.y, 0.25 * p.z + 0.75 * q.z}, "two bones", 0);

  // A red bone's parameter is remapped first: t0 = 0.25 and t = 0.25 give -0.5, in the
  // head blend.
  SetLineColour(second_, 1, 0, 0);
  const double red = DeformedPosition(*bones_, CharacterBuilder::Influence({{second, 1.0, 0.25}}), &out);
  EXPECT_DOUBLE_EQ(red, -0.5);
  ExpectNear(out, Corner(Lerp(A, B, 0.75), B, Lerp(B, C, 0.25), (-0.5 / 0.25 + 1) * 0.5), "red", -0.5);
  // And with no start: ((t - 0) / 1 - 1/3) x 1.5.
  secondRecord_->start = 0.0;
  EXPECT_DOUBLE_EQ(DeformedPosition(*bones_, CharacterBuilder::Influence({{second, 1.0, 1.0}}), &out), 1.0);
  ExpectNear(out, C, "red, no start", 1.0);
}

TEST_F(CrMBoneObjBodyTest, BlendingTowardTheDeformedPositionScalesTheOffset) {
  const int32_t first = c_->BoneIndex(first_);
  CrVec3 p = {3, 1, 0};
  BlendTowardDeformed(*bones_, CharacterBuilder::Influence({}), 0.5, &p);
  ExpectNear(p, {3, 1, 0}, "no items", 0);
  // D = (0, 1, 0): half way there.
  BlendTowardDeformed(*bones_, CharacterBuilder::Influence({{first, 1.0, 0.5}}), 0.5, &p);
  ExpectNear(p, {1.5, 1, 0}, "half", 0.5);
}

TEST_F(CrMBoneObjBodyTest, BindingNumbersAddressTheRestPositionsAndInfluences) {
  CrMMeshObj* body = c_->Body();
  body->NewVertexAt({0, 0, 0});
  body->NewVertexAt({1, 0, 0});
  c_->Bind([](int32_t i, const CrVec3&) { return CharacterBuilder::Influence({{0, 1.0, 0.1 * i}}); });
  bones_->NumberBodyVertices();
  CrMVertex* v = static_cast<CrMVertex*>(body->VertexList()->First());
  EXPECT_EQ(v->Work().planarU, 1.0);
  EXPECT_EQ(static_cast<CrMVertex*>(v->next)->Work().planarU, 2.0);
  struct Case {
    double number;
    int32_t index;  // -1: not bound
  };
  const Case cases[] = {{1.0, 0},  {1.9, 0},   {2.0, 1},  {2.99, 1},          {0.5, -1},
                        {0.0, -1}, {-1.0, -1}, {3.0, -1}, {std::nan(""), -1}, {1e300, -1}};
  for (const Case& c : cases) {
    v->EditWork().planarU = c.number;
    const CrMBoneInfluence* influence = bones_->VertexInfluence(v);
    if (c.index < 0) {
      EXPECT_EQ(influence, nullptr) << c.number;
      EXPECT_TRUE(CrVec3NearlyEqual(bones_->VertexBindVector(v), {0, 0, 0})) << c.number;
      bones_->SetVertexBindVector(v, {7, 7, 7});
      continue;
    }
    ASSERT_EQ(influence, &bones_->Influences()[c.index]) << c.number;
    EXPECT_TRUE(CrVec3NearlyEqual(bones_->VertexBindVector(v), bones_->RestPositions()[c.index])) << c.number;
  }
  // Nothing was written through the numbers that address nothing.
  for (const CrVec3& p : bones_->RestPositions()) EXPECT_FALSE(CrVec3NearlyEqual(p, {7, 7, 7}));
  v->EditWork().planarU = 2.5;
  bones_->SetVertexBindVector(v, {4, 5, 6});
  EXPECT_TRUE(CrVec3NearlyEqual(bones_->RestPositions()[1], {4, 5, 6}));
}

TEST_F(CrMBoneObjBodyTest, VerticesKnowTheColourClassesOfTheirLines) {
  SetLineColour(first_, 129 / 255.0, 0, 0);   // byte 129: high
  SetLineColour(second_, 128 / 255.0, 0, 1);  // byte 128: low, so blue
  EXPECT_TRUE(CrVertexHasLineOfClass(a_, 1));
  EXPECT_FALSE(CrVertexHasLineOfClass(a_, 3));
  EXPECT_TRUE(CrVertexHasLineOfClass(b_, 1));
  EXPECT_TRUE(CrVertexHasLineOfClass(b_, 3));
  EXPECT_FALSE(CrVertexHasLineOfClass(cJoint_, 1));
  for (int32_t k : {0, 2, 5, 9}) EXPECT_FALSE(CrVertexHasLineOfClass(b_, k)) << k;
}

TEST_F(CrMBoneObjBodyTest, TheChainEndIsTheLastBoneThroughTheTailJoints) {
  CrMVertex* d = c_->Joint({2, 4, 0});
  CrMLine* third = c_->Bone(cJoint_, d);
  c_->MakeBoneRecords();
  CrMArray<CrMBoneRecord>& records = bones_->BoneRecords();
  EXPECT_EQ(ChainEndRecord(*bones_, records[c_->BoneIndex(first_)]), &records[c_->BoneIndex(third)]);
  EXPECT_EQ(ChainEndRecord(*bones_, records[c_->BoneIndex(third)]), &records[c_->BoneIndex(third)]);
  // A line without a record at the chain's end gives none.
  c_->Bone(d, c_->Joint({2, 6, 0}));
  EXPECT_EQ(ChainEndRecord(*bones_, records[c_->BoneIndex(first_)]), nullptr);
}

}  // namespace
