// The selection seen by connected parts.
#include "engine/modeling/selection/SelectedParts.h"

#include "engine/base/CrError.h"
#include "engine/model/CrMVertex.h"
#include "engine/modeling/selection/PartCollection.h"
#include "engine/modeling/selection/Selection.h"

// Only the first selected vertex's part is walked: a selected vertex left without the mark lies in
// another part. With A and B in one part and C in another, the walk from A marks B but not C, so
// the answer is true. A failure answers false.
bool FindVertexInOtherComponent(CrMMeshObj& mesh) {
  CrMPtrArray<CrMVertex> selected;
  CollectSelected(mesh, CollectMode::kSelected, nullptr, nullptr, &selected);
  if (CrFailed() || selected.Count() < 2) return false;
  // CollectPart takes the stamp's current value as its mark, so the stamp moves on first, and
  // again after the loop has read the ids.
  mesh.TouchRevision();
  const int32_t mark = mesh.GetRevision();
  CollectPartWithRings(mesh, selected[0], nullptr, nullptr, nullptr);
  bool other = false;
  for (CrMVertex* v : selected)
    if (v->id != mark) other = true;
  mesh.TouchRevision();
  return !CrFailed() && other;
}

void SelectedComponentOperation(CrMMeshObj& mesh, CrMPtrArray<CrMFace>* faces) {
  CrMPtrArray<CrMVertex> selected;
  CollectSelected(mesh, CollectMode::kSelected, nullptr, nullptr, &selected);
  if (CrFailed() || selected.IsEmpty()) return;
  CrMPtrArray<CrMVertex> vertices;
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMFace> partFaces;
  mesh.TouchRevision();
  const int32_t mark = mesh.GetRevision();
  // The walks share one mark and one set of arrays, so two selected vertices of the same part add
  // that part once.
  for (CrMVertex* v : selected) {
    // A vertex of a part already walked carries the mark.
    if (v->id == mark) continue;
    CollectPartWithRings(mesh, v, &vertices, &lines, &partFaces);
    if (CrFailed()) break;
  }
  // The stamp moves on even after a failed walk, before the error is looked at.
  mesh.TouchRevision();
  if (CrFailed()) return;
  SelectElements(mesh, &partFaces, &lines, &vertices);
  if (CrFailed() || !faces) return;
  for (CrMFace* f : partFaces)
    if (!faces->AddOrFail(f)) return;
}

void SelectionStep(CrMMeshObj& mesh) {
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMVertex> vertices;
  CollectSelected(mesh, CollectMode::kGrown, nullptr, &lines, &vertices);
  if (CrFailed()) return;
  SelectElements(mesh, nullptr, &lines, &vertices);
}

void SelectWholeMesh(CrMMeshObj& mesh) {
  CrMPtrArray<CrMFace> faces;
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMVertex> vertices;
  CollectAll(mesh, &faces, &lines, &vertices);
  if (CrFailed()) return;
  SelectElements(mesh, &faces, &lines, &vertices);
}
