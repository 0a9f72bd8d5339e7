// The bone editor's trace tool: the vertices of a control line carried onto a stroke the
// user drew over a view, and the body round cyan and yellow control lines smoothed after.
//
// How a vertex meets the stroke. Everything is measured in the window the stroke was
// drawn in. The vertex P (in this object's frame) and its direction d (by the mode) make a
// line in the model; its picture in the window is the line through P's window point p
// along u, the way p moves when P moves along d. Of the points where the stroke's
// polyline crosses that window line, the one nearest p is taken, and P moves along d to
// the model point whose picture it is: P + s d. So a vertex keeps to its own line, at
// the depth that line has there (a cyan line's vertices keep their height and depth, and
// only widen or narrow the body). For a perspective window the picture of P + s d is
// (h + s e) / (hw + s ew), h and e the window images of P and d before the divide, and a
// crossing at u-parameter sigma gives s = sigma hw / (hw - sigma ew); a crossing at or
// beyond the vanishing point of the line has no model point and does not count.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/base/EngineGlobals.h"
#include "engine/bone/BodyEditing.h"
#include "engine/bone/BodyTrace.h"
#include "engine/bone/BoneEditPass.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/SkeletonEditing.h"
#include "engine/bone/Skinning.h"
#include "engine/model/LineStyle.h"
#include "engine/view/CrQView.h"

namespace {

enum ColourClass : int32_t { kRed = 1, kCyan = 6, kYellow = 8 };
// A trunk vertex comes toward the surface below it by kApproach bone lengths, and no
// nearer than kClearance.
constexpr double kTrunkParam = 0.3;
constexpr double kApproach = 0.2;
constexpr double kClearance = 0.02;
constexpr double kTiny = 1e-8;
constexpr int32_t kPointsPerRing = 200;
constexpr int32_t kMostRings = 5;
// Vertex ids while the body is smoothed: unmarked, and taken into a finished ring; a
// vertex of the ring being gathered holds kFirstGathered + its index there.
constexpr int32_t kUnmarked = 0;
constexpr int32_t kRinged = 1;
constexpr int32_t kFirstGathered = 2;

// A vertex held by the trunk: its first bone red, at a first parameter of kTrunkParam
// or more.
bool IsTrunk(const CrMBoneObj& skeleton, const CrMBoneInfluence& influence) {
  const int32_t bone = influence.count > 0 ? influence.bone[0] : -1;
  if (bone < 0 || bone >= skeleton.BoneRecords().Count()) return false;
  const CrMLine* line = skeleton.BoneRecords()[bone].line;
  return line && CrLineHasColourClass(line, kRed) && influence.param[0] >= kTrunkParam;
}

bool IsControlLine(const CrMLine* line) {
  return CrLineHasColourClass(line, kCyan) || CrLineHasColourClass(line, kYellow);
}

bool IsControlVertex(const CrMVertex* v) {
  return CrVertexHasLineOfClass(v, kCyan) || CrVertexHasLineOfClass(v, kYellow);
}

// p·M before the divide: x, y and w. A matrix without perspective divide (the flag) has w
// 1 for a point and 0 for a direction.
struct WindowImage {
  double x, y, w;
};
WindowImage Image(const CrMatrix& m, const CrVec3& v, bool point) {
  const double* e = m.m;
  const double one = point ? 1.0 : 0.0;
  WindowImage out = {v.x * e[0] + v.y * e[4] + v.z * e[8] + one * e[12],
                     v.x * e[1] + v.y * e[5] + v.z * e[9] + one * e[13],
                     v.x * e[3] + v.y * e[7] + v.z * e[11] + one * e[15]};
  if (m.flag) out.w = one;
  return out;
}

// The window distance from p's picture to the stroke; infinite behind the eye or for a
// stroke without points.
double DistanceToStroke(const CrBodyTrace& trace, const CrVec3& p) {
  CrVec3 w;
  CrProjectPoint(&trace.toWindow, &p, &w);
  double best = std::numeric_limits<double>::infinity();
  if (w.z < 0.0) return best;
  for (int32_t i = 0; i < trace.count; ++i) {
    const CrTracePoint& a = trace.points[i];
    const CrTracePoint& b = trace.points[i + 1 < trace.count ? i + 1 : i];
    const double ex = b.x - a.x, ey = b.y - a.y;
    const double length2 = ex * ex + ey * ey;
    double t = length2 > 0.0 ? ((w.x - a.x) * ex + (w.y - a.y) * ey) / length2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    best = std::min(best, std::hypot(a.x + t * ex - w.x, a.y + t * ey - w.y));
  }
  return best;
}

// Where the trace takes vertex v of mesh: false (declined) when the mode needs a skinned
// point and v has none; otherwise *moves tells whether it goes, and to where (mesh frame).
bool TraceTarget(CrMBoneObj* bones, CrMMeshObj* mesh, CrMVertex* v, const CrMatrix& toBone, const CrMatrix& toMesh,
                 const CrBodyTrace& trace, CrTraceMode mode, bool* moves, CrVec3* to) {
  *moves = false;
  CrVec3 p;
  CrTransformPoint(&toBone, &v->position, &p);
  CrVec3 d;
  if (mode == CrTraceMode::kAlongX) {
    const CrVec3 x = {1.0, 0.0, 0.0};
    CrTransformDir(&toBone, &x, &d);
  } else {
    // A joint of the skeleton, and a body vertex that follows no bone, have no skinned
    // point to move away from.
    const CrMBoneInfluence* influence = mesh->IsBoneObject() ? nullptr : bones->VertexInfluence(v);
    if (!influence || influence->count <= 0) return false;
    CrVec3 from;
    DeformedPosition(*bones, *influence, &from);
    const int32_t first = influence->bone[0];
    if (mode == CrTraceMode::kFromBoneMiddle && first >= 0 && first < bones->BoneRecords().Count() &&
        influence->param[0] > 0.5) {
      const CrMLine* bone = bones->BoneRecords()[first].line;
      // The outer half of a bone that ends there (the tip of a finger, the top of the
      // head) swells from the bone's middle, not from its skinned points along it.
      if (bone && bone->endB->lineCount < 2)
        from = CrVecScale(CrVecAdd(bone->endA->position, bone->endB->position), 0.5);
    }
    d = CrVecSub(p, from);
  }
  double s = 0.0;
  if (!TraceCrossing(trace, p, d, &s)) return true;
  const CrVec3 target = CrVecAdd(p, CrVecScale(d, s));
  CrTransformPoint(&toMesh, &target, to);
  *moves = CrVecIsFinite(*to);
  return true;
}

}  // namespace

bool TraceCrossing(const CrBodyTrace& trace, const CrVec3& p, const CrVec3& d, double* s) {
  if (!trace.points || trace.count <= 0 || !(CrVecLength(&d) >= kTiny)) return false;
  CrVec3 front;
  CrProjectPoint(&trace.toWindow, &p, &front);
  if (front.z < 0.0) return false;
  const WindowImage h = Image(trace.toWindow, p, true);
  const WindowImage e = Image(trace.toWindow, d, false);
  if (!(h.w > 0.0)) return false;
  const double px = h.x / h.w, py = h.y / h.w;
  const double ux = (e.x * h.w - h.x * e.w) / (h.w * h.w);
  const double uy = (e.y * h.w - h.y * e.w) / (h.w * h.w);
  const double uu = ux * ux + uy * uy;
  if (!(uu > kTiny * kTiny)) return false;
  bool found = false;
  double best = 0.0;
  auto consider = [&](double qx, double qy) {
    const double sigma = ((qx - px) * ux + (qy - py) * uy) / uu;
    if (!(h.w - sigma * e.w > 0.0)) return;
    if (!found || std::fabs(sigma) < std::fabs(best)) best = sigma;
    found = true;
  };
  // Signed distances across the window line; a stroke point on it counts, and a segment
  // whose ends lie on both sides crosses it once.
  auto across = [&](const CrTracePoint& q) { return (q.x - px) * -uy + (q.y - py) * ux; };
  for (int32_t i = 0; i < trace.count; ++i) {
    const CrTracePoint& a = trace.points[i];
    const double fa = across(a);
    if (fa == 0.0) consider(a.x, a.y);
    if (i + 1 == trace.count) break;
    const CrTracePoint& b = trace.points[i + 1];
    const double fb = across(b);
    if ((fa < 0.0 && fb > 0.0) || (fa > 0.0 && fb < 0.0)) {
      const double f = fa / (fa - fb);
      consider(a.x + f * (b.x - a.x), a.y + f * (b.y - a.y));
    }
  }
  if (!found) return false;
  *s = best * h.w / (h.w - best * e.w);
  return std::isfinite(*s);
}

void MoveAlongControlLine(CrMBoneObj& skeleton, CrMMeshObj* mesh, CrMLine* line, int32_t stamp, bool recurse,
                          const CrMatrix& toBone, const CrBodyTrace& trace, CrTraceMode mode,
                          CrMArray<CrTraceMove>* moved) {
  CrMatrix toMesh;
  CrMatInverse(&toBone, &toMesh);
  CrMArray<CrTraceMove> plan;
  CrMPtrArray<CrMLine> pending;
  CrMPtrArray<CrMLine> onward;
  if (!pending.AddOrFail(line)) return;
  // Depth first on a stack of its own, so that a long control line cannot exhaust the
  // call stack; each vertex is stamped when it is met, so the walk ends.
  while (!pending.IsEmpty()) {
    CrMLine* l = pending[pending.Count() - 1];
    pending.RemoveAt(pending.Count() - 1);
    CrMVertex* v = l->endA->GetId() != stamp ? l->endA : l->endB->GetId() != stamp ? l->endB : nullptr;
    if (!v) continue;
    v->SetRingIds(stamp);
    if (CrErrorSet()) return;
    bool moves = false;
    CrVec3 to;
    if (!TraceTarget(&skeleton, mesh, v, toBone, toMesh, trace, mode, &moves, &to)) {
      CrSetNotice(kCrNoticeDeclined);
      return;
    }
    if (moves && !plan.AddOrFail({mesh, v, v->position, to})) return;
    if (!recurse) continue;
    onward.Empty();
    bool ok = true;
    v->ForEachLine([&](CrMLine* next, CrMLine*) {
      if (next != l && IsControlLine(next) && next->OtherEnd(v)->GetId() != stamp) ok = onward.AddOrFail(next);
      return ok;
    });
    if (!ok || CrErrorSet()) return;
    for (int32_t i = onward.Count() - 1; i >= 0; --i)
      if (!pending.AddOrFail(onward[i])) return;
  }
  if (plan.IsEmpty()) return;
  const int32_t first = moved->Count();
  if (!moved->Reserve(first + plan.Count())) {
    CrSetNoMemory();
    return;
  }
  mesh->BeginEdit();
  if (CrErrorSet()) return;
  for (CrTraceMove& m : plan) {
    m.vertex->BackupRing();
    if (CrErrorSet()) return;
    m.vertex->SetRingPosition(m.to);
    m.to = m.vertex->position;  // a vertex held on the mirror plane keeps x = 0
    moved->Add(m);
  }
  mesh->MarkShapeChanged();
}

CrTraceMode MoveLineByTrace(CrMBoneObj& skeleton, CrMMeshObj* mesh, CrMLine* line, int32_t stamp,
                            const CrMatrix& toBone, const CrBodyTrace& trace, CrMArray<CrTraceMove>* moved) {
  const CrTraceMode mode = CrLineHasColourClass(line, kCyan)     ? CrTraceMode::kAlongX
                           : CrLineHasColourClass(line, kYellow) ? CrTraceMode::kFromBoneMiddle
                                                                 : CrTraceMode::kFromSkinned;
  CrVec3 a, b;
  CrTransformPoint(&toBone, &line->endA->position, &a);
  CrTransformPoint(&toBone, &line->endB->position, &b);
  CrMVertex* kept = DistanceToStroke(trace, b) > DistanceToStroke(trace, a) ? line->endB : line->endA;
  kept->SetRingIds(stamp);
  if (CrErrorSet()) return mode;
  MoveAlongControlLine(skeleton, mesh, line, stamp, true, toBone, trace, mode, moved);
  return mode;
}

int32_t TraceRingCount(int32_t tracePoints) { return std::clamp(tracePoints / kPointsPerRing, 1, kMostRings); }

double TraceRingWeight(int32_t k, int32_t rings) {
  if (k < 1 || k >= rings) return 0.0;
  return static_cast<double>(rings - k) / static_cast<double>(rings - k + 1);
}

void SmoothControlRing(CrMBoneObj& skeleton, const CrMArray<CrTraceMove>& moved, int32_t tracePoints) {
  const int32_t rings = TraceRingCount(tracePoints);
  CrMPtrArray<CrMVertex> ring, next;
  CrMVec3Array shift, gathered;
  CrMArray<int32_t> counts;
  for (int32_t first = 0; first < moved.Count(); ++first) {
    CrMMeshObj* mesh = moved[first].mesh;
    // Each mesh once, at its first move; the skeleton's joints carry no body round them.
    bool seen = mesh->IsBoneObject();
    for (int32_t i = 0; i < first && !seen; ++i) seen = moved[i].mesh == mesh;
    if (seen) continue;
    for (CrMVertex* v : *mesh->VertexList()) v->SetId(kUnmarked);
    ring.Empty();
    shift.Empty();
    for (int32_t i = first; i < moved.Count(); ++i) {
      if (moved[i].mesh != mesh) continue;
      moved[i].vertex->SetRingIds(kRinged);
      if (CrErrorSet()) return;
      if (!ring.AddOrFail(moved[i].vertex) || !shift.AddOrFail(CrVecSub(moved[i].to, moved[i].from))) return;
    }
    mesh->BeginEdit();
    if (CrErrorSet()) return;
    for (int32_t k = 1; k < rings && !ring.IsEmpty(); ++k) {
      next.Empty();
      gathered.Empty();
      counts.Empty();
      for (int32_t i = 0; i < ring.Count(); ++i) {
        bool ok = true;
        ring[i]->ForEachLine([&](CrMLine* l, CrMLine*) {
          CrMVertex* far = l->OtherEnd(ring[i]);
          const int32_t id = far->GetId();
          if (id == kRinged) return true;
          if (id >= kFirstGathered && id - kFirstGathered < next.Count() && next[id - kFirstGathered] == far) {
            gathered[id - kFirstGathered] = CrVecAdd(gathered[id - kFirstGathered], shift[i]);
            ++counts[id - kFirstGathered];
            return true;
          }
          if (IsControlVertex(far)) {
            far->SetRingIds(kRinged);
            return true;
          }
          far->SetRingIds(kFirstGathered + next.Count());
          ok = next.AddOrFail(far) && gathered.AddOrFail(shift[i]) && counts.AddOrFail(1);
          return ok;
        });
        if (!ok || CrErrorSet()) return;
      }
      const double weight = TraceRingWeight(k, rings);
      for (int32_t j = 0; j < next.Count(); ++j) {
        CrMVertex* v = next[j];
        const CrVec3 d = CrVecScale(gathered[j], weight / counts[j]);
        v->BackupRing();
        if (CrErrorSet()) return;
        v->SetRingPosition(CrVecAdd(v->position, d));
        v->SetRingIds(kRinged);
        gathered[j] = d;
      }
      ring.Empty();
      shift.Empty();
      for (int32_t j = 0; j < next.Count(); ++j)
        if (!ring.AddOrFail(next[j]) || !shift.AddOrFail(gathered[j])) return;
    }
    mesh->MarkShapeChanged();
  }
}

void TraceEditBody(CrMBoneObj& skeleton, CrQView* view, const CrTracePoint* points, int32_t count) {
  if (!view) return;
  // The moves read every body vertex's influence by its place in the body; a body edited
  // since it was bound no longer matches the binding.
  CrMDrivenMeshes driven;
  if (!GatherBoundBody(skeleton, &driven)) {
    if (!CrErrorSet()) CrSetNotice(kCrNoticeDeclined);
    return;
  }
  int32_t at = -1;
  CrMLine* line = nullptr;
  for (int32_t m = 0; m < driven.meshes.Count() && !line; ++m) {
    for (CrMLine* l : *driven.meshes[m]->LineList()) {
      if (!(l->flags & CrMLine::kSelected)) continue;
      line = l;
      at = m;
      break;
    }
  }
  if (!line) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  CrBodyTrace trace;
  trace.points = points;
  trace.count = points ? std::max(count, 0) : 0;
  // This object's frame up to the root, then the view's window mapping of the root.
  CrMatrix toRoot, m;
  CrMatIdentity(&toRoot);
  for (CrMObject* o = &skeleton; o; o = o->GetParent()) {
    o->GetTransform(&m);
    CrMatMultiply(&m, &toRoot, &toRoot);
  }
  CrMatrix pick;
  view->GetPickTransform(&pick);
  if (CrFailed()) return;
  CrMatMultiply(&pick, &toRoot, &trace.toWindow);
  CrMatrix ownInverse, toBone;
  skeleton.GetDerivedTransform(&ownInverse);
  CrMatMultiply(&ownInverse, &driven.forward[at], &toBone);

  skeleton.NumberBodyVertices();
  CrMMeshObj* mesh = driven.meshes[at];
  for (CrMVertex* v : *mesh->VertexList()) v->SetId(kUnmarked);
  CrMArray<CrTraceMove> moved;
  MoveLineByTrace(skeleton, mesh, line, kRinged, toBone, trace, &moved);
  if (CrErrorSet() || !IsControlLine(line)) return;
  SmoothControlRing(skeleton, moved, trace.count);
  if (CrErrorSet()) return;
  // The traced body keeps its new shape under later poses.
  RunBoneEditPass(skeleton);
}

bool PlaceVerticesOverTriangles(CrMBoneObj& skeleton, CrMMeshObj* mesh, const CrMatrix& toBone,
                                const CrMPtrArray<CrMVertex>& vertices, const CrMVec3Array& triangles,
                                CrMArray<CrTraceMove>* plan) {
  CrMatrix toMesh;
  CrMatInverse(&toBone, &toMesh);
  const int32_t first = plan->Count();
  const int32_t records = skeleton.BoneRecords().Count();
  for (CrMVertex* v : vertices) {
    const CrMBoneInfluence* influence = skeleton.VertexInfluence(v);
    const int32_t bone = influence && influence->count > 0 ? influence->bone[0] : -1;
    if (bone < 0 || bone >= records || !skeleton.BoneRecords()[bone].line) {
      while (plan->Count() > first) plan->RemoveAt(plan->Count() - 1);
      return false;
    }
    const CrMBoneRecord& record = skeleton.BoneRecords()[bone];
    const double t = influence->param[0];
    CrVec3 p;
    CrTransformPoint(&toBone, &v->position, &p);
    CrVec3 target = p;
    if (IsTrunk(skeleton, *influence)) {
      const CrVec3 along = CrVecSub(record.line->endB->position, record.line->endA->position);
      const double length = CrVecLength(&along);
      for (int32_t i = 0; i + 2 < triangles.Count(); i += 3) {
        const CrVec3 corners[3] = {triangles[i], triangles[i + 1], triangles[i + 2]};
        CrVec3 foot = p;
        double height = 0.0;
        if (PointInTriangle(corners, &foot, &height) != 1) continue;
        // Only nearer: a vertex already within the clearance stays where it is.
        const double kept = std::max(height - kApproach * length, kClearance * length);
        if (kept < height) {
          const CrVec3 normal = CrVecUnit(CrVecSub(p, foot));
          target = CrVecAdd(foot, CrVecScale(normal, kept));
        }
        break;
      }
    } else {
      target = PointOnPosedBone(skeleton, record, t);
    }
    CrVec3 to;
    CrTransformPoint(&toMesh, &target, &to);
    if (!plan->AddOrFail({mesh, v, v->position, to})) return false;
  }
  return true;
}

void SmoothMovedBody(CrMBoneObj& skeleton, const CrMatrix& toBone, double s, CrMArray<CrTraceMove>* plan) {
  CrMatrix toMesh;
  CrMatInverse(&toBone, &toMesh);
  for (CrTraceMove& m : *plan) {
    const CrMBoneInfluence* influence = skeleton.VertexInfluence(m.vertex);
    if (!influence || influence->count <= 0 || IsTrunk(skeleton, *influence)) continue;
    CrVec3 p;
    CrTransformPoint(&toBone, &m.to, &p);
    BlendTowardDeformed(skeleton, *influence, s, &p);
    CrTransformPoint(&toMesh, &p, &m.to);
  }
}
