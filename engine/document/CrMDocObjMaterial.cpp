// The document's operations over the materials of all its meshes: the texture numbering
// of a save that writes textures as files beside the document, and the two checks that
// decide how a loaded document's frames are made transparent.
#include "engine/base/CrMPtrArray.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMShader.h"

namespace {

// Alpha strictly below this is translucent; green strictly above it is full green.
constexpr double kOpaqueThreshold = 0.99999999;
// Red and blue strictly below this count as none.
constexpr double kZeroThreshold = 1e-8;
// One step of 8-bit colour below full green.
constexpr double kNudgedGreen = 254.0 / 255.0;

CrMShader* FirstShader(const CrMMeshObj* mesh) {
  return mesh->ShaderList() ? mesh->ShaderList()->First() : nullptr;
}

CrMShader* NextShader(const CrMShader* shader) { return static_cast<CrMShader*>(shader->GetNext()); }

// What the mesh answers for its live materials (those of its material list; removed ones
// and undo copies are not looked at).
bool MeshHasTranslucentShader(const CrMMeshObj* mesh) {
  for (const CrMShader* s = FirstShader(mesh); s; s = NextShader(s)) {
    // A not-a-number alpha never compares below: such a material counts as opaque.
    if (s->alpha < kOpaqueThreshold) return true;
  }
  return false;
}

void MeshNudgePureGreenShaders(CrMMeshObj* mesh) {
  for (CrMShader* s = FirstShader(mesh); s; s = NextShader(s)) {
    // One-sided tests: red or blue below zero and green above one still count.
    if (s->colourB[0] < kZeroThreshold && s->colourB[1] > kOpaqueThreshold && s->colourB[2] < kZeroThreshold)
      s->colourB[1] = kNudgedGreen;
  }
}

}  // namespace

void CrMDocObj::ClearTexturedShaderList() {
  if (gEngine.texturedShaders) gEngine.texturedShaders->Clear();
}

void CrMDocObj::CollectTexturedShaders() {
  if (gEngine.externalTextureCounter == 0 || !gEngine.texturedShaders) return;
  CrMMeshArray meshes;
  CollectMeshObjects(this, &meshes);
  if (gEngine.errorState != 0) return;
  // Equal textures (colours and picture alike) share one slot, and so one file.
  CrMPtrArray<CrMShader> distinct;
  for (CrMMeshObj* mesh : meshes) {
    for (CrMShader* s = FirstShader(mesh); s; s = NextShader(s)) {
      if (!s->HasTextureToDraw()) continue;
      int32_t slot = -1;
      for (int32_t i = 0; i < distinct.Count(); ++i) {
        if (s->Matches(*distinct[i], false)) {
          slot = i;
          break;
        }
      }
      if (slot < 0) {
        if (!distinct.AddOrFail(s)) return;
        slot = distinct.Count() - 1;
      }
      s->textureSlot = slot;
    }
  }
  CrMArray<int32_t>* list = gEngine.texturedShaders;
  list->Clear();
  for (int32_t i = 0; i < distinct.Count(); ++i) {
    if (!list->AddOrFail(-1)) return;
  }
}

bool CrMDocObj::HasTranslucentMaterial() {
  CrMMeshArray meshes;
  CollectMeshObjects(this, &meshes);
  if (gEngine.errorState != 0) return false;
  for (const CrMMeshObj* mesh : meshes)
    if (MeshHasTranslucentShader(mesh)) return true;
  return false;
}

void CrMDocObj::NudgePureGreenMaterials() {
  CrMMeshArray meshes;
  CollectMeshObjects(this, &meshes);
  if (gEngine.errorState != 0) return;
  for (CrMMeshObj* mesh : meshes) MeshNudgePureGreenShaders(mesh);
}
