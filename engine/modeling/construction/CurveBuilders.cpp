// Chains of lines: building a helix or a wave, reading a chain back, stepping a selection
// along a path, and two small fits the path and surface code use.
#include "engine/modeling/construction/CurveBuilders.h"

#include <cmath>
#include <limits>

#include "engine/base/CrError.h"
#include "engine/base/CrMGeometry.h"
#include "engine/modeling/division/CollapseLineOperations.h"
#include "engine/modeling/selection/Selection.h"

namespace {

constexpr double kTwoPi = 6.28318530717958;
// Below this squared length the three points of a bend lie in line: no axis to turn about.
constexpr double kBendAxisMin2 = 1e-8;
// Below this sine the corner's legs run in line.
constexpr double kInLineSine = 1e-8;
// The bisector point stays within |c - o| / kNearFactor of o.
constexpr double kNearFactor = 1.2;
constexpr double kNearFactorInverse = 0.8333333333333334;
// Points within 1e-10 of their extent of one line count as in line: (1e-10)^2.
constexpr double kInLinePlane2 = 1e-20;

// Some point stands off the line through the first point and the one farthest from it,
// by more than 1e-10 of that distance. at(i) gives point i of n.
template <class PositionAt>
bool SpanPlane(int32_t n, PositionAt at) {
  const CrVec3 first = at(0);
  CrVec3 farthest = first;
  double far2 = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const CrVec3 p = at(i);
    const double d2 = CrPointDistance2(&p, &first);
    if (d2 > far2) {
      far2 = d2;
      farthest = p;
    }
  }
  if (!(far2 > 0.0) || !std::isfinite(far2)) return false;
  const CrVec3 u = CrVecSub(farthest, first);
  for (int32_t i = 0; i < n; ++i) {
    const CrVec3 off = CrVecCross(u, CrVecSub(at(i), first));
    if (CrVecDot(off, off) > kInLinePlane2 * far2 * far2) return true;
  }
  return false;
}

// The fitted plane's normal of the n points at(i) into *normal; false, with (0, 1, 0),
// when they span no plane or the fit has no finite answer (no memory is recorded).
template <class PositionAt>
bool FitPlaneNormalOf(int32_t n, PositionAt at, CrVec3* normal) {
  *normal = {0.0, 1.0, 0.0};
  if (n < 3) return false;
  const CrVec3 first = at(0);
  double sx = 0, sy = 0, sz = 0;
  for (int32_t i = 0; i < n; ++i) {
    const CrVec3 p = at(i);
    sx += std::fabs(p.x - first.x);
    sy += std::fabs(p.y - first.y);
    sz += std::fabs(p.z - first.z);
  }
  // Points in line or at one place lie in no one plane; the solver would answer them with
  // whatever its rounding leaves (normals of 1e31 for three points at one place).
  if (!SpanPlane(n, at)) return false;
  // The plane is solved as a function of the other two coordinates along the axis the
  // points spread least on: 0 x, 1 y, 2 z.
  const int32_t axis = sx < sy && sx < sz ? 0 : sz <= sy ? 2 : 1;
  CrMArray<double> a, b;
  if (!a.Reserve(3 * n) || !b.Reserve(n)) {
    CrSetNoMemory();
    return false;
  }
  for (int32_t column = 0; column < 3; ++column)
    for (int32_t i = 0; i < n; ++i) {
      const CrVec3 p = at(i);
      const double coordinate[3] = {p.x, p.y, p.z};
      a.Add(column == axis ? 1.0 : coordinate[column]);
    }
  for (int32_t i = 0; i < n; ++i) {
    const CrVec3 p = at(i);
    const double coordinate[3] = {p.x, p.y, p.z};
    b.Add(-coordinate[axis]);
  }
  const double unsolved = std::numeric_limits<double>::quiet_NaN();
  double c[3] = {unsolved, unsolved, unsolved};
  CrSolveLeastSquares(3, n, a.Data(), b.Data(), c);
  c[axis] = 1.0;
  const CrVec3 fitted = {c[0], c[1], c[2]};
  // Infinite answers come from the same singular systems as not-a-number ones.
  if (!CrVecIsFinite(fitted)) return false;
  *normal = fitted;
  return true;
}

// Builds the chain; flat puts the points into the x-y plane at half the radius.
void MakeChain(CrMMeshObj& mesh, const CurveSize& size, const CurveCounts& counts, bool flat) {
  const int64_t vertices = int64_t{counts.turns} * counts.steps + 1;
  if (counts.turns < 1 || counts.steps < 1 || vertices > kMaxCurveVertices || !std::isfinite(size.length) ||
      !std::isfinite(size.radius)) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  mesh.BeginEdit();
  if (CrFailed()) return;
  const double turnLength = size.length / counts.turns;
  CrMVertex* previous = nullptr;
  for (int32_t i = 0; i < counts.turns; ++i) {
    // The end of one turn is the start of the next.
    for (int32_t j = i > 0 ? 1 : 0; j <= counts.steps; ++j) {
      const double fraction = static_cast<double>(j) / counts.steps;
      const double theta = j * kTwoPi / counts.steps;
      const double y = i * turnLength + turnLength * fraction;
      const CrVec3 p = flat ? CrVec3{0.5 * size.radius * std::sin(theta), y, 0.0}
                            : CrVec3{size.radius * std::sin(theta), y, size.radius * std::cos(theta)};
      CrMVertex* v = mesh.NewVertexAt(p);
      if (!v || CrFailed()) return;
      if (previous) {
        MakeLine(mesh, previous, v);
        if (CrFailed()) return;
      }
      previous = v;
    }
  }
  mesh.MarkShapeChanged();
}

// The vertex after v along the chain, coming from line from (null at the start end).
CrMVertex* NextAlongChain(const CrMVertex* v, const CrMLine* from, const CrMLine** through) {
  const CrMLine* next = nullptr;
  v->ForEachLine([&](CrMLine* e, CrMLine*) {
    if (e == from) return true;
    next = e;
    return false;
  });
  *through = next;
  return next ? next->OtherEnd(v) : nullptr;
}

}  // namespace

void MakeHelix(CrMMeshObj& mesh, const CurveSize& size, const CurveCounts& counts) {
  MakeChain(mesh, size, counts, false);
}

void MakeSineWave(CrMMeshObj& mesh, const CurveSize& size, const CurveCounts& counts) {
  MakeChain(mesh, size, counts, true);
}

bool IsOpenLineChain(const CrMMeshObj& mesh, bool checkEnds) {
  if (mesh.HasFaces()) return false;
  if (!checkEnds) return true;
  int32_t ends = 0;
  for (const CrMVertex* v : *mesh.VertexList()) {
    if (v->lineCount > 2) return false;
    if (v->lineCount == 1) ++ends;
  }
  return ends == 2;
}

void ChainPointsFromNearestEnd(const CrMMeshObj& mesh, const CrMatrix& m, const CrVec3& point, CrMVec3Array* out) {
  if (!IsOpenLineChain(mesh, true)) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  const CrMVertex* ends[2] = {};
  int32_t found = 0;
  for (const CrMVertex* v : *mesh.VertexList())
    if (v->lineCount == 1) ends[found++] = v;
  CrVec3 carried[2];
  for (int32_t i = 0; i < 2; ++i) CrTransformPoint(&m, &ends[i]->position, &carried[i]);
  const CrMVertex* v =
      CrPointDistance2(&carried[1], &point) <= CrPointDistance2(&carried[0], &point) ? ends[1] : ends[0];
  const CrMLine* from = nullptr;
  // A chain holds at most every vertex once.
  for (int64_t budget = int64_t{CrMVertex::ExistingCount()} + 1; v && budget > 0; --budget) {
    CrVec3 p;
    CrTransformPoint(&m, &v->position, &p);
    if (!out->AddOrFail(p)) return;
    if (from && v->lineCount == 1) return;
    v = NextAlongChain(v, from, &from);
    if (CrFailed()) return;
  }
  CrSetError(kCrErrDamaged);
}

void MoveSelectionAlongPath(CrMMeshObj& mesh, bool turn, int32_t k, const CrMVec3Array& points) {
  if (k < 1 || k >= points.Count()) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  CrMPtrArray<CrMVertex> rings;
  CollectSelectedVertexRings(mesh, &rings);
  if (CrFailed()) return;
  const CrVec3 step = CrVecSub(points[k], points[k - 1]);
  if (rings.IsEmpty() || !CrVecIsFinite(step)) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  mesh.BeginEdit();
  if (CrFailed()) return;
  CrVec3 sum = {0, 0, 0};
  for (CrMVertex* v : rings) {
    v->BackupRing();
    if (CrFailed()) return;
    v->SetRingPosition(CrVecAdd(v->position, step));
    sum = CrVecAdd(sum, v->position);
  }
  mesh.MarkShapeChanged();
  if (!turn) return;
  const CrVec3 centre = CrVecScale(sum, 1.0 / rings.Count());
  CrMatrix r;
  CrMatIdentity(&r);
  // Half the bend at the point reached, then half the bend at the point left.
  for (int32_t at : {k, k - 1}) {
    if (at - 1 < 0 || at + 1 >= points.Count()) continue;
    const CrVec3& p0 = points[at - 1];
    const CrVec3& p1 = points[at];
    const CrVec3& p2 = points[at + 1];
    const CrVec3 axis = CrVecCross(CrVecSub(p1, p0), CrVecSub(p2, p1));
    if (!(CrVecDot(axis, axis) >= kBendAxisMin2)) continue;
    // The cosine of the turn at p1, unit(p1 - p0) . unit(p2 - p1), is that of the corner
    // angle there turned round.
    const double cosine = std::fmax(-1.0, std::fmin(1.0, -CrCosAngleAt(&p0, &p1, &p2)));
    CrMatRotateAxis(&r, 0.5 * std::acos(cosine), &axis, &r);
  }
  for (CrMVertex* v : rings) {
    const CrVec3 offset = CrVecSub(v->position, centre);
    CrVec3 turned;
    CrTransformPoint(&r, &offset, &turned);
    v->SetRingPosition(CrVecAdd(turned, centre));
  }
}

CrVec3 FitPlaneNormal(const CrMPtrArray<CrMVertex>& vertices) {
  CrVec3 normal;
  FitPlaneNormalOf(
      vertices.Count(), [&](int32_t i) { return vertices[i]->position; }, &normal);
  return normal;
}

bool FitPlaneNormal(const CrMVec3Array& points, CrVec3* normal) {
  return FitPlaneNormalOf(
      points.Count(), [&](int32_t i) { return points[i]; }, normal);
}

CrVec3 CornerBisectorPoint(const CrVec3& a, const CrVec3& b, const CrVec3& o, const CrVec3& c) {
  CrVec3 da = CrVecSub(a, o);
  CrVec3 db = CrVecSub(b, o);
  const double shorter = std::fmin(CrVecLength(&da), CrVecLength(&db));
  const CrVec3 oc = CrVecSub(c, o);
  const double toC = CrVecLength(&oc);
  CrVecNormalize(&da);
  CrVecNormalize(&db);
  const CrVec3 s = CrVecUnit(CrVecAdd(da, db));
  const double cosHalf = CrVecDot(s, da);
  const double sinHalf = std::sqrt(std::fmax(0.0, 1.0 - cosHalf * cosHalf));
  double dist = sinHalf < kInLineSine ? 0.0 : shorter / sinHalf;
  if (sinHalf < kInLineSine || toC < kNearFactor * dist) dist = toC * kNearFactorInverse;
  return CrVecAdd(o, CrVecScale(s, dist));
}
