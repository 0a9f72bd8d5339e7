// The off-screen OpenGL context: the real renderer of this machine draws into memory and
// the picture is read back as a 24-bit bitmap.
#include "platform/GlContext.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

struct Bgr {
  int b, g, r;
};

Bgr PixelOf(const platform::Bitmap& bitmap, int x, int yFromTop) {
  const uint8_t* p = bitmap.Row(yFromTop) + 3 * x;
  return {p[0], p[1], p[2]};
}

void ExpectNear(const Bgr& got, const Bgr& want, const char* what) {
  EXPECT_LE(std::abs(got.b - want.b), 1) << what << " blue " << got.b;
  EXPECT_LE(std::abs(got.g - want.g), 1) << what << " green " << got.g;
  EXPECT_LE(std::abs(got.r - want.r), 1) << what << " red " << got.r;
}

TEST(GlContextTest, DrawsALitTriangleAndReadsItBackUpright) {
  constexpr int kW = 64, kH = 32;
  std::unique_ptr<platform::GlContext> context = platform::CreateOffscreenGlContext(kW, kH);
  ASSERT_TRUE(context);
  EXPECT_EQ(platform::CurrentGlContext(), nullptr);
  ASSERT_TRUE(context->MakeCurrent());
  EXPECT_TRUE(context->IsCurrent());
  EXPECT_EQ(platform::CurrentGlContext(), context.get());
  GLint depthBits = 0;
  glGetIntegerv(GL_DEPTH_BITS, &depthBits);
  EXPECT_GE(depthBits, 24);

  glViewport(0, 0, kW, kH);
  glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, kW, 0, kH, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();

  // One white directional light along -z onto faces of a diffuse material; no ambient
  // anywhere, so a face's colour is the material's times the cosine of its normal.
  const GLfloat black[4] = {0, 0, 0, 1};
  const GLfloat white[4] = {1, 1, 1, 1};
  const GLfloat towardsViewer[4] = {0, 0, 1, 0};
  const GLfloat material[4] = {0.8f, 0.4f, 0.2f, 1.0f};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
  glLightfv(GL_LIGHT0, GL_AMBIENT, black);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
  glLightfv(GL_LIGHT0, GL_SPECULAR, black);
  glLightfv(GL_LIGHT0, GL_POSITION, towardsViewer);
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, black);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, material);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glEnable(GL_DEPTH_TEST);

  // Left: a triangle in the bottom-left corner facing the light. Right: one whose normal
  // leans 60 degrees away, so it gets half the light.
  const float lean = static_cast<float>(std::sin(M_PI / 3));
  glBegin(GL_TRIANGLES);
  glNormal3f(0, 0, 1);
  glVertex2f(0, 0);
  glVertex2f(30, 0);
  glVertex2f(0, 30);
  glNormal3f(lean, 0, 0.5f);
  glVertex2f(34, 0);
  glVertex2f(64, 0);
  glVertex2f(34, 30);
  glEnd();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  platform::Bitmap picture;
  ASSERT_TRUE(context->ReadPicture(picture));
  ASSERT_EQ(picture.Width(), kW);
  ASSERT_EQ(picture.Height(), kH);
  ASSERT_EQ(picture.BitsPerPixel(), 24);
  // Rows of the bitmap count from the top: GL's bottom row is the bitmap's last.
  ExpectNear(PixelOf(picture, 5, kH - 1 - 5), {51, 102, 204}, "lit face");
  ExpectNear(PixelOf(picture, 39, kH - 1 - 5), {26, 51, 102}, "face at 60 degrees");
  ExpectNear(PixelOf(picture, 60, 1), {0, 255, 0}, "background at the top right");
  ExpectNear(PixelOf(picture, 25, 5), {0, 255, 0}, "background above the triangle");

  context->Release();
  EXPECT_FALSE(context->IsCurrent());
  EXPECT_EQ(platform::CurrentGlContext(), nullptr);
}

TEST(GlContextTest, TwoContextsKeepTheirOwnPictures) {
  auto first = platform::CreateOffscreenGlContext(4, 4);
  auto second = platform::CreateOffscreenGlContext(8, 2);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->MakeCurrent());
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ASSERT_TRUE(second->MakeCurrent());
  EXPECT_FALSE(first->IsCurrent());
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  second->Release();

  platform::Bitmap a, b;
  ASSERT_TRUE(first->ReadPicture(a));
  ASSERT_TRUE(second->ReadPicture(b));
  ExpectNear(PixelOf(a, 3, 3), {0, 0, 255}, "first");
  ExpectNear(PixelOf(b, 7, 1), {255, 0, 0}, "second");
  EXPECT_EQ(b.Width(), 8);
  EXPECT_EQ(b.Height(), 2);
}

TEST(GlContextTest, RefusesAnEmptySize) {
  EXPECT_FALSE(platform::CreateOffscreenGlContext(0, 10));
  EXPECT_FALSE(platform::CreateOffscreenGlContext(10, -1));
}

}  // namespace
