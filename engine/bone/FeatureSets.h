#pragma once
// Landmark feature sets: the body's landmarks (CrMBoneObj::FeatureSet), read from a
// feature list (text, three lines a feature: the id, then two 16-bit values), placed
// one by one, stepped through, picked and looked up by id.
#include <cstdint>

#include "engine/bone/CrMBoneObj.h"

// The active set stays 0 whatever the index.
void SetActiveFeatureSet(CrMBoneObj& skeleton, int32_t index);
int32_t GetActiveFeatureSet(const CrMBoneObj& skeleton);
const CrMBoneObj::FeatureSet& ActiveFeatureSet(const CrMBoneObj& skeleton);
// Both sets emptied, their stepping flags set and their current positions 0.
void ResetFeatureSets(CrMBoneObj& skeleton);
// Appends the file's feature list to the active set, up to the first empty id line. An id
// outside 0 .. 109, or more entries than ids, records a damaged file and ends the list
// there (the entries before it stay).
void LoadFeatureSet(CrMBoneObj& skeleton, CrQFile* file);
// Each item of the active set that is asked for (a null pointer asks for nothing): its
// count, current position and stepping flag, and its ids, value pairs and points, each
// array in list order.
void GetFeatureSet(const CrMBoneObj& skeleton, int32_t* count, int32_t* current, uint8_t* stepping, const int32_t** ids,
                   const uint32_t** values, const CrVec3** points);
bool IsFeatureStepping(const CrMBoneObj& skeleton);
// The point of the entry at the current position; nothing when no entry stands there.
void SetCurrentFeaturePoint(CrMBoneObj& skeleton, const CrVec3& p);
void SetCurrentFeaturePosition(CrMBoneObj& skeleton, int32_t position);
int32_t GetCurrentFeaturePosition(const CrMBoneObj& skeleton);
// The id of the entry at position; -1 when there is none.
int32_t GetFeatureId(const CrMBoneObj& skeleton, int32_t position);
// On to the next entry; past the last the stepping flag clears and the position stays on
// the last entry (-1 for an empty set).
void StepFeaturePoint(CrMBoneObj& skeleton);
// The entry whose point lies nearest p becomes the current position, so that the next
// SetCurrentFeaturePoint places it again; the earlier entry on a tie, position 0 for an
// empty set.
void PickFeaturePoint(CrMBoneObj& skeleton, const CrVec3& p);
// The point of feature id in the active set; false (out untouched) when it has no entry,
// or has one whose point is not placed yet while the points are being placed.
bool FeaturePoint(const CrMBoneObj& skeleton, int32_t id, CrVec3* out);
