#pragma once
// Picking: what lies under a window pixel of a view, asked of the document's objects
// along the pixel's ray. The view (engine/view) turns pixels into rays and model points
// into pixels; this class stands above the model and walks the document with those rays,
// so that the view never needs to know the objects it shows.
//
// Window coordinates are the view's: pixels of the whole output (of the enlarged picture
// when the view supersamples), y from the top. A packed pixel holds x in its low and y in
// its high 16 bits (CrPackWindowPixel).
//
// Only objects of parts that are shown and enabled are picked; the guide line object
// never is. Element picks take the nearest face that the ray meets, and prefer to it a
// vertex, then a line, within kElementTolerance pixels of the ray that the face does not
// hide. Every pick records its hit (LastHit) and makes the view the document's current
// view; a pick that finds nothing records nothing. Every pick first builds the ray: when
// the engine error state is set afterwards it answers null without asking the document.
#include <cstdint>

#include "engine/base/CrMUtils.h"
#include "engine/document/CrMDocObj.h"
#include "engine/model/LineStyle.h"
#include "engine/modeling/selection/ElementPicking.h"

class CrMElement;
class CrMFace;
class CrMLine;
class CrMMeshObj;
class CrMVertex;
class CrQView;

// CrIsBoneLineUsable and CrVertexHasUsableLine live with the colour classes
// (engine/model/LineStyle.h).

enum class CrQPickKind : int32_t { kNone = 0, kVertex = 1, kLine = 2, kFace = 3, kObject = 4, kPlane = 5 };

// One recorded hit.
struct CrQPickHit {
  CrQPickKind kind = CrQPickKind::kNone;
  CrMObject* object = nullptr;     // the object hit (a mesh for element hits)
  CrMElement* element = nullptr;   // the vertex, line or face for element hits
  CrVec3 point = {0.0, 0.0, 0.0};  // model space, on the ray
  double t = 0.0;                  // along the ray: 0 at its near, 1 at its far point
};

class CrQViewPick {
 public:
  // Vertices and lines this many pixels from the ray are under the pixel.
  static constexpr double kElementTolerance = 4.0;

  CrQViewPick(CrQView* view, CrMDocObj* document) : view_(view), document_(document) {}

  // The object that the ray of the pixel meets first (a face of one of its meshes), or
  // null; the point where it meets it goes to point. With outPixel, the pixel's
  // coordinates go there as (x, y, 0) first.
  CrMObject* PickRay(uint32_t pixel, CrVec3* outPixel, CrVec3* point);
  // The object hit first along the ray and the point on it. A point farther from the
  // object's box than a tenth of the box's diagonal is no point on the object: the hit is
  // refused (null, nothing recorded).
  CrMObject* PickPointOnObject(uint32_t pixel, CrVec3* point);
  // The point where the ray meets an object's surface; the object is the answer. In the
  // view's display mode 0 (nothing drawn) the document's hooks are told so.
  CrMObject* PickPointOnSurface(uint32_t pixel, CrVec3* point);
  // The vertex, line or face under the pixel (see above) and the point on the ray where
  // it lies; null when there is none.
  CrMElement* PickElement(uint32_t pixel, CrVec3* point, double tolerance = kElementTolerance);
  // PickRay at the pixel midway between two window points (truncated); the out pixel is
  // (0, 0).
  CrMObject* PickBetweenPoints(const double a[2], const double b[2], CrVec3* point, uint32_t* outPixel);
  // PickPointOnSurface at each corner of a polyline, then at ever finer points along its
  // segments (level l tries the points k / 2^l of each segment that no earlier level
  // tried; the closing segment only when closed). The first hit wins: its point and
  // pixel are returned. Null when nothing is hit.
  CrMObject* PickAlongPolyline(const double (*points)[2], int32_t count, int32_t levels, bool closed, CrVec3* point,
                               uint32_t* outPixel);
  // Appends every usable object with a vertex whose pixel lies in the rectangle of the two
  // corners (inclusive). False when nothing was appended or a failure is recorded (no
  // memory: recorded).
  bool PickObjectsInRect(const double a[2], const double b[2], CrMObjectArray* out);
  // Where the ray meets the plane across the view's guide axis (1 x, 2 y, 3 z): through
  // the origin in an axis view, otherwise through the guide line object's lowest point on
  // that axis. False when the ray runs along the plane or the error state is set.
  bool PickOnGuidePlane(uint32_t pixel, CrVec3* point);
  // The modelling tools' element pick, by the window's own rules (ElementPicking): every
  // shown mesh's vertices are projected with the pick transform, and each mesh answers
  // with its vertex, line or face under the pixel's centre (a mesh whose vertices do not
  // reach past the pixel on every side answers nothing); the nearest answer along the ray
  // wins. settings.tolerance counts pixels of the shown picture. The drag trackers keep
  // PickElement, whose reach is a radius round the ray and which finds lone skeleton
  // lines and a mesh's outermost corners that these rules pass over.
  CrMElement* PickElementOnScreen(uint32_t pixel, CrVec3* point, const CrPickSettings& settings);
  // PickElement; for a vertex the hit point and the vertex's position go to the two
  // window points (x, y and the projection's w; (0, 0, -1) behind the eye).
  CrMElement* PickElementWindowPoints(uint32_t pixel, CrVec3* hitWindow, CrVec3* vertexWindow);

  // The document's pick hook along the pixel's ray: the object met first, and in count the
  // number of objects that answered (0 or 1: the hook answers with the nearest only).
  CrMObject* PickWithDocumentHook(uint32_t pixel, bool single, int32_t* count);
  // The bone tools' pick. The element under the pixel is picked (PickElement) and the code
  // passed in decides what comes back in it:
  // - 0: 0 nothing hit, 1 a vertex (joint), 2 a line (bone), 3 a face; rootFlag (when given)
  //   1 for a joint with the root flag, else 0;
  // - 2 and 3, a line of a bone object: 4 when the middle of its joints is less than 4
  //   window pixels from the pixel in x and in y (the bone object is the answer); else 2
  //   for the bone while the body is bound, the code unchanged while it is not;
  // - 5: 0 nothing hit; a joint 1 when it has a usable line, else 3; a bone 10 when it is a
  //   usable red bone, 2 when it is another usable bone, else 3; a face 3;
  // - 6: picks again as 5; a hit line gives the third byte of its flags as the code;
  // - any other: 2 for a line that lacks one of its faces, else 0.
  // The answer is the object hit, or null.
  CrMObject* ClassifyBonePick(uint32_t pixel, int32_t* code, uint8_t* rootFlag);
  // The vertices and loose lines of every shown mesh whose window points lie in the whole
  // viewport, or in the polygon of window points (filled by the winding rule): one record
  // per mesh appended to out, which the caller owns (DeleteComponentRecords). True when
  // any record holds an element; false with nothing appended for a polygon of fewer than
  // three corners or when a failure is recorded (no memory: recorded).
  bool PickInViewportRegion(CrMComponentList* out);
  bool PickInPolygonRegion(const double (*points)[2], int32_t count, CrMComponentList* out);

  // The last hit recorded; kind kNone before the first.
  const CrQPickHit& LastHit() const { return hit_; }

  // Fits the view to an object of the document: its local box carried into model space.
  static void FitToObject(CrQView* view, CrMDocObj* document, CrMObject* object);
  // Fits the view to every mesh of the document's shown parts.
  static void FitToMeshes(CrQView* view, CrMDocObj* document);
  // The box of the object in model space (through its document transform and the
  // document's own); empty when it has none.
  static void ModelBox(CrMDocObj* document, CrMObject* object, CrBox* out);

 private:
  struct Ray {
    CrVec3 nearPoint;
    CrVec3 farPoint;
  };
  // The pick values set and the ray built; false when the error state is set afterwards.
  bool BuildRay(uint32_t pixel, Ray* ray);
  // The meshes that picks see, each with its mesh-to-model transform.
  bool CollectPickMeshes(CrMMeshArray* meshes, CrMArray<CrMatrix>* toModel);
  // The region pick over the shown meshes, their vertices projected with the pick transform.
  bool PickInRegion(const CrRgn& region, CrMComponentList* out);
  CrMObject* PickSurface(uint32_t pixel, CrVec3* point, const CrPickOptions& options);
  void Record(CrQPickKind kind, CrMObject* object, CrMElement* element, const Ray& ray, double t);

  CrQView* view_;
  CrMDocObj* document_;
  CrQPickHit hit_;
};
