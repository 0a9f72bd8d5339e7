#include "engine/modeling/selection/ElementSelectionPieces.h"

#include "engine/base/CrError.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMVertex.h"
#include "engine/modeling/construction/Extrusion.h"
#include "engine/modeling/division/Collapse.h"
#include "engine/modeling/division/CollapseLineOperations.h"
#include "engine/modeling/division/DegenerateQuads.h"

namespace {

const CrMPtrArray<CrMFace> kNoFaces;

// A vertex that goes lets its partner go of it first, so that nothing left in the
// document points at a removed vertex. The vertex keeps its own link: an undo brings it
// back together with the partner's backup.
bool ReleasePartner(CrMMeshObj& mesh, CrMVertex* v) {
  CrMVertex* partner = v->mirrorPartner;
  if (!partner || partner == v || !CrIsLiveElement(partner) || partner->mirrorPartner != v) return true;
  if (mesh.OwnsElement(partner, nullptr, nullptr)) {
    partner->Backup();
    if (CrFailed()) return false;
  }
  partner->mirrorPartner = nullptr;
  return true;
}

// What removing a vertex changes besides itself: its ring, the line it lies on with the
// other vertices on that line, and its partner.
bool TouchLoneVertex(CrMMeshObj& mesh, CrMVertex* v) {
  v->BackupRing();
  if (CrMLine* on = v->Work().lineOn) {
    on->BackUp();
    int64_t budget = int64_t{CrMVertex::ExistingCount()} + 1;
    for (CrMVertex* u = on->Work().attached; u && budget > 0 && !CrFailed(); u = u->Work().nextOnLine, --budget)
      u->Backup();
  }
  return !CrFailed() && ReleasePartner(mesh, v);
}

}  // namespace

bool HasFaceWithLinesInside(const CrMPtrArray<CrMFace>* faces) {
  if (!faces) return false;
  for (const CrMFace* f : *faces)
    if (f->Work().linkList && f->Work().linkList->Count() > 0) return true;
  return false;
}

CrMMeshObj* MakeMeshFromElements(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines,
                                 const CrMPtrArray<CrMVertex>* /*vertices*/) {
  // The vertices given come along as corners and ends; one without any of the lines
  // given has nothing to stand on in a mesh, which holds no vertex without lines.
  const bool anyFace = faces && !faces->IsEmpty();
  const bool anyLine = lines && !lines->IsEmpty();
  if (HasFaceWithLinesInside(faces) || (!anyFace && !anyLine)) {
    CrSetNotice(kCrNoticeDeclined);
    return nullptr;
  }
  // A line that meets a copied face at an end without being one of its sides would stand
  // beside the face's fan as a wire, which no vertex may have: it stays out.
  CrMPtrArray<CrMLine> wires;
  if (anyLine) {
    const int32_t mark = mesh.TakeFreshMark();
    if (anyFace) {
      for (CrMFace* f : *faces) {
        CrMLine* sides[3];
        CrMVertex* corners[3];
        f->GetLines(sides);
        f->GetVertices(corners);
        for (CrMLine* l : sides) l->id = mark;
        for (CrMVertex* v : corners) v->id = mark;
      }
    }
    for (CrMLine* l : *lines) {
      if (l->id == mark || l->endA->id == mark || l->endB->id == mark) continue;
      if (!wires.AddOrFail(l)) return nullptr;
    }
    mesh.TouchRevision();
  }
  if (!anyFace && wires.IsEmpty()) {
    CrSetNotice(kCrNoticeDeclined);
    return nullptr;
  }
  CrMMeshObj* piece = CopyFacesToNewMesh(mesh, anyFace ? *faces : kNoFaces, wires);
  if (!piece && !CrErrorSet()) CrSetNoMemory();
  return piece;
}

void RemoveCollectedElements(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines,
                             const CrMPtrArray<CrMVertex>* vertices) {
  if (HasFaceWithLinesInside(faces)) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  const bool anyFace = faces && !faces->IsEmpty();
  const bool anyLine = lines && !lines->IsEmpty();
  const bool anyVertex = vertices && !vertices->IsEmpty();
  if (!anyFace && !anyLine && !anyVertex) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  mesh.BeginEdit();
  if (CrFailed()) return;

  // What goes is settled before anything changes: the faces, then every line given or
  // bounding one of them that no face outside them holds, then the vertices given that
  // have no line at all (the ends of going lines follow those lines by themselves).
  CrMPtrArray<CrMFace> goingFaces;
  CrMPtrArray<CrMLine> goingLines;
  CrMPtrArray<CrMVertex> loneVertices;
  const int32_t faceMark = mesh.TakeFreshMark();
  if (faces) {
    for (CrMFace* f : *faces) {
      if (!CrIsLiveElement(f) || f->id == faceMark) continue;
      f->id = faceMark;
      if (!goingFaces.AddOrFail(f)) return;
    }
  }
  const int32_t lineMark = mesh.TakeFreshMark();
  auto consider = [&](CrMLine* l) {
    if (!CrIsLiveElement(l) || l->id == lineMark) return true;
    if ((l->faceAB && l->faceAB->id != faceMark) || (l->faceBA && l->faceBA->id != faceMark)) return true;
    l->id = lineMark;
    return goingLines.AddOrFail(l);
  };
  for (CrMFace* f : goingFaces) {
    CrMLine* sides[3];
    f->GetLines(sides);
    for (CrMLine* s : sides)
      if (!consider(s)) return;
  }
  if (lines) {
    for (CrMLine* l : *lines)
      if (!consider(l)) return;
  }
  if (vertices) {
    const int32_t vertexMark = mesh.TakeFreshMark();
    for (CrMVertex* v : *vertices) {
      if (!CrIsLiveElement(v) || v->lineCount != 0 || v->id == vertexMark) continue;
      v->id = vertexMark;
      if (!loneVertices.AddOrFail(v)) return;
    }
  }

  // The faces, keeping their lines for now; what stays round them is tidied at the end.
  CrMPtrArray<CrMVertex> touchedVertices;
  CrMPtrArray<CrMLine> touchedLines;
  const int32_t touchMark = mesh.TakeFreshMark();
  for (CrMFace* f : goingFaces) {
    CrMLine* sides[3];
    CrMVertex* corners[3];
    f->GetLines(sides);
    f->GetVertices(corners);
    for (CrMLine* s : sides) {
      if (s->id == touchMark) continue;
      s->MarkTwinsWithId(touchMark, &touchedLines);
      if (CrFailed()) return;
    }
    f->BackUp();
    if (CrFailed()) return;
    for (CrMVertex* c : corners)
      if (TouchRingStars(mesh, c) == kCrStateFailed || !touchedVertices.AddOrFail(c)) return;
    if (RemoveFaceKeepLines(mesh, f) == kCrStateFailed) return;
  }
  // The lines, each taking the ends it leaves without lines along.
  for (CrMLine* l : goingLines) {
    if (!CrIsLiveElement(l) || l->HasFace()) continue;
    for (CrMVertex* end : {l->endA, l->endB}) {
      if (TouchRingStars(mesh, end) == kCrStateFailed || !touchedVertices.AddOrFail(end)) return;
      if (end->lineCount == 1 && !TouchLoneVertex(mesh, end)) return;
    }
    l->Remove(CrLoneVertex::kRemove);
  }
  for (CrMVertex* v : loneVertices) {
    if (!CrIsLiveElement(v) || v->lineCount != 0) continue;
    if (!TouchLoneVertex(mesh, v)) return;
    v->Remove();
  }

  // Half a quad is a triangle: its diagonal shows.
  ShowOpenDiagonals(mesh, touchedLines);
  if (CrFailed()) return;
  CrMPtrArray<CrMVertex> liveVertices;
  CrMPtrArray<CrMLine> liveLines;
  for (CrMVertex* v : touchedVertices)
    if (CrIsLiveElement(v) && !liveVertices.AddOrFail(v)) return;
  for (CrMLine* l : touchedLines)
    if (CrIsLiveElement(l) && !liveLines.AddOrFail(l)) return;
  TidyVerticesAndLines(mesh, &liveVertices, &liveLines);
  if (CrFailed()) return;
  mesh.UpdateMirroredFlag();
  mesh.MarkShapeChanged();
}
