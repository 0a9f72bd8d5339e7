#pragma once
// The small free routines of the mesh drawing that other parts of the engine call: the
// segment records of a mesh's marks and edges with their codes, the contour lines of one
// triangle, and the empty drawing hook.
#include <cstdint>

#include "engine/base/CrMUtils.h"

#include "engine/model/CrMObject.h"

class CrMMeshObj;
class CrQView;

// Codes of the segment records (CrMSegment) that the functions below append for a mesh
// besides the object marks (origin 7, box edge 6):
enum CrMeshSegmentCode : int32_t {
  // A selected line none of whose faces shows its front on the screen (or that has none).
  kCrSegSelectedEdgeBack = 0,
  // A selected line with a face beside it that shows its front on the screen.
  kCrSegSelectedEdgeFront = 1,
  // A selected vertex that ends no selected line; both points are the vertex.
  kCrSegSelectedVertex = 2,
  // An edge of the whole-mesh edge records, and one of those that thinning always keeps
  // (sharp, or with a face on one side only).
  kCrSegEdge = 3,
  kCrSegKeptEdge = 4,
};

// Segment records of a mesh for an overlay that the caller draws itself, each point taken
// through the mesh's transform and then matrix. The object's own marks (its origin mark),
// then the selected lines and vertices when the mesh has an element selection, else
// every edge.
void AppendMeshMarkSegments(CrMMeshObj& mesh, CrMSegmentArray* segments, const CrMatrix* matrix, int32_t arg);
// Each selected line (no quad diagonal), coded by whether a face beside it shows its
// front through matrix onto the screen, then each selected vertex that ends none.
void AppendSelectedEdgeSegments(CrMMeshObj& mesh, CrMSegmentArray* segments, const CrMatrix* matrix);
// Every visible line; with step above 1 only every step-th of those neither sharp nor on
// the border. A failed append records no memory and stops, in both.
void AppendEdgeSegments(CrMMeshObj& mesh, CrMSegmentArray* segments, const CrMatrix* matrix, int32_t step);

// The planes that cut contour lines across faces: at origin + k * step * direction for
// every whole k; direction is a unit vector and step is positive.
struct CrContourPlanes {
  CrVec3 origin;
  CrVec3 direction;
  double step;
};

// How the ends of a contour segment are lifted off the face towards the viewer, so that
// the face does not hide the line: by a fixed vector (a parallel projection, where every
// point sees the eye in the same direction), or by a share of the way to the eye point.
struct CrContourLift {
  bool byVector;
  CrVec3 vector;
  CrVec3 eye;
  double factor;
};

// Opens the contour-line pass of a mesh drawn through view with the draw context points
// (eye, axis point, first and second plane points): the planes run from the first plane
// point in steps of its distance to the second; cut points are lifted a little towards
// the viewer. Sets the overlay colour and opens a GL_LINES block that the caller fills
// with CrDrawTriangleContours and closes. False, with nothing opened, for a step of no
// length (or no number), which would give no planes or endless ones.
bool CrBeginContourLines(CrQView* view, const CrVec3* points, CrContourPlanes* planes, CrContourLift* lift);

// The contour segments of one triangle: for each plane strictly above the lowest corner
// and not above the highest, the segment between its cuts across the long side (lowest
// to highest corner) and across the short side it meets. Sends each segment as two
// vertices into the open GL_LINES block of the caller, and answers the number of
// segments. A triangle that would take more than 10,000 planes draws none.
int32_t CrDrawTriangleContours(const CrVec3 corners[3], const CrContourPlanes& planes, const CrContourLift& lift);

// A drawing hook that draws nothing: the smooth surface's edge drawing and the bone code
// call it where a mesh has nothing to add. The two records are left as they are.
void CrDrawHookNoOp(CrQView* view, CrMObject* object, void* recordA, void* recordB);
