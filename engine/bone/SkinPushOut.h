#pragma once
// The skin push-out: the magenta-marked skin moved out of the faces on red lines that
// its main bone also moves, in passes over the driven meshes.
#include <cstdint>

#include "engine/bone/CrMBoneObj.h"

// Moves the magenta-marked skin out of the faces on red lines that its main bone also
// moves: three passes (red skin, then magenta skin, against no faces; then magenta skin
// against the red faces), each with a margin of 0.6, stopping at the first that leaves
// the error state set. Moves go through the driven meshes' edit steps.
void PushOutMarkedSkin(CrMBoneObj& skeleton);
// One pass; nothing without a binding. The driven vertices are numbered, every driven
// mesh's edit step begins, and per bone b: the vertices with a line of class vertexClass
// and none of faceClass whose influence's first bone is b, and the faces with a side of
// faceClass that b moves (some corner has an item of b; a face without area never
// counts); then each such vertex is pushed through the first of its bone's faces that
// PushThroughFace accepts. No memory is recorded and ends the pass; vertices moved
// before a failure stay moved, in their meshes' open steps.
void PushOutPass(CrMBoneObj& skeleton, int32_t vertexClass, int32_t faceClass, double margin);
// Each vertex in turn, from its skinned position toward its bind position, against the
// records in order; the first that accepts moves its coincident ring (backed up first)
// to the point beyond the face, carried into the mesh by the vertex's frame.
void PushOutBoneVertices(CrMBoneObj& skeleton, const CrMPtrArray<CrMVertex>& vertices,
                         const CrMPtrArray<const CrMBoneMeshFrame>& frames, const CrMPtrArray<CrMFace>& faces,
                         const CrMArray<CrMBoneFaceRecord>& records, double margin);
// The path P + t (L - P), P the skinned and L the bind position, meets the face's plane
// at t in 0.5 .. 1.6 with at most margin of the path left beyond it, at face parameters
// s and u (from corner 0 along its two sides) each in 0 .. 1: out := that point moved
// margin further along the path, and true. False (out untouched) otherwise, and for a
// path parallel to the plane.
bool PushThroughFace(const CrMBoneFaceRecord& record, const CrVec3& bind, const CrVec3& skinned, double margin,
                     CrVec3* out);
