/*
 * Vector and 4x4 matrix arithmetic in doubles, plus the evaluation of cubic Bezier curves and
 * patches. Points are row vectors multiplied from the left, so translation sits in elements 12 to
 * 14 and the left factor of a product acts first. The functions that turn, move or scale build a
 * simple matrix and join it to the given one through CrMatMultiply. Blending and the mirror
 * constraint take a matrix apart with CrMatDecompose, change the parts and rebuild it with
 * CrMatCompose. The inverse relies on the least-squares solver and shares its static scratch, so
 * it is not re-entrant.
 */
#include "engine/base/CrMUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/base/CrError.h"
#include "engine/base/CrMGeometry.h"

namespace {

constexpr const char* kSource = "CrMUtils";

// Report codes of this file's internal errors: fixed numbers that identify the report and
// must not change when the file is edited.
constexpr int kReportBadEdgePointEdge = 812;
constexpr int kReportBadNearEdgePatch = 847;

constexpr double kPi = 3.14159265358979323846;

// out = n then M: the new transform applies to a point before M. The result keeps M's flag.
bool ApplyBefore(const CrMatrix* m, const CrMatrix& n, CrMatrix* out) {
  // Read before the product is written, because callers such as CrMatCompose pass the same matrix
  // as m and out.
  const uint8_t flag = m->flag;
  const bool product = CrMatMultiply(m, &n, out);
  out->flag = flag;
  return product;
}

// out = M then n.
bool ApplyAfter(const CrMatrix* m, const CrMatrix& n, CrMatrix* out) {
  const uint8_t flag = m->flag;
  const bool product = CrMatMultiply(&n, m, out);
  out->flag = flag;
  return product;
}

// Rounding can push a sine slightly past 1, where asin would give not a number.
double Clamp1(double v) { return std::clamp(v, -1.0, 1.0); }

}  // namespace

// ---- vectors ----

const CrVec3* CrVecAdd(const CrVec3* a, const CrVec3* b, CrVec3* out) {
  const CrVec3 r = {a->x + b->x, a->y + b->y, a->z + b->z};
  *out = r;
  // The pointer returned is the first operand; the sum is found only in out.
  return a;
}

void CrVecSub(const CrVec3* a, const CrVec3* b, CrVec3* out) {
  const CrVec3 r = {a->x - b->x, a->y - b->y, a->z - b->z};
  *out = r;
}

// The result is complete before out is written, so out may be v itself, as CrVecNormalize uses it.
void CrVecScale(const CrVec3* v, double s, CrVec3* out) {
  const CrVec3 r = {v->x * s, v->y * s, v->z * s};
  *out = r;
}

double CrVecDot(const CrVec3* a, const CrVec3* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

// Right-handed: x cross y gives z, and swapping the operands flips the sign.
void CrVecCross(const CrVec3* a, const CrVec3* b, CrVec3* out) {
  const CrVec3 r = {a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
  *out = r;
}

double CrVecLength(const CrVec3* v) { return std::sqrt(CrVecLength2(v)); }

double CrVecLength2(const CrVec3* v) { return v->x * v->x + v->y * v->y + v->z * v->z; }

double CrPointDistance(const CrVec3* a, const CrVec3* b) { return std::sqrt(CrPointDistance2(a, b)); }

double CrPointDistance2(const CrVec3* a, const CrVec3* b) {
  CrVec3 d;
  CrVecSub(a, b, &d);
  return CrVecLength2(&d);
}

void CrVecNormalize(CrVec3* v) {
  const double len2 = CrVecLength2(v);
  // A length of 1e-8 or less has no usable direction and becomes the z axis, so callers get a unit
  // vector even from a zero one.
  if (len2 <= 1e-16) {
    *v = {0.0, 0.0, 1.0};
    return;
  }
  CrVecScale(v, 1.0 / std::sqrt(len2), v);
}

// ---- matrices ----

CrMatrix* CrMatIdentity(CrMatrix* m) {
  // Elements 0, 5, 10 and 15 form the diagonal.
  for (int i = 0; i < 16; ++i) m->m[i] = (i % 5 == 0) ? 1.0 : 0.0;
  m->flag = 0;
  return m;
}

// Computes b times a, so b acts on a point first and a second. Both inputs are copied, which lets
// out be either of them.
bool CrMatMultiply(const CrMatrix* a, const CrMatrix* b, CrMatrix* out) {
  const CrMatrix ca = *a;
  const CrMatrix cb = *b;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += cb.m[4 * i + k] * ca.m[4 * k + j];
      out->m[4 * i + j] = sum;
    }
  }
  // One parallel factor makes the whole product parallel. ApplyBefore and ApplyAfter overwrite
  // this with the flag of their own matrix.
  out->flag = (ca.flag || cb.flag) ? 1 : 0;
  return out->flag != 0;
}

// Copies the sixteen elements in storage order; the flag is not carried over.
void CrMatToArray(CrMatrix m, double dst[16]) { std::memcpy(dst, m.m, sizeof m.m); }

// The fourth column is ignored and there is no division by w, so this suits placements;
// CrProjectPoint does the perspective divide. The point is copied first, since CrBoxTransform
// transforms corners in place.
CrVec3* CrTransformPoint(const CrMatrix* m, const CrVec3* p, CrVec3* out) {
  const double* e = m->m;
  const CrVec3 v = *p;
  out->x = v.x * e[0] + v.y * e[4] + v.z * e[8] + e[12];
  out->y = v.x * e[1] + v.y * e[5] + v.z * e[9] + e[13];
  out->z = v.x * e[2] + v.y * e[6] + v.z * e[10] + e[14];
  return out;
}

// Leaves out the translation, so directions only turn and scale. The length is not restored to 1.
CrVec3* CrTransformDir(const CrMatrix* m, const CrVec3* v, CrVec3* out) {
  const double* e = m->m;
  const CrVec3 d = *v;
  out->x = d.x * e[0] + d.y * e[4] + d.z * e[8];
  out->y = d.x * e[1] + d.y * e[5] + d.z * e[9];
  out->z = d.x * e[2] + d.y * e[6] + d.z * e[10];
  return out;
}

void CrProjectPoint(const CrMatrix* m, const CrVec3* p, CrVec3* out) {
  const double* e = m->m;
  const CrVec3 v = *p;
  double w;
  if (m->flag) {
    // Parallel projection: w only tells in front from behind and orders by depth.
    const double zp = v.x * e[2] + v.y * e[6] + v.z * e[10] + e[14];
    // The two forms meet at 1 and both grow with zp, so w stays positive and keeps the depth
    // order: zp 0 gives 2, -1 gives 1 and -4 gives 0.25.
    w = zp + 2.0;
    if (w < 1.0) w = -1.0 / zp;
  } else {
    w = v.x * e[3] + v.y * e[7] + v.z * e[11] + e[15];
  }
  // Written as a negated test so that a w that is not a number is rejected too. A z of -1 marks a
  // point without a projection; otherwise z holds the positive w.
  if (!(w > 0.0)) {
    *out = {0.0, 0.0, -1.0};
    return;
  }
  double x = v.x * e[0] + v.y * e[4] + v.z * e[8] + e[12];
  double y = v.x * e[1] + v.y * e[5] + v.z * e[9] + e[13];
  if (!m->flag) {
    x /= w;
    y /= w;
  }
  *out = {x, y, w};
}

// The tolerance is absolute, 1e-8 per element, and an element that is not a number makes the
// matrices unequal.
bool CrMatEqual(const CrMatrix* a, const CrMatrix* b) {
  for (int i = 0; i < 16; ++i)
    if (!(std::fabs(a->m[i] - b->m[i]) <= 1e-8)) return false;
  return a->flag == b->flag;
}

namespace {

// Applies a turn by angle a in the plane of axes p and q before m: the rotation holds cos a
// at (p, p) and (q, q), sin a at (p, q) and -sin a at (q, p).
bool RotateInPlane(const CrMatrix* m, double a, int p, int q, CrMatrix* out) {
  CrMatrix r;
  CrMatIdentity(&r);
  const double c = std::cos(a), s = std::sin(a);
  r.m[p * 4 + p] = c;
  r.m[p * 4 + q] = s;
  r.m[q * 4 + p] = -s;
  r.m[q * 4 + q] = c;
  return ApplyBefore(m, r, out);
}

}  // namespace

bool CrMatRotateX(const CrMatrix* m, double a, CrMatrix* out) { return RotateInPlane(m, a, 1, 2, out); }

bool CrMatRotateY(const CrMatrix* m, double a, CrMatrix* out) { return RotateInPlane(m, a, 0, 2, out); }

// The axes are passed as y then x, so a positive angle takes x towards -y. That is the opposite
// sense to CrMatRotateAxis about +z; CrMatRotateY likewise runs opposite to a turn about +y, while
// CrMatRotateX agrees with +x.
bool CrMatRotateZ(const CrMatrix* m, double a, CrMatrix* out) { return RotateInPlane(m, a, 1, 0, out); }

bool CrMatRotateAxis(const CrMatrix* m, double a, const CrVec3* axis, CrMatrix* out) {
  CrVec3 n = *axis;
  // An axis without length becomes z here, so the turn is then about z.
  CrVecNormalize(&n);
  const double c = std::cos(a), s = std::sin(a), k = 1.0 - c;
  CrMatrix r;
  CrMatIdentity(&r);
  r.m[0] = c + n.x * n.x * k;
  r.m[1] = n.x * n.y * k + n.z * s;
  r.m[2] = n.x * n.z * k - n.y * s;
  r.m[4] = n.x * n.y * k - n.z * s;
  r.m[5] = c + n.y * n.y * k;
  r.m[6] = n.y * n.z * k + n.x * s;
  r.m[8] = n.x * n.z * k + n.y * s;
  r.m[9] = n.y * n.z * k - n.x * s;
  r.m[10] = c + n.z * n.z * k;
  return ApplyBefore(m, r, out);
}

namespace {
CrMatrix TranslationOf(const CrVec3* t) {
  CrMatrix r;
  CrMatIdentity(&r);
  r.m[12] = t->x;
  r.m[13] = t->y;
  r.m[14] = t->z;
  return r;
}

CrMatrix ScaleOf(double sx, double sy, double sz) {
  CrMatrix r;
  CrMatIdentity(&r);
  r.m[0] = sx;
  r.m[5] = sy;
  r.m[10] = sz;
  return r;
}
}  // namespace

// The offset passes through m: if m scales by 2, an offset of 1 moves the result by 2.
// CrMatPostTranslate would move it by 1.
bool CrMatTranslate(const CrMatrix* m, const CrVec3* t, CrMatrix* out) { return ApplyBefore(m, TranslationOf(t), out); }

bool CrMatPostTranslate(const CrMatrix* m, const CrVec3* t, CrMatrix* out) {
  return ApplyAfter(m, TranslationOf(t), out);
}

bool CrMatScale(const CrMatrix* m, double sx, double sy, double sz, CrMatrix* out) {
  return ApplyBefore(m, ScaleOf(sx, sy, sz), out);
}

// Acts after m, so m's translation is scaled too: an offset of 5 scaled by 2 becomes 10, whereas
// CrMatScale leaves it at 5.
bool CrMatPostScale(const CrMatrix* m, double sx, double sy, double sz, CrMatrix* out) {
  return ApplyAfter(m, ScaleOf(sx, sy, sz), out);
}

CrMatrix* CrMatInverse(const CrMatrix* m, CrMatrix* out) {
  const CrMatrix source = *m;
  CrMatrix result;
  for (int k = 0; k < 4; ++k) {
    // Row k of the inverse is the x with x·M = e_k. Column i of that system holds
    // M[i][0..3], which is M's row i: M's own storage order. The solver overwrites its
    // matrix, so each row starts from a fresh copy.
    double a[16];
    std::memcpy(a, source.m, sizeof a);
    double b[4] = {0.0, 0.0, 0.0, 0.0};
    b[k] = 1.0;
    double x[4] = {0.0, 0.0, 0.0, 0.0};
    // Four unknowns need 16 doubles for each factor, which just fits the solver's static scratch,
    // so nothing is allocated. A singular matrix is not reported; a zero row gives non-finite
    // values.
    CrSolveLeastSquares(4, 4, a, b, x);
    for (int i = 0; i < 4; ++i) result.m[4 * k + i] = x[i];
  }
  result.flag = source.flag;
  *out = result;
  return out;
}

bool CrMatCompose(double rotY, double rotX, double rotZ, const CrVec3* scale, const CrVec3* trans,
                  const CrMatrix* extra, CrMatrix* out) {
  // Built from the last step backwards, each new transform applied before what exists.
  CrMatrix r;
  // A point is therefore scaled, turned about y, x and z, passed through extra and finally moved.
  // CrMatDecompose depends on exactly this order. The flag can come only from extra; without it
  // the result is unflagged.
  CrMatIdentity(&r);
  bool flag = CrMatTranslate(&r, trans, &r);
  if (extra) flag = CrMatMultiply(&r, extra, &r);
  flag = CrMatRotateZ(&r, rotZ, &r);
  flag = CrMatRotateX(&r, rotX, &r);
  flag = CrMatRotateY(&r, rotY, &r);
  flag = CrMatScale(&r, scale->x, scale->y, scale->z, &r);
  *out = r;
  return flag;
}

void CrMatDecompose(const CrMatrix* m, double* rotY, double* rotX, double* rotZ, CrVec3* scale, CrVec3* trans) {
  const double* e = m->m;
  // Scaling acts first and so multiplies whole rows, which makes each row's length its scale. The
  // scales are thus never negative.
  const double sx = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
  const double sy = std::sqrt(e[4] * e[4] + e[5] * e[5] + e[6] * e[6]);
  const double sz = std::sqrt(e[8] * e[8] + e[9] * e[9] + e[10] * e[10]);
  const CrVec3 t = {e[12], e[13], e[14]};

  // In the composed order the second row ends in the sine of the x turn, whatever the turns about
  // y and z.
  const double q = Clamp1(e[6] / sy);
  const double ax = std::asin(q);
  double ay, az;
  if (std::fabs(q) <= 0.99999999) {
    ay = std::atan2(e[2] / sx, e[10] / sz);
    az = std::atan2(e[4] / sy, e[5] / sy);
  } else {
    // x turned by a right angle: the turns about y and z act about the same axis, so the
    // whole of it is given to y.
    az = 0.0;
    ay = std::asin(Clamp1(-e[8] / sz));
    // asin only reaches from -90 to 90 degrees; a negative cosine means the other half turn, so 30
    // degrees becomes 150 and -30 becomes -150.
    if (e[0] / sx < -1e-8) ay = (ay > 0.0) ? kPi - ay : -ay - kPi;
  }
  *rotY = ay;
  *rotX = ax;
  *rotZ = az;
  *scale = {sx, sy, sz};
  *trans = t;
}

bool CrMatApplyMirrorConstraint(CrMatrix* m, CrMirrorConstraint mode) {
  double ry, rx, rz;
  CrVec3 scale, trans;
  CrMatDecompose(m, &ry, &rx, &rz, &scale, &trans);
  bool changed = false;
  // kTranslation leaves the turns alone and kTurns leaves the translation alone; another mode
  // clears both. The x turn, the scale and the y and z offsets are kept.
  if (mode != CrMirrorConstraint::kTranslation && (std::fabs(ry) > 1e-8 || std::fabs(rz) > 1e-8)) {
    ry = 0.0;
    rz = 0.0;
    changed = true;
  }
  if (mode != CrMirrorConstraint::kTurns && std::fabs(trans.x) > 1e-8) {
    trans.x = 0.0;
    changed = true;
  }
  // An unchanged placement is not recomposed, so that it keeps its exact bits.
  if (changed) CrMatCompose(ry, rx, rz, &scale, &trans, nullptr, m);
  return changed;
}

bool CrMatBlend(const CrMatrix* a, const CrMatrix* b, double t, CrMatrix* out) {
  CrMatrix blend;
  // Elements are mixed linearly, which distorts the rotation part. Taking out the angles and
  // rebuilding with unit scale makes it a pure rotation again, so the scales of a and b are
  // dropped even at t 0 or 1.
  for (int i = 0; i < 16; ++i) blend.m[i] = (b->m[i] - a->m[i]) * t + a->m[i];
  double ry, rx, rz;
  CrVec3 scale, trans;
  CrMatDecompose(&blend, &ry, &rx, &rz, &scale, &trans);
  const CrVec3 unit = {1.0, 1.0, 1.0};
  return CrMatCompose(ry, rx, rz, &unit, &trans, nullptr, out);
}

// ---- Bezier curves and patches ----

void CrBezierCurvePoint(const CrVec3* p0, const CrVec3* mid, const CrVec3* p3, double t, CrVec3* out) {
  const CrVec3 a = *p0, m = *mid, d = *p3;
  // The inner control points lie 65 % of the way from each end to mid. The curve is drawn towards
  // mid without reaching it: with both ends at 0 and mid at 1, t 0.5 gives 0.75 · 0.65 = 0.4875.
  const CrVec3 b = {0.35 * a.x + 0.65 * m.x, 0.35 * a.y + 0.65 * m.y, 0.35 * a.z + 0.65 * m.z};
  const CrVec3 c = {0.35 * d.x + 0.65 * m.x, 0.35 * d.y + 0.65 * m.y, 0.35 * d.z + 0.65 * m.z};
  const double u = 1.0 - t;
  const double w0 = u * u * u, w1 = 3.0 * u * u * t, w2 = 3.0 * u * t * t, w3 = t * t * t;
  *out = {w0 * a.x + w1 * b.x + w2 * c.x + w3 * d.x, w0 * a.y + w1 * b.y + w2 * c.y + w3 * d.y,
          w0 * a.z + w1 * b.z + w2 * c.z + w3 * d.z};
}

void CrBezierCurvePoints(const CrVec3* p0, const CrVec3* mid, const CrVec3* p3, double t0, double t1, int32_t n,
                         CrVec3* out) {
  if (n < 0) return;
  const CrVec3 a = *p0, m = *mid, d = *p3;  // out may overlap the inputs
  const double step = n > 0 ? (t1 - t0) / n : 0.0;
  // Writes n + 1 points, both ends included: from 0 to 1 with n 4 they lie at 0, 0.25, 0.5, 0.75
  // and 1. With n 0 only the point at t0 is written.
  for (int32_t i = 0; i <= n; ++i) CrBezierCurvePoint(&a, &m, &d, t0 + i * step, &out[i]);
}

void CrMBezierPatch::Init() {
  degree = 3;
  // No edge chosen: EdgePoint ends the program in this state, while PointNearEdge treats it as
  // edge 0.
  edge = -1;
  edgeForward = 1;
  fourSided = 0;
}

void CrMBezierPatch::SetEdge(int32_t newEdge, bool forward) {
  edge = newEdge;
  edgeForward = forward ? 1 : 0;
}

void CrMBezierPatch::Evaluate(CrVec3* out, double a, double b) const {
  double weights[16];
  int count;
  if (fourSided) {
    const double ua = 1.0 - a, ub = 1.0 - b;
    const double ba[4] = {ua * ua * ua, 3.0 * ua * ua * a, 3.0 * ua * a * a, a * a * a};
    const double bb[4] = {ub * ub * ub, 3.0 * ub * ub * b, 3.0 * ub * b * b, b * b * b};
    // Control points are stored with b running fastest, so points[4 * i + j] belongs to step i
    // along a and j along b.
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) weights[4 * i + j] = ba[i] * bb[j];
    count = 16;
  } else {
    // The third barycentric weight. The corners are points[0] at a = b = 0, points[6] at a = 1 and
    // points[9] at b = 1; the weights sum to 1.
    const double w = 1.0 - a - b;
    weights[0] = w * w * w;
    weights[1] = 3.0 * w * w * a;
    weights[2] = 3.0 * w * w * b;
    weights[3] = 3.0 * w * a * a;
    weights[4] = 6.0 * w * a * b;
    weights[5] = 3.0 * w * b * b;
    weights[6] = a * a * a;
    weights[7] = 3.0 * a * a * b;
    weights[8] = 3.0 * a * b * b;
    weights[9] = b * b * b;
    count = 10;
  }
  CrVec3 sum = {0.0, 0.0, 0.0};
  for (int i = 0; i < count; ++i) {
    sum.x += weights[i] * points[i].x;
    sum.y += weights[i] * points[i].y;
    sum.z += weights[i] * points[i].z;
  }
  *out = sum;
}

void CrMBezierPatch::EdgePoint(CrVec3* out, double t) const {
  // The edges run head to tail around the patch, edge 0 starting at (0, 0) towards a = 1. A
  // backward edge is walked from its other end, so t 0.25 becomes 0.75.
  const double s = edgeForward ? t : 1.0 - t;
  if (fourSided) {
    switch (edge) {
      case 0: Evaluate(out, s, 0.0); return;
      case 1: Evaluate(out, 1.0, s); return;
      case 2: Evaluate(out, 1.0 - s, 1.0); return;
      case 3: Evaluate(out, 0.0, 1.0 - s); return;
      default: break;
    }
  } else {
    switch (edge) {
      case 0: Evaluate(out, s, 0.0); return;
      case 1: Evaluate(out, 1.0 - s, s); return;
      case 2: Evaluate(out, 0.0, 1.0 - s); return;
      default: break;
    }
  }
  CrInternalErrorAt(kSource, kReportBadEdgePointEdge);
}

void CrMBezierPatch::PointNearEdge(CrVec3* out, double t, double d) const {
  // Triangular patches only. The barycentric weight that is zero on the chosen edge is held at d,
  // so t should run from 0 to 1 - d to stay inside; on edge 1, t 0.3 and d 0.1 give a 0.6 and b
  // 0.3. edgeForward is not consulted.
  if (!fourSided) {
    switch (edge) {
      case -1:
      case 0: Evaluate(out, t, d); return;
      case 1: Evaluate(out, 1.0 - d - t, t); return;
      case 2: Evaluate(out, d, 1.0 - d - t); return;
      default: break;
    }
  }
  CrInternalErrorAt(kSource, kReportBadNearEdgePatch);
}
