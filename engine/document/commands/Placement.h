#pragma once
// Object placement: scaling the marked children, the transform dialog's start values and
// nine-value vector, moving selected vertices, re-centring origins, mirror copies and
// dropping objects onto what lies below them.
//
// Like the selection transforms they take the marked children when any child is marked,
// else the meshes holding an element selection. Placements are backed up before they
// change, vertices inside their mesh's edit step; each command stops at the first
// failure or notice, leaving what it changed before in the open step.
#include <cstdint>

#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/GuideGrid.h"

// Each marked child scaled by (sx, sy, sz) in its own frame, the scale then moved into
// its contents (FreezeScale). The calls of one edit step scale from the size each object
// had when the step's first call began, so that an interactive drag passes the factor
// since the drag began: two calls with 2 leave twice the size, not four times. A factor
// that is no number or smaller than 1e-8 in size declines and changes nothing.
void ScaleSelectedObjects(CrMDocObj& doc, double sx, double sy, double sz);
// What a transform dialog starts from (see CrMSelectionTransformInfo). vertexMode is 1
// when no child is marked (the position is then the centre of the selected vertices,
// the rotation is left as it was), 0 otherwise.
void GetSelectionTransformInfo(CrMDocObj& doc, CrMSelectionTransformInfo* info, uint8_t* vertexMode);
void TransformSelectionByVector(CrMDocObj& doc, const double values[CrMDocObj::kTransformVectorSize]);
// The selected vertices of every mesh with a selection moved by the document-space
// vector, each coincident ring once and as one; with updateBones a bound bone object
// runs its update passes after.
void MoveSelectedVertices(CrMDocObj& doc, const CrVec3* delta, uint8_t updateBones);
// The document position of the one selected vertex, or the centre of the box of all
// selected vertices; *out is left as it was when none is selected.
void GetSelectedVertexCentre(CrMDocObj& doc, CrVec3* out);
// The origins of the selection moved to the centre of its box, the shapes staying where
// they are: of each marked child (the box of their boxes), else of each child holding a
// mesh with selected vertices (the box of those vertices). In a mirrored document the
// centre keeps to the mirror plane when one of them models half a shape.
void ComputeSelectedObjectsData(CrMDocObj& doc);
// Adds a copy of each marked child mirrored through x = 0 (its faces turned round to
// face out again); a marked mesh that models half of a symmetric shape is made whole
// instead. With asAdded the marked children already added in this step (edit state 1,
// as pasted objects are) stay added, their halves made whole within that; the others are
// edited as without it. The copies' morph targets take the order index of their names,
// as pasted ones do. A failure adds nothing and takes back the meshes made whole in edit
// steps this command opened.
void MirrorCopySelectedObjects(CrMDocObj& doc, uint8_t asAdded);
// Slides each marked child along x or z in the positive direction until its far face
// meets the nearest other mesh or the guide grid's edge, or drops it along y
// onto the highest mesh below it or the ground; meshes it already overlaps are passed
// through. An object beyond the grid's edge comes back onto it. Every child is backed
// up first.
void DropSelectedObjects(CrMDocObj& doc, GuideAxis axis);
// Pastes the copy buffer where it was copied, mirror-copies what was pasted and moves it
// all so that the right-hand face of its box stands half a grid cell left of x = 0.
// Nothing happens when the paste added nothing.
void PasteAndMirrorCopy(CrMDocObj& doc);

// Moves the objects (all, or the marked ones) onto the -x side of the mirror plane.
void LayOutForMirror(CrMDocObj& doc, bool all);
