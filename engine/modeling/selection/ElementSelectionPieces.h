#pragma once
// The element selection of a mesh taken out as a piece: the piece copied into a new mesh
// of its own, and the same elements removed from the mesh. The document's copy, cut and
// delete of selected elements are made of these two, run on the lists that
// CollectSelected (Selection.h) fills.
//
// What a piece holds: the faces given with their sides and corners and the lines given
// with their ends. A face with lines lying inside it is not taken: the
// lines inside could not follow it, so both operations decline when one is given.
#include "engine/base/CrMPtrArray.h"
#include "engine/model/CrMMeshObj.h"

// True when a face of the list (null: none) has lines lying inside it.
bool HasFaceWithLinesInside(const CrMPtrArray<CrMFace>* faces);

// A new mesh holding copies of the faces given with their sides and corners and of the
// lines given with their ends (either list may be null), linked as they are here, with
// this mesh's object part, mirrored flag and tolerance; materials, groups, texture
// coordinates, face flags and quads go along (CopyFacesToNewMesh). The vertices given
// are among those corners and ends, or else stand alone: a mesh holds no vertex without
// lines, so they are left out; so is a line given that meets a copied face at an end
// without being one of its sides, since no vertex has both faces and a wire round it. The copies carry no mirror
// partners: a partner would be a vertex of this mesh. This mesh is left as it is. Null with the failure recorded, or
// with the declined notice when there is neither a face nor a line to copy or a face has
// lines inside. The caller owns the new mesh.
CrMMeshObj* MakeMeshFromElements(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines,
                                 const CrMPtrArray<CrMVertex>* vertices);

// Removes the given elements (any list may be null) in an edit step it opens: every face
// given; then each line given or bounding a removed face once no face is left on it, with
// the ends it leaves without lines; then each vertex given that has no line. Lines and
// vertices that faces or lines not given still use stay, so that removing a selected
// region leaves its outline on the faces beside it and never a dangling wire. A removed
// vertex's partner in this mesh is backed up and let go; a partner in another mesh lets
// go of it without a backup. The rings and twin lines round what went are tidied, a quad
// diagonal left with one face shows, and the mirrored flag follows. Nothing given declines
// and changes nothing; so does a face with lines inside, before anything changes.
void RemoveCollectedElements(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines,
                             const CrMPtrArray<CrMVertex>* vertices);
