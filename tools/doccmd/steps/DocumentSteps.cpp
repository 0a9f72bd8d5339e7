/*
 * Runs the steps that concern the document as a whole: mirroring, units, guide and display
 * settings, undo, mesh checks and file detection. Most are thin calls from the table. The
 * statistics dump is the exception, since it borrows the engine's trace sink and shares the output
 * stream with it through gTraceOut for the length of one call.
 */
#include "tools/doccmd/StepTopics.h"

#include "engine/document/CrQFileKind.h"
#include "engine/document/DocumentDrawing.h"
#include "engine/document/commands/GuideGrid.h"
#include "engine/document/commands/MeshCommands.h"
#include "engine/document/commands/MeshStatistics.h"
#include "engine/document/commands/Units.h"
#include "tools/doccmd/StepSupport.h"

namespace doccmd {

namespace {

// The kind of model file the named file is, by its name and leading bytes.
void DetectFileKindStep(StepContext& step) {
  // The callback may capture the name by reference because ReadNamedFile calls it before
  // returning. That function also notes the refusal for an unreadable file, so its result is not
  // needed here.
  const std::string& name = step.At(0).name;
  ReadNamedFile(step, name, [&](CrQFile& file) { step.Answer(std::to_string(CrDetectFileKind(&file, name))); });
}

// The statistics dump writes to the engine's trace sink, a plain function: it reaches the
// step's output through this while the dump runs.
std::ostream* gTraceOut = nullptr;

// Reads up to the terminating zero and ignores the second argument. Text such as "a\rb\r" comes
// out as two lines.
void TraceToOutput(const char* text, int32_t) {
  if (!gTraceOut) return;
  // The dump ends its lines with carriage returns.
  for (const char* c = text; *c; ++c) *gTraceOut << (*c == '\r' ? '\n' : *c);
}

// The stream is set before the sink is installed and cleared after the previous sink is back, so
// the sink has a stream throughout the dump and no pointer to it is kept afterwards.
void DumpMeshStatisticsStep(StepContext& step) {
  gTraceOut = &step.Out();
  const CrTraceSink previous = CrSetTraceSink(TraceToOutput);
  DumpMeshStatistics(step.Document());
  CrSetTraceSink(previous);
  gTraceOut = nullptr;
}

}  // namespace

std::span<const Operation> DocumentSteps() {
  // UndoLastStep must stay kNo: a commit just before it would replace the state it is meant to
  // swap back to.
  static const Operation kSteps[] = {
      {"CheckMeshesForOutput",
       {},
       Commit::kNo,
       [](StepContext& s) {
         const int32_t verdict = CheckMeshesForOutput(s.Document());
         if (!CrErrorSet()) s.Answer(std::to_string(verdict));
       }},
      {"ClearDrawMirrored", {}, Commit::kNo, [](StepContext& s) { ClearDrawMirrored(s.Document()); }},
      {"DeliverMirrorResult", {}, Commit::kFirst, [](StepContext& s) { s.Document().DeliverMirrorResult(); }},
      // Reads only the named file's name and leading bytes; the document is left alone.
      {"DetectFileKind", {Name("file")}, Commit::kNo, DetectFileKindStep},
      {"DumpMeshStatistics", {}, Commit::kNo, DumpMeshStatisticsStep},
      {"FlattenToMirrorPlane", {}, Commit::kFirst, [](StepContext& s) { FlattenToMirrorPlane(s.Document()); }},
      {"SetMirrorFlag",
       {Flag("flag")},
       Commit::kFirst,
       [](StepContext& s) { s.Document().SetMirrorFlag(static_cast<uint8_t>(s.At(0).integer)); }},
      {"SetSmoothDisplay",
       {Flag("flag")},
       Commit::kFirst,
       [](StepContext& s) { SetSmoothDisplay(s.Document(), static_cast<uint8_t>(s.At(0).integer)); }},
      {"SetUnit",
       {Int("unit")},
       Commit::kFirst,
       [](StepContext& s) {
         // A stream prints a floating value without padding: 0.5 stays 0.5, where std::to_string
         // gives 0.500000.
         std::ostringstream text;
         text << SetUnit(s.Document(), s.At(0).integer);
         if (!CrErrorSet()) s.Answer(text.str());
       }},
      {"SetWireSettings",
       {Int("layout", 0, 2), Decimal("size"), Int("divisions", 0, 10000), Int("subdivisions", 1, 10000),
        Point("colourA"), Point("colourB")},
       Commit::kFirst,
       [](StepContext& s) {
         // The layout's 0 to 2 range covers the cast, and 10001 divisions or 0 subdivisions are
         // refused while parsing. The colours travel as points, three decimals each.
         SetWireSettings(s.Document(), static_cast<CrGuideLayout>(s.At(0).integer), s.At(1).decimal, s.At(2).integer,
                         s.At(3).integer, s.At(4).point, s.At(5).point);
       }},
      {"SwapStateAndInvalidate", {}, Commit::kNo, [](StepContext& s) { SwapStateAndInvalidate(s.Document()); }},
      {"UndoLastStep", {}, Commit::kNo, [](StepContext& s) { s.Document().UndoLastStep(); }},
      {"UnitFactor",
       {Int("unit")},
       Commit::kNo,
       [](StepContext& s) {
         // Takes only the unit number, so the document has no part in the answer.
         std::ostringstream text;
         text << UnitFactor(s.At(0).integer);
         s.Answer(text.str());
       }},
      {"VerifyAllMeshes", {}, Commit::kNo, [](StepContext& s) { VerifyAllMeshes(s.Document()); }},
  };
  return kSteps;
}

}  // namespace doccmd
