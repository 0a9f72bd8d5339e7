// Mirror-edit mode: the merged mirror mesh, built in document space from the shown
// meshes, kept by the document while the mode shows it alone, and written in place of the
// document's own tree.
//
// The merge carries everything a mesh holds: the morph targets go along with their
// transforms followed by the mesh's placement, and the mirror partners, also those that
// join two meshes, are re-pointed at the merged vertices through the vertices' scratch
// links (source vertex to merged vertex and back), so that the merged mesh's partners lie
// in the merged mesh alone. The scratch links are cleared again when the mode ends, before
// the merged mesh goes, so that none points at a deleted vertex.
//
// The mode's result is the merged mesh paired across the mirror plane and placed
// symmetrically (engine/modeling/mirror/MirrorPartners.h, with the document's mode pair as the
// view angle). Delivering it hands the copy buffer two meshes: a clean copy of the whole
// shape without partners, then the merged mesh itself cut down to its mirrored half.
#include <memory>
#include <utility>

#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/document/CrMCopyBuffer.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/MirrorEditing.h"
#include "engine/document/commands/PartCommands.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMRecord.h"
#include "engine/model/CrMVertex.h"
#include "engine/modeling/attributes/MaterialPurge.h"
#include "engine/modeling/mirror/MirrorPartners.h"

namespace {

// Calls visit on every mesh under object (itself when it is one), without allocating.
template <class Visit>
void ForEachMeshUnder(CrMObject* object, Visit& visit) {
  if (!object) return;
  const int32_t kind = object->GetKind();
  if (kind == kCrObjGroup || kind == kCrObjDocument) {
    CrMGroupObj* group = static_cast<CrMGroupObj*>(object);
    for (int32_t i = 0; i < group->GetChildCount(); ++i) ForEachMeshUnder(group->GetChild(i), visit);
  } else if (kind == kCrObjMesh) {
    visit(static_cast<CrMMeshObj*>(object));
  }
}

}  // namespace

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
    if (IsObjectPartShown(*this, mesh) && !Append(&meshes, mesh)) return;

  EndMirrorEdit();
  CrMMeshObj* merged = new CrMMeshObj;
  if (!merged) {
    CrSetNoMemory();
    return;
  }
  mirrorMesh_.reset(merged);
  merged->SetParent(this);
  // The merged mesh stands in a part it was merged from, so that it shows as its sources
  // did and, once saved, is not taken for a mesh of a hidden part.
  // Setting the part opens no edit on a mesh that has none to undo.
  if (meshes.Count() > 0) {
    const int32_t state = merged->GetEditState();
    merged->SetPartIndex(meshes[0]->GetPartIndex());
    merged->SetEditState(state);
  }

  // Every mesh's links start clear, the hidden ones' too: a partner in a mesh left out of
  // the merge must not be taken through a link left from an earlier merge.
  auto clear = [](CrMMeshObj* mesh) { mesh->ClearVertexScratchLinks(); };
  ForEachMeshUnder(this, clear);
  for (CrMMeshObj* mesh : meshes) {
    CrMatrix toDocument;
    GetObjectDocTransform(*this, mesh, &toDocument, nullptr);
    CrMObject* clone = mesh->Clone();
    if (CrErrorSet() || !clone) {
      delete clone;
      if (!CrErrorSet()) CrSetNoMemory();
      break;
    }
    CrMMeshObj* copy = dynamic_cast<CrMMeshObj*>(clone);
    if (copy) {
      // A copy's targets come unplaced; the merge places them after the source's own
      // placement, as a merged mesh read back from a file is placed.
      copy->TakeMorphOrderOf(*mesh);
      mesh->LinkVerticesToCopy(copy);
      merged->MergeMesh(copy, &toDocument, nullptr, nullptr);
    }
    delete clone;
    if (CrErrorSet()) break;
  }
  if (!CrErrorSet()) {
    merged->RemapMirrorPartners();
    merged->DropForeignMirrorPartners();
    // The source meshes are opened for editing, so that edits made through the merged
    // mesh can be undone on them.
    for (CrMMeshObj* mesh : meshes) {
      mesh->LinkMirrorBackRefs();
      mesh->BeginEdit();
      if (CrErrorSet()) break;
    }
  }
  if (CrFailed()) EndMirrorEdit();
}

void CrMDocObj::PairAndSymmetrizeMirrorMesh() {
  if (!mirrorMesh_) return;
  LoadModePair();
  AutoPairMirrorVertices(*mirrorMesh_);
  if (!CrErrorSet()) SymmetrizeAboutMirrorPlane(*mirrorMesh_, {modePairFlag_, modePairValue_});
  if (CrFailed()) {
    EndMirrorEdit();
    return;
  }
  // A declined step leaves the merged mesh as merged: it is not taken for symmetric.
  if (!CrErrorSet()) symmetrized_ = 1;
}

void CrMDocObj::DeliverMirrorResult() {
  if (!modeByte_) return;
  PrepareMirrorMesh(*this);
  bool handedOver = false;
  if (!CrErrorSet() && mirrorMesh_) {
    std::unique_ptr<CrMObject> clean(mirrorMesh_->Clone());
    if (!clean && !CrErrorSet()) CrSetNoMemory();
    if (!CrErrorSet()) {
      auto* copy = static_cast<CrMMeshObj*>(clean.get());
      ClearMirrorPartnersIn(*this, copy, 0);
      copy->ClearVertexScratchLinks();
      copy->ClearElementSelection();
      copy->SetParent(nullptr);
      gCopyBuffer.AddHeldObject(copy);
      if (!CrErrorSet()) {
        clean.release();
        handedOver = true;
      }
    }
  }
  if (!CrErrorSet() && mirrorMesh_) {
    CrMMeshObj* merged = mirrorMesh_.get();
    CutToMirrorHalf(*merged);
    if (!CrErrorSet()) {
      // The held half keeps no edit step and no link into the document's meshes.
      merged->EndEdit(false);
      merged->ClearVertexScratchLinks();
      merged->ClearElementSelection();
      merged->SetParent(nullptr);
      gCopyBuffer.AddHeldObject(merged);
      if (!CrErrorSet()) mirrorMesh_.release();
    }
  }
  // The mode ends whatever happened: the children come back, the merged mesh (unless the
  // copy buffer took it) and the links into it go.
  EndMirrorEdit();
  if (CrErrorSet()) {
    // No half result stays in the copy buffer; a step declined before anything was
    // handed over leaves it as it was.
    if (CrFailed() || handedOver) gCopyBuffer.Clear();
    return;
  }
  SwapWithSavedState(SwapDirection::kUndo);
  if (!CrFailed()) InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  // A delivery that fails in its last step fails as a whole.
  if (CrFailed()) gCopyBuffer.Clear();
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
  // The links go even when the merged mesh has gone to the copy buffer already, and from
  // the backups of the edit step too: a vertex backed up while linked (its pairs written
  // back from the merged mesh) would bring its link back with an undo.
  // A mesh whose making ran out of memory may lack its lists.
  auto clear = [](CrMMeshObj* mesh) {
    if (mesh->VertexList()) mesh->ClearVertexScratchLinks();
    if (!mesh->RemovedVertices()) return;
    for (CrMElement* e = mesh->RemovedVertices()->First(); e; e = CrNextAsking(e))
      static_cast<CrMVertex*>(e)->ClearScratchLink();
  };
  ForEachMeshUnder(this, clear);
  for (CrMObject* object : removed_) ForEachMeshUnder(object, clear);
  mirrorMesh_.reset();
  symmetrized_ = 0;
}

void CrMDocObj::WriteObjectTree(CrQFile* file) {
  CrMObject::Write(file);
  if (CrErrorSet()) return;
  // The meshes of hidden parts take no part in the merge, yet hiding a part is no reason
  // to lose it: each is written after the merged mesh, as a mesh of its own placed in
  // document space and still in its part. The document's own children are the saved ones
  // while the merged mesh is on show. A mesh without vertices stays out of the file, as
  // the document's own tree leaves it out: the reader would drop it, and what is read
  // back must write the same bytes.
  CrMMeshArray hidden;
  {
    auto collect = [&](CrMMeshObj* mesh) {
      if (!CrErrorSet() && !IsObjectPartShown(*this, mesh) && !CrLeftOutOfFile(mesh)) Append(&hidden, mesh);
    };
    for (CrMObject* child : showingMirrorMesh_ ? savedChildren_ : children_) ForEachMeshUnder(child, collect);
    if (CrErrorSet()) return;
  }
  const int32_t count = children_.Count();
  // The merged mesh on show is the edit's current result: it is written as it stands and
  // stays on show. Otherwise one is built for the write, before the count, which it
  // decides, and dropped after it.
  const bool building = count >= 2 && !showingMirrorMesh_;
  if (building) {
    BuildMirrorMesh();
    // The merge keeps each source's materials; the file gets them tidied as reading
    // tidies every mesh (unused ones dropped, equal ones folded), so that what is read
    // back writes the same bytes.
    if (!CrErrorSet()) PurgeShaders(*mirrorMesh_, true);
    if (CrErrorSet()) {
      EndMirrorEdit();
      return;
    }
  }
  CrMMeshObj* merged = count >= 2 && mirrorMesh_ && !CrLeftOutOfFile(mirrorMesh_.get()) ? mirrorMesh_.get() : nullptr;
  const int32_t n = count <= 1 ? count : 1 + (merged ? 1 : 0) + hidden.Count();
  file->WriteInt32BE(&n);
  if (!CrErrorSet() && n >= 1) children_[0]->Write(file);
  if (!CrErrorSet() && merged) {
    int32_t counter = 1;
    merged->NumberElements(&counter);
    merged->Write(file);
  }
  if (building) EndMirrorEdit();
  if (CrErrorSet()) return;
  if (n >= 2) {
    for (CrMMeshObj* mesh : hidden) {
      CrMatrix toDocument;
      GetObjectDocTransform(*this, mesh, &toDocument, nullptr);
      std::unique_ptr<CrMObject> copy(mesh->Clone());
      if (!copy && !CrErrorSet()) CrSetNoMemory();
      if (CrErrorSet()) return;
      static_cast<CrMMeshObj*>(copy.get())->TakeMorphOrderOf(*mesh);
      copy->SetTransform(&toDocument);
      int32_t counter = 1;
      static_cast<CrMMeshObj*>(copy.get())->NumberElements(&counter);
      copy->Write(file);
      if (CrErrorSet()) return;
    }
  }
  if (CrHasExtensionBlocks()) CrWriteEmptyExtensionBlock(file);
}
