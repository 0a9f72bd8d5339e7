#pragma once
// Fitting body sections to the landmarks. A section is the element group of a driven
// mesh that stands for one landmark: the ring of an arm or a leg (features 50, 52, 70,
// 72 and 60, 62, by the bones its lines' vertices follow), the chest and the waist (74
// and 90, the two largest groups), the band of red faces (100) and the four end sections
// of magenta faces at the hands and feet (4 to 7). Fitting scales a section so that its
// radius is half the distance of two landmarks and moves its centre onto them; the
// vertices round it follow over rings of neighbours with falling weights. Everything is
// compared in the bone object's frame, where the landmarks lie; toBone carries a section
// mesh's points there. Every moved vertex is backed up in its mesh's edit step.
#include <cstdint>

#include "engine/bone/CrMBoneObj.h"

// The section's fit moves it flat (shape kind kCrSectionFlat, across the height axis z
// untouched) or gives an end section (kinds 4 to 7, the end feature's id) back the shape
// StoreEndSectionShapes kept for it.
inline constexpr int32_t kCrSectionFlat = -1;
// About what a section is scaled: the mean of its vertices, or each vertex's own point on
// the bones it follows.
enum class CrSectionScaling : int32_t { kAboutMean = 0, kAboutBones = 1 };
// What the fit does after moving the section: nothing, or rebinding the moved vertices
// (RebindMovedVertices, with the chain through their bones or without).
enum class CrSectionFinish : int32_t { kNone = 0, kRebind = 1, kRebindChain = 2 };

// A section is the element group of a driven mesh that stands for one landmark: the
// ring of an arm or a leg (features 50, 52, 70, 72 and 60, 62, by the bones its lines'
// vertices follow), the chest and the waist (74 and 90, the two largest groups), the
// band of red faces (100) and the four end sections of magenta faces at the hands and
// feet (4 to 7). Fitting scales a section so that its radius is half the distance of two
// landmarks and moves its centre onto them; the vertices round it follow over rings of
// neighbours with falling weights. Everything is compared in this object's frame, where
// the landmarks lie; toBone carries a section mesh's points there. Every moved vertex is
// backed up in its mesh's edit step.
//
// The section of feature id: group, mesh and toBone. group is set to null first; mesh
// and toBone are written only when a section is found. The two excluded groups are
// passed over. Nothing is found without a binding. The limb sections need the named
// joints (FindNamedJoints); without them, like an id that names no section, and like a
// figure with fewer than two groups for 74 and 90, it declines.
//   4 to 7: the groups whose own lines with faces all have a magenta face (code 23) on
//   their first side (else their second), each at the centre of its lines' box: 4 is the
//   one farthest along +x, 5 along -x, 7 the lowest, 6 the first other (the third when
//   none is). No choice stands (null group) with fewer than three distinct candidates
//   or more than four.
//   50 / 52 (70 / 72 alike), 60 / 62: the first group with a line, not blue, whose first
//   end is bound with its first item on one of the limb's three bones: hand tip to
//   shoulder on the +x / -x arm, foot tip to hip on the +x / -x leg.
//   74, 90: of the two groups whose boxes (the ends of their lines that are not blue)
//   have the largest sums of extents, 90 takes the lower and 74 the higher when both
//   landmarks are placed (90 the second and 74 the first at equal heights), else both
//   the larger.
//   100: the first group with a line whose face has the red code (21).
// No memory: recorded.
void FindFeatureSectionExcluding(CrMBoneObj& skeleton, int32_t id, CrMGroup** group, CrMMeshObj** mesh,
                                 CrMatrix* toBone, const CrMGroup* excluded1, const CrMGroup* excluded2);
// As above; the arm and leg sections 50, 52, 60 and 62 pass over the sections of the
// chest and the waist (74 and 90, each when its landmark is placed).
void FindFeatureSection(CrMBoneObj& skeleton, int32_t id, CrMGroup** group, CrMMeshObj** mesh, CrMatrix* toBone);
// Fits the section (nothing for a null group): with b, scaled about what scaling names
// so that its largest distance from its box centre across z becomes |a - b| / 2 (left
// unscaled when every vertex stands on the centre); then, flat, its box centre moved
// across z onto a, or onto the middle of a and b; an end section (kind 4 to 7) instead
// takes its kept shape again about its box centre. Another kind declines.
void FitSectionToFeatures(CrMBoneObj& skeleton, const CrVec3& a, const CrVec3* b, CrMGroup* group, CrMMeshObj* mesh,
                          const CrMatrix& toBone, CrSectionFinish finish, CrSectionScaling scaling, int32_t kind);
// Moves the section's vertices (ring 0) and the rings of neighbours round it: ring k of L
// with weight (L - k + 1) / (L + 1), L the crease level byte of the first section vertex
// without flag 0x10 (1 when all have it); rings do not cross quad diagonals. Each
// vertex's displacement: offset (this object's frame) when given; with shape, ring 0
// vertex i onto centre + shape[i] (the whole call left alone when the counts differ) and
// every outer vertex the mean of its neighbours' in the ring before; otherwise scaled
// by s about centre, or without one about the vertex's own point on its bones (an
// unbound vertex stays). centre is in this object's frame.
void DeformSection(CrMBoneObj& skeleton, const CrVec3* offset, double s, CrMGroup* group, CrMMeshObj* mesh,
                   const CrMatrix& toBone, const CrVec3* centre, const CrMVec3Array* shape);
// The limb, chest, waist and band sections fitted to their landmark pairs (50 and 51 for
// the +x arm, 52 / 53, 70 / 71, 72 / 73, 60 / 61, 62 / 63, 74 / 75, 90 / 91, 100 / 101);
// a pair is skipped when either landmark is not placed or it has no section. A section
// that cannot be told (a limb without the named joints, the torso of fewer than two
// groups) is skipped too, and said by the declined notice at the end, as is the
// rebinding's last step when it declines. Declines without a binding.
void FitLimbSections(CrMBoneObj& skeleton);
// The four end sections moved onto landmarks 4, 5, 6 and the middle of 7 and 8 (the last
// scaled to them first; without landmark 8 it stays) in four passes, so that their
// falloffs settle, and then given back their kept shapes. Declines, nothing moved,
// without a binding, when one of landmarks 4 to 7 is not placed, or when the four
// sections are not all found.
void FitEndSections(CrMBoneObj& skeleton);
// Keeps each end section's shape: the offsets of its vertices from its box centre, in
// the order its group's vertices are collected. A section not found keeps an empty
// shape. No memory: recorded.
void StoreEndSectionShapes(CrMBoneObj& skeleton);
// The shape kept for end feature id (4 to 7); null before StoreEndSectionShapes.
const CrMVec3Array* EndSectionShape(const CrMBoneObj& skeleton, int32_t id);
// The band section (feature 100) backed up where it stands, with its falloff rings, and
// its vertices rebound. Declines without a binding, without landmark 100 or without a
// section.
void FitSection100(CrMBoneObj& skeleton);
// The three bone lines of the +x / -x arm (id 50 / 52) or leg (60 / 62), from the tip
// inward, by the named joints; false when they are not all there.
bool LimbBoneLines(CrMBoneObj& skeleton, int32_t id, const CrMLine* out[3]);
