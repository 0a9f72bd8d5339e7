#pragma once
// Lining up the selection along a direction: the marked objects through their placements,
// or the selected vertices in place.
#include <cstdint>

#include "engine/base/CrMUtils.h"

class CrMDocObj;

// What lines up along a direction: the lowest points, the centres, the highest points,
// an even spread between the two outermost reference points in the order of their
// projections, or the reference points moved across the direction onto the line
// through their centroid or through the two of them farthest apart. Objects take their
// box corners as points and their origin as reference point; a vertex is both.
enum class AlignMode : int32_t {
  kLow = 0,
  kCentre = 1,
  kHigh = 2,
  kDistribute = 3,
  kLineThroughCentroid = 4,
  kLineThroughFarthestPair = 5,
};

// The marked objects when any, else the selected vertices of the meshes with a
// selection; nothing to line up does nothing. The direction is taken as a unit vector
// along it; one shorter than 1e-8 or that is no number, and a mode out of range, are
// declined without change.
void AlignSelection(CrMDocObj& doc, AlignMode mode, const CrVec3& direction);
// The marked objects (two or more; fewer do nothing) moved through their placements.
// Every move is worked out first: one that would go beyond every number declines the
// whole command before anything moves. Objects held on the mirror plane keep x.
void AlignSelectedObjects(CrMDocObj& doc, AlignMode mode, const CrVec3& direction);
// The selected vertices of every mesh with a selection, in document space, each
// coincident ring one item; each mesh is moved in its own edit step and a bound bone
// object brings its bones up to date. A lone vertex stays where it is when spread or
// lined up through a farthest pair, for there is nothing to measure against.
void AlignSelectedVertices(CrMDocObj& doc, AlignMode mode, const CrVec3& direction);
