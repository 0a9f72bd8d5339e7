// A row of the sweep along a path of lines.
#include "engine/modeling/construction/ChainSweep.h"

#include "engine/base/CrError.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMVertex.h"
#include "engine/modeling/selection/Selection.h"

void SweepSelectedLinesOneRow(CrMMeshObj& mesh, CrMShader* shader) {
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMVertex> vertices;
  CollectSelected(mesh, CollectMode::kSelected, nullptr, &lines, &vertices);
  if (CrFailed()) return;
  // Only lines whose two ends are selected make a row, and only lines with a free side.
  CrMPtrArray<CrMLine> row;
  for (CrMLine* l : lines) {
    if (!(l->endA->flags & CrMVertex::kSelected) || !(l->endB->flags & CrMVertex::kSelected)) continue;
    if (l->faceAB && l->faceBA) {
      CrSetNotice(kCrNoticeDeclined);
      return;
    }
    if (!row.AddOrFail(l)) return;
  }
  if (row.IsEmpty()) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  // The row's ends, each once: they are copied.
  CrMPtrArray<CrMVertex> ends;
  for (CrMLine* l : row)
    for (CrMVertex* v : {l->endA, l->endB})
      if (!ends.Contains(v) && !ends.AddOrFail(v)) return;
  for (CrMVertex* v : ends) {
    mesh.TouchVertexNeighbourhood(v);
    if (CrFailed()) return;
  }
  // The copies, found through the vertices' scratch links while the row is built.
  auto clearLinks = [&] {
    for (CrMVertex* v : ends) v->ClearScratchLink();
  };
  for (CrMVertex* v : ends) {
    CrMVertex* copy = mesh.NewVertexAt(v->position);
    if (!copy) {
      if (!CrFailed()) CrSetNoMemory();
      clearLinks();
      return;
    }
    copy->flags = v->flags & ~CrMVertex::kSelected;
    v->EditWork().scratchLink = copy;
  }
  for (CrMLine* l : row) {
    // The quad runs against the face already beside the line (along the line's direction
    // A to B when its face AB is free, else from B to A).
    CrMVertex* a = l->faceAB ? l->endB : l->endA;
    CrMVertex* b = l->faceAB ? l->endA : l->endB;
    CrMVertex* a2 = a->Work().scratchLink;
    CrMVertex* b2 = b->Work().scratchLink;
    if (!mesh.NewFaceFromVertices(a, b, b2, shader) || !mesh.NewFaceFromVertices(a, b2, a2, shader)) {
      clearLinks();
      return;
    }
    if (CrMLine* diagonal = a->FindLineTo(b2)) diagonal->flags |= CrMLine::kQuadDiagonal;
  }
  // The selection moves on to the new row.
  for (CrMLine* l : row) {
    l->Deselect();
    if (CrMLine* copy = l->endA->Work().scratchLink->FindLineTo(l->endB->Work().scratchLink))
      copy->flags |= CrMLine::kSelected;
  }
  for (CrMVertex* v : vertices) v->flags &= ~CrMVertex::kSelected;
  for (CrMVertex* v : ends) v->Work().scratchLink->flags |= CrMVertex::kSelected;
  clearLinks();
  mesh.InvalidateSelectionCache();
}
