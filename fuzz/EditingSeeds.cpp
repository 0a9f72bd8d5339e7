#include "fuzz/EditingSeeds.h"

#include <memory>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/MorphCommands.h"
#include "engine/document/commands/Primitives.h"
#include "engine/document/commands/SkinCommands.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMMorph.h"
#include "engine/model/CrMShader.h"
#include "engine/model/CrMVertex.h"
#include "fuzz/SampleWork.h"
#include "tests/support/CharacterBuilder.h"

namespace {

// Adds primitive objects of the given kinds along x, each of `count` segments round.
void AddPrimitives(CrMDocObj& doc, std::initializer_list<int32_t> kinds, double x0) {
  double x = x0;
  for (const int32_t kind : kinds) {
    AddPrimitiveObject(doc, {x, 0, 0}, static_cast<PrimitiveKind>(kind), GuideAxis::kY, 6, nullptr, 0);
    x += 3.0;
  }
}

void BuildPrimitives(CrMDocObj& doc) {
  // Box, sphere, cylinder, cone, rectangle, disc; the half box is whole here, as the
  // document is not mirrored.
  AddPrimitives(doc, {2, 9, 7, 5, 1, 11, 4}, -9.0);
  doc.SetPartCount(2);
  doc.SetPartName(1, "Second");
  if (doc.GetChildCount() > 2) doc.GetChild(2)->SetPartIndex(1);
}

// A square mesh of side 1 at (x, 0, 0) with one material.
void AddSquare(CrMDocObj& doc, double x) {
  auto* mesh = new CrMMeshObj;
  doc.AddChild(mesh);
  CrMShader* shader = mesh->NewShader();
  CrMVertex* v[4] = {mesh->NewVertexAt({x, 0, 0}), mesh->NewVertexAt({x + 1, 0, 0}), mesh->NewVertexAt({x + 1, 1, 0}),
                     mesh->NewVertexAt({x, 1, 0})};
  mesh->NewFaceFromVertices(v[0], v[1], v[2], shader);
  mesh->NewFaceFromVertices(v[0], v[2], v[3], shader);
  mesh->ClearElementSelection();
}

void BuildMirrored(CrMDocObj& doc) {
  doc.SetMirrorFlag(1);
  // Half box, half sphere, half cylinder and half rectangle on the plane; a whole box and
  // cone beside it.
  AddPrimitives(doc, {4, 10, 8, 3, 2, 5}, -12.0);
}

// A 3 x 3 grid of squares in z = 0 whose texture coordinates follow the position, with a
// 64 x 64 texture of its own; morph targets "smile" (the middle row and the top) and
// "wink" (one corner, with a material of its own), and shapes of both.
void BuildMorphTargets(CrMDocObj& doc) {
  auto* mesh = new CrMMeshObj;
  doc.AddChild(mesh);
  CrMShader* shader = mesh->NewShader();
  if (!shader) return;
  constexpr int32_t kSide = 64;
  shader->pixels = static_cast<uint8_t*>(CrAlloc(kSide * kSide * 4));
  if (!shader->pixels) return;
  shader->imageWidth = shader->imageHeight = kSide;
  for (int32_t i = 0; i < kSide * kSide * 4; ++i) shader->pixels[i] = static_cast<uint8_t>(i * 5 + 3);
  constexpr int32_t kCells = 3;
  CrMVertex* v[kCells + 1][kCells + 1] = {};
  for (int32_t y = 0; y <= kCells; ++y)
    for (int32_t x = 0; x <= kCells; ++x) v[y][x] = mesh->NewVertexAt({double(x), double(y), 0});
  for (int32_t y = 0; y < kCells; ++y)
    for (int32_t x = 0; x < kCells; ++x) {
      CrMVertex* corners[2][3] = {{v[y][x], v[y][x + 1], v[y + 1][x + 1]}, {v[y][x], v[y + 1][x + 1], v[y + 1][x]}};
      for (auto& c : corners) {
        CrMFace* face = mesh->NewFaceFromVertices(c[0], c[1], c[2], shader);
        if (!face) return;
        double uv[6];
        for (int32_t k = 0; k < 3; ++k) {
          uv[2 * k] = c[k]->position.x / kCells;
          uv[2 * k + 1] = c[k]->position.y / kCells;
        }
        face->SetTexCoords(uv);
      }
    }
  mesh->ClearElementSelection();
  mesh->EndEdit(false);

  CrMMorphSet* smile = mesh->NewMorphSet();
  CrMMorphSet* wink = mesh->NewMorphSet();
  if (!smile || !wink) return;
  smile->SetName("smile");
  uint32_t entries = 0;
  for (int32_t y = 1; y <= kCells; ++y)
    for (int32_t x = 0; x <= kCells; ++x) smile->AddEntry(entries++, v[y][x], &v[y][x]->position);
  smile->SetVectorCount(entries);
  smile->SetShader(shader);
  wink->SetName("wink");
  wink->AddEntry(0, v[0][0], &v[0][0]->position);
  wink->SetVectorCount(1);
  CrMShader own;
  own.diffuseColour[0] = 0.9;
  wink->SetShader(&own);

  // Shapes: "smile" open (the rows lifted and bowed, the texture shifted), "smile" flat,
  // "wink" shut.
  struct Shape {
    const char* set;
    const char* name;
    int32_t count;
  };
  for (const Shape& s :
       {Shape{"smile", "open", int32_t(entries)}, Shape{"smile", "flat", int32_t(entries)}, Shape{"wink", "shut", 1}}) {
    auto* morph = new CrMMorph;
    morph->SetName(s.set);
    morph->SetShapeName(s.name);
    morph->Resize(s.count);
    for (int32_t i = 0; i < s.count; ++i) {
      const CrVec3 offset = {0.0, 0.1 * (i % 4), s.name[0] == 'o' ? 0.25 : 0.0};
      morph->SetVector(i, &offset);
    }
    if (s.name[0] == 'o') {
      morph->SetInt(1);
      morph->SetRange(0.25, 0.0);
    }
    doc.MorphList()->PushFront(morph);
  }
  AssignMorphIndices(doc);
  AddSquare(doc, 5.0);
}

void Build(CrMDocObj& doc, EditingSeed kind) {
  switch (kind) {
    case EditingSeed::kPrimitives: BuildPrimitives(doc); break;
    case EditingSeed::kBoundCharacter:
      AddSampleCharacter(&doc);
      AddSquare(doc, 4.0);
      break;
    case EditingSeed::kSkinnedCylinder:
      AddChainCylinder(&doc, 0.5, 6);
      BindBoneObjects(doc);
      break;
    case EditingSeed::kMirrored: BuildMirrored(doc); break;
    case EditingSeed::kMorphTargets: BuildMorphTargets(doc); break;
  }
  // Settled as after a command: what was built is the state undo goes back to.
  if (!CrErrorSet()) doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
}

}  // namespace

const char* EditingSeedName(EditingSeed kind) {
  switch (kind) {
    case EditingSeed::kPrimitives: return "primitives";
    case EditingSeed::kBoundCharacter: return "character";
    case EditingSeed::kSkinnedCylinder: return "cylinder";
    case EditingSeed::kMirrored: return "mirrored";
    case EditingSeed::kMorphTargets: return "morphs";
  }
  return "unknown";
}

bool WriteEditingSeed(const std::string& path, EditingSeed kind) {
  CrClearError();
  auto doc = std::make_unique<CrMDocObj>();
  Build(*doc, kind);
  const bool built = !CrErrorSet();
  CrClearError();
  return built && WriteDocumentFile(path, *doc, -5);
}

std::vector<const doccmd::Operation*> EditingOperations() {
  std::vector<const doccmd::Operation*> chosen;
  for (const doccmd::Operation& operation : doccmd::Operations()) {
    bool readsFile = false;
    for (const doccmd::ArgForm& form : operation.forms) {
      const std::string label = form.label;
      readsFile = readsFile || (form.kind == doccmd::ArgKind::kName && (label == "file" || label == "features"));
    }
    if (!readsFile) chosen.push_back(&operation);
  }
  return chosen;
}
