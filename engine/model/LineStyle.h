#pragma once
// How a line is drawn, read from its colour and flag bytes: the colour classes (the bone
// object finds joints and bones by them, and the skeleton passes of the drawing choose a
// line's colour and width by them) and the drawn width.
#include <cstdint>

class CrMLine;
class CrMVertex;

// A line's colour class by its colour bytes, each scaled by 0.0039 and taken as high
// above 0.5: 1 red, 3 blue, 4 magenta, 6 cyan, 7 green, 8 yellow. Other k answer false.
bool CrLineHasColourClass(const CrMLine* line, int32_t k);
// The colour classes by name, for the commands that pick lines by them.
enum class CrLineColourClass : int32_t { kRed = 1, kBlue = 3, kMagenta = 4, kCyan = 6, kGreen = 7, kYellow = 8 };
// The style in which the skeleton passes draw a line (pass kind 4 or 5; any other kind
// gives 1): 0 not drawn, 1 to 5 the colour and width of DrawLinesByStyle (engine/draw).
// The colour class, the line's group and its faces decide.
int32_t CrBoneLineDrawStyle(const CrMLine* line, int32_t passKind);
// The line's drawn width in pixels, the byte in flag bits 16 to 23 (0 draws nothing).
int32_t CrLineWidthByte(const CrMLine* line);
// A skeleton line the bone tools can work on: it has both joints, belongs to no face, lies
// on no face and is no hidden diagonal.
bool CrIsBoneLineUsable(const CrMLine* line);
// Some line round the joint is usable (CrIsBoneLineUsable).
bool CrVertexHasUsableLine(const CrMVertex* vertex);
