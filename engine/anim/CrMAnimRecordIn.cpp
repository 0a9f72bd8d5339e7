/*
 * Reads the fields of one record while counting the bytes used against the length that Begin took
 * from the stream. Begin has to come first: until then the length is zero and every field is
 * refused. Each read is checked against what is left before the stream is touched and is counted
 * afterwards. End then accepts the record only if the count equals its length exactly.
 */
#include "engine/anim/CrMAnimRecordIn.h"

#include <algorithm>
#include <cmath>

#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/model/CrMRecord.h"

bool CrMAnimRecordIn::Damaged() {
  if (!CrFailed()) CrSetError(kCrErrDamaged);
  return false;
}

bool CrMAnimRecordIn::Fits(int64_t n) { return n >= 0 && n <= Left() ? true : Damaged(); }

bool CrMAnimRecordIn::Begin(int64_t room, int64_t minimum) {
  length_ = 0;
  used_ = 0;
  // A room too small for the least record is not read into: its bytes belong to
  // whatever follows.
  if (room < minimum) return Damaged();
  uint32_t length = 0;
  file_->ReadInt32BE(&length);
  if (CrFailIfTruncated(file_)) return false;
  if (length < minimum || length > room) return Damaged();
  length_ = length;
  // The length word counts itself, so a record of length 20 has 16 bytes left here.
  used_ = 4;
  return true;
}

bool CrMAnimRecordIn::I32(int32_t* value) {
  if (!Fits(4)) return false;
  file_->ReadInt32BE(value);
  used_ += 4;
  return !CrFailIfTruncated(file_);
}

bool CrMAnimRecordIn::F64(double* value) {
  if (!Fits(8)) return false;
  file_->ReadF64BE(value);
  used_ += 8;
  if (CrFailIfTruncated(file_)) return false;
  // A value that is no number would spread through every blend it takes part in.
  return std::isfinite(*value) ? true : Damaged();
}

bool CrMAnimRecordIn::Name(char field[256]) {
  if (!Fits(256)) return false;
  file_->ReadNameField(field);
  used_ += 256;
  field[255] = 0;
  return !CrFailIfTruncated(file_);
}

bool CrMAnimRecordIn::Count(int32_t* n, int64_t each, int64_t reserve) {
  if (!I32(n)) return false;
  // Multiplied in 64 bits: a count of 1073741824 at 8 bytes each would wrap to 0 in 32 bits and
  // pass.
  if (*n < 0 || int64_t{*n} * each > Left() - reserve) return Damaged();
  return true;
}

bool CrMAnimRecordIn::Extension() {
  int32_t word = 0;
  if (!I32(&word)) return false;
  const int64_t length = static_cast<uint32_t>(word);
  if (!Fits(length)) return false;
  file_->Skip(length);
  if (CrFailIfTruncated(file_)) return false;
  used_ += length;
  return true;
}

bool CrMAnimRecordIn::Take(int64_t n) {
  if (!Fits(n)) return false;
  used_ += n;
  return true;
}

bool CrMAnimRecordIn::End() { return used_ == length_ ? true : Damaged(); }
