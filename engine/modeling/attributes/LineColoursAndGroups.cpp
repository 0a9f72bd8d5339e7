// Line colours and group numbers (see LineColoursAndGroups.h).
#include "engine/modeling/attributes/LineColoursAndGroups.h"

#include "engine/base/CrError.h"
#include "engine/base/CrMPtrArray.h"

namespace {

// Group numbers outside a byte are reported under the line's own source, as the line's
// setter does.
constexpr const char* kLineSource = "CrMLine";
constexpr int kReportGroupOutOfRange = 214;

// The lines a setter changes: all of them, or the selected ones.
bool CollectLines(CrMMeshObj& mesh, bool selectedOnly, CrMPtrArray<CrMLine>* out) {
  for (CrMElement* e = mesh.LineList()->First(); e; e = CrNextAsking(e)) {
    CrMLine* line = static_cast<CrMLine*>(e);
    if (selectedOnly && !(line->flags & CrMLine::kSelected)) continue;
    if (!out->AddOrFail(line)) return false;
  }
  return true;
}

// Opens the edit step and backs every line up before the first one changes, so that a
// failure leaves all of them as they were.
bool BackUpLines(CrMMeshObj& mesh, bool selectedOnly, CrMPtrArray<CrMLine>* lines) {
  mesh.BeginEdit();
  if (CrFailed() || !CollectLines(mesh, selectedOnly, lines)) return false;
  for (CrMLine* line : *lines) {
    line->BackUp();
    if (CrFailed()) return false;
  }
  return true;
}

void SetColours(CrMMeshObj& mesh, bool selectedOnly, double red, double green, double blue) {
  CrMPtrArray<CrMLine> lines;
  if (!BackUpLines(mesh, selectedOnly, &lines)) return;
  const uint8_t bytes[3] = {LineColourByte(red), LineColourByte(green), LineColourByte(blue)};
  for (CrMLine* line : lines)
    for (int32_t i = 0; i < 3; ++i) line->colour[i] = bytes[i];
}

void SetGroups(CrMMeshObj& mesh, bool selectedOnly, int32_t group) {
  if (group < 0 || group > 255) CrInternalErrorAt(kLineSource, kReportGroupOutOfRange);
  CrMPtrArray<CrMLine> lines;
  if (!BackUpLines(mesh, selectedOnly, &lines)) return;
  for (CrMLine* line : lines) line->SetColourClass(group);
}

}  // namespace

uint8_t LineColourByte(double component) {
  // The comparisons take a component that is not a number to 0.
  if (!(component > 0.0)) return 0;
  if (component >= 1.0) return 255;
  return static_cast<uint8_t>(component * 255.0);
}

void SetAllLineColours(CrMMeshObj& mesh, double red, double green, double blue) {
  SetColours(mesh, false, red, green, blue);
}

void SetSelectedLineColours(CrMMeshObj& mesh, double red, double green, double blue) {
  SetColours(mesh, true, red, green, blue);
}

void SetAllLineGroups(CrMMeshObj& mesh, int32_t group) { SetGroups(mesh, false, group); }

void SetSelectedLineGroups(CrMMeshObj& mesh, int32_t group) { SetGroups(mesh, true, group); }
