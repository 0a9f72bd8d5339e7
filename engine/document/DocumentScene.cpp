// The document as the scene a view draws: forwards to the document's own operations.
#include "engine/document/DocumentScene.h"

#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/SelectionPlane.h"
#include "engine/draw/MeshDrawing.h"
#include "engine/draw/ObjectDrawing.h"
#include "engine/model/CrMWireObj.h"
#include "engine/view/CrQView.h"

// Answers a view's questions about the scene and carries out its drawing by passing each request
// to the one document it refers to. That reference is its sole state, so what a call changes, such
// as the current view, is kept by the document. The guide questions go through the document's wire
// object and answer false when there is none, leaving the output as it was.
void CrDocumentScene::GetSceneBox(CrBox* out) { document_.GetWorldBox(out); }

bool CrDocumentScene::GetGuideSettings(CrQGuideSettings* out) {
  CrMWireObj* wire = document_.GetWireObj();
  if (!wire) return false;
  wire->GetParams(&out->layout, &out->size, &out->integer, &out->count, &out->colourA, &out->colourB);
  return true;
}

bool CrDocumentScene::GetGuideBox(CrBox* out) {
  CrMWireObj* wire = document_.GetWireObj();
  if (!wire) return false;
  wire->GetWorldBox(out);
  return true;
}

CrQView* CrDocumentScene::GetCurrentView() const { return document_.GetCurrentView(); }

void CrDocumentScene::SetCurrentView(CrQView* view) { document_.SetCurrentView(view); }

void CrDocumentScene::UpdateDisplayCaches(uint8_t needA, uint8_t needB, uint8_t needC) {
  document_.UpdateDisplayCaches(needA, needB, needC);
}

void CrDocumentScene::DrawSceneObjects(CrQView* view, const CrVec3* context) {
  CrDrawTransformed(document_, view, context);
}

void CrDocumentScene::DrawDeferredFace(CrQView* view, const CrQDeferredFace& record, int32_t flip,
                                       const CrVec3* vectors) {
  // The record's filled pointer picks the drawing path. A mesh face wins if both are set, and a
  // record with neither draws nothing.
  if (record.face) {
    CrDrawSortedFace(view, record.face, flip, vectors);
  } else if (record.faceItem) {
    // A surface face item is drawn with the object it belongs to, which the record therefore
    // carries as well.
    CrDrawSortedSurfaceFace(view, record.object, record.faceItem, flip, vectors);
  }
}

void CrDocumentScene::GetSelectionPlane(CrVec3* normal, int32_t* kind) { ::GetSelectionPlane(document_, normal, kind); }
