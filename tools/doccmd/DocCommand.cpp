#include "tools/doccmd/DocCommand.h"

#include <algorithm>
#include <cstdint>

#include "engine/base/CrError.h"
#include "engine/document/commands/MorphCommands.h"
#include "platform/Clock.h"
#include "tools/doccmd/DocOperations.h"
#include "viewer/DocHolder.h"

namespace doccmd {

namespace {

constexpr const char* kUsage =
    "usage: doccmd IN|new OUT STEP...\n"
    "       doccmd --list\n";

// The clock while the steps run: the installed one, except that every reading is at
// least a millisecond later than the one before. Marking an object stamps it with the
// clock, and steps run faster than a millisecond apart: without this, objects selected
// in one step could share a stamp and the order they were given in would be lost.
class SteppingStampClock final : public platform::Clock {
 public:
  int64_t Milliseconds() override {
    last_ = std::max(base_.Milliseconds(), last_ + 1);
    return last_;
  }
  void Sleep(uint32_t ms) override { base_.Sleep(ms); }
  platform::TimeOfDay LocalTime() override { return base_.LocalTime(); }

 private:
  platform::Clock& base_ = platform::Service<platform::Clock>::Get();
  int64_t last_ = INT64_MIN / 2;
};

const char* HolderResultText(int32_t result) {
  switch (result) {
    case DocHolder::kNoMemory: return "out of memory";
    case DocHolder::kDamaged: return "damaged or unreadable";
    case DocHolder::kWriteFailed: return "writing failed";
    case DocHolder::kUnsupported: return "version not supported";
    default: return "failed";
  }
}

const char* ErrorKindText(int32_t kind) {
  switch (kind) {
    case kCrErrNoMemory: return "out of memory";
    case kCrErrInternal: return "internal error";
    case kCrNoticeDeclined: return "declined";
    case kCrNoticeDegenerate2D: return "degenerate";
    case kCrErrTopology: return "topology";
    case kCrErrBoolean:
    case kCrErrBooleanOperands: return "boolean operation";
    case kCrErrTwinCollapse: return "twin line collapse";
    case kCrErrRevolveTargets: return "revolve targets";
    case kCrErrSweepPath:
    case kCrErrSweepPath2: return "sweep path";
    case kCrErrMorphsInBone: return "morphs in a bone object";
    case kCrErrNoMeshSelected: return "no mesh selected";
    case kCrErrNameInUse: return "name in use";
    case kCrErrBoneObjectSelected: return "a bone object selected";
    case kCrErrDamaged: return "damaged";
    default: return "error";
  }
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() == 1 && args[0] == "--list") {
    out << OperationList();
    return kExitOk;
  }
  if (args.size() < 2 || args[0].empty() || args[1].empty() || args[0].starts_with("--")) {
    err << kUsage;
    return kExitUsage;
  }

  // Every step is parsed before the document is read: a malformed command line changes
  // and writes nothing.
  std::vector<Step> steps(args.size() - 2);
  for (size_t i = 2; i < args.size(); ++i) {
    std::string error;
    bool unknown = false;
    if (!ParseStep(args[i], &steps[i - 2], &error, &unknown)) {
      err << "doccmd: " << error << "\n";
      if (unknown) err << "operations:\n" << OperationList();
      return kExitUsage;
    }
  }

  const std::string& input = args[0];
  const std::string& output = args[1];
  const bool fresh = input == "new";
  DocHolder holder;
  const int32_t loaded = fresh ? holder.NewDocument() : holder.LoadDocument(input.c_str());
  if (loaded != DocHolder::kOk) {
    err << "doccmd: " << input << ": " << HolderResultText(loaded) << " (" << loaded << ")\n";
    return kExitUnreadable;
  }

  {
    SteppingStampClock clock;
    platform::ScopedService<platform::Clock> scopedClock(&clock);
    for (size_t i = 0; i < steps.size(); ++i) {
      std::string error;
      const StepResult result = RunStep(*holder.GetDocument(), steps[i], out, &error);
      if (result == StepResult::kUsage) {
        err << "doccmd: " << error << "\n";
        CrClearError();
        return kExitUsage;
      }
      if (result == StepResult::kEngine) {
        const CrErrorTriple triple = gEngineError;
        err << "doccmd: step " << (i + 1) << " \"" << steps[i].text
            << "\": " << (triple.errorState == kCrStateNotice ? "notice" : "failed") << ", "
            << ErrorKindText(triple.errorKind) << " (error triple " << triple.errorState << ", " << triple.errorKind
            << ", " << triple.errorDetail << ")\n";
        CrClearError();
        return kExitStepFailed;
      }
    }
  }

  // A new document is written as the document save writes one; a read one at the version
  // it was read with.
  const int32_t saved = fresh ? holder.SaveDocument(output.c_str(), 0)
                              : holder.SaveDocumentAsVersion(output.c_str(), holder.GetVersion(), 0);
  if (saved != DocHolder::kOk) {
    const std::string& why = holder.SaveFailureText();
    err << "doccmd: " << output << ": cannot write (" << (why.empty() ? HolderResultText(saved) : why.c_str()) << ", "
        << saved << ")\n";
    return saved == DocHolder::kWriteFailed ? kExitWriteFailed : kExitUnreadable;
  }
  return kExitOk;
}

}  // namespace doccmd
