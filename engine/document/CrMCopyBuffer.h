#pragma once
// The engine's one clipboard for model data, shared by every document and mesh of the
// process:
// - the held set: the objects last copied or cut (clones the buffer owns), with the
//   mirror flag, mode byte and unit index of the document they came from, so that a
//   paste can adapt them to the document it lands in; and a copied pose and a copied
//   morph list, each owned by the buffer;
// - the saved set: a second slot into which the held objects, pose and morph list can be
//   moved aside and from which they can be brought back;
// - the current material, which every face shader that the modelling operations make
//   picks up, with the mesh and shader that last gave or received it (a cache, never an
//   ownership);
// - a remembered copy of a document's mode pair.
//
// Failures follow the engine convention: no memory records (2, 1) and runs the error
// hook unless a failure is already recorded; nothing throws.
#include <cstdint>

#include "engine/model/CrMMorph.h"
#include "engine/base/CrMPtrArray.h"

class CrImage;
class CrMPose;
class CrMMeshObj;
class CrMObject;
class CrMShader;

// A material's texture as the buffer hands it out: rows bottom-up, 4 bytes R, G, B, A.
struct CrMImageRef {
  int32_t width;
  int32_t height;
  const uint8_t* pixels;
};

class CrMCopyBuffer {
 public:
  // Empty sets, mode pair (1, 0.5) and a default material (none when memory runs out).
  CrMCopyBuffer();
  // Deletes the material and both sets and gives the empty element-pool blocks back.
  virtual ~CrMCopyBuffer();
  CrMCopyBuffer(const CrMCopyBuffer&) = delete;
  CrMCopyBuffer& operator=(const CrMCopyBuffer&) = delete;

  // ---- held set ----

  // Deletes every held object, the held pose and the held morph list; the saved set is
  // untouched.
  void Clear();
  // The buffer takes the object over. No memory: the object stays the caller's.
  void AddHeldObject(CrMObject* object);
  // Appends the held objects in copy order; they stay the buffer's (callers insert
  // clones). Stops at a failed append.
  void AppendHeldObjectsTo(CrMPtrArray<CrMObject>* array) const;
  int32_t GetHeldObjectCount() const { return heldObjects_.Count(); }
  // The copied pose and morph list (null: none). The setters hand the new one to the
  // buffer, which deletes the one it held before.
  CrMPose* GetHeldPose() const { return heldPose_; }
  void SetHeldPose(CrMPose* pose);
  CrMMorphList* GetHeldMorphs() const { return heldMorphs_; }
  void SetHeldMorphs(CrMMorphList* morphs);

  // ---- saved set ----

  // Deletes what was saved, then moves the held objects, pose and morph list into the
  // saved set without copying them; the held set is left empty.
  virtual void SaveHeldSet();
  // Deletes the held set, then moves the saved objects, pose and morph list back.
  virtual void RestoreHeldSet();
  virtual void ClearSavedSet();
  int32_t GetSavedObjectCount() const { return savedObjects_.Count(); }
  CrMPose* GetSavedPose() const { return savedPose_; }
  CrMMorphList* GetSavedMorphs() const { return savedMorphs_; }

  // ---- facts of the source document, written by the document ----

  uint8_t copiedMirrorFlag = 0;
  uint8_t copiedModeByte = 0;
  int32_t copiedUnitIndex = 0;
  // A document's mode pair as last stored; documents load it back.
  uint8_t modePairFlag = 1;
  double modePairValue = 0.5;

  // ---- current material ----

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
  // Deletes the objects, the pose and the morph list of one set and leaves it empty.
  static void DeleteSet(CrMPtrArray<CrMObject>* objects, CrMPose** pose, CrMMorphList** morphs);

  CrMShader* material_ = nullptr;
  CrMMeshObj* materialSourceObject_ = nullptr;
  CrMShader* materialSourceShader_ = nullptr;
  CrMPtrArray<CrMObject> heldObjects_;
  CrMPose* heldPose_ = nullptr;
  CrMMorphList* heldMorphs_ = nullptr;
  CrMMorphList* savedMorphs_ = nullptr;
  CrMPose* savedPose_ = nullptr;
  CrMPtrArray<CrMObject> savedObjects_;
};

// The process's copy buffer, built before the program starts and destroyed at its end.
extern CrMCopyBuffer gCopyBuffer;
