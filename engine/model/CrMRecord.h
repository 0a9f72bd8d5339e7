#pragma once
// Pieces shared by the object and element records of the document stream.
//
// Documents newer than version -4 (more negative) end many records with an extension
// block: an i32 length and that many bytes that older readers skip. Writers store an
// empty block (length 0).
#include <cstdint>
#include <cstring>

#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/base/EngineGlobals.h"

// The document being read or written is newer than version -4.
inline bool CrHasExtensionBlocks() { return gEngine.docVersion < -4; }

// Reads an extension block and skips its bytes. A negative length or a block that runs
// past the end of the file records a damaged file.
void CrSkipExtensionBlock(CrQFile* file);
// The same for a block whose length was read already, with the record before it.
void CrSkipExtensionBytesSlow(CrQFile* file, int32_t length);
inline void CrSkipExtensionBytes(CrQFile* file, int32_t length) {
  if (length != 0) CrSkipExtensionBytesSlow(file, length);  // the usual empty block: nothing to skip
}
// Writes an empty extension block.
void CrWriteEmptyExtensionBlock(CrQFile* file);
// When the stream has read past the end of its file, records a damaged file (unless a
// failure is already recorded) and answers true.
// (The recording half, out of line: reading a record calls it only on a damaged file.)
bool CrRecordTruncated();
inline bool CrFailIfTruncated(CrQFile* file) { return file->HadShortRead() && CrRecordTruncated(); }

// The fixed part of an element record, taken from the stream in one call and then apart
// value by value: the values are those that the same ReadInt32BE and ReadF64BE calls
// would give, and bytes past the end of the file read as zeros and leave the stream's
// short-read state set, as they do value by value. A model holds elements by the hundred
// thousand; one stream call per record instead of one per value is most of what reading
// them costs. N, the number of bytes, is fixed where the record is read, so that taking
// them from the stream's buffer is a copy of known size.
template <int32_t N>
class CrMRecordBytes {
 public:
  explicit CrMRecordBytes(CrQFile* file) : swap_(file->swapMiddle != 0) { file->Read(bytes_, N); }

  // The next 32-bit integer, by the stream's integer rule.
  template <class T>
  void Int32(T* dst) {
    static_assert(sizeof(T) == 4);
    const uint32_t v = CrDecodeInt32(bytes_ + at_, swap_);
    at_ += 4;
    std::memcpy(dst, &v, sizeof v);
  }
  // The next double, big-endian.
  void F64(double* dst) {
    *dst = CrDecodeF64(bytes_ + at_);
    at_ += 8;
  }

 private:
  uint8_t bytes_[N];
  int32_t at_ = 0;
  bool swap_;
};

class CrMElement;

// Ids read with a lone element record, outside a mesh record (whose reader keeps one
// table per section), wait here beside their element until it resolves them, so that no
// element carries a field for the short time between reading and resolving.
//
// Room for words ids owned by element, any earlier ones of it given back first; null
// (no memory recorded) when it cannot be had.
int32_t* CrMakePendingIds(const CrMElement* element, int32_t words);
// The ids waiting for element, null when none.
int32_t* CrPendingIds(const CrMElement* element);
// Gives back the ids waiting for element, when there are any.
void CrDropPendingIds(const CrMElement* element);
// Gives back every waiting id, for a fresh start of the element pools, whose elements go
// without their destructors.
void CrDropAllPendingIds();
