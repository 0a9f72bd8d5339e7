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
