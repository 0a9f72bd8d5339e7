#pragma once
// The mesh object (kind 4): one winged-edge triangle mesh with its vertices, lines,
// faces, materials and element groups. The bone object derives from it and keeps kind 4.
//
// Incomplete: this holds only what the object factory and the group object need of a
// mesh so far: the kind, the mirrored flag that a mesh answers as its extra flag, copying
// and cloning, and reversing the orientation. It has no elements yet, so it draws nothing,
// its box is empty and reversing has nothing to turn. Reading a mesh record is not built:
// Read records a damaged file instead of pretending to read the mesh, and Write records a
// failure instead of writing a record that could not be read back.
#include <cstdint>

#include "engine/model/CrMObject.h"

class CrMMeshObj : public CrMObject {
 public:
  // Kind 4, edit state 1 (created).
  CrMMeshObj();
  ~CrMMeshObj() override = default;

  void CopyTo(CrMObject* dst) override;
  CrMObject* Clone() override;
  void Read(CrQFile* file) override;
  void Write(CrQFile* file) override;
  // A mirrored mesh models one half of a symmetric shape.
  bool GetExtraFlag() override { return IsMirrored(); }

  virtual bool IsMirrored() const { return mirrored_ != 0; }
  virtual void SetMirrored(uint8_t mirrored) { mirrored_ = mirrored; }
  // Exchanges the ends and wing lines of every line and the first two texture
  // coordinates of every textured face.
  virtual void ReverseOrientation();

 protected:
  // The new object of Clone; a bone object makes a bone object.
  virtual CrMMeshObj* NewOfSameClass() const { return new CrMMeshObj; }

  uint8_t mirrored_ = 0;
};
