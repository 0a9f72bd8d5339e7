// Connected parts as units: gathering, reversal, deletion, removal, extraction and the
// split into one mesh per part.
#include "engine/modeling/selection/ConnectedParts.h"

#include <algorithm>

#include "engine/base/CrError.h"
#include "engine/model/CrMMeshObjLists.h"
#include "engine/model/CrMNewCopy.h"
#include "engine/modeling/selection/ElementGroups.h"
#include "engine/modeling/selection/PartCollection.h"
#include "engine/modeling/selection/Selection.h"

namespace {

bool Marked(const CrMElement* e, int32_t mark) { return e && e->id == mark; }

// The part of v (rings followed) joins the mark unless v carries it already; answers
// whether it did.
bool JoinPart(CrMMeshObj& mesh, CrMVertex* v, CrMPtrArray<CrMVertex>* vertices, CrMPtrArray<CrMLine>* lines,
              CrMPtrArray<CrMFace>* faces) {
  if (!v || v->id == mesh.GetRevision()) return false;
  CollectPartWithRings(mesh, v, vertices, lines, faces);
  return true;
}

// A vertex lying on a line, or a line lying inside a face, with one side carrying the
// mark and the other not: the marked elements cannot leave the mesh alone.
bool TiedAcrossMark(const CrMMeshObj& mesh, int32_t mark) {
  for (const CrMElement* e = mesh.VertexList()->First(); e; e = CrNextAsking(e)) {
    const auto* v = static_cast<const CrMVertex*>(e);
    if (v->Work().lineOn && Marked(v, mark) != Marked(v->Work().lineOn, mark)) return true;
  }
  for (const CrMElement* e = mesh.LineList()->First(); e; e = CrNextAsking(e)) {
    const auto* l = static_cast<const CrMLine*>(e);
    if (l->Work().faceLink && l->Work().faceLink->face && Marked(l, mark) != Marked(l->Work().faceLink->face, mark))
      return true;
  }
  return false;
}

// Mirror partners that would point across the cut lose each other: the vertices outside
// the mark let go of partners inside it (backed up first when backup is set).
void ReleasePartnersInto(CrMMeshObj& mesh, int32_t mark, bool backup) {
  CrForEachElement(mesh.VertexList(), [&](CrMVertex* v) {
    if (CrFailed() || Marked(v, mark) || !Marked(v->mirrorPartner, mark)) return;
    if (backup) {
      v->Backup();
      if (CrFailed()) return;
    }
    v->mirrorPartner = nullptr;
  });
}

// The stored face list forgets the faces carrying the mark.
void ForgetStoredFaces(CrMMeshObj& mesh, int32_t mark) {
  CrMPtrArray<CrMFace>* stored = mesh.StoredFaces();
  for (int32_t i = stored->Count() - 1; i >= 0; --i)
    if (Marked((*stored)[i], mark)) stored->RemoveAt(i);
}

// Moves the elements of source that carry mark to the front of target, where they go to
// removed when removed.
template <class T>
void MoveMarkedElements(CrMElemList<T>* source, CrMElemList<T>* target, CrMElemList<T>* removed, int32_t mark) {
  CrForEachElement(source, [&](T* e) {
    if (e->id != mark) return;
    CrMElemList<T>::Unlink(e);
    e->SetRemovedList(removed);
    target->PushFront(e);
  });
}

// The vertex is one of the mesh's live vertices.
bool IsMeshVertex(const CrMMeshObj& mesh, const CrMVertex* v) {
  return v && CrIsLiveElement(v) && mesh.OwnsElement(v, nullptr, nullptr);
}

CrMVertex* FirstCorner(const CrMFace* f) {
  CrMVertex* c[3];
  f->GetVertices(c);
  return c[0];
}

// The parts of faces (rings not followed), each once; reverse says which to turn round.
template <class Reverse>
void ReversePartsOf(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>& faces, Reverse&& reverse) {
  const int32_t done = mesh.TakeFreshMark();
  for (CrMFace* f : faces) {
    if (f->id == done) continue;
    CrMPtrArray<CrMLine> lines;
    CrMPtrArray<CrMFace> partFaces;
    CollectPartNoRings(mesh, FirstCorner(f), nullptr, &lines, &partFaces);
    mesh.TouchRevision();
    if (CrErrorSet()) return;
    if (reverse(partFaces)) {
      ReverseLines(mesh, lines.Count(), lines.Data());
      if (CrErrorSet()) return;
    }
    for (CrMFace* g : partFaces) g->id = done;
  }
  mesh.MarkShapeChanged();
}

// After a part has left: each vertex keeps a mirror partner only when it lies in the
// same mesh. Every mesh numbers its vertices with a value of its own above every id and
// stamp of them all, so that the meshes' stamps, which started equal, cannot mix up.
void ReleaseForeignPartners(CrMMeshObj* const* meshes, int32_t count) {
  int32_t top = 0;
  for (int32_t k = 0; k < count; ++k) top = std::max(top, meshes[k]->GetRevision());
  for (int32_t k = 0; k < count; ++k)
    CrForEachElement(meshes[k]->VertexList(), [&](CrMVertex* v) { v->id = top + 1 + k; });
  for (int32_t k = 0; k < count; ++k) {
    CrForEachElement(meshes[k]->VertexList(), [&](CrMVertex* v) {
      if (v->mirrorPartner && v->mirrorPartner->id != top + 1 + k) v->mirrorPartner = nullptr;
    });
  }
  for (int32_t k = 0; k < count; ++k) meshes[k]->SetRevision(top + count + 1);
}

// Moves every element carrying mark into a new mesh (see ExtractPart); the caller has
// closed the edit step and marked the part. Mirror partners are left to the caller.
CrMMeshObj* MoveMarkedToNewMesh(CrMMeshObj& mesh, int32_t mark) {
  CrMMeshObj* part = CrFillNewCopy(new CrMMeshObj, [](CrMMeshObj*) {});
  if (!part) return nullptr;
  part->SetTolerance(mesh.GetTolerance());
  part->SetMirrored(mesh.IsMirrored() ? 1 : 0);
  part->SetRevision(mesh.GetRevision());

  // The materials first: they are the only step that can fail, and until they are all
  // copied nothing has left this mesh. Each source material forwards to its copy.
  bool failed = false;
  CrForEachElement(mesh.ShaderList(), [&](CrMShader* s) {
    if (failed || s->id != mark) return;
    CrMShader* copy = s->CloneAsBackup();
    if (!copy) {
      failed = true;
      return;
    }
    copy->SetForward(nullptr);
    copy->SetRemovedList(part->RemovedShaders());
    part->ShaderList()->PushFront(copy);
  });
  if (failed) {
    CrForEachElement(mesh.ShaderList(), [&](CrMShader* s) {
      if (s->id == mark) s->SetForward(nullptr);
    });
    delete part;
    return nullptr;
  }

  ForgetStoredFaces(mesh, mark);
  MoveMarkedElements(mesh.VertexList(), part->VertexList(), part->RemovedVertices(), mark);
  MoveMarkedElements(mesh.LineList(), part->LineList(), part->RemovedLines(), mark);
  MoveMarkedElements(mesh.FaceList(), part->FaceList(), part->RemovedFaces(), mark);
  MoveMarkedElements(mesh.GroupList(), part->GroupList(), part->RemovedGroups(), mark);
  CrForEachElement(part->FaceList(), [](CrMFace* f) {
    if (f->shader) f->SetShader(static_cast<CrMShader*>(f->shader->GetForward()));
  });
  CrForEachElement(mesh.ShaderList(), [&](CrMShader* s) {
    if (s->id == mark) s->SetForward(nullptr);
  });
  mesh.InvalidateSelectionCache();
  part->InvalidateSelectionCache();
  mesh.MarkShapeChanged();
  part->MarkShapeChanged();
  return part;
}

// Marks v's part with its groups and ties and moves it into a new mesh.
CrMMeshObj* ExtractMarkedPart(CrMMeshObj& mesh, CrMVertex* v) {
  mesh.TouchRevision();
  const int32_t mark = mesh.GetRevision();
  CollectPartWithGroups(mesh, v, nullptr, nullptr, nullptr, nullptr);
  mesh.TouchRevision();
  if (CrErrorSet()) return nullptr;
  return MoveMarkedToNewMesh(mesh, mark);
}

}  // namespace

void CollectPartWithGroups(CrMMeshObj& mesh, CrMVertex* v, CrMPtrArray<CrMVertex>* vertices,
                           CrMPtrArray<CrMLine>* lines, CrMPtrArray<CrMFace>* faces,
                           CrMPtrArray<CrMShader>* materials) {
  const int32_t mark = mesh.GetRevision();
  CollectPartWithRings(mesh, v, vertices, lines, faces);
  if (CrErrorSet()) return;
  // Each round marks the group trees of what is gathered and gathers the parts that
  // share them or are tied to it; a round that gathers nothing ends the walk. Every
  // round but the last gathers at least one vertex, so the rounds are bounded.
  for (bool grew = true; grew;) {
    grew = false;
    for (CrMElement* e = mesh.VertexList()->First(); e; e = CrNextAsking(e)) {
      auto* u = static_cast<CrMVertex*>(e);
      if (u->id == mark && u->group && u->group->id != mark) CollectGroupTree(mesh, u->group, nullptr);
    }
    for (CrMElement* e = mesh.LineList()->First(); e; e = CrNextAsking(e)) {
      auto* l = static_cast<CrMLine*>(e);
      if (l->id == mark && l->group && l->group->id != mark) CollectGroupTree(mesh, l->group, nullptr);
    }
    if (CrErrorSet()) return;
    for (CrMElement* e = mesh.VertexList()->First(); e; e = CrNextAsking(e)) {
      auto* u = static_cast<CrMVertex*>(e);
      const bool in = u->id == mark;
      if (!in && (Marked(u->group, mark) || Marked(u->Work().lineOn, mark)))
        grew |= JoinPart(mesh, u, vertices, lines, faces);
      else if (in && u->Work().lineOn && u->Work().lineOn->id != mark)
        grew |= JoinPart(mesh, u->Work().lineOn->endA, vertices, lines, faces);
      if (CrErrorSet()) return;
    }
    for (CrMElement* e = mesh.LineList()->First(); e; e = CrNextAsking(e)) {
      auto* l = static_cast<CrMLine*>(e);
      CrMFace* on = l->Work().faceLink ? l->Work().faceLink->face : nullptr;
      if (l->id != mark && (Marked(l->group, mark) || Marked(on, mark)))
        grew |= JoinPart(mesh, l->endA, vertices, lines, faces);
      else if (l->id == mark && on && on->id != mark)
        grew |= JoinPart(mesh, FirstCorner(on), vertices, lines, faces);
      if (CrErrorSet()) return;
    }
  }
  for (CrMElement* e = mesh.FaceList()->First(); e; e = CrNextAsking(e)) {
    CrMShader* s = static_cast<CrMFace*>(e)->shader;
    if (e->id != mark || !s || s->id == mark) continue;
    s->id = mark;
    if (materials && !materials->AddOrFail(s)) return;
  }
}

bool CrFacesFaceAway(const CrMPtrArray<CrMFace>& faces, const CrVec3& viewPoint) {
  const int32_t n = faces.Count();
  if (n == 0) return false;
  CrVec3 centre = {0, 0, 0};
  for (const CrMFace* f : faces) {
    CrMVertex* c[3];
    f->GetVertices(c);
    for (CrMVertex* corner : c) centre = CrVecAdd(centre, corner->position);
  }
  centre = CrVecScale(centre, 1.0 / (3.0 * n));
  int32_t outward = 0;  // faces pointing away from the centre, less those pointing to it
  int32_t facing = 0;   // faces looking at the view point, less those turning their backs
  for (const CrMFace* f : faces) {
    CrMVertex* c[3];
    f->GetVertices(c);
    const CrVec3 mid = CrVecScale(CrVecAdd(CrVecAdd(c[0]->position, c[1]->position), c[2]->position), 1.0 / 3.0);
    CrVec3 normal;
    f->GetNormal(&normal);
    outward += CrVecDot(normal, CrVecSub(mid, centre)) >= 1e-8 ? 1 : -1;
    facing += CrVecDot(normal, CrVecSub(mid, viewPoint)) < 1e-8 ? 1 : -1;
  }
  if (facing == -n) return true;
  if (facing == n) return false;
  return outward < 0;
}

void ReverseSelectedParts(CrMMeshObj& mesh) {
  CrMPtrArray<CrMFace> selected;
  CollectSelected(mesh, CollectMode::kSelected, &selected, nullptr, nullptr);
  if (CrErrorSet()) return;
  if (selected.IsEmpty()) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  mesh.BeginEdit();
  if (CrErrorSet()) return;
  ReversePartsOf(mesh, selected, [](const CrMPtrArray<CrMFace>&) { return true; });
}

void OrientParts(CrMMeshObj& mesh, bool selectedOnly, const CrVec3& viewPoint) {
  CrMPtrArray<CrMFace> faces;
  if (selectedOnly)
    CollectSelected(mesh, CollectMode::kSelected, &faces, nullptr, nullptr);
  else
    CollectAll(mesh, &faces, nullptr, nullptr);
  if (CrErrorSet()) return;
  if (faces.IsEmpty()) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  mesh.BeginEdit();
  if (CrErrorSet()) return;
  ReversePartsOf(mesh, faces, [&](const CrMPtrArray<CrMFace>& part) { return CrFacesFaceAway(part, viewPoint); });
}

namespace {

// The part of v (rings followed) under a new revision mark, which the part's elements
// carry. False when it failed, or (with the declined notice) when something outside the
// part is tied to it, so that it cannot go on its own.
bool CollectUntiedPart(CrMMeshObj& mesh, CrMVertex* v, CrMPtrArray<CrMVertex>* vertices, CrMPtrArray<CrMLine>* lines,
                       CrMPtrArray<CrMFace>* faces, int32_t* mark) {
  mesh.TouchRevision();
  *mark = mesh.GetRevision();
  CollectPartWithRings(mesh, v, vertices, lines, faces);
  mesh.TouchRevision();
  if (CrErrorSet()) return false;
  if (TiedAcrossMark(mesh, *mark)) {
    CrSetNotice(kCrNoticeDeclined);
    return false;
  }
  return true;
}

}  // namespace

void DeletePart(CrMMeshObj& mesh, CrMVertex* v) {
  if (!IsMeshVertex(mesh, v) || mesh.HasMorphs()) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  CrMPtrArray<CrMVertex> vertices;
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMFace> faces;
  int32_t mark = 0;
  if (!CollectUntiedPart(mesh, v, &vertices, &lines, &faces, &mark)) return;
  // Destroyed elements would leave the undo steps naming freed memory.
  mesh.EndEdit(false);
  if (CrErrorSet()) return;
  ReleasePartnersInto(mesh, mark, false);
  ForgetStoredFaces(mesh, mark);
  for (CrMVertex* u : vertices) {
    CrMElemList<CrMVertex>::Unlink(u);
    delete u;
  }
  for (CrMLine* l : lines) {
    CrMElemList<CrMLine>::Unlink(l);
    delete l;
  }
  for (CrMFace* f : faces) {
    CrMElemList<CrMFace>::Unlink(f);
    delete f;
  }
  mesh.InvalidateSelectionCache();
  mesh.MarkShapeChanged();
}

void RemovePart(CrMMeshObj& mesh, CrMVertex* v) {
  if (!IsMeshVertex(mesh, v)) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  CrMPtrArray<CrMVertex> vertices;
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMFace> faces;
  int32_t mark = 0;
  if (!CollectUntiedPart(mesh, v, &vertices, &lines, &faces, &mark)) return;
  mesh.BeginEdit();
  if (CrErrorSet()) return;
  // Every element is backed up before the removals unlink it from its neighbours, so
  // that undo brings the part back with all its links.
  for (CrMFace* f : faces) {
    f->BackUp();
    if (CrErrorSet()) return;
  }
  for (CrMLine* l : lines) {
    l->BackUp();
    if (CrErrorSet()) return;
  }
  for (CrMVertex* u : vertices) {
    u->Backup();
    if (CrErrorSet()) return;
  }
  ReleasePartnersInto(mesh, mark, true);
  if (CrErrorSet()) return;
  ForgetStoredFaces(mesh, mark);
  for (CrMFace* f : faces) f->Remove(CrLoneLine::kKeep);
  for (CrMLine* l : lines) l->Remove(CrLoneVertex::kKeep);
  for (CrMVertex* u : vertices) u->Remove();
  mesh.InvalidateSelectionCache();
  mesh.MarkShapeChanged();
}

CrMMeshObj* ExtractPart(CrMMeshObj& mesh, CrMVertex* v) {
  if (!IsMeshVertex(mesh, v) || mesh.HasMorphs()) {
    CrSetNotice(kCrNoticeDeclined);
    return nullptr;
  }
  mesh.EndEdit(false);
  if (CrErrorSet()) return nullptr;
  CrMMeshObj* part = ExtractMarkedPart(mesh, v);
  if (!part) return nullptr;
  CrMMeshObj* const both[2] = {&mesh, part};
  ReleaseForeignPartners(both, 2);
  return part;
}

void SplitIntoParts(CrMMeshObj& mesh, CrMPtrArray<CrMMeshObj>* out) {
  mesh.EndEdit(false);
  mesh.ClearSelection();
  if (CrErrorSet()) return;
  if (mesh.HasMorphs() || !mesh.VertexList()->First()) return;
  mesh.TouchRevision();
  const int32_t first = mesh.GetRevision();
  CollectPartWithGroups(mesh, mesh.VertexList()->First(), nullptr, nullptr, nullptr, nullptr);
  mesh.TouchRevision();
  const int32_t kept = out->Count();
  CrMatrix identity;
  CrMatIdentity(&identity);
  while (!CrErrorSet()) {
    CrMVertex* next = nullptr;
    for (CrMElement* e = mesh.VertexList()->First(); e && !next; e = CrNextAsking(e))
      if (e->id != first) next = static_cast<CrMVertex*>(e);
    if (!next) break;
    CrMMeshObj* part = ExtractMarkedPart(mesh, next);
    if (!part) break;
    part->EndEdit(false);
    if (CrErrorSet() || !out->AddOrFail(part)) {
      mesh.MergeMesh(part, &identity, nullptr, nullptr);
      delete part;
      break;
    }
  }
  CrMPtrArray<CrMMeshObj> all;
  if (!CrErrorSet() && all.AddOrFail(&mesh))
    for (int32_t i = kept; i < out->Count() && all.AddOrFail((*out)[i]); ++i) {
    }
  if (CrErrorSet()) {
    // Back as it was: every part made so far merges back into this mesh.
    for (int32_t i = out->Count() - 1; i >= kept; --i) {
      mesh.MergeMesh((*out)[i], &identity, nullptr, nullptr);
      delete (*out)[i];
      out->RemoveAt(i);
    }
    mesh.MarkShapeChanged();
    return;
  }
  ReleaseForeignPartners(all.Data(), all.Count());
  mesh.MarkShapeChanged();
  mesh.UpdateMirroredFlag();
  for (int32_t i = kept; i < out->Count(); ++i) (*out)[i]->UpdateMirroredFlag();
}
