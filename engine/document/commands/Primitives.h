#pragma once
// Primitive objects: planes, boxes, cones, cylinders, spheres and discs, whole or as the
// -x half that ends on the mirror plane, sized by the guide grid.
#include <cstdint>

#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/GuideGrid.h"

// Primitive kinds, a whole shape and its half (the -x half ending on the mirror plane).
// The round kinds take the division count. The numbers are those of the command line and
// the menus.
enum class PrimitiveKind : int32_t {
  kPlane = 1,
  kBox = 2,
  kHalfPlane = 3,
  kHalfBox = 4,
  kCone = 5,
  kHalfCone = 6,
  kCylinder = 7,
  kHalfCylinder = 8,
  kSphere = 9,
  kHalfSphere = 10,
  kDisc = 11,
  kHalfDisc = 12,
};
bool IsHalfPrimitive(PrimitiveKind kind);
// A new mesh holding a flat primitive (planes and discs; another kind makes nothing)
// centred on its origin in the plane y = 0: without a box 2 size across (the half from
// x = -size to 0), else the box's x and z extents across. Null when the builder failed
// (recorded) or made no face (declined: a count below the round shapes' least).
CrMMeshObj* MakeFlatPrimitive(CrMDocObj& doc, PrimitiveKind kind, double size, int32_t count, const CrVec3* min,
                              const CrVec3* max);
// The same for the solid kinds (boxes, cones, cylinders, spheres), 2 size (or the box's extents) high. With
// a box whose y extent is positive the shape's first end (a cone's base) is on top.
CrMMeshObj* MakeSolidPrimitive(CrMDocObj& doc, PrimitiveKind kind, double size, int32_t count, const CrVec3* min,
                               const CrVec3* max);
// Adds a primitive object of the kind (a half kind only while the mirror flag is on,
// else its whole kind) at a picked point, its size the guide grid's cell (half the
// grid's size over its sub-count).
// A whole object is turned so that its own y axis (a flat shape's normal, a round
// shape's axis) runs along the guide axis: toward -x for kX, -z for kZ, +y for kY. A half object is not turned and
// keeps its mirror plane on the document's, x = 0. Without a second point the object's box centre lands on the point.
// With one, the shape fills the box from point to second point across the guide axis, and a solid reaches along the
// turned y axis as far as the smaller of the box's two extents across it, the other way when flag is set (either way a
// cone's apex stands on the point's plane and its base at the far end). The box of a half object is the same box seen
// unturned, its x extent the width of the whole shape it halves. Null with the failure
// or notice recorded; an unknown kind or a point that is no number is declined.
CrMObject* AddPrimitiveObject(CrMDocObj& doc, const CrVec3& point, PrimitiveKind kind, GuideAxis axis, int32_t count,
                              const CrVec3* second, uint8_t flag);
// Half the guide grid's extent across the floor: x = z = size / 2, y = 0.
void GetGridHalfExtent(CrMDocObj& doc, double* x, double* y, double* z);
// The guide grid's finest step: size / divisions / sub-count.
double GetGridStep(CrMDocObj& doc);
// The object's own box carried into document space by its document transform.
void GetObjectBounds(CrMDocObj& doc, CrMObject* object, CrBox* out);
