#pragma once
// The drawing of meshes: the drawer that the document's pass reaches through
// CrDrawObject (CrMMeshObj::Draw and its passes, MeshDrawing.cpp, BandShading.cpp and
// SmoothSurfaceDrawing.cpp), and the translucent faces that wait in the view's deferred
// list until the document draws them farthest first.
#include <cstdint>

#include "engine/base/CrMUtils.h"

class CrMFace;
class CrMMeshObj;
class CrQView;
struct CrMSurfFace;

// Draws one deferred translucent face of a mesh under the current GL matrix; flip is set
// for the faces of the document's mirrored pass. points is the draw context in the
// mesh's frame (eye first); the banded faces of display mode 6 turn to it, and without
// it keep their normals as they are.
void CrDrawSortedFace(CrQView* view, CrMFace* face, int32_t flip, const CrVec3* points = nullptr);
// The same for one deferred face item of the mesh's smooth surface.
void CrDrawSortedSurfaceFace(CrQView* view, CrMMeshObj* mesh, CrMSurfFace* item, int32_t flip,
                             const CrVec3* points = nullptr);
