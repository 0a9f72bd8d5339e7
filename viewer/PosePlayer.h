#pragma once
// A pose player: one pose record that the viewer applies to its document. It reads pose
// files (pose%d.qxw, anime%d.qxw) and makes blends of two poses, which is how the key-pose
// animation makes its in-between frames.
#include <cstdint>
#include <memory>

#include "engine/bone/CrMPose.h"

class PosePlayer {
 public:
  // Results of LoadPoseFile.
  enum Result : int32_t { kOk = 0, kNotRead = 1, kNotOpened = 2 };

  PosePlayer();
  virtual ~PosePlayer();
  PosePlayer(const PosePlayer&) = delete;
  PosePlayer& operator=(const PosePlayer&) = delete;

  const CrMPose& GetPose() const { return *pose_; }
  // Whoever may change the record counts as a change.
  CrMPose& GetPose();
  // A number that no other record of the process has had: every change of the record (a
  // load, a blend, a writable GetPose) takes a new one, so that the document holder can
  // tell the record it put on last from any other.
  uint64_t Generation() const { return generation_; }
  // Reads the pose record of the file at path: kOk; kNotRead when the file is damaged, cut
  // short or memory ran out (the engine error state is then cleared and the record left
  // empty); kNotOpened when the file cannot be opened.
  int32_t LoadPoseFile(const char* path);
  // This record := a x (1 - t) + b x t. 0 done; 1 when memory ran out (error state
  // cleared). Blending a pose with itself at 0 copies it; a or b may be this player.
  int32_t Blend(const PosePlayer& a, const PosePlayer& b, double t);

 private:
  std::unique_ptr<CrMPose> pose_;
  uint64_t generation_;
};
