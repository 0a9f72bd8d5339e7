#pragma once
// The texture-coordinate records of a mesh's faces brought in line with their materials:
// a face whose material has a texture to draw keeps or gets a record, any other face gives
// its record back. Run after a material's texture or the texture switch changed.
#include "engine/model/CrMMeshObj.h"

// Runs in the open edit step and backs up every face it changes.
void RebuildTextureShaders(CrMMeshObj& mesh);
