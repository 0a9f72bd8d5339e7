#include "engine/model/CrMObject.h"

#include <cmath>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrQFile.h"
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMRecord.h"
#include "platform/Clock.h"

namespace {

// Error kind of a box stretched while it has almost no size.
constexpr int32_t kCrErrStretchDegenerate = 16;

uint32_t TickCount() { return static_cast<uint32_t>(platform::TickCount()); }

const CrVec3 kHidden = {0.0, 0.0, -1.0};

// Corner 4i + 2j + k of a box: x from min (i = 0) or max, y by j, z by k.
CrVec3 CornerOf(const CrBox& box, int index) {
  return {(index & 4) ? box.max.x : box.min.x, (index & 2) ? box.max.y : box.min.y,
          (index & 1) ? box.max.z : box.min.z};
}

// The 12 edges of a box, for each axis the four edges along it, as pairs of corner
// indices (4i + 2j + k).
constexpr int kBoxEdges[12][2] = {{0, 4}, {1, 5}, {2, 6}, {3, 7},   // along x
                                  {0, 2}, {1, 3}, {4, 6}, {5, 7},   // along y
                                  {0, 1}, {2, 3}, {4, 5}, {6, 7}};  // along z

}  // namespace

int32_t CrGuideSwitch() { return gEngine.settings ? gEngine.settings->guideSwitch : 0; }

int32_t CrHandleSwitch() { return gEngine.settings ? gEngine.settings->handleSwitch : 0; }

void* CrMObject::operator new(std::size_t size) noexcept { return CrAlloc(size); }

void CrMObject::operator delete(void* p) noexcept { CrFree(p); }

CrMObject::CrMObject() {
  CrMatIdentity(&transform_);
  CrMatIdentity(&inverseTransform_);
  CrMatIdentity(&savedTransform_);
  localBox_.empty = 1;
  worldBox_.empty = 1;
  for (CrVec3& p : projectedCorners_) p = kHidden;
  for (CrVec3& p : projectedHandles_) p = kHidden;
}

CrMObject::~CrMObject() { id_ = kDestroyedId; }

void CrMObject::SetPartIndex(int32_t index) {
  BackupTransform();
  if (!CrErrorSet()) partIndex_ = index;
}

bool CrMObject::MarkTransformChanged() {
  inverseStale_ = 1;
  boxStale_ = 1;
  pickCache_ = 0;
  return true;
}

bool CrMObject::MarkShapeChanged() {
  shapeChanged_ = 1;
  boxStale_ = 1;
  pickCache_ = 0;
  return true;
}

void CrMObject::CopyTo(CrMObject* dst) {
  dst->kind_ = kind_;
  dst->transform_ = transform_;
  dst->marked_ = marked_;
  dst->inverseStale_ = inverseStale_;
  dst->shapeChanged_ = shapeChanged_;
  dst->boxStale_ = boxStale_;
  dst->localBox_ = localBox_;
  dst->worldBox_ = worldBox_;
  dst->inverseTransform_ = inverseTransform_;
  dst->partIndex_ = partIndex_;
  dst->parent_ = nullptr;
  dst->pickCache_ = 0;
}

CrMObject* CrMObject::Clone() {
  CrMObject* copy = new CrMObject;
  if (!copy) {
    CrSetNoMemory();
    return nullptr;
  }
  CopyTo(copy);
  copy->SetEditState(0);
  return copy;
}

void CrMObject::SaveTransform() {
  savedTransform_ = transform_;
  savedPartIndex_ = partIndex_;
}

bool CrMObject::IsTransformUnchanged() const {
  for (int i = 0; i < 16; ++i)
    if (std::fabs(transform_.m[i] - savedTransform_.m[i]) > 1e-8) return false;
  return true;
}

void CrMObject::BackupTransform() {
  if (editState_ == 3 || editState_ == 4) return;
  savedTransform_ = transform_;
  savedPartIndex_ = partIndex_;
  SetEditState(3);
}

void CrMObject::SwapSavedTransform() {
  const CrMatrix t = transform_;
  transform_ = savedTransform_;
  savedTransform_ = t;
  const int32_t p = partIndex_;
  partIndex_ = savedPartIndex_;
  savedPartIndex_ = p;
  MarkTransformChanged();
  MarkShapeChanged();
}

void CrMObject::GetLocalBox(CrBox* out) {
  *out = CrBox{};
  out->empty = 1;
}

void CrMObject::GetWorldBox(CrBox* out) {
  if (IsBoxStale()) {
    CrBox local;
    GetLocalBox(&local);
    CrBoxTransform(&local, &transform_, &worldBox_);
    boxStale_ = 0;
  }
  *out = worldBox_;
}

void CrMObject::GetTransform(CrMatrix* out) {
  if (transform_.m[15] != 1.0) transform_.m[15] = 1.0;
  *out = transform_;
}

void CrMObject::SetTransform(const CrMatrix* m) {
  transform_ = *m;
  for (int i : {3, 7, 11})
    if (transform_.m[i] != 0.0) transform_.m[i] = 0.0;
  if (transform_.m[15] != 1.0) transform_.m[15] = 1.0;
  MarkTransformChanged();
}

void CrMObject::GetDerivedTransform(CrMatrix* out) {
  if (inverseStale_) {
    CrMatInverse(&transform_, &inverseTransform_);
    inverseStale_ = 0;
  }
  *out = inverseTransform_;
}

void CrMObject::AssignId(int32_t* counter) { id_ = (*counter)++; }

void CrMObject::Read(CrQFile* file) {
  // The id and the part share one word. It is taken apart unsigned: ids from 32,768 on
  // fill the word's sign bit, and a signed division would turn them negative.
  uint32_t w = 0;
  file->ReadInt32BE(&w);
  if (CrFailIfTruncated(file)) return;
  id_ = static_cast<int32_t>(w >> 16);
  int32_t part = static_cast<int32_t>(w & 0xFFFFu) - 2;
  if (part > kMaxPartIndex) part = kMaxPartIndex;
  if (part < 0) part = 0;
  // Through SetPartIndex, so that a freshly read object has its placement backed up.
  SetPartIndex(part);
  if (CrErrorSet()) return;
  file->ReadMatrixBE(&transform_);
  transform_.m[15] = 1.0;
  MarkTransformChanged();
  if (CrFailIfTruncated(file)) return;
  // A placement that is no number would spread into every point drawn, picked or baked
  // through it; only a damaged file holds one. So must the way back be a number: posing
  // carries the bound vertices out through the placement and in again, and a placement
  // squashed so nearly flat that undoing it overflows would send them to no place at all.
  // The reader keeps the matrix as stored (elements 3, 7 and 11 included), so it checks
  // that matrix itself rather than the one an edit would set.
  bool sound = CrMatIsFinite(transform_);
  if (sound) {
    CrMatrix back;
    GetDerivedTransform(&back);
    sound = CrMatIsFinite(back);
  }
  if (!sound) {
    CrSetError(kCrErrDamaged);
    return;
  }
  if (CrHasExtensionBlocks()) CrSkipExtensionBlock(file);
}

bool CrPlacementReadsBack(const CrMatrix& m) {
  CrMatrix kept = m;
  for (int i : {3, 7, 11}) kept.m[i] = 0.0;
  kept.m[15] = 1.0;
  if (!CrMatIsFinite(kept)) return false;
  CrMatrix back;
  CrMatInverse(&kept, &back);
  return CrMatIsFinite(back);
}

void CrMObject::Write(CrQFile* file) {
  const int32_t kind = IsBoneObject() && gEngine.docVersion < -4 ? int32_t{kCrObjBoneStored} : kind_;
  file->WriteInt32BE(&kind);
  // Unsigned arithmetic: the product overflows a signed word for ids from 32,768 on,
  // while the bytes written are the same.
  const uint32_t w = static_cast<uint32_t>(id_) * 65536u + static_cast<uint32_t>(GetPartIndex() + 2);
  file->WriteInt32BE(&w);
  file->WriteMatrixBE(&transform_);
  if (CrHasExtensionBlocks()) CrWriteEmptyExtensionBlock(file);
}

void CrMObject::AppendOriginMark(CrMSegmentArray* segments, const CrMatrix* parentMatrix, int32_t) {
  if (!IsMarked()) return;
  CrMatrix m;
  CrMatMultiply(parentMatrix, &transform_, &m);
  const CrVec3 origin = {0.0, 0.0, 0.0};
  CrMSegment mark;
  CrTransformPoint(&m, &origin, &mark.a);
  mark.b = mark.a;
  mark.code = 7;
  if (!segments->Add(mark)) CrSetNoMemory();
}

void CrMObject::AppendBoxMarks(CrMSegmentArray* segments, const CrMatrix* parentMatrix, int32_t) {
  CrMatrix m;
  CrMatMultiply(parentMatrix, &transform_, &m);
  CrBox box;
  GetLocalBox(&box);
  if (box.empty) return;
  for (const auto& edge : kBoxEdges) {
    const CrVec3 a = CornerOf(box, edge[0]);
    const CrVec3 b = CornerOf(box, edge[1]);
    CrMSegment segment;
    CrTransformPoint(&m, &a, &segment.a);
    CrTransformPoint(&m, &b, &segment.b);
    segment.code = 6;
    if (!segments->Add(segment)) {
      CrSetNoMemory();
      return;
    }
  }
}

void CrMObject::ProjectBoundingBox(const CrMatrix* viewMatrix, bool enable) {
  if (!enable) return;
  CrBox box;
  GetLocalBox(&box);
  if (box.empty) {
    for (CrVec3& p : projectedCorners_) p = kHidden;
    for (CrVec3& p : projectedHandles_) p = kHidden;
    return;
  }
  CrMatrix m;
  CrMatMultiply(viewMatrix, &transform_, &m);
  for (int i = 0; i < 8; ++i) {
    const CrVec3 corner = CornerOf(box, i);
    CrProjectPoint(&m, &corner, &projectedCorners_[i]);
  }
  CrVec3 handles[6];
  CrBoxFaceHandles(&box, handles, false, false);
  for (int i = 0; i < 6; ++i) CrProjectPoint(&m, &handles[i], &projectedHandles_[i]);
}

CrMObject* CrMObject::Pick(const CrVec3*, const CrVec3*, double*, const CrPickOptions&) { return nullptr; }

CrMObject* CrMObject::PickPoint(const CrVec3*, const CrVec3*, double*) { return nullptr; }

CrMObject* CrMObject::PickDetailed(const CrVec3*, const CrVec3*, double*, uint32_t*, uint32_t*) { return nullptr; }

CrMObject* CrMObject::PickMarker(double x, double y, const CrVec3* start, const CrVec3* end, double* distance,
                                 uint8_t handle[7]) {
  if (!IsMarked()) return nullptr;
  CrMatrix inverse;
  GetDerivedTransform(&inverse);
  CrVec3 a, b;
  CrTransformPoint(&inverse, start, &a);
  CrTransformPoint(&inverse, end, &b);
  const double r = gEngine.unitScale * 4.0;

  auto hit = [&](const CrVec3& p) { return p.z >= 0.0 && std::fabs(x - p.x) <= r && std::fabs(y - p.y) <= r; };
  int best = -1;  // 0-7 a corner, 8-13 a face handle
  double bestDepth = 0.0;
  for (int i = 0; i < 8; ++i) {
    const CrVec3& p = projectedCorners_[i];
    if (!hit(p) || (best >= 0 && p.z >= bestDepth)) continue;
    best = i;
    bestDepth = p.z;
    handle[0] = (i & 4) ? 1 : 0;
    handle[1] = (i & 2) ? 1 : 0;
    handle[2] = (i & 1) ? 1 : 0;
  }
  handle[3] = handle[4] = handle[5] = 0;
  if (CrHandleSwitch() == 0) {
    for (int i = 0; i < 6; ++i) {
      const CrVec3& p = projectedHandles_[i];
      if (!hit(p) || (best >= 0 && p.z >= bestDepth)) continue;
      best = 8 + i;
      bestDepth = p.z;
      handle[3] = handle[4] = handle[5] = 0;
      handle[3 + i / 2] = 1;
      handle[6] = static_cast<uint8_t>(i % 2);
    }
  }
  if (best < 0) return nullptr;

  CrBox box;
  GetLocalBox(&box);
  CrVec3 p;
  if (best >= 8) {
    CrVec3 handles[6];
    CrBoxFaceHandles(&box, handles, false, false);
    p = handles[best - 8];
  } else {
    p = CornerOf(box, (handle[0] << 2) | (handle[1] << 1) | handle[2]);
  }
  // The position of p along the ray, as a fraction of the ray's length.
  CrVec3 ray, toP;
  CrVecSub(&b, &a, &ray);
  CrVecSub(&p, &a, &toP);
  const double length2 = CrVecLength2(&ray);
  *distance = length2 > 0.0 ? CrVecDot(&toP, &ray) / length2 : 0.0;
  return this;
}

bool CrMObject::StretchBox(const CrBox* box, const CrMatrix* baseMatrix, const double delta[3], uint8_t side[3],
                           bool uniform) {
  const double lo[3] = {box->min.x, box->min.y, box->min.z};
  const double hi[3] = {box->max.x, box->max.y, box->max.z};
  const double m = 0.001 * ((hi[0] - lo[0]) + (hi[1] - lo[1]) + (hi[2] - lo[2]));
  if (m < 1e-12) {
    CrSetError(kCrErrStretchDegenerate);
    return true;
  }
  bool crossed = false;
  double scale[3];
  double anchor[3];
  for (int k = 0; k < 3; ++k) {
    const bool moveMax = side[k] == 1;
    anchor[k] = moveMax ? lo[k] : hi[k];
    const double oldExtent = hi[k] - lo[k];
    double newExtent = moveMax ? oldExtent + delta[k] : oldExtent - delta[k];
    if (newExtent < m && oldExtent >= 0.1 * m) {
      // The face stops short of its anchor, and the next drag moves the anchor instead.
      newExtent = 1.1 * m;
      side[k] = moveMax ? 0 : 1;
      crossed = true;
    }
    scale[k] = oldExtent < 0.1 * m ? 1.0 : newExtent / oldExtent;
    if (scale[k] < 0.01) scale[k] = 0.01;
  }
  if (uniform) {
    const double mean = (scale[0] + scale[1] + scale[2]) / 3.0;
    double s;
    if (mean > 1.0 && !crossed)
      s = std::fmax(scale[0], std::fmax(scale[1], scale[2]));
    else
      s = std::fmin(scale[0], std::fmin(scale[1], scale[2]));
    scale[0] = scale[1] = scale[2] = s;
  }
  // Applied to a point: move the anchor to the origin, scale, move back, then the base.
  const CrVec3 to = {anchor[0], anchor[1], anchor[2]};
  const CrVec3 from = {-anchor[0], -anchor[1], -anchor[2]};
  CrMatrix t;
  CrMatTranslate(baseMatrix, &to, &t);
  CrMatScale(&t, scale[0], scale[1], scale[2], &t);
  CrMatTranslate(&t, &from, &t);
  SetTransform(&t);
  return crossed;
}

void CrMObject::SetMarked(uint8_t value) {
  SetMarkFlag(value);
  if (value == 1) markTime_ = TickCount();
}

void CrComposeObjectChainTransforms(CrMObject* object, CrMObject* stop, CrMatrix* a, CrMatrix* b) {
  CrMatrix forward, inverse;
  CrMatIdentity(&forward);
  CrMatIdentity(&inverse);
  for (CrMObject* o = object; o && o != stop; o = o->GetParent()) {
    CrMatrix t, ti;
    o->GetTransform(&t);
    o->GetDerivedTransform(&ti);
    // A point of the object goes through its own transform first, then its parents'; the
    // way back runs the other way round.
    CrMatMultiply(&t, &forward, &forward);
    CrMatMultiply(&inverse, &ti, &inverse);
  }
  if (a) *a = forward;
  if (b) *b = inverse;
}
