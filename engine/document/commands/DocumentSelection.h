#pragma once
// Which objects and elements of the document are selected, and selecting them: the
// marked children (the objects chosen whole) and the element selections of the meshes.
#include <cstdint>

#include "engine/document/CrMDocObj.h"

void CollectSelectedObjects(CrMDocObj& doc, CrMObjectArray* objects);
void CollectSelectedMeshObjects(CrMDocObj& doc, CrMMeshArray* meshes);
// Exactly two marked children: the meshes of the one marked first, then of the other.
void CollectMeshesOfTwoSelected(CrMDocObj& doc, CrMMeshArray* first, CrMMeshArray* second);
bool AnyChildMarked(const CrMDocObj& doc);
void SetAllChildrenSelected(CrMDocObj& doc, uint8_t flag);
// Clears every mesh's element selection, then marks or unmarks every child.
void SetAllSelected(CrMDocObj& doc, uint8_t flag);
void InvertObjectSelection(CrMDocObj& doc);
// Clears the element selection of every mesh but keep.
void ClearElementSelectionExcept(CrMDocObj& doc, CrMMeshObj* keep);
// The meshes under root (as CollectMeshObjects walks) that hold an element selection.
void CollectMeshesWithSelection(CrMDocObj& doc, CrMObject* root, CrMMeshArray* meshes);
// Zeroes both counters, then adds 1 to *count for every mesh under root that holds an
// element selection; *unused stays 0.
void CountMeshesWithSelection(CrMDocObj& doc, CrMObject* root, int32_t* unused, int32_t* count);
// As CountMeshesWithSelection, counting the closed meshes (every line outside a face's
// inner-line list with faces on both sides).
void CountMeshesTestA(CrMDocObj& doc, CrMObject* root, int32_t* unused, int32_t* count);
// As CountMeshesWithSelection, counting the meshes shown as smooth surfaces.
void CountMeshesTestB(CrMDocObj& doc, CrMObject* root, int32_t* unused, int32_t* count);

// What the selection holds, for display, in ten entries:
//   0 what is selected: 1 several marked children, 2 one marked mesh, 3 one marked child
//     of another kind, 4 only mesh elements. With nothing marked and no element selected
//     every child is marked for the count and unmarked again afterwards.
//   1 the status: 6 (one marked child) or 8 (otherwise), plus 1 when entry 2 is 0.
//   2 vertices, 3 vertices held on the mirror plane, 4 visible lines (no hidden quad
//     diagonals), 5 quads, 6 polygons (quads and plain triangles), 7 element groups in
//     use: summed over the meshes under the marked children (every element), or over the
//     meshes with an element selection (the selected elements only);
//   8 the number of those meshes; 9 their common part index, -1 when they differ, -2
//     when there is no mesh.
struct SelectionStats {
  int32_t entries[10] = {};
};
void GetSelectionStats(CrMDocObj& doc, SelectionStats* out);
