#pragma once
// The layouts of the guide lines around the model. The guide line object
// (engine/model/CrMWireObj.h) is built in one, and the view (engine/view/CrQScene.h) asks
// the document for it; the document record stores it as a code of its own
// (engine/document/CrMDocObjFile.cpp).
#include <cstdint>

enum class CrGuideLayout : int32_t {
  kFloorAndBox = 0,    // a floor grid and the edges of the cube above it
  kFloorOnly = 1,      // the floor grid alone; the guides' box is a quarter of its size high
  kFloorAndWalls = 2,  // the floor grid, a back and a side wall and the cube's edges
};
