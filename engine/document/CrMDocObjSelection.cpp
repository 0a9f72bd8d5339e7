// The document's passes over the meshes that hold an element selection, and the mesh
// commands it dispatches to them. The mesh commands themselves belong to the modelling
// operations; while those are not built each mesh declines its command (see
// CrMMeshObj::RunDocumentCommand), and the document passes that on instead of reporting
// work it did not do.
#include "engine/base/CrError.h"
#include "engine/document/CrMDocObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/attributes/MaterialPurge.h"
#include "engine/modeling/selection/ElementGroups.h"
#include "platform/MessageBox.h"

void CrMDocObj::CollectMeshesWithSelection(CrMObject* root, CrMMeshArray* meshes) {
  // The same walk as every other mesh pass, so that the order and the treatment of hidden
  // parts agree with them.
  CrMMeshArray all;
  CollectMeshObjects(root, &all);
  if (CrFailed()) return;
  for (CrMMeshObj* mesh : all) {
    if (mesh->HasElementSelection() && !Append(meshes, mesh)) return;
  }
}

void CrMDocObj::CountMeshesWithSelection(CrMObject* root, int32_t* unused, int32_t* count) {
  *unused = 0;
  *count = 0;
  CrMMeshArray all;
  CollectMeshObjects(root, &all);
  if (CrFailed()) return;
  for (CrMMeshObj* mesh : all)
    if (mesh->HasElementSelection()) ++*count;
}

bool CrMDocObj::CountTexturedMeshes(int32_t* count) {
  int32_t n = 0;
  CrMMeshArray meshes;
  CollectMeshObjects(this, &meshes);
  if (!CrFailed()) {
    for (CrMMeshObj* mesh : meshes)
      if (mesh->CountTexturedShaders(nullptr)) ++n;
  }
  if (count) *count = n;
  return n > 0;
}

void CrMDocObj::DispatchMeshCommand(ElementSelection selection, int32_t op, int32_t arg) {
  // The seven commands are 0 .. 6, the mesh's first command codes; any other code names
  // no command and changes nothing.
  if (op < 0 || op >= CrMMeshObj::kDispatchedCommandCount) return;
  const auto command = static_cast<CrMMeshObj::DocumentCommand>(op);
  SetAllChildrenSelected(0);
  if (selection == ElementSelection::kClear) {
    ClearElementSelectionExcept(nullptr);
    if (CrErrorSet()) return;
  }
  CrMMeshArray meshes;
  CollectMeshObjects(this, &meshes);
  if (CrErrorSet()) return;
  // Only commands 3 and 6 take the argument.
  const int32_t given = (op == 3 || op == 6) ? arg : 0;
  for (CrMMeshObj* mesh : meshes) {
    if (!IsObjectPartShownAndEnabled(mesh)) continue;
    mesh->RunDocumentCommand(command, given);
    if (CrErrorSet()) return;
  }
}

bool CrMDocObj::ApplyMeshOpToSelection(int32_t arg) {
  const bool onElements = !AnyChildMarked();
  CrMMeshArray meshes;
  if (onElements)
    CollectMeshesWithSelection(this, &meshes);
  else
    CollectSelectedMeshObjects(&meshes);
  if (!CrErrorSet()) {
    for (CrMMeshObj* mesh : meshes) {
      mesh->BeginEdit();
      if (CrErrorSet()) break;
      mesh->RunDocumentCommand(onElements ? CrMMeshObj::kSelectionOperation : CrMMeshObj::kWholeObjectOperation, arg);
      if (CrErrorSet()) break;
    }
  }
  MarkShapeChanged();
  // A command that failed or declined did not do its work and must not say it did.
  return !CrErrorSet();
}

void CrMDocObj::ApplySelectionPass() {
  CrMMeshArray meshes;
  CollectMeshesWithSelection(this, &meshes);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : meshes) {
    mesh->BeginEdit();
    if (CrFailed()) return;
    mesh->UpdateMirroredFlag();
    // Whether a group went is not needed here: the ungrouping is its own edit step's.
    UngroupSelection(*mesh);
    if (CrErrorSet()) return;
  }
}

void CrMDocObj::MergeSelectedMeshes() {
  CrMMeshArray selected;
  CollectMeshesWithSelection(this, &selected);
  if (CrErrorSet() || selected.Count() == 0) return;
  CrMObjectArray sources;
  int32_t meshCount = 0;
  for (CrMMeshObj* mesh : selected) {
    CrMObject* top = GetTopLevelAncestor(mesh);
    if (sources.Contains(top)) continue;
    // A skeleton's body is bound vertex for vertex: it is never merged with anything.
    if (top->IsBoneObject()) {
      platform::MessageBeep(0xFFFFFFFFu);
      return;
    }
    if (!Append(&sources, top)) return;
    CrMMeshArray under;
    CollectMeshObjects(top, &under);
    if (CrErrorSet()) return;
    meshCount += under.Count();
  }
  // One mesh alone has nothing to merge with.
  if (meshCount < 2) return;
  // Room in the removed list first, so that moving the sources there cannot fail once the
  // merge is done.
  if (!removed_.Reserve(removed_.Count() + sources.Count())) {
    CrSetNoMemory();
    return;
  }

  // The merge works on copies added beside the sources; the sources then go to the removed
  // list, so that undo brings them back and takes the merged object away.
  CrMObjectArray clones;
  CrMMeshArray meshes;
  auto dropClones = [&] {
    for (CrMObject* clone : clones) {
      if (children_.Contains(clone)) RemoveChild(clone);
      delete clone;
    }
  };
  for (CrMObject* source : sources) {
    CrMObject* clone = source->Clone();
    if (!clone) {
      if (!CrFailed()) CrSetNoMemory();
      dropClones();
      return;
    }
    if (!Append(&clones, clone)) {
      delete clone;
      dropClones();
      return;
    }
    AddChild(clone);
    CollectMeshObjects(clone, &meshes);
    if (CrFailed()) {
      dropClones();
      return;
    }
  }
  CrMMeshArray cloneMeshes;
  for (CrMMeshObj* mesh : meshes)
    if (!Append(&cloneMeshes, mesh)) {
      dropClones();
      return;
    }
  CrMMeshObj* merged = MergeObjects(cloneMeshes);
  if (!CrErrorSet()) {
    PurgeGroups(*merged);
    if (!CrErrorSet()) merged->RefreshSelection();
  }
  // Whatever is left of the copies besides the merged object: groups that kept other
  // kinds of objects. The merge deleted the rest, so only what the document still holds
  // is looked at.
  CrMObject* mergedTop = GetTopLevelAncestor(merged);
  if (CrErrorSet()) {
    for (CrMObject* clone : clones) {
      if (!children_.Contains(clone)) continue;
      RemoveChild(clone);
      delete clone;
    }
    return;
  }
  for (CrMObject* clone : clones)
    if (children_.Contains(clone)) clone->SetEditState(1);
  mergedTop->SetEditState(1);
  for (CrMObject* source : sources) RemoveObject(source);
  MarkShapeChanged();
}
