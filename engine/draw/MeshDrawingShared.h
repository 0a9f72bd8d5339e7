#pragma once
// Helpers that the mesh's ordinary drawing (MeshDrawing.cpp) and its outline rendering
// (BandShading.cpp) share: culling and normals under the two mirrorings, a
// material's GL state and the corner data of faces.
#include <cstdint>

#include "engine/base/CrMUtils.h"

class CrMFace;
class CrMLine;
class CrMMeshObj;
class CrMShader;
class CrMVertex;
class CrQView;

namespace crmeshdraw {

// Shaded faces are sent from the corner arrays kept in the mesh's draw cache, one
// begin/end per run of faces in the same state (the default); off, each face is looked up
// and sent on its own as before, which draws the same picture.
void SetKeptArrays(bool on);

// The document is drawing its x-mirrored second pass.
bool MirroredPass();
bool OnMirrorPlane(const CrMVertex* v);
// The view draws every line one pixel wide.
bool IsThinLineMode(CrQView* view);
bool IsPlainEdgeMode(CrQView* view);
// The settings' colour triple of that index, 0 to 1.
void SettingsColour(int index, float out[3]);
// Culls back faces, or front faces when the picture is mirrored an odd number of times
// (the pass's own mirror or the view's), since mirroring turns the winding round.
void SetCulling(CrQView* view, bool mirroredPass);
// A normal is reversed once for each mirroring, so that lighting matches the picture.
void OrientNormal(CrVec3* n, bool mirroredPass, bool viewMirrored);
// Sets the shader's material on both sides (see MeshDrawing.cpp). Binds its texture
// unless it is the one bound last (*bound, may be null), or turns texturing off.
void ApplyShader(const CrMShader* shader, const uint8_t** bound);
// ApplyShader for banded faces, with the colour they are banded from in base: the
// material's diffuse colour, or white under an ordinary texture. Answers whether the
// texture shows; a reflection map is not drawn in bands (texturing off, *bound cleared).
bool PrepareBandShader(const CrMShader* shader, const uint8_t** bound, float base[4]);
// The neutral material of the flat display modes that do not show materials.
void SetPlainMaterial();
// The material's diffuse alpha is below 1: the face waits for the sorted pass.
bool IsTranslucent(const CrMShader* shader);
// All three corners of the face are held on the mirror plane.
bool AllOnMirrorPlane(CrMFace* face);
// The normal of corner i by its corner byte: 0 the face normal, 1 the face's stored
// corner vector, otherwise the vertex normal.
CrVec3 CornerNormal(CrMFace* face, int i, const CrVec3& faceNormal);
// u and v as they reach OpenGL: v raised by one (the texture repeats, so this is the
// same place of the picture).
void TexCoord(double u, double v);
void Vertex(const CrVec3& p);
// Defers a translucent face of the mesh to the view's sorted pass, keyed by its
// centroid's place along the line from eye (0) to axisPoint (1); key 0 without the points.
void QueueTranslucentFace(CrMMeshObj& mesh, CrQView* view, CrMFace* face, const CrVec3* eye, const CrVec3* axisPoint);

}  // namespace crmeshdraw
