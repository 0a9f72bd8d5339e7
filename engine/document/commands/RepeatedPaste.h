#pragma once
// Repeated paste: the copy buffer pasted several times, each copy one linear or ring step
// on from the one before.
//
// A copy step is nine values: a move (x, y, z, model units), turns in degrees in the
// order the placement's decomposition keeps them (about y, about x, about z), and a scale
// in percent on each axis (100 keeps the size). A step moves, turns and scales an object
// by adding to the parts of its decomposed placement; an object held on the mirror plane
// of a mirrored document keeps its x and turns only about x, and the other objects of
// such a document stay on the side x <= 0.
#include <cstdint>

#include "engine/base/CrMUtils.h"

class CrMDocObj;
class CrMObject;

constexpr int32_t kCopyStepValues = 9;
// More copies than this in one repeated paste are refused: nobody lays out that many by
// hand, and a paste that runs out of memory on the way leaves its copies behind.
constexpr int32_t kMaxRepeatedCopies = 10000;

// The step of copy i (0-based) from the step between neighbours: k = i + 1 times the
// move and the turns, and k times the scale's departure from 100 (110 % gives 110, 120,
// 130 ...). Answers step.
const double* LinearCopyStep(int32_t i, const double step[kCopyStepValues], double out[kCopyStepValues]);
// The step of copy i of count copies of object spread round the axis (through the
// origin): the copies and the object divide the full turn into count + 1 equal parts,
// copy i standing (i + 1) parts on, by the right-hand rule. With rotate the copy also
// turns by its angle, otherwise it keeps the object's turn. An axis shorter than 1e-8 or
// a count below 0 leave no turn to spread: the step is the neutral one.
void RingCopyStep(int32_t i, int32_t count, bool rotate, const CrVec3& axis, CrMObject* object,
                  double out[kCopyStepValues]);
// Pastes each held object that a paste would paste (IsHeldObjectPasted) count times,
// each copy placed by its own step: linear steps from step, or ring steps round the
// axis. The copies go into the current part and count as added in this step; they and
// the objects marked before are marked afterwards. Objects copied in another unit keep
// their real size, as a paste keeps it. Declined without change: a count below 0 or
// above kMaxRepeatedCopies, a linear step that is no number, a ring axis shorter than
// 1e-8, a placement that would go beyond every number, and a unit without a factor.
// Objects copied from a mirrored document into one that is not get their mirrored copies
// and their halves made whole, as a single paste gives them (MirrorCopySelectedObjects,
// as added). A failure on the way keeps the copies made so far (undo takes them away).
void PasteRepeated(CrMDocObj& doc, bool ring, int32_t count, const double step[kCopyStepValues], bool rotate,
                   const CrVec3& axis);
