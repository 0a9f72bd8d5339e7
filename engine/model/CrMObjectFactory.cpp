// The object factory: makes the object that a kind word of the document stream names.
#include "engine/base/CrQFile.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMObject.h"
#include "engine/model/CrMRecord.h"
#include "engine/model/CrMWireObj.h"

bool CrIsStoredObjectKind(int32_t kind) {
  return kind == kCrObjPlain || kind == kCrObjGroup || kind == kCrObjWire || kind == kCrObjMesh ||
         kind == kCrObjBoneStored;
}

namespace {

constexpr const char* kSource = "CrMObject";

// Report codes of this file's internal errors: fixed numbers that identify the report and
// must not change when the file is edited.
constexpr int kReportUnknownObjectKind = 147;
constexpr int kReportKindNotRegistrable = 148;

// Makers of the stored kinds that live above this layer (the bone object), filled in by
// the layers that define them.
CrMObjectMaker gRegisteredMakers[kCrObjBoneStored + 1] = {};
}  // namespace

void CrRegisterObjectKind(int32_t kind, CrMObjectMaker maker) {
  if (kind != kCrObjBoneStored) CrInternalErrorAt(kSource, kReportKindNotRegistrable);
  gRegisteredMakers[kind] = maker;
}

CrMObject* CrCreateObjectOfKind(int32_t kind) {
  switch (kind) {
    case kCrObjPlain: return new CrMObject;
    case kCrObjGroup: return new CrMGroupObj;
    case kCrObjWire: return new CrMWireObj;
    case kCrObjMesh: return new CrMMeshObj;
    case kCrObjBoneStored:
      if (gRegisteredMakers[kind]) return gRegisteredMakers[kind]();
      CrInternalErrorAt(kSource, kReportUnknownObjectKind);
    default: CrInternalErrorAt(kSource, kReportUnknownObjectKind);
  }
}

CrMObject* CrCreateObjectFromStream(CrQFile* file) {
  int32_t kind = 0;
  file->ReadInt32BE(&kind);
  if (CrFailIfTruncated(file)) return nullptr;
  // The kind comes from the file: one that no object is stored with (the document's own
  // kind 5 included) means a damaged file, not a fault of the program.
  if (!CrIsStoredObjectKind(kind)) {
    CrSetError(kCrErrDamaged);
    return nullptr;
  }
  CrMObject* object = CrCreateObjectOfKind(kind);
  if (CrFailed()) {
    delete object;  // a constructor that failed part way
    return nullptr;
  }
  if (!object) {
    CrSetNoMemory();
    return nullptr;
  }
  object->Read(file);
  if (CrErrorSet()) {
    delete object;
    return nullptr;
  }
  return object;
}
