#pragma once
// What the steps of every topic share: the argument forms, object paths and the small
// wrappers that run a document command and say what it answered.
#include <filesystem>
#include <string>
#include <vector>


#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/FeatureSets.h"
#include "engine/document/CrMDocObj.h"
#include "engine/model/CrMGroupObj.h"
#include "tools/doccmd/DocOperations.h"

namespace doccmd {

inline constexpr int32_t kLastPart = CrMDocObj::kParts - 1;

inline ArgForm Int(const char* label, int32_t lo = INT32_MIN, int32_t hi = INT32_MAX) {
  return {ArgKind::kInteger, label, lo, hi};
}

inline ArgForm Flag(const char* label) { return {ArgKind::kInteger, label, 0, 1}; }

inline ArgForm Decimal(const char* label) { return {ArgKind::kDecimal, label}; }

inline ArgForm Point(const char* label) { return {ArgKind::kPoint, label}; }

inline ArgForm PointOrNull(const char* label) { return {ArgKind::kPointOrNull, label}; }

inline ArgForm Points(const char* label) { return {ArgKind::kPoints, label}; }

inline ArgForm Path(const char* label) { return {ArgKind::kPath, label}; }

inline ArgForm PathOrNull(const char* label) { return {ArgKind::kPathOrNull, label}; }

inline ArgForm Paths(const char* label) { return {ArgKind::kPaths, label}; }

inline ArgForm Name(const char* label) { return {ArgKind::kName, label}; }

// The index of object among its parent's children.
inline int32_t IndexInParent(CrMObject* object) {
  auto* parent = dynamic_cast<CrMGroupObj*>(object->GetParent());
  if (!parent) return -1;
  for (int32_t i = 0; i < parent->GetChildCount(); ++i)
    if (parent->GetChild(i) == object) return i;
  return -1;
}

// An object's path from the document, as steps name it.
inline std::string PathText(CrMDocObj& document, CrMObject* object) {
  std::vector<int32_t> indices;
  for (CrMObject* o = object; o && o != &document; o = o->GetParent()) indices.push_back(IndexInParent(o));
  std::string text;
  for (auto it = indices.rbegin(); it != indices.rend(); ++it) {
    text += '/';
    text += std::to_string(*it);
  }
  return text.empty() ? "/" : text;
}

// The guide line object is the document's and never the user's: the program does not let
// it be marked or grouped, and the document's passes take child 0 for it.
inline bool RefuseGuide(StepContext& step, CrMObject* object) {
  if (object && object == step.Document().GetChild(0)) {
    step.Refuse("/0 is the guide line object, which no command takes");
    return true;
  }
  return false;
}

// The bone object a path argument names; null, with the usage error noted, otherwise.
inline CrMBoneObj* StepBones(StepContext& step) {
  CrMObject* object = step.Object(0);
  if (!object) return nullptr;
  if (!object->IsBoneObject()) {
    step.Refuse(PathText(step.Document(), object) + " is not a bone object");
    return nullptr;
  }
  return static_cast<CrMBoneObj*>(object);
}

// Hands the named file, opened for reading, to read; false, with the usage error noted,
// when it is not a regular file or cannot be opened. Only a regular file is opened: a
// pipe or a device could hold the step up for ever.
template <class Read>
inline bool ReadNamedFile(StepContext& step, const std::string& name, Read read) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(name, error)) {
    step.Refuse(name + " is not a file that can be read");
    return false;
  }
  try {
    CrQFile file(name.c_str(), kCrFileRead);
    read(file);
  } catch (const CrFileException&) {
    step.Refuse(name + " cannot be opened");
    return false;
  }
  return true;
}

// Landmarks are not kept with a document, so each step that fits body sections brings
// them: a feature list file naming the landmarks in order, and their points in that order
// (in the bone object's own frame). The bone object the path names gets them placed, as
// an editor places them one by one. Null, with the usage error
// noted, when the path names no bone object, the list cannot be read, or the points are
// not one for each landmark the list names; null with the engine's failure for a damaged
// list.
inline CrMBoneObj* BonesWithLandmarks(StepContext& step) {
  CrMBoneObj* bones = StepBones(step);
  if (!bones) return nullptr;
  const std::string& name = step.At(1).name;
  const auto load = [bones](CrQFile& file) {
    ResetFeatureSets(*bones);
    LoadFeatureSet(*bones, &file);
  };
  if (!ReadNamedFile(step, name, load) || CrErrorSet()) return nullptr;
  const std::vector<CrVec3>& points = step.At(2).points;
  const int32_t count = ActiveFeatureSet(*bones).count;
  if (points.size() != static_cast<size_t>(count)) {
    step.Refuse(name + " names " + std::to_string(count) + " landmarks, and " + std::to_string(points.size()) +
                " points are given");
    return nullptr;
  }
  for (const CrVec3& p : points) {
    SetCurrentFeaturePoint(*bones, p);
    StepFeaturePoint(*bones);
  }
  return bones;
}

// Runs a document test that answers yes or no and says which.
template <auto test>
inline void YesNoStep(StepContext& step) {
  const bool answer = std::invoke(test, step.Document());
  if (!CrErrorSet()) step.Answer(answer ? "true" : "false");
}

inline std::string PointText(const CrVec3& p) {
  std::ostringstream text;
  text << p.x << "," << p.y << "," << p.z;
  return text.str();
}

}  // namespace doccmd
