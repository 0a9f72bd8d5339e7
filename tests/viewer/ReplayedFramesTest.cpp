// The demo's frames with the smooth surfaces moved by their refinement plans are the
// frames built from scratch: every frame of the key-pose animation and every pose is
// drawn as the timer or the menu draws it (each smooth surface replaying the plan of the
// frame before), then drawn again with every plan forgotten, and the two pictures, the
// surfaces' points and their draw arrays must agree bit for bit; and the picture is the
// one drawn with every corner's normal summed in its own order.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engine/document/CrMDocObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/surface/CrMMetaSurf.h"
#include "tests/viewer/MainWindowTestSupport.h"
#include "viewer/DocHolder.h"
#include "viewer/ViewerDlg.h"

namespace {

using viewertest::MainWindowTest;
using viewertest::SamePicture;

// Everything the smooth surfaces hand to drawing, one mesh after another.
struct Surfaces {
  std::vector<CrVec3> points;
  std::vector<float> arrays;
  int32_t replayed = 0;
  int32_t built = 0;
};

class ReplayedFramesTest : public MainWindowTest {
 protected:
  CrMMeshArray SmoothMeshes() {
    CrMDocObj* document = dialog->GetDocHolder()->GetDocument();
    CrMMeshArray all, smooth;
    document->CollectMeshObjects(document, &all);
    for (CrMMeshObj* mesh : all)
      if (mesh->IsSmooth() && mesh->GetSmoothSurface()) {
        EXPECT_TRUE(smooth.Add(mesh));
      }
    return smooth;
  }

  Surfaces SurfacesNow() {
    Surfaces out;
    for (CrMMeshObj* mesh : SmoothMeshes()) {
      const CrMMetaSurf& s = *mesh->GetSmoothSurface();
      if (!s.IsBuilt()) continue;
      ++out.built;
      out.replayed += s.Replayed() ? 1 : 0;
      for (int32_t i = 0; i < s.PointCount(); ++i) out.points.push_back(s.Point(i).position);
      const CrMMetaSurf::DrawArrays a = s.GetDrawArrays();
      for (const float* block : {a.positions, a.normals, a.flat})
        out.arrays.insert(out.arrays.end(), block, block + a.corners * 3);
      out.arrays.insert(out.arrays.end(), a.uv, a.uv + a.corners * 2);
    }
    return out;
  }

  // The frame just shown against the same frame with every surface built from scratch.
  void ExpectTheSameFrameFromScratch(const std::string& what) {
    SCOPED_TRACE(what);
    const Surfaces replayed = SurfacesNow();
    ASSERT_GT(replayed.built, 0);
    EXPECT_EQ(replayed.replayed, replayed.built) << "every surface moved by its plan";
    const platform::Bitmap& frame = window.Frame();
    platform::Bitmap shown;
    ASSERT_TRUE(shown.Create(frame.Width(), frame.Height(), frame.BitsPerPixel()));
    std::memcpy(shown.Bits(), frame.Bits(), frame.DataSize());

    for (CrMMeshObj* mesh : SmoothMeshes()) mesh->SmoothSurface()->ForgetPlan();
    dialog->GetDocHolder()->GetDocument()->SetDisplayCacheFlags(0, 0, 0);
    ASSERT_TRUE(dialog->RenderFrame(true));
    const Surfaces scratch = SurfacesNow();
    EXPECT_EQ(scratch.replayed, 0);
    ASSERT_EQ(scratch.built, replayed.built);
    ASSERT_EQ(scratch.points.size(), replayed.points.size());
    EXPECT_EQ(std::memcmp(scratch.points.data(), replayed.points.data(), scratch.points.size() * sizeof(CrVec3)), 0);
    ASSERT_EQ(scratch.arrays.size(), replayed.arrays.size());
    EXPECT_EQ(std::memcmp(scratch.arrays.data(), replayed.arrays.data(), scratch.arrays.size() * sizeof(float)), 0);
    EXPECT_TRUE(SamePicture(window.Frame(), shown));

    // Corners of a point that sum the same slots share the first one's normal, which
    // differs from their own sums in rounding at most: the picture is the one with
    // every corner summing its own.
    int32_t sharing = 0;
    for (CrMMeshObj* mesh : SmoothMeshes()) sharing += mesh->GetSmoothSurface()->SharesCornerNormals() ? 1 : 0;
    EXPECT_EQ(sharing, scratch.built);
    CrMMetaSurf::SetCornerSharing(false);
    RebuildFromScratch();
    for (CrMMeshObj* mesh : SmoothMeshes()) EXPECT_FALSE(mesh->GetSmoothSurface()->SharesCornerNormals());
    EXPECT_TRUE(SamePicture(window.Frame(), shown)) << "every corner its own normal";
    CrMMetaSurf::SetCornerSharing(true);
    // The next frame replays the plan of this one, normals shared again.
    RebuildFromScratch();
  }

  void RebuildFromScratch() {
    for (CrMMeshObj* mesh : SmoothMeshes()) mesh->SmoothSurface()->ForgetPlan();
    dialog->GetDocHolder()->GetDocument()->SetDisplayCacheFlags(0, 0, 0);
    ASSERT_TRUE(dialog->RenderFrame(true));
  }

  void TearDown() override {
    CrMMetaSurf::SetCornerSharing(true);
    MainWindowTest::TearDown();
  }
};

// One case per segment of the demo's loop, from its first in-between to the next key, so
// that the cases together draw every frame of the loop.
class ReplayedSegmentTest : public ReplayedFramesTest, public testing::WithParamInterface<int32_t> {};

TEST_P(ReplayedSegmentTest, EveryFrameOfTheSegmentIsTheFrameBuiltFromScratch) {
  ASSERT_TRUE(StartPre());
  dialog->SetCacheOn(false);
  ASSERT_TRUE(dialog->Playing());
  ASSERT_EQ(dialog->KeyPoseCount(), 4);
  const int32_t segment = GetParam();
  dialog->Live().segment = segment;
  dialog->Live().frame = 0.0;
  int32_t ticks = 0;
  do {
    const int32_t shown = dialog->FramesShown();
    ASSERT_TRUE(timers.Fire(ViewerDlg::kTimerAnimation));
    ASSERT_EQ(dialog->FramesShown(), shown + 1);
    ++ticks;
    ASSERT_NO_FATAL_FAILURE(ExpectTheSameFrameFromScratch("segment " + std::to_string(dialog->Live().segment) +
                                                          " frame " + std::to_string(dialog->Live().frame)));
  } while (dialog->Live().segment == segment && ticks < 32);
  EXPECT_GT(ticks, 1);
}

INSTANTIATE_TEST_SUITE_P(TheDemosLoop, ReplayedSegmentTest, testing::Values(0, 1, 2, 3));

TEST_F(ReplayedFramesTest, EveryPoseIsTheFrameBuiltFromScratch) {
  ASSERT_TRUE(StartPre());
  dialog->SetCacheOn(false);
  ASSERT_EQ(dialog->PoseCount(), 3);
  for (int32_t pose = 0; pose < dialog->PoseCount(); ++pose) {
    const int32_t shown = dialog->FramesShown();
    dialog->OnCommand(10000 + pose);
    if (dialog->FramesShown() == shown) {
      ASSERT_TRUE(dialog->RenderFrame(true));
    }
    ASSERT_NO_FATAL_FAILURE(ExpectTheSameFrameFromScratch("pose " + std::to_string(pose)));
  }
}

}  // namespace
