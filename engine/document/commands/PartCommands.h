#pragma once
// The part table's commands: the parts' flags and names as the part dialog edits them, and
// objects moved, marked and renumbered by part.
#include <cstdint>

#include "engine/document/CrMDocObj.h"

// Raises the part count to cover every child's part; writes the count, the current
// part, the children per part and both flags of each part in use. Answers the number of
// children.
int32_t QueryParts(CrMDocObj& doc, int32_t* count, int32_t* current, int32_t perPart[CrMDocObj::kParts],
                   uint8_t shown[CrMDocObj::kParts], uint8_t enabled[CrMDocObj::kParts]);
void SetPartFlags(CrMDocObj& doc, int32_t index, uint8_t shown, uint8_t enabled);
void MoveMarkedObjectsToPart(CrMDocObj& doc, int32_t index);
// Object i (after the guide line object) into part i, the 99th and later all into the
// last part; every part shown and enabled.
void GiveEachObjectAPart(CrMDocObj& doc);
// Deletes a part (negative: the current one); the parts behind it move down, its
// objects join the part before it. The last part is never deleted.
void DeletePart(CrMDocObj& doc, int32_t index);
void MarkPartObjects(CrMDocObj& doc, int32_t index, CrMDocObj::PartMarking marking, CrMDocObj::OtherMarks others);
void SetMarkedInUsableParts(CrMDocObj& doc, uint8_t value);
// Moves part from to just before position to of the old order.
void MovePart(CrMDocObj& doc, int32_t from, int32_t to);
void CopyPartNamesTo(const CrMDocObj& doc, CrMDocObj* other);
void EnsureUsableCurrentPart(CrMDocObj& doc);

uint8_t IsObjectPartShown(const CrMDocObj& doc, const CrMObject* object);
bool IsObjectPartShownAndEnabled(const CrMDocObj& doc, const CrMObject* object);
