// Pose files, read as the viewer reads pose%d.qxw and anime%d.qxw (PosePlayer), then put
// on the character of each sample document as the viewer does before a frame, and blended
// with themselves as the key-pose animation blends its in-betweens.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/FuzzSupport.h"
#include "fuzz/SampleWork.h"
#include "tools/ToolSupport.h"
#include "viewer/DocHolder.h"
#include "viewer/PosePlayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ViewerEngineSetup engine;
  static const std::string documents[2] = {fuzz::ScratchPath("data0.qxt"), fuzz::ScratchPath("data1.qxt")};
  static const bool written = [] {
    for (int32_t c = 0; c < 2; ++c)
      if (!WriteSampleDocument(documents[c], c, -5, 0)) std::abort();
    return true;
  }();
  (void)written;
  const std::string path = fuzz::WriteInput("pose1.qxw", data, size);
  PosePlayer player;
  if (player.LoadPoseFile(path.c_str()) != PosePlayer::kOk) return 0;
  PosePlayer half;
  const bool blended = half.Blend(player, player, 0.5) == 0;
  for (const std::string& document : documents) {
    DocHolder holder;  // afresh for every input, so that one input's pose never meets the next
    if (holder.LoadDocument(document.c_str()) != DocHolder::kOk) std::abort();
    holder.ApplyPose(player);
    if (blended) holder.ApplyPose(half);
  }
  return 0;
}
