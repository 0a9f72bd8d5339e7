#pragma once
// The documents the editing target starts from, built in code by the engine's own
// commands and the test builders, and written as document files (version -5, with a view
// list and a part table) the way a save writes them, so that a run of doccmd on the same
// file starts where the target started. The first byte of an editing input chooses one.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/doccmd/DocOperations.h"

enum class EditingSeed : int32_t {
  // Primitive objects of every shape (box, sphere, cylinder, cone, rectangle, disc) and a
  // half box, in two parts.
  kPrimitives,
  // The sample character: a bound skeleton of two bones driving a square body and a
  // tetrahedron in a subgroup, with a locked bone, a pin and length factors; and a square
  // mesh beside it.
  kBoundCharacter,
  // A chain of three bones in a closed cylinder body bound by the document's own command.
  kSkinnedCylinder,
  // A mirrored document: half shapes held on the mirror plane and whole ones beside it.
  kMirrored,
  // A textured grid mesh with two morph targets (one with a material of its own) and
  // their shapes in the document's morph list, one shifting the texture.
  kMorphTargets,
};
inline constexpr int32_t kEditingSeedKinds = 5;

// A short name for the kind, as seed files are named: "primitives", "character", ...
const char* EditingSeedName(EditingSeed kind);

// Builds the kind's document and writes it to path. False when the engine could not
// build or write it.
bool WriteEditingSeed(const std::string& path, EditingSeed kind);

// The doccmd operations the editing target chooses from, in table order: every one but
// those that read other files (landmark lists, a file whose kind is asked). An input's
// step byte picks entry byte % size, so make_seeds finds a step's byte here too.
std::vector<const doccmd::Operation*> EditingOperations();
