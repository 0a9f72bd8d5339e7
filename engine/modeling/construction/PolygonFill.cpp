// Filling a ring of vertices (see PolygonFill.h).
//
// The triangles are planned before any is made: each step takes an ear of what is left
// of the ring, seen in the plane across the ring's normal, and drops its corner. An ear
// turns the ring's way and its triangle holds no other corner left, so every triangle
// keeps the ring's side up and none overlaps another. Among the ears the corner scoring
// highest wins: 2 for a corner turning the ring's way (-2 otherwise) plus the cosine of
// its angle, so the sharpest convex corner goes first, the first of equal scores
// winning. Only when no such ear is left (a ring whose outline crosses itself seen along
// its normal) does a corner with a triangle of some area and the highest score serve.
#include "engine/modeling/construction/PolygonFill.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/base/CrMGeometry.h"

namespace {

constexpr const char* kSource = "CrMMeshObjPr";

// Report code of this file's internal error: a fixed number that identifies the report
// and must not change when the file is edited.
constexpr int kReportRingCannotBeFilled = 2117;

// Areas and distances below this share of the ring's size squared count as zero.
constexpr double kFlat = 1e-10;

struct Point2 {
  double x, y;
};

double Cross2(const Point2& o, const Point2& a, const Point2& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

struct Triangle {
  int32_t prev, ear, next;
};

// Plans the n - 2 triangles; false when some step finds no corner to cut.
bool PlanTriangles(int32_t n, CrMVertex* const* vertices, std::vector<Triangle>* plan) {
  std::vector<CrVec3> p(n);
  for (int32_t i = 0; i < n; ++i) p[i] = vertices[i]->position;
  // The ring's normal is its area vector (Newell's sum), which points the ring's way
  // however deep its notches: the sum of the corners' own cross products can point the
  // other way for a star.
  CrVec3 sum = {0, 0, 0};
  double size2 = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const CrVec3& a = p[i];
    const CrVec3& b = p[(i + 1) % n];
    sum = CrVecAdd(sum, CrVec3{(a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y)});
    size2 = std::max(size2, CrVecDot(CrVecSub(p[i], p[0]), CrVecSub(p[i], p[0])));
  }
  const CrVec3 normal = CrVecUnit(sum);
  // Axes across the normal with axisU x axisV = normal, so that a corner turning the
  // ring's way turns anticlockwise in the plane.
  const CrVec3 helper = std::fabs(normal.x) < 0.6 ? CrVec3{1, 0, 0} : CrVec3{0, 1, 0};
  const CrVec3 axisU = CrVecUnit(CrVecCross(helper, normal));
  const CrVec3 axisV = CrVecCross(normal, axisU);
  std::vector<Point2> q(n);
  for (int32_t i = 0; i < n; ++i) q[i] = {CrVecDot(p[i], axisU), CrVecDot(p[i], axisV)};
  const double flat = kFlat * std::max(size2, 1e-300);

  std::vector<int32_t> left(n);
  for (int32_t i = 0; i < n; ++i) left[i] = i;
  std::set<std::pair<int32_t, int32_t>> diagonals;
  auto joined = [&](int32_t a, int32_t b) {
    return vertices[a]->FindLineTo(vertices[b]) || diagonals.count({std::min(a, b), std::max(a, b)}) > 0;
  };
  std::vector<int32_t> reflex;
  while (left.size() > 3) {
    const int32_t m = static_cast<int32_t>(left.size());
    // Only a corner that does not turn the ring's way can lie inside an ear's triangle
    // of a ring whose outline does not cross itself.
    reflex.clear();
    for (int32_t k = 0; k < m; ++k)
      if (!(Cross2(q[left[(k + m - 1) % m]], q[left[k]], q[left[(k + 1) % m]]) > flat)) reflex.push_back(left[k]);
    int32_t best = -1;
    bool bestIsEar = false;
    double bestScore = -10.0;
    for (int32_t k = 0; k < m; ++k) {
      const int32_t prev = left[(k + m - 1) % m];
      const int32_t cur = left[k];
      const int32_t next = left[(k + 1) % m];
      const CrVec3 cross = CrVecCross(CrVecSub(p[next], p[cur]), CrVecSub(p[prev], p[cur]));
      if (!(CrVecDot(cross, cross) > flat * flat)) continue;  // no area: a straight run
      const double score =
          (CrVecDot(CrVecUnit(cross), normal) > 0.0 ? 2.0 : -2.0) + CrCosAngleAt(&p[prev], &p[cur], &p[next]);
      if (bestIsEar && !(score > bestScore)) continue;
      if (joined(prev, next)) continue;
      bool ear = Cross2(q[prev], q[cur], q[next]) > flat;
      for (size_t j = 0; ear && j < reflex.size(); ++j) {
        const int32_t r = reflex[j];
        if (r == prev || r == cur || r == next) continue;
        ear = !(Cross2(q[prev], q[cur], q[r]) >= -flat && Cross2(q[cur], q[next], q[r]) >= -flat &&
                Cross2(q[next], q[prev], q[r]) >= -flat);
      }
      if (ear < bestIsEar || (ear == bestIsEar && !(score > bestScore))) continue;
      best = k;
      bestIsEar = ear;
      bestScore = score;
    }
    if (CrFailed() || best < 0) return false;
    const int32_t prev = left[(best + m - 1) % m];
    const int32_t next = left[(best + 1) % m];
    plan->push_back({prev, left[best], next});
    diagonals.insert({std::min(prev, next), std::max(prev, next)});
    left.erase(left.begin() + best);
  }
  // The last three: a triangle of no area is no face.
  const CrVec3 cross = CrVecCross(CrVecSub(p[left[1]], p[left[0]]), CrVecSub(p[left[2]], p[left[0]]));
  if (!(CrVecDot(cross, cross) > flat * flat)) return false;
  plan->push_back({left[2], left[0], left[1]});
  return true;
}

// Takes back the faces made so far and the lines they made.
void TakeBack(const std::vector<CrMFace*>& faces, const std::vector<CrMLine*>& lines) {
  for (auto f = faces.rbegin(); f != faces.rend(); ++f) (*f)->Remove(CrLoneLine::kKeep);
  for (auto l = lines.rbegin(); l != lines.rend(); ++l) (*l)->Remove(CrLoneVertex::kKeep);
}

}  // namespace

bool CanFillPolygon(int32_t n, CrMVertex* const* vertices) {
  if (n < 3 || !vertices) return false;
  std::unordered_map<const CrMVertex*, int32_t> index;
  index.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const CrMVertex* v = vertices[i];
    if (!v || !CrIsLiveElement(v) || !index.emplace(v, i).second) return false;
  }
  for (int32_t i = 0; i < n; ++i) {
    CrMVertex* v = vertices[i];
    if (!v->firstLine) continue;
    bool open = false;
    bool chord = false;
    const bool walked = v->ForEachLine([&](CrMLine* e, CrMLine*) {
      if (!e->FaceAt(v)) open = true;
      const auto far = index.find(e->OtherEnd(v));
      if (far != index.end()) {
        const int32_t j = far->second;
        const bool neighbours = j == (i + 1) % n || i == (j + 1) % n;
        if (!neighbours) chord = true;
        // The side to the next vertex must be free in the ring's direction.
        if (j == (i + 1) % n && e->FaceAt(v)) chord = true;
      }
      return !chord;
    });
    if (!walked || CrFailed() || !open || chord) return false;
  }
  return true;
}

void FillPolygon(CrMMeshObj& mesh, int32_t n, CrMVertex* const* vertices, CrMShader* material, bool planar) {
  if (n > kMaxFillPolygonCorners) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  if (!CanFillPolygon(n, vertices)) CrInternalErrorAt(kSource, kReportRingCannotBeFilled);
  std::vector<Triangle> plan;
  if (!PlanTriangles(n, vertices, &plan)) {
    if (!CrFailed()) CrSetError(kCrErrInternal);
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    CrMVertex* v = vertices[i];
    v->Backup();
    v->ForEachLine([](CrMLine* e, CrMLine*) {
      e->BackUp();
      return !CrFailed();
    });
    if (CrFailed()) return;
  }
  std::vector<CrMFace*> made;
  std::vector<CrMLine*> madeLines;
  for (const Triangle& t : plan) {
    CrMVertex* corners[3] = {vertices[t.prev], vertices[t.ear], vertices[t.next]};
    CrMLine* before[3];
    for (int32_t i = 0; i < 3; ++i) before[i] = corners[i]->FindLineTo(corners[(i + 1) % 3]);
    CrMFace* face = mesh.NewFaceFromVertices(corners[0], corners[1], corners[2], material);
    if (!face) {
      TakeBack(made, madeLines);
      return;
    }
    made.push_back(face);
    for (int32_t i = 0; i < 3; ++i)
      if (!before[i]) madeLines.push_back(corners[i]->FindLineTo(corners[(i + 1) % 3]));
    if (!planar) continue;
    CrMVertex* running[3];
    face->GetVertices(running);
    const double uv[6] = {running[0]->Work().planarU, running[0]->Work().planarV, running[1]->Work().planarU,
                          running[1]->Work().planarV, running[2]->Work().planarU, running[2]->Work().planarV};
    face->SetTexCoords(uv);
    if (CrFailed()) {
      TakeBack(made, madeLines);
      return;
    }
  }
}

void FillPolygonPlanar(CrMMeshObj& mesh, int32_t n, CrMVertex* const* vertices, const double* u, const double* v,
                       CrMShader* material) {
  if (!u || !v || n <= 0 || n > kMaxFillPolygonCorners || !vertices) {
    FillPolygon(mesh, n, vertices, material, false);
    return;
  }
  std::vector<std::pair<double, double>> kept(n);
  for (int32_t i = 0; i < n; ++i) {
    CrMVertex* vertex = vertices[i];
    if (!vertex) break;
    vertex->Backup();
    if (CrFailed()) return;
    kept[i] = {vertex->Work().planarU, vertex->Work().planarV};
  }
  for (int32_t i = 0; i < n && vertices[i]; ++i) {
    vertices[i]->EditWork().planarU = u[i];
    vertices[i]->EditWork().planarV = v[i];
  }
  FillPolygon(mesh, n, vertices, material, true);
  if (!CrErrorSet()) return;
  for (int32_t i = 0; i < n && vertices[i]; ++i) {
    vertices[i]->EditWork().planarU = kept[i].first;
    vertices[i]->EditWork().planarV = kept[i].second;
  }
}
