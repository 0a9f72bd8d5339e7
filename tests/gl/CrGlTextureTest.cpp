// Texture objects kept between frames: binding one that holds an upload and setting the
// upload's context state must leave the context exactly as the upload itself did, or a
// frame that only binds would differ from one that uploads.
#include "engine/gl/CrGlTexture.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <memory>

#include "engine/gl/CrGlLayer.h"
#include "platform/GlContext.h"

namespace {

// What of the context a texture upload sets outside the texture object, and the object
// bound with its own parameters.
struct TextureState {
  GLint environment = 0;
  GLboolean genS = 0, genT = 0;
  GLint genModeS = 0, genModeT = 0;
  GLboolean texturing = 0;
  GLint mapColour = 0;
  GLfloat redScale = 0, alphaScale = 0;
  GLint unpackAlignment = 0;
  GLint bound = 0;
  GLint magFilter = 0, minFilter = 0, wrapS = 0;
  bool operator==(const TextureState&) const = default;
};

TextureState ReadState() {
  TextureState s;
  glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &s.environment);
  s.genS = glIsEnabled(GL_TEXTURE_GEN_S);
  s.genT = glIsEnabled(GL_TEXTURE_GEN_T);
  glGetTexGeniv(GL_S, GL_TEXTURE_GEN_MODE, &s.genModeS);
  glGetTexGeniv(GL_T, GL_TEXTURE_GEN_MODE, &s.genModeT);
  s.texturing = glIsEnabled(GL_TEXTURE_2D);
  glGetIntegerv(GL_MAP_COLOR, &s.mapColour);
  glGetFloatv(GL_RED_SCALE, &s.redScale);
  glGetFloatv(GL_ALPHA_SCALE, &s.alphaScale);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &s.unpackAlignment);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.bound);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &s.magFilter);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &s.minFilter);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s.wrapS);
  return s;
}

// Everything an upload sets, set otherwise, and the default texture bound.
void Disturb() {
  glBindTexture(GL_TEXTURE_2D, 0);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
  glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
  glEnable(GL_TEXTURE_GEN_S);
  glEnable(GL_TEXTURE_GEN_T);
  glDisable(GL_TEXTURE_2D);
  glPixelTransferf(GL_RED_SCALE, 1.0f);
  glPixelTransferf(GL_ALPHA_SCALE, 1.0f);
  glPixelTransferi(GL_MAP_COLOR, GL_FALSE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

TEST(CrGlTextureTest, BindingAnUploadAndSettingItsStateLeavesTheContextAsTheUploadDid) {
  std::unique_ptr<platform::GlContext> context = CrGlCreateContext(8, 8);
  ASSERT_TRUE(context);
  uint8_t texels[8 * 8 * 4];
  for (size_t i = 0; i < sizeof texels; ++i) texels[i] = static_cast<uint8_t>(i * 7);
  struct Case {
    bool sphereMap;
    int32_t format, environment, noScale, filter;
    bool colourMaps;  // set before the case; they stay set for the cases after it
  };
  const Case cases[] = {
      {false, 6, 0, 0, 0, false}, {false, 6, 1, 0, 1, false}, {false, 5, 2, 1, 0, false}, {true, 6, 0, 0, 0, false},
      {false, 6, 0, 0, 1, true},  {false, 6, 0, 1, 0, true},  {false, 9, 0, 0, 0, true},  {true, 6, 0, 0, 0, true},
  };
  const float ramp[2] = {0.0f, 1.0f};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sphere map " << c.sphereMap << " format " << c.format << " environment "
                                    << c.environment << " no-scale " << c.noScale << " maps " << c.colourMaps);
    if (c.colourMaps) CrGlPixelMaps(1, 2, ramp, ramp, ramp);
    Disturb();
    const int64_t uploads = CrGlTextureUploadCount();
    const uint32_t name = CrGlNewTexture();
    ASSERT_NE(name, 0u);
    if (c.sphereMap)
      CrGlTexImageSphereMap(8, 8, 4, c.format, 0, texels);
    else
      CrGlTexImage(8, 8, 4, c.format, 0, texels, 1, 1, c.filter, c.filter, c.environment, c.noScale);
    EXPECT_EQ(CrGlTextureUploadCount(), uploads + 1);
    const TextureState uploaded = ReadState();
    EXPECT_EQ(uploaded.bound, static_cast<GLint>(name));

    Disturb();
    CrGlBindTexture(name);
    if (c.sphereMap)
      CrGlTexImageSphereMapState();
    else
      CrGlTexImageState(c.format, c.environment, c.noScale);
    EXPECT_EQ(CrGlTextureUploadCount(), uploads + 1);
    EXPECT_TRUE(ReadState() == uploaded);
  }
}

TEST(CrGlTextureTest, TexturesGivenBackElsewhereGoWhenTheirContextIsCurrentAgain) {
  std::unique_ptr<platform::GlContext> a = CrGlCreateContext(8, 8);
  ASSERT_TRUE(a);
  const uint32_t first = CrGlNewTexture();
  const uint32_t second = CrGlNewTexture();
  ASSERT_TRUE(first != 0 && second != 0);
  EXPECT_EQ(CrGlTextureCount(a->Id()), 2);
  EXPECT_EQ(CrGlCurrentContextId(), a->Id());

  // Given back with another context current, and with none.
  std::unique_ptr<platform::GlContext> b = CrGlCreateContext(8, 8);
  ASSERT_TRUE(b);
  const uint32_t inB = CrGlNewTexture();
  CrGlReleaseTexture(a->Id(), first);
  EXPECT_TRUE(glIsTexture(inB));
  ASSERT_TRUE(CrGlMakeCurrent(nullptr));
  EXPECT_EQ(CrGlCurrentContextId(), 0u);
  CrGlReleaseTexture(a->Id(), second);
  EXPECT_EQ(CrGlTextureCount(a->Id()), 2);

  ASSERT_TRUE(CrGlMakeCurrent(a.get()));
  EXPECT_EQ(CrGlTextureCount(a->Id()), 0);
  EXPECT_FALSE(glIsTexture(first));
  EXPECT_FALSE(glIsTexture(second));
  ASSERT_TRUE(CrGlMakeCurrent(b.get()));
  EXPECT_TRUE(glIsTexture(inB));
  EXPECT_EQ(CrGlTextureCount(b->Id()), 1);

  // A forgotten context takes nothing back and counts nothing.
  CrGlForgetContext(b->Id());
  EXPECT_FALSE(CrGlContextKeepsTextures(b->Id()));
  CrGlReleaseTexture(b->Id(), inB);
  EXPECT_EQ(CrGlTextureCount(b->Id()), 0);
  EXPECT_TRUE(glIsTexture(inB));
  ASSERT_TRUE(CrGlMakeCurrent(nullptr));
}

}  // namespace
