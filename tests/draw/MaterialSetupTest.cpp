// A material's texture as the drawing uploads it, read back from the off-screen context.
#include "engine/draw/MaterialSetup.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

#include "engine/base/CrSettings.h"
#include "engine/image/CrImage.h"
#include "engine/model/CrMShader.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/model/TextureTestSupport.h"
#include "tests/support/OffscreenGl.h"

namespace {

using namespace texturetest;

// Top half red, bottom half blue: a picture that shows whether it is upside
// down.
CrImage TopRedBottomBlue(int32_t w, int32_t h) {
  return Picture(w, h, [&](int32_t, int32_t y) { return y < h / 2 ? kRed : kBlue; });
}

class MaterialSetupTest : public TextureTest {
 protected:
};

TEST_F(MaterialSetupTest, UploadedTextureDrawsUpright) {
  OffscreenGl gl(64, 64, 0, 0);
  ASSERT_TRUE(gl.ok());
  struct Case {
    int32_t textureSwitch, kind;
    GLint magFilter;
    bool sphereMap;
  };
  const Case cases[] = {{1, 0, GL_NEAREST, false}, {2, 0, GL_LINEAR, false}, {1, 1, GL_LINEAR, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "switch " << c.textureSwitch << " kind " << c.kind);
    gEngine.textureSwitch = c.textureSwitch;
    CrMShader s;
    s.SetImage(TopRedBottomBlue(64, 64));
    s.textureKind = c.kind;
    gl.Clear({0, 0, 0});
    CrBindMaterialTexture(s);
    GLint mag = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
    EXPECT_EQ(mag, c.magFilter);
    EXPECT_EQ(glIsEnabled(GL_TEXTURE_GEN_S) == GL_TRUE, c.sphereMap);
    if (c.sphereMap) continue;
    // A quad over the whole picture, texture coordinate t = 0 at its bottom.
    glColor3f(1, 1, 1);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(-0.5f, -0.5f);
    glTexCoord2f(1, 0);
    glVertex2f(63.5f, -0.5f);
    glTexCoord2f(1, 1);
    glVertex2f(63.5f, 63.5f);
    glTexCoord2f(0, 1);
    glVertex2f(-0.5f, 63.5f);
    glEnd();
    EXPECT_TRUE(Near(gl.At(32, 60), {255, 0, 0})) << "top";
    EXPECT_TRUE(Near(gl.At(32, 3), {0, 0, 255})) << "bottom";
    glDisable(GL_TEXTURE_2D);
  }
}

}  // namespace
