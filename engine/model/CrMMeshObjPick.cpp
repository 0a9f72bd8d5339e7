// Picking in a mesh: the faces that a ray meets, and the vertices and lines that lie
// within a ray's tolerance. The view builds the rays from window pixels; the document
// walks its meshes with them (CrQViewPick).
#include <algorithm>
#include <cmath>

#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMMeshObj.h"

namespace {

// Where the segment a + t (b - a), t in [0, 1], meets the triangle p0 p1 p2 from either
// side; false when it misses or runs in the triangle's plane.
bool SegmentMeetsTriangle(const CrVec3& a, const CrVec3& b, const CrVec3& p0, const CrVec3& p1, const CrVec3& p2,
                          double* t) {
  CrVec3 d, e1, e2, h, s, q;
  CrVecSub(&b, &a, &d);
  CrVecSub(&p1, &p0, &e1);
  CrVecSub(&p2, &p0, &e2);
  CrVecCross(&d, &e2, &h);
  // Solves a + t d = p0 + u e1 + v e2 by Cramer's rule. The sign of det tells which side faces the
  // ray, so testing its magnitude accepts both.
  const double det = CrVecDot(&e1, &h);
  const double scale = CrVecLength(&d) * CrVecLength(&e1) * CrVecLength(&e2);
  // Scaling by the three lengths keeps the test independent of model size. A zero-length segment
  // or side gives 0 > 0, so it leaves here before the division.
  if (!(std::fabs(det) > 1e-12 * scale)) return false;
  const double inv = 1.0 / det;
  CrVecSub(&a, &p0, &s);
  const double u = CrVecDot(&s, &h) * inv;
  if (u < 0.0 || u > 1.0) return false;
  CrVecCross(&s, &e1, &q);
  const double v = CrVecDot(&d, &q) * inv;
  if (v < 0.0 || u + v > 1.0) return false;
  const double param = CrVecDot(&e2, &q) * inv;
  if (!(param >= 0.0 && param <= 1.0)) return false;
  *t = param;
  return true;
}

// The closest points of the segments p + s (q - p) and a + u (b - a), s and u in [0, 1].
void ClosestParams(const CrVec3& p, const CrVec3& q, const CrVec3& a, const CrVec3& b, double* s, double* u) {
  CrVec3 d1, d2, r;
  CrVecSub(&q, &p, &d1);
  CrVecSub(&b, &a, &d2);
  CrVecSub(&p, &a, &r);
  const double aa = CrVecDot(&d1, &d1);
  const double ee = CrVecDot(&d2, &d2);
  const double f = CrVecDot(&d2, &r);
  // The second segment is a point: only its projection on the first is left to find, and dividing
  // by ee below would fail.
  if (!(ee > 0.0)) {
    *u = 0.0;
    *s = aa > 0.0 ? std::clamp(-CrVecDot(&d1, &r) / aa, 0.0, 1.0) : 0.0;
    return;
  }
  const double c = CrVecDot(&d1, &r);
  const double bb = CrVecDot(&d1, &d2);
  const double denom = aa * ee - bb * bb;
  // For p (0,0,0), q (4,0,0), a (1,1,0), b (3,3,0): denom is 64 and sc is 0. Nearly parallel
  // segments, or a first one of no length, start from s = 0 instead of dividing by a vanishing
  // denom.
  double sc = denom > 1e-14 * aa * ee ? std::clamp((bb * f - c * ee) / denom, 0.0, 1.0) : 0.0;
  double uc = (bb * sc + f) / ee;
  // Once u is clamped, s must be projected again for that end. In the example uc is -0.5 and
  // becomes 0, and sc moves from 0 to 4/16 = 0.25, a distance of 1 instead of about 1.41.
  if (uc < 0.0) {
    uc = 0.0;
    sc = aa > 0.0 ? std::clamp(-c / aa, 0.0, 1.0) : 0.0;
  } else if (uc > 1.0) {
    uc = 1.0;
    sc = aa > 0.0 ? std::clamp((bb - c) / aa, 0.0, 1.0) : 0.0;
  }
  *s = sc;
  *u = uc;
}

CrVec3 PointAt(const CrVec3& a, const CrVec3& b, double t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

double RadiusAt(const CrMPickRay& ray, double t) { return ray.nearRadius + (ray.farRadius - ray.nearRadius) * t; }

// A null face has no corners, so without a front face the depth limit alone decides.
bool FaceHasVertex(const CrMFace* face, const CrMVertex* v) {
  if (!face) return false;
  CrMVertex* corners[3];
  face->GetVertices(corners);
  return corners[0] == v || corners[1] == v || corners[2] == v;
}

bool FaceHasLine(const CrMFace* face, const CrMLine* line) {
  if (!face) return false;
  CrMLine* sides[3];
  face->GetLines(sides);
  return sides[0] == line || sides[1] == line || sides[2] == line;
}

}  // namespace

CrMObject* CrMMeshObj::Pick(const CrVec3* start, const CrVec3* end, double* distance, const CrPickOptions&) {
  // The ray comes into the mesh's frame: a parameter along it stays the same.
  CrMatrix inverse;
  GetDerivedTransform(&inverse);
  CrVec3 a, b;
  CrTransformPoint(&inverse, start, &a);
  CrTransformPoint(&inverse, end, &b);
  // The ray is already in the mesh's frame, so the corners are taken as they are.
  CrMatrix identity;
  CrMatIdentity(&identity);
  double t = 0.0;
  if (!PickFace(&identity, a, b, &t)) return nullptr;
  *distance = t;
  return this;
}

// Tests every face and keeps the smallest parameter; on a tie the earlier face in the list stays.
// t is written only on a hit.
CrMFace* CrMMeshObj::PickFace(const CrMatrix* toFrame, const CrVec3& a, const CrVec3& b, double* t) {
  CrMFace* best = nullptr;
  double bestT = 0.0;
  for (CrMFace* face : *faces_) {
    CrMVertex* corners[3];
    face->GetVertices(corners);
    if (!corners[0] || !corners[1] || !corners[2]) continue;
    CrVec3 p[3];
    for (int32_t i = 0; i < 3; ++i) CrTransformPoint(toFrame, &corners[i]->position, &p[i]);
    double param = 0.0;
    if (!SegmentMeetsTriangle(a, b, p[0], p[1], p[2], &param)) continue;
    if (!best || param < bestT) {
      best = face;
      bestT = param;
    }
  }
  if (best) *t = bestT;
  return best;
}

// Hits already in hits compete with this mesh's, so one record can be carried through several
// calls; its vertex and line must be null before the first. Vertices and lines are ranked
// separately, and both may be set on return.
void CrMMeshObj::PickVertexOrLine(const CrMatrix* toFrame, const CrMPickRay& ray, double limit, const CrMFace* front,
                                  CrMMeshPickHits* hits) {
  CrVec3 direction;
  CrVecSub(&ray.farPoint, &ray.nearPoint, &direction);
  const double length2 = CrVecLength2(&direction);
  if (!(length2 > 0.0)) return;

  for (CrMVertex* v : *vertices_) {
    CrVec3 p;
    CrTransformPoint(toFrame, &v->position, &p);
    CrVec3 fromNear;
    CrVecSub(&p, &ray.nearPoint, &fromNear);
    const double t = CrVecDot(&fromNear, &direction) / length2;
    if (!(t >= 0.0 && t <= 1.0)) continue;
    // A corner of a slanted front face can lie deeper than the point where the ray enters it: with
    // limit 0.50, a corner at 0.52 still counts if front has it.
    if (t > limit && !FaceHasVertex(front, v)) continue;
    const CrVec3 onRay = PointAt(ray.nearPoint, ray.farPoint, t);
    const double radius = RadiusAt(ray, t);
    if (!(radius > 0.0)) continue;
    // Offsets are measured in tolerance radii, so that near and far candidates compare fairly: 2
    // units off at radius 4 gives 0.5 and beats 1 unit off at radius 1.25, which gives 0.8.
    const double off = CrPointDistance(&p, &onRay) / radius;
    if (!(off <= 1.0)) continue;
    if (!hits->vertex || off < hits->vertexOff || (off == hits->vertexOff && t < hits->vertexT)) {
      hits->vertex = v;
      hits->vertexT = t;
      hits->vertexOff = off;
    }
  }

  for (CrMLine* line : *lines_) {
    if (!line->endA || !line->endB || (line->flags & CrMLine::kQuadDiagonal)) continue;
    CrVec3 a, b;
    CrTransformPoint(toFrame, &line->endA->position, &a);
    CrTransformPoint(toFrame, &line->endB->position, &b);
    double t = 0.0, u = 0.0;
    // Unlike a vertex, a line outside the ray's range is not dropped by its parameter: t is
    // clamped to an end of the ray, and the distance from there decides.
    ClosestParams(ray.nearPoint, ray.farPoint, a, b, &t, &u);
    if (t > limit && !FaceHasLine(front, line)) continue;
    const CrVec3 onRay = PointAt(ray.nearPoint, ray.farPoint, t);
    const CrVec3 onLine = PointAt(a, b, u);
    const double radius = RadiusAt(ray, t);
    if (!(radius > 0.0)) continue;
    const double off = CrPointDistance(&onRay, &onLine) / radius;
    if (!(off <= 1.0)) continue;
    if (!hits->line || off < hits->lineOff || (off == hits->lineOff && t < hits->lineT)) {
      hits->line = line;
      hits->lineT = t;
      hits->lineOff = off;
    }
  }
}
