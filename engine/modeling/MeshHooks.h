#pragma once
// Fills in the operations of this layer that the mesh's own code runs (CrMMeshHooks,
// engine/model/CrMMeshHooks.h): the read repairs, and a morph target's material given to
// its faces with the material purge after it. Every document calls it when it is made;
// a program or test that reads or morphs meshes without a document calls it first.
void InstallMeshHooks();
