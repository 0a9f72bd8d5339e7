// Editing steps on a document built in code: every edit must leave a document that opens
// again. The first byte chooses the starting document (fuzz/EditingSeeds.h); the rest
// choose doccmd steps, one after another, and their arguments from each operation's
// argument forms: objects and elements that exist at that moment, and numbers that
// include the extremes a reader refuses (0, +-1e-308, +-1e308, 1.7e308, the largest
// integers a form allows). Each step runs in-process as doccmd runs it; a step the engine
// declines or refuses is passed over, as the program goes on after it.
//
// A step that commits the document and is done is undone at once when the byte after its
// arguments is odd: undo must give back the document as it stood before the step, element
// for element (the undo joins the replayed command line, and the run goes on from there).
// After the steps every mesh must pass the consistency check, and the document must save,
// load again through the viewer's reader, and save again to the same bytes. A breach, or
// an internal error on the way, aborts with the doccmd command line of the steps that
// were done, which reproduces it from the seed document file that make_seeds writes.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/document/CrMCopyBuffer.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/MeshStatistics.h"
#include "engine/model/CrMCurrentMaterial.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMShader.h"
#include "engine/model/CrMVertex.h"
#include "fuzz/EditingSeeds.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Process.h"
#include "tests/support/StepClock.h"
#include "tools/ToolSupport.h"
#include "tools/doccmd/DocOperations.h"
#include "viewer/DocHolder.h"

namespace {

using doccmd::ArgForm;
using doccmd::ArgKind;

// Enough steps for edits to build on each other; few enough that one input stays quick.
constexpr int32_t kMaxSteps = 24;

// Decimals: plain values, and the extremes that overflow or vanish when they are
// multiplied, added or divided.
const char* const kDecimals[] = {"0",       "1",        "-1",    "0.5",    "2",      "-2",      "3",      "10",
                                 "-0.25",   "100",      "0.001", "1e6",    "1e-308", "-1e-308", "1e308",  "-1e308",
                                 "1.7e308", "-1.7e308", "1e200", "-1e200", "5e-324", "-0",      "1e-300", "1e-8"};
// Integers far from the small ones, held to the form's range when they fall outside.
const int64_t kFarIntegers[] = {INT32_MAX, INT32_MIN, 1000000, -1000000, 65536, 10000, 256, -256};
// Names of the seed documents' morph targets, shapes and parts, and one that names nothing.
const char* const kNames[] = {"smile", "wink", "open", "shut", "flat", "Body", "Second", "x"};

// The input's bytes, read one at a time; zeros once they run out.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
  bool Empty() const { return at_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// What the run has done so far, for the report of a breach.
struct Run {
  EditingSeed seed = EditingSeed::kPrimitives;
  std::vector<std::string> done;
  // Every step run, the declined and refused ones too: a step that fails may still have
  // changed something, and doccmd stops at it, so the line above cannot show it.
  std::vector<std::string> tried;
  std::string current;
};
Run gRun;

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Says what broke and how to run it again, then aborts.
[[noreturn]] void Breach(const std::string& what) {
  std::string line = "doccmd " + std::string(EditingSeedName(gRun.seed)) + ".qxt out.qxt";
  for (const std::string& step : gRun.done) line += " " + Quoted(step);
  std::string tried;
  for (const std::string& step : gRun.tried) tried += " " + Quoted(step);
  std::fprintf(stderr, "\n== editing breach: %s\n== seed %s, %zu steps done%s%s\n== %s\n== every step run:%s\n",
               what.c_str(), EditingSeedName(gRun.seed), gRun.done.size(), gRun.current.empty() ? "" : ", in step ",
               gRun.current.c_str(), line.c_str(), tried.c_str());
  std::abort();
}

// An internal error ends the program through the process service: here that is a breach
// that libFuzzer sees as a crash, with the step that met it.
class AbortingProcess final : public platform::Process {
 public:
  void ShutdownUi() override {
    Breach("internal error " + std::string(gEngine.errorText, strnlen(gEngine.errorText, sizeof gEngine.errorText)));
  }
};

// The objects of the document as paths, depth first.
void CollectPaths(CrMGroupObj* group, const std::string& prefix, std::vector<std::string>* paths,
                  std::vector<CrMObject*>* objects) {
  for (int32_t i = 0; i < group->GetChildCount(); ++i) {
    CrMObject* child = group->GetChild(i);
    const std::string path = prefix + "/" + std::to_string(i);
    paths->push_back(path);
    objects->push_back(child);
    if (child->GetKind() == kCrObjGroup) CollectPaths(static_cast<CrMGroupObj*>(child), path, paths, objects);
  }
}

int32_t CountOf(CrMObject* object, doccmd::ElementKind kind) {
  if (!object || object->GetKind() != kCrObjMesh) return 0;
  auto* mesh = static_cast<CrMMeshObj*>(object);
  int32_t n = 0;
  switch (kind) {
    case doccmd::ElementKind::kVertices:
      for (CrMVertex* v : *mesh->VertexList()) n += v ? 1 : 0;
      break;
    case doccmd::ElementKind::kLines:
      for (CrMLine* l : *mesh->LineList()) n += l ? 1 : 0;
      break;
    case doccmd::ElementKind::kFaces:
      for (CrMFace* f : *mesh->FaceList()) n += f ? 1 : 0;
      break;
  }
  return n;
}

int32_t MaterialCount(CrMObject* object) {
  if (!object || object->GetKind() != kCrObjMesh) return 0;
  int32_t n = 0;
  for (CrMShader* s : *static_cast<CrMMeshObj*>(object)->ShaderList()) n += s ? 1 : 0;
  return n;
}

std::string DecimalText(Bytes& in) {
  const uint8_t b = in.Next();
  constexpr size_t kCount = std::size(kDecimals);
  if (b < 2 * kCount) return kDecimals[b % kCount];
  // Otherwise a plain value in steps of a sixteenth.
  std::ostringstream text;
  text << (static_cast<int32_t>(in.Next()) - 128) / 16.0;
  return text.str();
}

std::string PointText(Bytes& in) { return DecimalText(in) + "," + DecimalText(in) + "," + DecimalText(in); }

// Builds one step's arguments against the document as it stands.
class StepWriter {
 public:
  StepWriter(CrMDocObj& doc, Bytes& in) : in_(in) { CollectPaths(&doc, "", &paths_, &objects_); }

  std::string Arguments(const doccmd::Operation& operation) {
    std::string text;
    for (const ArgForm& form : operation.forms) text += " " + Argument(form);
    return text;
  }

 private:
  std::string Path() {
    if (paths_.empty()) return "/0";
    const size_t i = in_.Next() % paths_.size();
    last_ = objects_[i];
    return paths_[i];
  }

  // An index below count, now and then the one just past the end.
  std::string IndexBelow(int32_t count) {
    const uint8_t b = in_.Next();
    if (count <= 0 || b >= 250) return std::to_string(count);
    return std::to_string(b % count);
  }

  std::string Integer(const ArgForm& form) {
    const std::string label = form.label;
    if (label == "indexA" || label == "indexB") return IndexBelow(CountOf(last_, lastKind_));
    if (label == "material") return IndexBelow(MaterialCount(last_));
    const uint8_t b = in_.Next();
    int64_t v = 0;
    if (b < 200) {
      v = static_cast<int64_t>(b % 10) - 1;
    } else if (b < 200 + std::size(kFarIntegers)) {
      v = kFarIntegers[b - 200];
    } else {
      v = b % 2 ? form.hi : form.lo;
    }
    if (v < form.lo || v > form.hi) {
      const int64_t span = static_cast<int64_t>(form.hi) - form.lo + 1;
      v = form.lo + (span > 0 && span < 10 ? (v % span + span) % span : (v < form.lo ? 0 : span - 1));
    }
    return std::to_string(v);
  }

  std::string Argument(const ArgForm& form) {
    switch (form.kind) {
      case ArgKind::kInteger: return Integer(form);
      case ArgKind::kDecimal: return DecimalText(in_);
      case ArgKind::kPoint: return PointText(in_);
      case ArgKind::kPointOrNull: return in_.Next() % 6 == 0 ? "null" : PointText(in_);
      case ArgKind::kPoints: {
        std::string text = PointText(in_);
        for (int32_t n = in_.Next() % 4; n > 0; --n) text += " " + PointText(in_);
        return text;
      }
      case ArgKind::kPath: return Path();
      case ArgKind::kPathOrNull: return in_.Next() % 6 == 0 ? "null" : Path();
      case ArgKind::kPaths: {
        std::string text = Path();
        for (int32_t n = in_.Next() % 3; n > 0; --n) text += " " + Path();
        return text;
      }
      case ArgKind::kName: return kNames[in_.Next() % std::size(kNames)];
      case ArgKind::kElementKind: {
        static const char* const kKinds[] = {"vertices", "lines", "faces"};
        const uint8_t k = in_.Next() % 3;
        lastKind_ = static_cast<doccmd::ElementKind>(k);
        return kKinds[k];
      }
      case ArgKind::kIndices: {
        const int32_t count = CountOf(last_, lastKind_);
        if (in_.Next() % 5 == 0) return "all";
        std::string text = IndexBelow(count);
        for (int32_t n = in_.Next() % 4; n > 0; --n) text += "," + IndexBelow(count);
        return text;
      }
      case ArgKind::kShapes: {
        std::string text;
        for (int32_t n = 1 + in_.Next() % 2; n > 0; --n)
          text +=
              std::string(text.empty() ? "" : " ") + kNames[in_.Next() % std::size(kNames)] + " " + DecimalText(in_);
        return text;
      }
    }
    return "";
  }

  Bytes& in_;
  std::vector<std::string> paths_;
  std::vector<CrMObject*> objects_;
  CrMObject* last_ = nullptr;
  doccmd::ElementKind lastKind_ = doccmd::ElementKind::kVertices;
};

// ---- the document element for element ----

// What undo must give back: the object tree with each object's kind, part and placement;
// each mesh's vertices in list order with their positions, its lines by the places of
// their ends, and its faces by the places of their sides; each bone object's binding counts; the
// mirror flag. Selections and marks are left out: undo clears a selection it finds. The
// objects are told by their depth and order, not by their child numbers.
class Snapshot {
 public:
  explicit Snapshot(CrMDocObj& doc) {
    text_ << "mirror " << int{doc.GetMirrorFlag()} << "\n";
    Group(&doc, "");
  }
  std::string Text() const { return text_.str(); }

 private:
  void Number(double v) { text_ << ' ' << std::hexfloat << v << std::defaultfloat; }

  // Groups without members and meshes without vertices are left out: the commit that
  // starts a step deletes them, and undo goes back to the document after that commit.
  static bool Empty(CrMObject* object) {
    if (object->GetKind() == kCrObjMesh) {
      const auto* vertices = static_cast<CrMMeshObj*>(object)->VertexList();
      return !vertices || vertices->IsEmpty();
    }
    if (object->GetKind() != kCrObjGroup) return false;
    for (CrMObject* child : static_cast<CrMGroupObj*>(object)->Children())
      if (!Empty(child)) return false;
    return true;
  }

  void Group(CrMGroupObj* group, const std::string& prefix) {
    for (int32_t i = 0; i < group->GetChildCount(); ++i) {
      CrMObject* child = group->GetChild(i);
      if (Empty(child)) continue;
      const std::string path = prefix + "/";
      text_ << path << " kind " << child->GetKind() << " part " << child->GetPartIndex() << " at";
      CrMatrix m;
      child->GetTransform(&m);
      for (double v : m.m) Number(v);
      text_ << "\n";
      if (child->GetKind() == kCrObjGroup) Group(static_cast<CrMGroupObj*>(child), path);
      if (child->GetKind() == kCrObjMesh) Mesh(static_cast<CrMMeshObj*>(child));
    }
  }

  void Mesh(CrMMeshObj* mesh) {
    if (!mesh->VertexList() || !mesh->LineList() || !mesh->FaceList()) {
      text_ << " no lists\n";
      return;
    }
    std::unordered_map<const CrMVertex*, int32_t> places;
    text_ << " vertices";
    for (CrMVertex* v : *mesh->VertexList()) {
      places.emplace(v, static_cast<int32_t>(places.size()));
      Number(v->position.x);
      Number(v->position.y);
      Number(v->position.z);
    }
    text_ << "\n lines";
    auto place = [&](const CrMVertex* v) {
      const auto found = places.find(v);
      return found == places.end() ? -1 : found->second;
    };
    std::unordered_map<const CrMLine*, int32_t> linePlaces;
    for (CrMLine* l : *mesh->LineList()) {
      linePlaces.emplace(l, static_cast<int32_t>(linePlaces.size()));
      text_ << ' ' << place(l->endA) << '-' << place(l->endB);
    }
    text_ << "\n faces";
    for (CrMFace* f : *mesh->FaceList()) {
      CrMLine* sides[3] = {};
      f->GetLines(sides);
      for (const CrMLine* side : sides) {
        const auto found = linePlaces.find(side);
        text_ << (side == sides[0] ? " " : ",") << (found == linePlaces.end() ? -1 : found->second);
      }
    }
    text_ << "\n";
    if (mesh->IsBoneObject()) {
      auto* bones = static_cast<CrMBoneObj*>(mesh);
      text_ << " bones " << bones->BoneRecords().Count() << " influences " << bones->Influences().Count() << " rest "
            << bones->RestPositions().Count() << " bound " << bones->GetFlag() << "\n";
    }
  }

  std::ostringstream text_;
};

// Where two snapshots part: the line of each, for the report.
std::string FirstDifference(const std::string& a, const std::string& b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  auto lineAt = [](const std::string& text, size_t at) {
    const size_t start = text.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    return text.substr(from, std::min<size_t>(text.find('\n', from) - from, 160));
  };
  return "'" + lineAt(a, at) + "' against '" + lineAt(b, at) + "'";
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The seed documents, written once a process into the scratch folder.
const std::string& SeedPath(EditingSeed kind) {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> made;
    for (int32_t k = 0; k < kEditingSeedKinds; ++k) {
      const auto seed = static_cast<EditingSeed>(k);
      made.push_back(fuzz::ScratchPath((std::string("seed-") + EditingSeedName(seed) + ".qxt").c_str()));
      if (!WriteEditingSeed(made.back(), seed)) {
        std::fprintf(stderr, "fuzz_editing: the %s seed could not be written\n", EditingSeedName(seed));
        std::abort();
      }
    }
    return made;
  }();
  return paths[static_cast<size_t>(kind)];
}

// What an earlier input may have left in the process's own state, put back as a new
// doccmd process finds it.
void ResetProcessState() {
  CrClearError();
  gCopyBuffer.Clear();
  gCopyBuffer.ClearSavedSet();
  gCopyBuffer.copiedMirrorFlag = 0;
  gCopyBuffer.copiedModeByte = 0;
  gCopyBuffer.copiedUnitIndex = 0;
  gCopyBuffer.modePairFlag = 1;
  gCopyBuffer.modePairValue = 0.5;
  gCurrentMaterial.ForgetMaterialSource();
  gCurrentMaterial.ResetMaterial();
  // The boolean moves an operand by random steps when it tries again: the sequence starts
  // where a new process starts it, so that an input does what it did when it was found.
  std::srand(1);
  CrClearError();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ViewerEngineSetup engine;
  static AbortingProcess process;
  static StepClock clock;
  static const bool installed = [] {
    fuzz::ScratchDir();  // silences message boxes
    platform::Service<platform::Process>::Install(&process);
    platform::Service<platform::Clock>::Install(&clock);
    return true;
  }();
  (void)installed;
  static const std::vector<const doccmd::Operation*> operations = EditingOperations();
  // FUZZ_EDITING_SEED names one seed document for a campaign of its own (its first byte is
  // then read and passed over), so that each kind gets a measured share of the time.
  static const int32_t fixedSeed = [] {
    const char* name = std::getenv("FUZZ_EDITING_SEED");
    for (int32_t k = 0; name && k < kEditingSeedKinds; ++k)
      if (std::string(name) == EditingSeedName(static_cast<EditingSeed>(k))) return k;
    if (name) {
      std::fprintf(stderr, "fuzz_editing: FUZZ_EDITING_SEED names no seed document\n");
      std::abort();
    }
    return -1;
  }();
  if (size < 1) return 0;

  Bytes in(data, size);
  gRun = Run{};
  gRun.seed = static_cast<EditingSeed>(in.Next() % kEditingSeedKinds);
  if (fixedSeed >= 0) gRun.seed = static_cast<EditingSeed>(fixedSeed);
  ResetProcessState();
  clock.now = 1000;

  DocHolder holder;
  if (holder.LoadDocument(SeedPath(gRun.seed).c_str()) != DocHolder::kOk) Breach("the seed document does not load");
  CrMDocObj& doc = *holder.GetDocument();

  for (int32_t n = 0; n < kMaxSteps && !in.Empty(); ++n) {
    const doccmd::Operation& operation = *operations[in.Next() % operations.size()];
    StepWriter writer(doc, in);
    const std::string text = operation.name + writer.Arguments(operation);
    doccmd::Step step;
    std::string error;
    bool unknown = false;
    if (!doccmd::ParseStep(text, &step, &error, &unknown)) continue;
    gRun.current = text;
    std::ostringstream answers;
    // Placing objects down is the last step of making them: undo takes them away, not
    // back to where they stood, so that step's undo is not compared.
    const bool commits =
        step.operation->commit == doccmd::Commit::kFirst && std::string(operation.name) != "PlaceSelectionAt";
    std::string before;
    if (commits) before = Snapshot(doc).Text();
    const doccmd::StepResult result = doccmd::RunStep(doc, step, answers, &error);
    if (result == doccmd::StepResult::kDone)
      gRun.tried.push_back(text);
    else if (result == doccmd::StepResult::kUsage)
      gRun.tried.push_back(text + " (usage)");
    else
      gRun.tried.push_back(text + " (state " + std::to_string(gEngineError.errorState) + " kind " +
                           std::to_string(gEngineError.errorKind) + ")");
    CrClearError();
    if (result != doccmd::StepResult::kDone) continue;
    gRun.done.push_back(text);
    if (!commits) continue;
    // An input byte says whether the step stays or is undone; the run goes on from there.
    if (in.Next() % 2 == 0) continue;
    // A new unit rescales every object and commits the document itself: no step is left
    // to undo, and undo must then change nothing at all.
    const bool undoable = std::string(operation.name) != "SetUnit";
    const std::string after = undoable ? std::string() : Snapshot(doc).Text();
    gRun.current = "UndoLastStep";
    doc.UndoLastStep();
    CrClearError();
    gRun.done.push_back("UndoLastStep");
    gRun.tried.push_back("UndoLastStep");
    const std::string& expected = undoable ? before : after;
    if (const std::string undone = Snapshot(doc).Text(); undone != expected)
      Breach(std::string(undoable ? "undo does not give back the document before the step: "
                                  : "undo with no step to undo changes the document: ") +
             FirstDifference(expected, undone));
  }
  gRun.current.clear();

  gRun.current = "VerifyAllMeshes";
  VerifyAllMeshes(doc);  // a breach ends in AbortingProcess
  gRun.current.clear();
  CrClearError();

  const std::string saved = fuzz::ScratchPath("saved.qxt");
  const std::string again = fuzz::ScratchPath("again.qxt");
  if (const int32_t r = holder.SaveDocumentAsVersion(saved.c_str(), holder.GetVersion(), 0); r != DocHolder::kOk)
    Breach("the document does not save (result " + std::to_string(r) + ")");
  DocHolder reread;
  if (const int32_t r = reread.LoadDocument(saved.c_str()); r != DocHolder::kOk)
    Breach("the reader refuses the saved document (result " + std::to_string(r) + ")");
  if (const int32_t r = reread.SaveDocumentAsVersion(again.c_str(), reread.GetVersion(), 0); r != DocHolder::kOk)
    Breach("the document read back does not save (result " + std::to_string(r) + ")");
  const std::string first = Contents(saved), second = Contents(again);
  if (first != second) {
    size_t at = 0;
    while (at < first.size() && at < second.size() && first[at] == second[at]) ++at;
    Breach("saved again after reading, the document differs from byte " + std::to_string(at) + " (" +
           std::to_string(first.size()) + " and " + std::to_string(second.size()) + " bytes)");
  }
  CrClearError();
  return 0;
}
