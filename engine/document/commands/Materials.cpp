// The document's operations over the materials of all its meshes: the texture numbering
// of a save that writes textures as files beside the document, the two checks that
// decide how a loaded document's frames are made transparent, the textured-face query
// over the selection and the per-mesh extra value of the selected meshes.
#include "engine/document/commands/Materials.h"
#include "engine/base/CrMPtrArray.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMShader.h"

namespace {

CrMShader* FirstShader(const CrMMeshObj* mesh) { return mesh->ShaderList() ? mesh->ShaderList()->First() : nullptr; }

CrMShader* NextShader(const CrMShader* shader) { return static_cast<CrMShader*>(shader->GetNext()); }

}  // namespace

void ClearTexturedShaderList(CrMDocObj& doc) {
  if (gEngine.texturedShaders) gEngine.texturedShaders->Clear();
}

void CollectTexturedShaders(CrMDocObj& doc) {
  if (gEngine.externalTextureCounter == 0 || !gEngine.texturedShaders) return;
  CrMMeshArray meshes;
  doc.CollectMeshObjects(&doc, &meshes);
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

bool SelectionHasTexturedFace(CrMDocObj& doc) {
  CrMMeshArray meshes;
  CollectSelectedMeshObjects(doc, &meshes);
  if (CrErrorSet()) return false;
  if (meshes.Count() == 0) {
    CollectMeshesWithSelection(doc, &doc, &meshes);
    if (CrErrorSet()) return false;
  }
  for (CrMMeshObj* mesh : meshes) {
    mesh->BeginEdit();
    if (CrErrorSet()) return false;
    // A mesh without an element selection is selected as a whole.
    const bool wholeMesh = !mesh->HasElementSelection();
    for (CrMFace* face = mesh->FaceList()->First(); face; face = static_cast<CrMFace*>(face->GetNext())) {
      if (!wholeMesh && !face->AllLinesFlag80()) continue;
      if (face->shader && face->shader->HasTextureToDraw()) return true;
    }
  }
  return false;
}

void SetSelectedMeshesExtraValue(CrMDocObj& doc, int32_t value) {
  CrMMeshArray meshes;
  CollectSelectedMeshObjects(doc, &meshes);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : meshes) {
    mesh->BeginEdit();
    if (CrErrorSet()) return;
    mesh->SetExtraValue(value);
  }
}

bool HasTranslucentMaterial(CrMDocObj& doc) {
  CrMMeshArray meshes;
  doc.CollectMeshObjects(&doc, &meshes);
  if (CrErrorSet()) return false;
  for (const CrMMeshObj* mesh : meshes)
    if (mesh->HasTranslucentShader()) return true;
  return false;
}

void NudgePureGreenMaterials(CrMDocObj& doc) {
  CrMMeshArray meshes;
  doc.CollectMeshObjects(&doc, &meshes);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : meshes) mesh->NudgePureGreenShaders();
}
bool CountTexturedMeshes(CrMDocObj& doc, int32_t* count) {
  int32_t n = 0;
  CrMMeshArray meshes;
  doc.CollectMeshObjects(&doc, &meshes);
  if (!CrFailed()) {
    for (CrMMeshObj* mesh : meshes)
      if (mesh->CountTexturedShaders(nullptr)) ++n;
  }
  if (count) *count = n;
  return n > 0;
}
