// Drawing the smooth surface, rendered by the real off-screen context through the
// document's draw and read back as pixels. The camera is the test context's: model x to
// the right, y up, the eye on +z.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/draw/MeshDrawing.h"
#include "engine/image/CrImage.h"
#include "engine/surface/CrMMetaSurf.h"
#include "engine/view/CrQView.h"
#include "tests/model/SmoothTestSupport.h"
#include "tests/support/MeshBuilder.h"
#include "tests/support/OffscreenGl.h"
#include "tests/view/ViewTestSupport.h"

namespace {

using namespace smoothtest;

class CrMMeshObjMdDrawTest : public MeshDrawTest<CrQView> {
 protected:
  std::unique_ptr<CrQView> MakeView() override { return std::make_unique<CrQView>(); }

  // The cube from (8, 8) to (32, 32) on the screen, z from -12 to 12, every face of the
  // material, its lines of no width so that only faces show.
  void SolidCube(CrMShader* shader) {
    PolyMesh cube = Cube();
    for (CrVec3& p : cube.points) p = {20 + 12 * p.x, 20 + 12 * p.y, 12 * p.z};
    BuildPolyMesh(Builder(), cube);
    CrMMeshObj* mesh = Builder().mesh();
    for (CrMFace* f : *mesh->FaceList()) f->SetShader(shader);
    for (CrMLine* l : *mesh->LineList()) l->flags &= ~CrMLine::kColourClassMask;
  }

  void Draw(int32_t displayMode) {
    view_->SetDisplayMode(static_cast<CrDisplayMode>(displayMode));
    DrawDocument({{20, 20, 100}, {20, 20, 0}, {0, 0, 0}, {0, 0, 1}});
  }

  // The lit pixels of the picture.
  std::vector<bool> Lit() {
    std::vector<bool> lit;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) lit.push_back(gl_->At(x, y) != kBackground);
    return lit;
  }
};

TEST_F(CrMMeshObjMdDrawTest, ASmoothCubeIsARoundedShapeInsideThePolygonalOne) {
  settings_->displayStyle = 0;
  SolidCube(Plain(0.8, 0.8, 0.8, 1.0));
  CrMMeshObj* mesh = Builder().mesh();
  for (int32_t mode : {2, 4}) {
    SCOPED_TRACE(mode);
    mesh->SetSmooth(0);
    Draw(mode);
    const std::vector<bool> polygons = Lit();
    mesh->SetSmooth(1);
    Draw(mode);
    const std::vector<bool> smooth = Lit();
    int32_t polygonCount = 0, smoothCount = 0;
    for (size_t i = 0; i < smooth.size(); ++i) {
      polygonCount += polygons[i];
      smoothCount += smooth[i];
      EXPECT_FALSE(smooth[i] && !polygons[i]) << "pixel " << i % kSize << "," << i / kSize;
    }
    EXPECT_LT(smoothCount, polygonCount);
    EXPECT_GT(smoothCount, polygonCount / 2);
    // The centre is covered; the square's corners are cut off.
    EXPECT_TRUE(smooth[20 * kSize + 20]);
    for (auto [x, y] : {std::pair{9, 9}, {31, 9}, {9, 31}, {31, 31}}) {
      EXPECT_TRUE(polygons[y * kSize + x]) << x << "," << y;
      EXPECT_FALSE(smooth[y * kSize + x]) << x << "," << y;
    }
    // Along the middle of each side the rounded shape reaches nearly as far.
    EXPECT_TRUE(smooth[20 * kSize + 11]);
    EXPECT_TRUE(smooth[11 * kSize + 20]);
  }
  // With the view's smooth-surface switch off the polygons show again.
  view_->SetDrawSmoothSurfaces(0);
  Draw(2);
  EXPECT_TRUE(Lit()[9 * kSize + 9]);
}

TEST_F(CrMMeshObjMdDrawTest, SmoothShadingVariesAcrossTheSurfaceAndFlatShadingByFace) {
  settings_->displayStyle = 0;
  SolidCube(Plain(0.8, 0.8, 0.8, 1.0));
  Builder().mesh()->SetSmooth(1);
  Draw(2);
  // The front face's middle faces the eye and the light; towards the rounded rim the
  // normals turn away, so the shade changes.
  const Rgb middle = gl_->At(20, 20);
  const Rgb rim = gl_->At(12, 20);
  EXPECT_NE(middle, rim);
  EXPECT_NE(middle, kBackground);
}

TEST_F(CrMMeshObjMdDrawTest, TranslucentSurfaceFacesWaitForTheSortedPass) {
  settings_->displayStyle = 0;
  SolidCube(Plain(0, 0, 1, 0.5));
  CrMMeshObj* mesh = Builder().mesh();
  mesh->SetSmooth(1);
  const CrVec3 context[4] = {{20, 20, 100}, {20, 20, 0}, {0, 0, 0}, {0, 0, 1}};
  view_->SetDisplayMode(CrDisplayMode::kSmooth);
  view_->ClearSortedFaces();
  DrawSmoothFaces(*mesh, view_.get(), context);
  ASSERT_EQ(gEngine.errorState, 0);
  const CrMMetaSurf* surface = mesh->GetSmoothSurface();
  ASSERT_NE(surface, nullptr);
  // Every face item goes to the view's list, none is drawn at once.
  ASSERT_EQ(view_->GetSortedFaces()->Count(), surface->FaceCount());
  for (const CrQDeferredFace& record : *view_->GetSortedFaces()) {
    EXPECT_EQ(record.object, mesh);
    EXPECT_EQ(record.face, nullptr);
    EXPECT_NE(record.faceItem, nullptr);
  }
  view_->ClearSortedFaces();

  // Drawn through the document: blue blended over the background, both sides showing.
  Draw(2);
  const Rgb centre = gl_->At(20, 20);
  // The sorted pass lights with the material's own ambient colour, a little grey.
  EXPECT_LT(centre.r, 40);
  EXPECT_GT(centre.b, centre.r + 40);
  EXPECT_LT(centre.b, 250);
  EXPECT_EQ(gl_->At(9, 9), kBackground);
}

TEST_F(CrMMeshObjMdDrawTest, ASmoothTexturedQuadShowsItsPictureUpright) {
  // Quadrants of the picture (top-down rows): red top left, green top right, blue bottom
  // left, yellow bottom right.
  const Rgb red = {255, 0, 0}, green = {0, 255, 0}, blue = {0, 0, 255}, yellow = {255, 255, 0};
  CrImage picture;
  ASSERT_TRUE(picture.Allocate(64, 64));
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const Rgb& c = y < 32 ? (x < 32 ? red : green) : (x < 32 ? blue : yellow);
      uint8_t* p = picture.pixels + 4 * (y * 64 + x);
      p[0] = static_cast<uint8_t>(c.r);
      p[1] = static_cast<uint8_t>(c.g);
      p[2] = static_cast<uint8_t>(c.b);
      p[3] = 255;
    }
  MeshBuilder& b = Builder();
  CrMShader* textured = b.Material(false);
  textured->SetImage(picture);
  textured->specularLevel = 0.0;
  ASSERT_TRUE(textured->HasTextureToDraw());
  ASSERT_TRUE(AddTexturedSquare(b, textured));
  for (CrMLine* l : *b.mesh()->LineList()) l->flags &= ~CrMLine::kColourClassMask;
  b.mesh()->SetSmooth(1);
  settings_->displayStyle = 0;
  for (int32_t mode : {2, 4}) {
    Draw(mode);
    EXPECT_TRUE(Near(gl_->At(12, 28), red, 3)) << mode;
    EXPECT_TRUE(Near(gl_->At(28, 28), green, 3)) << mode;
    EXPECT_TRUE(Near(gl_->At(12, 12), blue, 3)) << mode;
    EXPECT_TRUE(Near(gl_->At(28, 12), yellow, 3)) << mode;
    // The border is a crease that pulls the corners in.
    EXPECT_EQ(gl_->At(6, 6), kBackground) << mode;
  }
  // Built while textures were off, the faces have no coordinates: with textures on again
  // they are drawn on the plain white material rather than with a texture out of place.
  gEngine.textureSwitch = 0;
  ASSERT_TRUE(b.mesh()->BuildSmoothSurface(2, false));
  gEngine.textureSwitch = 1;
  Draw(2);
  const Rgb plain = gl_->At(12, 28);
  EXPECT_EQ(plain.r, plain.g);
  EXPECT_EQ(plain.g, plain.b);
  EXPECT_NE(plain, kBackground);
}

TEST_F(CrMMeshObjMdDrawTest, OutlineRenderingDrawsTheSmoothSilhouette) {
  settings_->displayStyle = 0;
  SolidCube(Plain(0, 0, 0.5, 1.0));
  CrMMeshObj* mesh = Builder().mesh();
  // White lines of width 3: the surface's edges carry them into the outline.
  for (CrMLine* l : *mesh->LineList()) {
    l->flags = (l->flags & ~CrMLine::kColourClassMask) | (3u << 16);
    l->colour[0] = l->colour[1] = l->colour[2] = 255;
  }
  mesh->SetSmooth(1);
  view_->SetViewDirection({0.0, 0.0, -1.0});
  for (int32_t faceMode : {1, 2}) {
    SCOPED_TRACE(faceMode);
    view_->SetOutlineIntegers(faceMode, 1, 1);
    Draw(6);
    // Faces inside, nothing at the cut-off corners.
    const Rgb centre = gl_->At(20, 20);
    EXPECT_GT(centre.b, centre.r);
    EXPECT_EQ(gl_->At(9, 9), kBackground);
    // Across the middle row the first pixel met from either side is the white outline.
    for (int step : {1, -1}) {
      int x = step > 0 ? 0 : kSize - 1;
      while (x >= 0 && x < kSize && gl_->At(x, 20) == kBackground) x += step;
      ASSERT_TRUE(x >= 0 && x < kSize);
      const Rgb rim = gl_->At(x, 20);
      EXPECT_GT(rim.r, 150) << x;
      EXPECT_GT(rim.g, 150) << x;
    }
  }
}

}  // namespace
