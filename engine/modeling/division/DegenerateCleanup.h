#pragma once
// Degenerate and flat elements cleaned up: lines too short to carry a face, sliver
// triangles with almost no width, vertices left without lines, and vertices that sit in
// the middle of a flat region of one material, all removed by the collapse, split and
// flip operations so that the surface keeps its shape. Every function that changes the
// mesh runs inside an edit step the caller opened and backs up what it changes.
//
// The size below which an element counts as degenerate follows the mesh's tolerance
// (CrMMeshObj::GetTolerance): kDegenerateFactor tolerances.
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/model/CrMMeshObj.h"

inline constexpr double kDegenerateFactor = 3000.0;

// The length below which a line is degenerate, and the width below which a triangle is.
inline double DegenerateLimit(const CrMMeshObj& mesh) { return kDegenerateFactor * mesh.GetTolerance(); }

// The line's ends lie closer together than the degenerate limit.
bool IsShortLine(const CrMMeshObj& mesh, const CrMLine* line);

// Whether the triangle p0, p1, p2 is a sliver. With a = |(p1 - p0) x (p2 - p0)| (twice its
// area) and s = |p1 - p0| + |p2 - p0|: without the ratio mode, a / s (about the height
// over the long sides) is below the degenerate limit, or a is below that limit squared;
// with it, a / s^2 (a shape ratio that does not depend on the size) is below limit.
// Corners that all coincide make a sliver in both modes.
bool IsSliverTriangle(const CrMMeshObj& mesh, const CrMVertex* v0, const CrMVertex* v1, const CrMVertex* v2,
                      bool ratioMode, double limit);

// Removes a sliver triangle: its longest side (a later side winning only when strictly
// longer) is split, with its twins, at the foot of the opposite corner, and the new short
// line from there to that corner is collapsed. The vertex that goes is the new one,
// unless only it lies on the mirror plane, when the corner moves onto the side instead.
// The faces round the new vertex and its copies along a seam that stay (two for each
// face the split side had beyond the sliver, at most four) go to out when it is given. False when the split or the
// collapse is refused (the refusal is not left in the error state: a refused collapse leaves the side split, the
// surface in the same place) or on failure.
bool RemoveSliverFace(CrMMeshObj& mesh, CrMFace* face, CrMPtrArray<CrMFace>* out);

// FlipLine on line, a side of face; a refusal is cleared and answers 0, a failure 2. A line
// that is not a side of face is refused.
int32_t TryFlipLine(CrMMeshObj& mesh, CrMFace* face, CrMLine* line);

// One pass over the elements whose id is not below filter (every element when filter is
// negative): short lines collapse to their midpoints, then sliver faces go through
// RemoveSliverFace. count gets the number of lines collapsed and faces removed, so that
// it is 0 exactly when the pass changed nothing. False on failure (refusals are cleared
// and the element stays).
bool RemoveDegenerateElements(CrMMeshObj& mesh, int32_t* count, int32_t filter);
// At most kMaxDegeneratePasses passes, stopping after one that changed nothing; answers
// the error state.
inline constexpr int32_t kMaxDegeneratePasses = 7;
int32_t RemoveDegenerateElementsRepeated(CrMMeshObj& mesh);

// Removes every vertex without lines; answers how many went.
int32_t RemoveLinelessVertices(CrMMeshObj& mesh);

// ---- flat vertices ----

// Whether the faces round v, split into two runs by its lines l1 and l2, are each flat and
// of one material: every face of a run has a unit normal pointing the same way as the
// run's first face (cross product no longer than 1e-6) and that face's material. Where
// the two runs differ (in plane or material), or a run has a gap, l1 and l2 must also
// run on in one straight line through v, so that moving v along them keeps the fold, the
// material border or the open border where it was.
bool IsFlatBetween(const CrMVertex* v, const CrMLine* l1, const CrMLine* l2);
// The first line l1 of a pair of lines round v (each with id filter, any when filter is
// negative) that IsFlatBetween accepts and along which v can move to l1's far end without
// turning a face over. v must not lie on the mirror plane unless that end does, have no
// coincident copies and no line without faces.
bool FindFlatLinePair(const CrMVertex* v, int32_t filter, CrMLine** out);
// Collapses line with v dissolving into its far end (the touch first); answers the error
// state, a refused collapse recording the declined notice.
int32_t CollapseLineAt(CrMMeshObj& mesh, CrMVertex* v, CrMLine* line);
// For every vertex with lines (with id filter, any when filter is negative) the line to
// collapse it along is found (FindQuadDissolveLine when quad is set, else
// FindFlatLinePair), then each such vertex still in the mesh is collapsed along it; the
// flat ones are tested again first, since earlier collapses may have changed their fans.
// count goes up by one for each collapse. False when a collapse was refused (the refusal
// is cleared) or on failure.
bool DissolveFlatVertices(CrMMeshObj& mesh, int32_t* count, int32_t filter, bool quad);
// The given vertices (and the lines joining two of them) get a fresh mark, then
// DissolveFlatVertices runs on them alone without the quad test.
bool DissolveFlatVerticesOf(CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>& vertices);

// ---- quads after a face division ----

// Marks of the face division: a vertex on a side of a divided face, and a line drawn
// across faces.
inline constexpr uint32_t kDividedSideVertex = 0x200;
inline constexpr uint32_t kDrawnLine = 0x4;
// The line round v, other than line, that runs on from line in a straight line (absolute
// cosine of their directions at least 0.99999); null for none.
CrMLine* StraightContinuation(const CrMVertex* v, const CrMLine* line);
// The drawn line to collapse a vertex made in this edit step along, where the vertex sits
// among new lines with two faces each, no crease, a hidden diagonal among them and at
// most four visible (with id filter, any when filter is negative): at a vertex on a side
// of a divided face (whose mark is cleared) the first drawn line; elsewhere the first
// drawn line that makes a corner with a later one (absolute cosine below 0.999).
bool FindQuadDissolveLine(CrMMeshObj& mesh, CrMVertex* v, int32_t filter, CrMLine** out);
// Vertices made by a face division dissolved, then lines between two triangles next to
// drawn lines hidden as quad diagonals where the quad's sides run on straight, the band
// and divided-side marks cleared; answers the error state.
int32_t MarkQuadDiagonals(CrMMeshObj& mesh);

// ---- seams and creases ----

// Sorts the lines ending at v, each with at most one face, by the side that is open at v:
// those whose face at v (the one between it and the next line round v) is missing go to
// openAfter, the others to openBefore. A line without the end v, or with two faces, is an
// internal error.
void SplitOpenLinesAt(const CrMPtrArray<CrMLine>& lines, const CrMVertex* v, CrMPtrArray<CrMLine>* openAfter,
                      CrMPtrArray<CrMLine>* openBefore);
// Every line (only those made in this edit step when newOnly is set) that has a duplicate
// joining the same two vertices is merged with it, the two faces on their far sides then
// sharing one line. A pair that will not merge (the two do not lie next to each other
// round both ends with no face between them) fails with kCrErrBoolean.
void ZipHoles(CrMMeshObj& mesh, bool newOnly);
inline void ZipHolesOn(CrMMeshObj& mesh) { ZipHoles(mesh, true); }
inline void ZipHolesOff(CrMMeshObj& mesh) { ZipHoles(mesh, false); }

// Every line whose faces meet at more than angle (radians) becomes sharp, then the shape
// is marked changed; answers the error state.
int32_t MarkSharpLinesByAngle(CrMMeshObj& mesh, double angle);
