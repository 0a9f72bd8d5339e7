#pragma once
// What the tools share.

#include <memory>

#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"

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
