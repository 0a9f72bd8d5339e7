#pragma once
// Posing: the skeleton back to rest, every bone turned onto a pose record's direction and
// turn outward from the root joints one generation per pass, then the anchor and the
// pins met by translating the skeleton and dragging single bones (CrMBoneDrag), then the
// update passes twice. The pin list in force during the application is the record's;
// afterwards the object keeps the record's anchor and pins with its own length factors
// again (and bit 0 of the state word clear). Also the pose written out, the skeleton's
// signature, pins and anchor set from the selection, and the length factors.
#include <cstdint>

#include "engine/bone/CrMBoneObj.h"

// True when all 16 words equal this skeleton's signature.
bool PoseFits(CrMBoneObj& skeleton, const int32_t* signature);
// PoseFits, and everything the record names exists here: one entry per bone, the anchor
// joint and every pin's joints and bones. A record that fails is never applied.
bool PoseRecordFits(CrMBoneObj& skeleton, const CrMPose& record);
// Turns the bones onto the record's directions and angles (the record's entry count
// must equal the bone count: an internal error otherwise).
void SetPoseFromRecord(CrMBoneObj& skeleton, const CrMPose& record);
// The whole application; answers 0, or the failed error state word (2).
int32_t ApplyPose(CrMBoneObj& skeleton, CrMBoneDragHost* document, const CrMPose& record);
// One bone drag: line's head joint moved by direction (document space).
void DragBoneStep(CrMBoneObj& skeleton, CrMBoneDragHost* document, CrMLine* line, const CrVec3& direction);
// The first line round joint that ends there, else the last line looked at; null when
// none (or no memory, recorded).
CrMLine* BoneEndingAt(CrMBoneObj& skeleton, CrMVertex* joint);
void ApplyPins(CrMBoneObj& skeleton, CrMBoneDragHost* document, const CrMPose& record);
void TakeRecordPins(CrMBoneObj& skeleton, const CrMPose& record);
// The length factors back from the application's copy, bit 0 of the state word clear;
// answers 0, or 2 when the copy failed (recorded).
int32_t RestoreApplyLengthFactors(CrMBoneObj& skeleton);
// The index-th vertex (0-based); null when there are fewer.
CrMVertex* JointAt(CrMBoneObj& skeleton, int32_t index);
int32_t JointIndex(CrMBoneObj& skeleton, const CrMVertex* joint);
// The first bone whose head is a root gives its rest head and head position, else the
// first whose tail is a root its rest tail and tail position, else (0, 0, 0) for both.
void RootReference(CrMBoneObj& skeleton, CrVec3* rest, CrVec3* current);
// Every vertex moved by delta (vertices on the mirror plane keep x = 0); no backup.
void TranslateJoints(CrMBoneObj& skeleton, const CrVec3& delta);
// Selects line, its ends and, recursively, every line round its tail not yet carrying
// the pass mark in its id (which it then carries): the chain beyond the bone.
void SelectChainStep(CrMBoneObj& skeleton, int32_t pass, CrMLine* line);
// The binding's rest positions taken again from the driven meshes as they stand (at
// rest, after their shape changed there); nothing when not bound.
void RestPositionsFromBody(CrMBoneObj& skeleton);
// A value taken from the change counter; with clearIds every vertex and line id is set
// below it, so that no element holds it or any later stamp.
int32_t NewPoseStamp(CrMBoneObj& skeleton, bool clearIds = true);
// Export and pins.
// Writes the current pose as a record measured first. A failure (no memory) is left
// recorded and nothing is written.
void WritePose(CrMBoneObj& skeleton, CrQFile* file);
void SkeletonSignature(CrMBoneObj& skeleton, int32_t out[CrMBoneObj::kPoseSignatureWords]);
// Appends one entry per bone: rest head, rest tail, the pose matrix's three angles.
void ExportPoseEntries(CrMBoneObj& skeleton, CrMArray<CrMPoseBone>* entries);
// Anchor and pin offsets from the current joints, so that applying the record made
// from them puts the joints back where they are.
void PrepareFillPose(CrMBoneObj& skeleton);
void FillPoseRecord(CrMBoneObj& skeleton, CrMPose* record);
void SelectPinnedJoints(CrMBoneObj& skeleton, bool all);
int32_t RemoveSelectedPins(CrMBoneObj& skeleton);
int32_t SetAnchorFromSelection(CrMBoneObj& skeleton);
int32_t AddPinFromSelection(CrMBoneObj& skeleton);
void MeasureLengthFactors(CrMBoneObj& skeleton);
void ClearLengthFactors(CrMBoneObj& skeleton);
bool HasLengthFactors(CrMBoneObj& skeleton);
void SaveAndMeasureLengthFactors(CrMBoneObj& skeleton);
void RestoreSavedLengthFactors(CrMBoneObj& skeleton);
// The pin operation with a value: whether the pose records made from this object (and
// so the poses it hands to an animation) apply its length factors, bit 0 of the pin's
// state word: 1 sets it, 0 clears it; any other value is declined and changes nothing.
void ApplyPinValue(CrMBoneObj& skeleton, int32_t value);
// The pin step: the length factors kept aside for the document's commands and measured
// from the bones as they stand (SaveAndMeasureLengthFactors), then the anchor and pin
// offsets measured afresh (PrepareFillPose), so that a pose made now keeps the bones'
// lengths and the pinned joints where they stand.
void RunPinStep(CrMBoneObj& skeleton);
