// This program links Qt, whose GUI module brings GLVND's libOpenGL along. The engine's
// gl* calls must still land in OSMesa: drawn pixels are read back, and glClear itself is
// looked up.
#include <GL/gl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/OffscreenGl.h"

namespace {

TEST(GlWithQtTest, GlCallsResolveIntoOsMesaAndDrawIntoMemory) {
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&glClear), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  EXPECT_NE(std::string(info.dli_fname).find("OSMesa"), std::string::npos) << info.dli_fname;

  OffscreenGl gl(16, 8, 0, 0);
  ASSERT_TRUE(gl.ok());
  gl.Clear(Rgb{0, 0, 255});
  glColor3ub(255, 128, 0);
  glBegin(GL_QUADS);
  glVertex2f(-0.5f, -0.5f);
  glVertex2f(7.5f, -0.5f);
  glVertex2f(7.5f, 7.5f);
  glVertex2f(-0.5f, 7.5f);
  glEnd();
  glFinish();
  EXPECT_TRUE(Near(gl.At(3, 3), Rgb{255, 128, 0})) << gl.At(3, 3).r << "," << gl.At(3, 3).g;
  EXPECT_TRUE(Near(gl.At(12, 3), Rgb{0, 0, 255}));
}

}  // namespace
