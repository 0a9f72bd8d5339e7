// The document's commands over selected meshes: each turns a modelling operation on one
// mesh into a pass over the meshes the user means (those under the marked children,
// those holding an element selection, or every mesh), opening each mesh's edit step
// before it changes and stopping at the first failure or notice.
#include <memory>

#include "engine/base/CrError.h"
#include "engine/document/CrMDocObj.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/attributes/ElementValues.h"
#include "engine/modeling/construction/CurveBuilders.h"
#include "engine/modeling/construction/SmoothConversion.h"
#include "engine/modeling/selection/Selection.h"
#include "engine/modeling/selection/SelectionWalks.h"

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

void CrMDocObj::InvertSelection() {
  int32_t unused = 0, withSelection = 0;
  CountMeshesWithSelection(this, &unused, &withSelection);
  if (CrErrorSet()) return;
  if (withSelection > 0) {
    CrMMeshArray meshes;
    CollectMeshObjects(this, &meshes);
    if (CrErrorSet()) return;
    // Selection bits belong to no edit step, so no mesh is opened for editing.
    for (CrMMeshObj* mesh : meshes) {
      if (!IsObjectPartShownAndEnabled(mesh)) continue;
      ::InvertSelection(*mesh);
      if (CrErrorSet()) return;
    }
    return;
  }
  for (int32_t i = 1; i < children_.Count(); ++i) {
    CrMObject* child = children_[i];
    if (IsObjectPartShownAndEnabled(child)) child->SetMarked(child->IsMarked() ? 0 : 1);
  }
}

void CrMDocObj::SetLineValues(double value) {
  CrMMeshArray marked, withSelection;
  CollectSelectedMeshObjects(&marked);
  if (CrErrorSet()) return;
  CollectMeshesWithSelection(this, &withSelection);
  if (CrErrorSet()) return;
  bool changed = false;
  if (marked.IsEmpty() && withSelection.IsEmpty()) {
    // Nothing chosen: the value is meant for the whole document.
    CrMMeshArray all;
    CollectMeshObjects(this, &all);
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
  if (!changed) SetVertexValues(value);
}

void CrMDocObj::SetVertexValues(double value) {
  CrMMeshArray marked, withSelection;
  CollectSelectedMeshObjects(&marked);
  if (CrErrorSet()) return;
  CollectMeshesWithSelection(this, &withSelection);
  if (CrErrorSet()) return;
  if (!EditEach(marked, [value](CrMMeshObj& mesh) { SetAllVertexValues(mesh, value); })) return;
  EditEach(withSelection, [value](CrMMeshObj& mesh) { SetSelectedVertexValues(mesh, value); });
}

void CrMDocObj::ConvertSmoothMeshes(int32_t level) {
  CrMMeshArray marked;
  CollectSelectedMeshObjects(&marked);
  if (CrErrorSet()) return;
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

void CrMDocObj::SetSmoothDisplay(uint8_t flag) {
  CrMMeshArray marked;
  CollectSelectedMeshObjects(&marked);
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
    mesh->SetTransform(&placement);
  }
  return mesh.release();
}

}  // namespace

void CrMDocObj::AddHelixObject(const CurveSize& size, const CurveCounts& counts) {
  CrMMeshObj* mesh = NewHelixMesh(size, counts, mirrorFlag_ != 0, 2.0 * size.radius);
  if (!mesh) return;
  AddChild(mesh);
  if (CrFailed()) delete mesh;
}

void CrMDocObj::AddHalfRadiusHelixObject(const CurveSize& size, const CurveCounts& counts) {
  const CurveSize half = {size.length, 0.5 * size.radius};
  CrMMeshObj* mesh = NewHelixMesh(half, counts, mirrorFlag_ != 0, size.radius);
  if (!mesh) return;
  AddChild(mesh);
  if (CrFailed()) delete mesh;
}

void CrMDocObj::SwapStateAndInvalidate() {
  SwapWithSavedState(SwapDirection::kUndo);
  InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
}

void CrMDocObj::FlattenToMirrorPlane() {
  if (!mirrorFlag_) return;
  CrMMeshArray marked, withSelection;
  CollectSelectedMeshObjects(&marked);
  if (CrErrorSet()) return;
  CollectMeshesWithSelection(this, &withSelection);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : marked) {
    // A mesh held on the mirror plane is modelled in the plane's frame already.
    if (mesh->GetExtraFlag()) continue;
    // The mesh and the groups above it up to the document; their turns are cleared from
    // the outermost in, each group handing its turn on to what it holds.
    CrMObjectArray chain;
    for (CrMObject* o = mesh; o && o != this; o = o->GetParent())
      if (!Append(&chain, o)) return;
    for (int32_t i = chain.Count() - 1; i >= 0; --i) {
      chain[i]->ClearRotation();
      if (CrErrorSet()) return;
    }
  }
  LoadModePair();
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

int32_t CrMDocObj::CheckMeshesForOutput() {
  CrMMeshArray meshes;
  CollectSelectedMeshObjects(&meshes);
  if (CrErrorSet()) return 0;
  if (meshes.IsEmpty()) {
    CollectMeshesWithSelection(this, &meshes);
    if (CrErrorSet()) return 0;
  }
  for (CrMMeshObj* mesh : meshes) {
    if (mesh->CountTexturedShaders(nullptr)) return 1;
    if (HasOpenEdge(*mesh, 1)) return 2;
  }
  return 0;
}

CrMMeshObj* CrMDocObj::FlattenGroupToMesh(CrMGroupObj* group, bool remove) {
  CrMMeshArray members;
  CollectMeshObjects(group, &members);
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
    merged->MergeMesh(static_cast<CrMMeshObj*>(copy.get()), &toGroup, nullptr, nullptr);
    if (CrErrorSet()) return nullptr;
  }
  if (remove) {
    RemoveObject(group);
    if (CrErrorSet()) return nullptr;
  }
  return merged.release();
}
