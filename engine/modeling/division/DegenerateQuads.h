#pragma once
// Quads that have become degenerate: their hidden diagonals shown again.
#include "engine/base/CrMPtrArray.h"
#include "engine/model/CrMMeshObj.h"

// Inside an edit step: a hidden diagonal whose quad is degenerate at its end v (a side
// there of no length, the two sides there nearly in line, or the lines two steps round
// v both ways the same hidden diagonal) is backed up and shown; true when it was.
bool UnhideDegenerateDiagonal(CrMMeshObj& mesh, CrMLine* diagonal, CrMVertex* v);
// The test on every hidden diagonal round both ends of every hidden diagonal.
void UnhideDegenerateDiagonals(CrMMeshObj& mesh);

// Inside an edit step: each live hidden diagonal of lines (or of the whole mesh) that has
// lost the face on one side is backed up and shown, since half a quad is a triangle. The
// reader shows such a diagonal too, so an edit that left one hidden would save a file that
// reads back as another.
void ShowOpenDiagonals(CrMMeshObj& mesh, const CrMPtrArray<CrMLine>& lines);
void ShowOpenDiagonals(CrMMeshObj& mesh);

// The pass over the quads before a division: every hidden diagonal in list order keeps
// its flag only when it has a face on both sides and neither face already belongs to a
// quad kept before it; the others are backed up and shown. Afterwards each face belongs
// to at most one quad and reads as the same polygon from either of its triangles, which
// the face division needs. Inside an edit step; stops at the first failure.
void ForEachQuadDiagonalFace(CrMMeshObj& mesh);
