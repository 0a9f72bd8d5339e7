#pragma once
// The trace tool: the user draws a stroke over a view, and the vertices of a control
// line (a line of a driven mesh or of the skeleton) move onto it, each along a direction
// of its own; the body round cyan and yellow control lines follows in rings. Also the
// binding selection made afresh, which is not built yet.
#include <cstdint>

#include "engine/bone/CrMBoneObj.h"

// A point of the stroke, in the window coordinates of the view it was drawn in.
struct CrTracePoint {
  double x, y;
};
// The stroke with the matrix that carried the bone object's points into that window.
struct CrBodyTrace {
  const CrTracePoint* points = nullptr;
  int32_t count = 0;
  CrMatrix toWindow;
};
// The direction a control vertex moves in: away from its skinned point; along the x
// axis of its mesh; or away from its skinned point, but from the middle of its first
// bone when it lies on the outer half (parameter above 0.5) of a bone that ends there.
enum class CrTraceMode : int32_t { kFromSkinned = 0, kAlongX = 1, kFromBoneMiddle = 2 };
// A vertex a trace moved: where it stood and stands, in its mesh's frame.
struct CrTraceMove {
  CrMMeshObj* mesh;
  CrMVertex* vertex;
  CrVec3 from;
  CrVec3 to;
};

// How far p (this object's frame) goes along d to meet the stroke: s such that p + s d
// shows in the window at the crossing of the stroke with the window line p moves on
// that lies nearest p's own window point. False when p stands behind the eye, d has no
// length or shows as a point, or the stroke does not cross.
bool TraceCrossing(const CrBodyTrace& trace, const CrVec3& p, const CrVec3& d, double* s);
// The vertex at line's end whose id is not stamp (end A first) goes onto the stroke in
// the mode's direction; with recurse the walk goes on, depth first, through every cyan
// or yellow line to a vertex not stamped yet. toBone carries mesh's points into this
// object's frame. Every vertex met is stamped, with its coincident ring; each moved one
// moves with its ring, backed up inside mesh's edit step, and is appended to moved.
// The moves are all worked out before any is made: a vertex the mode needs a skinned
// point of (kFromSkinned, kFromBoneMiddle) that has no bones declines the whole walk,
// with nothing moved. No memory: recorded.
void MoveAlongControlLine(CrMBoneObj& skeleton, CrMMeshObj* mesh, CrMLine* line, int32_t stamp, bool recurse,
                          const CrMatrix& toBone, const CrBodyTrace& trace, CrTraceMode mode,
                          CrMArray<CrTraceMove>* moved);
// Stamps the end of line farther from the stroke in the window (end A on a tie), so the
// nearer end moves, and walks on from it (MoveAlongControlLine with recurse) in the
// mode of the line's colour: kAlongX for cyan, kFromBoneMiddle for yellow, else
// kFromSkinned, which it returns.
CrTraceMode MoveLineByTrace(CrMBoneObj& skeleton, CrMMeshObj* mesh, CrMLine* line, int32_t stamp,
                            const CrMatrix& toBone, const CrBodyTrace& trace, CrMArray<CrTraceMove>* moved);
// The rings a stroke of tracePoints points smooths: one per 200 points, 1 to 5.
int32_t TraceRingCount(int32_t tracePoints);
// What ring k (1 ..) of rings moves of what ring k - 1 moved: (n - k) / (n - k + 1), 0
// from ring n on; so the body's move falls off linearly, (n - k) / n of the control
// vertices' at ring k, to nothing at ring n.
double TraceRingWeight(int32_t k, int32_t rings);
// Spreads the moves of the control vertices over the body round them: ring 1 are the
// vertices one line away, ring k those one line beyond ring k - 1, each vertex once;
// a vertex takes the ring weight of the mean move of its neighbours in the ring before.
// Other control vertices (a cyan or yellow line meets them) and the skeleton stay.
// Each vertex moves with its coincident ring, backed up first inside its mesh's edit
// step; one held on the mirror plane keeps x = 0. Vertex ids of the meshes are used as
// marks. No memory: recorded, with what moved before keeping its backups.
void SmoothControlRing(CrMBoneObj& skeleton, const CrMArray<CrTraceMove>& moved, int32_t tracePoints);
// The trace tool: the first selected line of the driven meshes (the skeleton's among
// them, at its place) goes onto the stroke by MoveLineByTrace, with the view's window
// mapping at the time; after a cyan or yellow line, SmoothControlRing. Declined, with
// nothing changed, when the body is not bound, the binding no longer covers the body,
// or no line is selected.
void TraceEditBody(CrMBoneObj& skeleton, CrQView* view, const CrTracePoint* points, int32_t count);
// The face trace tool's placing: each vertex of vertices (of mesh; toBone carries its
// points into this object's frame) gets a planned target, appended to plan in mesh's
// frame. A vertex whose first bone is red at a first parameter of at least 0.3 (the
// trunk) that lies over one of triangles (this object's frame, the first in order that
// PointInTriangle takes it to the front of) comes toward it by 0.2 L, L its first bone's
// length as posed, but stays at least 0.02 L in front; a trunk vertex over none stays.
// Every other vertex goes to the point of its first bone at its first parameter
// (PointOnPosedBone). False (nothing planned of this call) for a vertex without bones.
bool PlaceVerticesOverTriangles(CrMBoneObj& skeleton, CrMMeshObj* mesh, const CrMatrix& toBone,
                                const CrMPtrArray<CrMVertex>& vertices, const CrMVec3Array& triangles,
                                CrMArray<CrTraceMove>* plan);
// The planned targets smoothed toward the skin: each, but a trunk vertex's (as
// PlaceVerticesOverTriangles tells them; the surface placed it), goes to D + s (target -
// D), D the vertex's deformed position. toBone as for PlaceVerticesOverTriangles, the
// plan's meshes all its.
void SmoothMovedBody(CrMBoneObj& skeleton, const CrMatrix& toBone, double s, CrMArray<CrTraceMove>* plan);
