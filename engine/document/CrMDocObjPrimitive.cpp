// Primitive objects: new meshes of the primitive shapes, placed at a picked point or
// fitted to a dragged box, and the guide grid's measures they are sized by.
#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/base/CrError.h"
#include "engine/base/CrMGeometry.h"
#include "engine/document/CrMDocObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/construction/PrimitiveShapes.h"

namespace {

// The turn that stands a shape's y axis on the guide axis x (1) or z (3).
constexpr double kQuarterTurn = 1.570796326794895;

enum class PrimitiveShape { kRectangle, kBox, kCone, kCylinder, kSphere, kDisc, kNone };

PrimitiveShape ShapeOfKind(int32_t kind) {
  switch (kind) {
    case 1:
    case 3: return PrimitiveShape::kRectangle;
    case 2:
    case 4: return PrimitiveShape::kBox;
    case 5:
    case 6: return PrimitiveShape::kCone;
    case 7:
    case 8: return PrimitiveShape::kCylinder;
    case 9:
    case 10: return PrimitiveShape::kSphere;
    case 11:
    case 12: return PrimitiveShape::kDisc;
    default: return PrimitiveShape::kNone;
  }
}

bool IsFlatKind(int32_t kind) { return kind == 1 || kind == 3 || kind == 11 || kind == 12; }

// The whole kind of a half kind; other kinds stay.
int32_t WholeKind(int32_t kind) {
  switch (kind) {
    case 3: return 1;
    case 4: return 2;
    case 6: return 5;
    case 8: return 7;
    case 10: return 9;
    case 12: return 11;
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

bool CrMDocObj::IsHalfPrimitive(int32_t kind) {
  return kind == 3 || kind == 4 || kind == 6 || kind == 8 || kind == 10 || kind == 12;
}

CrMMeshObj* CrMDocObj::MakeFlatPrimitive(int32_t kind, double size, int32_t count, const CrVec3* min,
                                         const CrVec3* max) {
  const bool half = kind == 3 || kind == 12;
  CrVec3 p = {-size, 0, size}, q = {half ? 0 : size, 0, -size};
  if (min && max) {
    const CrVec3 d = {max->x - min->x, max->y - min->y, max->z - min->z};
    p = {-d.x / 2, -d.y / 2, -d.z / 2};
    q = {half ? 0 : d.x / 2, d.y / 2, d.z / 2};
  }
  const PrimitiveShape shape = IsFlatKind(kind) ? ShapeOfKind(kind) : PrimitiveShape::kNone;
  return NewPrimitiveMesh(shape, p, q, half, count);
}

CrMMeshObj* CrMDocObj::MakeSolidPrimitive(int32_t kind, double size, int32_t count, const CrVec3* min,
                                          const CrVec3* max) {
  const bool half = kind == 4 || kind == 6 || kind == 8 || kind == 10;
  CrVec3 p = {-size, -size, size}, q = {half ? 0 : size, size, -size};
  if (min && max) {
    const CrVec3 d = {max->x - min->x, max->y - min->y, max->z - min->z};
    p = {-d.x / 2, d.y / 2, -d.z / 2};
    q = {half ? 0 : d.x / 2, -d.y / 2, d.z / 2};
  }
  const PrimitiveShape shape = IsFlatKind(kind) ? PrimitiveShape::kNone : ShapeOfKind(kind);
  return NewPrimitiveMesh(shape, p, q, half, count);
}

CrMObject* CrMDocObj::AddPrimitiveObject(const CrVec3& point, int32_t kind, int32_t axis, int32_t count,
                                         const CrVec3* second, uint8_t flag) {
  if (!GetMirrorFlag()) kind = WholeKind(kind);
  if (ShapeOfKind(kind) == PrimitiveShape::kNone || !CrVecIsFinite(point) || (second && !CrVecIsFinite(*second))) {
    CrSetNotice(kCrNoticeDeclined);
    return nullptr;
  }
  const bool half = IsHalfPrimitive(kind);
  CrGuideLayout layout;
  double wireSize = 0;
  int32_t divisions = 0, subCount = 0;
  CrVec3 colourA, colourB;
  GetWireSettings(&layout, &wireSize, &divisions, &subCount, &colourA, &colourB);
  const double size = wireSize * 0.5 / subCount;
  if (!std::isfinite(size)) {
    CrSetNotice(kCrNoticeDeclined);
    return nullptr;
  }

  // The turn carries the shape's own frame, where its height runs along y, into the
  // document; a half object is not turned.
  CrMatrix turn;
  CrMatIdentity(&turn);
  if (axis == 1) CrMatRotateZ(&turn, -kQuarterTurn, &turn);
  if (axis == 3) CrMatRotateX(&turn, -kQuarterTurn, &turn);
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
    mesh = IsFlatKind(kind) ? MakeFlatPrimitive(kind, size, count, &first, &last)
                            : MakeSolidPrimitive(kind, size, count, &first, &last);
  } else {
    mesh = IsFlatKind(kind) ? MakeFlatPrimitive(kind, size, count, nullptr, nullptr)
                            : MakeSolidPrimitive(kind, size, count, nullptr, nullptr);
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
  mesh->SetTransform(&placement);
  AddChild(mesh);
  if (CrFailed()) {
    delete mesh;
    return nullptr;
  }
  return mesh;
}

void CrMDocObj::GetObjectBounds(CrMObject* object, CrBox* out) {
  CrBox local;
  object->GetLocalBox(&local);
  CrMatrix toDocument;
  GetObjectDocTransform(object, &toDocument, nullptr);
  CrBoxTransform(&local, &toDocument, out);
}

void CrMDocObj::GetGridHalfExtent(double* x, double* y, double* z) {
  CrGuideLayout layout;
  double size = 0;
  int32_t divisions = 0, subCount = 0;
  CrVec3 colourA, colourB;
  GetWireSettings(&layout, &size, &divisions, &subCount, &colourA, &colourB);
  *x = *z = size * 0.5;
  *y = 0.0;
}

double CrMDocObj::GetGridStep() {
  CrGuideLayout layout;
  double size = 0;
  int32_t divisions = 0, subCount = 0;
  CrVec3 colourA, colourB;
  GetWireSettings(&layout, &size, &divisions, &subCount, &colourA, &colourB);
  return size / divisions / subCount;
}
