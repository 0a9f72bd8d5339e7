// The collapse tool in a real view: a click on a vertex removes it, a click on a line
// collapses it into the end nearer the click, CTRL joins a line's triangles into a quad;
// clicks on nothing or on a bone object are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/CrQViewPick.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMVertex.h"
#include "engine/track/CrQTrackCollapse.h"
#include "engine/view/CrQView.h"
#include "platform/KeyState.h"
#include "platform/Service.h"
#include "tests/support/CharacterBuilder.h"
#include "tests/view/ViewTestSupport.h"

namespace {

class ControlDown : public platform::KeyState {
 public:
  bool IsDown(int32_t key) override { return key == platform::kVkControl; }
};

constexpr int kRim = 6;

class CrQTrackCollapseTest : public EngineStateTest {
 protected:
  void SetUp() override {
    EngineStateTest::SetUp();
    Build();
  }
  void TearDown() override {
    Drop();
    EngineStateTest::TearDown();
  }
  void Drop() {
    if (view_) view_->MakeCurrent(false);
    view_.reset();
    doc_.reset();
  }
  void Build() {
    doc_ = std::make_unique<CrMDocObj>();
    // A closed fan of six triangles round an interior centre, moved off the origin so that
    // the object's transform takes part.
    mesh_ = new CrMMeshObj;
    doc_->AddChild(mesh_);
    CrMShader* shader = mesh_->NewShader();
    centre_ = mesh_->NewVertexAt({0, 0, 0});
    for (int i = 0; i < kRim; ++i) {
      const double a = 2.0 * M_PI * i / kRim;
      rim_[i] = mesh_->NewVertexAt({std::cos(a), std::sin(a), 0});
    }
    for (int i = 0; i < kRim; ++i) mesh_->NewFaceFromVertices(centre_, rim_[i], rim_[(i + 1) % kRim], shader);
    mesh_->ClearElementSelection();
    CrMatrix m;
    CrMatIdentity(&m);
    m.m[12] = 0.5;
    mesh_->SetTransform(&m);
    mesh_->SetEditState(0);
    mesh_->SaveTransform();
    // A skeleton beside it.
    auto* character = new CrMGroupObj;
    doc_->AddChild(character);
    CharacterBuilder c(character);
    bones_ = c.bones();
    CrMVertex* hip = c.Joint({3, -1, 0}, CrMBoneObj::kRootJoint);
    CrMVertex* knee = c.Joint({3, 1, 0});
    c.Bone(hip, knee);
    c.MakeBoneRecords();

    view_ = std::make_unique<CrQView>(Sized(160, 160));
    view_->SetShowGuides(0);
    view_->SetProjectionKind(kCrProjectionOrtho);
    view_->SetAngles(0.0, 0.0, 0.0);
    view_->SetSupersampling(0);
    view_->SetRenderTarget(Sized(160, 160), false);
    ASSERT_TRUE(view_->MakeCurrent(true));
    CrQViewPick::FitToMeshes(view_.get(), doc_.get());
    CrGlClear();
    view_->RenderTiled(doc_->Scene());
    ASSERT_EQ(gEngine.errorState, 0);
  }
  // The window point of a point of the fan (its own coordinates).
  CrQMousePoint PixelOfFan(const CrVec3& p) {
    CrVec3 w;
    view_->ProjectToWindowF({p.x + 0.5, p.y, p.z}, &w);
    return {static_cast<int16_t>(w.x), static_cast<int16_t>(w.y)};
  }
  bool HasVertexAt(const CrVec3& p) {
    for (CrMVertex* v : *mesh_->VertexList())
      if (std::fabs(v->position.x - p.x) < 1e-9 && std::fabs(v->position.y - p.y) < 1e-9) return true;
    return false;
  }
  int32_t Vertices() { return mesh_->VertexList()->CountElements(); }
  int32_t Faces() { return mesh_->FaceList()->CountElements(); }

  std::unique_ptr<CrMDocObj> doc_;
  std::unique_ptr<CrQView> view_;
  CrMMeshObj* mesh_ = nullptr;
  CrMVertex* centre_ = nullptr;
  CrMVertex* rim_[kRim] = {};
  CrMBoneObj* bones_ = nullptr;
};

// A click on the centre removes it: its shortest line collapses into the rim, the fan
// keeps the six rim vertices and loses the two triangles at that line.
TEST_F(CrQTrackCollapseTest, AClickOnAVertexRemovesIt) {
  CrQTrackCollapse tracker;
  EXPECT_TRUE(tracker.Press(PixelOfFan({0, 0, 0}), 0, view_.get(), doc_->TrackHost()));
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(Vertices(), kRim);
  EXPECT_EQ(Faces(), kRim - 2);
  EXPECT_FALSE(HasVertexAt({0, 0, 0}));
  // The click is an undoable edit step.
  EXPECT_TRUE(mesh_->CanUndoRedo(0));
  EXPECT_FALSE(tracker.Drag({0, 0}, 0));
  EXPECT_TRUE(tracker.Release());
}

// A click on a spoke collapses it by dissolving the end nearer the click: the merged
// vertex stands where the other end stood.
TEST_F(CrQTrackCollapseTest, AClickOnALineCollapsesItIntoTheNearerEnd) {
  struct Case {
    double along;  // where on the spoke from the centre to the first rim vertex
    CrVec3 kept;
    CrVec3 gone;
  };
  const Case cases[] = {{0.38, {1, 0, 0}, {0, 0, 0}}, {0.62, {0, 0, 0}, {1, 0, 0}}};
  for (const Case& c : cases) {
    Drop();
    Build();
    CrQTrackCollapse tracker;
    EXPECT_TRUE(tracker.Press(PixelOfFan({c.along, 0, 0}), 0, view_.get(), doc_->TrackHost())) << c.along;
    EXPECT_EQ(gEngine.errorState, 0) << c.along;
    EXPECT_EQ(Vertices(), kRim) << c.along;
    EXPECT_EQ(Faces(), kRim - 2) << c.along;
    EXPECT_TRUE(HasVertexAt(c.kept)) << c.along;
    EXPECT_FALSE(HasVertexAt(c.gone)) << c.along;
  }
}

// With CTRL a click on a spoke joins its two triangles into a quad: the spoke becomes the
// quad's diagonal, nothing is removed; a CTRL click on a vertex changes nothing.
TEST_F(CrQTrackCollapseTest, ControlJoinsAQuadAndSparesVertices) {
  ControlDown control;
  platform::ScopedService<platform::KeyState> keys(&control);
  CrMLine* spoke = nullptr;
  for (CrMLine* l : *mesh_->LineList())
    if ((l->endA == centre_ && l->endB == rim_[0]) || (l->endB == centre_ && l->endA == rim_[0])) spoke = l;
  ASSERT_NE(spoke, nullptr);
  ASSERT_EQ(spoke->flags & CrMLine::kQuadDiagonal, 0u);
  CrQTrackCollapse tracker;
  EXPECT_TRUE(tracker.Press(PixelOfFan({0.5, 0, 0}), 0, view_.get(), doc_->TrackHost()));
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_NE(spoke->flags & CrMLine::kQuadDiagonal, 0u);
  EXPECT_EQ(Vertices(), kRim + 1);
  CrQTrackCollapse onVertex;
  EXPECT_TRUE(onVertex.Press(PixelOfFan({0, 0, 0}), 0, view_.get(), doc_->TrackHost()));
  EXPECT_EQ(Vertices(), kRim + 1);
  EXPECT_EQ(Faces(), kRim);
}

// With the document's mirror mode on, the removed vertex's partner lets go of it.
TEST_F(CrQTrackCollapseTest, MirrorModeReleasesThePartnersOfTheRemovedVertex) {
  rim_[3]->SetMirrorPartner(centre_);
  ASSERT_EQ(rim_[3]->mirrorPartner, centre_);
  doc_->SetModeByte(1);
  CrQTrackCollapse tracker;
  EXPECT_TRUE(tracker.Press(PixelOfFan({0, 0, 0}), 0, view_.get(), doc_->TrackHost()));
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(rim_[3]->mirrorPartner, nullptr);
}

// Clicks on empty space and on a bone object are refused and change nothing.
TEST_F(CrQTrackCollapseTest, ClicksOnNothingOrOnBonesAreRefused) {
  CrVec3 w;
  view_->ProjectToWindowF({3, 0, 0}, &w);
  const CrQMousePoint onBone = {static_cast<int16_t>(w.x), static_cast<int16_t>(w.y)};
  const CrQMousePoint points[] = {PixelOfFan({1.8, 0, 0}), onBone};
  for (const CrQMousePoint& p : points) {
    const int32_t boneVertices = bones_->VertexList()->CountElements();
    CrQTrackCollapse tracker;
    EXPECT_FALSE(tracker.Press(p, 0, view_.get(), doc_->TrackHost())) << p.x;
    EXPECT_EQ(gEngine.errorState, 1) << p.x;
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << p.x;
    EXPECT_EQ(Vertices(), kRim + 1) << p.x;
    EXPECT_EQ(bones_->VertexList()->CountElements(), boneVertices) << p.x;
    CrClearError();
  }
}

}  // namespace
