/*
 * Makes the commands on selected and picked mesh elements runnable as named steps. A step names an
 * element by its mesh and its index in list order, and ElementAt walks the list to find it. Picked
 * paths are the one thing kept between steps: PickPathPoint adds to a static pending path, and
 * ApplyPickedPath hands the points over in the order given and empties it. Both must run on the
 * same document, since a change of document starts an empty path.
 */
#include "tools/doccmd/StepTopics.h"

#include <vector>

#include "engine/document/commands/PickedPath.h"
#include "engine/document/commands/SelectedMeshCommands.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMVertex.h"
#include "tools/doccmd/StepSupport.h"

namespace doccmd {

namespace {

// The element at index in list order, or null with the usage error noted.
template <class T, class List>
T* ElementAt(StepContext& step, List* list, int32_t index) {
  // Counts the elements passed, so after a full walk it holds the list's length, which the refusal
  // quotes. Index 4 in a list of three gives "element 4 does not exist (the mesh has 3)". A null
  // list counts as empty.
  int32_t k = 0;
  for (T* e = list ? list->First() : nullptr; e; e = static_cast<T*>(e->GetNext()), ++k)
    if (k == index) return e;
  step.Refuse("element " + std::to_string(index) + " does not exist (the mesh has " + std::to_string(k) + ")");
  return nullptr;
}

// doccmd has no view to pick in: a picked path is given point by point, each step
// naming a point's kind (-1 free, -2 mirror, -3 vertex, -4 on a line, -5 in a face), the
// mesh it lies on (null for a free point), the element's index in list order (-1 for
// none) and its position in document coordinates; ApplyPickedPath then runs the path
// gathered since the last one on the same document.
struct PendingPath {
  // Serves only to notice a change of document; it is compared, never followed.
  const CrMDocObj* document = nullptr;
  std::vector<CrMPickPoint> points;
};
// One path serves the whole process. Points given for one document are dropped as soon as a path
// step runs on another, and returning to the first does not bring them back.
PendingPath& Pending(StepContext& step) {
  static PendingPath pending;
  if (pending.document != &step.Document()) pending = {&step.Document(), {}};
  return pending;
}

// Adds the point as its last action, so a point refused on the way leaves the path as it was.
void PickPathPointStep(StepContext& step) {
  CrMPickPoint p;
  p.kind = step.At(0).integer;
  p.position = step.At(3).point;
  // With a null mesh the element index is not looked at, and the point keeps only its kind and
  // position.
  if (!step.At(1).isNull) {
    p.mesh = step.Mesh(1);
    if (!p.mesh) return;
    const int32_t index = step.At(2).integer;
    if (index >= 0) {
      // The kind decides which list the index counts in. For a kind other than these three the
      // index is ignored.
      if (p.kind == kPickVertex) p.element = ElementAt<CrMVertex>(step, p.mesh->VertexList(), index);
      if (p.kind == kPickLine) p.element = ElementAt<CrMLine>(step, p.mesh->LineList(), index);
      if (p.kind == kPickFace) p.element = ElementAt<CrMFace>(step, p.mesh->FaceList(), index);
      // Asks for a refusal instead of testing for null, because a null element is proper for a
      // kind that looks none up.
      if (step.Refused()) return;
    }
  }
  Pending(step).points.push_back(p);
}

// Copies the gathered points into the engine's array, empties the pending path and then runs the
// command.
void ApplyPickedPathStep(StepContext& step) {
  PendingPath& pending = Pending(step);
  CrMPickPathArray path;
  // If the array cannot grow the step ends before the pending points are cleared, so they remain
  // for another attempt.
  for (const CrMPickPoint& p : pending.points)
    if (!path.AddOrFail(p)) return;
  // Cleared before the command runs, so the next path starts empty even if this one fails.
  pending.points.clear();
  CrMMeshObj* mesh = ApplyPickedPath(step.Document(), &path);
  if (mesh) step.Answer(PathText(step.Document(), mesh));
}

// Resolves mesh and vertex of the first end, then of the second, and stops at the first that is
// not found; the join runs only with all four in hand.
void JoinPickedVerticesStep(StepContext& step) {
  CrMMeshObj* a = step.Mesh(0);
  if (!a) return;
  CrMVertex* va = ElementAt<CrMVertex>(step, a->VertexList(), step.At(1).integer);
  if (!va) return;
  CrMMeshObj* b = step.Mesh(2);
  if (!b) return;
  CrMVertex* vb = ElementAt<CrMVertex>(step, b->VertexList(), step.At(3).integer);
  if (!vb) return;
  CrMMeshObj* mesh = JoinPickedVertices(step.Document(), a, b, va, vb);
  // A join that returns no mesh but sets no error is answered as "null", whereas
  // ApplyPickedPathStep stays silent without a mesh.
  if (!CrErrorSet()) step.Answer(mesh ? PathText(step.Document(), mesh) : "null");
}

// The mesh serves only to find the vertex; the command itself receives the flag and the vertex.
void PlaceOnLargestSelectionStep(StepContext& step) {
  CrMMeshObj* mesh = step.Mesh(1);
  if (!mesh) return;
  CrMVertex* v = ElementAt<CrMVertex>(step, mesh->VertexList(), step.At(2).integer);
  if (!v) return;
  const uint8_t several = PlaceOnLargestSelection(step.Document(), step.At(0).integer != 0, v);
  // to_string widens the byte to an int, so the answer is a number and not a character.
  if (!CrErrorSet()) step.Answer(std::to_string(several));
}

// Answers two points on one line, the normal first and the centre after a space.
void AverageFaceVectorsStep(StepContext& step) {
  CrVec3 normal, centre;
  AverageFaceVectors(step.Document(), &normal, &centre);
  if (!CrErrorSet()) step.Answer(PointText(normal) + " " + PointText(centre));
}

void HasVertexInOtherComponentStep(StepContext& step) {
  CrMObject* object = step.Object(0);
  if (!object) return;
  // Objects of other kinds are turned away as a usage error, so the command sees only meshes and
  // groups.
  if (object->GetKind() != kCrObjMesh && object->GetKind() != kCrObjGroup) {
    step.Refuse("the object must be a mesh or a group");
    return;
  }
  const bool answer = HasVertexInOtherComponent(step.Document(), object);
  if (!CrErrorSet()) step.Answer(answer ? "true" : "false");
}

}  // namespace

std::span<const Operation> SelectedMeshSteps() {
  // The kinds of picked points are negative numbers, which is why the bounds of PickPathPoint's
  // "kind" start at kPickFace, the lowest. Element indexes start at 0, except that -1 there stands
  // for no element.
  static const Operation kSteps[] = {
      {"ApplyPickedPath", {}, Commit::kFirst, ApplyPickedPathStep},
      {"AverageFaceVectors", {}, Commit::kFirst, AverageFaceVectorsStep},
      {"ComponentStep", {}, Commit::kNo, [](StepContext& s) { ComponentStep(s.Document()); }},
      {"FreezeTransformsAndCentre",
       {},
       Commit::kFirst,
       [](StepContext& s) { FreezeTransformsAndCentre(s.Document()); }},
      {"HasVertexInOtherComponent", {Path("object")}, Commit::kNo, HasVertexInOtherComponentStep},
      {"JoinNearestOpenVertices", {}, Commit::kFirst, [](StepContext& s) { JoinNearestOpenVertices(s.Document()); }},
      {"JoinPickedVertices",
       {Path("meshA"), Int("vertexA", 0), Path("meshB"), Int("vertexB", 0)},
       Commit::kFirst,
       JoinPickedVerticesStep},
      {"JoinTwoSelectedVertices", {}, Commit::kFirst, [](StepContext& s) { JoinTwoSelectedVertices(s.Document()); }},
      {"PickPathPoint",
       {Int("kind", kPickFace, kPickUnset), PathOrNull("mesh"), Int("element", -1), Point("point")},
       Commit::kNo,
       PickPathPointStep},
      {"PlaceOnLargestSelection",
       {Flag("toOrigin"), Path("mesh"), Int("vertex", 0)},
       Commit::kFirst,
       PlaceOnLargestSelectionStep},
      {"RebuildTextureMaterials", {}, Commit::kFirst, [](StepContext& s) { RebuildTextureMaterials(s.Document()); }},
      {"ScaleFaces",
       {Decimal("factor")},
       Commit::kFirst,
       [](StepContext& s) { ScaleFaces(s.Document(), s.At(0).decimal); }},
      {"SelectionStep", {}, Commit::kNo, [](StepContext& s) { SelectionStep(s.Document()); }},
      {"SweepAlongLineChain",
       {Flag("turn")},
       Commit::kFirst,
       [](StepContext& s) { SweepAlongLineChain(s.Document(), s.At(0).integer != 0); }},
  };
  return kSteps;
}

}  // namespace doccmd
