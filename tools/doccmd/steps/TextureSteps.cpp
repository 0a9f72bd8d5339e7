/*
 * Supplies the table of texture coordinate operations, plus one that cuts a mesh. Most rows name a
 * mesh and one of its materials by index; the material is looked up, the meshes sharing it are
 * collected, and the document command runs over those lists. A bad mesh or material ends the step
 * before the command is reached. Errors inside the engine show up through CrErrorSet, so handlers
 * test it before they answer.
 */
#include "tools/doccmd/StepTopics.h"

#include "engine/document/DocumentTree.h"
#include "engine/document/commands/TextureCoordinates.h"
#include "engine/modeling/boolean/Boolean.h"
#include "engine/modeling/texcoords/FaceTextureCoords.h"
#include "tools/doccmd/StepSupport.h"

namespace doccmd {

namespace {

// The material a step names by a mesh (argument 0) and the index of one of its
// materials in list order (argument 1); null, with the usage error noted, when there is
// no such mesh or material.
CrMShader* StepMaterial(StepContext& step) {
  CrMMeshObj* mesh = step.Mesh(0);
  if (!mesh) return nullptr;
  const int32_t index = step.At(1).integer;
  int32_t count = 0;
  CrMShader* material = nullptr;
  // The loop runs on after a match because count must end as the full number of materials for the
  // message below. With three materials, index 1 picks the second; index 3 or -1 matches nothing
  // and is refused with "the mesh has 3".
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
  // The collecting call's outcome is read from the engine's error state, so a failure there keeps
  // the command from running on incomplete lists.
  return !CrErrorSet();
}

// Runs a document command over the lists of the step's mesh and material.
template <class Command>
void WithTexCoordLists(StepContext& step, Command&& command) {
  // Both lists live only for this call, so a command must not hold on to references to them.
  CrMMeshArray meshes;
  CrMPtrArray<CrMShader> materials;
  if (TexCoordLists(step, &meshes, &materials)) command(step.Document(), meshes, materials);
}

// Uses the stream's default precision of six significant digits: 0.12345678 is written as
// 0.123457.
std::string UVText(double u, double v) {
  std::ostringstream text;
  text << u << "," << v;
  return text.str();
}

void HasUVOutOfRangeStep(StepContext& step) {
  const CrMShader* material = StepMaterial(step);
  if (!material) return;
  const bool out = HasUVOutOfRange(step.Document(), material);
  // On an error nothing is answered, since a "false" would read as a real result.
  if (!CrErrorSet()) step.Answer(out ? "true" : "false");
}

// The pick at a point over the lists; with mark, the picks are then marked or cleared.
void PickUVStep(StepContext& step, bool mark) {
  WithTexCoordLists(step, [&](CrMDocObj& doc, const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials) {
    CrMMeshObj* picked = nullptr;
    CrMUVPickArray picks;
    // Arguments 2 and 3 are the point and argument 4 the radius, in both rows that use this
    // handler.
    PickUV(doc, {step.At(2).decimal, step.At(3).decimal}, step.At(4).decimal, meshes, materials, &picked, &picks);
    if (CrErrorSet()) return;
    // Hitting nothing is a valid outcome with its own answer, and it returns before any marking is
    // tried.
    if (!picked) {
      step.Answer("none");
      return;
    }
    if (mark) {
      // Argument 5 may be read only when mark is true: the PickUV row declares five arguments, 0
      // to 4, and only the MarkUVPicks row has a sixth. Its flag is cast straight to CrUVMarkMode,
      // so the enum's values must keep matching the flag's.
      MarkUVPicks(doc, picked, picks, static_cast<CrUVMarkMode>(step.At(5).integer));
      if (CrErrorSet()) return;
    }
    // The answer is the same with or without marking: the picked mesh's path, then the number of
    // picks.
    step.Answer(PathText(doc, picked) + " " + std::to_string(picks.GetCount()));
  });
}

// The swept cut of one mesh: the polyline's points in document space, each swept along
// the direction, which also gives the side the kept piece reaches furthest against. The
// points' x and y are the ribbon's flat coordinates.
void CutAndKeepPartStep(StepContext& step) {
  CrMMeshObj* mesh = step.Mesh(0);
  if (!mesh) return;
  // Refused before any array is built or the mesh is touched.
  if (mesh->IsBoneObject()) {
    step.Refuse("a skeleton's body is bound to its bones vertex for vertex and is not cut");
    return;
  }
  const CrVec3 dir = step.At(1).point;
  CrMVec3Array flat, nearPoints, farPoints;
  for (const CrVec3& p : step.At(5).points) {
    // The three arrays stay parallel, one entry in each per point. With direction (0,0,5), the
    // point (1,2,3) gives flat (1,2,0), near (1,2,3) and far (1,2,8). If an entry cannot be added,
    // the step ends with the mesh still uncut.
    if (!flat.AddOrFail({p.x, p.y, 0.0}) || !nearPoints.AddOrFail(p) || !farPoints.AddOrFail(CrVecAdd(p, dir))) return;
  }
  CrMatrix fromDocument;
  // The points were given in document space, so the cut also needs the matrix that relates the
  // mesh to that space.
  GetObjectDocTransform(step.Document(), mesh, nullptr, &fromDocument);
  CrMBoolean cut;
  cut.CutAndKeepPart(mesh, &flat, &nearPoints, &farPoints, dir, step.At(2).integer != 0, step.At(3).integer != 0,
                     &fromDocument, step.At(4).integer != 0);
  if (CrErrorSet()) return;
  // Reached only when the cut left no error; the mesh and then the document are both told that the
  // shape changed.
  mesh->MarkShapeChanged();
  step.Document().MarkShapeChanged();
}

}  // namespace

std::span<const Operation> TextureSteps() {
  static const Operation kSteps[] = {
      {"ClearUVMarks",
       {Path("mesh"), Int("material", 0)},
       Commit::kFirst,
       [](StepContext& s) {
         // ClearUVMarks takes the meshes alone, but the material argument still matters: it
         // decides which meshes are collected, and a bad index refuses the step.
         WithTexCoordLists(
             s, [](CrMDocObj& d, const CrMMeshArray& m, const CrMPtrArray<CrMShader>&) { ClearUVMarks(d, m); });
       }},
      {"CollapseMarkedUVs",
       {Path("mesh"), Int("material", 0)},
       Commit::kFirst,
       [](StepContext& s) {
         WithTexCoordLists(s, [](CrMDocObj& d, const CrMMeshArray& m, const CrMPtrArray<CrMShader>& t) {
           CollapseMarkedUVs(d, m, t);
         });
       }},
      {"CutAndKeepPart",
       {Path("mesh"), Point("direction"), Flag("closed"), Flag("flip"), Flag("thin"), Points("point")},
       Commit::kFirst,
       CutAndKeepPartStep},
      {"FlipMarkedUVs",
       {Path("mesh"), Int("material", 0), Flag("axis")},
       Commit::kFirst,
       [](StepContext& s) {
         // Capturing s by reference holds here because WithTexCoordLists runs the lambda before it
         // returns and does not store it. The axis flag is cast directly, so CrUVAxis must keep
         // its values in line with 0 and 1.
         WithTexCoordLists(s, [&](CrMDocObj& d, const CrMMeshArray& m, const CrMPtrArray<CrMShader>& t) {
           FlipMarkedUVs(d, static_cast<CrUVAxis>(s.At(2).integer), m, t);
         });
       }},
      {"HasUVOutOfRange", {Path("mesh"), Int("material", 0)}, Commit::kFirst, HasUVOutOfRangeStep},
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
           // Arguments 2 and 3 form one corner and 4 and 5 the other, passed on in the order
           // given, with no sorting here. Toggling is on only when the last argument is exactly 1.
           MarkUVsInRect(d, {s.At(2).decimal, s.At(3).decimal}, {s.At(4).decimal, s.At(5).decimal},
                         s.At(6).integer == 1, m, t);
         });
       }},
      {"MarkedUVCentre",
       {Path("mesh"), Int("material", 0)},
       Commit::kNo,
       [](StepContext& s) {
         WithTexCoordLists(s, [&](CrMDocObj& d, const CrMMeshArray& m, const CrMPtrArray<CrMShader>& t) {
           const CrUVPoint centre = MarkedUVCentre(d, m, t);
           // The centre is only meaningful if the command succeeded, so the error state is tested
           // before it is turned into text.
           if (!CrErrorSet()) s.Answer(UVText(centre.u, centre.v));
         });
       }},
      {"OffsetUVs",
       {Path("mesh"), Int("material", 0), Decimal("u"), Decimal("v")},
       Commit::kFirst,
       [](StepContext& s) {
         WithTexCoordLists(s, [&](CrMDocObj& d, const CrMMeshArray& m, const CrMPtrArray<CrMShader>& t) {
           OffsetUVs(d, {s.At(2).decimal, s.At(3).decimal}, nullptr, nullptr, m, t);
         });
       }},
      {"PickUV",
       {Path("mesh"), Int("material", 0), Decimal("u"), Decimal("v"), Decimal("radius")},
       Commit::kNo,
       [](StepContext& s) { PickUVStep(s, false); }},
      {"RotateUVs",
       {Path("mesh"), Int("material", 0), Decimal("angle")},
       Commit::kFirst,
       [](StepContext& s) {
         WithTexCoordLists(s, [&](CrMDocObj& d, const CrMMeshArray& m, const CrMPtrArray<CrMShader>& t) {
           RotateUVs(d, s.At(2).decimal, m, t);
         });
       }},
      {"ScaleUVs",
       {Path("mesh"), Int("material", 0), Decimal("u"), Decimal("v")},
       Commit::kFirst,
       [](StepContext& s) {
         WithTexCoordLists(s, [&](CrMDocObj& d, const CrMMeshArray& m, const CrMPtrArray<CrMShader>& t) {
           ScaleUVs(d, s.At(2).decimal, s.At(3).decimal, m, t);
         });
       }},
      {"SelectFromUVMarks",
       {Path("mesh"), Int("material", 0)},
       Commit::kNo,
       [](StepContext& s) {
         WithTexCoordLists(s, [](CrMDocObj& d, const CrMMeshArray& m, const CrMPtrArray<CrMShader>& t) {
           SelectFromUVMarks(d, m, t);
         });
       }},
      {"SplitMarkedUVs",
       {Path("mesh"), Int("material", 0)},
       Commit::kFirst,
       [](StepContext& s) {
         WithTexCoordLists(
             s, [](CrMDocObj& d, const CrMMeshArray& m, const CrMPtrArray<CrMShader>& t) { SplitMarkedUVs(d, m, t); });
       }},
      // The shapes are kept by the bone object for a later FitEndSections of the same run.
  };
  return kSteps;
}

}  // namespace doccmd
