#pragma once
// The plane of the document's element selection, which a view turns to face.
#include <cstdint>

#include "engine/base/CrMUtils.h"

class CrMDocObj;

// The plane of the meshes' element selection in world coordinates (each mesh's document
// transform and the document's own): with selected faces, their mean unit normal (kind
// kCrPlaneOfFaces, engine/view/CrQScene.h); without, the plane fitted through the
// selected vertices, line ends included (kCrPlaneOfPoints). No selection, points that
// span no plane or face normals that cancel give kCrNoSelectionPlane. No memory is
// recorded and gives no plane.
void GetSelectionPlane(CrMDocObj& doc, CrVec3* normal, int32_t* kind);
