#include "engine/base/CrMGeometry.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"

namespace {

// Scratch of the solver for the small systems that the matrix inverse and the fitting
// code solve many times over; large systems allocate their own.
constexpr std::size_t kStaticScratch = 16;
double sScratchQ[kStaticScratch];
double sScratchR[kStaticScratch];

// Squared cosine of the angle between two directions; not a number when either has no
// length, which every caller treats like "too close to parallel".
double Cos2Between(const CrVec3& a, const CrVec3& b) {
  const double d = CrVecDot(&a, &b);
  return (d * d) / (CrVecLength2(&a) * CrVecLength2(&b));
}

}  // namespace

// ---- boxes ----

namespace {
// fmin and fmax as plain comparisons, which the compiler keeps inline (the library calls
// cost more than the rest of a small box): a coordinate that is not a number gives way to
// the other, as with fmin and fmax.
double MinOf(double a, double b) { return (b < a || a != a) ? b : a; }
double MaxOf(double a, double b) { return (b > a || a != a) ? b : a; }
// The bounds of a box that holds something, widened to p.
void Widen(CrBox& r, const CrVec3& p) {
  r.min = {MinOf(r.min.x, p.x), MinOf(r.min.y, p.y), MinOf(r.min.z, p.z)};
  r.max = {MaxOf(r.max.x, p.x), MaxOf(r.max.y, p.y), MaxOf(r.max.z, p.z)};
}
}  // namespace

void CrBoxFromPoints(int32_t n, const CrVec3* points, CrBox* out) {
  if (n < 1) {
    out->empty = 1;
    return;
  }
  // The bounds that widening point by point gives, without Widen's test in every step for
  // a bound that is not a number (it makes the loop four times slower): the bounds start
  // beyond every number, so a coordinate that is not a number never replaces one, and
  // bounds still crossed at the end saw no number, which Widen leaves not a number.
  constexpr double kFar = std::numeric_limits<double>::infinity();
  double low[3] = {kFar, kFar, kFar}, high[3] = {-kFar, -kFar, -kFar};
  for (int32_t i = 0; i < n; ++i) {
    const double c[3] = {points[i].x, points[i].y, points[i].z};
    for (int32_t k = 0; k < 3; ++k) {
      low[k] = c[k] < low[k] ? c[k] : low[k];
      high[k] = c[k] > high[k] ? c[k] : high[k];
    }
  }
  for (int32_t k = 0; k < 3; ++k)
    if (low[k] > high[k]) low[k] = high[k] = std::numeric_limits<double>::quiet_NaN();
  *out = CrBox{{low[0], low[1], low[2]}, {high[0], high[1], high[2]}, 0};
}

void CrBoxAddPoint(CrBox* box, const CrVec3& p) {
  if (box->empty) {
    *box = {p, p, 0};
    return;
  }
  Widen(*box, p);
}

namespace {
uint8_t EmptyWhenInverted(const CrBox& b) {
  return (b.min.x > b.max.x || b.min.y > b.max.y || b.min.z > b.max.z) ? 1 : 0;
}
}  // namespace

void CrBoxUnion(const CrBox* a, const CrBox* b, CrBox* out) {
  if (a->empty && b->empty) {
    out->empty = 1;
    return;
  }
  if (a->empty) {
    *out = *b;
    return;
  }
  if (b->empty) {
    *out = *a;
    return;
  }
  CrBox r;
  r.min = {std::fmin(a->min.x, b->min.x), std::fmin(a->min.y, b->min.y), std::fmin(a->min.z, b->min.z)};
  r.max = {std::fmax(a->max.x, b->max.x), std::fmax(a->max.y, b->max.y), std::fmax(a->max.z, b->max.z)};
  r.empty = EmptyWhenInverted(r);
  *out = r;
}

void CrBoxIntersect(const CrBox* a, const CrBox* b, CrBox* out) {
  if (a->empty) {
    out->empty = 1;
    return;
  }
  if (b->empty) {
    *out = *a;
    return;
  }
  CrBox r;
  r.min = {std::fmax(a->min.x, b->min.x), std::fmax(a->min.y, b->min.y), std::fmax(a->min.z, b->min.z)};
  r.max = {std::fmin(a->max.x, b->max.x), std::fmin(a->max.y, b->max.y), std::fmin(a->max.z, b->max.z)};
  r.empty = EmptyWhenInverted(r);
  *out = r;
}

void CrBoxCorners(const CrBox* box, CrVec3 out[8]) {
  const CrBox b = *box;
  for (int i = 0; i < 8; ++i)
    out[i] = {(i & 1) ? b.max.x : b.min.x, (i & 2) ? b.max.y : b.min.y, (i & 4) ? b.max.z : b.min.z};
}

void CrBoxTransform(const CrBox* box, const CrMatrix* m, CrBox* out) {
  if (box->empty) {
    *out = *box;
    return;
  }
  CrVec3 corners[8];
  CrBoxCorners(box, corners);
  for (CrVec3& c : corners) CrTransformPoint(m, &c, &c);
  CrBoxFromPoints(8, corners, out);
}

double CrBoxTolerance(const CrBox* box) {
  return ((box->max.x - box->min.x) + (box->max.y - box->min.y) + (box->max.z - box->min.z)) * 1e-9;
}

void CrBoxFaceHandles(const CrBox* box, CrVec3 out[6], bool smaller, bool onFace) {
  const CrBox b = *box;
  double margin = CrPointDistance(&b.min, &b.max) * 0.02;
  if (smaller) margin *= 0.9;
  if (onFace) margin = 0.0;
  const CrVec3 c = CrBoxCentre(b);
  out[0] = {b.min.x - margin, c.y, c.z};
  out[1] = {b.max.x + margin, c.y, c.z};
  out[2] = {c.x, b.min.y - margin, c.z};
  out[3] = {c.x, b.max.y + margin, c.z};
  out[4] = {c.x, c.y, b.min.z - margin};
  out[5] = {c.x, c.y, b.max.z + margin};
}

// ---- lines, planes and distances ----

int32_t CrIntersectRayPlane(const CrVec3* a, const CrVec3* b, const CrVec3* n, const CrVec3* q, CrVec3* out) {
  const CrVec3 start = *a;
  CrVec3 d;
  CrVecSub(b, a, &d);
  CrVecNormalize(&d);
  const double dn = CrVecDot(&d, n);
  if (dn > -0.001 && dn < 0.001) return -1;
  CrVec3 aq;
  CrVecSub(&start, q, &aq);
  const double t = -CrVecDot(&aq, n) / dn;
  *out = {start.x + t * d.x, start.y + t * d.y, start.z + t * d.z};
  return t <= 0.0 ? 1 : 0;
}

int32_t CrLinePlaneParam(const CrVec3* a, const CrVec3* b, const CrVec3* n, const CrVec3* q, double* t) {
  CrVec3 ab, aq;
  CrVecSub(b, a, &ab);
  CrVecSub(a, q, &aq);
  const double den = CrVecDot(&ab, n);
  if (den == 0.0 || std::isnan(den)) return -1;
  *t = -CrVecDot(&aq, n) / den;
  return 0;
}

int32_t CrIntersectLines2D(CrVec3* d1, CrVec3* p1, CrVec3* d2, CrVec3* p2, CrVec3* out) {
  d1->z = 0.0;
  p1->z = 0.0;
  d2->z = 0.0;
  p2->z = 0.0;
  const CrVec3 u = *d1, a = *p1, v = *d2, c = *p2;
  if (!(Cos2Between(u, v) <= 0.992)) return -1;
  // p1 + s·u = p2 + t·v; crossing both sides with u removes s.
  const double den = v.x * u.y - v.y * u.x;
  const double t = ((a.x - c.x) * u.y - (a.y - c.y) * u.x) / den;
  if (!(t >= 0.0 && t <= 1.0)) return -1;
  const CrVec3 hit = {c.x + t * v.x, c.y + t * v.y, 0.0};
  *out = hit;
  const double s = (std::fabs(u.x) < 1e-8) ? (hit.y - a.y) / u.y : (hit.x - a.x) / u.x;
  return s < 0.0 ? -2 : 0;
}

int32_t CrClosestPointOnLine(const CrVec3* p0, const CrVec3* p1, const CrVec3* dir, const CrVec3* q, CrVec3* out) {
  CrVec3 along, back, rhs;
  CrVecSub(p1, p0, &along);
  // A direction without length makes the cosine not a number; it has no nearest point.
  if (!(Cos2Between(along, *dir) <= 0.992)) return -1;
  CrVecSub(p0, p1, &back);
  CrVecSub(p0, q, &rhs);
  // Unknowns (t, s) of q + t·dir = p0 + s·(p1 - p0).
  double a[6] = {dir->x, dir->y, dir->z, back.x, back.y, back.z};
  const double b[3] = {rhs.x, rhs.y, rhs.z};
  double x[2] = {0.0, 0.0};
  CrSolveLeastSquares(2, 3, a, b, x);
  const CrVec3 from = *q, d = *dir;
  *out = {from.x + x[0] * d.x, from.y + x[0] * d.y, from.z + x[0] * d.z};
  return 0;
}

double CrPointSegmentDist2(const CrVec3* p, const CrVec3* a, const CrVec3* b, double* t) {
  CrVec3 ab, ap;
  CrVecSub(b, a, &ab);
  CrVecSub(p, a, &ap);
  const double len2 = CrVecLength2(&ab);
  double u = len2 > 0.0 ? CrVecDot(&ap, &ab) / len2 : 0.0;
  if (u < 0.0) u = 0.0;
  if (u > 1.0) u = 1.0;
  if (t) *t = u;
  const CrVec3 nearest = {a->x + u * ab.x, a->y + u * ab.y, a->z + u * ab.z};
  return CrPointDistance2(p, &nearest);
}

double CrPointInsetSegmentDist2(const CrVec3* p, const CrVec3* a, const CrVec3* b, double r, double* t) {
  // Sets t on the whole segment, which is what it keeps when the segment shrinks to its
  // midpoint.
  CrPointSegmentDist2(p, a, b, t);
  const double len = CrPointDistance(a, b);
  if (2.0 * r >= len) {
    const CrVec3 mid = {(a->x + b->x) * 0.5, (a->y + b->y) * 0.5, (a->z + b->z) * 0.5};
    return CrPointDistance2(p, &mid);
  }
  const double f = r / len;
  const CrVec3 ia = {(1.0 - f) * a->x + f * b->x, (1.0 - f) * a->y + f * b->y, (1.0 - f) * a->z + f * b->z};
  const CrVec3 ib = {(1.0 - f) * b->x + f * a->x, (1.0 - f) * b->y + f * a->y, (1.0 - f) * b->z + f * a->z};
  return CrPointSegmentDist2(p, &ia, &ib, t);
}

double CrPointLineDist2D(double ax, double ay, double bx, double by, double px, double py) {
  const double dx = bx - ax, dy = by - ay;
  const double len2 = dx * dx + dy * dy;
  const double ex = px - ax, ey = py - ay;
  if (len2 == 0.0) return ex * ex + ey * ey;
  const double cross = dx * ey - dy * ex;
  return cross * cross / len2;
}

double CrCosAngleAt(const CrVec3* a, const CrVec3* o, const CrVec3* c) {
  CrVec3 u, v;
  CrVecSub(a, o, &u);
  CrVecSub(c, o, &v);
  CrVecNormalize(&u);
  CrVecNormalize(&v);
  return CrVecDot(&u, &v);
}

double CrCos2AngleAt(const CrVec3* a, const CrVec3* o, const CrVec3* c) {
  CrVec3 u, v;
  CrVecSub(a, o, &u);
  CrVecSub(c, o, &v);
  const double d = CrVecDot(&u, &v);
  return (d * d) / (CrVecLength2(&v) * CrVecLength2(&u));
}

bool CrIsNaN(double x) { return std::isnan(x); }

// ---- solvers ----

void CrSolveLeastSquares(int32_t n, int32_t m, double* A, const double* b, double* x) {
  if (n < 1 || m < 1) return;
  const std::size_t qCount = static_cast<std::size_t>(n) * static_cast<std::size_t>(m);
  const std::size_t rCount = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  double* Q = sScratchQ;
  double* R = sScratchR;
  bool allocated = false;
  // R is n x n: with more unknowns than equations it outgrows the static block even when
  // A fits, so both sizes decide.
  if (qCount > kStaticScratch || rCount > kStaticScratch) {
    constexpr std::size_t kMaxCount = SIZE_MAX / sizeof(double);
    Q = qCount <= kMaxCount ? static_cast<double*>(CrAlloc(qCount * sizeof(double))) : nullptr;
    R = rCount <= kMaxCount ? static_cast<double*>(CrAlloc(rCount * sizeof(double))) : nullptr;
    if (!Q || !R) {
      CrFree(Q);
      CrFree(R);
      if (!CrFailed()) CrSetNoMemory();
      return;
    }
    allocated = true;
  }

  const std::size_t rows = static_cast<std::size_t>(m);
  const std::size_t cols = static_cast<std::size_t>(n);
  for (std::size_t k = 0; k < cols; ++k) {
    double* ak = A + k * rows;
    double* qk = Q + k * rows;
    double norm2 = 0.0;
    for (std::size_t r = 0; r < rows; ++r) norm2 += ak[r] * ak[r];
    const double norm = std::sqrt(norm2);
    R[k * cols + k] = norm;
    for (std::size_t r = 0; r < rows; ++r) qk[r] = ak[r] / norm;
    for (std::size_t j = k + 1; j < cols; ++j) {
      double* aj = A + j * rows;
      double dot = 0.0;
      for (std::size_t r = 0; r < rows; ++r) dot += qk[r] * aj[r];
      R[k * cols + j] = dot;
      for (std::size_t r = 0; r < rows; ++r) aj[r] -= dot * qk[r];
    }
  }

  for (std::size_t k = 0; k < cols; ++k) {
    const double* qk = Q + k * rows;
    double dot = 0.0;
    for (std::size_t r = 0; r < rows; ++r) dot += qk[r] * b[r];
    x[k] = dot;
  }

  x[cols - 1] /= R[(cols - 1) * cols + (cols - 1)];
  for (std::size_t k = cols - 1; k-- > 0;) {
    double sum = x[k];
    for (std::size_t j = k + 1; j < cols; ++j) sum -= R[k * cols + j] * x[j];
    x[k] = sum / R[k * cols + k];
  }

  if (allocated) {
    CrFree(Q);
    CrFree(R);
  }
}

void CrTriangleParamsOfPoint(const CrVec3 tri[3], const CrVec3* p, double* s, double* t) {
  CrVec3 e1, e2, rhs;
  CrVecSub(&tri[1], &tri[0], &e1);
  CrVecSub(&tri[2], &tri[0], &e2);
  CrVecSub(p, &tri[0], &rhs);
  double a[6] = {e1.x, e1.y, e1.z, e2.x, e2.y, e2.z};
  const double b[3] = {rhs.x, rhs.y, rhs.z};
  double x[2] = {0.0, 0.0};
  CrSolveLeastSquares(2, 3, a, b, x);
  *s = x[0];
  *t = x[1];
}

void CrSolveLineTriangleParams(const CrVec3* u, const CrVec3* v, int32_t i, int32_t j, const CrVec3* p,
                               const CrVec3* pts, double out[3]) {
  CrVec3 w, rhs;
  CrVecSub(&pts[i], &pts[j], &w);
  CrVecSub(&pts[i], p, &rhs);
  double a[9] = {u->x, u->y, u->z, v->x, v->y, v->z, w.x, w.y, w.z};
  const double b[3] = {rhs.x, rhs.y, rhs.z};
  double x[3] = {0.0, 0.0, 0.0};
  CrSolveLeastSquares(3, 3, a, b, x);
  out[0] = x[0];
  out[1] = x[1];
  out[2] = x[2];
}
