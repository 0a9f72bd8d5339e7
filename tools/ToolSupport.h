#pragma once
// What the tools share.

#include <cstdio>
#include <memory>

#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMPose.h"

// What the viewer makes before it loads a work: the settings and the memory reserve,
// installed in the engine globals for as long as this lives and taken out again before
// they go.
class ViewerEngineSetup {
 public:
  ViewerEngineSetup() {
    gEngine.settings = settings_.get();
    gEngine.reserve = reserve_.get();
  }
  ~ViewerEngineSetup() {
    gEngine.reserve = nullptr;
    reserve_.reset();
    gEngine.settings = nullptr;
    settings_.reset();
  }
  ViewerEngineSetup(const ViewerEngineSetup&) = delete;
  ViewerEngineSetup& operator=(const ViewerEngineSetup&) = delete;

 private:
  std::unique_ptr<CrSettings> settings_ = std::make_unique<CrSettings>();
  std::unique_ptr<CrMemoryReserve> reserve_ = std::make_unique<CrMemoryReserve>();
};

// Status of a tool whose pose file is damaged or cannot be read.
inline constexpr int kPoseFileStatus = 2;

// Reads the pose file at path into pose. On failure (unreadable, damaged, no memory) says
// so on standard error after the tool's name, clears the error state and answers false.
inline bool ReadPoseFile(const char* tool, const char* path, CrMPose* pose) {
  const char* why = nullptr;
  try {
    CrQFile file(path, kCrFileRead);
    pose->Read(&file);
    if (CrErrorSet()) why = gEngineError.errorKind == kCrErrNoMemory ? "out of memory" : "damaged pose file";
  } catch (const CrFileException&) {
    why = "cannot read";
  }
  if (!why) return true;
  std::fprintf(stderr, "%s: %s: %s\n", tool, path, why);
  CrClearError();
  return false;
}
