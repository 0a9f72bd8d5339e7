#pragma once
// Reading one length-led animation record from an untrusted stream: the record's length
// word must fit in the room its enclosing record leaves, and every field, count, nested
// record and extension must fit in what is left of the record. Each refusal records a
// damaged file (kCrErrDamaged) unless a failure is recorded already, and answers false;
// the caller then returns at once.
#include <cstdint>

class CrQFile;

class CrMAnimRecordIn {
 public:
  explicit CrMAnimRecordIn(CrQFile* file) : file_(file) {}

  // Reads the length word. Nothing is read when room cannot hold a record of minimum
  // bytes; the word must lie between minimum and room.
  bool Begin(int64_t room, int64_t minimum);
  bool I32(int32_t* value);
  // A double that must be a finite number.
  bool F64(double* value);
  // A 256-byte name field, terminated in its last byte.
  bool Name(char field[256]);
  // A count word of records of at least each bytes that must fit, with reserve bytes
  // left behind them.
  bool Count(int32_t* n, int64_t each, int64_t reserve);
  // An extension length word and that many bytes, skipped.
  bool Extension();
  // Accounts for n bytes that a nested reader took from the stream.
  bool Take(int64_t n);
  // Every byte of the record is accounted for.
  bool End();

  // Bytes of the record not yet read.
  int64_t Left() const { return length_ - used_; }
  int32_t Length() const { return static_cast<int32_t>(length_); }

  // Records a damaged file unless a failure is recorded already; false.
  static bool Damaged();

 private:
  // n more bytes fit in the record.
  bool Fits(int64_t n);

  CrQFile* file_;
  int64_t length_ = 0;
  int64_t used_ = 0;
};
