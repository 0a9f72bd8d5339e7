#pragma once
// Primitive shapes added to a mesh: a rectangle, a disc, a box, a cone, a cylinder and a
// sphere, each spanned by the axis-aligned box of two corners a and b. The round shapes
// stand on the y axis of that box and take a division count n: their rings run from the
// angle pi (the point on the -z side of the centre) through the -x side back round. The
// shapes are added beside what the mesh holds; nothing is removed.
//
// A half shape is the -x half of the shape whose centre has been moved onto the plane
// x = b.x, so that it ends on that plane: its round shapes have twice the x radius, their
// rings run over half a turn (n / 2 + 1 points; for odd n the point past half a turn
// is pulled back onto the plane), the mesh is switched to mirrored and every vertex on
// the plane is held there (CrMVertex::kOnMirrorPlane).
//
// Rings with fewer than one division make no points, so a round shape with n < 1 is only
// its centre or pole vertices. A whole ring closes back to its first point when it has
// three points or more; a shorter one would close along the line it already has.
//
// Every operation opens the mesh's edit step when none is open (the elements it makes
// are undone with it), gives its faces the mesh's current material, updates the corner
// normals of its vertices and marks the shape changed. Corners that are not finite
// numbers are declined with nothing made. A shape of more than kMaxPrimitiveVertices
// vertices records no memory (2, 1, 0) before anything is made; a failure part way leaves
// what was made in the mesh, as the edit step can take it back.
#include <cstdint>

#include "engine/base/CrMUtils.h"
#include "engine/model/CrMMeshObj.h"

// About six million elements: far beyond any modelled primitive, small enough that a
// mistyped count cannot exhaust memory.
constexpr int64_t kMaxPrimitiveVertices = 1000000;

// The quad V0 (a.x, a.y, a.z), V1 (b.x, a.y, a.z), V2 (b.x, a.y, b.z), V3 (a.x, a.y, b.z)
// in the plane y = a.y, as the faces V0 V1 V2 and V2 V3 V0 with the hidden diagonal V0-V2.
// Half: V1 and V2 are held on the mirror plane. True when the shape was marked changed.
bool AddRectangle(CrMMeshObj& mesh, const CrVec3& a, const CrVec3& b, bool half);
// A flat fan about a centre at the middle height of a and b.
void AddDisc(CrMMeshObj& mesh, const CrVec3& a, const CrVec3& b, bool half, int32_t n);
// The box from a to b as six quads: sharp edges, hidden diagonals. Its corners B0 .. B7
// are made in the order a.y (a.x a.z, b.x a.z, b.x b.z, a.x b.z), then b.y likewise.
void AddBox(CrMMeshObj& mesh, const CrVec3& a, const CrVec3& b, bool half);
// A base fan at y = a.y and a side fan up to a sharp apex at y = b.y, with a sharp rim.
void AddCone(CrMMeshObj& mesh, const CrVec3& a, const CrVec3& b, bool half, int32_t n);
// End fans at y = a.y and y = b.y (the second centre sharp), sharp rims and a band of
// quads between them.
void AddCylinder(CrMMeshObj& mesh, const CrVec3& a, const CrVec3& b, bool half, int32_t n);
// Poles at y = a.y and y = b.y and max(n / 2, 2) - 1 rings of latitude between, joined
// by fans at the poles and quads between the rings.
void AddSphere(CrMMeshObj& mesh, const CrVec3& a, const CrVec3& b, bool half, int32_t n);
