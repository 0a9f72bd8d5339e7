// doccmd's steps for the selection-dispatched mesh commands, the selection's statistics
// and mesh counts, and the document's mirror-edit mode.
#include <string>

#include "engine/base/CrError.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/document/commands/MirrorEditCommands.h"
#include "engine/document/commands/SelectionDispatch.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMMeshObj.h"
#include "tools/doccmd/StepSupport.h"
#include "tools/doccmd/StepTopics.h"

namespace doccmd {

namespace {

// The codes 1, 2, 3, 11 and 12 do not form one run of numbers, so the argument form in the table
// sets no bounds and the test stands here. Bounds of 1 to 12 would let a 7 through to the cast.
void ApplyAxisOperationStep(StepContext& step) {
  const int32_t code = step.At(0).integer;
  // Only the axis codes name a direction; the command takes any other for a broken
  // caller, so a user's number is checked here.
  if (code != 1 && code != 2 && code != 3 && code != 11 && code != 12) {
    step.Refuse("axis must be 1, 2, 3 (x, y, z), 11 or 12 (the best-fitting plane)");
    return;
  }
  // Of all integers, only the five codes tested above reach this cast, so a new FlattenAxis value
  // must be added to that test before a user can reach it.
  ApplyAxisOperation(step.Document(), static_cast<FlattenAxis>(code));
}

// Takes two points or two nulls. A mixed pair is refused before the command runs, so the document
// is untouched by a half-given segment.
void ApplySegmentOperationStep(StepContext& step) {
  const bool noFrom = step.At(0).isNull, noTo = step.At(1).isNull;
  if (noFrom != noTo) {
    step.Refuse("give both ends of the segment, or null for both");
    return;
  }
  // Past the test above noFrom equals noTo, so looking at one of them is enough. A null segment
  // reaches the command as a null pointer, not as two zero points.
  if (noFrom) {
    ApplySegmentOperation(step.Document(), nullptr);
    return;
  }
  // The command takes a pointer to two adjacent points, so both are gathered in one array, "from"
  // at 0 and "to" at 1.
  const CrVec3 segment[2] = {step.At(0).point, step.At(1).point};
  ApplySegmentOperation(step.Document(), segment);
}

// Answers the statistics as one line of numbers in the order of the entries array: entries 3, 0
// and 12 give "3 0 12".
void GetSelectionStatsStep(StepContext& step) {
  SelectionStats stats;
  GetSelectionStats(step.Document(), &stats);
  if (CrErrorSet()) return;
  std::string text;
  for (int32_t value : stats.entries) {
    // The text is empty only before the first entry, since a number never prints as nothing; the
    // line thus has no leading or trailing space.
    if (!text.empty()) text += ' ';
    text += std::to_string(value);
  }
  step.Answer(text);
}

// Shares one body between the counting functions, which differ only in the template argument. The
// document is passed twice, once as itself and once as the object argument. Both counters start at
// zero, and only the second one is answered.
template <void (*Count)(CrMDocObj&, CrMObject*, int32_t*, int32_t*)>
void CountStep(StepContext& step) {
  int32_t unused = 0, count = 0;
  Count(step.Document(), &step.Document(), &unused, &count);
  if (!CrErrorSet()) step.Answer(std::to_string(count));
}

// Switching on just sets the mode byte. Switching off has an order to keep: the merged mesh is
// dissolved first and the byte cleared last.
void SetMirrorEditModeStep(StepContext& step) {
  CrMDocObj& doc = step.Document();
  if (step.At(0).integer == 0) {
    // Leaving the mode gives the children back and drops the merged mesh, as a save
    // would no longer write it.
    doc.EndMirrorEdit();
    // On an error the byte keeps its value, so the document is not marked as out of the mode while
    // the merged mesh may still be there.
    if (CrErrorSet()) return;
    doc.SetModeByte(0);
    return;
  }
  doc.SetModeByte(1);
}

// Finds the line by its zero-based place in the mesh's line list, then hands mesh and line to the
// command.
void WalkMirroredEdgeLoopsAtStep(StepContext& step) {
  CrMMeshObj* mesh = step.Mesh(0);
  if (!mesh) return;
  int32_t index = step.At(1).integer;
  CrMLine* line = mesh->LineList()->First();
  // Counts index down while stepping along the list. In a mesh of three lines, index 2 steps twice
  // and stops on the last line, while index 3 steps off the end and leaves null.
  for (; line && index > 0; --index) line = static_cast<CrMLine*>(line->GetNext());
  if (!line) {
    // The message reads the argument again because index has been counted down by now.
    step.Refuse("the mesh has no line " + std::to_string(step.At(1).integer));
    return;
  }
  WalkMirroredEdgeLoopsAt(step.Document(), mesh, line);
}

}  // namespace

std::span<const Operation> MeshCommandSteps() {
  // The array is static, so the returned span stays valid after the function ends. A step reads
  // its arguments with At by their position in the braces, so reordering the forms means
  // renumbering those calls.
  static const Operation kSteps[] = {
      {"ApplyAxisOperation", {Int("axis")}, Commit::kFirst, ApplyAxisOperationStep},
      {"ApplyFaceBuild", {}, Commit::kFirst, [](StepContext& s) { ApplyFaceBuild(s.Document()); }},
      {"ApplyFaceBuild2", {}, Commit::kFirst, [](StepContext& s) { ApplyFaceBuild2(s.Document()); }},
      {"ApplyFaceBuildToVisibleMeshes",
       {},
       Commit::kFirst,
       [](StepContext& s) { ApplyFaceBuildToVisibleMeshes(s.Document()); }},
      {"ApplyLineOperation",
       {Int("code", 0, 3)},
       Commit::kFirst,
       [](StepContext& s) { ApplyLineOperation(s.Document(), s.At(0).integer); }},
      {"ApplyLinePairOperation", {}, Commit::kFirst, [](StepContext& s) { ApplyLinePairOperation(s.Document()); }},
      {"ApplyLinePairOperation2", {}, Commit::kFirst, [](StepContext& s) { ApplyLinePairOperation2(s.Document()); }},
      {"ApplyMirrorOperation",
       {Int("code", 0, 2)},
       Commit::kFirst,
       [](StepContext& s) { ApplyMirrorOperation(s.Document(), s.At(0).integer); }},
      {"ApplyMirrorToVisibleMeshes",
       {},
       Commit::kFirst,
       [](StepContext& s) { ApplyMirrorToVisibleMeshes(s.Document()); }},
      {"ApplyPatchOperation",
       {Int("pieces")},
       Commit::kFirst,
       [](StepContext& s) { ApplyPatchOperation(s.Document(), s.At(0).integer); }},
      {"ApplySegmentOperation", {PointOrNull("from"), PointOrNull("to")}, Commit::kFirst, ApplySegmentOperationStep},
      {"ApplySelectionOperation", {}, Commit::kFirst, [](StepContext& s) { ApplySelectionOperation(s.Document()); }},
      {"ApplySmoothOperation",
       {Int("level")},
       Commit::kFirst,
       [](StepContext& s) { ApplySmoothOperation(s.Document(), s.At(0).integer); }},
      {"ApplySmoothOperation2",
       {Int("kept"), Int("out of")},
       Commit::kFirst,
       [](StepContext& s) { ApplySmoothOperation2(s.Document(), s.At(0).integer, s.At(1).integer); }},
      {"BooleanSelectionStub", {}, Commit::kFirst, [](StepContext& s) { BooleanSelectionStub(s.Document()); }},
      {"CountMeshesTestA", {}, Commit::kNo, CountStep<&CountMeshesTestA>},
      {"CountMeshesTestB", {}, Commit::kNo, CountStep<&CountMeshesTestB>},
      {"ExtrudeSelection",
       {Int("mode", 0, 3), Decimal("distance")},
       Commit::kFirst,
       [](StepContext& s) {
         // The cast relies on the bounds 0 to 3 of the "mode" form above; the two must change
         // together with the SelectionExtrusion values.
         ExtrudeSelection(s.Document(), static_cast<SelectionExtrusion>(s.At(0).integer), s.At(1).decimal);
       }},
      {"GetSelectionStats", {}, Commit::kNo, GetSelectionStatsStep},
      {"RevolveWireMeshes",
       {Int("steps")},
       Commit::kFirst,
       [](StepContext& s) { RevolveWireMeshes(s.Document(), s.At(0).integer); }},
      {"SetMirrorEditMode", {Flag("on")}, Commit::kFirst, SetMirrorEditModeStep},
      {"WalkMirroredEdgeLoopsAt", {Path("mesh"), Int("line", 0)}, Commit::kFirst, WalkMirroredEdgeLoopsAtStep},
  };
  return kSteps;
}

}  // namespace doccmd
