#pragma once
// Selection walks and topology tests over the winged edges: edge loops and rings,
// silhouettes, closed loops of lines, open edges, and the collections by material,
// colour and coincident ring that the selection commands use.
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/model/CrMMeshObj.h"

// Selection operations change only the selected bits, which no edit step records. Visit
// marks are fresh values of the revision stamp written into element ids.
// Flips the selected bit of every vertex and line, then the selection passes below
// (quad diagonals, line ends, coincident copies, caches).
void InvertSelectionWithCopies(CrMMeshObj& mesh);
// Selects the lines whose two faces turn different ways on the screen (projected
// corners); with Shift held the selection is kept and such lines already selected are
// deselected, without it the selection is cleared first.
void SelectSilhouetteLines(CrMMeshObj& mesh);
// Selects the edge loop that runs from line through its end opposite v, straight on
// through each vertex: the other of exactly two lines of the same kind (plain or
// crease), else the one that turns least. Stops at a line carrying mark, on reaching a
// border from inside, or where no line goes on.
void SelectLineLoop(CrMMeshObj& mesh, int32_t mark, CrMLine* line, CrMVertex* v);
// Selects the ring of opposite sides across quads, both ways from line.
void SelectLineRing(CrMMeshObj& mesh, int32_t mark, CrMLine* line);
// How ExtendLineSelection grows each selected line: into its ring, or into its loop both
// ways (a selected vertex that ends no selected line then takes all its lines).
enum class LineGrowth : int32_t { kRing, kLoop };
void ExtendLineSelection(CrMMeshObj& mesh, LineGrowth growth);
// Depth-first search from v (reached by the given line, or null) for a closed loop of
// lines; every element it meets takes the mark.
bool FindLineCycleFrom(CrMMeshObj& mesh, int32_t mark, CrMVertex* v, CrMLine* reachedBy);
bool HasLineCycle(CrMMeshObj& mesh);
// Some line (every line when allLines is set, else the selected ones) lacks a face on a
// side or has a twin line.
bool HasOpenEdge(CrMMeshObj& mesh, uint8_t allLines);
// Appends every visible face whose material matches shader in colours and texture.
void CollectFacesWithShader(CrMMeshObj& mesh, const CrMShader* shader, CrMPtrArray<CrMFace>* out);
// Selects the lines whose colour class is the number (truncated).
void SelectLinesOfColour(CrMMeshObj& mesh, double colour);
// One vertex of every coincident ring, in list order.
void CollectRingsOnce(CrMMeshObj& mesh, CrMPtrArray<CrMVertex>* out);
