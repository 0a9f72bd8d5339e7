/*
 * Supplies the table of selection operations, each row holding a name, its argument forms, whether
 * to commit first and a handler that gets the step's context. Most handlers forward straight to a
 * document command. The two that name objects or mesh elements first resolve every path or index,
 * and touch the selection only when all of them are good.
 */
#include "tools/doccmd/StepTopics.h"

#include "engine/document/commands/DocumentSelection.h"
#include "engine/document/commands/MeshCommands.h"
#include "engine/document/commands/Placement.h"
#include "engine/modeling/selection/Selection.h"
#include "tools/doccmd/StepSupport.h"

namespace doccmd {

namespace {

void SelectObjects(StepContext& step) {
  // Marked one after another, so that their mark stamps follow the order given (the
  // program's clock moves on with every reading).
  std::vector<CrMObject*> objects;
  for (size_t k = 0; k < step.At(0).paths.size(); ++k) {
    CrMObject* object = step.Object(0, k);
    // Returning here, before the marking loop below, means a bad path late in the list leaves none
    // of the earlier objects marked by this step.
    if (!object || RefuseGuide(step, object)) return;
    objects.push_back(object);
  }
  for (CrMObject* object : objects) object->SetMarked(1);
}

// Adds to out the elements arg names: the whole list, or those at zero-based positions in list
// order. A null list counts as empty, so "all" succeeds with nothing while an index is refused.
// False means refused or that an element could not be added; out may then be partly filled.
template <class T, class List>
bool PickElements(StepContext& step, List* list, const Arg& arg, CrMPtrArray<T>* out) {
  std::vector<T*> live;
  for (T* e = list ? list->First() : nullptr; e; e = static_cast<T*>(e->GetNext())) live.push_back(e);
  if (arg.all) {
    for (T* e : live)
      if (!out->AddOrFail(e)) return false;
    return true;
  }
  for (int32_t i : arg.indices) {
    // In a mesh with 8 such elements, 0 to 7 pass, while 8 and -1 are refused.
    if (i < 0 || static_cast<size_t>(i) >= live.size()) {
      step.Refuse("element " + std::to_string(i) + " does not exist (the mesh has " + std::to_string(live.size()) +
                  ")");
      return false;
    }
    if (!out->AddOrFail(live[static_cast<size_t>(i)])) return false;
  }
  return true;
}

void SelectElementsStep(StepContext& step) {
  CrMMeshObj* mesh = step.Mesh(0);
  if (!mesh) return;
  const Arg& which = step.At(2);
  CrMPtrArray<CrMVertex> vertices;
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMFace> faces;
  bool picked = false;
  switch (step.At(1).elementKind) {
    case ElementKind::kVertices: picked = PickElements(step, mesh->VertexList(), which, &vertices); break;
    case ElementKind::kLines: picked = PickElements(step, mesh->LineList(), which, &lines); break;
    case ElementKind::kFaces: picked = PickElements(step, mesh->FaceList(), which, &faces); break;
  }
  if (!picked) return;
  // Only the array of the chosen kind can hold elements; the other two are passed empty.
  SelectElements(*mesh, &faces, &lines, &vertices);
}

}  // namespace

std::span<const Operation> SelectionSteps() {
  // Static, because the returned span points into this array and must outlive the call.
  static const Operation kSteps[] = {
      {"ClearSelection", {}, Commit::kNo, [](StepContext& s) { SetAllSelected(s.Document(), 0); }},
      {"ComputeSelectedObjectsData",
       {},
       Commit::kFirst,
       [](StepContext& s) { ComputeSelectedObjectsData(s.Document()); }},
      {"InvertObjectSelection", {}, Commit::kNo, [](StepContext& s) { InvertObjectSelection(s.Document()); }},
      {"InvertSelection", {}, Commit::kNo, [](StepContext& s) { InvertSelection(s.Document()); }},
      {"SelectElements",
       {Path("mesh"), {ArgKind::kElementKind, "vertices|lines|faces"}, {ArgKind::kIndices, "all|I,J,..."}},
       Commit::kNo,
       SelectElementsStep},
      {"SelectObjects", {Paths("object")}, Commit::kNo, SelectObjects},
      {"SetAllSelected",
       {Flag("flag")},
       Commit::kNo,
       [](StepContext& s) { SetAllSelected(s.Document(), static_cast<uint8_t>(s.At(0).integer)); }},
      {"SetLineValues",
       {Decimal("value")},
       Commit::kFirst,
       [](StepContext& s) { SetLineValues(s.Document(), s.At(0).decimal); }},
      {"SetVertexValues",
       {Decimal("value")},
       Commit::kFirst,
       [](StepContext& s) { SetVertexValues(s.Document(), s.At(0).decimal); }},
      // The divisions and sub-count are held to what a document file may hold.
  };
  return kSteps;
}

}  // namespace doccmd
