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
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/BooleanCommand.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/document/commands/MorphCommands.h"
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

// The two selected objects' meshes, the first-selected object's in first and the
// last-selected one's in last. False with kCrErrBooleanOperands (or an earlier failure)
// unless there are exactly two selected objects, each with meshes and neither holding a
// skeleton.
bool CollectOperandMeshes(CrMDocObj& doc, CrMObjectArray* selected, CrMMeshArray* first, CrMMeshArray* last) {
  CollectSelectedObjects(doc, selected);
  if (CrErrorSet()) return false;
  if (selected->Count() != 2) {
    CrSetError(kCrErrBooleanOperands);
    return false;
  }
  CollectMeshesOfTwoSelected(doc, first, last);
  if (CrErrorSet()) return false;
  if (first->Count() == 0 || last->Count() == 0) {
    CrSetError(kCrErrBooleanOperands);
    return false;
  }
  // A skeleton's body is bound vertex for vertex to its bones: no solid operation may
  // rebuild it.
  for (CrMMeshArray* list : {first, last})
    for (CrMMeshObj* mesh : *list)
      if (mesh->IsBoneObject()) {
        CrSetError(kCrErrBooleanOperands);
        return false;
      }
  return true;
}

// The operand's clone and the clone's meshes, taken out of it, in the order the original's
// meshes were collected, with the originals' object-to-document matrices. False with the
// failure recorded; what was made stays in the operand for DeleteOperand.
bool CloneOperand(CrMDocObj& doc, const CrMMeshArray& originals, BooleanOperand& operand) {
  for (CrMMeshObj* mesh : originals) {
    CrMatrix toDocument;
    GetObjectDocTransform(doc, mesh, &toDocument, nullptr);
    operand.matrices.push_back(toDocument);
  }
  operand.clone = operand.original->Clone();
  if (!operand.clone) {
    if (!CrErrorSet()) CrSetNoMemory();
    return false;
  }
  CrMMeshArray cloneMeshes;
  doc.CollectMeshObjects(operand.clone, &cloneMeshes);
  if (CrErrorSet() || cloneMeshes.Count() != originals.Count()) {
    if (!CrErrorSet()) CrSetError(kCrErrBooleanOperands);
    return false;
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
  return true;
}

// Mirrored meshes are made whole; the faces added on the other side take a marker
// material of their own, by which the half is cut back off the result. False with the
// failure recorded.
bool MakeMirroredHalvesWhole(BooleanOperand (&operands)[2], std::vector<CrMShader*>* markers) {
  for (BooleanOperand& operand : operands) {
    for (size_t i = 0; i < operand.meshes.size(); ++i) {
      CrMMeshObj* mesh = operand.meshes[i];
      mesh->BeginEdit();
      if (!CrErrorSet()) SettlePlaneVertices(*mesh);
      if (CrErrorSet()) return false;
      if (!mesh->IsMirrored()) continue;
      CrMShader* marker = mesh->NewShader();
      if (!marker) CrSetNoMemory();
      if (!CrErrorSet()) markers->push_back(marker);
      if (!CrErrorSet()) BuildMirroredHalf(*mesh, marker);
      if (CrErrorSet()) return false;
      operand.main = i;
      operand.mirrored = true;
    }
  }
  return true;
}

// The operand's meshes merged into its main mesh, which then stands directly in document
// space (*matrix): every other mesh goes from its own space to the document's and on into
// the main mesh's, and is deleted. False with the failure recorded.
bool MergeOperandMeshes(BooleanOperand& operand, CrMatrix* matrix) {
  CrMMeshObj* main = operand.meshes[operand.main];
  *matrix = operand.matrices[operand.main];
  main->SetTransform(matrix);
  CrMatrix fromMain;
  CrMatInverse(matrix, &fromMain);
  for (size_t i = 0; i < operand.meshes.size(); ++i) {
    if (i == operand.main) continue;
    CrMatrix relative;
    CrMatMultiply(&fromMain, &operand.matrices[i], &relative);
    main->MergeMesh(operand.meshes[i], &relative, nullptr, nullptr);
    if (CrErrorSet()) return false;
    delete operand.meshes[i];
    operand.meshes[i] = nullptr;
  }
  return true;
}

// The kind the solver runs when the last-selected object leads: the two differences trade
// kinds so that the same object is still subtracted.
BooleanKind KindWhenLastLeads(BooleanKind kind) {
  if (kind == BooleanKind::kFirstMinusSecond) return BooleanKind::kSecondMinusFirst;
  if (kind == BooleanKind::kSecondMinusFirst) return BooleanKind::kFirstMinusSecond;
  return kind;
}

// Back to halves: the faces of each marker go, and the vertices that stood on the mirror
// plane return to it. A marker the solve left without faces may be gone from the mesh.
// False with the failure recorded.
bool CutBackToHalves(CrMMeshObj* result, const std::vector<CrMShader*>& markers) {
  result->BeginEdit();
  for (CrMShader* marker : markers) {
    bool present = false;
    for (CrMShader* s : *result->ShaderList()) present = present || s == marker;
    if (present) RemoveShaderFacesAtPlane(*result, marker);
    if (CrErrorSet()) return false;
  }
  SettlePlaneVertices(*result);
  if (!CrErrorSet()) PurgeShaders(*result, true);
  return !CrErrorSet();
}

}  // namespace

void BooleanOfSelectedObjects(CrMDocObj& doc, BooleanKind kind) {
  CrMObjectArray selected;
  // The object selected first is operand 1, the one selected last operand 0.
  CrMMeshArray firstSelected, lastSelected;
  if (!CollectOperandMeshes(doc, &selected, &firstSelected, &lastSelected)) return;

  BooleanOperand operands[2];
  operands[0].original = GetTopLevelAncestor(doc, lastSelected[0]);
  operands[1].original = GetTopLevelAncestor(doc, firstSelected[0]);
  const CrMMeshArray* meshLists[2] = {&lastSelected, &firstSelected};
  // Room for the result among the children and for the two objects in the removed list,
  // so that nothing can fail once the result is made.
  if (!doc.ReserveChildren(doc.GetChildCount() + 1) || !doc.ReserveRemoved(2)) {
    CrSetNoMemory();
    return;
  }

  auto fail = [&] {
    for (BooleanOperand& operand : operands) DeleteOperand(operand);
  };
  for (int k = 0; k < 2; ++k) {
    if (!CloneOperand(doc, *meshLists[k], operands[k])) {
      fail();
      return;
    }
  }
  std::vector<CrMShader*> markers;
  if (!MakeMirroredHalvesWhole(operands, &markers)) {
    fail();
    return;
  }
  CrMMeshObj* mains[2] = {};
  CrMatrix mainMatrices[2];
  for (int k = 0; k < 2; ++k) {
    mains[k] = operands[k].meshes[operands[k].main];
    if (!MergeOperandMeshes(operands[k], &mainMatrices[k])) {
      fail();
      return;
    }
  }

  // The solver's first operand is the first-selected object's unless the last-selected one
  // holds a mirrored mesh: then the half-modelled object leads, and the two differences
  // trade kinds so that the same object is still subtracted ("second minus first" too:
  // left alone it would take the last-selected object away, as "first minus second" does).
  // The cut that keeps both sides' marks reversed keeps its order.
  const bool lastLeads = operands[0].mirrored && kind != BooleanKind::kCutReversed;
  const int lead = lastLeads ? 0 : 1;
  const int other = 1 - lead;
  const BooleanKind solved = lastLeads ? KindWhenLastLeads(kind) : kind;
  auto release = [&](int k) { operands[k].meshes[operands[k].main] = nullptr; };

  std::unique_ptr<CrMBoolean> solver(new (std::nothrow) CrMBoolean);
  if (!solver) {
    CrSetNoMemory();
    fail();
    return;
  }
  CrMMeshObj* result = solver->Execute(mains[lead], mains[other], &mainMatrices[lead], &mainMatrices[other],
                                       static_cast<int32_t>(solved));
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
  if (!CutBackToHalves(result, markers)) {
    fail();
    return;
  }
  // The meshes whose element selection goes once the result is in are listed now, with
  // room for the result: the list takes memory, and nothing may fail once the result is
  // added.
  CrMMeshArray meshes;
  doc.CollectMeshObjects(&doc, &meshes);
  if (!CrErrorSet() && !meshes.Reserve(meshes.Count() + 1)) CrSetNoMemory();
  if (CrErrorSet()) {
    fail();
    return;
  }

  // Nothing below can fail: the room was reserved at the start.
  // The result's morph targets are copies: each takes the order its name has in the
  // document, which the file keeps once the operands are gone.
  const int32_t documentMeshes = meshes.Count();
  meshes.Add(result);
  AssignCopiedMorphIndices(meshes, documentMeshes);
  doc.AddChild(owned.release());
  result->SetPartIndex(operands[lead].original->GetPartIndex());
  result->EndEdit(false);
  result->SetEditState(1);
  result->MarkShapeChanged();
  for (CrMMeshObj* mesh : meshes)
    if (mesh->HasSelectedVertex()) mesh->ClearElementSelection();
  SetAllChildrenSelected(doc, 0);
  // In the order the selected objects were listed.
  for (CrMObject* object : selected) doc.RemoveObject(object);
  doc.MarkShapeChanged();
}
