#pragma once
// Element picking in window coordinates and connected components.
//
// A pick first projects the mesh's vertices into the view's window (ProjectVertices or
// ProjectBoundingBox): each vertex keeps its projected triple (window x, window y, depth;
// a negative depth lies behind the eye). Every test here reads those triples, so that a
// whole mesh or face is rejected with a few comparisons before any 3D depth is worked
// out. The 3D work happens along a pick ray (start, end): the depths handed back are ray
// parameters, 0 at the start and 1 at the end.
//
// What takes part:
// - a pickable vertex has vertex flag 8 clear and at least one line, and its first line
//   does not lie on a face (such a line is a construction line and hides its vertex);
// - a pickable line has neither flag 0x10 nor 0x20 and does not lie on a face;
// - a visible face has its hidden bit clear.
// With the selected-only switch of CrPickSettings, the point picks take only selected
// vertices, selected lines and faces whose three lines are selected.
//
// The view passes what it knows as plain data (CrPickSettings, the projection matrix,
// window points), since this layer never includes the view. Rectangles are two corners,
// the first the smaller in x and y. Nothing here changes the mesh's elements: the region
// collection and the component flood write only the id words, as marks.
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrMUtils.h"
#include "engine/model/CrMMeshObj.h"

class CrRgn;

// What the view tells the pickers.
struct CrPickSettings {
  // Window units of one pick step: lines are found within 3, vertices within 6 of them.
  double tolerance = 4.0;
  // Only selected elements take part in the point picks.
  bool selectedOnly = false;
  // Lines between two faces inside the outline are picked too (the see-through setting);
  // otherwise only those on the outline, on the face under the point and on borders.
  bool seeThrough = false;
};

// Where a projected triangle lies against a rectangle.
enum class CrRectPlacement : int32_t { kInside = 0, kCrossing = 1, kOutside = 2 };

// The elements of one connected component, or of what a region holds of one mesh. The
// caller of CollectInRegion owns the records it receives.
struct CrMComponentRecord {
  explicit CrMComponentRecord(CrMMeshObj* owner) : mesh(owner) {}
  CrMMeshObj* mesh;
  CrMPtrArray<CrMFace> faces;
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMVertex> vertices;
};
using CrMComponentList = CrMPtrArray<CrMComponentRecord>;
// Deletes every record of the list and empties it.
void DeleteComponentRecords(CrMComponentList* list);

// ---- projection ----

// Writes every vertex's projected triple through toWindow (mesh frame to window).
void ProjectVertices(CrMMeshObj& mesh, const CrMatrix& toWindow);
// The object's projection: with enable set the base projection of the bounding box runs;
// otherwise the vertices are projected through the mesh's transform and viewMatrix.
void ProjectBoundingBox(CrMMeshObj& mesh, const CrMatrix* viewMatrix, bool enable);

bool IsPickableVertex(const CrMVertex* v);
bool IsPickableLine(const CrMLine* line);

// ---- tests on the projected triples ----

// The first given of vertex and line carries the selected flag; else the face has all
// three lines selected; false when none is given.
bool IsElementSelected(const CrMVertex* v, const CrMLine* line, const CrMFace* face);
// Every pickable vertex is in front and inside the rectangle, borders included; false for
// a mesh without pickable vertices.
bool AllVerticesInRect(const CrMMeshObj& mesh, const CrVec3& c1, const CrVec3& c2);
// Quick rejection: false only when every pickable vertex in front lies beyond the same
// side of the rectangle in x, or in y.
bool MayOverlapRect(const CrMMeshObj& mesh, const CrVec3& c1, const CrVec3& c2);
// The pickable vertices in front reach more than 5 window units past the point on all
// four sides.
bool SurroundsPoint(const CrMMeshObj& mesh, const CrVec3& p);
CrRectPlacement ClassifyTriangleInRect(const CrVec3& c1, const CrVec3& c2, const CrVec3 corners[3]);

// ---- depths of faces against a rectangle (in-out depth: lowered, never raised) ----

// The face lies wholly inside: its nearest corner along the ray.
void FaceDepthInsideRect(const CrMFace* face, const CrVec3& rayStart, const CrVec3& rayEnd, double* depth);
// The face crosses the rectangle: the nearest of its sides' crossings with the borders
// and of its corners inside. False when no point counted.
bool FaceDepthCrossingRect(const CrVec3& c1, const CrVec3& c2, const CrMFace* face, const CrVec3 corners[3],
                           const CrVec3& rayStart, const CrVec3& rayEnd, double* depth);
// The rectangle's centre lies inside the projected triangle: where the ray meets the
// face's plane. False when the centre lies outside, or the ray runs along the plane.
bool FaceDepthAtRectCentre(const CrVec3& c1, const CrVec3& c2, const CrVec3 corners[3], const CrMFace* face,
                           const CrVec3& rayStart, const CrVec3& rayEnd, double* depth);

// ---- pickers (depth +infinity and null when nothing qualifies) ----

// The nearest visible face of faces (all of the mesh's when null) in or across the
// rectangle.
CrMFace* PickFaceInRect(CrMMeshObj& mesh, const CrVec3& c1, const CrVec3& c2, const CrVec3& rayStart,
                        const CrVec3& rayEnd, double* depth, const CrMPtrArray<CrMFace>* faces);
// The nearest pickable vertex strictly inside the rectangle.
CrMVertex* PickVertexInRect(CrMMeshObj& mesh, const CrVec3& c1, const CrVec3& c2, const CrVec3& rayStart,
                            const CrVec3& rayEnd, double* depth);
// The nearest visible face (of faces, or of the mesh) under the point.
CrMFace* PickFaceAtPoint(CrMMeshObj& mesh, const CrVec3& p, const CrVec3& rayStart, const CrVec3& rayEnd, double* depth,
                         const CrMPtrArray<CrMFace>* faces, const CrPickSettings& settings);
// The nearest pickable line within 3 tolerances of the point; onHint tells whether it
// lies on the hint face. allLines lets every line between two faces compete.
CrMLine* PickLineNear(CrMMeshObj& mesh, const CrVec3& p, const CrVec3& rayStart, const CrVec3& rayEnd,
                      const CrMFace* hintFace, double* depth, bool* onHint, const CrMPtrArray<CrMLine>* lines,
                      bool allLines, const CrPickSettings& settings);
// The pickable vertex within 6 tolerances of the point (window units added over x and y):
// a corner of the hint face or an end of the hint line first (the nearest on screen),
// else the nearest in depth. onHint tells which.
CrMVertex* PickVertexNear(CrMMeshObj& mesh, const CrVec3& p, const CrVec3& rayStart, const CrVec3& rayEnd,
                          const CrMFace* hintFace, const CrMLine* hintLine, double* depth, bool* onHint,
                          const CrMPtrArray<CrMVertex>* vertices, const CrPickSettings& settings);
// The element under the point, the ray in the mesh's frame. The outs given (each may be
// null) say which kinds are wanted; all are cleared first. The vertex out receives a
// winning vertex, the line out a winning line, the face out always the face under the
// point. The mesh when something was found.
CrMObject* PickNearestElement(CrMMeshObj& mesh, const CrVec3& p, const CrVec3& rayStart, const CrVec3& rayEnd,
                              double* depth, CrMVertex** outVertex, CrMLine** outLine, CrMFace** outFace,
                              const CrPickSettings& settings);

// ---- the object's pick requests (the ray in the mesh's parent frame) ----

// With whole: the mesh when all its vertices lie in the rectangle. Otherwise the nearer of
// the face and the vertex in the rectangle (the face's depth when equal).
CrMObject* PickInRect(CrMMeshObj& mesh, const CrVec3& c1, const CrVec3& c2, const CrVec3& rayStart,
                      const CrVec3& rayEnd, double* depth, bool whole);
// The mesh when a face (unless skipFaces) or else a line lies under the point.
CrMObject* PickAtPoint(CrMMeshObj& mesh, const CrVec3& p, const CrVec3& rayStart, const CrVec3& rayEnd, double* depth,
                       bool skipFaces, const CrPickSettings& settings);
// PickNearestElement with the ray taken into the mesh's frame.
CrMObject* PickElements(CrMMeshObj& mesh, const CrVec3& p, const CrVec3& rayStart, const CrVec3& rayEnd, double* depth,
                        CrMVertex** outVertex, CrMLine** outLine, CrMFace** outFace, const CrPickSettings& settings);

// ---- regions and components ----

// Appends every pickable vertex in front whose projected point lies in the region.
void CollectVerticesInRegion(CrMMeshObj& mesh, const CrRgn& region, CrMPtrArray<CrMVertex>* out);
// Appends every line not lying on a face whose two ends are among vertices and whose
// projected midpoint lies in the region. Marks the vertices' ids.
void CollectLinesInRegion(CrMMeshObj& mesh, const CrRgn& region, const CrMPtrArray<CrMVertex>& vertices,
                          CrMPtrArray<CrMLine>* out);
// When object is null or the mesh: a new record of the mesh's vertices and lines in the
// region, appended to list.
void CollectInRegion(CrMMeshObj& mesh, const CrRgn& region, const CrMObject* object, CrMComponentList* list);
// Grows the component of v over lines whose id is oldId and across coincident rings,
// giving every vertex and line reached the id newId and appending it to the record.
void FloodComponent(CrMMeshObj& mesh, CrMVertex* v, int32_t oldId, int32_t newId, CrMComponentRecord* record);
// Keeps of the record's lines and vertices only the component nearest to p (mesh frame),
// a component touching v, line or face (the first given) winning.
void ReduceToNearestComponent(CrMMeshObj& mesh, const CrVec3& p, CrMComponentRecord* record, CrMVertex* v,
                              CrMLine* line, CrMFace* face);
