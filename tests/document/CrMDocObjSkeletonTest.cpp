// The document's skeletons: drawn over the body in their kinds' colours at the joints'
// projected places (also mirrored), hidden with bones off or the view's flag clear; and
// the bind command on a new character.
#include <gtest/gtest.h>

#include <memory>

#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/document/CrQViewPick.h"
#include "engine/document/commands/SkinCommands.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/view/CrQView.h"
#include "platform/Bitmap.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/support/CharacterBuilder.h"

namespace {

constexpr int32_t kSide = 96;

struct Pixel {
  int r, g, b;
};

// A grey plate behind a character whose skeleton stands to the right of the mirror plane:
// root (1, -1.5, 0) -> knee (1, 0, 0) -> foot (1.5, 1.5, 0), the body bound.
class CrMDocObjSkeletonTest : public DocTest {
 protected:
  void SetUp() override {
    DocTest::SetUp();
    Build(false);
  }
  // The document afresh; a mirrored one is mirrored before anything is added, so that
  // nothing is laid out anew for the mirror.
  void Build(bool mirrored) {
    doc_ = std::make_unique<CrMDocObj>();
    if (mirrored) doc_->SetMirrorFlag(1);
    plate_ = new CrMMeshObj;
    doc_->AddChild(plate_);
    CrMShader* grey = plate_->NewShader();
    for (int i = 0; i < 3; ++i) grey->diffuseColour[i] = 0.5;
    CrMVertex* v[4] = {plate_->NewVertexAt({-2, -2, 0.5}), plate_->NewVertexAt({2, -2, 0.5}),
                       plate_->NewVertexAt({2, 2, 0.5}), plate_->NewVertexAt({-2, 2, 0.5})};
    plate_->NewFaceFromVertices(v[0], v[1], v[2], grey);
    plate_->NewFaceFromVertices(v[0], v[2], v[3], grey);
    plate_->ClearElementSelection();

    CharacterBuilder c(doc_.get());
    bones_ = c.bones();
    root_ = c.Joint({1, -1.5, 0}, CrMBoneObj::kRootJoint);
    knee_ = c.Joint({1, 0, 0});
    foot_ = c.Joint({1.5, 1.5, 0});
    c.Bone(root_, knee_);
    c.Bone(knee_, foot_);
    c.MakeBoneRecords(0.2);
    bones_->ClearElementSelection();
    bones_->SetFlag(true);
    ASSERT_EQ(gEngine.errorState, 0);
  }
  void TearDown() override {
    view_.reset();
    doc_.reset();
    DocTest::TearDown();
  }

  void Render(bool skeletons, int32_t supersampling = 0, int32_t displayMode = -1) {
    view_ = std::make_unique<CrQView>(platform::Rect{0, 0, kSide, kSide});
    view_->SetShowGuides(0);
    view_->SetProjectionKind(kCrProjectionOrtho);
    view_->SetAngles(0, 0, 0);
    view_->SetSupersampling(supersampling);
    if (displayMode >= 0) view_->SetDisplayMode(static_cast<CrDisplayMode>(displayMode));
    view_->SetRenderTarget(platform::Rect{0, 0, kSide, kSide}, false);
    view_->SetSecondViewFlag(skeletons ? 1 : 0);
    CrQViewPick::FitToMeshes(view_.get(), doc_.get());
    ASSERT_TRUE(view_->MakeCurrent(true));
    view_->SetBackgroundColor(0, 0, 0);
    CrGlClear();
    view_->RenderTiled(doc_->Scene());
    view_->GetGlContext()->Finish();
    EXPECT_EQ(gEngine.errorState, 0);
  }

  // The picture's pixel that shows the model point p.
  Pixel At(const CrVec3& p) {
    int16_t w[2];
    view_->ProjectToWindow(p, w);
    const platform::Bitmap* tiles = view_->GetTileBitmap();
    const platform::Bitmap& picture = tiles ? *tiles : view_->GetGlContext()->Surface();
    const int bytes = picture.BitsPerPixel() / 8;
    const int32_t f = view_->GetSupersampling() > 0 ? view_->GetSupersampling() : 1;
    const uint8_t* q = picture.Row(w[1] / f) + bytes * (w[0] / f);
    return {q[2], q[1], q[0]};
  }

  static bool IsRed(const Pixel& p) { return p.r > 200 && p.g < 60 && p.b < 60; }
  static bool IsGreen(const Pixel& p) { return p.g > 150 && p.r < 60 && p.b < 60; }
  static bool IsBone(const Pixel& p) { return p.r < 60 && p.g > 90 && p.g < 170 && p.b > 200; }
  static bool IsPlate(const Pixel& p) { return p.r == p.g && p.g == p.b && p.r > 20; }

  std::unique_ptr<CrMDocObj> doc_;
  std::unique_ptr<CrQView> view_;
  CrMMeshObj* plate_ = nullptr;
  CrMBoneObj* bones_ = nullptr;
  CrMVertex *root_ = nullptr, *knee_ = nullptr, *foot_ = nullptr;
};

TEST_F(CrMDocObjSkeletonTest, TheSkeletonShowsOverTheBodyAtItsProjectedJoints) {
  Render(true);
  EXPECT_TRUE(IsRed(At({1, -1.5, 0}))) << "root joint";
  EXPECT_TRUE(IsGreen(At({1, 0, 0}))) << "joint";
  EXPECT_TRUE(IsGreen(At({1.5, 1.5, 0}))) << "end joint";
  EXPECT_TRUE(IsBone(At({1, -1.125, 0}))) << "upper bone";
  EXPECT_TRUE(IsBone(At({1.375, 1.125, 0}))) << "lower bone";
  // The body shows round it, and nothing stands on the other side of the mirror plane.
  EXPECT_TRUE(IsPlate(At({0.5, -0.75, 0})));
  EXPECT_TRUE(IsPlate(At({-1, -0.75, 0})));
}

TEST_F(CrMDocObjSkeletonTest, EveryDisplayModeShowsTheSkeleton) {
  for (int32_t mode = 0; mode <= 6; ++mode) {
    Render(true, 0, mode);
    EXPECT_TRUE(IsRed(At({1, -1.5, 0}))) << "root joint, mode " << mode;
    EXPECT_TRUE(IsGreen(At({1, 0, 0}))) << "joint, mode " << mode;
    EXPECT_TRUE(IsBone(At({1, -1.125, 0}))) << "bone, mode " << mode;
  }
}

TEST_F(CrMDocObjSkeletonTest, ASupersampledPictureShowsTheSkeletonInPlace) {
  Render(true, 2);
  EXPECT_TRUE(IsRed(At({1, -1.5, 0}))) << "root joint";
  EXPECT_TRUE(IsGreen(At({1, 0, 0}))) << "joint";
  EXPECT_TRUE(IsGreen(At({1.5, 1.5, 0}))) << "end joint";
}

TEST_F(CrMDocObjSkeletonTest, BonesOffOrTheViewFlagClearHideTheSkeleton) {
  struct Case {
    const char* what;
    int32_t bonesOn;
    bool viewFlag;
  };
  const Case cases[] = {{"bones off", 0, true}, {"view flag clear", 1, false}};
  for (const Case& c : cases) {
    bones_->SetBonesOn(c.bonesOn);
    Render(c.viewFlag);
    for (const CrVec3& p : {CrVec3{1, -1.5, 0}, CrVec3{1, 0, 0}, CrVec3{1, -1.125, 0}, CrVec3{1, -0.75, 0}})
      EXPECT_TRUE(IsPlate(At(p))) << c.what << " " << p.x << " " << p.y;
  }
}

TEST_F(CrMDocObjSkeletonTest, AMirroredDocumentShowsTheSkeletonMirroredToo) {
  Build(true);
  ASSERT_TRUE(doc_->GetMirrorFlag());
  Render(true);
  EXPECT_TRUE(IsRed(At({1, -1.5, 0})));
  EXPECT_TRUE(IsRed(At({-1, -1.5, 0}))) << "mirrored root";
  EXPECT_TRUE(IsGreen(At({-1.5, 1.5, 0}))) << "mirrored end joint";
  EXPECT_TRUE(IsBone(At({-1, -1.125, 0}))) << "mirrored upper bone";
}

TEST_F(CrMDocObjSkeletonTest, TheBindCommandBindsNewCharactersOnce) {
  ChainCylinder s = AddChainCylinder(doc_.get(), 0.5, 4);
  const int32_t vertices = s.rings * s.around;
  ASSERT_EQ(s.bones->BoneRecords().Count(), 0);
  // The fixture's own character is bound already, with a body of nothing: it is left as it
  // is. Of two characters the selected one is bound.
  s.group->SetMarked(true);
  BindBoneObjects(*doc_);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_TRUE(s.bones->GetFlag());
  ASSERT_EQ(s.bones->BoneRecords().Count(), 3);
  ASSERT_EQ(s.bones->Influences().Count(), vertices);
  ASSERT_EQ(s.bones->RestPositions().Count(), vertices);
  for (const CrMBoneInfluence& influence : s.bones->Influences()) {
    ASSERT_EQ(influence.count, 1);
    EXPECT_EQ(influence.weight[0], 1.0);
  }
  EXPECT_EQ(bones_->Influences().Count(), 0);
  // Bound characters are not bound again.
  s.bones->Influences()[0].count = 0;
  BindBoneObjects(*doc_);
  EXPECT_EQ(s.bones->Influences()[0].count, 0);
}

}  // namespace
