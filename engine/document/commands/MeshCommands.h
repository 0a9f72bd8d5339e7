#pragma once
// Commands over the selected meshes. Each runs a modelling operation on a set of meshes:
// those under the marked children, those holding an element selection, or both in turn;
// each mesh is opened for editing before it changes, and the first failure or notice ends
// the command (meshes already edited keep their open step, which the caller's undo takes
// back). Also the mesh commands the document dispatches to its meshes by number
// (RunDocumentCommand, engine/modeling/DispatchedMeshOperations.h).
#include <cstdint>

#include "engine/document/CrMDocObj.h"
#include "engine/model/CrMMeshObj.h"

struct CurveSize;
struct CurveCounts;

// Whether DispatchMeshCommand keeps the meshes' element selections.
enum class ElementSelection : uint8_t { kClear = 0, kKeep = 1 };

// With an element selection anywhere, every mesh of a shown and enabled part inverts its
// element selection; without one, every child of a shown and enabled part (the guide
// line object aside) is marked when it was not and unmarked when it was.
void InvertSelection(CrMDocObj& doc);
// The crease value for every line of the meshes under the marked children, then for the
// selected lines of the meshes with an element selection. With nothing marked or
// selected it goes to every line of every mesh the passes visit; when none of that
// reached a mesh (only vertices selected), the value goes to the vertices instead
// (SetVertexValues).
void SetLineValues(CrMDocObj& doc, double value);
// The same for every vertex of the meshes under the marked children, then for the
// selected vertices of the meshes with an element selection.
void SetVertexValues(CrMDocObj& doc, double value);
// Each smooth mesh under the marked children has its smooth surface, built with level
// steps, made its elements, and its smooth display turned off. Declined, changing nothing,
// when one of them is a character's skeleton or body.
void ConvertSmoothMeshes(CrMDocObj& doc, int32_t level);
// The smooth display of every mesh under the marked children; undo brings it back.
void SetSmoothDisplay(CrMDocObj& doc, uint8_t flag);
// A new mesh holding a helix (MakeHelix, engine/modeling/construction/CurveBuilders.h) becomes a child;
// in a mirrored document it is moved by twice the radius towards -x, so that it lies on
// the modelled side. No memory: recorded; a failed or declined build adds nothing.
void AddHelixObject(CrMDocObj& doc, const CurveSize& size, const CurveCounts& counts);
// The same with half the radius, moved by the (full) radius when mirrored.
void AddHalfRadiusHelixObject(CrMDocObj& doc, const CurveSize& size, const CurveCounts& counts);
// Swaps back to the state of the last commit and commits that, without asking whether
// there is a step to undo (UndoLastStep asks).
void SwapStateAndInvalidate(CrMDocObj& doc);
// Only in a mirrored document: the meshes under the marked children that are not held
// on the mirror plane lose the rotation of their transform and of every group above
// them (outermost first), so that their own x = 0 is the mirror plane; the copy
// buffer's mode pair is loaded; then every vertex of those meshes, and the selected
// vertices of the meshes with selected vertices, go onto the plane and are held there.
void FlattenToMirrorPlane(CrMDocObj& doc);
// Whether the selection (the meshes under the marked children, else those with an
// element selection) is fit for output: 1 when a mesh has a textured material, 2 when
// a mesh has an open edge (the first mesh that has either decides), else 0.
int32_t CheckMeshesForOutput(CrMDocObj& doc);
// A new mesh with the group's transform holding copies of all the group's meshes, each
// carried by its place in the group, their morph targets in the document's order and
// their equal materials folded into one; with remove the group goes to the removed list
// (undo brings it back). The new mesh is not added to the tree: that is the caller's.
// Null with the failure recorded.
CrMMeshObj* FlattenGroupToMesh(CrMDocObj& doc, CrMGroupObj* group, bool remove);
// Unmarks the children, clears every element selection unless kept, and runs mesh
// command (0 .. 6; arg for commands 3 and 6) on each mesh of a shown and enabled
// part. Any other number names no command and changes nothing. Stops at a failure or
// notice.
void DispatchMeshCommand(CrMDocObj& doc, ElementSelection selection, CrMMeshObj::DocumentCommand command, int32_t arg);
// Without marked children the meshes with selected elements run the selection
// operation (their selected lines and vertices revolved about z in arg steps), else the
// meshes of the marked children the whole-object operation (every line and vertex
// revolved), each in its own edit step. A skeleton or body among them declines the whole
// command before anything changes. True only when no failure or notice was recorded.
bool ApplyMeshOpToSelection(CrMDocObj& doc, int32_t arg);
// The two selection passes on every mesh with selected elements, each in its edit step:
// the mirrored flag follows the vertices, then the selection is ungrouped
// (UngroupSelection, engine/modeling/selection/ElementGroups.h). Stops at the first failure.
void ApplySelectionPass(CrMDocObj& doc);
// Merges every mesh under the top-level objects that hold selected elements into one
// object (MergeObjects on copies of those objects), whose unused groups are dropped and
// selection refreshed; the sources go to the removed list, so undo restores them. Fewer
// than two meshes: nothing happens; a skeleton, or a mesh of a character, among them: a
// beep and nothing happens.
// A failure leaves the document as it was.
void MergeSelectedMeshes(CrMDocObj& doc);
