#pragma once
// The guide grid's settings: the guide line object, child 0 of every document, built again
// whenever they change.
#include <cstdint>

#include "engine/document/CrMDocObj.h"

// An axis of the guide grid's frame: a primitive stands on it, and dropped objects slide
// along it. The numbers are those of the command line.
enum class GuideAxis : int32_t { kX = 1, kY = 2, kZ = 3 };
// The axis of a tool's axis code: 1 x, 3 z, any other y (the guide's upright default).
GuideAxis GuideAxisOfCode(int32_t code);

void GetWireSettings(CrMDocObj& doc, CrGuideLayout* layout, double* size, int32_t* integer, int32_t* count,
                     CrVec3* colourA, CrVec3* colourB);
// Rebuilds the guide line object with these settings (CrMWireObj::Build: layout, size,
// divisions, sub-count, colours) and marks the document's shape changed.
void SetWireSettings(CrMDocObj& doc, CrGuideLayout layout, double size, int32_t integer, int32_t count,
                     const CrVec3& colourA, const CrVec3& colourB);
