#pragma once
// Quads that have become degenerate: their hidden diagonals shown again.
#include "engine/model/CrMMeshObj.h"

// Inside an edit step: a hidden diagonal whose quad is degenerate at its end v (a side
// there of no length, the two sides there nearly in line, or the lines two steps round
// v both ways the same hidden diagonal) is backed up and shown; true when it was.
bool UnhideDegenerateDiagonal(CrMMeshObj& mesh, CrMLine* diagonal, CrMVertex* v);
// The test on every hidden diagonal round both ends of every hidden diagonal.
void UnhideDegenerateDiagonals(CrMMeshObj& mesh);
