/*
 * Keeps one global working material that the setters edit and the getters read, together with the
 * mesh and shader it was last exchanged with. Those two pointers are only remembered, never
 * deleted here, and changing the colours or the image clears them because the material then no
 * longer matches its source. Methods that need a material go through EnsureMaterial, which may
 * fail; the const getters cope with a null one instead. Image queries also depend on
 * gEngine.textureSwitch.
 */
#include "engine/model/CrMCurrentMaterial.h"

#include <cstring>
#include <utility>

#include "engine/base/EngineGlobals.h"
#include "engine/image/CrBitmap.h"
#include "engine/image/CrImage.h"
#include "engine/model/CrMShader.h"
#include "platform/Clipboard.h"

CrMCurrentMaterial gCurrentMaterial;

CrMCurrentMaterial::CrMCurrentMaterial() : material_(new CrMShader) {}

CrMCurrentMaterial::~CrMCurrentMaterial() {
  DeleteMaterial();
  ForgetMaterialSource();
}

CrMShader* CrMCurrentMaterial::EnsureMaterial() {
  // After DeleteMaterial the material is made again on first need. A failure already recorded is
  // kept, and callers must still test the result for null.
  if (!material_) {
    material_ = new CrMShader;
    if (!material_ && !CrFailed()) CrSetNoMemory();
  }
  return material_;
}

void CrMCurrentMaterial::ForgetMaterialSource() {
  materialSourceObject_ = nullptr;
  materialSourceShader_ = nullptr;
}

void CrMCurrentMaterial::PickUpMaterial(CrMMeshObj* mesh, CrMShader* shader) {
  if (!EnsureMaterial()) return;
  material_->CopyToKeepOwner(shader);
  materialSourceObject_ = mesh;
  materialSourceShader_ = shader;
}

void CrMCurrentMaterial::TakeMaterialFrom(CrMMeshObj* mesh, CrMShader* shader) {
  if (!EnsureMaterial()) return;
  // The current image is freed before the copy; PickUpMaterial makes the same call with receiver
  // and argument exchanged and frees nothing.
  material_->FreeImage();
  ForgetMaterialSource();
  shader->CopyToKeepOwner(material_);
  materialSourceObject_ = mesh;
  materialSourceShader_ = shader;
}

void CrMCurrentMaterial::SetMaterial(double ar, double ag, double ab, double br, double bg, double bb, double specular,
                                     double alpha, const double* bands) {
  if (!EnsureMaterial()) return;
  CrMShader& m = *material_;
  m.ambientColour[0] = ar;
  m.ambientColour[1] = ag;
  m.ambientColour[2] = ab;
  m.diffuseColour[0] = br;
  m.diffuseColour[1] = bg;
  m.diffuseColour[2] = bb;
  m.specularLevel = specular;
  m.alpha = alpha;
  ForgetMaterialSource();
  // Without bands only the mode is switched off; the stored band colours stay.
  if (!bands) {
    m.bandMode = 0;
    return;
  }
  // bands holds seven values: a switch, three dark and three bright components. A switch of 0.0 or
  // more turns the mode on, so the 1.0 or -1.0 that GetMaterial writes reads back as the same
  // mode.
  m.bandMode = bands[0] >= 0.0 ? 1 : 0;
  for (int i = 0; i < 3; ++i) {
    m.darkBand[i] = bands[1 + i];
    m.brightBand[i] = bands[4 + i];
  }
}

void CrMCurrentMaterial::GetMaterial(double* ar, double* ag, double* ab, double* br, double* bg, double* bb,
                                     double* specular, double* alpha, double* bands) {
  if (!EnsureMaterial()) return;
  const CrMShader& m = *material_;
  *ar = m.ambientColour[0];
  *ag = m.ambientColour[1];
  *ab = m.ambientColour[2];
  *br = m.diffuseColour[0];
  *bg = m.diffuseColour[1];
  *bb = m.diffuseColour[2];
  *specular = m.specularLevel;
  *alpha = m.alpha;
  if (!bands) return;
  bands[0] = m.bandMode != 0 ? 1.0 : -1.0;
  for (int i = 0; i < 3; ++i) {
    bands[1 + i] = m.darkBand[i];
    bands[4 + i] = m.brightBand[i];
  }
}

void CrMCurrentMaterial::ResetMaterial() {
  CrMShader* defaults = new CrMShader;
  if (!defaults) {
    if (!CrFailed()) CrSetNoMemory();
    return;
  }
  SetMaterial(defaults->ambientColour[0], defaults->ambientColour[1], defaults->ambientColour[2],
              defaults->diffuseColour[0], defaults->diffuseColour[1], defaults->diffuseColour[2],
              defaults->specularLevel, defaults->alpha, nullptr);
  // SetMaterial leaves the image alone, so it is freed here; material_ is still null if
  // SetMaterial could not make one.
  if (material_) material_->FreeImage();
  ForgetMaterialSource();
  delete defaults;
}

void CrMCurrentMaterial::SetMaterialImage(const CrImage* image, int32_t kind) {
  ForgetMaterialSource();
  if (!EnsureMaterial()) return;
  if (!image) {
    material_->FreeImage();
    return;
  }
  material_->SetImage(*image);
  if (CrFailed()) return;
  // For kind 4 an opaque material becomes slightly transparent: alpha 1.0 turns into 0.99, while
  // 0.5 stays.
  if (kind == 4 && !(material_->alpha < 0.99999999)) material_->alpha = 0.99;
}

void CrMCurrentMaterial::SetMaterialAlphaMap(const CrImage* map) {
  if (!map || !EnsureMaterial()) return;
  material_->SetAlphaMap(*map);
  ForgetMaterialSource();
}

bool CrMCurrentMaterial::GetMaterialImage(CrMImageRef* out) const {
  // True does not promise pixels: the pointer handed out may be null, which HasMaterialImage
  // tests.
  if (gEngine.textureSwitch == 0 || !material_) return false;
  *out = {material_->imageWidth, material_->imageHeight, material_->pixels};
  return true;
}

bool CrMCurrentMaterial::HasMaterialImage() const {
  return material_ && gEngine.textureSwitch != 0 && material_->pixels;
}

double CrMCurrentMaterial::GetMaterialOpacity() const { return material_ ? material_->alpha : 1.0; }

double CrMCurrentMaterial::GetMaterialOpacityAndImage(CrMImageRef* out) const {
  // Without an image, out is left untouched, so the caller must initialise it.
  if (HasMaterialImage()) *out = {material_->imageWidth, material_->imageHeight, material_->pixels};
  return GetMaterialOpacity();
}

void CrMCurrentMaterial::CopyMaterialImageToClipboard() {
  if (gEngine.textureSwitch == 0 || !HasMaterialImage()) return;
  const int32_t w = material_->imageWidth;
  const int32_t h = material_->imageHeight;
  // The texture's rows run bottom-up, a picture's top-down.
  CrImage image;
  if (!image.Allocate(w, h)) return;
  const std::size_t rowBytes = static_cast<std::size_t>(w) * 4;
  // With h = 3, picture row 0 takes texture row 2 and picture row 2 takes texture row 0.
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

void CrMCurrentMaterial::DeleteMaterial() {
  delete material_;
  // Null lets EnsureMaterial build a new material and makes GetMaterialOpacity answer 1.0. The
  // source pointers are not cleared here, so the destructor does that separately.
  material_ = nullptr;
}
