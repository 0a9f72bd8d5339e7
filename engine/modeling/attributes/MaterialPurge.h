#pragma once
// Tidying a mesh's materials and element groups: those that nothing uses are dropped and
// runs of equal materials folded into one. The document reader runs both on every mesh
// it reads; projecting texture coordinates and a morph target's material end with the
// material purge.
#include "engine/model/CrMMeshObj.h"

// Inside an edit step (left open): removes the materials no face uses; with merge, also
// numbers the rest 0 .. n-1 in list order and folds each material that matches the one
// before it in the list into that one. Failures are recorded.
void PurgeShaders(CrMMeshObj& mesh, bool merge);
// Inside an edit step (left open): removes the element groups that no vertex or line
// uses, directly or through a descendant.
void PurgeGroups(CrMMeshObj& mesh);
// True when reading would keep the mesh's materials and groups as they are: every
// material is used by a face, none matches the used one before it, and every group is used.
// Changes nothing.
bool MaterialsAndGroupsAreTidy(const CrMMeshObj& mesh);
// Both passes as the document reader runs them: PurgeShaders with merge, then PurgeGroups.
void TidyMaterialsAndGroups(CrMMeshObj& mesh);
