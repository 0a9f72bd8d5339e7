// The mesh's shape as a whole: its box, its origin mark, the corner normals, a transform
// of every vertex, and the faces turned against a direction.
#include <algorithm>

#include "engine/base/CrError.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMShader.h"

// Answers questions about the mesh as a whole from its element lists. The box is cached: a change
// sets shapeChanged_, and the next GetLocalBox walks the vertices once and clears it. A transform
// also drops the smooth surface and carries the morphs along, so everything derived from the
// positions follows them.
bool CrMMeshObj::MarkShapeChanged() {
  MarkDrawArraysStale();
  return CrMObject::MarkShapeChanged();
}

void CrMMeshObj::ExtendBox(const CrVec3* point, CrBox* box) {
  // The first point becomes both corners, since the zeros of a fresh box would otherwise pull the
  // origin in. Points (2,3,4) and (5,1,4) give min (2,1,4) and max (5,3,4).
  if (box->empty) {
    box->min = box->max = *point;
    box->empty = 0;
    return;
  }
  box->min.x = std::min(box->min.x, point->x);
  box->min.y = std::min(box->min.y, point->y);
  box->min.z = std::min(box->min.z, point->z);
  box->max.x = std::max(box->max.x, point->x);
  box->max.y = std::max(box->max.y, point->y);
  box->max.z = std::max(box->max.z, point->z);
}

// Each array may be null. The box is extended, not reset, so the caller sets empty before the
// first call.
void CrMMeshObj::ExtendBoxByElements(const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines,
                                     const CrMPtrArray<CrMVertex>* vertices, CrBox* box) {
  if (faces) {
    for (int32_t i = 0; i < faces->Count(); ++i) {
      CrMVertex* v[3];
      (*faces)[i]->GetVertices(v);
      for (CrMVertex* corner : v) ExtendBox(&corner->position, box);
    }
  }
  if (lines) {
    for (int32_t i = 0; i < lines->Count(); ++i) {
      ExtendBox(&(*lines)[i]->endA->position, box);
      ExtendBox(&(*lines)[i]->endB->position, box);
    }
  }
  if (vertices) {
    for (int32_t i = 0; i < vertices->Count(); ++i) ExtendBox(&(*vertices)[i]->position, box);
  }
}

void CrMMeshObj::GetLocalBox(CrBox* out) {
  if (shapeChanged_) {
    CrBox box = {};
    // A mesh without vertices keeps this flag, and the caller gets an empty box.
    box.empty = 1;
    for (CrMVertex* v : *vertices_) ExtendBox(&v->position, &box);
    localBox_ = box;
    shapeChanged_ = 0;
  }
  *out = localBox_;
}

void CrMMeshObj::AppendMarkSegments(CrMSegmentArray* segments, const CrMatrix* matrix, int32_t arg) {
  if (CrFailed()) return;
  AppendOriginMark(segments, matrix, arg);
}

void CrMMeshObj::UpdateCornerNormals() {
  MarkDrawArraysStale();
  for (CrMVertex* v = vertices_->First(); v && !CrFailed(); v = static_cast<CrMVertex*>(v->next))
    v->UpdateFaceNormals();
}

void CrMMeshObj::TransformAllVertices(const CrMatrix* m) {
  for (CrMVertex* v : *vertices_) {
    CrVec3 moved;
    CrTransformPoint(m, &v->position, &moved);
    // Rounding or the matrix itself could move the vertex off x = 0, where a mirrored mesh meets
    // its image.
    if (v->flags & CrMVertex::kOnMirrorPlane) moved.x = 0.0;
    v->position = moved;
  }
  shapeChanged_ = 1;
  ResetSmoothSurface();
  PreMultiplyMorphs(m);
}

void CrMMeshObj::CollectFacesFacing(FacesFacing which, CrMPtrArray<CrMFace>* out, const CrVec3* direction) {
  auto add = [out](CrMFace* face) {
    if (out->AddOrFail(face)) return true;
    if (!CrFailed()) CrSetNoMemory();
    return false;
  };
  auto against = [direction](const CrMFace* face) {
    CrVec3 n;
    face->GetNormal(&n);
    // Faces edge-on to the direction, with a product of exactly 0, count as turned against it.
    return CrVecDot(&n, direction) <= 0.0;
  };
  for (CrMFace* f : *faces_)
    if (against(f) && !add(f)) return;
  if (which == FacesFacing::kTurnedAgainstOnly) return;

  bool any = false;
  for (CrMFace* f : *faces_) {
    // Faces without a texture to draw are added whichever way they face.
    if (f->shader && f->shader->HasTextureToDraw()) continue;
    if (!add(f)) return;
    any = true;
  }
  if (any) return;

  // Every face is textured: the material that most faces turned away use.
  const CrMShader* best = nullptr;
  int32_t bestCount = 0;
  for (CrMShader* s : *shaders_) {
    int32_t count = 0;
    for (CrMFace* f : *faces_)
      if (f->shader == s && against(f)) ++count;
    // On a tie the earlier shader stays: counts 3, 5, 5 pick the second. A count of 0 never wins,
    // so best can stay null.
    if (count > bestCount) {
      best = s;
      bestCount = count;
    }
  }
  if (!best) return;
  for (CrMFace* f : *faces_)
    if (f->shader == best && !add(f)) return;
}
