// Merging meshes into one, and detaching objects from the tree with the groups they leave
// empty.
#include <utility>

#include "engine/base/CrError.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/ObjectMerging.h"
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

}  // namespace

void DetachObject(CrMDocObj& doc, CrMObject* object) {
  CrMGroupObj* parent = dynamic_cast<CrMGroupObj*>(object->GetParent());
  if (!parent) CrInternalErrorAt(kSource, kReportDetachWithoutParent);
  doc.PassOnRemovedPlace(object);
  parent->RemoveChild(object);
  // A group that loses its last child goes too, and so on up the tree. The document
  // always keeps its guide line object, so the walk ends below it.
  while (parent->GetChildCount() == 0) {
    CrMGroupObj* grandparent = dynamic_cast<CrMGroupObj*>(parent->GetParent());
    if (!grandparent) return;  // a group outside any tree stays its holder's
    doc.PassOnRemovedPlace(parent);
    grandparent->RemoveChild(parent);
    doc.ForgetInAnimations(parent);
    delete parent;
    parent = grandparent;
  }
}

CrMMeshObj* MergeObjects(CrMDocObj& doc, const CrMMeshArray& meshes) {
  if (meshes.Count() < 2) CrInternalErrorAt(kSource, kReportMergeOfFewerThanTwo);
  CrMMeshObj* target = meshes[0];
  for (int32_t i = 1; i < meshes.Count(); ++i) {
    CrMMeshObj* other = meshes[i];
    // A mirrored mesh keeps its half-model meaning only as the receiver, so it takes that
    // role; the result is mirrored when either side was.
    const bool mirrored = other->GetExtraFlag() || target->GetExtraFlag();
    if (other->GetExtraFlag() && !target->GetExtraFlag()) std::swap(target, other);
    CrMatrix otherToDocument, documentToTarget, m;
    GetObjectDocTransform(doc, other, &otherToDocument, nullptr);
    GetObjectDocTransform(doc, target, nullptr, &documentToTarget);
    // Into document space first, then into the receiver's own space.
    CrMatMultiply(&documentToTarget, &otherToDocument, &m);
    DetachObject(doc, other);
    target->MergeMesh(other, &m, nullptr, nullptr);
    target->SetMirrored(mirrored ? 1 : 0);
    doc.ForgetInAnimations(other);
    delete other;
    if (CrErrorSet()) return target;
  }
  // Equal materials that the merge brought together become one, as after loading.
  PurgeShaders(*target, true);
  return target;
}
