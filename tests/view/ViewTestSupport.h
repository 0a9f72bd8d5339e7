#pragma once
// Shared set-up of the view tests: client rectangles and one-colour pictures, the engine
// state a drawing case starts from, and a document with one mesh drawn by a view in the
// real off-screen context.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>

#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/draw/ObjectDrawing.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/image/CrImage.h"
#include "engine/model/CrMElementPool.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMShader.h"
#include "engine/model/CrMVertex.h"
#include "engine/view/CrQView.h"
#include "platform/Bitmap.h"
#include "tests/support/MeshBuilder.h"
#include "tests/support/OffscreenGl.h"

inline platform::Rect Sized(int32_t w, int32_t h) { return platform::Rect{0, 0, w, h}; }

// A direction of the document turned into the camera's frame, made unit length.
inline CrVec3 CameraDirection(CrQView& view, CrVec3 v) {
  CrMatrix camera;
  view.GetCameraMatrix(&camera);
  CrVec3 out;
  CrTransformDir(&camera, &v, &out);
  CrVecNormalize(&out);
  return out;
}

// R, G, B of a 24- or 32-bit picture's pixel, y from the top.
inline std::array<int, 3> RgbAt(const platform::Bitmap& bitmap, int x, int y) {
  const int bytes = bitmap.BitsPerPixel() / 8;
  const uint8_t* p = bitmap.Row(y) + bytes * x;
  return {p[2], p[1], p[0]};
}

// A picture of one colour.
inline std::unique_ptr<CrImage> SolidImage(int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b) {
  auto image = std::make_unique<CrImage>();
  image->Allocate(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = image->PixelAt(x, y);
      p[0] = r;
      p[1] = g;
      p[2] = b;
      p[3] = 255;
    }
  return image;
}

// The square from (5, 5) to (35, 35) in material, texture coordinates from (0, 0) at its
// bottom left to (1, 1) at its top right, joined into one quad; false when a step fails.
inline bool AddTexturedSquare(MeshBuilder& b, CrMShader* material) {
  CrMVertex* v[4] = {b.Vertex(5, 5, 0), b.Vertex(35, 5, 0), b.Vertex(35, 35, 0), b.Vertex(5, 35, 0)};
  CrMFace* faces[2] = {b.Face(v[0], v[1], v[2]), b.Face(v[0], v[2], v[3])};
  for (CrMFace* f : faces) {
    if (!f) return false;
    f->SetShader(material);
    CrMVertex* c[3];
    f->GetVertices(c);
    double uv[6];
    for (int i = 0; i < 3; ++i) {
      uv[2 * i] = (c[i]->position.x - 5.0) / 30.0;
      uv[2 * i + 1] = (c[i]->position.y - 5.0) / 30.0;
    }
    f->SetTexCoords(uv);
  }
  return b.mesh()->JoinQuad(v[0]->FindLineTo(v[2]));
}

// Every case starts with no error, empty element pools, a settings object of its own and
// textures on, and leaves them so.
class EngineStateTest : public testing::Test {
 protected:
  void SetUp() override {
    CrClearError();
    CrResetElementPools();
    settings_ = std::make_unique<CrSettings>();
    gEngine.settings = settings_.get();
    gEngine.textureSwitch = 1;
  }
  void TearDown() override {
    gEngine.settings = nullptr;
    settings_.reset();
    gEngine.textureSwitch = 1;
    CrClearError();
    CrResetElementPools();
  }

  std::unique_ptr<CrSettings> settings_;
};

// A document whose one mesh (made on first use) is drawn by the fixture's view, without
// back-face culling, into a kSize x kSize off-screen picture.
template <class View>
class MeshDrawTest : public EngineStateTest {
 protected:
  static constexpr int kSize = 40;
  static constexpr Rgb kBackground = {0, 0, 0};

  void SetUp() override {
    EngineStateTest::SetUp();
    gl_ = std::make_unique<OffscreenGl>(kSize, kSize, 0, 0);
    ASSERT_TRUE(gl_->ok());
    doc_ = std::make_unique<CrMDocObj>();
    view_ = MakeView();
    view_->SetBackfaceCulling(0);
  }
  // The view of the case, before culling is switched off.
  virtual std::unique_ptr<View> MakeView() = 0;
  void TearDown() override {
    if (doc_ && builder_) doc_->RemoveChild(builder_->mesh());
    doc_.reset();
    view_.reset();
    builder_.reset();
    gl_.reset();
    EngineStateTest::TearDown();
  }

  MeshBuilder& Builder() {
    if (!builder_) {
      builder_ = std::make_unique<MeshBuilder>();
      doc_->AddChild(builder_->mesh());
    }
    return *builder_;
  }

  // A material of the given diffuse colour and alpha, without highlights.
  CrMShader* Plain(double r, double g, double b, double alpha) {
    CrMShader* s = Builder().Material(false);
    s->diffuseColour[0] = r;
    s->diffuseColour[1] = g;
    s->diffuseColour[2] = b;
    s->alpha = alpha;
    s->specularLevel = 0.0;
    return s;
  }

  // The whole document as the view draws it from the given context, on the background.
  void DrawDocument(const CrVec3 (&context)[4]) {
    gl_->Clear(kBackground);
    glPolygonOffset(1.0f, 1.0f);
    CrGlSetPolygonOffsetFill(1);
    CrDrawTransformed(*doc_, view_.get(), context);
    CrGlSetPolygonOffsetFill(0);
    glFinish();
    ASSERT_EQ(gEngine.errorState, 0);
  }

  std::unique_ptr<OffscreenGl> gl_;
  std::unique_ptr<CrMDocObj> doc_;
  std::unique_ptr<View> view_;
  std::unique_ptr<MeshBuilder> builder_;
};
