#pragma once
// Cut points: a list of points, each on an existing vertex, on a line, inside a face or
// free in space, turned into vertices of the mesh joined one after the other by lines.
// The faces a cut passes through are taken out (a quad with both halves and its hidden
// diagonal) and their sides and corners are left as faceless lines and vertices for the
// face-building operations to close again; a point on a line splits the line (and takes
// its twins along a seam with it); a point on a vertex uses a faceless member of that
// vertex's coincident ring, or a new one, so that the vertex's own fan stays as it was.
//
// The pipeline: PrepareCutPoints (opens the edit step and backs up everything the cut
// reaches), then ApplyCutPoints, which runs ResolveFacePoints, InsertLinePoints,
// JoinCutPoints and CleanCutVertices in that order and stops at the first failure.
//
// A list that cannot be cut as a whole changes nothing and records the declined notice:
// fewer than two points, an unknown kind, a point that is not a number, a vertex or line that is not in the
// mesh, a line point at an end of its line or off the line's span, two line points at
// one place of a line, and the solid boolean operation's states (lines lying inside a
// face, vertices lying on a line) that a split would cut through. A point naming a later
// point, and the kinds a step cannot take, are the program's own mistakes and end it
// through the internal-error report.
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrMUtils.h"
#include "engine/model/CrMMeshObj.h"

// Where a cut point lies. Codes of 0 or more are not kinds: such a point names an earlier
// point of the list and reuses its vertex, which closes a loop.
enum CrCutKind : int32_t {
  kCutFree = -1,          // a new vertex at the point
  kCutFreeOnMirror = -2,  // a new vertex held on the mirror plane
  kCutOnVertex = -3,      // element: the vertex
  kCutOnLine = -4,        // element: the line
  kCutInFace = -5,        // element: the face, or null for a free point
  kCutFreeOther = -6,     // a new vertex, as kCutFree
};

// One point of a cut. element is what the point lies on; once the pipeline has found or
// made the point's vertex, element is that vertex. A face point becomes a free point
// (kCutFree, or kCutFreeOnMirror when its face lay on the mirror plane) once its face is
// out, and a line point a vertex point once its line is split.
struct CrMCutPoint {
  CrVec3 position = {0, 0, 0};
  CrMElement* element = nullptr;
  int32_t code = kCutFree;
};

// The growable record array of a cut: Add copies a record in, doubling the capacity when
// full, and answers false (the array unchanged) when memory runs out.
using CrMCutPointArray = CrMArray<CrMCutPoint>;

// Whether a quad has a and b (or members of their coincident rings with faces) as
// opposite corners. Unless only testing, the quad then shows the line between them: its
// hidden diagonal becomes visible when it joins them, else the diagonal is turned. A quad
// whose diagonal cannot turn (the two corners joined elsewhere already, lines lying
// inside a half) does not count. False on failure.
bool ResolveQuadCorners(CrMMeshObj& mesh, CrMVertex* a, CrMVertex* b, bool testOnly);
// Removes every member of v's coincident ring that has no line.
void RemoveLinelessRingMembers(CrMMeshObj& mesh, CrMVertex* v);
// Splits the line of every line point at the point (SplitLineRingsAt), in list order;
// the point becomes a vertex point on the new vertex, and later points on the same line
// beyond it move onto the new piece. A line point on a hidden quad diagonal is an
// internal error: ResolveFacePoints makes such diagonals visible first.
void InsertLinePoints(CrMMeshObj& mesh, CrMCutPointArray* points);
// Removes face (with its partner half and hidden diagonal when it is half of a quad),
// keeping its sides; its corners and sides are appended to the outputs. A null or removed
// face is an internal error.
void RemoveFaceCollect(CrMMeshObj& mesh, CrMFace* face, CrMPtrArray<CrMVertex>* vertices, CrMPtrArray<CrMLine>* lines);
// Takes out the faces the cut passes through: each face point's face (the point becoming
// a free point), then the faces beside every line point's line and its twins, the twins
// going and the line staying, visible. What the faces leave is appended to the outputs.
void ResolveFacePoints(CrMMeshObj& mesh, CrMCutPointArray* points, CrMPtrArray<CrMVertex>* vertices,
                       CrMPtrArray<CrMLine>* lines);
// The vertex a free or vertex point is joined through; line and face points, and codes
// that are no kind, are internal errors. Null on failure.
CrMVertex* VertexForCutPoint(CrMMeshObj& mesh, const CrMCutPoint& point);
// Gives every point its vertex and joins each to the one before it: through a quad that
// has both as opposite corners, else by a new line unless a line already joins their
// rings or they are the same vertex or ring.
void JoinCutPoints(CrMMeshObj& mesh, CrMCutPointArray* points);
// After the join: lineless ring members of the vertex points go; the rings of the vertex
// points and of the listed vertices are cleaned and the listed lines tidied
// (TidyVerticesAndLines), so that no vertex is left with faceless lines beside lines with
// faces; then the twin lines round the listed vertices are tidied (RemoveVertexLines).
// Either array may be null.
void CleanCutVertices(CrMMeshObj& mesh, const CrMCutPointArray& points, const CrMPtrArray<CrMLine>* lines,
                      const CrMPtrArray<CrMVertex>* vertices);
// The cut itself, after PrepareCutPoints.
void ApplyCutPoints(CrMMeshObj& mesh, CrMCutPointArray* points);
// Appends face, and its partner half when it is half of a quad, unless its id already
// holds mark; each appended face's id takes the mark.
void CollectFaceOnce(CrMMeshObj& mesh, CrMFace* face, CrMPtrArray<CrMFace>* out, int32_t mark);
// Opens the edit step and backs up the neighbourhoods of the points' vertices, lines
// (with their twins) and faces.
void PrepareCutPoints(CrMMeshObj& mesh, const CrMCutPointArray& points);
// Splits line at point as a cut does: the faces beside the line and its twins are taken
// out, the twins go, and the line is split at the point. The new vertex goes to
// newVertex (may be null); null when nothing was cut.
void CutLineAtPoint(CrMMeshObj& mesh, CrMLine* line, const CrVec3& point, CrMVertex** newVertex);
