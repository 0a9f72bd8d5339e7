#pragma once
// Checks an edit makes before it moves or scales whole objects, so that what it leaves
// reads back from a file: the reader refuses a placement that is no number, or whose way
// back is none (a scale of zero, or so small that undoing it overflows), and a vertex
// that is no number. Each records the declined notice when it answers false.
#include "engine/base/CrError.h"
#include "engine/base/CrMUtils.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMObject.h"
#include "engine/model/CrMVertex.h"

namespace placement_checks {

// Every vertex under object, carried to the document by toDocument (the object's own
// placement within the document), is a number.
inline bool VerticesStayFinite(CrMObject* object, const CrMatrix& toDocument) {
  if (object->GetKind() == kCrObjMesh) {
    const CrMElemList<CrMVertex>* vertices = static_cast<CrMMeshObj*>(object)->VertexList();
    if (!vertices) return true;
    for (CrMVertex* v : *vertices) {
      CrVec3 p;
      CrTransformPoint(&toDocument, &v->position, &p);
      if (!CrVecIsFinite(p)) return false;
    }
    return true;
  }
  if (object->GetKind() != kCrObjGroup) return true;
  for (CrMObject* child : static_cast<CrMGroupObj*>(object)->Children()) {
    CrMatrix own, carried;
    child->GetTransform(&own);
    CrMatMultiply(&toDocument, &own, &carried);
    if (!CrMatIsFinite(carried) || !VerticesStayFinite(child, carried)) return false;
  }
  return true;
}

}  // namespace placement_checks

// A top-level object given placement m reads back, and so does every vertex under it
// when the scale of m is baked into the vertices.
inline bool CrPlacementAndContentsReadBack(CrMObject* object, const CrMatrix& m) {
  if (CrPlacementReadsBack(m) && placement_checks::VerticesStayFinite(object, m)) return true;
  CrSetNotice(kCrNoticeDeclined);
  return false;
}
