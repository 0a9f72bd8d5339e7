// The plane of the document's element selection, which a view turns to face.
#include "engine/document/commands/SelectionPlane.h"
#include "engine/base/CrError.h"
#include "engine/base/CrMGeometry.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/construction/CurveBuilders.h"
#include "engine/modeling/selection/Selection.h"
#include "engine/view/CrQScene.h"

namespace {

// Below this length the selected faces' normals cancel: they face no one way.
constexpr double kCancelledNormal = 1e-12;

}  // namespace

void GetSelectionPlane(CrMDocObj& doc, CrVec3* normal, int32_t* kind) {
  *normal = {0.0, 0.0, 0.0};
  *kind = kCrNoSelectionPlane;
  CrMMeshArray meshes;
  CollectMeshesWithSelection(doc, &doc, &meshes);
  if (CrFailed() || meshes.IsEmpty()) return;
  CrMatrix documentTransform;
  doc.GetTransform(&documentTransform);

  // Faces and points in world coordinates: each face's unit normal from its carried
  // corners, so that a transform that scales unevenly still gives the normal of what is
  // drawn.
  CrVec3 faceSum = {0.0, 0.0, 0.0};
  int32_t faceCount = 0;
  CrMVec3Array points;
  for (CrMMeshObj* mesh : meshes) {
    CrMPtrArray<CrMFace> faces;
    CrMPtrArray<CrMVertex> vertices;
    CollectSelected(*mesh, CollectMode::kSelected, &faces, nullptr, &vertices);
    if (CrFailed()) return;
    CrMatrix toDocument, toWorld;
    GetObjectDocTransform(doc, mesh, &toDocument, nullptr);
    CrMatMultiply(&documentTransform, &toDocument, &toWorld);
    for (CrMFace* face : faces) {
      CrMVertex* corners[3];
      face->GetVertices(corners);
      CrVec3 p[3];
      for (int i = 0; i < 3; ++i) CrTransformPoint(&toWorld, &corners[i]->position, &p[i]);
      const CrVec3 n = CrVecCross(CrVecSub(p[1], p[0]), CrVecSub(p[2], p[0]));
      if (CrVecLength(&n) <= 0.0) continue;  // a face without area faces no way
      faceSum = CrVecAdd(faceSum, CrVecUnit(n));
      ++faceCount;
    }
    for (CrMVertex* v : vertices) {
      CrVec3 p;
      CrTransformPoint(&toWorld, &v->position, &p);
      if (!points.AddOrFail(p)) return;
    }
  }

  if (faceCount > 0) {
    if (!(CrVecLength(&faceSum) > kCancelledNormal)) return;
    *normal = CrVecUnit(faceSum);
    *kind = kCrPlaneOfFaces;
    return;
  }
  CrVec3 fitted;
  if (!FitPlaneNormal(points, &fitted) || !(CrVecLength(&fitted) > 0.0)) return;
  *normal = CrVecUnit(fitted);
  *kind = kCrPlaneOfPoints;
}
