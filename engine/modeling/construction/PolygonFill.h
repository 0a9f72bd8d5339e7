#pragma once
// Filling a ring of vertices with triangles by ear clipping. The faces run round the ring
// in its order: the face beside the side from vertices[i] to vertices[i + 1] runs along
// it from vertices[i]. Every function here runs inside an edit step the caller opened.
#include <cstdint>

#include "engine/model/CrMMeshObj.h"

// Rings longer than this are declined: the ear search takes time growing with the cube
// of the ring's length at worst.
inline constexpr int32_t kMaxFillPolygonCorners = 4096;

// Whether the ring can take faces: at least three live vertices, none repeated, each
// with an open wedge when it has lines, no side already carrying a face running along
// it in the ring's direction, and no line joining two vertices that are not neighbours
// in the ring.
bool CanFillPolygon(int32_t n, CrMVertex* const* vertices);

// Fills the ring with n - 2 triangles of the given material. A ring CanFillPolygon
// refuses is an internal error. Each ear is a corner turning the ring's way whose
// triangle holds no other corner of what is left of the ring (seen along the ring's
// normal), the sharpest first, so that no triangle folds over another; a corner in a
// straight run is an ear only when no other is left. With planar set, each face's
// texture coordinates are its corners' planar coordinates. A ring without an ear
// records a failure of kind kCrErrInternal; a ring too long records the declined
// notice. Both change nothing.
void FillPolygon(CrMMeshObj& mesh, int32_t n, CrMVertex* const* vertices, CrMShader* material, bool planar);

// With both u and v given, each vertex's planar coordinates become (u[i], v[i]) and the
// ring is filled with them as texture coordinates; otherwise the ring is filled without.
// A fill that fails leaves the planar coordinates as they were.
void FillPolygonPlanar(CrMMeshObj& mesh, int32_t n, CrMVertex* const* vertices, const double* u, const double* v,
                       CrMShader* material);
