#pragma once
// Connected parts of a mesh as units: the part of a vertex gathered across coincident
// rings and element groups, the faces of the parts under the selection (or of every part)
// turned round, a part deleted or removed, moved into a new mesh, and a mesh split into
// one mesh per part. Turning every face round is the mesh's own ReverseOrientation.
//
// Ties that are not lines also hold a mesh together: a vertex lying on a line and a line
// lying inside a face. A part cut loose from such a tie would keep a pointer into what it
// left, so the moves follow these ties as they follow groups, and deleting or removing a
// part that is tied to the rest declines. Mirror partners across the cut are released.
//
// Reversal and RemovePart work inside the mesh's edit step (opened here when none is
// open) and can be undone. DeletePart, ExtractPart and SplitIntoParts move or destroy
// elements without backups: they first close the mesh's edit step and drop its undo
// steps, which would otherwise name elements that leave. A mesh with morph targets keeps
// its parts (the targets name vertices across parts): SplitIntoParts leaves it unchanged
// without a word, DeletePart and ExtractPart decline.
#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrMUtils.h"
#include "engine/model/CrMMeshObj.h"

// The part of v with everything tied to it, marked with the revision stamp as it stands
// (the caller advances it before and after): v's part across coincident rings, then
// every vertex or line sharing a group tree with the part, and the parts of those, until
// nothing more joins; with them the ties of vertices lying on lines and of lines lying
// inside faces. Each array may be null; materials receives, once each, the material of
// every face gathered.
void CollectPartWithGroups(CrMMeshObj& mesh, CrMVertex* v, CrMPtrArray<CrMVertex>* vertices,
                           CrMPtrArray<CrMLine>* lines, CrMPtrArray<CrMFace>* faces, CrMPtrArray<CrMShader>* materials);

// Whether the faces, seen together, turn away from viewPoint: true when every face turns
// its back to it, false when every face looks at it; otherwise when most faces point
// towards their common centre. False for no faces.
bool CrFacesFaceAway(const CrMPtrArray<CrMFace>& faces, const CrVec3& viewPoint);

// Reverses, once each, the part (across lines, not rings) of every selected face.
// Declines when no face is selected.
void ReverseSelectedParts(CrMMeshObj& mesh);
// Each part (across lines, not rings) of the selected faces, or of every face, that
// turns away from viewPoint (CrFacesFaceAway) is reversed. Declines when there is no
// such face.
void OrientParts(CrMMeshObj& mesh, bool selectedOnly, const CrVec3& viewPoint);

// v's part across rings leaves the mesh and is destroyed at once (no undo).
void DeletePart(CrMMeshObj& mesh, CrMVertex* v);
// v's part across rings goes to the removed lists, backed up first, so that undo brings
// it back.
void RemovePart(CrMMeshObj& mesh, CrMVertex* v);
// v's part with its group trees (CollectPartWithGroups) moves into a new mesh, which gets
// copies of the part's materials, this mesh's tolerance, mirrored flag and revision
// stamp. Null with the failure recorded (or declined); this mesh is then unchanged.
CrMMeshObj* ExtractPart(CrMMeshObj& mesh, CrMVertex* v);
// One new mesh for each part but the first vertex's, appended to out; each new mesh has
// an empty undo ring. The selection is cleared first. On a failure every new mesh is
// merged back and deleted and out is left as it was.
void SplitIntoParts(CrMMeshObj& mesh, CrMPtrArray<CrMMeshObj>* out);
