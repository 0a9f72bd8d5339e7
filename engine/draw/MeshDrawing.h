#pragma once
// The drawing of meshes: the drawer that the document's pass reaches through
// CrDrawObject (CrDrawMesh, ObjectDrawing.h) and the passes it chooses (MeshDrawing.cpp,
// BandShading.cpp and SmoothSurfaceDrawing.cpp), and the translucent faces that wait in
// the view's deferred list until the document draws them farthest first.
//
// Each pass draws the mesh in its own frame under the current GL modelview; points are
// the draw context there (eye, axis point, contour origin, contour step), or null.
#include <cstdint>

#include "engine/base/CrMUtils.h"

class CrMFace;
class CrMMeshObj;
class CrMMetaSurf;
class CrQView;
struct CrMSurfFace;

// Filled faces with their materials and textures; translucent faces go to the view's
// deferred list instead.
void DrawShadedFaces(CrMMeshObj& mesh, CrQView* view, const CrVec3* points);
// The visible lines, those of a group, sharp ones and those on the mirror plane one by
// one in their colours, the others joined into strips of equal width round the faces.
void DrawEdgeStrips(CrMMeshObj& mesh, CrQView* view, const CrVec3* points);
// The visible lines in their own colours.
void DrawEdges(CrMMeshObj& mesh, CrQView* view, const CrVec3* points);
// The visible lines in colours by their crease levels.
void DrawCreaseEdges(CrMMeshObj& mesh, CrQView* view, const CrVec3* points);
// The vertices that only faceless lines end, as point markers; none in the display modes
// without edges, in plain edge mode and in the mirrored pass.
void DrawPoints(CrMMeshObj& mesh, CrQView* view, const CrVec3* points);
// The faceless lines that make curves, as cubic B-splines of their neighbours.
void DrawCurveLines(CrMMeshObj& mesh, CrQView* view, const CrVec3* points);
// The skeleton passes (pass kinds 4, 5 and 7): every visible line in the colour and
// width of its skeleton drawing style (CrBoneLineDrawStyle).
void DrawLinesByStyle(CrMMeshObj& mesh, CrQView* view, const CrVec3* points);
// Lines cut across the faces by the planes across the contour direction (draw
// context points 2 and 3: origin and step point), one step apart, in the overlay colour.
void DrawContours(CrMMeshObj& mesh, CrQView* view, const CrVec3* points);

// The smooth surface's passes (SmoothSurfaceDrawing.cpp), each after building the
// surface again when an edit has freed it. Its faces, then the contour lines when the
// view shows them.
void DrawSmoothSurface(CrMMeshObj& mesh, CrQView* view, const CrVec3* points);
// The faces by material in the view's display mode; translucent ones are deferred.
void DrawSmoothFaces(CrMMeshObj& mesh, CrQView* view, const CrVec3* points);
// The band-shaded faces of display mode 6.
void DrawSmoothStyle2(CrMMeshObj& mesh, CrQView* view, const CrVec3* points);
// Contour lines over every face.
void DrawSmoothEdges(CrMMeshObj& mesh, CrQView* view, const CrVec3* points);
// Silhouettes, creases and open borders as outline quads.
void DrawSmoothOutline(CrMMeshObj& mesh, CrQView* view, const CrVec3* points);
// The faces of the surface's run order from first, count of them, as GL quads from its
// draw data: smooth-shading corner normals (or the flat face normal), negated when negate
// is set, and texture coordinates (u, v + 1) when textured. skip, when given, holds one
// byte per face of the result level: faces with a non-zero byte are left out. Nothing
// without draw data.
void CrDrawSurfaceRun(const CrMMetaSurf& surface, int32_t first, int32_t count, bool smooth, bool negate, bool textured,
                      const uint8_t* skip);
// One face of the result level as a GL quad by the same rules.
void CrDrawSurfaceFace(const CrMMetaSurf& surface, int32_t face, bool smooth, bool negate, bool textured);

// Draws one deferred translucent face of a mesh under the current GL matrix; flip is set
// for the faces of the document's mirrored pass. points is the draw context in the
// mesh's frame (eye first); the banded faces of display mode 6 turn to it, and without
// it keep their normals as they are.
void CrDrawSortedFace(CrQView* view, CrMFace* face, int32_t flip, const CrVec3* points = nullptr);
// The same for one deferred face item of the mesh's smooth surface.
void CrDrawSortedSurfaceFace(CrQView* view, CrMMeshObj* mesh, CrMSurfFace* item, int32_t flip,
                             const CrVec3* points = nullptr);
