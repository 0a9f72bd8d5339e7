/*
 * Supplies the table of operations that move, rotate, scale, align, snap and measure objects or
 * vertices. Handlers unpack the step's positional arguments into the structures or flat arrays a
 * document command takes, run it, and turn any result into an answer once CrErrorSet shows no
 * failure. Argument positions in the handlers must match the order of the forms in each row. Query
 * handlers preset their outputs, so that a value the engine did not fill can be told apart or at
 * least is defined.
 */
#include "tools/doccmd/StepTopics.h"

#include "engine/document/commands/Alignment.h"
#include "engine/document/commands/ObjectCommands.h"
#include "engine/document/commands/Placement.h"
#include "engine/document/commands/SelectionTransforms.h"
#include "engine/document/commands/Units.h"
#include "tools/doccmd/StepSupport.h"

namespace doccmd {

namespace {

CrMDocObj::Angles AnglesOf(const Arg& arg) { return {arg.point.x, arg.point.y, arg.point.z}; }

// The two sides of a snap: each a mesh, an element of it and a point in document space.
std::vector<ArgForm> SnapForms() {
  // Each side takes four arguments, so side A starts at position 0 and side B at position 4.
  // SnapStep and AlignElementDirectionsStep rely on those two offsets.
  const ArgForm kindA = {ArgKind::kElementKind, "kindA"}, kindB = {ArgKind::kElementKind, "kindB"};
  return {Path("meshA"), kindA, Int("indexA", 0), Point("pointA"),
          Path("meshB"), kindB, Int("indexB", 0), Point("pointB")};
}

// A snap side from four arguments from i on: the mesh, the element's kind, its index in
// list order, and the point in document space.
bool SnapSideOf(StepContext& step, size_t i, CrMDocObj::SnapSide* side) {
  side->mesh = step.Mesh(i);
  if (!side->mesh) return false;
  const int32_t index = step.At(i + 2).integer;
  int32_t count = 0;
  // Walks the whole list even after a match, so that count ends as the list's length for the
  // refusal text. With 4 lines, index 2 sets the third one, while index 4 sets nothing.
  auto pick = [&](auto* list, auto** out) {
    for (auto* e : *list) {
      if (count == index) *out = e;
      ++count;
    }
  };
  switch (step.At(i + 1).elementKind) {
    case ElementKind::kVertices: pick(side->mesh->VertexList(), &side->vertex); break;
    case ElementKind::kLines: pick(side->mesh->LineList(), &side->line); break;
    case ElementKind::kFaces: pick(side->mesh->FaceList(), &side->face); break;
  }
  // Tells a miss by all three pointers being null, which relies on them being null when the side
  // is passed in.
  if (!side->vertex && !side->line && !side->face) {
    step.Refuse("element " + std::to_string(index) + " does not exist (the mesh has " + std::to_string(count) + ")");
    return false;
  }
  side->point = step.At(i + 3).point;
  return true;
}

template <class Snap>
void SnapStep(StepContext& step, Snap snap) {
  CrMDocObj::SnapSide a, b;
  // The second side is resolved only if the first one was, so at most one of them is refused, and
  // the snap runs only with both complete.
  if (SnapSideOf(step, 0, &a) && SnapSideOf(step, 4, &b)) snap(step.Document(), a, b);
}

void AlignElementDirectionsStep(StepContext& step) {
  CrMDocObj::SnapSide a, b;
  if (!SnapSideOf(step, 0, &a) || !SnapSideOf(step, 4, &b)) return;
  // A vertex has no direction to align. SnapSideOf accepts all three kinds, so this handler has to
  // rule vertices out itself, for each side.
  if (!a.line && !a.face) {
    step.Refuse("the first element must be a line or a face");
    return;
  }
  if (!b.line && !b.face) {
    step.Refuse("the second element must be a line or a face");
    return;
  }
  CrMatrix m;
  // Starts as the identity, so the answer has defined numbers even if the command leaves the
  // matrix alone.
  CrMatIdentity(&m);
  AlignElementDirections(step.Document(), a, b, &m);
  if (CrErrorSet()) return;
  std::ostringstream text;
  // Writes the sixteen entries in storage order, with a comma before each one but the first.
  for (int i = 0; i < 16; ++i) text << (i ? "," : "") << m.m[i];
  step.Answer(text.str());
}

void TransformSelectionFromRecordStep(StepContext& step) {
  // Zeroed at the start because slots 9 to 15 are not written below and are handed over as 0.
  double record[CrMDocObj::kTransformRecordSize] = {};
  const CrVec3 parts[] = {step.At(0).point, step.At(1).point, step.At(2).point};
  // Packs delta into slots 0 to 2, angles into 3 to 5 and scale into 6 to 8.
  for (int i = 0; i < 3; ++i) {
    record[3 * i] = parts[i].x;
    record[3 * i + 1] = parts[i].y;
    record[3 * i + 2] = parts[i].z;
  }
  const CrVec3& pivot = step.At(3).point;
  const CrVec3& previous = step.At(4).point;
  // Seven values that land in slots 16 to 22: pivot in 16 to 18, previous angles in 19 to 21, and
  // the mode last. That one is reversed from what a flag suggests: absolute set gives 0, absolute
  // clear gives -1.
  const double tail[] = {
      pivot.x, pivot.y, pivot.z, previous.x, previous.y, previous.z, step.At(5).integer != 0 ? 0.0 : -1.0};
  std::copy(std::begin(tail), std::end(tail), record + 16);
  const int32_t answer = TransformSelectionFromRecord(step.Document(), record);
  if (!CrErrorSet()) step.Answer(std::to_string(answer));
}

void GetSelectionDirectionStep(StepContext& step) {
  CrVec3 direction = {0.0, 0.0, 0.0};
  const CrMDocObj::SelectionDirection kind = GetSelectionDirection(step.Document(), &direction);
  if (CrErrorSet()) return;
  // The direction is added only for a line or a face; with kNone it carries no result and is left
  // out.
  switch (kind) {
    case CrMDocObj::SelectionDirection::kNone: step.Answer("none"); break;
    case CrMDocObj::SelectionDirection::kLine: step.Answer("line " + PointText(direction)); break;
    case CrMDocObj::SelectionDirection::kFace: step.Answer("face " + PointText(direction)); break;
  }
}

void GetObjectsBoundsStep(StepContext& step) {
  CrMObjectArray objects;
  for (size_t k = 0; k < step.At(0).paths.size(); ++k) {
    CrMObject* object = step.Object(0, k);
    // One path that cannot be resolved ends the step, so bounds are never answered for only part
    // of the list.
    if (!object || !objects.AddOrFail(object)) return;
  }
  CrBox box;
  GetObjectsBounds(step.Document(), objects, &box);
  if (CrErrorSet()) return;
  // An empty box is answered in a word, as its corners would not describe a real extent.
  step.Answer(box.empty ? "empty" : PointText(box.min) + " " + PointText(box.max));
}

// AlignStep casts the mode to AlignMode without a check, so the limits 0 and 5 here have to follow
// that enum if it changes.
std::vector<ArgForm> AlignForms() { return {Int("mode", 0, 5), Point("direction")}; }

// The command is a template argument, so each table row gets a handler of its own with the plain
// signature the table needs.
template <void (*align)(CrMDocObj&, AlignMode, const CrVec3&)>
void AlignStep(StepContext& step) {
  align(step.Document(), static_cast<AlignMode>(step.At(0).integer), step.At(1).point);
}

// A point the engine left as it was (every part still not a number) reads "none".
std::string PointOrNoneText(const CrVec3& p) {
  // All three parts must be unset; a point with just one such part is still written out by
  // PointText.
  return std::isnan(p.x) && std::isnan(p.y) && std::isnan(p.z) ? "none" : PointText(p);
}

void GetSelectionTransformInfoStep(StepContext& step) {
  // Zero would be a possible coordinate, so not-a-number serves as the mark for a part the engine
  // did not fill in.
  const double unset = std::nan("");
  CrMSelectionTransformInfo info = {{unset, unset, unset}, {unset, unset, unset}, {unset, unset, unset},
                                    {unset, unset, unset}, {unset, unset, unset}, unset};
  uint8_t vertexMode = 0;
  GetSelectionTransformInfo(step.Document(), &info, &vertexMode);
  if (CrErrorSet()) return;
  std::ostringstream text;
  // The unit index does not go through PointOrNoneText, so if left unset it prints as not-a-number
  // instead of "none".
  text << (vertexMode ? "vertices" : "objects") << " position " << PointOrNoneText(info.position) << " rotation "
       << PointOrNoneText(info.rotation) << " size " << PointOrNoneText(info.size) << " box "
       << PointOrNoneText(info.boxMin) << " " << PointOrNoneText(info.boxMax) << " unit " << info.unitIndex;
  step.Answer(text.str());
}

void GetSelectedVertexCentreStep(StepContext& step) {
  const double unset = std::nan("");
  CrVec3 centre = {unset, unset, unset};
  GetSelectedVertexCentre(step.Document(), &centre);
  if (!CrErrorSet()) step.Answer(PointOrNoneText(centre));
}

void TransformSelectionByVectorStep(StepContext& step) {
  double values[CrMDocObj::kTransformVectorSize];
  // Fills slots 0 to 8 in argument order: delta, degrees, percent. Slot 4, for example, is the y
  // part of degrees. The array is not zeroed first, so the command must not read a slot this loop
  // leaves out.
  for (int i = 0; i < 3; ++i) {
    const CrVec3& p = step.At(static_cast<size_t>(i)).point;
    values[3 * i] = p.x;
    values[3 * i + 1] = p.y;
    values[3 * i + 2] = p.z;
  }
  TransformSelectionByVector(step.Document(), values);
}

}  // namespace

std::span<const Operation> TransformSteps() {
  // SnapForms and AlignForms are evaluated once, when the table is first built.
  static const Operation kSteps[] = {
      {"AlignElementDirections", SnapForms(), Commit::kNo, AlignElementDirectionsStep},
      {"AlignSelectedObjects", AlignForms(), Commit::kFirst, AlignStep<&AlignSelectedObjects>},
      {"AlignSelectedVertices", AlignForms(), Commit::kFirst, AlignStep<&AlignSelectedVertices>},
      {"AlignSelection", AlignForms(), Commit::kFirst, AlignStep<&AlignSelection>},
      {"GetObjectsBounds", {Paths("object")}, Commit::kNo, GetObjectsBoundsStep},
      {"GetSelectedVertexCentre", {}, Commit::kNo, GetSelectedVertexCentreStep},
      {"GetSelectionDirection", {}, Commit::kNo, GetSelectionDirectionStep},
      {"GetSelectionTransformInfo", {}, Commit::kNo, GetSelectionTransformInfoStep},
      {"MoveObjectsByVector",
       {Point("delta"), PathOrNull("object")},
       Commit::kFirst,
       [](StepContext& s) {
         CrMObject* object = s.Object(1);
         // The object may be given as null, so a null pointer alone does not mean failure; Refused
         // tells a bad path from a deliberate null, which is passed on to the command.
         if (s.Refused() || RefuseGuide(s, object)) return;
         MoveObjectsByVector(s.Document(), s.At(0).point, object);
       }},
      {"MoveSelectedVertices",
       {Point("delta"), Flag("bones")},
       Commit::kFirst,
       [](StepContext& s) {
         MoveSelectedVertices(s.Document(), &s.At(0).point, static_cast<uint8_t>(s.At(1).integer));
       }},
      {"MoveSelection",
       {Point("offset")},
       Commit::kFirst,
       [](StepContext& s) {
         const CrVec3& p = s.At(0).point;
         const double offset[3] = {p.x, p.y, p.z};
         MoveSelection(s.Document(), offset);
       }},
      {"PlaceSelectionAt",
       {Point("point")},
       Commit::kFirst,
       [](StepContext& s) { PlaceSelectionAt(s.Document(), s.At(0).point); }},
      {"RotateSelectedObjects",
       {Point("pivot"), Point("angles"), Point("previous"), Flag("absolute")},
       Commit::kFirst,
       [](StepContext& s) {
         RotateSelectedObjects(s.Document(), s.At(0).point, AnglesOf(s.At(1)), AnglesOf(s.At(2)), s.At(3).integer != 0);
       }},
      {"RotateSelectedVertices",
       {Point("pivot"), Point("angles"), Flag("bones")},
       Commit::kFirst,
       [](StepContext& s) {
         RotateSelectedVertices(s.Document(), s.At(0).point, AnglesOf(s.At(1)), s.At(2).integer != 0);
       }},
      {"ScaleObjects",
       {Decimal("ratio"), Flag("copyBuffer")},
       Commit::kFirst,
       [](StepContext& s) {
         // The flag becomes the enum value directly, so UnitScaleTarget must keep its values
         // matching the flag's 0 and 1.
         ScaleObjects(s.Document(), s.At(0).decimal, static_cast<UnitScaleTarget>(s.At(1).integer));
       }},
      {"ScaleSelectedObjects",
       {Decimal("sx"), Decimal("sy"), Decimal("sz")},
       Commit::kFirst,
       [](StepContext& s) { ScaleSelectedObjects(s.Document(), s.At(0).decimal, s.At(1).decimal, s.At(2).decimal); }},
      {"ScaleSelectedObjectsUniform",
       {Point("centre"), Decimal("factor")},
       Commit::kFirst,
       [](StepContext& s) { ScaleSelectedObjectsUniform(s.Document(), s.At(0).point, s.At(1).decimal); }},
      {"ScaleSelection",
       {Point("centre"), Point("scale"), Flag("vertices"), Flag("bones"), PointOrNull("axis")},
       Commit::kFirst,
       [](StepContext& s) {
         // A null axis is passed as a null pointer, which keeps "no axis given" distinct from an
         // axis of zeros. The pointer refers to the step's own argument, so it is good only while
         // the step runs.
         ScaleSelection(s.Document(), s.At(0).point, s.At(1).point,
                        static_cast<CrMDocObj::ScaleTarget>(s.At(2).integer), s.At(3).integer != 0,
                        s.At(4).isNull ? nullptr : &s.At(4).point);
       }},
      {"SnapElementToElement", SnapForms(), Commit::kFirst, [](StepContext& s) { SnapStep(s, &SnapElementToElement); }},
      {"SnapObjectToElement", SnapForms(), Commit::kFirst, [](StepContext& s) { SnapStep(s, &SnapObjectToElement); }},
      {"SnapPieceToElement", SnapForms(), Commit::kFirst, [](StepContext& s) { SnapStep(s, &SnapPieceToElement); }},
      {"TransformSelectedObjects",
       {Point("delta"), Point("scale"), Point("pivot"), Point("angles"), Point("previous"), Flag("absolute")},
       Commit::kFirst,
       [](StepContext& s) {
         // Both sets of angles go through AnglesOf, while delta, scale and pivot are passed as
         // points; the flag comes last, as in RotateSelectedObjects.
         TransformSelectedObjects(s.Document(), s.At(0).point, s.At(1).point, s.At(2).point, AnglesOf(s.At(3)),
                                  AnglesOf(s.At(4)), s.At(5).integer != 0);
       }},
      {"TransformSelectedVertices",
       {Point("delta"), Point("scale"), Point("pivot"), Point("angles")},
       Commit::kFirst,
       [](StepContext& s) {
         TransformSelectedVertices(s.Document(), s.At(0).point, s.At(1).point, s.At(2).point, AnglesOf(s.At(3)));
       }},
      {"TransformSelectionByVector",
       {Point("delta"), Point("degrees"), Point("percent")},
       Commit::kFirst,
       TransformSelectionByVectorStep},
      {"TransformSelectionFromRecord",
       {Point("delta"), Point("angles"), Point("scale"), Point("pivot"), Point("previous"), Flag("absolute")},
       Commit::kFirst,
       TransformSelectionFromRecordStep},
  };
  return kSteps;
}

}  // namespace doccmd
