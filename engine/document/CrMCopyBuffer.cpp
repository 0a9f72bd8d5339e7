#include "engine/document/CrMCopyBuffer.h"

#include <cstring>
#include <utility>

#include "engine/gl/CrBitmap.h"
#include "engine/gl/CrImage.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMPose.h"
#include "engine/model/CrMElementPool.h"
#include "engine/model/CrMObject.h"
#include "engine/model/CrMShader.h"
#include "platform/Clipboard.h"

CrMCopyBuffer gCopyBuffer;

CrMCopyBuffer::CrMCopyBuffer() : material_(new CrMShader) {}

CrMCopyBuffer::~CrMCopyBuffer() {
  DeleteMaterial();
  ForgetMaterialSource();
  Clear();
  // The saved objects are the buffer's as much as the held ones.
  ClearSavedSet();
  CrCompactElementPools();
}

void CrMCopyBuffer::DeleteSet(CrMPtrArray<CrMObject>* objects, CrMPose** pose, CrMMorphList** morphs) {
  for (CrMObject* object : *objects) delete object;
  objects->Clear();
  delete *pose;
  *pose = nullptr;
  delete *morphs;
  *morphs = nullptr;
}

// ---- held set ----

void CrMCopyBuffer::Clear() { DeleteSet(&heldObjects_, &heldPose_, &heldMorphs_); }

void CrMCopyBuffer::SetHeldPose(CrMPose* pose) {
  if (pose == heldPose_) return;
  delete heldPose_;
  heldPose_ = pose;
}

void CrMCopyBuffer::SetHeldMorphs(CrMMorphList* morphs) {
  if (morphs == heldMorphs_) return;
  delete heldMorphs_;
  heldMorphs_ = morphs;
}

void CrMCopyBuffer::AddHeldObject(CrMObject* object) {
  if (!heldObjects_.Add(object) && !CrFailed()) CrSetNoMemory();
}

void CrMCopyBuffer::AppendHeldObjectsTo(CrMPtrArray<CrMObject>* array) const {
  for (CrMObject* object : heldObjects_) {
    if (!array->Add(object)) {
      if (!CrFailed()) CrSetNoMemory();
      return;
    }
  }
}

// ---- saved set ----
// The sets change places by handing their arrays over, which cannot run out of memory.

void CrMCopyBuffer::SaveHeldSet() {
  ClearSavedSet();
  savedObjects_ = std::move(heldObjects_);
  savedPose_ = std::exchange(heldPose_, nullptr);
  savedMorphs_ = std::exchange(heldMorphs_, nullptr);
}

void CrMCopyBuffer::RestoreHeldSet() {
  Clear();
  heldObjects_ = std::move(savedObjects_);
  heldPose_ = std::exchange(savedPose_, nullptr);
  heldMorphs_ = std::exchange(savedMorphs_, nullptr);
}

void CrMCopyBuffer::ClearSavedSet() { DeleteSet(&savedObjects_, &savedPose_, &savedMorphs_); }

// ---- current material ----

CrMShader* CrMCopyBuffer::EnsureMaterial() {
  if (!material_) {
    material_ = new CrMShader;
    if (!material_ && !CrFailed()) CrSetNoMemory();
  }
  return material_;
}

void CrMCopyBuffer::ForgetMaterialSource() {
  materialSourceObject_ = nullptr;
  materialSourceShader_ = nullptr;
}

void CrMCopyBuffer::PickUpMaterial(CrMMeshObj* mesh, CrMShader* shader) {
  if (!EnsureMaterial()) return;
  material_->CopyToKeepOwner(shader);
  materialSourceObject_ = mesh;
  materialSourceShader_ = shader;
}

void CrMCopyBuffer::TakeMaterialFrom(CrMMeshObj* mesh, CrMShader* shader) {
  if (!EnsureMaterial()) return;
  material_->FreeImage();
  ForgetMaterialSource();
  shader->CopyToKeepOwner(material_);
  materialSourceObject_ = mesh;
  materialSourceShader_ = shader;
}

void CrMCopyBuffer::SetMaterial(double ar, double ag, double ab, double br, double bg, double bb, double specular,
                                double alpha, const double* bands) {
  if (!EnsureMaterial()) return;
  CrMShader& m = *material_;
  m.colourA[0] = ar;
  m.colourA[1] = ag;
  m.colourA[2] = ab;
  m.colourB[0] = br;
  m.colourB[1] = bg;
  m.colourB[2] = bb;
  m.specularLevel = specular;
  m.alpha = alpha;
  ForgetMaterialSource();
  if (!bands) {
    m.bandMode = 0;
    return;
  }
  m.bandMode = bands[0] >= 0.0 ? 1 : 0;
  for (int i = 0; i < 3; ++i) {
    m.darkBand[i] = bands[1 + i];
    m.brightBand[i] = bands[4 + i];
  }
}

void CrMCopyBuffer::GetMaterial(double* ar, double* ag, double* ab, double* br, double* bg, double* bb,
                                double* specular, double* alpha, double* bands) {
  if (!EnsureMaterial()) return;
  const CrMShader& m = *material_;
  *ar = m.colourA[0];
  *ag = m.colourA[1];
  *ab = m.colourA[2];
  *br = m.colourB[0];
  *bg = m.colourB[1];
  *bb = m.colourB[2];
  *specular = m.specularLevel;
  *alpha = m.alpha;
  if (!bands) return;
  bands[0] = m.bandMode != 0 ? 1.0 : -1.0;
  for (int i = 0; i < 3; ++i) {
    bands[1 + i] = m.darkBand[i];
    bands[4 + i] = m.brightBand[i];
  }
}

void CrMCopyBuffer::ResetMaterial() {
  CrMShader* defaults = new CrMShader;
  if (!defaults) {
    if (!CrFailed()) CrSetNoMemory();
    return;
  }
  SetMaterial(defaults->colourA[0], defaults->colourA[1], defaults->colourA[2], defaults->colourB[0],
              defaults->colourB[1], defaults->colourB[2], defaults->specularLevel, defaults->alpha, nullptr);
  if (material_) material_->FreeImage();
  ForgetMaterialSource();
  delete defaults;
}

void CrMCopyBuffer::SetMaterialImage(const CrImage* image, int32_t kind) {
  ForgetMaterialSource();
  if (!EnsureMaterial()) return;
  if (!image) {
    material_->FreeImage();
    return;
  }
  material_->SetImage(*image);
  if (CrFailed()) return;
  if (kind == 4 && !(material_->alpha < 0.99999999)) material_->alpha = 0.99;
}

void CrMCopyBuffer::SetMaterialAlphaMap(const CrImage* map) {
  if (!map || !EnsureMaterial()) return;
  material_->SetAlphaMap(*map);
  ForgetMaterialSource();
}

bool CrMCopyBuffer::GetMaterialImage(CrMImageRef* out) const {
  if (gEngine.textureSwitch == 0 || !material_) return false;
  *out = {material_->imageWidth, material_->imageHeight, material_->pixels};
  return true;
}

bool CrMCopyBuffer::HasMaterialImage() const {
  return material_ && gEngine.textureSwitch != 0 && material_->pixels;
}

double CrMCopyBuffer::GetMaterialOpacity() const { return material_ ? material_->alpha : 1.0; }

double CrMCopyBuffer::GetMaterialOpacityAndImage(CrMImageRef* out) const {
  if (HasMaterialImage()) *out = {material_->imageWidth, material_->imageHeight, material_->pixels};
  return GetMaterialOpacity();
}

void CrMCopyBuffer::CopyMaterialImageToClipboard() {
  if (gEngine.textureSwitch == 0 || !HasMaterialImage()) return;
  const int32_t w = material_->imageWidth;
  const int32_t h = material_->imageHeight;
  // The texture's rows run bottom-up, a picture's top-down.
  CrImage image;
  if (!image.Allocate(w, h)) return;
  const std::size_t rowBytes = static_cast<std::size_t>(w) * 4;
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(image.pixels + static_cast<std::size_t>(y) * rowBytes,
                material_->pixels + static_cast<std::size_t>(h - 1 - y) * rowBytes, rowBytes);
  platform::Bitmap bitmap;
  if (!CrDrawImageToBitmap(&image, &bitmap, w, h)) {
    if (!CrFailed()) CrSetNoMemory();
    return;
  }
  platform::PutBitmapOnClipboard(std::move(bitmap));
}

void CrMCopyBuffer::DeleteMaterial() {
  delete material_;
  material_ = nullptr;
}
