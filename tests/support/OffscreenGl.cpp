/*
 * Opens an off-screen context, sets a camera that puts whole model coordinates on pixel centres,
 * and reads single pixels back for comparison.
 */
#include "tests/support/OffscreenGl.h"

#include <GL/gl.h>

#include <cstdlib>

#include "engine/gl/CrGlLayer.h"

OffscreenGl::OffscreenGl(int32_t width, int32_t height, int32_t left, int32_t bottom)
    : width_(width), height_(height), left_(left), bottom_(bottom) {
  // Made through the OpenGL layer, so that the layer's state caches start afresh.
  context_ = CrGlCreateContext(width, height);
  ok_ = context_ != nullptr;
}

OffscreenGl::~OffscreenGl() {
  if (context_) context_->Release();
}

void OffscreenGl::Clear(Rgb background) {
  glViewport(0, 0, width_, height_);
  glClearColor(background.r / 255.0f, background.g / 255.0f, background.b / 255.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // The half-unit shift centres the pixels: left = -2 and width = 5 span -2.5 to 2.5, so the first
  // pixel centre is -2.
  glOrtho(left_ - 0.5, left_ + width_ - 0.5, bottom_ - 0.5, bottom_ + height_ - 0.5, -1000.0, 1000.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void OffscreenGl::LookDown() {
  glMatrixMode(GL_MODELVIEW);
  // Multiplies onto the current modelview, so call Clear first; two calls would turn by 180
  // degrees.
  glRotated(90.0, 1.0, 0.0, 0.0);
}

Rgb OffscreenGl::At(int32_t x, int32_t y) const {
  glFinish();
  uint8_t pixel[4] = {};
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Model coordinates become window pixels by subtracting the corner; x and y must lie inside the
  // picture.
  glReadPixels(x - left_, y - bottom_, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  return {pixel[0], pixel[1], pixel[2]};
}

bool Near(const Rgb& a, const Rgb& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}
