// Skinning without matrices: where a bound body point lies on the skeleton as its joints
// stand now, the binding numbers that tie a body vertex to its rest position and influence,
// and the chain walk along the bones.
//
// A bone's parameter t runs from its head joint (0) to its tail joint (1). Near a joint of
// two bones the bone does not end in a sharp corner: below the start parameter (above the
// end parameter) the point follows a curve from this bone into the neighbouring one, which
// reaches the middle of the rounded corner at t = 0 (t = 1). The neighbour measures the
// same fraction of its own length, so its curve meets this one there.
#include <algorithm>
#include <cmath>

#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/Skinning.h"
#include "engine/model/LineStyle.h"

namespace {

constexpr int32_t kRedClass = 1;
constexpr int32_t kMaxChainSteps = 2001;
constexpr double kNoStart = 1e-8;
constexpr double kNoEnd = 0.99999999;

CrVec3 Lerp(const CrVec3& a, const CrVec3& b, double t) {
  return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
}

// The neighbouring bone line at joint, when there is one other than line itself.
const CrMLine* OtherLineAt(const CrMLine* line, const CrMVertex* joint) {
  const CrMLine* n = line->FaceSuccessorAt(joint);
  return n && n != line && n->HasEnd(joint) ? n : nullptr;
}

}  // namespace

CrVec3 PointOnPosedBone(const CrMBoneObj& skeleton, const CrMBoneRecord& record, double t) {
  const CrMLine* line = record.line;
  const CrVec3 a = line->endA->position;
  const CrVec3 b = line->endB->position;
  const double t0 = record.start;
  const double t1 = record.end;
  // The start and end parameters come from a file as well as from the matrices pass: a
  // joint without a second line has no corner to round, and the point stays on the bone.
  if (t0 > kNoStart && t < t0) {
    if (const CrMLine* n = OtherLineAt(line, line->endA)) {
      const CrVec3 q = n->OtherEnd(line->endA)->position;
      const CrVec3 p0 = Lerp(a, q, t0);
      const CrVec3 p3 = Lerp(a, b, t0);
      CrVec3 out;
      CrBezierCurvePoint(&p0, &a, &p3, (t / t0 + 1.0) * 0.5, &out);
      return out;
    }
  } else if (t1 < kNoEnd && t > t1) {
    if (const CrMLine* n = OtherLineAt(line, line->endB)) {
      const CrVec3 r = n->OtherEnd(line->endB)->position;
      const CrVec3 p0 = Lerp(a, b, t1);
      const CrVec3 p3 = Lerp(b, r, 1.0 - t1);
      CrVec3 out;
      CrBezierCurvePoint(&p0, &b, &p3, 0.5 - 0.5 * (1.0 - t) / (1.0 - t1), &out);
      return out;
    }
  }
  return Lerp(a, b, t);
}

double DeformedPosition(const CrMBoneObj& skeleton, const CrMBoneInfluence& influence, CrVec3* out) {
  CrVec3 sum = {0, 0, 0};
  double first = 0.5;
  const int32_t count = influence.count < 0 ? 0 : std::min(influence.count, CrMBoneInfluence::kMaxItems);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t bone = influence.bone[i];
    // The reader refuses a bone index outside the records; an item that still has one
    // adds nothing.
    if (bone < 0 || bone >= skeleton.BoneRecords().Count() || !skeleton.BoneRecords()[bone].line) continue;
    const CrMBoneRecord& record = skeleton.BoneRecords()[bone];
    double t = influence.param[i];
    if (CrLineHasColourClass(record.line, kRedClass)) {
      // Undoes the red bone's binding, which measured t along the bone lengthened beyond
      // its head. A start parameter of 1 would divide by nothing: t is then kept.
      const double span = 1.0 - record.start;
      if (std::fabs(span) > 1e-12) t = ((t - record.start) / span - 1.0 / 3.0) * 1.5;
    }
    const CrVec3 p = PointOnPosedBone(skeleton, record, t);
    if (i == 0) first = t;
    const double w = influence.weight[i];
    sum = {sum.x + w * p.x, sum.y + w * p.y, sum.z + w * p.z};
  }
  *out = sum;
  return first;
}

void BlendTowardDeformed(const CrMBoneObj& skeleton, const CrMBoneInfluence& influence, double s, CrVec3* point) {
  if (influence.count == 0) return;
  CrVec3 d;
  DeformedPosition(skeleton, influence, &d);
  *point = {d.x + s * (point->x - d.x), d.y + s * (point->y - d.y), d.z + s * (point->z - d.z)};
}

CrMBoneRecord* ChainEndRecord(CrMBoneObj& skeleton, const CrMBoneRecord& record) {
  const CrMLine* line = record.line;
  if (!line) return nullptr;
  for (int32_t step = 0; step < kMaxChainSteps; ++step) {
    const CrMLine* next = line->FacePredecessorAt(line->endB);
    if (!next || next == line) break;
    line = next;
  }
  return skeleton.FindBoneRecord(line);
}
