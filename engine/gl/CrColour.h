#pragma once
// Colour codes of overlay drawing (marks, rubber bands, outlines, selection frames) and
// the small 2D line, rectangle and polygon functions the view draws overlays with: in
// OpenGL window coordinates through the OpenGL layer, or onto a bitmap through a canvas.
//
// Codes: 1 and 2 the settings' first colour, 3 black, 4 (0, 0, 233), 5 (233, 0, 0),
// 6 the settings' eleventh colour, 7 the twelfth, 8 (233, 38, 38), 9 (38, 233, 38),
// 10 (38, 38, 233), 11 (38, 38, 38). Colour values are 0x00BBGGRR.
#include <cstdint>

#include "engine/base/CrMUtils.h"
#include "platform/Bitmap.h"
#include "platform/Canvas.h"

// R, G, B (0 to 255) of a colour code; false for an unknown code, and for the codes taken
// from the settings while no settings object exists.
bool CrColourOfCode(int32_t code, int32_t rgb[3]);

// Sets the current OpenGL colour of the code (each component / 255); an unknown code
// leaves the colour as it is.
void CrGLColourByCode(int32_t code);
// The colour value of the code; 0 for any other code.
uint32_t CrColourRefByCode(int32_t code);

// The colour a line style sets; any other value keeps the current colour.
enum class CrLineStyleColour : int32_t { kBlack = 1, kWhite = 2 };
// How a line style draws: in XOR, so that drawing the same line again takes it away (a
// rubber band), or plainly.
enum class CrLineDrawing : int32_t { kXor = 0, kPlain = 1 };
// Only when width > 0: line width = width, the colour, then XOR drawing on or off.
void CrGLLineStyle(CrLineStyleColour colour, CrLineDrawing drawing, int16_t width);
// XOR drawing on when keep is 0, off otherwise; returns 0 for code 1, 0xFFFFFF for codes
// 2 and 3, 0 otherwise.
uint32_t CrXorModeColour(int32_t code, int32_t keep);

// One OpenGL line between the window points (x, y) of a and b, each rounded to 16 bits.
void CrGLLine2D(const CrVec3& a, const CrVec3& b);
// The outline of the axis-aligned rectangle spanned by the window points of a and b.
void CrGLRect2D(const CrVec3& a, const CrVec3& b);
// The outline of a quadrilateral through four window points.
void CrGLQuad2D(const int16_t points[4][2]);

// A line between the points (x, y rounded) in the canvas's pen colour.
void CrDCLine(platform::Canvas& dc, const CrVec3& a, const CrVec3& b);
// Frames the rectangle between the points (ordered, rounded) in the colour.
void CrDCFrameRect(platform::Canvas& dc, const CrVec3& a, const CrVec3& b, uint32_t colour);
// The polygon through the first n points (x, y rounded), filled with the canvas's brush
// and outlined with its pen.
void CrDCPolygon(platform::Canvas& dc, int32_t n, const CrVec3* points);
// Fills the rectangle black (code 1), white (2) or grey 0x808080 (3); other codes draw nothing.
void CrDCFillByCode(platform::Canvas& dc, const platform::Rect& rect, int32_t code);

// Colour components stored as 0 to 65535, to 0..1 and back (rounded).
void CrColour16ToDouble(const int32_t rgb[3], double out[3]);
void CrColourDoubleTo16(const double rgb[3], int32_t out[3]);
// In place: divides the colour by its largest component when that is at least 0.0001,
// otherwise makes it (1, 1, 1).
void CrColourNormalizeMax(double rgb[3]);

// Reads the rectangle's pixels from the frame buffer as RGBA bytes, or draws them back at
// its corner. The rectangle is in OpenGL window coordinates: x from left, y from top (the
// bottom edge as OpenGL counts), right - left pixels wide and bottom - top high; the
// buffer holds 4 * width * height bytes.
void CrGLReadRect(void* buffer, const platform::Rect& rect);
void CrGLDrawRect(const void* buffer, const platform::Rect& rect);
