// doccmd's steps: how they are parsed, the operation list, and running one step on a
// document built in code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/bone/SkeletonEditing.h"
#include "engine/document/commands/Characters.h"
#include "tests/tools/ToolsTestSupport.h"
#include "tools/doccmd/DocOperations.h"

namespace {

using doccmd::ArgKind;
using doccmd::ElementKind;
using doccmd::Operation;
using doccmd::Step;
using doccmd::StepResult;
using doccmdtest::DoccmdTest;

// Checks doccmd's step language from text to effect: step texts are parsed into typed arguments,
// then run against a sample document built in code, and the result, the printed answer and the
// changed document are compared with expectations. Parsed and RunText are the shared route into
// ParseStep and RunStep, and the larger tests feed them tables of cases, each case on a fresh
// sample. The engine's error state and the copy buffer outlive a single step, so a test that
// provokes a failure reads the error state first and clears it before going on.
class DocOperations : public DoccmdTest {
 protected:
  // The sample's objects, built in code: 1 and 2 unit squares, 3 a bound character.
  std::unique_ptr<CrMDocObj> Sample() { return doccmdtest::SquaresAndCharacter(); }

  // For texts that are expected to parse. A refusal is recorded as a test failure but does not
  // stop the caller, which then gets whatever the step holds; texts that may be refused go to
  // ParseStep directly, as in the random test.
  Step Parsed(const std::string& text) {
    Step step;
    std::string error;
    bool unknown = false;
    EXPECT_TRUE(doccmd::ParseStep(text, &step, &error, &unknown)) << error;
    return step;
  }

  // The error text is dropped and the engine's error state is left as the step set it, so a caller
  // can still inspect errorKind. `out` is replaced, not appended to, which is why a loop over
  // several steps ends up holding only the last one's answer.
  StepResult RunText(CrMDocObj& doc, const std::string& text, std::string* out = nullptr) {
    const Step step = Parsed(text);
    std::ostringstream stream;
    std::string error;
    const StepResult result = doccmd::RunStep(doc, step, stream, &error);
    if (out) *out = stream.str();
    return result;
  }
};

TEST_F(DocOperations, StepsParseIntoTheirArguments) {
  struct Case {
    std::string text;
    std::function<void(const Step&)> check;
  };
  // Arguments are numbered by form, not by token: "ApplyShapes smile 2 open 0.5 wide -1" has six
  // tokens after the name but three arguments, the last folding two pairs into the parallel lists
  // {open, wide} and {0.5, -1}. Index lists keep their order and repeats, so 4,0,4 stays three
  // entries, and a path such as /2/0 becomes {2, 0}.
  const Case cases[] = {
      {"MoveSelection -1.5,2,3e2",
       [](const Step& s) {
         ExpectVecNear(s.args[0].point, {-1.5, 2, 300});
         EXPECT_FALSE(s.args[0].isNull);
       }},
      {"DuplicateSelected null", [](const Step& s) { EXPECT_TRUE(s.args[0].isNull); }},
      {"DuplicateSelected 0,0.25,-0",
       [](const Step& s) {
         ExpectVecNear(s.args[0].point, {0, 0.25, 0});
       }},
      {"SelectObjects /1 /2/0 /10",
       [](const Step& s) {
         EXPECT_EQ(s.args[0].paths, (std::vector<std::vector<int32_t>>{{1}, {2, 0}, {10}}));
       }},
      {"SelectElements /3/1 lines 4,0,4",
       [](const Step& s) {
         EXPECT_EQ(s.args[0].paths, (std::vector<std::vector<int32_t>>{{3, 1}}));
         EXPECT_EQ(s.args[1].elementKind, ElementKind::kLines);
         EXPECT_FALSE(s.args[2].all);
         EXPECT_EQ(s.args[2].indices, (std::vector<int32_t>{4, 0, 4}));
       }},
      {"SelectElements /1 faces all",
       [](const Step& s) {
         EXPECT_EQ(s.args[1].elementKind, ElementKind::kFaces);
         EXPECT_TRUE(s.args[2].all);
       }},
      {"ApplyShapes smile 2 open 0.5 wide -1",
       [](const Step& s) {
         EXPECT_EQ(s.args[0].name, "smile");
         EXPECT_EQ(s.args[1].integer, 2);
         EXPECT_EQ(s.args[2].shapeNames, (std::vector<std::string>{"open", "wide"}));
         EXPECT_EQ(s.args[2].shapeWeights, (std::vector<double>{0.5, -1}));
       }},
      {"GroupSelected null 1",
       [](const Step& s) {
         EXPECT_TRUE(s.args[0].isNull);
         EXPECT_EQ(s.args[1].integer, 1);
       }},
      {"DeletePart -1", [](const Step& s) { EXPECT_EQ(s.args[0].integer, -1); }},
      {"ApplyMeshOpToSelection -2147483648", [](const Step& s) { EXPECT_EQ(s.args[0].integer, INT32_MIN); }},
      {"  SetMirrorFlag   1 ", [](const Step& s) { EXPECT_EQ(s.args[0].integer, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Step step = Parsed(c.text);
    // These two must be fatal: the second reads through the operation pointer, and the checks
    // index args without testing its size.
    ASSERT_NE(step.operation, nullptr);
    ASSERT_EQ(step.args.size(), step.operation->forms.size());
    c.check(step);
  }
}

TEST_F(DocOperations, TheListIsSortedAndShowsEachOperationsForms) {
  const auto operations = doccmd::Operations();
  ASSERT_FALSE(operations.empty());
  for (size_t i = 0; i < operations.size(); ++i) {
    if (i > 0) {
      // Compared as std::string so that the characters are ordered and not the pointers. The
      // strict comparison also rules out two operations of the same name.
      EXPECT_LT(std::string(operations[i - 1].name), std::string(operations[i].name));
    }
    // Compares addresses: the lookup has to return the very entry of the list, not an equal copy.
    EXPECT_EQ(doccmd::FindOperation(operations[i].name), &operations[i]);
  }
  std::istringstream lines(doccmd::OperationList());
  std::vector<std::string> listed;
  for (std::string line; std::getline(lines, line);) listed.push_back(line);
  // Fatal because the loop below uses the index of a listed line to reach into operations.
  ASSERT_EQ(listed.size(), operations.size());
  // The name ends at the first space. A line without arguments, such as "ClearSelection", has
  // none; find then gives npos and substr keeps the whole line.
  for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i].substr(0, listed[i].find(' ')), operations[i].name);
  // The selection steps and the mirror switch as the command line documents them.
  for (const char* line :
       {"ClearSelection", "SelectElements mesh(/i/j) vertices|lines|faces all|I,J,...", "SelectObjects object(/i/j)...",
        "SetMirrorFlag flag:0|1", "DuplicateSelected offset(x,y,z|null)"})
    EXPECT_NE(std::find(listed.begin(), listed.end(), line), listed.end()) << line;
  EXPECT_EQ(doccmd::FindOperation("NoSuchOperation"), nullptr);
}

TEST_F(DocOperations, EditsAreCommittedAndSelectionsAreNot) {
  // An object added since the last commit keeps its edit state through a selection step;
  // a step that edits the document commits it first, which settles it.
  struct Case {
    std::string step;
    int32_t stateAfter;
  };
  const Case cases[] = {
      {"SelectObjects /1", 1},          {"ClearSelection", 1},      {"InvertObjectSelection", 1},
      {"SelectElements /1 faces 0", 1}, {"MoveSelection 0,1,0", 0}, {"SetPartFlags 2 1 1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    auto doc = Sample();
    // State 1 stands for an object not yet committed. It is put on child 2, which the steps naming
    // /1 do not address, so a change to 0 comes from the commit and not from the step's own work
    // on its target.
    doc->GetChild(2)->SetEditState(1);
    EXPECT_EQ(RunText(*doc, c.step), StepResult::kDone);
    EXPECT_EQ(doc->GetChild(2)->GetEditState(), c.stateAfter);
  }
}

TEST_F(DocOperations, AFailedStepLeavesTheFailureForTheCaller) {
  auto doc = Sample();
  ASSERT_EQ(RunText(*doc, "SelectObjects /1"), StepResult::kDone);
  {
    // The predicate accepts every size, so each allocation it is asked about fails. The block
    // confines this to the one step: the selection before it and the checks after it run with
    // memory available again.
    CrScopedAllocFailure noMemory([](std::size_t) { return true; });
    EXPECT_EQ(RunText(*doc, "DuplicateSelected null"), StepResult::kEngine);
  }
  EXPECT_TRUE(CrFailed());
  EXPECT_EQ(gEngineError.errorKind, kCrErrNoMemory);
  CrClearError();
  // The failed duplicate must not leave a half-made object among the document's children.
  EXPECT_EQ(doc->GetChildCount(), kSampleChildren);
}

TEST_F(DocOperations, EveryOperationRunsOnTheSampleAndAnswersPlainly) {
  // Each operation with arguments of its forms that name things the sample has: it must
  // come back, done with no error state left, or with the engine's failure or notice.
  auto argumentFor = [](const doccmd::ArgForm& form) -> std::string {
    switch (form.kind) {
      // Zero, or the nearest value the form allows: a range of 1 to 6 gives 1, a range of -2 to 2
      // gives 0.
      case ArgKind::kInteger: return std::to_string(std::clamp<int32_t>(0, form.lo, form.hi));
      case ArgKind::kDecimal: return "2.5";
      case ArgKind::kPoint:
      case ArgKind::kPointOrNull: return "0.5,0,0";
      case ArgKind::kPoints: return "0.5,0.5,1 0.5,-1,1";
      case ArgKind::kPath:
      case ArgKind::kPathOrNull:
      case ArgKind::kPaths: return "/1";
      case ArgKind::kName: return "smile";
      case ArgKind::kElementKind: return "faces";
      case ArgKind::kIndices: return "all";
      case ArgKind::kShapes: return "open 1";
    }
    return "";
  };
  for (const Operation& operation : doccmd::Operations()) {
    std::string text = operation.name;
    for (const doccmd::ArgForm& form : operation.forms) {
      text += ' ';
      text += argumentFor(form);
    }
    SCOPED_TRACE(text);
    auto doc = Sample();
    // Marks one square first, so that operations working on the selection have something to act
    // on.
    ASSERT_EQ(RunText(*doc, "SelectObjects /1"), StepResult::kDone);
    const StepResult result = RunText(*doc, text);
    // The error state has to agree with the result in both directions: clear after kDone, set
    // after kEngine. A kUsage result is let through without a check, since an argument can have
    // the right form and still name an unsuitable object, as "CapturePoses /1" does.
    if (result == StepResult::kDone) {
      EXPECT_FALSE(CrErrorSet());
    } else if (result == StepResult::kEngine) {
      EXPECT_TRUE(CrErrorSet());
    }
    // Without this, a failure left by one operation would make the next one's kDone check fail.
    CrClearError();
  }
}

TEST_F(DocOperations, RandomStepsNeverCrashAndAnswerPlainly) {
  // Operations with arguments drawn mostly from edge cases of their forms, now and then
  // from any form, one after another on the same document (a fresh sample every so
  // often): every step is parsed or refused with a reason, and a parsed one comes back
  // done with no error state left, refused, or with the engine's failure or notice.
  auto poolOf = [](ArgKind kind) -> std::vector<std::string> {
    // The pools hold texts that mostly fit the form but strain its values: the ends of the 32-bit
    // range, 1e300, repeated points, children that may not exist. The one for kShapes gives a
    // single token, so it never forms a full pair of name and weight on its own.
    switch (kind) {
      case ArgKind::kInteger: return {"0", "1", "2", "-1", "6", "98", "99", "2147483647", "-2147483648"};
      case ArgKind::kDecimal: return {"0", "0.5", "-3", "1e300", "-0"};
      case ArgKind::kPoint: return {"1,0,0", "0,-2,0.5", "1e300,0,0", "0,0,0"};
      case ArgKind::kPointOrNull: return {"null", "1,0,0", "-1e300,1e300,0"};
      case ArgKind::kPoints: return {"0,0,0", "0.5,-1,0 0.5,2,0", "0,0,0 1e300,0,0 0,1,0", "0,0,0 0,0,0"};
      case ArgKind::kPath:
      case ArgKind::kPathOrNull:
      case ArgKind::kPaths: return {"/1", "/2", "/3", "/3/0", "/3/1", "/3/2/0", "/0", "/9"};
      case ArgKind::kName: return {"smile", "x"};
      case ArgKind::kElementKind: return {"faces", "lines", "vertices"};
      case ArgKind::kIndices: return {"all", "0", "0,1", "3,0,3", "1,2,3,4,5,6,7,8"};
      case ArgKind::kShapes: return {"open", "0.5"};
    }
    return {};
  };
  // Tokens drawn without regard to the form. The empty one adds just a space, which leaves the
  // step an argument short or moves the later ones forward.
  const std::vector<std::string> anyToken = {"/1", "null", "0", "-1", "all", "1,0,0", "faces", "nan", "", "/"};
  const auto operations = doccmd::Operations();
  // A fixed seed makes a failing round repeatable. The standard lays down the generator's output,
  // and taking the remainder directly avoids the library distributions, whose results may differ
  // between implementations. Adding or removing an operation still changes the whole sequence.
  std::mt19937 random(20261213);
  // n must not be zero, so each pool drawn from needs at least one entry; a new ArgKind needs its
  // own case in poolOf.
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  std::unique_ptr<CrMDocObj> doc;
  // Counts the steps that ended in kDone. The floor of 200 out of 600 rounds keeps the test from
  // passing when nearly everything is refused before it does any work.
  int done = 0;
  for (int round = 0; round < 600; ++round) {
    // Rounds 0, 20, 40 and so on start afresh, so up to 19 further steps run on whatever the
    // earlier ones left behind. Round 0 also gives doc its first value.
    if (round % 20 == 0) doc = Sample();
    const Operation& operation = operations[pick(operations.size())];
    std::string text = operation.name;
    for (const doccmd::ArgForm& form : operation.forms) {
      const std::vector<std::string> pool = pick(10) == 0 ? anyToken : poolOf(form.kind);
      text += " " + pool[pick(pool.size())];
    }
    if (pick(10) == 0) text += " " + anyToken[pick(anyToken.size())];
    SCOPED_TRACE(text);
    Step step;
    std::string error;
    bool unknown = false;
    if (!doccmd::ParseStep(text, &step, &error, &unknown)) {
      // The name was taken from the operation list, so only the arguments can be at fault, and the
      // refusal must quote the step's text.
      EXPECT_FALSE(unknown);
      EXPECT_NE(error.find(text), std::string::npos) << error;
      continue;
    }
    std::ostringstream out;
    const StepResult result = doccmd::RunStep(*doc, step, out, &error);
    if (result == StepResult::kDone) {
      EXPECT_FALSE(CrErrorSet());
      ++done;
    } else if (result == StepResult::kEngine) {
      EXPECT_TRUE(CrErrorSet());
    } else {
      EXPECT_NE(error.find(text), std::string::npos) << error;
    }
    CrClearError();
  }
  // Most steps reach the engine and get through.
  EXPECT_GT(done, 200);
}

TEST_F(DocOperations, MeshCommandsRunOverTheChosenMeshes) {
  // The sample's /1 and /2 are open unit squares (two triangles each), /3 a character.
  const auto sharpLines = [](CrMMeshObj* mesh) {
    int n = 0;
    for (CrMLine* l = mesh->LineList()->First(); l; l = static_cast<CrMLine*>(l->GetNext()))
      n += (l->flags & CrMLine::kSharp) ? 1 : 0;
    return n;
  };
  const auto mesh = [](CrMDocObj& doc, int32_t i) { return static_cast<CrMMeshObj*>(doc.GetChild(i)); };
  struct Case {
    std::vector<std::string> steps;  // the last one's answer is checked
    std::string answer;
    std::function<void(CrMDocObj&)> check;
  };
  const Case cases[] = {
      {{"SelectObjects /1", "SetLineValues 1"},
       "",
       [&](CrMDocObj& doc) {
         // The second square is checked too, to show that the command kept to the marked mesh.
         EXPECT_GT(sharpLines(mesh(doc, 1)), 0);
         EXPECT_EQ(sharpLines(mesh(doc, 2)), 0);
       }},
      {{"SelectObjects /1", "SetLineValues 1", "UndoLastStep"},
       "",
       [&](CrMDocObj& doc) { EXPECT_EQ(sharpLines(mesh(doc, 1)), 0); }},
      {{"SelectObjects /2", "CheckMeshesForOutput"}, "CheckMeshesForOutput: 2\n", nullptr},
      {{"SelectObjects /2", "SetSmoothDisplay 1", "ConvertSmoothMeshes 1"},
       "",
       [&](CrMDocObj& doc) {
         // Entry 2 of the counts is the number of faces: the converted square goes from 2 to 12,
         // while the unmarked one keeps its 2.
         EXPECT_EQ(doccmdtest::ElementCounts(mesh(doc, 2))[2], 12);
         EXPECT_EQ(doccmdtest::ElementCounts(mesh(doc, 1))[2], 2);
       }},
      {{"AddHelixObject 4 2 2 4"},
       "",
       [&](CrMDocObj& doc) {
         // Children are numbered from 0, so the added object stands at index kSampleChildren. The
         // check is fatal because the next line reads that child. Its 9 vertices and 8 lines fit
         // one open chain, without faces.
         ASSERT_EQ(doc.GetChildCount(), kSampleChildren + 1);
         EXPECT_EQ(doccmdtest::ElementCounts(mesh(doc, kSampleChildren)), (std::array<int32_t, 3>{9, 8, 0}));
       }},
      {{"SelectObjects /1", "InvertSelection"},
       "",
       [&](CrMDocObj& doc) {
         EXPECT_FALSE(doc.GetChild(1)->IsMarked());
         EXPECT_TRUE(doc.GetChild(2)->IsMarked());
         EXPECT_TRUE(doc.GetChild(3)->IsMarked());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps.back());
    auto doc = Sample();
    std::string out;
    // Every step has to succeed, and each overwrites `out`, so the comparison below sees the last
    // answer alone. A failure here ends the whole test, not just this case.
    for (const std::string& step : c.steps) ASSERT_EQ(RunText(*doc, step, &out), StepResult::kDone) << step;
    EXPECT_EQ(out, c.answer);
    if (c.check) c.check(*doc);
  }
}

TEST_F(DocOperations, CharacterAndPoseStepsAnswerWhatTheyDid) {
  // The sample's /1 and /2 are unit squares, /3 a bound character whose bone object is
  // /3/0.
  const auto bonesOf = [](CrMDocObj& doc, int32_t child) { return FindOwnerBoneObj(doc.GetChild(child)); };
  struct Case {
    std::vector<std::string> steps;  // the last one's answer is checked
    std::string answer;
    std::function<void(CrMDocObj&)> check;
  };
  const Case cases[] = {
      // The square marked last becomes the skeleton of a new character, the other its body;
      // both leave the document's children, the new group standing behind the old character.
      {{"SelectObjects /1 /2", "MakeBoneObjectFromSelection 0"},
       "MakeBoneObjectFromSelection 0: /2\n",
       [&](CrMDocObj& doc) {
         // Two squares leave and one group arrives, a net loss of one. The old character moves up
         // from 3 to 1 and the new one takes index 2, which is the /2 in the answer.
         ASSERT_EQ(doc.GetChildCount(), kSampleChildren - 1);
         CrMBoneObj* bones = bonesOf(doc, 2);
         ASSERT_NE(bones, nullptr);
         // The square's four sides and its diagonal make five lines, hence five bones; its four
         // corners give the four rest positions.
         EXPECT_EQ(bones->BoneRecords().Count(), 5);
         EXPECT_EQ(bones->RestPositions().Count(), 4);
       }},
      {{"SelectObjects /1", "MakeBoneObjectFromSelection 1"},
       "MakeBoneObjectFromSelection 1: null\n",
       [&](CrMDocObj& doc) { EXPECT_EQ(doc.GetChildCount(), kSampleChildren); }},
      {{"CapturePoses /3/0"}, "CapturePoses /3/0: 1\n", nullptr},
      // The sample's pin names a joint its skeleton lacks: its own pose fits nowhere until
      // the pin on its selected bone is removed.
      {{"CopyPose", "PasteHeldPose"}, "PasteHeldPose: -5004\n", nullptr},
      {{"SelectElements /3/0 lines all", "RemoveSelectedPins"}, "RemoveSelectedPins: 1\n", nullptr},
      {{"SelectElements /3/0 lines all", "RemoveSelectedPins", "CopyPose", "PasteHeldPose"},
       "PasteHeldPose: 0\n",
       nullptr},
      {{"SelectElements /3/0 vertices 1", "SetAnchorFromSelection"},
       "SetAnchorFromSelection: 0\n",
       [&](CrMDocObj& doc) {
         // Starts at a value other than the expected 1, so a call that never wrote the anchor
         // could not pass. The removal case below starts at 0 for the same reason, since it
         // expects -1.
         int32_t anchor = -1;
         bonesOf(doc, 3)->PinList().GetTarget(nullptr, &anchor, nullptr);
         EXPECT_EQ(anchor, 1);
       }},
      {{"SelectElements /3/0 vertices 1", "SetAnchorFromSelection", "RemoveSelectedPins"},
       "RemoveSelectedPins: 1\n",
       [&](CrMDocObj& doc) {
         int32_t anchor = 0;
         bonesOf(doc, 3)->PinList().GetTarget(nullptr, &anchor, nullptr);
         EXPECT_EQ(anchor, -1);
       }},
      {{"SelectElements /3/0 vertices 0,1", "AddPinFromSelection"},
       "AddPinFromSelection: 0\n",
       [&](CrMDocObj& doc) { EXPECT_EQ(bonesOf(doc, 3)->PinList().Count(), 2); }},
      // No bone object holds a selection.
      {{"SelectElements /1 vertices 0", "AddPinFromSelection"}, "AddPinFromSelection: 1\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps.back());
    // The buffer is shared by the whole process. A pose held from an earlier case would otherwise
    // still be there for the next one.
    gCopyBuffer.Clear();
    auto doc = Sample();
    std::string out;
    for (const std::string& step : c.steps) ASSERT_EQ(RunText(*doc, step, &out), StepResult::kDone) << step;
    EXPECT_EQ(out, c.answer);
    if (c.check) c.check(*doc);
  }
  // What a step cannot take, and a paste with nothing held.
  gCopyBuffer.Clear();
  auto doc = Sample();
  EXPECT_EQ(RunText(*doc, "CapturePoses /1"), StepResult::kUsage);
  EXPECT_EQ(RunText(*doc, "PasteHeldPose"), StepResult::kEngine);
  EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
  CrClearError();
}

TEST_F(DocOperations, BoneCommandStepsAnswerAndChangeTheCharacter) {
  // The sample's /3 is a bound character whose bone object /3/0 has two bones, the lower
  // locked, and whose pin holds two length factors.
  const auto bonesOf = [](CrMDocObj& doc) { return FindOwnerBoneObj(doc.GetChild(3)); };
  struct Case {
    std::vector<std::string> steps;  // the last one's answer is checked
    std::string answer;
    std::function<void(CrMDocObj&)> check;
  };
  const Case cases[] = {
      {{"HasBoneObject 3"}, "HasBoneObject 3: true\n", nullptr},
      {{"HasBoneObject 4"}, "HasBoneObject 4: false\n", nullptr},
      {{"HasBoneObject 1"}, "HasBoneObject 1: false\n", nullptr},  // nothing marked
      {{"SelectObjects /3", "HasBoneObject 1"}, "HasBoneObject 1: true\n", nullptr},
      {{"SelectObjects /3", "HasBoneObject 2"}, "HasBoneObject 2: false\n", nullptr},
      {{"HasBoundBoneObject 0"}, "HasBoundBoneObject 0: true\n", nullptr},
      {{"HasBoundBoneObject 1"}, "HasBoundBoneObject 1: false\n", nullptr},
      {{"SelectElements /3/0 vertices 0", "HasBoundBoneObject 1"}, "HasBoundBoneObject 1: true\n", nullptr},
      {{"SelectElements /3/1 vertices 0", "SelectionTouchesBoneObject 0"},
       "SelectionTouchesBoneObject 0: true\n",
       nullptr},
      {{"SelectElements /3/1 vertices 0", "SelectionTouchesBoneObject 1"},
       "SelectionTouchesBoneObject 1: false\n",
       nullptr},
      {{"UnbindBoneObjects", "HasBoundBoneObject 0"},
       "HasBoundBoneObject 0: false\n",
       [&](CrMDocObj& doc) { EXPECT_TRUE(AllBonesAtRest(*bonesOf(doc))); }},
      {{"UnbindBoneObjects", "BindBoneObjects", "HasBoundBoneObject 0"}, "HasBoundBoneObject 0: true\n", nullptr},
      {{"CanSetRedBone"}, "CanSetRedBone: true\n", nullptr},
      {{"SelectElements /3/0 lines all", "CanSetRedBone"}, "CanSetRedBone: false\n", nullptr},
      {{"CountCharactersWithLengthFactors"}, "CountCharactersWithLengthFactors: 1\n", nullptr},
      {{"ClearPinLengthFactors", "CountCharactersWithLengthFactors"}, "CountCharactersWithLengthFactors: 0\n", nullptr},
      {{"AnyBoneObjectWithMorphs"}, "AnyBoneObjectWithMorphs: false\n", nullptr},
      {{"SelectElements /3/0 lines all", "UnlockSelectedBonesAll"},
       "",
       [&](CrMDocObj& doc) {
         for (const CrMBoneRecord& record : bonesOf(doc)->BoneRecords()) EXPECT_FALSE(record.locked);
       }},
      {{"SelectElements /3/0 lines 0", "SetRedBoneOnSelection"},
       "",
       [&](CrMDocObj& doc) {
         const CrMBoneObj* bones = bonesOf(doc);
         // The red bone shows in the record as its locked flag.
         EXPECT_TRUE(bones->BoneRecords()[0].locked);
       }},
      {{"RebuildBoundBoneObjects"}, "", [&](CrMDocObj& doc) { EXPECT_TRUE(AllBonesAtRest(*bonesOf(doc))); }},
      {{"SelectObjects /3", "ScanSelectedBoneObjects"}, "", nullptr},
      {{"ConvertBoneObjectsToMeshes"},
       "",
       [&](CrMDocObj& doc) {
         // The new mesh is added behind the existing children while the character's group stays at
         // index 3, now without a bone object.
         ASSERT_EQ(doc.GetChildCount(), kSampleChildren + 1);
         EXPECT_EQ(bonesOf(doc), nullptr);
         EXPECT_EQ(doc.GetChild(kSampleChildren)->GetKind(), kCrObjMesh);
         EXPECT_FALSE(doc.GetChild(kSampleChildren)->IsBoneObject());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps.back());
    auto doc = Sample();
    std::string out;
    for (const std::string& step : c.steps) ASSERT_EQ(RunText(*doc, step, &out), StepResult::kDone) << step;
    EXPECT_EQ(out, c.answer);
    EXPECT_EQ(gEngineError.errorState, 0);
    if (c.check) c.check(*doc);
  }
}

TEST_F(DocOperations, AMarkedPartFitWithoutLandmarksDeclines) {
  // Landmarks are not kept with a document: the sample's character has none to fit a part
  // to, and nothing moves.
  auto doc = Sample();
  // Copies the positions out, so the list taken before the step is unaffected by anything the step
  // does to the vertices.
  auto positions = [&] {
    std::vector<CrVec3> out;
    CrMDrivenMeshes all;
    CrGatherDrivenMeshes(doc.get(), &all);
    for (CrMMeshObj* mesh : all.meshes)
      for (CrMVertex* v : *mesh->VertexList()) out.push_back(v->position);
    return out;
  };
  const std::vector<CrVec3> before = positions();
  EXPECT_EQ(RunText(*doc, "FitMarkedPartToBody"), StepResult::kEngine);
  EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
  CrClearError();
  const std::vector<CrVec3> after = positions();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    // Exact equality on purpose: a declined fit must not write to a vertex at all, not even a
    // rounding difference.
    EXPECT_EQ(after[i].x, before[i].x) << i;
    EXPECT_EQ(after[i].y, before[i].y) << i;
    EXPECT_EQ(after[i].z, before[i].z) << i;
  }
}

TEST_F(DocOperations, DetectFileKindAnswersTheKindOfARegularFile) {
  auto doc = Sample();
  // A document's version and kind words, DXF text, bytes of no kind, a file named as a
  // document that holds DXF text.
  const std::string document("\xff\xff\xff\xfb\x00\x00\x00\x05", 8);
  struct Case {
    const char* name;
    std::string bytes;
    const char* kind;
  };
  // The content decides and the name does not: e.QXT is answered with 5, the same as b.txt, and an
  // empty file gives 0.
  const Case cases[] = {
      {"a.bin", document, "7"},
      {"b.txt", "999\ncomment\n  0\nSECTION\n", "5"},
      {"c.bin", "", "0"},
      {"d.bin", "ZEPA", "0"},
      {"e.QXT", "0\nSECTION\n", "5"},
      {"f.lwo", std::string("FORM\0\0\0\x10LWO2", 12), "31"},
  };
  for (const Case& c : cases) {
    const std::string path = dir_ / c.name;
    viewertest::WriteFile(path, c.bytes);
    std::string out;
    ASSERT_EQ(RunText(*doc, "DetectFileKind " + path, &out), StepResult::kDone) << c.name;
    EXPECT_EQ(out, "DetectFileKind " + path + ": " + c.kind + "\n");
  }
  // A folder, a missing file and a pipe are refused without being read.
  std::filesystem::create_directory(dir_ / "folder.qxt");
  const std::string pipe = dir_ / "pipe.qxt";
  // Opening a pipe for reading normally waits for a writer, so a step that opened it before
  // looking at its type would hang here instead of failing.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& path : {std::string(dir_ / "folder.qxt"), std::string(dir_ / "missing.qxt"), pipe})
    EXPECT_EQ(RunText(*doc, "DetectFileKind " + path), StepResult::kUsage) << path;
  // These refusals come from the step's own checks, so the engine's error state stays clear and
  // there is nothing to reset.
  EXPECT_FALSE(CrErrorSet());
}

TEST_F(DocOperations, DumpMeshStatisticsWritesToTheStepsOutput) {
  auto doc = Sample();
  std::string out;
  ASSERT_EQ(RunText(*doc, "SelectObjects /1"), StepResult::kDone);
  ASSERT_EQ(RunText(*doc, "DumpMeshStatistics", &out), StepResult::kDone);
  // The text must arrive in the stream handed to RunStep. Only one word is looked for, which
  // leaves the rest of the report free to change.
  EXPECT_NE(out.find("surface"), std::string::npos) << out;
}

}  // namespace
