// Steps of the morph authoring commands (morph targets made, shapes captured, renamed,
// moved and deleted, the order of the names, the copy buffer) and of making animations
// and their keys.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/base/CrMPtrArray.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/AnimationCommands.h"
#include "engine/document/commands/MorphCommands.h"
#include "tools/doccmd/StepSupport.h"
#include "tools/doccmd/StepTopics.h"

namespace doccmd {

namespace {

// Bounds the number that CheckMorphSetStep casts to CrMorphScope, so a scope added beyond 2 also
// needs a higher bound here.
ArgForm Scope() { return Int("scope", 0, 2); }

// Passes the name and the "material" flag on and answers the number the command returns. With an
// error set there is no answer, as the number of a failed call would read like a result.
void CreateMorphSetStep(StepContext& step) {
  const int32_t answer = CreateMorphSet(step.Document(), step.At(0).name.c_str(), step.At(1).integer != 0);
  if (!CrErrorSet()) step.Answer(std::to_string(answer));
}

// Arguments 0 and 1 are the set and shape names, 2 is the "shift" flag, 3 and 4 are the decimals u
// and v. The two names share a type, as do the two decimals, so the compiler would not notice a
// swap.
void NewShapeStep(StepContext& step) {
  const int32_t answer = NewShape(step.Document(), step.At(0).name.c_str(), step.At(1).name.c_str(),
                                  step.At(2).integer != 0, step.At(3).decimal, step.At(4).decimal);
  if (!CrErrorSet()) step.Answer(std::to_string(answer));
}

// Answers the command's number unchanged; the scope is cast from an integer that Scope() bounds.
void CheckMorphSetStep(StepContext& step) {
  const int32_t answer =
      CheckMorphSet(step.Document(), step.At(0).name.c_str(), static_cast<CrMorphScope>(step.At(1).integer));
  if (!CrErrorSet()) step.Answer(std::to_string(answer));
}

// The pairs are one word: set/shape joined by commas, as face/smile,face/wide.
void CopyNamedMorphsStep(StepContext& step) {
  // These vectors own the split names for the whole step; the pointer arrays filled further down
  // refer to their strings.
  std::vector<std::string> sets, shapes;
  const std::string& text = step.At(0).name;
  size_t at = 0;
  // The test is <= so that an empty piece at the end is still seen. "face/smile," has 11
  // characters and the second round starts at 11, finds an empty pair and refuses it. An empty
  // argument is refused the same way.
  while (at <= text.size()) {
    // With no further comma find returns npos, the largest size_t, and min cuts it back to the
    // text's length, so the last pair runs to the end.
    const size_t end = std::min(text.find(',', at), text.size());
    const std::string pair = text.substr(at, end - at);
    // The first slash divides the pair: "a/b/c" becomes set "a" and shape "b/c". A slash at either
    // end would leave one name empty and is refused.
    const size_t slash = pair.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == pair.size()) {
      step.Refuse("'" + pair + "' is no set/shape pair");
      return;
    }
    // Both vectors grow together, so the same index in each gives one pair. A set named in two
    // pairs is stored twice.
    sets.push_back(pair.substr(0, slash));
    shapes.push_back(pair.substr(slash + 1));
    // Steps over the comma. After the last pair this gives the length plus one, which ends the
    // loop.
    at = end + 1;
  }
  // The c_str pointers are taken only now that both vectors are complete. Taken during the split,
  // they could dangle once a push_back moved the strings.
  CrMPtrArray<const char> setNames, shapeNames;
  // An entry that cannot be added ends the step before the copy command is called, so a shortened
  // list is never copied.
  for (size_t i = 0; i < sets.size(); ++i)
    if (!setNames.AddOrFail(sets[i].c_str()) || !shapeNames.AddOrFail(shapes[i].c_str())) return;
  CopyNamedMorphsToBuffer(step.Document(), setNames, shapeNames);
}

// Answers the MorphPaste value as its number, so renumbering that enum changes what a script
// reads.
void PasteMorphsStep(StepContext& step) {
  const MorphPaste answer = PasteMorphs(step.Document());
  if (!CrErrorSet()) step.Answer(std::to_string(static_cast<int32_t>(answer)));
}

// doccmd has no view: a new animation's camera track keeps a blank first key.
void AnimateSelectionStep(StepContext& step) {
  // False is a result too and is answered as such; only an error leaves the step silent.
  const bool answer = AnimateSelection(step.Document(), nullptr, step.At(0).integer);
  if (!CrErrorSet()) step.Answer(answer ? "true" : "false");
}

// Needs an object that resolves and that RefuseGuide lets pass; otherwise no animation is made and
// nothing is answered.
void NewAnimationForObjectStep(StepContext& step) {
  CrMObject* object = step.Object(0);
  // The null test comes first, so RefuseGuide is only asked about an object that was found.
  if (!object || RefuseGuide(step, object)) return;
  const int32_t answer = NewAnimationForObject(step.Document(), object);
  if (!CrErrorSet()) step.Answer(std::to_string(answer));
}

}  // namespace

std::span<const Operation> MorphSteps() {
  // Steps that merely forward their arguments are lambdas in the table; those that answer a value
  // or split text have functions above. The array is static because the returned span refers to
  // it.
  static const Operation kSteps[] = {
      {"AddTrackKey",
       {Int("track"), Int("frame")},
       Commit::kFirst,
       [](StepContext& s) { AddTrackKey(s.Document(), s.At(0).integer, s.At(1).integer, nullptr); }},
      {"AnimateSelection", {Int("index")}, Commit::kFirst, AnimateSelectionStep},
      {"CheckMorphSet", {Name("morph"), Scope()}, Commit::kNo, CheckMorphSetStep},
      {"CopyMorphsToBuffer", {}, Commit::kNo, [](StepContext& s) { CopyMorphsToBuffer(s.Document()); }},
      {"CopyNamedMorphsToBuffer", {Name("set/shape,...")}, Commit::kNo, CopyNamedMorphsStep},
      {"CreateMorphSet", {Name("morph"), Flag("material")}, Commit::kFirst, CreateMorphSetStep},
      {"DeleteMorphSet",
       {Name("morph")},
       Commit::kFirst,
       [](StepContext& s) { DeleteMorphSet(s.Document(), s.At(0).name.c_str()); }},
      {"DeleteShape",
       {Name("morph"), Name("shape")},
       Commit::kFirst,
       [](StepContext& s) { DeleteShape(s.Document(), s.At(0).name.c_str(), s.At(1).name.c_str()); }},
      {"MoveInOrder",
       {Name("morph"), Name("after")},
       Commit::kFirst,
       [](StepContext& s) { MoveInOrder(s.Document(), s.At(0).name.c_str(), s.At(1).name.c_str()); }},
      {"MoveInOrderToFront",
       {Name("morph")},
       Commit::kFirst,
       [](StepContext& s) { MoveInOrder(s.Document(), s.At(0).name.c_str(), ""); }},
      {"MoveShape",
       {Name("morph"), Name("shape"), Name("after")},
       Commit::kFirst,
       [](StepContext& s) {
         // The names follow the order of the forms: morph, shape, after. All three have the same
         // type, so a wrong index would compile and move the wrong shape.
         MoveShape(s.Document(), s.At(0).name.c_str(), s.At(1).name.c_str(), s.At(2).name.c_str());
       }},
      {"MoveShapeToFront",
       {Name("morph"), Name("shape")},
       Commit::kFirst,
       [](StepContext& s) { MoveShape(s.Document(), s.At(0).name.c_str(), s.At(1).name.c_str(), ""); }},
      {"MoveTrackKey",
       {Int("track"), Int("frame"), Int("to")},
       Commit::kFirst,
       [](StepContext& s) { MoveTrackKey(s.Document(), s.At(0).integer, s.At(1).integer, s.At(2).integer); }},
      {"NewAnimationForObject", {Path("object")}, Commit::kFirst, NewAnimationForObjectStep},
      {"NewShape",
       {Name("morph"), Name("shape"), Flag("shift"), Decimal("u"), Decimal("v")},
       Commit::kFirst,
       NewShapeStep},
      {"PasteMorphs", {}, Commit::kFirst, PasteMorphsStep},
      // doccmd has no view: a camera track is passed over, the others are applied.
      {"PlayFrame",
       {Int("frame")},
       Commit::kFirst,
       [](StepContext& s) { PlayFrame(s.Document(), s.At(0).integer, nullptr); }},
      {"RemoveFromOrder",
       {Name("morph")},
       Commit::kFirst,
       [](StepContext& s) { RemoveFromOrder(s.Document(), s.At(0).name.c_str()); }},
      {"RenameMorphSet",
       {Name("morph"), Name("new")},
       Commit::kFirst,
       [](StepContext& s) { RenameMorphSet(s.Document(), s.At(0).name.c_str(), s.At(1).name.c_str()); }},
      {"RenameShape",
       {Name("morph"), Name("shape"), Name("new")},
       Commit::kFirst,
       [](StepContext& s) {
         // The last name is the new one; the first two say which shape of which set is renamed.
         RenameShape(s.Document(), s.At(0).name.c_str(), s.At(1).name.c_str(), s.At(2).name.c_str());
       }},
      {"SelectMorphSet",
       {Name("morph"), Int("objects", 0, 1)},
       Commit::kNo,
       [](StepContext& s) {
         // The integer, bounded to 0 and 1 by its form, becomes a MorphSelection by cast, so the
         // bounds must follow that enum's values.
         SelectMorphSet(s.Document(), s.At(0).name.c_str(), static_cast<MorphSelection>(s.At(1).integer));
       }},
  };
  return kSteps;
}

}  // namespace doccmd
