#include "tools/doccmd/StepTopics.h"

#include "engine/document/DocumentTree.h"
#include "engine/document/commands/BooleanCommand.h"
#include "engine/document/commands/MeshCommands.h"
#include "engine/modeling/division/CurvedPatches.h"
#include "engine/modeling/division/SmoothingAndSimplification.h"
#include "tools/doccmd/StepSupport.h"

namespace doccmd {

namespace {

// The mesh a modelling step works on (argument 0). The meshes under a group that holds a
// skeleton are bound to it vertex for vertex, and a skeleton is itself a mesh of bones:
// adding or removing their vertices would leave a binding that no longer loads.
CrMMeshObj* ModellingMesh(StepContext& step) {
  CrMMeshObj* mesh = step.Mesh(0);
  if (!mesh) return nullptr;
  CrMObject* top = GetTopLevelAncestor(step.Document(), mesh);
  if (mesh->IsBoneObject() ||
      (top && top->GetKind() == kCrObjGroup && static_cast<CrMGroupObj*>(top)->ContainsBoneObject())) {
    step.Refuse("the mesh is bound to a skeleton vertex for vertex and its elements are not added or removed");
    return nullptr;
  }
  return mesh;
}

// Runs a modelling operation over the step's mesh, which opens the mesh's edit step;
// unless it failed or declined, the document's shape has changed.
template <class Operation>
void MeshModellingStep(StepContext& step, Operation&& operation) {
  CrMMeshObj* mesh = ModellingMesh(step);
  if (!mesh) return;
  operation(*mesh);
  if (CrErrorSet()) return;
  mesh->MarkShapeChanged();
  step.Document().MarkShapeChanged();
}

// A division opens its own step: one that fails part way puts the mesh back only from a
// step it opened, since an open step may hold an earlier edit it must not take back.
template <void (*divide)(CrMMeshObj&, int32_t)>
void DivisionStep(StepContext& step) {
  MeshModellingStep(step, [&](CrMMeshObj& mesh) { divide(mesh, step.At(1).integer); });
}

template <void (*simplify)(CrMMeshObj&, double)>
void FaceSimplificationStep(StepContext& step) {
  MeshModellingStep(step, [&](CrMMeshObj& mesh) {
    mesh.BeginEdit();
    if (!CrErrorSet()) simplify(mesh, step.At(1).decimal);
  });
}

}  // namespace

std::span<const Operation> ModellingSteps() {
  static const Operation kSteps[] = {
      {"ApplyMeshOpToSelection",
       {Int("arg")},
       Commit::kFirst,
       [](StepContext& s) { ApplyMeshOpToSelection(s.Document(), s.At(0).integer); }},
      {"BooleanOfSelectedObjects",
       {Int("kind", 0, 7)},
       Commit::kFirst,
       [](StepContext& s) { BooleanOfSelectedObjects(s.Document(), static_cast<BooleanKind>(s.At(0).integer)); }},
      {"DispatchMeshCommand",
       {Flag("keep"), Int("command", 0, 6), Int("arg")},
       Commit::kFirst,
       [](StepContext& s) {
         DispatchMeshCommand(s.Document(), static_cast<ElementSelection>(s.At(0).integer),
                             static_cast<CrMMeshObj::DocumentCommand>(s.At(1).integer), s.At(2).integer);
       }},
      // The count is left to the engine, which declines what it cannot divide.
      {"DivideSelection", {Path("mesh"), Int("pieces")}, Commit::kFirst, DivisionStep<&DivideSelection>},
      {"DivideWholeMesh", {Path("mesh"), Int("pieces")}, Commit::kFirst, DivisionStep<&DivideWholeMesh>},
      {"SimplifyAllFaces", {Path("mesh"), Decimal("ratio")}, Commit::kFirst, FaceSimplificationStep<&SimplifyAllFaces>},
      {"SimplifySelectedFaces",
       {Path("mesh"), Decimal("ratio")},
       Commit::kFirst,
       FaceSimplificationStep<&SimplifySelectedFaces>},
  };
  return kSteps;
}

}  // namespace doccmd
