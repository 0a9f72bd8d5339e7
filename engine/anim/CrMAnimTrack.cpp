// Animation tracks: keys kept in frame order, Bezier evaluation and the track record.
#include <algorithm>
#include <cstring>

#include "engine/anim/CrMAnim.h"
#include "engine/anim/CrMAnimRecordIn.h"
#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"

namespace {

void WriteWord(CrQFile* file, int32_t value) { file->WriteInt32BE(&value); }

}  // namespace

// Being noexcept, it may answer null; the new expression then gives null and the constructor does
// not run.
void* CrMAnimTrack::operator new(std::size_t size) noexcept { return CrAlloc(size); }

void CrMAnimTrack::operator delete(void* p) noexcept { CrFree(p); }

CrMAnimTrack::CrMAnimTrack() { std::memset(name_, 0, sizeof name_); }

CrMAnimTrack::~CrMAnimTrack() { DeleteKeys(); }

void CrMAnimTrack::DeleteKeys() {
  for (CrMAnimKey* key : keys_) delete key;
  keys_.Clear();
}

void CrMAnimTrack::GetName(char out[kNameBytes]) const { std::memcpy(out, name_, kNameBytes); }

void CrMAnimTrack::Set(int32_t id, int32_t kind, const char* name) {
  id_ = id;
  kind_ = kind;
  // Clearing the whole field ends a name cut at kNameBytes - 1 and leaves no old bytes for GetName
  // or Write to pass on. The name given must therefore not point into this field.
  std::memset(name_, 0, sizeof name_);
  if (name) std::strncpy(name_, name, kNameBytes - 1);
}

// The caller owns the key. Every kind other than view and pose gives a morph key, and that
// includes an unknown kind read from a file.
CrMAnimKey* CrMAnimTrack::NewKey() const {
  switch (kind_) {
    case kCrTrackView: return new CrMAnimViewKey;
    case kCrTrackPose: {
      CrMAnimPoseKey* key = new CrMAnimPoseKey;
      // A pose key is nothing without its pose.
      if (key && !key->GetPose()) {
        delete key;
        return nullptr;
      }
      return key;
    }
    default: return new CrMAnimMorphKey;
  }
}

CrMAnimKey* CrMAnimTrack::FindKey(int32_t frame, int32_t* index) const {
  for (int32_t i = 0; i < keys_.Count(); ++i) {
    if (keys_[i]->GetFrame() != frame) continue;
    if (index) *index = i;
    return keys_[i];
  }
  return nullptr;
}

bool CrMAnimTrack::InsertKey(int32_t frame, CrMAnimKey* key) {
  if (FindKey(frame, nullptr)) return false;
  int32_t at = 0;
  while (at < keys_.Count() && keys_[at]->GetFrame() < frame) ++at;
  // Grows the array by one first, so a failure leaves the track unchanged and the key with the
  // caller. Inserting 30 into 10, 20, 40 has at = 2: 40 moves up over the appended slot and 30
  // takes its place.
  if (!keys_.AddOrFail(key)) return false;
  key->SetFrame(frame);
  for (int32_t i = keys_.Count() - 1; i > at; --i) keys_[i] = keys_[i - 1];
  keys_[at] = key;
  return true;
}

void CrMAnimTrack::DeleteKey(int32_t frame) { delete TakeKey(frame); }

// Hands the key to the caller, who must delete it; DeleteKey does just that, and a null from a
// missing frame is harmless there.
CrMAnimKey* CrMAnimTrack::TakeKey(int32_t frame) {
  int32_t index = 0;
  CrMAnimKey* key = FindKey(frame, &index);
  if (key) keys_.RemoveAt(index);
  return key;
}

// Returns the key at the frame, with out all null, or null with the keys around it. For keys at 0,
// 10, 20, 30, frame 15 gives those four and frame 5 gives 0, 0, 10, 20. Before the first key
// out[0] and out[1] are null; past the last key all four are.
CrMAnimKey* CrMAnimTrack::FindNeighbours(int32_t frame, CrMAnimKey* out[4]) const {
  for (int i = 0; i < 4; ++i) out[i] = nullptr;
  const int32_t count = keys_.Count();
  int32_t after = 0;
  for (; after < count; ++after) {
    const int32_t f = keys_[after]->GetFrame();
    if (f == frame) return keys_[after];
    if (f > frame) break;
  }
  if (after == count) return nullptr;
  if (after >= 1) {
    out[1] = keys_[after - 1];
    out[0] = after >= 2 ? keys_[after - 2] : out[1];
  }
  out[2] = keys_[after];
  out[3] = after + 1 < count ? keys_[after + 1] : out[2];
  return nullptr;
}

// Fills m so that m[i][j] is the share of key j in Bezier control point i. Points 0 and 3 are keys
// 1 and 2 themselves, and each row sums to 1. Keys 1 and 2 must be present and at different
// frames, since their gap is a divisor.
void CrMAnimTrack::SegmentBasis(CrMAnimKey* const keys[4], double m[4][4]) {
  CrMAnimKey* const k1 = keys[1];
  CrMAnimKey* const k2 = keys[2];
  CrMAnimKey* const k0 = keys[0] ? keys[0] : k1;
  CrMAnimKey* const k3 = keys[3] ? keys[3] : k2;
  const double f0 = k0->GetFrame(), f1 = k1->GetFrame(), f2 = k2->GetFrame(), f3 = k3->GetFrame();
  const double dt = f2 - f1;
  const double dp = f1 - f0;
  const double dn = f3 - f2;
  const double t = dt * 0.3333333333333333;
  constexpr double kTwoThirds = 0.6666666666666667;
  constexpr double kOneThird = 0.3333333333333333;

  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] = 0.0;
  m[0][1] = 1.0;
  m[3][2] = 1.0;

  // A smooth key at the end of the track has no outer neighbour (it stands in for it
  // itself) and takes the linear form there, so that no frame gap of zero is divided by.
  const int32_t kind1 = k1->GetKind();
  if (kind1 == kCrInterpFlat || kind1 == kCrInterpFlatOutLinearIn) {
    m[1][1] = 1.0;
  } else if (kind1 == kCrInterpLinear || kind1 == kCrInterpLinearOutFlatIn || k0 == k1) {
    m[1][1] = kTwoThirds;
    m[1][2] = kOneThird;
  } else {
    // Leaves key 1 at the mean of the slopes of the segments on either side. With keys at 0, 10,
    // 20 the row is -1/6, 1, 1/6.
    m[1][0] = (-1.0 / (2.0 * dp)) * t;
    m[1][1] = t / (2.0 * dp) + 1.0 - t / (2.0 * dt);
    m[1][2] = t / (2.0 * dt);
  }

  const int32_t kind2 = k2->GetKind();
  // The mixed kinds swap sides here: a key's incoming half shapes the segment that ends at it, its
  // outgoing half the one that starts at it.
  if (kind2 == kCrInterpFlat || kind2 == kCrInterpLinearOutFlatIn) {
    m[2][2] = 1.0;
  } else if (kind2 == kCrInterpLinear || kind2 == kCrInterpFlatOutLinearIn || k3 == k2) {
    m[2][1] = kOneThird;
    m[2][2] = kTwoThirds;
  } else {
    m[2][1] = t / (2.0 * dt);
    m[2][2] = t / (2.0 * dn) + (1.0 - t / (2.0 * dt));
    m[2][3] = (-1.0 / (2.0 * dn)) * t;
  }
}

void CrMAnimTrack::Evaluate(int32_t frame, CrMAnimKey* scratch) const {
  CrMAnimKey* keys[4];
  CrMAnimKey* exact = FindNeighbours(frame, keys);
  if (exact) {
    const double one = 1.0;
    scratch->Blend(1, &exact, &one);
    return;
  }
  // Frames before the first key or after the last are not extrapolated; the scratch key is marked
  // as having no frame instead.
  if (!keys[1] || !keys[2]) {
    scratch->SetFrame(CrMAnimKey::kNoFrame);
    return;
  }
  double m[4][4];
  SegmentBasis(keys, m);
  const double f1 = keys[1]->GetFrame();
  const double f2 = keys[2]->GetFrame();
  const double u = (frame - f1) / (f2 - f1);
  const double s = 1.0 - u;
  // Bernstein weights of the four control points. Halfway they are 0.125, 0.375, 0.375, 0.125, and
  // with both keys linear w comes to 0, 0.5, 0.5, 0.
  const double b[4] = {s * s * s, 3.0 * s * s * u, 3.0 * s * u * u, u * u * u};
  double w[4];
  for (int j = 0; j < 4; ++j) {
    w[j] = 0.0;
    for (int i = 0; i < 4; ++i) w[j] += b[i] * m[i][j];
  }
  scratch->Blend(4, keys, w);
}

void CrMAnimTrack::CollectFrames(CrMIntArray* frames) const {
  for (const CrMAnimKey* key : keys_)
    if (!frames->AddOrFail(key->GetFrame())) return;
}

// Works in two passes: with sizeOut it only measures, and that size comes back as lengthWord when
// writing, because the length leads the record.
void CrMAnimTrack::Write(CrQFile* file, int32_t* sizeOut, int32_t lengthWord) const {
  if (sizeOut) {
    int32_t size = kFixedBytes;
    for (const CrMAnimKey* key : keys_) {
      int32_t keySize = 0;
      key->Write(nullptr, &keySize, 0);
      size += keySize;
    }
    *sizeOut = size;
    return;
  }
  if (!file) return;
  WriteWord(file, lengthWord);
  WriteWord(file, kind_);
  WriteWord(file, id_);
  file->WriteNameField(name_);
  WriteWord(file, keys_.Count());
  // The keys are in frame order already.
  for (const CrMAnimKey* key : keys_) {
    int32_t keySize = 0;
    key->Write(nullptr, &keySize, 0);
    key->Write(file, nullptr, keySize);
  }
  // An extension of length zero, the word that Read takes with Extension.
  WriteWord(file, 0);
}

// Replaces the track's keys and returns the bytes taken, or 0 on failure, when no keys are left.
int32_t CrMAnimTrack::Read(CrQFile* file, int64_t room) {
  DeleteKeys();
  CrMAnimRecordIn in(file);
  int32_t kind = 0, id = 0, n = 0;
  if (!in.Begin(room, kFixedBytes) || !in.I32(&kind) || !in.I32(&id) || !in.Name(name_)) return 0;
  kind_ = kind;
  id_ = id;
  // The 4 bytes held back here and from each key's room are the extension word that closes the
  // record.
  if (!in.Count(&n, CrMAnimKey::MinRecordBytes(kind_), 4)) return 0;
  for (int32_t i = 0; i < n; ++i) {
    CrMAnimKey* key = NewKey();
    if (!key) {
      CrSetNoMemory();
      DeleteKeys();
      return 0;
    }
    const int32_t used = key->Read(file, in.Left() - 4);
    // Until AddOrFail succeeds the key is not in keys_, so DeleteKeys would miss it.
    if (used == 0 || !in.Take(used) || !keys_.AddOrFail(key)) {
      delete key;
      DeleteKeys();
      return 0;
    }
  }
  if (!in.Extension() || !in.End()) {
    DeleteKeys();
    return 0;
  }
  SortKeysDroppingDuplicates();
  return in.Length();
}

// Restores what FindNeighbours and SegmentBasis rely on: frames that strictly rise.
void CrMAnimTrack::SortKeysDroppingDuplicates() {
  CrMAnimKey** begin = keys_.Data();
  CrMAnimKey** end = begin + keys_.Count();
  if (keys_.Count() < 2) return;
  // Stable, so that of keys at one frame the first in the file comes first and stays.
  std::stable_sort(begin, end, [](const CrMAnimKey* a, const CrMAnimKey* b) { return a->GetFrame() < b->GetFrame(); });
  // For frames 5, 5, 9 the second 5 is deleted and 9 moves to slot 1. The slots past kept hold
  // stale pointers, so they are removed without a delete.
  int32_t kept = 1;
  for (int32_t i = 1; i < keys_.Count(); ++i) {
    if (keys_[i]->GetFrame() == keys_[kept - 1]->GetFrame()) {
      delete keys_[i];
      continue;
    }
    keys_[kept++] = keys_[i];
  }
  while (keys_.Count() > kept) keys_.RemoveAt(keys_.Count() - 1);
}
