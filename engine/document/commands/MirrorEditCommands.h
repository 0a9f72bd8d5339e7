#pragma once
// Commands of the document's mirror-edit mode that work through its meshes.
#include "engine/document/CrMDocObj.h"

// Pairs vertices along the edge chains that run on from a line and its mirror image: the
// partner line is the line joining the mirror partners of the line's two ends (in
// whichever mesh holds them). Every mesh of the document is opened for editing first;
// then, when the partner line exists, the walk (WalkMirroredEdgeLoops) runs from each end
// of the line with its partner. A line whose ends are unpaired, or whose partners are
// not joined, pairs nothing.
void WalkMirroredEdgeLoopsAt(CrMDocObj& doc, CrMMeshObj* mesh, CrMLine* line);
