// A material's texture as the drawing uploads it, read back from the off-screen context;
// the texture kept in its context over several frames, and given back.
#include "engine/draw/MaterialSetup.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/gl/CrGlTexture.h"
#include "engine/image/CrImage.h"
#include "engine/model/CrMShader.h"
#include "engine/view/CrQView.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/model/TextureTestSupport.h"
#include "tests/support/MeshBuilder.h"
#include "tests/support/OffscreenGl.h"
#include "tests/view/ViewTestSupport.h"

namespace {

using namespace texturetest;

// Top half red, bottom half blue: a picture that shows whether it is upside
// down.
CrImage TopRedBottomBlue(int32_t w, int32_t h) {
  return Picture(w, h, [&](int32_t, int32_t y) { return y < h / 2 ? kRed : kBlue; });
}

// The square from (lo, lo) to (hi, hi) with the whole picture on it, texture
// coordinate t = 0 along its bottom.
void DrawTexturedSquare(float lo, float hi) {
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex2f(lo, lo);
  glTexCoord2f(1, 0);
  glVertex2f(hi, lo);
  glTexCoord2f(1, 1);
  glVertex2f(hi, hi);
  glTexCoord2f(0, 1);
  glVertex2f(lo, hi);
  glEnd();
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
    DrawTexturedSquare(-0.5f, 63.5f);
    EXPECT_TRUE(Near(gl.At(32, 60), {255, 0, 0})) << "top";
    EXPECT_TRUE(Near(gl.At(32, 3), {0, 0, 255})) << "bottom";
    glDisable(GL_TEXTURE_2D);
  }
}

// ---- textures kept between frames ----

// A 64 x 64 picture of one colour.
CrImage OneColour(const Pixel& colour) {
  return Picture(64, 64, [&](int32_t, int32_t) { return colour; });
}

// Every pixel of the current context's picture, R, G, B, A.
std::vector<uint8_t> ReadPicture(int32_t size) {
  glFinish();
  std::vector<uint8_t> pixels(static_cast<size_t>(size) * size * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

GLuint BoundTexture() {
  GLint name = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
  return static_cast<GLuint>(name);
}

// A textured square drawn through the document and the view over several frames, its
// material's texture edited between them.
class MaterialTextureFramesTest : public MeshDrawTest<CrQView> {
 protected:
  std::unique_ptr<CrQView> MakeView() override { return std::make_unique<CrQView>(); }

  // The square from (5, 5) to (35, 35) facing the eye, texture coordinates from (0, 0)
  // at its bottom left to (1, 1) at its top right, as one quad; a smooth mesh when asked.
  CrMShader* TexturedSquare(bool smooth) {
    MeshBuilder& b = Builder();
    settings_->displayStyle = 0;
    CrMShader* material = b.Material(false);
    material->specularLevel = 0.0;
    material->SetImage(OneColour(kRed));
    if (!AddTexturedSquare(b, material)) return nullptr;
    if (smooth) {
      for (CrMLine* l : *b.mesh()->LineList()) l->flags &= ~CrMLine::kColourClassMask;
      b.mesh()->SetSmooth(1);
    }
    b.mesh()->EndEdit(false);
    return material;
  }

  // One frame; the picture it leaves and the number of textures it uploaded.
  struct Frame {
    std::vector<uint8_t> picture;
    int64_t uploads = 0;
  };
  Frame DrawFrame(int32_t displayMode) {
    const int64_t before = CrGlTextureUploadCount();
    view_->SetDisplayMode(static_cast<CrDisplayMode>(displayMode));
    DrawDocument({{0, 0, 100}, {0, 0, 0}, {0, 0, 0}, {0, 0, 1}});
    return {ReadPicture(kSize), CrGlTextureUploadCount() - before};
  }
};

TEST_F(MaterialTextureFramesTest, LaterFramesBindWhatTheFirstUploadedAndEveryEditShowsInTheNextFrame) {
  // Flat with materials through the mesh's own faces, and the smooth surface.
  struct Path {
    const char* name;
    bool smooth;
    int32_t displayMode;
  };
  const Path paths[] = {{"flat", false, 4}, {"smooth surface", true, 2}};
  // Each edit leaves the material's texture as a material made afresh would draw it: the
  // frame after it is compared with a frame whose upload starts from nothing (the
  // material's texture objects dropped), and where the texture is a plain picture its
  // colour must show in the middle of the square.
  struct Edit {
    const char* name;
    std::function<void(CrMMeshObj&, CrMShader&)> apply;
    std::optional<Rgb> middle;
  };
  const Edit edits[] = {
      {"a new picture", [](CrMMeshObj&, CrMShader& m) { m.SetImage(OneColour(kBlue)); }, Rgb{0, 0, 255}},
      // As the morph targets' texture operations do: the same pixels written over.
      {"the pixels written in place",
       [](CrMMeshObj&, CrMShader& m) {
         for (int32_t i = 0; i < m.imageWidth * m.imageHeight; ++i) {
           uint8_t* p = m.pixels + 4 * i;
           p[0] = 0;
           p[1] = 255;
           p[2] = 0;
         }
         m.NoteTextureChanged();
       },
       Rgb{0, 255, 0}},
      {"a new picture undone",
       [](CrMMeshObj& mesh, CrMShader& m) {
         mesh.BeginEdit();
         m.BackUp();
         m.SetImage(OneColour({255, 255, 0, 255}));
         mesh.SwapWithSavedLists(false);
         mesh.EndEdit(false);
       },
       Rgb{0, 255, 0}},
      {"linear filters", [](CrMMeshObj&, CrMShader&) { gEngine.textureSwitch = 2; }, Rgb{0, 255, 0}},
      {"a reflection map", [](CrMMeshObj&, CrMShader& m) { m.textureKind = 1; }, std::nullopt},
      {"an ordinary texture again", [](CrMMeshObj&, CrMShader& m) { m.textureKind = 0; }, Rgb{0, 255, 0}},
  };
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    gEngine.textureSwitch = 1;
    if (doc_ && builder_) doc_->RemoveChild(builder_->mesh());
    builder_.reset();
    CrMShader* material = TexturedSquare(path.smooth);
    ASSERT_NE(material, nullptr);
    CrMMeshObj& mesh = *Builder().mesh();

    const Frame first = DrawFrame(path.displayMode);
    EXPECT_EQ(first.uploads, 1);
    EXPECT_TRUE(Near(gl_->At(20, 20), {255, 0, 0}, 3));
    for (int repeat = 0; repeat < 2; ++repeat) {
      const Frame again = DrawFrame(path.displayMode);
      EXPECT_EQ(again.uploads, 0);
      EXPECT_TRUE(again.picture == first.picture);
    }
    for (const Edit& edit : edits) {
      SCOPED_TRACE(edit.name);
      edit.apply(mesh, *material);
      ASSERT_EQ(gEngine.errorState, 0);
      const Frame edited = DrawFrame(path.displayMode);
      EXPECT_EQ(edited.uploads, 1);
      if (edit.middle) {
        EXPECT_TRUE(Near(gl_->At(20, 20), *edit.middle, 3));
      }
      const Frame next = DrawFrame(path.displayMode);
      EXPECT_EQ(next.uploads, 0);
      EXPECT_TRUE(next.picture == edited.picture);
      material->SetTextureCache(nullptr);
      const Frame fresh = DrawFrame(path.displayMode);
      EXPECT_EQ(fresh.uploads, 1);
      EXPECT_TRUE(fresh.picture == edited.picture);
    }
  }
}

TEST_F(MaterialTextureFramesTest, DocumentsLoadedAndUnloadedLeaveNoTextureBehind) {
  const uint64_t context = CrGlCurrentContextId();
  ASSERT_NE(context, 0u);
  const Pixel colours[] = {kRed, kBlue, {0, 255, 0, 255}};
  for (int cycle = 0; cycle < 6; ++cycle) {
    SCOPED_TRACE(cycle);
    CrMShader* material = TexturedSquare(cycle % 2 == 1);
    ASSERT_NE(material, nullptr);
    const Pixel& colour = colours[cycle % 3];
    material->SetImage(OneColour(colour));
    DrawFrame(4);
    EXPECT_TRUE(Near(gl_->At(20, 20), {colour[0], colour[1], colour[2]}, 3));
    const GLuint name = BoundTexture();
    EXPECT_TRUE(glIsTexture(name));
    EXPECT_EQ(CrGlTextureCount(context), 1);
    // The document goes, and its mesh and materials with it.
    doc_->RemoveChild(builder_->mesh());
    builder_.reset();
    doc_ = std::make_unique<CrMDocObj>();
    EXPECT_EQ(CrGlTextureCount(context), 0);
    EXPECT_FALSE(glIsTexture(name));
  }
}

// The material bound straight into contexts made for the test, and a quad over the whole
// picture drawn with it.
class MaterialTextureContextsTest : public TextureTest {
 protected:
  static constexpr int32_t kSide = 16;

  static Rgb DrawQuad(const CrMShader& material) {
    glViewport(0, 0, kSide, kSide);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    CrBindMaterialTexture(material);
    glColor3f(1, 1, 1);
    DrawTexturedSquare(-1, 1);
    glDisable(GL_TEXTURE_2D);
    const std::vector<uint8_t> picture = ReadPicture(kSide);
    const uint8_t* p = &picture[(static_cast<size_t>(kSide / 2) * kSide + kSide / 2) * 4];
    return {p[0], p[1], p[2]};
  }
};

TEST_F(MaterialTextureContextsTest, EachContextHoldsItsOwnTextureAndGetsItsOwnBack) {
  std::unique_ptr<platform::GlContext> a = CrGlCreateContext(kSide, kSide);
  ASSERT_TRUE(a);
  auto red = std::make_unique<CrMShader>();
  red->SetImage(OneColour(kRed));
  EXPECT_TRUE(Near(DrawQuad(*red), {255, 0, 0}));

  std::unique_ptr<platform::GlContext> b = CrGlCreateContext(kSide, kSide);
  ASSERT_TRUE(b);
  auto blue = std::make_unique<CrMShader>();
  blue->SetImage(OneColour(kBlue));
  EXPECT_TRUE(Near(DrawQuad(*blue), {0, 0, 255}));
  // The red one in the second context: a texture of its own there, whatever name the
  // first context gave it.
  const int64_t before = CrGlTextureUploadCount();
  EXPECT_TRUE(Near(DrawQuad(*red), {255, 0, 0}));
  EXPECT_EQ(CrGlTextureUploadCount() - before, 1);
  EXPECT_EQ(CrGlTextureCount(b->Id()), 2);
  const GLuint redInB = BoundTexture();

  // Edited while the second context is current: both contexts show the edit, each after
  // one upload of its own.
  red->SetImage(OneColour({0, 255, 0, 255}));
  EXPECT_TRUE(Near(DrawQuad(*red), {0, 255, 0}));
  ASSERT_TRUE(CrGlMakeCurrent(a.get()));
  EXPECT_TRUE(Near(DrawQuad(*red), {0, 255, 0}));
  const GLuint greenInA = BoundTexture();
  EXPECT_EQ(CrGlTextureUploadCount() - before, 3);
  EXPECT_EQ(CrGlTextureCount(a->Id()), 1);

  // Deleted while the second context is current: its texture there goes at once, the
  // first context's when that context is current again.
  ASSERT_TRUE(CrGlMakeCurrent(b.get()));
  red.reset();
  EXPECT_EQ(CrGlTextureCount(b->Id()), 1);
  EXPECT_FALSE(glIsTexture(redInB));
  EXPECT_TRUE(Near(DrawQuad(*blue), {0, 0, 255}));
  EXPECT_EQ(CrGlTextureCount(a->Id()), 1);
  ASSERT_TRUE(CrGlMakeCurrent(a.get()));
  EXPECT_EQ(CrGlTextureCount(a->Id()), 0);
  EXPECT_FALSE(glIsTexture(greenInA));
  ASSERT_TRUE(CrGlMakeCurrent(nullptr));
}

TEST_F(MaterialTextureContextsTest, AMaterialOutlivingItsContextTouchesNoOtherContextsTexture) {
  std::unique_ptr<platform::GlContext> a = CrGlCreateContext(kSide, kSide);
  ASSERT_TRUE(a);
  auto red = std::make_unique<CrMShader>();
  red->SetImage(OneColour(kRed));
  DrawQuad(*red);
  const GLuint redName = BoundTexture();
  const uint64_t gone = a->Id();
  CrGlDestroyContext(a);
  EXPECT_FALSE(CrGlContextKeepsTextures(gone));

  // A new context gives out the same small numbers again.
  std::unique_ptr<platform::GlContext> b = CrGlCreateContext(kSide, kSide);
  ASSERT_TRUE(b);
  auto blue = std::make_unique<CrMShader>();
  blue->SetImage(OneColour(kBlue));
  EXPECT_TRUE(Near(DrawQuad(*blue), {0, 0, 255}));
  ASSERT_EQ(BoundTexture(), redName);
  red.reset();
  EXPECT_TRUE(glIsTexture(redName));
  EXPECT_EQ(CrGlTextureCount(b->Id()), 1);
  const int64_t before = CrGlTextureUploadCount();
  EXPECT_TRUE(Near(DrawQuad(*blue), {0, 0, 255}));
  EXPECT_EQ(CrGlTextureUploadCount(), before);
  ASSERT_TRUE(CrGlMakeCurrent(nullptr));
}

}  // namespace
