#pragma once
// The line operations a collapse relies on: moving a line's end, splitting a vertex at
// the gaps of its fan, tidying coincident rings and twin lines, and making a bare line.
// They run inside an edit step the caller opened.
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/model/CrMMeshObj.h"

// Moves line's end v onto w, hung between w's first lines; when line's other end is
// joined to w already, line is removed instead.
void MoveLineEnd(CrMMeshObj& mesh, CrMVertex* v, CrMLine* line, CrMVertex* w);
// Splits v into coincident copies until each has at most one gap (a side with no face)
// in its fan; the copies are appended to out when given.
void SplitVertexAtGaps(CrMMeshObj& mesh, CrMVertex* v, CrMPtrArray<CrMVertex>* out);
// Merges the ring members whose lines have no faces into the first of them.
CrMVertex* MergeLooseRingMembers(CrMMeshObj& mesh, CrMVertex* v);
// Moves the faceless lines of ring members with mixed lines onto a member without faces.
CrMVertex* GatherLooseLines(CrMMeshObj& mesh, CrMVertex* v);
CrMVertex* CleanVertexRing(CrMMeshObj& mesh, CrMVertex* v);
void TouchLineAndWings(CrMMeshObj& mesh, CrMLine* line);
// Tidies a line with twins: faceless twins go; two border twins are welded into one.
CrMLine* RemoveLineSmart(CrMMeshObj& mesh, CrMLine* line);
void RemoveVertexLines(CrMMeshObj& mesh, CrMVertex* v);
// A new faceless line between a and b, hung between the first lines of both ends.
CrMLine* MakeLine(CrMMeshObj& mesh, CrMVertex* a, CrMVertex* b);
// Tidies what a change left behind: each live vertex's coincident ring goes through
// CleanVertexRing and each live line's twin set through RemoveLineSmart, every ring and
// twin set once however many of its members are listed. Either array may be null. Stops
// at the first failure; uses the element ids as a fresh mark.
void TidyVerticesAndLines(CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>* vertices, const CrMPtrArray<CrMLine>* lines);
