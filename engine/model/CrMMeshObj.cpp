#include "engine/model/CrMMeshObj.h"

CrMMeshObj::CrMMeshObj() { kind_ = kCrObjMesh; }

void CrMMeshObj::CopyTo(CrMObject* dst) {
  CrMObject::CopyTo(dst);
  if (CrMMeshObj* mesh = dynamic_cast<CrMMeshObj*>(dst)) mesh->mirrored_ = mirrored_;
}

CrMObject* CrMMeshObj::Clone() {
  CrMMeshObj* copy = NewOfSameClass();
  if (!copy) {
    CrSetNoMemory();
    return nullptr;
  }
  CopyTo(copy);
  if (CrFailed()) {
    delete copy;
    return nullptr;
  }
  copy->SetEditState(0);
  return copy;
}

void CrMMeshObj::Read(CrQFile*) {
  // Mesh records cannot be read yet: the document that holds one cannot be loaded.
  CrSetError(kCrErrDamaged);
}

void CrMMeshObj::Write(CrQFile*) {
  // Mesh records cannot be written yet.
  CrSetError(kCrErrInternal);
}

void CrMMeshObj::ReverseOrientation() {
  // No lines and no faces yet: nothing to turn.
}
