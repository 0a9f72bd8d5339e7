#pragma once
// The mesh object (kind 4): one winged-edge triangle mesh with its vertices, lines,
// faces, materials and element groups. The bone object derives from it and keeps kind 4.
//
// Incomplete: this holds only what the object factory, the group object and the element
// classes need of a mesh so far: the kind, the mirrored flag that a mesh answers as its
// extra flag, copying and cloning of the object part, reversing the orientation, and the
// element lists with the factories that make elements into them. Copying does not copy
// elements yet, nothing is drawn, the box is empty and reversing turns nothing. Reading a
// mesh record is not built: Read records a damaged file instead of pretending to read the
// mesh, and Write records a failure instead of writing a record that could not be read
// back.
#include <cstdint>

#include "engine/base/CrMUtils.h"
#include "engine/model/CrMElemList.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMGroup.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMObject.h"
#include "engine/model/CrMShader.h"
#include "engine/model/CrMVertex.h"

class CrMMeshObj : public CrMObject {
 public:
  // Kind 4, edit state 1 (created), empty element lists. When the lists cannot be made,
  // no memory is recorded and the caller deletes the mesh.
  CrMMeshObj();
  // Deletes the elements with their lists.
  ~CrMMeshObj() override;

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

  // The lists of the live elements of each kind, and of the elements removed or backed up
  // in the current edit step; every element made here keeps a pointer to the removed list
  // of its kind. The mesh owns the lists and their elements.
  CrMElemList<CrMVertex>* VertexList() const { return vertices_; }
  CrMElemList<CrMLine>* LineList() const { return lines_; }
  CrMElemList<CrMFace>* FaceList() const { return faces_; }
  CrMElemList<CrMShader>* ShaderList() const { return shaders_; }
  CrMElemList<CrMGroup>* GroupList() const { return groups_; }
  CrMElemList<CrMVertex>* RemovedVertices() const { return removedVertices_; }
  CrMElemList<CrMLine>* RemovedLines() const { return removedLines_; }
  CrMElemList<CrMFace>* RemovedFaces() const { return removedFaces_; }
  CrMElemList<CrMShader>* RemovedShaders() const { return removedShaders_; }
  CrMElemList<CrMGroup>* RemovedGroups() const { return removedGroups_; }

  // Element factories: each makes one element with the removed list of its kind and pushes
  // it at the front of its live list. Null with no memory recorded when it cannot be made.
  // A vertex at p.
  CrMVertex* NewVertexAt(const CrVec3& p);
  // A line from a to b between the given wings (null: the line itself).
  CrMLine* NewLineBetween(CrMVertex* a, CrMVertex* b, CrMLine* wingBeforeA, CrMLine* wingAfterA, CrMLine* wingAfterB,
                          CrMLine* wingBeforeB);
  // The face v0, v1, v2; missing sides are made and pushed on the line list. Null with the
  // failure recorded (topology conflict or no memory); the mesh is then unchanged.
  CrMFace* NewFaceFromVertices(CrMVertex* v0, CrMVertex* v1, CrMVertex* v2, CrMShader* shader);
  // The face closing three lines that follow each other (CrMFace::CanCloseFace).
  CrMFace* NewFaceFromLines(CrMLine* l0, CrMLine* l1, CrMLine* l2, CrMShader* shader);
  // A material with the default values.
  CrMShader* NewShader();
  CrMGroup* NewGroup();

 protected:
  // The new object of Clone; a bone object makes a bone object.
  virtual CrMMeshObj* NewOfSameClass() const { return new CrMMeshObj; }

  uint8_t mirrored_ = 0;
  CrMElemList<CrMVertex>* vertices_ = nullptr;
  CrMElemList<CrMLine>* lines_ = nullptr;
  CrMElemList<CrMFace>* faces_ = nullptr;
  CrMElemList<CrMShader>* shaders_ = nullptr;
  CrMElemList<CrMGroup>* groups_ = nullptr;
  CrMElemList<CrMVertex>* removedVertices_ = nullptr;
  CrMElemList<CrMLine>* removedLines_ = nullptr;
  CrMElemList<CrMFace>* removedFaces_ = nullptr;
  CrMElemList<CrMShader>* removedShaders_ = nullptr;
  CrMElemList<CrMGroup>* removedGroups_ = nullptr;
};
