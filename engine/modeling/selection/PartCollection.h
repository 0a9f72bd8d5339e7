#pragma once
// Part collection and line reversal: the walk over one connected part of a mesh (its
// vertices, lines and faces, across coincident rings or not) and turning a set of lines
// round, which reverses the part they make up.
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/model/CrMMeshObj.h"

// The vertices, lines and faces connected to v (arrays may be null), across coincident
// rings when followRings is set. The revision stamp's current value is the mark: the
// caller advances the stamp before and after.
void CollectPart(CrMMeshObj& mesh, CrMVertex* v, CrMPtrArray<CrMVertex>* vertices, CrMPtrArray<CrMLine>* lines,
                 CrMPtrArray<CrMFace>* faces, bool followRings);
void CollectPartWithRings(CrMMeshObj& mesh, CrMVertex* v, CrMPtrArray<CrMVertex>* vertices, CrMPtrArray<CrMLine>* lines,
                          CrMPtrArray<CrMFace>* faces);
void CollectPartNoRings(CrMMeshObj& mesh, CrMVertex* v, CrMPtrArray<CrMVertex>* vertices, CrMPtrArray<CrMLine>* lines,
                        CrMPtrArray<CrMFace>* faces);
// Turns each line's sides round (faces and wings swap, the ends stay), backing it up;
// each textured face beside them has its first two corners' coordinates exchanged once.
void ReverseLines(CrMMeshObj& mesh, int32_t count, CrMLine* const* lines);
// ReverseLines on the lines of v's part (rings not followed).
void ReversePartOfVertex(CrMMeshObj& mesh, CrMVertex* v);
