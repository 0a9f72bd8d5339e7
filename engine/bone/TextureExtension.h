#pragma once
// The texture extension above a marked band. The user paints green lines (colour number
// above 1, flag 0x10 clear) round a body mesh; the ring of vertices just above them
// already carries texture coordinates, and every vertex higher up gets coordinates
// blended from its two nearest ring vertices. Heights are z in the bone object's frame;
// distances are taken in the plane of the first red bone's axis and the level direction
// across it. "document" is the root whose meshes (bone objects included, depth-first)
// are searched.
#include <cstdint>

#include "engine/bone/CrMBoneObj.h"

// The ring's extents in that plane: s along the bone, t across it.
struct CrBandExtents {
  double sMax, tMin, tMax, sMin;
};

// The whole pipeline. It declines (and changes nothing) when no vertex is marked, when
// no vertex stands above the ring, when markers lie on two meshes, or when this object
// has no red bone; otherwise the marked mesh's edit step is begun and every face it
// writes is backed up first.
void ExtendTextureAboveMark(CrMBoneObj& skeleton, CrMObject* document);
// The ring: the vertices next to the marker lines standing higher than their marked
// neighbour (the second such ring on meshes of 380 faces or more). A marked vertex in
// an element group or with vertex flag 8 starts no ring. mesh (null when nothing is
// marked) and toBone, which carries its points into this object's frame, come with it.
// Markers on two meshes decline. No memory: recorded.
void FindMarkedBand(CrMBoneObj& skeleton, CrMObject* document, CrMPtrArray<CrMVertex>* band, CrMMeshObj** mesh,
                    CrMatrix* toBone);
// Every vertex of mesh standing strictly higher than the highest ring vertex.
void CollectVerticesAbove(CrMBoneObj& skeleton, const CrMPtrArray<CrMVertex>& band, CrMMeshObj* mesh,
                          const CrMatrix& toBone, CrMPtrArray<CrMVertex>* out);
// Where (t, s) lies against the triangle with apex (0, sMax) and base (tMin, sMin) to
// (tMax, sMin): 1 and 2 inside (left and right of the axis), 0 and 3 beyond the left
// and right edges.
int32_t TextureRegionOf(double t, double s, const CrBandExtents& extents);
// The ring's extents about origin along the unit axis.
void ComputeBandExtents(CrMBoneObj& skeleton, const CrMPtrArray<CrMVertex>& band, const CrMatrix& toBone,
                        const CrVec3& origin, const CrVec3& axis, CrBandExtents* out);
// Gives each upper vertex the coordinates of its two nearest ring vertices blended by
// distance (the nearer weighs more), in every textured face round it; a ring vertex
// lower than the upper vertex counts as farther by the ring's height. With only one
// ring vertex on its side of the axis the vertex takes that one's coordinates, with
// none it is left alone. The caller has begun the edit step; each face is backed up.
void PropagateBandTexCoords(CrMBoneObj& skeleton, const CrMPtrArray<CrMVertex>& band,
                            const CrMPtrArray<CrMVertex>& upper, const CrMatrix& toBone, const CrVec3& origin,
                            const CrVec3& axis, const CrBandExtents& extents);
// The faces of red material (face colour code 21) of the first mesh that has any turned
// toward the document's -z (the viewer's side), or toward +z when back is set. Then
// toDocument is that mesh's transform into the document and mesh the mesh; with none,
// faces is empty and the two are not written. No memory: recorded.
void FindRedFacesFacingView(CrMBoneObj& skeleton, bool back, CrMObject* document, CrMPtrArray<CrMFace>* faces,
                            CrMatrix* toDocument, CrMMeshObj** mesh);
// The face whose centroid (corners carried by matrix) lies nearest the middle of the
// +x side of the faces' box; the earliest on a tie. Nothing written for no faces.
void FaceNearestBoxSide(const CrMPtrArray<CrMFace>& faces, const CrMatrix& matrix, CrMFace** out);
// The range of the face's texture coordinates; a range without width becomes 0.01 wide.
void FaceTexCoordBounds(const CrMFace* face, double* uMin, double* uMax, double* vMin, double* vMax);
// The box of the faces' corners carried by matrix; empty for no faces.
void FacesBoundingBox(const CrMPtrArray<CrMFace>& faces, const CrMatrix& matrix, CrBox* out);
