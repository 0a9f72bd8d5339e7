#pragma once
// Transforming the selection: turning, scaling and moving the marked children or the
// selected vertices, the transform dialog's record, and snapping one element onto another.
//
// Whole objects change through their transforms, each backed up for undo first unless
// said otherwise; vertices change in place inside their mesh's edit step, each
// coincident ring once and as one. An object of a mirrored document that models one half
// of a symmetric shape (GetExtraFlag) stays on the mirror plane and turns only about x:
// what an operation would change beyond that is set back, with a beep. A transform that
// would carry an object or a mesh's vertex beyond every number is declined before it is
// made. Every operation stops at the first failure or notice, leaving what it changed
// before in the open step. The types they take (Angles, ScaleTarget, SnapSide,
// SelectionDirection, the record's size) are the document's (CrMDocObj.h).
#include <cstdint>

#include "engine/document/CrMDocObj.h"

// The selected vertices of every mesh with a selection turned about the pivot (given in
// document space). With updateBones a bound bone object runs its update passes after.
void RotateSelectedVertices(CrMDocObj& doc, const CrVec3& pivot, const CrMDocObj::Angles& angles, bool updateBones);
// Each marked child's transform followed by a uniform scale about centre; no undo record.
void ScaleSelectedObjectsUniform(CrMDocObj& doc, const CrVec3& centre, double factor);
// A uniform scale of marked children goes to ScaleSelectedObjectsUniform. Otherwise the
// vertices (all of the marked children's meshes, or the selected ones of the meshes with
// a selection) are scaled about centre in document space; with an axis only the
// component along it stretches, by scale.x (the axis is taken as given, not normalised).
void ScaleSelection(CrMDocObj& doc, const CrVec3& centre, const CrVec3& scale, CrMDocObj::ScaleTarget target,
                    bool updateBones, const CrVec3* axis);
// Each marked child turned about the pivot. Unless absolute, the turn previous is taken
// back first, so that a dialog's running angles turn by their difference.
void RotateSelectedObjects(CrMDocObj& doc, const CrVec3& pivot, const CrMDocObj::Angles& angles,
                           const CrMDocObj::Angles& previous, bool absolute);
// The object, or every marked child when null, moved by delta; its scale is then moved
// into its contents (FreezeScale).
void MoveObjectsByVector(CrMDocObj& doc, const CrVec3& delta, CrMObject* object);
// Turn, then scale about the pivot, then move: of the marked children, or of the
// selected vertices.
void TransformSelectedObjects(CrMDocObj& doc, const CrVec3& delta, const CrVec3& scale, const CrVec3& pivot,
                              const CrMDocObj::Angles& angles, const CrMDocObj::Angles& previous, bool absolute);
void TransformSelectedVertices(CrMDocObj& doc, const CrVec3& delta, const CrVec3& scale, const CrVec3& pivot,
                               const CrMDocObj::Angles& angles);
int32_t TransformSelectionFromRecord(CrMDocObj& doc, const double record[CrMDocObj::kTransformRecordSize]);
// Appends to m the turn about b.point that lines a's direction up with b's: a line runs
// from its first end to its second, a face stands for the direction in its plane that
// faces the other side. Turns whose sine is 0.01 or less are not made.
void AlignElementDirections(CrMDocObj& doc, const CrMDocObj::SnapSide& a, const CrMDocObj::SnapSide& b, CrMatrix* m);
// The connected piece of a.mesh holding a's element (its element group's vertices, else
// the element's own vertices) moved so that a.point lands on b.point; a line or face
// snapped onto a line or face also turns about b.point to line up with it.
void SnapPieceToElement(CrMDocObj& doc, const CrMDocObj::SnapSide& a, const CrMDocObj::SnapSide& b);
// The same with the child of the document that holds a.mesh moved as a whole.
void SnapObjectToElement(CrMDocObj& doc, const CrMDocObj::SnapSide& a, const CrMDocObj::SnapSide& b);
// The piece when both sides belong to the same child of the document, else the object.
void SnapElementToElement(CrMDocObj& doc, const CrMDocObj::SnapSide& a, const CrMDocObj::SnapSide& b);
// The unit direction, in document space, of the selection of exactly one mesh (the one
// mesh of the marked children, all its elements; else the one mesh with a selection,
// its selected elements): the first face's normal when there are one or two faces (a
// quad), else the one line's direction. kNone, direction untouched, otherwise.
CrMDocObj::SelectionDirection GetSelectionDirection(CrMDocObj& doc, CrVec3* direction);
// Moves the marked children so that the bottom centre of their common box stands on
// point; those made in this step still count as added (edit state 1), the others keep
// their placements' backup.
void PlaceSelectionAt(CrMDocObj& doc, const CrVec3& point);
// The box, in document space, of the vertices of the objects that have any.
void GetObjectsBounds(CrMDocObj& doc, const CrMObjectArray& objects, CrBox* out);
