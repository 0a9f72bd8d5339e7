#pragma once
// What the document's commit after an edit (CrMDocObj::InvalidateObjects) does with each
// mesh's own undo steps as it closes the mesh's edit (CrMMeshObj::EndEdit). The drag
// trackers ask for that commit through their host seam, below the document, so the choice
// is named here, beside the meshes whose steps it keeps or drops.
#include <cstdint>

enum class CrCommitMeshSteps : int32_t {
  // Kept, the step just closed recorded, when nothing but the contents of meshes changed
  // since the last commit; dropped when anything above them changed (objects added,
  // removed or placed anew, the mirror, the part table). A mesh of a character (a group
  // holding a bone object) drops its steps either way.
  kKeepWhenOnlyMeshesChanged,
  // Dropped whatever changed: afterwards no mesh keeps a step from before.
  kDrop,
};
