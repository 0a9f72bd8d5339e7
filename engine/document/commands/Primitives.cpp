// Primitive objects: new meshes of the primitive shapes, placed at a picked point or
// fitted to a dragged box, and the guide grid's measures they are sized by.
#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/base/CrError.h"
#include "engine/base/CrMGeometry.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/GuideGrid.h"
#include "engine/document/commands/Primitives.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/construction/PrimitiveShapes.h"

namespace {

// The turn that stands a shape's y axis on the guide axis x or z.
constexpr double kQuarterTurn = 1.570796326794895;

enum class PrimitiveShape { kRectangle, kBox, kCone, kCylinder, kSphere, kDisc, kNone };

PrimitiveShape ShapeOfKind(PrimitiveKind kind) {
  switch (kind) {
    case PrimitiveKind::kPlane:
    case PrimitiveKind::kHalfPlane: return PrimitiveShape::kRectangle;
    case PrimitiveKind::kBox:
    case PrimitiveKind::kHalfBox: return PrimitiveShape::kBox;
    case PrimitiveKind::kCone:
    case PrimitiveKind::kHalfCone: return PrimitiveShape::kCone;
    case PrimitiveKind::kCylinder:
    case PrimitiveKind::kHalfCylinder: return PrimitiveShape::kCylinder;
    case PrimitiveKind::kSphere:
    case PrimitiveKind::kHalfSphere: return PrimitiveShape::kSphere;
    case PrimitiveKind::kDisc:
    case PrimitiveKind::kHalfDisc: return PrimitiveShape::kDisc;
  }
  // A number from outside the list (the kind crossed a file or a command line).
  return PrimitiveShape::kNone;
}

bool IsFlatKind(PrimitiveKind kind) {
  return kind == PrimitiveKind::kPlane || kind == PrimitiveKind::kHalfPlane || kind == PrimitiveKind::kDisc ||
         kind == PrimitiveKind::kHalfDisc;
}

// The whole kind of a half kind; other kinds stay.
PrimitiveKind WholeKind(PrimitiveKind kind) {
  switch (kind) {
    case PrimitiveKind::kHalfPlane: return PrimitiveKind::kPlane;
    case PrimitiveKind::kHalfBox: return PrimitiveKind::kBox;
    case PrimitiveKind::kHalfCone: return PrimitiveKind::kCone;
    case PrimitiveKind::kHalfCylinder: return PrimitiveKind::kCylinder;
    case PrimitiveKind::kHalfSphere: return PrimitiveKind::kSphere;
    case PrimitiveKind::kHalfDisc: return PrimitiveKind::kDisc;
    default: return kind;
  }
}

// The shape of the kind between corners p and q into mesh.
void BuildShape(CrMMeshObj& mesh, PrimitiveShape shape, const CrVec3& p, const CrVec3& q, bool half, int32_t count) {
  switch (shape) {
    case PrimitiveShape::kRectangle: AddRectangle(mesh, p, q, half); break;
    case PrimitiveShape::kBox: AddBox(mesh, p, q, half); break;
    case PrimitiveShape::kCone: AddCone(mesh, p, q, half, count); break;
    case PrimitiveShape::kCylinder: AddCylinder(mesh, p, q, half, count); break;
    case PrimitiveShape::kSphere: AddSphere(mesh, p, q, half, count); break;
    case PrimitiveShape::kDisc: AddDisc(mesh, p, q, half, count); break;
    case PrimitiveShape::kNone: break;
  }
}

// A new mesh of the shape between p and q, closed for editing and in the created state;
// null with the failure recorded, or declined when the shape has no face.
CrMMeshObj* NewPrimitiveMesh(PrimitiveShape shape, const CrVec3& p, const CrVec3& q, bool half, int32_t count) {
  std::unique_ptr<CrMMeshObj> mesh(new CrMMeshObj);
  if (!mesh) {
    CrSetNoMemory();
    return nullptr;
  }
  if (CrFailed()) return nullptr;
  BuildShape(*mesh, shape, p, q, half, count);
  if (CrErrorSet()) return nullptr;
  // Vertices without faces (a round shape of too few divisions) make no object.
  if (!mesh->HasFaces()) {
    CrSetNotice(kCrNoticeDeclined);
    return nullptr;
  }
  mesh->EndEdit(false);
  mesh->SetEditState(1);
  return mesh.release();
}

CrVec3 Mapped(const CrMatrix& m, const CrVec3& p) {
  CrVec3 out;
  CrTransformPoint(&m, &p, &out);
  return out;
}

}  // namespace

bool IsHalfPrimitive(PrimitiveKind kind) { return kind != WholeKind(kind); }

CrMMeshObj* MakeFlatPrimitive(CrMDocObj& doc, PrimitiveKind kind, double size, int32_t count, const CrVec3* min,
                              const CrVec3* max) {
  const bool half = kind == PrimitiveKind::kHalfPlane || kind == PrimitiveKind::kHalfDisc;
  CrVec3 p = {-size, 0, size}, q = {half ? 0 : size, 0, -size};
  if (min && max) {
    const CrVec3 d = {max->x - min->x, max->y - min->y, max->z - min->z};
    p = {-d.x / 2, -d.y / 2, -d.z / 2};
    q = {half ? 0 : d.x / 2, d.y / 2, d.z / 2};
  }
  const PrimitiveShape shape = IsFlatKind(kind) ? ShapeOfKind(kind) : PrimitiveShape::kNone;
  return NewPrimitiveMesh(shape, p, q, half, count);
}

CrMMeshObj* MakeSolidPrimitive(CrMDocObj& doc, PrimitiveKind kind, double size, int32_t count, const CrVec3* min,
                               const CrVec3* max) {
  const bool half = kind == PrimitiveKind::kHalfBox || kind == PrimitiveKind::kHalfCone ||
                    kind == PrimitiveKind::kHalfCylinder || kind == PrimitiveKind::kHalfSphere;
  CrVec3 p = {-size, -size, size}, q = {half ? 0 : size, size, -size};
  if (min && max) {
    const CrVec3 d = {max->x - min->x, max->y - min->y, max->z - min->z};
    p = {-d.x / 2, d.y / 2, -d.z / 2};
    q = {half ? 0 : d.x / 2, -d.y / 2, d.z / 2};
  }
  const PrimitiveShape shape = IsFlatKind(kind) ? PrimitiveShape::kNone : ShapeOfKind(kind);
  return NewPrimitiveMesh(shape, p, q, half, count);
}

CrMObject* AddPrimitiveObject(CrMDocObj& doc, const CrVec3& point, PrimitiveKind kind, GuideAxis axis, int32_t count,
                              const CrVec3* second, uint8_t flag) {
  if (!doc.GetMirrorFlag()) kind = WholeKind(kind);
  if (ShapeOfKind(kind) == PrimitiveShape::kNone || !CrVecIsFinite(point) || (second && !CrVecIsFinite(*second))) {
    CrSetNotice(kCrNoticeDeclined);
    return nullptr;
  }
  const bool half = IsHalfPrimitive(kind);
  CrGuideLayout layout;
  double wireSize = 0;
  int32_t divisions = 0, subCount = 0;
  CrVec3 colourA, colourB;
  GetWireSettings(doc, &layout, &wireSize, &divisions, &subCount, &colourA, &colourB);
  const double size = wireSize * 0.5 / subCount;
  if (!std::isfinite(size)) {
    CrSetNotice(kCrNoticeDeclined);
    return nullptr;
  }

  // The turn carries the shape's own frame, where its height runs along y, into the
  // document; a half object is not turned.
  CrMatrix turn;
  CrMatIdentity(&turn);
  if (axis == GuideAxis::kX) CrMatRotateZ(&turn, -kQuarterTurn, &turn);
  if (axis == GuideAxis::kZ) CrMatRotateX(&turn, -kQuarterTurn, &turn);
  CrMatrix intoShape;
  CrMatInverse(&turn, &intoShape);

  CrMMeshObj* mesh = nullptr;
  CrVec3 middle = {0, 0, 0};
  if (second) {
    // The corners in the shape's frame: x and z in order, y from the lower one, the height
    // the smaller of the two extents across the axis.
    const CrVec3 a = Mapped(intoShape, point), b = Mapped(intoShape, *second);
    CrVec3 first = {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
    CrVec3 last = {std::max(a.x, b.x), first.y, std::max(a.z, b.z)};
    double height = std::min(last.z - first.z, last.x - first.x);
    if (flag) height = -height;
    if (!IsFlatKind(kind)) last.y = first.y + height;
    const CrVec3 firstInDocument = Mapped(turn, first), lastInDocument = Mapped(turn, last);
    middle = {(firstInDocument.x + lastInDocument.x) / 2, (firstInDocument.y + lastInDocument.y) / 2,
              (firstInDocument.z + lastInDocument.z) / 2};
    if (half) {
      // Unturned, the shape takes the box as the document sees it, its x extent across
      // the mirror plane.
      first = {std::min(firstInDocument.x, lastInDocument.x), firstInDocument.y, firstInDocument.z};
      last = {std::max(firstInDocument.x, lastInDocument.x), lastInDocument.y, lastInDocument.z};
    }
    mesh = IsFlatKind(kind) ? MakeFlatPrimitive(doc, kind, size, count, &first, &last)
                            : MakeSolidPrimitive(doc, kind, size, count, &first, &last);
  } else {
    mesh = IsFlatKind(kind) ? MakeFlatPrimitive(doc, kind, size, count, nullptr, nullptr)
                            : MakeSolidPrimitive(doc, kind, size, count, nullptr, nullptr);
  }
  if (!mesh) return nullptr;

  CrMatrix placement;
  CrMatIdentity(&placement);
  if (!half) placement = turn;
  mesh->SetTransform(&placement);
  CrVec3 position = middle;
  if (!second) {
    // The box centre goes onto the picked point.
    CrBox box;
    mesh->GetWorldBox(&box);
    position = {point.x - (box.min.x + box.max.x) / 2, point.y - (box.min.y + box.max.y) / 2,
                point.z - (box.min.z + box.max.z) / 2};
  }
  if (half) position.x = 0;
  CrMatPostTranslate(&placement, &position, &placement);
  // A place near the end of the number range has no way back that is a number: the file
  // could not be read again.
  if (!CrPlacementReadsBack(placement)) {
    delete mesh;
    CrSetNotice(kCrNoticeDeclined);
    return nullptr;
  }
  mesh->SetTransform(&placement);
  doc.AddChild(mesh);
  if (CrFailed()) {
    delete mesh;
    return nullptr;
  }
  return mesh;
}

void GetObjectBounds(CrMDocObj& doc, CrMObject* object, CrBox* out) {
  CrBox local;
  object->GetLocalBox(&local);
  CrMatrix toDocument;
  GetObjectDocTransform(doc, object, &toDocument, nullptr);
  CrBoxTransform(&local, &toDocument, out);
}

void GetGridHalfExtent(CrMDocObj& doc, double* x, double* y, double* z) {
  CrGuideLayout layout;
  double size = 0;
  int32_t divisions = 0, subCount = 0;
  CrVec3 colourA, colourB;
  GetWireSettings(doc, &layout, &size, &divisions, &subCount, &colourA, &colourB);
  *x = *z = size * 0.5;
  *y = 0.0;
}

double GetGridStep(CrMDocObj& doc) {
  CrGuideLayout layout;
  double size = 0;
  int32_t divisions = 0, subCount = 0;
  CrVec3 colourA, colourB;
  GetWireSettings(doc, &layout, &size, &divisions, &subCount, &colourA, &colourB);
  return size / divisions / subCount;
}
