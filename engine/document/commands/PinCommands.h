#pragma once
// Pin commands: the pins hold a character's joints where they are put while the rest
// of the skeleton follows a pose. Here: the pins' length factors on the bound
// characters, the pin operations over them, and the commands that remove pins, set the
// anchor and add a pin from the element selection of a bone object.
#include <cstdint>

#include "engine/document/CrMDocObj.h"

// Per collected bound character: its pin's length factors cleared and its pins' offsets
// measured afresh. 1 after a failure or for a character without bone object, else 0.
int32_t ClearPinLengthFactors(CrMDocObj& doc);
// The collected bound characters whose pin holds a length factor.
int32_t CountCharactersWithLengthFactors(CrMDocObj& doc);
// The pin operation with a value (ApplyPinValue in Posing.h: 1 or 0, whether poses made
// from the character apply its length factors) on every collected bound character; a
// value other than 0 or 1 is declined there and nothing changes.
void ApplyPinValue(CrMDocObj& doc, int32_t value);
// The pin step (RunPinStep in Posing.h: length factors measured from the bones as they
// stand, pin offsets afresh) on every collected bound character: 1 after a failure or
// for a character without bone object, else 0.
int32_t RunPinStep(CrMDocObj& doc);

// The pin commands on the first bone object that holds an element selection.
// Removes the selected pins (and the anchor when its joint is selected): how many, 0
// without such a bone object.
int32_t RemoveSelectedPins(CrMDocObj& doc);
// The one selected joint becomes the anchor: 0; 1 when the selection is not one joint,
// there is no such bone object, or a step failed. The pin offsets are then measured
// afresh from where the joints stand.
int32_t SetAnchorFromSelection(CrMDocObj& doc);
// A pin from the selection (bones and one free joint, or two free joints): 0; 1 as
// SetAnchorFromSelection. The pin offsets are then measured afresh.
int32_t AddPinFromSelection(CrMDocObj& doc);
