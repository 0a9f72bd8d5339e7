// Texture coordinates carried up a body mesh from a painted ring: the user marks a
// boundary with green lines, the vertices just above it already have coordinates, and
// every vertex higher up takes a blend of its two nearest ring vertices' coordinates.
//
// Distances are measured in a plane (t, s): s along the first red bone's axis, t across
// it in the level direction axis x z. The ring is pictured as a triangle with its apex on
// the axis at the ring's top (0, sMax) and its base corners at (tMin, sMin) and (tMax,
// sMin); a ring vertex outside that triangle is carried onto its edge along a 45-degree
// line before its distance is taken, so that the coordinates of a wide ring fan out
// instead of folding over the axis. Only ring vertices on the upper vertex's side of the
// axis count.
//
// Beside the pipeline: the red faces turned toward the viewer, the face nearest the side
// of their box, a face's coordinate range and the box of a face list.
#include <cmath>
#include <limits>
#include <utility>

#include "engine/base/CrMGeometry.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/TextureExtension.h"
#include "engine/model/LineStyle.h"

namespace {

constexpr int32_t kRedClass = 1;
constexpr int32_t kGreenClass = 7;
// A vertex with this flag is left out of the texture-coordinate editor, and so out of
// the ring.
constexpr uint32_t kLeftOutOfTexEditor = 0x8;
// On meshes this large the first ring above the markers lies too close to them: their
// coordinates come from the second ring.
constexpr int32_t kSecondRingFaces = 380;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

CrVec3 Carried(const CrMatrix& m, const CrVec3& p) {
  CrVec3 out;
  CrTransformPoint(&m, &p, &out);
  return out;
}

// A marker: green, taking part in the curve drawing and drawn wider than the thinnest.
bool IsMarkerLine(const CrMLine* line) {
  return CrLineHasColourClass(line, kGreenClass) && (line->flags & CrMLine::kNoCurve) == 0 &&
         line->GetColourClass() > 1;
}

// The level direction across the bone.
CrVec3 AcrossAxis(const CrVec3& axis) { return CrVecUnit(CrVecCross(axis, CrVec3{0.0, 0.0, 1.0})); }

struct Planar {
  double t, s;
};

Planar PlanarOf(const CrVec3& p, const CrVec3& origin, const CrVec3& axis, const CrVec3& across) {
  const CrVec3 d = CrVecSub(p, origin);
  return {CrVecDot(d, across), CrVecDot(d, axis)};
}

double Square(double x) { return x * x; }

double Dist2ToSegment(const Planar& p, const Planar& a, const Planar& b) {
  const CrVec3 p3 = {p.t, p.s, 0.0}, a3 = {a.t, a.s, 0.0}, b3 = {b.t, b.s, 0.0};
  return CrPointSegmentDist2(&p3, &a3, &b3, nullptr);
}

// The t where the line through k along dir meets the line from apex to corner; false when
// the two run (nearly) parallel.
bool EdgeCrossingT(const Planar& k, const CrVec3& dir, const Planar& apex, const Planar& corner, double* t) {
  const CrVec3 q = {k.t, k.s, 0.0}, a = {apex.t, apex.s, 0.0}, c = {corner.t, corner.s, 0.0};
  CrVec3 hit;
  if (CrClosestPointOnLine(&a, &c, &dir, &q, &hit) != 0) return false;
  *t = hit.x;
  return true;
}

// How far along an edge of the triangle, from the apex (0) to its base corner at t =
// corner (1), the point at t lies; a triangle without width on that side has only its
// apex there.
double EdgeFraction(double t, double corner) { return corner != 0.0 ? t / corner : 0.0; }

// The squared distance that ranks ring vertex k (region rk) for the upper vertex v
// (region rv); +infinity when k cannot be placed on the triangle's edge. far is a length
// well beyond the ring, so that the slanted segments act as whole lines.
double RingDistance2(const Planar& k, int32_t rk, const Planar& v, int32_t rv, const CrBandExtents& e, double far,
                     double height) {
  const Planar apex = {0.0, e.sMax};
  const CrVec3 down = CrVecUnit(CrVec3{-1.0, 1.0, 0.0});
  const CrVec3 up = CrVecUnit(CrVec3{1.0, 1.0, 0.0});
  double d = kInfinity;
  switch (rk) {
    case 0:
      if (rv == 0) {
        d = Dist2ToSegment(v, {k.t + far, k.s - far}, {k.t - far, k.s + far});
      } else {
        double t;
        if (!EdgeCrossingT(k, down, apex, {e.tMin, e.sMin}, &t)) return kInfinity;
        d = Square(t - v.t);
      }
      break;
    case 1:
      if (rv != 0) {
        d = Square(k.t - v.t);
      } else {
        const double onEdge = e.sMax + EdgeFraction(k.t, e.tMin) * (e.sMin - e.sMax);
        d = Dist2ToSegment(v, {k.t + far, onEdge - far}, {k.t - far, onEdge + far});
      }
      break;
    case 2:
      if (rv != 3) {
        d = Square(k.t - v.t);
      } else {
        const double onEdge = e.sMax + EdgeFraction(k.t, e.tMax) * (e.sMin - e.sMax);
        d = Dist2ToSegment(v, {k.t - far, onEdge - far}, {k.t + far, onEdge + far});
      }
      break;
    default:
      if (rv == 3) {
        d = Dist2ToSegment(v, {k.t - far, k.s - far}, {k.t + far, k.s + far});
      } else {
        double t;
        if (!EdgeCrossingT(k, up, apex, {e.tMax, e.sMin}, &t)) return kInfinity;
        d = Square(t - v.t);
      }
      break;
  }
  // A ring vertex below the upper vertex is farther by the ring's height.
  if (k.s < v.s) d = Square(std::sqrt(d) + height);
  return d;
}

}  // namespace

// ---- the pipeline ----

void ExtendTextureAboveMark(CrMBoneObj& skeleton, CrMObject* document) {
  // The reference bone first: without it nothing can be measured, and nothing is touched.
  const CrMLine* red = nullptr;
  for (CrMLine* line : *skeleton.LineList()) {
    if (CrLineHasColourClass(line, kRedClass)) {
      red = line;
      break;
    }
  }
  if (!red) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  CrMPtrArray<CrMVertex> band;
  CrMMeshObj* mesh = nullptr;
  CrMatrix toBone;
  FindMarkedBand(skeleton, document, &band, &mesh, &toBone);
  if (CrErrorSet()) return;
  if (band.IsEmpty()) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  CrMPtrArray<CrMVertex> upper;
  CollectVerticesAbove(skeleton, band, mesh, toBone, &upper);
  if (CrErrorSet()) return;
  if (upper.IsEmpty()) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  const CrVec3 origin = red->endA->position;
  const CrVec3 axis = CrVecUnit(CrVecSub(red->endB->position, red->endA->position));
  CrBandExtents extents;
  ComputeBandExtents(skeleton, band, toBone, origin, axis, &extents);
  if (CrErrorSet()) return;
  mesh->BeginEdit();
  if (CrErrorSet()) return;
  PropagateBandTexCoords(skeleton, band, upper, toBone, origin, axis, extents);
}

void FindMarkedBand(CrMBoneObj& skeleton, CrMObject* document, CrMPtrArray<CrMVertex>* band, CrMMeshObj** mesh,
                    CrMatrix* toBone) {
  band->Empty();
  *mesh = nullptr;
  CrMDrivenMeshes all;
  CrGatherDrivenMeshes(document, &all);
  if (CrErrorSet()) return;

  CrMPtrArray<CrMVertex> seeds;
  CrMMeshObj* marked = nullptr;
  int32_t markedIndex = -1;
  int32_t stamp = 0;
  bool twoMeshes = false;
  for (int32_t i = 0; i < all.meshes.Count() && !twoMeshes; ++i) {
    CrMMeshObj* candidate = all.meshes[i];
    const int32_t mark = candidate->TakeFreshMark();
    for (CrMVertex* v : *candidate->VertexList()) {
      v->ForEachLine([&](CrMLine* line, CrMLine*) {
        if (!IsMarkerLine(line)) return true;
        // A vertex of an element group, or one kept out of the texture editor, starts no
        // ring: its neighbours are reached only through other seeds.
        if (!v->group && (v->flags & kLeftOutOfTexEditor) == 0) {
          if (marked && marked != candidate) {
            twoMeshes = true;
            return false;
          }
          if (!seeds.AddOrFail(v)) return false;
          marked = candidate;
          markedIndex = i;
          stamp = mark;
          v->id = mark;
        }
        return false;
      });
      if (CrErrorSet() || twoMeshes) break;
    }
    if (CrErrorSet()) return;
  }
  // Which mesh's ring to take is the user's to say: markers on two meshes decline.
  if (twoMeshes) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  if (!marked) return;

  CrMatrix fromDocument;
  CrComposeObjectChainTransforms(&skeleton, document, nullptr, &fromDocument);
  CrMatMultiply(&fromDocument, &all.forward[markedIndex], toBone);

  int32_t faces = 0;
  marked->CountElements(nullptr, nullptr, &faces, nullptr);
  const int32_t passes = faces >= kSecondRingFaces ? 2 : 1;
  CrMPtrArray<CrMVertex> source;
  source = std::move(seeds);
  for (int32_t pass = 0; pass < passes; ++pass) {
    if (pass > 0) source = std::move(*band);
    band->Empty();
    for (CrMVertex* u : source) {
      const double height = Carried(*toBone, u->position).z;
      u->ForEachLine([&](CrMLine* line, CrMLine*) {
        CrMVertex* n = line->OtherEnd(u);
        if (n->id == stamp || !(Carried(*toBone, n->position).z > height)) return true;
        if (!band->AddOrFail(n)) return false;
        n->id = stamp;
        return true;
      });
      if (CrErrorSet()) return;
    }
  }
  *mesh = marked;
}

void CollectVerticesAbove(CrMBoneObj& skeleton, const CrMPtrArray<CrMVertex>& band, CrMMeshObj* mesh,
                          const CrMatrix& toBone, CrMPtrArray<CrMVertex>* out) {
  if (band.IsEmpty() || !mesh) return;
  double top = Carried(toBone, band[0]->position).z;
  for (const CrMVertex* v : band) {
    const double z = Carried(toBone, v->position).z;
    if (z > top) top = z;
  }
  for (CrMVertex* v : *mesh->VertexList())
    if (Carried(toBone, v->position).z > top && !out->AddOrFail(v)) return;
}

int32_t TextureRegionOf(double t, double s, const CrBandExtents& e) {
  // The sign of the cross product against the edge from the apex to the base corner on
  // t's side; a t that is not a number goes right.
  if (!(t < 0.0)) return (s - e.sMax) * e.tMax - (e.sMin - e.sMax) * t > 0.0 ? 3 : 2;
  return (s - e.sMax) * e.tMin - (e.sMin - e.sMax) * t > 0.0 ? 1 : 0;
}

void ComputeBandExtents(CrMBoneObj& skeleton, const CrMPtrArray<CrMVertex>& band, const CrMatrix& toBone,
                        const CrVec3& origin, const CrVec3& axis, CrBandExtents* out) {
  const CrVec3 across = AcrossAxis(axis);
  for (int32_t i = 0; i < band.Count(); ++i) {
    const Planar p = PlanarOf(Carried(toBone, band[i]->position), origin, axis, across);
    if (i == 0) {
      *out = {p.s, p.t, p.t, p.s};
      continue;
    }
    if (p.s > out->sMax) out->sMax = p.s;
    if (p.s < out->sMin) out->sMin = p.s;
    if (p.t > out->tMax) out->tMax = p.t;
    if (p.t < out->tMin) out->tMin = p.t;
  }
}

void PropagateBandTexCoords(CrMBoneObj& skeleton, const CrMPtrArray<CrMVertex>& band,
                            const CrMPtrArray<CrMVertex>& upper, const CrMatrix& toBone, const CrVec3& origin,
                            const CrVec3& axis, const CrBandExtents& extents) {
  const CrVec3 across = AcrossAxis(axis);
  const double far = 10.0 * (std::fabs(extents.tMax - extents.tMin) + std::fabs(extents.sMin - extents.sMax));
  const double height = std::fabs(extents.sMin - extents.sMax);
  CrMArray<Planar> ring;
  CrMIntArray regions;
  for (const CrMVertex* k : band) {
    const Planar p = PlanarOf(Carried(toBone, k->position), origin, axis, across);
    if (!ring.AddOrFail(p) || !regions.AddOrFail(TextureRegionOf(p.t, p.s, extents))) return;
  }
  for (CrMVertex* v : upper) {
    const Planar pv = PlanarOf(Carried(toBone, v->position), origin, axis, across);
    const int32_t rv = TextureRegionOf(pv.t, pv.s, extents);
    double best1 = kInfinity, best2 = kInfinity;
    int32_t i1 = -1, i2 = -1;
    for (int32_t k = 0; k < ring.Count(); ++k) {
      // Same side of the axis; a vertex on it pairs with both sides.
      if (!(ring[k].t * pv.t >= 0.0)) continue;
      const double d = RingDistance2(ring[k], regions[k], pv, rv, extents, far, height);
      if (d < best2) {
        i2 = k;
        best2 = d;
        if (d < best1) {
          best2 = best1;
          i2 = i1;
          i1 = k;
          best1 = d;
        }
      }
    }
    // No ring vertex on its side: nothing to blend from, the vertex keeps its coordinates.
    if (i1 < 0) continue;
    double u, w;
    band[i1]->GetUV(&u, &w);
    const double d1 = std::sqrt(best1), d2 = std::sqrt(best2);
    // With a second ring vertex the nearer weighs more; with one alone, or standing on
    // both, the nearest gives its coordinates as they are.
    if (i2 >= 0 && d1 + d2 > 0.0 && std::isfinite(d1 + d2)) {
      double u2, w2;
      band[i2]->GetUV(&u2, &w2);
      u = u * d2 / (d1 + d2) + u2 * d1 / (d1 + d2);
      w = w * d2 / (d1 + d2) + w2 * d1 / (d1 + d2);
    }
    v->ForEachLine([&](CrMLine* line, CrMLine*) {
      CrMFace* face = line->FaceAt(v);
      if (face && face->HasTexture()) face->BackUp();
      return !CrFailed();
    });
    if (CrErrorSet()) return;
    v->SetUV(u, w);
    if (CrErrorSet()) return;
  }
}

// ---- faces of a colour mark ----

void FindRedFacesFacingView(CrMBoneObj& skeleton, bool back, CrMObject* document, CrMPtrArray<CrMFace>* faces,
                            CrMatrix* toDocument, CrMMeshObj** mesh) {
  faces->Empty();
  CrMDrivenMeshes all;
  CrGatherDrivenMeshes(document, &all);
  if (CrErrorSet()) return;
  CrMPtrArray<CrMFace> facing;
  for (int32_t i = 0; i < all.meshes.Count(); ++i) {
    const CrVec3 toward = {0.0, 0.0, back ? -1.0 : 1.0};
    CrVec3 direction;
    CrTransformDir(&all.inverse[i], &toward, &direction);
    facing.Empty();
    all.meshes[i]->CollectFacesFacing(CrMMeshObj::FacesFacing::kTurnedAgainstOnly, &facing, &direction);
    if (CrErrorSet()) return;
    for (CrMFace* face : facing)
      if (CrFaceColourCodeOf(face) == kCrFaceRed && !faces->AddOrFail(face)) return;
    if (!faces->IsEmpty()) {
      *toDocument = all.forward[i];
      *mesh = all.meshes[i];
      return;
    }
  }
}

void FaceNearestBoxSide(const CrMPtrArray<CrMFace>& faces, const CrMatrix& matrix, CrMFace** out) {
  if (faces.IsEmpty()) return;
  CrBox box;
  FacesBoundingBox(faces, matrix, &box);
  const CrVec3 side = {box.max.x, (box.min.y + box.max.y) / 2.0, (box.min.z + box.max.z) / 2.0};
  double best = kInfinity;
  for (CrMFace* face : faces) {
    CrMVertex* corners[3];
    face->GetVertices(corners);
    CrVec3 centroid = {0.0, 0.0, 0.0};
    for (const CrMVertex* c : corners) centroid = CrVecAdd(centroid, Carried(matrix, c->position));
    centroid = CrVecScale(centroid, 1.0 / 3.0);
    const double d = CrPointDistance2(&centroid, &side);
    if (d < best) {
      best = d;
      *out = face;
    }
  }
}

void FaceTexCoordBounds(const CrMFace* face, double* uMin, double* uMax, double* vMin, double* vMax) {
  // A face without a record has the coordinates a new record starts with.
  const CrMFaceTexCoords fresh;
  const CrMFaceTexCoords* record = face->texCoords ? face->texCoords : &fresh;
  *uMin = *vMin = kInfinity;
  *uMax = *vMax = -kInfinity;
  for (int32_t c = 0; c < 3; ++c) {
    const double u = record->uv[2 * c], v = record->uv[2 * c + 1];
    if (u < *uMin) *uMin = u;
    if (u > *uMax) *uMax = u;
    if (v < *vMin) *vMin = v;
    if (v > *vMax) *vMax = v;
  }
  // A range of no width would divide by zero wherever it is used as a scale.
  if (*uMin == *uMax) *uMax = *uMin + 0.01;
  if (*vMin == *vMax) *vMax = *vMin + 0.01;
}

void FacesBoundingBox(const CrMPtrArray<CrMFace>& faces, const CrMatrix& matrix, CrBox* out) {
  *out = CrBox{};
  out->empty = 1;
  for (const CrMFace* face : faces) {
    CrMVertex* corners[3];
    face->GetVertices(corners);
    const CrVec3 points[3] = {Carried(matrix, corners[0]->position), Carried(matrix, corners[1]->position),
                              Carried(matrix, corners[2]->position)};
    CrBox one;
    CrBoxFromPoints(3, points, &one);
    CrBoxUnion(out, &one, out);
  }
}
