#include "engine/model/CrMMeshHooks.h"

#include "engine/base/CrError.h"

namespace {

constexpr const char* kSource = "CrMMeshHooks";

// Report code of this file's internal error: a fixed number that identifies the report
// and must not change when the file is edited.
constexpr int kReportHooksNotInstalled = 1;

CrMMeshHooks gHooks;

}  // namespace

void CrInstallMeshHooks(const CrMMeshHooks& hooks) { gHooks = hooks; }

const CrMMeshHooks& CrMeshHooks() {
  if (!gHooks.fixUpAfterRead || !gHooks.assignShaderToFaces || !gHooks.purgeShaders ||
      !gHooks.materialsAndGroupsAreTidy || !gHooks.tidyMaterialsAndGroups || !gHooks.flipLine ||
      !gHooks.offsetSelectedVertexUVs)
    CrInternalErrorAt(kSource, kReportHooksNotInstalled);
  return gHooks;
}
