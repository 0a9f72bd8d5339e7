// Mirror-edit mode: the merged mirror mesh, built in document space from the shown
// meshes, kept by the document while the mode shows it alone, and written in place of the
// document's own tree.
//
// Incomplete: pairing the merged mesh's vertices across the mirror plane and placing
// them symmetrically, and the scratch links between the source vertices and the merged
// ones, come with the modelling operations. Until then the pairing step declines (a
// notice, the merged mesh kept as merged), so nothing is handed to the copy buffer as a
// mirror-edit result, and the merged mesh is written as merged, its mirror partners those
// of the source meshes.
#include <utility>

#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/document/CrMCopyBuffer.h"
#include "engine/document/CrMDocObj.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMRecord.h"
#include "engine/model/CrMVertex.h"

void CrMDocObj::MirrorMeshDeleter::operator()(CrMMeshObj* mesh) const { delete mesh; }

CrMDocObj::MirrorEditGuard::~MirrorEditGuard() { document->EndMirrorEdit(); }

void CrMDocObj::BuildMirrorMesh() {
  // A merged mesh on show is a child: the children it stands in for come back before it
  // is replaced, so that it is never deleted while the document still holds it.
  if (showingMirrorMesh_) EndMirrorEdit();
  // Only what the user sees is merged: the meshes of hidden parts stay out whatever the
  // collection's switch for hidden parts says.
  CrMMeshArray all, meshes;
  CollectMeshObjects(this, &all);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : all)
    if (IsObjectPartShown(mesh) && !Append(&meshes, mesh)) return;

  mirrorMesh_.reset();
  CrMMeshObj* merged = new CrMMeshObj;
  if (!merged) {
    CrSetNoMemory();
    return;
  }
  mirrorMesh_.reset(merged);
  merged->SetParent(this);

  for (CrMMeshObj* mesh : meshes) {
    CrMatrix toDocument;
    GetObjectDocTransform(mesh, &toDocument, nullptr);
    CrMObject* clone = mesh->Clone();
    if (CrErrorSet() || !clone) {
      delete clone;
      if (!CrErrorSet()) CrSetNoMemory();
      break;
    }
    CrMMeshObj* copy = dynamic_cast<CrMMeshObj*>(clone);
    if (copy) merged->AbsorbMesh(copy, &toDocument);
    delete clone;
    if (CrErrorSet()) break;
  }
  if (!CrErrorSet()) {
    // The source meshes are opened for editing, so that edits made through the merged
    // mesh can be undone on them.
    for (CrMMeshObj* mesh : meshes) {
      mesh->BeginEdit();
      if (CrErrorSet()) break;
    }
  }
  if (CrFailed()) mirrorMesh_.reset();
}

void CrMDocObj::BuildMirrorMeshOrDrop() {
  BuildMirrorMesh();
  if (CrFailed()) mirrorMesh_.reset();
}

bool CrMDocObj::MirrorMeshNeedsPairing() const {
  const CrMMeshObj* merged = mirrorMesh_.get();
  if (!merged) return false;
  for (const CrMVertex* v = merged->VertexList()->First(); v; v = static_cast<const CrMVertex*>(v->GetNext())) {
    if (!(v->flags & CrMVertex::kOnMirrorPlane) && !v->mirrorPartner) return true;
  }
  return false;
}

void CrMDocObj::PrepareMirrorMesh() {
  BuildMirrorMeshOrDrop();
  if (!CrErrorSet()) PairAndSymmetrizeMirrorMesh();
}

void CrMDocObj::PairAndSymmetrizeMirrorMesh() {
  if (!mirrorMesh_) return;
  LoadModePair();
  // Incomplete: finding the partners across the mirror plane and moving each pair into
  // symmetric places are modelling operations not built yet. The step declines rather
  // than letting the merged mesh pass for symmetric.
  CrSetNotice(kCrNoticeDeclined);
}

void CrMDocObj::DeliverMirrorResult() {
  if (!modeByte_) return;
  PrepareMirrorMesh();
  if (CrErrorSet() || !mirrorMesh_) return;
  CrMObject* clone = mirrorMesh_->Clone();
  if (!clone) {
    if (!CrErrorSet()) CrSetNoMemory();
    return;
  }
  if (CrErrorSet()) {
    delete clone;
    return;
  }
  // The copy stands on its own: no partner links into meshes it is not part of, nothing
  // selected.
  ClearMirrorPartnersIn(clone, 0);
  if (clone->GetKind() == kCrObjMesh) static_cast<CrMMeshObj*>(clone)->ClearElementSelection();
  if (!CrErrorSet()) gCopyBuffer.AddHeldObject(clone);
  if (CrErrorSet()) delete clone;
}

void CrMDocObj::ShowMirrorMeshOnly() {
  // Children already put aside stay with the document: showing twice must not lose them.
  if (showingMirrorMesh_ || !mirrorMesh_ || children_.Count() == 0) return;
  savedChildren_.Clear();
  for (CrMObject* child : children_) {
    if (!Append(&savedChildren_, child)) {
      savedChildren_.Clear();
      return;
    }
  }
  showingMirrorMesh_ = 1;
  children_.Clear();
  AddChild(savedChildren_[0]);
  if (!CrErrorSet()) AddChild(mirrorMesh_.get());
}

void CrMDocObj::EndMirrorEdit() {
  if (showingMirrorMesh_) {
    // The saved array becomes the children array as it stands: nothing to allocate, so
    // giving the children back cannot fail.
    children_ = std::move(savedChildren_);
    showingMirrorMesh_ = 0;
  }
  mirrorMesh_.reset();
  symmetrized_ = 0;
}

void CrMDocObj::WriteObjectTree(CrQFile* file) {
  CrMObject::Write(file);
  if (CrErrorSet()) return;
  const int32_t count = children_.Count();
  const int32_t n = count <= 1 ? count : 2;
  file->WriteInt32BE(&n);
  if (CrErrorSet()) return;
  if (n >= 1) {
    children_[0]->Write(file);
    if (CrErrorSet()) return;
  }
  if (n == 2 && showingMirrorMesh_) {
    // The merged mesh on show is the edit's current result: it is written as it stands
    // and stays on show.
    int32_t counter = 1;
    mirrorMesh_->NumberElements(&counter);
    mirrorMesh_->Write(file);
    if (CrErrorSet()) return;
  } else if (n == 2) {
    BuildMirrorMesh();
    if (CrErrorSet()) return;
    int32_t counter = 1;
    mirrorMesh_->NumberElements(&counter);
    mirrorMesh_->Write(file);
    if (CrErrorSet()) return;
    EndMirrorEdit();
  }
  if (CrHasExtensionBlocks()) CrWriteEmptyExtensionBlock(file);
}

CrMMeshObj* CrMDocObj::FindMeshOwningElement(CrMVertex* vertex, CrMLine* line, CrMFace* face) {
  CrMMeshArray meshes;
  CollectMeshObjects(this, &meshes);
  if (CrErrorSet()) return nullptr;
  for (CrMMeshObj* mesh : meshes)
    if (mesh->OwnsElement(vertex, line, face)) return mesh;
  return nullptr;
}

void CrMDocObj::BeginEditIn(CrMObject* object) {
  if (!object) return;
  const int32_t kind = object->GetKind();
  if (kind == kCrObjGroup || kind == kCrObjDocument) {
    CrMGroupObj* group = static_cast<CrMGroupObj*>(object);
    for (int32_t i = 0; i < group->GetChildCount(); ++i) {
      BeginEditIn(group->GetChild(i));
      if (CrErrorSet()) return;
    }
  } else if (kind == kCrObjMesh) {
    static_cast<CrMMeshObj*>(object)->BeginEdit();
  }
}

void CrMDocObj::ClearMirrorPartnersIn(CrMObject* object, uint8_t alsoPartners) {
  if (!object) return;
  const int32_t kind = object->GetKind();
  if (kind == kCrObjGroup || kind == kCrObjDocument) {
    CrMGroupObj* group = static_cast<CrMGroupObj*>(object);
    for (int32_t i = 0; i < group->GetChildCount(); ++i) ClearMirrorPartnersIn(group->GetChild(i), alsoPartners);
  } else if (kind == kCrObjMesh) {
    CrMMeshObj* mesh = static_cast<CrMMeshObj*>(object);
    for (CrMVertex* v = mesh->VertexList()->First(); v; v = static_cast<CrMVertex*>(v->GetNext())) {
      if (alsoPartners && v->mirrorPartner && v->mirrorPartner->mirrorPartner == v)
        v->mirrorPartner->mirrorPartner = nullptr;
      v->mirrorPartner = nullptr;
    }
  }
}
