/*
 * Makes the document's commands on whole objects, parts, primitives and copy and paste runnable as
 * named steps. ObjectSteps returns a table in which each entry joins a name and its argument forms
 * to a commit setting and a function; that function reads its arguments by position and passes
 * them to the engine command. A few steps also answer a result, such as the path of a new group or
 * the values of one copy step. Copy steps arrive as three points, which CopyStepOf flattens into
 * nine numbers, and CopyStepText prints such numbers in the same order.
 */
#include "tools/doccmd/StepTopics.h"

#include "engine/document/commands/ElementCommands.h"
#include "engine/document/commands/Materials.h"
#include "engine/document/commands/MeshCommands.h"
#include "engine/document/commands/ObjectCommands.h"
#include "engine/document/commands/PartCommands.h"
#include "engine/document/commands/Placement.h"
#include "engine/document/commands/Primitives.h"
#include "engine/document/commands/RepeatedPaste.h"
#include "engine/modeling/construction/CurveBuilders.h"
#include "tools/doccmd/StepSupport.h"

namespace doccmd {

namespace {

// Parts are numbered from 0, so the last index is one below the count. MovePart's "to" is the
// exception and runs up to kParts itself: with 8 parts, "from" would end at 7 and "to" at 8.
constexpr int32_t kLastPart = CrMDocObj::kParts - 1;

// For steps that need a part named outright; -1 lies outside these bounds, unlike those of
// PartOrCurrent.
ArgForm Part(const char* label) { return Int(label, 0, kLastPart); }

// A part index where a negative one stands for the current part.
ArgForm PartOrCurrent(const char* label) { return Int(label, -1, kLastPart); }

// The object may be given as null, so a null pointer alone is no failure here and is passed on to
// the command.
void GroupSelectedStep(StepContext& step) {
  CrMObject* object = step.Object(0);
  // Refused tells a path that did not resolve from a null given on purpose. It is tested first, so
  // RefuseGuide is not asked after a usage error.
  if (step.Refused() || RefuseGuide(step, object)) return;
  CrMGroupObj* group = GroupSelected(step.Document(), object, step.At(1).integer);
  // Without an error the step answers in either case: the group's path, or the word "null" if the
  // command returned no group.
  if (!CrErrorSet()) step.Answer(group ? PathText(step.Document(), group) : "null");
}

// The nine values of a copy step from three points: the move, the turns, the scale.
std::array<double, kCopyStepValues> CopyStepOf(const StepContext& step, size_t i) {
  // Reads three neighbouring arguments starting at i, so the move, turns and scale forms must stay
  // together and in this order. LinearCopyStep starts at 1, PasteRepeated at 2.
  const CrVec3 move = step.At(i).point, turns = step.At(i + 1).point, scale = step.At(i + 2).point;
  // Places 0 to 2 hold the move, 3 to 5 the turns and 6 to 8 the scale, each as x, y, z.
  return {move.x, move.y, move.z, turns.x, turns.y, turns.z, scale.x, scale.y, scale.z};
}

// Joins the nine values with commas. The stream keeps its default of six significant digits, so
// 0.1234567 is printed as 0.123457 and an answer read back may differ slightly from the value
// computed.
std::string CopyStepText(const double values[kCopyStepValues]) {
  std::ostringstream text;
  for (int32_t j = 0; j < kCopyStepValues; ++j) text << (j ? "," : "") << values[j];
  return text.str();
}

}  // namespace

std::span<const Operation> ObjectSteps() {
  // Static, since the returned span points into this array. The position of a form in the braces
  // is the index its function passes to At, so a form inserted in the middle shifts the ones after
  // it.
  static const Operation kSteps[] = {
      {"AddHalfRadiusHelixObject",
       {Decimal("length"), Decimal("radius"), Int("turns", 0, 10000), Int("steps", 0, 10000)},
       Commit::kFirst,
       [](StepContext& s) {
         // The first pair is length and radius, the second turns and steps. Within a pair both
         // have the same type, so their order is not checked by the compiler.
         AddHalfRadiusHelixObject(s.Document(), {s.At(0).decimal, s.At(1).decimal}, {s.At(2).integer, s.At(3).integer});
       }},
      {"AddHelixObject",
       {Decimal("length"), Decimal("radius"), Int("turns", 0, 10000), Int("steps", 0, 10000)},
       Commit::kFirst,
       [](StepContext& s) {
         // Takes the same four arguments in the same grouping as the half-radius helix above; only
         // the command differs.
         AddHelixObject(s.Document(), {s.At(0).decimal, s.At(1).decimal}, {s.At(2).integer, s.At(3).integer});
       }},
      // A kind outside the list is declined, as the document declines a kind it does not make.
      {"AddPrimitiveObject",
       {Point("point"), Int("kind"), Int("axis", 1, 3), Int("count"), PointOrNull("second"), Flag("flag")},
       Commit::kFirst,
       [](StepContext& s) {
         // The form of "kind" sets no bounds, so an unknown number gets this far and ends in a
         // notice instead of a usage error.
         const int32_t kind = s.At(1).integer;
         // Works only while kPlane is the lowest kind, kHalfDisc the highest and the numbers
         // between them have no gaps. A kind added after kHalfDisc is declined until this test is
         // widened.
         if (kind < static_cast<int32_t>(PrimitiveKind::kPlane) ||
             kind > static_cast<int32_t>(PrimitiveKind::kHalfDisc)) {
           CrSetNotice(kCrNoticeDeclined);
           return;
         }
         // A null "second" becomes a null pointer; otherwise the pointer leads straight into the
         // step's own argument, with no copy made.
         AddPrimitiveObject(s.Document(), s.At(0).point, static_cast<PrimitiveKind>(kind),
                            static_cast<GuideAxis>(s.At(2).integer), s.At(3).integer,
                            s.At(4).isNull ? nullptr : &s.At(4).point, static_cast<uint8_t>(s.At(5).integer));
       }},
      {"ConvertSmoothMeshes",
       {Int("level", 1, 6)},
       Commit::kFirst,
       [](StepContext& s) { ConvertSmoothMeshes(s.Document(), s.At(0).integer); }},
      {"CopySelected", {}, Commit::kNo, [](StepContext& s) { CopySelected(s.Document()); }},
      // The selected elements of the meshes, as opposed to the marked objects of CopySelected.
      {"CopySelection", {}, Commit::kNo, [](StepContext& s) { CopySelection(s.Document()); }},
      {"CutSelected", {}, Commit::kFirst, [](StepContext& s) { CutSelected(s.Document()); }},
      {"CutSelection", {}, Commit::kFirst, [](StepContext& s) { CutSelection(s.Document()); }},
      {"DeletePart",
       {PartOrCurrent("part")},
       Commit::kFirst,
       [](StepContext& s) { DeletePart(s.Document(), s.At(0).integer); }},
      {"DeleteSelected", {}, Commit::kFirst, [](StepContext& s) { DeleteSelected(s.Document()); }},
      {"DeleteSelection", {}, Commit::kFirst, [](StepContext& s) { DeleteSelection(s.Document()); }},
      {"DropSelectedObjects",
       {Int("axis", 1, 3)},
       Commit::kFirst,
       [](StepContext& s) { DropSelectedObjects(s.Document(), static_cast<GuideAxis>(s.At(0).integer)); }},
      {"DuplicateSelected",
       {PointOrNull("offset")},
       Commit::kFirst,
       [](StepContext& s) {
         // The array is filled even for a null argument, but the call then passes nullptr, so
         // those numbers go unused. The command can thus tell a missing offset from one of zero.
         const CrVec3& p = s.At(0).point;
         const double offset[3] = {p.x, p.y, p.z};
         DuplicateSelected(s.Document(), s.At(0).isNull ? nullptr : offset);
       }},
      {"GiveEachObjectAPart", {}, Commit::kFirst, [](StepContext& s) { GiveEachObjectAPart(s.Document()); }},
      {"GroupSelected", {PathOrNull("object"), Flag("bone")}, Commit::kFirst, GroupSelectedStep},
      // Modes beyond the filters the document knows answer false.
      {"LinearCopyStep",
       {Int("copy", 0), Point("move"), Point("turns"), Point("scale")},
       Commit::kNo,
       [](StepContext& s) {
         // Argument 0 is the number of the copy, so the three points start at 1.
         const auto values = CopyStepOf(s, 1);
         double out[kCopyStepValues];
         LinearCopyStep(s.At(0).integer, values.data(), out);
         s.Answer(CopyStepText(out));
       }},
      {"MarkPartObjects",
       {PartOrCurrent("part"), Flag("unmark"), Flag("keepOthers")},
       Commit::kNo,
       [](StepContext& s) {
         // Both flags turn into enums by cast, so value 1 of PartMarking has to mean unmarking and
         // value 1 of OtherMarks keeping the other marks.
         MarkPartObjects(s.Document(), s.At(0).integer, static_cast<CrMDocObj::PartMarking>(s.At(1).integer),
                         static_cast<CrMDocObj::OtherMarks>(s.At(2).integer));
       }},
      {"MergeSelectedMeshes", {}, Commit::kFirst, [](StepContext& s) { MergeSelectedMeshes(s.Document()); }},
      {"MirrorCopySelectedObjects",
       {Flag("added")},
       Commit::kFirst,
       [](StepContext& s) { MirrorCopySelectedObjects(s.Document(), static_cast<uint8_t>(s.At(0).integer)); }},
      {"MoveMarkedObjectsToPart",
       {PartOrCurrent("part")},
       Commit::kFirst,
       [](StepContext& s) { MoveMarkedObjectsToPart(s.Document(), s.At(0).integer); }},
      {"MovePart",
       {Part("from"), Int("to", 0, CrMDocObj::kParts)},
       Commit::kFirst,
       [](StepContext& s) { MovePart(s.Document(), s.At(0).integer, s.At(1).integer); }},
      {"PasteAndMirrorCopy", {}, Commit::kFirst, [](StepContext& s) { PasteAndMirrorCopy(s.Document()); }},
      {"PasteFromCopyBuffer", {}, Commit::kFirst, [](StepContext& s) { PasteFromCopyBuffer(s.Document()); }},
      {"PasteRepeated",
       {Flag("ring"), Int("count"), Point("move"), Point("turns"), Point("scale"), Flag("rotate"), Point("axis")},
       Commit::kFirst,
       [](StepContext& s) {
         // The ring flag and the count come first, so the points take arguments 2 to 4, which
         // leaves 5 for "rotate" and 6 for the axis.
         const auto values = CopyStepOf(s, 2);
         PasteRepeated(s.Document(), s.At(0).integer != 0, s.At(1).integer, values.data(), s.At(5).integer != 0,
                       s.At(6).point);
       }},
      {"ReparentSelectedObjects", {}, Commit::kFirst, [](StepContext& s) { ReparentSelectedObjects(s.Document()); }},
      {"RingCopyStep",
       {Int("copy", 0), Int("count", 0), Flag("rotate"), Point("axis"), Path("object")},
       Commit::kNo,
       [](StepContext& s) {
         // The object is the last argument but is resolved first, so a path that leads nowhere
         // ends the step before anything is computed or answered.
         CrMObject* object = s.Object(4);
         if (!object) return;
         double out[kCopyStepValues];
         RingCopyStep(s.At(0).integer, s.At(1).integer, s.At(2).integer != 0, s.At(3).point, object, out);
         s.Answer(CopyStepText(out));
       }},
      {"SetMarkedInUsableParts",
       {Flag("flag")},
       Commit::kNo,
       [](StepContext& s) { SetMarkedInUsableParts(s.Document(), static_cast<uint8_t>(s.At(0).integer)); }},
      {"SetPartFlags",
       {Part("part"), Flag("shown"), Flag("enabled")},
       Commit::kFirst,
       [](StepContext& s) {
         // The flags are narrowed from the argument's integer to the bytes the command takes:
         // "shown" first, "enabled" second.
         SetPartFlags(s.Document(), s.At(0).integer, static_cast<uint8_t>(s.At(1).integer),
                      static_cast<uint8_t>(s.At(2).integer));
       }},
      {"SetPartName",
       {Part("part"), Name("name")},
       Commit::kFirst,
       [](StepContext& s) { s.Document().SetPartName(s.At(0).integer, s.At(1).name.c_str()); }},
      {"SetSelectedMeshesExtraValue",
       {Int("value")},
       Commit::kFirst,
       [](StepContext& s) { SetSelectedMeshesExtraValue(s.Document(), s.At(0).integer); }},
  };
  return kSteps;
}

}  // namespace doccmd
