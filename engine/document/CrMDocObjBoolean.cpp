// The boolean of the two selected objects: each object's meshes merged into one operand,
// mirrored halves made whole for the solid operation and cut back to halves after it, and
// the result put in the objects' place.
//
// The work is done on clones of the two objects, which stay outside the document until the
// result stands: a failure anywhere deletes what was made and leaves the document exactly
// as it was, selection included. On success the two objects go to the removed list, so
// that undo brings them back and takes the result away.
#include <memory>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/document/CrMDocObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/attributes/MaterialPurge.h"
#include "engine/modeling/boolean/Boolean.h"
#include "engine/modeling/mirror/MirrorPlaneAndVisibility.h"

namespace {

// One selected object as an operand: its clone, the clone's meshes (owned here once taken
// out of the clone) with their object-to-document matrices read from the original, and the
// mesh the others are merged into (the last mirrored one, else the first).
struct BooleanOperand {
  CrMObject* original = nullptr;
  CrMObject* clone = nullptr;
  std::vector<CrMMeshObj*> meshes;
  std::vector<CrMatrix> matrices;
  size_t main = 0;
  bool mirrored = false;
};

void DeleteOperand(BooleanOperand& operand) {
  for (CrMMeshObj*& mesh : operand.meshes) {
    delete mesh;
    mesh = nullptr;
  }
  delete operand.clone;
  operand.clone = nullptr;
}

// The mirror-plane marks after a change of shape: a coincident ring holds the plane when
// any of its vertices does, and the mirrored flag follows the plane vertices.
void SettlePlaneVertices(CrMMeshObj& mesh) {
  mesh.SpreadMirrorFlags();
  if (!CrErrorSet()) mesh.UpdateMirroredFlag();
}

}  // namespace

void CrMDocObj::BooleanOfSelectedObjects(int32_t op) {
  CrMObjectArray selected;
  CollectSelectedObjects(&selected);
  if (CrErrorSet()) return;
  if (selected.Count() != 2) {
    CrSetError(kCrErrBooleanOperands);
    return;
  }
  // The object selected first is operand 1, the one selected last operand 0.
  CrMMeshArray firstSelected, lastSelected;
  CollectMeshesOfTwoSelected(&firstSelected, &lastSelected);
  if (CrErrorSet()) return;
  if (firstSelected.Count() == 0 || lastSelected.Count() == 0) {
    CrSetError(kCrErrBooleanOperands);
    return;
  }
  // A skeleton's body is bound vertex for vertex to its bones: no solid operation may
  // rebuild it.
  for (CrMMeshArray* list : {&firstSelected, &lastSelected})
    for (CrMMeshObj* mesh : *list)
      if (mesh->IsBoneObject()) {
        CrSetError(kCrErrBooleanOperands);
        return;
      }

  BooleanOperand operands[2];
  operands[0].original = GetTopLevelAncestor(lastSelected[0]);
  operands[1].original = GetTopLevelAncestor(firstSelected[0]);
  const CrMMeshArray* meshLists[2] = {&lastSelected, &firstSelected};
  // Room for the result among the children and for the two objects in the removed list,
  // so that nothing can fail once the result is made.
  if (!children_.Reserve(children_.Count() + 1) || !removed_.Reserve(removed_.Count() + 2)) {
    CrSetNoMemory();
    return;
  }

  auto fail = [&] {
    for (BooleanOperand& operand : operands) DeleteOperand(operand);
  };
  for (int k = 0; k < 2; ++k) {
    BooleanOperand& operand = operands[k];
    for (CrMMeshObj* mesh : *meshLists[k]) {
      CrMatrix toDocument;
      GetObjectDocTransform(mesh, &toDocument, nullptr);
      operand.matrices.push_back(toDocument);
    }
    operand.clone = operand.original->Clone();
    if (!operand.clone) {
      if (!CrErrorSet()) CrSetNoMemory();
      fail();
      return;
    }
    // The clone's meshes in the order the original's were collected.
    CrMMeshArray cloneMeshes;
    CollectMeshObjects(operand.clone, &cloneMeshes);
    if (CrErrorSet() || cloneMeshes.Count() != meshLists[k]->Count()) {
      if (!CrErrorSet()) CrSetError(kCrErrBooleanOperands);
      fail();
      return;
    }
    for (CrMMeshObj* mesh : cloneMeshes) {
      if (mesh == operand.clone) {
        operand.clone = nullptr;  // a mesh object is its own clone
      } else if (auto* parent = dynamic_cast<CrMGroupObj*>(mesh->GetParent())) {
        parent->RemoveChild(mesh);
      }
      operand.meshes.push_back(mesh);
    }
    // What is left of a cloned group (its groups and objects of other kinds) goes.
    delete operand.clone;
    operand.clone = nullptr;
  }

  // Mirrored meshes are made whole; the faces added on the other side take a marker
  // material of their own, by which the half is cut back off the result.
  std::vector<CrMShader*> markers;
  for (BooleanOperand& operand : operands) {
    for (size_t i = 0; i < operand.meshes.size(); ++i) {
      CrMMeshObj* mesh = operand.meshes[i];
      mesh->BeginEdit();
      if (!CrErrorSet()) SettlePlaneVertices(*mesh);
      if (CrErrorSet()) {
        fail();
        return;
      }
      if (!mesh->IsMirrored()) continue;
      CrMShader* marker = mesh->NewShader();
      if (!marker) CrSetNoMemory();
      if (!CrErrorSet()) markers.push_back(marker);
      if (!CrErrorSet()) BuildMirroredHalf(*mesh, marker);
      if (CrErrorSet()) {
        fail();
        return;
      }
      operand.main = i;
      operand.mirrored = true;
    }
  }

  // Each operand's meshes merged into its main mesh, which then stands directly in
  // document space: every other mesh goes from its own space to the document's and on
  // into the main mesh's.
  CrMMeshObj* mains[2] = {};
  CrMatrix mainMatrices[2];
  for (int k = 0; k < 2; ++k) {
    BooleanOperand& operand = operands[k];
    mains[k] = operand.meshes[operand.main];
    mainMatrices[k] = operand.matrices[operand.main];
    mains[k]->SetTransform(&mainMatrices[k]);
    CrMatrix fromMain;
    CrMatInverse(&mainMatrices[k], &fromMain);
    for (size_t i = 0; i < operand.meshes.size(); ++i) {
      if (i == operand.main) continue;
      CrMatrix relative;
      CrMatMultiply(&fromMain, &operand.matrices[i], &relative);
      mains[k]->MergeMesh(operand.meshes[i], &relative, nullptr, nullptr);
      if (CrErrorSet()) {
        fail();
        return;
      }
      delete operand.meshes[i];
      operand.meshes[i] = nullptr;
    }
  }

  // The solver's first operand is the first-selected object's unless the last-selected one
  // holds a mirrored mesh: then the half-modelled object leads, and the two differences
  // trade kinds so that the same object is still subtracted ("second minus first" too:
  // left alone it would take the last-selected object away, as "first minus second" does).
  // The cut that keeps both sides' marks reversed keeps its order.
  const bool lastLeads = operands[0].mirrored && op != static_cast<int32_t>(BooleanKind::kCutReversed);
  const int lead = lastLeads ? 0 : 1;
  const int other = 1 - lead;
  int32_t kind = op;
  if (lastLeads && op == static_cast<int32_t>(BooleanKind::kFirstMinusSecond))
    kind = static_cast<int32_t>(BooleanKind::kSecondMinusFirst);
  else if (lastLeads && op == static_cast<int32_t>(BooleanKind::kSecondMinusFirst))
    kind = static_cast<int32_t>(BooleanKind::kFirstMinusSecond);
  auto release = [&](int k) { operands[k].meshes[operands[k].main] = nullptr; };

  std::unique_ptr<CrMBoolean> solver(new (std::nothrow) CrMBoolean);
  if (!solver) {
    CrSetNoMemory();
    fail();
    return;
  }
  CrMMeshObj* result = solver->Execute(mains[lead], mains[other], &mainMatrices[lead], &mainMatrices[other], kind);
  solver.reset();
  if (!result) {
    // A kind the solver does not run leaves both meshes with the caller; a failure has
    // deleted both.
    if (CrFailed()) {
      release(lead);
      release(other);
    }
    if (!CrErrorSet()) CrSetError(kCrErrBoolean);
    fail();
    return;
  }
  release(lead);
  release(other);
  std::unique_ptr<CrMMeshObj> owned(result);
  if (CrErrorSet()) {
    // The cut-only kind hands its first mesh back even when it failed.
    fail();
    return;
  }

  // Back to halves: the faces of each marker go, and the vertices that stood on the mirror
  // plane return to it. A marker the solve left without faces may be gone from the mesh.
  result->BeginEdit();
  for (CrMShader* marker : markers) {
    bool present = false;
    for (CrMShader* s : *result->ShaderList()) present = present || s == marker;
    if (present) RemoveShaderFacesAtPlane(*result, marker);
    if (CrErrorSet()) {
      fail();
      return;
    }
  }
  SettlePlaneVertices(*result);
  if (!CrErrorSet()) PurgeShaders(*result, true);
  if (CrErrorSet()) {
    fail();
    return;
  }

  // Nothing below can fail: the room was reserved at the start.
  AddChild(owned.release());
  result->SetPartIndex(operands[lead].original->GetPartIndex());
  result->EndEdit(false);
  result->SetEditState(1);
  result->MarkShapeChanged();
  SetAllSelected(0);
  // In the order the selected objects were listed.
  for (CrMObject* object : selected) RemoveObject(object);
  MarkShapeChanged();
}
