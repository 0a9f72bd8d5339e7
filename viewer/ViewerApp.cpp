/*
 * Allocates and frees two heap objects held in gEngine.
 */
#include "viewer/ViewerApp.h"

#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"

void CreateEngineSingletons() {
  if (!gEngine.settings) gEngine.settings = new CrSettings;
  if (!gEngine.reserve) gEngine.reserve = new CrMemoryReserve;
}

void DeleteEngineSingletons() {
  delete gEngine.settings;
  // Null lets creation run again and makes a second delete do nothing.
  gEngine.settings = nullptr;
  delete gEngine.reserve;
  gEngine.reserve = nullptr;
}
