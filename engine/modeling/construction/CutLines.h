#pragma once
// Lines that lie on faces (made by the solid boolean operation where two surfaces cross)
// and the vertices lying on the mesh's lines where such cuts cross them.
//
// The mark spread. A cut chain is a run of lines lying on faces, from a vertex lying on a
// mesh line through vertices inside faces to the next vertex lying on a mesh line, and
// on across that line into the next face. Starting at a vertex, the spread writes a mark
// into the id word of every line, face and vertex on one side of the cuts: over the mesh
// lines from vertex to vertex, jumping to the nearest cut vertex where a line is cut,
// along the cut chains, and from each cut vertex along its mesh line to the side the
// chain's orientation (the chain line's side code and the face it lies on) says. An
// element counts as visited when its id word carries the mark. The spread runs on its own
// stack, so that a long chain cannot exhaust the program's; every walk is bounded by the
// number of lines that exist, and damaged links record a damaged mesh.
#include <cstdint>

#include "engine/base/CrMUtils.h"
#include "engine/model/CrMMeshObj.h"

// The spread from a vertex: along its first line and the line before that one round it,
// each when not yet visited.
void MarkCutFromVertex(CrMMeshObj& mesh, CrMVertex* vertex, int32_t mark);
// The spread round vertex, reached over line (which ends at vertex): line and its faces
// take the mark; a vertex not yet visited takes it and the spread goes on over each other
// line round it, to the nearest vertex lying on that line or else to its far end.
void MarkCutAroundVertex(CrMMeshObj& mesh, CrMVertex* vertex, CrMLine* line, int32_t mark);
// The spread along the cut chain that leaves from along line (which ends at from).
void MarkCutChain(CrMMeshObj& mesh, CrMVertex* from, CrMLine* line, int32_t mark);

// Opens the edit step and backs up every face holding lines that lie on it, with every
// face sharing a corner with one of those and the neighbourhoods of their corners.
void BackUpLinkedFaceNeighbourhoods(CrMMeshObj& mesh);
// Removes one line lying on a face, backed up first with its neighbourhood, the face it
// lies on and the vertices lying on it; ends it leaves without lines stay.
void RemoveDrawnLine(CrMMeshObj& mesh, CrMLine* line);
// Removes a vertex left without lines, backed up first with the line it lies on and that
// line's vertices; a mirror partner that keeps its lines lets go of it.
void RemoveLinelessVertex(CrMVertex* vertex);
// Removes every line lying on a face (those taken off their face for a while, and those
// with faces of their own, are left), then every vertex left without lines; each is
// backed up with its neighbourhood first, so that the edit step can bring them back.
void RemoveLinkedLinesAndLooseVertices(CrMMeshObj& mesh);
// The second half of that alone, for a caller that has seen every line and found none
// lying on a face without faces of its own: the first half would walk them for nothing.
void RemoveLooseVertices(CrMMeshObj& mesh);
