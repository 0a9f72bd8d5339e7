#pragma once
// Shared geometry over CrVec3 and CrMatrix: axis-aligned boxes, line-plane and line-line
// intersections, point-to-segment distances, angle cosines and the dense least-squares
// solver behind the matrix inverse and the fitting operations.
#include <cstdint>

#include "engine/base/CrMUtils.h"

// ---- boxes ----

struct CrBox {
  CrVec3 min;
  CrVec3 max;
  uint8_t empty;  // 1: the box holds nothing and its coordinates mean nothing
};

// Bounds of n points; n < 1 gives an empty box.
void CrBoxFromPoints(int32_t n, const CrVec3* points, CrBox* out);
// The middle of a box (of its coordinates, whatever its empty flag).
inline CrVec3 CrBoxCentre(const CrBox& box) {
  return {(box.min.x + box.max.x) * 0.5, (box.min.y + box.max.y) * 0.5, (box.min.z + box.max.z) * 0.5};
}
// Widens box to hold p; an empty box becomes p's alone.
void CrBoxAddPoint(CrBox* box, const CrVec3& p);
// Both empty: only out.empty is set. One empty: the other. Otherwise the bounds of both.
void CrBoxUnion(const CrBox* a, const CrBox* b, CrBox* out);
// a empty: only out.empty is set. b empty: out = a (an empty b does not clip). Otherwise
// the overlap, empty when the boxes are disjoint.
void CrBoxIntersect(const CrBox* a, const CrBox* b, CrBox* out);
// Corner i takes max.x when bit 0 of i is set, max.y for bit 1, max.z for bit 2.
void CrBoxCorners(const CrBox* box, CrVec3 out[8]);
// The bounds of the transformed corners; an empty box comes back unchanged.
void CrBoxTransform(const CrBox* box, const CrMatrix* m, CrBox* out);
// (dx + dy + dz)·1e-9: a tolerance relative to the size of the box.
double CrBoxTolerance(const CrBox* box);
// Six handle points: the centre moved along x to min.x - m and max.x + m, then along y,
// then along z. The margin m is 2 % of the diagonal, 90 % of that when smaller is set,
// and 0 when onFace is set.
void CrBoxFaceHandles(const CrBox* box, CrVec3 out[6], bool smaller, bool onFace);

// ---- lines, planes and distances ----

// The ray from a through b against the plane through q with normal n. -1 when the ray
// direction is within 0.001 of parallel (d·n); otherwise out is the crossing and the
// result is 1 when the plane lies behind a (t <= 0), else 0.
int32_t CrIntersectRayPlane(const CrVec3* a, const CrVec3* b, const CrVec3* n, const CrVec3* q, CrVec3* out);
// Parameter t of the crossing of a + t·(b - a) with the plane; -1 when the line is
// parallel to it (or the product is not a number), else 0.
int32_t CrLinePlaneParam(const CrVec3* a, const CrVec3* b, const CrVec3* n, const CrVec3* q, double* t);
// The half-line p1 + s·d1 (s >= 0) against the segment p2 + t·d2 (0 <= t <= 1) in the
// plane z = 0; the z of all four inputs is set to 0 first (the caller's vectors change).
// -1 when the directions are near parallel (cos² > 0.992) or the crossing misses the
// segment; -2 when it lies behind p1 (out already written); 0 with out the crossing.
int32_t CrIntersectLines2D(CrVec3* d1, CrVec3* p1, CrVec3* d2, CrVec3* p2, CrVec3* out);
// The point of the line q + t·dir nearest the line through p0 and p1 (least squares).
// -1 when the lines are near parallel (cos² > 0.992) or either direction has no length.
int32_t CrClosestPointOnLine(const CrVec3* p0, const CrVec3* p1, const CrVec3* dir, const CrVec3* q, CrVec3* out);
// Squared distance from p to the segment a-b; t (may be null) receives the parameter of
// the nearest point, clamped to [0, 1] (0 for a segment of no length).
double CrPointSegmentDist2(const CrVec3* p, const CrVec3* a, const CrVec3* b, double* t);
// As CrPointSegmentDist2 for the segment shortened by r at each end; a segment shorter
// than 2r shrinks to its midpoint (t then keeps the parameter on the whole segment).
double CrPointInsetSegmentDist2(const CrVec3* p, const CrVec3* a, const CrVec3* b, double r, double* t);
// Squared distance from p to the infinite line through a and b in the plane (to a when
// a and b coincide).
double CrPointLineDist2D(double ax, double ay, double bx, double by, double px, double py);
// Cosine of the angle at o between o->a and o->c.
double CrCosAngleAt(const CrVec3* a, const CrVec3* o, const CrVec3* c);
// Squared cosine of the same angle without normalising (not a number for a zero leg).
double CrCos2AngleAt(const CrVec3* a, const CrVec3* o, const CrVec3* c);
bool CrIsNaN(double x);

// ---- solvers ----

// Least-squares solution x[n] of A·x = b[m] by modified Gram-Schmidt QR. A holds n
// columns of m doubles each (column j contiguous) and is overwritten. Small systems use
// static scratch, so the solver is not re-entrant; larger ones allocate and, when that
// fails, record the out-of-memory failure (unless the engine has already failed) and
// leave x untouched. A zero column gives non-finite values.
void CrSolveLeastSquares(int32_t n, int32_t m, double* A, const double* b, double* x);
// s, t with p - P0 = s·(P1 - P0) + t·(P2 - P0) in the least-squares sense.
void CrTriangleParamsOfPoint(const CrVec3 tri[3], const CrVec3* p, double* s, double* t);
// out[3] solving out[0]·u + out[1]·v + out[2]·(pts[i] - pts[j]) = pts[i] - p.
void CrSolveLineTriangleParams(const CrVec3* u, const CrVec3* v, int32_t i, int32_t j, const CrVec3* p,
                               const CrVec3* pts, double out[3]);
