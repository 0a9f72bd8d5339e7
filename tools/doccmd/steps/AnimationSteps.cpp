/*
 * Turns parsed steps into calls on the document's animation, track key and morph commands. The
 * table at the end ties each operation name to its argument forms, its commit choice and its call,
 * which is either a small lambda or one of the functions above it. Calls read arguments by
 * position with At(i), so the order of the forms and the indices in the call must change together.
 * A result leaves through Answer, a bad argument through Refuse, and an engine failure through the
 * error state.
 */
#include "tools/doccmd/StepTopics.h"


#include "engine/document/commands/AnimationCommands.h"
#include "engine/document/commands/Characters.h"
#include "engine/document/commands/MorphCommands.h"
#include "tools/doccmd/StepSupport.h"

namespace doccmd {

namespace {

// The form admits only 0, 1 and 2 while the step is parsed, which is why ScopeOf can cast without
// a check.
ArgForm Scope() { return Int("scope", 0, 2); }

CrMorphScope ScopeOf(const Arg& arg) { return static_cast<CrMorphScope>(arg.integer); }

// An animation's number, refused unless the document has that animation.
bool RefuseMissingAnimation(StepContext& step, size_t i) {
  // The form sets no range, so negative numbers arrive here too. With three animations, 0 to 2
  // pass, while -1 and 3 are refused. True means the refusal is noted and the caller must not go
  // on.
  const int32_t index = step.At(i).integer;
  const int32_t count = step.Document().AnimList()->Count();
  if (index >= 0 && index < count) return false;
  step.Refuse("animation " + std::to_string(index) + " does not exist (the document has " + std::to_string(count) +
              ")");
  return true;
}

// Splits the parsed pairs into two parallel arrays, where entry k of each belongs to the same
// shape. The name pointers come from the step's own argument strings, which stay unchanged during
// the call.
void ApplyShapesStep(StepContext& step) {
  const Arg& shapes = step.At(2);
  CrMPtrArray<const char> names;
  CrMDoubleArray weights;
  for (size_t k = 0; k < shapes.shapeNames.size(); ++k) {
    // Returning on a failed append keeps a partly filled or uneven pair of lists from being
    // applied.
    if (!names.AddOrFail(shapes.shapeNames[k].c_str()) || !weights.AddOrFail(shapes.shapeWeights[k])) return;
  }
  ApplyShapes(step.Document(), step.At(0).name.c_str(), names, weights, ScopeOf(step.At(1)));
}

// Resolves every path before the command runs, so a bad last path leaves the earlier objects
// without a reset.
void ResetMorphIndicesStep(StepContext& step) {
  CrMObjectArray objects;
  for (size_t k = 0; k < step.At(0).paths.size(); ++k) {
    CrMObject* object = step.Object(0, k);
    // Object has already noted the usage error for this path.
    if (!object) return;
    if (!objects.AddOrFail(object)) return;
  }
  ResetMorphIndices(step.Document(), &objects);
}

// doccmd has no view: a camera track is passed over, the others are applied.
void ApplyTracksAtFrameStep(StepContext& step) { ApplyTracksAtFrame(step.Document(), step.At(0).integer, nullptr); }

// The position goes in as requested and is answered as MoveTrack leaves it. It is a local copy
// because the parsed arguments are const.
void MoveTrackStep(StepContext& step) {
  int32_t position = step.At(1).integer;
  if (!MoveTrack(step.Document(), step.At(0).integer, &position)) {
    step.Refuse("track " + std::to_string(step.At(0).integer) + " does not exist (the document has " +
                std::to_string(TrackCount(step.Document())) + ")");
    return;
  }
  step.Answer(std::to_string(position));
}

// A track's key at a frame as the document answers it: an index, a flag or a kind, -1
// without that track or key.
template <int32_t (*lookup)(const CrMDocObj&, int32_t, int32_t)>
void TrackKeyStep(StepContext& step) {
  // The lookup is a template argument, so each instance is a plain function that fits
  // Operation::call. A result of -1 is answered like any other and does not make the step a usage
  // error.
  step.Answer(std::to_string(lookup(step.Document(), step.At(0).integer, step.At(1).integer)));
}

// The neighbouring key's index and frame, or -1 without one.
template <int32_t (*lookup)(const CrMDocObj&, int32_t, int32_t, int32_t*)>
void NeighbourKeyStep(StepContext& step) {
  // Printed only when a key was found, so this initial 0 is not shown as a frame for a missing
  // neighbour. Index 3 at frame 24 is answered as "3 at 24".
  int32_t frame = 0;
  const int32_t index = lookup(step.Document(), step.At(0).integer, step.At(1).integer, &frame);
  step.Answer(index < 0 ? "-1" : std::to_string(index) + " at " + std::to_string(frame));
}

// Neither number has a range, so a negative track or frame reaches the command itself.
std::vector<ArgForm> TrackKeyForms() { return {Int("track"), Int("frame")}; }

}  // namespace

std::span<const Operation> AnimationSteps() {
  // Static because the returned span points into it. Ranges given in the forms are enforced before
  // any call: SetMorphIndex accepts -1 but refuses -2 while parsing.
  static const Operation kSteps[] = {
      {"AnyBoneObjectWithMorphs", {}, Commit::kNo, YesNoStep<&AnyBoneObjectWithMorphs>},
      {"ApplyShapes", {Name("morph"), Scope(), {ArgKind::kShapes, "shape weight"}}, Commit::kFirst, ApplyShapesStep},
      {"ApplyTracksAtFrame", {Int("frame")}, Commit::kFirst, ApplyTracksAtFrameStep},
      {"AssignMorphIndices", {}, Commit::kFirst, [](StepContext& s) { AssignMorphIndices(s.Document()); }},
      {"CompactTrackIds", {Int("n", 0)}, Commit::kFirst, [](StepContext& s) { CompactTrackIds(s.Document(), s.At(0).integer); }},
      {"DeleteAnimation",
       {Int("animation")},
       Commit::kFirst,
       [](StepContext& s) {
         // The check runs after the commit that kFirst asks for, so a refused number still leaves
         // the document committed.
         if (!RefuseMissingAnimation(s, 0)) DeleteAnimation(s.Document(), s.At(0).integer);
       }},
      {"DeleteEmptyAnimations", {}, Commit::kFirst, [](StepContext& s) { DeleteEmptyAnimations(s.Document()); }},
      {"DeleteTrackKey",
       TrackKeyForms(),
       Commit::kFirst,
       [](StepContext& s) { DeleteTrackKey(s.Document(), s.At(0).integer, s.At(1).integer); }},
      // Only a document in mirror-edit mode has a result to deliver; any other is left alone.
      {"FindNextTrackKey", TrackKeyForms(), Commit::kNo, NeighbourKeyStep<&FindNextTrackKey>},
      {"FindPreviousTrackKey", TrackKeyForms(), Commit::kNo, NeighbourKeyStep<&FindPreviousTrackKey>},
      {"FindTrackKey", TrackKeyForms(), Commit::kNo, TrackKeyStep<&FindTrackKey>},
      // The section fits bring their landmarks (BonesWithLandmarks).
      {"GetAnimLengthField",
       {},
       Commit::kNo,
       [](StepContext& s) { s.Answer(std::to_string(GetAnimLengthField(s.Document()))); }},
      {"GetTrackKeyFlag", TrackKeyForms(), Commit::kNo, TrackKeyStep<&GetTrackKeyFlag>},
      {"GetTrackKeyInterpolation", TrackKeyForms(), Commit::kNo, TrackKeyStep<&GetTrackKeyInterpolation>},
      {"MoveTrack", {Int("track"), Int("position")}, Commit::kFirst, MoveTrackStep},
      {"RemoveLastAnimation",
       {},
       Commit::kFirst,
       [](StepContext& s) {
         // The command must run before the error state is tested; on failure no number is
         // answered.
         const int32_t removed = RemoveLastAnimation(s.Document());
         if (!CrErrorSet()) s.Answer(std::to_string(removed));
       }},
      {"ResetMorphIndices", {Paths("object")}, Commit::kFirst, ResetMorphIndicesStep},
      {"ResetMorphSet",
       {Name("morph"), Scope()},
       Commit::kFirst,
       [](StepContext& s) { ResetMorphSet(s.Document(), s.At(0).name.c_str(), ScopeOf(s.At(1))); }},
      {"SetAnimLengthField",
       {Int("value")},
       Commit::kFirst,
       [](StepContext& s) { SetAnimLengthField(s.Document(), s.At(0).integer); }},
      {"SetMorphIndex",
       {Name("morph"), Int("index", -1)},
       Commit::kFirst,
       [](StepContext& s) { SetMorphIndex(s.Document(), s.At(0).name.c_str(), s.At(1).integer); }},
      {"SetTrackKeyFlag",
       {Int("track"), Int("frame"), Flag("flag")},
       Commit::kFirst,
       [](StepContext& s) { SetTrackKeyFlag(s.Document(), s.At(0).integer, s.At(1).integer, s.At(2).integer); }},
      {"SetTrackKeyInterpolation",
       {Int("track"), Int("frame"), Int("kind", kCrInterpSmooth, kCrInterpFlatOutLinearIn)},
       Commit::kFirst,
       [](StepContext& s) { SetTrackKeyInterpolation(s.Document(), s.At(0).integer, s.At(1).integer,
                                                       static_cast<CrMAnimInterpolation>(s.At(2).integer)); }},
  };
  return kSteps;
}

}  // namespace doccmd
