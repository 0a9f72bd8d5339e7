// The picked-path operation and the join of two picked vertices built on it.
#include "engine/document/commands/PickedPath.h"

#include <algorithm>

#include "engine/base/CrError.h"
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/CommandSupport.h"
#include "engine/document/commands/ObjectMerging.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMMeshObjLists.h"
#include "engine/model/CrMVertex.h"

namespace {

int32_t PathBuildsShape() { return gEngine.settings ? gEngine.settings->pathBuildsShape : 0; }
int32_t NewMeshSmooth() { return gEngine.settings ? gEngine.settings->newMeshSmooth : 0; }

CrMVertex* VertexOf(const CrMPickPoint& p) {
  return p.kind == kPickVertex ? static_cast<CrMVertex*>(p.element) : nullptr;
}
CrMLine* LineOf(const CrMPickPoint& p) { return p.kind == kPickLine ? static_cast<CrMLine*>(p.element) : nullptr; }

// Whether a line point lies strictly inside its line's span, measured in the mesh's frame.
bool LinePointFits(CrMDocObj& doc, const CrMPickPoint& p) {
  auto* line = static_cast<CrMLine*>(p.element);
  if (!line || !CrIsLiveElement(line) || !p.mesh->OwnsElement(nullptr, line, nullptr)) return false;
  CrMatrix fromDocument;
  GetObjectDocTransform(doc, p.mesh, nullptr, &fromDocument);
  CrVec3 local;
  CrTransformPoint(&fromDocument, &p.position, &local);
  const CrVec3 d = CrVecSub(line->endB->position, line->endA->position);
  const double len2 = CrVecDot(d, d);
  if (!(len2 > 0.0)) return false;
  const double t = CrVecDot(CrVecSub(local, line->endA->position), d) / len2;
  return t > 1e-9 && t < 1.0 - 1e-9;
}

// The selection the edit left refreshed and its caches known again, as a save writes them
// and a read makes them.
void KnowSelection(CrMMeshObj& mesh) {
  mesh.RefreshSelection();
  mesh.RecomputeSelectionCache();
}

template <class T>
bool AppendOnce(CrMPtrArray<T>* array, T* item) {
  return array->Contains(item) || AppendOrRecordNoMemory(array, item);
}

// Takes the copies made for a merge out of the document, those that made it in, and
// deletes them; none is in the removed list yet.
void DropCopies(CrMDocObj& doc, const CrMObjectArray& clones) {
  for (CrMObject* clone : clones) {
    if (doc.Children().Contains(clone)) DetachObject(doc, clone);
    delete clone;
  }
}

// Deletes the copies that stand for objects added in this same step (an earlier merge of
// the step made them): undo takes such an object away whole, so nothing may bring its copy
// back. A mirror partner of a kept copy that led into a deleted one is cleared first. The
// kept copies are left in clones; false with the failure recorded, nothing deleted.
bool DropCopiesOfAddedObjects(CrMDocObj& doc, CrMObjectArray* clones, const CrMObjectArray& ofAdded) {
  if (ofAdded.IsEmpty()) return true;
  CrMMeshArray dropped, kept;
  for (CrMObject* clone : *clones) {
    doc.CollectMeshObjects(clone, ofAdded.Contains(clone) ? &dropped : &kept);
    if (CrErrorSet()) return false;
  }
  CrMPtrArray<CrMVertex> going;
  for (CrMMeshObj* mesh : dropped) {
    CrForEachElement(mesh->VertexList(), [&](CrMVertex* v) { AppendOrRecordNoMemory(&going, v); });
    if (CrErrorSet()) return false;
  }
  CrMObjectArray rest;
  for (CrMObject* clone : *clones)
    if (!ofAdded.Contains(clone) && !AppendOrRecordNoMemory(&rest, clone)) return false;
  std::sort(going.begin(), going.end());
  for (CrMMeshObj* mesh : kept) {
    CrForEachElement(mesh->VertexList(), [&](CrMVertex* v) {
      if (v->mirrorPartner && std::binary_search(going.begin(), going.end(), v->mirrorPartner))
        v->mirrorPartner = nullptr;
    });
  }
  DropCopies(doc, ofAdded);
  *clones = std::move(rest);
  return true;
}

}  // namespace

CrMMeshObj* ApplyPickedPath(CrMDocObj& doc, CrMPickPathArray* path) {
  // What building would decline is declined before anything changes, so that no merge
  // or new mesh is left behind: a path of fewer than two points, a point that is no
  // number, and a line point off its line's span.
  bool fit = path->Count() >= 2;
  for (int32_t i = 0; fit && i < path->Count(); ++i) {
    const CrMPickPoint& p = (*path)[i];
    fit = CrVecIsFinite(p.position) && (p.kind != kPickLine || !p.mesh || LinePointFits(doc, p));
  }
  if (!fit) {
    CrSetNotice(kCrNoticeDeclined);
    return nullptr;
  }
  {
    CrMMeshArray all;
    doc.CollectMeshObjects(&doc, &all);
    if (CrErrorSet()) return nullptr;
    for (CrMMeshObj* mesh : all) mesh->ClearVertexScratchLinks();
  }
  const bool buildsShape = PathBuildsShape() != 0;
  bool mirrorSeen = false, bad = false;
  CrMPtrArray<CrMVertex> vertices;
  CrMPtrArray<CrMLine> lines;
  CrMVec3Array positions;
  CrMPtrArray<CrMFace> faces;
  CrMMeshArray meshes;
  CrMObjectArray tops;
  const int32_t n = path->Count();
  for (int32_t i = 0; i < n; ++i) {
    const CrMPickPoint& p = (*path)[i];
    if (p.kind == kPickMirror) mirrorSeen = true;
    if (!p.mesh) {
      // A point in free space is never part of a cut.
      bad = true;
      continue;
    }
    if (!buildsShape) {
      if (p.kind != kPickVertex && p.kind != kPickLine) {
        bad = true;
      } else {
        if (!vertices.Add(VertexOf(p)) || !lines.Add(LineOf(p)) || !positions.Add(p.position)) {
          if (!CrFailed()) CrSetNoMemory();
          return nullptr;
        }
        if (i + 1 < n) {
          const CrMPickPoint& q = (*path)[i + 1];
          // Each pair is asked of the mesh of its first point.
          CrMFace* face = FindCommonFace(*p.mesh, VertexOf(p), LineOf(p), VertexOf(q), LineOf(q), nullptr);
          if (!face || faces.Contains(face)) {
            bad = true;
          } else if (!bad && !AppendOrRecordNoMemory(&faces, face)) {
            return nullptr;
          }
        }
      }
    }
    if (!AppendOnce(&meshes, p.mesh)) return nullptr;
    CrMObject* top = GetTopLevelAncestor(doc, p.mesh);
    if (CrErrorSet()) return nullptr;
    if (!AppendOnce(&tops, top)) return nullptr;
  }
  const int32_t m = meshes.Count();
  // A path through a character's skeleton or body would give it elements, or merge it
  // into another mesh, that its binding does not count, and the file would not read
  // back: declined, as taking its elements out is.
  for (CrMMeshObj* mesh : meshes) {
    if (CrIsSkeletonOrBody(mesh)) {
      CrSetNotice(kCrNoticeDeclined);
      return nullptr;
    }
  }

  if (!buildsShape && m == 1 && !bad) {
    // The cut: the points into the mesh's own coordinates, the caller's records untouched.
    CrMMeshObj* mesh = meshes[0];
    CrMatrix fromDocument;
    GetObjectDocTransform(doc, mesh, nullptr, &fromDocument);
    for (int32_t i = 0; i < positions.Count(); ++i) CrTransformPoint(&fromDocument, &positions[i], &positions[i]);
    CopyMatchingLists(*mesh, vertices, lines, positions);
    if (CrErrorSet()) return nullptr;
    KnowSelection(*mesh);
    mesh->MarkShapeChanged();
    return mesh;
  }

  CrMMeshObj* target = nullptr;
  CrMObjectArray clones;
  CrMObjectArray clonesOfAdded;
  if (m == 1) {
    target = meshes[0];
    PreparePathElements(*target, *path);
    if (CrErrorSet()) return nullptr;
  } else if (m == 0) {
    target = new CrMMeshObj;
    if (!target) {
      if (!CrFailed()) CrSetNoMemory();
      return nullptr;
    }
    if (CrFailed()) {
      delete target;
      return nullptr;
    }
    doc.AddChild(target);
    if (CrFailed()) {
      if (target->GetParent() != &doc) delete target;
      return nullptr;
    }
    if (mirrorSeen) target->SetMirrored(1);
    if (NewMeshSmooth()) target->SetSmooth(1);
  } else {
    // The meshes picked on are merged into one, which takes the path's elements along.
    // Copies of their top-level objects stand in the document first: they go to the
    // removed list once the path is built, so that undo brings back the objects as they
    // were, where they stood, and takes the merge away.
    CrMMeshArray cloneMeshes;
    for (CrMObject* top : tops) {
      const bool added = top->GetEditState() == 1;
      CrMObject* clone = top->Clone();
      if (!clone) {
        if (!CrFailed()) CrSetNoMemory();
        DropCopies(doc, clones);
        return nullptr;
      }
      if (!AppendOrRecordNoMemory(&clones, clone)) {
        delete clone;
        DropCopies(doc, clones);
        return nullptr;
      }
      // A copy of an object added in this step is made too, so that a failure further on
      // leaves it in its place; on success it is deleted instead of kept for undo.
      if (added && !AppendOrRecordNoMemory(&clonesOfAdded, clone)) {
        DropCopies(doc, clones);
        return nullptr;
      }
      // Right behind its original, so that once the merge has taken the original away the
      // copy leaves from the original's place, and undo brings it back there.
      doc.AddChildBehind(clone, top);
      // The copy takes the original's place when undo runs: what undo puts back behind
      // the original goes behind the copy instead.
      if (!CrFailed()) doc.MoveRemovedPlaces(top, clone);
      CrMMeshArray originals;
      if (!CrFailed()) doc.CollectMeshObjects(top, &originals);
      if (!CrFailed()) doc.CollectMeshObjects(clone, &cloneMeshes);
      if (CrFailed()) {
        DropCopies(doc, clones);
        return nullptr;
      }
      // The copies' mirror partners are the copies of the partners.
      const int32_t first = cloneMeshes.Count() - originals.Count();
      if (first < 0) CrInternalErrorAt("PickedPath", __LINE__);
      for (int32_t k = 0; k < originals.Count(); ++k) {
        originals[k]->LinkVerticesToCopy(cloneMeshes[first + k]);
        cloneMeshes[first + k]->TakeMorphOrderOf(*originals[k]);
      }
    }
    if (!doc.ReserveRemoved(clones.Count())) {
      CrSetNoMemory();
      DropCopies(doc, clones);
      return nullptr;
    }
    for (CrMMeshObj* copy : cloneMeshes) copy->RemapMirrorPartners();
    {
      CrMMeshArray all;
      doc.CollectMeshObjects(&doc, &all);
      if (CrErrorSet()) {
        DropCopies(doc, clones);
        return nullptr;
      }
      for (CrMMeshObj* mesh : all) mesh->ClearVertexScratchLinks();
    }
    target = MergeObjects(doc, meshes);
  }

  // A merge that a mirror point asks to be mirrored is merged once more into a new mirrored
  // mesh. A single mesh is never merged away here, which undo could not bring back: its
  // mirror points are held on the mirror plane instead.
  if (!CrErrorSet() && m >= 2 && mirrorSeen && !target->IsMirrored()) {
    auto* mirrored = new CrMMeshObj;
    if (!mirrored) {
      if (!CrFailed()) CrSetNoMemory();
    } else {
      mirrored->SetMirrored(1);
      doc.AddChild(mirrored);
      if (CrFailed()) {
        if (mirrored->GetParent() != &doc) delete mirrored;
      } else {
        CrMMeshArray pair;
        if (!AppendOrRecordNoMemory(&pair, mirrored) || !AppendOrRecordNoMemory(&pair, target)) {
          DetachObject(doc, mirrored);
          delete mirrored;
        } else {
          target = MergeObjects(doc, pair);
        }
      }
    }
  }
  if (!CrErrorSet()) {
    CrMatrix fromDocument;
    GetObjectDocTransform(doc, target, nullptr, &fromDocument);
    for (int32_t i = 0; i < n; ++i) CrTransformPoint(&fromDocument, &(*path)[i].position, &(*path)[i].position);
    BuildPathGeometry(*target, *path);
  }
  if (!CrErrorSet()) DropCopiesOfAddedObjects(doc, &clones, clonesOfAdded);
  if (CrErrorSet()) {
    if (m != 1) {
      DetachObject(doc, target);
      delete target;
    }
    // What was merged is gone: its copies stay in its place as settled objects.
    for (CrMObject* clone : clones) clone->SetEditState(0);
    return nullptr;
  }
  for (CrMObject* clone : clones) doc.RemoveObject(clone);
  if (m == 0) {
    CrBox box;
    target->GetLocalBox(&box);
    CrVec3 centre = {(box.min.x + box.max.x) * 0.5, (box.min.y + box.max.y) * 0.5, (box.min.z + box.max.z) * 0.5};
    if (target->IsMirrored()) centre.x = 0.0;
    target->SetPivot(&centre);
    if (CrErrorSet()) return nullptr;
  }
  if (m != 1) {
    // A new or merged object has nothing to undo inside it: undo takes it away whole.
    target->EndEdit(false);
    target->SetEditState(1);
    CrMObject* top = GetTopLevelAncestor(doc, target);
    if (top->GetId() < 0) CrInternalErrorAt("PickedPath", __LINE__);
    top->SetEditState(1);
  }
  KnowSelection(*target);
  target->MarkShapeChanged();
  return target;
}

CrMMeshObj* JoinPickedVertices(CrMDocObj& doc, CrMMeshObj* meshA, CrMMeshObj* meshB, CrMVertex* a, CrMVertex* b) {
  if (meshA == meshB && VertexPairJoined(a, b)) return nullptr;
  CrMPickPathArray path;
  CrMatrix toDocument;
  for (int32_t k = 0; k < 2; ++k) {
    CrMPickPoint p;
    p.mesh = k == 0 ? meshA : meshB;
    CrMVertex* v = k == 0 ? a : b;
    p.element = v;
    p.kind = kPickVertex;
    GetObjectDocTransform(doc, p.mesh, &toDocument, nullptr);
    CrTransformPoint(&toDocument, &v->position, &p.position);
    if (!path.Add(p)) {
      CrSetNoMemory();
      return nullptr;
    }
  }
  CrMMeshObj* mesh = ApplyPickedPath(doc, &path);
  if (!mesh) return nullptr;
  FillLoopsAtJoinedPath(*mesh, a, b);
  if (CrErrorSet()) return nullptr;
  KnowSelection(*mesh);
  return mesh;
}
