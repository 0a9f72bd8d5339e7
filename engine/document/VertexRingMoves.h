#pragma once
// Moving selected vertices in place, shared by the document's selection transforms and
// placement commands: each coincident ring moves once and as one, stamped with a fresh
// mark of its mesh, so that a ring reached through several of its members is not moved
// again; a skeleton whose joints moved brings its bones up to date.
#include "engine/base/CrError.h"
#include "engine/base/CrMPtrArray.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMVertex.h"

// The vertex positions of one mesh moved by a function of their document position: each
// ring not yet stamped is backed up, moved as one and stamped. Positions are worked out
// first: a move that would carry a vertex beyond every number is declined before any
// vertex of the mesh moves.
template <class Move>
void CrMoveVertexRings(CrMDocObj& document, CrMMeshObj* mesh, const CrMPtrArray<CrMVertex>& vertices, Move&& move) {
  CrMatrix toDocument, fromDocument;
  GetObjectDocTransform(document, mesh, &toDocument, &fromDocument);
  CrMVec3Array targets;
  for (CrMVertex* v : vertices) {
    CrVec3 p, local;
    CrTransformPoint(&toDocument, &v->position, &p);
    const CrVec3 moved = move(p);
    CrTransformPoint(&fromDocument, &moved, &local);
    if (!CrVecIsFinite(local)) {
      CrSetNotice(kCrNoticeDeclined);
      return;
    }
    if (!targets.AddOrFail(local)) return;
  }
  const int32_t mark = mesh->TakeFreshMark();
  for (int32_t i = 0; i < vertices.Count(); ++i) {
    CrMVertex* v = vertices[i];
    if (v->GetId() == mark) continue;
    v->BackupRing();
    if (CrErrorSet()) return;
    v->SetRingPosition(targets[i]);
    v->SetRingIds(mark);
    if (CrErrorSet()) return;
  }
  mesh->MarkShapeChanged();
}

// A skeleton whose vertices were moved brings its bones up to date, when asked and bound.
inline void CrUpdateMovedBones(CrMMeshObj* mesh, bool updateBones) {
  if (!updateBones || !mesh->IsBoneObject()) return;
  auto* bones = static_cast<CrMBoneObj*>(mesh);
  if (!bones->GetFlag()) return;
  bones->UpdateBoneRecords(CrMBoneObj::ChangedBones::kDeformed);
  if (CrErrorSet()) return;
  bones->UpdateJointsPass();
}

// The selected vertices of every mesh holding an element selection moved by a function of
// their document position, each mesh in its edit step, its bones brought up to date when
// asked; stops at the first error.
template <class Move>
void CrMoveSelectedVertexRings(CrMDocObj& document, bool updateBones, Move&& move) {
  CrMMeshArray meshes;
  CollectMeshesWithSelection(document, &document, &meshes);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : meshes) {
    mesh->BeginEdit();
    if (CrErrorSet()) return;
    CrMPtrArray<CrMVertex> vertices;
    mesh->CollectSelectedVertices(&vertices);
    if (CrErrorSet()) return;
    CrMoveVertexRings(document, mesh, vertices, move);
    if (CrErrorSet()) return;
    CrUpdateMovedBones(mesh, updateBones);
    if (CrErrorSet()) return;
  }
}
