#pragma once
// The bone edit pass: what binding, posing, rebinding and the body tools run first so that
// the bone records and the binding stand in step with the skeleton and the body as they
// are now.
//
// A skeleton's records are made once and then follow its lines by place (record i, line
// i); the joints move under the tools and the user, and so do the body's vertices. Before
// a step reads the records (their start and end parameters, their matrices) or the rest
// positions, the pass relinks the records to the lines, measures the parameters again
// and, while the body is bound, recomputes the matrices from the joints and takes the
// rest position of every body vertex the user moved in the open step back from where it
// stands, so that a pose applied afterwards keeps the edit instead of snapping the vertex
// back.
#include <cstdint>

#include "engine/bone/CrMBoneObj.h"

// A joint the pass can work with: one whose position is finite.
bool JointAccepted(const CrMVertex* joint);
// Every joint of the skeleton is accepted (true for a skeleton without joints).
bool AllJointsAccepted(CrMBoneObj& skeleton);

// The bone-record refresh: records relinked to the lines, start and end parameters
// measured again, and while the body is bound the matrices pass (ChangedBones::kDeformed).
// Nothing without records. Declined, with nothing changed, when the records are not as
// many as the lines.
void RefreshBoneRecords(CrMBoneObj& skeleton);

// The edit pass, inside the bone object's edit step: nothing for a skeleton without
// bone records; declined, with nothing changed, when a joint is not accepted, when the
// records are not as many as the lines, or when a binding no longer covers the driven
// vertices. Otherwise RefreshBoneRecords and, with a binding, every driven vertex backed up in its mesh's open step
// that stands away from where its binding puts it (by more than 1e-9 in a coordinate) gets the rest position that puts
// it where it stands: its place itself while the bound flag is clear (the body then stands at rest), else the place
// undone through its blended matrix.
void RunBoneEditPass(CrMBoneObj& skeleton);

// How AdjustMeshVertices treats the given vertices.
enum class VertexAdjustment : int32_t {
  kRestFromPlace = 1,  // their rest positions taken from where they stand
  kBackUp = 2,         // backed up in their mesh's open step where they stand
};
// The vertex-adjustment pass over some vertices of one driven mesh, boneToMesh carrying
// points of the bone object's frame into that mesh. The body is numbered first; vertices
// without a binding are left alone, and so is a vertex whose blended matrix cannot be
// undone (kRestFromPlace). kBackUp makes the vertices' moves that follow, and their rest
// positions taken after them, one undoable step.
void AdjustMeshVertices(CrMBoneObj& skeleton, CrMMeshObj* mesh, const CrMatrix& boneToMesh,
                        const CrMPtrArray<CrMVertex>& vertices, VertexAdjustment mode);

// The rest position that the influence deforms onto p (both in the bone object's frame),
// into rest; false, with rest untouched, when the influence's blended matrix is singular
// or not finite.
bool RestForDeformedPoint(CrMBoneObj& skeleton, const CrMBoneInfluence& influence, const CrVec3& p, CrVec3* rest);
