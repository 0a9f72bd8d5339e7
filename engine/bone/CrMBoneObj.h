#pragma once
// The bone object: a mesh whose vertices are joints and whose lines are bones, with a body
// mesh skinned to it. It keeps the mesh's kind 4 in memory and is stored with kind 6 in
// documents newer than version -4.
//
// Incomplete: this holds only what the object factory and the object record need of a
// bone object so far: it is a mesh that answers true to IsBoneObject. Its bones, skinning,
// poses and its own record sections are not built; it reads and writes only its mesh record.
#include "engine/model/CrMMeshObj.h"

class CrMBoneObj : public CrMMeshObj {
 public:
  CrMBoneObj() = default;
  ~CrMBoneObj() override = default;

  bool IsBoneObject() const override { return true; }

  // Lets the object factory make bone objects for stored kind 6. The document registers
  // it before it reads anything; a program that reads objects without a document calls it.
  static void RegisterKind();

 protected:
  CrMMeshObj* NewOfSameClass() const override { return new CrMBoneObj; }
};
