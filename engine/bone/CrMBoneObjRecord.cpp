// The bone object's record in the document stream: the mesh record, then the bone
// sections (layout at the top of CrMBoneObj.h).
#include <algorithm>
#include <climits>
#include <cmath>

#include "engine/base/CrQFile.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/Posing.h"
#include "engine/model/CrMRecord.h"

namespace {

// The least each entry of a section takes in the file: a count that could not fit in the
// bytes left even at this size is damaged.
constexpr int64_t kMinInfluenceBytes = 4 + 4;  // item count and fixed word
constexpr int64_t kInfluenceItemBytes = 4 + 8 + 8;
constexpr int64_t kRestPositionBytes = 3 * 8;
constexpr int64_t kBoneRecordBytes = 212;

// At most the bytes the stream can still deliver: the file's length less the file's
// position, plus what the read buffer may hold ahead of the reader.
int64_t RemainingBytesBound(CrQFile* file) {
  uint32_t length = 0;
  uint32_t position = 0;
  file->GetLength(&length);
  file->GetPosition(&position);
  return std::max<int64_t>(0, int64_t{length} - int64_t{position}) + CrQFile::kBufferSize;
}

bool Damaged() {
  if (!CrFailed()) CrSetError(kCrErrDamaged);
  return false;
}

// Reads a count of entries of at least entryBytes each; false (damaged recorded) when it
// is negative, the file ended, or that many entries cannot be in what is left.
bool ReadCount(CrQFile* file, int64_t entryBytes, int32_t* count) {
  file->ReadInt32BE(count);
  if (CrFailIfTruncated(file)) return false;
  if (*count < 0 || int64_t{*count} * entryBytes > RemainingBytesBound(file)) return Damaged();
  return true;
}

// A stored flag word that reads as set only when odd and positive.
uint8_t OddPositive(int32_t word) { return word > 0 && word % 2 == 1 ? 1 : 0; }

bool ReadFinite(CrQFile* file, double* value) {
  file->ReadF64BE(value);
  if (CrFailIfTruncated(file)) return false;
  return std::isfinite(*value) ? true : Damaged();
}

bool ReadFinitePoint(CrQFile* file, CrVec3* p) {
  return ReadFinite(file, &p->x) && ReadFinite(file, &p->y) && ReadFinite(file, &p->z);
}

void WriteWord(CrQFile* file, int32_t value) { file->WriteInt32BE(&value); }

void WritePoint(CrQFile* file, const CrVec3& p) {
  file->WriteF64BE(&p.x);
  file->WriteF64BE(&p.y);
  file->WriteF64BE(&p.z);
}

}  // namespace

void CrMBoneObj::Read(CrQFile* file) {
  for (CrMVertex*& joint : namedJoints_) joint = nullptr;
  influences_.Clear();
  restPositions_.Clear();
  savedRestPositions_.Clear();
  bones_.Clear();
  CrMMeshObj::Read(file);
  if (CrErrorSet()) return;
  ReadBoneSections(file);
  if (CrFailed()) {
    // A half-read binding is never used: the object goes back to having none, and the
    // factory deletes it.
    influences_.Clear();
    restPositions_.Clear();
    savedRestPositions_.Clear();
    bones_.Clear();
    pin_.Clear(true);
  }
}

void CrMBoneObj::ReadBoneSections(CrQFile* file) {
  int32_t flag = 0;
  file->ReadInt32BE(&bonesOn_);
  file->ReadInt32BE(&flag);
  if (CrFailIfTruncated(file)) return;
  flag_ = flag != 0 ? 1 : 0;
  savedFlag_ = flag_;

  int32_t n = 0;
  if (!ReadCount(file, kMinInfluenceBytes, &n)) return;
  for (int32_t i = 0; i < n; ++i) {
    CrMBoneInfluence influence = CrMBoneInfluence::Blank();
    file->ReadInt32BE(&influence.count);
    if (CrFailIfTruncated(file)) return;
    if (influence.count < 0 || influence.count > CrMBoneInfluence::kMaxItems) {
      Damaged();
      return;
    }
    // Weights and parameters are taken as stored; the body pass copes with any value.
    for (int32_t k = 0; k < influence.count; ++k) {
      file->ReadInt32BE(&influence.bone[k]);
      file->ReadF64BE(&influence.weight[k]);
      file->ReadF64BE(&influence.param[k]);
    }
    int32_t fixed = 0;
    file->ReadInt32BE(&fixed);
    if (CrFailIfTruncated(file)) return;
    influence.fixed = OddPositive(fixed);
    influence.Save();
    if (!influences_.AddOrFail(influence)) return;
  }

  int32_t r = 0;
  if (!ReadCount(file, kRestPositionBytes, &r)) return;
  // Rest positions and influences are parallel lists over the same driven vertices.
  if (r != n) {
    Damaged();
    return;
  }
  for (int32_t i = 0; i < r; ++i) {
    CrVec3 p;
    if (!ReadFinitePoint(file, &p)) return;
    if (!restPositions_.AddOrFail(p) || !savedRestPositions_.AddOrFail(p)) return;
  }

  int32_t b = 0;
  if (!ReadCount(file, kBoneRecordBytes, &b)) return;
  int32_t lines = 0;
  CountElements(nullptr, &lines, nullptr, nullptr);
  // One record per line of the skeleton, in line-list order, or none at all yet.
  if (b != 0 && b != lines) {
    Damaged();
    return;
  }
  for (int32_t i = 0; i < b; ++i) {
    CrMBoneRecord record = CrMBoneRecord::Blank();
    if (!ReadFinitePoint(file, &record.restHead) || !ReadFinitePoint(file, &record.restTail) ||
        !ReadFinite(file, &record.start) || !ReadFinite(file, &record.end) ||
        !ReadFinite(file, &record.blendDistance) || !ReadFinite(file, &record.twist))
      return;
    // Posing sets each bone to its rest length: a length too large to be a number would
    // carry its joints and every vertex bound to them off to no place at all.
    if (!std::isfinite(CrPointDistance(&record.restHead, &record.restTail))) {
      Damaged();
      return;
    }
    record.savedTwist = record.twist;
    file->ReadMatrixBE(&record.pose);
    if (CrFailIfTruncated(file)) return;
    if (!CrMatIsFinite(record.pose)) {
      Damaged();
      return;
    }
    record.savedPose = record.pose;
    int32_t locked = 0;
    file->ReadInt32BE(&locked);
    if (CrFailIfTruncated(file)) return;
    record.locked = OddPositive(locked);
    // The first body pass after a read moves every bound vertex. Until the matrices pass
    // has run, the bone moves nothing (rather than carrying every vertex to the origin);
    // the saved copy stays cleared, so that the first pass finds every bone changed.
    record.changed = 1;
    CrMatIdentity(&record.deform);
    for (CrMatrix& m : record.startRamp) CrMatIdentity(&m);
    for (CrMatrix& m : record.endRamp) CrMatIdentity(&m);
    if (!bones_.AddOrFail(record)) return;
  }
  // Every bone an influence names must be one of the records.
  for (const CrMBoneInfluence& influence : influences_)
    for (int32_t k = 0; k < influence.count; ++k)
      if (influence.bone[k] < 0 || influence.bone[k] >= b) {
        Damaged();
        return;
      }

  if (gEngine.docVersion < -4) {
    int32_t length = 0;
    file->ReadInt32BE(&length);
    if (CrFailIfTruncated(file)) return;
    if (length < 0 || length > RemainingBytesBound(file)) {
      Damaged();
      return;
    }
    if (length == 0) {
      pin_.Clear(true);
    } else {
      int64_t took = 0;
      pin_.ReadWithin(file, length, &took);
      if (CrFailed()) return;
      // Pose export measures every pin from the anchor joint: one this skeleton does not
      // have is damage. (A pin entry naming what the skeleton lacks is kept as it stands.)
      int32_t anchor = -1;
      pin_.GetTarget(nullptr, &anchor, nullptr);
      if (anchor >= 0 && !JointAt(*this, anchor)) {
        Damaged();
        return;
      }
      // What a newer writer put behind the pin record, within the section, is skipped.
      file->Skip(length - took);
      if (CrFailIfTruncated(file)) return;
    }
  }

  if (!RelinkBoneLines()) CrInternalErrorAt("CrMBoneObj", __LINE__);  // counted above
}

void CrMBoneObj::Write(CrQFile* file) {
  if (WroteTidyCopy(file)) return;
  CrMMeshObj::Write(file);
  if (CrFailed()) return;
  // Older documents know no bone objects: the object went out as a plain mesh (kind 4).
  if (!CrHasExtensionBlocks()) return;
  WriteWord(file, bonesOn_);
  WriteWord(file, flag_ ? 1 : 0);

  WriteWord(file, influences_.Count());
  for (const CrMBoneInfluence& influence : influences_) {
    const int32_t n = std::clamp(influence.count, 0, CrMBoneInfluence::kMaxItems);
    WriteWord(file, n);
    for (int32_t k = 0; k < n; ++k) {
      WriteWord(file, influence.bone[k]);
      file->WriteF64BE(&influence.weight[k]);
      file->WriteF64BE(&influence.param[k]);
    }
    WriteWord(file, influence.fixed ? 1 : 0);
  }

  WriteWord(file, restPositions_.Count());
  for (const CrVec3& p : restPositions_) WritePoint(file, p);

  WriteWord(file, bones_.Count());
  for (const CrMBoneRecord& record : bones_) {
    WritePoint(file, record.restHead);
    WritePoint(file, record.restTail);
    file->WriteF64BE(&record.start);
    file->WriteF64BE(&record.end);
    file->WriteF64BE(&record.blendDistance);
    file->WriteF64BE(&record.twist);
    file->WriteMatrixBE(&record.pose);
    WriteWord(file, record.locked ? 1 : 0);
  }

  int32_t pinBytes = 0;
  pin_.Write(nullptr, &pinBytes, 0);
  WriteWord(file, pinBytes);
  pin_.Write(file, nullptr, pinBytes);
}
