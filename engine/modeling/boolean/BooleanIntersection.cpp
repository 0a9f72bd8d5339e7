// The solid boolean's geometric core: one face pair's crossing segment drawn as a pair of
// lines lying on the two faces, the curve followed from face pair to face pair across the
// shared edges, the nudges that settle corners lying on a plane and crossings on an edge,
// and the two-dimensional tests in a face's own coordinates.
//
// A crossing end is identified by the edge line it lies on and the face of the other
// operand that the edge crosses there: the two pairs on either side of that edge meet the
// same end and so share its vertices, and the curve closes through them.
#include <algorithm>
#include <cmath>
#include <new>

#include "engine/base/CrError.h"
#include "engine/base/CrOSUtils.h"
#include "engine/base/EngineGlobals.h"
#include "engine/modeling/boolean/Boolean.h"

namespace {

// Face coordinates (s, t) of x: x - p0 = s e1 + t e2, solved on the Gram matrix.
void FaceParams(const CrVec3 p[3], const CrVec3& x, double* s, double* t) {
  const CrVec3 e1 = CrVecSub(p[1], p[0]);
  const CrVec3 e2 = CrVecSub(p[2], p[0]);
  const CrVec3 w = CrVecSub(x, p[0]);
  const double a = CrVecDot(e1, e1);
  const double b = CrVecDot(e1, e2);
  const double c = CrVecDot(e2, e2);
  const double r1 = CrVecDot(w, e1);
  const double r2 = CrVecDot(w, e2);
  const double det = a * c - b * b;
  if (!(std::fabs(det) > 0.0)) {
    *s = *t = 0.0;
    return;
  }
  *s = (r1 * c - r2 * b) / det;
  *t = (r2 * a - r1 * b) / det;
}

// The side-line number (side k runs from corner k to corner k + 1) of the border edge a
// point-side test names (0: s = 0, 1: s + t = 1, 2: t = 0).
int32_t SideLineOfBorder(int32_t border) { return border == 0 ? 2 : border == 1 ? 1 : 0; }

void BusyCursorEvery(int32_t* steps) {
  if (++*steps % 10 == 0 && gEngine.cursors) gEngine.cursors->Set();
}

// The wings a new line at v takes: between v's first line and the line before it round v.
void WingsAt(CrMVertex* v, CrMLine** before, CrMLine** after) {
  *before = *after = nullptr;
  if (!v->firstLine) return;
  *after = v->firstLine;
  *before = v->StepFrom(v->firstLine);
}

CrVec3 ClosestOnSegment(const CrVec3& p, const CrVec3& a, const CrVec3& b) {
  const CrVec3 ab = CrVecSub(b, a);
  const double len2 = CrVecDot(ab, ab);
  const double u = len2 > 0.0 ? std::clamp(CrVecDot(CrVecSub(p, a), ab) / len2, 0.0, 1.0) : 0.0;
  return CrVecAdd(a, CrVecScale(ab, u));
}

double Distance(const CrVec3& a, const CrVec3& b) {
  const CrVec3 d = CrVecSub(a, b);
  return std::sqrt(CrVecDot(d, d));
}

// The distance from p to the triangle t: to its plane where p falls inside it, else to
// the nearest side.
double PointTriangleDistance(const CrVec3& p, const CrVec3 t[3]) {
  CrVec3 n = CrVecCross(CrVecSub(t[1], t[0]), CrVecSub(t[2], t[0]));
  double best = 1e300;
  if (CrVecDot(n, n) > 0.0) {
    n = CrVecScale(n, 1.0 / std::sqrt(CrVecDot(n, n)));
    const double d = CrVecDot(CrVecSub(p, t[0]), n);
    const CrVec3 q = CrVecSub(p, CrVecScale(n, d));
    bool inside = true;
    for (int k = 0; k < 3 && inside; ++k)
      inside = CrVecDot(CrVecCross(CrVecSub(t[(k + 1) % 3], t[k]), CrVecSub(q, t[k])), n) >= 0.0;
    if (inside) best = std::fabs(d);
  }
  for (int k = 0; k < 3; ++k) best = std::min(best, Distance(p, ClosestOnSegment(p, t[k], t[(k + 1) % 3])));
  return best;
}

// The least distance between the segments ab and cd (closest points of two lines, clamped).
double SegmentDistance(const CrVec3& a, const CrVec3& b, const CrVec3& c, const CrVec3& d) {
  const CrVec3 u = CrVecSub(b, a);
  const CrVec3 v = CrVecSub(d, c);
  const CrVec3 w = CrVecSub(a, c);
  const double uu = CrVecDot(u, u);
  const double uv = CrVecDot(u, v);
  const double vv = CrVecDot(v, v);
  const double uw = CrVecDot(u, w);
  const double vw = CrVecDot(v, w);
  const double den = uu * vv - uv * uv;
  double s = den > 1e-30 * uu * vv ? std::clamp((uv * vw - vv * uw) / den, 0.0, 1.0) : 0.0;
  double t = vv > 0.0 ? (uv * s + vw) / vv : 0.0;
  if (t < 0.0 || t > 1.0) {
    t = std::clamp(t, 0.0, 1.0);
    s = uu > 0.0 ? std::clamp((uv * t - uw) / uu, 0.0, 1.0) : 0.0;
  }
  return Distance(CrVecAdd(a, CrVecScale(u, s)), CrVecAdd(c, CrVecScale(v, t)));
}

// Whether the segment ab passes through the triangle t (its ends on either side of t's
// plane, the crossing inside t).
bool SegmentCrossesTriangle(const CrVec3& a, const CrVec3& b, const CrVec3 t[3]) {
  const CrVec3 n = CrVecCross(CrVecSub(t[1], t[0]), CrVecSub(t[2], t[0]));
  const double da = CrVecDot(CrVecSub(a, t[0]), n);
  const double db = CrVecDot(CrVecSub(b, t[0]), n);
  if ((da > 0.0) == (db > 0.0) || da == db) return false;
  const CrVec3 x = CrVecAdd(a, CrVecScale(CrVecSub(b, a), da / (da - db)));
  for (int k = 0; k < 3; ++k)
    if (CrVecDot(CrVecCross(CrVecSub(t[(k + 1) % 3], t[k]), CrVecSub(x, t[k])), n) < 0.0) return false;
  return true;
}

// Whether the triangles p and q stay more than margin apart: neither passes through the
// other, and no corner of one and no pair of sides comes nearer than margin.
bool TrianglesApart(const CrVec3 p[3], const CrVec3 q[3], double margin) {
  for (int k = 0; k < 3; ++k) {
    if (SegmentCrossesTriangle(p[k], p[(k + 1) % 3], q) || SegmentCrossesTriangle(q[k], q[(k + 1) % 3], p))
      return false;
    if (PointTriangleDistance(p[k], q) <= margin || PointTriangleDistance(q[k], p) <= margin) return false;
    for (int j = 0; j < 3; ++j)
      if (SegmentDistance(p[k], p[(k + 1) % 3], q[j], q[(j + 1) % 3]) <= margin) return false;
  }
  return true;
}

}  // namespace

// ---- the two-dimensional tests ----

void CrMBoolean::PointSide2D(double s, double t, double a, double b, int32_t* side, int32_t* edge) {
  const double tol = tolerance_;
  const double as = a * s;
  const double bt = b * t;
  const double rim = (s + t - 1.0) * (a + b);
  *edge = -1;
  if (as <= -tol || bt <= -tol || rim >= tol) {
    *side = -1;
    return;
  }
  if (as >= tol && bt >= tol && rim <= -tol) {
    *side = 1;
    return;
  }
  *side = 0;
  *edge = as < tol ? 0 : rim > -tol ? 1 : 2;
}

void CrMBoolean::PointInTriangle2D(const double q[3][2], double a, double b, int32_t* result) {
  *result = 1;
  for (int i = 0; i < 3; ++i) {
    int32_t side = 0;
    int32_t edge = 0;
    PointSide2D(q[i][0], q[i][1], a, b, &side, &edge);
    if (side >= 0) return;
  }
  for (int i = 0; i < 3; ++i) {
    const double* p0 = q[i];
    const double* p1 = q[(i + 1) % 3];
    if (p0[0] * p1[0] < 0.0) {
      const double u = p0[0] / (p0[0] - p1[0]);
      const double t = p0[1] + u * (p1[1] - p0[1]);
      if (t >= 0.0 && t <= 1.0) return;
    }
    if (p0[1] * p1[1] < 0.0) {
      const double u = p0[1] / (p0[1] - p1[1]);
      const double s = p0[0] + u * (p1[0] - p0[0]);
      if (s >= 0.0 && s <= 1.0) return;
    }
  }
  // P's first corner inside Q: the corner (the origin) lies on one side of every edge.
  double previous = 0.0;
  for (int i = 0; i < 3; ++i) {
    const double* p0 = q[i];
    const double* p1 = q[(i + 1) % 3];
    const double cross = p0[0] * p1[1] - p0[1] * p1[0];
    if (i > 0 && cross * previous < 0.0) {
      *result = -1;
      return;
    }
    previous = cross;
  }
}

bool CrMBoolean::SegmentParams(const double inside[2], const double outside[2], double exit[2], int32_t* edge) {
  const double ds = outside[0] - inside[0];
  const double dt = outside[1] - inside[1];
  if (ds == 0.0 && dt == 0.0) return false;
  // The first border the segment meets on its way out of the face.
  double best = 2.0;
  *edge = -1;
  if (outside[0] < 0.0 && ds < 0.0) {
    const double u = inside[0] / -ds;
    if (u < best) best = u, *edge = 2;
  }
  if (outside[1] < 0.0 && dt < 0.0) {
    const double u = inside[1] / -dt;
    if (u < best) best = u, *edge = 0;
  }
  const double rimIn = 1.0 - inside[0] - inside[1];
  if (outside[0] + outside[1] > 1.0 && ds + dt > 0.0) {
    const double u = rimIn / (ds + dt);
    if (u < best) best = u, *edge = 1;
  }
  if (*edge < 0) return false;
  best = std::clamp(best, 0.0, 1.0);
  exit[0] = inside[0] + best * ds;
  exit[1] = inside[1] + best * dt;
  // Exactly on the border it found.
  if (*edge == 2) exit[0] = 0.0;
  if (*edge == 0) exit[1] = 0.0;
  return exit[0] >= -0.01 && exit[0] <= 1.01 && exit[1] >= -0.01 && exit[1] <= 1.01;
}

// ---- nudges ----

void CrMBoolean::MoveVertex(CrMVertex* v, const CrVec3& d) {
  v->BackupRing();
  if (CrFailed()) return;
  v->SetRingPosition(CrVecAdd(v->position, d));
}

void CrMBoolean::NudgeCorners(const double d[3], const CrVec3& n, CrMFace* q) {
  CrMVertex* v[3];
  q->GetVertices(v);
  const double step = 1.5 * wideTolerance_;
  for (int i = 0; i < 3; ++i) {
    if (d[i] < -wideTolerance_ || d[i] > wideTolerance_) continue;
    MoveVertex(v[i], CrVecScale(n, d[i] > 0.0 ? step : -step));
    if (CrFailed()) return;
  }
}

void CrMBoolean::NudgeEdge(const CrVec3& n, const CrVec3 points[3], int32_t edge, int32_t i, int32_t j, CrMFace* face) {
  const CrVec3 along = CrVecSub(points[(edge + 1) % 3], points[edge]);
  CrVec3 away = CrVecCross(along, n);
  CrVecNormalize(&away);
  const double length = std::sqrt(CrVecDot(away, away));
  if (length < 0.99 || length > 1.01) CrInternalErrorAt("CrMBoolean", 210);
  CrMVertex* v[3];
  face->GetVertices(v);
  const CrVec3 step = CrVecScale(away, wideTolerance_);
  MoveVertex(v[i], step);
  if (!CrFailed() && j != i) MoveVertex(v[j], step);
}

// ---- ends, vertices and lines ----

CrMLine* CrMBoolean::PickCrossingEnd(int32_t side, CrMFace* p, CrMFace* q, int32_t i, int32_t j, int32_t edge) {
  CrMLine* lines[3];
  if (side == 1) {
    q->GetLines(lines);
    const int32_t k = (std::min(i, j) == 0 && std::max(i, j) == 2) ? 2 : std::min(i, j);
    if (k >= 0 && k < 3 && lines[k]) return lines[k];
  } else {
    p->GetLines(lines);
    if (edge >= 0 && edge < 3 && lines[edge]) return lines[edge];
  }
  CrSetNoMemory();
  return nullptr;
}

bool CrMBoolean::NewCrossingVertex(CrossingEnd* end) {
  std::vector<CrossingEnd>& known = ends_[end->edge];
  for (const CrossingEnd& k : known)
    if (k.planeFace == end->planeFace) {
      end->onEdge = k.onEdge;
      end->inFace = k.inFace;
      return true;
    }
  if (!newVertices_ && !(newVertices_ = new (std::nothrow) CrMPtrArray<CrMVertex>)) {
    CrSetNoMemory();
    return false;
  }
  CrMFace* edgeFace = end->edge->faceAB ? end->edge->faceAB : end->edge->faceBA;
  const bool planeIsFirst = IsFirstFace(end->planeFace);
  const bool drawEdge = end->edgeOfFirst || classifySecond;
  const bool drawFace = planeIsFirst || classifySecond;
  (void)edgeFace;
  CrMMeshObj* edgeMesh = end->edgeOfFirst ? workFirstMesh : workSecondMesh;
  CrMMeshObj* faceMesh = planeIsFirst ? workFirstMesh : workSecondMesh;
  if (drawEdge) {
    end->onEdge = edgeMesh->NewVertexAt(end->position);
    if (!end->onEdge) return false;
    end->edge->BackUp();
    if (CrFailed()) return false;
    end->onEdge->EditWork().lineT = end->edge->DistanceRatio(end->position);
    end->edge->InsertAttachedVertex(end->onEdge);
    if (CrFailed() || !newVertices_->AddOrFail(end->onEdge)) return false;
  }
  if (drawFace) {
    end->inFace = faceMesh->NewVertexAt(end->position);
    if (!end->inFace) return false;
    end->inFace->EditWork().planarU = end->faceS;
    end->inFace->EditWork().planarV = end->faceT;
    if (!newVertices_->AddOrFail(end->inFace)) return false;
  }
  // Both sides of one crossing stand at one place of one mesh: a coincident ring, so that
  // the pieces of the two operands meet along a seam.
  if (end->onEdge && end->inFace && edgeMesh == faceMesh) end->onEdge->JoinRing(end->inFace);
  try {
    known.push_back(*end);
  } catch (const std::bad_alloc&) {
    CrSetNoMemory();
    return false;
  }
  return true;
}

bool CrMBoolean::DrawSegment(CrossingSegment* seg, const CrVec3& normalP, const CrVec3& normalQ, bool pIsFirst) {
  const CrVec3& na = pIsFirst ? normalP : normalQ;
  const CrVec3& nb = pIsFirst ? normalQ : normalP;
  const CrVec3 dir = CrVecSub(seg->ends[1].position, seg->ends[0].position);
  // The side of a line (from end 0 to end 1) that lies inside the other solid gets code
  // 1: the left side (n x dir) points against the other face's outward normal (its
  // running order's normal, turned round when the operands' faces turn inward).
  auto markOf = [&](const CrVec3& own, const CrVec3& other, double otherOrientation) {
    const bool leftInside = CrVecDot(CrVecCross(own, dir), other) * otherOrientation < 0.0;
    return (leftInside != (reverseSide != 0)) ? 1 : 2;
  };
  seg->markOnA = markOf(na, nb, secondOrientation_);
  seg->markOnB = markOf(nb, na, firstOrientation_);
  auto vertexFor = [](const CrossingEnd& e, const CrMFace* f) { return e.planeFace == f ? e.inFace : e.onEdge; };
  auto draw = [&](CrMFace* face, int32_t mark, CrMMeshObj* mesh) -> CrMLine* {
    CrMVertex* v0 = vertexFor(seg->ends[0], face);
    CrMVertex* v1 = vertexFor(seg->ends[1], face);
    if (!v0 || !v1 || v0 == v1 || v0->FindLineTo(v1)) {
      CrSetError(kCrErrBoolean);
      return nullptr;
    }
    CrMLine* wings[4];
    WingsAt(v0, &wings[0], &wings[1]);
    WingsAt(v1, &wings[3], &wings[2]);
    face->BackUp();
    for (CrMLine* w : wings)
      if (w) w->BackUp();
    if (CrFailed()) return nullptr;
    CrMLine* line = mesh->NewLineOnFace(v0, v1, wings[0], wings[1], wings[2], wings[3], face);
    if (!line) {
      if (!CrFailed()) CrSetNoMemory();
      return nullptr;
    }
    line->SetSideCode(mark);
    if (operationCode != BooleanCode::kCutOnly) line->flags |= CrMLine::kSharp;
    return line;
  };
  seg->lineOnA = draw(seg->a, seg->markOnA, workFirstMesh);
  if (!seg->lineOnA) return false;
  if (operationCode == BooleanCode::kCutOnly && cutLines_ && !cutLines_->Add(seg->lineOnA)) {
    CrSetError(kCrErrNoMemory);
    return false;
  }
  if (classifySecond) {
    seg->lineOnB = draw(seg->b, seg->markOnB, workSecondMesh);
    if (!seg->lineOnB) return false;
    try {
      partners_[seg->lineOnA] = seg->lineOnB;
      partners_[seg->lineOnB] = seg->lineOnA;
    } catch (const std::bad_alloc&) {
      CrSetNoMemory();
      return false;
    }
  }
  CrMFace* first = seg->a;
  CrMFace* second = seg->b;
  OrderPair(&first, &second);
  try {
    drawnPairs_[first].push_back(second);
  } catch (const std::bad_alloc&) {
    CrSetNoMemory();
    return false;
  }
  return true;
}

// ---- one pair ----

bool CrMBoolean::BoxesOverlap(CrMFace* a, CrMFace* b, CrVec3 pointsA[3], CrVec3 pointsB[3], int32_t* order) {
  CrBox ba;
  CrBox bb;
  FaceCorners(a, &ba, pointsA);
  FaceCorners(b, &bb, pointsB);
  *order = 0;
  if (ba.max.x < bb.min.x || bb.max.x < ba.min.x || ba.max.y < bb.min.y || bb.max.y < ba.min.y || ba.max.z < bb.min.z ||
      bb.max.z < ba.min.z)
    return false;
  const double sa = (ba.max.x - ba.min.x) + (ba.max.y - ba.min.y) + (ba.max.z - ba.min.z);
  const double sb = (bb.max.x - bb.min.x) + (bb.max.y - bb.min.y) + (bb.max.z - bb.min.z);
  *order = sb >= sa ? 1 : 0;
  return true;
}

void CrMBoolean::IntersectPair(CrMFace* a, CrMFace* b) {
  CrVec3 pa[3];
  CrVec3 pb[3];
  int32_t order = 0;
  if (!BoxesOverlap(a, b, pa, pb, &order)) return;
  if (order == 0)
    SplitPair(a, b, pa, pb, 0, 1);
  else
    SplitPair(b, a, pb, pa, 1, 1);
}

void CrMBoolean::SplitPair(CrMFace* p, CrMFace* q, const CrVec3 pointsP[3], const CrVec3 pointsQ[3], int32_t swapped,
                           int32_t first) {
  if (first) {
    ClearCandidate(swapped ? q : p, swapped ? p : q);
    if (CrFailed()) return;
  }
  CrossingSegment seg;
  if (PairCore(p, q, pointsP, pointsQ, swapped, first != 0, &seg) != 1) return;
  const bool closed = TraceCrossing(seg, 1);
  if (CrFailed() || closed) return;
  // The curve ran off an open border. Between two meshes it is traced on from its other
  // end; within one mesh the solid has a hole and the boolean has no answer.
  if (oneMesh) {
    CrSetError(kBooleanOpenCurve);
    return;
  }
  TraceCrossing(seg, 0);
}

int32_t CrMBoolean::PairCore(CrMFace* p, CrMFace* q, const CrVec3 pp[3], const CrVec3 pq[3], int32_t swapped,
                             bool allowSwap, CrossingSegment* out) {
  const CrVec3 e1 = CrVecSub(pp[1], pp[0]);
  const CrVec3 e2 = CrVecSub(pp[2], pp[0]);
  const double len1 = std::sqrt(CrVecDot(e1, e1));
  const double len2 = std::sqrt(CrVecDot(e2, e2));
  CrVec3 nP = CrVecCross(e1, e2);
  const double area2 = std::sqrt(CrVecDot(nP, nP));
  // A face without width has no plane to cut along.
  if (!(area2 > tolerance_ * (len1 + len2)) || !std::isfinite(area2)) {
    CrSetError(kCrErrBoolean);
    return -1;
  }
  nP = CrVecScale(nP, 1.0 / area2);
  double d[3];
  for (int i = 0; i < 3; ++i) d[i] = CrVecDot(CrVecSub(pq[i], pp[0]), nP);
  int32_t imin = 0;
  int32_t imax = 0;
  for (int i = 1; i < 3; ++i) {
    if (d[i] < d[imin]) imin = i;
    if (d[i] > d[imax]) imax = i;
  }
  const double wide = wideTolerance_;
  const bool nearMin = d[imin] > -wide && d[imin] < wide;
  const bool nearMax = d[imax] > -wide && d[imax] < wide;
  if (nearMin || nearMax) {
    // Within one mesh, faces of one flat or square-cornered part lie in each other's
    // planes all over without meeting: a pair whose triangles stay apart has no crossing
    // to settle, and nudging it would only bend the mesh and cost an attempt.
    if (operationCode == BooleanCode::kSelfIntersection && TrianglesApart(pp, pq, 2.0 * wide)) return 0;
    if (nearMin && nearMax) {
      double q2[3][2];
      for (int i = 0; i < 3; ++i) FaceParams(pp, pq[i], &q2[i][0], &q2[i][1]);
      int32_t overlap = 1;
      PointInTriangle2D(q2, len1, len2, &overlap);
      if (overlap < 0) return 0;
    }
    NudgeCorners(d, nP, q);
    if (!CrFailed()) CrSetError(kBooleanUnsettled);
    return -1;
  }
  if (d[imax] < 0.0 || d[imin] > 0.0) return 0;
  const int32_t m = 3 - imin - imax;
  const int32_t edgeCorners[2][2] = {{imin, imax}, {d[m] <= 0.0 ? m : imin, d[m] <= 0.0 ? imax : m}};
  CrVec3 x[2];
  double st[2][2];
  int32_t side[2];
  int32_t border[2];
  for (int k = 0; k < 2; ++k) {
    const int32_t i = edgeCorners[k][0];
    const int32_t j = edgeCorners[k][1];
    const double u = d[i] / (d[i] - d[j]);
    x[k] = CrVecAdd(pq[i], CrVecScale(CrVecSub(pq[j], pq[i]), u));
    FaceParams(pp, x[k], &st[k][0], &st[k][1]);
    PointSide2D(st[k][0], st[k][1], len1, len2, &side[k], &border[k]);
  }
  for (int k = 0; k < 2; ++k)
    if (side[k] == 0) {
      NudgeEdge(nP, pp, SideLineOfBorder(border[k]), edgeCorners[k][0], edgeCorners[k][1], q);
      if (!CrFailed()) CrSetError(kBooleanUnsettled);
      return -1;
    }
  if (side[1] == 1 && std::fabs(d[m]) < tolerance_) {
    NudgeCorners(d, nP, q);
    if (!CrFailed()) CrSetError(kBooleanUnsettled);
    return -1;
  }
  if (side[0] < 0 && side[1] < 0) {
    if (!allowSwap) return 0;
    return PairCore(q, p, pq, pp, 1 - swapped, false, out);
  }

  CrVec3 nQ = CrVecCross(CrVecSub(pq[1], pq[0]), CrVecSub(pq[2], pq[0]));
  CrVecNormalize(&nQ);
  const bool pIsFirst = swapped == 0;
  out->a = pIsFirst ? p : q;
  out->b = pIsFirst ? q : p;
  for (int k = 0; k < 2; ++k) {
    CrossingEnd& end = out->ends[k];
    if (side[k] == 1) {
      // Inside p, on q's crossing edge.
      end.position = x[k];
      end.edge = PickCrossingEnd(1, p, q, edgeCorners[k][0], edgeCorners[k][1], 0);
      end.planeFace = p;
      end.edgeOfFirst = !pIsFirst;
      end.faceS = st[k][0];
      end.faceT = st[k][1];
    } else {
      // Outside p: the segment is cut where it leaves p, on p's border, inside q.
      double exit[2];
      int32_t edge = -1;
      if (!SegmentParams(st[1 - k], st[k], exit, &edge)) {
        CrSetError(kCrErrBoolean);
        return -1;
      }
      end.position = CrVecAdd(pp[0], CrVecAdd(CrVecScale(e1, exit[0]), CrVecScale(e2, exit[1])));
      // An exit at p's corner means the corner lies on q's plane inside q: the corner is
      // moved off the plane and the attempt starts again.
      const int32_t corners[2] = {edge, (edge + 1) % 3};
      for (int32_t c : corners) {
        if (CrPointDistance(&end.position, &pp[c]) >= wide) continue;
        CrMVertex* v[3];
        p->GetVertices(v);
        const double dc = CrVecDot(CrVecSub(pp[c], pq[0]), nQ);
        MoveVertex(v[c], CrVecScale(nQ, dc > 0.0 ? 1.5 * wide : -1.5 * wide));
        if (!CrFailed()) CrSetError(kBooleanUnsettled);
        return -1;
      }
      end.edge = PickCrossingEnd(-1, p, q, 0, 0, edge);
      end.planeFace = q;
      end.edgeOfFirst = pIsFirst;
      FaceParams(pq, end.position, &end.faceS, &end.faceT);
    }
    if (!end.edge || !NewCrossingVertex(&end)) return -1;
  }
  if (!DrawSegment(out, nP, nQ, pIsFirst)) return -1;
  return 1;
}

// ---- following the curve ----

bool CrMBoolean::TraceStep(CrMFace* a, CrMFace* b, CrossingSegment* out, bool* crossed) {
  *crossed = false;
  CrVec3 pa[3];
  CrVec3 pb[3];
  int32_t order = 0;
  if (!BoxesOverlap(a, b, pa, pb, &order)) return true;
  const int32_t r = order == 0 ? PairCore(a, b, pa, pb, 0, true, out) : PairCore(b, a, pb, pa, 1, true, out);
  if (r < 0) return false;
  *crossed = r == 1;
  return true;
}

bool CrMBoolean::TraceCrossing(const CrossingSegment& seg, int32_t fromEnd) {
  start_.a = seg.a;
  start_.b = seg.b;
  start_.lineOnA = seg.lineOnA;
  start_.lineOnB = seg.lineOnB;
  start_.fromEnd = fromEnd;
  start_.active = true;
  const int64_t limit = int64_t{workFirstFaces ? workFirstFaces->Count() : 0} +
                        int64_t{workSecondFaces ? workSecondFaces->Count() : 0} + 1;
  CrossingSegment current = seg;
  int32_t endIndex = fromEnd;
  for (int64_t steps = 0;; ++steps) {
    if (steps > limit) {
      // Every step draws a pair not drawn before; more steps than faces means the links
      // went round in a way no sound mesh allows.
      start_.active = false;
      CrSetError(kCrErrBoolean);
      return false;
    }
    const CrossingEnd end = current.ends[endIndex];
    CrMFace* crossedFace = end.planeFace == current.a ? current.b : current.a;
    CrMLine* edge = end.edge;
    CrMFace* beyond = edge->faceAB == crossedFace ? edge->faceBA : edge->faceAB;
    if (!beyond || beyond == crossedFace || !CrIsLiveElement(beyond)) {
      start_.active = false;
      return false;
    }
    const bool beyondFirst = crossedFace == current.a;
    CrMFace* a = beyondFirst ? beyond : end.planeFace;
    CrMFace* b = beyondFirst ? end.planeFace : beyond;
    OrderPair(&a, &b);
    auto drawn = drawnPairs_.find(a);
    if (drawn != drawnPairs_.end() && std::find(drawn->second.begin(), drawn->second.end(), b) != drawn->second.end()) {
      start_.active = false;
      return true;
    }
    BusyCursorEvery(&traceSteps_);
    ClearCandidate(a, b);
    if (CrFailed()) return false;
    CrossingSegment next;
    bool crossed = false;
    if (!TraceStep(a, b, &next, &crossed)) return false;
    int32_t shared = -1;
    if (crossed)
      for (int k = 0; k < 2; ++k)
        if (next.ends[k].edge == edge && next.ends[k].planeFace == end.planeFace) shared = k;
    if (shared < 0) {
      // The face beyond the edge does not take the curve on from where it left: the
      // two pairs disagree about their common point.
      RemoveConstructionLines();
      if (!CrFailed()) CrSetError(kCrErrBoolean);
      return false;
    }
    current = next;
    endIndex = 1 - shared;
  }
}
