#pragma once
// A real off-screen OpenGL context for drawing tests, made current, with an orthographic
// camera of one unit per pixel whose pixel centres fall on whole model coordinates, and
// pixels read back from the frame buffer.
#include <cstdint>
#include <memory>

#include "platform/GlContext.h"

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

class OffscreenGl {
 public:
  // A width x height picture; model x from left to left + width - 1 and y from bottom to
  // bottom + height - 1 land on pixel centres.
  OffscreenGl(int32_t width, int32_t height, int32_t left, int32_t bottom);
  ~OffscreenGl();

  bool ok() const { return ok_; }
  // Clears colour and depth and loads the camera again (identity modelview).
  void Clear(Rgb background);
  // Turns the modelview so that the camera looks down the y axis: model x stays x on the
  // screen, model z = -screen y (the floor seen from above).
  void LookDown();
  // The colour of the pixel at model (x, y) of the screen plane.
  Rgb At(int32_t x, int32_t y) const;

 private:
  std::unique_ptr<platform::GlContext> context_;
  int32_t width_, height_, left_, bottom_;
  bool ok_ = false;
};

// True when every channel is within tolerance.
bool Near(const Rgb& a, const Rgb& b, int tolerance = 2);
