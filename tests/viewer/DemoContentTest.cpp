// The demo work that mkdemo makes stays light to draw: llvmpipe drawing the smooth
// surfaces' triangles is most of what a frame of the playing animation costs, so a denser
// body would bring back several times the CPU the demo takes while it plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/base/CrMUtils.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/DocumentTree.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMVertex.h"
#include "engine/surface/CrMMetaSurf.h"
#include "engine/view/CrQView.h"
#include "tests/viewer/MainWindowTestSupport.h"
#include "viewer/DocHolder.h"
#include "viewer/ViewHolder.h"
#include "viewer/ViewerDlg.h"

namespace {

using viewertest::MainWindowTest;

// Triangles a frame of the demo may draw: every smooth surface face is drawn as two. The
// demo draws 19,776; the 27,104 it drew before took a fifth more CPU time per frame, and
// the 40,384 before that a fifth more again.
constexpr int64_t kTriangleBudget = 21000;

TEST_F(MainWindowTest, TheDemoFrameDrawsWithinItsTriangleBudget) {
  ASSERT_TRUE(StartPre());
  ASSERT_TRUE(dialog->RenderFrame(true));
  CrMDocObj* document = dialog->GetDocHolder()->GetDocument();
  CrMMeshArray meshes;
  document->CollectMeshObjects(document, &meshes);
  int64_t triangles = 0;
  int32_t surfaces = 0;
  for (CrMMeshObj* mesh : meshes) {
    if (mesh->IsBoneObject() || !mesh->IsSmooth()) continue;
    const CrMMetaSurf* surface = mesh->GetSmoothSurface();
    ASSERT_NE(surface, nullptr);
    ASSERT_TRUE(surface->IsBuilt());
    ++surfaces;
    triangles += 2 * static_cast<int64_t>(surface->FaceCount());
  }
  // Head, hair, eyes, neck, the shirt with its sleeves, hips, and a forearm, leg and shoe
  // a side.
  EXPECT_GE(surfaces, 12);
  EXPECT_LE(triangles, kTriangleBudget);
  EXPECT_GT(triangles, 0);
}

// The window-pixel bounds of a set of model points.
struct Bounds {
  double left = 1e300, top = 1e300, right = -1e300, bottom = -1e300;
  bool behindEye = false;
  void Add(double x, double y) {
    left = std::min(left, x);
    right = std::max(right, x);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }
};

// Where the meshes' points stand on the window: one box per mesh (bone objects left out).
std::vector<Bounds> MeshBounds(CrMDocObj* document, CrQView* view) {
  std::vector<Bounds> all;
  EXPECT_TRUE(view->MakeCurrent(true));
  CrMatrix pick, documentTransform;
  view->GetPickTransform(&pick);
  document->GetTransform(&documentTransform);
  CrMMeshArray meshes;
  document->CollectMeshObjects(document, &meshes);
  for (CrMMeshObj* mesh : meshes) {
    if (mesh->IsBoneObject()) continue;
    CrMatrix toDocument, toModel;
    GetObjectDocTransform(*document, mesh, &toDocument, nullptr);
    CrMatMultiply(&documentTransform, &toDocument, &toModel);
    Bounds b;
    for (CrMVertex* v : *mesh->VertexList()) {
      CrVec3 p, w;
      CrTransformPoint(&toModel, &v->position, &p);
      CrProjectPoint(&pick, &p, &w);
      if (w.z < 0.0) b.behindEye = true;
      b.Add(w.x, w.y);
    }
    all.push_back(b);
  }
  view->MakeCurrent(false);
  return all;
}

// The height of the model on a frame: the rows that hold a pixel of it.
int32_t ModelHeight(const platform::Bitmap& frame) {
  int32_t first = -1, last = -1;
  for (int32_t y = 0; y < frame.Height(); ++y)
    for (int32_t x = 0; x < frame.Width(); ++x)
      if (frame.Row(y)[4 * x + 3] != 0) {
        if (first < 0) first = y;
        last = y;
        break;
      }
  return first < 0 ? 0 : last - first + 1;
}

// The zoom drag adds 0.01 a pixel to the view's distance: on the demo's scale ten pixels
// change the figure's size by a few percent, and the nearest zoom is a long drag away.
TEST_F(MainWindowTest, TheDemoZoomsGentlyPixelByPixel) {
  ASSERT_TRUE(StartPre());
  dialog->OnCommand(40000);  // stand still
  const double own = dialog->Initial().distance;
  EXPECT_GE(own * (1.0 - ViewerDlg::kNearestZoom) / 0.01, 150.0) << "pixels up to the nearest zoom";
  // The figure stands in the window with room above it, so its height on the frame is its
  // size.
  dialog->DragByMode(ViewerTool::kZoom, 0, 40);
  const int32_t before = ModelHeight(window.Frame());
  ASSERT_GT(before, 100);
  dialog->DragByMode(ViewerTool::kZoom, 0, -10);
  const int32_t after = ModelHeight(window.Frame());
  EXPECT_GT(after, before);
  EXPECT_LT(after, before * 1.05) << "ten pixels changed the size by more than 5 %";
}

// Every pose, and every frame of the key-pose animation (the key poses and the
// in-betweens), seen from every step of a turn, keeps the whole figure inside the window:
// the raised and the outstretched hands reach farthest. The meshes' own points are
// checked, which the smooth surfaces drawn from them never pass.
TEST_F(MainWindowTest, TheDemoFigureStaysInsideTheWindowInEveryPoseAndTurn) {
  ASSERT_TRUE(StartPre());
  ASSERT_TRUE(dialog->RenderFrame(true));
  DocHolder* holder = dialog->GetDocHolder();
  ViewHolder* views = holder->GetViewHolder();
  CrQView* view = views->GetView();
  const double width = views->GetRenderWidth(), height = views->GetRenderHeight();
  ASSERT_EQ(views->GetSupersampling(), 0);
  ASSERT_GT(dialog->PoseCount(), 0);
  ASSERT_GT(dialog->KeyPoseCount(), 0);
  int32_t frames = 0;
  for (int32_t s = 0; s < dialog->KeyPoseCount(); ++s) frames += dialog->InBetweenCount(s);
  constexpr int32_t kTurnSteps = 120;
  int32_t checked = 0;
  auto check = [&](const std::string& name) {
    for (int32_t turn = 0; turn < kTurnSteps; ++turn) {
      const double angles[3] = {dialog->Initial().angles[0] + turn * 2.0 * 3.141592653589793 / kTurnSteps,
                                dialog->Initial().angles[1], dialog->Initial().angles[2]};
      views->SetAngles(angles);
      const std::vector<Bounds> bounds = MeshBounds(holder->GetDocument(), view);
      for (size_t m = 0; m < bounds.size(); ++m) {
        const Bounds& b = bounds[m];
        ++checked;
        EXPECT_TRUE(!b.behindEye && b.left >= 0.0 && b.top >= 0.0 && b.right <= width && b.bottom <= height)
            << name << ", turn step " << turn << ", mesh " << m << ": " << b.left << " " << b.top << " " << b.right
            << " " << b.bottom;
        if (testing::Test::HasFailure()) return;
      }
    }
  };
  // The poses, then each frame of the animation as the viewer plays it.
  for (int32_t i = 0; i < dialog->PoseCount() && !HasFailure(); ++i) {
    holder->ApplyPose(dialog->Pose(i));
    check("pose " + std::to_string(i + 1));
  }
  for (int32_t f = 0; f < frames && !HasFailure(); ++f) {
    dialog->AdvanceAnimation();
    holder->ApplyPose(dialog->CurrentPose());
    check("animation segment " + std::to_string(dialog->Live().segment + 1) + " frame " +
          std::to_string(static_cast<int>(dialog->Live().frame)));
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
