/*
 * Turns the engine's numbered codes into OpenGL values and wraps image scaling, XOR drawing, 2D
 * lines and pixel transfer. The XOR state and the size of the pixel pass are kept in variables
 * shared by the whole process, and not per context. Beginning a pass stores the height that the 2D
 * line calls flip y against, so it has to come before them. Reading pixels begins a pass itself
 * and leaves it open until CrGlEndPixelPass is called.
 */
#include "engine/view/CrGlLayer.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <memory>

#include "platform/GlContext.h"

namespace {

// Cached XOR state: 1 on, as the layer starts.
int32_t gXorState = 1;

// The current 2D pixel pass.
bool gPassActive = false;
int16_t gPassWidth = 0;
int16_t gPassHeight = 0;

// With a pass height of 480, y = 10 becomes 470. A second flip gives 10 again, so a point must be
// flipped exactly once per drawing.
void FlipY(int16_t p[2]) { p[1] = static_cast<int16_t>(gPassHeight - p[1]); }

void Line2D(const int16_t a[2], const int16_t b[2]) {
  glBegin(GL_LINES);
  glVertex2sv(a);
  glVertex2sv(b);
  glEnd();
}

}  // namespace

uint32_t CrGlFormatOfCode(int32_t code) {
  static const GLenum kFormats[] = {GL_COLOR_INDEX, GL_RED,  GL_GREEN,     GL_BLUE,
                                    GL_ALPHA,       GL_RGB,  GL_RGBA,      GL_BGR,
                                    GL_BGRA,        GL_LUMINANCE, GL_LUMINANCE_ALPHA};
  // Code 5 gives GL_RGB, while GL_RGB itself lies far outside the table and passes through, so
  // callers may use either form.
  if (code >= 0 && code < static_cast<int32_t>(sizeof kFormats / sizeof kFormats[0])) return kFormats[code];
  return static_cast<uint32_t>(code);
}

uint32_t CrGlTypeOfCode(int32_t code) {
  static const GLenum kTypes[] = {GL_UNSIGNED_BYTE, GL_BYTE,         GL_BITMAP, GL_UNSIGNED_SHORT,
                                  GL_SHORT,         GL_UNSIGNED_INT, GL_INT,    GL_FLOAT};
  if (code >= 0 && code < static_cast<int32_t>(sizeof kTypes / sizeof kTypes[0])) return kTypes[code];
  return static_cast<uint32_t>(code);
}

int32_t CrGlTextureSide(int32_t side, int32_t* out) {
  GLint maxSide = 0;
  if (platform::CurrentGlContext()) glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
  if (maxSide < 64) maxSide = 512;
  if (side < 64) {
    *out = 64;
    return 1;
  }
  // Limiting comes before the search, so 1 can be returned for a side that was cut down: with a
  // maximum of 4096, 5000 gives 4096 and 1. A side of 100 gives 128 and 0.
  if (side > maxSide) side = maxSide;
  // Held in 64 bits so that doubling past 2^30 cannot overflow before the loop condition is
  // tested.
  int64_t power = 2;
  for (int k = 1; k <= 99 && power <= INT32_MAX; ++k, power *= 2) {
    if (power == side) {
      *out = side;
      return 1;
    }
    if (power > side) {
      *out = static_cast<int32_t>(power);
      return 0;
    }
  }
  *out = side;  // not reached: every side fits below 2^31
  return 0;
}

int32_t CrGlScaleImage(int32_t format, int32_t inWidth, int32_t inHeight, int32_t type, const void* in,
                       int32_t outWidth, int32_t outHeight, void* out) {
  // GLU reads the pixel-store state of the current context; without one it would read
  // nothing, so a private context stands in for the call.
  std::unique_ptr<platform::GlContext> helper;
  if (!platform::CurrentGlContext()) {
    helper = platform::CreateOffscreenGlContext(1, 1);
    // A context that cannot be made is reported with GLU's own code, so callers check a single
    // kind of result. The output buffer is not written.
    if (!helper || !helper->MakeCurrent()) return GLU_OUT_OF_MEMORY;
  }
  const GLint result = gluScaleImage(CrGlFormatOfCode(format), inWidth, inHeight, CrGlTypeOfCode(type), in,
                                     outWidth, outHeight, CrGlTypeOfCode(type), out);
  // Only the private context is released; a context the caller had current stays current.
  if (helper) helper->Release();
  return result;
}

void CrGlColor3f(float r, float g, float b) { glColor3f(r, g, b); }

void CrGlColor3fv(const float rgb[3]) { glColor3fv(rgb); }

void CrGlLineWidth(float width) { glLineWidth(width < 1.0f ? 1.0f : width); }

void CrGlSetXorMode(bool on) {
  const int32_t state = on ? 1 : 0;
  if (state == gXorState) {
    // Colour calls may have changed the colour since XOR was turned on. White has all colour bits
    // set, so XOR with it inverts the pixels underneath.
    if (on) glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    return;
  }
  gXorState = state;
  if (on) {
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    // Without this, temporary lines would leave depth values behind that could hide later drawing.
    glDepthMask(GL_FALSE);
    glEnable(GL_COLOR_LOGIC_OP);
    glLogicOp(GL_XOR);
  } else {
    glDepthMask(GL_TRUE);
    glDisable(GL_COLOR_LOGIC_OP);
  }
}

bool CrGlXorMode() { return gXorState != 0; }

void CrGlBeginPixelPass(int16_t w, int16_t h) {
  // A begin inside an open pass is ignored, so the size and matrices of the first one stay in
  // force.
  if (gPassActive || w == 0 || h == 0) return;
  gPassActive = true;
  gPassWidth = w;
  gPassHeight = h;
  if (w > 0 && h > 0) glViewport(0, 0, w, h);
  // Both matrices are replaced without being pushed, so a caller that needs its own projection or
  // modelview afterwards must load it again.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0.0, w, 0.0, h, -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

// Only the flag is cleared. The viewport, the matrices and the stored size stay as the pass set
// them.
void CrGlEndPixelPass() { gPassActive = false; }

bool CrGlPixelPassActive() { return gPassActive; }
int16_t CrGlPixelPassWidth() { return gPassWidth; }
int16_t CrGlPixelPassHeight() { return gPassHeight; }

// The caller's arrays are changed, so they must be filled again before they are reused, and a and
// b must not be the same array.
void CrGlDrawLine2D(int16_t a[2], int16_t b[2]) {
  FlipY(a);
  FlipY(b);
  Line2D(a, b);
}

void CrGlDrawQuadOutline2D(int16_t a[2], int16_t b[2], int16_t c[2], int16_t d[2]) {
  // All four corners are flipped before the first line, since each is the end of two lines. They
  // must be four separate arrays, as a shared one would be flipped twice.
  FlipY(a);
  FlipY(b);
  FlipY(c);
  FlipY(d);
  Line2D(a, b);
  Line2D(b, c);
  Line2D(c, d);
  Line2D(d, a);
}

void CrGlReadPixels(int32_t x, int32_t y, int32_t w, int32_t h, int32_t format, int32_t type, void* buffer) {
  const GLenum glFormat = CrGlFormatOfCode(format);
  const GLenum glType = CrGlTypeOfCode(type);
  // Scales of 1 and no colour map keep earlier pixel-transfer settings of these kinds from
  // altering the values read. They stay set after the call.
  glPixelTransferf(GL_RED_SCALE, 1.0f);
  glPixelTransferf(GL_GREEN_SCALE, 1.0f);
  glPixelTransferf(GL_BLUE_SCALE, 1.0f);
  glPixelTransferf(GL_ALPHA_SCALE, 1.0f);
  glPixelTransferi(GL_MAP_COLOR, GL_FALSE);
  glDisable(GL_TEXTURE_2D);
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  CrGlBeginPixelPass(static_cast<int16_t>(viewport[2]), static_cast<int16_t>(viewport[3]));
  glReadPixels(x, y, w, h, glFormat, glType, buffer);
}

void CrGlDrawPixelsAt(int32_t x, int32_t y, int32_t w, int32_t h, int32_t format, int32_t type,
                      const void* pixels) {
  // The raster position goes through the current matrices, so x and y are pixels only within a
  // pixel pass. Here y counts from the bottom and is not flipped, and a position outside the view
  // volume makes OpenGL draw nothing.
  glRasterPos2i(x, y);
  glDrawPixels(w, h, CrGlFormatOfCode(format), CrGlTypeOfCode(type), pixels);
}
