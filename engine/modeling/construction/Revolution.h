#pragma once
// Solids of revolution: a profile of vertices and lines turned about the z axis through
// the origin in n equal steps. Every profile vertex sweeps an arc of new vertices joined
// by lines (a whole ring, or for a half model mirrored at x = 0 a half ring from the
// plane round to the plane), the arcs of the two ends of every profile line are joined
// step by step, and the quads and triangles between them are filled (FillBetween). The
// faces the fill also makes within a single step (a closed profile's own outline, quads
// across the axis between two fans) are taken out again and their seams welded, so that
// a closed profile gives a closed solid.
//
// A profile vertex within the mesh's tolerance of the axis sweeps a single vertex, so
// the lines from its neighbour's arc fan out from it. Step k turns a point by
// k * 2 pi / n about the axis, counter-clockwise seen from +z (CrMatRotateAxis);
// a half model is the -x half.
//
// Bad input changes nothing and records the declined notice: fewer than three or more
// than kMaxRevolveSteps steps, more than kMaxRevolveVertices new vertices, an empty
// profile, a vertex listed twice, a profile line whose ends are not both in the profile
// or two profile lines between the same two profile vertices.
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/model/CrMMeshObj.h"

constexpr int32_t kMaxRevolveSteps = 1024;
constexpr int64_t kMaxRevolveVertices = 1 << 12;

// The vertices one profile vertex sweeps, in step order.
using CrRevolveArc = CrMPtrArray<CrMVertex>;

// Sweeps v through the n steps of a whole turn: the vertex of step 0 is a faceless
// member of v's coincident ring (a new one joined to the ring when there is none), every
// later step a new vertex joined to the one before, the last joined back to the first.
// A vertex on the axis sweeps only its first vertex. The vertices go to arc, the lines
// made to lines. Runs inside the caller's edit step; v's ring is backed up by the caller.
void RevolveVertexFull(CrMMeshObj& mesh, int32_t n, CrMVertex* v, CrRevolveArc* arc, CrMPtrArray<CrMLine>* lines);
// Sweeps v through half a turn for a half model mirrored at x = 0: v first moves onto the
// plane at its radius, to (0, r, z), and holds it; n / 2 + n % 2 + 1 points follow from
// step 0, the last on the plane again (for odd n the midpoint of the last two turned
// points) and held there. Otherwise as RevolveVertexFull without the closing line.
void RevolveVertexHalf(CrMMeshObj& mesh, int32_t n, CrMVertex* v, CrRevolveArc* arc, CrMPtrArray<CrMLine>* lines);
// Joins the arcs along every profile line: the profile line itself and, for every later
// step, a new line between the two arcs' vertices of that step (an arc of one vertex
// gives it for every step). A line between two single-vertex arcs adds nothing. The
// profile lines' ends carry their profile numbers (the vertex ids) that index arcs.
// arcs holds count arcs; a profile number outside them is an internal error.
void ConnectArcs(CrMMeshObj& mesh, const CrRevolveArc* arcs, int32_t count, const CrMPtrArray<CrMLine>& profile,
                 CrMPtrArray<CrMLine>* lines);
// The whole operation on a profile, inside the caller's edit step with the profile's
// neighbourhood backed up: sweeps, joins and fills, then sharpens the lines whose faces
// meet at a cosine below 0.34, updates the mirrored flag and clears the selection.
void Revolve(CrMMeshObj& mesh, int32_t n, bool half, const CrMPtrArray<CrMLine>& profile,
             const CrMPtrArray<CrMVertex>& vertices);
// Revolves every line and vertex of the mesh, in an edit step of its own.
void RevolveAll(CrMMeshObj& mesh, int32_t n, bool half);
// Revolves the selected lines and vertices, in an edit step of its own.
void RevolveSelected(CrMMeshObj& mesh, int32_t n, bool half);
// Whether RevolveSelected (selectedOnly) or RevolveAll would revolve the mesh in n steps
// rather than decline it; changes nothing but the elements' working numbers. False also
// when memory runs out (recorded).
bool RevolveIsUsable(CrMMeshObj& mesh, int32_t n, bool selectedOnly);
