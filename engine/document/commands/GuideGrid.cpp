// The guide grid's settings: the guide line object, child 0 of every document, built
// again whenever they change.
#include "engine/document/commands/GuideGrid.h"
#include "engine/base/CrError.h"
#include "engine/document/CrMDocObj.h"
#include "engine/model/CrMWireObj.h"

// Reading and changing the grid both go through the document's wire object, and its absence is
// reported as an internal error before it is used. A change rebuilds that object from a full set
// of values.
void GetWireSettings(CrMDocObj& doc, CrGuideLayout* layout, double* size, int32_t* integer, int32_t* count,
                     CrVec3* colourA, CrVec3* colourB) {
  CrMWireObj* wire = doc.GetWireObj();
  if (!wire) CrInternalErrorAt("CrMDocObjOp", CrMDocObj::kReportNoWireObj);
  wire->GetParams(layout, size, integer, count, colourA, colourB);
}

void SetWireSettings(CrMDocObj& doc, CrGuideLayout layout, double size, int32_t integer, int32_t count,
                     const CrVec3& colourA, const CrVec3& colourB) {
  CrMWireObj* wire = doc.GetWireObj();
  if (!wire) CrInternalErrorAt("CrMDocObjOp", CrMDocObj::kReportNoWireObj);
  // All six settings are replaced together, so changing one means passing the others as
  // GetWireSettings gives them.
  wire->Build(layout, size, integer, count, colourA, colourB);
  doc.MarkShapeChanged();
}

GuideAxis GuideAxisOfCode(int32_t code) {
  if (code == 1) return GuideAxis::kX;
  if (code == 3) return GuideAxis::kZ;
  // Codes such as 0 or 7 end here.
  return GuideAxis::kY;
}
