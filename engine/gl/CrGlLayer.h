#pragma once
// Folder engine/gl: everything that talks to OpenGL and GLU without knowing a model: this
// layer, the bitmap font, colour codes and 2D drawing. It uses engine/base and platform/;
// the pictures that textures and backgrounds are made of live one layer up, in
// engine/image.
//
// The thin layer between the engine and OpenGL 1.1 and GLU. The engine passes small
// numbered codes instead of GL enumerations; the layer caches the two pieces of GL state
// that the drawing code switches most often (the draw mode and the XOR drawing mode) and
// keeps the few values that 2D pixel drawing needs (the size of the current 2D pixel
// pass, against which 2D drawing flips y, and the largest viewport).
//
// Format codes: 0 colour index, 1 red, 2 green, 3 blue, 4 alpha, 5 RGB, 6 RGBA, 7 BGR,
// 8 BGRA, 9 luminance, 10 luminance-alpha. Type codes: 0 unsigned byte, 1 byte,
// 2 bitmap, 3 unsigned short, 4 short, 5 unsigned int, 6 int, 7 float. Other values of
// either reach OpenGL unchanged.
// Texture codes: wrap 0 clamp, 1 repeat; magnification 0 nearest, 1 linear; minification
// 0 nearest, 1 linear, 2 nearest-mipmap-nearest, 3 nearest-mipmap-linear,
// 4 linear-mipmap-nearest, 5 linear-mipmap-linear; environment 0 modulate, 1 decal,
// 2 blend. Any other value of these leaves the parameter as it is.
// Material sides: 0 front, 1 back, 2 both; other values reach OpenGL unchanged.
// Cull codes: 0 off, 1 back faces, 2 front faces. Matrix codes: 0 modelview,
// 1 projection, 2 texture.
//
// The layer's state is process-wide and describes one context at a time. A context made
// through the layer (CrGlCreateContext) starts the caches afresh, since its GL state is
// the default one whatever the caches remembered of the previous context; a switch to
// another existing context (CrGlMakeCurrent, or CrGlNoteCurrentContext after making it
// current otherwise) forgets them, as that context's state is not what they remember.
// Every call except CrGlTextureSide and CrGlScaleImage needs a current context.
#include <cstdint>
#include <memory>

#include "platform/GlContext.h"

// ---- codes ----

// GL enumerations of the codes.
uint32_t CrGlFormatOfCode(int32_t code);
uint32_t CrGlTypeOfCode(int32_t code);

// ---- contexts ----

// A new context drawing into an off-screen picture of width x height (RGBA with 8 bits
// per colour and a depth buffer of at least 24 bits), made current, with the layer's
// caches started afresh and the largest viewport read from it. Null when it cannot be
// made (nothing is current then). Views on a window use the same kind of surface: the
// picture is what the window shows.
std::unique_ptr<platform::GlContext> CrGlCreateContext(int32_t width, int32_t height);
// Makes the context current, or leaves none current for null; false when that fails.
bool CrGlMakeCurrent(platform::GlContext* context);
// Tells the layer that the context has just been made current. When the caches describe
// another context they are forgotten: the next draw mode and XOR request set their GL
// state in full, and no 2D pass is active. Texture objects given back while it was not
// current are deleted (engine/gl/CrGlTexture.h). Null changes nothing.
void CrGlNoteCurrentContext(const platform::GlContext* context);
// Hands the finished picture on: everything drawn so far reaches the picture.
void CrGlSwapBuffers(platform::GlContext* context);
// Forgets the cached draw mode, XOR state and 2D passes, so that the next call of each
// sets its GL state in full.
void CrGlResetStateCache();

// ---- colour ----

void CrGlColor3f(float r, float g, float b);
void CrGlColor3fv(const float rgb[3]);
void CrGlColor4f(float r, float g, float b, float a);
void CrGlColor4fv(const float rgba[4]);

// ---- primitives ----
// Begin functions open a glBegin that the caller closes with CrGlEnd.

void CrGlBeginPoints();
void CrGlBeginLines();
void CrGlBeginLineLoop();
void CrGlBeginTriangles();
void CrGlBeginQuads();
void CrGlBeginPolygon();
void CrGlEnd();

// One vertex inside the caller's begin.
void CrGlPoint(float x, float y, float z);
// One point at the window position (x, y), y counted from the top of the 2D pass.
void CrGlDrawPoint2D(int16_t x, int16_t y);

// One segment in its own glBegin / glEnd.
void CrGlDrawLine(const float a[3], const float b[3]);
// One segment shaded from colour ca at a to colour cb at b.
void CrGlDrawLineTwoColors(const float a[3], const float b[3], const float ca[3], const float cb[3]);
// One line strip through n points.
void CrGlDrawLineStrip(int32_t n, const float (*points)[3]);
// One line between two window points (y counted from the top). The points' y values are
// flipped against the pass height in place, as OpenGL counts y from the bottom.
void CrGlDrawLine2D(int16_t a[2], int16_t b[2]);
// The closed outline a-b-c-d-a as four lines; flips y in place like CrGlDrawLine2D.
void CrGlDrawQuadOutline2D(int16_t a[2], int16_t b[2], int16_t c[2], int16_t d[2]);
// n / 2 window points (x, y pairs in coords) as vertices inside the caller's begin; y is
// flipped in place like CrGlDrawLine2D.
void CrGlVertices2D(int32_t n, int16_t* coords);

// Vertices inside the caller's begin. Each vertex gets its normal and its texture
// coordinate first when the array and its entry are not null.
void CrGlTriangleVertices(const float* const vertices[3], const float* const normals[3],
                          const float* const texCoords[3]);
void CrGlQuadVertices(const float* const vertices[4], const float* const normals[4], const float* const texCoords[4]);
// Four window points with texture coordinates inside the caller's begin (no flip).
void CrGlQuadVertices2D(const int16_t vertices[4][2], const float texCoords[4][2]);
// A whole polygon of n vertices, in its own glBegin / glEnd, normals and texture
// coordinates as for CrGlTriangleVertices.
void CrGlPolygonVertices(int32_t n, const float* const* vertices, const float* const* normals,
                         const float* const* texCoords);

// ---- state ----

// The draw modes. Only a change of mode touches GL state, except that repeating one of
// the three line modes without lit faces (kLinesNoDepth and after) turns lighting off
// again.
enum class CrDrawMode : int32_t {
  kNone = -1,  // not set through the layer since the context's caches started afresh
  // Faces filled, no culling, depth test and lighting with lights 0 and 1 on.
  kShaded = 0,
  kFrontLinesBackPoints = 1,  // front faces as lines, back faces as points
  kFrontPointsBackLines = 2,  // front faces as points, back faces as lines
  // Lines without depth: culling, lighting, depth test and blending off.
  kLinesNoDepth = 3,
  // Hidden-line wire: lines, lighting off, depth test GL_LESS, back faces culled,
  // blending off.
  kHiddenLineWire = 4,
  // Wire with depth: lines, culling and lighting off, depth test on, blending off.
  kWireWithDepth = 5,
};
void CrGlSetDrawMode(CrDrawMode mode);
// The draw mode last set through the layer; kNone before the first.
CrDrawMode CrGlDrawMode();

// On: colour white, depth writes off, colour logic operation XOR (rubber bands drawn
// twice vanish). Off: depth writes on, logic operation off. Only a change touches GL
// state, except that a repeated "on" sets the colour white again. The cache starts "on"
// for the process; a context made through the layer starts it "off", as GL starts.
void CrGlSetXorMode(bool on);
// The XOR state last set through the layer in the current context; false while it is
// not known (after a switch of context).
bool CrGlXorMode();

void CrGlSetCullMode(int32_t code);
// Both faces filled and normals normalised, then 0 flat or 1 smooth shading.
void CrGlSetShadeModel(int32_t smooth);
// A width below 1.0 is drawn as 1.0.
void CrGlLineWidth(float width);
void CrGlPointSize(float size);
// On also turns blending on (source alpha, one minus source alpha) for the round edges;
// off only turns point smoothing off.
void CrGlSetPointSmooth(bool on);
// Polygon offset for filled faces, on when on is 1.
void CrGlSetPolygonOffsetFill(int32_t on);
void CrGlSetDepthTest(bool on);
void CrGlEnableTexture2D(bool on);
// Pixel transfer through the colour maps of CrGlPixelMaps.
void CrGlSetColorMap(bool on);
// On: lighting with lights 0 and 1. Off: lighting and the depth test off.
void CrGlSetLighting(bool on);

// ---- matrices ----

void CrGlSetMatrixMode(int32_t code);
// Multiplies the modelview matrix (chosen first) by m, 16 doubles in CrMatrix order.
void CrGlMultModelview(const double m[16]);
// Multiplies the current matrix by m.
void CrGlMultMatrix(const double m[16]);
// The projection matrix when projection was the matrix mode last chosen through the
// layer, else the modelview matrix.
void CrGlGetMatrix(double m[16]);
void CrGlRotate(float degrees, float x, float y, float z);
void CrGlTranslate(float x, float y, float z);
void CrGlScale(float x, float y, float z);

// ---- projections ----
// Each loads the projection matrix with identity and the given projection, then returns
// to the modelview matrix and ends any 2D pixel pass.

void CrGlFrustum(double left, double right, double bottom, double top, double zNear, double zFar);
void CrGlOrtho(double left, double right, double bottom, double top, double zNear, double zFar);
void CrGlPerspective(double fovy, double aspect, double zNear, double zFar);
// Loads the modelview matrix with identity and the look-at transform.
void CrGlLookAt(const double eye[3], const double centre[3], const double up[3]);

// ---- viewport ----

// Set only when w > 0 and h > 0.
void CrGlViewport(int32_t x, int32_t y, int32_t w, int32_t h);
// x, y, width and height of the current viewport.
void CrGlGetViewport(int32_t out[4]);
// GL_MAX_VIEWPORT_DIMS of the current context, read once and remembered.
void CrGlGetLargestViewport(int32_t out[2]);

// ---- clearing ----

// Clears colour and depth.
void CrGlClear();
// The clear colour with alpha 1.
void CrGlClearColor(const float rgb[3]);

// ---- lights and materials ----

// Light 0 for index 0, light 1 for any other index; null vectors are left as they are.
void CrGlLight(int32_t index, const float ambient[4], const float diffuse[4], const float specular[4],
               const float position[4], const float spotDirection[3]);
void CrGlLightModel(const float ambient[4], bool localViewer, bool twoSided);
// Ambient, specular, shininess and emission on the side; the diffuse colour on both
// faces, with blending (source alpha, one minus source alpha) turned on when its alpha is
// below 1. Null vectors are left as they are.
void CrGlSetMaterial(int32_t side, const float ambient[4], const float diffuse[4], const float specular[4],
                     float shininess, const float emission[4]);
// The diffuse colour alone, on both faces, with the same blending rule.
void CrGlSetMaterialDiffuse(const float diffuse[4]);
void CrGlSetMaterialShininess(int32_t side, float shininess);

// ---- textures ----

// Both uploads go to the texture object bound in the current context (the default one
// unless CrGlBindTexture, engine/gl/CrGlTexture.h, bound another). What they set splits
// in two: the picture, its wrap and its filters stay with the texture object; the
// environment, the generation of texture coordinates, texturing on, the pixel transfer
// and the unpack alignment are the context's, and the two *State functions below set
// them alone, so that binding a texture uploaded earlier and calling the matching one
// leaves the context as the upload itself would.

// Uploads a 2D texture and turns texturing on (texture coordinates not generated). When
// noScale is 0 and the format is RGB or RGBA, the pixels pass the colour maps set with
// CrGlPixelMaps on their way, scaled into the maps' range; while no colour map has been
// set through the layer they are uploaded as they are.
void CrGlTexImage(int32_t width, int32_t height, int32_t components, int32_t format, int32_t type, const void* pixels,
                  int32_t wrapS, int32_t wrapT, int32_t magFilter, int32_t minFilter, int32_t environment,
                  int32_t noScale);
// The context's share of CrGlTexImage with the same format, environment and noScale.
void CrGlTexImageState(int32_t format, int32_t environment, int32_t noScale);
// Uploads a reflection texture: mipmaps, repeat, linear filters, modulation, and texture
// coordinates generated as a sphere map.
void CrGlTexImageSphereMap(int32_t width, int32_t height, int32_t components, int32_t format, int32_t type,
                           const void* pixels);
// The context's share of CrGlTexImageSphereMap.
void CrGlTexImageSphereMapState();
// The number of uploads through CrGlTexImage and CrGlTexImageSphereMap since the process
// started, in any context: a frame that only binds textures leaves it as it was.
int64_t CrGlTextureUploadCount();
// Changes with every colour map set through CrGlPixelMaps: a texture uploaded through
// the maps is out of date once it has changed.
uint64_t CrGlColourMapGeneration();

// Fits one texture side to a power of two: below 64 gives 64 (true); otherwise the side
// is limited to the OpenGL maximum texture size (512 when that reads below 64, as it does
// with no context current) and rounded up to a power of two. Returns 1 when the side
// already was one (out = side), 0 when it was rounded up (out = the power of two).
int32_t CrGlTextureSide(int32_t side, int32_t* out);

// Rescales a picture with GLU's image scaling (gluScaleImage); returns GLU's result, 0 on
// success. With no context current a private one-pixel context is made current for the
// call, so pictures can be fitted while a document loads, before any view exists.
// Pictures too large for GLU to count their bytes in an int (a 16384 x 16384 RGBA picture
// of bytes is one) are refused with GLU_OUT_OF_MEMORY before GLU sees them.
int32_t CrGlScaleImage(int32_t format, int32_t inWidth, int32_t inHeight, int32_t type, const void* in,
                       int32_t outWidth, int32_t outHeight, void* out);

// ---- 2D pixel passes ----

// Starts a 2D pixel pass of w x h when none is active and both are non-zero: viewport
// (0, 0, w, h) when both are positive, an orthographic projection with one unit per
// pixel and the origin at the bottom left, identity modelview.
void CrGlBeginPixelPass(int16_t w, int16_t h);
// Ends the 2D pixel pass, so that a later one can begin.
void CrGlEndPixelPass();
bool CrGlPixelPassActive();
int16_t CrGlPixelPassWidth();
int16_t CrGlPixelPassHeight();

// A centred pass: one unit per pixel over the largest viewport with the window's origin
// where it was, so that raster positions left of or below the window stay valid (a
// raster position outside the viewport would drop the whole drawing). Takes the current
// viewport's size as the pass size; does nothing for an empty viewport. The end puts the
// matrices back and restores the viewport (0, 0, pass width, pass height).
void CrGlBeginCentredPass();
void CrGlEndCentredPass();
bool CrGlCentredPassActive();

// Draws w x h unsigned-byte pixels (format 5 RGB, 6 RGBA, other values colour index)
// with their lower left corner at the window position (x, y) of the current pass, with
// the depth test, pixel transfer and texturing off; negative positions go through a
// centred pass. The depth test is on afterwards.
void CrGlDrawPixels2D(int32_t format, int16_t x, int16_t y, int32_t w, int32_t h, const void* pixels);
// Reads a rectangle of the frame buffer (GL window coordinates) after resetting pixel
// transfer and turning texturing off, inside a 2D pass over the current viewport.
void CrGlReadPixels(int32_t x, int32_t y, int32_t w, int32_t h, int32_t format, int32_t type, void* buffer);
// Draws pixels with the raster position at (x, y).
void CrGlDrawPixelsAt(int32_t x, int32_t y, int32_t w, int32_t h, int32_t format, int32_t type, const void* pixels);
void CrGlPixelZoom(float x, float y);
// Colour maps of `size` entries: kind 0 the index-to-red, green and blue maps, kind 1 the
// red-to-red, green-to-green and blue-to-blue maps; then pixel transfer through the maps
// on. Other kinds, or a size that is not a power of two from 1 to 256, change nothing.
void CrGlPixelMaps(int32_t kind, int32_t size, const float* r, const float* g, const float* b);

// ---- text ----
// Text is drawn with the layer's own bitmap font: 255 glyphs (codes 0 to 254) in the
// display lists from 1000 on, 6 pixels apart, 7 pixels above the baseline and 1 below.
// Printable ASCII has glyphs; other codes advance without drawing.

constexpr int32_t kCrGlFontListBase = 1000;
constexpr int32_t kCrGlFontGlyphCount = 255;
constexpr int32_t kCrGlFontAdvance = 6;

// Makes the font's display lists in the current context; the text functions make them
// when the current context lacks them.
void CrGlMakeBitmapFont();
// The font's first display list: 1000 once made, 0 before.
int32_t CrGlFontListBase();
// The text's bytes from the raster position (x, y, z) of the current matrices, in the
// current colour.
void CrGlDrawText3D(double x, double y, double z, const char* text);
// The same from the raster position (x, y) of the current 2D pass.
void CrGlDrawText2D(int32_t x, int32_t y, const char* text);

// ---- projecting ----
// Both use the current modelview, projection and viewport; window y counts from the top.

// The model points under the window point (x, y) at window depths z1 and z2 (0 the near
// plane, 1 the far plane); false when the matrices cannot be inverted.
bool CrGlUnProject(double x, double y, double z1, double z2, double a[3], double b[3]);
// The window pixel of the model point: x rounded, y = viewport height - (y + 0.5),
// truncated. False (outputs untouched) when the point cannot be projected.
bool CrGlProject(double x, double y, double z, int32_t* outX, int32_t* outY);
