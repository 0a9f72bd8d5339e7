// The document's side of its bone objects: gathering the meshes a bone object drives, and
// the check after a read that every binding fits the meshes it drives.
#include "engine/bone/CrMBoneObj.h"
#include "engine/document/CrMDocObj.h"

void CrMDocObj::GatherDrivenMeshes(CrMObject* parent, CrMDrivenMeshes* out) { CrGatherDrivenMeshes(parent, out); }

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
