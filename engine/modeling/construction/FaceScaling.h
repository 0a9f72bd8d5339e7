#pragma once
// Faces measured and scaled in place: the two vectors of a face that commands average
// (its unit normal and its centre), and the selected faces, or all faces, scaled about
// the centre of their corners' box by a linear map.
#include "engine/base/CrMUtils.h"
#include "engine/model/CrMMeshObj.h"

// The face's unit normal and the mean of its corners, both carried by m (the normal by its
// linear part, renormalised; a face without area gives (0, 0, 1) before the map).
void FaceVectorPair(const CrMFace* face, const CrMatrix& m, CrVec3* normal, CrVec3* centre);

// The corners of the selected faces, those whose three corners are selected (allFaces: of
// every face), each coincident ring once,
// move to c + (p - c) x linear part of m, c the centre of their box: the faces keep their
// place and change their size and shape by m. Vertices on the mirror plane keep x = 0.
// Runs in the open edit step and backs up what it moves. No face: declined.
void ScaleSelectedFaces(CrMMeshObj& mesh, const CrMatrix& m, bool allFaces);
