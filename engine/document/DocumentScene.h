#pragma once
// The document as the scene a view draws (CrQScene, engine/view/CrQScene.h). The view sits
// below the document and sees it only through this adapter, which the document owns and
// hands out (CrMDocObj::Scene): it lives and dies with its document, and forwards to the
// document's own drawing, guide line object and display caches.
#include <cstdint>

#include "engine/view/CrQScene.h"

class CrMDocObj;

class CrDocumentScene final : public CrQScene {
 public:
  explicit CrDocumentScene(CrMDocObj& document) : document_(document) {}
  CrDocumentScene(const CrDocumentScene&) = delete;
  CrDocumentScene& operator=(const CrDocumentScene&) = delete;

  // The document's world box.
  void GetSceneBox(CrBox* out) override;
  // The guide line object's settings and world box; false when the document has none.
  bool GetGuideSettings(CrQGuideSettings* out) override;
  bool GetGuideBox(CrBox* out) override;
  CrQView* GetCurrentView() const override;
  void SetCurrentView(CrQView* view) override;
  void UpdateDisplayCaches(uint8_t needA, uint8_t needB, uint8_t needC) override;
  // The document in its own frame, through its drawer (CrMDocObj::Draw).
  void DrawSceneObjects(CrQView* view, const CrVec3* context) override;
  // A mesh face through the mesh drawing, a smooth-surface face item through its mesh's
  // surface.
  void DrawDeferredFace(CrQView* view, const CrQDeferredFace& record, int32_t flip, const CrVec3* vectors) override;
  // The document's selection plane (CrMDocObj::GetSelectionPlane).
  void GetSelectionPlane(CrVec3* normal, int32_t* kind) override;

 private:
  CrMDocObj& document_;
};
