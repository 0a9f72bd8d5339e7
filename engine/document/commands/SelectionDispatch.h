#pragma once
// The selection-dispatched mesh commands: each finds the meshes to work on from the
// current selection, turns its geometric argument from document coordinates into each
// mesh's own, runs a mesh operation (engine/modeling/DispatchedMeshOperations.h) on each
// and marks the document changed.
//
// The common frame: with a marked child, the meshes under the marked children run the
// operation's object form; otherwise the meshes holding an element selection run its
// element form. Each mesh is opened for editing before it changes, so the document's undo
// takes the command back; the first failure or notice ends the command (meshes already
// worked on keep their change, which that undo also takes back) and the document is then
// not marked. A point is carried into a mesh by its document-to-object matrix, a direction
// by the same matrix and normalised.
#include <cstdint>

#include "engine/base/CrMUtils.h"
#include "engine/document/CrMDocObj.h"

// The line operation's code (LineOperation, DispatchedMeshOperations.h): loop or ring
// growth of the selected lines, lines made sharp or plain.
void ApplyLineOperation(CrMDocObj& doc, int32_t code);
// A division onto the curved patches in pieces per line.
void ApplyPatchOperation(CrMDocObj& doc, int32_t pieces);
// Smoothing at the strength level (0 to 6); a moved skeleton's bones follow its joints
// when its body is bound.
void ApplySmoothOperation(CrMDocObj& doc, int32_t level);
// Simplification down to kept / outOf of the lines' ends.
void ApplySmoothOperation2(CrMDocObj& doc, int32_t kept, int32_t outOf);
// Faces from the closed loops of three and four lines.
void ApplyFaceBuild(CrMDocObj& doc);
// Border loops filled by ear clipping.
void ApplyFaceBuild2(CrMDocObj& doc);
// Hiding or showing (MirrorOperation); every selection is cleared afterwards instead of
// the document being marked.
void ApplyMirrorOperation(CrMDocObj& doc, int32_t code);

// The direction the axis operation flattens along: the document's x, y or z axis carried
// into each mesh, or (both fit codes) the plane that fits the mesh or its selection best.
enum class FlattenAxis : int32_t { kX = 1, kY = 2, kZ = 3, kFit = 11, kFitAlso = 12 };
// Any other value is a state the caller made impossible: internal error.
void ApplyAxisOperation(CrMDocObj& doc, FlattenAxis axis);

// With a segment (two points in document coordinates, carried into each mesh): the
// object form moves the mesh by it, the element form pulls the selection out by its
// length. Without one (null): the default offsets.
void ApplySegmentOperation(CrMDocObj& doc, const CrVec3* segment);

// Element form only: every mesh with an element selection has it completed (the lines
// between selected vertices selected) and its selection passes run.
void ApplySelectionOperation(CrMDocObj& doc);

// The two selected border lines of each mesh bridged with a quad (the second command zips
// them into one seam): first in every mesh under the marked children, then in every mesh
// with selected lines. When neither pass found a mesh, the meshes with an element
// selection have it completed and their selected vertices lose their sharpness. The
// document is not marked.
void ApplyLinePairOperation(CrMDocObj& doc);
void ApplyLinePairOperation2(CrMDocObj& doc);

// Each mesh under the marked children, which must all be faceless wires that are direct
// children of the document (else kCrErrorRevolveTargets, nothing changed): its transform
// is carried into its vertices and every line and vertex is revolved about z in steps
// (as the half model when the document is mirrored). The document is not marked.
void RevolveWireMeshes(CrMDocObj& doc, int32_t steps);

// Every mesh of a shown and enabled part is cut to its mirrored half, and the document
// draws itself mirrored.
void ApplyMirrorToVisibleMeshes(CrMDocObj& doc);
// Every mesh of a shown and enabled part, unless its top-level object is a group holding
// a skeleton, has faces made from its closed loops of lines.
void ApplyFaceBuildToVisibleMeshes(CrMDocObj& doc);

// How ExtrudeSelection moves what it pulls out.
enum class SelectionExtrusion : int32_t {
  kCopy = 0,       // a copy of the selected faces and lines, moved by the paste offset,
                   // taken into the mesh and selected (not joined to it)
  kDistance = 1,   // the selection pulled out with walls, along its default offset
  kNormals = 2,    // the same, each vertex along its own normal
  kNewObject = 3,  // a copy of the selected faces moved along their normals, added
                   // beside the mesh as an object of its own, its lines selected
};
// For each mesh with an element selection, its selection completed first: the distance
// is (0, 0, distance) carried into the mesh as a direction (its length, with the
// distance's sign); kCopy moves by the paste offset instead, or not at all for a
// distance below -0.5. With no mesh holding a selection only the document is marked.
// Declined, changing nothing, when a selection is in a character's skeleton or body.
void ExtrudeSelection(CrMDocObj& doc, SelectionExtrusion mode, double distance);

// Collects the meshes with an element selection and only marks the document changed:
// the boolean of a selection has no form of its own.
void BooleanSelectionStub(CrMDocObj& doc);
