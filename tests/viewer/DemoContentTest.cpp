// The demo work that mkdemo makes stays light to draw: llvmpipe drawing the smooth
// surfaces' triangles is most of what a frame of the playing animation costs, so a denser
// body would bring back several times the CPU the demo takes while it plays.
#include <gtest/gtest.h>

#include "engine/document/CrMDocObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/surface/CrMMetaSurf.h"
#include "tests/viewer/MainWindowTestSupport.h"
#include "viewer/DocHolder.h"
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

}  // namespace
