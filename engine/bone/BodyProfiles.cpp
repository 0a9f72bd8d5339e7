// Fitting the body to the skeleton by per-bone profiles: the ratios by which the body
// vertices stand off their skinned points, gathered along each bone per side, and the body
// placed again from its rest positions by those ratios.
#include <algorithm>
#include <cmath>

#include "engine/base/CrAlloc.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/BodyProfiles.h"
#include "engine/bone/BoneBinding.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/SkeletonEditing.h"
#include "engine/bone/Skinning.h"
#include "engine/model/LineStyle.h"
#include "engine/view/CrQView.h"

namespace {

constexpr const char* kSource = "CrMBoneObjBodyProfile";
constexpr double kNoStart = 1e-8;
constexpr double kNoEnd = 0.99999999;
constexpr double kTiny = 1e-8;
// The parameters that read a list's first and last samples.
constexpr double kBeforeAll = -10.0;
constexpr double kAfterAll = 10.0;

enum ColourClass : int32_t { kRed = 1, kBlue = 3, kMagenta = 4, kCyan = 6, kGreen = 7, kYellow = 8 };
// The codes are also list numbers: List subtracts 1 to index the set's sides. The two lateral
// codes add up to 5, which ProfileAt uses to reach the opposite side as 5 - side.
enum SideCode : int32_t { kBeyondHead = 1, kSideA = 2, kSideB = 3, kBeyondTail = 4 };

bool OneLineAt(const CrMVertex* joint) { return joint && joint->lineCount == 1; }

// The line other than line at joint when exactly two lines meet there.
CrMLine* OtherOfTwoAt(const CrMLine* line, const CrMVertex* joint) {
  // A free end has no other line, and a branch of three or more has no single continuation, so
  // both give null.
  if (!joint || joint->lineCount != 2) return nullptr;
  CrMLine* other = nullptr;
  joint->ForEachLine([&](CrMLine* l, CrMLine*) {
    if (l != line) other = l;
    return other == nullptr;
  });
  return other;
}

// A vertex that steers the body rather than being part of its surface: the collect pass
// leaves these out.
bool IsControlVertex(const CrMVertex* v) {
  const bool usable = CrVertexHasUsableLine(v);
  // Blue, cyan or yellow alone makes a control vertex; red, magenta and green count only if the
  // vertex also has a usable line.
  return (CrVertexHasLineOfClass(v, kRed) && usable) || CrVertexHasLineOfClass(v, kBlue) ||
         (CrVertexHasLineOfClass(v, kMagenta) && usable) || CrVertexHasLineOfClass(v, kCyan) ||
         (CrVertexHasLineOfClass(v, kGreen) && usable) || CrVertexHasLineOfClass(v, kYellow);
}

}  // namespace

// ---- the profile lists ----

int32_t CrMBoneProfileList::FirstNotBelow(double t) const {
  // Binary search, so the samples must be in ascending t. It returns count when all lie below t:
  // with samples at 0.2, 0.5 and 0.5, t = 0.5 gives 1 and t = 0.6 gives 3.
  const CrMBoneProfileSample* first = samples;
  const CrMBoneProfileSample* end = samples + count;
  return static_cast<int32_t>(
      std::lower_bound(first, end, t, [](const CrMBoneProfileSample& s, double v) { return s.t < v; }) - samples);
}

// Keeps the list sorted as it grows, which FirstNotBelow relies on. False means no room could be
// had, and the list is then unchanged, because the old block is freed only after its samples are
// copied.
bool CrMBoneProfileList::Insert(double t, double value) {
  if (count == capacity) {
    const int64_t grown = capacity == 0 ? 8 : int64_t{capacity} * 2;
    // Capacity goes 8, 16, 32 and so on; the limit keeps the block's size in bytes within 32 bits.
    if (grown > INT32_MAX / static_cast<int64_t>(sizeof(CrMBoneProfileSample))) return false;
    auto* block = static_cast<CrMBoneProfileSample*>(CrAlloc(static_cast<std::size_t>(grown) * sizeof(*samples)));
    if (!block) return false;
    if (count > 0) std::copy(samples, samples + count, block);
    CrFree(samples);
    samples = block;
    capacity = static_cast<int32_t>(grown);
  }
  // A sample with a t already present goes in front of its equals. The tail is shifted from its
  // last element backward because source and destination overlap.
  const int32_t at = FirstNotBelow(t);
  std::copy_backward(samples + at, samples + count, samples + count + 1);
  samples[at] = {t, value};
  ++count;
  return true;
}

bool CrMBoneProfiles::Make(int32_t records) {
  // Drops the lists of an earlier fit first, so a failure further down leaves the object empty
  // rather than holding old samples.
  Free();
  if (records <= 0) return true;
  const std::size_t n = static_cast<std::size_t>(records) * kKinds;
  auto* block = static_cast<CrMBoneProfileSet*>(CrAlloc(n * sizeof(CrMBoneProfileSet)));
  if (!block) return false;
  // The block comes as raw memory; each set needs its default state before Insert or Free reads
  // the list fields.
  std::fill(block, block + n, CrMBoneProfileSet{});
  sets_ = block;
  records_ = records;
  return true;
}

void CrMBoneProfiles::Free() {
  if (!sets_) return;
  // The sample blocks go first, since the pointers to them live inside the sets. Clearing the
  // members afterwards makes a second call do nothing.
  for (int32_t i = 0; i < records_ * kKinds; ++i)
    for (CrMBoneProfileList& list : sets_[i].side) CrFree(list.samples);
  CrFree(sets_);
  sets_ = nullptr;
  records_ = 0;
}

// Lists are laid out record by record, with the kinds of one record next to each other. An index
// out of range gives null, which the callers here treat as an internal error.
CrMBoneProfileList* CrMBoneProfiles::List(int32_t record, int32_t kind, int32_t side) {
  if (!sets_ || record < 0 || record >= records_ || kind < 0 || kind >= kKinds || side < 1 ||
      side > CrMBoneProfileSet::kSides)
    return nullptr;
  return &sets_[record * kKinds + kind].side[side - 1];
}

// ---- the bone object's operations ----

bool MakeProfileSets(CrMBoneObj& skeleton) {
  // Sized to the bone records as they are now; the records must not be added to or reordered until
  // the lists are freed, because a list is found by its record's index.
  if (skeleton.Profiles().Make(skeleton.BoneRecords().Count())) return true;
  CrSetNoMemory();
  return false;
}

// The first match wins, so a vertex with both red and green lines is kind 1. Cyan and yellow count
// only when applying, since collecting drops those vertices beforehand. For the same reason a
// collected vertex of kind 1, 2 or 3 is one without a usable line.
int32_t ProfileKindOf(const CrMVertex* vertex, CrProfilePass pass) {
  const bool apply = pass == CrProfilePass::kApply;
  if (CrVertexHasLineOfClass(vertex, kRed)) return 1;
  if (CrVertexHasLineOfClass(vertex, kMagenta) || (apply && CrVertexHasLineOfClass(vertex, kCyan))) return 2;
  if (CrVertexHasLineOfClass(vertex, kGreen) || (apply && CrVertexHasLineOfClass(vertex, kYellow))) return 3;
  return 0;
}

CrVec3 ViewingDirection(CrMBoneObj& skeleton, CrQView* view) {
  CrVec3 eye, centre;
  view->GetEyeAndCentre(&eye, &centre);
  // Points from the centre of the view toward the eye.
  const CrVec3 d = CrVecSub(eye, centre);
  // This object's frame up to the root, so that a turned character sees the view as it is.
  CrMatrix toRoot, m, inverse;
  CrMatIdentity(&toRoot);
  for (CrMObject* o = &skeleton; o; o = o->GetParent()) {
    o->GetTransform(&m);
    // Each parent's transform goes on the left, so it acts after those below it. The result is
    // written over an input, which CrMatMultiply must allow.
    CrMatMultiply(&m, &toRoot, &toRoot);
  }
  CrMatInverse(&toRoot, &inverse);
  CrVec3 out;
  CrTransformDir(&inverse, &d, &out);
  // If the inverse gives no finite direction, the one in the root's frame is used as it stands.
  if (!CrVecIsFinite(out)) out = d;
  return CrVecUnit(out);
}

// Sorts a point into one of the bone's four lists and gives the parameter to file it under; no
// search for a nearest bone takes place. Beside the bone the value is t, and the side is the sign
// of p - x against n x d. With a bone along +x and n along +z, across is +y, so a point at y =
// -0.3 from x is on side A and one at +0.3 on side B. Past a free end the value is a cosine from
// -1 to 1, 0 being straight ahead.
void NearestBoneSegment(const CrMBoneObj& skeleton, const CrMBoneRecord& record, double t, const CrVec3& p,
                        const CrVec3& x, const CrVec3& n, int32_t* side, double* value) {
  const CrMVertex* a = record.line->endA;
  const CrMVertex* b = record.line->endB;
  const CrVec3 d = CrVecSub(b->position, a->position);
  const CrVec3 across = CrVecCross(n, d);
  const CrMVertex* end = nullptr;
  // Only an end where no other line meets gets a list of its own. At a shared joint the point
  // stays on a lateral side, where EvaluateProfile can blend into the neighbouring bone.
  if (t < kNoStart && OneLineAt(a)) {
    end = a;
    *side = kBeyondHead;
  } else if (t > kNoEnd && OneLineAt(b)) {
    end = b;
    *side = kBeyondTail;
  }
  if (end) {
    // p carried along n onto the plane through the free end normal to n.
    const CrVec3 q = CrVecSub(p, CrVecScale(n, CrVecDot(CrVecSub(p, end->position), n)));
    *value = CrVecDot(CrVecUnit(across), CrVecUnit(CrVecSub(q, end->position)));
    return;
  }
  *side = CrVecDot(CrVecSub(p, x), across) < 0.0 ? kSideA : kSideB;
  *value = t;
}

// Turns the move from rest to p into a ratio of the stand-off from the skinned point d, and files
// it with the vertex's bones. The ratio marks the point on the ray from d through rest whose
// shift, projected on the move, equals the move. With a stand-off of 2 and a move of 0.5 it is
// 1.25 straight outward, 0.75 straight inward and 1.5 at 60 degrees to the ray.
void SampleVertexProfile(CrMBoneObj& skeleton, const CrMBoneInfluence& influence, int32_t kind, const CrVec3& p,
                         const CrVec3& rest, const CrVec3& n) {
  if (influence.count == 0) return;
  CrVec3 d;
  DeformedPosition(skeleton, influence, &d);
  const int32_t count = std::clamp(influence.count, 0, CrMBoneInfluence::kMaxItems);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t bone = influence.bone[i];
    if (bone < 0 || bone >= skeleton.BoneRecords().Count() || !skeleton.BoneRecords()[bone].line) continue;
    const CrMBoneRecord& record = skeleton.BoneRecords()[bone];
    int32_t side = 0;
    double v = 0.0;
    NearestBoneSegment(skeleton, record, influence.param[i], rest, d, n, &side, &v);
    const CrVec3 out = CrVecSub(rest, d);
    const double standOff = CrVecLength(&out);
    // The stand-off is a divisor and the same for each bone, so a vertex on its skinned point
    // gives no sample at all.
    if (standOff < kTiny) return;
    const CrVec3 moved = CrVecSub(p, rest);
    const double c = CrVecDot(CrVecUnit(out), CrVecUnit(moved));
    // A move square to the stand-off would make the ratio unbounded.
    if (std::fabs(c) < kTiny) return;
    AddProfileSample(skeleton, record, kind, side, v, 1.0 + CrVecLength(&moved) / (c * standOff));
    if (CrErrorSet()) return;
    // Kind 3 is filed with the first bone that has a line, not with the others.
    if (kind == 3) return;
  }
}

void AddProfileSample(CrMBoneObj& skeleton, const CrMBoneRecord& record, int32_t kind, int32_t side, double t,
                      double value) {
  // The index comes from the record's address, so record must be a reference into BoneRecords
  // itself; a copy would give a meaningless index.
  CrMBoneProfileList* list =
      skeleton.Profiles().List(static_cast<int32_t>(&record - skeleton.BoneRecords().Data()), kind, side);
  if (!list) CrInternalErrorAt(kSource, __LINE__);
  if (!list->Insert(t, value)) CrSetNoMemory();
}

CrMBoneRecord* ChainNeighbourRecord(CrMBoneObj& skeleton, const CrMBoneRecord& record, bool atHead) {
  const CrMLine* line = record.line;
  if (!line) return nullptr;
  // Null at a free end or a branch, which makes the caller use its own end sample unblended.
  const CrMLine* other = OtherOfTwoAt(line, atHead ? line->endA : line->endB);
  return other ? skeleton.FindBoneRecord(other) : nullptr;
}

// Reads the ratio at t by straight interpolation: samples (0.2, 1.0) and (0.6, 1.4) give 1.1 at t
// = 0.3. Before the first sample or after the last, a lateral list blends toward the neighbouring
// bone's nearest sample. Passing outT asks for the plain end sample and its parameter instead.
double EvaluateProfile(CrMBoneObj& skeleton, const CrMBoneRecord& record, int32_t kind, int32_t side, double t,
                       double* outT) {
  CrMBoneProfileList* list =
      skeleton.Profiles().List(static_cast<int32_t>(&record - skeleton.BoneRecords().Data()), kind, side);
  if (!list) CrInternalErrorAt(kSource, __LINE__);
  // A bone without samples leaves the body as it stands, ratio 1, and a neighbour blending into it
  // sees that value at the bone's middle.
  if (list->count == 0) {
    if (outT) *outT = 0.5;
    return 1.0;
  }
  const int32_t i2 = list->FirstNotBelow(t);
  // The lists past a free end hold cosines, not places along the bone, so they have no
  // continuation in another bone.
  const bool lateral = side == kSideA || side == kSideB;
  if (i2 == 0) {
    const CrMBoneProfileSample& s2 = list->samples[0];
    // Returning before the neighbour is consulted keeps the recursion one level deep; otherwise
    // two empty-ended neighbours could go on asking each other.
    if (outT) {
      *outT = s2.t;
      return s2.value;
    }
    double value = s2.value;
    if (CrMBoneRecord* n = lateral ? ChainNeighbourRecord(skeleton, record, true) : nullptr) {
      double nt = 0.0;
      const double nv = EvaluateProfile(skeleton, *n, kind, side, kAfterAll, &nt);
      // Weights by distance, with the neighbour's parameter taken to run up to 1 at this bone's
      // head. Own sample (0.2, 1.2) and neighbour's last (0.9, 1.6) at t = 0.1 give a = 0.1, b =
      // 0.2 and a value of about 1.33.
      const double a = s2.t - t;
      const double b = t + 1.0 - nt;
      if (std::fabs(a + b) > kTiny) value = (b * s2.value + a * nv) / (a + b);
    }
    return value;
  }
  if (i2 == list->count) {
    const CrMBoneProfileSample& s1 = list->samples[list->count - 1];
    if (outT) {
      *outT = s1.t;
      return s1.value;
    }
    double value = s1.value;
    if (CrMBoneRecord* n = lateral ? ChainNeighbourRecord(skeleton, record, false) : nullptr) {
      double nt = 0.0;
      const double nv = EvaluateProfile(skeleton, *n, kind, side, kBeforeAll, &nt);
      // The mirror case at the tail, where the neighbour's parameter starts at 0. Own last sample
      // (0.8, 1.0) and neighbour's first (0.1, 1.3) at t = 0.9 give a = 0.1, b = 0.2 and a value
      // of 1.1.
      const double a = t - s1.t;
      const double b = 1.0 - t + nt;
      if (std::fabs(a + b) > kTiny) value = (b * s1.value + a * nv) / (a + b);
    }
    return value;
  }
  const CrMBoneProfileSample& s1 = list->samples[i2 - 1];
  const CrMBoneProfileSample& s2 = list->samples[i2];
  // Samples closer than kTiny are averaged, as dividing by their gap would blow up.
  const double gap = s2.t - s1.t;
  // An outT asked for between two samples is left as the caller set it.
  if (gap < kTiny) return 0.5 * (s1.value + s2.value);
  const double a = (t - s1.t) / gap;
  return (1.0 - a) * s1.value + a * s2.value;
}

// Gives two ratios: own for the offset across the viewing direction, and placing for the offset
// along it. Placing is the mean of both sides at t, or past a free end the mean of the list's
// first and last samples, so depth does not depend on which side the point is on.
void ProfileAt(CrMBoneObj& skeleton, const CrMBoneRecord& record, int32_t kind, int32_t side, double t, double* own,
               double* placing) {
  const bool lateral = side == kSideA || side == kSideB;
  *own = EvaluateProfile(skeleton, record, kind, side, t, nullptr);
  if (lateral)
    *placing = 0.5 * (*own + EvaluateProfile(skeleton, record, kind, 5 - side, t, nullptr));
  else
    *placing = 0.5 * (EvaluateProfile(skeleton, record, kind, side, kBeforeAll, nullptr) +
                      EvaluateProfile(skeleton, record, kind, side, kAfterAll, nullptr));
  const CrMLine* line = record.line;
  if (CrLineHasColourClass(line, kRed)) {
    *placing = 1.0;
  } else if (lateral) {
    // When the next line at the tail is red, placing runs to the red bone's value of 1 as t
    // reaches 1, which avoids a step at the joint: 1.4 at t = 0.25 becomes 1.3.
    const CrMLine* next = line->FaceSuccessorAt(line->endB);
    if (next && next != line && CrLineHasColourClass(next, kRed)) *placing = (1.0 - t) * *placing + t;
  }
}

void ProfiledPosition(CrMBoneObj& skeleton, const CrMBoneInfluence& influence, int32_t kind, CrVec3* point,
                      const CrVec3& n) {
  if (influence.count == 0) return;
  CrVec3 d;
  DeformedPosition(skeleton, influence, &d);
  const CrVec3 v = CrVecSub(*point, d);
  const CrVec3 along = CrVecScale(n, CrVecDot(v, n));
  const CrVec3 across = CrVecSub(v, along);
  // Summed apart because each round still reads the rest point from *point.
  CrVec3 sum = {0.0, 0.0, 0.0};
  const int32_t count = std::clamp(influence.count, 0, CrMBoneInfluence::kMaxItems);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t bone = influence.bone[i];
    if (bone < 0 || bone >= skeleton.BoneRecords().Count() || !skeleton.BoneRecords()[bone].line) continue;
    const CrMBoneRecord& record = skeleton.BoneRecords()[bone];
    int32_t side = 0;
    double value = 0.0, own = 1.0, placing = 1.0;
    NearestBoneSegment(skeleton, record, influence.param[i], *point, d, n, &side, &value);
    ProfileAt(skeleton, record, kind, side, value, &own, &placing);
    const CrVec3 item = CrVecAdd(d, CrVecAdd(CrVecScale(across, own), CrVecScale(along, placing)));
    sum = CrVecAdd(sum, CrVecScale(item, influence.weight[i]));
  }
  *point = sum;
}

// Needs the lists made and the body vertices numbered beforehand, and must finish before
// ApplyProfiles moves anything.
void CollectProfileSamples(CrMBoneObj& skeleton, const CrVec3& direction) {
  if (!skeleton.HasBinding()) return;
  CrMDrivenMeshes driven;
  skeleton.GatherDriven(&driven);
  if (CrErrorSet()) return;
  CrMatrix ownInverse;
  skeleton.GetDerivedTransform(&ownInverse);
  for (int32_t m = 0; m < driven.meshes.Count(); ++m) {
    CrMMeshObj* mesh = driven.meshes[m];
    if (mesh->IsBoneObject()) continue;
    CrMatrix toBone;
    // From the mesh's frame to the bone object's, where the rest positions and the viewing
    // direction are held.
    CrMatMultiply(&ownInverse, &driven.forward[m], &toBone);
    for (CrMVertex* v : *mesh->VertexList()) {
      if ((v->flags & kCrKeepOutOfProfiles) || IsControlVertex(v)) continue;
      const CrMBoneInfluence* influence = skeleton.VertexInfluence(v);
      if (!influence) continue;
      CrVec3 p;
      CrTransformPoint(&toBone, &v->position, &p);
      SampleVertexProfile(skeleton, *influence, ProfileKindOf(v, CrProfilePass::kCollect), p,
                          skeleton.VertexBindVector(v), direction);
      if (CrErrorSet()) return;
    }
  }
}

// Starts from the rest position, not the current one, so the user's edits come in solely through
// the collected ratios. Control vertices are placed too, apart from those with a blue line.
void ApplyProfiles(CrMBoneObj& skeleton, const CrVec3& direction) {
  if (!skeleton.HasBinding()) return;
  CrMDrivenMeshes driven;
  skeleton.GatherDriven(&driven);
  if (CrErrorSet()) return;
  CrMatrix own;
  skeleton.GetTransform(&own);
  for (int32_t m = 0; m < driven.meshes.Count(); ++m) {
    CrMMeshObj* mesh = driven.meshes[m];
    if (mesh->IsBoneObject()) continue;
    mesh->BeginEdit();
    if (CrErrorSet()) return;
    CrMatrix toMesh;
    CrMatMultiply(&driven.inverse[m], &own, &toMesh);
    for (CrMVertex* v : *mesh->VertexList()) {
      if (CrVertexHasLineOfClass(v, kBlue)) continue;
      // A vertex that follows no bone has no skinned point to be placed from; it keeps
      // where the user put it, which becomes its rest position with the others.
      const CrMBoneInfluence* influence = skeleton.VertexInfluence(v);
      if (!influence || influence->count == 0) continue;
      CrVec3 p = skeleton.VertexBindVector(v);
      ProfiledPosition(skeleton, *influence, ProfileKindOf(v, CrProfilePass::kApply), &p, direction);
      CrVec3 placed;
      CrTransformPoint(&toMesh, &p, &placed);
      // Saves the old position inside the edit step opened above, so it has to come before
      // SetPosition.
      v->Backup();
      if (CrErrorSet()) return;
      v->SetPosition(placed);
    }
    mesh->MarkShapeChanged();
  }
}

// Collects from the whole body before placing any of it: a vertex's ratio may come from the
// opposite side or a neighbouring bone, and vertices already placed would be sampled as if the
// user had moved them. The new shape then becomes the rest pose.
void FitBodyProfiles(CrMBoneObj& skeleton, CrQView* view) {
  if (skeleton.BoneRecords().Count() == 0 || !view) return;
  // The passes read every body vertex's rest position and influence by its place in the
  // body; a body edited since it was bound no longer matches them.
  CrMDrivenMeshes driven;
  if (!GatherBoundBody(skeleton, &driven)) {
    // An error already recorded says more than a notice, and setting the notice would overwrite
    // it.
    if (!CrErrorSet()) CrSetNotice(kCrNoticeDeclined);
    return;
  }
  const CrVec3 direction = ViewingDirection(skeleton, view);
  // Nothing to free on this path, since a failed Make holds no block.
  if (!MakeProfileSets(skeleton)) return;
  skeleton.NumberBodyVertices();
  if (!CrErrorSet()) CollectProfileSamples(skeleton, direction);
  if (!CrErrorSet()) {
    ApplyProfiles(skeleton, direction);
    // Fitting the body reshapes it, not the skeleton: each bone keeps its blend distance.
    if (!CrErrorSet()) TakeRestPose(skeleton, CrMBoneObj::RestBlend::kKeep);
  }
  // Reached after a failure in either pass as well, so the lists do not outlive the fit.
  FreeProfileSets(skeleton);
}

void FreeProfileSets(CrMBoneObj& skeleton) { skeleton.Profiles().Free(); }
