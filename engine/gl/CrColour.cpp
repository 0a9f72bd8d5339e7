/*
 * Turns colour codes into RGB values and draws simple 2D shapes, either through the OpenGL layer
 * or on a canvas. The code functions all go through CrColourOfCode, which reads fixed values or
 * the global settings. Points arrive as doubles and pass through one clamping round, to 16 bits
 * for OpenGL and 32 bits for a canvas. The OpenGL shapes rely on a 2D pass of the layer being set
 * up beforehand, since the layer turns y over with that pass's height.
 */
#include "engine/gl/CrColour.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/gl/CrGlLayer.h"

namespace {

// Format and type codes of RGBA bytes in the OpenGL layer.
constexpr int32_t kFormatRgba = 6;
// Both codes are positions in the tables of CrGlFormatOfCode and CrGlTypeOfCode, so they have to
// follow the order there.
constexpr int32_t kTypeUnsignedByte = 0;

// Rounds to the nearest whole number inside [lo, hi]; a value that is no number gives 0.
int64_t RoundClamped(double v, int64_t lo, int64_t hi) {
  // NaN fails both comparisons below and would reach llround, whose result for it is unspecified.
  if (std::isnan(v)) return 0;
  // The limits are tested before rounding, so the cast in ToShort or ToInt cannot overflow:
  // ToShort(40000.0) gives 32767. Halves round away from zero, 2.5 to 3 and -2.5 to -3.
  if (v <= static_cast<double>(lo)) return lo;
  if (v >= static_cast<double>(hi)) return hi;
  return std::llround(v);
}

int16_t ToShort(double v) { return static_cast<int16_t>(RoundClamped(v, INT16_MIN, INT16_MAX)); }
int32_t ToInt(double v) { return static_cast<int32_t>(RoundClamped(v, INT32_MIN, INT32_MAX)); }

// Leaves rgb untouched when it returns false. The index is not checked against the size of the
// settings' table.
bool SettingsColour(int32_t index, int32_t rgb[3]) {
  const CrSettings* settings = gEngine.settings;
  if (!settings) return false;
  for (int k = 0; k < 3; ++k) rgb[k] = settings->colours[index][k];
  return true;
}

void Set(int32_t rgb[3], int32_t r, int32_t g, int32_t b) {
  rgb[0] = r;
  rgb[1] = g;
  rgb[2] = b;
}

}  // namespace

bool CrColourOfCode(int32_t code, int32_t rgb[3]) {
  switch (code) {
    case 1:
    case 2: return SettingsColour(0, rgb);
    case 3: Set(rgb, 0, 0, 0); return true;
    case 4: Set(rgb, 0, 0, 233); return true;
    case 5: Set(rgb, 233, 0, 0); return true;
    case 6: return SettingsColour(10, rgb);
    case 7: return SettingsColour(11, rgb);
    case 8: Set(rgb, 233, 38, 38); return true;
    case 9: Set(rgb, 38, 233, 38); return true;
    case 10: Set(rgb, 38, 38, 233); return true;
    case 11: Set(rgb, 38, 38, 38); return true;
    default: return false;
  }
}

void CrGLColourByCode(int32_t code) {
  int32_t rgb[3];
  if (!CrColourOfCode(code, rgb)) return;
  const float colour[3] = {rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f};
  CrGlColor3fv(colour);
}

uint32_t CrColourRefByCode(int32_t code) {
  int32_t rgb[3];
  if (!CrColourOfCode(code, rgb)) return 0;
  // Red goes into the lowest byte, so code 5 (233, 0, 0) gives 0x0000E9 and code 4 (0, 0, 233)
  // gives 0xE90000. The masks keep a settings value above 255 from spilling into the next channel.
  return (static_cast<uint32_t>(rgb[2]) & 0xFFu) << 16 | (static_cast<uint32_t>(rgb[1]) & 0xFFu) << 8 |
         (static_cast<uint32_t>(rgb[0]) & 0xFFu);
}

void CrGLLineStyle(CrLineStyleColour colour, CrLineDrawing drawing, int16_t width) {
  if (width <= 0) return;
  CrGlLineWidth(static_cast<float>(width));
  if (colour == CrLineStyleColour::kBlack)
    CrGlColor3f(0.0f, 0.0f, 0.0f);
  else if (colour == CrLineStyleColour::kWhite)
    CrGlColor3f(1.0f, 1.0f, 1.0f);
  // Turning XOR on makes the current colour white, so the colour chosen above lasts for plain
  // lines but not for XOR ones.
  CrGlSetXorMode(drawing == CrLineDrawing::kXor);
}

uint32_t CrXorModeColour(int32_t code, int32_t keep) {
  CrGlSetXorMode(keep == 0);
  return (code == 2 || code == 3) ? 0xFFFFFFu : 0u;
}

void CrGLLine2D(const CrVec3& a, const CrVec3& b) {
  int16_t p[2] = {ToShort(a.x), ToShort(a.y)};
  int16_t q[2] = {ToShort(b.x), ToShort(b.y)};
  CrGlDrawLine2D(p, q);
}

void CrGLRect2D(const CrVec3& a, const CrVec3& b) {
  const int16_t x0 = ToShort(std::min(a.x, b.x)), x1 = ToShort(std::max(a.x, b.x));
  const int16_t y0 = ToShort(std::min(a.y, b.y)), y1 = ToShort(std::max(a.y, b.y));
  const int16_t corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  for (int i = 0; i < 4; ++i) {
    // CrGlDrawLine2D turns y over in the arrays it is given. Each corner belongs to two lines, so
    // each line gets fresh copies; a shared array would be turned back by the second call.
    int16_t p[2] = {corners[i][0], corners[i][1]};
    int16_t q[2] = {corners[(i + 1) % 4][0], corners[(i + 1) % 4][1]};
    CrGlDrawLine2D(p, q);
  }
}

void CrGLQuad2D(const int16_t points[4][2]) {
  // The layer changes the points in place, so it is given a copy of the caller's constant array.
  int16_t p[4][2];
  for (int i = 0; i < 4; ++i) {
    p[i][0] = points[i][0];
    p[i][1] = points[i][1];
  }
  CrGlDrawQuadOutline2D(p[0], p[1], p[2], p[3]);
}

void CrDCLine(platform::Canvas& dc, const CrVec3& a, const CrVec3& b) {
  dc.MoveTo(ToInt(a.x), ToInt(a.y));
  dc.LineTo(ToInt(b.x), ToInt(b.y));
}

void CrDCFrameRect(platform::Canvas& dc, const CrVec3& a, const CrVec3& b, uint32_t colour) {
  const platform::Rect rect{ToInt(std::min(a.x, b.x)), ToInt(std::min(a.y, b.y)), ToInt(std::max(a.x, b.x)),
                            ToInt(std::max(a.y, b.y))};
  dc.FrameRect(rect, colour);
}

void CrDCPolygon(platform::Canvas& dc, int32_t n, const CrVec3* points) {
  if (!points || n < 2) return;
  std::vector<platform::Point> corners(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n; ++i) corners[static_cast<std::size_t>(i)] = {ToInt(points[i].x), ToInt(points[i].y)};
  dc.Polygon(corners.data(), n);
}

void CrDCFillByCode(platform::Canvas& dc, const platform::Rect& rect, int32_t code) {
  switch (code) {
    case 1: dc.FillRect(rect, 0x000000u); break;
    case 2: dc.FillRect(rect, 0xFFFFFFu); break;
    case 3: dc.FillRect(rect, 0x808080u); break;
    default: break;
  }
}

void CrColour16ToDouble(const int32_t rgb[3], double out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = rgb[k] * (1.0 / 65535.0);
}

void CrColourDoubleTo16(const double rgb[3], int32_t out[3]) {
  // A component of 0.5 becomes 32767.5 and is rounded to 32768.
  for (int k = 0; k < 3; ++k) out[k] = ToInt(rgb[k] * 65535.0);
}

void CrColourNormalizeMax(double rgb[3]) {
  const double largest = std::max({rgb[0], rgb[1], rgb[2]});
  if (largest >= 0.0001) {
    // (0.2, 0.4, 0.8) becomes (0.25, 0.5, 1). The threshold above keeps a nearly black colour from
    // being divided by almost nothing.
    for (int k = 0; k < 3; ++k) rgb[k] /= largest;
  } else {
    rgb[0] = rgb[1] = rgb[2] = 1.0;
  }
}

void CrGLReadRect(void* buffer, const platform::Rect& rect) {
  CrGlReadPixels(rect.left, rect.top, rect.Width(), rect.Height(), kFormatRgba, kTypeUnsignedByte, buffer);
}

void CrGLDrawRect(const void* buffer, const platform::Rect& rect) {
  // The corner is placed as a raster position, which the current matrices transform. They have to
  // map units to pixels, as the pixel pass that CrGlReadPixels asks for does.
  CrGlDrawPixelsAt(rect.left, rect.top, rect.Width(), rect.Height(), kFormatRgba, kTypeUnsignedByte, buffer);
}
