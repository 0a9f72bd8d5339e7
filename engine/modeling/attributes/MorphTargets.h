#pragma once
// Morph targets made from a mesh's selection: the selected vertices, as they stand, become
// the base shape of a new morph target; the document's morph commands run it on every
// mesh that takes part in one target, numbering the entries across them.
#include <cstdint>

#include "engine/model/CrMMeshObj.h"

class CrMShader;

// What making a morph target answers about the material of the mesh's selected faces.
struct MorphTargetMaterial {
  // The material most of the selected faces use (null when no selected face has one); it
  // is also the new target's own material.
  CrMShader* material = nullptr;
  // More than one material among the selected faces: the target takes the most used one,
  // and shapes that swap materials will treat the others as if they were it.
  bool mixed = false;
};

// A new morph target named name at the head of the mesh's list: one entry per selected
// vertex in list order, its id taken from *nextId (which counts on, so that the ids of
// one target run on across its meshes) and its current position as the base; the bounds
// are those positions' box. With withMaterial the most used material of the selected
// faces becomes the target's own (see MorphTargetMaterial). The shape vector count is
// left to the caller, which knows the total over the meshes. Null with the failure
// recorded when memory runs out (the half-made target is deleted again).
CrMMorphSet* CreateMorphSet(CrMMeshObj& mesh, const char* name, uint32_t* nextId, bool withMaterial,
                            MorphTargetMaterial* material);
