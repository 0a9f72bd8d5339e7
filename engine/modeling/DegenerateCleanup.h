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
// The faces round the new vertex that stay (at most two a face of the split side) go to
// out when it is given. False when the split or the collapse is refused (the refusal is
// not left in the error state: a refused collapse leaves the side split, the surface in
// the same place) or on failure.
bool RemoveSliverFace(CrMMeshObj& mesh, CrMFace* face, CrMPtrArray<CrMFace>* out);
