// Morph targets made from a mesh's selection.
#include "engine/modeling/attributes/MorphTargets.h"

#include "engine/base/CrError.h"
#include "engine/base/CrMGeometry.h"
#include "engine/model/CrMVertex.h"
#include "engine/modeling/selection/Selection.h"

CrMMorphSet* CreateMorphSet(CrMMeshObj& mesh, const char* name, uint32_t* nextId, bool withMaterial,
                            MorphTargetMaterial* material) {
  // Cleared before anything can fail, so an early return leaves the caller a null material and
  // mixed false, not stale values.
  if (material) *material = MorphTargetMaterial{};
  CrMPtrArray<CrMVertex> vertices;
  CollectSelected(mesh, CollectMode::kSelected, nullptr, nullptr, &vertices);
  if (CrFailed()) return nullptr;
  // Positions are gathered before the set exists, so running out of memory here leaves nothing to
  // undo.
  CrMArray<CrVec3> points;
  for (CrMVertex* v : vertices)
    if (!points.AddOrFail(v->position)) return nullptr;
  CrMMorphSet* set = mesh.NewMorphSet();
  if (!set) return nullptr;
  set->SetName(name);
  const auto undo = [&] {
    mesh.DeleteMorph(name);
    return nullptr;
  };
  // Counted in a local and written back only on success, so a failed call leaves *nextId alone.
  // From 10, three vertices take 10, 11 and 12, and 13 goes back.
  uint32_t id = *nextId;
  for (CrMVertex* v : vertices) {
    set->AddEntry(id++, v, &v->position);
    if (CrFailed()) return undo();
  }
  CrBox box;
  CrBoxFromPoints(points.Count(), points.Data(), &box);
  set->SetBounds(&box);
  if (withMaterial) {
    int32_t distinct = 0;
    CrMShader* used = mesh.MostUsedMaterial(&distinct);
    if (used) {
      set->SetShader(used);
      if (CrFailed()) return undo();
    }
    if (material) {
      material->material = used;
      material->mixed = distinct > 1;
    }
  }
  *nextId = id;
  return set;
}
