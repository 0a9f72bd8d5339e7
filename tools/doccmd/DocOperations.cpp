/*
 * Turns the text of a step into a call on the document, in two separate phases. ParseStep splits
 * the text, looks the operation up in a sorted table and reads one Arg for each of its forms,
 * without touching a document. RunStep then hands those arguments to the operation through a
 * StepContext, which resolves object paths against the live document. A step can fail by a refusal
 * kept in the context or by the engine's global error state, and RunStep turns these into
 * different results.
 */
#include "tools/doccmd/DocOperations.h"

#include <charconv>

#include "tools/doccmd/StepSupport.h"
#include "tools/doccmd/StepTopics.h"

namespace doccmd {

namespace {

// ---- parsing ----

bool ParseInt(const std::string& token, int32_t lo, int32_t hi, int32_t* value) {
  if (token.empty() || token[0] == '+') return false;
  int64_t v = 0;
  const char* end = token.data() + token.size();
  const auto [ptr, ec] = std::from_chars(token.data(), end, v);
  // The 64-bit value is checked before it is narrowed, so 3000000000 is refused rather than
  // wrapped. The ptr test refuses trailing text such as "12x".
  if (ec != std::errc() || ptr != end || v < lo || v > hi) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

// Because from_chars accepts "inf" and "nan", the result must also be finite. The target may be
// written even when this answers false: "1.5x" stores 1.5 first.
bool ParseDecimal(const std::string& token, double* value) {
  if (token.empty() || token[0] == '+') return false;
  const char* end = token.data() + token.size();
  const auto [ptr, ec] = std::from_chars(token.data(), end, *value);
  return ec == std::errc() && ptr == end && std::isfinite(*value);
}

// Empty parts are kept, so "1,,2" gives three parts and an empty text gives one. The callers rely
// on this to refuse stray separators.
std::vector<std::string> SplitOn(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

bool ParsePoint(const std::string& token, CrVec3* point) {
  const std::vector<std::string> parts = SplitOn(token, ',');
  return parts.size() == 3 && ParseDecimal(parts[0], &point->x) && ParseDecimal(parts[1], &point->y) &&
         ParseDecimal(parts[2], &point->z);
}

// Reads "/2/0" as child 2, then its child 0. At least one index is required, so a path cannot name
// the document itself.
bool ParsePath(const std::string& token, std::vector<int32_t>* path) {
  if (token.size() < 2 || token[0] != '/') return false;
  for (const std::string& part : SplitOn(token.substr(1), '/')) {
    int32_t index = 0;
    // The test for '-' catches "-0", which ParseInt would accept as 0.
    if (part.empty() || part[0] == '-' || !ParseInt(part, 0, INT32_MAX, &index)) return false;
    path->push_back(index);
  }
  return true;
}

// For "all" only the flag is set and the list stays empty. Listed indices keep their order and
// duplicates, and are not checked against a mesh here.
bool ParseIndices(const std::string& token, Arg* arg) {
  if (token == "all") {
    arg->all = true;
    return true;
  }
  for (const std::string& part : SplitOn(token, ',')) {
    int32_t index = 0;
    if (part.empty() || part[0] == '-' || !ParseInt(part, 0, INT32_MAX, &index)) return false;
    arg->indices.push_back(index);
  }
  return true;
}

std::string FormText(const ArgForm& form) {
  std::string text = form.label;
  switch (form.kind) {
    case ArgKind::kInteger:
      // A 0 to 1 range reads as a switch, "label:0|1". Otherwise an open end is left blank: a
      // lower bound of 1 alone gives "label:1..(integer)".
      if (form.lo == 0 && form.hi == 1) return text + ":0|1";
      if (form.lo != INT32_MIN || form.hi != INT32_MAX) {
        text += ':';
        if (form.lo != INT32_MIN) text += std::to_string(form.lo);
        text += "..";
        if (form.hi != INT32_MAX) text += std::to_string(form.hi);
      }
      return text + "(integer)";
    case ArgKind::kDecimal: return text + "(decimal)";
    case ArgKind::kPoint: return text + "(x,y,z)";
    case ArgKind::kPointOrNull: return text + "(x,y,z|null)";
    case ArgKind::kPoints: return text + "(x,y,z)...";
    case ArgKind::kPath: return text + "(/i/j)";
    case ArgKind::kPathOrNull: return text + "(/i/j|null)";
    case ArgKind::kPaths: return text + "(/i/j)...";
    case ArgKind::kName: return text + "(name)";
    case ArgKind::kElementKind:
    case ArgKind::kIndices: return text;
    case ArgKind::kShapes: return "(" + text + ")...";
  }
  return text;
}

// Parses the tokens from *next on against one form; false when they do not fit.
bool ParseArg(const ArgForm& form, const std::vector<std::string>& tokens, size_t* next, Arg* arg, std::string* why) {
  // Returns false so that a case can write "parsed or fail(token)" and set the message only on
  // failure.
  auto fail = [&](const std::string& token) {
    *why = "'" + token + "' is not " + FormText(form);
    return false;
  };
  // This test comes before the switch, so the list kinds also need at least one token.
  if (*next >= tokens.size()) {
    *why = "missing " + FormText(form);
    return false;
  }
  const std::string& token = tokens[*next];
  ++*next;
  switch (form.kind) {
    case ArgKind::kInteger: return ParseInt(token, form.lo, form.hi, &arg->integer) || fail(token);
    case ArgKind::kDecimal: return ParseDecimal(token, &arg->decimal) || fail(token);
    case ArgKind::kPoint: return ParsePoint(token, &arg->point) || fail(token);
    case ArgKind::kPointOrNull:
      arg->isNull = token == "null";
      return arg->isNull || ParsePoint(token, &arg->point) || fail(token);
    case ArgKind::kPoints:
      // Steps back onto the token consumed above, then takes all that remain. A form placed after
      // a list kind would therefore always be reported as missing.
      for (--*next; *next < tokens.size(); ++*next) {
        arg->points.emplace_back();
        if (!ParsePoint(tokens[*next], &arg->points.back())) return fail(tokens[*next]);
      }
      return true;
    case ArgKind::kPath:
    case ArgKind::kPathOrNull:
      // Only the OrNull kind accepts "null"; for a plain path the word goes on to ParsePath, which
      // refuses it for lacking a slash. A null leaves paths empty, so isNull must be checked
      // before paths is indexed.
      arg->isNull = form.kind == ArgKind::kPathOrNull && token == "null";
      if (arg->isNull) return true;
      arg->paths.emplace_back();
      return ParsePath(token, &arg->paths.back()) || fail(token);
    case ArgKind::kPaths:
      for (--*next; *next < tokens.size(); ++*next) {
        arg->paths.emplace_back();
        if (!ParsePath(tokens[*next], &arg->paths.back())) return fail(tokens[*next]);
      }
      return true;
    case ArgKind::kName: arg->name = token; return true;
    case ArgKind::kElementKind:
      if (token == "vertices")
        arg->elementKind = ElementKind::kVertices;
      else if (token == "lines")
        arg->elementKind = ElementKind::kLines;
      else if (token == "faces")
        arg->elementKind = ElementKind::kFaces;
      else
        return fail(token);
      return true;
    case ArgKind::kIndices: return ParseIndices(token, arg) || fail(token);
    case ArgKind::kShapes:
      // Names and weights come in pairs, and the two lists stay the same length. With "a 0.5 b"
      // the first pair is stored, then b is refused for having no weight.
      for (--*next; *next < tokens.size(); *next += 2) {
        double weight = 0.0;
        if (*next + 1 >= tokens.size()) {
          *why = "shape '" + tokens[*next] + "' has no weight";
          return false;
        }
        if (!ParseDecimal(tokens[*next + 1], &weight)) {
          *why = "'" + tokens[*next + 1] + "' is not a weight (decimal)";
          return false;
        }
        arg->shapeNames.push_back(tokens[*next]);
        arg->shapeWeights.push_back(weight);
      }
      return true;
  }
  return false;
}

}  // namespace

// ---- the step context ----

CrMObject* StepContext::Object(size_t i, size_t which) {
  const Arg& arg = args_[i];
  // A null result has two meanings: an argument given as "null", which is no refusal, or a path
  // that leads nowhere, which is. Refused() tells them apart.
  if (arg.isNull) return nullptr;
  const std::vector<int32_t>& path = arg.paths[which];
  CrMObject* object = &document_;
  std::string walked;
  for (int32_t index : path) {
    auto* group = object->GetKind() == kCrObjGroup || object->GetKind() == kCrObjDocument
                      ? static_cast<CrMGroupObj*>(object)
                      : nullptr;
    // Only the upper bound needs checking, as ParsePath lets no negative index through. If child 2
    // is not a group, "/2/0" stops here with "no object at /2/0".
    if (!group || index >= group->GetChildCount()) {
      Refuse("no object at " + walked + "/" + std::to_string(index));
      return nullptr;
    }
    object = group->GetChild(index);
    walked += '/';
    walked += std::to_string(index);
  }
  return object;
}

// Passes on a null from Object without adding a refusal; an object of another kind is refused
// here.
CrMMeshObj* StepContext::Mesh(size_t i) {
  CrMObject* object = Object(i);
  if (!object) return nullptr;
  if (object->GetKind() != kCrObjMesh) {
    Refuse(PathText(document_, object) + " is no mesh");
    return nullptr;
  }
  return static_cast<CrMMeshObj*>(object);
}

void StepContext::Refuse(const std::string& why) {
  // The first refusal is kept, so a later one that follows from it cannot hide the cause.
  if (refusal_.empty()) refusal_ = why;
}

void StepContext::Answer(const std::string& what) { out_ << step_ << ": " << what << "\n"; }

// ---- the table ----

namespace {

// Every topic's table, gathered once and sorted by name (--list prints them in this order,
// and a test keeps the names unique).
const std::vector<Operation>& AllOperations() {
  // Built on the first call and not changed afterwards, so the pointers FindOperation gives out,
  // which a Step holds, stay valid.
  static const std::vector<Operation> all = [] {
    std::vector<Operation> gathered;
    // One topic a line, in the order of their names.
    std::span<const Operation> (*const topics[])() = {
        AnimationSteps, DocumentSteps,     FittingSteps,   MeshCommandSteps, ModellingSteps, MorphSteps,
        ObjectSteps,    SelectedMeshSteps, SelectionSteps, SkeletonSteps,    TextureSteps,   TransformSteps,
    };
    for (auto topic : topics) {
      const std::span<const Operation> steps = topic();
      gathered.insert(gathered.end(), steps.begin(), steps.end());
    }
    // Compares characters, in the same order as the std::string comparison in FindOperation. The
    // binary search there depends on the two agreeing.
    std::sort(gathered.begin(), gathered.end(),
              [](const Operation& a, const Operation& b) { return std::string_view(a.name) < b.name; });
    return gathered;
  }();
  return all;
}

}  // namespace

std::span<const Operation> Operations() { return AllOperations(); }

const Operation* FindOperation(const std::string& name) {
  const std::vector<Operation>& all = AllOperations();
  const auto it = std::lower_bound(all.begin(), all.end(), name,
                                   [](const Operation& a, const std::string& n) { return a.name < n; });
  // lower_bound gives the first name not less than the one sought, which may be a different name,
  // so equality is tested as well.
  return it != all.end() && name == it->name ? &*it : nullptr;
}

std::string OperationList() {
  std::string text;
  for (const Operation& operation : AllOperations()) {
    text += operation.name;
    for (const ArgForm& form : operation.forms) {
      text += ' ';
      text += FormText(form);
    }
    text += "\n";
  }
  return text;
}

// On failure the step may be partly filled and must not be run. The unknown flag is set only when
// the operation's name is not found, not for bad arguments.
bool ParseStep(const std::string& text, Step* step, std::string* error, bool* unknown) {
  *unknown = false;
  step->text = text;
  step->args.clear();
  std::vector<std::string> tokens;
  std::istringstream words(text);
  // Splits at whitespace with no quoting, so a name argument cannot contain a space.
  for (std::string word; words >> word;) tokens.push_back(word);
  if (tokens.empty()) {
    *error = "step \"" + text + "\": empty";
    return false;
  }
  step->operation = FindOperation(tokens[0]);
  if (!step->operation) {
    *unknown = true;
    *error = "step \"" + text + "\": unknown operation '" + tokens[0] + "'";
    return false;
  }
  size_t next = 1;
  for (const ArgForm& form : step->operation->forms) {
    Arg arg;
    std::string why;
    if (!ParseArg(form, tokens, &next, &arg, &why)) {
      *error = "step \"" + text + "\": " + why;
      return false;
    }
    // One Arg is stored for each form, in order, so the index an operation passes to its
    // StepContext is the form's position.
    step->args.push_back(std::move(arg));
  }
  if (next < tokens.size()) {
    *error = "step \"" + text + "\": unexpected '" + tokens[next] + "' after the arguments";
    return false;
  }
  return true;
}

StepResult RunStep(CrMDocObj& document, const Step& step, std::ostream& out, std::string* error) {
  // Clears the global error state first, so an error left from before is not blamed on this step.
  CrClearError();
  if (step.operation->commit == Commit::kFirst) {
    document.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    // If the preparation fails, the operation is not called.
    if (CrErrorSet()) return StepResult::kEngine;
  }
  StepContext context(document, step.text, step.args, out);
  step.operation->call(context);
  // A refusal is tested before the engine's error state, so it wins when both are present. Only
  // this outcome fills in the error text.
  if (context.Refused()) {
    *error = "step \"" + step.text + "\": " + context.Refusal();
    return StepResult::kUsage;
  }
  return CrErrorSet() ? StepResult::kEngine : StepResult::kDone;
}

}  // namespace doccmd
