#pragma once
// The document's hit tests over its usable children and the yes/no questions that menus ask
// about its meshes.
#include <cstdint>

#include "engine/document/CrMDocObj.h"

// The nearest hit among the children of shown and enabled parts, the ray given in the
// document's parent frame; a tie keeps the earlier child. Null when nothing was hit
// (the distance is then left as it was) or on a failure.
CrMObject* PickNearestA(CrMDocObj& doc, const CrVec3* p0, const CrVec3* p1, double* distance,
                        const CrPickOptions& options);
// The marker-handle hit test: the nearest hit's handle descriptor goes to handle.
CrMObject* PickNearestB(CrMDocObj& doc, double x, double y, const CrVec3* p0, const CrVec3* p1, double* distance,
                        uint8_t handle[7]);
CrMObject* PickNearestC(CrMDocObj& doc, const CrVec3* p0, const CrVec3* p1, double* distance);
// The detailed hit test; the nearest hit's two outputs go where the caller gave room.
CrMObject* PickNearestD(CrMDocObj& doc, const CrVec3* p0, const CrVec3* p1, double* distance, uint32_t* outA,
                        uint32_t* outB);
void ForwardPickHook(CrMDocObj& doc, uint32_t a, uint32_t b, uint32_t c);
// Appends the collected meshes of that part. No memory: (2, 1) recorded.
void CollectMeshesOfPart(CrMDocObj& doc, int32_t part, CrMMeshArray* meshes);
bool AnyMeshSmooth(CrMDocObj& doc);
// Over the meshes of marked top-level objects: 0 none, 1 only plain ones, 2 only smooth
// ones, 3 both.
int32_t MarkedMeshesSmoothState(CrMDocObj& doc);
bool AnySelectedMeshSmooth(CrMDocObj& doc);
bool AnySelectedMeshHasFaces(CrMDocObj& doc);
