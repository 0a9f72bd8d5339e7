#include "engine/modeling/MeshHooks.h"

#include "engine/model/CrMMeshHooks.h"
#include "engine/modeling/FaceMaterials.h"
#include "engine/modeling/LineSplitsAndFlips.h"
#include "engine/modeling/MaterialPurge.h"
#include "engine/modeling/ReadRepairs.h"
#include "engine/modeling/VertexTexCoords.h"

void InstallMeshHooks() {
  CrMMeshHooks hooks;
  hooks.fixUpAfterRead = [](CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>& vertices,
                            const CrMPtrArray<CrMLine>& lines) { FixUpAfterRead(mesh, vertices, lines); };
  hooks.assignShaderToFaces = AssignShaderToFaces;
  hooks.purgeShaders = PurgeShaders;
  hooks.flipLine = FlipLine;
  hooks.offsetSelectedVertexUVs = OffsetSelectedVertexUVs;
  CrInstallMeshHooks(hooks);
}
