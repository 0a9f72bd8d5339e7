// Copy, cut and delete of the selected vertices, lines and faces inside the meshes, as
// opposed to the object commands of ObjectCommands.cpp, which take whole objects.
#include <memory>

#include "engine/base/CrError.h"
#include "engine/document/CrMCopyBuffer.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/CommandSupport.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/document/commands/ElementCommands.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMVertex.h"
#include "engine/modeling/selection/ElementSelectionPieces.h"
#include "engine/modeling/selection/Selection.h"

namespace {

// The three lists of one mesh's selection.
struct SelectedElements {
  CrMPtrArray<CrMFace> faces;
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMVertex> vertices;

  explicit SelectedElements(CrMMeshObj& mesh) {
    CollectSelected(mesh, CollectMode::kSelected, &faces, &lines, &vertices);
  }
};

// The meshes a command opens for editing while they were settled, so that a failure
// can put each back as it was.
class OpenedMeshes {
 public:
  bool Open(CrMMeshObj* mesh) {
    if (mesh->GetEditState() == 0 && !opened_.AddOrFail(mesh)) return false;
    mesh->BeginEdit();
    return !CrFailed();
  }
  // Each opened mesh swaps back to the form it had and drops the step; the failure
  // recorded stays.
  void PutBack() {
    const CrErrorTriple failure = gEngineError;
    CrClearError();
    for (CrMMeshObj* mesh : opened_) {
      if (mesh->GetEditState() != 4) continue;
      mesh->SwapWithSavedLists(false);
      mesh->EndEdit(false);
      mesh->MarkShapeChanged();
    }
    gEngineError = failure;
  }

 private:
  CrMMeshArray opened_;
};

// Backs v up in its own mesh when it lies in one of meshes (own first); a vertex of no
// mesh of the document has nothing to back up into.
bool BackUpInOwner(OpenedMeshes* opened, CrMMeshObj* own, const CrMMeshArray& meshes, CrMVertex* v) {
  CrMMeshObj* owner = own->OwnsElement(v, nullptr, nullptr) ? own : nullptr;
  for (int32_t i = 0; !owner && i < meshes.Count(); ++i)
    if (meshes[i]->OwnsElement(v, nullptr, nullptr)) owner = meshes[i];
  if (!owner) return true;
  if (!opened->Open(owner)) return false;
  v->Backup();
  return !CrFailed();
}

// Whether a mesh of a character's skeleton or body holds selected elements; records the
// declined notice when one does.
bool SelectionInSkeletonOrBody(CrMDocObj& doc) {
  CrMMeshArray meshes;
  CollectMeshesWithSelection(doc, &doc, &meshes);
  if (CrFailed()) return true;
  for (CrMMeshObj* mesh : meshes) {
    if (mesh->HasElementSelection() && CrIsSkeletonOrBody(mesh)) {
      CrSetNotice(kCrNoticeDeclined);
      return true;
    }
  }
  return false;
}

}  // namespace

void CopyOrDeleteElementSelection(CrMDocObj& doc, ElementCommand command) {
  const bool copies = command != ElementCommand::kDelete;
  const bool removes = command != ElementCommand::kCopy;
  // Elements of a character's skeleton or body are not taken out one by one: its binding
  // would count what is gone (declined before the copy buffer or any mesh changes).
  if (removes && SelectionInSkeletonOrBody(doc)) {
    // Running out of memory empties the copy buffer, as every failed cut does.
    if (CrFailed() && copies) gCopyBuffer.Clear();
    return;
  }
  // Read once: the delivery below ends the edit, not the mode.
  const uint8_t mirrorEdit = doc.GetModeByte();
  if (copies) gCopyBuffer.Clear();
  gCopyBuffer.copiedModeByte = doc.GetModeByte();
  if (mirrorEdit && copies) {
    doc.DeliverMirrorResult();
    if (CrErrorSet()) {
      if (CrFailed()) gCopyBuffer.Clear();
      return;
    }
  }

  // Collected after the delivery, which gives the children back and deletes the merged
  // mesh that may have been on show. Each selection is made whole first; a mesh whose
  // cached answer was stale and holds no selection after all is left out, and a face
  // with lines inside it cannot be taken out: then nothing is done.
  CrMMeshArray candidates;
  CrMMeshArray meshes;
  CollectMeshesWithSelection(doc, &doc, &candidates);
  for (int32_t i = 0; !CrFailed() && i < candidates.Count(); ++i) {
    CrMMeshObj* mesh = candidates[i];
    mesh->RefreshSelection();
    if (!mesh->HasElementSelection()) continue;
    SelectedElements selected(*mesh);
    if (CrFailed() || !AppendOrRecordNoMemory(&meshes, mesh)) break;
    if (HasFaceWithLinesInside(&selected.faces) || (removes && CrIsSkeletonOrBody(mesh))) {
      CrSetNotice(kCrNoticeDeclined);
      return;
    }
  }
  if (CrFailed()) {
    if (copies) gCopyBuffer.Clear();
    return;
  }

  OpenedMeshes opened;
  auto fail = [&] {
    if (!CrFailed()) return;
    if (copies) gCopyBuffer.Clear();
    opened.PutBack();
  };

  // In mirror-edit mode every selected vertex and its partner, wherever that lies, let go
  // of each other before anything is removed, so that no vertex left behind points at a
  // removed one; both are backed up, so that undo links them again.
  if (mirrorEdit && removes) {
    CrMMeshArray all;
    doc.CollectMeshObjects(&doc, &all);
    if (CrFailed()) return fail();
    for (CrMMeshObj* mesh : meshes) {
      CrMPtrArray<CrMVertex> vertices;
      mesh->CollectSelectedVertices(&vertices);
      if (CrFailed()) return fail();
      if (!opened.Open(mesh)) return fail();
      for (CrMVertex* v : vertices) {
        CrMVertex* partner = v->mirrorPartner;
        if (!partner) continue;
        v->Backup();
        if (CrFailed()) return fail();
        if (partner != v && partner->mirrorPartner == v) {
          if (!BackUpInOwner(&opened, mesh, all, partner)) return fail();
          partner->mirrorPartner = nullptr;
        }
        v->mirrorPartner = nullptr;
      }
    }
  }

  // Every piece first, so that running out of memory here leaves every mesh as it was.
  if (copies) {
    for (CrMMeshObj* mesh : meshes) {
      SelectedElements selected(*mesh);
      if (CrErrorSet()) return fail();
      // Selected vertices alone make no piece: a mesh holds no vertex without lines.
      if (selected.faces.IsEmpty() && selected.lines.IsEmpty()) continue;
      std::unique_ptr<CrMMeshObj> piece(
          MakeMeshFromElements(*mesh, &selected.faces, &selected.lines, &selected.vertices));
      if (!piece) {
        if (!CrErrorSet()) CrSetNoMemory();
        return fail();
      }
      // The held piece keeps no edit step, no selection and no link into the document.
      piece->EndEdit(false);
      piece->ClearElementSelection();
      piece->SetParent(nullptr);
      CrMatrix toDocument;
      GetObjectDocTransform(doc, mesh, &toDocument, nullptr);
      piece->SetTransform(&toDocument);
      piece->SaveTransform();
      gCopyBuffer.AddHeldObject(piece.get());
      if (CrFailed()) return fail();
      piece.release();
    }
  }

  if (removes) {
    CrMMeshArray all;
    for (CrMMeshObj* mesh : meshes) {
      SelectedElements selected(*mesh);
      if (CrErrorSet() || !opened.Open(mesh)) return fail();
      // A vertex that goes lets go of a partner in another mesh, which the removal cannot
      // back up there: it is backed up here first, so that undo links the two again.
      for (CrMVertex* v : selected.vertices) {
        CrMVertex* partner = v->mirrorPartner;
        if (!partner || partner == v || partner->mirrorPartner != v || mesh->OwnsElement(partner, nullptr, nullptr))
          continue;
        if (all.IsEmpty()) doc.CollectMeshObjects(&doc, &all);
        if (CrFailed() || !BackUpInOwner(&opened, mesh, all, partner)) return fail();
      }
      RemoveCollectedElements(*mesh, &selected.faces, &selected.lines, &selected.vertices);
      if (CrErrorSet()) return fail();
      mesh->InvalidateSelectionCache();
      mesh->MarkShapeChanged();
    }
  }

  if (copies) {
    gCopyBuffer.copiedMirrorFlag = doc.GetMirrorFlag() != 0 ? 1 : 0;
    gCopyBuffer.copiedUnitIndex = doc.GetUnitIndex();
  }
}
