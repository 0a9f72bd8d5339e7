// The bone weight display: each driven vertex's weight from the selected bones, the lines
// drawn into a real off-screen picture shaded from black to green by those weights, the
// display modes and line kinds that draw nothing, the drawer that runs it in display style
// 2 only, a failed gathering that touches nothing, and the binding refreshed while an
// unbound skeleton is edited.
#include <gtest/gtest.h>

#include <memory>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/WeightDisplay.h"
#include "engine/draw/ObjectDrawing.h"
#include "engine/draw/SkeletonDrawing.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/view/CrQView.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/CharacterBuilder.h"
#include "tests/support/OffscreenGl.h"

namespace {

// A chain hip (0, 0, 0) -> knee (0, 1, 0) -> foot (0, 2, 0) and a body of loose lines in
// the screen plane z = 0, the picture covering x -20 .. 19 and y -10 .. 9:
//   a (-15, 0) - b (15, 0)   width 3     weights of the upper bone 1 and 0
//   c (-15, 5) - d (15, 5)   width 1     weights 0.25 and 0.5
//   e (-15, -5) - f (15, -5) width 0     never drawn
//   g (-15, -8) - h (15, -8) width 2, a hidden quad diagonal
// The bone object, the group's first child, has vertices of its own: were it not left
// out, it would take the first influences and every weight would shift.
class WeightDisplayTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    savedSettings_ = gEngine.settings;
    gEngine.settings = &settings_;
    root_ = std::make_unique<CrMGroupObj>();
    c_ = std::make_unique<CharacterBuilder>(root_.get());
    hip_ = c_->Joint({0, 0, 0}, CrMBoneObj::kRootJoint);
    knee_ = c_->Joint({0, 1, 0});
    foot_ = c_->Joint({0, 2, 0});
    upper_ = c_->Bone(hip_, knee_);
    lower_ = c_->Bone(knee_, foot_);
    body_ = c_->Body();
    ab_ = Loose({-15, 0, 0}, {15, 0, 0}, 3);
    cd_ = Loose({-15, 5, 0}, {15, 5, 0}, 1);
    Loose({-15, -5, 0}, {15, -5, 0}, 0);
    CrMLine* diagonal = Loose({-15, -8, 0}, {15, -8, 0}, 2);
    diagonal->flags |= CrMLine::kQuadDiagonal;
    c_->MakeBoneRecords(0.1);
    const int32_t up = c_->BoneIndex(upper_), low = c_->BoneIndex(lower_);
    c_->Bind([&](int32_t, const CrVec3& p) {
      if (p.y == 0.0) return CharacterBuilder::Influence({{p.x < 0 ? up : low, 1.0, 0.5}});
      if (p.y == 5.0)
        return p.x < 0 ? CharacterBuilder::Influence({{up, 0.25, 0.5}, {low, 0.75, 0.5}})
                       : CharacterBuilder::Influence({{up, 0.5, 0.5}, {low, 0.5, 0.5}});
      return CharacterBuilder::Influence({{up, 1.0, 0.5}});
    });
    view_ = std::make_unique<CrQView>(platform::Rect{0, 0, 8, 8});
    view_->SetDisplayMode(CrDisplayMode::kWire);
  }
  void TearDown() override {
    view_.reset();
    c_.reset();
    root_.reset();
    gEngine.settings = savedSettings_;
    ModelTest::TearDown();
  }

  // A line without faces between two new vertices of the body, of the given width byte.
  CrMLine* Loose(const CrVec3& p, const CrVec3& q, int32_t width) {
    CrMVertex* a = body_->NewVertexAt(p);
    CrMVertex* b = body_->NewVertexAt(q);
    CrMLine *nextAtA = nullptr, *openAtA = nullptr, *nextAtB = nullptr, *openAtB = nullptr;
    a->FindOpenWedgeToward(b, &nextAtA, &openAtA);
    b->FindOpenWedgeToward(a, &nextAtB, &openAtB);
    CrMLine* line = body_->NewLineBetween(a, b, nextAtA, openAtA, openAtB, nextAtB);
    EXPECT_NE(line, nullptr);
    line->SetColourClass(width);
    return line;
  }

  CrSettings settings_;
  CrSettings* savedSettings_ = nullptr;
  std::unique_ptr<CrMGroupObj> root_;
  std::unique_ptr<CharacterBuilder> c_;
  std::unique_ptr<CrQView> view_;
  CrMVertex *hip_ = nullptr, *knee_ = nullptr, *foot_ = nullptr;
  CrMLine *upper_ = nullptr, *lower_ = nullptr;
  CrMMeshObj* body_ = nullptr;
  CrMLine *ab_ = nullptr, *cd_ = nullptr;
};

TEST_F(WeightDisplayTest, WeightsSumTheSelectedBonesOfEachInfluence) {
  struct Case {
    const char* name;
    bool upper, lower;
    double a, b, c, d;
  };
  const Case cases[] = {
      {"none", false, false, 0, 0, 0, 0},
      {"upper", true, false, 1, 0, 0.25, 0.5},
      {"lower", false, true, 0, 1, 0.75, 0.5},
      {"both", true, true, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    upper_->flags = c.upper ? upper_->flags | CrMLine::kSelected : upper_->flags & ~CrMLine::kSelected;
    lower_->flags = c.lower ? lower_->flags | CrMLine::kSelected : lower_->flags & ~CrMLine::kSelected;
    ComputeSelectedBoneWeights(*c_->bones());
    ASSERT_FALSE(CrErrorSet()) << c.name;
    EXPECT_EQ(ab_->endA->Work().planarV, c.a) << c.name;
    EXPECT_EQ(ab_->endB->Work().planarV, c.b) << c.name;
    EXPECT_EQ(cd_->endA->Work().planarV, c.c) << c.name;
    EXPECT_EQ(cd_->endB->Work().planarV, c.d) << c.name;
  }
}

TEST_F(WeightDisplayTest, VerticesPastTheLastInfluenceKeepTheirWeights) {
  upper_->flags |= CrMLine::kSelected;
  // The binding covers all but the last vertex of the walk.
  CrMArray<CrMBoneInfluence>& influences = c_->bones()->Influences();
  influences.RemoveAt(influences.Count() - 1);
  CrMVertex* last = nullptr;
  for (CrMVertex* v : *body_->VertexList()) last = v;
  for (CrMVertex* v : *body_->VertexList()) v->EditWork().planarV = 7.0;
  ComputeSelectedBoneWeights(*c_->bones());
  ASSERT_FALSE(CrErrorSet());
  for (CrMVertex* v : *body_->VertexList()) EXPECT_EQ(v->Work().planarV == 7.0, v == last) << v->position.x;
}

TEST_F(WeightDisplayTest, NothingWithoutInfluencesOrWhenGatheringFails) {
  upper_->flags |= CrMLine::kSelected;
  for (CrMVertex* v : *body_->VertexList()) v->EditWork().planarV = 7.0;
  {
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    ComputeSelectedBoneWeights(*c_->bones());
  }
  EXPECT_TRUE(CrFailed());
  EXPECT_EQ(gEngineError.errorKind, kCrErrNoMemory);
  CrClearError();
  c_->bones()->Influences().Clear();
  ComputeSelectedBoneWeights(*c_->bones());
  EXPECT_FALSE(CrErrorSet());
  for (CrMVertex* v : *body_->VertexList()) EXPECT_EQ(v->Work().planarV, 7.0);
}

class WeightDisplayDrawTest : public WeightDisplayTest {
 protected:
  void SetUp() override {
    WeightDisplayTest::SetUp();
    gl_ = std::make_unique<OffscreenGl>(40, 20, -20, -10);
    ASSERT_TRUE(gl_->ok());
    gl_->Clear(kBackground);
    upper_->flags |= CrMLine::kSelected;
  }
  void TearDown() override {
    gl_.reset();
    WeightDisplayTest::TearDown();
  }
  static constexpr Rgb kBackground = {0, 0, 255};
  std::unique_ptr<OffscreenGl> gl_;
};

TEST_F(WeightDisplayDrawTest, LinesShadeFromBlackToGreenByTheWeightsAtTheirEnds) {
  DrawBoneWeights(*c_->bones(), view_.get(), CrVec3{0, 0, 100});
  ASSERT_FALSE(CrErrorSet());
  // a-b runs from weight 1 at x = -15 to 0 at x = 15.
  EXPECT_TRUE(Near(gl_->At(-14, 0), Rgb{0, 247, 0}, 3)) << gl_->At(-14, 0).g;
  EXPECT_TRUE(Near(gl_->At(0, 0), Rgb{0, 128, 0}, 3)) << gl_->At(0, 0).g;
  EXPECT_TRUE(Near(gl_->At(14, 0), Rgb{0, 8, 0}, 3)) << gl_->At(14, 0).g;
  // Three pixels wide, and no wider.
  EXPECT_TRUE(Near(gl_->At(0, 1), Rgb{0, 128, 0}, 3));
  EXPECT_TRUE(Near(gl_->At(0, -1), Rgb{0, 128, 0}, 3));
  EXPECT_EQ(gl_->At(0, 2), kBackground);
  // c-d from 0.25 to 0.5, one pixel wide.
  EXPECT_TRUE(Near(gl_->At(0, 5), Rgb{0, 96, 0}, 3)) << gl_->At(0, 5).g;
  EXPECT_EQ(gl_->At(0, 6), kBackground);
  // Width 0 and the hidden diagonal are not drawn.
  EXPECT_EQ(gl_->At(0, -5), kBackground);
  EXPECT_EQ(gl_->At(0, -8), kBackground);
  // Left as the other drawing expects it.
  EXPECT_EQ(CrGlDrawMode(), CrDrawMode::kHiddenLineWire);
}

TEST_F(WeightDisplayDrawTest, FacesOnlyDisplayModesShowNothing) {
  struct Case {
    CrDisplayMode mode;
    bool drawn;
  };
  const Case cases[] = {{CrDisplayMode::kWire, true},
                        {CrDisplayMode::kSmooth, true},
                        {CrDisplayMode::kSmoothFacesOnly, false},
                        {CrDisplayMode::kFlat, true},
                        {CrDisplayMode::kFlatFacesOnly, false}};
  for (const Case& c : cases) {
    gl_->Clear(kBackground);
    for (CrMVertex* v : *body_->VertexList()) v->EditWork().planarV = 7.0;
    view_->SetDisplayMode(c.mode);
    DrawBoneWeights(*c_->bones(), view_.get(), CrVec3{0, 0, 0});
    ASSERT_FALSE(CrErrorSet());
    EXPECT_EQ(gl_->At(0, 0) != kBackground, c.drawn) << static_cast<int>(c.mode);
    EXPECT_EQ(ab_->endA->Work().planarV == 7.0, !c.drawn) << static_cast<int>(c.mode);
  }
}

TEST_F(WeightDisplayDrawTest, TheBoneDrawerShowsWeightsInDisplayStyleTwoOnly) {
  for (int32_t style : {0, 1, 2}) {
    gl_->Clear(kBackground);
    settings_.displayStyle = style;
    CrDrawObject(*c_->bones(), view_.get(), nullptr);
    ASSERT_FALSE(CrErrorSet());
    EXPECT_EQ(gl_->At(0, 0) != kBackground, style == 2) << style;
  }
}

TEST_F(WeightDisplayTest, EditingAnUnboundSkeletonRefreshesTheBindingInDisplayStyleTwo) {
  struct Case {
    const char* name;
    int32_t style;
    bool bound;
    bool refreshed;
  };
  const Case cases[] = {
      {"style 2, unbound", 2, false, true},
      {"style 1", 1, false, false},
      {"bound", 2, true, false},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    settings_.displayStyle = c.style;
    c_->bones()->SetFlag(c.bound);
    for (CrMBoneInfluence& influence : c_->bones()->Influences()) influence.count = 0;
    knee_->position = {0, 1.5, 0};
    RefreshBonesForDisplay(*c_->bones());
    ASSERT_FALSE(CrErrorSet()) << c.name;
    const CrMBoneRecord& record = c_->bones()->BoneRecords()[c_->BoneIndex(upper_)];
    EXPECT_EQ(record.restTail.y, c.refreshed ? 1.5 : 1.0) << c.name;
    int32_t bound = 0;
    for (const CrMBoneInfluence& influence : c_->bones()->Influences()) bound += influence.count > 0 ? 1 : 0;
    EXPECT_EQ(bound > 0, c.refreshed) << c.name;
  }
}

}  // namespace
