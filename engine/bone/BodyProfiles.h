#pragma once
// Body profiles: fitting the body to the skeleton after the user reshaped it. Every body
// vertex tells, per bone of its influence, by what ratio it now stands farther from (or
// nearer to) its skinned point on the skeleton than its rest position does; the ratios
// are kept as samples along each bone per side and per profile kind, and then every body
// vertex that no blue line meets is placed again from its rest position, scaled by the
// ratios read back at its own place. The viewing direction decides the sides: across it
// the body is scaled by the own side's ratio, along it by the mean of both sides.
#include <cstdint>

#include "engine/bone/CrMBoneObj.h"

// Vertex flag that keeps a body vertex out of the samples.
inline constexpr uint32_t kCrKeepOutOfProfiles = 0x8;
// Which pass asks for a vertex's profile kind: collecting counts red, magenta and green
// lines; placing also takes cyan with magenta and yellow with green.
enum class CrProfilePass : int32_t { kCollect = 0, kApply = 1 };

// 1 when a red line meets the vertex, else 2 for magenta (or cyan when placing), else 3
// for green (or yellow when placing), else 0.
int32_t ProfileKindOf(const CrMVertex* vertex, CrProfilePass pass);
// The direction from the view's look-at centre toward its eye, carried into this
// object's frame (through the transforms of the object and all its parents), unit.
CrVec3 ViewingDirection(CrMBoneObj& skeleton, CrQView* view);
// The whole fit, when there are bone records: profiles made, the body numbered, the
// samples collected, the body placed and the configuration taken as the rest; the
// profiles are freed whatever happens; each bone keeps its joint blend distance. The
// caller has begun this object's edit step; each driven mesh gets its own. A skeleton
// not bound, or a binding that no longer covers the body's vertices (the body was
// edited after binding), is declined with nothing changed. No memory: recorded, and
// body vertices moved before it keep their backups.
void FitBodyProfiles(CrMBoneObj& skeleton, CrQView* view);
// The samples of the body as it stands: every driven vertex that neither has flag
// kKeepOutOfProfiles nor is a control vertex (a red, magenta or green line meets it
// with a usable skeleton line round it, or a blue, cyan or yellow line meets it).
// direction: the unit viewing direction in this object's frame. Nothing without a
// binding.
void CollectProfileSamples(CrMBoneObj& skeleton, const CrVec3& direction);
// Every driven vertex that no blue line meets goes to ProfiledPosition of its rest
// position, backed up first, inside its mesh's edit step. Nothing without a binding.
void ApplyProfiles(CrMBoneObj& skeleton, const CrVec3& direction);
// Where p lies against the bone as its joints stand, x the skinned point and n the
// viewing direction: beyond a free head (t below 1e-8, one line at the head) side 1
// with the cosine between n x bone and p's projection along n onto the head's plane
// from the head; beyond a free tail likewise side 4; else side 2 or 3 by which side of
// the plane of n and the bone p - x lies on, with t as the value.
void NearestBoneSegment(const CrMBoneObj& skeleton, const CrMBoneRecord& record, double t, const CrVec3& p,
                        const CrVec3& x, const CrVec3& n, int32_t* side, double* value);
// One sample per item (only the first for kind 3) of the ratio 1 + |p - rest| /
// (c |rest - D|), D the deformed position and c the cosine between rest - D and
// p - rest; an item adds nothing when rest lies on D or the cosine is 0.
void SampleVertexProfile(CrMBoneObj& skeleton, const CrMBoneInfluence& influence, int32_t kind, const CrVec3& p,
                         const CrVec3& rest, const CrVec3& n);
// Inserts a sample in the record's list of kind and side. No memory: recorded.
void AddProfileSample(CrMBoneObj& skeleton, const CrMBoneRecord& record, int32_t kind, int32_t side, double t,
                      double value);
// The list's value at t: 1.0 for an empty list (outT 0.5); before the first (after the
// last) sample that sample's value (and its t in outT), blended for sides 2 and 3,
// when outT is not asked for, toward the neighbouring chain bone's last (first) sample
// by the distances along both bones; between two samples linear, the mean of two at
// one t.
double EvaluateProfile(CrMBoneObj& skeleton, const CrMBoneRecord& record, int32_t kind, int32_t side, double t,
                       double* outT);
// own: the side's value at t; placing: the mean of both sides (sides 2, 3) or of the
// list's ends (sides 1, 4); 1.0 on a red bone, and blending to 1.0 at the tail toward a
// red bone that follows at the tail.
void ProfileAt(CrMBoneObj& skeleton, const CrMBoneRecord& record, int32_t kind, int32_t side, double t, double* own,
               double* placing);
// The record of the other line at the head joint (atHead) or tail joint when exactly
// two lines meet there; null otherwise, or when that line has no record.
CrMBoneRecord* ChainNeighbourRecord(CrMBoneObj& skeleton, const CrMBoneRecord& record, bool atHead);
// point := sum over the items of weight (D + own q + placing a), D the deformed
// position, a the part of point - D along n and q the rest; left alone with no items.
void ProfiledPosition(CrMBoneObj& skeleton, const CrMBoneInfluence& influence, int32_t kind, CrVec3* point,
                      const CrVec3& n);
// The profiles of every bone record, empty; false (recorded) when memory runs out.
bool MakeProfileSets(CrMBoneObj& skeleton);
void FreeProfileSets(CrMBoneObj& skeleton);
