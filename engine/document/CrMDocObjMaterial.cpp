// The document's operations over the materials of all its meshes: the texture numbering
// of a save that writes textures as files beside the document, and the two checks that
// decide how a loaded document's frames are made transparent.
#include "engine/base/CrMPtrArray.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMShader.h"

namespace {

CrMShader* FirstShader(const CrMMeshObj* mesh) {
  return mesh->ShaderList() ? mesh->ShaderList()->First() : nullptr;
}

CrMShader* NextShader(const CrMShader* shader) { return static_cast<CrMShader*>(shader->GetNext()); }

}  // namespace

void CrMDocObj::ClearTexturedShaderList() {
  if (gEngine.texturedShaders) gEngine.texturedShaders->Clear();
}

void CrMDocObj::CollectTexturedShaders() {
  if (gEngine.externalTextureCounter == 0 || !gEngine.texturedShaders) return;
  CrMMeshArray meshes;
  CollectMeshObjects(this, &meshes);
  if (CrErrorSet()) return;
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
  if (CrErrorSet()) return false;
  for (const CrMMeshObj* mesh : meshes)
    if (mesh->HasTranslucentShader()) return true;
  return false;
}

void CrMDocObj::NudgePureGreenMaterials() {
  CrMMeshArray meshes;
  CollectMeshObjects(this, &meshes);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : meshes) mesh->NudgePureGreenShaders();
}
