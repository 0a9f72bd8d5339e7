#pragma once
// Merging meshes into one, and detaching objects from the tree with the groups they
// leave empty.
#include <cstdint>

#include "engine/document/CrMDocObj.h"

// Takes the object out of its parent, for good; a group that loses its last child goes as
// well, up the tree. Removed objects that undo would put back behind one of them go back
// behind the sibling in front of it instead.
void DetachObject(CrMDocObj& doc, CrMObject* object);
// Merges the meshes of the array (at least two; fewer is an internal error) into one, in
// order, each carried into its receiver's space through the document; a mirrored mesh
// receives the others, and the result is mirrored when any of them was. The merged-away
// meshes are detached (emptied groups go with them) and deleted; the receiver is
// returned with its equal materials folded into one.
CrMMeshObj* MergeObjects(CrMDocObj& doc, const CrMMeshArray& meshes);
