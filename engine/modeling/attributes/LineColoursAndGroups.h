#pragma once
// Line colours and line group numbers, set on every line of a mesh or on its selected
// lines, each line backed up first so that the edit step can take the change back. The
// edit step is opened here when none is open.
//
// A colour component in 0 .. 1 is stored as component x 255 truncated (1.0, 0.5, 0.0
// store 255, 127, 0); a component outside that range counts as the nearest end of it
// (and one that is not a number as 0), so that no value wraps round a byte. The group
// number (0 .. 255) is kept in bits 16 to 23 of the line's flags
// (CrMLine::SetColourClass); any other number is an internal error reported before a
// line changes.
#include <cstdint>

#include "engine/model/CrMMeshObj.h"

// The stored byte of one colour component.
uint8_t LineColourByte(double component);
void SetAllLineColours(CrMMeshObj& mesh, double red, double green, double blue);
void SetSelectedLineColours(CrMMeshObj& mesh, double red, double green, double blue);
void SetAllLineGroups(CrMMeshObj& mesh, int32_t group);
void SetSelectedLineGroups(CrMMeshObj& mesh, int32_t group);
