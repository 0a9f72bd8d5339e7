#pragma once
// Vector and 4 x 4 matrix arithmetic in double precision, the Bezier curve with fixed
// handle weights and the cubic Bezier patch point evaluation.
//
// Conventions every caller relies on:
// - Points are row vectors multiplied on the left: p' = p·M. The translation lives in
//   m[12], m[13], m[14]. The 16 doubles in this order are OpenGL's column-major matrix for
//   the same transform, so a CrMatrix goes to glMultMatrixd unchanged.
// - "A then B" (A applied to a point first) is the product A·B.
// - CrMatMultiply(A, B, out) gives B·A: B applies first, then A.
// - Angles are radians. Rx, Ry, Rz turn (0,1,0) -> (0,0,1), (1,0,0) -> (0,0,1) and
//   (1,0,0) -> (0,-1,0) for a quarter turn.
// - The matrix flag marks a transform whose projection does no perspective divide; the
//   identity clears it and multiplication combines it by OR.
// Inputs are copied before outputs are written, so an output may be one of the inputs.
#include <cmath>
#include <cstdint>

#include "engine/base/CrMPtrArray.h"

struct CrVec3 {
  double x, y, z;
};

using CrMVec3Array = CrMArray<CrVec3>;

struct CrMatrix {
  // Clears the flag only; the elements are left for the caller to set.
  CrMatrix() : flag(0) {}

  double m[16];
  uint8_t flag;
};

// ---- vectors ----

// out = a + b; returns a.
const CrVec3* CrVecAdd(const CrVec3* a, const CrVec3* b, CrVec3* out);
void CrVecSub(const CrVec3* a, const CrVec3* b, CrVec3* out);
void CrVecScale(const CrVec3* v, double s, CrVec3* out);
double CrVecDot(const CrVec3* a, const CrVec3* b);
void CrVecCross(const CrVec3* a, const CrVec3* b, CrVec3* out);
double CrVecLength(const CrVec3* v);
double CrVecLength2(const CrVec3* v);
double CrPointDistance(const CrVec3* a, const CrVec3* b);
double CrPointDistance2(const CrVec3* a, const CrVec3* b);
// In place. A vector with squared length <= 1e-16 becomes (0, 0, 1), so a direction
// always comes out usable.
void CrVecNormalize(CrVec3* v);

// The same operations on values, for use inside expressions.
inline CrVec3 CrVecAdd(const CrVec3& a, const CrVec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline CrVec3 CrVecSub(const CrVec3& a, const CrVec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline CrVec3 CrVecScale(const CrVec3& v, double s) { return {v.x * s, v.y * s, v.z * s}; }
inline double CrVecDot(const CrVec3& a, const CrVec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline CrVec3 CrVecCross(const CrVec3& a, const CrVec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// v normalised as CrVecNormalize does.
inline CrVec3 CrVecUnit(CrVec3 v) {
  CrVecNormalize(&v);
  return v;
}

// True when each of the n values is a number and not infinite: a reader's test for a
// value that would spread through everything computed from it.
inline bool CrAllFinite(const double* values, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}
inline bool CrVecIsFinite(const CrVec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// ---- matrices ----

inline bool CrMatIsFinite(const CrMatrix& m) { return CrAllFinite(m.m, 16); }

// Identity with the flag cleared; returns m.
CrMatrix* CrMatIdentity(CrMatrix* m);
// out = B·A (B first, then A); out.flag = A.flag | B.flag, which is returned.
bool CrMatMultiply(const CrMatrix* a, const CrMatrix* b, CrMatrix* out);
// The 16 elements in storage order (for OpenGL).
void CrMatToArray(CrMatrix m, double dst[16]);
// out = p·M with the translation, no divide, flag ignored; returns out.
CrVec3* CrTransformPoint(const CrMatrix* m, const CrVec3* p, CrVec3* out);
// The direction v through the 3 x 3 part only; returns out.
CrVec3* CrTransformDir(const CrMatrix* m, const CrVec3* v, CrVec3* out);
// Projects p. out.z is the w of the projection; when w <= 0 the point cannot be shown:
// out becomes (0, 0, -1) and callers test out.z before they use x and y. A flagged
// matrix takes w from the transformed z (w = z' + 2, or -1 / z' when that is below 1)
// and does not divide; otherwise w is the fourth column and x, y are divided by it.
void CrProjectPoint(const CrMatrix* m, const CrVec3* p, CrVec3* out);
// Every element pair within 1e-8 and the flags equal.
bool CrMatEqual(const CrMatrix* a, const CrMatrix* b);

// The following apply a new elementary transform before ("then M") or after M. The result
// keeps M's flag, which is also returned.
bool CrMatRotateX(const CrMatrix* m, double a, CrMatrix* out);  // Rx(a) then M
bool CrMatRotateY(const CrMatrix* m, double a, CrMatrix* out);  // Ry(a) then M
bool CrMatRotateZ(const CrMatrix* m, double a, CrMatrix* out);  // Rz(a) then M
// R(axis, a) then M. The axis is normalised first (a zero axis means z). About x this
// equals Rx; about y and z it turns the other way from Ry and Rz.
bool CrMatRotateAxis(const CrMatrix* m, double a, const CrVec3* axis, CrMatrix* out);
bool CrMatTranslate(const CrMatrix* m, const CrVec3* t, CrMatrix* out);                  // T(t) then M
bool CrMatPostTranslate(const CrMatrix* m, const CrVec3* t, CrMatrix* out);              // M then T(t)
bool CrMatScale(const CrMatrix* m, double sx, double sy, double sz, CrMatrix* out);      // S then M
bool CrMatPostScale(const CrMatrix* m, double sx, double sy, double sz, CrMatrix* out);  // M then S

// Inverse of all 16 elements; out.flag = M.flag; returns out. A singular M gives
// non-finite elements and is not reported. Uses the least-squares solver's static scratch.
CrMatrix* CrMatInverse(const CrMatrix* m, CrMatrix* out);
// out = S, then Ry, then Rx, then Rz, then extra (when not null), then T:
// p' = p·S·Ry·Rx·Rz·E·T. Returns the flag of the result.
bool CrMatCompose(double rotY, double rotX, double rotZ, const CrVec3* scale, const CrVec3* trans,
                  const CrMatrix* extra, CrMatrix* out);
// The angles, scale and translation that CrMatCompose (without extra) turns into M. When x
// is turned by a right angle (|sin rotX| > 0.99999999) rotZ is 0 and rotY carries the
// whole turn about the vertical. A zero scale gives non-finite angles.
void CrMatDecompose(const CrMatrix* m, double* rotY, double* rotX, double* rotZ, CrVec3* scale, CrVec3* trans);
// Which parts of a placement the mirror constraint holds for an object that must stay
// on the mirror plane (x = 0) and turn only about x.
enum class CrMirrorConstraint : int32_t {
  kAll = 0,          // the turns about y and z, and the x translation
  kTurns = 1,        // the turns about y and z only
  kTranslation = 2,  // the x translation only
};
// Decomposes m (CrMatDecompose); when either turn about y or z exceeds 1e-8 in size both
// become 0, and an x translation above 1e-8 in size becomes 0, as far as mode holds them;
// then m is composed again from the parts (CrMatCompose). True when something was set to
// 0; m is left exactly as it was otherwise.
bool CrMatApplyMirrorConstraint(CrMatrix* m, CrMirrorConstraint mode);
// Element-wise blend (B - A)·t + A, then decomposed and recomposed with unit scale, so
// the blend of two rigid transforms is rigid again. Returns the flag of the result.
bool CrMatBlend(const CrMatrix* a, const CrMatrix* b, double t, CrMatrix* out);

// ---- Bezier curves and patches ----

// The cubic curve from p0 to p3 with handles 0.35·p0 + 0.65·mid and 0.35·p3 + 0.65·mid,
// sampled at t0 + i·(t1 - t0)/n for i = 0..n: out receives n + 1 points (one point at t0
// when n is 0, none when n is negative).
void CrBezierCurvePoints(const CrVec3* p0, const CrVec3* mid, const CrVec3* p3, double t0, double t1, int32_t n,
                         CrVec3* out);
void CrBezierCurvePoint(const CrVec3* p0, const CrVec3* mid, const CrVec3* p3, double t, CrVec3* out);

// A cubic Bezier patch: triangular with control points P0..P9 (corners P0 at (0,0), P6 at
// (1,0), P9 at (0,1)) or four-sided with P0..P15 (P(4i + j) weighted by B_i(a)·B_j(b)).
struct CrMBezierPatch {
  int32_t degree;       // 3
  CrVec3 points[16];    // control points
  int32_t edge;         // boundary edge index, -1 = none
  uint8_t edgeForward;  // 1 = the edge parameter runs forward
  uint8_t fourSided;    // 0 = triangular (10 points), 1 = four-sided (16 points)

  // Degree 3, no edge, forward, triangular; the control points are left as they are.
  void Init();
  void SetEdge(int32_t newEdge, bool forward);
  void Evaluate(CrVec3* out, double a, double b) const;
  // The point at parameter t along the boundary edge; an edge index outside the patch is
  // an internal error.
  void EdgePoint(CrVec3* out, double t) const;
  // Triangular patches only: the point at t along the edge, moved d into the patch. Any
  // other edge or a four-sided patch is an internal error.
  void PointNearEdge(CrVec3* out, double t, double d) const;
};
