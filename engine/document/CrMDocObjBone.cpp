// The document's side of its bone objects as the reader needs it: the check after a read
// that every binding fits the meshes it drives. The commands over characters live in
// engine/document/commands.
#include "engine/bone/CrMBoneObj.h"
#include "engine/document/CrMDocObj.h"

void CrMDocObj::CheckBoneObjects() {
  // Every mesh, whatever the part switches say: a bone object is checked wherever it is.
  CrMDrivenMeshes all;
  CrGatherDrivenMeshes(this, &all);
  if (CrFailed()) return;
  for (CrMMeshObj* mesh : all.meshes) {
    if (!mesh->IsBoneObject()) continue;
    static_cast<CrMBoneObj*>(mesh)->CheckDrivenCounts();
    if (CrErrorSet()) return;
  }
}
