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
#include "engine/model/LineStyle.h"

namespace {

constexpr int32_t kRedClass = 1;
constexpr int32_t kMaxChainSteps = 2001;
constexpr double kNoStart = 1e-8;
constexpr double kNoEnd = 0.99999999;

CrVec3 Lerp(const CrVec3& a, const CrVec3& b, double t) {
  return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
}

// The index of the vertex's entry in a list of count entries: its binding number truncated,
// less 1; -1 when the number addresses no entry (below 1, past the list, not a number).
int32_t BindingIndex(const CrMVertex* vertex, int32_t count) {
  const double n = vertex->planarU;
  if (!(n >= 1.0) || !(n < static_cast<double>(count) + 1.0)) return -1;
  return static_cast<int32_t>(n) - 1;
}

// The neighbouring bone line at joint, when there is one other than line itself.
const CrMLine* OtherLineAt(const CrMLine* line, const CrMVertex* joint) {
  const CrMLine* n = line->FaceSuccessorAt(joint);
  return n && n != line && n->HasEnd(joint) ? n : nullptr;
}

}  // namespace

bool CrVertexHasLineOfClass(const CrMVertex* vertex, int32_t k) {
  bool found = false;
  vertex->ForEachLine([&](CrMLine* line, CrMLine*) {
    found = CrLineHasColourClass(line, k);
    return !found;
  });
  return found;
}

CrFaceColourCode CrFaceColourCodeOf(const CrMFace* face) {
  const CrMShader* material = face->GetShader();
  if (!material) return kCrFaceOtherColour;
  const bool r = material->diffuseColour[0] > 0.5;
  const bool g = material->diffuseColour[1] > 0.5;
  const bool b = material->diffuseColour[2] > 0.5;
  if (r && !g && !b) return kCrFaceRed;
  if (!r && !g && b) return kCrFaceBlue;
  if (r && !g && b) return kCrFaceMagenta;
  if (!r && g && b) return kCrFaceCyan;
  if (!r && g && !b) return kCrFaceGreen;
  if (r && g && !b) return kCrFaceYellow;
  return kCrFaceOtherColour;
}

void CrMBoneObj::NumberBodyVertices() {
  CrMDrivenMeshes driven;
  GatherDriven(&driven);
  if (CrFailed()) return;
  double n = 0.0;
  for (CrMMeshObj* mesh : driven.meshes) {
    if (mesh->IsBoneObject()) continue;
    for (CrMElement* e = mesh->VertexList()->First(); e; e = e->next) static_cast<CrMVertex*>(e)->planarU = ++n;
  }
}

CrVec3 CrMBoneObj::VertexBindVector(const CrMVertex* vertex) const {
  const int32_t i = BindingIndex(vertex, restPositions_.Count());
  return i < 0 ? CrVec3{0, 0, 0} : restPositions_[i];
}

void CrMBoneObj::SetVertexBindVector(const CrMVertex* vertex, const CrVec3& p) {
  const int32_t i = BindingIndex(vertex, restPositions_.Count());
  if (i >= 0) restPositions_[i] = p;
}

CrMBoneInfluence* CrMBoneObj::VertexInfluence(const CrMVertex* vertex) {
  const int32_t i = BindingIndex(vertex, influences_.Count());
  return i < 0 ? nullptr : &influences_[i];
}

CrVec3 CrMBoneObj::PointOnPosedBone(const CrMBoneRecord& record, double t) const {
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

double CrMBoneObj::DeformedPosition(const CrMBoneInfluence& influence, CrVec3* out) const {
  CrVec3 sum = {0, 0, 0};
  double first = 0.5;
  const int32_t count = influence.count < 0 ? 0 : std::min(influence.count, CrMBoneInfluence::kMaxItems);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t bone = influence.bone[i];
    // The reader refuses a bone index outside the records; an item that still has one
    // adds nothing.
    if (bone < 0 || bone >= bones_.Count() || !bones_[bone].line) continue;
    const CrMBoneRecord& record = bones_[bone];
    double t = influence.param[i];
    if (CrLineHasColourClass(record.line, kRedClass)) {
      // Undoes the red bone's binding, which measured t along the bone lengthened beyond
      // its head. A start parameter of 1 would divide by nothing: t is then kept.
      const double span = 1.0 - record.start;
      if (std::fabs(span) > 1e-12) t = ((t - record.start) / span - 1.0 / 3.0) * 1.5;
    }
    const CrVec3 p = PointOnPosedBone(record, t);
    if (i == 0) first = t;
    const double w = influence.weight[i];
    sum = {sum.x + w * p.x, sum.y + w * p.y, sum.z + w * p.z};
  }
  *out = sum;
  return first;
}

void CrMBoneObj::BlendTowardDeformed(const CrMBoneInfluence& influence, double s, CrVec3* point) const {
  if (influence.count == 0) return;
  CrVec3 d;
  DeformedPosition(influence, &d);
  *point = {d.x + s * (point->x - d.x), d.y + s * (point->y - d.y), d.z + s * (point->z - d.z)};
}

CrMBoneRecord* CrMBoneObj::ChainEndRecord(const CrMBoneRecord& record) {
  const CrMLine* line = record.line;
  if (!line) return nullptr;
  for (int32_t step = 0; step < kMaxChainSteps; ++step) {
    const CrMLine* next = line->FacePredecessorAt(line->endB);
    if (!next || next == line) break;
    line = next;
  }
  return FindBoneRecord(line);
}
