#pragma once
// What a view draws. The view sits below the model objects, so it sees the document it
// renders only through this interface, which the document hands out as its scene: the
// scene's box for sizing near and far, the guide line object's settings and box for the
// overlay colour and the fitted background picture, the display caches to bring up to
// date, the objects to draw, one deferred translucent face to draw after the sort, the
// view its last pick went through, and the plane of its element selection.
#include <cstdint>

#include "engine/base/CrGuideLayout.h"
#include "engine/base/CrMGeometry.h"
#include "engine/base/CrMUtils.h"

class CrQView;
struct CrQDeferredFace;

// The guide line object's settings as a scene hands them to the view.
struct CrQGuideSettings {
  CrGuideLayout layout = CrGuideLayout::kFloorAndBox;
  double size = 0.0;
  int32_t integer = 0;
  int32_t count = 0;
  CrVec3 colourA = {};
  CrVec3 colourB = {};
};

// What the plane of a scene's element selection comes from (CrQScene::GetSelectionPlane).
// The kind chooses how a view faces it (CrQView::FacePlane).
enum CrSelectionPlaneKind : int32_t {
  kCrNoSelectionPlane = -1,
  kCrPlaneOfPoints = 1,  // fitted through the selected vertices and line ends: no face selected
  kCrPlaneOfFaces = 2,   // the selected faces' mean normal, pointing out of their front
};

class CrQScene {
 public:
  virtual ~CrQScene() = default;

  // The box of everything drawn, in world coordinates.
  virtual void GetSceneBox(CrBox* out) = 0;
  // The guide line object's settings; false when the scene has none.
  virtual bool GetGuideSettings(CrQGuideSettings* out) = 0;
  // The guide line object's box in world coordinates; false when the scene has none.
  virtual bool GetGuideBox(CrBox* out) = 0;
  // The view that the scene's last pick went through; a scene pass of that view drops it.
  virtual CrQView* GetCurrentView() const = 0;
  virtual void SetCurrentView(CrQView* view) = 0;
  // Brings the display caches up to date before anything draws (see CrQView::DrawScene).
  virtual void UpdateDisplayCaches(uint8_t needA, uint8_t needB, uint8_t needC) = 0;
  // Draws the scene's objects through the view, with the four points of the draw context.
  virtual void DrawSceneObjects(CrQView* view, const CrVec3* context) = 0;
  // Draws one deferred record under the current GL matrix (see CrQView::DrawSortedFace).
  virtual void DrawDeferredFace(CrQView* view, const CrQDeferredFace& record, int32_t flip, const CrVec3* vectors) = 0;
  // The plane of the scene's element selection in world coordinates: a unit normal and
  // its kind (CrSelectionPlaneKind; kCrNoSelectionPlane when there is none). May record a
  // failure. A scene that holds no elements to select has no plane.
  virtual void GetSelectionPlane(CrVec3* normal, int32_t* kind) {
    *normal = {0.0, 0.0, 0.0};
    *kind = kCrNoSelectionPlane;
  }
};
