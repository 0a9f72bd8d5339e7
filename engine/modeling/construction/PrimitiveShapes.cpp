// Primitive shapes added to a mesh: rectangle, disc, box, cone, cylinder and sphere, whole
// or as the half that ends on the mirror plane.
#include "engine/modeling/construction/PrimitiveShapes.h"

#include <algorithm>
#include <cmath>

#include "engine/base/CrError.h"
#include "engine/base/CrMPtrArray.h"
#include "engine/modeling/attributes/FaceMaterials.h"

namespace {

constexpr const char* kSource = "CrMMeshObjPm";

// Report codes of this file's internal errors, one per line that its faces must have
// made: fixed numbers that identify the report and must not change when the file is
// edited.
constexpr int kReportRectangleDiagonal = 58;
constexpr int kReportBoxLine = 141;
constexpr int kReportConeRim = 262;
constexpr int kReportCylinderLine = 357;
constexpr int kReportSphereDiagonal = 468;

// The ring angles start at pi and step by these values' ratio; kept to the digits the
// shapes have always been built with, so that their points stay where they were.
constexpr double kTurn = 6.28318530717958;
constexpr double kHalfTurn = 3.14159265358979;

// Points of one ring of n divisions.
int64_t RingPoints(int32_t n, bool half) {
  if (n < 1) return 0;
  return half ? (int64_t{n} + 1) / 2 + 1 : n;
}

// Steps between consecutive ring points, the closing one of a whole ring included.
int64_t RingSteps(int64_t points, bool half) {
  if (points < 2) return 0;
  return !half && points >= 3 ? points : points - 1;
}

// The ring frame of the round shapes: centre and radii in x and z.
struct RingFrame {
  double cx, cz, rx, rz;
};

RingFrame FrameOf(const CrVec3& a, const CrVec3& b, bool half) {
  RingFrame f;
  f.cx = half ? b.x : (a.x + b.x) / 2;
  f.cz = (a.z + b.z) / 2;
  f.rx = std::fabs(a.x - b.x) / 2 * (half ? 2.0 : 1.0);
  f.rz = std::fabs(a.z - b.z) / 2;
  return f;
}

// What one operation makes, kept for the corner normals at its end.
class ShapeBuild {
 public:
  ShapeBuild(CrMMeshObj& mesh, bool half) : mesh_(mesh), half_(half) {}

  // Refuses corners that are not numbers and shapes beyond the vertex bound, and opens
  // the edit step. False with the refusal recorded.
  bool Start(const CrVec3& a, const CrVec3& b, int64_t vertices, bool withFaces) {
    if (!CrVecIsFinite(a) || !CrVecIsFinite(b)) {
      CrSetNotice(kCrNoticeDeclined);
      return false;
    }
    if (vertices > kMaxPrimitiveVertices) {
      CrSetNoMemory();
      return false;
    }
    mesh_.BeginEdit();
    if (CrFailed()) return false;
    if (withFaces) {
      shader_ = CurrentShader(mesh_, 0);
      if (!shader_) {
        if (!CrFailed()) CrSetNoMemory();
        return false;
      }
    }
    if (!made_.Reserve(static_cast<int32_t>(vertices))) {
      CrSetNoMemory();
      return false;
    }
    return true;
  }

  CrMVertex* Vertex(const CrVec3& p, uint32_t flags) {
    CrMVertex* v = mesh_.NewVertexAt(p);
    if (!v) {
      if (!CrFailed()) CrSetNoMemory();
      return nullptr;
    }
    v->flags |= flags;
    if (!made_.AddOrFail(v)) return nullptr;
    return v;
  }

  // The vertex flag of a point on the mirror plane in half mode.
  uint32_t OnPlane() const { return half_ ? CrMVertex::kOnMirrorPlane : 0; }

  // One ring of n divisions at height y, its radii scaled by scale. In half mode its
  // first and last points lie exactly on x = cx and are held there.
  bool Ring(const RingFrame& f, double y, double scale, int32_t n, CrMPtrArray<CrMVertex>* ring) {
    const int64_t points = RingPoints(n, half_);
    auto at = [&](int64_t i) {
      const double theta = static_cast<double>(i) * kTurn / n + kHalfTurn;
      return CrVec3{f.cx + std::sin(theta) * f.rx * scale, y, f.cz + std::cos(theta) * f.rz * scale};
    };
    for (int64_t i = 0; i < points; ++i) {
      CrVec3 p = at(i);
      const bool end = half_ && (i == 0 || i == points - 1);
      if (half_ && i == points - 1 && n % 2 != 0) {
        // Half a turn falls between two points: the midpoint of the last two lies on it.
        const CrVec3 q = at(i - 1);
        p = {(p.x + q.x) / 2, y, (p.z + q.z) / 2};
      }
      if (end) p.x = f.cx;
      CrMVertex* v = Vertex(p, end ? CrMVertex::kOnMirrorPlane : 0);
      if (!v || !ring->AddOrFail(v)) return false;
    }
    return true;
  }

  bool Face(CrMVertex* v0, CrMVertex* v1, CrMVertex* v2) {
    return mesh_.NewFaceFromVertices(v0, v1, v2, shader_) != nullptr && !CrFailed();
  }

  // The line a-b that the faces made takes flag.
  static void Flag(CrMVertex* a, CrMVertex* b, uint32_t flag, int report) {
    CrMLine* line = a->FindLineTo(b);
    if (!line) CrInternalErrorAt(kSource, report);
    line->flags |= flag;
  }

  // The common end: mirrored in half mode, corner normals, the shape marked changed.
  bool Finish() {
    if (half_) mesh_.SetMirrored(1);
    for (CrMVertex* v : made_) v->UpdateFaceNormals();
    return mesh_.MarkShapeChanged();
  }

 private:
  CrMMeshObj& mesh_;
  bool half_;
  CrMShader* shader_ = nullptr;
  CrMPtrArray<CrMVertex> made_;
};

// Index of the ring point after point i, the last wrapping to the first.
int32_t NextOnRing(int32_t i, int32_t points) { return i + 1 == points ? 0 : i + 1; }

// A fan from centre over the ring of points: faces (centre, k', k) when down, else
// (centre, k, k').
bool Fan(ShapeBuild& build, CrMVertex* centre, CrMVertex* const* ring, int32_t points, int64_t steps, bool down) {
  for (int32_t k = 0; k < steps; ++k) {
    CrMVertex* p = ring[k];
    CrMVertex* q = ring[NextOnRing(k, points)];
    if (!(down ? build.Face(centre, q, p) : build.Face(centre, p, q))) return false;
  }
  return true;
}

// The quad from lower point p to the next lower point q, up to the upper points above
// them; the hidden diagonal runs from p to the upper point above q.
bool Quad(ShapeBuild& build, CrMVertex* p, CrMVertex* q, CrMVertex* upperP, CrMVertex* upperQ, int report) {
  if (!build.Face(p, q, upperQ) || !build.Face(upperQ, upperP, p)) return false;
  ShapeBuild::Flag(p, upperQ, CrMLine::kQuadDiagonal, report);
  return true;
}

// The quads between a lower ring and an upper one.
bool Band(ShapeBuild& build, CrMVertex* const* lower, CrMVertex* const* upper, int32_t points, int64_t steps,
          int report) {
  for (int32_t k = 0; k < steps; ++k) {
    const int32_t next = NextOnRing(k, points);
    if (!Quad(build, lower[k], lower[next], upper[k], upper[next], report)) return false;
  }
  return true;
}

}  // namespace

bool AddRectangle(CrMMeshObj& mesh, const CrVec3& a, const CrVec3& b, bool half) {
  ShapeBuild build(mesh, half);
  if (!build.Start(a, b, 4, true)) return false;
  const uint32_t plane = build.OnPlane();
  CrMVertex* v[4] = {build.Vertex({a.x, a.y, a.z}, 0), build.Vertex({b.x, a.y, a.z}, plane),
                     build.Vertex({b.x, a.y, b.z}, plane), build.Vertex({a.x, a.y, b.z}, 0)};
  if (CrFailed() || !build.Face(v[0], v[1], v[2]) || !build.Face(v[2], v[3], v[0])) return false;
  ShapeBuild::Flag(v[0], v[2], CrMLine::kQuadDiagonal, kReportRectangleDiagonal);
  return build.Finish();
}

void AddBox(CrMMeshObj& mesh, const CrVec3& a, const CrVec3& b, bool half) {
  ShapeBuild build(mesh, half);
  if (!build.Start(a, b, 8, true)) return;
  const uint32_t plane = build.OnPlane();
  CrMVertex* v[8];
  const double ys[2] = {a.y, b.y};
  for (int level = 0; level < 2; ++level) {
    const double y = ys[level];
    v[4 * level + 0] = build.Vertex({a.x, y, a.z}, 0);
    v[4 * level + 1] = build.Vertex({b.x, y, a.z}, plane);
    v[4 * level + 2] = build.Vertex({b.x, y, b.z}, plane);
    v[4 * level + 3] = build.Vertex({a.x, y, b.z}, 0);
    if (CrFailed()) return;
  }
  static constexpr int kFaces[12][3] = {{0, 2, 1}, {0, 3, 2}, {2, 7, 6}, {7, 2, 3}, {4, 7, 3}, {4, 3, 0},
                                        {5, 4, 0}, {5, 0, 1}, {5, 1, 2}, {5, 2, 6}, {4, 5, 6}, {4, 6, 7}};
  for (const auto& f : kFaces)
    if (!build.Face(v[f[0]], v[f[1]], v[f[2]])) return;
  static constexpr int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                        {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  for (const auto& e : kEdges) ShapeBuild::Flag(v[e[0]], v[e[1]], CrMLine::kSharp, kReportBoxLine);
  static constexpr int kDiagonals[6][2] = {{0, 2}, {2, 7}, {3, 4}, {0, 5}, {2, 5}, {4, 6}};
  for (const auto& d : kDiagonals) ShapeBuild::Flag(v[d[0]], v[d[1]], CrMLine::kQuadDiagonal, kReportBoxLine);
  build.Finish();
}

void AddDisc(CrMMeshObj& mesh, const CrVec3& a, const CrVec3& b, bool half, int32_t n) {
  const int64_t points = RingPoints(n, half);
  const int64_t steps = RingSteps(points, half);
  ShapeBuild build(mesh, half);
  if (!build.Start(a, b, 1 + points, steps > 0)) return;
  const RingFrame f = FrameOf(a, b, half);
  const double y = (a.y + b.y) / 2;
  CrMVertex* centre = build.Vertex({f.cx, y, f.cz}, build.OnPlane());
  CrMPtrArray<CrMVertex> ring;
  if (!centre || !build.Ring(f, y, 1.0, n, &ring) || !Fan(build, centre, ring.Data(), ring.Count(), steps, false))
    return;
  build.Finish();
}

void AddCone(CrMMeshObj& mesh, const CrVec3& a, const CrVec3& b, bool half, int32_t n) {
  const int64_t points = RingPoints(n, half);
  const int64_t steps = RingSteps(points, half);
  ShapeBuild build(mesh, half);
  if (!build.Start(a, b, 2 + points, steps > 0)) return;
  const RingFrame f = FrameOf(a, b, half);
  CrMVertex* base = build.Vertex({f.cx, a.y, f.cz}, build.OnPlane());
  CrMVertex* apex = build.Vertex({f.cx, b.y, f.cz}, build.OnPlane() | CrMVertex::kSharp);
  CrMPtrArray<CrMVertex> ring;
  if (!base || !apex || !build.Ring(f, a.y, 1.0, n, &ring)) return;
  for (int32_t k = 0; k < steps; ++k) {
    CrMVertex* p = ring[k];
    CrMVertex* q = ring[NextOnRing(k, ring.Count())];
    if (!build.Face(base, q, p) || !build.Face(apex, p, q)) return;
    ShapeBuild::Flag(p, q, CrMLine::kSharp, kReportConeRim);
  }
  build.Finish();
}

void AddCylinder(CrMMeshObj& mesh, const CrVec3& a, const CrVec3& b, bool half, int32_t n) {
  const int64_t points = RingPoints(n, half);
  const int64_t steps = RingSteps(points, half);
  ShapeBuild build(mesh, half);
  if (!build.Start(a, b, 2 + 2 * points, steps > 0)) return;
  const RingFrame f = FrameOf(a, b, half);
  CrMVertex* bottom = build.Vertex({f.cx, a.y, f.cz}, build.OnPlane());
  CrMVertex* top = build.Vertex({f.cx, b.y, f.cz}, build.OnPlane() | CrMVertex::kSharp);
  CrMPtrArray<CrMVertex> lower, upper;
  if (!bottom || !top || !build.Ring(f, a.y, 1.0, n, &lower) || !build.Ring(f, b.y, 1.0, n, &upper)) return;
  // Step by step, so that every vertex's faces grow as one fan.
  for (int32_t k = 0; k < steps; ++k) {
    const int32_t next = NextOnRing(k, lower.Count());
    if (!build.Face(bottom, lower[next], lower[k]) ||
        !Quad(build, lower[k], lower[next], upper[k], upper[next], kReportCylinderLine) ||
        !build.Face(top, upper[k], upper[next]))
      return;
    ShapeBuild::Flag(lower[k], lower[next], CrMLine::kSharp, kReportCylinderLine);
    ShapeBuild::Flag(upper[k], upper[next], CrMLine::kSharp, kReportCylinderLine);
  }
  build.Finish();
}

void AddSphere(CrMMeshObj& mesh, const CrVec3& a, const CrVec3& b, bool half, int32_t n) {
  const int64_t points = RingPoints(n, half);
  const int64_t steps = RingSteps(points, half);
  const int32_t m = std::max(n / 2, 2);
  const int64_t rings = m - 1;
  // The bound is tested before the ring arrays are sized.
  const int64_t vertices =
      points > 0 && rings > kMaxPrimitiveVertices / points ? kMaxPrimitiveVertices + 1 : 2 + rings * points;
  ShapeBuild build(mesh, half);
  if (!build.Start(a, b, vertices, steps > 0)) return;
  const RingFrame f = FrameOf(a, b, half);
  CrMVertex* south = build.Vertex({f.cx, a.y, f.cz}, build.OnPlane());
  CrMVertex* north = build.Vertex({f.cx, b.y, f.cz}, build.OnPlane());
  if (!south || !north) return;
  // The rings one after the other in one array: ring j starts at j * points.
  CrMPtrArray<CrMVertex> latitudes;
  for (int32_t j = 1; j <= rings; ++j) {
    const double phi = j * kHalfTurn / m;
    const double y = (1 - std::cos(phi)) * (b.y - a.y) * 0.5 + a.y;
    if (!build.Ring(f, y, std::sin(phi), n, &latitudes)) return;
  }
  if (steps > 0) {
    const int32_t count = static_cast<int32_t>(points);
    CrMVertex* const* ring = latitudes.Data();
    if (!Fan(build, south, ring, count, steps, true)) return;
    for (int32_t j = 0; j + 1 < rings; ++j)
      if (!Band(build, ring + j * points, ring + (j + 1) * points, count, steps, kReportSphereDiagonal)) return;
    if (!Fan(build, north, ring + (rings - 1) * points, count, steps, false)) return;
  }
  build.Finish();
}
