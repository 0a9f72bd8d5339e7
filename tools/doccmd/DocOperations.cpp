#include "tools/doccmd/DocOperations.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>

#include "engine/anim/CrMAnim.h"
#include "engine/base/CrError.h"
#include "engine/base/CrGuideLayout.h"
#include "engine/base/CrMGeometry.h"
#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrQFile.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/CrMPose.h"
#include "engine/bone/FeatureSets.h"
#include "engine/bone/SectionFitting.h"
#include "engine/bone/SkeletonFitting.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/CrQFileKind.h"
#include "engine/document/DocumentDrawing.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/Alignment.h"
#include "engine/document/commands/AnimationCommands.h"
#include "engine/document/commands/BoneCommands.h"
#include "engine/document/commands/BooleanCommand.h"
#include "engine/document/commands/CharacterPoses.h"
#include "engine/document/commands/Characters.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/document/commands/ElementCommands.h"
#include "engine/document/commands/GuideGrid.h"
#include "engine/document/commands/Materials.h"
#include "engine/document/commands/MeshCommands.h"
#include "engine/document/commands/MeshStatistics.h"
#include "engine/document/commands/MorphCommands.h"
#include "engine/document/commands/ObjectCommands.h"
#include "engine/document/commands/PartCommands.h"
#include "engine/document/commands/PinCommands.h"
#include "engine/document/commands/Placement.h"
#include "engine/document/commands/Primitives.h"
#include "engine/document/commands/RepeatedPaste.h"
#include "engine/document/commands/SelectionTransforms.h"
#include "engine/document/commands/SkinCommands.h"
#include "engine/document/commands/TextureCoordinates.h"
#include "engine/document/commands/Units.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMVertex.h"
#include "engine/modeling/boolean/Boolean.h"
#include "engine/modeling/construction/CurveBuilders.h"
#include "engine/modeling/division/CurvedPatches.h"
#include "engine/modeling/division/SmoothingAndSimplification.h"
#include "engine/modeling/selection/Selection.h"
#include "engine/modeling/texcoords/FaceTextureCoords.h"

namespace doccmd {

namespace {

constexpr int32_t kLastPart = CrMDocObj::kParts - 1;

// ---- argument forms ----

ArgForm Int(const char* label, int32_t lo = INT32_MIN, int32_t hi = INT32_MAX) {
  return {ArgKind::kInteger, label, lo, hi};
}
ArgForm Flag(const char* label) { return {ArgKind::kInteger, label, 0, 1}; }
ArgForm Decimal(const char* label) { return {ArgKind::kDecimal, label}; }
ArgForm Point(const char* label) { return {ArgKind::kPoint, label}; }
ArgForm PointOrNull(const char* label) { return {ArgKind::kPointOrNull, label}; }
ArgForm Points(const char* label) { return {ArgKind::kPoints, label}; }
ArgForm Path(const char* label) { return {ArgKind::kPath, label}; }
ArgForm PathOrNull(const char* label) { return {ArgKind::kPathOrNull, label}; }
ArgForm Paths(const char* label) { return {ArgKind::kPaths, label}; }
ArgForm Name(const char* label) { return {ArgKind::kName, label}; }
ArgForm Scope() { return Int("scope", 0, 2); }
ArgForm Part(const char* label) { return Int(label, 0, kLastPart); }
// A part index where a negative one stands for the current part.
ArgForm PartOrCurrent(const char* label) { return Int(label, -1, kLastPart); }

// ---- the operations' calls ----

CrMorphScope ScopeOf(const Arg& arg) { return static_cast<CrMorphScope>(arg.integer); }

// The index of object among its parent's children.
int32_t IndexInParent(CrMObject* object) {
  auto* parent = dynamic_cast<CrMGroupObj*>(object->GetParent());
  if (!parent) return -1;
  for (int32_t i = 0; i < parent->GetChildCount(); ++i)
    if (parent->GetChild(i) == object) return i;
  return -1;
}

// An object's path from the document, as steps name it.
std::string PathText(CrMDocObj& document, CrMObject* object) {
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
bool RefuseGuide(StepContext& step, CrMObject* object) {
  if (object && object == step.Document().GetChild(0)) {
    step.Refuse("/0 is the guide line object, which no command takes");
    return true;
  }
  return false;
}

void SelectObjects(StepContext& step) {
  // Marked one after another, so that their mark stamps follow the order given (the
  // program's clock moves on with every reading).
  std::vector<CrMObject*> objects;
  for (size_t k = 0; k < step.At(0).paths.size(); ++k) {
    CrMObject* object = step.Object(0, k);
    if (!object || RefuseGuide(step, object)) return;
    objects.push_back(object);
  }
  for (CrMObject* object : objects) object->SetMarked(1);
}

template <class T, class List>
bool PickElements(StepContext& step, List* list, const Arg& arg, CrMPtrArray<T>* out) {
  std::vector<T*> live;
  for (T* e = list ? list->First() : nullptr; e; e = static_cast<T*>(e->GetNext())) live.push_back(e);
  if (arg.all) {
    for (T* e : live)
      if (!out->AddOrFail(e)) return false;
    return true;
  }
  for (int32_t i : arg.indices) {
    if (i < 0 || static_cast<size_t>(i) >= live.size()) {
      step.Refuse("element " + std::to_string(i) + " does not exist (the mesh has " + std::to_string(live.size()) +
                  ")");
      return false;
    }
    if (!out->AddOrFail(live[static_cast<size_t>(i)])) return false;
  }
  return true;
}

void SelectElementsStep(StepContext& step) {
  CrMMeshObj* mesh = step.Mesh(0);
  if (!mesh) return;
  const Arg& which = step.At(2);
  CrMPtrArray<CrMVertex> vertices;
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMFace> faces;
  bool picked = false;
  switch (step.At(1).elementKind) {
    case ElementKind::kVertices: picked = PickElements(step, mesh->VertexList(), which, &vertices); break;
    case ElementKind::kLines: picked = PickElements(step, mesh->LineList(), which, &lines); break;
    case ElementKind::kFaces: picked = PickElements(step, mesh->FaceList(), which, &faces); break;
  }
  if (!picked) return;
  SelectElements(*mesh, &faces, &lines, &vertices);
}

void GroupSelectedStep(StepContext& step) {
  CrMObject* object = step.Object(0);
  if (step.Refused() || RefuseGuide(step, object)) return;
  CrMGroupObj* group = GroupSelected(step.Document(), object, step.At(1).integer);
  if (!CrErrorSet()) step.Answer(group ? PathText(step.Document(), group) : "null");
}

// An animation's number, refused unless the document has that animation.
bool RefuseMissingAnimation(StepContext& step, size_t i) {
  const int32_t index = step.At(i).integer;
  const int32_t count = step.Document().AnimList()->Count();
  if (index >= 0 && index < count) return false;
  step.Refuse("animation " + std::to_string(index) + " does not exist (the document has " + std::to_string(count) +
              ")");
  return true;
}

void ApplyShapesStep(StepContext& step) {
  const Arg& shapes = step.At(2);
  CrMPtrArray<const char> names;
  CrMDoubleArray weights;
  for (size_t k = 0; k < shapes.shapeNames.size(); ++k) {
    if (!names.AddOrFail(shapes.shapeNames[k].c_str()) || !weights.AddOrFail(shapes.shapeWeights[k])) return;
  }
  ApplyShapes(step.Document(), step.At(0).name.c_str(), names, weights, ScopeOf(step.At(1)));
}

void ResetMorphIndicesStep(StepContext& step) {
  CrMObjectArray objects;
  for (size_t k = 0; k < step.At(0).paths.size(); ++k) {
    CrMObject* object = step.Object(0, k);
    if (!object) return;
    if (!objects.AddOrFail(object)) return;
  }
  ResetMorphIndices(step.Document(), &objects);
}

// Captures the poses of the named bone objects, which then stand at rest; answers how
// many records were made (they are not kept).
void CapturePosesStep(StepContext& step) {
  CrMPtrArray<CrMBoneObj> bones;
  for (size_t k = 0; k < step.At(0).paths.size(); ++k) {
    CrMObject* object = step.Object(0, k);
    if (!object) return;
    if (!object->IsBoneObject()) {
      step.Refuse(PathText(step.Document(), object) + " is not a bone object");
      return;
    }
    if (!bones.AddOrFail(static_cast<CrMBoneObj*>(object))) return;
  }
  CrMPtrArray<CrMPose> poses;
  CapturePoses(&poses, bones);
  const int32_t count = poses.Count();
  for (CrMPose* pose : poses) delete pose;
  if (!CrErrorSet()) step.Answer(std::to_string(count));
}

// The bone object a path argument names; null, with the usage error noted, otherwise.
CrMBoneObj* StepBones(StepContext& step) {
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
bool ReadNamedFile(StepContext& step, const std::string& name, Read read) {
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
CrMBoneObj* BonesWithLandmarks(StepContext& step) {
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

// Runs one section fit of the bone object with its landmarks; the document's shape has
// changed unless the fit failed.
template <void (*fit)(CrMBoneObj&)>
void SectionFitStep(StepContext& step) {
  CrMBoneObj* bones = BonesWithLandmarks(step);
  if (!bones) return;
  bones->BeginEdit();
  if (CrErrorSet()) return;
  fit(*bones);
  if (!CrFailed()) step.Document().MarkShapeChanged();
}

std::vector<ArgForm> LandmarkForms() { return {Path("bones"), Name("features"), Points("points")}; }

// The kind of model file the named file is, by its name and leading bytes.
void DetectFileKindStep(StepContext& step) {
  const std::string& name = step.At(0).name;
  ReadNamedFile(step, name, [&](CrQFile& file) { step.Answer(std::to_string(CrDetectFileKind(&file, name))); });
}

// Runs a document command that answers a number and says what it answered.
template <auto command>
void AnsweringStep(StepContext& step) {
  const int32_t result = std::invoke(command, step.Document());
  if (!CrErrorSet()) step.Answer(std::to_string(result));
}

// Runs a document test that answers yes or no and says which.
template <auto test>
void YesNoStep(StepContext& step) {
  const bool answer = std::invoke(test, step.Document());
  if (!CrErrorSet()) step.Answer(answer ? "true" : "false");
}

// The same for a test that takes one flag.
template <auto test>
void YesNoFlagStep(StepContext& step) {
  const bool answer = std::invoke(test, step.Document(), step.At(0).integer != 0);
  if (!CrErrorSet()) step.Answer(answer ? "true" : "false");
}

// The statistics dump writes to the engine's trace sink, a plain function: it reaches the
// step's output through this while the dump runs.
std::ostream* gTraceOut = nullptr;

void TraceToOutput(const char* text, int32_t) {
  if (!gTraceOut) return;
  // The dump ends its lines with carriage returns.
  for (const char* c = text; *c; ++c) *gTraceOut << (*c == '\r' ? '\n' : *c);
}

void DumpMeshStatisticsStep(StepContext& step) {
  gTraceOut = &step.Out();
  const CrTraceSink previous = CrSetTraceSink(TraceToOutput);
  DumpMeshStatistics(step.Document());
  CrSetTraceSink(previous);
  gTraceOut = nullptr;
}

// ---- the texture-coordinate editor ----

// The material a step names by a mesh (argument 0) and the index of one of its
// materials in list order (argument 1); null, with the usage error noted, when there is
// no such mesh or material.
CrMShader* StepMaterial(StepContext& step) {
  CrMMeshObj* mesh = step.Mesh(0);
  if (!mesh) return nullptr;
  const int32_t index = step.At(1).integer;
  int32_t count = 0;
  CrMShader* material = nullptr;
  for (CrMShader* s : *mesh->ShaderList())
    if (count++ == index) material = s;
  if (!material)
    step.Refuse("material " + std::to_string(index) + " does not exist (the mesh has " + std::to_string(count) + ")");
  return material;
}

// The lists of the meshes that hold the step's material. False, with the usage error
// noted or the failure recorded, when they cannot be built.
bool TexCoordLists(StepContext& step, CrMMeshArray* meshes, CrMPtrArray<CrMShader>* materials) {
  const CrMShader* material = StepMaterial(step);
  if (!material) return false;
  CollectMeshesWithShader(step.Document(), material, meshes, materials);
  return !CrErrorSet();
}

// Runs a document command over the lists of the step's mesh and material.
template <class Command>
void WithTexCoordLists(StepContext& step, Command&& command) {
  CrMMeshArray meshes;
  CrMPtrArray<CrMShader> materials;
  if (TexCoordLists(step, &meshes, &materials)) command(step.Document(), meshes, materials);
}

std::string UVText(double u, double v) {
  std::ostringstream text;
  text << u << "," << v;
  return text.str();
}

void HasUVOutOfRangeStep(StepContext& step) {
  const CrMShader* material = StepMaterial(step);
  if (!material) return;
  const bool out = HasUVOutOfRange(step.Document(), material);
  if (!CrErrorSet()) step.Answer(out ? "true" : "false");
}

// The pick at a point over the lists; with mark, the picks are then marked or cleared.
void PickUVStep(StepContext& step, bool mark) {
  WithTexCoordLists(step, [&](CrMDocObj& doc, const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials) {
    CrMMeshObj* picked = nullptr;
    CrMUVPickArray picks;
    PickUV(doc, {step.At(2).decimal, step.At(3).decimal}, step.At(4).decimal, meshes, materials, &picked, &picks);
    if (CrErrorSet()) return;
    if (!picked) {
      step.Answer("none");
      return;
    }
    if (mark) {
      MarkUVPicks(doc, picked, picks, static_cast<CrUVMarkMode>(step.At(5).integer));
      if (CrErrorSet()) return;
    }
    step.Answer(PathText(doc, picked) + " " + std::to_string(picks.GetCount()));
  });
}

// The swept cut of one mesh: the polyline's points in document space, each swept along
// the direction, which also gives the side the kept piece reaches furthest against. The
// points' x and y are the ribbon's flat coordinates.
void CutAndKeepPartStep(StepContext& step) {
  CrMMeshObj* mesh = step.Mesh(0);
  if (!mesh) return;
  if (mesh->IsBoneObject()) {
    step.Refuse("a skeleton's body is bound to its bones vertex for vertex and is not cut");
    return;
  }
  const CrVec3 dir = step.At(1).point;
  CrMVec3Array flat, nearPoints, farPoints;
  for (const CrVec3& p : step.At(5).points) {
    if (!flat.AddOrFail({p.x, p.y, 0.0}) || !nearPoints.AddOrFail(p) || !farPoints.AddOrFail(CrVecAdd(p, dir))) return;
  }
  CrMatrix fromDocument;
  GetObjectDocTransform(step.Document(), mesh, nullptr, &fromDocument);
  CrMBoolean cut;
  cut.CutAndKeepPart(mesh, &flat, &nearPoints, &farPoints, dir, step.At(2).integer != 0, step.At(3).integer != 0,
                     &fromDocument, step.At(4).integer != 0);
  if (CrErrorSet()) return;
  mesh->MarkShapeChanged();
  step.Document().MarkShapeChanged();
}

// ---- dividing and simplifying one mesh ----

// The mesh a modelling step works on (argument 0). The meshes under a group that holds a
// skeleton are bound to it vertex for vertex, and a skeleton is itself a mesh of bones:
// adding or removing their vertices would leave a binding that no longer loads.
CrMMeshObj* ModellingMesh(StepContext& step) {
  CrMMeshObj* mesh = step.Mesh(0);
  if (!mesh) return nullptr;
  CrMObject* top = GetTopLevelAncestor(step.Document(), mesh);
  if (mesh->IsBoneObject() ||
      (top && top->GetKind() == kCrObjGroup && static_cast<CrMGroupObj*>(top)->ContainsBoneObject())) {
    step.Refuse("the mesh is bound to a skeleton vertex for vertex and its elements are not added or removed");
    return nullptr;
  }
  return mesh;
}

// Runs a modelling operation over the step's mesh inside the mesh's edit step; unless it
// failed or declined, the document's shape has changed.
template <class Operation>
void MeshModellingStep(StepContext& step, Operation&& operation) {
  CrMMeshObj* mesh = ModellingMesh(step);
  if (!mesh) return;
  mesh->BeginEdit();
  if (CrErrorSet()) return;
  operation(*mesh);
  if (CrErrorSet()) return;
  mesh->MarkShapeChanged();
  step.Document().MarkShapeChanged();
}

template <void (*divide)(CrMMeshObj&, int32_t)>
void DivisionStep(StepContext& step) {
  MeshModellingStep(step, [&](CrMMeshObj& mesh) { divide(mesh, step.At(1).integer); });
}

template <void (*simplify)(CrMMeshObj&, double)>
void FaceSimplificationStep(StepContext& step) {
  MeshModellingStep(step, [&](CrMMeshObj& mesh) { simplify(mesh, step.At(1).decimal); });
}

// ---- transforming the selection ----

std::string PointText(const CrVec3& p) {
  std::ostringstream text;
  text << p.x << "," << p.y << "," << p.z;
  return text.str();
}

CrMDocObj::Angles AnglesOf(const Arg& arg) { return {arg.point.x, arg.point.y, arg.point.z}; }

// The two sides of a snap: each a mesh, an element of it and a point in document space.
std::vector<ArgForm> SnapForms() {
  const ArgForm kindA = {ArgKind::kElementKind, "kindA"}, kindB = {ArgKind::kElementKind, "kindB"};
  return {Path("meshA"), kindA, Int("indexA", 0), Point("pointA"),
          Path("meshB"), kindB, Int("indexB", 0), Point("pointB")};
}

// A snap side from four arguments from i on: the mesh, the element's kind, its index in
// list order, and the point in document space.
bool SnapSideOf(StepContext& step, size_t i, CrMDocObj::SnapSide* side) {
  side->mesh = step.Mesh(i);
  if (!side->mesh) return false;
  const int32_t index = step.At(i + 2).integer;
  int32_t count = 0;
  auto pick = [&](auto* list, auto** out) {
    for (auto* e : *list) {
      if (count == index) *out = e;
      ++count;
    }
  };
  switch (step.At(i + 1).elementKind) {
    case ElementKind::kVertices: pick(side->mesh->VertexList(), &side->vertex); break;
    case ElementKind::kLines: pick(side->mesh->LineList(), &side->line); break;
    case ElementKind::kFaces: pick(side->mesh->FaceList(), &side->face); break;
  }
  if (!side->vertex && !side->line && !side->face) {
    step.Refuse("element " + std::to_string(index) + " does not exist (the mesh has " + std::to_string(count) + ")");
    return false;
  }
  side->point = step.At(i + 3).point;
  return true;
}

template <class Snap>
void SnapStep(StepContext& step, Snap snap) {
  CrMDocObj::SnapSide a, b;
  if (SnapSideOf(step, 0, &a) && SnapSideOf(step, 4, &b)) snap(step.Document(), a, b);
}

void AlignElementDirectionsStep(StepContext& step) {
  CrMDocObj::SnapSide a, b;
  if (!SnapSideOf(step, 0, &a) || !SnapSideOf(step, 4, &b)) return;
  if (!a.line && !a.face) {
    step.Refuse("the first element must be a line or a face");
    return;
  }
  if (!b.line && !b.face) {
    step.Refuse("the second element must be a line or a face");
    return;
  }
  CrMatrix m;
  CrMatIdentity(&m);
  AlignElementDirections(step.Document(), a, b, &m);
  if (CrErrorSet()) return;
  std::ostringstream text;
  for (int i = 0; i < 16; ++i) text << (i ? "," : "") << m.m[i];
  step.Answer(text.str());
}

void TransformSelectionFromRecordStep(StepContext& step) {
  double record[CrMDocObj::kTransformRecordSize] = {};
  const CrVec3 parts[] = {step.At(0).point, step.At(1).point, step.At(2).point};
  for (int i = 0; i < 3; ++i) {
    record[3 * i] = parts[i].x;
    record[3 * i + 1] = parts[i].y;
    record[3 * i + 2] = parts[i].z;
  }
  const CrVec3& pivot = step.At(3).point;
  const CrVec3& previous = step.At(4).point;
  const double tail[] = {
      pivot.x, pivot.y, pivot.z, previous.x, previous.y, previous.z, step.At(5).integer != 0 ? 0.0 : -1.0};
  std::copy(std::begin(tail), std::end(tail), record + 16);
  const int32_t answer = TransformSelectionFromRecord(step.Document(), record);
  if (!CrErrorSet()) step.Answer(std::to_string(answer));
}

void GetSelectionDirectionStep(StepContext& step) {
  CrVec3 direction = {0.0, 0.0, 0.0};
  const CrMDocObj::SelectionDirection kind = GetSelectionDirection(step.Document(), &direction);
  if (CrErrorSet()) return;
  switch (kind) {
    case CrMDocObj::SelectionDirection::kNone: step.Answer("none"); break;
    case CrMDocObj::SelectionDirection::kLine: step.Answer("line " + PointText(direction)); break;
    case CrMDocObj::SelectionDirection::kFace: step.Answer("face " + PointText(direction)); break;
  }
}

void GetObjectsBoundsStep(StepContext& step) {
  CrMObjectArray objects;
  for (size_t k = 0; k < step.At(0).paths.size(); ++k) {
    CrMObject* object = step.Object(0, k);
    if (!object || !objects.AddOrFail(object)) return;
  }
  CrBox box;
  GetObjectsBounds(step.Document(), objects, &box);
  if (CrErrorSet()) return;
  step.Answer(box.empty ? "empty" : PointText(box.min) + " " + PointText(box.max));
}

// ---- repeated paste and lining up ----

// The nine values of a copy step from three points: the move, the turns, the scale.
std::array<double, kCopyStepValues> CopyStepOf(const StepContext& step, size_t i) {
  const CrVec3 move = step.At(i).point, turns = step.At(i + 1).point, scale = step.At(i + 2).point;
  return {move.x, move.y, move.z, turns.x, turns.y, turns.z, scale.x, scale.y, scale.z};
}

std::string CopyStepText(const double values[kCopyStepValues]) {
  std::ostringstream text;
  for (int32_t j = 0; j < kCopyStepValues; ++j) text << (j ? "," : "") << values[j];
  return text.str();
}

std::vector<ArgForm> AlignForms() { return {Int("mode", 0, 5), Point("direction")}; }

template <void (*align)(CrMDocObj&, AlignMode, const CrVec3&)>
void AlignStep(StepContext& step) {
  align(step.Document(), static_cast<AlignMode>(step.At(0).integer), step.At(1).point);
}

// ---- placing objects ----

// A point the engine left as it was (every part still not a number) reads "none".
std::string PointOrNoneText(const CrVec3& p) {
  return std::isnan(p.x) && std::isnan(p.y) && std::isnan(p.z) ? "none" : PointText(p);
}

void GetSelectionTransformInfoStep(StepContext& step) {
  const double unset = std::nan("");
  CrMSelectionTransformInfo info = {{unset, unset, unset}, {unset, unset, unset}, {unset, unset, unset},
                                    {unset, unset, unset}, {unset, unset, unset}, unset};
  uint8_t vertexMode = 0;
  GetSelectionTransformInfo(step.Document(), &info, &vertexMode);
  if (CrErrorSet()) return;
  std::ostringstream text;
  text << (vertexMode ? "vertices" : "objects") << " position " << PointOrNoneText(info.position) << " rotation "
       << PointOrNoneText(info.rotation) << " size " << PointOrNoneText(info.size) << " box "
       << PointOrNoneText(info.boxMin) << " " << PointOrNoneText(info.boxMax) << " unit " << info.unitIndex;
  step.Answer(text.str());
}

void GetSelectedVertexCentreStep(StepContext& step) {
  const double unset = std::nan("");
  CrVec3 centre = {unset, unset, unset};
  GetSelectedVertexCentre(step.Document(), &centre);
  if (!CrErrorSet()) step.Answer(PointOrNoneText(centre));
}

void TransformSelectionByVectorStep(StepContext& step) {
  double values[CrMDocObj::kTransformVectorSize];
  for (int i = 0; i < 3; ++i) {
    const CrVec3& p = step.At(static_cast<size_t>(i)).point;
    values[3 * i] = p.x;
    values[3 * i + 1] = p.y;
    values[3 * i + 2] = p.z;
  }
  TransformSelectionByVector(step.Document(), values);
}

// ---- animation tracks ----

// doccmd has no view: a camera track is passed over, the others are applied.
void ApplyTracksAtFrameStep(StepContext& step) { ApplyTracksAtFrame(step.Document(), step.At(0).integer, nullptr); }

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
  step.Answer(std::to_string(lookup(step.Document(), step.At(0).integer, step.At(1).integer)));
}

// The neighbouring key's index and frame, or -1 without one.
template <int32_t (*lookup)(const CrMDocObj&, int32_t, int32_t, int32_t*)>
void NeighbourKeyStep(StepContext& step) {
  int32_t frame = 0;
  const int32_t index = lookup(step.Document(), step.At(0).integer, step.At(1).integer, &frame);
  step.Answer(index < 0 ? "-1" : std::to_string(index) + " at " + std::to_string(frame));
}

std::vector<ArgForm> TrackKeyForms() { return {Int("track"), Int("frame")}; }

// ---- landmarks and the skeleton fit ----
// A bone object's landmarks are not kept with the document: a run loads and places them in
// the steps before those that use them, on the same bone object.

// Appends the feature list file to the bone object's active set; answers its entries.
void LoadFeatureSetStep(StepContext& step) {
  CrMBoneObj* bones = StepBones(step);
  if (!bones) return;
  if (!ReadNamedFile(step, step.At(1).name, [bones](CrQFile& file) { LoadFeatureSet(*bones, &file); })) return;
  if (!CrErrorSet()) step.Answer(std::to_string(ActiveFeatureSet(*bones).count));
}

// Places the points one after another on the entries still to be placed, as a user
// places them; more points than entries remain is a usage error and places none. Placing
// runs from ResetFeatureSets until the last entry is placed.
void PlaceFeaturePointsStep(StepContext& step) {
  CrMBoneObj* bones = StepBones(step);
  if (!bones) return;
  const CrMBoneObj::FeatureSet& set = ActiveFeatureSet(*bones);
  const std::vector<CrVec3>& points = step.At(1).points;
  const int32_t remaining = set.stepping && set.current >= 0 ? set.count - set.current : 0;
  if (static_cast<int64_t>(points.size()) > remaining) {
    step.Refuse(std::to_string(points.size()) + " points for " + std::to_string(remaining) +
                " landmarks still to place (ResetFeatureSets starts placing a list anew)");
    return;
  }
  for (const CrVec3& p : points) {
    SetCurrentFeaturePoint(*bones, p);
    StepFeaturePoint(*bones);
  }
}

// Selects the landmark nearest the point; answers its position and feature id.
void PickFeaturePointStep(StepContext& step) {
  CrMBoneObj* bones = StepBones(step);
  if (!bones) return;
  PickFeaturePoint(*bones, step.At(1).point);
  const int32_t position = GetCurrentFeaturePosition(*bones);
  step.Answer(std::to_string(position) + " " + std::to_string(GetFeatureId(*bones, position)));
}

// Places the landmark at the current position again.
void SetCurrentFeaturePointStep(StepContext& step) {
  CrMBoneObj* bones = StepBones(step);
  if (!bones) return;
  const CrMBoneObj::FeatureSet& set = ActiveFeatureSet(*bones);
  if (set.current < 0 || set.current >= set.count) {
    step.Refuse("no landmark stands at the current position " + std::to_string(set.current));
    return;
  }
  SetCurrentFeaturePoint(*bones, step.At(1).point);
}

// Answers each role's joint: its name, its index in the vertex list and its position.
void FindNamedJointsStep(StepContext& step) {
  static constexpr const char* kRoles[CrMBoneObj::kNamedJoints] = {
      "head-top", "neck",       "chest",      "spine",   "pelvis",  "hand-tip+x", "wrist+x",
      "elbow+x",  "shoulder+x", "hand-tip-x", "wrist-x", "elbow-x", "shoulder-x", "hip+x",
      "knee+x",   "ankle+x",    "foot-tip+x", "hip-x",   "knee-x",  "ankle-x",    "foot-tip-x"};
  CrMBoneObj* bones = StepBones(step);
  if (!bones) return;
  FindNamedJoints(*bones);
  if (CrErrorSet()) return;
  for (int32_t role = 0; role < CrMBoneObj::kNamedJoints; ++role) {
    const CrMVertex* joint = bones->GetNamedJoint(role);
    int32_t index = 0;
    for (const CrMVertex* v : *bones->VertexList()) {
      if (v == joint) break;
      ++index;
    }
    step.Answer(std::string(kRoles[role]) + " " + std::to_string(index) + " " + PointText(joint->position));
  }
}

// Puts the named joints on the landmarks inside the skeleton's edit step, each joint
// backed up first, so that undo takes the placement back. The body follows when the
// bone object's passes next run.
void PlaceJointsOnFeaturesStep(StepContext& step) {
  CrMBoneObj* bones = StepBones(step);
  if (!bones) return;
  bones->BeginEdit();
  for (int32_t role = 0; role < CrMBoneObj::kNamedJoints && !CrFailed(); ++role)
    if (CrMVertex* joint = bones->GetNamedJoint(role)) joint->Backup();
  if (CrFailed()) return;
  PlaceJointsOnFeatures(*bones);
}

// Every operation doccmd runs, sorted by name (--list prints them in this order and a
// test keeps it sorted).
const Operation kOperations[] = {
    {"AddHalfRadiusHelixObject",
     {Decimal("length"), Decimal("radius"), Int("turns", 0, 10000), Int("steps", 0, 10000)},
     Commit::kFirst,
     [](StepContext& s) {
       AddHalfRadiusHelixObject(s.Document(), {s.At(0).decimal, s.At(1).decimal}, {s.At(2).integer, s.At(3).integer});
     }},
    {"AddHelixObject",
     {Decimal("length"), Decimal("radius"), Int("turns", 0, 10000), Int("steps", 0, 10000)},
     Commit::kFirst,
     [](StepContext& s) {
       AddHelixObject(s.Document(), {s.At(0).decimal, s.At(1).decimal}, {s.At(2).integer, s.At(3).integer});
     }},
    {"AddPinFromSelection", {}, Commit::kFirst, AnsweringStep<&AddPinFromSelection>},
    // A kind outside the list is declined, as the document declines a kind it does not make.
    {"AddPrimitiveObject",
     {Point("point"), Int("kind"), Int("axis", 1, 3), Int("count"), PointOrNull("second"), Flag("flag")},
     Commit::kFirst,
     [](StepContext& s) {
       const int32_t kind = s.At(1).integer;
       if (kind < static_cast<int32_t>(PrimitiveKind::kPlane) || kind > static_cast<int32_t>(PrimitiveKind::kHalfDisc)) {
         CrSetNotice(kCrNoticeDeclined);
         return;
       }
       AddPrimitiveObject(s.Document(), s.At(0).point, static_cast<PrimitiveKind>(kind),
                          static_cast<GuideAxis>(s.At(2).integer), s.At(3).integer,
                          s.At(4).isNull ? nullptr : &s.At(4).point, static_cast<uint8_t>(s.At(5).integer));
     }},
    {"AlignElementDirections", SnapForms(), Commit::kNo, AlignElementDirectionsStep},
    {"AlignSelectedObjects", AlignForms(), Commit::kFirst, AlignStep<&AlignSelectedObjects>},
    {"AlignSelectedVertices", AlignForms(), Commit::kFirst, AlignStep<&AlignSelectedVertices>},
    {"AlignSelection", AlignForms(), Commit::kFirst, AlignStep<&AlignSelection>},
    {"AnyBoneObjectWithMorphs", {}, Commit::kNo, YesNoStep<&AnyBoneObjectWithMorphs>},
    {"ApplyMeshOpToSelection",
     {Int("arg")},
     Commit::kFirst,
     [](StepContext& s) { ApplyMeshOpToSelection(s.Document(), s.At(0).integer); }},
    {"ApplyPinValue", {Int("value")}, Commit::kFirst, [](StepContext& s) { ApplyPinValue(s.Document(), s.At(0).integer); }},
    {"ApplyShapes", {Name("morph"), Scope(), {ArgKind::kShapes, "shape weight"}}, Commit::kFirst, ApplyShapesStep},
    {"ApplyTracksAtFrame", {Int("frame")}, Commit::kFirst, ApplyTracksAtFrameStep},
    {"AssignMorphIndices", {}, Commit::kFirst, [](StepContext& s) { AssignMorphIndices(s.Document()); }},
    {"BindBoneObjects", {}, Commit::kFirst, [](StepContext& s) { BindBoneObjects(s.Document()); }},
    {"BooleanOfSelectedObjects",
     {Int("kind", 0, 7)},
     Commit::kFirst,
     [](StepContext& s) { BooleanOfSelectedObjects(s.Document(), static_cast<BooleanKind>(s.At(0).integer)); }},
    {"CanSetRedBone", {}, Commit::kNo, YesNoStep<&CanSetRedBone>},
    {"CapturePoses", {Paths("bones")}, Commit::kFirst, CapturePosesStep},
    {"CheckMeshesForOutput",
     {},
     Commit::kNo,
     [](StepContext& s) {
       const int32_t verdict = CheckMeshesForOutput(s.Document());
       if (!CrErrorSet()) s.Answer(std::to_string(verdict));
     }},
    {"ClearDrawMirrored", {}, Commit::kNo, [](StepContext& s) { ClearDrawMirrored(s.Document()); }},
    {"ClearPinLengthFactors", {}, Commit::kFirst, AnsweringStep<&ClearPinLengthFactors>},
    {"ClearSelection", {}, Commit::kNo, [](StepContext& s) { SetAllSelected(s.Document(), 0); }},
    {"ClearUVMarks",
     {Path("mesh"), Int("material", 0)},
     Commit::kFirst,
     [](StepContext& s) {
       WithTexCoordLists(s,
                         [](CrMDocObj& d, const CrMMeshArray& m, const CrMPtrArray<CrMShader>&) { ClearUVMarks(d, m); });
     }},
    {"CollapseMarkedUVs",
     {Path("mesh"), Int("material", 0)},
     Commit::kFirst,
     [](StepContext& s) {
       WithTexCoordLists(
           s, [](CrMDocObj& d, const CrMMeshArray& m, const CrMPtrArray<CrMShader>& t) { CollapseMarkedUVs(d, m, t); });
     }},
    {"CompactTrackIds", {Int("n", 0)}, Commit::kFirst, [](StepContext& s) { CompactTrackIds(s.Document(), s.At(0).integer); }},
    {"ComputeSelectedObjectsData",
     {},
     Commit::kFirst,
     [](StepContext& s) { ComputeSelectedObjectsData(s.Document()); }},
    {"ConvertBoneObjectsToMeshes", {}, Commit::kFirst, [](StepContext& s) { ConvertBoneObjectsToMeshes(s.Document()); }},
    // Each step of the smooth surface quadruples its faces: a few are all a document needs.
    {"ConvertSmoothMeshes",
     {Int("level", 1, 6)},
     Commit::kFirst,
     [](StepContext& s) { ConvertSmoothMeshes(s.Document(), s.At(0).integer); }},
    {"CopyPose", {}, Commit::kNo, [](StepContext& s) { CopyPose(s.Document()); }},
    {"CopySelected", {}, Commit::kNo, [](StepContext& s) { CopySelected(s.Document()); }},
    // The selected elements of the meshes, as opposed to the marked objects of CopySelected.
    {"CopySelection", {}, Commit::kNo, [](StepContext& s) { CopySelection(s.Document()); }},
    {"CountCharactersWithLengthFactors", {}, Commit::kNo, AnsweringStep<&CountCharactersWithLengthFactors>},
    {"CutAndKeepPart",
     {Path("mesh"), Point("direction"), Flag("closed"), Flag("flip"), Flag("thin"), Points("point")},
     Commit::kFirst,
     CutAndKeepPartStep},
    {"CutSelected", {}, Commit::kFirst, [](StepContext& s) { CutSelected(s.Document()); }},
    {"CutSelection", {}, Commit::kFirst, [](StepContext& s) { CutSelection(s.Document()); }},
    {"DeleteAnimation",
     {Int("animation")},
     Commit::kFirst,
     [](StepContext& s) {
       if (!RefuseMissingAnimation(s, 0)) DeleteAnimation(s.Document(), s.At(0).integer);
     }},
    {"DeleteEmptyAnimations", {}, Commit::kFirst, [](StepContext& s) { DeleteEmptyAnimations(s.Document()); }},
    {"DeletePart",
     {PartOrCurrent("part")},
     Commit::kFirst,
     [](StepContext& s) { DeletePart(s.Document(), s.At(0).integer); }},
    {"DeleteSelected", {}, Commit::kFirst, [](StepContext& s) { DeleteSelected(s.Document()); }},
    {"DeleteSelection", {}, Commit::kFirst, [](StepContext& s) { DeleteSelection(s.Document()); }},
    {"DeleteTrackKey",
     TrackKeyForms(),
     Commit::kFirst,
     [](StepContext& s) { DeleteTrackKey(s.Document(), s.At(0).integer, s.At(1).integer); }},
    // Only a document in mirror-edit mode has a result to deliver; any other is left alone.
    {"DeliverMirrorResult", {}, Commit::kFirst, [](StepContext& s) { s.Document().DeliverMirrorResult(); }},
    // Reads only the named file's name and leading bytes; the document is left alone.
    {"DetectFileKind", {Name("file")}, Commit::kNo, DetectFileKindStep},
    {"DispatchMeshCommand",
     {Flag("keep"), Int("command", 0, 6), Int("arg")},
     Commit::kFirst,
     [](StepContext& s) {
       DispatchMeshCommand(s.Document(), static_cast<ElementSelection>(s.At(0).integer),
                           static_cast<CrMMeshObj::DocumentCommand>(s.At(1).integer), s.At(2).integer);
     }},
    // The count is left to the engine, which declines what it cannot divide.
    {"DivideSelection", {Path("mesh"), Int("pieces")}, Commit::kFirst, DivisionStep<&DivideSelection>},
    {"DivideWholeMesh", {Path("mesh"), Int("pieces")}, Commit::kFirst, DivisionStep<&DivideWholeMesh>},
    {"DropSelectedObjects",
     {Int("axis", 1, 3)},
     Commit::kFirst,
     [](StepContext& s) { DropSelectedObjects(s.Document(), static_cast<GuideAxis>(s.At(0).integer)); }},
    {"DumpMeshStatistics", {}, Commit::kNo, DumpMeshStatisticsStep},
    {"DuplicateSelected",
     {PointOrNull("offset")},
     Commit::kFirst,
     [](StepContext& s) {
       const CrVec3& p = s.At(0).point;
       const double offset[3] = {p.x, p.y, p.z};
       DuplicateSelected(s.Document(), s.At(0).isNull ? nullptr : offset);
     }},
    {"FindNamedJoints", {Path("bones")}, Commit::kNo, FindNamedJointsStep},
    {"FindNextTrackKey", TrackKeyForms(), Commit::kNo, NeighbourKeyStep<&FindNextTrackKey>},
    {"FindPreviousTrackKey", TrackKeyForms(), Commit::kNo, NeighbourKeyStep<&FindPreviousTrackKey>},
    {"FindTrackKey", TrackKeyForms(), Commit::kNo, TrackKeyStep<&FindTrackKey>},
    // The section fits bring their landmarks (BonesWithLandmarks).
    {"FitEndSections", LandmarkForms(), Commit::kFirst, SectionFitStep<&FitEndSections>},
    {"FitLimbSections", LandmarkForms(), Commit::kFirst, SectionFitStep<&FitLimbSections>},
    {"FitMarkedPartToBody", {}, Commit::kFirst, [](StepContext& s) { FitMarkedPartToBody(s.Document()); }},
    {"FitModelToFeatures",
     {Path("bones")},
     Commit::kFirst,
     [](StepContext& s) {
       if (CrMBoneObj* bones = StepBones(s)) FitModelToFeatures(*bones, &s.Document());
     }},
    {"FitSection100", LandmarkForms(), Commit::kFirst, SectionFitStep<&FitSection100>},
    {"FlattenToMirrorPlane", {}, Commit::kFirst, [](StepContext& s) { FlattenToMirrorPlane(s.Document()); }},
    {"FlipMarkedUVs",
     {Path("mesh"), Int("material", 0), Flag("axis")},
     Commit::kFirst,
     [](StepContext& s) {
       WithTexCoordLists(s, [&](CrMDocObj& d, const CrMMeshArray& m, const CrMPtrArray<CrMShader>& t) {
         FlipMarkedUVs(d, static_cast<CrUVAxis>(s.At(2).integer), m, t);
       });
     }},
    {"GetAnimLengthField",
     {},
     Commit::kNo,
     [](StepContext& s) { s.Answer(std::to_string(GetAnimLengthField(s.Document()))); }},
    {"GetObjectsBounds", {Paths("object")}, Commit::kNo, GetObjectsBoundsStep},
    {"GetSelectedVertexCentre", {}, Commit::kNo, GetSelectedVertexCentreStep},
    {"GetSelectionDirection", {}, Commit::kNo, GetSelectionDirectionStep},
    {"GetSelectionTransformInfo", {}, Commit::kNo, GetSelectionTransformInfoStep},
    {"GetTrackKeyFlag", TrackKeyForms(), Commit::kNo, TrackKeyStep<&GetTrackKeyFlag>},
    {"GetTrackKeyInterpolation", TrackKeyForms(), Commit::kNo, TrackKeyStep<&GetTrackKeyInterpolation>},
    {"GiveEachObjectAPart", {}, Commit::kFirst, [](StepContext& s) { GiveEachObjectAPart(s.Document()); }},
    {"GroupSelected", {PathOrNull("object"), Flag("bone")}, Commit::kFirst, GroupSelectedStep},
    // Modes beyond the filters the document knows answer false.
    {"HasBoneObject",
     {Int("mode")},
     Commit::kNo,
     [](StepContext& s) {
       const bool answer = HasBoneObject(s.Document(), static_cast<BoneFlagFilter>(s.At(0).integer));
       if (!CrErrorSet()) s.Answer(answer ? "true" : "false");
     }},
    {"HasBoundBoneObject", {Flag("selection")}, Commit::kNo, YesNoFlagStep<&HasBoundBoneObject>},
    {"HasUVOutOfRange", {Path("mesh"), Int("material", 0)}, Commit::kFirst, HasUVOutOfRangeStep},
    {"InvertObjectSelection", {}, Commit::kNo, [](StepContext& s) { InvertObjectSelection(s.Document()); }},
    {"InvertSelection", {}, Commit::kNo, [](StepContext& s) { InvertSelection(s.Document()); }},
    {"LinearCopyStep",
     {Int("copy", 0), Point("move"), Point("turns"), Point("scale")},
     Commit::kNo,
     [](StepContext& s) {
       const auto values = CopyStepOf(s, 1);
       double out[kCopyStepValues];
       LinearCopyStep(s.At(0).integer, values.data(), out);
       s.Answer(CopyStepText(out));
     }},
    {"LoadFeatureSet", {Path("bones"), Name("file")}, Commit::kNo, LoadFeatureSetStep},
    {"MakeBoneObjectFromSelection",
     {Flag("orient")},
     Commit::kFirst,
     [](StepContext& s) {
       const JointOrientation orientation =
           s.At(0).integer != 0 ? JointOrientation::kFromRoots : JointOrientation::kAsDrawn;
       CrMGroupObj* group = MakeBoneObjectFromSelection(s.Document(), orientation);
       if (!CrErrorSet()) s.Answer(group ? PathText(s.Document(), group) : "null");
     }},
    {"MarkPartObjects",
     {PartOrCurrent("part"), Flag("unmark"), Flag("keepOthers")},
     Commit::kNo,
     [](StepContext& s) {
       MarkPartObjects(s.Document(), s.At(0).integer, static_cast<CrMDocObj::PartMarking>(s.At(1).integer),
                                    static_cast<CrMDocObj::OtherMarks>(s.At(2).integer));
     }},
    {"MarkUVPicks",
     {Path("mesh"), Int("material", 0), Decimal("u"), Decimal("v"), Decimal("radius"), Flag("mark")},
     Commit::kFirst,
     [](StepContext& s) { PickUVStep(s, true); }},
    {"MarkUVsFromSelection",
     {Path("mesh"), Int("material", 0)},
     Commit::kFirst,
     [](StepContext& s) {
       WithTexCoordLists(s, [](CrMDocObj& d, const CrMMeshArray& m, const CrMPtrArray<CrMShader>& t) {
         MarkUVsFromSelection(d, m, t);
       });
     }},
    {"MarkUVsInRect",
     {Path("mesh"), Int("material", 0), Decimal("u0"), Decimal("v0"), Decimal("u1"), Decimal("v1"), Flag("toggle")},
     Commit::kFirst,
     [](StepContext& s) {
       WithTexCoordLists(s, [&](CrMDocObj& d, const CrMMeshArray& m, const CrMPtrArray<CrMShader>& t) {
         MarkUVsInRect(d, {s.At(2).decimal, s.At(3).decimal}, {s.At(4).decimal, s.At(5).decimal}, s.At(6).integer == 1,
                         m, t);
       });
     }},
    {"MarkedUVCentre",
     {Path("mesh"), Int("material", 0)},
     Commit::kNo,
     [](StepContext& s) {
       WithTexCoordLists(s, [&](CrMDocObj& d, const CrMMeshArray& m, const CrMPtrArray<CrMShader>& t) {
         const CrUVPoint centre = MarkedUVCentre(d, m, t);
         if (!CrErrorSet()) s.Answer(UVText(centre.u, centre.v));
       });
     }},
    {"MergeSelectedMeshes", {}, Commit::kFirst, [](StepContext& s) { MergeSelectedMeshes(s.Document()); }},
    {"MirrorCopySelectedObjects",
     {Flag("added")},
     Commit::kFirst,
     [](StepContext& s) { MirrorCopySelectedObjects(s.Document(), static_cast<uint8_t>(s.At(0).integer)); }},
    {"MoveMarkedObjectsToPart",
     {PartOrCurrent("part")},
     Commit::kFirst,
     [](StepContext& s) { MoveMarkedObjectsToPart(s.Document(), s.At(0).integer); }},
    {"MoveObjectsByVector",
     {Point("delta"), PathOrNull("object")},
     Commit::kFirst,
     [](StepContext& s) {
       CrMObject* object = s.Object(1);
       if (s.Refused() || RefuseGuide(s, object)) return;
       MoveObjectsByVector(s.Document(), s.At(0).point, object);
     }},
    {"MovePart",
     {Part("from"), Int("to", 0, CrMDocObj::kParts)},
     Commit::kFirst,
     [](StepContext& s) { MovePart(s.Document(), s.At(0).integer, s.At(1).integer); }},
    {"MoveSelectedVertices",
     {Point("delta"), Flag("bones")},
     Commit::kFirst,
     [](StepContext& s) { MoveSelectedVertices(s.Document(), &s.At(0).point, static_cast<uint8_t>(s.At(1).integer)); }},
    {"MoveSelection",
     {Point("offset")},
     Commit::kFirst,
     [](StepContext& s) {
       const CrVec3& p = s.At(0).point;
       const double offset[3] = {p.x, p.y, p.z};
       MoveSelection(s.Document(), offset);
     }},
    {"MoveTrack", {Int("track"), Int("position")}, Commit::kFirst, MoveTrackStep},
    {"OffsetUVs",
     {Path("mesh"), Int("material", 0), Decimal("u"), Decimal("v")},
     Commit::kFirst,
     [](StepContext& s) {
       WithTexCoordLists(s, [&](CrMDocObj& d, const CrMMeshArray& m, const CrMPtrArray<CrMShader>& t) {
         OffsetUVs(d, {s.At(2).decimal, s.At(3).decimal}, nullptr, nullptr, m, t);
       });
     }},
    {"PasteAndMirrorCopy", {}, Commit::kFirst, [](StepContext& s) { PasteAndMirrorCopy(s.Document()); }},
    {"PasteFromCopyBuffer", {}, Commit::kFirst, [](StepContext& s) { PasteFromCopyBuffer(s.Document()); }},
    {"PasteHeldPose", {}, Commit::kFirst, AnsweringStep<&PasteHeldPose>},
    {"PasteRepeated",
     {Flag("ring"), Int("count"), Point("move"), Point("turns"), Point("scale"), Flag("rotate"), Point("axis")},
     Commit::kFirst,
     [](StepContext& s) {
       const auto values = CopyStepOf(s, 2);
       PasteRepeated(s.Document(), s.At(0).integer != 0, s.At(1).integer, values.data(), s.At(5).integer != 0,
                                  s.At(6).point);
     }},
    {"PickFeaturePoint", {Path("bones"), Point("point")}, Commit::kNo, PickFeaturePointStep},
    {"PickUV",
     {Path("mesh"), Int("material", 0), Decimal("u"), Decimal("v"), Decimal("radius")},
     Commit::kNo,
     [](StepContext& s) { PickUVStep(s, false); }},
    {"PlaceFeaturePoints", {Path("bones"), Points("points")}, Commit::kNo, PlaceFeaturePointsStep},
    {"PlaceJointsOnFeatures", {Path("bones")}, Commit::kFirst, PlaceJointsOnFeaturesStep},
    {"PlaceSelectionAt",
     {Point("point")},
     Commit::kFirst,
     [](StepContext& s) { PlaceSelectionAt(s.Document(), s.At(0).point); }},
    {"PushOutMarkedSkin", {}, Commit::kFirst, [](StepContext& s) { PushOutMarkedSkin(s.Document()); }},
    // The vertices moved in the open step are the ones bound again: no commit before it.
    {"RebindMovedVerticesAll",
     {Flag("chain")},
     Commit::kNo,
     [](StepContext& s) { RebindMovedVerticesAll(s.Document(), s.At(0).integer != 0); }},
    {"RebuildBoundBoneObjects", {}, Commit::kFirst, [](StepContext& s) { RebuildBoundBoneObjects(s.Document()); }},
    {"RemoveLastAnimation",
     {},
     Commit::kFirst,
     [](StepContext& s) {
       const int32_t removed = RemoveLastAnimation(s.Document());
       if (!CrErrorSet()) s.Answer(std::to_string(removed));
     }},
    {"RemoveSelectedPins", {}, Commit::kFirst, AnsweringStep<&RemoveSelectedPins>},
    {"ReparentSelectedObjects", {}, Commit::kFirst, [](StepContext& s) { ReparentSelectedObjects(s.Document()); }},
    {"ResetFeatureSets",
     {Path("bones")},
     Commit::kNo,
     [](StepContext& s) {
       if (CrMBoneObj* bones = StepBones(s)) ResetFeatureSets(*bones);
     }},
    {"ResetMorphIndices", {Paths("object")}, Commit::kFirst, ResetMorphIndicesStep},
    {"ResetMorphSet",
     {Name("morph"), Scope()},
     Commit::kFirst,
     [](StepContext& s) { ResetMorphSet(s.Document(), s.At(0).name.c_str(), ScopeOf(s.At(1))); }},
    {"RingCopyStep",
     {Int("copy", 0), Int("count", 0), Flag("rotate"), Point("axis"), Path("object")},
     Commit::kNo,
     [](StepContext& s) {
       CrMObject* object = s.Object(4);
       if (!object) return;
       double out[kCopyStepValues];
       RingCopyStep(s.At(0).integer, s.At(1).integer, s.At(2).integer != 0, s.At(3).point, object, out);
       s.Answer(CopyStepText(out));
     }},
    {"RotateSelectedObjects",
     {Point("pivot"), Point("angles"), Point("previous"), Flag("absolute")},
     Commit::kFirst,
     [](StepContext& s) {
       RotateSelectedObjects(s.Document(), s.At(0).point, AnglesOf(s.At(1)), AnglesOf(s.At(2)), s.At(3).integer != 0);
     }},
    {"RotateSelectedVertices",
     {Point("pivot"), Point("angles"), Flag("bones")},
     Commit::kFirst,
     [](StepContext& s) {
       RotateSelectedVertices(s.Document(), s.At(0).point, AnglesOf(s.At(1)), s.At(2).integer != 0);
     }},
    {"RotateUVs",
     {Path("mesh"), Int("material", 0), Decimal("angle")},
     Commit::kFirst,
     [](StepContext& s) {
       WithTexCoordLists(s, [&](CrMDocObj& d, const CrMMeshArray& m, const CrMPtrArray<CrMShader>& t) {
         RotateUVs(d, s.At(2).decimal, m, t);
       });
     }},
    {"RunBodyPipelineA", {}, Commit::kFirst, [](StepContext& s) { RunBodyPipelineA(s.Document(), nullptr); }},
    {"RunBodyPipelineB", {}, Commit::kFirst, [](StepContext& s) { RunBodyPipelineB(s.Document(), nullptr); }},
    {"RunPinStep", {}, Commit::kFirst, AnsweringStep<&RunPinStep>},
    {"ScaleObjects",
     {Decimal("ratio"), Flag("copyBuffer")},
     Commit::kFirst,
     [](StepContext& s) {
       ScaleObjects(s.Document(), s.At(0).decimal, static_cast<UnitScaleTarget>(s.At(1).integer));
     }},
    {"ScaleSelectedObjects",
     {Decimal("sx"), Decimal("sy"), Decimal("sz")},
     Commit::kFirst,
     [](StepContext& s) { ScaleSelectedObjects(s.Document(), s.At(0).decimal, s.At(1).decimal, s.At(2).decimal); }},
    {"ScaleSelectedObjectsUniform",
     {Point("centre"), Decimal("factor")},
     Commit::kFirst,
     [](StepContext& s) { ScaleSelectedObjectsUniform(s.Document(), s.At(0).point, s.At(1).decimal); }},
    {"ScaleSelection",
     {Point("centre"), Point("scale"), Flag("vertices"), Flag("bones"), PointOrNull("axis")},
     Commit::kFirst,
     [](StepContext& s) {
       ScaleSelection(s.Document(), s.At(0).point, s.At(1).point, static_cast<CrMDocObj::ScaleTarget>(s.At(2).integer),
                                   s.At(3).integer != 0, s.At(4).isNull ? nullptr : &s.At(4).point);
     }},
    {"ScaleUVs",
     {Path("mesh"), Int("material", 0), Decimal("u"), Decimal("v")},
     Commit::kFirst,
     [](StepContext& s) {
       WithTexCoordLists(s, [&](CrMDocObj& d, const CrMMeshArray& m, const CrMPtrArray<CrMShader>& t) {
         ScaleUVs(d, s.At(2).decimal, s.At(3).decimal, m, t);
       });
     }},
    {"ScanSelectedBoneObjects", {}, Commit::kFirst, [](StepContext& s) { ScanSelectedBoneObjects(s.Document()); }},
    {"SelectElements",
     {Path("mesh"), {ArgKind::kElementKind, "vertices|lines|faces"}, {ArgKind::kIndices, "all|I,J,..."}},
     Commit::kNo,
     SelectElementsStep},
    {"SelectFromUVMarks",
     {Path("mesh"), Int("material", 0)},
     Commit::kNo,
     [](StepContext& s) {
       WithTexCoordLists(
           s, [](CrMDocObj& d, const CrMMeshArray& m, const CrMPtrArray<CrMShader>& t) { SelectFromUVMarks(d, m, t); });
     }},
    {"SelectObjects", {Paths("object")}, Commit::kNo, SelectObjects},
    {"SelectionTouchesBoneObject", {Flag("unbound")}, Commit::kNo, YesNoFlagStep<&SelectionTouchesBoneObject>},
    {"SetAllSelected",
     {Flag("flag")},
     Commit::kNo,
     [](StepContext& s) { SetAllSelected(s.Document(), static_cast<uint8_t>(s.At(0).integer)); }},
    {"SetAnchorFromSelection", {}, Commit::kFirst, AnsweringStep<&SetAnchorFromSelection>},
    {"SetAnimLengthField",
     {Int("value")},
     Commit::kFirst,
     [](StepContext& s) { SetAnimLengthField(s.Document(), s.At(0).integer); }},
    {"SetCurrentFeaturePoint", {Path("bones"), Point("point")}, Commit::kNo, SetCurrentFeaturePointStep},
    {"SetLineValues",
     {Decimal("value")},
     Commit::kFirst,
     [](StepContext& s) { SetLineValues(s.Document(), s.At(0).decimal); }},
    {"SetMarkedInUsableParts",
     {Flag("flag")},
     Commit::kNo,
     [](StepContext& s) { SetMarkedInUsableParts(s.Document(), static_cast<uint8_t>(s.At(0).integer)); }},
    {"SetMirrorFlag",
     {Flag("flag")},
     Commit::kFirst,
     [](StepContext& s) { s.Document().SetMirrorFlag(static_cast<uint8_t>(s.At(0).integer)); }},
    {"SetMorphIndex",
     {Name("morph"), Int("index", -1)},
     Commit::kFirst,
     [](StepContext& s) { SetMorphIndex(s.Document(), s.At(0).name.c_str(), s.At(1).integer); }},
    {"SetPartFlags",
     {Part("part"), Flag("shown"), Flag("enabled")},
     Commit::kFirst,
     [](StepContext& s) {
       SetPartFlags(s.Document(), s.At(0).integer, static_cast<uint8_t>(s.At(1).integer),
                                 static_cast<uint8_t>(s.At(2).integer));
     }},
    {"SetPartName",
     {Part("part"), Name("name")},
     Commit::kFirst,
     [](StepContext& s) { s.Document().SetPartName(s.At(0).integer, s.At(1).name.c_str()); }},
    {"SetRedBoneOnSelection", {}, Commit::kFirst, [](StepContext& s) { SetRedBoneOnSelection(s.Document()); }},
    {"SetSelectedMeshesExtraValue",
     {Int("value")},
     Commit::kFirst,
     [](StepContext& s) { SetSelectedMeshesExtraValue(s.Document(), s.At(0).integer); }},
    {"SetSmoothDisplay",
     {Flag("flag")},
     Commit::kFirst,
     [](StepContext& s) { SetSmoothDisplay(s.Document(), static_cast<uint8_t>(s.At(0).integer)); }},
    {"SetTrackKeyFlag",
     {Int("track"), Int("frame"), Flag("flag")},
     Commit::kFirst,
     [](StepContext& s) { SetTrackKeyFlag(s.Document(), s.At(0).integer, s.At(1).integer, s.At(2).integer); }},
    {"SetTrackKeyInterpolation",
     {Int("track"), Int("frame"), Int("kind", kCrInterpSmooth, kCrInterpFlatOutLinearIn)},
     Commit::kFirst,
     [](StepContext& s) { SetTrackKeyInterpolation(s.Document(), s.At(0).integer, s.At(1).integer,
                                                     static_cast<CrMAnimInterpolation>(s.At(2).integer)); }},
    {"SetUnit",
     {Int("unit")},
     Commit::kFirst,
     [](StepContext& s) {
       std::ostringstream text;
       text << SetUnit(s.Document(), s.At(0).integer);
       if (!CrErrorSet()) s.Answer(text.str());
     }},
    {"SetVertexValues",
     {Decimal("value")},
     Commit::kFirst,
     [](StepContext& s) { SetVertexValues(s.Document(), s.At(0).decimal); }},
    // The divisions and sub-count are held to what a document file may hold.
    {"SetWireSettings",
     {Int("layout", 0, 2), Decimal("size"), Int("divisions", 0, 10000), Int("subdivisions", 1, 10000), Point("colourA"),
      Point("colourB")},
     Commit::kFirst,
     [](StepContext& s) {
       SetWireSettings(s.Document(), static_cast<CrGuideLayout>(s.At(0).integer), s.At(1).decimal, s.At(2).integer,
                                    s.At(3).integer, s.At(4).point, s.At(5).point);
     }},
    {"SimplifyAllFaces", {Path("mesh"), Decimal("ratio")}, Commit::kFirst, FaceSimplificationStep<&SimplifyAllFaces>},
    {"SimplifySelectedFaces",
     {Path("mesh"), Decimal("ratio")},
     Commit::kFirst,
     FaceSimplificationStep<&SimplifySelectedFaces>},
    {"SnapElementToElement",
     SnapForms(),
     Commit::kFirst,
     [](StepContext& s) { SnapStep(s, &SnapElementToElement); }},
    {"SnapObjectToElement",
     SnapForms(),
     Commit::kFirst,
     [](StepContext& s) { SnapStep(s, &SnapObjectToElement); }},
    {"SnapPieceToElement",
     SnapForms(),
     Commit::kFirst,
     [](StepContext& s) { SnapStep(s, &SnapPieceToElement); }},
    {"SplitMarkedUVs",
     {Path("mesh"), Int("material", 0)},
     Commit::kFirst,
     [](StepContext& s) {
       WithTexCoordLists(
           s, [](CrMDocObj& d, const CrMMeshArray& m, const CrMPtrArray<CrMShader>& t) { SplitMarkedUVs(d, m, t); });
     }},
    // The shapes are kept by the bone object for a later FitEndSections of the same run.
    {"StoreEndSectionShapes",
     LandmarkForms(),
     Commit::kNo,
     [](StepContext& s) {
       if (CrMBoneObj* bones = BonesWithLandmarks(s)) StoreEndSectionShapes(*bones);
     }},
    {"SwapStateAndInvalidate", {}, Commit::kNo, [](StepContext& s) { SwapStateAndInvalidate(s.Document()); }},
    {"TransformSelectedObjects",
     {Point("delta"), Point("scale"), Point("pivot"), Point("angles"), Point("previous"), Flag("absolute")},
     Commit::kFirst,
     [](StepContext& s) {
       TransformSelectedObjects(s.Document(), s.At(0).point, s.At(1).point, s.At(2).point, AnglesOf(s.At(3)),
                                             AnglesOf(s.At(4)), s.At(5).integer != 0);
     }},
    {"TransformSelectedVertices",
     {Point("delta"), Point("scale"), Point("pivot"), Point("angles")},
     Commit::kFirst,
     [](StepContext& s) {
       TransformSelectedVertices(s.Document(), s.At(0).point, s.At(1).point, s.At(2).point, AnglesOf(s.At(3)));
     }},
    {"TransformSelectionByVector",
     {Point("delta"), Point("degrees"), Point("percent")},
     Commit::kFirst,
     TransformSelectionByVectorStep},
    {"TransformSelectionFromRecord",
     {Point("delta"), Point("angles"), Point("scale"), Point("pivot"), Point("previous"), Flag("absolute")},
     Commit::kFirst,
     TransformSelectionFromRecordStep},
    {"UnbindBoneObjects", {}, Commit::kFirst, [](StepContext& s) { UnbindBoneObjects(s.Document()); }},
    {"UndoLastStep", {}, Commit::kNo, [](StepContext& s) { s.Document().UndoLastStep(); }},
    {"UnitFactor",
     {Int("unit")},
     Commit::kNo,
     [](StepContext& s) {
       std::ostringstream text;
       text << UnitFactor(s.At(0).integer);
       s.Answer(text.str());
     }},
    {"UnlockSelectedBonesAll", {}, Commit::kFirst, [](StepContext& s) { UnlockSelectedBonesAll(s.Document()); }},
    // The consistency check of every mesh, so that a run can assert from outside that its
    // edits left the document sound: a breach is the engine's internal error, which ends
    // the program with its own status.
    {"VerifyAllMeshes", {}, Commit::kNo, [](StepContext& s) { VerifyAllMeshes(s.Document()); }},
};

// ---- parsing ----

bool ParseInt(const std::string& token, int32_t lo, int32_t hi, int32_t* value) {
  if (token.empty() || token[0] == '+') return false;
  int64_t v = 0;
  const char* end = token.data() + token.size();
  const auto [ptr, ec] = std::from_chars(token.data(), end, v);
  if (ec != std::errc() || ptr != end || v < lo || v > hi) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

bool ParseDecimal(const std::string& token, double* value) {
  if (token.empty() || token[0] == '+') return false;
  const char* end = token.data() + token.size();
  const auto [ptr, ec] = std::from_chars(token.data(), end, *value);
  return ec == std::errc() && ptr == end && std::isfinite(*value);
}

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

bool ParsePath(const std::string& token, std::vector<int32_t>* path) {
  if (token.size() < 2 || token[0] != '/') return false;
  for (const std::string& part : SplitOn(token.substr(1), '/')) {
    int32_t index = 0;
    if (part.empty() || part[0] == '-' || !ParseInt(part, 0, INT32_MAX, &index)) return false;
    path->push_back(index);
  }
  return true;
}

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
  auto fail = [&](const std::string& token) {
    *why = "'" + token + "' is not " + FormText(form);
    return false;
  };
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
      for (--*next; *next < tokens.size(); ++*next) {
        arg->points.emplace_back();
        if (!ParsePoint(tokens[*next], &arg->points.back())) return fail(tokens[*next]);
      }
      return true;
    case ArgKind::kPath:
    case ArgKind::kPathOrNull:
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
  if (arg.isNull) return nullptr;
  const std::vector<int32_t>& path = arg.paths[which];
  CrMObject* object = &document_;
  std::string walked;
  for (int32_t index : path) {
    auto* group = object->GetKind() == kCrObjGroup || object->GetKind() == kCrObjDocument
                      ? static_cast<CrMGroupObj*>(object)
                      : nullptr;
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
  if (refusal_.empty()) refusal_ = why;
}

void StepContext::Answer(const std::string& what) { out_ << step_ << ": " << what << "\n"; }

// ---- the table ----

std::span<const Operation> Operations() { return kOperations; }

const Operation* FindOperation(const std::string& name) {
  for (const Operation& operation : kOperations)
    if (name == operation.name) return &operation;
  return nullptr;
}

std::string OperationList() {
  std::string text;
  for (const Operation& operation : kOperations) {
    text += operation.name;
    for (const ArgForm& form : operation.forms) {
      text += ' ';
      text += FormText(form);
    }
    text += "\n";
  }
  return text;
}

bool ParseStep(const std::string& text, Step* step, std::string* error, bool* unknown) {
  *unknown = false;
  step->text = text;
  step->args.clear();
  std::vector<std::string> tokens;
  std::istringstream words(text);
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
    step->args.push_back(std::move(arg));
  }
  if (next < tokens.size()) {
    *error = "step \"" + text + "\": unexpected '" + tokens[next] + "' after the arguments";
    return false;
  }
  return true;
}

StepResult RunStep(CrMDocObj& document, const Step& step, std::ostream& out, std::string* error) {
  CrClearError();
  if (step.operation->commit == Commit::kFirst) {
    document.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    if (CrErrorSet()) return StepResult::kEngine;
  }
  StepContext context(document, step.text, step.args, out);
  step.operation->call(context);
  if (context.Refused()) {
    *error = "step \"" + step.text + "\": " + context.Refusal();
    return StepResult::kUsage;
  }
  return CrErrorSet() ? StepResult::kEngine : StepResult::kDone;
}

}  // namespace doccmd
