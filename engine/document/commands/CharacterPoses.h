#pragma once
// Character poses: a pose record put on the characters whose skeletons it fits (from a
// record, from a stream or from the copy buffer), the pose of the one bound character
// written out or copied, and the poses of a list of bone objects captured, saved while
// their bodies change at rest, and put back.
#include <cstdint>

#include "engine/bone/CrMPose.h"
#include "engine/document/CrMDocObj.h"

class CrMBoneObj;
class CrMObject;
class CrQFile;

// What ApplyPose answers besides 0 (every collected character took the pose).
constexpr int32_t kPoseFitsNone = -5004;  // no collected character took the pose
constexpr int32_t kPoseFitsSome = -5005;  // some did, at least one did not fit

// Poses object (or the collected bound characters) whose skeletons the record fits.
// kKeepLowestPoint moves each posed character along y so that its lowest point stays
// where it was. Answers 0, kPoseFitsNone or kPoseFitsSome; 0 with the failure recorded when a
// step failed. A record that does not fit a skeleton, or names joints or bones it does
// not have, leaves that character untouched.
int32_t ApplyPose(CrMDocObj& doc, const CrMPose& pose, CrMObject* object, CrPoseGround ground);
// Reads a pose record and applies it; a damaged record (recorded) applies nothing and
// answers 0.
int32_t ApplyPoseFromStream(CrMDocObj& doc, CrQFile* file, CrMObject* object, CrPoseGround ground);
// Puts the copy buffer's pose on the bound characters (ApplyPose, transforms kept) and
// answers its result; 0 when a step failed. Declined without a held pose.
int32_t PasteHeldPose(CrMDocObj& doc);
// The pose of the one bound character to file: 0; -1 (nothing written) without exactly
// one, or after a failure (recorded).
int32_t ExportPose(CrMDocObj& doc, CrQFile* file);
// The copy buffer is emptied and then holds the pose of the one bound character.
void CopyPose(CrMDocObj& doc);

// Poses bones[i] by poses[i], each after the bone edit pass (BoneEditPass.h) and keeping
// its pin's length factors as they were; answers the error state (0 when all went well). Arrays of different lengths
// are an internal error. The display caches are rebuilt on the next frame.
int32_t ApplyPoses(CrMDocObj& doc, const CrMPtrArray<CrMBoneObj>& bones, const CrMPtrArray<CrMPose>& poses);
// Each bone object's current pose into a new record appended to poses (the caller owns
// them), with its length factors marked in use; then the bone object and its body go
// back to rest. Stops at the first failure, the records made so far in poses.
void CapturePoses(CrMPtrArray<CrMPose>* poses, const CrMPtrArray<CrMBoneObj>& bones);
// Each bone object's pose into a new record (poses, parallel), then its skeleton and
// body to rest.
void SaveBonePoses(const CrMPtrArray<CrMBoneObj>& bones, CrMPtrArray<CrMPose>* poses);
// Each bone object takes its body's shape as its rest shape and its saved pose again;
// the records are deleted whatever happens.
void RestoreBonePoses(CrMDocObj& doc, const CrMPtrArray<CrMBoneObj>& bones, CrMPtrArray<CrMPose>* poses);
