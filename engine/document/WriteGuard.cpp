/*
 * Walks a document's objects and stops at the first state that would not read back.
 * CheckDocumentReadsBack tests the unit, then each object's placement, a mesh's vertices and a
 * bone object's sections, and ends with the document's own check of its bone objects. The two
 * helpers for meshes and bones only answer true or false; Refuse turns a false answer into the
 * recorded error.
 */
#include "engine/document/WriteGuard.h"

#include <cmath>

#include "engine/base/CrError.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/Units.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMVertex.h"

namespace {

bool VerticesAreNumbers(const CrMMeshObj& mesh) {
  if (!mesh.VertexList()) return true;
  for (CrMVertex* v : *mesh.VertexList())
    if (!CrVecIsFinite(v->position)) return false;
  return true;
}

// What the reader of a bone object's sections checks of their counts and indices.
bool BoneSectionsRead(CrMBoneObj& bones) {
  int32_t lines = 0;
  bones.CountElements(nullptr, &lines, nullptr, nullptr);
  const int32_t records = bones.BoneRecords().Count();
  if (records != 0 && records != lines) return false;
  if (bones.Influences().Count() != bones.RestPositions().Count()) return false;
  for (const CrVec3& p : bones.RestPositions())
    if (!CrVecIsFinite(p)) return false;
  for (const CrMBoneRecord& record : bones.BoneRecords()) {
    // Two finite ends can lie so far apart that their distance overflows, so the length is tested
    // too.
    if (!CrVecIsFinite(record.restHead) || !CrVecIsFinite(record.restTail) ||
        !std::isfinite(CrPointDistance(&record.restHead, &record.restTail)) || !std::isfinite(record.start) ||
        !std::isfinite(record.end) || !std::isfinite(record.blendDistance) || !std::isfinite(record.twist) ||
        !CrMatIsFinite(record.pose))
      return false;
  }
  for (const CrMBoneInfluence& influence : bones.Influences()) {
    // The count must be in range before the loop uses it to index bone. With 0 records only an
    // influence with count 0 passes, since index 0 is already >= records.
    if (influence.count < 0 || influence.count > CrMBoneInfluence::kMaxItems) return false;
    for (int32_t k = 0; k < influence.count; ++k)
      if (influence.bone[k] < 0 || influence.bone[k] >= records) return false;
  }
  return true;
}

bool Refuse() {
  CrSetError(kCrErrDamaged);
  return false;
}

}  // namespace

bool CheckDocumentReadsBack(CrMDocObj& doc) {
  // An error already set stays as recorded, and a failure seen further down then comes from this
  // check.
  if (CrFailed()) return false;
  if (doc.GetUnitIndex() < 0 || doc.GetUnitIndex() > kMaxUnitIndex) return Refuse();
  CrMObjectArray objects;
  CollectAllObjects(doc, &doc, &objects);
  if (CrFailed()) return false;
  for (CrMObject* object : objects) {
    if (object == &doc) continue;
    CrMatrix m;
    object->GetTransform(&m);
    if (!CrPlacementReadsBack(m)) return Refuse();
    if (object->GetKind() != kCrObjMesh) continue;
    auto* mesh = static_cast<CrMMeshObj*>(object);
    if (!VerticesAreNumbers(*mesh)) return Refuse();
    if (mesh->IsBoneObject() && !BoneSectionsRead(*static_cast<CrMBoneObj*>(mesh))) return Refuse();
  }
  // The result is taken from the error state, which was clear until here.
  doc.CheckBoneObjects();
  return !CrFailed();
}
