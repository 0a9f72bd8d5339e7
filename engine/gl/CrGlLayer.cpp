/*
 * Wraps immediate-mode OpenGL and GLU in plain functions, many of which take small number codes
 * and look up the GL values in tables. The XOR state, draw mode, matrix mode and 2D pass size are
 * cached in variables of this file, and setters use the caches to skip needless GL calls. XOR
 * state and draw mode describe one context at a time, so a context switch has to be reported
 * through CrGlMakeCurrent or CrGlNoteCurrentContext. The 2D points and lines take y from the top
 * and turn it over with the height of the last pixel or centred pass, so such a pass has to come
 * first.
 */
#include "engine/gl/CrGlLayer.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>
#include <memory>

#include "engine/gl/CrGlTexture.h"
#include "platform/GlContext.h"

namespace {

// Cached XOR state: 1 on, as the layer starts; -1 not known (the next request sets the
// state in full).
int32_t gXorState = 1;
// The context whose state the caches describe; 0 before the first made through the layer.
uint64_t gCacheContext = 0;
// Cached draw mode; kNone before the first.
CrDrawMode gDrawMode = CrDrawMode::kNone;
// The matrix mode last chosen through the layer.
GLenum gMatrixMode = GL_MODELVIEW;
// GL_MAX_VIEWPORT_DIMS; 0 until read from a context.
GLint gLargestViewport[2] = {0, 0};

// The current 2D pixel pass.
bool gPassActive = false;
// While this is set, the earlier projection and modelview matrices wait on GL's stacks; the flag
// keeps pushes and pops paired.
bool gCentredPassActive = false;
// Both kinds of pass write this size, and it outlives them: FlipY goes on using the last height
// after a pass has ended.
int16_t gPassWidth = 0;
int16_t gPassHeight = 0;

// Set once a colour map has been given through CrGlPixelMaps; until then texture uploads
// skip the map pass, which would otherwise map every value through GL's one-entry
// default maps to 0 and upload a black texture.
bool gColourMapsSet = false;
// Counts the colour maps set, for CrGlColourMapGeneration.
uint64_t gColourMapGeneration = 0;
// Texture uploads since the process started.
int64_t gTextureUploads = 0;

// Changes the caller's array. In a pass 600 high, y = 100 becomes 500, and a second call would
// turn it back to 100.
void FlipY(int16_t p[2]) { p[1] = static_cast<int16_t>(gPassHeight - p[1]); }

void Line2D(const int16_t a[2], const int16_t b[2]) {
  glBegin(GL_LINES);
  glVertex2sv(a);
  glVertex2sv(b);
  glEnd();
}

// Back to modelview after a projection was loaded; any 2D pass is over.
void AfterProjection() {
  glMatrixMode(GL_MODELVIEW);
  gMatrixMode = GL_MODELVIEW;
  // The new projection has replaced the pass's pixel mapping. Clearing the flag lets the next
  // CrGlBeginPixelPass load it again and not return early.
  gPassActive = false;
}

// Puts scales and colour mapping back to plain copying. Pixel transfer state applies to uploads,
// pixel drawing and reading alike, so what CrGlTexImageState or CrGlPixelMaps left behind would
// otherwise alter the pixels of the next copy.
void ResetPixelTransfer() {
  glPixelTransferf(GL_RED_SCALE, 1.0f);
  glPixelTransferf(GL_GREEN_SCALE, 1.0f);
  glPixelTransferf(GL_BLUE_SCALE, 1.0f);
  glPixelTransferf(GL_ALPHA_SCALE, 1.0f);
  glPixelTransferi(GL_MAP_COLOR, GL_FALSE);
}

void Vertex(const float* const vertices[], const float* const normals[], const float* const texCoords[], int32_t i) {
  // glVertex takes along the normal and texture coordinate current at that moment, so both have to
  // be set first. A missing array or entry keeps the previous value.
  if (normals && normals[i]) glNormal3fv(normals[i]);
  if (texCoords && texCoords[i]) glTexCoord2fv(texCoords[i]);
  glVertex3fv(vertices[i]);
}

GLenum SideOfCode(int32_t side) {
  switch (side) {
    case 0: return GL_FRONT;
    case 1: return GL_BACK;
    case 2: return GL_FRONT_AND_BACK;
    // Any other number passes through unchanged, so callers can also give a GL face value
    // directly.
    default: return static_cast<GLenum>(side);
  }
}

// Turns blending on for a see-through diffuse colour but does not turn it off for an opaque one;
// the wire and line modes of CrGlSetDrawMode that disable GL_BLEND do that.
void SetBlendingForAlpha(const float* diffuse) {
  if (diffuse && diffuse[3] < 1.0f) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
}

void SetTexParameter(GLenum name, int32_t code, const GLint* values, int32_t count) {
  // A code outside the table leaves the bound texture's parameter as it was.
  if (code >= 0 && code < count) glTexParameteri(GL_TEXTURE_2D, name, values[code]);
}

}  // namespace

// ---- codes ----

uint32_t CrGlFormatOfCode(int32_t code) {
  static const GLenum kFormats[] = {GL_COLOR_INDEX, GL_RED, GL_GREEN, GL_BLUE,      GL_ALPHA,          GL_RGB,
                                    GL_RGBA,        GL_BGR, GL_BGRA,  GL_LUMINANCE, GL_LUMINANCE_ALPHA};
  // The position in the table is the code: 5 gives GL_RGB and 6 GL_RGBA. A number past the end is
  // returned as it is, so a real GL format also works.
  if (code >= 0 && code < static_cast<int32_t>(sizeof kFormats / sizeof kFormats[0])) return kFormats[code];
  return static_cast<uint32_t>(code);
}

uint32_t CrGlTypeOfCode(int32_t code) {
  static const GLenum kTypes[] = {GL_UNSIGNED_BYTE, GL_BYTE,         GL_BITMAP, GL_UNSIGNED_SHORT,
                                  GL_SHORT,         GL_UNSIGNED_INT, GL_INT,    GL_FLOAT};
  if (code >= 0 && code < static_cast<int32_t>(sizeof kTypes / sizeof kTypes[0])) return kTypes[code];
  return static_cast<uint32_t>(code);
}

// ---- contexts ----

std::unique_ptr<platform::GlContext> CrGlCreateContext(int32_t width, int32_t height) {
  std::unique_ptr<platform::GlContext> context = platform::CreateOffscreenGlContext(width, height);
  // When the context cannot be made current, the unique_ptr destroys it on the way out and the
  // caches keep describing the earlier context.
  if (!context || !context->MakeCurrent()) return nullptr;
  CrGlResetStateCache();
  gCacheContext = context->Id();
  // The limit can be read now because the new context is current.
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, gLargestViewport);
  return context;
}

bool CrGlMakeCurrent(platform::GlContext* context) {
  if (context) {
    if (!context->MakeCurrent()) return false;
    CrGlNoteCurrentContext(context);
    return true;
  }
  // A null context means that no context should stay current; this succeeds even when there was
  // none.
  if (platform::GlContext* current = platform::CurrentGlContext()) current->Release();
  return true;
}

void CrGlNoteCurrentContext(const platform::GlContext* context) {
  if (!context) return;
  // Textures given back while the context was not current can go now.
  CrGlDeleteReleasedTextures();
  // For the same context the caches still hold, so they are kept. For another one they are
  // dropped, as its GL state has nothing to do with what was cached.
  if (context->Id() == gCacheContext) return;
  gCacheContext = context->Id();
  // -1 equals neither 0 nor 1, so the next CrGlSetXorMode issues all its GL calls. Until then
  // CrGlXorMode answers false.
  gXorState = -1;
  gDrawMode = CrDrawMode::kNone;
  gPassActive = false;
  gCentredPassActive = false;
}

void CrGlSwapBuffers(platform::GlContext* context) {
  if (context) context->Finish();
}

void CrGlResetStateCache() {
  // A fresh context has logic operations off and depth writes on.
  gXorState = 0;
  gDrawMode = CrDrawMode::kNone;
  gMatrixMode = GL_MODELVIEW;
  gPassActive = false;
  gCentredPassActive = false;
  gPassWidth = 0;
  gPassHeight = 0;
}

// ---- colour ----

void CrGlColor3f(float r, float g, float b) { glColor3f(r, g, b); }
void CrGlColor3fv(const float rgb[3]) { glColor3fv(rgb); }
void CrGlColor4f(float r, float g, float b, float a) { glColor4f(r, g, b, a); }
void CrGlColor4fv(const float rgba[4]) { glColor4fv(rgba); }

// ---- primitives ----

void CrGlBeginPoints() { glBegin(GL_POINTS); }
void CrGlBeginLines() { glBegin(GL_LINES); }
void CrGlBeginLineLoop() { glBegin(GL_LINE_LOOP); }
void CrGlBeginTriangles() { glBegin(GL_TRIANGLES); }
void CrGlBeginQuads() { glBegin(GL_QUADS); }
void CrGlBeginPolygon() { glBegin(GL_POLYGON); }
void CrGlEnd() { glEnd(); }

void CrGlPoint(float x, float y, float z) { glVertex3f(x, y, z); }

void CrGlDrawPoint2D(int16_t x, int16_t y) {
  glBegin(GL_POINTS);
  glVertex2s(x, static_cast<GLshort>(gPassHeight - y));
  glEnd();
}

void CrGlDrawLine(const float a[3], const float b[3]) {
  glBegin(GL_LINES);
  glVertex3fv(a);
  glVertex3fv(b);
  glEnd();
}

// The colours blend along the line under smooth shading. The second colour remains the current one
// afterwards.
void CrGlDrawLineTwoColors(const float a[3], const float b[3], const float ca[3], const float cb[3]) {
  glBegin(GL_LINES);
  glColor3fv(ca);
  glVertex3fv(a);
  glColor3fv(cb);
  glVertex3fv(b);
  glEnd();
}

void CrGlDrawLineStrip(int32_t n, const float (*points)[3]) {
  glBegin(GL_LINE_STRIP);
  for (int32_t i = 0; i < n; ++i) glVertex3fv(points[i]);
  glEnd();
}

void CrGlDrawLine2D(int16_t a[2], int16_t b[2]) {
  FlipY(a);
  FlipY(b);
  Line2D(a, b);
}

void CrGlDrawQuadOutline2D(int16_t a[2], int16_t b[2], int16_t c[2], int16_t d[2]) {
  // Each corner is used by two lines, so all four are turned over once before any line is drawn.
  FlipY(a);
  FlipY(b);
  FlipY(c);
  FlipY(d);
  Line2D(a, b);
  Line2D(b, c);
  Line2D(c, d);
  Line2D(d, a);
}

void CrGlVertices2D(int32_t n, int16_t* coords) {
  // n counts coordinates, not points: with n = 5 the pairs at 0 and 2 are sent and the fifth value
  // is ignored. The array is changed in place, and the call belongs between a begin function and
  // CrGlEnd.
  for (int32_t i = 0; i + 1 < n; i += 2) {
    FlipY(coords + i);
    glVertex2sv(coords + i);
  }
}

void CrGlTriangleVertices(const float* const vertices[3], const float* const normals[3],
                          const float* const texCoords[3]) {
  for (int32_t i = 0; i < 3; ++i) Vertex(vertices, normals, texCoords, i);
}

void CrGlQuadVertices(const float* const vertices[4], const float* const normals[4], const float* const texCoords[4]) {
  for (int32_t i = 0; i < 4; ++i) Vertex(vertices, normals, texCoords, i);
}

// Unlike CrGlVertices2D, this takes y as GL counts it, from the bottom, and leaves the array
// alone.
void CrGlQuadVertices2D(const int16_t vertices[4][2], const float texCoords[4][2]) {
  for (int32_t i = 0; i < 4; ++i) {
    glTexCoord2fv(texCoords[i]);
    glVertex2sv(vertices[i]);
  }
}

void CrGlPolygonVertices(int32_t n, const float* const* vertices, const float* const* normals,
                         const float* const* texCoords) {
  // Opens and closes its own primitive, so it must not be called between a begin function and
  // CrGlEnd, unlike the triangle and quad functions above.
  glBegin(GL_POLYGON);
  for (int32_t i = 0; i < n; ++i) Vertex(vertices, normals, texCoords, i);
  glEnd();
}

// ---- state ----

void CrGlSetDrawMode(CrDrawMode mode) {
  if (mode == gDrawMode) {
    // Lighting can have been switched on since by CrGlSetLighting, which does not touch the cached
    // mode. For modes ordered after kFrontPointsBackLines it is therefore turned off again even
    // when the mode is unchanged.
    if (mode > CrDrawMode::kFrontPointsBackLines) glDisable(GL_LIGHTING);
    return;
  }
  gDrawMode = mode;
  switch (mode) {
    case CrDrawMode::kShaded:
      glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
      glDisable(GL_CULL_FACE);
      glEnable(GL_DEPTH_TEST);
      glEnable(GL_LIGHTING);
      glEnable(GL_LIGHT0);
      glEnable(GL_LIGHT1);
      break;
    case CrDrawMode::kFrontLinesBackPoints:
      // This mode and the next set just the polygon modes; culling, depth test and lighting stay
      // as the mode before left them.
      glPolygonMode(GL_FRONT, GL_LINE);
      glPolygonMode(GL_BACK, GL_POINT);
      break;
    case CrDrawMode::kFrontPointsBackLines:
      glPolygonMode(GL_FRONT, GL_POINT);
      glPolygonMode(GL_BACK, GL_LINE);
      break;
    case CrDrawMode::kLinesNoDepth:
      glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
      glDisable(GL_CULL_FACE);
      glDisable(GL_LIGHTING);
      glDisable(GL_LIGHT0);
      glDisable(GL_LIGHT1);
      glDisable(GL_DEPTH_TEST);
      glDisable(GL_BLEND);
      break;
    case CrDrawMode::kHiddenLineWire:
      glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
      glDisable(GL_LIGHTING);
      glEnable(GL_DEPTH_TEST);
      // The depth function is set in this mode alone; culling back faces keeps edges seen from
      // behind out of the picture.
      glDepthFunc(GL_LESS);
      glEnable(GL_CULL_FACE);
      glCullFace(GL_BACK);
      glDisable(GL_BLEND);
      break;
    case CrDrawMode::kWireWithDepth:
      glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
      glDisable(GL_CULL_FACE);
      glDisable(GL_LIGHTING);
      glDisable(GL_LIGHT0);
      glDisable(GL_LIGHT1);
      glEnable(GL_DEPTH_TEST);
      glDisable(GL_BLEND);
      break;
    case CrDrawMode::kNone: break;
  }
}

CrDrawMode CrGlDrawMode() { return gDrawMode; }

void CrGlSetXorMode(bool on) {
  const int32_t state = on ? 1 : 0;
  if (state == gXorState) {
    // White is set again on each request, because the colour may have changed since and XOR with
    // white flips every colour bit.
    if (on) glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    return;
  }
  gXorState = state;
  if (on) {
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    // XOR drawing must leave no trace: drawing the same shape twice restores the colours, but
    // depth values written by it would stay and hide later drawing.
    glDepthMask(GL_FALSE);
    glEnable(GL_COLOR_LOGIC_OP);
    glLogicOp(GL_XOR);
  } else {
    glDepthMask(GL_TRUE);
    glDisable(GL_COLOR_LOGIC_OP);
  }
}

bool CrGlXorMode() { return gXorState == 1; }

void CrGlSetCullMode(int32_t code) {
  switch (code) {
    case 0: glDisable(GL_CULL_FACE); break;
    case 1:
      glEnable(GL_CULL_FACE);
      glCullFace(GL_BACK);
      break;
    case 2:
      glEnable(GL_CULL_FACE);
      glCullFace(GL_FRONT);
      break;
    default: break;
  }
}

void CrGlSetShadeModel(int32_t smooth) {
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  // GL scales normals to unit length again after the modelview matrix, so a scaled model keeps its
  // proper brightness.
  glEnable(GL_NORMALIZE);
  glShadeModel(smooth ? GL_SMOOTH : GL_FLAT);
}

// GL rejects widths of zero or less with an error and keeps the old width, so small values are
// raised to 1.
void CrGlLineWidth(float width) { glLineWidth(width < 1.0f ? 1.0f : width); }

void CrGlPointSize(float size) { glPointSize(size); }

void CrGlSetPointSmooth(bool on) {
  if (on) {
    glEnable(GL_POINT_SMOOTH);
    // Smooth points carry their edge coverage in alpha, which shows only with blending. Turning
    // smoothing off leaves blending on.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  } else {
    glDisable(GL_POINT_SMOOTH);
  }
}

void CrGlSetPolygonOffsetFill(int32_t on) {
  if (on == 1)
    glEnable(GL_POLYGON_OFFSET_FILL);
  else
    glDisable(GL_POLYGON_OFFSET_FILL);
}

void CrGlSetDepthTest(bool on) {
  if (on)
    glEnable(GL_DEPTH_TEST);
  else
    glDisable(GL_DEPTH_TEST);
}

void CrGlEnableTexture2D(bool on) {
  if (on)
    glEnable(GL_TEXTURE_2D);
  else
    glDisable(GL_TEXTURE_2D);
}

void CrGlSetColorMap(bool on) { glPixelTransferi(GL_MAP_COLOR, on ? GL_TRUE : GL_FALSE); }

void CrGlSetLighting(bool on) {
  if (on) {
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_LIGHT1);
  } else {
    glDisable(GL_LIGHTING);
    // Switching lighting off also switches the depth test off, and switching it on does not bring
    // the test back.
    glDisable(GL_DEPTH_TEST);
  }
}

// ---- matrices ----

void CrGlSetMatrixMode(int32_t code) {
  static const GLenum kModes[] = {GL_MODELVIEW, GL_PROJECTION, GL_TEXTURE};
  if (code < 0 || code > 2) return;
  gMatrixMode = kModes[code];
  glMatrixMode(gMatrixMode);
}

void CrGlMultModelview(const double m[16]) {
  glMatrixMode(GL_MODELVIEW);
  gMatrixMode = GL_MODELVIEW;
  glMultMatrixd(m);
}

void CrGlMultMatrix(const double m[16]) { glMultMatrixd(m); }

void CrGlGetMatrix(double m[16]) {
  // The choice follows the mode remembered in gMatrixMode, so a mode set by a direct GL call goes
  // unnoticed.
  glGetDoublev(gMatrixMode == GL_PROJECTION ? GL_PROJECTION_MATRIX : GL_MODELVIEW_MATRIX, m);
}

void CrGlRotate(float degrees, float x, float y, float z) { glRotatef(degrees, x, y, z); }
void CrGlTranslate(float x, float y, float z) { glTranslatef(x, y, z); }
void CrGlScale(float x, float y, float z) { glScalef(x, y, z); }

// ---- projections ----

void CrGlFrustum(double left, double right, double bottom, double top, double zNear, double zFar) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrustum(left, right, bottom, top, zNear, zFar);
  AfterProjection();
}

void CrGlOrtho(double left, double right, double bottom, double top, double zNear, double zFar) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(left, right, bottom, top, zNear, zFar);
  AfterProjection();
}

void CrGlPerspective(double fovy, double aspect, double zNear, double zFar) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(fovy, aspect, zNear, zFar);
  AfterProjection();
}

void CrGlLookAt(const double eye[3], const double centre[3], const double up[3]) {
  glMatrixMode(GL_MODELVIEW);
  gMatrixMode = GL_MODELVIEW;
  // The view replaces the modelview matrix, so model transforms have to be multiplied in after
  // this call.
  glLoadIdentity();
  gluLookAt(eye[0], eye[1], eye[2], centre[0], centre[1], centre[2], up[0], up[1], up[2]);
}

// ---- viewport ----

void CrGlViewport(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (w > 0 && h > 0) glViewport(x, y, w, h);
}

void CrGlGetViewport(int32_t out[4]) {
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  for (int i = 0; i < 4; ++i) out[i] = viewport[i];
}

void CrGlGetLargestViewport(int32_t out[2]) {
  // Contexts made outside the layer have not told it their limit yet.
  if (gLargestViewport[0] <= 0 || gLargestViewport[1] <= 0) glGetIntegerv(GL_MAX_VIEWPORT_DIMS, gLargestViewport);
  out[0] = gLargestViewport[0];
  out[1] = gLargestViewport[1];
}

// ---- clearing ----

void CrGlClear() { glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT); }

void CrGlClearColor(const float rgb[3]) { glClearColor(rgb[0], rgb[1], rgb[2], 1.0f); }

// ---- lights and materials ----

void CrGlLight(int32_t index, const float ambient[4], const float diffuse[4], const float specular[4],
               const float position[4], const float spotDirection[3]) {
  // Index 0 is the first light and any other index the second. Null arrays leave their setting
  // alone.
  const GLenum light = index == 0 ? GL_LIGHT0 : GL_LIGHT1;
  if (ambient) glLightfv(light, GL_AMBIENT, ambient);
  if (diffuse) glLightfv(light, GL_DIFFUSE, diffuse);
  if (specular) glLightfv(light, GL_SPECULAR, specular);
  // GL transforms the position, and the spot direction below, by the modelview matrix current at
  // this call, so the view has to be loaded before the light is placed.
  if (position) glLightfv(light, GL_POSITION, position);
  if (spotDirection) glLightfv(light, GL_SPOT_DIRECTION, spotDirection);
}

void CrGlLightModel(const float ambient[4], bool localViewer, bool twoSided) {
  if (ambient) glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
  glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, localViewer ? GL_TRUE : GL_FALSE);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, twoSided ? GL_TRUE : GL_FALSE);
}

void CrGlSetMaterial(int32_t side, const float ambient[4], const float diffuse[4], const float specular[4],
                     float shininess, const float emission[4]) {
  const GLenum face = SideOfCode(side);
  if (ambient) glMaterialfv(face, GL_AMBIENT, ambient);
  SetBlendingForAlpha(diffuse);
  // Diffuse goes to both faces whatever side says; the other properties follow the side.
  if (diffuse) glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
  if (specular) glMaterialfv(face, GL_SPECULAR, specular);
  glMaterialf(face, GL_SHININESS, shininess);
  if (emission) glMaterialfv(face, GL_EMISSION, emission);
}

void CrGlSetMaterialDiffuse(const float diffuse[4]) {
  SetBlendingForAlpha(diffuse);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
}

void CrGlSetMaterialShininess(int32_t side, float shininess) { glMaterialf(SideOfCode(side), GL_SHININESS, shininess); }

// ---- textures ----

void CrGlTexImage(int32_t width, int32_t height, int32_t components, int32_t format, int32_t type, const void* pixels,
                  int32_t wrapS, int32_t wrapT, int32_t magFilter, int32_t minFilter, int32_t environment,
                  int32_t noScale) {
  ++gTextureUploads;
  // The pixel transfer has to be in place before the pixels pass it.
  CrGlTexImageState(format, environment, noScale);
  // The image and the parameters below go to the texture bound at the time of the call, so the
  // caller has to bind its texture first. Only level 0 is uploaded.
  glTexImage2D(GL_TEXTURE_2D, 0, components, width, height, 0, CrGlFormatOfCode(format), CrGlTypeOfCode(type), pixels);

  static const GLint kWraps[] = {GL_CLAMP, GL_REPEAT};
  static const GLint kMag[] = {GL_NEAREST, GL_LINEAR};
  static const GLint kMin[] = {GL_NEAREST,
                               GL_LINEAR,
                               GL_NEAREST_MIPMAP_NEAREST,
                               GL_NEAREST_MIPMAP_LINEAR,
                               GL_LINEAR_MIPMAP_NEAREST,
                               GL_LINEAR_MIPMAP_LINEAR};
  SetTexParameter(GL_TEXTURE_WRAP_S, wrapS, kWraps, 2);
  SetTexParameter(GL_TEXTURE_WRAP_T, wrapT, kWraps, 2);
  SetTexParameter(GL_TEXTURE_MAG_FILTER, magFilter, kMag, 2);
  SetTexParameter(GL_TEXTURE_MIN_FILTER, minFilter, kMin, 6);
}

void CrGlTexImageState(int32_t format, int32_t environment, int32_t noScale) {
  const GLenum glFormat = CrGlFormatOfCode(format);
  if (noScale == 0 && (glFormat == GL_RGB || glFormat == GL_RGBA) && gColourMapsSet) {
    glPixelTransferf(GL_RED_SCALE, 0.003921569f);
    glPixelTransferf(GL_GREEN_SCALE, 0.003921569f);
    glPixelTransferf(GL_BLUE_SCALE, 0.003921569f);
    glPixelTransferf(GL_ALPHA_SCALE, 0.00390625f);
    glPixelTransferi(GL_MAP_COLOR, GL_TRUE);
  }
  static const GLint kEnvironments[] = {GL_MODULATE, GL_DECAL, GL_BLEND};
  if (environment >= 0 && environment < 3) glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, kEnvironments[environment]);
  // Coordinate generation may still be on from a sphere-mapped texture; it would override the
  // coordinates given with the vertices.
  glDisable(GL_TEXTURE_GEN_S);
  glDisable(GL_TEXTURE_GEN_T);
  glEnable(GL_TEXTURE_2D);
}

void CrGlTexImageSphereMap(int32_t width, int32_t height, int32_t components, int32_t format, int32_t type,
                           const void* pixels) {
  ++gTextureUploads;
  // Rows are taken as tightly packed. With GL's default alignment of 4, a row of three RGB byte
  // pixels would be read as 12 bytes and not 9, and the picture would shear.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // GLU builds every smaller level as well, which the mipmap filter set below needs for a complete
  // texture.
  gluBuild2DMipmaps(GL_TEXTURE_2D, components, width, height, CrGlFormatOfCode(format), CrGlTypeOfCode(type), pixels);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  CrGlTexImageSphereMapState();
}

// Holds the part of the setup that belongs to the context and not to the texture, so it can be
// applied again for a picture already uploaded.
void CrGlTexImageSphereMapState() {
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnable(GL_TEXTURE_2D);
  // GL computes S and T from the reflected view direction at each vertex, so the shape needs
  // normals but no texture coordinates.
  glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
  glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
  glEnable(GL_TEXTURE_GEN_S);
  glEnable(GL_TEXTURE_GEN_T);
}

int64_t CrGlTextureUploadCount() { return gTextureUploads; }

uint64_t CrGlColourMapGeneration() { return gColourMapGeneration; }

// Finds a power-of-two side for a texture. Returns 1 when the side, after the limits, already is
// one or was raised to 64, and 0 when it was rounded up: 100 gives 128 and 0.
int32_t CrGlTextureSide(int32_t side, int32_t* out) {
  GLint maxSide = 0;
  if (platform::CurrentGlContext()) glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
  // Without a current context maxSide is still 0, and 512 stands in for the limit. A side of 1000
  // then becomes 512 and the result is 1.
  if (maxSide < 64) maxSide = 512;
  if (side < 64) {
    *out = 64;
    return 1;
  }
  if (side > maxSide) side = maxSide;
  // 64 bits let the doubling go past the int range without overflow.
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

namespace {

// Whether GLU can hold a w x h picture: it counts the bytes of its working copies (two-byte
// channels at least) and of the caller's picture in an int, and a count past the int range
// turns into a negative allocation inside it.
bool GluCanScale(GLenum format, GLenum type, int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return true;  // GLU answers these itself
  int64_t channels = 1;
  if (format == GL_RGB || format == GL_BGR) channels = 3;
  if (format == GL_RGBA || format == GL_BGRA) channels = 4;
  if (format == GL_LUMINANCE_ALPHA) channels = 2;
  int64_t channelBytes = 2;
  // Channels of four bytes need more than the two-byte minimum of the working copies.
  if (type == GL_UNSIGNED_INT || type == GL_INT || type == GL_FLOAT) channelBytes = 4;
  // Dividing the limit avoids overflow in the test itself. RGBA bytes count 4 * 2 = 8 per pixel,
  // so at most 268435455 pixels fit; 16384 x 16384 is 268435456 and is refused.
  return int64_t{w} * h <= INT32_MAX / (channels * channelBytes);
}

}  // namespace

int32_t CrGlScaleImage(int32_t format, int32_t inWidth, int32_t inHeight, int32_t type, const void* in,
                       int32_t outWidth, int32_t outHeight, void* out) {
  if (!GluCanScale(CrGlFormatOfCode(format), CrGlTypeOfCode(type), inWidth, inHeight) ||
      !GluCanScale(CrGlFormatOfCode(format), CrGlTypeOfCode(type), outWidth, outHeight))
    return GLU_OUT_OF_MEMORY;
  // GLU reads the pixel-store state of the current context; without one it would read
  // nothing, so a private context stands in for the call.
  std::unique_ptr<platform::GlContext> helper;
  if (!platform::CurrentGlContext()) {
    // The helper is made directly through the platform and not through CrGlCreateContext, which
    // would reset the caches.
    helper = platform::CreateOffscreenGlContext(1, 1);
    if (!helper || !helper->MakeCurrent()) return GLU_OUT_OF_MEMORY;
  }
  const GLint result = gluScaleImage(CrGlFormatOfCode(format), inWidth, inHeight, CrGlTypeOfCode(type), in, outWidth,
                                     outHeight, CrGlTypeOfCode(type), out);
  // Leaves no context current, as it was before the call; the helper is destroyed on return.
  if (helper) helper->Release();
  return result;
}

// ---- 2D pixel passes ----

void CrGlBeginPixelPass(int16_t w, int16_t h) {
  // While a pass is active a new size is ignored, so a pass of another size needs CrGlEndPixelPass
  // first.
  if (gPassActive || w == 0 || h == 0) return;
  gPassActive = true;
  gPassWidth = w;
  gPassHeight = h;
  if (w > 0 && h > 0) glViewport(0, 0, w, h);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // One unit is one pixel, with y counted from the bottom; this is why the 2D primitives turn y
  // over.
  glOrtho(0.0, w, 0.0, h, -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  gMatrixMode = GL_MODELVIEW;
  glLoadIdentity();
}

// Just clears the flag: the pixel matrices stay loaded until the caller sets up others.
void CrGlEndPixelPass() { gPassActive = false; }

bool CrGlPixelPassActive() { return gPassActive; }
int16_t CrGlPixelPassWidth() { return gPassWidth; }
int16_t CrGlPixelPassHeight() { return gPassHeight; }

// Sets up pixel coordinates in which negative positions are still inside the clip volume. GL drops
// a raster position outside that volume, and with it the whole picture, even if part of it would
// be visible.
void CrGlBeginCentredPass() {
  if (gCentredPassActive) return;
  int32_t viewport[4];
  CrGlGetViewport(viewport);
  // The size is kept for CrGlEndCentredPass, which sets the viewport back from it.
  gPassWidth = static_cast<int16_t>(viewport[2]);
  gPassHeight = static_cast<int16_t>(viewport[3]);
  if (gPassWidth == 0 || gPassHeight == 0) return;
  int32_t largest[2];
  CrGlGetLargestViewport(largest);
  const int32_t x = largest[0], y = largest[1];
  gCentredPassActive = true;
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // The range and the viewport below are shifted by the same amount, so units still match window
  // pixels. With a largest viewport of 16384, x = -10 lands at -8192 + (8192 - 10) = -10.
  gluOrtho2D(-x / 2, x / 2, -y / 2, y / 2);
  glMatrixMode(GL_MODELVIEW);
  gMatrixMode = GL_MODELVIEW;
  glPushMatrix();
  glLoadIdentity();
  glViewport(-x / 2, -y / 2, x, y);
}

void CrGlEndCentredPass() {
  if (!gCentredPassActive) return;
  gCentredPassActive = false;
  // The projection and modelview stacks are separate, so each is popped in its own matrix mode;
  // the mode ends at modelview.
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  gMatrixMode = GL_MODELVIEW;
  glPopMatrix();
  glViewport(0, 0, gPassWidth, gPassHeight);
}

bool CrGlCentredPassActive() { return gCentredPassActive; }

void CrGlDrawPixels2D(int32_t format, int16_t x, int16_t y, int32_t w, int32_t h, const void* pixels) {
  // Takes just codes 5 and 6 as colours; every other code means colour indices.
  const GLenum glFormat = format == 5 ? GL_RGB : format == 6 ? GL_RGBA : GL_COLOR_INDEX;
  glDisable(GL_DEPTH_TEST);
  // Pictures starting left of or below the window need the centred pass to keep their raster
  // position valid.
  const bool centred = x < 0 || y < 0;
  if (centred) CrGlBeginCentredPass();
  glRasterPos2i(x, y);
  ResetPixelTransfer();
  glDisable(GL_TEXTURE_2D);
  glDrawPixels(w, h, glFormat, GL_UNSIGNED_BYTE, pixels);
  if (centred) CrGlEndCentredPass();
  // The depth test is on afterwards, whatever it was before.
  glEnable(GL_DEPTH_TEST);
}

void CrGlReadPixels(int32_t x, int32_t y, int32_t w, int32_t h, int32_t format, int32_t type, void* buffer) {
  const GLenum glFormat = CrGlFormatOfCode(format);
  const GLenum glType = CrGlTypeOfCode(type);
  ResetPixelTransfer();
  glDisable(GL_TEXTURE_2D);
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  // Reading itself uses window coordinates and ignores the matrices. The pass prepares pixel units
  // for drawing the rectangle back, and does nothing when one is already active.
  CrGlBeginPixelPass(static_cast<int16_t>(viewport[2]), static_cast<int16_t>(viewport[3]));
  glReadPixels(x, y, w, h, glFormat, glType, buffer);
}

void CrGlDrawPixelsAt(int32_t x, int32_t y, int32_t w, int32_t h, int32_t format, int32_t type, const void* pixels) {
  // A position outside the current clip volume makes GL draw nothing; there is no centred pass
  // here for negative corners.
  glRasterPos2i(x, y);
  glDrawPixels(w, h, CrGlFormatOfCode(format), CrGlTypeOfCode(type), pixels);
}

void CrGlPixelZoom(float x, float y) { glPixelZoom(x, y); }

void CrGlPixelMaps(int32_t kind, int32_t size, const float* r, const float* g, const float* b) {
  // n & (n - 1) is 0 just for powers of two, the sizes GL demands for index maps: 256 passes, 200
  // is refused. Each array has to hold size values.
  if (size < 1 || size > 256 || (size & (size - 1)) != 0) return;
  if (kind == 0) {
    glPixelMapfv(GL_PIXEL_MAP_I_TO_R, size, r);
    glPixelMapfv(GL_PIXEL_MAP_I_TO_G, size, g);
    glPixelMapfv(GL_PIXEL_MAP_I_TO_B, size, b);
  } else if (kind == 1) {
    glPixelMapfv(GL_PIXEL_MAP_R_TO_R, size, r);
    glPixelMapfv(GL_PIXEL_MAP_G_TO_G, size, g);
    glPixelMapfv(GL_PIXEL_MAP_B_TO_B, size, b);
  } else {
    return;
  }
  gColourMapsSet = true;
  // Counts accepted maps alone. A caller can compare the number with the one at its upload to
  // learn that the maps have changed since.
  ++gColourMapGeneration;
  glPixelTransferi(GL_MAP_COLOR, GL_TRUE);
}

// ---- text ----

namespace {

void EnsureFont() {
  // Display lists belong to a context or its share group, so each call asks the current one. The
  // list of 'A' stands for the whole font.
  if (!glIsList(kCrGlFontListBase + 'A')) CrGlMakeBitmapFont();
}

void CallTextLists(const char* text) {
  GLsizei length = 0;
  while (text[length] != '\0') ++length;
  glListBase(kCrGlFontListBase);
  // Each byte plus the list base names the list to run. Unsigned bytes keep characters above 127
  // from becoming negative offsets.
  glCallLists(length, GL_UNSIGNED_BYTE, text);
  glFlush();
}

}  // namespace

void CrGlDrawText3D(double x, double y, double z, const char* text) {
  if (!text) return;
  EnsureFont();
  // GL transforms this point by the current matrices, and each letter's bitmap starts there. If
  // the point is clipped, the text is not drawn.
  glRasterPos3d(x, y, z);
  CallTextLists(text);
}

void CrGlDrawText2D(int32_t x, int32_t y, const char* text) {
  if (!text) return;
  EnsureFont();
  glRasterPos2i(x, y);
  CallTextLists(text);
}

// ---- projecting ----

namespace {

struct CurrentTransforms {
  GLdouble modelview[16];
  GLdouble projection[16];
  GLint viewport[4];
};

// Reads from the current context at each call, so projecting follows matrix and viewport changes
// made outside the layer too.
void ReadTransforms(CurrentTransforms* t) {
  glGetDoublev(GL_MODELVIEW_MATRIX, t->modelview);
  glGetDoublev(GL_PROJECTION_MATRIX, t->projection);
  glGetIntegerv(GL_VIEWPORT, t->viewport);
}

}  // namespace

// Turns a window point into two points in space, at depths z1 and z2, which together give the line
// of sight through it. When the first cannot be solved, b is not written.
bool CrGlUnProject(double x, double y, double z1, double z2, double a[3], double b[3]) {
  CurrentTransforms t;
  ReadTransforms(&t);
  // y comes from the top and GLU counts from the bottom: in a viewport 600 high, 100 becomes 500.
  const double glY = t.viewport[3] - y;
  return gluUnProject(x, glY, z1, t.modelview, t.projection, t.viewport, &a[0], &a[1], &a[2]) == GL_TRUE &&
         gluUnProject(x, glY, z2, t.modelview, t.projection, t.viewport, &b[0], &b[1], &b[2]) == GL_TRUE;
}

bool CrGlProject(double x, double y, double z, int32_t* outX, int32_t* outY) {
  CurrentTransforms t;
  ReadTransforms(&t);
  double wx = 0, wy = 0, wz = 0;
  if (gluProject(x, y, z, t.modelview, t.projection, t.viewport, &wx, &wy, &wz) != GL_TRUE) return false;
  // Points near the eye plane can project to huge or infinite values, and converting those to
  // int32_t is undefined. The limit of 2e9 lies below 2147483647. On failure the outputs stay
  // untouched.
  if (!std::isfinite(wx) || !std::isfinite(wy) || std::fabs(wx) > 2e9 || std::fabs(wy) > 2e9) return false;
  *outX = static_cast<int32_t>(std::floor(wx + 0.5));
  *outY = static_cast<int32_t>(t.viewport[3] - (wy + 0.5));
  return true;
}
