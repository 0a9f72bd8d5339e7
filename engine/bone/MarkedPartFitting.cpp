// Fitting a marked part to the body along a bone: a separate piece (the vertices of
// magenta faces that a red bone moves) is reshaped to the body region painted with red
// lines round a red bone. Two piecewise-linear maps move it, first across the bone, then
// along it; each pairs places on the part and on the body (the body region's extents, the
// centres of the four end sections) with the landmarks placed on the figure, so that the
// part's marked places land on the landmarks and everything between follows in
// proportion.
//
// Everything is compared in the bone object's frame. The bone frame has its origin at the
// bone's head, or at its tail when more lines than the bone meet the head (so that a bone
// with one free end is measured from there), the axis toward the other end and the side
// direction across it in the level plane, z x axis.
#include <cmath>
#include <limits>

#include "engine/base/CrMUtils.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/BoneEditPass.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/FeatureSets.h"
#include "engine/bone/MarkedPartFitting.h"
#include "engine/bone/SectionFitting.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMGroup.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMVertex.h"
#include "engine/model/LineStyle.h"
#include "engine/modeling/selection/ElementGroups.h"

namespace {

constexpr const char* kSource = "CrMBoneObjMarkedPartFit";
constexpr int32_t kRedClass = 1;
// Vertex flag 8: the vertex is kept out of the bone tools' marked regions.
constexpr uint32_t kLeftOutOfRegions = 0x8;
// The body's side values are taken at the point nearest this far along the bone.
constexpr double kSideReference = 0.4;
// Two source knots closer than this make the segment between them a plain shift.
constexpr double kEqualKnots = 1e-8;
// A bone whose direction has no part across the level plane (squared) has no side.
constexpr double kNoDirection2 = 1e-16;

void Decline() { CrSetNotice(kCrNoticeDeclined); }

}  // namespace

namespace {

// The vertex-adjustment pass over the part, one mesh at a time.
void AdjustPart(CrMBoneObj& skeleton, const CrMPtrArray<CrMVertex>& part,
                const CrMPtrArray<const CrMBoneMeshFrame>& partFrames, VertexAdjustment mode) {
  CrMPtrArray<const CrMBoneMeshFrame> done;
  for (int32_t k = 0; k < partFrames.Count(); ++k) {
    const CrMBoneMeshFrame* frame = partFrames[k];
    bool seen = false;
    for (const CrMBoneMeshFrame* d : done) seen = seen || d == frame;
    if (seen) continue;
    if (!done.AddOrFail(frame)) return;
    CrMPtrArray<CrMVertex> vertices;
    for (int32_t j = k; j < part.Count(); ++j)
      if (partFrames[j] == frame && !vertices.AddOrFail(part[j])) return;
    AdjustMeshVertices(skeleton, frame->mesh, frame->toMesh, vertices, mode);
    if (CrErrorSet()) return;
  }
}

}  // namespace

// ---- the command ----

void FitMarkedPartToBody(CrMBoneObj& skeleton) {
  if (!skeleton.HasBinding()) {
    Decline();
    return;
  }
  skeleton.NumberBodyVertices();
  if (CrErrorSet()) return;
  CrMPtrArray<CrMVertex> bodyVertices;
  CrMVec3Array body;
  CollectRedBodySample(skeleton, &bodyVertices, &body);
  if (CrErrorSet()) return;
  CrMPtrArray<CrMVertex> part;
  CrMPtrArray<const CrMBoneMeshFrame> partFrames;
  CrMArray<CrMBoneMeshFrame> frames;
  CrMBoneRecord* record = nullptr;
  CollectMagentaPart(skeleton, &part, &partFrames, &frames, &record, nullptr, nullptr);
  if (CrErrorSet()) return;
  if (part.IsEmpty() || !record) {
    Decline();
    return;
  }
  // The part is backed up where it stands and the bone records refreshed from where the
  // joints stand; what the fit leaves becomes the part's rest shape, so that a later pose
  // carries the fitted part instead of the old one. A fit that declines leaves the
  // records as they were.
  CrMArray<CrMBoneRecord> records;
  for (const CrMBoneRecord& r : skeleton.BoneRecords())
    if (!records.AddOrFail(r)) return;
  AdjustPart(skeleton, part, partFrames, VertexAdjustment::kBackUp);
  if (CrErrorSet()) return;
  RefreshBoneRecords(skeleton);
  if (CrErrorSet()) return;
  FitPartAlongBone(skeleton, *record, part, partFrames, body);
  if (CrFailed()) return;
  if (CrErrorSet()) {
    for (int32_t i = 0; i < records.Count(); ++i) skeleton.BoneRecords()[i] = records[i];
    return;
  }
  AdjustPart(skeleton, part, partFrames, VertexAdjustment::kRestFromPlace);
}

// ---- the two samples ----

namespace {

// The record of the influence's first bone when that bone's line is red; null otherwise.
CrMBoneRecord* RedMainBone(CrMArray<CrMBoneRecord>& records, const CrMBoneInfluence* influence) {
  if (!influence || influence->count < 1) return nullptr;
  const int32_t b = influence->bone[0];
  if (b < 0 || b >= records.Count()) return nullptr;
  CrMBoneRecord* record = &records[b];
  return record->line && CrLineHasColourClass(record->line, kRedClass) ? record : nullptr;
}

}  // namespace

void CollectRedBodySample(CrMBoneObj& skeleton, CrMPtrArray<CrMVertex>* vertices, CrMVec3Array* positions) {
  vertices->Empty();
  positions->Empty();
  CrMatrix ownInverse;
  skeleton.GetDerivedTransform(&ownInverse);
  CrMDrivenMeshes driven;
  skeleton.GatherDriven(&driven);
  if (CrErrorSet()) return;
  for (int32_t m = 0; m < driven.meshes.Count(); ++m) {
    CrMMeshObj* mesh = driven.meshes[m];
    if (mesh->IsBoneObject()) continue;
    CrMatrix toBone;
    CrMatMultiply(&ownInverse, &driven.forward[m], &toBone);
    for (CrMVertex* v : *mesh->VertexList()) {
      if ((v->flags & kLeftOutOfRegions) != 0 || v->group) continue;
      if (!CrVertexHasLineOfClass(v, kRedClass)) continue;
      if (!RedMainBone(skeleton.BoneRecords(), skeleton.VertexInfluence(v))) continue;
      CrVec3 p;
      CrTransformPoint(&toBone, &v->position, &p);
      if (!vertices->AddOrFail(v) || !positions->AddOrFail(p)) return;
    }
  }
}

void CollectMagentaPart(CrMBoneObj& skeleton, CrMPtrArray<CrMVertex>* part,
                        CrMPtrArray<const CrMBoneMeshFrame>* partFrames, CrMArray<CrMBoneMeshFrame>* frames,
                        CrMBoneRecord** record, CrMPtrArray<CrMVertex>* meshVertices, CrMMeshObj** mesh) {
  part->Empty();
  partFrames->Empty();
  frames->Empty();
  if (record) *record = nullptr;
  if (meshVertices) meshVertices->Empty();
  if (mesh) *mesh = nullptr;
  CrMatrix own;
  skeleton.GetTransform(&own);
  CrMDrivenMeshes driven;
  skeleton.GatherDriven(&driven);
  if (CrErrorSet()) return;
  const int32_t meshCount = driven.meshes.Count();
  // Reserved whole, so that the part's frame pointers stay valid.
  if (!frames->Reserve(meshCount)) {
    CrSetNoMemory();
    return;
  }
  for (int32_t m = 0; m < meshCount; ++m) {
    CrMBoneMeshFrame frame;
    CrMatMultiply(&driven.inverse[m], &own, &frame.toMesh);
    frame.mesh = driven.meshes[m];
    frames->Add(frame);
  }

  CrMMeshObj* most = nullptr;
  int32_t mostCount = 0;
  int32_t mostMark = 0;
  for (int32_t m = 0; m < meshCount; ++m) {
    CrMMeshObj* candidate = driven.meshes[m];
    if (candidate->IsBoneObject()) continue;
    // One mark for the corners of magenta faces, one for the vertices taken.
    const int32_t cornerMark = candidate->TakeFreshMark();
    const int32_t takenMark = candidate->TakeFreshMark();
    for (CrMFace* face : *candidate->FaceList()) {
      if (CrFaceColourCodeOf(face) != kCrFaceMagenta) continue;
      CrMVertex* corners[3];
      face->GetVertices(corners);
      for (CrMVertex* corner : corners)
        if (corner) corner->SetRingIds(cornerMark);
    }
    int32_t count = 0;
    for (CrMVertex* v : *candidate->VertexList()) {
      if (v->id != cornerMark) continue;
      CrMBoneRecord* bone = RedMainBone(skeleton.BoneRecords(), skeleton.VertexInfluence(v));
      if (!bone) continue;
      if (!part->AddOrFail(v) || !partFrames->AddOrFail(&(*frames)[m])) return;
      v->id = takenMark;
      if (record) *record = bone;
      ++count;
    }
    if (count > mostCount) {
      most = candidate;
      mostCount = count;
      mostMark = takenMark;
    }
  }
  if (!most) return;
  if (mesh) *mesh = most;
  if (!meshVertices) return;
  for (CrMVertex* v : *most->VertexList())
    if (v->id == mostMark && !meshVertices->AddOrFail(v)) return;
}

// ---- measuring along a bone ----

double BoneFrame(const CrMBoneRecord& record, CrVec3* origin, CrVec3* axis, CrVec3* side) {
  const CrMVertex* head = record.line->endA;
  const CrMVertex* tail = record.line->endB;
  // A head that other bones share: measured from the tail.
  const bool reversed = head->lineCount > 1;
  const CrMVertex* start = reversed ? tail : head;
  const CrMVertex* end = reversed ? head : tail;
  *origin = start->position;
  const CrVec3 d = CrVecSub(end->position, start->position);
  *axis = CrVecUnit(d);
  *side = CrVecUnit(CrVecCross(CrVec3{0.0, 0.0, 1.0}, *axis));
  return CrVecLength(&d);
}

void ProjectOnAxes(const CrVec3& origin, const CrVec3& a, const CrVec3& b, const CrVec3& p, double* alongB,
                   double* alongA) {
  const CrVec3 d = CrVecSub(p, origin);
  *alongB = CrVecDot(d, b);
  *alongA = CrVecDot(d, a);
}

void CentreOfVertices(const CrMPtrArray<CrMVertex>& vertices, const CrMatrix& matrix, bool withZ, CrVec3* centre) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  CrVec3 lo = {kInf, kInf, kInf};
  CrVec3 hi = {-kInf, -kInf, -kInf};
  for (const CrMVertex* v : vertices) {
    CrVec3 p;
    CrTransformPoint(&matrix, &v->position, &p);
    lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
    hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
  }
  *centre = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, withZ ? (lo.z + hi.z) / 2 : 0.0};
}

void BodyExtentsAlongBone(const CrMBoneRecord& record, const CrMVec3Array& body, CrBodyExtents* out) {
  CrVec3 origin, axis, side;
  const double reference = kSideReference * BoneFrame(record, &origin, &axis, &side);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  *out = {kInf, -kInf, 0.0, 0.0, false, false};
  double nearestLeft = kInf;
  double nearestRight = kInf;
  for (const CrVec3& p : body) {
    double u = 0.0;
    double s = 0.0;
    ProjectOnAxes(origin, axis, side, p, &u, &s);
    if (s < out->lo) out->lo = s;
    if (s > out->hi) out->hi = s;
    const double off = std::fabs(s - reference);
    if (u < 0.0 && off < nearestLeft) {
      nearestLeft = off;
      out->left = u;
      out->hasLeft = true;
    } else if (u > 0.0 && off < nearestRight) {
      nearestRight = off;
      out->right = u;
      out->hasRight = true;
    }
  }
}

// ---- the maps ----

void RemapAlongAxis(CrMBoneObj& skeleton, const CrVec3& origin, const CrVec3& axis, const CrMDoubleArray& source,
                    const CrMDoubleArray& target, const CrMPtrArray<CrMVertex>& vertices,
                    const CrMPtrArray<const CrMBoneMeshFrame>& frames) {
  const int32_t n = source.Count();
  if (n != target.Count() || n < 2 || frames.Count() != vertices.Count()) CrInternalErrorAt(kSource, __LINE__);
  // Segment i (0 .. n) maps s to slope[i] s + offset[i]; it holds the s below source[i]
  // and at or above source[i - 1].
  CrMDoubleArray slope;
  CrMDoubleArray offset;
  if (!slope.Reserve(n + 1) || !offset.Reserve(n + 1)) {
    CrSetNoMemory();
    return;
  }
  slope.Add(1.0);
  offset.Add(target[0] - source[0]);
  for (int32_t i = 1; i < n; ++i) {
    double g = 1.0;
    double h = target[i - 1] - source[i - 1];
    if (std::fabs(source[i - 1] - source[i]) >= kEqualKnots) {
      g = (target[i] - target[i - 1]) / (source[i] - source[i - 1]);
      h = target[i - 1] - g * source[i - 1];
    }
    slope.Add(g);
    offset.Add(h);
  }
  slope.Add(1.0);
  offset.Add(target[n - 1] - source[n - 1]);

  const CrMBoneMeshFrame* frame = nullptr;
  CrMatrix toBone;
  for (int32_t k = 0; k < vertices.Count(); ++k) {
    CrMVertex* v = vertices[k];
    if (frames[k] != frame) {
      frame = frames[k];
      CrMatInverse(&frame->toMesh, &toBone);
    }
    CrVec3 p;
    CrTransformPoint(&toBone, &v->position, &p);
    const double s = CrVecDot(CrVecSub(p, origin), axis);
    int32_t i = 0;
    while (i < n && !(s < source[i])) ++i;
    p = CrVecAdd(p, CrVecScale(axis, slope[i] * s + offset[i] - s));
    CrVec3 q;
    CrTransformPoint(&frame->toMesh, &p, &q);
    v->Backup();
    if (CrErrorSet()) return;
    v->SetPosition(q);
    frame->mesh->MarkShapeChanged();
  }
}

namespace {

// Knots that fall anywhere along the list make no monotone map: the part would tear.
bool Rising(const CrMDoubleArray& knots) {
  for (int32_t i = 0; i < knots.Count(); ++i) {
    if (!std::isfinite(knots[i])) return false;
    if (i > 0 && knots[i] < knots[i - 1]) return false;
  }
  return true;
}

bool AddKnot(CrMDoubleArray* source, CrMDoubleArray* target, double from, double to) {
  return source->AddOrFail(from) && target->AddOrFail(to);
}

CrVec3 Middle(const CrVec3& a, const CrVec3& b) { return CrVecScale(CrVecAdd(a, b), 0.5); }

}  // namespace

void FitPartAlongBone(CrMBoneObj& skeleton, const CrMBoneRecord& record, const CrMPtrArray<CrMVertex>& part,
                      const CrMPtrArray<const CrMBoneMeshFrame>& partFrames, const CrMVec3Array& body) {
  if (part.IsEmpty() || body.IsEmpty()) {
    Decline();
    return;
  }
  CrVec3 origin, axis, side;
  BoneFrame(record, &origin, &axis, &side);
  // A bone along z (or of no length) has no level direction across it.
  const CrVec3 across = CrVecCross(CrVec3{0.0, 0.0, 1.0}, axis);
  if (CrVecLength2(&across) <= kNoDirection2) {
    Decline();
    return;
  }

  // The landmarks: L[k] is feature k's point. 2 and 3 may be missing (the body's own side
  // then stays where it is); the others are needed.
  CrVec3 landmark[10] = {};
  bool has[10] = {};
  for (int32_t k = 1; k <= 9; ++k) has[k] = FeaturePoint(skeleton, k, &landmark[k]);
  for (const int32_t k : {1, 4, 5, 6, 7, 8, 9}) {
    if (!has[k]) {
      Decline();
      return;
    }
  }

  // The centres of the four end sections, in this object's frame.
  CrVec3 centre[8] = {};
  for (int32_t k = 4; k <= 7; ++k) {
    CrMGroup* group = nullptr;
    CrMMeshObj* mesh = nullptr;
    CrMatrix toBone;
    FindFeatureSection(skeleton, k, &group, &mesh, &toBone);
    if (CrErrorSet()) return;
    if (!group) {
      Decline();
      return;
    }
    CrMPtrArray<CrMVertex> vertices;
    CollectGroupElements(*mesh, group, nullptr, nullptr, &vertices);
    if (CrErrorSet()) return;
    if (vertices.IsEmpty()) {
      Decline();
      return;
    }
    CentreOfVertices(vertices, toBone, true, &centre[k]);
  }

  CrBodyExtents extents;
  BodyExtentsAlongBone(record, body, &extents);
  auto acrossOf = [&](const CrVec3& p) { return CrVecDot(CrVecSub(p, origin), side); };
  auto along = [&](const CrVec3& p) { return CrVecDot(CrVecSub(p, origin), axis); };

  // Across the bone: the body's sides, the end sections' centres and their landmarks.
  CrMDoubleArray acrossFrom, acrossTo;
  if (extents.hasLeft) {
    if (!AddKnot(&acrossFrom, &acrossTo, extents.left, has[3] ? acrossOf(landmark[3]) : extents.left)) return;
  } else if (has[3]) {
    if (!AddKnot(&acrossFrom, &acrossTo, acrossOf(landmark[3]), acrossOf(landmark[3]))) return;
  }
  const CrVec3 handsTo = Middle(Middle(landmark[7], landmark[8]), landmark[6]);
  if (!AddKnot(&acrossFrom, &acrossTo, acrossOf(centre[5]), acrossOf(landmark[5])) ||
      !AddKnot(&acrossFrom, &acrossTo, acrossOf(Middle(centre[6], centre[7])), acrossOf(handsTo)) ||
      !AddKnot(&acrossFrom, &acrossTo, acrossOf(centre[4]), acrossOf(landmark[4])))
    return;
  if (extents.hasRight) {
    if (!AddKnot(&acrossFrom, &acrossTo, extents.right, has[2] ? acrossOf(landmark[2]) : extents.right)) return;
  } else if (has[2]) {
    if (!AddKnot(&acrossFrom, &acrossTo, acrossOf(landmark[2]), acrossOf(landmark[2]))) return;
  }

  // Along it, with the same centres: the body's ends and the sections' centres.
  CrMDoubleArray alongFrom, alongTo;
  if (!AddKnot(&alongFrom, &alongTo, extents.lo, along(landmark[1])) ||
      !AddKnot(&alongFrom, &alongTo, along(Middle(centre[4], centre[5])), along(Middle(landmark[4], landmark[5]))) ||
      !AddKnot(&alongFrom, &alongTo, along(centre[6]), along(landmark[6])) ||
      !AddKnot(&alongFrom, &alongTo, along(centre[7]), along(Middle(landmark[7], landmark[8]))) ||
      !AddKnot(&alongFrom, &alongTo, extents.hi, along(landmark[9])))
    return;

  if (!Rising(acrossFrom) || !Rising(alongFrom) || !Rising(acrossTo) || !Rising(alongTo)) {
    Decline();
    return;
  }

  // Every mesh the part lies in records the moves in its edit step.
  for (int32_t k = 0; k < partFrames.Count(); ++k) {
    if (k > 0 && partFrames[k] == partFrames[k - 1]) continue;
    partFrames[k]->mesh->BeginEdit();
    if (CrErrorSet()) return;
  }
  RemapAlongAxis(skeleton, origin, side, acrossFrom, acrossTo, part, partFrames);
  if (CrErrorSet()) return;
  RemapAlongAxis(skeleton, origin, axis, alongFrom, alongTo, part, partFrames);
}
