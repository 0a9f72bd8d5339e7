#pragma once
// The solid boolean of the two selected objects, run by engine/modeling/boolean/Boolean.h on
// merged copies of their meshes.
#include "engine/modeling/boolean/Boolean.h"

class CrMDocObj;

// Combines the two selected objects by the solid operation kind: each object's meshes
// are merged into one operand, mirrored halves take part whole and come back as halves,
// and the result replaces the two objects, which go to the removed list. Not exactly two
// selected objects, one without meshes or one holding a skeleton fail with
// kCrErrBooleanOperands; any failure leaves the document as it was.
void BooleanOfSelectedObjects(CrMDocObj& doc, BooleanKind kind);
