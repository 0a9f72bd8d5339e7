#pragma once
// Skinning geometry: where a parameter lies on a posed bone (rounding the corners into
// the neighbouring bones), the deformed position of an influence, a point blended toward
// it, and the end of a bone chain.
#include <cstdint>

#include "engine/bone/CrMBoneObj.h"

// The point for parameter t on the bone as its joints stand now: straight between them,
// but below start (above end) on the curve that rounds the corner into the neighbouring
// bone, whose middle it reaches at t = 0 (t = 1). t is not held to 0..1.
CrVec3 PointOnPosedBone(const CrMBoneObj& skeleton, const CrMBoneRecord& record, double t);
// The weighted sum of each item's point on its posed bone (weights as they stand; red
// bones' parameters remapped first). Returns the first item's parameter as used, or 0.5
// (and the origin) for an influence with no items.
double DeformedPosition(const CrMBoneObj& skeleton, const CrMBoneInfluence& influence, CrVec3* out);
// point := D + s (point - D), D the deformed position; nothing with no items.
void BlendTowardDeformed(const CrMBoneObj& skeleton, const CrMBoneInfluence& influence, double s, CrVec3* point);
// The record of the last bone of the chain that goes on from this bone through its tail
// joints; null when that line has no record.
CrMBoneRecord* ChainEndRecord(CrMBoneObj& skeleton, const CrMBoneRecord& record);
