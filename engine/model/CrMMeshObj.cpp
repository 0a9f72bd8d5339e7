#include "engine/model/CrMMeshObj.h"

#include <new>

#include "engine/model/CrMFace.h"
#include "engine/model/CrMGroup.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMShader.h"
#include "engine/model/CrMVertex.h"

CrMMeshObj::CrMMeshObj() {
  kind_ = kCrObjMesh;
  vertices_ = new (std::nothrow) CrMElemList<CrMVertex>;
  lines_ = new (std::nothrow) CrMElemList<CrMLine>;
  faces_ = new (std::nothrow) CrMElemList<CrMFace>;
  shaders_ = new (std::nothrow) CrMElemList<CrMShader>;
  groups_ = new (std::nothrow) CrMElemList<CrMGroup>;
  removedVertices_ = new (std::nothrow) CrMElemList<CrMVertex>;
  removedLines_ = new (std::nothrow) CrMElemList<CrMLine>;
  removedFaces_ = new (std::nothrow) CrMElemList<CrMFace>;
  removedShaders_ = new (std::nothrow) CrMElemList<CrMShader>;
  removedGroups_ = new (std::nothrow) CrMElemList<CrMGroup>;
  if (!vertices_ || !lines_ || !faces_ || !shaders_ || !groups_ || !removedVertices_ || !removedLines_ ||
      !removedFaces_ || !removedShaders_ || !removedGroups_)
    CrSetNoMemory();
}

CrMMeshObj::~CrMMeshObj() {
  // Element destructors free only what each element owns, so the order does not matter.
  delete lines_;
  delete vertices_;
  delete faces_;
  delete shaders_;
  delete groups_;
  delete removedLines_;
  delete removedVertices_;
  delete removedFaces_;
  delete removedShaders_;
  delete removedGroups_;
}

CrMVertex* CrMMeshObj::NewVertexAt(const CrVec3& p) {
  CrMVertex* v = new CrMVertex(p, removedVertices_);
  if (!v) {
    CrSetNoMemory();
    return nullptr;
  }
  vertices_->PushFront(v);
  return v;
}

CrMLine* CrMMeshObj::NewLineBetween(CrMVertex* a, CrMVertex* b, CrMLine* wingBeforeA, CrMLine* wingAfterA,
                                    CrMLine* wingAfterB, CrMLine* wingBeforeB) {
  CrMLine* line = new CrMLine(a, b, wingBeforeA, wingAfterA, wingAfterB, wingBeforeB, removedLines_);
  if (!line) {
    CrSetNoMemory();
    return nullptr;
  }
  lines_->PushFront(line);
  return line;
}

CrMFace* CrMMeshObj::NewFaceFromVertices(CrMVertex* v0, CrMVertex* v1, CrMVertex* v2, CrMShader* shader) {
  CrMFace* face = new CrMFace;
  if (!face) {
    CrSetNoMemory();
    return nullptr;
  }
  CrMLine* made[3];
  face->InitFromVertices(v0, v1, v2, made, shader, removedFaces_);
  if (CrFailed()) {
    delete face;
    return nullptr;
  }
  for (CrMLine* line : made) {
    if (!line) continue;
    line->SetRemovedList(removedLines_);
    lines_->PushFront(line);
  }
  faces_->PushFront(face);
  MarkShapeChanged();
  return face;
}

CrMFace* CrMMeshObj::NewFaceFromLines(CrMLine* l0, CrMLine* l1, CrMLine* l2, CrMShader* shader) {
  CrMFace* face = new CrMFace(l0, l1, l2, shader, removedFaces_);
  if (!face) {
    CrSetNoMemory();
    return nullptr;
  }
  faces_->PushFront(face);
  MarkShapeChanged();
  return face;
}

CrMShader* CrMMeshObj::NewShader() {
  CrMShader* shader = new CrMShader(removedShaders_);
  if (!shader) {
    CrSetNoMemory();
    return nullptr;
  }
  shaders_->PushFront(shader);
  return shader;
}

CrMGroup* CrMMeshObj::NewGroup() {
  CrMGroup* group = new CrMGroup(removedGroups_);
  if (!group) {
    CrSetNoMemory();
    return nullptr;
  }
  groups_->PushFront(group);
  return group;
}

void CrMMeshObj::CopyTo(CrMObject* dst) {
  CrMObject::CopyTo(dst);
  if (CrMMeshObj* mesh = dynamic_cast<CrMMeshObj*>(dst)) mesh->mirrored_ = mirrored_;
}

CrMObject* CrMMeshObj::Clone() {
  CrMMeshObj* copy = NewOfSameClass();
  if (!copy) {
    CrSetNoMemory();
    return nullptr;
  }
  CopyTo(copy);
  if (CrFailed()) {
    delete copy;
    return nullptr;
  }
  copy->SetEditState(0);
  return copy;
}

void CrMMeshObj::Read(CrQFile*) {
  // Mesh records cannot be read yet: the document that holds one cannot be loaded.
  CrSetError(kCrErrDamaged);
}

void CrMMeshObj::Write(CrQFile*) {
  // Mesh records cannot be written yet.
  CrSetError(kCrErrInternal);
}

void CrMMeshObj::ReverseOrientation() {
  // No lines and no faces yet: nothing to turn.
}
