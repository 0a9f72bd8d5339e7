// The document's commands over selected meshes: each turns a modelling operation on one
// mesh into a pass over the meshes the user means (those under the marked children,
// those holding an element selection, or every mesh), opening each mesh's edit step
// before it changes and stopping at the first failure or notice. The mesh commands the
// document dispatches by number are modelling operations (RunDocumentCommand,
// engine/modeling/DispatchedMeshOperations.h).
#include <memory>

#include "engine/base/CrError.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/PlacementChecks.h"
#include "engine/document/commands/CommandSupport.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/document/commands/MeshCommands.h"
#include "engine/document/commands/ObjectMerging.h"
#include "engine/document/commands/PartCommands.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/DispatchedMeshOperations.h"
#include "engine/modeling/attributes/ElementValues.h"
#include "engine/modeling/attributes/MaterialPurge.h"
#include "engine/modeling/construction/CurveBuilders.h"
#include "engine/modeling/construction/Revolution.h"
#include "engine/modeling/construction/SmoothConversion.h"
#include "engine/modeling/selection/ElementGroups.h"
#include "engine/modeling/selection/Selection.h"
#include "engine/modeling/selection/SelectionWalks.h"
#include "platform/MessageBox.h"

namespace {

// Opens each mesh's edit step and runs op on it; false once a failure or notice is
// recorded.
template <class Op>
bool EditEach(const CrMMeshArray& meshes, Op op) {
  for (CrMMeshObj* mesh : meshes) {
    mesh->BeginEdit();
    if (CrErrorSet()) return false;
    op(*mesh);
    if (CrErrorSet()) return false;
  }
  return true;
}

}  // namespace

void InvertSelection(CrMDocObj& doc) {
  int32_t unused = 0, withSelection = 0;
  CountMeshesWithSelection(doc, &doc, &unused, &withSelection);
  if (CrErrorSet()) return;
  if (withSelection > 0) {
    CrMMeshArray meshes;
    doc.CollectMeshObjects(&doc, &meshes);
    if (CrErrorSet()) return;
    // Selection bits belong to no edit step, so no mesh is opened for editing.
    for (CrMMeshObj* mesh : meshes) {
      if (!IsObjectPartShownAndEnabled(doc, mesh)) continue;
      ::InvertSelection(*mesh);
      if (CrErrorSet()) return;
    }
    return;
  }
  for (int32_t i = 1; i < doc.Children().Count(); ++i) {
    CrMObject* child = doc.Children()[i];
    if (IsObjectPartShownAndEnabled(doc, child)) child->SetMarked(child->IsMarked() ? 0 : 1);
  }
}

void SetLineValues(CrMDocObj& doc, double value) {
  CrMMeshArray marked, withSelection;
  CollectSelectedMeshObjects(doc, &marked);
  if (CrErrorSet()) return;
  CollectMeshesWithSelection(doc, &doc, &withSelection);
  if (CrErrorSet()) return;
  bool changed = false;
  if (marked.IsEmpty() && withSelection.IsEmpty()) {
    // Nothing chosen: the value is meant for the whole document.
    CrMMeshArray all;
    doc.CollectMeshObjects(&doc, &all);
    if (CrErrorSet()) return;
    if (!EditEach(all, [value](CrMMeshObj& mesh) { SetAllLineValues(mesh, value); })) return;
    changed = !all.IsEmpty();
  } else {
    if (!EditEach(marked, [value](CrMMeshObj& mesh) { SetAllLineValues(mesh, value); })) return;
    changed = !marked.IsEmpty();
    for (CrMMeshObj* mesh : withSelection) {
      // A mesh with only vertices selected has no line to take the value; when no mesh
      // took it, the selected vertices take it instead (below).
      CrMPtrArray<CrMLine> lines;
      CollectSelected(*mesh, CollectMode::kSelected, nullptr, &lines, nullptr);
      if (CrErrorSet()) return;
      if (lines.IsEmpty()) continue;
      mesh->BeginEdit();
      if (CrErrorSet()) return;
      SetSelectedLineValues(*mesh, value);
      if (CrErrorSet()) return;
      changed = true;
    }
  }
  if (!changed) SetVertexValues(doc, value);
}

void SetVertexValues(CrMDocObj& doc, double value) {
  CrMMeshArray marked, withSelection;
  CollectSelectedMeshObjects(doc, &marked);
  if (CrErrorSet()) return;
  CollectMeshesWithSelection(doc, &doc, &withSelection);
  if (CrErrorSet()) return;
  if (!EditEach(marked, [value](CrMMeshObj& mesh) { SetAllVertexValues(mesh, value); })) return;
  EditEach(withSelection, [value](CrMMeshObj& mesh) { SetSelectedVertexValues(mesh, value); });
}

void ConvertSmoothMeshes(CrMDocObj& doc, int32_t level) {
  CrMMeshArray marked;
  CollectSelectedMeshObjects(doc, &marked);
  if (CrErrorSet()) return;
  // The surface's elements are other vertices than the mesh's: a skeleton and its body are
  // bound vertex for vertex, so when one of them would be converted nothing is.
  for (CrMMeshObj* mesh : marked) {
    if (mesh->IsSmooth() && CrIsSkeletonOrBody(mesh)) {
      CrSetNotice(kCrNoticeDeclined);
      return;
    }
  }
  for (CrMMeshObj* mesh : marked) {
    if (!mesh->IsSmooth()) continue;
    mesh->BeginEdit();
    if (CrErrorSet()) return;
    ConvertSmoothSurface(*mesh, level);
    if (CrErrorSet()) return;
    // The surface is now the mesh's elements: showing it smoothed again would smooth it
    // twice.
    mesh->SetSmooth(0);
  }
}

void SetSmoothDisplay(CrMDocObj& doc, uint8_t flag) {
  CrMMeshArray marked;
  CollectSelectedMeshObjects(doc, &marked);
  if (CrErrorSet()) return;
  // The edit step keeps the display flag, so that undo turns it back.
  EditEach(marked, [flag](CrMMeshObj& mesh) { mesh.SetSmooth(flag); });
}

namespace {

// A new mesh holding a helix of the size, moved by shift along -x when the document is
// mirrored; null with the failure or notice recorded.
CrMMeshObj* NewHelixMesh(const CurveSize& size, const CurveCounts& counts, bool mirrored, double shift) {
  std::unique_ptr<CrMMeshObj> mesh(new CrMMeshObj);
  if (!mesh) {
    if (!CrFailed()) CrSetNoMemory();
    return nullptr;
  }
  if (CrFailed()) return nullptr;
  MakeHelix(*mesh, size, counts);
  if (CrErrorSet()) return nullptr;
  // A new object has nothing to undo inside it: the document's commit removes it whole.
  mesh->EndEdit(false);
  mesh->SetEditState(1);
  if (mirrored) {
    CrMatrix placement;
    CrMatIdentity(&placement);
    const CrVec3 t = {-shift, 0.0, 0.0};
    CrMatPostTranslate(&placement, &t, &placement);
    // A radius near the largest number puts the shifted helix beyond every number: such
    // an object would never read back, so none is made.
    if (!CrPlacementAndContentsReadBack(mesh.get(), placement)) return nullptr;
    mesh->SetTransform(&placement);
  }
  return mesh.release();
}

}  // namespace

void AddHelixObject(CrMDocObj& doc, const CurveSize& size, const CurveCounts& counts) {
  CrMMeshObj* mesh = NewHelixMesh(size, counts, doc.GetMirrorFlag() != 0, 2.0 * size.radius);
  if (!mesh) return;
  doc.AddChild(mesh);
  if (CrFailed()) delete mesh;
}

void AddHalfRadiusHelixObject(CrMDocObj& doc, const CurveSize& size, const CurveCounts& counts) {
  const CurveSize half = {size.length, 0.5 * size.radius};
  CrMMeshObj* mesh = NewHelixMesh(half, counts, doc.GetMirrorFlag() != 0, size.radius);
  if (!mesh) return;
  doc.AddChild(mesh);
  if (CrFailed()) delete mesh;
}

void SwapStateAndInvalidate(CrMDocObj& doc) {
  doc.SwapWithSavedState(CrMDocObj::SwapDirection::kUndo);
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
}

void FlattenToMirrorPlane(CrMDocObj& doc) {
  if (!doc.GetMirrorFlag()) return;
  CrMMeshArray marked, withSelection;
  CollectSelectedMeshObjects(doc, &marked);
  if (CrErrorSet()) return;
  CollectMeshesWithSelection(doc, &doc, &withSelection);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : marked) {
    // A mesh held on the mirror plane is modelled in the plane's frame already.
    if (mesh->GetExtraFlag()) continue;
    // The mesh and the groups above it up to the document; their turns are cleared from
    // the outermost in, each group handing its turn on to what it holds.
    CrMObjectArray chain;
    for (CrMObject* o = mesh; o && o != &doc; o = o->GetParent())
      if (!AppendOrRecordNoMemory(&chain, o)) return;
    for (int32_t i = chain.Count() - 1; i >= 0; --i) {
      chain[i]->ClearRotation();
      if (CrErrorSet()) return;
    }
  }
  doc.LoadModePair();
  if (CrErrorSet()) return;
  if (!EditEach(marked, [](CrMMeshObj& mesh) { FlattenVerticesToPlane(mesh); })) return;
  for (CrMMeshObj* mesh : withSelection) {
    if (!mesh->HasSelectedVertex()) continue;
    mesh->BeginEdit();
    if (CrErrorSet()) return;
    FlattenSelectedVerticesToPlane(*mesh);
    if (CrErrorSet()) return;
  }
}

int32_t CheckMeshesForOutput(CrMDocObj& doc) {
  CrMMeshArray meshes;
  CollectSelectedMeshObjects(doc, &meshes);
  if (CrErrorSet()) return 0;
  if (meshes.IsEmpty()) {
    CollectMeshesWithSelection(doc, &doc, &meshes);
    if (CrErrorSet()) return 0;
  }
  for (CrMMeshObj* mesh : meshes) {
    if (mesh->CountTexturedShaders(nullptr)) return 1;
    if (HasOpenEdge(*mesh, 1)) return 2;
  }
  return 0;
}

CrMMeshObj* FlattenGroupToMesh(CrMDocObj& doc, CrMGroupObj* group, bool remove) {
  CrMMeshArray members;
  doc.CollectMeshObjects(group, &members);
  if (CrErrorSet()) return nullptr;
  std::unique_ptr<CrMMeshObj> merged(new CrMMeshObj);
  if (!merged) {
    if (!CrFailed()) CrSetNoMemory();
    return nullptr;
  }
  if (CrFailed()) return nullptr;
  CrMatrix groupTransform;
  group->GetTransform(&groupTransform);
  merged->SetTransform(&groupTransform);
  for (CrMMeshObj* member : members) {
    // Where the member stands within the group, its own transform included.
    CrMatrix toGroup;
    CrComposeObjectChainTransforms(member, group, &toGroup, nullptr);
    std::unique_ptr<CrMObject> copy(member->Clone());
    if (!copy) {
      if (!CrFailed()) CrSetNoMemory();
      return nullptr;
    }
    // The member's morph targets keep their order and placements.
    static_cast<CrMMeshObj*>(copy.get())->TakeMorphOrderOf(*member);
    merged->MergeMesh(static_cast<CrMMeshObj*>(copy.get()), &toGroup, nullptr, nullptr);
    if (CrErrorSet()) return nullptr;
  }
  // Equal materials the members brought become one, as a merge of objects and a read
  // leave them.
  PurgeShaders(*merged, true);
  if (CrErrorSet()) return nullptr;
  if (remove) {
    doc.RemoveObject(group);
    if (CrErrorSet()) return nullptr;
  }
  return merged.release();
}
void DispatchMeshCommand(CrMDocObj& doc, ElementSelection selection, CrMMeshObj::DocumentCommand command, int32_t arg) {
  // The seven commands are 0 .. 6, the mesh's first command codes; any other code names
  // no command and changes nothing.
  const int32_t op = command;
  if (op < 0 || op >= CrMMeshObj::kDispatchedCommandCount) return;
  SetAllChildrenSelected(doc, 0);
  if (selection == ElementSelection::kClear) {
    ClearElementSelectionExcept(doc, nullptr);
    if (CrErrorSet()) return;
  }
  CrMMeshArray meshes;
  doc.CollectMeshObjects(&doc, &meshes);
  if (CrErrorSet()) return;
  // Only commands 3 and 6 take the argument.
  const int32_t given = (op == 3 || op == 6) ? arg : 0;
  // The simplification (6) takes vertices away; a skeleton and its body are bound vertex
  // for vertex, so they keep theirs and every other mesh is simplified.
  constexpr int32_t kSimplification = 6;
  for (CrMMeshObj* mesh : meshes) {
    if (!IsObjectPartShownAndEnabled(doc, mesh)) continue;
    if (op == kSimplification && CrIsSkeletonOrBody(mesh)) continue;
    RunDocumentCommand(*mesh, command, given);
    if (CrErrorSet()) return;
  }
}

bool ApplyMeshOpToSelection(CrMDocObj& doc, int32_t arg) {
  const bool onElements = !AnyChildMarked(doc);
  CrMMeshArray meshes;
  if (onElements)
    CollectMeshesWithSelection(doc, &doc, &meshes);
  else
    CollectSelectedMeshObjects(doc, &meshes);
  // Revolving adds vertices; a skeleton and its body are bound vertex for vertex, so a
  // selection that reaches either is not revolved at all.
  for (int32_t i = 0; !CrErrorSet() && i < meshes.Count(); ++i) {
    if (CrIsSkeletonOrBody(meshes[i])) {
      CrSetNotice(kCrNoticeDeclined);
      return false;
    }
  }
  // A mesh whose profile would be declined declines the whole command before any mesh is
  // revolved, so that a declined command leaves every mesh as it was.
  for (int32_t i = 0; !CrErrorSet() && i < meshes.Count(); ++i) {
    if (!RevolveIsUsable(*meshes[i], arg, onElements)) {
      if (!CrErrorSet()) CrSetNotice(kCrNoticeDeclined);
      return false;
    }
  }
  if (!CrErrorSet()) {
    for (CrMMeshObj* mesh : meshes) {
      mesh->BeginEdit();
      if (CrErrorSet()) break;
      RunDocumentCommand(*mesh, onElements ? CrMMeshObj::kSelectionOperation : CrMMeshObj::kWholeObjectOperation, arg);
      if (CrErrorSet()) break;
    }
  }
  doc.MarkShapeChanged();
  // A command that failed or declined did not do its work and must not say it did.
  return !CrErrorSet();
}

void ApplySelectionPass(CrMDocObj& doc) {
  CrMMeshArray meshes;
  CollectMeshesWithSelection(doc, &doc, &meshes);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : meshes) {
    mesh->BeginEdit();
    if (CrFailed()) return;
    mesh->UpdateMirroredFlag();
    // Whether a group went is not needed here: the ungrouping is its own edit step's.
    UngroupSelection(*mesh);
    if (CrErrorSet()) return;
  }
}

void MergeSelectedMeshes(CrMDocObj& doc) {
  CrMMeshArray selected;
  CollectMeshesWithSelection(doc, &doc, &selected);
  if (CrErrorSet() || selected.Count() == 0) return;
  CrMObjectArray sources;
  int32_t meshCount = 0;
  for (CrMMeshObj* mesh : selected) {
    CrMObject* top = GetTopLevelAncestor(doc, mesh);
    if (sources.Contains(top)) continue;
    // A skeleton's body is bound vertex for vertex: it is never merged with anything, nor
    // is a character's group, which would merge its skeleton and body into one.
    if (top->IsBoneObject() || CrIsSkeletonOrBody(mesh)) {
      platform::MessageBeep(0xFFFFFFFFu);
      return;
    }
    if (!AppendOrRecordNoMemory(&sources, top)) return;
    CrMMeshArray under;
    doc.CollectMeshObjects(top, &under);
    if (CrErrorSet()) return;
    meshCount += under.Count();
  }
  // One mesh alone has nothing to merge with.
  if (meshCount < 2) return;
  // Room in the removed list first, so that moving the sources there cannot fail once the
  // merge is done.
  if (!doc.ReserveRemoved(sources.Count())) {
    CrSetNoMemory();
    return;
  }

  // The merge works on copies added beside the sources; the sources then go to the removed
  // list, so that undo brings them back and takes the merged object away.
  CrMObjectArray clones;
  CrMMeshArray meshes;
  auto dropClones = [&] {
    for (CrMObject* clone : clones) {
      if (doc.Children().Contains(clone)) doc.RemoveChild(clone);
      delete clone;
    }
  };
  for (CrMObject* source : sources) {
    CrMObject* clone = source->Clone();
    if (!clone) {
      if (!CrFailed()) CrSetNoMemory();
      dropClones();
      return;
    }
    if (!AppendOrRecordNoMemory(&clones, clone)) {
      delete clone;
      dropClones();
      return;
    }
    doc.AddChild(clone);
    doc.CollectMeshObjects(clone, &meshes);
    if (CrFailed()) {
      dropClones();
      return;
    }
  }
  CrMMeshArray cloneMeshes;
  for (CrMMeshObj* mesh : meshes)
    if (!AppendOrRecordNoMemory(&cloneMeshes, mesh)) {
      dropClones();
      return;
    }
  CrMMeshObj* merged = MergeObjects(doc, cloneMeshes);
  if (!CrErrorSet()) {
    PurgeGroups(*merged);
    if (!CrErrorSet()) merged->RefreshSelection();
  }
  // Whatever is left of the copies besides the merged object: groups that kept other
  // kinds of objects. The merge deleted the rest, so only what the document still holds
  // is looked at.
  CrMObject* mergedTop = GetTopLevelAncestor(doc, merged);
  if (CrErrorSet()) {
    for (CrMObject* clone : clones) {
      if (!doc.Children().Contains(clone)) continue;
      doc.RemoveChild(clone);
      delete clone;
    }
    return;
  }
  for (CrMObject* clone : clones)
    if (doc.Children().Contains(clone)) clone->SetEditState(1);
  mergedTop->SetEditState(1);
  for (CrMObject* source : sources) doc.RemoveObject(source);
  doc.MarkShapeChanged();
}
