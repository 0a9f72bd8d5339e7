#pragma once
// The refinement plan of a smooth surface: what a build worked out from level 0's topology,
// kept so that a rebuild whose level 0 differs only in its positions (a pose, a key-pose
// frame, a morph) recomputes positions and normals alone.
//
// A build records, step by step, which old points every new point combines and by which
// rule, in the order the subdivision passes add them, and for every face corner of the
// result level the fan of slots its smooth-shading normal sums, in the order CornerNormal
// sums them. Replaying the records repeats the passes' arithmetic operation for operation,
// so that every position and normal comes out bit for bit as a build from scratch makes
// it: the sums are never regrouped (a generic stencil table with folded weights would
// round differently). The key that says whether a plan still fits is the whole of level
// 0 but its positions: links, sharpness, seam codes, colours, kinds, materials and
// texture coordinates; anything else that changes the surface changes one of them.
//
// Used only inside engine/surface.
#include <cmath>
#include <cstdint>

#include "engine/surface/CrMMetaSurf.h"

// The vector steps the passes and the replay share, so that both round alike.
namespace crsurf {

inline void Add(CrVec3* sum, const CrVec3& p) {
  sum->x += p.x;
  sum->y += p.y;
  sum->z += p.z;
}

inline CrVec3 Scaled(const CrVec3& p, double s) { return {p.x * s, p.y * s, p.z * s}; }

inline CrVec3 Mix(const CrVec3& a, double wa, const CrVec3& b, double wb) {
  return {a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb};
}

// The cross product (p1 - p0) x (p2 - p0): CrSurfTriangleNormal, inline.
inline CrVec3 TriangleNormal(const CrVec3& p0, const CrVec3& p1, const CrVec3& p2) {
  const CrVec3 a = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
  const CrVec3 b = {p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A triangle's normal (CrSurfTriangleNormal) made unit length, or (0, 0, 1) when its
// squared length is below the engine's tiny length.
inline void MakeUnit(CrVec3* out) {
  const double len2 = out->x * out->x + out->y * out->y + out->z * out->z;
  if (len2 < 1e-16) {
    *out = {0.0, 0.0, 1.0};
    return;
  }
  const double inv = 1.0 / std::sqrt(len2);
  *out = {out->x * inv, out->y * inv, out->z * inv};
}

// CrVecNormalize's arithmetic, inline for the replay's many corners: (0, 0, 1) at or
// below the engine's tiny squared length.
inline void Normalize(CrVec3* v) {
  const double len2 = v->x * v->x + v->y * v->y + v->z * v->z;
  if (len2 <= 1e-16) {
    *v = {0.0, 0.0, 1.0};
    return;
  }
  const double s = 1.0 / std::sqrt(len2);
  *v = {v->x * s, v->y * s, v->z * s};
}

}  // namespace crsurf

// The scalars of a point's moving rule, taken from its ring while the step walks it.
struct CrMSurfVertexRule {
  int32_t n;           // edges round the point
  int32_t nOpen;       // of them on the mirror seam with one face
  int32_t sharpCount;  // sharp edges, 3 more for a sharp point
  int32_t s1, s2;      // the first two sharp edges' far ends, -1 for none
  int32_t firstSharpSide, secondSharpSide;
  double sharpSum;  // the sharp edges' sharpness, summed in ring order
  double pointSharpness;
  uint8_t seam;  // an edge of the ring lies on the mirror seam
};

// The moved position by the rule, from the point, its three sums and its crease neighbours
// (null when the rule has none); the same arithmetic for a build and a replay.
CrVec3 CrSurfApplyVertexRule(const CrMSurfVertexRule& rule, const CrVec3& p, const CrVec3& edgeSum,
                             const CrVec3& openSum, const CrVec3& faceSum, const CrVec3* s1, const CrVec3* s2);

// A moved point: its rule, and where its sums' points lie in the plan's lists, each in the
// order the ring walk added them. A face slot is three entries: the far end Q of the edge,
// the slot's fourth corner R (-1 for a triangle) and the far end Q2 of the next edge.
struct CrMSurfVertexRecipe {
  CrMSurfVertexRule rule;
  int32_t point;
  int32_t edgeFirst, edgeCount;
  int32_t openFirst, openCount;
  int32_t faceFirst, faceCount;  // slots; three entries each
};

// An edge point: the ends, the far corners of the faces on both sides (c and d of the face
// running A to B, then of the one running B to A; c == d for a triangle, -1 for a side
// the seam leaves out), the sharpness and the seam code.
struct CrMSurfEdgeRecipe {
  int32_t a, b;
  int32_t c1, d1, c2, d2;
  double sharpness;
  uint8_t sideCode;
};

// The edge point of the record, reading old positions through at(index).
template <class At>
CrVec3 CrSurfEdgePoint(const CrMSurfEdgeRecipe& r, At at) {
  using namespace crsurf;
  const CrVec3& a = at(r.a);
  const CrVec3& b = at(r.b);
  const double s = r.sharpness;
  CrVec3 ab = a;
  Add(&ab, b);
  if (s >= 1.0) return Scaled(ab, 0.5);
  // The face points of the two sides; a side missing on the mirror seam is the other
  // side's mirror image.
  auto facePoint = [&](int32_t c, int32_t d) {
    CrVec3 sum = ab;
    Add(&sum, at(c));
    if (c == d) return Scaled(sum, 1.0 / 3.0);
    Add(&sum, at(d));
    return Scaled(sum, 0.25);
  };
  CrVec3 f1 = {0, 0, 0}, f2 = {0, 0, 0};
  if (r.sideCode != 3) f1 = facePoint(r.c1, r.d1);
  if (r.sideCode != 2) f2 = facePoint(r.c2, r.d2);
  if (r.sideCode == 3) f1 = {-f2.x, f2.y, f2.z};
  if (r.sideCode == 2) f2 = {-f1.x, f1.y, f1.z};
  CrVec3 m = ab;
  Add(&m, f1);
  Add(&m, f2);
  m = Scaled(m, 0.25);
  if (s > 0.0) m = Mix(ab, s * 0.5, m, 1.0 - s);
  return m;
}

// The face point of corners, count of them, reading positions through at(index).
template <class At>
CrVec3 CrSurfFacePoint(const int32_t* corners, int32_t count, At at) {
  using namespace crsurf;
  CrVec3 centre = {0, 0, 0};
  for (int32_t k = 0; k < count; ++k) Add(&centre, at(corners[k]));
  return Scaled(centre, count == 3 ? 0.33333333333333 : 0.25);
}

// A face point: the face's corners in order.
struct CrMSurfFaceRecipe {
  int32_t corners[4];
  int32_t count;
};

// One step: its records and the points of the level it reads and the one it makes.
struct CrMSurfPlanStep {
  int32_t vertexFirst, vertexCount;
  int32_t edgeFirst, edgeCount;
  int32_t faceFirst, faceCount;
  int32_t oldPoints, newPoints;
};

// How a corner's smooth-shading normal is finished from the sum of its slots.
enum class CrSurfCornerRule : uint8_t {
  kUnit,    // a sharp point: its own slot's normal made unit length
  kSum,     // the slots summed and normalised
  kInPlane  // on the mirror seam: summed, normalised, then kept in the plane x = 0
};

struct CrMSurfPlan {
  bool valid = false;      // the step records fit the key and the kept result level
  bool drawValid = false;  // the corner records, runs and texture coordinates fit it too
  bool failed = false;     // a record could not be stored while a build made it
  int32_t levels = 0;
  int32_t runCount = 0;  // the material runs of the draw data it was recorded with
  CrMSurfLevel key;      // level 0 as the mesh filled it

  CrMSurfArray<CrMSurfPlanStep> steps;
  CrMSurfArray<CrMSurfVertexRecipe> vertices;
  CrMSurfArray<int32_t> edgeEnds;   // the points of the edge sums
  CrMSurfArray<int32_t> openEnds;   // the points of the open sums
  CrMSurfArray<int32_t> faceSlots;  // three per face slot
  CrMSurfArray<CrMSurfEdgeRecipe> edges;
  CrMSurfArray<CrMSurfFaceRecipe> faces;
  CrMSurfArray<CrVec3> positions;  // every level's positions one after another, for a replay

  // Per corner of the draw data (four per face in run order): where its slots start in
  // cornerSlots (one more entry than corners) and its rule. A slot is named by the edge
  // end it follows round its point: 2 e at end A of edge e, 2 e + 1 at end B.
  CrMSurfArray<int32_t> cornerFirst;
  CrMSurfArray<CrSurfCornerRule> cornerRules;
  CrMSurfArray<int32_t> cornerSlots;
  CrMSurfArray<int32_t> faceCorners;  // the corner points, four per face in run order
  CrMSurfArray<CrVec3> slotNormals;   // per edge end, remade on every replay
  // Per slot, the far end of the edge after it round its point: the slot's triangle is
  // its own end, that point and its edge's far end, read without the next edge's record.
  CrMSurfArray<int32_t> slotFar;
  // Per corner, the first corner in run order at the same point whose normal sums the
  // same slots: a replay works each such normal out once and copies it to the others.
  // Empty when every corner works out its own.
  CrMSurfArray<int32_t> cornerShared;
  // Six per face: the face's quad as the two triangles OpenGL cuts it into (corners 0 1 2,
  // then 0 2 3), each corner named by the corner whose position, normal and texture
  // coordinates a smooth draw reads for it: its first corner when the two have the same
  // texture coordinates, else itself. Drawn as indices, a point's shared corners are
  // transformed and lit once. Empty with cornerShared.
  CrMSurfArray<uint32_t> triangleCorners;
  // Scratch of the sharing pass: per point its last first-corner, per corner the one before.
  CrMSurfArray<int32_t> pointLastShared;
  CrMSurfArray<int32_t> sharedBefore;

  void Forget() {
    valid = false;
    drawValid = false;
    failed = false;
  }
  // Every block freed.
  void Free();
  // Appends one record, or marks the plan failed (the build goes on without it).
  template <class T>
  T* Append(CrMSurfArray<T>* array) {
    T* record = array->Append();
    if (!record) failed = true;
    return record;
  }
};
