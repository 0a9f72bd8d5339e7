#pragma once
// Fitting a marked part to the body: a separate part (the vertices of magenta faces whose
// influence's first bone is red) is stretched across and then along its red bone so that
// it fits the body region marked with red lines: two piecewise-linear maps whose knots
// pair the body region's extents and the centres of the four end sections (features 4 to
// 7) with landmarks of the active feature set. Moves go through the part meshes' edit
// steps, each vertex backed up first.
#include <cstdint>

#include "engine/bone/CrMBoneObj.h"

// The body region's extents about a bone: s along it, u across it.
struct CrBodyExtents {
  double lo, hi;       // the smallest and largest s
  double left, right;  // u of the point on each side nearest 0.4 of the bone's length
  bool hasLeft, hasRight;
};

// The whole fit. It declines, changing nothing, without a binding, when a landmark it
// needs (1, 4 to 9) or an end section is missing, when no part or no body region is
// marked, when the part's bone has no direction across it, or when the knots of either
// map do not rise. Before the fit the part is backed up where it stands
// (VertexAdjustment::kBackUp) and the bone records are refreshed; after it the part's
// rest positions are taken from where it stands (kRestFromPlace), so that later poses
// carry the fitted part.
void FitMarkedPartToBody(CrMBoneObj& skeleton);
// The vertices with a red line, no group and vertex flag 8 clear whose influence's first
// bone is red, with their positions in this object's frame. No memory: recorded.
void CollectRedBodySample(CrMBoneObj& skeleton, CrMPtrArray<CrMVertex>* vertices, CrMVec3Array* positions);
// The part: every bound vertex of a magenta face's coincident rings whose first bone is
// red, each once, with the frame of its mesh (frames holds one per driven mesh and must
// stay in place while part frames point into it). record is the first bone of the last
// part vertex; mesh the mesh holding the most part vertices (the first on a tie) and
// meshVertices its part vertices. Any output but the first two may be null.
void CollectMagentaPart(CrMBoneObj& skeleton, CrMPtrArray<CrMVertex>* part,
                        CrMPtrArray<const CrMBoneMeshFrame>* partFrames, CrMArray<CrMBoneMeshFrame>* frames,
                        CrMBoneRecord** record, CrMPtrArray<CrMVertex>* meshVertices, CrMMeshObj** mesh);
// Fits the part along record's bone; the caller has begun the part meshes' edit steps.
// Declines (nothing moved) as FitMarkedPartToBody says.
void FitPartAlongBone(CrMBoneObj& skeleton, const CrMBoneRecord& record, const CrMPtrArray<CrMVertex>& part,
                      const CrMPtrArray<const CrMBoneMeshFrame>& partFrames, const CrMVec3Array& body);
// The body positions' extents about record's bone frame.
void BodyExtentsAlongBone(const CrMBoneRecord& record, const CrMVec3Array& body, CrBodyExtents* out);
// The frame of a bone: origin at its start (the tail joint when the head has more than
// one line), axis toward its other end, side = unit(z x axis) (z for a bone along z, as
// the normalising gives it); answers its length.
double BoneFrame(const CrMBoneRecord& record, CrVec3* origin, CrVec3* axis, CrVec3* side);
// alongB := (p - origin) . b, alongA := (p - origin) . a.
void ProjectOnAxes(const CrVec3& origin, const CrVec3& a, const CrVec3& b, const CrVec3& p, double* alongB,
                   double* alongA);
// The middle of the box of the vertices carried by matrix; z 0 unless withZ.
void CentreOfVertices(const CrMPtrArray<CrMVertex>& vertices, const CrMatrix& matrix, bool withZ, CrVec3* centre);
// Moves each vertex along the unit axis by the piecewise-linear map through the knots
// (source[i] onto target[i], a shift beyond the first and the last, a shift between two
// equal sources). Each vertex is backed up first; mirror-plane vertices keep x = 0.
void RemapAlongAxis(CrMBoneObj& skeleton, const CrVec3& origin, const CrVec3& axis, const CrMDoubleArray& source,
                    const CrMDoubleArray& target, const CrMPtrArray<CrMVertex>& vertices,
                    const CrMPtrArray<const CrMBoneMeshFrame>& frames);
