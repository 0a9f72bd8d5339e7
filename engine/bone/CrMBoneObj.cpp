// The bone object: registration with the object factory.
#include "engine/bone/CrMBoneObj.h"

void CrMBoneObj::RegisterKind() {
  CrRegisterObjectKind(kCrObjBoneStored, []() -> CrMObject* { return new CrMBoneObj; });
}
