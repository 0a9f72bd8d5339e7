// Which objects and elements of the document are selected, and selecting them.
#include "engine/document/commands/DocumentSelection.h"

#include "engine/base/CrError.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/CommandSupport.h"
#include "engine/model/CrMMeshObj.h"

void CollectSelectedObjects(CrMDocObj& doc, CrMObjectArray* objects) {
  for (CrMObject* child : doc.Children()) {
    if (child->IsMarked() && !AppendOrRecordNoMemory(objects, child)) return;
  }
}

void CollectSelectedMeshObjects(CrMDocObj& doc, CrMMeshArray* meshes) {
  for (CrMObject* child : doc.Children()) {
    if (!child->IsMarked()) continue;
    doc.CollectMeshObjects(child, meshes);
    if (CrFailed()) return;
  }
}

void CollectMeshesOfTwoSelected(CrMDocObj& doc, CrMMeshArray* first, CrMMeshArray* second) {
  CrMObjectArray marked;
  CollectSelectedObjects(doc, &marked);
  if (CrFailed()) return;
  if (marked.Count() != 2) CrInternalErrorAt("CrMDocObj", __LINE__);
  CrMObject* a = marked[0];
  CrMObject* b = marked[1];
  if (b->GetMarkTime() < a->GetMarkTime()) std::swap(a, b);
  doc.CollectMeshObjects(a, first);
  if (CrErrorSet()) return;
  doc.CollectMeshObjects(b, second);
}

bool AnyChildMarked(const CrMDocObj& doc) {
  for (CrMObject* child : doc.Children())
    if (child->IsMarked()) return true;
  return false;
}

void SetAllChildrenSelected(CrMDocObj& doc, uint8_t flag) {
  for (CrMObject* child : doc.Children()) child->SetMarked(flag);
}

void SetAllSelected(CrMDocObj& doc, uint8_t flag) {
  ClearElementSelectionExcept(doc, nullptr);
  SetAllChildrenSelected(doc, flag);
}

void InvertObjectSelection(CrMDocObj& doc) {
  ClearElementSelectionExcept(doc, nullptr);
  for (int32_t i = 1; i < doc.Children().Count(); ++i)
    doc.Children()[i]->SetMarked(doc.Children()[i]->IsMarked() ? 0 : 1);
}

void ClearElementSelectionExcept(CrMDocObj& doc, CrMMeshObj* keep) {
  CrMMeshArray meshes;
  doc.CollectMeshObjects(&doc, &meshes);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : meshes) {
    if (mesh == keep || !mesh->HasSelectedVertex()) continue;
    mesh->ClearElementSelection();
    if (CrErrorSet()) return;
  }
}

void CollectMeshesWithSelection(CrMDocObj& doc, CrMObject* root, CrMMeshArray* meshes) {
  // The same walk as every other mesh pass, so that the order and the treatment of hidden
  // parts agree with them.
  CrMMeshArray all;
  doc.CollectMeshObjects(root, &all);
  if (CrFailed()) return;
  for (CrMMeshObj* mesh : all) {
    if (mesh->HasElementSelection() && !AppendOrRecordNoMemory(meshes, mesh)) return;
  }
}

void CountMeshesWithSelection(CrMDocObj& doc, CrMObject* root, int32_t* unused, int32_t* count) {
  *unused = 0;
  *count = 0;
  CrMMeshArray all;
  doc.CollectMeshObjects(root, &all);
  if (CrFailed()) return;
  for (CrMMeshObj* mesh : all)
    if (mesh->HasElementSelection()) ++*count;
}
