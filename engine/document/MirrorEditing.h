#pragma once
// Preparing mirror-edit mode's merged mesh: built, or dropped on a failure, then paired
// across the mirror plane and made symmetric.
#include <cstdint>

#include "engine/document/CrMDocObj.h"

// BuildMirrorMesh; on a failure the merged mesh is dropped.
void BuildMirrorMeshOrDrop(CrMDocObj& doc);
// A merged mesh exists and some vertex of it is neither held on the mirror plane nor
// linked to a mirror partner.
bool MirrorMeshNeedsPairing(const CrMDocObj& doc);
// BuildMirrorMeshOrDrop, then, when that went through, PairAndSymmetrizeMirrorMesh.
void PrepareMirrorMesh(CrMDocObj& doc);
