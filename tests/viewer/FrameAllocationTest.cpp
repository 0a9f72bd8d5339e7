// Frames of a window whose size stays the same allocate nothing: posing, rendering, the
// conversion, the premultiplication and the hand-over to the window reuse what the first
// frames made, and so do frames taken from the frame cache and the frames of the key-pose
// animation, whose smooth surfaces replay their refinement plans. Every operator new of this
// program is counted while a frame runs on the counting thread, and so is every engine
// block (CrAlloc) and every bitmap; what the OpenGL implementation allocates inside its
// own library is its own business and not seen here.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "engine/base/CrAlloc.h"
#include "engine/document/CrMDocObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/surface/CrMMetaSurf.h"
#include "tests/viewer/MainWindowTestSupport.h"
#include "tests/viewer/ViewerTestSupport.h"
#include "viewer/DocHolder.h"
#include "viewer/PosePlayer.h"
#include "viewer/ViewerApp.h"
#include "viewer/ViewerDlg.h"

namespace {

std::atomic<int64_t> gCounted{0};
thread_local bool tCounting = false;

void* Allocate(std::size_t bytes) {
  if (tCounting) gCounted.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void* AllocateAligned(std::size_t bytes, std::align_val_t alignment) {
  if (tCounting) gCounted.fetch_add(1, std::memory_order_relaxed);
  const std::size_t a = static_cast<std::size_t>(alignment);
  const std::size_t rounded = ((bytes == 0 ? 1 : bytes) + a - 1) / a * a;
  return std::aligned_alloc(a, rounded);
}

// Counts what runs on this thread while it lives, engine blocks included.
class Counting {
 public:
  Counting()
      : engineBlocks_([](std::size_t) {
          if (tCounting) gCounted.fetch_add(1, std::memory_order_relaxed);
          return false;
        }) {
    gCounted = 0;
    tCounting = true;
  }
  ~Counting() { tCounting = false; }
  Counting(const Counting&) = delete;
  Counting& operator=(const Counting&) = delete;
  int64_t Count() const { return gCounted.load(); }

 private:
  CrScopedAllocFailure engineBlocks_;
};

}  // namespace

// Every form of operator new and delete of the program, so that each delete meets memory
// from its own family (malloc), under the sanitizers too.
void* operator new(std::size_t bytes) {
  if (void* p = Allocate(bytes)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t bytes) {
  if (void* p = Allocate(bytes)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return Allocate(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return Allocate(bytes); }
void* operator new(std::size_t bytes, std::align_val_t a) {
  if (void* p = AllocateAligned(bytes, a)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t bytes, std::align_val_t a) {
  if (void* p = AllocateAligned(bytes, a)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t bytes, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateAligned(bytes, a);
}
void* operator new[](std::size_t bytes, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateAligned(bytes, a);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

class FrameAllocationTest : public viewertest::MainWindowTest {
 protected:
  // Renders frame number `frame` of a run with every allocation counted: from the third
  // frame on, what the first ones made is reused and nothing may be allocated.
  void RenderCountedFrame(int frame) {
    int64_t allocations = 0;
    {
      Counting counting;
      ASSERT_TRUE(dialog->RenderFrame(true)) << frame;
      allocations = counting.Count();
    }
    if (frame >= 3) {
      EXPECT_EQ(allocations, 0) << "frame " << frame;
    }
  }
};

TEST_F(FrameAllocationTest, RenderedFramesOfASteadyWindowAllocateNothing) {
  ASSERT_TRUE(StartPre());
  ViewerDlg& viewer = *dialog;
  ViewState& live = viewer.Live();
  live.playRate = 0;
  live.rotationSpeed = 0.0;
  viewer.SetCacheOn(false);
  // The model turns a little every frame, so that every frame is posed and drawn anew.
  constexpr int kFrames = 6;
  for (int frame = 1; frame <= kFrames; ++frame) {
    live.angles[0] += 0.05;
    const int shownBefore = viewer.FramesShown();
    ASSERT_NO_FATAL_FAILURE(RenderCountedFrame(frame));
    ASSERT_EQ(viewer.FramesShown(), shownBefore + 1);
  }
  EXPECT_EQ(viewer.FramesFromCache(), 0);
  EXPECT_FALSE(window.Frame().IsEmpty());
  Close();
}

TEST_F(FrameAllocationTest, FramesThatPoseTheModelAnewAllocateNothing) {
  ASSERT_TRUE(StartPre());
  ViewerDlg& viewer = *dialog;
  viewer.Live().playRate = 0;
  viewer.SetCacheOn(false);
  // Another player's record between the frames makes every frame put the current pose on
  // again: the bone passes run and the smooth surfaces are built anew each time.
  PosePlayer other;
  ASSERT_EQ(other.Blend(viewer.CurrentPose(), viewer.CurrentPose(), 0.0), 0);
  for (int frame = 1; frame <= 5; ++frame) {
    viewer.GetDocHolder()->ApplyPose(other);
    ASSERT_NO_FATAL_FAILURE(RenderCountedFrame(frame));
  }
  Close();
}

TEST_F(FrameAllocationTest, KeyPoseAnimationFramesAllocateNothing) {
  ASSERT_TRUE(StartPre());
  ViewerDlg& viewer = *dialog;
  viewer.SetCacheOn(false);
  ASSERT_TRUE(viewer.Playing());
  CrMDocObj* document = viewer.GetDocHolder()->GetDocument();
  CrMMeshArray meshes;
  document->CollectMeshObjects(document, &meshes);
  // Every tick blends the next pose and draws it: the smooth surfaces move by the plans
  // their first build recorded, into the blocks that build left.
  for (int frame = 1; frame <= 6; ++frame) {
    const int shownBefore = viewer.FramesShown();
    int64_t allocations = 0;
    {
      Counting counting;
      ASSERT_TRUE(timers.Fire(ViewerDlg::kTimerAnimation));
      allocations = counting.Count();
    }
    ASSERT_EQ(viewer.FramesShown(), shownBefore + 1);
    if (frame >= 3) {
      EXPECT_EQ(allocations, 0) << "frame " << frame;
    }
    int32_t smooth = 0;
    for (CrMMeshObj* mesh : meshes) {
      if (!mesh->IsSmooth() || !mesh->GetSmoothSurface()) continue;
      ++smooth;
      EXPECT_TRUE(mesh->GetSmoothSurface()->Replayed()) << "frame " << frame;
    }
    EXPECT_GT(smooth, 0);
  }
  Close();
}

TEST_F(FrameAllocationTest, FramesFromTheCacheAllocateNothing) {
  ASSERT_TRUE(StartPre());
  ViewerDlg& viewer = *dialog;
  ViewState& live = viewer.Live();
  live.playRate = 0;
  live.rotationSpeed = 30000.0;
  viewer.SetCacheOn(true);
  viewer.ResetFrameCache();
  ASSERT_GT(viewer.Cache().SlotCount(), 2);
  // Two slots filled by rendered frames, then taken back from the cache.
  for (int slot = 0; slot < 2; ++slot) {
    viewer.CacheIndex() = slot;
    ASSERT_TRUE(viewer.RenderFrame(true));
  }
  const int fromCacheBefore = viewer.FramesFromCache();
  for (int frame = 1; frame <= 6; ++frame) {
    viewer.CacheIndex() = frame % 2;
    ASSERT_NO_FATAL_FAILURE(RenderCountedFrame(frame));
  }
  EXPECT_EQ(viewer.FramesFromCache(), fromCacheBefore + 6);
  viewer.SetCacheOn(false);
  viewer.FreeFrameCache();
  Close();
}

}  // namespace
