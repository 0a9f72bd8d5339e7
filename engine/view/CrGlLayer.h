#pragma once
// The thin layer between the engine and OpenGL 1.1 and GLU. The engine passes small
// numbered codes instead of GL enumerations; the layer caches the XOR drawing state and
// keeps the size of the current 2D pixel pass, against which 2D drawing flips y.
//
// Format codes: 0 colour index, 1 red, 2 green, 3 blue, 4 alpha, 5 RGB, 6 RGBA, 7 BGR,
// 8 BGRA, 9 luminance, 10 luminance-alpha. Type codes: 0 unsigned byte, 1 byte,
// 2 bitmap, 3 unsigned short, 4 short, 5 unsigned int, 6 int, 7 float. Other values of
// either reach OpenGL unchanged.
//
// The layer's state is process-wide and assumes one context in use at a time; a new
// context does not reset it. Every call except CrGlTextureSide and CrGlScaleImage needs
// a current context.
//
// Incomplete: this holds only what the engine base calls so far (colours, line width,
// XOR mode, 2D lines, pixel read and draw, texture sides, image scaling); the drawing
// modes, matrices, projections, lights, materials, textures and selection of the full
// layer are not built yet.
#include <cstdint>

// GL enumerations of the codes.
uint32_t CrGlFormatOfCode(int32_t code);
uint32_t CrGlTypeOfCode(int32_t code);

// Fits one texture side to a power of two: below 64 gives 64 (true); otherwise the side
// is limited to the OpenGL maximum texture size (512 when that reads below 64, as it does
// with no context current) and rounded up to a power of two. Returns 1 when the side
// already was one (out = side), 0 when it was rounded up (out = the power of two).
int32_t CrGlTextureSide(int32_t side, int32_t* out);

// Rescales a picture with GLU's image scaling (gluScaleImage); returns GLU's result, 0 on
// success. With no context current a private one-pixel context is made current for the
// call, so pictures can be fitted while a document loads, before any view exists.
int32_t CrGlScaleImage(int32_t format, int32_t inWidth, int32_t inHeight, int32_t type, const void* in,
                       int32_t outWidth, int32_t outHeight, void* out);

void CrGlColor3f(float r, float g, float b);
void CrGlColor3fv(const float rgb[3]);
// A width below 1.0 is drawn as 1.0.
void CrGlLineWidth(float width);

// On: colour white, depth writes off, colour logic operation XOR (rubber bands drawn
// twice vanish). Off: depth writes on, logic operation off. Only a change touches GL
// state, except that a repeated "on" sets the colour white again. The cache starts "on".
void CrGlSetXorMode(bool on);
// The XOR state last set through the layer.
bool CrGlXorMode();

// Starts a 2D pixel pass of w x h when none is active and both are non-zero: viewport
// (0, 0, w, h) when both are positive, an orthographic projection with one unit per
// pixel and the origin at the bottom left, identity modelview.
void CrGlBeginPixelPass(int16_t w, int16_t h);
// Ends the 2D pixel pass, so that a later one can begin.
void CrGlEndPixelPass();
bool CrGlPixelPassActive();
int16_t CrGlPixelPassWidth();
int16_t CrGlPixelPassHeight();

// One line between two window points (y counted from the top). The points' y values are
// flipped against the pass height in place, as OpenGL counts y from the bottom.
void CrGlDrawLine2D(int16_t a[2], int16_t b[2]);
// The closed outline a-b-c-d-a as four lines; flips y in place like CrGlDrawLine2D.
void CrGlDrawQuadOutline2D(int16_t a[2], int16_t b[2], int16_t c[2], int16_t d[2]);

// Reads a rectangle of the frame buffer (GL window coordinates) after resetting pixel
// transfer and turning texturing off, inside a 2D pass over the current viewport.
void CrGlReadPixels(int32_t x, int32_t y, int32_t w, int32_t h, int32_t format, int32_t type, void* buffer);
// Draws pixels with the raster position at (x, y).
void CrGlDrawPixelsAt(int32_t x, int32_t y, int32_t w, int32_t h, int32_t format, int32_t type,
                      const void* pixels);
