#pragma once
// Editing the skeleton and its binding: joints by parent and child, bones back to rest,
// the red bone and locks, chains of bones, the old stored bone lengths, joints copied and
// bone objects merged, and the binding carried over after the body changed.
//
// The binding is as the passes need it: one record per line (or none) and, when bound,
// one rest position and influence per driven vertex. A skeleton or body edited since
// the binding was made may break it; the operations below that run the passes decline
// then, and change nothing, until RenumberBinding carries the binding over.
#include <cstdint>

#include "engine/bone/CrMBoneObj.h"

// The head joint of the first bone round joint whose tail is joint; null when none.
CrMVertex* ParentJoint(CrMBoneObj& skeleton, const CrMVertex* joint);
// For a joint of at least two lines, the tail of the first bone round it whose head it
// is; null otherwise.
CrMVertex* ChildJoint(CrMBoneObj& skeleton, const CrMVertex* joint);
// The line's colour bytes := 255 r, 255 g, 255 b, truncated (each held to 0..255).
void SetLineColour(CrMLine* line, double r, double g, double b);
// The binding is as the passes need it: one record per line (or none) and, when bound,
// one rest position and influence per driven vertex. A skeleton or body edited since
// the binding was made may break it; the operations below that run the passes decline
// then, and change nothing, until RenumberBinding carries the binding over.
bool BindingFitsBody(CrMBoneObj& skeleton);
// Gathers the driven meshes into driven and tells whether the binding follows them
// vertex by vertex (one rest position and one influence each) with its bone lines
// relinked: what the body passes that read vertices by their place need. False without
// a binding, and when gathering failed (the error state set).
bool GatherBoundBody(CrMBoneObj& skeleton, CrMDrivenMeshes* driven);
// The number of bones (lines) and of vertices of the meshes below the parent (bone
// objects aside); 0 driven vertices without a parent.
void CountBoundVertices(CrMBoneObj& skeleton, int32_t* bones, int32_t* driven);
// Adds the vertices of every mesh below group (group itself when it is a mesh), bone
// objects and line objects counting none.
void CountGroupVertices(CrMObject* group, int32_t* count);
// The bone back to its rest direction: its pose matrix saved and made identity, its
// tail joint (backed up) to head + (rest tail - rest head), and so on for every bone
// that starts at that tail joint, so that the whole chain beyond it returns to its rest
// directions; the head joint stays. The caller has begun the edit step.
void ResetBoneToRest(CrMBoneObj& skeleton, CrMLine* line);
// After the skeleton's mesh was edited: back to rest, the matrices pass, the pins put
// on again and the body pass, each while no error is recorded. A binding that no longer
// covers the driven vertices is declined and nothing changes.
void RebuildAfterMeshEdit(CrMBoneObj& skeleton);
// Only with bones on and a binding that fits (else declined). kSelectedClamped: the first selected line becomes the
// red bone (backed up) and every other red line at its two joints black. Selected joints without a selected line are
// deselected, the influences rebound (RebindInfluences (mode)), every bone whose line is selected locked, and the
// body re-placed.
void SetRedBone(CrMBoneObj& skeleton, CrMBoneObj::BindMode mode);
// Declined when the binding does not fit. Unlocks every bone whose line is selected; a
// fixed influence none of whose bones is
// still locked becomes free; then the body is re-placed.
void UnlockSelectedBones(CrMBoneObj& skeleton);
// Selects the chain beyond line (SelectChainStep) with a fresh pass mark; head := the
// head joint's position.
void SelectChainFromBone(CrMBoneObj& skeleton, CrMLine* line, CrVec3* head);
// Appends line and, recursively, every line round its tail joint not yet carrying the
// pass mark, depth-first in ring order, each marked as it is appended. No memory:
// recorded.
void CollectChainFromBone(CrMBoneObj& skeleton, CrMLine* line, CrMPtrArray<CrMLine>* out);
void CollectChainStep(CrMBoneObj& skeleton, int32_t pass, CrMLine* line, CrMPtrArray<CrMLine>* out);
// Older documents kept each bone's length, truncated, in its line's side code; the
// joint blend distance came from it. Store writes it; Scan takes the blend distances
// from it (v x length / 3000, v outside 300 .. 30000 read as 1000) unless at least
// half of the bones hold no such value.
void StoreBoneLengths(CrMBoneObj& skeleton);
void ScanBoneRecords(CrMBoneObj& skeleton);
// Each bone's head and tail joints take the places of the other's bone of the same
// index (joints on the mirror plane keep x = 0), backed up. Declined (nothing moved)
// when the two have not the same number of bones.
void CopyJointsFrom(CrMBoneObj& skeleton, CrMBoneObj* other);
// Joins other, a bone object of the same skeleton, into this one: with both bound, the
// two are rebuilt, other takes this object's joints and its binding's rest there; then
// the meshes other drives move under this object's parent (keeping where they stand)
// and its influences and rest positions are appended to this object's. A skeleton that
// does not fit records kCrErrSkeletonMismatch; one bound and the other not, or a
// binding that does not cover its driven vertices, is declined; nothing changes then.
// No memory is recorded; it leaves the bodies where they were, but a failure inside the
// rebuild of two bound skeletons leaves what that rebuild did in the open edit steps.
void MergeBoneObject(CrMBoneObj& skeleton, CrMBoneObj* other);
// The influence of a driven vertex that has none (made after the binding): the
// vertex has exactly two lines, the influences of their far ends are averaged bone by
// bone (a bone one side lacks counting as weight 0 there, its parameter that of the
// side that has it, else the mean), sorted by weight, the heaviest four kept and their
// weights scaled back to a sum of 1. False (out blank) for another topology or when
// neither neighbour is bound.
bool InfluenceFromNeighbours(CrMBoneObj& skeleton, const CrMVertex* vertex, CrMBoneInfluence* out);
// With bone records and rest positions: the driven vertices numbered afresh.
void RunBodyHook(CrMBoneObj& skeleton);
// After the driven meshes' vertices changed: every driven vertex in the new order keeps
// its influence through its binding number, or takes one from its neighbours, or else
// is bound where it stands; its rest position is where it is, in this object's frame;
// the vertices are numbered again. No memory: recorded, the binding as it was.
void RenumberBinding(CrMBoneObj& skeleton);
// The bone's pose matrix is the identity and its current tail - head equals its rest
// tail - rest head within 1e-8 per coordinate. A line without a bone record is at rest.
bool IsBoneAtRest(CrMBoneObj& skeleton, const CrMLine* line);
bool AllBonesAtRest(CrMBoneObj& skeleton);
// With pins: the current pose filled into a record and set again, then the matrices
// pass with every bone changed.
void ReapplyPins(CrMBoneObj& skeleton);
