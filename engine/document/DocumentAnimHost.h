#pragma once
// The document as its animations see it (CrMAnimHost, engine/anim/CrMAnimHost.h). The
// animation code sits below the document and reaches it only through this adapter, which
// the document owns and hands to its animation list (CrMDocObj::AnimHost): it lives and
// dies with its document, and forwards to the document's own objects, animation state,
// selection, poses and morphs.
#include <cstdint>

#include "engine/anim/CrMAnimHost.h"

class CrMDocObj;

class CrDocumentAnimHost final : public CrMAnimHost {
 public:
  explicit CrDocumentAnimHost(CrMDocObj& document) : document_(document) {}
  CrDocumentAnimHost(const CrDocumentAnimHost&) = delete;
  CrDocumentAnimHost& operator=(const CrDocumentAnimHost&) = delete;

  // The document's direct children.
  int32_t GetAnimObjectCount() const override;
  CrMObject* GetAnimObject(int32_t index) const override;

  void SetAnimIndex(int32_t index) override;
  int32_t GetAnimIndex() const override;
  int32_t GetAnimValue() const override;
  void SetAnimValue(int32_t value) override;
  void SetAnimValueC(int32_t value) override;
  int32_t GetAnimValueC() const override;

  void CollectMeshObjects(CrMObject* root, CrMMeshArray* meshes) override;
  void CollectSelectedObjects(CrMObjectArray* objects) override;
  void SetAllSelected(uint8_t flag) override;
  void SetDisplayCacheFlags(uint8_t a, uint8_t b, uint8_t c) override;

  int32_t ApplyPose(const CrMPose& pose, CrMObject* object, CrPoseGround ground) override;

  void ApplyShapes(const char* name, const CrMPtrArray<const char>& shapes, const CrMDoubleArray& weights,
                   CrMorphScope scope) override;
  void ResetMorphSet(const char* name, CrMorphScope scope) override;

  CrMMorph* FindMorph(const char* setName, const char* shapeName) const override;
  void CollectMorphNames(CrMPtrArray<const char>* names, bool ordered, CrMPtrArray<const char>* setNames,
                         CrMPtrArray<const char>* shapeNames, CrMDoubleArray* weights) override;
  void CollectShapeNames(const char* setName, CrMPtrArray<const char>* names) const override;

 private:
  CrMDocObj& document_;
};
