/*
 * Picks a drawer for an object from a table indexed by its key and runs it in the object's own
 * frame. Drawing recurses: the group drawer hands each child to CrDrawTransformed, which pushes
 * the child's matrix, carries the context points and view direction into its frame, and dispatches
 * again through CrDrawObject. The table is shared by all views, and the view's direction is
 * changed during a draw and put back afterwards. Marked objects also get a box with handles.
 */
#include "engine/draw/ObjectDrawing.h"

#include <GL/gl.h>

#include "engine/base/EngineGlobals.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMObject.h"
#include "engine/view/CrQView.h"

namespace {

constexpr const char* kSource = "ObjectDrawing";

// Corner 4i + 2j + k of a box: x from min (i = 0) or max, y by j, z by k.
CrVec3 CornerOf(const CrBox& box, int index) {
  // Index 5 is binary 101, so it gives max x, min y and max z.
  return {(index & 4) ? box.max.x : box.min.x, (index & 2) ? box.max.y : box.min.y,
          (index & 1) ? box.max.z : box.min.z};
}

// The 12 edges of a box, for each axis the four edges along it, as pairs of corner
// indices (4i + 2j + k).
constexpr int kBoxEdges[12][2] = {{0, 4}, {1, 5}, {2, 6}, {3, 7},   // along x
                                  {0, 2}, {1, 3}, {4, 6}, {5, 7},   // along y
                                  {0, 1}, {2, 3}, {4, 5}, {6, 7}};  // along z

constexpr int32_t kKeyCount = static_cast<int32_t>(CrDrawerKey::kCount);

// Slots follow the numeric order of CrDrawerKey, so a change to the enum must be matched here. A
// null slot makes CrDrawObject draw nothing until a drawer is registered.
CrObjectDrawer gDrawers[kKeyCount] = {
    nullptr, CrDrawGroup, CrDrawWire, CrDrawMesh, CrDrawBoneObject, nullptr,
};

}  // namespace

// The bone test comes first, so a bone object gets the bone drawer whatever its kind.
CrDrawerKey CrDrawerKeyOf(const CrMObject& object) {
  if (object.IsBoneObject()) return CrDrawerKey::kBone;
  switch (object.GetKind()) {
    case kCrObjGroup: return CrDrawerKey::kGroup;
    case kCrObjWire: return CrDrawerKey::kWire;
    case kCrObjMesh: return CrDrawerKey::kMesh;
    case kCrObjDocument: return CrDrawerKey::kDocument;
    default: return CrDrawerKey::kPlain;
  }
}

void CrRegisterDrawer(CrDrawerKey key, CrObjectDrawer drawer) {
  const int32_t k = static_cast<int32_t>(key);
  if (k < 0 || k >= kKeyCount) CrInternalErrorAt(kSource, __LINE__);
  gDrawers[k] = drawer;
}

CrObjectDrawer CrDrawerOf(CrDrawerKey key) {
  const int32_t k = static_cast<int32_t>(key);
  if (k < 0 || k >= kKeyCount) CrInternalErrorAt(kSource, __LINE__);
  return gDrawers[k];
}

void CrDrawObject(CrMObject& object, CrQView* view, const CrVec3* points) {
  const CrObjectDrawer drawer = CrDrawerOf(CrDrawerKeyOf(object));
  if (drawer) drawer(object, view, points);
}

// The points and view direction arrive in the parent's frame, so nested groups convert them one
// level at a time. Null points are passed on as null, but the view is required.
void CrDrawTransformed(CrMObject& object, CrQView* view, const CrVec3* points) {
  CrMatrix inverse;
  object.GetDerivedTransform(&inverse);
  CrVec3 local[4];
  if (points) {
    for (int i = 0; i < 4; ++i) CrTransformPoint(&inverse, &points[i], &local[i]);
  }
  CrMatrix m;
  object.GetTransform(&m);
  CrGlSetMatrixMode(0);
  glPushMatrix();  // the layer has no matrix stack of its own
  CrGlMultModelview(m.m);

  CrVec3 direction;
  view->GetViewDirection(&direction);
  CrVec3 localDirection;
  CrTransformDir(&inverse, &direction, &localDirection);
  view->SetViewDirection(localDirection);

  CrDrawObject(object, view, points ? local : nullptr);
  // The marker needs the object's matrix still in place, because its box is in local coordinates.
  if (!CrErrorSet() && object.IsMarked() && CrGuideSwitch() == 0) CrDrawMarker(object, view);

  // glPopMatrix acts on the current matrix mode, which the drawer may have changed.
  CrGlSetMatrixMode(0);
  glPopMatrix();
  view->SetViewDirection(direction);
}

void CrDrawMarker(CrMObject& object, CrQView* view) {
  CrBox box;
  object.GetLocalBox(&box);
  if (CrErrorSet() || box.empty) return;
  CrGlSetDrawMode(CrDrawMode::kHiddenLineWire);
  CrGlColor3f(0.9f, 0.1f, 0.1f);
  for (const auto& edge : kBoxEdges) {
    const CrVec3 a = CornerOf(box, edge[0]);
    const CrVec3 b = CornerOf(box, edge[1]);
    const float fa[3] = {static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z)};
    const float fb[3] = {static_cast<float>(b.x), static_cast<float>(b.y), static_cast<float>(b.z)};
    CrGlDrawLine(fa, fb);
  }
  for (int i = 0; i < 8; ++i) view->DrawMarkerPoint(CornerOf(box, i), 0);
  if (CrHandleSwitch() != 0) return;

  double r, g, b;
  // The handles below overwrite the view's marker colour, so it is kept here and restored at the
  // end.
  view->GetMarkerColor(&r, &g, &b);
  CrVec3 handles[6];
  CrBoxFaceHandles(&box, handles, false, false);
  view->SetMarkerColor(0.0, 0.0, 0.9);
  for (const CrVec3& h : handles) view->DrawMarkerPoint(h, 6);
  CrBoxFaceHandles(&box, handles, true, false);
  view->SetMarkerColor(0.3, 0.3, 0.6);
  for (const CrVec3& h : handles) view->DrawMarkerPoint(h, 6);
  view->SetMarkerColor(r, g, b);
}

void CrDrawGroup(CrMObject& object, CrQView* view, const CrVec3* points) {
  CrMGroupObj& group = static_cast<CrMGroupObj&>(object);
  const int32_t count = group.GetChildCount();
  for (int32_t i = 0; i < count; ++i) {
    CrDrawTransformed(*group.GetChild(i), view, points);
    // An error in one child leaves the remaining ones undrawn.
    if (CrErrorSet()) return;
  }
}
