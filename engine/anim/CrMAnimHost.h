#pragma once
// The document as the animation code sees it. Animations sit below the document, which
// owns and reads its animation list; what the keys and the list's operations ask of the
// document (its objects by index, the animation state words, selection, collection of
// meshes and morph names, the display-cache flags) comes through this interface, which
// the document hands out (its animation host).
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/bone/CrMPose.h"
#include "engine/model/CrMMorph.h"

class CrMMeshObj;
class CrMObject;

using CrMObjectArray = CrMPtrArray<CrMObject>;
using CrMMeshArray = CrMPtrArray<CrMMeshObj>;

class CrMAnimHost {
 public:
  virtual ~CrMAnimHost() = default;

  // The objects that animations name by index: the document's direct children.
  virtual int32_t GetAnimObjectCount() const = 0;
  virtual CrMObject* GetAnimObject(int32_t index) const = 0;

  // The current animation, frame and third state word of the document record.
  virtual void SetAnimIndex(int32_t index) = 0;
  virtual int32_t GetAnimIndex() const = 0;
  virtual int32_t GetAnimValue() const = 0;
  virtual void SetAnimValue(int32_t value) = 0;
  virtual void SetAnimValueC(int32_t value) = 0;
  virtual int32_t GetAnimValueC() const = 0;

  virtual void CollectMeshObjects(CrMObject* root, CrMMeshArray* meshes) = 0;
  virtual void CollectSelectedObjects(CrMObjectArray* objects) = 0;
  virtual void SetAllSelected(uint8_t flag) = 0;
  virtual void SetDisplayCacheFlags(uint8_t a, uint8_t b, uint8_t c) = 0;

  // Poses the characters whose skeletons the record fits (object: that one only), standing
  // as ground says. Answers 0 or the no-fit codes of the document.
  virtual int32_t ApplyPose(const CrMPose& pose, CrMObject* object, CrPoseGround ground) = 0;

  // The shapes of a morph target with their weights, and its reset (the document's morph
  // commands, on the meshes of scope).
  virtual void ApplyShapes(const char* name, const CrMPtrArray<const char>& shapes, const CrMDoubleArray& weights,
                           CrMorphScope scope) = 0;
  virtual void ResetMorphSet(const char* name, CrMorphScope scope) = 0;

  virtual CrMMorph* FindMorph(const char* setName, const char* shapeName) const = 0;
  virtual void CollectMorphNames(CrMPtrArray<const char>* names, bool ordered, CrMPtrArray<const char>* setNames,
                                 CrMPtrArray<const char>* shapeNames, CrMDoubleArray* weights) = 0;
  virtual void CollectShapeNames(const char* setName, CrMPtrArray<const char>* names) const = 0;
};
