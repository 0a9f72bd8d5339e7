#pragma once
// The document operations that doccmd runs, and the parsing of its steps.
//
// A step is one command-line argument: an operation's name, then its arguments separated
// by spaces. Each operation declares the forms of its arguments; a step is parsed against
// them before any document is read, so that a malformed step is a usage error and never
// reaches the engine. What can only be checked against the document as it stands when
// the step runs (an object path, an element index, an animation number) is checked then,
// and is a usage error as well.
//
// Argument forms:
//   integer      decimal digits with an optional leading '-', within the form's range
//   decimal      a finite number ("nan" and "inf" are refused)
//   point        x,y,z: three decimals joined by commas
//   point|null   a point, or null
//   point...     one or more points, to the end of the step
//   path         an object as child indices from the document root: /1, /2/0
//   path|null    a path, or null
//   path...      one or more paths, to the end of the step
//   name         one word (a morph target, shape or part name)
//   kind         vertices, lines or faces
//   indices      all, or element indices in list order joined by commas: 0,3,4
//   shapes...    one or more pairs of a shape name and its weight (a decimal)
//
// Adding an operation is one entry of its topic's table in doccmd/steps/ (a new topic is a
// file there, declared in StepTopics.h and listed in DocOperations.cpp): its name as the
// code names it, its argument forms, whether the document is committed before it runs,
// and the call.
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "engine/base/CrMUtils.h"

class CrMDocObj;
class CrMObject;
class CrMMeshObj;

namespace doccmd {

enum class ArgKind {
  kInteger,
  kDecimal,
  kPoint,
  kPointOrNull,
  kPoints,
  kPath,
  kPathOrNull,
  kPaths,
  kName,
  kElementKind,
  kIndices,
  kShapes,
};

// One argument form: what it takes, the word --list shows for it and, for integers, the
// range allowed.
struct ArgForm {
  ArgKind kind;
  const char* label;
  int32_t lo = INT32_MIN;
  int32_t hi = INT32_MAX;
};

enum class ElementKind { kVertices, kLines, kFaces };

// One parsed argument; which members hold it depends on its form.
struct Arg {
  int32_t integer = 0;
  double decimal = 0.0;
  CrVec3 point = {0.0, 0.0, 0.0};
  std::vector<CrVec3> points;  // point...
  bool isNull = false;
  std::vector<std::vector<int32_t>> paths;  // one for path, one or more for path...
  std::string name;
  ElementKind elementKind = ElementKind::kVertices;
  bool all = false;
  std::vector<int32_t> indices;
  std::vector<std::string> shapeNames;  // shapes...
  std::vector<double> shapeWeights;
};

// What an operation's call has: the document, its arguments, and where it says what it
// answered.
class StepContext {
 public:
  StepContext(CrMDocObj& document, const std::string& step, const std::vector<Arg>& args, std::ostream& out)
      : document_(document), step_(step), args_(args), out_(out) {}

  CrMDocObj& Document() const { return document_; }
  const Arg& At(size_t i) const { return args_[i]; }
  // The object a path argument names (the first of a path... argument); null, with the
  // usage error noted, when the path leads nowhere. Null without an error for null.
  CrMObject* Object(size_t i, size_t which = 0);
  // The same, and the object must be a mesh.
  CrMMeshObj* Mesh(size_t i);
  // Notes a usage error found while the step runs; the step stops there.
  void Refuse(const std::string& why);
  bool Refused() const { return !refusal_.empty(); }
  const std::string& Refusal() const { return refusal_; }
  // Says what the operation answered, on the output after the step's text.
  void Answer(const std::string& what);
  // Where an operation that reports writes its report.
  std::ostream& Out() const { return out_; }

 private:
  CrMDocObj& document_;
  const std::string& step_;
  const std::vector<Arg>& args_;
  std::ostream& out_;
  std::string refusal_;
};

// Whether the step first commits the document as it stands (CrMDocObj::InvalidateObjects),
// as every command of the program does before it edits: the step's edit is then the one
// that UndoLastStep takes back, and the edits before it are settled. Selection changes are
// no edits, and UndoLastStep swaps with the last commit itself.
enum class Commit { kNo, kFirst };

struct Operation {
  const char* name;
  std::vector<ArgForm> forms;
  Commit commit;
  void (*call)(StepContext& step);
};

// Every operation, sorted by name.
std::span<const Operation> Operations();
const Operation* FindOperation(const std::string& name);
// One line per operation, sorted: its name and argument forms.
std::string OperationList();

struct Step {
  std::string text;  // the argument as given
  const Operation* operation = nullptr;
  std::vector<Arg> args;
};

// Parses one step. False with the reason in *error (which names the step's text) when
// the step is malformed; *unknown is set when its operation does not exist.
bool ParseStep(const std::string& text, Step* step, std::string* error, bool* unknown);

// The outcome of one step.
enum class StepResult { kDone, kUsage, kEngine };

// Commits the document first when the operation asks for it, then runs the step. kEngine
// when the engine recorded a failure or a notice (left in the error state for the caller
// to report), kUsage with the reason in *error when an argument names nothing in the
// document.
StepResult RunStep(CrMDocObj& document, const Step& step, std::ostream& out, std::string* error);

}  // namespace doccmd
