#pragma once
// The mesh operations behind the document's selection-dispatched commands: each comes in
// an object form (the mesh chosen whole) and an element form (the mesh's element
// selection), and each is one of the modelling operations of the subject folders with its
// argument checked first. Bad arguments (a code naming no operation, a level or count out
// of range, a number that is not finite) record the declined notice and change nothing.
//
// Every operation that changes elements opens the mesh's edit step (nothing when one is
// open) and backs up what it changes, so that the document's undo takes it back; those
// that change the selection back the elements up first as well, so that undo restores
// the selection the saved document holds.
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrMUtils.h"
#include "engine/model/CrMMeshObj.h"

// Opens the edit step and backs up every vertex and line, so that undo gives back the
// selected bits that a selection change is about to alter (the selection itself belongs
// to no edit step). False with the failure recorded.
bool BackUpSelectionBits(CrMMeshObj& mesh);

// Which form of an operation runs.
enum class DispatchForm : int32_t {
  kObject = 0,    // the whole mesh
  kElements = 1,  // the mesh's element selection
};

// The mesh commands that the document dispatches by number to every shown mesh (codes 0
// to 6 of CrMMeshObj::DocumentCommand), and the pair ApplyMeshOpToSelection runs:
//   0 every hidden element shown again          4 faces made from every closed loop of lines
//   1 every line made sharp                     5 every border line selected
//   2 the sharpness of every line cleared       6 (arg) the lines simplified down to arg
//   3 (arg) every vertex smoothed at level arg      percent of their ends (0 to 99)
//   7 kSelectionOperation (arg): the selected lines and vertices revolved about z in arg
//     steps, as a half when the mesh is mirrored
//   8 kWholeObjectOperation (arg): every line and vertex revolved the same way
// The two selection passes (9, 10) are the document's ApplySelectionPass and are not run
// here; they, like any other code, decline.
void RunDocumentCommand(CrMMeshObj& mesh, CrMMeshObj::DocumentCommand command, int32_t arg);

// What the line operation does with the lines.
enum class LineOperation : int32_t {
  kLoop = 0,            // each selected line grows into its edge loop
  kRing = 1,            // each selected line grows into its ring across quads
  kSharpen = 2,         // the lines become sharp
  kClearSharpness = 3,  // the lines lose their sharpness
};
// kLoop and kRing grow the mesh's selected lines in either form; the sharpness codes work
// on every line (object form) or the selected ones (element form).
void LineOperationOn(CrMMeshObj& mesh, DispatchForm form, int32_t code);

// A division of the faces and lines onto their curved patches in pieces per line: the
// whole mesh, or the selected faces and lines.
void PatchOperationOn(CrMMeshObj& mesh, DispatchForm form, int32_t pieces);

// The vertices (all, or the selected ones) smoothed towards their neighbours at the
// strength level, 0 to 6.
void SmoothOperationOn(CrMMeshObj& mesh, DispatchForm form, int32_t level);

// The lines (all, or the selected ones) simplified down to kept / outOf of their ends
// (Simplify): 0 <= kept < outOf.
void SmoothOperation2On(CrMMeshObj& mesh, DispatchForm form, int32_t kept, int32_t outOf);

// Faces made from the closed loops of three and four lines: every line's, or the
// selected lines'.
void FaceBuildOn(CrMMeshObj& mesh, DispatchForm form);
// Closed loops of border lines filled by ear clipping: the selected border lines' loops,
// or, in the object form, every border loop (the border lines are selected for it and
// the selection is cleared afterwards).
void FaceBuild2On(CrMMeshObj& mesh, DispatchForm form);

// What the mirror operation does with the elements (the document clears every selection
// afterwards).
enum class MirrorOperation : int32_t {
  kHide = 0,                  // faces, lines and vertices hidden
  kHideLinesAndVertices = 1,  // only lines and vertices hidden
  kShow = 2,                  // every hidden element shown again (both forms)
};
void MirrorOperationOn(CrMMeshObj& mesh, DispatchForm form, int32_t code);

// The vertices (all, or the selected ones) flattened onto a plane through their mean:
// with fit clear the plane faces direction (a unit vector in the mesh's coordinates),
// with fit set the mean normal of the faces (the selected faces), or the plane fitted to
// the vertices.
void AxisOperationOn(CrMMeshObj& mesh, DispatchForm form, bool fit, const CrVec3& direction);

// The segment operation with a segment from a to b (mesh coordinates): the object form
// moves every vertex by b - a; the element form pulls the selected faces (else the
// selected border lines) out by the segment's length along their default offset.
void SegmentOperation(CrMMeshObj& mesh, DispatchForm form, const CrVec3& a, const CrVec3& b);
// Without a segment: the object form moves every vertex along its own normal by a
// hundredth of the diagonal of the mesh's box; the element form pulls the selection out
// by its default offset.
void SegmentDefaultOn(CrMMeshObj& mesh, DispatchForm form);

// Completes the element selection: every line whose two ends are selected is selected,
// so that a selection of vertices takes the lines and faces between them.
void SelectionOperation(CrMMeshObj& mesh);
// The selection passes after a selection change: the caches are recomputed, quad
// diagonals follow their outer lines and selected lines select their ends.
void FinishSelectionOperation(CrMMeshObj& mesh);

// The gap between exactly two lines bridged: LinePairOperationOnLines with two border
// lines fills it and keeps a quad where it can (the second pair of operations zips the
// two lines into one seam). Any other number of lines declines. The object form works on
// the mesh's selected lines.
enum class LinePair : int32_t { kBridge = 0, kZip = 1 };
void LinePairOperationOnLines(CrMMeshObj& mesh, LinePair pair, const CrMPtrArray<CrMLine>& lines);
void LinePairOperationOnObject(CrMMeshObj& mesh, LinePair pair);

// The mesh turned into its mirrored half for a document that draws itself mirrored
// (CutToMirrorHalf).
void MirrorVisibleMesh(CrMMeshObj& mesh);

// Every line and vertex of a wire revolved about z in steps (half: the half model ending
// on the mirror plane).
void RevolveOperation(CrMMeshObj& mesh, int32_t steps, bool half);
