// The document's display-cache pass, its hit tests over the usable children and the
// yes/no questions that menus ask about its meshes.
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/model/CrMMeshObj.h"

// Serves drawing, picking and menus by walking either the direct children or a collected list of
// meshes. The display pass compares what the caller needs with the flags already held, does the
// missing work and stores the flags last, so an error return leaves them as they were. The four
// nearest-hit methods share one path: MapRay converts the ray once, then PickNearestOf tries each
// usable child and retains the best answer. The smooth and face questions stop at the first mesh
// that settles them.
void CrMDocObj::UpdateDisplayCaches(uint8_t needA, uint8_t needB, uint8_t needC) {
  uint8_t doneA = 0, doneB = 0, doneC = 0;
  GetDisplayCacheFlags(&doneA, &doneB, &doneC);
  // A need counts only when it is exactly 1, and work already flagged as done is not repeated.
  const bool doA = needA == 1 && !doneA;
  const bool doB = needB == 1 && !doneB;
  const bool doC = needC == 1 && !doneC;
  if (!doA && !doB && !doC) return;

  // The list is a member that outlives the call, so it must be emptied before collecting or meshes
  // from an earlier pass would stay in it.
  CrMMeshArray& meshes = cacheMeshes_;
  meshes.Empty();
  CollectMeshObjects(this, &meshes);
  if (CrErrorSet()) return;
  const int32_t levels = gEngine.settings ? gEngine.settings->smoothLevels : 2;
  const bool animated = AnimList()->TrackCount() > 0;
  bool surfacesBuilt = true;
  for (CrMMeshObj* mesh : meshes) {
    const bool smooth = mesh->IsSmooth();
    // A governs plain meshes and B smooth ones; with B and C both due, a smooth mesh is rebuilt
    // first and its surface built afterwards.
    if ((!smooth && doA) || (smooth && doB)) {
      mesh->RebuildDisplayData();
      if (CrErrorSet()) return;
    }
    if (smooth && doC) {
      if (!mesh->BuildSmoothSurface(levels, animated)) surfacesBuilt = false;
      if (CrErrorSet()) return;
    }
  }
  // A smooth surface that could not be built leaves C clear, so that it is asked for
  // again rather than taken as done.
  SetDisplayCacheFlags(doA ? 1 : doneA, doB ? 1 : doneB, (doC && surfacesBuilt) ? 1 : doneC);
}

namespace {

// The ray in the children's frame: through the document's derived (inverse) transform.
void MapRay(CrMObject* document, const CrVec3* p0, const CrVec3* p1, CrVec3* q0, CrVec3* q1) {
  CrMatrix inverse;
  document->GetDerivedTransform(&inverse);
  CrTransformPoint(&inverse, p0, q0);
  CrTransformPoint(&inverse, p1, q1);
}

}  // namespace

// Runs hit on each usable child and keeps the strictly nearest hit; keep(child) copies
// the extra outputs of a new best hit.
template <class Hit, class Keep>
static CrMObject* PickNearestOf(CrMDocObj* document, double* distance, Hit hit, Keep keep) {
  CrMObject* best = nullptr;
  double bestDistance = 0.0;
  for (int32_t i = 0; i < document->GetChildCount(); ++i) {
    CrMObject* child = document->GetChild(i);
    if (!document->IsObjectPartShownAndEnabled(child)) continue;
    double d = 0.0;
    CrMObject* found = hit(child, &d);
    if (CrErrorSet()) return nullptr;
    if (!found) continue;
    // Ties stay with the earlier child: distances 5, 3, 3 pick the second child.
    if (!best || d < bestDistance) {
      best = found;
      bestDistance = d;
      // This must run before the next child is tried, since that hit call may overwrite the shared
      // scratch outputs.
      keep();
    }
  }
  // On a miss or an error the caller's distance is left untouched.
  if (best) *distance = bestDistance;
  return best;
}

CrMObject* CrMDocObj::PickNearestA(const CrVec3* p0, const CrVec3* p1, double* distance, const CrPickOptions& options) {
  CrVec3 q0, q1;
  MapRay(this, p0, p1, &q0, &q1);
  return PickNearestOf(
      this, distance, [&](CrMObject* child, double* d) { return child->Pick(&q0, &q1, d, options); }, [] {});
}

CrMObject* CrMDocObj::PickNearestB(double x, double y, const CrVec3* p0, const CrVec3* p1, double* distance,
                                   uint8_t handle[7]) {
  CrVec3 q0, q1;
  MapRay(this, p0, p1, &q0, &q1);
  // Each child writes into candidate, so a farther child tried later cannot spoil the handle saved
  // in kept.
  uint8_t candidate[7] = {}, kept[7] = {};
  // x and y go to the children unchanged; only the ray is mapped.
  CrMObject* best = PickNearestOf(
      this, distance, [&](CrMObject* child, double* d) { return child->PickMarker(x, y, &q0, &q1, d, candidate); },
      [&] {
        for (int i = 0; i < 7; ++i) kept[i] = candidate[i];
      });
  if (best && handle)
    for (int i = 0; i < 7; ++i) handle[i] = kept[i];
  return best;
}

CrMObject* CrMDocObj::PickNearestC(const CrVec3* p0, const CrVec3* p1, double* distance) {
  CrVec3 q0, q1;
  MapRay(this, p0, p1, &q0, &q1);
  return PickNearestOf(
      this, distance, [&](CrMObject* child, double* d) { return child->PickPoint(&q0, &q1, d); }, [] {});
}

CrMObject* CrMDocObj::PickNearestD(const CrVec3* p0, const CrVec3* p1, double* distance, uint32_t* outA,
                                   uint32_t* outB) {
  CrVec3 q0, q1;
  MapRay(this, p0, p1, &q0, &q1);
  uint32_t a = 0, b = 0, keptA = 0, keptB = 0;
  CrMObject* best = PickNearestOf(
      this, distance, [&](CrMObject* child, double* d) { return child->PickDetailed(&q0, &q1, d, &a, &b); },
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

// No nearest hit is sought here: every usable child gets the call, in child order, until an error
// stops the loop.
void CrMDocObj::ForwardPickHook(uint32_t a, uint32_t b, uint32_t c) {
  for (int32_t i = 0; i < GetChildCount(); ++i) {
    CrMObject* child = GetChild(i);
    if (!IsObjectPartShownAndEnabled(child)) continue;
    child->PickCollect(a, b, c);
    if (CrErrorSet()) return;
  }
}

void CrMDocObj::CollectMeshesOfPart(int32_t part, CrMMeshArray* meshes) {
  // Collecting into a local list leaves the caller's entries in place; matches are appended behind
  // them.
  CrMMeshArray all;
  CollectMeshObjects(this, &all);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : all) {
    if (mesh->GetPartIndex() != part) continue;
    if (!Append(meshes, mesh)) return;
  }
}

bool CrMDocObj::AnyMeshSmooth() {
  CrMMeshArray meshes;
  CollectMeshObjects(this, &meshes);
  for (CrMMeshObj* mesh : meshes)
    if (mesh->IsSmooth()) return true;
  return false;
}

// Returns a bit mask: 0 for no marked mesh, 1 for plain only, 2 for smooth only, and 3 when both
// occur (1 | 2).
int32_t CrMDocObj::MarkedMeshesSmoothState() {
  CrMMeshArray meshes;
  CollectMeshObjects(this, &meshes);
  int32_t state = 0;
  for (CrMMeshObj* mesh : meshes) {
    // The mark is read from the top-level ancestor, so a mesh inside a marked group counts even if
    // unmarked itself.
    CrMObject* top = GetTopLevelAncestor(mesh);
    if (!top || !top->IsMarked()) continue;
    state |= mesh->IsSmooth() ? 2 : 1;
  }
  return state;
}

bool CrMDocObj::AnySelectedMeshSmooth() {
  CrMMeshArray meshes;
  CollectSelectedMeshObjects(*this, &meshes);
  for (CrMMeshObj* mesh : meshes)
    if (mesh->IsSmooth()) return true;
  return false;
}

bool CrMDocObj::AnySelectedMeshHasFaces() {
  CrMMeshArray meshes;
  CollectSelectedMeshObjects(*this, &meshes);
  for (CrMMeshObj* mesh : meshes)
    if (mesh->HasFaces()) return true;
  return false;
}
