#pragma once
// The tables of doccmd's operations, one for each topic; DocOperations.cpp gathers them
// into the one sorted list that steps are looked up in.
#include <span>

#include "tools/doccmd/DocOperations.h"

namespace doccmd {

std::span<const Operation> AnimationSteps();
std::span<const Operation> DocumentSteps();
std::span<const Operation> FittingSteps();
std::span<const Operation> MeshCommandSteps();
std::span<const Operation> ModellingSteps();
std::span<const Operation> MorphSteps();
std::span<const Operation> ObjectSteps();
std::span<const Operation> SelectedMeshSteps();
std::span<const Operation> SelectionSteps();
std::span<const Operation> SkeletonSteps();
std::span<const Operation> TextureSteps();
std::span<const Operation> TransformSteps();

}  // namespace doccmd
