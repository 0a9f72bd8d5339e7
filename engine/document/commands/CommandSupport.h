#pragma once
// What several of the document's command files share.
#include "engine/base/CrError.h"
#include "engine/base/CrMPtrArray.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/document/CrMDocObj.h"

// Appends to a pointer array; no memory records (2, 1) unless a failure is recorded.
template <class T>
bool AppendOrRecordNoMemory(CrMPtrArray<T>* array, T* item) {
  if (array->Add(item)) return true;
  if (!CrFailed()) CrSetNoMemory();
  return false;
}

// Runs step on each bone object among meshes, each after its edit step begins, stopping at
// the first step that leaves the error state set; the document's shape is marked changed.
template <class Step>
void EachBoneObjectAmong(CrMDocObj& doc, const CrMMeshArray& meshes, Step step) {
  for (CrMMeshObj* mesh : meshes) {
    if (!mesh->IsBoneObject()) continue;
    mesh->BeginEdit();
    if (CrErrorSet()) break;
    step(static_cast<CrMBoneObj*>(mesh));
    if (CrErrorSet()) break;
  }
  doc.MarkShapeChanged();
}
