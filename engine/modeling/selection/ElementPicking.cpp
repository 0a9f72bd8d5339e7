// Element picking in window coordinates and connected components (see the header).
#include "engine/modeling/selection/ElementPicking.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "engine/base/CrError.h"
#include "engine/base/CrMGeometry.h"
#include "engine/base/CrOSUtils.h"

namespace {

// Every picker starts its best depth here and accepts a candidate only when it is strictly
// smaller, so an infinite or NaN depth cannot win and an untouched *depth means nothing was found.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// How far past the point the mesh must reach on every side to be under it.
constexpr double kSurroundMargin = 5.0;
// Multiplied by the caller's tolerance to give a reach in window units: tolerance 2 gives 6.
constexpr double kLineReach = 3.0;
constexpr double kVertexReach = 6.0;
// Below this projected area a triangle has no inside to interpolate across.
constexpr double kFlatArea = 1e-16;
// Vertex flag 8 keeps a vertex out of every pick.
constexpr uint32_t kVertexUnpickable = 0x8;
// Either flag alone is enough to keep a line out of the picks that call IsPickableLine.
constexpr uint32_t kLineUnpickable = CrMLine::kNoCurve | CrMLine::kQuadDiagonal;

// The parameter of p's projection onto the line through a and b; 0 when a and b meet.
double RayParam(const CrVec3& a, const CrVec3& b, const CrVec3& p) {
  // The result is 0 at a and 1 at b and is not clamped, so points before a give negative values.
  // With a = (0,0,0), b = (0,0,10) and p = (3,0,4) it is 40 / 100 = 0.4.
  const CrVec3 d = CrVecSub(b, a);
  const double length2 = CrVecDot(d, d);
  if (!(length2 > 0.0)) return 0.0;
  return CrVecDot(CrVecSub(p, a), d) / length2;
}

// Points with a negative projected z are treated as behind the view; zero still counts as in
// front.
bool InFront(const CrVec3& projected) { return projected.z >= 0.0; }

// c1 must hold the smaller x and y and c2 the larger; with swapped corners no point passes.
bool InsideRectInclusive(const CrVec3& c1, const CrVec3& c2, const CrVec3& p) {
  return p.x >= c1.x && p.x <= c2.x && p.y >= c1.y && p.y <= c2.y;
}

// Which side of the range [lo, hi] v lies on: -1 before, 0 within, 1 after.
int32_t SideOf(double v, double lo, double hi) { return v < lo ? -1 : v > hi ? 1 : 0; }

// Twice the signed area of the window triangle a b p.
double Turn(const CrVec3& a, const CrVec3& b, const CrVec3& p) {
  return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

// The window point lies inside the projected triangle or on its border, whichever way the
// triangle turns.
bool InsideTriangle(const CrVec3 c[3], const CrVec3& p) {
  // A zero turn satisfies both signs, which is what lets border points in. When the corners lie on
  // one line, a point of that line gives three zeros and passes as well, so callers have to treat
  // flat triangles separately before using a depth.
  const double t0 = Turn(c[0], c[1], p), t1 = Turn(c[1], c[2], p), t2 = Turn(c[2], c[0], p);
  return (t0 >= 0.0 && t1 >= 0.0 && t2 >= 0.0) || (t0 <= 0.0 && t1 <= 0.0 && t2 <= 0.0);
}

// The window corners are read from the vertices' work data, so ProjectVertices must have run for
// the current view and mesh transform; the position is not projected again here.
void CornersOf(const CrMFace* face, CrMVertex* corners[3], CrVec3 projected[3]) {
  face->GetVertices(corners);
  for (int32_t i = 0; i < 3; ++i) projected[i] = corners[i]->Work().projected;
}

bool FaceVisible(const CrMFace* face) { return (face->flagByte & CrMFace::kHidden) == 0; }

// A null face answers false, so a picker can pass its optional hint face straight in.
bool FaceHasCorner(const CrMFace* face, const CrMVertex* v) {
  if (!face) return false;
  CrMVertex* c[3];
  face->GetVertices(c);
  return c[0] == v || c[1] == v || c[2] == v;
}

bool FaceHasSide(const CrMFace* face, const CrMLine* line) {
  if (!face) return false;
  CrMLine* s[3];
  face->GetLines(s);
  return s[0] == line || s[1] == line || s[2] == line;
}

bool LineSelected(const CrMLine* line) { return (line->flags & CrMLine::kSelected) != 0; }

// The ray's parameter where it meets the plane through q with normal n; false when it
// runs along the plane.
bool RayMeetsPlane(const CrVec3& rayStart, const CrVec3& rayEnd, const CrVec3& n, const CrVec3& q, double* t) {
  double param = 0.0;
  // A nearly parallel ray can yield a huge or undefined quotient, hence the finite check as well
  // as the return code. On failure *t keeps its old value.
  if (CrLinePlaneParam(&rayStart, &rayEnd, &n, &q, &param) != 0 || !std::isfinite(param)) return false;
  *t = param;
  return true;
}

// The ray has to be in the mesh's own frame, because the plane is built from untransformed vertex
// positions. A triangle without area has a zero normal and answers false.
bool FacePlaneParam(const CrMFace* face, const CrVec3& rayStart, const CrVec3& rayEnd, double* t) {
  CrMVertex* c[3];
  face->GetVertices(c);
  CrVec3 n;
  CrTriangleNormal(c[0]->position, c[1]->position, c[2]->position, &n);
  if (!(CrVecDot(n, n) > 0.0)) return false;
  return RayMeetsPlane(rayStart, rayEnd, n, c[0]->position, t);
}

// The ray taken into the mesh's frame through the inverse of its transform.
void RayIntoMesh(CrMMeshObj& mesh, const CrVec3& start, const CrVec3& end, CrVec3* a, CrVec3* b) {
  // Both ray ends go through the same transform, and an affine transform keeps ratios along a
  // line. A parameter found in the mesh's frame is therefore also valid on the caller's original
  // ray.
  CrMatrix inverse;
  mesh.GetDerivedTransform(&inverse);
  CrTransformPoint(&inverse, &start, a);
  CrTransformPoint(&inverse, &end, b);
}

// A given array replaces the mesh's list entirely, so an empty array visits nothing while a null
// one visits the whole list. The visitor returns true to go on, including when it skips an
// element, and false to stop.
template <class T, class Visit>
void ForEachOf(const CrMElemList<T>* list, const CrMPtrArray<T>* given, Visit&& visit) {
  if (given) {
    for (T* e : *given)
      if (!visit(e)) return;
    return;
  }
  for (T* e : *list)
    if (!visit(e)) return;
}

}  // namespace

// The list holds plain pointers and the records are released here, so it is emptied at once to
// leave no dangling entries. The list object itself stays with the caller.
void DeleteComponentRecords(CrMComponentList* list) {
  for (CrMComponentRecord* record : *list) delete record;
  list->Clear();
}

// ---- projection ----

void ProjectVertices(CrMMeshObj& mesh, const CrMatrix& toWindow) {
  // toWindow must already include the mesh's transform. The rectangle, point and region tests
  // below read these stored results, so this has to be repeated after the view, the transform or a
  // position changes.
  for (CrMVertex* v : *mesh.VertexList()) CrProjectPoint(&toWindow, &v->position, &v->EditWork().projected);
}

void ProjectBoundingBox(CrMMeshObj& mesh, const CrMatrix* viewMatrix, bool enable) {
  if (enable) {
    // Naming the base class bypasses virtual dispatch, so the call cannot come back here. On this
    // path the vertices' projected points are not refreshed.
    mesh.CrMObject::ProjectBoundingBox(viewMatrix, true);
    return;
  }
  CrMatrix transform, toWindow;
  mesh.GetTransform(&transform);
  // View and mesh transform are combined once, so each vertex needs a single projection straight
  // from mesh to window.
  CrMatMultiply(viewMatrix, &transform, &toWindow);
  ProjectVertices(mesh, toWindow);
}

// A vertex without lines is refused before firstLine is followed. Of its lines only the first is
// asked for a link face, and having one makes the vertex unpickable.
bool IsPickableVertex(const CrMVertex* v) {
  if ((v->flags & kVertexUnpickable) || !v->firstLine) return false;
  return v->firstLine->GetLinkFace() == nullptr;
}

bool IsPickableLine(const CrMLine* line) {
  return (line->flags & kLineUnpickable) == 0 && line->GetLinkFace() == nullptr;
}

// ---- tests on the projected triples ----

bool IsElementSelected(const CrMVertex* v, const CrMLine* line, const CrMFace* face) {
  // Only the first non-null argument is looked at, in the order vertex, line, face. A face has no
  // selection flag read here; its answer comes from its lines.
  if (v) return (v->flags & CrMVertex::kSelected) != 0;
  if (line) return LineSelected(line);
  if (face) return face->AllLinesFlag80();
  return false;
}

// One pickable vertex behind the view or outside the rectangle fails the whole mesh, while
// unpickable vertices are ignored. A mesh with no pickable vertex answers false instead of passing
// by default.
bool AllVerticesInRect(const CrMMeshObj& mesh, const CrVec3& c1, const CrVec3& c2) {
  bool any = false;
  for (const CrMVertex* v : *mesh.VertexList()) {
    if (!IsPickableVertex(v)) continue;
    if (!InFront(v->Work().projected) || !InsideRectInclusive(c1, c2, v->Work().projected)) return false;
    any = true;
  }
  return any;
}

// A quick rejection: the mesh is ruled out only when all its usable vertices lie beyond the same
// border. For a rectangle with x from 10 to 20, vertices at 2, 5 and 8 are all on side -1 and give
// false; vertices at 5 and 25 differ, so x can no longer rule it out. True means only that a
// closer test is worthwhile.
bool MayOverlapRect(const CrMMeshObj& mesh, const CrVec3& c1, const CrVec3& c2) {
  bool first = true;
  int32_t xSide = 0, ySide = 0;
  bool sameX = true, sameY = true;
  for (const CrMVertex* v : *mesh.VertexList()) {
    if (!IsPickableVertex(v) || !InFront(v->Work().projected)) continue;
    const int32_t x = SideOf(v->Work().projected.x, c1.x, c2.x);
    const int32_t y = SideOf(v->Work().projected.y, c1.y, c2.y);
    if (first) {
      first = false;
      xSide = x;
      ySide = y;
      // A first vertex within the range already shows that this axis cannot separate the mesh from
      // the rectangle, so its flag starts false.
      sameX = x != 0;
      sameY = y != 0;
      continue;
    }
    sameX = sameX && x == xSide;
    sameY = sameY && y == ySide;
    // The flags can only go from true to false, so once both are false the remaining vertices
    // cannot change the answer.
    if (!sameX && !sameY) return true;
  }
  // With no usable vertex there is no evidence for a rejection, so the mesh is passed on to the
  // exact tests.
  if (first) return true;
  return !(sameX || sameY);
}

// The four sides may be proved by different vertices. For p = (100,100) some must lie at x below
// 95 and above 105, and some at y below 95 and above 105. This is a test of extent, so a true
// answer does not mean that a face covers the point.
bool SurroundsPoint(const CrMMeshObj& mesh, const CrVec3& p) {
  bool left = false, right = false, above = false, below = false;
  for (const CrMVertex* v : *mesh.VertexList()) {
    if (!IsPickableVertex(v) || !InFront(v->Work().projected)) continue;
    left = left || v->Work().projected.x < p.x - kSurroundMargin;
    right = right || v->Work().projected.x > p.x + kSurroundMargin;
    above = above || v->Work().projected.y > p.y + kSurroundMargin;
    below = below || v->Work().projected.y < p.y - kSurroundMargin;
    if (left && right && above && below) return true;
  }
  return false;
}

CrRectPlacement ClassifyTriangleInRect(const CrVec3& c1, const CrVec3& c2, const CrVec3 corners[3]) {
  int32_t insideX = 0, insideY = 0, left = 0, right = 0, low = 0, high = 0;
  for (int32_t i = 0; i < 3; ++i) {
    const CrVec3& c = corners[i];
    // One corner behind the view discards the whole triangle, because its projected shape cannot
    // be relied on.
    if (c.z < 0.0) return CrRectPlacement::kOutside;
    // The product is negative only strictly between the borders: for 10 and 20, a corner at 15
    // gives 5 * -5 = -25, one at 10 gives 0 and counts as left, and one at 25 gives 75 and counts
    // as right.
    if ((c2.x - c.x) * (c1.x - c.x) < 0.0) {
      ++insideX;
    } else if (c.x <= c1.x) {
      ++left;
    } else {
      ++right;
    }
    if ((c2.y - c.y) * (c1.y - c.y) < 0.0) {
      ++insideY;
    } else if (c.y <= c1.y) {
      ++low;
    } else {
      ++high;
    }
  }
  if (insideX == 3 && insideY == 3) return CrRectPlacement::kInside;
  if (left == 3 || right == 3 || low == 3 || high == 3) return CrRectPlacement::kOutside;
  // Crossing also covers triangles that merely pass near a corner of the rectangle. The caller
  // must still look for a real overlap.
  return CrRectPlacement::kCrossing;
}

// ---- depths of faces against a rectangle ----

void FaceDepthInsideRect(const CrMFace* face, const CrVec3& rayStart, const CrVec3& rayEnd, double* depth) {
  // The parameter varies linearly over a flat triangle, so its smallest value is at a corner and
  // three checks suffice. *depth is only lowered, so the caller has to initialise it.
  CrMVertex* c[3];
  face->GetVertices(c);
  for (const CrMVertex* v : c) {
    const double t = RayParam(rayStart, rayEnd, v->position);
    if (t < *depth) *depth = t;
  }
}

bool FaceDepthCrossingRect(const CrVec3& c1, const CrVec3& c2, const CrMFace* face, const CrVec3 corners[3],
                           const CrVec3& rayStart, const CrVec3& rayEnd, double* depth) {
  CrMVertex* v[3];
  face->GetVertices(v);
  bool counted = false;
  auto count = [&](const CrVec3& point) {
    const double t = RayParam(rayStart, rayEnd, point);
    if (t < *depth) *depth = t;
    counted = true;
  };
  // Each crossing is found on the projected side, and the same fraction s is then applied to the
  // side in space. A side from (0,5) to (20,15) meets the border x = 10 at s = 0.5 and y = 10; if
  // y lies within the rectangle, the midpoint of the side in space is counted.
  for (int32_t i = 0; i < 3; ++i) {
    const CrVec3& a = corners[i];
    const CrVec3& b = corners[(i + 1) % 3];
    const CrVec3& pa = v[i]->position;
    const CrVec3& pb = v[(i + 1) % 3]->position;
    // The side against the two vertical borders, then the two horizontal ones.
    const double dx = b.x - a.x, dy = b.y - a.y;
    for (const double x : {c1.x, c2.x}) {
      // A side parallel to these borders would divide by zero; the other pair of borders finds its
      // crossings.
      if (dx == 0.0) continue;
      const double s = (x - a.x) / dx;
      const double y = a.y + s * dy;
      if (s >= 0.0 && s <= 1.0 && y >= c1.y && y <= c2.y) count(CrVecAdd(pa, CrVecScale(CrVecSub(pb, pa), s)));
    }
    for (const double y : {c1.y, c2.y}) {
      if (dy == 0.0) continue;
      const double s = (y - a.y) / dy;
      const double x = a.x + s * dx;
      if (s >= 0.0 && s <= 1.0 && x >= c1.x && x <= c2.x) count(CrVecAdd(pa, CrVecScale(CrVecSub(pb, pa), s)));
    }
  }
  // A corner inside the rectangle can be nearer than every border crossing, so corners are counted
  // too.
  for (int32_t i = 0; i < 3; ++i)
    if (InsideRectInclusive(c1, c2, corners[i])) count(v[i]->position);
  // False leaves two possibilities, the rectangle wholly inside the triangle or wholly outside it,
  // and FaceDepthAtRectCentre tells them apart.
  return counted;
}

bool FaceDepthAtRectCentre(const CrVec3& c1, const CrVec3& c2, const CrVec3 corners[3], const CrMFace* face,
                           const CrVec3& rayStart, const CrVec3& rayEnd, double* depth) {
  // When no side meets the rectangle and no corner is in it, the rectangle is entirely on one side
  // of the triangle's outline, so testing one point decides for all of it.
  const CrVec3 centre = {(c1.x + c2.x) * 0.5, (c1.y + c2.y) * 0.5, 0.0};
  if (!InsideTriangle(corners, centre)) return false;
  // A face seen edge on, or one without area, holds the centre on its projected line
  // while the ray runs along its plane: it has no depth there.
  double t = 0.0;
  if (!FacePlaneParam(face, rayStart, rayEnd, &t)) return false;
  *depth = t;
  return true;
}

// ---- pickers ----

CrMFace* PickFaceInRect(CrMMeshObj& mesh, const CrVec3& c1, const CrVec3& c2, const CrVec3& rayStart,
                        const CrVec3& rayEnd, double* depth, const CrMPtrArray<CrMFace>* faces) {
  *depth = kInfinity;
  CrMFace* best = nullptr;
  ForEachOf(mesh.FaceList(), faces, [&](CrMFace* face) {
    if (!FaceVisible(face)) return true;
    CrMVertex* v[3];
    CrVec3 corners[3];
    CornersOf(face, v, corners);
    // If neither crossing test finds an overlap, d stays infinite and the comparison below drops
    // the face.
    double d = kInfinity;
    switch (ClassifyTriangleInRect(c1, c2, corners)) {
      case CrRectPlacement::kInside: FaceDepthInsideRect(face, rayStart, rayEnd, &d); break;
      case CrRectPlacement::kCrossing:
        if (!FaceDepthCrossingRect(c1, c2, face, corners, rayStart, rayEnd, &d))
          FaceDepthAtRectCentre(c1, c2, corners, face, rayStart, rayEnd, &d);
        break;
      case CrRectPlacement::kOutside: return true;
    }
    // The strict comparison keeps the first face in visiting order when depths are equal.
    if (d < *depth) {
      *depth = d;
      best = face;
    }
    return true;
  });
  return best;
}

CrMVertex* PickVertexInRect(CrMMeshObj& mesh, const CrVec3& c1, const CrVec3& c2, const CrVec3& rayStart,
                            const CrVec3& rayEnd, double* depth) {
  *depth = kInfinity;
  CrMVertex* best = nullptr;
  for (CrMVertex* v : *mesh.VertexList()) {
    if (!IsPickableVertex(v) || !InFront(v->Work().projected)) continue;
    const CrVec3& p = v->Work().projected;
    // Unlike AllVerticesInRect, this test leaves out vertices exactly on the border.
    if (!(p.x > c1.x && p.x < c2.x && p.y > c1.y && p.y < c2.y)) continue;
    const double t = RayParam(rayStart, rayEnd, v->position);
    if (t < *depth) {
      *depth = t;
      best = v;
    }
  }
  return best;
}

CrMFace* PickFaceAtPoint(CrMMeshObj& mesh, const CrVec3& p, const CrVec3& rayStart, const CrVec3& rayEnd, double* depth,
                         const CrMPtrArray<CrMFace>* faces, const CrPickSettings& settings) {
  *depth = kInfinity;
  CrMFace* best = nullptr;
  // Faces are ranked by window z at the point, while *depth returns a ray parameter. The two
  // scales must not be mixed, so they are held in separate variables.
  double bestDepth = kInfinity;
  ForEachOf(mesh.FaceList(), faces, [&](CrMFace* face) {
    if (!FaceVisible(face)) return true;
    if (settings.selectedOnly && !face->AllLinesFlag80()) return true;
    CrMVertex* v[3];
    CrVec3 c[3];
    CornersOf(face, v, c);
    if (!InFront(c[0]) || !InFront(c[1]) || !InFront(c[2])) return true;
    if (!InsideTriangle(c, p)) return true;
    double d;
    const double area = Turn(c[0], c[1], c[2]);
    // Solving for the parameters would divide by a vanishing area, so a triangle seen edge on is
    // ranked by its nearest corner.
    if (std::fabs(area) < kFlatArea) {
      d = std::min({c[0].z, c[1].z, c[2].z});
    } else {
      // Dropping z makes this a problem in the window plane; the real z values come back in the
      // interpolation that follows.
      const CrVec3 flat[3] = {{c[0].x, c[0].y, 0.0}, {c[1].x, c[1].y, 0.0}, {c[2].x, c[2].y, 0.0}};
      const CrVec3 at = {p.x, p.y, 0.0};
      double s = 0.0, t = 0.0;
      CrTriangleParamsOfPoint(flat, &at, &s, &t);
      // With corner depths 0.2, 0.6 and 0.4, s = 0.5 and t = 0.25, the depth is 0.2 + 0.2 + 0.05 =
      // 0.45.
      d = c[0].z + s * (c[1].z - c[0].z) + t * (c[2].z - c[0].z);
    }
    if (d < bestDepth) {
      bestDepth = d;
      best = face;
    }
    return true;
  });
  if (!best) return nullptr;
  double t = 0.0;
  // A winner that gives no plane crossing ends the pick with null, and *depth remains infinite.
  if (!FacePlaneParam(best, rayStart, rayEnd, &t)) return nullptr;
  *depth = t;
  return best;
}

CrMLine* PickLineNear(CrMMeshObj& mesh, const CrVec3& p, const CrVec3& rayStart, const CrVec3& rayEnd,
                      const CrMFace* hintFace, double* depth, bool* onHint, const CrMPtrArray<CrMLine>* lines,
                      bool allLines, const CrPickSettings& settings) {
  *depth = kInfinity;
  if (onHint) *onHint = false;
  const double reach = settings.tolerance * kLineReach;
  CrMLine* best = nullptr;
  double bestScore = kInfinity;
  bool bestOnHint = false;
  ForEachOf(mesh.LineList(), lines, [&](CrMLine* line) {
    if (!IsPickableLine(line) || !line->endA || !line->endB) return true;
    if (settings.selectedOnly && !LineSelected(line)) return true;
    const CrVec3& a = line->endA->Work().projected;
    const CrVec3& b = line->endB->Work().projected;
    if (!InFront(a) || !InFront(b)) return true;
    // These two box checks hold the point to the extent of the segment, widened by reach, before
    // the distance to the line is measured.
    if (p.x < std::min(a.x, b.x) - reach || p.x > std::max(a.x, b.x) + reach) return true;
    if (p.y < std::min(a.y, b.y) - reach || p.y > std::max(a.y, b.y) + reach) return true;
    // The limit is compared with twice the squared reach: a reach of 6 gives 72.
    if (CrPointLineDist2D(a.x, a.y, b.x, b.y, p.x, p.y) > 2.0 * reach * reach) return true;
    const bool touchesHint = hintFace && line->TouchesFace(hintFace);
    // Sides of the hint face, open borders and allLines skip the outline test. Other lines with a
    // face on both sides must pass it.
    if (!touchesHint && line->faceAB && line->faceBA && !allLines) {
      // Inside the surface only the outline counts: the two faces turn different ways on
      // the screen, or both are seen edge on.
      const int32_t o1 = line->faceAB->ProjectedOrientation();
      const int32_t o2 = line->faceBA->ProjectedOrientation();
      const bool outline = o1 != -1 && o2 != -1 && (o1 != o2 || (o1 == 0 && o2 == 0));
      if (!outline) return true;
    }
    // The sum of both depths orders lines just as their mean would. Touching the hint face gives
    // no advantage in this ranking; it is only reported to the caller.
    const double score = a.z + b.z;
    if (score < bestScore) {
      bestScore = score;
      best = line;
      bestOnHint = touchesHint;
    }
    return true;
  });
  if (!best) return nullptr;
  // Where the ray passes the line: the plane through the line that holds the direction
  // across from the ray.
  const CrVec3 along = CrVecSub(best->endB->position, best->endA->position);
  // Crossing along with ray and then along with the result gives a normal that lies in the plane
  // of the two and is square to the line. For a line along x at z = 4 and a ray from z = 0 to z =
  // 10, the normal points along z and t is 0.4.
  const CrVec3 ray = CrVecSub(rayEnd, rayStart);
  CrVec3 across, normal;
  CrVecCross(&along, &ray, &across);
  CrVecCross(&along, &across, &normal);
  double t = 1.0;
  // A ray parallel to the line, or a line without length, gives no usable plane; the depth is then
  // that of the ray's end, 1.
  if (!(CrVecDot(normal, normal) > 0.0) || !RayMeetsPlane(rayStart, rayEnd, normal, best->endA->position, &t)) t = 1.0;
  *depth = t;
  if (onHint) *onHint = bestOnHint;
  return best;
}

CrMVertex* PickVertexNear(CrMMeshObj& mesh, const CrVec3& p, const CrVec3& rayStart, const CrVec3& rayEnd,
                          const CrMFace* hintFace, const CrMLine* hintLine, double* depth, bool* onHint,
                          const CrMPtrArray<CrMVertex>* vertices, const CrPickSettings& settings) {
  *depth = kInfinity;
  if (onHint) *onHint = false;
  const double reach = settings.tolerance * kVertexReach;
  CrMVertex* best = nullptr;
  bool bestOnHint = false;
  double bestKey = kInfinity;
  ForEachOf(mesh.VertexList(), vertices, [&](CrMVertex* v) {
    if (!IsPickableVertex(v) || !InFront(v->Work().projected)) return true;
    if (settings.selectedOnly && !(v->flags & CrMVertex::kSelected)) return true;
    // The distance is the sum of the x and y offsets, so the accepted area is a diamond. With a
    // reach of 6, offsets 3 and 2 are accepted, while 4 and 4 are not.
    const double distance = std::fabs(p.x - v->Work().projected.x) + std::fabs(p.y - v->Work().projected.y);
    if (!(distance < reach)) return true;
    const bool hint = FaceHasCorner(hintFace, v) || (hintLine && hintLine->HasEnd(v));
    // A hint vertex beats every other; among hint vertices the nearest on the screen
    // wins, among the others the nearest in depth.
    const double key = hint ? distance : v->Work().projected.z;
    // Keys are compared only between two hint vertices or two others, since one kind is a window
    // distance and the other a depth. The first hint vertex replaces any other regardless of its
    // key.
    if ((hint && !bestOnHint) || (hint == bestOnHint && key < bestKey)) {
      best = v;
      bestOnHint = hint;
      bestKey = key;
    }
    return true;
  });
  if (!best) return nullptr;
  *depth = RayParam(rayStart, rayEnd, best->position);
  if (onHint) *onHint = bestOnHint;
  return best;
}

// A null output pointer means that kind of element is not wanted and is not searched for. The ray
// must already be in the mesh's frame, as PickElements arranges.
CrMObject* PickNearestElement(CrMMeshObj& mesh, const CrVec3& p, const CrVec3& rayStart, const CrVec3& rayEnd,
                              double* depth, CrMVertex** outVertex, CrMLine** outLine, CrMFace** outFace,
                              const CrPickSettings& settings) {
  if (outVertex) *outVertex = nullptr;
  if (outLine) *outLine = nullptr;
  if (outFace) *outFace = nullptr;
  *depth = kInfinity;
  if (!SurroundsPoint(mesh, p)) return nullptr;

  double faceDepth = kInfinity, lineDepth = kInfinity, vertexDepth = kInfinity;
  // The order is fixed: the face found here is the hint for the line, and one of those two is the
  // hint for the vertex.
  CrMFace* face = outFace ? PickFaceAtPoint(mesh, p, rayStart, rayEnd, &faceDepth, nullptr, settings) : nullptr;
  bool lineOnHint = false;
  CrMLine* line = outLine ? PickLineNear(mesh, p, rayStart, rayEnd, face, &lineDepth, &lineOnHint, nullptr,
                                         settings.seeThrough, settings)
                          : nullptr;
  bool vertexOnHint = false;
  CrMVertex* vertex = nullptr;
  if (outVertex) {
    // The nearer of the face and the line is the hint; the line when they are as near.
    const bool lineHint = line && lineDepth <= faceDepth;
    vertex = PickVertexNear(mesh, p, rayStart, rayEnd, lineHint ? nullptr : face, lineHint ? line : nullptr,
                            &vertexDepth, &vertexOnHint, nullptr, settings);
  }
  if (!face && !line && !vertex) return nullptr;
  // Missing candidates get an infinite depth so that they lose every comparison below.
  if (!vertex) vertexDepth = kInfinity;
  if (!line) lineDepth = kInfinity;
  if (!face) faceDepth = kInfinity;

  enum class Winner { kVertex, kLine, kFace } winner;
  // Closeness to a hint comes before depth: a corner of the hint, then a side of the picked face,
  // wins even when slightly deeper. Otherwise the nearest wins, so with the face at 0.50, an
  // unrelated line at 0.48 and an unrelated vertex at 0.49, the line is chosen.
  if (vertex && (vertexOnHint || !outFace)) {
    winner = Winner::kVertex;
  } else if (line && lineOnHint) {
    winner = Winner::kLine;
  } else if (vertex && vertexDepth < lineDepth && vertexDepth < faceDepth) {
    winner = Winner::kVertex;
  } else if (line && lineDepth < faceDepth) {
    winner = Winner::kLine;
  } else if (face) {
    winner = Winner::kFace;
  } else {
    winner = line ? Winner::kLine : Winner::kVertex;
  }
  switch (winner) {
    case Winner::kVertex:
      *depth = vertexDepth;
      *outVertex = vertex;
      break;
    case Winner::kLine:
      *depth = lineDepth;
      *outLine = line;
      break;
    case Winner::kFace: *depth = faceDepth; break;
  }
  // The face is reported whichever element won, so a caller can receive it together with a vertex
  // or line. *depth belongs to the winner, and a losing vertex or line stays null.
  if (outFace) *outFace = face;
  const bool found = (outFace && *outFace) || (outLine && *outLine) || (outVertex && *outVertex);
  return found ? &mesh : nullptr;
}

// ---- the object's pick requests ----

CrMObject* PickInRect(CrMMeshObj& mesh, const CrVec3& c1, const CrVec3& c2, const CrVec3& rayStart,
                      const CrVec3& rayEnd, double* depth, bool whole) {
  *depth = kInfinity;
  // The whole-mesh request works on window points alone: the ray is not used and *depth stays
  // infinite even on success.
  if (whole) return AllVerticesInRect(mesh, c1, c2) ? &mesh : nullptr;
  if (!MayOverlapRect(mesh, c1, c2)) return nullptr;
  CrVec3 a, b;
  // The rectangle stays in window coordinates; only the ray is converted, because depths are
  // measured against vertex positions in the mesh's frame.
  RayIntoMesh(mesh, rayStart, rayEnd, &a, &b);
  double faceDepth = kInfinity, vertexDepth = kInfinity;
  CrMFace* face = PickFaceInRect(mesh, c1, c2, a, b, &faceDepth, nullptr);
  CrMVertex* vertex = PickVertexInRect(mesh, c1, c2, a, b, &vertexDepth);
  if (!face && !vertex) return nullptr;
  if (face && vertex) {
    *depth = vertexDepth < faceDepth ? vertexDepth : faceDepth;
  } else {
    *depth = face ? faceDepth : vertexDepth;
  }
  return &mesh;
}

CrMObject* PickAtPoint(CrMMeshObj& mesh, const CrVec3& p, const CrVec3& rayStart, const CrVec3& rayEnd, double* depth,
                       bool skipFaces, const CrPickSettings& settings) {
  *depth = kInfinity;
  if (!SurroundsPoint(mesh, p)) return nullptr;
  CrVec3 a, b;
  RayIntoMesh(mesh, rayStart, rayEnd, &a, &b);
  // Lines are tried only when faces are skipped or none is hit. Without a hint face, lines between
  // two faces then need to be on the outline unless seeThrough is set.
  if (!skipFaces && PickFaceAtPoint(mesh, p, a, b, depth, nullptr, settings)) return &mesh;
  bool onHint = false;
  if (PickLineNear(mesh, p, a, b, nullptr, depth, &onHint, nullptr, settings.seeThrough, settings)) return &mesh;
  return nullptr;
}

CrMObject* PickElements(CrMMeshObj& mesh, const CrVec3& p, const CrVec3& rayStart, const CrVec3& rayEnd, double* depth,
                        CrMVertex** outVertex, CrMLine** outLine, CrMFace** outFace, const CrPickSettings& settings) {
  CrVec3 a, b;
  RayIntoMesh(mesh, rayStart, rayEnd, &a, &b);
  return PickNearestElement(mesh, p, a, b, depth, outVertex, outLine, outFace, settings);
}

// ---- regions and components ----

void CollectVerticesInRegion(CrMMeshObj& mesh, const CrRgn& region, CrMPtrArray<CrMVertex>* out) {
  for (CrMVertex* v : *mesh.VertexList()) {
    if (!IsPickableVertex(v) || !InFront(v->Work().projected) || !region.ContainsPoint(v->Work().projected)) continue;
    // A failed append records the error and leaves a partial array, so the caller must check
    // CrFailed before using it.
    if (!out->AddOrFail(v)) return;
  }
}

void CollectLinesInRegion(CrMMeshObj& mesh, const CrRgn& region, const CrMPtrArray<CrMVertex>& vertices,
                          CrMPtrArray<CrMLine>* out) {
  // Marking the collected vertices makes each end test a single comparison instead of a search. It
  // overwrites the ids of those vertices, so marks from an earlier walk are lost.
  const int32_t mark = mesh.TakeFreshMark();
  for (CrMVertex* v : vertices) v->id = mark;
  for (CrMLine* line : *mesh.LineList()) {
    // The flags that IsPickableLine refuses are not checked here, so such lines are collected too.
    if (line->GetLinkFace() || !line->endA || !line->endB) continue;
    if (line->endA->id != mark || line->endB->id != mark) continue;
    const CrVec3& a = line->endA->Work().projected;
    const CrVec3& b = line->endB->Work().projected;
    const CrVec3 middle = {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5, (a.z + b.z) * 0.5};
    // Both ends can lie in a region with a notch while the line runs across the gap; the middle
    // point catches such lines.
    if (!region.ContainsPoint(middle)) continue;
    if (!out->AddOrFail(line)) return;
  }
}

void CollectInRegion(CrMMeshObj& mesh, const CrRgn& region, const CrMObject* object, CrMComponentList* list) {
  // A null object accepts any mesh; otherwise only the mesh that was asked for adds a record.
  if (object && object != &mesh) return;
  auto* record = new (std::nothrow) CrMComponentRecord(&mesh);
  if (!record) {
    CrSetNoMemory();
    return;
  }
  CollectVerticesInRegion(mesh, region, &record->vertices);
  if (!CrFailed()) CollectLinesInRegion(mesh, region, record->vertices, &record->lines);
  // The list takes over the record only when the append succeeds; on every other path it is
  // deleted here. A record that collected nothing is still appended.
  if (CrFailed() || !list->AddOrFail(record)) delete record;
}

// The caller must have stamped the lines and vertices that may be reached with oldId, and newId
// must differ from it. Changing an id to newId is what marks an element as done.
void FloodComponent(CrMMeshObj&, CrMVertex* v, int32_t oldId, int32_t newId, CrMComponentRecord* record) {
  // A work list instead of the call stack: a component can hold more vertices than the
  // stack has frames.
  CrMPtrArray<CrMVertex> pending;
  if (!pending.AddOrFail(v)) return;
  bool first = true;
  while (pending.Count() > 0) {
    CrMVertex* start = pending[pending.Count() - 1];
    pending.RemoveAt(pending.Count() - 1);
    // A vertex reached twice before its turn came is done the first time.
    if (!first && start->id == newId) continue;
    first = false;
    // Coincident vertices are taken as one unit, so the walk passes between lines that meet only
    // through a ring. Ring members are added whatever id they carry.
    start->ForEachInRing([&](CrMVertex* w) {
      if (!record->vertices.AddOrFail(w)) return false;
      w->id = newId;
      return w->ForEachLine([&](CrMLine* line, CrMLine*) {
        // This check keeps the walk to the candidate lines and also stops a line from being added
        // again from its other end.
        if (line->id != oldId) return true;
        if (!record->lines.AddOrFail(line)) return false;
        line->id = newId;
        CrMVertex* far = line->OtherEnd(w);
        // Two lines can queue the same far vertex before its turn comes, which is why the id is
        // checked again when it is taken out.
        if (far && far->id == oldId && !pending.AddOrFail(far)) return false;
        return true;
      });
    });
    if (CrFailed()) return;
  }
}

// p must be in the mesh's frame, since it is compared with vertex positions. Of v, line and face
// only the first non-null one supplies the starting faces; with none of them, distance alone
// decides.
void ReduceToNearestComponent(CrMMeshObj& mesh, const CrVec3& p, CrMComponentRecord* record, CrMVertex* v,
                              CrMLine* line, CrMFace* face) {
  CrMPtrArray<CrMFace> starts;
  if (v) {
    v->CollectFaces(&starts);
  } else if (line) {
    if (line->faceAB) starts.AddOrFail(line->faceAB);
    if (line->faceBA) starts.AddOrFail(line->faceBA);
  } else if (face) {
    starts.AddOrFail(face);
  }
  if (CrFailed()) return;
  // The count is fixed before the loop because partners are appended to the same array and must
  // not be expanded in turn.
  const int32_t direct = starts.Count();
  for (int32_t i = 0; i < direct; ++i) {
    CrMFace* partner = nullptr;
    CrMLine* sides[5];
    CrMVertex* corners[4];
    // When the face is half of a four-sided polygon, its other triangle joins the start, so all
    // four corners and sides get the same preference.
    if (CrGetFacePolygon(starts[i], &partner, sides, corners, nullptr, nullptr, nullptr) == 4 && partner &&
        !starts.Contains(partner) && !starts.AddOrFail(partner))
      return;
  }
  auto onStartFace = [&](auto test) {
    for (CrMFace* f : starts)
      if (test(f)) return true;
    return false;
  };

  // Two different marks are needed: one for elements still waiting, the other for those the flood
  // has taken.
  const int32_t oldId = mesh.TakeFreshMark();
  const int32_t newId = mesh.TakeFreshMark();
  CrMLine* nearLine = nullptr;
  double nearLineDistance = kInfinity;
  bool nearLineOnStart = false;
  for (CrMLine* l : record->lines) {
    // The line is stamped before its ends are checked, because the flood recognises the record's
    // lines by this id.
    l->id = oldId;
    if (!l->endA || !l->endB) continue;
    const double d = CrPointSegmentDist2(&p, &l->endA->position, &l->endB->position, nullptr);
    const bool onStart = onStartFace([&](CrMFace* f) { return FaceHasSide(f, l); });
    // Lying on a starting face outranks distance: a line on one at squared distance 9 beats a line
    // elsewhere at 1. Distance decides only between lines of equal standing.
    if ((onStart && !nearLineOnStart) || (onStart == nearLineOnStart && d < nearLineDistance)) {
      nearLine = l;
      nearLineDistance = d;
      nearLineOnStart = onStart;
    }
  }
  CrMVertex* nearVertex = nullptr;
  double nearVertexDistance = kInfinity;
  bool nearVertexOnStart = false;
  for (CrMVertex* w : record->vertices) {
    // This stamp is what allows the flood to continue through the vertex; the search for the
    // nearest one shares the same pass.
    w->id = oldId;
    const CrVec3 d = CrVecSub(w->position, p);
    const double distance = CrVecDot(d, d);
    const bool onStart = onStartFace([&](CrMFace* f) { return FaceHasCorner(f, w); });
    if ((onStart && !nearVertexOnStart) || (onStart == nearVertexOnStart && distance < nearVertexDistance)) {
      nearVertex = w;
      nearVertexDistance = distance;
      nearVertexOnStart = onStart;
    }
  }
  // The nearest line serves only when the record has no vertices. With neither, the record is left
  // as it is.
  CrMVertex* from = nearVertex ? nearVertex : nearLine ? nearLine->endA : nullptr;
  if (!from) return;
  // The result is gathered in a separate record, so a failure part way leaves the caller's record
  // unchanged.
  CrMComponentRecord flood(&mesh);
  FloodComponent(mesh, from, oldId, newId, &flood);
  if (CrFailed()) return;
  record->lines = std::move(flood.lines);
  record->vertices = std::move(flood.vertices);
}
