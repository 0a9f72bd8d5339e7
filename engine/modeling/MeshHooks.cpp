/*
 * Gathers this layer's mesh operations into one table of callbacks and hands it to the model layer
 * in a single call.
 */
#include "engine/modeling/MeshHooks.h"

#include "engine/model/CrMMeshHooks.h"
#include "engine/modeling/attributes/FaceMaterials.h"
#include "engine/modeling/attributes/MaterialPurge.h"
#include "engine/modeling/construction/LineSplitsAndFlips.h"
#include "engine/modeling/division/ReadRepairs.h"
#include "engine/modeling/texcoords/VertexTexCoords.h"

void InstallMeshHooks() {
  CrMMeshHooks hooks;
  // Captures nothing, so the hook depends on no state of this call.
  hooks.fixUpAfterRead = [](CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>& vertices,
                            const CrMPtrArray<CrMLine>& lines) { FixUpAfterRead(mesh, vertices, lines); };
  // Leaves unused materials in place; purging is a separate hook.
  hooks.assignShaderToFaces = AssignShaderToFaces;
  hooks.purgeShaders = PurgeShaders;
  hooks.materialsAndGroupsAreTidy = MaterialsAndGroupsAreTidy;
  hooks.tidyMaterialsAndGroups = TidyMaterialsAndGroups;
  hooks.flipLine = FlipLine;
  hooks.offsetSelectedVertexUVs = OffsetSelectedVertexUVs;
  // Comes last because hooks is a local: set any new field above this call.
  CrInstallMeshHooks(hooks);
}
