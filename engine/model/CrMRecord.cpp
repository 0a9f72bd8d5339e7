#include "engine/model/CrMRecord.h"

#include "engine/base/CrQFile.h"

void CrSkipExtensionBlock(CrQFile* file) {
  int32_t length = 0;
  file->ReadInt32BE(&length);
  if (CrFailIfTruncated(file)) return;
  if (length < 0) {
    CrSetError(kCrErrDamaged);
    return;
  }
  // Skipped in pieces: a length larger than the file ends at the file's end, not after
  // billions of single-byte reads.
  char scratch[4096];
  while (length > 0) {
    const int32_t piece = length < static_cast<int32_t>(sizeof scratch) ? length : static_cast<int32_t>(sizeof scratch);
    file->Read(scratch, piece);
    if (CrFailIfTruncated(file)) return;
    length -= piece;
  }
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
