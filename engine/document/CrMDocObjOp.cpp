// The document's guide line object, the detaching of objects from the tree and the
// merging of meshes into one.
#include <utility>

#include "engine/base/CrError.h"
#include "engine/document/CrMDocObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMWireObj.h"
#include "engine/modeling/attributes/MaterialPurge.h"

namespace {

constexpr const char* kSource = "CrMDocObjOp";

// Report codes of this file's internal errors: fixed numbers that identify the report and
// must not change when the file is edited (a missing guide line object is the class's
// kReportNoWireObj).
constexpr int kReportDetachWithoutParent = 396;
constexpr int kReportMergeOfFewerThanTwo = 414;
constexpr int kReportFirstChildNotWireObj = 2991;

}  // namespace

CrMWireObj* CrMDocObj::GetWireObj() const {
  // A document that could not make its guide line object has no children.
  if (children_.Count() == 0) return nullptr;
  CrMObject* first = children_[0];
  if (first->GetKind() != kCrObjWire) CrInternalErrorAt(kSource, kReportFirstChildNotWireObj);
  return static_cast<CrMWireObj*>(first);
}

void CrMDocObj::GetWireSettings(CrGuideLayout* layout, double* size, int32_t* integer, int32_t* count, CrVec3* colourA,
                                CrVec3* colourB) {
  CrMWireObj* wire = GetWireObj();
  if (!wire) CrInternalErrorAt(kSource, kReportNoWireObj);
  wire->GetParams(layout, size, integer, count, colourA, colourB);
}

void CrMDocObj::DetachObject(CrMObject* object) {
  CrMGroupObj* parent = dynamic_cast<CrMGroupObj*>(object->GetParent());
  if (!parent) CrInternalErrorAt(kSource, kReportDetachWithoutParent);
  parent->RemoveChild(object);
  // A group that loses its last child goes too, and so on up the tree. The document
  // always keeps its guide line object, so the walk ends below it.
  while (parent->GetChildCount() == 0) {
    CrMGroupObj* grandparent = dynamic_cast<CrMGroupObj*>(parent->GetParent());
    if (!grandparent) return;  // a group outside any tree stays its holder's
    grandparent->RemoveChild(parent);
    ForgetInAnimations(parent);
    delete parent;
    parent = grandparent;
  }
}

CrMMeshObj* CrMDocObj::MergeObjects(const CrMMeshArray& meshes) {
  if (meshes.Count() < 2) CrInternalErrorAt(kSource, kReportMergeOfFewerThanTwo);
  CrMMeshObj* target = meshes[0];
  for (int32_t i = 1; i < meshes.Count(); ++i) {
    CrMMeshObj* other = meshes[i];
    // A mirrored mesh keeps its half-model meaning only as the receiver, so it takes that
    // role; the result is mirrored when either side was.
    const bool mirrored = other->GetExtraFlag() || target->GetExtraFlag();
    if (other->GetExtraFlag() && !target->GetExtraFlag()) std::swap(target, other);
    CrMatrix otherToDocument, documentToTarget, m;
    GetObjectDocTransform(other, &otherToDocument, nullptr);
    GetObjectDocTransform(target, nullptr, &documentToTarget);
    // Into document space first, then into the receiver's own space.
    CrMatMultiply(&documentToTarget, &otherToDocument, &m);
    DetachObject(other);
    target->MergeMesh(other, &m, nullptr, nullptr);
    target->SetMirrored(mirrored ? 1 : 0);
    ForgetInAnimations(other);
    delete other;
    if (CrErrorSet()) return target;
  }
  // Equal materials that the merge brought together become one, as after loading.
  PurgeShaders(*target, true);
  return target;
}
