// The document's hit tests over its usable children and the yes/no questions that menus
// ask about its meshes.
#include "engine/document/DocumentQueries.h"
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/CommandSupport.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/document/commands/PartCommands.h"
#include "engine/model/CrMMeshObj.h"

namespace {

// The ray in the children's frame: through the document's derived (inverse) transform.
void MapRay(CrMObject* document, const CrVec3* p0, const CrVec3* p1, CrVec3* q0, CrVec3* q1) {
  CrMatrix inverse;
  // Children are placed relative to the document, so a ray given in the document's parent frame
  // must lose the document's own transform before a child can test it.
  document->GetDerivedTransform(&inverse);
  CrTransformPoint(&inverse, p0, q0);
  CrTransformPoint(&inverse, p1, q1);
}

}  // namespace

// Runs hit on each usable child and keeps the strictly nearest hit; keep(child) copies
// the extra outputs of a new best hit.
template <class Hit, class Keep>
static CrMObject* PickNearestOf(CrMDocObj* document, double* distance, Hit hit, Keep keep) {
  // best also serves as the flag for having a hit, so the starting 0.0 in bestDistance is never
  // compared. With children hit at 5, 3 and 3, the first is taken because best is null, the second
  // because 3 < 5, and the third is refused because 3 < 3 is false.
  CrMObject* best = nullptr;
  double bestDistance = 0.0;
  for (int32_t i = 0; i < document->GetChildCount(); ++i) {
    CrMObject* child = document->GetChild(i);
    if (!IsObjectPartShownAndEnabled(*document, child)) continue;
    double d = 0.0;
    CrMObject* found = hit(child, &d);
    // A failure in one child throws away the best hit found so far, and distance is still
    // unwritten at this point.
    if (CrErrorSet()) return nullptr;
    if (!found) continue;
    if (!best || d < bestDistance) {
      best = found;
      bestDistance = d;
      // This has to run before the next child is tested, since that test may overwrite the
      // caller's scratch outputs.
      keep();
    }
  }
  if (best) *distance = bestDistance;
  return best;
}

CrMObject* PickNearestA(CrMDocObj& doc, const CrVec3* p0, const CrVec3* p1, double* distance,
                        const CrPickOptions& options) {
  CrVec3 q0, q1;
  MapRay(&doc, p0, p1, &q0, &q1);
  return PickNearestOf(
      &doc, distance, [&](CrMObject* child, double* d) { return child->Pick(&q0, &q1, d, options); }, [] {});
}

CrMObject* PickNearestB(CrMDocObj& doc, double x, double y, const CrVec3* p0, const CrVec3* p1, double* distance,
                        uint8_t handle[7]) {
  CrVec3 q0, q1;
  MapRay(&doc, p0, p1, &q0, &q1);
  // The children all write into candidate, including one that is hit but lies farther away, so the
  // winner's seven bytes are saved in kept.
  uint8_t candidate[7] = {}, kept[7] = {};
  CrMObject* best = PickNearestOf(
      &doc, distance, [&](CrMObject* child, double* d) { return child->PickMarker(x, y, &q0, &q1, d, candidate); },
      [&] {
        for (int i = 0; i < 7; ++i) kept[i] = candidate[i];
      });
  // A miss leaves the caller's bytes alone, and a null handle means the caller wants just the
  // object.
  if (best && handle)
    for (int i = 0; i < 7; ++i) handle[i] = kept[i];
  return best;
}

CrMObject* PickNearestC(CrMDocObj& doc, const CrVec3* p0, const CrVec3* p1, double* distance) {
  CrVec3 q0, q1;
  MapRay(&doc, p0, p1, &q0, &q1);
  return PickNearestOf(
      &doc, distance, [&](CrMObject* child, double* d) { return child->PickPoint(&q0, &q1, d); }, [] {});
}

CrMObject* PickNearestD(CrMDocObj& doc, const CrVec3* p0, const CrVec3* p1, double* distance, uint32_t* outA,
                        uint32_t* outB) {
  CrVec3 q0, q1;
  MapRay(&doc, p0, p1, &q0, &q1);
  // a and b are scratch for whichever child is being tested; keptA and keptB change just when that
  // child becomes the nearest.
  uint32_t a = 0, b = 0, keptA = 0, keptB = 0;
  CrMObject* best = PickNearestOf(
      &doc, distance, [&](CrMObject* child, double* d) { return child->PickDetailed(&q0, &q1, d, &a, &b); },
      [&] {
        keptA = a;
        keptB = b;
      });
  if (best) {
    if (outA) *outA = keptA;
    if (outB) *outB = keptB;
  }
  return best;
}

// Unlike the nearest-hit tests, this compares nothing: each usable child gets the same three
// values in child order until one records an error.
void ForwardPickHook(CrMDocObj& doc, uint32_t a, uint32_t b, uint32_t c) {
  for (int32_t i = 0; i < doc.GetChildCount(); ++i) {
    CrMObject* child = doc.GetChild(i);
    if (!IsObjectPartShownAndEnabled(doc, child)) continue;
    child->PickCollect(a, b, c);
    if (CrErrorSet()) return;
  }
}

void CollectMeshesOfPart(CrMDocObj& doc, int32_t part, CrMMeshArray* meshes) {
  // Collecting into a local list first means a failed collection adds nothing to meshes. A failed
  // append later keeps those already added.
  CrMMeshArray all;
  doc.CollectMeshObjects(&doc, &all);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : all) {
    if (mesh->GetPartIndex() != part) continue;
    if (!AppendOrRecordNoMemory(meshes, mesh)) return;
  }
}

bool AnyMeshSmooth(CrMDocObj& doc) {
  CrMMeshArray meshes;
  doc.CollectMeshObjects(&doc, &meshes);
  for (CrMMeshObj* mesh : meshes)
    if (mesh->IsSmooth()) return true;
  return false;
}

int32_t MarkedMeshesSmoothState(CrMDocObj& doc) {
  CrMMeshArray meshes;
  doc.CollectMeshObjects(&doc, &meshes);
  int32_t state = 0;
  for (CrMMeshObj* mesh : meshes) {
    // The mark is read from the top-level object, so a mesh deep inside a marked group counts even
    // when it carries no mark itself.
    CrMObject* top = GetTopLevelAncestor(doc, mesh);
    if (!top || !top->IsMarked()) continue;
    // Bit 1 stands for a plain mesh and bit 2 for a smooth one. A plain mesh followed by a smooth
    // one gives 0 | 1 = 1, then 1 | 2 = 3.
    state |= mesh->IsSmooth() ? 2 : 1;
  }
  return state;
}

bool AnySelectedMeshSmooth(CrMDocObj& doc) {
  CrMMeshArray meshes;
  CollectSelectedMeshObjects(doc, &meshes);
  for (CrMMeshObj* mesh : meshes)
    if (mesh->IsSmooth()) return true;
  return false;
}

bool AnySelectedMeshHasFaces(CrMDocObj& doc) {
  CrMMeshArray meshes;
  CollectSelectedMeshObjects(doc, &meshes);
  for (CrMMeshObj* mesh : meshes)
    if (mesh->HasFaces()) return true;
  return false;
}
