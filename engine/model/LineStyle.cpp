// How a line is drawn: its colour classes, the skeleton drawing style they give and its
// width. The bone object reads the classes to find its joints and bones; the smooth
// surface keeps the width; the drawing layer draws lines by them.
#include "engine/model/LineStyle.h"

#include "engine/model/CrMLine.h"
#include "engine/model/CrMVertex.h"

namespace {

// Line colour bytes are scaled by this rather than 1/255: a byte of 255 reads as 0.9945.
constexpr double kLineColourScale = 0.0039;

}  // namespace

bool CrLineHasColourClass(const CrMLine* line, int32_t k) {
  bool high[3];
  for (int c = 0; c < 3; ++c) high[c] = line->colour[c] * kLineColourScale > 0.5;
  const bool r = high[0], g = high[1], b = high[2];
  switch (k) {
    case 1: return r && !g && !b;
    case 3: return !r && !g && b;
    case 4: return r && !g && b;
    case 6: return !r && g && b;
    case 7: return !r && g && !b;
    case 8: return r && g && !b;
    default: return false;
  }
}

int32_t CrBoneLineDrawStyle(const CrMLine* line, int32_t passKind) {
  const bool grouped = line->group != nullptr;
  const bool closed = line->faceAB && line->faceBA;
  if (passKind != 4 && passKind != 5) return 1;
  if (CrLineHasColourClass(line, 1)) {
    if (!grouped) return passKind == 4 ? 3 : 1;
    return closed ? 0 : 1;
  }
  if (passKind == 5) return CrLineHasColourClass(line, 6) || CrLineHasColourClass(line, 8) ? 2 : 1;
  if (CrLineHasColourClass(line, 3)) return 5;
  if (CrLineHasColourClass(line, 4)) return grouped ? 1 : 4;
  if (CrLineHasColourClass(line, 6)) return 1;
  if (CrLineHasColourClass(line, 7)) return grouped ? 1 : 4;
  if (CrLineHasColourClass(line, 8)) return 1;
  return 2;
}

int32_t CrLineWidthByte(const CrMLine* line) { return static_cast<int32_t>((line->flags >> 16) & 0xff); }

bool CrIsBoneLineUsable(const CrMLine* line) {
  return line && line->endA && line->endB && !line->HasFace() && !line->GetLinkFace() &&
         (line->flags & CrMLine::kQuadDiagonal) == 0;
}

bool CrVertexHasUsableLine(const CrMVertex* vertex) {
  if (!vertex) return false;
  bool usable = false;
  vertex->ForEachLine([&](CrMLine* line, CrMLine*) {
    usable = CrIsBoneLineUsable(line);
    return !usable;
  });
  return usable;
}
