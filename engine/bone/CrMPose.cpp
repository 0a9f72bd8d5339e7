#include "engine/bone/CrMPose.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/base/CrError.h"
#include "engine/base/CrMUtils.h"
#include "engine/base/CrQFile.h"

namespace {

constexpr const char* kSource = "CrMPose";

// Appends while reading; false with no memory recorded when the array cannot grow.
template <class T>
bool AppendWhileReading(CrMArray<T>* array, const T& value) {
  if (array->Add(value)) return true;
  if (!CrFailed()) CrSetNoMemory();
  return false;
}

// A record read with no bound of its own: only the file's length bounds it.
constexpr int64_t kNoLimit = INT64_MAX;

// False when count records of bytesEach cannot be in the limit bytes that the record has
// left, or in the file at all: a count that could never be held is refused before
// anything is read or allocated. A stream whose length is unknown (0) is bounded by the
// limit and the short-read tests of the loops alone.
bool CanHold(const CrQFile* file, int32_t count, int32_t bytesEach, int64_t limit) {
  if (count < 0 || int64_t{count} * bytesEach > limit) return false;
  uint32_t length = 0;
  file->GetLength(&length);
  return length == 0 || int64_t{count} * bytesEach <= int64_t{length};
}

void ReadPoint(CrQFile* file, double* p) {
  for (int i = 0; i < 3; ++i) file->ReadF64BE(&p[i]);
}

void WritePoint(CrQFile* file, const double* p) {
  for (int i = 0; i < 3; ++i) file->WriteF64BE(&p[i]);
}

void WriteWord(CrQFile* file, int32_t value) { file->WriteInt32BE(&value); }

}  // namespace

// ---------------------------------------------------------------------------------------
// CrMPosePin

CrMPosePin::CrMPosePin() = default;

CrMPosePin::~CrMPosePin() = default;

void CrMPosePin::Clear(bool reset) {
  target_[0] = target_[1] = target_[2] = 0.0;
  entries_.Clear();
  factors_.Clear();
  if (reset) {
    mode_ = 1;
    state_ = 0;
    index_ = -1;
  }
}

void CrMPosePin::CopyFrom(const CrMPosePin& other) {
  if (&other == this) return;
  Clear(true);
  mode_ = other.mode_;
  state_ = other.state_;
  index_ = other.index_;
  std::memcpy(target_, other.target_, sizeof target_);
  for (const CrMPosePinEntry& e : other.entries_)
    if (!entries_.AddOrFail(e)) return;
  for (double f : other.factors_)
    if (!factors_.AddOrFail(f)) return;
}

void CrMPosePin::GetTarget(int32_t* state, int32_t* index, double point[3]) const {
  if (state) *state = state_;
  if (index) *index = index_;
  if (point) std::memcpy(point, target_, sizeof target_);
}

void CrMPosePin::SetTarget(int32_t state, int32_t index, const double point[3]) {
  state_ = state;
  index_ = index;
  std::memcpy(target_, point, sizeof target_);
}

void CrMPosePin::SetFactorsInUse(bool flag) {
  if (flag)
    state_ |= 1;
  else
    state_ &= ~1;
}

bool CrMPosePin::FactorsInUse() const { return (state_ & 1) != 0; }

void CrMPosePin::GetLengthFactors(CrMDoubleArray* out) const {
  if (out == &factors_) return;
  out->Empty();
  for (double f : factors_)
    if (!out->AddOrFail(f)) return;
}

void CrMPosePin::SetLengthFactors(const CrMDoubleArray& factors) {
  if (&factors == &factors_) return;
  ClearLengthFactors();
  for (double f : factors)
    if (!factors_.AddOrFail(f)) return;
}

void CrMPosePin::ClearLengthFactors() { factors_.Clear(); }

void CrMPosePin::ResetLengthFactors(int32_t n) {
  if (factors_.Count() == n) return;
  factors_.Clear();
  for (int32_t i = 0; i < n; ++i)
    if (!factors_.AddOrFail(1.0)) return;
}

int32_t CrMPosePin::KeyOf(int32_t bone, int32_t joint) const {
  if (bone < 0) return joint;
  // Bone indices are the program's own; one this large cannot come from a skeleton.
  if (bone > INT32_MAX - kBoneKeyBase) CrInternalErrorAt(kSource, __LINE__);
  return bone + kBoneKeyBase;
}

void CrMPosePin::CheckIndex(int32_t i, int line) const {
  if (i < 0 || i >= entries_.Count()) CrInternalErrorAt(kSource, line);
}

int32_t CrMPosePin::AddEntry(int32_t bone, int32_t joint, int32_t link) {
  const int32_t key = KeyOf(bone, joint);
  for (const CrMPosePinEntry& e : entries_)
    if (e.key == key) return 1;
  const CrMPosePinEntry entry = {key, link, {0.0, 0.0, 0.0}, 1.0};
  return entries_.AddOrFail(entry) ? 0 : -1;
}

void CrMPosePin::RemoveEntry(int32_t i) {
  CheckIndex(i, __LINE__);
  entries_.RemoveAt(i);
}

int32_t CrMPosePin::Count() const { return entries_.Count(); }

void CrMPosePin::GetEntry(int32_t i, int32_t* bone, int32_t* joint, int32_t* link, double point[3],
                          double* value) const {
  CheckIndex(i, __LINE__);
  const CrMPosePinEntry& e = entries_[i];
  const bool isBone = e.key >= kBoneKeyBase;
  if (bone) *bone = isBone ? e.key - kBoneKeyBase : -1;
  if (joint) *joint = isBone ? -1 : e.key;
  if (link) *link = e.link;
  if (point) std::memcpy(point, e.target, sizeof e.target);
  if (value) *value = e.value;
}

void CrMPosePin::SetEntry(int32_t i, int32_t bone, int32_t joint, int32_t link, const double point[3], double value) {
  CheckIndex(i, __LINE__);
  CrMPosePinEntry& e = entries_[i];
  e.key = KeyOf(bone, joint);
  e.link = link;
  std::memcpy(e.target, point, sizeof e.target);
  e.value = value;
}

void CrMPosePin::Write(CrQFile* file, int32_t* sizeOut, int32_t lengthWord) const {
  const int32_t k = entries_.Count();
  const int32_t m = factors_.Count();
  if (sizeOut) {
    *sizeOut = kFixedBytes + kEntryBytes * k + 8 * m;
    return;
  }
  if (!file) return;
  WriteWord(file, lengthWord);
  WriteWord(file, mode_);
  WriteWord(file, state_);
  WriteWord(file, index_);
  WritePoint(file, target_);
  WriteWord(file, k);
  for (const CrMPosePinEntry& e : entries_) {
    WriteWord(file, e.key);
    WriteWord(file, e.link);
    WritePoint(file, e.target);
    file->WriteF64BE(&e.value);
  }
  WriteWord(file, 8 * m + 4);
  WriteWord(file, m);
  for (const double& f : factors_) file->WriteF64BE(&f);
}

int32_t CrMPosePin::Read(CrQFile* file) {
  Clear(true);
  int32_t firstWord = 0;
  if (ReadBody(file, &firstWord, kNoLimit)) return firstWord;
  Clear(true);
  if (!CrFailed()) CrSetError(kCrErrDamaged);
  return 0;
}

int32_t CrMPosePin::ReadWithin(CrQFile* file, int64_t room, int64_t* bytesRead) {
  Clear(true);
  if (bytesRead) *bytesRead = 0;
  int32_t firstWord = 0;
  try {
    // The record ends where its own length says, which must lie within room.
    if (room >= kFixedBytes && ReadBody(file, &firstWord, room)) {
      if (bytesRead) *bytesRead = firstWord;
      return firstWord;
    }
  } catch (...) {
    Clear(true);
    throw;
  }
  Clear(true);
  if (!CrFailed()) CrSetError(kCrErrDamaged);
  return 0;
}

bool CrMPosePin::ReadBody(CrQFile* file, int32_t* firstWord, int64_t limit) {
  int32_t first = 0, mode = 0, state = 0, index = 0, k = 0;
  double target[3];
  file->ReadInt32BE(&first);
  file->ReadInt32BE(&mode);
  file->ReadInt32BE(&state);
  file->ReadInt32BE(&index);
  ReadPoint(file, target);
  file->ReadInt32BE(&k);
  // Behind the entries at least the factor section length word.
  if (file->HadShortRead() || first > limit || !CrAllFinite(target, 3) ||
      !CanHold(file, k, kEntryBytes, int64_t{first} - 48))
    return false;
  mode_ = mode;
  state_ = state;
  index_ = index;
  std::memcpy(target_, target, sizeof target_);

  for (int32_t i = 0; i < k; ++i) {
    CrMPosePinEntry e;
    file->ReadInt32BE(&e.key);
    file->ReadInt32BE(&e.link);
    ReadPoint(file, e.target);
    file->ReadF64BE(&e.value);
    if (file->HadShortRead() || !CrAllFinite(e.target, 3) || !std::isfinite(e.value)) return false;
    if (!AppendWhileReading(&entries_, e)) return false;
  }

  // The factor section: S counts the factor count word and the factors, and whatever a
  // newer writer put behind them.
  int32_t sectionLength = 0;
  file->ReadInt32BE(&sectionLength);
  // The section lies within the pin record's own length.
  if (file->HadShortRead() || sectionLength < 0 || sectionLength > int64_t{first} - 48 - int64_t{kEntryBytes} * k)
    return false;
  if (sectionLength >= 1) {
    int32_t m = 0;
    if (sectionLength < 4) return false;
    file->ReadInt32BE(&m);
    if (file->HadShortRead() || m < 0 || m > (sectionLength - 4) / 8) return false;
    for (int32_t i = 0; i < m; ++i) {
      double f = 0.0;
      file->ReadF64BE(&f);
      if (file->HadShortRead() || !std::isfinite(f)) return false;
      if (!AppendWhileReading(&factors_, f)) return false;
    }
    if (!file->Skip(int64_t{sectionLength} - 4 - 8 * int64_t{m})) return false;
  }

  // The record's own length covers everything read so far; what lies behind that is a
  // newer writer's and is skipped, so that the next reader starts where the record ends.
  const int64_t used = 48 + int64_t{kEntryBytes} * k + sectionLength;
  if (first < used || !file->Skip(first - used)) return false;
  *firstWord = first;
  return true;
}

void CrMPosePin::AddWeighted(const CrMPosePin& other, double w) {
  mode_ = other.mode_;
  state_ |= other.state_;
  index_ = other.index_;
  for (int i = 0; i < 3; ++i) target_[i] += w * other.target_[i];

  const int32_t otherCount = other.entries_.Count();
  for (int32_t j = 0; j < otherCount; ++j) {
    const CrMPosePinEntry o = other.entries_[j];
    CrMPosePinEntry* mine = nullptr;
    for (CrMPosePinEntry& e : entries_) {
      if (e.key == o.key && e.link == o.link) {
        mine = &e;
        break;
      }
    }
    if (mine) {
      for (int i = 0; i < 3; ++i) mine->target[i] += w * o.target[i];
      mine->value += w * o.value;
      continue;
    }
    const CrMPosePinEntry added = {o.key, o.link, {w * o.target[0], w * o.target[1], w * o.target[2]}, w * o.value};
    if (!entries_.AddOrFail(added)) return;
  }

  const int32_t otherFactors = other.factors_.Count();
  if (otherFactors > 0 && (other.state_ & 1)) {
    for (int32_t i = 0; i < otherFactors; ++i) {
      const double f = other.factors_[i];
      if (i < factors_.Count()) {
        factors_[i] += w * f;
      } else if (!factors_.AddOrFail(w * f + weight_)) {
        return;
      }
    }
    // Bones the other pose has no factor for keep their length in it: it counts as 1.0
    // there, as it does for every bone when its factors are not in use. Without this a
    // blend would shrink those bones by the other's weight.
    for (int32_t i = otherFactors; i < factors_.Count(); ++i) factors_[i] += w;
  } else {
    for (double& f : factors_) f += w;
  }
  weight_ += w;
}

// ---------------------------------------------------------------------------------------
// CrMPose

CrMPose::CrMPose() = default;

CrMPose::~CrMPose() = default;

void CrMPose::Clear() {
  bones_.Clear();
  std::memset(signature_, 0, sizeof signature_);
  pin_.Clear(true);
}

int32_t* CrMPose::GetSignature() { return signature_; }

CrMArray<CrMPoseBone>& CrMPose::GetBones() { return bones_; }

CrMPosePin& CrMPose::GetPin() { return pin_; }

bool CrMPose::Fits(const int32_t* signature) const {
  return std::equal(signature_, signature_ + kSignatureWords, signature);
}

void CrMPose::CopyFrom(const CrMPose& other) {
  if (&other == this) return;
  bones_.Clear();
  for (const CrMPoseBone& b : other.bones_) {
    if (!bones_.AddOrFail(b)) {
      // A signature over a partial set of bones would be an internal error when written
      // and a wrong pose when applied: leave nothing instead.
      Clear();
      return;
    }
  }
  std::memcpy(signature_, other.signature_, sizeof signature_);
  pin_.CopyFrom(other.pin_);
}

void CrMPose::Zero() {
  for (CrMPoseBone& b : bones_) b = CrMPoseBone{};
  pin_.Clear(false);
  pin_.weight_ = 0.0;
}

void CrMPose::AddWeighted(const CrMPose& other, double w) {
  // A record with another number of bones (or none yet) first takes other's layout, so
  // that every bone has one to add to. Equal counts add up as they stand: the blend's
  // callers pair poses of one skeleton, and the signature stays the accumulator's.
  if (bones_.Count() != other.bones_.Count()) {
    CopyFrom(other);
    if (CrFailed()) return;
    Zero();
  }
  const int32_t n = bones_.Count();
  for (int32_t i = 0; i < n; ++i) {
    CrMPoseBone& mine = bones_[i];
    const CrMPoseBone& o = other.bones_[i];
    for (int c = 0; c < 3; ++c) {
      mine.head[c] += w * o.head[c];
      mine.tail[c] += w * o.tail[c];
      mine.angles[c] += w * o.angles[c];
    }
  }
  pin_.AddWeighted(other.pin_, w);
}

void CrMPose::Write(CrQFile* file, int32_t* sizeOut, int32_t lengthWord) const {
  const int32_t n = bones_.Count();
  if (signature_[0] != n) CrInternalErrorAt(kSource, __LINE__);
  int32_t pinLength = 0;
  pin_.Write(nullptr, &pinLength, 0);
  if (sizeOut) {
    *sizeOut = kFixedBytes + kBoneBytes * n + pinLength;
    return;
  }
  if (!file) return;
  WriteWord(file, 2);
  WriteWord(file, 2);
  WriteWord(file, lengthWord);
  for (int32_t word : signature_) WriteWord(file, word);
  for (const CrMPoseBone& b : bones_) {
    WritePoint(file, b.head);
    WritePoint(file, b.tail);
  }
  for (int i = 0; i < 3; ++i) WriteWord(file, 0);
  for (const CrMPoseBone& b : bones_) WritePoint(file, b.angles);
  WriteWord(file, pinLength);
  pin_.Write(file, nullptr, pinLength);
}

int32_t CrMPose::Read(CrQFile* file) { return ReadWithin(file, kNoLimit, nullptr); }

int32_t CrMPose::ReadWithin(CrQFile* file, int64_t room, int64_t* bytesRead) {
  Clear();
  if (bytesRead) *bytesRead = 0;
  int32_t lengthWord = 0;
  if (ReadBody(file, &lengthWord, room, bytesRead)) return lengthWord;
  Clear();
  if (bytesRead) *bytesRead = 0;
  if (!CrFailed()) CrSetError(kCrErrDamaged);
  return 0;
}

bool CrMPose::ReadBody(CrQFile* file, int32_t* lengthWord, int64_t room, int64_t* bytesRead) {
  int32_t version = 0, ignored = 0, length = 0;
  if (room < kMinBytes) return false;
  file->ReadInt32BE(&version);
  file->ReadInt32BE(&ignored);
  if (version != 1) file->ReadInt32BE(&length);
  // Everything but the bones and the pin record: the version-1 layout lacks the length
  // word and the pin section length.
  const int64_t fixed = version == 1 ? kMinBytes : kFixedBytes;
  if (room < fixed) return false;
  for (int32_t& word : signature_) file->ReadInt32BE(&word);
  const int32_t n = signature_[0];
  if (file->HadShortRead() || !CanHold(file, n, kBoneBytes, room - fixed)) return false;
  int64_t took = fixed + int64_t{kBoneBytes} * n;

  for (int32_t i = 0; i < n; ++i) {
    CrMPoseBone b = {};
    ReadPoint(file, b.head);
    ReadPoint(file, b.tail);
    if (file->HadShortRead() || !CrAllFinite(b.head, 3) || !CrAllFinite(b.tail, 3)) return false;
    if (!AppendWhileReading(&bones_, b)) return false;
  }
  for (int i = 0; i < 3; ++i) file->ReadInt32BE(&ignored);
  for (CrMPoseBone& b : bones_) {
    ReadPoint(file, b.angles);
    if (file->HadShortRead() || !CrAllFinite(b.angles, 3)) return false;
  }
  if (file->HadShortRead()) return false;

  if (version != 1) {
    int32_t pinSection = 0;
    file->ReadInt32BE(&pinSection);
    if (file->HadShortRead() || pinSection < 0 || pinSection > room - took) return false;
    if (pinSection > 0) {
      int32_t used = 0;
      // A pin record longer than its section contradicts the section; bytes of a newer
      // writer behind the pin record are skipped.
      if (!pin_.ReadBody(file, &used, pinSection)) return false;
      if (!file->Skip(int64_t{pinSection} - used)) return false;
    }
    took += pinSection;
  }
  *lengthWord = length;
  if (bytesRead) *bytesRead = took;
  return true;
}
