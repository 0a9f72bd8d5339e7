// The segments a bone object hands to the view: bones, middle marks, joint marks by kind,
// twist markers while bound and blend-zone outlines while not, and what leaves them out;
// the landmarks drawn as markers in the feature pass.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/FeatureSets.h"
#include "engine/draw/ObjectDrawing.h"
#include "engine/draw/SkeletonDrawing.h"
#include "engine/view/CrQView.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/CharacterBuilder.h"
#include "tests/support/OffscreenGl.h"
#include "tests/support/StandingFigure.h"

namespace {

using Counts = std::map<int32_t, int>;

// A chain of two bones up y: root (0, 0, 0) -> knee (0, 1, 0) -> foot (0, 3, 0), joint blend
// distance 0.2; the bone object moved by (1, 0, 0) in its group.
class CrMBoneObjDrawTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    root_ = std::make_unique<CrMGroupObj>();
    c_ = std::make_unique<CharacterBuilder>(root_.get());
    hip_ = c_->Joint({0, 0, 0}, CrMBoneObj::kRootJoint);
    knee_ = c_->Joint({0, 1, 0});
    foot_ = c_->Joint({0, 3, 0});
    upper_ = c_->Bone(hip_, knee_);
    lower_ = c_->Bone(knee_, foot_);
    c_->MakeBoneRecords(0.2);
    bones_ = c_->bones();
    const CrMatrix place = Translation3(1, 0, 0);
    bones_->SetTransform(&place);
    view_ = std::make_unique<CrQView>(platform::Rect{0, 0, 8, 8});
    view_->SetSecondViewFlag(1);
  }
  void TearDown() override {
    view_.reset();
    c_.reset();
    root_.reset();
    ModelTest::TearDown();
  }

  CrMSegmentArray Segments() {
    CrMSegmentArray segments;
    CrMatrix identity;
    CrMatIdentity(&identity);
    AppendSkeletonSegments(*bones_, &segments, &identity, view_.get());
    EXPECT_EQ(gEngine.errorState, 0);
    return segments;
  }
  static Counts Count(const CrMSegmentArray& segments) {
    Counts counts;
    for (const CrMSegment& s : segments) ++counts[s.code];
    return counts;
  }
  CrMBoneRecord& Record(CrMLine* line) { return bones_->BoneRecords()[c_->BoneIndex(line)]; }

  std::unique_ptr<CrMGroupObj> root_;
  std::unique_ptr<CharacterBuilder> c_;
  std::unique_ptr<CrQView> view_;
  CrMBoneObj* bones_ = nullptr;
  CrMVertex *hip_ = nullptr, *knee_ = nullptr, *foot_ = nullptr;
  CrMLine *upper_ = nullptr, *lower_ = nullptr;
};

TEST_F(CrMBoneObjDrawTest, AnUnboundSkeletonShowsBonesMarksAndBlendZones) {
  const CrMSegmentArray segments = Segments();
  const Counts counts = Count(segments);
  // Six sides of three edges per bone, one segment and one middle mark per bone, a mark
  // per joint.
  EXPECT_EQ(
      counts,
      (Counts{{kCrSegBlendZone, 36}, {kCrSegBone, 2}, {kCrSegBoneMiddle, 2}, {kCrSegRootJoint, 1}, {kCrSegJoint, 2}}));
  for (const CrMSegment& s : segments) {
    // Everything moved with the bone object.
    if (s.code == kCrSegRootJoint) {
      EXPECT_TRUE(CrVec3NearlyEqual(s.a, {1, 0, 0}));
    }
    if (s.code == kCrSegBone && s.a.y == 1) {
      EXPECT_TRUE(CrVec3NearlyEqual(s.b, {1, 3, 0}));
    }
    if (s.code == kCrSegBoneMiddle) {
      EXPECT_TRUE(CrVec3NearlyEqual(s.a, {1, 0.5, 0}) || CrVec3NearlyEqual(s.a, {1, 2, 0}));
    }
    // The prism's edges lie at the blend distance from the bone's axis.
    if (s.code == kCrSegBlendZone) {
      for (const CrVec3& p : {s.a, s.b}) EXPECT_NEAR(std::hypot(p.x - 1, p.z), 0.2, 1e-12);
    }
  }
}

TEST_F(CrMBoneObjDrawTest, ABoundSkeletonShowsTwistMarkersTurnedByTheTwist) {
  bones_->SetFlag(true);
  Record(lower_).twist = std::acos(-1.0) / 2;
  const CrMSegmentArray segments = Segments();
  const Counts counts = Count(segments);
  EXPECT_EQ(counts,
            (Counts{{kCrSegBone, 2}, {kCrSegBoneMiddle, 2}, {kCrSegTwist, 2}, {kCrSegRootJoint, 1}, {kCrSegJoint, 2}}));
  for (const CrMSegment& s : segments) {
    if (s.code != kCrSegTwist) continue;
    if (CrVec3NearlyEqual(s.a, {1, 0.5, 0})) {
      // Across the bone along (0, 1, 0) x (1, 0, 0) = (0, 0, -1), a quarter of its length.
      EXPECT_TRUE(CrVec3NearlyEqual(s.b, {1, 0.5, -0.25}));
    } else {
      // Half a turn's half about the bone: from -z to -x, half a unit for a bone of two.
      EXPECT_TRUE(CrVec3NearlyEqual(s.a, {1, 2, 0}));
      EXPECT_NEAR(std::fabs(s.b.x - 1), 0.5, 1e-12);
      EXPECT_NEAR(s.b.z, 0.0, 1e-12);
    }
  }
}

TEST_F(CrMBoneObjDrawTest, SelectionPassKindsAndFlagsChangeOrDropTheSegments) {
  struct Case {
    const char* what;
    int32_t pass;
    bool viewFlag;
    bool bound;
    Counts expected;
  };
  const Case cases[] = {
      {"pass 1", 1, true, false, {}},
      {"pass 2", 2, true, false, {}},
      {"pass 3", 3, true, false, {}},
      {"view flag clear", 0, false, false, {}},
      {"pass 4: bones and joints of the pass", 4, true, true, {{kCrSegBoneInPass, 2}, {kCrSegJointInPass, 3}}},
      {"pass 5", 5, true, true, {{kCrSegBoneInPass, 2}, {kCrSegJointInPass, 3}}},
  };
  for (const Case& c : cases) {
    view_->SetPassKind(c.pass);
    view_->SetSecondViewFlag(c.viewFlag ? 1 : 0);
    bones_->SetFlag(c.bound);
    EXPECT_EQ(Count(Segments()), c.expected) << c.what;
  }

  view_->SetPassKind(0);
  view_->SetSecondViewFlag(1);
  bones_->SetFlag(true);
  upper_->flags |= CrMLine::kSelected;
  knee_->flags |= CrMVertex::kSelected;
  foot_->flags |= 0x8;                                           // no mark
  EXPECT_EQ(Count(Segments()), (Counts{{kCrSegBoneSelected, 2},  // the bone and its twist marker
                                       {kCrSegBone, 1},
                                       {kCrSegTwist, 1},
                                       {kCrSegBoneMiddle, 2},
                                       {kCrSegRootJoint, 1},
                                       {kCrSegJointSelected, 1}}));
}

TEST_F(CrMBoneObjDrawTest, HiddenLockedAndShrunkenBonesLeaveOutWhatTheyCannotShow) {
  // A hidden line shows nothing of its bone.
  lower_->flags |= CrMLine::kNoCurve;
  EXPECT_EQ(
      Count(Segments()),
      (Counts{{kCrSegBlendZone, 18}, {kCrSegBone, 1}, {kCrSegBoneMiddle, 1}, {kCrSegRootJoint, 1}, {kCrSegJoint, 2}}));
  lower_->flags &= ~CrMLine::kNoCurve;
  upper_->flags |= CrMLine::kQuadDiagonal;
  EXPECT_EQ(Count(Segments())[kCrSegBone], 1);
  upper_->flags &= ~CrMLine::kQuadDiagonal;

  // A locked bone, unbound: no middle mark and no outline, for it and the bones meeting it.
  Record(lower_).locked = 1;
  EXPECT_EQ(Count(Segments()), (Counts{{kCrSegBone, 2}, {kCrSegRootJoint, 1}, {kCrSegJoint, 2}}));
  Record(lower_).locked = 0;

  // A bone of no length: no outline, and bound, no twist marker.
  foot_->SetPosition(knee_->position);
  EXPECT_EQ(Count(Segments())[kCrSegBlendZone], 18);
  bones_->SetFlag(true);
  EXPECT_EQ(Count(Segments())[kCrSegTwist], 1);
}

TEST_F(CrMBoneObjDrawTest, ASegmentThatCannotBeAddedEndsTheCollection) {
  CrMSegmentArray segments;
  CrMatrix identity;
  CrMatIdentity(&identity);
  {
    CrScopedAllocFailure failing([](std::size_t) { return true; });
    AppendSkeletonSegments(*bones_, &segments, &identity, view_.get());
  }
  EXPECT_TRUE(CrFailed());
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
  EXPECT_EQ(segments.Count(), 0);
}

TEST_F(CrMBoneObjDrawTest, WithoutAViewOnlyTheOriginMarkIsHandedOver) {
  CrMSegmentArray segments;
  CrMatrix identity;
  CrMatIdentity(&identity);
  AppendSkeletonSegments(*bones_, &segments, &identity, static_cast<CrQView*>(nullptr));
  EXPECT_EQ(segments.Count(), 0);
  bones_->AppendMarkSegments(&segments, &identity, 0);
  for (const CrMSegment& s : segments) EXPECT_EQ(s.code, 7);
}

// ---- landmarks ----

// Landmarks at (-10, 0), (0, 5) and (10, 0) of a picture covering x -20 .. 19 and
// y -10 .. 9, drawn in the settings' line-style colour B; nothing stands at the origin.
class FeatureDrawTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    savedSettings_ = gEngine.settings;
    gEngine.settings = &settings_;
    settings_.colours[6][0] = 10;
    settings_.colours[6][1] = 200;
    settings_.colours[6][2] = 30;
    gl_ = std::make_unique<OffscreenGl>(40, 20, -20, -10);
    ASSERT_TRUE(gl_->ok());
    gl_->Clear(kBackground);
    view_ = std::make_unique<CrQView>(platform::Rect{0, 0, 8, 8});
    view_->SetPassKind(3);
    ResetFeatureSets(bones_);
  }
  void TearDown() override {
    view_.reset();
    gl_.reset();
    gEngine.settings = savedSettings_;
    ModelTest::TearDown();
  }
  // Which of the three landmarks show, and whether anything shows at the origin.
  std::array<bool, 4> Shown() const {
    return {Marked(-10, 0), Marked(0, 5), Marked(10, 0), gl_->At(0, 0) != kBackground};
  }
  bool Marked(int32_t x, int32_t y) const { return Near(gl_->At(x, y), kColourB); }

  static constexpr Rgb kBackground = {0, 0, 255};
  static constexpr Rgb kColourB = {10, 200, 30};
  const std::vector<Landmark> landmarks_ = {{4, {-10, 0, 0}}, {5, {0, 5, 0}}, {6, {10, 0, 0}}};
  CrSettings settings_;
  CrSettings* savedSettings_ = nullptr;
  std::unique_ptr<OffscreenGl> gl_;
  std::unique_ptr<CrQView> view_;
  CrMBoneObj bones_;
};

TEST_F(FeatureDrawTest, OnlyPlacedPointsAreDrawn) {
  struct Case {
    const char* what;
    int32_t listed;   // landmarks named in the list
    int32_t placed;   // of those, placed one by one; -1 every one
    int32_t current;  // the current position put there afterwards; -1 leaves it
    std::array<bool, 4> shown;
  };
  const Case cases[] = {
      {"an empty set", 0, -1, -1, {false, false, false, false}},
      {"a listed set with nothing placed yet", 3, 0, -1, {false, false, false, false}},
      {"two of three placed", 3, 2, -1, {true, true, false, false}},
      {"every point placed", 3, -1, -1, {true, true, true, false}},
      {"placing, the position put back on the first", 3, 2, 0, {false, false, false, false}},
      {"placing, the position put beyond the list", 3, 2, 100, {true, true, true, false}},
      {"placed, the position put back on the first", 3, -1, 0, {true, true, true, false}},
  };
  for (const Case& c : cases) {
    gl_->Clear(kBackground);
    // Every point placed once before: emptying the sets keeps the points, which must not
    // show again until they are placed anew.
    PlaceLandmarks(&bones_, landmarks_);
    const std::vector<Landmark> listed(landmarks_.begin(), landmarks_.begin() + c.listed);
    if (c.listed > 0)
      PlaceLandmarks(&bones_, listed, c.placed);
    else
      ResetFeatureSets(bones_);
    if (c.current >= 0) SetCurrentFeaturePosition(bones_, c.current);
    DrawFeaturePoints(bones_, view_.get());
    ASSERT_FALSE(CrErrorSet()) << c.what;
    EXPECT_EQ(Shown(), c.shown) << c.what;
  }
}

TEST_F(FeatureDrawTest, TheBoneDrawerDrawsTheLandmarksInTheFeaturePassOnly) {
  CrMGroupObj root;
  CharacterBuilder c(&root);
  PlaceLandmarks(c.bones(), landmarks_);
  for (int32_t pass : {0, 1, 2, 3, 4}) {
    gl_->Clear(kBackground);
    view_->SetPassKind(pass);
    CrDrawObject(*c.bones(), view_.get(), nullptr);
    ASSERT_FALSE(CrErrorSet()) << pass;
    EXPECT_EQ(Marked(0, 5), pass == 3) << pass;
  }
}

}  // namespace
