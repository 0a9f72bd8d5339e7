// The document's unit: each unit index has a factor read from the program's texts, and
// changing the unit, or pasting objects copied in another unit, rescales objects so that
// they keep their real size.
#include <cmath>
#include <cstdlib>

#include "engine/base/CrError.h"
#include "engine/base/CrOSUtils.h"
#include "engine/document/CrMCopyBuffer.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/PlacementChecks.h"
#include "engine/document/commands/CommandSupport.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/document/commands/Units.h"

namespace {

// The message category of the unit texts: one text a unit index, from index 1.
constexpr int32_t kUnitTextCategory = 544;

}  // namespace

void ScaleObjects(CrMDocObj& doc, double ratio, UnitScaleTarget target) {
  CrMObjectArray objects;
  if (target == UnitScaleTarget::kCopyBuffer) {
    gCopyBuffer.AppendHeldObjectsTo(&objects);
  } else {
    for (CrMObject* child : doc.Children())
      if (child->GetKind() != kCrObjWire && child->IsMarked() && !AppendOrRecordNoMemory(&objects, child)) return;
  }
  if (CrErrorSet()) return;
  // A ratio that would carry a placement beyond every number, or flatten it past the way
  // back, is declined before any object changes.
  for (CrMObject* object : objects) {
    CrMatrix m;
    object->GetTransform(&m);
    CrMatPostScale(&m, ratio, ratio, ratio, &m);
    if (!CrPlacementAndContentsReadBack(object, m)) return;
  }
  for (CrMObject* object : objects) {
    CrMatrix m;
    object->GetTransform(&m);
    CrMatPostScale(&m, ratio, ratio, ratio, &m);
    if (target == UnitScaleTarget::kMarkedChildren) {
      object->BackupTransform();
      if (CrErrorSet()) return;
    }
    object->SetTransform(&m);
  }
}

double UnitFactor(int32_t unitIndex) {
  int32_t index = static_cast<int16_t>(static_cast<uint32_t>(unitIndex) & 0xFFFFu);
  if (index <= 0) index = 1;
  char text[64] = "";
  CrLoadMessageText(text, sizeof text, kUnitTextCategory, &index);
  // The leading number of the text; the unit's name may follow it.
  return std::strtod(text, nullptr);
}

double SetUnit(CrMDocObj& doc, int32_t unitIndex) {
  // The file keeps a unit in four bits: any other would come back as another unit.
  if (unitIndex < 0 || unitIndex > kMaxUnitIndex) {
    CrSetNotice(kCrNoticeDeclined);
    return 0.0;
  }
  const double oldFactor = UnitFactor(doc.GetUnitIndex());
  const double newFactor = UnitFactor(unitIndex);
  // A unit without a factor would flatten every object to a point, or blow it up beyond
  // any number.
  const double ratio = newFactor / oldFactor;
  if (oldFactor == 0.0 || newFactor == 0.0 || !std::isfinite(ratio)) {
    CrSetNotice(kCrNoticeDeclined);
    return 0.0;
  }
  const int32_t previous = doc.GetUnitIndex();
  doc.SetUnitIndex(unitIndex);
  SetAllSelected(doc, 1);
  ScaleObjects(doc, ratio, UnitScaleTarget::kMarkedChildren);
  if (CrErrorSet()) {
    // Nothing was scaled: the document keeps its unit.
    doc.SetUnitIndex(previous);
    return 0.0;
  }
  SetAllSelected(doc, 0);
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  return newFactor;
}
