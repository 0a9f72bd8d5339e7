#pragma once
// Drawing the skeleton: the segments (bones, joint marks, twist markers, blend zones)
// that the document collects for the view's feedback drawing, the landmark markers of
// the view's feature pass, and the bone weight display of display style 2.
#include <cstdint>

#include "engine/bone/CrMBoneObj.h"

class CrQView;

// The placed points of the active set as markers in the settings' line-style colour B:
// while the points are being placed those before the current position, afterwards every
// entry. Stops at the first failure the view records. Needs a current GL context.
void DrawFeaturePoints(CrMBoneObj& skeleton, CrQView* view);
// The skeleton's segments for the view's feedback drawing: the origin mark, then (not
// bound) each bone's blend-zone outline, each bone's segments, and a mark per joint.
// matrix carries the parent's frame into the view's model space. Nothing in pass kinds
// 1 to 3, nor when the view's second view flag is clear.
void AppendSkeletonSegments(CrMBoneObj& skeleton, CrMSegmentArray* segments, const CrMatrix* matrix, CrQView* view);
// The bone, its middle mark and (bound) its twist marker.
void AppendBoneSegments(CrMBoneObj& skeleton, CrMSegmentArray* segments, const CrMatrix* t, const CrMBoneRecord& record,
                        CrQView* view);
// The six-sided prism of the blend distance round the bone.
void AppendBlendZoneOutline(CrMBoneObj& skeleton, CrMSegmentArray* segments, const CrMatrix* t,
                            const CrMBoneRecord& record);
// In the settings' display style 2 the skeleton shows how strongly the selected bones
// (those whose skeleton line is selected) pull on the body: every drawn line of the
// driven meshes goes from black to green by the weight at each end. The weight is kept
// in each driven vertex's planarV, which the display overwrites on every draw. Nothing
// happens without bone records or influences.
//
// Unless the view shows faces alone (display modes 3 and 5): the weights, then, without
// an error, the lines. reference is the point the lines would be pulled toward to stand
// clear of the faces; nothing pulls them here, so it does not move them.
void DrawBoneWeights(CrMBoneObj& skeleton, CrQView* view, const CrVec3& reference);
// Each line of the driven meshes that is drawn (width byte above 0, neither flag 0x10
// nor 0x20) as one segment from (0, w0, 0) to (0, w1, 0), in the hidden-line wire draw
// mode at its width times the pixel scale; the width goes back to 1 afterwards. Needs a
// current GL context.
void DrawBoneWeightLines(CrMBoneObj& skeleton, CrQView* view, const CrVec3& reference);
