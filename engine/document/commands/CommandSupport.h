#pragma once
// What several of the document's command files share.
#include "engine/base/CrError.h"
#include "engine/base/CrMPtrArray.h"

// Appends to a pointer array; no memory records (2, 1) unless a failure is recorded.
template <class T>
bool AppendOrRecordNoMemory(CrMPtrArray<T>* array, T* item) {
  if (array->Add(item)) return true;
  if (!CrFailed()) CrSetNoMemory();
  return false;
}
