#pragma once
// A document in an 80 x 80 orthographic view looking straight along z, for the trackers
// that pick what they work on through the view. A case builds its character in doc_
// (CharacterBuilder), then calls Show, which fits the view to the meshes and draws once so
// that picking sees them.
#include <gtest/gtest.h>

#include <memory>

#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/CrQViewPick.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/track/CrQTrack.h"
#include "engine/view/CrQView.h"
#include "tests/support/MeshBuilder.h"
#include "tests/view/ViewTestSupport.h"

class TrackViewTest : public EngineStateTest {
 protected:
  static constexpr int32_t kViewSide = 80;

  void SetUp() override {
    EngineStateTest::SetUp();
    doc_ = std::make_unique<CrMDocObj>();
  }
  void TearDown() override {
    if (view_) view_->MakeCurrent(false);
    view_.reset();
    if (plain_) doc_->RemoveChild(plain_->mesh());
    plain_.reset();
    doc_.reset();
    EngineStateTest::TearDown();
  }
  void Show() {
    view_ = std::make_unique<CrQView>(Sized(kViewSide, kViewSide));
    view_->SetShowGuides(0);
    view_->SetProjectionKind(kCrProjectionOrtho);
    view_->SetAngles(0.0, 0.0, 0.0);
    view_->SetSupersampling(0);
    view_->SetRenderTarget(Sized(kViewSide, kViewSide), false);
    ASSERT_TRUE(view_->MakeCurrent(true));
    CrQViewPick::FitToMeshes(view_.get(), doc_.get());
    CrGlClear();
    view_->RenderTiled(doc_->Scene());
    ASSERT_EQ(gEngine.errorState, 0);
  }
  // The window point of a document point, rounded down to a pixel.
  CrQMousePoint PixelOf(const CrVec3& p) {
    CrVec3 w;
    view_->ProjectToWindowF(p, &w);
    return {static_cast<int16_t>(w.x), static_cast<int16_t>(w.y)};
  }

  // A plain mesh in the document (no bone object) holding one loose line from a to b.
  CrMLine* PlainLine(const CrVec3& a, const CrVec3& b) {
    plain_ = std::make_unique<MeshBuilder>();
    doc_->AddChild(plain_->mesh());
    return plain_->Line(plain_->Vertex(a.x, a.y, a.z), plain_->Vertex(b.x, b.y, b.z));
  }

  std::unique_ptr<CrMDocObj> doc_;
  std::unique_ptr<CrQView> view_;
  std::unique_ptr<MeshBuilder> plain_;
};
