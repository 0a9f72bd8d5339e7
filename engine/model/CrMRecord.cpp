#include "engine/model/CrMRecord.h"

#include "engine/base/CrQFile.h"
#include "engine/base/EngineGlobals.h"

bool CrHasExtensionBlocks() { return gEngine.docVersion < -4; }

void CrSkipExtensionBlock(CrQFile* file) {
  int32_t length = 0;
  file->ReadInt32BE(&length);
  if (CrFailIfTruncated(file)) return;
  if (length < 0) {
    CrSetError(kCrErrDamaged);
    return;
  }
  file->Skip(length);
  CrFailIfTruncated(file);
}

void CrWriteEmptyExtensionBlock(CrQFile* file) {
  const int32_t zero = 0;
  file->WriteInt32BE(&zero);
}

bool CrFailIfTruncated(CrQFile* file) {
  if (!file->HadShortRead()) return false;
  if (!CrFailed()) CrSetError(kCrErrDamaged);
  return true;
}
