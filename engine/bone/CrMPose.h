#pragma once
// The pose record: a pose kept apart from the skeleton it belongs to. It holds the
// skeleton's signature, for every bone the direction it points in (head and tail) and the
// three angles of its own turn, and a pin list. Pose files (pose%d.qxw, anime%d.qxw) hold
// one record each; an animation pose key embeds the same bytes in the document. Records
// blend by weighted sums, which is how the viewer makes its animation in-betweens.
//
// Record (integers by the stream's integer rule, doubles big-endian; n bones, pin record
// of L bytes; 92 + 72 n + L bytes in all):
//   i32 version (2; 1 = older layout without the length word and the pin section)
//   i32 2 (ignored when read)
//   i32 record length word (version 2 only; the writer's choice, returned by Read)
//   16 x i32 signature
//   n x (head x, y, z, tail x, y, z)       f64
//   3 x i32 0 (ignored when read)
//   n x (angle about Y, about X, about Z)  f64
//   i32 L (version 2 only), then the pin record when L is not 0
//
// Pin record (k entries, m length factors; 52 + 40 k + 8 m bytes):
//   i32 own length, i32 mode, i32 state, i32 index, 3 x f64 target, i32 k,
//   k x (i32 key, i32 link, 3 x f64 target, f64 value),
//   i32 factor section length S (8 m + 4), i32 m, m x f64 factor.
// A newer writer may put bytes behind the factors (inside S), behind the factor section
// (inside the pin record's own length) and behind the pin record (inside L); readers
// skip them.
//
// Failures. Reading treats the bytes as untrusted. Running out of memory while reading
// records no memory in the engine error state (a read error of the file itself comes as
// CrFileException, caught by whoever opened the file). A damaged record records
// kCrErrDamaged and Read returns 0; callers test CrFailed() after Read as after every
// engine step.
// Damaged means: the bytes end before the record does (the stream's short-read state), a
// negative or impossible count or length (more bones, entries or factors than the file
// can hold, sections that contradict their own lengths), or a double that is not a finite
// number (it would poison every joint and skinned vertex it reaches). After a failed read
// of either kind the record is empty: no bones, every signature word 0, the pin list
// reset; so a half-read record is never applied or written.
//
// Failed appends while copying or blending record no memory in the error state.
#include <cstdint>

#include "engine/base/CrMPtrArray.h"

class CrQFile;

// One bone of a pose: the posed bone's head and tail, and its turn about its own
// direction as three angles in radians, in the order of the matrix decomposition.
struct CrMPoseBone {
  double head[3];
  double tail[3];
  double angles[3];  // about Y, about X, about Z
};

// One pin: a key naming a joint or a bone (see CrMPosePin::AddEntry), a link word kept as
// it stands, a target point and a value.
struct CrMPosePinEntry {
  int32_t key;
  int32_t link;
  double target[3];
  double value;
};

// The pinned joints and bones of a pose with their targets, and one length factor per
// bone. A pose record holds one by value, and so does every bone object.
class CrMPosePin {
 public:
  // Keys from this value on name a bone (key - kBoneKeyBase); below it they name a joint.
  static constexpr int32_t kBoneKeyBase = 200000;
  // Byte length of a pin record without entries and factors.
  static constexpr int32_t kFixedBytes = 52;
  static constexpr int32_t kEntryBytes = 40;

  // Reset: mode 1, state 0, index -1, target 0, no entries, no factors, weight 0.
  CrMPosePin();
  virtual ~CrMPosePin();
  CrMPosePin(const CrMPosePin&) = delete;
  CrMPosePin& operator=(const CrMPosePin&) = delete;

  // Target := 0, entries and length factors emptied; with reset also mode := 1,
  // state := 0, index := -1. The accumulated weight stays.
  virtual void Clear(bool reset);
  // Clear with reset, then mode, state, index, target, every entry and every factor of
  // other. A failed append records no memory; what was copied stays.
  virtual void CopyFrom(const CrMPosePin& other);
  // Any out pointer may be null.
  virtual void GetTarget(int32_t* state, int32_t* index, double point[3]) const;
  virtual void SetTarget(int32_t state, int32_t index, const double point[3]);
  // Bit 0 of the state word: the length factors take part in blending.
  virtual void SetFactorsInUse(bool flag);
  virtual bool FactorsInUse() const;
  // Empties out, then copies the factors into it (no memory recorded on failure).
  virtual void GetLengthFactors(CrMDoubleArray* out) const;
  // Replaces the factors by the values of factors (no memory recorded on failure).
  virtual void SetLengthFactors(const CrMDoubleArray& factors);
  virtual void ClearLengthFactors();
  // Nothing when there are already n factors; else n factors of 1.0.
  virtual void ResetLengthFactors(int32_t n);
  // Key := bone + kBoneKeyBase when bone >= 0, else joint. An entry with that key already
  // there: 1, nothing changed. Else appends (key, link, target 0, value 1.0): 0; or -1
  // with no memory recorded when it cannot.
  virtual int32_t AddEntry(int32_t bone, int32_t joint, int32_t link);
  // Removes entry i (0 <= i < Count()), closing the gap.
  virtual void RemoveEntry(int32_t i);
  virtual int32_t Count() const;
  // Entry i: a key below kBoneKeyBase gives bone -1 and joint = key, otherwise
  // bone = key - kBoneKeyBase and joint -1. Any out pointer may be null.
  virtual void GetEntry(int32_t i, int32_t* bone, int32_t* joint, int32_t* link, double point[3], double* value) const;
  // Entry i := (key made as by AddEntry, link, point, value).
  virtual void SetEntry(int32_t i, int32_t bone, int32_t joint, int32_t link, const double point[3], double value);
  // With sizeOut null, writes the pin record with lengthWord as its first word (readers
  // accept only the record's true length there, which a measuring call gives); with
  // sizeOut, writes nothing and stores the record's byte length.
  virtual void Write(CrQFile* file, int32_t* sizeOut, int32_t lengthWord) const;
  // Replaces the pin list by a pin record read from file and returns the record's first
  // word, which is the number of bytes read. Damaged: kCrErrDamaged recorded, the pin
  // list reset, result 0. No memory: recorded, the pin list reset, result 0.
  virtual int32_t Read(CrQFile* file);
  // Read for a record that must lie within the next room bytes of the stream (a pose
  // inside a document): counts and lengths that cannot fit in room are damage, refused
  // before anything is read past it. *bytesRead (when given) receives the bytes the record
  // took, which need not be its record length word (other writers store 0 there); 0 after
  // a failure.
  int32_t ReadWithin(CrQFile* file, int64_t room, int64_t* bytesRead);

  int32_t Mode() const { return mode_; }
  // Sum of the weights blended into the pose that holds this list since its Zero.
  double AccumulatedWeight() const { return weight_; }
  const CrMPosePinEntry& Entry(int32_t i) const { return entries_[i]; }

 private:
  friend class CrMPose;

  // Reads a pin record of at most limit bytes after a reset; false when it is damaged or
  // memory ran out (recorded).
  bool ReadBody(CrQFile* file, int32_t* firstWord, int64_t limit);
  // The pin half of CrMPose::AddWeighted.
  void AddWeighted(const CrMPosePin& other, double w);
  int32_t KeyOf(int32_t bone, int32_t joint) const;
  void CheckIndex(int32_t i, int line) const;

  double weight_ = 0.0;
  int32_t mode_ = 1;
  int32_t state_ = 0;
  int32_t index_ = -1;
  double target_[3] = {0.0, 0.0, 0.0};
  CrMArray<CrMPosePinEntry> entries_;
  CrMDoubleArray factors_;
};

// How putting a pose on a character treats where it stands: the transforms are left as
// they are, or the character moves along y so that its lowest point stays where it was.
enum class CrPoseGround : int32_t { kKeepTransforms = 0, kKeepLowestPoint = 1 };

class CrMPose {
 public:
  static constexpr int32_t kSignatureWords = 16;
  // Byte length of a version-2 record without bones and without a pin record.
  static constexpr int32_t kFixedBytes = 92;
  static constexpr int32_t kBoneBytes = 72;
  // The least a record of either layout takes: a version-1 record without bones.
  static constexpr int32_t kMinBytes = 84;

  // No bones, every signature word 0, the pin list reset.
  CrMPose();
  virtual ~CrMPose();
  CrMPose(const CrMPose&) = delete;
  CrMPose& operator=(const CrMPose&) = delete;

  // Empties the record: no bones, every signature word 0 (so that the bone count still
  // matches the bones and the record fits no skeleton that has bones), the pin list reset.
  virtual void Clear();
  // The 16 signature words: bone count; ten counts of joints by the number of bones that
  // meet there (word 1 + i counts joints of i + 1 bones, word 10 also those of more);
  // the indices of the first five bones, in bone order, that start at a root joint
  // (unused places 0). Whoever fills the bones keeps word 0 equal to their count.
  virtual int32_t* GetSignature();
  virtual CrMArray<CrMPoseBone>& GetBones();
  virtual CrMPosePin& GetPin();
  // Signature, bones and pin list of other. A failed append records no memory; a record
  // whose bones could not all be copied is left empty (Clear), the pin list as far as
  // it was copied.
  virtual void CopyFrom(const CrMPose& other);
  // Every double of every bone := 0, the pin list cleared without reset and its
  // accumulated weight 0. The signature stays.
  virtual void Zero();
  // Adds w times other: a record with another number of bones first becomes a zeroed
  // copy of other's layout (what was blended into it is dropped); with equal counts the
  // signature stays this record's. Bones and pin targets and values add up; pins of other that
  // this list lacks (same key and link) are appended with w times their target and value;
  // the mode and index words are taken from other, its state bits are added. Length
  // factors: when other's are in use, each adds w times other's factor, a factor this
  // list lacks starts from the weight blended so far; a factor other lacks, or all of
  // them when other's are not in use, adds w (other counts as 1.0). A blend of A and B at
  // t: Zero, AddWeighted(A, 1 - t), AddWeighted(B, t). Failed appends record no memory.
  virtual void AddWeighted(const CrMPose& other, double w);
  // With sizeOut null, writes the record with lengthWord as its record length word; with
  // sizeOut, writes nothing and stores the record's byte length. A signature bone count
  // that differs from the number of bones is an internal error.
  virtual void Write(CrQFile* file, int32_t* sizeOut, int32_t lengthWord) const;
  // Replaces the record by one read from file; returns its record length word (0 for
  // version-1 records), as stored: callers must not rely on it. Failures as described at
  // the top of this file.
  virtual int32_t Read(CrQFile* file);
  // Read for a record that must lie within the next room bytes of the stream (a pose
  // inside a document): counts and lengths that cannot fit in room are damage, refused
  // before anything is read past it. *bytesRead (when given) receives the bytes the record
  // took, which need not be its record length word (other writers store 0 there); 0 after
  // a failure.
  int32_t ReadWithin(CrQFile* file, int64_t room, int64_t* bytesRead);

  const int32_t* GetSignature() const { return signature_; }
  const CrMArray<CrMPoseBone>& GetBones() const { return bones_; }
  const CrMPosePin& GetPin() const { return pin_; }
  // True when all 16 words of signature equal this record's: the record fits the
  // skeleton that signature describes.
  bool Fits(const int32_t* signature) const;

 private:
  // Reads the record after Clear within room bytes; false when it is damaged or memory
  // ran out (recorded).
  bool ReadBody(CrQFile* file, int32_t* lengthWord, int64_t room, int64_t* bytesRead);

  int32_t signature_[kSignatureWords] = {};
  CrMArray<CrMPoseBone> bones_;
  CrMPosePin pin_;
};
