// The modeller's object commands on the marked children of the document: move, copy, cut,
// paste, delete, duplicate, group and ungroup.
#include <memory>

#include "engine/base/CrError.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/document/CrMCopyBuffer.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/PlacementChecks.h"
#include "engine/document/commands/CommandSupport.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/document/commands/GuideGrid.h"
#include "engine/document/commands/MeshCommands.h"
#include "engine/document/commands/MorphCommands.h"
#include "engine/document/commands/ObjectCommands.h"
#include "engine/document/commands/Placement.h"
#include "engine/document/commands/Units.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMNewCopy.h"
#include "engine/model/CrMWireObj.h"
#include "engine/modeling/selection/ConnectedParts.h"
#include "platform/MessageBox.h"

namespace {

// The offset in the frame of mesh, whose selected vertices it moves.
CrVec3 LocalStep(CrMDocObj& doc, CrMMeshObj* mesh, const double offset[3]) {
  CrMatrix toDocument, fromDocument;
  GetObjectDocTransform(doc, mesh, &toDocument, &fromDocument);
  const CrVec3 step = {offset[0], offset[1], offset[2]};
  CrVec3 local;
  CrTransformDir(&fromDocument, &step, &local);
  return local;
}

// The offset a marked child moves by: objects held on the mirror plane stay on it.
CrVec3 ObjectStep(CrMDocObj& doc, CrMObject* child, const double offset[3]) {
  const bool held = doc.GetMirrorFlag() && child->GetExtraFlag();
  return {held ? 0.0 : offset[0], offset[1], offset[2]};
}

// Whether what MoveSelection would move by offset still reads back afterwards: every
// moved vertex and every moved placement a number. Records the declined notice when not.
bool SelectionMoveReadsBack(CrMDocObj& doc, const double offset[3]) {
  CrMMeshArray meshes;
  doc.CollectMeshObjects(&doc, &meshes);
  if (CrErrorSet()) return false;
  bool anySelection = false;
  for (CrMMeshObj* mesh : meshes) {
    if (!mesh->HasElementSelection()) continue;
    anySelection = true;
    const CrVec3 local = LocalStep(doc, mesh, offset);
    CrMPtrArray<CrMVertex> vertices;
    mesh->CollectSelectedVertices(&vertices);
    if (CrErrorSet()) return false;
    for (CrMVertex* v : vertices) {
      if (!CrVecIsFinite(CrVecAdd(v->position, local))) {
        CrSetNotice(kCrNoticeDeclined);
        return false;
      }
    }
  }
  if (anySelection) return true;
  for (CrMObject* child : doc.Children()) {
    if (!child->IsMarked() || child->GetKind() == kCrObjWire) continue;
    const CrVec3 t = ObjectStep(doc, child, offset);
    CrMatrix m;
    child->GetTransform(&m);
    CrMatPostTranslate(&m, &t, &m);
    if (!CrPlacementAndContentsReadBack(child, m)) return false;
  }
  return true;
}

}  // namespace

void MoveSelection(CrMDocObj& doc, const double offset[3]) {
  // Nothing moves unless everything moved still reads back.
  if (!SelectionMoveReadsBack(doc, offset)) return;
  // Meshes with selected elements move those; only without any do the marked objects move.
  CrMMeshArray meshes;
  doc.CollectMeshObjects(&doc, &meshes);
  if (CrErrorSet()) return;
  bool anySelection = false;
  for (CrMMeshObj* mesh : meshes) {
    if (!mesh->HasElementSelection()) continue;
    anySelection = true;
    mesh->BeginEdit();
    if (CrErrorSet()) return;
    // The offset as a direction in the mesh's own frame.
    const CrVec3 local = LocalStep(doc, mesh, offset);
    CrMPtrArray<CrMVertex> vertices;
    mesh->CollectSelectedVertices(&vertices);
    if (CrErrorSet()) return;
    for (CrMVertex* v : vertices) {
      v->Backup();
      if (CrErrorSet()) return;
      v->SetPosition({v->position.x + local.x, v->position.y + local.y, v->position.z + local.z});
    }
    mesh->MarkShapeChanged();
  }
  if (anySelection) return;

  for (int32_t i = 1; i < doc.GetChildCount(); ++i) {
    CrMObject* child = doc.GetChild(i);
    if (!child->IsMarked()) continue;
    const CrVec3 t = ObjectStep(doc, child, offset);
    CrMatrix m;
    child->GetTransform(&m);
    CrMatPostTranslate(&m, &t, &m);
    // The old placement is kept for undo, as every placement command keeps it; an object
    // made in this step (a paste or a copy moved aside) has none: undo takes it away.
    if (child->GetEditState() != 1) child->BackupTransform();
    if (CrErrorSet()) return;
    child->SetTransform(&m);
  }
}

void PasteOffset(CrMDocObj& doc, double offset[3]) {
  CrGuideLayout layout = CrGuideLayout::kFloorAndBox;
  int32_t integer = 0, count = 0;
  double size = 0.0;
  CrVec3 colourA, colourB;
  GetWireSettings(doc, &layout, &size, &integer, &count, &colourA, &colourB);
  const double step = integer != 0 ? size / integer : 0.0;
  if (doc.GetModeByte()) {
    offset[0] = -step;
    offset[1] = step;
    offset[2] = 0.0;
  } else {
    offset[0] = 0.0;
    offset[1] = step;
    offset[2] = step;
  }
}

static void CopyOrCutSelected(CrMDocObj& doc, bool cut) {
  gCopyBuffer.Clear();
  if (doc.GetModeByte()) {
    // In mirror-edit mode the edit's result comes first in the buffer, then the copies.
    // A result that cannot be delivered (declined or failed) ends the command: copies
    // alone would stand where a paste looks for the result.
    doc.DeliverMirrorResult();
    if (CrErrorSet()) {
      if (CrFailed()) gCopyBuffer.Clear();
      return;
    }
  }
  // Collected once the delivery has committed the document, which may delete objects.
  CrMObjectArray marked;
  CollectSelectedObjects(doc, &marked);
  if (CrFailed()) return;
  for (CrMObject* object : marked) {
    CrMObject* clone = object->Clone();
    if (!clone) {
      if (!CrFailed()) CrSetNoMemory();
      break;
    }
    // In mirror-edit mode partners may lie in other objects: the copy keeps none.
    if (doc.GetModeByte()) ClearMirrorPartnersIn(doc, clone, 0);
    gCopyBuffer.AddHeldObject(clone);
    if (CrFailed()) {
      delete clone;
      break;
    }
    if (cut) {
      doc.RemoveObject(object);
      if (CrFailed()) break;
      if (doc.GetModeByte()) ClearMirrorPartnersIn(doc, object, 1);
    }
  }
  gCopyBuffer.copiedMirrorFlag = doc.GetMirrorFlag() != 0 ? 1 : 0;
  gCopyBuffer.copiedModeByte = doc.GetModeByte();
  if (!cut) gCopyBuffer.copiedUnitIndex = doc.GetUnitIndex();
  if (CrFailed()) gCopyBuffer.Clear();
}

void CopySelected(CrMDocObj& doc) { CopyOrCutSelected(doc, false); }

void CutSelected(CrMDocObj& doc) { CopyOrCutSelected(doc, true); }

void DeleteSelected(CrMDocObj& doc) {
  CrMObjectArray marked;
  CollectSelectedObjects(doc, &marked);
  if (CrFailed()) return;
  for (CrMObject* object : marked) {
    doc.RemoveObject(object);
    if (CrFailed()) return;
    // What stays must not keep partners in an object that the commit deletes.
    if (doc.GetModeByte()) ClearMirrorPartnersIn(doc, object, 1);
  }
}

bool IsHeldObjectPasted(const CrMDocObj& doc, int32_t position) {
  // A copy made in mirror-edit mode holds the clean merged mesh first, the merged mesh
  // cut to its mirrored half second and the copied objects after them.
  if (!gCopyBuffer.copiedModeByte) return doc.GetModeByte() == 0;
  if (doc.GetModeByte()) return position >= 2;
  return position == (doc.GetMirrorFlag() ? 1 : 0);
}

bool ChoosePastedObjects(CrMDocObj& doc, CrMObjectArray* chosen) {
  CrMObjectArray held;
  gCopyBuffer.AppendHeldObjectsTo(&held);
  if (CrFailed()) return false;
  for (int32_t p = 0; p < held.Count(); ++p)
    if (IsHeldObjectPasted(doc, p) && !AppendOrRecordNoMemory(chosen, held[p])) return false;
  return true;
}

bool PasteUnitRatio(CrMDocObj& doc, double* ratio) {
  // Objects copied in another unit keep their real size; a unit without a factor gives
  // no size to keep, and the paste declines rather than flatten or blow them up.
  *ratio = 1.0;
  if (gCopyBuffer.copiedUnitIndex == doc.GetUnitIndex()) return true;
  const double from = UnitFactor(gCopyBuffer.copiedUnitIndex);
  const double to = UnitFactor(doc.GetUnitIndex());
  if (from == 0.0 || to == 0.0) {
    CrSetNotice(kCrNoticeDeclined);
    return false;
  }
  *ratio = to / from;
  return true;
}

CrMObject* AddPastedClone(CrMDocObj& doc, CrMObject* source) {
  CrMObject* clone = source->Clone();
  if (!clone) {
    if (!CrFailed()) CrSetNoMemory();
    return nullptr;
  }
  clone->SetPartIndex(doc.GetCurrentPart());
  doc.AddChild(clone);
  if (CrFailed()) {
    if (clone->GetParent() != &doc) delete clone;
    return nullptr;
  }
  // Added in this step from here on, so that undo takes it away whatever follows.
  clone->SetEditState(1);
  return clone;
}

void PasteFromCopyBuffer(CrMDocObj& doc, const double* offset) {
  CrMObjectArray chosen;
  if (!ChoosePastedObjects(doc, &chosen) || chosen.Count() == 0) return;
  double ratio = 1.0;
  if (!PasteUnitRatio(doc, &ratio)) return;
  // Only the pasted objects are marked, so that the paste offset moves nothing else.
  SetAllSelected(doc, 0);
  for (CrMObject* object : chosen) {
    CrMObject* clone = AddPastedClone(doc, object);
    if (!clone) return;
    clone->SetMarked(1);
  }
  double step[3];
  if (!offset) {
    PasteOffset(doc, step);
    offset = step;
  }
  MoveSelection(doc, offset);
  if (CrFailed()) return;
  // Objects copied from a mirrored document were shown with their mirror images: here they
  // get real ones, and their halves are made whole.
  if (gCopyBuffer.copiedMirrorFlag && !doc.GetMirrorFlag()) {
    MirrorCopySelectedObjects(doc, 1);
    if (CrErrorSet()) return;
  }
  if (ratio != 1.0) {
    ScaleObjects(doc, ratio, UnitScaleTarget::kMarkedChildren);
    if (CrErrorSet()) return;
    // The scale backs the clones' placements up; they still count as added in this step,
    // so that undo takes them away.
    for (CrMObject* child : doc.Children())
      if (child->IsMarked()) child->SetEditState(1);
  }
  // Morph targets that came without an order index take the next free ones.
  AssignMorphIndices(doc);
}

void DuplicateSelected(CrMDocObj& doc, const double* offset) {
  double step[3];
  if (!offset) {
    PasteOffset(doc, step);
    offset = step;
  }
  // The clones stand where the marked objects stand: a move that would not read back is
  // declined before any clone is made.
  if (!SelectionMoveReadsBack(doc, offset)) return;
  CrMObjectArray marked;
  CollectSelectedObjects(doc, &marked);
  if (CrFailed()) return;
  for (CrMObject* object : marked) {
    CrMObject* clone = object->Clone();
    if (!clone) {
      if (!CrFailed()) CrSetNoMemory();
      return;
    }
    clone->SetPartIndex(doc.GetCurrentPart());
    object->SetMarked(0);
    clone->SetMarked(1);
    if (doc.GetModeByte()) ClearMirrorPartnersIn(doc, clone, 0);
    doc.AddChild(clone);
    if (CrFailed()) {
      if (clone->GetParent() != &doc) delete clone;
      return;
    }
    clone->SetEditState(1);
  }
  MoveSelection(doc, offset);
}

CrMGroupObj* GroupSelected(CrMDocObj& doc, CrMObject* object, int32_t boneFlag) {
  CrMObjectArray marked;
  CollectSelectedObjects(doc, &marked);
  if (CrFailed()) return nullptr;
  // A group needs a member: a given object that is not marked brings none.
  if (marked.IsEmpty() || (!object && marked.Count() < 2)) return nullptr;
  if (boneFlag != 0 && object && object->GetKind() != kCrObjMesh && object->GetKind() != kCrObjGroup) {
    // Only meshes, and groups merged into one mesh, have vertices and lines to be joints
    // and bones.
    CrSetNotice(kCrNoticeDeclined);
    return nullptr;
  }

  // The reference placement: the earliest-marked object that is held on the mirror plane,
  // or the earliest-marked of all when none is; the given object ends the search.
  auto earliest = [&](bool heldOnly) -> CrMObject* {
    CrMObject* best = nullptr;
    for (CrMObject* candidate : marked) {
      if ((!heldOnly || candidate->GetExtraFlag()) && (!best || candidate->GetMarkTime() < best->GetMarkTime()))
        best = candidate;
      if (candidate == object) break;
    }
    return best;
  };
  CrMObject* reference = earliest(true);
  if (!reference) reference = earliest(false);
  if (!reference) reference = object;

  CrMGroupObj* group = new CrMGroupObj;
  if (!group) {
    if (!CrFailed()) CrSetNoMemory();
    return nullptr;
  }
  doc.AddChild(group);
  if (CrFailed()) {
    delete group;
    return nullptr;
  }
  group->SetEditState(1);
  CrMatrix groupTransform, groupInverse;
  if (reference) {
    reference->GetTransform(&groupTransform);
    group->SetTransform(&groupTransform);
  }
  group->GetDerivedTransform(&groupInverse);

  // The mesh a skeleton replaces leaves the document after the members have gone into the
  // group: undo brings removed objects back before it takes members out of the group, so
  // each goes back behind the sibling it stood behind only when the removal was the last
  // move.
  CrMObject* replaced = nullptr;
  CrMObject* replacement = nullptr;
  for (CrMObject* member : marked) {
    member->SetMarked(0);
    member->BackupTransform();
    CrMatrix own, relative;
    member->GetTransform(&own);
    CrMatMultiply(&groupInverse, &own, &relative);
    // The skeleton of a new character: a bone object copied from the given mesh stands in
    // its place. The mesh it replaces goes to the removed list, so that undo brings it back.
    if (boneFlag != 0 && member == object) {
      // A group gives its meshes, merged into one where the group stands.
      std::unique_ptr<CrMMeshObj> flattened;
      if (member->GetKind() == kCrObjGroup) {
        flattened.reset(FlattenGroupToMesh(doc, static_cast<CrMGroupObj*>(member), false));
        if (!flattened) return nullptr;
      }
      CrMObject* source = flattened ? flattened.get() : member;
      CrMBoneObj* skeleton = CrFillNewCopy(new CrMBoneObj, [source](CrMBoneObj* b) { source->CopyTo(b); });
      if (!skeleton) return nullptr;
      // The mesh's morph targets keep their order and placements.
      if (auto* mesh = dynamic_cast<CrMMeshObj*>(source)) skeleton->TakeMorphOrderOf(*mesh);
      group->AddChild(skeleton);
      if (CrFailed()) {
        delete skeleton;
        return nullptr;
      }
      skeleton->SetTransform(&relative);
      replaced = member;
      replacement = skeleton;
      continue;
    }
    // Undo takes the member out of the group again before the group goes.
    if (!doc.RecordGroupedMember(member, group)) return nullptr;
    doc.RemoveChild(member);
    group->AddChild(member);
    if (CrFailed()) {
      // Back where it was: the slot it left is still free.
      doc.AddChild(member);
      doc.ForgetLastGroupedMember();
      return nullptr;
    }
    member->SetTransform(&relative);
  }
  if (replaced) {
    doc.RemoveObject(replaced);
    if (CrFailed()) {
      group->RemoveChild(replacement);
      delete replacement;
      return nullptr;
    }
  }
  group->SetMarked(1);
  return group;
}

void SplitMeshIntoParts(CrMDocObj& doc, CrMMeshObj* mesh) {
  // The split works on a copy, and the mesh leaves the document as a removed object: the
  // split keeps no undo step of its own, and undo brings the whole mesh back and takes
  // the parts away.
  CrMMeshObj* copy = static_cast<CrMMeshObj*>(mesh->Clone());
  if (!copy) {
    if (!CrFailed()) CrSetNoMemory();
    return;
  }
  CrMPtrArray<CrMMeshObj> parts;
  SplitIntoParts(*copy, &parts);
  if (CrErrorSet() || parts.IsEmpty() || !parts.AddOrFail(copy)) {
    // One part, a mesh with morph targets, or a failure: the mesh stays as it was.
    for (CrMMeshObj* part : parts) delete part;
    delete copy;
    return;
  }
  // Each part stands where the mesh stood, with its settings.
  for (CrMMeshObj* part : parts) {
    if (part == copy) continue;
    mesh->CrMObject::CopyTo(part);
    part->SetSmooth(mesh->IsSmooth() ? 1 : 0);
    part->SetExtraValue(mesh->GetExtraValue());
  }
  int32_t added = 0;
  for (; added < parts.Count(); ++added) {
    doc.AddChild(parts[added]);
    if (CrFailed()) break;
    parts[added]->SetEditState(1);
  }
  if (CrFailed()) {
    for (int32_t i = 0; i < parts.Count(); ++i) {
      if (i < added) doc.RemoveChild(parts[i]);
      delete parts[i];
    }
    return;
  }
  doc.RemoveObject(mesh);
  if (CrFailed()) {
    for (CrMMeshObj* part : parts) {
      doc.RemoveChild(part);
      delete part;
    }
  }
}

void ReparentSelectedObjects(CrMDocObj& doc) {
  CrMObjectArray marked;
  CollectSelectedObjects(doc, &marked);
  if (CrFailed()) return;
  // A skeleton's body is bound vertex for vertex: it is never split. Nor is a character
  // dissolved: its skeleton would then drive every mesh of the document, whose vertices
  // its binding does not count.
  for (CrMObject* object : marked) {
    const bool character = object->GetKind() == kCrObjGroup && static_cast<CrMGroupObj*>(object)->ContainsBoneObject();
    if (CrIsSkeletonOrBody(object) || character) {
      CrSetNotice(kCrNoticeDeclined);
      return;
    }
  }
  for (CrMObject* object : marked) {
    if (object->GetKind() != kCrObjMesh) continue;
    SplitMeshIntoParts(doc, static_cast<CrMMeshObj*>(object));
    if (CrErrorSet()) {
      platform::MessageBeep(0xFFFFFFFFu);
      return;
    }
  }
  for (CrMObject* object : marked) {
    if (object->GetKind() != kCrObjGroup) continue;
    CrMGroupObj* group = static_cast<CrMGroupObj*>(object);
    CrMatrix groupTransform;
    group->GetTransform(&groupTransform);
    CrMObjectArray members;
    group->CollectChildren(&members);
    if (CrFailed()) return;
    for (CrMObject* member : members) {
      CrMatrix own, composed;
      member->GetTransform(&own);
      CrMatMultiply(&groupTransform, &own, &composed);
      group->RemoveChild(member);
      doc.AddChild(member);
      if (CrFailed()) {
        group->AddChild(member);  // the slot it left is still free
        return;
      }
      member->SetTransform(&composed);
    }
    doc.RemoveChild(group);
    doc.ForgetInAnimations(group);
    delete group;
  }
}
