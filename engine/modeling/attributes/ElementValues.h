#pragma once
// Per-element values and the mirror plane: the 0 to 255 crease values of lines and
// vertices, vertices held on the mirror plane x = 0, the mirror image of an edited vertex
// moved along with it, hidden diagonals in the mirror plane turned, and the lines of each
// connected set oriented away from a root vertex (the bone code's joints and bones).
//
// Every operation opens the mesh's edit step (nothing when one is open) and backs up each
// element before it changes it, so one undo takes the whole operation back. A failed
// backup stops the operation; the elements handled before keep their new values and the
// open step restores them. Input that leaves nothing to do (an empty selection, a value
// that is not a number) records the declined notice and changes nothing.
#include <cstdint>

#include "engine/base/CrMUtils.h"
#include "engine/model/CrMMeshObj.h"

// A vertex carrying this flag is the root joint of its connected set. It shares its bit
// with the modelling code's scratch mark (CrMVertex::kMark): only the root operations
// below and the bone code read it as a root.
inline constexpr uint32_t kRootJoint = 0x100;

// The crease value f (1.0 the sharpest) scaled to 0 .. 255: truncated, then held to the
// range. A value that is not a number gives -1.
int32_t CreaseValueOf(double f);

// Every line that is not a hidden quad diagonal, or the selected ones, take the value of
// f; value 255 sets the sharp bit, any other clears it with the old level bits.
void SetAllLineValues(CrMMeshObj& mesh, double f);
void SetSelectedLineValues(CrMMeshObj& mesh, double f);
// The same for every vertex, or the selected ones.
void SetAllVertexValues(CrMMeshObj& mesh, double f);
void SetSelectedVertexValues(CrMMeshObj& mesh, double f);

// Every vertex, or the selected ones, put on the mirror plane (x := 0) and held there.
void FlattenVerticesToPlane(CrMMeshObj& mesh);
void FlattenSelectedVerticesToPlane(CrMMeshObj& mesh);

// While symmetric editing is on (gEngine.symmetricEditing == 1): the coincident rings at
// v's mirror image move to target's mirror image. Nothing while it is off, nor for a
// vertex on the mirror plane, which is its own image.
void MoveMirrorImageVerticesTo(CrMMeshObj& mesh, const CrMVertex* v, const CrVec3& target);
// MoveMirrorImageVerticesTo with target base + offset.
void MoveMirrorImageVerticesBy(CrMMeshObj& mesh, const CrMVertex* v, const CrVec3& base, const CrVec3& offset);

// Each hidden diagonal with both ends on the mirror plane between a face lying in the
// plane and one that does not is turned (FlipLine), so that no half of a quad folds flat
// into the plane. Stops at the first flip that fails or declines.
void FlipMirrorPlaneDiagonals(CrMMeshObj& mesh);

// Makes root the root joint of its connected set (across lines, not coincident rings):
// every other vertex of the set loses its root flag, and every line of the set runs from
// the end nearer the root, breadth first; a line between two vertices equally far from
// the root runs away from the one reached first.
void SetRootVertex(CrMMeshObj& mesh, CrMVertex* root);
// Every connected set gets a root: its first vertex carrying the root flag, else the
// vertex from which the fewest breadth-first levels reach the whole set (the first of
// those in list order), and is oriented from it.
void OrientComponentsFromRoots(CrMMeshObj& mesh);
