#pragma once
// Bone commands: what the bone objects holding the element selection do to their bones
// (the red bone, unlocking), the blend distances of older documents read from the
// selected characters' lines, and the rebuild of a skeleton after its mesh was edited.
//
// Each stops at the first step that leaves the error state set and leaves it for the
// caller.
#include "engine/base/CrMPtrArray.h"
#include "engine/document/CrMDocObj.h"

class CrMBoneObj;

// No bone object with selected elements has more than one selected bone.
bool CanSetRedBone(CrMDocObj& doc);
// Per bone object with selected elements, in its edit step: SetRedBone (kSelection).
void SetRedBoneOnSelection(CrMDocObj& doc);
// Per bone object with selected elements, in its edit step: UnlockSelectedBones.
void UnlockSelectedBonesAll(CrMDocObj& doc);
// The blend distances of older documents taken from their lines (ScanBoneRecords) on
// the bone object of every selected character.
void ScanSelectedBoneObjects(CrMDocObj& doc);
// The collected bound characters, or else the bone objects with selected elements,
// each in its edit step: RebuildAfterMeshEdit.
void RebuildBoundBoneObjects(CrMDocObj& doc);

// Every bone object's joints are accepted by the bone edit pass (AllJointsAccepted); true
// for an empty array.
bool AllBoneObjectsAccept(CrMDocObj& doc, const CrMPtrArray<CrMBoneObj>& bones);
// The bone edit pass on each bone object, each in its edit step; stops at the first one
// that leaves the error state set.
void RunBoneEditPass(CrMDocObj& doc, const CrMPtrArray<CrMBoneObj>& bones);
// The bone edit pass on the bone object of every collected bound character, each in its
// edit step; stops at the first one that leaves the error state set.
void RunBoneEditOnBound(CrMDocObj& doc);
