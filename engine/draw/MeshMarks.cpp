// What the mesh hands out besides its pictures: the segment records of its origin mark,
// its selected lines and vertices, or all its edges, for an overlay that the caller draws
// itself, and the other free routines declared in MeshMarks.h.
#include "engine/draw/MeshMarks.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/base/CrError.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/view/CrQView.h"

namespace {

constexpr uint32_t kHiddenFromEdges = CrMLine::kNoCurve | CrMLine::kQuadDiagonal;

// Appends one record; false with no memory recorded when the array cannot grow.
bool AppendSegment(CrMSegmentArray* segments, const CrVec3& a, const CrVec3& b, int32_t code) {
  CrMSegment segment;
  segment.a = a;
  segment.b = b;
  segment.code = code;
  if (segments->Add(segment)) return true;
  if (!CrFailed()) CrSetNoMemory();
  return false;
}

// The face's corners run counter-clockwise on the screen (a non-negative cross product
// of the projected corners). A corner that cannot be projected (behind the eye) leaves
// the face turned away.
bool FrontOnScreen(CrMFace* face, const CrMatrix* toScreen) {
  CrMVertex* v[3];
  face->GetVertices(v);
  CrVec3 p[3];
  for (int i = 0; i < 3; ++i) {
    CrProjectPoint(toScreen, &v[i]->position, &p[i]);
    if (!(p[i].z > 0.0)) return false;
  }
  const double cross = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[1].y - p[0].y) * (p[2].x - p[0].x);
  return cross >= 0.0;
}

bool IsSelectedEdge(const CrMLine* line) {
  return CrIsLiveElement(line) && (line->flags & CrMLine::kSelected) && !(line->flags & CrMLine::kQuadDiagonal);
}

}  // namespace

void AppendMeshMarkSegments(CrMMeshObj& mesh, CrMSegmentArray* segments, const CrMatrix* matrix, int32_t arg) {
  if (CrFailed()) return;
  mesh.AppendMarkSegments(segments, matrix, arg);
  if (CrFailed()) return;
  if (mesh.HasElementSelection())
    AppendSelectedEdgeSegments(mesh, segments, matrix);
  else
    AppendEdgeSegments(mesh, segments, matrix, 1);
}

void AppendSelectedEdgeSegments(CrMMeshObj& mesh, CrMSegmentArray* segments, const CrMatrix* matrix) {
  if (CrFailed()) return;
  CrMatrix own, m;
  mesh.GetTransform(&own);
  CrMatMultiply(matrix, &own, &m);
  const int32_t front = mesh.TakeFreshMark();
  const int32_t back = mesh.TakeFreshMark();

  // Each face beside a selected line is judged once.
  for (CrMLine* line : *mesh.LineList()) {
    if (!IsSelectedEdge(line)) continue;
    for (CrMFace* face : {line->faceAB, line->faceBA}) {
      if (!face || face->id == front || face->id == back) continue;
      face->id = FrontOnScreen(face, &m) ? front : back;
    }
  }

  for (CrMLine* line : *mesh.LineList()) {
    if (!IsSelectedEdge(line)) continue;
    const bool shown = (line->faceAB && line->faceAB->id == front) || (line->faceBA && line->faceBA->id == front);
    CrVec3 a, b;
    CrTransformPoint(&m, &line->endA->position, &a);
    CrTransformPoint(&m, &line->endB->position, &b);
    if (!AppendSegment(segments, a, b, shown ? kCrSegSelectedEdgeFront : kCrSegSelectedEdgeBack)) return;
    line->endA->id = front;
    line->endB->id = front;
  }

  for (CrMVertex* v : *mesh.VertexList()) {
    if (!CrIsLiveElement(v) || !(v->flags & CrMVertex::kSelected) || v->id == front) continue;
    CrVec3 p;
    CrTransformPoint(&m, &v->position, &p);
    if (!AppendSegment(segments, p, p, kCrSegSelectedVertex)) return;
  }
}

void AppendEdgeSegments(CrMMeshObj& mesh, CrMSegmentArray* segments, const CrMatrix* matrix, int32_t step) {
  if (CrFailed()) return;
  CrMatrix own, m;
  mesh.GetTransform(&own);
  CrMatMultiply(matrix, &own, &m);
  if (step < 1) step = 1;
  // Thinning keeps the lines that carry the shape's outline and folds, and every step-th
  // of the others in list order.
  int32_t others = 0;
  for (CrMLine* line : *mesh.LineList()) {
    if (!CrIsLiveElement(line) || (line->flags & kHiddenFromEdges)) continue;
    const bool sharp = (line->flags & CrMLine::kSharp) && !(line->flags & CrMLine::kNotCrease);
    const bool border = (line->faceAB == nullptr) != (line->faceBA == nullptr);
    const bool kept = sharp || border;
    if (!kept && others++ % step != 0) continue;
    CrVec3 a, b;
    CrTransformPoint(&m, &line->endA->position, &a);
    CrTransformPoint(&m, &line->endB->position, &b);
    if (!AppendSegment(segments, a, b, kept ? kCrSegKeptEdge : kCrSegEdge)) return;
  }
}

bool CrBeginContourLines(CrQView* view, const CrVec3* points, CrContourPlanes* planes, CrContourLift* lift) {
  planes->origin = points[2];
  const CrVec3 d = {points[3].x - points[2].x, points[3].y - points[2].y, points[3].z - points[2].z};
  planes->step = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  if (!(planes->step > 1e-12) || !std::isfinite(planes->step)) return false;
  planes->direction = {d.x / planes->step, d.y / planes->step, d.z / planes->step};
  // Cut points move this share of the way towards the eye so that they stay in front of
  // the face they lie on; in a parallel projection every point moves by the same share
  // of the way from the axis point to the eye.
  constexpr double kLift = 0.002;
  *lift = {};
  int32_t projection = 0;
  view->GetProjectionKind(&projection);
  lift->byVector = projection == kCrProjectionOrtho;
  lift->vector = {kLift * (points[0].x - points[1].x), kLift * (points[0].y - points[1].y),
                  kLift * (points[0].z - points[1].z)};
  lift->eye = points[0];
  lift->factor = kLift;
  double rgb[3];
  view->GetOverlayLineColor(rgb);
  CrGlSetDrawMode(CrDrawMode::kHiddenLineWire);
  glColor4f(static_cast<float>(rgb[0]), static_cast<float>(rgb[1]), static_cast<float>(rgb[2]), 1.0f);
  glBegin(GL_LINES);
  return true;
}

int32_t CrDrawTriangleContours(const CrVec3 corners[3], const CrContourPlanes& planes, const CrContourLift& lift) {
  constexpr double kMaxPlanes = 10000.0;
  const double step = planes.step;
  if (!(step > 0.0) || !std::isfinite(step)) return 0;
  const CrVec3& o = planes.origin;
  const CrVec3& d = planes.direction;
  CrVec3 c[3] = {corners[0], corners[1], corners[2]};
  double h[3];
  for (int i = 0; i < 3; ++i) h[i] = d.x * (c[i].x - o.x) + d.y * (c[i].y - o.y) + d.z * (c[i].z - o.z);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2 - i; ++j)
      if (h[j] > h[j + 1]) {
        std::swap(h[j], h[j + 1]);
        std::swap(c[j], c[j + 1]);
      }
  if (!(h[2] > h[0]) || !((h[2] - h[0]) / step <= kMaxPlanes)) return 0;

  auto cut = [&](const CrVec3& a, double ha, const CrVec3& b, double hb, double plane) {
    const double t = (plane - ha) / (hb - ha);
    CrVec3 p = {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
    if (lift.byVector)
      p = {p.x + lift.vector.x, p.y + lift.vector.y, p.z + lift.vector.z};
    else
      p = {p.x + lift.factor * (lift.eye.x - p.x), p.y + lift.factor * (lift.eye.y - p.y),
           p.z + lift.factor * (lift.eye.z - p.z)};
    glVertex3f(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
  };
  int32_t drawn = 0;
  // Planes at whole steps strictly above the lowest corner and up to the highest: each
  // crosses the long side and exactly one of the two short ones.
  for (int edge = 0; edge < 2; ++edge) {
    const double lo = h[edge], hi = h[edge + 1];
    if (!(hi > lo)) continue;
    for (double k = std::floor(lo / step) + 1.0; k * step <= hi; k += 1.0) {
      const double plane = k * step;
      if (plane <= lo) continue;
      cut(c[0], h[0], c[2], h[2], plane);
      cut(c[edge], lo, c[edge + 1], hi, plane);
      ++drawn;
    }
  }
  return drawn;
}

void CrDrawHookNoOp(CrQView*, CrMObject*, void*, void*) {}
