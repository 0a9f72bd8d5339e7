#pragma once
// Splits and flips: a vertex split in two along a new line, a line split at a point (with
// its twins along a seam), and the diagonal between two triangles turned to the other two
// corners. Every function here runs inside an edit step the caller opened and backs up
// what it changes.
//
// Refusals that leave the mesh unchanged record the declined notice: a point outside the
// line, the other diagonal already present, a line beside only one face, and the states
// of the solid boolean operation (lines lying inside a face, vertices lying on a line)
// that a split would cut through. A line without faces to flip, or two faces that would
// not make two triangles, record a failure of kind kCrErrInternal; no memory records no
// memory, leaving the undo step to restore what was changed so far.
#include <cstdint>

#include "engine/base/CrMUtils.h"
#include "engine/model/CrMMeshObj.h"

// Turns the line between two triangles so that it joins their two far corners. The two
// new triangles take the second face's material and, when both faces share a textured
// material, the texture coordinates their corners had.
void FlipLine(CrMMeshObj& mesh, CrMLine* line);

// Splits line at the point of it nearest to point: a new vertex there, the new line from
// it on to the line's end B (with the line's attributes), and each face of the line
// split in two by a line to its far corner. Outs (each may be null): the new vertex and
// the new line, null when nothing was split.
void SplitLineAt(CrMMeshObj& mesh, CrMLine* line, const CrVec3& point, CrMVertex** newVertex, CrMLine** newLine);

// SplitLineAt on line and on each of its twins, the new vertices joining one coincident
// ring. Outs: line's own new vertex and new line.
void SplitLineRingsAt(CrMMeshObj& mesh, CrMLine* line, const CrVec3& point, CrMVertex** newVertex, CrMLine** newLine);

// Splits v in two between its lines l1 and l2: a new vertex w at v's place takes the
// lines that follow l2 round v up to l1, a new line joins v and w, and two triangles fill
// the wedges opened at l1 and at l2 (the wedge at an open line, one with a side without
// a face and without kClosedBorderLine, is left open). Nothing when both are open.
// Outs (each may be null): w and the line from w to v, null when nothing was split.
void SplitVertex(CrMMeshObj& mesh, CrMVertex* v, CrMLine* l1, CrMLine* l2, CrMVertex** newVertex, CrMLine** newLine);

// A border line carrying this flag counts as closed for SplitVertex, and the flag passes
// to the new line beside it.
inline constexpr uint32_t kClosedBorderLine = 0x4;
// The marks of the mirror step: a vertex it moved off the mirror plane, and a line it
// made. A split vertex's copy keeps the vertex mark, and the new lines round it take the
// line mark.
inline constexpr uint32_t kMirrorStepVertex = 0x20;
inline constexpr uint32_t kMirrorStepLine = 0x40;
