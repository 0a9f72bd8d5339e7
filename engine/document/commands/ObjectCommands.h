#pragma once
// Commands over whole objects: moving the selection, copy, cut, paste and duplicate through
// the copy buffer, grouping, dissolving groups and splitting a mesh into its parts.
#include <cstdint>

#include "engine/document/CrMDocObj.h"

// Moves the selected vertices of the meshes with a selection, or else the marked
// children, by offset (x, y, z); objects held on the mirror plane keep x.
void MoveSelection(CrMDocObj& doc, const double offset[3]);
// The step between an object and its pasted copy: one grid cell up and back.
void PasteOffset(CrMDocObj& doc, double offset[3]);
// Clones of the marked children into the copy buffer, with the mirror flag, mode byte
// and unit index of the document. In mirror-edit mode the edit's result goes first
// (DeliverMirrorResult); when it cannot be delivered the command ends there, with the
// copy buffer emptied and the notice or failure recorded.
void CopySelected(CrMDocObj& doc);
// CopySelected, then each source goes to the removed list.
void CutSelected(CrMDocObj& doc);
void DeleteSelected(CrMDocObj& doc);
// Clones of the copy buffer's objects become the marked children, in the current part,
// moved by the paste offset; which held objects are pasted depends on the mode byte at
// the copy and now, and on the mirror flag (IsHeldObjectPasted). Objects copied in
// another unit are rescaled to keep their real size; when either unit has factor 0 the
// paste declines and changes nothing. Objects copied from a mirrored document into one
// that is not get their mirrored copies (MirrorCopySelectedObjects, as added). With
// offset the clones move by it instead of the paste offset.
void PasteFromCopyBuffer(CrMDocObj& doc, const double* offset = nullptr);
// Whether the held object at position (0-based) is pasted: with the copy made outside
// mirror-edit mode, all of them unless this document is in the mode; with it made in
// the mode, the copied objects (from position 2) into a document in the mode, else the
// merged mesh as this document needs it (with partners when the mirror flag is set).
bool IsHeldObjectPasted(const CrMDocObj& doc, int32_t position);
// The held objects a paste takes (IsHeldObjectPasted), appended to chosen; false
// (recorded) when memory runs out.
bool ChoosePastedObjects(CrMDocObj& doc, CrMObjectArray* chosen);
// The scale that keeps pasted objects at their real size in this document's unit; false
// with the declined notice when either unit has no factor.
bool PasteUnitRatio(CrMDocObj& doc, double* ratio);
// A clone of source added to the document in the current part, counted as added in
// this step; null (recorded) when memory runs out.
CrMObject* AddPastedClone(CrMDocObj& doc, CrMObject* source);
// Clones of the marked children, marked in their place, moved by offset (the paste
// offset when null).
void DuplicateSelected(CrMDocObj& doc, const double* offset);
// Puts the marked children (two or more, unless object is given) under a new group that
// takes the placement of the earliest-marked of them; null when there is nothing to
// group. With boneFlag set, the given object (a marked mesh) enters the group as a new
// bone object copied from it and is deleted: the group becomes a character. A given
// group would first be merged into one mesh, which comes with the modelling
// operations: declined.
CrMGroupObj* GroupSelected(CrMDocObj& doc, CrMObject* object, int32_t boneFlag);
// Splits each marked mesh into one mesh per connected part (SplitMeshIntoParts), then
// dissolves each marked group: its children move to the document keeping their places.
// A marked bone object declines the command before anything changes; a split that
// fails sounds a beep and ends the command with the failure recorded.
void ReparentSelectedObjects(CrMDocObj& doc);
// A mesh of several parts leaves the document as a removed object (undo brings it
// back) and one new mesh per part, each in its place, with its settings and marks,
// takes its place; a mesh of one part or with morph targets stays as it is.
void SplitMeshIntoParts(CrMDocObj& doc, CrMMeshObj* mesh);
