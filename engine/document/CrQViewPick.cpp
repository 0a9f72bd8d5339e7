// Picking through a view: the document's objects and mesh elements along the rays of
// window pixels, and fitting a view to the document's objects.
#include "engine/document/CrQViewPick.h"

#include <algorithm>
#include <cmath>

#include "engine/base/CrOSUtils.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/document/DocumentQueries.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/PartCommands.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMWireObj.h"
#include "engine/model/LineStyle.h"
#include "engine/view/CrQView.h"

namespace {

// A window coordinate truncated toward zero to a 16-bit pixel coordinate.
int32_t PixelCoordinate(double v) {
  // NaN is the one value that differs from itself. It has to be caught here because clamp would
  // pass it through, and converting NaN to an integer is undefined.
  if (!(v == v)) return 0;
  // Clamping comes before the cast so that the value fits: 40000.0 gives 32767, and -3.7 gives -3.
  return static_cast<int32_t>(std::clamp(v, -32768.0, 32767.0));
}

uint32_t PixelOf(double x, double y) { return CrPackWindowPixel(PixelCoordinate(x), PixelCoordinate(y)); }

// t is 0 at a and 1 at b and is not clamped, so a t outside that range gives a point beyond the
// ends.
CrVec3 PointAt(const CrVec3& a, const CrVec3& b, double t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

// The distance from p to the box (0 inside it).
double DistanceToBox(const CrBox& box, const CrVec3& p) {
  // Along one axis at most one difference is positive. With min 2 and max 5, p at 7 gives 2, p at
  // 1 gives 1, and p at 4 gives 0.
  const double dx = std::max({box.min.x - p.x, 0.0, p.x - box.max.x});
  const double dy = std::max({box.min.y - p.y, 0.0, p.y - box.max.y});
  const double dz = std::max({box.min.z - p.z, 0.0, p.z - box.max.z});
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// A hit this much of its object's size away from the object's box is not on the object.
constexpr double kOffObjectShare = 0.1;
// A bone is under the pixel when its middle is this near in x and in y.
constexpr double kBoneMiddleReach = 4.0;

}  // namespace

// ---- rays and meshes ----

bool CrQViewPick::BuildRay(uint32_t pixel, Ray* ray) {
  // PreparePick runs before the view is asked for the ray. A false result means a missing view or
  // document or a set error, and the caller must then not use the ray.
  if (!view_ || !document_) return false;
  view_->PreparePick();
  view_->WindowPointToRay(pixel, &ray->nearPoint, &ray->farPoint);
  return !CrErrorSet();
}

// Fills two parallel arrays: toModel[m] places meshes[m]. Part flags are tested on the document's
// direct children, and the wire object is skipped. After a false result the arrays may differ in
// length, so callers give up at once.
bool CrQViewPick::CollectPickMeshes(CrMMeshArray* meshes, CrMArray<CrMatrix>* toModel) {
  CrMatrix documentTransform;
  document_->GetTransform(&documentTransform);
  const int32_t n = document_->GetChildCount();
  for (int32_t i = 0; i < n; ++i) {
    CrMObject* child = document_->GetChild(i);
    if (child->GetKind() == kCrObjWire || !IsObjectPartShownAndEnabled(*document_, child)) continue;
    // Collecting appends to the array, so this marks where the child's own meshes begin. With 3
    // meshes already there and 2 added, matrices are made for indices 3 and 4.
    const int32_t first = meshes->Count();
    document_->CollectMeshObjects(child, meshes);
    if (CrFailed()) return false;
    for (int32_t m = first; m < meshes->Count(); ++m) {
      CrMatrix toDocument, whole;
      GetObjectDocTransform(*document_, (*meshes)[m], &toDocument, nullptr);
      // The mesh's frame to the document's, then the document's own placement.
      CrMatMultiply(&documentTransform, &toDocument, &whole);
      if (!toModel->AddOrFail(whole)) return false;
    }
  }
  return true;
}

// Stores a successful pick in hit_ and makes this view the document's current one. Callers run it
// after their last rejection test, so a failed pick changes neither. t must be a parameter of the
// same ray, because the hit point is computed from both.
void CrQViewPick::Record(CrQPickKind kind, CrMObject* object, CrMElement* element, const Ray& ray, double t) {
  hit_.kind = kind;
  hit_.object = object;
  hit_.element = element;
  hit_.t = t;
  hit_.point = PointAt(ray.nearPoint, ray.farPoint, t);
  document_->SetCurrentView(view_);
}

// ---- object picks ----

CrMObject* CrQViewPick::PickSurface(uint32_t pixel, CrVec3* point, const CrPickOptions& options) {
  Ray ray;
  if (!BuildRay(pixel, &ray)) return nullptr;
  double t = 0.0;
  CrMObject* object = PickNearestA(*document_, &ray.nearPoint, &ray.farPoint, &t, options);
  // An error raised during the search discards even a found object, and point stays unwritten.
  if (!object || CrErrorSet()) return nullptr;
  Record(CrQPickKind::kObject, object, nullptr, ray, t);
  if (point) *point = hit_.point;
  return object;
}

// outPixel receives the unpacked pixel coordinates before the pick runs, so it is filled even when
// nothing is hit.
CrMObject* CrQViewPick::PickRay(uint32_t pixel, CrVec3* outPixel, CrVec3* point) {
  if (outPixel) {
    int32_t x = 0, y = 0;
    CrUnpackWindowPixel(pixel, &x, &y);
    *outPixel = {static_cast<double>(x), static_cast<double>(y), 0.0};
  }
  return PickSurface(pixel, point, {});
}

// Makes the same search as PickSurface but does not call it, because PickSurface would record the
// hit before the distance test below could reject it.
CrMObject* CrQViewPick::PickPointOnObject(uint32_t pixel, CrVec3* point) {
  Ray ray;
  if (!BuildRay(pixel, &ray)) return nullptr;
  double t = 0.0;
  CrMObject* object = PickNearestA(*document_, &ray.nearPoint, &ray.farPoint, &t, {});
  if (!object || CrErrorSet()) return nullptr;
  // The object's own size measures how far off it a point may lie: a tenth of its box's
  // diagonal, whatever the view's scale.
  const CrVec3 at = PointAt(ray.nearPoint, ray.farPoint, t);
  CrBox box;
  ModelBox(document_, object, &box);
  // An empty box gives no size to measure the distance against, so the hit is refused.
  if (CrFailed() || box.empty) return nullptr;
  // With a box diagonal of 50, a point up to 5 units outside the box is still accepted.
  if (DistanceToBox(box, at) > kOffObjectShare * CrPointDistance(&box.min, &box.max)) return nullptr;
  Record(CrQPickKind::kObject, object, nullptr, ray, t);
  if (point) *point = hit_.point;
  return object;
}

// Tells the search when the view is in wire display, where faces are not drawn. view_ is tested
// here because BuildRay, which also checks it, has not run yet.
CrMObject* CrQViewPick::PickPointOnSurface(uint32_t pixel, CrVec3* point) {
  const bool facesNotDrawn = view_ && view_->GetDisplayMode() == CrDisplayMode::kWire;
  return PickSurface(pixel, point, {.facesNotDrawn = facesNotDrawn});
}

CrMObject* CrQViewPick::PickBetweenPoints(const double a[2], const double b[2], CrVec3* point, uint32_t* outPixel) {
  if (outPixel) *outPixel = CrPackWindowPixel(0, 0);
  // The midpoint is cut to a whole pixel: (10, 20) and (21, 30) give (15.5, 25), which picks pixel
  // (15, 25).
  return PickRay(PixelOf((a[0] + b[0]) * 0.5, (a[1] + b[1]) * 0.5), nullptr, point);
}

// Tries the given points first, then points between them from coarse to fine, and stops at the
// first hit. Level 1 tries the middle of each segment, level 2 the quarters, level 3 the odd
// eighths. With levels at 0 or less just the given points are tried. outPixel is written on a hit
// alone.
CrMObject* CrQViewPick::PickAlongPolyline(const double (*points)[2], int32_t count, int32_t levels, bool closed,
                                          CrVec3* point, uint32_t* outPixel) {
  if (!points || count <= 0) return nullptr;
  auto tryAt = [&](double x, double y) -> CrMObject* {
    const uint32_t pixel = PixelOf(x, y);
    CrMObject* object = PickPointOnSurface(pixel, point);
    if (object && outPixel) *outPixel = pixel;
    return object;
  };
  for (int32_t i = 0; i < count; ++i) {
    if (CrMObject* object = tryAt(points[i][0], points[i][1])) return object;
    // A null from tryAt can be a miss or an error. A miss goes on to the next point, an error ends
    // the search.
    if (CrErrorSet()) return nullptr;
  }
  // A closed line adds the segment from the last point back to the first: 4 points make 4 segments
  // when closed and 3 when open. A single open point makes none.
  const int32_t segments = closed ? count : count - 1;
  // Deeper levels than the pixels can tell apart only repeat points.
  levels = std::min(levels, 16);
  for (int32_t level = 1; level <= levels; ++level) {
    const int32_t m = 1 << level;
    for (int32_t s = 0; s < segments; ++s) {
      const double* a = points[s];
      const double* b = points[(s + 1) % count];
      for (int32_t k = 1; k < m; ++k) {
        // The middle was tried at level 1, so m = 4 skips k = 2 and m = 8 skips k = 4. m = 2 is
        // exempt because m / 2 is then 1, which divides every k, and the middle would never be
        // tried.
        if (m > 2 && k % (m / 2) == 0) continue;
        // Points of an earlier level: every even k was tried at the level before.
        if (level > 1 && k % 2 == 0) continue;
        const double f = static_cast<double>(k) / m;
        if (CrMObject* object = tryAt(a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f)) return object;
        if (CrErrorSet()) return nullptr;
      }
    }
  }
  return nullptr;
}

// Takes each eligible child that has at least one mesh vertex projected into the rectangle. Edges
// or faces that cross it without a vertex inside do not count. After a failure out may already
// hold some children.
bool CrQViewPick::PickObjectsInRect(const double a[2], const double b[2], CrMObjectArray* out) {
  Ray ray;
  // The ray itself is not used further. The call checks the view and document and prepares the
  // view before GetPickTransform.
  if (!BuildRay(PixelOf((a[0] + b[0]) * 0.5, (a[1] + b[1]) * 0.5), &ray)) return false;
  // The two corners may come in any order, so the sides are sorted first.
  const double left = std::min(a[0], b[0]), right = std::max(a[0], b[0]);
  const double top = std::min(a[1], b[1]), bottom = std::max(a[1], b[1]);
  CrMatrix pick;
  view_->GetPickTransform(&pick);
  if (CrFailed()) return false;
  bool any = false;
  const int32_t n = document_->GetChildCount();
  for (int32_t i = 0; i < n; ++i) {
    CrMObject* child = document_->GetChild(i);
    if (child->GetKind() == kCrObjWire || !IsObjectPartShownAndEnabled(*document_, child)) continue;
    CrMMeshArray meshes;
    document_->CollectMeshObjects(child, &meshes);
    if (CrFailed()) return false;
    bool inside = false;
    for (int32_t m = 0; m < meshes.Count() && !inside; ++m) {
      CrMatrix toDocument, documentTransform, toModel, toWindow;
      GetObjectDocTransform(*document_, meshes[m], &toDocument, nullptr);
      document_->GetTransform(&documentTransform);
      CrMatMultiply(&documentTransform, &toDocument, &toModel);
      // The right-hand matrix applies first: mesh to document, document placement, then window.
      CrMatMultiply(&pick, &toModel, &toWindow);
      for (CrMVertex* v = meshes[m]->VertexList()->First(); v && !inside; v = static_cast<CrMVertex*>(v->next)) {
        CrVec3 w;
        CrProjectPoint(&toWindow, &v->position, &w);
        // Points on the border count as inside, and a point with negative window depth is left
        // out. The first vertex inside ends both loops for this child.
        inside = w.z >= 0.0 && w.x >= left && w.x <= right && w.y >= top && w.y <= bottom;
      }
    }
    if (!inside) continue;
    if (!out->AddOrFail(child)) return false;
    any = true;
  }
  if (any) document_->SetCurrentView(view_);
  return any;
}

// Intersects the pixel's ray with a plane perpendicular to the guide axis. Unlike the object
// picks, it writes point without a null test, so the caller must supply it.
bool CrQViewPick::PickOnGuidePlane(uint32_t pixel, CrVec3* point) {
  Ray ray;
  if (!BuildRay(pixel, &ray)) return false;
  const int32_t axis = view_->GetGuideAxis();
  if (axis < 1 || axis > 3) return false;
  CrVec3 normal = {0.0, 0.0, 0.0};
  CrVec3 through = {0.0, 0.0, 0.0};
  // The pointer array lets the axis number choose the component: axis 3 sets normal.z to 1.
  double* normalAxis[3] = {&normal.x, &normal.y, &normal.z};
  *normalAxis[axis - 1] = 1.0;
  CrMWireObj* wire = document_->GetWireObj();
  // The plane runs through the origin unless this case moves it to the low side of the wire
  // object's box. For axis 3 and a box whose lowest z is -20, it becomes z = -20.
  if (view_->GetAxisView() == -1 && wire) {
    CrBox box;
    ModelBox(document_, wire, &box);
    if (CrFailed()) return false;
    if (!box.empty) {
      const double lowest[3] = {box.min.x, box.min.y, box.min.z};
      double* throughAxis[3] = {&through.x, &through.y, &through.z};
      *throughAxis[axis - 1] = lowest[axis - 1];
    }
  }
  CrVec3 crossing;
  if (CrIntersectRayPlane(&ray.nearPoint, &ray.farPoint, &normal, &through, &crossing) == -1) return false;
  const double t = CrSegmentParam(ray.nearPoint, ray.farPoint, crossing);
  Record(CrQPickKind::kPlane, nullptr, nullptr, ray, t);
  *point = crossing;
  // Record computed the point from t, which can differ from the crossing by rounding. Storing the
  // crossing again keeps hit_.point equal to what the caller gets.
  hit_.point = crossing;
  return true;
}

// ---- element picks ----

CrMElement* CrQViewPick::PickElement(uint32_t pixel, CrVec3* point, double tolerance) {
  Ray ray;
  if (!BuildRay(pixel, &ray)) return nullptr;
  CrMElement* result = nullptr;
  // The loop runs once. Its breaks lead every exit from the body to the flag reset below it.
  do {
    // The tolerance: that many pixels (of the shown picture) at the near and the
    // far end of the ray.
    int32_t x = 0, y = 0;
    CrUnpackWindowPixel(pixel, &x, &y);
    CrVec3 sideNear, sideFar;
    // The ray runs through the pixel's centre at x + 0.5, so x + 1.5 is the centre of the next
    // pixel. The gap between the two rays is the width of one pixel at the near and far ends.
    view_->WindowPointToRayF(x + 1.5, y + 0.5, &sideNear, &sideFar);
    if (CrErrorSet()) break;
    // A tolerance of 3 with a factor of 2 becomes 6 window pixels, and the two pick radii are six
    // times the one-pixel gap at their ends.
    const double pixels = tolerance * gEngine.pickPixelFactor;
    CrMPickRay pickRay = {ray.nearPoint, ray.farPoint, CrPointDistance(&ray.nearPoint, &sideNear) * pixels,
                          CrPointDistance(&ray.farPoint, &sideFar) * pixels};

    CrMMeshArray meshes;
    CrMArray<CrMatrix> toModel;
    if (!CollectPickMeshes(&meshes, &toModel)) break;

    // The face in front of everything along the ray.
    CrMFace* front = nullptr;
    CrMMeshObj* frontMesh = nullptr;
    double frontT = 1.0;
    for (int32_t m = 0; m < meshes.Count(); ++m) {
      double t = 0.0;
      CrMFace* face = meshes[m]->PickFace(&toModel[m], ray.nearPoint, ray.farPoint, &t);
      // The smallest t wins across meshes, and equal values keep the mesh found first. The t
      // values compare directly because they all measure the same ray.
      if (face && (!front || t < frontT)) {
        front = face;
        frontMesh = meshes[m];
        frontT = t;
      }
    }

    // Vertices and lines that the front face does not hide: no farther than it by more
    // than twice the tolerance there.
    const double length = CrPointDistance(&ray.nearPoint, &ray.farPoint);
    // With no face in front, vertices and lines along the whole ray are eligible.
    double limit = 1.0;
    if (front && length > 0.0) {
      const double radius = pickRay.nearRadius + (pickRay.farRadius - pickRay.nearRadius) * frontT;
      // The radius is a distance and is divided by the ray's length to become a share of t. With
      // radii 1 and 3, frontT 0.5 and length 100, the radius is 2 and the limit is 0.5 + 4 / 100 =
      // 0.54.
      limit = frontT + 2.0 * radius / length;
    }
    CrMMeshPickHits best;
    CrMMeshObj* vertexMesh = nullptr;
    CrMMeshObj* lineMesh = nullptr;
    for (int32_t m = 0; m < meshes.Count(); ++m) {
      // The copy carries the best hits so far into the next mesh. A pointer that differs after the
      // call therefore came from this mesh, and vertexMesh or lineMesh follows it.
      CrMMeshPickHits hits = best;
      meshes[m]->PickVertexOrLine(&toModel[m], pickRay, limit, meshes[m] == frontMesh ? front : nullptr, &hits);
      if (hits.vertex != best.vertex) vertexMesh = meshes[m];
      if (hits.line != best.line) lineMesh = meshes[m];
      best = hits;
    }

    // A vertex goes before a line and a line before the face, even when the face is nearer.
    // Otherwise a surface just in front of a corner would make the corner impossible to pick.
    if (best.vertex) {
      Record(CrQPickKind::kVertex, vertexMesh, best.vertex, ray, best.vertexT);
      result = best.vertex;
    } else if (best.line) {
      Record(CrQPickKind::kLine, lineMesh, best.line, ray, best.lineT);
      result = best.line;
    } else if (front) {
      Record(CrQPickKind::kFace, frontMesh, front, ray, frontT);
      result = front;
    }
  } while (false);
  gEngine.smoothPickFlag = 0;
  if (result && point) *point = hit_.point;
  return result;
}

// Measures the tolerance in the window, where PickElement uses radii around the ray. Each mesh
// offers its best element, and the smallest depth decides between meshes.
CrMElement* CrQViewPick::PickElementOnScreen(uint32_t pixel, CrVec3* point, const CrPickSettings& settings) {
  // The smooth-surface flag holds only while the pick runs.
  struct ClearSmoothFlag {
    ~ClearSmoothFlag() { gEngine.smoothPickFlag = 0; }
  } clearSmoothFlag;
  Ray ray;
  if (!BuildRay(pixel, &ray)) return nullptr;
  CrMatrix pick;
  view_->GetPickTransform(&pick);
  if (CrErrorSet()) return nullptr;
  CrMMeshArray meshes;
  CrMArray<CrMatrix> toModel;
  if (!CollectPickMeshes(&meshes, &toModel)) return nullptr;
  // The tolerance in window units: pixels of the shown picture, enlarged with it.
  CrPickSettings scaled = settings;
  scaled.tolerance *= gEngine.pickPixelFactor;
  int32_t x = 0, y = 0;
  CrUnpackWindowPixel(pixel, &x, &y);
  // The ray runs through the pixel's centre; so does the window point.
  const CrVec3 at = {x + 0.5, y + 0.5, 0.0};
  CrMElement* best = nullptr;
  CrQPickKind bestKind = CrQPickKind::kNone;
  CrMMeshObj* bestMesh = nullptr;
  double bestDepth = 0.0;
  for (int32_t m = 0; m < meshes.Count(); ++m) {
    CrMatrix toWindow, fromModel;
    CrMatMultiply(&pick, &toModel[m], &toWindow);
    // PickNearestElement receives the window point but no window matrix, so the vertices must be
    // projected before it is called.
    ProjectVertices(*meshes[m], toWindow);
    // A ray parameter stays the same in the mesh's frame.
    CrMatInverse(&toModel[m], &fromModel);
    CrVec3 a, b;
    // Both ray ends are moved into the mesh's frame. Depths from differently placed meshes stay
    // comparable, and the winning depth can go to Record with the original ray.
    CrTransformPoint(&fromModel, &ray.nearPoint, &a);
    CrTransformPoint(&fromModel, &ray.farPoint, &b);
    double depth = 0.0;
    CrMVertex* vertex = nullptr;
    CrMLine* line = nullptr;
    CrMFace* face = nullptr;
    if (!PickNearestElement(*meshes[m], at, a, b, &depth, &vertex, &line, &face, scaled)) continue;
    // The comparison is strict, so at equal depth the earlier mesh keeps the pick.
    if (best && !(depth < bestDepth)) continue;
    bestDepth = depth;
    bestMesh = meshes[m];
    if (vertex) {
      best = vertex;
      bestKind = CrQPickKind::kVertex;
    } else if (line) {
      best = line;
      bestKind = CrQPickKind::kLine;
    } else {
      best = face;
      bestKind = CrQPickKind::kFace;
    }
  }
  if (!best) return nullptr;
  Record(bestKind, bestMesh, best, ray, bestDepth);
  if (point) *point = hit_.point;
  return best;
}

// For a vertex hit, gives two window points: the hit point on the ray and the vertex itself, which
// can differ by up to the pick tolerance. For a line or face the element is returned and both
// outputs stay unwritten.
CrMElement* CrQViewPick::PickElementWindowPoints(uint32_t pixel, CrVec3* hitWindow, CrVec3* vertexWindow) {
  CrVec3 point;
  CrMElement* element = PickElement(pixel, &point);
  if (!element || hit_.kind != CrQPickKind::kVertex) return element;
  CrMatrix pick;
  view_->GetPickTransform(&pick);
  if (CrFailed()) return nullptr;
  CrMatrix toDocument, documentTransform, toModel;
  GetObjectDocTransform(*document_, hit_.object, &toDocument, nullptr);
  document_->GetTransform(&documentTransform);
  CrMatMultiply(&documentTransform, &toDocument, &toModel);
  CrVec3 position;
  CrTransformPoint(&toModel, &static_cast<CrMVertex*>(element)->position, &position);
  if (hitWindow) CrProjectPoint(&pick, &point, hitWindow);
  if (vertexWindow) CrProjectPoint(&pick, &position, vertexWindow);
  return element;
}

// ---- picks of the modelling tools ----

CrMObject* CrQViewPick::PickWithDocumentHook(uint32_t pixel, bool single, int32_t* count) {
  // Set first so that each early return below reports no object.
  if (count) *count = 0;
  Ray ray;
  if (!BuildRay(pixel, &ray)) return nullptr;
  double t = 0.0;
  CrMObject* object = PickNearestA(*document_, &ray.nearPoint, &ray.farPoint, &t, {});
  if (!object || CrErrorSet()) return nullptr;
  // The hook answers with the nearest object alone, so a pick that wants a single object
  // never meets more than one.
  static_cast<void>(single);
  if (count) *count = 1;
  Record(CrQPickKind::kObject, object, nullptr, ray, t);
  return object;
}

// code carries the question in and the answer out. If the pick raises an error it is not answered.
// Questions 0, 5 and 6 have their own answers, while 2 and 3 are meant for bones and otherwise
// fall through to the test at the end.
CrMObject* CrQViewPick::ClassifyBonePick(uint32_t pixel, int32_t* code, uint8_t* rootFlag) {
  CrVec3 point;
  const int32_t asked = *code;
  // Question 6 is asked as 5 first. If a line was hit, bits 16 to 23 of its flags replace the
  // answer: flags of 0x00120000 give 18.
  if (asked == 6) {
    *code = 5;
    CrMObject* object = ClassifyBonePick(pixel, code, rootFlag);
    // object is null when the inner pick found nothing, which keeps a line left in hit_ by an
    // earlier pick from being read here.
    if (hit_.kind == CrQPickKind::kLine && object && hit_.element)
      *code = static_cast<int32_t>((static_cast<CrMLine*>(hit_.element)->flags >> 16) & 0xff);
    return object;
  }
  CrMElement* element = PickElement(pixel, &point);
  if (CrErrorSet()) return nullptr;
  // A pick that finds nothing leaves the last hit as it was: only a found element counts.
  CrMObject* object = element ? hit_.object : nullptr;
  auto* vertex = element && hit_.kind == CrQPickKind::kVertex ? static_cast<CrMVertex*>(element) : nullptr;
  auto* line = element && hit_.kind == CrQPickKind::kLine ? static_cast<CrMLine*>(element) : nullptr;
  auto* bones = object && object->IsBoneObject() ? static_cast<CrMBoneObj*>(object) : nullptr;

  // The answer is 0 for nothing, 1 for a vertex, 2 for a line and 3 for a face. This is the one
  // question that writes rootFlag.
  if (asked == 0) {
    *code = !element ? 0 : vertex ? 1 : line ? 2 : 3;
    if (rootFlag) *rootFlag = vertex && (vertex->flags & CrMBoneObj::kRootJoint) ? 1 : 0;
    return object;
  }
  if ((asked == 2 || asked == 3) && line && bones) {
    // The middle of the bone's two joints, where the document shows them.
    CrMatrix toDocument, documentTransform, toModel;
    GetObjectDocTransform(*document_, bones, &toDocument, nullptr);
    document_->GetTransform(&documentTransform);
    CrMatMultiply(&documentTransform, &toDocument, &toModel);
    const CrVec3 middle = PointAt(line->endA->position, line->endB->position, 0.5);
    CrVec3 modelMiddle, window;
    CrTransformPoint(&toModel, &middle, &modelMiddle);
    view_->ProjectToWindowF(modelMiddle, &window);
    if (CrErrorSet()) return nullptr;
    int32_t x = 0, y = 0;
    CrUnpackWindowPixel(pixel, &x, &y);
    // The reach is a square around the pixel and excludes its edge: with x = 100, a middle at
    // 103.9 counts and one at 104 does not.
    if (std::fabs(window.x - x) < kBoneMiddleReach && std::fabs(window.y - y) < kBoneMiddleReach) {
      *code = 4;
      return bones;
    }
    // Without the bone object's flag, code keeps the value that was asked, 2 or 3.
    if (bones->GetFlag()) *code = 2;
    return object;
  }
  if ((asked == 2 || asked == 3) && vertex && bones) {
    if (bones->GetFlag()) *code = 1;
    return object;
  }
  // The answer is 0 for nothing, 1 for a vertex with a usable line, 2 for a usable line, and 10 if
  // that line has colour class 1. Faces and unusable elements give 3.
  if (asked == 5) {
    if (!element) {
      *code = 0;
    } else if (vertex) {
      *code = CrVertexHasUsableLine(vertex) ? 1 : 3;
    } else if (line) {
      *code = !CrIsBoneLineUsable(line) ? 3 : CrLineHasColourClass(line, 1) ? 10 : 2;
    } else {
      *code = 3;
    }
    return object;
  }
  *code = line && (!line->faceAB || !line->faceBA) ? 2 : 0;
  // Other questions end here, as do 2 and 3 when no bone line or joint was hit. The answer is 2
  // for a line that lacks a face on at least one side, otherwise 0.
  return object;
}

// Collects the elements of the pickable meshes that lie in a window region. It needs no ray, so it
// makes the checks and the PreparePick call of BuildRay itself. hit_ is not changed.
bool CrQViewPick::PickInRegion(const CrRgn& region, CrMComponentList* out) {
  if (!view_ || !document_) return false;
  view_->PreparePick();
  CrMatrix pick;
  view_->GetPickTransform(&pick);
  if (CrErrorSet()) return false;
  CrMMeshArray meshes;
  CrMArray<CrMatrix> toModel;
  if (!CollectPickMeshes(&meshes, &toModel)) return false;
  bool any = false;
  for (int32_t m = 0; m < meshes.Count(); ++m) {
    CrMatrix toWindow;
    CrMatMultiply(&pick, &toModel[m], &toWindow);
    ProjectVertices(*meshes[m], toWindow);
    // out may hold entries from before this call, so the index marks where this mesh's entries
    // start. Old entries must not make the result true.
    const int32_t before = out->Count();
    CollectInRegion(*meshes[m], region, nullptr, out);
    if (CrFailed()) return false;
    for (int32_t i = before; i < out->Count(); ++i)
      any = any || (*out)[i]->vertices.Count() > 0 || (*out)[i]->lines.Count() > 0;
  }
  if (any) document_->SetCurrentView(view_);
  return any;
}

bool CrQViewPick::PickInViewportRegion(CrMComponentList* out) {
  if (!view_) return false;
  const platform::Rect rect = view_->GetViewportRect();
  // Converted to double before subtracting, so extreme edges cannot overflow an integer. Edges at
  // 100 and 900 give a width of 800.
  const double w = static_cast<double>(rect.right) - rect.left;
  const double h = static_cast<double>(rect.bottom) - rect.top;
  // The corners are relative to the viewport's own top left, not its place in the window. They go
  // round the border in order, so the polygon does not cross itself.
  const double corners[4][2] = {{0.0, 0.0}, {w, 0.0}, {w, h}, {0.0, h}};
  return PickInPolygonRegion(corners, 4, out);
}

bool CrQViewPick::PickInPolygonRegion(const double (*points)[2], int32_t count, CrMComponentList* out) {
  // Fewer than three points enclose no area. out is tested here because PickInRegion uses it
  // without a test.
  if (!points || count < 3 || !out) return false;
  CrMVec3Array corners;
  for (int32_t i = 0; i < count; ++i)
    if (!corners.AddOrFail({points[i][0], points[i][1], 0.0})) return false;
  CrRgn region;
  if (!region.CreateFromPolygon(count, corners)) {
    CrSetNoMemory();
    return false;
  }
  return PickInRegion(region, out);
}

// ---- fitting ----

void CrQViewPick::ModelBox(CrMDocObj* document, CrMObject* object, CrBox* out) {
  // Marked empty first, so every early return hands back an empty box that callers can test.
  out->empty = 1;
  if (!document || !object) return;
  CrBox local;
  object->GetLocalBox(&local);
  if (CrFailed() || local.empty) return;
  CrMatrix toDocument, documentTransform, toModel;
  // The document needs no step into its own frame. The identity leaves its placement to be applied
  // once, by the multiplication below.
  if (object == document) {
    CrMatIdentity(&toDocument);
  } else {
    GetObjectDocTransform(*document, object, &toDocument, nullptr);
  }
  document->GetTransform(&documentTransform);
  CrMatMultiply(&documentTransform, &toDocument, &toModel);
  CrBoxTransform(&local, &toModel, out);
}

// A missing document or object, or one with an empty box, still reaches FitToBox as an empty box.
// An error leaves the view as it was.
void CrQViewPick::FitToObject(CrQView* view, CrMDocObj* document, CrMObject* object) {
  if (!view) return;
  CrBox box;
  ModelBox(document, object, &box);
  if (CrFailed()) return;
  view->FitToBox(box);
}

void CrQViewPick::FitToMeshes(CrQView* view, CrMDocObj* document) {
  if (!view || !document) return;
  CrMMeshArray meshes;
  document->CollectMeshObjects(document, &meshes);
  if (CrFailed()) return;
  CrBox all;
  // The union starts from an empty box and grows in place. If no mesh is collected, FitToBox
  // receives it still empty.
  all.empty = 1;
  for (CrMMeshObj* mesh : meshes) {
    CrBox box;
    ModelBox(document, mesh, &box);
    // An error at one mesh abandons the whole fit, so the view is not fitted to part of the
    // meshes.
    if (CrFailed()) return;
    CrBoxUnion(&all, &box, &all);
  }
  view->FitToBox(all);
}
