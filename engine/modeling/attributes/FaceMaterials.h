#pragma once
// The materials of a mesh's faces: the material new faces take, the connected region of
// one material, giving faces a material, and texture coordinates from a planar or a cylindrical projection of the
// corners.
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrMUtils.h"
#include "engine/model/CrMMeshObj.h"

// How ProjectTexCoords maps a projected point to texture coordinates.
enum class TexProjection : int32_t { kPlanar = 1, kCylindrical = 2 };
enum class TexFit : int32_t {
  kRepeat = 1,      // the picture repeats repeatU x repeatV times over the box
  kKeepAspect = 2,  // as kRepeat along the longer side, the other keeps the picture's aspect
};

// The material new faces take: the copy buffer's material source shader while it names
// this mesh and a live material of it whose texture kind is key; else a new material of
// the mesh (edit state 0) that picks the current material up and becomes the source.
// Null when a failure is recorded, or with no memory recorded.
CrMShader* CurrentShader(CrMMeshObj& mesh, int32_t key);

// Appends face and, depth first across shared lines, every face reached that is not
// hidden, uses material and does not carry mark yet; each face appended gets mark as
// its id. The walk keeps its own stack, so a large region cannot exhaust the call
// stack. No memory: recorded, the walk stops.
void FloodShaderRegion(CrMMeshObj& mesh, CrMFace* face, CrMShader* material, int32_t mark, CrMPtrArray<CrMFace>* out);
// The connected region of face's material round face, under a fresh mark.
void CollectShaderRegion(CrMMeshObj& mesh, CrMFace* face, CrMPtrArray<CrMFace>* out);
// Opens an edit step and gives each face of faces the material, each backed up first.
// Stops at the first failure.
void AssignShaderToFaces(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>* faces, CrMShader* material);
// Texture coordinates from a projection of the corners of faces (null: every face,
// in list order), each corner taken through projection. Planar: u runs across x of the
// box from its right side, v up its y. Cylindrical: u is the angle round the box's
// vertical axis through its centre in x and z (from the back, round by the left), v as
// planar; a face straddling the back is kept continuous (u beyond 1) unless a UV
// rectangle is given, and then its far corners snap to 0 or 1. The box is that of
// boxPoints when given, else of the projected corners. With uvMin (and uvMax, both
// (u, v)) the coordinates are then laid into that rectangle; a cylindrical projection
// with a rectangle needs repeatV 1 and uvMax (internal error otherwise). With material
// the faces take it. Ends by purging and merging the materials (PurgeShaders(true)),
// which opens an edit step; the caller has backed the faces up. No memory: recorded, the
// operation stops with what it has changed.
void ProjectTexCoords(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>* faces, CrMShader* material,
                      const CrMatrix* projection, TexProjection kind, TexFit fit, int32_t repeatU, int32_t repeatV,
                      const CrMArray<CrVec3>* boxPoints, const double* uvMin, const double* uvMax);
// ProjectTexCoords without box points and without a UV rectangle.
void ProjectTexCoordsPlain(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>* faces, CrMShader* material,
                           const CrMatrix* projection, TexProjection kind, TexFit fit, int32_t repeatU,
                           int32_t repeatV);
