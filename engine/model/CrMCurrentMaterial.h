#pragma once
// The current material: the one material of the process that every face shader made by
// the modelling operations picks up, with the mesh and shader that last gave or received
// it (a cache of pointers, never an ownership: a mesh that deletes the shader, or is
// deleted, makes the source forgotten first).
//
// Failures follow the engine convention: no memory records (2, 1) unless a failure is
// already recorded; nothing throws.
#include <cstdint>

class CrImage;
class CrMMeshObj;
class CrMShader;

// A material's texture as the buffer hands it out: rows bottom-up, 4 bytes R, G, B, A.
struct CrMImageRef {
  int32_t width;
  int32_t height;
  const uint8_t* pixels;
};

class CrMCurrentMaterial {
 public:
  // A default material (none when memory runs out).
  CrMCurrentMaterial();
  ~CrMCurrentMaterial();
  CrMCurrentMaterial(const CrMCurrentMaterial&) = delete;
  CrMCurrentMaterial& operator=(const CrMCurrentMaterial&) = delete;

  // The shader of mesh takes the current material (all values, and the texture while
  // the texture switch is on); mesh and shader become the material source.
  void PickUpMaterial(CrMMeshObj* mesh, CrMShader* shader);
  // The current material becomes a copy of shader (its own texture dropped first); mesh
  // and shader become the material source.
  void TakeMaterialFrom(CrMMeshObj* mesh, CrMShader* shader);
  void ForgetMaterialSource();
  CrMMeshObj* GetMaterialSourceObject() const { return materialSourceObject_; }
  CrMShader* GetMaterialSourceShader() const { return materialSourceShader_; }

  // Colour A, colour B, specular level and alpha; bands null (band mode 0) or seven
  // values: the first >= 0 turns band mode on, then the dark and the bright band colour.
  void SetMaterial(double ar, double ag, double ab, double br, double bg, double bb, double specular, double alpha,
                   const double* bands);
  // The same values out; with bands, the first is 1.0 for band mode on and -1.0 for off.
  void GetMaterial(double* ar, double* ag, double* ab, double* br, double* bg, double* bb, double* specular,
                   double* alpha, double* bands);
  // The default colours, specular level and alpha, band mode 0 (the band colours stay),
  // no texture.
  void ResetMaterial();
  // With an image: it becomes the material's texture, fitted to a texture size; kind 4
  // then makes an opaque material slightly translucent (alpha 0.99). Without one the
  // texture is dropped.
  void SetMaterialImage(const CrImage* image, int32_t kind);
  // A grey picture as the material's transparency; null does nothing.
  void SetMaterialAlphaMap(const CrImage* map);
  // The texture; false (out untouched) when the texture switch is off or there is no
  // material. out->pixels is null for a material without texture.
  bool GetMaterialImage(CrMImageRef* out) const;
  // A material exists, the texture switch is on and it has pixels.
  bool HasMaterialImage() const;
  // The alpha (1.0 when there is no material).
  double GetMaterialOpacity() const;
  // The alpha; out is written only while the texture switch is on and there are pixels.
  double GetMaterialOpacityAndImage(CrMImageRef* out) const;
  // While the texture switch is on, puts the texture on the system clipboard as a 24-bit
  // picture. A material without pixels leaves the clipboard as it was.
  void CopyMaterialImageToClipboard();
  void DeleteMaterial();
  CrMShader* GetMaterialShader() const { return material_; }

 private:
  // The material, made first when there is none; null with (2, 1) recorded.
  CrMShader* EnsureMaterial();

  CrMShader* material_ = nullptr;
  CrMMeshObj* materialSourceObject_ = nullptr;
  CrMShader* materialSourceShader_ = nullptr;
};

extern CrMCurrentMaterial gCurrentMaterial;
