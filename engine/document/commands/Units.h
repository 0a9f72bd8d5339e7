#pragma once
// Units and rescaling. Each unit index has a factor, the number read from the program's
// text for it (a text that does not start with a number reads as 0). Objects keep their
// real size when the unit changes: scaled by the new factor over the old.
#include <cstdint>

class CrMDocObj;

// The largest unit index a document keeps: its file stores the unit in four bits.
constexpr int32_t kMaxUnitIndex = 15;

// Which objects ScaleObjects scales.
enum class UnitScaleTarget : int32_t { kMarkedChildren = 0, kCopyBuffer = 1 };

// Each object's transform followed by the uniform scale ratio about the document's
// origin, positions included. The marked children (the guide line object never) are
// backed up for undo first; the copy buffer's held objects have no undo. A ratio that
// would carry a placement beyond every number is declined before anything changes.
void ScaleObjects(CrMDocObj& doc, double ratio, UnitScaleTarget target);
// The factor of a unit index; the low 16 bits read as a signed number, and an index that
// is not positive stands for unit 1.
double UnitFactor(int32_t unitIndex);
// The document takes the unit and every child is rescaled about the origin; the marks
// are cleared and the document committed. Answers the new unit's factor. A unit index
// outside 0 .. kMaxUnitIndex is declined and changes nothing (answer 0). A unit of
// factor 0, or a document whose own unit has factor 0, cannot be rescaled: the change
// is declined, nothing changes and the answer is 0. A rescale that ScaleObjects
// declines keeps the unit as well (every child is then marked) and answers 0.
double SetUnit(CrMDocObj& doc, int32_t unitIndex);
