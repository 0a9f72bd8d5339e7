/*
 * Checks that a PosePlayer reads a pose record back from a file, tells a file that is not there
 * from one that ends early, and mixes two records by weight. FillPose gives every value of a
 * record a number of its own, so a swapped bone, axis or field shows as a wrong result. WritePose
 * puts such a record on disk for the loading test, while the blending test fills the players'
 * records in memory.
 */
#include "viewer/PosePlayer.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "tests/viewer/ViewerTestSupport.h"

namespace {

using viewertest::ReadFile;
using viewertest::TempDir;
using viewertest::WriteFile;

// A record of two bones whose every value is base + its place.
void FillPose(CrMPose& pose, double base) {
  int32_t* signature = pose.GetSignature();
  signature[0] = 2;
  signature[2] = 1;
  signature[1] = 2;
  for (int b = 0; b < 2; ++b) {
    CrMPoseBone bone;
    for (int i = 0; i < 3; ++i) {
      // Each bone takes nine consecutive numbers: head, then tail, then angles. With base 1, bone
      // 1's tail[2] is 1 + 9 + 3 + 2 = 15.
      bone.head[i] = base + b * 9 + i;
      bone.tail[i] = base + b * 9 + 3 + i;
      bone.angles[i] = base + b * 9 + 6 + i;
    }
    ASSERT_TRUE(pose.GetBones().Add(bone));
  }
}

void WritePose(const std::string& path, double base) {
  CrMPose pose;
  FillPose(pose, base);
  CrQFile file(path.c_str(), kCrFileCreateWrite);
  pose.Write(&file, nullptr, 0);
  file.FlushAndClose();
}

TEST(PosePlayerTest, LoadsPoseFilesAndTellsWhyOneDidNotLoad) {
  TempDir dir;
  WritePose(dir / "pose1.qxw", 1.0);
  PosePlayer player;
  EXPECT_EQ(player.LoadPoseFile((dir / "pose1.qxw").c_str()), PosePlayer::kOk);
  ASSERT_EQ(player.GetPose().GetBones().Count(), 2);
  EXPECT_EQ(player.GetPose().GetBones()[1].tail[2], 1.0 + 9 + 5);
  EXPECT_EQ(player.GetPose().GetSignature()[0], 2);

  EXPECT_EQ(player.LoadPoseFile((dir / "missing.qxw").c_str()), PosePlayer::kNotOpened);
  EXPECT_FALSE(CrErrorSet());

  // Cut anywhere inside the record: not read, the record left empty, the error cleared.
  const std::string bytes = ReadFile(dir / "pose1.qxw");
  for (std::size_t cut : {std::size_t{0}, std::size_t{10}, bytes.size() / 2, bytes.size() - 1}) {
    SCOPED_TRACE(cut);
    WriteFile(dir / "cut.qxw", bytes.substr(0, cut));
    // Every cut gets a new player, so bones from an earlier load cannot affect the count of 0.
    PosePlayer cutPlayer;
    EXPECT_EQ(cutPlayer.LoadPoseFile((dir / "cut.qxw").c_str()), PosePlayer::kNotRead);
    EXPECT_EQ(cutPlayer.GetPose().GetBones().Count(), 0);
    EXPECT_FALSE(CrErrorSet());
  }
}

TEST(PosePlayerTest, BlendsTwoPosesAndCopiesOneBlendedWithItself) {
  PosePlayer a, b, out;
  FillPose(a.GetPose(), 0.0);
  FillPose(b.GetPose(), 4.0);
  ASSERT_EQ(out.Blend(a, b, 0.25), 0);
  ASSERT_EQ(out.GetPose().GetBones().Count(), 2);
  EXPECT_DOUBLE_EQ(out.GetPose().GetBones()[1].head[1], 0.75 * 10 + 0.25 * 14);
  EXPECT_DOUBLE_EQ(out.GetPose().GetBones()[0].angles[2], 0.75 * 8 + 0.25 * 12);

  ASSERT_EQ(out.Blend(b, b, 0.0), 0);
  EXPECT_EQ(out.GetPose().GetBones()[1].head[1], 14.0);
  EXPECT_EQ(out.GetPose().GetSignature()[0], 2);

  // Into itself: the record's own values take part as they were.
  ASSERT_EQ(out.Blend(out, a, 0.5), 0);
  // out held b's 14 before the call, so halfway to a's 10 is 12. A Blend that cleared its target
  // before reading its sources would lose the 14.
  EXPECT_DOUBLE_EQ(out.GetPose().GetBones()[1].head[1], 0.5 * 14 + 0.5 * 10);
  EXPECT_FALSE(CrErrorSet());
}

}  // namespace
