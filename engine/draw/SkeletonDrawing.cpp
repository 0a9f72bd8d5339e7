// How the skeleton shows: the bone object draws no mesh of its own (its drawer draws
// nothing). The document collects
// its segments (bones, joint marks, twist markers, blend zones) for the view, which draws
// them over the picture in the colours of their kinds.
#include <cmath>

#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/FeatureSets.h"
#include "engine/draw/ObjectDrawing.h"
#include "engine/draw/SkeletonDrawing.h"
#include "engine/view/CrQView.h"

namespace {

constexpr uint32_t kHiddenBone = CrMLine::kNoCurve | CrMLine::kQuadDiagonal;
constexpr uint32_t kJointNotMarked = 0x8;  // vertex flag: the joint gets no mark
constexpr double kSixth = 1.0471975511965965;
// The view's pass kind in which the landmarks are drawn.
constexpr int32_t kFeaturePass = 3;
// The settings' colour triple of line style 2 (line-style colour B), which the landmark
// markers share.
constexpr int kLineStyleColourB = 6;

// Appends one record; false with no memory recorded when the list cannot grow.
bool Append(CrMSegmentArray* segments, const CrVec3& a, const CrVec3& b, int32_t kind) {
  CrMSegment s;
  s.a = a;
  s.b = b;
  s.code = kind;
  if (segments->Add(s)) return true;
  if (!CrFailed()) CrSetNoMemory();
  return false;
}

CrVec3 Carried(const CrMatrix* t, const CrVec3& p) {
  CrVec3 out;
  CrTransformPoint(t, &p, &out);
  return out;
}

// An axis across d: x, or y when d runs nearly along x.
CrVec3 AcrossAxis(const CrVec3& d) {
  const CrVec3 x = {1, 0, 0};
  const double length = CrVecLength(&d);
  const bool alongX = length > 0.0 && std::fabs(d.x / length) > 0.95;
  return alongX ? CrVec3{0, 1, 0} : x;
}

CrVec3 TurnedAbout(const CrVec3& v, const CrVec3& axis, double angle) {
  CrMatrix identity, turn;
  CrMatIdentity(&identity);
  CrMatRotateAxis(&identity, angle, &axis, &turn);
  CrVec3 out;
  CrTransformDir(&turn, &v, &out);
  return out;
}

}  // namespace

void CrDrawBoneObject(CrMObject& object, CrQView* view, const CrVec3* points) {
  // The joints and bones show through AppendMarkSegments; the view's feature pass shows
  // the landmarks. In display style 2 the bone object shades its body's lines by the
  // selected bones' weights.
  if (!view || !object.IsBoneObject()) return;
  if (view->GetPassKind() == kFeaturePass) DrawFeaturePoints(static_cast<CrMBoneObj&>(object), view);
  if (CrFailed() || !gEngine.settings || gEngine.settings->displayStyle != 2) return;
  const CrVec3 reference = points ? points[0] : CrVec3{0.0, 0.0, 0.0};
  DrawBoneWeights(static_cast<CrMBoneObj&>(object), view, reference);
}

void AppendSkeletonSegments(CrMBoneObj& skeleton, CrMSegmentArray* segments, const CrMatrix* matrix, CrQView* view) {
  if (!view) return;
  const int32_t pass = view->GetPassKind();
  if (pass == 1 || pass == 2 || pass == 3) return;
  if (view->GetSecondViewFlag() == 0) return;
  skeleton.AppendOriginMark(segments, matrix, 0);
  if (CrErrorSet()) return;
  CrMatrix own, t;
  skeleton.GetTransform(&own);
  CrMatMultiply(matrix, &own, &t);
  if (!skeleton.GetFlag()) {
    for (const CrMBoneRecord& record : skeleton.BoneRecords()) {
      AppendBlendZoneOutline(skeleton, segments, &t, record);
      if (CrErrorSet()) return;
    }
  }
  for (const CrMBoneRecord& record : skeleton.BoneRecords()) {
    AppendBoneSegments(skeleton, segments, &t, record, view);
    if (CrErrorSet()) return;
  }
  for (CrMElement* e = skeleton.VertexList()->First(); e; e = CrNextAsking(e)) {
    const CrMVertex* joint = static_cast<CrMVertex*>(e);
    if (joint->flags & kJointNotMarked) continue;
    int32_t kind = kCrSegJoint;
    if (pass >= 4)
      kind = kCrSegJointInPass;
    else if (joint->flags & CrMVertex::kSelected)
      kind = kCrSegJointSelected;
    else if (joint->flags & CrMBoneObj::kRootJoint)
      kind = kCrSegRootJoint;
    const CrVec3 p = Carried(&t, joint->position);
    if (!Append(segments, p, p, kind)) return;
  }
}

void AppendBoneSegments(CrMBoneObj& skeleton, CrMSegmentArray* segments, const CrMatrix* t, const CrMBoneRecord& record,
                        CrQView* view) {
  const CrMLine* line = record.line;
  if (!line || (line->flags & kHiddenBone)) return;
  const int32_t pass = view ? view->GetPassKind() : 0;
  const bool selected = (line->flags & CrMLine::kSelected) != 0;
  const CrVec3 head = line->endA->position;
  const CrVec3 tail = line->endB->position;
  const CrVec3 a = Carried(t, head);
  const CrVec3 b = Carried(t, tail);
  const int32_t kind = pass > 0 ? kCrSegBoneInPass : selected ? kCrSegBoneSelected : kCrSegBone;
  if (!Append(segments, a, b, kind)) return;
  if (pass > 0) return;
  if (!skeleton.GetFlag() && skeleton.IsBoneLocked(&const_cast<CrMBoneRecord&>(record))) return;
  const CrVec3 middle = {(head.x + tail.x) * 0.5, (head.y + tail.y) * 0.5, (head.z + tail.z) * 0.5};
  const CrVec3 m = Carried(t, middle);
  if (!Append(segments, m, m, kCrSegBoneMiddle)) return;
  if (!skeleton.GetFlag()) return;

  // The twist marker: a quarter of the bone's length across it, turned by the twist.
  const CrVec3 d = CrVecSub(tail, head);
  if (CrVecLength2(&d) < 1e-16) return;
  const CrVec3 rest = CrVecSub(record.restTail, record.restHead);
  CrVec3 u;
  CrVecCross(&d, &rest, &u);
  if (CrVecLength2(&u) < 1e-16) {
    const CrVec3 axis = AcrossAxis(d);
    CrVecCross(&d, &axis, &u);
  }
  CrVecNormalize(&u);
  u = TurnedAbout(u, d, record.twist);
  const double scale = 0.25 * CrVecLength(&d);
  u = {u.x * scale, u.y * scale, u.z * scale};
  CrVec3 carried;
  CrTransformDir(t, &u, &carried);
  Append(segments, m, CrVecAdd(m, carried), selected ? kCrSegBoneSelected : kCrSegTwist);
}

void AppendBlendZoneOutline(CrMBoneObj& skeleton, CrMSegmentArray* segments, const CrMatrix* t,
                            const CrMBoneRecord& record) {
  const CrMLine* line = record.line;
  if (!line || (line->flags & kHiddenBone)) return;
  if (skeleton.IsBoneLocked(&const_cast<CrMBoneRecord&>(record))) return;
  const CrVec3 head = line->endA->position;
  const CrVec3 tail = line->endB->position;
  const CrVec3 d = CrVecSub(tail, head);
  if (CrVecLength(&d) < 1e-8) return;
  const CrVec3 axis = AcrossAxis(d);
  CrVec3 u;
  CrVecCross(&d, &axis, &u);
  CrVecNormalize(&u);
  u = {u.x * record.blendDistance, u.y * record.blendDistance, u.z * record.blendDistance};
  CrVec3 lastHead = Carried(t, CrVecAdd(head, u));
  CrVec3 lastTail = Carried(t, CrVecAdd(tail, u));
  for (int32_t k = 1; k < 7; ++k) {
    const CrVec3 v = TurnedAbout(u, d, kSixth * k);
    const CrVec3 h = Carried(t, CrVecAdd(head, v));
    const CrVec3 e = Carried(t, CrVecAdd(tail, v));
    if (!Append(segments, h, e, kCrSegBlendZone) || !Append(segments, lastHead, h, kCrSegBlendZone) ||
        !Append(segments, lastTail, e, kCrSegBlendZone))
      return;
    lastHead = h;
    lastTail = e;
  }
}

void DrawFeaturePoints(CrMBoneObj& skeleton, CrQView* view) {
  const CrMBoneObj::FeatureSet& set = ActiveFeatureSet(skeleton);
  // While the points are being placed only those before the current position are placed;
  // a current position set beyond the list draws no more than the list holds.
  int32_t n = set.stepping ? set.current : set.count;
  if (n > set.count) n = set.count;
  if (n <= 0) return;
  if (gEngine.settings) {
    const int32_t* c = gEngine.settings->colours[kLineStyleColourB];
    constexpr double kUnit = 1.0 / 255.0;
    view->SetMarkerColor(c[0] * kUnit, c[1] * kUnit, c[2] * kUnit);
  }
  for (int32_t i = 0; i < n && !CrFailed(); ++i) view->DrawMarkerPoint(set.points[i], 0);
}
