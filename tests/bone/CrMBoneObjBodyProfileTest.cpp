// Body profiles: samples kept in order along a bone per side and kind, read back between,
// before and after them (and blended into the neighbouring chain bone), the side a point
// lies on, the ratio one moved vertex gives, the place a rest position is given back, and
// the whole fit on a small body: the user's widening spreads along the bone, the other
// side and the blue-marked skin stay, undo, running out of memory, and a body edited
// since it was bound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/BodyProfiles.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/SkeletonEditing.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMVertex.h"
#include "engine/view/CrQView.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/CharacterBuilder.h"

namespace {

void ExpectProfilePoint(const CrVec3& got, const CrVec3& want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-12) << what;
  EXPECT_NEAR(got.y, want.y, 1e-12) << what;
  EXPECT_NEAR(got.z, want.z, 1e-12) << what;
}

std::vector<CrVec3> ProfileBodyPositions(const CrMMeshObj* mesh) {
  std::vector<CrVec3> out;
  for (CrMVertex* v : *mesh->VertexList()) out.push_back(v->position);
  return out;
}

bool ProfileSameBits(const std::vector<CrVec3>& a, const std::vector<CrVec3>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(CrVec3)) == 0;
}

const CrVec3 kViewZ = {0, 0, 1};

// A chain of two bones along y: A (0, 0, 0) -> B (0, 2, 0) -> C (0, 4, 0); A and C free
// ends, B a joint of exactly two lines. Straight bones (start 0, end 1).
class CrMBoneObjBodyProfileTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    root_ = std::make_unique<CrMGroupObj>();
    c_ = std::make_unique<CharacterBuilder>(root_.get());
    a_ = c_->Joint({0, 0, 0}, CrMBoneObj::kRootJoint);
    b_ = c_->Joint({0, 2, 0});
    cJoint_ = c_->Joint({0, 4, 0});
    lower_ = c_->Bone(a_, b_);
    upper_ = c_->Bone(b_, cJoint_);
    c_->MakeBoneRecords();
    bones_ = c_->bones();
  }
  void TearDown() override {
    if (bones_) FreeProfileSets(*bones_);
    c_.reset();
    root_.reset();
    ModelTest::TearDown();
  }
  CrMBoneRecord& Lower() { return bones_->BoneRecords()[c_->BoneIndex(lower_)]; }
  CrMBoneRecord& Upper() { return bones_->BoneRecords()[c_->BoneIndex(upper_)]; }

  std::unique_ptr<CrMGroupObj> root_;
  std::unique_ptr<CharacterBuilder> c_;
  CrMBoneObj* bones_ = nullptr;
  CrMVertex *a_ = nullptr, *b_ = nullptr, *cJoint_ = nullptr;
  CrMLine *lower_ = nullptr, *upper_ = nullptr;
};

TEST_F(CrMBoneObjBodyProfileTest, SamplesStayInOrderAndReadBackByTheirNeighbours) {
  ASSERT_TRUE(MakeProfileSets(*bones_));
  CrMBoneRecord& r = Lower();
  // An empty list reads 1.0 and, asked for, the middle of the bone.
  double outT = -1.0;
  EXPECT_EQ(EvaluateProfile(*bones_, r, 0, 1, 0.3, &outT), 1.0);
  EXPECT_EQ(outT, 0.5);

  // Side 1: no neighbour blending. Two samples at t = 0.6 keep the order they came in.
  AddProfileSample(*bones_, r, 0, 1, 0.6, 3.0);
  AddProfileSample(*bones_, r, 0, 1, 0.2, 1.0);
  AddProfileSample(*bones_, r, 0, 1, 0.6, 5.0);
  const CrMBoneProfileList* list = bones_->Profiles().List(c_->BoneIndex(lower_), 0, 1);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count, 3);
  EXPECT_EQ(list->samples[0].value, 1.0);
  EXPECT_EQ(list->samples[1].value, 5.0);  // goes before the earlier sample of equal t
  EXPECT_EQ(list->samples[2].value, 3.0);

  struct Case {
    double t;
    double value;
  };
  const Case cases[] = {
      {-3.0, 1.0},  // before the first: its value
      {0.2, 1.0},   // on the first
      {0.4, 3.0},   // half-way from 1.0 at 0.2 to 5.0 at 0.6
      {0.6, 5.0},   // the first sample of that t
      {0.7, 3.0},   // after the last: its value
  };
  for (const Case& c : cases) EXPECT_NEAR(EvaluateProfile(*bones_, r, 0, 1, c.t, nullptr), c.value, 1e-12) << c.t;
  // Two samples closer than 1e-8 read as their mean between them.
  AddProfileSample(*bones_, r, 2, 4, 0.5, 2.0);
  AddProfileSample(*bones_, r, 2, 4, 0.5 + 5e-9, 8.0);
  EXPECT_NEAR(EvaluateProfile(*bones_, r, 2, 4, 0.5 + 2e-9, nullptr), 0.5 * (2.0 + 8.0), 1e-12);
  // Lists of another kind and side are apart.
  EXPECT_EQ(EvaluateProfile(*bones_, r, 1, 1, 0.4, nullptr), 1.0);
  EXPECT_EQ(EvaluateProfile(*bones_, r, 0, 2, 0.4, nullptr), 1.0);
}

TEST_F(CrMBoneObjBodyProfileTest, LateralListsBlendIntoTheChainNeighbourAcrossTheJoint) {
  ASSERT_TRUE(MakeProfileSets(*bones_));
  EXPECT_EQ(ChainNeighbourRecord(*bones_, Upper(), true), &Lower());
  EXPECT_EQ(ChainNeighbourRecord(*bones_, Lower(), false), &Upper());
  EXPECT_EQ(ChainNeighbourRecord(*bones_, Lower(), true), nullptr);  // A has one line
  EXPECT_EQ(ChainNeighbourRecord(*bones_, Upper(), false), nullptr);

  for (int32_t side : {1, 2}) {
    AddProfileSample(*bones_, Lower(), 0, side, 0.5, 2.0);
    AddProfileSample(*bones_, Upper(), 0, side, 0.5, 4.0);
  }
  // Upper at 0.25, before its only sample (0.5 away: a = 0.25), the lower's last sample
  // at 0.5 lies b = 0.25 + (1 - 0.5) = 0.75 away across the joint.
  EXPECT_NEAR(EvaluateProfile(*bones_, Upper(), 0, 2, 0.25, nullptr), (0.75 * 4.0 + 0.25 * 2.0) / 1.0, 1e-12);
  // Lower at 0.75, after its only sample: a = 0.25, b = 1 - 0.75 + 0.5 = 0.75.
  EXPECT_NEAR(EvaluateProfile(*bones_, Lower(), 0, 2, 0.75, nullptr), (0.75 * 2.0 + 0.25 * 4.0) / 1.0, 1e-12);
  // Asking for the sample's t, and the sides beyond the ends, read the own list alone.
  double outT = 0.0;
  EXPECT_EQ(EvaluateProfile(*bones_, Upper(), 0, 2, 0.25, &outT), 4.0);
  EXPECT_EQ(outT, 0.5);
  EXPECT_EQ(EvaluateProfile(*bones_, Upper(), 0, 1, 0.25, nullptr), 4.0);
  // The neighbour's list of the same side but empty reads 1.0 at its middle.
  AddProfileSample(*bones_, Upper(), 1, 3, 0.5, 3.0);
  EXPECT_NEAR(EvaluateProfile(*bones_, Upper(), 1, 3, 0.25, nullptr), (0.75 * 3.0 + 0.25 * 1.0) / 1.0, 1e-12);
}

TEST_F(CrMBoneObjBodyProfileTest, ThePlacingValueIsTheMeanOfBothSidesOrOfTheListsEnds) {
  ASSERT_TRUE(MakeProfileSets(*bones_));
  AddProfileSample(*bones_, Lower(), 0, 2, 0.5, 3.0);
  AddProfileSample(*bones_, Lower(), 0, 3, 0.5, 2.0);
  AddProfileSample(*bones_, Lower(), 0, 1, 0.0, 5.0);
  AddProfileSample(*bones_, Lower(), 0, 1, 1.0, 7.0);
  double own = 0.0, placing = 0.0;
  ProfileAt(*bones_, Lower(), 0, 2, 0.5, &own, &placing);
  EXPECT_NEAR(own, 3.0, 1e-12);
  EXPECT_NEAR(placing, 2.5, 1e-12);
  ProfileAt(*bones_, Lower(), 0, 3, 0.5, &own, &placing);
  EXPECT_NEAR(own, 2.0, 1e-12);
  EXPECT_NEAR(placing, 2.5, 1e-12);
  ProfileAt(*bones_, Lower(), 0, 1, 0.25, &own, &placing);
  EXPECT_NEAR(own, 5.5, 1e-12);
  EXPECT_NEAR(placing, 6.0, 1e-12);

  // A red bone that follows at the tail pulls the placing value to 1.0 toward the tail.
  SetLineColour(upper_, 1, 0, 0);
  for (double t : {0.0, 0.5, 1.0}) {
    ProfileAt(*bones_, Lower(), 0, 2, t, &own, &placing);
    EXPECT_NEAR(placing, (1.0 - t) * 2.5 + t, 1e-12) << t;
  }
  // On the red bone itself the placing value is 1.0; its own value still reads.
  AddProfileSample(*bones_, Upper(), 0, 3, 0.5, 4.0);
  ProfileAt(*bones_, Upper(), 0, 3, 0.5, &own, &placing);
  EXPECT_NEAR(own, 4.0, 1e-12);
  EXPECT_EQ(placing, 1.0);
}

TEST_F(CrMBoneObjBodyProfileTest, APointLiesBeyondAFreeEndOrOnOneSideOfTheViewPlane) {
  struct Case {
    const char* what;
    bool lower;
    double t;
    CrVec3 p, x;
    int32_t side;
    double value;
  };
  const double r2 = 1.0 / std::sqrt(2.0);
  // n x (B - A) = (0, 0, 1) x (0, 2, 0) = (-2, 0, 0).
  const Case cases[] = {
      {"beyond the free head", true, 0.0, {1, -1, 5}, {0, 0, 0}, 1, -r2},
      {"beyond the free head, on the axis side", true, -0.5, {-1, -1, 0}, {0, 0, 0}, 1, r2},
      {"beyond the free tail", false, 1.0, {0, 6, 3}, {0, 4, 0}, 4, 0.0},
      {"t 0 at the two-line joint is lateral", false, 0.0, {1, 2, 0}, {0, 2, 0}, 2, 0.0},
      {"+x side", true, 0.5, {1, 1, 0}, {0, 1, 0}, 2, 0.5},
      {"-x side", true, 0.5, {-1, 1, 0}, {0, 1, 0}, 3, 0.5},
      {"on the plane counts as the second side", true, 0.3, {0, 1, 4}, {0, 1, 0}, 3, 0.3},
  };
  for (const Case& c : cases) {
    int32_t side = 0;
    double value = 0.0;
    NearestBoneSegment(*bones_, c.lower ? Lower() : Upper(), c.t, c.p, c.x, kViewZ, &side, &value);
    EXPECT_EQ(side, c.side) << c.what;
    EXPECT_NEAR(value, c.value, 1e-12) << c.what;
  }
}

TEST_F(CrMBoneObjBodyProfileTest, AMovedVertexGivesTheRatioOfItsNewStandOff) {
  ASSERT_TRUE(MakeProfileSets(*bones_));
  const int32_t lower = c_->BoneIndex(lower_);
  const int32_t upper = c_->BoneIndex(upper_);
  const CrMBoneInfluence one = CharacterBuilder::Influence({{lower, 1.0, 0.5}});  // skinned at (0, 1, 0)
  // Rest 1 off the bone on +x; moved out to 1.5 gives 1.5, in to 0.5 gives 0.5.
  SampleVertexProfile(*bones_, one, 0, {1.5, 1, 0}, {1, 1, 0}, kViewZ);
  SampleVertexProfile(*bones_, one, 0, {0.5, 1, 0}, {1, 1, 0}, kViewZ);
  const CrMBoneProfileList* side2 = bones_->Profiles().List(lower, 0, 2);
  ASSERT_EQ(side2->count, 2);
  EXPECT_NEAR(side2->samples[0].value, 0.5, 1e-12);  // the later of equal t goes first
  EXPECT_NEAR(side2->samples[1].value, 1.5, 1e-12);
  EXPECT_EQ(side2->samples[0].t, 0.5);
  // Moved at 60 degrees to its stand-off: 1 + 1 / (0.5 x 1) = 3.
  SampleVertexProfile(*bones_, one, 1, {1.5, 1 + std::sqrt(0.75), 0}, {1, 1, 0}, kViewZ);
  ASSERT_EQ(bones_->Profiles().List(lower, 1, 2)->count, 1);
  EXPECT_NEAR(bones_->Profiles().List(lower, 1, 2)->samples[0].value, 3.0, 1e-12);
  // Moved square to the stand-off, or resting on its skinned point: nothing.
  SampleVertexProfile(*bones_, one, 2, {1, 1.5, 0}, {1, 1, 0}, kViewZ);
  SampleVertexProfile(*bones_, one, 2, {1, 1, 0}, {0, 1, 0}, kViewZ);
  EXPECT_EQ(bones_->Profiles().List(lower, 2, 2)->count, 0);
  EXPECT_EQ(bones_->Profiles().List(lower, 2, 3)->count, 0);

  // Two items sample on both bones (the side is taken against the whole skinned point);
  // kind 3 stops after the first.
  const CrMBoneInfluence two = CharacterBuilder::Influence({{lower, 0.5, 1.0}, {upper, 0.5, 0.0}});  // at B
  SampleVertexProfile(*bones_, two, 0, {-3, 2, 0}, {-2, 2, 0}, kViewZ);
  EXPECT_EQ(bones_->Profiles().List(lower, 0, 3)->count, 1);
  EXPECT_EQ(bones_->Profiles().List(upper, 0, 3)->count, 1);
  EXPECT_NEAR(bones_->Profiles().List(upper, 0, 3)->samples[0].value, 1.5, 1e-12);
  SampleVertexProfile(*bones_, two, 3, {-3, 2, 0}, {-2, 2, 0}, kViewZ);
  EXPECT_EQ(bones_->Profiles().List(lower, 3, 3)->count, 1);
  EXPECT_EQ(bones_->Profiles().List(upper, 3, 3)->count, 0);
  // No items: nothing, and nothing recorded.
  SampleVertexProfile(*bones_, CrMBoneInfluence::Blank(), 0, {5, 5, 5}, {1, 1, 1}, kViewZ);
  EXPECT_FALSE(CrErrorSet());
}

TEST_F(CrMBoneObjBodyProfileTest, ARestPositionIsPlacedByItsOwnSideAcrossAndBothSidesAlong) {
  ASSERT_TRUE(MakeProfileSets(*bones_));
  const int32_t lower = c_->BoneIndex(lower_);
  const CrMBoneInfluence one = CharacterBuilder::Influence({{lower, 1.0, 0.5}});
  // Without samples a point goes back where it was.
  CrVec3 p = {1, 1, 0.4};
  ProfiledPosition(*bones_, one, 0, &p, kViewZ);
  ExpectProfilePoint(p, {1, 1, 0.4}, "no samples");
  // Side 2 widened by 1.5, side 3 as it was: across (1, 0, 0) x 1.5, along (0, 0, 0.4) x
  // the mean 1.25, from the skinned point (0, 1, 0).
  AddProfileSample(*bones_, Lower(), 0, 2, 0.5, 1.5);
  p = {1, 1, 0.4};
  ProfiledPosition(*bones_, one, 0, &p, kViewZ);
  ExpectProfilePoint(p, {1.5, 1, 0.5}, "side 2");
  p = {-1, 1, 0.4};
  ProfiledPosition(*bones_, one, 0, &p, kViewZ);
  ExpectProfilePoint(p, {-1, 1, 0.5}, "side 3");
  // Weights are used as they stand: 0.5 on one item halves the point.
  p = {1, 1, 0.4};
  ProfiledPosition(*bones_, CharacterBuilder::Influence({{lower, 0.5, 0.5}}), 0, &p, kViewZ);
  // D is then (0, 0.5, 0), across (1, 0.5, 0): 0.5 x ((0, 0.5, 0) + 1.5 across + 1.25 along).
  ExpectProfilePoint(p, {0.75, 0.625, 0.25}, "half weight");
  // No items: left alone.
  p = {7, 8, 9};
  ProfiledPosition(*bones_, CrMBoneInfluence::Blank(), 0, &p, kViewZ);
  ExpectProfilePoint(p, {7, 8, 9}, "no items");
}

TEST_F(CrMBoneObjBodyProfileTest, ProfileKindsFollowTheColourOfTheVertexsLines) {
  CrMMeshObj* body = c_->Body();
  struct Case {
    CrVec3 colour;
    int32_t collect, apply;
  };
  const Case cases[] = {
      {{1, 0, 0}, 1, 1}, {{1, 0, 1}, 2, 2}, {{0, 1, 1}, 0, 2}, {{0, 1, 0}, 3, 3},
      {{1, 1, 0}, 0, 3}, {{0, 0, 1}, 0, 0}, {{1, 1, 1}, 0, 0},
  };
  for (const Case& c : cases) {
    CrMVertex* v = body->NewVertexAt({0, 0, 0});
    CrMVertex* w = body->NewVertexAt({1, 0, 0});
    ASSERT_NE(AddColouredLine(body, v, w, c.colour), nullptr);
    EXPECT_EQ(ProfileKindOf(v, CrProfilePass::kCollect), c.collect);
    EXPECT_EQ(ProfileKindOf(v, CrProfilePass::kApply), c.apply);
  }
}

// The whole fit on one bone A (0, 0, 0) -> B (0, 2, 0), both ends free, seen along z: a
// body with v0 (1, 0.5, 0), v1 (1, 1.5, 0), v2 (-1, 1, 0), and v3 (1, 1, 0) on a blue line
// to v4 (1, 1, 1), each bound to the bone at t = y / 2 with weight 1. The user pulls v0
// out to x = 2 and v3 out to x = 3.
struct ProfileBody {
  std::unique_ptr<CharacterBuilder> c;
  CrMBoneObj* bones = nullptr;
  CrMMeshObj* body = nullptr;
  CrMVertex* v[5] = {};
};

ProfileBody BuildProfileBody(CrMGroupObj* root, bool placed) {
  ProfileBody b;
  b.c = std::make_unique<CharacterBuilder>(root);
  CharacterBuilder& c = *b.c;
  b.bones = c.bones();
  CrMVertex* head = c.Joint({0, 0, 0}, CrMBoneObj::kRootJoint);
  CrMVertex* tail = c.Joint({0, 2, 0});
  c.Bone(head, tail);
  b.body = c.Body();
  if (placed) {
    const CrMatrix groupPlace = Then(RotationY(0.4), Translation3(3, -1, 2));
    c.group()->SetTransform(&groupPlace);
    const CrMatrix bodyPlace = Then(RotationX(-0.3), Translation3(-1, 0, 0.25));
    b.body->SetTransform(&bodyPlace);
  }
  const CrVec3 at[5] = {{1, 0.5, 0}, {1, 1.5, 0}, {-1, 1, 0}, {1, 1, 0}, {1, 1, 1}};
  for (int32_t i = 0; i < 5; ++i) b.v[i] = b.body->NewVertexAt(c.InMeshFrame(b.body, at[i]));
  AddColouredLine(b.body, b.v[3], b.v[4], {0, 0, 1});
  c.MakeBoneRecords();
  c.Bind([](int32_t, const CrVec3& rest) { return CharacterBuilder::Influence({{0, 1.0, rest.y / 2}}); });
  b.body->EndEdit(false);
  b.body->BeginEdit();
  b.v[0]->SetPosition(c.InMeshFrame(b.body, {2, 0.5, 0}));
  b.v[3]->SetPosition(c.InMeshFrame(b.body, {3, 1, 0}));
  b.body->EndEdit(false);
  return b;
}

class ProfileFitTest : public ModelTest {};

TEST_F(ProfileFitTest, TheUsersWideningSpreadsAlongItsSideAndBecomesTheRest) {
  for (bool placed : {false, true}) {
    CrMGroupObj root;
    ProfileBody b = BuildProfileBody(&root, placed);
    CrQView view;
    view.SetAngles(0.0, 0.0, 0.0);
    const CrVec3 n = ViewingDirection(*b.bones, &view);
    ASSERT_NEAR(CrVecLength(&n), 1.0, 1e-12);
    if (!placed) {
      ASSERT_NEAR(std::fabs(n.z), 1.0, 1e-12) << "the unturned view looks along z";
    }
    b.bones->BoneRecords()[0].blendDistance = 0.125;
    b.bones->BeginEdit();
    FitBodyProfiles(*b.bones, &view);
    ASSERT_FALSE(CrErrorSet()) << placed;
    EXPECT_EQ(b.bones->BoneRecords()[0].blendDistance, 0.125) << "the skeleton keeps its blend distance";
    EXPECT_FALSE(b.bones->Profiles().IsMade());
    if (placed) continue;  // the sides depend on the turned view; the unturned case is worked by hand
    CharacterBuilder& c = *b.c;
    // v0's ratio 2 on its side carries v1 out to 2; v2 on the other side stays; v3 and v4
    // with the blue line stay where the user left them.
    const CrVec3 want[5] = {{2, 0.5, 0}, {2, 1.5, 0}, {-1, 1, 0}, {3, 1, 0}, {1, 1, 1}};
    for (int32_t i = 0; i < 5; ++i) {
      ExpectProfilePoint(c.InBoneFrame(b.body, b.v[i]->position), want[i], "placed");
      ExpectProfilePoint(b.bones->VertexBindVector(b.v[i]), want[i], "the new rest");
    }
  }
}

TEST_F(ProfileFitTest, UndoGivesBackTheBodyAndItsRestPositions) {
  CrMGroupObj root;
  ProfileBody b = BuildProfileBody(&root, true);
  const std::vector<CrVec3> body = ProfileBodyPositions(b.body);
  const std::vector<CrVec3> rest(b.bones->RestPositions().begin(), b.bones->RestPositions().end());
  CrQView view;
  b.bones->BeginEdit();
  FitBodyProfiles(*b.bones, &view);
  ASSERT_FALSE(CrErrorSet());
  const std::vector<CrVec3> after = ProfileBodyPositions(b.body);
  ASSERT_FALSE(ProfileSameBits(after, body));
  ASSERT_TRUE(b.body->CanUndoRedo(0));
  b.body->SwapWithSavedLists(false);
  b.bones->SwapWithSavedLists(false);
  EXPECT_TRUE(ProfileSameBits(ProfileBodyPositions(b.body), body));
  EXPECT_TRUE(
      ProfileSameBits(std::vector<CrVec3>(b.bones->RestPositions().begin(), b.bones->RestPositions().end()), rest));
  b.body->SwapWithSavedLists(true);
  EXPECT_TRUE(ProfileSameBits(ProfileBodyPositions(b.body), after));
}

TEST_F(ProfileFitTest, RunningOutOfMemoryIsRecordedAndUndoRestoresTheBody) {
  bool succeeded = false;
  int32_t failures = 0;
  for (int32_t n = 0; n < 200 && !succeeded; ++n) {
    CrMGroupObj root;
    ProfileBody b = BuildProfileBody(&root, true);
    const std::vector<CrVec3> body = ProfileBodyPositions(b.body);
    CrQView view;
    b.bones->BeginEdit();
    ASSERT_FALSE(CrErrorSet());
    {
      int32_t calls = 0;
      CrScopedAllocFailure failing([&](std::size_t) { return calls++ == n; });
      FitBodyProfiles(*b.bones, &view);
    }
    EXPECT_FALSE(b.bones->Profiles().IsMade()) << n;
    if (!CrErrorSet()) {
      succeeded = true;
      break;
    }
    ++failures;
    EXPECT_TRUE(CrFailed()) << n;
    EXPECT_EQ(gEngineError.errorKind, kCrErrNoMemory) << n;
    CrClearError();
    if (b.body->CanUndoRedo(0)) b.body->SwapWithSavedLists(false);
    EXPECT_TRUE(ProfileSameBits(ProfileBodyPositions(b.body), body)) << n;
  }
  EXPECT_TRUE(succeeded);
  EXPECT_GT(failures, 2);
}

TEST_F(ProfileFitTest, ABodyEditedSinceItWasBoundIsDeclinedUntouched) {
  CrMGroupObj root;
  ProfileBody b = BuildProfileBody(&root, false);
  b.body->NewVertexAt({5, 5, 5});
  b.body->EndEdit(false);
  const std::vector<CrVec3> body = ProfileBodyPositions(b.body);
  CrQView view;
  FitBodyProfiles(*b.bones, &view);
  EXPECT_EQ(gEngineError.errorState, kCrStateNotice);
  EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
  CrClearError();
  EXPECT_TRUE(ProfileSameBits(ProfileBodyPositions(b.body), body));
  // A skeleton without bone records has nothing to fit.
  CrMGroupObj other;
  CharacterBuilder bare(&other);
  FitBodyProfiles(*bare.bones(), &view);
  EXPECT_FALSE(CrErrorSet());
  // One with bones and a body it was never bound to is declined, its rest left alone.
  CrMGroupObj third;
  CharacterBuilder unbound(&third);
  unbound.Bone(unbound.Joint({0, 0, 0}), unbound.Joint({0, 1, 0}));
  unbound.Body()->NewVertexAt({1, 1, 1});
  unbound.MakeBoneRecords(0.5);
  FitBodyProfiles(*unbound.bones(), &view);
  EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
  CrClearError();
  EXPECT_EQ(unbound.bones()->BoneRecords()[0].blendDistance, 0.5);
}

// The three-bone chain inside a closed cylinder, each vertex bound with weight 1 to the
// bone its height falls on (the upper one at a joint), seen along z.
struct ProfileCylinder {
  ChainCylinder s;
  std::vector<CrVec3> skinned;  // each vertex's skinned point, in binding order
};

ProfileCylinder BuildProfileCylinder(CrMGroupObj* root) {
  ProfileCylinder p;
  p.s = AddChainCylinder(root, 0.25, 8, 0.3);
  CrMBoneObj* bones = p.s.bones;
  CrMArray<CrMBoneRecord>& records = bones->BoneRecords();
  records.Clear();
  for (CrMLine* line : *bones->LineList()) {
    CrMBoneRecord r = CrMBoneRecord::Blank();
    r.line = line;
    r.restHead = line->endA->position;
    r.restTail = line->endB->position;
    CrMatIdentity(&r.deform);
    CrMatIdentity(&r.pose);
    r.end = 1.0;
    EXPECT_TRUE(records.Add(r));
  }
  bones->RestPositions().Clear();
  bones->Influences().Clear();
  for (CrMVertex* v : *p.s.body->VertexList()) {
    const double y = v->position.y;
    const int32_t k = std::min(static_cast<int32_t>(std::floor(y + 1e-9)), 2);
    int32_t index = 0;
    for (int32_t i = 0; i < records.Count(); ++i)
      if (records[i].line == p.s.chain[k]) index = i;
    CrMBoneInfluence influence = CharacterBuilder::Influence({{index, 1.0, y - k}});
    influence.Save();
    EXPECT_TRUE(bones->RestPositions().Add(v->position));
    EXPECT_TRUE(bones->Influences().Add(influence));
    p.skinned.push_back({0, y, 0});
  }
  bones->EndEdit(false);
  p.s.body->EndEdit(false);
  return p;
}

TEST_F(ProfileFitTest, WideningTheWholeBodyEvenlyIsKeptAndBecomesTheRest) {
  for (double f : {1.0, 0.5, 1.7}) {
    CrMGroupObj root;
    ProfileCylinder p = BuildProfileCylinder(&root);
    CrMMeshObj* body = p.s.body;
    body->BeginEdit();
    std::vector<CrVec3> want;
    int32_t i = 0;
    for (CrMVertex* v : *body->VertexList()) {
      const CrVec3& d = p.skinned[i++];
      v->Backup();
      v->SetPosition(CrVecAdd(d, CrVecScale(CrVecSub(v->position, d), f)));
      want.push_back(v->position);
    }
    body->EndEdit(false);
    CrQView view;
    view.SetAngles(0.0, 0.0, 0.0);
    p.s.bones->BeginEdit();
    FitBodyProfiles(*p.s.bones, &view);
    ASSERT_FALSE(CrErrorSet()) << f;
    i = 0;
    for (CrMVertex* v : *body->VertexList()) {
      ExpectProfilePoint(v->position, want[i], "placed");
      ExpectProfilePoint(p.s.bones->RestPositions()[i], want[i], "rest");
      ++i;
    }
  }
}

TEST_F(ProfileFitTest, SeededRandomEditsFitSoundlyAndUndoToTheStart) {
  for (uint32_t seed : {11u, 12u, 13u, 14u}) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> scale(0.4, 2.0);
    std::uniform_real_distribution<double> shift(-0.2, 0.2);
    CrMGroupObj root;
    ProfileCylinder p = BuildProfileCylinder(&root);
    CrMMeshObj* body = p.s.body;
    body->BeginEdit();
    int32_t i = 0;
    for (CrMVertex* v : *body->VertexList()) {
      const CrVec3& d = p.skinned[i++];
      switch (random() % 4) {
        case 0: break;
        case 1:
          v->Backup();
          v->SetPosition(CrVecAdd(d, CrVecScale(CrVecSub(v->position, d), scale(random))));
          break;
        case 2:
          v->Backup();
          v->SetPosition(CrVecAdd(v->position, {shift(random), shift(random), shift(random)}));
          break;
        default:
          v->Backup();
          v->flags |= kCrKeepOutOfProfiles;
          break;
      }
    }
    body->EndEdit(false);
    const std::vector<CrVec3> start = ProfileBodyPositions(body);
    const std::vector<CrVec3> rest(p.s.bones->RestPositions().begin(), p.s.bones->RestPositions().end());
    CrQView view;
    view.SetAngles(0.3 * seed, 0.1, 0.0);
    p.s.bones->BeginEdit();
    FitBodyProfiles(*p.s.bones, &view);
    ASSERT_FALSE(CrErrorSet()) << seed;
    closed_meshes::VerifyMesh(body);
    for (const CrVec3& q : ProfileBodyPositions(body)) ASSERT_TRUE(CrVecIsFinite(q)) << seed;
    ASSERT_TRUE(body->CanUndoRedo(0));
    body->SwapWithSavedLists(false);
    p.s.bones->SwapWithSavedLists(false);
    EXPECT_TRUE(ProfileSameBits(ProfileBodyPositions(body), start)) << seed;
    EXPECT_TRUE(ProfileSameBits(
        std::vector<CrVec3>(p.s.bones->RestPositions().begin(), p.s.bones->RestPositions().end()), rest))
        << seed;
    closed_meshes::VerifyMesh(body);
  }
}

TEST_F(ProfileFitTest, AVertexKeptOutOfTheSamplesGivesNoRatio) {
  CrMGroupObj root;
  ProfileBody b = BuildProfileBody(&root, false);
  b.v[0]->flags |= kCrKeepOutOfProfiles;
  CrQView view;
  view.SetAngles(0.0, 0.0, 0.0);
  b.bones->BeginEdit();
  FitBodyProfiles(*b.bones, &view);
  ASSERT_FALSE(CrErrorSet());
  // Without v0's ratio no list holds a sample: the body is placed on its rest positions,
  // apart from the blue-marked vertices.
  const CrVec3 want[5] = {{1, 0.5, 0}, {1, 1.5, 0}, {-1, 1, 0}, {3, 1, 0}, {1, 1, 1}};
  for (int32_t i = 0; i < 5; ++i) ExpectProfilePoint(b.c->InBoneFrame(b.body, b.v[i]->position), want[i], "placed");
}

}  // namespace
