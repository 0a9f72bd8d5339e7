/*
 * Holds one pose record and refills it from a pose file or from a weighted blend of two players.
 * The load, the blend and the writable GetPose each take a new generation number before the record
 * can change, so a failed attempt counts as a change too.
 */
#include "viewer/PosePlayer.h"

#include <memory>

#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"

namespace {

uint64_t NextGeneration() {
  static uint64_t last = 0;
  return ++last;
}

}  // namespace

PosePlayer::PosePlayer() : pose_(std::make_unique<CrMPose>()), generation_(NextGeneration()) {}

CrMPose& PosePlayer::GetPose() {
  generation_ = NextGeneration();
  return *pose_;
}

PosePlayer::~PosePlayer() = default;

int32_t PosePlayer::LoadPoseFile(const char* path) {
  generation_ = NextGeneration();
  std::unique_ptr<CrQFile> file;
  try {
    file = std::make_unique<CrQFile>(path, kCrFileRead);
  } catch (...) {
    CrClearError();
    return kNotOpened;
  }
  try {
    // An error left from earlier work would otherwise make CrFailed reject a good read.
    CrClearError();
    pose_->Read(file.get());
    // Bytes behind the record are allowed; a record cut short is damaged.
    if (CrFailed() || file->HadShortRead()) {
      CrClearError();
      pose_->Clear();
      return kNotRead;
    }
  } catch (...) {
    CrClearError();
    pose_->Clear();
    return kNotRead;
  }
  return kOk;
}

int32_t PosePlayer::Blend(const PosePlayer& a, const PosePlayer& b, double t) {
  generation_ = NextGeneration();
  // Blending into itself reads the record while it is zeroed: work on copies then.
  std::unique_ptr<CrMPose> copyA, copyB;
  // a and b are const, so this picks the GetPose that leaves their generations alone.
  const CrMPose* poseA = &a.GetPose();
  const CrMPose* poseB = &b.GetPose();
  CrClearError();
  if (&a == this) {
    copyA = std::make_unique<CrMPose>();
    copyA->CopyFrom(*poseA);
    poseA = copyA.get();
  }
  if (&b == this) {
    copyB = std::make_unique<CrMPose>();
    copyB->CopyFrom(*poseB);
    poseB = copyB.get();
  }
  if (CrFailed()) {
    CrClearError();
    return 1;
  }
  pose_->Zero();
  // Both poses are added onto the zeroed record: t = 0.25 gives 0.75 of a plus 0.25 of b.
  pose_->AddWeighted(*poseA, 1.0 - t);
  if (CrFailed()) {
    CrClearError();
    return 1;
  }
  pose_->AddWeighted(*poseB, t);
  if (CrFailed()) {
    CrClearError();
    return 1;
  }
  return 0;
}
